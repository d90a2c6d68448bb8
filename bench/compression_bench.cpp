// The compression component against zlib on the same bytes: a 16 MiB corpus (half
// English-like text, half an executable) and a 20 KiB letter. LZH (what every
// letter is packed with) and LZRW1/KH through Tlzrw1 over memory streams; zlib's
// compress2 at level 6 and uncompress. Throughput is counted in uncompressed bytes
// both ways; the compressed sizes are the counters. Repeated runs, as the machine
// may be busy: compare medians.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Smoke.h"
#include "foundation/LZRW1.h"
#include "foundation/compression_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kMiB = 1 << 20;

using corpus::Rng;  // the tests' generator: the same bytes with every standard library

// Words drawn with a Zipf-like skew, in sentences and paragraphs.
std::string EnglishLike(size_t n, uint64_t seed) {
    static const char* const words[] = {
        "the",     "of",      "and",       "to",       "a",        "in",       "is",       "that",
        "for",     "it",      "as",        "was",      "with",     "be",       "by",       "on",
        "not",     "he",      "this",      "are",      "or",       "his",      "from",     "at",
        "which",   "but",     "have",      "an",       "had",      "they",     "you",      "were",
        "their",   "one",     "all",       "we",       "can",      "her",      "has",      "there",
        "been",    "if",      "more",      "when",     "will",     "would",    "who",      "so",
        "no",      "letter",  "friend",    "message",  "tomorrow", "morning",  "evening",  "house",
        "garden",  "river",   "mountain",  "people",   "window",   "question", "answer",   "because",
        "through", "between", "important", "together", "children", "country",  "thought",  "remember",
        "quietly", "birds",   "winter",    "summer",   "perhaps",  "nothing",  "always",   "nobody",
        "secure",  "network", "computer",  "picture",  "travel",   "journey",  "evidence", "history",
        "science", "music"};
    // Ninety words, so every index computed below stays within 0 to 89.
    constexpr size_t kWords = sizeof(words) / sizeof(words[0]);
    Rng rng{seed};
    std::string s;
    bool capital = true;
    while (s.size() < n) {
        // Zipf-like: the minimum of two uniform draws, squared towards the front.
        const size_t a = rng.Next() % kWords, b = rng.Next() % kWords;
        // The smaller of two draws is squared and scaled back by kWords, which crowds the picks
        // towards the common words at the front. For example, draws 30 and 60 give 30*30/90 = 10,
        // the word "as", and even the largest minimum, 89, reaches only index 88.
        std::string w = words[(a < b ? a : b) * (a < b ? a : b) / kWords];
        if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        s += w;
        capital = false;
        // Out of each hundred words about six end a sentence, and one of those also ends a
        // paragraph with a blank line. Six more take a comma, and the rest are followed by a
        // space.
        const uint32_t r = rng.Next() % 100;
        if (r < 6) {
            s += ". ";
            capital = true;
            if (r < 1) s += "\r\n\r\n";
        } else if (r < 12) {
            s += ", ";
        } else {
            s += ' ';
        }
    }
    // The loop stops only after passing n, so the last word is cut to give exactly n characters.
    s.resize(n);
    return s;
}

