// The chat window: its events, its lines and transcript, its closing, its
// member commands and the registry of open chats.
#include "ui/chat/ChatForm.h"

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <cstdio>
#include <set>

#include "crypto/CryptUtils.h"
#include "messaging/ChatMessages.h"
#include "messaging/Errors.h"
#include "messaging/RichMessage.h"
#include "messaging/RtfReader.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatTesting.h"
#include "ui/common/Dropper.h"
#include "ui/common/MessageService.h"
#include "ui/common/RichEdit.h"

namespace {

// The key used both as the chats' key in the setups and to encipher Line steps, so enciphered
// lines decipher in the sessions.
const std::string kKey = "0123456789ABCDEF";

// A window that only records what the session shows.
class TRecordingView : public IChatView {
public:
    // Each trailing "\r\n" pair is cut, repeatedly, so "hi\r\n\r\n" recorded as a line becomes "L
    // hi". Line breaks inside the text stay, as in "L Hello\r\nall". Any style other than Header
    // or Line is recorded with "S ".
    void AddText(const std::string& Text, TChatStyle Style) override {
        std::string text = Text;
        while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        Lines.push_back(std::string(Style == TChatStyle::Header ? "H "
                                    : Style == TChatStyle::Line ? "L "
                                                                : "S ") +
                        text);
    }
    // Each callback only counts its calls. The tests check, for example, that a window is closed
    // exactly once.
    void ListsChanged() override { ++ListChanges; }
    void CloseWindow() override { ++Closed; }
    void ShowWindow() override { ++Shown; }
    void BringToFront() override { ++Fronted; }
    // No Qt window, so sessions over this view show nothing on screen.
    QWidget* Window() override { return nullptr; }

    std::vector<std::string> Lines;
    int ListChanges = 0;
    int Closed = 0;
    int Shown = 0;
    int Fronted = 0;
};

class ChatFormTest : public TUiTest {
protected:
    void SetUp() override {
        TUiTest::SetUp();
        // Alice is the user, with display name "Alice Liddell". Bob and Carol are friends shown as
        // "Bobby" and "Carol". Any other ID, such as dave, is a stranger.
        engine.AddFriend("bob", "Bobby");
        engine.AddFriend("carol", "Carol");
    }
    void TearDown() override {
        // The host and its windows go before the base class tears the UI down.
        host.reset();
        TUiTest::TearDown();
    }

    // A fresh host starts with empty Requests, Transcripts and registry, so each table row is
    // checked alone.
    void NewHost() { host = std::make_unique<TTestChatHost>(engine.Engine); }

    static TChatSetup Invited(const std::string& Moderator = "bob") {
        // Chat ID "C1" with kKey: enciphered Line steps to it decipher. The moderator is Bob
        // unless one is named.
        return {TChatOrigin::Invited, Moderator, "Lunch plans", "C1", kKey, ""};
    }
    static TChatSetup Own() { return {TChatOrigin::Own, "", "Lunch plans", "C1", kKey, ""}; }
    static TChatSetup Forum(TChatOrigin Origin = TChatOrigin::ForumJoined) {
        // A forum setup has no key, so its lines are shown as they arrive.
        return {Origin, "", "", "Soup", "", "All about soup"};
    }

    TChatEngine engine{"alice", "Alice Liddell"};
    std::unique_ptr<TTestChatHost> host = std::make_unique<TTestChatHost>(engine.Engine);
    TSoundRecorder sounds;
};

// A step of a script: a chat event, made fresh for each use, or a friend
// going offline.
struct TStep {
    // Made anew for each delivery, because DeliverChatEvent takes ownership of the message it is
    // given.
    std::function<std::unique_ptr<TChatMsg>(const std::string& ChatID)> Make;
    std::string Offline = {};

