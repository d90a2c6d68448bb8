/*
 * Reads RTF into a TRtfDocument with a one-pass byte scanner. Read calls ReadToken until the input
 * ends or the outermost group closes. Each '{' saves the current State on a stack, and each '}'
 * restores it, so the destination and character format set in a group end with it. Text in the
 * Text destination goes to the last run of the last paragraph; the font and colour tables are
 * collected as they pass. A run's format is resolved when the run opens, so the tables only apply
 * to text after them. Every byte and each new run or paragraph is charged against MaxModelSize.
 */
#include "messaging/RtfReader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// What a control word does. Destinations whose content is not text become Skip.
// clang-format off
enum class Kw : uint8_t {
    Par, Line, Tab, Cell, Row, Pard, Plain, Bold, Italic, Underline, UnderlineNone, Strike, Font, FontSize,
    Color, AlignLeft, AlignCenter, AlignRight, AlignJustify, Unicode, UnicodeSkip, Bin, Red, Green, Blue,
    DefaultFont, Char, FontTable, ColorTable, SkipDest, TextDest,
};
// clang-format on

// Destinations whose content is not text of the document.
constexpr std::string_view SkippedDestinations =
    "stylesheet info pict object objdata header headerl headerr headerf footer footerl footerr "
    "footerf footnote fldinst listtable listoverridetable rsidtbl generator xmlnstbl themedata "
    "colorschememapping latentstyles datastore pntext pn listtext filetbl revtbl userprops "
    "nonshppict shppict template comment author title subject operator keywords doccomm docvar "
    "annotation atnid atnauthor ftnsep ftnsepc ftncn aftnsep aftnsepc aftncn mmathPr bkmkstart "
    "bkmkend private fchars lchars pgdsctbl protusertbl passwordhash wgrffmtfilter xe tc txe "
    "do shpinst shptxt sp sn sv";

// The words of a list separated by single blanks.
std::vector<std::string_view> Words(std::string_view list) {
    std::vector<std::string_view> out;
    while (!list.empty()) {
        // Two blanks in a row would give an empty word, so the list keeps single blanks.
        const size_t blank = list.find(' ');
        out.push_back(list.substr(0, blank));
        list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
    }
    return out;
}

struct KwInfo {
    Kw kind;
    char32_t ch = 0;  // for Char
};

// Built once, on the first call. Its keys view string literals and the constexpr list, which live
// for the whole program.
const std::unordered_map<std::string_view, KwInfo>& Keywords() {
    static const std::unordered_map<std::string_view, KwInfo> table = [] {
        std::unordered_map<std::string_view, KwInfo> t;
        // A section or page break becomes a paragraph break, as a table row does below. A cell
        // becomes a tab.
        for (auto w : {"par", "sect", "page"})
            t[w] = {Kw::Par};
        t["row"] = {Kw::Row};
        t["nestrow"] = {Kw::Row};
        t["line"] = {Kw::Line};
        t["tab"] = {Kw::Tab};
        t["cell"] = {Kw::Cell};
        t["nestcell"] = {Kw::Cell};
        t["pard"] = {Kw::Pard};
        t["plain"] = {Kw::Plain};
        t["b"] = {Kw::Bold};
        t["i"] = {Kw::Italic};
        for (auto w :
             {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd",
              "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw", "ulwave"})
            t[w] = {Kw::Underline};
        t["ulnone"] = {Kw::UnderlineNone};
        t["strike"] = {Kw::Strike};
        t["striked"] = {Kw::Strike};
        t["f"] = {Kw::Font};
        t["fs"] = {Kw::FontSize};
        t["cf"] = {Kw::Color};
        t["ql"] = {Kw::AlignLeft};
        t["qc"] = {Kw::AlignCenter};
        t["qr"] = {Kw::AlignRight};
        t["qj"] = {Kw::AlignJustify};
        t["qd"] = {Kw::AlignJustify};
        t["u"] = {Kw::Unicode};
        t["uc"] = {Kw::UnicodeSkip};
        t["bin"] = {Kw::Bin};
        t["red"] = {Kw::Red};
        t["green"] = {Kw::Green};
        t["blue"] = {Kw::Blue};
        t["deff"] = {Kw::DefaultFont};
        t["emdash"] = {Kw::Char, 0x2014};
        t["endash"] = {Kw::Char, 0x2013};
        t["emspace"] = {Kw::Char, 0x2003};
        t["enspace"] = {Kw::Char, 0x2002};
        t["qmspace"] = {Kw::Char, 0x2005};
        t["bullet"] = {Kw::Char, 0x2022};
        t["lquote"] = {Kw::Char, 0x2018};
        t["rquote"] = {Kw::Char, 0x2019};
        t["ldblquote"] = {Kw::Char, 0x201C};
        t["rdblquote"] = {Kw::Char, 0x201D};
        t["zwj"] = {Kw::Char, 0x200D};
        t["zwnj"] = {Kw::Char, 0x200C};
        t["ltrmark"] = {Kw::Char, 0x200E};
        t["rtlmark"] = {Kw::Char, 0x200F};
        t["fonttbl"] = {Kw::FontTable};
        t["colortbl"] = {Kw::ColorTable};
        t["fldrslt"] = {Kw::TextDest};
        for (auto w : Words(SkippedDestinations))
            t[w] = {Kw::SkipDest};
        return t;
    }();
    return table;
}

