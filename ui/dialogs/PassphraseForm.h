#pragma once
// The passphrase prompt: at the login (with the choice to remember the
// passphrase) and where the options dialog makes sure it is the user.
#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmGetPassphrase : public QDialog {
    Q_OBJECT
public:
    // The caller runs it modally and reads the entries afterwards; the title is
    // "Tavo Quietbird - " + TitleSuffix. Every click on the remember box warns
    // what remembering means.
    TfrmGetPassphrase(QWidget* Owner, const std::string& TitleSuffix, bool ShowRemember,
                      const std::string& HelpKeyword, const std::string& LoginCaption,
                      const std::string& QuitCaption);

    // Overwrites the entry where the edit keeps it.
    ~TfrmGetPassphrase() override;

    // The caller overwrites it once used.
    std::string Passphrase() const;
    bool Remember() const;
    const std::string& HelpKeyword() const { return helpKeyword_; }

    QLabel* lblPrompt;
    QLineEdit* txtPassword;
    QCheckBox* chkRemember;
    QPushButton* btnLogin;
    QPushButton* btnQuit;

private:
    std::string helpKeyword_;
};
