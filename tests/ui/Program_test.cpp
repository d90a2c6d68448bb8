// The real program on a virtual display, against the real loopback server
// program: a letter from a friend is stored and opened in its window, and
// SIGTERM ends the program with a logout the server saw and every data file
// still loadable.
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

extern char** environ;

namespace {

using namespace clienttest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program started with its output in a file, ended and waited for at the end.
class TChild {
public:
    TChild(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
           const std::string& Output, int OutputFd = -1) {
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
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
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

// A virtual display with a window manager on it, as a desktop has one: only
// there do windows stack, so only there can one cover another. Both end with
// the test.
class TVirtualDisplay {
public:
    explicit TVirtualDisplay(const std::string& Logs) {
        int displayPipe[2];
        if (::pipe(displayPipe) != 0) return;
        xvfb_ = std::make_unique<TChild>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd",
                                                                  std::to_string(displayPipe[1]), "-screen", "0",
                                                                  "1280x800x24", "-nolisten", "tcp"},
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

// The server program started again on its folder: its key is the same.
TEST(Program, TheLoopbackServerStartsAgainWithTheKeyItKept) {
    TTempFolder logs("server_logs");
    TTempFolder folder("server_again");
    std::string keys[2];
    for (std::string& key : keys) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        TChild server({TQ_LOOPBACK_SERVER, folder.Text(), "0", "--bits", "512"}, {}, logs.Text() + "log.txt",
                      out[1]);
        ::close(out[1]);
        EXPECT_FALSE(ReadLine(out[0], 60s).empty()) << Contents(logs.Text() + "log.txt");
        ::close(out[0]);
        key = Contents(folder.Text() + "server.dat");
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(20s), 0);
    }
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[0], keys[1]);
}

TEST(Program, ALetterIsStoredAndShownAndSigtermLogsOut) {
    if (!TVirtualDisplay::Available()) GTEST_SKIP() << "Xvfb, openbox, xprop and xwininfo are needed";
    TTempFolder logs("program_logs");
    const std::string log = logs.Text() + "log.txt";

    TVirtualDisplay screen(logs.Text());
    const std::string display = screen.Name();
    ASSERT_FALSE(display.empty()) << Contents(logs.Text() + "xvfb.txt");
    ASSERT_TRUE(screen.Managed()) << Contents(logs.Text() + "openbox.txt");

    // The server program.
    TTempFolder serverFolder("program_server");
    int serverPipe[2];
    ASSERT_EQ(::pipe(serverPipe), 0);
    TChild server({TQ_LOOPBACK_SERVER, serverFolder.Text(), "0", "--bits", "512"}, {}, log, serverPipe[1]);
    ::close(serverPipe[1]);
    const std::string port = ReadLine(serverPipe[0], 60s);
    ::close(serverPipe[0]);
    ASSERT_FALSE(port.empty()) << Contents(log);
    const auto serverKey = LoadObjectFromFile<TKeyPart, TWispStreamer>(serverFolder.Text() + "server.dat");

    // Two users who are friends at the server, made headless: alice stays so;
    // bob's account becomes the program's.
    TTestClient alice("alice", *serverKey, static_cast<uint16_t>(std::stoi(port)), 1);
    auto bob = std::make_unique<TTestClient>("bob", *serverKey, static_cast<uint16_t>(std::stoi(port)), 2);
    for (TTestClient* c : {&alice, bob.get()}) {
        c->Connect();
        ASSERT_EQ(c->CreateAccount(), 0);
        ASSERT_TRUE(c->LogIn());
    }
    alice.Router().RequestFriendship("bob", "hello");
    ASSERT_TRUE(bob->WaitRequest(rtFriendshipRequest, "alice"));
    bob->Router().ReplyFriendship("alice", frAccept);
    ASSERT_TRUE(alice.WaitRequest(rtFriendshipAccepted, "bob"));
    ASSERT_TRUE(bob->WaitRequest(rtFriendshipAccepted, "alice"));
    std::this_thread::sleep_for(500ms);  // the acknowledgements of the 46 letters
    bob->Router().Logout();
    bob->Engine.StopRouter();

    // The program's folder: a copy of the program, the server's key, bob's
    // identity and friends under his passphrase, and options that remember it.
    TTempFolder programFolder("program_folder");
    const std::string dir = programFolder.Text();
    const std::string key = HashString("bob's passphrase");
    fs::copy_file(TQ_PROGRAM, dir + "TavoQuietbird");
    fs::copy_file(serverFolder.Text() + "server.dat", dir + "server.dat");
    {
        TEventQueue events;
        TClientEngine folder(TEngineConfig{dir, {}}, events);
        folder.Options->Update([&](TOptions& o) {
            o.Network.ServerAddress = "127.0.0.1";
            o.Network.ServerPort = port;
            o.SavePassphrase = true;
            o.Passphrase = key;
            o.UsePopups = true;
            o.UseSound = false;
            o.ShowTips = false;
        });
        folder.Options->Save();
        folder.Identity = CloneObjectAs<TUser, TWispStreamer>(bob->Engine.Identity.get());
        folder.SaveIdentity();
        TFriendMgr friends(dir + "friends.dat", key);
        friends.AddFriend(
            TFriend::CreateWith("alice", alice.Engine.UserKey()->Public.get(), "Alice", "", "", ""));
        friends.Save();
    }
    bob.reset();

    // The program, until bob is online for alice.
    TChild program({dir + "TavoQuietbird"},
                   {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"}, log);
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(alice.Events.WaitFor<ev::FriendStateChanged>(
        [](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == psOnline; }, 90s))
        << Contents(log);
    // Online for the server is not yet online for the window: a letter that
    // comes while the friends list is still on its way is only stored.
    const std::string windows = "xwininfo -display " + display + " -root -tree";
    ASSERT_TRUE(WaitUntil([&] { return Output(windows).find("\"bob - Online\"") != std::string::npos; }, 60s))
        << Output(windows) << Contents(log);

    alice.SendText("bob", "Shall we meet at noon?");
    const auto stored = [&] {
        try {
            auto store = TMessageMgr::Open(dir + "messages.idx", dir + "messages.dat", key);
            return store->Count() == 1 && store->Entries()[0]->Text == "Shall we meet at noon?";
        } catch (const std::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(WaitUntil(stored, 60s)) << Contents(log);
    EXPECT_TRUE(
        WaitUntil([&] { return Output(windows).find("\"Message From alice") != std::string::npos; }, 60s))
        << Output(windows) << Contents(log);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60s), 0) << Contents(log);
    EXPECT_TRUE(alice.Events.WaitFor<ev::FriendStateChanged>(
        [](const ev::FriendStateChanged& e) { return e.ID == "bob" && e.State == psOffline; }, 10s));

    // Every data file opens, and Temp was emptied.
    EXPECT_NO_THROW(TWispStreamer::LoadDataFile<TUser>(dir + "identity.dat", key));
    EXPECT_NO_THROW(TFriendMgr(dir + "friends.dat", key));
    EXPECT_TRUE(stored());
    TOptionsMgr options(dir + "options.ini");
    EXPECT_EQ(options.Values().Network.ServerPort, port);
    EXPECT_TRUE(fs::is_empty(dir + "Temp"));

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20s), 0);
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

}  // namespace
