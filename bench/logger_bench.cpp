// Cost of the logging facade with no sink attached (it runs on every packet),
// against an empty out-of-line call; and a semaphore release/wait pair,
// against std::counting_semaphore.
#include <benchmark/benchmark.h>

#include <semaphore>
#include <string>

#include "foundation/Logger.h"
#include "foundation/Semaphore.h"

namespace {

// Marking the function noinline and passing each argument to DoNotOptimize keeps the call and its
// arguments from being removed, giving the floor the facade is compared with.
[[gnu::noinline]] void EmptyCall(const char* text, int a, const std::string& b, int c) {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
}

// Passes the same format, string and integers as the LogFmt benchmarks, with the counter changing
// on every call.
void BM_EmptyFunctionCall(benchmark::State& state) {
    const std::string host = "127.0.0.1";
    int i = 0;
    for (auto _ : state)
        EmptyCall("Sending Packet: To=%s/%d size=%d", ++i, host, 476);
}

void BM_LogWithoutSink(benchmark::State& state) {
    // With no sink attached, this measures what the facade costs when nothing receives the line.
    SetLogSink(nullptr);
    for (auto _ : state)
        Log("UDPConnector: sent message");
}

void BM_LogFmtWithoutSink(benchmark::State& state) {
    SetLogSink(nullptr);
    const std::string host = "127.0.0.1";
    int i = 0;
    for (auto _ : state)
        LogFmt("Sending Packet: To=%s/%d size=%d", host, ++i, 476);
}

void BM_LogFmtWithSink(benchmark::State& state) {
    size_t total = 0;
    // The sink only adds up line lengths, so the time goes to formatting and delivery; total is
    // passed to DoNotOptimize afterwards so the sum is kept.
    SetLogSink([&total](const std::string& line) { total += line.size(); });
    const std::string host = "127.0.0.1";
    int i = 0;
    for (auto _ : state)
        LogFmt("Sending Packet: To=%s/%d size=%d", host, ++i, 476);
    // Removed before total goes out of scope, because the sink captures it by reference.
    SetLogSink(nullptr);
    benchmark::DoNotOptimize(total);
}

void BM_TSemaphoreReleaseWait(benchmark::State& state) {
    // Each iteration releases one count and then takes it back with Wait(0), so the count never
    // builds up.
    TSemaphore s("bench", 0, 0x7FFFFFFF);
    for (auto _ : state) {
        s.Release(1);
        benchmark::DoNotOptimize(s.Wait(0));
    }
}

void BM_StdCountingSemaphoreReleaseAcquire(benchmark::State& state) {
    std::counting_semaphore<0x7FFFFFFF> s(0);
    for (auto _ : state) {
        s.release(1);
        // try_acquire does not block, as Wait(0) is used above.
        benchmark::DoNotOptimize(s.try_acquire());
    }
}

}  // namespace

BENCHMARK(BM_EmptyFunctionCall);
BENCHMARK(BM_LogWithoutSink);
BENCHMARK(BM_LogFmtWithoutSink);
BENCHMARK(BM_LogFmtWithSink);
BENCHMARK(BM_TSemaphoreReleaseWait);
BENCHMARK(BM_StdCountingSemaphoreReleaseAcquire);
BENCHMARK_MAIN();
