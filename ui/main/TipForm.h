#pragma once
// The tip of the day: shown at the end of start-up while "Show Tips" is on,
// it advances through the tips each time it opens and on Next, storing the
// number at once, so the next start continues after the last tip seen.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;
class TOptionsMgr;

// What the tip window does with the options "Show Tips" and "Last Tip".
class TTipOfTheDay {
public:
    // Options must outlive it.
    explicit TTipOfTheDay(TOptionsMgr& Options);

    // The tip after the last one shown (1 after the last tip, or after a
    // stored number out of range); stored and saved at once.
    void NextTip();
    int32_t Current() const { return current_; }
    std::string Text() const;
    // Stores whether tips show at start-up, and saves.
    void Close(bool ShowTips);
    bool ShowTips() const;

private:
    TOptionsMgr& options_;
    int32_t current_ = 0;
};

class TfrmTip : public QWidget {
    Q_OBJECT
public:
    TfrmTip(TOptionsMgr& Options, QWidget* Owner);

    TTipOfTheDay& Tips() { return tips_; }

    QLabel* lblHeading;
    QLabel* imgTip;
    QTextEdit* txtTip;
    QCheckBox* chkShowTips;
    QPushButton* SpeedButton1;  // Next
    QPushButton* SpeedButton2;  // Close

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void ShowTip();
    // Runs Step; a failure to save the options is shown, not raised.
    static void Saving(const std::function<void()>& Step);

    TTipOfTheDay tips_;
};

// Opens the tip window, owned by Owner, when "Show Tips" is on; nil otherwise.
TfrmTip* ShowTipOfTheDay(TOptionsMgr& Options, QWidget* Owner);
