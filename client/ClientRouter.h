#pragma once
// The client's end of the command protocol with its one server: one method per
// request, each building a secure command, streaming the request's fields into
// it and sending it in the request's mode. Replies and server notices arrive as
// messages that the workers (TClientWorker) decode.
//
// The session key pair is made at every Login and replaced as one; every
// symmetric envelope that goes out uses the current pair, and one that
// arrives is opened under the pair its key ID names.
//
// Every message from the server is acted on once: the first answer to a
// request is told to its caller, whichever of the request's copies or
// re-sends it answers; other answers to it, answers to what was given up,
// and a notice that comes again are logged and dropped.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/ClientGlobals.h"
#include "messaging/Errors.h"
#include "messaging/SecureCmdRouter.h"

class TDispatch;
class TFetchRunner;

// A request that cannot be made: not logged in yet, no key, a message too large.
TQ_EXCEPTION(EClientRouter, Exception);

// The command codes of the protocol, as the client sends and receives them.
namespace cmd {
inline constexpr TCommandCode Login = 10;
inline constexpr TCommandCode AddUser = 20;
inline constexpr TCommandCode Ping = 30;
inline constexpr TCommandCode NewMessage = 31;
inline constexpr TCommandCode Ding = 32;
inline constexpr TCommandCode RequestFriendship = 40;
inline constexpr TCommandCode ReplyFriendship = 45;
inline constexpr TCommandCode SendMessage = 50;
inline constexpr TCommandCode FetchMessage = 60;
inline constexpr TCommandCode AckMessage = 61;
inline constexpr TCommandCode AckMOTDs = 62;
inline constexpr TCommandCode GetMOTDs = 63;
inline constexpr TCommandCode FriendState = 80;
inline constexpr TCommandCode DeleteFriend = 90;
inline constexpr TCommandCode AddIgnore = 100;
inline constexpr TCommandCode RemoveIgnore = 101;
inline constexpr TCommandCode GetFriendDetails = 102;
inline constexpr TCommandCode UpdateUserDetails = 110;
inline constexpr TCommandCode GetFriends = 120;
inline constexpr TCommandCode Logout = 130;
inline constexpr TCommandCode CreateChat = 140;
inline constexpr TCommandCode JoinChat = 141;
inline constexpr TCommandCode SendChatMessage = 142;
inline constexpr TCommandCode ChatMessage = 143;
inline constexpr TCommandCode LeaveChat = 144;
inline constexpr TCommandCode ChatLeave = 145;
inline constexpr TCommandCode CloseChat = 146;
inline constexpr TCommandCode ChatClosed = 147;
inline constexpr TCommandCode SearchUsers = 150;
inline constexpr TCommandCode SearchForums = 151;
inline constexpr TCommandCode GetIgnoreList = 160;
inline constexpr TCommandCode UpdateKey = 170;
inline constexpr TCommandCode SetStatus = 180;
}  // namespace cmd

// The version every request and reply carries, but for a few.
inline constexpr int32_t RequestVersion = 1;

// Error codes the client acts on.
inline constexpr TErrorCode ecNotAFriend = 9;
inline constexpr TErrorCode ecCannotConnect = 22;
inline constexpr TErrorCode ecLoginUnknown = 28;

enum TFriendshipReply : uint8_t { frAccept = 0, frRefuse = 1, frRefuseAndIgnore = 2 };

enum class TChatKind : char { ckChat = 'C', ckForum = 'F' };

// Search flags: each field starts with the key.
inline constexpr int32_t sfFullName = 1;
inline constexpr int32_t sfLoginID = 2;
inline constexpr int32_t sfEmailAddress = 4;

// Where the server is and how to reach it: the network options as the
// options store keeps them.
using TConnectionSettings = TNetworkOptions;

// A letter sent in this run that the server has not confirmed yet: should the
// program end now, it never leaves this machine.
struct TUnconfirmedLetter {
    std::string Recipient;
    std::string Text;  // its plain text
};