// Fills n bytes from real executables, reading each from its start in turn until n is reached. A
// file that cannot be opened is skipped, and a short one adds what it has and hands on to the
// next.
Bytes Binary(size_t n) {
    Bytes v;
    for (const char* name : {"/usr/bin/cmake", "/usr/bin/ctest", "/usr/bin/ninja", "/bin/bash"}) {
        FILE* f = std::fopen(name, "rb");
        if (!f) continue;
        Bytes chunk(n - v.size());
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
        v.insert(v.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
        if (v.size() == n) return v;
    }
    // No executable at hand: machine-code-like bytes (small values, repeated opcodes).
    Rng rng{77};
    while (v.size() < n) {
        const uint32_t r = rng.Next();
        // One byte in four (low two bits zero) takes any value from the top byte; the others are a
        // nibble from 0 to 15, the skew of machine code.
        v.push_back(static_cast<uint8_t>((r & 3) == 0 ? r >> 24 : (r >> 8) & 0x0F));
    }
    return v;
}

const Bytes& Corpus() {
    static const Bytes corpus = [] {
        // 8 MiB of text and 8 MiB of binary in a real run, 64 KiB of each in a smoke run. The
        // corpus is built once on first use and kept, so no benchmark times its making.
        const size_t half = FullOrSmoke(8 * kMiB, kMiB / 16);
        const std::string text = EnglishLike(half, 1);
        Bytes v(text.begin(), text.end());
        const Bytes bin = Binary(half);
        v.insert(v.end(), bin.begin(), bin.end());
        return v;
    }();
    return corpus;
}

// A letter as it is packed: rich text with a little header of object fields.
const Bytes& Letter() {
    // A short fixed header, an RTF prologue, then the text broken into 400-character lines, each
    // ended by \par, all cut to exactly 20,480 bytes.
    static const Bytes letter = [] {
        std::string s =
            "\x2a\x11\x4c\x09"
            "alice.b\x01\x00\x00\x00"
            "bob.c";
        s += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
             "{\\colortbl ;\\red0\\green0\\blue128;}\r\n\\viewkind4\\uc1\\pard\\cf1\\f0\\fs20 ";
        const std::string body = EnglishLike(20 * 1024, 3);
        for (size_t i = 0; i < body.size(); i += 400)
            s += body.substr(i, 400) + "\\par\r\n";
        s += "}\r\n";
        s.resize(20 * 1024);
        return Bytes(s.begin(), s.end());
    }();
    return letter;
}

// 0 selects the corpus; any other value, as the registrations pass 1, selects the letter.
const Bytes& Input(int which) {
    return which == 0 ? Corpus() : Letter();
}

// Runs the component over memory streams, the input wrapping the given bytes and the packed output
// returned as a vector.
Bytes Compress(const Bytes& in, TCompressMode mode) {
    TMemoryStream input(in.data(), in.size());
    TMemoryStream output;
    CompressStream(input, output, mode);
    return output.TakeBytes();
}

// Expansion is told the uncompressed size, which the callers take from the input the packed bytes
// were made from.
Bytes Expand(const Bytes& in, size_t size) {
    TMemoryStream input(in.data(), in.size());
    TMemoryStream output;
    DecompressStream(input, output, static_cast<int64_t>(size));
    return output.TakeBytes();
}

Bytes ZlibCompress(const Bytes& in) {
    // compressBound gives the worst-case size, so compress2 has room for any input. n comes back
    // as the bytes written, and the vector is cut to it.
    uLongf n = compressBound(in.size());
    Bytes out(n);
    if (compress2(out.data(), &n, in.data(), in.size(), 6) != Z_OK) throw std::runtime_error("compress2");
    out.resize(n);
    return out;
}

Bytes ZlibExpand(const Bytes& in, size_t size) {
    Bytes out(size);
    uLongf n = size;
    // Throws on any zlib error and also on a result shorter than expected, so no timing is of a
    // partial inflate.
    if (uncompress(out.data(), &n, in.data(), in.size()) != Z_OK || n != size)
        throw std::runtime_error("uncompress");
    return out;
}

void Finish(benchmark::State& state, size_t size, size_t compressed) {
    // Throughput counts uncompressed bytes in both directions. ratio% is the packed share of the
    // input: 16 MiB packed to 4 MiB reads 25.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["compressed"] = static_cast<double>(compressed);
    state.counters["ratio%"] = 100.0 * static_cast<double>(compressed) / static_cast<double>(size);
}

// The component's two methods, timed the same way.
template <TCompressMode Mode>
void ComponentCompress(benchmark::State& state, int which) {
    const Bytes& in = Input(which);
    size_t compressed = 0;
    // Each pass packs the same input, so the size kept from the last pass stands for all of them.
    for (auto _ : state)
        compressed = Compress(in, Mode).size();
    Finish(state, in.size(), compressed);
}

template <TCompressMode Mode>
void ComponentExpand(benchmark::State& state, int which) {
    const Bytes& in = Input(which);
    // Packed once before timing, so only expansion is measured. Each pass checks the expanded size
    // and marks the run failed on a mismatch.
    const Bytes packed = Compress(in, Mode);
    for (auto _ : state) {
        const Bytes out = Expand(packed, in.size());
        if (out.size() != in.size()) state.SkipWithError("size");
    }
    Finish(state, in.size(), packed.size());
}

// Named pointers to each template instance, so BENCHMARK_CAPTURE can register them like plain
// functions. Good pairs with the LZH names and Fast with the LZRW ones.
const auto BM_LzhCompress = ComponentCompress<TCompressMode::Good>;
const auto BM_LzhExpand = ComponentExpand<TCompressMode::Good>;
const auto BM_LzrwCompress = ComponentCompress<TCompressMode::Fast>;
const auto BM_LzrwExpand = ComponentExpand<TCompressMode::Fast>;

void BM_ZlibCompress6(benchmark::State& state, int which) {
    const Bytes& in = Input(which);
    size_t compressed = 0;
    for (auto _ : state)
        compressed = ZlibCompress(in).size();
    Finish(state, in.size(), compressed);
}

void BM_ZlibInflate(benchmark::State& state, int which) {
    const Bytes& in = Input(which);
    const Bytes packed = ZlibCompress(in);
    for (auto _ : state) {
        const Bytes out = ZlibExpand(packed, in.size());
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, in.size(), packed.size());
}

}  // namespace

// The last argument becomes which: 0, the corpus, here, and 1, the letter, further down. Only the
// aggregates of the repetitions are reported, not each run.
BENCHMARK_CAPTURE(BM_LzhCompress, corpus16MiB, 0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(FullOrSmoke(3, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ZlibCompress6, corpus16MiB, 0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(FullOrSmoke(3, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LzhExpand, corpus16MiB, 0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(FullOrSmoke(3, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ZlibInflate, corpus16MiB, 0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(FullOrSmoke(3, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LzrwCompress, corpus16MiB, 0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(FullOrSmoke(3, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LzrwExpand, corpus16MiB, 0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(FullOrSmoke(3, 1))
    ->ReportAggregatesOnly(true);
// The letter is small, so it is timed in microseconds with five repetitions in a real run; a smoke
// run keeps one.
BENCHMARK_CAPTURE(BM_LzhCompress, letter20KiB, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(FullOrSmoke(5, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ZlibCompress6, letter20KiB, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(FullOrSmoke(5, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LzhExpand, letter20KiB, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(FullOrSmoke(5, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ZlibInflate, letter20KiB, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(FullOrSmoke(5, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LzrwCompress, letter20KiB, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(FullOrSmoke(5, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LzrwExpand, letter20KiB, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(FullOrSmoke(5, 1))
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
