/*
 * Builds the main window's pop-up menus, wires each command to the window or controller action it
 * starts, and supplies the host objects that the letter, chat, details, options and debug windows
 * call back into. Each host keeps a reference to the main window and routes requests to its
 * controller, to the dialogs' shared pause, or back into TMainMenus' Open functions. A command
 * from a chat or letter window therefore opens the same windows as the menus do. TMainMenus
 * creates all five hosts before Build runs, and every menu command is passed to main_.WhenFree
 * rather than run directly from the triggered signal.
 */
#include "ui/main/MainFormMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QToolButton>

#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/User.h"
#include "ui/chat/ChatHost.h"
#include "ui/common/ClientData.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/EnginePort.h"
#include "ui/common/InfoForm.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/dialogs/DetailsForms.h"
#include "ui/dialogs/FriendDialogs.h"
#include "ui/dialogs/OptionsForm.h"
#include "ui/dialogs/PassphraseForm.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/MessageListForm.h"
#include "ui/letters/VoiceForms.h"
#include "ui/main/DebugForm.h"
#include "ui/main/MainForm.h"
#include "ui/main/Speech.h"
#include "ui/wizards/NetworkWizard.h"
#include "ui/wizards/NewAccountWizard.h"

// What the hidden debug window asks of the running program.
class TDebugAdapter : public IDebugEngine {
public:
    explicit TDebugAdapter(TfrmMain& Main) : main_(Main) {}

    // Only sets the controller's state value; nothing here starts a connection.
    void SetStateConnecting() override { main_.Controller().SetState(csConnecting); }
    bool IsOnline() override { return main_.Controller().State() == csOnline; }
    void Login() override { main_.Port().LoginUser(); }
    int16_t AddUser(const std::string& Name) override {
        // Registers the name with the router using this client's own public key and two empty
        // strings, and returns the router's int16_t result unchanged.
        return Router().AddUser(Name, *Engine().UserKey()->Public, "", "");
    }
    void Ping() override { Router().Ping(); }
    void SendLetter(const std::string& To, const std::string& Text) override {
        // A false return from the router becomes an exception naming the recipient, so the debug
        // window reports a failure instead of doing nothing.
        if (!Router().SendTextMessage(To, Text)) throw Exception(To + " is not a friend");
    }

private:
    TClientEngine& Engine() { return main_.Port().Engine(); }
    // Every router command goes through this getter: when the engine has no router it throws, so
    // Ping, AddUser and SendLetter fail with a message instead of dereferencing a null router.
    TClientRouter& Router() {
        if (!Engine().Router) throw Exception("There is no link to the server");
        return *Engine().Router;
    }
    TfrmMain& main_;
};

// The base host gets the engine from the main window's port; main_ is used afterwards to reach the
// controller, dialogs and menus.
TMainLetterHost::TMainLetterHost(TfrmMain& Main) : TLetterHost(Main.Port().Engine()), main_(Main) {}

void TMainLetterHost::ShellOpen(const std::string& File) {
    main_.Controller().OpenDocument(File);
}

void TMainLetterHost::ShowHelpTopic(const std::string& Topic) {
    main_.Controller().ShowHelpTopic(Topic);
}

bool TMainLetterHost::SelectFriends(QWidget* Owner, const std::string& Prompt,
                                    std::vector<std::string>& IDs) {
    return TfrmSelectFriend::Execute(Owner, main_.Dialogs(), Prompt, IDs);
}

// Every action is offered; RunSenderAction handles Ignore, RequestFriendship and RequestChat, and
// any other value passes through its switch doing nothing.
bool TMainLetterHost::CanRunSenderAction(TSenderAction) const {
    return true;
}

// The owner widget is ignored: the windows are opened through the menus, which parent them on the
// main window.
void TMainLetterHost::RunSenderAction(QWidget*, TSenderAction Action, const std::string& ID) {
    switch (Action) {
        case TSenderAction::Ignore:
            main_.Menus().OpenAddIgnore(ID);
            break;
        case TSenderAction::RequestFriendship:
            main_.Menus().OpenFriendshipRequest(ID);
            break;
        case TSenderAction::RequestChat:
            // Wraps the single sender ID in a one-element list because a chat request takes
            // several IDs.
            main_.Menus().OpenChatRequest({ID});
            break;
    }
}

