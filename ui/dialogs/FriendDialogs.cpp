/*
 * Implements the friendship request and reply windows, the ignore-list windows and the friend
 * picker, which all draw on a TDialogContext for the engine, the request sender, the pause and the
 * help callback. All windows except the picker free themselves on close. Requests go out through
 * Context.Requests, and their answers come back later: the static Answered passes each answer to
 * every open request window, and each window checks the answer against the GUID it saved. The
 * ignore list is a single window that fetches the server's list when it is first opened, and the
 * add-ignore dialog adds to it when it is open. The picker sorts the friends by folded name and
 * gives back the ticked IDs once its modal dialog is accepted.
 */
#include "ui/dialogs/FriendDialogs.h"

#include <qdrawutil.h>
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

#include "client/ClientGlobals.h"
#include "client/FriendMgr.h"
#include "messaging/User.h"
#include "platform/AsciiCase.h"
#include "ui/common/ClientData.h"
#include "ui/common/EnginePort.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/LoginID.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"

namespace {

// Keeps what the user types or pastes into Box within MaxLength characters.
void LimitLength(QPlainTextEdit* Box, int MaxLength) {
    QObject::connect(Box, &QPlainTextEdit::textChanged, Box, [Box, MaxLength] {
        const QString text = Box->toPlainText();
        // Setting the text again raises textChanged once more, but by then the text is within the
        // limit and the handler returns here.
        if (text.size() <= MaxLength) return;
        QTextCursor cursor = Box->textCursor();
        // The caret stays where it was but not past the cut, and the tail beyond MaxLength is
        // dropped wherever the insertion was. E.g. pasting 20 characters into 500 with the caret
        // ending at 520 keeps 512 characters and puts the caret at 512.
        const int position = std::min(cursor.position(), MaxLength);
        Box->setPlainText(text.left(MaxLength));
        cursor = Box->textCursor();
        cursor.setPosition(position);
        Box->setTextCursor(cursor);
    });
}

// A status bar with one sunken panel, as wide as the window, that reads as a
// status bar while it shows nothing yet.
class TPanelStatusBar : public QStatusBar {
public:
    explicit TPanelStatusBar(QWidget* Parent) : QStatusBar(Parent) {
        setObjectName(QStringLiteral("statusBar"));
        setSizeGripEnabled(false);
    }

protected:
    void paintEvent(QPaintEvent* Event) override {
        QStatusBar::paintEvent(Event);
        QPainter painter(this);
        // Draws the sunken frame over the default painting, inset one pixel at the sides and
        // bottom and two at the top, so the frame shows even with no message.
        qDrawShadePanel(&painter, rect().adjusted(1, 2, -1, -1), palette(), true, 1);
    }
};

// The window's controls inside the usual margins, its status bar below them
// along the window's bottom edge.
QVBoxLayout* BodyAboveStatusBar(QDialog* Dialog, QStatusBar* StatusBar) {
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 6);
    body->setSpacing(6);
    auto* layout = new QVBoxLayout(Dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch 1 goes to the body, so the status bar keeps its own height along the bottom edge.
    layout->addLayout(body, 1);
    layout->addWidget(StatusBar);
    return body;
}

void Prepare(QDialog* Dialog, const char* Name, const QString& Caption, bool FreeOnClose = true) {
    Dialog->setObjectName(QLatin1String(Name));
    Dialog->setWindowTitle(Caption);
    // FreeOnClose is false for dialogs run with exec on the stack, which must not delete
    // themselves.
    Dialog->setAttribute(Qt::WA_DeleteOnClose, FreeOnClose);
    Dialog->setWindowIcon(ProgramIcon());
    ApplyFormColour(Dialog);
}

}  // namespace

void AddHelpKey(QWidget* Window, const TDialogContext& Context, const std::string& Topic) {
    // The ShowHelp callback is copied into the shortcut, so the context need not outlive the
    // window; an empty callback makes the key do nothing.
    AddHelpShortcut(Window, [show = Context.ShowHelp, Topic] {
        if (show) show(Topic);
    });
}

// ---- The answer to a friendship request

TFriendshipReply FriendshipAnswer(bool Accept, bool IgnoreThem) {
    // Accept wins over the ignore box, so a box left checked after switching back to accept has no
    // effect; ignoring counts only with a refusal.
    if (Accept) return frAccept;
    return IgnoreThem ? frRefuseAndIgnore : frRefuse;
}

