/*
 * Builds and runs the options window, which edits the identity's details and the client's options
 * together. LoadOptionsValues copies the engine's identity and options into a TOptionsValues,
 * SetValues puts that into the controls, and Values reads it back. On OK, SaveOptionsValues writes
 * it to memory, to both files and to the server, and puts everything back if a step fails.
 * ShowOptions is the way in: it asks for the passphrase and checks it before making the window,
 * which is non-modal and frees itself when closed. TNameFilter and the persona handler hold the
 * text fields to their limits by cutting only what the user adds, so longer stored values stay
 * whole.
 */
#include "ui/dialogs/OptionsForm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/Errors.h"
#include "messaging/User.h"
#include "platform/Wipe.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/RichTextQt.h"
#include "ui/common/strings.h"

namespace {

// The limits of the user's typing in each field, in characters; kPersonaLimit is counted as
// StoredLength counts.
constexpr int kNameLimit = 64;
constexpr int kEmailLimit = 128;
constexpr int kPersonaLimit = 255;
constexpr int kQuestionLimit = 64;
constexpr int kAnswerLimit = 128;

// The length of a memo's text as it is kept: each line end counts two.
int StoredLength(const QString& Text) {
    // For "ab\ncd" this gives 5 + 1 = 6, matching the CR LF text that Values hands on, so the
    // persona limit is checked against the stored size.
    return static_cast<int>(Text.size() + Text.count(QLatin1Char('\n')));
}

// Options.ini may hold any size: shown as a letter would be written in it.
QFont FontOf(const TMessageFont& Font) {
    QFont font(Q(Font.Name));
    // Size goes through MessageFontPoints before it reaches Qt, while Chosen below reads the point
    // size back as it stands.
    font.setPointSize(MessageFontPoints(Font.Size));
    font.setBold(Font.Style.Bold);
    font.setItalic(Font.Style.Italic);
    font.setUnderline(Font.Style.Underline);
    font.setStrikeOut(Font.Style.StrikeOut);
    return font;
}

// A font dialog that also picks the text's colour, for the default pickers.
class TFontPicker : public QDialog {
public:
    TFontPicker(QWidget* Owner, const TMessageFont& Initial)
        : QDialog(Owner), fonts_(new QFontDialog(this)), swatch_(new TColourSwatch(this)) {
        setObjectName("frmFontPicker");
        setWindowTitle("Font");
        // NoButtons and the Widget flag embed the font dialog as a plain child, so this dialog's
        // own OK and Cancel decide the outcome and the colour row can sit below it.
        fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        fonts_->setWindowFlags(Qt::Widget);
        fonts_->setCurrentFont(FontOf(Initial));
        swatch_->setObjectName("FontColor");
        swatch_->SetColour(Initial.Color);
        swatch_->setFixedSize(60, 22);
        connect(swatch_, &TColourSwatch::clicked, this, [this] {
            // A cancelled colour dialog gives an invalid colour, so the swatch keeps the one it
            // had.
            const QColor colour =
                QColorDialog::getColor(ColorFromValue(swatch_->Colour()), this, "Font Color");
            if (colour.isValid()) swatch_->SetColour(ColorValue(colour));
        });
        auto* colourRow = new QHBoxLayout;
        colourRow->addWidget(new QLabel("Color:", this));
        colourRow->addWidget(swatch_);
        colourRow->addStretch();
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(fonts_);
        layout->addLayout(colourRow);
        layout->addWidget(buttons);
    }

    // Reads the embedded dialog's current choice however the dialog closed; PickFont calls it only
    // after Accepted.
    TMessageFont Chosen() const {
        const QFont font = fonts_->currentFont();
        TMessageFont chosen;
        chosen.Name = font.family().toStdString();
        chosen.Size = font.pointSize();
        chosen.Color = swatch_->Colour();
        chosen.Style = {font.bold(), font.italic(), font.underline(), font.strikeOut()};
        return chosen;
    }

private:
    QFontDialog* fonts_;
    TColourSwatch* swatch_;
};

}  // namespace

// ---- The host's pickers

