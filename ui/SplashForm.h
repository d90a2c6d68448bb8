#pragma once
// The splash window shown during start-up: the program's picture with the
// current step and the version. Start-up runs before the event loop, so every
// change is painted at once.
#include <QWidget>
#include <string>

class QLabel;

class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget* Owner = nullptr);

    void SetMessage(const std::string& Text);
    void SetVersion(const std::string& Text);

    QLabel* imgSplash;
    QLabel* lblMessage;
    QLabel* lblVersion;
};
