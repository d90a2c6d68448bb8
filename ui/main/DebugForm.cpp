/*
 * Runs load-test loops from a tabbed window. TDebugPanel runs counted loops of logins, account
 * creations, pings and letters against an IDebugEngine and pauses through IUiPause between steps.
 * A TRun guard marks each loop as running, and the loop ends early once Abort sets aborted_.
 * TfrmDebug runs one loop at a time with its start buttons disabled. A close asked for during a
 * loop only aborts it, and the window closes when the loop returns. The single window lives in a
 * guarded pointer and is reused until it is deleted.
 */
#include "ui/main/DebugForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"

// ---- TDebugPanel

// Marks a loop as running for its lifetime.
class TDebugPanel::TRun {
public:
    // Clears aborted_ on entry, so an Abort left from an earlier loop does not end this one. The
    // destructor clears running_ even when the loop throws.
    explicit TRun(TDebugPanel& Panel) : panel_(Panel) {
        panel_.running_ = true;
        panel_.aborted_ = false;
    }
    ~TRun() { panel_.running_ = false; }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

private:
    TDebugPanel& panel_;
};

TDebugPanel::TDebugPanel(IDebugEngine& Engine, IUiPause& Pause) : engine_(Engine), pause_(Pause) {}

// Abort and window closes can only arrive between steps, during these pauses, so every loop
// iteration waits at least once.
void TDebugPanel::Wait(uint32_t Milliseconds) {
    pause_.Pause(Milliseconds, true);
}

void TDebugPanel::Status(const std::string& Text) {
    if (OnStatus) OnStatus(Text);
}

void TDebugPanel::Login(const std::string& Count) {
    // StrToInt runs before TRun, so a count that is no number raises without marking a loop as
    // running. A count of 0 or less runs no steps.
    const int32_t count = StrToInt(Count);
    TRun run(*this);
    for (int32_t i = 1; i <= count && !aborted_; ++i) {
        Status(FormatMsg(TMsg::sDebugLogin, i));
        engine_.SetStateConnecting();
        engine_.Login();
        while (!aborted_ && !engine_.IsOnline()) Wait(100);
        Wait(1000);
    }
}

void TDebugPanel::AddUser(const std::string& BaseName, const std::string& Count) {
    const int32_t count = StrToInt(Count);
    TRun run(*this);
    for (int32_t i = 1; i <= count && !aborted_; ++i) {
        // Names run from BaseName-1 to BaseName-Count; the defaults give loadtest-1 to loadtest-5.
        const std::string name = BaseName + "-" + std::to_string(i);
        Status(FormatMsg(TMsg::sDebugAdding, name));
        // A nonzero status only warns in a modal box; the loop goes on with the next name.
        if (engine_.AddUser(name) != 0)
            MessageBoxModal(FormatMsg(TMsg::sDebugAddFailed, name), MsgText(TMsg::sDebugAddUserCaption), mbWarning);
        Wait(10);
    }
}

void TDebugPanel::Ping(const std::string& Count, const std::string& Pause) {
    const int32_t count = StrToInt(Count);
    const int32_t pause = StrToInt(Pause);
    TRun run(*this);
    for (int32_t i = 1; i <= count && !aborted_; ++i) {
        Status(FormatMsg(TMsg::sDebugPing, i));
        engine_.Ping();
        // A negative pause is treated as no pause.
        Wait(static_cast<uint32_t>(std::max(pause, 0)));
    }
}

void TDebugPanel::Send(const std::string& Count, const std::string& Pause, const std::string& Text,
                       const std::string& To) {
    const int32_t count = StrToInt(Count);
    const int32_t pause = StrToInt(Pause);
    TRun run(*this);
    for (int32_t i = 1; i <= count && !aborted_; ++i) {
        Status(FormatMsg(TMsg::sDebugMessage, i));
        engine_.SendLetter(To, Text);
        Wait(static_cast<uint32_t>(std::max(pause, 0)));
    }
}

// ---- TfrmDebug

namespace {

// A page of labelled fields with its button below them.
QWidget* NewPage(QTabWidget* Pages, const char* Title, std::initializer_list<std::pair<const char*, QWidget*>> Rows,
                 QPushButton* Button) {
    // Reparents the fields and the button to the page; a null Button leaves the page without one.
    // The trailing stretch keeps the rows at the top.
    auto* page = new QWidget(Pages);
    auto* form = new QFormLayout;
    for (const auto& [label, field] : Rows) {
        field->setParent(page);
        form->addRow(QString::fromLatin1(label), field);
    }
    auto* column = new QVBoxLayout(page);
    column->addLayout(form);
    if (Button) {
        Button->setParent(page);
        column->addWidget(Button, 0, Qt::AlignRight);
    }
    column->addStretch();
    Pages->addTab(page, QString::fromLatin1(Title));
    return page;
}

// QPointer becomes null when WA_DeleteOnClose deletes the window, so ShowDebugPanel builds a new
// one on the next call.
QPointer<TfrmDebug> debugPanel;

}  // namespace