std::optional<int32_t> TOptionsHost::PickColor(QWidget* Owner, int32_t Initial) {
    // getColor answers an invalid colour on Cancel, which becomes nullopt so that callers keep
    // their value.
    const QColor colour = QColorDialog::getColor(ColorFromValue(Initial), Owner);
    if (!colour.isValid()) return std::nullopt;
    return ColorValue(colour);
}

std::optional<TMessageFont> TOptionsHost::PickFont(QWidget* Owner, const TMessageFont& Initial) {
    // Modal and on the stack: exec returns once OK or Cancel closes it, and Chosen is read before
    // the picker goes out of scope.
    TFontPicker picker(Owner, Initial);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.Chosen();
}

// ---- What the window edits

TOptionsValues LoadOptionsValues(const TClientEngine& Engine, bool SpeechAvailable) {
    // Throws when no identity is loaded; the window's constructor passes that on to whoever made
    // it.
    if (!Engine.Identity) throw EInOutError("There is no identity to show");
    const TUser& user = *Engine.Identity;
    const TOptions o = Engine.Options->Values();
    TOptionsValues v;
    v.ID = user.UserID;
    // An identity without a key shows "0 bits"; a strength of 2048 shows "2048 bits".
    v.KeyStrength = std::to_string(user.Key ? user.Key->Strength : 0) + " bits";
    v.FullName = user.FullName;
    v.EmailAddress = user.EmailAddress;
    v.Persona = user.Persona;
    v.ValidateFriends = user.ValidateFriends;
    v.PublishID = user.PublishID;
    v.VQuestion = user.VQuestion;
    v.VAnswer = user.VAnswer;
    v.FriendsBGColor = o.FriendsListBGColor;
    v.StayOnTop = o.StayOnTop;
    v.StartIconified = o.StartIconified;
    v.ShowTips = o.ShowTips;
    v.ShowFriendTips = o.ShowFriendTips;
    v.Font = {o.MessageFont, o.MessageFontSize, o.MessageColor, o.MessageFontStyle};
    v.MessageBGColor = o.MessageBGColor;
    v.IncludeReply = o.IncludeReply;
    v.SignMessages = o.SignMessages;
    v.UseSound = o.UseSound;
    v.UsePopups = o.UsePopups;
    v.UseInfoPopups = o.UseInfoPopups;
    // Without speech the window shows the alert unticked and no voice (-1), whatever the stored
    // options hold.
    v.SpeakMessage = SpeechAvailable && o.SpeakMessage;
    v.Voice = SpeechAvailable ? o.Voice : -1;
    return v;
}

namespace {

// The identity's fields the window edits.
struct TUserDetails {
    std::string FullName, EmailAddress, Persona, VQuestion, VAnswer;
    bool ValidateFriends = true;
    bool PublishID = false;
};

// Snapshot taken before a save, so a failure can put the identity back exactly.
TUserDetails DetailsOf(const TUser& User) {
    return {User.FullName,      User.EmailAddress,    User.Persona, User.VQuestion,
            User.VAnswer,       User.ValidateFriends, User.PublishID};
}

// Used for the new values and, on failure, with the snapshot.
void SetDetails(TUser& User, const TUserDetails& D) {
    User.FullName = D.FullName;
    User.EmailAddress = D.EmailAddress;
    User.Persona = D.Persona;
    User.VQuestion = D.VQuestion;
    User.VAnswer = D.VAnswer;
    User.ValidateFriends = D.ValidateFriends;
    User.PublishID = D.PublishID;
}

// The options the window edits, in memory.
void StoreOptionsValues(TOptionsMgr& Options, const TOptionsValues& V, bool SpeechAvailable) {
    // Changes only the manager's values in memory; nothing here writes a file, which
    // SaveOptionsValues does next.
    Options.Update([&](TOptions& o) {
        o.FriendsListBGColor = V.FriendsBGColor;
        o.StayOnTop = V.StayOnTop;
        o.StartIconified = V.StartIconified;
        o.ShowTips = V.ShowTips;
        o.ShowFriendTips = V.ShowFriendTips;
        o.MessageFont = V.Font.Name;
        o.MessageFontSize = V.Font.Size;
        o.MessageColor = V.Font.Color;
        o.MessageFontStyle = V.Font.Style;
        o.MessageBGColor = V.MessageBGColor;
        o.IncludeReply = V.IncludeReply;
        o.SignMessages = V.SignMessages;
        o.UseSound = V.UseSound;
        o.UsePopups = V.UsePopups;
        o.UseInfoPopups = V.UseInfoPopups;
        // Without speech SpeakMessage is stored false and Voice keeps its stored value, because
        // otherwise the window's -1 would overwrite it.
        o.SpeakMessage = SpeechAvailable && V.SpeakMessage;
        if (SpeechAvailable) o.Voice = V.Voice;
    });
}

}  // namespace

