/*
 * Tests the queue that folds repeated message texts, the view models that take a message window's
 * caption and buttons from its flags, and the service that shows queued messages in one window and
 * runs modal boxes. MessageServiceTest reaches the process-wide service and finds its window and
 * named child controls. Queued calls open or update that window, Next steps to the following entry
 * and Close empties the queue. Messages from other threads are only queued, and the window appears
 * once this thread processes its events. AnswerModal clicks a real modal box from a zero-delay
 * timer that fires inside the modal loop.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <thread>

#include "ui/common/ErrorMsgForm.h"
#include "ui/common/UiTesting.h"

namespace {

class MessageServiceTest : public TUiTest {
protected:
    // One process-wide service: its queue and window carry over between calls within a test.
    TMessageService& service = MessageService();

    // Null when no window is open, which several tests check directly.
    TfrmErrorMsg* Window() { return FindWindow<TfrmErrorMsg>("frmErrorMsg"); }
    std::string Shown(const char* Name) {
        return Find<QTextEdit>(Window(), Name)->toPlainText().toStdString();
    }
    std::string Label(const char* Name) { return Find<QLabel>(Window(), Name)->text().toStdString(); }
    QPushButton* Button(const char* Name) { return Find<QPushButton>(Window(), Name); }
};

TEST(MessageQueue, FoldsEqualTextsKeepingTheFirstCaptionAndTheOrder) {
    TMessageQueue queue;
    queue.Add({"disk full", "First", mbError});
    queue.Add({"other", "B", mbWarning});
    queue.Add({"disk full", "Second", mbInformation});
    // Texts are compared case-sensitively, so this one becomes an entry of its own.
    queue.Add({"Disk full", "C", mbError});  // case counts
    queue.Add({"disk full", "Third", mbError});

    // Entries keep the order in which their text first arrived; a repeat only raises Count and
    // keeps the first caption and flags.
    const std::vector<TErrorDescriptor> items = queue.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Text, "disk full");
    EXPECT_EQ(items[0].Caption, "First");
    EXPECT_EQ(items[0].Flags, mbError);
    EXPECT_EQ(items[0].Count, 3);
    EXPECT_EQ(items[1].Text, "other");
    EXPECT_EQ(items[2].Text, "Disk full");
    EXPECT_EQ(items[2].Count, 1);

    // True while entries remain after the removal: going 3 to 2 and 2 to 1 gives true, 1 to 0
    // gives false, and an empty queue stays at zero.
    EXPECT_TRUE(queue.RemoveHead());
    EXPECT_TRUE(queue.RemoveHead());
    EXPECT_FALSE(queue.RemoveHead());
    EXPECT_FALSE(queue.RemoveHead());  // empty stays empty
    EXPECT_EQ(queue.Count(), 0);
}

TEST(MessageQueue, EightThreadsPostingAtOnceLoseNothing) {
    TMessageQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&queue, t] {
            // (i + t) % 10 spreads every thread over the same ten texts so threads fold into each
            // other's entries; all 8 × 500 = 4000 adds must be counted.
            for (int i = 0; i < 500; ++i) queue.Add({"text " + std::to_string((i + t) % 10), "c", mbError});
        });
    for (std::thread& t : threads) t.join();
    const std::vector<TErrorDescriptor> items = queue.Items();
    ASSERT_EQ(items.size(), 10u);
    int32_t total = 0;
    for (const TErrorDescriptor& d : items) total += d.Count;
    EXPECT_EQ(total, 4000);
}

TEST(MessageView, KindAndButtonsFollowTheFlags) {
    struct Row {
        uint32_t Flags;
        TMessageKind Kind;
        const char* Caption;
        bool Cancel;
    };
    // A low bit of 1 adds Cancel to the modal view. 0x10 gives Error and 0x30 Warning, any other
    // value here gives Information, and 0x80 on top of 0x10 changes nothing.
    const Row rows[] = {
        {0x10, TMessageKind::Error, "Error", false},
        {0x11, TMessageKind::Error, "Error", true},
        {0x30, TMessageKind::Warning, "Warning", false},
        {0x31, TMessageKind::Warning, "Warning", true},
        {0x40, TMessageKind::Information, "Information", false},
        {0x20, TMessageKind::Information, "Information", false},
        {0x00, TMessageKind::Information, "Information", false},
        {0x80 | 0x10, TMessageKind::Error, "Error", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Flags);
        const TErrorDescriptor d{"text", "title", row.Flags};
        const TErrorMsgView modal = ModalMessageView(d);
        EXPECT_EQ(modal.Kind, row.Kind);
        EXPECT_EQ(modal.WindowCaption, row.Caption);
        EXPECT_EQ(modal.Title, "title");
        EXPECT_TRUE(modal.OKVisible);
        EXPECT_EQ(modal.CancelVisible, row.Cancel);
        EXPECT_FALSE(modal.NextVisible);
        EXPECT_FALSE(modal.CloseVisible);

        // Whatever the flags, a queued view shows only Next and Close, never OK or Cancel.
        const TErrorMsgView queued = QueuedMessageView(d, 1);
        EXPECT_EQ(queued.WindowCaption, row.Caption);
        EXPECT_FALSE(queued.OKVisible);
        EXPECT_FALSE(queued.CancelVisible);
        EXPECT_TRUE(queued.NextVisible);
        EXPECT_TRUE(queued.CloseVisible);
    }
}

TEST(MessageView, NextAndRepeatCount) {
    TErrorDescriptor d{"text", "title", mbError};
    // The second argument is how many entries are queued, and Next is enabled only when at least
    // one follows the shown entry.
    EXPECT_FALSE(QueuedMessageView(d, 1).NextEnabled);
    EXPECT_TRUE(QueuedMessageView(d, 2).NextEnabled);
    // A Count of one gives no repeat text.
    EXPECT_EQ(QueuedMessageView(d, 1).RepeatText, "");
    d.Count = 3;
    EXPECT_EQ(QueuedMessageView(d, 1).RepeatText, "This message was repeated 3 times");
}

TEST_F(MessageServiceTest, TheQueueWindowStepsThroughTheMessagesAndClosesAfterTheLast) {
    ShowError("first", "One");
    ASSERT_NE(Window(), nullptr);
    // With one message Next is disabled; later calls update this window instead of opening
    // another.
    EXPECT_FALSE(Button("btnNext")->isEnabled());
    ShowWarning("second", "Two");
    // The same text as the first, so it folds in: the count becomes 2 and the title stays "One".
    ShowError("first", "ignored caption");

    EXPECT_EQ(Window()->windowTitle(), "Error");
    EXPECT_EQ(Label("lblTitle"), "One");
    EXPECT_EQ(Shown("txtMessage"), "first");
    EXPECT_EQ(Label("lblRepeat"), "This message was repeated 2 times");
    EXPECT_TRUE(Button("btnNext")->isEnabled());
    EXPECT_TRUE(Find<QLabel>(Window(), "imgError")->isVisibleTo(Window()));
    EXPECT_FALSE(Find<QLabel>(Window(), "imgWarning")->isVisibleTo(Window()));
    EXPECT_FALSE(Button("btnOK")->isVisibleTo(Window()));
    EXPECT_FALSE(Button("btnCancel")->isVisibleTo(Window()));

    QTest::mouseClick(Button("btnNext"), Qt::LeftButton);
    EXPECT_EQ(Window()->windowTitle(), "Warning");
    EXPECT_EQ(Label("lblTitle"), "Two");
    EXPECT_EQ(Shown("txtMessage"), "second");
    EXPECT_EQ(Label("lblRepeat"), "");
    EXPECT_FALSE(Button("btnNext")->isEnabled());
    EXPECT_TRUE(Find<QLabel>(Window(), "imgWarning")->isVisibleTo(Window()));

    // Next on the last message closes the window.
    Button("btnNext")->setEnabled(true);
    // Next was re-enabled by hand just before, so the click can reach it on the last entry.
    QTest::mouseClick(Button("btnNext"), Qt::LeftButton);
    // The window closes through the event loop, so pending events must run before it is gone.
    FlushEvents();
    EXPECT_EQ(Window(), nullptr);
    EXPECT_FALSE(service.WindowOpen());
    EXPECT_EQ(service.Queue().Count(), 0);
}

TEST_F(MessageServiceTest, CloseEmptiesTheQueueAndALaterMessageOpensAFreshWindow) {
    ShowError("a", "x");
    ShowError("b", "x");
    ShowInformation("c", "x");
    // Close drops every queued entry, not just the one shown.
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    FlushEvents();
    EXPECT_EQ(Window(), nullptr);
    EXPECT_EQ(service.Queue().Count(), 0);

    // A message after that starts over in a new window with only itself queued.
    ShowInformation("d", "later");
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->windowTitle(), "Information");
    EXPECT_EQ(Shown("txtMessage"), "d");
    EXPECT_FALSE(Button("btnNext")->isEnabled());
}

TEST_F(MessageServiceTest, ClosingTheWindowKeepsTheQueueForTheNextShow) {
    ShowError("a", "x");
    ShowError("b", "x");
    // Closing the window directly, unlike the Close button, keeps both entries, and
    // ShowPendingMessages reopens at the first.
    Window()->close();
    FlushEvents();
    EXPECT_EQ(Window(), nullptr);
    EXPECT_EQ(service.Queue().Count(), 2);
    ShowPendingMessages();
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Shown("txtMessage"), "a");
}

TEST_F(MessageServiceTest, OutsideTextIsShownExactlyAndOnlyTheProgramsOwnTextsAreMarkup) {
    // A backslash in a path or from a server is not a command.
    ShowError("A temp file in 'Tavo Quietbird\\Temp' \\b<b>x</b>", "x");
    EXPECT_EQ(Shown("txtMessage"), "A temp file in 'Tavo Quietbird\\Temp' \\b<b>x</b>");
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    FlushEvents();

    // sFirewallAttachments is the one markup entry, so its line breaks come out as the blank line
    // expected below.
    ShowWarning(TMsg::sFirewallAttachments, "Send Attachments");
    EXPECT_EQ(Shown("txtMessage"),
              "Please note that if you are behind a firewall, it may be impossible to send attachments as it "
              "requires the recipient to connect to you to retrieve them.\n\nIt is still possible to receive "
              "them.");
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    FlushEvents();

    // A plain table entry is shown exactly as its table text, backslashes included.
    ShowWarning(TMsg::sTempFileLocked, "x");
    EXPECT_EQ(Shown("txtMessage"), std::string(MsgText(TMsg::sTempFileLocked)));
}

TEST_F(MessageServiceTest, ErrorsPostedFromEightThreadsFoldAndShowOnTheUiThread) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // (i * 7 + t) % 10 still covers all ten texts, shared across the threads.
            for (int i = 0; i < 500; ++i) PostError("failure " + std::to_string((i * 7 + t) % 10), "worker");
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Window(), nullptr);  // nothing is shown off the user-interface thread

    const std::vector<TErrorDescriptor> items = service.Queue().Items();
    ASSERT_EQ(items.size(), 10u);
    int32_t total = 0;
    for (const TErrorDescriptor& d : items) total += d.Count;
    EXPECT_EQ(total, 4000);

    // Running events here lets the queued work open the window on this thread, showing the first
    // folded entry.
    FlushEvents();
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Shown("txtMessage"), items[0].Text);
    EXPECT_TRUE(Button("btnNext")->isEnabled());
}

TEST_F(MessageServiceTest, AMessageFromAWorkerWaitsBehindTheShownOnes) {
    ShowError("shown first", "x");
    EXPECT_FALSE(Button("btnNext")->isEnabled());
    // From a worker, ShowError queues the message behind the one shown instead of replacing it.
    std::thread([] { ShowError("from a worker", "w"); }).join();
    // Events must run before the worker's message reaches the open window and enables Next.
    FlushEvents();
    EXPECT_EQ(Shown("txtMessage"), "shown first");
    EXPECT_TRUE(Button("btnNext")->isEnabled());
    QTest::mouseClick(Button("btnNext"), Qt::LeftButton);
    EXPECT_EQ(Shown("txtMessage"), "from a worker");
}

TEST_F(MessageServiceTest, EngineErrorsKeepTheirCaptionAndKind) {
    // 0x30 gives the Warning caption, as in the flag table, and the event's caption becomes the
    // title.
    ShowEngineError(ev::ErrorPosted{"There was no response.", "Network", 0x30});
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->windowTitle(), "Warning");
    EXPECT_EQ(Label("lblTitle"), "Network");
}

// The real modal window, answered by a click once it runs.
int32_t AnswerModal(const char* Button, uint32_t Flags, std::vector<bool>* Visible = nullptr) {
    MessageService().SetModalRunner(nullptr);
    // A zero-delay timer only fires once MessageBoxModal's modal loop is handling events, so by
    // then the box is the active modal widget.
    QTimer::singleShot(0, [Button, Visible] {
        auto* box = qobject_cast<TfrmErrorMsg*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Records the four buttons' visibility in a fixed order for the caller to compare.
        if (Visible)
            for (const char* name : {"btnOK", "btnCancel", "btnNext", "btnClose"})
                Visible->push_back(box->findChild<QPushButton*>(name)->isVisibleTo(box));
        if (QLatin1String(Button) == QLatin1String("close")) {
            // Closing the box without a button is expected to count as Cancel.
            box->close();
        } else {
            QTest::mouseClick(box->findChild<QPushButton*>(Button), Qt::LeftButton);
        }
    });
    return MessageBoxModal("Delete this friend?", "Delete Friends", Flags);
}

TEST_F(MessageServiceTest, ModalBoxesAnswerOKOrCancelAndLeaveTheQueueAlone) {
    ShowError("queued", "x");
    std::vector<bool> visible;
    // 0x31 shows OK and Cancel and 0x10 shows only OK, while the queue's Next and Close never
    // appear.
    EXPECT_EQ(AnswerModal("btnCancel", 0x31, &visible), mrCancel);
    EXPECT_EQ(visible, (std::vector<bool>{true, true, false, false}));
    visible.clear();
    EXPECT_EQ(AnswerModal("btnOK", 0x10, &visible), mrOK);
    EXPECT_EQ(visible, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(AnswerModal("btnOK", 0x31), mrOK);
    EXPECT_EQ(AnswerModal("close", 0x31), mrCancel);
    // The modal boxes neither take from nor add to the queue, and the queued window stays open.
    EXPECT_EQ(service.Queue().Count(), 1);
    EXPECT_NE(Window(), nullptr);
}

}  // namespace
