/*
 * Tests the RTF reader and its plain-text conversions, the Windows-1252 and UTF-8 helpers, the RTF
 * writer and document editing. The table test runs each input through both RichTextToPlainText and
 * ReadRichText(...).PlainText(), so the direct path and the path through the model must give the
 * same bytes. Model tests check runs, character formats, alignment and colour order. Limit tests
 * check that configured bounds raise ERtfError. Random tests with fixed seeds check that reading
 * throws nothing else and that whatever the writer emits reads back to the same document.
 */
#include "messaging/RtfReader.h"

#include <gtest/gtest.h>

#include <random>

#include "messaging/RtfWriter.h"

namespace {

struct PlainCase {
    // Printed with a failing case, so the cause can be found without counting entries.
    const char* name;
    std::string rtf;
    std::string text;
};

// Builds deep nesting and long repeats of control words for the limit cases.
std::string Repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t k = 0; k < n; ++k)
        out += s;
    return out;
}

// What the control shows, in Windows-1252, before the collapse of the body's plain text.
TEST(RtfReader, PlainTextTable) {
    // Typical word-processor output: font and colour tables, a generator destination, and \cf and
    // \b switches in the body. Only the body text survives; the empty paragraph gives a second
    // CRLF, and the last \par closes the final paragraph without adding a break.
    const std::string letter =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\fnil\\fcharset2 Symbol;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 Dear \\cf1\\b Ann\\cf0\\b0 "
        ",\\par\r\n"
        "\\par\r\nsee you\\tab soon.\\par\r\n}\r\n";
    // Line ends in the RTF source are not text; \par, \line, \sect, \page and \row each give CRLF.
    // Input without the magic "{\rtf", which is case-sensitive, is plain text with its line ends
    // made into CRLF; RTF that cannot be read comes back unchanged. By these cases the default
    // depth limit accepts 256 levels and refuses 301.
    const PlainCase cases[] = {
        {"paragraphs", "{\\rtf1 a\\par b}", "a\r\nb"},
        {"final break closes the last paragraph", "{\\rtf1 a\\par}", "a"},
        {"empty paragraph before the end", "{\\rtf1 a\\par\\par}", "a\r\n"},
        {"empty document", "{\\rtf1 }", ""},
        {"only a break", "{\\rtf1 \\par}", ""},
        {"source line ends are not text", "{\\rtf1 a\r\nb\rc\nd}", "abcd"},
        {"backslash newline is a paragraph", "{\\rtf1 a\\\r\nb}", "a\r\nb"},
        {"letter", letter, "Dear Ann,\r\n\r\nsee you\tsoon."},
        {"tab", "{\\rtf1 a\\tab b}", "a\tb"},
        {"raw tab", "{\\rtf1 a\tb}", "a\tb"},
        {"line break", "{\\rtf1 a\\line b}", "a\r\nb"},
        {"hex byte", "{\\rtf1 caf\\'e9}", "caf\xE9"},
        {"hex byte upper case", "{\\rtf1 \\'C9t\\'E9}", "\xC9t\xE9"},
        {"hex byte of an unassigned code", "{\\rtf1 \\'81\\'8d}", "\x81\x8D"},
        {"euro as unicode", "{\\rtf1 \\u8364?}", "\x80"},
        {"unicode outside the code page", "{\\rtf1 \\u20013?}", "?"},
        {"negative unicode", "{\\rtf1 \\u-3913?}", "?"},  // U+F0B7
        {"unicode with two fallback bytes", "{\\rtf1 \\uc2\\u8364\\'80\\'80x}", "\x80x"},
        {"fallback of a control word", "{\\rtf1 \\u233\\'e9x}", "\xE9x"},
        {"no fallback", "{\\rtf1 \\uc0\\u233 x}", "\xE9x"},
        {"fallback count is per group", "{\\rtf1 {\\uc2 \\u233 ab}\\u233 cd}",
         "\xE9\xE9"
         "d"},
        {"group end stops the fallback", "{\\rtf1 {\\uc3\\u233 a}bc}",
         "\xE9"
         "bc"},
        {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?x}", "?x"},  // U+1F600
        {"lone surrogate", "{\\rtf1 \\u55357?x}", "?x"},
        {"unicode above the range", "{\\rtf1 \\u99999999?x}", "?x"},
        {"ignorable destination", "{\\rtf1 a{\\*\\x junk}b}", "ab"},
        {"known destination after the star", "{\\rtf1{\\*\\fonttbl{\\f0 Arial;}}a{\\*\\fldrslt b}}", "ab"},
        {"star before text", "{\\rtf1 a{\\* b}c{\\*{d}e}f}", "acf"},
        {"tables inside a skipped group", "{\\rtf1{\\info{\\colortbl;\\red9;}{\\fonttbl x;}}y}", "y"},
        {"unknown words are ignored", "{\\rtf1 a\\foo12 b\\bar}", "ab"},
        {"font and colour tables",
         "{\\rtf1{\\fonttbl\\f0\\fnil Arial;\\f1 Courier;}{\\colortbl;\\red1\\green2\\blue3;}\\f1 x}", "x"},
        {"stylesheet and info", "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}body}",
         "body"},
        {"headers, footers, list labels",
         "{\\rtf1{\\header H}{\\footer F}{\\listtext 1.}{\\pntext *}x{\\sv y}{\\footerf z}}", "x"},
        {"picture", "{\\rtf1 a{\\pict\\wmetafile8\\picw10 0102ff}b}", "ab"},
        {"binary data", "{\\rtf1 a{\\*\\blob\\bin5 }}b{\\}c}", "ac"},
        {"binary in text is not text", "{\\rtf1 a\\bin3 xyzb}", "ab"},
        {"nested groups", "{\\rtf1 a{b{\\b c{\\i d}}e}f}", "abcdef"},
        {"hidden text is included", "{\\rtf1 a{\\v hidden}b}", "ahiddenb"},
        {"field result only", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} end}",
         "link end"},
        {"escaped symbols", "{\\rtf1 \\\\ \\{ \\}}", "\\ { }"},
        {"special characters", "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~x}",
         "\x97\x96\x95\x91\x92\x93\x94\xA0x"},
        {"table cells and rows", "{\\rtf1 \\trowd a\\cell b\\cell\\row c}", "a\tb\t\r\nc"},
        {"missing closing braces", "{\\rtf1 a{\\b b", "ab"},
        {"text after the document", "{\\rtf1 a}b\\par c", "a"},
        {"trailing backslash", "{\\rtf1 a\\", "a"},
        {"malformed hex", "{\\rtf1 a\\'zzb\\'4", "azzb4"},
        {"huge parameters", "{\\rtf1 \\fs99999999999999999999 a\\f-99999999999999 b\\cf4294967296 c}", "abc"},
        {"word without a number", "{\\rtf1 \\b- a}", "- a"},
        {"raw bytes above 127", "{\\rtf1 \xE9\x80}", "\xE9\x80"},
        {"raw control bytes",
         std::string("{\\rtf1 a\x01\x00"
                     "b}",
                     12),
         "ab"},
        {"section and page breaks", "{\\rtf1 a\\sect b\\page c}", "a\r\nb\r\nc"},
        {"not RTF", "plain\ntext\r\nhere\rend", "plain\r\ntext\r\nhere\r\nend"},
        {"plain text ending in a break", "a\r\n", "a\r\n"},
        {"plain text keeps its bytes", std::string("\xE9\x00\x81", 3), std::string("\xE9\x00\x81", 3)},
        {"case matters for the magic", "{\\RTF1 a}", "{\\RTF1 a}"},
        {"RTF that cannot be read is plain text", "{\\rtf1 a\\bin99 b}", "{\\rtf1 a\\bin99 b}"},
        {"nesting too deep is plain text", "{\\rtf1 " + Repeat("{", 300) + "x}",
         "{\\rtf1 " + Repeat("{", 300) + "x}"},
        {"nesting at the limit", "{\\rtf1 " + Repeat("{", 255) + "x}", "x"},
    };
    // Both paths must give the expected text for every case; the name tells which one failed.
    for (const auto& c : cases) {
        EXPECT_EQ(RichTextToPlainText(c.rtf), c.text) << c.name;
        EXPECT_EQ(ReadRichText(c.rtf).PlainText(), c.text) << c.name;
    }
}

