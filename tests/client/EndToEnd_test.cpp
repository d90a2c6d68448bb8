// Clients and the loopback server talking over real UDP on 127.0.0.1, in one
// process: accounts, logins, presence, friendships, letters, chats, forums,
// searches, the ignore list, key updates, expiry and re-login, an unreachable
// or stalled server, a link that loses and duplicates datagrams, and letters whose
// attachments travel from the sender's machine, directly or through a SOCKS 5
// proxy, or cannot be had.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "LossyRelay.h"
#include "TestClient.h"
#include "TransferTesting.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/LogCapture.h"
#include "messaging/AttachmentArchive.h"
#include "messaging/Errors.h"
#include "messaging/Friends.h"
#include "messaging/UdpTesting.h"
#include "messaging/User.h"
#include "platform/DanteServer.h"
#include "platform/FileSizeLimit.h"
#include "platform/SmallDisk.h"

using namespace clienttest;
using namespace transfertest;
namespace fs = std::filesystem;

namespace {

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }

    // A client with an account, logged in.
    std::unique_ptr<TTestClient> Online(const std::string& id, int keyIndex,
                                        TClientTimings timings = FastTimings()) {
        return OnlineClient(server, id, keyIndex, timings);
    }

    void MakeFriends(TTestClient& a, TTestClient& b) { ASSERT_TRUE(clienttest::MakeFriends(server, a, b)); }

    // Requests travel as separate messages, handled in any order: a test
    // that asks after a change waits for the server to have made it.
    bool Handled(const std::string& user, TCommandCode code, int times = 1) {
        return server.State().WaitFor(
            [&](const std::vector<TServerEvent>& log) {
                return std::count_if(log.begin(), log.end(), [&](const TServerEvent& e) {
                           return e.User == user && e.Code == code && !e.Duplicate;
                       }) >= times;
            },
            10s);
    }

    bool ServerSees(const std::function<bool(const TServerEvent&)>& match) {
        return server.State().WaitFor(
            [&](const std::vector<TServerEvent>& log) { return std::any_of(log.begin(), log.end(), match); },
            10s);
    }

    // Logs out and stops the router, as closing the program does.
    static void GoOffline(TTestClient& c) {
        c.Router().Logout();
        c.Engine.StopRouter();
    }

    // A confirmed command given up on (and sent again) within a test's moments.
    static TClientTimings QuickRetries() {
        TClientTimings quick = FastTimings();
        quick.Messaging.RetryTimeout = 100ms;
        quick.Messaging.MaxRetries = 3;
        return quick;
    }

    static bool ComeBack(TTestClient& c) {
        c.Connect();
        return c.LogIn();
    }

    TLoopbackServer server{FastServerConfig()};
};

TEST_F(EndToEndTest, AccountsAreMadeOnceAndLoginsNeedTheirKey) {
    TTestClient alice("alice", server, 1);
    alice.Connect();
    EXPECT_EQ(alice.CreateAccount(), 0);
    // Asked again with the same key (its first answer lost): no error.
    EXPECT_EQ(alice.CreateAccount(), 0);

    struct Case {
        const char* id;
        int key;
        int16_t status;
    };
    for (const Case& c :
         {Case{"alice", 2, 1}, Case{"al", 2, 21}, Case{"#alice", 2, 21}, Case{"al{ce", 2, 21}}) {
        TTestClient other(c.id, server, c.key);
        other.Connect();
        EXPECT_EQ(other.CreateAccount(), c.status) << c.id;
    }

    ASSERT_TRUE(alice.LogIn());
    EXPECT_EQ(server.State().PresenceOf("alice"), psOnline);

    // Someone with another key cannot log in as alice.
    TTestClient impostor("alice", server, 2);
    impostor.Connect();
    impostor.Router().Login("alice");
    auto failed = impostor.Events.WaitFor<ev::LoginFailed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Status, 4);
}

TEST_F(EndToEndTest, PresenceReachesFriends) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);

    struct Step {
        std::function<void()> act;
        int16_t seen;
    };
    const Step steps[] = {
        {[&] { bob->Router().SetStatus(psDoNotDisturb); }, psDoNotDisturb},
        {[&] { bob->Router().SetStatus(psAway); }, psAway},
        {[&] { bob->Router().SetStatus(psOnline); }, psOnline},
        {[&] { GoOffline(*bob); }, psOffline},
    };
    for (const Step& s : steps) {
        s.act();
        auto change = alice->Events.WaitFor<ev::FriendStateChanged>(
            [&](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == s.seen; });
        EXPECT_TRUE(change) << "state " << s.seen;
    }
    EXPECT_EQ(server.State().PresenceOf("bob"), psOffline);

    // Back again: the friends list at login shows alice online.
    bob->Connect();
    bob->Router().Login("bob");
    ASSERT_TRUE(bob->Events.WaitFor<ev::LoggedIn>());
    auto states = bob->Events.WaitFor<ev::FriendStates>();
    ASSERT_TRUE(states);
    ASSERT_EQ(states->States->Count(), 1);
    auto* a = static_cast<TFriendState*>(states->States->GetFirst());
    EXPECT_EQ(a->ID, "alice");
    EXPECT_EQ(a->State, psOnline);
    EXPECT_TRUE(alice->Events.WaitFor<ev::FriendStateChanged>(
        [](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == psOnline; }));
}

TEST_F(EndToEndTest, FriendshipAskedAndAnsweredOnline) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    alice->Router().RequestFriendship("bob", "It's Alice from work");
    auto asked = bob->WaitRequest(rtFriendshipRequest, "alice");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->Data1, "It's Alice from work");
    bob->Router().ReplyFriendship("alice", frAccept);

    auto accepted = alice->WaitRequest(rtFriendshipAccepted, "bob");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Data1, TestKey(2)->Public->AsText());
    ASSERT_TRUE(bob->WaitRequest(rtFriendshipAccepted, "alice"));
    EXPECT_TRUE(ServerSees([](const TServerEvent& e) { return e.Code == 61 && e.User == "bob"; }));
    EXPECT_TRUE(server.State().WaitUntil(
        [&] {
            return server.State().FriendsOf("alice") == std::set<std::string>{"bob"} &&
                   server.State().FriendsOf("bob") == std::set<std::string>{"alice"};
        },
        10s));

    // Refused, and refused with ignoring.
    auto carol = Online("carol", 3);
    carol->Router().RequestFriendship("bob", "Hi");
    ASSERT_TRUE(bob->WaitRequest(rtFriendshipRequest, "carol"));
    bob->Router().ReplyFriendship("carol", frRefuseAndIgnore);
    ASSERT_TRUE(carol->WaitRequest(rtFriendshipRefused, "bob"));
    EXPECT_EQ(server.State().IgnoredBy("bob"), std::set<std::string>{"carol"});
    const TGUID please = carol->Router().RequestFriendship("bob", "Please?");
    auto ignored = carol->Events.WaitFor<ev::ErrorPosted>();
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->Text, ErrorText(17));
    // The answer names the request it answers.
    auto answer = carol->Events.WaitFor<ev::FriendshipRequestAnswered>(
        [&](const ev::FriendshipRequestAnswered& e) { return e.GUID == please; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 17);
}

TEST_F(EndToEndTest, FriendshipAcceptedWhileTheAskerIsOfflineSurvivesLogins) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    alice->Router().RequestFriendship("bob", "Add me");
    ASSERT_TRUE(bob->WaitRequest(rtFriendshipRequest, "alice"));
    GoOffline(*alice);
    bob->Router().ReplyFriendship("alice", frAccept);
    ASSERT_TRUE(bob->WaitRequest(rtFriendshipAccepted, "alice"));

    // Alice's friends list at login comes before her letter of the new
    // friendship; reconciling it must not end the friendship.
    ASSERT_TRUE(ComeBack(*alice));
    ASSERT_TRUE(alice->WaitRequest(rtFriendshipAccepted, "bob"));
    // Listed for her once her acknowledgement of the letter is in.
    ASSERT_TRUE(
        server.State().WaitUntil([&] { return server.State().FriendsOf("alice").count("bob") > 0; }, 10s));
    for (int round = 0; round < 2; ++round) {
        for (TTestClient* c : {alice.get(), bob.get()}) {
            GoOffline(*c);
            ASSERT_TRUE(ComeBack(*c));
        }
    }
    EXPECT_EQ(server.State().FriendsOf("alice"), std::set<std::string>{"bob"});
    EXPECT_EQ(server.State().FriendsOf("bob"), std::set<std::string>{"alice"});
    EXPECT_TRUE(alice->IsFriend("bob"));
    EXPECT_TRUE(bob->IsFriend("alice"));
    for (const TServerEvent& e : server.State().Events())
        EXPECT_NE(e.Code, 90) << "a friendship was deleted by " << e.User;
}

