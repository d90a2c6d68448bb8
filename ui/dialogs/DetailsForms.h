#pragma once
// Three dialogs that sit close to the engine: the friend-details window (what
// is known of a friend, the alias, the details fetched again from the server),
// the key update (a new key pair registered with the server and taken when
// the server has it) and the passphrase change (every data file under a new
// key, backups first).
//
// The main window keeps one TDetailsHost for the whole run: it opens these
// windows for the main window's commands, is the registry of the open details
// windows, and holds the key pair being registered, which must outlive its
// dialog: a key the server took is taken here too, dialog or not.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/Progress.h"
#include "platform/GuidType.h"

class IUiPause;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class TClientEngine;
class TFriend;
class TFriendDetails;
class TKey;
class TfrmFriendDetails;
class TfrmNewPassphrase;
class TfrmProgress;
class TfrmUpdateKey;

class TDetailsHost {
public:
    // The windows are owned by Owner (the main window); Engine and Owner
    // must outlive the host.
    TDetailsHost(TClientEngine& Engine, QWidget* Owner);
    // Closes the windows it opened.
    virtual ~TDetailsHost();
    TDetailsHost(const TDetailsHost&) = delete;
    TDetailsHost& operator=(const TDetailsHost&) = delete;

    TClientEngine& Engine() const { return engine_; }
    QWidget* Owner() const { return owner_; }

    // ---- The main window's commands and events (user-interface thread)

    // "Friend details" for the selected friends: a window for each ID that is
    // a friend; an open one is brought forward instead of a second.
    void ShowFriendDetails(const std::vector<std::string>& IDs);
    // ev::FriendDetails: to the window of the details' login ID only; dropped
    // when that window has closed.
    void DeliverFriendDetails(const TFriendDetails& Details, int16_t Status);
    // "Change Message Keys...": the one update-key dialog, opened or brought
    // forward.
    void ShowUpdateKey();
    // ev::KeyUpdated: the answer to the key update sent under Request. Status
    // 0 takes the key pair sent, for the workers at once and into
    // identity.dat, whether its dialog is open or not; another status drops
    // it (the old key stays) and shows the error. An answer to any other
    // request changes nothing.
    void DeliverKeyUpdated(int16_t Status, const TGUID& Request);
    // "Change Passphrase...": the modal dialog; true when the passphrase was
    // changed.
    bool ChangePassphrase();

    // ---- The windows' side

    TfrmFriendDetails* DetailForm(const std::string& ID);
    TfrmUpdateKey* UpdateKeyForm() const { return updateKey_; }
    // A key pair has been sent and the server's answer has not come.
    bool KeyPending() const { return pendingKey_ != nullptr; }
    // Sends the public part of Key (request 170) and keeps the pair until the
    // answer. Refused while another waits: the server answers without naming
    // the key, and two in flight could leave it holding one and identity.dat
    // the other. Once the program's end has begun nothing is sent and it
    // gives false: the answer would find no one, and the server's new key
    // would leave the old one here unable to log in.
    bool SendKey(std::unique_ptr<TKey> Key);
    // The friend's alias; an empty one (blanks only) is the login ID. Saves
    // the friends.
    void RenameFriend(const std::string& ID, const std::string& Alias);

    // ---- What the main window provides

    // A friend's entry changed (its alias).
    virtual void FriendChanged(const std::string& /*ID*/) {}
    // The engine's message store is another object now (after a passphrase
    // change): whatever holds entries of the old one lets go of them (the
    // letters' host: ReplaceMessages(std::move(Engine().Messages))).
    virtual void MessagesReplaced() {}
    // The help page of a help keyword.
    virtual void ShowHelpTopic(const std::string& /*Keyword*/) {}
    // The pauses of the dialogs; the default really waits.
    virtual IUiPause& Pause();
    // A new key pair of about Bits bits. Runs off the user-interface thread.
    virtual std::unique_ptr<TKey> GenerateKey(int32_t Bits);
    // The user's files re-keyed under a new passphrase
    // (TClientEngine::ChangePassphrase), on the user-interface thread with the
    // engine's events held; its long steps go through RunLong, off this
    // thread, and Progress is called there.
    virtual bool ReKeyFiles(const std::string& OldPassphrase, const std::string& NewPassphrase,
                            const std::string& Verify, const std::function<void(const std::string&)>& Progress,
                            const TRunLong& RunLong);

private:
    TClientEngine& engine_;
    QPointer<QWidget> owner_;
    std::map<std::string, QPointer<TfrmFriendDetails>> details_;
    QPointer<TfrmUpdateKey> updateKey_;
    std::unique_ptr<TKey> pendingKey_;
    TGUID pendingRequest_{};
};

// "Friend Details": a tool window that frees itself when closed.
class TfrmFriendDetails : public QWidget {
    Q_OBJECT
public:
    // Shows what the store knows of Friend.
    TfrmFriendDetails(TDetailsHost& Host, const TFriend& Friend);

    const std::string& FriendID() const { return friendID_; }
    // The server's answer to Refetch: with status 0 its details and "Done!";
    // with another status its error, the fields staying as they were. The
    // details are shown only, never stored.
    void ShowDetails(const TFriendDetails& Details, int16_t Status);

    QLabel* lblLoginName;
    QLineEdit* txtAlias;
    QLineEdit* txtFullName;
    QLineEdit* txtKeyStrength;
    QLineEdit* txtEmailAddress;
    QPlainTextEdit* txtPersona;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnUpdate;
    QStatusBar* statusBar;
    QLabel* lblStatus;  // in the status bar; long texts wrap

private:
    void SetStatus(const std::string& Text);
    void SaveClicked();
    void UpdateClicked();

    TDetailsHost& host_;
    const std::string friendID_;
};

// "Upgrade Message Keys": one at a time, a tool window that frees itself when
// closed. OK makes the key pair off the user-interface thread, sends it and
// waits for the server's answer with the progress window open.
class TfrmUpdateKey : public QWidget {
    Q_OBJECT
public:
    explicit TfrmUpdateKey(TDetailsHost& Host);

    // The size of the checked choice; 256 when none is checked.
    int32_t Bits() const;
    // The answer came: the progress window goes and the dialog can be used
    // again (the host does the rest).
    void KeyUploaded();
    // Making or sending the key; the dialog does not close meanwhile.
    bool Busy() const { return busy_; }
    // A key is sent and its answer has not come (sent from this dialog or
    // an earlier one): no other can be sent meanwhile, as the dialog says.
    bool Waiting() const { return waiting_; }
    TfrmProgress* ProgressForm() const;

    QGroupBox* grpKeys;
    QLabel* lblWaiting;
    QRadioButton* chkKey1;
    QRadioButton* chkKey2;
    QRadioButton* chkKey3;
    QRadioButton* chkKey4;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    // Refused while busy; while waiting, only when the user agrees.
    void closeEvent(QCloseEvent* Event) override;

private:
    void OKClicked();
    void CloseProgress();
    void SetBusy(bool Busy);

    TDetailsHost& host_;
    QPointer<TfrmProgress> progress_;
    bool busy_ = false;
    bool waiting_ = false;
};

// "New Passphrase": modal; OK changes the passphrase and ends it with
// Accepted, a failure is shown and the dialog stays.
class TfrmNewPassphrase : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNewPassphrase(TDetailsHost& Host);
    // Overwrites the entries where the edits keep them.
    ~TfrmNewPassphrase() override;

    QLabel* lblDescription;
    QLineEdit* txtOld;
    QLineEdit* txtNew;
    QLineEdit* txtCheck;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void OKClicked();
    void WipeEntries();

    TDetailsHost& host_;
};
