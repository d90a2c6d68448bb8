/*
 * Implements the host that the main window keeps for opening the friend-details, key-update and
 * passphrase dialogs, and implements the three dialogs themselves. Open details windows sit in a
 * map keyed by login ID. Their QPointer entries go null when a window frees itself on close, and
 * lookups prune such entries. The key-update dialog makes a key through its progress window and
 * hands it to SendKey. The host keeps the key pair and its request GUID until DeliverKeyUpdated
 * matches the answer, installs the key and closes the dialog if it is still open. The passphrase
 * dialog runs modally and sends the re-keying through ReKeyFiles with the engine's events held.
 */
#include "ui/dialogs/DetailsForms.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "client/NewAccount.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/Errors.h"
#include "messaging/Friends.h"
#include "platform/Wipe.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/strings.h"

namespace {

// Wait after the key is made and before its sending message is shown. It goes through the host's
// Pause, so a host can replace the real wait.
constexpr uint32_t kKeyPauseMs = 500;
// Most characters each passphrase edit accepts; QLineEdit itself cuts anything typed or pasted
// past this.
constexpr int kPassphraseLimit = 64;

// With no router no request can be made: this throws EInOutError with the cannot-connect text,
// which every caller here catches and shows, so nothing is sent.
TClientRouter& RouterOf(TClientEngine& Engine) {
    if (!Engine.Router) throw EInOutError(FormatError(ecCannotConnect));
    return *Engine.Router;
}

// The shortcut's lambda holds Host by reference, so the host must outlive the window; the host's
// destructor deletes its windows for that reason.
void AddHelp(QWidget* Window, TDetailsHost& Host, const char* Keyword) {
    AddHelpShortcut(Window, [&Host, Keyword] { Host.ShowHelpTopic(Keyword); });
}

}  // namespace

// ---- The host

TDetailsHost::TDetailsHost(TClientEngine& Engine, QWidget* Owner) : engine_(Engine), owner_(Owner) {}

// Copies the windows into QPointers and empties the registry before deleting any of them, so no
// entry points at a window while it is deleted. Windows that already freed themselves on close
// come out null, and deleting null does nothing.
TDetailsHost::~TDetailsHost() {
    // The windows refer to the host: they go with it.
    std::vector<QPointer<QWidget>> windows;
    for (auto& [id, form] : details_)
        windows.emplace_back(form.data());
    // The update-key dialog goes the same way; when it is not open this adds a null pointer.
    windows.emplace_back(updateKey_.data());
    details_.clear();
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
}

// An ID with no open window and no friend entry (or with no friends loaded) is skipped silently.
// Each window is shown, raised and activated in turn, so with several IDs the last one ends up in
// front.
void TDetailsHost::ShowFriendDetails(const std::vector<std::string>& IDs) {
    for (const std::string& id : IDs) {
        TfrmFriendDetails* form = DetailForm(id);
        if (!form) {
            const TFriend* f = engine_.Friends ? engine_.Friends->FindFriend(id) : nullptr;
            if (!f) continue;
            form = new TfrmFriendDetails(*this, *f);
            details_[id] = form;
        }
        form->show();
        form->raise();
        form->activateWindow();
    }
}

// Returns the open window for ID, or null. An entry whose window has closed (WA_DeleteOnClose
// nulls the QPointer) is erased here, so the map keeps a closed window's entry only until that ID
// is next asked for.
TfrmFriendDetails* TDetailsHost::DetailForm(const std::string& ID) {
    const auto it = details_.find(ID);
    if (it == details_.end()) return nullptr;
    if (!it->second) {
        details_.erase(it);
        return nullptr;
    }
    return it->second;
}

void TDetailsHost::DeliverFriendDetails(const TFriendDetails& Details, int16_t Status) {
    // An answer for a window that has closed, or was never opened, is dropped here.
    if (TfrmFriendDetails* form = DetailForm(Details.ID)) form->ShowDetails(Details, Status);
}

