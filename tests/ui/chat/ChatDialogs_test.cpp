// The chat request, the chat invitation, forum creation and the info pop-up.
#include "ui/chat/ChatDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

#include "messaging/ChatMessages.h"
#include "messaging/Errors.h"
#include "messaging/Letter.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatTesting.h"
#include "ui/common/InfoForm.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/RichEdit.h"

namespace {

// Runs as the user alice with three friends: bob online, carol offline and erin away. Each test
// works through a TTestChatHost that records the requests sent, the pauses made and the windows
// opened.
class ChatDialogsTest : public TUiTest {
protected:
    void SetUp() override {
        TUiTest::SetUp();
        engine.AddFriend("bob", "Bobby", psOnline);
        engine.AddFriend("carol", "Carol", psOffline);
        engine.AddFriend("erin", "Erin", psAway);
    }
    void TearDown() override {
        // The info pop-up and the host's windows are closed before the base TearDown, which fails
        // on any window left behind.
        CloseInfoPopup();
        host.reset();
        TUiTest::TearDown();
    }

    // Each box as "Caption Flags: Text", the form the rows' Boxes use.
    std::vector<std::string> ModalTexts() const {
        std::vector<std::string> texts;
        for (const TErrorDescriptor& m : Modal)
            texts.push_back(m.Caption + " " + std::to_string(m.Flags) + ": " + m.Text);
        return texts;
    }

    TChatEngine engine{"alice", "Alice Liddell"};
    // Declared after engine, so it is built once engine exists.
    std::unique_ptr<TTestChatHost> host = std::make_unique<TTestChatHost>(engine.Engine);
};

TEST_F(ChatDialogsTest, ChatRequestTable) {
    struct Row {
        const char* Name;
        bool New;
        std::vector<std::string> Members;
        std::vector<std::string> Invitees;
        std::deque<int32_t> Answers;
        std::vector<std::string> Requests;  // after the 141 of an own chat's start, none
        std::vector<std::string> Boxes;
        std::vector<uint32_t> Pauses;
        std::vector<std::string> Invited;
    };
    // In the first row dave is no friend and alice is the user, so both are left out. The rest go
    // in sorted order: bob, carol, erin. carol and erin are not online, and each is asked about in
    // turn. Cancel leaves carol out and OK keeps erin. The pauses are 500 ms after the chat
    // starts, then 250 ms after each invitation sent.
    const Row rows[] = {
        {"a new chat: friends in sorted order; strangers and the user skipped; the offline asked about",
         true,
         {},
         {"erin", "dave", "carol", "bob", "alice"},
         {mrCancel, mrOK},
         {"140 C #", "50 bob Let's talk", "50 erin Let's talk"},
         {"Warning 49: carol is not currently online. Do you still want to invite them?",
          "Warning 49: erin is not currently online. Do you still want to invite them?"},
         {500, 250, 250},
         {"bob", "erin"}},
        {"only offline friends, each left out: the chat still opens, with no one invited",
         true,
         {},
         {"carol", "erin"},
         {mrCancel, mrCancel},
         {"140 C #"},
         {"Warning 49: carol is not currently online. Do you still want to invite them?",
          "Warning 49: erin is not currently online. Do you still want to invite them?"},
         {500},
         {}},
        {"adding to a running chat: no chat made, members warned about",
         false,
         {"alice", "bob"},
         {"bob", "carol"},
         {mrOK},
         {"50 carol Let's talk"},
         {"Warning 48: bob is already a member of this chat.",
          "Warning 49: carol is not currently online. Do you still want to invite them?"},
         {250},
         {"carol"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new host for each row, so its Requests, pauses and chats start empty.
        host = std::make_unique<TTestChatHost>(engine.Engine);
        Modal.clear();
        ModalAnswers = row.Answers;
        // A running chat is named by its existing ID and key, C9 and k; a new one gets both from
        // the request.
        TChatRequest request = row.New ? TChatRequest(row.Invitees) : TChatRequest(row.Members, "C9", "k");
        if (!row.New) {
            // The running chat has to be open before the request can add to it.
            host->OpenChat({TChatOrigin::Own, "", "", "C9", "k", ""});
            request.Invitees = std::set<std::string>(row.Invitees.begin(), row.Invitees.end());
        }
        std::vector<std::string> progress;
        request.Execute(*host, "Let's talk", [&](const std::string& Text) { progress.push_back(Text); });

        std::vector<std::string> expected = row.Requests;
        // A new chat's ID is only known once Execute has made it, so the expected start request
        // takes request.ChatID.
        for (std::string& r : expected)
            if (r == "140 C #") r = "140 C " + request.ChatID;
        EXPECT_EQ(host->Requests, expected);
        EXPECT_EQ(ModalTexts(), row.Boxes);
        // The row with no chat made has no 500 ms pause, and one invitation gives one 250 ms
        // pause.
        EXPECT_EQ(host->NoPause.Pauses, row.Pauses);
        const std::vector<std::string> stages =
            row.New ? std::vector<std::string>{"Creating Chat Session...", "Calling Your Friends..."}
                    : std::vector<std::string>{"Calling Your Friends..."};
        EXPECT_EQ(progress, stages);
        TChatSession* chat = host->FindChat(request.ChatID);
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat->Invited.Words(), row.Invited);
        EXPECT_TRUE(qobject_cast<QWidget*>(chat->View().Window())->isVisible());
        // A new chat's key is 16 characters; the running chat keeps its key "k".
        EXPECT_EQ(request.ChatKey.size(), row.New ? 16u : 1u);
        // Reset here so this row's chat windows are gone before the next row starts.
        host.reset();
    }
}

TEST_F(ChatDialogsTest, ChatRequestStopsWhenTheChatEndsMeanwhile) {
    // The chat is refused while the request pauses: no invitation follows
    // and nothing touches the closed window.
    TChatRequest request(std::vector<std::string>{"bob", "carol"});
    // The close comes in during the first pause, right after the start request, so no invitation
    // follows it.
    host->NoPause.During = [&](uint32_t) {
        host->DeliverChatEvent(std::make_unique<TChatCloseMsg>(request.ChatID, 26));
    };
    request.Execute(*host, "hi", [](const std::string&) {});
    EXPECT_EQ(host->Requests, (std::vector<std::string>{"140 C " + request.ChatID}));
    EXPECT_EQ(host->FindChat(request.ChatID), nullptr);
    // Error 26 from the close is shown once, through FormatError.
    EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"Error: " + FormatError(26)}));

    // A chat that cannot be asked for goes again at once.
    host->NoPause.During = nullptr;
    // Failing makes the host fail requests with code 140; the start then throws EClientRouter and
    // no chat remains.
    host->Failing = {140};
    TChatRequest refused(std::vector<std::string>{"bob"});
    EXPECT_THROW(refused.Execute(*host, "hi", [](const std::string&) {}), EClientRouter);
    EXPECT_TRUE(host->Chats().empty());
    MessageService().Reset();
}

