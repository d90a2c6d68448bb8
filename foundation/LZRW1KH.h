#pragma once
// LZRW1/KH: a fast byte-aligned LZ77 coder over independent blocks of up to 32768
// bytes, with a 4096-entry hash table, a 4095-byte window, matches of 3 to 18
// bytes and runs of 16 to 4095 equal bytes.
#include <cstdint>
#include <memory>

#include "platform/Exception.h"

TQ_EXCEPTION(ELzrw1KHCompressor, Exception);

class TLZR {
public:
    static constexpr uint16_t kBlockSize = 32768;
    // Compress writes at most this many bytes more than it reads.
    static constexpr uint16_t kDestinationSlack = 16;

    TLZR();
    ~TLZR();

    // Writes one block's data, flag byte included, and returns its length (at most
    // SourceLength + 1). Destination has room for SourceLength + kDestinationSlack.
    uint16_t Compress(const uint8_t* Source, uint8_t* Destination, uint16_t SourceLength);

    // Decodes one block of BlockLength bytes into Destination (room for kBlockSize
    // bytes) and returns the number of bytes produced. A block whose items reach
    // outside its data or its output raises ELzrw1KHCompressor.
    uint16_t Decompress(const uint8_t* Source, uint8_t* Destination, uint16_t BlockLength);

private:
    std::unique_ptr<uint16_t[]> hash_;
};