// A friendship one side ended leaves the other side's list at the first
// refusal that says so, and can be asked for again; the other friendships
// stay as they were.
TEST_F(EndToEndTest, AFriendshipTheOtherSideEndedLeavesTheListAndCanBeAskedForAgain) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    auto carol = Online("carol", 3);
    MakeFriends(*alice, *carol);
    MakeFriends(*bob, *carol);
    ASSERT_TRUE(carol->IsFriend("alice"));

    // alice deletes carol, as the main window does.
    alice->Router().DeleteFriend("carol");
    alice->Engine.Friends->RemoveFriend("carol");
    ASSERT_TRUE(Handled("alice", cmd::DeleteFriend));
    EXPECT_EQ(server.State().FriendsOf("carol"), std::set<std::string>{"bob"});

    carol->SendText("alice", "Still there?");
    auto refused = carol->Events.WaitFor<ev::ErrorPosted>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Text, "The user 'alice' is not a friend of yours.");
    auto states = carol->Events.WaitFor<ev::FriendStates>();
    ASSERT_TRUE(states);
    carol->Reconcile(*states);
    EXPECT_FALSE(carol->IsFriend("alice"));
    EXPECT_TRUE(carol->IsFriend("bob"));
    EXPECT_EQ(server.State().FriendsOf("bob"), std::set<std::string>{"carol"});

    carol->Router().RequestFriendship("alice", "Friends again?");
    ASSERT_TRUE(alice->WaitRequest(rtFriendshipRequest, "carol"));
    alice->Router().ReplyFriendship("carol", frAccept);
    ASSERT_TRUE(carol->WaitRequest(rtFriendshipAccepted, "alice"));
    ASSERT_TRUE(alice->WaitRequest(rtFriendshipAccepted, "carol"));
    carol->SendText("alice", "Hello again");
    auto letter = alice->WaitLetterFrom("carol");
    ASSERT_TRUE(letter);
    for (const std::string& text : carol->Events.ErrorTexts())
        ADD_FAILURE() << "an error told: " << text;
}

TEST_F(EndToEndTest, LettersOnlineAndOffline) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);

    alice->SendText("bob", "Online letter");
    auto letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->RTF, "Online letter");

    // Waiting on the server until bob's next Ping lists it.
    ASSERT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
    GoOffline(*bob);
    alice->SendText("bob", "Offline letter");
    ASSERT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 1; }, 10s));
    ASSERT_TRUE(ComeBack(*bob));
    letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->RTF, "Offline letter");
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
    EXPECT_FALSE(bob->WaitLetterFrom("alice", 200ms));

    // Not to someone who is not a friend.
    auto carol = Online("carol", 3);
    carol->AddFriend("alice", *TestKey(1)->Public);
    carol->SendText("alice", "Hi stranger");
    auto refused = carol->Events.WaitFor<ev::ErrorPosted>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Text, FormatError(9, "alice"));
}

TEST_F(EndToEndTest, ALetterStaysOnTheServerUntilStoredAndComesAgainWhenStoringFailed) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    const auto pings = [&] {
        const auto log = server.State().Events();
        return std::count_if(log.begin(), log.end(), [](const TServerEvent& e) {
            return e.User == "bob" && e.Code == 30 && !e.Duplicate;
        });
    };
    const auto saying = [](const std::string& text) {
        return [text](const ev::LetterArrived& e) {
            auto* letter = dynamic_cast<const TLetter*>(e.Dispatch.get());
            return letter && letter->Sender == "alice" && letter->Body && letter->Body->RTF == text;
        };
    };
    const auto fromAlice = saying("Keep this safe");

    alice->SendText("bob", "Keep this safe");
    auto arrived = bob->Events.WaitFor<ev::LetterArrived>(fromAlice);
    ASSERT_TRUE(arrived && arrived->MessageID);
    // Handed on, not yet stored: after a Ping the server still holds it.
    const auto seen = pings();
    ASSERT_TRUE(Handled("bob", 30, static_cast<int>(seen) + 1));
    EXPECT_EQ(server.State().MailboxSize("bob"), 1u);

    // The store failed: the next Ping lists it, and it comes again.
    bob->Engine.MessageNotStored(*arrived->MessageID);
    auto again = bob->Events.WaitFor<ev::LetterArrived>(fromAlice);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->MessageID, arrived->MessageID);
    EXPECT_EQ(static_cast<TLetter&>(*again->Dispatch).Body->RTF, "Keep this safe");

    // Stored: the server lets go of it, and it comes no more. A later letter
    // left unstored comes again after it would have: listed after it by the
    // same Ping, and fetched a pacing later.
    bob->Engine.MessageStored(*again->MessageID);
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
    alice->SendText("bob", "Marker");
    auto marker = bob->Events.WaitFor<ev::LetterArrived>(saying("Marker"));
    ASSERT_TRUE(marker && marker->MessageID);
    bob->Engine.MessageNotStored(*marker->MessageID);
    ASSERT_TRUE(bob->Events.WaitFor<ev::LetterArrived>(saying("Marker")));
    EXPECT_FALSE(bob->Events.WaitFor<ev::LetterArrived>(fromAlice, 0ms));
}

TEST_F(EndToEndTest, MessagesOfTheDayStayOnTheServerUntilStored) {
    server.State().AddMotd("admin", "{\\rtf1 One}");
    server.State().AddMotd("admin", "{\\rtf1 Two}");
    auto alice = Online("alice", 1);
    const auto texts = [](const ev::Motds& e) {
        std::vector<std::string> got;
        for (int32_t i = 0; i < e.Items->Count(); ++i)
            got.push_back(static_cast<TMOTD*>(e.Items->GetItem(i))->Body->RTF);
        return got;
    };
    auto first = alice->Events.WaitFor<ev::Motds>();
    ASSERT_TRUE(first);
    EXPECT_EQ(texts(*first), (std::vector<std::string>{"{\\rtf1 One}", "{\\rtf1 Two}"}));
    // Handed on, not stored: asked again, the server has both.
    alice->Router().GetMOTDs();
    auto again = alice->Events.WaitFor<ev::Motds>();
    ASSERT_TRUE(again);
    EXPECT_EQ(texts(*again).size(), 2u);
    const auto log = server.State().Events();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const TServerEvent& e) { return e.Code == 62; }), 0);

    // The first stored, the second not: only the second comes again.
    alice->Engine.MotdsStored(*again->Items, 1);
    ASSERT_TRUE(Handled("alice", 62, 1));
    alice->Router().GetMOTDs();
    auto rest = alice->Events.WaitFor<ev::Motds>();
    ASSERT_TRUE(rest);
    EXPECT_EQ(texts(*rest), (std::vector<std::string>{"{\\rtf1 Two}"}));
}

// A login made again (a session that expired) between a list of the messages
// of the day and its acknowledgement asks for them again, and the server, not
// told yet, lists them again; meanwhile one more is added. Every one comes,
// each is stored once, and the server lets go of none before the user has it.
TEST_F(EndToEndTest, EveryMessageOfTheDayComesOnceThroughALoginMadeAgain) {
    // One worker: the server handles requests in the order they come.
    TLoopbackServerConfig config = FastServerConfig();
    config.Workers = 1;
    TLoopbackServer ordered(config);
    ordered.Start();
    ordered.State().AddMotd("admin", "{\\rtf1 One}");
    ordered.State().AddMotd("admin", "{\\rtf1 Two}");
    auto alice = OnlineClient(ordered, "alice", 1);
    ASSERT_TRUE(alice);
    // As the main window does: each message stored once, all acknowledged.
    std::vector<std::string> stored;
    const auto store = [&](const ev::Motds& e) {
        for (const TObject* item : *e.Items) {
            const std::string& text = static_cast<const TMOTD*>(item)->Body->RTF;
            if (std::find(stored.begin(), stored.end(), text) == stored.end()) stored.push_back(text);
        }
        alice->Engine.MotdsStored(*e.Items, e.Items->Count());
    };
    const auto listed = [&] {
        auto motds = alice->Events.WaitFor<ev::Motds>();
        EXPECT_TRUE(motds);
        return motds ? std::move(*motds) : ev::Motds{};
    };
    const ev::Motds first = listed();
    ASSERT_TRUE(first.Items);
    alice->Router().Login("alice");
    const ev::Motds second = listed();
    ASSERT_TRUE(second.Items);
    EXPECT_EQ(second.Items->Count(), 2);
    ordered.State().AddMotd("admin", "{\\rtf1 Three}");
    store(first);
    store(second);

    alice->Router().GetMOTDs();
    const ev::Motds third = listed();
    ASSERT_TRUE(third.Items);
    store(third);
    EXPECT_EQ(stored, (std::vector<std::string>{"{\\rtf1 One}", "{\\rtf1 Two}", "{\\rtf1 Three}"}));
    // All were acknowledged, each once.
    alice->Router().GetMOTDs();
    const ev::Motds left = listed();
    ASSERT_TRUE(left.Items);
    EXPECT_EQ(left.Items->Count(), 0);
}

