#pragma once
// The window of one chat session or one open forum: the running
// conversation, the members present and, for the moderator of a chat, the
// people invited who have not joined yet. It sends the user's lines, shows
// the engine's chat events, keeps a transcript that goes to the message store
// when the window closes, and tells the server that the user leaves or, as
// moderator, closes the chat.
//
// TChatSession is what the window does; TfrmChat shows it. Lines from other
// users are plain text and are always shown exactly as they are.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objSet.h"
#include "messaging/RtfDocument.h"
#include "ui/chat/ChatHost.h"

class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTextEdit;
class QToolButton;
class TChatMsg;
class TFileDropper;
class TRichEdit;

// The three looks of the transcript: a chat line's header (bold,
// "=======name======="), its text (plain) and a system line (italic, red).
enum class TChatStyle : uint8_t { Header, Line, System };
// The style in the document model (colours 0x00BBGGRR: black, and red).
TRtfCharFormat ChatStyleFormat(TChatStyle Style);

// Local date and time as the closing line shows it: the short date and the
// long time of the user's locale.
std::string ChatDateTimeText();

// What the session asks of its window.
class IChatView {
public:
    virtual ~IChatView() = default;
    // Appends Text (UTF-8; CR LF starts a new line) to the conversation in
    // Style and scrolls to the end.
    virtual void AddText(const std::string& Text, TChatStyle Style) = 0;
    // The member lists changed.
    virtual void ListsChanged() = 0;
    // The session has done its closing; the window goes.
    virtual void CloseWindow() = 0;
    virtual void ShowWindow() = 0;
    virtual void BringToFront() = 0;
    // The window itself, as owner of the windows it opens (nil: none).
    virtual QWidget* Window() = 0;
};

class TChatSession {
public:
    // Registers the session with Host under Setup's chat ID, which no other
    // open chat may hold. A chat the user starts, and a forum the user
    // creates, begin with the user as the first member.
    TChatSession(TChatHost& Host, IChatView& View, const TChatSetup& Setup);
    // A session still registered (its window freed without closing) is
    // taken out of the registry; nothing is sent or stored.
    ~TChatSession();
    TChatSession(const TChatSession&) = delete;
    TChatSession& operator=(const TChatSession&) = delete;

    // Sends the join a chat by invitation and a forum joined need; raises
    // what sending raises.
    void Start();
    // Taken out of the registry without anything sent or stored: a session
    // whose start failed.
    void Abandon();

    // ---- What the window shows
    std::string Caption() const;
    // A chat's topic, or a forum's description, as UTF-8.
    std::string About() const;
    bool Moderating() const { return IsModerator != 0; }
    bool IsForum() const { return ChatKind == static_cast<char>(TChatKind::ckForum); }
    const TRtfDocument& Transcript() const { return transcript_; }
    bool Registered() const { return state_ == TState::Registered; }
    // Whether lines are read out as they arrive (the window's toggle).
    bool Speaking = false;

    // ---- From outside
    void HandleChatEvent(const TChatMsg& Event);
    void FriendStateChanged(const std::string& LoginID, int16_t State);
    // After the chat request dialog invited someone into this chat.
    void AddInvited(const std::string& LoginID);

    // ---- The user's commands
    // Sends the line (UTF-8) and shows it as the user's own; false, with
    // nothing sent, for an empty line.
    bool Send(const std::string& Text);
    // Closing by any path: the transcript goes to the message store, the
    // session leaves the registry, the server hears that the user leaves
    // (or, for the moderator, that the chat is closed) unless the server
    // closed the chat or removed the user, and the window goes. Only the
    // first call acts.
    void Close();
    // The moderator removes members.
    void RemoveMembers(const std::vector<std::string>& LoginIDs);
    // The moderator invites more people.
    void AddChatters();
    void PrivateChat(const std::vector<std::string>& LoginIDs);
    void RequestFriendship(const std::vector<std::string>& LoginIDs);
    void MessageTo(const std::vector<std::string>& LoginIDs);
    void VoiceMessageTo(const std::vector<std::string>& LoginIDs);
    // Files dropped on a member's entry: a new letter to that member when
    // the member is a friend; nothing otherwise.
    void FilesDropped(const std::string& LoginID, const std::vector<std::string>& Files);

    // The transcript as the message store keeps it: from the moderator (the
    // user for a forum) to the members, the topic as its text, a chat
    // transcript already read.
    std::unique_ptr<TDispatchStore> TranscriptStore() const;

    TChatHost& Host() const { return host_; }
    IChatView& View() const { return view_; }

    // 1 for a chat the user started, else 0.
    uint8_t IsModerator = 0;
    // The moderator's login ID; empty for a forum.
    std::string Moderator;
    std::string Topic;
    std::string ChatID;
    std::string ChatKey;
    // "C" chat or "F" forum, as request 140 spells them.
    char ChatKind = static_cast<char>(TChatKind::ckChat);
    std::string ForumDescription;
    // Login IDs present, and invited but not yet present.
    TWordList Chatters;
    TWordList Invited;

private:
    enum class TState : uint8_t { Registered, Closing, Gone };

    void AddChatLine(const std::string& SenderID, const std::string& Text);
    void AddSystemLine(const std::string& Text);
    void AddText(const std::string& Text, TChatStyle Style);
    void UpdateLists();
    void ChatterLeft(const std::string& LoginID);
    // The chat ended for this user: Code is the server's close notice's, or
    // none when the moderator went (the user still leaves it at the server).
    void ChatClosed(const int32_t* Code);
    void EndedByServer();
    void PlayChatSound(int32_t Sound) const;

    TChatHost& host_;
    IChatView& view_;
    const TChatOrigin origin_;
    TState state_ = TState::Registered;
    // Still a member at the server: closing tells it.
    bool live_ = true;
    TRtfDocument transcript_;
};

class TfrmChat : public QWidget, private IChatView {
    Q_OBJECT
public:
    // Frees itself when closed.
    TfrmChat(TChatHost& Host, QWidget* Owner, const TChatSetup& Setup);
    ~TfrmChat() override;

    TChatSession& Session() { return *session_; }
    // The login IDs of the selected entries of a list.
    static std::vector<std::string> SelectedIDs(const QListWidget* List);

    QTextEdit* txtHistory;
    TRichEdit* txtEntry;
    QPushButton* btnSend;
    QPushButton* btnLeave;
    QToolButton* btnSpeak;
    QListWidget* lstChatters;
    QListWidget* lstInvited;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QSplitter* splPeople;
    QStatusBar* statusBar;

    // The entry's limit, in characters.
    static constexpr int32_t kEntryLength = 512;

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void AddText(const std::string& Text, TChatStyle Style) override;
    void ListsChanged() override;
    void CloseWindow() override;
    void ShowWindow() override;
    void BringToFront() override;
    QWidget* Window() override { return this; }

    void ArrangePanels();
    void SendEntry();
    QMenu* MemberMenu(QListWidget* List, bool Chatters);

    bool closing_ = false;
    QWidget* invitedPanel_;
    TFileDropper* dropper_;
    std::unique_ptr<TChatSession> session_;
};
