/*
 * A rich text box that enforces its character limit on typed keys and on pastes, and that moves
 * clipboard content through the engine's RTF model. Typing checks Room before Qt inserts a key. A
 * paste reads RTF or plain text into a TRtfDocument, cuts it to Room and inserts it with
 * InsertDocument. A copy writes the selection's model as RTF beside its plain text.
 */
#include "ui/common/RichEdit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <limits>

#include "messaging/RtfReader.h"
#include "messaging/RtfWriter.h"
#include "ui/common/RichTextQt.h"

namespace {

// Checked in this order; the first format the source holds is the one read.
const QString kRtfTypes[] = {QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
                             QStringLiteral("text/richtext")};

QString RtfType(const QMimeData* Source) {
    for (const QString& type : kRtfTypes)
        if (Source->hasFormat(type)) return type;
    return {};
}

}  // namespace

// Off, so Qt does not take HTML from the clipboard itself; every paste goes through
// insertFromMimeData.
TRichEdit::TRichEdit(QWidget* Parent) : QTextEdit(Parent) {
    setAcceptRichText(false);
}

int32_t TRichEdit::Length() const {
    // Qt counts the final paragraph separator of the document too, so an empty box reports 1 and
    // this gives 0.
    return std::max(0, document()->characterCount() - 1);
}

int32_t TRichEdit::Room() const {
    if (maxLength_ <= 0) return std::numeric_limits<int32_t>::max();
    const QTextCursor cursor = textCursor();
    const int32_t selected = cursor.selectionEnd() - cursor.selectionStart();
    // The selection is replaced by what goes in, so it is given back. With a limit of 100, a
    // length of 90 and 5 characters selected, the room is 100 - 85 = 15.
    return std::max(0, maxLength_ - (Length() - selected));
}

void TRichEdit::keyPressEvent(QKeyEvent* Event) {
    // Ctrl and Alt chords pass untouched so shortcuts such as undo and copy still work at the
    // limit.
    if (!isReadOnly() && maxLength_ > 0 && !(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const QString text = Event->text();
        const bool inserts =
            !text.isEmpty() && (text.at(0).isPrint() || text == QLatin1String("\r") ||
                                text == QLatin1String("\n") || text == QLatin1String("\t"));
        if (inserts && Room() < 1) {
            Event->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(Event);
}

// Pictures and HTML without a text form are refused here, so Qt never offers to insert them.
bool TRichEdit::canInsertFromMimeData(const QMimeData* Source) const {
    return Source && (Source->hasText() || !RtfType(Source).isEmpty());
}

void TRichEdit::insertFromMimeData(const QMimeData* Source) {
    if (isReadOnly() || !Source) return;
    QTextCursor cursor = textCursor();
    TRtfDocument doc;
    const QString rtfType = RtfType(Source);
    if (!rtfType.isEmpty()) {
        const QByteArray bytes = Source->data(rtfType);
        doc = ReadRichText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    } else if (Source->hasText()) {
        // Plain text takes the format at the cursor, so it reads on in the surrounding font.
        doc.AppendLines(Source->text().toStdString(), RtfFormatOf(cursor.charFormat()));
    } else {
        return;
    }
    const int32_t room = Room();
    if (room < 1) return;
    // A paste longer than the room is cut, not refused, so as much as fits goes in.
    if (DocumentLength(doc) > static_cast<size_t>(room)) doc = CutDocument(doc, static_cast<size_t>(room));
    // One edit block makes the removal and the insertion a single undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    InsertDocument(doc, cursor);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* TRichEdit::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    const QTextCursor cursor = textCursor();
    data->setText(cursor.selection().toPlainText());
    const std::string rtf = WriteRtf(SelectionDocument(cursor));
    data->setData(QStringLiteral("text/rtf"), QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size())));
    return data;
}
