/*
 * Holds a message window's state apart from its widgets: the sender, the sorted recipient IDs, the
 * attachment list and, when reading or replying, the letter itself. InitNew, InitRead or InitReply
 * fills that state, and the caption, from, to, date and signature texts are derived from it.
 * Attachments are opened or saved from the letter's files; when the letter carries an attachments
 * key they are deciphered first, through the host's RunLong, and opened copies are recorded so the
 * destructor can remove them or hand them to the host. PerformSend checks the recipients and
 * options, builds a dispatch store, offers the attachments, signs, may encipher its own copies,
 * stores the sent copy and sends it to each friend, removing that copy and withdrawing the offer
 * when nobody received it.
 */
#include "ui/letters/MessageWindow.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "client/ClientRouter.h"
#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "messaging/Letter.h"
#include "messaging/RtfDocument.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/Utilities.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterHost.h"

namespace fs = std::filesystem;

namespace {

std::string FileNamePart(const std::string& Path) {
    // Only the last component of the path; for example "/a/b/report.pdf" gives "report.pdf".
    return fs::path(Path).filename().string();
}

}  // namespace

std::vector<std::string> SortedIDs(std::vector<std::string> IDs) {
    // std::unique drops only adjacent duplicates, so the sort must come first: {"b", "a", "b"}
    // becomes {"a", "b"}.
    std::sort(IDs.begin(), IDs.end());
    IDs.erase(std::unique(IDs.begin(), IDs.end()), IDs.end());
    return IDs;
}

std::vector<std::string> LetterRecipients(const TDispatchStore& Letter) {
    // A letter without a recipients list yields none.
    return Letter.Recipients ? Letter.Recipients->Words() : std::vector<std::string>();
}

TSignatureView SignatureView(TSignatureState State, const std::string& Sender) {
    // A sender whose ID starts with '#' counts as a system sender: green instead of blue when
    // there is no signature or its state is another one, and the system text instead of the
    // unknown text for such other states; verified is always green and bad always red.
    const bool system = Sender.starts_with('#');
    const QColor green(0, 128, 0);
    const QColor other = system ? green : QColor(0, 0, 255);
    switch (State) {
    case TSignatureState::ssVerified:
        return {std::string(MsgText(TMsg::sSignatureOK)), green};
    case TSignatureState::ssBadSignature:
        return {std::string(MsgText(TMsg::sSignatureBad)), QColor(255, 0, 0)};
    case TSignatureState::ssNoSignature:
        return {std::string(MsgText(TMsg::sSignatureNotPresent)), other};
    default:
        return {std::string(MsgText(system ? TMsg::sSignatureSystem : TMsg::sSignatureUnknown)), other};
    }
}

TMessageWindow::TMessageWindow(TLetterHost& Host, TMessageMode Mode) : host_(Host), mode_(Mode) {
    // Read once when the window is made: PerformSend uses SignLetter, so a later change to the
    // option does not reach an open window.
    SignLetter = host_.Engine().Options->Values().SignMessages;
}

TMessageWindow::~TMessageWindow() {
    // One reading of the clock serves every copy.
    const auto now = host_.Clock().Now();
    for (const TTempCopy& copy : tempFiles_) {
        std::error_code error;
        // A copy that is already gone needs nothing, and a failing check counts as gone.
        if (!fs::exists(copy.File, error)) continue;
        // A copy opened less than ViewerGrace ago may still be in use by the program showing it,
        // so the host takes it over to remove later; an older copy is removed now, with an error
        // shown if that fails.
        if (now - copy.Opened < ViewerGrace)
            host_.DeferTempFile(copy.File);
        else if (!TLetterHost::RemoveTempCopy(copy.File))
            ShowError(TMsg::sTempFileLocked, "Error");
    }
}

void TMessageWindow::InitNew(const std::vector<std::string>& Recipients, const std::vector<std::string>& Files) {
    // A new letter is always from the user's own ID.
    recipients_ = SortedIDs(Recipients);
    fromID_ = host_.Engine().OwnID();
    AddFiles(Files);
}

void TMessageWindow::InitRead(std::unique_ptr<TDispatchStore> Letter) {
    // A received or stored letter is shown with its signature state.
    letter_ = std::move(Letter);
    ShowLetter(true);
}

