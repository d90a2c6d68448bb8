/*
 * Implements the chat dialogs. The work is kept apart from the windows: TChatRequest and
 * CreateOpenForum send through TChatHost and report their stages through a TProgressText callback.
 * The dialogs gather the input, copy what the work needs, disable themselves and run it through
 * WithProgress. Message boxes and pauses let events run, so the work looks the chat up again by ID
 * before its steps. For the same reason, the dialogs close themselves only if a QPointer shows
 * they still exist.
 */
#include "ui/chat/ChatDialogs.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "crypto/CryptUtils.h"
#include "messaging/Letter.h"
#include "ui/chat/ChatForm.h"
#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/RichEdit.h"
#include "ui/common/strings.h"

namespace {

constexpr uint32_t kWarningOK = 0x30;
constexpr uint32_t kWarningOKCancel = 0x31;

// Runs Work behind a progress window owned by Owner; what Work raises is
// shown. The progress window goes even when Owner goes meanwhile.
void WithProgress(QWidget* Owner, const std::function<void(const TProgressText&)>& Work) {
    // Owner may be destroyed while Work runs, taking this child with it. The QPointer then reads
    // null, so both the callback and the delete below are harmless; deleting a null pointer does
    // nothing.
    QPointer<TfrmProgress> progress = new TfrmProgress(Owner);
    progress->show();
    Guarded([&] {
        Work([&progress](const std::string& Text) {
            if (progress) progress->SetMessage(Text);
        });
    });
    delete progress.data();
}

}  // namespace

// ---- TChatRequest

TChatRequest::TChatRequest(const std::vector<std::string>& Invitees)
    : Invitees(Invitees.begin(), Invitees.end()),
      ChatID(NewGUIDString()),
      ChatKey(RandomString(16)),
      IsNewChat(1) {}

// When adding people, IsNewChat keeps its default of 0 and Invitees starts empty until the user
// picks some.
TChatRequest::TChatRequest(const std::vector<std::string>& Members, std::string ChatID, std::string ChatKey)
    : Members(Members.begin(), Members.end()), ChatID(std::move(ChatID)), ChatKey(std::move(ChatKey)) {}

std::string TChatRequest::Caption() const {
    return std::string(MsgText(IsNewChat ? TMsg::sRequestChat : TMsg::sAddingChatters));
}

std::string TChatRequest::OKCaption() const {
    return std::string(MsgText(IsNewChat ? TMsg::sStart : TMsg::sAdd));
}

// The names follow the set's sorted ID order. For example, IDs "b" and "a" give the name of "a",
// then the separator, then the name of "b".
std::string TChatRequest::InviteesText(const TChatHost& Host) const {
    std::string text;
    for (const std::string& id : Invitees) {
        if (!text.empty()) text += MsgText(TMsg::sListSeparator);
        text += Host.DisplayName(id);
    }
    return text;
}

