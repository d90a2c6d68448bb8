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

    // A stream of BodySize bytes of blocks, each behind its 16-bit length,
    // decodes to at most this many bytes. No item gives more than a run (4111
    // bytes from 4), so a block of kBlockSize bytes takes 8 runs: 37 bytes with
    // its flag, control word and length. Only a block that gives fewer ends the
    // stream; of the L bytes left for it behind its length, it gives a run per
    // 4 after the first 3, and a literal and a longest match (19) at most from
    // the rest; stored, L - 1.
    static constexpr uint64_t MaxTextSize(uint64_t BodySize) {
        constexpr uint64_t kLongestRun = 0x0FFF + 16, kFullestBlock = 2 + 3 + 8 * 4;
        if (BodySize < 2) return 0;
        const uint64_t full = (BodySize - 2) / kFullestBlock;
        const uint64_t last = BodySize - 2 - full * kFullestBlock;
        const uint64_t tail = last < 4 ? (last > 0 ? last - 1 : 0) : kLongestRun * ((last - 3) / 4) + 19;
        return full * kBlockSize + (tail < kBlockSize ? tail : kBlockSize - 1u);
    }

private:
    std::unique_ptr<uint16_t[]> hash_;
};