// Values by GUID in the order they were added, at most Capacity of them:
// the oldest goes to make room for a new one. Every operation costs the same
// however many it holds. Not thread-safe.
template <class T>
class TGuidFifo {
public:
    explicit TGuidFifo(size_t Capacity) : capacity_(std::max<size_t>(1, Capacity)) {}

    // Adds the value unless the GUID is held already (which keeps its value
    // and its place); gives what went to make room.
    std::optional<std::pair<TGUID, T>> Add(const TGUID& GUID, T Value) {
        if (at_.count(GUID)) return std::nullopt;
        std::optional<std::pair<TGUID, T>> dropped;
        if (items_.size() >= capacity_) {
            at_.erase(items_.front().first);
            dropped = std::move(items_.front());
            items_.pop_front();
        }
        items_.emplace_back(GUID, std::move(Value));
        at_.emplace(GUID, std::prev(items_.end()));
        return dropped;
    }
    const T* Find(const TGUID& GUID) const {
        const auto it = at_.find(GUID);
        return it == at_.end() ? nullptr : &it->second->second;
    }
    std::optional<T> Take(const TGUID& GUID) {
        const auto it = at_.find(GUID);
        if (it == at_.end()) return std::nullopt;
        std::optional<T> value = std::move(it->second->second);
        items_.erase(it->second);
        at_.erase(it);
        return value;
    }
    // Oldest first.
    const std::list<std::pair<TGUID, T>>& Items() const { return items_; }

private:
    const size_t capacity_;
    std::list<std::pair<TGUID, T>> items_;
    std::unordered_map<TGUID, typename std::list<std::pair<TGUID, T>>::iterator, TGuidHash> at_;
};

// A list asked for of which only the newest request counts: a new request
// gives up the one under way, and a list is handed on only while it answers
// the request under way, under the lock the next request takes, so that no
// list reaches the user interface after one asked for later. Thread-safe.
class TNewestRequest {
public:
    // A request goes out under GUID: the one it replaces, to give up.
    TGUID Replace(const TGUID& GUID);
    // The request under way; nil once its list was handed on.
    TGUID UnderWay() const;
    // Runs HandOn when GUID is the request under way, which it then no
    // longer is; false otherwise.
    bool Answered(const TGUID& GUID, const std::function<void()>& HandOn);

private:
    mutable std::mutex mutex_;
    TGUID guid_{};
};

// What a message from the server is to the client, by its GUID: the answer
// to a request sent, one more answer to a request answered already or given
// up, or a message under a GUID the client never used (a notice), which is
// acted on the first time only. A request is one record holding every GUID
// it went under; noting, sending again and settling it cost the same however
// many requests wait.
//
// What it keeps is bounded. Beyond Capacity GUIDs of requests waiting, the
// oldest requests are forgotten whole, those sent without confirmation first
// (their answer may never come): a forgotten request joins the settled GUIDs,
// where its first answer through any of its GUIDs, its re-sends' included,
// is still told once under its caller's GUID. Beyond Capacity GUIDs settled
// the oldest are forgotten; an answer through one of those counts as a
// notice. Thread-safe.
class TAnswerBook {
public:
    explicit TAnswerBook(size_t Capacity);

    enum class TVerdict : uint8_t {
        Answer,    // the request's first answer: tell it under Caller
        Notice,    // a GUID never seen: act on it
        Repeated,  // a notice that came again
        Late,      // the request was answered already, or given up
        Mismatch,  // under a request's GUID, but of another code
    };
    struct TArrival {
        TVerdict Verdict = TVerdict::Notice;
        // Answer and Notice: the GUID the caller holds.
        TGUID Caller{};
        // Answer: the request's other GUIDs, whose copies may still wait to
        // be sent again. Mismatch: the code the request went under.
        std::vector<TGUID> Others;
        TCommandCode Asked = 0;
    };

