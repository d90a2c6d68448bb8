#pragma once
// What the loopback server knows (users, sessions, mailboxes, friendships,
// chats and forums, messages of the day) and how it answers each request.
// Nothing here sends: handling a request yields the datagram messages to send,
// and the caller sends them once the state's lock is released, so the lock is
// never held while a send waits for the connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/SecureCmd.h"
#include "messaging/Timings.h"
#include "messaging/UDPConnection.h"
#include "platform/Exception.h"

class TKey;
class TKeyPart;
namespace plat {
class TFileLock;
}

// The kept state of a server cannot be read back; the file is left as it is.
TQ_EXCEPTION(EServerStateDamaged, Exception);
// Another server keeps its state in the folder.
TQ_EXCEPTION(EServerFolderInUse, Exception);

struct TLoopbackServerConfig {
    // Where the server keeps what it knows ("state.dat"), so that a restart
    // loses nothing; empty: in memory only. The folder is held ("server.lock")
    // as long as the server lives.
    std::string Folder;
    // The server's key pair; nil makes one of KeyBits bits.
    std::shared_ptr<const TKey> Key;
    int KeyBits = 512;
    // Where it listens ("0": any free port).
    std::string Host = "127.0.0.1";
    std::string Port = "0";
    int Workers = 4;
    // The connection's timings and the clock every age is read on.
    TMessagingTimings Timings;
    // A session not heard from for this long ends: the user goes offline, and
    // the next Ping under its key is answered with status 28.
    std::chrono::milliseconds SessionTimeout{390000};
    // How long the reply to a request is kept for a re-send of it.
    std::chrono::milliseconds ReplyCacheAge{900000};
    // Real time between two looks for expired sessions.
    std::chrono::milliseconds HousekeepingPoll{100};
    size_t MaxChatMembers = 10;
    size_t MailboxLimit = 200;
    size_t MaxFriends = 300;
    size_t MaxUsers = 1000;
    // Only users who publish their ID are found by a search.
    bool SearchRequiresPublish = true;
};

// One request as the server saw it, for tests to wait on.
struct TServerEvent {
    TCommandCode Code = 0;
    std::string User;  // acting user; empty when unknown
    TEnvelopeKind Kind = TEnvelopeKind::ekClear;
    std::string KeyID;
    TGUID GUID{};
    int16_t Status = 0;      // of the reply, when there was one
    bool Duplicate = false;  // a re-send answered from the reply cache
    bool Refused = false;    // dropped without an answer (wrong envelope, unknown key, fault)
    std::string Detail;      // what the request carried that tests look at
};

// A message to send: its bytes, where, under which GUID, in which mode.
struct TWire {
    std::vector<uint8_t> Bytes;
    std::string Host;
    std::string Port;
    TGUID GUID{};
    TSendMode Mode = TSendMode::smSend;
};

class TServerState {
public:
    using TClock = plat::MonotonicClock;

    // With a folder: the state kept there is read (EServerStateDamaged when it
    // cannot be), or a new one is written; EServerFolderInUse when another
    // server holds the folder.
    TServerState(const TLoopbackServerConfig& Config, std::shared_ptr<const TKey> Key);
    ~TServerState();

    // Made with the state and kept with it: a program folder set up against
    // one state can tell another, which knows none of its accounts.
    std::string StateID() const;
    static std::string StateFile(const std::string& Folder);

    // The session key of a key ID; empty when unknown.
    std::string LookupKey(const std::string& KeyID) const;

    // Handles one opened request and returns what to send.
    std::vector<TWire> Handle(TSecureCmd& Cmd);
    // Ends the sessions not heard from for the session time-out.
    std::vector<TWire> ExpireSessions();
    std::vector<TWire> ExpireSession(const std::string& User);

    // Fault injection. Code 0 names every code.
    void OverrideStatus(TCommandCode Code, int16_t Status, int Times);
    void DropReplies(TCommandCode Code, int Times);
    void StopAnswering(TCommandCode Code);
    void ResumeAnswering();

    void AddMotd(const std::string& Sender, const std::string& RTF);

    // What a restart of the server loses: every session (a request under its
    // key is refused unanswered), the presences, the chats and the replies
    // kept for re-sends. Accounts, friendships and mailboxes stay.
    void ForgetSessions();

    // Inspection.
    std::vector<TServerEvent> Events() const;
    bool WaitFor(const std::function<bool(const std::vector<TServerEvent>&)>& Done,
                 std::chrono::milliseconds Timeout) const;
    // Until Done, which may call the inspection functions, holds.
    bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) const;
    int16_t PresenceOf(const std::string& User) const;
    size_t MailboxSize(const std::string& User) const;
    // The friends the server lists for User at login.
    std::set<std::string> FriendsOf(const std::string& User) const;
    std::set<std::string> IgnoredBy(const std::string& User) const;
    bool HasUser(const std::string& User) const;
    bool HasChat(const std::string& ChatID) const;
    std::set<std::string> MembersOf(const std::string& ChatID) const;
    // The user's stored public key as text; empty when unknown.
    std::string KeyTextOf(const std::string& User) const;
    size_t StoredMessages() const;

