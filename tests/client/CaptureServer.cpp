/*
 * Test server that records what clients send and replies on demand. Each router worker passes
 * every decoded command to the server, which records it, keeps the sender's address and, for code
 * 10, stores the session pair the command carries, all under one mutex. The constructor starts the
 * router and the destructor stops it. LookupKey returns the last pair's key whatever ID is asked
 * for, while SendToClient picks among all recorded pairs.
 */
#include "CaptureServer.h"

#include "TestClient.h"
#include "crypto/Keys.h"

class TCaptureWorker : public TSecureWorker {
public:
    explicit TCaptureWorker(TCaptureServer& Server) : TSecureWorker(Server), server_(Server) {}
    std::shared_ptr<const TKey> GetKeyHolder() override { return server_.GetKeyHolder(); }
    std::string LookupKey(const std::string& KeyID) override { return server_.LookupKey(KeyID); }
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override { server_.Received(*Cmd); }

private:
    TCaptureServer& server_;
};

TCaptureServer::TCaptureServer(const TMessagingTimings& Timings)
    : TSecureRouter(1, 0, "0", "127.0.0.1", Timings) {
    Start(true);
}

TCaptureServer::~TCaptureServer() {
    Stop();
}

std::unique_ptr<TMsgWorker> TCaptureServer::CreateWorker() {
    return std::make_unique<TCaptureWorker>(*this);
}

std::shared_ptr<const TKey> TCaptureServer::GetKeyHolder() {
    return clienttest::TestKey(0);
}

// The key ID is ignored, so a datagram under any ID is opened with the last Login's key.
std::string TCaptureServer::LookupKey(const std::string&) {
    std::lock_guard lock(mutex_);
    return key_;
}

std::string TCaptureServer::SessionKeyID() const {
    std::lock_guard lock(mutex_);
    return keyID_;
}

std::string TCaptureServer::SessionKey() const {
    std::lock_guard lock(mutex_);
    return key_;
}

void TCaptureServer::Received(TCommand& Cmd) {
    // Taken before the Login's fields are read below.
    TReceived r = TReceived::Of(Cmd);
    {
        std::lock_guard lock(mutex_);
        // Kept for every command, so a send with no request goes to whoever spoke last.
        clientHost_ = Cmd.PeerHost;
        clientPort_ = Cmd.PeerPort;
        if (Cmd.Code == 10) {
            // Version, login ID, then the pair the client made.
            Cmd.ReadVersion();
            // The login ID, read only to reach the pair.
            Cmd.ReadString();
            keyID_ = Cmd.ReadString();
            key_ = Cmd.ReadString();
            // A key ID seen again overwrites its earlier key.
            pairs_[keyID_] = key_;
        }
    }
    // Recorded before it is answered, so a caller that has its answer finds
    // the record.
    Inbox.Put(std::move(r));
    // Answered at once with a clear reply of version 1 and status 0.
    if (Cmd.Code == 32 || Cmd.Code == 20) {
        auto reply = TSecureCmd::CreateClearReply(Cmd);
        reply->WriteVersion(1);
        reply->WriteSmallInt(0);
        SendCommand(*reply);
    }
}

void TCaptureServer::SendToClient(const rawwire::Bytes& Body, const TReceived* Request, TSendMode Mode,
                                  const std::string& KeyID) {
    std::unique_ptr<TSecureCmd> cmd;
    {
        std::lock_guard lock(mutex_);
        // Example: an empty KeyID takes the last Login's ID and key, and an ID absent from pairs_
        // such as "not-a-key-id" keeps its own label but is sealed under the last key.
        const auto pair = pairs_.find(KeyID);
        cmd = TSecureCmd::CreateSymmetric(0, KeyID.empty() ? keyID_ : KeyID,
                                          pair == pairs_.end() ? key_ : pair->second);
        cmd->PeerHost = clientHost_;
        cmd->PeerPort = clientPort_;
    }
    cmd->SetBuffer(Body.data(), Body.size());
    // A reply takes the request's GUID and address over those read above.
    if (Request) {
        cmd->GUID = Request->GUID;
        cmd->PeerHost = Request->PeerHost;
        cmd->PeerPort = Request->PeerPort;
    }
    // Only smConfirmed goes through PostCommand; every other mode uses SendCommand.
    if (Mode == TSendMode::smConfirmed)
        PostCommand(*cmd);
    else
        SendCommand(*cmd);
}
