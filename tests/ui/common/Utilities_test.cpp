/*
 * Checks the process list, file icons and the screen-saver probe against real helpers. The process
 * tests look for this test program itself; the icon test makes an icon for any file name. The
 * screen-saver fixtures start a private dbus-daemon and, for the X cases, an Xvfb server. They put
 * a fake screen saver on that bus, served from a thread of its own, and read TScreenSaverProbe's
 * answers through its Answered signal. Each SetUp skips when its program is not installed, and
 * each TearDown takes things down in the reverse order.
 */
#include "ui/common/Utilities.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "foundation/Logger.h"
#include "ui/common/UiTesting.h"

// After everything else: the X headers define words the others use.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

TEST(Processes, TheListHoldsThisProgramAndIsProcessRunningFindsIt) {
    // /proc/self/exe links to the file of the program running now: the path the list must carry
    // for this process.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    bool found = false;
    const std::vector<TEXEInfo> list = GetProcessList();
    for (const TEXEInfo& info : list) {
        if (info.FullPath == self) {
            found = true;
            EXPECT_EQ(info.FileName, std::filesystem::path(self).filename().string());
            EXPECT_EQ(info.ShortPath, GetShortPath(self));
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(IsProcessRunning(self));
    // The same file under another spelling of its path.
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    // "folder/./name" is the same file under another text, so the match must go by the file and
    // not by the string.
    EXPECT_TRUE(IsProcessRunning((folder / "." / std::filesystem::path(self).filename()).string()));
    EXPECT_FALSE(IsProcessRunning(self + ".not-running"));
    EXPECT_FALSE(IsProcessRunning(""));
    EXPECT_EQ(GetShortPath("/no/such/file"), "");
}

TEST(FileIcons, EveryKindOfNameGetsAnIconAndAnIcoFileIsItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    const QString ico = dir.filePath("own.ico");
    // The saved icon has one colour, so its centre pixel shows whether GetFileIcon gave the file's
    // own picture or a stock one.
    ASSERT_TRUE(image.save(ico, "ICO"));
    const QIcon own = GetFileIcon(ico.toStdString());
    EXPECT_EQ(own.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(10, 200, 30));

    // Among the names are an .ico that does not exist, a name with no extension, one with two, and
    // an empty one, which leaves just the folder's path.
    for (const char* name : {"letter.txt", "setup.exe", "missing.ico", "notes.doc", "font.ttf", "noextension",
                             "archive.tar.gz", ""}) {
        SCOPED_TRACE(name);
        const QIcon icon = GetFileIcon(dir.filePath(name).toStdString());
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    }
}

// A screen saver that answers GetActive with whatever the test sets, or not at
// all; or one that hangs with the question until the test lets it go.
class TFakeScreenSaver : public QDBusVirtualObject {
public:
    // Atomic because the service thread reads these while the test thread sets them.
    std::atomic<bool> Active{false};
    std::atomic<bool> Silent{false};
    // Answers with a text instead of the boolean the call promises.
    std::atomic<bool> AnswersText{false};
    // One per GetActive question, which shows how many questions the probe sent.
    std::atomic<int> Calls{0};
    // Holds each question until Release; a question still held after the
    // bound was never let go, because the asker waited for its answer.
    bool Holds = false;
    // Set on the service thread when the hold ran out before Release.
    std::atomic<bool> HeldToTheBound{false};

    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        letGo_.notify_all();
    }

    // Questions other than GetActive return false, so they are left unanswered here. Silent still
    // returns true: the question counts as handled, but no reply is sent, so only the asker's own
    // time-out ends it.
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
        if (Message.member() != QLatin1String("GetActive")) return false;
        ++Calls;
        if (Silent) return true;
        if (Holds) {
            std::unique_lock lock(mutex_);
            // With a predicate, wait_for returns false only when the 20 seconds pass and released_
            // is still false.
            if (!letGo_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; }))
                HeldToTheBound = true;
        }
        // A QString reply puts a string where the caller expects a boolean.
        Connection.send(AnswersText ? Message.createReply(QStringLiteral("yes")) : Message.createReply(bool(Active)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool released_ = false;
};

// A session bus of the test's own, and a fake screen saver on it served from a
// thread of its own.
class ScreenSaverTest : public TUiTest {
protected:
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QThread serviceThread;
    TFakeScreenSaver* saver = nullptr;

    void SetUp() override {
        TUiTest::SetUp();
        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        if (program.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        // --print-address=1 writes the bus address as one line on standard output. The socket goes
        // in the temporary folder, so each test has its own bus.
        daemon.start(program, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir.path()});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // Waits at most 100 tries of 100 ms for that line.
        for (int i = 0; i < 100 && !daemon.canReadLine(); ++i) daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Started after the daemon, so Serve can move the fake screen saver onto this thread.
        serviceThread.start();
    }
    void TearDown() override {
        if (saver) {
            // Release comes first, so a question still held in handleMessage returns before the
            // object goes away.
            saver->Release();
            QDBusConnection service("tq-saver");
            service.unregisterObject(path);
            QDBusConnection::disconnectFromBus("tq-saver");
            // The fake lives on the service thread, so it is deleted there. The call blocks until
            // that is done, which is why it comes before quit.
            QMetaObject::invokeMethod(saver, [this] { delete saver; }, Qt::BlockingQueuedConnection);
        }
        serviceThread.quit();
        serviceThread.wait();
        // The probe's connection, opened under this name by Probe.
        QDBusConnection::disconnectFromBus("tq-probe");
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(5000);
        }
        TUiTest::TearDown();
    }
    // Puts the fake screen saver on the bus under Name at Path.
    void Serve(const QString& Name, const QString& ObjectPath) {
        path = ObjectPath;
        saver = new TFakeScreenSaver;
        // Moved before it is registered, so the object lives on the service thread and the test
        // thread is left free.
        saver->moveToThread(&serviceThread);
        QDBusConnection service = QDBusConnection::connectToBus(address, "tq-saver");
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerVirtualObject(path, saver));
        ASSERT_TRUE(service.registerService(Name));
    }
    // TimeoutMs bounds the bus question. X, when given, is what the probe can ask instead of the
    // bus.
    std::unique_ptr<TScreenSaverProbe> Probe(int TimeoutMs = 2000, std::unique_ptr<TXScreenSaver> X = nullptr) {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "tq-probe");
        EXPECT_TRUE(bus.isConnected());
        return std::make_unique<TScreenSaverProbe>(bus, TimeoutMs, std::move(X));
    }
    // The answer to a question asked now (and the question after it asked).
    static bool AnswerNow(TScreenSaverProbe& Probe) {
        QSignalSpy answered(&Probe, &TScreenSaverProbe::Answered);
        if (Probe.Asking()) {
            EXPECT_TRUE(answered.wait(10000));
        }
        answered.clear();
        Probe.IsScreenSaverRunning();
        if (Probe.Asking()) {
            EXPECT_TRUE(answered.wait(10000));
        }
        return Probe.IsScreenSaverRunning();
    }

    QString path;
};

