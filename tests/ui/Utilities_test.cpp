/*
 * Tests process listing, file icons and the screen-saver probe. The process test looks for this
 * test program, named by /proc/self/exe, in the list. The icon test writes an ICO into a temporary
 * folder and then tries many kinds of name. ScreenSaverTest starts a private dbus-daemon for each
 * test and serves a TFakeScreenSaver from its own thread on the connection "tq-saver". It gives
 * TScreenSaverProbe the separate connection "tq-probe". TearDown takes these down in reverse,
 * deleting the fake on its own thread before that thread stops.
 */
#include "ui/Utilities.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <unistd.h>

#include "UiTesting.h"
#include "foundation/Logger.h"

namespace {

TEST(Processes, TheListHoldsThisProgramAndIsProcessRunningFindsIt) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    bool found = false;
    const std::vector<TEXEInfo> list = GetProcessList();
    for (const TEXEInfo& info : list) {
        // Only the entry for this program's own path has its file name and short path checked.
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
    // The path through "." names the same file, and the match must still be made.
    EXPECT_TRUE(IsProcessRunning((folder / "." / std::filesystem::path(self).filename()).string()));
    EXPECT_FALSE(IsProcessRunning(self + ".not-running"));
    // An empty path and a path that does not exist are both not running, and a missing file has an
    // empty short path.
    EXPECT_FALSE(IsProcessRunning(""));
    EXPECT_EQ(GetShortPath("/no/such/file"), "");
}

TEST(FileIcons, EveryKindOfNameGetsAnIconAndAnIcoFileIsItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    const QString ico = dir.filePath("own.ico");
    ASSERT_TRUE(image.save(ico, "ICO"));
    const QIcon own = GetFileIcon(ico.toStdString());
    // The centre pixel must keep the colour written, showing the ICO file was used as its own icon
    // and not a generic one.
    EXPECT_EQ(own.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(10, 200, 30));

    // The names cover no extension, two extensions, an ICO that does not exist and an empty name.
    // Each must still give a non-null icon that draws at 16 by 16.
    for (const char* name : {"letter.txt", "setup.exe", "missing.ico", "notes.doc", "font.ttf", "noextension",
                             "archive.tar.gz", ""}) {
        SCOPED_TRACE(name);
        const QIcon icon = GetFileIcon(dir.filePath(name).toStdString());
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    }
}

// A screen saver that answers GetActive with whatever the test sets, or not at all.
class TFakeScreenSaver : public QDBusVirtualObject {
public:
    // The flags are atomic because the test thread sets them while the service thread reads them
    // in handleMessage.
    std::atomic<bool> Active{false};
    std::atomic<bool> Silent{false};
    // Answers with a text instead of the boolean the call promises.
    std::atomic<bool> AnswersText{false};
    std::atomic<int> Calls{0};

    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
        // Returning false leaves any other member unhandled.
        if (Message.member() != QLatin1String("GetActive")) return false;
        ++Calls;
        // Silent claims the call but never replies, so the caller waits until its timeout.
        if (Silent) return true;
        Connection.send(AnswersText ? Message.createReply(QStringLiteral("yes")) : Message.createReply(bool(Active)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

// A session bus of the test's own, and a fake screen saver on it served from a
// thread of its own, so a blocking question from this thread gets its answer.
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
        // --print-address=1 writes the bus address to standard output, and unix:dir puts the
        // socket in the temporary folder.
        daemon.start(program, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir.path()});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // Waits up to 100 times 100 ms for the address line.
        for (int i = 0; i < 100 && !daemon.canReadLine(); ++i) daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // The service thread starts only after the daemon is known to be up; a skipped or failed
        // SetUp leaves saver null.
        serviceThread.start();
    }
    void TearDown() override {
        if (saver) {
            // The object and its connection go before the fake is deleted, so no call can reach a
            // deleted object.
            QDBusConnection service("tq-saver");
            service.unregisterObject(path);
            QDBusConnection::disconnectFromBus("tq-saver");
            // The fake lives on serviceThread, so it is deleted there. This must happen before
            // quit below, because a blocking call to a stopped thread would never return.
            QMetaObject::invokeMethod(saver, [this] { delete saver; }, Qt::BlockingQueuedConnection);
        }
        serviceThread.quit();
        serviceThread.wait();
        QDBusConnection::disconnectFromBus("tq-probe");
        // The daemon may already have ended, for instance when the address could not be read.
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(5000);
        }
        TUiTest::TearDown();
    }
    // Puts the fake screen saver on the bus under Name at Path.
    void Serve(const QString& Name, const QString& ObjectPath) {
        // path is kept so TearDown can unregister the same object.
        path = ObjectPath;
        saver = new TFakeScreenSaver;
        // Moved before it is registered, so calls on the service connection are handled on
        // serviceThread.
        saver->moveToThread(&serviceThread);
        QDBusConnection service = QDBusConnection::connectToBus(address, "tq-saver");
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerVirtualObject(path, saver));
        // The name is taken last, so the probe can find the service only once the object answers
        // at Path.
        ASSERT_TRUE(service.registerService(Name));
    }
    TScreenSaverProbe Probe(int TimeoutMs = 2000) {
        // A connection of its own, apart from the service's, so the probe's blocking call does not
        // wait on the connection that must answer it.
        QDBusConnection bus = QDBusConnection::connectToBus(address, "tq-probe");
        EXPECT_TRUE(bus.isConnected());
        return TScreenSaverProbe(bus, TimeoutMs);
    }

    QString path;
};

