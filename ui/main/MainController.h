#pragma once
// What the main window does, without its widgets: start-up and shutdown, the
// user's presence, the friends list, every event of the engine and the
// alerts they raise, and the commands of its menus that decide something.
// TfrmMain shows it and hands it the user's clicks; tests drive it with the
// engine and the desktop faked and the stores real.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/AttachmentClaims.h"
#include "client/EngineEvents.h"
#include "platform/Wipe.h"
#include "ui/main/FriendList.h"

class IEnginePort;
class TMessageMgr;
struct TUnconfirmedLetter;
class ISpeech;
class IUiPause;
class TClientEngine;
class TOptionsMgr;
struct TOptions;

// What the window shows for a presence state.
struct TPresenceView {
    TClientState State = csConnecting;
    // The window's caption, and the application's title (and hint).
    std::string Caption;
    std::string AppTitle;
    // The commands that need a login (the friends and talk buttons and
    // menus, the options, the key and passphrase changes, do-not-disturb).
    bool ControlsEnabled = false;
    // The tray's (and the system button's) picture: 0 online, 1 do not
    // disturb, 2 away, 3 connecting; -1 leaves the picture as it is.
    int32_t TrayImage = -1;
    std::string TrayHint;
};

// The passphrase as the login prompt gives it; each copy overwrites it when
// it goes.
struct TPassphraseAnswer {
    std::string Passphrase;
    bool Remember = false;
    ~TPassphraseAnswer() { plat::WipeContents(Passphrase); }
};

// The visible side of the main window and the windows it opens. Peer-written
// text arrives here as it is; the view shows it as plain text.
class IMainView {
public:
    virtual ~IMainView() = default;

    // ---- Start-up
    virtual void SplashShow() = 0;
    virtual void SplashVersion(const std::string& Text) = 0;
    virtual void SplashMessage(const std::string& Text) = 0;
    virtual void SplashClose() = 0;
    // Closes whatever prompt or wizard the start-up shows, as its Cancel would;
    // a wizard's work under way is asked to stop, and the wizard closes once
    // that has returned.
    virtual void CancelPrompts() = 0;
    // The network set-up wizard; false when it was cancelled (first run) or
    // changed nothing (from the menu).
    virtual bool RunNetworkWizard(bool FromMenu) = 0;
    // The account-creation wizard; false when no account was made.
    virtual bool RunNewAccountWizard() = 0;
    // The login prompt; nothing when the user chose to quit.
    virtual std::optional<TPassphraseAnswer> AskPassphrase() = 0;
    // The tray icon appears; the window shows (and hides again at once when
    // Iconified); the status timer starts.
    virtual void ShowTrayIcon() = 0;
    virtual void ShowMainWindow(bool Iconified) = 0;
    virtual void StartStatusTimer() = 0;
    virtual void ShowTipOfTheDay() = 0;

    // ---- Presence and the window
    virtual void ShowPresence(const TPresenceView& View) = 0;
    virtual void ShowTrayHint(const std::string& Hint) = 0;
    virtual void ShowStatusPanel(const std::string& Text, const std::string& Hint) = 0;
    virtual void CheckDoNotDisturb(bool On) = 0;
    // The check marks of the sort and view menus (a value naming no item
    // checks none).
    virtual void CheckSortAndView(int32_t SortType, int32_t DisplayType) = 0;
    // Colour as 0x00BBGGRR.
    virtual void ApplyDisplayOptions(bool StayOnTop, int32_t ListColour) = 0;
    // The list changed; the view shows the controller's items again.
    virtual void FriendsChanged() = 0;
    // One friend's item changed as Change says; the other rows kept their order.
    virtual void FriendRowChanged(const TFriendRowChange& Change) = 0;

    // ---- Windows the events open or feed
    virtual void OpenLetter(const TDispatchIdx& Entry) = 0;
    virtual void OpenVoiceLetter(const TDispatchIdx& Entry) = 0;
    // "A message from <SenderID> has arrived ..."; More runs when the user
    // asks to read it.
    virtual void ShowInfoPopup(const std::string& Title, const std::string& SenderID,
                               std::function<void()> More) = 0;
    virtual void OpenFriendshipReply(std::unique_ptr<TRequest> Request) = 0;
    // A window answering a friendship request of the asker's is open.
    virtual bool FriendshipReplyOpen(const std::string& AskerID) = 0;
    virtual void OpenChatInvitation(std::unique_ptr<TRequest> Request) = 0;
    virtual void RefreshHistoryWindows() = 0;
    // Entries added at the end of the store: each open history window adds
    // their lines.
    virtual void HistoryEntriesAdded(const std::vector<const TDispatchIdx*>& Entries) = 0;
    // Runs Call on the user-interface thread once the engine's events posted
    // so far have been handled (not during the drain at the end).
    virtual void AfterQueuedEvents(std::function<void()> Call) = 0;
    // To the window registered for the event's chat; dropped when none is.
    virtual void DeliverChatEvent(std::unique_ptr<TChatMsg> Event) = 0;
    // Every open chat window learns of a friend's new presence.
    virtual void TellChatWindows(const std::string& ID, int16_t State) = 0;
    // Answers for windows that may have closed meanwhile: dropped then.
    virtual void DeliverSearchResult(std::unique_ptr<TLinkedList> Rows) = 0;
    virtual void DeliverForumSearchResult(std::unique_ptr<TLinkedList> Rows) = 0;
    virtual void DeliverIgnoreList(std::unique_ptr<TWordList> IDs) = 0;
    virtual void DeliverKeyUpdated(int16_t Status, const TGUID& Request) = 0;
    // A new key pair of the user's has been sent and its answer not handled.
    virtual bool KeyChangeWaiting() = 0;
    // The server's answer to the friendship request sent under GUID.
    virtual void DeliverFriendshipAnswer(const TGUID& GUID, int16_t Status) = 0;
    virtual void DeliverFriendDetails(const TFriendDetails& Details, int16_t Status) = 0;

