/*
 * Checks the shared widget helpers against real Qt widgets built inside a TUiTest, mostly as
 * tables of input and expected output labelled with SCOPED_TRACE. Runs turns a QTextEdit's
 * document back into a compact string with bold, italic and line marks, so rich-text rendering can
 * be compared as text. The colour tests change process-wide state through InitSharedColours. A
 * local destructor then restores the scheme for the primary screen's depth, so later tests see the
 * real scheme even after a failed expectation. The last two tests use plain TEST because they need
 * no widgets.
 */
#include "ui/common/GUIUtilities.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <algorithm>
#include <optional>

#include "ui/common/LoginID.h"
#include "ui/common/UiTesting.h"
#include "ui/common/strings.h"

namespace {

using GUIUtilitiesTest = TUiTest;

// The box's text as runs: "[b]" and "[i]" mark bold and italic ones, "|" a new line.
std::string Runs(QTextEdit& Edit) {
    std::string out;
    // Each QTextBlock is one paragraph, and a '|' goes before every block but the first, so an
    // empty paragraph between two shows as '||'.
    for (QTextBlock block = Edit.document()->begin(); block.isValid(); block = block.next()) {
        if (block != Edit.document()->begin()) out += "|";
        // Fragments are runs of one character format; italic is wrapped first and bold outside it,
        // so a run with both reads [b][i]…[/i][/b] whatever order the markup used.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            std::string text = it.fragment().text().toStdString();
            if (format.fontItalic()) text = "[i]" + text + "[/i]";
            // Using >= counts heavier weights than Bold as bold too.
            if (format.fontWeight() >= QFont::Bold) text = "[b]" + text + "[/b]";
            out += text;
        }
    }
    return out;
}

TEST_F(GUIUtilitiesTest, SetRichTextMarkup) {
    struct Row {
        std::string Markup;
        std::string Shown;
        // Defaults to empty so rows without arguments can leave it out.
        std::vector<std::string> Args = {};
    };
    // \b toggles bold, \i italic and \r starts a new paragraph, so "a\bb\bc" gives a, bold b, then
    // c. Each %s takes the next argument; a %s with no argument left stays as written, and a lone
    // % is kept.
    const Row rows[] = {
        {"plain", "plain"},
        {"a\\bb\\bc", "a[b]b[/b]c"},
        {"\\i\\bboth\\b\\i", "[b][i]both[/i][/b]"},
        {"x\\ry\\r\\rz", "x|y||z"},
        {"a\\xb\\Tc", "abc"},  // any other command shows nothing
        {"a\\\\b", "ab"},      // nor does a second backslash
        {"end\\", "end"},      // a backslash at the very end
        {"\\bTitle\\b\\r\\rBody", "[b]Title[/b]||Body"},
        {"caf\xC3\xA9 \\bna\xC3\xAFve\\b", "caf\xC3\xA9 [b]na\xC3\xAFve[/b]"},
        {"<b>not html</b>", "<b>not html</b>"},
        // Arguments go in literally, in the style around their place.
        {"A message from \\b%s\\b has arrived.", "A message from [b]b\\ob\\r[/b] has arrived.", {"b\\ob\\r"}},
        {"%s and %s", "x and <i>", {"x", "<i>"}},
        {"%s and %s", "x and %s", {"x"}},
        {"100%", "100%", {"x"}},
        {"%s", "caf\xC3\xA9|line", {"caf\xE9\r\nline"}},  // a Windows client's text
    };
    QTextEdit edit;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Markup);
        // Filling the box with bold text first shows that each call replaces the document, and
        // that the new text does not pick up the bold left at the cursor.
        SetRichText("\\bold content", &edit);  // replaced, not appended to
        SetRichText(row.Markup, row.Args, &edit);
        EXPECT_EQ(Runs(edit), row.Shown);
    }
}

