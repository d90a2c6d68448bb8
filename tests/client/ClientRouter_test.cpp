// The client router: the bytes of every request (built by hand from the
// protocol's tables, not by the code under test), its envelope and send mode,
// the session pair, the Ping flag, the once-per-run fetch, re-sending what
// went undelivered, every message from the server acted on once and read
// under its own pair, the size limit of letters and the connection test.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "ClientFixture.h"
#include "RawWire.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "messaging/Errors.h"
#include "messaging/Letter.h"
#include "platform/FakeSocksProxy.h"
#include "platform/Guid.h"
#include "platform/ProgramVersion.h"
#include "platform/Sockets.h"

using namespace clienttest;
using rawwire::Bytes;
using rawwire::Writer;

namespace {

Bytes BodyOf(const TReceived& r) {
    return r.Body;
}

// Reads what a hand-built reader cannot: an object, through the streamer.
template <class T>
std::unique_ptr<T> ObjectAt(const Bytes& body, size_t at, size_t* end = nullptr) {
    auto s = TStreamer::CreateFromBuffer<TWispStreamer>(body.data() + at, body.size() - at);
    auto obj = s->ReadObjectAs<T>();
    if (end) *end = at + static_cast<size_t>(s->Stream().Position());
    return obj;
}

class ClientRouterTest : public ClientFixture {
protected:
    // Runs one re-send pass of the router and waits until it has run.
    void OnePass() {
        const int64_t before = router().Passes.load();
        Pass();
        ASSERT_TRUE(udptest::WaitUntil([&] { return router().Passes.load() > before; }));
    }
};

TEST_F(ClientRouterTest, EveryRequestHasItsBytesEnvelopeAndMode) {
    StartClient();
    LogIn();
    const std::string keyID = router().SessionKeyID();
    struct Row {
        const char* name;
        std::function<void(TClientRouter&)> send;
        bool confirmed;
        Bytes body;
    };
    const Row rows[] = {
        {"Ping", [](TClientRouter& r) { r.Ping(); }, true, Writer().Int16(30).Int32(1).Out()},
        {"RequestFriendship", [](TClientRouter& r) { r.RequestFriendship("bob", "Hi Bob"); }, true,
         Writer().Int16(40).Int32(1).Str("bob").Str("Hi Bob").Out()},
        {"ReplyFriendship", [](TClientRouter& r) { r.ReplyFriendship("bob", frRefuseAndIgnore); }, true,
         Writer().Int16(45).Int32(1).Str("bob").Int32(2).Out()},
        {"FetchMessage", [](TClientRouter& r) { r.FetchMessage(0x0102030405LL); }, true,
         Writer().Int16(60).Int32(1).Int64(0x0102030405LL).Out()},
        {"AckMessage", [](TClientRouter& r) { r.AckMessage(7); }, true,
         Writer().Int16(61).Int32(1).Int64(7).Out()},
        {"AckMOTDs", [](TClientRouter& r) { r.AckMOTDs(3); }, true,
         Writer().Int16(62).Int32(1).Int32(3).Out()},
        {"GetMOTDs", [](TClientRouter& r) { r.GetMOTDs(); }, true, Writer().Int16(63).Int32(1).Out()},
        {"DeleteFriend", [](TClientRouter& r) { r.DeleteFriend("bob"); }, true,
         Writer().Int16(90).Int32(1).Str("bob").Out()},
        {"AddIgnore", [](TClientRouter& r) { r.AddIgnore("bob"); }, true,
         Writer().Int16(100).Int32(1).Str("bob").Out()},
        {"RemoveIgnore", [](TClientRouter& r) { r.RemoveIgnore("bob"); }, true,
         Writer().Int16(101).Int32(1).Str("bob").Out()},
        {"GetFriendDetails", [](TClientRouter& r) { r.GetFriendDetails("bob"); }, false,
         Writer().Int16(102).Int32(1).Str("bob").Out()},
        {"UpdateUserDetails",
         [](TClientRouter& r) {
             r.UpdateUserDetails("Alice A", true, false, "a@x.org", "cheerful", "Q?", "A!");
         },
         true,
         Writer()
             .Int16(110)
             .Int32(2)
             .Str("Alice A")
             .Bool(true)
             .Bool(false)
             .Str("a@x.org")
             .Str("cheerful")
             .Str("Q?")
             .Str("A!")
             .Out()},
        {"GetFriends", [](TClientRouter& r) { r.GetFriends(); }, true, Writer().Int16(120).Int32(1).Out()},
        {"Logout", [](TClientRouter& r) { r.Logout(); }, false, Writer().Int16(130).Int32(1).Out()},
        {"CreateChat chat", [](TClientRouter& r) { r.CreateChat("C-1", TChatKind::ckChat, ""); }, true,
         Writer().Int16(140).Int32(1).Char('C').Str("").Str("C-1").Out()},
        {"CreateChat forum", [](TClientRouter& r) { r.CreateChat("Soup", TChatKind::ckForum, "About soup"); },
         true, Writer().Int16(140).Int32(1).Char('F').Str("About soup").Str("Soup").Out()},
        {"JoinChat", [](TClientRouter& r) { r.JoinChat("C-1"); }, true,
         Writer().Int16(141).Int32(1).Str("C-1").Out()},
        {"SendChatMessage without a key", [](TClientRouter& r) { r.SendChatMessage("Hello", "C-1", ""); },
         true, Writer().Int16(142).Int32(1).Str("C-1").Str("Hello").Out()},
        {"LeaveChat", [](TClientRouter& r) { r.LeaveChat("C-1", "bob"); }, true,
         Writer().Int16(144).Int32(1).Str("C-1").Str("bob").Out()},
        {"CloseChat", [](TClientRouter& r) { r.CloseChat("C-1"); }, true,
         Writer().Int16(146).Int32(1).Str("C-1").Out()},
        {"SearchUsers", [](TClientRouter& r) { r.SearchUsers(sfFullName | sfEmailAddress, "ali"); }, false,
         Writer().Int16(150).Int32(1).Int32(5).Str("ali").Out()},
        {"SearchForums", [](TClientRouter& r) { r.SearchForums(true, false, "soup"); }, false,
         Writer().Int16(151).Int32(1).Bool(true).Bool(false).Str("soup").Out()},
        {"GetIgnoreList", [](TClientRouter& r) { r.GetIgnoreList(); }, false,
         Writer().Int16(160).Int32(1).Out()},
        {"SetStatus", [](TClientRouter& r) { r.SetStatus(psAway); }, false,
         Writer().Int16(180).Int32(1).Int16(3).Out()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = server->Inbox.Items().size();
        const int32_t waiting = router().WaitingCount();
        row.send(router());
        ASSERT_TRUE(udptest::WaitUntil([&] { return server->Inbox.Items().size() > before; }));
        const TReceived got = server->Inbox.Items()[before];
        EXPECT_EQ(BodyOf(got), row.body);
        EXPECT_EQ(got.Kind, TEnvelopeKind::ekSymmetric);
        EXPECT_EQ(got.KeyID, keyID);
        // A confirmed request is held until the server answers it.
        EXPECT_EQ(router().WaitingCount() - waiting, row.confirmed ? 1 : 0);
    }
}

TEST_F(ClientRouterTest, LoginCarriesANewPairItsSignatureAndTheVersion) {
    StartClient();
    LogIn();
    const TReceived login = Sent(10).back();
    EXPECT_EQ(login.Kind, TEnvelopeKind::ekPublicKey);
    const std::string keyID = router().SessionKeyID();
    const std::string key = router().SessionKey();
    ASSERT_EQ(keyID.size(), 36u);
    ASSERT_EQ(key.size(), 16u);
    const Bytes head = Writer().Int16(10).Int32(2).Str("alice").Str(keyID).Str(key).Out();
    ASSERT_GT(login.Body.size(), head.size());
    EXPECT_EQ(Bytes(login.Body.begin(), login.Body.begin() + static_cast<long>(head.size())), head);
    // The user's public part (class TKeyPart, never the private part) ...
    EXPECT_EQ(Bytes(login.Body.begin() + static_cast<long>(head.size()),
                    login.Body.begin() + static_cast<long>(head.size()) + 4),
              rawwire::Hex("50 26 07 2E"));
    size_t at = 0;
    auto pub = ObjectAt<TKeyPart>(login.Body, head.size(), &at);
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->Modulus, TestKey(1)->Public->Modulus);
    // ... then the signature of the login ID, then the version numbers, and nothing more.
    auto s = TStreamer::CreateFromBuffer<TWispStreamer>(login.Body.data() + at, login.Body.size() - at);
    EXPECT_TRUE(RSAVerifyString("alice", s->ReadString(), *TestKey(1)->Public));
    const plat::ProgramVersion v = plat::GetProgramVersion();
    EXPECT_EQ(s->ReadSmallInt(), static_cast<int16_t>(v.Major));
    EXPECT_EQ(s->ReadSmallInt(), static_cast<int16_t>(v.Minor));
    EXPECT_EQ(s->Remaining(), 0);

    // Every Login makes a new pair, and what follows goes under it.
    LogIn();
    EXPECT_NE(router().SessionKeyID(), keyID);
    EXPECT_NE(router().SessionKey(), key);
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(Sent(120).back().KeyID, router().SessionKeyID());
}

TEST_F(ClientRouterTest, AddUserDingAndLetterBodies) {
    StartClient();
    // Neither needs a session.
    EXPECT_EQ(router().AddUser("alice", *TestKey(1)->Public, "Pet?", "Cat"), 0);
    const TReceived add = Sent(20).back();
    EXPECT_EQ(add.Kind, TEnvelopeKind::ekPublicKey);
    const Bytes head = Writer().Int16(20).Int32(1).Str("alice").Str("alice").Str("Pet?").Str("Cat").Out();
    EXPECT_EQ(Bytes(add.Body.begin(), add.Body.begin() + static_cast<long>(head.size())), head);
    size_t end = 0;
    auto pub = ObjectAt<TKeyPart>(add.Body, head.size(), &end);
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->Modulus, TestKey(1)->Public->Modulus);
    EXPECT_EQ(Bytes(add.Body.begin() + static_cast<long>(end), add.Body.end()), Bytes{0x00});