void SaveOptionsValues(TClientEngine& Engine, const TOptionsValues& V, bool SpeechAvailable,
                       const TOptionsWriteHook& Hook) {
    // Checked before anything changes, so these two errors leave memory and files untouched.
    if (!Engine.Identity) throw EInOutError("There is no identity to save");
    // The details go to the server as well: without a link nothing is changed.
    if (!Engine.Router) throw EInOutError(FormatError(ecCannotConnect));
    TUser& user = *Engine.Identity;
    // Every file write goes through here. The hook sees the kind first and may throw, which counts
    // as that step failing. The two options kinds save options.ini, and the others save the
    // identity.
    const auto write = [&](TOptionsWrite Write) {
        if (Hook) Hook(Write);
        if (Write == TOptionsWrite::SaveOptions || Write == TOptionsWrite::RestoreOptions)
            Engine.Options->Save();
        else
            Engine.SaveIdentity();
    };
    // All or nothing: a step that fails puts back what the steps before it
    // changed, in memory and in the files, so a later save cannot write it.
    const TUserDetails oldDetails = DetailsOf(user);
    // A full copy of the options, not only the fields this window edits, so the roll-back restores
    // them exactly.
    const TOptions oldOptions = Engine.Options->Values();
    // These flags record which files got the new values; only those files are rewritten on
    // failure.
    bool optionsSaved = false, identitySaved = false;
    try {
        // Memory goes first, then options.ini, then identity.dat, then the server. If identity.dat
        // fails, only options.ini is rewritten below; if the server call fails, both files are.
        SetDetails(user, {V.FullName, V.EmailAddress, V.Persona, V.VQuestion, V.VAnswer, V.ValidateFriends,
                          V.PublishID});
        StoreOptionsValues(*Engine.Options, V, SpeechAvailable);
        write(TOptionsWrite::SaveOptions);
        optionsSaved = true;
        write(TOptionsWrite::SaveIdentity);
        identitySaved = true;
        Engine.Router->UpdateUserDetails(user.FullName, user.PublishID, user.ValidateFriends,
                                         user.EmailAddress, user.Persona, user.VQuestion, user.VAnswer);
    } catch (const std::exception& failure) {
        SetDetails(user, oldDetails);
        // Memory goes back before the files are rewritten, so the restoring writes carry the old
        // values.
        Engine.Options->Update([&](TOptions& o) { o = oldOptions; });
        // Each file is put back whatever became of the other; one that keeps
        // the new values is named to the user.
        std::string notRestored;
        // A failed restore is logged and collected rather than thrown, so the other file still
        // gets its turn.
        const auto restore = [&](bool Saved, TOptionsWrite Write, const char* File) {
            if (!Saved) return;
            try {
                write(Write);
            } catch (const std::exception& e) {
                LogFmt("%s could not be put back: %s", File, e.what());
                notRestored += std::string("\n\"") + File + "\" could not be restored: " + e.what();
            }
        };
        restore(optionsSaved, TOptionsWrite::RestoreOptions, "options.ini");
        restore(identitySaved, TOptionsWrite::RestoreIdentity, "identity.dat");
        // With both files back, the original exception goes on with its own type.
        if (notRestored.empty()) throw;
        // Otherwise the first failure's text is followed by one line for each file still holding
        // the new values.
        throw EInOutError(failure.what() + notRestored);
    }
}

void VerifyPassphrase(const TOptionsMgr& Options, const std::string& Passphrase) {
    // The passphrase is hashed and compared with the key the options manager holds; a mismatch
    // throws with the incorrect-passphrase message.
    if (HashString(Passphrase) != Options.PassphraseKey())
        throw EInOutError(std::string(MsgText(TMsg::sPassphraseIncorrect)));
}

