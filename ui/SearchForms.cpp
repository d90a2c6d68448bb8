/*
 * Two tool windows that search for people and for forums through TChatHost. TPeopleSearch and
 * TForumSearch check the key and the options, send the request and stay waiting until ShowResults
 * receives the reply list. The windows keep the Search button disabled during that wait and fill
 * their trees from the copied rows. From the results the user can request friendship, ignore a
 * person, join a forum or create one. Exceptions from these commands become error boxes through
 * Guarded.
 */
#include "ui/SearchForms.h"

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
#include "ui/ChatDialogs.h"
#include "ui/ChatForm.h"
#include "ui/GUIUtilities.h"
#include "ui/MessageService.h"
#include "ui/strings.h"

// Counts code points, not bytes: each call moves i past one code point and adds one to the count,
// so a two-byte character counts once.
size_t Utf8Length(const std::string& Text) {
    size_t count = 0;
    for (size_t i = 0; i < Text.size(); ++count)
        NextUtf8CodePoint(Text, i);
    return count;
}

namespace {

// The items of a reply list, in order.
template <class T>
std::vector<const T*> ItemsOf(TLinkedList& List) {
    // Entries of any other type are skipped. The pointers belong to List and stay valid only while
    // it lives; ShowResults copies their fields before the list is freed.
    std::vector<const T*> items;
    auto it = List.NewIterator();
    while (it->Next())
        if (const auto* item = dynamic_cast<const T*>(it->Current())) items.push_back(item);
    return items;
}

}  // namespace

// ---- TPeopleSearch

bool TPeopleSearch::Search(TChatHost& Host, const std::string& Key, int32_t Flags) {
    // The minimum length is measured in code points.
    if (Utf8Length(Key) < MinKeyLength) {
        ShowError(TMsg::sSearchKeyTooShort, "Error");
        return false;
    }
    // Flags is the OR of the checked boxes' tags, so zero means no box is checked.
    if (Flags == 0) {
        ShowError(TMsg::sSelectSearchProperties, "Error");
        return false;
    }
    Host.SearchUsers(Flags, Key);
    // Waiting is set only after the request is sent. If SearchUsers throws, Waiting stays false
    // and another search can start.
    waiting_ = true;
    return true;
}

// A null list counts as an empty reply. Either way the waiting state ends.
void TPeopleSearch::ShowResults(std::unique_ptr<TLinkedList> List) {
    Rows.clear();
    if (List)
        for (const TFriendSearch* row : ItemsOf<TFriendSearch>(*List))
            Rows.push_back({row->ID, row->FullName, row->EmailAddress});
    waiting_ = false;
}

// ---- TForumSearch

bool TForumSearch::Search(TChatHost& Host, const std::string& Key, bool InTitle, bool InDescription) {
    if (Utf8Length(Key) < MinKeyLength) {
        ShowError(TMsg::sSearchKeyTooShort, "Error");
        return false;
    }
    if (!InTitle && !InDescription) {
        ShowError(TMsg::sSearchTitleOrDescription, "Error");
        return false;
    }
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
    // A chat already open under the forum's title blocks the join.
    if (Host.FindChat(Row.Title)) {
        ShowError(TMsg::sAlreadyInForum, "Error");
        return false;
    }
    // Opens the chat as a joined forum with the row's title and description, and shows its window
    // at once.
    Host.OpenChat({TChatOrigin::ForumJoined, "", "", Row.Title, "", Row.Description})->View().ShowWindow();
    return true;
}

// ---- the windows