void TDetailsHost::RenameFriend(const std::string& ID, const std::string& Alias) {
    if (!engine_.Friends) throw EInOutError("The friends are not loaded");
    // Trimmed first, so a blank alias becomes empty and the login ID is used as the name instead;
    // e.g. "  " for ID bob renames bob to bob.
    const std::string alias = Q(Alias).trimmed().toStdString();
    engine_.Friends->RenameFriend(ID, alias.empty() ? ID : alias, nullptr);
    FriendChanged(ID);
}

// One dialog at a time: updateKey_ goes null when the dialog frees itself on close, and the next
// call makes a fresh one.
void TDetailsHost::ShowUpdateKey() {
    if (!updateKey_) updateKey_ = new TfrmUpdateKey(*this);
    updateKey_->show();
    updateKey_->raise();
    updateKey_->activateWindow();
}

bool TDetailsHost::SendKey(std::unique_ptr<TKey> Key) {
    // Checked in this order: no key or no public part, then a key already pending, then the
    // program ending. Only when all three pass is anything sent.
    if (!Key || !Key->Public) throw EInOutError("There is no key to send");
    if (pendingKey_) throw EInOutError(std::string(MsgText(TMsg::sKeyStillWaiting)));
    if (ProgramEnding()) {
        Log("A new key was made as the program ended; it was not sent");
        return false;
    }
    // The answer is handled on this thread, after this returns: kept once sent.
    pendingRequest_ = RouterOf(engine_).UpdateKey(*Key->Public);
    // Stored only after UpdateKey returned: if the router throws, pendingKey_ stays empty and
    // another key can be sent later.
    pendingKey_ = std::move(Key);
    return true;
}

void TDetailsHost::DeliverKeyUpdated(int16_t Status, const TGUID& Request) {
    // Both a pending key and the GUID saved by SendKey must match; a stale or foreign answer
    // leaves the pending key untouched.
    if (!pendingKey_ || Request != pendingRequest_) {
        Log("An answer to a key update this run is not waiting for was dropped");
        return;
    }
    // The key leaves pendingKey_ first, so whatever the status, a new key can be sent from here
    // on.
    std::unique_ptr<TKey> key = std::move(pendingKey_);
    // A guarded copy that is checked again before close(): the message boxes shown below may run
    // the event loop, during which the dialog can be closed and freed.
    QPointer<TfrmUpdateKey> form = updateKey_;
    if (form) form->KeyUploaded();
    // A non-zero status discards the new key and the old one stays in use; the dialog has already
    // been made usable again by KeyUploaded.
    if (Status != 0) {
        ShowStatusError(Status);
        return;
    }
    engine_.ReplaceUserKey(std::move(key));
    try {
        engine_.SaveIdentity();
    } catch (const std::exception& e) {
        // The server has the new key: the session goes on with it, and the
        // next save of the identity keeps it.
        ShowError(std::string("Your new key is in use, but it could not be saved: ") + e.what(), "Error");
    }
    // Shown even when the save failed, because the server and this session both use the new key
    // now.
    ShowInformation(TMsg::sKeysDistributed, "Information");
    // KeyUploaded cleared waiting_ and busy_ is false, so closeEvent lets this close through
    // without asking.
    if (form) form->close();
}

bool TDetailsHost::ChangePassphrase() {
    // A local modal dialog: exec blocks until accept or reject, and the dialog's destructor wipes
    // its entries when this returns.
    TfrmNewPassphrase dialog(*this);
    return dialog.exec() == QDialog::Accepted;
}

IUiPause& TDetailsHost::Pause() {
    return RealUiPause();
}

std::unique_ptr<TKey> TDetailsHost::GenerateKey(int32_t Bits) {
    // The default generator passes Bits straight to the TKey constructor.
    return std::make_unique<TKey>(Bits);
}

