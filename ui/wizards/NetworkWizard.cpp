/*
 * Ties the engine's network set-up to the wizard framework: setup_ supplies the pages, their leave
 * checks and the finish step, and wizard_ runs them. setup_ is declared before wizard_, so it is
 * built first and its Completion text and pages are ready when the wizard is made.
 */
#include "ui/wizards/NetworkWizard.h"

#include "ui/common/ClientData.h"

TNetworkSetupWizard::TNetworkSetupWizard(TClientEngine& Engine, bool FromMenu, TNetworkServices Services)
    : engine_(Engine),
      setup_(Engine.Options->NetworkSnapshot(), FromMenu, Engine.Config().Timings, std::move(Services)),
      wizard_(TNetworkWizard::Title, TNetworkWizard::Intro, setup_.Completion(), WizardImage(), WizardIcon(),
              [this](TWizard& Sender) { restart_ = setup_.Finish(SavedValues(Sender), *engine_.Options); }) {
    AddEnginePages(wizard_, setup_.Pages(),
                   [this](const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                          IProgress& Progress, std::stop_token Cancel) {
                       return setup_.Leave(Page, Entry, Saved, Progress, std::move(Cancel));
                   });
}

TNetworkWizardResult TNetworkSetupWizard::Result() const {
    if (wizard_.ModalResult() != mrOK) return TNetworkWizardResult::Cancelled;
    // restart_ is set only by the finish handler, so a finished wizard reports Restart or Saved
    // from what setup_.Finish returned.
    return restart_ ? TNetworkWizardResult::Restart : TNetworkWizardResult::Saved;
}

TNetworkWizardResult TNetworkSetupWizard::Execute(QWidget* Owner) {
    wizard_.Execute(Owner);
    return Result();
}

TNetworkWizardResult RunNetworkWizard(QWidget* Owner, TClientEngine& Engine, bool FromMenu) {
    TNetworkSetupWizard wizard(Engine, FromMenu);
    return wizard.Execute(Owner);
}
