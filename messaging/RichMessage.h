#pragma once
// The body of every letter (rich text with a background colour), the server's
// message of the day, and the plain text of a body that index texts and letter
// signatures are made from.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/DateUtils.h"
#include "foundation/objStream.h"
#include "messaging/RtfDocument.h"

class TRichMessage : public TObject {
    TQ_CLASS(TRichMessage, TObject)
public:
    static constexpr int32_t Version = 1;
    // Platform colour value 0x00BBGGRR.
    static constexpr int32_t DefaultColor = 0xFFFFFF;

    // The bare instance, as a stream reads it: colour 0, no text. Use Create or
    // CreateText for a new body.
    TRichMessage() = default;
    // A white body holding text (RTF or plain text).
    explicit TRichMessage(std::string text) : Color(DefaultColor), RTF(std::move(text)) {}

    static std::unique_ptr<TRichMessage> Create() { return std::make_unique<TRichMessage>(std::string()); }
    static std::unique_ptr<TRichMessage> CreateText(std::string text) {
        return std::make_unique<TRichMessage>(std::move(text));
    }

    int32_t Color = 0;
    // The rich text as RTF, or plain text.
    std::string RTF;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // By RTF (ordinal), then by colour.
    TCompareResult Compare(const TObject& other) const override;

    // Headless counterparts of the rich-edit operations. CreateFromDocument and
    // LoadFromDocument take the colour and the content saved as RTF; Document is
    // what showing the body gives (plain text shows as plain text).
    static std::unique_ptr<TRichMessage> CreateFromDocument(const TRtfDocument& doc, int32_t color);
    void LoadFromDocument(const TRtfDocument& doc, int32_t color);
    TRtfDocument Document() const;

    // The text a rich-edit control shows for RTF, in Windows-1252, with every run of
    // control or non-ASCII characters collapsed (CollapseControlRuns). Signatures and
    // index texts depend on it byte for byte.
    std::string GetPlainText() const;
};

// Every run of bytes below 32 or above 127 becomes one blank, except a run that
// starts at the last byte of the text (a single such byte after the others, or a
// one-byte text), which stays as it is. Linear time.
std::string CollapseControlRuns(std::string_view text);

class TMOTD : public TObject {
    TQ_CLASS(TMOTD, TObject)
public:
    static constexpr int32_t Version = 1;

    TMOTD() = default;
    TMOTD(const TMOTD&) = delete;
    TMOTD& operator=(const TMOTD&) = delete;

    // Carried, not interpreted.
    int32_t Number = 0;
    std::string Sender;
    TDateTime Sent = 0;
    std::unique_ptr<TRichMessage> Body;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};