enum class Dest : uint8_t { Text, Skip, FontTable, ColorTable };

struct State {
    Dest dest = Dest::Text;
    bool bold = false, italic = false, underline = false, strike = false;
    TRtfAlignment align = TRtfAlignment::Left;
    int32_t font = -1;  // -1: the default font
    int32_t size = 0;
    int32_t color = -1;  // -1: automatic
    int32_t uc = 1;
};

// The fixed per-run and per-paragraph charges make a flood of empty runs or paragraphs count
// against the size limit, although they add no text bytes.
constexpr size_t RunCharge = 64;
constexpr size_t ParagraphCharge = 64;
constexpr size_t MaxFontNameLength = 255;

bool IsAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Plain text bytes that can be copied as a block.
bool IsPlainAscii(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '\\' && c != '{' && c != '}';
}

class TRtfParser {
public:
    TRtfParser(std::string_view src, const TRtfLimits& limits) : src_(src), limits_(limits) {}

    TRtfDocument Read() {
        while (pos_ < src_.size() && !done_)
            ReadToken();
        EndDocument();
        return std::move(doc_);
    }

private:
    std::string_view src_;
    const TRtfLimits& limits_;
    size_t pos_ = 0;
    bool done_ = false;
    std::vector<State> stack_;
    State st_;  // the current group's state; stack_ holds the enclosing ones
    // The first '{' opens the outermost group without pushing anything. An empty stack_ therefore
    // means the outermost group is current, and its '}' ends the reading.
    bool started_ = false;
    bool starred_ = false;      // "\*" just read
    bool starredWord_ = false;  // the control word being read follows "\*"

    TRtfDocument doc_;
    // Starts with one paragraph's charge for the paragraph a new TRtfDocument already holds.
    size_t modelSize_ = ParagraphCharge;
    // Points into the last run of the last paragraph. It is reset whenever the format changes or a
    // paragraph is added, since adding a paragraph may move the runs.
    std::string* runText_ = nullptr;  // the run that takes text in the current format
    int32_t skip_ = 0;                // fallback characters of a \u still to skip
    char32_t pendingHigh_ = 0;        // a high surrogate waiting for its low half

    std::unordered_map<int32_t, std::string> fonts_;
    int32_t defaultFont_ = -1;
    // entryFont_ and entryName_ hold the font-table entry being read until its ";" stores it.
    int32_t entryFont_ = 0;
    std::string entryName_;
    // Indexed by the \cf number. An entry with no \red, \green or \blue is the automatic colour.
    std::vector<std::optional<uint32_t>> colors_;
    int32_t red_ = 0, green_ = 0, blue_ = 0;
    bool colorGiven_ = false;

    void Charge(size_t n) {
        modelSize_ += n;
        if (modelSize_ > limits_.MaxModelSize) throw ERtfError("The rich text is too large to be read");
    }