// The letter, chat and details hosts all hand out this same pause object from the main window's
// dialogs.
IUiPause& TMainLetterHost::Pause() {
    return main_.Dialogs().Pause;
}

void TMainLetterHost::RunLong(const std::string& Message, const std::function<void()>& Work) {
    // The hold's scope covers the whole base call, so it ends only after Work returns or throws.
    TEngineEventHold hold;
    TLetterHost::RunLong(Message, Work);
}

// The chat and forum windows' host: the main window's presence, speech and
// windows, and transcripts kept in step with the history windows.
class TMainChatHost : public TChatHost {
public:
    explicit TMainChatHost(TfrmMain& Main);
    TClientState State() const override;
    void Speak(const std::string& Text) override;
    void StoreTranscript(std::unique_ptr<TDispatchStore> Transcript) override;
    QWidget* MainWindow() const override;
    IUiPause& Pause() override;
    void ShowHelpTopic(const std::string& Topic) override;
    void OpenFriendshipRequest(QWidget* Owner, const std::string& LoginID) override;
    void OpenAddIgnore(QWidget* Owner, const std::string& LoginID) override;
    void OpenMessage(QWidget* Owner, const std::vector<std::string>& LoginIDs,
                     const std::vector<std::string>& Files) override;
    void OpenVoiceRecorder(QWidget* Owner, const std::vector<std::string>& LoginIDs) override;
    bool SelectFriends(QWidget* Owner, const std::string& Prompt, std::vector<std::string>& IDs) override;

private:
    TfrmMain& main_;
};

// The friend-details, key-update and passphrase-change windows' host.
class TMainDetailsHost : public TDetailsHost {
public:
    explicit TMainDetailsHost(TfrmMain& Main);
    void FriendChanged(const std::string& ID) override;
    void MessagesReplaced() override;
    void ShowHelpTopic(const std::string& Topic) override;
    IUiPause& Pause() override;

private:
    TfrmMain& main_;
};

// The options window's host: the passphrase prompt, the voices, the display.
class TMainOptionsHost : public TOptionsHost {
public:
    explicit TMainOptionsHost(TfrmMain& Main);
    std::optional<std::string> AskPassphrase(QWidget* Owner, const TPassphrasePrompt& Prompt) override;
    std::optional<std::vector<std::string>> SpeechVoices() override;
    void ApplyDisplayOptions() override;
    void ShowHelpTopic(const std::string& Topic) override;

private:
    TfrmMain& main_;
};

TMainChatHost::TMainChatHost(TfrmMain& Main) : TChatHost(Main.Port().Engine()), main_(Main) {}

TClientState TMainChatHost::State() const {
    return main_.Controller().State();
}

void TMainChatHost::Speak(const std::string& Text) {
    main_.Controller().Speak(Text);
}

void TMainChatHost::StoreTranscript(std::unique_ptr<TDispatchStore> Transcript) {
    // The transcript is stored first and the history windows are refreshed afterwards; in the
    // other order they would redraw without it.
    TChatHost::StoreTranscript(std::move(Transcript));
    main_.Menus().RefreshHistoryWindows();
}

QWidget* TMainChatHost::MainWindow() const {
    // The main window itself serves as the chat windows' main window.
    return &main_;
}

IUiPause& TMainChatHost::Pause() {
    return main_.Dialogs().Pause;
}

void TMainChatHost::ShowHelpTopic(const std::string& Topic) {
    main_.Controller().ShowHelpTopic(Topic);
}

// As with the other requests below, the owner is ignored and the menus open the window on the main
// window.
void TMainChatHost::OpenFriendshipRequest(QWidget*, const std::string& LoginID) {
    main_.Menus().OpenFriendshipRequest(LoginID);
}

void TMainChatHost::OpenAddIgnore(QWidget*, const std::string& LoginID) {
    main_.Menus().OpenAddIgnore(LoginID);
}

void TMainChatHost::OpenMessage(QWidget*, const std::vector<std::string>& LoginIDs,
                                const std::vector<std::string>& Files) {
    main_.Menus().OpenNewLetter(LoginIDs, Files);
}

