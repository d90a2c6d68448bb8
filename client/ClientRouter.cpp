#include "client/ClientRouter.h"

#include <algorithm>
#include <iterator>

#include "client/ClientWorker.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/Letter.h"
#include "messaging/User.h"
#include "platform/Guid.h"
#include "platform/ProgramVersion.h"

namespace {

constexpr int32_t LoginVersion = 2;
constexpr int32_t UserDetailsVersion = 2;
constexpr int SessionKeyLength = 16;
// The session pairs kept, the current one among them. A request still
// waiting goes again under the current pair once a login is accepted, so
// only answers already on their way come under an older one: many logins
// without one accepted are needed before any of those is lost.
constexpr size_t SessionPairsKept = 16;

// The bytes a kind-2 envelope puts around a body under a 36-character key ID,
// and the bytes reply 60 puts around a stored dispatch (code, version,
// status, message ID, data length).
constexpr size_t SymmetricEnvelopeOverhead = 2 + 4 + 36 + 4;
constexpr size_t FetchReplyOverhead = 2 + 4 + 2 + 8 + 4;
// The largest packed dispatch whose reply 60 the server can still deliver.
constexpr size_t MaxPackedDispatch = udp::MaxMessageSize - SymmetricEnvelopeOverhead - FetchReplyOverhead;
// The bytes request 50 puts around a packed dispatch besides the recipient's
// login ID (code, version, the ID's length, data length).
constexpr size_t SendRequestOverhead = 2 + 4 + 4 + 4;

TMessagingTimings ConnectionTestTimings(const TClientTimings& t) {
    TMessagingTimings m = t.Messaging;
    m.RetryTimeout = t.ConnectionTestRetry;
    m.MaxRetries = 0;
    return m;
}

}  // namespace

// ---- the answers

TAnswerBook::TAnswerBook(size_t Capacity) : capacity_(std::max<size_t>(1, Capacity)) {}

void TAnswerBook::Settle(const TGUID& GUID, TSettled How) {
    // A forgotten request's caller is settled first of its GUIDs: once it
    // goes, the request's answer is no longer waited for.
    if (const auto dropped = settled_.Add(GUID, How); dropped && dropped->second.Forgotten == dropped->first)
        untold_.erase(dropped->first);
}

std::unordered_map<TGUID, TAnswerBook::TUntold, TGuidHash>::iterator TAnswerBook::UntoldOf(
    const TGUID& GUID) {
    const TSettled* settled = settled_.Find(GUID);
    if (!settled || settled->Forgotten == TGUID{}) return untold_.end();
    return untold_.find(settled->Forgotten);
}

std::vector<TGUID> TAnswerBook::SettleRequest(TPlace Place) {
    std::vector<TGUID> guids;
    guids.reserve(1 + Place->Later.size());
    guids.push_back(Place->Caller);
    guids.insert(guids.end(), Place->Later.begin(), Place->Later.end());
    for (const TGUID& g : guids) {
        asked_.erase(g);
        Settle(g, {});
    }
    ListOf(Place->Confirmed).erase(Place);
    return guids;
}

void TAnswerBook::Forget(TPlace Place) {
    const TGUID caller = Place->Caller;
    const TSettled how{false, caller};
    // Waited for until its caller's GUID leaves the settled.
    untold_[caller] = TUntold{Place->Code, Place->Later.empty() ? caller : Place->Later.back()};
    asked_.erase(caller);
    Settle(caller, how);
    for (const TGUID& g : Place->Later) {
        asked_.erase(g);
        Settle(g, how);
    }
    ListOf(Place->Confirmed).erase(Place);
}

void TAnswerBook::MakeRoom(size_t Count) {
    // The oldest go first, and of those a request that may never be answered
    // before one the connection holds until it is.
    while (asked_.size() + Count > capacity_) {
        if (!unconfirmed_.empty())
            Forget(unconfirmed_.begin());
        else if (!confirmed_.empty())
            Forget(confirmed_.begin());
        else
            return;
    }
}

void TAnswerBook::Sent(const TGUID& GUID, TCommandCode Code, bool Confirmed) {
    std::lock_guard lock(mutex_);
    MakeRoom(1);
    TRequests& list = ListOf(Confirmed);
    list.push_back(TRequest{GUID, Code, Confirmed, {}});
    asked_[GUID] = std::prev(list.end());
}

void TAnswerBook::Unsent(const TGUID& GUID) {
    std::lock_guard lock(mutex_);
    if (const auto it = asked_.find(GUID); it != asked_.end()) {
        const TPlace place = it->second;
        for (const TGUID& g : place->Later)
            asked_.erase(g);
        asked_.erase(place->Caller);
        ListOf(place->Confirmed).erase(place);
    }
}