TEST_F(ScreenSaverTest, NoScreenSaverOnTheBusMeansNotRunning) {
    TScreenSaverProbe probe = Probe();
    EXPECT_EQ(probe.GetScreenSaverName(), "");
    EXPECT_FALSE(probe.IsScreenSaverRunning());
}

TEST_F(ScreenSaverTest, TheProbeFollowsTheScreenSaver) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    TScreenSaverProbe probe = Probe();
    std::vector<std::string> log;
    SetLogSink([&](const std::string& Line) { log.push_back(Line); });
    EXPECT_FALSE(probe.IsScreenSaverRunning());
    saver->Active = true;
    EXPECT_TRUE(probe.IsScreenSaverRunning());
    saver->Active = false;
    EXPECT_FALSE(probe.IsScreenSaverRunning());
    // The sink is removed before the name lookup so that log.back() is the third check's last
    // line.
    SetLogSink(nullptr);
    EXPECT_EQ(probe.GetScreenSaverName(), "org.freedesktop.ScreenSaver");
    // GetActive reaches the fake at least four times across the three checks and the name lookup.
    EXPECT_GE(saver->Calls.load(), 4);
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[3], "Checking if screensaver running");
    EXPECT_EQ(log[4], "Screen Saver name = org.freedesktop.ScreenSaver");
    EXPECT_EQ(log[5], "SS running!");
    EXPECT_EQ(log.back(), "SS not running");
}

TEST_F(ScreenSaverTest, OtherDesktopsNamesAreAskedToo) {
    Serve("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
    saver->Active = true;
    TScreenSaverProbe probe = Probe();
    EXPECT_TRUE(probe.IsScreenSaverRunning());
    EXPECT_EQ(probe.GetScreenSaverName(), "org.gnome.ScreenSaver");
}

TEST_F(ScreenSaverTest, AScreenSaverThatNeverAnswersCountsAsNotRunning) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    saver->Silent = true;
    saver->Active = true;
    // A short timeout keeps the wait for the reply that never comes at 200 ms.
    TScreenSaverProbe probe = Probe(200);
    EXPECT_FALSE(probe.IsScreenSaverRunning());
    EXPECT_EQ(probe.GetScreenSaverName(), "");
}

TEST_F(ScreenSaverTest, AnAnswerThatIsNoBooleanCountsAsNotRunning) {
    Serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    saver->AnswersText = true;
    TScreenSaverProbe probe = Probe();
    EXPECT_FALSE(probe.IsScreenSaverRunning());
    EXPECT_EQ(probe.GetScreenSaverName(), "");
    EXPECT_GE(saver->Calls.load(), 1);
}

}  // namespace