    router().Ding();
    const TReceived ding = Sent(32).back();
    EXPECT_EQ(ding.Kind, TEnvelopeKind::ekClear);
    EXPECT_EQ(ding.Body, rawwire::Hex("20 00 01 00 00 00"));

    LogIn();
    auto letter = TLetter::CreateText("alice", "", "Dear Bob", "bob");
    router().SendMessage("bob", *letter, *TestKey(2)->Public);
    ASSERT_TRUE(WaitSent(50));
    const Bytes body = Sent(50).back().Body;
    const Bytes head50 = Writer().Int16(50).Int32(1).Str("bob").Out();
    ASSERT_GT(body.size(), head50.size() + 6);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(head50.size())), head50);
    // The dispatch, opaque to the server: a public-key envelope for Bob.
    const Bytes data(body.begin() + static_cast<long>(head50.size()) + 4, body.end());
    EXPECT_EQ(Bytes(body.begin() + static_cast<long>(head50.size()),
                    body.begin() + static_cast<long>(head50.size()) + 4),
              Writer().Int32(static_cast<int32_t>(data.size())).Out());
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 0);
    auto opened = TDispatch::Unpack(data.data(), data.size(), "", TestKey(2)->Private.get());
    auto* got = dynamic_cast<TLetter*>(opened.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Body->RTF, "Dear Bob");

    // A chat line under a key travels enciphered under it.
    router().SendChatMessage("Secret", "C-1", "chatkey123");
    ASSERT_TRUE(WaitSent(142));
    auto s = TStreamer::CreateFromBuffer<TWispStreamer>(Sent(142).back().Body.data(),
                                                        Sent(142).back().Body.size());
    s->ReadSmallInt();
    s->ReadVersion();
    EXPECT_EQ(s->ReadString(), "C-1");
    const std::string line = s->ReadString();
    EXPECT_NE(line, "Secret");
    EXPECT_EQ(DecryptString(line, "chatkey123"), "Secret");

    // The new key part of a key update.
    router().UpdateKey(*TestKey(3)->Public);
    ASSERT_TRUE(WaitSent(170));
    const Bytes update = Sent(170).back().Body;
    EXPECT_EQ(Bytes(update.begin(), update.begin() + 10), rawwire::Hex("AA 00 01 00 00 00 50 26 07 2E"));
    auto key = ObjectAt<TKeyPart>(update, 6, &end);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Modulus, TestKey(3)->Public->Modulus);
    EXPECT_EQ(end, update.size());
}

TEST_F(ClientRouterTest, InvitationsAndTextLettersGoToFriendsOfTheStoreOnly) {
    StartClient();
    LogIn();
    engine->Friends = std::make_unique<TFriendMgr>(folder.Text() + "friends.dat", HashString("pass"));
    engine->Friends->AddFriend(TFriend::CreateWith("bob", TestKey(2)->Public.get(), "Bobby", "", "", ""));
    engine->Friends->AddFriend(TFriend::CreateWith("carol", nullptr, "", "", "", ""));

    auto opened = [&](size_t i) {
        const Bytes body = Sent(50).at(i).Body;
        const size_t at = Writer().Int16(50).Int32(1).Str("bob").Out().size() + 4;
        return TDispatch::Unpack(body.data() + at, body.size() - at, "", TestKey(2)->Private.get());
    };
    EXPECT_TRUE(router().InviteToChat("bob", "Join us", "C-9", "chat key"));
    ASSERT_TRUE(WaitSent(50));
    auto request = opened(0);
    auto* invitation = dynamic_cast<TRequest*>(request.get());
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->Sender, "alice");
    EXPECT_EQ(invitation->Recipients->Words(), std::vector<std::string>{"bob"});
    EXPECT_EQ(invitation->RequestType, rtChatInvitation);
    EXPECT_EQ(invitation->Data1, "Join us");
    EXPECT_EQ(invitation->Data2, "C-9");
    EXPECT_EQ(invitation->Data3, "chat key");
    EXPECT_EQ(invitation->Value, 0);

    EXPECT_TRUE(router().SendTextMessage("bob", "Plain words"));
    ASSERT_TRUE(WaitSent(50, 2));
    auto letter = opened(1);
    auto* text = dynamic_cast<TLetter*>(letter.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Sender, "alice");
    EXPECT_EQ(text->Body->RTF, "Plain words");

    // No friend, or a friend whose key is unknown: nothing goes.
    EXPECT_FALSE(router().InviteToChat("zed", "Join us", "C-9", ""));
    EXPECT_FALSE(router().SendTextMessage("carol", "Hi"));
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(Count(50), 2u);
}

