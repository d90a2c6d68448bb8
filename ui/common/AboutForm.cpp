#include "ui/common/AboutForm.h"

#include <QLabel>
#include <QMouseEvent>

#include "client/ClientGlobals.h"
#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/strings.h"

std::string AboutVersionText(uint16_t Major, uint16_t Minor, uint16_t Release, uint16_t Build) {
    return FormatMsg(TMsg::sVersionLong, Major, Minor, Release, Build);
}

TfrmAbout::TfrmAbout(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("frmAbout");
    setAttribute(Qt::WA_DeleteOnClose);
    // 289 x 308 is also the size AboutPicture paints, so the picture label covers the whole form
    // with no scaling or gaps.
    setFixedSize(289, 308);

    Panel1 = new QLabel(this);
    Panel1->setObjectName("Panel1");
    Panel1->setPixmap(AboutPicture());
    Panel1->setGeometry(0, 0, 289, 308);
    const auto label = [this](const char* Name, int Top, bool Bold) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(Name));
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        QFont font = l->font();
        font.setBold(Bold);
        l->setFont(font);
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, QColor(24, 52, 110));
        l->setPalette(palette);
        l->setGeometry(20, Top, 249, 30);
        // Without this filter a click on a label would be taken by the label and never close the
        // box.
        l->installEventFilter(this);
        return l;
    };
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    GetVersionNumbers(major, minor, release, build);
    // Tops 230 and 260, each 30 high, fall inside the white band AboutPicture draws from y 226 to
    // 292.
    lblVersion = label("lblVersion", 230, true);
    lblVersion->setText(QString::fromStdString(AboutVersionText(major, minor, release, build)));
    lblCopyright = label("lblCopyright", 260, false);
    lblCopyright->setText(
        QString::fromStdString(GetVersionString(std::string(MsgText(TMsg::sLegalCopyright)))));
    Panel1->installEventFilter(this);
    move(kDesignedLeft, kDesignedTop);
}

void TfrmAbout::mousePressEvent(QMouseEvent* Event) {
    Event->accept();
    close();
}

bool TfrmAbout::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseButtonPress) {
        close();
        // Returning true consumes the press, so the child never handles it after the form has
        // closed.
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}
