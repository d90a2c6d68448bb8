/*
 * Checks how a window's size and position are read from stored settings, clamped to the screens
 * that exist, and written back. The pure helpers ReadPlacement and WritePlacement are tested first
 * through reader and writer callbacks that record each key asked for or written. TFormSaver is
 * then tested against a real INI file in a temporary folder. A shown window writes its placement
 * when it is destroyed, and RestorePlacement reads it back. A window that was never shown, or a
 * path that cannot be read, leaves the file untouched.
 */
#include "ui/main/SaverForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "ui/common/UiTesting.h"

namespace {

// Stands in for stored settings: the reader returns the saved value for a key, or the caller's
// default when the key is absent, and records every key asked for so the order of reads can be
// checked.
struct TStored {
    std::map<std::string, int32_t> Keys;
    std::vector<std::string> Asked;
    TPlacementReader Reader() {
        // The lambda captures this, so the TStored must outlive every call made through the
        // returned reader.
        return [this](const char* Key, int32_t Default) {
            Asked.push_back(Key);
            const auto found = Keys.find(Key);
            return found == Keys.end() ? Default : found->second;
        };
    }
};

// The second argument to ReadPlacement is the screen used for the defaults. The last argument
// lists the available areas that a read position is clamped into; an empty list leaves the
// position as read.
TEST(WindowPlacement, DefaultsSavedValuesAndClampingToTheScreensThatExist) {
    const QRect primary(0, 0, 1280, 800);
    const QRect right(1280, 0, 1920, 1080);
    struct Row {
        const char* What;
        std::map<std::string, int32_t> Keys;
        std::vector<QRect> Available;
        TWindowPlacement Expected;  // Width, Height, Top, Left
    };
    // Default placement on the 1280x800 primary is 150x300, with Top (800-300)/2 = 250 and Left
    // 1280-150 = 1130. In the "mostly on the second screen" row, a window at 1250,900 lies mostly
    // on the right screen, so it is pulled to Left 1280 and Top 1080-300 = 780. At the panel's
    // edge, Top 600 drops to 770-300 = 470. A window larger than its screen keeps its size and
    // moves to 0,0.
    const Row rows[] = {
        {"nothing saved: right edge, centred", {}, {primary}, {150, 300, 250, 1130}},
        {"a saved width moves the default left edge", {{"Width", 180}}, {primary}, {180, 300, 250, 1100}},
        {"a saved height moves the default top", {{"Height", 301}}, {primary}, {150, 301, 249, 1130}},
        {"saved and on screen", {{"Width", 200}, {"Height", 400}, {"Top", 10}, {"Left", 20}}, {primary},
         {200, 400, 10, 20}},
        {"left behind on a screen that is gone", {{"Top", -500}, {"Left", 3000}}, {primary}, {150, 300, 0, 1130}},
        {"on the second screen", {{"Top", 100}, {"Left", 2000}}, {primary, right}, {150, 300, 100, 2000}},
        {"mostly on the second screen", {{"Top", 900}, {"Left", 1250}}, {primary, right}, {150, 300, 780, 1280}},
        {"below a panel", {}, {QRect(0, 0, 1280, 770)}, {150, 300, 250, 1130}},
        {"at the panel's edge", {{"Top", 600}}, {QRect(0, 0, 1280, 770)}, {150, 300, 470, 1130}},
        {"larger than the screen", {{"Width", 2000}, {"Height", 900}, {"Top", 50}, {"Left", 50}}, {primary},
         {2000, 900, 0, 0}},
        {"a size of nothing takes the default", {{"Width", 0}, {"Height", -5}}, {primary}, {150, 300, 250, 1130}},
        {"no screens known: as read", {{"Left", 5000}}, {}, {150, 300, 250, 5000}},
        {"a position at the far ends of the numbers", {{"Top", INT32_MAX}, {"Left", INT32_MIN}}, {primary, right},
         {150, 300, 500, 0}},
        {"sizes no window can have take the default",
         {{"Width", INT32_MAX}, {"Height", QWIDGETSIZE_MAX + 1}, {"Top", 10}, {"Left", INT32_MAX}}, {primary},
         {150, 300, 10, 1130}},
        {"the largest size near the end of the numbers", {{"Width", QWIDGETSIZE_MAX}, {"Left", INT32_MAX - 10}},
         {primary, right}, {QWIDGETSIZE_MAX, 300, 250, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        TStored stored{row.Keys, {}};
        const TWindowPlacement p = ReadPlacement(stored.Reader(), primary, row.Available);
        EXPECT_EQ(p.Width, row.Expected.Width);
        EXPECT_EQ(p.Height, row.Expected.Height);
        EXPECT_EQ(p.Top, row.Expected.Top);
        EXPECT_EQ(p.Left, row.Expected.Left);
        // Each key is read exactly once, in this order, whatever was saved and whichever clamping
        // applied.
        EXPECT_EQ(stored.Asked, (std::vector<std::string>{"Width", "Height", "Top", "Left"}));
    }
    // An odd remainder rounds toward zero, above and below.
    TStored odd;
    // (801-300)/2 = 250.5, which becomes 250.
    EXPECT_EQ(ReadPlacement(odd.Reader(), QRect(0, 0, 1280, 801), {}).Top, 250);
    TStored tall{{{"Height", 901}}, {}};
    // (800-901)/2 = -50.5, which becomes -50. No screens are listed, so the negative Top is not
    // clamped.
    EXPECT_EQ(ReadPlacement(tall.Reader(), QRect(0, 0, 1280, 800), {}).Top, -50);
}

TEST(WindowPlacement, WrittenInOrder) {
    std::vector<std::pair<std::string, int32_t>> written;
    // The writer is given the same four keys in the order the reader asks for them.
    WritePlacement([&](const char* Key, int32_t Value) { written.emplace_back(Key, Value); }, {160, 320, 40, 900});
    EXPECT_EQ(written, (std::vector<std::pair<std::string, int32_t>>{
                           {"Width", 160}, {"Height", 320}, {"Top", 40}, {"Left", 900}}));
}

// Reads the whole file as bytes, so line endings compare exactly. A missing file gives an empty
// string.
std::string ReadFile(const QString& Name) {
    std::ifstream in(Name.toStdString(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const QString& Name, const std::string& Text) {
    std::ofstream(Name.toStdString(), std::ios::binary) << Text;
}

// Members are initialised in declaration order, so dir exists before ini takes a path inside it.
// Each test gets a fresh folder, which is removed afterwards.
class FormSaverTest : public TUiTest {
protected:
    QTemporaryDir dir;
    QString ini = dir.filePath("options.ini");
    QRect screen = QGuiApplication::primaryScreen()->geometry();
};

TEST_F(FormSaverTest, WithNoFileTheWindowOpensAtTheRightEdgeAndItsPlacementIsWrittenInOrder) {
    {
        TFormSaver window(ini.toStdString());
        window.show();
        EXPECT_EQ(window.size(), QSize(150, 300));
        // With no file, the window is placed flush against the primary screen's right edge and
        // centred vertically.
        EXPECT_EQ(window.pos(), QPoint(screen.right() + 1 - 150, screen.top() + (screen.height() - 300) / 2));
        window.resize(170, 320);
        window.move(40, 30);
    }
    // The destructor of a shown window writes the [Window] section with Top taken from y and Left
    // from x.
    EXPECT_EQ(ReadFile(ini), "[Window]\nWidth=170\nHeight=320\nTop=30\nLeft=40\n");
    // The settings file is created readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(ini.toStdString()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TFormSaver again(ini.toStdString());
    again.RestorePlacement();
    EXPECT_EQ(again.geometry().size(), QSize(170, 320));
    EXPECT_EQ(again.pos(), QPoint(40, 30));
}

// The section name and keys match whatever their case, and the file's own CRLF endings and other
// sections are written back unchanged.
TEST_F(FormSaverTest, OtherSectionsStayAndKeysAreFoundWhateverTheirCase) {
    WriteFile(ini, "[Display]\r\nShow Tips=0\r\n[window]\r\nWIDTH=190\r\nheight=250\r\nTop=5\r\nLeft=7\r\n"
                   "[Later]\r\nUnknown=x\r\n");
    {
        TFormSaver window(ini.toStdString());
        window.RestorePlacement();
        EXPECT_EQ(window.size(), QSize(190, 250));
        EXPECT_EQ(window.pos(), QPoint(7, 5));
        window.move(9, 11);
    }
    // Only the changed values are rewritten. Keys keep their stored spelling, and unknown sections
    // survive.
    EXPECT_EQ(ReadFile(ini), "[Display]\r\nShow Tips=0\r\n[window]\r\nWIDTH=190\r\nheight=250\r\nTop=11\r\n"
                             "Left=9\r\n[Later]\r\nUnknown=x\r\n");
}

TEST_F(FormSaverTest, APositionOffEveryScreenIsBroughtBack) {
    WriteFile(ini, "[Window]\nWidth=150\nHeight=300\nTop=-4000\nLeft=9000\n");
    TFormSaver window(ini.toStdString());
    window.show();
    // Top -4000 is clamped to the screen's top, and Left 9000 to the right edge minus the width.
    EXPECT_EQ(window.pos(), QPoint(screen.right() + 1 - 150, screen.top()));
}

TEST_F(FormSaverTest, AWindowNeverShownOrAFileThatCannotBeReadIsLeftAlone) {
    const std::string saved = "[Window]\nWidth=160\nHeight=310\nTop=1\nLeft=2\n";
    WriteFile(ini, saved);
    { TFormSaver hidden(ini.toStdString()); }
    EXPECT_EQ(ReadFile(ini), saved);

    // A folder where the file should be cannot be read: defaults, and nothing written.
    const QString folder = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    // A folder at the file's path reads as no settings, so the defaults apply.
    TFormSaver window(folder.toStdString());
    window.show();
    EXPECT_EQ(window.size(), QSize(150, 300));
    // Saving reports failure rather than replacing the folder.
    EXPECT_FALSE(window.SavePlacement());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

}  // namespace
