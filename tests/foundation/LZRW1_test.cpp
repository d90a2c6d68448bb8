/*
 * Tests the stream layer over two coders. Each stream starts with an 8-byte header: a
 * four-character id, "!HZL" for the LZH coder of Good mode or "WRZL" for the LZRW1/KH blocks of
 * Fast mode, then the original size as 32-bit little-endian. A WRZL body is a chain of blocks,
 * each behind a 2-byte little-endian length, ended by an empty stored block when the input fills
 * whole blocks. An !HZL body is what TLZH::PackBuffer returns. The free functions and the Tlzrw1
 * object, set up through UseStream, InputStream, OutputStream and CompressMode, are checked for
 * exact bytes, round trips, refused sizes, stream faults and the messages and cleanup of the file
 * functions.
 */
#include "foundation/LZRW1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compression_corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) {
    return {s.begin(), s.end()};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Wraps the global ::CompressStream, which starts from the input's position, here zero. It also
// checks that the returned count equals what reached the output.
Bytes CompressStream(const Bytes& in, TCompressMode mode = TCompressMode::Good) {
    TMemoryStream input(in.data(), in.size());
    TMemoryStream output;
    const int64_t written = ::CompressStream(input, output, mode);
    EXPECT_EQ(written, output.Size());
    return output.Bytes();
}

// The default limit 1 << 24 is far above every input here, so only tests passing their own limit
// reach the maximum-size check.
Bytes DecompressStream(const Bytes& in, int64_t maxOutput = 1 << 24) {
    TMemoryStream input(in.data(), in.size());
    TMemoryStream output;
    const int64_t written = ::DecompressStream(input, output, maxOutput);
    EXPECT_EQ(written, output.Size());
    return output.Bytes();
}

// Returns the exception text so tests compare messages directly; "no error" marks a stream that
// decoded.
std::string DecompressError(const Bytes& in, int64_t maxOutput = 1 << 24) {
    try {
        DecompressStream(in, maxOutput);
    } catch (const ELzrw1Exception& e) {
        return e.what();
    }
    return "no error";
}

// Reads header bytes 4 to 7 as little-endian. The top byte is widened first because a uint8_t
// promotes to int, where 0x80 or more shifted by 24 overflows.
uint32_t SizeField(const Bytes& stream) {
    return stream[4] | (stream[5] << 8) | (stream[6] << 16) | (static_cast<uint32_t>(stream[7]) << 24);
}

TEST(Lzrw1, StreamRoundTripsInEveryMode) {
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {7}},
        {"letter", corpus::Text(20480)},
        {"random", corpus::Random(40000)},
        {"one block of zeros", corpus::Run(32768, 0)},
        {"two blocks and a bit", corpus::Text(65537)},
        {"sampled text", corpus::Text(150000)},
        {"sampled noise", corpus::Random(100000)},
    };
    for (const auto& [name, in] : inputs) {
        for (TCompressMode mode : {TCompressMode::Good, TCompressMode::Fast, TCompressMode::Auto}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(static_cast<int>(mode)));
            const Bytes stream = CompressStream(in, mode);
            ASSERT_GE(stream.size(), 8u);
            EXPECT_EQ(SizeField(stream), in.size());
            const std::string id(stream.begin(), stream.begin() + 4);
            if (mode == TCompressMode::Good) {
                EXPECT_EQ(id, "!HZL");
                // Good mode's body is exactly the LZH packer's output for the whole input, with
                // nothing between it and the header.
                EXPECT_EQ(Bytes(stream.begin() + 8, stream.end()), TLZH::PackBuffer(in.data(), in.size()));
            }
            if (mode == TCompressMode::Fast) {
                EXPECT_EQ(id, "WRZL");
            }
            EXPECT_EQ(DecompressStream(stream), in);
        }
    }
}

