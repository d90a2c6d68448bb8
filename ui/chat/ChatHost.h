#pragma once
// What the chat windows, the chat and forum dialogs and the search windows
// work with beyond themselves: the running client's stores, the requests they
// send, the registry of open chats, and the main window's services (its
// presence, speech, the message store and the windows other parts provide).
// The main window makes one host, overrides what it provides itself and hands
// it the engine's chat events, search replies and its menu commands; tests
// override what they watch or fake. User-interface thread only.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "platform/Exception.h"

class IUiPause;
class QWidget;
class TChatMsg;
class TChatSession;
class TLinkedList;
class TRequest;
class TfrmAbout;
class TfrmSearch;
class TfrmSearchForums;

// A chat window that cannot be made: one of that chat is open already.
TQ_EXCEPTION(EChatError, Exception);

// How a chat window comes to be: a chat the user was invited into (or
// joins after an invitation), one the user starts and moderates, a forum the
// user creates, a forum the user joins.
enum class TChatOrigin : uint8_t { Invited, Own, ForumCreated, ForumJoined };

// What a chat window is made from. Texts are as they travel (chat IDs,
// keys, topics and titles byte for byte).
struct TChatSetup {
    TChatOrigin Origin = TChatOrigin::Own;
    // The moderator's login ID (Invited only; Own takes the user's).
    std::string Moderator;
    // A chat's topic (the invitation's message), empty for a forum.
    std::string Topic;
    // A chat's GUID text, or a forum's title.
    std::string ChatID;
    // A chat's 16-character key, empty for a forum.
    std::string ChatKey;
    // A forum's description, empty for a chat.
    std::string Description;
};

class TChatHost {
public:
    explicit TChatHost(TClientEngine& Engine);
    // Frees the windows still open without telling the server or storing
    // transcripts (CloseAllChats does both, and belongs before the logout).
    virtual ~TChatHost();
    TChatHost(const TChatHost&) = delete;
    TChatHost& operator=(const TChatHost&) = delete;

    TClientEngine& Engine() const { return engine_; }
    // DisplayNameOf of the engine.
    std::string DisplayName(const std::string& LoginID) const;
    bool IsFriend(const std::string& LoginID) const;

    // ---- Requests to the server; the defaults go through the engine's
    // router and raise EClientRouter when there is none.

    virtual void CreateChat(const std::string& Name, TChatKind Kind, const std::string& Description);  // 140
    virtual void JoinChat(const std::string& ChatID);                                                  // 141
    // The text is enciphered under ChatKey when one is given.
    virtual void SendChatMessage(const std::string& Text, const std::string& ChatID,
                                 const std::string& ChatKey);                       // 142
    virtual void LeaveChat(const std::string& ChatID, const std::string& LoginID);  // 144
    virtual void CloseChat(const std::string& ChatID);                              // 146
    // A letter carrying the invitation (a request of type 141); false when
    // LoginID is no friend with a key.
    virtual bool InviteToChat(const std::string& LoginID, const std::string& Text, const std::string& ChatID,
                              const std::string& ChatKey);
    virtual void SearchUsers(int32_t Flags, const std::string& Key);                      // 150
    virtual void SearchForums(bool InTitle, bool InDescription, const std::string& Key);  // 151

    // ---- The main window's services

    // Its presence state; sounds of joins and leaves play only while Online.
    // The default is Online.
    virtual TClientState State() const;
    // Reads the text out (the default says nothing).
    virtual void Speak(const std::string& Text);
    // Keeps a closing chat's transcript in the message store. The default
    // adds it to the engine's store; the main window also brings its history
    // windows up to date. Raises when it cannot be stored.
    virtual void StoreTranscript(std::unique_ptr<TDispatchStore> Transcript);
    // The window that owns chats, dialogs and search windows (nil: none).
    virtual QWidget* MainWindow() const;
    virtual IUiPause& Pause();
    virtual void ShowHelpTopic(const std::string& Topic);
    // Windows other parts of the program provide; the defaults do nothing.
    virtual void OpenFriendshipRequest(QWidget* Owner, const std::string& LoginID);
    virtual void OpenAddIgnore(QWidget* Owner, const std::string& LoginID);
    virtual void OpenMessage(QWidget* Owner, const std::vector<std::string>& LoginIDs,
                             const std::vector<std::string>& Files);
    virtual void OpenVoiceRecorder(QWidget* Owner, const std::vector<std::string>& LoginIDs);
    // Lets the user choose friends, starting from IDs; true and the new
    // choice on OK. The default offers no choice (false).
    virtual bool SelectFriends(QWidget* Owner, const std::string& Prompt, std::vector<std::string>& IDs);

    // ---- The registry of open chats, by chat ID (a forum's by its title).
    // It never holds two chats under one ID.

    TChatSession* FindChat(const std::string& ChatID) const;
    // The open chats now, safe to use while chats close.
    std::vector<TChatSession*> Chats() const;
    // The chat of Setup's ID: the open one brought to the front, or a new
    // window (not shown yet) that has sent its join when it joins. A join
    // that cannot be sent closes the new window again and raises.
    TChatSession* OpenChat(const TChatSetup& Setup);
    // Called by the chats themselves.
    void Register(TChatSession& Chat);
    void Unregister(TChatSession& Chat);
    // A window the host made (a dialog, a search window): freed with the
    // host if it is still open then.
    void Adopt(QWidget* Window);

    // ---- Entry points for the main window

    // An engine chat event, delivered to its chat; dropped when none is open.
    void DeliverChatEvent(std::unique_ptr<TChatMsg> Event);
    // A friend's presence changed: every open chat hears of it.
    void FriendStateChanged(const std::string& LoginID, int16_t State);
    // Friends were renamed, added or removed: the member lists show the new names.
    void FriendsChanged();
    // A chat invitation arrived (a request of type 141): the window asking
    // whether to join.
    void OpenChatInvitation(std::unique_ptr<TRequest> Invitation);
    // "Talk" and the friends' menu: asks for a new chat with these friends.
    void RequestChat(const std::vector<std::string>& LoginIDs);
    // Opens a new open forum.
    void CreateForum();
    // The single people-search and forum-search windows and the about box:
    // made when none is open, else the open one comes to the front.
    void ShowPeopleSearch();
    void ShowForumSearch();
    void ShowAbout();
    // Search replies (nil after an error); dropped when the window has closed.
    void DeliverSearchResult(std::unique_ptr<TLinkedList> Rows);
    void DeliverForumSearchResult(std::unique_ptr<TLinkedList> Rows);
    // Closes every chat as the user would: transcripts stored, the server
    // told. Before the logout.
    void CloseAllChats();

    // The single windows, while open (nil otherwise).
    TfrmSearch* PeopleSearch() const;
    TfrmSearchForums* ForumSearch() const;
    TfrmAbout* About() const;

private:
    TClientRouter& Router() const;
    bool StillOpen(const std::string& ChatID, const TChatSession* Chat) const;

    TClientEngine& engine_;
    std::map<std::string, TChatSession*> chats_;
    std::vector<QPointer<QWidget>> windows_;
    QPointer<TfrmSearch> search_;
    QPointer<TfrmSearchForums> forumSearch_;
    QPointer<TfrmAbout> about_;
};

// ---- What the windows of chats and forums share

// Names the window, captions it, paints it in the shared form colour, frees
// it when it closes, and opens its help page on F1 through Host.
void SetUpChatWindow(QWidget* Window, const char* Name, const std::string& Caption, TChatHost& Host,
                     const char* HelpTopic);
