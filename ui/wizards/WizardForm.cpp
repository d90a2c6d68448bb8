/*
 * The modal dialog that shows a TWizard and mirrors it: it builds a stack of three pages
 * (introduction, data, completion), the data page with one entry panel per entry kind, and fills
 * every control from the wizard in Refresh, which the wizard calls through OnChanged. Each edit
 * the user makes is written straight back into the wizard's Entries, and the buttons forward to
 * NextPage, PreviousPage, Finish and Cancel. The dialog ends with done only once the wizard allows
 * it; Cancel or closing while a page is being left only asks the wizard to stop. The constructor
 * hooks OnChanged and Window and the destructor unhooks them, so the wizard must outlive the form.
 */
#include "ui/wizards/WizardForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"

namespace {

// Plain text format, so page texts always show literally and are never read as rich text; wrapping
// is on unless Wrap is false.
QLabel* NewLabel(QWidget* Parent, const char* Name, bool Wrap = true) {
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(Wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The fixed size and scaled contents stretch any pixmap to its slot, 164 x 314 for the side
// pictures or 48 x 48 for the header icon.
QLabel* NewPicture(QWidget* Parent, const char* Name, int Width, int Height) {
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setFixedSize(Width, Height);
    label->setScaledContents(true);
    return label;
}

// Fills its background with the application's Base colour, the colour of entry fields;
// setAutoFillBackground is needed for the Window colour to be painted at all.
QWidget* WhitePanel(QWidget* Parent) {
    auto* panel = new QWidget(Parent);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Base));
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    return panel;
}

// A copy of Base made bold; a PixelSize of 0 or less keeps the base size.
QFont BoldFont(const QFont& Base, int PixelSize = 0) {
    QFont font = Base;
    font.setBold(true);
    if (PixelSize > 0) font.setPixelSize(PixelSize);
    return font;
}

// A null picture clears the label, so a picture shown before does not stay on screen.
void SetPicture(QLabel* Label, const QPixmap& Picture) {
    if (Picture.isNull()) {
        Label->clear();
    } else {
        Label->setPixmap(Picture);
    }
}

void SetText(QLineEdit* Edit, const std::string& Text) {
    const QString text = QString::fromStdString(Text);
    // Equal text is left alone, so each Refresh does not reset the cursor and selection while the
    // user types.
    if (Edit->text() == text) return;
    // Without the blocker, textChanged would write the same value back into the wizard's Entries
    // in the middle of a Refresh.
    const QSignalBlocker block(Edit);
    Edit->setText(text);
}

// A password entry: what the edit held is overwritten before it changes.
void SetSecretText(QLineEdit* Edit, const std::string& Text) {
    QString text = QString::fromStdString(Text);
    // The edit already holds this text, so the spare copy made above is overwritten at once, since
    // nothing else will keep it.
    if (Edit->text() == text) {
        WipeText(text);
        return;
    }
    // Otherwise the edit's old password is overwritten before the new text replaces it.
    WipeEdit(Edit);
    const QSignalBlocker block(Edit);
    Edit->setText(text);  // the edit now holds this buffer, to be wiped with it
}

}  // namespace

