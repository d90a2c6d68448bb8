#include "client/ClientWorker.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "messaging/AttachmentArchive.h"
#include "messaging/ChatMessages.h"
#include "messaging/Friends.h"
#include "messaging/Letter.h"
#include "messaging/RichMessage.h"
#include "messaging/RtfDocument.h"
#include "platform/Files.h"
#include "platform/Format.h"

namespace {

// A reply or notice whose content is not what its code promises.
TQ_EXCEPTION(EClientWorker, Exception);

// Reads a list that must hold only items of class T; nil reads as an empty
// list. Whatever its stream says, the list owns what was read into it.
template <class T>
std::unique_ptr<TLinkedList> ReadListOf(TCommand& cmd) {
    std::unique_ptr<TLinkedList> list = cmd.ReadObjectAs<TLinkedList>();
    if (!list) return std::make_unique<TLinkedList>(&T::StaticClass(), coOwner);
    list->TakeOwnership();
    TLinkedListIterator it(*list);
    while (it.Next(1)) {
        TObject* item = it.Current();
        if (!dynamic_cast<T*>(item))
            throw EClientWorker("A list of " + std::string(T::StaticClass().Name) + " holds " +
                                (item ? "a " + std::string(item->ClassName()) : std::string("nil")));
    }
    return list;
}

std::unique_ptr<TWordList> ReadWords(TCommand& cmd) {
    std::unique_ptr<TWordList> words = cmd.ReadObjectAs<TWordList>();
    return words ? std::move(words) : std::make_unique<TWordList>();
}

// The events that carry presence carry only the values the protocol names.
void ClampStates(TLinkedList& states) {
    TLinkedListIterator it(states);
    while (it.Next(1)) {
        auto* state = static_cast<TFriendState*>(it.Current());
        state->State = ClampPresence(state->State);
    }
}

// The letter reaches the user interface once (a reply that came twice is not
// shown again). The server is told it arrived only once the user interface
// has stored it, so a letter is never let go of before it is safe.
void Deliver(TClientRouter& router, int64_t id, std::unique_ptr<TDispatch> dispatch,
             TAttachmentClaims::TClaim claim = {}) {
    if (router.Engine()->DeliveredIDs.AddIfAbsent(std::to_string(id)))
        router.Engine()->Events().Post(ev::LetterArrived{std::move(dispatch), id, std::move(claim)});
}

// What a peer may send through the server: letters, and requests (the
// server's own notices of friendships come as requests too). Anything else
// (a stored message, an index entry) would reach the store as if it were the
// program's own.
bool FromAPeer(const TDispatch& dispatch) {
    const TClass& type = dispatch.ClassInfo();
    return &type == &TLetter::StaticClass() || &type == &TRequest::StaticClass();
}

// A Ping's answer lists at most what fits into one message: a list this long
// may have been cut short, and leaving a message out says nothing then.
constexpr size_t kUncutPingList = 1000;

constexpr std::string_view kKeptArchiveExtension = ".arc";
// The digest part of a kept archive's name: a SHA-1 digest in base64 made safe
// for a file name, without its padding.
constexpr size_t kKeptDigestChars = 27;

// The message a kept archive's file name names; nothing for any other name.
std::optional<int64_t> KeptArchiveMessage(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || !name.ends_with(kKeptArchiveExtension) ||
        name.size() != dot + 1 + kKeptDigestChars + kKeptArchiveExtension.size())
        return std::nullopt;
    int64_t id = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + dot, id);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + dot) return std::nullopt;
    return id;
}

}  // namespace

std::string KeptArchiveName(const std::string& Folder, int64_t MessageID, const TLetter& Letter) {
    std::string digest = HashString(Letter.Sender + '\0' + Letter.TransferID + '\0' + Letter.AttachmentKey);
    digest.erase(digest.find_last_not_of('=') + 1);
    std::replace(digest.begin(), digest.end(), '/', '_');
    std::replace(digest.begin(), digest.end(), '+', '-');
    return Folder + std::to_string(MessageID) + "." + digest + std::string(kKeptArchiveExtension);
}

