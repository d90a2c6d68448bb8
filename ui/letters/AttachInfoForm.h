#pragma once
// The properties of one attachment: its name, path and size in a small grid.
// A click anywhere closes it.
#include <QWidget>
#include <string>

class QTableWidget;
class TAttachment;

class TfrmAttachInfo : public QWidget {
    Q_OBJECT
public:
    // Both open the window, which frees itself when closed.
    static TfrmAttachInfo* CreateForAttachment(QWidget* Owner, const TAttachment& Attachment);
    static TfrmAttachInfo* CreateForFile(QWidget* Owner, const std::string& FilePath);

    TfrmAttachInfo(QWidget* Owner, const std::string& Name, const std::string& Path, int64_t Size);

    QTableWidget* grdInfo;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    int labelWidth_ = 0;
};
