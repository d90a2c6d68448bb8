#pragma once
// The WAVE (RIFF) files of the program's sounds and of voice letters. The
// reader takes files from peers, so it trusts no size it reads; the writer
// makes plain PCM files that any player reads.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Exception.h"

TQ_EXCEPTION(EWavError, Exception);

struct TWavFormat {
    uint16_t FormatTag = 1;  // 1 = PCM
    uint16_t Channels = 1;
    uint32_t SampleRate = 22050;
    uint16_t BitsPerSample = 16;

    uint16_t BlockAlign() const { return static_cast<uint16_t>(Channels * ((BitsPerSample + 7) / 8)); }
    uint32_t ByteRate() const { return SampleRate * BlockAlign(); }
};

struct TWavData {
    TWavFormat Format;
    std::vector<uint8_t> Samples;  // the data chunk as stored

    // The playing time, in milliseconds.
    uint32_t DurationMs() const;
};

// Reads a whole WAVE file. Chunks other than "fmt " and "data" are skipped.
// Raises EWavError when the bytes are not a WAVE file, a chunk runs past the
// end, or the format is not PCM with 1 or 2 channels of 8 or 16 bits.
TWavData ReadWav(std::span<const uint8_t> Bytes);

// A complete PCM WAVE file holding the samples.
std::vector<uint8_t> WriteWav(const TWavFormat& Format, std::span<const uint8_t> Samples);
