#pragma once
// The opening of a message store, once an iteration, as the benchmarks of the
// store and of the history window time it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "client/MessageMgr.h"

inline void OpenStoreEachIteration(benchmark::State& state, const std::string& dir, const std::string& key) {
    for (auto _ : state) {
        auto opened = TMessageMgr::Open(dir + "messages.idx", dir + "messages.dat", key);
        benchmark::DoNotOptimize(opened.get());
        // Freeing the entries is not part of opening, nor is the allocator's
        // settling of what was freed, which glibc otherwise leaves to the next
        // large allocation (the next open's file buffer).
        state.PauseTiming();
        opened.reset();
        ::malloc_trim(0);
        state.ResumeTiming();
    }
}