    // Without Make, the step reports the Offline friend going to state 0.
    void To(TChatHost& Host, const std::string& ChatID) const {
        if (Make)
            Host.DeliverChatEvent(Make(ChatID));
        else
            Host.FriendStateChanged(Offline, 0);
    }
};

TStep Join(std::vector<std::string> Members) {
    // A join names the whole member list, not only the new members.
    return {[Members](const std::string& ChatID) {
        auto join = std::make_unique<TChatJoinMsg>(ChatID);
        for (const std::string& m : Members)
            join->Members->Add(m);
        return std::unique_ptr<TChatMsg>(std::move(join));
    }};
}
// Enciphered lines use kKey, so they decipher only in sessions whose setup carries that key.
TStep Line(std::string From, std::string Text, bool Enciphered) {
    return {[=](const std::string& ChatID) {
        return std::unique_ptr<TChatMsg>(
            std::make_unique<TChatMessage>(ChatID, From, Enciphered ? EncryptString(Text, kKey) : Text));
    }};
}
TStep Leave(std::string User) {
    return {[=](const std::string& ChatID) {
        return std::unique_ptr<TChatMsg>(std::make_unique<TChatLeaveMsg>(ChatID, User));
    }};
}
TStep Closed(int32_t Code) {
    return {[=](const std::string& ChatID) {
        return std::unique_ptr<TChatMsg>(std::make_unique<TChatCloseMsg>(ChatID, Code));
    }};
}
TStep Offline(std::string ID) {
    // No Make, so To takes the friend-state path.
    return {nullptr, ID};
}

// Compares lines, "*" at the end of an expected line standing for any rest.
void ExpectLines(const std::vector<std::string>& Actual, const std::vector<std::string>& Expected) {
    // ASSERT stops this function on a size mismatch, so the indexing below stays in range.
    ASSERT_EQ(Actual.size(), Expected.size()) << ::testing::PrintToString(Actual);
    for (size_t i = 0; i < Expected.size(); ++i) {
        const std::string& e = Expected[i];
        // Only a trailing "*" acts as a wildcard. For example, "S End of chat: *" matches any line
        // starting with "S End of chat: ". An empty expected line is compared exactly.
        if (!e.empty() && e.back() == '*')
            EXPECT_EQ(Actual[i].substr(0, e.size() - 1), e.substr(0, e.size() - 1)) << i;
        else
            EXPECT_EQ(Actual[i], e) << i;
    }
}

TEST_F(ChatFormTest, EventScript) {
    struct Row {
        const char* Name;
        TChatSetup Setup;
        std::vector<TStep> Steps;
        std::vector<std::string> Lines;
        std::vector<int32_t> Sounds;
        std::vector<std::string> Requests = {};  // the start's and the closing's
        std::vector<std::string> Shown = {};
        bool Closed = false;
        TClientState State = csOnline;
        bool UseSound = true;
    };
    const std::string closedByBob = "Warning: This chat session moderated by bob is now closed.";
    // Own lines name the user by display name, friends by nickname and strangers by ID. A second
    // identical join adds nothing. Closing by the moderator or the server ends with "End of chat"
    // and a warning. An invited session that ends on its own sends 144 with the user's ID. A
    // refusal code whose status has no text shows no message.
    const Row rows[] = {
        {"a join names every member: the new ones only get a line and a sound",
         Invited(),
         {Join({"alice", "bob"}), Join({"alice", "bob"}), Join({"alice", "bob", "carol"})},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S Carol joins the chat"},
         {esJoinChat, esJoinChat, esJoinChat},
         {"141 C1"}},
        {"a line of a chat is deciphered with its key",
         Invited(),
         {Join({"alice", "bob"}), Line("bob", "hi there", true)},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "H =======Bobby=======", "L hi there"},
         {esJoinChat, esJoinChat},
         {"141 C1"}},
        {"a line of a forum shows as it came; names of strangers are their IDs",
         Forum(),
         {Join({"alice", "dave"}), Line("dave", "plain \x01 text", false)},
         {"S Alice Liddell joins the forum", "S dave joins the forum",
          "H =======dave=======", "L plain \x01 text"},
         {esJoinChat, esJoinChat},
         {"141 Soup"}},
        {"the moderator leaving ends the chat, naming the moderator's login ID; the user still leaves",
         Invited(),
         {Join({"alice", "bob"}), Leave("bob")},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S End of chat: *"},
         {esJoinChat, esJoinChat},
         {"141 C1", "144 C1 alice"},
         {closedByBob},
         true},
        {"a removed user sees the leave line, then the warning, and the window closes",
         Invited(),
         {Join({"alice", "bob", "carol"}), Leave("alice")},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S Carol joins the chat",
          "S Alice Liddell leaves the chat"},
         {esJoinChat, esJoinChat, esJoinChat, esLeaveChat},
         {"141 C1"},
         {"Warning: You have been removed from the chat session moderated by Bobby."},
         true},
        {"a refused join shows the error of its code",
         Invited(),
         {Closed(11)},
         {"S End of chat: *"},
         {},
         {"141 C1"},
         {"Error: " + FormatError(11)},
         true},
        {"a refused join whose status has no text shows nothing",
         Invited(),
         {Closed(300)},
         {"S End of chat: *"},
         {},
         {"141 C1"},
         {},
         true},
        {"the server's close notice",
         Invited(),
         {Join({"alice", "bob"}), Closed(0)},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S End of chat: *"},
         {esJoinChat, esJoinChat},
         {"141 C1"},
         {closedByBob},
         true},
        {"a member leaving the user's own chat",
         Own(),
         {Join({"alice", "bob"}), Leave("bob"), Leave("bob"), Leave("zed")},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S Bobby leaves the chat"},
         {esJoinChat, esLeaveChat}},
        {"the moderator going offline ends the chat; the user still leaves",
         Invited(),
         {Join({"alice", "bob", "carol"}), Offline("carol"), Offline("bob")},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S Carol joins the chat",
          "S Carol leaves the chat", "S End of chat: *"},
         {esJoinChat, esJoinChat, esJoinChat, esLeaveChat},
         {"141 C1", "144 C1 alice"},
         {closedByBob},
         true},
        {"no sounds unless online",
         Own(),
         {Join({"alice", "bob"}), Leave("bob")},
         {"S Alice Liddell joins the chat", "S Bobby joins the chat", "S Bobby leaves the chat"},
         {},
         {},
         {},
         false,
         csAway},
        {"no sounds with the sound off",
         Forum(TChatOrigin::ForumCreated),
         {Join({"alice", "bob"})},
         {"S Alice Liddell joins the forum", "S Bobby joins the forum"},
         {},
         {},
         {},
         false,
         csOnline,
         false},
    };
    // The view is declared outside the block, so it outlives the session that reports to it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        NewHost();
        // The client state and sound option are set before the session starts, because rows differ
        // only in these for the sound checks.
        host->ClientState = row.State;
        engine.Engine.Options->Update([&](TOptions& o) { o.UseSound = row.UseSound; });
        sounds.Played.clear();
        TRecordingView view;
        {
            // The session is destroyed at the end of the block. The test then expects the registry
            // empty, even for rows where it was never closed.
            TChatSession chat(*host, view, row.Setup);
            // Start sends 141 for invited chats and joined forums. Own chats and created forums
            // send nothing, as their rows expect.
            chat.Start();
            for (const TStep& step : row.Steps)
                step.To(*host, chat.ChatID);
            ExpectLines(view.Lines, row.Lines);
            EXPECT_EQ(sounds.Played, row.Sounds);
            EXPECT_EQ(host->Requests, row.Requests);
            EXPECT_EQ(ShownMessages(), row.Shown);
            EXPECT_EQ(view.Closed, row.Closed ? 1 : 0);
            // A closed session leaves the registry. An open one stays registered as this very
            // object.
            EXPECT_EQ(host->FindChat(chat.ChatID) == &chat, !row.Closed);
            // A transcript is stored only when the session closes.
            EXPECT_EQ(host->Transcripts.size(), row.Closed ? 1u : 0u);
            // The transcript holds what was shown, in order.
            std::string shown;
            // The 2-character style prefix is dropped and "\r\n" is added to each line. The
            // transcript must equal exactly what the view received, in order.
            for (const std::string& line : view.Lines)
                shown += line.substr(2) + "\r\n";
            EXPECT_EQ(chat.Transcript().PlainText(), shown);
        }
        EXPECT_TRUE(host->Chats().empty());
        // Messages shown in one row are cleared, so the next row's ShownMessages check starts
        // empty.
        MessageService().Reset();
    }
}

