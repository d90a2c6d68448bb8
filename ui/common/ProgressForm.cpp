#include "ui/common/ProgressForm.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <exception>

#include "platform/Thread.h"
#include "ui/common/ClientData.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/GUIUtilities.h"

namespace {

// Runs the work and then wakes the waiting event loop.
class TBackgroundWork final : public TThread {
public:
    TBackgroundWork(std::function<void()> Work, QEventLoop& Loop) : work_(std::move(Work)), loop_(Loop) {}

    std::exception_ptr Failure;

protected:
    void Execute() override {
        try {
            work_();
        } catch (...) {
            Failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }

private:
    std::function<void()> work_;
    QEventLoop& loop_;
};

}  // namespace

TfrmProgress::TfrmProgress(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("frmProgress");
    setWindowTitle("Progress");
    setWindowModality(Qt::ApplicationModal);
    ApplyFormColour(this);
    imgPicture = new QLabel(this);
    imgPicture->setObjectName("imgPicture");
    imgPicture->setFixedSize(48, 48);
    imgPicture->setPixmap(ProgressPicture());
    lblMessage = new QLabel(this);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setTextFormat(Qt::PlainText);
    lblMessage->setWordWrap(true);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    layout->addWidget(imgPicture, 0, Qt::AlignVCenter);
    layout->addWidget(lblMessage, 1);
    resize(292, 71);
    CenterForm(this);
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::SetMessage(const std::string& Text) {
    lblMessage->setText(QString::fromStdString(Text));
    // A long message makes the window taller rather than being cut off.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height()) resize(width(), needed);
    RepaintNow(this);
}

void TfrmProgress::PostMessage(const std::string& Text) {
    QMetaObject::invokeMethod(
        this,
        [this, Text] {
            if (!isVisible()) show();
            SetMessage(Text);
        },
        Qt::QueuedConnection);
}

void TfrmProgress::RunWork(std::function<void()> Work) {
    running_ = true;
    const TLongWorkRunning longWork;
    QEventLoop loop;
    auto thread = plat::MakeThread<TBackgroundWork>(std::move(Work), loop);
    thread->Start();
    // Paint events, timers and posted events run as usual. A modal window's
    // work holds the user's input until it is done, also while the window is
    // still hidden (it shows with its first message); a window made modeless
    // leaves the rest of the program to the user.
    loop.exec(windowModality() == Qt::NonModal ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // The loop may also have been ended by the application quitting.
    thread->WaitFor();
    running_ = false;
    if (thread->Failure) std::rethrow_exception(thread->Failure);
}

void TfrmProgress::Cancel() {
    if (OnCancel) OnCancel();
}

void TfrmProgress::closeEvent(QCloseEvent* Event) {
    // The work cannot be abandoned half done.
    if (running_) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}
