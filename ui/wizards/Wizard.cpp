/*
 * Implements the wizard framework without widgets: TWizard holds the pages, the shared Entries the
 * window shows, the history for Back and the current notebook, and TWizardForm only displays it.
 * Each page copies its Value into Entries on Show, checks Entries on Validate and copies them back
 * on Save. NextPage runs validate then save inside Guarded, which counts the wizard busy and turns
 * any exception into a warning. Password text is wiped from Entries whenever another page shows
 * and from every page when the window ends. AddEnginePages builds the engine's pages and routes
 * their checks through a progress window with a stop token.
 */
#include "ui/wizards/Wizard.h"

#include <QString>
#include <limits>

#include "platform/Format.h"
#include "platform/Wipe.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/wizards/WizardForm.h"

namespace {

// Lengths count characters as the entry control does.
int32_t TextLength(const std::string& S) {
    // QString counts UTF-16 units: é counts 1 though it takes two bytes of UTF-8, and a character
    // beyond the basic plane counts 2.
    return static_cast<int32_t>(QString::fromStdString(S).length());
}

// The first Length characters of S, counted as TextLength counts them.
std::string CutToLength(const std::string& S, int32_t Length) {
    const QString text = QString::fromStdString(S);
    // Example: abcdef cut to 4 gives abcd; a string no longer than Length comes back unchanged.
    return text.length() > Length ? text.left(Length).toStdString() : S;
}

// Keeps the wizard busy for as long as it lives.
class TBusy {
public:
    // A count rather than a flag lets nested guarded steps stack, and the destructor undoes it
    // when the step throws too.
    explicit TBusy(int& Count) : count_(Count) { ++count_; }
    ~TBusy() { --count_; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    int& count_;
};

}  // namespace

// ---- TWizardPage

TWizardPage::TWizardPage(std::string Name, std::string Title, std::string Question, std::string Description,
                         std::string Prompt, TWizardValidateEvent OnValidate, uint8_t Flags)
    : Name(std::move(Name)),
      Title(std::move(Title)),
      Question(std::move(Question)),
      Description(std::move(Description)),
      Prompt(std::move(Prompt)),
      OnValidate(std::move(OnValidate)),
      Flags(Flags) {}

void TWizardPage::Validate(std::string& NextPageName) {
    // Cleared first, so an empty name after the handler means going on to the next page in order.
    NextPageName.clear();
    if (OnValidate) OnValidate(*Form, *this, NextPageName);
}

TWizardEntries& TWizardPage::Entries() {
    return Form->Entries;
}

const TWizardEntries& TWizardPage::Entries() const {
    return Form->Entries;
}

// ---- TNumberWizardPage

TNumberWizardPage::TNumberWizardPage(std::string Name, std::string Title, std::string Question,
                                     std::string Description, std::string Prompt,
                                     TWizardValidateEvent OnValidate, uint8_t Flags, int32_t Value,
                                     int32_t Min, int32_t Max)
    : TWizardPage(std::move(Name), std::move(Title), std::move(Question), std::move(Description),
                  std::move(Prompt), std::move(OnValidate), Flags),
      Min(Min),
      Max(Max),
      Value(Value) {}

void TNumberWizardPage::Validate(std::string& NextPageName) {
    const int32_t v = GetValue();
    // The range is checked before the handler: with Min 1 and Max 10, an entry of 12 fails here
    // and the handler never runs.
    if (v < Min) throw EWizardError(plat::Format("The value is too small. The minimum allowed is %d", Min));
    if (v > Max) throw EWizardError(plat::Format("The value is too large. The maximum allowed is %d", Max));
    TWizardPage::Validate(NextPageName);
}

void TNumberWizardPage::Show() {
    Entries().Prompt = Prompt;
    Entries().Number = std::to_string(Value);
    Entries().Shown = TWizardEntry::Number;
}

void TNumberWizardPage::Save() {
    Value = GetValue();
}

int32_t TNumberWizardPage::GetValue() const {
    return StrToInt(Entries().Number);
}

// ---- TRadioWizardPage

TRadioWizardPage::TRadioWizardPage(std::string Name, std::string Title, std::string Question,
                                   std::string Description, std::string Prompt, std::vector<std::string> Choices,
                                   TWizardValidateEvent OnValidate, uint8_t Flags, int32_t Value)
    : TNumberWizardPage(std::move(Name), std::move(Title), std::move(Question), std::move(Description),
                        std::move(Prompt), std::move(OnValidate), Flags, Value,
                        -std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()),
      Choices(std::move(Choices)) {}

void TRadioWizardPage::CheckShowable() const {
    if (Choices.size() > static_cast<size_t>(kWizardRadioButtons))
        throw EWizardError("Too many choices in Wizard. Not all will be displayed");
}

void TRadioWizardPage::Show() {
    CheckShowable();
    TWizardEntries& entries = Entries();
    entries.Prompt = Prompt;
    entries.RadioCount = static_cast<int32_t>(Choices.size());
    entries.RadioChecked = -1;
    for (int32_t i = 0; i < kWizardRadioButtons; ++i) {
        entries.RadioCaptions[static_cast<size_t>(i)] = i < entries.RadioCount ? Choices[static_cast<size_t>(i)] : "";
        // A Value outside the choices leaves no button checked: Value 5 with three choices shows
        // all of them unchecked.
        if (i < entries.RadioCount && i == Value) entries.RadioChecked = i;
    }
    entries.Shown = TWizardEntry::Radio;
}

void TRadioWizardPage::Save() {
    const TWizardEntries& entries = Entries();
    // With nothing checked, the old Value is kept rather than replaced by 0.
    if (entries.RadioChecked >= 0 && entries.RadioChecked < entries.RadioCount) Value = entries.RadioChecked;
}

int32_t TRadioWizardPage::GetValue() const {
    const TWizardEntries& entries = Entries();
    // With nothing checked this reads 0, which the near-full range set by the constructor always
    // lets through Validate.
    return entries.RadioChecked >= 0 && entries.RadioChecked < entries.RadioCount ? entries.RadioChecked : 0;
}

// ---- TStringWizardPage

TStringWizardPage::TStringWizardPage(std::string Name, std::string Title, std::string Question,
                                     std::string Description, std::string Prompt,
                                     TWizardValidateEvent OnValidate, uint8_t Flags, std::string Value,
                                     int32_t MinLength, int32_t MaxLength)
    : TWizardPage(std::move(Name), std::move(Title), std::move(Question), std::move(Description),
                  std::move(Prompt), std::move(OnValidate), Flags),
      MinLength(MinLength),
      MaxLength(MaxLength),
      Value(std::move(Value)) {}

void TStringWizardPage::CheckText(const std::string& S) const {
    const int32_t length = TextLength(S);
    // Order matters: an empty entry with MinLength 1 reports too short, and the blank message can
    // show only when MinLength is 0 or less and the page is required.
    if (length < MinLength) throw EWizardError(plat::Format("Too short. Enter at least %d letters.", MinLength));
    if (length > MaxLength)
        throw EWizardError(plat::Format("Too long. The longest allowable value is %d characters.", MaxLength));
    if ((Flags & wpRequired) && S.empty()) throw EWizardError("The value cannot be blank");
}

void TStringWizardPage::Validate(std::string& NextPageName) {
    CheckText(GetValue());
    TWizardPage::Validate(NextPageName);
}

void TStringWizardPage::Show() {
    Entries().Prompt = Prompt;
    // The box holds no more than the page takes: a longer preset is cut here
    // as the box would cut it, so what is checked is what the user sees.
    Entries().String = MaxLength > 0 ? CutToLength(Value, MaxLength) : Value;
    // A MaxLength of 0 or less shows the preset uncut and hands the box 0.
    Entries().StringMaxLength = std::max(MaxLength, 0);
    Entries().Shown = TWizardEntry::String;
}

void TStringWizardPage::Save() {
    Value = GetValue();
}

std::string TStringWizardPage::GetValue() const {
    return Entries().String;
}

// ---- TPasswordWizardPage

TPasswordWizardPage::~TPasswordWizardPage() {
    plat::WipeContents(Value);
}

void TPasswordWizardPage::Validate(std::string& NextPageName) {
    // The match is checked before the length, so two different entries report the mismatch even
    // when both are too short.
    if (Entries().Password != Entries().Confirm) throw EWizardError("Entries are not the same");
    // Checked where it lies: no copy of it is left behind.
    CheckText(Entries().Password);
    TWizardPage::Validate(NextPageName);
}

void TPasswordWizardPage::Save() {
    // The old value is wiped before the new one is stored, so its characters do not linger in
    // memory the string gives up.
    plat::WipeContents(Value);
    Value.assign(Entries().Password);
}

void TPasswordWizardPage::Show() {
    Entries().Prompt = Prompt;
    Entries().Password = Value;
    // Both boxes get the saved value, so going Back to the page and on again passes the match
    // check.
    Entries().Confirm = Value;
    Entries().Shown = TWizardEntry::Password;
}

std::string TPasswordWizardPage::GetValue() const {
    return Entries().Password;
}

// ---- TWizard

TWizard::TWizard(std::string Title, std::string Intro, std::string Completion, QPixmap Image, QPixmap Icon,
                 TWizardFinishEvent OnFinish)
    : Image(std::move(Image)), Icon(std::move(Icon)), title_(std::move(Title)), onFinish_(std::move(OnFinish)) {
    // Example: a Title of X gives the caption X Wizard, which heads every warning box Guarded
    // shows.
    caption_ = title_ + " Wizard";
    IntroTitle = "Welcome to the " + title_ + " Wizard";
    IntroDescription = Intro + "\r\n\r\nTo continue, click Next.";
    CompleteTitle = "Completing the " + title_ + " Wizard";
    CompleteIntro = "You have successfully completed the " + title_ + " Wizard";
    CompleteDescription = std::move(Completion);
    // Starts on the intro; OnChanged is still unset here, so no one is told.
    ShowPage(-1);
}

TWizard::~TWizard() {
    WipePasswords();
}

void TWizard::WipePasswordEntries() {
    for (std::string* entry : {&Entries.Password, &Entries.Confirm}) {
        plat::WipeContents(*entry);
        entry->clear();
    }
}

void TWizard::WipePasswords() {
    WipePasswordEntries();
    for (const auto& page : pages_)
        if (auto* password = dynamic_cast<TPasswordWizardPage*>(page.get())) {
            // Only password pages hold secrets in Value; other pages are left alone.
            plat::WipeContents(password->Value);
            password->Value.clear();
        }
}

TWizardPage& TWizard::AddPage(std::unique_ptr<TWizardPage> Page) {
    Page->Form = this;
    pagesByName_.emplace(Page->Name, Page.get());  // the first page of a name keeps it
    pages_.push_back(std::move(Page));
    return *pages_.back();
}

TWizardPage* TWizard::PageByName(const std::string& Name) const {
    const auto found = pagesByName_.find(Name);
    return found == pagesByName_.end() ? nullptr : found->second;
}

int32_t TWizard::IndexOfPage(const std::string& Name) const {
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i]->Name == Name) return static_cast<int32_t>(i);
    // Unknown names throw; inside NextPage that becomes a warning and the wizard stays on the
    // page.
    throw EWizardError("Invalid wizard page requested: " + Name);
}