void TChatRequest::Execute(TChatHost& Host, const std::string& Message, const TProgressText& Progress) {
    if (IsNewChat) {
        // The chat window is opened before the server is asked, so a failure below must take it
        // down again before rethrowing.
        TChatSession* chat = Host.OpenChat({TChatOrigin::Own, "", Message, ChatID, ChatKey, ""});
        Progress(std::string(MsgText(TMsg::sCreatingChat)));
        try {
            Host.CreateChat(ChatID, TChatKind::ckChat, "");
        } catch (...) {
            // A chat the server never heard of has nothing to close.
            chat->Abandon();
            chat->View().CloseWindow();
            throw;
        }
        Host.Pause().Pause(500);
    }
    Progress(std::string(MsgText(TMsg::sCallingFriends)));
    const std::string own = Host.Engine().OwnID();
    // Iterating the set asks the invitees in sorted ID order, with no duplicates.
    for (const std::string& id : Invitees) {
        // Boxes and pauses let events in: the chat may have ended.
        if (!Host.FindChat(ChatID)) return;
        if (Members.count(id)) {
            MessageBoxModal(FormatMsg(TMsg::sAlreadyMember, PeerTextToUtf8(id)), MsgText(TMsg::sWarning),
                            kWarningOK);
            continue;
        }
        const TFriend* buddy = Host.Engine().Friends ? Host.Engine().Friends->FindFriend(id) : nullptr;
        // Someone who is not a friend is skipped without a word. When the engine has no friends
        // list at all, every invitee is skipped.
        if (!buddy) continue;
        // A friend who is not online is invited only if the user answers OK. Any other answer
        // skips that friend.
        if (buddy->State != psOnline && MessageBoxModal(FormatMsg(TMsg::sInviteOffline, PeerTextToUtf8(id)),
                                                        MsgText(TMsg::sWarning), kWarningOKCancel) != mrOK)
            continue;
        // The user's own ID is caught only here, after the earlier checks. The chat is also
        // checked again, because the box above let events run.
        if (id == own || !Host.FindChat(ChatID)) continue;
        // A failed invitation is skipped and never recorded as invited.
        if (!Host.InviteToChat(id, Message, ChatID, ChatKey)) continue;
        Host.Pause().Pause(250);
        // The invitee is recorded only if the chat survived the pause.
        if (TChatSession* chat = Host.FindChat(ChatID)) chat->AddInvited(id);
    }
    // For added chatters, this brings back the window of the chat that is already running.
    if (TChatSession* chat = Host.FindChat(ChatID)) chat->View().ShowWindow();
}

// ---- TfrmRequestChat

TfrmRequestChat::TfrmRequestChat(TChatHost& Host, QWidget* Owner, TChatRequest Request)
    : QWidget(Owner, Qt::Dialog), host_(Host), request_(std::move(Request)) {
    SetUpChatWindow(this, "frmRequestChat", request_.Caption(), Host, "610");

    txtMessage = new TRichEdit(this);
    txtMessage->SetMaxLength(kMessageLength);
    txtMessage->setObjectName("txtMessage");
    txtMessage->setTabChangesFocus(true);
    txtChatters = new QLineEdit(this);
    txtChatters->setObjectName("txtChatters");
    txtChatters->setReadOnly(true);
    btnSelectChatters = NewButton(this, "btnSelectChatters", "...");
    btnSelectChatters->setToolTip(QString::fromStdString(std::string(MsgText(TMsg::sSelectChatters))));
    // The button is as wide as its "..." text plus 24 pixels.
    btnSelectChatters->setFixedWidth(btnSelectChatters->fontMetrics().horizontalAdvance("...") + 24);
    btnOK = NewButton(this, "btnOK", Q(request_.OKCaption()));
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", "Cancel");

    auto* chatters = new QHBoxLayout;
    chatters->addWidget(txtChatters, 1);
    chatters->addWidget(btnSelectChatters);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new QLabel("Chat with:", this));
    layout->addLayout(chatters);
    layout->addSpacing(4);
    layout->addWidget(new QLabel("Enter a message to send with your request:", this));
    layout->addWidget(txtMessage, 1);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));

    txtChatters->setText(QString::fromStdString(request_.InviteesText(host_)));
    connect(btnSelectChatters, &QPushButton::clicked, this, &TfrmRequestChat::SelectChatters);
    connect(btnOK, &QPushButton::clicked, this, &TfrmRequestChat::Execute);
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    resize(360, 250);
    CenterForm(this);
    txtMessage->setFocus();
}

void TfrmRequestChat::SelectChatters() {
    // The picker works on a vector, so the set is copied out. A cancelled pick leaves Invitees
    // unchanged. An accepted one is turned back into a set, which drops duplicates and sorts.
    std::vector<std::string> ids(request_.Invitees.begin(), request_.Invitees.end());
    if (!host_.SelectFriends(this, std::string(MsgText(TMsg::sSelectChatters)), ids)) return;
    request_.Invitees = std::set<std::string>(ids.begin(), ids.end());
    txtChatters->setText(QString::fromStdString(request_.InviteesText(host_)));
}

