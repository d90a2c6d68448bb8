#pragma once
// The router and worker lifted from messages to commands: the router sends a
// command in one of the three send modes under the command's GUID, and every
// message that reaches a worker becomes a command for HandleCommand.
#include <memory>

#include "messaging/Command.h"
#include "messaging/MsgRouter.h"

class TCmdRouter : public TMsgRouter {
public:
    using TMsgRouter::TMsgRouter;

    // To the command's peer, or to the default peer when it has none, under the
    // command's GUID, so that replies and confirmations match it. The command
    // stays the caller's.
    virtual void SendCommand(TCommand& Cmd);
    // Confirmed: held and re-sent until a message with its GUID arrives.
    virtual void PostCommand(TCommand& Cmd);
    // Waits for the reply and returns it as a new command. No reply raises
    // TWispException 8.
    virtual std::unique_ptr<TCommand> CallCommand(TCommand& Cmd);

protected:
    // Cmd's bytes (its envelope, for a secure command) sent in Mode.
    std::unique_ptr<TUDPMessage> TransmitCommand(TCommand& Cmd, TSendMode Mode);
    // The reply of a call, or TWispException 8 when none came.
    static std::unique_ptr<TUDPMessage> RequireReply(std::unique_ptr<TUDPMessage> Reply);
};

class TCmdWorker : public TMsgWorker {
public:
    explicit TCmdWorker(TCmdRouter& Router);

    // Message -> command -> HandleCommand. Bytes that are no command raise (the
    // worker logs and drops them).
    void HandleMessage(std::unique_ptr<TUDPMessage> Msg) override;

    void SendCommand(TCommand& Cmd);
    void PostCommand(TCommand& Cmd);
    std::unique_ptr<TCommand> CallCommand(TCommand& Cmd);

    // Receives the command to own.
    virtual void HandleCommand(std::unique_ptr<TCommand> Cmd) = 0;

    TCmdRouter& CmdRouter;
};