TEST_F(GUIUtilitiesTest, SetPlainTextTakesNothingAsMarkup) {
    QTextEdit edit;
    // A \r\n pair and a lone \r each start one new paragraph, while HTML tags, RTF and backslash
    // commands stay as text.
    SetPlainText("<b>x</b> \\b{\\rtf1 y}\r\nnext\rlast", &edit);
    EXPECT_EQ(Runs(edit), "<b>x</b> \\b{\\rtf1 y}|next|last");
    EXPECT_EQ(PlainToolTip("Bob"), "Bob");
    const QString tip = PlainToolTip("<b>Bob</b>");
    // The tags come back escaped, so Qt's rich-text detection cannot render them; a name without
    // tags comes back unchanged.
    EXPECT_TRUE(tip.contains("&lt;b&gt;Bob&lt;/b&gt;"));
    EXPECT_FALSE(tip.contains("<b>"));
}

TEST_F(GUIUtilitiesTest, SecretsAreOverwrittenWhereTheyLie) {
    QLineEdit edit;
    edit.setEchoMode(QLineEdit::Password);
    QTest::keyClicks(&edit, "open sesame ");
    // A non-ASCII character is added so the UTF-8 expectation checks that SecretText encodes
    // beyond ASCII.
    edit.insert(QString::fromUtf8("\u00E9"));
    // held shares the edit's string data through Qt's implicit sharing, so Overwritten can inspect
    // that storage after the wipe.
    const QString held = edit.text();
    EXPECT_EQ(SecretText(&edit), "open sesame \xC3\xA9");
    int changes = 0;
    // Connected after typing, so only signals from WipeEdit are counted; the field must be cleared
    // with no textChanged signal and no undo step left behind.
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
    WipeEdit(&edit);
    EXPECT_TRUE(Overwritten(held));
    EXPECT_EQ(edit.text(), "");
    EXPECT_FALSE(edit.isUndoAvailable());
    EXPECT_EQ(changes, 0);

    // What To held goes before the new text comes; a literal is left alone.
    std::string to = "an older and longer secret";
    // kept records the buffer address; the zero check below runs only if TakeSecret reused that
    // buffer, since after a reallocation there is nothing meaningful to read there.
    const char* const kept = to.data();
    TakeSecret(to, QStringLiteral("new"));
    EXPECT_EQ(to, "new");
    if (to.data() == kept) {
        // "new" and its terminator take bytes 0 to 3; the other 22 bytes of the 26-character old
        // secret must all be zero.
        EXPECT_EQ(std::string(kept + 4, 22), std::string(22, '\0'));
    }
    // The test only asks that a string built from a literal ends up empty.
    QString literal = QStringLiteral("literal");
    WipeText(literal);
    EXPECT_TRUE(literal.isEmpty());
    // copy shares shared's data. After WipeText, shared is empty and the data copy still holds has
    // been overwritten, so no holder keeps the text.
    QString shared = QString::fromStdString("shared secret");
    const QString copy = shared;
    WipeText(shared);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_TRUE(Overwritten(copy));
}

TEST_F(GUIUtilitiesTest, SelectComboTextIsExact) {
    QComboBox combo;
    // Matching is exact and case-sensitive, and with duplicates the first index wins: "Bob"
    // selects 1, not 3. Text found nowhere, or only as a prefix, clears the selection to -1.
    combo.addItems({"Alice", "Bob", "bob", "Bob"});
    SelectComboText(&combo, "bob");
    EXPECT_EQ(combo.currentIndex(), 2);
    SelectComboText(&combo, "Bob");
    EXPECT_EQ(combo.currentIndex(), 1);
    SelectComboText(&combo, "BOB");
    EXPECT_EQ(combo.currentIndex(), -1);
    SelectComboText(&combo, "Bo");
    EXPECT_EQ(combo.currentIndex(), -1);
}

