#pragma once
// A real SOCKS 5 server for the tests: Debian's dante-server (danted) on
// 127.0.0.1, configured in a temporary folder, started as a child process and
// killed and reaped by the destructor. When it cannot run here (not installed,
// not root, ...), Running() is false and Why() says why; tests then skip.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class DanteServer {
public:
    // The account that the user/password variant accepts. It exists only in
    // the server's private view of the password files, never on the system.
    static constexpr const char* kUser = "tqsocks";
    static constexpr const char* kPassword = "quiet-bird-7";

    // withPassword: clients must authenticate with kUser/kPassword (RFC 1929).
    explicit DanteServer(bool withPassword = false);
    DanteServer(const DanteServer&) = delete;
    DanteServer& operator=(const DanteServer&) = delete;
    ~DanteServer();

    bool Running() const { return pid_ > 0; }
    const std::string& Why() const { return why_; }
    uint16_t Port() const { return port_; }
    // The server's log so far (for failure messages).
    std::string Log() const;

private:
    bool StartOnce(bool withPassword);
    bool WaitUntilAccepting();
    void Kill();
    // The server process ended (not yet reaped).
    bool Exited() const;

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string why_;
};

}  // namespace testsupport

// Skips the running test when the server could not start.
#define TQ_REQUIRE_DANTE(server)                                                                 \
    do {                                                                                         \
        if (!(server).Running()) GTEST_SKIP() << "dante-server unavailable: " << (server).Why(); \
    } while (0)