void TMainChatHost::OpenVoiceRecorder(QWidget*, const std::vector<std::string>& LoginIDs) {
    main_.Menus().OpenVoiceRecorder(LoginIDs);
}

bool TMainChatHost::SelectFriends(QWidget* Owner, const std::string& Prompt, std::vector<std::string>& IDs) {
    return TfrmSelectFriend::Execute(Owner, main_.Dialogs(), Prompt, IDs);
}

// Unlike the other hosts, the details base also receives the main window's address alongside the
// engine.
TMainDetailsHost::TMainDetailsHost(TfrmMain& Main) : TDetailsHost(Main.Port().Engine(), &Main), main_(Main) {}

void TMainDetailsHost::FriendChanged(const std::string& ID) {
    // Only the one friend's entry in the main list is redrawn, by ID.
    main_.Controller().UpdateFriendItem(ID);
}

void TMainDetailsHost::MessagesReplaced() {
    TLetterHost& letters = main_.Menus().Letters();
    // The engine's Messages are moved into the letter host; after this the engine's member holds
    // only what its type's move leaves behind.
    letters.ReplaceMessages(std::move(Engine().Messages));
}

void TMainDetailsHost::ShowHelpTopic(const std::string& Topic) {
    main_.Controller().ShowHelpTopic(Topic);
}

IUiPause& TMainDetailsHost::Pause() {
    return main_.Dialogs().Pause;
}

TMainOptionsHost::TMainOptionsHost(TfrmMain& Main) : TOptionsHost(Main.Port().Engine()), main_(Main) {}

std::optional<std::string> TMainOptionsHost::AskPassphrase(QWidget* Owner, const TPassphrasePrompt& Prompt) {
    // All captions and options come from the prompt; the help keyword is used both by the dialog
    // and by the help key bound next.
    TfrmGetPassphrase prompt(Owner, Prompt.TitleSuffix, Prompt.ShowRemember, Prompt.HelpKeyword,
                             Prompt.OkCaption, Prompt.CancelCaption);
    AddHelpKey(&prompt, main_.Dialogs(), Prompt.HelpKeyword);
    // Cancel or close yields nullopt, so callers can tell a refusal from an empty passphrase.
    if (prompt.exec() != QDialog::Accepted) return std::nullopt;
    return prompt.Passphrase();
}

std::optional<std::vector<std::string>> TMainOptionsHost::SpeechVoices() {
    // Without working speech the answer is nullopt, which differs from an empty voice list.
    if (!main_.Controller().SpeechOK()) return std::nullopt;
    return main_.Speech().Voices();
}

void TMainOptionsHost::ApplyDisplayOptions() {
    main_.Controller().ApplyDisplayOptions();
}

void TMainOptionsHost::ShowHelpTopic(const std::string& Topic) {
    main_.Controller().ShowHelpTopic(Topic);
}

namespace {

int Picture(TMenuPicture Kind) {
    return MenuPictureIndex(Kind);
}

}  // namespace

// The hosts are built in their declaration order before Build, so every command created there can
// reach them; as a child of the main window, this object is deleted with it.
TMainMenus::TMainMenus(TfrmMain& Main)
    : QObject(&Main),
      main_(Main),
      debug_(std::make_unique<TDebugAdapter>(Main)),
      letters_(std::make_unique<TMainLetterHost>(Main)),
      chats_(std::make_unique<TMainChatHost>(Main)),
      details_(std::make_unique<TMainDetailsHost>(Main)),
      options_(std::make_unique<TMainOptionsHost>(Main)) {
    Build();
}

// Defined here rather than in the header because the hosts and the debug adapter are only
// forward-declared there, and unique_ptr needs their full types to delete them.
TMainMenus::~TMainMenus() = default;

TChatHost& TMainMenus::Chats() {
    return *chats_;
}

TDetailsHost& TMainMenus::Details() {
    return *details_;
}

