/*
 * Builds and runs the letter window in four modes: composing a new letter, reading a stored one,
 * replying, and an unattended mode that sends without ever showing the window. The constructor
 * builds the widgets and connects them, and ApplyMode shows or hides them by mode. The letter's
 * state and its rules are held by window_, which the form reads for its captions, recipients and
 * attachments, and which PerformSend runs with the form itself. BeginSend, Progress, RunWork and
 * EndSend keep a progress window open and sending disabled for the duration of a send.
 * FollowSelection mirrors the editor's current character and block format into the formatting
 * toolbar after each cursor or format change.
 */
#include "ui/letters/MessageForm.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "messaging/Letter.h"
#include "ui/common/ClientData.h"
#include "ui/common/Dropper.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MenuPainter.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/RichEdit.h"
#include "ui/common/RichTextQt.h"
#include "ui/common/Utilities.h"
#include "ui/common/strings.h"
#include "ui/letters/AttachInfoForm.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/VoiceForms.h"

namespace {

constexpr int32_t kMaxTextLength = 1024;
// The sizes listed in the size box; a typed size may be any whole number from kMinFontSize to
// kMaxFontPoints.
constexpr int kFontSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
// The sizes a typed value may take, as the RTF reader keeps them.
constexpr int kMinFontSize = 1;

QAction* MenuAction(QMenu* Menu, const char* Name, const QString& Text, TMenuPicture Picture) {
    return AddMenuItem(Menu, Name, Text, MenuPictureIndex(Picture));
}

}  // namespace

// The panel stretches (factor 1) over the status bar's width left after the fixed-width status
// panel; plain-text format shows the signature text literally, never as markup.
QLabel* NewSignaturePanel(QStatusBar* Bar, int MinimumWidth) {
    auto* panel = new QLabel(Bar);
    panel->setObjectName("pnlSignature");
    panel->setTextFormat(Qt::PlainText);
    panel->setMinimumWidth(MinimumWidth);
    panel->setContentsMargins(4, 1, 0, 0);
    Bar->addWidget(panel, 1);
    return panel;
}

void ShowSignaturePanel(QLabel* Panel, const TSignatureView& View) {
    Panel->setText(Q(View.Text));
    QPalette palette = Panel->palette();
    // An invalid view colour means the palette's ordinary text colour is used.
    palette.setColor(QPalette::WindowText,
                     View.Colour.isValid() ? View.Colour : palette.color(QPalette::Text));
    Panel->setPalette(palette);
}

// ---- Making the window

TfrmMessage* TfrmMessage::CreateNew(QWidget* Owner, TLetterHost& Host,
                                    const std::vector<std::string>& Recipients,
                                    const std::vector<std::string>& Files) {
    // InitNew must run before TakeOptionsFont and Refresh, which read the recipients, attachments
    // and options from window_.
    auto* form = new TfrmMessage(Owner, Host, TMessageMode::New);
    form->window_.InitNew(Recipients, Files);
    form->TakeOptionsFont(true);
    form->Refresh();
    form->show();
    form->txtMessage->setFocus();
    return form;
}

TfrmMessage* TfrmMessage::CreateRead(QWidget* Owner, TLetterHost& Host,
                                     std::unique_ptr<TDispatchStore> Letter) {
    auto* form = new TfrmMessage(Owner, Host, TMessageMode::Read);
    // The body pointer is taken while Letter still holds the letter; after the move only window_
    // owns it.
    const TRichMessage* body = Letter->Body.get();
    form->window_.InitRead(std::move(Letter));
    // No options font is applied when reading, so the letter keeps its own formatting; focus goes
    // to the toolbar because the text is read-only.
    if (body) ShowInRichEdit(*body, *form->txtMessage);
    form->Refresh();
    form->show();
    form->tbMain->setFocus();
    return form;
}

TfrmMessage* TfrmMessage::CreateRead(QWidget* Owner, TLetterHost& Host, const TDispatchIdx& Entry) {
    // Messages() raises ELetterError when no store is loaded, and no window is made then.
    return CreateRead(Owner, Host, Host.Messages().LoadMessage(Entry));
}

TfrmMessage* TfrmMessage::CreateReply(QWidget* Owner, TLetterHost& Host, const TDispatchStore& Letter) {
    auto* form = new TfrmMessage(Owner, Host, TMessageMode::Reply);
    form->window_.InitReply(Letter);
    // The quoted text comes from the letter window_ kept, not from the Letter argument.
    if (const TDispatchStore* quoted = form->window_.Letter(); quoted && quoted->Body)
        ShowInRichEdit(*quoted->Body, *form->txtMessage);
    // With the IncludeReply option set, the options' background is not applied, so the quoted body
    // keeps its own.
    form->TakeOptionsFont(!Host.Engine().Options->Values().IncludeReply);
    form->Refresh();
    form->show();
    form->txtMessage->setFocus();
    return form;
}

