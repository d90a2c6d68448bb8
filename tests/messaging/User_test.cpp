/*
 * Tests the people records of the messaging layer: users, friends, friend states, friend details
 * and search rows. Each record is written to a stream and read back, built by hand at every stream
 * version to check which fields are read and which keep their defaults, and compared with fixed
 * golden bytes. Other tests cover comparison and hashing by ID, class ids, and the errors raised
 * for a wrong streamer, a wrong object type or a stream cut short.
 */
#include "messaging/User.h"

#include <gtest/gtest.h>

#include "RecordsTesting.h"
#include "messaging/Friends.h"
#include "messaging/MessagingClasses.h"

namespace {

// SetUpTestSuite runs once, before the first test of the suite, so the classes are registered
// before any stream is read back.
class PeopleRecordsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterMessagingClasses(); }
};

// Every stream begins with its class id, written by WriteLongWord in the hand-built streams below,
// so these constants must stay as they are for the golden streams to match.
TEST_F(PeopleRecordsTest, ClassIds) {
    EXPECT_EQ(TUser::StaticClass().Id, 790672155u);
    EXPECT_EQ(TFriend::StaticClass().Id, 646751004u);
    EXPECT_EQ(TFriendState::StaticClass().Id, 729207465u);
    EXPECT_EQ(TFriendDetails::StaticClass().Id, 670046928u);
    EXPECT_EQ(TFriendSearch::StaticClass().Id, 551135364u);
    EXPECT_EQ(TForumsSearch::StaticClass().Id, 551147568u);
}

// ValidateFriends and PublishID are set to the opposite of the defaults an old stream leaves (true
// and false). A flag that is not streamed would therefore come back changed.
TEST_F(PeopleRecordsTest, UserRoundTrip) {
    TUser u;
    u.UserID = "alice";
    u.FullName = "Alice A.";
    u.Key = rt::ToyKey();
    u.ValidateFriends = false;
    u.PublishID = true;
    u.EmailAddress = "a@example.org";
    u.Persona = "hi";
    u.VQuestion = "q?";
    u.VAnswer = "a!";
    auto back = rt::ReadBack<TUser>(rt::Streamed(&u));
    EXPECT_EQ(back->UserID, "alice");
    EXPECT_EQ(back->FullName, "Alice A.");
    ASSERT_TRUE(back->Key);
    // The key that is read back is a different object, so the two keys are compared by their
    // public modulus.
    EXPECT_EQ(back->Key->Public->Modulus, u.Key->Public->Modulus);
    EXPECT_FALSE(back->ValidateFriends);
    EXPECT_TRUE(back->PublishID);
    EXPECT_EQ(back->EmailAddress, "a@example.org");
    EXPECT_EQ(back->Persona, "hi");
    EXPECT_EQ(back->VQuestion, "q?");
    EXPECT_EQ(back->VAnswer, "a!");
}

// Every version a TUser stream can have, with the fields that version holds.
TEST_F(PeopleRecordsTest, UserOlderVersionsTakeDefaults) {
    auto key = rt::ToyKey();
    // Versions -1 and 0 write only the header. Versions 4 and 5 add nothing beyond version 3, so
    // they must read exactly like version 3.
    for (int32_t version = -1; version <= 7; ++version) {
        SCOPED_TRACE(version);
        const std::string bytes = rt::Build([&](TWispStreamer& s) {
            s.WriteLongWord(TUser::StaticClass().Id);
            s.WriteVersion(version);
            // Below version 1 the stream ends right after the version, and every field must keep
            // its default.
            if (version < 1) return;
            s.WriteString("bob");
            s.WriteString("Bob B.");
            s.WriteObject(key.get());
            if (version >= 2) {
                s.WriteBoolean(false);
                s.WriteBoolean(true);
            }
            if (version >= 3) s.WriteString("b@x");
            if (version >= 6) s.WriteString("persona");
            if (version >= 7) {
                s.WriteString("q");
                s.WriteString("a");
            }
        });
        auto u = rt::ReadBack<TUser>(bytes);
        EXPECT_EQ(u->UserID, version >= 1 ? "bob" : "");
        EXPECT_EQ(u->Key != nullptr, version >= 1);
        // Version 1 leaves ValidateFriends true and PublishID false. From version 2 the stream
        // writes false and then true, so both values flip.
        EXPECT_EQ(u->ValidateFriends, version < 2);
        EXPECT_EQ(u->PublishID, version >= 2);
        EXPECT_EQ(u->EmailAddress, version >= 3 ? "b@x" : "");
        EXPECT_EQ(u->Persona, version >= 6 ? "persona" : "");
        EXPECT_EQ(u->VQuestion, version >= 7 ? "q" : "");
        EXPECT_EQ(u->VAnswer, version >= 7 ? "a" : "");
    }
}