QAction* TMainMenus::Item(QMenu* Menu, const char* Name, const char* Caption, int PictureIndex,
                          std::function<void()> Command) {
    // The command is moved into the connection's lambda; passing this as the receiver drops the
    // connection when the menus object is destroyed.
    QAction* action = AddMenuItem(Menu, Name, QString::fromUtf8(Caption), PictureIndex);
    // Each click is handed to WhenFree instead of running inside the signal.
    connect(action, &QAction::triggered, this, [this, Command = std::move(Command)] { main_.WhenFree(Command); });
    return action;
}

void TMainMenus::Build() {
    // Lambdas capturing [&c] bind to the controller object itself, not to the local reference, so
    // they stay valid after Build returns for as long as the controller lives.
    TMainController& c = main_.Controller();
    // Evaluated at click time, so each friend command acts on the friends selected when it is
    // chosen, not when the menus were built.
    const auto selected = [this] { return main_.SelectedFriendIDs(); };
    // Reads the current option and sets its opposite: DoNotDisturb true becomes
    // SetDoNotDisturb(false); both Do Not Disturb items share this lambda.
    const auto toggleDND = [&c] { c.SetDoNotDisturb(!c.Engine().Options->Values().DoNotDisturb); };
    // When options are not allowed the command silently does nothing.
    const auto options = [this, &c] {
        if (c.OptionsAllowed()) OpenOptionsDialog(false);
    };
    const auto network = [&c] { c.RunNetworkWizardFromMenu(); };
    const auto logoff = [&c] { c.Logoff(); };
    const auto history = [this] { OpenHistoryWindow(); };
    const auto details = [this, selected] { OpenFriendDetails(selected()); };
    const auto remove = [&c, selected] { c.DeleteFriends(selected()); };
    const auto letter = [this, selected] { OpenNewLetter(selected(), {}); };
    const auto chat = [this, selected] { OpenChatRequest(selected()); };
    const auto voice = [this, selected] { OpenVoiceRecorder(selected()); };

    popupFileMenu = new QMenu(&main_);
    popupFileMenu->setObjectName(QStringLiteral("popupFileMenu"));
    mnuFileDND =
        Item(popupFileMenu, "mnuFileDND", "Do Not Disturb", Picture(TMenuPicture::DoNotDisturb), toggleDND);
    mnuOptions = Item(popupFileMenu, "mnuOptions", "&Options...", Picture(TMenuPicture::Options), options);
    NetworkOptions1 = Item(popupFileMenu, "NetworkOptions1", "&Networking Wizard...",
                           Picture(TMenuPicture::Network), network);
    mnuUpdateKey = Item(popupFileMenu, "mnuUpdateKey", "Change Message &Keys...", Picture(TMenuPicture::Key),
                        [this] { OpenUpdateKeyWindow(); });
    mnuPassphrase = Item(popupFileMenu, "mnuPassphrase", "New &Passphrase...",
                         Picture(TMenuPicture::Passphrase), [this] { OpenNewPassphraseDialog(); });
    popupFileMenu->addSeparator();
    mnuDebugPanel = Item(popupFileMenu, "mnuDebugPanel", "Debug Panel", Picture(TMenuPicture::Debug),
                         [this] { OpenDebugPanel(); });
    About1 =
        Item(popupFileMenu, "About1", "&About...", Picture(TMenuPicture::About), [this] { OpenAboutBox(); });
    Help1 = Item(popupFileMenu, "Help1", "&Help...", Picture(TMenuPicture::Help),
                 [&c] { c.ShellOpen(ProductWebPage("Help")); });
    popupFileMenu->addSeparator();
    Logoff2 = Item(popupFileMenu, "Logoff2", "&Logoff", Picture(TMenuPicture::Logoff), logoff);

    mnuTaskBar = new QMenu(&main_);
    mnuTaskBar->setObjectName(QStringLiteral("mnuTaskBar"));
    Show1 = Item(mnuTaskBar, "Show1", "&Show", Picture(TMenuPicture::Show), [this] { main_.ShowAll(); });
    // Show becomes the tray menu's default item.
    mnuTaskBar->setDefaultAction(Show1);
    mnuTaskDND =
        Item(mnuTaskBar, "mnuTaskDND", "Do Not Disturb", Picture(TMenuPicture::DoNotDisturb), toggleDND);
    tbMnuOptions = Item(mnuTaskBar, "tbMnuOptions", "&Options...", Picture(TMenuPicture::Options), options);
    NetworkOptions2 =
        Item(mnuTaskBar, "NetworkOptions2", "&Network Options...", Picture(TMenuPicture::Network), network);
    ViewHistory2 =
        Item(mnuTaskBar, "ViewHistory2", "View &History...", Picture(TMenuPicture::History), history);
    mnuTaskBar->addSeparator();
    Logoff1 = Item(mnuTaskBar, "Logoff1", "&Logoff", Picture(TMenuPicture::Logoff), logoff);
    // Made checkable so the items can show the state; Qt also flips the mark on each click,
    // separately from toggleDND.
    for (QAction* dnd : {mnuFileDND, mnuTaskDND})
        dnd->setCheckable(true);

    popupFriendsMenu = new QMenu(&main_);
    popupFriendsMenu->setObjectName(QStringLiteral("popupFriendsMenu"));
    Request1 = Item(popupFriendsMenu, "Request1", "&Request New Friend...", Picture(TMenuPicture::AddFriend),
                    [this] { OpenFriendshipRequest(""); });
    ShowDetails1 =
        Item(popupFriendsMenu, "ShowDetails1", "Show &Details...", Picture(TMenuPicture::Details), details);
    Delete1 = Item(popupFriendsMenu, "Delete1", "D&elete...", Picture(TMenuPicture::Delete), remove);
    popupFriendsMenu->addSeparator();
    Ignore2 = Item(popupFriendsMenu, "Ignore2", "&Ignore a Person...", Picture(TMenuPicture::Ignore),
                   [this] { OpenAddIgnore(""); });
    ReviewIgnoreList1 = Item(popupFriendsMenu, "ReviewIgnoreList1", "Review Ignore &List...",
                             Picture(TMenuPicture::IgnoreList), [this] { OpenIgnoreList(); });
    popupFriendsMenu->addSeparator();
    mnuSort = popupFriendsMenu->addMenu(QStringLiteral("&Sort By"));
    mnuSort->setObjectName(QStringLiteral("mnuSort"));
    // The numbers passed to ChangeSort follow the item order: 0 Alias, 1 Status, 2 ID.
    mnuSortAlias =
        Item(mnuSort, "mnuSortAlias", "&Alias", Picture(TMenuPicture::Choice), [&c] { c.ChangeSort(0); });
    mnuSortStatus =
        Item(mnuSort, "mnuSortStatus", "&Status", Picture(TMenuPicture::Choice), [&c] { c.ChangeSort(1); });
    mnuSortID = Item(mnuSort, "mnuSortID", "&ID", Picture(TMenuPicture::Choice), [&c] { c.ChangeSort(2); });
    mnuView = popupFriendsMenu->addMenu(QStringLiteral("&View As"));
    mnuView->setObjectName(QStringLiteral("mnuView"));
    // The numbers passed to ChangeView follow the item order: 0 Alias, 1 ID, 2 Full Name.
    mnuViewAlias =
        Item(mnuView, "mnuViewAlias", "&Alias", Picture(TMenuPicture::Choice), [&c] { c.ChangeView(0); });
    mnuViewID = Item(mnuView, "mnuViewID", "&ID", Picture(TMenuPicture::Choice), [&c] { c.ChangeView(1); });
    mnuViewFullName = Item(mnuView, "mnuViewFullName", "&Full Name", Picture(TMenuPicture::Choice),
                           [&c] { c.ChangeView(2); });
    // Checkable so the current sort and view can be marked; Build itself sets no checked state.
    for (QAction* a : {mnuSortAlias, mnuSortStatus, mnuSortID, mnuViewAlias, mnuViewID, mnuViewFullName})
        a->setCheckable(true);
    popupFriendsMenu->addSeparator();
    Search1 = Item(popupFriendsMenu, "Search1", "&Find A Person...", Picture(TMenuPicture::FindPerson),
                   [this] { OpenPeopleSearch(); });
    Invitefriend1 = Item(popupFriendsMenu, "Invitefriend1", "In&vite friend...",
                         Picture(TMenuPicture::Invite), [&c] { c.ShellOpen(c.InviteUrl()); });

    popupMessagesMenu = new QMenu(&main_);
    popupMessagesMenu->setObjectName(QStringLiteral("popupMessagesMenu"));
    NewMessage1 =
        Item(popupMessagesMenu, "NewMessage1", "New &Message...", Picture(TMenuPicture::Message), letter);
    Chat1 = Item(popupMessagesMenu, "Chat1", "New &Chat...", Picture(TMenuPicture::Chat), chat);
    NewVoiceMessage1 = Item(popupMessagesMenu, "NewVoiceMessage1", "New &Voice Message...",
                            Picture(TMenuPicture::Voice), voice);
    popupMessagesMenu->addSeparator();
    NewOpenForum1 = Item(popupMessagesMenu, "NewOpenForum1", "New Open &Forum...",
                         Picture(TMenuPicture::Forum), [this] { OpenCreateForum(); });
    SearchForums1 = Item(popupMessagesMenu, "SearchForums1", "Find A F&orum...",
                         Picture(TMenuPicture::FindForum), [this] { OpenForumSearch(); });
    ListOpenForums1 =
        Item(popupMessagesMenu, "ListOpenForums1", "&List Open Forums...", Picture(TMenuPicture::WebPage),
             [&c] { c.ShellOpen(ProductWebPage("forums.php")); });
    popupMessagesMenu->addSeparator();
    ViewHistory1 =
        Item(popupMessagesMenu, "ViewHistory1", "View &History...", Picture(TMenuPicture::History), history);

    mnuFriends = new QMenu(&main_);
    mnuFriends->setObjectName(QStringLiteral("mnuFriends"));
    mnuFriendMessage =
        Item(mnuFriends, "mnuFriendMessage", "&Message to...", Picture(TMenuPicture::Message), letter);
    Chat2 = Item(mnuFriends, "Chat2", "&Chat...", Picture(TMenuPicture::Chat), chat);
    Voicemessageto1 =
        Item(mnuFriends, "Voicemessageto1", "&Voice message to...", Picture(TMenuPicture::Voice), voice);
    // The email link is opened only when at least one friend is selected; an empty selection does
    // nothing.
    EmailTo1 = Item(mnuFriends, "EmailTo1", "&Email to...", Picture(TMenuPicture::Email), [&c, selected] {
        const std::vector<std::string> ids = selected();
        if (!ids.empty()) c.ShellOpen(c.EmailToUrl(ids));
    });
    mnuFriends->addSeparator();
    mnuFriendDetails =
        Item(mnuFriends, "mnuFriendDetails", "&Details...", Picture(TMenuPicture::Details), details);
    mnuFriendDelete = Item(mnuFriends, "mnuFriendDelete", "De&lete", Picture(TMenuPicture::Delete), remove);
    mnuFriends->addSeparator();
    // Same guard as Options, but opens the options on its Display page.
    Changecolor1 =
        Item(mnuFriends, "Changecolor1", "Change c&olor...", Picture(TMenuPicture::Colour), [this, &c] {
            if (c.OptionsAllowed()) OpenOptionsDialog(true);
        });

    // Only the five top menus are listed; mnuSort and mnuView are submenus inside
    // popupFriendsMenu.
    for (QMenu* menu : {popupFileMenu, popupFriendsMenu, popupMessagesMenu, mnuFriends, mnuTaskBar})
        ApplyMenuPainter(menu);
}

