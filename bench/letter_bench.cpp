// The letter envelope under a string key (PackSymmetric, then Unpack) of a 10 KiB
// letter, against its parts measured alone on the same bytes: streaming the object
// out and in, compressing and expanding the stream, enciphering and deciphering the
// compressed bytes. The envelope should cost little more than the sum of its parts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/LZRW1.h"
#include "messaging/Letter.h"
#include "messaging/MessagingClasses.h"

namespace {

// Used both as the passphrase for PackSymmetric and Unpack and as the key for EncryptBuffer and
// DecryptBuffer, so the envelope and its cipher part work under one key.
const std::string kKey = "Ue7+Rq2lPz0cWvYhN1xTgM4bKs8=";  // a passphrase key: AES-256

// The body comes from a fixed seed, so every run streams, compresses and enciphers the same bytes;
// each step is a linear congruential update of seed.
std::unique_ptr<TLetter> TenKiBLetter() {
    static const char* words[] = {"meeting", "tomorrow", "the",    "report", "attached",
                                  "please",  "review",   "and",    "send",   "comments",
                                  "before",  "noon",     "thanks", "regards"};
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
    unsigned seed = 12345;
    // The loop stops at the first size of at least 10240, so the body ends up 10240 bytes plus at
    // most one word and its separator, then the closing brace.
    while (rtf.size() < 10 * 1024) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 and up of seed pick one of the 14 words.
        rtf += words[(seed >> 16) % 14];
        // When (seed >> 8) % 11 is zero the word ends a paragraph, which happens for about one
        // word in eleven.
        rtf += (seed >> 8) % 11 == 0 ? "\\par " : " ";
    }
    rtf += "}";
    return TLetter::CreateText("alice", "", rtf, "bob");
}

// Holds the letter, its streamed bytes (inner) and those bytes compressed, so the part benchmarks
// work on exactly the bytes the envelope handles.
struct Fixture {
    Fixture() {
        // Registration comes before any object is streamed.
        RegisterMessagingClasses();
        letter = TenKiBLetter();
        auto s = TStreamer::CreateInMemory<TWispStreamer>();
        s->WriteObject(letter.get());
        inner = s->Memory().Bytes();
        TMemoryStream in, out;
        in.WriteBuffer(inner.data(), static_cast<int64_t>(inner.size()));
        // Rewound after the write so the compression reads the bytes just written from their
        // start.
        in.SetPosition(0);
        CompressStream(in, out);
        compressed = out.Bytes();
    }
    std::unique_ptr<TLetter> letter;
    std::vector<uint8_t> inner;
    std::vector<uint8_t> compressed;
};

// A function-local static, so the fixture is built once, on first use, and shared by all four
// benchmarks.
Fixture& F() {
    static Fixture f;
    return f;
}

void BM_PackSymmetricUnpack(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        const auto env = f.letter->PackSymmetric(kKey);
        auto back = TDispatch::Unpack(env.data(), env.size(), kKey, nullptr);
        benchmark::DoNotOptimize(back.get());
    }
    // Every benchmark here counts the inner streamed size as its bytes, so their throughput
    // figures compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.inner.size()));
    state.counters["inner_bytes"] = static_cast<double>(f.inner.size());
    // This figure is the fixture's compressed size plus two, not the length of the envelope packed
    // in the loop.
    state.counters["envelope_bytes"] = static_cast<double>(f.compressed.size() + 2);
}

void BM_Part_StreamOutAndIn(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        auto s = TStreamer::CreateInMemory<TWispStreamer>();
        s->WriteObject(f.letter.get());
        // Rewound so the object just written is read back from its start.
        s->Stream().SetPosition(0);
        auto back = s->ReadObjectAs<TDispatch>();
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.inner.size()));
}

void BM_Part_CompressAndExpand(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        TMemoryStream in, packed, out;
        in.WriteBuffer(f.inner.data(), static_cast<int64_t>(f.inner.size()));
        in.SetPosition(0);
        CompressStream(in, packed);
        packed.SetPosition(0);
        // The expansion is capped at TDispatch::DefaultMaxUnpackedSize.
        DecompressStream(packed, out, TDispatch::DefaultMaxUnpackedSize);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.inner.size()));
}

void BM_Part_EncipherAndDecipher(benchmark::State& state) {
    Fixture& f = F();
    // A copy, so the fixture's compressed bytes stay untouched while each iteration enciphers and
    // deciphers this buffer in place.
    std::vector<uint8_t> buffer = f.compressed;
    for (auto _ : state) {
        EncryptBuffer(buffer.data(), buffer.size(), kKey);
        DecryptBuffer(buffer.data(), buffer.size(), kKey);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.inner.size()));
}

}  // namespace

BENCHMARK(BM_PackSymmetricUnpack);
BENCHMARK(BM_Part_StreamOutAndIn);
BENCHMARK(BM_Part_CompressAndExpand);
BENCHMARK(BM_Part_EncipherAndDecipher);

BENCHMARK_MAIN();
