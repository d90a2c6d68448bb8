/*
 * Builds and tracks the tray pop-up. ShowInfoPopup closes any pop-up shown and constructs a
 * TfrmInfo, which renders its text, counts the laid-out lines and sizes itself through
 * InfoPopupGeometry. It is then placed with InfoPopupPosition and kept in a shared guarded
 * pointer. A press on the window, title, picture or text closes it; closeEvent clears the pointer,
 * and WA_DeleteOnClose frees the window.
 */
#include "ui/common/InfoForm.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>

#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"

namespace {

// Being a guarded pointer, it turns null by itself once the pop-up is deleted; closeEvent clears
// it sooner.
QPointer<TfrmInfo>& Current() {
    static QPointer<TfrmInfo> current;
    return current;
}

constexpr int kMargin = 8;
constexpr int kMoreWidth = 84;
constexpr int kMoreHeight = 24;

}  // namespace

TInfoGeometry InfoPopupGeometry(bool HasMore, int Lines) {
    // For 5 lines with "More": base 124, grow 18 * 2 = 36, so 260 by 160 with a 90-pixel box. For
    // 1 line without it: base 83, grow -36, so 260 by 47 with an 18-pixel box. Lines below 1 count
    // as 1.
    const int base = HasMore ? TInfoLayout::Height : TInfoLayout::BoxTop + TInfoLayout::BoxHeight + 1;
    const int grow = (TInfoLayout::BoxHeight / 3) * (std::max(Lines, 1) - 3);
    return {QSize(TInfoLayout::Width, base + grow), TInfoLayout::BoxHeight + grow};
}

QPoint InfoPopupPosition(QSize Size, QPoint At) {
    const int left = At.x() - Size.width();
    const int top = At.y() - Size.height();
    // A 260 by 124 pop-up at (1900, 1050) goes to (1640, 926); at (100, 50) its left edge would be
    // -160, so it goes to (100, 50).
    return left > 0 && top > 0 ? QPoint(left, top) : At;
}

TfrmInfo::TfrmInfo(QWidget* Owner, const std::string& Title, const std::string& Text,
                   const std::vector<std::string>& Args, std::function<void()> OnMore)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      onMore_(std::move(OnMore)) {
    setObjectName("frmInfo");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette palette = this->palette();
    // The tooltip colours serve as background, box and text alike.
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
    setPalette(palette);
    setAutoFillBackground(true);

    const int width = TInfoLayout::Width;
    lblTitle = new QLabel(this);
    lblTitle->setObjectName("lblTitle");
    lblTitle->setTextFormat(Qt::PlainText);
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblTitle->setText(DisplayText(Title));
    lblTitle->setGeometry(kMargin, 4, width - 2 * kMargin - 20, TInfoLayout::TitleHeight - 4);
    btnClose = new QToolButton(this);
    btnClose->setObjectName("btnClose");
    btnClose->setText(QStringLiteral("\u00D7"));
    btnClose->setAutoRaise(true);
    btnClose->setToolTip("Close");
    btnClose->setGeometry(width - kMargin - 18, 3, 18, 18);
    imgInfo = new QLabel(this);
    imgInfo->setObjectName("imgInfo");
    txtInfo = new QTextEdit(this);
    txtInfo->setObjectName("txtInfo");
    txtInfo->setReadOnly(true);
    txtInfo->setAcceptRichText(false);
    txtInfo->setFrameShape(QFrame::NoFrame);
    // The box is sized to its whole text, so it never needs scroll bars, and it takes no
    // selection.
    txtInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtInfo->setTextInteractionFlags(Qt::NoTextInteraction);
    txtInfo->viewport()->setCursor(Qt::ArrowCursor);
    txtInfo->document()->setDocumentMargin(0);
    txtInfo->setGeometry(TInfoLayout::BoxLeft, TInfoLayout::BoxTop, width - TInfoLayout::BoxLeft - kMargin,
                         TInfoLayout::BoxHeight);
    btnMore = new QPushButton("More", this);
    btnMore->setObjectName("btnMore");

    // The children would otherwise handle a press themselves; the buttons are left out so they
    // keep their own clicks.
    for (QWidget* w : {static_cast<QWidget*>(lblTitle), static_cast<QWidget*>(imgInfo), txtInfo->viewport()})
        w->installEventFilter(this);
    connect(btnClose, &QToolButton::clicked, this, &QWidget::close);
    connect(btnMore, &QPushButton::clicked, this, &TfrmInfo::More);

    SetRichText(Text, Args, txtInfo);
    // TextLines needs the text already set and the box at its final width, which setGeometry gave
    // it above.
    const TInfoGeometry geometry = InfoPopupGeometry(static_cast<bool>(onMore_), TextLines());
    resize(geometry.Size);
    txtInfo->resize(txtInfo->width(), geometry.BoxHeight);
    btnMore->setVisible(static_cast<bool>(onMore_));
    // The button follows the box's growth: with a 90-pixel box its top is 90 + 36 = 126.
    btnMore->setGeometry(width - kMargin - kMoreWidth,
                         TInfoLayout::MoreTop + geometry.BoxHeight - TInfoLayout::BoxHeight, kMoreWidth,
                         kMoreHeight);
    // A window cut down to one line keeps a picture that fits.
    const int picture = std::clamp(geometry.Size.height() - TInfoLayout::BoxTop - 4, 16, 32);
    imgInfo->setPixmap(ProgramIcon().pixmap(picture, picture));
    // A 16-pixel picture is centred in the 32-pixel column at x 16; only the full 32 sits 2 pixels
    // lower.
    imgInfo->setGeometry(kMargin + (32 - picture) / 2, TInfoLayout::BoxTop + (picture < 32 ? 0 : 2), picture,
                         picture);
}

