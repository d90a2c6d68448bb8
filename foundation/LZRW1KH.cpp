/*
 * Encodes and decodes single LZRW1/KH blocks: a flag byte, then groups of up to 16 items, each led
 * by a 16-bit control word whose bits, highest first, mark a literal (0) or a match or run (1).
 * Compress stores the block raw when coding does not shrink it. Decompress checks every item
 * against the block's length and kBlockSize. The hash table is reset for each block, so blocks do
 * not depend on each other.
 */
#include "foundation/LZRW1KH.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kFlagCompressed = 0x40;
constexpr uint8_t kFlagCopied = 0x80;
constexpr unsigned kHashSize = 4096;
// Block positions stay below 32768, so this marker never equals a real position.
constexpr uint16_t kEmpty = 0xFFFF;

[[noreturn]] void Corrupt() {
    throw ELzrw1KHCompressor("LZRW1KH : corrupt compressed block");
}

}  // namespace

TLZR::TLZR() {
    try {
        hash_ = std::make_unique<uint16_t[]>(kHashSize);
    } catch (const std::bad_alloc&) {
        throw ELzrw1KHCompressor("LZRW1KH : no memory for HASH table");
    }
}

TLZR::~TLZR() = default;

uint16_t TLZR::Compress(const uint8_t* Source, uint8_t* Destination, uint16_t SourceLength) {
    const unsigned n = SourceLength;
    if (n > kBlockSize) throw ELzrw1KHCompressor("LZRW1KH : block larger than 32768 bytes");
    uint16_t* table = hash_.get();
    std::fill(table, table + kHashSize, kEmpty);
    Destination[0] = kFlagCompressed;
    unsigned y = 3;  // output position
    unsigned z = 1;  // control word position
    unsigned b = 0;  // items under the current control word
    unsigned w = 0;  // control word
    unsigned x = 0;  // input position
    // Stops once output passes input; the last control word and item can reach at most six bytes
    // past n, within kDestinationSlack.
    while (x < n && y <= n) {
        // After 16 items the full control word goes to its reserved slot, and two bytes are
        // reserved for the next one.
        if (b > 15) {
            Destination[z] = static_cast<uint8_t>(w >> 8);
            Destination[z + 1] = static_cast<uint8_t>(w);
            z = y;
            b = 0;
            y += 2;
        }
        const uint8_t current = Source[x];
        unsigned k = 1;
        while (x + k < n && k < 4095 && Source[x + k] == current)
            ++k;
        // Example: 20 bytes 'A' give 0, 0, 4, 'A'; (k - 16) >> 8 is at most 15, so Decompress
        // reads offset 0, a run, of 4 + 16 = 20 bytes.
        if (k >= 16) {
            Destination[y] = 0;
            Destination[y + 1] = static_cast<uint8_t>((k - 16) >> 8);
            Destination[y + 2] = static_cast<uint8_t>(k - 16);
            Destination[y + 3] = current;
            y += 4;
            x += k;
            w = (w << 1) | 1;
        } else {
            unsigned m = 0;
            unsigned p = 0;
            if (x + 2 < n) {
                const uint32_t h =
                    ((((static_cast<uint32_t>(Source[x]) << 4) ^ Source[x + 1]) << 4) ^ Source[x + 2]) *
                    40543u;
                // The 12 bits above the product's lowest four pick one of the 4096 slots.
                const unsigned slot = (h >> 4) & 0xFFF;
                const unsigned c = table[slot];
                table[slot] = static_cast<uint16_t>(x);
                // The slot may hold an earlier triple with a different content but the same hash,
                // so m can stay below 3; the distance must fit in 12 bits.
                if (c != kEmpty && x - c < 4096) {
                    while (m < 18 && x + m < n && Source[x + m] == Source[c + m])
                        ++m;
                    p = c;
                }
            }
            if (m >= 3) {
                // Example: x 100, p 40, m 5 give (60 << 4) + 2 = 0x03C2; Decompress reads offset
                // 0x3C and length 2 + 3.
                const unsigned item = ((x - p) << 4) + (m - 3);
                Destination[y] = static_cast<uint8_t>(item >> 8);
                Destination[y + 1] = static_cast<uint8_t>(item);
                y += 2;
                x += m;
                w = (w << 1) | 1;
            } else {
                Destination[y] = current;
                y += 1;
                x += 1;
                w <<= 1;
            }
        }
        ++b;
    }
    // Left-aligns the last, partial control word so its first item is bit 15; for empty input b is
    // 0 and the word is 0.
    w = (w << (16 - b)) & 0xFFFF;
    Destination[z] = static_cast<uint8_t>(w >> 8);
    Destination[z + 1] = static_cast<uint8_t>(w);
    // Empty input also lands here (y 3 > 0) and yields the flag byte alone.
    if (y > n) {
        // The block does not pay: store it.
        Destination[0] = kFlagCopied;
        if (n) std::memcpy(Destination + 1, Source, n);
        return static_cast<uint16_t>(n + 1);
    }
    return static_cast<uint16_t>(y);
}

uint16_t TLZR::Decompress(const uint8_t* Source, uint8_t* Destination, uint16_t BlockLength) {
    const unsigned L = BlockLength;
    // A lone flag byte, such as an empty stored block, decodes to nothing.
    if (L < 2) return 0;
    if (Source[0] == kFlagCopied) {
        if (L - 1 > kBlockSize) Corrupt();
        std::memcpy(Destination, Source + 1, L - 1);
        return static_cast<uint16_t>(L - 1);
    }
    // Any other flag is read as a compressed block.
    if (L < 4) return 0;
    unsigned control = (static_cast<unsigned>(Source[1]) << 8) | Source[2];
    unsigned bits = 16;
    unsigned x = 3;
    unsigned y = 0;
    do {
        if (bits == 0) {
            if (x + 2 > L) Corrupt();
            control = (static_cast<unsigned>(Source[x]) << 8) | Source[x + 1];
            x += 2;
            bits = 16;
        }
        if (control & 0x8000) {
            if (x + 2 > L) Corrupt();
            const unsigned offset = (static_cast<unsigned>(Source[x]) << 4) | (Source[x + 1] >> 4);
            if (offset != 0) {
                const unsigned len = (Source[x + 1] & 0x0F) + 3u;
                // An offset beyond y would copy from before the start of the output.
                if (offset > y || y + len > kBlockSize) Corrupt();
                // Forward, byte by byte: an overlapping copy repeats bytes.
                uint8_t* d = Destination + y;
                const uint8_t* s = d - offset;
                for (unsigned k = 0; k < len; ++k)
                    d[k] = s[k];
                y += len;
                x += 2;
            } else {
                if (x + 4 > L) Corrupt();
                const unsigned count = ((static_cast<unsigned>(Source[x + 1]) << 8) | Source[x + 2]) + 16u;
                if (y + count > kBlockSize) Corrupt();
                std::memset(Destination + y, Source[x + 3], count);
                y += count;
                x += 4;
            }
        } else {
            if (x + 1 > L || y + 1 > kBlockSize) Corrupt();
            Destination[y++] = Source[x++];
        }
        control <<= 1;
        --bits;
    } while (x < L);
    return static_cast<uint16_t>(y);
}
