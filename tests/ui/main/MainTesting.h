#pragma once
// The main window's tests: an engine port that records what it was asked over
// an engine whose stores are real files in a folder of the test's own, a view,
// a desktop and a voice that record what the controller did, and letters and
// friends made to order.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/EventQueue.h"
#include "client/StoreTesting.h"
#include "ui/common/EnginePort.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/Sounds.h"
#include "ui/common/UiTesting.h"
#include "ui/main/MainController.h"
#include "ui/main/Speech.h"

namespace maintest {

// The passphrase of the test user and its key.
inline constexpr const char* kPassphrase = "correct horse";
std::string PassphraseKey();

// The engine's start-up, requests and threads, recorded; its stores are real
// and LoadUserData opens them under the options' key as the engine does.
// A GUID told apart by its number.
inline TGUID Guid(uint32_t Number) {
    TGUID guid;
    guid.Data1 = Number;
    return guid;
}

class TFakeEngine : public IEnginePort {
public:
    explicit TFakeEngine(const std::string& AppDir);
    ~TFakeEngine() override;

    TEventQueue Events;
    TClientEngine ClientEngine;

    // What was asked, in order: "InitGlobals", "LoadServerInfo", "LoadUserData",
    // "StartRouter", "10", "130", "Shutdown", "ping on", "ping off", and each
    // request as its code and arguments ("180 2", "90 bob", "45 bob 2").
    std::vector<std::string> Calls;
    // When set, every call is also noted here (with the view's, in order).
    std::vector<std::string>* Journal = nullptr;
    // Runs with each call, once it is noted.
    std::function<void(const std::string& What)> DuringCall;
    // Calls (by their first word) that raise.
    std::set<std::string> Failing;
    bool HasIdentity = true;
    bool PingRunning = false;
    int32_t Waiting = 0;
    int32_t Pending = 0;
    std::vector<TUnconfirmedLetter> Unconfirmed;

    // The requests only ("180 2", ...), in order.
    std::vector<std::string> Requests() const;
    void ClearCalls() { Calls.clear(); }

    TClientEngine& Engine() override { return ClientEngine; }
    void InitGlobals() override { Call("InitGlobals"); }
    void LoadServerInfo() override { Call("LoadServerInfo"); }
    bool IdentityExists() override { return HasIdentity; }
    void LoadUserData() override;
    void StartRouter() override { Call("StartRouter"); }
    void LoginUser() override { Call("10"); }
    void Logout() override { Call("130"); }
    void StopNetwork() override { Call("StopNetwork"); }
    void Shutdown() override { Call("Shutdown"); }
    void MessageStored(int64_t MessageID) override { Call("61 " + std::to_string(MessageID)); }
    void MessageNotStored(int64_t MessageID) override { Call("unstored " + std::to_string(MessageID)); }
    void MotdsStored(const TLinkedList&, int32_t Count) override { Call("62 " + std::to_string(Count)); }
    void StartPingThread() override;
    void StopPingThread() override;
    int32_t WaitingCount() override { return Waiting; }
    int32_t PendingCount() override { return Pending; }
    std::vector<TUnconfirmedLetter> UnconfirmedLetters() override { return Unconfirmed; }

    // Each request goes under the next GUID: Guid(1), Guid(2), ...
    TGUID RequestFriendship(const std::string& ID, const std::string& Text) override {
        Call("40 " + ID + " " + Text);
        return Guid(++LastGUID);
    }
    uint32_t LastGUID = 0;
    void ReplyFriendship(const std::string& ID, TFriendshipReply Answer) override {
        Call("45 " + ID + " " + std::to_string(Answer));
    }
    void DeleteFriend(const std::string& ID) override { Call("90 " + ID); }
    void AddIgnore(const std::string& ID) override { Call("100 " + ID); }
    void RemoveIgnore(const std::string& ID) override { Call("101 " + ID); }
    void GetFriendDetails(const std::string& ID) override { Call("102 " + ID); }
    void GetIgnoreList() override { Call("160"); }
    void SetStatus(int16_t Status) override { Call("180 " + std::to_string(Status)); }

private:
    void Call(const std::string& What);
};

// Records what the controller showed and opened; answers the prompts from
// queues.
class TFakeView : public IMainView {
public:
    std::vector<std::string> Calls;
    // When set, the start-up's calls are also noted here.
    std::vector<std::string>* Journal = nullptr;
    // Runs with each call noted, once it is.
    std::function<void(const std::string& What)> DuringCall;
    TPresenceView Presence;
    std::string TrayHint;
    std::string StatusText, StatusHint;
    bool DoNotDisturbChecked = false;
    int32_t CheckedSort = -1, CheckedView = -1;
    std::vector<std::string> OpenedLetters;  // "letter <sender>" or "voice <sender>"
    struct TPopup {
        std::string Title, Sender;
        std::function<void()> More;
    };
    std::vector<TPopup> Popups;
    std::vector<std::unique_ptr<TRequest>> FriendshipReplies, ChatInvitations;
    int32_t FriendsChangedCount = 0;
    std::vector<TFriendRowChange> RowChanges;
    int32_t HistoryRefreshes = 0;
    bool Closed = false;