TfrmInfo::~TfrmInfo() = default;

int TfrmInfo::TextLines() const {
    QTextDocument* doc = txtInfo->document();
    doc->setTextWidth(txtInfo->viewport()->width());
    doc->documentLayout()->documentSize();  // lays the whole text out
    int lines = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        lines += block.layout() ? std::max(block.layout()->lineCount(), 1) : 1;
    return lines;
}

void TfrmInfo::More() {
    // The action is copied and the window watched, because the action may close the pop-up or get
    // it deleted; close is then skipped.
    const std::function<void()> action = onMore_;
    QPointer<TfrmInfo> self(this);
    if (action) Guarded(action);
    if (self) close();
}

void TfrmInfo::mousePressEvent(QMouseEvent* Event) {
    Event->accept();
    close();
}

void TfrmInfo::closeEvent(QCloseEvent* Event) {
    // The global goes with the pop-up, whichever way it closes.
    if (Current() == this) Current() = nullptr;
    QWidget::closeEvent(Event);
}

bool TfrmInfo::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseButtonPress) {
        close();
        // Returning true keeps the child from handling the press.
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfrmInfo::paintEvent(QPaintEvent* Event) {
    QWidget::paintEvent(Event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    // The rectangle is cut by one pixel because drawRect with a pen covers one pixel more than its
    // size.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TfrmInfo* ShowInfoPopup(const std::string& Title, const std::string& Text,
                        const std::vector<std::string>& Args, QPoint At, std::function<void()> OnMore,
                        QWidget* Owner) {
    CloseInfoPopup();
    auto* popup = new TfrmInfo(Owner, Title, Text, Args, std::move(OnMore));
    Current() = popup;
    // The constructor has already sized the window, so the position uses its final size; raise
    // follows since it is shown without activation.
    popup->move(InfoPopupPosition(popup->size(), At));
    popup->show();
    popup->raise();
    return popup;
}

void CloseInfoPopup() {
    if (TfrmInfo* popup = Current()) popup->close();
}

TfrmInfo* CurrentInfoPopup() {
    return Current();
}
