// Chat windows of several clients talking through the loopback server over
// UDP on 127.0.0.1: a moderated chat of three (invited, talking, one removed,
// closed) and a forum found by search and joined. The test thread plays each
// client's main window, handing engine events to its chat host.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <set>

#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "messaging/ChatMessages.h"
#include "messaging/Letter.h"
#include "messaging/RtfReader.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatTesting.h"
#include "ui/chat/SearchForms.h"
#include "ui/common/MessageService.h"
#include "ui/common/RichEdit.h"

using namespace clienttest;

namespace {

// The one store key every peer's friend list and message store is opened with, each store sitting
// in that client's own folder.
const char* const kStoreKey = "end to end store key";

// One client with the part of the main window a chat needs.
struct TPeer {
    // The engine's Friends and Messages are replaced with stores in the client's folder before the
    // chat host is built, so the host is made over an engine that already has them.
    TPeer(const std::string& ID, TLoopbackServer& Server, int KeyIndex)
        : Client(std::make_unique<TTestClient>(ID, Server, KeyIndex)) {
        TClientEngine& engine = Client->Engine;
        const std::string folder = Client->Folder.Text();
        engine.Friends = std::make_unique<TFriendMgr>(folder + "friends.dat", kStoreKey);
        engine.Messages = TMessageMgr::Open(folder + "messages.idx", folder + "messages.dat", kStoreKey);
        Host = std::make_unique<TTestChatHost>(engine, true);
    }

    // The friends the server made, online.
    void TakeFriends() {
        // Marks each friend the server set up as online. Until then a friend keeps whatever state
        // the store loaded.
        for (TFriend* buddy : Client->Engine.Friends->List())
            buddy->State = psOnline;
    }

    // As the main window does with each engine event; chat invitations are
    // answered with "Join It".
    void Handle(TEngineEvent&& Event) {
        // Engine events are a variant. Kinds not matched below are dropped, and an error event is
        // only recorded, for the final check that Errors stays empty.
        if (auto* chat = std::get_if<ev::ChatEvent>(&Event)) {
            Host->DeliverChatEvent(std::move(chat->Event));
        } else if (auto* letter = std::get_if<ev::LetterArrived>(&Event)) {
            // Only a request of type rtChatInvitation is taken. Any other letter keeps its
            // dispatch and is dropped with the event.
            auto* request = dynamic_cast<TRequest*>(letter->Dispatch.get());
            if (!request || request->RequestType != rtChatInvitation) return;
            // Ownership moves from the letter to the unique_ptr handed to OpenChatInvitation. This
            // happens only after the type checks, so a skipped letter still owns its dispatch.
            // Without the release, both owners would delete the same request.
            letter->Dispatch.release();
            // The visible reply dialogs are listed before the invitation is opened. Only a dialog
            // that appears afterwards gets OK clicked, so replies to other invitations are left
            // alone.
            const std::set<QWidget*> before = Replies();
            Host->OpenChatInvitation(std::unique_ptr<TRequest>(request));
            for (QWidget* w : Replies())
                if (!before.count(w)) static_cast<TfrmChatReply*>(w)->btnOK->click();
        } else if (auto* forums = std::get_if<ev::ForumSearchResult>(&Event)) {
            Host->DeliverForumSearchResult(std::move(forums->Rows));
        } else if (auto* state = std::get_if<ev::FriendStateChanged>(&Event)) {
            Host->FriendStateChanged(state->ID, state->State);
        } else if (auto* error = std::get_if<ev::ErrorPosted>(&Event)) {
            Errors.push_back(error->Text);
        }
    }

    // Collects the top-level windows that are visible TfrmChatReply dialogs.
    static std::set<QWidget*> Replies() {
        std::set<QWidget*> replies;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmChatReply*>(w) && w->isVisible()) replies.insert(w);
        return replies;
    }

    // Gives null when no chat is registered under ChatID, or when its view's window is not a
    // TfrmChat. Callers such as Shows can therefore poll before the chat exists.
    TfrmChat* Window(const std::string& ChatID) const {
        TChatSession* chat = Host->FindChat(ChatID);
        return chat ? qobject_cast<TfrmChat*>(chat->View().Window()) : nullptr;
    }
    // An unknown chat gives an empty list. A PumpUntil comparison keeps failing until the session
    // exists and has its members.
    std::vector<std::string> Members(const std::string& ChatID) const {
        TChatSession* chat = Host->FindChat(ChatID);
        return chat ? chat->Chatters.Words() : std::vector<std::string>{};
    }
    // The chat transcripts in the message store, as plain text.
    std::vector<std::unique_ptr<TDispatchStore>> Transcripts() const {
        // Only entries of type dtChat are loaded, so letters and other dispatches in the same
        // store are not counted as transcripts.
        std::vector<std::unique_ptr<TDispatchStore>> found;
        for (const TDispatchIdx* entry : Client->Engine.Messages->Entries())
            if (entry->DispatchType == TDispatchType::dtChat)
                found.push_back(Client->Engine.Messages->LoadMessage(*entry));
        return found;
    }

