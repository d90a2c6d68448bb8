#include "client/ClientGlobals.h"

#include "client/ClientRouter.h"
#include "client/PingThread.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "foundation/FoundationClasses.h"
#include "messaging/Letter.h"
#include "messaging/User.h"

TClientEngine::TClientEngine(TEngineConfig Config, IEngineEvents& Sink)
    : TransmitDir(Config.AppDir + "Transmit/"),
      AttachDir(Config.AppDir + "Attachments/"),
      TempDir(Config.AppDir + "Temp/"),
      BackupsDir(Config.AppDir + "Backups/"),
      config_(std::move(Config)),
      events_(Sink) {
    RegisterEngineClasses();
}

TClientEngine::~TClientEngine() {
    StopRouter();
}

std::shared_ptr<const TKey> TClientEngine::UserKey() const { return std::atomic_load(&userKey_); }

void TClientEngine::ReplaceUserKey(std::unique_ptr<TKey> Key) {
    std::shared_ptr<const TKey> shared = CloneObjectAs<TKey, TWispStreamer>(Key.get());
    if (!Identity) Identity = std::make_unique<TUser>();
    Identity->Key = std::move(Key);
    std::atomic_store(&userKey_, std::move(shared));
}

void RegisterEngineClasses() {
    RegisterFoundationClasses();
    RegisterCryptoClasses();
    RegisterMessagingRecordClasses();
}

// ---- the link to the server

void TClientEngine::StopRouter() {
    StopPingThread();
    if (!Router) return;
    Router->Stop();
    Router.reset();
}

void TClientEngine::StartPingThread() {
    std::lock_guard lock(pingThreadMutex_);
    if (pingThread_) return;
    pingThread_ = plat::MakeThread<TPingThread>(
        [this] {
            if (Router) Router->Ping();
        },
        config_.Timings);
    pingThread_->Start();
}

void TClientEngine::StopPingThread() {
    plat::ThreadPtr<TPingThread> thread;
    {
        std::lock_guard lock(pingThreadMutex_);
        thread = std::move(pingThread_);
    }
    // Stopped and joined as it goes.
}

bool TClientEngine::PingThreadRunning() const {
    std::lock_guard lock(pingThreadMutex_);
    return pingThread_ != nullptr;
}