TEST_F(ChatDialogsTest, ChatRequestWindow) {
    host->RequestChat({"bob"});
    auto* dialog = FindWindow<TfrmRequestChat>("frmRequestChat");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Request A Chat");
    EXPECT_EQ(dialog->btnOK->text(), "Start");
    EXPECT_EQ(dialog->txtChatters->text(), "Bobby");
    // The picker: cancelled changes nothing, OK takes its choice.
    dialog->btnSelectChatters->click();
    EXPECT_EQ(dialog->txtChatters->text(), "Bobby");
    host->Picked = std::vector<std::string>{"erin", "bob"};
    dialog->btnSelectChatters->click();
    // The chosen IDs are shown by display name and in sorted order, whatever order they were
    // picked in.
    EXPECT_EQ(dialog->txtChatters->text(), "Bobby, Erin");
    EXPECT_EQ(host->Opened,
              (std::vector<std::string>{"select Select the chatters.", "select Select the chatters."}));
    QTest::keyClicks(dialog->txtMessage, QString(600, QLatin1Char('m')));
    // The message box takes at most 512 of the 600 characters typed.
    EXPECT_EQ(dialog->txtMessage->Length(), 512);
    dialog->txtMessage->setPlainText("Lunch?\nNow");

    QPointer<TfrmRequestChat> guard(dialog);
    const std::string chatID = dialog->Request().ChatID;
    dialog->btnOK->click();
    FlushEvents();
    // OK deletes the dialog later, so only after the flush can the guard show it gone.
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(FindWindow<TfrmProgress>("frmProgress"), nullptr);
    EXPECT_EQ(host->Requests,
              (std::vector<std::string>{"140 C " + chatID, "50 bob Lunch?\r\nNow", "50 erin Lunch?\r\nNow"}));
    TChatSession* chat = host->FindChat(chatID);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->Topic, "Lunch?\r\nNow");

    // Add from the chat window: owned by it, captioned for adding.
    chat->AddChatters();
    // The dialog for adding is a child of the chat window, which is why it closes with the chat.
    auto* add = chat->View().Window()->findChild<TfrmRequestChat*>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->windowTitle(), "Adding New Chatters");
    EXPECT_EQ(add->btnOK->text(), "Add");
    EXPECT_EQ(add->Request().ChatID, chatID);
    // The chat ends while the dialog is open: the dialog goes with it.
    QPointer<TfrmRequestChat> addGuard(add);
    chat->Close();
    FlushEvents();
    EXPECT_TRUE(addGuard.isNull());
}