void TfrmRequestChat::Execute() {
    QPointer<TfrmRequestChat> self(this);
    // Disabling the dialog stops a second OK while the work runs.
    setEnabled(false);
    const std::string message = WireText(txtMessage->toPlainText());
    // The request is taken out, so the work does not depend on this window,
    // which may go with its owner while boxes and pauses let events in.
    TChatRequest request = request_;
    // host_ is a reference member. Copying it keeps the lambda from reaching through this.
    TChatHost& host = host_;
    // The progress window belongs to the dialog's owner, not to the dialog.
    WithProgress(parentWidget(),
                 [&](const TProgressText& Progress) { request.Execute(host, message, Progress); });
    if (self) close();
}

TfrmRequestChat* OpenChatRequest(TChatHost& Host, QWidget* Owner, const std::vector<std::string>& LoginIDs) {
    auto* dialog = new TfrmRequestChat(Host, Owner, TChatRequest(LoginIDs));
    Host.Adopt(dialog);
    dialog->show();
    return dialog;
}

TfrmRequestChat* OpenAddChatters(TChatHost& Host, QWidget* Owner, const std::vector<std::string>& Members,
                                 const std::string& ChatID, const std::string& ChatKey) {
    auto* dialog = new TfrmRequestChat(Host, Owner, TChatRequest(Members, ChatID, ChatKey));
    Host.Adopt(dialog);
    dialog->show();
    return dialog;
}

// ---- TfrmChatReply

