/*
 * Tests the attachment properties window, built either from a file on disk or from a stored
 * attachment. The window lists name, path and size in a two-column grid that Grid reads back,
 * shows a name from another user as plain text, and closes on a click.
 */
#include "ui/letters/AttachInfoForm.h"

#include <QPointer>
#include <QTableWidget>
#include <QTest>

#include "client/StoreTesting.h"
#include "messaging/Letter.h"
#include "ui/common/UiTesting.h"

namespace {

class AttachInfoTest : public TUiTest {};

// Joins each row's two cells with a space, e.g. "Name: notes.txt".
std::vector<std::string> Grid(const TfrmAttachInfo& Form) {
    std::vector<std::string> cells;
    for (int r = 0; r < Form.grdInfo->rowCount(); ++r)
        cells.push_back(Form.grdInfo->item(r, 0)->text().toStdString() + " " +
                        Form.grdInfo->item(r, 1)->text().toStdString());
    return cells;
}

TEST_F(AttachInfoTest, AFileOrAStoredAttachmentShowsItsNamePathAndSize) {
    storetest::TempFolder dir;
    // "twelve bytes" is 12 characters, hence "Size: 12".
    storetest::WriteFile(dir / "notes.txt", "twelve bytes");
    TfrmAttachInfo* file = TfrmAttachInfo::CreateForFile(nullptr, dir / "notes.txt");
    EXPECT_EQ(file->windowTitle(), "Properties for notes.txt");
    EXPECT_EQ(Grid(*file),
              (std::vector<std::string>{"Name: notes.txt", "Path: " + (dir / "notes.txt"), "Size: 12"}));
    file->close();

    // What another user named it is shown as it is, never read as markup.
    TAttachment attachment(dir / "att01234.dat", 4096, "<b>report</b>.pdf");
    TfrmAttachInfo* stored = TfrmAttachInfo::CreateForAttachment(nullptr, attachment);
    EXPECT_EQ(stored->windowTitle(), "Properties for <b>report</b>.pdf");
    EXPECT_EQ(Grid(*stored)[0], "Name: <b>report</b>.pdf");
    EXPECT_EQ(Grid(*stored)[2], "Size: 4096");
    // A click anywhere closes it.
    QPointer<TfrmAttachInfo> guard(stored);
    QTest::mouseClick(stored->grdInfo->viewport(), Qt::LeftButton);
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
}

}  // namespace