    // Members are destroyed in reverse order: Errors, then Host, then Client. The host therefore
    // goes while the engine it was built on still exists.
    std::unique_ptr<TTestClient> Client;
    std::unique_ptr<TTestChatHost> Host;
    std::vector<std::string> Errors;
};

// Counts overlapping matches, because the search resumes one character after each hit. For
// example, "aaa" with "aa" finds 0 and 1, giving 2. An empty Part matches at every position up to
// the end, giving Text.size() + 1.
size_t Occurrences(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

class ChatEndToEndTest : public TUiTest {
protected:
    void SetUp() override {
        TUiTest::SetUp();
        // The server runs before any peer is made, since Online connects and logs in at once.
        server.Start();
    }
    void TearDown() override {
        // Every host is destroyed, closing its chat windows, while all clients still exist. Only
        // then are the peers and their clients freed, and the base class tears down the UI.
        for (auto& peer : peers)
            peer->Host.reset();
        peers.clear();
        TUiTest::TearDown();
    }

    TPeer& Online(const std::string& ID, int KeyIndex) {
        // Each peer is owned by a unique_ptr, so the returned reference stays valid when later
        // peers grow the vector.
        peers.push_back(std::make_unique<TPeer>(ID, server, KeyIndex));
        TPeer& peer = *peers.back();
        peer.Client->Connect();
        // EXPECT rather than ASSERT: a failed account or log-in is reported, and the test goes on
        // with the peer.
        EXPECT_EQ(peer.Client->CreateAccount(), 0);
        EXPECT_TRUE(peer.Client->LogIn());
        return peer;
    }

    // Hands every client's events to its windows until Done holds.
    bool PumpUntil(const std::function<bool()>& Done,
                   std::chrono::milliseconds Timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        // Done is checked before each round, so a condition that already holds returns at once
        // without handling any event. The deadline is checked only between rounds, so a round that
        // drains a long queue can run past it.
        while (!Done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            for (auto& peer : peers)
                while (auto event = peer->Client->Events.Pop(std::chrono::milliseconds(2)))
                    peer->Handle(std::move(*event));
            // Lets the Qt work that the handled events queued run, so widgets reflect them before
            // Done is asked again.
            QApplication::processEvents();
        }
        return true;
    }

    // Hands on what has arrived by now.
    void Drain() {
        // One pass: each peer's queue is emptied until it stays silent for 50 ms. Events arriving
        // after that pass are not handled.
        for (auto& peer : peers)
            while (auto event = peer->Client->Events.Pop(std::chrono::milliseconds(50)))
                peer->Handle(std::move(*event));
        QApplication::processEvents();
    }

    // Enter in the entry sends the text, as pressing Return in a real window would.
    static void Say(TfrmChat& Window, const QString& Text) {
        Window.txtEntry->setPlainText(Text);
        QTest::keyClick(Window.txtEntry, Qt::Key_Return);
    }

    static bool Shows(TfrmChat* Window, const QString& Text) {
        // A missing window counts as not showing the text.
        return Window && Window->txtHistory->toPlainText().contains(Text);
    }

    // Declared before peers, so it is destroyed after them and outlives every client connected to
    // it.
    TLoopbackServer server{FastServerConfig()};
    std::vector<std::unique_ptr<TPeer>> peers;
    TSoundRecorder sounds;
};

TEST_F(ChatEndToEndTest, ModeratedChatOfThree) {
    TPeer& alice = Online("alice", 1);
    TPeer& bob = Online("bob", 2);
    TPeer& carol = Online("carol", 3);
    // Bob and Carol are each made friends of Alice only, not of each other.
    ASSERT_TRUE(MakeFriends(server, *alice.Client, *bob.Client));
    ASSERT_TRUE(MakeFriends(server, *alice.Client, *carol.Client));
    for (TPeer* p : {&alice, &bob, &carol})
        p->TakeFriends();

    // Alice asks her friends into a chat.
    alice.Host->RequestChat({"bob", "carol"});
    // The request dialog is looked up by object name. Its ChatID is read before OK is clicked and
    // is then used to find every peer's session.
    auto* request = FindWindow<TfrmRequestChat>("frmRequestChat");
    ASSERT_NE(request, nullptr);
    const std::string chatID = request->Request().ChatID;
    request->txtMessage->setPlainText("Planning the picnic");
    request->btnOK->click();
    // Alice's window exists as soon as OK is clicked, before any reply from the server.
    TfrmChat* aliceChat = alice.Window(chatID);
    ASSERT_NE(aliceChat, nullptr);
    EXPECT_EQ(alice.Host->FindChat(chatID)->Invited.Words(), (std::vector<std::string>{"bob", "carol"}));

    // Both accept; every window learns of every member.
    const std::vector<std::string> all{"alice", "bob", "carol"};
    // Waits until all three peers list the same three members. Each peer's invitation is answered
    // by Handle with an automatic click on Join.
    ASSERT_TRUE(PumpUntil([&] {
        return alice.Members(chatID) == all && bob.Members(chatID) == all && carol.Members(chatID) == all;
    }));
    EXPECT_TRUE(alice.Host->FindChat(chatID)->Invited.Words().empty());
    EXPECT_EQ(bob.Host->FindChat(chatID)->Topic, "Planning the picnic");
    EXPECT_EQ(bob.Window(chatID)->windowTitle(), "Chat Session - Moderator: alice");

    // They talk; each line reaches the others deciphered.
    Say(*aliceChat, "Hello all");
    Say(*bob.Window(chatID), "Hi from Bob");
    // The same word is later looked for in the stored transcript as the single byte \xE9, not as
    // these two UTF-8 bytes.
    Say(*carol.Window(chatID), QString::fromUtf8("Carol says caf\xC3\xA9"));
    ASSERT_TRUE(PumpUntil([&] {
        for (TPeer* p : {&alice, &bob, &carol})
            for (const char* line : {"=======alice=======\nHello all", "=======bob=======\nHi from Bob",
                                     "=======carol=======\nCarol says caf\xC3\xA9"})
                if (!Shows(p->Window(chatID), QString::fromUtf8(line))) return false;
        return true;
    }));

    // Alice removes Carol: Carol is told and her window closes.
    aliceChat->lstChatters->item(2)->setSelected(true);
    aliceChat->btnDelete->click();
    // Done when Carol's session is gone and both remaining peers list only alice and bob.
    ASSERT_TRUE(PumpUntil([&] {
        return !carol.Host->FindChat(chatID) &&
               alice.Members(chatID) == std::vector<std::string>{"alice", "bob"} &&
               bob.Members(chatID) == std::vector<std::string>{"alice", "bob"};
    }));
    EXPECT_TRUE(Shows(bob.Window(chatID), "carol leaves the chat"));

    // Alice closes the chat: Bob's window closes too.
    aliceChat->btnLeave->click();
    ASSERT_TRUE(PumpUntil([&] { return !bob.Host->FindChat(chatID); }));
    // Alice's closing goes out as request 146 with the chat ID alone. Neither Bob nor Carol sends
    // a 144.
    EXPECT_EQ(alice.Host->RequestsOf(146), (std::vector<std::string>{"146 " + chatID}));
    EXPECT_TRUE(bob.Host->RequestsOf(144).empty());  // the server had ended it already
    EXPECT_TRUE(carol.Host->RequestsOf(144).empty());
    // Waits for the server to drop the chat, then Drain handles the last notices before the
    // checks.
    EXPECT_TRUE(
        server.State().WaitUntil([&] { return !server.State().HasChat(chatID); }, std::chrono::seconds(10)));
    Drain();

    // Carol gets the removal warning and Bob the closing warning, both naming the moderator by the
    // ID "alice".
    const auto shown = ShownMessages();
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "Warning: You have been removed from the chat session moderated by alice."),
              shown.end());
    EXPECT_NE(
        std::find(shown.begin(), shown.end(), "Warning: This chat session moderated by alice is now closed."),
        shown.end());

    // Each side's transcript is in its history, every line once.
    for (TPeer* p : {&alice, &bob, &carol}) {
        SCOPED_TRACE(p->Client->ID);
        EXPECT_TRUE(p->Errors.empty()) << ::testing::PrintToString(p->Errors);
        const auto transcripts = p->Transcripts();
        ASSERT_EQ(transcripts.size(), 1u);
        const TDispatchStore& t = *transcripts[0];
        EXPECT_EQ(t.Sender, "alice");
        EXPECT_EQ(t.Text, "Planning the picnic");
        EXPECT_TRUE(t.Read);
        const std::string text = RichTextToPlainText(t.Body->RTF);
        EXPECT_EQ(Occurrences(text, "=======alice=======\r\nHello all\r\n"), 1u) << text;
        EXPECT_EQ(Occurrences(text, "=======bob=======\r\nHi from Bob\r\n"), 1u) << text;
        EXPECT_EQ(Occurrences(text, "=======carol=======\r\nCarol says caf\xE9\r\n"), 1u) << text;
        EXPECT_EQ(Occurrences(text, "carol leaves the chat"), 1u) << text;
    }
    // Alice's recipients are the members at closing, so the removed Carol is not among them.
    EXPECT_EQ(alice.Transcripts()[0]->Recipients->Words(), (std::vector<std::string>{"alice", "bob"}));
    MessageService().Reset();
}

