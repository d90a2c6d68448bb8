#include "DanteServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Sockets.h"

namespace testsupport {

namespace {

const char* const kDanted = "/usr/sbin/danted";
const char* const kUnshare = "/usr/bin/unshare";
// SHA-512 crypt of DanteServer::kPassword.
const char* const kPasswordHash =
    "$6$tqsockssalt$jJz9g8agjww2fVOsEJjh/qCHWlDHz6GLZKckgm30fkfcMmoFpj8U86SEjkIB7cRAqD..poLfgnSxTljEOrs5H0";

uint16_t FreeTcpPort() {
    TIdTCPServer probe;
    probe.BindHost = "127.0.0.1";
    probe.Start();
    return probe.Port();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

DanteServer::DanteServer(bool withPassword) {
    if (access(kDanted, X_OK) != 0) {
        why_ = std::string(kDanted) + " is not installed";
        return;
    }
    if (geteuid() != 0) {
        why_ = "danted needs root here (it switches to its privileged and unprivileged users)";
        return;
    }
    if (withPassword && access(kUnshare, X_OK) != 0) {
        why_ = std::string(kUnshare) + " is missing";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-dante-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        why_ = "cannot create a temporary folder";
        return;
    }
    folder_ = pattern;
    // Helpers the server leaves behind come to this process, which reaps them,
    // instead of to an init that might not.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The port is free when probed but could be taken before danted binds it.
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt)
        StartOnce(withPassword);
}

DanteServer::~DanteServer() {
    Kill();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string DanteServer::Log() const {
    return folder_.empty() ? std::string() : ReadFile(folder_ / "danted.log");
}

bool DanteServer::StartOnce(bool withPassword) {
    try {
        port_ = FreeTcpPort();
    } catch (const std::exception& e) {
        why_ = e.what();
        return false;
    }
    std::filesystem::path config = folder_ / "danted.conf";
    std::filesystem::path pidFile = folder_ / "danted.pid";
    std::filesystem::path log = folder_ / "danted.log";
    std::ostringstream text;
    text << "logoutput: stderr\n"
         << "internal: 127.0.0.1 port = " << port_ << "\n"
         << "external: 127.0.0.1\n"
         << "socksmethod: " << (withPassword ? "username" : "none") << "\n"
         << "clientmethod: none\n"
         << "user.privileged: root\n"
         << "user.unprivileged: nobody\n"
         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         << "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 "
         << "command: bind connect udpassociate bindreply udpreply }\n";
    if (!WriteFile(config, text.str())) {
        why_ = "cannot write " + config.string();
        return false;
    }

    std::vector<std::string> args;
    if (withPassword) {
        // The account lives in copies of the password files that only the
        // server's own mount namespace sees.
        std::filesystem::path passwd = folder_ / "passwd", shadow = folder_ / "shadow";
        if (!WriteFile(passwd, ReadFile("/etc/passwd") + kUser +
                                   ":x:60999:65534::/nonexistent:/usr/sbin/nologin\n") ||
            !WriteFile(shadow,
                       ReadFile("/etc/shadow") + kUser + ":" + kPasswordHash + ":19000:0:99999:7:::\n")) {
            why_ = "cannot write the password files";
            return false;
        }
        chmod(shadow.c_str(), 0600);
        args = {
            kUnshare,
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && shift 2 && exec \"$@\"",
            "sh",
            passwd.string(),
            shadow.string(),
            kDanted,
            "-f",
            config.string(),
            "-p",
            pidFile.string(),
            "-N",
            "1"};
    } else {
        args = {kDanted, "-f", config.string(), "-p", pidFile.string(), "-N", "1"};
    }
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) {
        why_ = "cannot create " + log.string();
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the test process has threads.
        setpgid(0, 0);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(logFd);
    if (pid < 0) {
        why_ = "fork failed";
        return false;
    }
    setpgid(pid, pid);  // also from here, so the group exists whoever runs first
    pid_ = pid;
    if (WaitUntilAccepting()) return true;
    Kill();
    return false;
}

bool DanteServer::WaitUntilAccepting() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Exited()) {
            why_ = "danted exited at start: " + Log();
            return false;
        }
        TIdTCPClient probe("127.0.0.1", port_);
        probe.ConnectTimeout = 1000;
        try {
            probe.Connect();
            return true;
        } catch (const plat::ESocketError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why_ = "danted did not accept connections: " + Log();
    return false;
}

void DanteServer::Kill() {
    if (pid_ <= 0) return;
    // The server ends and reaps its own helpers on SIGTERM; whatever is left of
    // its process group is killed after it. The leader is reaped last, so the
    // group's id cannot be reused meanwhile.
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Exited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(-pid_, SIGKILL);  // helpers that outlived it, or a leader that ignored SIGTERM
    // The leader and the helpers it left behind (ours as the subreaper).
    int status;
    while (waitpid(-pid_, &status, 0) > 0 || errno == EINTR) {
    }
    pid_ = -1;
}

bool DanteServer::Exited() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

}  // namespace testsupport
