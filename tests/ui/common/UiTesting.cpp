/*
 * Helpers shared by the UI tests: draining Qt's event queue, listing top-level windows, running a
 * step on the GUI thread from a worker thread, and inspecting menus, the progress window and
 * zeroed strings. TUiTest::SetUp sends modal messages to a recorder that answers from a queue.
 * TearDown resets the global message-service hooks, flushes events, and fails the test if any
 * top-level window remains, so every test must close what it opens.
 */
#include "ui/common/UiTesting.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QThread>

#include "ui/common/MenuPainter.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"

// Three rounds, because handling one batch can post more events, and each round delivers
// deleteLater requests explicitly.
void FlushEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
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
    // Records each message and answers with the next queued answer, or with mrOK once the queue is
    // empty.
    MessageService().SetModalRunner([this](const TErrorDescriptor& Message) {
        Modal.push_back(Message);
        if (ModalAnswers.empty()) return mrOK;
        const int32_t answer = ModalAnswers.front();
        ModalAnswers.pop_front();
        return answer;
    });
}

void TUiTest::TearDown() {
    ResetProgramEnd();
    MessageService().Reset();
    MessageService().SetModalRunner(nullptr);
    MessageService().SetWindowFactory(nullptr);
    FlushEvents();
    // Runs after the flush, so windows closed with deleteLater are already gone.
    EXPECT_TRUE(TopLevelWindows().empty()) << "windows left behind: " << ::testing::PrintToString(TopLevelWindows());
}

void OnUiThread(const std::function<void()>& Step) {
    // A blocking queued call made on the GUI thread itself would deadlock, so the step runs
    // directly and the test is marked failed.
    if (QThread::currentThread() == qApp->thread()) {
        ADD_FAILURE() << "meant to run off the user-interface thread";
        Step();
        return;
    }
    // Blocks the calling thread until the step has finished on the GUI thread, so values it
    // captures by reference are ready afterwards.
    QMetaObject::invokeMethod(qApp, Step, Qt::BlockingQueuedConnection);
}

std::string ProgressShown() {
    std::string text;
    OnUiThread([&text] {
        if (auto* progress = FindWindow<TfrmProgress>("frmProgress"); progress && progress->isVisible())
            text = progress->lblMessage->text().toStdString();
    });
    return text;
}

// Records the pause without waiting, counts pauses that forbid input, and runs During so a test
// can act at that moment.
void TNoPause::Pause(uint32_t Milliseconds, bool AllowInput) {
    Pauses.push_back(Milliseconds);
    if (!AllowInput) ++WithoutInput;
    if (During) During(Milliseconds);
}

std::vector<std::string> PaintedMenuItems(const QMenu* Menu, const QStringList& Unpictured) {
    std::vector<std::string> items;
    if (!Menu) {
        ADD_FAILURE() << "no menu";
        return items;
    }
    // Every menu must be drawn by MenuPainter. Every non-separator action needs an object name
    // and, unless it is listed in Unpictured, a picture index.
    EXPECT_EQ(Menu->style(), &MenuPainter()) << Menu->objectName().toStdString();
    for (const QAction* action : Menu->actions()) {
        if (action->isSeparator()) continue;
        const std::string name = action->objectName().toStdString();
        EXPECT_FALSE(name.empty()) << action->text().toStdString() << " has no name";
        items.push_back(name);
        if (!Unpictured.contains(action->objectName())) {
            EXPECT_GE(MenuImageIndex(action), 0) << name << " has no picture";
        }
    }
    return items;
}

QMenu* OpenPopupMenu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

// True only for a non-empty string in which every character is zero; an empty string counts as not
// overwritten.
bool Overwritten(const QString& Held) {
    if (Held.isEmpty()) return false;
    for (const QChar c : Held)
        if (c.unicode() != 0) return false;
    return true;
}