TEST_F(ChatFormTest, TranscriptReadsBackWithItsStyles) {
    TRecordingView view;
    {
        TChatSession chat(*host, view, Own());
        chat.Start();
        Join({"alice", "bob"}).To(*host, "C1");
        // Text that looks like RTF and markup, with a line break inside. The transcript must keep
        // it literally, as two plain paragraphs.
        Line("bob", "{\\rtf1 <b>not bold</b>}\r\nsecond", true).To(*host, "C1");
        // Close stores the transcript through the host. The session is destroyed at the end of the
        // block.
        chat.Close();
    }
    ASSERT_EQ(host->Transcripts.size(), 1u);
    const TDispatchStore& store = *host->Transcripts[0];
    EXPECT_EQ(store.Sender, "alice");
    EXPECT_EQ(store.Recipients->Words(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(store.Text, "Lunch plans");
    EXPECT_EQ(store.DispatchType, TDispatchType::dtChat);
    EXPECT_TRUE(store.Read);
    ASSERT_TRUE(IsRtf(store.Body->RTF));

    const TRtfDocument doc = ReadRtf(store.Body->RTF);
    struct Para {
        std::string Text;
        bool Bold, Italic;
        uint32_t Color;
    };
    // System lines are italic, the header is bold, and the sent text is neither bold nor italic,
    // with colour 0. The line's \r\n splits it into two paragraphs.
    const Para expected[] = {
        {"Alice Liddell joins the chat", false, true, 0x0000FF},
        {"Bobby joins the chat", false, true, 0x0000FF},
        {"=======Bobby=======", true, false, 0},
        {"{\\rtf1 <b>not bold</b>}", false, false, 0},
        {"second", false, false, 0},
    };
    // GE rather than EQ, because the reader may add a trailing paragraph with no runs.
    ASSERT_GE(doc.Paragraphs.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const TRtfParagraph& p = doc.Paragraphs[i];
        ASSERT_EQ(p.Runs.size(), 1u);
        EXPECT_EQ(p.Runs[0].Text, expected[i].Text);
        EXPECT_EQ(p.Runs[0].Format.Bold, expected[i].Bold);
        EXPECT_EQ(p.Runs[0].Format.Italic, expected[i].Italic);
        EXPECT_EQ(p.Runs[0].Format.Color, std::optional<uint32_t>(expected[i].Color));
    }
    // Nothing but an empty last paragraph follows.
    for (size_t i = std::size(expected); i < doc.Paragraphs.size(); ++i)
        EXPECT_TRUE(doc.Paragraphs[i].Runs.empty());

    // A forum's transcript is from the user, with no topic.
    TRecordingView forumView;
    {
        TChatSession forum(*host, forumView, Forum());
        forum.Start();
        Join({"alice", "bob"}).To(*host, "Soup");
        forum.Close();
    }
    ASSERT_EQ(host->Transcripts.size(), 2u);
    EXPECT_EQ(host->Transcripts[1]->Sender, "alice");
    EXPECT_EQ(host->Transcripts[1]->Text, "");
}

// Per row: an own chat sends only 146. An invited chat sends 141 at start and 144 with the user's
// ID. A created forum sends only 144. A joined forum sends 141 and 144.
TEST_F(ChatFormTest, ClosingTellsTheServerOnceAndLeavesTheRegistry) {
    struct Row {
        TChatSetup Setup;
        std::vector<std::string> Requests;
    };
    const Row rows[] = {
        {Own(), {"146 C1"}},
        {Invited(), {"141 C1", "144 C1 alice"}},
        {Forum(TChatOrigin::ForumCreated), {"144 Soup alice"}},
        {Forum(TChatOrigin::ForumJoined), {"141 Soup", "144 Soup alice"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Setup.ChatID);
        NewHost();
        TRecordingView view;
        TChatSession chat(*host, view, row.Setup);
        chat.Start();
        EXPECT_EQ(host->FindChat(row.Setup.ChatID), &chat);
        // The second Close must send nothing more, close the view no more and store no second
        // transcript.
        chat.Close();
        chat.Close();
        // The session has left the registry, so an event for its ID finds nothing to deliver to.
        Leave("alice").To(*host, row.Setup.ChatID);  // too late: dropped
        EXPECT_EQ(host->Requests, row.Requests);
        EXPECT_EQ(view.Closed, 1);
        EXPECT_EQ(host->Transcripts.size(), 1u);
        EXPECT_TRUE(host->Chats().empty());
    }
}

TEST_F(ChatFormTest, ClosingGoesOnWhenStoringOrTellingTheServerFails) {
    // No message store, and a leave that cannot be sent: both are shown, the
    // chat still leaves the registry and its window.
    TTestChatHost forwarding(engine.Engine, true);
    // Without a message store, storing the transcript on close fails.
    engine.Engine.Messages.reset();
    TRecordingView view;
    TChatSession chat(forwarding, view, Forum(TChatOrigin::ForumCreated));
    chat.Start();
    // The view still holds only the one line it had before Send.
    EXPECT_THROW(chat.Send("hello"), EClientRouter);  // no router: nothing sent, nothing shown
    EXPECT_EQ(view.Lines.size(), 1u);
    // The store error is shown before the server error, and closing still finishes: the view
    // closes and the registry empties.
    chat.Close();
    const auto shown = ShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Error: No message store is open");
    EXPECT_EQ(shown[1], "Error: Not connected to the server");
    EXPECT_EQ(view.Closed, 1);
    EXPECT_TRUE(forwarding.Chats().empty());
}

TEST_F(ChatFormTest, SendingShowsTheOwnLineAtOnceAndSpeaksWhenAsked) {
    TRecordingView view;
    TChatSession chat(*host, view, Invited());
    chat.Start();
    Join({"alice", "bob"}).To(*host, "C1");
    // Empty text returns false and sends nothing. Only one 142 request is recorded below.
    EXPECT_FALSE(chat.Send(""));
    EXPECT_TRUE(chat.Send("Hello\r\nall"));
    EXPECT_EQ(host->RequestsOf(142), (std::vector<std::string>{"142 C1 Hello\r\nall"}));
    // The user's own line is shown under their display name as soon as it is sent, without waiting
    // for the server.
    ExpectLines(std::vector<std::string>(view.Lines.end() - 2, view.Lines.end()),
                {"H =======Alice Liddell=======", "L Hello\r\nall"});
    EXPECT_TRUE(host->Spoken.empty());

    // With Speaking on, a peer's line is spoken as "<name> says <text>" and a system line as
    // shown.
    chat.Speaking = true;
    Line("bob", "hi", true).To(*host, "C1");
    Join({"alice", "bob", "carol"}).To(*host, "C1");
    EXPECT_EQ(host->Spoken, (std::vector<std::string>{"Bobby says hi", "Carol joins the chat"}));
}

TEST_F(ChatFormTest, MemberCommands) {
    TRecordingView view;
    TChatSession chat(*host, view, Own());
    chat.Start();
    Join({"alice", "bob", "dave"}).To(*host, "C1");

    // Bob is already a friend, so he gets an error. A friendship request is opened for Dave only.
    chat.RequestFriendship({"bob", "dave"});
    EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"Error: bob is already your friend."}));
    // One message window is opened for both, stranger or not. Dropped files go only to a friend.
    chat.MessageTo({"bob", "dave"});
    chat.VoiceMessageTo({"dave"});
    chat.FilesDropped("bob", {"/tmp/a.txt"});
    chat.FilesDropped("dave", {"/tmp/a.txt"});  // no friend: nothing
    EXPECT_EQ(host->Opened, (std::vector<std::string>{"friendship dave", "message bob dave", "voice dave",
                                                      "message bob +/tmp/a.txt"}));
    // The user moderates this chat, so removing Dave sends 144 with his ID.
    chat.RemoveMembers({"dave"});
    EXPECT_EQ(host->RequestsOf(144), (std::vector<std::string>{"144 C1 dave"}));

    // Private chat invites friends only.
    chat.PrivateChat({"bob", "dave"});
    auto* dialog = FindWindow<TfrmRequestChat>("frmRequestChat");
    ASSERT_NE(dialog, nullptr);
    // Of the selected bob and dave, only the friend Bob is invited.
    EXPECT_EQ(dialog->Request().Invitees, (std::set<std::string>{"bob"}));
    EXPECT_TRUE(dialog->Request().IsNewChat);
    dialog->close();

    // Only a moderator adds and removes.
    TRecordingView joinedView;
    TChatSession joined(*host, joinedView, Forum());
    joined.Start();
    // In a joined forum the user is no moderator, so no second 144 goes out.
    joined.RemoveMembers({"bob"});
    EXPECT_EQ(host->RequestsOf(144).size(), 1u);
}

