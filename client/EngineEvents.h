#pragma once
// What the engine tells the user interface. Engine threads post events to one
// sink; the user interface takes them off in the order they were posted, on its
// own thread. Posting never blocks and never waits for the user interface, so
// no engine lock is ever held across it. Each event owns its objects; events
// still queued when the sink goes are freed with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "client/AttachmentClaims.h"
#include "foundation/objList.h"
#include "foundation/objSet.h"
#include "messaging/ChatMessages.h"
#include "messaging/Friends.h"
#include "messaging/Letter.h"
#include "platform/GuidType.h"

// Presence of the client itself. Only the low 7 bits name the state.
enum TClientState : uint8_t {
    csConnecting = 0,
    csStarting = 1,
    csOnline = 2,
    csDoNotDisturb = 3,
    csLoggingOff = 4,
    csAway = 5,
};

namespace ev {

// An error for the message service, already formatted. Flags are the message
// box's icon: 0x10 error, 0x30 warning, 0x40 information.
struct ErrorPosted {
    std::string Text;
    std::string Caption = "Error";
    uint32_t Flags = 0x10;
};
// The server accepted the login; posted before the friends list and the
// messages of the day are asked for, so it is always taken off first.
struct LoggedIn {};
struct LoginFailed {
    int16_t Status = 0;
};
// The friends list with presence, and the account flags the server holds.
struct FriendStates {
    std::unique_ptr<TLinkedList> States;  // of TFriendState or TFriendDetails
    bool PublishID = false;
    bool ValidateFriends = true;
};
// A letter or request a peer sent through the server. The server keeps it
// until it is acknowledged, and that is the user interface's to do once the
// letter is stored (TClientEngine::MessageStored), or to leave undone so that
// it is offered again (TClientEngine::MessageNotStored). Nothing to
// acknowledge without a MessageID.
struct LetterArrived {
    explicit LetterArrived(std::unique_ptr<TDispatch> Dispatch, std::optional<int64_t> MessageID = std::nullopt,
                           TAttachmentClaims::TClaim Claim = {})
        : Dispatch(std::move(Dispatch)), MessageID(MessageID), Claim(std::move(Claim)) {}
    std::unique_ptr<TDispatch> Dispatch;
    std::optional<int64_t> MessageID;
    // The letter's attachment copies, held until the event is done with:
    // stored or dropped.
    TAttachmentClaims::TClaim Claim{};
};
struct ChatEvent {
    std::unique_ptr<TChatMsg> Event;
};
struct SearchResult {
    std::unique_ptr<TLinkedList> Rows;  // of TFriendSearch; nil after an error
};
struct IgnoreList {
    std::unique_ptr<TWordList> IDs;
};
struct KeyUpdated {
    int16_t Status = 0;
    TGUID Request{};  // of the key update it answers
};
// A confirmed command went unanswered through every re-send; it has been
// sent again under a new GUID.
struct Undeliverable {
    int16_t Code = 0;
};
// The server's answer to one friendship request: GUID is the one
// RequestFriendship gave, whatever GUID a re-send of it went under; Status 0
// took it (an error has been posted too).
struct FriendshipRequestAnswered {
    TGUID GUID{};
    int16_t Status = 0;
};
// The server stopped answering: the client is no longer online, and it is
// logging in again (ev::LoggedIn or ev::LoginFailed follows once the server
// answers).
struct ConnectionLost {};
struct FriendStateChanged {
    std::string ID;
    int16_t State = 0;  // 0..3 (ClampPresence)
};
// The server keeps them until told how many of the first are stored
// (TClientEngine::MotdsStored); those not acknowledged come at the next logon.
struct Motds {
    std::unique_ptr<TLinkedList> Items;  // of TMOTD
};
struct ForumSearchResult {
    std::unique_ptr<TLinkedList> Rows;  // of TForumsSearch; nil after an error
};
struct FriendDetails {
    std::unique_ptr<TFriendDetails> Details;  // always set; empty but for the ID on error
    int16_t Status = 0;
};

}  // namespace ev

using TEngineEvent = std::variant<ev::ErrorPosted, ev::LoggedIn, ev::LoginFailed, ev::FriendStates,
                                  ev::LetterArrived, ev::ChatEvent, ev::SearchResult, ev::IgnoreList,
                                  ev::KeyUpdated, ev::Undeliverable, ev::FriendStateChanged, ev::Motds,
                                  ev::ForumSearchResult, ev::FriendDetails, ev::FriendshipRequestAnswered,
                                  ev::ConnectionLost>;

// Implemented by the user interface (and by tests). Any thread may post; the
// implementation appends to one first-in first-out queue and returns.
class IEngineEvents {
public:
    virtual ~IEngineEvents() = default;
    virtual void Post(TEngineEvent&& Event) noexcept = 0;
};
