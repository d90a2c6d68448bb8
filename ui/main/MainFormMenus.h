#pragma once
// The main window's five menus (file, friends and messages under the
// toolbar's buttons, the friends list's own and the tray icon's), every
// command in them, and one function for each window a command opens.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/letters/LetterHost.h"

class QAction;
class TChatHost;
class TDetailsHost;
class TMainChatHost;
class TMainDetailsHost;
class TMainOptionsHost;
class QMenu;
class QToolButton;
class TDispatchIdx;
class TfrmMain;
class TRequest;

// The letter windows' host as the main window makes it: help pages and links
// through the main window, the friend picker, and the sender's menu of a
// received letter.
class TMainLetterHost : public TLetterHost {
public:
    explicit TMainLetterHost(TfrmMain& Main);
    void ShellOpen(const std::string& File) override;
    void ShowHelpTopic(const std::string& Topic) override;
    bool CanSelectFriends() const override { return true; }
    bool SelectFriends(QWidget* Owner, const std::string& Prompt, std::vector<std::string>& IDs) override;
    bool CanRunSenderAction(TSenderAction Action) const override;
    void RunSenderAction(QWidget* Owner, TSenderAction Action, const std::string& ID) override;
    IUiPause& Pause() override;
    // With the engine's events held: the work may change the message store.
    void RunLong(const std::string& Message, const std::function<void()>& Work) override;

private:
    TfrmMain& main_;
};

class TMainMenus : public QObject {
    Q_OBJECT
public:
    explicit TMainMenus(TfrmMain& Main);
    ~TMainMenus() override;

    // The toolbar button's menu opens below the button, at its left edge.
    void PopupButtonMenu(QToolButton* Button);

    QMenu* popupFileMenu;
    QMenu* popupFriendsMenu;
    QMenu* popupMessagesMenu;
    QMenu* mnuFriends;  // the friends list's
    QMenu* mnuTaskBar;  // the tray icon's
    QMenu* mnuSort;
    QMenu* mnuView;

    // file
    QAction* mnuFileDND;
    QAction* mnuOptions;
    QAction* NetworkOptions1;
    QAction* mnuUpdateKey;
    QAction* mnuPassphrase;
    QAction* mnuDebugPanel;
    QAction* About1;
    QAction* Help1;
    QAction* Logoff2;
    // tray
    QAction* Show1;
    QAction* mnuTaskDND;
    QAction* tbMnuOptions;
    QAction* NetworkOptions2;
    QAction* ViewHistory2;
    QAction* Logoff1;
    // friends
    QAction* Request1;
    QAction* ShowDetails1;
    QAction* Delete1;
    QAction* Ignore2;
    QAction* ReviewIgnoreList1;
    QAction* mnuSortAlias;
    QAction* mnuSortStatus;
    QAction* mnuSortID;
    QAction* mnuViewAlias;
    QAction* mnuViewID;
    QAction* mnuViewFullName;
    QAction* Search1;
    QAction* Invitefriend1;
    // messages
    QAction* NewMessage1;
    QAction* Chat1;
    QAction* NewVoiceMessage1;
    QAction* NewOpenForum1;
    QAction* SearchForums1;
    QAction* ListOpenForums1;
    QAction* ViewHistory1;
    // the friends list
    QAction* mnuFriendMessage;
    QAction* Chat2;
    QAction* Voicemessageto1;
    QAction* EmailTo1;
    QAction* mnuFriendDetails;
    QAction* mnuFriendDelete;
    QAction* Changecolor1;

    // ---- The windows the commands and events open, one function each.
    void OpenOptionsDialog(bool DisplayPage);
    void OpenUpdateKeyWindow();
    void OpenNewPassphraseDialog();
    void OpenAboutBox();
    void OpenDebugPanel();
    void OpenFriendshipRequest(const std::string& ID);
    void OpenFriendDetails(const std::vector<std::string>& IDs);
    void OpenAddIgnore(const std::string& ID);
    void OpenIgnoreList();
    void OpenPeopleSearch();
    void OpenNewLetter(const std::vector<std::string>& IDs, const std::vector<std::string>& Files);
    void OpenChatRequest(const std::vector<std::string>& IDs);
    void OpenVoiceRecorder(const std::vector<std::string>& IDs);
    void OpenCreateForum();
    void OpenForumSearch();
    void OpenHistoryWindow();
    void OpenReadLetter(const TDispatchIdx& Entry);
    void OpenVoiceLetter(const TDispatchIdx& Entry);
    void OpenChatReply(std::unique_ptr<TRequest> Request);
    void ShowInfoPopupWindow(const std::string& Title, const std::string& SenderID,
                             std::function<void()> More);
    void RefreshHistoryWindows();
    void HistoryEntriesAdded(const std::vector<const TDispatchIdx*>& Entries);
    TMainLetterHost& Letters() { return *letters_; }
    TChatHost& Chats();
    TDetailsHost& Details();
    bool RunNetworkWizardWindow(bool FromMenu);
    bool RunNewAccountWizardWindow();

private:
    QAction* Item(QMenu* Menu, const char* Name, const char* Caption, int Picture,
                  std::function<void()> Command);
    void Build();

    TfrmMain& main_;
    std::unique_ptr<class TDebugAdapter> debug_;
    std::unique_ptr<TMainLetterHost> letters_;
    std::unique_ptr<TMainChatHost> chats_;
    std::unique_ptr<TMainDetailsHost> details_;
    std::unique_ptr<TMainOptionsHost> options_;
};
