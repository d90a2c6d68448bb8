#pragma once
// A load-test window for developers, reached only through a hidden menu item:
// repeated logins, account creations, pings and letters, each loop keeping the
// interface alive by its waits.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/common/GUIUtilities.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;

// What the loops ask of the running program.
class IDebugEngine {
public:
    virtual ~IDebugEngine() = default;
    // The main window back to Connecting.
    virtual void SetStateConnecting() = 0;
    virtual bool IsOnline() = 0;
    // The login request for the user's own login ID.
    virtual void Login() = 0;
    // The account-creation call for Name with the user's public key and an
    // empty question and answer; the server's status.
    virtual int16_t AddUser(const std::string& Name) = 0;
    virtual void Ping() = 0;
    // A letter holding Text to the friend To, packed with that friend's key.
    virtual void SendLetter(const std::string& To, const std::string& Text) = 0;
};

// What the debug window does. Counts and pauses come as typed; text that is
// no number raises EConvertError before anything is sent.
class TDebugPanel {
public:
    TDebugPanel(IDebugEngine& Engine, IUiPause& Pause);

    void Login(const std::string& Count);
    void AddUser(const std::string& BaseName, const std::string& Count);
    void Ping(const std::string& Count, const std::string& Pause);
    void Send(const std::string& Count, const std::string& Pause, const std::string& Text, const std::string& To);
    // Ends a running loop at its next step.
    void Abort() { aborted_ = true; }
    bool Running() const { return running_; }

    // The step being run ("Login 3").
    std::function<void(const std::string& Status)> OnStatus;

private:
    class TRun;
    void Wait(uint32_t Milliseconds);
    void Status(const std::string& Text);

    IDebugEngine& engine_;
    IUiPause& pause_;
    bool running_ = false;
    bool aborted_ = false;
};

class TfrmDebug : public QWidget {
    Q_OBJECT
public:
    TfrmDebug(IDebugEngine& Engine, IUiPause& Pause, QWidget* Owner);

    TDebugPanel& Panel() { return panel_; }

    QTabWidget* pages;
    QLineEdit* txtLoginCount;
    QPushButton* btnLogin;
    QLineEdit* txtAddName;
    QLineEdit* txtAddCount;
    QPushButton* btnAddUser;
    QLineEdit* txtPingCount;
    QLineEdit* txtPingPause;
    QPushButton* btnPing;
    QLineEdit* txtMsgCount;
    QLineEdit* txtMsgPause;
    QLineEdit* txtMsgText;
    QLineEdit* txtMsgLength;
    QLineEdit* txtMsgTo;
    QPushButton* btnSend;
    QCheckBox* chkBounce;
    QStatusBar* statusBar;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    // Runs one loop with the start buttons off; a failure is shown as an error.
    void RunLoop(const std::function<void()>& Loop);

    TDebugPanel panel_;
    bool closeWhenDone_ = false;
};

// The one debug window, made on first use.
TfrmDebug* ShowDebugPanel(IDebugEngine& Engine, QWidget* Owner);