TEST_F(EndToEndTest, SignedLetterIsVerifiedOnArrival) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);

    TDispatchStore draft("alice", TRichMessage::CreateText("Signed by me").get(),
                         TDispatch::OneRecipient("bob").get());
    draft.Sign(*alice->Engine.UserKey()->Private);
    alice->Router().SendMessage("bob", *draft.ToLetter(), alice->KeyOf("bob"));

    auto letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    auto stored = TDispatchStore::CreateCopy(*letter);
    const auto friendAlice = TFriend::CreateWith("alice", &bob->KeyOf("alice"), "", "", "", "");
    EXPECT_EQ(stored->CheckSignature(friendAlice.get()), TSignatureState::ssVerified);
    const auto impostor = TFriend::CreateWith("alice", TestKey(3)->Public.get(), "", "", "", "");
    EXPECT_EQ(stored->CheckSignature(impostor.get()), TSignatureState::ssBadSignature);
}

TEST_F(EndToEndTest, ChatWithInvitationLinesAndLeaving) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);

    const std::string chatID = NewGUIDString();
    const std::string chatKey = RandomString(16);
    alice->Router().CreateChat(chatID, TChatKind::ckChat, "");
    ASSERT_TRUE(ServerSees([&](const TServerEvent& e) { return e.Code == 140 && e.Status == 0; }));
    TRequest invitation("alice", "bob", rtChatInvitation, "Join us", chatID, chatKey, 0);
    alice->Router().SendMessage("bob", invitation, alice->KeyOf("bob"));

    auto invited = bob->WaitRequest(rtChatInvitation, "alice");
    ASSERT_TRUE(invited);
    EXPECT_EQ(invited->Data2, chatID);
    bob->Router().JoinChat(invited->Data2);
    auto isJoin = [&](const ev::ChatEvent& e) {
        return dynamic_cast<TChatJoinMsg*>(e.Event.get()) != nullptr;
    };
    for (TTestClient* c : {bob.get(), alice.get()}) {
        auto joined = c->Events.WaitFor<ev::ChatEvent>(isJoin);
        ASSERT_TRUE(joined) << c->ID;
        auto* join = static_cast<TChatJoinMsg*>(joined->Event.get());
        EXPECT_EQ(join->ChatID, chatID);
        EXPECT_EQ(join->Members->Words(), (std::vector<std::string>{"alice", "bob"}));
    }

    alice->Router().SendChatMessage("Hello, Bob", chatID, invited->Data3);
    auto line = bob->Events.WaitFor<ev::ChatEvent>(
        [](const ev::ChatEvent& e) { return dynamic_cast<TChatMessage*>(e.Event.get()) != nullptr; });
    ASSERT_TRUE(line);
    auto* text = static_cast<TChatMessage*>(line->Event.get());
    EXPECT_EQ(text->From, "alice");
    EXPECT_EQ(DecryptString(text->Text, chatKey), "Hello, Bob");
    // The server carries the line enciphered.
    EXPECT_TRUE(ServerSees([&](const TServerEvent& e) { return e.Code == 142 && e.Detail == text->Text; }));
    EXPECT_NE(text->Text, "Hello, Bob");

    bob->Router().LeaveChat(chatID, "bob");
    auto left = alice->Events.WaitFor<ev::ChatEvent>(
        [](const ev::ChatEvent& e) { return dynamic_cast<TChatLeaveMsg*>(e.Event.get()) != nullptr; });
    ASSERT_TRUE(left);
    EXPECT_EQ(static_cast<TChatLeaveMsg*>(left->Event.get())->User, "bob");
    EXPECT_EQ(server.State().MembersOf(chatID), std::set<std::string>{"alice"});

    // The moderator closes it; joining a closed chat is refused.
    alice->Router().CloseChat(chatID);
    EXPECT_TRUE(server.State().WaitUntil([&] { return !server.State().HasChat(chatID); }, 10s));
    bob->Router().JoinChat(chatID);
    auto refused = bob->Events.WaitFor<ev::ChatEvent>(
        [](const ev::ChatEvent& e) { return dynamic_cast<TChatCloseMsg*>(e.Event.get()) != nullptr; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(static_cast<TChatCloseMsg*>(refused->Event.get())->Code, 15);
}

TEST_F(EndToEndTest, ForumCreatedFoundAndJoined) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    alice->Router().CreateChat("Soup makers", TChatKind::ckForum, "All about soup");
    ASSERT_TRUE(ServerSees([](const TServerEvent& e) { return e.Code == 140 && e.Status == 0; }));

    struct Case {
        bool inTitle, inDescription;
        const char* key;
        bool found;
    };
    for (const Case& c : {Case{true, false, "SOUP", true}, Case{false, true, "about", true},
                          Case{true, false, "about", false}, Case{true, true, "pizza", false}}) {
        bob->Router().SearchForums(c.inTitle, c.inDescription, c.key);
        auto result = bob->Events.WaitFor<ev::ForumSearchResult>();
        ASSERT_TRUE(result && result->Rows) << c.key;
        ASSERT_EQ(result->Rows->Count(), c.found ? 1 : 0) << c.key;
        if (c.found) {
            auto* row = static_cast<TForumsSearch*>(result->Rows->GetFirst());
            EXPECT_EQ(row->Title, "Soup makers");
            EXPECT_EQ(row->Description, "All about soup");
            EXPECT_EQ(row->Chatters, 1);
        }
    }
    bob->Router().JoinChat("Soup makers");
    auto joined = bob->Events.WaitFor<ev::ChatEvent>();
    ASSERT_TRUE(joined);
    auto* join = dynamic_cast<TChatJoinMsg*>(joined->Event.get());
    ASSERT_TRUE(join);
    EXPECT_EQ(join->Members->Words(), (std::vector<std::string>{"alice", "bob"}));

    // A title in use closes the creator's window with the reason.
    bob->Router().CreateChat("Soup makers", TChatKind::ckForum, "");
    auto closed = bob->Events.WaitFor<ev::ChatEvent>(
        [](const ev::ChatEvent& e) { return dynamic_cast<TChatCloseMsg*>(e.Event.get()) != nullptr; });
    ASSERT_TRUE(closed);
    EXPECT_EQ(static_cast<TChatCloseMsg*>(closed->Event.get())->Code, 26);
}

TEST_F(EndToEndTest, UserSearchAndIgnoreList) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    bob->Router().UpdateUserDetails("Robert Smith", true, true, "rob@example.org", "", "Q", "A");
    ASSERT_TRUE(Handled("bob", 110));

    struct Case {
        int32_t flags;
        const char* key;
        bool found;
    };
    for (const Case& c :
         {Case{sfLoginID, "bo", true}, Case{sfFullName, "rob", true}, Case{sfEmailAddress, "ROB@", true},
          Case{sfLoginID, "rob", false}, Case{sfFullName | sfLoginID, "smith", false}}) {
        alice->Router().SearchUsers(c.flags, c.key);
        auto result = alice->Events.WaitFor<ev::SearchResult>();
        ASSERT_TRUE(result && result->Rows) << c.key;
        ASSERT_EQ(result->Rows->Count(), c.found ? 1 : 0) << c.key;
        if (c.found) {
            EXPECT_EQ(static_cast<TFriendSearch*>(result->Rows->GetFirst())->FullName, "Robert Smith");
        }
    }

    alice->Router().AddIgnore("bob");
    ASSERT_TRUE(Handled("alice", 100));
    alice->Router().GetIgnoreList();
    auto list = alice->Events.WaitFor<ev::IgnoreList>();
    ASSERT_TRUE(list && list->IDs);
    EXPECT_EQ(list->IDs->Words(), std::vector<std::string>{"bob"});
    alice->Router().RemoveIgnore("bob");
    ASSERT_TRUE(Handled("alice", 101));
    alice->Router().GetIgnoreList();
    list = alice->Events.WaitFor<ev::IgnoreList>();
    ASSERT_TRUE(list && list->IDs);
    EXPECT_EQ(list->IDs->Count(), 0);
    EXPECT_TRUE(alice->Events.ErrorTexts().empty());
}