    // A request went out under GUID; Confirmed, it is held until answered.
    void Sent(const TGUID& GUID, TCommandCode Code, bool Confirmed);
    // The request just sent under GUID did not go out after all.
    void Unsent(const TGUID& GUID);
    // The request that went under Earlier goes again under GUID, its answer
    // told under the same caller's GUID; false when no answer is wanted any
    // more (it came, or the request was given up).
    bool SentAgain(const TGUID& Earlier, const TGUID& GUID, TCommandCode Code);
    // No answer is wanted any more to the request that went under GUID:
    // every GUID it went under that may still wait to be sent, to withdraw.
    std::vector<TGUID> GiveUp(const TGUID& GUID);
    // An answer to the request that went under GUID is still wanted.
    bool Waiting(const TGUID& GUID) const;
    // A message of the code arrived under GUID.
    TArrival Arrived(const TGUID& GUID, TCommandCode Code);

private:
    struct TRequest {
        TGUID Caller;
        TCommandCode Code;
        bool Confirmed;
        // The GUIDs it went again under, oldest first.
        std::vector<TGUID> Later;
    };
    using TRequests = std::list<TRequest>;
    using TPlace = TRequests::iterator;
    // A GUID settled: a notice, or one of a request's; Forgotten names the
    // caller of the forgotten request it belongs to.
    struct TSettled {
        bool Notice = false;
        TGUID Forgotten{};
    };
    // A forgotten request whose answer has not come.
    struct TUntold {
        TCommandCode Code;
        // The GUID it went under last, whose copy may wait to be sent again.
        TGUID Newest;
    };

    // Room for Count GUIDs more.
    void MakeRoom(size_t Count);
    // Drops the request, its GUIDs settled as answered.
    std::vector<TGUID> SettleRequest(TPlace Place);
    // Drops the request, its GUIDs settled as its, its answer still wanted.
    void Forget(TPlace Place);
    void Settle(const TGUID& GUID, TSettled How);
    // The forgotten request GUID belongs to, while its answer is wanted.
    std::unordered_map<TGUID, TUntold, TGuidHash>::iterator UntoldOf(const TGUID& GUID);
    TRequests& ListOf(bool Confirmed) { return Confirmed ? confirmed_ : unconfirmed_; }

    const size_t capacity_;
    mutable std::mutex mutex_;
    // Unanswered requests, the one sent (or sent again) longest ago first, in
    // two kinds; and each by every GUID it went under.
    TRequests unconfirmed_, confirmed_;
    std::unordered_map<TGUID, TPlace, TGuidHash> asked_;
    // Settled GUIDs, oldest first.
    TGuidFifo<TSettled> settled_{capacity_};
    // Forgotten requests whose caller's GUID is still among the settled, and
    // whose answer has not come, by that GUID.
    std::unordered_map<TGUID, TUntold, TGuidHash> untold_;
};

class TClientRouter : public TSecureRouter {
public:
    // The session router of an engine: the user's key pair, the server's key,
    // the timings and the events are the engine's.
    TClientRouter(TClientEngine& Engine, int32_t Workers, std::string ServerPort, std::string ServerAddress);
    // A router for one call (account creation, the connection test): its own
    // key pair and server key (either may be nil), no engine; what its
    // workers receive is logged and dropped. A stop asked of Cancel ends the
    // call under way as one that got no reply, and refuses any later one; a
    // connection still starting (a proxy slow to answer) fails at once.
    TClientRouter(int32_t Workers, std::string ServerPort, std::string ServerAddress,
                  std::shared_ptr<const TKey> UserKey, const TKeyPart* ServerKey,
                  const TClientTimings& Timings, std::stop_token Cancel = {});
    ~TClientRouter() override;

    // The attachment fetches first (one cancelled is left on the server for
    // the next run), then the workers and the connection.
    void Stop() override;

    // Copies the proxy settings into the connection; before Start.
    void UseProxy(const TConnectionSettings& Settings);

    // ---- requests. Symmetric ones raise EClientRouter before the first Login.