TEST_F(ScreenSaverTest, NoScreenSaverOnTheBusMeansNotRunning) {
    auto probe = Probe();
    EXPECT_FALSE(AnswerNow(*probe));
    EXPECT_EQ(probe->GetScreenSaverName(), "");
}

TEST_F(ScreenSaverTest, TheProbeFollowsTheScreenSaver) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    auto probe = Probe();
    std::vector<std::string> log;
    SetLogSink([&](const std::string& Line) { log.push_back(Line); });
    EXPECT_FALSE(AnswerNow(*probe));
    saver->Active = true;
    EXPECT_TRUE(AnswerNow(*probe));
    saver->Active = false;
    EXPECT_FALSE(AnswerNow(*probe));
    SetLogSink(nullptr);
    EXPECT_EQ(probe->GetScreenSaverName(), "org.freedesktop.ScreenSaver");
    // Each of the three AnswerNow calls asks at least once.
    EXPECT_GE(saver->Calls.load(), 3);
    ASSERT_GE(log.size(), 3u);
    // The last three lines come from the last question: the check, the service found, and its
    // answer.
    EXPECT_EQ(log[log.size() - 3], "Checking if screensaver running");
    EXPECT_EQ(log[log.size() - 2], "Screen Saver name = org.freedesktop.ScreenSaver");
    EXPECT_EQ(log.back(), "SS not running");
    EXPECT_NE(std::find(log.begin(), log.end(), "SS running!"), log.end());
}

TEST_F(ScreenSaverTest, OtherDesktopsNamesAreAskedToo) {
    Serve("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
    saver->Active = true;
    auto probe = Probe();
    EXPECT_TRUE(AnswerNow(*probe));
    EXPECT_EQ(probe->GetScreenSaverName(), "org.gnome.ScreenSaver");
}

TEST_F(ScreenSaverTest, AScreenSaverThatNeverAnswersCountsAsNotRunning) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    saver->Silent = true;
    saver->Active = true;
    // A bound of 200 ms, so the silent service costs the test little time.
    auto probe = Probe(200);
    EXPECT_FALSE(AnswerNow(*probe));
    EXPECT_EQ(probe->GetScreenSaverName(), "");
}