TEST_F(EndToEndTest, KeyUpdateReachesFriendsAndTheNewKeyLogsIn) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);

    const std::shared_ptr<const TKey> fresh = TestKey(4);
    alice->Router().UpdateKey(*fresh->Public);
    auto updated = alice->Events.WaitFor<ev::KeyUpdated>();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->Status, 0);
    ASSERT_TRUE(bob->WaitRequest(rtNewKey, "alice"));
    EXPECT_EQ(bob->KeyOf("alice").AsText(), fresh->Public->AsText());

    // The user interface takes the new pair; letters under it open.
    alice->Engine.ReplaceUserKey(CopyOfKey(*fresh));
    bob->SendText("alice", "To your new key");
    auto letter = alice->WaitLetterFrom("bob");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->RTF, "To your new key");
    GoOffline(*alice);
    ASSERT_TRUE(ComeBack(*alice));

    // The old pair no longer logs in.
    TTestClient old("alice", server, 1);
    old.Connect();
    old.Router().Login("alice");
    EXPECT_TRUE(old.Events.WaitFor<ev::LoginFailed>());

    // A private part is never taken as a key.
    alice->Router().UpdateKey(*fresh->Private);
    updated = alice->Events.WaitFor<ev::KeyUpdated>();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->Status, 3);
}

TEST_F(EndToEndTest, ExpiredSessionLogsInAgainOnThePingReply) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    const std::string firstKey = alice->Router().SessionKeyID();

    server.ExpireSession("alice");
    EXPECT_TRUE(bob->Events.WaitFor<ev::FriendStateChanged>(
        [](const ev::FriendStateChanged& e) { return e.ID == "alice" && e.State == psOffline; }));
    // The next Ping is answered with 28 and the client logs in with a new pair.
    EXPECT_TRUE(ServerSees([](const TServerEvent& e) { return e.Code == 30 && e.Status == 28; }));
    ASSERT_TRUE(alice->Events.WaitFor<ev::LoggedIn>());
    EXPECT_NE(alice->Router().SessionKeyID(), firstKey);
    EXPECT_TRUE(bob->Events.WaitFor<ev::FriendStateChanged>(
        [](const ev::FriendStateChanged& e) { return e.ID == "alice" && e.State == psOnline; }));
    bob->SendText("alice", "Welcome back");
    EXPECT_TRUE(alice->WaitLetterFrom("bob"));
}

TEST_F(EndToEndTest, LostRepliesAreMadeGoodByTheResendAndErrorStatusesReachTheUser) {
    auto alice = Online("alice", 1);
    // The reply is lost once: the client sends the request again under its
    // GUID, and the server answers from what it kept, doing nothing twice.
    server.State().DropReplies(120, 1);
    alice->Router().GetFriends();
    EXPECT_TRUE(alice->Events.WaitFor<ev::FriendStates>());
    EXPECT_TRUE(Handled("alice", 120, 2));
    size_t duplicates = 0;
    for (const TServerEvent& e : server.State().Events())
        duplicates += e.Code == 120 && e.Duplicate ? 1 : 0;
    EXPECT_EQ(duplicates, 1u);

    server.State().OverrideStatus(150, 5, 1);
    alice->Router().SearchUsers(sfLoginID, "bob");
    auto error = alice->Events.WaitFor<ev::ErrorPosted>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text, ErrorText(5));
    auto result = alice->Events.WaitFor<ev::SearchResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->Rows);
}

TEST_F(EndToEndTest, UndeliverableCommandIsSentAgainWhenTheServerComesBack) {
    // Alice's re-sends run when the test moves her clock, so nothing here
    // depends on how fast the machine is.
    plat::ManualClock clock;
    TClientTimings manual = ManualTimings(clock);
    manual.FetchPacing = 0ms;
    manual.Messaging.MaxRetries = 3;
    auto alice = Online("alice", 1, manual);
    alice->Engine.StopPingThread();
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    const auto pass = [&] {
        const int64_t before = alice->Router().Passes.load();
        clock.Advance(manual.Messaging.PassInterval + manual.Messaging.RetryTimeout);
        ASSERT_TRUE(udptest::WaitUntil([&] { return alice->Router().Passes.load() > before; }));
    };
    const auto refused = [&](std::set<TGUID>& guids, size_t n) {
        return server.State().WaitFor(
            [&](const std::vector<TServerEvent>& log) {
                for (const TServerEvent& e : log)
                    if (e.Code == 50 && e.Refused) guids.insert(e.GUID);
                return guids.size() >= n;
            },
            10s);
    };

    server.State().StopAnswering(0);
    alice->SendText("bob", "Sent while the server was away");
    std::set<TGUID> guids;
    ASSERT_TRUE(refused(guids, 1));
    for (int i = 0; i <= manual.Messaging.MaxRetries; ++i)
        pass();
    auto warned =
        alice->Events.WaitFor<ev::Undeliverable>([](const ev::Undeliverable& e) { return e.Code == 50; });
    ASSERT_TRUE(warned);
    // Sent again at once, under a new GUID.
    ASSERT_TRUE(refused(guids, 2));
    server.State().ResumeAnswering();
    pass();
    auto letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->RTF, "Sent while the server was away");
    EXPECT_FALSE(bob->WaitLetterFrom("alice", 300ms));
}

