#pragma once
// The client engine: everything one running client keeps, owned by one object,
// so several clients (and a test server) can run in one process. Members are
// declared in the order that makes destruction safe: whatever a thread reads
// is declared before the thread's owner, so the thread is stopped and gone
// before what it reads is freed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/AttachmentClaims.h"
#include "client/EngineEvents.h"
#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "client/Progress.h"
#include "client/XMitMgr.h"
#include "crypto/WispStreamer.h"
#include "foundation/objSet.h"
#include "messaging/Timings.h"
#include "platform/Exception.h"
#include "platform/Thread.h"

class TKey;
class TKeyPart;
namespace plat {
class TFileLock;
}
class TUser;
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

// The folders of Temp that each hold one deciphered attachment: this prefix and
// six characters of the system's choosing.
inline constexpr const char* kOpenedCopyFolderPrefix = "open";

// A voice letter: its index text is empty or one blank, and it carries exactly
// one attachment whose name ends in ".wav" in any letter case.
bool IsVoiceMessage(const TDispatchStore& Message);

// Every timing of the engine; the defaults are the production values. Tests
// shrink them and hand in a clock of their own (Messaging.Clock).
struct TClientTimings {
    using ms = std::chrono::milliseconds;
    TMessagingTimings Messaging;
    // How long start-up waits for another copy of the program to let go of the
    // program folder (the copy that is restarting us); none refuses at once.
    ms InstanceLockWait{0};
    // Longest real wait between two looks at that folder.
    ms InstanceLockPoll{100};
    // Pause on a progress window's last text ("Done!", "Success!").
    ms ProgressPause{500};
    // Pause after the router of the account request has started.
    ms AccountRouterPause{1000};
    // How long the end of the program waits for the server's answer to a new
    // key pair sent, when nobody was asked whether to wait: the server answers
    // within a second or two, and a key it took without the answer here
    // leaves identity.dat with a key that no longer logs in.
    ms KeyAnswerWait{5000};

    // The keep-alive: a Ping every interval while online; the thread looks at
    // the clock every poll period.
    ms PingInterval{120000};
    ms PingPoll{200};
    // A Ping unanswered for this long, with nothing else heard from the
    // server meanwhile, means the connection is lost: the Ping and its first
    // re-send went unanswered. So a server that falls silent shows as lost
    // at most PingInterval + PingAnswerWait (three minutes) after its last
    // answer.
    ms PingAnswerWait{60000};
    // Pause between the fetches of the messages one Ping reply lists.
    ms FetchPacing{1000};
    // The connection test gives up on its Ding after one re-send period.
    ms ConnectionTestRetry{30000};
    // GUIDs the router remembers, of requests still to be answered and of
    // messages already acted on, each; beyond it the oldest are forgotten
    // (an unconfirmed request whose answer never came first). So many
    // letters and acknowledgements waiting for their answer are kept too.
    size_t AnswerRecords = 4096;

    // The attachment transfer's time-outs, pauses and limits; it measures on
    // Messaging's clock unless it names one of its own.
    TTransferTimings Transfer;
    // Letters whose attachments are fetched at once, off the workers, and
    // how many more may wait for their turn; a letter beyond those stays on
    // the server until a later Ping offers it again.
    size_t AttachmentFetchers = 4;
    size_t MaxWaitingFetches = 64;
    // The archives kept in Fetched for letters not stored yet take at most
    // this much together; past it a further letter's attachments are not
    // fetched (the sender is not asked, or is reset once its size is told)
    // and the letter waits on the server. Archives normally stay only from
    // their fetch to the server's acknowledgement of the stored letter, so
    // this is reached only while letters cannot be written or stored here,
    // or a sender tries to fill the disk. An archive larger than the bound
    // comes while nothing else is kept.
    uint64_t MaxKeptArchiveBytes = uint64_t(1) << 30;
};

// A passphrase change refused or undone; the text is for the user.
TQ_EXCEPTION(EPassphraseChange, Exception);
// Start-up found a passphrase change cut short and the passphrase given is not
// the one that finishes it; the text, for the user, names the one that does.
TQ_EXCEPTION(EPassphraseChangeInterrupted, EPassphraseChange);

