// The word collections and maps against the standard library's containers, and the
// cost of keys that agree in their first 15 characters (the text hash reads only
// those, so such keys share a bucket).
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/FoundationClasses.h"
#include "foundation/objHash.h"
#include "foundation/objMaps.h"
#include "foundation/objSet.h"
#include "foundation/objTree.h"
#include "foundation/objWrap.h"

namespace {

// Each collection benchmark adds and then looks up this many ids.
constexpr int kWords = 10000;

// Multiplying by 7919 modulo 100003 scatters the numbers so the ids arrive out of order: i = 13
// gives 102947 - 100003 = 2944, "user2944".
std::vector<std::string> LoginIds(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back("user" + std::to_string(i * 7919 % 100003));
    return ids;
}

// Message ids of 16 digits with one common 15-digit prefix per ten.
std::vector<std::string> LongIds(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(std::to_string(1000000000000000LL + i));
    return ids;
}

void BM_WordSetAddContains(benchmark::State& state) {
    // Argument 1 takes the long ids whose keys share a bucket. Argument 0 takes the login ids, the
    // same ones the standard containers below are given.
    const auto ids = state.range(0) ? LongIds(kWords) : LoginIds(kWords);
    for (auto _ : state) {
        // Built fresh in each pass, so construction and growth are timed with the adds. Every id
        // is added once and looked up once, hence twice kWords items.
        TWordSet set(kWords);
        for (const auto& id : ids)
            set.Add(id);
        int found = 0;
        for (const auto& id : ids)
            found += set.Contains(id);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kWords * 2);
    state.SetLabel(state.range(0) ? "16-digit ids" : "login ids");
}
BENCHMARK(BM_WordSetAddContains)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetAddContains(benchmark::State& state) {
    const auto ids = LoginIds(kWords);
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        // Reserving up front keeps rehashing out of the inserts, matching the size given to the
        // word set.
        set.reserve(kWords);
        for (const auto& id : ids)
            set.insert(id);
        int found = 0;
        for (const auto& id : ids)
            found += static_cast<int>(set.count(id));
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kWords * 2);
}
BENCHMARK(BM_UnorderedSetAddContains)->Unit(benchmark::kMillisecond);

void BM_WordListAddContains(benchmark::State& state) {
    const auto ids = LoginIds(kWords);
    for (auto _ : state) {
        // No size is given to the list, so any growth it needs falls within the timing.
        TWordList list;
        for (const auto& id : ids)
            list.Add(id);
        int found = 0;
        for (const auto& id : ids)
            found += list.Contains(id);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kWords * 2);
}
BENCHMARK(BM_WordListAddContains)->Unit(benchmark::kMillisecond);

void BM_StdSetAddContains(benchmark::State& state) {
    const auto ids = LoginIds(kWords);
    for (auto _ : state) {
        std::set<std::string> set;
        for (const auto& id : ids)
            set.insert(id);
        int found = 0;
        for (const auto& id : ids)
            found += static_cast<int>(set.count(id));
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kWords * 2);
}
BENCHMARK(BM_StdSetAddContains)->Unit(benchmark::kMillisecond);

void BM_DictionaryRoundTrip(benchmark::State& state) {
    // Classes are registered before the dictionary is built, written or read back.
    RegisterFoundationClasses();
    TDictionary d(&TWrapString::StaticClass(), coOwner);
    for (const auto& id : LoginIds(1000))
        d.Add(id, std::make_unique<TWrapString>("Full Name of " + id));
    int64_t bytes = 0;
    // Each pass uses the same 1,000-entry dictionary: it is written to a fresh in-memory streamer,
    // its size is recorded, and it is rewound to 0 and read back as a new object. The bytes
    // counter is therefore the stream size per pass.
    for (auto _ : state) {
        auto s = TStreamer::CreateInMemory();
        s->WriteObject(&d);
        bytes = s->Stream().Size();
        s->Stream().SetPosition(0);
        auto back = s->ReadObject();
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DictionaryRoundTrip)->Unit(benchmark::kMicrosecond);

// Look-ups of 100,000 boxed integers in a hash table against std::unordered_map.
constexpr int kLookups = 100000;

void BM_HashTableFind(benchmark::State& state) {
    // The keys are multiples of 7919, the largest being 99999 * 7919 = 791,892,081, which fits in
    // int32.
    THashTable table(&TWrapInteger::StaticClass(), nullptr, nullptr, coOwner, kLookups);
    for (int i = 0; i < kLookups; ++i)
        table.Add(std::make_unique<TWrapInteger>(i * 7919));
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < kLookups; ++i) {
            // A boxed probe is built for every look-up, so its construction is part of the cost
            // set against the bare integer keys of std::unordered_map.
            const TWrapInteger probe(i * 7919);
            found += table.Find(&probe) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_HashTableFind)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapFind(benchmark::State& state) {
    std::unordered_map<int32_t, std::unique_ptr<TWrapInteger>> map;
    for (int i = 0; i < kLookups; ++i)
        map.emplace(i * 7919, std::make_unique<TWrapInteger>(i * 7919));
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < kLookups; ++i)
            found += map.find(i * 7919) != map.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_UnorderedMapFind)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