TClientWorker::TClientWorker(TClientRouter& Router) : TSecureWorker(Router), Router(Router) {}

std::shared_ptr<const TKey> TClientWorker::GetKeyHolder() {
    return Router.GetKeyHolder();
}

std::string TClientWorker::LookupKey(const std::string& KeyID) {
    return Router.LookupKey(KeyID);
}

void TClientWorker::Post(TEngineEvent&& Event) {
    Router.Engine()->Events().Post(std::move(Event));
}

void TClientWorker::PostError(const std::string& Text) {
    Post(ev::ErrorPosted{Text, "Error", 0x10});
}

void TClientWorker::HandleCommand(std::unique_ptr<TCommand> Cmd) {
    try {
        // The workers of a router for one call have no one to tell.
        if (!Router.Engine()) {
            LogFmt("Client: command %d for a router without an engine dropped", static_cast<int>(Cmd->Code));
            return;
        }
        switch (Router.Arrived(*Cmd)) {
            case TAnswerBook::TVerdict::Answer:
            case TAnswerBook::TVerdict::Notice:
                return Dispatch(*Cmd);
            case TAnswerBook::TVerdict::Repeated:
                // Sent again because the answer that confirms it was lost:
                // it is confirmed again, and nothing else.
                if (Cmd->Code == cmd::FriendState) Router.AnswerNotice(*Cmd);
                return;
            case TAnswerBook::TVerdict::Late:
            case TAnswerBook::TVerdict::Mismatch:
                return;
        }
    } catch (const std::exception& e) {
        LogFmt("Client: command %d dropped: %s", static_cast<int>(Cmd->Code), e.what());
    } catch (...) {
        LogFmt("Client: command %d dropped", static_cast<int>(Cmd->Code));
    }
}

void TClientWorker::Dispatch(TCommand& Cmd) {
    switch (Cmd.Code) {
        case cmd::Login:
            return HandleLogin(Cmd);
        case cmd::Ping:
            return HandlePing(Cmd);
        case cmd::NewMessage:
            return HandleNewMessage(Cmd);
        case cmd::RequestFriendship:
            return HandleRequestFriendship(Cmd);
        case cmd::SendMessage:
            return HandleSendMessage(Cmd);
        case cmd::FetchMessage:
            return HandleFetchMessage(Cmd);
        case cmd::GetMOTDs:
            return HandleMOTDs(Cmd);
        case cmd::FriendState:
            return HandleFriendState(Cmd);
        case cmd::GetFriendDetails:
            return HandleGetFriendDetails(Cmd);
        case cmd::GetFriends:
            return HandleGetFriends(Cmd);
        case cmd::JoinChat:
            return HandleChatJoin(Cmd);
        case cmd::ChatMessage:
            return HandleChatMessage(Cmd);
        case cmd::ChatLeave:
            return HandleChatLeave(Cmd);
        case cmd::ChatClosed:
            return HandleChatClosed(Cmd);
        case cmd::SearchUsers:
            return HandleSearchUsers(Cmd);
        case cmd::SearchForums:
            return HandleSearchForums(Cmd);
        case cmd::GetIgnoreList:
            return HandleGetIgnoreList(Cmd);
        case cmd::UpdateKey:
            return HandleUpdateKey(Cmd);
        case cmd::AckMessage:
            return HandleAckMessage(Cmd);
        default:
            return HandleOther(Cmd);
    }
}

void TClientWorker::HandleOther(TCommand& Cmd) {
    if (Cmd.ReadVersion() < 1) return;
    ShowStatus(Cmd, Cmd.ReadSmallInt());
}

void TClientWorker::ShowStatus(const TCommand& Cmd, int16_t Status, const std::string& Argument) {
    if (Status == 0) return;
    const std::string text = StatusText(Status, Argument);
    if (text.empty()) {
        LogFmt("Client: command %d with status %d, which has no text; not shown", static_cast<int>(Cmd.Code),
               static_cast<int>(Status));
        return;
    }
    PostError(text);
    // The other side may have ended the friendship: the list the server
    // holds now is reconciled as at login, so it can be asked for again.
    if (Status == ecNotAFriend) Router.FriendsChanged();
}