// The passphrase given does not open the identity: the one failure of the
// start that typing the passphrase again can mend.
TQ_EXCEPTION(EWrongPassphrase, ENotADataFile);
// A data file of the user's is there but cannot be read whatever the
// passphrase: damaged or cut short (an identity shorter than a cipher block
// too), or a store under another key than the identity; the text, for the
// user, names the file and the cause, and says where a copy is to be had.
TQ_EXCEPTION(EUserDataUnreadable, Exception);

// The steps of a passphrase change that change files; the message store's own
// steps go through its hook.
enum class TPassphraseStep : uint8_t {
    MakeBackupFolder,
    CopyBackup,    // a copy into Backups
    SaveOptions,   // options.ini, with the remembered key forgotten or given back
    WriteNewFile,  // the identity or the friends under the new key, beside the old file
    ReplaceFile,   // such a file renamed over the old one
};
// Called just before each step with the file it changes. What it raises is the
// step's failure; tests use it to fail each step in turn.
using TPassphraseHook = std::function<void(TPassphraseStep Step, const std::string& Path)>;

// Where the engine keeps its files and whom it tells of events.
struct TEngineConfig {
    // The program folder, with a trailing "/".
    std::string AppDir;
    TClientTimings Timings;
};

// Another engine (in this process or another) runs on the program folder:
// two would corrupt each other's stores and delete each other's files.
TQ_EXCEPTION(EProgramFolderInUse, Exception);
// The user's data files cannot be loaded without an identity.
TQ_EXCEPTION(EIdentityMissing, Exception);

class TClientEngine {
    // First, so that they outlive every member below whose threads read them.
    const TEngineConfig config_;
    IEngineEvents& events_;
    std::shared_ptr<const TKey> userKey_;  // guarded by atomic access
    // The program folder is this engine's from InitGlobals to FreeGlobals.
    std::unique_ptr<plat::TFileLock> folderLock_;

public:
    // Events go to Sink, which must outlive the engine.
    TClientEngine(TEngineConfig Config, IEngineEvents& Sink);
    ~TClientEngine();
    TClientEngine(const TClientEngine&) = delete;
    TClientEngine& operator=(const TClientEngine&) = delete;

    const TEngineConfig& Config() const { return config_; }
    IEngineEvents& Events() { return events_; }

    // ---- Start-up and shutdown, on the user-interface thread, in this order:
    // InitGlobals; LoadServerInfo; when IdentityExists() is false, the network
    // set-up and the account creation; the passphrase key into the options;
    // LoadUserData; StartRouter; LoginUser. Shutdown stops whatever of it ran,
    // whichever step failed; the destructor does it too.

    // Makes the program folder this engine's (EProgramFolderInUse when another
    // engine has it, after waiting up to Timings.InstanceLockWait for it), makes
    // its folders ("cannot create" raises here rather than at the first file
    // later), empties Temp (Fetched keeps its whole archives), reads the
    // options and starts the attachment
    // transfer (StartXMit). A listen port that cannot be bound leaves the
    // offers unavailable, which is posted as an error naming the port.
    void InitGlobals();
    // The server's public key from "server.dat"; raises when the file is
    // missing, is not a saved file or holds anything but a public key.
    void LoadServerInfo();
    // "identity.dat" is there: the user has an account on this folder.
    bool IdentityExists() const;
    // Opens the identity, the friends and the messages under the options'
    // passphrase key, and keeps them only when all three open. A key that
    // does not open the identity raises EWrongPassphrase; a file that cannot
    // be read under the key that does, or an identity too short to tell,
    // EUserDataUnreadable; no identity,
    // EIdentityMissing. Each leaves the engine as it was, with nothing
    // written, ready for the next try. A passphrase change that a crash cut
    // short after the messages took the new key is finished under the new
    // key; under the old one it raises EPassphraseChangeInterrupted, as does
    // the new key before that point.
    void LoadUserData();
    // The session router to the server and through the proxy the options name,
    // started. Its connection comes up on its own thread (that is where the
    // server's name is looked up), so this does not wait for it; one that
    // cannot be activated (no such name, a SOCKS proxy that refuses, a port
    // that cannot be bound) shows the user error 22.
    void StartRouter();
    // The login request for the identity's ID, sent once the connection is
    // up; its answer arrives as an event.
    void LoginUser();
    // Empties Temp and Transmit, frees the user's data and lets go of the
    // program folder; a router or transfer still running is stopped first.
    // Does nothing for an engine that never had the folder.
    void FreeGlobals();
    // Stops whatever start-up started, in this order: the logout request (when
    // LoggedIn, the server having accepted the login), the keep-alive, the
    // router, the attachment transfer, then FreeGlobals. Idempotent.
    void Shutdown(bool LoggedIn);
    // InitGlobals ran and FreeGlobals has not.
    bool Started() const { return folderLock_ != nullptr; }