TEST_F(ClientRouterTest, SymmetricRequestsBeforeTheFirstLoginAreRefused) {
    StartClient();
    const std::function<void(TClientRouter&)> requests[] = {
        [](TClientRouter& r) { r.Ping(); },
        [](TClientRouter& r) { r.FetchMessage(5); },
        [](TClientRouter& r) { r.GetFriends(); },
        [](TClientRouter& r) { r.Logout(); },
        [](TClientRouter& r) { r.SetStatus(psOnline); },
        [](TClientRouter& r) {
            r.SendMessage("bob", *TLetter::CreateText("alice", "", "x", "bob"), *TestKey(2)->Public);
        },
    };
    for (const auto& request : requests)
        EXPECT_THROW(request(router()), EClientRouter);
    // Nothing stuck: after the login the same requests go out.
    LogIn();
    router().Ping();
    EXPECT_TRUE(router().FetchMessage(5));
    EXPECT_TRUE(WaitSent(30));
    EXPECT_TRUE(WaitSent(60));
    EXPECT_EQ(Sent(60).size(), 1u);
    EXPECT_EQ(Count(120), 0u);
}

std::set<TGUID> GuidsOf(const std::vector<TReceived>& sent) {
    std::set<TGUID> guids;
    for (const TReceived& r : sent)
        guids.insert(r.GUID);
    return guids;
}

TEST_F(ClientRouterTest, OnePingAtATimeThroughEveryReSendUntilAnsweredOrALogin) {
    StartClient();
    LogIn();
    router().Ping();
    router().Ping();
    ASSERT_TRUE(WaitSent(30));
    EXPECT_TRUE(engine->PingPending);

    // However long it goes unanswered, no second Ping goes out beside it: its
    // re-sends carry its own GUID, and once they have run out it is not sent
    // again under a new one.
    for (int i = 0; i < timings.Messaging.MaxRetries; ++i) {
        OnePass();
        router().Ping();
    }
    OnePass();
    ASSERT_TRUE(WaitSent(30, static_cast<size_t>(timings.Messaging.MaxRetries) + 1));
    // Left waiting: only the Login, which went out again under a new GUID.
    EXPECT_EQ(router().WaitingCount(), 1);
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(GuidsOf(Sent(30)).size(), 1u);
    while (auto e = events.Pop(std::chrono::milliseconds(0))) {
        if (const auto* warned = std::get_if<ev::Undeliverable>(&*e)) {
            EXPECT_NE(warned->Code, 30) << "the user was warned of a Ping";
        }
    }
    // Given up, it no longer holds back the next one.
    EXPECT_FALSE(engine->PingPending);
    router().Ping();
    ASSERT_TRUE(WaitSent(30, static_cast<size_t>(timings.Messaging.MaxRetries) + 2));
    EXPECT_EQ(GuidsOf(Sent(30)).size(), 2u);
    EXPECT_TRUE(engine->PingPending);

    // A new Login gives up the Ping under way, and the Login it replaces:
    // neither is re-sent beside what follows.
    LogIn();
    EXPECT_FALSE(engine->PingPending);
    const int32_t waiting = router().WaitingCount();
    const size_t before = Count(30);
    router().Ping();
    ASSERT_TRUE(WaitSent(30, before + 1));
    EXPECT_EQ(router().WaitingCount(), waiting + 1);
    LogIn();
    EXPECT_EQ(router().WaitingCount(), waiting);
}

TEST_F(ClientRouterTest, APingUnansweredForTheWaitLosesTheConnectionAndLogsInAgain) {
    StartClient();
    LogIn();
    router().WatchPing();  // no Ping under way: nothing to watch
    router().Ping();
    ASSERT_TRUE(WaitSent(30));
    const std::string oldKeyID = router().SessionKeyID();
    const size_t logins = Count(10);

    // Short of the wait, or with something heard from the server meanwhile
    // (it may still answer through a re-send), the connection stands.
    clock.Advance(timings.PingAnswerWait - std::chrono::milliseconds(1));
    router().WatchPing();
    server->SendToClient(Writer().Int16(80).Int32(1).Int16(0).Str("bob").Int16(1).Out());
    ASSERT_TRUE(events.WaitFor<ev::FriendStateChanged>());
    clock.Advance(std::chrono::milliseconds(2));
    router().WatchPing();
    clock.Advance(timings.PingAnswerWait - std::chrono::milliseconds(1));
    router().WatchPing();
    EXPECT_TRUE(engine->PingPending);
    EXPECT_EQ(Count(10), logins);
    while (auto e = events.Pop(std::chrono::milliseconds(0)))
        ADD_FAILURE() << "an event of kind " << e->index() << " before the wait was over";

    // A whole wait of silence: the user interface hears of it, the Ping is
    // given up and a Login goes out under a new pair.
    clock.Advance(std::chrono::milliseconds(1));
    router().WatchPing();
    auto lost = events.Pop();
    ASSERT_TRUE(lost);
    EXPECT_TRUE(std::holds_alternative<ev::ConnectionLost>(*lost));
    EXPECT_FALSE(engine->PingPending);
    ASSERT_TRUE(WaitSent(10, logins + 1));
    EXPECT_NE(router().SessionKeyID(), oldKeyID);
    EXPECT_EQ(router().WaitingCount(), 1);  // the new Login alone

    // Until that Login is answered nothing is pinged and nothing more is
    // lost; the Login alone is re-sent.
    clock.Advance(timings.PingAnswerWait * 10);
    router().Ping();
    router().WatchPing();
    OnePass();
    ASSERT_TRUE(WaitSent(10, logins + 2));
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(Count(30), 1u);
    EXPECT_EQ(Count(10), logins + 2);
    while (auto e = events.Pop(std::chrono::milliseconds(0)))
        ADD_FAILURE() << "an event of kind " << e->index() << " while the Login was unanswered";

    // Answered: the client is back, and Pings go out again.
    const TReceived login = Sent(10).back();
    server->SendToClient(Writer().Int16(10).Int32(1).Int16(0).Out(), &login);
    ASSERT_TRUE(events.WaitFor<ev::LoggedIn>());
    router().Ping();
    ASSERT_TRUE(WaitSent(30, 2));
}

TEST_F(ClientRouterTest, EachMessageIsFetchedOncePerRunEvenFromManyThreads) {
    StartClient();
    LogIn();
    EXPECT_TRUE(router().FetchMessage(5));
    EXPECT_FALSE(router().FetchMessage(5));
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { sent += router().FetchMessage(9) ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sent, 1);
    ASSERT_TRUE(WaitSent(60, 2));
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(Count(60), 2u);

    // Another engine keeps its own record.
    TEventQueue otherEvents;
    TTempFolder otherFolder("other");
    TClientEngine other(TEngineConfig{otherFolder.Text(), timings}, otherEvents);
    EXPECT_TRUE(other.FetchedIDs.AddIfAbsent("5"));
    EXPECT_FALSE(other.PingPending);
}

TEST_F(ClientRouterTest, RepliesUnderAKeyIDNotOfThisRunOpenWithTheCurrentKey) {
    StartClient();
    LogIn();
    server->SendToClient(Writer().Int16(170).Int32(1).Int16(0).Out(), nullptr, TSendMode::smSend,
                         "not-a-key-id");
    auto updated = events.WaitFor<ev::KeyUpdated>();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->Status, 0);
}

