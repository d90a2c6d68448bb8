/*
 * Builds the splash window from the picture and two centred labels, and keeps it out of the way of
 * start-up's other windows. The constructor installs an application-wide event filter, so every
 * show or hide of any widget passes through eventFilter. The show of a prompt window hides the
 * splash, and the hide of the last one brings it back through ShowUnlessCovered. Each text change
 * repaints at once with RepaintNow, since no event loop runs yet.
 */
#include "ui/main/SplashForm.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"

namespace {

QLabel* NewLabel(QWidget* Parent, const char* Name, int Top, int PixelSize, bool Bold) {
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // Every label is 255 pixels wide from x 16, leaving 16 pixels on each side, so the texts
    // centre on the 287-pixel picture.
    label->setGeometry(16, Top, 255, 22);
    QFont font = label->font();
    font.setPixelSize(PixelSize);
    font.setBold(Bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(24, 52, 110));
    label->setPalette(palette);
    return label;
}

}  // namespace

TfrmSplash::TfrmSplash(QWidget* Owner)
    : QWidget(Owner, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("frmSplash");
    setFixedSize(287, 307);
    imgSplash = new QLabel(this);
    imgSplash->setObjectName("imgSplash");
    imgSplash->setGeometry(0, 0, 287, 307);
    imgSplash->setPixmap(SplashPicture());
    // Both texts sit on the pale band at the foot of the picture.
    lblMessage = NewLabel(this, "lblMessage", 248, 13, true);
    lblVersion = NewLabel(this, "lblVersion", 270, 11, false);
    CenterForm(this);
    qApp->installEventFilter(this);
}

namespace {

// A window of the program that start-up shows and the splash must not cover;
// menus and tips are not.
bool IsPromptWindow(const QWidget* Widget, const QWidget* Splash) {
    // The splash itself, child widgets and null pointers never count as prompts.
    if (!Widget || Widget == Splash || !Widget->isWindow()) return false;
    const Qt::WindowType type = Widget->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

bool AnyPromptUp(const QWidget* Splash) {
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && IsPromptWindow(w, Splash)) return true;
    return false;
}

}  // namespace

void TfrmSplash::ShowUnlessCovered() {
    setVisible(!AnyPromptUp(this));
    if (isVisible()) RepaintNow(this);
}

bool TfrmSplash::eventFilter(QObject* Watched, QEvent* Event) {
    const QEvent::Type type = Event->type();
    // Only Show and Hide events of windows that count as prompts act here; every other event goes
    // straight on.
    if ((type == QEvent::Show || type == QEvent::Hide) && Watched->isWidgetType() &&
        IsPromptWindow(static_cast<QWidget*>(Watched), this)) {
        if (type == QEvent::Show)
            hide();
        else if (!AnyPromptUp(this))
            ShowUnlessCovered();
    }
    // The event is always passed on, so the filter never swallows anything meant for the watched
    // object.
    return QWidget::eventFilter(Watched, Event);
}

void TfrmSplash::SetMessage(const std::string& Text) {
    lblMessage->setText(QString::fromStdString(Text));
    RepaintNow(this);
}

void TfrmSplash::SetVersion(const std::string& Text) {
    lblVersion->setText(QString::fromStdString(Text));
    RepaintNow(this);
}