    // A new session key pair, then the login under the server's key.
    void Login(const std::string& LoginID);
    // The same once the connection is active, so that no caller waits for
    // the server's name to be looked up: at once when it is; dropped when
    // its activation failed. What is missing for a login raises here.
    void LoginWhenActive(const std::string& LoginID);
    // Returns the server's status (0: the account was made). No reply raises
    // TWispException 8.
    int16_t AddUser(const std::string& LoginID, const TKeyPart& PublicKey, const std::string& Question,
                    const std::string& Answer);
    // One Ping at a time: sends nothing while an earlier Ping is unanswered,
    // nor while a login made after the connection was lost is, nor after a
    // Logout.
    void Ping();
    // The keep-alive's look at the Ping under way, at every poll. A Ping
    // unanswered for PingAnswerWait, with nothing heard from the server
    // meanwhile, means the connection is lost: the Ping is given up, the
    // user interface hears ev::ConnectionLost, and the client logs in again
    // (the Login is re-sent until the server answers it).
    void WatchPing();
    // The server accepted a login: Pings may go out again, and commands
    // still waiting under an older session pair go again under the current
    // one (new GUIDs).
    void LoginAccepted();
    // A clear round trip; raises "Bad response from Ding", or TWispException 8.
    void Ding();
    // The GUID the request went out under: the server's answer is told under
    // it, however often the request goes again.
    TGUID RequestFriendship(const std::string& LoginID, const std::string& Text);
    void ReplyFriendship(const std::string& LoginID, TFriendshipReply Answer);
    // The dispatch packed for the recipient. A dispatch too large for the
    // server to hand on raises EClientRouter and nothing is sent.
    void SendMessage(const std::string& Recipient, const TDispatch& Dispatch, const TKeyPart& RecipientKey);
    // The letters SendMessage sent that the server has not confirmed yet, in
    // the order they were sent: the latest AnswerRecords of them.
    std::vector<TUnconfirmedLetter> UnconfirmedLetters() const;
    // The server answered the request sent under GUID (the one its caller
    // was given): a letter sent so has reached it (refused or not; a refusal
    // is reported).
    void LetterConfirmed(const TGUID& GUID);
    // What the message that Cmd came in is (see TAnswerBook), logged when it
    // is not acted on. An answer's GUID becomes the one its caller was given:
    // a request sent again travels under a new one, and its answer is told
    // under the first. Once a request is answered its copies still waiting
    // are withdrawn.
    TAnswerBook::TVerdict Arrived(TCommand& Cmd);
    // The answer to the Ping under GUID came: true, and the next Ping may go,
    // when it is the Ping under way; false for one given up.
    bool PingAnswered(const TGUID& GUID);
    // The dispatch packed for the recipient as SendMessage sends it; raises
    // EClientRouter when it is too large for the server to hand on, or
    // request 50 carrying it to this recipient's login ID too large to send.
    static std::vector<uint8_t> PackForSending(const std::string& Recipient, const TDispatch& Dispatch,
                                               const TKeyPart& RecipientKey);
    // Asks for a waiting message once per run; true when it was asked for now.
    bool FetchMessage(int64_t MessageID);
    // The server is told the message is stored. Once it answers, the
    // archive kept for the message's attachments goes: until then the
    // letter may come again, and the sender may serve it no more.
    void AckMessage(int64_t MessageID);
    // The server answered the acknowledgement sent under GUID (the one its
    // caller was given), with Status.
    void AckAnswered(const TGUID& GUID, int16_t Status);
    void AckMOTDs(int32_t Count);
    // Gives up the request for the messages of the day under way, if any.
    void GetMOTDs();
    // The list of the messages of the day, or the friends list, that
    // answers the request sent under GUID goes to the user interface, unless
    // a later request has given that one up.
    void MotdsArrived(const TGUID& GUID, std::unique_ptr<TLinkedList> Motds);
    void FriendsArrived(const TGUID& GUID, ev::FriendStates States);
    void DeleteFriend(const std::string& LoginID);
    void AddIgnore(const std::string& LoginID);
    void RemoveIgnore(const std::string& LoginID);
    void GetFriendDetails(const std::string& LoginID);
    void UpdateUserDetails(const std::string& FullName, bool PublishID, bool ValidateFriends,
                           const std::string& EmailAddress, const std::string& Persona,
                           const std::string& Question, const std::string& Answer);
    // A new request for the friends list gives up the one under way.
    void GetFriends();
    // The server has said someone is no friend: the friends list is asked
    // for again, so that a friendship the other side ended leaves it, unless
    // a request for it is under way already.
    void FriendsChanged();
    // The session ends: until the next Login nothing logs in again on its
    // own, so a Ping that was under way cannot bring the user back online.
    void Logout();
    // The keep-alive's new Login for the last Login's user, when the server
    // no longer knows the session; nothing after a Logout. True when sent.
    bool LoginAgain();
    // Name: the chat's ID for a chat session, the title for a forum.
    void CreateChat(const std::string& Name, TChatKind Kind, const std::string& Description);
    void JoinChat(const std::string& ChatID);
    // The text goes enciphered under ChatKey when one is given.
    void SendChatMessage(const std::string& Text, const std::string& ChatID, const std::string& ChatKey);
    void LeaveChat(const std::string& ChatID, const std::string& LoginID);
    void CloseChat(const std::string& ChatID);
    void SearchUsers(int32_t Flags, const std::string& Key);
    void SearchForums(bool InTitle, bool InDescription, const std::string& Key);
    void GetIgnoreList();
    // The GUID the request travels under, which its answer is told under.
    TGUID UpdateKey(const TKeyPart& PublicKey);
    void SetStatus(int16_t Status);

