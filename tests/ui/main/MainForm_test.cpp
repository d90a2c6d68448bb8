// The main window with its widgets: what it shows for the presence, the
// friends list, the close rule, the menus, the engine's events arriving as Qt
// events, and the friendship and ignore-list windows it opens.
#include "ui/main/MainForm.h"

#include <gmock/gmock.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <fstream>
#include <thread>

#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "messaging/Errors.h"
#include "messaging/Friends.h"
#include "messaging/RichMessage.h"
#include "messaging/UdpTesting.h"
#include "messaging/User.h"
#include "platform/MonotonicClock.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatHost.h"
#include "ui/chat/SearchForms.h"
#include "ui/common/ClientData.h"
#include "ui/common/Dropper.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/InfoForm.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"
#include "ui/dialogs/DetailsForms.h"
#include "ui/dialogs/FriendDialogs.h"
#include "ui/dialogs/OptionsForm.h"
#include "ui/dialogs/PassphraseForm.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/MessageListForm.h"
#include "ui/letters/VoiceForms.h"
#include "ui/main/MainFormMenus.h"
#include "ui/main/MainTesting.h"

namespace {

using namespace maintest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for the main window's tests: each test starts with the stores opened, a tray reported as
// available and a fresh main window built over the fake engine port, desktop, speech and pause.
// Teardown destroys the window before the base fixture's teardown runs, so the window never
// outlives the engine and stores it was built on.
class MainFormTest : public TMainTest {
protected:
    // The base SetUp runs first because OpenStores and the window both need the engine it
    // prepares; tray.Available is set before NewMain so the tray backend made from that state
    // reports a tray.
    void SetUp() override {
        TMainTest::SetUp();
        OpenStores();
        tray.Available = true;
        NewMain();
    }
    // A main window (and controller) of its own, as the program starts with.
    void NewMain() {
        // The old window and its controller go before the new one is built, so a test that calls
        // NewMain once per case never has two windows on the same fake engine at once.
        Main.reset();
        auto backend = std::make_unique<TFakeTray>(tray);
        // Only a raw pointer is kept; ownership moves into the window on the next line, so this
        // pointer dangles once Main is reset.
        trayBackend = backend.get();
        Main = std::make_unique<TfrmMain>(*Fake, Desktop, Speech, Pause, std::move(backend));
    }
    void TearDown() override {
        // The window must go while the base fixture's engine and stores still exist.
        Main.reset();
        TMainTest::TearDown();
    }
    TMainController& C() { return Main->Controller(); }
    TMainMenus& M() { return Main->Menus(); }
    // The friends list is loaded before going online so the rows exist when the window first
    // shows; FlushEvents then runs what showing queued, before any assertion.
    void Online() {
        C().LoadFriendsList();
        GoOnline(&C());
        Main->show();
        FlushEvents();
    }
    // Reads column 0's display text in the model's order, so the result follows the current sort
    // and the current display type (alias or ID).
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        QAbstractItemModel* model = Main->lstFriends->model();
        for (int i = 0; i < model->rowCount(); ++i)
            rows.push_back(model->index(i, 0).data(Qt::DisplayRole).toString().toStdString());
        return rows;
    }
    // Clearing first makes the given rows the whole selection; QItemSelectionModel::Select adds to
    // what is selected and would otherwise keep earlier rows.
    void Select(const std::vector<int>& Rows) {
        Main->lstFriends->clearSelection();
        for (int row : Rows)
            Main->lstFriends->selectionModel()->select(Main->lstFriends->model()->index(row, 0),
                                                       QItemSelectionModel::Select);
    }

    // Work behind a progress window: as the letter windows run it, holding
    // the engine's events, or as a key pair is made, holding nothing.
    using TRunner = std::function<void(const std::function<void()>& Work)>;
    // The letter windows' RunLong is the runner that holds the engine's events while the work
    // runs.
    TRunner HeldWork() {
        return [this](const std::function<void()>& Work) { M().Letters().RunLong("work", Work); };
    }
    // A parentless, non-modal progress window runs the work directly; unlike HeldWork, nothing
    // holds the engine's events.
    static void UnheldWork(const std::function<void()>& Work) {
        TfrmProgress progress(nullptr);
        progress.setWindowModality(Qt::NonModal);
        progress.Run(Work);
    }

    // Runs Arrives on this thread while work of the letter windows (or Run's)
    // runs off it, as the progress window's loop would run what reaches the
    // program meanwhile; true when the stores stayed open until the work ended.
    bool DuringLongWork(const std::function<void()>& Arrives, TRunner Run = {}) {
        // Without a runner, the letter windows' held work is used.
        if (!Run) Run = HeldWork();
        std::atomic<bool> arrived{false};
        bool open = false;
        // Inside the work, off the interface thread: Arrives is queued to the window's thread,
        // then the work polls until it has run, and only then reads whether the message store is
        // still there, so the reading reflects what Arrives did while the work had not yet
        // returned.
        Run([&] {
            QMetaObject::invokeMethod(
                Main.get(),
                [&] {
                    Arrives();
                    arrived = true;
                },
                Qt::QueuedConnection);
            // The wait is bounded at 5000 polls of 1 each, so Arrives never running fails the test
            // instead of hanging it.
            for (int i = 0; i < 5000 && !arrived; ++i) plat::Sleep(1);
            // Read inside the work: if Arrives closed the stores before the work finished, this is
            // false.
            open = Engine().Messages != nullptr;
        });
        EXPECT_TRUE(arrived);
        // False both when Arrives never ran within the bound and when the stores were closed while
        // the work was still running.
        return arrived && open;
    }

    // Shared by reference with every TFakeTray made from it, so tests read tray.Shown here after
    // the window changes it.
    TFakeTray::State tray;
    TFakeTray* trayBackend = nullptr;
    std::unique_ptr<TfrmMain> Main;
};

// A 60-character ID makes the tray hint overflow: "Tavo Quietbird Online - " is 24 characters,
// plus 60 gives 84, and the hint is expected cut to its first 63.
TEST_F(MainFormTest, ThePresenceShowsInTheCaptionTheTrayAndTheControls) {
    Engine().Identity->UserID = std::string(60, 'u');
    // While connecting, only Logoff stays enabled among the checked controls.
    C().SetState(csConnecting);
    EXPECT_EQ(Main->windowTitle(), "Connecting...");
    EXPECT_EQ(Main->AppTitle(), "Tavo Quietbird - Connecting...");
    EXPECT_FALSE(Main->btnTalk->isEnabled());
    EXPECT_FALSE(M().mnuOptions->isEnabled());
    EXPECT_FALSE(M().mnuFriendMessage->isEnabled());
    EXPECT_TRUE(M().Logoff1->isEnabled());

    GoOnline(&C());
    EXPECT_EQ(Main->windowTitle().toStdString(), std::string(60, 'u') + " - Online");
    // Each control is read through its "enabled" property, so actions and widgets are checked
    // alike, and a failure names the object.
    for (QObject* control :
         std::vector<QObject*>{Main->btnFriends, Main->btnTalk, M().mnuOptions, M().mnuUpdateKey,
                               M().mnuFileDND, M().mnuPassphrase, M().tbMnuOptions, M().mnuFriendMessage})
        EXPECT_TRUE(control->property("enabled").toBool()) << control->objectName().toStdString();
    EXPECT_EQ(Main->taskBarIcon->ImageIndex(), 0);
    EXPECT_EQ(Main->taskBarIcon->Hint().size(), 63u);
    EXPECT_EQ(Main->taskBarIcon->Hint(), ("Tavo Quietbird Online - " + std::string(60, 'u')).substr(0, 63));

    // The tray's and the file menu's Do Not Disturb items stay checked together, whichever one is
    // used; each change sends one request, in order.
    M().mnuTaskDND->trigger();
    EXPECT_EQ(C().State(), csDoNotDisturb);
    EXPECT_TRUE(M().mnuFileDND->isChecked());
    EXPECT_TRUE(M().mnuTaskDND->isChecked());
    EXPECT_EQ(Main->taskBarIcon->ImageIndex(), 1);
    M().mnuFileDND->trigger();
    EXPECT_EQ(C().State(), csOnline);
    EXPECT_FALSE(M().mnuTaskDND->isChecked());
    EXPECT_THAT(Fake->Requests(), ElementsAre("180 2", "180 1"));

    // The connection lost: neither the tray nor the system button stays green.
    const auto picture = [](const QIcon& Icon) { return Icon.pixmap(16, 16).toImage(); };
    ASSERT_EQ(picture(Main->taskBarIcon->Icon()), picture(PresenceIcon(csOnline)));
    // After the connection is lost, both the tray and the system button show the connecting icon,
    // not the online one.
    C().Handle(ev::ConnectionLost{});
    EXPECT_EQ(picture(Main->taskBarIcon->Icon()), picture(PresenceIcon(csConnecting)));
    EXPECT_EQ(picture(Main->btnSysMenu->icon()), picture(PresenceIcon(csConnecting)));
}