namespace {

// Hint may be null, in which case the button gets no tooltip.
QPushButton* NewButton(const char* Name, const char* Caption, const char* Hint, QWidget* Parent) {
    auto* button = new QPushButton(QString::fromLatin1(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    if (Hint) button->setToolTip(QString::fromLatin1(Hint));
    return button;
}

QCheckBox* NewCheck(const char* Name, const char* Caption, int32_t Tag, QWidget* Parent) {
    auto* check = new QCheckBox(QString::fromLatin1(Caption), Parent);
    check->setObjectName(QString::fromLatin1(Name));
    // Tag holds the search flag bit that TfrmSearch::Go ORs together.
    check->setProperty("Tag", Tag);
    return check;
}

QTreeWidget* NewResults(const QStringList& Columns, QWidget* Parent) {
    auto* list = new QTreeWidget(Parent);
    list->setObjectName("lstResults");
    list->setColumnCount(static_cast<int>(Columns.size()));
    list->setHeaderLabels(Columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setAlternatingRowColors(true);
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, 80);
    return list;
}

// The search windows' frame: a sizeable tool window in the dialog colour
// that frees itself, with its help page on F1 and the key's row on top.
QHBoxLayout* SetUpSearch(QWidget* Window, const char* Name, const char* Caption, const char* HelpTopic,
                         TChatHost& Host, QLineEdit*& Key, QToolButton*& Go) {
    Window->setObjectName(QString::fromLatin1(Name));
    Window->setWindowTitle(QString::fromLatin1(Caption));
    // With this attribute, close() deletes the window, so nothing may use it after closing.
    Window->setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormColour(Window);
    auto* help = new QAction(Window);
    help->setShortcut(QKeySequence::HelpContents);
    // F1 works only while this window is active.
    help->setShortcutContext(Qt::WindowShortcut);
    Window->addAction(help);
    // Host is captured by reference, so it must outlive the window. Using Window as the context
    // ends the connection when the window is deleted.
    QObject::connect(help, &QAction::triggered, Window, [&Host, HelpTopic] { Host.ShowHelpTopic(HelpTopic); });

    Key = new QLineEdit(Window);
    Key->setObjectName("txtKey");
    Key->setMaxLength(128);
    Go = new QToolButton(Window);
    Go->setObjectName("btnGo");
    Go->setText("Search");
    Go->setToolTip("Start the search");
    Go->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Search Text:", Window));
    row->addWidget(Key, 1);
    row->addWidget(Go);
    return row;
}

// Searching disables Search and says so; a reply enables it and says "Done!".
void ShowWaiting(QToolButton* Go, QStatusBar* Status, bool Waiting) {
    // While waiting, Search stays disabled, and both Go methods also return early, so only one
    // request is ever outstanding.
    Go->setEnabled(!Waiting);
    Status->showMessage(QString::fromStdString(std::string(MsgText(Waiting ? TMsg::sSearching : TMsg::sSearchDone))));
}

// Only std::exception is caught and shown as an error box; other exception types pass through.
void Guarded(const std::function<void()>& Command) {
    try {
        Command();
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
    }
}

}  // namespace

TfrmSearch::TfrmSearch(TChatHost& Host, QWidget* Owner) : QWidget(Owner, Qt::Tool), host_(Host) {
    QHBoxLayout* keyRow = SetUpSearch(this, "frmSearch", "Find Someone", "430", Host, txtKey, btnGo);
    CheckBox1 = NewCheck("CheckBox1", "Full name starts with", sfFullName, this);
    // Full name starts checked, so a first search has a non-zero flag set.
    CheckBox1->setChecked(true);
    CheckBox2 = NewCheck("CheckBox2", "ID starts with", sfLoginID, this);
    CheckBox3 = NewCheck("CheckBox3", "Email starts with", sfEmailAddress, this);
    lstResults = NewResults({"ID", "Full Name", "Email"}, this);
    lstResults->setColumnWidth(1, 150);
    mnuList = new QMenu(this);
    mnuList->setObjectName("mnuList");
    QAction* friendship = mnuList->addAction("Request Friendship...");
    QAction* ignore = mnuList->addAction("Ignore This Person...");
    btnFriendship = NewButton("btnFriendship", "Req Friendship", "Request friendship with all selected people", this);
    btnIgnore = NewButton("btnIgnore", "Ignore", "Ignore the selected people", this);
    btnClose = NewButton("btnClose", "Close", "Close this window", this);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");

    auto* checks = new QHBoxLayout;
    checks->addWidget(CheckBox1);
    checks->addWidget(CheckBox2);
    checks->addWidget(CheckBox3);
    checks->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnFriendship);
    buttons->addWidget(btnIgnore);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addLayout(keyRow);
    layout->addLayout(checks);
    layout->addWidget(lstResults, 1);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar);

    connect(btnGo, &QToolButton::clicked, this, &TfrmSearch::Go);
    connect(txtKey, &QLineEdit::returnPressed, this, &TfrmSearch::Go);
    connect(friendship, &QAction::triggered, this, &TfrmSearch::RequestFriendship);
    connect(ignore, &QAction::triggered, this, &TfrmSearch::Ignore);
    connect(btnFriendship, &QPushButton::clicked, this, &TfrmSearch::RequestFriendship);
    connect(btnIgnore, &QPushButton::clicked, this, &TfrmSearch::Ignore);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    // The menu opens only over a row, because both of its commands act on the selected person.
    connect(lstResults, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        if (lstResults->itemAt(At)) mnuList->popup(lstResults->viewport()->mapToGlobal(At));
    });
    setMinimumWidth(385);
    resize(440, 320);
    CenterForm(this);
}

// Focus returns to the key field even when the click is ignored during a search.
void TfrmSearch::Go() {
    txtKey->setFocus();
    if (search_.Waiting()) return;
    int32_t flags = 0;
    for (const QCheckBox* check : {CheckBox1, CheckBox2, CheckBox3})
        if (check->isChecked()) flags |= check->property("Tag").toInt();
    Guarded([&] {
        if (search_.Search(host_, txtKey->text().toStdString(), flags)) ShowWaiting(btnGo, StatusBar, true);
    });
}

void TfrmSearch::ShowResults(std::unique_ptr<TLinkedList> List) {
    search_.ShowResults(std::move(List));
    lstResults->clear();
    for (const TPersonRow& row : search_.Rows) {
        // Item texts show as they are: nothing in them is taken as markup.
        auto* item = new QTreeWidgetItem(lstResults);
        item->setText(0, DisplayText(row.ID));
        item->setText(1, DisplayText(row.FullName));
        item->setText(2, DisplayText(row.EmailAddress));
        // The raw ID is stored beside the displayed text, so SelectedID returns it unchanged.
        item->setData(0, Qt::UserRole, QByteArray::fromStdString(row.ID));
    }
    lstResults->resizeColumnToContents(1);
    lstResults->setColumnWidth(0, 80);
    ShowWaiting(btnGo, StatusBar, false);
}

