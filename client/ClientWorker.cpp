#include "client/ClientWorker.h"

#include <algorithm>

#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/ChatMessages.h"
#include "messaging/Friends.h"
#include "messaging/Letter.h"
#include "messaging/RichMessage.h"
#include "platform/Format.h"

namespace {

// A reply or notice whose content is not what its code promises.
TQ_EXCEPTION(EClientWorker, Exception);

// Reads a list that must hold only items of class T; nil reads as an empty list.
template <class T>
std::unique_ptr<TLinkedList> ReadListOf(TCommand& cmd) {
    std::unique_ptr<TLinkedList> list = cmd.ReadObjectAs<TLinkedList>();
    if (!list) return std::make_unique<TLinkedList>(&T::StaticClass(), coOwner);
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

}  // namespace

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
        Dispatch(*Cmd);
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
        default:
            return HandleOther(Cmd);
    }
}

void TClientWorker::HandleOther(TCommand& Cmd) {
    if (Cmd.ReadVersion() < 1) return;
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) PostError(FormatError(status));
}

void TClientWorker::HandleLogin(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        Post(ev::LoginFailed{status});
        return;
    }
    Log("Client received a Login User cmd");
    // Posted before the two requests go out, so their results are always
    // taken off after it.
    Post(ev::LoggedIn{});
    Router.GetFriends();
    Router.GetMOTDs();
}

void TClientWorker::HandlePing(TCommand& Cmd) {
    TClientEngine& engine = *Router.Engine();
    // Whatever happens below, the next Ping may go out.
    struct TClearPending {
        std::atomic<bool>& Flag;
        ~TClearPending() { Flag = false; }
    } clear{engine.PingPending};

    Log("Client received a Ping cmd");
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status == ecLoginUnknown) {
        Router.Login(Router.LoginID());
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
    for (size_t i = 0; i < ids.size(); ++i) {
        LogFmt("Fetching message %d", ids[i]);
        // Only a request that went out now is followed by a pause.
        if (Router.FetchMessage(ids[i]) && i + 1 < ids.size() && !PauseBetweenFetches()) return;
    }
}

bool TClientWorker::PauseBetweenFetches() {
    const plat::MonotonicClock& clock = Router.Timings().GetClock();
    const auto pacing = Router.ClientTimings().FetchPacing;
    const auto slice = std::max<int64_t>(1, Router.Timings().ClockPollSlice.count());
    const auto start = clock.Now();
    while (!Terminated()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(pacing - clock.Since(start));
        if (left.count() <= 0) return true;
        if (!WaitUnlessTerminated(static_cast<uint32_t>(std::min<int64_t>(left.count(), slice))))
            return false;
    }
    return false;
}

void TClientWorker::HandleNewMessage(TCommand& Cmd) {
    Cmd.ReadVersion();
    Router.FetchMessage(Cmd.ReadInt64());
}

void TClientWorker::HandleSendMessage(TCommand& Cmd) {
    const int32_t version = Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status == 0) return;
    const std::string argument = version >= 2 ? Cmd.ReadString() : std::string();
    PostError(FormatError(status, argument));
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

    if (auto* letter = dynamic_cast<TLetter*>(dispatch.get()); letter && !letter->TransferID.empty()) {
        LogFmt("About to request/fetch attachments. ID=%s", letter->TransferID);
        try {
            FetchAttachments(*letter);
        } catch (const std::exception& e) {
            LogFmt("Client: the attachments of message %d could not be had: %s", id, e.what());
            PostError(
                plat::Format("A message from %s has arrived with an attachment, but attempts to retrieve "
                             "the attachment from them have failed.",
                             letter->Sender));
            letter->TransferID.clear();
        }
    }
    // A reply that comes twice (a re-sent fetch crossing the first reply) is
    // acknowledged again but shown once.
    if (Router.Engine()->DeliveredIDs.AddIfAbsent(std::to_string(id)))
        Post(ev::LetterArrived{std::move(dispatch)});
    Router.AckMessage(id);
}

void TClientWorker::FetchAttachments(TLetter& Letter) {
    // The attachment transfer fills this in; until it does, a letter arrives
    // without its attachments.
    LogFmt("Client: attachments of a letter from %s are not fetched", Letter.Sender);
}

void TClientWorker::HandleMOTDs(TCommand& Cmd) {
    Cmd.ReadVersion();
    if (Cmd.ReadSmallInt() != 0) return;
    Log("MOTDs arriving");
    const int32_t count = Cmd.ReadInteger();
    Post(ev::Motds{ReadListOf<TMOTD>(Cmd)});
    if (count > 0) Router.AckMOTDs(count);
}

void TClientWorker::HandleGetFriends(TCommand& Cmd) {
    Cmd.ReadVersion();
    if (Cmd.ReadSmallInt() != 0) return;
    ev::FriendStates states;
    states.PublishID = Cmd.ReadBoolean();
    states.ValidateFriends = Cmd.ReadBoolean();
    states.States = ReadListOf<TFriendState>(Cmd);
    ClampStates(*states.States);
    Post(std::move(states));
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
        PostError(FormatError(status));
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
        PostError(FormatError(status));
        return;
    }
    Post(ev::ChatEvent{std::make_unique<TChatCloseMsg>(Cmd.ReadString(), 0)});
}

void TClientWorker::HandleSearchUsers(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        PostError(FormatError(status));
        Post(ev::SearchResult{});
        return;
    }
    Post(ev::SearchResult{ReadListOf<TFriendSearch>(Cmd)});
}

void TClientWorker::HandleSearchForums(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        PostError(FormatError(status));
        Post(ev::ForumSearchResult{});
        return;
    }
    Post(ev::ForumSearchResult{ReadListOf<TForumsSearch>(Cmd)});
}

void TClientWorker::HandleGetIgnoreList(TCommand& Cmd) {
    Cmd.ReadVersion();
    const int16_t status = Cmd.ReadSmallInt();
    if (status != 0) {
        PostError(FormatError(status));
        return;
    }
    Post(ev::IgnoreList{ReadWords(Cmd)});
}

void TClientWorker::HandleUpdateKey(TCommand& Cmd) {
    Cmd.ReadVersion();
    Post(ev::KeyUpdated{Cmd.ReadSmallInt()});
}