TEST_F(GUIUtilitiesTest, CenterFormMayGiveNegativeEdges) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget form;
    // Odd sizes pin down how the remainder is halved.
    form.resize(101, 51);
    CenterForm(&form);
    EXPECT_EQ(form.x(), screen.left() + (screen.width() - 101) / 2);
    EXPECT_EQ(form.y(), screen.top() + (screen.height() - 51) / 2);
    // A form 201 pixels wider than the screen leaves a negative remainder, and the form is
    // expected left of the screen's edge, not clamped to it.
    form.resize(screen.width() + 201, 40);
    CenterForm(&form);
    EXPECT_EQ(form.x(), screen.left() - 100);  // -201 / 2 rounds toward zero
    EXPECT_LT(form.x(), 0);
}

TEST_F(GUIUtilitiesTest, SetControlEnabledByKindOfControl) {
    QWidget form;
    auto* edit = new QLineEdit(&form);
    auto* button = new QPushButton(&form);
    auto* label = new QLabel(&form);
    auto* menu = new QMenu(&form);
    QAction* first = menu->addAction("one");
    QMenu* sub = menu->addMenu("sub");
    QAction* inner = sub->addAction("inner");
    const QPalette system = QApplication::palette();

    SetControlEnabled(edit, false);
    EXPECT_FALSE(edit->isEnabled());
    // A disabled line edit takes the system Button colour as its base; enabling it brings back the
    // system Base.
    EXPECT_EQ(edit->palette().color(QPalette::Base), system.color(QPalette::Button));
    SetControlEnabled(edit, true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->palette().color(QPalette::Base), system.color(QPalette::Base));

    // The list mixes a widget, a whole menu and a single action. The menu switches its own
    // top-level actions, including the submenu's action, but not the submenu's items.
    SetControlsEnabled({button, menu, first}, false);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(sub->menuAction()->isEnabled());
    EXPECT_TRUE(inner->isEnabled());  // only the top-level items

    try {
        // QLabel is not a kind SetControlEnabled handles; it throws EControlError naming the class
        // and leaves the label as it was.
        SetControlEnabled(label, false);
        ADD_FAILURE();
    } catch (const EControlError& e) {
        EXPECT_STREQ(e.what(), "Unknown control type in SetControlEnabled - QLabel");
    }
    EXPECT_TRUE(label->isEnabled());
    QObject plain;
    // A QObject that is no control makes the call throw partway through the list.
    EXPECT_THROW(SetControlsEnabled({button, &plain}, true), EControlError);
    EXPECT_TRUE(button->isEnabled());  // those before the bad one are done
}

