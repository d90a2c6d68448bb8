// The client's handlers: replies and notices built by hand byte by byte (the
// objects too, from their published layouts) go to a client over the wire,
// and what it posts and sends back is checked. Damaged or hostile content is
// dropped without an event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ClientFixture.h"
#include "RawWire.h"
#include "TransferTesting.h"
#include "client/ClientWorker.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "messaging/Errors.h"
#include "messaging/Letter.h"
#include "platform/FileSizeLimit.h"
#include "platform/SmallDisk.h"

using namespace clienttest;
using rawwire::Bytes;
using rawwire::Writer;
using namespace transfertest;

namespace {

// Class ids (the name hash of each class name).
constexpr int32_t idLinkedList = 0x2D3B934C;
constexpr int32_t idWrapInt64 = 0x2E13A993;
constexpr int32_t idWrapString = 0x2AAF1EAD;
constexpr int32_t idWordList = 0x246C96DE;
constexpr int32_t idTree = 0x2B5D26F6;
constexpr int32_t idFriendState = 0x2B76D2A9;
constexpr int32_t idFriendDetails = 0x27F01AD0;
constexpr int32_t idFriendSearch = 0x20D9A884;
constexpr int32_t idForumsSearch = 0x20D9D830;
constexpr int32_t idMOTD = 0x1F1B841A;
constexpr int32_t idRichMessage = 0x29FF0E20;
constexpr int32_t idUser = 0x2F20B31B;

// An owning linked list of the item class named, holding the items given.
Bytes List(const std::string& itemClass, const std::vector<Bytes>& items) {
    Writer w;
    w.Int32(idLinkedList).Str(itemClass).Raw({1}).Int32(static_cast<int32_t>(items.size()));
    for (const Bytes& item : items)
        w.Raw(item);
    return w.Out();
}
Bytes WrapInt64(int64_t v) {
    return Writer().Int32(idWrapInt64).Int64(v).Out();
}
Bytes WrapString(const std::string& s) {
    return Writer().Int32(idWrapString).Str(s).Out();
}
// Words in ascending order.
Bytes Words(const std::vector<std::string>& words) {
    Writer w;
    w.Int32(idWordList).Str("TObject").Raw({1});
    w.Int32(idTree).Str("TWrapString").Raw({1}).Int32(1).Int32(static_cast<int32_t>(words.size()));
    for (const std::string& word : words)
        w.Raw(WrapString(word));
    return w.Out();
}
Bytes FriendStateFields(const std::string& id, int16_t state) {
    return Writer().Int32(2).Str(id).Int16(state).Out();
}
Bytes FriendState(const std::string& id, int16_t state) {
    return Writer().Int32(idFriendState).Raw(FriendStateFields(id, state)).Out();
}
Bytes FriendDetails(const std::string& id, int16_t state, const std::string& email, const std::string& name) {
    return Writer()
        .Int32(idFriendDetails)
        .Raw(FriendStateFields(id, state))
        .Int32(2)
        .Str(email)
        .Str(name)
        .Str("persona")
        .Out();
}
Bytes Motd(int32_t number, const std::string& text) {
    return Writer()
        .Int32(idMOTD)
        .Int32(1)
        .Int32(number)
        .Str("#server")
        .Raw(Bytes(8, 0))
        .Int32(idRichMessage)
        .Int32(1)
        .Int32(0xFFFFFF)
        .Str(text)
        .Out();
}

Bytes Reply(int16_t code, int16_t status) {
    return Writer().Int16(code).Int32(1).Int16(status).Out();
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <class T>
T* EventOf(std::vector<TEngineEvent>& events, size_t i = 0) {
    size_t seen = 0;
    for (auto& e : events)
        if (auto* t = std::get_if<T>(&e))
            if (seen++ == i) return t;
    return nullptr;
}

template <class M>
M* ChatOf(std::vector<TEngineEvent>& events) {
    auto* e = EventOf<ev::ChatEvent>(events);
    return e ? dynamic_cast<M*>(e->Event.get()) : nullptr;
}

class ClientWorkerTest : public ClientFixture {
protected:
    void SetUp() override {
        // One worker: commands are handled in the order they arrive.
        StartClient(1);
        LogIn();
    }

    // Sends Body to the client (as the answer to Request, when given), then a
    // notice of a new message as a marker: once the marker's fetch arrives,
    // the body has been handled and all it posted and sent is there. Returns
    // the events posted meanwhile.
    std::vector<TEngineEvent> Deliver(const Bytes& body, TSendMode mode = TSendMode::smSend,
                                      const TReceived* request = nullptr) {
        static int64_t marker = 1000000;
        const int64_t id = ++marker;
        server->SendToClient(body, request, mode);
        server->SendToClient(Writer().Int16(31).Int32(1).Int64(id).Out());
        EXPECT_TRUE(udptest::WaitUntil([&] {
            for (const auto& r : Sent(60))
                if (r.Body == Writer().Int16(60).Int32(1).Int64(id).Out()) return true;
            return false;
        }));
        std::vector<TEngineEvent> out;
        while (auto e = events.Pop(std::chrono::milliseconds(0)))
            out.push_back(std::move(*e));
        return out;
    }

    // Body as the answer to a new request for a list: the messages of the
    // day, or the friends list.
    std::vector<TEngineEvent> DeliverList(TCommandCode code, const Bytes& body) {
        const size_t before = Count(code);
        code == cmd::GetMOTDs ? router().GetMOTDs() : router().GetFriends();
        EXPECT_TRUE(WaitSent(code, before + 1));
        const TReceived request = Sent(code).back();
        return Deliver(body, TSendMode::smSend, &request);
    }
    std::vector<TEngineEvent> DeliverMotds(const Bytes& body) { return DeliverList(cmd::GetMOTDs, body); }

    // Commands of the code sent after the first `from` recorded ones.
    size_t SentSince(TCommandCode code, size_t from) { return Count(code) - from; }
};

TEST_F(ClientWorkerTest, RepliesBecomeEventsAndFollowUps) {
    struct Row {
        const char* name;
        Bytes body;
        std::function<void(std::vector<TEngineEvent>&)> check;
    };
    const Row rows[] = {
        {"login refused", Reply(10, 4),
         [](auto& e) {
             ASSERT_EQ(e.size(), 1u);
             ASSERT_TRUE(EventOf<ev::LoginFailed>(e));
             EXPECT_EQ(EventOf<ev::LoginFailed>(e)->Status, 4);
         }},
        {"letter refused, with its argument", Writer().Int16(50).Int32(2).Int16(9).Str("bob").Out(),
         [](auto& e) {
             ASSERT_EQ(e.size(), 1u);
             EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, "The user 'bob' is not a friend of yours.");
             EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Caption, "Error");
         }},
        {"letter refused, a text where a number belongs", Writer().Int16(50).Int32(2).Int16(6).Str("x").Out(),
         [](auto& e) { EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, "The Message ID 'x' has disappeared!"); }},
        {"letter refused, version 1 has no argument", Reply(50, 16),
         [](auto& e) { EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, ErrorText(16)); }},
        {"letter accepted", Writer().Int16(50).Int32(2).Int16(0).Out(), [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"friends list", Reply(120, 0) + Writer().Bool(true).Bool(false).Out() +
                             List("TFriendState", {FriendState("bob", 2), FriendDetails("carol", 9, "c@x", "Carol")}),
         [](auto& e) {
             auto* s = EventOf<ev::FriendStates>(e);
             ASSERT_TRUE(s);
             EXPECT_TRUE(s->PublishID);
             EXPECT_FALSE(s->ValidateFriends);
             ASSERT_EQ(s->States->Count(), 2);
             EXPECT_EQ(static_cast<TFriendState*>(s->States->GetItem(0))->State, 2);
             auto* carol = dynamic_cast<TFriendDetails*>(s->States->GetItem(1));
             ASSERT_TRUE(carol);
             EXPECT_EQ(carol->FullName, "Carol");
             EXPECT_EQ(carol->State, psOnline);  // 9 is no presence
         }},
        {"friends list holding an account record", Reply(120, 0) + Writer().Bool(false).Bool(true).Out() +
                                                       List("TFriendState", {Writer().Int32(idUser).Out()}),
         [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"friends list that is a string", Reply(120, 0) + Writer().Bool(false).Bool(true).Out() + WrapString("x"),
         [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"friend details", Reply(102, 0) + Writer().Str("bob").Out() + FriendDetails("bob", 3, "b@x", "Bob"),
         [](auto& e) {
             auto* d = EventOf<ev::FriendDetails>(e);
             ASSERT_TRUE(d);
             EXPECT_EQ(d->Status, 0);
             EXPECT_EQ(d->Details->ID, "bob");
             EXPECT_EQ(d->Details->EmailAddress, "b@x");
             EXPECT_EQ(d->Details->State, psAway);
         }},
        {"friend details refused", Reply(102, 4) + Writer().Str("bob").Out(),
         [](auto& e) {
             auto* d = EventOf<ev::FriendDetails>(e);
             ASSERT_TRUE(d && d->Details);
             EXPECT_EQ(d->Status, 4);
             EXPECT_EQ(d->Details->ID, "bob");
             EXPECT_EQ(d->Details->FullName, "");
         }},
        {"friend details of the wrong class", Reply(102, 0) + Writer().Str("bob").Out() + FriendState("bob", 1),
         [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"chat joined", Reply(141, 0) + Writer().Str("C-1").Out() + Words({"alice", "bob"}),
         [](auto& e) {
             auto* j = ChatOf<TChatJoinMsg>(e);
             ASSERT_TRUE(j);
             EXPECT_EQ(j->ChatID, "C-1");
             EXPECT_EQ(j->Members->Words(), (std::vector<std::string>{"alice", "bob"}));
         }},
        {"chat full", Reply(141, 11) + Writer().Str("C-1").Out(),
         [](auto& e) {
             auto* c = ChatOf<TChatCloseMsg>(e);
             ASSERT_TRUE(c);
             EXPECT_EQ(c->ChatID, "C-1");
             EXPECT_EQ(c->Code, 11);
         }},
        {"chat members that are a list", Reply(141, 0) + Writer().Str("C-1").Out() + List("TObject", {}),
         [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"chat line", Reply(143, 5) + Writer().Str("C-1").Str("bob").Str(std::string("a\0b", 3)).Out(),
         [](auto& e) {
             auto* m = ChatOf<TChatMessage>(e);
             ASSERT_TRUE(m);
             EXPECT_EQ(m->From, "bob");
             EXPECT_EQ(m->Text, std::string("a\0b", 3));
         }},
        {"chat left", Reply(145, 0) + Writer().Str("C-1").Str("bob").Out(),
         [](auto& e) { EXPECT_EQ(ChatOf<TChatLeaveMsg>(e)->User, "bob"); }},
        {"friendship request refused: the error, then the answer for the window that asked", Reply(40, 4),
         [](auto& e) {
             ASSERT_EQ(e.size(), 2u);
             ASSERT_TRUE(std::holds_alternative<ev::ErrorPosted>(e[0]));
             EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, ErrorText(4));
             ASSERT_TRUE(std::holds_alternative<ev::FriendshipRequestAnswered>(e[1]));
             EXPECT_EQ(EventOf<ev::FriendshipRequestAnswered>(e)->Status, 4);
         }},
        {"friendship request taken", Reply(40, 0),
         [](auto& e) {
             ASSERT_EQ(e.size(), 1u);
             ASSERT_TRUE(EventOf<ev::FriendshipRequestAnswered>(e));
             EXPECT_EQ(EventOf<ev::FriendshipRequestAnswered>(e)->Status, 0);
         }},
        {"chat leave refused", Reply(145, 15),
         [](auto& e) {
             ASSERT_EQ(e.size(), 1u);
             EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, ErrorText(15));
         }},
        {"chat closed", Reply(147, 0) + Writer().Str("C-1").Out(),
         [](auto& e) { EXPECT_EQ(ChatOf<TChatCloseMsg>(e)->Code, 0); }},
        {"chat close refused", Reply(147, 5),
         [](auto& e) {
             ASSERT_EQ(e.size(), 1u);
             EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, ErrorText(5));
         }},
        {"user search", Reply(150, 0) + List("TFriendSearch", {Writer().Int32(idFriendSearch).Int32(1).Str("bob").Str(
                                                                    "Bob").Str("b@x").Out()}),
         [](auto& e) {
             auto* r = EventOf<ev::SearchResult>(e);
             ASSERT_TRUE(r && r->Rows);
             EXPECT_EQ(static_cast<TFriendSearch*>(r->Rows->GetFirst())->EmailAddress, "b@x");
         }},
        {"user search refused", Reply(150, 5),
         [](auto& e) {
             ASSERT_EQ(e.size(), 2u);
             EXPECT_EQ(std::get<ev::ErrorPosted>(e[0]).Text, ErrorText(5));
             EXPECT_FALSE(std::get<ev::SearchResult>(e[1]).Rows);
         }},
        {"user search of forum rows", Reply(150, 0) + List("TFriendSearch", {Writer().Int32(idForumsSearch).Int32(1).Str(
                                                                                "t").Str("d").Int32(1).Out()}),
         [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"forum search", Reply(151, 0) + List("TForumsSearch", {Writer().Int32(idForumsSearch).Int32(1).Str("Soup").Str(
                                                                    "About soup").Int32(4).Out()}),
         [](auto& e) {
             auto* r = EventOf<ev::ForumSearchResult>(e);
             ASSERT_TRUE(r && r->Rows);
             EXPECT_EQ(static_cast<TForumsSearch*>(r->Rows->GetFirst())->Chatters, 4);
         }},
        {"forum search refused", Reply(151, 5),
         [](auto& e) {
             ASSERT_EQ(e.size(), 2u);
             EXPECT_EQ(std::get<ev::ErrorPosted>(e[0]).Text, ErrorText(5));
             EXPECT_FALSE(std::get<ev::ForumSearchResult>(e[1]).Rows);
         }},
        {"ignore list", Reply(160, 0) + Words({"carol"}),
         [](auto& e) { EXPECT_EQ(EventOf<ev::IgnoreList>(e)->IDs->Words(), std::vector<std::string>{"carol"}); }},
        {"ignore list refused", Reply(160, 5),
         [](auto& e) {
             ASSERT_EQ(e.size(), 1u);
             EXPECT_TRUE(EventOf<ev::ErrorPosted>(e));
         }},
        {"key update refused", Reply(170, 3), [](auto& e) { EXPECT_EQ(EventOf<ev::KeyUpdated>(e)->Status, 3); }},
        {"unknown code, no error", Reply(99, 0), [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"unknown code, an error", Reply(99, 5),
         [](auto& e) { EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, ErrorText(5)); }},
        // More likely bytes read under a wrong key than a word of the server.
        {"unknown code, an error outside the table", Reply(99, 300), [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"acknowledgement of a friendship request", Reply(40, 17),
         [](auto& e) { EXPECT_EQ(EventOf<ev::ErrorPosted>(e)->Text, ErrorText(17)); }},
        {"a string longer than the bytes left", Reply(145, 0) + Writer().Str("C-1").Int32(1000).Out() + Bytes(5, 'x'),
         [](auto& e) { EXPECT_TRUE(e.empty()); }},
        {"a body cut short", Writer().Int16(120).Int32(1).Out(), [](auto& e) { EXPECT_TRUE(e.empty()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A list is handed on only as the answer to the request under way.
        const TCommandCode code = static_cast<TCommandCode>(row.body[0] | row.body[1] << 8);
        auto e = code == cmd::GetFriends ? DeliverList(code, row.body) : Deliver(row.body);
        row.check(e);
    }
}

TEST_F(ClientWorkerTest, AcceptedLoginIsPostedBeforeTheFriendsListIsAskedFor) {
    auto e = Deliver(Reply(10, 0));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::LoggedIn>(e[0]));
    ASSERT_TRUE(WaitSent(120));
    ASSERT_TRUE(WaitSent(63));
}

TEST_F(ClientWorkerTest, MessagesOfTheDayArePostedAsCountedAndAcknowledgedOnlyOnceStored) {
    auto e = DeliverMotds(Reply(63, 0) + Writer().Int32(2).Out() +
                          List("TMOTD", {Motd(1, "Welcome"), Motd(2, "News")}));
    auto* m = EventOf<ev::Motds>(e);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Items->Count(), 2);
    EXPECT_EQ(static_cast<TMOTD*>(m->Items->GetItem(1))->Body->RTF, "News");
    // The worker does not acknowledge them: the store does, once it has them.
    EXPECT_EQ(Count(62), 0u);
    engine->MotdsStored(*m->Items, 2);
    ASSERT_TRUE(WaitSent(62));
    EXPECT_EQ(Sent(62).back().Body, Writer().Int16(62).Int32(1).Int32(2).Out());
    engine->MotdsStored(*m->Items, 0);
    EXPECT_EQ(Count(62), 1u);

    struct TCase {
        int32_t Count;
        std::vector<Bytes> Listed;
        int32_t Posted;
    };
    const std::vector<TCase> cases = {
        {0, {}, 0},
        {5, {Motd(3, "Later")}, 1},                     // fewer listed than counted
        {1, {Motd(4, "One"), Motd(5, "Uncounted")}, 1},  // more listed than counted
        {-3, {Motd(6, "Odd")}, 0},
    };
    for (const TCase& c : cases) {
        auto posted = DeliverMotds(Reply(63, 0) + Writer().Int32(c.Count).Out() + List("TMOTD", c.Listed));
        auto* got = EventOf<ev::Motds>(posted);
        ASSERT_TRUE(got) << c.Count;
        EXPECT_EQ(got->Items->Count(), c.Posted) << c.Count;
    }
    EXPECT_EQ(Count(62), 1u);
}

// Two logins in quick succession each ask for the messages of the day: the
// second request gives up the first, whose list, coming after all, is
// dropped; so is a list nobody asked for.
TEST_F(ClientWorkerTest, OnlyTheListOfTheRequestUnderWayIsHandedOn) {
    struct TList {
        TCommandCode Code;
        Bytes Body;
        std::function<void()> Ask;
        std::function<bool(std::vector<TEngineEvent>&)> HandedOn;
    };
    const TList lists[] = {
        {cmd::GetMOTDs, Reply(63, 0) + Writer().Int32(1).Out() + List("TMOTD", {Motd(1, "Welcome")}),
         [&] { router().GetMOTDs(); }, [](auto& e) { return EventOf<ev::Motds>(e) != nullptr; }},
        {cmd::GetFriends,
         Reply(120, 0) + Writer().Bool(false).Bool(false).Out() +
             List("TFriendState", {FriendState("bob", 1)}),
         [&] { router().GetFriends(); }, [](auto& e) { return EventOf<ev::FriendStates>(e) != nullptr; }},
    };
    for (const TList& l : lists) {
        SCOPED_TRACE(l.Code);
        const size_t before = Count(l.Code);
        l.Ask();
        ASSERT_TRUE(WaitSent(l.Code, before + 1));
        l.Ask();
        ASSERT_TRUE(WaitSent(l.Code, before + 2));
        const TReceived first = Sent(l.Code)[before], second = Sent(l.Code)[before + 1];
        const auto handedOn = [&](const TReceived* request) {
            auto e = Deliver(l.Body, TSendMode::smSend, request);
            return l.HandedOn(e);
        };
        EXPECT_FALSE(handedOn(&first));
        EXPECT_FALSE(handedOn(nullptr));
        EXPECT_TRUE(handedOn(&second));
        // Answered: a copy of the answer is not handed on again.
        EXPECT_FALSE(handedOn(&second));
    }
}

// The server counts an acknowledgement from the first message it still holds,
// and each list starts there: a list may repeat what an acknowledgement on its
// way counted already, and only the rest are counted again.
TEST_F(ClientWorkerTest, AListIsAcknowledgedForWhatNoAcknowledgementCountedBefore) {
    // "B'" is B's text written a second later: a message of its own.
    const auto list = [](const std::vector<std::string>& Names) {
        auto motds = std::make_unique<TLinkedList>(&TMOTD::StaticClass(), coOwner);
        for (std::string name : Names) {
            auto motd = std::make_unique<TMOTD>();
            motd->Sender = "#server";
            motd->Sent = 45000.0;
            if (name.ends_with('\'')) {
                name.pop_back();
                motd->Sent += 1.0 / 86400;
            }
            motd->Body = TRichMessage::CreateText(name);
            motds->Add(std::unique_ptr<TObject>(std::move(motd)));
        }
        return motds;
    };
    struct TStep {
        const char* Name;
        std::vector<std::string> Listed;
        int32_t Stored;
        int32_t Acknowledged;  // 0: none goes
    };
    const TStep steps[] = {
        {"the first list", {"A", "B"}, 2, 2},
        {"the same again, asked for before the acknowledgement reached the server", {"A", "B"}, 2, 0},
        {"one added meanwhile", {"A", "B", "C"}, 3, 1},
        {"one stored of what was acknowledged before", {"A", "B", "C", "D"}, 1, 0},
        {"asked for after the acknowledgements arrived; the second not stored", {"D", "B'", "E"}, 1, 1},
        {"what was stored of the last list comes again with one more", {"D", "B'", "E"}, 3, 2},
        {"none stored", {"F"}, 0, 0},
        {"what the server let go of is forgotten: the same text again is new", {"A", "F"}, 2, 2},
    };
    size_t sent = 0;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        const auto motds = list(step.Listed);
        engine->MotdsStored(*motds, step.Stored);
        if (step.Acknowledged == 0) continue;
        ++sent;
        ASSERT_TRUE(WaitSent(62, sent));
        EXPECT_EQ(Count(62), sent);
        EXPECT_EQ(Sent(62).back().Body, Writer().Int16(62).Int32(1).Int32(step.Acknowledged).Out());
    }
}

TEST_F(ClientWorkerTest, PresenceNoticeIsAnsweredWhateverItSays) {
    struct Row {
        Bytes body;
        std::optional<int16_t> posted;
    };
    const Row rows[] = {
        {Reply(80, 0) + Writer().Str("bob").Int16(2).Out(), 2},
        {Reply(80, 0) + Writer().Str("bob").Int16(9).Out(), psOnline},
        {Reply(80, 5), std::nullopt},
        {Writer().Int16(80).Int32(1).Out(), std::nullopt},  // unreadable: answered all the same
    };
    for (const Row& row : rows) {
        const size_t answers = Count(80);
        auto e = Deliver(row.body, TSendMode::smConfirmed);
        ASSERT_TRUE(WaitSent(80, answers + 1));
        const TReceived answer = Sent(80).back();
        EXPECT_EQ(answer.Body, rawwire::Hex("50 00 01 00 00 00"));
        EXPECT_EQ(answer.Kind, TEnvelopeKind::ekSymmetric);
        auto* changed = EventOf<ev::FriendStateChanged>(e);
        EXPECT_EQ(changed != nullptr, row.posted.has_value());
        if (changed) {
            EXPECT_EQ(changed->ID, "bob");
            EXPECT_EQ(changed->State, *row.posted);
        }
    }
    // Confirmed: the server holds no notice unanswered.
    EXPECT_TRUE(udptest::WaitUntil([&] { return server->WaitingCount() == 0; }));
}

TEST_F(ClientWorkerTest, AFetchedLetterIsPostedOnceAndAcknowledgedOnlyOnceStored) {
    const auto replyFor = [](int64_t id, const std::string& text) {
        auto letter = TLetter::CreateText("bob", "", text, "alice");
        return Reply(60, 0) + Writer().Int64(id).Data(letter->PackPK(*TestKey(1)->Public)).Out();
    };
    const auto ack = [](int64_t id) { return Writer().Int16(61).Int32(1).Int64(id).Out(); };
    auto e = Deliver(replyFor(77, "Hello Alice"));
    auto* arrived = EventOf<ev::LetterArrived>(e);
    ASSERT_TRUE(arrived);
    auto* got = dynamic_cast<TLetter*>(arrived->Dispatch.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Body->RTF, "Hello Alice");
    EXPECT_EQ(arrived->MessageID, 77);
    // Handed on is not stored: the server keeps it.
    EXPECT_EQ(Count(61), 0u);
    // The same reply again (a re-send crossed it): not shown twice.
    EXPECT_TRUE(Deliver(replyFor(77, "Hello Alice")).empty());
    EXPECT_EQ(Count(61), 0u);

    engine->MessageStored(77);
    ASSERT_TRUE(WaitSent(61));
    EXPECT_EQ(Sent(61).back().Body, ack(77));

    // One the user interface could not store is neither acknowledged nor
    // forgotten: asked for again, it is handed on again.
    e = Deliver(replyFor(78, "Hello again"));
    ASSERT_TRUE(EventOf<ev::LetterArrived>(e));
    engine->MessageNotStored(78);
    EXPECT_FALSE(engine->FetchedIDs.Contains("78"));
    e = Deliver(replyFor(78, "Hello again"));
    ASSERT_TRUE(EventOf<ev::LetterArrived>(e));
    EXPECT_EQ(EventOf<ev::LetterArrived>(e)->MessageID, 78);
    EXPECT_EQ(Count(61), 1u);

    // A failed fetch says nothing.
    e = Deliver(Reply(60, 6));
    EXPECT_TRUE(e.empty());
}

TEST_F(ClientWorkerTest, OnlyWhatAPeerMaySendIsTakenFromTheNetwork) {
    const auto recipients = TDispatch::OneRecipient("alice");
    auto planted = TDispatchStore::CreateCopy(*TLetter::CreateText("bob", "", "Trust me", "alice"));
    planted->SignatureState = TSignatureState::ssVerified;
    planted->Read = true;
    planted->Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>("../../.ssh/id_rsa", 1, "")));
    struct Row {
        const char* name;
        std::unique_ptr<TDispatch> dispatch;
        bool taken;
    };
    Row rows[] = {
        {"a letter", TLetter::CreateText("bob", "", "Hello", "alice"), true},
        {"a request", std::make_unique<TRequest>("bob", "alice", rtFriendshipRequest, "hi", "", "", 0), true},
        {"a stored message", std::move(planted), false},
        {"an index entry", std::make_unique<TDispatchIdx>("bob", "Trust me", recipients.get()), false},
        {"a bare dispatch", std::make_unique<TDispatch>("bob", recipients.get()), false},
    };
    int64_t id = 600;
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++id;
        const size_t acks = Count(61);
        auto e = Deliver(Reply(60, 0) + Writer().Int64(id).Data(row.dispatch->PackPK(*TestKey(1)->Public)).Out());
        auto* arrived = EventOf<ev::LetterArrived>(e);
        EXPECT_EQ(arrived != nullptr, row.taken);
        EXPECT_EQ(e.size(), row.taken ? 1u : 0u);
        if (arrived) {
            EXPECT_EQ(arrived->Dispatch->ClassName(), row.dispatch->ClassName());
        }
        // Never acknowledged as a letter.
        EXPECT_EQ(Count(61), acks);
    }
}

