// The real program on a virtual display, against the real loopback server
// program: a letter from a friend is stored and opened in its window, and
// SIGTERM ends the program with a logout the server saw and every data file
// still loadable, also while a letter is sent or a key pair is made or awaits
// its answer (typed and clicked as a user does, with xdotool).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "client/StoreTesting.h"
#include "client/TestClient.h"
#include "crypto/CryptUtils.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "messaging/User.h"
#include "platform/FileLock.h"
#include "platform/Sockets.h"

extern char** environ;

namespace {

using namespace clienttest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program started with its output in a file, ended and waited for at the end.
// In a session of its own it leads a process group, as a terminal's job does.
class TChild {
public:
    TChild(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
           const std::string& Output, int OutputFd = -1, bool OwnSession = false) {
        std::vector<char*> argv;
        for (const std::string& a : Arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The variables given replace the inherited ones of the same name.
        std::vector<std::string> env = Environment;
        for (char** e = environ; *e; ++e) {
            const std::string inherited = *e;
            const std::string name = inherited.substr(0, inherited.find('=') + 1);
            if (std::none_of(Environment.begin(), Environment.end(),
                             [&](const std::string& v) { return v.starts_with(name); }))
                env.push_back(inherited);
        }
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, Output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (OutputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, OutputFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (OwnSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TChild() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    void Signal(int Signal) { ::kill(pid_, Signal); }
    // To its whole process group, as Ctrl-C in a terminal: for one started in
    // a session of its own.
    void SignalGroup(int Signal) { ::kill(-pid_, Signal); }
    // The exit status once the program ended within Timeout; -1 if it did not.
    int Wait(std::chrono::milliseconds Timeout) {
        const auto end = std::chrono::steady_clock::now() + Timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The first line a program writes to the pipe, within Timeout.
std::string ReadLine(int Fd, std::chrono::milliseconds Timeout) {
    ::fcntl(Fd, F_SETFL, O_NONBLOCK);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < end) {
        char c = 0;
        const ssize_t n = ::read(Fd, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line += c;
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    return line;
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return Done();
}

std::string Output(const std::string& Command) {
    std::string output;
    if (FILE* pipe = ::popen(Command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

std::string Contents(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The loopback server program on a folder, with a key of 512 bits unless the
// folder holds one; Port is empty when it did not start.
struct TServerProgram {
    TServerProgram(const std::string& Folder, const std::string& Log) {
        int out[2];
        if (::pipe(out) != 0) return;
        Child = std::make_unique<TChild>(
            std::vector<std::string>{TQ_LOOPBACK_SERVER, Folder, "0", "--bits", "512"},
            std::vector<std::string>{}, Log, out[1]);
        ::close(out[1]);
        Port = ReadLine(out[0], 60s);
        ::close(out[0]);
    }
    std::unique_ptr<TChild> Child;
    std::string Port;
};

// A virtual display with a window manager on it, as a desktop has one: only
// there do windows stack, so only there can one cover another. Both end with
// the test.
class TVirtualDisplay {
public:
    explicit TVirtualDisplay(const std::string& Logs) {
        int displayPipe[2];
        if (::pipe(displayPipe) != 0) return;
        // Without -noreset the server resets whenever its last client leaves,
        // and refuses whoever connects meanwhile: the window manager, just
        // after a look at the root window.
        xvfb_ = std::make_unique<TChild>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd",
                                                                  std::to_string(displayPipe[1]), "-screen", "0",
                                                                  "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                         std::vector<std::string>{}, Logs + "xvfb.txt");
        ::close(displayPipe[1]);
        const std::string number = ReadLine(displayPipe[0], 20s);
        ::close(displayPipe[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        wm_ = std::make_unique<TChild>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                       std::vector<std::string>{"DISPLAY=" + name_}, Logs + "openbox.txt");
        // Managing once it names itself on the root window.
        managed_ = WaitUntil(
            [&] {
                return Output("xprop -display " + name_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                           .find("window id") != std::string::npos;
            },
            20s);
    }
    ~TVirtualDisplay() {
        for (TChild* child : {wm_.get(), xvfb_.get()}) {
            if (!child) continue;
            child->Signal(SIGTERM);
            child->Wait(20s);
        }
    }
    static bool Available() {
        for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xprop", "/usr/bin/xwininfo"})
            if (!fs::exists(program)) return false;
        return true;
    }
    // ":N", empty when there is none.
    const std::string& Name() const { return name_; }
    bool Managed() const { return managed_; }
    // The titles of its windows, among the rest of the tree.
    std::string Windows() const { return Output("xwininfo -display " + name_ + " -root -tree"); }

private:
    std::unique_ptr<TChild> xvfb_, wm_;
    std::string name_;
    bool managed_ = false;
};

// One window the window manager manages, as the stacking order lists it.
struct TManagedWindow {
    std::string Name;
    bool Splash = false;
};

// The windows the window manager manages, bottom first.
std::vector<TManagedWindow> StackedWindows(const std::string& Display) {
    std::vector<TManagedWindow> windows;
    const std::string list = Output("xprop -display " + Display + " -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    const size_t hash = list.find('#');
    if (hash == std::string::npos) return windows;
    std::string ids = list.substr(hash + 1);
    std::replace(ids.begin(), ids.end(), ',', ' ');
    std::istringstream in(ids);
    for (std::string id; in >> id;) {
        const std::string props =
            Output("xprop -display " + Display + " -id " + id + " _NET_WM_WINDOW_TYPE WM_NAME 2>/dev/null");
        TManagedWindow w;
        w.Splash = props.find("_NET_WM_WINDOW_TYPE_SPLASH") != std::string::npos;
        const size_t name = props.find("WM_NAME");
        if (name != std::string::npos) w.Name = props.substr(name, props.find('\n', name) - name);
        windows.push_back(w);
    }
    return windows;
}

// A program folder holding the user's identity under the passphrase key, the
// friends Friends adds, and options that remember the passphrase and reach
// the loopback server on Port.
void WriteProgramFolder(const std::string& Dir, const std::string& Port, const std::string& Key,
                        const TUser& Identity, const std::function<void(TFriendMgr&)>& Friends = {}) {
    TEventQueue events;
    TClientEngine folder(TEngineConfig{Dir, {}}, events);
    folder.Options->Update([&](TOptions& o) {
        o.Network.ServerAddress = "127.0.0.1";
        o.Network.ServerPort = Port;
        o.SavePassphrase = true;
        o.Passphrase = Key;
        o.UsePopups = true;
        o.UseSound = false;
        o.ShowTips = false;
    });
    folder.Options->Save();
    folder.Identity = CloneObjectAs<TUser, TWispStreamer>(&Identity);
    folder.SaveIdentity();
    TFriendMgr friends(Dir + "friends.dat", Key);
    if (Friends) Friends(friends);
    friends.Save();
}


// The server program killed and started again on its folder: its key is the
// same, and the account it acknowledged before the kill is still there.
TEST(Program, TheLoopbackServerKeepsItsKeyAndAccountsThroughAKill) {
    TTempFolder logs("server_logs");
    TTempFolder folder("server_again");
    std::string keys[2];
    for (int run = 0; run < 2; ++run) {
        TServerProgram program(folder.Text(), logs.Text() + "log.txt");
        TChild& server = *program.Child;
        const std::string port = program.Port;
        ASSERT_FALSE(port.empty()) << Contents(logs.Text() + "log.txt");
        keys[run] = Contents(folder.Text() + "server.dat");
        {
            const auto serverKey = LoadObjectFromFile<TKeyPart, TWispStreamer>(folder.Text() + "server.dat");
            TTestClient carol("carol", *serverKey, static_cast<uint16_t>(std::stoi(port)), 3);
            carol.Connect();
            if (run == 0) {
                ASSERT_EQ(carol.CreateAccount(), 0);
            }
            EXPECT_TRUE(carol.LogIn()) << "run " << run;
        }
        server.Signal(run == 0 ? SIGKILL : SIGTERM);
        EXPECT_EQ(server.Wait(20s), run == 0 ? 128 + SIGKILL : 0);
    }
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[0], keys[1]);
}

// Under a window manager the splash never covers what start-up shows: the
// first-run wizard, and the error box of a remembered passphrase that no
// longer opens the files.
TEST(Program, StartUpPromptsAreAboveTheSplash) {
    if (!TVirtualDisplay::Available()) GTEST_SKIP() << "Xvfb, openbox, xprop and xwininfo are needed";
    TTempFolder logs("program_splash_logs");
    const std::string log = logs.Text() + "log.txt";
    TVirtualDisplay screen(logs.Text());
    ASSERT_FALSE(screen.Name().empty()) << Contents(logs.Text() + "xvfb.txt");
    ASSERT_TRUE(screen.Managed()) << Contents(logs.Text() + "openbox.txt");

    for (const bool firstRun : {true, false}) {
        SCOPED_TRACE(firstRun ? "the first run's wizard" : "a stale remembered passphrase");
        TTempFolder programFolder("program_splash");
        const std::string dir = programFolder.Text();
        fs::copy_file(TQ_PROGRAM, dir + "TavoQuietbird");
        WriteBufferToFile(dir + "server.dat", SavedFileImage<TWispStreamer>(TestKey(1)->Public.get()));
        {
            TEventQueue events;
            TClientEngine folder(TEngineConfig{dir, {}}, events);
            folder.Options->Update([&](TOptions& o) {
                o.SavePassphrase = true;
                o.Passphrase = HashString("a passphrase since changed");
                o.ShowTips = false;
            });
            folder.Options->Save();
            if (!firstRun) {
                folder.Options->Update([&](TOptions& o) { o.Passphrase = HashString("the passphrase"); });
                folder.ReplaceUserKey(CopyOfKey(*TestKey(2)));
                folder.Identity->UserID = "dana";
                folder.SaveIdentity();
            }
        }
        TChild program({dir + "TavoQuietbird"},
                       {"DISPLAY=" + screen.Name(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"}, log);
        ASSERT_GT(program.Pid(), 0);
        // Whatever start-up shows first, once it is up.
        std::vector<TManagedWindow> windows;
        ASSERT_TRUE(WaitUntil(
            [&] {
                windows = StackedWindows(screen.Name());
                return std::any_of(windows.begin(), windows.end(),
                                   [](const TManagedWindow& w) { return !w.Splash; });
            },
            60s))
            << Contents(log);
        std::this_thread::sleep_for(500ms);  // the splash would come back within this, were it to
        windows = StackedWindows(screen.Name());
        std::string stack;
        for (const TManagedWindow& w : windows)
            stack += (w.Splash ? "[splash] " : "") + w.Name + "\n";
        const auto splash = std::find_if(windows.begin(), windows.end(),
                                         [](const TManagedWindow& w) { return w.Splash; });
        const auto prompt = std::find_if(windows.begin(), windows.end(),
                                         [](const TManagedWindow& w) { return !w.Splash; });
        ASSERT_NE(prompt, windows.end()) << stack;
        EXPECT_TRUE(splash == windows.end() || splash < prompt) << "bottom first:\n" << stack;

        // Told to stop, start-up cancels its prompt and the program ends.
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(60s), 0) << Contents(log);
    }
}

// ---- scripts/run.sh, with programs given instead of built

// The processes that run the program copy of a folder.
std::vector<pid_t> Runners(const std::string& Folder) {
    std::vector<pid_t> pids;
    const fs::path program = fs::weakly_canonical(fs::path(Folder) / "TavoQuietbird");
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program) pids.push_back(std::stoi(entry.path().filename().string()));
    }
    return pids;
}

bool Held(const std::string& LockFile) {
    return plat::TFileLock::TryAcquire(LockFile) == nullptr;
}

// The processes other than this one that have File open.
std::vector<pid_t> Openers(const std::string& File) {
    std::vector<pid_t> pids;
    const fs::path file = fs::weakly_canonical(File);
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid())
            continue;
        std::error_code ec;
        for (fs::directory_iterator fd(process.path() / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
            std::error_code gone;
            if (fs::read_symlink(fd->path(), gone) == file) {
                pids.push_back(std::stoi(name));
                break;
            }
        }
    }
    return pids;
}

class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(ServerDir());
        // A small key made here: the server makes none of its own size.
        LoadOrMakeServerKey(ServerDir() + "server.key", 512);
    }
    std::string Build() const { return root.Text() + "run/"; }
    std::string MainDir() const { return Build() + "app/"; }
    std::string ServerDir() const { return Build() + "loopback-server/"; }
    std::string Log(const std::string& Name) const { return root.Text() + Name + ".txt"; }
    // The script with Program in place of the built program.
    std::vector<std::string> Environment(const std::string& Program, const std::string& Port = "0",
                                         const std::string& Display = ":none") const {
        return {"TQ_RUN_BUILD_DIR=" + Build(), "TQ_RUN_PROGRAM=" + Program, "TQ_RUN_SERVER=" TQ_LOOPBACK_SERVER,
                "TQ_SERVER_PORT=" + Port, "DISPLAY=" + Display};
    }
    // The loopback server program stands in for the program: a process of
    // the folder's program copy that runs until it is told to stop, holding
    // a folder of its own.
    std::vector<std::string> StandIn(const std::string& Folder) const {
        return {Folder, "0", "--bits", "512"};
    }
    bool WaitFor(const std::string& Log, const std::string& Text) {
        return WaitUntil([&] { return Contents(Log).find(Text) != std::string::npos; }, 60s);
    }
    // The process IDs of the stand-in's copies, as they wrote them.
    std::vector<pid_t> Copies() const {
        std::vector<pid_t> pids;
        std::istringstream in(Contents(Record()));
        for (pid_t pid = 0; in >> pid;)
            pids.push_back(pid);
        return pids;
    }
    std::string Record() const { return root.Text() + "copies.txt"; }

    // A server a failed run left running ends with the test.
    void TearDown() override {
        if (!Held(ServerDir() + "server.lock")) return;
        std::istringstream in(Contents(ServerDir() + "pid"));
        pid_t pid = 0;
        std::error_code ec;
        if (in >> pid && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
                             fs::canonical(TQ_LOOPBACK_SERVER))
            ::kill(pid, SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return !Held(ServerDir() + "server.lock"); }, 20s));
    }

    TTempFolder root{"run_script"};
};

TEST_F(RunScript, LeavesTheFilesOfAFolderAloneWhenItCannotRunThere) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string says;
    };
    std::unique_ptr<plat::TFileLock> running;
    const std::vector<Case> cases = {
        {"a copy runs there",
         [&] { running = plat::TFileLock::TryAcquire(MainDir() + "instance.lock"); },
         "A copy of Tavo Quietbird is running on " + fs::canonical(Build()).string() + "/app"},
        {"its account was made on a state that is gone",
         [&] {
             std::ofstream(MainDir() + "identity.dat") << "an account";
             std::ofstream(MainDir() + "loopback-state.id") << "another state\n";
         },
         "whose accounts are gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(MainDir());
        fs::create_directories(MainDir());
        c.setUp();
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& f : fs::directory_iterator(MainDir()))
            before.emplace_back(f.path().filename(), Contents(f.path()));
        fs::remove(Log("refused"));
        TChild run({TQ_RUN_SCRIPT}, Environment(TQ_LOOPBACK_SERVER), Log("refused"));
        EXPECT_EQ(run.Wait(60s), 1) << Contents(Log("refused"));
        EXPECT_NE(Contents(Log("refused")).find(c.says), std::string::npos) << Contents(Log("refused"));
        std::vector<std::pair<std::string, std::string>> after;
        for (const auto& f : fs::directory_iterator(MainDir()))
            after.emplace_back(f.path().filename(), Contents(f.path()));
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        EXPECT_FALSE(Held(ServerDir() + "server.lock"));
        running.reset();
    }
}

// Two runs share one server: the second finds it, a program that starts
// itself again keeps it, Ctrl-C ends a run's program and no more, and the
// last run out stops it.
TEST_F(RunScript, SharesItsServerUntilTheLastProgramEnds) {
    TTempFolder first("stand_in_first"), second("stand_in_second"), again("stand_in_again");
    const auto runs = [](const TTempFolder& f) { return Held(f.Text() + "server.lock"); };
    const std::vector<std::string> env = Environment(TQ_LOOPBACK_SERVER);
    std::vector<std::string> mainArgs = {TQ_RUN_SCRIPT}, bobArgs = {TQ_RUN_SCRIPT, "--as", "bob"};
    for (const std::string& a : StandIn(first.Text()))
        mainArgs.push_back(a);
    for (const std::string& a : StandIn(second.Text()))
        bobArgs.push_back(a);

    TChild main(mainArgs, env, Log("main"));
    ASSERT_TRUE(WaitUntil([&] { return runs(first); }, 60s)) << Contents(Log("main"));
    const std::string port = Contents(ServerDir() + "port");
    ASSERT_FALSE(port.empty());
    const std::string network = "[Network]\r\nServer Address=127.0.0.1\r\nServer Port=" + port.substr(0, port.find('\n')) + "\r\n";
    EXPECT_EQ(Contents(MainDir() + "options.ini"), network);

    TChild bob(bobArgs, env, Log("bob"));
    ASSERT_TRUE(WaitUntil([&] { return runs(second); }, 60s)) << Contents(Log("bob"));
    EXPECT_NE(Contents(Log("bob")).find("runs already"), std::string::npos) << Contents(Log("bob"));
    const std::string bobDir = Build() + "as/bob/";
    EXPECT_EQ(Contents(bobDir + "options.ini"), network + "[Window]\r\nLeft=0\r\n");
    for (const std::string& dir : {MainDir(), bobDir}) {
        EXPECT_EQ(Contents(dir + "server.dat"), Contents(ServerDir() + "server.dat")) << dir;
        EXPECT_EQ(fs::status(dir + "options.ini").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << dir;
    }

    // The main program starts itself again: the new copy first, then the old
    // one ends. The run waits for the new copy, and the server stays.
    TChild restarted({MainDir() + "TavoQuietbird", again.Text(), "0", "--bits", "512"}, {}, Log("again"));
    ASSERT_TRUE(WaitUntil([&] { return runs(again); }, 60s)) << Contents(Log("again"));
    std::vector<pid_t> old = Runners(MainDir());
    old.erase(std::remove(old.begin(), old.end(), restarted.Pid()), old.end());
    ASSERT_EQ(old.size(), 1u);
    ::kill(old[0], SIGTERM);
    EXPECT_TRUE(WaitFor(Log("main"), "has started again")) << Contents(Log("main"));
    EXPECT_EQ(main.Wait(200ms), -1);  // still waiting
    EXPECT_TRUE(Held(ServerDir() + "server.lock"));

    // Ctrl-C on bob's run ends his program; the server stays for the other.
    bob.Signal(SIGINT);
    EXPECT_EQ(bob.Wait(60s), 130) << Contents(Log("bob"));
    EXPECT_FALSE(runs(second));
    EXPECT_TRUE(Held(ServerDir() + "server.lock"));

    // The last program ends: so does its run, and the server with it.
    restarted.Signal(SIGTERM);
    EXPECT_EQ(restarted.Wait(20s), 0);
    EXPECT_EQ(main.Wait(60s), 0) << Contents(Log("main"));
    EXPECT_FALSE(Held(ServerDir() + "server.lock")) << Contents(Log("main"));
}

// Ctrl-C, to the whole process group as a terminal sends it, while the run
// waits for a program that started itself again: the program's new copy
// ends, and so does the server the run started, nothing of the run holding
// on to it.
TEST_F(RunScript, CtrlCWhileItWaitsForAProgramStartedAgainStopsItsServer) {
    TChild run({TQ_RUN_SCRIPT, "--restart", Record()}, Environment(TQ_RESTARTING_PROGRAM), Log("run"), -1,
               true);
    ASSERT_TRUE(WaitFor(Log("run"), "has started again")) << Contents(Log("run"));
    ASSERT_TRUE(WaitUntil([&] { return Copies().size() == 2; }, 60s)) << Contents(Record());
    EXPECT_EQ(Runners(MainDir()), std::vector<pid_t>{Copies()[1]});
    ASSERT_TRUE(Held(ServerDir() + "server.lock"));

    run.SignalGroup(SIGINT);
    EXPECT_EQ(run.Wait(60s), 130) << Contents(Log("run"));
    EXPECT_TRUE(Runners(MainDir()).empty());
    EXPECT_FALSE(Held(ServerDir() + "server.lock")) << Contents(Log("run"));
    EXPECT_FALSE(Held(ServerDir() + "users.lock"));
}

// Once the run has reaped its program, the program's process ID may be
// another process's: stopping, the run names it in no kill. Seen in a
// trace of the run's system calls, against another server (no loopback
// server to trace too).
TEST_F(RunScript, StoppingItSignalsNoProcessItHasReaped) {
    if (Output("strace -o /dev/null true 2>&1 && echo traced") != "traced\n")
        GTEST_SKIP() << "strace is needed";
    const std::string key = root.Text() + "server.dat", trace = root.Text() + "trace.txt";
    std::ofstream(key) << "a server's key";
    std::vector<std::string> env = Environment(TQ_RESTARTING_PROGRAM);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");  // its leak check cannot trace a traced process
    TChild run({"/usr/bin/strace", "-f", "-e", "trace=kill,wait4", "-o", trace, TQ_RUN_SCRIPT, "--server",
                "127.0.0.1:9", "--server-key", key, "--restart", Record()},
               env, Log("run"), -1, true);
    ASSERT_TRUE(WaitFor(Log("run"), "has started again")) << Contents(Log("run"));
    ASSERT_TRUE(WaitUntil([&] { return Copies().size() == 2; }, 60s)) << Contents(Record());

    run.SignalGroup(SIGINT);  // strace blocks it while it traces
    EXPECT_EQ(run.Wait(60s), 130) << Contents(Log("run"));
    EXPECT_TRUE(Runners(MainDir()).empty());
    // The first copy: reaped by a wait4 that returns its ID; no kill after it names it.
    const std::string first = std::to_string(Copies()[0]);
    std::istringstream lines(Contents(trace));
    bool reaped = false;
    for (std::string line; std::getline(lines, line);) {
        if (reaped)
            EXPECT_EQ(line.find("kill(" + first + ","), std::string::npos) << line;
        else
            reaped = line.find("wait4") != std::string::npos && line.ends_with(" = " + first);
    }
    EXPECT_TRUE(reaped) << Contents(trace);
}

// A run killed while it waits for the server's gate: what it started to
// wait there holds the gate's file, but not the run's hold on the server.
TEST_F(RunScript, KilledWhileItWaitsForTheServerItLeavesNoHoldOnIt) {
    auto gate = plat::TFileLock::TryAcquire(ServerDir() + "start.lock");
    ASSERT_TRUE(gate);
    TChild run({TQ_RUN_SCRIPT}, Environment(TQ_LOOPBACK_SERVER), Log("run"));
    const auto waiting = [&] {
        std::vector<pid_t> pids = Openers(ServerDir() + "start.lock");
        return std::any_of(pids.begin(), pids.end(), [&](pid_t p) { return p != run.Pid(); });
    };
    ASSERT_TRUE(WaitUntil(waiting, 60s)) << Contents(Log("run"));
    ASSERT_TRUE(Held(ServerDir() + "users.lock"));

    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(20s), 128 + SIGKILL);
    EXPECT_FALSE(Held(ServerDir() + "users.lock"));
    gate.reset();
    EXPECT_TRUE(WaitUntil([&] { return !waiting(); }, 20s));
}

// The real program as bob on a managed virtual display, against the server
// program, with alice, his friend, as a headless client of it.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TVirtualDisplay::Available()) GTEST_SKIP() << "Xvfb, openbox, xprop and xwininfo are needed";
        screen_ = std::make_unique<TVirtualDisplay>(logs_.Text());
        ASSERT_FALSE(screen_->Name().empty()) << Contents(logs_.Text() + "xvfb.txt");
        ASSERT_TRUE(screen_->Managed()) << Contents(logs_.Text() + "openbox.txt");

        server_ = std::make_unique<TServerProgram>(serverFolder_.Text(), log_);
        port_ = server_->Port;
        ASSERT_FALSE(port_.empty()) << Contents(log_);
        const auto serverKey = LoadObjectFromFile<TKeyPart, TWispStreamer>(serverFolder_.Text() + "server.dat");

        // Two users who are friends at the server, made headless: alice stays so;
        // bob's account becomes the program's.
        alice_ = std::make_unique<TTestClient>("alice", *serverKey, static_cast<uint16_t>(std::stoi(port_)), 1);
        auto bob = std::make_unique<TTestClient>("bob", *serverKey, static_cast<uint16_t>(std::stoi(port_)), 2);
        for (TTestClient* c : {alice_.get(), bob.get()}) {
            c->Connect();
            ASSERT_EQ(c->CreateAccount(), 0);
            ASSERT_TRUE(c->LogIn());
        }
        alice_->Router().RequestFriendship("bob", "hello");
        ASSERT_TRUE(bob->WaitRequest(rtFriendshipRequest, "alice"));
        bob->Router().ReplyFriendship("alice", frAccept);
        ASSERT_TRUE(alice_->WaitRequest(rtFriendshipAccepted, "bob"));
        ASSERT_TRUE(bob->WaitRequest(rtFriendshipAccepted, "alice"));
        std::this_thread::sleep_for(500ms);  // the acknowledgements of the 46 letters
        bob->Router().Logout();
        bob->Engine.StopRouter();

        // The program's folder: a copy of the program, the server's key, bob's
        // identity and friends under his passphrase, and options that remember it.
        fs::copy_file(TQ_PROGRAM, dir_ + "TavoQuietbird");
        fs::copy_file(serverFolder_.Text() + "server.dat", dir_ + "server.dat");
        WriteProgramFolder(dir_, port_, key_, *bob->Engine.Identity, [&](TFriendMgr& friends) {
            friends.AddFriend(
                TFriend::CreateWith("alice", alice_->Engine.UserKey()->Public.get(), "Alice", "", "", ""));
        });
    }
    void TearDown() override {
        if (!server_ || !server_->Child) return;
        server_->Child->Signal(SIGTERM);
        EXPECT_EQ(server_->Child->Wait(20s), 0);
    }

    std::unique_ptr<TChild> StartProgram() {
        auto program = std::make_unique<TChild>(
            std::vector<std::string>{dir_ + "TavoQuietbird"},
            std::vector<std::string>{"DISPLAY=" + screen_->Name(), "QT_QPA_PLATFORM=xcb",
                                     "ASAN_OPTIONS=detect_leaks=0"},
            log_);
        EXPECT_GT(program->Pid(), 0);
        return program;
    }
    // Until bob is online for alice, and for the window: online for the
    // server is not yet online for the window, where a letter that comes
    // while the friends list is still on its way is only stored.
    bool ProgramOnline() {
        return alice_->Events
                   .WaitFor<ev::FriendStateChanged>(
                       [](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == psOnline; }, 90s)
                   .has_value() &&
               WaitUntil([&] { return screen_->Windows().find("\"bob - Online\"") != std::string::npos; }, 60s);
    }
    // The user's keys and mouse on the virtual display (xdotool), and what
    // they answer.
    std::string Xdo(const std::string& Arguments) const {
        return Output("DISPLAY=" + screen_->Name() + " /usr/bin/xdotool " + Arguments + " 2>/dev/null");
    }
    bool Showing(const std::string& Title) const {
        return !Xdo("search --onlyvisible --name '^" + Title + "$'").empty();
    }
    // The visible window of exactly this title, once there is one; empty
    // when none came within the time.
    std::string AwaitWindow(const std::string& Title, std::chrono::milliseconds Timeout = 60s) const {
        std::string found;
        WaitUntil(
            [&] {
                found = Xdo("search --onlyvisible --name '^" + Title + "$'");
                return !found.empty();
            },
            Timeout);
        return found.substr(0, found.find('\n'));
    }
    // As the user writes a letter to Alice, chosen in the friends list, and
    // attaches File through the file dialog: the letter's window, ready to
    // send; empty when a step did not come.
    std::string WriteLetterToAlice(const std::string& File) {
        const std::string main = AwaitWindow("bob - Online");
        if (main.empty()) return {};
        // The first friend selected, and "Message to..." of the list's menu.
        // Keys typed before a loaded desktop has shown the menu are lost: the
        // user would try again, and so does this.
        std::string letter;
        for (int attempt = 0; attempt < 3 && letter.empty(); ++attempt) {
            if (attempt > 0) Xdo("key Escape");  // a menu still open
            Xdo("windowactivate --sync " + main);
            Xdo("key Home space Menu");
            std::this_thread::sleep_for(500ms);
            Xdo("key Down Return");
            letter = AwaitWindow("New Message", 20s);
        }
        if (letter.empty()) return {};
        Xdo("windowactivate --sync " + letter);
        Xdo("type --delay 20 'Here it is'");
        // "Attach", the second button of the window's toolbar.
        Xdo("mousemove --window " + letter + " 85 14 click 1");
        if (AwaitWindow("Open").empty()) return {};
        Xdo("type --delay 10 '" + File + "'");
        Xdo("key Return");
        if (!WaitUntil([&] { return !Showing("Open"); }, 60s)) return {};
        return letter;
    }

    // "Change Message Keys..." from the system button's menu: true once its
    // window is there, and active.
    bool OpenUpdateKey() {
        const std::string main = AwaitWindow("bob - Online");
        if (main.empty()) return false;
        Xdo("windowactivate --sync " + main);
        Xdo("mousemove --window " + main + " 16 16 click 1");
        Xdo("sleep 0.5 key k");
        const std::string keys = AwaitWindow("Upgrade Message Keys");
        if (keys.empty()) return false;
        Xdo("windowactivate --sync " + keys);
        return true;
    }
    // The bytes waiting in the server's socket: while the server is stopped,
    // what reaches it stays there.
    size_t QueuedAtServer() const {
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", std::stoi(port_));
        std::ifstream table("/proc/net/udp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (local.ends_with(port)) return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
        return 0;
    }
    // After the program ended: whether identity.dat kept bob's old key, and
    // whether the key it holds logs in.
    std::pair<bool, bool> StoredKeyLogsIn() const {
        const auto identity = TWispStreamer::LoadDataFile<TUser>(dir_ + "identity.dat", key_);
        if (!identity || !identity->Key) return {false, false};
        const auto serverKey =
            LoadObjectFromFile<TKeyPart, TWispStreamer>(serverFolder_.Text() + "server.dat");
        TTestClient bob("bob", *serverKey, static_cast<uint16_t>(std::stoi(port_)), 2);
        const bool kept = identity->Key->Public->AsText() == TestKey(2)->Public->AsText();
        bob.Engine.ReplaceUserKey(CopyOfKey(*identity->Key));
        bob.Connect();
        return {kept, bob.LogIn()};
    }

    // The index texts of the program's store now, oldest first; none while
    // it cannot be read.
    std::vector<std::string> StoredTexts() const {
        try {
            auto store = TMessageMgr::Open(dir_ + "messages.idx", dir_ + "messages.dat", key_);
            std::vector<std::string> texts;
            for (const TDispatchIdx* e : store->Entries()) texts.push_back(e->Text);
            return texts;
        } catch (const std::exception&) {
            return {};
        }
    }

    TTempFolder logs_{"program_logs"};
    const std::string log_ = logs_.Text() + "log.txt";
    TTempFolder serverFolder_{"program_server"};
    TTempFolder programFolder_{"program_folder"};
    const std::string dir_ = programFolder_.Text();
    const std::string key_ = HashString("bob's passphrase");
    std::string port_;
    std::unique_ptr<TVirtualDisplay> screen_;
    std::unique_ptr<TServerProgram> server_;
    std::unique_ptr<TTestClient> alice_;
};

TEST_F(ProgramTest, ALetterIsStoredAndShownAndSigtermLogsOut) {
    auto program = StartProgram();
    ASSERT_TRUE(ProgramOnline()) << screen_->Windows() << Contents(log_);

    alice_->SendText("bob", "Shall we meet at noon?");
    const auto stored = [&] { return StoredTexts() == std::vector<std::string>{"Shall we meet at noon?"}; };
    EXPECT_TRUE(WaitUntil(stored, 60s)) << Contents(log_);
    EXPECT_TRUE(
        WaitUntil([&] { return screen_->Windows().find("\"Message From alice") != std::string::npos; }, 60s))
        << screen_->Windows() << Contents(log_);

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(60s), 0) << Contents(log_);
    EXPECT_TRUE(alice_->Events.WaitFor<ev::FriendStateChanged>(
        [](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == psOffline; }, 10s));

    // Every data file opens, and Temp was emptied.
    EXPECT_NO_THROW(TWispStreamer::LoadDataFile<TUser>(dir_ + "identity.dat", key_));
    EXPECT_NO_THROW(TFriendMgr(dir_ + "friends.dat", key_));
    EXPECT_TRUE(stored());
    TOptionsMgr options(dir_ + "options.ini");
    EXPECT_EQ(options.Values().Network.ServerPort, port_);
    EXPECT_TRUE(fs::is_empty(dir_ + "Temp"));
}

TEST_F(ProgramTest, LettersArrivingWhenTheProgramIsKilledAreEachStoredOnceAfterTheRestart) {
    // Letters open no windows here: only the store is looked at.
    {
        TOptionsMgr options(dir_ + "options.ini");
        options.Update([](TOptions& o) { o.UsePopups = false; });
        options.Save();
    }
    auto program = StartProgram();
    ASSERT_TRUE(ProgramOnline()) << screen_->Windows() << Contents(log_);

    // A stream of letters, killed into: some stored, some on their way,
    // some stored and not yet acknowledged; the rest wait on the server.
    constexpr int kLetters = 30;
    std::vector<std::string> sent;
    for (int i = 0; i < kLetters; ++i) sent.push_back("Letter " + std::to_string(i) + " of the day");
    std::thread sender([&] {
        for (const std::string& text : sent) {
            alice_->SendText("bob", text);
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool some = WaitUntil([&] { return StoredTexts().size() >= 3; }, 60s);
    program->Signal(SIGKILL);
    program->Wait(20s);
    sender.join();
    ASSERT_TRUE(some) << Contents(log_);
    const size_t beforeRestart = StoredTexts().size();

    program = StartProgram();
    const auto all = [&] {
        std::vector<std::string> texts = StoredTexts();
        std::sort(texts.begin(), texts.end());
        std::vector<std::string> expected = sent;
        std::sort(expected.begin(), expected.end());
        return texts == expected;
    };
    EXPECT_TRUE(WaitUntil(all, 120s)) << "stored before the restart: " << beforeRestart << "\n" << Contents(log_);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(60s), 0) << Contents(log_);
    // Each exactly once.
    const std::vector<std::string> texts = StoredTexts();
    for (const std::string& text : sent)
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text;
    EXPECT_EQ(texts.size(), sent.size());
}

// SIGTERM while a first start waits for a server that never answers (clicked
// through as a user does): while the network set-up tests the connection, and
// while the new account is asked for. The wait is given up, the wizard closes
// and the program ends within seconds, having made no account.
TEST_F(ProgramTest, SigtermWhileAFirstStartWaitsForTheServerEndsTheProgramAtOnce) {
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is needed";
    // Next past the introduction, the server's name, No to the name's test,
    // the port, a random transfer port and no proxy.
    const std::string toTheTest = "key --delay 100 Return Return Down Return Return Return Return";
    const std::string network = "Network Configuration Wizard", account = "New User Wizard";
    const struct {
        const char* Name;
        // A window, and the keys typed there; or a window that comes and goes
        // (keys typed meanwhile would reach it).
        std::vector<std::pair<std::string, std::string>> Steps;
    } cases[] = {
        {"the connection is tested", {{network, toTheTest + " Return"}}},
        {"the account is asked for",
         {{network, toTheTest + " Down Return Return"},
          {account, "key Return"},
          {account, "type 'pass phrase'"},
          {account, "key Tab"},
          {account, "type 'pass phrase'"},
          // The passphrase, the key size (made meanwhile), no question, no
          // answer; the ID.
          {account, "key --delay 100 Return Return"},
          {"Progress", ""},
          {account, "key --delay 100 Return Return"},
          {account, "type carol"},
          {account, "key Return"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        plat::TUDPSocket silent;
        silent.Bind(0, "127.0.0.1");
        fs::remove(dir_ + "identity.dat");
        {
            TOptionsMgr options(dir_ + "options.ini");
            options.Update([&](TOptions& o) { o.Network.ServerPort = std::to_string(silent.LocalPort()); });
            options.Save();
        }
        auto program = StartProgram();
        for (const auto& [title, typed] : c.Steps) {
            const std::string window = AwaitWindow(title);
            ASSERT_FALSE(window.empty()) << title << "\n" << screen_->Windows() << Contents(log_);
            if (typed.empty()) {
                ASSERT_TRUE(WaitUntil([&] { return !Showing(title); }, 60s)) << title;
                continue;
            }
            Xdo("windowactivate --sync " + window);
            Xdo(typed);
        }
        std::vector<uint8_t> datagram(65536);
        ASSERT_TRUE(silent.ReceiveFrom(datagram, 60000)) << screen_->Windows() << Contents(log_);
        ASSERT_FALSE(AwaitWindow("Progress").empty()) << screen_->Windows();

        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(10s), 0) << Contents(log_);
        EXPECT_FALSE(fs::exists(dir_ + "identity.dat"));
        EXPECT_TRUE(fs::is_empty(dir_ + "Temp"));
    }
}

// SIGTERM while a letter with attachments is being sent, as a user meets it:
// while the first-use warning waits for an answer, and while a large
// attachment is packed. The warning closes; the packing is given up, its
// files removed, with the program as it was until then (online, its stores
// open); the letter stays unsent, since Alice could not fetch its attachment
// from a program that has ended, and the program ends in order, within a few
// seconds of the signal.
TEST_F(ProgramTest, SigtermWhileALetterIsSentEndsTheProgramOnceItsSendHasEnded) {
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is needed";
    TTempFolder files("program_files");
    const std::string small = files.Text() + "small.txt", large = files.Text() + "large.bin";
    std::ofstream(small) << "A small file";
    // Packing it whole would take the program a minute or more; as a file
    // with a hole it takes no room here.
    std::ofstream(large, std::ios::binary).close();
    fs::resize_file(large, uintmax_t{512} << 20);
    const struct {
        const char* Name;
        bool Warn;
        std::string File;
        const char* Window;
    } cases[] = {
        {"the first-use warning waits for an answer", true, small, "Warning"},
        {"a large attachment is packed", false, large, "Progress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            TOptionsMgr options(dir_ + "options.ini");
            options.Update([&](TOptions& o) { o.WarnOnFileSend = c.Warn; });
            options.Save();
        }
        auto program = StartProgram();
        ASSERT_TRUE(ProgramOnline()) << screen_->Windows() << Contents(log_);
        const std::string letter = WriteLetterToAlice(c.File);
        ASSERT_FALSE(letter.empty()) << screen_->Windows();
        Xdo("windowactivate --sync " + letter);
        Xdo("key ctrl+s");
        ASSERT_FALSE(AwaitWindow(c.Window).empty()) << screen_->Windows();
        // The packing has begun once its first file is in Temp.
        if (c.File == large) {
            ASSERT_TRUE(WaitUntil([&] { return !fs::is_empty(dir_ + "Temp"); }, 60s)) << Contents(log_);
        }

        program->Signal(SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Nothing ends under the send: while its progress window shows, the
        // main window does too.
        bool endedUnderTheSend = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool mainWindow = Showing("(bob - Online|Logging off...)");
            if (!Showing("Progress")) break;
            if (!mainWindow) {
                endedUnderTheSend = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(endedUnderTheSend);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        EXPECT_EQ(program->Wait(std::max(left, 0ms)), 0) << Contents(log_);
        EXPECT_TRUE(alice_->Events.WaitFor<ev::FriendStateChanged>(
            [](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == psOffline; }, 20s));

        // The letter went nowhere: no copy kept as sent, nothing for Alice,
        // no offer left behind.
        EXPECT_TRUE(StoredTexts().empty());
        EXPECT_TRUE(fs::is_empty(dir_ + "Transmit"));
        EXPECT_TRUE(fs::is_empty(dir_ + "Temp"));
        EXPECT_EQ(alice_->WaitLetterFrom("bob", 5s), nullptr);
    }
}

// SIGTERM while a new key pair of the largest size is made: the program ends,
// and the key identity.dat holds is the one the server takes. The pair made
// is not sent (the signal surely comes while it is made: the program is
// stopped until it is there), so the old one still logs in.
TEST_F(ProgramTest, SigtermWhileANewKeyIsMadeEndsTheProgramWithTheKeyItLogsInWith) {
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is needed";
    auto program = StartProgram();
    ASSERT_TRUE(ProgramOnline()) << screen_->Windows() << Contents(log_);
    ASSERT_TRUE(OpenUpdateKey()) << screen_->Windows();
    // "Extreme", then OK.
    Xdo("key Down Down Down Tab space");
    ASSERT_FALSE(AwaitWindow("Progress").empty()) << screen_->Windows();
    program->Signal(SIGSTOP);
    program->Signal(SIGTERM);
    program->Signal(SIGCONT);
    EXPECT_EQ(program->Wait(120s), 0) << Contents(log_);

    const auto [kept, logsIn] = StoredKeyLogsIn();
    EXPECT_TRUE(logsIn) << (kept ? "the old key" : "a new key");
    EXPECT_TRUE(kept) << "a key made as the program ended was sent";
}

// SIGTERM right after a new key pair was sent, its answer not yet come (the
// server is stopped meanwhile): the end waits for the answer, takes the new
// key into identity.dat, and the next login works with it.
TEST_F(ProgramTest, SigtermRightAfterANewKeyWasSentWaitsForTheAnswerAndKeepsTheNewKey) {
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is needed";
    auto program = StartProgram();
    ASSERT_TRUE(ProgramOnline()) << screen_->Windows() << Contents(log_);
    // From now on only the program talks to the server.
    alice_->Router().Logout();
    alice_->Engine.StopRouter();
    std::this_thread::sleep_for(500ms);  // the acknowledgement of alice's leaving
    ASSERT_TRUE(OpenUpdateKey()) << screen_->Windows();
    TChild& server = *server_->Child;
    server.Signal(SIGSTOP);
    const size_t before = QueuedAtServer();
    // "Low Security/Fast", checked already: OK.
    Xdo("key Tab space");
    EXPECT_TRUE(WaitUntil([&] { return QueuedAtServer() > before; }, 60s)) << "the key was not sent";
    program->Signal(SIGTERM);
    // The end has begun once the main window has gone; the server answers after that.
    EXPECT_TRUE(WaitUntil([&] { return !Showing("bob - Online"); }, 60s)) << screen_->Windows();
    server.Signal(SIGCONT);
    EXPECT_EQ(program->Wait(120s), 0) << Contents(log_);

    const auto [kept, logsIn] = StoredKeyLogsIn();
    EXPECT_FALSE(kept) << "the answer to the key sent was not taken";
    EXPECT_TRUE(logsIn) << (kept ? "the old key" : "a new key");
}

// The real program through the script's own steps, twice on one folder: the
// second run logs in to the account of the first. The first run ends with
// Ctrl-C on the script, the second as Logoff ends it: the program ends.
TEST_F(RunScript, TheNextRunLogsInToTheSameAccount) {
    if (!TVirtualDisplay::Available()) GTEST_SKIP() << "Xvfb, openbox, xprop and xwininfo are needed";
    TVirtualDisplay screen(root.Text());
    ASSERT_FALSE(screen.Name().empty()) << Contents(root.Text() + "xvfb.txt");
    ASSERT_TRUE(screen.Managed()) << Contents(root.Text() + "openbox.txt");

    // Bob's account at the server the script will start again, and the
    // program folder holding it, its passphrase remembered.
    std::string port;
    {
        TServerProgram server(ServerDir(), Log("server"));
        port = server.Port;
        ASSERT_FALSE(port.empty()) << Contents(Log("server"));
        const auto serverKey = LoadObjectFromFile<TKeyPart, TWispStreamer>(ServerDir() + "server.dat");
        TTestClient bob("bob", *serverKey, static_cast<uint16_t>(std::stoi(port)), 2);
        bob.Connect();
        ASSERT_EQ(bob.CreateAccount(), 0);
        ASSERT_TRUE(bob.LogIn());
        bob.Router().Logout();
        bob.Engine.StopRouter();

        fs::create_directories(MainDir());
        WriteProgramFolder(MainDir(), port, HashString("bob's passphrase"), *bob.Engine.Identity);
        server.Child->Signal(SIGTERM);
        ASSERT_EQ(server.Child->Wait(20s), 0);
    }

    std::vector<std::string> env = Environment(TQ_PROGRAM, port, screen.Name());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string log = Log("run" + std::to_string(run));
        TChild script({TQ_RUN_SCRIPT}, env, log);
        ASSERT_TRUE(
            WaitUntil([&] { return screen.Windows().find("\"bob - Online\"") != std::string::npos; }, 90s))
            << screen.Windows() << Contents(log);
        if (run == 0) {
            script.Signal(SIGINT);
            EXPECT_EQ(script.Wait(60s), 130) << Contents(log);
        } else {
            for (pid_t p : Runners(MainDir()))
                ::kill(p, SIGTERM);
            EXPECT_EQ(script.Wait(60s), 0) << Contents(log);
        }
        EXPECT_TRUE(Runners(MainDir()).empty());
        EXPECT_FALSE(Held(ServerDir() + "server.lock")) << Contents(log);
    }
}

}  // namespace
