#include "client/ClientGlobals.h"

#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"

TClientEngine::TClientEngine(TEngineConfig Config, IEngineEvents& Sink)
    : TransmitDir(Config.AppDir + "Transmit/"),
      AttachDir(Config.AppDir + "Attachments/"),
      TempDir(Config.AppDir + "Temp/"),
      BackupsDir(Config.AppDir + "Backups/"),
      config_(std::move(Config)),
      events_(Sink) {}

TClientEngine::~TClientEngine() = default;

std::shared_ptr<const TKey> TClientEngine::UserKey() const { return std::atomic_load(&userKey_); }

void TClientEngine::ReplaceUserKey(std::unique_ptr<TKey> Key) {
    std::shared_ptr<const TKey> shared = CloneObjectAs<TKey, TWispStreamer>(Key.get());
    if (!Identity) Identity = std::make_unique<TUser>();
    Identity->Key = std::move(Key);
    std::atomic_store(&userKey_, std::move(shared));
}