TWizardForm::TWizardForm(TWizard& Wizard, QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), wizard_(Wizard) {
    setObjectName("frmWizard");
    const QFont base = font();
    QFont title("Verdana");
    title.setStyleHint(QFont::SansSerif);
    title.setPixelSize(16);
    title.setBold(true);

    pages = new QStackedWidget(this);
    pages->setObjectName("pages");
    // The height matches the 164 x 314 pictures of the introduction and completion pages.
    pages->setFixedHeight(314);

    // Introduction: the picture at the left, the welcome on a white panel.
    auto* pgIntro = WhitePanel(pages);
    pgIntro->setObjectName("pgIntro");
    imgIntro = NewPicture(pgIntro, "imgIntro", 164, 314);
    lblIntroTitle = NewLabel(pgIntro, "lblIntroTitle");
    lblIntroTitle->setFont(title);
    lblIntroDescription = NewLabel(pgIntro, "lblIntroDescription");
    {
        auto* text = new QVBoxLayout;
        text->setContentsMargins(18, 18, 18, 12);
        text->setSpacing(16);
        text->addWidget(lblIntroTitle);
        text->addWidget(lblIntroDescription, 1);
        auto* row = new QHBoxLayout(pgIntro);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(imgIntro);
        row->addLayout(text, 1);
    }

    // Data: a white header with the icon, the description and the entry.
    auto* pgData = new QWidget(pages);
    pgData->setObjectName("pgData");
    auto* header = WhitePanel(pgData);
    header->setObjectName("pnlHeader");
    lblTitle = NewLabel(header, "lblTitle");
    lblTitle->setFont(BoldFont(base));
    lblQuestion = NewLabel(header, "lblQuestion");
    imgIcon = NewPicture(header, "imgIcon", 48, 48);
    {
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(lblTitle);
        texts->addWidget(lblQuestion);
        texts->addStretch();
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(16, 8, 10, 8);
        row->addLayout(texts, 1);
        row->addWidget(imgIcon, 0, Qt::AlignTop);
    }
    auto* headerLine = new QFrame(pgData);
    headerLine->setFrameShape(QFrame::HLine);
    headerLine->setFrameShadow(QFrame::Sunken);
    lblDescription = NewLabel(pgData, "lblDescription");

    // The four panels are added below in the order Number, String, Password, Radio; Refresh
    // selects them by the indices 0 to 3, so that order must be kept.
    entries = new QStackedWidget(pgData);
    entries->setObjectName("entries");
    auto* number = new QWidget(entries);
    number->setObjectName("Number");
    lblNumberPrompt = NewLabel(number, "lblNumberPrompt");
    txtNumberEntry = NewEdit(number, "txtNumberEntry");
    // Digits only, typed or pasted: a negative number cannot be entered.
    txtNumberEntry->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), txtNumberEntry));
    {
        auto* column = new QVBoxLayout(number);
        column->addWidget(lblNumberPrompt);
        column->addWidget(txtNumberEntry);
        column->addStretch();
    }
    auto* string = new QWidget(entries);
    string->setObjectName("String");
    lblStringPrompt = NewLabel(string, "lblStringPrompt");
    txtStringEntry = NewEdit(string, "txtStringEntry");
    {
        auto* column = new QVBoxLayout(string);
        column->addWidget(lblStringPrompt);
        column->addWidget(txtStringEntry);
        column->addStretch();
    }
    auto* password = new QWidget(entries);
    password->setObjectName("Password");
    lblPasswordPrompt = NewLabel(password, "lblPasswordPrompt");
    txtPasswordEntry = NewEdit(password, "txtPasswordEntry");
    txtPasswordConfirm = NewEdit(password, "txtPasswordConfirm");
    for (QLineEdit* edit : {txtPasswordEntry, txtPasswordConfirm}) edit->setEchoMode(QLineEdit::Password);
    {
        auto* confirm = new QHBoxLayout;
        confirm->addWidget(txtPasswordConfirm, 1);
        auto* confirmLabel = NewLabel(password, "lblConfirm", false);
        confirmLabel->setText("(confirm)");
        confirmLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        confirm->addWidget(confirmLabel);
        auto* column = new QVBoxLayout(password);
        column->addWidget(lblPasswordPrompt);
        column->addWidget(txtPasswordEntry);
        column->addLayout(confirm);
        column->addStretch();
    }
    auto* choice = new QWidget(entries);
    choice->setObjectName("Radio");
    lblRadioPrompt = NewLabel(choice, "lblRadioPrompt");
    radioGroup_ = new QButtonGroup(this);
    {
        auto* column = new QVBoxLayout(choice);
        column->setSpacing(2);
        column->addWidget(lblRadioPrompt);
        // All six buttons are always built; Refresh shows only the first RadioCount of them.
        for (int i = 0; i < kWizardRadioButtons; ++i) {
            auto* button = new QRadioButton(choice);
            button->setObjectName(QString("radio%1").arg(i + 1));
            // The id is the button's index, so idToggled reports the same number that
            // Entries.RadioChecked uses.
            radioGroup_->addButton(button, i);
            radio[static_cast<size_t>(i)] = button;
            column->addWidget(button);
        }
        column->addStretch();
    }
    entries->addWidget(number);
    entries->addWidget(string);
    entries->addWidget(password);
    entries->addWidget(choice);
    {
        auto* body = new QVBoxLayout;
        body->setContentsMargins(36, 10, 36, 0);
        body->setSpacing(8);
        body->addWidget(lblDescription);
        body->addWidget(entries, 1);
        auto* column = new QVBoxLayout(pgData);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(header);
        column->addWidget(headerLine);
        column->addLayout(body, 1);
    }

    // Completion: like the introduction.
    auto* pgComplete = WhitePanel(pages);
    pgComplete->setObjectName("pgComplete");
    imgComplete = NewPicture(pgComplete, "imgComplete", 164, 314);
    lblCompleteTitle = NewLabel(pgComplete, "lblCompleteTitle");
    lblCompleteTitle->setFont(title);
    lblCompleteIntro = NewLabel(pgComplete, "lblCompleteIntro");
    lblCompleteDescription = NewLabel(pgComplete, "lblCompleteDescription");
    auto* closeHint = NewLabel(pgComplete, "lblCloseHint");
    closeHint->setText("To close this wizard, click Finish.");
    {
        auto* text = new QVBoxLayout;
        text->setContentsMargins(18, 18, 18, 18);
        text->setSpacing(14);
        text->addWidget(lblCompleteTitle);
        text->addWidget(lblCompleteIntro);
        text->addWidget(lblCompleteDescription, 1);
        text->addWidget(closeHint);
        auto* row = new QHBoxLayout(pgComplete);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(imgComplete);
        row->addLayout(text, 1);
    }
    // Indices 0, 1 and 2 are the introduction, data and completion pages, as Refresh's switch on
    // Notebook expects.
    pages->addWidget(pgIntro);
    pages->addWidget(pgData);
    pages->addWidget(pgComplete);

    btnBack = new QPushButton("< &Back", this);
    btnBack->setObjectName("btnBack");
    btnNext = new QPushButton("&Next >", this);
    btnNext->setObjectName("btnNext");
    btnFinish = new QPushButton("&Finish", this);
    btnFinish->setObjectName("btnFinish");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    for (QPushButton* button : {btnBack, btnNext, btnFinish, btnCancel}) button->setMinimumWidth(75);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 8, 10, 10);
    buttons->addStretch();
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnFinish);
    buttons->addSpacing(8);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pages);
    layout->addWidget(line);
    layout->addLayout(buttons);

    // The user's edits go straight into the wizard.
    connect(txtNumberEntry, &QLineEdit::textChanged, this,
            [this](const QString& t) { wizard_.Entries.Number = t.toStdString(); });
    connect(txtStringEntry, &QLineEdit::textChanged, this,
            [this](const QString& t) { wizard_.Entries.String = t.toStdString(); });
    // Password edits pass through TakeSecret, not a plain assignment like the number and string
    // edits above.
    connect(txtPasswordEntry, &QLineEdit::textChanged, this,
            [this](const QString& t) { TakeSecret(wizard_.Entries.Password, t); });
    connect(txtPasswordConfirm, &QLineEdit::textChanged, this,
            [this](const QString& t) { TakeSecret(wizard_.Entries.Confirm, t); });
    // Moving the choice fires twice, for example (1, false) then (3, true); only the checked call
    // is recorded, so RadioChecked ends as 3.
    connect(radioGroup_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) wizard_.Entries.RadioChecked = id;
    });
    connect(btnNext, &QPushButton::clicked, this, &TWizardForm::btnNextClick);
    connect(btnBack, &QPushButton::clicked, this, &TWizardForm::btnBackClick);
    connect(btnFinish, &QPushButton::clicked, this, &TWizardForm::btnFinishClick);
    connect(btnCancel, &QPushButton::clicked, this, &TWizardForm::btnCancelClick);

    // The caption is read once here; Refresh does not update the window title.
    setWindowTitle(QString::fromStdString(wizard_.Caption()));
    // From here on, each change the wizard makes repaints the window; the direct Refresh call
    // below shows the state the wizard has now.
    wizard_.OnChanged = [this] { Refresh(); };
    wizard_.Window = this;
    Refresh();
    setFixedSize(500, 359);
    CenterForm(this);
}

