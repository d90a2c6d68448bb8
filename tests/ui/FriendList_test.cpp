// The friends list without its widget: pictures, hints, the three sorts and
// the updates that follow the store.
#include "ui/FriendList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "client/FriendMgr.h"
#include "client/StoreTesting.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"

namespace {

using ::testing::ElementsAre;

// Sets Strength on the key part it returns, so each friend's Bits value reaches ImageIndexOf and
// HintOf without a new key having to be made for every strength.
std::unique_ptr<TKeyPart> KeyOf(int32_t Bits) {
    auto key = CloneObjectAs<TKeyPart, TWispStreamer>(SharedTestKey(512, 1)->Public.get());
    key->Strength = Bits;
    return key;
}

// Each test gets a friend store in its own temporary folder and a list that is filled from that
// store by Load or Update.
class FriendListTest : public ::testing::Test {
protected:
    storetest::TempFolder folder;
    TFriendMgr store{folder / "friends.dat", "key"};
    TFriendList list;

    // State is set before AddFriend, so the friend the store holds already carries the presence
    // the list reads.
    void Add(const std::string& ID, const std::string& Alias, int16_t State, int32_t Bits = 512) {
        auto f = TFriend::CreateWith(ID, KeyOf(Bits).get(), Alias, "", "", "");
        f->State = State;
        store.AddFriend(std::move(f));
    }
    // The angle brackets set a caption the list built apart from the raw alias: "big bob" shows as
    // "<big bob>".
    static std::string Caption(const TFriend& f) { return "<" + f.DisplayName + ">"; }
    std::vector<std::string> Order() const {
        std::vector<std::string> ids;
        for (const TFriendItem& i : list.Items())
            ids.push_back(i.ID);
        return ids;
    }
};

// Worked order for fsStatus: the away friends are bob ("charlie") and amy ("Delta"). Compared
// without case, charlie comes before delta. Then comes Bob, who is do not disturb. Then the online
// friends dora ("bravo") and eve ("echo"). Carl, the only offline friend, comes last.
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
    const std::vector<TRow> rows = {
        // "Alpha" and "alpha" are one name to the sort; their IDs decide.
        {fsAlias, {"Bob", "Carl", "dora", "bob", "amy", "eve"}},
        {fsID, {"amy", "Bob", "bob", "Carl", "dora", "eve"}},
        // Away, then do not disturb, then online, then offline; each by alias.
        {fsStatus, {"bob", "amy", "Bob", "dora", "eve", "Carl"}},
        // A value that names no sort goes by alias.
        {7, {"Bob", "Carl", "dora", "bob", "amy", "eve"}},
    };
    // The list is loaded once. Each row only changes the sort, so the same items are reordered in
    // place rather than reloaded.
    list.Load(store, Caption);
    for (const TRow& row : rows) {
        list.SetSortType(row.Sort);
        EXPECT_EQ(Order(), row.Order) << "sort " << row.Sort;
    }
}

// With a strength of at most 1000 bits the picture is the presence's own index. More than 1000
// bits adds 4: psAway gives 3 at 1001 bits and 7 at 1001 bits with the stronger key, while online
// at 1000 bits still gives 1.
TEST_F(FriendListTest, PicturesShowPresenceAndKeyStrength) {
    struct TRow {
        int16_t State;
        int32_t Bits;
        int32_t Image;
    };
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
    // A friend with no key gets the lower, at-most-1000-bit picture for its presence.
    auto keyless = TFriend::CreateWith("x", nullptr, "", "", "", "");
    keyless->State = psOnline;
    EXPECT_EQ(TFriendList::ImageIndexOf(*keyless), 1);
}

// The alias's tags and the "&" appear unchanged, and the two empty fields give no line. The lines
// are joined by CRLF.
TEST_F(FriendListTest, TheHintIsThePlainTextOfTheFriendsOwnFields) {
    auto f = TFriend::CreateWith("alice", KeyOf(1024).get(), "<i>Al</i>", "Alice & Co", "", "");
    EXPECT_EQ(TFriendList::HintOf(*f),
              "ID: alice\r\nFullName: Alice & Co\r\nAlias: <i>Al</i>\r\nMsg Key: 1024 bit");
}

// Two IDs that differ only in case are two friends. Find matches exactly, so "BOB" finds neither.
TEST_F(FriendListTest, UpdatesFollowTheStoreAndFindTellsLoginIDsApartByCase) {
    Add("Bob", "big bob", psOnline);
    Add("bob", "little bob", psOffline);
    list.Load(store, Caption);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(list.Find("Bob")).Caption, "<big bob>");
    EXPECT_EQ(list.Item(list.Find("bob")).Caption, "<little bob>");
    EXPECT_EQ(list.Find("BOB"), -1);

    // The friend is changed directly in the store. Update must read it again to move it and give
    // it a new picture and caption.
    store.FindFriend("bob")->State = psAway;
    store.FindFriend("bob")->DisplayName = "a bob";
    list.Update("bob", store, Caption);
    // With the default alias sort, "a bob" now comes before "big bob".
    EXPECT_THAT(Order(), ElementsAre("bob", "Bob"));
    EXPECT_EQ(list.Item(0).ImageIndex, psAway);
    EXPECT_EQ(list.Item(1).ImageIndex, psOnline);

    // Update with an ID the list does not yet hold adds it in sorted place.
    Add("carl", "c", psOnline);
    list.Update("carl", store, Caption);
    EXPECT_THAT(Order(), ElementsAre("bob", "Bob", "carl"));

    // Once the store no longer holds the ID, Update takes the item out of the list.
    store.RemoveFriend("Bob");
    list.Update("Bob", store, Caption);
    EXPECT_THAT(Order(), ElementsAre("bob", "carl"));
    // An ID neither the store nor the list holds changes nothing.
    list.Update("zed", store, Caption);
    EXPECT_EQ(list.Count(), 2);
}

}  // namespace