TfrmFShipReply* TfrmFShipReply::CreateFor(QWidget* Owner, const TDialogContext& Context,
                                          const TRequest& Request) {
    auto* form = new TfrmFShipReply(Owner, Context, Request);
    form->show();
    return form;
}

TfrmFShipReply::TfrmFShipReply(QWidget* Owner, const TDialogContext& Context, const TRequest& Request)
    : QDialog(Owner, Qt::Window), context_(Context), askerID_(Request.Sender) {
    Prepare(this, "frmFShipReply", QStringLiteral("Friendship Response"));
    AddHelpKey(this, Context, "410");

    txtIntro = new QTextEdit(this);
    txtIntro->setObjectName(QStringLiteral("txtIntro"));
    txtIntro->setReadOnly(true);
    txtIntro->setFrameShape(QFrame::NoFrame);
    // Two text lines high plus a margin, enough for the bold name and the text after it.
    txtIntro->setFixedHeight(txtIntro->fontMetrics().height() * 2 + 8);
    txtIntro->viewport()->setAutoFillBackground(false);
    QTextCursor cursor(txtIntro->document());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(DisplayText(Context.Engine.DisplayNameOf(askerID_)), bold);
    // The empty format ends the bold, so only the name is bold.
    cursor.insertText(QStringLiteral(" wants to be your friend!"), QTextCharFormat());

    txtMessage = new QTextEdit(this);
    txtMessage->setObjectName(QStringLiteral("txtMessage"));
    txtMessage->setReadOnly(true);
    PaintAsForm(txtMessage);
    SetPlainText(Request.Data1, txtMessage);

    radAccept = new QRadioButton(QStringLiteral("Accept them as a friend"), this);
    radAccept->setObjectName(QStringLiteral("radAccept"));
    radAccept->setChecked(true);
    radRefuse = new QRadioButton(QStringLiteral("Refuse their friendship"), this);
    radRefuse->setObjectName(QStringLiteral("radRefuse"));
    chkIgnore = new QCheckBox(QStringLiteral("I never want to hear from them again!"), this);
    chkIgnore->setObjectName(QStringLiteral("chkIgnore"));
    // Disabled until refuse is chosen.
    chkIgnore->setEnabled(false);
    btnOK = NewButton(this, "btnOK", QStringLiteral("Send"));
    btnOK->setDefault(true);

    auto* choice = new QGroupBox(QStringLiteral("Your answer"), this);
    auto* choiceLayout = new QVBoxLayout(choice);
    choiceLayout->addWidget(radAccept);
    choiceLayout->addWidget(radRefuse);
    auto* ignoreRow = new QHBoxLayout;
    ignoreRow->addSpacing(20);
    ignoreRow->addWidget(chkIgnore);
    choiceLayout->addLayout(ignoreRow);

    auto* buttons = ButtonRow({btnOK});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtIntro);
    layout->addWidget(txtMessage, 1);
    layout->addWidget(choice);
    layout->addLayout(buttons);

    // Both radios call it, so the box follows whichever of them changes; its check state is kept
    // while it is disabled.
    const auto refuseClick = [this] { chkIgnore->setEnabled(radRefuse->isChecked()); };
    connect(radAccept, &QRadioButton::toggled, this, refuseClick);
    connect(radRefuse, &QRadioButton::toggled, this, refuseClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmFShipReply::btnOKClick);
    resize(380, 300);
    CenterForm(this);
}

void TfrmFShipReply::btnOKClick() {
    try {
        // Only a reply that was sent closes the window; after an error the window stays for
        // another try.
        context_.Requests.ReplyFriendship(askerID_,
                                          FriendshipAnswer(radAccept->isChecked(), chkIgnore->isChecked()));
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
        return;
    }
    close();
}

// ---- Asking for friendship

std::string FriendshipRequestRefusal(const TClientEngine& Engine, const std::string& ID) {
    // An empty result means the request may go. Asking yourself, or asking someone who is already
    // a friend, is refused before anything is sent.
    if (ID == Engine.OwnID()) return std::string(MsgText(TMsg::sCannotBefriendSelf));
    if (Engine.Friends && Engine.Friends->FindFriend(ID)) return FormatMsg(TMsg::sAlreadyFriend, ID);
    return {};
}

