// The friends list without its widget: pictures, hints, the three sorts and
// the updates that follow the store.
#include "ui/main/FriendList.h"

#include <algorithm>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "client/FriendMgr.h"
#include "client/StoreTesting.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "foundation/LogCapture.h"

namespace {

using ::testing::ElementsAre;

// Returns a copy of the shared 512-bit test public key, cloned through TWispStreamer, with only
// its Strength overwritten, so the shared key itself is left as it was and the pictures and hints
// see the strength asked for.
std::unique_ptr<TKeyPart> KeyOf(int32_t Bits) {
    auto key = CloneObjectAs<TKeyPart, TWispStreamer>(SharedTestKey(512, 1)->Public.get());
    key->Strength = Bits;
    return key;
}

// Fixture giving each test its own friends store and an empty list; the list learns of the store
// only through Load or Update.
class FriendListTest : public ::testing::Test {
protected:
    storetest::TempFolder folder;
    // The friends file lives in a temporary folder made for this test, so friends added by one
    // test never reach another.
    TFriendMgr store{folder / "friends.dat", "key"};
    TFriendList list;

    // Makes a friend with the given alias, presence and key strength and hands it to the store;
    // the list does not see it until Load or Update is called.
    void Add(const std::string& ID, const std::string& Alias, int16_t State, int32_t Bits = 512) {
        auto f = TFriend::CreateWith(ID, KeyOf(Bits).get(), Alias, "", "", "");
        f->State = State;
        store.AddFriend(std::move(f));
    }
    // Wraps the display name in angle brackets so a caption made by this callback can be told from
    // the bare alias.
    static std::string Caption(const TFriend& f) { return "<" + f.DisplayName + ">"; }
    // The list's current row order as IDs, the form every ordering check compares against.
    std::vector<std::string> Order() const {
        std::vector<std::string> ids;
        for (const TFriendItemPtr& i : list.Items())
            ids.push_back(i->ID);
        return ids;
    }
};

TEST_F(FriendListTest, EachSortOrdersMixedCaseNamesAsItShould) {
    Add("dora", "bravo", psOnline);
    Add("Carl", "Alpha", psOffline);
    Add("bob", "charlie", psAway);
    Add("Bob", "alpha", psDoNotDisturb);
    Add("amy", "Delta", psAway);
    Add("eve", "echo", psOnline);
    struct TRow {
        int32_t Sort;
        std::vector<std::string> Order;
    };
    // Alias sort traced: aliases compare without case, so Alpha and alpha tie and the IDs Bob and
    // Carl break the tie; bravo, charlie, Delta and echo follow. The ID sort also ignores case,
    // with Bob placed before bob when only case differs.
    const std::vector<TRow> rows = {
        // "Alpha" and "alpha" are one name to the sort; their IDs decide.
        {fsAlias, {"Bob", "Carl", "dora", "bob", "amy", "eve"}},
        {fsID, {"amy", "Bob", "bob", "Carl", "dora", "eve"}},
        // Away, then do not disturb, then online, then offline; each by alias.
        {fsStatus, {"bob", "amy", "Bob", "dora", "eve", "Carl"}},
        // A value that names no sort goes by alias.
        {7, {"Bob", "Carl", "dora", "bob", "amy", "eve"}},
    };
    // Loaded once: each SetSortType below must reorder the rows already held, with no new Load.
    list.Load(store, Caption);
    for (const TRow& row : rows) {
        list.SetSortType(row.Sort);
        EXPECT_EQ(Order(), row.Order) << "sort " << row.Sort;
    }
}

TEST_F(FriendListTest, PicturesShowPresenceAndKeyStrength) {
    struct TRow {
        int16_t State;
        int32_t Bits;
        int32_t Image;
    };
    // Images 0 to 3 follow the presence (offline, online, do not disturb, away) and a key over
    // 1000 bits adds 4: 1000 bits online gives 1, while 1001 bits offline gives 4.
    const std::vector<TRow> rows = {
        {psOffline, 512, 0},
        {psOnline, 1000, 1},
        {psDoNotDisturb, 768, 2},
        {psAway, 512, 3},
        {psOffline, 1001, 4},
        {psOnline, 2048, 5},
        {psDoNotDisturb, 1024, 6},
        {psAway, 1001, 7},
        // A presence the server should not have sent shows as online.
        {9, 512, 1},
        {-1, 2048, 5},
    };
    for (const TRow& row : rows) {
        auto f = TFriend::CreateWith("x", KeyOf(row.Bits).get(), "", "", "", "");
        f->State = row.State;
        EXPECT_EQ(TFriendList::ImageIndexOf(*f), row.Image) << row.State << " " << row.Bits;
    }
    // A friend created with no key takes the picture for its presence alone, the same as a
    // low-strength key.
    auto keyless = TFriend::CreateWith("x", nullptr, "", "", "", "");
    keyless->State = psOnline;
    EXPECT_EQ(TFriendList::ImageIndexOf(*keyless), 1);
}

TEST_F(FriendListTest, TheHintIsThePlainTextOfTheFriendsOwnFields) {
    auto f = TFriend::CreateWith("alice", KeyOf(1024).get(), "<i>Al</i>", "Alice & Co", "", "");
    // The alias markup and the ampersand come back exactly as stored: the hint copies the fields
    // and adds only labels, CRLF line breaks and the key strength.
    EXPECT_EQ(TFriendList::HintOf(*f),
              "ID: alice\r\nFullName: Alice & Co\r\nAlias: <i>Al</i>\r\nMsg Key: 1024 bit");
}

TEST_F(FriendListTest, UpdatesFollowTheStoreAndFindTellsLoginIDsApartByCase) {
    Add("Bob", "big bob", psOnline);
    Add("bob", "little bob", psOffline);
    list.Load(store, Caption);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(list.Find("Bob")).Caption, "<big bob>");
    EXPECT_EQ(list.Item(list.Find("bob")).Caption, "<little bob>");
    // Find compares IDs with case: BOB matches neither Bob nor bob.
    EXPECT_EQ(list.Find("BOB"), -1);

