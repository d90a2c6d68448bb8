#pragma once
// A server of the client's protocol for tests and for running the client
// locally: it listens on a UDP port of 127.0.0.1 with the same secure router
// the client uses, knows what TServerState knows (in memory, or kept in a
// folder so that a restart loses nothing) and answers every request the
// client makes. Faults can be injected: status overrides,
// lost replies, silence, a stall, expired sessions.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ServerState.h"
#include "platform/Thread.h"

class TServerRouter;

class TLoopbackServer {
public:
    explicit TLoopbackServer(TLoopbackServerConfig Config = {});
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    // Starts listening; raises when the port cannot be bound. Stop is
    // idempotent; a start after a stop listens on the port it had.
    void Start();
    void Stop();
    uint16_t Port() const;

    std::shared_ptr<const TKey> Key() const { return key_; }
    // Writes the public part of the server's key as Folder/"server.dat" (a
    // saved-object file, not enciphered), the file a client loads.
    void WriteServerDat(const std::string& Folder) const;

    TServerState& State() { return *state_; }

    // Ends the user's sessions as if they had timed out.
    void ExpireSession(const std::string& User);

    // Confirmed notices that no client confirmed through all their re-sends.
    int64_t FailedNotices() const;

    // A server that stalls: what arrives is held, unhandled, until Release
    // hands it all on in the order it came; then it is handled (every copy
    // of a request the client sent again meanwhile too).
    void Stall();
    size_t Held() const;
    void Release();

private:
    friend class TServerRouter;
    friend class TServerWorker;
    class THousekeeping;
    void Send(std::vector<TWire> Out);
    void Tick();

    const TLoopbackServerConfig config_;
    const std::shared_ptr<const TKey> key_;
    std::unique_ptr<TServerState> state_;
    std::unique_ptr<TServerRouter> router_;
    plat::ThreadPtr<THousekeeping> housekeeping_;
    uint16_t lastPort_ = 0;
};

// The server's key pair kept in File, or a new one of Bits bits written there
// (readable by the user only) when there is none. A file holding no pair whose
// halves work together raises ENotAKey: a server started on it would leave
// every login unanswered.
std::shared_ptr<const TKey> LoadOrMakeServerKey(const std::string& File, int Bits);

// The key pair of a given size, made once per process and shared.
std::shared_ptr<const TKey> SharedTestKey(int Bits, int Index = 0);
