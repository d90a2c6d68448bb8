/*
 * Converts between UTF-8, Unicode code points and Windows-1252, and edits a document model made of
 * paragraphs that hold formatted runs of UTF-8 text. Decoding never stops on bad input: a
 * malformed byte reads as U+FFFD, and a strict validity check is kept separate. Plain-text export
 * maps text back to Windows-1252 and joins paragraphs with CRLF. The editing methods keep at least
 * one paragraph wherever they add to the document. They also merge neighbouring runs whose formats
 * match.
 */
#include "messaging/RtfDocument.h"

namespace {

// Code points of the bytes 0x80..0x9F; the unassigned ones are their own C1 controls.
constexpr char16_t HighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendPlain(std::string& out, std::string_view utf8);

}  // namespace

// The caller must pass i < s.size(); i always moves on by at least one byte. A bad lead byte, a
// truncated sequence or a bad continuation byte gives U+FFFD and a step of one byte. Overlong
// forms and surrogates are decoded as they are, and IsUtf8 is the place that rejects them.
// Example: "\xC3\xA9" gives (0x03 << 6) | 0x29 = 0xE9 and i += 2.
char32_t NextUtf8CodePoint(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len;
    char32_t cp;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

// Counts decode steps, so each malformed byte counts as one code point.
size_t Utf8CodePoints(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n)
        NextUtf8CodePoint(s, i);
    return n;
}

namespace {

// ASCII is copied byte by byte. U+2028 becomes CRLF, and any code point with no Windows-1252 byte
// becomes '?'.
void AppendPlain(std::string& out, std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const char32_t cp = NextUtf8CodePoint(utf8, i);
        if (cp == 0x2028)
            out += "\r\n";
        else
            out += Windows1252FromUnicode(cp);
    }
}

}  // namespace

// Outside 0x80..0x9F the byte value is the code point itself.
char32_t Windows1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return HighTable[byte - 0x80];
    return byte;
}

// Searches the table linearly. For example, 0xE9 maps straight back to 0xE9, while 0x4E00 becomes
// '?'.
char Windows1252FromUnicode(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int k = 0; k < 32; ++k)
        if (HighTable[k] == cp) return static_cast<char>(0x80 + k);
    return '?';
}

// Example: 0xE9 gives 0xC3 0xA9. Code points from 0x10000 upward take the four-byte form.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The reserve is only a lower bound: a byte of 0x80 or above grows to two or three bytes.
std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendUtf8(out, Windows1252ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

// Examples: "\xC0\x80" decodes to 0 from two bytes where one is the shortest, so the result is
// false. "\xFF" reads as U+FFFD from one byte where three is the shortest, so the result is false
// too.
bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t cp = NextUtf8CodePoint(text, i);
        const size_t length = i - start;
        // A malformed byte reads as U+FFFD from one byte, never its three; overlong
        // forms, surrogates and values past the last plane are not UTF-8 either.
        const size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (length != shortest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    }
    return true;
}

// Valid UTF-8 is kept as it is, and anything else is read as Windows-1252. Pure ASCII comes out
// unchanged either way.
std::string PeerTextToUtf8(std::string_view text) {
    return IsUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
}

// Raw UTF-8 of every run joined together, with formatting dropped.
std::string TRtfParagraph::Text() const {
    std::string out;
    for (const auto& run : Runs)
        out += run.Text;
    return out;
}

// No CRLF after the last paragraph; an empty document gives an empty string.
std::string TRtfDocument::PlainText() const {
    std::string out;
    size_t size = 0;
    for (const auto& p : Paragraphs)
        for (const auto& r : p.Runs)
            size += r.Text.size();
    out.reserve(size + 2 * Paragraphs.size());
    for (size_t k = 0; k < Paragraphs.size(); ++k) {
        if (k) out += "\r\n";
        for (const auto& run : Paragraphs[k].Runs)
            AppendPlain(out, run.Text);
    }
    return out;
}

// Empty text adds nothing. Text in the same format as the last run is merged into that run, and a
// document with no paragraphs gets one first.
void TRtfDocument::AppendText(std::string_view utf8, const TRtfCharFormat& format) {
    if (utf8.empty()) return;
    if (Paragraphs.empty()) Paragraphs.emplace_back();
    auto& runs = Paragraphs.back().Runs;
    if (!runs.empty() && runs.back().Format == format)
        runs.back().Text += utf8;
    else
        runs.push_back(TRtfRun{format, std::string(utf8)});
}

void TRtfDocument::AddParagraph(TRtfAlignment alignment) {
    Paragraphs.emplace_back();
    Paragraphs.back().Alignment = alignment;
}

// CR, LF and CRLF each start a new paragraph. "a\r\nb" gives "a" and "b", "a\n\rb" gives "a", an
// empty paragraph and "b", and a trailing break leaves an empty last paragraph. New paragraphs
// take the default alignment.
void TRtfDocument::AppendLines(std::string_view utf8, const TRtfCharFormat& format) {
    size_t start = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const char c = utf8[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        AppendText(utf8.substr(start, i - start), format);
        AddParagraph();
        i += (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    AppendText(utf8.substr(start), format);
}

// The prefix's last paragraph and this document's first paragraph are joined. The joined paragraph
// keeps this document's alignment, and matching runs at the seam are merged. Example: [P1, P2]
// followed by [Q1, Q2] gives [P1, P2+Q1, Q2].
void TRtfDocument::Prepend(const TRtfDocument& prefix) {
    if (prefix.Paragraphs.empty()) return;
    // Ensures that front() exists for the join below.
    if (Paragraphs.empty()) Paragraphs.emplace_back();
    // The prefix is known to be non-empty here, so end() - 1 is valid.
    std::vector<TRtfParagraph> result(prefix.Paragraphs.begin(), prefix.Paragraphs.end() - 1);
    TRtfParagraph joined = prefix.Paragraphs.back();
    joined.Alignment = Paragraphs.front().Alignment;
    for (const auto& run : Paragraphs.front().Runs) {
        if (!joined.Runs.empty() && joined.Runs.back().Format == run.Format)
            joined.Runs.back().Text += run.Text;
        else
            joined.Runs.push_back(run);
    }
    result.push_back(std::move(joined));
    result.insert(result.end(), std::make_move_iterator(Paragraphs.begin() + 1),
                  std::make_move_iterator(Paragraphs.end()));
    Paragraphs = std::move(result);
}

// Never leaves the document without a paragraph: the last remaining one is reset to an empty
// default paragraph.
void TRtfDocument::DeleteLastParagraph() {
    if (Paragraphs.size() > 1)
        Paragraphs.pop_back();
    else
        Paragraphs.assign(1, TRtfParagraph{});
}

// The bytes are read as Windows-1252, and each line becomes a paragraph.
TRtfDocument DocumentFromPlainText(std::string_view text) {
    TRtfDocument doc;
    doc.AppendLines(Windows1252ToUtf8(text));
    return doc;
}
