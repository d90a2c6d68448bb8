/*
 * Implements both searches in two layers. TPeopleSearch and TForumSearch check the key, send the
 * request through the host and hold the rows of the reply. TfrmSearch and TfrmSearchForums build
 * on the shared TSearchWindow frame and copy those rows into the tree. A search starts in Go,
 * which reads the key and the ticked fields, refuses a second request while one is waiting and
 * disables Search through ShowWaiting; the host later hands the reply to ShowResults, which
 * replaces the rows and enables Search again. The row actions read the selection and open the
 * host's friendship, ignore or forum windows.
 */
#include "ui/chat/SearchForms.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/objList.h"
#include "messaging/Friends.h"
#include "messaging/RtfDocument.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/chat/ChatForm.h"
#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/LoginID.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"

namespace {

// The items of a reply list, in order.
template <class T>
std::vector<const T*> ItemsOf(TLinkedList& List) {
    // Items of any other type are skipped by the dynamic_cast, so a reply that mixes kinds yields
    // only the rows of T, in list order.
    std::vector<const T*> items;
    auto it = List.NewIterator();
    while (it->Next())
        if (const auto* item = dynamic_cast<const T*>(it->Current())) items.push_back(item);
    return items;
}

// A key of at least MinKeyLength characters and a field to search in; else
// the user is told why not (false).
bool CanSearch(const std::string& Key, size_t MinKeyLength, bool AnyField, TMsg NoField) {
    // The length is checked before the fields: with the people search's minimum of 3, the key "ab"
    // is refused here even when no box is ticked, and only the length error is shown.
    if (Utf8CodePoints(Key) < MinKeyLength) {
        ShowError(TMsg::sSearchKeyTooShort, "Error");
        return false;
    }
    if (!AnyField) {
        ShowError(NoField, "Error");
        return false;
    }
    return true;
}

}  // namespace

// ---- TPeopleSearch

bool TPeopleSearch::Search(TChatHost& Host, const std::string& Key, int32_t Flags) {
    // Flags of 0 means no box is ticked, which CanSearch reports with the people search's own
    // message.
    if (!CanSearch(Key, MinKeyLength, Flags != 0, TMsg::sSelectSearchProperties)) return false;
    Host.SearchUsers(Flags, Key);
    // Set only after SearchUsers has returned; if it throws, the search stays idle and Go may be
    // tried again.
    waiting_ = true;
    return true;
}

void TPeopleSearch::ShowResults(std::unique_ptr<TLinkedList> List) {
    // Rows are cleared even for a null list, which is how an error reply empties the results.
    Rows.clear();
    if (List)
        for (const TFriendSearch* row : ItemsOf<TFriendSearch>(*List))
            Rows.push_back({row->ID, row->FullName, row->EmailAddress});
    // Any reply ends the wait, whether or not it carried rows.
    waiting_ = false;
}

// ---- TForumSearch

bool TForumSearch::Search(TChatHost& Host, const std::string& Key, bool InTitle, bool InDescription) {
    // The minimum here is 1, so any non-empty key passes the length check and only the field check
    // can refuse it.
    if (!CanSearch(Key, MinKeyLength, InTitle || InDescription, TMsg::sSearchTitleOrDescription))
        return false;
    Host.SearchForums(InTitle, InDescription, Key);
    waiting_ = true;
    return true;
}

void TForumSearch::ShowResults(std::unique_ptr<TLinkedList> List) {
    Rows.clear();
    if (List)
        for (const TForumsSearch* row : ItemsOf<TForumsSearch>(*List))
            Rows.push_back({row->Title, row->Description, row->Chatters});
    waiting_ = false;
}

bool TForumSearch::Join(TChatHost& Host, const TForumRow& Row) {
    // A forum's title is its chat ID in the registry, so a window already open for this forum is
    // found here and no second join is sent.
    if (Host.FindChat(Row.Title)) {
        ShowError(TMsg::sAlreadyInForum, "Error");
        return false;
    }
    // The fields follow TChatSetup's order: Origin, Moderator, Topic, ChatID, ChatKey,
    // Description, and a forum has no moderator, topic or key. If OpenChat raises because the join
    // cannot be sent, ShowWindow is never reached.
    Host.OpenChat({TChatOrigin::ForumJoined, "", "", Row.Title, "", Row.Description})->View().ShowWindow();
    return true;
}