TWizardForm::~TWizardForm() {
    // Cleared so the wizard, which outlives the form, never calls Refresh on or shows boxes over a
    // destroyed window.
    wizard_.OnChanged = nullptr;
    wizard_.Window = nullptr;
    // The password edits are overwritten before they are destroyed with the dialog.
    for (QLineEdit* edit : {txtPasswordEntry, txtPasswordConfirm})
        WipeEdit(edit);
}

// Copies every field each time, whatever changed; the SetText helpers keep this from disturbing an
// edit whose text is unchanged.
void TWizardForm::Refresh() {
    const TWizardEntries& e = wizard_.Entries;
    lblIntroTitle->setText(QString::fromStdString(wizard_.IntroTitle));
    lblIntroDescription->setText(DisplayText(wizard_.IntroDescription));
    lblCompleteTitle->setText(QString::fromStdString(wizard_.CompleteTitle));
    lblCompleteIntro->setText(QString::fromStdString(wizard_.CompleteIntro));
    lblCompleteDescription->setText(DisplayText(wizard_.CompleteDescription));
    SetPicture(imgIntro, wizard_.Image);
    SetPicture(imgComplete, wizard_.Image);
    SetPicture(imgIcon, wizard_.Icon);
    lblTitle->setText(QString::fromStdString(wizard_.HeaderTitle));
    lblQuestion->setText(QString::fromStdString(wizard_.HeaderQuestion));
    lblDescription->setText(DisplayText(wizard_.HeaderDescription));

    const QString prompt = QString::fromStdString(e.Prompt);
    for (QLabel* label : {lblNumberPrompt, lblStringPrompt, lblPasswordPrompt, lblRadioPrompt})
        label->setText(prompt);
    SetText(txtNumberEntry, e.Number);
    // A StringMaxLength of 0 means no limit, which restores 32767, QLineEdit's default maximum.
    txtStringEntry->setMaxLength(e.StringMaxLength > 0 ? e.StringMaxLength : 32767);
    SetText(txtStringEntry, e.String);
    SetSecretText(txtPasswordEntry, e.Password);
    SetSecretText(txtPasswordConfirm, e.Confirm);
    {
        // The blocker keeps idToggled from writing back into the wizard. Exclusivity is off while
        // the checks are set because an exclusive group does not let its checked button be
        // unchecked, so RadioChecked -1 could not clear the choice. For example, RadioCount 3 and
        // RadioChecked -1 give three visible buttons, none checked.
        const QSignalBlocker block(radioGroup_);
        radioGroup_->setExclusive(false);
        for (int i = 0; i < kWizardRadioButtons; ++i) {
            QRadioButton* button = radio[static_cast<size_t>(i)];
            button->setText(QString::fromStdString(e.RadioCaptions[static_cast<size_t>(i)]));
            button->setVisible(i < e.RadioCount);
            button->setChecked(i == e.RadioChecked);
        }
        radioGroup_->setExclusive(true);
    }

    QWidget* focus = nullptr;
    switch (wizard_.Notebook()) {
    case TWizardNotebook::Intro:
        pages->setCurrentIndex(0);
        break;
    case TWizardNotebook::Data:
        pages->setCurrentIndex(1);
        switch (e.Shown) {
        case TWizardEntry::Number:
            entries->setCurrentIndex(0);
            focus = txtNumberEntry;
            break;
        case TWizardEntry::String:
            entries->setCurrentIndex(1);
            focus = txtStringEntry;
            break;
        case TWizardEntry::Password:
            entries->setCurrentIndex(2);
            focus = txtPasswordEntry;
            break;
        case TWizardEntry::Radio:
            entries->setCurrentIndex(3);
            // Focus goes to the checked button, or to the first when none is checked.
            focus = e.RadioChecked >= 0 ? radio[static_cast<size_t>(e.RadioChecked)] : radio[0];
            break;
        case TWizardEntry::None:
            break;
        }
        break;
    case TWizardNotebook::Complete:
        pages->setCurrentIndex(2);
        break;
    }
    // The completion page shows Finish in place of Next; Back is disabled only on the
    // introduction.
    const bool complete = wizard_.CompleteButtons();
    btnNext->setVisible(!complete);
    btnFinish->setVisible(complete);
    btnBack->setEnabled(wizard_.BackEnabled());
    QPushButton* preferred = complete ? btnFinish : btnNext;
    // The default button is the one Enter presses.
    preferred->setDefault(true);
    (focus ? focus : static_cast<QWidget*>(preferred))->setFocus();
}