    // ---- The end: close the window for real (the state is Logging off),
    // which comes back as Shutdown; before the logout, every chat closes as
    // the user would close it.
    virtual void CloseChats() = 0;
    virtual void CloseMainWindow() = 0;
    // Handles the engine's events already posted, now, before the stores close.
    virtual void DeliverPendingEvents() = 0;
    // Handles the engine's events as they come until Done holds or Bound has
    // passed on the engine's clock; the user's input waits meanwhile.
    virtual void DeliverEventsUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) = 0;
    virtual void HideTrayIcon() = 0;
};

// The desktop around the program.
class IMainDesktop {
public:
    virtual ~IMainDesktop() = default;
    virtual bool IsScreenSaverRunning() = 0;
    // Opens a web page, an e-mail link or a local file with the desktop's
    // application; false when that failed.
    virtual bool OpenUrl(const std::string& Url) = 0;
    // Starts a new copy of the program with these arguments.
    virtual void StartProgram(const std::vector<std::string>& Arguments) = 0;
    virtual bool TrayAvailable() = 0;
};

// The product's web site, for help pages, the forum list and invitations.
std::string ProductWebPage(const std::string& Path);

class TMainController {
public:
    // The stores are Engine.Engine()'s; every collaborator must outlive the
    // controller.
    TMainController(IEnginePort& Engine, IMainView& View, IMainDesktop& Desktop, ISpeech& Speech,
                    IUiPause& Pause);
    ~TMainController();
    TMainController(const TMainController&) = delete;
    TMainController& operator=(const TMainController&) = delete;

    // ---- Start-up and the end

    // The whole start-up; false when the program ends without running (a
    // cancelled wizard or prompt, or a failure the user was shown), with
    // whatever had started stopped again. Arguments follow the program's name.
    bool Startup(const std::vector<std::string>& Arguments);
    // The seconds "-pause N" asks to wait: only as the first two arguments,
    // exactly so spelled, with N a whole number whose milliseconds fit in 32
    // bits; nothing otherwise.
    static std::optional<uint32_t> PauseSeconds(const std::vector<std::string>& Arguments);

    // The close rule: the window may really close only while logging off;
    // otherwise it hides (with what it owns) and the program stays in the tray.
    bool CanClose() const { return state_ == csLoggingOff; }
    // The orderly end, once: a new key's answer awaited (see AwaitKeyAnswer),
    // the open chats closed, the logout when logged in, the tray icon
    // removed, then the engine's threads stopped and its globals freed; a
    // restart asked for by the network set-up comes last.
    void Shutdown();
    // The desktop session ends or the program was told to stop: log off
    // without asking. During start-up its prompts and wizards are cancelled
    // instead (a wizard's work stopped where it can be, else waited for), and
    // the start-up ends before its next step, with no login.
    void EndSession();
    bool RestartPending() const { return restart_; }

    // ---- Presence

    TClientState State() const { return state_; }
    bool LoggedIn() const { return loggedIn_; }
    bool SpeechOK() const { return speechOK_; }
    void SetState(TClientState State);
    void SetDoNotDisturb(bool On);
    void SetAway(bool On);
    // Every 4 seconds while online: the counts, the screen saver, the hint.
    void StatusTimer();
    std::string TrayHint() const;

    // ---- The engine's events, each owning what it carries
    void Handle(TEngineEvent&& Event);
    // A letter or a request from a peer; MessageID is the server's, to be
    // acknowledged once the letter is stored (a request: once handled).
    // Letters that arrive together are stored with one write of the index,
    // after the events queued with them; nothing else is taken.
    // Claim holds the letter's attachment copies until its index write.
    void HandleLetter(std::unique_ptr<TDispatch> Dispatch, std::optional<int64_t> MessageID = std::nullopt,
                      TAttachmentClaims::TClaim Claim = {});
    // Writes the index for the letters taken since the last write, then
    // acknowledges them, tells the history windows and raises the alerts;
    // when the write fails, none of them stays and each comes again.
    void StoreArrivals();
    void FriendStateChanged(const std::string& ID, int16_t State);

    // ---- The friends list