TEST_F(MainFormTest, ClosingHidesTheWindowAndWhatItOwnsUntilLogoff) {
    Online();
    // A dialog owned by the main window: it must hide and reappear together with it.
    auto* owned = TfrmAddIgnore::ShowFor(Main.get(), Main->Dialogs(), "");
    ASSERT_TRUE(owned->isVisible());
    // Closing only hides while online: the state stays online and no Shutdown call is made.
    Main->close();
    FlushEvents();
    EXPECT_FALSE(Main->isVisible());
    EXPECT_FALSE(owned->isVisible());
    EXPECT_EQ(C().State(), csOnline);
    EXPECT_THAT(Fake->Calls, ::testing::Not(::testing::Contains("Shutdown")));

    M().Show1->trigger();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_TRUE(owned->isVisible());

    // Logoff is what really ends: the window hides, the state turns to logging off, "130" and
    // Shutdown are among the calls, and the tray icon is taken away.
    M().Logoff1->trigger();
    FlushEvents();
    EXPECT_FALSE(Main->isVisible());
    EXPECT_EQ(C().State(), csLoggingOff);
    EXPECT_THAT(Fake->Calls, ::testing::IsSupersetOf({"130", "Shutdown"}));
    EXPECT_FALSE(tray.Shown);
}

TEST_F(MainFormTest, WithoutATrayClosingOnlyMinimizes) {
    // With no tray on the desktop, a hidden window could not be brought back, so closing leaves it
    // visible and minimized.
    Desktop.Tray = false;
    Online();
    Main->close();
    FlushEvents();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_TRUE(Main->isMinimized());
}

// A letter that counts itself freed.
class TFreedLetter : public TLetter {
public:
    // Holds a reference to the counter, which must outlive every letter made with it.
    explicit TFreedLetter(std::atomic<int>& Freed) : freed_(Freed) {}
    // Counts on destruction, so the test can tell that queued letters were freed without being
    // handled.
    ~TFreedLetter() override { ++freed_; }

private:
    std::atomic<int>& freed_;
};

TEST_F(MainFormTest, EngineEventsArriveAsQtEventsInOrderFromAnyThread) {
    // A sink of its own that posts the engine's events to this window as Qt events.
    TQtEngineEvents sink;
    sink.SetReceiver(Main.get());
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    Online();
    // The window handles events while the engine's thread is still posting.
    std::thread engineThread([&] {
        for (int i = 0; i < 5; ++i)
            sink.Post(ev::LetterArrived{TextLetter("alice", "letter " + std::to_string(i))});
        sink.Post(ev::Undeliverable{50});
    });
    // The Undeliverable event is posted last, so its error appearing among the shown messages
    // means the five letters before it have been handled too.
    const bool handled = udptest::WaitUntil([&] {
        FlushEvents();
        return !Shown().empty();
    });
    engineThread.join();
    ASSERT_TRUE(handled);
    std::vector<std::string> texts;
    for (TDispatchIdx* e : Engine().Messages->Entries())
        texts.push_back(e->Text);
    // The store holds the five letters in exactly the order they were posted.
    EXPECT_THAT(texts, ElementsAre("letter 0", "letter 1", "letter 2", "letter 3", "letter 4"));
    EXPECT_THAT(Shown(), ElementsAre(FormatError(10)));

    // Events still queued when the window goes are freed with it, unhandled.
    std::atomic<int> freed{0};
    // A sender is set on one letter only; both are expected freed anyway, as neither is handled.
    auto letter = std::make_unique<TFreedLetter>(freed);
    letter->Sender = "alice";
    sink.Post(ev::LetterArrived{std::move(letter)});
    sink.Post(ev::LetterArrived{std::make_unique<TFreedLetter>(freed)});
    sink.Post(ev::FriendStates{std::make_unique<TLinkedList>(), false, true});
    // The window goes while the three events are still queued; FlushEvents afterwards must not
    // deliver them to it.
    Main.reset();
    FlushEvents();
    // Both letters were destroyed with their events, and the store still holds only the earlier
    // five.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(Engine().Messages->Entries().size(), 5u);
}

TEST_F(MainFormTest, EngineEventsWaitWhileLongWorkOfTheLetterWindowsRuns) {
    TQtEngineEvents sink;
    sink.SetReceiver(Main.get());
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    Online();
    const auto texts = [&] {
        std::vector<std::string> t;
        for (TDispatchIdx* e : Engine().Messages->Entries()) t.push_back(e->Text);
        return t;
    };
    // One queued before the work, one sent while it runs: the progress
    // window's loop handles posted events, yet the store stays as it was.
    sink.Post(ev::LetterArrived{TextLetter("alice", "before")});
    // "during" is posted from inside the work; when RunLong returns, even "before", queued ahead
    // of the work, has not reached the store.
    M().Letters().RunLong("work", [&] { sink.Post(ev::LetterArrived{TextLetter("alice", "during")}); });
    EXPECT_THAT(texts(), IsEmpty());
    sink.Post(ev::LetterArrived{TextLetter("alice", "after")});
    // After the work, one flush delivers all three in posting order.
    FlushEvents();
    EXPECT_THAT(texts(), ElementsAre("before", "during", "after"));
}

// Letters appended whose index write is still queued when such work starts:
// the write (and so the acknowledgement) waits until the work is done.
TEST_F(MainFormTest, AnIndexWriteQueuedBeforeLongWorkWaitsForIt) {
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    Online();
    // The letter's index write is queued by handling this event; the request "61 41" is the one
    // checked for below.
    C().Handle(ev::LetterArrived{TextLetter("alice", "waiting"), 41});
    std::atomic<bool> seen{false};
    std::vector<std::string> duringWork;
    // Inside the work, a queued call snapshots the requests on the interface thread; the work
    // polls until that has run, so the snapshot is taken while the work is still running.
    M().Letters().RunLong("work", [&] {
        QMetaObject::invokeMethod(
            Main.get(),
            [&] {
                duringWork = Fake->Requests();
                seen = true;
            },
            Qt::QueuedConnection);
        for (int i = 0; i < 5000 && !seen; ++i) plat::Sleep(1);
    });
    ASSERT_TRUE(seen);
    // The request was not sent while the work ran.
    EXPECT_THAT(duringWork, ::testing::Not(::testing::Contains("61 41")));
    FlushEvents();
    // Once the queued write runs after the work, the request goes out.
    EXPECT_THAT(Fake->Requests(), ::testing::Contains("61 41"));
}

// A signal or the desktop's end arriving while work on the stores runs off
// the interface thread: the stores stay open until the work is done, then the
// program ends.
TEST_F(MainFormTest, TheEndOfTheSessionWaitsForLongWorkOfTheLetterWindows) {
    Online();
    TClientState stateDuringWork = csStarting;
    // The end arrives while the held work runs; DuringLongWork being true means the stores stayed
    // open until the work returned.
    EXPECT_TRUE(DuringLongWork([&] {
        Main->EndSession();
        stateDuringWork = C().State();
    }));
    // The state read right after EndSession, still inside the work, is unchanged.
    EXPECT_EQ(stateDuringWork, csOnline);
    FlushEvents();
    // Only after the work, once queued events run, does the session move to logging off.
    EXPECT_EQ(C().State(), csLoggingOff);
}

// Work behind the progress window replaces the message store off this
// thread while the status timer ticks at every turn of the loop: no tick
// reads the store until the work is done, and the first one after it counts
// the new store.
TEST_F(MainFormTest, TheStatusTimerWaitsWhileLongWorkReplacesTheStore) {
    const struct {
        const char* Name;
        std::function<void()> Run;
    } jobs[] = {
        {"passphrase change",
         [this] {
             // The passphrase change is run through the dialog itself, on the details host, with
             // the current passphrase and a new one typed twice.
             TfrmNewPassphrase dialog(M().Details());
             dialog.show();
             dialog.txtOld->setText(QString::fromStdString(kPassphrase));
             dialog.txtNew->setText("another one");
             dialog.txtCheck->setText("another one");
             dialog.btnOK->click();
             EXPECT_EQ(dialog.result(), QDialog::Accepted);
         }},
        {"compacting",
         [this] {
             // Compacting is started from the history window's button.
             M().ViewHistory1->trigger();
             auto* history = FindWindow<TfrmMessageList>("frmMessageList");
             ASSERT_NE(history, nullptr);
             history->btnCompact->click();
             history->close();
         }},
    };
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    Online();
    // One envelope written many times over, and the index once.
    constexpr int kLetters = 3000;
    {
        TMessageMgr& store = *Engine().Messages;
        const auto letter = TDispatchStore::CreateCopy(*TextLetter("alice", "letter"));
        const std::vector<uint8_t> envelope = letter->PackSymmetric(store.Key());
        // Opened for appending, so what the data file already held is kept and each envelope's
        // offset is the file's end at that moment.
        std::ofstream body(store.DataFile(), std::ios::binary | std::ios::app);
        for (int i = 0; i < kLetters; ++i) {
            auto entry = TDispatchIdx::CreateFromStore(*letter);
            entry->Offset = static_cast<int32_t>(body.tellp());
            entry->Size = static_cast<int32_t>(envelope.size());
            body.write(reinterpret_cast<const char*>(envelope.data()), static_cast<std::streamsize>(envelope.size()));
            // The store takes the entry's ownership through release.
            store.Add(entry.release());
        }
        body.close();
        // The index is saved once, after all the entries were added.
        store.Save();
    }
    int heldTicks = 0, freeTicks = 0;
    // The screen-saver check is used as the status timer's tick probe: each tick counts as held
    // while the engine's events are held, otherwise as free.
    Desktop.OnScreenSaverCheck = [&] { ++(TEngineEventHold::Active() ? heldTicks : freeTicks); };
    // With interval 0, the timer fires at every turn of the event loop, including the progress
    // window's loop during the work.
    Main->statusBarTimer->setInterval(0);
    Main->statusBarTimer->start();
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.Name);
        const TMessageMgr* before = Engine().Messages.get();
        heldTicks = 0;
        // Each job must leave a different message store behind, checked just below.
        job.Run();
        EXPECT_EQ(heldTicks, 0);
        EXPECT_NE(Engine().Messages.get(), before);
        freeTicks = 0;
        // Up to 100 flushes until the first free tick; the status it writes must count the new
        // store's letters.
        for (int i = 0; i < 100 && freeTicks == 0; ++i) FlushEvents();
        EXPECT_GT(freeTicks, 0);
        EXPECT_EQ(Main->statusPanel->text().toStdString(), "New: " + std::to_string(kLetters) + ", Out 0");
    }
    Main->statusBarTimer->stop();
    // The passphrase job changed the options' key to the hash of the new passphrase.
    EXPECT_EQ(Engine().Options->PassphraseKey(), HashString("another one"));
}