TEST_F(PeopleRecordsTest, UserNeedsTheWispStreamerAndATypedKey) {
    TUser u;
    auto plain = TStreamer::CreateInMemory();
    // The user can only be written by the TWispStreamer, which the rt helpers use; a plain
    // in-memory streamer raises EStreamError.
    EXPECT_THROW(plain->WriteObject(&u), EStreamError);

    // A key part where the key pair belongs.
    auto key = rt::ToyKey();
    const std::string bytes = rt::Build([&](TWispStreamer& s) {
        s.WriteLongWord(TUser::StaticClass().Id);
        s.WriteVersion(1);
        s.WriteString("x");
        s.WriteString("");
        // Only the public part of the key is written where the whole key pair belongs, so reading
        // it fails with EClassMismatch.
        s.WriteObject(key->Public.get());
    });
    EXPECT_THROW(rt::ReadBack<TUser>(bytes), EClassMismatch);
    // Cut short.
    const std::string full = rt::Streamed(&u);
    // Dropping the last three bytes of a valid stream must raise EReadError rather than leave a
    // half-filled user.
    EXPECT_THROW(rt::ReadBack<TUser>(full.substr(0, full.size() - 3)), EReadError);
}

TEST_F(PeopleRecordsTest, FriendRoundTripAndVersions) {
    auto key = rt::ToyKey();
    auto f = TFriend::CreateWith("carol", key->Public.get(), "", "Carol C.", "c@x", "p");
    EXPECT_EQ(f->DisplayName, "carol");
    ASSERT_TRUE(f->PublicKey);
    // The friend holds a key object separate from the one it was given, so resetting the original
    // leaves its exponent of 17 readable.
    EXPECT_NE(f->PublicKey.get(), key->Public.get());
    key.reset();  // the friend keeps its own copy
    EXPECT_EQ(f->PublicKey->Exponent, TBigInt::FromWord(17));
    f->State = 3;

    auto back = rt::ReadBack<TFriend>(rt::Streamed(f.get()));
    EXPECT_EQ(back->ID, "carol");
    EXPECT_EQ(back->DisplayName, "carol");
    EXPECT_EQ(back->FullName, "Carol C.");
    EXPECT_EQ(back->EmailAddress, "c@x");
    EXPECT_EQ(back->Persona, "p");
    // State was set to 3 but is not streamed, so it reads back as 0.
    EXPECT_EQ(back->State, 0);
    EXPECT_EQ(back->Compare(*f), TCompareResult::Equal);

    EXPECT_EQ(TFriend::CreateWith("d", nullptr, "Dee", "", "", "")->DisplayName, "Dee");

    // Every version writes a null key object, so PublicKey stays empty. Version 0 reads nothing at
    // all.
    for (int32_t version = 0; version <= 3; ++version) {
        SCOPED_TRACE(version);
        const std::string bytes = rt::Build([&](TWispStreamer& s) {
            s.WriteLongWord(TFriend::StaticClass().Id);
            s.WriteVersion(version);
            if (version < 1) return;
            s.WriteString("id");
            s.WriteString("full");
            s.WriteString("disp");
            s.WriteObject(nullptr);
            if (version >= 2) s.WriteString("mail");
            if (version >= 3) s.WriteString("pers");
        });
        auto r = rt::ReadBack<TFriend>(bytes);
        EXPECT_EQ(r->ID, version >= 1 ? "id" : "");
        EXPECT_EQ(r->DisplayName, version >= 1 ? "disp" : "");
        EXPECT_FALSE(r->PublicKey);
        EXPECT_EQ(r->EmailAddress, version >= 2 ? "mail" : "");
        EXPECT_EQ(r->Persona, version >= 3 ? "pers" : "");
        EXPECT_EQ(r->State, 0);
    }
}