TEST_F(ClientWorkerTest, LetterThatCannotBeOpenedIsReportedAndAcknowledged) {
    const Bytes garbage = {1, 0, 0x13, 0x37, 0x42, 0x99, 0x01, 0x02};
    const Bytes forBob =
        TLetter::CreateText("carol", "", "Not for Alice", "bob")->PackPK(*TestKey(2)->Public);
    int64_t id = 500;
    for (const Bytes& data : {garbage, forBob}) {
        ++id;
        auto e = Deliver(Reply(60, 0) + Writer().Int64(id).Data(data).Out());
        ASSERT_EQ(e.size(), 1u);
        auto* error = EventOf<ev::ErrorPosted>(e);
        ASSERT_TRUE(error);
        EXPECT_NE(error->Text.find(std::to_string(id)), std::string::npos) << error->Text;
        ASSERT_TRUE(udptest::WaitUntil([&] {
            for (const auto& r : Sent(61))
                if (r.Body == Writer().Int16(61).Int32(1).Int64(id).Out()) return true;
            return false;
        }));
    }
}

TEST_F(ClientWorkerTest, NewMessageNoticeFetchesItOnce) {
    // Notice 31 for message 5, byte for byte.
    const Bytes notice = rawwire::Hex("1F 00 01 00 00 00 05 00 00 00 00 00 00 00");
    Deliver(notice);
    Deliver(notice);
    size_t fives = 0;
    for (const auto& r : Sent(60))
        fives += r.Body == Writer().Int16(60).Int32(1).Int64(5).Out() ? 1 : 0;
    EXPECT_EQ(fives, 1u);
}

