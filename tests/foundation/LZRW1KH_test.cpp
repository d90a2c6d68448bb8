/*
 * Tests the LZRW1/KH block coder TLZR with hand-built blocks, round trips and damaged input. The
 * expected bytes follow one layout. A block starts with a flag, 0x40 for compressed or 0x80 for
 * stored. A compressed block then has a big-endian 16-bit control word whose bits, high first,
 * mark which of the next sixteen items are copies. A copy such as 0x00 0x36 holds a 12-bit offset
 * (3) and a length nibble plus 3 (6 + 3 = 9). A copy with offset zero is a run: the next two bytes
 * plus 16 give its length, then the byte to repeat.
 */
#include "foundation/LZRW1KH.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compression_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The buffer gets kDestinationSlack bytes beyond the input for the coder to write into, then is
// cut to the length Compress returns. Lengths pass as uint16_t, so inputs here stay below 65536
// bytes.
Bytes CompressBlock(TLZR& lzr, const Bytes& in) {
    Bytes out(in.size() + TLZR::kDestinationSlack);
    out.resize(lzr.Compress(in.data(), out.data(), static_cast<uint16_t>(in.size())));
    return out;
}

// No block decodes to more than kBlockSize bytes, so that is the whole buffer, trimmed afterwards
// to the count Decompress returns.
Bytes DecompressBlock(TLZR& lzr, const Bytes& block) {
    Bytes out(TLZR::kBlockSize);
    out.resize(lzr.Decompress(block.data(), out.data(), static_cast<uint16_t>(block.size())));
    return out;
}

TEST(LZRW1KH, FixedBlocks) {
    TLZR lzr;
    struct {
        const char* name;
        Bytes in;
        Bytes block;
    } cases[] = {
        // Three literals, then offset 3 length 9.
        {"abc x4", Of("abcabcabcabc"), {0x40, 0x10, 0x00, 'a', 'b', 'c', 0x00, 0x36}},
        // One run item of 20.
        {"20 a", Bytes(20, 'a'), {0x40, 0x80, 0x00, 0x00, 0x00, 0x04, 'a'}},
        // 4096 equal bytes: a run of 4095, then a literal.
        {"4096 a", Bytes(4096, 'a'), {0x40, 0x80, 0x00, 0x00, 0x0F, 0xEF, 'a', 'a'}},
        // A block that does not pay is stored; the empty block too.
        {"empty", {}, {0x80}},
        {"short", Of("xyz"), {0x80, 'x', 'y', 'z'}},
    };
    // Each case is checked both ways: the input compresses to exactly that block, and the block
    // decodes back to the input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompressBlock(lzr, c.in), c.block);
        EXPECT_EQ(DecompressBlock(lzr, c.block), c.in);
    }
}

// Sixteen distinct letters are sixteen literals under control word 0x0000. Their copy is a
// seventeenth item, so a new control word 0x80 0x00 comes first. Copy 0x01 0x0D decodes to offset
// (0x01 << 4) | 0x0 = 16 and length 0xD + 3 = 16.
TEST(LZRW1KH, SeventeenthItemOpensANewGroup) {
    TLZR lzr;
    const Bytes in = Of("abcdefghijklmnopabcdefghijklmnop");
    Bytes expected = {0x40, 0x00, 0x00};
    expected.insert(expected.end(), in.begin(), in.begin() + 16);
    expected.insert(expected.end(), {0x80, 0x00, 0x01, 0x0D});  // offset 16, length 16
    EXPECT_EQ(CompressBlock(lzr, in), expected);
    EXPECT_EQ(DecompressBlock(lzr, expected), in);
}

TEST(LZRW1KH, RoundTripsAndRandomIsStored) {
    TLZR lzr;
    const std::vector<Bytes> inputs = {
        corpus::Text(32768), corpus::Text(1000), corpus::Run(32768, 0), corpus::Run(4111, 'q'),
        corpus::Random(17),  Bytes(1, 'z'),      Bytes(2, 'z'),         Bytes(18, 'k'),
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        const Bytes block = CompressBlock(lzr, in);
        // A block either pays or is stored behind its one flag byte, so it never exceeds its input
        // by more than one.
        EXPECT_LE(block.size(), in.size() + 1);
        EXPECT_EQ(DecompressBlock(lzr, block), in);
    }
    const Bytes random = corpus::Random(32768);
    const Bytes block = CompressBlock(lzr, random);
    // Random bytes do not shrink, so they are stored: the 0x80 flag plus 32768 bytes.
    ASSERT_EQ(block.size(), 32769u);
    EXPECT_EQ(block[0], 0x80);
}