TEST_F(ChatDialogsTest, InvitationAnswered) {
    const auto invitation = [] {
        return std::make_unique<TRequest>("bob", "alice", rtChatInvitation, "<b>Lunch?</b>", "C1",
                                          "0123456789ABCDEF", 0);
    };
    host->OpenChatInvitation(invitation());
    // A friendship request opens no chat reply window, so only the two chat invitations are
    // counted below.
    host->OpenChatInvitation(std::make_unique<TRequest>("bob", "alice", rtFriendshipRequest, "", "", "", 0));
    // Sent again while its window is open (the server was slow): no second
    // window; another chat's invitation opens its own.
    host->OpenChatInvitation(invitation());
    host->OpenChatInvitation(
        std::make_unique<TRequest>("bob", "alice", rtChatInvitation, "Dinner?", "C2", "FEDCBA9876543210", 0));
    const auto replies = [] {
        std::vector<TfrmChatReply*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<TfrmChatReply*>(w); r && !r->isHidden()) open.push_back(r);
        return open;
    };
    std::vector<std::string> chats;
    for (const TfrmChatReply* r : replies())
        chats.push_back(r->ChatID);
    std::sort(chats.begin(), chats.end());
    EXPECT_EQ(chats, (std::vector<std::string>{"C1", "C2"}));
    for (TfrmChatReply* r : replies())
        if (r->ChatID == "C2") r->btnIgnore->click();
    FlushEvents();
    auto* reply = FindWindow<TfrmChatReply>("frmChatReply");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->windowTitle(), "Chat Response");
    // The intro names the sender by display name, and the message shows its markup as plain text.
    EXPECT_EQ(reply->txtIntro->toPlainText(), "'Bobby' would like you to join a chat!");
    EXPECT_EQ(reply->txtMessage->toPlainText(), "<b>Lunch?</b>");
    EXPECT_EQ(reply->btnOK->text(), "Join It");
    reply->btnOK->click();
    FlushEvents();
    EXPECT_EQ(FindWindow<TfrmChatReply>("frmChatReply"), nullptr);
    EXPECT_EQ(host->Requests, (std::vector<std::string>{"141 C1"}));
    TChatSession* chat = host->FindChat("C1");
    ASSERT_NE(chat, nullptr);
    // Joining takes the moderator, topic and key from the invitation, with the sender as
    // moderator.
    EXPECT_EQ(chat->Moderator, "bob");
    EXPECT_EQ(chat->Topic, "<b>Lunch?</b>");
    EXPECT_EQ(chat->ChatKey, "0123456789ABCDEF");

    // The same invitation again: the open window comes forward, no second
    // window and no second join.
    host->OpenChatInvitation(invitation());
    // Join is called directly on the window that came forward, to show that a second join sends
    // nothing.
    FindWindow<TfrmChatReply>("frmChatReply")->Join();
    FlushEvents();
    EXPECT_EQ(host->RequestsOf(141).size(), 1u);
    EXPECT_EQ(host->Chats().size(), 1u);

    // Ignore It sends nothing.
    host->OpenChatInvitation(invitation());
    FindWindow<TfrmChatReply>("frmChatReply")->btnIgnore->click();
    FlushEvents();
    EXPECT_EQ(host->Requests.size(), 1u);
    EXPECT_EQ(FindWindow<TfrmChatReply>("frmChatReply"), nullptr);

    // A join that cannot be sent is shown, and no window stays behind.
    chat->Close();
    host->Failing = {141};
    host->OpenChatInvitation(invitation());
    FindWindow<TfrmChatReply>("frmChatReply")->Join();
    FlushEvents();
    EXPECT_TRUE(host->Chats().empty());
    // The failure is shown as an error, and no chat or reply window stays behind.
    EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"Error: Request 141 failed"}));
}