TEST(RtfReader, Model) {
    // Colour entries are numbered from 1, after the empty automatic entry; \pard starts a new
    // paragraph with left alignment unless another alignment word follows it.
    const auto doc = ReadRtf(
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil Times New Roman;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "\\pard\\qc\\f0\\fs24 plain {\\b bold}{\\i\\cf1 red}{\\ul\\strike\\f1\\fs32 x}\\par"
        "\\pard\\qr{\\cf2 blue}\\par\\pard\\qj j\\par\\pard left}");
    // The last "\pard left" has no closing \par, yet it still makes a fourth paragraph.
    ASSERT_EQ(doc.Paragraphs.size(), 4u);
    const auto& p = doc.Paragraphs[0];
    EXPECT_EQ(p.Alignment, TRtfAlignment::Center);
    ASSERT_EQ(p.Runs.size(), 4u);
    TRtfCharFormat base;
    base.FontName = "Arial";
    base.FontSize = 24;
    EXPECT_EQ(p.Runs[0], (TRtfRun{base, "plain "}));
    auto bold = base;
    bold.Bold = true;
    EXPECT_EQ(p.Runs[1], (TRtfRun{bold, "bold"}));
    auto red = base;
    red.Italic = true;
    // Colour keeps red in the low byte: red 255 gives 0x0000FF, and blue 255 below gives 0xFF0000.
    red.Color = 0x0000FF;
    EXPECT_EQ(p.Runs[2], (TRtfRun{red, "red"}));
    TRtfCharFormat x;
    x.FontName = "Times New Roman";
    // \fs32 is kept as given, in the same units as the base's 24.
    x.FontSize = 32;
    x.Underline = x.StrikeOut = true;
    EXPECT_EQ(p.Runs[3], (TRtfRun{x, "x"}));
    EXPECT_EQ(doc.Paragraphs[1].Alignment, TRtfAlignment::Right);
    EXPECT_EQ(doc.Paragraphs[1].Runs.at(0).Format.Color, 0xFF0000u);
    EXPECT_EQ(doc.Paragraphs[2].Alignment, TRtfAlignment::Justify);
    EXPECT_EQ(doc.Paragraphs[3].Alignment, TRtfAlignment::Left);
    EXPECT_EQ(doc.Paragraphs[3].Text(), "left");
}