void TClientWorker::HandleAckMessage(TCommand& Cmd) {
    if (Cmd.ReadVersion() < 1) return;
    const int16_t status = Cmd.ReadSmallInt();
    Router.AckAnswered(Cmd.GUID, status);
    ShowStatus(Cmd, status);
}

void TClientWorker::HandleLogin(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        Post(ev::LoginFailed{status});
        return;
    }
    Log("Client received a Login User cmd");
    Router.LoginAccepted();
    // Posted before the two requests go out, so their results are always
    // taken off after it.
    Post(ev::LoggedIn{});
    Router.GetFriends();
    Router.GetMOTDs();
}

void TClientWorker::HandlePing(TCommand& Cmd) {
    // Answered, whatever the reply holds: the next Ping may go out, however
    // long the fetches below take. Cleared once, here: a Ping sent during
    // those fetches is under way until its own answer. The answer to a Ping
    // given up is not that of the one under way, and changes nothing.
    if (!Router.PingAnswered(Cmd.GUID)) {
        Log("Client: the answer to a Ping no longer under way; dropped");
        return;
    }

    Log("Client received a Ping cmd");
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status == ecLoginUnknown) {
        Router.LoginAgain();
        return;
    }
    if (status != 0) return;
    std::vector<int64_t> ids;
    {
        const std::unique_ptr<TLinkedList> list = ReadListOf<TWrapInt64>(Cmd);
        TLinkedListIterator it(*list);
        while (it.Next(1))
            ids.push_back(static_cast<TWrapInt64*>(it.Current())->Value);
    }
    Router.Fetches()->Waiting(ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        LogFmt("Fetching message %d", ids[i]);
        // Only a request that went out now is followed by a pause.
        if (Router.FetchMessage(ids[i]) && i + 1 < ids.size() && !PauseBetweenFetches()) return;
    }
}

bool TClientWorker::PauseBetweenFetches() {
    const plat::MonotonicClock& clock = Router.Timings().GetClock();
    return SleepUntil(clock, clock.Now() + Router.ClientTimings().FetchPacing,
                      Router.Timings().ClockPollSlice);
}

void TClientWorker::HandleNewMessage(TCommand& Cmd) {
    Cmd.ReadVersion();
    Router.FetchMessage(Cmd.ReadInt64());
}

void TClientWorker::HandleRequestFriendship(TCommand& Cmd) {
    if (Cmd.ReadVersion() < 1) return;
    const int16_t status = Cmd.ReadSmallInt();
    ShowStatus(Cmd, status);
    // The window that asked keeps what the user typed until it hears this.
    Post(ev::FriendshipRequestAnswered{Cmd.GUID, status});
}

void TClientWorker::HandleSendMessage(TCommand& Cmd) {
    Router.LetterConfirmed(Cmd.GUID);
    const int32_t version = Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status == 0) return;
    const std::string argument = version >= 2 ? Cmd.ReadString() : std::string();
    ShowStatus(Cmd, status, argument);
}

