/*
 * The two voice windows are thin views over their models: TfrmRecord drives a TRecorder and
 * TfrmVoiceMessage a TVoiceMessage. Buttons and the timer only forward to the model. The model
 * reports each change through OnChanged, and Refresh then reads every text and enabled state back
 * from it. A recording is sent by handing the recorded file, as the only attachment, to
 * TfrmMessage::CreateAndSend. Both windows free themselves when closed, and each clears the
 * model's callbacks in its destructor so that later changes reach no widget.
 */
#include "ui/letters/VoiceForms.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "messaging/Letter.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/MessageForm.h"

TfrmRecord* ShowVoiceRecorder(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients) {
    // The check comes before any widget is made; nil tells the caller that no window opened.
    if (TRecorder::IsOpen()) {
        ShowError(TMsg::sOneRecorderOnly, "Error");
        return nullptr;
    }
    auto* form = new TfrmRecord(Owner, Host, Recipients);
    form->show();
    return form;
}

TfrmRecord* ShowVoiceRecorderTo(QWidget* Owner, TLetterHost& Host, const std::string& LoginID) {
    // A one-element list, so a recording for a single friend takes the same path as one for many.
    return ShowVoiceRecorder(Owner, Host, {LoginID});
}

// ---- The recorder

TfrmRecord::TfrmRecord(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients)
    : QWidget(Owner, Qt::Window), host_(Host) {
    setObjectName("frmRecord");
    // Closing frees the window, whether by Close or by the recorder's OnSent, so a pointer
    // returned by ShowVoiceRecorder must not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Q(std::string(MsgText(TMsg::sRecordVoiceCaption))));
    ApplyFormColour(this);

    lblTo = new QLabel(tr("To:"), this);
    lblTo->setObjectName("lblTo");
    txtTo = NewEdit(this, "txtTo");
    txtTo->setReadOnly(true);
    // Recipients change only through btnSelectTo, which works only when the host can select
    // friends.
    txtTo->setEnabled(false);
    btnSelectTo = new QToolButton(this);
    btnSelectTo->setObjectName("btnSelectTo");
    btnSelectTo->setText(QStringLiteral("..."));
    btnSelectTo->setToolTip(tr("Select the recipients"));
    btnSelectTo->setEnabled(Host.CanSelectFriends());
    btnStart = NewButton(this, "btnStart", tr("Start"));
    btnStop = NewButton(this, "btnStop", tr("Stop"));
    btnListen = NewButton(this, "btnListen", tr("Listen"));
    btnSend = NewButton(this, "btnSend", tr("Send"));
    btnClose = NewButton(this, "btnClose", tr("Close"));
    // With auto-default off, no button becomes the one that Return presses while it has focus.
    for (QPushButton* b : {btnStart, btnStop, btnListen, btnSend, btnClose})
        b->setAutoDefault(false);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setTextFormat(Qt::PlainText);
    QFont bold = lblStatus->font();
    bold.setBold(true);
    lblStatus->setFont(bold);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setTextFormat(Qt::PlainText);
    tmrDuration = new QTimer(this);
    tmrDuration->setObjectName("tmrDuration");
    // The timer calls Tick once a second; Refresh starts and stops it to follow the recorder's
    // Ticking state.
    tmrDuration->setInterval(1000);

    auto* to = new QHBoxLayout;
    to->addWidget(lblTo);
    to->addWidget(txtTo, 1);
    to->addWidget(btnSelectTo);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnStart, btnStop, btnListen, btnSend}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addLayout(to);
    layout->addLayout(buttons);
    layout->addWidget(lblStatus);
    layout->addWidget(lblInfo);
    layout->addStretch(1);

    // Owner is copied into the send callback, but Host is captured by reference, so the host must
    // outlive the recorder.
    QWidget* owner = Owner;
    recorder_ = std::make_unique<TRecorder>(
        Host, Recipients, [owner, &Host](const std::vector<std::string>& To, const std::string& File) {
            return TfrmMessage::CreateAndSend(owner, Host, To, {File}, true);
        });
    // The callbacks are set only after the recorder exists, so changes made while it is built are
    // not relayed; the Refresh at the end of the constructor shows that first state instead.
    recorder_->OnChanged = [this] { Refresh(); };
    recorder_->OnSent = [this] { close(); };

    connect(btnStart, &QPushButton::clicked, this, [this] { recorder_->Start(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { recorder_->Stop(); });
    connect(btnListen, &QPushButton::clicked, this, [this] { recorder_->Listen(); });
    connect(btnSend, &QPushButton::clicked, this, [this] { recorder_->Send(); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(tmrDuration, &QTimer::timeout, this, [this] { recorder_->Tick(); });
    connect(btnSelectTo, &QToolButton::clicked, this, [this] {
        // The dialog edits a copy; the recorder's list is replaced only when SelectFriends returns
        // true, so a cancelled dialog leaves it as it was.
        std::vector<std::string> ids = recorder_->Recipients();
        if (host_.SelectFriends(this, std::string(MsgText(TMsg::sSelectRecipients)), ids))
            recorder_->SetRecipients(std::move(ids));
    });
    Host.AddHelpKey(this, "560");
    Refresh();
    resize(440, 140);
    CenterForm(this);
}

TfrmRecord::~TfrmRecord() {
    // The recorder's last changes reach no widget any more.
    recorder_->OnChanged = nullptr;
    recorder_->OnSent = nullptr;
}

void TfrmRecord::Refresh() {
    // recorder_ stays null until the constructor makes it, and a Refresh before then has nothing
    // to show.
    if (!recorder_) return;
    txtTo->setText(DisplayText(recorder_->ToLine()));
    // Moving the cursor to 0 keeps the start of a long recipient line in view.
    txtTo->setCursorPosition(0);
    btnStart->setEnabled(recorder_->StartEnabled());
    btnStop->setEnabled(recorder_->StopEnabled());
    btnListen->setEnabled(recorder_->ListenEnabled());
    btnSend->setEnabled(recorder_->SendEnabled());
    lblStatus->setText(Q(recorder_->StatusLine()));
    lblInfo->setText(Q(recorder_->InfoLine()));
    // QTimer::start restarts a running timer, so starting only an inactive one keeps frequent
    // refreshes from pushing the next Tick back again and again.
    if (recorder_->Ticking() && !tmrDuration->isActive()) tmrDuration->start();
    if (!recorder_->Ticking()) tmrDuration->stop();
    update();
}

// ---- The voice letter window

TfrmVoiceMessage* TfrmVoiceMessage::CreateFor(QWidget* Owner, TLetterHost& Host,
                                              std::unique_ptr<TDispatchStore> Letter) {
    auto* form = new TfrmVoiceMessage(Owner, Host, std::move(Letter));
    form->show();
    return form;
}

TfrmVoiceMessage* TfrmVoiceMessage::CreateFor(QWidget* Owner, TLetterHost& Host, const TDispatchIdx& Entry) {
    // If LoadMessage raises, the exception passes out of CreateFor and no window is made.
    return CreateFor(Owner, Host, Host.Messages().LoadMessage(Entry));
}

TfrmVoiceMessage::TfrmVoiceMessage(QWidget* Owner, TLetterHost& Host, std::unique_ptr<TDispatchStore> Letter)
    : QWidget(Owner, Qt::Window), host_(Host), voice_(Host, std::move(Letter)) {
    setObjectName("frmVoiceMessage");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Q(std::string(MsgText(TMsg::sPlayVoiceCaption))));
    ApplyFormColour(this);

    txtFrom = NewEdit(this, "txtFrom");
    txtTo = NewEdit(this, "txtTo");
    txtDate = NewEdit(this, "txtDate");
    btnPlay = NewButton(this, "btnPlay", tr("Play"));
    btnReply = NewButton(this, "btnReply", tr("Reply"));
    btnClose = NewButton(this, "btnClose", tr("Close"));
    for (QLineEdit* e : {txtFrom, txtTo, txtDate})
        e->setReadOnly(true);
    for (QPushButton* b : {btnPlay, btnReply, btnClose})
        b->setAutoDefault(false);
    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    statusBar->setSizeGripEnabled(false);
    pnlSignature = NewSignaturePanel(statusBar, 50);

    auto* fields = new QFormLayout;
    fields->addRow(tr("From:"), txtFrom);
    fields->addRow(tr("To:"), txtTo);
    fields->addRow(tr("Date:"), txtDate);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnPlay);
    buttons->addWidget(btnReply);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 6);
    body->setSpacing(8);
    body->addLayout(fields);
    body->addLayout(buttons);
    body->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(body);
    layout->addWidget(statusBar);

    // This is set after voice_ is built; the Refresh below shows the state voice_ starts in.
    voice_.OnChanged = [this] { Refresh(); };
    connect(btnPlay, &QPushButton::clicked, this, [this] { voice_.Play(); });
    connect(btnReply, &QPushButton::clicked, this, [this] { ReplyWithVoice(); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    Host.AddHelpKey(this, "560");
    Refresh();
    resize(400, 190);
    CenterForm(this);
}

TfrmVoiceMessage::~TfrmVoiceMessage() {
    // voice_ is destroyed after this body runs; with the callback cleared, nothing it does then
    // calls Refresh on a window that is being torn down.
    voice_.OnChanged = nullptr;
}

void TfrmVoiceMessage::Refresh() {
    txtFrom->setText(DisplayText(voice_.FromLine()));
    txtTo->setText(DisplayText(voice_.ToLine()));
    txtTo->setCursorPosition(0);
    txtDate->setText(Q(voice_.DateLine()));
    ShowSignaturePanel(pnlSignature, voice_.Signature());
    btnPlay->setEnabled(voice_.PlayEnabled());
}

void TfrmVoiceMessage::ReplyWithVoice() {
    // The recorder is owned by this window's parent, so it outlives this window, which closes
    // right after. The window closes even when ShowVoiceRecorder refuses because a recorder is
    // already open.
    ShowVoiceRecorder(parentWidget(), host_, voice_.ReplyRecipients());
    close();
}