void TMainMenus::PopupButtonMenu(QToolButton* Button) {
    // Any button other than the three known ones gets no menu.
    QMenu* menu = Button == main_.btnSysMenu   ? popupFileMenu
                  : Button == main_.btnFriends ? popupFriendsMenu
                  : Button == main_.btnTalk    ? popupMessagesMenu
                                               : nullptr;
    // The button's bottom-left corner is mapped to screen coordinates so the menu opens just under
    // it.
    if (menu) menu->popup(Button->mapToGlobal(Button->rect().bottomLeft()));
}

// ---- The windows

void TMainMenus::OpenOptionsDialog(bool DisplayPage) {
    // DisplayPage true opens at the page named "Display"; false passes no page name.
    ShowOptions(*options_, &main_, DisplayPage ? "Display" : "");
}

void TMainMenus::OpenUpdateKeyWindow() {
    details_->ShowUpdateKey();
}

void TMainMenus::OpenNewPassphraseDialog() {
    details_->ChangePassphrase();
}

void TMainMenus::OpenAboutBox() {
    chats_->ShowAbout();
}

void TMainMenus::OpenDebugPanel() {
    ShowDebugPanel(*debug_, &main_);
}

void TMainMenus::OpenFriendshipRequest(const std::string& ID) {
    // The friend dialogs take the main window's dialogs object alongside the ID.
    TfrmFshipRequest::Show(&main_, main_.Dialogs(), ID);
}