void TClientWorker::HandleFetchMessage(TCommand& Cmd) {
    Cmd.ReadVersion();
    if (Cmd.ReadSmallInt() != 0) return;
    Log("Message arriving");
    const int64_t id = Cmd.ReadInt64();
    std::vector<uint8_t> data = Cmd.ReadData();

    std::unique_ptr<TDispatch> dispatch;
    try {
        const std::shared_ptr<const TKey> key = GetKeyHolder();
        if (!key || !key->Private) throw EClientWorker("there is no key to open it with");
        dispatch = TDispatch::Unpack(data.data(), data.size(), std::string(), key->Private.get());
    } catch (const std::exception& e) {
        LogFmt("Client: message %d could not be opened: %s", id, e.what());
        // Fetching it again could not help: it is acknowledged, and the user told.
        PostError("Message " + std::to_string(id) +
                  " from the server could not be opened and has been discarded.");
        Router.AckMessage(id);
        return;
    }
    std::fill(data.begin(), data.end(), 0);
    if (!FromAPeer(*dispatch)) {
        // Neither shown, stored nor acknowledged.
        LogFmt("Client: message %d from %s is a %s, which no peer sends; dropped", id, dispatch->Sender,
               std::string(dispatch->ClassName()));
        return;
    }

    auto* letter = dynamic_cast<TLetter*>(dispatch.get());
    if (!letter || letter->TransferID.empty()) return Deliver(Router, id, std::move(dispatch));

    LogFmt("About to request/fetch attachments. ID=%s", letter->TransferID);
    std::unique_ptr<TLetter> owned(static_cast<TLetter*>(dispatch.release()));
    switch (Router.Fetches()->Take(id, owned)) {
        case TFetchRunner::TTake::Delivered:
            // A reply that came again: neither fetched nor shown again; the
            // user interface acknowledges the letter once it is stored.
        case TFetchRunner::TTake::Taken:
        case TFetchRunner::TTake::InHand:
            // Posted by the runner once the attachments are in.
        case TFetchRunner::TTake::Refused:
            return;
    }
}

// ---- the attachment fetches

class TFetchRunner::TFetchThread : public TThread {
public:
    explicit TFetchThread(TFetchRunner& owner) : owner_(owner) {}

protected:
    void Execute() override { owner_.Run(); }

private:
    TFetchRunner& owner_;
};

TFetchRunner::TFetchRunner(TClientRouter& Router, size_t Threads, size_t MaxWaiting)
    : router_(Router),
      maxThreads_(std::max<size_t>(1, Threads)),
      maxWaiting_(MaxWaiting),
      maxKeptBytes_(Router.ClientTimings().MaxKeptArchiveBytes) {
    if (!Router.Engine()) return;
    // Archives kept by earlier sessions and runs count from the start.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Router.Engine()->FetchedDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const plat::TFileStatus status = plat::FileStatus(it->path().string(), false);
        if (status.Regular && KeptArchiveMessage(it->path().filename().string()))
            keptBytes_ += static_cast<uint64_t>(status.Size);
    }
}

TFetchRunner::~TFetchRunner() {
    Stop();
}

TFetchRunner::TTake TFetchRunner::Take(int64_t MessageID, std::unique_ptr<TLetter>& Letter) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        LeaveOnServer(MessageID, "the client is stopping");
        return TTake::Refused;
    }
    // Delivered is looked at first: the runner marks a letter delivered a
    // moment before it leaves inHand_.
    if (router_.Engine()->DeliveredIDs.Contains(std::to_string(MessageID))) return TTake::Delivered;
    if (inHand_.count(MessageID)) return TTake::InHand;
    if (waiting_.size() >= maxWaiting_) {
        LeaveOnServer(MessageID, "too many letters are waiting for their attachments");
        return TTake::Refused;
    }
    // One thread more when every thread has a letter of its own, up to the bound.
    if (running_ + waiting_.size() >= threads_.size() && threads_.size() < maxThreads_) {
        auto thread = plat::MakeThread<TFetchThread>(*this);
        thread->Start();
        threads_.push_back(std::move(thread));
    }
    inHand_.insert(MessageID);
    waiting_.push_back(TJob{MessageID, std::move(Letter)});
    wake_.notify_one();
    return TTake::Taken;
}

void TFetchRunner::Stop() {
    std::deque<TJob> dropped;
    std::vector<plat::ThreadPtr<TFetchThread>> threads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(waiting_);
        threads.swap(threads_);
    }
    cancel_.request_stop();
    wake_.notify_all();
    // Each ends the letter in hand, whose fetch fails at once now.
    threads.clear();
    for (const TJob& job : dropped)
        LeaveOnServer(job.MessageID, "the client is stopping");
    std::lock_guard lock(mutex_);
    inHand_.clear();
    told_.clear();
}