    std::deque<bool> NetworkWizardAnswers, AccountWizardAnswers;
    std::deque<std::optional<TPassphraseAnswer>> PassphraseAnswers;

    void SplashShow() override { Note("SplashShow"); }
    void SplashVersion(const std::string& Text) override { Note("SplashVersion " + Text); }
    void SplashMessage(const std::string& Text) override { Note("Splash " + Text); }
    void SplashClose() override { Note("SplashClose"); }
    void CancelPrompts() override { Note("CancelPrompts"); }
    // Runs while the passphrase prompt is up.
    std::function<void()> DuringPrompt;
    bool RunNetworkWizard(bool FromMenu) override;
    bool RunNewAccountWizard() override;
    std::optional<TPassphraseAnswer> AskPassphrase() override;
    void ShowTrayIcon() override { Note("ShowTrayIcon"); }
    void ShowMainWindow(bool Iconified) override {
        Note(Iconified ? "ShowMainWindow iconified" : "ShowMainWindow");
    }
    void StartStatusTimer() override { Note("StartStatusTimer"); }
    void ShowTipOfTheDay() override { Note("ShowTipOfTheDay"); }
    void ShowPresence(const TPresenceView& View) override { Presence = View; }
    void ShowTrayHint(const std::string& Hint) override { TrayHint = Hint; }
    void ShowStatusPanel(const std::string& Text, const std::string& Hint) override {
        StatusText = Text;
        StatusHint = Hint;
    }
    void CheckDoNotDisturb(bool On) override { DoNotDisturbChecked = On; }
    void CheckSortAndView(int32_t SortType, int32_t DisplayType) override {
        CheckedSort = SortType;
        CheckedView = DisplayType;
    }
    void ApplyDisplayOptions(bool StayOnTop, int32_t ListColour) override {
        Calls.push_back("ApplyDisplayOptions " + std::to_string(StayOnTop) + " " +
                        std::to_string(ListColour));
    }
    void FriendsChanged() override { ++FriendsChangedCount; }
    void FriendRowChanged(const TFriendRowChange& Change) override { RowChanges.push_back(Change); }
    void OpenLetter(const TDispatchIdx& Entry) override { OpenedLetters.push_back("letter " + Entry.Sender); }
    void OpenVoiceLetter(const TDispatchIdx& Entry) override {
        OpenedLetters.push_back("voice " + Entry.Sender);
    }
    void ShowInfoPopup(const std::string& Title, const std::string& SenderID,
                       std::function<void()> More) override {
        Popups.push_back({Title, SenderID, std::move(More)});
    }
    void OpenFriendshipReply(std::unique_ptr<TRequest> Request) override {
        FriendshipReplies.push_back(std::move(Request));
    }
    // Every window opened stays open until the test takes it from FriendshipReplies.
    bool FriendshipReplyOpen(const std::string& AskerID) override {
        return std::any_of(FriendshipReplies.begin(), FriendshipReplies.end(),
                           [&](const auto& r) { return r->Sender == AskerID; });
    }
    void OpenChatInvitation(std::unique_ptr<TRequest> Request) override {
        ChatInvitations.push_back(std::move(Request));
    }
    void RefreshHistoryWindows() override { ++HistoryRefreshes; }
    // The entries history windows were told of, by their index text.
    std::vector<std::string> HistoryAdded;
    void HistoryEntriesAdded(const std::vector<const TDispatchIdx*>& Entries) override {
        for (const TDispatchIdx* e : Entries) HistoryAdded.push_back(e->Text);
    }
    // What waits for the events queued now; RunQueued runs it. Unless
    // HoldQueued is set, it runs at once, as if nothing else were queued.
    bool HoldQueued = false;
    std::vector<std::function<void()>> Queued;
    void AfterQueuedEvents(std::function<void()> Call) override {
        if (HoldQueued)
            Queued.push_back(std::move(Call));
        else
            Call();
    }
    void RunQueued() {
        auto calls = std::move(Queued);
        Queued.clear();
        for (auto& call : calls) call();
    }
    void DeliverChatEvent(std::unique_ptr<TChatMsg>) override { Calls.push_back("ChatEvent"); }
    void TellChatWindows(const std::string& ID, int16_t State) override {
        Calls.push_back("TellChats " + ID + " " + std::to_string(State));
    }
    void DeliverSearchResult(std::unique_ptr<TLinkedList> Rows) override {
        Calls.push_back(Rows ? "SearchResult" : "SearchResult nil");
    }
    void DeliverForumSearchResult(std::unique_ptr<TLinkedList> Rows) override {
        Calls.push_back(Rows ? "ForumSearchResult" : "ForumSearchResult nil");
    }
    void DeliverIgnoreList(std::unique_ptr<TWordList> IDs) override {
        Calls.push_back("IgnoreList " + (IDs ? IDs->Join(",") : std::string("nil")));
    }
    void DeliverKeyUpdated(int16_t Status, const TGUID& /*Request*/) override {
        Note("KeyUpdated " + std::to_string(Status));
        KeyWaiting = false;
    }
    void DeliverFriendshipAnswer(const TGUID& GUID, int16_t Status) override {
        Calls.push_back("FriendshipAnswer " + std::to_string(GUID.Data1) + " " + std::to_string(Status));
    }
    // A new key sent and not yet answered; its answer ends it.
    bool KeyWaiting = false;
    bool KeyChangeWaiting() override { return KeyWaiting; }
    void DeliverFriendDetails(const TFriendDetails& Details, int16_t Status) override {
        Calls.push_back("FriendDetails " + Details.ID + " " + std::to_string(Status));
    }
    void CloseChats() override { Note("CloseChats"); }
    void CloseMainWindow() override { Closed = true; }
    void Note(const std::string& What) {
        Calls.push_back(What);
        if (Journal) Journal->push_back(What);
        if (DuringCall) DuringCall(What);
    }
    void HideTrayIcon() override { Note("HideTrayIcon"); }
    // The events a test lets wait in the queue until the end.
    std::function<void()> PendingEvents;
    void DeliverPendingEvents() override {
        Note("DeliverPendingEvents");
        if (PendingEvents) PendingEvents();
    }
    // The events that come while the end waits for Done; the wait then ends
    // as the bound would end it.
    std::function<void()> EventsDuringWait;
    void DeliverEventsUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) override {
        Note("DeliverEventsUntil " + std::to_string(Bound.count()));
        if (EventsDuringWait) EventsDuringWait();
        Note(Done() ? "done" : "not done");
    }
};

