#pragma once
// The small windows around friendship and the ignore list: the answer to a
// friendship request, asking someone for friendship, adding someone to the
// ignore list, the ignore list itself, and the friend picker the letter,
// voice and chat windows choose recipients with. They send their requests
// straight away and learn the answers, where there are any, from the main
// window. Names people wrote themselves are always shown as plain text.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientRouter.h"
#include "ui/common/LoginID.h"

class IClientRequests;
class IUiPause;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTextEdit;
class TClientEngine;
class TRequest;
class TWordList;

// What these windows work with; the main window makes one and keeps it for
// as long as they can be open.
struct TDialogContext {
    TClientEngine& Engine;
    IClientRequests& Requests;
    IUiPause& Pause;
    // Opens the help page of a help keyword (F1).
    std::function<void(const std::string& Topic)> ShowHelp;
};

// ---- Shared by the windows

// F1 on Window opens the help page of Topic.
void AddHelpKey(QWidget* Window, const TDialogContext& Context, const std::string& Topic);

// ---- The answer to a friendship request

// The answer the reply window sends: accept (0), refuse (1), refuse and never
// hear from them again (2); the box counts only with a refusal.
TFriendshipReply FriendshipAnswer(bool Accept, bool IgnoreThem);

class TfrmFShipReply : public QDialog {
    Q_OBJECT
public:
    // Shown at once; frees itself when closed. Closing it but through Send
    // sends nothing.
    static TfrmFShipReply* CreateFor(QWidget* Owner, const TDialogContext& Context, const TRequest& Request);

    const std::string& AskerID() const { return askerID_; }

    QTextEdit* txtIntro;
    QTextEdit* txtMessage;
    QRadioButton* radAccept;
    QRadioButton* radRefuse;
    QCheckBox* chkIgnore;
    QPushButton* btnOK;

private:
    TfrmFShipReply(QWidget* Owner, const TDialogContext& Context, const TRequest& Request);
    void btnOKClick();

    const TDialogContext& context_;
    std::string askerID_;
};

// ---- Asking for friendship

// Why a friendship request to ID cannot go: to oneself (exact login ID), or
// to a friend already; empty when it can.
std::string FriendshipRequestRefusal(const TClientEngine& Engine, const std::string& ID);

// A friendship request in flight, without the window: only the server's
// answer to it tells whether it was taken (an unknown ID is refused there).
class TFriendshipAsking {
public:
    enum class TAnswer : uint8_t { NotOurs, Taken, Refused };

    explicit TFriendshipAsking(IClientRequests& Requests) : requests_(Requests) {}
    // Sends the request; raises what sending raises, with nothing waiting.
    void Send(const std::string& ID, const std::string& Text);
    // Sent, and the server has not answered yet.
    bool Waiting() const { return waiting_; }
    // An answer of the server: NotOurs unless it answers the request waiting.
    TAnswer Answer(const TGUID& GUID, int16_t Status);

private:
    IClientRequests& requests_;
    bool waiting_ = false;
    TGUID guid_{};
};

class TfrmFshipRequest : public QDialog {
    Q_OBJECT
public:
    // ID presets the friend's field (empty from the main window's menu).
    static TfrmFshipRequest* Show(QWidget* Owner, const TDialogContext& Context, const std::string& ID);
    // The server answered the request sent under GUID: the window that sent
    // it closes when it was taken, and otherwise stays with what was typed.
    static void Answered(const TGUID& GUID, int16_t Status);

    TLoginIDEdit* txtID;
    QPlainTextEdit* txtMessage;
    QPushButton* btnSend;
    QPushButton* btnCancel;
    QStatusBar* statusBar;

private:
    TfrmFshipRequest(QWidget* Owner, const TDialogContext& Context, const std::string& ID);
    ~TfrmFshipRequest() override;
    void btnSendClick();
    void TakeAnswer(const TGUID& GUID, int16_t Status);

    const TDialogContext& context_;
    TFriendshipAsking asking_;
    // The windows open, for the server's answers.
    static std::vector<TfrmFshipRequest*> open_;
};

// ---- The ignore list

class TfrmIgnoreList : public QDialog {
    Q_OBJECT
public:
    // The one ignore-list window: brought forward when open, else made, which
    // asks the server for the list; frees itself when closed.
    static TfrmIgnoreList* Open(QWidget* Owner, const TDialogContext& Context);
    // The open window, or nil.
    static TfrmIgnoreList* Instance();

    // The server's list arrived: each ID not listed yet added in order; the
    // window is usable.
    void FillList(std::unique_ptr<TWordList> IDs);
    // Adds an entry for ID unless one carries it already (exact login ID).
    void AddEntry(const std::string& ID);
    // The login IDs listed, in order.
    std::vector<std::string> IDs() const;
    // Stops ignoring the selected person (the last one selected).
    void RemoveSelected();

    QLabel* lblInfo;
    QListWidget* lstIgnore;
    QMenu* mnuIgnore;
    QStatusBar* statusBar;
    QPushButton* btnDelete;
    QPushButton* btnAdd;
    QPushButton* btnClose;

private:
    TfrmIgnoreList(QWidget* Owner, const TDialogContext& Context);
    void SetUsable(bool Usable);
    // Adds an entry for ID without looking for one already there.
    void AppendEntry(const std::string& ID);
    static std::string EntryID(const QListWidgetItem* Item);

    const TDialogContext& context_;
    static QPointer<TfrmIgnoreList> instance_;
};

// ---- Adding to the ignore list

class TfrmAddIgnore : public QDialog {
    Q_OBJECT
public:
    static TfrmAddIgnore* ShowFor(QWidget* Owner, const TDialogContext& Context, const std::string& ID);

    QLabel* lblPrompt;
    TLoginIDEdit* txtName;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    TfrmAddIgnore(QWidget* Owner, const TDialogContext& Context, const std::string& ID);
    void btnOKClick();

    const TDialogContext& context_;
};

// ---- Choosing friends

// The friend picker without its window: one entry per friend, sorted by
// display name, the given IDs ticked.
class TFriendPicker {
public:
    struct TEntry {
        std::string ID;
        std::string Name;
        bool Ticked = false;
    };
    TFriendPicker(const TClientEngine& Engine, const std::vector<std::string>& Ticked);
    std::vector<TEntry>& Entries() { return entries_; }
    // The ticked IDs, in the order shown.
    std::vector<std::string> Result() const;

private:
    std::vector<TEntry> entries_;
};

class TfrmSelectFriend : public QDialog {
    Q_OBJECT
public:
    // Modal. On OK, IDs becomes the ticked friends in the order shown and the
    // answer is true; otherwise IDs stays as it was.
    static bool Execute(QWidget* Owner, const TDialogContext& Context, const std::string& Prompt,
                        std::vector<std::string>& IDs);

    QLabel* lblPrompt;
    QListWidget* chkList;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    TFriendPicker& Picker() { return picker_; }

private:
    TfrmSelectFriend(QWidget* Owner, const TDialogContext& Context, const std::string& Prompt,
                     const std::vector<std::string>& IDs);
    void Collect();

    TFriendPicker picker_;
};