TEST_F(PeopleRecordsTest, CompareAndHashByID) {
    TFriend a, b;
    a.ID = "Bob";
    b.ID = "bob";
    // Comparison is ordinal: 'B' (0x42) sorts before 'b' (0x62).
    EXPECT_EQ(a.Compare(b), TCompareResult::Less);  // ordinal: upper case first
    EXPECT_EQ(b.Compare(a), TCompareResult::Greater);
    EXPECT_EQ(a.Hash(), static_cast<int32_t>(NameHash("Bob")));
    TFriendState s("Bob", 1);
    // A friend state and friend details with the same ID compare Equal, but comparing a TFriend
    // with a TFriendState raises EInvalidCast.
    EXPECT_EQ(s.Compare(TFriendDetails("Bob", "", "", "", 0)), TCompareResult::Equal);
    // The bytes are compared as unsigned: 0xE9 sorts above 'z' (0x7A). A signed char comparison
    // would give Less instead.
    EXPECT_EQ(TFriendState("\xE9", 0).Compare(TFriendState("z", 0)), TCompareResult::Greater);
    // An empty ID hashes to 0.
    EXPECT_EQ(TFriendState("", 0).Hash(), 0);
    EXPECT_THROW(a.Compare(s), EInvalidCast);
}

TEST_F(PeopleRecordsTest, FriendStateGoldenStream) {
    TFriendState s("ab", 1);
    const std::string expected(
        "\xA9\xD2\x76\x2B\x02\x00\x00\x00\x02\x00\x00\x00"
        "ab\x01\x00",
        16);
    EXPECT_EQ(rt::Streamed(&s), expected);
    // Version 1 holds the same fields.
    std::string v1 = expected;
    // Byte 4 comes right after the four-byte class id, so it is the first byte of the version.
    // Setting it to 1 turns this into a version 1 stream with the same body.
    v1[4] = 1;
    auto r = rt::ReadBack<TFriendState>(v1);
    EXPECT_EQ(r->ID, "ab");
    EXPECT_EQ(r->State, 1);
    // Presence values are relayed as they come.
    EXPECT_EQ(rt::ReadBack<TFriendState>(rt::Streamed(std::make_unique<TFriendState>("x", -7).get()))->State,
              -7);
}

// Every field at its width and place: Int32 lengths, one-byte Booleans, 16-bit presence.
TEST_F(PeopleRecordsTest, GoldenStreams) {
    TUser user;
    user.UserID = "u";
    user.FullName = "f";
    user.ValidateFriends = false;
    user.PublishID = true;
    user.EmailAddress = "e";
    user.Persona = "p";
    user.VQuestion = "q";
    user.VAnswer = "a";
    TFriend fr;
    fr.ID = "i";
    fr.FullName = "f";
    fr.DisplayName = "d";
    fr.EmailAddress = "e";
    fr.Persona = "p";
    // State is set to a non-zero value to show that it leaves no trace in the expected bytes.
    fr.State = 1;  // not streamed
    const TFriendDetails details("i", "e", "f", "p", 3);
    const TFriendSearch search("i", "f", "e");
    const TForumsSearch forum("t", "d", 12);
    struct Case {
        const TObject* object;
        const char* hex;
    };
    const Case cases[] = {
        {&user,
         "1B B3 20 2F 07 00 00 00 01 00 00 00 75 01 00 00 00 66 FF FF FF FF 00 01 01 00 00 00 65 01 00 00 00 "
         "70 "
         "01 00 00 00 71 01 00 00 00 61"},
        {&fr,
         "1C A3 8C 26 03 00 00 00 01 00 00 00 69 01 00 00 00 66 01 00 00 00 64 FF FF FF FF 01 00 00 00 65 01 "
         "00 "
         "00 00 70"},
        {&details,
         "D0 1A F0 27 02 00 00 00 01 00 00 00 69 03 00 02 00 00 00 01 00 00 00 65 01 00 00 00 66 01 00 00 00 "
         "70"},
        {&search, "84 A8 D9 20 01 00 00 00 01 00 00 00 69 01 00 00 00 66 01 00 00 00 65"},
        {&forum, "30 D8 D9 20 01 00 00 00 01 00 00 00 74 01 00 00 00 64 0C 00 00 00"},
    };
    // Each case is checked in both directions. Writing the object must give the hex bytes, and
    // reading those bytes back as a generic TObject must rebuild the right class, whose stream
    // must match again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object->ClassName());
        const std::string bytes = rt::FromHex(c.hex);
        EXPECT_EQ(rt::Streamed(c.object), bytes);
        EXPECT_EQ(rt::Streamed(rt::ReadBack<TObject>(bytes).get()), bytes);
    }
}