TEST(RtfReader, ModelDetails) {
    // Groups of the same format make one run; \plain and \b0 end the format.
    auto doc = ReadRtf("{\\rtf1{\\b a}{\\b b}\\b c\\b0 d\\b e\\plain f}");
    ASSERT_EQ(doc.Paragraphs.at(0).Runs.size(), 4u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Text, "abc");
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Text, "d");
    EXPECT_EQ(doc.Paragraphs[0].Runs[2].Text, "e");
    EXPECT_EQ(doc.Paragraphs[0].Runs[3].Text, "f");
    // The default font, unknown font and colour numbers, the automatic colour.
    doc = ReadRtf("{\\rtf1\\deff1{\\fonttbl{\\f1 Ar\\'e9\\u8364?;}}{\\colortbl;}a\\f7\\cf9 b\\f1\\cf0 c}");
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 3u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.FontName, "Ar\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(doc.Paragraphs[0].Runs[2].Format, doc.Paragraphs[0].Runs[0].Format);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Text, "a");
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Format.FontName, "");
    EXPECT_FALSE(doc.Paragraphs[0].Runs[1].Format.Color);
    // Text in the model is UTF-8; a line break is U+2028.
    doc = ReadRtf("{\\rtf1 \\'e9\\line\\u20013?}");
    EXPECT_EQ(doc.Paragraphs[0].Text(), "\xC3\xA9\xE2\x80\xA8\xE4\xB8\xAD");
    EXPECT_EQ(doc.PlainText(), "\xE9\r\n?");
}

