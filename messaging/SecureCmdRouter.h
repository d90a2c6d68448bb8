#pragma once
// The command router and worker for secure commands: what they send is the
// envelope of each command, and what arrives is opened with the keys that two
// hooks supply: the key pair whose private part opens public-key envelopes
// addressed to this side, and the symmetric key named by a key ID.
#include <memory>
#include <string>

#include "messaging/CmdRouter.h"
#include "messaging/SecureCmd.h"

class TKey;

class TSecureRouter : public TCmdRouter {
public:
    using TCmdRouter::TCmdRouter;

    // The reply is opened with GetKeyHolder and LookupKey and returned as a
    // TSecureCmd. No reply raises TWispException 8; a reply that does not open
    // raises its error to the caller.
    std::unique_ptr<TCommand> CallCommand(TCommand& Cmd) override;

    // The key pair that opens public-key envelopes addressed to this side; nil
    // when there is none (such envelopes then raise). The pair may be replaced
    // while the router runs: whoever opens an envelope holds its own share.
    virtual std::shared_ptr<const TKey> GetKeyHolder() = 0;
    // The symmetric key for a key ID; empty when there is none.
    virtual std::string LookupKey(const std::string& KeyID) = 0;
};

class TSecureWorker : public TCmdWorker {
public:
    explicit TSecureWorker(TSecureRouter& Router);

    // Message -> TSecureCmd -> HandleCommand. An envelope that does not open
    // raises, and the worker logs and drops the message.
    void HandleMessage(std::unique_ptr<TUDPMessage> Msg) override;

    virtual std::shared_ptr<const TKey> GetKeyHolder() = 0;
    virtual std::string LookupKey(const std::string& KeyID) = 0;

    TSecureRouter& SecureRouter;
};