bool TfrmMessage::CreateAndSend(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients,
                                const std::vector<std::string>& Files, bool EncryptOwnCopies) {
    // The form lives on the stack and is never shown; Unattended mode keeps WA_DeleteOnClose off,
    // and the form is destroyed when this function returns.
    TfrmMessage form(Owner, Host, TMessageMode::Unattended);
    form.window_.InitNew(Recipients, Files);
    form.window_.EncryptOwnCopies = EncryptOwnCopies;
    form.TakeOptionsFont(true);
    return form.window_.PerformSend(form);
}

TfrmMessage::TfrmMessage(QWidget* Owner, TLetterHost& Host, TMessageMode Mode)
    : QWidget(Owner, Qt::Window), window_(Host, Mode) {
    setObjectName("frmMessage");
    // Every other mode deletes itself on close; an unattended form lives on the stack, so it must
    // not.
    if (Mode != TMessageMode::Unattended) setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(500, 220);
    ApplyFormColour(this);

    // The order matters: BuildMenus sets btnFromActions's menu, which BuildFields makes, and
    // ApplyMode touches widgets made by all three builders and by the lines below.
    BuildToolbars();
    BuildFields();
    txtMessage = new TRichEdit(this);
    txtMessage->setObjectName("txtMessage");
    txtMessage->SetMaxLength(kMaxTextLength);
    txtMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtMessage->setContextMenuPolicy(Qt::CustomContextMenu);
    lstAttachments = new QListWidget(this);
    lstAttachments->setObjectName("lstAttachments");
    lstAttachments->setViewMode(QListView::ListMode);
    lstAttachments->setFlow(QListView::LeftToRight);
    lstAttachments->setWrapping(true);
    lstAttachments->setIconSize(QSize(16, 16));
    lstAttachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstAttachments->setContextMenuPolicy(Qt::CustomContextMenu);
    lstAttachments->setFixedHeight(64);
    lstAttachments->hide();
    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    statusBar->setSizeGripEnabled(true);
    pnlStatus = new QLabel(statusBar);
    pnlStatus->setObjectName("pnlStatus");
    pnlStatus->setTextFormat(Qt::PlainText);
    pnlStatus->setFixedWidth(200);
    statusBar->addWidget(pnlStatus);
    pnlSignature = NewSignaturePanel(statusBar, 100);
    BuildMenus();

    // The fields panel is found by the name BuildFields gave it.
    auto* fields = findChild<QWidget*>("pnlFields");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tbMain);
    layout->addWidget(tbFonts);
    layout->addWidget(fields);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(6, 4, 6, 4);
    body->setSpacing(4);
    body->addWidget(txtMessage, 1);
    body->addWidget(lstAttachments);
    layout->addLayout(body, 1);
    layout->addWidget(statusBar);

    // Both signals are needed: a format change at a fixed position and a cursor move to
    // differently formatted text must each update the toolbar.
    connect(txtMessage, &QTextEdit::currentCharFormatChanged, this, [this] { FollowSelection(); });
    connect(txtMessage, &QTextEdit::cursorPositionChanged, this, [this] { FollowSelection(); });
    connect(txtMessage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { mnuMessage->popup(txtMessage->mapToGlobal(At)); });
    connect(lstAttachments, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { mnuAttachments->popup(lstAttachments->mapToGlobal(At)); });
    connect(lstAttachments, &QListWidget::itemDoubleClicked, this, [this] {
        // While composing, the list holds the user's own files, so only a received or stored
        // letter opens attachments on double-click.
        if (!window_.Composing()) OpenSelected();
    });
    // Files may be dropped only while composing; folders are accepted and their subfolders walked.
    if (window_.Composing()) {
        textDropper_ = new TFileDropper(txtMessage, this);
        listDropper_ = new TFileDropper(lstAttachments, this);
        for (TFileDropper* dropper : {textDropper_, listDropper_}) {
            dropper->AllowDir = true;
            dropper->SubFolders = true;
            dropper->OnDrop = [this](TFileDropper&, const std::vector<std::string>& Files, QPoint) {
                Dropped(Files);
            };
        }
    }
    window_.Host().AddHelpKey(this, "500");

    ApplyMode();
    resize(620, 460);
    CenterForm(this);
}

TfrmMessage::~TfrmMessage() {
    // A progress window still open from a send is deleted here; deleting a child removes it from
    // its parent, so Qt does not delete it again.
    delete progress_;
}

