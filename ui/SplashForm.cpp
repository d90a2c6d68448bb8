/*
 * Shows the start-up splash: a fixed 287×307 window whose picture fills it, with two centred
 * plain-text labels drawn over its foot. Each setter changes one label and repaints at once.
 */
#include "ui/SplashForm.h"

#include <QLabel>

#include "ui/ClientData.h"
#include "ui/GUIUtilities.h"

namespace {

// Every label is a 255×22 box at x 16, centred and with a fixed dark blue text colour. Plain text
// keeps a message from being read as markup. Only the top, pixel size and weight differ.
QLabel* NewLabel(QWidget* Parent, const char* Name, int Top, int PixelSize, bool Bold) {
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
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
    : QWidget(Owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("frmSplash");
    setFixedSize(287, 307);
    imgSplash = new QLabel(this);
    imgSplash->setObjectName("imgSplash");
    imgSplash->setGeometry(0, 0, 287, 307);
    imgSplash->setPixmap(SplashPicture());
    // Both texts sit on the pale band at the foot of the picture.
    lblMessage = NewLabel(this, "lblMessage", 248, 13, true);
    lblVersion = NewLabel(this, "lblVersion", 270, 11, false);
    // The window is centred after its size is fixed, so the centring uses the final size.
    CenterForm(this);
}

void TfrmSplash::SetMessage(const std::string& Text) {
    lblMessage->setText(QString::fromStdString(Text));
    RepaintNow(this);
}

void TfrmSplash::SetVersion(const std::string& Text) {
    lblVersion->setText(QString::fromStdString(Text));
    RepaintNow(this);
}
