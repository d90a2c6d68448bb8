/*
 * Runs one chat or forum window, with TChatSession holding the conversation state and TfrmChat
 * drawing it through the IChatView calls. Engine events enter through HandleChatEvent and
 * FriendStateChanged, update Chatters, Invited and the transcript, and are echoed to the view as
 * styled text and list refreshes. User actions in the window reach the session inside Guarded
 * calls and go on to the host. Closing runs through TChatSession::Close, which stores the
 * transcript, unregisters, notifies the server unless it already let the user go, and then asks
 * the view to close. The view's closing_ flag and the session's state_ keep that round trip from
 * repeating.
 */
#include "ui/chat/ChatForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "messaging/ChatMessages.h"
#include "messaging/Errors.h"
#include "messaging/RichMessage.h"
#include "ui/chat/ChatDialogs.h"
#include "ui/common/ClientData.h"
#include "ui/common/Dropper.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/LoginID.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/MessageService.h"
#include "ui/common/RichEdit.h"
#include "ui/common/RichTextQt.h"
#include "ui/common/Sounds.h"
#include "ui/common/strings.h"

namespace {

constexpr uint32_t kBlack = 0x000000;
// Blue in the high byte and red in the low byte, so this value is pure red.
constexpr uint32_t kRed = 0x0000FF;  // 0x00BBGGRR

const char* const kHelpTopic = "600";

}  // namespace

// Maps a style to its transcript format. For example, System gives red italic without bold, Header
// gives black bold, and Line gives black with neither.
TRtfCharFormat ChatStyleFormat(TChatStyle Style) {
    TRtfCharFormat format;
    format.Color = Style == TChatStyle::System ? kRed : kBlack;
    format.Bold = Style == TChatStyle::Header;
    format.Italic = Style == TChatStyle::System;
    return format;
}

// Builds text such as a short date, a space, then the locale's long time. The time keeps only what
// remains after the zone field is dropped.
std::string ChatDateTimeText() {
    const QLocale locale = QLocale::system();
    // The long time without its zone.
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Removes any whitespace plus a whole word made of 't' letters, which is Qt's zone specifier.
    // For example, "h:mm:ss AP t" becomes "h:mm:ss AP".
    time.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    const QDateTime now = QDateTime::currentDateTime();
    return (locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
            locale.toString(now.time(), time.trimmed()))
        .toStdString();
}

// ---- TChatSession

TChatSession::TChatSession(TChatHost& Host, IChatView& View, const TChatSetup& Setup)
    : host_(Host), view_(View), origin_(Setup.Origin) {
    ChatID = Setup.ChatID;
    const std::string own = host_.Engine().OwnID();
    // Only Own makes the user moderator. Own and ForumCreated start with the user in Chatters;
    // Invited and ForumJoined start with an empty list that join events fill.
    switch (Setup.Origin) {
        case TChatOrigin::Invited:
            Moderator = Setup.Moderator;
            Topic = Setup.Topic;
            ChatKey = Setup.ChatKey;
            break;
        case TChatOrigin::Own:
            IsModerator = 1;
            Moderator = own;
            Topic = Setup.Topic;
            ChatKey = Setup.ChatKey;
            Chatters.Add(own);
            break;
        case TChatOrigin::ForumCreated:
        case TChatOrigin::ForumJoined:
            ChatKind = static_cast<char>(TChatKind::ckForum);
            ForumDescription = Setup.Description;
            if (Setup.Origin == TChatOrigin::ForumCreated) Chatters.Add(own);
            break;
    }
    // Registering is last, so the host sees a session whose ID and members are already set.
    host_.Register(*this);
}

TChatSession::~TChatSession() {
    // A session abandoned or closed is already out of the registry, and unregistering it twice is
    // avoided.
    if (state_ == TState::Registered) host_.Unregister(*this);
}

