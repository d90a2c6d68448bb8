/*
 * Turns local files dragged onto a widget into a list of file names and hands that list to a
 * callback. SetDropSite puts an event filter on the widget, or on a scroll area's viewport. The
 * filter accepts drags that carry at least one local-file URL. On a drop it collects the local
 * paths and calls Drop, which expands folders through ExpandDroppedFiles and AddFolder, stores
 * Files and DropPoint, calls OnDrop and brings the drop site's window to the front.
 */
#include "ui/common/Dropper.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Appends Folder's regular files to Files, and recurses into sub-folders when SubFolders is set.
// If the listing fails, only the entries read before the error are used. An entry whose status
// cannot be read is skipped. symlink_status describes the entry itself and status describes what
// it points to, so a link to a file is taken but a link to a folder is not entered.
void AddFolder(const fs::path& Folder, bool SubFolders, std::vector<std::string>& Files) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    // Sorting before the walk makes the result independent of the order the file system lists in.
    // For example, entries c, b and folder a holding x give a/x, b, c.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        if (entry.filename().string().starts_with('.')) continue;
        const fs::file_status own = fs::symlink_status(entry, error);
        if (error) continue;
        const fs::file_status target = fs::status(entry, error);
        if (error) continue;
        if (fs::is_regular_file(target)) {
            Files.push_back(entry.string());
        } else if (SubFolders && fs::is_directory(own)) {
            // A linked folder is not entered: links can make a loop.
            AddFolder(entry, SubFolders, Files);
        }
    }
}

// Null data, or data without any local-file URL, gives false, so drags of text alone are left to
// the widget.
bool HasLocalFiles(const QMimeData* Data) {
    if (!Data || !Data->hasUrls()) return false;
    const QList<QUrl> urls = Data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

}  // namespace

// Each name is checked on its own. A name that cannot be looked up (missing, no access) is dropped
// silently, so an empty result is possible and is not an error.
std::vector<std::string> ExpandDroppedFiles(const std::vector<std::string>& Names, bool AllowDir, bool SubFolders) {
    std::vector<std::string> files;
    for (const std::string& name : Names) {
        std::error_code error;
        const fs::file_status status = fs::status(name, error);
        if (error) continue;
        if (fs::is_regular_file(status)) {
            files.push_back(name);
        } else if (AllowDir && fs::is_directory(status)) {
            AddFolder(name, SubFolders, files);
        }
    }
    return files;
}

TFileDropper::TFileDropper(QWidget* DropSite, QObject* Owner) : QObject(Owner) {
    SetDropSite(DropSite);
}

// The filter comes off the old target first, so a widget that is no longer the site stops feeding
// this dropper. For a scroll area, both the area and its viewport accept drops, and the filter
// sits on the viewport.
void TFileDropper::SetDropSite(QWidget* DropSite) {
    if (target_) target_->removeEventFilter(this);
    dropSite_ = DropSite;
    target_ = nullptr;
    if (!DropSite) return;
    auto* scroller = qobject_cast<QAbstractScrollArea*>(DropSite);
    target_ = scroller ? scroller->viewport() : DropSite;
    target_->setAcceptDrops(true);
    if (scroller) scroller->setAcceptDrops(true);
    target_->installEventFilter(this);
}

void TFileDropper::Drop(const std::vector<std::string>& Names, QPoint Point) {
    DropPoint = Point;
    // Files is replaced, not added to, so it holds only the last drop's files.
    Files = ExpandDroppedFiles(Names, AllowDir, SubFolders);
    if (OnDrop) OnDrop(*this, Files, DropPoint);
    // dropSite_ is a QPointer, so a site destroyed meanwhile reads as null here and the window is
    // not touched.
    if (dropSite_) {
        QWidget* window = dropSite_->window();
        window->raise();
        window->activateWindow();
    }
}

// Only events for the current target are handled; returning false lets every other event reach the
// widget as usual. Accepting DragEnter and DragMove is what lets the Drop arrive at all.
bool TFileDropper::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != target_) return false;
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both kinds.
        auto* drag = static_cast<QDragMoveEvent*>(Event);
        if (!HasLocalFiles(drag->mimeData())) return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(Event);
        if (!HasLocalFiles(drop->mimeData())) return false;
        std::vector<std::string> names;
        // In a mixed drop, URLs that are not local files are left out; only local paths go on to
        // Drop.
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
        drop->acceptProposedAction();
        Drop(names, drop->position().toPoint());
        return true;
    }
    default:
        return false;
    }
}
