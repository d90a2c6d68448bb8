#pragma once
// The main window: the user's presence on the system button, the friends
// list, the status panel and the tray icon. It shows what TMainController
// decides, hands it the engine's events and the user's clicks, and keeps the
// windows the events are meant for. Closing it only hides it (the program
// lives on in the tray) until the user logs off.
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/EngineEvents.h"
#include "ui/common/TrayIcon.h"
#include "ui/dialogs/FriendDialogs.h"
#include "ui/main/MainController.h"
#include "ui/main/SaverForm.h"

class QLabel;
class QListView;
class QStatusBar;
class QTimer;
class QToolButton;
class TFileDropper;
class TFriendListModel;
class TfrmSplash;
class TMainMenus;

class TScreenSaverProbe;

// The desktop the program runs on: its screen saver over D-Bus (or the X
// server's), its applications for links and files, and its tray.
class TSystemDesktop : public IMainDesktop {
public:
    TSystemDesktop();
    ~TSystemDesktop() override;
    bool IsScreenSaverRunning() override;
    bool OpenUrl(const std::string& Url) override;
    // A new copy of this program.
    void StartProgram(const std::vector<std::string>& Arguments) override;
    bool TrayAvailable() override;

private:
    std::unique_ptr<TScreenSaverProbe> saver_;
};

class TfrmMain : public TFormSaver, public IMainView {
    Q_OBJECT
public:
    TfrmMain(IEnginePort& Engine, IMainDesktop& Desktop, ISpeech& Speech, IUiPause& Pause,
             std::unique_ptr<ITrayBackend> Tray = NewSystemTrayBackend());
    ~TfrmMain() override;

    TMainController& Controller() { return controller_; }
    TMainMenus& Menus() { return *menus_; }
    const TDialogContext& Dialogs() const { return dialogs_; }
    IEnginePort& Port() { return engine_; }
    IMainDesktop& Desktop() { return desktop_; }
    ISpeech& Speech() { return speech_; }

    // The whole start-up; false when the program is to end.
    bool Startup(const std::vector<std::string>& Arguments);
    // Runs the application's loop until the end leaves it, then the shutdown:
    // the end leaves every loop at once (a question's, a dialog's, a pause's),
    // and the shutdown runs only once whatever ran inside them has returned.
    // Gives the loop's exit code.
    int Exec();
    // The desktop session ends or the program was told to stop: nobody is
    // asked anything from now on.
    void EndSession();
    // Runs Call now, or, while long work uses the engine's objects (see
    // TEngineEventHold), once it is done, behind the engine's events held
    // meanwhile. The menus' commands come through here: the tray's menu
    // reaches the program through the desktop's bus, not as input that the
    // progress window holds back.
    void WhenFree(std::function<void()> Call);

    // The login IDs of the selected friends, in list order.
    std::vector<std::string> SelectedFriendIDs() const;
    // The main window and every window it owns come forward, or go.
    void ShowAll();
    void HideAll();
    // The application's title as the state last set it.
    const std::string& AppTitle() const { return appTitle_; }

    QToolButton* btnSysMenu;
    QToolButton* btnFriends;
    QToolButton* btnTalk;
    QListView* lstFriends;
    QStatusBar* statusBar;
    QLabel* statusPanel;
    QLabel* imgStrip;
    TTrayIcon* taskBarIcon;
    QTimer* statusBarTimer;
    TFileDropper* fdropFriends;

    // ---- IMainView
    void SplashShow() override;
    void SplashVersion(const std::string& Text) override;
    void SplashMessage(const std::string& Text) override;
    void SplashClose() override;
    void CancelPrompts() override;
    bool RunNetworkWizard(bool FromMenu) override;
    bool RunNewAccountWizard() override;
    std::optional<TPassphraseAnswer> AskPassphrase() override;
    void ShowTrayIcon() override;
    void ShowMainWindow(bool Iconified) override;
    void StartStatusTimer() override;
    void ShowTipOfTheDay() override;
    void ShowPresence(const TPresenceView& View) override;
    void ShowTrayHint(const std::string& Hint) override;
    void ShowStatusPanel(const std::string& Text, const std::string& Hint) override;
    void CheckDoNotDisturb(bool On) override;
    void CheckSortAndView(int32_t SortType, int32_t DisplayType) override;
    void ApplyDisplayOptions(bool StayOnTop, int32_t ListColour) override;
    void FriendsChanged() override;
    void FriendRowChanged(const TFriendRowChange& Change) override;
    void OpenLetter(const TDispatchIdx& Entry) override;
    void OpenVoiceLetter(const TDispatchIdx& Entry) override;
    void ShowInfoPopup(const std::string& Title, const std::string& SenderID,
                       std::function<void()> More) override;
    void OpenFriendshipReply(std::unique_ptr<TRequest> Request) override;
    bool FriendshipReplyOpen(const std::string& AskerID) override;
    void OpenChatInvitation(std::unique_ptr<TRequest> Request) override;
    void RefreshHistoryWindows() override;
    void HistoryEntriesAdded(const std::vector<const TDispatchIdx*>& Entries) override;
    void AfterQueuedEvents(std::function<void()> Call) override;
    void DeliverChatEvent(std::unique_ptr<TChatMsg> Event) override;
    void TellChatWindows(const std::string& ID, int16_t State) override;
    void DeliverSearchResult(std::unique_ptr<TLinkedList> Rows) override;
    void DeliverForumSearchResult(std::unique_ptr<TLinkedList> Rows) override;
    void DeliverIgnoreList(std::unique_ptr<TWordList> IDs) override;
    void DeliverKeyUpdated(int16_t Status, const TGUID& Request) override;
    bool KeyChangeWaiting() override;
    void DeliverFriendshipAnswer(const TGUID& GUID, int16_t Status) override;
    void DeliverFriendDetails(const TFriendDetails& Details, int16_t Status) override;
    void CloseChats() override;
    void CloseMainWindow() override;
    void HideTrayIcon() override;
    void DeliverPendingEvents() override;
    void DeliverEventsUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) override;

protected:
    bool event(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildWindow();
    void FriendsDropped(const std::vector<std::string>& Files, QPoint At);
    void StatusTick();
    // The engine's events kept while a hold lived (see TEngineEventHold).
    void DeliverHeldEvents();
    // Work runs whose caller goes on once it is done: the end waits.
    static bool EndWaits();

    IEnginePort& engine_;
    IMainDesktop& desktop_;
    ISpeech& speech_;
    TDialogContext dialogs_;
    TMainController controller_;
    std::unique_ptr<TFriendListModel> model_;
    std::deque<TEngineEvent> heldEvents_;
    // Calls queued behind the engine's events while a hold lived.
    std::vector<std::function<void()>> heldCalls_;
    // The end of the session, a tick of the status timer and the window's
    // closing, asked for while a hold lived.
    bool endHeld_ = false;
    bool tickHeld_ = false;
    bool closeHeld_ = false;
    // Exec runs the application's loop, and the shutdown after it.
    bool looping_ = false;
    std::unique_ptr<TMainMenus> menus_;
    std::unique_ptr<TfrmSplash> splash_;
    std::string appTitle_;
};
