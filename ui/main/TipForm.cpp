/*
 * TTipOfTheDay keeps the tip logic on the options manager: NextTip picks and stores the next
 * number, Text turns it into markup, and Close stores the check box. TfrmTip lays out the window,
 * advances once when built and again on each Next, and stores the check box when closed. Every
 * saving step runs through Saving, so a failed save shows a message and the window carries on. The
 * window deletes itself on close.
 */
#include "ui/main/TipForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "client/OptionsMgr.h"
#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/main/TipStrings.h"

// ---- TTipOfTheDay

TTipOfTheDay::TTipOfTheDay(TOptionsMgr& Options) : options_(Options) {}

void TTipOfTheDay::NextTip() {
    // The stored number comes from the options file and may be anything.
    const int32_t last = options_.Values().LastTip;
    // Wraps after the last tip: 5 gives 6, 20 gives 1, and 0, -3 or 99 give 1.
    const int32_t next = last >= 1 && last < kTipCount ? last + 1 : 1;
    // Set before the options are written, so the tip still shows when saving fails.
    current_ = next;
    options_.Update([next](TOptions& o) { o.LastTip = next; });
    options_.Save();
}

std::string TTipOfTheDay::Text() const {
    // Empty until NextTip has run once; after that current_ is always in 1 .. kTipCount, so
    // TipText does not throw here.
    return current_ >= 1 ? TipText(current_) : std::string();
}

void TTipOfTheDay::Close(bool ShowTips) {
    options_.Update([ShowTips](TOptions& o) { o.ShowTips = ShowTips; });
    options_.Save();
}

bool TTipOfTheDay::ShowTips() const {
    return options_.Values().ShowTips;
}

// ---- TfrmTip

TfrmTip::TfrmTip(TOptionsMgr& Options, QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      tips_(Options) {
    setObjectName("frmTip");
    setWindowTitle("Tip of the Day");
    // Qt frees the window once it closes, so the pointer ShowTipOfTheDay returns must not be used
    // after that.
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
        Saving([this] { tips_.NextTip(); });
        ShowTip();
    });
    connect(SpeedButton2, &QPushButton::clicked, this, &QWidget::close);

    // The box starts as the option stands; later the user's choice is kept
    // until the window closes, Next or not.
    chkShowTips->setChecked(tips_.ShowTips());
    Saving([this] { tips_.NextTip(); });
    ShowTip();
    resize(297, 208);
    CenterForm(this);
}

void TfrmTip::ShowTip() {
    SetRichText(tips_.Text(), txtTip);
}

void TfrmTip::closeEvent(QCloseEvent* Event) {
    // Runs on every close, by the Close button or the title bar, storing the box as it stands at
    // that moment.
    Saving([this] { tips_.Close(chkShowTips->isChecked()); });
    QWidget::closeEvent(Event);
}

void TfrmTip::Saving(const std::function<void()>& Step) {
    try {
        Step();
    } catch (const std::exception& e) {
        ShowError(e.what(), "Error");
    }
}

TfrmTip* ShowTipOfTheDay(TOptionsMgr& Options, QWidget* Owner) {
    // Builds nothing when tips are off, and the caller gets nullptr.
    if (!Options.Values().ShowTips) return nullptr;
    auto* window = new TfrmTip(Options, Owner);
    window->show();
    return window;
}
