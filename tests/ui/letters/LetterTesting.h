#pragma once
// What the tests of the letter windows share: a client on disk (options,
// identity with a real key, friends, a message store in a folder of its own),
// a host that records what leaves and can be told to fail at any step, and a
// fake sound card.
#include <QColor>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/EngineTesting.h"
#include "client/StoreTesting.h"
#include "crypto/Keys.h"
#include "messaging/Letter.h"
#include "platform/MonotonicClock.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/UiTesting.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/VoiceMessages.h"

namespace lt {

// One key pair for the whole test program (made once: keys take time).
const TKey& TestKey();

using TNoEvents = enginetest::NoEvents;

// A sound card that records and plays nothing. Steps named in Fail raise;
// a started playing ends when the test says so.
class TFakeVoice final : public IVoiceDevice {
public:
    bool CanRecord() const override { return HasDevice; }
    void Open() override;
    void Record() override;
    void Stop() override;
    void Save(const std::string& FileName) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    void Play(const std::string& FileName, std::function<void()> OnFinished) override;

    // Ends the playing under way; false when none is.
    bool FinishPlaying();

    bool HasDevice = true;
    std::set<std::string> Fail;
    std::vector<std::string> Calls;
    std::vector<std::string> Played;
    // What a file being played held when it started.
    std::vector<std::string> PlayedContent;
    // The recording Save writes: a short PCM WAVE file.
    std::vector<uint8_t> Recording;

private:
    void Call(const std::string& Name);

    bool open_ = false;
    std::function<void()> finish_;
};

// One letter that went out.
struct TSentLetter {
    std::string ID;
    std::unique_ptr<TLetter> Letter;
    std::string KeyModulus;
};

class TTestHost final : public TLetterHost {
public:
    using TLetterHost::TLetterHost;

    TAttachmentOffer Offer(int32_t Count, const TLinkedList& Attachments, std::stop_token Cancel) override;
    void Withdraw(const TAttachmentOffer& Offer) override;
    void Sign(TDispatchStore& Store) override;
    TDispatchIdx* StoreOwnCopy(const TDispatchStore& Store) override;
    void Send(const std::string& ID, const TLetter& Letter, const TKeyPart& Key) override;
    void ShellOpen(const std::string& File) override;
    // The real progress window's run, noting where the work ran.
    void RunLong(const std::string& Message, const std::function<void()>& Work) override;
    void ShowHelpTopic(const std::string& Topic) override { Help.push_back(Topic); }
    std::optional<QColor> PickColor(QWidget*, const QColor& Initial) override;
    std::vector<std::string> PickFiles(QWidget*) override { return Files; }
    std::string PickFolder(QWidget*, const std::string& Prompt) override;
    bool CanSelectFriends() const override { return true; }
    bool SelectFriends(QWidget*, const std::string& Prompt, std::vector<std::string>& IDs) override;
    IVoiceDevice& Voice() override { return FakeVoice; }
    IUiPause& Pause() override { return NoPause; }
    plat::MonotonicClock& Clock() override { return ManualClock; }

    // Steps that raise: "offer", "sign", "store", and "send:<ID>".
    std::set<std::string> Fail;
    std::vector<TAttachmentOffer> Offers;
    std::vector<TAttachmentOffer> Withdrawn;
    // The number of files each offer packed, and their content.
    std::vector<std::vector<std::string>> OfferedContent;
    // Runs while an offer packs; then a stop asked of it gives the offer up,
    // as the real packing does.
    std::function<void()> WhilePacking;
    std::vector<TSentLetter> Sent;
    int32_t OwnCopies = 0;
    std::vector<std::string> Opened;
    // A desktop with nothing to open a file with.
    bool NoDesktopProgram = false;
    // What each opened file held when it was opened.
    std::vector<std::string> OpenedContent;
    std::vector<std::string> Help;
    // Each long work's message, and whether it ran off the interface thread.
    struct TLongWork {
        std::string Message;
        bool OffThread = false;
    };
    std::vector<TLongWork> LongWork;
    std::deque<std::optional<QColor>> Colours;
    std::vector<QColor> ColourAsked;
    std::vector<std::string> Files;
    std::string Folder;
    std::vector<std::string> FolderPrompts;
    std::optional<std::vector<std::string>> Selection;

    TFakeVoice FakeVoice;
    TNoPause NoPause;
    plat::ManualClock ManualClock;

private:
    void Step(const std::string& Name);
};

// A client in a folder of its own: the user "me" with the test key, the
// friends "alice" and "bob" (with the same public key), an open message store.
class TLetterWorld {
public:
    TLetterWorld();
    ~TLetterWorld();

    std::string Path(const std::string& Name) const { return Dir / Name; }
    // Writes a file into the folder and returns its full name.
    std::string WriteFile(const std::string& Name, const std::string& Content) const;
    void AddFriend(const std::string& ID, const std::string& Alias);
    // A stored message as the store holds it: From to To, body text (RTF
    // or plain), kind, read state; Files are attached as they are (a sent
    // copy) or, with Key, enciphered into the Attachments folder.
    TDispatchIdx* Store(const std::string& From, const std::vector<std::string>& To, const std::string& Body,
                        TDispatchType Type = TDispatchType::dtReceived, bool Read = false,
                        const std::vector<std::string>& Files = {}, const std::string& Key = {},
                        TDateTime Sent = 0);

    storetest::TempFolder Dir;
    TNoEvents Events;
    std::unique_ptr<TClientEngine> Engine;
    std::unique_ptr<TTestHost> Host;
};

// The letters' key text of a public key part, to compare keys by.
std::string ModulusOf(const TKeyPart& Key);

}  // namespace lt