TEST_F(ClientWorkerTest, PingReplyFetchesWaitingMessagesAPacingApart) {
    router().Ping();
    ASSERT_TRUE(WaitSent(30));
    const TReceived ping = Sent(30).back();
    const size_t fetches = Count(60);
    server->SendToClient(Reply(30, 0) + List("TWrapInt64", {WrapInt64(11), WrapInt64(12), WrapInt64(13)}),
                         &ping);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(WaitSent(60, fetches + n));
        if (n == 3) break;
        // The next waits until the clock has moved on by the pacing.
        ASSERT_TRUE(clock.WaitForSleeper(clock.Now() + timings.FetchPacing));
        EXPECT_EQ(SentSince(60, fetches), n);
        clock.Advance(timings.FetchPacing);
    }
    ASSERT_TRUE(udptest::WaitUntil([&] { return !engine->PingPending; }));
    std::vector<Bytes> bodies;
    for (const auto& r : Sent(60))
        bodies.push_back(r.Body);
    for (int64_t id : {11, 12, 13})
        EXPECT_EQ(std::count(bodies.begin(), bodies.end(), Writer().Int16(60).Int32(1).Int64(id).Out()), 1);

    // The same list again asks for none of them, and waits for nothing.
    router().Ping();
    ASSERT_TRUE(WaitSent(30, 2));
    Deliver(Reply(30, 0) + List("TWrapInt64", {WrapInt64(11), WrapInt64(12), WrapInt64(13)}),
            TSendMode::smSend, &Sent(30).back());
    EXPECT_EQ(SentSince(60, fetches), 3u + 1u);  // and the marker's
    EXPECT_FALSE(engine->PingPending);
}

