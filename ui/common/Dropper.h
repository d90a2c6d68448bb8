#pragma once
// Files dragged from the desktop onto a control. A dropped folder is taken
// file by file when the dropper allows folders, hidden entries (names that
// begin with ".") left out, and its sub-folders too when asked; folders that
// are symbolic links are never entered, so a link that loops cannot trap it.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

// The files a drop of Names gives, in the order dropped, each folder's entries
// sorted by name. Names that are neither a regular file nor (with AllowDir) a
// folder are left out.
std::vector<std::string> ExpandDroppedFiles(const std::vector<std::string>& Names, bool AllowDir, bool SubFolders);

class TFileDropper : public QObject {
    Q_OBJECT
public:
    using TDropEvent = std::function<void(TFileDropper& Sender, const std::vector<std::string>& Files, QPoint DropPoint)>;

    // DropSite may be nil and set later.
    explicit TFileDropper(QWidget* DropSite = nullptr, QObject* Owner = nullptr);

    // The control that accepts files; for a scrolling control, its viewport
    // takes the drops, so the control's own dropping of text never sees them.
    void SetDropSite(QWidget* DropSite);
    QWidget* DropSite() const { return dropSite_; }

    bool AllowDir = false;
    bool SubFolders = false;
    // The files of the last drop.
    std::vector<std::string> Files;
    // Where the last drop happened, in the drop site's coordinates.
    QPoint DropPoint;
    TDropEvent OnDrop;

    // Takes a drop of these local names at Point, as a drop from the desktop
    // would (the event filter comes here).
    void Drop(const std::vector<std::string>& Names, QPoint Point);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QPointer<QWidget> dropSite_;
    QPointer<QWidget> target_;  // where the events arrive
};
