#pragma once
// The dialogs around chats: asking friends into a new chat or more people
// into a running one, answering a chat invitation, and opening a new open
// forum. Each frees itself when closed.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/chat/ChatHost.h"

class QLineEdit;
class QPushButton;
class QTextEdit;
class TRichEdit;
class TRequest;

// Shows the text of a stage of the work (the progress window).
using TProgressText = std::function<void(const std::string& Text)>;

// What the chat request dialog does.
class TChatRequest {
public:
    // A new chat with these login IDs invited: a new chat ID and key.
    explicit TChatRequest(const std::vector<std::string>& Invitees);
    // More people into the running chat ChatID, whose members are Members.
    TChatRequest(const std::vector<std::string>& Members, std::string ChatID, std::string ChatKey);

    std::string Caption() const;
    std::string OKCaption() const;
    // The display names of the invitees, joined by ", ".
    std::string InviteesText(const TChatHost& Host) const;

    // OK, with Message as it travels: for a new chat, its window and the
    // chat at the server are made; then each invitee in sorted order is
    // asked in, but for members (a warning), those who are no friends and
    // the user, and friends not online whom the user chooses to leave out;
    // then the chat window shows. A chat that ends meanwhile ends the work.
    void Execute(TChatHost& Host, const std::string& Message, const TProgressText& Progress);

    std::set<std::string> Invitees;
    std::set<std::string> Members;
    std::string ChatID;
    std::string ChatKey;
    uint8_t IsNewChat = 0;
};

class TfrmRequestChat : public QWidget {
    Q_OBJECT
public:
    TfrmRequestChat(TChatHost& Host, QWidget* Owner, TChatRequest Request);

    TChatRequest& Request() { return request_; }
    // OK pressed: does the work behind a progress window and closes.
    void Execute();

    TRichEdit* txtMessage;
    QLineEdit* txtChatters;
    QPushButton* btnSelectChatters;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    static constexpr int32_t kMessageLength = 512;

private:
    void SelectChatters();

    TChatHost& host_;
    TChatRequest request_;
};

// A new chat with these friends (the dialog shown); the chat window is owned by Owner.
TfrmRequestChat* OpenChatRequest(TChatHost& Host, QWidget* Owner, const std::vector<std::string>& LoginIDs);
// More people into a running chat; Owner is the chat's window.
TfrmRequestChat* OpenAddChatters(TChatHost& Host, QWidget* Owner, const std::vector<std::string>& Members,
                                 const std::string& ChatID, const std::string& ChatKey);

// A chat invitation, asking whether to join.
class TfrmChatReply : public QWidget {
    Q_OBJECT
public:
    // Invitation is a request of type 141: its message, chat ID and key.
    TfrmChatReply(TChatHost& Host, QWidget* Owner, const TRequest& Invitation);

    // "Join It": the chat's window (the open one if there is one) and the
    // dialog closes. A join that cannot be sent is shown.
    void Join();

    std::string ChatID;
    std::string ChatKey;
    std::string Moderator;
    std::string Topic;

    QTextEdit* txtIntro;
    QTextEdit* txtMessage;
    QPushButton* btnOK;
    QPushButton* btnIgnore;

private:
    TChatHost& host_;
};

// Opens the forum Title (as it travels) that the user creates: a forum
// window open under the title comes to the front and nothing is sent;
// otherwise the window is made and the forum asked for.
TChatSession* CreateOpenForum(TChatHost& Host, const std::string& Title, const std::string& Description,
                              const TProgressText& Progress);

class TfrmForumCreate : public QWidget {
    Q_OBJECT
public:
    TfrmForumCreate(TChatHost& Host, QWidget* Owner);

    // "Create": behind a progress window; the dialog closes.
    void Create();

    QLineEdit* txtTitle;
    QLineEdit* txtDescription;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    static constexpr int32_t kTitleLength = 40;
    static constexpr int32_t kDescriptionLength = 128;

private:
    TChatHost& host_;
};

TfrmForumCreate* OpenForumCreate(TChatHost& Host, QWidget* Owner);
