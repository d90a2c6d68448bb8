// The splash, the tip of the day, the progress window and the debug window.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <semaphore>

#include "client/OptionsMgr.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/UiTesting.h"
#include "ui/main/DebugForm.h"
#include "ui/main/SplashForm.h"
#include "ui/main/TipForm.h"
#include "ui/main/TipStrings.h"

namespace {

// Counts the paints a widget receives.
class TPaintCounter : public QObject {
public:
    // Counts by filtering the widget's events, so the counter must not outlive the widget it
    // watches.
    explicit TPaintCounter(QWidget* Widget) { Widget->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Paint) ++Paints;
        // Returning false lets every event, paints included, go on to the widget.
        return false;
    }
};

using SmallWindowTest = TUiTest;

// A window manager stacks a stay-on-top splash over every prompt of the
// start; the splash neither asks for that nor stays up beside a prompt.
TEST_F(SmallWindowTest, TheSplashStepsAsideForEveryPromptAndComesBack) {
    TfrmSplash splash;
    // The splash does not ask the window manager to keep it on top.
    EXPECT_FALSE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    splash.ShowUnlessCovered();
    EXPECT_TRUE(splash.isVisible());
    QDialog wizard, box;
    wizard.show();
    // Showing any dialog hides the splash.
    EXPECT_FALSE(splash.isVisible());
    box.show();  // an error box over the wizard
    box.hide();
    // Hiding one of two open dialogs is not enough; the splash stays down while any prompt is up.
    EXPECT_FALSE(splash.isVisible());
    wizard.hide();
    // The splash comes back once the last prompt is hidden.
    EXPECT_TRUE(splash.isVisible());
    // A menu is no prompt.
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    // A popup menu does not count as a prompt, so the splash stays visible.
    menu.popup(QPoint(0, 0));
    EXPECT_TRUE(splash.isVisible());
    menu.hide();
    // A prompt already up when the splash is shown keeps it down.
    splash.hide();
    box.show();
    // ShowUnlessCovered checks for prompts already up, not only for ones shown later.
    splash.ShowUnlessCovered();
    EXPECT_FALSE(splash.isVisible());
    box.hide();
    EXPECT_TRUE(splash.isVisible());
}

TEST_F(SmallWindowTest, SplashAndProgressPaintEachMessageBeforeReturning) {
    {
        TfrmSplash splash;
        EXPECT_EQ(splash.lblMessage->text(), "");
        EXPECT_EQ(splash.lblVersion->text(), "");
        splash.show();
        TPaintCounter paints(splash.lblMessage);
        splash.SetVersion("Version 1.0");
        splash.SetMessage("Initializing");
        // No events are flushed here, so any counted paint happened inside SetMessage before it
        // returned.
        const int first = paints.Paints;
        EXPECT_GE(first, 1);
        splash.SetMessage("Starting up");
        // Each further message triggers at least one more paint, even with no event loop running.
        EXPECT_GT(paints.Paints, first);
        EXPECT_EQ(splash.lblMessage->text(), "Starting up");
        EXPECT_EQ(splash.lblVersion->text(), "Version 1.0");
    }
    {
        TfrmProgress progress(nullptr);
        progress.show();
        EXPECT_EQ(progress.windowTitle(), "Progress");
        // The progress window fills its background with the shared window colour.
        EXPECT_EQ(progress.palette().color(QPalette::Window), SharedColour(TSharedColour::Window));
        EXPECT_TRUE(progress.autoFillBackground());
        TPaintCounter paints(progress.lblMessage);
        progress.SetMessage("Creating your new 512 bit message keys.");
        const int first = paints.Paints;
        EXPECT_GE(first, 1);
        progress.SetMessage("Done!");
        EXPECT_GT(paints.Paints, first);
        EXPECT_EQ(progress.lblMessage->text(), "Done!");
    }
}

