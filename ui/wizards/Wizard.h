#pragma once
// The wizard framework: modal, multi-page wizards defined in code. The user
// makes a TWizard with a title, an introduction, a completion text, two
// pictures and an optional finish handler, adds typed data pages (number,
// string, password, a choice of up to six), runs it and reads each page's
// value by the page's name. Branching and real work happen in the pages'
// validation handlers, which may name the next page or raise to keep the user
// on the page; the raised text is shown in a message box.
//
// TWizard holds all of the wizard's behaviour and what its window shows; the
// window (TWizardForm) only mirrors it, so tests drive the wizard without one.
#include <QPixmap>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "client/Progress.h"
#include "client/WizardPages.h"
#include "platform/Exception.h"

class QWidget;
class TWizard;
class TWizardPage;

TQ_EXCEPTION(EWizardError, Exception);

// Called when the user leaves Page with Next. The handler may set
// NextPageName to jump, or raise to keep the user on the page.
using TWizardValidateEvent = std::function<void(TWizard& Sender, TWizardPage& Page, std::string& NextPageName)>;
using TWizardFinishEvent = std::function<void(TWizard& Sender)>;

// Page flags: a string or password page refuses an empty value.
constexpr uint8_t wpRequired = 0x01;
static_assert(wpRequired == kPageRequired, "the engine's pages carry the framework's flags");

constexpr int32_t kWizardRadioButtons = 6;

enum class TWizardNotebook : uint8_t { Intro, Data, Complete };
enum class TWizardEntry : uint8_t { None, Number, String, Password, Radio };

// What the entry controls of the data pages hold. The window copies it into
// its controls when the wizard changes it and writes the user's edits back.
struct TWizardEntries {
    TWizardEntry Shown = TWizardEntry::None;
    std::string Prompt;
    std::string Number;
    std::string String;
    int32_t StringMaxLength = 0;  // 0: no limit
    std::string Password;
    std::string Confirm;
    std::array<std::string, kWizardRadioButtons> RadioCaptions;
    int32_t RadioCount = 0;     // buttons shown
    int32_t RadioChecked = -1;  // none
};

class TWizardPage {
public:
    TWizardPage(std::string Name, std::string Title, std::string Question, std::string Description,
                std::string Prompt, TWizardValidateEvent OnValidate, uint8_t Flags);
    virtual ~TWizardPage() = default;
    TWizardPage(const TWizardPage&) = delete;
    TWizardPage& operator=(const TWizardPage&) = delete;

    // Checks the entry, then calls OnValidate; raises to keep the user here.
    virtual void Validate(std::string& NextPageName);
    // Fills the entry controls from the page's value.
    virtual void Show() = 0;
    // Takes the value from the entry controls.
    virtual void Save() = 0;
    // Raises when the page cannot be shown; called before anything changes.
    virtual void CheckShowable() const {}

    std::string Name;  // compared with case
    std::string Title;
    std::string Question;
    std::string Description;
    std::string Prompt;
    TWizardValidateEvent OnValidate;
    uint8_t Flags;
    TWizard* Form = nullptr;  // set by AddPage

protected:
    TWizardEntries& Entries();
    const TWizardEntries& Entries() const;
};

class TNumberWizardPage : public TWizardPage {
public:
    TNumberWizardPage(std::string Name, std::string Title, std::string Question, std::string Description,
                      std::string Prompt, TWizardValidateEvent OnValidate, uint8_t Flags, int32_t Value,
                      int32_t Min, int32_t Max);

    void Validate(std::string& NextPageName) override;
    void Show() override;
    void Save() override;
    // The number now entered; raises EConvertError for text that is no number.
    virtual int32_t GetValue() const;

    int32_t Min;
    int32_t Max;
    int32_t Value;
};

// A choice among up to six lines; Value is the chosen line's index.
class TRadioWizardPage : public TNumberWizardPage {
public:
    TRadioWizardPage(std::string Name, std::string Title, std::string Question, std::string Description,
                     std::string Prompt, std::vector<std::string> Choices, TWizardValidateEvent OnValidate,
                     uint8_t Flags, int32_t Value);

    void Show() override;
    void Save() override;
    void CheckShowable() const override;
    // The checked line, or 0 when none is.
    int32_t GetValue() const override;

    std::vector<std::string> Choices;
};

class TStringWizardPage : public TWizardPage {
public:
    TStringWizardPage(std::string Name, std::string Title, std::string Question, std::string Description,
                      std::string Prompt, TWizardValidateEvent OnValidate, uint8_t Flags, std::string Value,
                      int32_t MinLength, int32_t MaxLength);

    void Validate(std::string& NextPageName) override;
    void Show() override;
    void Save() override;
    virtual std::string GetValue() const;

    int32_t MinLength;
    int32_t MaxLength;
    std::string Value;

protected:
    // The length, too-long and blank checks on S.
    void CheckText(const std::string& S) const;
};

// Two masked entries that must agree; the length is checked on Next only.
// The value is overwritten when the page goes or the wizard ends.
class TPasswordWizardPage : public TStringWizardPage {
public:
    using TStringWizardPage::TStringWizardPage;
    ~TPasswordWizardPage() override;

    void Validate(std::string& NextPageName) override;
    void Show() override;
    void Save() override;
    std::string GetValue() const override;
};