// ---- The character filter

TNameFilter::TNameFilter(QLineEdit* Edit, int Limit) : QValidator(Edit), limit_(Limit) {
    // shown_ follows every change, including text set with the filter taken off, so the limit can
    // relax to the length already there.
    connect(Edit, &QLineEdit::textChanged, this,
            [this](const QString& Text) { shown_ = static_cast<int>(Text.size()); });
    // Parented to Edit through the base constructor, so the edit owns it and the window's bare new
    // needs no delete.
    Edit->setValidator(this);
}

QValidator::State TNameFilter::validate(QString& Input, int& Pos) const {
    // Quotes, parentheses, and square and curly brackets are dropped wherever they come, typed or
    // pasted.
    static const QString refused = QStringLiteral("\"'()[]{}");
    QString kept;
    kept.reserve(Input.size());
    int pos = Pos;
    for (qsizetype i = 0; i < Input.size(); ++i) {
        if (refused.contains(Input[i])) {
            // Each refused character before the cursor moves it back one: "a(b" with Pos 3 becomes
            // "ab" with Pos 2.
            if (i < Pos) --pos;
            continue;
        }
        kept += Input[i];
    }
    // What grows past the limit is cut where it was put: just before the cursor.
    const int allowed = std::max(limit_, shown_);
    const int excess = static_cast<int>(kept.size()) - allowed;
    if (excess > 0) {
        // Cutting needs that many characters before the cursor; with fewer, the whole change is
        // refused and the edit keeps its previous text.
        if (pos < excess) return Invalid;
        // With limit 64 and 64 shown, pasting five characters that leave the cursor at 10 gives 69
        // kept and an excess of 5, so positions 5 to 9 are removed and the cursor ends at 5.
        kept.remove(pos - excess, excess);
        pos -= excess;
    }
    Input = kept;
    Pos = pos;
    return Acceptable;
}

void SetFilteredText(QLineEdit* Edit, const std::string& Text) {
    // The validator is taken off while the text is set, so stored values are neither filtered nor
    // cut; setText's textChanged still updates the filter's shown_, which lets the longer text
    // stay.
    const QValidator* filter = Edit->validator();
    Edit->setValidator(nullptr);
    Edit->setText(Q(Text));
    Edit->setValidator(filter);
}

// ---- The colour swatch

TColourSwatch::TColourSwatch(QWidget* Parent) : QWidget(Parent) {
    // Strong focus lets Tab reach the swatch, and there Space or Enter opens the picker as a click
    // does.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(48, 22);
}

void TColourSwatch::SetColour(int32_t Value) {
    colour_ = Value;
    update();
}

void TColourSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // One pixel in from the right and bottom, so the drawn outline falls inside the widget.
    const QRect box = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(box, ColorFromValue(colour_));
    // The outline takes the highlight colour while focused, which is the swatch's only sign of
    // focus.
    painter.setPen(palette().color(hasFocus() ? QPalette::Highlight : QPalette::Mid));
    painter.drawRect(box);
}

void TColourSwatch::mouseReleaseEvent(QMouseEvent* Event) {
    // Only a left release inside the swatch counts, so pressing and dragging off it cancels.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit clicked();
}

void TColourSwatch::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Space || Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    // Other keys go to QWidget, so they still reach the dialog.
    QWidget::keyPressEvent(Event);
}

// ---- The window

namespace {

QWidget* Page(QTabWidget* Tabs, const char* Name, const char* Caption) {
    auto* page = new QWidget(Tabs);
    page->setObjectName(Name);
    Tabs->addTab(page, Caption);
    return page;
}

QCheckBox* CheckBox(QWidget* Parent, const char* Name, const char* Caption) {
    auto* box = new QCheckBox(Caption, Parent);
    box->setObjectName(Name);
    return box;
}

QLabel* Note(QWidget* Parent, const char* Text) {
    auto* label = new QLabel(Text, Parent);
    label->setWordWrap(true);
    return label;
}

// Labels sit to the left and fields stretch to the page's width, the same on every page.
QFormLayout* Form() {
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    return form;
}

}  // namespace