    void ReadToken() {
        const auto c = static_cast<unsigned char>(src_[pos_]);
        if (std::exchange(starred_, false)) {
            // "\*" marks the destination that follows as one to skip unless it is known.
            if (c == '\\' && pos_ + 1 < src_.size() && IsAlpha(static_cast<unsigned char>(src_[pos_ + 1])))
                starredWord_ = true;
            else
                st_.dest = Dest::Skip;
        }
        switch (c) {
            case '{':
                ++pos_;
                skip_ = 0;
                // Counts the groups that would be open after this brace: the saved ones, the
                // current one and the new one. With the default 256 and 255 states saved, the next
                // '{' throws.
                if ((started_ ? stack_.size() + 2 : 1) > static_cast<size_t>(limits_.MaxGroupDepth))
                    throw ERtfError("The rich text nests its groups too deeply");
                if (started_) stack_.push_back(st_);
                started_ = true;
                return;
            case '}':
                ++pos_;
                skip_ = 0;
                // The outermost group closing ends the document; any later bytes are never looked
                // at.
                if (stack_.empty()) {
                    done_ = true;
                    return;
                }
                st_ = stack_.back();
                stack_.pop_back();
                // The restored group may have a different format, so the next text must find or
                // open a matching run.
                FormatChanged();
                return;
            case '\\':
                ++pos_;
                ControlSequence();
                return;
            // Raw line breaks are only layout of the RTF source. An escaped one is handled in
            // ControlSequence.
            case '\r':
            case '\n':
                ++pos_;
                return;
            default:
                break;
        }
        // Fallback bytes are dropped one at a time, so the block copy below never takes one.
        if (skip_ > 0) {
            --skip_;
            ++pos_;
            return;
        }
        if (st_.dest == Dest::Text && IsPlainAscii(c)) {
            size_t end = pos_ + 1;
            while (end < src_.size() && IsPlainAscii(static_cast<unsigned char>(src_[end])))
                ++end;
            EmitAscii(src_.substr(pos_, end - pos_));
            pos_ = end;
            return;
        }
        ++pos_;
        TextByte(c);
    }

    void TextByte(unsigned char c) {
        switch (st_.dest) {
            case Dest::Text:
                // Raw control bytes other than the tab are not text in RTF.
                if (c >= 0x20 || c == '\t') Emit(Windows1252ToUnicode(c));
                return;
            case Dest::FontTable:
                // When the table is full, a new font number is dropped, but a number already
                // present may still be redefined.
                if (c == ';') {
                    if (fonts_.size() < limits_.MaxTableEntries || fonts_.count(entryFont_))
                        fonts_[entryFont_] = entryName_;
                    entryName_.clear();
                } else if (c >= 0x20) {
                    FontNameChar(Windows1252ToUnicode(c));
                }
                return;
            case Dest::ColorTable:
                if (c == ';') {
                    // Packs 0x00BBGGRR: "\red255\green0\blue0;" gives 0xFF. Past the limit the
                    // entry is dropped, but the components are still reset for the next one.
                    if (colors_.size() < limits_.MaxTableEntries) {
                        if (colorGiven_)
                            colors_.emplace_back(static_cast<uint32_t>(red_) |
                                                 (static_cast<uint32_t>(green_) << 8) |
                                                 (static_cast<uint32_t>(blue_) << 16));
                        else
                            colors_.emplace_back(std::nullopt);
                    }
                    red_ = green_ = blue_ = 0;
                    colorGiven_ = false;
                }
                return;
            case Dest::Skip:
                return;
        }
    }

