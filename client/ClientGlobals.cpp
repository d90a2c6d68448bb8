#include "client/ClientGlobals.h"

#include "client/ClientClasses.h"
#include "client/ClientRouter.h"
#include "client/PingThread.h"

#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/User.h"
#include "platform/AsciiCase.h"
#include "platform/ProgramFolders.h"
#include "platform/ProgramVersion.h"

namespace {

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string ChooseAppDir(const std::string& ExeFolder, bool ExeFolderWritable, const std::string& XdgDataHome,
                         const std::string& Home) {
    if (!ExeFolder.empty() && ExeFolderWritable) return WithSeparator(ExeFolder);
    if (!XdgDataHome.empty() && XdgDataHome.front() == '/')
        return WithSeparator(XdgDataHome) + "TavoQuietbird/";
    if (!Home.empty()) return WithSeparator(Home) + ".local/share/TavoQuietbird/";
    // No home to go to: the program's folder is all there is.
    return ExeFolder.empty() ? "./" : WithSeparator(ExeFolder);
}

std::string DefaultAppDir() {
    const std::string exe = plat::ExecutableFolder();
    return ChooseAppDir(exe, plat::IsWritableFolder(exe), plat::EnvironmentValue("XDG_DATA_HOME"),
                        plat::EnvironmentValue("HOME"));
}

std::string StatusCaption(uint8_t State) {
    static const char* const captions[] = {"Connecting...",  "Starting",       "Online",
                                           "Do Not Disturb", "Logging off...", "Away"};
    const unsigned state = State & 0x7F;
    return state < std::size(captions) ? captions[state] : "";
}

void GetVersionNumbers(uint16_t& Major, uint16_t& Minor, uint16_t& Release, uint16_t& Build) {
    const plat::ProgramVersion v = plat::GetProgramVersion();
    Major = v.Major;
    Minor = v.Minor;
    Release = v.Release;
    Build = v.Build;
}

std::string GetVersionString(const std::string& Name) {
    return plat::GetProgramVersionText(Name);
}

bool IsVoiceMessage(const TDispatchStore& Message) {
    if (!(Message.Text.empty() || Message.Text == " ")) return false;
    if (!Message.Attachments || Message.Attachments->Count() != 1) return false;
    const auto* attachment = static_cast<const TAttachment*>(Message.Attachments->GetFirst());
    const std::string& name = attachment->Name;
    return name.size() >= 4 && plat::SameTextAscii(std::string_view(name).substr(name.size() - 4), ".wav");
}

TClientEngine::TClientEngine(TEngineConfig Config, IEngineEvents& Sink)
    : config_(std::move(Config)),
      events_(Sink),
      TransmitDir(config_.AppDir + "Transmit/"),
      AttachDir(config_.AppDir + "Attachments/"),
      TempDir(config_.AppDir + "Temp/"),
      BackupsDir(config_.AppDir + "Backups/"),
      Options(std::make_unique<TOptionsMgr>(config_.AppDir + "options.ini")) {
    RegisterClientClasses();
}

TClientEngine::~TClientEngine() {
    StopRouter();
}

std::shared_ptr<const TKey> TClientEngine::UserKey() const {
    return std::atomic_load(&userKey_);
}

void TClientEngine::ReplaceUserKey(std::unique_ptr<TKey> Key) {
    std::shared_ptr<const TKey> shared = CloneObjectAs<TKey, TWispStreamer>(Key.get());
    if (!Identity) Identity = std::make_unique<TUser>();
    Identity->Key = std::move(Key);
    std::atomic_store(&userKey_, std::move(shared));
}

void TClientEngine::SaveIdentity() {
    if (!Identity) throw EInOutError("There is no identity to save");
    TWispStreamer::SaveDataFile(config_.AppDir + "identity.dat", Identity.get(), Options->PassphraseKey());
}

std::string TClientEngine::DisplayNameOf(const std::string& LoginID) const {
    const int32_t type = Options->Values().DisplayType;
    if (const TFriend* f = Friends && !(Identity && LoginID == Identity->UserID) ? Friends->FindFriend(LoginID) : nullptr)
        return DisplayNameOf(*f, type);
    std::string name;
    if (Identity && LoginID == Identity->UserID && (type == 0 || type == 2)) name = Identity->FullName;
    // An account made without a full name would otherwise show as nothing.
    return name.empty() ? LoginID : name;
}

std::string TClientEngine::DisplayNameOf(const TFriend& Friend, int32_t DisplayType) {
    const std::string& name = DisplayType == 0 ? Friend.DisplayName : DisplayType == 2 ? Friend.FullName : Friend.ID;
    return name.empty() ? Friend.ID : name;
}

std::string TClientEngine::DisplayNamesOf(const std::vector<std::string>& LoginIDs,
                                          const std::string& Separator) const {
    std::string names;
    for (size_t i = 0; i < LoginIDs.size(); ++i) {
        if (i) names += Separator;
        names += DisplayNameOf(LoginIDs[i]);
    }
    return names;
}

bool TClientEngine::IsVoiceMessageEntry(const TDispatchIdx* Entry) const {
    if (!Entry || !Messages) return false;
    try {
        return IsVoiceMessage(*Messages->LoadMessage(*Entry));
    } catch (const std::exception&) {
        return false;
    }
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
