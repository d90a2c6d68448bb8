/*
 * Implements the host that chat, dialog and search windows share. Request methods forward to the
 * engine's router, and the service methods give neutral defaults that a derived host can override.
 * A map from chat ID to session keeps at most one registered session per ID: sessions enter
 * through Register and leave through Unregister. Loops that may close chats walk a copy of the map
 * and recheck each entry with StillOpen. Dialogs and search windows the host makes are held as
 * guarded pointers in windows_, so the destructor frees only those still alive, after abandoning
 * every registered chat.
 */
#include "ui/chat/ChatHost.h"

#include <QPushButton>
#include <QWidget>

#include "messaging/ChatMessages.h"
#include "messaging/Letter.h"
#include "messaging/RtfDocument.h"
#include "messaging/User.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/SearchForms.h"
#include "ui/common/AboutForm.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"

TChatHost::TChatHost(TClientEngine& Engine) : engine_(Engine) {}

TChatHost::~TChatHost() {
    // The chats first, so none of them reaches back into a host that is going.
    for (TChatSession* chat : Chats()) {
        // The window is fetched first and deleted last, so each session is abandoned while its
        // view still exists.
        QWidget* window = chat->View().Window();
        chat->Abandon();
        delete window;
    }
    // A QPointer reads as null once its window has been deleted elsewhere, and deleting null does
    // nothing, so windows that already closed are passed over.
    for (const QPointer<QWidget>& window : windows_)
        delete window.data();
}

std::string TChatHost::DisplayName(const std::string& LoginID) const {
    return engine_.DisplayNameOf(LoginID);
}

bool TChatHost::IsFriend(const std::string& LoginID) const {
    // False both when the engine has no friends list and when FindFriend finds nothing.
    return engine_.Friends && engine_.Friends->FindFriend(LoginID);
}

// ---- requests

TClientRouter& TChatHost::Router() const {
    // Every request method below goes through here, so each raises EClientRouter before anything
    // is sent when the engine has no router.
    if (!engine_.Router) throw EClientRouter("Not connected to the server");
    return *engine_.Router;
}

void TChatHost::CreateChat(const std::string& Name, TChatKind Kind, const std::string& Description) {
    Router().CreateChat(Name, Kind, Description);
}

void TChatHost::JoinChat(const std::string& ChatID) {
    Router().JoinChat(ChatID);
}

void TChatHost::SendChatMessage(const std::string& Text, const std::string& ChatID,
                                const std::string& ChatKey) {
    Router().SendChatMessage(Text, ChatID, ChatKey);
}

void TChatHost::LeaveChat(const std::string& ChatID, const std::string& LoginID) {
    Router().LeaveChat(ChatID, LoginID);
}

void TChatHost::CloseChat(const std::string& ChatID) {
    Router().CloseChat(ChatID);
}

bool TChatHost::InviteToChat(const std::string& LoginID, const std::string& Text, const std::string& ChatID,
                             const std::string& ChatKey) {
    return Router().InviteToChat(LoginID, Text, ChatID, ChatKey);
}

void TChatHost::SearchUsers(int32_t Flags, const std::string& Key) {
    Router().SearchUsers(Flags, Key);
}

void TChatHost::SearchForums(bool InTitle, bool InDescription, const std::string& Key) {
    Router().SearchForums(InTitle, InDescription, Key);
}

// ---- the main window's services

TClientState TChatHost::State() const {
    // The base host always reports Online, so join and leave sounds stay on unless an override
    // reports another state.
    return csOnline;
}

void TChatHost::Speak(const std::string&) {}

void TChatHost::StoreTranscript(std::unique_ptr<TDispatchStore> Transcript) {
    // Raises before touching Transcript when no store is open; otherwise callers must pass a
    // non-null transcript, which is freed when this returns.
    if (!engine_.Messages) throw EChatError("No message store is open");
    engine_.Messages->AddMessage(*Transcript);
}

QWidget* TChatHost::MainWindow() const {
    // No owner by default, so the windows the host makes are parentless unless an override returns
    // a window.
    return nullptr;
}

IUiPause& TChatHost::Pause() {
    return RealUiPause();
}