class TWizard {
public:
    // Image (164 x 314) shows on the introduction and completion pages, Icon
    // (48 x 48) in the data pages' header; either may be null.
    TWizard(std::string Title, std::string Intro, std::string Completion, QPixmap Image, QPixmap Icon,
            TWizardFinishEvent OnFinish = nullptr);
    ~TWizard();
    TWizard(const TWizard&) = delete;
    TWizard& operator=(const TWizard&) = delete;

    // Pages show in the order added.
    TWizardPage& AddPage(std::unique_ptr<TWizardPage> Page);
    template <class T, class... Args>
    T& Add(Args&&... args) {
        return static_cast<T&>(AddPage(std::make_unique<T>(std::forward<Args>(args)...)));
    }
    // The page with that name, or nil.
    TWizardPage* PageByName(const std::string& Name) const;
    // The page with that name and type; raises EWizardError when there is none.
    template <class T>
    T& Page(const std::string& Name) const {
        if (auto* page = dynamic_cast<T*>(PageByName(Name))) return *page;
        throw EWizardError("Invalid wizard page requested: " + Name);
    }
    // The index of the first page with that name; raises EWizardError
    // "Invalid wizard page requested: " + Name when there is none.
    int32_t IndexOfPage(const std::string& Name) const;
    int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
    TWizardPage& PageAt(int32_t Index) const { return *pages_.at(static_cast<size_t>(Index)); }

    // -1 shows the introduction, PageCount() or more the completion page.
    void ShowPage(int32_t Index);
    // Validates and saves the page shown, then shows the page it names or the
    // next one. A failure is shown in a message box and the page stays; the
    // answer is whether the page changed. While a page is being left, the
    // buttons do nothing.
    bool NextPage();
    // Back to the page the last Next left.
    void PreviousPage();
    // Calls OnFinish; true when the wizard may close with mrOK. A failure of
    // OnFinish is shown like a failure of Next and the wizard stays.
    bool Finish();
    void Cancel();
    // Ends the wizard cancelled, for good: its buttons do nothing more, and
    // the work of a page being left is asked to stop (StopToken). Whatever
    // that step comes to, the wizard ends once it returns; a failure of it
    // is not shown.
    void Stop();
    bool Stopped() const { return stop_.stop_requested(); }
    std::stop_token StopToken() const { return stop_.get_token(); }

    // Runs the wizard in a modal window; mrOK after Finish, else mrCancel.
    // The passwords entered are overwritten once it closes: whatever used
    // them ran in the pages' handlers or in Finish.
    int32_t Execute(QWidget* Owner = nullptr);
    // Overwrites the password entries and the password pages' values.
    void WipePasswords();
    int32_t ModalResult() const { return modalResult_; }
    // True while a page is being left or the wizard finished: the window then
    // closes only once that has returned.
    bool Busy() const { return busy_ > 0; }

    // ---- What the window shows
    const std::string& Title() const { return title_; }
    const std::string& Caption() const { return caption_; }
    int32_t CurrentIndex() const { return currentIndex_; }
    const std::vector<int32_t>& History() const { return history_; }
    TWizardNotebook Notebook() const { return notebook_; }
    bool CompleteButtons() const { return notebook_ == TWizardNotebook::Complete; }
    bool BackEnabled() const { return notebook_ != TWizardNotebook::Intro; }
    std::string IntroTitle, IntroDescription;
    std::string CompleteTitle, CompleteIntro, CompleteDescription;
    std::string HeaderTitle, HeaderQuestion, HeaderDescription;
    QPixmap Image, Icon;
    // The entry controls; the window writes the user's edits here.
    TWizardEntries Entries;
    // Called after the wizard changed what the window shows.
    std::function<void()> OnChanged;
    // The window showing the wizard, if any: the owner of the windows the
    // pages' handlers show.
    QWidget* Window = nullptr;

private:
    void Changed();
    void WipePasswordEntries();
    // Runs Step while busy; what it raises is shown in a box and gives false.
    bool Guarded(const std::function<void()>& Step);

    std::string title_, caption_;
    TWizardFinishEvent onFinish_;
    std::vector<std::unique_ptr<TWizardPage>> pages_;
    std::map<std::string, TWizardPage*> pagesByName_;
    std::vector<int32_t> history_;
    int32_t currentIndex_ = -1;
    TWizardNotebook notebook_ = TWizardNotebook::Intro;
    int32_t modalResult_ = 0;
    int busy_ = 0;
    std::stop_source stop_;
};

// ---- The engine's wizards on the framework

// The engine's handler of a page the user leaves (see client/WizardPages.h):
// the page to show next, "" for the next in order; raises to keep the user on
// the page. Cancel is asked to stop when the wizard is stopped.
using TWizardLeave =
    std::function<std::string(const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                              IProgress& Progress, std::stop_token Cancel)>;

// Adds a page of the framework for each of Pages, in order. Leaving one, after
// the page's own checks, runs Leave on a thread of its own while the windows
// stay painted; a progress window shows whatever it reports, and the end of the
// program finding it on top stops the wizard.
void AddEnginePages(TWizard& Wizard, const std::vector<TWizardPageData>& Pages, TWizardLeave Leave);
// What the page shown holds now: its text or its chosen line.
TWizardValue EntryOf(const TWizardPage& Page);
// The value of every page by name, as saved when it was last left with Next
// (its preset while it never was).
TWizardValues SavedValues(const TWizard& Wizard);
