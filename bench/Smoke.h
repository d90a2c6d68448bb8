#pragma once
// A smoke run (TQ_BENCH_SMOKE set to anything but 0, as the test build runs
// every benchmark once) shows only that each case runs to its end: sizes,
// iterations and repetitions shrink to the least that still takes every path,
// and no figure it prints means anything.
#include <cstdlib>
#include <string_view>

inline bool SmokeRun() {
    static const bool smoke = [] {
        const char* value = std::getenv("TQ_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return smoke;
}

// Full in a real run, Smoke in a smoke run.
template <class T>
T FullOrSmoke(T Full, T Smoke) {
    return SmokeRun() ? Smoke : Full;
}