// ---- the window

TEST_F(ChatFormTest, WindowLayoutByKindOfChat) {
    struct Row {
        TChatSetup Setup;
        const char* Caption;
        bool Moderator;
    };
    // An invited chat's title names the moderator by login ID ("bob"), not by the nickname
    // "Bobby". The invited list, Add and Delete show only in the user's own chat.
    const Row rows[] = {
        {Own(), "Chat Session - Moderator: Alice Liddell", true},
        {Invited(), "Chat Session - Moderator: bob", false},
        {Forum(), "Open Forum: Soup", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Caption);
        TChatSession* chat = host->OpenChat(row.Setup);
        chat->View().ShowWindow();
        auto* window = FindWindow<TfrmChat>("frmChat");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle().toStdString(), row.Caption);
        for (const char* name : {"txtHistory", "txtEntry", "btnSend", "btnLeave", "btnSpeak", "lstChatters",
                                 "lstInvited", "btnAdd", "btnDelete", "statusBar"})
            EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
        EXPECT_TRUE(window->lstChatters->isVisible());
        EXPECT_EQ(window->lstInvited->isVisible(), row.Moderator);
        EXPECT_EQ(window->btnAdd->isVisible(), row.Moderator);
        EXPECT_EQ(window->btnDelete->isVisible(), row.Moderator);
        window->close();
        // Lets the closed window's pending events run before the next row looks up "frmChat".
        FlushEvents();
    }
}

