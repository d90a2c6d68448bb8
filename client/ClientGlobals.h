#pragma once
// The client engine: everything one running client keeps, owned by one object,
// so several clients (and a test server) can run in one process. Members are
// declared in the order that makes destruction safe: whatever a thread reads
// is declared before the thread's owner, so the thread is stopped and gone
// before what it reads is freed.
//
// The attachment transfer fills in its place here as it arrives.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/EngineEvents.h"
#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "foundation/objSet.h"
#include "messaging/Timings.h"
#include "platform/Thread.h"

class TKey;
class TKeyPart;
class TUser;
class TFileXmitMgr;
class TClientRouter;
class TPingThread;

// The program folder when the configuration names none: the program file's own
// folder when this process can write there (a portable copy), else the user's
// data folder. Ends with "/".
std::string DefaultAppDir();
// The rule of DefaultAppDir over what the system told: XdgDataHome counts only
// as an absolute path; without it the data folder lies under Home.
std::string ChooseAppDir(const std::string& ExeFolder, bool ExeFolderWritable, const std::string& XdgDataHome,
                         const std::string& Home);

// The caption of a presence state; only the low 7 bits count, and a value that
// names no state gives an empty text.
std::string StatusCaption(uint8_t State);

// The program's compiled-in version.
void GetVersionNumbers(uint16_t& Major, uint16_t& Minor, uint16_t& Release, uint16_t& Build);
// A named text of the version information ("LegalCopyright", "ProductName", ...);
// empty for a name it does not have.
std::string GetVersionString(const std::string& Name);

// A voice letter: its index text is empty or one blank, and it carries exactly
// one attachment whose name ends in ".wav" in any letter case.
bool IsVoiceMessage(const TDispatchStore& Message);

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
    // First, so that they outlive every member below whose threads read them.
    const TEngineConfig config_;
    IEngineEvents& events_;
    std::shared_ptr<const TKey> userKey_;  // guarded by atomic access

public:
    // Events go to Sink, which must outlive the engine.
    TClientEngine(TEngineConfig Config, IEngineEvents& Sink);
    ~TClientEngine();
    TClientEngine(const TClientEngine&) = delete;
    TClientEngine& operator=(const TClientEngine&) = delete;

    const TEngineConfig& Config() const { return config_; }
    IEngineEvents& Events() { return events_; }

    // Writes the identity as "identity.dat" under the passphrase key.
    void SaveIdentity();
    // The name a login ID is shown by, after the option "Display Type": the alias
    // (0), the login ID (1) or the full name (2) of a friend; for the user's own
    // ID the full name (0, 2) or the login ID. An ID that is no friend, a type
    // that names no choice and a chosen name that is empty show the login ID.
    std::string DisplayNameOf(const std::string& LoginID) const;
    // The name a friend is shown by under that "Display Type", by the same rule.
    static std::string DisplayNameOf(const TFriend& Friend, int32_t DisplayType);
    // The display names in the given order, separated by Separator.
    std::string DisplayNamesOf(const std::vector<std::string>& LoginIDs, const std::string& Separator) const;
    // IsVoiceMessage of the entry's message; false when it does not load.
    bool IsVoiceMessageEntry(const TDispatchIdx* Entry) const;

    // The program's folders, each with a trailing "/".
    const std::string& AppDir() const { return config_.AppDir; }
    const std::string TransmitDir, AttachDir, TempDir, BackupsDir;

    // Everything below is freed in the reverse of this order: whatever a later
    // member's threads read is declared above it.

    // "options.ini", read when the engine is made; its passphrase key is the key
    // of every enciphered data file.
    const std::unique_ptr<TOptionsMgr> Options;

    // The user's key pair as the workers see it. Replacing it leaves the old
    // pair alive for as long as a worker still holds it; the identity record
    // keeps its own copy for saving.
    std::shared_ptr<const TKey> UserKey() const;
    // Takes Key as the user's key pair: the identity's copy and the workers'.
    void ReplaceUserKey(std::unique_ptr<TKey> Key);

    // The server's public key (server.dat); nil until loaded.
    std::unique_ptr<TKeyPart> ServerInfo;
    // The user record (identity.dat); nil until loaded or made. Read and
    // written on the user-interface thread; workers use UserKey() and UserID().
    std::unique_ptr<TUser> Identity;
    // The friend store (friends.dat) and the message store (messages.idx and
    // messages.dat); nil until the passphrase is accepted. A re-key replaces
    // Messages. Used on the user-interface thread only.
    std::unique_ptr<TFriendMgr> Friends;
    std::unique_ptr<TMessageMgr> Messages;

    // The attachment transfer follows here, after everything its threads read.

    // ---- the link to the server; its threads read everything above, and the
    // destructor stops them before any member goes.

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
