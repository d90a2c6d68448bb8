#pragma once
// The voice windows: the recorder ("Record Voice Message"), of which one
// exists at a time, and the voice letter window ("Play Voice Message"). They
// show what their TRecorder and TVoiceMessage hold and hand the buttons to
// them.
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/letters/VoiceMessages.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;
class TDispatchIdx;
class TLetterHost;
class TfrmRecord;

// Opens the recorder for these recipients; while one is open, says so
// instead and gives nil.
TfrmRecord* ShowVoiceRecorder(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients);
TfrmRecord* ShowVoiceRecorderTo(QWidget* Owner, TLetterHost& Host, const std::string& LoginID);

class TfrmRecord : public QWidget {
    Q_OBJECT
public:
    TfrmRecord(QWidget* Owner, TLetterHost& Host, const std::vector<std::string>& Recipients);
    ~TfrmRecord() override;

    TRecorder& Recorder() { return *recorder_; }
    void Refresh();

    QLabel* lblTo;
    QLineEdit* txtTo;
    QToolButton* btnSelectTo;
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnListen;
    QPushButton* btnSend;
    QPushButton* btnClose;
    QLabel* lblStatus;
    QLabel* lblInfo;
    QTimer* tmrDuration;

private:
    TLetterHost& host_;
    std::unique_ptr<TRecorder> recorder_;
};

class TfrmVoiceMessage : public QWidget {
    Q_OBJECT
public:
    // Both open the window, which frees itself when closed.
    static TfrmVoiceMessage* CreateFor(QWidget* Owner, TLetterHost& Host, std::unique_ptr<TDispatchStore> Letter);
    // Loads the entry's letter; raises when it does not load.
    static TfrmVoiceMessage* CreateFor(QWidget* Owner, TLetterHost& Host, const TDispatchIdx& Entry);

    TfrmVoiceMessage(QWidget* Owner, TLetterHost& Host, std::unique_ptr<TDispatchStore> Letter);
    ~TfrmVoiceMessage() override;

    TVoiceMessage& Voice() { return voice_; }
    void Refresh();
    // Answers with a recording to the sender and the other recipients; this
    // window closes.
    void ReplyWithVoice();

    QLineEdit* txtFrom;
    QLineEdit* txtTo;
    QLineEdit* txtDate;
    QPushButton* btnPlay;
    QPushButton* btnReply;
    QPushButton* btnClose;
    QStatusBar* statusBar;
    QLabel* pnlSignature;

private:
    TLetterHost& host_;
    TVoiceMessage voice_;
};