void TFriendshipAsking::Send(const std::string& ID, const std::string& Text) {
    // waiting_ is set only if RequestFriendship returned, so a throw leaves the object free to
    // send again.
    guid_ = requests_.RequestFriendship(ID, Text);
    waiting_ = true;
}

TFriendshipAsking::TAnswer TFriendshipAsking::Answer(const TGUID& GUID, int16_t Status) {
    // Only the first answer to the saved GUID counts: after it, waiting_ is false and a repeat of
    // the same answer is NotOurs.
    if (!waiting_ || GUID != guid_) return TAnswer::NotOurs;
    waiting_ = false;
    return Status == 0 ? TAnswer::Taken : TAnswer::Refused;
}

// The open request windows: each one adds itself in its constructor and removes itself in its
// destructor, so Answered reaches only live windows.
std::vector<TfrmFshipRequest*> TfrmFshipRequest::open_;

TfrmFshipRequest* TfrmFshipRequest::Show(QWidget* Owner, const TDialogContext& Context,
                                         const std::string& ID) {
    auto* form = new TfrmFshipRequest(Owner, Context, ID);
    form->show();
    return form;
}

void TfrmFshipRequest::Answered(const TGUID& GUID, int16_t Status) {
    // A window may close while it takes its answer.
    const std::vector<TfrmFshipRequest*> windows = open_;
    for (TfrmFshipRequest* window : windows)
        if (std::find(open_.begin(), open_.end(), window) != open_.end()) window->TakeAnswer(GUID, Status);
}

