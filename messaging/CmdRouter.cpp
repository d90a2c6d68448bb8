/*
 * Lifts message routing to commands: an outgoing command becomes a byte buffer sent under its GUID
 * in one of three modes, and each arriving message becomes a command handed to HandleCommand. The
 * worker's send methods only forward to its router.
 */
#include "messaging/CmdRouter.h"

#include <limits>

#include "foundation/Logger.h"
#include "messaging/Errors.h"
#include "platform/Guid.h"

namespace {

// Status raised when a call's reply never arrives.
constexpr TErrorCode NoResponse = 8;

}  // namespace

std::unique_ptr<TUDPMessage> TCmdRouter::TransmitCommand(TCommand& Cmd, TSendMode Mode) {
    const std::vector<uint8_t> data = Cmd.GetBuffer();
    // Send and SendTo take an int32 size, so larger buffers are refused before the narrowing cast.
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw ECommandError("A command of " + std::to_string(data.size()) + " bytes cannot be sent");
    const auto size = static_cast<int32_t>(data.size());
    if (Cmd.PeerHost.empty()) return Send(data.data(), size, Mode, &Cmd.GUID);
    return SendTo(Cmd.PeerHost, Cmd.PeerPort, data.data(), size, Mode, &Cmd.GUID);
}

std::unique_ptr<TUDPMessage> TCmdRouter::RequireReply(std::unique_ptr<TUDPMessage> Reply) {
    if (!Reply) throw TWispException(NoResponse);
    return Reply;
}

void TCmdRouter::SendCommand(TCommand& Cmd) {
    TransmitCommand(Cmd, TSendMode::smSend);
}

void TCmdRouter::PostCommand(TCommand& Cmd) {
    TransmitCommand(Cmd, TSendMode::smConfirmed);
}

std::unique_ptr<TCommand> TCmdRouter::CallCommand(TCommand& Cmd) {
    // Only smCall waits for a reply; SendCommand and PostCommand discard what TransmitCommand
    // returns.
    auto reply = RequireReply(TransmitCommand(Cmd, TSendMode::smCall));
    return TCommand::CreateFromMessage(*reply);
}

TCmdWorker::TCmdWorker(TCmdRouter& Router) : TMsgWorker(Router), CmdRouter(Router) {}

void TCmdWorker::HandleMessage(std::unique_ptr<TUDPMessage> Msg) {
    if (LogActive())
        LogFmt("Command Router has received message %s, Converting to command",
               plat::GuidToString(Msg->GUID));
    auto cmd = TCommand::CreateFromMessage(*Msg);
    // The command holds its own copy of the bytes, so the message is freed before a possibly long
    // HandleCommand runs.
    Msg.reset();
    HandleCommand(std::move(cmd));
}

void TCmdWorker::SendCommand(TCommand& Cmd) {
    CmdRouter.SendCommand(Cmd);
}

void TCmdWorker::PostCommand(TCommand& Cmd) {
    CmdRouter.PostCommand(Cmd);
}

std::unique_ptr<TCommand> TCmdWorker::CallCommand(TCommand& Cmd) {
    return CmdRouter.CallCommand(Cmd);
}