bool TAnswerBook::SentAgain(const TGUID& Earlier, const TGUID& GUID, TCommandCode Code) {
    std::lock_guard lock(mutex_);
    if (settled_.Find(GUID)) return false;
    if (const auto it = asked_.find(Earlier); it != asked_.end()) {
        // Sent again, it is as young as its newest copy, and held until answered.
        const TPlace place = it->second;
        confirmed_.splice(confirmed_.end(), ListOf(place->Confirmed), place);
        place->Confirmed = true;
        MakeRoom(1);
        // Unless making room forgot it: then it goes on among the settled.
        if (asked_.count(Earlier)) {
            place->Later.push_back(GUID);
            asked_[GUID] = place;
            return true;
        }
    }
    if (settled_.Find(Earlier)) {
        const auto untold = UntoldOf(Earlier);
        if (untold == untold_.end()) return false;
        untold->second.Newest = GUID;
        Settle(GUID, {false, untold->first});
        return true;
    }
    // Even its settled GUIDs are forgotten: it is held again from here.
    MakeRoom(2);
    confirmed_.push_back(TRequest{Earlier, Code, true, {GUID}});
    asked_[Earlier] = std::prev(confirmed_.end());
    asked_[GUID] = std::prev(confirmed_.end());
    return true;
}

std::vector<TGUID> TAnswerBook::GiveUp(const TGUID& GUID) {
    std::lock_guard lock(mutex_);
    if (const auto it = asked_.find(GUID); it != asked_.end()) return SettleRequest(it->second);
    if (const auto untold = UntoldOf(GUID); untold != untold_.end()) {
        std::vector<TGUID> guids{GUID};
        if (untold->second.Newest != GUID) guids.push_back(untold->second.Newest);
        untold_.erase(untold);
        return guids;
    }
    Settle(GUID, {});
    return {GUID};
}

bool TAnswerBook::Waiting(const TGUID& GUID) const {
    std::lock_guard lock(mutex_);
    if (asked_.count(GUID)) return true;
    const TSettled* settled = settled_.Find(GUID);
    return settled && settled->Forgotten != TGUID{} && untold_.count(settled->Forgotten);
}

TAnswerBook::TArrival TAnswerBook::Arrived(const TGUID& GUID, TCommandCode Code) {
    std::lock_guard lock(mutex_);
    TArrival arrival;
    // The server answers under the request's own code: anything else under
    // its GUID is no answer to it (bytes read under a wrong key).
    const auto mismatch = [&](TCommandCode asked) {
        if (asked == Code) return false;
        arrival.Verdict = TVerdict::Mismatch;
        arrival.Asked = asked;
        return true;
    };
    if (const auto it = asked_.find(GUID); it != asked_.end()) {
        if (mismatch(it->second->Code)) return arrival;
        arrival.Verdict = TVerdict::Answer;
        arrival.Caller = it->second->Caller;
        for (const TGUID& g : SettleRequest(it->second))
            if (g != GUID) arrival.Others.push_back(g);
        return arrival;
    }
    if (const TSettled* settled = settled_.Find(GUID)) {
        if (const auto untold = UntoldOf(GUID); untold != untold_.end()) {
            if (mismatch(untold->second.Code)) return arrival;
            arrival.Verdict = TVerdict::Answer;
            arrival.Caller = untold->first;
            if (untold->second.Newest != GUID) arrival.Others.push_back(untold->second.Newest);
            untold_.erase(untold);
            return arrival;
        }
        arrival.Verdict = settled->Notice ? TVerdict::Repeated : TVerdict::Late;
        return arrival;
    }
    Settle(GUID, {true, {}});
    arrival.Verdict = TVerdict::Notice;
    arrival.Caller = GUID;
    return arrival;
}

// ---- the lists of which the newest request counts

TGUID TNewestRequest::Replace(const TGUID& GUID) {
    std::lock_guard lock(mutex_);
    return std::exchange(guid_, GUID);
}

TGUID TNewestRequest::UnderWay() const {
    std::lock_guard lock(mutex_);
    return guid_;
}

bool TNewestRequest::Answered(const TGUID& GUID, const std::function<void()>& HandOn) {
    std::lock_guard lock(mutex_);
    if (GUID == TGUID{} || GUID != guid_) return false;
    guid_ = TGUID{};
    HandOn();
    return true;
}

// ---- the router

TClientRouter::TClientRouter(TClientEngine& Engine, int32_t Workers, std::string ServerPort,
                             std::string ServerAddress)
    : TSecureRouter(Workers, 1, std::move(ServerPort), std::move(ServerAddress),
                    Engine.Config().Timings.Messaging),
      ServerKey(Engine.ServerInfo.get()),
      engine_(&Engine),
      timings_(Engine.Config().Timings),
      fetches_(
          std::make_unique<TFetchRunner>(*this, timings_.AttachmentFetchers, timings_.MaxWaitingFetches)) {}

TClientRouter::TClientRouter(int32_t Workers, std::string ServerPort, std::string ServerAddress,
                             std::shared_ptr<const TKey> UserKey, const TKeyPart* ServerKey,
                             const TClientTimings& Timings, std::stop_token Cancel)
    : TSecureRouter(Workers, 1, std::move(ServerPort), std::move(ServerAddress), Timings.Messaging),
      ServerKey(ServerKey),
      engine_(nullptr),
      ownKey_(std::move(UserKey)),
      timings_(Timings) {
    // The call waits no longer, nor does a proxy that is slow to answer.
    if (Cancel.stop_possible())
        cancel_.emplace(std::move(Cancel), [this] {
            EndCalls();
            Terminate();
        });
}