void TChatSession::Start() {
    const std::string own = host_.Engine().OwnID();
    switch (origin_) {
        case TChatOrigin::Own:
            // Only sessions the user opened announce their own entry locally. Joined ones wait for
            // the server's join event.
            AddSystemLine(FormatMsg(TMsg::sJoinsChat, host_.DisplayName(own)));
            break;
        case TChatOrigin::ForumCreated:
            AddSystemLine(FormatMsg(TMsg::sJoinsForum, host_.DisplayName(own)));
            break;
        case TChatOrigin::Invited:
        case TChatOrigin::ForumJoined:
            break;
    }
    // The lists are shown before the join request, so a failing JoinChat still leaves a drawn
    // window.
    UpdateLists();
    if (origin_ == TChatOrigin::Invited || origin_ == TChatOrigin::ForumJoined) host_.JoinChat(ChatID);
}

void TChatSession::Abandon() {
    if (state_ == TState::Registered) host_.Unregister(*this);
    // Gone makes every later Close, event and command a no-op for this session.
    state_ = TState::Gone;
}

std::string TChatSession::Caption() const {
    switch (origin_) {
        case TChatOrigin::Invited:
            // An invited user's caption uses the moderator's raw ID converted from peer text. The
            // user's own chat uses the host's display name.
            return FormatMsg(TMsg::sChatSessionCaption, PeerTextToUtf8(Moderator));
        case TChatOrigin::Own:
            return FormatMsg(TMsg::sChatSessionCaption, host_.DisplayName(Moderator));
        case TChatOrigin::ForumCreated:
        case TChatOrigin::ForumJoined:
            break;
    }
    return FormatMsg(TMsg::sOpenForumCaption, PeerTextToUtf8(ChatID));
}

std::string TChatSession::About() const {
    return PeerTextToUtf8(IsForum() ? ForumDescription : Topic);
}

// ---- lines

void TChatSession::AddText(const std::string& Text, TChatStyle Style) {
    // Every line goes to both the stored transcript and the visible history in the same format, so
    // what is stored matches what was shown.
    transcript_.AppendLines(Text, ChatStyleFormat(Style));
    view_.AddText(Text, Style);
}

void TChatSession::AddChatLine(const std::string& SenderID, const std::string& Text) {
    const std::string name = host_.DisplayName(SenderID);
    const std::string text = PeerTextToUtf8(Text);
    // Each chat line is two entries, a bold header with the sender's name and the text in the
    // plain style, each ending in CR LF.
    AddText("=======" + name + "=======\r\n", TChatStyle::Header);
    AddText(text + "\r\n", TChatStyle::Line);
    if (Speaking) host_.Speak(name + " says " + text);
}

void TChatSession::AddSystemLine(const std::string& Text) {
    AddText(Text + "\r\n", TChatStyle::System);
    if (Speaking) host_.Speak(Text);
}

void TChatSession::UpdateLists() {
    // Anyone who has joined drops off the invited list. For example, if Invited holds bob and
    // carol and bob joins, only carol stays invited.
    Invited.RemoveAll(Chatters);
    view_.ListsChanged();
}

void TChatSession::PlayChatSound(int32_t Sound) const {
    // A sound plays only when the user's options allow sound and the host is online.
    if (host_.Engine().Options->Values().UseSound && host_.State() == csOnline) PlayEventSound(Sound);
}

// ---- events

void TChatSession::HandleChatEvent(const TChatMsg& Event) {
    // Events arriving while closing or after Gone are dropped, so nothing is appended to a
    // transcript already stored.
    if (state_ != TState::Registered) return;
    if (const auto* leave = dynamic_cast<const TChatLeaveMsg*>(&Event)) {
        ChatterLeft(leave->User);
    } else if (const auto* join = dynamic_cast<const TChatJoinMsg*>(&Event)) {
        // A join without a member list changes nothing, not even the lists.
        if (!join->Members) return;
        for (const std::string& id : join->Members->Words()) {
            // Members already present are skipped, so a repeated join list does not announce or
            // add anyone twice.
            if (Chatters.Contains(id)) continue;
            AddSystemLine(FormatMsg(IsForum() ? TMsg::sJoinsForum : TMsg::sJoinsChat, host_.DisplayName(id)));
            Chatters.Add(id);
            PlayChatSound(esJoinChat);
        }
        // The lists are refreshed once, after all new members are added, instead of once per
        // member.
        UpdateLists();
    } else if (const auto* line = dynamic_cast<const TChatMessage*>(&Event)) {
        // Lines are decrypted only when the chat has a key; a keyless chat shows the text as
        // received.
        AddChatLine(line->From, ChatKey.empty() ? line->Text : DecryptString(line->Text, ChatKey));
    } else if (const auto* closed = dynamic_cast<const TChatCloseMsg*>(&Event)) {
        ChatClosed(&closed->Code);
    }
}