private:
    struct TUserRec;
    struct TSession;
    struct TLink;
    struct TStored;
    struct TChat;
    struct TMotd;
    struct TRequestCtx;

    // Handlers, each under the lock; Out collects the reply and the notices.
    void Login(TRequestCtx& r);
    void AddUser(TRequestCtx& r);
    void Ding(TRequestCtx& r);
    void Ping(TRequestCtx& r);
    void RequestFriendship(TRequestCtx& r);
    void ReplyFriendship(TRequestCtx& r);
    void SendMessage(TRequestCtx& r);
    void FetchMessage(TRequestCtx& r);
    void AckMessage(TRequestCtx& r);
    void AckMOTDs(TRequestCtx& r);
    void GetMOTDs(TRequestCtx& r);
    void DeleteFriend(TRequestCtx& r);
    void Ignore(TRequestCtx& r, bool Add);
    void GetIgnoreList(TRequestCtx& r);
    void GetFriendDetails(TRequestCtx& r);
    void UpdateUserDetails(TRequestCtx& r);
    void GetFriends(TRequestCtx& r);
    void Logout(TRequestCtx& r);
    void CreateChat(TRequestCtx& r);
    void JoinChat(TRequestCtx& r);
    void SendChatMessage(TRequestCtx& r);
    void LeaveChat(TRequestCtx& r);
    void CloseChat(TRequestCtx& r);
    void SearchUsers(TRequestCtx& r);
    void SearchForums(TRequestCtx& r);
    void UpdateKey(TRequestCtx& r);
    void SetStatus(TRequestCtx& r);

    // Building blocks.
    std::unique_ptr<TSecureCmd> ReplyCmd(TRequestCtx& r, int16_t Status, int32_t Version = 1);
    void Ack(TRequestCtx& r, int16_t Status);
    void Notice(std::vector<TWire>& Out, const std::string& User, TCommandCode Code,
                const std::function<void(TSecureCmd&)>& Fields, TSendMode Mode = TSendMode::smSend);
    void StoreForUser(std::vector<TWire>& Out, const std::string& Recipient, std::vector<uint8_t> Data,
                      std::optional<std::pair<std::string, std::string>> ListsLink = std::nullopt);
    void StoreRequest(std::vector<TWire>& Out, const std::string& Recipient, const std::string& Sender,
                      int16_t Type, const std::string& Data1, const std::string& Data2,
                      std::optional<std::pair<std::string, std::string>> ListsLink = std::nullopt);
    void TellFriendsPresence(std::vector<TWire>& Out, const std::string& User);
    void EndPresence(std::vector<TWire>& Out, const std::string& User);
    void LeaveAllChats(std::vector<TWire>& Out, const std::string& User);
    void RemoveFromChat(std::vector<TWire>& Out, const std::string& ChatID, const std::string& User);
    bool Live(const std::string& User) const;
    bool Online(const std::string& User) const;
    TLink* FindLink(const std::string& A, const std::string& B);
    const TLink* FindLink(const std::string& A, const std::string& B) const;
    std::vector<std::string> ListedFriends(const std::string& User) const;
    void Record(TServerEvent Event);
    void Prune(TClock::time_point Now);
    // Kept state: the image of what outlives sessions, and its reading.
    std::vector<uint8_t> Image() const;
    void Restore(const std::vector<uint8_t>& Image);
    // Writes the state when it changed; false (logged) when it could not be.
    bool Keep();

    const TLoopbackServerConfig config_;
    const std::shared_ptr<const TKey> key_;
    const TClock& clock_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::unique_ptr<TUserRec>> users_;
    std::map<std::string, std::unique_ptr<TSession>> sessions_;  // by key ID, kept for good
    std::map<std::pair<std::string, std::string>, std::unique_ptr<TLink>> links_;
    std::set<std::pair<std::string, std::string>> pending_;  // (asker, target)
    std::map<int64_t, std::unique_ptr<TStored>> messages_;
    int64_t nextId_ = 0;
    std::map<std::string, std::unique_ptr<TChat>> chats_;
    std::vector<std::unique_ptr<TMotd>> motds_;
    std::string stateId_;
    std::unique_ptr<plat::TFileLock> folderLock_;
    std::vector<uint8_t> kept_;  // the image last written
    struct TCached {
        std::optional<TWire> Reply;
        TClock::time_point At;
    };
    std::map<TGUID, TCached> replyCache_;
    std::deque<TGUID> cacheOrder_;
    std::vector<TServerEvent> log_;

    struct TOverride {
        int16_t Status;
        int Times;
    };
    std::map<TCommandCode, TOverride> overrides_;
    std::map<TCommandCode, int> drops_;
    std::set<TCommandCode> silenced_;
};
