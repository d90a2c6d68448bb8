#pragma once
// A stand-in for the server in the client's unit tests: it records every
// command a client sends, as the command's plain bytes, learns the session
// key pair from each Login (and keeps every pair), and sends the client
// whatever bytes a test builds by hand, under a session pair, as a reply to a
// recorded request or as a notice of its own. It answers nothing by itself
// but a Ding and an AddUser.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "RawWire.h"
#include "messaging/CommandInbox.h"
#include "messaging/SecureCmdRouter.h"

class TCaptureServer : public TSecureRouter {
public:
    explicit TCaptureServer(const TMessagingTimings& Timings);
    ~TCaptureServer() override;

    uint16_t Port() const { return LocalPort(); }
    TInbox Inbox;

    // To the client that sent the last command, under the key ID given (the
    // last Login's when none is) and sealed under that ID's key when a Login
    // made it, else under the last Login's key. A reply carries the
    // request's GUID.
    void SendToClient(const rawwire::Bytes& Body, const TReceived* Request = nullptr,
                      TSendMode Mode = TSendMode::smSend, const std::string& KeyID = {});

    std::string SessionKeyID() const;
    std::string SessionKey() const;

    std::shared_ptr<const TKey> GetKeyHolder() override;
    std::string LookupKey(const std::string& KeyID) override;

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;

private:
    friend class TCaptureWorker;
    void Received(TCommand& Cmd);

    mutable std::mutex mutex_;
    std::string keyID_, key_;
    std::map<std::string, std::string> pairs_;
    std::string clientHost_, clientPort_;
};