TClientRouter::~TClientRouter() {
    Stop();
}

void TClientRouter::Stop() {
    if (fetches_) fetches_->Stop();
    TSecureRouter::Stop();
}

void TClientRouter::UseProxy(const TConnectionSettings& Settings) {
    UseSocks = Settings.UseSocks;
    if (!UseSocks) return;
    SocksHost = Settings.SocksServer;
    SocksPort = Settings.SocksPort;
    SocksVersion = Settings.SocksLevel;
    SocksAuth = Settings.SocksAuthentication;
    SocksUser = Settings.SocksUsercode;
    SocksPassword = Settings.SocksPassword;
}

std::unique_ptr<TMsgWorker> TClientRouter::CreateWorker() {
    return std::make_unique<TClientWorker>(*this);
}

// ---- keys

std::shared_ptr<const TKey> TClientRouter::GetKeyHolder() {
    return engine_ ? engine_->UserKey() : ownKey_;
}

std::string TClientRouter::LookupKey(const std::string& KeyID) {
    std::lock_guard lock(sessionMutex_);
    const auto it = pastKeys_.find(KeyID);
    return it == pastKeys_.end() ? sessionKey_ : it->second;
}

std::string TClientRouter::SessionKeyID() const {
    std::lock_guard lock(sessionMutex_);
    return sessionKeyID_;
}

std::string TClientRouter::SessionKey() const {
    std::lock_guard lock(sessionMutex_);
    return sessionKey_;
}

std::string TClientRouter::LoginID() const {
    std::lock_guard lock(sessionMutex_);
    return loginID_;
}

std::string TClientRouter::KeyOfID(const std::string& KeyID) const {
    std::lock_guard lock(sessionMutex_);
    auto it = pastKeys_.find(KeyID);
    return it == pastKeys_.end() ? std::string() : it->second;
}

TClientEngine& TClientRouter::RequireEngine(const char* what) const {
    if (!engine_) throw EClientRouter(std::string(what) + " needs the session router of a client");
    return *engine_;
}

std::unique_ptr<TSecureCmd> TClientRouter::Symmetric(TCommandCode Code, int32_t Version) {
    std::lock_guard lock(sessionMutex_);
    return SymmetricLocked(Code, Version);
}

std::unique_ptr<TSecureCmd> TClientRouter::SymmetricLocked(TCommandCode Code, int32_t Version) {
    // Before the first Login there is no key to encipher under.
    if (sessionKey_.empty())
        throw EClientRouter("Not logged in: command " + std::to_string(Code) + " cannot be sent yet");
    auto cmd = TSecureCmd::CreateSymmetric(Code, sessionKeyID_, sessionKey_);
    cmd->WriteVersion(Version);
    return cmd;
}

void TClientRouter::PostOne(TCommandCode Code, const std::string& Text) {
    auto cmd = Symmetric(Code);
    cmd->WriteString(Text);
    PostCommand(*cmd);
}

void TClientRouter::SendOne(TCommandCode Code, const std::string& Text) {
    auto cmd = Symmetric(Code);
    cmd->WriteString(Text);
    SendCommand(*cmd);
}

// ---- requests and their answers

void TClientRouter::SendCommand(TCommand& Cmd) {
    Ask(Cmd, TSendMode::smSend);
}

void TClientRouter::PostCommand(TCommand& Cmd) {
    Ask(Cmd, TSendMode::smConfirmed);
}

std::unique_ptr<TCommand> TClientRouter::CallCommand(TCommand& Cmd) {
    answers_.GiveUp(Cmd.GUID);
    return TSecureRouter::CallCommand(Cmd);
}

void TClientRouter::Ask(TCommand& Cmd, TSendMode Mode) {
    // Noted before it travels: the answer may come before this returns.
    answers_.Sent(Cmd.GUID, Cmd.Code, Mode == TSendMode::smConfirmed);
    try {
        TransmitCommand(Cmd, Mode);
    } catch (...) {
        answers_.Unsent(Cmd.GUID);
        throw;
    }
}

void TClientRouter::GiveUp(const TGUID& GUID) {
    if (GUID == TGUID{}) return;
    const std::vector<TGUID> guids = answers_.GiveUp(GUID);
    for (const TGUID& guid : guids)
        Withdraw(guid);
    // An acknowledgement given up is answered by none.
    std::lock_guard lock(acksMutex_);
    for (const TGUID& guid : guids)
        acks_.Take(guid);
}

TAnswerBook::TVerdict TClientRouter::Arrived(TCommand& Cmd) {
    TAnswerBook::TArrival arrival = answers_.Arrived(Cmd.GUID, Cmd.Code);
    const auto dropped = [&](const char* why) {
        LogFmt("Client: command %d under %s %s", static_cast<int>(Cmd.Code), plat::GuidToString(Cmd.GUID),
               why);
    };
    switch (arrival.Verdict) {
        case TAnswerBook::TVerdict::Answer:
            // Its copies still waiting would only be answered again.
            for (const TGUID& other : arrival.Others)
                Withdraw(other);
            Cmd.GUID = arrival.Caller;
            break;
        case TAnswerBook::TVerdict::Notice:
            break;
        case TAnswerBook::TVerdict::Repeated:
            dropped("came again; acted on once");
            break;
        case TAnswerBook::TVerdict::Late:
            dropped("answers a request answered already or given up; dropped");
            break;
        case TAnswerBook::TVerdict::Mismatch:
            dropped(("is no answer to request " + std::to_string(arrival.Asked) + " sent under it; dropped")
                        .c_str());
            break;
    }
    return arrival.Verdict;
}

