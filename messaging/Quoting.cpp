#include "messaging/Letter.h"

#include <cmath>
#include <cstdio>

#include "foundation/TimeZones.h"
#include "messaging/RtfReader.h"
#include "messaging/RtfWriter.h"

std::string FormatQuoteDate(TDateTime value) {
    if (!plat::IsValidDateTime(value)) return std::string();
    // To the whole millisecond first, so that the date and the time agree: a moment
    // a hair before midnight is the next day's midnight, not the day before's.
    value = std::round(value * MSecsPerDay) / MSecsPerDay;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    char text[32];
    if (hour == 0 && minute == 0 && second == 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                      second);
    return text;
}

namespace {

// Characters a paragraph adds to the plain text: one per code point, two for a line break.
size_t PlainLength(const TRtfParagraph& p) {
    size_t n = 0;
    for (const TRtfRun& run : p.Runs) {
        const std::string_view text = run.Text;
        for (size_t i = 0; i < text.size();) {
            const size_t at = i;
            NextUtf8CodePoint(text, i);
            n += text.substr(at, i - at) == RtfLineBreak ? 2 : 1;
        }
    }
    return n;
}

// Drops code points from the end of the paragraph until it lost at least excess characters.
void CutParagraph(TRtfParagraph& p, size_t excess) {
    while (excess > 0 && !p.Runs.empty()) {
        std::string& text = p.Runs.back().Text;
        if (text.empty()) {
            p.Runs.pop_back();
            continue;
        }
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const size_t removed = std::string_view(text).substr(start) == RtfLineBreak ? 2 : 1;
        text.erase(start);
        excess = removed >= excess ? 0 : excess - removed;
    }
    while (!p.Runs.empty() && p.Runs.back().Text.empty())
        p.Runs.pop_back();
}

}  // namespace

std::unique_ptr<TDispatchStore> TDispatchStore::CreateQuoted(const std::string& OwnID, bool Quote,
                                                             const TDispatchStore& Earlier) {
    TWordList recipients;
    recipients.Add(Earlier.Sender);
    if (Earlier.Recipients) recipients.AddAll(*Earlier.Recipients);
    recipients.Remove(OwnID);
    auto store = std::make_unique<TDispatchStore>(OwnID, nullptr, &recipients);
    store->Body = TRichMessage::Create();
    if (!Quote) return store;

    const TRichMessage* earlierBody = Earlier.Body.get();
    TRtfDocument quoted = ReadRichText(earlierBody ? std::string_view(earlierBody->RTF) : std::string_view());
    TRtfCharFormat bold;
    bold.Bold = true;
    TRtfDocument doc;  // one empty paragraph: the blank line above the header
    doc.AddParagraph();
    doc.AppendText("---- Original Message ----");
    doc.AddParagraph();  // the blank line below it
    const auto line = [&](const char* label, const std::string& value) {
        doc.AddParagraph();
        doc.AppendText(label, bold);
        doc.AppendText(Windows1252ToUtf8(value));
    };
    line("From: ", Earlier.Sender);
    line("To: ", Earlier.Recipients ? Earlier.Recipients->Join(", ") : std::string());
    line("Sent: ", FormatQuoteDate(UTCToLocalTime(Earlier.Sent)));
    // The earlier text starts on the line after the header.
    for (TRtfParagraph& p : quoted.Paragraphs)
        doc.Paragraphs.push_back(std::move(p));

    // Whole trailing paragraphs go while the text is too long; a single paragraph
    // that is still too long is cut, so that the loop always ends.
    std::vector<size_t> lengths;
    size_t total = 0;
    for (const TRtfParagraph& p : doc.Paragraphs) {
        lengths.push_back(PlainLength(p));
        total += lengths.back();
    }
    total += 2 * (doc.Paragraphs.size() - 1);
    while (total > MaxQuotedLength && doc.Paragraphs.size() > 1) {
        total -= lengths.back() + 2;
        lengths.pop_back();
        doc.Paragraphs.pop_back();
    }
    if (total > MaxQuotedLength) CutParagraph(doc.Paragraphs.back(), total - MaxQuotedLength);

    store->Body->RTF = WriteRtf(doc);
    store->Body->Color = earlierBody ? earlierBody->Color : TRichMessage::DefaultColor;
    return store;
}
