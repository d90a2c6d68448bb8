#pragma once
// LZH: a sliding-window coder with adaptive Huffman coding of literals and match
// lengths and a fixed prefix code for match positions. Its bits are fixed exactly,
// so that every other client reads what we write and the other way round.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Exception.h"

TQ_EXCEPTION(ElzhException, Exception);
// The compressed bits end before the text they announce is complete.
TQ_EXCEPTION(ElzhTruncated, ElzhException);
// The last match of the body reaches past the announced text size.
TQ_EXCEPTION(ElzhOverrun, ElzhException);

// Pulls up to Count input bytes into Buffer; Actual = 0 means the end of the input.
using TLZHReadProc = void (*)(void* Context, uint8_t* Buffer, uint16_t Count, uint16_t& Actual);
// Pushes Count output bytes; an Actual below Count is a write failure.
using TLZHWriteProc = void (*)(void* Context, const uint8_t* Buffer, uint16_t Count, uint16_t& Actual);

class TLZH {
public:
    // The engine moves its input and output through buffers of this many bytes, so
    // the callbacks run once per buffer, never once per byte.
    static constexpr uint16_t kIOBufferSize = 32768;

    // Compresses everything Read delivers; TextSize receives the number of input
    // bytes. More than 0xFFFFFFFF input bytes cannot be announced in a header and
    // are refused.
    void Pack(uint32_t& TextSize, TLZHWriteProc Write, void* WriteContext, TLZHReadProc Read,
              void* ReadContext);

    // Decodes exactly TextSize bytes. Raises ElzhTruncated when the body ends before
    // them and ElzhOverrun when the last match reaches past them; the caller checks
    // TextSize against its own limit before calling (nothing here is sized by it).
    void Unpack(uint32_t TextSize, TLZHWriteProc Write, void* WriteContext, TLZHReadProc Read,
                void* ReadContext);

    // A body of BodySize bytes decodes to at most this many bytes: every symbol
    // takes at least one bit and a match of 60 bytes at least ten.
    static constexpr uint64_t MaxTextSize(uint64_t BodySize) { return BodySize * 48; }

    // The body of a whole buffer, and back. A TextSize above MaxOutputSize, or above
    // what BodySize bytes could hold, is refused before anything is decoded.
    static std::vector<uint8_t> PackBuffer(const uint8_t* Data, size_t Size);
    static std::vector<uint8_t> UnpackBuffer(const uint8_t* Body, size_t BodySize, uint32_t TextSize,
                                             uint64_t MaxOutputSize);
};