// ---- the windows

namespace {

QCheckBox* NewCheck(const char* Name, const char* Caption, int32_t Tag, QWidget* Parent) {
    auto* check = new QCheckBox(QString::fromLatin1(Caption), Parent);
    check->setObjectName(QString::fromLatin1(Name));
    // The Tag property carries the search flag that TfrmSearch::Go ORs together.
    check->setProperty("Tag", Tag);
    return check;
}

}  // namespace

TSearchWindow::TSearchWindow(TChatHost& Host, QWidget* Owner, const char* Name, const char* Caption,
                             const char* HelpTopic, const QStringList& Columns, const char* StatusName)
    : QWidget(Owner, Qt::Tool), host_(Host) {
    SetUpChatWindow(this, Name, Caption, Host, HelpTopic);
    txtKey = new QLineEdit(this);
    txtKey->setObjectName("txtKey");
    txtKey->setMaxLength(128);
    btnGo = new QToolButton(this);
    btnGo->setObjectName("btnGo");
    btnGo->setText("Search");
    btnGo->setToolTip("Start the search");
    btnGo->setToolButtonStyle(Qt::ToolButtonTextOnly);
    lstResults = new QTreeWidget(this);
    lstResults->setObjectName("lstResults");
    // The column count follows the header labels the subclass passes in.
    lstResults->setColumnCount(static_cast<int>(Columns.size()));
    lstResults->setHeaderLabels(Columns);
    lstResults->setRootIsDecorated(false);
    lstResults->setUniformRowHeights(true);
    lstResults->setSelectionMode(QAbstractItemView::SingleSelection);
    lstResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The custom menu policy lets each subclass pop up its own menu from
    // customContextMenuRequested.
    lstResults->setContextMenuPolicy(Qt::CustomContextMenu);
    lstResults->setAlternatingRowColors(true);
    lstResults->header()->setStretchLastSection(true);
    lstResults->setColumnWidth(0, 80);
    btnClose = NewButton(this, "btnClose", "Close", "Close this window");
    status_ = new QStatusBar(this);
    status_->setObjectName(QString::fromLatin1(StatusName));
    // Both the button and Enter in the key reach the subclass's Go.
    connect(btnGo, &QToolButton::clicked, this, [this] { Go(); });
    connect(txtKey, &QLineEdit::returnPressed, this, [this] { Go(); });
    // QWidget::close, combined with the delete-on-close attribute set by SetUpChatWindow, also
    // frees the window.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

// Builds the layout from top to bottom: the key row, the field boxes, the results taking the spare
// height, the actions with Close pushed right, then the status bar. Subclasses call it once, after
// they have made their field and action widgets.
void TSearchWindow::Arrange(const std::vector<QWidget*>& Fields, const std::vector<QWidget*>& Actions) {
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(new QLabel("Search Text:", this));
    keyRow->addWidget(txtKey, 1);
    keyRow->addWidget(btnGo);
    auto* fields = new QHBoxLayout;
    for (QWidget* field : Fields)
        fields->addWidget(field);
    fields->addStretch();
    auto* actions = new QHBoxLayout;
    for (QWidget* action : Actions)
        actions->addWidget(action);
    actions->addStretch();
    actions->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addLayout(keyRow);
    layout->addLayout(fields);
    layout->addWidget(lstResults, 1);
    layout->addLayout(actions);
    layout->addWidget(status_);
    setMinimumWidth(385);
}

void TSearchWindow::ShowWaiting(bool Waiting) {
    btnGo->setEnabled(!Waiting);
    status_->showMessage(
        QString::fromStdString(std::string(MsgText(Waiting ? TMsg::sSearching : TMsg::sSearchDone))));
}

// ---- TfrmSearch

TfrmSearch::TfrmSearch(TChatHost& Host, QWidget* Owner)
    : TSearchWindow(Host, Owner, "frmSearch", "Find Someone", "430", {"ID", "Full Name", "Email"},
                    "StatusBar") {
    // StatusBar only names the frame's status bar under this window's own field.
    StatusBar = status_;
    // Each box's tag is its search flag, and the full-name box starts ticked so that a first
    // search has a field.
    CheckBox1 = NewCheck("CheckBox1", "Full name starts with", sfFullName, this);
    CheckBox1->setChecked(true);
    CheckBox2 = NewCheck("CheckBox2", "ID starts with", sfLoginID, this);
    CheckBox3 = NewCheck("CheckBox3", "Email starts with", sfEmailAddress, this);
    lstResults->setColumnWidth(1, 150);
    mnuList = new QMenu(this);
    mnuList->setObjectName("mnuList");
    QAction* friendship = AddMenuItem(mnuList, "RequestFriendship1", "Request Friendship...",
                                      MenuPictureIndex(TMenuPicture::AddFriend));
    QAction* ignore = AddMenuItem(mnuList, "IgnoreThisPerson1", "Ignore This Person...",
                                  MenuPictureIndex(TMenuPicture::Ignore));
    ApplyMenuPainter(mnuList);
    btnFriendship =
        NewButton(this, "btnFriendship", "Req Friendship", "Request friendship with all selected people");
    btnIgnore = NewButton(this, "btnIgnore", "Ignore", "Ignore the selected people");
    Arrange({CheckBox1, CheckBox2, CheckBox3}, {btnFriendship, btnIgnore});

    connect(friendship, &QAction::triggered, this, &TfrmSearch::RequestFriendship);
    connect(ignore, &QAction::triggered, this, &TfrmSearch::Ignore);
    connect(btnFriendship, &QPushButton::clicked, this, &TfrmSearch::RequestFriendship);
    connect(btnIgnore, &QPushButton::clicked, this, &TfrmSearch::Ignore);
    connect(lstResults, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        // The menu opens only over a row, not over the empty part of the list.
        if (lstResults->itemAt(At)) mnuList->popup(lstResults->viewport()->mapToGlobal(At));
    });
    resize(440, 320);
    CenterForm(this);
}

