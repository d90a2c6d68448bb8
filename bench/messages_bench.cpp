// The message store at 100,000 entries. Each added message rewrites the whole
// enciphered index, which the file format makes unavoidable; so AddMessage is
// measured against that unavoidable part alone: SaveDataFile of the same index
// plus one append and flush of the same envelope to a body file. Letters that
// arrive together are stored as the main window stores them: each looked for
// among the received letters, appended and flushed, then one index write for
// all; measured against one index write plus the same appends. Opening the
// index is measured against deciphering its bytes alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OpenStore.h"
#include "Smoke.h"
#include "client/ClientClasses.h"
#include "client/MessageMgr.h"
#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "platform/Streams.h"
#include "platform/TempFolder.h"

namespace {

const int kEntries = FullOrSmoke(100000, 1000);
const std::string kKey = HashString("benchmark passphrase");

std::unique_ptr<TDispatchStore> ShortLetter(int n) {
    const auto body = TRichMessage::CreateText("Letter number " + std::to_string(n) +
                                               ": the report is attached, please review it before noon.");
    return std::make_unique<TDispatchStore>("alice.example", body.get(),
                                            TDispatch::OneRecipient("bob").get());
}

struct Fixture {
    Fixture() {
        RegisterClientClasses();
        store = TMessageMgr::Open(dir + "messages.idx", dir + "messages.dat", kKey);
        // Entries as the store keeps them; their envelopes are not needed here.
        const std::unique_ptr<TDispatchStore> letter = ShortLetter(0);
        for (int i = 0; i < kEntries; ++i) {
            auto entry = TDispatchIdx::CreateFromStore(*letter);
            entry->Text = "Letter number " + std::to_string(i) + ": the report is attac";
            entry->Read = i % 3 != 0;
            entry->DispatchType = TDispatchType::dtReceived;
            entry->Offset = i * 700;
            entry->Size = 700;
            store->Add(entry.release());
        }
        store->Save();
        envelope = ShortLetter(1)->PackSymmetric(kKey);
        indexBytes = ReadFileToBuffer(dir + "messages.idx");
    }
    TScratchFolder folder{"messages_bench"};
    const std::string dir = folder.Path();
    std::unique_ptr<TMessageMgr> store;
    std::vector<uint8_t> envelope;
    std::vector<uint8_t> indexBytes;
};

Fixture& F() {
    static Fixture f;
    return f;
}

void BM_AddMessage(benchmark::State& state) {
    Fixture& f = F();
    const std::unique_ptr<TDispatchStore> letter = ShortLetter(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->AddMessage(*letter));
    state.counters["entries"] = f.store->Count();
}

void BM_Reference_SaveIndexAndAppend(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        TWispStreamer::SaveDataFile(f.dir + "reference.idx", f.store.get(), kKey);
        TFileStream body(f.dir + "reference.dat", fmOpenReadWrite | fmOpenOrCreate, 0600);
        body.Seek(0, TSeekOrigin::End);
        body.WriteBuffer(f.envelope.data(), static_cast<int64_t>(f.envelope.size()));
        body.Flush();
    }
    state.counters["entries"] = f.store->Count();
}

constexpr int kBurst = 200;

std::vector<std::unique_ptr<TDispatchStore>> Burst() {
    std::vector<std::unique_ptr<TDispatchStore>> letters;
    for (int i = 0; i < kBurst; ++i) {
        const auto body = TRichMessage::CreateText("Burst letter " + std::to_string(i) + " of the evening");
        letters.push_back(
            std::make_unique<TDispatchStore>("carol.example", body.get(), TDispatch::OneRecipient("bob").get()));
        letters.back()->DispatchType = TDispatchType::dtReceived;
    }
    return letters;
}

void BM_StoreBurst(benchmark::State& state) {
    Fixture& f = F();
    const auto letters = Burst();
    for (auto _ : state) {
        for (const auto& letter : letters)
            if (!f.store->HoldsLetter(*letter)) benchmark::DoNotOptimize(f.store->AppendMessage(*letter));
        f.store->Save();
    }
    state.counters["entries"] = f.store->Count();
}

void BM_Reference_SaveIndexOnceAndAppendBurst(benchmark::State& state) {
    Fixture& f = F();
    std::vector<std::vector<uint8_t>> envelopes;
    for (const auto& letter : Burst()) envelopes.push_back(letter->PackSymmetric(kKey));
    for (auto _ : state) {
        TFileStream body(f.dir + "reference.dat", fmOpenReadWrite | fmOpenOrCreate, 0600);
        for (const auto& envelope : envelopes) {
            body.Seek(0, TSeekOrigin::End);
            body.WriteBuffer(envelope.data(), static_cast<int64_t>(envelope.size()));
            body.Flush();
        }
        TWispStreamer::SaveDataFile(f.dir + "reference.idx", f.store.get(), kKey);
    }
    state.counters["entries"] = f.store->Count();
}

void BM_OpenIndex(benchmark::State& state) {
    Fixture& f = F();
    OpenStoreEachIteration(state, f.dir, kKey);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.indexBytes.size()));
}

void BM_Reference_DecipherIndexBytes(benchmark::State& state) {
    Fixture& f = F();
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes = f.indexBytes;
        DecryptBuffer(bytes.data(), bytes.size(), kKey);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.indexBytes.size()));
}

// The open runs first, on the index as the fixture saved it.
BENCHMARK(BM_OpenIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_DecipherIndexBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_SaveIndexAndAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreBurst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_SaveIndexOnceAndAppendBurst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
