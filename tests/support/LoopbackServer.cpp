/*
 * Runs a local server of the client's protocol. TServerRouter, a TSecureRouter on Config.Host and
 * a port, creates TServerWorker instances that pass each secure command to TServerState::Handle
 * and send the replies through TLoopbackServer::Send. A THousekeeping thread calls Tick every
 * HousekeepingPoll to send what expiring sessions produce. The router can stall, holding arriving
 * messages in order until Release, and Stop remembers the port so that a later Start binds the
 * same one.
 */
#include "LoopbackServer.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "messaging/Letter.h"
#include "messaging/MessagingClasses.h"
#include "messaging/SecureCmdRouter.h"

// ---- the router and its workers

class TServerWorker : public TSecureWorker {
public:
    TServerWorker(TSecureRouter& Router, TLoopbackServer& Server) : TSecureWorker(Router), server_(Server) {}

    std::shared_ptr<const TKey> GetKeyHolder() override { return server_.Key(); }
    std::string LookupKey(const std::string& KeyID) override { return server_.State().LookupKey(KeyID); }

    // Commands that are not a TSecureCmd are dropped unanswered; the state's replies are sent at
    // once.
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override {
        auto* secure = dynamic_cast<TSecureCmd*>(Cmd.get());
        if (!secure) return;
        server_.Send(server_.State().Handle(*secure));
    }

private:
    TLoopbackServer& server_;
};

class TServerRouter : public TSecureRouter {
public:
    TServerRouter(TLoopbackServer& Server, const TLoopbackServerConfig& Config, std::string Port)
        : TSecureRouter(Config.Workers, 0, std::move(Port), Config.Host, Config.Timings), server_(Server) {}
    // Stops the router while this class's members, including held_, still exist.
    ~TServerRouter() override { Stop(); }

    std::shared_ptr<const TKey> GetKeyHolder() override { return server_.Key(); }
    std::string LookupKey(const std::string& KeyID) override { return server_.State().LookupKey(KeyID); }

    // Read by FailedNotices.
    std::atomic<int64_t> Failed{0};

    void Stall() {
        std::lock_guard lock(stallMutex_);
        stalled_ = true;
    }
    size_t Held() const {
        std::lock_guard lock(stallMutex_);
        return held_.size();
    }
    // Held messages are handed on while stallMutex_ is locked, so an arrival on another thread
    // waits in OnMessageArrived and cannot slip ahead of them.
    void Release() {
        std::lock_guard lock(stallMutex_);
        stalled_ = false;
        // In the order they came, before anything that comes from now on.
        for (auto& msg : held_)
            TSecureRouter::OnMessageArrived(std::move(msg));
        held_.clear();
    }

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override {
        return std::make_unique<TServerWorker>(*this, server_);
    }
    void OnMessageArrived(std::unique_ptr<TUDPMessage> Msg) override {
        std::lock_guard lock(stallMutex_);
        if (stalled_)
            held_.push_back(std::move(Msg));
        else
            TSecureRouter::OnMessageArrived(std::move(Msg));
    }
    // A notice nobody confirmed: its client has gone. Nothing to do but count it.
    void OnMessageFailed(std::unique_ptr<TWaitingMsgHolder>) override { ++Failed; }

private:
    TLoopbackServer& server_;
    mutable std::mutex stallMutex_;
    bool stalled_ = false;
    std::vector<std::unique_ptr<TUDPMessage>> held_;
};

// Ends sessions that time out, on its own thread.
class TLoopbackServer::THousekeeping : public TThread {
public:
    THousekeeping(TLoopbackServer& Server, std::chrono::milliseconds Poll) : server_(Server), poll_(Poll) {}

protected:
    void Execute() override {
        // The poll in ms, at least 1, so a setting of 0 or less becomes 1 instead of spinning.
        const auto ms = static_cast<uint32_t>(std::max<int64_t>(1, poll_.count()));
        // The loop ends once WaitUnlessTerminated returns false after Terminate; each timeout runs
        // one Tick.
        while (WaitUnlessTerminated(ms))
            server_.Tick();
    }

private:
    TLoopbackServer& server_;
    const std::chrono::milliseconds poll_;
};

// ---- the server

namespace {

std::shared_ptr<const TKey> KeyFor(const TLoopbackServerConfig& config) {
    // Registers the messaging classes before any key is used. A configured key is taken as is;
    // otherwise a new one of KeyBits bits is made.
    RegisterMessagingClasses();
    return config.Key ? config.Key : std::make_shared<const TKey>(config.KeyBits);
}

}  // namespace