void TChatSession::ChatterLeft(const std::string& LoginID) {
    // The moderator leaving ends the whole chat. The user then still leaves it at the server,
    // because ChatClosed gets no code.
    if (!Moderator.empty() && LoginID == Moderator) {
        ChatClosed(nullptr);
        return;
    }
    // Unknown IDs are ignored, so a second leave for the same member does nothing.
    if (!Chatters.Contains(LoginID)) return;
    Chatters.Remove(LoginID);
    AddSystemLine(FormatMsg(IsForum() ? TMsg::sLeavesForum : TMsg::sLeavesChat, host_.DisplayName(LoginID)));
    UpdateLists();
    PlayChatSound(esLeaveChat);
    // The user's own ID in a leave means the moderator removed the user. The server already
    // dropped the membership, so no leave is sent back.
    if (LoginID == host_.Engine().OwnID()) {
        ShowWarning(FormatMsg(TMsg::sRemovedFromChat, host_.DisplayName(Moderator)), MsgText(TMsg::sWarning));
        EndedByServer();
    }
}

void TChatSession::ChatClosed(const int32_t* Code) {
    AddSystemLine(FormatMsg(TMsg::sEndOfChat, ChatDateTimeText()));
    // A non-zero server code is shown as a status error. A zero code, or no notice at all, gives
    // the plain "chat closed" warning naming the moderator.
    if (Code && *Code != 0) {
        ShowStatusError(*Code);
    } else {
        ShowWarning(FormatMsg(TMsg::sChatClosed, PeerTextToUtf8(Moderator)), MsgText(TMsg::sWarning));
    }
    // Only the server's own close notice means it has let this user go; a
    // moderator who went offline or left leaves the chat open there.
    if (Code)
        EndedByServer();
    else
        Close();
}

void TChatSession::EndedByServer() {
    // The server has let this user go already; telling it again would only
    // earn an error about a chat it no longer knows.
    live_ = false;
    Close();
}

void TChatSession::FriendStateChanged(const std::string& LoginID, int16_t State) {
    // Only a change to offline matters. Every other presence change is ignored, as are changes for
    // a closed session.
    if (state_ != TState::Registered || State != psOffline) return;
    if (!Moderator.empty() && LoginID == Moderator)
        ChatClosed(nullptr);
    else if (Chatters.Contains(LoginID))
        ChatterLeft(LoginID);
}

void TChatSession::AddInvited(const std::string& LoginID) {
    if (state_ != TState::Registered) return;
    // The invitee joins Invited; a later join by the same ID moves it to Chatters through
    // UpdateLists.
    Invited.Add(LoginID);
    UpdateLists();
}

// ---- the user's commands

bool TChatSession::Send(const std::string& Text) {
    // Nothing is sent once closing has begun, and the false result tells the window to keep the
    // entry's text.
    if (Text.empty() || state_ != TState::Registered) return false;
    host_.SendChatMessage(Text, ChatID, ChatKey);
    // The user's own line is shown locally after handing it to the host, not echoed back by the
    // server.
    AddChatLine(host_.Engine().OwnID(), Text);
    return true;
}

void TChatSession::Close() {
    if (state_ != TState::Registered) return;
    // Closing is set first, so any Close reached again from inside the steps below returns at the
    // check above.
    state_ = TState::Closing;
    // Neither a transcript that cannot be stored nor a server that cannot be
    // told keeps the window.
    Guarded([this] { host_.StoreTranscript(TranscriptStore()); });
    // Unregistering comes before the server notice, so events caused by leaving no longer reach
    // this session.
    host_.Unregister(*this);
    if (live_) {
        Guarded([this] {
            // The moderator closes the chat for everyone; any other member only removes themself.
            if (IsModerator)
                host_.CloseChat(ChatID);
            else
                host_.LeaveChat(ChatID, host_.Engine().OwnID());
        });
    }
    state_ = TState::Gone;
    // The window is asked to go last, after every step that needs the session registered or live.
    view_.CloseWindow();
}