TEST_F(ClientRouterTest, UndeliveredCommandWarnsAndGoesAgainUnderANewGuidAndTheCurrentPair) {
    timings.Messaging.MaxRetries = 1;
    StartClient();
    LogIn();
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    const TReceived first = Sent(120).back();

    // Each pass ends before the next step: one still pacing its re-sends
    // would take the next move of the clock for its own.
    OnePass();  // re-sent under the same GUID
    ASSERT_TRUE(WaitSent(120, 2));
    EXPECT_EQ(Sent(120)[1].GUID, first.GUID);
    // Meanwhile the client logs in again: the server knows only the new pair.
    LogIn();
    OnePass();  // given up: the user is warned and it goes again
    auto warned = events.WaitFor<ev::Undeliverable>();
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->Code, 120);
    ASSERT_TRUE(WaitSent(120, 3));
    const TReceived again = Sent(120)[2];
    EXPECT_NE(again.GUID, first.GUID);
    EXPECT_EQ(again.Body, first.Body);
    EXPECT_EQ(again.KeyID, router().SessionKeyID());
    EXPECT_NE(again.KeyID, first.KeyID);
}

TEST_F(ClientRouterTest, OnlyTheLatestLoginIsSentAgain) {
    timings.Messaging.MaxRetries = 0;
    StartClient();
    LogIn();
    const TGUID replaced = Sent(10).back().GUID;
    LogIn();
    const TGUID latest = Sent(10).back().GUID;
    Pass();
    auto warned = events.WaitFor<ev::Undeliverable>();
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->Code, 10);
    ASSERT_TRUE(WaitSent(10, 3));
    const TReceived again = Sent(10)[2];
    EXPECT_NE(again.GUID, replaced);
    EXPECT_NE(again.GUID, latest);
    EXPECT_EQ(again.Body, Sent(10)[1].Body);
    // One warning only: the replaced Login is dropped.
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(Count(10), 3u);
    EXPECT_EQ(events.Count<ev::Undeliverable>(), 0u);
}

TEST_F(ClientRouterTest, LetterTooLargeToDeliverIsRefusedBeforeAnythingIsSent) {
    StartClient();
    LogIn();
    // Random text: compression cannot bring it under the limit.
    const std::string text = RandomString(30000);
    auto letter = TLetter::CreateText("alice", "", text, "bob");
    const int64_t packets = router().PacketsSent;
    const int32_t waiting = router().WaitingCount();
    try {
        router().SendMessage("bob", *letter, *TestKey(2)->Public);
        FAIL() << "a letter of " << text.size() << " bytes was sent";
    } catch (const EClientRouter& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(router().PacketsSent, packets);
    EXPECT_EQ(router().WaitingCount(), waiting);
    EXPECT_EQ(Count(50), 0u);
}

// Near the limit, to a login ID of the longest kind, a letter is either
// refused as too large with nothing sent, or its request goes out whole: the
// check counts the request's own bytes with the recipient's ID in them.
TEST_F(ClientRouterTest, ALetterToALongLoginIDIsRefusedOrSentWholeNeverHalfWay) {
    StartClient();
    LogIn();
    const std::string longID(64, 'z');
    const TKeyPart& key = *TestKey(2)->Public;
    const std::string text = RandomString(30000);
    const auto letterOf = [&](size_t Length) {
        return TLetter::CreateText("alice", "", text.substr(0, Length), longID);
    };
    const auto packedSize = [&](size_t Length) { return letterOf(Length)->PackPK(key).size(); };
    // The shortest text whose packed letter takes 20000 bytes or more: well
    // below what the request's own bytes leave, so some letters surely go.
    size_t shortest = 0, longest = text.size();
    while (shortest < longest) {
        const size_t middle = (shortest + longest) / 2;
        if (packedSize(middle) < 20000)
            shortest = middle + 1;
        else
            longest = middle;
    }
    size_t refused = 0, sent = 0;
    for (size_t length = shortest; packedSize(length) <= 20450; length += 8) {
        SCOPED_TRACE(packedSize(length));
        const size_t before = Count(50);
        const int64_t packets = router().PacketsSent;
        try {
            router().SendMessage(longID, *letterOf(length), key);
            ++sent;
            EXPECT_TRUE(WaitSent(50, before + 1));
        } catch (const EClientRouter& e) {
            ++refused;
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
            EXPECT_EQ(router().PacketsSent, packets);
        }
    }
    EXPECT_GT(sent, 0u);
    EXPECT_GT(refused, 0u);
}

TEST_F(ClientRouterTest, ConnectionTestTimesTheDingOrGivesMinusOne) {
    // On the test's clock the re-send period ends only when the test says:
    // the answer is waited for however slow the machine.
    server = std::make_unique<TCaptureServer>(timings.Messaging);
    TConnectionSettings answering;
    answering.ServerAddress = "127.0.0.1";
    answering.ServerPort = std::to_string(server->Port());
    EXPECT_GE(TClientRouter::TestConnection(answering, timings), 0);
    EXPECT_EQ(Count(32), 1u);

    // A port where nothing answers: -1 once the Ding is there and the
    // re-send period is over.
    plat::TUDPSocket silent;
    silent.Bind(0, "127.0.0.1");
    TConnectionSettings deaf = answering;
    deaf.ServerPort = std::to_string(silent.LocalPort());
    auto result =
        std::async(std::launch::async, [&] { return TClientRouter::TestConnection(deaf, timings); });
    std::vector<uint8_t> datagram(65536);
    ASSERT_TRUE(silent.ReceiveFrom(datagram, 10000));
    for (int i = 0; i < 1000 && result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        Pass();
    EXPECT_EQ(result.get(), -1);
}

// A stop asked of a router made for one call ends the call waiting in it at
// once, as one the server never answered (here the re-send period ends only
// when the test says), and refuses the next: nothing more goes out.
TEST_F(ClientRouterTest, AStopEndsTheCallOfARouterForOneCallAtOnce) {
    plat::TUDPSocket silent;
    silent.Bind(0, "127.0.0.1");
    const std::string port = std::to_string(silent.LocalPort());
    TConnectionSettings deaf;
    deaf.ServerAddress = "127.0.0.1";
    deaf.ServerPort = port;
    const std::shared_ptr<const TKey> key = TestKey(1);
    // It takes the greeting and says nothing, for longer than the test runs.
    timings.Messaging.SocksTimeout = std::chrono::minutes(10);
    testsupport::FakeProxy mute({{3, {}}}, 600000);
    TConnectionSettings proxied = deaf;
    proxied.UseSocks = true;
    proxied.SocksLevel = 5;
    proxied.SocksServer = "127.0.0.1";
    proxied.SocksPort = std::to_string(mute.Settings().Port);
    const struct {
        const char* What;
        std::function<void(std::stop_token)> Call;
    } calls[] = {
        {"the connection test",
         [&](std::stop_token cancel) {
             EXPECT_EQ(TClientRouter::TestConnection(deaf, timings, cancel), -1);
         }},
        {"an account's registration",
         [&](std::stop_token cancel) {
             TClientRouter router(2, port, "127.0.0.1", key, TestKey(0)->Public.get(), timings, cancel);
             router.Start(true);
             EXPECT_ANY_THROW(router.AddUser("carol", *key->Public, "", ""));
         }},
        {"the connection test through a proxy that never answers",
         [&](std::stop_token cancel) {
             EXPECT_EQ(TClientRouter::TestConnection(proxied, timings, cancel), -1);
         }},
    };
    std::vector<uint8_t> datagram(65536);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.What);
        std::stop_source stop;
        // Whether the call ended without the clock moving; if not, the clock
        // lets it go.
        const auto endedAtOnce = [&](std::future<void>& call) {
            const bool ended = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            for (int i = 0;
                 i < 1000 && call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
                Pass();
            call.get();
            return ended;
        };
        auto waiting = std::async(std::launch::async, [&] { c.Call(stop.get_token()); });
        // Under way: a datagram at the server, or the greeting at the proxy.
        const size_t greeted = mute.Received().size();
        ASSERT_TRUE(udptest::WaitUntil(
            [&] { return mute.Received().size() > greeted || silent.ReceiveFrom(datagram, 10); }));
        stop.request_stop();
        EXPECT_TRUE(endedAtOnce(waiting));

        const int proxied = mute.Connections();
        auto refused = std::async(std::launch::async, [&] { c.Call(stop.get_token()); });
        EXPECT_TRUE(endedAtOnce(refused));
        EXPECT_FALSE(silent.ReceiveFrom(datagram, 0));
        EXPECT_EQ(mute.Connections(), proxied);
    }
}

TEST_F(ClientRouterTest, StoppingTheRouterKeepsQueuedEventsAndSendsNothingMore) {
    StartClient();
    LogIn();
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    server->SendToClient(Writer().Int16(170).Int32(1).Int16(0).Out());
    ASSERT_TRUE(udptest::WaitUntil([&] { return events.Size() == 1; }));
    engine->StopRouter();
    EXPECT_FALSE(engine->Router);
    const size_t sent = server->Inbox.Items().size();
    Pass();
    Pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server->Inbox.Items().size(), sent);
    EXPECT_EQ(events.Size(), 1u);
    engine.reset();  // the queued event stays the queue's, and goes with it
}

