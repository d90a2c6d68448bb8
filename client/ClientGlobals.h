#pragma once
// The client engine: everything one running client keeps, owned by one object,
// so several clients (and a test server) can run in one process. Members are
// declared in the order that makes destruction safe: whatever a thread reads
// is declared before the thread's owner, so the thread is stopped and gone
// before what it reads is freed.
//
// The stores, the router, the keep-alive thread and the attachment transfer
// fill in their places here as they arrive.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "client/EngineEvents.h"
#include "messaging/Timings.h"

class TKey;
class TKeyPart;
class TUser;
class TOptionsMgr;
class TFriendMgr;
class TMessageMgr;
class TFileXmitMgr;
class TClientRouter;
class TPingThread;

// Every timing of the engine; the defaults are the production values. Tests
// shrink them and hand in a clock of their own (Messaging.Clock).
struct TClientTimings {
    using ms = std::chrono::milliseconds;
    TMessagingTimings Messaging;
};

// Where the engine keeps its files and whom it tells of events.
struct TEngineConfig {
    // The program folder, with a trailing "/".
    std::string AppDir;
    TClientTimings Timings;
};

class TClientEngine {
public:
    // Events go to Sink, which must outlive the engine.
    TClientEngine(TEngineConfig Config, IEngineEvents& Sink);
    ~TClientEngine();
    TClientEngine(const TClientEngine&) = delete;
    TClientEngine& operator=(const TClientEngine&) = delete;

    const TEngineConfig& Config() const { return config_; }
    IEngineEvents& Events() { return events_; }

    // The program's folders, each with a trailing "/".
    const std::string& AppDir() const { return config_.AppDir; }
    const std::string TransmitDir, AttachDir, TempDir, BackupsDir;

    // The user's key pair as the workers see it. Replacing it leaves the old
    // pair alive for as long as a worker still holds it; the identity record
    // keeps its own copy for saving.
    std::shared_ptr<const TKey> UserKey() const;
    // Takes Key as the user's key pair: the identity's copy and the workers'.
    void ReplaceUserKey(std::unique_ptr<TKey> Key);

    // The user record (identity.dat); nil until loaded or made. Read and
    // written on the user-interface thread; workers use UserKey() and UserID().
    std::unique_ptr<TUser> Identity;
    // The server's public key (server.dat); nil until loaded.
    std::unique_ptr<TKeyPart> ServerInfo;

private:
    const TEngineConfig config_;
    IEngineEvents& events_;
    std::shared_ptr<const TKey> userKey_;  // guarded by atomic access
};