TEST(RtfReader, LimitsRaise) {
    TRtfLimits small;
    // With a limit of 4, the outer group plus three inner ones pass, and a fifth level throws.
    small.MaxGroupDepth = 4;
    EXPECT_NO_THROW(ReadRtf("{\\rtf1 {{{x}}}}", small));
    EXPECT_THROW(ReadRtf("{\\rtf1 {{{{x}}}}}", small), ERtfError);
    // Deep nesting is refused without recursion, whatever its depth.
    EXPECT_THROW(ReadRtf("{\\rtf1 " + Repeat("{", 1 << 20)), ERtfError);

    small = {};
    // 100 empty paragraphs, or 200 one-letter runs, exceed 1000 although the text is at most 200
    // bytes; the bound therefore counts paragraphs and runs, not only text bytes.
    small.MaxModelSize = 1000;
    EXPECT_NO_THROW(ReadRtf("{\\rtf1 " + std::string(500, 'a') + "}", small));
    EXPECT_THROW(ReadRtf("{\\rtf1 " + std::string(2000, 'a') + "}", small), ERtfError);
    EXPECT_THROW(ReadRtf("{\\rtf1 " + Repeat("\\par", 100) + "}", small), ERtfError);
    EXPECT_THROW(ReadRtf("{\\rtf1 " + Repeat("\\b a\\b0 a", 100) + "}", small), ERtfError);
    // The plain text falls back to the text itself, which is bounded by the input.
    const std::string big = "{\\rtf1 " + std::string(2000, 'a') + "}";
    EXPECT_EQ(RichTextToPlainText(big, small), big);

    // A \bin count past the end of the input, or past the range of its number, throws.
    EXPECT_THROW(ReadRtf("{\\rtf1 \\bin2147483647 x}"), ERtfError);
    EXPECT_THROW(ReadRtf("{\\rtf1 \\bin99999999999999999999 x}"), ERtfError);
    // A negative count takes no binary bytes; the space is only the delimiter.
    EXPECT_EQ(ReadRtf("{\\rtf1 a\\bin-5 b}").PlainText(), "ab");
    // Unlike the plain-text helpers, ReadRtf throws on input without the magic.
    EXPECT_THROW(ReadRtf("not rtf"), ERtfError);

    small = {};
    // With 2 entries allowed, only fonts 0 and 1 and the colour entries up to index 1 are kept.
    // \f2 then gives an empty name and \cf2 leaves Color unset, while \cf1 with red 1 gives Color
    // 1.
    small.MaxTableEntries = 2;
    const auto doc = ReadRtf(
        "{\\rtf1{\\fonttbl\\f0 A;\\f1 B;\\f2 C;}{\\colortbl;\\red1;\\red2;}\\f1 a\\f2\\cf1 b\\cf2 c}", small);
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 3u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.FontName, "B");
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Format.FontName, "");
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Format.Color, 1u);
    EXPECT_FALSE(doc.Paragraphs[0].Runs[2].Format.Color);
}

TEST(RtfReader, RandomBytesNeverEscape) {
    // Whatever the bytes, reading ends in a document or in ERtfError.
    std::mt19937 rng(77);
    // The pieces are mostly the fragments that start parser states (hex, unicode, binary,
    // destinations, tables), so random joins reach their edge cases.
    const char* const pieces[] = {"{",         "}",          "\\", "\\'", "\\u",  "\\bin", "\\par",
                                  "\\*",       "\\uc",       "-",  "9",   "a",    "\xE9",  " ",
                                  "\\fonttbl", "\\colortbl", ";",  "\\f", "\\cf", "\\red"};
    for (int round = 0; round < 2000; ++round) {
        std::string s = "{\\rtf1 ";
        const size_t n = rng() % 40;
        for (size_t k = 0; k < n; ++k)
            s += pieces[rng() % std::size(pieces)];
        try {
            const auto doc = ReadRtf(s);
            // A document that reads always has at least one paragraph; any exception other than
            // ERtfError escapes the catch and fails the test.
            EXPECT_FALSE(doc.Paragraphs.empty());
            (void)doc.PlainText();
        } catch (const ERtfError&) {
        }
        // The plain-text path must never throw; it falls back to the input instead.
        EXPECT_NO_THROW((void)RichTextToPlainText(s));
    }
}