    void ControlSequence() {
        // A backslash at the very end of the input gives nothing.
        if (pos_ >= src_.size()) return;
        const auto c = static_cast<unsigned char>(src_[pos_]);
        if (IsAlpha(c)) {
            const size_t start = pos_;
            while (pos_ < src_.size() && IsAlpha(static_cast<unsigned char>(src_[pos_])))
                ++pos_;
            const std::string_view name = src_.substr(start, pos_ - start);
            bool negative = false;
            // A '-' is part of the parameter only when a digit follows it; otherwise it stays for
            // the next token.
            if (pos_ + 1 < src_.size() && src_[pos_] == '-' &&
                IsDigit(static_cast<unsigned char>(src_[pos_ + 1]))) {
                negative = true;
                ++pos_;
            }
            bool hasParam = false;
            int64_t value = 0;
            // Digits beyond what 32 bits hold are read and saturate.
            while (pos_ < src_.size() && IsDigit(static_cast<unsigned char>(src_[pos_]))) {
                hasParam = true;
                if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (src_[pos_] - '0');
                ++pos_;
            }
            if (negative) value = -value;
            value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max());
            // One space after a control word is its delimiter and is not text.
            if (pos_ < src_.size() && src_[pos_] == ' ') ++pos_;
            Word(name, hasParam, static_cast<int32_t>(value));
            return;
        }
        ++pos_;
        // A \'hh escape names one Windows-1252 byte.
        if (c == '\'') {
            int hi = -1, lo = -1;
            if (pos_ + 1 < src_.size()) {
                hi = HexValue(static_cast<unsigned char>(src_[pos_]));
                lo = HexValue(static_cast<unsigned char>(src_[pos_ + 1]));
            }
            // A malformed escape yields nothing; the reading goes on after the quote.
            if (hi < 0 || lo < 0) return;
            pos_ += 2;
            if (skip_ > 0) {
                --skip_;
                return;
            }
            const auto byte = static_cast<unsigned char>(hi * 16 + lo);
            if (st_.dest == Dest::Text)
                Emit(Windows1252ToUnicode(byte));
            else if (st_.dest == Dest::FontTable)
                FontNameChar(Windows1252ToUnicode(byte));
            return;
        }
        if (skip_ > 0) {
            --skip_;
            return;
        }
        switch (c) {
            case '\\':
            case '{':
            case '}':
                // Escaped braces and backslashes are literal characters. In the colour table,
                // TextByte ignores them.
                if (st_.dest == Dest::FontTable)
                    FontNameChar(c);
                else
                    TextByte(c);
                return;
            case '~':
                Special(0x00A0);
                return;
            case '-':
                Special(0x00AD);
                return;
            case '_':
                Special(0x2011);
                return;
            case '*':
                starred_ = true;
                return;
            case '\r':
            case '\n':
                // A backslash before a raw CR or LF acts as \par.
                if (st_.dest == Dest::Text) Paragraph();
                return;
            default:
                return;
        }
    }

    void FontNameChar(char32_t cp) {
        // The check comes before appending, so a multi-byte character can take the name a few
        // bytes past the limit. After that, the name stops growing.
        if (entryName_.size() < MaxFontNameLength) AppendUtf8(entryName_, cp);
    }

    void Special(char32_t cp) {
        if (st_.dest == Dest::Text) Emit(cp);
    }

    void Word(std::string_view name, bool hasParam, int32_t value) {
        const bool starred = std::exchange(starredWord_, false);
        const auto& table = Keywords();
        const auto it = table.find(name);
        // An unknown word still uses up a fallback character. Under "\*" it makes the group
        // skipped, because its content is unknown.
        if (it == table.end()) {
            if (skip_ > 0)
                --skip_;
            else if (starred)
                st_.dest = Dest::Skip;
            return;
        }
        const KwInfo info = it->second;
        // A starred known word skips its group, except for the two tables and \fldrslt, which keep
        // their meaning.
        if (starred && skip_ == 0 && info.kind != Kw::FontTable && info.kind != Kw::ColorTable &&
            info.kind != Kw::TextDest)
            st_.dest = Dest::Skip;
        // \binN is handled even while fallback characters are pending, because its N raw bytes
        // must be passed over whatever they contain. Then the whole of it counts as one fallback
        // character.
        if (info.kind == Kw::Bin) {
            const int64_t count = hasParam && value > 0 ? value : 0;
            if (count > static_cast<int64_t>(src_.size() - pos_))
                throw ERtfError("Binary data in the rich text runs past its end");
            pos_ += static_cast<size_t>(count);
            if (skip_ > 0) --skip_;
            return;
        }
        if (skip_ > 0) {
            --skip_;
            return;
        }
        // A toggle without a parameter or with a nonzero one turns on; "\b0" turns bold off.
        const bool on = !hasParam || value != 0;
        switch (info.kind) {
            case Kw::FontTable:
                // A table or \fldrslt inside a skipped group stays skipped.
                if (st_.dest != Dest::Skip) st_.dest = Dest::FontTable;
                return;
            case Kw::ColorTable:
                if (st_.dest != Dest::Skip) st_.dest = Dest::ColorTable;
                return;
            case Kw::SkipDest:
                st_.dest = Dest::Skip;
                return;
            case Kw::TextDest:
                if (st_.dest != Dest::Skip) st_.dest = Dest::Text;
                return;
            case Kw::Unicode:
                Unicode(value);
                skip_ = st_.uc;
                return;
            case Kw::UnicodeSkip:
                st_.uc = std::max(value, 0);
                return;
            default:
                break;
        }
        // Inside the font table, only \f matters; it numbers the entry that the next ";" stores.
        if (st_.dest == Dest::FontTable) {
            if (info.kind == Kw::Font) entryFont_ = value;
            return;
        }
        if (st_.dest == Dest::ColorTable) {
            // Components are clamped to a byte, so "\red300" counts as 255.
            const int32_t component = std::clamp(value, 0, 255);
            if (info.kind == Kw::Red) red_ = component;
            if (info.kind == Kw::Green) green_ = component;
            if (info.kind == Kw::Blue) blue_ = component;
            if (info.kind == Kw::Red || info.kind == Kw::Green || info.kind == Kw::Blue) colorGiven_ = true;
            return;
        }
        // Skipped destinations ignore every formatting and text word.
        if (st_.dest != Dest::Text) return;
        switch (info.kind) {
            case Kw::Par:
                Paragraph();
                return;
            case Kw::Row:
                Paragraph();
                return;
            case Kw::Line:
                Emit(0x2028);
                return;
            case Kw::Tab:
            case Kw::Cell:
                Emit('\t');
                return;
            case Kw::Char:
                Emit(info.ch);
                return;
            // \pard resets only the alignment here; the character format stays as it is.
            case Kw::Pard:
                st_.align = TRtfAlignment::Left;
                return;
            case Kw::AlignLeft:
                st_.align = TRtfAlignment::Left;
                return;
            case Kw::AlignCenter:
                st_.align = TRtfAlignment::Center;
                return;
            case Kw::AlignRight:
                st_.align = TRtfAlignment::Right;
                return;
            case Kw::AlignJustify:
                st_.align = TRtfAlignment::Justify;
                return;
            // Changes which font the runs without an \f resolve to, so the current run must end.
            case Kw::DefaultFont:
                defaultFont_ = value;
                FormatChanged();
                return;
            case Kw::Plain:
                st_.bold = st_.italic = st_.underline = st_.strike = false;
                st_.font = -1;
                st_.size = 0;
                st_.color = -1;
                // These cases break instead of returning, so FormatChanged below ends the current
                // run.
                break;
            case Kw::Bold:
                st_.bold = on;
                break;
            case Kw::Italic:
                st_.italic = on;
                break;
            case Kw::Underline:
                st_.underline = on;
                break;
            case Kw::UnderlineNone:
                st_.underline = false;
                break;
            case Kw::Strike:
                st_.strike = on;
                break;
            case Kw::Font:
                st_.font = value;
                break;
            case Kw::FontSize:
                st_.size = std::max(value, 0);
                break;
            case Kw::Color:
                st_.color = value;
                break;
            default:
                return;
        }
        FormatChanged();
    }

    void Unicode(int32_t value) {
        int64_t v = value;
        if (v < 0) v += 65536;
        const char32_t cp = (v < 0 || v > 0x10FFFF) ? 0xFFFD : static_cast<char32_t>(v);
        if (st_.dest == Dest::FontTable) {
            // Font names take no surrogate pairing; each half becomes U+FFFD.
            FontNameChar(cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
            return;
        }
        if (st_.dest != Dest::Text) return;
        // A high surrogate waits for its low half. A high surrogate already waiting is emitted as
        // U+FFFD first.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            FlushSurrogate();
            pendingHigh_ = cp;
            return;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (pendingHigh_) {
                // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                const char32_t full = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (cp - 0xDC00);
                pendingHigh_ = 0;
                Emit(full);
            } else {
                Emit(0xFFFD);
            }
            return;
        }
        Emit(cp);
    }

    void FormatChanged() { runText_ = nullptr; }

    // A font number the table lacks, or a \cf index past the colour table, leaves that part of the
    // format at its default.
    TRtfCharFormat CurrentFormat() const {
        TRtfCharFormat f;
        const int32_t font = st_.font >= 0 ? st_.font : defaultFont_;
        if (font >= 0) {
            const auto it = fonts_.find(font);
            if (it != fonts_.end()) f.FontName = it->second;
        }
        f.FontSize = st_.size;
        if (st_.color >= 0 && static_cast<size_t>(st_.color) < colors_.size()) f.Color = colors_[st_.color];
        f.Bold = st_.bold;
        f.Italic = st_.italic;
        f.Underline = st_.underline;
        f.StrikeOut = st_.strike;
        return f;
    }

    // The last run is reused when its format matches, even after a format change that came back to
    // the same format. This keeps neighbouring runs differing in format.
    std::string& RunText() {
        if (runText_) return *runText_;
        auto& runs = doc_.Paragraphs.back().Runs;
        TRtfCharFormat f = CurrentFormat();
        if (runs.empty() || !(runs.back().Format == f)) {
            Charge(RunCharge);
            runs.push_back(TRtfRun{std::move(f), {}});
        }
        runText_ = &runs.back().Text;
        return *runText_;
    }

    // A high surrogate with no low half that follows it becomes U+FFFD.
    void FlushSurrogate() {
        if (!pendingHigh_) return;
        pendingHigh_ = 0;
        Emit(0xFFFD);
    }

    void Emit(char32_t cp) {
        if (pendingHigh_) FlushSurrogate();
        std::string& text = RunText();
        const size_t before = text.size();
        AppendUtf8(text, cp);
        // Only the bytes actually appended are charged, one to four per code point.
        Charge(text.size() - before);
    }

    void EmitAscii(std::string_view chunk) {
        if (pendingHigh_) FlushSurrogate();
        Charge(chunk.size());
        RunText() += chunk;
    }

    // The closing paragraph takes the alignment in force at its break, and the new paragraph
    // starts with the same alignment.
    void Paragraph() {
        FlushSurrogate();
        doc_.Paragraphs.back().Alignment = st_.align;
        Charge(ParagraphCharge);
        doc_.AddParagraph(st_.align);
        runText_ = nullptr;
    }

    // The last paragraph takes the alignment in force at the end of the input. For example,
    // "{\rtf1 a\par}" reads as the single paragraph "a".
    void EndDocument() {
        FlushSurrogate();
        doc_.Paragraphs.back().Alignment = st_.align;
        // A break that ends the document closes its last paragraph rather than opening a new one.
        if (doc_.Paragraphs.size() > 1 && doc_.Paragraphs.back().Runs.empty()) doc_.Paragraphs.pop_back();
    }
};