TEST_F(GUIUtilitiesTest, SharedColoursFollowTheScreenDepth) {
    struct Restore {
        // Colours are shared by the whole process, so they are reset for the real screen depth
        // when the test ends, even after a failed expectation.
        ~Restore() { InitSharedColours(QGuiApplication::primaryScreen()->depth()); }
    } restore;
    InitSharedColours(24);
    EXPECT_FALSE(IsLowColour());
    EXPECT_EQ(SharedColour(TSharedColour::Window), QColor(177, 193, 218));
    EXPECT_EQ(SharedColour(TSharedColour::Highlight), QColor(152, 172, 186));
    EXPECT_EQ(SharedColour(TSharedColour::Frame), QColor(0, 0, 128));
    EXPECT_EQ(SharedColour(TSharedColour::Separator), QColor(10, 36, 206));
    // At 8 bits, windows use the system Button colour and the highlight turns grey; the frame
    // colour is the same at both depths.
    InitSharedColours(8);
    EXPECT_TRUE(IsLowColour());
    EXPECT_EQ(SharedColour(TSharedColour::Window), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(SharedColour(TSharedColour::Highlight), QColor(64, 64, 64));
    EXPECT_EQ(SharedColour(TSharedColour::Frame), QColor(0, 0, 128));
    EXPECT_EQ(SharedColour(TSharedColour::Strip), QColor(255, 255, 255));
    QWidget form;
    // The form's Window role is expected to take the shared Window colour, here the low-colour
    // one.
    ApplyFormColour(&form);
    EXPECT_EQ(form.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
}

// Disabled menu items, check boxes, labels and buttons stay readable on the
// windows' colour, on a full-colour screen and on a low-colour one.
TEST_F(GUIUtilitiesTest, DisabledTextStaysReadableOnTheWindowsColour) {
    // Black on white gives the formula's maximum of 21, which pins the scale that the 3.0
    // thresholds below rely on.
    ASSERT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    struct Restore {
        ~Restore() { InitSharedColours(QGuiApplication::primaryScreen()->depth()); }
    } restore;
    for (const int depth : {24, 8}) {
        SCOPED_TRACE(depth);
        InitSharedColours(depth);
        const QColor window = SharedColour(TSharedColour::Window);
        EXPECT_GE(ContrastRatio(SharedColour(TSharedColour::DisabledText), window), 3.0) << "menu item";

        QWidget form;
        ApplyFormColour(&form);
        auto* check = new QCheckBox("Read out the message", &form);
        auto* button = new QPushButton("OK", &form);
        auto* box = new QLineEdit("read only", &form);
        // The read-only box's disabled text is checked against its own disabled Base, not the
        // window.
        PaintAsForm(box);
        for (QWidget* control : std::initializer_list<QWidget*>{check, button, box})
            control->setEnabled(false);
        // Read after setEnabled(false), so the disabled group is what these widgets paint with.
        const QPalette checkColours = check->palette();
        EXPECT_EQ(checkColours.color(QPalette::Disabled, QPalette::Window), window);
        EXPECT_GE(ContrastRatio(checkColours.color(QPalette::Disabled, QPalette::WindowText), window), 3.0)
            << "check box";
        // A flat button shows the window behind its text.
        EXPECT_GE(ContrastRatio(button->palette().color(QPalette::Disabled, QPalette::ButtonText), window),
                  3.0)
            << "button";
        const QPalette boxColours = box->palette();
        EXPECT_GE(ContrastRatio(boxColours.color(QPalette::Disabled, QPalette::Text),
                                boxColours.color(QPalette::Disabled, QPalette::Base)),
                  3.0)
            << "read-only box";
    }
}

TEST_F(GUIUtilitiesTest, ALoginIDKeepsItsBytesThroughItemDataAndEntryFields) {
    // "José" as a Windows client writes it (no UTF-8) and as UTF-8.
    const std::string windows = "Jos\xe9";
    const std::string utf8 = "Jos\xc3\xa9";
    for (const std::string& id : {windows, utf8, std::string("bob")}) {
        SCOPED_TRACE(id);
        // LoginIDData and LoginIDOf must carry the raw bytes both ways, whether or not they are
        // valid UTF-8.
        EXPECT_EQ(LoginIDOf(LoginIDData(id)), id);
    }
    // Data that holds no ID gives none, rather than an ID read from text.
    EXPECT_EQ(LoginIDOf(QVariant(QString::fromStdString(utf8))), "");
    EXPECT_EQ(LoginIDOf(QVariant(QByteArray::fromStdString(windows))), "");
    EXPECT_EQ(LoginIDOf(QVariant()), "");
    // The IDs are joined by a newline, and the non-UTF-8 ID is expected to display as its UTF-8
    // form.
    EXPECT_EQ(LoginIDsText({windows, "bob"}).toStdString(), utf8 + "\nbob");

    struct TRow {
        const char* Case;
        std::string Preset;
        // What the user types over the preset; nothing leaves it as it is.
        std::optional<QString> Typed;
        std::string ID;
    };
    // Typed text equal to the preset's display text keeps the preset's original bytes. Any other
    // text gives the UTF-8 of what is shown, and empty text gives no ID.
    const std::vector<TRow> rows = {
        {"a preset left alone", windows, std::nullopt, windows},
        {"a preset typed again as shown", windows, QString::fromStdString(utf8), windows},
        {"a preset changed", windows, QStringLiteral("Jos\u00e9e"), "Jos\xc3\xa9" "e"},
        {"a preset cleared", windows, QString(), ""},
        {"typed into an empty field", "", QString::fromStdString(utf8), utf8},
        {"an empty field", "", std::nullopt, ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        TLoginIDEdit edit(row.Preset, nullptr);
        // The field must show the preset as DisplayText renders it, not as raw bytes.
        EXPECT_EQ(edit.text(), DisplayText(row.Preset));
        if (row.Typed) edit.setText(*row.Typed);
        EXPECT_EQ(edit.ID(), row.ID);
    }
}

TEST(GUIUtilities, StrToInt) {
    EXPECT_EQ(StrToInt("0"), 0);
    EXPECT_EQ(StrToInt("-17"), -17);
    EXPECT_EQ(StrToInt("+5"), 5);
    // The largest 32-bit int parses, but one more overflows and is rejected like any other bad
    // text.
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    // Spaces, hex, exponents, a doubled sign and a bare sign are all rejected, and the message
    // quotes the input exactly.
    for (const char* bad : {"", " 1", "1 ", "2147483648", "0x10", "1e3", "--1", "+"}) {
        SCOPED_TRACE(bad);
        try {
            StrToInt(bad);
            ADD_FAILURE();
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

TEST(MessageTable, EveryEntryHasAUniqueNameAndFormatsWithItsPlaceholders) {
    // The count is fixed, so an entry added or removed makes this fail.
    EXPECT_EQ(MsgCount(), 130);
    std::set<std::string_view> names;
    for (int32_t i = 0; i < MsgCount(); ++i) {
        const auto id = static_cast<TMsg>(i);
        SCOPED_TRACE(std::string(MsgName(id)));
        // insert's second member is false for a name already seen.
        EXPECT_TRUE(names.insert(MsgName(id)).second);
        EXPECT_FALSE(MsgText(id).empty());
        const std::string text(MsgText(id));
        // Each text is a format that fits the arguments its callers give.
        if (text.find("%0:d") != std::string::npos && text.find("%3:") != std::string::npos) {
            EXPECT_NO_THROW(FormatMsg(id, 1, 2, 3, 4));
        } else if (text.find("%0:d") != std::string::npos) {
            EXPECT_NO_THROW(FormatMsg(id, 1, 2));
        } else if (text.find("%d") != std::string::npos) {
            EXPECT_NO_THROW(FormatMsg(id, 7));
        } else if (text.find("%s") != std::string::npos) {
            EXPECT_NO_THROW(FormatMsg(id, "x"));
        } else {
            EXPECT_EQ(FormatMsg(id), text);  // nothing in it is taken as a placeholder
        }
    }
    // Checks real formatting for one entry of each shape; 45 shows the build number padded to four
    // digits.
    EXPECT_EQ(FormatMsg(TMsg::sVersionLong, 1, 2, 3, 45), "Version 1.2.3 Build 0045");
    EXPECT_EQ(FormatMsg(TMsg::sVersionShort, 1, 2), "Version 1.2");
    EXPECT_EQ(FormatMsg(TMsg::sMessageRepeated, 3), "This message was repeated 3 times");
    EXPECT_EQ(FormatMsg(TMsg::sFileNotFound, "example"), "File 'example' not found");
    // Only the program's own line breaks are markup; the path keeps its backslash.
    for (int32_t i = 0; i < MsgCount(); ++i)
        EXPECT_EQ(MsgIsMarkup(static_cast<TMsg>(i)), static_cast<TMsg>(i) == TMsg::sFirewallAttachments);
    EXPECT_NE(MsgText(TMsg::sTempFileLocked).find("Quietbird\\Temp"), std::string_view::npos);
}

}  // namespace
