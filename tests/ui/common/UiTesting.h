#pragma once
// What the user-interface tests share: a fixture that answers modal message
// boxes itself and checks that every test leaves no window behind, and small
// helpers to find a window's controls by their names; and the fakes of the
// tray, the pauses and the event sounds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QWidget>

class QMenu;
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/Sounds.h"
#include "ui/common/TrayIcon.h"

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

// Checks a menu is as every window's menus are: painted by the menu painter,
// each item named and, but for the listed ones (a text box's own editing
// items), with its picture. Gives the items' names.
std::vector<std::string> PaintedMenuItems(const QMenu* Menu, const QStringList& Unpictured = {});
// The pop-up menu open now (one that goes when closed), or nil.
QMenu* OpenPopupMenu();

// A copy of a control's text taken while it held a secret shares the
// control's buffer: true when every character there has been overwritten.
bool Overwritten(const QString& Held);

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

// A pause that does not wait. It notes each length and how many pauses kept
// input out; During runs in its place (events that arrive while the real one
// waits).
class TNoPause : public IUiPause {
public:
    void Pause(uint32_t Milliseconds, bool AllowInput = false) override;
    std::vector<uint32_t> Pauses;
    uint32_t WithoutInput = 0;
    std::function<void(uint32_t Milliseconds)> During;
};

// Plays no event sound but notes its number; it is the player while it lives.
class TSoundRecorder : public IEventSoundPlayer {
public:
    TSoundRecorder() { SetEventSoundPlayer(this); }
    ~TSoundRecorder() override { SetEventSoundPlayer(nullptr); }
    TSoundRecorder(const TSoundRecorder&) = delete;
    TSoundRecorder& operator=(const TSoundRecorder&) = delete;
    void Play(int32_t Number) override { Played.push_back(Number); }
    std::vector<int32_t> Played;
};