void TMessageWindow::InitReply(const TDispatchStore& Earlier) {
    // A reply is a new store quoting the earlier letter, from the user's own ID and taking the
    // IncludeReply option; as a new letter it shows no signature.
    letter_ = TDispatchStore::CreateQuoted(host_.Engine().OwnID(), host_.Engine().Options->Values().IncludeReply, Earlier);
    ShowLetter(false);
}

void TMessageWindow::ShowLetter(bool ShowSignature) {
    // Recipients and sender come from the letter itself.
    recipients_ = SortedIDs(LetterRecipients(*letter_));
    fromID_ = letter_->Sender;
    showSignature_ = ShowSignature;
    // Cleared first because AddEntries skips paths already listed: the letter's own attachments
    // must replace, not join, what was shown.
    attachments_.clear();
    std::vector<TAttachmentEntry> entries;
    if (letter_->Attachments)
        for (const TObject* item : *letter_->Attachments) {
            // Every item of the letter's attachment list is taken as a TAttachment.
            const auto* a = static_cast<const TAttachment*>(item);
            entries.push_back({a->Name, a->Path});
        }
    AddEntries(std::move(entries));
}

void TMessageWindow::SetRecipients(std::vector<std::string> IDs) {
    recipients_ = SortedIDs(std::move(IDs));
}

std::string TMessageWindow::Caption() const {
    switch (mode_) {
    case TMessageMode::Read:
        // A chat letter gets the chat session caption, whoever sent it.
        if (letter_->DispatchType == TDispatchType::dtChat) return std::string(MsgText(TMsg::sChatSession));
        return FormatMsg(TMsg::sMessageFrom, letter_->Sender);
    case TMessageMode::Reply:
        // The reply caption names the recipients, as ToLine shows them.
        return FormatMsg(TMsg::sReplyTo, ToLine());
    default:
        return std::string(MsgText(TMsg::sNewMessage));
    }
}

std::string TMessageWindow::FromLine() const {
    return host_.Engine().DisplayNameOf(fromID_);
}

std::string TMessageWindow::ToLine() const {
    return host_.DisplayNames(recipients_);
}

std::string TMessageWindow::DateLine() const {
    // A new message has no letter and so no date.
    return letter_ ? FormatLocalDateTime(letter_->Sent).toStdString() : std::string();
}

TSignatureView TMessageWindow::Signature() const {
    // Without a signature to show, an empty text and a default colour.
    if (!HasSignature()) return {std::string(), QColor()};
    return SignatureView(letter_->SignatureState, fromID_);
}

// ---- Attachments

bool TMessageWindow::AddAttachment(const std::string& Name, const std::string& Path) {
    // True only when the entry was added; a path already listed adds nothing and gives false.
    return AddEntries({TAttachmentEntry{Name, Path}}) == 1;
}

// Returns how many entries were added. For example, with attachments_ = [b (p1)] and Entries = [a
// (p2), b (p3), c (p1)]: c is dropped because p1 is listed, added becomes [a (p2), b (p3)], and
// the merge gives [a (p2), b (p1), b (p3)]. attachments_ must already be sorted by name; every
// addition goes through here, and DeleteAttachments only removes, which keeps that order.
size_t TMessageWindow::AddEntries(std::vector<TAttachmentEntry> Entries) {
    // Each path once, the first to come kept; among equal names the entries
    // listed first stay first, the new ones after them in the order given.
    std::unordered_set<std::string_view> paths;
    // The views point into attachments_' strings; the set is read only in the loop below, before
    // attachments_ is reserved and grown.
    for (const TAttachmentEntry& e : attachments_) paths.insert(e.Path);
    std::vector<TAttachmentEntry> added;
    added.reserve(Entries.size());
    for (TAttachmentEntry& e : Entries) {
        if (paths.contains(e.Path)) continue;
        // The view is taken of the moved string: added never grows past its reserve.
        added.push_back(std::move(e));
        paths.insert(added.back().Path);
    }
    const auto byName = [](const TAttachmentEntry& a, const TAttachmentEntry& b) { return a.Name < b.Name; };
    // A stable sort keeps the given order among equal names.
    std::stable_sort(added.begin(), added.end(), byName);
    const size_t kept = attachments_.size();
    attachments_.reserve(kept + added.size());
    std::move(added.begin(), added.end(), std::back_inserter(attachments_));
    // inplace_merge is stable: among equal names the entries already listed stay ahead of the new
    // ones.
    std::inplace_merge(attachments_.begin(), attachments_.begin() + static_cast<std::ptrdiff_t>(kept),
                       attachments_.end(), byName);
    return added.size();
}