// The tray's menu reaches the program through the desktop's bus while the
// progress window holds back the user's input: its Logoff, View History and a
// close of the main window wait for the work, which keeps the stores open
// throughout.
TEST_F(MainFormTest, CommandsThatArriveWhileLongWorkRunsWaitForIt) {
    Online();
    const struct {
        const char* Name;
        std::function<void()> Command;
        std::function<bool()> Done;
    } cases[] = {
        {"View History",
         [this] { M().ViewHistory2->trigger(); },
         [] { return FindWindow<TfrmMessageList>("frmMessageList") != nullptr; }},
        {"Logoff",
         [this] { M().Logoff1->trigger(); },
         [this] { return C().State() == csLoggingOff; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts true, so a command that was never run cannot pass the check that it did not
        // finish during the work.
        bool doneDuringWork = true;
        EXPECT_TRUE(DuringLongWork([&] {
            c.Command();
            doneDuringWork = c.Done();
        }));
        EXPECT_FALSE(doneDuringWork);
        FlushEvents();
        EXPECT_TRUE(c.Done());
        // The history window is closed so it does not stay open into the next case or the
        // teardown.
        if (auto* history = FindWindow<TfrmMessageList>("frmMessageList")) history->close();
        FlushEvents();
    }
}

// Closing the main window for real, once logging off, closes the stores. It
// waits for work behind a progress window whether that holds the engine's
// events or not: what started the work goes on once it is done.
TEST_F(MainFormTest, ClosingTheMainWindowWhileLongWorkRunsWaitsForIt) {
    const struct {
        const char* Name;
        bool Held;
    } cases[] = {{"work that holds the engine's events", true}, {"work that holds nothing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh window, since the one before was closed for real.
        NewMain();
        Online();
        // Per this test's comment, closing only closes for real once logging off, so the state is
        // set to that first.
        C().SetState(csLoggingOff);
        // Calls are cleared so only a Shutdown made by this close is counted.
        Fake->ClearCalls();
        const auto shutDown = [&] { return std::count(Fake->Calls.begin(), Fake->Calls.end(), "Shutdown") != 0; };
        bool shutDownDuringWork = true;
        EXPECT_TRUE(DuringLongWork(
            [&] {
                Main->close();
                shutDownDuringWork = shutDown();
            },
            c.Held ? HeldWork() : TRunner(UnheldWork)));
        EXPECT_FALSE(shutDownDuringWork);
        FlushEvents();
        EXPECT_TRUE(shutDown());
    }
}

// The end (a signal here) arriving inside a loop that waits for the user or
// for work: every loop ends, the code that opened them goes on with the
// stores still open, and the shutdown runs once it has returned; then the
// program's own loop returns.
TEST_F(MainFormTest, TheEndLeavesEveryLoopAndShutsDownOnceTheyHaveReturned) {
    // Lets the unheld work of the last case run until the end has been asked for, so the end is
    // what its loop must leave.
    std::atomic<bool> ended{false};
    const struct {
        const char* Name;
        std::function<void()> Open;
    } cases[] = {
        {"a question",
         [] { EXPECT_EQ(MessageBoxModal("Go on?", "Question", mbWarning | mbOKCancel), mrCancel); }},
        {"a dialog",
         [this] {
             std::vector<std::string> ids;
             EXPECT_FALSE(TfrmSelectFriend::Execute(Main.get(), Main->Dialogs(), "Pick", ids));
         }},
        {"a pause", [] { RealUiPause().Pause(600000); }},
        {"work that holds nothing", [&] { UnheldWork([&] { while (!ended) plat::Sleep(1); }); }},
    };
    // Questions in windows of their own, as the program asks them.
    MessageService().SetModalRunner(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The program's end is reset for each case, since every case ends the program.
        ResetProgramEnd();
        NewMain();
        Online();
        std::vector<std::string> journal;
        Fake->Journal = &journal;
        ended = false;
        // The outer shot runs once Exec's loop has started; the inner one, queued before Open,
        // fires only from inside the loop that Open opens.
        QTimer::singleShot(0, Main.get(), [&] {
            // Inside what Open opens.
            QTimer::singleShot(0, Main.get(), [&] {
                Main->EndSession();
                ended = true;
            });
            c.Open();
            // Written when Open returns; it must be the journal's first entry, before any
            // Shutdown, and must find the stores still open.
            journal.push_back(Engine().Messages ? "returned, the stores open" : "returned, the stores closed");
        });
        EXPECT_EQ(Main->Exec(), 0);
        // The journal lives in this loop's scope, so the fake must stop writing to it before it
        // goes.
        Fake->Journal = nullptr;
        EXPECT_THAT(journal, ::testing::Contains("Shutdown"));
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal[0], "returned, the stores open");
        EXPECT_FALSE(Main->isVisible());
        EXPECT_EQ(C().State(), csLoggingOff);
    }
}

// A letter appended whose index write is still queued when another letter
// refills the history windows: the window lists it once. Should the write
// then fail, its line goes with it.
TEST_F(MainFormTest, TheHistoryListsALetterOnceWhateverRefillsItBeforeItsIndexIsWritten) {
    TQtEngineEvents sink;
    sink.SetReceiver(Main.get());
    SetOptions([](TOptions& o) { o.UsePopups = false; });
    bool full = false;
    {
        TClientEngine& e = Engine();
        // The message store is reopened with a step hook that throws a no-space error at the index
        // save once full is set, so an index write can be made to fail on demand.
        e.Messages = TMessageMgr::Open(e.AppDir() + "messages.idx", e.AppDir() + "messages.dat", PassphraseKey(),
                                       e.AttachDir, [&](TStoreStep Step, const std::string& Path) {
                                           if (full && Step == TStoreStep::SaveIndex)
                                               throw EOSError(ENOSPC, "Cannot write " + Path);
                                       });
    }
    Online();
    M().ViewHistory1->trigger();
    auto* history = FindWindow<TfrmMessageList>("frmMessageList");
    ASSERT_NE(history, nullptr);

    // A message of the day is stored, and the windows refilled, in between.
    sink.Post(ev::LetterArrived{TextLetter("alice", "stored with the next index write")});
    ev::Motds motds;
    motds.Items = std::make_unique<TLinkedList>(&TMOTD::StaticClass(), coOwner);
    auto motd = std::make_unique<TMOTD>();
    motd->Sender = "#Server";
    motd->Body = TRichMessage::CreateText("Maintenance tonight");
    motds.Items->Add(std::unique_ptr<TObject>(std::move(motd)));
    sink.Post(std::move(motds));
    FlushEvents();
    EXPECT_EQ(Engine().Messages->Count(), 2);
    EXPECT_EQ(history->List().Count(), 2);

    // A refill lists the next one, and then its index cannot be written.
    C().Handle(ev::LetterArrived{TextLetter("alice", "not stored")});
    // A refill of the history windows happens while this letter's index write is still queued: the
    // history already lists it, giving 3.
    Main->RefreshHistoryWindows();
    EXPECT_EQ(history->List().Count(), 3);
    // With the disk now "full", the queued index write fails: the store falls back to 2 and the
    // history's third line goes too.
    full = true;
    FlushEvents();
    EXPECT_EQ(Engine().Messages->Count(), 2);
    EXPECT_EQ(history->List().Count(), 2);
    history->close();
    FlushEvents();
}

TEST_F(MainFormTest, ALetterStillQueuedAtTheEndIsStoredBeforeTheStoresClose) {
    TQtEngineEvents sink;
    sink.SetReceiver(Main.get());
    Online();
    // Posted but not flushed: Shutdown must still store it before the stores close.
    sink.Post(ev::LetterArrived{TextLetter("alice", "in the queue")});
    C().Shutdown();
    std::vector<std::string> texts;
    for (TDispatchIdx* e : Engine().Messages->Entries()) texts.push_back(e->Text);
    EXPECT_THAT(texts, ElementsAre("in the queue"));
    // Stored at the end without opening a letter window.
    EXPECT_EQ(FindWindow<TfrmMessage>("frmMessage"), nullptr);
}

TEST_F(MainFormTest, TheFriendsListShowsCaptionsPicturesAndPlainHints) {
    AddFriend("alice", 2048, psOnline, "<b>Al</b>");
    AddFriend("bob", 512, psAway, "Bob");
    Online();
    EXPECT_THAT(Rows(), ElementsAre("<b>Al</b>", "Bob"));
    QAbstractItemModel* model = Main->lstFriends->model();
    // The hint shows the alias as the friend wrote it, whatever Qt takes it for.
    const QString tip = model->index(0, 0).data(Qt::ToolTipRole).toString();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText(), "ID: alice\nFullName: \nAlias: <b>Al</b>\nMsg Key: 2048 bit");
    EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    // With friend tips off, the row has no tooltip data at all.
    SetOptions([](TOptions& o) { o.ShowFriendTips = false; });
    EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());

    // The selection stays with the friend when the list is sorted anew.
    Select({1});
    M().mnuSortStatus->trigger();
    EXPECT_TRUE(M().mnuSortStatus->isChecked());
    EXPECT_FALSE(M().mnuSortAlias->isChecked());
    EXPECT_THAT(Rows(), ElementsAre("Bob", "<b>Al</b>"));
    EXPECT_THAT(Main->SelectedFriendIDs(), ElementsAre("bob"));
    // Showing IDs changes the rows' text, and the choice is written to options.ini as DisplayType
    // 1.
    M().mnuViewID->trigger();
    EXPECT_THAT(Rows(), ElementsAre("bob", "alice"));
    EXPECT_TRUE(M().mnuViewID->isChecked());
    EXPECT_EQ(TOptionsMgr(Engine().AppDir() + "options.ini").Values().DisplayType, 1);
}

