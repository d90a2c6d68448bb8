#pragma once
// What the tests of the engine's wizards share: timings of a few hundred
// milliseconds without the pauses that let the user read a progress window,
// and the steps of a wizard driven without its window.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/TestClient.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgramEnd.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/UiTesting.h"
#include "ui/wizards/Wizard.h"
#include "ui/wizards/WizardForm.h"

inline TClientTimings WizardTimings() {
    TClientTimings t = clienttest::FastTimings();
    t.ProgressPause = {};
    t.AccountRouterPause = {};
    return t;
}

// The name of the data page shown; "" on the introduction and completion.
inline std::string PageShown(const TWizard& Wizard) {
    if (Wizard.Notebook() != TWizardNotebook::Data) return "";
    return Wizard.PageAt(Wizard.CurrentIndex()).Name;
}

// Types Text (and Confirm in a password page's second entry) into the page
// shown, or picks line Choice of a radio page.
inline void Enter(TWizard& Wizard, const std::string& Text, const std::string& Confirm, int32_t Choice) {
    TWizardEntries& e = Wizard.Entries;
    if (e.Shown == TWizardEntry::Radio) e.RadioChecked = Choice;
    if (e.Shown == TWizardEntry::String) e.String = Text;
    if (e.Shown == TWizardEntry::Password) {
        e.Password = Text;
        e.Confirm = Confirm;
    }
}

// Next on the page shown: with Box "" the page is left without a word; else
// Box is the one message shown, titled with the wizard's caption, and the page
// stays. Takes the messages out of Modal.
inline void ExpectNext(TWizard& Wizard, std::vector<TErrorDescriptor>& Modal, const std::string& Box) {
    const std::string page = PageShown(Wizard);
    EXPECT_EQ(Wizard.NextPage(), Box.empty());
    if (Box.empty()) {
        EXPECT_TRUE(Modal.empty());
    } else {
        ASSERT_EQ(Modal.size(), 1u);
        EXPECT_EQ(Modal[0].Text, Box);
        EXPECT_EQ(Modal[0].Caption, Wizard.Caption());
        EXPECT_EQ(PageShown(Wizard), page);
    }
    Modal.clear();
}

// The ways a stop reaches a wizard while a page is being left, each run on the
// user-interface thread from the page's work: the end of the program finds the
// progress window on top, or the wizard's window is cancelled or closed.
struct TWizardStop {
    const char* What;
    std::function<void()> Stop;
};
inline std::vector<TWizardStop> WizardStops() {
    return {
        {"the end finds the progress window",
         [] {
             EXPECT_NE(qobject_cast<TfrmProgress*>(QApplication::activeModalWidget()), nullptr);
             CloseModalWindows();
         }},
        {"the window is cancelled",
         [] { static_cast<QDialog*>(FindWindow<TWizardForm>("frmWizard"))->reject(); }},
        {"the window is closed", [] { FindWindow<TWizardForm>("frmWizard")->close(); }},
    };
}

// From a page's work: waits until it is asked to stop, ten seconds at most;
// whether it was.
inline bool AwaitStop(const std::stop_token& Cancel) {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, Cancel, std::chrono::seconds(10), [] { return false; });
    return Cancel.stop_requested();
}

// Once a click has run a step: a wizard window still open is a wizard that did
// not end; it is cancelled so that the test goes on.
inline void ExpectWizardClosed() {
    auto* form = FindWindow<TWizardForm>("frmWizard");
    if (!form || !form->isVisible()) return;
    ADD_FAILURE() << "the wizard is still open";
    form->done(mrCancel);
}