TEST_F(ClientWorkerTest, APingSentWhileTheLastReplysFetchesArePacedStaysUnderWay) {
    router().Ping();
    ASSERT_TRUE(WaitSent(30));
    const TReceived ping = Sent(30).back();
    const size_t fetches = Count(60);
    server->SendToClient(Reply(30, 0) + List("TWrapInt64", {WrapInt64(21), WrapInt64(22)}), &ping);
    ASSERT_TRUE(WaitSent(60, fetches + 1));
    // The worker waits out the pacing; the answered Ping no longer holds
    // the next one back.
    ASSERT_FALSE(engine->PingPending);
    router().Ping();
    ASSERT_TRUE(WaitSent(30, 2));
    ASSERT_TRUE(clock.WaitForSleeper(clock.Now() + timings.FetchPacing));
    clock.Advance(timings.FetchPacing);
    ASSERT_TRUE(WaitSent(60, fetches + 2));
    // With one worker the marker is handled only after the paced reply.
    Deliver(Reply(170, 0));
    EXPECT_TRUE(engine->PingPending);
}

TEST_F(ClientWorkerTest, PingFlagIsClearedWhateverTheReply) {
    Bytes cut = Reply(30, 0) + List("TWrapInt64", {WrapInt64(11)});
    cut.resize(cut.size() - 3);
    struct Row {
        const char* name;
        Bytes body;
    };
    const Row rows[] = {
        {"another error", Reply(30, 5)},
        {"a list of strings", Reply(30, 0) + List("TWrapString", {WrapString("11")})},
        {"a list cut short", cut},
        {"no list at all", Reply(30, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t pings = Count(30);
        router().Ping();
        ASSERT_TRUE(engine->PingPending);
        ASSERT_TRUE(WaitSent(30, pings + 1));
        const size_t logins = Count(10);
        const size_t fetches = Count(60);
        auto e = Deliver(row.body, TSendMode::smSend, &Sent(30).back());
        EXPECT_FALSE(engine->PingPending);
        EXPECT_TRUE(e.empty());
        EXPECT_EQ(Count(10), logins);
        EXPECT_EQ(Count(60), fetches + 1);  // the marker's
    }
}

TEST_F(ClientWorkerTest, PingReplyOfAForgottenLoginLogsInOnceWithANewPair) {
    router().Ping();
    ASSERT_TRUE(WaitSent(30));
    const std::string keyID = router().SessionKeyID();
    server->SendToClient(Reply(30, 28), &Sent(30).back());
    ASSERT_TRUE(WaitSent(10, 2));
    ASSERT_TRUE(udptest::WaitUntil([&] { return !engine->PingPending; }));
    EXPECT_NE(router().SessionKeyID(), keyID);
    // Under the new pair from here on: the next exchange works, and there
    // was only the one Login.
    Deliver(Reply(170, 0));
    EXPECT_EQ(Count(10), 2u);
}

TEST_F(ClientWorkerTest, AFetchTheStoppedRouterLeftUnansweredIsAskedForByTheNext) {
    ASSERT_TRUE(router().FetchMessage(77));
    ASSERT_TRUE(WaitSent(60));
    EXPECT_FALSE(router().FetchMessage(77));
    // Its answer never comes to this router.
    engine->StopRouter();
    engine->Router = std::make_unique<TClientRouter>(*engine, 1, std::to_string(server->Port()), "127.0.0.1");
    engine->Router->Start(true);
    LogIn();
    EXPECT_TRUE(router().FetchMessage(77));
    EXPECT_TRUE(WaitSent(60, 2));
}

TEST_F(ClientWorkerTest, AfterTheLogoutNothingLogsInAgainOnItsOwn) {
    // A Ping under way as the user logs off, answered by a server that has
    // ended the session: a new Login would bring the user back online.
    router().Ping();
    ASSERT_TRUE(WaitSent(30));
    router().Logout();
    ASSERT_TRUE(WaitSent(130));
    // Unanswered for longer than the keep-alive waits: no new Login either.
    clock.Advance(timings.PingAnswerWait + std::chrono::seconds(1));
    router().WatchPing();
    Deliver(Reply(30, 28), TSendMode::smSend, &Sent(30).back());
    EXPECT_FALSE(engine->PingPending);
    // Nor does the keep-alive send another Ping.
    router().Ping();
    router().GetIgnoreList();
    ASSERT_TRUE(WaitSent(160));
    EXPECT_EQ(Count(10), 1u);
    EXPECT_EQ(Count(30), 1u);
    // A Login of the user's own starts the session again, Pings and all.
    LogIn();
    router().Ping();
    EXPECT_TRUE(WaitSent(30, 2));
}

// ---- letters with attachments

class ClientWorkerFetchTest : public ClientWorkerTest {
protected:
    void SetUp() override {
        // One fetch at a time and one more waiting; a silent sender is
        // waited for until the test stops the client.
        timings.Transfer.ConnectTimeout = std::chrono::seconds(5);
        timings.Transfer.LineTimeout = timings.Transfer.BlockTimeout = std::chrono::minutes(10);
        timings.AttachmentFetchers = 1;
        timings.MaxWaitingFetches = 1;
        ClientWorkerTest::SetUp();
    }

    // Reply 60 with a letter from bob whose attachments are offered at port.
    static Bytes LetterReply(int64_t id, const std::string& text, const TTransferDesc& offer,
                             const std::string& port) {
        auto letter = TLetter::CreateText("bob", "", text, "alice");
        letter->TransferID = offer.ID;
        letter->AttachmentKey = offer.Key;
        letter->SenderHost = "127.0.0.1";
        letter->SenderPort = port;
        return Reply(60, 0) + Writer().Int64(id).Data(letter->PackPK(*TestKey(1)->Public)).Out();
    }
    static TTransferDesc NoOffer() {
        TTransferDesc offer;
        offer.ID = NewGUIDString();
        offer.Key = RandomString(16);
        return offer;
    }
    bool Acked(int64_t id, size_t times = 1) {
        return udptest::WaitUntil([&] { return AcksOf(id) >= times; });
    }
    size_t AcksOf(int64_t id) {
        const Bytes ack = Writer().Int16(61).Int32(1).Int64(id).Out();
        size_t n = 0;
        for (const auto& r : Sent(61))
            n += r.Body == ack ? 1 : 0;
        return n;
    }
    // Asks for the message as a notice would, so it counts as asked for.
    void Announce(int64_t id) { Deliver(Writer().Int16(31).Int32(1).Int64(id).Out()); }
    // The server takes the last acknowledgement of the message.
    void AnswerAck(int64_t id, int16_t status = 0) {
        const Bytes ack = Writer().Int16(61).Int32(1).Int64(id).Out();
        const std::vector<TReceived> acks = Sent(61);
        const auto it =
            std::find_if(acks.rbegin(), acks.rend(), [&](const TReceived& r) { return r.Body == ack; });
        ASSERT_NE(it, acks.rend());
        server->SendToClient(Reply(61, status), &*it);
    }
    bool KeptArchives(size_t n) {
        return udptest::WaitUntil([&] { return FilesIn(engine->FetchedDir) == n; });
    }
    // The letter carries the offer's files, as its sender attached them.
    void ExpectFiles(const ev::LetterArrived& arrived, const TTransferDesc& offer, const Files& files) {
        auto* letter = dynamic_cast<TLetter*>(arrived.Dispatch.get());
        ASSERT_TRUE(letter && letter->Attachments);
        EXPECT_EQ(PlainFiles(*letter->Attachments, offer.Key, folder.Text()), files);
    }
    // The letter comes without its attachments, after the one error that
    // names its sender as the cause.
    void ExpectHandedOnWithoutAttachments(int64_t id) {
        auto arrived = events.WaitFor<ev::LetterArrived>();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(arrived->MessageID, id);
        EXPECT_EQ(events.Count<ev::ErrorPosted>(), 1u);
        auto* letter = dynamic_cast<TLetter*>(arrived->Dispatch.get());
        ASSERT_TRUE(letter);
        EXPECT_EQ(letter->TransferID, "");
        EXPECT_FALSE(letter->Attachments);
        auto error = events.WaitFor<ev::ErrorPosted>({}, std::chrono::milliseconds(0));
        ASSERT_TRUE(error);
        EXPECT_EQ(
            error->Text,
            "A message from bob has arrived with an attachment, but attempts to retrieve the attachment from "
            "them have failed.");
    }
    // The session ends and another begins, on the same engine and folder.
    void NewSession() {
        engine->StopRouter();
        engine->Router =
            std::make_unique<TClientRouter>(*engine, 1, std::to_string(server->Port()), "127.0.0.1");
        engine->Router->Start(true);
        LogIn();
    }
};

TEST_F(ClientWorkerFetchTest, AttachmentsAreInBeforeTheLetterIsPostedAndAcknowledged) {
    engine->StartXMit();
    const TTransferDesc offer =
        engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", {{"deep/note.txt", "bee"}}));
    const std::string port = engine->XMit->AwaitAddress(std::chrono::seconds(10)).Port;

    server->SendToClient(LetterReply(900, "with attachments", offer, port));
    auto arrived = events.WaitFor<ev::LetterArrived>();
    ASSERT_TRUE(arrived);
    auto* letter = dynamic_cast<TLetter*>(arrived->Dispatch.get());
    ASSERT_TRUE(letter && letter->Attachments);
    EXPECT_EQ(letter->TransferID, offer.ID);
    EXPECT_EQ(arrived->MessageID, 900);
    EXPECT_EQ(PlainFiles(*letter->Attachments, offer.Key, folder.Text()), (Files{{"note.txt", "bee"}}));
    EXPECT_EQ(AcksOf(900), 0u);
    engine->MessageStored(900);
    ASSERT_TRUE(Acked(900));
    // Its archive waited only for the letter to be stored.
    EXPECT_EQ(FilesIn(engine->TempDir), 0u);
    // The serving side settles just after its last byte went out.
    EXPECT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 0; }));

    // The same reply again: neither fetched (the offer is gone, so that
    // would fail) nor shown nor acknowledged again.
    auto e = Deliver(LetterReply(900, "with attachments", offer, port));
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(AcksOf(900), 1u);

    // A sender nobody answers for: the letter comes after the error naming
    // the sender, without its transfer ID, for the user interface to store.
    // The one fetcher would have failed the fetch above before this one.
    server->SendToClient(LetterReply(901, "from afar", NoOffer(), std::to_string(FreePort())));
    ExpectHandedOnWithoutAttachments(901);
    EXPECT_EQ(FilesIn(engine->TempDir), 0u);
}