void TWizard::ShowPage(int32_t Index) {
    // Any negative index is the intro and an index at or past PageCount is the completion page;
    // only the range between shows a data page.
    const bool data = Index >= 0 && Index < PageCount();
    // A page that cannot be shown leaves everything as it was.
    if (data) pages_[static_cast<size_t>(Index)]->CheckShowable();
    currentIndex_ = Index;
    if (Index < 0) {
        notebook_ = TWizardNotebook::Intro;
    } else if (!data) {
        notebook_ = TWizardNotebook::Complete;
    } else {
        TWizardPage& page = *pages_[static_cast<size_t>(Index)];
        notebook_ = TWizardNotebook::Data;
        HeaderTitle = page.Title;
        HeaderQuestion = page.Question;
        HeaderDescription = page.Description;
        // A password entry is kept only while its page shows (its page keeps
        // the value for Back and the handlers).
        WipePasswordEntries();
        page.Show();
    }
    // Runs for every kind of page, so the window redraws from the new state.
    Changed();
}

bool TWizard::NextPage() {
    // No step is taken from the completion page, during another step, or after a stop.
    if (notebook_ == TWizardNotebook::Complete || Busy() || Stopped()) return false;
    return Guarded([this] {
        std::string nextPageName;
        if (notebook_ == TWizardNotebook::Data) {
            TWizardPage& page = *pages_[static_cast<size_t>(currentIndex_)];
            page.Validate(nextPageName);
            // Save runs only after Validate passed, so a rejected entry never replaces the page's
            // Value.
            page.Save();
        }
        // From the intro currentIndex_ is -1, so Next goes to page 0; from the last page it
        // reaches PageCount, the completion page.
        const int32_t next = nextPageName.empty() ? currentIndex_ + 1 : IndexOfPage(nextPageName);
        // Checked before the history grows, so a page that cannot show leaves Back as it was.
        if (next >= 0 && next < PageCount()) pages_[static_cast<size_t>(next)]->CheckShowable();
        history_.push_back(currentIndex_);
        ShowPage(next);
    });
}

