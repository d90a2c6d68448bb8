/*
 * Tests the bridge between the rich-text model (TRtfDocument, TRtfCharFormat) and Qt's
 * QTextDocument and TRichEdit. Seeded random documents go through ShowDocument and DocumentOf, and
 * also through WriteRtf and ReadRtf, and must come back equal. Other tests pin down how each
 * format field maps, how CutDocument counts length, how font sizes are clamped, and how the edit
 * limits typing and pasting. Tests on RichEditTest inherit TUiTest's setup and teardown, so each
 * must leave no top-level window open.
 */
#include "ui/common/RichTextQt.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <limits>
#include <random>

#include "messaging/RtfReader.h"
#include "messaging/RtfWriter.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/RichEdit.h"
#include "ui/common/UiTesting.h"

namespace {

// Documents of every kind the model holds, drawn from a fixed seed.
TRtfDocument RandomDocument(std::mt19937& random) {
    // Text fragments that runs are built from: plain words, a tab, braces and a backslash
    // (characters RTF treats specially), a semicolon, and several multi-byte UTF-8 sequences, so
    // round trips cover escaping as well as non-ASCII text.
    static const char* const pieces[] = {"Hello", " ", "world", "\t", "\xE2\x80\xA8", "{braces}", "back\\slash",
                                         "\xD0\x9F\xD1\x80\xD0\xB8", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80",
                                         "caf\xC3\xA9", "a;b"};
    // The empty name is the model's default, which CharFormatOf leaves unset in Qt, so random runs
    // mix set and unset fonts.
    static const char* const fonts[] = {"", "Arial", "DejaVu Sans", "Courier New"};
    // Sizes are half points, as FormatsMapOneToOne shows with 25 becoming 12.5 pt; 0 is the unset
    // default, and an odd value such as 17 (8.5 pt) checks that the half survives the trip.
    static const int32_t sizes[] = {0, 16, 17, 24, 144};
    // std::nullopt means no colour; set values keep red in the low byte, so 0x123456 is red 0x56,
    // green 0x34, blue 0x12.
    static const std::optional<uint32_t> colours[] = {std::nullopt, 0x0000FF, 0x123456, 0x000000};
    // Returns an index in [0, n-1]; every draw advances the shared engine, so reordering or adding
    // draws changes every document after it for the same seed.
    const auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    TRtfDocument doc;
    // One to four paragraphs.
    const size_t paragraphs = 1 + pick(4);
    for (size_t p = 0; p < paragraphs; ++p) {
        const auto alignment = static_cast<TRtfAlignment>(pick(4));
        // A new TRtfDocument already holds one paragraph, so the first alignment is set on it
        // rather than added as a paragraph.
        if (p == 0)
            doc.Paragraphs.front().Alignment = alignment;
        else
            doc.AddParagraph(alignment);
        const size_t runs = pick(5);  // empty paragraphs too
        for (size_t r = 0; r < runs; ++r) {
            TRtfCharFormat f;
            f.FontName = fonts[pick(std::size(fonts))];
            f.FontSize = sizes[pick(std::size(sizes))];
            f.Color = colours[pick(std::size(colours))];
            // pick(2) yields 0 or 1, which becomes the flag.
            f.Bold = pick(2);
            f.Italic = pick(2);
            f.Underline = pick(2);
            f.StrikeOut = pick(2);
            std::string text;
            // Each run joins one to three pieces, so one run can mix escaped characters and
            // multi-byte text.
            for (size_t k = 0, n = 1 + pick(3); k < n; ++k) text += pieces[pick(std::size(pieces))];
            doc.AppendText(text, f);
        }
    }
    return doc;
}

// Each of 300 rounds checks two trips: model to QTextDocument and back, then the result through
// WriteRtf and ReadRtf into a fresh QTextDocument and back. Both must equal the original, and a
// failure prints both sides as RTF.
TEST(RichTextQt, EveryDocumentComesBackFromATextDocumentUnchanged) {
    // A fixed seed makes every run build the same 300 documents, so a reported round number
    // reproduces.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        const TRtfDocument doc = RandomDocument(random);
        QTextDocument qt;
        ShowDocument(doc, qt);
        const TRtfDocument back = DocumentOf(qt);
        // ASSERT stops at the first mismatch so later rounds do not flood the output.
        ASSERT_EQ(back, doc) << "round " << round << "\n" << WriteRtf(doc) << "\n" << WriteRtf(back);
        // And through the RTF a letter carries.
        QTextDocument read;
        // Starts from DocumentOf(qt), so the RTF trip works on what Qt handed back rather than on
        // the original.
        ShowDocument(ReadRtf(WriteRtf(DocumentOf(qt))), read);
        ASSERT_EQ(DocumentOf(read), doc) << "round " << round;
    }
}

