#pragma once
// Rich text between the engine's document model and Qt's text documents. Every
// letter body reaches a text box through here (never through Qt's guessing of
// markup), and every composed text leaves through here, so what one client
// writes another shows the same:
// - a paragraph is a text block with its alignment;
// - a run is a fragment with its character format: font name, size, colour,
//   bold, italic, underline, strike-out; a format the model leaves at its
//   default (no font name, size 0, no colour) is left unset in Qt too, and the
//   other way round;
// - a line break inside a paragraph is U+2028 on both sides, a tab a tab;
// - pictures and other objects have no place in the model and are dropped.
// The plain text of a box is the model's: paragraphs joined with CR LF, in
// Windows-1252, as signatures and index texts need it.
#include <QColor>
#include <QTextCharFormat>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/RichMessage.h"
#include "messaging/RtfDocument.h"

class QTextCursor;
class QTextDocument;
class QTextEdit;

// The largest font size in points: twice it, in half points, still fits the
// model's 16-bit sizes.
constexpr int32_t kMaxFontPoints = 1638;
// The size in points that letters are written in, and the options show, for a
// stored "Message Font Size": at most kMaxFontPoints, and the options' default
// size for a size of 0 or less, which no font has.
int32_t MessageFontPoints(int32_t Stored);

// The Qt format of a model format, and back. Sizes are kept in half points.
QTextCharFormat CharFormatOf(const TRtfCharFormat& Format);
TRtfCharFormat RtfFormatOf(const QTextCharFormat& Format);

// Replaces the document's content with Doc.
void ShowDocument(const TRtfDocument& Doc, QTextDocument& Target);
// Inserts Doc at the cursor as typing it would: its first paragraph runs on in
// the cursor's paragraph, each further one starts a paragraph of its own.
void InsertDocument(const TRtfDocument& Doc, QTextCursor& Cursor);
// The model of the whole document, or of the cursor's selection.
TRtfDocument DocumentOf(const QTextDocument& Source);
TRtfDocument SelectionDocument(const QTextCursor& Cursor);
// The first Length characters of Doc, a paragraph break counting as one.
TRtfDocument CutDocument(const TRtfDocument& Doc, size_t Length);
// The number of characters of Doc as a text box counts them.
size_t DocumentLength(const TRtfDocument& Doc);

// The background of a text box (its viewport's base colour).
QColor TextBackground(const QTextEdit& Edit);
void SetTextBackground(QTextEdit& Edit, const QColor& Colour);

// A letter body into a text box: its text and its background colour.
void ShowInRichEdit(const TRichMessage& Message, QTextEdit& Edit);
// The box's content as a letter body: RTF and the background colour.
std::unique_ptr<TRichMessage> CreateFromRichEdit(const QTextEdit& Edit);
// The box's text as signatures and index texts read it.
std::string EditPlainText(const QTextEdit& Edit);
