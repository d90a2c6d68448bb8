// The main window's toolbar as it is painted: its disabled buttons, while the
// client connects, stay readable on the window, on a full-colour screen and
// on a low-colour one.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <map>

#include "ui/common/GUIUtilities.h"
#include "ui/main/MainForm.h"
#include "ui/main/MainTesting.h"

namespace {

using namespace maintest;

class MainToolbarTest : public TMainTest {
protected:
    void TearDown() override {
        InitSharedColours(QGuiApplication::primaryScreen()->depth());
        TMainTest::TearDown();
    }
};

// The contrast of a button's text with what lies behind it, from the pixels:
// the background is the colour most of the button shows, the text the pixel
// that stands out from it most (a glyph's stem, which anti-aliasing leaves whole).
double PaintedContrast(const QImage& Picture, const QRect& Button) {
    std::map<QRgb, int> counts;
    for (int y = Button.top(); y <= Button.bottom(); ++y)
        for (int x = Button.left(); x <= Button.right(); ++x)
            ++counts[Picture.pixel(x, y)];
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto& A, const auto& B) {
                                return A.second < B.second;
                            })->first;
    double most = 1.0;
    for (const auto& [colour, count] : counts)
        most = std::max(most, ContrastRatio(QColor(colour), QColor(background)));
    return most;
}

TEST_F(MainToolbarTest, DisabledButtonsStayReadableWhileConnecting) {
    OpenStores();
    for (const int depth : {24, 8}) {
        SCOPED_TRACE(depth);
        InitSharedColours(depth);
        TFakeTray::State tray;
        tray.Available = true;
        TfrmMain main(*Fake, Desktop, Speech, Pause, std::make_unique<TFakeTray>(tray));
        main.Controller().SetState(csConnecting);
        main.resize(180, 360);
        main.show();
        FlushEvents();
        QWidget* toolbar = Find<QWidget>(&main, "toolBar");
        ASSERT_TRUE(toolbar);
        const QImage picture = toolbar->grab().toImage();
        for (QToolButton* button : {main.btnFriends, main.btnTalk}) {
            SCOPED_TRACE(button->objectName().toStdString());
            ASSERT_FALSE(button->isEnabled());
            const QRect at(button->mapTo(toolbar, QPoint(0, 0)), button->size());
            EXPECT_GE(PaintedContrast(picture, at), 3.0);
        }
        main.hide();
    }
}

}  // namespace
