// Plain text of letter bodies (RTF reading, Windows-1252 output and the collapse of
// control runs): a 20 KiB letter against 1 MiB of RTF. Time per byte must not grow
// with the size. The collapse alone runs over 1 MiB of accented text, one run per
// byte pair, where deleting in place would be quadratic.
#include <benchmark/benchmark.h>

#include <string>

#include "messaging/RichMessage.h"
#include "messaging/RtfReader.h"

namespace {

std::string Letter(size_t size) {
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0"
        "\\blue128;}\r\n{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 Dear "
        "Ann,\\par\r\n";
    const std::string paragraph =
        "\\pard\\qj The caf\\'e9 on the corner sells cr\\'e8me br\\'fbl\\'e9e for \\u8364?3, "
        "{\\b which} is {\\i cheap}; {\\cf1 the \\ul queue\\ulnone} is long\\tab and slow.\\line "
        "\\f1\\fs24 Unicode: \\u20013?\\u25991? and {\\*\\bkmkstart x}more text{\\*\\bkmkend "
        "x}.\\f0\\fs20\\par\r\n";
    while (rtf.size() + paragraph.size() < size)
        rtf += paragraph;
    rtf += "Yours,\\par\r\nBob\\par\r\n}\r\n";
    return rtf;
}

void PlainTextOf(benchmark::State& state, size_t size) {
    const TRichMessage body(Letter(size));
    for (auto _ : state) {
        auto text = body.GetPlainText();
        benchmark::DoNotOptimize(text.data());
    }
    const auto bytes = static_cast<double>(body.RTF.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.RTF.size()));
    state.counters["time_per_byte"] = benchmark::Counter(
        bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainTextLetter20K(benchmark::State& state) {
    PlainTextOf(state, 20 * 1024);
}
BENCHMARK(BM_PlainTextLetter20K)->Unit(benchmark::kMicrosecond);

void BM_PlainTextRtf1M(benchmark::State& state) {
    PlainTextOf(state, 1024 * 1024);
}
BENCHMARK(BM_PlainTextRtf1M)->Unit(benchmark::kMillisecond);

void BM_CollapseAccents1M(benchmark::State& state) {
    std::string text;
    while (text.size() < 1024 * 1024)
        text += "\xE9\xE8x";
    for (auto _ : state) {
        auto out = CollapseControlRuns(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["time_per_byte"] =
        benchmark::Counter(static_cast<double>(text.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollapseAccents1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