bool TClientRouter::PingAnswered(const TGUID& GUID) {
    TClientEngine& engine = RequireEngine("PingAnswered");
    std::lock_guard lock(sessionMutex_);
    // A Ping given up leaves the flag to the one under way, if any.
    if (GUID != pingGuid_ || !engine.PingPending) return false;
    engine.PingPending = false;
    return true;
}

std::shared_ptr<const TKey> TClientRouter::LoginKey() {
    std::shared_ptr<const TKey> key = GetKeyHolder();
    if (!key || !key->Public || !key->Private) throw EClientRouter("There is no key pair to log in with");
    if (!ServerKey) throw EClientRouter("The server's key is not loaded");
    return key;
}

void TClientRouter::LoginWhenActive(const std::string& LoginID) {
    LoginKey();
    {
        std::lock_guard lock(activationMutex_);
        if (!activated_) {
            if (!activationFailed_) pendingLogin_ = LoginID;
            return;
        }
    }
    Login(LoginID);
}

void TClientRouter::OnActivated() {
    std::optional<std::string> login;
    {
        std::lock_guard lock(activationMutex_);
        activated_ = true;
        login.swap(pendingLogin_);
    }
    if (!login) return;
    try {
        Login(*login);
    } catch (const std::exception& e) {
        LogFmt("Client: the login could not be sent: %s", e.what());
        if (engine_) engine_->Events().Post(ev::LoginFailed{ecCannotConnect});
    }
}

void TClientRouter::OnActivationFailed(const std::string& Reason) {
    TSecureRouter::OnActivationFailed(Reason);
    bool starting = false;
    {
        std::lock_guard lock(activationMutex_);
        starting = !activated_;
        activationFailed_ = true;
        pendingLogin_.reset();
    }
    if (!engine_ || !starting) return;
    LogFmt("Client: the connection to %s:%s did not start: %s", Host(), Port(), Reason);
    engine_->Events().Post(ev::ErrorPosted{FormatError(ecCannotConnect)});
}

void TClientRouter::Login(const std::string& LoginID) {
    const std::shared_ptr<const TKey> key = LoginKey();
    const std::string signature = RSASignString(LoginID, *key->Private);
    const plat::ProgramVersion version = plat::GetProgramVersion();

    auto cmd = TSecureCmd::CreatePK(cmd::Login, ServerKey);
    TGUID replaced;
    {
        // From here on every symmetric envelope, either way, uses the new pair.
        std::lock_guard lock(sessionMutex_);
        replaced = loginGuid_;
        sessionKeyID_ = NewGUIDString();
        sessionKey_ = RandomString(SessionKeyLength);
        pastKeys_[sessionKeyID_] = sessionKey_;
        pastKeyOrder_.push_back(sessionKeyID_);
        while (pastKeyOrder_.size() > SessionPairsKept) {
            pastKeys_.erase(pastKeyOrder_.front());
            pastKeyOrder_.pop_front();
        }
        loginID_ = LoginID;
        loginGuid_ = cmd->GUID;
        loggedOut_ = false;
        cmd->WriteVersion(LoginVersion);
        cmd->WriteString(LoginID);
        cmd->WriteString(sessionKeyID_);
        cmd->WriteString(sessionKey_);
    }
    cmd->WriteObject(key->Public.get());
    cmd->WriteString(signature);
    cmd->WriteSmallInt(static_cast<int16_t>(version.Major));
    cmd->WriteSmallInt(static_cast<int16_t>(version.Minor));
    // An earlier Login still unanswered would, arriving after this one, set
    // the server back to a pair no longer in use; and its answer, should one
    // come, is not this one's.
    GiveUp(replaced);
    // A Ping sent under the old pair may never be answered in a way this
    // side can read: it is given up, so it neither holds back the next one
    // nor goes on beside it.
    if (engine_ && engine_->PingPending.exchange(false)) {
        TGUID ping;
        {
            std::lock_guard lock(sessionMutex_);
            ping = pingGuid_;
        }
        GiveUp(ping);
    }
    PostCommand(*cmd);
}

void TClientRouter::LoginAccepted() {
    std::string current;
    {
        std::lock_guard lock(sessionMutex_);
        reconnecting_ = false;
        current = sessionKeyID_;
    }
    // A server that has forgotten an older pair refuses what still waits
    // under it: sent again now under the current one, not only once its
    // re-sends have run out.
    auto stale = TakeWaiting([&current](const TWaitingMsgHolder& h) {
        const std::string keyID = TSecureCmd::KeyIDOf(h.Data);
        return !keyID.empty() && keyID != current;
    });
    for (auto& holder : stale) {
        try {
            SendAgain(std::move(holder), false);
        } catch (const std::exception& e) {
            LogFmt("Client: a command waiting under an older session was lost: %s", e.what());
        }
    }
}

