/*
 * Gives the letter windows what they need from the running client and the desktop. Each call
 * either passes through to the engine (message store, friends, router, attachment transfer, key)
 * or to Qt and the desktop, and raises ELetterError when the engine part it needs is absent. The
 * history-window list and the message-store generation are kept in step: every change to the store
 * goes through MessagesChanged or MessagesAdded, which call each registered window. Temporary
 * copies live in per-copy folders under TempDir; the ones handed to viewers are kept in deferred_
 * until the host is destroyed.
 */
#include "ui/letters/LetterHost.h"

#include <stdlib.h>

#include <QColorDialog>
#include <QFileDialog>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "client/ClientRouter.h"
#include "client/XMitMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/IOUtilities.h"
#include "messaging/Letter.h"
#include "messaging/User.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/Utilities.h"
#include "ui/common/strings.h"
#include "ui/letters/VoiceMessages.h"

namespace fs = std::filesystem;

namespace {

// Makes the folder if it is missing and keeps it to the user alone.
void MakePrivateFolder(const std::string& Folder) {
    fs::create_directories(Folder);
    // The permissions are replaced on every call, so a folder that already existed with wider
    // rights is narrowed to owner read, write and execute as well.
    fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

TLetterHost::TLetterHost(TClientEngine& Engine) : engine_(Engine) {}

// Each deferred copy goes through RemoveTempCopy, which also removes its private folder once that
// folder is empty; failures are ignored because that call is noexcept and returns false.
TLetterHost::~TLetterHost() {
    for (const std::string& file : deferred_)
        RemoveTempCopy(file);
}

std::string TLetterHost::DisplayNames(const std::vector<std::string>& IDs) const {
    return engine_.DisplayNamesOf(IDs, std::string(MsgText(TMsg::sListSeparator)));
}

// ---- The ways a letter leaves

bool TLetterHost::IsFriend(const std::string& ID) {
    return engine_.Friends && engine_.Friends->FindFriend(ID);
}

const TKeyPart* TLetterHost::FriendKey(const std::string& ID) {
    const TFriend* f = engine_.Friends ? engine_.Friends->FindFriend(ID) : nullptr;
    return f ? f->PublicKey.get() : nullptr;
}

TAttachmentOffer TLetterHost::Offer(int32_t Count, const TLinkedList& Attachments, std::stop_token Cancel) {
    // Asked first, so that nothing is packed for a letter that cannot say
    // where to fetch it.
    const TServeAddress where = engine_.XMit ? engine_.XMit->Address() : TServeAddress{};
    if (where.Empty()) {
        // NotServing's own text is preferred; only when it is empty, or there is no transfer
        // object, is the generic sentence used.
        const std::string why = engine_.XMit ? engine_.XMit->NotServing() : std::string();
        throw ELetterError(why.empty() ? "Attachments cannot be offered: the attachment transfer is not serving"
                                       : why);
    }
    const TTransferDesc offer = engine_.XMit->AddFile(Count, Attachments, std::move(Cancel));
    return {offer.ID, offer.Key, where.Host, where.Port};
}

void TLetterHost::Withdraw(const TAttachmentOffer& Offer) {
    if (engine_.XMit) engine_.XMit->Withdraw(Offer.ID);
}

void TLetterHost::Sign(TDispatchStore& Store) {
    const std::shared_ptr<const TKey> key = engine_.UserKey();
    // A key without its private part can verify but not sign, so it fails the same way as no key
    // at all.
    if (!key || !key->Private) throw ELetterError("There is no key to sign with");
    Store.Sign(*key->Private);
}

TDispatchIdx* TLetterHost::StoreOwnCopy(const TDispatchStore& Store) {
    // Messages() raises ELetterError when no store is loaded, so nothing is refreshed in that
    // case.
    TDispatchIdx* entry = Messages().AddMessage(Store);
    MessagesChanged();
    return entry;
}

void TLetterHost::RemoveOwnCopy(const TDispatchIdx* Entry) {
    // When the store reports that it did not remove the entry, nothing is saved and no window is
    // refreshed.
    if (!Messages().RemoveEntry(Entry)) return;
    Messages().Save();
    MessagesChanged();
}

void TLetterHost::Send(const std::string& ID, const TLetter& Letter, const TKeyPart& Key) {
    if (!engine_.Router) throw ELetterError("The letter cannot be sent: the client is not connected");
    engine_.Router->SendMessage(ID, Letter, Key);
}

// ---- The message store

TMessageMgr& TLetterHost::Messages() const {
    if (!engine_.Messages) throw ELetterError("The message store is not open");
    return *engine_.Messages;
}

void TLetterHost::ReplaceMessages(std::unique_ptr<TMessageMgr> Store) {
    engine_.Messages = std::move(Store);
    // The store is assigned before the generation is bumped and the windows refresh, so every
    // window refills from the new store and sees the new generation.
    ++generation_;
    MessagesChanged();
}

void TLetterHost::MessagesChanged() {
    // A window may close itself while refilling; walk a copy.
    const std::vector<IHistoryWindow*> windows = history_;
    // The membership test skips any window removed from history_ by an earlier window's Refresh; a
    // window added during the walk is not called this time.
    for (IHistoryWindow* window : windows)
        if (std::find(history_.begin(), history_.end(), window) != history_.end()) window->Refresh();
}

void TLetterHost::MessagesAdded(const std::vector<const TDispatchIdx*>& Entries) {
    const std::vector<IHistoryWindow*> windows = history_;
    for (IHistoryWindow* window : windows)
        if (std::find(history_.begin(), history_.end(), window) != history_.end()) window->Added(Entries);
}

void TLetterHost::AddHistoryWindow(IHistoryWindow* Window) {
    // Duplicates are ignored, so a window registered twice is still refreshed only once.
    if (std::find(history_.begin(), history_.end(), Window) == history_.end()) history_.push_back(Window);
}

void TLetterHost::RemoveHistoryWindow(IHistoryWindow* Window) {
    // std::erase removes every occurrence and does nothing when Window is not registered.
    std::erase(history_, Window);
}

std::string TLetterHost::AttachmentFile(const TDispatchStore& Letter, const std::string& Path) const {
    // Only the user's own sent letter without an attachments key names the user's original file;
    // every other case is resolved through CopyIn against the attachment folder.
    if (Letter.AttachmentsKey.empty() && Letter.DispatchType == TDispatchType::dtSent) return Path;
    return TMessageMgr::CopyIn(engine_.AttachDir, Path);
}

// ---- Temporary copies

std::string TLetterHost::TempFolder() const {
    MakePrivateFolder(engine_.TempDir);
    return engine_.TempDir;
}

std::string TLetterHost::NewTempFolder() const {
    // TempFolder's result is joined directly with the prefix, so TempDir is expected to end with a
    // separator.
    std::string pattern = TempFolder() + kOpenedCopyFolderPrefix + "XXXXXX";
    // mkdtemp overwrites the six X characters in place and creates the folder with owner-only
    // rights, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw EOSError(errno, "Cannot make a folder in " + engine_.TempDir);
    return pattern + "/";
}

std::string TLetterHost::DecipherToTemp(const std::string& File, const std::string& Name,
                                        const std::string& Key) const {
    const std::string copy = NewTempFolder() + SafeFileName(Name);
    try {
        DecryptFile(File, copy, Key);
    } catch (...) {
        RemoveTempCopy(copy);
        throw;
    }
    return copy;
}

void TLetterHost::RunLong(const std::string& Message, const std::function<void()>& Work) {
    // The progress window has no owner and lives only for this call; Run returns when Work has
    // finished.
    TfrmProgress progress(nullptr);
    progress.show();
    progress.SetMessage(Message);
    progress.Run(Work);
}

bool TLetterHost::RemoveTempCopy(const std::string& Copy) noexcept {
    std::error_code error;
    // Removing a file that does not exist sets no error, so an already deleted copy still counts
    // as removed.
    fs::remove(Copy, error);
    if (error) return false;
    fs::remove(fs::path(Copy).parent_path(), error);  // fails while anything else is in it
    return true;
}

void TLetterHost::DeferTempFile(const std::string& File) {
    deferred_.push_back(File);
}

// ---- The desktop

void TLetterHost::ShellOpen(const std::string& File) {
    OpenDocument(File);
}

// The default does nothing; the main window provides the real page.
void TLetterHost::ShowHelpTopic(const std::string&) {}

void TLetterHost::AddHelpKey(QWidget* Window, std::string Topic) {
    // The shortcut keeps this host's address, so the host must outlive Window.
    AddHelpShortcut(Window, [this, Topic = std::move(Topic)] { ShowHelpTopic(Topic); });
}

std::optional<QColor> TLetterHost::PickColor(QWidget* Owner, const QColor& Initial) {
    const QColor colour = QColorDialog::getColor(Initial, Owner);
    // An invalid colour is how the dialog reports cancel.
    if (!colour.isValid()) return std::nullopt;
    return colour;
}

std::vector<std::string> TLetterHost::PickFiles(QWidget* Owner) {
    std::vector<std::string> files;
    for (const QString& name : QFileDialog::getOpenFileNames(Owner, {}, {}, QStringLiteral("All files (*)")))
        files.push_back(name.toStdString());
    return files;
}

std::string TLetterHost::PickFolder(QWidget* Owner, const std::string& Prompt) {
    const QString folder = QFileDialog::getExistingDirectory(Owner, QString::fromStdString(Prompt));
    // The empty check must come before back(), which is undefined on an empty string.
    if (folder.isEmpty()) return {};
    std::string name = folder.toStdString();
    if (name.back() != '/') name += '/';
    return name;
}

// ---- Other windows

bool TLetterHost::CanSelectFriends() const {
    return false;
}

bool TLetterHost::SelectFriends(QWidget*, const std::string&, std::vector<std::string>&) {
    return false;
}

bool TLetterHost::CanRunSenderAction(TSenderAction) const {
    return false;
}

void TLetterHost::RunSenderAction(QWidget*, TSenderAction, const std::string&) {}

// ---- Sound, waiting and time

IVoiceDevice& TLetterHost::Voice() {
    // Created on first use and kept for the host's lifetime, so every voice window shares one
    // device.
    if (!voice_) voice_ = NewQtVoiceDevice();
    return *voice_;
}

IUiPause& TLetterHost::Pause() {
    return RealUiPause();
}

plat::MonotonicClock& TLetterHost::Clock() {
    return plat::RealClock();
}