    // Letters to a friend of the friend store, from the identity: an
    // invitation to a chat (a request carrying the text, the chat's ID and its
    // key), and a letter of plain text. A login ID that is no friend, or whose
    // key is unknown, sends nothing and gives false. User-interface thread.
    bool InviteToChat(const std::string& LoginID, const std::string& Text, const std::string& ChatID,
                      const std::string& ChatKey);
    bool SendTextMessage(const std::string& LoginID, const std::string& Text);

    // Confirms a server notice: a reply under the notice's GUID to its sender,
    // Version 1 and nothing else, sent once.
    void AnswerNotice(const TCommand& Notice);

    // The round trip of one Ding in milliseconds, or -1 when there was none
    // (also when Cancel was asked to stop first).
    static int32_t TestConnection(const TConnectionSettings& Settings, const TClientTimings& Timings,
                                  std::stop_token Cancel = {});

    // The current session pair (both empty before the first Login) and the
    // login ID of the last Login.
    std::string SessionKeyID() const;
    std::string SessionKey() const;
    std::string LoginID() const;

    std::shared_ptr<const TKey> GetKeyHolder() override;
    // The key of the pair the ID names when this router made it (a request
    // sent before a new Login is answered under the pair it went under), the
    // current session key otherwise.
    std::string LookupKey(const std::string& KeyID) override;

    // Requests, as every method here sends them: the answer is looked for
    // under the command's GUID.
    void SendCommand(TCommand& Cmd) override;
    void PostCommand(TCommand& Cmd) override;
    // A call's reply goes to its caller: a copy that comes to the workers,
    // after the call or beside it, is dropped.
    std::unique_ptr<TCommand> CallCommand(TCommand& Cmd) override;