void TfrmSearch::Go() {
    txtKey->setFocus();
    // While a reply is pending, a further Go only puts the focus back in the key.
    if (search_.Waiting()) return;
    int32_t flags = 0;
    // With full name and e-mail ticked, flags becomes sfFullName | sfEmailAddress; by the header's
    // values 1 and 4, that is 5.
    for (const QCheckBox* check : {CheckBox1, CheckBox2, CheckBox3})
        if (check->isChecked()) flags |= check->property("Tag").toInt();
    // ShowWaiting is reached only when Search accepted the key and sent the request.
    Guarded([&] {
        if (search_.Search(host_, txtKey->text().toStdString(), flags)) ShowWaiting(true);
    });
}

void TfrmSearch::ShowResults(std::unique_ptr<TLinkedList> List) {
    search_.ShowResults(std::move(List));
    // The tree is rebuilt from Rows each time, so its item order matches Rows.
    lstResults->clear();
    for (const TPersonRow& row : search_.Rows) {
        // Item texts show as they are: nothing in them is taken as markup.
        auto* item = new QTreeWidgetItem(lstResults);
        item->setText(0, DisplayText(row.ID));
        item->setText(1, DisplayText(row.FullName));
        item->setText(2, DisplayText(row.EmailAddress));
        // The login ID is also kept in the item's user data, which SelectedID reads back instead
        // of the shown text.
        item->setData(0, Qt::UserRole, LoginIDData(row.ID));
    }
    // Column 0 is set back to 80 after the name column is fitted.
    lstResults->resizeColumnToContents(1);
    lstResults->setColumnWidth(0, 80);
    ShowWaiting(false);
}

std::string TfrmSearch::SelectedID() const {
    const QList<QTreeWidgetItem*> selected = lstResults->selectedItems();
    // Empty when nothing is selected; RequestFriendship and Ignore then do nothing.
    return selected.isEmpty() ? std::string() : LoginIDOf(selected.front()->data(0, Qt::UserRole));
}

void TfrmSearch::RequestFriendship() {
    const std::string id = SelectedID();
    // The dialog is owned by the main window, not by this search window.
    if (!id.empty()) Guarded([&] { host_.OpenFriendshipRequest(host_.MainWindow(), id); });
}

void TfrmSearch::Ignore() {
    const std::string id = SelectedID();
    if (!id.empty()) Guarded([&] { host_.OpenAddIgnore(host_.MainWindow(), id); });
}

// ---- TfrmSearchForums

