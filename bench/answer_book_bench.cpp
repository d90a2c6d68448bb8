// The client router's record of requests and their answers (TAnswerBook):
// noting a request and taking its answer, with 0, 100, 1,000 and 4,000
// requests waiting that the server never answers (a status, a logout), as a
// long-running client has them. The cost must not grow with what waits:
// BM_FlatCost measures the four in turns within one run and gives the
// largest over the smallest as "ratio" (at most 1.5).
// A burst of 10,000 requests noted and then answered, beyond the record's
// bound, is held against the same GUIDs put into and taken out of a bare
// hash table, the least any record by GUID costs ("ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "client/ClientRouter.h"
#include "platform/Guid.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecords = 4096;
constexpr int64_t kWaiting[] = {0, 100, 1000, 4000};
constexpr size_t kBurst = 10000;

// Random GUIDs as the router makes them, from a seeded source: making them
// is no part of what is measured.
std::vector<TGUID> Guids(size_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    const plat::RandomSource source = [&](void* buffer, size_t bytes) {
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(random());
    };
    std::vector<TGUID> guids;
    guids.reserve(count);
    for (size_t i = 0; i < count; ++i)
        guids.push_back(plat::NewGuidFrom(source));
    return guids;
}

// A book of the router's size holding Waiting requests never answered, and
// the GUIDs of the requests to note and answer in it.
struct TWaitingBook {
    TWaitingBook(int64_t Waiting, uint64_t Seed) : Book(kRecords), Asked(Guids(1 << 16, Seed)) {
        for (const TGUID& g : Guids(static_cast<size_t>(Waiting), Seed + 1))
            Book.Sent(g, cmd::SetStatus, false);
    }
    // One request noted and answered.
    void Once() {
        const TGUID& g = Asked[next_++ % Asked.size()];
        Book.Sent(g, cmd::GetFriendDetails, true);
        benchmark::DoNotOptimize(Book.Arrived(g, cmd::GetFriendDetails));
    }
    TAnswerBook Book;
    const std::vector<TGUID> Asked;

private:
    size_t next_ = 0;
};

void BM_NoteAndAnswer(benchmark::State& state) {
    TWaitingBook book(state.range(0), 7);
    for (auto _ : state)
        book.Once();
    state.SetItemsProcessed(state.iterations());
}

void BM_FlatCost(benchmark::State& state) {
    constexpr int kRound = 20000;
    std::vector<std::unique_ptr<TWaitingBook>> books;
    for (size_t i = 0; i < std::size(kWaiting); ++i)
        books.push_back(std::make_unique<TWaitingBook>(kWaiting[i], 100 + i));
    std::vector<double> seconds(std::size(kWaiting), 0);
    for (auto _ : state) {
        // In turns, so that each sees the same state of the machine.
        for (size_t i = 0; i < books.size(); ++i) {
            const auto start = Clock::now();
            for (int n = 0; n < kRound; ++n)
                books[i]->Once();
            seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    const double rounds = static_cast<double>(state.iterations()) * kRound;
    for (size_t i = 0; i < books.size(); ++i)
        state.counters["ns_" + std::to_string(kWaiting[i])] = seconds[i] / rounds * 1e9;
    state.counters["ratio"] =
        *std::max_element(seconds.begin(), seconds.end()) / *std::min_element(seconds.begin(), seconds.end());
}

void BM_Burst(benchmark::State& state) {
    const std::vector<TGUID> guids = Guids(kBurst, 11);
    double bookSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            TAnswerBook book(kRecords);
            for (const TGUID& g : guids)
                book.Sent(g, cmd::GetFriendDetails, false);
            for (const TGUID& g : guids)
                benchmark::DoNotOptimize(book.Arrived(g, cmd::GetFriendDetails));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        bookSeconds += seconds;
        state.SetIterationTime(seconds);
        start = Clock::now();
        {
            std::unordered_set<TGUID, TGuidHash> bare;
            for (const TGUID& g : guids)
                bare.insert(g);
            for (const TGUID& g : guids)
                benchmark::DoNotOptimize(bare.erase(g));
        }
        bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBurst));
    if (bareSeconds > 0) state.counters["ratio"] = bookSeconds / bareSeconds;
}

}  // namespace

BENCHMARK(BM_NoteAndAnswer)->Arg(0)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlatCost)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
