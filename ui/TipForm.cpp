/*
 * Shows the tip of the day. TTipOfTheDay keeps the current tip number and writes the last-tip and
 * show-tips options through ITipOptions, saving after each change. TfrmTip lays out the window,
 * advances once when it is built and again on Next, and passes the checkbox state to Close on any
 * close. ShowTipOfTheDay makes the window only while the option is on.
 */
#include "ui/TipForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/ClientData.h"
#include "ui/GUIUtilities.h"
#include "ui/TipStrings.h"

// ---- TTipOfTheDay

TTipOfTheDay::TTipOfTheDay(ITipOptions& Options) : options_(Options) {}

void TTipOfTheDay::NextTip() {
    int32_t next = options_.LastTip() + 1;
    // A stored 0 gives tip 1. A stored kTipCount wraps to 1, and so does a negative number left in
    // the options.
    if (next > kTipCount || next < 1) next = 1;
    current_ = next;
    options_.SetLastTip(next);
    options_.SaveOptions();
}

std::string TTipOfTheDay::Text() const {
    // current_ stays 0 until NextTip runs, and Text is empty until then.
    return current_ >= 1 ? TipText(current_) : std::string();
}

void TTipOfTheDay::Close(bool ShowTips) {
    options_.SetShowTips(ShowTips);
    options_.SaveOptions();
}

// ---- TfrmTip

TfrmTip::TfrmTip(ITipOptions& Options, QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      tips_(Options) {
    setObjectName("frmTip");
    setWindowTitle("Tip of the Day");
    // The window frees itself on close, so the pointer ShowTipOfTheDay returned dangles after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormColour(this);

    lblHeading = new QLabel("Did you know...", this);
    lblHeading->setObjectName("lblHeading");
    QFont heading = lblHeading->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    heading.setBold(true);
    lblHeading->setFont(heading);
    imgTip = new QLabel(this);
    imgTip->setObjectName("imgTip");
    imgTip->setFixedSize(48, 48);
    imgTip->setPixmap(TipPicture());
    txtTip = new QTextEdit(this);
    txtTip->setObjectName("txtTip");
    txtTip->setReadOnly(true);
    txtTip->setAcceptRichText(false);
    chkShowTips = new QCheckBox("Show tips on startup", this);
    chkShowTips->setObjectName("chkShowTips");
    SpeedButton1 = new QPushButton("Next", this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton2 = new QPushButton("Close", this);
    SpeedButton2->setObjectName("SpeedButton2");

    auto* head = new QHBoxLayout;
    head->addWidget(imgTip);
    head->addSpacing(6);
    head->addWidget(lblHeading, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkShowTips);
    buttons->addStretch();
    buttons->addWidget(SpeedButton1);
    buttons->addWidget(SpeedButton2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(head);
    layout->addWidget(txtTip, 1);
    layout->addLayout(buttons);

    connect(SpeedButton1, &QPushButton::clicked, this, [this] {
        tips_.NextTip();
        ShowTip();
    });
    connect(SpeedButton2, &QPushButton::clicked, this, &QWidget::close);

    // The box starts as the option stands; later the user's choice is kept
    // until the window closes, Next or not.
    chkShowTips->setChecked(tips_.ShowTips());
    // Advancing in the constructor means each opening saves a new number, even if the user closes
    // the window at once.
    tips_.NextTip();
    ShowTip();
    resize(297, 208);
    CenterForm(this);
}

void TfrmTip::ShowTip() {
    SetRichText(tips_.Text(), txtTip);
}

void TfrmTip::closeEvent(QCloseEvent* Event) {
    // Every close path comes through here, whether the Close button or the title bar.
    tips_.Close(chkShowTips->isChecked());
    QWidget::closeEvent(Event);
}

TfrmTip* ShowTipOfTheDay(ITipOptions& Options, QWidget* Owner) {
    // While the option is off, no window is made and nullptr is returned.
    if (!Options.ShowTips()) return nullptr;
    auto* window = new TfrmTip(Options, Owner);
    window->show();
    return window;
}