TEST_F(ChatDialogsTest, ForumCreation) {
    host->CreateForum();
    auto* dialog = FindWindow<TfrmForumCreate>("frmForumCreate");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Create An Open Discussion Forum");
    // OK stays disabled while the title is empty.
    EXPECT_FALSE(dialog->btnOK->isEnabled());
    QTest::keyClicks(dialog->txtTitle, QString(50, QLatin1Char('t')));
    // The title takes at most 40 of the 50 characters typed.
    EXPECT_EQ(dialog->txtTitle->text().size(), 40);
    dialog->txtTitle->setText("Soup");
    EXPECT_TRUE(dialog->btnOK->isEnabled());
    dialog->txtDescription->setText("All about soup");
    dialog->btnOK->click();
    FlushEvents();
    EXPECT_EQ(FindWindow<TfrmForumCreate>("frmForumCreate"), nullptr);
    EXPECT_EQ(host->Requests, (std::vector<std::string>{"140 F Soup / All about soup"}));
    // A forum is found by its title and starts with the user as its only chatter.
    TChatSession* forum = host->FindChat("Soup");
    ASSERT_NE(forum, nullptr);
    EXPECT_EQ(forum->Caption(), "Open Forum: Soup");
    EXPECT_EQ(forum->ForumDescription, "All about soup");
    EXPECT_EQ(forum->Chatters.Words(), (std::vector<std::string>{"alice"}));
    EXPECT_EQ(host->NoPause.Pauses, (std::vector<uint32_t>{500}));

    // The same title again: the open window comes forward, nothing is sent.
    std::vector<std::string> progress;
    // The existing forum is returned and its window brought forward. The stage text is still
    // reported, but nothing is sent.
    EXPECT_EQ(CreateOpenForum(*host, "Soup", "", [&](const std::string& t) { progress.push_back(t); }),
              forum);
    EXPECT_EQ(progress, (std::vector<std::string>{"Creating Open Forum..."}));
    EXPECT_EQ(host->Requests.size(), 1u);
    EXPECT_EQ(host->Chats().size(), 1u);

    // A title the server refuses while the dialog pauses: the window shows
    // the reason and goes.
    host->NoPause.During = [&](uint32_t) {
        host->DeliverChatEvent(std::make_unique<TChatCloseMsg>("Taken", 26));
    };
    EXPECT_EQ(CreateOpenForum(*host, "Taken", "", [](const std::string&) {}), nullptr);
    EXPECT_EQ(host->FindChat("Taken"), nullptr);
    EXPECT_EQ(ShownMessages(), (std::vector<std::string>{"Error: " + FormatError(26)}));
    MessageService().Reset();
}

// ---- the info pop-up

TEST(InfoPopupGeometry, SizeAndPositionRules) {
    // Integer division: each line above or below three changes the height by this amount.
    const int third = TInfoLayout::BoxHeight / 3;
    struct Row {
        bool More;
        int Lines;
        int Height;
    };
    // With More, three lines give TInfoLayout::Height, and one line fewer or more takes off or
    // adds a third. Without More, the window ends one pixel below the text box. Zero lines are
    // sized as one.
    const Row rows[] = {
        {true, 3, TInfoLayout::Height},
        {true, 1, TInfoLayout::Height - 2 * third},
        {true, 5, TInfoLayout::Height + 2 * third},
        {false, 3, TInfoLayout::BoxTop + TInfoLayout::BoxHeight + 1},
        {false, 4, TInfoLayout::BoxTop + TInfoLayout::BoxHeight + 1 + third},
        {false, 0, TInfoLayout::BoxTop + TInfoLayout::BoxHeight + 1 - 2 * third},  // as one line
    };
    for (const Row& row : rows) {
        const TInfoGeometry g = InfoPopupGeometry(row.More, row.Lines);
        EXPECT_EQ(g.Size, QSize(TInfoLayout::Width, row.Height)) << row.More << " " << row.Lines;
        // The text box grows or shrinks by the same amount as the window, measured against the
        // three-line size.
        EXPECT_EQ(g.BoxHeight - TInfoLayout::BoxHeight,
                  g.Size.height() - InfoPopupGeometry(row.More, 3).Size.height());
    }
    struct Place {
        QPoint At;
        QPoint TopLeft;
    };
    const QSize size(260, 120);
    // The lower right corner goes at the point, unless that would put the left or top at zero or
    // less. Then the upper left corner goes there, as in the third and fourth rows. (261, 121)
    // still gives (1, 1).
    const Place places[] = {
        {{1260, 760}, {1000, 640}},  // the lower right corner at the point
        {{261, 121}, {1, 1}},
        {{260, 500}, {260, 500}},  // would touch the left edge: the upper left corner there
        {{500, 120}, {500, 120}},
        {{0, 0}, {0, 0}},
    };
    for (const Place& p : places)
        EXPECT_EQ(InfoPopupPosition(size, p.At), p.TopLeft) << p.At.x() << "," << p.At.y();
}