// Whoever waits for an answer by the GUID its request went out under hears it,
// however often the request went again under new GUIDs: after its re-sends
// ran out, and once a new login was accepted.
TEST_F(ClientRouterTest, AnswersToRequestsSentAgainAreToldUnderTheGuidTheCallerHolds) {
    timings.Messaging.MaxRetries = 0;
    StartClient();
    LogIn();
    const auto answered = [&](const TReceived& request) {
        server->SendToClient(Writer().Int16(40).Int32(1).Int16(0).Out(), &request);
        return events.WaitFor<ev::FriendshipRequestAnswered>();
    };

    const TGUID asked = router().RequestFriendship("bob", "Hi");
    ASSERT_TRUE(WaitSent(40));
    OnePass();
    ASSERT_TRUE(WaitSent(40, 2));
    OnePass();
    ASSERT_TRUE(WaitSent(40, 3));
    ASSERT_EQ(GuidsOf(Sent(40)).size(), 3u);
    auto answer = answered(Sent(40)[2]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GUID, asked);

    const TGUID before = router().RequestFriendship("carol", "Hello");
    ASSERT_TRUE(WaitSent(40, 4));
    LogIn();
    server->SendToClient(Writer().Int16(10).Int32(1).Int16(0).Out(), &Sent(10).back());
    ASSERT_TRUE(WaitSent(40, 5));
    const TReceived again = Sent(40)[4];
    EXPECT_NE(again.GUID, before);
    EXPECT_EQ(again.KeyID, router().SessionKeyID());
    answer = answered(again);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GUID, before);
}

// An acknowledgement of messages of the day counts from the first the server
// still holds, so neither it nor the request for them goes again under a new
// GUID: not after its re-sends ran out, nor once a new login was accepted
// (which asks for them anew).
TEST_F(ClientRouterTest, MessagesOfTheDayAreNeverAskedForOrAcknowledgedUnderANewGuid) {
    timings.Messaging.MaxRetries = 0;
    StartClient();
    LogIn();
    router().AckMOTDs(1);
    router().GetMOTDs();
    ASSERT_TRUE(WaitSent(62));
    ASSERT_TRUE(WaitSent(63));
    OnePass();
    ASSERT_TRUE(WaitSent(10, 2));  // the Login, given up in the same pass, goes again
    router().GetFriends();
    ASSERT_TRUE(WaitSent(120));
    EXPECT_EQ(Count(62), 1u);
    EXPECT_EQ(Count(63), 1u);
    EXPECT_EQ(router().WaitingCount(), 2);  // the Login and the friends list

    router().AckMOTDs(1);
    router().GetMOTDs();
    ASSERT_TRUE(WaitSent(62, 2));
    ASSERT_TRUE(WaitSent(63, 2));
    LogIn();
    server->SendToClient(Writer().Int16(10).Int32(1).Int16(0).Out(), &Sent(10).back());
    ASSERT_TRUE(events.WaitFor<ev::LoggedIn>());
    // The friends list waiting under the pair before goes again; then the
    // accepted login asks for both lists.
    ASSERT_TRUE(WaitSent(120, 3));
    ASSERT_TRUE(WaitSent(63, 3));
    router().GetIgnoreList();
    ASSERT_TRUE(WaitSent(160));
    EXPECT_EQ(Count(62), 2u);
    EXPECT_EQ(Count(63), 3u);
    while (auto e = events.Pop(std::chrono::milliseconds(0)))
        if (const auto* warned = std::get_if<ev::Undeliverable>(&*e)) {
            EXPECT_NE(warned->Code, 62);
            EXPECT_NE(warned->Code, 63);
        }
}

// ---- every message from the server acted on once

// A reply's head: the code, version 1 and the status.
Writer Reply(int16_t code, int16_t status) {
    Writer w;
    w.Int16(code).Int32(1).Int16(status);
    return w;
}

template <class T>
std::vector<const T*> EventsOf(const std::vector<TEngineEvent>& events) {
    std::vector<const T*> found;
    for (const auto& e : events)
        if (const T* t = std::get_if<T>(&e)) found.push_back(t);
    return found;
}

// A client of one worker, so that what the server sends is handled in the
// order it comes; a confirmed request's re-sends run out at the first pass,
// and it goes again under a new GUID.
class AnsweredOnceTest : public ClientRouterTest {
protected:
    void SetUp() override { timings.Messaging.MaxRetries = 0; }

    // A new client and server, logged in (the Login unanswered).
    void Fresh() {
        if (engine) engine->StopRouter();
        engine.reset();
        events.Clear();
        StartClient(1);
        LogIn();
    }
    void Answer(const TReceived& Request, const Bytes& Body, const std::string& KeyID = {}) {
        server->SendToClient(Body, &Request, TSendMode::smSend, KeyID);
    }
    // A notice under the GUID given, as a server sends it again.
    void Notice(const TGUID& GUID, const Bytes& Body) {
        TReceived as = Sent(10).back();
        as.GUID = GUID;
        server->SendToClient(Body, &as);
    }
    // What the client posted for everything sent to it so far. A notice of a
    // new message goes last: once its fetch has reached the server, all
    // before it was handled, and all the client sent meanwhile is recorded.
    std::vector<TEngineEvent> Handled() {
        static int64_t marker = 2000000;
        const int64_t id = ++marker;
        server->SendToClient(Writer().Int16(31).Int32(1).Int64(id).Out());
        const Bytes fetch = Writer().Int16(60).Int32(1).Int64(id).Out();
        EXPECT_TRUE(udptest::WaitUntil([&] {
            for (const auto& r : Sent(60))
                if (r.Body == fetch) return true;
            return false;
        }));
        std::vector<TEngineEvent> out;
        while (auto e = events.Pop(std::chrono::milliseconds(0)))
            out.push_back(std::move(*e));
        return out;
    }
};