std::string TfrmSearch::SelectedID() const {
    const QList<QTreeWidgetItem*> selected = lstResults->selectedItems();
    // Selection is single, so the first selected item is the only one. Returns an empty string
    // when nothing is selected.
    return selected.isEmpty() ? std::string() : selected.front()->data(0, Qt::UserRole).toByteArray().toStdString();
}

void TfrmSearch::RequestFriendship() {
    const std::string id = SelectedID();
    // With no selected person, the command does nothing.
    if (!id.empty()) Guarded([&] { host_.OpenFriendshipRequest(host_.MainWindow(), id); });
}

void TfrmSearch::Ignore() {
    const std::string id = SelectedID();
    if (!id.empty()) Guarded([&] { host_.OpenAddIgnore(host_.MainWindow(), id); });
}

// ---- TfrmSearchForums

TfrmSearchForums::TfrmSearchForums(TChatHost& Host, QWidget* Owner) : QWidget(Owner, Qt::Tool), host_(Host) {
    QHBoxLayout* keyRow = SetUpSearch(this, "frmSearchForums", "Search Forums", "630", Host, txtKey, btnGo);
    // Tags 1 and 2 are not read back: Go passes the boxes' checked states directly.
    chkInTitle = NewCheck("chkInTitle", "Title Contains", 1, this);
    chkInTitle->setChecked(true);
    chkInDesc = NewCheck("chkInDesc", "Description Contains", 2, this);
    lstResults = NewResults({"Title", "#Chatters", "Description"}, this);
    lstResults->setColumnWidth(0, 120);
    lstResults->setColumnWidth(1, 70);
    lstResults->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    mnuForums = new QMenu(this);
    mnuForums->setObjectName("mnuForums");
    QAction* join = mnuForums->addAction("Join This Forum...");
    QAction* create = mnuForums->addAction("Create A New Forum...");
    btnJoin = NewButton("btnJoin", "Join", "Join the selected forum", this);
    btnNewForum = NewButton("btnNewForum", "New Forum", "Create a new forum", this);
    btnClose = NewButton("btnClose", "Close", "Close this window", this);
    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");

    auto* checks = new QHBoxLayout;
    checks->addWidget(chkInTitle);
    checks->addWidget(chkInDesc);
    checks->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnJoin);
    buttons->addWidget(btnNewForum);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addLayout(keyRow);
    layout->addLayout(checks);
    layout->addWidget(lstResults, 1);
    layout->addLayout(buttons);
    layout->addWidget(statusBar);

    connect(btnGo, &QToolButton::clicked, this, &TfrmSearchForums::Go);
    connect(txtKey, &QLineEdit::returnPressed, this, &TfrmSearchForums::Go);
    connect(join, &QAction::triggered, this, &TfrmSearchForums::Join);
    connect(create, &QAction::triggered, this, &TfrmSearchForums::NewForum);
    connect(btnJoin, &QPushButton::clicked, this, &TfrmSearchForums::Join);
    connect(btnNewForum, &QPushButton::clicked, this, &TfrmSearchForums::NewForum);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    // A double-click joins like the Join button.
    connect(lstResults, &QTreeWidget::itemDoubleClicked, this, &TfrmSearchForums::Join);
    // The menu always opens, so Create stays reachable over empty space, while Join is enabled
    // only over a row.
    connect(lstResults, &QWidget::customContextMenuRequested, this, [this, join](const QPoint& At) {
        join->setEnabled(lstResults->itemAt(At) != nullptr);
        mnuForums->popup(lstResults->viewport()->mapToGlobal(At));
    });
    setMinimumWidth(385);
    resize(460, 320);
    CenterForm(this);
}

void TfrmSearchForums::Go() {
    txtKey->setFocus();
    if (search_.Waiting()) return;
    Guarded([&] {
        if (search_.Search(host_, txtKey->text().toStdString(), chkInTitle->isChecked(), chkInDesc->isChecked()))
            ShowWaiting(btnGo, statusBar, true);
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
    ShowWaiting(btnGo, statusBar, false);
}

void TfrmSearchForums::Join() {
    // The current item must also be selected; otherwise Join does nothing.
    const QTreeWidgetItem* item = lstResults->currentItem();
    if (!item || !item->isSelected()) return;
    // The tree position equals the index in Rows, because ShowResults adds one item per row in
    // order.
    const int index = lstResults->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    if (index < 0 || static_cast<size_t>(index) >= search_.Rows.size()) return;
    const TForumRow row = search_.Rows[static_cast<size_t>(index)];
    bool joined = false;
    Guarded([&] { joined = search_.Join(host_, row); });
    // Closing happens only after a successful join, and it deletes this window.
    if (joined) close();
}

void TfrmSearchForums::NewForum() {
    // The parent is read before close() deletes this window.
    OpenForumCreate(host_, parentWidget());
    close();
}