TfrmDebug::TfrmDebug(IDebugEngine& Engine, IUiPause& Pause, QWidget* Owner)
    : QWidget(Owner, Qt::Window), panel_(Engine, Pause) {
    setObjectName("frmDebug");
    setWindowTitle("Debug");
    setAttribute(Qt::WA_DeleteOnClose);

    pages = new QTabWidget(this);
    pages->setObjectName("pages");
    txtLoginCount = NewEdit(this, "txtLoginCount", "1");
    btnLogin = NewButton(this, "btnLogin", "Start");
    txtAddName = NewEdit(this, "txtAddName", "loadtest");
    txtAddCount = NewEdit(this, "txtAddCount", "5");
    btnAddUser = NewButton(this, "btnAddUser", "AddUser");
    txtPingCount = NewEdit(this, "txtPingCount", "100");
    txtPingPause = NewEdit(this, "txtPingPause", "100");
    btnPing = NewButton(this, "btnPing", "Ping");
    txtMsgCount = NewEdit(this, "txtMsgCount", "100");
    txtMsgPause = NewEdit(this, "txtMsgPause", "100");
    txtMsgText = NewEdit(this, "txtMsgText", "");
    txtMsgLength = NewEdit(this, "txtMsgLength", "0");
    txtMsgLength->setReadOnly(true);
    txtMsgTo = NewEdit(this, "txtMsgTo", "");
    btnSend = NewButton(this, "btnSend", "Send");
    chkBounce = new QCheckBox("Bounce", this);
    chkBounce->setObjectName("chkBounce");

    NewPage(pages, "Login", {{"Count:", txtLoginCount}}, btnLogin);
    NewPage(pages, "Add User", {{"Base name:", txtAddName}, {"Count:", txtAddCount}}, btnAddUser);
    NewPage(pages, "Ping", {{"Count:", txtPingCount}, {"Pause (ms):", txtPingPause}}, btnPing);
    NewPage(pages, "Message",
            {{"Count:", txtMsgCount},
             {"Pause (ms):", txtMsgPause},
             {"Text:", txtMsgText},
             {"Length:", txtMsgLength},
             {"To (must be friend):", txtMsgTo}},
            btnSend);
    NewPage(pages, "Options", {{"", chkBounce}}, nullptr);
    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    statusBar->setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages, 1);
    layout->addWidget(statusBar);

    panel_.OnStatus = [this](const std::string& Text) { statusBar->showMessage(QString::fromStdString(Text)); };
    // Shows the length in UTF-8 bytes, not characters: "é" shows 2.
    connect(txtMsgText, &QLineEdit::textChanged, this,
            [this](const QString& Text) { txtMsgLength->setText(QString::number(Text.toUtf8().size())); });
    // The fields are read when a button is clicked, so each loop uses the values typed at that
    // moment.
    const auto text = [](QLineEdit* Edit) { return Edit->text().toStdString(); };
    connect(btnLogin, &QPushButton::clicked, this, [=, this] { RunLoop([=, this] { panel_.Login(text(txtLoginCount)); }); });
    connect(btnAddUser, &QPushButton::clicked, this,
            [=, this] { RunLoop([=, this] { panel_.AddUser(text(txtAddName), text(txtAddCount)); }); });
    connect(btnPing, &QPushButton::clicked, this,
            [=, this] { RunLoop([=, this] { panel_.Ping(text(txtPingCount), text(txtPingPause)); }); });
    connect(btnSend, &QPushButton::clicked, this, [=, this] {
        RunLoop([=, this] { panel_.Send(text(txtMsgCount), text(txtMsgPause), text(txtMsgText), text(txtMsgTo)); });
    });
    resize(360, 300);
    CenterForm(this);
}

void TfrmDebug::RunLoop(const std::function<void()>& Loop) {
    // Ignores a second start while a loop runs; the loop's pauses process events, so a click could
    // otherwise nest a loop.
    if (panel_.Running()) return;
    const std::vector<QObject*> starts{btnLogin, btnAddUser, btnPing, btnSend};
    SetControlsEnabled(starts, false);
    try {
        Loop();
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
    }
    SetControlsEnabled(starts, true);
    // A close asked for during the loop happens now that nothing runs.
    if (closeWhenDone_) close();
}

void TfrmDebug::closeEvent(QCloseEvent* Event) {
    // Closing during a loop aborts it and refuses the close; RunLoop closes the window once the
    // loop has returned.
    if (panel_.Running()) {
        panel_.Abort();
        closeWhenDone_ = true;
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

TfrmDebug* ShowDebugPanel(IDebugEngine& Engine, QWidget* Owner) {
    // Reuses the existing window if it is still alive; otherwise it builds one with the real UI
    // pause.
    if (!debugPanel) debugPanel = new TfrmDebug(Engine, RealUiPause(), Owner);
    debugPanel->show();
    debugPanel->raise();
    debugPanel->activateWindow();
    return debugPanel;
}