std::unique_ptr<TDispatchStore> TChatSession::TranscriptStore() const {
    const auto body = TRichMessage::CreateFromDocument(transcript_, TRichMessage::DefaultColor);
    // The sender is the moderator, or the user's own ID for a forum, whose Moderator is empty. The
    // recipients are the members present at close.
    auto store = std::make_unique<TDispatchStore>(IsForum() ? host_.Engine().OwnID() : Moderator, body.get(),
                                                  &Chatters);
    store->Text = Topic;
    store->DispatchType = TDispatchType::dtChat;
    store->Read = true;
    return store;
}

void TChatSession::RemoveMembers(const std::vector<std::string>& LoginIDs) {
    // Moderator-only, and only while registered. The removed members' leave events then update the
    // lists.
    if (!IsModerator || state_ != TState::Registered) return;
    for (const std::string& id : LoginIDs)
        host_.LeaveChat(ChatID, id);
}

void TChatSession::AddChatters() {
    if (!IsModerator || state_ != TState::Registered) return;
    // The current members are passed so the invite dialog can tell who is already present.
    OpenAddChatters(host_, view_.Window(), Chatters.Words(), ChatID, ChatKey);
}

void TChatSession::PrivateChat(const std::vector<std::string>& LoginIDs) {
    std::vector<std::string> friends;
    for (const std::string& id : LoginIDs)
        if (host_.IsFriend(id)) friends.push_back(id);
    OpenChatRequest(host_, host_.MainWindow(), friends);
}

void TChatSession::RequestFriendship(const std::vector<std::string>& LoginIDs) {
    for (const std::string& id : LoginIDs) {
        // Each selected ID is handled on its own, so one error for an existing friend does not
        // stop requests to the others.
        if (host_.IsFriend(id))
            ShowError(FormatMsg(TMsg::sAlreadyFriend, PeerTextToUtf8(id)), "Error");
        else
            host_.OpenFriendshipRequest(host_.MainWindow(), id);
    }
}

void TChatSession::MessageTo(const std::vector<std::string>& LoginIDs) {
    // An empty selection opens nothing.
    if (!LoginIDs.empty()) host_.OpenMessage(host_.MainWindow(), LoginIDs, {});
}

void TChatSession::VoiceMessageTo(const std::vector<std::string>& LoginIDs) {
    if (!LoginIDs.empty()) host_.OpenVoiceRecorder(host_.MainWindow(), LoginIDs);
}

void TChatSession::FilesDropped(const std::string& LoginID, const std::vector<std::string>& Files) {
    // The letter is owned by the main window, not by this chat: a chat that
    // ends must not take a letter being written with it.
    if (!Files.empty() && host_.IsFriend(LoginID)) host_.OpenMessage(host_.MainWindow(), {LoginID}, Files);
}

// ---- TfrmChat