// Sets every field to a non-default value, checks the Qt properties CharFormatOf produces, and
// checks that RtfFormatOf turns them back into the same format.
TEST(RichTextQt, FormatsMapOneToOne) {
    TRtfCharFormat f;
    f.FontName = "Arial";
    f.FontSize = 25;  // half points: 12.5 pt
    // Red sits in the low byte: 0x00FF8040 gives red 0x40, green 0x80, blue 0xFF, which the QColor
    // below expects.
    f.Color = 0x00FF8040;
    f.Bold = f.Italic = f.Underline = f.StrikeOut = true;
    const QTextCharFormat qt = CharFormatOf(f);
    EXPECT_EQ(qt.fontFamilies().toStringList(), QStringList{"Arial"});
    EXPECT_DOUBLE_EQ(qt.fontPointSize(), 12.5);
    EXPECT_EQ(qt.foreground().color(), QColor(0x40, 0x80, 0xFF));
    EXPECT_EQ(RtfFormatOf(qt), f);
    // What the model leaves at its default stays unset in Qt.
    const QTextCharFormat plain = CharFormatOf(TRtfCharFormat{});
    // With the property absent, Qt falls back to the document's or widget's font and colour, and
    // RtfFormatOf must read that absence as the default.
    EXPECT_FALSE(plain.hasProperty(QTextFormat::FontFamilies));
    EXPECT_FALSE(plain.hasProperty(QTextFormat::FontPointSize));
    EXPECT_FALSE(plain.hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_EQ(RtfFormatOf(plain), TRtfCharFormat{});
}

// DocumentOf must skip an inline image, and ShowDocument must not split a paragraph at line breaks
// inside a run's text.
TEST(RichTextQt, ObjectsAndStrayBreaksDoNotChangeTheParagraphs) {
    QTextDocument qt;
    QTextCursor cursor(&qt);
    cursor.insertText("a");
    cursor.insertImage(QImage(2, 2, QImage::Format_RGB32));
    cursor.insertText("b");
    // The image sits between a and b, yet only the two letters and a single paragraph come back.
    EXPECT_EQ(DocumentOf(qt).Paragraphs.size(), 1u);
    EXPECT_EQ(DocumentOf(qt).Paragraphs[0].Text(), "ab");
    // A run holding breaks (only a damaged letter has them) keeps its paragraph.
    TRtfDocument doc;
    doc.AppendText("x\r\ny\nz");
    // ShowDocument replaces the earlier "a", image, "b" content: one block remains, and the breaks
    // did not become blocks.
    ShowDocument(doc, qt);
    EXPECT_EQ(qt.blockCount(), 1);
    // Both CRLF and a lone LF come back as CRLF, the same separator PlainText puts between
    // paragraphs.
    EXPECT_EQ(DocumentOf(qt).PlainText(), "x\r\ny\r\nz");
}

// CutDocument keeps at most the given length, counting each character as one and each paragraph
// break as one, and keeps run formats and paragraph alignment.
TEST(RichTextQt, CuttingCountsCharactersAndParagraphBreaks) {
    TRtfDocument doc;
    TRtfCharFormat bold;
    bold.Bold = true;
    doc.AppendText("ab");
    doc.AppendText("c\xC3\xA9", bold);
    doc.AddParagraph(TRtfAlignment::Center);
    doc.AppendText("xyz");
    EXPECT_EQ(DocumentLength(doc), 8u);  // a b c é + break + x y z
    // Worked cases: length 5 takes the four characters plus the break, so a second, empty
    // paragraph exists; 6 adds x; 99 is more than the 8 the document holds, so it comes back
    // whole.
    const struct {
        size_t length;
        const char* plain;
        size_t paragraphs;
    } cases[] = {{0, "", 1}, {3, "abc", 1}, {4, "abc\xE9", 1}, {5, "abc\xE9\r\n", 2}, {6, "abc\xE9\r\nx", 2},
                 {99, "abc\xE9\r\nxyz", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const TRtfDocument cut = CutDocument(doc, c.length);
        EXPECT_EQ(cut.PlainText(), c.plain);
        EXPECT_EQ(cut.Paragraphs.size(), c.paragraphs);
        // The cut never goes over the limit; for 99 its length is 8.
        EXPECT_LE(DocumentLength(cut), c.length);
    }
    // A cut at 4 ends exactly at the end of the bold run, which keeps its format.
    EXPECT_EQ(CutDocument(doc, 4).Paragraphs[0].Runs[1].Format, bold);
    // A paragraph that the cut only partly keeps still has its alignment.
    EXPECT_EQ(CutDocument(doc, 6).Paragraphs[1].Alignment, TRtfAlignment::Center);
}

// Fixture for tests that create widgets. TUiTest answers modal messages during the test and, at
// teardown, fails if any top-level window is still open.
class RichEditTest : public TUiTest {};

TEST_F(RichEditTest, LetterBodiesShowAsTheirDocumentAndComeBackWithTheirBackground) {
    TRichEdit edit;
    // A peer's text that looks like markup is text.
    ShowInRichEdit(TRichMessage("<b>not bold</b> & {\\b no}"), edit);
    // A message that is not RTF is shown as literal text, with the tags, ampersand and RTF control
    // words all unchanged.
    EXPECT_EQ(edit.toPlainText(), "<b>not bold</b> & {\\b no}");
    EXPECT_EQ(EditPlainText(edit), "<b>not bold</b> & {\\b no}");
    // Centred first paragraph in Arial at \fs24 (12 pt), "Bold" in bold, then plain text; the
    // second paragraph holds a hex-escaped character.
    TRichMessage rtf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\f0\\fs24\\b Bold\\b0  plain\\par x\\'e9\\par}");
    // The message colour becomes the edit's background; 0x00C6FFFF reads as red 0xFF, green 0xFF,
    // blue 0xC6.
    rtf.Color = 0x00C6FFFF;
    ShowInRichEdit(rtf, edit);
    EXPECT_EQ(TextBackground(edit), QColor(0xFF, 0xFF, 0xC6));
    const QTextBlock first = edit.document()->begin();
    EXPECT_TRUE(first.blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    // EditPlainText joins paragraphs with CRLF, whereas toPlainText uses a plain newline.
    EXPECT_EQ(EditPlainText(edit), "Bold plain\r\nx\xE9");
    // Reading the edit back must restore the colour and a document equal to the one parsed from
    // the RTF.
    const std::unique_ptr<TRichMessage> back = CreateFromRichEdit(edit);
    EXPECT_EQ(back->Color, 0x00C6FFFF);
    EXPECT_EQ(back->Document(), rtf.Document());
    EXPECT_EQ(back->GetPlainText(), rtf.GetPlainText());
}

// The stored "Message Font Size" may be anything options.ini holds.
TEST(RichTextQt, AStoredFontSizeBecomesALettersSize) {
    // Stored values at or below 0 fall back to 12 points, values above kMaxFontPoints are clamped
    // to it, and values in between pass through; the int32 extremes check that clamping does not
    // overflow.
    const struct {
        int32_t Stored;
        int32_t Points;
    } cases[] = {{std::numeric_limits<int32_t>::min(), 12},
                 {-1, 12},
                 {0, 12},
                 {1, 1},
                 {14, 14},
                 {kMaxFontPoints, kMaxFontPoints},
                 {kMaxFontPoints + 1, kMaxFontPoints},
                 {std::numeric_limits<int32_t>::max(), kMaxFontPoints}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        EXPECT_EQ(MessageFontPoints(c.Stored), c.Points);
    }
}

// A peer's \fs value is in half points and is shown at half that in points. Zero or negative
// leaves the size unset, and anything past the cap, including values at and beyond the int32
// maximum, is held at kMaxFontPoints.
TEST_F(RichEditTest, APeersFontSizeIsHeldToTheLargestTheBarOffers) {
    const struct {
        const char* size;
        double points;  // 0: left unset
    } cases[] = {{"\\fs0", 0},
                 {"\\fs-8", 0},
                 {"\\fs25", 12.5},
                 {"\\fs3276", kMaxFontPoints},
                 {"\\fs3277", kMaxFontPoints},
                 {"\\fs2147483647", kMaxFontPoints},
                 {"\\fs99999999999999", kMaxFontPoints}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TRichEdit edit;
        // The widget gets a real area so that grab() below paints text at the clamped size.
        edit.resize(300, 200);
        ShowInRichEdit(TRichMessage(std::string("{\\rtf1\\ansi\\pard") + c.size + " big\\par}"), edit);
        const QTextCharFormat shown = edit.document()->begin().begin().fragment().charFormat();
        EXPECT_EQ(shown.hasProperty(QTextFormat::FontPointSize), c.points > 0);
        if (c.points > 0) {
            EXPECT_DOUBLE_EQ(shown.fontPointSize(), c.points);
        }
        // Painted, and read back as the size shown.
        EXPECT_FALSE(edit.grab().isNull());
        // The size does not change the text.
        EXPECT_EQ(EditPlainText(edit), "big");
        // Reading back gives half points again: 12.5 becomes 25, the cap becomes twice the cap,
        // and an unset size becomes 0.
        EXPECT_EQ(DocumentOf(*edit.document()).Paragraphs[0].Runs[0].Format.FontSize,
                  static_cast<int32_t>(c.points * 2));
    }
}

// SetMaxLength limits what the user types or pastes, but setPlainText called from code is not
// limited.
TEST_F(RichEditTest, TheLimitHoldsForTypingAndPastingButNotForTheProgram) {
    TRichEdit edit;
    edit.SetMaxLength(5);
    // Only the first five keystrokes are taken.
    QTest::keyClicks(&edit, "abcdefg");
    EXPECT_EQ(edit.toPlainText(), "abcde");
    // At the limit, Return is refused as well, so no paragraph break is added and the length stays
    // at 5.
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.Length(), 5);
    // A selection makes room for what replaces it.
    edit.selectAll();
    // Typing over a full selection removes the selected text first, which makes room.
    QTest::keyClicks(&edit, "xy");
    EXPECT_EQ(edit.toPlainText(), "xy");
    QMimeData text;
    text.setText("1234567");
    // A paste longer than the room left is cut to fit: "xy" plus three characters reaches 5.
    edit.Paste(&text);
    EXPECT_EQ(edit.toPlainText(), "xy123");
    // At the limit, a paste adds nothing.
    edit.Paste(&text);
    EXPECT_EQ(edit.toPlainText(), "xy123");
    // The program's own text is never cut.
    edit.setPlainText("a much longer text");
    EXPECT_EQ(edit.toPlainText(), "a much longer text");
    // Shortcuts still work at the limit.
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(edit.Length(), 0);
}

// Paste takes only plain text and text/rtf. HTML alone and images insert nothing, and HTML sent
// together with text is pasted as that text, tags included.
TEST_F(RichEditTest, PastingTakesPlainTextAndRtfAndNothingElse) {
    TRichEdit edit;
    QMimeData html;
    html.setHtml("<img src='x.png'><b>bold</b>");
    edit.Paste(&html);
    EXPECT_EQ(edit.toPlainText(), "");
    QMimeData image;
    image.setImageData(QImage(4, 4, QImage::Format_RGB32));
    edit.Paste(&image);
    EXPECT_EQ(edit.toPlainText(), "");
    // A web page's text comes as its text, markup and all.
    QMimeData page;
    page.setHtml("<b>bold</b>");
    page.setText("<b>bold</b>\nline");
    edit.Paste(&page);
    EXPECT_EQ(edit.toPlainText(), "<b>bold</b>\nline");
    // The newline in the pasted text starts a second paragraph.
    EXPECT_EQ(edit.document()->blockCount(), 2);
    edit.clear();
    QMimeData rtf;
    // When RTF and text are both offered, the RTF is used, as the bold first fragment shows.
    rtf.setData("text/rtf", "{\\rtf1\\ansi\\pard\\b Bold\\b0  text\\par}");
    rtf.setText("Bold text");
    edit.Paste(&rtf);
    EXPECT_EQ(edit.toPlainText(), "Bold text");
    EXPECT_EQ(edit.document()->begin().begin().fragment().charFormat().fontWeight(), QFont::Bold);
}

// Copying from one edit and pasting into another goes through the system clipboard and must give
// back the model exactly, colour and italic included.
TEST_F(RichEditTest, CopyAndPasteKeepTheFormat) {
    TRichEdit from;
    TRtfDocument doc;
    TRtfCharFormat red;
    // Red in the model's low-byte-red order.
    red.Color = 0x0000FF;
    red.Italic = true;
    doc.AppendText("plain ");
    doc.AppendText("red italic", red);
    ShowDocument(doc, *from.document());
    from.selectAll();
    from.copy();
    TRichEdit to;
    to.paste();
    EXPECT_EQ(DocumentOf(*to.document()), doc);
    // Clears the clipboard so this content cannot reach a later test.
    QApplication::clipboard()->clear();
}

}  // namespace