void TFetchRunner::Run() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopped_ || !waiting_.empty(); });
            if (stopped_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            ++running_;
        }
        const std::optional<std::string> left = Complete(job);
        {
            std::lock_guard lock(mutex_);
            --running_;
            inHand_.erase(job.MessageID);
        }
        // Only once out of hand: the fetch asked for next is taken, not
        // answered for by this one.
        if (left) LeaveOnServer(job.MessageID, *left);
    }
}

std::optional<std::string> TFetchRunner::Complete(TJob& Job) {
    TLetter& letter = *Job.Letter;
    TAttachmentClaims::TClaim claim;
    try {
        claim = FetchAttachments(Job.MessageID, letter);
    } catch (const EAttachmentWriteError& e) {
        // Nothing is wrong with the letter or its sender: it waits on the
        // server until its attachments can be written here.
        if (!cancel_.stop_requested()) TellNotWritten(Job.MessageID, letter, e.what());
        return e.what();
    } catch (const std::exception& e) {
        // Cut short by stopping: it comes again, attachments and all.
        if (cancel_.stop_requested()) return e.what();
        LogFmt("Client: the attachments of message %d could not be had: %s", Job.MessageID, e.what());
        router_.Engine()->Events().Post(ev::ErrorPosted{
            plat::Format("A message from %s has arrived with an attachment, but attempts to retrieve the "
                         "attachment from them have failed.",
                         letter.Sender)});
        letter.TransferID.clear();
    }
    {
        std::lock_guard lock(mutex_);
        told_.erase(Job.MessageID);
    }
    try {
        Deliver(router_, Job.MessageID, std::move(Job.Letter), std::move(claim));
    } catch (const std::exception& e) {
        LogFmt("Client: message %d could not be handed on: %s", Job.MessageID, e.what());
    }
    return std::nullopt;
}

TAttachmentClaims::TClaim TFetchRunner::FetchAttachments(int64_t MessageID, TLetter& Letter) {
    TClientEngine& engine = *router_.Engine();
    const std::string archive = KeptArchiveName(engine.FetchedDir, MessageID, Letter);
    if (!plat::FileStatus(archive).Exists) {
        // Our own folder: made again should it have gone meanwhile.
        WriteLocally(engine.FetchedDir, [&] {
            if (!plat::FileStatus(engine.FetchedDir).Exists) ForcePrivateDirectory(engine.FetchedDir);
        });
        // Room among the kept archives, held from the size line until the
        // archive is kept or its fetch has failed.
        uint64_t held = 0;
        struct TRelease {
            TFetchRunner& runner;
            uint64_t& held;
            ~TRelease() {
                std::lock_guard lock(runner.mutex_);
                runner.comingBytes_ -= held;
            }
        } release{*this, held};
        const auto roomFor = [&](int64_t size) {
            HoldKeptRoom(held, static_cast<uint64_t>(std::max<int64_t>(size, 0)));
            CheckRoomToFetch(engine.TempDir, engine.AttachDir, engine.FetchedDir, size);
        };
        // Before the sender is asked, what can be known without the size.
        roomFor(0);
        engine.XMit->FetchFile(Letter.TransferID, Letter.SenderHost, Letter.SenderPort, archive, roomFor,
                               cancel_.get_token());
        std::lock_guard lock(mutex_);
        comingBytes_ -= held;
        keptBytes_ += held;
        held = 0;
    }
    {
        std::lock_guard lock(mutex_);
        kept_[MessageID] = archive;
    }
    TAttachmentClaims::TClaim claim = engine.AttachmentClaims->NewClaim();
    try {
        Letter.Attachments =
            UnpackAttachments(archive, Letter.AttachmentKey, engine.TempDir, engine.AttachDir, {},
                              [&] { return claim.NewCopy(engine.AttachDir); });
    } catch (const EAttachmentWriteError&) {
        // Kept for the letter to come again once this machine can write it.
        throw;
    } catch (...) {
        // The archive itself is bad: fetched again, it would be no better.
        const uint64_t freed = DeleteKept(archive);
        std::lock_guard lock(mutex_);
        kept_.erase(MessageID);
        CountOut(freed);
        throw;
    }
    return claim;
}

