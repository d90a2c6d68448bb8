/*
 * Converts between the engine's TRtfDocument and Qt's QTextDocument in both directions, together
 * with the helpers that count and cut models. CharFormatOf and RtfFormatOf map single formats.
 * InsertDocument and ShowDocument build Qt blocks from model paragraphs. DocumentOf walks blocks
 * and fragments back into a model. The last functions link these conversions to a text box's
 * content and background, so letters go out of the box and into it only through the model.
 */
#include "ui/common/RichTextQt.h"

#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "client/OptionsMgr.h"
#include "ui/common/GUIUtilities.h"

namespace {

QTextBlockFormat BlockFormatOf(TRtfAlignment Alignment) {
    QTextBlockFormat format;
    switch (Alignment) {
        case TRtfAlignment::Center:
            format.setAlignment(Qt::AlignHCenter);
            break;
        case TRtfAlignment::Right:
            // AlignAbsolute keeps left and right from swapping in a right-to-left layout.
            format.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
            break;
        case TRtfAlignment::Justify:
            format.setAlignment(Qt::AlignJustify);
            break;
        case TRtfAlignment::Left:
            format.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
            break;
    }
    return format;
}

TRtfAlignment AlignmentOf(const QTextBlockFormat& Format) {
    const Qt::Alignment a = Format.alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter) return TRtfAlignment::Center;
    if (a & Qt::AlignJustify) return TRtfAlignment::Justify;
    if (a & Qt::AlignRight) return TRtfAlignment::Right;
    // A block with no horizontal alignment set comes back as Left.
    return TRtfAlignment::Left;
}

// Run text for a text document: a paragraph break inside a run (which only a
// damaged letter can hold) stays a line break, so the paragraphs stay the
// model's; objects are dropped.
QString RunText(const std::string& Utf8) {
    QString text = QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
    // CR LF goes first, so the pair becomes one line break, not two: "a\r\nb" gives "a", U+2028,
    // "b".
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

void AppendFragmentText(TRtfDocument& Doc, QString Text, const TRtfCharFormat& Format) {
    Text.remove(QChar::ObjectReplacementCharacter);
    // Within a paragraph a separator can only be a line break, since the model's paragraphs come
    // from the blocks.
    Text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    Doc.AppendText(Text.toStdString(), Format);
}

}  // namespace

int32_t MessageFontPoints(int32_t Stored) {
    // The default is taken from a fresh TOptions, so it follows the options' own default; a stored
    // 2000 gives 1638.
    if (Stored <= 0) return TOptions{}.MessageFontSize;
    return std::min(Stored, kMaxFontPoints);
}

QTextCharFormat CharFormatOf(const TRtfCharFormat& Format) {
    QTextCharFormat f;
    if (!Format.FontName.empty()) f.setFontFamilies(QStringList{QString::fromStdString(Format.FontName)});
    // A peer's RTF may ask for any size. Held to the largest RtfFormatOf
    // gives back, a reply quotes the size shown, and Qt's fixed-point glyph
    // metrics (26.6 bits in an int) cannot overflow.
    if (Format.FontSize > 0) f.setFontPointSize(std::min(Format.FontSize, 2 * kMaxFontPoints) / 2.0);
    if (Format.Color) f.setForeground(ColorFromValue(static_cast<int32_t>(*Format.Color)));
    // The flags are set even when off, so an inserted run does not inherit bold or italic from the
    // text at the cursor.
    f.setFontWeight(Format.Bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(Format.Italic);
    f.setFontUnderline(Format.Underline);
    f.setFontStrikeOut(Format.StrikeOut);
    return f;
}

TRtfCharFormat RtfFormatOf(const QTextCharFormat& Format) {
    TRtfCharFormat f;
    // Properties are read only where Qt holds them, so a format left unset in Qt stays at the
    // model's default.
    if (Format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = Format.fontFamilies().toStringList();
        if (!families.isEmpty()) f.FontName = families.first().toStdString();
    }
    if (Format.hasProperty(QTextFormat::FontPointSize) && Format.fontPointSize() > 0)
        f.FontSize =
            std::clamp(static_cast<int32_t>(std::lround(Format.fontPointSize() * 2)), 1, 2 * kMaxFontPoints);
    if (Format.hasProperty(QTextFormat::ForegroundBrush) && Format.foreground().style() != Qt::NoBrush)
        f.Color = static_cast<uint32_t>(ColorValue(Format.foreground().color()));
    // A demi-bold or heavier weight counts as bold, since the model has no weights in between.
    f.Bold = Format.fontWeight() >= QFont::DemiBold;
    f.Italic = Format.fontItalic();
    f.Underline = Format.fontUnderline();
    f.StrikeOut = Format.fontStrikeOut();
    return f;
}

void InsertDocument(const TRtfDocument& Doc, QTextCursor& Cursor) {
    for (size_t k = 0; k < Doc.Paragraphs.size(); ++k) {
        const TRtfParagraph& p = Doc.Paragraphs[k];
        if (k > 0) {
            // The new block's character format is that of its first run, so an empty paragraph or
            // the end of the block keeps that run's font. A paragraph without runs keeps the
            // cursor's format.
            const QTextCharFormat first =
                p.Runs.empty() ? Cursor.charFormat() : CharFormatOf(p.Runs.front().Format);
            Cursor.insertBlock(BlockFormatOf(p.Alignment), first);
        }
        for (const TRtfRun& run : p.Runs)
            Cursor.insertText(RunText(run.Text), CharFormatOf(run.Format));
    }
}

void ShowDocument(const TRtfDocument& Doc, QTextDocument& Target) {
    Target.clear();
    QTextCursor cursor(&Target);
    cursor.beginEditBlock();
    if (!Doc.Paragraphs.empty()) {
        const TRtfParagraph& first = Doc.Paragraphs.front();
        // InsertDocument writes the first paragraph into the block the cursor is in without
        // touching that block's format, so the cleared document's only block gets it here.
        cursor.setBlockFormat(BlockFormatOf(first.Alignment));
        if (!first.Runs.empty()) cursor.setBlockCharFormat(CharFormatOf(first.Runs.front().Format));
    }
    InsertDocument(Doc, cursor);
    cursor.endEditBlock();
}

TRtfDocument DocumentOf(const QTextDocument& Source) {
    TRtfDocument doc;
    bool first = true;
    // A fresh TRtfDocument is taken to hold one paragraph already, so the first block fills it and
    // each later block adds one.
    for (QTextBlock block = Source.begin(); block.isValid(); block = block.next()) {
        const TRtfAlignment alignment = AlignmentOf(block.blockFormat());
        if (first)
            doc.Paragraphs.front().Alignment = alignment;
        else
            doc.AddParagraph(alignment);
        first = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                AppendFragmentText(doc, fragment.text(), RtfFormatOf(fragment.charFormat()));
        }
    }
    return doc;
}

