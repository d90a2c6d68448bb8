#pragma once
// What the user-interface tests share: a fixture that answers modal message
// boxes itself and checks that every test leaves no window behind, and small
// helpers to find a window's controls by their names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/MessageService.h"
#include "ui/TrayIcon.h"

// Runs the deletions that closed windows asked for and any posted work.
void FlushEvents();

// The top-level widgets that still exist, by class and object name.
std::vector<std::string> TopLevelWindows();

class TUiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every modal message box shown, answered from ModalAnswers (OK when empty).
    std::vector<TErrorDescriptor> Modal;
    std::deque<int32_t> ModalAnswers;
};

// The child of Parent with the object name, which must exist.
template <class T>
T* Find(QObject* Parent, const char* Name) {
    T* child = Parent->findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(child, nullptr) << "no " << Name;
    return child;
}

// Runs Step on the user-interface thread and waits for it: from work meant to
// run off that thread, the step running shows that thread is free. On that
// thread, it runs Step at once rather than wait for itself.
void OnUiThread(const std::function<void()>& Step);
// From such work: the text of the progress window shown now ("" when none is).
std::string ProgressShown();

// The top-level window with the object name, or nil.
template <class T>
T* FindWindow(const char* Name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(Name))
            if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

// A tray that records what the icon asked of it.
class TFakeTray : public ITrayBackend {
public:
    struct State {
        bool Available = false;
        bool Shown = false;
        QIcon Icon;
        QString ToolTip;
        QMenu* Menu = nullptr;
        QStringList Messages;
    };
    explicit TFakeTray(State& S) : s_(S) {}
    bool IsAvailable() const override { return s_.Available; }
    void SetIcon(const QIcon& Icon) override { s_.Icon = Icon; }
    void SetToolTip(const QString& Text) override { s_.ToolTip = Text; }
    void SetContextMenu(QMenu* Menu) override { s_.Menu = Menu; }
    void Show() override { s_.Shown = true; }
    void Hide() override { s_.Shown = false; }
    void ShowMessage(const QString& Title, const QString& Text) override {
        s_.Messages.push_back(Title + "|" + Text);
    }

private:
    State& s_;
};
