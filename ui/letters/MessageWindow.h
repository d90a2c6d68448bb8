#pragma once
// The message window's behaviour without its widgets (TfrmMessage shows it):
// the recipients, the letter read or answered, the attachment list, the
// signature panel, the sending of a letter step by step, and opening and
// saving the attachments of a letter read. Tests drive it headless.
#include <QColor>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/WispStreamer.h"
#include "platform/MonotonicClock.h"

class TAttachment;
class TDispatchStore;
class TLetterHost;
class TRichMessage;

// What a window shows for the signature state of a letter.
struct TSignatureView {
    std::string Text;
    QColor Colour;
};
TSignatureView SignatureView(TSignatureState State, const std::string& Sender);

// Login IDs sorted, each once, as the letter windows keep recipients.
std::vector<std::string> SortedIDs(std::vector<std::string> IDs);
// The letter's recipients' login IDs as it lists them.
std::vector<std::string> LetterRecipients(const TDispatchStore& Letter);

enum class TMessageMode : uint8_t { New, Reply, Read, Unattended };

// One line of the attachment list.
struct TAttachmentEntry {
    std::string Name;  // the caption
    std::string Path;  // the file on this machine
};

// What sending needs of the window that shows it.
class ISendView {
public:
    virtual ~ISendView() = default;
    // The text as the letter's body; an empty text first becomes one blank.
    virtual std::unique_ptr<TRichMessage> TakeBody() = 0;
    // The busy state: hourglass, Send disabled, the progress window shown.
    virtual void BeginSend(const std::string& Status, const std::string& Progress) = 0;
    virtual void Progress(const std::string& Text) = 0;
    // Runs work that may take long (packing attachments) so that the windows
    // stay painted; what it raises is raised here.
    virtual void RunWork(const std::function<void()>& Work) = 0;
    // Back from the busy state: Status shown, the progress window gone, the
    // cursor restored, Send enabled.
    virtual void EndSend(const std::string& Status) = 0;
};

class TMessageWindow {
public:
    // How long a copy given to a viewer is kept after the window closes: the
    // desktop starts viewers without waiting for them to open the file.
    static constexpr auto ViewerGrace = std::chrono::seconds(60);
    // The pause before the busy state ends, so its last text can be read.
    static constexpr uint32_t DonePauseMs = 500;

    TMessageWindow(TLetterHost& Host, TMessageMode Mode);
    // Deletes the deciphered copies made for viewers (see ViewerGrace).
    ~TMessageWindow();
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    // A new letter to these recipients with these files attached.
    void InitNew(const std::vector<std::string>& Recipients, const std::vector<std::string>& Files);
    // A stored letter to read.
    void InitRead(std::unique_ptr<TDispatchStore> Letter);
    // The answer to Earlier, quoting it when the options say so.
    void InitReply(const TDispatchStore& Earlier);

    TLetterHost& Host() const { return host_; }
    TMessageMode Mode() const { return mode_; }
    bool Composing() const { return mode_ != TMessageMode::Read; }
    const TDispatchStore* Letter() const { return letter_.get(); }

    // Login IDs, sorted and each once.
    const std::vector<std::string>& Recipients() const { return recipients_; }
    void SetRecipients(std::vector<std::string> IDs);
    const std::string& FromID() const { return fromID_; }

    std::string Caption() const;
    std::string FromLine() const;
    std::string ToLine() const;
    std::string DateLine() const;
    // Whether a letter is loaded, so that the panel shows its signature.
    bool HasSignature() const { return letter_ && showSignature_; }
    TSignatureView Signature() const;

    bool SignLetter = true;
    bool EncryptOwnCopies = false;

    // ---- Attachments

    // Sorted by name.
    const std::vector<TAttachmentEntry>& Attachments() const { return attachments_; }
    // False when an entry with this very path is listed already.
    bool AddAttachment(const std::string& Name, const std::string& Path);
    // Each file under its file-name part.
    void AddFiles(const std::vector<std::string>& Paths);
    void DeleteAttachments(const std::vector<std::string>& Paths);
    // The letter's attachment with this path; nil without a letter or such an attachment.
    const TAttachment* LetterAttachment(const std::string& Path) const;
    // Opens the attachments at these paths with the desktop: a letter's
    // enciphered copy is deciphered into a folder of its own under Temp first.
    void OpenAttachments(const std::vector<std::string>& Paths);
    // Writes the plain content of each into Folder under its (made safe)
    // name, asking before an existing file is replaced.
    void SaveAttachments(const std::vector<std::string>& Paths, const std::string& Folder);
    // The deciphered copies made so far.
    std::vector<std::string> TempFiles() const;

    // ---- Sending

    // Sends the letter to every recipient who is a friend, keeps the user's
    // copy, and tells every failure; true when it went out. From the busy
    // state's start to its end the engine's events are held. Once the
    // program's end has begun, a letter with attachments stays unsent.
    bool PerformSend(ISendView& View);

private:
    struct TTempCopy {
        std::string File;
        plat::MonotonicClock::time_point Opened;
    };

    void ShowLetter(bool ShowSignature);
    // Adds the entries whose paths are not listed yet; how many were added.
    size_t AddEntries(std::vector<TAttachmentEntry> Entries);
    // The listed entries whose paths are among Paths, in list order.
    std::vector<const TAttachmentEntry*> Chosen(const std::vector<std::string>& Paths) const;
    // Opens File with the desktop; one that nothing here can open is told by
    // the name of its attachment.
    void ShellOpen(const std::string& File, const TAttachmentEntry& Entry);
    // Work behind the progress window, off the interface thread. It reads
    // only what it is handed: the letter and this window stay this thread's.
    void RunLong(const std::function<void()>& Work);
    // The content of the attachment at Path, plain, written to Target: deciphered
    // under Key, or copied as it is when Key is empty. Any thread.
    static void WritePlain(const std::string& Path, const std::string& Target, const std::string& Key);
    // The key the letter's copies are kept under; empty when they are plain.
    std::string CopiesKey() const;
    // The file an attachment line stands for: a stored letter's own copies
    // only inside "Attachments"; a letter being written names the user's files.
    std::string FileOf(const TAttachmentEntry& Entry) const;
    bool Deciphers() const;

    TLetterHost& host_;
    const TMessageMode mode_;
    std::vector<std::string> recipients_;
    std::string fromID_;
    std::unique_ptr<TDispatchStore> letter_;
    bool showSignature_ = false;
    std::vector<TAttachmentEntry> attachments_;
    std::vector<TTempCopy> tempFiles_;
};