TfrmFshipRequest::TfrmFshipRequest(QWidget* Owner, const TDialogContext& Context, const std::string& ID)
    : QDialog(Owner, Qt::Window), context_(Context), asking_(Context.Requests) {
    open_.push_back(this);
    Prepare(this, "frmFshipRequest", QStringLiteral("Request Friendship"));
    AddHelpKey(this, Context, "410");
    txtID = new TLoginIDEdit("", this);
    txtID->setObjectName(QStringLiteral("txtID"));
    // An ID longer than 64 characters cannot be typed; the message is held to 512 characters
    // below.
    txtID->setMaxLength(64);
    txtID->SetID(ID);
    txtMessage = new QPlainTextEdit(this);
    txtMessage->setObjectName(QStringLiteral("txtMessage"));
    LimitLength(txtMessage, 512);
    btnSend = NewButton(this, "btnSend", QStringLiteral("Send"));
    btnSend->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", QStringLiteral("Cancel"));
    statusBar = new TPanelStatusBar(this);

    QVBoxLayout* body = BodyAboveStatusBar(this, statusBar);
    body->addWidget(new QLabel(QStringLiteral("ID of the friend:"), this));
    body->addWidget(txtID);
    body->addWidget(new QLabel(QStringLiteral("A short message to your friend:"), this));
    body->addWidget(txtMessage, 1);
    body->addLayout(ButtonRow({btnSend, btnCancel}));

    connect(btnSend, &QPushButton::clicked, this, &TfrmFshipRequest::btnSendClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
    resize(360, 280);
    CenterForm(this);
}

TfrmFshipRequest::~TfrmFshipRequest() {
    open_.erase(std::remove(open_.begin(), open_.end(), this), open_.end());
}

void TfrmFshipRequest::btnSendClick() {
    // A second send is refused while an answer is awaited; the button is also disabled during that
    // time.
    if (asking_.Waiting()) return;
    const std::string id = txtID->ID();
    const std::string refusal = FriendshipRequestRefusal(context_.Engine, id);
    if (!refusal.empty()) {
        ShowError(refusal, "Error");
        return;
    }
    // Disabled before sending. It comes back on a send error here or on a refused answer in
    // TakeAnswer.
    btnSend->setEnabled(false);
    statusBar->showMessage(QStringLiteral("Sending request..."));
    // Painted at once, because the send runs on this thread before the event loop could paint it.
    RepaintNow(statusBar);
    try {
        asking_.Send(id, WireText(txtMessage->toPlainText()));
    } catch (const std::exception& e) {
        // The send failed, so no answer will come: the window is set back and the typed text
        // stays.
        statusBar->clearMessage();
        btnSend->setEnabled(true);
        ShowError(e.what(), "Error");
    }
    // The server's answer decides (TakeAnswer): an ID it does not know must
    // not cost the user what was typed.
}

void TfrmFshipRequest::TakeAnswer(const TGUID& GUID, int16_t Status) {
    // NotOurs ignores answers meant for other windows; Refused and Taken both end the wait.
    switch (asking_.Answer(GUID, Status)) {
        case TFriendshipAsking::TAnswer::NotOurs:
            return;
        case TFriendshipAsking::TAnswer::Refused:
            // The engine has shown why; the ID and the message stay to be
            // mended and sent again.
            statusBar->clearMessage();
            btnSend->setEnabled(true);
            return;
        case TFriendshipAsking::TAnswer::Taken:
            break;
    }
    statusBar->showMessage(QStringLiteral("Done!"));
    RepaintNow(statusBar);
    // The window may be closed by the user during the pause.
    QPointer<TfrmFshipRequest> self(this);
    // The pause gives the user time to see "Done!" before the window closes.
    context_.Pause.Pause(750);
    if (self) close();
}

// ---- The ignore list

QPointer<TfrmIgnoreList> TfrmIgnoreList::instance_;

TfrmIgnoreList* TfrmIgnoreList::Instance() {
    // Null when no ignore-list window is open, since instance_ is a QPointer.
    return instance_.data();
}

TfrmIgnoreList* TfrmIgnoreList::Open(QWidget* Owner, const TDialogContext& Context) {
    // Only the first open creates the window and asks the server for the list. The window stays
    // disabled with the fetching text until FillList runs, and stays that way if the request
    // throws. A later open brings the existing window forward without fetching again.
    if (!instance_) {
        instance_ = new TfrmIgnoreList(Owner, Context);
        instance_->show();
        // Shows the fetching text before the request is sent on this thread.
        RepaintNow(instance_->statusBar);
        try {
            Context.Requests.GetIgnoreList();
        } catch (const std::exception& e) {
            ShowError(e.what(), "Error");
        }
    } else {
        instance_->show();
    }
    instance_->raise();
    instance_->activateWindow();
    return instance_;
}

TfrmIgnoreList::TfrmIgnoreList(QWidget* Owner, const TDialogContext& Context)
    : QDialog(Owner, Qt::Window), context_(Context) {
    Prepare(this, "frmIgnoreList", QStringLiteral("Ignore List"));
    AddHelpKey(this, Context, "420");
    lblInfo = new QLabel(QStringLiteral("All messages from these people are blocked"), this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lstIgnore = new QListWidget(this);
    lstIgnore->setObjectName(QStringLiteral("lstIgnore"));
    lstIgnore->setSelectionMode(QAbstractItemView::SingleSelection);
    lstIgnore->setContextMenuPolicy(Qt::CustomContextMenu);
    statusBar = new TPanelStatusBar(this);
    btnDelete = NewButton(this, "btnDelete", QStringLiteral("Delete"));
    btnDelete->setToolTip(QStringLiteral("Stop ignoring the selected people"));
    btnAdd = NewButton(this, "btnAdd", QStringLiteral("Add"));
    btnAdd->setToolTip(QStringLiteral("Add someone new to your ignore list"));
    btnClose = NewButton(this, "btnClose", QStringLiteral("Close"));
    btnClose->setToolTip(QStringLiteral("Close the list"));

    mnuIgnore = new QMenu(this);
    mnuIgnore->setObjectName(QStringLiteral("mnuIgnore"));
    QAction* remove = AddMenuItem(mnuIgnore, "Remove1", QStringLiteral("Remove This Person"),
                                  MenuPictureIndex(TMenuPicture::Delete));
    QAction* someoneNew = AddMenuItem(mnuIgnore, "IgnoreSomeoneNew1", QStringLiteral("Ignore Someone New..."),
                                      MenuPictureIndex(TMenuPicture::Ignore));
    ApplyMenuPainter(mnuIgnore);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnAdd);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* middle = new QHBoxLayout;
    middle->addWidget(lstIgnore, 1);
    middle->addLayout(buttons);
    QVBoxLayout* body = BodyAboveStatusBar(this, statusBar);
    body->addWidget(lblInfo);
    body->addLayout(middle, 1);

    // New add-ignore dialogs get this window's parent rather than this window, so they do not go
    // when the list closes.
    const auto addNew = [this] { TfrmAddIgnore::ShowFor(parentWidget(), context_, ""); };
    connect(btnDelete, &QPushButton::clicked, this, &TfrmIgnoreList::RemoveSelected);
    connect(remove, &QAction::triggered, this, &TfrmIgnoreList::RemoveSelected);
    connect(btnAdd, &QPushButton::clicked, this, addNew);
    connect(someoneNew, &QAction::triggered, this, addNew);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(lstIgnore, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { mnuIgnore->popup(lstIgnore->viewport()->mapToGlobal(At)); });

    statusBar->showMessage(Q(std::string(MsgText(TMsg::sFetching))));
    // Unusable until the server's list arrives in FillList.
    SetUsable(false);
    resize(320, 300);
    CenterForm(this);
}

void TfrmIgnoreList::SetUsable(bool Usable) {
    // Close is left alone, so the window can always be closed.
    lstIgnore->setEnabled(Usable);
    btnDelete->setEnabled(Usable);
    btnAdd->setEnabled(Usable);
}

void TfrmIgnoreList::FillList(std::unique_ptr<TWordList> IDs) {
    // A null list still clears the status and makes the window usable, leaving the rows as they
    // were. Rows already shown and IDs repeated in the answer are skipped; e.g. rows [a] with an
    // answer of [a, b, b] add only b.
    if (IDs) {
        // The server's list may be long: each ID is looked up once, not
        // compared with every row.
        const std::vector<std::string> listed = this->IDs();
        std::set<std::string> known(listed.begin(), listed.end());
        for (const std::string& id : IDs->Words())
            if (known.insert(id).second) AppendEntry(id);
    }
    statusBar->clearMessage();
    SetUsable(true);
}

void TfrmIgnoreList::AddEntry(const std::string& ID) {
    // A linear scan, fine for a single ID added from TfrmAddIgnore.
    for (int i = 0; i < lstIgnore->count(); ++i)
        if (EntryID(lstIgnore->item(i)) == ID) return;
    AppendEntry(ID);
}

void TfrmIgnoreList::AppendEntry(const std::string& ID) {
    auto* item = new QListWidgetItem(DisplayText(context_.Engine.DisplayNameOf(ID)), lstIgnore);
    // The row shows the display name, and the login ID is kept under Qt::UserRole for EntryID.
    item->setData(Qt::UserRole, LoginIDData(ID));
}

std::string TfrmIgnoreList::EntryID(const QListWidgetItem* Item) {
    return LoginIDOf(Item->data(Qt::UserRole));
}

std::vector<std::string> TfrmIgnoreList::IDs() const {
    std::vector<std::string> ids;
    for (int i = 0; i < lstIgnore->count(); ++i)
        ids.push_back(EntryID(lstIgnore->item(i)));
    return ids;
}

void TfrmIgnoreList::RemoveSelected() {
    const QList<QListWidgetItem*> selected = lstIgnore->selectedItems();
    // With nothing selected nothing happens. Selection is single, so back() is the one selected
    // row.
    if (selected.isEmpty()) return;
    QListWidgetItem* item = selected.back();
    try {
        context_.Requests.RemoveIgnore(EntryID(item));
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
        return;
    }
    // The row goes only after RemoveIgnore returned without throwing.
    delete item;
}

// ---- Adding to the ignore list

TfrmAddIgnore* TfrmAddIgnore::ShowFor(QWidget* Owner, const TDialogContext& Context, const std::string& ID) {
    auto* form = new TfrmAddIgnore(Owner, Context, ID);
    form->show();
    return form;
}

TfrmAddIgnore::TfrmAddIgnore(QWidget* Owner, const TDialogContext& Context, const std::string& ID)
    : QDialog(Owner, Qt::Window), context_(Context) {
    Prepare(this, "frmAddIgnore", QStringLiteral("Ignore This Person"));
    AddHelpKey(this, Context, "420");
    lblPrompt =
        new QLabel(QStringLiteral("Enter the ID of a person you never want to hear from again."), this);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    lblPrompt->setWordWrap(true);
    txtName = new TLoginIDEdit("", this);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setMaxLength(64);
    txtName->SetID(ID);
    btnOK = NewButton(this, "btnOK", QStringLiteral("Ignore"));
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", QStringLiteral("Cancel"));
    auto* buttons = ButtonRow({btnOK, btnCancel});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    layout->addWidget(txtName);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAddIgnore::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
    resize(320, 120);
    CenterForm(this);
}

void TfrmAddIgnore::btnOKClick() {
    const std::string id = txtName->ID();
    // Your own ID is refused with a warning and the dialog stays open.
    if (id == context_.Engine.OwnID()) {
        ShowWarning(MsgText(TMsg::sCannotIgnoreSelf), MsgText(TMsg::sWarning));
        return;
    }
    try {
        context_.Requests.AddIgnore(id);
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
        return;
    }
    // The open list is updated without fetching again, and AddEntry skips an ID it already shows.
    // The dialog closes only after a successful send.
    if (TfrmIgnoreList* list = TfrmIgnoreList::Instance()) list->AddEntry(id);
    close();
}

// ---- Choosing friends

TFriendPicker::TFriendPicker(const TClientEngine& Engine, const std::vector<std::string>& Ticked) {
    // Each row's sort key, folded once.
    std::vector<std::pair<std::string, TEntry>> rows;
    // With no friends loaded the picker is empty.
    if (Engine.Friends)
        for (const TFriend* f : Engine.Friends->List()) {
            TEntry entry{f->ID, Engine.DisplayNameOf(f->ID),
                         std::find(Ticked.begin(), Ticked.end(), f->ID) != Ticked.end()};
            std::string key = plat::FoldedAscii(entry.Name);
            rows.emplace_back(std::move(key), std::move(entry));
        }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        // Sorted by folded name; two names that fold to the same key are ordered by login ID.
        return a.first != b.first ? a.first < b.first : a.second.ID < b.second.ID;
    });
    entries_.reserve(rows.size());
    for (auto& row : rows)
        entries_.push_back(std::move(row.second));
}