TEST_F(AnsweredOnceTest, EveryMessageFromTheServerIsActedOnOnce) {
    TGUID asked{};
    int32_t waiting = 0;
    size_t logins = 0;
    const auto askFriendship = [&] {
        const size_t before = Count(40);
        asked = router().RequestFriendship("nobody", "Hi");
        EXPECT_TRUE(WaitSent(40, before + 1));
        return Sent(40).back();
    };
    // The request and its re-send under a new GUID, both waiting.
    const auto askTwice = [&] {
        const TReceived first = askFriendship();
        OnePass();
        EXPECT_TRUE(WaitSent(40, 2));
        return std::make_pair(first, Sent(40)[1]);
    };
    // A request whose re-sends run out at the next pass, and that is not sent again.
    const auto givenUpAtAPass = [&](const std::function<void()>& send, TCommandCode code) {
        const size_t before = Count(code);
        send();
        EXPECT_TRUE(WaitSent(code, before + 1));
        const TReceived sent = Sent(code).back();
        OnePass();
        return sent;
    };
    // The request and its re-send both answered, the first answer with 0.
    const auto answeredInTurn = [&](bool firstGuidFirst) {
        return [&, firstGuidFirst] {
            const auto [first, again] = askTwice();
            Answer(firstGuidFirst ? first : again, Reply(40, 0).Out());
            Answer(firstGuidFirst ? again : first, Reply(40, 17).Out());
        };
    };
    const auto toldOnce = [&](int16_t status) {
        return [&, status](const std::vector<TEngineEvent>& e) {
            const auto answered = EventsOf<ev::FriendshipRequestAnswered>(e);
            ASSERT_EQ(answered.size(), 1u);
            EXPECT_EQ(answered[0]->GUID, asked);
            EXPECT_EQ(answered[0]->Status, status);
            const auto errors = EventsOf<ev::ErrorPosted>(e);
            ASSERT_EQ(errors.size(), status ? 1u : 0u);
            if (status) {
                EXPECT_EQ(errors[0]->Text, ErrorText(status));
            }
        };
    };
    const Bytes chatLine = Reply(143, 0).Str("C-1").Str("bob").Str("hello").Out();
    const Bytes presence = Reply(80, 0).Str("bob").Int16(psAway).Out();
    struct Row {
        const char* name;
        std::function<void()> act;
        std::function<void(const std::vector<TEngineEvent>&)> check;
    };
    const Row rows[] = {
        {"every copy of one answer (a stalled server answers each copy of a request)",
         [&] {
             const TReceived r = askFriendship();
             for (int i = 0; i < 3; ++i)
                 Answer(r, Reply(40, 4).Out());
         },
         toldOnce(4)},
        {"every copy of a Login's answer: logged in once, the lists asked for once",
         [&] {
             for (int i = 0; i < 3; ++i)
                 Answer(Sent(10).back(), Reply(10, 0).Out());
         },
         [&](const std::vector<TEngineEvent>& e) {
             EXPECT_EQ(EventsOf<ev::LoggedIn>(e).size(), 1u);
             EXPECT_EQ(Count(120), 1u);
             EXPECT_EQ(Count(63), 1u);
         }},
        {"a re-send's answer after the first GUID's", answeredInTurn(true), toldOnce(0)},
        {"the first GUID's answer after a re-send's", answeredInTurn(false), toldOnce(0)},
        {"once answered, its copy waiting to go again is withdrawn",
         [&] {
             const auto [first, again] = askTwice();
             waiting = router().WaitingCount();
             Answer(first, Reply(40, 17).Out());
         },
         [&](const std::vector<TEngineEvent>& e) {
             toldOnce(17)(e);
             // The re-send went; the fetch of Handled's notice waits instead.
             EXPECT_EQ(router().WaitingCount(), waiting);
             OnePass();
             router().GetIgnoreList();
             ASSERT_TRUE(WaitSent(160));
             EXPECT_EQ(Count(40), 2u);
         }},
        {"an answer to a Login a later one replaced",
         [&] {
             const TReceived replaced = Sent(10).back();
             LogIn();
             Answer(replaced, Reply(10, 4).Out());
             Answer(Sent(10).back(), Reply(10, 0).Out());
         },
         [&](const std::vector<TEngineEvent>& e) {
             EXPECT_TRUE(EventsOf<ev::LoginFailed>(e).empty());
             EXPECT_EQ(EventsOf<ev::LoggedIn>(e).size(), 1u);
             EXPECT_EQ(Count(120), 1u);
         }},
        {"a late answer to a Ping given up leaves the flag of the Ping under way",
         [&] {
             const TReceived givenUp = givenUpAtAPass([&] { router().Ping(); }, cmd::Ping);
             ASSERT_FALSE(engine->PingPending);  // the next may go
             router().Ping();
             ASSERT_TRUE(WaitSent(30, 2));
             logins = Count(10);
             // Acted on, it would log in again.
             Answer(givenUp, Reply(30, ecLoginUnknown).Out());
         },
         [&](const std::vector<TEngineEvent>&) {
             EXPECT_TRUE(engine->PingPending);
             EXPECT_EQ(Count(10), logins);
             router().Ping();
             router().GetIgnoreList();
             ASSERT_TRUE(WaitSent(160));
             EXPECT_EQ(Count(30), 2u);
         }},
        {"a late answer to a request given up (the messages of the day are not sent again)",
         [&] {
             const TReceived givenUp = givenUpAtAPass([&] { router().GetMOTDs(); }, cmd::GetMOTDs);
             Answer(givenUp, Reply(63, 0).Int32(0).Int32(-1).Out());
         },
         [&](const std::vector<TEngineEvent>& e) { EXPECT_TRUE(EventsOf<ev::Motds>(e).empty()); }},
        {"a chat line the server sends again",
         [&] {
             const TGUID g = plat::NewGuid();
             Notice(g, chatLine);
             Notice(g, chatLine);
         },
         [&](const std::vector<TEngineEvent>& e) { EXPECT_EQ(EventsOf<ev::ChatEvent>(e).size(), 1u); }},
        {"a presence notice sent again: told once, answered each time",
         [&] {
             const TGUID g = plat::NewGuid();
             Notice(g, presence);
             Notice(g, presence);
         },
         [&](const std::vector<TEngineEvent>& e) {
             EXPECT_EQ(EventsOf<ev::FriendStateChanged>(e).size(), 1u);
             EXPECT_EQ(Count(80), 2u);
         }},
        {"an answer sealed under the pair of before a new login",
         [&] {
             const TReceived r = askFriendship();
             LogIn();
             ASSERT_NE(router().SessionKeyID(), r.KeyID);
             Answer(r, Reply(40, 4).Out(), r.KeyID);
         },
         toldOnce(4)},
        {"a copy of a call's reply that reaches the workers after the call",
         [&] {
             router().Ding();
             Answer(Sent(32).back(), Reply(32, 5).Out());
         },
         [&](const std::vector<TEngineEvent>& e) { EXPECT_TRUE(EventsOf<ev::ErrorPosted>(e).empty()); }},
        {"under a request's GUID, no answer of another code reaches the user",
         [&] {
             const TReceived r = askFriendship();
             Answer(r, Reply(99, -3393).Out());
             Answer(r, Reply(99, 5).Out());
             Answer(r, Reply(40, 0).Out());
         },
         toldOnce(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        row.act();
        auto e = Handled();
        row.check(e);
        for (const std::string& text : events.ErrorTexts())
            ADD_FAILURE() << "an error told late: " << text;
    }
}

// A request is forgotten whole, never one of its GUIDs alone: when the record
// is full, the server's answers through its first GUID and its re-send's are
// told once, under the GUID its caller holds, whichever comes first.
TEST_F(AnsweredOnceTest, ARequestForgottenToMakeRoomIsToldOnce) {
    timings.AnswerRecords = 4;
    struct Row {
        const char* name;
        int newer;  // confirmed requests sent after the re-sends
        bool resendFirst;
    };
    const Row rows[] = {
        {"room made once: its first GUID the oldest held, its re-send's not; the first GUID's answer first",
         1, false},
        {"room made once: its first GUID the oldest held, its re-send's not; the re-send's answer first", 1,
         true},
        {"all of it forgotten for newer requests; the first GUID's answer first", 3, false},
        {"all of it forgotten for newer requests; the re-send's answer first", 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        // The Login refused: nothing older than the request is held.
        Answer(Sent(10).back(), Reply(10, 4).Out());
        ASSERT_TRUE(events.WaitFor<ev::LoginFailed>());
        const TGUID asked = router().RequestFriendship("bob", "Hi");
        router().AddIgnore("carol");
        ASSERT_TRUE(WaitSent(40));
        ASSERT_TRUE(WaitSent(100));
        OnePass();  // both go again under new GUIDs
        ASSERT_TRUE(WaitSent(40, 2));
        ASSERT_TRUE(WaitSent(100, 2));
        for (int i = 0; i < row.newer; ++i)
            router().DeleteFriend("friend" + std::to_string(i));
        ASSERT_TRUE(WaitSent(90, static_cast<size_t>(row.newer)));
        const TReceived first = Sent(40)[0], again = Sent(40)[1];
        Answer(row.resendFirst ? again : first, Reply(40, 4).Out());
        Answer(row.resendFirst ? first : again, Reply(40, 4).Out());
        const auto e = Handled();
        const auto answered = EventsOf<ev::FriendshipRequestAnswered>(e);
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0]->GUID, asked);
        EXPECT_EQ(EventsOf<ev::ErrorPosted>(e).size(), 1u);
    }
}

// A status the error table has no text for is shown by no handler, whatever
// its code; what else each handler does stays.
TEST_F(AnsweredOnceTest, NoStatusWithoutATextIsShownWhateverTheCode) {
    static constexpr int16_t unknown = 300;
    ASSERT_TRUE(ErrorText(unknown).empty());
    struct Row {
        TCommandCode code;
        Bytes body;
        std::function<void(const std::vector<TEngineEvent>&)> check;
    };
    const auto nothing = [](const std::vector<TEngineEvent>& e) { EXPECT_TRUE(e.empty()); };
    const Row rows[] = {
        {40, Reply(40, unknown).Out(),
         [](const std::vector<TEngineEvent>& e) {
             ASSERT_EQ(e.size(), 1u);
             const auto answered = EventsOf<ev::FriendshipRequestAnswered>(e);
             ASSERT_EQ(answered.size(), 1u);
             EXPECT_EQ(answered[0]->Status, unknown);
         }},
        {50, Reply(50, unknown).Out(), nothing},
        {50, Writer().Int16(50).Int32(2).Int16(unknown).Str("bob").Out(), nothing},
        {145, Reply(145, unknown).Out(), nothing},
        {147, Reply(147, unknown).Out(), nothing},
        {150, Reply(150, unknown).Out(),
         [](const std::vector<TEngineEvent>& e) {
             ASSERT_EQ(e.size(), 1u);
             const auto result = EventsOf<ev::SearchResult>(e);
             ASSERT_EQ(result.size(), 1u);
             EXPECT_FALSE(result[0]->Rows);
         }},
        {151, Reply(151, unknown).Out(),
         [](const std::vector<TEngineEvent>& e) {
             ASSERT_EQ(e.size(), 1u);
             const auto result = EventsOf<ev::ForumSearchResult>(e);
             ASSERT_EQ(result.size(), 1u);
             EXPECT_FALSE(result[0]->Rows);
         }},
        {160, Reply(160, unknown).Out(), nothing},
    };
    Fresh();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Notice(plat::NewGuid(), row.body);
        row.check(Handled());
    }
}