    // Writes the identity as "identity.dat" under the passphrase key.
    void SaveIdentity();
    // The user's login ID; empty before an identity is loaded or made.
    std::string OwnID() const;
    // The name a login ID is shown by, after the option "Display Type": the alias
    // (0), the login ID (1) or the full name (2) of a friend; for the user's own
    // ID the full name (0, 2) or the login ID. An ID that is no friend, a type
    // that names no choice and a chosen name that is empty show the login ID.
    // Every window shows names through these, so they come as UTF-8: a name
    // or ID a Windows client wrote (Windows-1252) is decoded as the windows
    // decode every text from other clients.
    std::string DisplayNameOf(const std::string& LoginID) const;
    // The name a friend is shown by under that "Display Type", by the same rule.
    static std::string DisplayNameOf(const TFriend& Friend, int32_t DisplayType);
    // The display names in the given order, separated by Separator.
    std::string DisplayNamesOf(const std::vector<std::string>& LoginIDs, const std::string& Separator) const;
    // IsVoiceMessage of the entry's message; false when it does not load.
    bool IsVoiceMessageEntry(const TDispatchIdx* Entry) const;

    // ---- The friend store as the server's news changes it; each raises
    // when the store is not open, and none saves.

    // The server's friends list at login (TFriendState items, some of them
    // TFriendDetails): each listed friend takes the presence, and the details
    // a TFriendDetails carries; every friend it leaves out is removed. Gives
    // the listed IDs that are no friend here, in list order: friendships the
    // server holds and this side does not, for the caller to end there.
    std::vector<std::string> ReconcileFriends(TLinkedList& States);
    // A friendship accepted (a request of that type): a new friend with the
    // key and presence the request carries, or, for a friend already here
    // (the other side had lost the friendship), only that key, the alias
    // kept. The friend, and whether it is new.
    std::pair<TFriend*, bool> TakeAcceptedFriend(const TRequest& Accepted);
    // A friend's new key (a request of that type); nil when the sender is
    // no friend, and nothing changes.
    TFriend* TakeNewKey(const TRequest& NewKey);

    // The program's folders, each with a trailing "/". Fetched keeps the
    // archives fetched for letters not stored yet, across runs, readable by
    // the user only.
    const std::string& AppDir() const { return config_.AppDir; }
    const std::string TransmitDir, AttachDir, TempDir, BackupsDir, FetchedDir;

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
    // The attachment copies of letters on their way into Messages, which a
    // re-key of the store leaves in place. Any thread.
    const std::shared_ptr<TAttachmentClaims> AttachmentClaims = TAttachmentClaims::Create();