std::vector<std::string> TFriendPicker::Result() const {
    // In the picker's sorted order, not the order the IDs were given in.
    std::vector<std::string> ids;
    for (const TEntry& e : entries_)
        if (e.Ticked) ids.push_back(e.ID);
    return ids;
}

bool TfrmSelectFriend::Execute(QWidget* Owner, const TDialogContext& Context, const std::string& Prompt,
                               std::vector<std::string>& IDs) {
    TfrmSelectFriend form(Owner, Context, Prompt, IDs);
    if (form.exec() != QDialog::Accepted) return false;
    // The ticks are read back from the list before Result is taken.
    form.Collect();
    IDs = form.picker_.Result();
    return true;
}

TfrmSelectFriend::TfrmSelectFriend(QWidget* Owner, const TDialogContext& Context, const std::string& Prompt,
                                   const std::vector<std::string>& IDs)
    : QDialog(Owner, Qt::Tool), picker_(Context.Engine, IDs) {
    // Not freed on close, because the form lives on Execute's stack.
    Prepare(this, "frmSelectFriend", QStringLiteral("Select Friends"), false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    AddHelpKey(this, Context, "400");
    lblPrompt = new QLabel(Q(Prompt), this);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    lblPrompt->setWordWrap(true);
    lblPrompt->setTextFormat(Qt::PlainText);
    chkList = new QListWidget(this);
    chkList->setObjectName(QStringLiteral("chkList"));
    // Rows are added in the entries' order, so row i belongs to entry i, which Collect relies on.
    for (const TFriendPicker::TEntry& e : picker_.Entries()) {
        auto* item = new QListWidgetItem(DisplayText(e.Name), chkList);
        item->setData(Qt::UserRole, LoginIDData(e.ID));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(e.Ticked ? Qt::Checked : Qt::Unchecked);
    }
    btnOK = NewButton(this, "btnOK", QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", QStringLiteral("Cancel"));
    auto* buttons = ButtonRow({btnOK, btnCancel});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    layout->addWidget(chkList, 1);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(240, 320);
    CenterForm(this);
}

void TfrmSelectFriend::Collect() {
    auto& entries = picker_.Entries();
    // Bounded by both sizes, so a count mismatch cannot index past either of them.
    for (int i = 0; i < chkList->count() && i < static_cast<int>(entries.size()); ++i)
        entries[static_cast<size_t>(i)].Ticked = chkList->item(i)->checkState() == Qt::Checked;
}