// The server goes away. Within the Ping's answer wait the client says the
// connection is lost, and it logs in again by itself once the server is back:
// online again where the server still knows the account, the refusal told
// where it does not.
TEST_F(EndToEndTest, AServerThatFallsSilentIsNoticedAndLoggedIntoAgainWhenBack) {
    using TServerPtr = std::unique_ptr<TLoopbackServer>;
    struct Case {
        const char* what;
        std::function<void(TServerPtr&, uint16_t Port)> restart;
        bool known;
    };
    const Case cases[] = {
        {"back with everything (the network was down)", [](TServerPtr& s, uint16_t) { s->Start(); }, true},
        {"restarted with its accounts",
         [](TServerPtr& s, uint16_t) {
             s->State().ForgetSessions();
             s->Start();
         },
         true},
        {"restarted without them",
         [](TServerPtr& s, uint16_t port) {
             s.reset();
             TLoopbackServerConfig config = FastServerConfig();
             config.Port = std::to_string(port);
             s = std::make_unique<TLoopbackServer>(config);
             s->Start();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TServerPtr server = std::make_unique<TLoopbackServer>(FastServerConfig());
        server->Start();
        plat::ManualClock clock;
        TClientTimings timings = ManualTimings(clock);
        timings.FetchPacing = 0ms;
        auto alice = OnlineClient(*server, "alice", 1, timings);
        const auto pinged = [&](const std::string& keyID) {
            return server->State().WaitFor(
                [&](const std::vector<TServerEvent>& log) {
                    return std::any_of(log.begin(), log.end(), [&](const TServerEvent& e) {
                        return e.Code == 30 && e.User == "alice" && e.Status == 0 && e.KeyID == keyID;
                    });
                },
                10s);
        };
        // Everything the server had to say is in (the messages of the day come
        // last): from here on the client hears nothing from it.
        ASSERT_TRUE(alice->Events.WaitFor<ev::Motds>());
        ASSERT_TRUE(pinged(alice->Router().SessionKeyID()));
        ASSERT_TRUE(udptest::WaitUntil([&] { return !alice->Engine.PingPending; }));

        const uint16_t port = server->Port();
        server->Stop();
        // A request made meanwhile waits under the session of before.
        alice->Router().UpdateUserDetails("Alice", true, true, "", "", "Q", "A");
        clock.Advance(timings.PingInterval);
        ASSERT_TRUE(udptest::WaitUntil([&] { return alice->Engine.PingPending.load(); }));
        clock.Advance(timings.PingAnswerWait);
        ASSERT_TRUE(alice->Events.WaitFor<ev::ConnectionLost>());

        c.restart(server, port);
        ASSERT_EQ(server->Port(), port);
        // The new Login reaches the server with its next re-send.
        clock.Advance(timings.Messaging.PassInterval + timings.Messaging.RetryTimeout);
        if (!c.known) {
            auto refused = alice->Events.WaitFor<ev::LoginFailed>();
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->Status, 4);
            continue;
        }
        ASSERT_TRUE(alice->Events.WaitFor<ev::LoggedIn>());
        ASSERT_TRUE(alice->Events.WaitFor<ev::FriendStates>());
        EXPECT_EQ(server->State().PresenceOf("alice"), psOnline);
        // It reaches the server at once, not only once its re-sends have run out.
        EXPECT_TRUE(server->State().WaitFor(
            [](const std::vector<TServerEvent>& log) {
                return std::any_of(log.begin(), log.end(), [](const TServerEvent& e) {
                    return e.Code == 110 && e.User == "alice" && !e.Refused;
                });
            },
            10s));
        // The keep-alive goes on under the new session.
        clock.Advance(timings.PingInterval);
        EXPECT_TRUE(pinged(alice->Router().SessionKeyID()));
    }
}

// A server that stalls answers every copy of a request that reached it
// meanwhile (the client sends each again under its GUID while it waits), and
// answers a request made before a new login under the pair of before. Each
// answer is told once and read under its own pair: a friendship asked of an
// unknown name shows one error, and the login is accepted once.
TEST_F(EndToEndTest, AStalledServerAnswersEveryCopyAndEachAnswerIsToldOnce) {
    TLoopbackServerConfig config = FastServerConfig();
    config.Workers = 1;  // requests handled, and answered, in the order they came
    TLoopbackServer stalling(config);
    stalling.Start();
    // Re-sends go when the test moves alice's clock, and her one worker
    // handles what comes in the order it comes.
    plat::ManualClock clock;
    const TClientTimings timings = ManualTimings(clock);
    TTestClient alice("alice", stalling, 1, timings);
    alice.Engine.Router =
        std::make_unique<TClientRouter>(alice.Engine, 1, std::to_string(stalling.Port()), "127.0.0.1");
    alice.Engine.Router->Start(true);
    ASSERT_EQ(alice.CreateAccount(), 0);
    ASSERT_TRUE(alice.LogIn());
    alice.Engine.StopPingThread();
    // Once its answer is handled, all the server answered before it is, and
    // all alice sent while handling that has reached the server.
    const auto handled = [&] {
        alice.Router().GetIgnoreList();
        return alice.Events.WaitFor<ev::IgnoreList>().has_value();
    };
    ASSERT_TRUE(handled());
    ASSERT_TRUE(handled());
    alice.Events.Clear();

    stalling.Stall();
    const TGUID asked = alice.Router().RequestFriendship("nobody", "Hello");
    alice.Router().Login("alice");
    constexpr size_t copies = 4;
    for (size_t i = 1; i < copies; ++i) {
        const int64_t before = alice.Router().Passes.load();
        clock.Advance(timings.Messaging.PassInterval + timings.Messaging.RetryTimeout);
        ASSERT_TRUE(udptest::WaitUntil([&] { return alice.Router().Passes.load() > before; }));
    }
    ASSERT_TRUE(udptest::WaitUntil([&] { return stalling.Held() >= 2 * copies; }));
    stalling.Release();
    // Every copy's answer, then the answers to what the accepted login asked for.
    ASSERT_TRUE(handled());
    ASSERT_TRUE(handled());

    size_t answered = 0;
    for (const TServerEvent& e : stalling.State().Events())
        answered += e.Code == 40 && e.User == "alice" ? 1 : 0;
    EXPECT_EQ(answered, copies);
    EXPECT_EQ(alice.Events.ErrorTexts(), std::vector<std::string>{ErrorText(4)});
    EXPECT_EQ(alice.Events.Count<ev::FriendshipRequestAnswered>(), 1u);
    const auto told = alice.Events.WaitFor<ev::FriendshipRequestAnswered>();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->GUID, asked);
    EXPECT_EQ(told->Status, 4);
    EXPECT_EQ(alice.Events.Count<ev::LoggedIn>(), 1u);
    EXPECT_EQ(alice.Events.Count<ev::FriendStates>(), 1u);
    EXPECT_EQ(alice.Events.Count<ev::Motds>(), 1u);
}

// The letters the server has not confirmed are known by recipient and text,
// through their re-sends under new GUIDs, until the server answers them.
TEST_F(EndToEndTest, LettersTheServerHasNotConfirmedAreKnownUntilItAnswers) {
    auto alice = Online("alice", 1, QuickRetries());
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    auto unconfirmed = [&] {
        std::vector<std::string> letters;
        for (const TUnconfirmedLetter& l : alice->Router().UnconfirmedLetters())
            letters.push_back(l.Recipient + ": " + l.Text);
        return letters;
    };

    alice->SendText("bob", "confirmed at once");
    ASSERT_TRUE(bob->WaitLetterFrom("alice"));
    EXPECT_TRUE(udptest::WaitUntil([&] { return unconfirmed().empty(); }));

    server.State().StopAnswering(0);
    alice->SendText("bob", "first while away");
    alice->SendText("bob", "second while away");
    alice->Router().RequestFriendship("carol", "not a letter");
    // Both re-sent under new GUIDs by now.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(alice->Events.WaitFor<ev::Undeliverable>(
            [](const ev::Undeliverable& e) { return e.Code == 50; }));
    EXPECT_EQ(unconfirmed(), (std::vector<std::string>{"bob: first while away", "bob: second while away"}));

    server.State().ResumeAnswering();
    ASSERT_TRUE(bob->WaitLetterFrom("alice"));
    ASSERT_TRUE(bob->WaitLetterFrom("alice"));
    EXPECT_TRUE(udptest::WaitUntil([&] { return unconfirmed().empty(); }));
}

TEST_F(EndToEndTest, LossyLinkDeliversEveryLetterOnceAndIntact) {
    auto bob = Online("bob", 2);
    TLossyRelay relay(server.Port(), 0.3, 0.1, 20240613);
    TTestClient alice("alice", server, 1, FastTimings(), relay.Port());
    alice.Connect();
    ASSERT_EQ(alice.CreateAccount(), 0);
    ASSERT_TRUE(alice.LogIn());
    MakeFriends(alice, *bob);

    constexpr int Letters = 12;
    auto textOf = [](const std::string& from, int i) {
        // Long enough for several datagrams each.
        return from + " #" + std::to_string(i) + " " + std::string(700 + 37 * i, static_cast<char>('a' + i));
    };
    for (int i = 0; i < Letters; ++i) {
        alice.SendText("bob", textOf("alice", i));
        bob->SendText("alice", textOf("bob", i));
    }
    std::set<std::string> atBob, atAlice;
    for (int i = 0; i < Letters; ++i) {
        auto a = bob->WaitLetterFrom("alice", 30s);
        auto b = alice.WaitLetterFrom("bob", 30s);
        ASSERT_TRUE(a && b) << "after " << i << " letters";
        atBob.insert(a->Body->RTF);
        atAlice.insert(b->Body->RTF);
    }
    for (int i = 0; i < Letters; ++i) {
        EXPECT_TRUE(atBob.count(textOf("alice", i))) << i;
        EXPECT_TRUE(atAlice.count(textOf("bob", i))) << i;
    }
    EXPECT_FALSE(bob->WaitLetterFrom("alice", 300ms));
    EXPECT_FALSE(alice.WaitLetterFrom("bob", 300ms));
    EXPECT_GT(relay.Dropped(), 0);
    EXPECT_GT(relay.Duplicated(), 0);
}

// ---- attachments

// Each attachment of a letter that arrived is a file of the recipient's
// Attachments folder, enciphered under the letter's key, and reads back as
// the sender's file under its file-name part. Temp holds nothing, Fetched
// nothing but the archives kept for the Waiting letters whose acknowledgement
// the server has not answered yet (the answer to a stored one's is awaited).
void ExpectAttachments(TTestClient& c, const TLetter& letter, const Files& expected, size_t Waiting = 0) {
    ASSERT_TRUE(letter.Attachments) << c.ID << ": " << ::testing::PrintToString(c.Events.ErrorTexts());
    EXPECT_EQ(PlainFiles(*letter.Attachments, letter.AttachmentKey, c.Folder.Text()), expected) << c.ID;
    for (int32_t i = 0; i < letter.Attachments->Count(); ++i)
        EXPECT_EQ(fs::path(static_cast<TAttachment*>(letter.Attachments->GetItem(i))->Path).parent_path(),
                  fs::path(c.Engine.AttachDir).parent_path());
    EXPECT_EQ(FilesIn(c.Engine.TempDir), 0u) << c.ID;
    const auto kept = [&] { return fs::exists(c.Engine.FetchedDir) ? FilesIn(c.Engine.FetchedDir) : 0u; };
    udptest::WaitUntil([&] { return kept() == Waiting; });
    EXPECT_EQ(kept(), Waiting) << c.ID;
}

// A letter from one friend to another whose attachments are said to wait at
// 127.0.0.1:port, where no offer of them exists.
void SendUnfetchable(TTestClient& from, const std::string& to, const std::string& text,
                     const std::string& port) {
    auto letter = TLetter::CreateText(from.ID, "", text, to);
    letter->TransferID = NewGUIDString();
    letter->AttachmentKey = RandomString(16);
    letter->SenderHost = "127.0.0.1";
    letter->SenderPort = port;
    from.Router().SendMessage(to, *letter, from.KeyOf(to));
}