// With CustomizeWindowHint only the title and close button are shown, with no minimise or
// maximise.
TfrmOptions::TfrmOptions(TOptionsHost& Host, QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      host_(Host) {
    setObjectName("frmOptions");
    setWindowTitle("Options");
    // Deleted when closed, Cancel included, so each ShowOptions makes a new window loaded afresh
    // from the engine.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");

    // Identity
    QWidget* identity = Page(PageControl, "tsIdentity", "Identity");
    txtID = NewEdit(identity, "txtID");
    // ID and key strength are only shown; Values takes them from the copies SetValues kept, not
    // from these edits.
    txtID->setReadOnly(true);
    txtKeyStrength = NewEdit(identity, "txtKeyStrength");
    txtKeyStrength->setReadOnly(true);
    {
        auto* layout = new QVBoxLayout(identity);
        layout->addWidget(Note(identity, "Your ID and the strength of your message keys."));
        QFormLayout* form = Form();
        form->addRow("ID:", txtID);
        form->addRow("Key Strength:", txtKeyStrength);
        layout->addLayout(form);
        layout->addStretch();
    }

    // Personal Details
    QWidget* personal = Page(PageControl, "tsPersonal", "Personal Details");
    txtFullName = NewEdit(personal, "txtFullName");
    new TNameFilter(txtFullName, kNameLimit);
    txtEmailAddress = NewEdit(personal, "txtEmailAddress");
    new TNameFilter(txtEmailAddress, kEmailLimit);
    txtPersona = new QPlainTextEdit(personal);
    txtPersona->setObjectName("txtPersona");
    // Tab moves to the next control instead of typing a tab into the persona.
    txtPersona->setTabChangesFocus(true);
    {
        auto* layout = new QVBoxLayout(personal);
        layout->addWidget(Note(personal, "All information on this page is optional."));
        QFormLayout* form = Form();
        form->addRow("Full Name:", txtFullName);
        form->addRow("Email Address:", txtEmailAddress);
        form->addRow("Persona:", txtPersona);
        layout->addLayout(form, 1);
    }
    connect(txtPersona, &QPlainTextEdit::textChanged, this, [this] {
        // The limit holds for what the user adds: the excess is cut just
        // before the cursor, where it was typed or pasted.
        const QString text = txtPersona->toPlainText();
        // Counted as stored, so each line end uses two of the 255.
        const int length = StoredLength(text);
        // personaShown_ relaxes the limit to what was loaded, the same rule TNameFilter keeps for
        // the line edits.
        const int allowed = std::max(kPersonaLimit, personaShown_);
        if (length > allowed) {
            QTextCursor cursor = txtPersona->textCursor();
            int end = cursor.position();
            int start = end;
            int excess = length - allowed;
            // Walks back from the cursor over what was just added, and a line end lowers the
            // excess by two; with allowed 255, length 258 and the cursor at 100 with no line ends
            // before it, positions 97 to 99 go.
            while (excess > 0 && start > 0) {
                --start;
                excess -= text[start] == QLatin1Char('\n') ? 2 : 1;
            }
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            return;  // the removal comes back here
        }
        // Only a text within the bound is recorded, so deleting lowers the bound again.
        personaShown_ = length;
    });

    // Security
    QWidget* security = Page(PageControl, "tsSecurity", "Security");
    chkValidateFriends =
        CheckBox(security, "chkValidateFriends", "Check with me before accepting any friendship");
    chkPublishID = CheckBox(security, "chkPublishID", "Allow people to search for me");
    txtVQuestion = NewEdit(security, "txtVQuestion");
    new TNameFilter(txtVQuestion, kQuestionLimit);
    txtVAnswer = NewEdit(security, "txtVAnswer");
    new TNameFilter(txtVAnswer, kAnswerLimit);
    {
        auto* layout = new QVBoxLayout(security);
        layout->addWidget(chkValidateFriends);
        layout->addWidget(chkPublishID);
        layout->addSpacing(8);
        layout->addWidget(Note(security,
                               "Should you ever contact us about your account, you will be asked this "
                               "question to prove who you are."));
        QFormLayout* form = Form();
        form->addRow("Question:", txtVQuestion);
        form->addRow("Answer:", txtVAnswer);
        layout->addLayout(form);
        layout->addStretch();
    }

    // Display
    QWidget* display = Page(PageControl, "tsDisplay", "Display");
    FriendsBGColor = new TColourSwatch(display);
    FriendsBGColor->setObjectName("FriendsBGColor");
    FriendsBGColor->setFixedSize(72, 24);
    FriendsBGColor->setToolTip("Click to choose the color of the friends list");
    chkStayOnTop = CheckBox(display, "chkStayOnTop", "Stay On Top");
    chkIconified = CheckBox(display, "chkIconified", "Start iconified (as a taskbar icon)");
    chkShowTips = CheckBox(display, "chkShowTips", "Show tips on startup");
    chkFriendTips = CheckBox(display, "chkFriendTips", "Show friends info tips on main window");
    {
        auto* layout = new QVBoxLayout(display);
        auto* colourRow = new QHBoxLayout;
        colourRow->addWidget(new QLabel("Friends list color:", display));
        colourRow->addWidget(FriendsBGColor);
        colourRow->addStretch();
        layout->addLayout(colourRow);
        layout->addSpacing(8);
        for (QCheckBox* box : {chkStayOnTop, chkIconified, chkShowTips, chkFriendTips})
            layout->addWidget(box);
        layout->addStretch();
    }
    connect(FriendsBGColor, &TColourSwatch::clicked, this, [this] {
        // PickColor gives nullopt on Cancel, leaving the swatch as it was; the colour is stored
        // only on OK.
        if (const auto colour = host_.PickColor(this, FriendsBGColor->Colour()))
            FriendsBGColor->SetColour(*colour);
    });

    // Message Defaults
    QWidget* messages = Page(PageControl, "tsMessages", "Message Defaults");
    memoFont = new QPlainTextEdit(messages);
    memoFont->setObjectName("memoFont");
    // The memo is only a sample: read-only, unfocusable and unwrapped, and refreshed by ShowSample
    // whenever the font or background changes.
    memoFont->setReadOnly(true);
    memoFont->setFocusPolicy(Qt::NoFocus);
    memoFont->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoFont->setFixedHeight(96);
    btnFont = new QPushButton("Font...", messages);
    btnFont->setObjectName("btnFont");
    btnBGColor = new QPushButton("BG Color", messages);
    btnBGColor->setObjectName("btnBGColor");
    chkIncludeReply = CheckBox(messages, "chkIncludeReply", "Include original message when replying");
    chkSign = CheckBox(messages, "chkSign", "Sign my messages");
    {
        auto* layout = new QVBoxLayout(messages);
        layout->addWidget(Note(messages, "Default message font, size and color"));
        auto* sampleRow = new QHBoxLayout;
        sampleRow->addWidget(memoFont, 1);
        auto* sampleButtons = new QVBoxLayout;
        sampleButtons->addWidget(btnFont);
        sampleButtons->addWidget(btnBGColor);
        sampleButtons->addStretch();
        sampleRow->addLayout(sampleButtons);
        layout->addLayout(sampleRow);
        layout->addSpacing(8);
        layout->addWidget(chkIncludeReply);
        layout->addWidget(chkSign);
        layout->addStretch();
    }
    connect(btnFont, &QPushButton::clicked, this, [this] {
        // The chosen font lives in font_ until OK; nothing is saved here.
        if (const auto font = host_.PickFont(this, font_)) {
            font_ = *font;
            ShowSample();
        }
    });
    connect(btnBGColor, &QPushButton::clicked, this, [this] {
        if (const auto colour = host_.PickColor(this, sampleBG_)) {
            sampleBG_ = *colour;
            ShowSample();
        }
    });

    // Alerts
    QWidget* alerts = Page(PageControl, "tsAlerts", "Alerts");
    chkUseSound = CheckBox(alerts, "chkUseSound", "Play a sound");
    chkUsePopups = CheckBox(alerts, "chkUsePopups", "Show the message");
    chkUseInfoPopups = CheckBox(alerts, "chkUseInfoPopups", "Show an info popup");
    chkSpeak = CheckBox(alerts, "chkSpeak", "Read out the message");
    cboVoices = new QComboBox(alerts);
    cboVoices->setObjectName("cboVoices");
    cboVoices->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    {
        auto* layout = new QVBoxLayout(alerts);
        layout->addWidget(Note(alerts, "When a message arrives..."));
        for (QCheckBox* box : {chkUseSound, chkUsePopups, chkUseInfoPopups, chkSpeak})
            layout->addWidget(box);
        auto* voiceRow = new QHBoxLayout;
        voiceRow->addSpacing(20);
        voiceRow->addWidget(new QLabel("Select the voice", alerts));
        voiceRow->addWidget(cboVoices, 1);
        layout->addLayout(voiceRow);
        layout->addStretch();
    }
    // clicked rather than toggled, so only the user's clicks come here; SetValues calls
    // SpeakClicked itself after setChecked.
    connect(chkSpeak, &QCheckBox::clicked, this, [this] { SpeakClicked(); });

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, [this] { OKClicked(); });
    // Cancel closes and so deletes the window, without saving.
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(PageControl, 1);
    layout->addLayout(ButtonRow({btnOK, btnCancel}));

    AddHelpShortcut(this, [this] { host_.ShowHelpTopic("330"); });

    // The voices first: loading the controls picks one of them.
    const std::optional<std::vector<std::string>> voices = host_.SpeechVoices();
    // A host that gives no list means no speech; an empty list means speech with no voice to
    // choose.
    speech_ = voices.has_value();
    if (speech_)
        for (const std::string& voice : *voices)
            cboVoices->addItem(Q(voice));
    // Loading the controls also sets the voice list's enabling.
    SetValues(LoadOptionsValues(host_.Engine(), speech_));
    // Without speech chkSpeak is disabled, and SetValues has already left it unticked.
    chkSpeak->setEnabled(speech_);
    PageControl->setCurrentIndex(0);
    // Every tab's caption shows without scrolling.
    resize(std::max(460, PageControl->tabBar()->sizeHint().width() + 40), 390);
    CenterForm(this);
    ApplyFormColour(this);
}