void TMainMenus::OpenFriendDetails(const std::vector<std::string>& IDs) {
    details_->ShowFriendDetails(IDs);
}

void TMainMenus::OpenAddIgnore(const std::string& ID) {
    TfrmAddIgnore::ShowFor(&main_, main_.Dialogs(), ID);
}

void TMainMenus::OpenIgnoreList() {
    TfrmIgnoreList::Open(&main_, main_.Dialogs());
}

void TMainMenus::OpenPeopleSearch() {
    chats_->ShowPeopleSearch();
}

void TMainMenus::OpenNewLetter(const std::vector<std::string>& IDs, const std::vector<std::string>& Files) {
    // New letters, the voice recorder and the history and read windows all share the one letter
    // host, so they see the same message store.
    TfrmMessage::CreateNew(&main_, *letters_, IDs, Files);
}

void TMainMenus::OpenChatRequest(const std::vector<std::string>& IDs) {
    chats_->RequestChat(IDs);
}

void TMainMenus::OpenVoiceRecorder(const std::vector<std::string>& IDs) {
    ShowVoiceRecorder(&main_, *letters_, IDs);
}

void TMainMenus::OpenCreateForum() {
    chats_->CreateForum();
}

void TMainMenus::OpenForumSearch() {
    chats_->ShowForumSearch();
}

