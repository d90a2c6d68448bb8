#pragma once
// The splash window shown during start-up: the program's picture with the
// current step and the version. Start-up runs before the event loop, so every
// change is painted at once. It never covers what start-up asks or tells: it
// stays off the top, and steps aside while any other window of the program is
// up (a wizard, the login prompt, a message box), coming back after.
#include <QWidget>
#include <string>

class QLabel;

class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget* Owner = nullptr);

    void SetMessage(const std::string& Text);
    void SetVersion(const std::string& Text);
    // Shows it unless another window is up.
    void ShowUnlessCovered();

    QLabel* imgSplash;
    QLabel* lblMessage;
    QLabel* lblVersion;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