// No friendships are made here: Bob reaches the forum through search alone.
TEST_F(ChatEndToEndTest, ForumFoundBySearchAndJoined) {
    TPeer& alice = Online("alice", 1);
    TPeer& bob = Online("bob", 2);

    // Alice opens a forum.
    alice.Host->CreateForum();
    auto* create = FindWindow<TfrmForumCreate>("frmForumCreate");
    ASSERT_NE(create, nullptr);
    create->txtTitle->setText("Soup makers");
    create->txtDescription->setText("All about soup");
    create->btnOK->click();
    // A forum's chat ID is its title, so the window is looked up by "Soup makers".
    ASSERT_NE(alice.Window("Soup makers"), nullptr);
    // Waits until the server has the forum, so that Bob's search has something to find.
    ASSERT_TRUE(server.State().WaitUntil([&] { return server.State().HasChat("Soup makers"); },
                                         std::chrono::seconds(10)));

    // Bob finds it and joins.
    bob.Host->ShowForumSearch();
    TfrmSearchForums* search = bob.Host->ForumSearch();
    search->txtKey->setText("soup");
    // The key "soup" is lower case, and the description search is switched on, which the check for
    // "All about soup" in column 2 relies on.
    search->chkInDesc->setChecked(true);
    search->btnGo->click();
    ASSERT_TRUE(PumpUntil([&] { return search->lstResults->topLevelItemCount() == 1; }));
    EXPECT_EQ(search->lstResults->topLevelItem(0)->text(0), "Soup makers");
    EXPECT_EQ(search->lstResults->topLevelItem(0)->text(1), "1");
    EXPECT_EQ(search->lstResults->topLevelItem(0)->text(2), "All about soup");
    search->lstResults->setCurrentItem(search->lstResults->topLevelItem(0));
    search->btnJoin->click();
    const std::vector<std::string> both{"alice", "bob"};
    ASSERT_TRUE(PumpUntil(
        [&] { return alice.Members("Soup makers") == both && bob.Members("Soup makers") == both; }));
    EXPECT_EQ(bob.Window("Soup makers")->windowTitle(), "Open Forum: Soup makers");
    // Joining from the search window closes it, so the host no longer has one.
    EXPECT_EQ(bob.Host->ForumSearch(), nullptr);

    Say(*alice.Window("Soup makers"), "Welcome, Bob");
    Say(*bob.Window("Soup makers"), "Thanks!");
    ASSERT_TRUE(PumpUntil([&] {
        return Shows(bob.Window("Soup makers"), "=======alice=======\nWelcome, Bob") &&
               Shows(alice.Window("Soup makers"), "=======bob=======\nThanks!");
    }));

    // Bob leaves, then Alice.
    bob.Window("Soup makers")->close();
    ASSERT_TRUE(PumpUntil([&] { return alice.Members("Soup makers") == std::vector<std::string>{"alice"}; }));
    EXPECT_TRUE(Shows(alice.Window("Soup makers"), "bob leaves the forum"));
    alice.Window("Soup makers")->close();
    EXPECT_TRUE(server.State().WaitUntil([&] { return !server.State().HasChat("Soup makers"); },
                                         std::chrono::seconds(10)));
    Drain();

    for (TPeer* p : {&alice, &bob}) {
        SCOPED_TRACE(p->Client->ID);
        EXPECT_TRUE(p->Errors.empty()) << ::testing::PrintToString(p->Errors);
        const auto transcripts = p->Transcripts();
        ASSERT_EQ(transcripts.size(), 1u);
        // A forum transcript's sender is each user themself, and its text is empty, since a forum
        // has no topic.
        EXPECT_EQ(transcripts[0]->Sender, p->Client->ID);
        EXPECT_EQ(transcripts[0]->Text, "");
        const std::string text = RichTextToPlainText(transcripts[0]->Body->RTF);
        EXPECT_EQ(Occurrences(text, "=======alice=======\r\nWelcome, Bob\r\n"), 1u) << text;
        EXPECT_EQ(Occurrences(text, "=======bob=======\r\nThanks!\r\n"), 1u) << text;
    }
    // Alice's creation was sent as request 140 with "F", the title and the description. Bob's
    // leaving was sent as 144 with the forum and his ID.
    EXPECT_EQ(alice.Host->RequestsOf(140), (std::vector<std::string>{"140 F Soup makers / All about soup"}));
    EXPECT_EQ(bob.Host->RequestsOf(144), (std::vector<std::string>{"144 Soup makers bob"}));
}

}  // namespace