void TfrmMessage::BuildToolbars() {
    tbMain = new QToolBar(this);
    tbMain->setObjectName("tbMain");
    tbMain->setIconSize(QSize(16, 16));
    btnSend = NewToolButton(tbMain, "btnSend", tr("Send"), tr("Send the message (Ctrl+S)"));
    btnAttach = NewToolButton(tbMain, "btnAttach", tr("Attach"), tr("Attach files"));
    btnReply = NewToolButton(tbMain, "btnReply", tr("Reply"), tr("Reply to the message (Ctrl+R)"));
    btnSign = NewToolButton(tbMain, "btnSign", tr("Sign"), tr("Sign the message with your key"));
    btnSign->setCheckable(true);
    btnClose = NewToolButton(tbMain, "btnClose", tr("Close"));
    // The actions made by addWidget and addSeparator are the toolbar's children, so naming them
    // lets ApplyMode find them with findChild; the Close button is never hidden and so stays
    // unnamed.
    tbMain->addWidget(btnSend)->setObjectName("actSend");
    tbMain->addSeparator()->setObjectName("sepSend");
    tbMain->addWidget(btnAttach)->setObjectName("actAttach");
    tbMain->addSeparator()->setObjectName("sepAttach");
    tbMain->addWidget(btnReply)->setObjectName("actReply");
    tbMain->addSeparator()->setObjectName("sepReply");
    tbMain->addWidget(btnSign)->setObjectName("actSign");
    tbMain->addSeparator()->setObjectName("sepSign");
    tbMain->addWidget(btnClose);
    connect(btnSend, &QToolButton::clicked, this, [this] { Send(); });
    connect(btnAttach, &QToolButton::clicked, this, [this] { AttachFiles(); });
    connect(btnReply, &QToolButton::clicked, this, [this] { ReplyToLetter(); });
    connect(btnClose, &QToolButton::clicked, this, &QWidget::close);
    // ApplyMode sets the checked state from SignLetter, which comes back through this slot with
    // the same value.
    connect(btnSign, &QToolButton::toggled, this, [this](bool Down) { window_.SignLetter = Down; });

    tbFonts = new QToolBar(this);
    tbFonts->setObjectName("tbFonts");
    cboFontName = new QComboBox(tbFonts);
    cboFontName->setObjectName("cboFontName");
    cboFontName->setEditable(true);
    // NoInsert keeps typed names and sizes out of the lists; textActivated fires on Enter or a
    // pick.
    cboFontName->setInsertPolicy(QComboBox::NoInsert);
    cboFontName->addItems(QFontDatabase::families());
    cboFontName->setMinimumContentsLength(14);
    cboFontName->setToolTip(tr("Font"));
    cboFontSize = new QComboBox(tbFonts);
    cboFontSize->setObjectName("cboFontSize");
    cboFontSize->setEditable(true);
    cboFontSize->setInsertPolicy(QComboBox::NoInsert);
    for (int size : kFontSizes)
        cboFontSize->addItem(QString::number(size));
    cboFontSize->setMinimumContentsLength(3);
    cboFontSize->setToolTip(tr("Font size"));
    btnFontColor = NewToolButton(tbFonts, "btnFontColor", QStringLiteral("F"), tr("Text colour"));
    btnBGColor = NewToolButton(tbFonts, "btnBGColor", QStringLiteral("BG"), tr("Background colour"));
    btnStyleBold = NewToolButton(tbFonts, "btnStyleBold", QStringLiteral("B"), tr("Bold"));
    btnStyleItalic = NewToolButton(tbFonts, "btnStyleItalic", QStringLiteral("I"), tr("Italic"));
    btnStyleUnderline = NewToolButton(tbFonts, "btnStyleUnderline", QStringLiteral("U"), tr("Underline"));
    btnStyleStrikeout = NewToolButton(tbFonts, "btnStyleStrikeout", QStringLiteral("S"), tr("Strike out"));
    btnAlignLeft = NewToolButton(tbFonts, "btnAlignLeft", tr("Left"), tr("Align left"));
    btnAlignMiddle = NewToolButton(tbFonts, "btnAlignMiddle", tr("Centre"), tr("Centre"));
    btnAlignRight = NewToolButton(tbFonts, "btnAlignRight", tr("Right"), tr("Align right"));
    QFont font = btnStyleBold->font();
    font.setBold(true);
    btnStyleBold->setFont(font);
    font = btnStyleItalic->font();
    font.setItalic(true);
    btnStyleItalic->setFont(font);
    font = btnStyleUnderline->font();
    font.setUnderline(true);
    btnStyleUnderline->setFont(font);
    font = btnStyleStrikeout->font();
    font.setStrikeOut(true);
    btnStyleStrikeout->setFont(font);
    for (QToolButton* b : {btnStyleBold, btnStyleItalic, btnStyleUnderline, btnStyleStrikeout, btnAlignLeft,
                           btnAlignMiddle, btnAlignRight})
        b->setCheckable(true);
    // Auto-exclusive buttons leave exactly one alignment checked once any is.
    for (QToolButton* b : {btnAlignLeft, btnAlignMiddle, btnAlignRight})
        b->setAutoExclusive(true);
    tbFonts->addWidget(cboFontName);
    tbFonts->addWidget(cboFontSize);
    tbFonts->addSeparator();
    tbFonts->addWidget(btnFontColor);
    tbFonts->addWidget(btnBGColor);
    tbFonts->addSeparator();
    for (QToolButton* b : {btnStyleBold, btnStyleItalic, btnStyleUnderline, btnStyleStrikeout})
        tbFonts->addWidget(b);
    tbFonts->addSeparator();
    for (QToolButton* b : {btnAlignLeft, btnAlignMiddle, btnAlignRight})
        tbFonts->addWidget(b);

    connect(cboFontName, &QComboBox::textActivated, this,
            [this](const QString& Name) { ApplyFontName(Name); });
    connect(cboFontSize, &QComboBox::textActivated, this,
            [this](const QString& Size) { ApplyFontSize(Size); });
    connect(btnFontColor, &QToolButton::clicked, this, [this] { PickFontColor(); });
    connect(btnBGColor, &QToolButton::clicked, this, [this] { PickBackground(); });
    for (QToolButton* b : {btnStyleBold, btnStyleItalic, btnStyleUnderline, btnStyleStrikeout})
        connect(b, &QToolButton::clicked, this, [this] { ApplyStyle(); });
    connect(btnAlignLeft, &QToolButton::clicked, this,
            [this] { ApplyAlignment(Qt::AlignLeft | Qt::AlignAbsolute); });
    connect(btnAlignMiddle, &QToolButton::clicked, this, [this] { ApplyAlignment(Qt::AlignHCenter); });
    connect(btnAlignRight, &QToolButton::clicked, this,
            [this] { ApplyAlignment(Qt::AlignRight | Qt::AlignAbsolute); });
}