// Attachments that cannot be written here (the Attachments folder is a
// file): the sender is not asked, so its offer is not spent; the letter is
// neither handed on nor acknowledged, and the user is told the cause once,
// however often it comes. Once the folder is back, the letter that comes
// again is fetched and handed on, attachments and all.
TEST_F(ClientWorkerFetchTest, AttachmentsThatCannotBeWrittenHereLeaveTheLetterAndTheOfferAsTheyWere) {
    engine->StartXMit();
    const std::string port = engine->XMit->AwaitAddress(std::chrono::seconds(10)).Port;
    const Files files = {{"note.txt", "bee"}};
    const TTransferDesc offer = engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", files));
    const std::filesystem::path attachments = std::filesystem::path(engine->AttachDir).parent_path();
    std::filesystem::remove_all(attachments);
    std::ofstream(attachments) << "in the way";
    const auto comes = [&] {
        Announce(930);
        ASSERT_TRUE(engine->FetchedIDs.Contains("930"));
        server->SendToClient(LetterReply(930, "no room", offer, port));
    };
    // Until it is left on the server, free to be asked for again.
    const auto left = [&] { return udptest::WaitUntil([&] { return !engine->FetchedIDs.Contains("930"); }); };

    comes();
    auto error = events.WaitFor<ev::ErrorPosted>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text,
              "A message from bob has arrived with an attachment, but the attachment could not be stored: "
              "Cannot write \"" +
                  engine->AttachDir +
                  "\". Not a directory\r\nThe message stays on the server and is fetched again later.");
    ASSERT_TRUE(left());
    // Again while the folder is still in the way: the user is not told again.
    comes();
    ASSERT_TRUE(left());
    EXPECT_EQ(events.Size(), 0u);
    EXPECT_EQ(engine->XMit->PendingCount(), 1);

    std::filesystem::remove(attachments);
    std::filesystem::create_directories(attachments);
    comes();
    auto arrived = events.WaitFor<ev::LetterArrived>();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->MessageID, 930);
    ExpectFiles(*arrived, offer, files);
    EXPECT_EQ(AcksOf(930), 0u);
    EXPECT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 0; }));
    engine->MessageStored(930);
    ASSERT_TRUE(Acked(930));
    AnswerAck(930);
    EXPECT_TRUE(KeptArchives(0));
    EXPECT_EQ(events.Size(), 0u);
}