void TChatHost::ShowHelpTopic(const std::string&) {}
void TChatHost::OpenFriendshipRequest(QWidget*, const std::string&) {}
void TChatHost::OpenAddIgnore(QWidget*, const std::string&) {}
void TChatHost::OpenMessage(QWidget*, const std::vector<std::string>&, const std::vector<std::string>&) {}
void TChatHost::OpenVoiceRecorder(QWidget*, const std::vector<std::string>&) {}

// IDs is left as it was and no choice is reported.
bool TChatHost::SelectFriends(QWidget*, const std::string&, std::vector<std::string>&) {
    return false;
}

// ---- the registry

TChatSession* TChatHost::FindChat(const std::string& ChatID) const {
    const auto it = chats_.find(ChatID);
    return it == chats_.end() ? nullptr : it->second;
}

std::vector<TChatSession*> TChatHost::Chats() const {
    // A snapshot in ID order: chats may close while callers iterate, since Unregister then changes
    // only chats_, not this vector.
    std::vector<TChatSession*> chats;
    for (const auto& [id, chat] : chats_)
        chats.push_back(chat);
    return chats;
}

void TChatHost::Register(TChatSession& Chat) {
    // On a duplicate ID emplace keeps the existing entry, so the newcomer is refused with
    // EChatError and the first stays registered.
    const auto [it, added] = chats_.emplace(Chat.ChatID, &Chat);
    if (!added) throw EChatError("A window of this chat is open already");
}

void TChatHost::Unregister(TChatSession& Chat) {
    const auto it = chats_.find(Chat.ChatID);
    // Erases only when the entry is this very session, so a session that Register refused under a
    // duplicate ID cannot remove the one registered first.
    if (it != chats_.end() && it->second == &Chat) chats_.erase(it);
}

TChatSession* TChatHost::OpenChat(const TChatSetup& Setup) {
    // An open chat of the same ID wins: it comes forward and the rest of Setup is ignored.
    if (TChatSession* open = FindChat(Setup.ChatID)) {
        open->View().BringToFront();
        return open;
    }
    auto* window = new TfrmChat(*this, MainWindow(), Setup);
    TChatSession& chat = window->Session();
    try {
        // If Start throws, the session is abandoned and its window closed before the exception
        // goes on, so no half-made chat is left open.
        chat.Start();
    } catch (...) {
        chat.Abandon();
        chat.View().CloseWindow();
        throw;
    }
    return &chat;
}

void TChatHost::Adopt(QWidget* Window) {
    // Forget windows that have gone, so the list stays short.
    std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    // The QPointer tracks the window from here on, so this entry turns null by itself once the
    // window is deleted.
    windows_.emplace_back(Window);
}

// ---- entry points

void TChatHost::DeliverChatEvent(std::unique_ptr<TChatMsg> Event) {
    // A null event and an event for a chat with no open window are both dropped without notice.
    if (!Event) return;
    if (TChatSession* chat = FindChat(Event->ChatID)) chat->HandleChatEvent(*Event);
}

bool TChatHost::StillOpen(const std::string& ChatID, const TChatSession* Chat) const {
    const auto it = chats_.find(ChatID);
    // True only while the ID still maps to this same session, so a chat closed during a loop, or
    // one replaced under the same ID, is not called.
    return it != chats_.end() && it->second == Chat;
}

void TChatHost::FriendStateChanged(const std::string& LoginID, int16_t State) {
    // A chat may close on this and leave the registry: walk a copy, and
    // skip the ones gone meanwhile.
    const auto chats = chats_;
    for (const auto& [id, chat] : chats)
        if (StillOpen(id, chat)) chat->FriendStateChanged(LoginID, State);
}

void TChatHost::FriendsChanged() {
    // Walks a snapshot; only the views' member lists are refreshed.
    for (TChatSession* chat : Chats())
        chat->View().ListsChanged();
}