void TMessageWindow::AddFiles(const std::vector<std::string>& Paths) {
    std::vector<TAttachmentEntry> entries;
    entries.reserve(Paths.size());
    // The shown name is the file name part of the path.
    for (const std::string& path : Paths) entries.push_back({FileNamePart(path), path});
    AddEntries(std::move(entries));
}

void TMessageWindow::DeleteAttachments(const std::vector<std::string>& Paths) {
    // A selection in the list names its paths in list order: one walk beside
    // them takes them all out. Whatever that walk could not match (paths in
    // another order, or not listed) is looked up among the rest.
    size_t next = 0;
    // For example, with paths [p1, p2, p3, p4], Paths [p2, p4] are both taken out by this walk and
    // the function returns; with Paths [p4, p2] the walk passes p2 while waiting for p4, takes p4,
    // and p2 is removed by the second pass.
    std::erase_if(attachments_, [&](const TAttachmentEntry& e) {
        if (next == Paths.size() || e.Path != Paths[next]) return false;
        ++next;
        return true;
    });
    if (next == Paths.size()) return;
    // The set views the strings of Paths, which outlive the call.
    const std::unordered_set<std::string_view> doomed(Paths.begin() + static_cast<std::ptrdiff_t>(next), Paths.end());
    std::erase_if(attachments_, [&](const TAttachmentEntry& e) { return doomed.contains(e.Path); });
}

const TAttachment* TMessageWindow::LetterAttachment(const std::string& Path) const {
    // Nothing without a letter or without an attachment list; the first attachment with that path
    // is returned.
    if (!letter_ || !letter_->Attachments) return nullptr;
    for (const TObject* item : *letter_->Attachments) {
        const auto* a = static_cast<const TAttachment*>(item);
        if (a->Path == Path) return a;
    }
    return nullptr;
}

bool TMessageWindow::Deciphers() const {
    // Copies kept enciphered carry their key, whoever sent the letter: the
    // user's own voice letters among them.
    return letter_ && !letter_->AttachmentsKey.empty();
}

std::string TMessageWindow::CopiesKey() const {
    // An empty key makes WritePlain copy the file as it is.
    return Deciphers() ? letter_->AttachmentsKey : std::string();
}

void TMessageWindow::WritePlain(const std::string& Path, const std::string& Target, const std::string& Key) {
    // With a key the file is deciphered into Target; without one it is copied, replacing any
    // existing Target, and copy_file throws on failure.
    if (!Key.empty()) {
        DecryptFile(Path, Target, Key);
        return;
    }
    fs::copy_file(Path, Target, fs::copy_options::overwrite_existing);
}

std::string TMessageWindow::FileOf(const TAttachmentEntry& Entry) const {
    // When reading, an entry's path is resolved by the host to the stored file; in the other modes
    // the entry path is the file itself.
    return mode_ == TMessageMode::Read && letter_ ? host_.AttachmentFile(*letter_, Entry.Path) : Entry.Path;
}

std::vector<const TAttachmentEntry*> TMessageWindow::Chosen(const std::vector<std::string>& Paths) const {
    // The entries come in attachment list order, not in the order of Paths; paths not listed are
    // skipped, and the pointers stay valid only while attachments_ is unchanged.
    const std::unordered_set<std::string_view> chosen(Paths.begin(), Paths.end());
    std::vector<const TAttachmentEntry*> entries;
    for (const TAttachmentEntry& e : attachments_)
        if (chosen.contains(e.Path)) entries.push_back(&e);
    return entries;
}

void TMessageWindow::ShellOpen(const std::string& File, const TAttachmentEntry& Entry) {
    // Only EShellOpen becomes this message; other exceptions go on to the caller, which shows
    // them.
    try {
        host_.ShellOpen(File);
    } catch (const EShellOpen&) {
        // Nothing here can open it, but the file itself is sound.
        ShowError("The attachment '" + PeerTextToUtf8(Entry.Name) +
                      "' could not be opened: this computer has no program for files of its type that "
                      "Tavo Quietbird could start. \"Save...\" still saves it into a folder of your "
                      "choice.",
                  "Error");
    }
}

