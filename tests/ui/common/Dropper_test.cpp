/*
 * Checks how dropped paths are expanded into file lists and how a TFileDropper attached to a
 * widget reports a drop. The fixture builds a fresh tree under the temp directory, named by
 * process id, and removes it after each test. The tree holds hidden files, nested folders, two
 * directory links that would loop, a file link and a dangling link. The first test calls
 * ExpandDroppedFiles directly through a table of its two flags. The others send drag-enter and
 * drop events through DropOn and read what the dropper passes to its OnDrop callback and keeps in
 * its own fields.
 */
#include "ui/common/Dropper.h"

#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTextEdit>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "ui/common/UiTesting.h"

namespace fs = std::filesystem;

namespace {

class DropperTest : public TUiTest {
protected:
    // The process id keeps concurrent test runs from sharing or deleting each other's tree; top
    // holds the loose dropped files, root the folder to expand.
    fs::path top = fs::temp_directory_path() / ("tq_drop_" + std::to_string(::getpid()));
    fs::path root = top / "root";

    void SetUp() override {
        TUiTest::SetUp();
        // Clears any tree left by an earlier run that stopped before TearDown, because the symlink
        // calls below throw if their links already exist.
        fs::remove_all(top);
        fs::create_directories(root / "sub" / "deeper");
        fs::create_directories(root / ".hiddendir");
        // Dot names inside folders are expected to be skipped by expansion, while top/.dotfile is
        // kept because it is dropped by name.
        for (const fs::path& f : {top / "f.txt", top / ".dotfile", root / "a.txt", root / ".hidden", root / "sub" / "b.txt",
                                  root / "sub" / ".h2", root / "sub" / "deeper" / "c.txt", root / ".hiddendir" / "x.txt"})
            std::ofstream(f) << "x";
        // If expansion followed this link, the walk would never end; no expected list holds a path
        // through loop.
        fs::create_directory_symlink(root, root / "loop");              // a cycle
        fs::create_directory_symlink(root / "sub", root / "sub" / "up");  // another way round
        // linkfile is expected under its own path like a regular file, while broken points at
        // nothing and never appears.
        fs::create_symlink(root / "a.txt", root / "linkfile");
        fs::create_symlink(root / "nowhere", root / "broken");
    }
    void TearDown() override {
        fs::remove_all(top);
        TUiTest::TearDown();
    }
    // Turns paths into strings in order, so expected lists compare directly with
    // ExpandDroppedFiles' std::vector<std::string> result.
    std::vector<std::string> P(std::initializer_list<fs::path> Paths) {
        std::vector<std::string> out;
        for (const fs::path& p : Paths) out.push_back(p.string());
        return out;
    }
};

TEST_F(DropperTest, FoldersAreTakenAsAskedAndLinkedFoldersNeverEntered) {
    // missing does not exist and is expected to vanish from every result.
    const std::vector<std::string> dropped = P({root, top / "f.txt", top / "missing", top / ".dotfile"});
    struct Row {
        bool AllowDir;
        bool SubFolders;
        std::vector<std::string> Files;
    };
    // With AllowDir false the folder is dropped from the list. With only AllowDir true, root's own
    // files and file link come first, in dropped order. With both flags, sub and deeper are walked
    // too, while .hiddendir, loop, up and broken add nothing.
    const Row rows[] = {
        {false, false, P({top / "f.txt", top / ".dotfile"})},
        {false, true, P({top / "f.txt", top / ".dotfile"})},
        {true, false, P({root / "a.txt", root / "linkfile", top / "f.txt", top / ".dotfile"})},
        {true, true,
         P({root / "a.txt", root / "linkfile", root / "sub" / "b.txt", root / "sub" / "deeper" / "c.txt", top / "f.txt",
            top / ".dotfile"})},
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's two flags.
        SCOPED_TRACE(::testing::Message() << row.AllowDir << row.SubFolders);
        EXPECT_EQ(ExpandDroppedFiles(dropped, row.AllowDir, row.SubFolders), row.Files);
    }
    // A folder dropped through a link is still entered; the links inside are not.
    EXPECT_EQ(ExpandDroppedFiles(P({root / "sub" / "up"}), true, true),
              P({root / "sub" / "up" / "b.txt", root / "sub" / "up" / "deeper" / "c.txt"}));
}

// Sends a drag and a drop of Names onto Target, as the desktop would.
bool DropOn(QWidget* Target, const std::vector<std::string>& Names, QPoint At) {
    // Both events hold a pointer to data, so it must outlive them; it lives on this frame's stack.
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& n : Names) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(n)));
    data.setUrls(urls);
    // As with a real drag, a widget gets the drop only if it accepted the enter event, so a
    // refusal ends here with false.
    QDragEnterEvent enter(At, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(At), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &drop);
    // True when the target accepted the drop, which the tests take as the dropper having handled
    // it.
    return drop.isAccepted();
}

TEST_F(DropperTest, ADropOnTheControlReportsTheFilesAndThePoint) {
    QListWidget list;
    list.resize(200, 200);
    // AllowDir is set and SubFolders is left as constructed; deeper/c.txt is missing from the
    // expected list, so by default subfolders are not walked.
    TFileDropper dropper(&list);
    dropper.AllowDir = true;
    std::vector<std::string> files;
    QPoint point;
    int drops = 0;
    // The callback gets the dropper itself, the expanded files and the point in the viewport's
    // coordinates.
    dropper.OnDrop = [&](TFileDropper& Sender, const std::vector<std::string>& Files, QPoint At) {
        EXPECT_EQ(&Sender, &dropper);
        files = Files;
        point = At;
        ++drops;
    };
    EXPECT_TRUE(DropOn(list.viewport(), P({root / "sub", top / "f.txt"}), QPoint(12, 34)));
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(files, P({root / "sub" / "b.txt", top / "f.txt"}));
    EXPECT_EQ(point, QPoint(12, 34));
    // The same results stay on the dropper after the callback, for code that reads them later.
    EXPECT_EQ(dropper.Files, files);
    EXPECT_EQ(dropper.DropPoint, point);
}

TEST_F(DropperTest, FilesDroppedOnATextBoxAreNotInsertedAsText) {
    QTextEdit edit;
    TFileDropper dropper(&edit);
    int drops = 0;
    dropper.OnDrop = [&](TFileDropper&, const std::vector<std::string>&, QPoint) { ++drops; };
    // The expected empty text shows that the dropper takes the drop, so QTextEdit never inserts
    // the file's URL.
    EXPECT_TRUE(DropOn(edit.viewport(), P({top / "f.txt"}), QPoint(5, 5)));
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(edit.toPlainText(), "");
    // Text from elsewhere is still the box's own business.
    QMimeData text;
    text.setText("typed");
    // Only an enter with plain text and no URLs is sent; drops staying at one shows the dropper
    // ignores data without file URLs.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &enter);
    EXPECT_EQ(drops, 1);
}

}  // namespace