    const TFriendList& Friends() const { return friends_; }
    void LoadFriendsList();
    void UpdateFriendItem(const std::string& ID);
    // The hint of a friend's item; empty when friend tips are off or the
    // friend is gone.
    std::string FriendHint(const std::string& ID) const;
    // The sort and view menus: the option stored and saved, the list reloaded.
    void ChangeSort(int32_t SortType);
    void ChangeView(int32_t DisplayType);
    void ApplyDisplayOptions();

    // ---- Commands

    // The options dialog may open (states Online, Do Not Disturb and Away);
    // otherwise the user is told why not.
    bool OptionsAllowed();
    // Asks first when a new key waits for the server's answer (an answer
    // already posted is taken first), then when something has not reached
    // the server yet, naming the letters among it; the user may stay. A user
    // who leaves the key's answer behind is not kept waiting for it at the end.
    void Logoff();
    // Asks, then deletes each friend here and at the server.
    void DeleteFriends(const std::vector<std::string>& IDs);
    // The network set-up from the menu: when it changed the settings, the
    // program logs off and starts again after its orderly end.
    void RunNetworkWizardFromMenu();
    // "mailto:" with the e-mail addresses of these friends that have one.
    std::string EmailToUrl(const std::vector<std::string>& IDs) const;
    // An e-mail inviting someone to the network, naming the user's login ID.
    std::string InviteUrl() const;
    // Opens a document, web page or e-mail link; a failure is shown.
    void ShellOpen(const std::string& Document);
    // The same, raising a failure (EShellOpen when no program could open it).
    void OpenDocument(const std::string& Document);
    void ShowHelpTopic(const std::string& Tag);
    void Speak(const std::string& Text);
    // Speech set-up: the voice object and its voices; a failure leaves speech
    // off and is otherwise ignored.
    bool StartSpeech();

    TClientEngine& Engine() const;

private:
    // The question of a Logoff with letters the server has not confirmed.
    std::string UnconfirmedLettersText(const std::vector<TUnconfirmedLetter>& Letters) const;
    static bool IsKeptAtTheEnd(const TEngineEvent& Event);
    void Handle(ev::LoggedIn&);
    void Handle(ev::LoginFailed&);
    void Handle(ev::ConnectionLost&);
    void Handle(ev::FriendStates&);
    void Handle(ev::Motds&);
    void Handle(ev::FriendDetails&);
    // False when what it took could not be written: the server keeps it.
    bool HandleRequest(std::unique_ptr<TRequest> Request);
    // The stored form of a letter from a peer: its kind, its signature
    // checked, read when its window is to open at once.
    std::unique_ptr<TDispatchStore> StoreOf(const TLetter& Letter, TDispatchType Kind) const;
    void ReceiveLetter(const TLetter& Letter, std::optional<int64_t> MessageID, TAttachmentClaims::TClaim Claim);
    // The attachment copies a received letter brought, when it is not kept:
    // fetched again, it brings new ones.
    void RemoveCopies(const TDispatchStore& Store) const;
    // The alerts of a stored letter in state Online.
    void Alert(const TDispatchStore& Store, const TDispatchIdx& Entry);
    void InfoPopupMore(int32_t Offset, const std::string& Sender, TDateTime Sent);
    std::string SpokenText(const TDispatchStore& Store) const;
    bool FriendAccepted(const TRequest& Request);
    bool FriendKeyUpdated(const TRequest& Request);
    // The captions of the friends list under a "Display Type".
    static TFriendList::TCaptionOf CaptionOf(int32_t DisplayType);
    // The sort or view menus: the option changed and saved, the menus'
    // check marks and the list shown anew.
    void ChangeListOptions(const std::function<void(TOptions&)>& Change);
    // Saves a store; a failure is shown, not raised (SaveFriends gives false).
    bool SaveFriends();
    void SaveOptions();
    void StartupError(const std::string& Text);
    bool Active() const;
    // A new key the server takes is the only one that logs in afterwards: at
    // an end nobody was asked about, an answer already posted is taken, and
    // without one the engine's events are handled until it comes, for
    // KeyAnswerWait at most.
    void AwaitKeyAnswer();

    IEnginePort& engine_;
    IMainView& view_;
    IMainDesktop& desktop_;
    ISpeech& speech_;
    IUiPause& pause_;

    TClientState state_ = csConnecting;
    bool loggedIn_ = false;
    bool speechOK_ = false;
    bool shutDown_ = false;
    // Set while the events posted before the network stopped are handled.
    bool draining_ = false;
    bool starting_ = false;
    bool stopRequested_ = false;
    bool restart_ = false;
    // The user chose at Logoff to go without the new key's answer.
    bool keyAnswerLeft_ = false;
    bool awaitingKey_ = false;
    TFriendList friends_;

    // Letters appended to the store whose index is not written yet, and
    // letters the store holds already (no Store, no Entry), which are as safe
    // as the letter they repeat.
    struct TArrival {
        std::optional<int64_t> MessageID;
        std::string Sender;
        std::unique_ptr<TDispatchStore> Store;
        TDispatchIdx* Entry = nullptr;
        bool Alert = false;
        TAttachmentClaims::TClaim Claim;
    };
    std::vector<TArrival> arrivals_;
    const TMessageMgr* arrivalsStore_ = nullptr;
    bool storeScheduled_ = false;
};
