// The menus' look: item sizes, the strip, body, highlight and frame colours,
// the picture chosen by selection and check mark, captions without "&".
#include "ui/common/MenuPainter.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QStyleOptionMenuItem>

#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/UiTesting.h"

namespace {

using MenuPainterTest = TUiTest;

// Builds just what sizeFromContents reads here: caption, item type and the font Qt uses for QMenu.
QStyleOptionMenuItem Option(const QString& Text, QStyleOptionMenuItem::MenuItemType Type) {
    QStyleOptionMenuItem option;
    option.text = Text;
    option.menuItemType = Type;
    option.font = QApplication::font("QMenu");
    return option;
}

// The picture of an open menu as painted.
QImage Painted(QMenu& Menu) {
    // The menu opens at the screen origin, and FlushEvents lets it lay out and paint before grab
    // copies it; hiding it afterwards lets the same menu open again.
    Menu.popup(QPoint(0, 0));
    FlushEvents();
    QImage image = Menu.grab().toImage();
    Menu.hide();
    return image;
}

QColor At(const QImage& Image, int X, int Y) {
    // pixel returns a QRgb, wrapped in a QColor so it compares with SharedColour.
    return QColor(Image.pixel(X, Y));
}

// Beyond the 24 pixels before the caption, an item keeps a margin after it.
TEST_F(MenuPainterTest, ItemsAreAtLeast18HighSeparators10And24WiderThanTheirText) {
    const TMenuPainter& painter = MenuPainter();
    const QFontMetrics metrics(QApplication::font("QMenu"));
    for (const char* caption : {"Options...", "&Logoff", "x"}) {
        const QString text = QString::fromLatin1(caption);
        const QStyleOptionMenuItem item = Option(text, QStyleOptionMenuItem::Normal);
        // No widget is passed, so the size depends only on the option and the painter.
        const QSize size = painter.sizeFromContents(QStyle::CT_MenuItem, &item, {}, nullptr);
        EXPECT_GE(size.height(), 18) << text.toStdString();
        // Expected width is the caption with its '&' removed, plus the 24-pixel strip and
        // kRightMargin, so "&Logoff" is no wider than "Logoff".
        EXPECT_EQ(size.width(),
                  metrics.horizontalAdvance(QString(text).remove('&')) + 24 + TMenuPainter::kRightMargin)
            << text.toStdString();
    }
    const QStyleOptionMenuItem separator = Option({}, QStyleOptionMenuItem::Separator);
    const QSize size = painter.sizeFromContents(QStyle::CT_MenuItem, &separator, {}, nullptr);
    EXPECT_EQ(size.height(), 10);
    EXPECT_GE(size.width(), 24);
    // Both a lone '&' and a doubled "&&" vanish, leaving two spaces where " && " stood.
    EXPECT_EQ(TMenuPainter::PaintedText("&File && more"), "File  more");
}

TEST_F(MenuPainterTest, StripBodyHighlightFrameAndSeparatorHaveTheirColours) {
    QMenu menu;
    QAction* first = menu.addAction("First item");
    menu.addSeparator();
    menu.addAction("Second item");
    // Applied before popup, so the geometry read below comes from the painter.
    ApplyMenuPainter(&menu);
    menu.popup(QPoint(0, 0));
    FlushEvents();
    const QRect r1 = menu.actionGeometry(first);
    const QRect sep = menu.actionGeometry(menu.actions()[1]);
    QImage image = menu.grab().toImage();
    // A normal item is the font height plus 4, but never less than 18.
    EXPECT_EQ(r1.height(), std::max(18, QFontMetrics(menu.font()).height() + 4));
    EXPECT_EQ(sep.height(), 10);
    // left+10 lies in the strip before the caption; right-3 lies in the body past the text.
    EXPECT_EQ(At(image, r1.left() + 10, r1.top() + 2), SharedColour(TSharedColour::Strip));
    EXPECT_EQ(At(image, r1.right() - 3, r1.top() + 2), SharedColour(TSharedColour::Window));
    EXPECT_EQ(At(image, sep.left() + 10, sep.top() + 5), SharedColour(TSharedColour::Strip));
    // The separator line crosses the body at mid-height, top+5 of its 10 pixels, while 2 pixels
    // from the top is still body.
    EXPECT_EQ(At(image, sep.left() + 40, sep.top() + 5), SharedColour(TSharedColour::Separator));
    EXPECT_EQ(At(image, sep.left() + 40, sep.top() + 2), SharedColour(TSharedColour::Window));

    // Making the item active repaints it with the highlight inside and the frame colour on its top
    // and bottom rows.
    menu.setActiveAction(first);
    FlushEvents();
    image = menu.grab().toImage();
    EXPECT_EQ(At(image, r1.right() - 3, r1.top() + 3), SharedColour(TSharedColour::Highlight));
    EXPECT_EQ(At(image, r1.left() + 10, r1.top()), SharedColour(TSharedColour::Frame));
    EXPECT_EQ(At(image, r1.right() - 3, r1.bottom()), SharedColour(TSharedColour::Frame));
    menu.hide();
}

TEST_F(MenuPainterTest, ThePictureFollowsSelectionAndCheckMark) {
    // Pictures are picked relative to a base index: base+2 for checked and base+3 for checked and
    // selected, as the checks below expect.
    const int base = MenuPictureIndex(TMenuPicture::DoNotDisturb);
    QMenu menu;
    QAction* item = menu.addAction("Do Not Disturb");
    item->setCheckable(true);
    SetMenuImageIndex(item, base);
    menu.addAction("Other");
    ApplyMenuPainter(&menu);
    const auto picture = [&](QImage Image) {
        const QRect r = menu.actionGeometry(item);
        // The 16x16 picture sits 2 pixels in and 1 pixel down inside the item.
        return Image.copy(r.left() + 2, r.top() + 1, 16, 16);
    };
    const auto expected = [](int Index) {
        return MenuPicture(Index).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // Compared where the picture is opaque: the background shows elsewhere.
    const auto same = [](const QImage& Shown, const QImage& Picture) {
        int compared = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                if (qAlpha(Picture.pixel(x, y)) != 255) continue;
                ++compared;
                // Only RGB is compared, since the grabbed image's alpha need not match the
                // picture's.
                if ((Shown.pixel(x, y) & 0xFFFFFF) != (Picture.pixel(x, y) & 0xFFFFFF)) return false;
            }
        // Needing more than 20 opaque pixels keeps a nearly transparent picture from matching
        // anything.
        return compared > 20;
    };
    EXPECT_TRUE(same(picture(Painted(menu)), expected(base)));
    // Unchecked shows the base picture, and this check proves the comparison can tell it from the
    // checked one.
    EXPECT_FALSE(same(picture(Painted(menu)), expected(base + 2)));
    item->setChecked(true);
    EXPECT_TRUE(same(picture(Painted(menu)), expected(base + 2)));
    menu.popup(QPoint(0, 0));
    menu.setActiveAction(item);
    FlushEvents();
    EXPECT_TRUE(same(picture(menu.grab().toImage()), expected(base + 3)));
    menu.hide();
}

TEST_F(MenuPainterTest, AnAmpersandIsNotDrawnAndSubMenusTakeThePainterToo) {
    QMenu plain, marked;
    plain.addAction("Logoff");
    marked.addAction("&Logoff");
    QMenu* sub = marked.addMenu("Sort");
    ApplyMenuPainter(&plain);
    ApplyMenuPainter(&marked);
    // Added after ApplyMenuPainter, yet expected to get the painter just like the submenu added
    // before it.
    QMenu* later = marked.addMenu("View");
    EXPECT_EQ(sub->style(), &MenuPainter());
    EXPECT_EQ(later->style(), &MenuPainter());
    // The caption's area: the menus differ in width, not in this.
    const QRect r = plain.actionGeometry(plain.actions()[0]);
    const QRect caption(r.left(), r.top(), 24 + QFontMetrics(plain.font()).horizontalAdvance("Logoff"),
                        r.height());
    // The two items must start at the same spot, or comparing the same rectangle in both grabs
    // would prove nothing.
    ASSERT_EQ(marked.actionGeometry(marked.actions()[0]).topLeft(), r.topLeft());
    EXPECT_EQ(Painted(plain).copy(caption), Painted(marked).copy(caption));
}

}  // namespace
