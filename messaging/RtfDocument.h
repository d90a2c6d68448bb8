#pragma once
// A small model of rich text, the common ground of the RTF reader, the RTF writer
// and the display: paragraphs of runs, each run one character format. Text in the
// model is UTF-8; the plain text the engine signs and indexes is Windows-1252.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TRtfAlignment : uint8_t { Left = 0, Center = 1, Right = 2, Justify = 3 };

struct TRtfCharFormat {
    // Empty: the document's default font.
    std::string FontName;
    // In half points; 0: the default size.
    int32_t FontSize = 0;
    // 0x00BBGGRR; none: the automatic text colour.
    std::optional<uint32_t> Color;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;

    bool operator==(const TRtfCharFormat&) const = default;
};

struct TRtfRun {
    TRtfCharFormat Format;
    // UTF-8; a tab is "\t", a line break inside the paragraph is U+2028.
    std::string Text;

    bool operator==(const TRtfRun&) const = default;
};

struct TRtfParagraph {
    TRtfAlignment Alignment = TRtfAlignment::Left;
    // Never empty runs; neighbours differ in format.
    std::vector<TRtfRun> Runs;

    // The paragraph's text, UTF-8.
    std::string Text() const;
    bool operator==(const TRtfParagraph&) const = default;
};

// The line separator that stands for a line break inside a paragraph, UTF-8.
inline constexpr std::string_view RtfLineBreak = "\xE2\x80\xA8";

struct TRtfDocument {
    // At least one paragraph.
    std::vector<TRtfParagraph> Paragraphs{1};

    // The text a rich-edit control gives: paragraphs joined with CR LF (none after
    // the last), line breaks as CR LF, in Windows-1252 with "?" for characters the
    // code page lacks.
    std::string PlainText() const;
    // Appends a run to the last paragraph, merging it with a last run of the same format.
    void AppendText(std::string_view utf8, const TRtfCharFormat& format = {});
    void AddParagraph(TRtfAlignment alignment = TRtfAlignment::Left);
    // AppendText of text whose CR LF, lone CR and lone LF start new paragraphs.
    void AppendLines(std::string_view utf8, const TRtfCharFormat& format = {});
    // Puts prefix before the text, as typing it at the start would: its last
    // paragraph runs on into the first paragraph here, which keeps its alignment.
    void Prepend(const TRtfDocument& prefix);
    // Deletes the last paragraph with the break before it; a lone paragraph is emptied.
    void DeleteLastParagraph();
    bool operator==(const TRtfDocument&) const = default;
};

// Plain text (Windows-1252) as a rich-edit control shows it: CR LF, a lone CR and a
// lone LF each end a paragraph; every other byte is kept.
TRtfDocument DocumentFromPlainText(std::string_view text);

// ---- Windows-1252

// The code point of a Windows-1252 byte. The five bytes the code page leaves
// unassigned map to the C1 controls of the same value, so every byte round-trips.
char32_t Windows1252ToUnicode(unsigned char byte);
// The Windows-1252 byte of a code point, or "?" when the code page lacks it.
char Windows1252FromUnicode(char32_t cp);
void AppendUtf8(std::string& out, char32_t cp);
// The code point of the UTF-8 sequence at i, advancing i; a malformed byte gives U+FFFD.
char32_t NextUtf8CodePoint(std::string_view s, size_t& i);
// How many code points NextUtf8CodePoint finds in s.
size_t Utf8CodePoints(std::string_view s);
// Windows-1252 text as UTF-8.
std::string Windows1252ToUtf8(std::string_view text);
// Whether text is well-formed UTF-8.
bool IsUtf8(std::string_view text);
// Text from another client as UTF-8: text that is well-formed UTF-8 as it is,
// anything else read as Windows-1252 (what clients on Windows write).
std::string PeerTextToUtf8(std::string_view text);
