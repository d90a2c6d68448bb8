#pragma once
// The network set-up wizard's window: the engine's twelve pages (server,
// port, file-transfer port, proxy, and the two optional checks) on the wizard
// framework. The name-resolution and connection checks run off the
// user-interface thread behind a progress window; a failure is shown and the
// user stays on the page. Finish writes the "Network" options.
#include <cstdint>

#include "client/NetworkWizard.h"
#include "ui/wizards/Wizard.h"

class QWidget;

enum class TNetworkWizardResult : uint8_t {
    Cancelled,  // nothing written; on the first start the program ends
    Saved,      // the options were written
    Restart,    // written from the menu: the program restarts to use them
};

class TNetworkSetupWizard {
public:
    // The pages preset from the engine's options. Services: what the checks
    // reach the network through (the system's own when left empty).
    TNetworkSetupWizard(TClientEngine& Engine, bool FromMenu, TNetworkServices Services = {});

    // The wizard, to be run or stepped.
    TWizard& Wizard() { return wizard_; }
    // How the wizard ended so far: Cancelled until it was finished.
    TNetworkWizardResult Result() const;
    // Runs the wizard window.
    TNetworkWizardResult Execute(QWidget* Owner);

private:
    TClientEngine& engine_;
    const TNetworkWizard setup_;
    bool restart_ = false;
    TWizard wizard_;
};

// The network set-up of the first start (FromMenu false) or of the main
// window's menu.
TNetworkWizardResult RunNetworkWizard(QWidget* Owner, TClientEngine& Engine, bool FromMenu);
