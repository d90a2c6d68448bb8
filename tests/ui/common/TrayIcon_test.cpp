/*
 * Tests TTrayIcon against TFakeTray, a backend that stores what the icon sends to the tray
 * (tooltip, picture, shown flag, menu and notices) in a State struct. The fixture gives the
 * backend to the icon but keeps a raw pointer to it, and tests fire activation and message-click
 * signals through that pointer as the desktop would. Checks cover hint truncation, picture choice,
 * visibility events, clicks gated by SetEnabled, how notices are escaped, and removal from the
 * tray when the icon is destroyed.
 */
#include "ui/common/TrayIcon.h"

#include <QMenu>
#include <QPainter>

#include "ui/common/UiTesting.h"

namespace {

// A single-colour 16x16 icon, so its centre pixel tells which icon the tray received.
QIcon Coloured(Qt::GlobalColor Colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Colour);
    return QIcon(pixmap);
}

QRgb Pixel(const QIcon& Icon) {
    return Icon.pixmap(16, 16).toImage().pixel(8, 8);
}

class TrayIconTest : public TUiTest {
protected:
    TFakeTray::State tray;
    // Members are built in declaration order, so the backend gets a live State and the icon gets
    // the backend. The icon is destroyed first, which means the raw pointer stays valid for the
    // whole test.
    TFakeTray* backend = new TFakeTray(tray);
    TTrayIcon icon{nullptr, std::unique_ptr<ITrayBackend>(backend)};
    ITrayBackend& Backend() { return *backend; }
};

TEST_F(TrayIconTest, TheHintIsCutTo63CharactersAndShownAsPlainText) {
    const std::string eighty(80, 'x');
    icon.SetHint(eighty);
    EXPECT_EQ(icon.Hint(), eighty.substr(0, 63));
    EXPECT_EQ(tray.ToolTip.toStdString(), eighty.substr(0, 63));
    // A character outside the basic plane is never cut in half.
    const std::string emoji = std::string(62, 'a') + "\xF0\x9F\x90\xA6" + "tail";
    icon.SetHint(emoji);
    EXPECT_EQ(icon.Hint(), std::string(62, 'a'));
    icon.SetHint("Tavo Quietbird - <b>me</b>");
    // The raw tag never reaches the tooltip.
    EXPECT_FALSE(tray.ToolTip.contains("<b>"));
}

TEST_F(TrayIconTest, ShowingHidingAndThePictureFromTheList) {
    std::vector<std::string> events;
    icon.OnShow = [&] { events.push_back("show"); };
    icon.OnHide = [&] { events.push_back("hide"); };
    icon.SetImageList({Coloured(Qt::red), Coloured(Qt::green), Coloured(Qt::blue)});
    EXPECT_EQ(Pixel(tray.Icon), QColor(Qt::red).rgb());  // index 0 from the start
    icon.SetImageIndex(2);
    EXPECT_EQ(Pixel(tray.Icon), QColor(Qt::blue).rgb());
    icon.SetImageIndex(7);  // nothing there: the picture stays
    EXPECT_EQ(Pixel(tray.Icon), QColor(Qt::blue).rgb());
    EXPECT_FALSE(tray.Shown);
    icon.SetVisible(true);
    EXPECT_TRUE(tray.Shown);
    EXPECT_TRUE(icon.Visible());
    icon.HideIcon();
    EXPECT_FALSE(tray.Shown);
    EXPECT_EQ(events, (std::vector<std::string>{"show", "hide"}));
    EXPECT_FALSE(icon.Available());
}

TEST_F(TrayIconTest, ClicksReachTheirEventsOnlyWhileEnabled) {
    std::vector<std::string> events;
    icon.OnClick = [&] { events.push_back("click"); };
    icon.OnDblClick = [&] { events.push_back("double"); };
    icon.OnPopupMenu = [&] { events.push_back("menu"); };
    // Trigger, DoubleClick and Context reach OnClick, OnDblClick and OnPopupMenu. Context before a
    // menu is set, and MiddleClick, reach nothing.
    Backend().OnActivated(QSystemTrayIcon::Trigger);
    Backend().OnActivated(QSystemTrayIcon::DoubleClick);
    Backend().OnActivated(QSystemTrayIcon::Context);  // no menu yet
    Backend().OnActivated(QSystemTrayIcon::MiddleClick);
    auto* menu = new QMenu;
    icon.SetPopupMenu(menu);
    EXPECT_EQ(tray.Menu, menu);
    Backend().OnActivated(QSystemTrayIcon::Context);
    // Once disabled, no activation reaches an event.
    icon.SetEnabled(false);
    Backend().OnActivated(QSystemTrayIcon::Trigger);
    Backend().OnActivated(QSystemTrayIcon::Context);
    EXPECT_EQ(events, (std::vector<std::string>{"click", "double", "menu"}));
    // Deleting the menu outside the icon clears the icon's pointer to it.
    delete menu;
    EXPECT_EQ(icon.PopupMenu(), nullptr);  // forgotten with the menu
}

// A notice's text is escaped only when it could pass for markup, and the first case also shows
// CRLF becoming LF. A click on the notices runs only the latest notice's callback.
TEST_F(TrayIconTest, ANoticeIsPlainTextAndAClickReachesOnlyTheLatest) {
    // What the desktop is given: text that could pass for markup escaped,
    // any other as it is.
    const struct {
        std::string Text;
        QString Given;
    } notices[] = {
        {"From <b>x</b>\r\nline two", "From &lt;b&gt;x&lt;/b&gt;\nline two"},
        {"Ren\xE9 & <friends>", "Ren\u00E9 & <friends>"},
        {"1 < 2 > 0", "1 < 2 > 0"},
    };
    for (const auto& n : notices) {
        tray.Messages.clear();
        icon.ShowMessage("Title", n.Text, nullptr);
        // The fake records each notice as title|text.
        EXPECT_EQ(tray.Messages, QStringList{"Title|" + n.Given}) << n.Text;
    }
    tray.Messages.clear();

    std::vector<std::string> clicked;
    icon.ShowMessage("Tavo Quietbird", "first", [&] { clicked.push_back("first"); });
    icon.ShowMessage("Tavo Quietbird", "second", [&] { clicked.push_back("second"); });
    EXPECT_EQ(tray.Messages, (QStringList{"Tavo Quietbird|first", "Tavo Quietbird|second"}));
    // The first click runs only the second callback, since the second notice replaced the first;
    // the click after disabling runs nothing.
    Backend().OnMessageClicked();
    icon.SetEnabled(false);
    Backend().OnMessageClicked();
    EXPECT_EQ(clicked, (std::vector<std::string>{"second"}));
}

TEST_F(TrayIconTest, DestroyingTheIconTakesItOutOfTheTray) {
    TFakeTray::State state;
    {
        // Scoped so the icon is destroyed before the check below, while state outlives it.
        TTrayIcon own(nullptr, std::make_unique<TFakeTray>(state));
        own.ShowIcon();
        EXPECT_TRUE(state.Shown);
    }
    EXPECT_FALSE(state.Shown);
}

}  // namespace
