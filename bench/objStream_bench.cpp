// The object stream against a plain copy of the same bytes, and the list's stable
// merge sort against the neighbour-swapping sort whose order it reproduces.
#include <benchmark/benchmark.h>

#include <cstring>

#include "foundation/FoundationClasses.h"
#include "foundation/objList.h"
#include "foundation/objWrap.h"

namespace {

// The list owns its strings (coOwner). Values are "word number k" with k = i * 7919 % n, which
// scrambles the order; for n = 100, i = 1 gives 19 and i = 2 gives 38.
std::unique_ptr<TLinkedList> Words(int n) {
    auto list = std::make_unique<TLinkedList>(&TWrapString::StaticClass(), coOwner);
    for (int i = 0; i < n; ++i)
        list->Add(std::make_unique<TWrapString>("word number " + std::to_string(i * 7919 % n)));
    return list;
}

void BM_StreamListRoundTrip(benchmark::State& state) {
    // Registration comes before the list is streamed or read back.
    RegisterFoundationClasses();
    auto list = Words(10000);
    int64_t bytes = 0;
    for (auto _ : state) {
        auto s = TStreamer::CreateInMemory();
        s->WriteObject(list.get());
        // The size is taken inside the loop, but it is the same on every pass; only the last value
        // is used for the byte count.
        bytes = s->Stream().Size();
        s->Stream().SetPosition(0);
        auto back = s->ReadObject();
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    // Each round trip counts as 10000 items, one per list entry.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_StreamListRoundTrip)->Unit(benchmark::kMillisecond);

void BM_CopySameImage(benchmark::State& state) {
    RegisterFoundationClasses();
    auto list = Words(10000);
    auto s = TStreamer::CreateInMemory();
    s->WriteObject(list.get());
    // The same bytes the stream produces. The loop copies them twice, once for the write and once
    // for the read.
    const std::vector<uint8_t> image = s->Memory().Bytes();
    for (auto _ : state) {
        std::vector<uint8_t> a(image.size()), b(image.size());
        std::memcpy(a.data(), image.data(), image.size());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_CopySameImage)->Unit(benchmark::kMillisecond);

void BM_ListSort(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Building the list is kept out of the timing, so only Sort is measured.
        state.PauseTiming();
        auto list = Words(n);
        state.ResumeTiming();
        list->Sort();
        benchmark::DoNotOptimize(list->GetFirst());
    }
}
BENCHMARK(BM_ListSort)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Repeated passes swapping neighbours until none swap.
void BM_NeighbourSwapSort(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto list = Words(n);
        // The swap sort reorders this vector of pointers, not the list itself, and uses the list's
        // own Compare, so it gives the order Sort is meant to match.
        std::vector<TObject*> items;
        for (int i = 0; i < n; ++i)
            items.push_back(list->GetItem(i));
        state.ResumeTiming();
        // The loop ends after a pass with no swap; an already sorted input takes one pass, and a
        // scrambled one takes up to n.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (size_t i = 0; i + 1 < items.size(); ++i)
                if (list->Compare(items[i], items[i + 1]) == TCompareResult::Greater) {
                    std::swap(items[i], items[i + 1]);
                    swapped = true;
                }
        }
        benchmark::DoNotOptimize(items.data());
    }
}
// Sizes stop at 1000 because the number of passes grows with n.
BENCHMARK(BM_NeighbourSwapSort)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