TEST(Lzrw1, FixedStreams) {
    // Empty input in Good mode is the header alone: "!HZL" and size 0.
    EXPECT_EQ(CompressStream({}), (Bytes{0x21, 0x48, 0x5A, 0x4C, 0, 0, 0, 0}));
    EXPECT_EQ(DecompressStream(Bytes{0x21, 0x48, 0x5A, 0x4C, 0, 0, 0, 0}), Bytes{});
    EXPECT_EQ(CompressStream(Of("A")), (Bytes{0x21, 0x48, 0x5A, 0x4C, 1, 0, 0, 0, 0xE6, 0x80}));

    // Size 0x0C (12), then block length 0x0008 and the same 8-byte block the LZRW1/KH tests expect
    // for this input.
    const Bytes abc = {0x57, 0x52, 0x5A, 0x4C, 0x0C, 0,   0,   0,    0x08,
                       0x00, 0x40, 0x10, 0x00, 'a',  'b', 'c', 0x00, 0x36};
    EXPECT_EQ(CompressStream(Of("abcabcabcabc"), TCompressMode::Fast), abc);
    EXPECT_EQ(DecompressStream(abc), Of("abcabcabcabc"));

    // A multiple of the block size ends with the empty block.
    const Bytes full = CompressStream(corpus::Random(32768), TCompressMode::Fast);
    // A stored full block costs 2 + 32769 bytes. Because the input ends on a block boundary, an
    // empty block follows: length 0x0001 and flag 0x80, 3 bytes.
    ASSERT_EQ(full.size(), 8u + 2 + 32769 + 3);
    EXPECT_EQ(Bytes(full.end() - 3, full.end()), (Bytes{0x01, 0x00, 0x80}));
    // Empty input in Fast mode is the header and that closing empty block alone.
    EXPECT_EQ(CompressStream({}, TCompressMode::Fast),
              (Bytes{0x57, 0x52, 0x5A, 0x4C, 0, 0, 0, 0, 0x01, 0x00, 0x80}));
}

TEST(Lzrw1, CompressesFromThePositionAndAnnouncesWhatItCompressed) {
    const Bytes in = corpus::Text(5000);
    TMemoryStream input(in.data(), in.size());
    // Compression starts at the current position, so the size field counts only the 4000 bytes
    // from there on.
    input.SetPosition(1000);
    TMemoryStream output;
    ::CompressStream(input, output);
    EXPECT_EQ(SizeField(output.Bytes()), 4000u);
    EXPECT_EQ(DecompressStream(output.Bytes()), Bytes(in.begin() + 1000, in.end()));
}

// A stream that promises more bytes than it delivers, as a file whose read fails
// (which looks like its end) or that shrinks while it is read.
class ShrinkingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    // Claims 100 bytes that reads never deliver, so a coder reading up to the claimed size comes
    // up short.
    int64_t Size() override { return TMemoryStream::Size() + 100; }
};