// An answer saying someone is no friend of the user's (the other side ended
// the friendship) has the friends list asked for again, once however many
// such answers come while it is under way; and a new request for the list
// gives up the one under way, whose answer is then dropped.
TEST_F(AnsweredOnceTest, ARefusalForNoFriendAsksForTheFriendsListOnceAtATime) {
    const Bytes refused = Writer().Int16(50).Int32(2).Int16(ecNotAFriend).Str("bob").Out();
    const Bytes friends = Reply(120, 0).Bool(false).Bool(false).Int32(-1).Out();
    Fresh();
    for (int i = 0; i < 3; ++i)
        Notice(plat::NewGuid(), refused);
    auto e = Handled();
    const auto errors = EventsOf<ev::ErrorPosted>(e);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0]->Text, "The user 'bob' is not a friend of yours.");
    ASSERT_EQ(Count(120), 1u);

    Answer(Sent(120)[0], friends);
    Notice(plat::NewGuid(), refused);
    e = Handled();
    EXPECT_EQ(EventsOf<ev::FriendStates>(e).size(), 1u);
    ASSERT_TRUE(WaitSent(120, 2));

    router().GetFriends();
    ASSERT_TRUE(WaitSent(120, 3));
    Answer(Sent(120)[1], friends);
    Answer(Sent(120)[2], friends);
    e = Handled();
    EXPECT_EQ(EventsOf<ev::FriendStates>(e).size(), 1u);
    EXPECT_EQ(Count(120), 3u);
}