void TMainMenus::OpenHistoryWindow() {
    TfrmMessageList::CreateNew(&main_, *letters_);
}

void TMainMenus::OpenReadLetter(const TDispatchIdx& Entry) {
    TfrmMessage::CreateRead(&main_, *letters_, Entry);
}

void TMainMenus::OpenVoiceLetter(const TDispatchIdx& Entry) {
    TfrmVoiceMessage::CreateFor(&main_, *letters_, Entry);
}

void TMainMenus::OpenChatReply(std::unique_ptr<TRequest> Request) {
    chats_->OpenChatInvitation(std::move(Request));
}

void TMainMenus::ShowInfoPopupWindow(const std::string& Title, const std::string& SenderID,
                                     std::function<void()> More) {
    // Near the corner where the tray usually is.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Anchored from the primary screen's full size: on 1920×1080 the point is (1900, 1040).
    // SenderID fills the template's single %s, and More runs when the user asks for more.
    ShowInfoPopup(Title, "A message from \\b%s\\b has arrived for you.\\r\\rClick more to read it.",
                  {SenderID}, QPoint(screen.width() - 20, screen.height() - 40), std::move(More), &main_);
}

void TMainMenus::RefreshHistoryWindows() {
    // History windows refresh through the letter host, which also receives transcripts via the
    // chat host.
    letters_->MessagesChanged();
}

void TMainMenus::HistoryEntriesAdded(const std::vector<const TDispatchIdx*>& Entries) {
    letters_->MessagesAdded(Entries);
}

bool TMainMenus::RunNetworkWizardWindow(bool FromMenu) {
    const TNetworkWizardResult result = RunNetworkWizard(&main_, main_.Port().Engine(), FromMenu);
    // From the menu only Restart counts as true; otherwise anything but Cancelled does, so a
    // finished first-run wizard returns true even without a restart.
    return FromMenu ? result == TNetworkWizardResult::Restart : result != TNetworkWizardResult::Cancelled;
}

bool TMainMenus::RunNewAccountWizardWindow() {
    return RunNewAccountWizard(&main_, main_.Port().Engine());
}