TEST_F(MainFormTest, APresenceChangeMovesOneRowAndTheViewStaysOnItsFriends) {
    // Four friends all online, so a status sort starts them in one state and each change below
    // moves at most one row.
    for (const std::string id : {"alice", "bob", "carl", "dora"}) AddFriend(id, 512, psOnline, id);
    Online();
    M().mnuSortStatus->trigger();
    QListView* view = Main->lstFriends;
    QAbstractItemModel* model = view->model();
    // alice and carl are selected and carl is the current row; the spies then show that each
    // change is one dataChanged with at most one move, never a model reset.
    Select({0, 2});
    view->selectionModel()->setCurrentIndex(model->index(2, 0), QItemSelectionModel::NoUpdate);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    const auto current = [&] { return LoginIDOf(view->currentIndex().data(Qt::UserRole)); };
    struct TRow {
        std::string ID;
        int16_t State;
        std::vector<std::string> Rows;
        int Moves;
    };
    // Moves are cumulative: dora away moves her to the top (1), alice offline to the bottom (2),
    // carl's change moves him up (3), bob's change moves nothing.
    const std::vector<TRow> rows = {
        {"dora", psAway, {"dora", "alice", "bob", "carl"}, 1},
        {"alice", psOffline, {"dora", "bob", "carl", "alice"}, 2},
        {"carl", psDoNotDisturb, {"dora", "carl", "bob", "alice"}, 3},
        // Where it stays, the row is told it changed, nothing moves.
        {"bob", psOnline, {"dora", "carl", "bob", "alice"}, 3},
    };
    // After every change, the selection and the current row stay on the same friends, whatever
    // rows they moved to.
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        C().Handle(ev::FriendStateChanged{row.ID, row.State});
        EXPECT_EQ(Rows(), row.Rows) << row.ID;
        EXPECT_EQ(moves.count(), row.Moves) << row.ID;
        EXPECT_EQ(changes.count(), static_cast<int>(i + 1)) << row.ID;
        EXPECT_THAT(Main->SelectedFriendIDs(), ::testing::UnorderedElementsAre("alice", "carl")) << row.ID;
        EXPECT_EQ(current(), "carl") << row.ID;
    }
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(MainFormTest, DeleteFromTheListMenuAsksAboutTheSelectedFriends) {
    AddFriend("alice");
    AddFriend("bob");
    AddFriend("carl");
    Online();
    Select({0, 2});
    // The first delete, from the friend menu, is cancelled; its question counts the two selected
    // friends.
    ModalAnswers = {mrCancel};
    M().mnuFriendDelete->trigger();
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, "Delete these 2 friends?");
    // The list menu's Delete sends one request per selected friend in row order, and both leave
    // the list and the stored friends.
    M().Delete1->trigger();
    EXPECT_THAT(Fake->Requests(), ElementsAre("90 alice", "90 carl"));
    EXPECT_THAT(Rows(), ElementsAre("bob"));
    EXPECT_EQ(StoredFriends(), std::set<std::string>{"bob"});
}

TEST_F(MainFormTest, FilesDroppedOnAFriendGoToALetterAndBesideThemNowhere) {
    AddFriend("alice");
    Online();
    const std::string file = Folder / "report.txt";
    storetest::WriteFile(file, "x");
    const QRect first = Main->lstFriends->visualRect(Main->lstFriends->model()->index(0, 0));
    // A drop below the only row, near the viewport's bottom, is on no friend and opens nothing.
    Main->fdropFriends->Drop({file}, QPoint(first.center().x(), Main->lstFriends->viewport()->height() - 2));
    EXPECT_EQ(FindWindow<TfrmMessage>("frmMessage"), nullptr);
    // A drop on the row's centre opens a letter to that friend with the file attached.
    Main->fdropFriends->Drop({file}, first.center());
    auto* letter = FindWindow<TfrmMessage>("frmMessage");
    ASSERT_NE(letter, nullptr);
    EXPECT_THAT(letter->Window().Recipients(), ElementsAre("alice"));
    ASSERT_EQ(letter->Window().Attachments().size(), 1u);
    EXPECT_EQ(letter->Window().Attachments()[0].Path, file);
    letter->close();
    FlushEvents();
}

TEST_F(MainFormTest, ALetterArrivingOnlineOpensItsWindowAndTheHistoryFollows) {
    AddFriend("alice", 512, psOnline, "Alice");
    // Both pop-up options are on: an arriving letter opens its window and also raises the info
    // pop-up.
    SetOptions([](TOptions& o) {
        o.UsePopups = true;
        o.UseInfoPopups = true;
    });
    Online();
    M().ViewHistory1->trigger();
    auto* history = FindWindow<TfrmMessageList>("frmMessageList");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->List().Count(), 0);

    // Handled directly by the controller, then flushed so the letter window and the history refill
    // have run.
    C().Handle(ev::LetterArrived{TextLetter("alice", "Lunch at noon?")});
    FlushEvents();
    auto* letter = FindWindow<TfrmMessage>("frmMessage");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->windowTitle(), "Message From alice");
    EXPECT_EQ(history->List().Count(), 1);
    letter->close();
    FlushEvents();

    // The info pop-up names the sender as the ID is, and More reads the letter.
    TfrmInfo* popup = CurrentInfoPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->txtInfo->toPlainText(),
              "A message from alice has arrived for you.\n\nClick more to read it.");
    // More in the info pop-up opens the letter again after its window was closed.
    popup->More();
    FlushEvents();
    letter = FindWindow<TfrmMessage>("frmMessage");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->windowTitle(), "Message From alice");
    letter->close();
    history->close();
    FlushEvents();
}