bool TDetailsHost::ReKeyFiles(const std::string& OldPassphrase, const std::string& NewPassphrase,
                              const std::string& Verify, const std::function<void(const std::string&)>& Progress,
                              const TRunLong& RunLong) {
    // Passes an empty fifth argument to the engine. The passphrase dialog reads a true result as
    // attachments lost and warns about it.
    return engine_.ChangePassphrase(OldPassphrase, NewPassphrase, Verify, Progress, {}, RunLong);
}

// ---- Friend details

TfrmFriendDetails::TfrmFriendDetails(TDetailsHost& Host, const TFriend& Friend)
    : QWidget(Host.Owner(),
              Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      host_(Host),
      friendID_(Friend.ID) {
    setObjectName("frmFriendDetails");
    setWindowTitle("Friend Details");
    // Frees itself on close, which nulls the host's QPointer so that DetailForm prunes the entry.
    setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormColour(this);

    lblLoginName = new QLabel(this);
    lblLoginName->setObjectName("lblLoginName");
    // Plain text, so a login ID is never read as markup.
    lblLoginName->setTextFormat(Qt::PlainText);
    QFont heading = lblLoginName->font();
    heading.setBold(true);
    // The heading is 1.2 times the label's default size, e.g. 9 pt becomes 10.8 pt.
    heading.setPointSizeF(heading.pointSizeF() * 1.2);
    lblLoginName->setFont(heading);
    txtAlias = NewEdit(this, "txtAlias");
    txtFullName = NewEdit(this, "txtFullName");
    // Only the alias can be edited; the other fields show what is known and cannot be changed
    // here.
    txtFullName->setReadOnly(true);
    txtKeyStrength = NewEdit(this, "txtKeyStrength");
    txtKeyStrength->setReadOnly(true);
    txtEmailAddress = NewEdit(this, "txtEmailAddress");
    txtEmailAddress->setReadOnly(true);
    txtPersona = new QPlainTextEdit(this);
    txtPersona->setObjectName("txtPersona");
    txtPersona->setReadOnly(true);
    for (QWidget* shown :
         std::initializer_list<QWidget*>{txtFullName, txtKeyStrength, txtEmailAddress, txtPersona})
        PaintAsForm(shown);
    btnOK = NewButton(this, "btnOK", "Save");
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    btnUpdate = NewButton(this, "btnUpdate", "Refetch");
    btnUpdate->setToolTip("Fetch this friend's details from the server again");
    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    statusBar->setSizeGripEnabled(false);
    lblStatus = new QLabel(statusBar);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    lblStatus->setContentsMargins(6, 0, 6, 2);
    // Stretch 1: the status label takes the bar's whole width, which gives long wrapped texts
    // room.
    statusBar->addWidget(lblStatus, 1);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setHorizontalSpacing(10);
    form->addRow("Alias:", txtAlias);
    form->addRow("Full Name:", txtFullName);
    form->addRow("Key Strength:", txtKeyStrength);
    form->addRow("Email Address:", txtEmailAddress);
    form->addRow("Persona:", txtPersona);
    auto* buttons = ButtonRow({btnOK, btnCancel});
    // Refetch goes ahead of Save and Cancel in the button row.
    buttons->insertWidget(0, btnUpdate);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 6);
    body->addWidget(lblLoginName);
    body->addSpacing(4);
    body->addLayout(form, 1);
    body->addSpacing(4);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(body, 1);
    layout->addWidget(statusBar);

    connect(btnOK, &QPushButton::clicked, this, [this] { SaveClicked(); });
    // Cancel closes without saving the alias, and the window then frees itself.
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(btnUpdate, &QPushButton::clicked, this, [this] { UpdateClicked(); });
    AddHelp(this, host_, "400");

    // Names and addresses come from peers and the server: written by clients
    // on Windows, they may not be UTF-8.
    lblLoginName->setText(DisplayText(Friend.ID));
    txtAlias->setText(DisplayText(Friend.DisplayName));
    txtFullName->setText(DisplayText(Friend.FullName));
    // A friend with no public key shows "No key" instead of a strength.
    txtKeyStrength->setText(Friend.PublicKey ? QString("%1 bits").arg(Friend.PublicKey->Strength) : "No key");
    txtEmailAddress->setText(DisplayText(Friend.EmailAddress));
    txtPersona->setPlainText(DisplayText(Friend.Persona));
    resize(340, 330);
    CenterForm(this);
}