void TfrmOptions::ShowPage(const std::string& PageName) {
    // Only "Display" picks a page by name, and any other name opens on Identity. The Display page
    // is found as the swatch's parent, so it follows the tab order.
    PageControl->setCurrentIndex(PageName == "Display" ? PageControl->indexOf(FriendsBGColor->parentWidget())
                                                       : 0);
    // The window is non-modal, so it is raised and activated to come forward over the main window.
    show();
    raise();
    activateWindow();
}

TOptionsValues TfrmOptions::Values() const {
    TOptionsValues v;
    v.ID = id_;
    v.KeyStrength = keyStrength_;
    v.FullName = txtFullName->text().toStdString();
    v.EmailAddress = txtEmailAddress->text().toStdString();
    // Kept with CR LF line ends, as peers' memos show it.
    v.Persona = WireText(txtPersona->toPlainText());
    v.ValidateFriends = chkValidateFriends->isChecked();
    v.PublishID = chkPublishID->isChecked();
    v.VQuestion = txtVQuestion->text().toStdString();
    v.VAnswer = txtVAnswer->text().toStdString();
    v.FriendsBGColor = FriendsBGColor->Colour();
    v.StayOnTop = chkStayOnTop->isChecked();
    v.StartIconified = chkIconified->isChecked();
    v.ShowTips = chkShowTips->isChecked();
    v.ShowFriendTips = chkFriendTips->isChecked();
    v.Font = font_;
    v.MessageBGColor = sampleBG_;
    v.IncludeReply = chkIncludeReply->isChecked();
    v.SignMessages = chkSign->isChecked();
    v.UseSound = chkUseSound->isChecked();
    v.UsePopups = chkUsePopups->isChecked();
    v.UseInfoPopups = chkUseInfoPopups->isChecked();
    v.SpeakMessage = chkSpeak->isChecked();
    // -1 when nothing is selected; without speech StoreOptionsValues keeps the stored voice
    // instead.
    v.Voice = cboVoices->currentIndex();
    return v;
}

