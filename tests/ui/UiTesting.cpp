/*
 * Implements the helpers the user-interface tests share. They flush posted work and deferred
 * deletions, and list the top-level windows still alive. A fixture answers modal boxes from a
 * queue and fails any test that leaves a window. A step can be run on the user-interface thread
 * from work off it. A pause double records each pause, and a check tells a wiped string.
 */
#include "UiTesting.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QThread>

#include "ui/ProgressForm.h"

void FlushEvents() {
    // Three rounds, so that work posted while one round runs, such as a deletion that posts more,
    // gets its turn in the next.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        // DeferredDelete is sent on its own because processEvents outside a running event loop
        // does not carry out deleteLater requests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

std::vector<std::string> TopLevelWindows() {
    std::vector<std::string> names;
    for (QWidget* w : QApplication::topLevelWidgets())
        names.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString());
    return names;
}

void TUiTest::SetUp() {
    // The runner captures this fixture and records each box before answering it.
    MessageService().SetModalRunner([this](const TErrorDescriptor& Message) {
        Modal.push_back(Message);
        // An empty queue answers mrOK, so tests that expect no choice need not queue anything.
        if (ModalAnswers.empty()) return mrOK;
        const int32_t answer = ModalAnswers.front();
        ModalAnswers.pop_front();
        return answer;
    });
}

void TUiTest::TearDown() {
    // The runner holds a pointer to this fixture, so it and the window factory are cleared before
    // the fixture goes. The flush then lets closed windows be deleted before the leftover check.
    MessageService().Reset();
    MessageService().SetModalRunner(nullptr);
    MessageService().SetWindowFactory(nullptr);
    FlushEvents();
    EXPECT_TRUE(TopLevelWindows().empty()) << "windows left behind: " << ::testing::PrintToString(TopLevelWindows());
}

void OnUiThread(const std::function<void()>& Step) {
    // A blocking queued call to the thread that makes it would wait on itself forever, so on that
    // thread the step runs directly and the test is marked failed.
    if (QThread::currentThread() == qApp->thread()) {
        ADD_FAILURE() << "meant to run off the user-interface thread";
        Step();
        return;
    }
    // Returns only after qApp's thread has run Step, so whatever Step wrote can be read right
    // after.
    QMetaObject::invokeMethod(qApp, Step, Qt::BlockingQueuedConnection);
}

std::string ProgressShown() {
    std::string text;
    OnUiThread([&text] {
        // A hidden progress window counts as none and leaves the text empty.
        if (auto* progress = FindWindow<TfrmProgress>("frmProgress"); progress && progress->isVisible())
            text = progress->lblMessage->text().toStdString();
    });
    return text;
}

void TNoPause::Pause(uint32_t Milliseconds, bool AllowInput) {
    Pauses.push_back(Milliseconds);
    if (!AllowInput) ++WithoutInput;
    // During lets a test act inside a pause, for example to end a chat while a request waits.
    if (During) During(Milliseconds);
}

bool Overwritten(const QString& Held) {
    // An empty string is not counted as overwritten; any non-zero character also means it was not.
    if (Held.isEmpty()) return false;
    for (const QChar c : Held)
        if (c.unicode() != 0) return false;
    return true;
}
