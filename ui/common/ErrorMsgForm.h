#pragma once
// The message window of the message service: the queue window (Next, Close)
// and the modal message box (OK, or OK and Cancel). It only paints what the
// service worked out (TErrorMsgView) and hands the buttons back to it.
#include <QDialog>

#include "ui/common/MessageService.h"

class QLabel;
class QPushButton;
class QTextEdit;

class TfrmErrorMsg : public QDialog, public IMessageWindow {
    Q_OBJECT
public:
    // Service is nil for a modal message box.
    TfrmErrorMsg(TMessageService* Service, QWidget* Owner);
    ~TfrmErrorMsg() override;

    void Present(const TErrorMsgView& View) override;
    void Dismiss() override;

    QLabel* imgError;
    QLabel* imgWarning;
    QLabel* imgInfo;
    QLabel* lblTitle;
    QTextEdit* txtMessage;
    QLabel* lblRepeat;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnNext;
    QPushButton* btnClose;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    void FitText();
    void btnNextClick();
    void btnCloseClick();
    void Detach();

    TMessageService* service_;
};

// The service's default queue window.
IMessageWindow* NewErrorMsgWindow(TMessageService& Service, QWidget* Owner);
// Shows View in a new modal window and returns mrOK or mrCancel.
int32_t RunModalErrorMsg(const TErrorMsgView& View, QWidget* Owner);