TEST_F(ChatDialogsTest, InfoPopupSizesItselfByItsTextAndAnyClickCloses) {
    const QPoint corner(1000, 700);
    TfrmInfo* three = ShowInfoPopup(
        "Tavo Quietbird", "one\\rtwo\\rthree", {}, corner, [] {}, nullptr);
    const int threeHeight = three->height();
    EXPECT_EQ(three->TextLines(), 3);
    // With More, the pop-up's lower right corner sits at the point given.
    EXPECT_EQ(three->pos(), corner - QPoint(three->width(), three->height()));
    TfrmInfo* one = ShowInfoPopup(
        "Tavo Quietbird", "one", {}, corner, [] {}, nullptr);
    // The second replaced the first at once.
    EXPECT_FALSE(three->isVisible());
    EXPECT_EQ(CurrentInfoPopup(), one);
    EXPECT_EQ(one->TextLines(), 1);
    // Two fewer lines make it two thirds of the box height shorter, as the geometry table says.
    EXPECT_EQ(threeHeight - one->height(), 2 * (TInfoLayout::BoxHeight / 3));

    // Without More: ends one pixel below the text box.
    TfrmInfo* plain = ShowInfoPopup("Title", "one\\rtwo\\rthree", {}, QPoint(5, 5), nullptr, nullptr);
    EXPECT_FALSE(plain->btnMore->isVisibleTo(plain));
    // geometry().bottom() is the last row of the text box, so + 2 leaves one pixel below it.
    EXPECT_EQ(plain->height(), plain->txtInfo->geometry().bottom() + 2);
    EXPECT_EQ(plain->pos(), QPoint(5, 5));

    // The letter's pop-up: the sender's ID goes in as it is, bold.
    int more = 0;
    TfrmInfo* letter = ShowInfoPopup(
        "Tavo Quietbird", "A message from \\b%s\\b has arrived for you.\\r\\rClick more to read it.",
        {"bo\\b"}, corner, [&] { ++more; }, nullptr);
    EXPECT_TRUE(letter->txtInfo->toPlainText().startsWith("A message from bo\\b has arrived"));
    EXPECT_GE(letter->TextLines(), 3);
    EXPECT_EQ(letter->lblTitle->text(), "Tavo Quietbird");
    QPointer<TfrmInfo> guard(letter);
    // More runs the action once and the pop-up deletes itself.
    letter->btnMore->click();
    FlushEvents();
    EXPECT_EQ(more, 1);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(CurrentInfoPopup(), nullptr);

    // A click on the text, or on the title, closes without the action.
    for (const char* where : {"txtInfo", "lblTitle"}) {
        TfrmInfo* popup = ShowInfoPopup(
            "T", "x", {}, corner, [&] { ++more; }, nullptr);
        popup->show();
        QWidget* target = popup->findChild<QWidget*>(where);
        // A text edit takes mouse clicks on its viewport, so the click goes there.
        if (auto* edit = qobject_cast<QTextEdit*>(target)) target = edit->viewport();
        QTest::mouseClick(target, Qt::LeftButton);
        FlushEvents();
        EXPECT_EQ(CurrentInfoPopup(), nullptr) << where;
    }
    // Clicks on the text and the title ran no action, so the count is still the single More click.
    EXPECT_EQ(more, 1);
}

}  // namespace