TEST_F(MainFormTest, EveryCommandOfTheMenusIsInItsMenu) {
    struct TRow {
        QMenu* Menu;
        std::vector<std::string> Items;  // object name=caption as painted
    };
    // Separators and submenu entries are skipped; each item is its object name and its caption as
    // the menu painter draws it, so accelerator marks do not count.
    const auto items = [](QMenu* Menu) {
        std::vector<std::string> v;
        for (QAction* a : Menu->actions())
            if (!a->isSeparator() && !a->menu())
                v.push_back(a->objectName().toStdString() + "=" +
                            TMenuPainter::PaintedText(a->text()).toStdString());
        return v;
    };
    EXPECT_THAT(items(M().popupFileMenu),
                ElementsAre("mnuFileDND=Do Not Disturb", "mnuOptions=Options...",
                            "NetworkOptions1=Networking Wizard...", "mnuUpdateKey=Change Message Keys...",
                            "mnuPassphrase=New Passphrase...", "mnuDebugPanel=Debug Panel", "About1=About...",
                            "Help1=Help...", "Logoff2=Logoff"));
    EXPECT_THAT(
        items(M().mnuTaskBar),
        ElementsAre("Show1=Show", "mnuTaskDND=Do Not Disturb", "tbMnuOptions=Options...",
                    "NetworkOptions2=Network Options...", "ViewHistory2=View History...", "Logoff1=Logoff"));
    EXPECT_THAT(
        items(M().popupFriendsMenu),
        ElementsAre("Request1=Request New Friend...", "ShowDetails1=Show Details...", "Delete1=Delete...",
                    "Ignore2=Ignore a Person...", "ReviewIgnoreList1=Review Ignore List...",
                    "Search1=Find A Person...", "Invitefriend1=Invite friend..."));
    EXPECT_THAT(items(M().mnuSort),
                ElementsAre("mnuSortAlias=Alias", "mnuSortStatus=Status", "mnuSortID=ID"));
    EXPECT_THAT(items(M().mnuView),
                ElementsAre("mnuViewAlias=Alias", "mnuViewID=ID", "mnuViewFullName=Full Name"));
    EXPECT_THAT(items(M().popupMessagesMenu),
                ElementsAre("NewMessage1=New Message...", "Chat1=New Chat...",
                            "NewVoiceMessage1=New Voice Message...", "NewOpenForum1=New Open Forum...",
                            "SearchForums1=Find A Forum...", "ListOpenForums1=List Open Forums...",
                            "ViewHistory1=View History..."));
    EXPECT_THAT(items(M().mnuFriends), ElementsAre("mnuFriendMessage=Message to...", "Chat2=Chat...",
                                                   "Voicemessageto1=Voice message to...",
                                                   "EmailTo1=Email to...", "mnuFriendDetails=Details...",
                                                   "mnuFriendDelete=Delete", "Changecolor1=Change color..."));
    // The tray icon's pop-up is the task-bar menu itself.
    EXPECT_EQ(Main->taskBarIcon->PopupMenu(), M().mnuTaskBar);
}

TEST_F(MainFormTest, TheMenusOpenTheOtherWindowsAndSingleOnesOnlyOnce) {
    AddFriend("alice", 512, psOnline, "Alice");
    AddFriend("bob", 512, psOnline, "Bob");
    Online();
    // Both friends are selected, which is why Details opens two windows, one per friend.
    Select({0, 1});
    struct TRow {
        QAction* Command;
        const char* Window;
        bool Single;
    };
    const std::vector<TRow> rows = {
        {M().About1, "frmAbout", true},
        {M().Search1, "frmSearch", true},
        {M().SearchForums1, "frmSearchForums", true},
        {M().mnuUpdateKey, "frmUpdateKey", true},
        {M().Request1, "frmFshipRequest", false},
        {M().Ignore2, "frmAddIgnore", false},
        {M().Chat1, "frmRequestChat", false},
        {M().NewOpenForum1, "frmForumCreate", false},
        {M().mnuFriendMessage, "frmMessage", false},
        {M().ViewHistory2, "frmMessageList", false},
    };
    const auto count = [](const char* Name) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(Name) && w->isVisible()) ++n;
        return n;
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Window);
        // Each command is triggered twice: single windows must still be one, the others two.
        row.Command->trigger();
        row.Command->trigger();
        FlushEvents();
        EXPECT_EQ(count(row.Window), row.Single ? 1 : 2);
    }
    M().mnuFriendDetails->trigger();
    FlushEvents();
    EXPECT_EQ(count("frmFriendDetails"), 2);
    // None of the commands showed an error message.
    EXPECT_THAT(Shown(), IsEmpty());
    // They go with the main window.
    Main.reset();
    FlushEvents();
}

TEST_F(MainFormTest, TheOptionsOpenAfterThePassphraseOnTheirPage) {
    Online();
    for (const auto& [command, page] : {std::pair{M().mnuOptions, 0}, std::pair{M().Changecolor1, 3}}) {
        // The passphrase prompt opens in a modal loop inside trigger, so it is answered from a
        // queued shot that runs inside that loop.
        QTimer::singleShot(0, [] {
            auto* prompt = FindWindow<TfrmGetPassphrase>("frmGetPassphrase");
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(prompt->windowTitle(), "Tavo Quietbird - Verify Passphrase");
            prompt->txtPassword->setText(kPassphrase);
            prompt->btnLogin->click();
        });
        command->trigger();
        auto* options = FindWindow<TfrmOptions>("frmOptions");
        ASSERT_NE(options, nullptr);
        // The plain Options command opens page 0, Change color page 3.
        EXPECT_EQ(options->PageControl->currentIndex(), page);
        options->close();
        FlushEvents();
    }
}

TEST_F(MainFormTest, LinksOfTheMenusOpenInTheDesktopsApplications) {
    AddFriend("alice").EmailAddress = "alice@example.org";
    Online();
    Select({0});
    M().EmailTo1->trigger();
    M().ListOpenForums1->trigger();
    M().Help1->trigger();
    M().Invitefriend1->trigger();
    // The desktop records each opened link in order: the mail link, the forums page, help, then
    // the invitation mail.
    ASSERT_EQ(Desktop.Opened.size(), 4u);
    EXPECT_EQ(Desktop.Opened[0], "mailto:alice@example.org");
    EXPECT_EQ(Desktop.Opened[1], "https://www.quietbird.net/forums.php");
    EXPECT_EQ(Desktop.Opened[2], "https://www.quietbird.net/Help");
    EXPECT_TRUE(Desktop.Opened[3].starts_with("mailto:?subject="));

    // F1 in the main window opens its own help page.
    auto* help = Main->findChild<QAction*>("helpAction", Qt::FindDirectChildrenOnly);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->shortcut(), QKeySequence(QKeySequence::HelpContents));
    help->trigger();
    ASSERT_EQ(Desktop.Opened.size(), 5u);
    EXPECT_EQ(Desktop.Opened[4], "https://www.quietbird.net/Help/helpjump.php?tag=310");
}

TEST_F(MainFormTest, AnAnswerForAWindowHiddenWithTheMainWindowReachesIt) {
    Online();
    M().Search1->trigger();
    M().SearchForums1->trigger();
    // Both search windows are single, reached through the chat host, and open before the main
    // window closes.
    TfrmSearch* people = M().Chats().PeopleSearch();
    TfrmSearchForums* forums = M().Chats().ForumSearch();
    ASSERT_NE(people, nullptr);
    ASSERT_NE(forums, nullptr);
    Main->close();
    FlushEvents();
    ASSERT_FALSE(people->isVisible());

    // Answers are handled while the windows are hidden; they must still land in each window's
    // result list.
    auto rows = std::make_unique<TLinkedList>(&TFriendSearch::StaticClass(), coOwner);
    rows->Add(std::make_unique<TFriendSearch>("bob", "Bob", ""));
    C().Handle(ev::SearchResult{std::move(rows)});
    auto forumRows = std::make_unique<TLinkedList>(&TForumsSearch::StaticClass(), coOwner);
    forumRows->Add(std::make_unique<TForumsSearch>("Soup", "", 3));
    C().Handle(ev::ForumSearchResult{std::move(forumRows)});
    M().Show1->trigger();
    EXPECT_TRUE(people->isVisible());
    EXPECT_EQ(people->lstResults->topLevelItemCount(), 1);
    EXPECT_EQ(forums->lstResults->topLevelItemCount(), 1);
}

TEST_F(MainFormTest, TheOptionsCommandsAreRefusedBeforeTheLogin) {
    C().SetState(csConnecting);
    // Disabled while connecting, the command itself still refuses.
    M().mnuOptions->setEnabled(true);
    M().mnuOptions->trigger();
    EXPECT_THAT(Shown(), ElementsAre(FormatError(14)));
}

// ---- The friendship and ignore-list windows

TEST_F(MainFormTest, AFriendshipRequestOpensTheAnswerWindow) {
    Online();
    struct TRow {
        bool Refuse, Ignore, AcceptAfter;
        std::string Sent;
    };
    const std::vector<TRow> rows = {
        {false, false, false, "45 zed 0"},
        {true, false, false, "45 zed 1"},
        {true, true, false, "45 zed 2"},
        // Ticking "never again" and then accepting after all accepts.
        {true, true, true, "45 zed 0"},
    };
    for (const TRow& row : rows) {
        Fake->ClearCalls();
        // Each row handles a new friendship request; the intro names the asker and the message
        // shows its markup as plain text.
        C().Handle(ev::LetterArrived{Request(rtFriendshipRequest, "zed", "Hi <b>carol</b>, remember me?")});
        auto* reply = FindWindow<TfrmFShipReply>("frmFShipReply");
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->txtIntro->toPlainText(), "zed wants to be your friend!");
        EXPECT_EQ(reply->txtMessage->toPlainText(), "Hi <b>carol</b>, remember me?");
        // Never-again is enabled only once Refuse is chosen.
        EXPECT_FALSE(reply->chkIgnore->isEnabled());
        if (row.Refuse) reply->radRefuse->click();
        EXPECT_EQ(reply->chkIgnore->isEnabled(), row.Refuse);
        if (row.Ignore) reply->chkIgnore->setChecked(true);
        // The last row ticks never-again under Refuse and then chooses Accept: what is sent is the
        // plain accept.
        if (row.AcceptAfter) reply->radAccept->click();
        reply->btnOK->click();
        FlushEvents();
        EXPECT_EQ(FindWindow<TfrmFShipReply>("frmFShipReply"), nullptr);
        // Exactly one request per answer; the window closes on Send.
        EXPECT_THAT(Fake->Requests(), ElementsAre(row.Sent));
    }
    // Closed without Send: nothing goes.
    Fake->ClearCalls();
    // A request whose window is closed without Send sends nothing.
    C().Handle(ev::LetterArrived{Request(rtFriendshipRequest, "zed")});
    FindWindow<TfrmFShipReply>("frmFShipReply")->close();
    FlushEvents();
    EXPECT_THAT(Fake->Requests(), IsEmpty());
}