    store.FindFriend("bob")->State = psAway;
    store.FindFriend("bob")->DisplayName = "a bob";
    // Update reads the friend afresh from the store; under the default sort the new alias a bob
    // moves it ahead of big bob.
    list.Update("bob", store, Caption);
    EXPECT_THAT(Order(), ElementsAre("bob", "Bob"));
    // For these 512-bit keys the image index equals the presence value.
    EXPECT_EQ(list.Item(0).ImageIndex, psAway);
    EXPECT_EQ(list.Item(1).ImageIndex, psOnline);

    Add("carl", "c", psOnline);
    // An ID the store has gained but the list lacks is inserted in its sorted place.
    list.Update("carl", store, Caption);
    EXPECT_THAT(Order(), ElementsAre("bob", "Bob", "carl"));

    store.RemoveFriend("Bob");
    // Once the store no longer holds Bob, Update drops its row.
    list.Update("Bob", store, Caption);
    EXPECT_THAT(Order(), ElementsAre("bob", "carl"));
    // An ID neither the store nor the list holds changes nothing.
    list.Update("zed", store, Caption);
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(FriendListTest, AnUpdateMovesTheOneItemAndTellsItsRows) {
    // Under the status sort a presence change carries the friend across the list.
    for (const std::string id : {"a", "b", "c", "d", "e"}) Add(id, id, psOffline);
    // Sort set before Load, so the first rows are already in status order: all offline, then by
    // alias a to e.
    list.SetSortType(fsStatus);
    list.Load(store, Caption);
    struct TRow {
        std::string ID;
        int16_t State;
        std::string Alias;  // empty: unchanged
        TFriendRowChange Change;
        std::vector<std::string> Order;
    };
    // Each Change is {row before, row after}. First row traced: d turns away and away sorts first,
    // so it leaves row 3 for row 0. Renaming e to e2 keeps its place, so both rows read 3.
    const std::vector<TRow> rows = {
        {"d", psAway, "", {3, 0}, {"d", "a", "b", "c", "e"}},
        {"a", psAway, "", {1, 0}, {"a", "d", "b", "c", "e"}},
        {"a", psOffline, "", {0, 1}, {"d", "a", "b", "c", "e"}},
        {"b", psOffline, "zz", {2, 4}, {"d", "a", "c", "e", "b"}},
        {"e", psOffline, "e2", {3, 3}, {"d", "a", "c", "e", "b"}},
        {"b", psOnline, "", {4, 1}, {"d", "b", "a", "c", "e"}},
    };
    for (const TRow& row : rows) {
        TFriend* f = store.FindFriend(row.ID);
        f->State = row.State;
        if (!row.Alias.empty()) f->DisplayName = row.Alias;
        EXPECT_EQ(list.Update(row.ID, store, Caption), row.Change) << row.ID;
        EXPECT_EQ(Order(), row.Order) << row.ID;
    }
    // A friend new to the list reports From as -1; online sorts after away, so bb lands at row 1
    // behind d, and before zz.
    Add("bb", "bb", psOnline);
    // "bb" comes before "zz" among the friends online.
    EXPECT_EQ(list.Update("bb", store, Caption), (TFriendRowChange{-1, 1}));
    store.RemoveFriend("d");
    // A removal reports the old row and -1 for the new one.
    EXPECT_EQ(list.Update("d", store, Caption), (TFriendRowChange{0, -1}));
    // An ID held by neither side reports -1 twice and moves nothing.
    EXPECT_EQ(list.Update("nobody", store, Caption), (TFriendRowChange{-1, -1}));
    EXPECT_THAT(Order(), ElementsAre("bb", "b", "a", "c", "e"));
}

TEST_F(FriendListTest, UpdatesKeepTheOrderAFullSortWouldGive) {
    // A fixed seed makes every run replay the same changes, so a failing step can be reproduced.
    std::mt19937 random(11);
    // Short names that often tie, and long ones that share their first bytes.
    const auto name = [&] {
        // Two-letter names drawn from five letters and three capitals give only 15 values, so
        // aliases tie often; about a third get a long shared prefix, forcing comparisons past the
        // first bytes.
        const std::string tail = std::string(1, static_cast<char>('a' + random() % 5)) + char('A' + random() % 3);
        return random() % 3 ? tail : "Longer Name " + tail;
    };
    std::vector<std::string> ids;
    // IDs alternate between the prefixes f and Friend, which share their first letter apart from
    // case.
    for (int i = 0; i < 40; ++i) ids.push_back((i % 2 ? "Friend" : "f") + std::to_string(i));
    for (const std::string& id : ids) Add(id, name(), static_cast<int16_t>(random() % 4));
    // Blocks of one row, of a few, and one block for all.
    for (const size_t blockRows : {1, 3, 256}) {
        for (const int32_t sort : {fsAlias, fsStatus, fsID}) {
            // Each combination gets its own list, built with the outer loop's row count per block
            // and loaded after its sort is set.
            TFriendList list(blockRows);
            list.SetSortType(sort);
            list.Load(store, Caption);
            const auto order = [&list] {
                std::vector<std::string> order;
                for (const TFriendItemPtr& i : list.Items()) order.push_back(i->ID);
                return order;
            };
            for (int step = 0; step < 300; ++step) {
                const std::string& id = ids[random() % ids.size()];
                const std::vector<std::string> before = order();
                // Mostly a change; now and then the friend leaves or comes back.
                const bool listed = store.FindFriend(id) != nullptr;
                // Whether the friend was in the store before the change decides the kind of change
                // and what From must point at.
                if (listed && random() % 8 == 0) {
                    store.RemoveFriend(id);
                } else if (!listed) {
                    Add(id, name(), static_cast<int16_t>(random() % 4));
                } else {
                    TFriend* f = store.FindFriend(id);
                    f->State = static_cast<int16_t>(random() % 4);
                    if (random() % 2) f->DisplayName = name();
                }
                // The incremental update under test; its result is checked against a list built
                // from scratch.
                const TFriendRowChange change = list.Update(id, store, Caption);
                // The reference list: loaded fresh, then fully sorted with Compare under the same
                // sort, apart from the incremental path.
                TFriendList fresh;
                fresh.Load(store, Caption);
                std::vector<TFriendItemPtr> items = fresh.Items();
                std::sort(items.begin(), items.end(), [sort](const TFriendItemPtr& a, const TFriendItemPtr& b) {
                    return TFriendList::Compare(*a, *b, sort) < 0;
                });
                std::vector<std::string> sorted;
                for (const TFriendItemPtr& i : items) sorted.push_back(i->ID);
                const std::vector<std::string> now = order();
                const std::string where = "blocks of " + std::to_string(blockRows) + ", sort " +
                                          std::to_string(sort) + ", step " + std::to_string(step);
                ASSERT_EQ(now, sorted) << where;
                ASSERT_EQ(list.Count(), static_cast<int32_t>(now.size())) << where;
                // From must name this friend's old row when it was listed, and -1 when it was not.
                ASSERT_EQ(change.From < 0 ? std::string() : before[static_cast<size_t>(change.From)],
                          listed ? id : std::string()) << where;
                // To must name its new row when the store still holds it, and -1 when it does not.
                ASSERT_EQ(change.To < 0 ? std::string() : now[static_cast<size_t>(change.To)],
                          store.FindFriend(id) ? id : std::string()) << where;
                // Find must agree with To, and Item must agree with Items on every row, so neither
                // lookup can drift from the row order.
                ASSERT_EQ(list.Find(id), change.To) << where;
                for (int32_t row = 0; row < list.Count(); ++row)
                    ASSERT_EQ(list.Item(row).ID, now[static_cast<size_t>(row)]) << where;
            }
        }
    }
}

TEST_F(FriendListTest, RowsStayInOrderWhenFriendsLeaveFromEveryPartOfTheList) {
    std::vector<std::string> ids;
    // IDs f10 to f57 all have two digits, so their byte order is their numeric order; alias equals
    // ID, so the alias sort keeps that order.
    for (int i = 10; i < 58; ++i) {
        ids.push_back("f" + std::to_string(i));
        Add(ids.back(), ids.back(), psOnline);
    }
    // Four rows per block: the 48 friends fill twelve blocks.
    TFriendList list(4);
    list.Load(store, Caption);
    const auto rowsAre = [&list](const std::vector<std::string>& Expected) {
        ASSERT_EQ(list.Count(), static_cast<int32_t>(Expected.size()));
        for (int32_t row = 0; row < list.Count(); ++row) {
            ASSERT_EQ(list.Item(row).ID, Expected[static_cast<size_t>(row)]);
            ASSERT_EQ(list.Find(Expected[static_cast<size_t>(row)]), row);
        }
    };
    // Three of every four leave, one after another: every block is left with
    // a row or none.
    std::vector<std::string> left = ids;
    // Skipping each i divisible by 4 keeps f10, f14, f18 and so on, leaving one row per block at
    // the end.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i % 4 == 0) continue;
        store.RemoveFriend(ids[i]);
        const auto row = std::find(left.begin(), left.end(), ids[i]);
        // The row reported must be the friend's place in the expected order just before it is
        // erased; for f11, the first to leave, that is row 1.
        EXPECT_EQ(list.Update(ids[i], store, Caption), (TFriendRowChange{static_cast<int32_t>(row - left.begin()), -1}));
        left.erase(row);
        rowsAre(left);
    }
    // And come back.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i % 4 == 0) continue;
        Add(ids[i], ids[i], psOnline);
        // lower_bound keeps the expected list sorted as each friend returns.
        left.insert(std::lower_bound(left.begin(), left.end(), ids[i]), ids[i]);
        list.Update(ids[i], store, Caption);
        rowsAre(left);
    }
    // Once all have returned, the list is back in its starting order.
    EXPECT_EQ(left, ids);
}

TEST_F(FriendListTest, SortingWritesNothingToTheLog) {
    // Fifty friends with only seven distinct aliases and all four presences give the status sort
    // many ties to break; Load, the sort and an Update must still leave the captured log empty.
    for (int i = 0; i < 50; ++i) Add("f" + std::to_string(i), std::to_string(i % 7), static_cast<int16_t>(i % 4));
    LogCapture log;
    list.SetSortType(fsStatus);
    list.Load(store, Caption);
    store.FindFriend("f3")->State = psOnline;
    list.Update("f3", store, Caption);
    EXPECT_THAT(log.Lines(), ::testing::IsEmpty());
}

}  // namespace