void TMessageWindow::RunLong(const std::function<void()>& Work) {
    try {
        // An exception that leaves RunLong, from the work or from the host, is shown as an error
        // instead of going further.
        host_.RunLong(std::string(MsgText(TMsg::sDecryptingAttachments)), Work);
    } catch (const std::exception& error) {
        ShowError(error.what(), "Error");
    }
}

void TMessageWindow::OpenAttachments(const std::vector<std::string>& Paths) {
    const std::vector<const TAttachmentEntry*> entries = Chosen(Paths);
    // Without a key the files open directly, one after another; a failure on one is shown and the
    // rest still open.
    if (!Deciphers()) {
        for (const TAttachmentEntry* e : entries) {
            try {
                ShellOpen(FileOf(*e), *e);
            } catch (const std::exception& error) {
                ShowError(error.what(), "Error");
            }
        }
        return;
    }
    if (entries.empty()) return;
    // Deciphering takes long for large files: it runs off the interface
    // thread, each file on its own, and the desktop opens what came out.
    struct TCopy {
        std::string Source, Name;
        std::string File;
        std::string Failure;
    };
    std::vector<TCopy> copies;
    // Sources are resolved here before the work starts; the work only reads them and the key, and
    // writes each copy's File or Failure.
    for (const TAttachmentEntry* e : entries) copies.push_back({FileOf(*e), e->Name, {}, {}});
    const std::string key = CopiesKey();
    // The host is captured as a const reference, so the work calls only const members of it.
    RunLong([&copies, &key, &host = std::as_const(host_)] {
        for (TCopy& copy : copies) {
            try {
                copy.File = host.DecipherToTemp(copy.Source, copy.Name, key);
            } catch (const std::exception& error) {
                // A failure on one file is kept and does not stop the files after it.
                copy.Failure = error.what();
            }
        }
    });
    // copies holds one element per entry in the same order, so copies[i] belongs to entries[i].
    for (size_t i = 0; i < copies.size(); ++i) {
        const TCopy& copy = copies[i];
        if (!copy.Failure.empty()) ShowError(copy.Failure, "Error");
        if (copy.File.empty()) continue;
        // Recorded before the open is tried, so even a copy that fails to open is cleaned up by
        // the destructor.
        tempFiles_.push_back({copy.File, host_.Clock().Now()});
        try {
            ShellOpen(copy.File, *entries[i]);
        } catch (const std::exception& error) {
            ShowError(error.what(), "Error");
        }
    }
}

void TMessageWindow::SaveAttachments(const std::vector<std::string>& Paths, const std::string& Folder) {
    // Every question first, then the files written off the interface thread.
    struct TSave {
        std::string Source;
        std::string Target;
        std::string Failure;
    };
    std::vector<TSave> saves;
    for (const TAttachmentEntry* e : Chosen(Paths)) {
        // The target is the entry's name made into a safe file name, placed in Folder.
        const std::string name = SafeFileName(e->Name);
        const std::string target = (fs::path(Folder) / name).string();
        std::error_code error;
        // symlink_status makes a link, even a dangling one, count as existing; the error_code form
        // does not throw; Cancel skips only this file.
        if (fs::exists(fs::symlink_status(target, error)) &&
            MessageBoxModal(FormatMsg(TMsg::sReplaceFile, name), MsgText(TMsg::sSaveAttachments),
                            mbOKCancel | mbWarning) != mrOK)
            continue;
        saves.push_back({FileOf(*e), target, {}});
    }
    // Nothing to write when no entry was chosen or every one was skipped.
    if (saves.empty()) return;
    const std::string key = CopiesKey();
    RunLong([&saves, &key] {
        for (TSave& save : saves) {
            try {
                WritePlain(save.Source, save.Target, key);
            } catch (const std::exception& failure) {
                save.Failure = failure.what();
            }
        }
    });
    // Each failed file gets its own error once all writing is done.
    for (const TSave& save : saves)
        if (!save.Failure.empty()) ShowError(save.Failure, "Error");
}

std::vector<std::string> TMessageWindow::TempFiles() const {
    std::vector<std::string> files;
    for (const TTempCopy& copy : tempFiles_) files.push_back(copy.File);
    return files;
}

// ---- Sending