TEST(LZRW1KH, BlocksThatLeaveTheirBuffersRaise) {
    TLZR lzr;
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"offset before the start", {0x40, 0x80, 0x00, 0x01, 0x00}},
        {"match item cut short", {0x40, 0x40, 0x00, 'a', 0x12}},  // a literal, then one byte of a copy
        {"run item cut short", {0x40, 0x40, 0x00, 'a', 0x00, 0x00}},
        {"control word cut short", {0x40, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g',
                                    'h',  'i',  'j',  'k', 'l', 'm', 'n', 'o', 'p', 0x80}},
        {"stored block too long", Bytes(32770, 0x80)},
    };
    // The first case's control word 0x8000 makes the first item a copy, and 0x01 0x00 points 16
    // bytes back into an empty output. The stored case carries 32769 bytes, one more than
    // kBlockSize.
    for (const auto& [name, block] : bad) {
        SCOPED_TRACE(name);
        Bytes out(TLZR::kBlockSize);
        EXPECT_THROW(lzr.Decompress(block.data(), out.data(), static_cast<uint16_t>(block.size())),
                     ELzrw1KHCompressor);
    }
    // Runs past 32768 output bytes: eight runs of 4111.
    Bytes runs = {0x40, 0xFF, 0x00};
    // Control 0xFF00 marks eight copies; each 0x00 0x0F 0xFF 'r' is a run of 0x0FFF + 16 = 4111.
    // Eight make 32888 bytes, past 32768, and seven make 28777.
    for (int i = 0; i < 8; ++i)
        runs.insert(runs.end(), {0x00, 0x0F, 0xFF, 'r'});
    Bytes out(TLZR::kBlockSize);
    EXPECT_THROW(lzr.Decompress(runs.data(), out.data(), static_cast<uint16_t>(runs.size())),
                 ELzrw1KHCompressor);
    // Seven runs stay inside.
    runs.resize(3 + 7 * 4);
    EXPECT_EQ(lzr.Decompress(runs.data(), out.data(), static_cast<uint16_t>(runs.size())), 7 * 4111);
}

TEST(LZRW1KH, ShortBlocksAndOtherFlags) {
    TLZR lzr;
    Bytes out(TLZR::kBlockSize);
    const Bytes one = {0x40};
    // Items are read only while block bytes remain, so a lone flag, or a flag and a control word,
    // decodes to nothing.
    EXPECT_EQ(lzr.Decompress(one.data(), out.data(), 1), 0);
    const Bytes three = {0x40, 0x00, 0x00};
    EXPECT_EQ(lzr.Decompress(three.data(), out.data(), 3), 0);
    // A flag other than 0x40 and 0x80 is read as a compressed block.
    const Bytes other = {0x00, 0x00, 0x00, 'h', 'i'};
    // Under control word 0x0000 both data bytes are literals.
    ASSERT_EQ(lzr.Decompress(other.data(), out.data(), 5), 2);
    EXPECT_EQ(out[0], 'h');
    EXPECT_EQ(out[1], 'i');
}

TEST(LZRW1KH, GarbageBlocksStayInBounds) {
    TLZR lzr;
    // Room for one block, then a guard the decoder must never touch.
    constexpr size_t kGuard = 64;
    // Filled with 0xA5 so any write past kBlockSize shows in the last kGuard bytes.
    Bytes out(TLZR::kBlockSize + kGuard, 0xA5);
    corpus::Rng rng{5};
    const Bytes valid = CompressBlock(lzr, corpus::Text(20000));
    int decoded = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        // Noise, or a good block with one byte changed.
        Bytes block = valid;
        if (i % 2 == 0) {
            // Noise gets the compressed flag so it is parsed item by item; its length is 2 to
            // 2001.
            block = corpus::Random(2 + rng.Next() % 2000, 500 + i);
            block[0] = 0x40;
        } else {
            // Index 0 is spared so the flag stays, and XOR with 1 to 255 always changes the chosen
            // byte.
            block[1 + rng.Next() % (block.size() - 1)] ^= static_cast<uint8_t>(1 + rng.Next() % 255);
        }
        try {
            const unsigned produced =
                lzr.Decompress(block.data(), out.data(), static_cast<uint16_t>(block.size()));
            EXPECT_LE(produced, TLZR::kBlockSize) << i;
            ++decoded;
        } catch (const ELzrw1KHCompressor&) {
            ++refused;
        }
        EXPECT_EQ(Bytes(out.end() - kGuard, out.end()), Bytes(kGuard, 0xA5)) << i;
    }
    // Both ways out were taken.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
