/*
 * Builds the message window once in the constructor: three kind pictures, a bold title, a
 * read-only text, a repeat note and four buttons. Present shows only the parts a TErrorMsgView
 * asks for and grows the window to fit the text. The queue window, which has a service, hands Next
 * and Close to that service and tells it when it closes. The modal box, which has no service, just
 * ends exec with a result. Detach clears the service link before calling WindowClosed, so the
 * service is told at most once.
 */
#include "ui/common/ErrorMsgForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <QVBoxLayout>

#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"

namespace {

// Each picture is fixed at 48 x 48, the size MessagePicture paints, so the layout never stretches
// it.
QLabel* NewPicture(QWidget* Parent, const char* Name, TMessageKind Kind) {
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setPixmap(MessagePicture(Kind));
    label->setFixedSize(48, 48);
    return label;
}

}  // namespace

TfrmErrorMsg::TfrmErrorMsg(TMessageService* Service, QWidget* Owner)
    : QDialog(Owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      service_(Service) {
    setObjectName("frmErrorMsg");
    ApplyFormColour(this);

    imgError = NewPicture(this, "imgError", TMessageKind::Error);
    imgWarning = NewPicture(this, "imgWarning", TMessageKind::Warning);
    imgInfo = NewPicture(this, "imgInfo", TMessageKind::Information);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName("lblTitle");
    // Plain-text format keeps a title that contains markup characters from being read as HTML.
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->setWordWrap(true);
    QFont titleFont = lblTitle->font();
    // The title is 1.25 times the default size; for example, a 9 point font becomes 11.25 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    txtMessage = new QTextEdit(this);
    txtMessage->setObjectName("txtMessage");
    txtMessage->setReadOnly(true);
    txtMessage->setAcceptRichText(false);
    txtMessage->setFrameShape(QFrame::NoFrame);
    txtMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    {
        QPalette palette = txtMessage->palette();
        // The text area's base colour is the form's window colour, so the message reads as part of
        // the form rather than as an edit field.
        palette.setColor(QPalette::Base, SharedColour(TSharedColour::Window));
        txtMessage->setPalette(palette);
    }

    lblRepeat = new QLabel(this);
    lblRepeat->setObjectName("lblRepeat");
    lblRepeat->setTextFormat(Qt::PlainText);
    QFont repeatFont = lblRepeat->font();
    repeatFont.setItalic(true);
    lblRepeat->setFont(repeatFont);

    btnOK = NewButton(this, "btnOK", "OK");
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    btnNext = NewButton(this, "btnNext", "Next");
    btnClose = NewButton(this, "btnClose", "Close");
    for (QPushButton* button : {btnOK, btnCancel, btnNext, btnClose})
        button->setMinimumWidth(64);

    auto* pictures = new QVBoxLayout;
    pictures->addWidget(imgError);
    pictures->addWidget(imgWarning);
    pictures->addWidget(imgInfo);
    pictures->addStretch();
    auto* texts = new QVBoxLayout;
    texts->addWidget(lblTitle);
    texts->addWidget(txtMessage, 1);
    texts->addWidget(lblRepeat);
    auto* top = new QHBoxLayout;
    top->addLayout(pictures);
    top->addSpacing(6);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // OK and Cancel end the dialog with mrOK or mrCancel. That result matters in the modal box,
    // where RunModalErrorMsg reads it from exec.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOK); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnNext, &QPushButton::clicked, this, &TfrmErrorMsg::btnNextClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmErrorMsg::btnCloseClick);

    // Only the queue window deletes itself when closed. The modal box is deleted by
    // RunModalErrorMsg after exec returns.
    if (service_) setAttribute(Qt::WA_DeleteOnClose);
    resize(273, 184);
    // Centring comes after the resize, so it uses the starting size.
    CenterForm(this);
}

TfrmErrorMsg::~TfrmErrorMsg() {
    // Detaching here also covers a window destroyed without a close event, so the service still
    // learns that it has gone.
    Detach();
}

// Every part's visibility is set from View on each call, so nothing of an earlier view is left
// showing.
void TfrmErrorMsg::Present(const TErrorMsgView& View) {
    setWindowTitle(QString::fromStdString(View.WindowCaption));
    imgError->setVisible(View.Kind == TMessageKind::Error);
    imgWarning->setVisible(View.Kind == TMessageKind::Warning);
    imgInfo->setVisible(View.Kind == TMessageKind::Information);
    lblRepeat->setText(QString::fromStdString(View.RepeatText));
    lblRepeat->setVisible(!View.RepeatText.empty());
    btnOK->setVisible(View.OKVisible);
    btnCancel->setVisible(View.CancelVisible);
    btnNext->setVisible(View.NextVisible);
    btnNext->setEnabled(View.NextEnabled);
    btnClose->setVisible(View.CloseVisible);
    lblTitle->setText(QString::fromStdString(View.Title));
    if (View.Format == TTextFormat::Markup) {
        SetRichText(View.Text, txtMessage);
    } else {
        SetPlainText(View.Text, txtMessage);
    }
    // FitText runs after the text is set, because it measures the filled document.
    FitText();
    // The default button is OK in the modal box. In the queue window it is Next while Next is
    // enabled, and Close otherwise.
    QPushButton* preferred = View.Modal ? btnOK : (View.NextEnabled ? btnNext : btnClose);
    preferred->setDefault(true);
    preferred->setFocus();
    // A modal view is not shown here; the caller's exec shows it.
    if (!View.Modal) {
        show();
        raise();
    }
}

void TfrmErrorMsg::FitText() {
    // A long text makes the window taller, up to a point, before it scrolls.
    layout()->activate();
    QTextDocument* document = txtMessage->document();
    document->setTextWidth(txtMessage->viewport()->width());
    // The 4 pixels add a margin. For example, a 300-pixel document in a 100-pixel viewport gives
    // an extra 204 pixels, so a 184-pixel window grows to min(388, 420) = 388. The width is left
    // unchanged.
    const int extra = static_cast<int>(document->size().height()) + 4 - txtMessage->viewport()->height();
    if (extra > 0) resize(width(), std::min(height() + extra, 420));
}

void TfrmErrorMsg::Dismiss() {
    close();
}

// Detaching before the base close means the service hears of every close, including one from the
// title bar's button.
void TfrmErrorMsg::closeEvent(QCloseEvent* Event) {
    Detach();
    QDialog::closeEvent(Event);
}

void TfrmErrorMsg::reject() {
    // Escape on the queue window closes it like its title bar's button does.
    if (service_) {
        close();
    } else {
        // The modal box keeps QDialog's reject. It ends exec with a result other than mrOK, which
        // RunModalErrorMsg turns into mrCancel.
        QDialog::reject();
    }
}

void TfrmErrorMsg::btnNextClick() {
    if (service_) service_->Next();
}

void TfrmErrorMsg::btnCloseClick() {
    // With a service, Close ends the whole queue through CloseQueue rather than closing just this
    // window.
    if (service_) {
        service_->CloseQueue();
    } else {
        close();
    }
}

// service_ is cleared before WindowClosed is called, so a re-entrant close or the destructor finds
// it null and does not report twice.
void TfrmErrorMsg::Detach() {
    if (!service_) return;
    TMessageService* service = service_;
    service_ = nullptr;
    service->WindowClosed(this);
}

IMessageWindow* NewErrorMsgWindow(TMessageService& Service, QWidget* Owner) {
    return new TfrmErrorMsg(&Service, Owner);
}

int32_t RunModalErrorMsg(const TErrorMsgView& View, QWidget* Owner) {
    // The QPointer reads null if the window was deleted during exec, and deleting a null pointer
    // does nothing.
    QPointer<TfrmErrorMsg> window = new TfrmErrorMsg(nullptr, Owner);
    window->Present(View);
    const int result = window->exec();
    delete window.data();
    // Any result other than mrOK, such as closing by the title bar or pressing Escape, counts as
    // mrCancel.
    return result == mrOK ? mrOK : mrCancel;
}
