/*
 * Runs the engine's account creation on the wizard framework: manager_ answers each page's leave
 * check and installs the account when the wizard finishes. manager_ is declared before wizard_, so
 * it exists when the wizard's pages and handler refer to it.
 */
#include "ui/wizards/NewAccountWizard.h"

#include "ui/common/ClientData.h"

TNewAccountWizard::TNewAccountWizard(TClientEngine& Engine, TAccountRegistrar Registrar)
    : manager_(Engine, std::move(Registrar)),
      wizard_(TNewAccountMgr::Title, TNewAccountMgr::Intro, TNewAccountMgr::Completion, WizardImage(),
              WizardIcon(), [this](TWizard&) { manager_.Install(); }) {
    AddEnginePages(wizard_, TNewAccountMgr::Pages(),
                   [this](const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                          IProgress& Progress, std::stop_token Cancel) {
                       return manager_.Leave(Page, Entry, Saved, Progress, std::move(Cancel));
                   });
}

bool TNewAccountWizard::Execute(QWidget* Owner) {
    // Only mrOK counts as finished.
    return wizard_.Execute(Owner) == mrOK;
}

bool RunNewAccountWizard(QWidget* Owner, TClientEngine& Engine) {
    TNewAccountWizard wizard(Engine);
    return wizard.Execute(Owner);
}
