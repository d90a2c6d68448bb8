#include "foundation/lzh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compression_corpus.h"
#include "lzh_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) {
    return {s.begin(), s.end()};
}

Bytes Pack(const Bytes& in) {
    return TLZH::PackBuffer(in.data(), in.size());
}

Bytes Unpack(const Bytes& body, uint32_t size) {
    return TLZH::UnpackBuffer(body.data(), body.size(), size, size);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    Bytes data;
};

// Sizes around the look-ahead (60), the window (4096) and the I/O buffer (32768).
std::vector<Case> Inputs() {
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two spaces", Of("  ")},
        {"three spaces", Of("   ")},
        {"zero bytes", corpus::Run(1000, 0)},
        {"run 59", corpus::Run(59, 'x')},
        {"run 60", corpus::Run(60, 'x')},
        {"run 61", corpus::Run(61, 'x')},
        {"run 5000", corpus::Run(5000, 0xFF)},
        {"random 59", corpus::Random(59)},
        {"random 4095", corpus::Random(4095)},
        {"random 4096", corpus::Random(4096)},
        {"random 4097", corpus::Random(4097)},
        {"random 40000", corpus::Random(40000)},
        {"text 4097", corpus::Text(4097)},
        {"text 32767", corpus::Text(32767)},
        {"text 32768", corpus::Text(32768)},
        {"text 32769", corpus::Text(32769)},
        {"text 70000", corpus::Text(70000)},
        // Repeats exactly one window apart, and text after noise.
        {"window repeat", Concat(corpus::Random(4096, 7), corpus::Random(4096, 7))},
        {"mixed", Concat(Concat(corpus::Text(3000), corpus::Random(3000)), corpus::Text(3000, 9))},
    };
    return cases;
}

TEST(LZH, EngineMatchesTheStraightforwardCoderAndRoundTrips) {
    for (const auto& c : Inputs()) {
        SCOPED_TRACE(c.name);
        lzhref::Coder reference;
        const Bytes expected = reference.Encode(c.data);
        const Bytes body = Pack(c.data);
        EXPECT_EQ(body, expected);
        EXPECT_EQ(Unpack(body, static_cast<uint32_t>(c.data.size())), c.data);
        lzhref::Coder referenceDecoder;
        EXPECT_EQ(referenceDecoder.Decode(body, static_cast<uint32_t>(c.data.size())), c.data);
    }
}

TEST(LZH, FixedVectors) {
    // Empty input: no body at all.
    EXPECT_TRUE(Pack({}).empty());
    // "A" alone: the initial tree gives its leaf the 9-bit code 111001101.
    EXPECT_EQ(Pack(Of("A")), (Bytes{0xE6, 0x80}));
    // Three spaces match the initial window of spaces: length symbol 256 (10001100),
    // then position 0 (000 000000).
    EXPECT_EQ(Pack(Of("   ")), (Bytes{0x8C, 0x00, 0x00}));
    // One or two leading spaces are literals: the first is ' ' = 110101100.
    EXPECT_EQ(Pack(Of("  "))[0], 0xD6);
}

TEST(LZH, SymbolsOfRunsAndLeadingSpaces) {
    lzhref::Coder run;
    run.Encode(corpus::Run(200, 'x'));
    // A literal, then copies of the previous byte (position 0) up to 60 long.
    ASSERT_EQ(run.trace.size(), 5u);
    EXPECT_EQ(run.trace[0].code, static_cast<unsigned>('x'));
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(run.trace[i].code, 313u);  // length 60
        EXPECT_EQ(run.trace[i].position, 0u);
    }
    EXPECT_EQ(run.trace[4].code, 253u + 19);

    lzhref::Coder spaces;
    spaces.Encode(Of("    hello"));
    EXPECT_GE(spaces.trace[0].code, 256u);  // coded as a match from the first byte on
    lzhref::Coder twoSpaces;
    twoSpaces.Encode(Of("  hello"));
    EXPECT_EQ(twoSpaces.trace[0].code, static_cast<unsigned>(' '));
    EXPECT_EQ(twoSpaces.trace[1].code, static_cast<unsigned>(' '));
}

TEST(LZH, CodesLongerThan16BitsAreSentWhole) {
    // A 16-bit code register would drop the top bits of these codes; the digest is
    // that of the straightforward coder, which sends every code bit by bit.
    const Bytes in = corpus::DeepTree(1000000);
    const Bytes body = Pack(in);
    EXPECT_EQ(body.size(), 221587u);
    EXPECT_EQ(corpus::Fnv1a(body), 0xde78d247d7d1d714ull);
    EXPECT_EQ(Unpack(body, static_cast<uint32_t>(in.size())), in);
}

