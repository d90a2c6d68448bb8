/*
 * Builds the passphrase prompt and hands its two entries back to the caller once the dialog is
 * closed. Both buttons only close it (accept for the login button, reject for the quit one), so
 * the caller tells OK from Cancel by the dialog's result and then reads Passphrase and Remember.
 * The help keyword is stored as given and only read back through HelpKeyword. At destruction the
 * entry is passed to WipeEdit.
 */
#include "ui/dialogs/PassphraseForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/ClientData.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"

TfrmGetPassphrase::TfrmGetPassphrase(QWidget* Owner, const std::string& TitleSuffix, bool ShowRemember,
                                     const std::string& HelpKeyword, const std::string& LoginCaption,
                                     const std::string& QuitCaption)
    : QDialog(Owner, Qt::Dialog), helpKeyword_(HelpKeyword) {
    setObjectName(QStringLiteral("frmGetPassphrase"));
    setWindowTitle(QString::fromStdString("Tavo Quietbird - " + TitleSuffix));
    setWindowIcon(ProgramIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* picture = new QLabel(this);
    picture->setPixmap(WizardIcon());
    lblPrompt = new QLabel(QStringLiteral("Please enter your passphrase:"), this);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // Caps the entry at 64 characters, so Passphrase never returns more than that.
    txtPassword->setMaxLength(64);
    chkRemember = new QCheckBox(QStringLiteral("Remember the passphrase"), this);
    chkRemember->setObjectName(QStringLiteral("chkRemember"));
    // When the box is hidden here, before the dialog is shown, the layout leaves out its row, so
    // the sizeHint read below is shorter.
    chkRemember->setVisible(ShowRemember);
    btnLogin = new QPushButton(QString::fromStdString(LoginCaption), this);
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    btnLogin->setDefault(true);
    btnQuit = new QPushButton(QString::fromStdString(QuitCaption), this);
    btnQuit->setObjectName(QStringLiteral("btnQuit"));

    auto* entries = new QVBoxLayout;
    entries->addWidget(lblPrompt);
    entries->addWidget(txtPassword);
    entries->addWidget(chkRemember);
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(entries, 1);
    auto* buttons = ButtonRow({btnLogin, btnQuit});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(btnLogin, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnQuit, &QPushButton::clicked, this, &QDialog::reject);
    // clicked fires on ticking and on unticking alike, so the warning comes up on every click, not
    // only when remembering is switched on.
    connect(chkRemember, &QCheckBox::clicked, this,
            [] { MessageBoxModal(MsgText(TMsg::sRememberWarning), MsgText(TMsg::sLogin), mbWarning); });
    // The width is fixed at 360 and the height comes from the finished layout. Centring comes
    // after the resize so it uses the final size.
    resize(360, sizeHint().height());
    CenterForm(this);
    ApplyFormColour(this);
}

TfrmGetPassphrase::~TfrmGetPassphrase() {
    WipeEdit(txtPassword);
}

std::string TfrmGetPassphrase::Passphrase() const {
    return SecretText(txtPassword);
}

bool TfrmGetPassphrase::Remember() const {
    return chkRemember->isChecked();
}