TEST_F(SmallWindowTest, ProgressRunsTheWorkOffTheUiThreadWhileTheUiGoesOn) {
    TfrmProgress progress(nullptr);
    progress.show();
    // What the user-interface thread sees while the work waits for it; the
    // window owns the timer, so it cannot fire once the window is gone.
    std::binary_semaphore uiRan{0};
    bool modalDuringWork = false;
    bool closeRefused = false;
    // Because the timer is parented to the window, it can fire only while Run keeps the event loop
    // going.
    QTimer::singleShot(0, &progress, [&] {
        modalDuringWork = QApplication::activeModalWidget() == &progress;
        closeRefused = !progress.close();
        uiRan.release();
    });
    QThread* ui = QThread::currentThread();
    // Run executes the work on another thread and returns its result. The semaphore makes the work
    // wait up to five seconds for the timer's lambda; if Run blocked the UI thread, the wait would
    // time out and the result would be "ui blocked".
    const auto result = progress.Run([&] {
        EXPECT_NE(QThread::currentThread(), ui);
        progress.PostMessage("Working...");
        // The work ends only once the user-interface thread has gone on
        // without it.
        return std::string(uiRan.try_acquire_for(std::chrono::seconds(5)) ? "ui ran" : "ui blocked");
    });
    EXPECT_EQ(result, "ui ran");
    // A message posted from the worker reaches the label only once queued events are processed.
    FlushEvents();
    EXPECT_EQ(progress.lblMessage->text(), "Working...");
    EXPECT_TRUE(modalDuringWork);
    // While the work runs, the window is the active modal widget and refuses to close.
    EXPECT_TRUE(closeRefused);
    EXPECT_FALSE(progress.Running());
    // Once Run has returned, the window closes normally.
    EXPECT_TRUE(progress.close());
}