void TChatHost::OpenChatInvitation(std::unique_ptr<TRequest> Invitation) {
    // A null request, or one of any other type, is ignored.
    if (!Invitation || Invitation->RequestType != rtChatInvitation) return;
    // The inviter's client sends an invitation again under a new identity
    // when the server is slow, and the server cannot tell: the window open
    // for the first takes the one answer.
    for (const QPointer<QWidget>& window : windows_) {
        auto* open = qobject_cast<TfrmChatReply*>(window.data());
        // Data2 carries the chat ID and Sender the moderator; a hidden reply window does not
        // count, so it does not stop a new one from opening.
        if (open && !open->isHidden() && open->ChatID == Invitation->Data2 &&
            open->Moderator == Invitation->Sender) {
            open->raise();
            return;
        }
    }
    // Adopted so that the host frees it if it is still open when the host goes.
    auto* dialog = new TfrmChatReply(*this, MainWindow(), *Invitation);
    Adopt(dialog);
    dialog->show();
}

void TChatHost::RequestChat(const std::vector<std::string>& LoginIDs) {
    OpenChatRequest(*this, MainWindow(), LoginIDs);
}

void TChatHost::CreateForum() {
    OpenForumCreate(*this, MainWindow());
}

namespace {

template <class T>
void ShowSingle(QPointer<T>& Window, const std::function<T*()>& Make) {
    // Make runs only when the guarded pointer is null, because no window was made yet or the last
    // one has been deleted; show, raise and activate then bring either the new or the old window
    // forward.
    if (!Window) Window = Make();
    Window->show();
    Window->raise();
    Window->activateWindow();
}

}  // namespace

void TChatHost::ShowPeopleSearch() {
    // The new window is both adopted and kept in search_, so the host frees it and ShowSingle
    // finds it again while it lives.
    ShowSingle<TfrmSearch>(search_, [this] {
        auto* window = new TfrmSearch(*this, MainWindow());
        Adopt(window);
        return window;
    });
}

void TChatHost::ShowForumSearch() {
    ShowSingle<TfrmSearchForums>(forumSearch_, [this] {
        auto* window = new TfrmSearchForums(*this, MainWindow());
        Adopt(window);
        return window;
    });
}

void TChatHost::ShowAbout() {
    ShowSingle<TfrmAbout>(about_, [this] {
        auto* window = new TfrmAbout(MainWindow());
        Adopt(window);
        return window;
    });
}

TfrmSearch* TChatHost::PeopleSearch() const {
    // Converted from the QPointer, so this is null once the window has been deleted.
    return search_;
}

TfrmSearchForums* TChatHost::ForumSearch() const {
    return forumSearch_;
}

TfrmAbout* TChatHost::About() const {
    return about_;
}

void TChatHost::DeliverSearchResult(std::unique_ptr<TLinkedList> Rows) {
    // A window that is closing has had its say; one hidden with the main
    // window still waits for its answer.
    if (IsWindowOpen(search_)) search_->ShowResults(std::move(Rows));
}

void TChatHost::DeliverForumSearchResult(std::unique_ptr<TLinkedList> Rows) {
    // Same rule as DeliverSearchResult, for the forum window; a reply that is dropped frees its
    // rows here.
    if (IsWindowOpen(forumSearch_)) forumSearch_->ShowResults(std::move(Rows));
}

void TChatHost::CloseAllChats() {
    // A copy again, since a Close may take its chat out of the registry while the loop runs.
    const auto chats = chats_;
    for (const auto& [id, chat] : chats)
        if (StillOpen(id, chat)) chat->Close();
}

// ---- the windows' common parts

void SetUpChatWindow(QWidget* Window, const char* Name, const std::string& Caption, TChatHost& Host,
                     const char* HelpTopic) {
    // The name is read as Latin-1 and the caption as UTF-8.
    Window->setObjectName(QString::fromLatin1(Name));
    Window->setWindowTitle(QString::fromStdString(Caption));
    // Qt deletes the window when it closes, which is what turns the host's QPointers to it null.
    Window->setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormColour(Window);
    // Host is captured by reference and HelpTopic as a bare pointer, so both must outlive the
    // window; a string literal does.
    AddHelpShortcut(Window, [&Host, HelpTopic] { Host.ShowHelpTopic(HelpTopic); });
}