// Line breaks of plain text become CR LF; every other byte stays.
std::string PlainTextOfPlainText(std::string_view text) {
    std::string out;
    // The reserve leaves some room for LF growing into CR LF.
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool IsRtf(std::string_view text) {
    // The match is case-sensitive and needs nothing after the prefix.
    return text.starts_with("{\\rtf");
}

TRtfDocument ReadRtf(std::string_view rtf, const TRtfLimits& limits) {
    if (!IsRtf(rtf)) throw ERtfError("The text is not RTF");
    return TRtfParser(rtf, limits).Read();
}

// Any ERtfError, including a size or depth limit, makes the whole text plain instead of failing.
TRtfDocument ReadRichText(std::string_view text, const TRtfLimits& limits) {
    if (IsRtf(text)) {
        try {
            return ReadRtf(text, limits);
        } catch (const ERtfError&) {
            // The control shows RTF it cannot load as plain text.
        }
    }
    return DocumentFromPlainText(text);
}

std::string RichTextToPlainText(std::string_view text, const TRtfLimits& limits) {
    if (IsRtf(text)) {
        try {
            return ReadRtf(text, limits).PlainText();
        } catch (const ERtfError&) {
            // As ReadRichText: unreadable RTF is plain text.
        }
    }
    return PlainTextOfPlainText(text);
}