namespace {

QListWidget* NewList(const char* Name, QWidget* Parent) {
    auto* list = new QListWidget(Parent);
    list->setObjectName(QString::fromLatin1(Name));
    // Extended selection lets the member commands act on several IDs at once.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A custom policy makes the list emit customContextMenuRequested, which builds the member
    // menu.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

QLabel* NewHeading(const char* Text, QWidget* Parent) {
    auto* label = new QLabel(QString::fromLatin1(Text), Parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Items show display names, so the login ID each command needs is kept under this data role.
const int kIDRole = Qt::UserRole;

}  // namespace

TfrmChat::TfrmChat(TChatHost& Host, QWidget* Owner, const TChatSetup& Setup) : QWidget(Owner, Qt::Window) {
    SetUpChatWindow(this, "frmChat", "", Host, kHelpTopic);

    txtHistory = new QTextEdit(this);
    txtHistory->setObjectName("txtHistory");
    txtHistory->setReadOnly(true);
    // Plain text only, matching AddText, which inserts everything as text.
    txtHistory->setAcceptRichText(false);
    txtHistory->setUndoRedoEnabled(false);
    QPalette history = txtHistory->palette();
    history.setColor(QPalette::Base, Qt::white);
    history.setColor(QPalette::Text, Qt::black);
    txtHistory->setPalette(history);

    txtEntry = new TRichEdit(this);
    txtEntry->SetMaxLength(kEntryLength);
    txtEntry->setObjectName("txtEntry");
    txtEntry->setTabChangesFocus(true);
    txtEntry->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter lets Enter send while Shift+Enter still starts a new line.
    txtEntry->installEventFilter(this);
    // About three text lines plus 12 pixels of frame and margin.
    txtEntry->setFixedHeight(txtEntry->fontMetrics().lineSpacing() * 3 + 12);
    btnSend = NewButton(this, "btnSend", "&Send", "Send the message (Ctrl+S)");
    btnSend->setDefault(true);
    btnLeave = NewButton(this, "btnLeave", "&Leave", "Leave the chat");
    btnSpeak = new QToolButton(this);
    btnSpeak->setObjectName("btnSpeak");
    btnSpeak->setText("Read Out");
    btnSpeak->setCheckable(true);
    btnSpeak->setToolTip("Read out messages as they arrive.");
    btnSpeak->setToolButtonStyle(Qt::ToolButtonTextOnly);

    lstChatters = NewList("lstChatters", this);
    lstInvited = NewList("lstInvited", this);
    btnAdd = NewButton(this, "btnAdd", "&Add...", "Add a new chatter");
    btnDelete = NewButton(this, "btnDelete", "&Remove", "Remove the select chatter(s).");
    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    statusBar->setSizeGripEnabled(true);

    // The conversation with the entry panel below it.
    auto* conversation = new QWidget(this);
    auto* entryButtons = new QVBoxLayout;
    entryButtons->setSpacing(4);
    entryButtons->addWidget(btnSend);
    entryButtons->addWidget(btnLeave);
    entryButtons->addWidget(btnSpeak);
    entryButtons->addStretch();
    // Expanding lets the checkable button fill the column's width like the push buttons above it.
    btnSpeak->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* entry = new QHBoxLayout;
    entry->addWidget(txtEntry, 1);
    entry->addLayout(entryButtons);
    auto* left = new QVBoxLayout(conversation);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(txtHistory, 1);
    left->addLayout(entry);

    // The people: the members, and for the moderator the invited below a
    // splitter, with the moderator's buttons.
    auto* people = new QWidget(this);
    auto* chattersPanel = new QWidget(this);
    auto* chattersLayout = new QVBoxLayout(chattersPanel);
    chattersLayout->setContentsMargins(0, 0, 0, 0);
    chattersLayout->setSpacing(2);
    chattersLayout->addWidget(NewHeading("Chatters", chattersPanel));
    chattersLayout->addWidget(lstChatters, 1);
    invitedPanel_ = new QWidget(this);
    auto* invitedLayout = new QVBoxLayout(invitedPanel_);
    invitedLayout->setContentsMargins(0, 0, 0, 0);
    invitedLayout->setSpacing(2);
    invitedLayout->addWidget(NewHeading("Invited", invitedPanel_));
    invitedLayout->addWidget(lstInvited, 1);
    splPeople = new QSplitter(Qt::Vertical, people);
    splPeople->setObjectName("splPeople");
    splPeople->setChildrenCollapsible(false);
    splPeople->addWidget(chattersPanel);
    splPeople->addWidget(invitedPanel_);
    auto* moderatorButtons = new QHBoxLayout;
    moderatorButtons->addWidget(btnAdd);
    moderatorButtons->addWidget(btnDelete);
    auto* right = new QVBoxLayout(people);
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(splPeople, 1);
    right->addLayout(moderatorButtons);

    auto* main = new QSplitter(Qt::Horizontal, this);
    main->setObjectName("splMain");
    main->setChildrenCollapsible(false);
    main->addWidget(conversation);
    main->addWidget(people);
    main->setStretchFactor(0, 1);
    main->setStretchFactor(1, 0);
    // The conversation starts at 400 pixels and the member column at 160, matching the 580 pixel
    // width set below; only the conversation grows when resized.
    main->setSizes({400, 160});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->setSpacing(6);
    layout->addWidget(main, 1);
    layout->addWidget(statusBar);

    // Files can be dropped on the member list only.
    dropper_ = new TFileDropper(lstChatters, this);
    dropper_->OnDrop = [this](TFileDropper&, const std::vector<std::string>& Files, QPoint Point) {
        const QListWidgetItem* item = lstChatters->itemAt(Point);
        // A drop on empty space, away from any member, is ignored.
        if (!item) return;
        const std::string id = LoginIDOf(item->data(kIDRole));
        Guarded([&] { session_->FilesDropped(id, Files); });
    };

    auto* send = new QAction("Send", this);
    send->setObjectName("mnuSend");
    SetMenuImageIndex(send, MenuPictureIndex(TMenuPicture::Send));
    send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // The window shortcut context makes Ctrl+S work from any widget in this window.
    send->setShortcutContext(Qt::WindowShortcut);
    addAction(send);
    auto* leave = new QAction("Leave", this);
    leave->setObjectName("mnuLeave");
    SetMenuImageIndex(leave, MenuPictureIndex(TMenuPicture::Logoff));

    connect(send, &QAction::triggered, this, &TfrmChat::SendEntry);
    connect(leave, &QAction::triggered, this, &QWidget::close);
    connect(btnSend, &QPushButton::clicked, this, &TfrmChat::SendEntry);
    connect(btnLeave, &QPushButton::clicked, this, &QWidget::close);
    // Signals fire only after construction, by which time session_ exists, although these lambdas
    // are connected before it is created.
    connect(btnSpeak, &QToolButton::toggled, this, [this](bool On) { session_->Speaking = On; });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { session_->AddChatters(); }); });
    connect(btnDelete, &QPushButton::clicked, this,
            [this] { Guarded([this] { session_->RemoveMembers(SelectedIDs(lstChatters)); }); });
    connect(txtEntry, &QWidget::customContextMenuRequested, this, [this, send, leave](const QPoint& At) {
        QMenu* menu = txtEntry->createStandardContextMenu();
        menu->setObjectName("mnuEntry");
        QAction* first = menu->actions().value(0);
        // Send and Leave go above the standard edit entries. They are parented to the window, so
        // deleting the menu leaves them alive for the next menu.
        menu->insertAction(first, send);
        menu->insertAction(first, leave);
        menu->insertSeparator(first);
        ApplyMenuPainter(menu);
        // Each request builds a fresh menu, and this frees it once it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(txtEntry->mapToGlobal(At));
    });
    for (QListWidget* list : {lstChatters, lstInvited}) {
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& At) {
            QMenu* menu = MemberMenu(list, list == lstChatters);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list->viewport()->mapToGlobal(At));
        });
    }

    // The session is created after the widgets because its constructor registers it, and later
    // calls reach back through the view.
    session_ = std::make_unique<TChatSession>(Host, static_cast<IChatView&>(*this), Setup);
    setWindowTitle(QString::fromStdString(session_->Caption()));
    statusBar->showMessage(DisplayText(session_->About()));
    // Needs session_, because the moderator's panels depend on it.
    ArrangePanels();
    resize(580, 400);
    CenterForm(this);
    txtEntry->setFocus();
}

