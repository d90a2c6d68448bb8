#pragma once
// What the letter windows (the message window, the history window and the
// voice windows) work with beyond themselves: the running client's stores and
// folders, the ways a letter leaves (attachment offers, signing, the user's
// own copy, the server), the desktop (opening files, help, the pickers), the
// other windows they open, the sound card, and the program's waiting and
// clock. The main window makes one host and overrides what it provides
// itself; tests override what they watch or fake.
#include <QColor>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "platform/Exception.h"

class IUiPause;
class IVoiceDevice;
class QWidget;
class TKeyPart;
class TLetter;
class TLinkedList;
namespace plat {
class MonotonicClock;
}

// A letter window cannot do what it was asked (no store, no key, no network).
TQ_EXCEPTION(ELetterError, Exception);

// Where a letter's recipients fetch its attachments.
struct TAttachmentOffer {
    std::string ID;
    std::string Key;
    std::string Host;
    std::string Port;

    bool Empty() const { return ID.empty(); }
};

// What the sender menu of a received letter does besides a voice letter.
enum class TSenderAction : uint8_t { Ignore, RequestFriendship, RequestChat };

// A history window as the host keeps it in step with the message store.
class IHistoryWindow {
public:
    virtual ~IHistoryWindow() = default;
    // The store changed (entries removed, or the store replaced): refill.
    virtual void Refresh() = 0;
    // Entries added at the end of the store.
    virtual void Added(const std::vector<const TDispatchIdx*>& Entries) = 0;
};

class TLetterHost {
public:
    explicit TLetterHost(TClientEngine& Engine);
    // Deletes the temporary copies whose deletion was put off.
    virtual ~TLetterHost();
    TLetterHost(const TLetterHost&) = delete;
    TLetterHost& operator=(const TLetterHost&) = delete;

    TClientEngine& Engine() const { return engine_; }
    // The display names of these login IDs as one line.
    std::string DisplayNames(const std::vector<std::string>& IDs) const;

    // ---- The ways a letter leaves; each raises on failure

    virtual bool IsFriend(const std::string& ID);
    // The friend's public key part; nil when ID is no friend or has no key.
    virtual const TKeyPart* FriendKey(const std::string& ID);
    // Offers the attachments for Count fetches. Any thread: it may pack
    // large files, so the message window calls it off the interface thread.
    // Cancel asked to stop gives the packing up at once: it raises, and
    // nothing is offered.
    virtual TAttachmentOffer Offer(int32_t Count, const TLinkedList& Attachments,
                                   std::stop_token Cancel = {});
    // Takes back an offer that no letter carries after all.
    virtual void Withdraw(const TAttachmentOffer& Offer);
    // Signs with the user's private key part.
    virtual void Sign(TDispatchStore& Store);
    // Keeps the user's copy of a sent letter in the message store; gives its
    // entry.
    virtual TDispatchIdx* StoreOwnCopy(const TDispatchStore& Store);
    // Takes that copy out again: the letter reached no one.
    void RemoveOwnCopy(const TDispatchIdx* Entry);
    // Sends the letter to one recipient under the recipient's key (request 50).
    virtual void Send(const std::string& ID, const TLetter& Letter, const TKeyPart& Key);

    // ---- The message store

    // Raises when no store is loaded.
    TMessageMgr& Messages() const;
    // Takes Store as the message store (a compacted or re-keyed one) and
    // brings every history window up to date.
    void ReplaceMessages(std::unique_ptr<TMessageMgr> Store);
    // Counts replacements, so that what was read from an earlier store is
    // never taken for an entry of the current one.
    uint64_t MessagesGeneration() const { return generation_; }
    // Entries were removed or added: every history window refills.
    void MessagesChanged();
    // Entries added at the end of the store: each history window adds them.
    void MessagesAdded(const std::vector<const TDispatchIdx*>& Entries);
    void AddHistoryWindow(IHistoryWindow* Window);
    void RemoveHistoryWindow(IHistoryWindow* Window);
    const std::vector<IHistoryWindow*>& HistoryWindows() const { return history_; }

    // ---- Temporary copies of attachments

    // The Temp folder, made readable by the user only.
    std::string TempFolder() const;
    // Deciphers File under Key into a new folder of its own inside Temp, as
    // Name made safe: names come from other users, and two copies of one
    // name must not meet. Gives the copy; leaves nothing behind when it fails.
    std::string DecipherToTemp(const std::string& File, const std::string& Name, const std::string& Key) const;
    // The file behind an attachment that a stored letter names. The program's
    // own copies (enciphered ones, and those of any letter but the user's own
    // sent copy) are only ever used inside "Attachments"; the user's own sent
    // letters name the files the user chose.
    std::string AttachmentFile(const TDispatchStore& Letter, const std::string& Path) const;
    // Deletes a copy DecipherToTemp made, and its folder once empty; false
    // when the copy stays.
    static bool RemoveTempCopy(const std::string& Copy) noexcept;
    // A copy a viewer may still be about to open: deleted with its folder
    // when the host goes (at the end of the run), not before.
    void DeferTempFile(const std::string& File);

    // ---- The desktop; the defaults use Qt's and the desktop's own

    // Opens a document with the desktop's application for it; raises
    // EShellOpen when no program could be started for it (OpenDocument).
    virtual void ShellOpen(const std::string& File);
    // Runs Work on a thread of its own behind the progress window showing
    // Message, so the windows stay painted; what it raises is raised here.
    // Work must not touch widgets.
    virtual void RunLong(const std::string& Message, const std::function<void()>& Work);
    // The help page of a help keyword; the main window provides it.
    virtual void ShowHelpTopic(const std::string& Topic);
    // F1 in Window shows the help page of Topic.
    void AddHelpKey(QWidget* Window, std::string Topic);
    virtual std::optional<QColor> PickColor(QWidget* Owner, const QColor& Initial);
    // Existing files, any number; none when cancelled.
    virtual std::vector<std::string> PickFiles(QWidget* Owner);
    // An existing folder, with "/" at the end; empty when cancelled.
    virtual std::string PickFolder(QWidget* Owner, const std::string& Prompt);

    // ---- Other windows, which the main window provides

    virtual bool CanSelectFriends() const;
    // Lets the user choose friends, starting from IDs; true and the new
    // choice on OK.
    virtual bool SelectFriends(QWidget* Owner, const std::string& Prompt, std::vector<std::string>& IDs);
    virtual bool CanRunSenderAction(TSenderAction Action) const;
    virtual void RunSenderAction(QWidget* Owner, TSenderAction Action, const std::string& ID);

    // ---- Sound, waiting and time

    // The sound card for recording and playing voice letters.
    virtual IVoiceDevice& Voice();
    virtual IUiPause& Pause();
    virtual plat::MonotonicClock& Clock();

private:
    // A new folder of its own inside Temp; ends with "/".
    std::string NewTempFolder() const;

    TClientEngine& engine_;
    uint64_t generation_ = 0;
    std::vector<IHistoryWindow*> history_;
    std::vector<std::string> deferred_;
    std::unique_ptr<IVoiceDevice> voice_;
};
