#pragma once
// The wizard's window: three notebook pages (introduction, data, completion)
// over a row of buttons. It shows what its TWizard holds, writes the user's
// edits back into it and hands the buttons to it.
#include <QDialog>
#include <array>

#include "ui/wizards/Wizard.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

class TWizardForm : public QDialog {
    Q_OBJECT
public:
    TWizardForm(TWizard& Wizard, QWidget* Owner);
    ~TWizardForm() override;

    QStackedWidget* pages;  // pgIntro, pgData, pgComplete
    QLabel* imgIntro;
    QLabel* lblIntroTitle;
    QLabel* lblIntroDescription;
    QLabel* lblTitle;
    QLabel* lblQuestion;
    QLabel* imgIcon;
    QLabel* lblDescription;
    QStackedWidget* entries;  // Number, String, Password, Radio
    QLabel* lblNumberPrompt;
    QLineEdit* txtNumberEntry;
    QLabel* lblStringPrompt;
    QLineEdit* txtStringEntry;
    QLabel* lblPasswordPrompt;
    QLineEdit* txtPasswordEntry;
    QLineEdit* txtPasswordConfirm;
    QLabel* lblRadioPrompt;
    std::array<QRadioButton*, kWizardRadioButtons> radio;  // radio1 .. radio6
    QLabel* imgComplete;
    QLabel* lblCompleteTitle;
    QLabel* lblCompleteIntro;
    QLabel* lblCompleteDescription;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnFinish;
    QPushButton* btnCancel;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    void Refresh();
    void btnNextClick();
    void btnBackClick();
    void btnFinishClick();
    void btnCancelClick();
    // A stopped wizard's window closes once the step that saw the stop returns.
    void CloseIfStopped();

    TWizard& wizard_;
    QButtonGroup* radioGroup_;
};