TEST_F(PeopleRecordsTest, FriendDetailsVersions) {
    TFriendDetails d("id", "mail", "full", "pers", 2);
    auto back = rt::ReadBack<TFriendDetails>(rt::Streamed(&d));
    EXPECT_EQ(back->ID, "id");
    EXPECT_EQ(back->State, 2);
    EXPECT_EQ(back->EmailAddress, "mail");
    EXPECT_EQ(back->FullName, "full");
    EXPECT_EQ(back->Persona, "pers");

    struct Case {
        int32_t stateVersion, ownVersion;
    };
    // The stream holds two versions: first the version of the TFriendState part (ID and State),
    // then the version of the details' own fields. The cases pair an old base part with a new own
    // part and the other way round.
    for (const Case c : {Case{2, 0}, Case{2, 1}, Case{2, 2}, Case{0, 2}, Case{0, 1}}) {
        SCOPED_TRACE(std::to_string(c.stateVersion) + "/" + std::to_string(c.ownVersion));
        const std::string bytes = rt::Build([&](TWispStreamer& s) {
            s.WriteLongWord(TFriendDetails::StaticClass().Id);
            s.WriteVersion(c.stateVersion);
            if (c.stateVersion >= 1) {
                s.WriteString("id");
                s.WriteSmallInt(1);
            }
            s.WriteVersion(c.ownVersion);
            if (c.ownVersion >= 1) {
                s.WriteString("mail");
                s.WriteString("full");
            }
            if (c.ownVersion >= 2) s.WriteString("pers");
        });
        auto r = rt::ReadBack<TFriendDetails>(bytes);
        EXPECT_EQ(r->ID, c.stateVersion >= 1 ? "id" : "");
        // State reads 1 only when the state part is present, because the build writes
        // WriteSmallInt(1) there.
        EXPECT_EQ(r->State, c.stateVersion >= 1 ? 1 : 0);
        EXPECT_EQ(r->EmailAddress, c.ownVersion >= 1 ? "mail" : "");
        EXPECT_EQ(r->FullName, c.ownVersion >= 1 ? "full" : "");
        EXPECT_EQ(r->Persona, c.ownVersion >= 2 ? "pers" : "");
    }
}

TEST_F(PeopleRecordsTest, SearchRows) {
    TFriendSearch fs("id", "Full", "mail");
    auto f = rt::ReadBack<TFriendSearch>(rt::Streamed(&fs));
    EXPECT_EQ(f->ID, "id");
    EXPECT_EQ(f->FullName, "Full");
    EXPECT_EQ(f->EmailAddress, "mail");
    TForumsSearch forum("Talk", "About things", 12);
    const std::string bytes = rt::Streamed(&forum);
    auto g = rt::ReadBack<TForumsSearch>(bytes);
    EXPECT_EQ(g->Title, "Talk");
    EXPECT_EQ(g->Description, "About things");
    EXPECT_EQ(g->Chatters, 12);
    // Version 0 reads nothing.
    auto empty = rt::ReadBack<TForumsSearch>(rt::Build([](TWispStreamer& s) {
        s.WriteLongWord(TForumsSearch::StaticClass().Id);
        s.WriteVersion(0);
    }));
    EXPECT_EQ(empty->Title, "");
    EXPECT_EQ(empty->Chatters, 0);
    // A string length beyond the stream raises before anything is allocated.
    std::string bad = bytes;
    // Byte 8 sits in the length prefix of the first string. Setting it to 0x7F makes that length
    // far larger than the bytes that are left.
    bad[8] = '\x7F';
    EXPECT_THROW(rt::ReadBack<TForumsSearch>(bad), EReadError);
}

}  // namespace