void TWizard::PreviousPage() {
    // A page being left must not change under its handler.
    if (history_.empty() || Busy() || Stopped()) return;
    const int32_t previous = history_.back();
    history_.pop_back();
    // Back neither validates nor saves: whatever was typed on the page being left is dropped.
    ShowPage(previous);
}

bool TWizard::Finish() {
    if (Busy() || Stopped()) return false;
    return Guarded([this] {
        if (onFinish_) onFinish_(*this);
        // Set only when the handler returns; if it throws, the warning shows and the result stays
        // unset.
        modalResult_ = mrOK;
    });
}

void TWizard::Cancel() {
    modalResult_ = mrCancel;
}

void TWizard::Stop() {
    // Requesting the stop reaches any work holding StopToken and makes Stopped true, which blocks
    // every later step.
    stop_.request_stop();
    Cancel();
}

int32_t TWizard::Execute(QWidget* Owner) {
    modalResult_ = 0;
    {
        // Scoped so the window is destroyed before the passwords are wiped.
        TWizardForm form(*this, Owner);
        form.exec();
    }
    WipePasswords();
    // Any result other than mrOK, including the 0 set above when the window is just closed, is
    // reported as mrCancel.
    return modalResult_ == mrOK ? mrOK : mrCancel;
}

void TWizard::Changed() {
    if (OnChanged) OnChanged();
}