TEST(RtfReader, PlainTextFastPathMatchesTheModel) {
    std::mt19937 rng(5);
    for (int round = 0; round < 500; ++round) {
        std::string s(rng() % 30, ' ');
        for (auto& c : s)
            c = static_cast<char>(rng() % 3 == 0 ? "\r\n"[rng() % 2] : rng() % 256);
        // Only plain-text input can be compared with DocumentFromPlainText.
        if (IsRtf(s)) continue;
        ASSERT_EQ(RichTextToPlainText(s), DocumentFromPlainText(s).PlainText()) << round;
    }
}

TEST(Windows1252, EveryByteRoundTrips) {
    // All 256 bytes map to distinct code points and back, including bytes the code page leaves
    // unassigned.
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = Windows1252ToUnicode(static_cast<unsigned char>(b));
        EXPECT_EQ(static_cast<unsigned char>(Windows1252FromUnicode(cp)), b);
    }
    EXPECT_EQ(Windows1252ToUnicode(0x80), 0x20ACu);
    EXPECT_EQ(Windows1252ToUnicode(0x9F), 0x0178u);
    // U+0080 does not map back to byte 0x80, which stands for the euro.
    EXPECT_EQ(Windows1252FromUnicode(0x0080), '?');
    EXPECT_EQ(Windows1252FromUnicode(0x0100), '?');
    EXPECT_EQ(Windows1252FromUnicode(0x1F600), '?');
}

TEST(Windows1252, PeerTextIsUtf8WhenWellFormedElseWindows1252) {
    struct Case {
        std::string in, utf8;
    };
    // Well-formed UTF-8 passes through unchanged. Otherwise the whole input is read as
    // Windows-1252, byte by byte, so "\xC3" becomes Ã and a surrogate gives í, a no-break space
    // and €. IsUtf8 is true exactly when the conversion leaves the input unchanged.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                // UTF-8 stays
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // four bytes
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},              // the replacement character itself
        {"caf\xE9", "caf\xC3\xA9"},                    // a Windows client's e acute
        {"\x80 5", "\xE2\x82\xAC 5"},                   // its euro sign
        {"\xC3", "\xC3\x83"},                          // a sequence cut short
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},               // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // past the last plane
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeerTextToUtf8(c.in), c.utf8) << c.in;
        EXPECT_EQ(IsUtf8(c.in), c.in == c.utf8) << c.in;
    }
}

// ---- writer

TRtfDocument RandomDocument(std::mt19937& rng) {
    // The texts include RTF's special characters, a tab, a line break, characters inside and
    // outside the code page, a character beyond the BMP, NUL, the control character U+0081, and
    // ';', which ends a table entry.
    const std::string texts[] = {"a",
                                 "Hello, world",
                                 "{braces}\\",
                                 "\t",
                                 std::string(RtfLineBreak),
                                 " ",
                                 "caf\xC3\xA9",
                                 "\xE2\x82\xAC",
                                 "\xE4\xB8\xAD",
                                 "\xF0\x9F\x98\x80",
                                 "?",
                                 std::string("\0\x01", 2),
                                 "\xC2\x81",
                                 "x;y"};
    // Font names with ';', braces and a backslash test the escaping in the font table.
    const std::string fonts[] = {"", "Arial", "Times New Roman", "Odd;Name{\\}", "Caf\xC3\xA9"};
    TRtfDocument doc;
    // Cleared so that the paragraphs are exactly the ones that AddParagraph starts below.
    doc.Paragraphs.clear();
    const size_t paragraphs = 1 + rng() % 4;
    for (size_t p = 0; p < paragraphs; ++p) {
        doc.AddParagraph(static_cast<TRtfAlignment>(rng() % 4));
        const size_t runs = rng() % 4;
        for (size_t r = 0; r < runs; ++r) {
            TRtfCharFormat f;
            f.FontName = fonts[rng() % std::size(fonts)];
            // Either 0 or an even number from 8 to 66.
            f.FontSize = rng() % 2 ? 0 : 2 * (4 + rng() % 30);
            // Only about half of the runs get a 24-bit colour.
            if (rng() % 2) f.Color = rng() & 0xFFFFFF;
            f.Bold = rng() % 2;
            f.Italic = rng() % 2;
            f.Underline = rng() % 2;
            f.StrikeOut = rng() % 2;
            doc.AppendText(texts[rng() % std::size(texts)], f);
        }
    }
    return doc;
}

