#pragma once
// The about box: the program's picture with its version and copyright. It
// has no frame, stays on top, and a click anywhere on it closes it.
#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;

// "Version 1.2.3 Build 0045": the build number has at least four digits.
std::string AboutVersionText(uint16_t Major, uint16_t Minor, uint16_t Release, uint16_t Build);

class TfrmAbout : public QWidget {
    Q_OBJECT
public:
    // Frees itself when closed.
    explicit TfrmAbout(QWidget* Owner);

    // Where the box was laid out on the screen; it keeps this place rather
    // than being centred.
    static constexpr int kDesignedLeft = 192;
    static constexpr int kDesignedTop = 107;

    QLabel* Panel1;  // the picture
    QLabel* lblVersion;
    QLabel* lblCopyright;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