bool TWizard::Guarded(const std::function<void()>& Step) {
    // Busy for the whole step, including any progress window it opens, so Next, Back and Finish,
    // which check Busy, are refused from that window's events.
    TBusy busy(busy_);
    std::string failure;
    try {
        Step();
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        // Exceptions not derived from std::exception are caught too, so none leaves this method.
        failure = "Unknown error";
    }
    // A step a stop cut short failed for that alone.
    if (!Stopped()) MessageBoxModal(failure, caption_, mbWarning);
    return false;
}

// ---- The engine's wizards on the framework

void AddEnginePages(TWizard& Wizard, const std::vector<TWizardPageData>& Pages, TWizardLeave Leave) {
    // Shared, so the one handler outlives this call and is not copied into each page's validate
    // closure.
    auto leave = std::make_shared<const TWizardLeave>(std::move(Leave));
    const TWizardValidateEvent validate = [leave](TWizard& Sender, TWizardPage& Page, std::string& Next) {
        // The work gets copies: the pages stay the user-interface thread's.
        const std::string name = Page.Name;
        const TWizardValue entry = EntryOf(Page);
        // These values hold what earlier Saves stored; the current page has not saved yet, so its
        // new text arrives only as entry.
        const TWizardValues saved = SavedValues(Sender);
        TfrmProgress progress(Sender.Window);
        TProgressReport report(progress);
        // Cancel on the progress window stops the whole wizard, not just the check.
        progress.OnCancel = [&Sender] { Sender.Stop(); };
        const std::stop_token cancel = Sender.StopToken();
        // The name leave returns becomes the next page; an empty name keeps the order.
        Next = progress.Run([&] { return (*leave)(name, entry, saved, report, cancel); });
    };
    for (const TWizardPageData& p : Pages) {
        // Kinds other than these three add no page.
        switch (p.Kind) {
        case TWizardPageKind::String:
            Wizard.Add<TStringWizardPage>(p.Name, p.Title, p.Question, p.Description, p.Prompt, validate, p.Flags,
                                          p.Text, p.MinLength, p.MaxLength);
            break;
        case TWizardPageKind::Password:
            Wizard.Add<TPasswordWizardPage>(p.Name, p.Title, p.Question, p.Description, p.Prompt, validate,
                                            p.Flags, p.Text, p.MinLength, p.MaxLength);
            break;
        case TWizardPageKind::Radio:
            Wizard.Add<TRadioWizardPage>(p.Name, p.Title, p.Question, p.Description, p.Prompt, p.Choices, validate,
                                         p.Flags, p.Choice);
            break;
        }
    }
}

TWizardValue EntryOf(const TWizardPage& Page) {
    // String pages come first; a radio page is also a number page, so it is told apart inside. A
    // radio with its second button checked gives an empty text and 1, and a number page showing 42
    // gives 42 both ways.
    if (const auto* text = dynamic_cast<const TStringWizardPage*>(&Page)) return {text->GetValue(), 0};
    if (const auto* number = dynamic_cast<const TNumberWizardPage*>(&Page)) {
        const int32_t value = number->GetValue();
        return {dynamic_cast<const TRadioWizardPage*>(&Page) ? std::string() : std::to_string(value), value};
    }
    return {};
}

TWizardValues SavedValues(const TWizard& Wizard) {
    TWizardValues values;
    for (int32_t i = 0; i < Wizard.PageCount(); ++i) {
        const TWizardPage& page = Wizard.PageAt(i);
        // Every page gets an entry, even one whose kind fills nothing; pages sharing a name write
        // into the same entry, later ones over earlier.
        TWizardValue& value = values[page.Name];
        if (const auto* text = dynamic_cast<const TStringWizardPage*>(&page)) {
            // Value, not the entries: pages not yet passed report their presets.
            value.Text = text->Value;
        } else if (const auto* number = dynamic_cast<const TNumberWizardPage*>(&page)) {
            value.Choice = number->Value;
            if (!dynamic_cast<const TRadioWizardPage*>(&page)) value.Text = std::to_string(number->Value);
        }
    }
    return values;
}