std::string FetchFailure(const std::string& sender) {
    return "A message from " + sender +
           " has arrived with an attachment, but attempts to retrieve the attachment from them have failed.";
}

TEST_F(EndToEndTest, LettersCarryTheirAttachmentsToEveryRecipient) {
    LogCapture log;
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    auto carol = Online("carol", 3);
    MakeFriends(*alice, *bob);
    MakeFriends(*alice, *carol);

    const std::string report = Noise(300000, 11);
    const TTransferDesc offer = alice->SendWithAttachments({"bob", "carol"}, "See attached",
                                                           {{"deep/er/report.bin", report},
                                                            {"other/report.bin", "the other report"},
                                                            {"empty.txt", ""},
                                                            {"note.txt", "a short note\r\n"}});
    // One offer for both (either may have fetched already).
    EXPECT_EQ(offer.Count, 2);
    const Files arrived = {{"report.bin", report},
                           {"report.bin", "the other report"},
                           {"empty.txt", ""},
                           {"note.txt", "a short note\r\n"}};
    for (TTestClient* c : {bob.get(), carol.get()}) {
        auto letter = c->WaitLetterFrom("alice");
        ASSERT_TRUE(letter) << c->ID;
        EXPECT_EQ(letter->Body->RTF, "See attached");
        EXPECT_EQ(letter->TransferID, offer.ID);
        ExpectAttachments(*c, *letter, arrived);
        EXPECT_TRUE(c->Events.ErrorTexts().empty()) << c->ID;
    }
    // Fetched by both: the offer and its archive are gone, the letters acknowledged.
    EXPECT_TRUE(udptest::WaitUntil([&] { return alice->Engine.XMit->PendingCount() == 0; }));
    EXPECT_FALSE(fs::exists(offer.File));
    EXPECT_TRUE(server.State().WaitUntil(
        [&] { return server.State().MailboxSize("bob") == 0 && server.State().MailboxSize("carol") == 0; },
        10s));
    // The key opens the archive: it is in no log line of either side.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(offer.Key), std::string::npos) << line;
}

TEST_F(EndToEndTest, AttachmentsThatCannotBeHadLeaveTheLetterWithoutThem) {
    TClientTimings quick = FastTimings();
    quick.Transfer.ConnectTimeout = quick.Transfer.LineTimeout = quick.Transfer.BlockTimeout = 300ms;
    quick.AttachmentFetchers = 1;
    auto bob = Online("bob", 2, quick);
    auto carol = Online("carol", 3);
    MakeFriends(*carol, *bob);

    FakeSender silent("", true), cut("100000\r\nabc", false);
    struct Case {
        const char* name;
        std::string port;
    };
    const Case cases[] = {
        {"nobody listening", std::to_string(FreePort())},
        {"a sender that never answers", silent.Port()},
        {"a sender that stops mid-file", cut.Port()},
    };
    for (const Case& c : cases) {
        SendUnfetchable(*carol, "bob", c.name, c.port);
        auto letter = bob->WaitLetterFrom("carol");
        ASSERT_TRUE(letter) << c.name;
        EXPECT_EQ(letter->Body->RTF, c.name);
        EXPECT_EQ(letter->TransferID, "") << c.name;
        EXPECT_FALSE(letter->Attachments) << c.name;
        // Posted before the letter.
        auto error = bob->Events.WaitFor<ev::ErrorPosted>({}, 0ms);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->Text, FetchFailure("carol"));
        EXPECT_EQ(FilesIn(bob->Engine.TempDir), 0u) << c.name;
    }
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));

    // A letter waiting behind a silent sender's for the one fetcher comes
    // once that fetch has timed out, attachments and all.
    auto alice = Online("alice", 1);
    MakeFriends(*alice, *bob);
    SendUnfetchable(*carol, "bob", "first in line", silent.Port());
    ASSERT_TRUE(udptest::WaitUntil([&] { return silent.Connections() == 2; }));
    alice->SendWithAttachments({"bob"}, "second in line", {{"x.txt", "x"}});
    auto second = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(second);
    ExpectAttachments(*bob, *second, {{"x.txt", "x"}});
    auto first = bob->WaitLetterFrom("carol", 0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->TransferID, "");
}

// A letter from one friend to another that carries an offer of the sender's,
// served at 127.0.0.1:port (or by whoever relays it there).
void SendOffer(TTestClient& from, const std::string& to, const std::string& text, const TTransferDesc& offer,
               const std::string& port) {
    auto letter = TLetter::CreateText(from.ID, "", text, to);
    letter->TransferID = offer.ID;
    letter->AttachmentKey = offer.Key;
    letter->SenderHost = "127.0.0.1";
    letter->SenderPort = port;
    from.Router().SendMessage(to, *letter, from.KeyOf(to));
}

// The next error shown to the client: the attachments of a letter from
// sender could not be stored here, for a cause that starts with Cause and
// ends with Ending, and the letter waits on the server.
void ExpectToldNotStored(TTestClient& c, const std::string& sender, const std::string& cause,
                         const std::string& ending) {
    auto error = c.Events.WaitFor<ev::ErrorPosted>();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Text.starts_with("A message from " + sender +
                                        " has arrived with an attachment, but the attachment could not be "
                                        "stored: " +
                                        cause))
        << error->Text;
    EXPECT_TRUE(
        error->Text.ends_with(ending + "\r\nThe message stays on the server and is fetched again later."))
        << error->Text;
}

// Alice's letter to bob whose attachment bob's machine cannot write (the
// test made it so, and mend puts it right): bob is told the cause, which
// starts with cause and ends with reason; alice is not asked for the
// attachment, and the letter waits on the server, and the Pings that bring it
// again tell him nothing more. Once mended, the next Ping has it stored,
// attachment and all, from alice's one fetch.
void ExpectWaitingUntilWritable(TLoopbackServer& server, TTestClient& alice, TTestClient& bob,
                                const std::string& cause, const std::string& reason,
                                const std::function<void()>& mend) {
    const auto fetchesByBob = [&] {
        const auto log = server.State().Events();
        return std::count_if(log.begin(), log.end(), [](const TServerEvent& e) {
            return e.User == "bob" && e.Code == 60 && !e.Duplicate;
        });
    };
    const Files files = {{"report.bin", Noise(20000, 5)}};
    const TTransferDesc offer =
        alice.Engine.XMit->AddFile(1, *AttachmentsOf(alice.Folder.Text() + "outbox", files));
    // Counts the fetches that reach alice.
    FetchRelay relay(plat::ParsePort(alice.Engine.XMit->AwaitAddress(10s).Port));
    SendOffer(alice, "bob", "Room needed", offer, relay.Port());
    ExpectToldNotStored(bob, "alice", cause, "\". " + reason);

    // Bob asks for the letter again only once he is done with it: when the
    // server has the second request after this, the one before was handled.
    const auto seen = fetchesByBob();
    ASSERT_TRUE(server.State().WaitUntil([&] { return fetchesByBob() >= seen + 2; }, 10s));
    EXPECT_EQ(server.State().MailboxSize("bob"), 1u);
    EXPECT_EQ(bob.Events.Count<ev::LetterArrived>(), 0u);
    EXPECT_EQ(bob.Events.Count<ev::ErrorPosted>(), 0u);
    EXPECT_EQ(relay.Fetches(), 0);
    EXPECT_EQ(alice.Engine.XMit->PendingCount(), 1);

    mend();
    auto letter = bob.WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    ExpectAttachments(bob, *letter, files);
    EXPECT_TRUE(udptest::WaitUntil([&] { return alice.Engine.XMit->PendingCount() == 0; }));
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
    EXPECT_EQ(bob.Events.Count<ev::ErrorPosted>(), 0u);
}

TEST_F(EndToEndTest, AttachmentsThatFindNoRoomWaitOnTheServerUntilThereIsRoom) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    testsupport::SmallDisk disk(bob->Engine.AttachDir, 64 << 10);
    TQ_REQUIRE_SMALL_DISK(disk);
    disk.Fill();
    ExpectWaitingUntilWritable(server, *alice, *bob, "Cannot write \"" + bob->Engine.AttachDir,
                               "No space left on device", [&] { disk.Free(); });
}

TEST_F(EndToEndTest, AttachmentsWhoseFolderIsAFileWaitOnTheServerUntilItIsAFolderAgain) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    const fs::path attachments = fs::path(bob->Engine.AttachDir).parent_path();
    fs::remove_all(attachments);
    std::ofstream(attachments) << "in the way";
    ExpectWaitingUntilWritable(server, *alice, *bob, "Cannot write \"" + bob->Engine.AttachDir,
                               "Not a directory", [&] {
                                   fs::remove(attachments);
                                   fs::create_directories(attachments);
                               });
}

