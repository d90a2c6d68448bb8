#pragma once
// What the tests of the engine's wizards share: timings of a few hundred
// milliseconds without the pauses that let the user read a progress window,
// and the steps of a wizard driven without its window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/TestClient.h"
#include "ui/common/MessageService.h"
#include "ui/wizards/Wizard.h"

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