    // Nil for a router of one call.
    TClientEngine* Engine() const { return engine_; }
    // Where the workers hand letters whose attachments are to be fetched;
    // nil for a router of one call.
    TFetchRunner* Fetches() const { return fetches_.get(); }
    const TClientTimings& ClientTimings() const { return timings_; }
    // The engine's server key (or the one given); it must not be replaced
    // while the router runs.
    const TKeyPart* const ServerKey;

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;
    // A confirmed command that went unanswered through all its re-sends: the
    // user is warned, and it goes out again under a new GUID, in an envelope
    // under the current session pair. A Login that a later one has replaced
    // is dropped instead.
    void OnMessageFailed(std::unique_ptr<TWaitingMsgHolder> Holder) override;
    // A login waiting for the connection goes out.
    void OnActivated() override;
    // A session router that never reached the network tells the user (error
    // 22); its waiting login is dropped.
    void OnActivationFailed(const std::string& Reason) override;
    // Sends a waiting command again as a new confirmed message, under the
    // current pair; the user is warned when Warn is set. A Ping (the next one
    // may then go), the messages of the day's requests, a Login that a later
    // one replaced, and a request answered meanwhile, are dropped instead.
    void SendAgain(std::unique_ptr<TWaitingMsgHolder> Holder, bool Warn);

private:
    // Sends a request in Mode, its answer looked for under its GUID.
    void Ask(TCommand& Cmd, TSendMode Mode);
    // Asks for a list, giving up the request for it under way.
    void AskForList(TNewestRequest& Newest, TCommandCode Code);
    // Posts a list that answers GUID, unless a later request gave that up.
    void HandOnList(TNewestRequest& Newest, const TGUID& GUID, TEngineEvent&& List);
    // No answer is wanted any more to the request that went under GUID: its
    // copies still waiting are withdrawn, and what comes for it is dropped.
    void GiveUp(const TGUID& GUID);
    // Raises when there is no key pair or server key to log in with.
    std::shared_ptr<const TKey> LoginKey();
    // A symmetric command under the current pair, its version written.
    std::unique_ptr<TSecureCmd> Symmetric(TCommandCode Code, int32_t Version = RequestVersion);
    // The same with sessionMutex_ held.
    std::unique_ptr<TSecureCmd> SymmetricLocked(TCommandCode Code, int32_t Version);
    void PostOne(TCommandCode Code, const std::string& Text);
    void SendOne(TCommandCode Code, const std::string& Text);
    TClientEngine& RequireEngine(const char* what) const;
    // The friend's public key, when the friend store knows it; and the sender.
    const TKeyPart* FriendKey(const std::string& LoginID) const;
    std::string OwnID() const;
    // The key of a session pair this router made, by its ID; empty if none.
    std::string KeyOfID(const std::string& KeyID) const;

    TClientEngine* const engine_;
    const std::shared_ptr<const TKey> ownKey_;
    const TClientTimings timings_;

    mutable std::mutex sessionMutex_;
    std::string sessionKeyID_;
    std::string sessionKey_;
    std::string loginID_;
    // The pairs of this run's last logins by ID: what arrives under an
    // earlier pair is opened under it, and an envelope that failed under one
    // is opened and sent again under the current one. Their IDs, oldest first.
    std::map<std::string, std::string> pastKeys_;
    std::deque<std::string> pastKeyOrder_;
    // The GUID the last Login travels under.
    TGUID loginGuid_{};

    // Whether the connection has come up or failed to, and the login that
    // waits for it.
    std::mutex activationMutex_;
    bool activated_ = false;
    bool activationFailed_ = false;
    std::optional<std::string> pendingLogin_;
    // The Ping under way (while the engine's PingPending is set): its GUID,
    // and since when nothing has been heard from the server, as the count
    // of messages received then.
    TGUID pingGuid_{};
    plat::MonotonicClock::time_point silentSince_{};
    int64_t heard_ = 0;
    // The connection was lost and its new Login is not answered yet.
    bool reconnecting_ = false;
    // Logout was sent and no Login since. Held with logoutMutex_ as well, so
    // that a new Login of the keep-alive goes wholly before a Logout or not
    // at all.
    bool loggedOut_ = false;
    std::mutex logoutMutex_;

    // The requests for the lists under way, until their lists are handed on.
    TNewestRequest motds_, friends_;

    // The letters sent, by the GUID SendMessage sent each under, until
    // answered; the latest AnswerRecords of them.
    mutable std::mutex lettersMutex_;
    TGuidFifo<TUnconfirmedLetter> letters_{timings_.AnswerRecords};
    // The acknowledgements not answered yet: the message of each, by GUID,
    // until answered or given up; the latest AnswerRecords of them (an
    // answer lost on the way never comes).
    std::mutex acksMutex_;
    TGuidFifo<int64_t> acks_{timings_.AnswerRecords};
    // What each GUID of a request or a notice has come to.
    TAnswerBook answers_{timings_.AnswerRecords};

    // Its threads acknowledge through this router: stopped first.
    const std::unique_ptr<TFetchRunner> fetches_;
    // Ends the one call of a router made for it; gone before anything it touches.
    std::optional<std::stop_callback<std::function<void()>>> cancel_;
};