TEST_F(ScreenSaverTest, AnAnswerThatIsNoBooleanCountsAsNotRunning) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    saver->AnswersText = true;
    auto probe = Probe();
    EXPECT_FALSE(AnswerNow(*probe));
    EXPECT_EQ(probe->GetScreenSaverName(), "");
    EXPECT_GE(saver->Calls.load(), 1);
}

TEST_F(ScreenSaverTest, AScreenSaverThatHangsNeverHoldsUpTheAskingThread) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    saver->Holds = true;
    saver->Active = true;
    // A time-out far beyond the service's hold: only an asker that does not
    // wait lets the service go before its bound.
    auto probe = Probe(120000);
    QSignalSpy answered(probe.get(), &TScreenSaverProbe::Answered);
    EXPECT_FALSE(probe->IsScreenSaverRunning());
    EXPECT_TRUE(probe->Asking());
    saver->Release();
    // Still false here means Release came while the hold was running: the first call returned
    // without waiting for the answer. Had it waited, the 20-second hold would have run out first.
    EXPECT_FALSE(saver->HeldToTheBound);
    // Asking again while the question is on its way sends no second one.
    EXPECT_FALSE(probe->IsScreenSaverRunning());
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_FALSE(saver->HeldToTheBound);
    // One question in all: the call at 366, made while the first question was still asking, sent
    // nothing.
    EXPECT_EQ(saver->Calls.load(), 1);
    // The answer that came sets the reply as the probe's new result.
    EXPECT_TRUE(probe->IsScreenSaverRunning());
    EXPECT_EQ(probe->GetScreenSaverName(), "org.freedesktop.ScreenSaver");
}

// A virtual X server of the test's own, which has the screen-saver extension.
class XScreenSaverTest : public ScreenSaverTest {
protected:
    QProcess xvfb;
    std::string display;
    Display* control = nullptr;

    void SetUp() override {
        ScreenSaverTest::SetUp();
        // The base fixture may have skipped already, when dbus-daemon is missing.
        if (IsSkipped()) return;
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
        // -displayfd 1 writes the display number the server chose on standard output.
        xvfb.start(program, {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        for (int i = 0; i < 200 && !xvfb.canReadLine(); ++i) xvfb.waitForReadyRead(100);
        display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed().toStdString();
        // ":" alone means no number was read.
        ASSERT_NE(display, ":");
        control = XOpenDisplay(display.c_str());
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override {
        // The connection is closed while its server still runs.
        if (control) XCloseDisplay(control);
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            if (!xvfb.waitForFinished(5000)) xvfb.kill();
        }
        ScreenSaverTest::TearDown();
    }
    // Turns the X server's screen saver on or off, as idle time or input would.
    void SetXScreenSaver(bool On) {
        XForceScreenSaver(control, On ? ScreenSaverActive : ScreenSaverReset);
        // XSync makes the server act on the change before the probe asks.
        XSync(control, False);
    }
};

TEST_F(XScreenSaverTest, WithoutAScreenSaverOnTheBusTheXServersAnswers) {
    auto x = std::make_unique<TXScreenSaver>(display);
    ASSERT_TRUE(x->Usable());
    auto probe = Probe(2000, std::move(x));
    EXPECT_FALSE(AnswerNow(*probe));
    // With no service on the bus, the probe names the X extension as the one it asked.
    EXPECT_EQ(probe->GetScreenSaverName(), "MIT-SCREEN-SAVER");
    SetXScreenSaver(true);
    EXPECT_TRUE(AnswerNow(*probe));
    SetXScreenSaver(false);
    EXPECT_FALSE(AnswerNow(*probe));

    // No such display: nothing to ask.
    EXPECT_FALSE(TXScreenSaver(":4095").Usable());
}

TEST_F(XScreenSaverTest, AScreenSaverOnTheBusGoesBeforeTheXServers) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    SetXScreenSaver(true);
    auto probe = Probe(2000, std::make_unique<TXScreenSaver>(display));
    // The X screen saver is on but the bus service says no: the bus answer is the one used.
    EXPECT_FALSE(AnswerNow(*probe));
    EXPECT_EQ(probe->GetScreenSaverName(), "org.freedesktop.ScreenSaver");
    saver->Active = true;
    // Turned the other way round, the result still follows the bus.
    SetXScreenSaver(false);
    EXPECT_TRUE(AnswerNow(*probe));
}

}  // namespace