TEST(RtfWriter, ReaderReadsBackWhatItWrote) {
    std::mt19937 rng(99);
    for (int round = 0; round < 1000; ++round) {
        const auto doc = RandomDocument(rng);
        // The written RTF must carry the magic and read back equal to the drawn document: formats,
        // escapes and characters included.
        const std::string rtf = WriteRtf(doc);
        ASSERT_TRUE(IsRtf(rtf));
        ASSERT_EQ(ReadRtf(rtf), doc) << rtf;
    }
}

TEST(RtfWriter, Bytes) {
    TRtfDocument doc;
    TRtfCharFormat bold;
    bold.Bold = true;
    bold.FontName = "Arial";
    bold.FontSize = 20;
    bold.Color = 0x0000FF;
    doc.AppendText("Hi ");
    doc.AppendText("you", bold);
    doc.AddParagraph(TRtfAlignment::Center);
    doc.AppendText("\xE2\x82\xAC\xE4\xB8\xAD\t{x}");
    EXPECT_EQ(
        WriteRtf(doc),
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "\\viewkind4\\uc1\\pard\\plain Hi \\plain\\f0\\fs20\\cf1\\b you\\par\r\n"
        "\\pard\\qc\\plain \\'80\\u20013?\\tab \\{x\\}}");
    // Read back as plain text, € becomes \x80 and U+4E2D becomes '?'.
    EXPECT_EQ(ReadRtf(WriteRtf(doc)).PlainText(), "Hi you\r\n\x80?\t{x}");
    // A last empty paragraph survives the trip.
    doc.AddParagraph();
    EXPECT_EQ(ReadRtf(WriteRtf(doc)), doc);
    // An empty document writes no tables and a single \pard.
    EXPECT_EQ(WriteRtf(TRtfDocument{}), "{\\rtf1\\ansi\\ansicpg1252\r\n\\viewkind4\\uc1\\pard}");
}

}  // namespace

namespace {

TEST(RtfDocument, Editing) {
    // A quoted reply: header lines typed at the start of an earlier body.
    TRtfDocument body = ReadRtf("{\\rtf1\\pard\\qc Earlier\\par second\\par third}");
    TRtfDocument header;
    TRtfCharFormat bold;
    bold.Bold = true;
    header.AppendLines("\r\n---- Original Message ----\r\n\r\n");
    header.AppendText("From: ", bold);
    header.AppendLines("ann\r\n");
    // The header's last paragraph, left empty after "ann\r\n", joins the body's first; the joined
    // paragraph keeps the body's centre alignment, so it sits at index 4.
    body.Prepend(header);
    EXPECT_EQ(body.PlainText(),
              "\r\n---- Original Message ----\r\n\r\nFrom: ann\r\nEarlier\r\nsecond\r\nthird");
    EXPECT_EQ(body.Paragraphs.at(4).Alignment, TRtfAlignment::Center);
    EXPECT_EQ(body.Paragraphs.at(3).Runs.at(0).Format, bold);
    EXPECT_FALSE(body.Paragraphs.at(3).Runs.at(1).Format.Bold);

    // Deletes "third" and the break before it.
    body.DeleteLastParagraph();
    EXPECT_EQ(body.PlainText(), "\r\n---- Original Message ----\r\n\r\nFrom: ann\r\nEarlier\r\nsecond");
    TRtfDocument one = ReadRtf("{\\rtf1 only}");
    // Deleting the only paragraph leaves a document equal to a default one.
    one.DeleteLastParagraph();
    EXPECT_EQ(one, TRtfDocument{});

    // Text typed into the first paragraph joins its runs where the format agrees.
    TRtfDocument doc = ReadRtf("{\\rtf1 tail}");
    TRtfDocument prefix;
    prefix.AppendText("head ");
    // With a single paragraph, the prefix joins the first paragraph, and runs of equal format
    // merge into one.
    doc.Prepend(prefix);
    ASSERT_EQ(doc.Paragraphs.size(), 1u);
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 1u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Text, "head tail");
}

}  // namespace
