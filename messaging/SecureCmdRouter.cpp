/*
 * Ties secure envelopes into the command router. Each call's reply and each message a worker
 * receives are opened by TSecureCmd::CreateFromMessage with the key hooks of the router or worker,
 * and the opened command then takes the ordinary path.
 */
#include "messaging/SecureCmdRouter.h"

#include "foundation/Logger.h"
#include "platform/Guid.h"

std::unique_ptr<TCommand> TSecureRouter::CallCommand(TCommand& Cmd) {
    auto reply = RequireReply(TransmitCommand(Cmd, TSendMode::smCall));
    // The lambda defers to LookupKey, so a key is looked up per envelope with the ID that envelope
    // names.
    return TSecureCmd::CreateFromMessage(
        *reply, [this](const std::string& KeyID) { return LookupKey(KeyID); }, GetKeyHolder().get());
}

TSecureWorker::TSecureWorker(TSecureRouter& Router) : TCmdWorker(Router), SecureRouter(Router) {}

void TSecureWorker::HandleMessage(std::unique_ptr<TUDPMessage> Msg) {
    if (LogActive())
        LogFmt("Secure Command Router has received message %s, Converting to Secure command",
               plat::GuidToString(Msg->GUID));
    // Held in a shared_ptr through the whole opening, so replacing the key pair meanwhile cannot
    // free the one in use.
    const std::shared_ptr<const TKey> keyHolder = GetKeyHolder();
    std::unique_ptr<TCommand> cmd = TSecureCmd::CreateFromMessage(
        *Msg, [this](const std::string& KeyID) { return LookupKey(KeyID); }, keyHolder.get());
    // The raw message is released before handling, so it does not stay alive while the command
    // runs.
    Msg.reset();
    HandleCommand(std::move(cmd));
}
