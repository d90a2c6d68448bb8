#pragma once
// The two wizards of the engine's set-up as windows: the network set-up and
// the making of an account. The engine describes their pages and decides the
// way through them; the wizard framework shows them. Long steps (making a
// key pair, asking the server) run off the user-interface thread behind a
// progress window that shows what goes on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Progress.h"
#include "client/WizardPages.h"

class QWidget;
class TClientEngine;
class TWizard;

// The engine's handler for a page the user leaves with Next: the page to
// show next ("" for the next in order); what it raises keeps the user there.
using TPageLeave = std::function<std::string(const std::string& Page, const TWizardValue& Entry,
                                             const TWizardValues& Saved, IProgress& Progress)>;

// A wizard of the framework with one page for each page description. Leaving
// a page runs Leave (off the user-interface thread, with Owner's progress
// window appearing once it has something to tell) and, when it lets the user
// on, notes the page's value in Saved.
std::unique_ptr<TWizard> MakeSetupWizard(QWidget* Owner, const std::string& Title, const std::string& Intro,
                                         const std::string& Completion,
                                         const std::vector<TWizardPageData>& Pages, TPageLeave Leave,
                                         TWizardValues& Saved);

// The network set-up. First run: false when cancelled. From the menu: true
// when it finished, so the program must start again to use the settings.
bool RunNetworkWizard(TClientEngine& Engine, bool FromMenu, QWidget* Owner);
// The making of an account; true when identity.dat was written.
bool RunNewAccountWizard(TClientEngine& Engine, QWidget* Owner);