TEST(Lzrw1, InputThatFallsShortOfItsSizeRaises) {
    const Bytes in = corpus::Text(40000);
    const std::pair<TCompressMode, const char*> cases[] = {
        {TCompressMode::Good, "Lzrw1 : Error reading from input stream ! (LZH)"},
        {TCompressMode::Fast, "Lzrw1 : Error reading from input stream ! (LZRW1/KH)"},
    };
    // Each coder raises its own read error, told apart by the suffix of the message.
    for (const auto& [mode, message] : cases) {
        ShrinkingStream input(in.data(), in.size());
        TMemoryStream output;
        Tlzrw1 lz;
        lz.UseStream = true;
        lz.InputStream = &input;
        lz.OutputStream = &output;
        lz.CompressMode = mode;
        try {
            lz.Compress();
            ADD_FAILURE() << message;
        } catch (const ELzrw1Exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(Lzrw1, HeaderWithoutTheBody) {
    struct Case {
        Bytes stream;
        TCompressMode method;
        uint32_t size;
    };
    // The third case is a bare header: bytes 04 03 02 01 read little-endian give 0x01020304, and
    // no body is needed.
    const Case cases[] = {
        {CompressStream(corpus::Text(3000)), TCompressMode::Good, 3000},
        {CompressStream(corpus::Text(3000), TCompressMode::Fast), TCompressMode::Fast, 3000},
        {Of("!HZL\x04\x03\x02\x01"s), TCompressMode::Good, 0x01020304},
    };
    for (const auto& c : cases) {
        TMemoryStream in(c.stream.data(), c.stream.size());
        // The header is read alone, leaving the stream at offset 8, the first body byte.
        const TCompressedHeader header = ReadCompressedHeader(in);
        EXPECT_EQ(header.Method, c.method);
        EXPECT_EQ(header.OriginalSize, c.size);
        EXPECT_EQ(in.Position(), 8);
    }
    // A wrong id, a header cut after 6 bytes and an empty stream all throw.
    for (const Bytes& bad : {Of("!HZX\0\0\0\0"s), Of("!HZL\1\0"s), Bytes{}}) {
        TMemoryStream in(bad.data(), bad.size());
        EXPECT_THROW(ReadCompressedHeader(in), ELzrw1Exception);
    }
}

TEST(Lzrw1, HeaderErrors) {
    EXPECT_EQ(DecompressError(Of("!HZX\0\0\0\0"s)),
              "Lzrw1 decompression : input stream contains no valid header !");
    // A header short of 8 bytes is a read failure, not an invalid header, whatever id it begins
    // with.
    EXPECT_EQ(DecompressError(Of("!HZ")), "Lzrw1 : Error reading from input stream !");
    EXPECT_EQ(DecompressError(Of("!HZL\1\0"s)), "Lzrw1 : Error reading from input stream !");
    EXPECT_EQ(DecompressError(Of("WRZL\1\0"s)), "Lzrw1 : Error reading from input stream !");

    Tlzrw1 lz;
    lz.UseStream = true;
    TMemoryStream output;
    lz.OutputStream = &output;
    try {
        // No InputStream is set, so decompression stops at once. Afterwards an input is given and
        // the output taken away to reach the matching output check.
        lz.Decompress(false, 100);
        FAIL();
    } catch (const ELzrw1Exception& e) {
        EXPECT_STREQ(e.what(), "Lzrw1 (de)compression : Failed to initialize input stream !");
    }
    TMemoryStream input;
    lz.InputStream = &input;
    lz.OutputStream = nullptr;
    try {
        lz.Compress();
        FAIL();
    } catch (const ELzrw1Exception& e) {
        EXPECT_STREQ(e.what(), "Lzrw1 (de)compression : Failed to initialize output stream !");
    }
}

TEST(Lzrw1, LZHBodyErrors) {
    const Bytes in = corpus::Text(10000);
    const Bytes stream = CompressStream(in);
    // The caller's limit and the body's capacity both bound the announced size.
    EXPECT_EQ(DecompressError(stream, 9999),
              "Lzrw1 decompression : the original size exceeds the allowed maximum !");
    // A limit equal to the announced 10000 bytes is enough.
    EXPECT_EQ(DecompressStream(stream, 10000), in);
    // Announces 0x7FFFFFFF bytes behind a 100-byte body. The 2^32 limit lets that pass, so the
    // refusal comes from what 100 body bytes can expand to, reported as data ending early.
    Bytes bomb = Of("!HZL\xff\xff\xff\x7f"s);
    bomb.resize(100, 0);
    EXPECT_EQ(DecompressError(bomb, int64_t{1} << 32),
              "Lzrw1 (LZH decompression) : the compressed data ends early !");
    // Cut short.
    const Bytes cut(stream.begin(), stream.end() - 1);
    EXPECT_EQ(DecompressError(cut), "Lzrw1 (LZH decompression) : the compressed data ends early !");
    // The last match reaches past the announced size.
    Bytes run = CompressStream(corpus::Run(100, 'x'));
    // Changes the size's low byte from 100 to 50, so the decoded run overshoots the announced
    // size.
    run[4] = 50;
    EXPECT_EQ(DecompressError(run),
              "Lzrw1 (LZH decompression) : Original and compressed sizes do not match !");
}

TEST(Lzrw1, LZRWBodyErrors) {
    const Bytes in = corpus::Text(40000);
    const Bytes stream = CompressStream(in, TCompressMode::Fast);
    EXPECT_EQ(DecompressError(stream, 39999),
              "Lzrw1 decompression : the original size exceeds the allowed maximum !");
    // A WRZL body missing its last byte is a plain read error, unlike the LZH coder's message for
    // a cut body.
    EXPECT_EQ(DecompressError(Bytes(stream.begin(), stream.end() - 1)),
              "Lzrw1 : Error reading from input stream !");

    const char* const mismatch =
        "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !";
    // 40000 is 0x9C40, so byte 4 set to 0x3F or 0x41 announces 39999 or 40001; neither matches
    // what the blocks decode to.
    Bytes smaller = stream;
    smaller[4] = 0x3F;  // 40000 - 1
    EXPECT_EQ(DecompressError(smaller), mismatch);
    Bytes larger = stream;
    larger[4] = 0x41;
    EXPECT_EQ(DecompressError(larger), mismatch);

    // A block longer than any block can be.
    Bytes longBlock = Of("WRZL\x10\0\0\0"s);
    // Block length 0xFFFF exceeds the 32769 bytes of the largest block, a stored one of 32768, so
    // the length itself is refused.
    longBlock.insert(longBlock.end(), {0xFF, 0xFF});
    longBlock.resize(longBlock.size() + 65535, 0x80);
    EXPECT_EQ(DecompressError(longBlock), "Lzrw1 (decompression LZRW1/KH) : block length out of range !");
    // A block whose copy reaches before its start.
    const Bytes before = {'W', 'R', 'Z', 'L', 3, 0, 0, 0, 5, 0, 0x40, 0x80, 0x00, 0x01, 0x00};
    // Size 3 and block length 5. The block is flag 0x40, control 0x8000 and copy 0x01 0x00, which
    // looks 16 bytes back into an empty block.
    EXPECT_EQ(DecompressError(before), "Lzrw1 (decompression LZRW1/KH) : corrupt compressed block !");
    // Full blocks go on only as far as the announced size.
    Bytes endless = Of("WRZL\0\0\1\0"s);
    for (int i = 0; i < 3; ++i) {
        // The size field is 0x00010000 = 65536, and each block is stored: length 0x8001, flag 0x80
        // and 32768 bytes. Two blocks reach the size; the third would make 98304.
        endless.insert(endless.end(), {0x01, 0x80, 0x80});
        endless.insert(endless.end(), 32768, 'z');
    }
    EXPECT_EQ(DecompressError(endless, int64_t{1} << 20), mismatch);
}

// Each coder's own bound on what a body of its length can expand to. The
// densest LZRW1/KH streams reach it exactly (blocks of runs of the longest
// kind, the last ended by a literal and a longest match); one byte more
// announced is refused before the body is read. An LZH body announcing its
// bound is decoded.
TEST(Lzrw1, AnnouncedSizesAreHeldToWhatTheBodyCanExpandTo) {
    // A compressed block of the items given under one control word, behind its length.
    struct Item {
        bool copy;
        Bytes bytes;
    };
    // Fills the control word after the items, the first item on bit 0x8000, and stores it
    // big-endian after the 0x40 flag.
    const auto block = [](const std::vector<Item>& items) {
        Bytes data = {0x40, 0, 0};
        unsigned control = 0, bit = 0x8000;
        for (const Item& item : items) {
            control |= item.copy ? bit : 0;
            bit >>= 1;
            data.insert(data.end(), item.bytes.begin(), item.bytes.end());
        }
        data[1] = static_cast<uint8_t>(control >> 8);
        data[2] = static_cast<uint8_t>(control);
        return Concat(Bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)}, data);
    };
    // A run stores its length less 16 as two big-endian bytes after the zero byte; run(4111)
    // writes 0x0F 0xFF.
    const auto run = [](unsigned count) {
        return Item{true,
                    {0, static_cast<uint8_t>((count - 16) >> 8), static_cast<uint8_t>(count - 16), 'z'}};
    };
    const Item literal{false, {'y'}};
    const Item match{true, {0x00, 0x1F}};  // 18 bytes, one back
    std::vector<Item> runs(7, run(4111));
    // Seven runs of 4111 make 28777, so an eighth of 3991 fills the block to 32768. The block is 2
    // + 3 + 8 × 4 = 37 bytes.
    runs.push_back(run(32768 - 7 * 4111));
    const Bytes full = block(runs);
    ASSERT_EQ(full.size(), 37u);
    // The last run one shorter gives a block of 32767.
    runs.back() = run(32767 - 7 * 4111);
    const Bytes fullLess1 = block(runs);
    // Three runs, a literal and an 18-byte match expand to 3 × 4111 + 1 + 18 = 12352 bytes from a
    // 20-byte block.
    const Bytes runsLiteralMatch = block({run(4111), run(4111), run(4111), literal, match});
    const auto header = [](const char* id, uint64_t size) {
        Bytes h = Of(id);
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<uint8_t>(size >> (8 * i)));
        return h;
    };
    struct Case {
        const char* what;
        TCompressMode method;
        Bytes body;
        uint64_t bound;
        uint8_t last;  // the last byte it decodes to
    };
    // The bounds work out as follows. Three 37-byte blocks give 3 × 32768 − 1 = 98303. Then 57
    // bytes give 32768 + 12352 = 45120, and 8 bytes give 1 + 18 = 19. For the LZH coder, 1000
    // bytes allow 48000.
    const Case cases[] = {
        {"full blocks, one less last", TCompressMode::Fast, Concat(Concat(full, full), fullLess1), 98303,
         'z'},
        {"a full block, then runs, a literal and a match", TCompressMode::Fast,
         Concat(full, runsLiteralMatch), 45120, 'y'},
        {"a literal and a match", TCompressMode::Fast, block({literal, match}), 19, 'y'},
        {"LZH", TCompressMode::Good, Bytes(1000, 0x55), 48000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool fast = c.method == TCompressMode::Fast;
        EXPECT_EQ(MaxExpandedSize(c.method, c.body.size()), c.bound);
        const Bytes within = Concat(header(fast ? "WRZL" : "!HZL", c.bound), c.body);
        TMemoryStream input(within.data(), within.size());
        TMemoryStream output;
        if (fast) {
            EXPECT_EQ(::DecompressStream(input, output, int64_t{1} << 32), static_cast<int64_t>(c.bound));
            EXPECT_EQ(output.Bytes().back(), c.last);
        } else {
            // Noise, not a stream: it is decoded, and fails there.
            EXPECT_THROW(::DecompressStream(input, output, int64_t{1} << 32), ELzrw1Exception);
            // A position past 8 shows the body was being decoded, so the announced size itself was
            // accepted.
            EXPECT_GT(input.Position(), 8);
        }

        const Bytes beyond = Concat(header(fast ? "WRZL" : "!HZL", c.bound + 1), c.body);
        TMemoryStream refused(beyond.data(), beyond.size());
        TMemoryStream nothing;
        try {
            ::DecompressStream(refused, nothing, int64_t{1} << 32);
            ADD_FAILURE() << "no error";
        } catch (const ELzrw1Exception& e) {
            EXPECT_STREQ(e.what(), fast ? "Lzrw1 (decompression LZRW1/KH) : the compressed data ends early !"
                                        : "Lzrw1 (LZH decompression) : the compressed data ends early !");
        }
        // One byte over the bound is refused straight after the header: no body byte is read and
        // nothing is written.
        EXPECT_EQ(refused.Position(), 8);
        EXPECT_EQ(nothing.Size(), 0);
    }
    // Too short for a block length: nothing.
    EXPECT_EQ(MaxExpandedSize(TCompressMode::Fast, 1), 0u);
}

TEST(Lzrw1, WRZLIsReadWhateverTheMode) {
    const Bytes in = corpus::Text(3000);
    const Bytes stream = CompressStream(in, TCompressMode::Fast);
    TMemoryStream input(stream.data(), stream.size());
    TMemoryStream output;
    Tlzrw1 lz;
    lz.UseStream = true;
    // The mode says Good, yet the WRZL id picks the decoder.
    lz.CompressMode = TCompressMode::Good;
    lz.InputStream = &input;
    lz.OutputStream = &output;
    EXPECT_EQ(lz.Decompress(false, 3000), 3000);
    EXPECT_EQ(output.Bytes(), in);
}

class FailingStream : public TMemoryStream {
public:
    // Accepts nothing, so the first write of either coder is short and raises the write error.
    int64_t Write(const void*, int64_t) override { return 0; }
};

TEST(Lzrw1, ShortWritesRaise) {
    const Bytes in = corpus::Text(100);
    for (TCompressMode mode : {TCompressMode::Good, TCompressMode::Fast}) {
        TMemoryStream input(in.data(), in.size());
        FailingStream output;
        Tlzrw1 lz;
        lz.UseStream = true;
        lz.InputStream = &input;
        lz.OutputStream = &output;
        lz.CompressMode = mode;
        try {
            lz.Compress();
            FAIL();
        } catch (const ELzrw1Exception& e) {
            EXPECT_STREQ(e.what(), "Lzrw1 : Error writing to output stream !");
        }
    }
}

// A stream that takes at most a few bytes a call, as a disk nearly full or a
// pipe may: what it did not take is written on.
class TrickleStream : public TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override {
        // Takes at most 100 bytes a call and reports how many, so the writer must loop over the
        // rest.
        return TMemoryStream::Write(buffer, std::min<int64_t>(count, 100));
    }
};