void TFetchRunner::HoldKeptRoom(uint64_t& Held, uint64_t Size) {
    std::lock_guard lock(mutex_);
    const uint64_t others = keptBytes_ + comingBytes_ - Held;
    if (others > 0 && (others >= maxKeptBytes_ || Size > maxKeptBytes_ - others))
        throw EAttachmentWriteError(
            "The attachments of letters not yet stored take all the room set aside for them in \"" +
            router_.Engine()->FetchedDir + "\".");
    comingBytes_ += Size - Held;
    Held = Size;
}

uint64_t TFetchRunner::DeleteKept(const std::string& Archive) {
    const plat::TFileStatus status = plat::FileStatus(Archive, false);
    if (!status.Regular || !plat::RemoveFile(Archive)) return 0;
    return static_cast<uint64_t>(status.Size);
}

void TFetchRunner::CountOut(uint64_t Bytes) {
    // Never below nothing, should a file have been changed behind our back.
    keptBytes_ -= std::min(Bytes, keptBytes_);
}

void TFetchRunner::Acknowledged(int64_t MessageID) {
    std::string archive;
    {
        std::lock_guard lock(mutex_);
        const auto it = kept_.find(MessageID);
        if (it == kept_.end()) return;
        archive = std::move(it->second);
        kept_.erase(it);
    }
    const uint64_t freed = DeleteKept(archive);
    std::lock_guard lock(mutex_);
    CountOut(freed);
}

void TFetchRunner::Waiting(const std::vector<int64_t>& MessageIDs) {
    const TClientEngine* engine = router_.Engine();
    if (!engine) return;
    const std::set<int64_t> listed(MessageIDs.begin(), MessageIDs.end());
    std::set<int64_t> unlisted;
    std::lock_guard lock(mutex_);
    std::vector<std::pair<int64_t, std::string>> doomed;
    if (MessageIDs.size() < kUncutPingList) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(engine->FetchedDir, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::optional<int64_t> id = KeptArchiveMessage(it->path().filename().string());
            if (!id || listed.count(*id) || inHand_.count(*id)) continue;
            // Left out twice: an answer composed before the letter came
            // cannot account for that.
            if (unlisted_.count(*id))
                doomed.emplace_back(*id, it->path().string());
            else
                unlisted.insert(*id);
        }
    }
    for (const auto& [id, archive] : doomed) {
        LogFmt("Client: the archive kept for message %d goes: the server holds the message no more", id);
        CountOut(DeleteKept(archive));
        kept_.erase(id);
    }
    unlisted_.swap(unlisted);
}

void TFetchRunner::TellNotWritten(int64_t MessageID, const TLetter& Letter, const std::string& Why) {
    LogFmt("Client: the attachments of message %d could not be written: %s", MessageID, Why);
    {
        std::lock_guard lock(mutex_);
        // Not again at each Ping that brings it while the cause lasts.
        if (!told_.insert(MessageID).second) return;
    }
    router_.Engine()->Events().Post(ev::ErrorPosted{
        plat::Format("A message from %s has arrived with an attachment, but the attachment could not be "
                     "stored: %s\r\nThe message stays on the server and is fetched again later.",
                     PeerTextToUtf8(Letter.Sender), Why)});
}

void TFetchRunner::LeaveOnServer(int64_t MessageID, const std::string& Why) {
    LogFmt("Client: message %d left on the server: %s", MessageID, Why);
    router_.Engine()->FetchedIDs.Remove(std::to_string(MessageID));
}

void TClientWorker::HandleMOTDs(TCommand& Cmd) {
    Cmd.ReadVersion();
    if (Cmd.ReadSmallInt() != 0) return;
    Log("MOTDs arriving");
    const int32_t count = Cmd.ReadInteger();
    std::unique_ptr<TLinkedList> motds = ReadListOf<TMOTD>(Cmd);
    // The server drops as many as it is told of, once they are stored
    // (TClientEngine::MotdsStored): only those it counted are handed on.
    while (motds->Count() > std::max(count, 0)) {
        const std::unique_ptr<TObject> uncounted(motds->ExtractLast());
    }
    Router.MotdsArrived(Cmd.GUID, std::move(motds));
}

