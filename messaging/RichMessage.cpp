/*
 * Streams the rich-text body and the message of the day, and orders bodies. It converts a body to
 * and from an RTF document model, and reduces a body to the plain text that signatures and index
 * texts use. TRichMessage keeps only the RTF string and a colour. Document and LoadFromDocument go
 * through the RTF reader and writer, so a round trip gives back the writer's form and not the
 * original bytes.
 */
#include "messaging/RichMessage.h"

#include "messaging/RtfReader.h"
#include "messaging/RtfWriter.h"

namespace {

constexpr bool IsControlOrNonAscii(unsigned char c) {
    return c < 32 || c > 127;
}

}  // namespace

// LoadGuts reads the fields in this same order, after the version, so the two methods and Version
// change together.
void TRichMessage::SaveGuts(TStreamer& streamer) const {
    streamer.WriteVersion(Version);
    streamer.WriteInteger(Color);
    streamer.WriteString(RTF);
}

void TRichMessage::LoadGuts(TStreamer& streamer) {
    const int32_t version = streamer.GetVersion();
    // A stream older than version 1 leaves the defaults in place: colour 0 and no text.
    if (version < 1) return;
    Color = streamer.ReadInteger();
    RTF = streamer.ReadString();
}

TCompareResult TRichMessage::Compare(const TObject& other) const {
    const auto* o = dynamic_cast<const TRichMessage*>(&other);
    // Comparing against any other class is an error, not an ordering.
    if (!o) throw EInvalidCast("Cannot compare a TRichMessage with a " + std::string(other.ClassName()));
    const int c = RTF.compare(o->RTF);
    if (c < 0) return TCompareResult::Less;
    if (c > 0) return TCompareResult::Greater;
    if (Color < o->Color) return TCompareResult::Less;
    if (Color > o->Color) return TCompareResult::Greater;
    return TCompareResult::Equal;
}

std::unique_ptr<TRichMessage> TRichMessage::CreateFromDocument(const TRtfDocument& doc, int32_t color) {
    auto m = Create();
    m->LoadFromDocument(doc, color);
    return m;
}

void TRichMessage::LoadFromDocument(const TRtfDocument& doc, int32_t color) {
    Color = color;
    RTF = WriteRtf(doc);
}

TRtfDocument TRichMessage::Document() const {
    return ReadRichText(RTF);
}

std::string TRichMessage::GetPlainText() const {
    return CollapseControlRuns(RichTextToPlainText(RTF));
}

// Examples: "a\x01\x02b" gives "a b", "a\x01\x02" gives "a ", "ab\x01" stays "ab\x01", and "\x01"
// alone stays as it is.
std::string CollapseControlRuns(std::string_view text) {
    // The run is collapsed only when it starts before the last byte: the scan this
    // reproduces deletes in place and stops once its position reaches the end.
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // The i + 1 < n test is the only thing that spares a run starting at the last byte.
        if (i + 1 < n && IsControlOrNonAscii(static_cast<unsigned char>(text[i]))) {
            out += ' ';
            // The whole run is swallowed, so a multi-byte character counts as one run and becomes
            // a single blank.
            while (i < n && IsControlOrNonAscii(static_cast<unsigned char>(text[i])))
                ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

void TMOTD::SaveGuts(TStreamer& streamer) const {
    streamer.WriteVersion(Version);
    streamer.WriteInteger(Number);
    streamer.WriteString(Sender);
    streamer.WriteDouble(Sent);
    streamer.WriteObject(Body.get());
}

// The fields are read back in the order SaveGuts writes them, and the body is rebuilt as a
// TRichMessage through the streamer.
void TMOTD::LoadGuts(TStreamer& streamer) {
    const int32_t version = streamer.GetVersion();
    if (version < 1) return;
    Number = streamer.ReadInteger();
    Sender = streamer.ReadString();
    Sent = streamer.ReadDouble();
    Body = streamer.ReadObjectAs<TRichMessage>();
}