TEST(LZH, TruncatedBodyRaises) {
    const Bytes in = corpus::Text(5000);
    const Bytes body = Pack(in);
    const auto size = static_cast<uint32_t>(in.size());
    for (size_t cut : {size_t{1}, size_t{2}, body.size() / 2, body.size() - 1}) {
        SCOPED_TRACE(cut);
        const Bytes shorter(body.begin(), body.begin() + static_cast<long>(body.size() - cut));
        EXPECT_THROW(Unpack(shorter, size), ElzhTruncated);
    }
    // An announced size that the body could never produce is refused before decoding.
    EXPECT_THROW(Unpack({}, 1), ElzhTruncated);
    EXPECT_THROW(Unpack(Bytes(10), 481), ElzhTruncated);
    // And so is one above the caller's limit.
    EXPECT_THROW(TLZH::UnpackBuffer(body.data(), body.size(), size, size - 1), ElzhException);
}

TEST(LZH, LastMatchPastTheSizeRaises) {
    const Bytes in = corpus::Run(100, 'x');  // a literal, then a match of 60
    const Bytes body = Pack(in);
    EXPECT_THROW(Unpack(body, 50), ElzhOverrun);
    // A size that ends on a symbol boundary decodes that prefix.
    EXPECT_EQ(Unpack(body, 61), corpus::Run(61, 'x'));
}

TEST(LZH, GarbageBodiesNeverOverrunTheirBuffers) {
    corpus::Rng rng{99};
    for (int i = 0; i < 200; ++i) {
        const Bytes body = corpus::Random(1 + rng.Next() % 300, 1000 + i);
        const uint32_t size = rng.Next() % (body.size() * 48 + 1);
        try {
            EXPECT_EQ(Unpack(body, size).size(), size);
        } catch (const ElzhException&) {
        }
    }
}

TEST(LZH, CallbacksSeeWholeBuffersAndShortWritesRaise) {
    const Bytes in = corpus::Text(100000);
    struct Source {
        const Bytes* data;
        size_t pos = 0;
        int calls = 0;
    } source{&in};
    auto read = [](void* ctx, uint8_t* buffer, uint16_t count, uint16_t& actual) {
        auto* s = static_cast<Source*>(ctx);
        ++s->calls;
        const size_t n = std::min<size_t>(count, s->data->size() - s->pos);
        std::copy_n(s->data->data() + s->pos, n, buffer);
        s->pos += n;
        actual = static_cast<uint16_t>(n);
    };
    auto failingWrite = [](void*, const uint8_t*, uint16_t count, uint16_t& actual) {
        actual = static_cast<uint16_t>(count / 2);
    };
    auto write = [](void* ctx, const uint8_t* buffer, uint16_t count, uint16_t& actual) {
        static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), buffer, buffer + count);
        actual = count;
    };
    Bytes out;
    uint32_t textSize = 0;
    TLZH().Pack(textSize, write, &out, read, &source);
    EXPECT_EQ(textSize, in.size());
    EXPECT_EQ(source.calls, 5);  // four buffers and the end
    EXPECT_EQ(out, Pack(in));

    source = Source{&in};
    EXPECT_THROW(TLZH().Pack(textSize, failingWrite, nullptr, read, &source), ElzhException);
}

TEST(LZH, ReadsOfAnySizeDecodeAlike) {
    // Input that arrives a few bytes per read, across every buffer boundary.
    const Bytes in = corpus::Text(30000);
    const Bytes body = Pack(in);
    struct Trickle {
        const Bytes* data;
        size_t pos = 0;
        corpus::Rng rng{3};
    } source{&body};
    auto read = [](void* ctx, uint8_t* buffer, uint16_t count, uint16_t& actual) {
        auto* s = static_cast<Trickle*>(ctx);
        const size_t n = std::min<size_t>({count, s->data->size() - s->pos, 1 + s->rng.Next() % 11});
        std::copy_n(s->data->data() + s->pos, n, buffer);
        s->pos += n;
        actual = static_cast<uint16_t>(n);
    };
    auto write = [](void* ctx, const uint8_t* buffer, uint16_t count, uint16_t& actual) {
        static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), buffer, buffer + count);
        actual = count;
    };
    Bytes out;
    TLZH().Unpack(static_cast<uint32_t>(in.size()), write, &out, read, &source);
    EXPECT_EQ(out, in);
}

}  // namespace