void TClientWorker::HandleGetFriends(TCommand& Cmd) {
    Cmd.ReadVersion();
    if (Cmd.ReadSmallInt() != 0) return;
    ev::FriendStates states;
    states.PublishID = Cmd.ReadBoolean();
    states.ValidateFriends = Cmd.ReadBoolean();
    states.States = ReadListOf<TFriendState>(Cmd);
    ClampStates(*states.States);
    Router.FriendsArrived(Cmd.GUID, std::move(states));
}

void TClientWorker::HandleFriendState(TCommand& Cmd) {
    // The answer confirms the notice to the server, whatever it says; it
    // goes first, so a notice that cannot be read is not sent again for ever.
    Router.AnswerNotice(Cmd);
    Cmd.ReadVersion();
    if (Cmd.ReadSmallInt() != 0) return;
    std::string id = Cmd.ReadString();
    const int16_t state = Cmd.ReadSmallInt();
    Post(ev::FriendStateChanged{std::move(id), ClampPresence(state)});
}

void TClientWorker::HandleGetFriendDetails(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    const std::string id = Cmd.ReadString();
    std::unique_ptr<TFriendDetails> details;
    if (status == 0) {
        details = Cmd.ReadObjectAs<TFriendDetails>();
        if (details) details->State = ClampPresence(details->State);
    }
    if (!details) {
        details = std::make_unique<TFriendDetails>();
        details->ID = id;
    }
    Post(ev::FriendDetails{std::move(details), status});
}

void TClientWorker::HandleChatJoin(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    std::string chatID = Cmd.ReadString();
    if (status != 0) {
        Post(ev::ChatEvent{std::make_unique<TChatCloseMsg>(std::move(chatID), status)});
        return;
    }
    const std::unique_ptr<TWordList> members = ReadWords(Cmd);
    Post(ev::ChatEvent{std::make_unique<TChatJoinMsg>(std::move(chatID), *members)});
}

void TClientWorker::HandleChatMessage(TCommand& Cmd) {
    Cmd.ReadVersion();
    Cmd.ReadSmallInt();
    std::string chatID = Cmd.ReadString();
    std::string from = Cmd.ReadString();
    std::string text = Cmd.ReadString();
    Post(ev::ChatEvent{std::make_unique<TChatMessage>(std::move(chatID), std::move(from), std::move(text))});
}

void TClientWorker::HandleChatLeave(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        ShowStatus(Cmd, status);
        return;
    }
    std::string chatID = Cmd.ReadString();
    std::string user = Cmd.ReadString();
    Post(ev::ChatEvent{std::make_unique<TChatLeaveMsg>(std::move(chatID), std::move(user))});
}

void TClientWorker::HandleChatClosed(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        ShowStatus(Cmd, status);
        return;
    }
    Post(ev::ChatEvent{std::make_unique<TChatCloseMsg>(Cmd.ReadString(), 0)});
}

void TClientWorker::HandleSearchUsers(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        ShowStatus(Cmd, status);
        Post(ev::SearchResult{});
        return;
    }
    Post(ev::SearchResult{ReadListOf<TFriendSearch>(Cmd)});
}

void TClientWorker::HandleSearchForums(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        ShowStatus(Cmd, status);
        Post(ev::ForumSearchResult{});
        return;
    }
    Post(ev::ForumSearchResult{ReadListOf<TForumsSearch>(Cmd)});
}

void TClientWorker::HandleGetIgnoreList(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        ShowStatus(Cmd, status);
        return;
    }
    Post(ev::IgnoreList{ReadWords(Cmd)});
}

void TClientWorker::HandleUpdateKey(TCommand& Cmd) {
    Cmd.ReadVersion();
    Post(ev::KeyUpdated{Cmd.ReadSmallInt(), Cmd.GUID});
}
