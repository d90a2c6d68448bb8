#pragma once
// The rich text box of letters and chats. Its limit on the number of
// characters holds for what the user types and pastes, never for text the
// program puts in. Pasting takes plain text and RTF (through the engine's
// reader, so no outside markup reaches Qt's own parsers); pictures and web
// pages are refused or taken as their plain text. Copying gives RTF besides
// the plain text, so formatting survives a copy from one letter to another.
#include <QTextEdit>
#include <cstdint>

class TRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* Parent = nullptr);

    // 0: no limit.
    void SetMaxLength(int32_t Characters) { maxLength_ = Characters; }
    int32_t MaxLength() const { return maxLength_; }
    // The characters of the text, a paragraph break counting as one.
    int32_t Length() const;
    // Inserts as a paste of this content would.
    void Paste(const QMimeData* Source) { insertFromMimeData(Source); }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    bool canInsertFromMimeData(const QMimeData* Source) const override;
    void insertFromMimeData(const QMimeData* Source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Characters that may still go in place of the selection.
    int32_t Room() const;

    int32_t maxLength_ = 0;
};