TEST_F(SmallWindowTest, ProgressRaisesWhatTheWorkRaisedAndCanRunAgain) {
    TfrmProgress progress(nullptr);
    progress.show();
    // An exception thrown in the work is raised again from Run in the calling thread, keeping its
    // type.
    EXPECT_THROW(progress.Run([] { throw EConvertError("no key"); }), EConvertError);
    try {
        progress.Run([] { throw Exception("There was no response."); });
        ADD_FAILURE();
    } catch (const Exception& e) {
        // The rethrown exception keeps its message text.
        EXPECT_STREQ(e.what(), "There was no response.");
    }
    int ran = 0;
    // A failed run leaves the window able to run again.
    progress.Run([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

// Options in a file of their own, as the program keeps them.
class TipTest : public TUiTest {
protected:
    QTemporaryDir dir;
    std::string file = dir.filePath("options.ini").toStdString();

    // Writes both tip settings through a manager of its own and saves them, so the file holds them
    // before the test opens another manager.
    void Store(bool Show, int32_t Last) {
        TOptionsMgr options(file);
        options.Update([&](TOptions& o) {
            o.ShowTips = Show;
            o.LastTip = Last;
        });
        options.Save();
    }
    // What the file holds now.
    TOptions Stored() { return TOptionsMgr(file).Values(); }
};

// Each tip starts with its title wrapped in literal \b markers, followed by two literal \r
// markers, and then carries more than 40 further characters. Titles may repeat.
TEST(TipStrings, TwentyTipsWithTheirTitlesAndNoWebAddress) {
    const char* titles[kTipCount] = {"Forums",
                                     "Aliases",
                                     "Attachments",
                                     "Hiding your id",
                                     "DND",
                                     "Signatures",
                                     "Key Size",
                                     "Drag-n-Drop",
                                     "Support",
                                     "Attachments",
                                     "Tips",
                                     "Closing/Hiding",
                                     "Help",
                                     "Message Keys v.s. Passphrase",
                                     "Attachments",
                                     "Voice Messages",
                                     "Message History",
                                     "Offline Messages",
                                     "Shortcuts",
                                     "Attachments"};
    for (int32_t n = 1; n <= kTipCount; ++n) {
        SCOPED_TRACE(n);
        const std::string tip = TipText(n);
        const std::string head = std::string("\\b") + titles[n - 1] + "\\b\\r\\r";
        EXPECT_EQ(tip.substr(0, head.size()), head);
        EXPECT_GT(tip.size(), head.size() + 40);
        for (const char* web : {"http", "www.", ".com", ".org", ".net", "://"})
            EXPECT_EQ(tip.find(web), std::string::npos) << web;
    }
    // Tip numbers run from 1 to kTipCount; anything outside that range throws.
    EXPECT_THROW(TipText(0), EConvertError);
    EXPECT_THROW(TipText(kTipCount + 1), EConvertError);
}

TEST_F(TipTest, TipRotationIsStoredAtOnce) {
    struct Row {
        int32_t Stored;
        int Nexts;
        int32_t Shown;
    };
    // On opening, the tip shown is stored+1, wrapping to 1 after 20 and starting at 1 for any
    // stored value outside 1 to 19. For example, 19 opens at 20, and two Nexts give 1 and then 2.
    // Stored 5 opens at 6, and three Nexts reach 9.
    const Row rows[] = {{0, 0, 1}, {20, 0, 1}, {19, 0, 20}, {5, 3, 9}, {19, 2, 2}, {-4, 0, 1}, {57, 0, 1},
                       {INT32_MAX, 0, 1}, {INT32_MIN, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Stored);
        Store(true, row.Stored);
        TOptionsMgr options(file);
        // A manager on the freshly written file, separate from the one Store used.
        TfrmTip* tip = ShowTipOfTheDay(options, nullptr);
        ASSERT_NE(tip, nullptr);
        // Stored() reads a new manager from disk, so this checks that the file already holds the
        // current tip.
        EXPECT_EQ(Stored().LastTip, tip->Tips().Current());  // stored on opening
        for (int i = 0; i < row.Nexts; ++i) {
            QTest::mouseClick(Find<QPushButton>(tip, "SpeedButton1"), Qt::LeftButton);
            EXPECT_EQ(Stored().LastTip, tip->Tips().Current());  // on disk at every step
        }
        EXPECT_EQ(tip->Tips().Current(), row.Shown);
        EXPECT_EQ(Stored().LastTip, row.Shown);
        tip->close();
    }
}

TEST_F(TipTest, TheTipWindowShowsTheTipAndStoresTheChoiceOnClose) {
    Store(true, 10);
    TOptionsMgr options(file);
    TfrmTip* tip = ShowTipOfTheDay(options, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->windowTitle(), "Tip of the Day");
    auto* text = Find<QTextEdit>(tip, "txtTip");
    // Stored 10 opens the eleventh tip, "Tips". The \b markers become formatting, and each \r
    // becomes a line break.
    EXPECT_TRUE(text->toPlainText().startsWith("Tips\n\nYou can turn these tips off"));
    // The first fragment of the first block is the title, which is bold.
    EXPECT_TRUE(text->document()->begin().begin().fragment().charFormat().font().bold());
    auto* show = Find<QCheckBox>(tip, "chkShowTips");
    EXPECT_TRUE(show->isChecked());
    show->setChecked(false);
    QTest::mouseClick(Find<QPushButton>(tip, "SpeedButton1"), Qt::LeftButton);
    // Next does not reset the check box to the stored setting.
    EXPECT_FALSE(show->isChecked());  // the user's choice outlives Next
    QTest::mouseClick(Find<QPushButton>(tip, "SpeedButton2"), Qt::LeftButton);
    FlushEvents();
    EXPECT_FALSE(Stored().ShowTips);
    // Tip 11 and one Next make 12.
    EXPECT_EQ(Stored().LastTip, 12);
    TOptionsMgr nextStart(file);
    // With tips turned off, nothing is shown and a null pointer is returned.
    EXPECT_EQ(ShowTipOfTheDay(nextStart, nullptr), nullptr);  // the next start shows none
}

// An engine that records the loops' requests; logins succeed after a while.
class TFakeDebugEngine : public IDebugEngine {
public:
    std::vector<std::string> Calls;
    // IsOnline turns true on this many checks after each SetStateConnecting.
    int ChecksUntilOnline = 3;
    int checks = 0;
    std::string RefusedName;

    void SetStateConnecting() override {
        Calls.push_back("connecting");
        checks = 0;
    }
    // Checks are counted, not recorded, so Calls shows only requests.
    bool IsOnline() override { return ++checks >= ChecksUntilOnline; }
    void Login() override { Calls.push_back("login"); }
    int16_t AddUser(const std::string& Name) override {
        Calls.push_back("add " + Name);
        // A non-zero result stands for a refused user.
        return Name == RefusedName ? 1 : 0;
    }
    void Ping() override { Calls.push_back("ping"); }
    void SendLetter(const std::string& To, const std::string& Text) override {
        if (To == "stranger") throw Exception("stranger is not your friend yet. You cannot send them a message.");
        Calls.push_back("letter to " + To + ": " + Text);
    }
};

TEST_F(SmallWindowTest, DebugLoopsSendTheirRequestsAndWaitBetween) {
    TFakeDebugEngine engine;
    TNoPause pause;
    TDebugPanel panel(engine, pause);
    std::vector<std::string> status;
    panel.OnStatus = [&](const std::string& s) { status.push_back(s); };

    panel.Login("2");
    EXPECT_EQ(engine.Calls, (std::vector<std::string>{"connecting", "login", "connecting", "login"}));
    // Each login round here pauses 100, 100 and 1000. The two 100 waits match the two checks that
    // are not yet online, and the third check succeeds.
    EXPECT_EQ(pause.Pauses, (std::vector<uint32_t>{100, 100, 1000, 100, 100, 1000}));
    EXPECT_EQ(status, (std::vector<std::string>{"Login 1", "Login 2"}));

    engine.Calls.clear();
    pause.Pauses.clear();
    status.clear();
    engine.RefusedName = "load-2";
    // Names are made from the base name and a counter from 1 to the count.
    panel.AddUser("load", "3");
    EXPECT_EQ(engine.Calls, (std::vector<std::string>{"add load-1", "add load-2", "add load-3"}));
    EXPECT_EQ(status.back(), "Adding load-3");
    ASSERT_EQ(Modal.size(), 1u);
    // A refused user is reported in a modal message, and the loop goes on to the next name.
    EXPECT_EQ(Modal[0].Text, "Failed to add user load-2");
    EXPECT_EQ(Modal[0].Caption, "Debug Add User");
    EXPECT_EQ(Modal[0].Flags, 0x30u);
    // Each add is followed by a 10 ms pause.
    EXPECT_EQ(pause.Pauses, (std::vector<uint32_t>{10, 10, 10}));

    engine.Calls.clear();
    pause.Pauses.clear();
    panel.Ping("2", "250");
    panel.Send("2", "0", "hello", "bob");
    EXPECT_EQ(engine.Calls,
              (std::vector<std::string>{"ping", "ping", "letter to bob: hello", "letter to bob: hello"}));
    // The ping interval is taken from the second argument. Sending with an interval of "0" still
    // pauses, for zero milliseconds.
    EXPECT_EQ(pause.Pauses, (std::vector<uint32_t>{250, 250, 0, 0}));
    EXPECT_EQ(status.back(), "Message 2");

    engine.Calls.clear();
    // Counts that are not numbers throw before any request reaches the engine.
    EXPECT_THROW(panel.Ping("ten", "100"), EConvertError);
    EXPECT_THROW(panel.Send("1", "", "x", "bob"), EConvertError);
    // The engine throws for "stranger" before recording anything, so Calls stays empty.
    EXPECT_THROW(panel.Send("3", "0", "x", "stranger"), Exception);
    EXPECT_TRUE(engine.Calls.empty());
    // After every loop has finished or thrown, none is left running.
    EXPECT_FALSE(panel.Running());
    // The pauses used here keep handling input, rather than blocking it, while the loops wait.
    EXPECT_EQ(pause.WithoutInput, 0u);  // the window stays usable while the loops wait
}

TEST_F(SmallWindowTest, ClosingTheDebugWindowDuringALoopEndsTheLoopFirst) {
    TFakeDebugEngine engine;
    // 1 << 30 checks is never reached, so only the close can end the wait.
    engine.ChecksUntilOnline = 1 << 30;  // never online: the login loop would wait for ever
    TNoPause pause;
    auto* window = new TfrmDebug(engine, pause, nullptr);
    window->show();
    int pauses = 0;
    pause.During = [&](uint32_t) {
        if (++pauses == 3) {
            // The first close asked for during a loop is refused, and the loop is told to end.
            EXPECT_FALSE(window->close());
        }
    };
    QTest::mouseClick(Find<QPushButton>(window, "btnLogin"), Qt::LeftButton);
    FlushEvents();
    // Once the loop has ended, the deferred close goes through and no frmDebug window remains.
    EXPECT_EQ(FindWindow<TfrmDebug>("frmDebug"), nullptr);  // closed once the loop ended
    EXPECT_EQ(pauses, 4);  // the wait that saw the close, then the second after the login
    EXPECT_EQ(pause.WithoutInput, 0u);
}

TEST_F(SmallWindowTest, TheDebugWindowShowsTheLengthAndReportsBadNumbers) {
    TFakeDebugEngine engine;
    TNoPause pause;
    TfrmDebug window(engine, pause, nullptr);
    QTest::keyClicks(Find<QLineEdit>(&window, "txtMsgText"), "hello");
    // The length box follows the text as it is typed.
    EXPECT_EQ(Find<QLineEdit>(&window, "txtMsgLength")->text(), "5");
    Find<QLineEdit>(&window, "txtPingCount")->setText("many");
    QTest::mouseClick(Find<QPushButton>(&window, "btnPing"), Qt::LeftButton);
    // The bad count is reported through the message service's queue, with no engine request made.
    const std::vector<TErrorDescriptor> shown = MessageService().Queue().Items();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "'many' is not a valid integer value");
    // The Ping button is enabled again after the failure.
    EXPECT_TRUE(Find<QPushButton>(&window, "btnPing")->isEnabled());
    EXPECT_TRUE(engine.Calls.empty());
    EXPECT_EQ(pause.WithoutInput, 0u);
}

}  // namespace