TfrmChatReply::TfrmChatReply(TChatHost& Host, QWidget* Owner, const TRequest& Invitation)
    : QWidget(Owner, Qt::Dialog), host_(Host) {
    SetUpChatWindow(this, "frmChatReply", "Chat Response", Host, "600");
    // The invitation's sender, Data1, Data2 and Data3 become the moderator, topic, chat ID and
    // key.
    Moderator = Invitation.Sender;
    Topic = Invitation.Data1;
    ChatID = Invitation.Data2;
    ChatKey = Invitation.Data3;

    // Each text box is read-only, frameless, plain text, and painted like the form behind it.
    const auto box = [this](const char* Name) {
        auto* edit = new QTextEdit(this);
        edit->setObjectName(QString::fromLatin1(Name));
        edit->setReadOnly(true);
        edit->setAcceptRichText(false);
        edit->setFrameShape(QFrame::NoFrame);
        PaintAsForm(edit);
        return edit;
    };
    txtIntro = box("txtIntro");
    // The box is tall enough for two lines plus 10 pixels.
    txtIntro->setFixedHeight(txtIntro->fontMetrics().lineSpacing() * 2 + 10);
    txtMessage = box("txtMessage");
    btnOK = NewButton(this, "btnOK", "Join It");
    btnOK->setDefault(true);
    btnIgnore = NewButton(this, "btnIgnore", "Ignore It");

    auto* picture = new QLabel(this);
    picture->setPixmap(ProgramIcon().pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(txtIntro);
    texts->addWidget(txtMessage, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(picture);
    body->addSpacing(6);
    body->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(body, 1);
    layout->addLayout(ButtonRow({btnOK, btnIgnore}));

    // Both texts come from the inviter: shown exactly as they are.
    SetPlainText(FormatMsg(TMsg::sChatInvitation, Host.DisplayName(Moderator)), txtIntro);
    QFont intro = txtIntro->font();
    intro.setBold(true);
    txtIntro->setFont(intro);
    SetPlainText(Topic, txtMessage);

    connect(btnOK, &QPushButton::clicked, this, &TfrmChatReply::Join);
    connect(btnIgnore, &QPushButton::clicked, this, &QWidget::close);
    resize(380, 200);
    CenterForm(this);
}

void TfrmChatReply::Join() {
    Guarded([this] {
        // OpenChat's result is used straight away. Guarded takes anything that raises, so the
        // close below still runs.
        host_.OpenChat({TChatOrigin::Invited, Moderator, Topic, ChatID, ChatKey, ""})->View().ShowWindow();
    });
    // The dialog closes whether or not the join went through.
    close();
}

// ---- forums

TChatSession* CreateOpenForum(TChatHost& Host, const std::string& Title, const std::string& Description,
                              const TProgressText& Progress) {
    // The stage message is shown even when an open forum is only brought to the front.
    Progress(std::string(MsgText(TMsg::sCreatingForum)));
    if (TChatSession* open = Host.FindChat(Title)) {
        open->View().BringToFront();
        return open;
    }
    // The title doubles as the forum's chat ID. This is why an open window under the same title is
    // found by FindChat above.
    TChatSession* forum = Host.OpenChat({TChatOrigin::ForumCreated, "", "", Title, "", Description});
    try {
        Host.CreateChat(Title, TChatKind::ckForum, Description);
    } catch (...) {
        forum->Abandon();
        forum->View().CloseWindow();
        throw;
    }
    Host.Pause().Pause(500);
    // A refusal may have closed it during the pause.
    forum = Host.FindChat(Title);
    if (forum) forum->View().ShowWindow();
    // This may be null if the forum closed during the pause.
    return forum;
}

TfrmForumCreate::TfrmForumCreate(TChatHost& Host, QWidget* Owner) : QWidget(Owner, Qt::Dialog), host_(Host) {
    SetUpChatWindow(this, "frmForumCreate", "Create An Open Discussion Forum", Host, "620");
    txtTitle = new QLineEdit(this);
    txtTitle->setObjectName("txtTitle");
    txtTitle->setMaxLength(kTitleLength);
    txtDescription = new QLineEdit(this);
    txtDescription->setObjectName("txtDescription");
    txtDescription->setMaxLength(kDescriptionLength);
    btnOK = NewButton(this, "btnOK", "Create");
    btnOK->setDefault(true);
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    // OK starts disabled and follows the title. A title of only spaces keeps it off.
    btnOK->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new QLabel("Title of discussion:", this));
    layout->addWidget(txtTitle);
    layout->addSpacing(4);
    layout->addWidget(new QLabel("Description:", this));
    layout->addWidget(txtDescription);
    layout->addStretch();
    layout->addLayout(ButtonRow({btnOK, btnCancel}));

    // A forum needs a title.
    connect(txtTitle, &QLineEdit::textChanged, this,
            [this](const QString& Text) { btnOK->setEnabled(!Text.trimmed().isEmpty()); });
    connect(btnOK, &QPushButton::clicked, this, &TfrmForumCreate::Create);
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    resize(340, 170);
    CenterForm(this);
}

void TfrmForumCreate::Create() {
    // Create is public, so the blank-title check is repeated here and does not rest on the
    // button's state.
    if (txtTitle->text().trimmed().isEmpty()) return;
    QPointer<TfrmForumCreate> self(this);
    setEnabled(false);
    // The blank check trims, but the title travels untrimmed. For example, " Chess " is sent with
    // its spaces.
    const std::string title = txtTitle->text().toStdString();
    const std::string description = txtDescription->text().toStdString();
    TChatHost& host = host_;
    // Here the progress window belongs to this dialog, unlike in the chat request dialog.
    WithProgress(this,
                 [&](const TProgressText& Progress) { CreateOpenForum(host, title, description, Progress); });
    // The dialog closes whether or not the forum was made.
    if (self) close();
}

TfrmForumCreate* OpenForumCreate(TChatHost& Host, QWidget* Owner) {
    auto* dialog = new TfrmForumCreate(Host, Owner);
    Host.Adopt(dialog);
    dialog->show();
    return dialog;
}
