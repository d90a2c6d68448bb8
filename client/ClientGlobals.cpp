#include "client/ClientGlobals.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "client/ClientClasses.h"
#include "client/ClientRouter.h"
#include "client/ClientWorker.h"
#include "client/PingThread.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "messaging/AttachmentArchive.h"
#include "messaging/RichMessage.h"
#include "messaging/RtfDocument.h"
#include "messaging/User.h"
#include "platform/AsciiCase.h"
#include "platform/AtomicTemp.h"
#include "platform/FileLock.h"
#include "platform/ProgramFolders.h"
#include "platform/ProgramVersion.h"

namespace fs = std::filesystem;

namespace {

TTransferTimings TransferTimingsOf(const TClientTimings& Timings) {
    TTransferTimings t = Timings.Transfer;
    if (!t.Clock) t.Clock = Timings.Messaging.Clock;
    return t;
}

void CallHook(const TPassphraseHook& hook, TPassphraseStep step, const std::string& path) {
    if (hook) hook(step, path);
}

bool FileThere(const std::string& name) {
    return plat::FileStatus(name, false).Exists;
}

// Where a passphrase change writes a data file under the new key before it
// renames it into place.
std::string NewCopyOf(const std::string& file) {
    return file + ".new";
}

// Deletes the regular files of the folder whose path Doomed picks; nothing
// else (a link is looked at as a link, never followed).
template <class TDoomed>
void RemoveFilesIn(const std::string& folder, const TDoomed& doomed) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (fs::is_regular_file(it->symlink_status(statError)) && !statError && doomed(it->path()))
            files.push_back(it->path());
    }
    for (const fs::path& file : files)
        plat::RemoveFile(file.string());
}

// Deletes the temporaries that rewrites of the files Ours names left in the
// folder (a rewrite cut short by a kill leaves one each time); nothing else.
template <class TOurs>
void RemoveRewriteLeftovers(const std::string& folder, const TOurs& ours) {
    RemoveFilesIn(folder, [&](const fs::path& file) {
        const std::string target = plat::AtomicFileTarget(file.filename().string());
        return !target.empty() && ours(target);
    });
}

// Deletes the partial files a fetch cut short left beside the archives it
// keeps; the whole archives stay for their letters.
void RemovePartialArchives(const std::string& fetched) {
    RemoveFilesIn(fetched, [](const fs::path& file) { return file.extension() == ".tmp"; });
}

// Deletes the folders of Temp that each held a deciphered attachment, with
// whatever they hold (a link is removed, never followed).
void RemoveOpenedCopyFolders(const std::string& temp) {
    const std::string_view prefix = kOpenedCopyFolderPrefix;
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statError;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            fs::is_directory(it->symlink_status(statError)) && !statError)
            doomed.push_back(it->path());
    }
    for (const fs::path& folder : doomed)
        fs::remove_all(folder, ec);
}

}  // namespace