// The usual full disk: the whole program folder on one file system, Temp and
// all. Bob is told so once, alice is not asked, and the letter waits on the
// server until there is room.
TEST_F(EndToEndTest, AFullProgramFolderLeavesTheLetterAndTheOfferAsTheyWereUntilThereIsRoom) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    testsupport::SmallDisk disk(bob->Folder.Text(), 1 << 20);
    TQ_REQUIRE_SMALL_DISK(disk);
    for (const std::string* folder :
         {&bob->Engine.TransmitDir, &bob->Engine.AttachDir, &bob->Engine.TempDir, &bob->Engine.FetchedDir})
        fs::create_directories(*folder);
    disk.Fill();
    ExpectWaitingUntilWritable(server, *alice, *bob, "Cannot write \"" + bob->Engine.TempDir,
                               "No space left on device", [&] { disk.Free(); });
}

// The files of a letter that compress to far less than a file size limit of
// 64 KiB and expand to far more: fetched and kept, they cannot be expanded
// while the limit lasts. Offered by From before any limit.
const Files kExpandingFiles = {{"big.txt", std::string(300000, 'b')}, {"small.bin", Noise(5000, 3)}};
TTransferDesc OfferExpandingFiles(TTestClient& From) {
    return From.Engine.XMit->AddFile(1, *AttachmentsOf(From.Folder.Text() + "outbox", kExpandingFiles));
}
constexpr size_t kFileSizeLimit = 64 << 10;

// Alice's archive, fetched, kept and counted by her, cannot be expanded (a
// write fails meanwhile: a limit on the size of files, as a quota sets one).
// Bob is told so once, and the letter waits. A letter of carol's naming the
// same transfer ID and key finds no offer at alice's and comes without
// attachments, carol named: it neither used nor deleted alice's archive, from
// which alice's letter is stored once the limit is gone.
TEST_F(EndToEndTest, AnArchiveThatCannotBeExpandedIsKeptForItsLetterAndItsOnly) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    auto carol = Online("carol", 3);
    MakeFriends(*alice, *bob);
    MakeFriends(*carol, *bob);
    const TTransferDesc offer = OfferExpandingFiles(*alice);
    const std::string port = alice->Engine.XMit->AwaitAddress(10s).Port;
    {
        testsupport::FileSizeLimit limit(kFileSizeLimit);
        SendOffer(*alice, "bob", "Kept for me", offer, port);
        ExpectToldNotStored(*bob, "alice", "Cannot write \"" + bob->Engine.TempDir, ".tmp\". File too large");
        EXPECT_TRUE(udptest::WaitUntil([&] { return alice->Engine.XMit->PendingCount() == 0; }));
        EXPECT_EQ(FilesIn(bob->Engine.FetchedDir), 1u);

        SendOffer(*carol, "bob", "Not yours", offer, port);
        auto notYours = bob->WaitLetterFrom("carol");
        ASSERT_TRUE(notYours);
        EXPECT_EQ(notYours->TransferID, "");
        EXPECT_FALSE(notYours->Attachments);
        EXPECT_EQ(bob->Events.ErrorTexts(), std::vector<std::string>{FetchFailure("carol")});
        bob->Events.Clear();
        EXPECT_EQ(FilesIn(bob->Engine.FetchedDir), 1u);
    }
    auto letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    ExpectAttachments(*bob, *letter, kExpandingFiles);
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
    EXPECT_TRUE(bob->Events.ErrorTexts().empty());
}

// The archive kept for a letter not stored outlives the program: the next run
// on the folder (a restart, after an exit or a kill) finds it when the letter
// comes again, though alice served her one fetch in the run before. A partial
// file that a fetch cut short by a kill left goes at the start.
TEST_F(EndToEndTest, AnArchiveKeptForALetterIsFoundAgainByTheNextRun) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    const TTransferDesc offer = OfferExpandingFiles(*alice);
    const fs::path folder = bob->Folder.Path;
    {
        testsupport::FileSizeLimit limit(kFileSizeLimit);
        SendOffer(*alice, "bob", "After the restart", offer, alice->Engine.XMit->AwaitAddress(10s).Port);
        ASSERT_TRUE(bob->Events.WaitFor<ev::ErrorPosted>());
        EXPECT_TRUE(udptest::WaitUntil([&] { return alice->Engine.XMit->PendingCount() == 0; }));
        bob->Folder.LetGo();
        bob.reset();
    }
    const std::string fetched = (folder / "Fetched").string() + "/";
    ASSERT_EQ(FilesIn(fetched), 1u);
    std::ofstream(fetched + "9.cut-short.arc.AbCdEf.tmp") << "part of an archive";

    TTestClient again("bob", server, 2, folder);
    EXPECT_EQ(FilesIn(fetched), 1u);
    ASSERT_TRUE(again.LogIn());
    auto letter = again.WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    ExpectAttachments(again, *letter, kExpandingFiles);
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
    EXPECT_TRUE(again.Events.ErrorTexts().empty());
}

// Bob's Fetched folder fills while alice's archive arrives: bob resets the
// connection, which alice does not count, and is told the cause once. Once
// there is room, the next Ping has the letter fetched again and stored.
TEST_F(EndToEndTest, ADiskThatFillsWhileTheArchiveArrivesDoesNotSpendTheOffer) {
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    MakeFriends(*alice, *bob);
    fs::create_directories(bob->Engine.FetchedDir);
    testsupport::SmallDisk disk(bob->Engine.FetchedDir, 256 << 10);
    TQ_REQUIRE_SMALL_DISK(disk);
    const Files files = {{"report.bin", Noise(100000, 8)}};
    const TTransferDesc offer =
        alice->Engine.XMit->AddFile(1, *AttachmentsOf(alice->Folder.Text() + "outbox", files));
    FetchRelay relay(plat::ParsePort(alice->Engine.XMit->AwaitAddress(10s).Port));
    const uintmax_t half = fs::file_size(offer.File) / 2;
    const auto partialHolds = [&](uintmax_t size) {
        for (const auto& entry : fs::directory_iterator(bob->Engine.FetchedDir))
            if (entry.path().extension() == ".tmp" && entry.file_size() == size) return true;
        return false;
    };
    relay.HoldNextAfter(half, [&] {
        EXPECT_TRUE(udptest::WaitUntil([&] { return partialHolds(half); }));
        disk.Fill();
    });
    SendOffer(*alice, "bob", "Room ran out", offer, relay.Port());
    ExpectToldNotStored(*bob, "alice", "Cannot write \"" + bob->Engine.FetchedDir,
                        ".tmp\". No space left on device");

    // Fetched again through the relay: the offer was not spent.
    disk.Free();
    auto letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    ExpectAttachments(*bob, *letter, files);
    EXPECT_TRUE(udptest::WaitUntil([&] { return alice->Engine.XMit->PendingCount() == 0; }));
    EXPECT_TRUE(bob->Events.ErrorTexts().empty());
}