// An archive whose expansion failed here (a limit on the size of files, as a
// quota sets one) is kept: the letter stays on the server, the user told why,
// and it is unpacked from the kept archive when the letter comes again, in a
// later session too, though the sender served its one fetch long before.
TEST_F(ClientWorkerFetchTest, AnArchiveThatCouldNotBeExpandedIsKeptForTheLetterToComeAgain) {
    engine->StartXMit();
    const std::string port = engine->XMit->AwaitAddress(std::chrono::seconds(10)).Port;
    // Compresses to far less than the limit, expands to far more.
    const Files files = {{"big.txt", std::string(300000, 'b')}};
    const TTransferDesc offer = engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", files));
    {
        testsupport::FileSizeLimit limit(64 << 10);
        Announce(940);
        server->SendToClient(LetterReply(940, "kept", offer, port));
        auto error = events.WaitFor<ev::ErrorPosted>();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->Text.ends_with(
            ".tmp\". File too large\r\nThe message stays on the server and is fetched again later."))
            << error->Text;
        ASSERT_TRUE(udptest::WaitUntil([&] { return !engine->FetchedIDs.Contains("940"); }));
    }
    EXPECT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 0; }));
    EXPECT_EQ(FilesIn(engine->FetchedDir), 1u);

    // The session ends and another begins.
    NewSession();
    EXPECT_EQ(FilesIn(engine->FetchedDir), 1u);

    Announce(940);
    server->SendToClient(LetterReply(940, "kept", offer, port));
    auto arrived = events.WaitFor<ev::LetterArrived>();
    ASSERT_TRUE(arrived);
    ExpectFiles(*arrived, offer, files);
    EXPECT_EQ(events.Size(), 0u);
    engine->MessageStored(940);
    ASSERT_TRUE(Acked(940));
    AnswerAck(940);
    EXPECT_TRUE(KeptArchives(0));
    EXPECT_EQ(FilesIn(engine->TempDir), 0u);
}

