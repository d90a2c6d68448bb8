#pragma once
// The account-creation wizard's window: the engine's five pages (passphrase,
// key size, validation question and answer, login ID) on the wizard framework.
// Leaving "KeySize" makes the key pair and leaving "ID" registers the account,
// each off the user-interface thread behind a progress window; a refusal is
// shown and the user stays on the page to try another ID. Finish gives the
// engine the account made.
#include "client/NewAccount.h"
#include "ui/wizards/Wizard.h"

class QWidget;

class TNewAccountWizard {
public:
    // Registering goes to the server the options name, unless Registrar is
    // given.
    explicit TNewAccountWizard(TClientEngine& Engine, TAccountRegistrar Registrar = {});

    // The wizard, to be run or stepped.
    TWizard& Wizard() { return wizard_; }
    // Runs the wizard window; true when it was finished, the account made,
    // identity.dat written and the account the engine's identity and key.
    // False (cancelled or closed): the program ends.
    bool Execute(QWidget* Owner);

private:
    TNewAccountMgr manager_;
    TWizard wizard_;
};

// The account creation of the first start. False: the user gave up and the
// program ends.
bool RunNewAccountWizard(QWidget* Owner, TClientEngine& Engine);