TfrmChat::~TfrmChat() = default;

void TfrmChat::ArrangePanels() {
    const bool moderator = session_->Moderating();
    invitedPanel_->setVisible(moderator);
    btnAdd->setVisible(moderator);
    btnDelete->setVisible(moderator);
    if (moderator) {
        // Splits the people column evenly, with at least one pixel per pane so neither collapses.
        // For example, a height of 301 gives 150 and 151.
        const int half = splPeople->height() / 2;
        splPeople->setSizes({std::max(half, 1), std::max(splPeople->height() - half, 1)});
    }
}

QMenu* TfrmChat::MemberMenu(QListWidget* List, bool Chatters) {
    auto* menu = new QMenu(this);
    menu->setObjectName(Chatters ? "mnuChatters" : "mnuInvited");
    const auto add = [&](const char* Name, const char* Caption, TMenuPicture Picture,
                         void (TChatSession::*Command)(const std::vector<std::string>&)) {
        QAction* action = AddMenuItem(menu, Name, QString::fromLatin1(Caption), MenuPictureIndex(Picture));
        // The selection is read again when the item is chosen, and the member-function pointer
        // picks which session command receives it.
        connect(action, &QAction::triggered, this, [this, List, Command] {
            const std::vector<std::string> ids = SelectedIDs(List);
            if (!ids.empty()) Guarded([&] { (session_.get()->*Command)(ids); });
        });
        // Items are enabled only if something was selected when the menu was built.
        action->setEnabled(!List->selectedItems().isEmpty());
    };
    if (Chatters) {
        add("PrivateChatWith1", "Private Chat With...", TMenuPicture::Chat, &TChatSession::PrivateChat);
        add("RequestFriendship1", "Request Friendship...", TMenuPicture::AddFriend,
            &TChatSession::RequestFriendship);
    } else {
        add("PrivateChat1", "Private Chat", TMenuPicture::Chat, &TChatSession::PrivateChat);
        add("RequestFriendship2", "Request Friendship", TMenuPicture::AddFriend,
            &TChatSession::RequestFriendship);
    }
    menu->addSeparator();
    add(Chatters ? "MessageTo1" : "MessageTo2", "Message To...", TMenuPicture::Message,
        &TChatSession::MessageTo);
    add(Chatters ? "VoiceMessageTo1" : "VoiceMessageTo2", "Voice Message To...", TMenuPicture::Voice,
        &TChatSession::VoiceMessageTo);
    ApplyMenuPainter(menu);
    return menu;
}