TEST_F(MainFormTest, AFriendshipRequestSentAgainOpensNoSecondWindow) {
    Online();
    const auto open = [] {
        std::vector<std::string> askers;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* reply = qobject_cast<TfrmFShipReply*>(w); reply && reply->isVisible())
                askers.push_back(reply->AskerID());
        std::sort(askers.begin(), askers.end());
        return askers;
    };
    // zed asks three times and amy once: one answer window per asker.
    for (const char* asker : {"zed", "zed", "amy", "zed"})
        C().Handle(ev::LetterArrived{Request(rtFriendshipRequest, asker)});
    EXPECT_THAT(open(), ElementsAre("amy", "zed"));
    // The one answer goes once; a copy that comes after it asks again.
    Fake->ClearCalls();
    // Answering zed sends one answer and closes only his window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* reply = qobject_cast<TfrmFShipReply*>(w); reply && reply->AskerID() == "zed")
            reply->btnOK->click();
    EXPECT_THAT(Fake->Requests(), ElementsAre("45 zed 0"));
    EXPECT_THAT(open(), ElementsAre("amy"));
    // A copy arriving after the answer opens a new window for zed.
    C().Handle(ev::LetterArrived{Request(rtFriendshipRequest, "zed")});
    EXPECT_THAT(open(), ElementsAre("amy", "zed"));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmFShipReply*>(w)) w->close();
    FlushEvents();
}

TEST_F(MainFormTest, AFriendshipRequestIsCheckedBeforeItGoes) {
    AddFriend("alice");
    Online();
    struct TRow {
        std::string ID;
        std::string Error;
    };
    // Refused before anything goes: the user's own ID (carol) and a friend already in the list.
    const std::vector<TRow> refused = {
        {"carol", "While befriending yourself is generally pretty healthy, you can't do it here."},
        {"alice", "alice is already your friend."},
    };
    M().Request1->trigger();
    auto* form = FindWindow<TfrmFshipRequest>("frmFshipRequest");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->txtID->text(), "");
    // At its first size no empty band is left below the buttons: the status
    // bar follows them and runs along the window's bottom edge.
    FlushEvents();
    // At its first size the status bar runs along the whole bottom edge and sits at most 10 pixels
    // below the Send button.
    EXPECT_EQ(form->statusBar->geometry().bottom(), form->height() - 1);
    EXPECT_EQ(form->statusBar->width(), form->width());
    EXPECT_LE(form->statusBar->y() - form->btnSend->geometry().bottom(), 10);
    for (const TRow& row : refused) {
        form->txtID->setText(QString::fromStdString(row.ID));
        form->btnSend->click();
        EXPECT_THAT(Shown(), ElementsAre(row.Error));
        MessageService().Reset();
    }
    form->txtID->setText("Carol");
    // The message box keeps 512 characters: 600 typed, 512 kept.
    form->txtMessage->setPlainText(QString(600, 'x'));
    EXPECT_EQ(form->txtMessage->toPlainText().size(), 512);
    form->txtMessage->setPlainText("Let us be friends");
    form->btnSend->click();
    FlushEvents();
    EXPECT_THAT(Fake->Requests(), ElementsAre("40 Carol Let us be friends"));
    // It waits for the server's answer, and a second click sends nothing.
    EXPECT_EQ(form->statusBar->currentMessage(), "Sending request...");
    // While waiting for the answer, a second click sends nothing more.
    form->btnSend->click();
    EXPECT_THAT(Fake->Requests(), ElementsAre("40 Carol Let us be friends"));
    // An accepting answer closes the window after one pause of 750.
    C().Handle(ev::FriendshipRequestAnswered{Guid(1), 0});
    FlushEvents();
    EXPECT_THAT(Pause.Pauses, ElementsAre(750u));
    EXPECT_EQ(FindWindow<TfrmFshipRequest>("frmFshipRequest"), nullptr);
}

TEST_F(MainFormTest, AFriendshipRequestTheServerRefusesKeepsWhatWasTyped) {
    Online();
    auto* first = TfrmFshipRequest::Show(Main.get(), Main->Dialogs(), "nobody");
    auto* second = TfrmFshipRequest::Show(Main.get(), Main->Dialogs(), "dave");
    // A guarded pointer, so a first window deleted by the answers shows up as null instead of
    // dangling.
    const QPointer<TfrmFshipRequest> firstOpen(first);
    first->txtMessage->setPlainText("Remember me?");
    first->btnSend->click();
    second->btnSend->click();
    FlushEvents();
    EXPECT_THAT(Fake->Requests(), ElementsAre("40 nobody Remember me?", "40 dave "));
    // The server does not know the first ID; the answer to the second request
    // leaves the first window alone.
    C().Handle(ev::ErrorPosted{FormatError(4)});
    C().Handle(ev::FriendshipRequestAnswered{Guid(1), 4});
    C().Handle(ev::FriendshipRequestAnswered{Guid(7), 0});
    FlushEvents();
    ASSERT_FALSE(firstOpen.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->txtID->text(), "nobody");
    EXPECT_EQ(first->txtMessage->toPlainText(), "Remember me?");
    EXPECT_TRUE(first->btnSend->isEnabled());
    EXPECT_EQ(first->statusBar->currentMessage(), "");
    EXPECT_THAT(Shown(), ElementsAre(FormatError(4)));
    // The second window stays open through these answers.
    EXPECT_TRUE(second->isVisible());
    // Mended and sent again, it goes once the server takes it.
    first->txtID->setText("bob");
    // Sent again with a mended ID; two accepting answers then close both windows, and the resend
    // is the only new request.
    first->btnSend->click();
    C().Handle(ev::FriendshipRequestAnswered{Guid(3), 0});
    C().Handle(ev::FriendshipRequestAnswered{Guid(2), 0});
    FlushEvents();
    EXPECT_THAT(Fake->Requests(), ElementsAre("40 nobody Remember me?", "40 dave ", "40 bob Remember me?"));
    EXPECT_EQ(FindWindow<TfrmFshipRequest>("frmFshipRequest"), nullptr);
}

TEST_F(MainFormTest, AFriendshipRequestOfSeveralLinesGoesWithTheLineEndsWindowsClientsWrite) {
    Online();
    auto* form = TfrmFshipRequest::Show(Main.get(), Main->Dialogs(), "dave");
    form->txtMessage->setPlainText("Hello,\nit is me.");
    form->btnSend->click();
    FlushEvents();
    // The newline typed in the box goes as CRLF in the request.
    EXPECT_THAT(Fake->Requests(), ElementsAre("40 dave Hello,\r\nit is me."));
}

TEST_F(MainFormTest, TheIgnoreListFetchesTakesAdditionsOnceAndIgnoresLateAnswers) {
    Online();
    M().ReviewIgnoreList1->trigger();
    // The ignore list is a single window reached through Instance; opening it asks the server once
    // and keeps the list and Add disabled while fetching.
    TfrmIgnoreList* list = TfrmIgnoreList::Instance();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->statusBar->currentMessage(), "Fetching...");
    EXPECT_FALSE(list->lstIgnore->isEnabled());
    EXPECT_FALSE(list->btnAdd->isEnabled());
    EXPECT_THAT(Fake->Requests(), ElementsAre("160"));
    // Triggered again, the same window is kept and nothing more is fetched.
    M().ReviewIgnoreList1->trigger();
    EXPECT_EQ(TfrmIgnoreList::Instance(), list);
    EXPECT_THAT(Fake->Requests(), ElementsAre("160"));

    auto ids = std::make_unique<TWordList>();
    ids->Add("spammer");
    ids->Add("troll");
    // The server's answer fills the list, enables it and clears the status.
    C().Handle(ev::IgnoreList{std::move(ids)});
    EXPECT_TRUE(list->lstIgnore->isEnabled());
    EXPECT_EQ(list->statusBar->currentMessage(), "");
    EXPECT_THAT(list->IDs(), ElementsAre("spammer", "troll"));

    // carol is the user's own ID and is refused with a message; troll is sent yet stays listed
    // once; pest is added.
    for (const char* id : {"carol", "troll", "pest"}) {
        list->btnAdd->click();
        auto* add = FindWindow<TfrmAddIgnore>("frmAddIgnore");
        ASSERT_NE(add, nullptr);
        add->txtName->setText(id);
        add->btnOK->click();
        if (std::string(id) == "carol") {
            EXPECT_THAT(Shown(),
                        ElementsAre("You can't ignore yourself. (Its a pretty strange request really!)."));
            add->close();
        }
        FlushEvents();
    }
    EXPECT_THAT(list->IDs(), ElementsAre("spammer", "troll", "pest"));
    // Deleting the first row drops spammer and sends its removal.
    list->lstIgnore->setCurrentRow(0);
    list->btnDelete->click();
    EXPECT_THAT(list->IDs(), ElementsAre("troll", "pest"));
    EXPECT_THAT(Fake->Requests(), ElementsAre("160", "100 troll", "100 pest", "101 spammer"));

    list->btnClose->click();
    FlushEvents();
    // Closed, the window is gone from Instance; the late answer below must find no window and be
    // dropped.
    EXPECT_EQ(TfrmIgnoreList::Instance(), nullptr);
    // The answer to a window that closed meanwhile is dropped.
    C().Handle(ev::IgnoreList{std::make_unique<TWordList>()});
}