void TfrmFriendDetails::SetStatus(const std::string& Text) {
    lblStatus->setText(Q(Text));
}

// Only a successful rename closes the window; after an error the typed alias stays for another
// try.
void TfrmFriendDetails::SaveClicked() {
    try {
        host_.RenameFriend(friendID_, txtAlias->text().toStdString());
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
        return;
    }
    close();
}

// Refetch is turned off only after the request was sent without throwing; ShowDetails turns it
// back on when the answer comes.
void TfrmFriendDetails::UpdateClicked() {
    try {
        RouterOf(host_.Engine()).GetFriendDetails(friendID_);
    } catch (const std::exception& e) {
        SetStatus(e.what());
        return;
    }
    SetStatus(std::string(MsgText(TMsg::sUpdatingFriend)));
    btnUpdate->setEnabled(false);
}

void TfrmFriendDetails::ShowDetails(const TFriendDetails& Details, int16_t Status) {
    // Enabled again for every answer, whether it failed or not.
    btnUpdate->setEnabled(true);
    if (Status != 0) {
        // The answer to a failed request is empty: what was shown stays.
        SetStatus(StatusText(Status));
        return;
    }
    // Alias and key strength are not part of the answer and keep what the store had.
    txtFullName->setText(DisplayText(Details.FullName));
    txtEmailAddress->setText(DisplayText(Details.EmailAddress));
    txtPersona->setPlainText(DisplayText(Details.Persona));
    SetStatus(std::string(MsgText(TMsg::sKeyDone)));
}

// ---- Key update

TfrmUpdateKey::TfrmUpdateKey(TDetailsHost& Host)
    : QWidget(Host.Owner(),
              Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      host_(Host) {
    setObjectName("frmUpdateKey");
    setWindowTitle("Upgrade Message Keys");
    // Frees itself on close; the host's updateKey_ then goes null and ShowUpdateKey makes a new
    // dialog.
    setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormColour(this);

    grpKeys = new QGroupBox("Select the strength of your new message encryption key", this);
    grpKeys->setObjectName("grpKeys");
    auto radio = [this](const char* Name, const char* Caption, int32_t Bits) {
        auto* button = new QRadioButton(Caption, grpKeys);
        button->setObjectName(Name);
        // The bit count rides on each button as its "Tag" property, which Bits() reads back.
        button->setProperty("Tag", Bits);
        button->setToolTip(QString("%1 bits").arg(Bits));
        return button;
    };
    chkKey1 = radio("chkKey1", "Low Security/Fast", 512);
    chkKey2 = radio("chkKey2", "Minimum Security", 768);
    chkKey3 = radio("chkKey3", "Strong", 1024);
    chkKey4 = radio("chkKey4", "Extreme", 2048);
    // The smallest choice is checked to begin with, and exclusive radio buttons keep one checked
    // from then on.
    chkKey1->setChecked(true);
    lblWaiting = new QLabel(Q(std::string(MsgText(TMsg::sKeyStillWaiting))), this);
    lblWaiting->setObjectName("lblWaiting");
    lblWaiting->setWordWrap(true);
    auto* group = new QVBoxLayout(grpKeys);
    for (QRadioButton* button : {chkKey1, chkKey2, chkKey3, chkKey4})
        group->addWidget(button);
    btnOK = NewButton(this, "btnOK", "OK");
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    auto* buttons = ButtonRow({btnOK, btnCancel});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(grpKeys);
    layout->addWidget(lblWaiting);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, [this] { OKClicked(); });
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    AddHelp(this, host_, "340");
    // Opened again while an earlier dialog's key waits for its answer.
    waiting_ = host_.KeyPending();
    // Applies waiting_ to the controls: a dialog opened while an earlier key is pending shows the
    // notice, with the choices and OK disabled.
    SetBusy(false);
    resize(340, 210);
    CenterForm(this);
}