void TfrmMessage::BuildFields() {
    auto* panel = new QWidget(this);
    panel->setObjectName("pnlFields");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(6, 6, 6, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    const auto field = [panel](const char* Name) {
        QLineEdit* edit = NewEdit(panel, Name);
        // All three fields are read-only; the recipients change only through SelectRecipients.
        edit->setReadOnly(true);
        return edit;
    };
    lblFrom = new QLabel(tr("From:"), panel);
    lblFrom->setObjectName("lblFrom");
    txtFrom = field("txtFrom");
    btnFromActions = NewToolButton(panel, "btnFromActions", tr("Actions"), tr("What to do about the sender"));
    btnFromActions->setPopupMode(QToolButton::InstantPopup);
    btnFromActions->setAutoRaise(false);
    lblTo = new QLabel(tr("To:"), panel);
    lblTo->setObjectName("lblTo");
    txtTo = field("txtTo");
    btnSelectTo = NewToolButton(panel, "btnSelectTo", QStringLiteral("..."), tr("Select the recipients"));
    btnSelectTo->setAutoRaise(false);
    lblDate = new QLabel(tr("Date:"), panel);
    lblDate->setObjectName("lblDate");
    txtDate = field("txtDate");
    grid->addWidget(lblFrom, 0, 0);
    grid->addWidget(txtFrom, 0, 1);
    grid->addWidget(btnFromActions, 0, 2);
    grid->addWidget(lblTo, 1, 0);
    grid->addWidget(txtTo, 1, 1);
    grid->addWidget(btnSelectTo, 1, 2);
    grid->addWidget(lblDate, 2, 0);
    grid->addWidget(txtDate, 2, 1);
    grid->setColumnStretch(1, 1);
    connect(btnSelectTo, &QToolButton::clicked, this, [this] { SelectRecipients(); });
}

void TfrmMessage::BuildMenus() {
    mnuMessage = new QMenu(this);
    mnuMessage->setObjectName("mnuMessage");
    mnuSend = MenuAction(mnuMessage, "mnuSend", tr("Send"), TMenuPicture::Send);
    mnuSend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuReply = MenuAction(mnuMessage, "mnuReply", tr("Reply"), TMenuPicture::Reply);
    mnuReply->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    mnuMessage->addSeparator()->setObjectName("mnuReplyDivider");
    mnuClose = MenuAction(mnuMessage, "mnuClose", tr("Close"), TMenuPicture::Logoff);
    // Added to the window with a window-wide context, Ctrl+S and Ctrl+R work while the context
    // menu is closed.
    for (QAction* a : {mnuSend, mnuReply}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    connect(mnuSend, &QAction::triggered, this, [this] { Send(); });
    connect(mnuReply, &QAction::triggered, this, [this] { ReplyToLetter(); });
    connect(mnuClose, &QAction::triggered, this, &QWidget::close);

    mnuAttachments = new QMenu(this);
    mnuAttachments->setObjectName("mnuAttachments");
    mnuAttach = MenuAction(mnuAttachments, "mnuAttach", tr("Attach..."), TMenuPicture::Attach);
    mnuDelete = MenuAction(mnuAttachments, "mnuDelete", tr("Delete"), TMenuPicture::Delete);
    mnuProperties = MenuAction(mnuAttachments, "mnuProperties", tr("Properties..."), TMenuPicture::Details);
    mnuSave = MenuAction(mnuAttachments, "mnuSave", tr("Save..."), TMenuPicture::Save);
    mnuOpen = MenuAction(mnuAttachments, "mnuOpen", tr("Open..."), TMenuPicture::Open);
    connect(mnuAttach, &QAction::triggered, this, [this] { AttachFiles(); });
    connect(mnuDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(mnuProperties, &QAction::triggered, this, [this] { ShowProperties(); });
    connect(mnuSave, &QAction::triggered, this, [this] { SaveSelected(); });
    connect(mnuOpen, &QAction::triggered, this, [this] { OpenSelected(); });

    mnuFromActions = new QMenu(this);
    mnuFromActions->setObjectName("mnuFromActions");
    mnuIgnore = MenuAction(mnuFromActions, "mnuIgnore", tr("Ignore"), TMenuPicture::Ignore);
    mnuRequestFriendship = MenuAction(mnuFromActions, "mnuRequestFriendship", tr("Request Friendship..."),
                                      TMenuPicture::AddFriend);
    mnuRequestChat = MenuAction(mnuFromActions, "mnuRequestChat", tr("Request Chat..."), TMenuPicture::Chat);
    mnuVoiceMessage =
        MenuAction(mnuFromActions, "mnuVoiceMessage", tr("Voice Message To..."), TMenuPicture::Voice);
    btnFromActions->setMenu(mnuFromActions);
    for (QMenu* menu : {mnuMessage, mnuAttachments, mnuFromActions})
        ApplyMenuPainter(menu);
    const std::pair<QAction*, TSenderAction> actions[] = {
        {mnuIgnore, TSenderAction::Ignore},
        {mnuRequestFriendship, TSenderAction::RequestFriendship},
        {mnuRequestChat, TSenderAction::RequestChat}};
    // Each sender action is enabled only when the host can run it; which = which copies the
    // binding into the lambda.
    for (const auto& [action, which] : actions) {
        action->setEnabled(window_.Host().CanRunSenderAction(which));
        connect(action, &QAction::triggered, this, [this, which = which] {
            // The action's window is owned by this window's parent, not by this window.
            window_.Host().RunSenderAction(parentWidget(), which, window_.FromID());
        });
    }
    connect(mnuVoiceMessage, &QAction::triggered, this,
            [this] { ShowVoiceRecorderTo(parentWidget(), window_.Host(), window_.FromID()); });
}

void TfrmMessage::ApplyMode() {
    const TMessageMode mode = window_.Mode();
    // New, Reply and Unattended all count as composing here; only Read differs.
    const bool read = mode == TMessageMode::Read;
    const auto showAction = [this](const char* Name, bool Visible) {
        if (auto* a = tbMain->findChild<QAction*>(QLatin1String(Name))) a->setVisible(Visible);
    };
    // Reading: nothing to send, attach, sign or format; the sender's actions.
    showAction("actSend", !read);
    showAction("sepSend", !read);
    mnuSend->setVisible(!read);
    mnuSend->setEnabled(!read);
    showAction("actAttach", !read);
    showAction("sepAttach", !read);
    mnuAttach->setVisible(!read);
    mnuDelete->setVisible(!read);
    showAction("actSign", !read);
    showAction("sepSign", !read);
    tbFonts->setVisible(!read);
    btnFromActions->setVisible(read);
    // Recipients can be chosen only when composing and when the host supports the friend picker.
    btnSelectTo->setEnabled(!read && window_.Host().CanSelectFriends());
    txtMessage->setReadOnly(read);
    // Composing: no date, nothing to save or open, nothing to reply to.
    showAction("actReply", read);
    showAction("sepReply", read);
    mnuReply->setVisible(read);
    mnuReply->setEnabled(read);
    for (QAction* a : mnuMessage->actions())
        if (a->objectName() == QLatin1String("mnuReplyDivider")) a->setVisible(read);
    lblDate->setVisible(read);
    txtDate->setVisible(read);
    mnuSave->setVisible(read);
    mnuOpen->setVisible(read);
    btnSign->setChecked(window_.SignLetter);
}

// Background is false when the text already carries a background to keep.
void TfrmMessage::TakeOptionsFont(bool Background) {
    const TOptions options = window_.Host().Engine().Options->Values();
    TRtfCharFormat format;
    format.FontName = options.MessageFont;
    // The options' size is converted to points and doubled into half-points; 10 points becomes 20,
    // and dividing by 2.0 below gives back 10.0.
    format.FontSize = MessageFontPoints(options.MessageFontSize) * 2;
    format.Color = static_cast<uint32_t>(options.MessageColor);
    format.Bold = options.MessageFontStyle.Bold;
    format.Italic = options.MessageFontStyle.Italic;
    format.Underline = options.MessageFontStyle.Underline;
    format.StrikeOut = options.MessageFontStyle.StrikeOut;
    const QTextCharFormat qt = CharFormatOf(format);
    // The default font is set only on an empty document, so quoted text keeps its fonts; the merge
    // still makes new typing use the options' font.
    if (txtMessage->document()->isEmpty()) {
        QFont font(Q(options.MessageFont));
        font.setPointSizeF(format.FontSize / 2.0);
        txtMessage->document()->setDefaultFont(font);
    }
    txtMessage->mergeCurrentCharFormat(qt);
    if (Background) SetTextBackground(*txtMessage, ColorFromValue(options.MessageBGColor));
    // FollowSelection shows the merged format on the toolbar.
    FollowSelection();
}

void TfrmMessage::Refresh() {
    setWindowTitle(DisplayText(window_.Caption()));
    txtFrom->setText(DisplayText(window_.FromLine()));
    txtTo->setText(DisplayText(window_.ToLine()));
    txtTo->setCursorPosition(0);
    txtDate->setText(Q(window_.DateLine()));
    ShowSignaturePanel(pnlSignature, window_.Signature());
    RefreshAttachments();
    FollowSelection();
}

void TfrmMessage::RefreshAttachments() {
    lstAttachments->clear();
    // The enciphered test applies to the whole letter; with no letter (composing a new one) the
    // entries are the user's own files.
    const bool enciphered = window_.Letter() && !window_.Letter()->AttachmentsKey.empty();
    for (const TAttachmentEntry& e : window_.Attachments()) {
        // An enciphered copy says nothing of its type; its name does.
        auto* item =
            new QListWidgetItem(GetFileIcon(enciphered ? e.Name : e.Path), DisplayText(e.Name), lstAttachments);
        // The path's bytes: a file name need not be UTF-8.
        item->setData(Qt::UserRole, QByteArray::fromStdString(e.Path));
        if (!enciphered) item->setToolTip(PlainToolTip(e.Path));
    }
    // The list takes space only when there is something to show.
    lstAttachments->setVisible(lstAttachments->count() > 0);
}

std::vector<std::string> TfrmMessage::SelectedPaths() const {
    std::vector<std::string> paths;
    for (int i = 0; i < lstAttachments->count(); ++i)
        if (lstAttachments->item(i)->isSelected())
            paths.push_back(lstAttachments->item(i)->data(Qt::UserRole).toByteArray().toStdString());
    return paths;
}

// ---- Sending

bool TfrmMessage::Send() {
    // A send already under way (progress_ set) blocks another, as does any mode that is not
    // composing.
    if (!window_.Composing() || progress_) return false;
    if (!window_.PerformSend(*this)) {
        // Those who are no friends were taken off.
        txtTo->setText(DisplayText(window_.ToLine()));
        txtTo->setCursorPosition(0);
        return false;
    }
    // An unattended form is never shown and lives on the stack, so it is not closed.
    if (window_.Mode() != TMessageMode::Unattended) close();
    return true;
}

std::unique_ptr<TRichMessage> TfrmMessage::TakeBody() {
    // An empty editor gets one space in the current format, so the body always has at least one
    // character carrying that format.
    if (EditPlainText(*txtMessage).empty()) {
        QTextCursor cursor(txtMessage->document());
        cursor.insertText(QStringLiteral(" "), txtMessage->currentCharFormat());
    }
    return CreateFromRichEdit(*txtMessage);
}

void TfrmMessage::BeginSend(const std::string& Status, const std::string& Progress) {
    // The hourglass lasts until EndSend resets it.
    hourglass_ = std::make_unique<THourglass>();
    btnSend->setEnabled(false);
    mnuSend->setEnabled(false);
    progress_ = new TfrmProgress(this);
    progress_->show();
    pnlStatus->setText(Q(Status));
    // The status is painted at once so it shows before the work begins.
    RepaintNow(statusBar);
    progress_->SetMessage(Progress);
}

void TfrmMessage::Progress(const std::string& Text) {
    if (progress_) progress_->SetMessage(Text);
}

void TfrmMessage::RunWork(const std::function<void()>& Work) {
    // With a progress window, Work runs through its Run; otherwise Work runs on the calling
    // thread.
    if (progress_)
        progress_->Run(Work);
    else
        Work();
}

void TfrmMessage::EndSend(const std::string& Status) {
    pnlStatus->setText(Q(Status));
    delete progress_;
    // Clearing progress_ lets Send accept a new request and makes Progress a no-op again.
    progress_ = nullptr;
    hourglass_.reset();
    btnSend->setEnabled(true);
    mnuSend->setEnabled(true);
}

// ---- Formatting

void TfrmMessage::ApplyFontName(const QString& Name) {
    // A blank name leaves the format alone; focus still does not return to the editor in that
    // case.
    if (Name.trimmed().isEmpty()) return;
    QTextCharFormat format;
    format.setFontFamilies(QStringList{Name.trimmed()});
    txtMessage->mergeCurrentCharFormat(format);
    txtMessage->setFocus();
}

void TfrmMessage::ApplyFontSize(const QString& Size) {
    bool number = false;
    const int size = Size.trimmed().toInt(&number);
    // "12" is applied; "0", "abc" or a number above kMaxFontPoints is ignored, and focus returns
    // to the editor either way.
    if (number && size >= kMinFontSize && size <= kMaxFontPoints) {
        QTextCharFormat format;
        format.setFontPointSize(size);
        txtMessage->mergeCurrentCharFormat(format);
    }
    txtMessage->setFocus();
}

void TfrmMessage::ApplyStyle() {
    QTextCharFormat format;
    // All four styles are written from the buttons' states at once, so a click on one also
    // restates the other three.
    format.setFontWeight(btnStyleBold->isChecked() ? QFont::Bold : QFont::Normal);
    format.setFontItalic(btnStyleItalic->isChecked());
    format.setFontUnderline(btnStyleUnderline->isChecked());
    format.setFontStrikeOut(btnStyleStrikeout->isChecked());
    txtMessage->mergeCurrentCharFormat(format);
}

void TfrmMessage::ApplyAlignment(Qt::Alignment Alignment) {
    txtMessage->setAlignment(Alignment);
    // The call re-synchronises the alignment buttons with the block just changed.
    FollowSelection();
}

void TfrmMessage::PickFontColor() {
    const QTextCharFormat current = txtMessage->currentCharFormat();
    // A format with no foreground brush uses the palette's text colour as the starting colour.
    const QColor initial = current.foreground().style() != Qt::NoBrush ? current.foreground().color()
                                                                       : palette().color(QPalette::Text);
    // A cancelled dialog changes nothing.
    if (const std::optional<QColor> colour = window_.Host().PickColor(this, initial)) {
        QTextCharFormat format;
        format.setForeground(*colour);
        txtMessage->mergeCurrentCharFormat(format);
        SetButtonColour(btnFontColor, *colour);
    }
}

void TfrmMessage::PickBackground() {
    if (const std::optional<QColor> colour = window_.Host().PickColor(this, TextBackground(*txtMessage))) {
        SetTextBackground(*txtMessage, *colour);
        SetButtonColour(btnBGColor, *colour);
    }
}

void TfrmMessage::SetButtonColour(QToolButton* Button, const QColor& Colour) {
    // The caption over a bar of the colour: a caption in a pale background
    // colour itself could not be read.
    const qreal scale = Button->devicePixelRatioF();
    // The picture is 26 by 20 logical pixels at the button's device ratio: the caption fills rows
    // 0 to 13 and the colour bar sits in rows 14 to 17.
    QPixmap picture(QSize(26, 20) * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    QFont font = Button->font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Button->palette().color(QPalette::ButtonText));
    p.drawText(QRect(0, 0, 26, 14), Qt::AlignCenter, Button->text());
    p.setPen(QColor(96, 96, 96));
    p.setBrush(Colour);
    p.drawRect(QRect(3, 14, 19, 4));
    p.end();
    Button->setIcon(QIcon(picture));
    Button->setIconSize(QSize(26, 20));
    Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The colour is also kept as a property of the button.
    Button->setProperty("colour", Colour);
}

void TfrmMessage::FollowSelection() {
    const QTextCharFormat format = txtMessage->currentCharFormat();
    const TRtfCharFormat rtf = RtfFormatOf(format);
    const QFont font = txtMessage->document()->defaultFont();
    // Signals from both boxes are blocked, so that showing the selection's values does not count
    // as the user choosing them; setChecked emits no clicked signal, so ApplyStyle does not run
    // either.
    const QSignalBlocker blockers[] = {QSignalBlocker(cboFontName), QSignalBlocker(cboFontSize)};
    btnStyleBold->setChecked(rtf.Bold);
    btnStyleItalic->setChecked(rtf.Italic);
    btnStyleUnderline->setChecked(rtf.Underline);
    btnStyleStrikeout->setChecked(rtf.StrikeOut);
    const QString family = rtf.FontName.empty() ? font.family() : Q(rtf.FontName);
    // MatchFixedString finds the family regardless of case, and setting the edit text afterwards
    // also shows families missing from the list.
    cboFontName->setCurrentIndex(cboFontName->findText(family, Qt::MatchFixedString));
    cboFontName->setEditText(family);
    // Sizes are in half-points: 21 shows as 10.5; zero means the document's default point size.
    const double points = rtf.FontSize > 0 ? rtf.FontSize / 2.0 : font.pointSizeF();
    cboFontSize->setEditText(QString::number(points));
    SetButtonColour(btnFontColor, rtf.Color ? ColorFromValue(static_cast<int32_t>(*rtf.Color))
                                            : palette().color(QPalette::Text));
    SetButtonColour(btnBGColor, TextBackground(*txtMessage));
    const Qt::Alignment alignment =
        txtMessage->textCursor().blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    // Centre is tested first, then right; every other value, justify included, checks left.
    QToolButton* align = (alignment & Qt::AlignHCenter) ? btnAlignMiddle
                         : (alignment & Qt::AlignRight) ? btnAlignRight
                                                        : btnAlignLeft;
    align->setChecked(true);
}

// ---- Attachments and other commands

void TfrmMessage::Dropped(const std::vector<std::string>& Files) {
    // Only composing windows have droppers, so this runs only while composing.
    window_.AddFiles(Files);
    RefreshAttachments();
}

void TfrmMessage::AttachFiles() {
    if (!window_.Composing()) return;
    const std::vector<std::string> files = window_.Host().PickFiles(this);
    if (files.empty()) return;
    window_.AddFiles(files);
    RefreshAttachments();
}

void TfrmMessage::DeleteSelected() {
    if (!window_.Composing()) return;
    window_.DeleteAttachments(SelectedPaths());
    RefreshAttachments();
}

void TfrmMessage::ShowProperties() {
    for (const std::string& path : SelectedPaths()) {
        // A letter's own attachment shows its stored details; with no letter, the path is a local
        // file; otherwise nothing is shown. One window opens per selected path.
        if (const TAttachment* attachment = window_.LetterAttachment(path))
            TfrmAttachInfo::CreateForAttachment(this, *attachment);
        else if (!window_.Letter())
            TfrmAttachInfo::CreateForFile(this, path);
    }
}

void TfrmMessage::SaveSelected() {
    const std::vector<std::string> paths = SelectedPaths();
    if (paths.empty()) return;
    // An empty folder means the picker was cancelled.
    const std::string folder = window_.Host().PickFolder(this, std::string(MsgText(TMsg::sSaveFolderPrompt)));
    if (!folder.empty()) window_.SaveAttachments(paths, folder);
}

void TfrmMessage::OpenSelected() {
    window_.OpenAttachments(SelectedPaths());
}

void TfrmMessage::SelectRecipients() {
    // The picker starts from the current recipients; on cancel they stay unchanged.
    std::vector<std::string> ids = window_.Recipients();
    if (!window_.Host().SelectFriends(this, std::string(MsgText(TMsg::sSelectRecipients)), ids)) return;
    window_.SetRecipients(std::move(ids));
    txtTo->setText(DisplayText(window_.ToLine()));
    txtTo->setCursorPosition(0);
}

void TfrmMessage::ReplyToLetter() {
    if (window_.Mode() != TMessageMode::Read || !window_.Letter()) return;
    // The reply is made before close(), which deletes this window and the letter it holds.
    CreateReply(parentWidget(), window_.Host(), *window_.Letter());
    close();
}