TEST_F(MainFormTest, NamesFromWindowsClientsShowDecodedAndTheServersIgnoreListOnceEach) {
    // An alias as a Windows client writes it: "Renée" in Windows-1252.
    AddFriend("renee", 512, psOnline, "Ren\xe9" "e");
    Online();
    // The row shows the alias decoded to UTF-8.
    EXPECT_THAT(Rows(), ElementsAre("Ren\xc3\xa9" "e"));

    M().ReviewIgnoreList1->trigger();
    TfrmIgnoreList* list = TfrmIgnoreList::Instance();
    ASSERT_NE(list, nullptr);
    auto ids = std::make_unique<TWordList>();
    // Duplicates from the server appear once each, in sorted order.
    for (const char* id : {"spammer", "renee", "spammer", "renee", "troll"})
        ids->Add(id);
    C().Handle(ev::IgnoreList{std::move(ids)});
    // The list shows its entries sorted.
    EXPECT_THAT(list->IDs(), ElementsAre("renee", "spammer", "troll"));
    EXPECT_EQ(list->lstIgnore->item(0)->text().toStdString(), "Ren\xc3\xa9" "e");
    list->close();
    FlushEvents();
}

TEST_F(MainFormTest, NamesFromWindowsClientsShowDecodedInTheLetterHistoryAndVoiceWindows) {
    // A friend a Windows client named: the ID and the alias in Windows-1252;
    // and one whose alias is UTF-8.
    const std::string jose = "Jos\xe9";
    AddFriend(jose, 512, psOnline, "Ren\xe9" "e");
    AddFriend("zoe", 512, psOnline, "Zo\xc3\xab");
    SetOptions([](TOptions& o) { o.UsePopups = true; });
    Online();
    M().ViewHistory1->trigger();
    auto* history = FindWindow<TfrmMessageList>("frmMessageList");
    ASSERT_NE(history, nullptr);

    // The sender and one recipient use the Windows-1252 ID; zoe's alias is UTF-8; each must show
    // decoded on its own.
    auto text = TextLetter(jose, "Hi");
    text->Recipients->Add("zoe");
    text->Recipients->Add(jose);
    C().Handle(ev::LetterArrived{std::move(text)});
    FlushEvents();
    auto* letter = FindWindow<TfrmMessage>("frmMessage");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->windowTitle().toStdString(), "Message From Jos\xc3\xa9");
    EXPECT_EQ(letter->txtFrom->text().toStdString(), "Ren\xc3\xa9" "e");
    // Each name decoded by itself, whatever the others are written in.
    EXPECT_EQ(letter->txtTo->text().toStdString(), "Ren\xc3\xa9" "e, carol, Zo\xc3\xab");
    letter->close();
    ASSERT_EQ(history->List().Count(), 1);
    QAbstractItemModel* rows = history->lstMessages->model();
    // The history's From and To columns show the same decoded names as the letter window.
    EXPECT_EQ(rows->index(0, TMessageList::colFrom).data().toString().toStdString(), "Ren\xc3\xa9" "e");
    EXPECT_EQ(rows->index(0, TMessageList::colTo).data().toString().toStdString(), "Ren\xc3\xa9" "e, carol, Zo\xc3\xab");

    // The voice letter window decodes the sender's alias the same way.
    C().Handle(ev::LetterArrived{VoiceLetter(jose)});
    FlushEvents();
    auto* voice = FindWindow<TfrmVoiceMessage>("frmVoiceMessage");
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->txtFrom->text().toStdString(), "Ren\xc3\xa9" "e");
    voice->close();
    history->close();
    FlushEvents();
}

TEST_F(MainFormTest, IgnoredIDsAWindowsClientWroteKeepTheirBytes) {
    // "José" in Windows-1252, which is no UTF-8.
    const std::string jose = "Jos\xe9";
    Online();
    M().ReviewIgnoreList1->trigger();
    TfrmIgnoreList* list = TfrmIgnoreList::Instance();
    ASSERT_NE(list, nullptr);
    auto ids = std::make_unique<TWordList>();
    ids->Add(jose);
    C().Handle(ev::IgnoreList{std::move(ids)});
    // The listed ID keeps its original bytes while the row shows them decoded.
    EXPECT_THAT(list->IDs(), ElementsAre(jose));
    EXPECT_EQ(list->lstIgnore->item(0)->text().toStdString(), "Jos\xc3\xa9");
    // The same ID again finds its entry.
    list->AddEntry(jose);
    EXPECT_THAT(list->IDs(), ElementsAre(jose));
    // The server is asked to drop the ID it listed.
    list->lstIgnore->setCurrentRow(0);
    list->btnDelete->click();
    EXPECT_THAT(list->IDs(), IsEmpty());
    // The delete request carries the ID's original bytes, not its decoded text.
    EXPECT_THAT(Fake->Requests(), ElementsAre("160", "101 " + jose));
    list->close();
    FlushEvents();
}

// The login IDs the window Name holds, as Of reads them, the window closed.
template <class T, class F>
std::function<std::vector<std::string>()> IDsOfWindow(const char* Name, F Of) {
    // Returns "no " plus the window's name when the window is missing, so the failure names it;
    // otherwise reads the IDs and closes the window.
    return [Name, Of] {
        T* window = FindWindow<T>(Name);
        if (!window) return std::vector<std::string>{std::string("no ") + Name};
        std::vector<std::string> ids = Of(*window);
        window->close();
        return ids;
    };
}

TEST_F(MainFormTest, EveryCommandTakesTheLoginIDAWindowsClientWroteAsItIs) {
    // "José" and "René" in Windows-1252, which is no UTF-8: read back from
    // the text the windows show, either would be another ID.
    const std::string jose = "Jos\xe9";
    const std::string rene = "Ren\xe9";
    AddFriend(jose, 512, psOnline, jose).EmailAddress = "jos\xe9@example.org";
    Online();
    ASSERT_THAT(Rows(), ElementsAre("Jos\xc3\xa9"));
    const std::string file = Folder / "report.txt";
    storetest::WriteFile(file, "x");
    // Both the menu command and the file drop are judged by the letter window's recipients.
    const auto recipientsOfTheLetter =
        IDsOfWindow<TfrmMessage>("frmMessage", [](TfrmMessage& W) { return W.Window().Recipients(); });
    // The people search's rows open the friendship request and the ignore
    // windows with the ID filled in; sent as it stands, the ID is the row's.
    const auto fromThePeopleSearch = [&](QPushButton* TfrmSearch::*Action) {
        M().Search1->trigger();
        TfrmSearch* search = M().Chats().PeopleSearch();
        auto rows = std::make_unique<TLinkedList>(&TFriendSearch::StaticClass(), coOwner);
        rows->Add(std::make_unique<TFriendSearch>(rene, "", ""));
        C().Handle(ev::SearchResult{std::move(rows)});
        search->lstResults->topLevelItem(0)->setSelected(true);
        (search->*Action)->click();
        search->close();
    };

    struct TRow {
        const char* Command;
        std::function<void()> Run;
        // What the command did with the ID.
        std::function<std::vector<std::string>()> Result;
        std::vector<std::string> Expected;
    };
    // Each row runs a command on the selected friend (or on a search result) and checks that the
    // ID reached its result unchanged in bytes.
    const std::vector<TRow> rows = {
        {"Message to...", [&] { M().mnuFriendMessage->trigger(); }, recipientsOfTheLetter, {jose}},
        {"files dropped on the friend",
         [&] {
             const QRect first = Main->lstFriends->visualRect(Main->lstFriends->model()->index(0, 0));
             Main->fdropFriends->Drop({file}, first.center());
         },
         recipientsOfTheLetter, {jose}},
        {"Chat...", [&] { M().Chat2->trigger(); },
         IDsOfWindow<TfrmRequestChat>("frmRequestChat",
                                      [](TfrmRequestChat& W) {
                                          const std::set<std::string>& ids = W.Request().Invitees;
                                          return std::vector<std::string>(ids.begin(), ids.end());
                                      }),
         {jose}},
        {"Voice message to...", [&] { M().Voicemessageto1->trigger(); },
         IDsOfWindow<TfrmRecord>("frmRecord", [](TfrmRecord& W) { return W.Recorder().Recipients(); }), {jose}},
        {"Details...", [&] { M().mnuFriendDetails->trigger(); },
         IDsOfWindow<TfrmFriendDetails>(
             "frmFriendDetails", [](TfrmFriendDetails& W) { return std::vector<std::string>{W.FriendID()}; }),
         {jose}},
        {"Email to...", [&] { M().EmailTo1->trigger(); },
         [&] { return Desktop.Opened; },
         // The address as the friend wrote it, in the link's UTF-8.
         {"mailto:jos%C3%A9@example.org"}},
        {"Request friendship from the people search",
         [&] {
             fromThePeopleSearch(&TfrmSearch::btnFriendship);
             auto* request = FindWindow<TfrmFshipRequest>("frmFshipRequest");
             ASSERT_NE(request, nullptr);
             EXPECT_EQ(request->txtID->text().toStdString(), "Ren\xc3\xa9");
             request->btnSend->click();
             request->close();
         },
         [&] { return Fake->Requests(); }, {"40 " + rene + " "}},
        {"Ignore from the people search",
         [&] {
             fromThePeopleSearch(&TfrmSearch::btnIgnore);
             auto* ignore = FindWindow<TfrmAddIgnore>("frmAddIgnore");
             ASSERT_NE(ignore, nullptr);
             ignore->btnOK->click();
         },
         [&] { return Fake->Requests(); }, {"100 " + rene}},
        // Last: the friend is gone after it.
        {"Delete", [&] { M().mnuFriendDelete->trigger(); }, [&] { return Fake->Requests(); }, {"90 " + jose}},
    };
    // Calls and opened links are cleared before each row, so each result shows only what that
    // command did; the friend is selected anew each time.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Command);
        Fake->ClearCalls();
        Desktop.Opened.clear();
        Select({0});
        row.Run();
        EXPECT_EQ(row.Result(), row.Expected);
        FlushEvents();
    }
    // After Delete the list and the stored friends are empty, and no command showed an error.
    EXPECT_THAT(Rows(), IsEmpty());
    EXPECT_THAT(StoredFriends(), IsEmpty());
    EXPECT_THAT(Shown(), IsEmpty());
}