TEST(Lzrw1, WritesCutShortGoOnWhereTheyStopped) {
    const Bytes in = corpus::Text(100000);
    for (TCompressMode mode : {TCompressMode::Good, TCompressMode::Fast}) {
        TMemoryStream input(in.data(), in.size());
        TrickleStream compressed;
        const int64_t written = ::CompressStream(input, compressed, mode);
        EXPECT_EQ(written, compressed.Size());
        // The chunked output must match an ordinary in-memory compression byte for byte.
        EXPECT_EQ(compressed.Bytes(), CompressStream(in, mode));
        compressed.SetPosition(0);
        TrickleStream output;
        // Rewound and read back, with the decoded bytes trickled out as well.
        const int64_t expanded = ::DecompressStream(compressed, output, 1 << 24);
        EXPECT_EQ(expanded, static_cast<int64_t>(in.size()));
        EXPECT_EQ(output.Bytes(), in);
    }
}

TEST(Lzrw1, ProcessMessagesHookRunsOnlyWhenAsked) {
    const Bytes in = corpus::Text(100000);
    for (bool ask : {false, true}) {
        TMemoryStream input(in.data(), in.size());
        TMemoryStream output;
        Tlzrw1 lz;
        lz.UseStream = true;
        lz.InputStream = &input;
        lz.OutputStream = &output;
        int calls = 0;
        lz.OnProcessMessages = [&] { ++calls; };
        lz.Compress(ask);
        // Over 100000 bytes, Compress(true) calls the hook more than three times; Compress(false)
        // never calls it.
        EXPECT_EQ(calls > 3, ask);
        EXPECT_EQ(calls == 0, !ask);
    }
}

