/*
 * Parses INI text into lines kept with their raw spelling, grouped as a preamble and a list of
 * sections, and writes them back verbatim. Reads go through Find, which matches section and key
 * without regard to ASCII case and returns the first matching key line. ReadInteger and ReadBool
 * parse that line's value. Writes either rewrite a found line's Raw text or insert a new line, so
 * Text changes only the lines written.
 */
#include "platform/IniFiles.h"

#include <iterator>
#include <limits>

#include "platform/AsciiCase.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Only spaces and tabs count as blanks; an all-blank string gives an empty view.
std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool IsBlankOrComment(std::string_view raw) {
    const std::string_view text = Trimmed(raw);
    return text.empty() || text[0] == ';' || text[0] == '#';
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const unsigned char u = plat::FoldAscii(c);
    return (u >= 'A' && u <= 'F') ? u - 'A' + 10 : -1;
}

// The number in text, or false.
bool ParseInteger(std::string_view text, int32_t& result) {
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    bool hex = false;
    if (!text.empty() && text[0] == '$') {
        hex = true;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    int64_t value = 0;
    if (hex) {
        // Up to eight hex digits are accepted, so "$FFFFFFFF" reads as -1, as does "-$1". Negation
        // is done in unsigned arithmetic, so "-$80000000" cannot overflow.
        if (text.size() > 8) return false;
        for (const char c : text) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            value = value * 16 + d;
        }
        // Eight digits are a 32-bit pattern, as a colour or a mask is written.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(value));
        result = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
        return true;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Decimal digits may reach 2147483648 only so that "-2147483648" is accepted; without a
        // sign that value is rejected below. The early bound also keeps long digit strings from
        // overflowing int64_t.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return false;
    result = static_cast<int32_t>(value);
    return true;
}

}  // namespace

TIniFile::TIniFile(std::string_view Text) {
    // The mark is stripped before parsing and remembered, so Text writes it back.
    if (Text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = true;
        Text.remove_prefix(kByteOrderMark.size());
    }
    while (!Text.empty()) {
        // A lone CR ends a line too: a value never holds a line break, so
        // every value read can be written back.
        const size_t end = Text.find_first_of("\r\n");
        const std::string_view raw = Text.substr(0, end);
        size_t next = end == std::string_view::npos ? Text.size() : end + 1;
        // crlf_ turns on if any line ends in CR LF, and Text then ends every line with CR LF.
        if (end != std::string_view::npos && Text[end] == '\r' && next < Text.size() && Text[next] == '\n') {
            ++next;
            crlf_ = true;
        }
        Text.remove_prefix(next);
        const std::string_view text = Trimmed(raw);
        if (!text.empty() && text[0] == '[') {
            // A header without ']' takes its name from all the text after '['; the raw line is
            // still kept as the Header.
            const size_t close = text.find(']');
            sections_.push_back(
                SectionLines{std::string(raw), std::string(Trimmed(text.substr(1, close - 1))), {}});
            continue;
        }
        // Lines before the first header go to the preamble, which Find never searches. A comment
        // that holds '=' stays keyless, so it is never found or overwritten.
        Line line{std::string(raw), {}, {}};
        const size_t eq = text.find('=');
        if (!IsBlankOrComment(text) && eq != std::string_view::npos) {
            line.Key = Trimmed(text.substr(0, eq));
            line.Value = Trimmed(text.substr(eq + 1));
        }
        (sections_.empty() ? preamble_ : sections_.back().Lines).push_back(std::move(line));
    }
}

std::string TIniFile::Text() const {
    const std::string_view eol = crlf_ ? "\r\n" : "\n";
    std::string text(byteOrderMark_ ? kByteOrderMark : "");
    // Every line, the last included, gets one line end, so text that ended without one gains it on
    // output.
    auto put = [&](const std::string& raw) {
        text += raw;
        text += eol;
    };
    for (const Line& line : preamble_)
        put(line.Raw);
    for (const SectionLines& section : sections_) {
        put(section.Header);
        for (const Line& line : section.Lines)
            put(line.Raw);
    }
    return text;
}

bool TIniFile::SectionExists(std::string_view Section) const {
    for (const auto& s : sections_)
        if (plat::SameTextAscii(s.Name, Section)) return true;
    return false;
}

// Sections with the same name are searched in order, so the first matching key in the first such
// section wins.
const TIniFile::Line* TIniFile::Find(std::string_view Section, std::string_view Key) const {
    for (const auto& s : sections_) {
        if (!plat::SameTextAscii(s.Name, Section)) continue;
        for (const Line& line : s.Lines)
            if (!line.Key.empty() && plat::SameTextAscii(line.Key, Key)) return &line;
    }
    return nullptr;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
    return Find(Section, Key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key,
                                 const std::string& Default) const {
    const Line* line = Find(Section, Key);
    return line ? line->Value : Default;
}

int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const {
    const Line* line = Find(Section, Key);
    int32_t value = 0;
    return line && ParseInteger(line->Value, value) ? value : Default;
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
    // Default is passed on as 1 or 0, so an absent or unparsable value gives back Default itself.
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
    // A key that starts as a section header or a comment would read back as one.
    const std::string_view key = Trimmed(Key);
    if (HasLineBreak(Section) || HasLineBreak(Key) || HasLineBreak(Value) ||
        Section.find(']') != std::string_view::npos || Key.find('=') != std::string_view::npos ||
        Trimmed(Section).empty() || key.empty() || key[0] == '[' || IsBlankOrComment(key))
        throw EConvertError("Cannot write \"" + std::string(Key) + "\" of [" + std::string(Section) +
                            "]: a name or value that would break the line");
    // The const_cast reaches a line that belongs to this non-const object. The rewritten Raw keeps
    // the key as the file spelt it and drops any blanks around '='.
    if (auto* line = const_cast<Line*>(Find(Section, Key))) {
        line->Value = Trimmed(Value);
        line->Raw = line->Key + "=" + line->Value;
        return;
    }
    Line line{std::string(Key) + "=" + std::string(Trimmed(Value)), std::string(Key),
              std::string(Trimmed(Value))};
    for (auto& s : sections_) {
        if (!plat::SameTextAscii(s.Name, Section)) continue;
        // After the section's last key, so that the blank lines and comments that
        // lead to the next section stay with it.
        auto at = s.Lines.end();
        // Steps back over trailing blank and comment lines, so the new key lands right after the
        // section's last real line.
        while (at != s.Lines.begin() && IsBlankOrComment(std::prev(at)->Raw))
            --at;
        s.Lines.insert(at, std::move(line));
        return;
    }
    // With no section of that name, a header is built from Section as given and appended at the
    // end of the text.
    std::string header("[");
    header.append(Section).append("]");
    sections_.push_back(SectionLines{std::move(header), std::string(Section), {}});
    sections_.back().Lines.push_back(std::move(line));
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, int32_t Value) {
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
    WriteString(Section, Key, Value ? "1" : "0");
}