TEST_F(MainFormTest, ThePickerTicksTheGivenFriendsAndReturnsTheTickedInDisplayOrder) {
    AddFriend("zed", 512, psOnline, "Zed");
    AddFriend("amy", 512, psOnline, "amy");
    AddFriend("Bob", 512, psOnline, "Bob");
    std::vector<std::string> ids;
    // The picker runs a modal loop inside Execute, so it is answered from a queued shot.
    QTimer::singleShot(0, [] {
        auto* picker = FindWindow<TfrmSelectFriend>("frmSelectFriend");
        ASSERT_NE(picker, nullptr);
        picker->btnOK->click();
    });
    // With no IDs given nothing is ticked, and OK returns true with none picked.
    EXPECT_TRUE(TfrmSelectFriend::Execute(Main.get(), Main->Dialogs(), "Select the recipients.", ids));
    EXPECT_THAT(ids, IsEmpty());

    ids = {"zed"};
    QTimer::singleShot(0, [] {
        auto* picker = FindWindow<TfrmSelectFriend>("frmSelectFriend");
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->lblPrompt->text(), "Select the recipients.");
        std::vector<std::string> shown;
        for (int i = 0; i < picker->chkList->count(); ++i)
            shown.push_back(picker->chkList->item(i)->text().toStdString() +
                            (picker->chkList->item(i)->checkState() == Qt::Checked ? "+" : ""));
        // Rows are shown in display order ignoring case, and the given ID ticks its friend's row.
        EXPECT_THAT(shown, ElementsAre("amy", "Bob", "Zed+"));
        picker->chkList->item(1)->setCheckState(Qt::Checked);
        picker->btnOK->click();
    });
    EXPECT_TRUE(TfrmSelectFriend::Execute(Main.get(), Main->Dialogs(), "Select the recipients.", ids));
    // The ticked IDs come back in display order, Bob before zed.
    EXPECT_THAT(ids, ElementsAre("Bob", "zed"));

    QTimer::singleShot(0, [] { FindWindow<TfrmSelectFriend>("frmSelectFriend")->btnCancel->click(); });
    // Cancel returns false and leaves the IDs as they were.
    EXPECT_FALSE(TfrmSelectFriend::Execute(Main.get(), Main->Dialogs(), "Select the recipients.", ids));
    EXPECT_THAT(ids, ElementsAre("Bob", "zed"));
}

TEST_F(MainFormTest, TheFriendshipAndIgnoreWindowsArePaintedInTheSharedColour) {
    Online();
    const QColor shared = SharedColour(TSharedColour::Window);
    // Painted means the window fills its background and its window colour is the shared one.
    const auto painted = [&](QWidget* Window) {
        return Window && Window->autoFillBackground() && Window->palette().color(QPalette::Window) == shared;
    };
    C().Handle(ev::LetterArrived{Request(rtFriendshipRequest, "zed")});
    auto* reply = FindWindow<TfrmFShipReply>("frmFShipReply");
    ASSERT_NE(reply, nullptr);
    // Its read-only message reads as the window's own text.
    EXPECT_EQ(reply->txtMessage->palette().color(QPalette::Base), shared);
    const std::pair<const char*, QWidget*> windows[] = {
        {"friendship answer", reply},
        {"friendship request", TfrmFshipRequest::Show(Main.get(), Main->Dialogs(), "")},
        {"ignore someone", TfrmAddIgnore::ShowFor(Main.get(), Main->Dialogs(), "")},
        {"ignore list", TfrmIgnoreList::Open(Main.get(), Main->Dialogs())},
    };
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(painted(window));
        window->close();
    }
    bool pickerPainted = false;
    // The picker is checked from inside its own modal loop, then cancelled to end it.
    QTimer::singleShot(0, [&] {
        auto* picker = FindWindow<TfrmSelectFriend>("frmSelectFriend");
        pickerPainted = painted(picker);
        if (picker) picker->btnCancel->click();
    });
    std::vector<std::string> ids;
    TfrmSelectFriend::Execute(Main.get(), Main->Dialogs(), "Select the recipients.", ids);
    EXPECT_TRUE(pickerPainted);
    // A prompt made alone, with no main window as parent, is painted the same way.
    TfrmGetPassphrase prompt(nullptr, "Login", true, "100", "Login", "Quit");
    EXPECT_TRUE(painted(&prompt));
    FlushEvents();
}

TEST_F(MainFormTest, ThePassphrasePromptWarnsAtEveryClickOnRemember) {
    TfrmGetPassphrase prompt(nullptr, "Login", true, "100", "Login", "Quit");
    EXPECT_EQ(prompt.windowTitle(), "Tavo Quietbird - Login");
    EXPECT_EQ(prompt.btnLogin->text(), "Login");
    EXPECT_EQ(prompt.btnQuit->text(), "Quit");
    EXPECT_EQ(prompt.txtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt.txtPassword->maxLength(), 64);
    // Each click warns, ticking or not; the second click unticks it, so Remember ends false.
    prompt.chkRemember->click();
    prompt.chkRemember->click();
    ASSERT_EQ(Modal.size(), 2u);
    EXPECT_EQ(Modal[1].Text,
              "Warning: if this computer is not secure, then turning this option on means that "
              "other people could potentially read your messages.");
    EXPECT_EQ(Modal[1].Caption, "Login");
    // The warning's caption is the prompt's own, and its flags are compared as the value the
    // message service recorded.
    EXPECT_EQ(Modal[1].Flags, 0x30u);
    EXPECT_FALSE(prompt.Remember());

    TfrmGetPassphrase verify(nullptr, "Verify Passphrase", false, "330", "Ok", "Cancel");
    EXPECT_EQ(verify.windowTitle(), "Tavo Quietbird - Verify Passphrase");
    // The verify prompt hides Remember.
    EXPECT_TRUE(verify.chkRemember->isHidden());
    for (const TfrmGetPassphrase* shown : {&prompt, &verify})
        EXPECT_EQ(shown->palette().color(QPalette::Window), SharedColour(TSharedColour::Window));
}

TEST_F(MainFormTest, ThePassphrasePromptOverwritesItsEntryWhenItGoes) {
    auto prompt = std::make_unique<TfrmGetPassphrase>(nullptr, "Login", true, "100", "Login", "Quit");
    QTest::keyClicks(prompt->txtPassword, "open sesame");
    // A copy of the entry's text is kept before the prompt goes, so Overwritten can check
    // afterwards that the typed passphrase is no longer held there.
    const QString held = prompt->txtPassword->text();
    EXPECT_EQ(prompt->Passphrase(), "open sesame");
    prompt.reset();
    EXPECT_TRUE(Overwritten(held));
}

}  // namespace