// An archive of 64 bytes announcing 4 GiB, fetched by a recipient with
// little room: no archive of that length expands to that, so the archive is
// bad, the sender's fault, and not a shortage here. The letter is handed on
// once, without attachments, the sender named; nothing is kept.
TEST_F(ClientWorkerFetchTest, AnArchiveAnnouncingMoreThanItCanHoldIsTheSendersFaultHoweverSmallTheDisk) {
    testsupport::SmallDisk disk(engine->TempDir, 1 << 20);
    TQ_REQUIRE_SMALL_DISK(disk);
    const TTransferDesc offer = NoOffer();
    const std::string archive = EncryptString("!HZL\xFF\xFF\xFF\xFF" + std::string(56, '\0'), offer.Key);
    ASSERT_EQ(archive.size(), 64u);
    FakeSender sender("64\r\n" + archive, false);

    Announce(970);
    server->SendToClient(LetterReply(970, "announces too much", offer, sender.Port()));
    ExpectHandedOnWithoutAttachments(970);
    EXPECT_EQ(events.Size(), 0u);
    EXPECT_TRUE(engine->FetchedIDs.Contains("970"));
    EXPECT_EQ(FilesIn(engine->FetchedDir), 0u);
    EXPECT_EQ(FilesIn(engine->TempDir), 0u);

    // The same reply again: neither fetched nor handed on again.
    EXPECT_TRUE(Deliver(LetterReply(970, "announces too much", offer, sender.Port())).empty());
    EXPECT_EQ(sender.Connections(), 1);
    engine->MessageStored(970);
    ASSERT_TRUE(Acked(970));
}

// Kept archives take at most 64 KiB together.
class ClientWorkerKeptBoundTest : public ClientWorkerFetchTest {
protected:
    void SetUp() override {
        timings.MaxKeptArchiveBytes = 64 << 10;
        ClientWorkerFetchTest::SetUp();
    }
};

// While a letter's archive is kept (the letter not stored yet), a further
// letter whose archive would take the kept ones past their bound waits on the
// server: its sender is not asked, or is reset once it has told a size past
// the bound, so its offer is not spent; the user is told once, and the kept
// archive stays. An archive larger than the bound comes while none is kept,
// and archives an earlier run kept count from the start. Once the kept
// letter is stored and its archive gone, the waiting one is fetched.
TEST_F(ClientWorkerKeptBoundTest, PastTheBoundOnKeptArchivesALetterWaitsOnTheServer) {
    engine->StartXMit();
    const std::string port = engine->XMit->AwaitAddress(std::chrono::seconds(10)).Port;
    FetchRelay relay(plat::ParsePort(port));
    struct Case {
        const char* what;
        size_t kept;      // the kept letter's file, of noise
        int asked;        // fetches of the waiting letter that reach its sender, each time it comes
        bool earlierRun;  // the archive was kept by an earlier run
    };
    const Case cases[] = {
        {"the kept archive alone is past the bound", 80000, 0, false},
        {"the waiting archive's size would pass the bound", 30000, 1, false},
        {"kept by an earlier run", 80000, 0, true},
    };
    int64_t id = 980;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t keptID = id++, waitingID = id++;
        const Files keptFiles = {{"kept.bin", Noise(c.kept, 1)}};
        const Files waitingFiles = {{"waiting.bin", Noise(40000, 2)}};
        const TTransferDesc kept =
            engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", keptFiles));
        const TTransferDesc waiting =
            engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", waitingFiles));
        const auto keptComes = [&] {
            Announce(keptID);
            server->SendToClient(LetterReply(keptID, "kept", kept, port));
            auto arrived = events.WaitFor<ev::LetterArrived>();
            ASSERT_TRUE(arrived);
            ExpectFiles(*arrived, kept, keptFiles);
        };
        const auto waitingComes = [&] {
            Announce(waitingID);
            server->SendToClient(LetterReply(waitingID, "waiting", waiting, relay.Port()));
        };
        keptComes();
        ASSERT_TRUE(KeptArchives(1));
        ASSERT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 1; }));
        if (c.earlierRun) {
            engine->FetchedIDs.Remove(std::to_string(keptID));
            engine->DeliveredIDs.Remove(std::to_string(keptID));
            NewSession();
        }
        const int fetches = relay.Fetches();
        const auto leftOnServer = [&] {
            return udptest::WaitUntil(
                [&] { return !engine->FetchedIDs.Contains(std::to_string(waitingID)); });
        };

        waitingComes();
        auto error = events.WaitFor<ev::ErrorPosted>();
        ASSERT_TRUE(error);
        EXPECT_EQ(
            error->Text,
            "A message from bob has arrived with an attachment, but the attachment could not be stored: "
            "The attachments of letters not yet stored take all the room set aside for them in \"" +
                engine->FetchedDir + "\".\r\nThe message stays on the server and is fetched again later.");
        ASSERT_TRUE(leftOnServer());
        // Again while the bound is still taken: the user is not told again.
        waitingComes();
        ASSERT_TRUE(leftOnServer());
        EXPECT_EQ(events.Size(), 0u);
        EXPECT_EQ(relay.Fetches(), fetches + 2 * c.asked);
        EXPECT_EQ(engine->XMit->PendingCount(), 1);
        EXPECT_EQ(FilesIn(engine->FetchedDir), 1u);

        // The kept letter is stored (come again in the later run) and its archive goes.
        if (c.earlierRun) keptComes();
        engine->MessageStored(keptID);
        ASSERT_TRUE(Acked(keptID));
        AnswerAck(keptID);
        ASSERT_TRUE(KeptArchives(0));
        waitingComes();
        auto arrived = events.WaitFor<ev::LetterArrived>();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(arrived->MessageID, waitingID);
        ExpectFiles(*arrived, waiting, waitingFiles);
        EXPECT_EQ(relay.Fetches(), fetches + 2 * c.asked + 1);
        engine->MessageStored(waitingID);
        ASSERT_TRUE(Acked(waitingID));
        AnswerAck(waitingID);
        EXPECT_TRUE(KeptArchives(0));
        EXPECT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 0; }));
        EXPECT_EQ(events.Size(), 0u);
    }
}

// A stored letter's archive stays until the server has taken its
// acknowledgement: should the program end first, the letter comes again and
// is unpacked from it, though the sender served its one fetch; a refused
// acknowledgement keeps it too.
TEST_F(ClientWorkerFetchTest, AStoredLettersArchiveStaysUntilTheServerHasItsAcknowledgement) {
    engine->StartXMit();
    const std::string port = engine->XMit->AwaitAddress(std::chrono::seconds(10)).Port;
    const Files files = {{"note.txt", "for alice only"}};
    const TTransferDesc offer = engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", files));
    const auto comes = [&] {
        Announce(960);
        server->SendToClient(LetterReply(960, "acknowledged late", offer, port));
        auto arrived = events.WaitFor<ev::LetterArrived>();
        ASSERT_TRUE(arrived);
        ExpectFiles(*arrived, offer, files);
    };

    comes();
    EXPECT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 0; }));
    engine->MessageStored(960);
    ASSERT_TRUE(Acked(960));
    EXPECT_EQ(FilesIn(engine->FetchedDir), 1u);

    // The program ends before the server answers; the next run has fetched
    // and shown nothing yet.
    engine->FetchedIDs.Remove("960");
    engine->DeliveredIDs.Remove("960");
    NewSession();
    comes();
    EXPECT_EQ(events.Size(), 0u);
    engine->MessageStored(960);
    ASSERT_TRUE(Acked(960, 2));
    AnswerAck(960, 5);
    ASSERT_TRUE(events.WaitFor<ev::ErrorPosted>());
    EXPECT_EQ(FilesIn(engine->FetchedDir), 1u);
    engine->MessageStored(960);
    ASSERT_TRUE(Acked(960, 3));
    AnswerAck(960);
    EXPECT_TRUE(KeptArchives(0));
}