int16_t TClientRouter::AddUser(const std::string& LoginID, const TKeyPart& PublicKey,
                               const std::string& Question, const std::string& Answer) {
    if (!ServerKey) throw EClientRouter("The server's key is not loaded");
    auto cmd = TSecureCmd::CreatePK(cmd::AddUser, ServerKey);
    cmd->WriteVersion(RequestVersion);
    cmd->WriteString(LoginID);
    cmd->WriteString(LoginID);
    cmd->WriteString(Question);
    cmd->WriteString(Answer);
    cmd->WriteObject(&PublicKey);
    cmd->WriteBoolean(false);
    auto reply = CallCommand(*cmd);
    reply->ReadVersion();
    return reply->ReadSmallInt();
}

void TClientRouter::Ping() {
    TClientEngine& engine = RequireEngine("Ping");
    // Read before the flag shows the Ping as under way, so no look at it
    // can see a time older than the Ping's.
    const auto now = Timings().GetClock().Now();
    const int64_t heard = MsgsReceived.load();
    std::unique_lock lock(sessionMutex_);
    // The server will not know the session until the new Login is answered,
    // and not at all after a Logout.
    if (reconnecting_ || loggedOut_) return;
    if (engine.PingPending.exchange(true)) return;
    try {
        auto cmd = SymmetricLocked(cmd::Ping, RequestVersion);
        pingGuid_ = cmd->GUID;
        silentSince_ = now;
        heard_ = heard;
        lock.unlock();
        PostCommand(*cmd);
    } catch (...) {
        engine.PingPending = false;
        throw;
    }
}

void TClientRouter::WatchPing() {
    TClientEngine& engine = RequireEngine("WatchPing");
    TGUID ping;
    {
        std::lock_guard lock(sessionMutex_);
        if (!engine.PingPending || reconnecting_ || loggedOut_) return;
        const auto now = Timings().GetClock().Now();
        // Anything from the server shows it is there: the Ping may still be
        // answered, through its re-sends.
        if (const int64_t received = MsgsReceived.load(); received != heard_) {
            heard_ = received;
            silentSince_ = now;
        }
        if (now - silentSince_ < timings_.PingAnswerWait) return;
        reconnecting_ = true;
        ping = pingGuid_;
    }
    Log("Client: the server has not answered the Ping; the connection is lost");
    GiveUp(ping);
    engine.PingPending = false;
    engine.Events().Post(ev::ConnectionLost{});
    // A server that restarted knows no session: only a new Login can tell
    // whether it still knows the user.
    LoginAgain();
}

bool TClientRouter::LoginAgain() {
    std::lock_guard hold(logoutMutex_);
    std::string loginID;
    {
        std::lock_guard lock(sessionMutex_);
        if (loggedOut_) {
            Log("Client: the session was ended by a Logout; not logging in again");
            return false;
        }
        loginID = loginID_;
    }
    Login(loginID);
    return true;
}

void TClientRouter::Ding() {
    auto cmd = TSecureCmd::CreateClear(cmd::Ding);
    cmd->WriteVersion(RequestVersion);
    auto reply = CallCommand(*cmd);
    reply->ReadVersion();
    if (reply->ReadSmallInt() != 0) throw EClientRouter("Bad response from Ding");
}

TGUID TClientRouter::RequestFriendship(const std::string& LoginID, const std::string& Text) {
    auto cmd = Symmetric(cmd::RequestFriendship);
    cmd->WriteString(LoginID);
    cmd->WriteString(Text);
    PostCommand(*cmd);
    return cmd->GUID;
}

void TClientRouter::ReplyFriendship(const std::string& LoginID, TFriendshipReply Answer) {
    auto cmd = Symmetric(cmd::ReplyFriendship);
    cmd->WriteString(LoginID);
    cmd->WriteEnumR(Answer);
    PostCommand(*cmd);
}

std::vector<uint8_t> TClientRouter::PackForSending(const std::string& Recipient, const TDispatch& Dispatch,
                                                   const TKeyPart& RecipientKey) {
    std::vector<uint8_t> packed = Dispatch.PackPK(RecipientKey);
    // The server must be able to hand it on in its reply to the recipient's
    // fetch; anything larger would be refused there, or dropped on the way.
    // And request 50 itself, with the recipient's login ID (up to 64
    // characters) in it, must fit in one message.
    const size_t around = SymmetricEnvelopeOverhead + SendRequestOverhead + Recipient.size();
    const size_t maxMessage = udp::MaxMessageSize;
    const size_t limit = std::min(MaxPackedDispatch, around < maxMessage ? maxMessage - around : 0);
    if (packed.size() > limit)
        throw EClientRouter("The message is too large to send: it takes " + std::to_string(packed.size()) +
                            " bytes packed, and at most " + std::to_string(limit) +
                            " bytes can be delivered.");
    return packed;
}

