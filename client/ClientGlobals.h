#pragma once
// The client engine: everything one running client keeps, owned by one object,
// so several clients (and a test server) can run in one process. Members are
// declared in the order that makes destruction safe: whatever a thread reads
// is declared before the thread's owner, so the thread is stopped and gone
// before what it reads is freed.
//
// The stores and the attachment transfer fill in their places here as they
// arrive.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "client/EngineEvents.h"
#include "foundation/objSet.h"
#include "messaging/Timings.h"
#include "platform/Thread.h"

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

    // The keep-alive: a Ping every interval while online; the thread looks at
    // the clock every poll period.
    ms PingInterval{120000};
    ms PingPoll{200};
    // An unanswered Ping older than this is taken as lost, so one more may go
    // out: about the life of a confirmed message through all its re-sends.
    ms PingPendingHorizon{540000};
    // Pause between the fetches of the messages one Ping reply lists.
    ms FetchPacing{1000};
    // The connection test gives up on its Ding after one re-send period.
    ms ConnectionTestRetry{30000};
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

    // ---- the link to the server. Declared after everything its threads read,
    // and stopped by the destructor before any member goes.
public:
    // Message IDs asked for with FetchMessage in this run, as decimal texts;
    // each is asked for once.
    TWordSet FetchedIDs{2048, true};
    // Message IDs whose letter has been handed to the user interface in this
    // run: a reply that arrives twice is acknowledged again, not shown twice.
    TWordSet DeliveredIDs{2048, true};
    // A Ping is unanswered, and when it went out.
    std::atomic<bool> PingPending{false};
    std::atomic<plat::MonotonicClock::time_point> PingSentAt{};

    // The session router; nil until started. Made, started and stopped on
    // the user-interface thread.
    std::unique_ptr<TClientRouter> Router;
    // Stops the keep-alive, then the router, and frees it; events already
    // posted stay with the sink. Idempotent.
    void StopRouter();

    // The keep-alive thread, while the user is online. Both idempotent; the
    // thread pings through Router, so it is stopped before the router is.
    void StartPingThread();
    void StopPingThread();
    bool PingThreadRunning() const;

private:
    mutable std::mutex pingThreadMutex_;
    plat::ThreadPtr<TPingThread> pingThread_;
};

// Enters every class the engine reads from files and from the server into the
// class registry; the engine does it as it is made. Calling it again changes
// nothing.
void RegisterEngineClasses();