std::vector<std::string> TfrmChat::SelectedIDs(const QListWidget* List) {
    std::vector<std::string> ids;
    // IDs come in row order, one per selected row, and none for an empty selection.
    for (int row = 0; row < List->count(); ++row) {
        const QListWidgetItem* item = List->item(row);
        if (item->isSelected()) ids.push_back(LoginIDOf(item->data(kIDRole)));
    }
    return ids;
}

void TfrmChat::SendEntry() {
    const QString text = txtEntry->toPlainText();
    if (text.isEmpty()) return;
    bool sent = false;
    Guarded([&] { sent = session_->Send(WireText(text)); });
    // Typing replaces what was sent.
    if (sent) txtEntry->selectAll();
    txtEntry->setFocus();
}

// ---- what the session shows

void TfrmChat::AddText(const std::string& Text, TChatStyle Style) {
    QTextCursor cursor(txtHistory->document());
    cursor.movePosition(QTextCursor::End);
    // Inserted as text: nothing in a line is ever taken as markup.
    cursor.insertText(DisplayText(Text), CharFormatOf(ChatStyleFormat(Style)));
    // Always scrolls to the newest line, even if the user had scrolled up.
    txtHistory->verticalScrollBar()->setValue(txtHistory->verticalScrollBar()->maximum());
}

void TfrmChat::ListsChanged() {
    const auto fill = [this](QListWidget* List, const TWordList& IDs) {
        // The lists are rebuilt from scratch, so selections are saved by login ID and restored on
        // entries with the same ID.
        const std::vector<std::string> selected = SelectedIDs(List);
        List->clear();
        for (const std::string& id : IDs.Words()) {
            auto* item = new QListWidgetItem(QString::fromStdString(session_->Host().DisplayName(id)), List);
            item->setData(kIDRole, LoginIDData(id));
            item->setToolTip(PlainToolTip(id));
            item->setSelected(std::find(selected.begin(), selected.end(), id) != selected.end());
        }
    };
    fill(lstChatters, session_->Chatters);
    fill(lstInvited, session_->Invited);
}

void TfrmChat::CloseWindow() {
    // CloseWindow arrives from Close during a window-initiated close, and the flag keeps close()
    // from being re-entered.
    if (closing_) return;
    closing_ = true;
    close();
}

void TfrmChat::ShowWindow() {
    show();
    raise();
    activateWindow();
}

void TfrmChat::BringToFront() {
    // A minimized window is restored first; raise alone would not show it.
    if (isMinimized()) showNormal();
    ShowWindow();
}

void TfrmChat::closeEvent(QCloseEvent* Event) {
    // Setting the flag first makes the session's CloseWindow call return at once. A window closed
    // by the session finds it no longer registered and skips Close.
    closing_ = true;
    if (session_->Registered()) session_->Close();
    QWidget::closeEvent(Event);
}

bool TfrmChat::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == txtEntry && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        // Enter sends; Shift+Enter starts a new line within the message.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            SendEntry();
            // Consuming the key keeps the entry from also inserting a line break.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}
