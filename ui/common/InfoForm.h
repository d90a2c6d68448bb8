#pragma once
// The pop-up near the tray that announces an event: a title, a few lines of
// text and, when there is something to do about it, "More". There is one at
// a time; a new one replaces the one shown. It has no timer: a click on it
// closes it, and "More" does its action first.
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTextEdit;
class QToolButton;

// The pop-up's designed layout, in pixels.
struct TInfoLayout {
    static constexpr int Width = 260;
    static constexpr int Height = 124;  // with "More"
    static constexpr int TitleHeight = 22;
    static constexpr int BoxLeft = 48;
    static constexpr int BoxTop = 28;
    static constexpr int BoxHeight = 54;  // three lines of text
    static constexpr int MoreTop = 90;
};

// The pop-up's size and its text box's height for a text of Lines lines:
// without "More" the window ends one pixel below the text box; the window
// and the box grow by a third of the box's height for each line beyond
// three (and shrink for fewer).
struct TInfoGeometry {
    QSize Size;
    int BoxHeight = 0;
};
TInfoGeometry InfoPopupGeometry(bool HasMore, int Lines);
// Where a pop-up of Size goes for the point At: its lower right corner at
// the point when its left and top edges then lie beyond 0, else its upper
// left corner at the point.
QPoint InfoPopupPosition(QSize Size, QPoint At);

class TfrmInfo : public QWidget {
    Q_OBJECT
public:
    // Text is in the light markup of SetRichText, with "%s" standing for each
    // of Args in turn, which show exactly as they are. Frees itself when closed.
    TfrmInfo(QWidget* Owner, const std::string& Title, const std::string& Text,
             const std::vector<std::string>& Args, std::function<void()> OnMore);
    ~TfrmInfo() override;

    // The number of lines the text takes in its box.
    int TextLines() const;
    // Runs the action, then closes.
    void More();

    QLabel* lblTitle;
    QLabel* imgInfo;
    QTextEdit* txtInfo;
    QToolButton* btnClose;
    QPushButton* btnMore;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    std::function<void()> onMore_;
};

// Shows a pop-up, replacing the one shown (see TfrmInfo); At is a point on
// the screen, usually near the tray's corner. OnMore may be empty: no "More".
TfrmInfo* ShowInfoPopup(const std::string& Title, const std::string& Text,
                        const std::vector<std::string>& Args, QPoint At, std::function<void()> OnMore,
                        QWidget* Owner);
// Closes the pop-up shown, if any.
void CloseInfoPopup();
// The pop-up shown now, or nil.
TfrmInfo* CurrentInfoPopup();