void TClientRouter::SendMessage(const std::string& Recipient, const TDispatch& Dispatch,
                                const TKeyPart& RecipientKey) {
    const std::vector<uint8_t> packed = PackForSending(Recipient, Dispatch, RecipientKey);
    auto cmd = Symmetric(cmd::SendMessage);
    cmd->WriteString(Recipient);
    cmd->WriteData(packed.data(), static_cast<int32_t>(packed.size()));
    const auto* letter = dynamic_cast<const TLetter*>(&Dispatch);
    if (!letter) return PostCommand(*cmd);
    // Held before it travels: the answer may come before PostCommand returns.
    {
        std::lock_guard lock(lettersMutex_);
        if (const auto dropped =
                letters_.Add(cmd->GUID, TUnconfirmedLetter{Recipient, PlainTextOf(letter->Body.get())}))
            LogFmt("Client: too many letters unconfirmed; the one to %s is no longer kept in mind",
                   dropped->second.Recipient);
    }
    try {
        PostCommand(*cmd);
    } catch (...) {
        // It never went out, and the caller hears of that.
        LetterConfirmed(cmd->GUID);
        throw;
    }
}

void TClientRouter::LetterConfirmed(const TGUID& GUID) {
    std::lock_guard lock(lettersMutex_);
    letters_.Take(GUID);
}

std::vector<TUnconfirmedLetter> TClientRouter::UnconfirmedLetters() const {
    std::lock_guard lock(lettersMutex_);
    std::vector<TUnconfirmedLetter> letters;
    for (const auto& sent : letters_.Items())
        letters.push_back(sent.second);
    return letters;
}

bool TClientRouter::FetchMessage(int64_t MessageID) {
    TClientEngine& engine = RequireEngine("FetchMessage");
    const std::string id = std::to_string(MessageID);
    if (!engine.FetchedIDs.AddIfAbsent(id)) return false;
    try {
        auto cmd = Symmetric(cmd::FetchMessage);
        cmd->WriteInt64(MessageID);
        PostCommand(*cmd);
    } catch (...) {
        // Not asked for after all: a later notice or Ping may ask again.
        engine.FetchedIDs.Remove(id);
        throw;
    }
    return true;
}

void TClientRouter::AckMessage(int64_t MessageID) {
    auto cmd = Symmetric(cmd::AckMessage);
    cmd->WriteInt64(MessageID);
    // Held before it travels: the answer may come before PostCommand returns.
    {
        std::lock_guard lock(acksMutex_);
        acks_.Add(cmd->GUID, MessageID);
    }
    try {
        PostCommand(*cmd);
    } catch (...) {
        std::lock_guard lock(acksMutex_);
        acks_.Take(cmd->GUID);
        throw;
    }
}

void TClientRouter::AckAnswered(const TGUID& GUID, int16_t Status) {
    std::optional<int64_t> acked;
    {
        std::lock_guard lock(acksMutex_);
        acked = acks_.Take(GUID);
    }
    if (!acked) return;
    const int64_t id = *acked;
    // Refused, the server may offer the message again: what it needs stays.
    if (Status != 0) return;
    if (fetches_) fetches_->Acknowledged(id);
    // The server holds the message no more: a notice or a Ping's list naming
    // it can only be late, and asking for it finds nothing.
    if (engine_) {
        const std::string key = std::to_string(id);
        engine_->FetchedIDs.Remove(key);
        engine_->DeliveredIDs.Remove(key);
    }
}

void TClientRouter::AckMOTDs(int32_t Count) {
    auto cmd = Symmetric(cmd::AckMOTDs);
    cmd->WriteInteger(Count);
    PostCommand(*cmd);
}

void TClientRouter::AskForList(TNewestRequest& Newest, TCommandCode Code) {
    auto cmd = Symmetric(Code);
    // The list asked for before tells no more than this one will, and,
    // answered after it, would tell what no longer holds.
    GiveUp(Newest.Replace(cmd->GUID));
    PostCommand(*cmd);
}

void TClientRouter::HandOnList(TNewestRequest& Newest, const TGUID& GUID, TEngineEvent&& List) {
    TClientEngine& engine = RequireEngine("A list");
    if (!Newest.Answered(GUID, [&] { engine.Events().Post(std::move(List)); }))
        LogFmt("Client: a list under %s answers a request given up; dropped", plat::GuidToString(GUID));
}

void TClientRouter::GetMOTDs() {
    AskForList(motds_, cmd::GetMOTDs);
}

void TClientRouter::MotdsArrived(const TGUID& GUID, std::unique_ptr<TLinkedList> Motds) {
    HandOnList(motds_, GUID, ev::Motds{std::move(Motds)});
}

void TClientRouter::FriendsArrived(const TGUID& GUID, ev::FriendStates States) {
    HandOnList(friends_, GUID, std::move(States));
}

void TClientRouter::DeleteFriend(const std::string& LoginID) {
    PostOne(cmd::DeleteFriend, LoginID);
}

void TClientRouter::AddIgnore(const std::string& LoginID) {
    PostOne(cmd::AddIgnore, LoginID);
}

void TClientRouter::RemoveIgnore(const std::string& LoginID) {
    PostOne(cmd::RemoveIgnore, LoginID);
}

void TClientRouter::GetFriendDetails(const std::string& LoginID) {
    SendOne(cmd::GetFriendDetails, LoginID);
}

