/*
 * Builds the framework's wizards for the network set-up and the new-account steps, and runs them.
 * MakeSetupWizard turns each page description into a string, password or radio page, and all the
 * pages share one validate handler. That handler reads the page's value, disables the wizard
 * window, runs the engine's Leave behind a progress window, and writes the value into Saved only
 * once Leave has returned. Each Run function fills Saved from its pages' presets, sends Leave to
 * its model, and judges the outcome after Execute returns.
 */
#include "ui/SetupWizards.h"

#include <QApplication>
#include <QPointer>

#include "client/NetworkWizard.h"
#include "client/NewAccount.h"
#include "ui/ClientData.h"
#include "ui/MessageService.h"
#include "ui/ProgressForm.h"
#include "ui/Wizard.h"

namespace {

// What a step tells while it runs, shown in a progress window that appears
// with its first message. Any thread.
class TWizardProgress final : public IProgress {
public:
    // The window is held through a QPointer, so a message that arrives after the window is
    // destroyed never touches a freed widget.
    explicit TWizardProgress(TfrmProgress& Window) : window_(&Window) {}
    // The message is posted to the window's thread instead of touching the widget here. Text is
    // captured by value, so the string outlives this call.
    void SetMessage(const std::string& Text) override {
        QPointer<TfrmProgress> window = window_;
        QMetaObject::invokeMethod(
            window_.data(),
            [window, Text] {
                // The window may be destroyed between posting and running. The copied QPointer
                // then reads null and the message is dropped.
                if (!window) return;
                // The window stays hidden until the first message arrives, so a step that reports
                // nothing never shows it.
                window->show();
                window->SetMessage(Text);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<TfrmProgress> window_;
};

// A radio page gives its choice in the second field with an empty string. A string page gives its
// text with 0. Any other page gives a default value.
TWizardValue EntryOf(const TWizardPage& Page) {
    if (const auto* radio = dynamic_cast<const TRadioWizardPage*>(&Page)) return {{}, radio->GetValue()};
    if (const auto* text = dynamic_cast<const TStringWizardPage*>(&Page)) return {text->GetValue(), 0};
    return {};
}

}  // namespace

std::unique_ptr<TWizard> MakeSetupWizard(QWidget* Owner, const std::string& Title, const std::string& Intro,
                                         const std::string& Completion,
                                         const std::vector<TWizardPageData>& Pages, TPageLeave Leave,
                                         TWizardValues& Saved) {
    auto wizard = std::make_unique<TWizard>(Title, Intro, Completion, WizardImage(), WizardIcon());
    // Saved is captured by reference, so it must outlive the wizard. Both Run functions below keep
    // it as a local that lives through Execute.
    const TWizardValidateEvent validate = [Owner, Leave, &Saved](TWizard&, TWizardPage& Page,
                                                                 std::string& NextPageName) {
        // The value is read here, before Leave runs, so the step works on this copy and not on the
        // live page.
        const TWizardValue entry = EntryOf(Page);
        // The wizard's window takes no clicks while the step runs.
        QPointer<QWidget> wizardWindow = QApplication::activeModalWidget();
        if (wizardWindow) wizardWindow->setEnabled(false);
        // The destructor re-enables the window on every way out of the handler, including an
        // exception from Run. This way a failed step never leaves the wizard frozen.
        struct TEnable {
            QPointer<QWidget>& Window;
            ~TEnable() {
                if (Window) Window->setEnabled(true);
            }
        } enable{wizardWindow};
        TfrmProgress progressWindow(Owner);
        TWizardProgress progress(progressWindow);
        NextPageName = progressWindow.Run([&] { return Leave(Page.Name, entry, Saved, progress); });
        // Saved gets the entry only after Run has returned, so an exception skips it. Going back
        // and leaving the same page again overwrites the earlier value.
        Saved[Page.Name] = entry;
    };
    // A kind outside the three cases adds no page.
    for (const TWizardPageData& p : Pages) {
        switch (p.Kind) {
            case TWizardPageKind::String:
                wizard->Add<TStringWizardPage>(p.Name, p.Title, p.Question, p.Description, p.Prompt, validate,
                                               p.Flags, p.Text, p.MinLength, p.MaxLength);
                break;
            case TWizardPageKind::Password:
                wizard->Add<TPasswordWizardPage>(p.Name, p.Title, p.Question, p.Description, p.Prompt,
                                                 validate, p.Flags, p.Text, p.MinLength, p.MaxLength);
                break;
            case TWizardPageKind::Radio:
                wizard->Add<TRadioWizardPage>(p.Name, p.Title, p.Question, p.Description, p.Prompt, p.Choices,
                                              validate, p.Flags, p.Choice);
                break;
        }
    }
    return wizard;
}

bool RunNetworkWizard(TClientEngine& Engine, bool FromMenu, QWidget* Owner) {
    const TNetworkWizard model(Engine.Options->NetworkSnapshot(), FromMenu, Engine.Config().Timings);
    TWizardValues saved = PresetValues(model.Pages());
    auto wizard = MakeSetupWizard(
        Owner, TNetworkWizard::Title, TNetworkWizard::Intro, model.Completion(), model.Pages(),
        [&model](const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                 IProgress& Progress) { return model.Leave(Page, Entry, Saved, Progress); },
        saved);
    if (wizard->Execute(Owner) != mrOK) return false;
    // Finish is always evaluated first, so the settings are applied even on a first run. There,
    // `|| !FromMenu` makes any OK count as success; from the menu, only Finish's answer counts.
    return model.Finish(saved, *Engine.Options) || !FromMenu;
}

bool RunNewAccountWizard(TClientEngine& Engine, QWidget* Owner) {
    TNewAccountMgr model(Engine);
    TWizardValues saved = PresetValues(TNewAccountMgr::Pages());
    auto wizard = MakeSetupWizard(
        Owner, TNewAccountMgr::Title, TNewAccountMgr::Intro, TNewAccountMgr::Completion,
        TNewAccountMgr::Pages(),
        [&model](const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                 IProgress& Progress) { return model.Leave(Page, Entry, Saved, Progress); },
        saved);
    // Pressing OK is not enough: success also needs the engine to report an identity afterwards.
    return wizard->Execute(Owner) == mrOK && Engine.IdentityExists();
}