// An archive kept for a message goes once two Ping answers in a row leave the
// message out (stored, or dropped by the server), unless a list long enough
// to have been cut short leaves it out. Nothing else in the folder is touched.
TEST_F(ClientWorkerTest, ArchivesKeptForMessagesTheServerNoLongerHoldsGo) {
    std::filesystem::create_directories(engine->FetchedDir);
    const auto archiveOf = [&](int64_t id) {
        auto letter = TLetter::CreateText("bob", "", "", "alice");
        letter->TransferID = NewGUIDString();
        letter->AttachmentKey = RandomString(16);
        const std::string name = KeptArchiveName(engine->FetchedDir, id, *letter);
        std::ofstream(name) << "archive";
        return name;
    };
    const std::string listed = archiveOf(5), unlisted = archiveOf(6), partial = listed + ".aBcDeF.tmp",
                      other = engine->FetchedDir + "notes.txt";
    std::ofstream(partial) << "part";
    std::ofstream(other) << "other";
    // Already asked for: the answers fetch nothing, so nothing is paced.
    std::vector<Bytes> many;
    for (int64_t id = 100; id < 1100; ++id) {
        engine->FetchedIDs.Add(std::to_string(id));
        many.push_back(WrapInt64(id));
    }
    engine->FetchedIDs.Add("5");
    const auto answer = [&](const std::vector<Bytes>& ids) {
        const size_t pings = Count(30);
        router().Ping();
        ASSERT_TRUE(WaitSent(30, pings + 1));
        const TReceived ping = Sent(30).back();
        server->SendToClient(Reply(30, 0) + List("TWrapInt64", ids), &ping);
        Deliver(Reply(170, 0));
        ASSERT_FALSE(engine->PingPending);
    };
    const auto there = [](const std::string& name) { return std::filesystem::exists(name); };

    answer({WrapInt64(5)});
    EXPECT_TRUE(there(unlisted));
    answer({WrapInt64(5)});
    EXPECT_FALSE(there(unlisted));
    EXPECT_TRUE(there(listed));
    answer(many);
    answer(many);
    EXPECT_TRUE(there(listed));
    answer({});
    answer({});
    EXPECT_FALSE(there(listed));
    EXPECT_TRUE(there(partial));
    EXPECT_TRUE(there(other));
}

// The user interface could not store the letter (a full disk at its index
// write): it comes again, and its attachments with it, though the sender
// serves the offer once.
TEST_F(ClientWorkerFetchTest, ALetterTheWindowsCouldNotStoreComesAgainWithItsAttachments) {
    engine->StartXMit();
    const std::string port = engine->XMit->AwaitAddress(std::chrono::seconds(10)).Port;
    const Files files = {{"note.txt", "bee"}};
    const TTransferDesc offer = engine->XMit->AddFile(1, *AttachmentsOf(folder.Text() + "outbox", files));
    const auto arrives = [&]() -> std::unique_ptr<TDispatch> {
        Announce(950);
        server->SendToClient(LetterReply(950, "stored at last", offer, port));
        auto arrived = events.WaitFor<ev::LetterArrived>();
        if (!arrived) return nullptr;
        EXPECT_EQ(arrived->MessageID, 950);
        return std::move(arrived->Dispatch);
    };
    std::unique_ptr<TDispatch> first = arrives();
    ASSERT_TRUE(first);
    EXPECT_TRUE(udptest::WaitUntil([&] { return engine->XMit->PendingCount() == 0; }));
    // The windows take the copies back, as they do when a store fails.
    for (const TObject* a : *static_cast<TLetter&>(*first).Attachments)
        std::filesystem::remove(static_cast<const TAttachment*>(a)->Path);
    engine->MessageNotStored(950);

    std::unique_ptr<TDispatch> again = arrives();
    ASSERT_TRUE(again);
    auto* letter = dynamic_cast<TLetter*>(again.get());
    ASSERT_TRUE(letter && letter->Attachments);
    EXPECT_EQ(PlainFiles(*letter->Attachments, offer.Key, folder.Text()), files);
    EXPECT_EQ(events.Size(), 0u);
    engine->MessageStored(950);
    ASSERT_TRUE(Acked(950));
    EXPECT_EQ(FilesIn(engine->TempDir), 0u);
}

TEST_F(ClientWorkerFetchTest, FetchesInHandOrBeyondTheQueueAreLeftOnTheServer) {
    FakeSender silent("", true);
    const TTransferDesc offer = NoOffer();
    for (int64_t id : {910, 911, 912})
        Announce(id);
    // One fetch in hand, one waiting for it.
    Deliver(LetterReply(910, "first", offer, silent.Port()));
    ASSERT_TRUE(udptest::WaitUntil([&] { return silent.Connections() == 1; }));
    Deliver(LetterReply(911, "second", offer, silent.Port()));
    // The first again: the one in hand answers for it.
    Deliver(LetterReply(910, "first", offer, silent.Port()));
    // No room for a third: it stays on the server and may be asked for again.
    Deliver(LetterReply(912, "third", offer, silent.Port()));
    EXPECT_FALSE(engine->FetchedIDs.Contains("912"));
    EXPECT_TRUE(engine->FetchedIDs.Contains("910"));
    EXPECT_EQ(silent.Connections(), 1);

    // Stopping cancels the fetch under way and drops the waiting one; none of
    // them was shown or acknowledged, so the server offers them again.
    engine->StopRouter();
    EXPECT_EQ(events.Size(), 0u);
    for (int64_t id : {910, 911, 912}) {
        EXPECT_EQ(AcksOf(id), 0u) << id;
        EXPECT_FALSE(engine->FetchedIDs.Contains(std::to_string(id))) << id;
    }
    EXPECT_EQ(silent.Connections(), 1);
    EXPECT_EQ(FilesIn(engine->TempDir), 0u);
}

// A list whose stream says it does not own its items is read as the worker's
// own all the same: the messages of the day beyond the count are dropped, the
// rest handed on, and each is freed exactly once.
TEST_F(ClientWorkerTest, ListsReadFromTheServerAreOwnedWhateverTheirStreamSays) {
    const auto notOwner = [](const std::string& itemClass, const std::vector<Bytes>& items) {
        Writer w;
        w.Int32(idLinkedList).Str(itemClass).Raw({0}).Int32(static_cast<int32_t>(items.size()));
        for (const Bytes& item : items)
            w.Raw(item);
        return w.Out();
    };
    auto e =
        DeliverMotds(Reply(63, 0) + Writer().Int32(1).Out() +
                     notOwner("TMOTD", {Motd(1, "Counted"), Motd(2, "Uncounted"), Motd(3, "Uncounted too")}));
    auto* motds = EventOf<ev::Motds>(e);
    ASSERT_TRUE(motds);
    EXPECT_TRUE(motds->Items->IsOwner());
    ASSERT_EQ(motds->Items->Count(), 1);
    EXPECT_EQ(static_cast<TMOTD*>(motds->Items->GetFirst())->Body->RTF, "Counted");

    e = DeliverList(cmd::GetFriends,
                    Reply(120, 0) + Writer().Bool(true).Bool(true).Out() +
                        notOwner("TFriendState", {FriendState("bob", 1), FriendState("carol", 2)}));
    auto* states = EventOf<ev::FriendStates>(e);
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->States->IsOwner());
    EXPECT_EQ(states->States->Count(), 2);
}

}  // namespace