TRtfDocument SelectionDocument(const QTextCursor& Cursor) {
    QTextDocument copy;
    // The selection is copied into a scratch document so that DocumentOf, which walks whole
    // blocks, sees only the selected text.
    QTextCursor(&copy).insertFragment(Cursor.selection());
    return DocumentOf(copy);
}

size_t DocumentLength(const TRtfDocument& Doc) {
    // Each paragraph after the first adds a break counted as one character. For the paragraphs
    // "ab" and "c" this gives 1 + 2 + 1 = 4.
    size_t n = Doc.Paragraphs.empty() ? 0 : Doc.Paragraphs.size() - 1;
    for (const TRtfParagraph& p : Doc.Paragraphs)
        for (const TRtfRun& run : p.Runs)
            n += Utf8CodePoints(run.Text);
    return n;
}

TRtfDocument CutDocument(const TRtfDocument& Doc, size_t Length) {
    TRtfDocument cut;
    size_t left = Length;
    for (size_t k = 0; k < Doc.Paragraphs.size(); ++k) {
        const TRtfParagraph& p = Doc.Paragraphs[k];
        if (k > 0) {
            // A break uses one character. Cutting "ab", "cd" to 3 keeps "ab" and the break, then
            // stops with an empty second paragraph.
            if (left == 0) break;
            --left;
            cut.AddParagraph(p.Alignment);
        } else {
            cut.Paragraphs.front().Alignment = p.Alignment;
        }
        for (const TRtfRun& run : p.Runs) {
            if (left == 0) break;
            const std::string_view text = run.Text;
            size_t i = 0;
            while (i < text.size() && left > 0) {
                // The cut advances by whole code points, so a multi-byte UTF-8 character is never
                // split.
                NextUtf8CodePoint(text, i);
                --left;
            }
            cut.AppendText(text.substr(0, i), run.Format);
        }
    }
    return cut;
}

QColor TextBackground(const QTextEdit& Edit) {
    return Edit.palette().color(QPalette::Base);
}

void SetTextBackground(QTextEdit& Edit, const QColor& Colour) {
    QPalette palette = Edit.palette();
    palette.setColor(QPalette::Base, Colour);
    // The inactive and disabled groups get the colour too, so the box keeps it when it loses focus
    // or is disabled.
    palette.setColor(QPalette::Inactive, QPalette::Base, Colour);
    palette.setColor(QPalette::Disabled, QPalette::Base, Colour);
    Edit.setPalette(palette);
}

void ShowInRichEdit(const TRichMessage& Message, QTextEdit& Edit) {
    ShowDocument(Message.Document(), *Edit.document());
    SetTextBackground(Edit, ColorFromValue(Message.Color));
    // Puts the cursor at the start, so a long letter opens at its top.
    Edit.moveCursor(QTextCursor::Start);
}

std::unique_ptr<TRichMessage> CreateFromRichEdit(const QTextEdit& Edit) {
    // The background colour is stored with the letter, so the reader's box shows the same colour.
    return TRichMessage::CreateFromDocument(DocumentOf(*Edit.document()), ColorValue(TextBackground(Edit)));
}

std::string EditPlainText(const QTextEdit& Edit) {
    // The text goes through the model, so its paragraphs join as the model joins them.
    return DocumentOf(*Edit.document()).PlainText();
}
