#pragma once
// The engine's wizards (the network set-up and the account creation) as data
// for a wizard window: each page's kind, texts, limits and preset value, and
// the values the pages hold as the user leaves them. The window adds one page
// of its framework per entry, in order, and calls the wizard's leave handler
// for every page it leaves with Next, after its own checks of the entry.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Wipe.h"

// A string or password page refuses an empty value.
inline constexpr uint8_t kPageRequired = 0x01;
// Marks a page that may stay empty; the checks make nothing of it.
inline constexpr uint8_t kPageOptional = 0x02;

enum class TWizardPageKind : uint8_t { String, Password, Radio };

struct TWizardPageData {
    TWizardPageKind Kind = TWizardPageKind::String;
    std::string Name;  // compared with case
    std::string Title;
    std::string Question;
    std::string Description;
    std::string Prompt;
    std::vector<std::string> Choices;  // of a radio page; Choice is the index
    uint8_t Flags = 0;
    int32_t MinLength = 0;  // of a string or password page
    int32_t MaxLength = 0;
    // The preset value: Text of a string or password page, Choice of a radio page.
    std::string Text;
    int32_t Choice = 0;
};

// A string or password page, and a radio page.
inline TWizardPageData TextPage(TWizardPageKind Kind, std::string Name, std::string Title,
                                std::string Question, std::string Description, std::string Prompt,
                                uint8_t Flags, int32_t MinLength, int32_t MaxLength,
                                std::string Preset = {}) {
    TWizardPageData page;
    page.Kind = Kind;
    page.Name = std::move(Name);
    page.Title = std::move(Title);
    page.Question = std::move(Question);
    page.Description = std::move(Description);
    page.Prompt = std::move(Prompt);
    page.Flags = Flags;
    page.MinLength = MinLength;
    page.MaxLength = MaxLength;
    page.Text = std::move(Preset);
    return page;
}
inline TWizardPageData RadioPage(std::string Name, std::string Title, std::string Question,
                                 std::string Description, std::string Prompt,
                                 std::vector<std::string> Choices, uint8_t Flags, int32_t Preset = 0) {
    TWizardPageData page =
        TextPage(TWizardPageKind::Radio, std::move(Name), std::move(Title), std::move(Question),
                 std::move(Description), std::move(Prompt), Flags, 0, 0);
    page.Choices = std::move(Choices);
    page.Choice = Preset;
    return page;
}

// A page's value: its text, or the index of its chosen line.
// A page's text may be a passphrase: every copy overwrites it when it goes.
struct TWizardValue {
    std::string Text;
    int32_t Choice = 0;
    bool operator==(const TWizardValue&) const = default;
    ~TWizardValue() { plat::WipeContents(Text); }
};

// The values of a wizard's pages by page name: what each page held when it was
// last left with Next, and its preset while it never was.
using TWizardValues = std::map<std::string, TWizardValue>;

// The value Saved holds for Page; an empty one when it holds none.
inline const TWizardValue& SavedValue(const TWizardValues& Saved, const std::string& Page) {
    static const TWizardValue none;
    const auto it = Saved.find(Page);
    return it == Saved.end() ? none : it->second;
}

// The presets of the pages, as a wizard starts.
inline TWizardValues PresetValues(const std::vector<TWizardPageData>& Pages) {
    TWizardValues values;
    for (const TWizardPageData& page : Pages)
        values[page.Name] = {page.Text, page.Choice};
    return values;
}