TEST_F(ChatFormTest, ThePopUpMenusArePaintedWithNamedItems) {
    host->OpenChat(Own());
    auto* window = FindWindow<TfrmChat>("frmChat");
    ASSERT_NE(window, nullptr);
    window->show();
    // The entry's own editing items come after Send and Leave.
    const QStringList editing = {"edit-undo",  "edit-redo",   "edit-cut",  "edit-copy",
                                 "edit-paste", "edit-delete", "select-all"};
    const struct {
        QWidget* Owner;
        std::vector<std::string> Items;
    } menus[] = {
        {window->txtEntry, {"mnuSend", "mnuLeave"}},
        {window->lstChatters, {"PrivateChatWith1", "RequestFriendship1", "MessageTo1", "VoiceMessageTo1"}},
        {window->lstInvited, {"PrivateChat1", "RequestFriendship2", "MessageTo2", "VoiceMessageTo2"}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.Owner->objectName().toStdString());
        // The signal is emitted directly at (2, 2), standing in for a right click.
        emit m.Owner->customContextMenuRequested(QPoint(2, 2));
        QMenu* menu = OpenPopupMenu();
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> items = PaintedMenuItems(menu, editing);
        // Only the first items, as many as expected, are compared.
        items.resize(std::min(items.size(), m.Items.size()));
        EXPECT_EQ(items, m.Items);
        menu->close();
        FlushEvents();
    }
    window->close();
    FlushEvents();
}