TfrmSearchForums::TfrmSearchForums(TChatHost& Host, QWidget* Owner)
    : TSearchWindow(Host, Owner, "frmSearchForums", "Search Forums", "630",
                    {"Title", "#Chatters", "Description"}, "statusBar") {
    statusBar = status_;
    // Tags 1 and 2 are not read by Go, which passes the two boxes' states directly.
    chkInTitle = NewCheck("chkInTitle", "Title Contains", 1, this);
    chkInTitle->setChecked(true);
    chkInDesc = NewCheck("chkInDesc", "Description Contains", 2, this);
    lstResults->setColumnWidth(1, 70);
    lstResults->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    mnuForums = new QMenu(this);
    mnuForums->setObjectName("mnuForums");
    QAction* join =
        AddMenuItem(mnuForums, "JoinThisForum1", "Join This Forum...", MenuPictureIndex(TMenuPicture::Chat));
    QAction* create = AddMenuItem(mnuForums, "CreateANewForum1", "Create A New Forum...",
                                  MenuPictureIndex(TMenuPicture::Forum));
    ApplyMenuPainter(mnuForums);
    btnJoin = NewButton(this, "btnJoin", "Join", "Join the selected forum");
    btnNewForum = NewButton(this, "btnNewForum", "New Forum", "Create a new forum");
    Arrange({chkInTitle, chkInDesc}, {btnJoin, btnNewForum});

    connect(join, &QAction::triggered, this, &TfrmSearchForums::Join);
    connect(create, &QAction::triggered, this, &TfrmSearchForums::NewForum);
    connect(btnJoin, &QPushButton::clicked, this, &TfrmSearchForums::Join);
    connect(btnNewForum, &QPushButton::clicked, this, &TfrmSearchForums::NewForum);
    connect(lstResults, &QTreeWidget::itemDoubleClicked, this, &TfrmSearchForums::Join);
    // Unlike the people menu, this one opens anywhere, since creating a forum needs no row; only
    // Join is disabled away from a row.
    connect(lstResults, &QWidget::customContextMenuRequested, this, [this, join](const QPoint& At) {
        join->setEnabled(lstResults->itemAt(At) != nullptr);
        mnuForums->popup(lstResults->viewport()->mapToGlobal(At));
    });
    resize(460, 320);
    CenterForm(this);
}

void TfrmSearchForums::Go() {
    txtKey->setFocus();
    // As in the people search, a pending reply blocks a second request.
    if (search_.Waiting()) return;
    Guarded([&] {
        if (search_.Search(host_, txtKey->text().toStdString(), chkInTitle->isChecked(),
                           chkInDesc->isChecked()))
            ShowWaiting(true);
    });
}

void TfrmSearchForums::ShowResults(std::unique_ptr<TLinkedList> List) {
    search_.ShowResults(std::move(List));
    lstResults->clear();
    for (const TForumRow& row : search_.Rows) {
        auto* item = new QTreeWidgetItem(lstResults);
        item->setText(0, DisplayText(row.Title));
        item->setText(1, QString::number(row.Chatters));
        item->setTextAlignment(1, Qt::AlignCenter);
        item->setText(2, DisplayText(row.Description));
    }
    ShowWaiting(false);
}

void TfrmSearchForums::Join() {
    // The current item must also be selected; a current item left over after deselection joins
    // nothing.
    const QTreeWidgetItem* item = lstResults->currentItem();
    if (!item || !item->isSelected()) return;
    // The tree's row index is also the index into Rows, since ShowResults builds both in the same
    // order; the range check stops a mismatch from reading past Rows.
    const int index = lstResults->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    if (index < 0 || static_cast<size_t>(index) >= search_.Rows.size()) return;
    // Copied out of Rows before Join runs, so the row stays valid whatever changes Rows meanwhile.
    const TForumRow row = search_.Rows[static_cast<size_t>(index)];
    bool joined = false;
    // The window closes only when Join reports success; a refusal leaves it open for another
    // choice.
    Guarded([&] { joined = search_.Join(host_, row); });
    if (joined) close();
}

void TfrmSearchForums::NewForum() {
    // The creation dialog is given this window's parent as owner, since this window closes right
    // afterwards.
    OpenForumCreate(host_, parentWidget());
    close();
}