// The Tag of the first checked button; e.g. with Strong checked this is 1024.
int32_t TfrmUpdateKey::Bits() const {
    for (const QRadioButton* button : {chkKey1, chkKey2, chkKey3, chkKey4})
        if (button->isChecked()) return button->property("Tag").toInt();
    return 256;
}

TfrmProgress* TfrmUpdateKey::ProgressForm() const {
    return progress_;
}

// Cancel depends only on busy_, so the user can still close while waiting; the choices and OK need
// the dialog to be neither busy nor waiting.
void TfrmUpdateKey::SetBusy(bool Busy) {
    busy_ = Busy;
    grpKeys->setEnabled(!Busy && !waiting_);
    btnOK->setEnabled(!Busy && !waiting_);
    btnCancel->setEnabled(!Busy);
    lblWaiting->setVisible(waiting_);
}

// progress_ is a QPointer, so after the delete it reads null and a second call does nothing.
void TfrmUpdateKey::CloseProgress() {
    if (progress_) {
        progress_->close();
        delete progress_.data();
    }
}

void TfrmUpdateKey::OKClicked() {
    // A second click while a key is being made or awaited does nothing.
    if (busy_ || waiting_) return;
    const int32_t bits = Bits();
    SetBusy(true);
    // The rest of the program goes on while the key is made and the answer
    // awaited: the progress window belongs to this dialog only.
    progress_ = new TfrmProgress(this);
    progress_->setWindowModality(Qt::NonModal);
    progress_->show();
    progress_->SetMessage(CreatingKeysMessage(bits));
    try {
        // Run hands back the key made by the host's GenerateKey, which the host's contract runs
        // off the user-interface thread.
        std::unique_ptr<TKey> key = progress_->Run([this, bits] { return host_.GenerateKey(bits); });
        host_.Pause().Pause(kKeyPauseMs);
        // progress_ is checked again because the window may have gone during the pause.
        if (progress_) progress_->SetMessage(std::string(MsgText(TMsg::sSendingKey)));
        // False means the program is ending: nothing was sent, the key is dropped and the dialog
        // goes back to idle.
        if (!host_.SendKey(std::move(key))) {
            CloseProgress();
            SetBusy(false);
            return;
        }
    } catch (const std::exception& e) {
        // Making or sending threw (e.g. another key is still pending): the progress window goes
        // and the dialog is usable again.
        CloseProgress();
        SetBusy(false);
        ShowError(e.what(), "Error");
        return;
    }
    // The progress window stays open while the answer is awaited; KeyUploaded closes it.
    waiting_ = true;
    SetBusy(false);
}

// The host calls this before it looks at the status, so the dialog is usable again after success
// and failure alike.
void TfrmUpdateKey::KeyUploaded() {
    waiting_ = false;
    CloseProgress();
    SetBusy(false);
}

void TfrmUpdateKey::closeEvent(QCloseEvent* Event) {
    // Closing never cancels a pending key: the host holds it and still takes it when the answer
    // comes.
    if (busy_) {
        Event->ignore();
        return;
    }
    if (waiting_ &&
        MessageBoxModal("The server has not answered yet. Your new key is still taken when its answer "
                        "arrives. Close this window?",
                        "Upgrade Message Keys", mbWarning | mbOKCancel) != mrOK) {
        Event->ignore();
        return;
    }
    // The progress window is this dialog's child, so it goes when the dialog closes.
    CloseProgress();
    QWidget::closeEvent(Event);
}