TEST_F(ChatFormTest, PeerTextShowsLiterallyAndTheListsCarryLoginIDs) {
    TChatSession* chat = host->OpenChat(Invited());
    auto* window = FindWindow<TfrmChat>("frmChat");
    ASSERT_NE(window, nullptr);
    Join({"alice", "bob", "<b>eve</b>"}).To(*host, "C1");
    // A stranger ID containing markup, and a line that looks like RTF and markup, with the single
    // byte \xE9.
    Line("<b>eve</b>", "{\\rtf1\\b bold?} <i>x</i> caf\xE9", true).To(*host, "C1");
    const QString text = window->txtHistory->toPlainText();
    // Both are shown literally. The byte \xE9 appears as the character that UTF-8 \xC3\xA9
    // encodes.
    EXPECT_TRUE(
        text.contains(QString::fromUtf8("=======<b>eve</b>=======\n{\\rtf1\\b bold?} <i>x</i> caf\xC3\xA9")))
        << text.toStdString();
    // Only the header is bold; the line is plain and black, system lines red.
    for (QTextBlock b = window->txtHistory->document()->begin(); b.isValid(); b = b.next()) {
        // Empty blocks have no fragment to read a format from.
        if (b.text().isEmpty()) continue;
        const QTextCharFormat f = b.begin().fragment().charFormat();
        const bool header = b.text().startsWith("=======");
        const bool system = b.text().contains(" joins the ");
        EXPECT_EQ(f.fontWeight() >= QFont::Bold, header) << b.text().toStdString();
        EXPECT_EQ(f.fontItalic(), system) << b.text().toStdString();
        EXPECT_EQ(f.foreground().color(), system ? QColor(Qt::red) : QColor(Qt::black));
    }
    ASSERT_EQ(window->lstChatters->count(), 3);
    window->lstChatters->item(0)->setSelected(true);  // "<b>eve</b>" sorts first
    window->lstChatters->item(1)->setSelected(true);
    EXPECT_EQ(window->lstChatters->item(0)->text(), "<b>eve</b>");
    // The IDs come from the rows, not their text. Row 1 reads "Alice Liddell" but yields "alice".
    EXPECT_EQ(TfrmChat::SelectedIDs(window->lstChatters), (std::vector<std::string>{"<b>eve</b>", "alice"}));
    EXPECT_EQ(window->lstChatters->item(1)->text(), "Alice Liddell");
    chat->Close();
}

