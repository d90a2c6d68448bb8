/*
 * Checks how a window placement is read back and written. ReadPlacement asks a reader for Width,
 * Height and then Top and Left. It fills a missing or non-positive size with the default 150 by
 * 300, puts the default on the right edge of the primary rectangle and centred on its height, and
 * keeps a saved position on the available screens, or takes it as read when none are given.
 * TStored serves the reader from a map and logs each key asked. WritePlacement must hand its four
 * values to the writer in the same order.
 */
#include "ui/SaverForm.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A stored-settings double: keys absent from Keys give the caller's Default, and every key asked
// is logged in Asked, found or not.
struct TStored {
    std::map<std::string, int32_t> Keys;
    std::vector<std::string> Asked;
    TPlacementReader Reader() {
        // The reader captures this, so it is only valid while the TStored it came from lives.
        return [this](const char* Key, int32_t Default) {
            Asked.push_back(Key);
            const auto found = Keys.find(Key);
            return found == Keys.end() ? Default : found->second;
        };
    }
};

TEST(WindowPlacement, DefaultsSavedValuesAndClampingToTheScreensThatExist) {
    const QRect primary(0, 0, 1280, 800);
    const QRect right(1280, 0, 1920, 1080);
    struct Row {
        const char* What;
        std::map<std::string, int32_t> Keys;
        std::vector<QRect> Available;
        TWindowPlacement Expected;  // Width, Height, Top, Left
    };
    // Worked from primary 1280 by 800: the default left is 1280 - 150 = 1130 and the default top
    // is (800 - 300) / 2 = 250. A saved width of 180 gives 1100 and a height of 301 gives 249. A
    // window at 1250, 900 over two screens is pulled into the right one: top 1080 - 300 = 780,
    // left 1280. A panel that cuts the height to 770 leaves the default at 250, because the
    // default comes from the primary rectangle, but it caps a saved top at 770 - 300 = 470.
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        // A fresh TStored for each row, so Asked holds only this row's keys.
        TStored stored{row.Keys, {}};
        const TWindowPlacement p = ReadPlacement(stored.Reader(), primary, row.Available);
        EXPECT_EQ(p.Width, row.Expected.Width);
        EXPECT_EQ(p.Height, row.Expected.Height);
        EXPECT_EQ(p.Top, row.Expected.Top);
        EXPECT_EQ(p.Left, row.Expected.Left);
        // All four keys are asked, in order, whatever the map holds.
        EXPECT_EQ(stored.Asked, (std::vector<std::string>{"Width", "Height", "Top", "Left"}));
    }
    // An odd remainder rounds toward zero, above and below.
    TStored odd;
    // 801 - 300 = 501, and half of it, 250.5, becomes 250.
    EXPECT_EQ(ReadPlacement(odd.Reader(), QRect(0, 0, 1280, 801), {}).Top, 250);
    TStored tall{{{"Height", 901}}, {}};
    // 800 - 901 = -101, and half of it, -50.5, becomes -50 rather than -51.
    EXPECT_EQ(ReadPlacement(tall.Reader(), QRect(0, 0, 1280, 800), {}).Top, -50);
}

TEST(WindowPlacement, WrittenInOrder) {
    std::vector<std::pair<std::string, int32_t>> written;
    // The writer only records, so the order of the calls is what gets compared.
    WritePlacement([&](const char* Key, int32_t Value) { written.emplace_back(Key, Value); }, {160, 320, 40, 900});
    EXPECT_EQ(written, (std::vector<std::pair<std::string, int32_t>>{
                           {"Width", 160}, {"Height", 320}, {"Top", 40}, {"Left", 900}}));
}

}  // namespace