// What the router keeps for requests waiting is bounded: the letters not
// confirmed (the latest are kept), and the session pairs of earlier logins
// (the latest are kept); a message whose acknowledgement the server took is
// let go of, and may be asked for again.
TEST_F(ClientRouterTest, WhatTheRouterKeepsIsBounded) {
    timings.AnswerRecords = 4;
    StartClient(1);
    LogIn();
    for (int i = 0; i < 6; ++i)
        router().SendMessage("bob", *TLetter::CreateText("alice", "", "letter " + std::to_string(i), "bob"),
                             *TestKey(2)->Public);
    std::vector<std::string> unconfirmed;
    for (const TUnconfirmedLetter& l : router().UnconfirmedLetters())
        unconfirmed.push_back(l.Text);
    EXPECT_EQ(unconfirmed, (std::vector<std::string>{"letter 2", "letter 3", "letter 4", "letter 5"}));

    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 20; ++i) {
        LogIn();
        pairs.emplace_back(router().SessionKeyID(), router().SessionKey());
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(i);
        // One not kept is taken for a pair of an earlier run: the current key.
        EXPECT_EQ(router().LookupKey(pairs[i].first), i < 4 ? pairs.back().second : pairs[i].second);
    }

    ASSERT_TRUE(router().FetchMessage(7));
    ASSERT_TRUE(router().FetchMessage(8));
    router().AckMessage(7);
    router().AckMessage(8);
    ASSERT_TRUE(WaitSent(61, 2));
    server->SendToClient(Writer().Int16(61).Int32(1).Int16(0).Out(), &Sent(61)[0]);
    server->SendToClient(Writer().Int16(61).Int32(1).Int16(5).Out(), &Sent(61)[1]);
    ASSERT_TRUE(events.WaitFor<ev::ErrorPosted>());
    EXPECT_TRUE(udptest::WaitUntil([&] { return !engine->FetchedIDs.Contains("7"); }));
    EXPECT_TRUE(engine->FetchedIDs.Contains("8"));
    EXPECT_TRUE(router().FetchMessage(7));
    EXPECT_FALSE(router().FetchMessage(8));
}

// A request that is never answered (one sent without confirmation whose
// datagram was lost) is forgotten once the record is full, before any the
// connection holds; what was settled long ago is forgotten too.
TEST(AnswerBookTest, WhatItKeepsIsBounded) {
    TAnswerBook book(3);
    using V = TAnswerBook::TVerdict;
    const TGUID held = plat::NewGuid();
    book.Sent(held, cmd::RequestFriendship, true);
    std::vector<TGUID> lost;
    for (int i = 0; i < 5; ++i) {
        lost.push_back(plat::NewGuid());
        book.Sent(lost.back(), cmd::SearchUsers, false);
    }
    const TAnswerBook::TArrival first = book.Arrived(held, cmd::RequestFriendship);
    EXPECT_EQ(first.Verdict, V::Answer);
    EXPECT_EQ(first.Caller, held);
    EXPECT_EQ(book.Arrived(lost.back(), cmd::SearchUsers).Verdict, V::Answer);
    // Forgotten, and gone from the settled too: its answer counts as a
    // message never asked for, acted on once.
    EXPECT_EQ(book.Arrived(lost.front(), cmd::SearchUsers).Verdict, V::Notice);
    EXPECT_EQ(book.Arrived(lost.front(), cmd::SearchUsers).Verdict, V::Repeated);

    // Once three more are settled, the first answer is forgotten too.
    EXPECT_EQ(book.Arrived(held, cmd::RequestFriendship).Verdict, V::Late);
    book.Arrived(plat::NewGuid(), cmd::ChatMessage);
    EXPECT_EQ(book.Arrived(held, cmd::RequestFriendship).Verdict, V::Notice);

    // Held requests go too when nothing else is left to forget; their answer
    // is told once while the settled remember them.
    const TGUID oldest = plat::NewGuid();
    book.Sent(oldest, cmd::GetFriends, true);
    for (int i = 0; i < 3; ++i)
        book.Sent(plat::NewGuid(), cmd::GetFriends, true);
    EXPECT_EQ(book.Arrived(oldest, cmd::GetFriends).Verdict, V::Answer);
    EXPECT_EQ(book.Arrived(oldest, cmd::GetFriends).Verdict, V::Late);

    // A request sent again when the oldest to make room for it is that very
    // request: its answer is still told under the caller's GUID.
    TAnswerBook full(2);
    const TGUID asked = plat::NewGuid(), other = plat::NewGuid(), again = plat::NewGuid();
    full.Sent(asked, cmd::GetFriends, true);
    full.Sent(other, cmd::GetFriends, true);
    ASSERT_TRUE(full.SentAgain(asked, again, cmd::GetFriends));
    const TAnswerBook::TArrival resent = full.Arrived(again, cmd::GetFriends);
    EXPECT_EQ(resent.Verdict, V::Answer);
    EXPECT_EQ(resent.Caller, asked);
}

// A request is one record, forgotten whole: whichever of its GUIDs an answer
// comes through, and whether the request is still held or was forgotten to
// make room, its first answer is told once under its caller's GUID; a
// forgotten request sent again goes on among the settled until answered or
// given up.
TEST(AnswerBookTest, ARequestIsForgottenWhole) {
    using V = TAnswerBook::TVerdict;
    const auto code = cmd::RequestFriendship;
    struct Row {
        const char* name;
        size_t newer;  // requests sent after the re-send
        bool resendFirst;
    };
    const Row rows[] = {
        {"held: the first GUID answers first", 0, false},
        {"held: the re-send answers first", 0, true},
        {"forgotten: the first GUID answers first", 4, false},
        {"forgotten: the re-send answers first", 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TAnswerBook book(4);
        const TGUID first = plat::NewGuid(), again = plat::NewGuid(), other = plat::NewGuid();
        book.Sent(first, code, true);
        book.Sent(other, code, true);
        ASSERT_TRUE(book.SentAgain(first, again, code));
        for (size_t i = 0; i < row.newer; ++i)
            book.Sent(plat::NewGuid(), cmd::GetFriends, true);
        EXPECT_TRUE(book.Waiting(first));
        const TAnswerBook::TArrival told = book.Arrived(row.resendFirst ? again : first, code);
        EXPECT_EQ(told.Verdict, V::Answer);
        EXPECT_EQ(told.Caller, first);
        // The copy of the re-send may still wait to go again.
        if (!row.resendFirst) {
            EXPECT_EQ(told.Others, std::vector<TGUID>{again});
        }
        EXPECT_EQ(book.Arrived(row.resendFirst ? first : again, code).Verdict, V::Late);
        EXPECT_FALSE(book.Waiting(first));
        EXPECT_FALSE(book.SentAgain(again, plat::NewGuid(), code));
    }

    // Forgotten, sent again, and answered through the newest GUID.
    TAnswerBook book(2);
    const TGUID first = plat::NewGuid(), again = plat::NewGuid();
    book.Sent(first, code, true);
    book.Sent(plat::NewGuid(), cmd::GetFriends, true);
    book.Sent(plat::NewGuid(), cmd::GetFriends, true);
    ASSERT_TRUE(book.SentAgain(first, again, code));
    EXPECT_TRUE(book.Waiting(again));
    EXPECT_EQ(book.Arrived(again, cmd::GetFriends).Verdict, V::Mismatch);
    const TAnswerBook::TArrival told = book.Arrived(again, code);
    EXPECT_EQ(told.Verdict, V::Answer);
    EXPECT_EQ(told.Caller, first);
    EXPECT_EQ(book.Arrived(first, code).Verdict, V::Late);

    // Forgotten and given up: nothing is told, nothing goes again.
    const TGUID dropped = plat::NewGuid();
    book.Sent(dropped, code, true);
    book.Sent(plat::NewGuid(), cmd::GetFriends, true);
    book.Sent(plat::NewGuid(), cmd::GetFriends, true);
    EXPECT_EQ(book.GiveUp(dropped), std::vector<TGUID>{dropped});
    EXPECT_FALSE(book.Waiting(dropped));
    EXPECT_FALSE(book.SentAgain(dropped, plat::NewGuid(), code));
    EXPECT_EQ(book.Arrived(dropped, code).Verdict, V::Late);
}

}  // namespace