TEST_F(ChatFormTest, EntryTakesAtMost512CharactersAndEnterSends) {
    host->OpenChat(Forum())->View().ShowWindow();
    auto* window = FindWindow<TfrmChat>("frmChat");
    ASSERT_NE(window, nullptr);
    TRichEdit* entry = window->txtEntry;
    QTest::keyClicks(entry, QString(600, QLatin1Char('a')));
    // Of the 600 typed characters, only 512 are kept.
    EXPECT_EQ(entry->Length(), 512);
    entry->selectAll();
    QTest::keyClicks(entry, QString(10, QLatin1Char('b')));
    EXPECT_EQ(entry->toPlainText(), QString(10, QLatin1Char('b')));
    QMimeData paste;
    paste.setText(QString(600, QLatin1Char('c')));
    // The paste is cut to fit. The 10 b's leave room for 502 c's, so the length is 512 again.
    entry->Paste(&paste);
    EXPECT_EQ(entry->Length(), 512);
    EXPECT_TRUE(entry->toPlainText().startsWith("bbbbbbbbbbccc"));

    entry->setPlainText("one");
    entry->moveCursor(QTextCursor::End);
    // Shift+Return inserts a line break. Plain Return sends, and the break is sent as "\r\n".
    QTest::keyClick(entry, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(entry, "two");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(host->RequestsOf(142), (std::vector<std::string>{"142 Soup one\r\ntwo"}));
    // What was sent stays selected, so typing replaces it.
    QTest::keyClicks(entry, "x");
    EXPECT_EQ(entry->toPlainText(), "x");
    // The window must be active for the Ctrl+S shortcut to reach it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(entry, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(host->RequestsOf(142).size(), 2u);
    // Ctrl+S sent the typed "x" as the second 142 request, and it shows under the user's name.
    EXPECT_TRUE(window->txtHistory->toPlainText().contains("=======Alice Liddell=======\nx"));
    window->close();
}

TEST_F(ChatFormTest, ClosingTheWindowStoresItsTranscriptAndTellsTheServer) {
    host->OpenChat(Invited());
    auto* window = FindWindow<TfrmChat>("frmChat");
    ASSERT_NE(window, nullptr);
    // The guard becomes null once the window is deleted.
    QPointer<TfrmChat> guard(window);
    window->btnLeave->click();
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
    // 141 was sent when the chat opened, and 144 when Leave was clicked.
    EXPECT_EQ(host->Requests, (std::vector<std::string>{"141 C1", "144 C1 alice"}));
    EXPECT_EQ(host->Transcripts.size(), 1u);
    EXPECT_TRUE(host->Chats().empty());
}

TEST_F(ChatFormTest, OneWindowPerChatAndEventsOfUnknownChatsAreDropped) {
    TChatSession* first = host->OpenChat(Invited());
    // Opening an ID that is already registered returns the existing session: no second window and
    // no second 141.
    TChatSession* again = host->OpenChat(Invited());
    EXPECT_EQ(first, again);
    EXPECT_EQ(host->RequestsOf(141).size(), 1u);
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<TfrmChat*>(w) ? 1 : 0;
    EXPECT_EQ(windows, 1);
    // A session made beside the registry cannot take the ID.
    TRecordingView view;
    // Building the session throws, and the registered session keeps the ID.
    EXPECT_THROW((TChatSession{*host, view, Invited()}), EChatError);
    EXPECT_EQ(host->FindChat("C1"), first);

    // Events for an unknown chat ID, and a null event, are ignored.
    Leave("alice").To(*host, "C2");
    host->DeliverChatEvent(nullptr);
    EXPECT_EQ(host->FindChat("C1"), first);
    first->Close();
}

TEST_F(ChatFormTest, FriendGoneWhileShownAndChatsClosingWhileTheHostWalksThem) {
    TChatSession* own = host->OpenChat(Own());
    Join({"alice", "bob", "carol"}).To(*host, "C1");
    auto* window = qobject_cast<TfrmChat*>(own->View().Window());
    ASSERT_NE(window, nullptr);
    // Bob is no friend any more: his entry keeps his login ID.
    engine.Engine.Friends->RemoveFriend("bob");
    host->FriendsChanged();
    // Row 1 now shows Bob's login ID, since he has no nickname any more.
    EXPECT_EQ(window->lstChatters->item(1)->text(), "bob");
    window->lstChatters->item(1)->setSelected(true);
    const std::vector<std::string> selected = TfrmChat::SelectedIDs(window->lstChatters);
    EXPECT_EQ(selected, (std::vector<std::string>{"bob"}));
    own->RequestFriendship(selected);
    own->PrivateChat(selected);
    // Bob is no longer a friend, so the friendship request opens, and the private chat invites no
    // one.
    EXPECT_EQ(host->Opened, (std::vector<std::string>{"friendship bob"}));
    auto* dialog = FindWindow<TfrmRequestChat>("frmRequestChat");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Request().Invitees.empty());
    dialog->close();

    // Two chats moderated by carol end on her going offline while the host
    // walks the registry; the user's own chat only loses a member.
    host->OpenChat({TChatOrigin::Invited, "carol", "", "C2", kKey, ""});
    host->OpenChat({TChatOrigin::Invited, "carol", "", "C3", kKey, ""});
    // Both of Carol's chats close while the host walks its registry, leaving only the user's own
    // chat, which loses Carol as a member.
    host->FriendStateChanged("carol", 0);
    EXPECT_EQ(host->Chats().size(), 1u);
    EXPECT_FALSE(own->Chatters.Contains("carol"));
    EXPECT_TRUE(window->txtHistory->toPlainText().contains("Carol leaves the chat"));
    // Clears the closing warnings shown for Carol's two chats.
    MessageService().Reset();
}

