#pragma once
// The tip of the day: shown at the end of start-up while "Show Tips" is on,
// it advances through the tips each time it opens and on Next, storing the
// number at once, so the next start continues after the last tip seen.
#include <QWidget>
#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;

// The two options the tips use, and saving them.
class ITipOptions {
public:
    virtual ~ITipOptions() = default;
    virtual bool ShowTips() const = 0;
    virtual void SetShowTips(bool Show) = 0;
    // The number of the tip shown last; 0 before the first.
    virtual int32_t LastTip() const = 0;
    virtual void SetLastTip(int32_t Number) = 0;
    virtual void SaveOptions() = 0;
};

// What the tip window does.
class TTipOfTheDay {
public:
    // Options must outlive it.
    explicit TTipOfTheDay(ITipOptions& Options);

    // The tip after the last one shown (1 after the last tip, or after a
    // stored number out of range); stored and saved at once.
    void NextTip();
    int32_t Current() const { return current_; }
    std::string Text() const;
    // Stores whether tips show at start-up, and saves.
    void Close(bool ShowTips);
    bool ShowTips() const { return options_.ShowTips(); }

private:
    ITipOptions& options_;
    int32_t current_ = 0;
};

class TfrmTip : public QWidget {
    Q_OBJECT
public:
    TfrmTip(ITipOptions& Options, QWidget* Owner);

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

    TTipOfTheDay tips_;
};

// Opens the tip window, owned by Owner, when "Show Tips" is on; nil otherwise.
TfrmTip* ShowTipOfTheDay(ITipOptions& Options, QWidget* Owner);