// ---- Passphrase change

TfrmNewPassphrase::TfrmNewPassphrase(TDetailsHost& Host)
    : QDialog(Host.Owner(),
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      host_(Host) {
    setObjectName("frmNewPassphrase");
    setWindowTitle("New Passphrase");
    setModal(true);
    ApplyFormColour(this);

    lblDescription = new QLabel(this);
    lblDescription->setObjectName("lblDescription");
    lblDescription->setWordWrap(true);
    lblDescription->setText(
        "OK changes the passphrase that protects your message keys, your friends and your messages on this "
        "computer. This may take a few minutes.\n\nA backup of your old identity, friends and message files "
        "is "
        "made first, in the Backups folder.");
    auto password = [this](const char* Name) {
        QLineEdit* edit = NewEdit(this, Name);
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(kPassphraseLimit);
        return edit;
    };
    txtOld = password("txtOld");
    txtNew = password("txtNew");
    txtCheck = password("txtCheck");
    btnOK = NewButton(this, "btnOK", "OK");
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", "Cancel");

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setHorizontalSpacing(10);
    form->addRow("Old Passphrase:", txtOld);
    form->addRow("New Passphrase:", txtNew);
    form->addRow("Verify:", txtCheck);
    auto* buttons = ButtonRow({btnOK, btnCancel});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(lblDescription);
    layout->addSpacing(10);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, [this] { OKClicked(); });
    // Cancel only rejects; the destructor wipes whatever was typed.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    AddHelp(this, host_, "350");
    resize(380, 240);
    CenterForm(this);
}

TfrmNewPassphrase::~TfrmNewPassphrase() {
    // Runs on every way out, whether the dialog was accepted, rejected or closed.
    WipeEntries();
}

void TfrmNewPassphrase::WipeEntries() {
    for (QLineEdit* edit : {txtOld, txtNew, txtCheck})
        WipeEdit(edit);
}

void TfrmNewPassphrase::OKClicked() {
    TClientEngine& engine = host_.Engine();
    // The store's address before the change. If the engine replaced the store object, the host is
    // told, so holders of the old one let go of it.
    const TMessageMgr* before = engine.Messages.get();
    std::string failure;
    bool lost = false;
    std::string oldPassphrase = SecretText(txtOld), newPassphrase = SecretText(txtNew),
                check = SecretText(txtCheck);
    // The copies of the three entries are wiped when this method returns, on every path.
    const plat::WipeOnExit wipeOld(oldPassphrase), wipeNew(newPassphrase), wipeCheck(check);
    {
        // The progress window and the hourglass live only in this block, so both are gone before
        // any message box below.
        TfrmProgress progress(this);
        progress.show();
        progress.SetMessage("Creating new passphrase hash...");
        THourglass busy;
        // Nothing on this thread may reach the stores while their files change.
        TEngineEventHold hold;
        try {
            // An exception becomes the failure text that is shown after the block; lost then stays
            // false.
            lost = host_.ReKeyFiles(
                oldPassphrase, newPassphrase, check,
                [&progress](const std::string& Text) { progress.PostMessage(Text); },
                [&progress](const std::function<void()>& Work) { progress.Run(Work); });
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // Checked after a failure too, since the store may have been replaced before the error.
    if (engine.Messages.get() != before) host_.MessagesReplaced();
    // Shown over this modal dialog, so they can be read and closed.
    if (!failure.empty()) {
        MessageBoxModal(failure, "Error", mbError);
        return;
    }
    // The entries stay for another try after a failure only.
    WipeEntries();
    // A lost-attachments warning does not stop the dialog: the change itself succeeded and the
    // dialog still accepts.
    if (lost) MessageBoxModal(TMsg::sAttachmentsLost, "Warning", mbWarning);
    accept();
}