TEST_F(ChatFormTest, DroppedFilesAndTheHostGoingWithWindowsOpen) {
    TChatSession* chat = host->OpenChat(Own());
    Join({"alice", "bob", "dave"}).To(*host, "C1");
    auto* window = qobject_cast<TfrmChat*>(chat->View().Window());
    ASSERT_NE(window, nullptr);
    window->show();
    FlushEvents();
    TFileDropper* dropper = window->findChild<TFileDropper*>();
    ASSERT_NE(dropper, nullptr);
    const QRect bob = window->lstChatters->visualItemRect(window->lstChatters->item(1));
    const QRect dave = window->lstChatters->visualItemRect(window->lstChatters->item(2));
    clienttest::TTempFolder files("drop");
    const std::string file = files.Text() + "notes.txt";
    // An empty file is created so the dropped path exists.
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    // A drop on Bob's row opens a message with the file. A drop on Dave, a stranger, does nothing.
    // The third drop, near the bottom of the list's viewport, opens nothing.
    dropper->Drop({file}, bob.center());
    dropper->Drop({file}, dave.center());
    dropper->Drop({file}, QPoint(2, window->lstChatters->viewport()->height() - 2));
    EXPECT_EQ(host->Opened, (std::vector<std::string>{"message bob +" + file}));

    // The host goes first: its windows go with it, and nothing is sent.
    QPointer<TfrmChat> guard(window);
    // With the about window open, the host is destroyed. The chat window must be deleted with it,
    // as the guard checks.
    host->ShowAbout();
    host.reset();
    EXPECT_TRUE(guard.isNull());
    FlushEvents();
}

}  // namespace