void TfrmOptions::SetValues(const TOptionsValues& V) {
    id_ = V.ID;
    keyStrength_ = V.KeyStrength;
    txtID->setText(Q(V.ID));
    txtKeyStrength->setText(Q(V.KeyStrength));
    // Set through SetFilteredText, so stored text is shown whole even past the limits or with
    // refused characters.
    SetFilteredText(txtFullName, V.FullName);
    SetFilteredText(txtEmailAddress, V.EmailAddress);
    personaShown_ = std::numeric_limits<int>::max();  // whatever is set here is kept whole
    txtPersona->setPlainText(DisplayText(V.Persona));
    // The bound then becomes the loaded length counted as stored, so the user can keep it but not
    // grow it past the larger of 255 and this.
    personaShown_ = StoredLength(txtPersona->toPlainText());
    chkValidateFriends->setChecked(V.ValidateFriends);
    chkPublishID->setChecked(V.PublishID);
    SetFilteredText(txtVQuestion, V.VQuestion);
    SetFilteredText(txtVAnswer, V.VAnswer);
    FriendsBGColor->SetColour(V.FriendsBGColor);
    chkStayOnTop->setChecked(V.StayOnTop);
    chkIconified->setChecked(V.StartIconified);
    chkShowTips->setChecked(V.ShowTips);
    chkFriendTips->setChecked(V.ShowFriendTips);
    font_ = V.Font;
    sampleBG_ = V.MessageBGColor;
    ShowSample();
    chkIncludeReply->setChecked(V.IncludeReply);
    chkSign->setChecked(V.SignMessages);
    chkUseSound->setChecked(V.UseSound);
    chkUsePopups->setChecked(V.UsePopups);
    chkUseInfoPopups->setChecked(V.UseInfoPopups);
    chkSpeak->setChecked(speech_ && V.SpeakMessage);
    // Any index outside the combo's items, or any index without speech, becomes no selection (-1);
    // Voice 3 with two voices listed selects nothing.
    cboVoices->setCurrentIndex(speech_ && V.Voice >= 0 && V.Voice < cboVoices->count() ? V.Voice : -1);
    // Called last, so the voice list's enabling matches the tick just set.
    SpeakClicked();
}