std::string ChooseAppDir(const std::string& ExeFolder, bool ExeFolderWritable, const std::string& XdgDataHome,
                         const std::string& Home) {
    if (!ExeFolder.empty() && ExeFolderWritable) return FolderWithSlash(ExeFolder);
    if (!XdgDataHome.empty() && XdgDataHome.front() == '/')
        return FolderWithSlash(XdgDataHome) + "TavoQuietbird/";
    if (!Home.empty()) return FolderWithSlash(Home) + ".local/share/TavoQuietbird/";
    // No home to go to: the program's folder is all there is.
    return ExeFolder.empty() ? "./" : FolderWithSlash(ExeFolder);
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
      FetchedDir(config_.AppDir + "Fetched/"),
      Options(std::make_unique<TOptionsMgr>(config_.AppDir + "options.ini")),
      XMit(std::make_unique<TFileXmitMgr>(
          TransmitDir, TempDir,
          // The transfer reads the network options as the options store holds them now.
          [options = Options.get()] { return options->NetworkSnapshot(); },
          TransferTimingsOf(config_.Timings))) {
    RegisterClientClasses();
}

TClientEngine::~TClientEngine() {
    try {
        Shutdown(false);
    } catch (const std::exception&) {
        // Nothing is left to tell at this point; the threads are stopped anyway.
    }
}

void TClientEngine::InitGlobals() {
    if (folderLock_) throw EInOutError("The engine has been started already");
    ForceDirectories(AppDir());
    const std::string lockFile = AppDir() + "instance.lock";
    plat::MonotonicClock& clock = config_.Timings.Messaging.GetClock();
    const auto deadline = clock.Now() + config_.Timings.InstanceLockWait;
    while (!(folderLock_ = plat::TFileLock::TryAcquire(lockFile))) {
        const auto left = deadline - clock.Now();
        if (left <= decltype(left)::zero())
            throw EProgramFolderInUse("Another copy of Tavo Quietbird is running on the folder \"" +
                                      AppDir() + "\". Only one copy at a time can use a program folder.");
        const auto slice = std::min<std::chrono::nanoseconds>(left, config_.Timings.InstanceLockPoll);
        plat::Sleep(static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
    try {
        for (const std::string* folder : {&TransmitDir, &AttachDir, &TempDir})
            ForceDirectories(*folder);
        ForcePrivateDirectory(FetchedDir);
        RemoveLeftovers();
        Options->Load();
        // Serves offers from now on; empties Transmit first (offers live only in memory).
        // A listen port that cannot be had costs the offers only: the program
        // starts, so that the network set-up can choose another.
        try {
            StartXMit();
        } catch (const ETransferError& e) {
            Log(e.what());
            events_.Post(ev::ErrorPosted{e.what()});
        }
    } catch (...) {
        FreeGlobals();
        throw;
    }
}

void TClientEngine::RemoveLeftovers() const {
    // Plain: deciphered attachments and the intermediates of unpacking.
    EmptyDirectory(TempDir);
    RemoveOpenedCopyFolders(TempDir);
    RemovePartialArchives(FetchedDir);
    // Whole enciphered copies of the user's data, each one of them.
    static const std::set<std::string, std::less<>> appFiles = {"identity.dat",
                                                                "friends.dat",
                                                                "messages.idx",
                                                                "options.ini",
                                                                NewCopyOf("identity.dat"),
                                                                NewCopyOf("friends.dat"),
                                                                NewCopyOf("messages.idx")};
    static const std::set<std::string, std::less<>> backups = {"identity.dat", "friends.dat", "messages.dat",
                                                               "messages.idx"};
    RemoveRewriteLeftovers(AppDir(), [](const std::string& name) { return appFiles.count(name) != 0; });
    RemoveRewriteLeftovers(BackupsDir, [](const std::string& name) { return backups.count(name) != 0; });
    RemoveRewriteLeftovers(AttachDir, [](const std::string& name) { return IsAttachmentCopyName(name); });
}

void TClientEngine::LoadServerInfo() {
    const std::string fileName = AppDir() + "server.dat";
    std::unique_ptr<TKeyPart> key = LoadObjectFromFile<TKeyPart, TWispStreamer>(fileName);
    // A nil would pass here and fail only at the first Login.
    if (!key) throw EStreamError("\"" + fileName + "\" holds no server key");
    ServerInfo = std::move(key);
}

bool TClientEngine::IdentityExists() const {
    std::error_code ec;
    return std::filesystem::exists(AppDir() + "identity.dat", ec);
}

namespace {

// One of the user's small data files and the copy a passphrase change writes
// beside it (".new") under the new key, and which of the two opened.
struct TKeyedFile {
    enum TFound : uint8_t { None, InPlace, Copy };
    explicit TKeyedFile(std::string Name) : File(std::move(Name)), NewCopy(NewCopyOf(File)) {}
    std::string File, NewCopy;
    TFound Found = None;
    // The file in place is there and deciphered under the key: the key is
    // this file's, whatever else fails.
    bool KeyOpensFile = false;
    std::exception_ptr Failure;

    // Load(path) reads a file under the key in use. The file in place counts
    // when it opens; the copy when the file in place is missing or another
    // key's; a missing file without a copy as the loader takes it.
    template <class TLoad>
    void Resolve(const TLoad& Load) {
        const bool there = FileThere(File);
        if (there) {
            try {
                Load(File);
                Found = InPlace;
                KeyOpensFile = true;
                return;
            } catch (const ENotADataFile&) {
                Failure = std::current_exception();
            } catch (...) {
                // A fault of the file itself, whatever the key.
                Failure = std::current_exception();
                return;
            }
        }
        if (FileThere(NewCopy)) {
            try {
                Load(NewCopy);
                Found = Copy;
                return;
            } catch (const std::exception&) {
                // Not this key's either, or cut short.
            }
        }
        if (there) return;
        try {
            Load(File);
            Found = InPlace;
        } catch (...) {
            Failure = std::current_exception();
        }
    }
};

}  // namespace

void TClientEngine::LoadUserData() {
    const std::string key = Options->PassphraseKey();
    // A passphrase change renames "identity.dat.new" and "friends.dat.new" into
    // place only after the message store has its new body, which is the point
    // of no return; a crash in between leaves the two files on the old key and
    // the messages on the new one. The rule here: the key typed decides, and
    // the message store is the judge. The identity and the friends are each
    // taken from the file in place when it opens under the key, else from its
    // ".new" copy when that does. Only when the message store opens under the
    // same key is anything written: copies taken are renamed into place (the
    // change was done), copies not taken are discarded (the change never got
    // that far). Under any other key nothing is written, and a key that opens
    // part of an interrupted change is told which passphrase finishes it.
    TKeyedFile identityFile(AppDir() + "identity.dat");
    TKeyedFile friendsFile(AppDir() + "friends.dat");
    std::unique_ptr<TUser> identity;
    // The identity first: it is there whenever the stores are, so a wrong key
    // fails before any store has been opened (or recovered, which writes).
    identityFile.Resolve([&](const std::string& path) {
        identity = TWispStreamer::LoadDataFile<TUser>(path, key);
        if (!identity) throw EIdentityMissing("There is no identity (identity.dat) in \"" + AppDir() + "\"");
        if (!identity->Key) throw EIdentityMissing("The identity in \"" + AppDir() + "\" holds no key pair");
    });
    std::unique_ptr<TFriendMgr> friends;
    friendsFile.Resolve([&](const std::string& path) { friends = std::make_unique<TFriendMgr>(path, key); });
    const bool copyTaken = identityFile.Found == TKeyedFile::Copy || friendsFile.Found == TKeyedFile::Copy;
    const bool copyThere = FileThere(identityFile.NewCopy) || FileThere(friendsFile.NewCopy);
    const bool keyOpensFile = identityFile.KeyOpensFile || friendsFile.KeyOpensFile;
    // A file that cannot be read stays so whatever passphrase is typed: the
    // user is told which, why, and what can be done about it.
    auto unreadable = [&](const std::string& file, std::string says) {
        if (says.empty() || says.back() != '.') says += '.';
        const std::string name = std::filesystem::path(file).filename().string();
        const std::string remedy =
            FileThere(BackupsDir + name)
                ? "The copy made before the last passphrase change is in \"" + BackupsDir +
                      "\". To go back to the files as they were then, put the copies from there in place of "
                      "those in \"" +
                      AppDir() +
                      "\" and start with the passphrase of that time; what came after the change is lost "
                      "then."
                : "There is no copy of it in \"" + BackupsDir +
                      "\": put back a copy of the file that you kept, then start again.";
        return EUserDataUnreadable(says + "\r\n" + remedy);
    };
    auto notRead = [&](const std::string& file, const std::string& cause) {
        return unreadable(file, "\"" + file + "\" could not be read: " + cause);
    };
    // What a failure that no interrupted change explains tells the user.
    auto refuse = [&](const std::string& file, const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ENotADataFile&) {
            // None of these files fits in one cipher block, and one cut below
            // a block has lost its marker under every key: damage, not a key.
            const plat::TFileStatus status = plat::FileStatus(file);
            if (status.Regular && status.Size < static_cast<int64_t>(kCipherBlock))
                throw unreadable(file,
                                 TWispStreamer::Damaged(
                                     file, "it is cut short to " + std::to_string(status.Size) + " bytes")
                                     .Message());
            // The identity is the judge of the key: it is there whenever the
            // stores are.
            if (file == identityFile.File)
                throw EWrongPassphrase("The passphrase does not open \"" + file + "\"");
            throw notRead(file,
                          "it is damaged, or it was written under another passphrase than the identity");
        } catch (const EIdentityMissing&) {
            throw;
        } catch (const EDataFileDamaged& e) {
            // It names the file and the damage.
            throw unreadable(file, e.what());
        } catch (const std::exception& e) {
            throw notRead(file, e.what());
        }
    };
    auto interrupted = [&](const std::string& file, const std::exception_ptr& failure) {
        if (copyTaken)
            throw EPassphraseChangeInterrupted(
                "A change to this passphrase was interrupted before it was done, and nothing of it was kept. "
                "Start with the previous passphrase.");
        if (copyThere && keyOpensFile)
            throw EPassphraseChangeInterrupted(
                "A passphrase change was interrupted after the messages had taken the new passphrase. Start "
                "with the new passphrase to finish it. The files as they were before the change are in \"" +
                BackupsDir + "\".");
        refuse(file, failure);
    };
    for (const TKeyedFile* f : {&identityFile, &friendsFile})
        if (f->Found == TKeyedFile::None) interrupted(f->File, f->Failure);

    std::unique_ptr<TMessageMgr> messages;
    const std::string indexFile = AppDir() + "messages.idx";
    try {
        messages = TMessageMgr::Open(indexFile, AppDir() + "messages.dat", key, AttachDir);
    } catch (const ENotADataFile&) {
        interrupted(indexFile, std::current_exception());
    } catch (const std::exception&) {
        refuse(indexFile, std::current_exception());
    }
    bool renamed = false;
    for (const TKeyedFile* f : {&identityFile, &friendsFile}) {
        if (f->Found == TKeyedFile::Copy) {
            plat::RenameOver(f->NewCopy, f->File);
            renamed = true;
        } else if (FileThere(f->NewCopy)) {
            TTempFiles::Remove(f->NewCopy);
        }
    }
    if (renamed) {
        try {
            plat::SyncFolder(AppDir());
        } catch (const std::exception&) {
            // The renames are done; only their durability is left to the system.
        }
    }
    // A store read from the copy keeps the copy's name, which is gone now.
    if (friendsFile.Found == TKeyedFile::Copy) friends = std::make_unique<TFriendMgr>(friendsFile.File, key);
    std::shared_ptr<const TKey> shared = CloneObjectAs<TKey, TWispStreamer>(identity->Key.get());
    Identity = std::move(identity);
    std::atomic_store(&userKey_, std::move(shared));
    Friends = std::move(friends);
    Messages = std::move(messages);
}

void TClientEngine::FreeGlobals() {
    // The folders of an engine that never had the program folder are another's.
    if (!folderLock_) return;
    // Nothing the threads read is freed while they run.
    StopPingThread();
    StopRouter();
    StopXMit();
    RemoveLeftovers();
    EmptyDirectory(TransmitDir);
    Messages.reset();
    Friends.reset();
    Identity.reset();
    std::atomic_store(&userKey_, std::shared_ptr<const TKey>());
    ServerInfo.reset();
    folderLock_.reset();
}

void TClientEngine::StartRouter() {
    if (Router) throw EInOutError("The router has been started already");
    if (!Identity || !UserKey()) throw EIdentityMissing("The router needs the user's identity");
    const TNetworkOptions network = Options->NetworkSnapshot();
    // Held by the engine before it starts: whatever happens next, Shutdown stops it.
    Router = std::make_unique<TClientRouter>(*this, 4, network.ServerPort, network.ServerAddress);
    try {
        Router->UseProxy(network);
        // Not waited for: the connection looks the server's name up.
        Router->Start(false);
    } catch (...) {
        StopRouter();
        throw;
    }
}

void TClientEngine::LoginUser() {
    if (!Router || !Identity) throw EInOutError("There is no router to log in through");
    Router->LoginWhenActive(Identity->UserID);
}

void TClientEngine::Shutdown(bool LoggedIn) {
    if (Router && LoggedIn) {
        try {
            Router->Logout();
        } catch (const std::exception& e) {
            LogFmt("Client: the logout was not sent: %s", e.what());
        }
    }
    StopPingThread();
    StopRouter();
    StopXMit();
    FreeGlobals();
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

std::string TClientEngine::OwnID() const {
    return Identity ? Identity->UserID : std::string();
}

std::string TClientEngine::DisplayNameOf(const std::string& LoginID) const {
    const int32_t type = Options->Values().DisplayType;
    if (const TFriend* f = Friends && !(Identity && LoginID == Identity->UserID) ? Friends->FindFriend(LoginID) : nullptr)
        return DisplayNameOf(*f, type);
    std::string name;
    if (Identity && LoginID == Identity->UserID && (type == 0 || type == 2)) name = Identity->FullName;
    // An account made without a full name would otherwise show as nothing.
    return PeerTextToUtf8(name.empty() ? LoginID : name);
}

std::string TClientEngine::DisplayNameOf(const TFriend& Friend, int32_t DisplayType) {
    const std::string& name = DisplayType == 0 ? Friend.DisplayName : DisplayType == 2 ? Friend.FullName : Friend.ID;
    return PeerTextToUtf8(name.empty() ? Friend.ID : name);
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

// ---- the friends

namespace {

TFriendMgr& OpenFriends(const std::unique_ptr<TFriendMgr>& Friends) {
    if (!Friends) throw Exception("The friend store is not open");
    return *Friends;
}

}  // namespace

std::vector<std::string> TClientEngine::ReconcileFriends(TLinkedList& States) {
    TFriendMgr& friends = OpenFriends(Friends);
    std::vector<std::string> strangers;
    std::set<std::string> listed;
    TLinkedListIterator it(States);
    while (it.Next(1)) {
        auto* state = dynamic_cast<TFriendState*>(it.Current());
        if (!state) continue;
        listed.insert(state->ID);
        TFriend* f = friends.FindFriend(state->ID);
        if (!f) {
            strangers.push_back(state->ID);
            continue;
        }
        f->State = ClampPresence(state->State);
        if (auto* details = dynamic_cast<TFriendDetails*>(state)) {
            f->EmailAddress = details->EmailAddress;
            f->FullName = details->FullName;
            f->Persona = details->Persona;
        }
    }
    for (TFriend* f : friends.List()) {
        const std::string id = f->ID;
        if (!listed.count(id)) friends.RemoveFriend(id);
    }
    return strangers;
}

std::pair<TFriend*, bool> TClientEngine::TakeAcceptedFriend(const TRequest& Accepted) {
    TFriendMgr& friends = OpenFriends(Friends);
    std::unique_ptr<TKeyPart> key = TKeyPart::FromText(Accepted.Data1);
    if (TFriend* known = friends.FindFriend(Accepted.Sender)) {
        known->PublicKey = std::move(key);
        return {known, false};
    }
    auto f = TFriend::CreateWith(Accepted.Sender, key.get(), "", "", "", "");
    f->State = ClampPresence(static_cast<int16_t>(Accepted.Value));
    return {friends.AddFriend(std::move(f)), true};
}

TFriend* TClientEngine::TakeNewKey(const TRequest& NewKey) {
    TFriend* f = OpenFriends(Friends).FindFriend(NewKey.Sender);
    if (f) f->PublicKey = TKeyPart::FromText(NewKey.Data1);
    return f;
}

// ---- changing the passphrase

void TClientEngine::MakeBackups(const TPassphraseHook& Hook) {
    try {
        CallHook(Hook, TPassphraseStep::MakeBackupFolder, BackupsDir);
        std::error_code ec;
        std::filesystem::create_directory(BackupsDir, ec);
        if (ec) throw EOSError(ec.value(), "Cannot create \"" + BackupsDir + "\"");
    } catch (const std::exception& e) {
        throw EPassphraseChange(std::string("Failed to create backup directory: ") + e.what());
    }
    static const struct {
        const char* Name;
        const char* Failure;
        bool Always;
    } copies[] = {
        {"identity.dat", "Failed to copy identity file: ", true},
        {"friends.dat", "Failed to copy friends file: ", false},
        {"messages.dat", "Failed to copy message file: ", false},
        {"messages.idx", "Failed to copy message index file: ", false},
    };
    for (const auto& copy : copies) {
        const std::string from = AppDir() + copy.Name;
        if (!copy.Always && !FileThere(from)) continue;
        try {
            CallHook(Hook, TPassphraseStep::CopyBackup, BackupsDir + copy.Name);
            plat::CopyFileAtomic(from, BackupsDir + copy.Name, 0600);
        } catch (const std::exception& e) {
            throw EPassphraseChange(copy.Failure + std::string(e.what()));
        }
    }
}

bool TClientEngine::ChangePassphrase(const std::string& OldPassphrase, const std::string& NewPassphrase,
                                     const std::string& Verify,
                                     const std::function<void(const std::string&)>& Progress,
                                     const TPassphraseHook& Hook, const TRunLong& RunLong) {
    if (!Identity || !Friends || !Messages) throw EPassphraseChange("The user's data is not loaded");
    const std::string oldKey = Options->PassphraseKey();
    if (HashString(OldPassphrase) != oldKey) throw EPassphraseChange("The old passphrase is incorrect");
    if (NewPassphrase != Verify) throw EPassphraseChange("The new passphrase did not verify");
    const std::string newKey = HashString(NewPassphrase);
    const auto runLong = [&RunLong](const std::function<void()>& Work) {
        if (RunLong)
            RunLong(Work);
        else
            Work();
    };
    runLong([&] { MakeBackups(Hook); });

    // The remembered key is forgotten first; should the change not happen,
    // it is remembered again.
    const bool remembered = Options->Values().SavePassphrase;
    auto remember = [&](bool on) { Options->Update([on](TOptions& o) { o.SavePassphrase = on; }); };
    auto rememberAgain = [&] {
        if (!remembered) return;
        remember(true);
        try {
            Options->Save();
        } catch (const std::exception&) {
            // The passphrase is asked for at the next start; nothing else is lost.
        }
    };
    CallHook(Hook, TPassphraseStep::SaveOptions, Options->FileName());
    remember(false);
    try {
        Options->Save();
    } catch (...) {
        remember(remembered);
        throw;
    }

    // The files change off this thread; what they leave for the engine is
    // taken here afterwards, whichever way the work ended.
    TReKeyOutcome outcome;
    try {
        runLong([&] { ReKeyFiles(oldKey, newKey, Progress, Hook, outcome); });
    } catch (...) {
        if (outcome.Store) Messages = std::move(outcome.Store);
        if (outcome.UnderOldKey) rememberAgain();
        throw;
    }
    Options->Update([&](TOptions& o) { o.Passphrase = newKey; });
    Friends->TakeKey(newKey);
    if (outcome.Store) Messages = std::move(outcome.Store);
    if (!outcome.ReopenFailure.empty())
        throw EPassphraseChange(
            "The passphrase has been changed, but the messages could not be opened again: " +
            outcome.ReopenFailure + ". They open at the next start.");
    return outcome.LostAttachments;
}

void TClientEngine::ReKeyFiles(const std::string& OldKey, const std::string& NewKey,
                               const std::function<void(const std::string&)>& Progress,
                               const TPassphraseHook& Hook, TReKeyOutcome& Outcome) const {
    auto tell = [&](const char* text) {
        if (Progress) Progress(text);
    };
    const std::string identityFile = AppDir() + "identity.dat";
    const std::string friendsFile = Friends->FileName();
    const std::string identityNew = NewCopyOf(identityFile);
    const std::string friendsNew = NewCopyOf(friendsFile);
    // Whatever an earlier change left under these names is not ours: the files
    // in use opened under the key in use.
    TTempFiles prepared;
    for (const std::string& name : {identityNew, friendsNew})
        TTempFiles::Remove(prepared.Add(name));

    // The identity and the friends are written beside their files; the
    // message store's re-key is the step that decides.
    const bool hadIdentity = FileThere(identityFile);
    std::vector<uint8_t> oldIdentity;
    TMessageMgr::TReKeyResult rekeyed;
    Outcome.UnderOldKey = true;
    if (hadIdentity) oldIdentity = ReadFileToBuffer(identityFile);
    tell("Saving identity...");
    CallHook(Hook, TPassphraseStep::WriteNewFile, identityNew);
    TWispStreamer::SaveDataFile(identityNew, Identity.get(), NewKey);
    tell("Saving friends...");
    CallHook(Hook, TPassphraseStep::WriteNewFile, friendsNew);
    Friends->SaveAs(friendsNew, NewKey);
    tell("Saving messages...");
    try {
        rekeyed = TMessageMgr::ReKey(*Messages, NewKey, AttachmentClaims.get());
    } catch (...) {
        if (!Messages->Closed()) throw;
        // The new body is in place: the messages are under the new key
        // now, and opening them finishes what the re-key left.
        try {
            rekeyed.Store =
                TMessageMgr::Open(Messages->IndexFile(), Messages->DataFile(), NewKey, Messages->AttachDir());
        } catch (const std::exception& e) {
            Outcome.ReopenFailure = e.what();
        }
    }
    Outcome.UnderOldKey = false;

    bool identityReplaced = false;
    try {
        CallHook(Hook, TPassphraseStep::ReplaceFile, identityFile);
        plat::RenameOver(identityNew, identityFile);
        identityReplaced = true;
        CallHook(Hook, TPassphraseStep::ReplaceFile, friendsFile);
        plat::RenameOver(friendsNew, friendsFile);
    } catch (const std::exception& failure) {
        // Back to the old key: the messages re-keyed again, the identity as it was.
        std::string undoFailure;
        try {
            if (!rekeyed.Store)
                throw EInOutError("The messages did not open under the new key: " + Outcome.ReopenFailure);
            TMessageMgr::TReKeyResult back = TMessageMgr::ReKey(*rekeyed.Store, OldKey, AttachmentClaims.get());
            Outcome.Store = std::move(back.Store);
            if (identityReplaced) {
                if (hadIdentity)
                    WriteBufferToFile(identityFile, oldIdentity, 0600);
                else
                    TTempFiles::Remove(identityFile);
            }
        } catch (const std::exception& e) {
            undoFailure = e.what();
        }
        if (!undoFailure.empty())
            throw EPassphraseChange(std::string("The passphrase change could not be completed: ") +
                                    failure.what() + ". Undoing it failed as well: " + undoFailure +
                                    ". The files as they were before are in \"" + BackupsDir + "\".");
        Outcome.UnderOldKey = true;
        throw EPassphraseChange(std::string("The passphrase was not changed: ") + failure.what());
    }
    try {
        plat::SyncFolder(AppDir());
    } catch (const std::exception&) {
        // The renames are done; only their durability is left to the system.
    }
    Outcome.Store = std::move(rekeyed.Store);
    Outcome.LostAttachments = rekeyed.LostAttachments;
}

// ---- the attachment transfer

void TClientEngine::StartXMit() {
    XMit->Start();
}

void TClientEngine::StopXMit() {
    XMit->Stop();
}

// ---- the link to the server

void TClientEngine::StopRouter() {
    StopPingThread();
    if (!Router) return;
    Router->Stop();
    Router.reset();
    // A fetch whose answer the stopped router never read is asked no more:
    // the next router asks again for whatever the server still offers.
    FetchedIDs.Clear();
}

void TClientEngine::MessageStored(int64_t MessageID) {
    if (!Router) {
        LogFmt("Client: message %d stored without a link; the server offers it again", MessageID);
        return;
    }
    try {
        Router->AckMessage(MessageID);
    } catch (const std::exception& e) {
        LogFmt("Client: message %d stored but not acknowledged: %s", MessageID, e.what());
    }
}

namespace {

// What tells one message of the day from another: all it carries but the
// number, which is the server's and means nothing here.
std::string MotdKey(const TMOTD& Motd) {
    std::string key = Motd.Sender;
    key += '\0';
    key.append(reinterpret_cast<const char*>(&Motd.Sent), sizeof Motd.Sent);
    if (Motd.Body) {
        key.append(reinterpret_cast<const char*>(&Motd.Body->Color), sizeof Motd.Body->Color);
        key += Motd.Body->RTF;
    }
    return key;
}

}  // namespace

void TClientEngine::MotdsStored(const TLinkedList& Motds, int32_t Count) {
    // The server counts an acknowledgement from the first message it still
    // holds, and a list starts there too: a list asked for before an earlier
    // acknowledgement reached it (a login made again meanwhile) opens with
    // what that one counted, which is not counted again.
    std::unordered_set<std::string> acknowledged;
    int32_t fresh = 0;
    int32_t index = 0;
    for (const TObject* item : Motds) {
        const auto* motd = dynamic_cast<const TMOTD*>(item);
        if (!motd) break;
        std::string key = MotdKey(*motd);
        const bool stored = index++ < Count;
        const bool before = motdsAcknowledged_.count(key) > 0;
        if (stored && !before) ++fresh;
        if (stored || before) acknowledged.insert(std::move(key));
    }
    if (fresh > 0) {
        if (!Router) {
            LogFmt("Client: %d messages of the day stored without a link; the server offers them again",
                   fresh);
            return;
        }
        try {
            Router->AckMOTDs(fresh);
        } catch (const std::exception& e) {
            LogFmt("Client: %d messages of the day stored but not acknowledged: %s", fresh, e.what());
            return;
        }
    }
    // What the list leaves out, the server had let go of: it never comes again.
    motdsAcknowledged_ = std::move(acknowledged);
}

void TClientEngine::MessageNotStored(int64_t MessageID) {
    const std::string id = std::to_string(MessageID);
    DeliveredIDs.Remove(id);
    FetchedIDs.Remove(id);
}

void TClientEngine::StartPingThread() {
    std::lock_guard lock(pingThreadMutex_);
    if (pingThread_) return;
    pingThread_ = plat::MakeThread<TPingThread>(
        [this] {
            if (Router) Router->Ping();
        },
        config_.Timings,
        [this] {
            if (Router) Router->WatchPing();
        });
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