TEST(Lzrw1, AdviseSamplesTwoBlocks) {
    struct Case {
        const char* name;
        Bytes data;
        TCompressMode advice;
    };
    // 98303 is one byte short of three 32768-byte blocks. The next two cases put noise and runs on
    // opposite sides of byte 32768, and the advice follows the data past the first block.
    const Case cases[] = {
        {"below the sampling size", corpus::Run(98303, 0), TCompressMode::Good},
        // Noise everywhere except at the two sampled places.
        {"compressible samples", Concat(corpus::Random(32768), corpus::Run(65536, 1)), TCompressMode::Fast},
        {"noise samples", Concat(corpus::Run(32768, 1), corpus::Random(65536)), TCompressMode::Good},
        {"text", corpus::Text(200000), TCompressMode::Good},
        {"zeros", corpus::Run(200000, 0), TCompressMode::Fast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream input(c.data.data(), c.data.size());
        // Advise starts from a nonzero position and must put it back.
        input.SetPosition(123);
        Tlzrw1 lz;
        lz.UseStream = true;
        lz.InputStream = &input;
        lz.CompressMode = TCompressMode::Fast;
        // Inputs below 98304 bytes get Good and have CompressMode changed to it; larger ones only
        // return advice and leave CompressMode at Fast.
        EXPECT_EQ(lz.Advise(), c.advice);
        EXPECT_EQ(input.Position(), 123);
        // Only the small input sets the mode itself.
        EXPECT_EQ(lz.CompressMode, c.data.size() < 98304 ? TCompressMode::Good : TCompressMode::Fast);
    }
}

class Lzrw1Files : public ::testing::Test {
protected:
    void SetUp() override {
        // One directory per process and test name keeps runs and tests apart; TearDown removes it
        // with its contents.
        dir_ = fs::temp_directory_path() / ("tq_lzrw1_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const Bytes& data) {
        TFileStream f(path, fmCreate);
        f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    static Bytes Read(const std::string& path) {
        TMemoryStream m;
        m.LoadFromFile(path);
        return m.Bytes();
    }
    // Turns each outcome into a string: the ELzrw1Exception text, or "ok". Decompression gets a 1
    // << 24 limit.
    std::string Run(bool compress, const std::string& in, const std::string& out) {
        try {
            if (compress)
                CompressFile(in, out);
            else
                DecompressFile(in, out, 1 << 24);
        } catch (const ELzrw1Exception& e) {
            return e.what();
        }
        return "ok";
    }

    fs::path dir_;
};

TEST_F(Lzrw1Files, RoundTripWithPrivateOutput) {
    const Bytes in = corpus::Text(80000);
    Write(Path("a.tar"), in);
    ASSERT_EQ(Run(true, Path("a.tar"), Path("a.lz")), "ok");
    EXPECT_EQ(Read(Path("a.lz")), CompressStream(in));
    struct stat st {};
    ASSERT_EQ(::stat(Path("a.lz").c_str(), &st), 0);
    // The compressed file is created readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(Run(false, Path("a.lz"), Path("b.tar")), "ok");
    EXPECT_EQ(Read(Path("b.tar")), in);
}

TEST_F(Lzrw1Files, FailuresNameTheFileAndRemoveTheOutput) {
    // A missing input fails at different steps: compression first asks for its size, decompression
    // first opens it.
    EXPECT_EQ(Run(true, Path("missing"), Path("out")),
              "Lzrw1 compression : Failed to obtain the size of : " + Path("missing"));
    EXPECT_EQ(Run(false, Path("missing"), Path("out")),
              "Lzrw1 (de)compression : Failed to open input file : " + Path("missing"));
    Write(Path("in"), corpus::Text(1000));
    EXPECT_EQ(Run(true, Path("in"), Path("no/such/dir")),
              "Lzrw1 (de)compression : Failed to open output file : " + Path("no/such/dir"));
    // The fault of where the output goes, with the system's account of it.
    try {
        CompressFile(Path("in"), Path("no/such/dir"));
        ADD_FAILURE() << "no error";
    } catch (const ELzrw1WriteError& e) {
        // ELzrw1WriteError carries the system's account in Cause, beside the general text that
        // what() returned above.
        EXPECT_EQ(e.Cause(), "Cannot create file \"" + Path("no/such/dir") + "\". No such file or directory");
    }
    // A file without a valid header is refused with its path in front, and no output file is left.
    EXPECT_EQ(Run(false, Path("in"), Path("out")),
              Path("in") + " : Lzrw1 decompression : this file has no valid header !");
    EXPECT_FALSE(fs::exists(Path("out")));

    Bytes cut = CompressStream(corpus::Text(50000));
    cut.resize(cut.size() / 2);
    Write(Path("cut"), cut);
    // A body cut in half fails inside the LZH coder, and again no output file remains.
    EXPECT_EQ(Run(false, Path("cut"), Path("out")),
              "Lzrw1 (LZH decompression) : the compressed data ends early !");
    EXPECT_FALSE(fs::exists(Path("out")));
}

TEST_F(Lzrw1Files, OutputThatIsTheInputIsRefused) {
    const Bytes in = corpus::Text(1000);
    Write(Path("same"), in);
    // Naming the input as the output fails when the output is opened, and the input keeps its
    // bytes.
    EXPECT_EQ(Run(true, Path("same"), Path("same")),
              "Lzrw1 (de)compression : Failed to open output file : " + Path("same"));
    EXPECT_EQ(Read(Path("same")), in);
}

}  // namespace