bool TMessageWindow::PerformSend(ISendView& View) {
    // Checked before anything is built or shown as busy.
    if (recipients_.empty()) {
        ShowError(TMsg::sNoRecipients, "Error");
        return false;
    }
    TOptionsMgr& options = *host_.Engine().Options;
    // A letter with attachments is refused while the network options use SOCKS.
    if (!attachments_.empty() && options.NetworkSnapshot().UseSocks) {
        ShowError(TMsg::sNoAttachmentsViaProxy, "Error");
        return false;
    }
    // The warning appears once: the option is then cleared and saved, and a failed save is only
    // reported while sending goes on.
    if (!attachments_.empty() && options.Values().WarnOnFileSend) {
        MessageBoxModal(TMsg::sFirewallAttachments, MsgText(TMsg::sSendAttachments), mbWarning);
        options.Update([](TOptions& o) { o.WarnOnFileSend = false; });
        try {
            options.Save();
        } catch (const std::exception& error) {
            ShowError(error.what(), "Error");
        }
    }
    std::unique_ptr<TRichMessage> body = View.TakeBody();
    // From before the busy state's first repaint, which already runs what is
    // queued, to its end: the stores, the transfer and Temp stay as they are
    // until the letter has gone or stayed.
    const TEngineEventHold hold;
    View.BeginSend(std::string(MsgText(TMsg::sSigningEncrypting)),
                   std::string(MsgText(TMsg::sSigningEncryptingProgress)));

    // result ends true only when at least one recipient got the letter.
    bool result = false;
    bool sentAny = false;
    // Stays empty unless attachments were offered; the end of the method withdraws it when nobody
    // received the letter.
    TAttachmentOffer offer;
    try {
        std::vector<std::string> friends;
        for (const std::string& id : recipients_) {
            // Each recipient who is not a friend gets its own message and is dropped; recipients_
            // is then replaced, so the window keeps only the friends.
            if (host_.IsFriend(id)) {
                friends.push_back(id);
                continue;
            }
            MessageBoxModal(FormatMsg(TMsg::sNotYourFriend, id), MsgText(TMsg::sSendProblem), mbError);
        }
        recipients_ = friends;
        if (recipients_.empty()) {
            ShowError(TMsg::sNotSentToAnyone, "Error");
        } else {
            TWordList recipients;
            recipients.AddStrings(recipients_);
            auto store = std::make_unique<TDispatchStore>(host_.Engine().OwnID(), body.get(), &recipients);
            for (const TAttachmentEntry& e : attachments_) {
                Log("PerformSend: Adding attachment to message");
                store->AddAttachment(e.Path);
            }
            // The server hands on letters up to a size: one it would refuse is
            // refused here, before its copy is stored or anything goes out.
            // Nothing is packed for a letter that is too large without its offer.
            const auto refuseIfTooLarge = [&](const TLetter& Letter) {
                // Only friends with a known key are checked; the packed result is not kept, since
                // the call is made for its exception.
                for (const std::string& id : recipients_)
                    if (const TKeyPart* key = host_.FriendKey(id))
                        TClientRouter::PackForSending(id, Letter, *key);
            };
            const bool hasAttachments = store->Attachments && store->Attachments->Count() > 0;
            // Its recipients fetch the attachments from this program: once its
            // end has begun the letter stays in its window, and nothing of it
            // is stored or sent. The work behind the progress window looks
            // too, so that the end need not wait for what it would throw away.
            const std::stop_token ending = ProgramEndStop();
            // Throws only for a letter with attachments, and only once the end has been requested.
            const auto stayIfEnding = [hasAttachments, ending] {
                if (hasAttachments && ending.stop_requested())
                    throw ELetterError(
                        "The message was not sent: Tavo Quietbird is ending, and its recipients could not fetch "
                        "its attachments from this computer afterwards.");
            };
            if (hasAttachments) {
                // The size is checked, then the end, before anything is offered.
                refuseIfTooLarge(*store->ToLetter());
                stayIfEnding();
                const auto count = static_cast<int32_t>(recipients_.size());
                try {
                    // The offer is given the recipient count and the ending token, so it can give
                    // up when the end begins.
                    View.RunWork([&] { offer = host_.Offer(count, *store->Attachments, ending); });
                } catch (const std::exception&) {
                    // The end gave the packing up: say why the letter stays.
                    stayIfEnding();
                    throw;
                }
                stayIfEnding();
            }
            // Signed or left unsigned as SignLetter says.
            if (SignLetter)
                host_.Sign(*store);
            else
                store->Signature.clear();
            // The letter is made after signing; an offer's key, ID, host and port are then added
            // so its recipients can fetch the attachments.
            std::unique_ptr<TLetter> letter = store->ToLetter();
            if (!offer.Empty()) {
                letter->AttachmentKey = offer.Key;
                letter->TransferID = offer.ID;
                letter->SenderHost = offer.Host;
                letter->SenderPort = offer.Port;
            }
            // Checked again now that the letter holds the offer's fields too.
            refuseIfTooLarge(*letter);

            View.Progress(std::string(MsgText(TMsg::sSaving)));
            // The stored copy is read and marked as sent.
            store->Read = true;
            store->DispatchType = TDispatchType::dtSent;
            // Until the copy is stored no stored letter lists them: a compaction
            // meanwhile must leave them be.
            TAttachmentClaims::TClaim claim = host_.Engine().AttachmentClaims->NewClaim();
            TTempFiles ownCopies;
            // The own copies are enciphered with a new random 16-character key into the attachment
            // folder, each attachment's path changed to its copy; ownCopies removes the new files
            // unless they are released.
            if (EncryptOwnCopies && hasAttachments) {
                const std::string key = RandomString(16);
                const std::string folder = host_.Engine().AttachDir;
                fs::create_directories(folder);
                View.RunWork([&] {
                    for (TObject* item : *store->Attachments) {
                        auto* a = static_cast<TAttachment*>(item);
                        const std::string copy = ownCopies.Add(claim.NewCopy(folder));
                        EncryptFile(a->Path, copy, key, stayIfEnding);
                        a->Path = copy;
                    }
                });
                // The stored copy carries the key, which Deciphers and CopiesKey read when that
                // letter is opened later.
                store->AttachmentsKey = key;
            }
            // The last moment the end may have begun: nothing below lets it in.
            stayIfEnding();
            // The pointer is kept so the copy can be removed if no one receives the letter.
            TDispatchIdx* ownCopy = host_.StoreOwnCopy(*store);

            View.Progress(std::string(MsgText(TMsg::sSending)));
            std::vector<std::string> failed;
            std::string reason;
            // Each recipient is tried separately: a missing key or a failed send counts against
            // that recipient only, and the first error text becomes the reason shown.
            for (const std::string& id : recipients_) {
                try {
                    const TKeyPart* key = host_.FriendKey(id);
                    if (!key) throw EDispatchError("No public key is known for " + id + ".");
                    host_.Send(id, *letter, *key);
                    sentAny = true;
                } catch (const std::exception& error) {
                    LogFmt("PerformSend: sending to %s failed: %s", id, error.what());
                    failed.push_back(id);
                    if (reason.empty()) reason = error.what();
                }
            }
            if (sentAny) {
                // Released, the enciphered copies stay with the stored letter that now lists them.
                ownCopies.Release();
            } else {
                // A letter that went to no one is not kept as sent; its
                // enciphered copies go with it (ownCopies).
                try {
                    host_.RemoveOwnCopy(ownCopy);
                } catch (const std::exception& error) {
                    // The copy could not be removed and still lists the enciphered files, so they
                    // are released and kept for it.
                    ownCopies.Release();
                    LogFmt("PerformSend: the copy of a letter not sent stays: %s", error.what());
                }
            }
            if (!failed.empty()) {
                std::string names;
                // The failed IDs joined by ", ", for example "a, b".
                for (const std::string& id : failed) names += (names.empty() ? "" : ", ") + id;
                ShowError(FormatMsg(TMsg::sSendFailedTo, names) + "\r\n\r\n" + reason, "Error");
            }
            result = sentAny;
        }
    } catch (const std::exception& error) {
        ShowError(error.what(), "Error");
    }
    // Also reached when an exception ended the work before any send; a failed withdrawal is only
    // logged.
    if (!sentAny && !offer.Empty()) {
        try {
            host_.Withdraw(offer);
        } catch (const std::exception& error) {
            LogFmt("PerformSend: the attachment offer stays: %s", error.what());
        }
    }
    // On every path after BeginSend the window pauses and then leaves the busy state with the done
    // text.
    host_.Pause().Pause(DonePauseMs);
    View.EndSend(std::string(MsgText(TMsg::sSendDone)));
    return result;
}