void TClientRouter::UpdateUserDetails(const std::string& FullName, bool PublishID, bool ValidateFriends,
                                      const std::string& EmailAddress, const std::string& Persona,
                                      const std::string& Question, const std::string& Answer) {
    auto cmd = Symmetric(cmd::UpdateUserDetails, UserDetailsVersion);
    cmd->WriteString(FullName);
    cmd->WriteBoolean(PublishID);
    cmd->WriteBoolean(ValidateFriends);
    cmd->WriteString(EmailAddress);
    cmd->WriteString(Persona);
    cmd->WriteString(Question);
    cmd->WriteString(Answer);
    PostCommand(*cmd);
}

void TClientRouter::GetFriends() {
    AskForList(friends_, cmd::GetFriends);
}

void TClientRouter::FriendsChanged() {
    // However many refusals come at once, one list answers them all.
    const TGUID underWay = friends_.UnderWay();
    if (underWay != TGUID{} && answers_.Waiting(underWay)) return;
    GetFriends();
}

void TClientRouter::Logout() {
    std::lock_guard hold(logoutMutex_);
    {
        std::lock_guard lock(sessionMutex_);
        loggedOut_ = true;
    }
    auto cmd = Symmetric(cmd::Logout);
    SendCommand(*cmd);
}

void TClientRouter::CreateChat(const std::string& Name, TChatKind Kind, const std::string& Description) {
    auto cmd = Symmetric(cmd::CreateChat);
    cmd->WriteChar(static_cast<char>(Kind));
    cmd->WriteString(Description);
    cmd->WriteString(Name);
    PostCommand(*cmd);
}

void TClientRouter::JoinChat(const std::string& ChatID) {
    PostOne(cmd::JoinChat, ChatID);
}

void TClientRouter::SendChatMessage(const std::string& Text, const std::string& ChatID,
                                    const std::string& ChatKey) {
    auto cmd = Symmetric(cmd::SendChatMessage);
    cmd->WriteString(ChatID);
    cmd->WriteString(ChatKey.empty() ? Text : EncryptString(Text, ChatKey));
    PostCommand(*cmd);
}

void TClientRouter::LeaveChat(const std::string& ChatID, const std::string& LoginID) {
    auto cmd = Symmetric(cmd::LeaveChat);
    cmd->WriteString(ChatID);
    cmd->WriteString(LoginID);
    PostCommand(*cmd);
}

void TClientRouter::CloseChat(const std::string& ChatID) {
    PostOne(cmd::CloseChat, ChatID);
}

void TClientRouter::SearchUsers(int32_t Flags, const std::string& Key) {
    auto cmd = Symmetric(cmd::SearchUsers);
    cmd->WriteInteger(Flags);
    cmd->WriteString(Key);
    SendCommand(*cmd);
}

void TClientRouter::SearchForums(bool InTitle, bool InDescription, const std::string& Key) {
    auto cmd = Symmetric(cmd::SearchForums);
    cmd->WriteBoolean(InTitle);
    cmd->WriteBoolean(InDescription);
    cmd->WriteString(Key);
    SendCommand(*cmd);
}

void TClientRouter::GetIgnoreList() {
    auto cmd = Symmetric(cmd::GetIgnoreList);
    SendCommand(*cmd);
}

TGUID TClientRouter::UpdateKey(const TKeyPart& PublicKey) {
    auto cmd = Symmetric(cmd::UpdateKey);
    cmd->WriteObject(&PublicKey);
    const TGUID sent = cmd->GUID;
    SendCommand(*cmd);
    return sent;
}

void TClientRouter::SetStatus(int16_t Status) {
    auto cmd = Symmetric(cmd::SetStatus);
    cmd->WriteSmallInt(Status);
    SendCommand(*cmd);
}

const TKeyPart* TClientRouter::FriendKey(const std::string& LoginID) const {
    TClientEngine& engine = RequireEngine("A letter to a friend");
    const TFriend* f = engine.Friends ? engine.Friends->FindFriend(LoginID) : nullptr;
    return f ? f->PublicKey.get() : nullptr;
}

std::string TClientRouter::OwnID() const {
    TClientEngine& engine = RequireEngine("A letter to a friend");
    if (!engine.Identity) throw EClientRouter("There is no identity to send from");
    return engine.Identity->UserID;
}

bool TClientRouter::InviteToChat(const std::string& LoginID, const std::string& Text,
                                 const std::string& ChatID, const std::string& ChatKey) {
    const TKeyPart* key = FriendKey(LoginID);
    if (!key) return false;
    const TRequest invitation(OwnID(), LoginID, rtChatInvitation, Text, ChatID, ChatKey, 0);
    SendMessage(LoginID, invitation, *key);
    return true;
}

bool TClientRouter::SendTextMessage(const std::string& LoginID, const std::string& Text) {
    const TKeyPart* key = FriendKey(LoginID);
    if (!key) return false;
    SendMessage(LoginID, *TLetter::CreateText(OwnID(), "", Text, LoginID), *key);
    return true;
}