    // Changes the passphrase, on the user-interface thread. OldPassphrase must
    // give the key in use and NewPassphrase must equal Verify; then
    // identity.dat, friends.dat, messages.dat and messages.idx are copied into
    // Backups, the remembered passphrase is forgotten, and the identity, the
    // friends and the messages are rewritten under the new key: all of them or,
    // after a failure that is then raised, none, every data file still opening
    // under the old key with nothing left beside it. Messages is a new object
    // afterwards, and may be after a failure too. Progress hears each stage.
    // True when attachment copies of listed messages were missing
    // (kAttachmentsLostText).
    //
    // The copies and the rewrites go through RunLong (here, when none is
    // given): they read the identity, the friends and the messages and change
    // none of the engine's objects; the new key and the new message store are
    // taken on this thread after RunLong returns. Meanwhile this thread must
    // leave those objects alone.
    bool ChangePassphrase(const std::string& OldPassphrase, const std::string& NewPassphrase,
                          const std::string& Verify,
                          const std::function<void(const std::string&)>& Progress = {},
                          const TPassphraseHook& Hook = {}, const TRunLong& RunLong = {});

    // The attachment transfer: serves the user's offers and fetches other
    // users' archives for the workers. It reads the options; the router's
    // workers fetch through it, so it outlives the router.
    const std::unique_ptr<TFileXmitMgr> XMit;
    // Empties Transmit and starts serving offers ("Client Listen Port", or
    // through the proxy when "Use Socks" is set); raises when the listener
    // cannot be bound. Stopping ends serving and every fetch under way; it
    // comes after StopRouter. Both on the user-interface thread.
    void StartXMit();
    void StopXMit();

    // ---- the link to the server; its threads read everything above, and the
    // destructor stops them before any member goes.

    // Message IDs asked for with FetchMessage through this router, as
    // decimal texts; each is asked for once. Both let a message go once the
    // server has taken its acknowledgement, or when it could not be stored.
    // Stopping the router empties FetchedIDs.
    TWordSet FetchedIDs{2048, true};
    // Message IDs whose letter has been handed to the user interface in this
    // run: a reply that arrives twice is not shown twice.
    TWordSet DeliveredIDs{2048, true};
    // The user interface has stored the letter of this message (or holds it
    // already): the server is told, and may let go of it. Without a link the
    // server offers it again, and the store knows it then.
    void MessageStored(int64_t MessageID);
    // It could not be stored: it stays on the server, and a later Ping that
    // lists it has it fetched and handed on again.
    void MessageNotStored(int64_t MessageID);
    // The first Count of Motds (a list ev::Motds brought) are stored: the
    // server is told of those that no acknowledgement counted before, and
    // may let go of them. The rest come again at the next logon.
    // User-interface thread.
    void MotdsStored(const TLinkedList& Motds, int32_t Count);
    // A Ping is unanswered; there is never more than one.
    std::atomic<bool> PingPending{false};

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
    void MakeBackups(const TPassphraseHook& Hook);
    // What the rewrite under a new key leaves for the engine to take.
    struct TReKeyOutcome {
        // The message store to use from now on; nil keeps the one in use.
        std::unique_ptr<TMessageMgr> Store;
        // Every file is under the old key (nothing changed, or all undone).
        bool UnderOldKey = true;
        bool LostAttachments = false;
        // The messages took the new key but did not open again.
        std::string ReopenFailure;
    };
    // The files of a passphrase change rewritten under NewKey and put in place,
    // or all put back under OldKey after a failure, which is raised. Changes
    // no member: what the engine takes from it is in Outcome, also when it raises.
    void ReKeyFiles(const std::string& OldKey, const std::string& NewKey,
                    const std::function<void(const std::string&)>& Progress, const TPassphraseHook& Hook,
                    TReKeyOutcome& Outcome) const;
    // Deletes what a run cut short leaves, and nothing else: Temp's plain files
    // and the folders of deciphered copies there, the partial files of fetched
    // archives, and the temporaries of the rewrites of the engine's own files
    // (the data files in the program folder and in Backups, the attachment
    // copies). No thread of the engine runs.
    void RemoveLeftovers() const;

    mutable std::mutex pingThreadMutex_;
    plat::ThreadPtr<TPingThread> pingThread_;

    // Of the last list of the messages of the day, those the server has been
    // told of, by MotdKey. User-interface thread.
    std::unordered_set<std::string> motdsAcknowledged_;
};
