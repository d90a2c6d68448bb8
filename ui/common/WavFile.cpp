/*
 * Converts between WAVE bytes and TWavData, using little-endian helpers for the 16- and 32-bit
 * fields and the four-byte tags. ReadWav walks the chunks after the 12-byte RIFF header and checks
 * each chunk's size against the bytes left. It remembers the last "fmt " chunk and stops at the
 * first "data" chunk, which needs a format before it. WriteWav lays out the fixed 44-byte header
 * of a plain PCM file, followed by the samples.
 */
#include "ui/common/WavFile.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Each writes at p and returns the place after what it wrote.
uint8_t* Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}
uint8_t* Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p + 4;
}
uint8_t* PutTag(uint8_t* p, std::string_view tag) {
    std::memcpy(p, tag.data(), 4);
    return p + 4;
}
bool IsTag(const uint8_t* p, std::string_view tag) {
    return std::memcmp(p, tag.data(), 4) == 0;
}

}  // namespace

uint32_t TWavData::DurationMs() const {
    const uint32_t rate = Format.ByteRate();
    // The 64-bit product keeps long sounds from overflowing. Example: 44100 bytes at 22050 Hz,
    // mono, 16 bits (ByteRate 44100) give 1000 ms. A zero rate gives 0 instead of a division by
    // zero.
    return rate == 0 ? 0 : static_cast<uint32_t>(uint64_t{Samples.size()} * 1000 / rate);
}

TWavData ReadWav(std::span<const uint8_t> Bytes) {
    if (Bytes.size() < 12 || !IsTag(Bytes.data(), "RIFF") || !IsTag(Bytes.data() + 8, "WAVE"))
        throw EWavError("Not a WAVE file");
    // The RIFF size is often wrong in files written while recording; the
    // chunks themselves are what is checked.
    size_t pos = 12;
    std::optional<TWavFormat> format;
    std::optional<TWavData> result;
    while (pos + 8 <= Bytes.size() && !result) {
        const uint8_t* head = Bytes.data() + pos;
        const uint32_t size = Get32(head + 4);
        pos += 8;
        // Compared against the bytes left rather than computing pos + size, so the check itself
        // cannot overflow.
        if (size > Bytes.size() - pos) throw EWavError("WAVE chunk runs past the end of the file");
        const uint8_t* body = Bytes.data() + pos;
        if (IsTag(head, "fmt ")) {
            if (size < 16) throw EWavError("WAVE format chunk too short");
            TWavFormat f;
            f.FormatTag = Get16(body);
            f.Channels = Get16(body + 2);
            f.SampleRate = Get32(body + 4);
            // The stored byte rate and block align at offsets 8 and 12 are not read; both are
            // recomputed from the channels and bits.
            f.BitsPerSample = Get16(body + 14);
            if (f.FormatTag != 1) throw EWavError("Unsupported WAVE format (not PCM)");
            if (f.Channels < 1 || f.Channels > 2 || (f.BitsPerSample != 8 && f.BitsPerSample != 16) ||
                f.SampleRate < 1000 || f.SampleRate > 192000)
                throw EWavError("Unsupported WAVE format");
            format = f;
        } else if (IsTag(head, "data")) {
            if (!format) throw EWavError("WAVE data before its format");
            TWavData data;
            data.Format = *format;
            // A trailing partial sample frame is not played.
            const size_t usable = size - size % data.Format.BlockAlign();
            data.Samples.assign(body, body + usable);
            result = std::move(data);
        }
        // Chunks are padded to an even length; pos may pass the end, which ends the loop.
        pos += size + (size & 1);
    }
    if (!result) throw EWavError(format ? "WAVE file without data" : "WAVE file without a format");
    return std::move(*result);
}

std::vector<uint8_t> WriteWav(const TWavFormat& Format, std::span<const uint8_t> Samples) {
    // Keeps the RIFF size 36 + data + pad within 32 bits.
    if (Samples.size() > 0xFFFFFFFFu - 36 - 1) throw EWavError("Sound too long for a WAVE file");
    const uint32_t dataSize = static_cast<uint32_t>(Samples.size());
    const uint32_t pad = dataSize & 1;
    std::vector<uint8_t> out(44 + size_t{dataSize} + pad, 0);
    uint8_t* p = out.data();
    p = PutTag(p, "RIFF");
    p = Put32(p, 36 + dataSize + pad);
    p = PutTag(p, "WAVE");
    p = PutTag(p, "fmt ");
    p = Put32(p, 16);
    p = Put16(p, 1);
    p = Put16(p, Format.Channels);
    p = Put32(p, Format.SampleRate);
    p = Put32(p, Format.ByteRate());
    p = Put16(p, Format.BlockAlign());
    p = Put16(p, Format.BitsPerSample);
    p = PutTag(p, "data");
    p = Put32(p, dataSize);
    if (dataSize) std::memcpy(p, Samples.data(), dataSize);
    return out;
}