// A letter whose attachments are in but which waits for the user interface
// (busy re-keying the store) keeps them through the re-key of a compaction or
// of a passphrase change; copies no letter holds any more go, those of a
// letter that was dropped at the next re-key.
TEST_F(EndToEndTest, AttachmentsOfALetterNotStoredYetOutliveAReKey) {
    struct Case {
        const char* name;
        std::function<void(TClientEngine&)> reKey;
    };
    const Case cases[] = {
        {"compaction",
         [](TClientEngine& e) {
             e.Messages =
                 TMessageMgr::ReKey(*e.Messages, e.Options->PassphraseKey(), e.AttachmentClaims.get()).Store;
         }},
        {"passphrase change", [](TClientEngine& e) { e.ChangePassphrase("old", "new", "new"); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        auto alice = Online("alice" + std::to_string(round), 1);
        auto bob = Online("bob" + std::to_string(round), 2);
        MakeFriends(*alice, *bob);
        TClientEngine& engine = bob->Engine;
        engine.Options->Update([](TOptions& o) { o.Passphrase = HashString("old"); });
        const std::string key = engine.Options->PassphraseKey();
        const std::string folder = bob->Folder.Text();
        engine.Friends = std::make_unique<TFriendMgr>(folder + "friends.dat", key);
        engine.SaveIdentity();
        engine.Messages =
            TMessageMgr::Open(folder + "messages.idx", folder + "messages.dat", key, engine.AttachDir);
        const std::string orphan = NewAttachmentCopy(engine.AttachDir);

        const Files kept = {{"kept.txt", "stored in time"}}, dropped = {{"dropped.txt", "never stored"}};
        alice->SendWithAttachments({bob->ID}, "kept", kept);
        alice->SendWithAttachments({bob->ID}, "dropped", dropped);
        auto arrived = [&](const char* text) {
            return bob->Events.WaitFor<ev::LetterArrived>([&](const ev::LetterArrived& e) {
                auto* letter = dynamic_cast<const TLetter*>(e.Dispatch.get());
                return letter && letter->Body && letter->Body->RTF == text;
            });
        };
        std::optional<ev::LetterArrived> first = arrived("kept"), second = arrived("dropped");
        ASSERT_TRUE(first && second);
        const auto& keptLetter = static_cast<const TLetter&>(*first->Dispatch);
        const auto& droppedLetter = static_cast<const TLetter&>(*second->Dispatch);

        c.reKey(engine);
        EXPECT_FALSE(fs::exists(orphan));
        ExpectAttachments(*bob, keptLetter, kept, 2);
        ExpectAttachments(*bob, droppedLetter, dropped, 2);

        // One is stored and done with, the other dropped (as at the end of a run).
        engine.Messages->AddMessage(*TDispatchStore::CreateCopy(keptLetter));
        const std::string droppedCopy =
            static_cast<const TAttachment*>(droppedLetter.Attachments->GetFirst())->Path;
        first.reset();
        second.reset();
        engine.Messages = TMessageMgr::ReKey(*engine.Messages, engine.Options->PassphraseKey(),
                                             engine.AttachmentClaims.get())
                              .Store;
        ASSERT_EQ(engine.Messages->Count(), 1);
        auto stored = engine.Messages->LoadMessage(*engine.Messages->Entries().front());
        EXPECT_EQ(PlainFiles(*stored->Attachments, stored->AttachmentsKey, bob->Folder.Text()), kept);
        EXPECT_FALSE(fs::exists(droppedCopy));
    }
}

TEST_F(EndToEndTest, SlowSendersHoldUpNeitherTheWorkersNorOtherLetters) {
    TClientTimings patient = FastTimings();
    patient.Transfer.LineTimeout = patient.Transfer.BlockTimeout = 10min;
    patient.AttachmentFetchers = 2;
    auto bob = Online("bob", 2, patient);
    auto carol = Online("carol", 3);
    auto alice = Online("alice", 1);
    MakeFriends(*carol, *bob);
    MakeFriends(*alice, *bob);

    // More letters from a silent sender than the workers and the fetchers.
    auto silent = std::make_unique<FakeSender>("", true);
    constexpr int Slow = 6;
    for (int i = 0; i < Slow; ++i)
        SendUnfetchable(*carol, "bob", "slow " + std::to_string(i), silent->Port());
    ASSERT_TRUE(udptest::WaitUntil([&] { return silent->Connections() == 2; }));
    ASSERT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == Slow; }, 10s));

    alice->SendText("bob", "Not held up");
    auto letter = bob->WaitLetterFrom("alice");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->Body->RTF, "Not held up");
    EXPECT_EQ(silent->Connections(), 2);
    EXPECT_FALSE(bob->WaitLetterFrom("carol", 0ms));
    // Its acknowledgement is answered by nothing the client waits for.
    ASSERT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == Slow; }, 10s));

    // Going offline cancels the fetches at once; their letters stay on the
    // server and come again in the next session, where the sender is gone.
    GoOffline(*bob);
    EXPECT_EQ(server.State().MailboxSize("bob"), static_cast<size_t>(Slow));
    silent.reset();
    ASSERT_TRUE(ComeBack(*bob));
    std::set<std::string> texts;
    for (int i = 0; i < Slow; ++i) {
        auto again = bob->WaitLetterFrom("carol");
        ASSERT_TRUE(again) << i;
        EXPECT_EQ(again->TransferID, "");
        texts.insert(again->Body->RTF);
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(Slow));
    EXPECT_EQ(bob->Events.ErrorTexts(), std::vector<std::string>(Slow, FetchFailure("carol")));
    EXPECT_TRUE(server.State().WaitUntil([&] { return server.State().MailboxSize("bob") == 0; }, 10s));
}

class EndToEndDanteTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {
protected:
    // The client's transfer goes through the proxy from now on.
    void BehindProxy(TTestClient& c, const testsupport::DanteServer& dante) {
        c.Engine.StopXMit();
        c.Engine.Options->Update([&](TOptions& o) {
            o.Network.UseSocks = true;
            o.Network.SocksLevel = 5;
            o.Network.SocksServer = "127.0.0.1";
            o.Network.SocksPort = std::to_string(dante.Port());
            o.Network.SocksAuthentication = GetParam();
            o.Network.SocksUsercode = testsupport::DanteServer::kUser;
            o.Network.SocksPassword = testsupport::DanteServer::kPassword;
        });
        c.Engine.StartXMit();
    }
};

TEST_P(EndToEndDanteTest, AttachmentsServedThroughTheProxy) {
    testsupport::DanteServer dante(GetParam());
    TQ_REQUIRE_DANTE(dante);
    auto alice = Online("alice", 1);
    auto bob = Online("bob", 2);
    auto carol = Online("carol", 3);
    MakeFriends(*alice, *bob);
    MakeFriends(*alice, *carol);
    // Alice serves through BIND; bob fetches directly, carol through CONNECT.
    BehindProxy(*alice, dante);
    BehindProxy(*carol, dante);

    struct Step {
        TTestClient* to;
        Files sent, arrived;
    };
    const std::string big = Noise(200000, 5);
    const Step steps[] = {
        {bob.get(), {{"a/one.bin", big}, {"b/two.txt", "two"}}, {{"one.bin", big}, {"two.txt", "two"}}},
        {carol.get(), {{"c/three.txt", "three"}}, {{"three.txt", "three"}}},
    };
    // Each BIND serves one fetch: every letter is written once the one before it is in.
    for (const Step& step : steps) {
        const TTransferDesc offer = alice->SendWithAttachments({step.to->ID}, "Through the proxy", step.sent);
        auto letter = step.to->WaitLetterFrom("alice");
        ASSERT_TRUE(letter) << step.to->ID << "\n" << dante.Log();
        EXPECT_EQ(letter->SenderHost, "127.0.0.1");
        ExpectAttachments(*step.to, *letter, step.arrived);
        EXPECT_TRUE(udptest::WaitUntil([&] { return alice->Engine.XMit->PendingCount() == 0; }));
        EXPECT_FALSE(fs::exists(offer.File));
    }
}

INSTANTIATE_TEST_SUITE_P(Dante, EndToEndDanteTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithPassword" : "WithoutAuthentication";
});

// The first of three messages of the day is stored and acknowledged, the
// answer to the acknowledgement is lost, and the client logs in again: the
// second, never stored, is still offered, as the acknowledgement does not go
// again under a new GUID for the server to count twice.
TEST_F(EndToEndTest, AMessageOfTheDayNeverStoredIsOfferedAgainAfterALostAcknowledgementAndANewLogin) {
    // One worker: the server handles requests in the order they come.
    TLoopbackServerConfig config = FastServerConfig();
    config.Workers = 1;
    TLoopbackServer single(config);
    single.Start();
    for (const char* text : {"{\\rtf1 One}", "{\\rtf1 Two}", "{\\rtf1 Three}"})
        single.State().AddMotd("admin", text);
    // Nothing is sent again unless the test moves the clock.
    plat::ManualClock clock;
    TClientTimings timings = ManualTimings(clock);
    timings.FetchPacing = 0ms;
    auto alice = OnlineClient(single, "alice", 1, timings);
    auto offered = alice->Events.WaitFor<ev::Motds>();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->Items->Count(), 3);
    ASSERT_TRUE(udptest::WaitUntil([&] { return !alice->Engine.PingPending; }));

    single.State().DropReplies(62, 1);
    alice->Engine.MotdsStored(*offered->Items, 1);
    ASSERT_TRUE(single.State().WaitFor(
        [](const std::vector<TServerEvent>& log) {
            return std::any_of(log.begin(), log.end(),
                               [](const TServerEvent& e) { return e.Code == 62 && e.User == "alice"; });
        },
        10s));

    // The next Ping finds the session gone, and the client logs in again.
    single.ExpireSession("alice");
    clock.Advance(timings.PingInterval);
    auto again = alice->Events.WaitFor<ev::Motds>();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->Items->Count(), 2);
    EXPECT_EQ(static_cast<TMOTD*>(again->Items->GetFirst())->Body->RTF, "{\\rtf1 Two}");
}

}  // namespace