void TWizardForm::btnNextClick() {
    // NextPage shows its own failures in a message box. The window closes here only when the
    // wizard was stopped while the page was being left.
    wizard_.NextPage();
    CloseIfStopped();
}

void TWizardForm::btnBackClick() {
    wizard_.PreviousPage();
}

void TWizardForm::btnFinishClick() {
    // Finish answers false both when OnFinish failed, where the wizard stays open, and when a stop
    // was requested during it, which then closes the window cancelled.
    if (wizard_.Finish())
        done(mrOK);
    else
        CloseIfStopped();
}

void TWizardForm::btnCancelClick() {
    // While a page is being left (a key being made, a server being asked) the
    // window stays until that returns, and its work is asked to stop.
    if (wizard_.Busy()) {
        wizard_.Stop();
        return;
    }
    // When idle, the wizard is cancelled first, so its state is settled before the dialog ends.
    wizard_.Cancel();
    done(mrCancel);
}

void TWizardForm::CloseIfStopped() {
    // Called after Next and Finish return, so a stop requested while they ran closes the window
    // only once the step is over.
    if (wizard_.Stopped()) done(mrCancel);
}

void TWizardForm::closeEvent(QCloseEvent* Event) {
    // As Cancel: closing while a page is being left stops the wizard once it
    // has been.
    if (wizard_.Busy()) {
        wizard_.Stop();
        // Ignoring the event keeps the window open; once the step returns, CloseIfStopped in the
        // button handler closes it.
        Event->ignore();
        return;
    }
    wizard_.Cancel();
    QDialog::closeEvent(Event);
}

void TWizardForm::reject() {
    // Esc and other rejects take the Cancel path, so they too only ask the wizard to stop while a
    // page is being left.
    btnCancelClick();
}