// key_ is made from config_, and state_ from both; the members are declared in this order, so each
// is ready when the next needs it.
TLoopbackServer::TLoopbackServer(TLoopbackServerConfig Config)
    : config_(std::move(Config)),
      key_(KeyFor(config_)),
      state_(std::make_unique<TServerState>(config_, key_)) {}

TLoopbackServer::~TLoopbackServer() {
    Stop();
}

void TLoopbackServer::Start() {
    // A second Start without Stop raises.
    if (router_) throw Exception("The loopback server is already running");
    router_ =
        std::make_unique<TServerRouter>(*this, config_, lastPort_ ? std::to_string(lastPort_) : config_.Port);
    router_->Start(true);
    // On a failed bind the router is dropped before raising, so a later Start can try again.
    if (!router_->Active()) {
        const std::string reason = router_->ActivationError();
        router_.reset();
        throw Exception("The loopback server cannot listen: " + reason);
    }
    // Housekeeping starts only once the router listens.
    housekeeping_ = plat::MakeThread<THousekeeping>(*this, config_.HousekeepingPoll);
    housekeeping_->Start();
}

void TLoopbackServer::Stop() {
    // Housekeeping goes first, so no Tick sends through a router that is being torn down.
    housekeeping_.reset();
    if (!router_) return;
    lastPort_ = router_->LocalPort();
    router_->Stop();
    router_.reset();
}

uint16_t TLoopbackServer::Port() const {
    return router_ ? router_->LocalPort() : 0;
}

int64_t TLoopbackServer::FailedNotices() const {
    return router_ ? router_->Failed.load() : 0;
}

void TLoopbackServer::Stall() {
    if (router_) router_->Stall();
}

size_t TLoopbackServer::Held() const {
    return router_ ? router_->Held() : 0;
}

void TLoopbackServer::Release() {
    if (router_) router_->Release();
}

void TLoopbackServer::WriteServerDat(const std::string& Folder) const {
    // The public part only, never the private one that would also load.
    TKeyPart pub;
    pub.Modulus = key_->Public->Modulus;
    pub.Exponent = key_->Public->Exponent;
    pub.Strength = key_->Public->Strength;
    const std::vector<uint8_t> image = SavedFileImage<TWispStreamer>(&pub);
    WriteBufferToFile((std::filesystem::path(Folder) / "server.dat").string(), image);
}

void TLoopbackServer::ExpireSession(const std::string& User) {
    Send(state_->ExpireSession(User));
}

void TLoopbackServer::Tick() {
    Send(state_->ExpireSessions());
}

// With no router, as after Stop, everything is dropped. A message that fails to send is logged,
// and the rest still go.
void TLoopbackServer::Send(std::vector<TWire> Out) {
    TServerRouter* router = router_.get();
    if (!router) return;
    for (TWire& w : Out) {
        try {
            router->SendTo(w.Host, w.Port, w.Bytes.data(), static_cast<int32_t>(w.Bytes.size()), w.Mode,
                           &w.GUID);
        } catch (const std::exception& e) {
            LogFmt("Loopback server: a message to %s/%s was not sent: %s", w.Host, w.Port, e.what());
        }
    }
}

std::shared_ptr<const TKey> LoadOrMakeServerKey(const std::string& File, int Bits) {
    RegisterMessagingClasses();
    // A missing file gets a new key, saved readable by its owner only (0600).
    if (!std::filesystem::exists(File)) {
        auto key = std::make_shared<const TKey>(Bits);
        WriteBufferToFile(File, SavedFileImage<TWispStreamer>(key.get()), 0600);
        return key;
    }
    std::shared_ptr<const TKey> key = LoadObjectFromFile<TKey, TWispStreamer>(File);
    // Loading has checked that both parts are there; whether they are halves
    // of one pair shows only in use.
    const std::string probe = "loopback server key";
    bool pair = false;
    if (key) {
        try {
            // Enciphers a fixed text with the public half and deciphers it with the private half;
            // only a match marks a pair, and any exception counts as none.
            pair = RSADecryptString(RSAEncryptString(probe, *key->Public), *key->Private) == probe;
        } catch (const std::exception&) {
        }
    }
    if (!pair) throw ENotAKey(File + " holds no usable key pair");
    return key;
}

// Keys are made lazily under one lock, so concurrent callers asking for the same Bits and Index
// share one key and pay for it once; another Index gives a separate key of the same size.
std::shared_ptr<const TKey> SharedTestKey(int Bits, int Index) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::shared_ptr<const TKey>> keys;
    std::lock_guard lock(mutex);
    auto& key = keys[{Bits, Index}];
    if (!key) key = std::make_shared<const TKey>(Bits);
    return key;
}