void TClientRouter::AnswerNotice(const TCommand& Notice) {
    std::unique_ptr<TSecureCmd> answer;
    {
        std::lock_guard lock(sessionMutex_);
        if (sessionKey_.empty()) throw EClientRouter("Not logged in: a notice cannot be answered yet");
        answer = TSecureCmd::CreateSymmetricReply(Notice, sessionKeyID_, sessionKey_);
    }
    answer->WriteVersion(RequestVersion);
    // A reply, not a request: nothing answers it.
    TSecureRouter::SendCommand(*answer);
}

// ---- failure

void TClientRouter::OnMessageFailed(std::unique_ptr<TWaitingMsgHolder> Holder) {
    SendAgain(std::move(Holder), true);
}

void TClientRouter::SendAgain(std::unique_ptr<TWaitingMsgHolder> Holder, bool Warn) {
    const std::vector<uint8_t>& data = Holder->Data;
    const int kind = data.size() >= 2 ? data[0] | (data[1] << 8) : -1;
    std::vector<uint8_t> resend;
    TCommandCode code = 0;
    const TGUID guid = plat::NewGuid();
    if (kind == static_cast<int>(TEnvelopeKind::ekPublicKey)) {
        // Only a Login goes confirmed under the server's key. One that a later
        // Login replaced would set the server back to a pair no longer in use.
        bool replaced = false;
        {
            std::lock_guard lock(sessionMutex_);
            replaced = Holder->GUID != loginGuid_;
            if (!replaced) loginGuid_ = guid;
        }
        if (replaced) {
            Log("Client: an undelivered Login was replaced by a later one; dropped");
            GiveUp(Holder->GUID);
            return;
        }
        code = cmd::Login;
        resend = data;
    } else {
        auto sent = TSecureCmd::CreateFromMessage(
            *Holder, [this](const std::string& KeyID) { return KeyOfID(KeyID); }, nullptr);
        code = sent->Code;
        // One Ping at a time: the keep-alive sends the next one.
        if (code == cmd::Ping) {
            Log("Client: a Ping went unanswered through all its re-sends; dropped");
            {
                std::lock_guard lock(sessionMutex_);
                if (Holder->GUID == pingGuid_ && engine_) engine_->PingPending = false;
            }
            GiveUp(Holder->GUID);
            return;
        }
        // The server counts an acknowledgement of messages of the day from the
        // first it still holds: one that reached it, sent again under a new
        // GUID, would drop messages never stored. Unanswered, they are offered
        // again, and every accepted login asks for them anew.
        if (code == cmd::AckMOTDs || code == cmd::GetMOTDs) {
            LogFmt("Client: command %d was not confirmed; dropped", static_cast<int>(code));
            GiveUp(Holder->GUID);
            return;
        }
        if (sent->Kind == TEnvelopeKind::ekSymmetric) {
            std::unique_ptr<TSecureCmd> fresh;
            {
                std::lock_guard lock(sessionMutex_);
                // The server knows only the newest pair of a user that logged
                // in again since.
                if (sent->KeyID != sessionKeyID_)
                    fresh = TSecureCmd::CreateSymmetric(code, sessionKeyID_, sessionKey_);
            }
            if (fresh) {
                const std::vector<uint8_t> body = sent->TCommand::GetBuffer();
                fresh->SetBuffer(body.data(), body.size());
                resend = fresh->GetBuffer();
            } else {
                resend = data;
            }
        } else {
            resend = data;
        }
    }
    // Its answer, under whichever GUID it comes, is told under its caller's;
    // once one has come there is nothing left to send.
    if (!answers_.SentAgain(Holder->GUID, guid, code)) {
        LogFmt("Client: command %d was answered meanwhile, or given up; not sent again", static_cast<int>(code));
        return;
    }
    LogFmt("Client: command %d was not confirmed; sending it again", static_cast<int>(code));
    if (Warn && engine_) engine_->Events().Post(ev::Undeliverable{code});
    TransmitMessage(Holder->PeerHost, Holder->PeerPort, resend.data(), static_cast<int32_t>(resend.size()),
                    TSendMode::smConfirmed, &guid);
    // Answered through an earlier GUID, or given up, while it went out: it is
    // not held for re-sends.
    if (!answers_.Waiting(guid)) Withdraw(guid);
}

// ---- the connection test

int32_t TClientRouter::TestConnection(const TConnectionSettings& Settings, const TClientTimings& Timings,
                                      std::stop_token Cancel) {
    TClientTimings timings = Timings;
    timings.Messaging = ConnectionTestTimings(Timings);
    TClientRouter router(2, Settings.ServerPort, Settings.ServerAddress, nullptr, nullptr, timings,
                         std::move(Cancel));
    router.UseProxy(Settings);
    int32_t result = -1;
    try {
        router.Start(true);
        if (router.Active()) {
            const plat::MonotonicClock& clock = timings.Messaging.GetClock();
            const auto start = clock.Now();
            router.Ding();
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Since(start));
            result = static_cast<int32_t>(std::min<int64_t>(elapsed.count(), INT32_MAX));
        }
    } catch (const std::exception& e) {
        LogFmt("Client: the connection test failed: %s", e.what());
    }
    router.Stop();
    return result;
}