void TfrmOptions::ShowSample() {
    memoFont->setFont(FontOf(font_));
    QPalette palette = memoFont->palette();
    // The Text and Base palette roles colour the sample's text and background.
    palette.setColor(QPalette::Text, ColorFromValue(font_.Color));
    palette.setColor(QPalette::Base, ColorFromValue(sampleBG_));
    memoFont->setPalette(palette);
    memoFont->setPlainText("Tavo Quietbird\nSecure communication made easy.\nwww.quietbird.net");
}

void TfrmOptions::SpeakClicked() {
    SetControlEnabled(cboVoices, speech_ && chkSpeak->isChecked());
}

void TfrmOptions::OKClicked() {
    try {
        // Saves first; ApplyDisplayOptions runs only after a save that went through.
        SaveOptionsValues(host_.Engine(), Values(), speech_);
        host_.ApplyDisplayOptions();
    } catch (const std::exception& e) {
        // On an error the window stays open with the user's edits, so OK can be tried again; if
        // ApplyDisplayOptions threw, the save has already been made.
        ShowError(e.what(), "Error");
        return;
    }
    close();
}

TPassphrasePrompt OptionsPassphrasePrompt() {
    return {"Verify Passphrase", false, "330", "Ok", "Cancel"};
}

TfrmOptions* ShowOptions(TOptionsHost& Host, QWidget* Owner, const std::string& PageName) {
    // Cancelling the passphrase prompt makes no window and returns nullptr.
    std::optional<std::string> passphrase = Host.AskPassphrase(Owner, OptionsPassphrasePrompt());
    if (!passphrase) return nullptr;
    // Declared before the check, so it is in scope for both returns and for the window's creation
    // below.
    const plat::WipeOnExit wipe(*passphrase);
    try {
        // A wrong passphrase gives a warning and no window.
        VerifyPassphrase(*Host.Engine().Options, *passphrase);
    } catch (const std::exception& e) {
        ShowWarning(e.what(), MsgText(TMsg::sWarning));
        return nullptr;
    }
    // The window frees itself when closed, so the pointer returned is good only while it is open.
    auto* form = new TfrmOptions(Host, Owner);
    form->ShowPage(PageName);
    return form;
}