class TFakeDesktop : public IMainDesktop {
public:
    bool ScreenSaver = false;
    bool Tray = true;
    bool OpenFails = false;
    std::vector<std::string> Opened;
    std::vector<std::vector<std::string>> Started;

    // Called at each look (the status timer's).
    std::function<void()> OnScreenSaverCheck;
    bool IsScreenSaverRunning() override {
        if (OnScreenSaverCheck) OnScreenSaverCheck();
        return ScreenSaver;
    }
    bool OpenUrl(const std::string& Url) override {
        Opened.push_back(Url);
        return !OpenFails;
    }
    void StartProgram(const std::vector<std::string>& Arguments) override { Started.push_back(Arguments); }
    bool TrayAvailable() override { return Tray; }
};

class TFakeSpeech : public ISpeech {
public:
    bool Available = true;
    std::vector<std::string> Spoken;  // "<voice index>: <text>"
    // Runs while the voice starts.
    std::function<void()> DuringStart;
    bool Start() override {
        if (DuringStart) DuringStart();
        return Available;
    }
    std::vector<std::string> Voices() override { return {"kal", "slt"}; }
    void Say(const std::string& Text, int32_t VoiceIndex) override {
        Spoken.push_back(std::to_string(VoiceIndex) + ": " + Text);
    }
};

// A controller over the fakes, with the user "carol" whose stores are open
// under the test passphrase.
class TMainTest : public TUiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    storetest::TempFolder Folder;
    std::unique_ptr<TFakeEngine> Fake;
    TFakeView View;
    TFakeDesktop Desktop;
    TFakeSpeech Speech;
    TNoPause Pause;
    TSoundRecorder Sounds;
    std::unique_ptr<TMainController> Controller;

    TClientEngine& Engine() { return Fake->ClientEngine; }
    // Opens empty stores under the test key, as a successful login would.
    void OpenStores();
    // A friend with a key of Bits bits (the key's recorded strength) and a presence.
    TFriend& AddFriend(const std::string& ID, int32_t Bits = 512, int16_t State = psOffline,
                       const std::string& Alias = "");
    void SetOptions(const std::function<void(TOptions&)>& Change);
    // The controller (the test's own unless another is named) logged in and
    // online, its friends list received.
    void GoOnline(TMainController* Other = nullptr);
    // The queued texts of the message service.
    std::vector<std::string> Shown() const;
    // A text letter from Sender; Attachments names attachment files.
    static std::unique_ptr<TLetter> TextLetter(const std::string& Sender, const std::string& Text,
                                               const std::vector<std::string>& Attachments = {});
    static std::unique_ptr<TLetter> VoiceLetter(const std::string& Sender);
    static std::unique_ptr<TRequest> Request(int16_t Type, const std::string& Sender,
                                             const std::string& Data1 = "", int32_t Value = 0);
    // The public key text of a test key with the given recorded strength.
    static std::string KeyText(int32_t Bits);
    // The index entries the store file holds now, read back from disk.
    std::vector<std::unique_ptr<TDispatchIdx>> StoredEntries();
    // The login IDs friends.dat holds now.
    std::set<std::string> StoredFriends();
};

}  // namespace maintest
