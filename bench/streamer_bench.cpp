// One million small records (an Int32, a 20-byte string, a double) through an
// in-memory streamer, against a hand-written loop over a byte vector that moves the
// same little-endian bytes: the limit the streamer is measured against.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Smoke.h"
#include "foundation/objStream.h"

namespace {

// One record count for both the streamer and the limit loops, so their byte rates compare.
const int kRecords = FullOrSmoke(1'000'000, 10'000);
const std::string kText = "twenty bytes of text";  // 20 bytes
// Int32 value, Int32 length, 20 text bytes, double: 36 bytes, the layout the limit loops write; a
// million records make 36,000,000 bytes per iteration.
constexpr int64_t kRecordBytes = 4 + 4 + 20 + 8;

void BM_StreamerWrite(benchmark::State& state) {
    for (auto _ : state) {
        // A new streamer each iteration, so its buffer growth is timed along with the writes.
        auto s = TStreamer::CreateInMemory();
        for (int i = 0; i < kRecords; ++i) {
            s->WriteInteger(i);
            s->WriteString(kText);
            s->WriteDouble(i * 0.5);
        }
        benchmark::DoNotOptimize(s->Stream().Size());
    }
    // Counts the nominal 36 bytes a record, not the stream's own size, so streamer and limit
    // report the same byte total.
    state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_StreamerWrite)->Unit(benchmark::kMillisecond);

void BM_StreamerRead(benchmark::State& state) {
    // The image is built once, outside timing; only reading it back is measured.
    auto image = TStreamer::CreateInMemory();
    for (int i = 0; i < kRecords; ++i) {
        image->WriteInteger(i);
        image->WriteString(kText);
        image->WriteDouble(i * 0.5);
    }
    const std::vector<uint8_t> bytes = image->Memory().Bytes();
    for (auto _ : state) {
        auto s = TStreamer::CreateFromBuffer(bytes.data(), bytes.size());
        int64_t sum = 0;
        // Fields are read in the order written; folding each into sum keeps the reads from being
        // dropped as unused.
        for (int i = 0; i < kRecords; ++i) {
            sum += s->ReadInteger();
            sum += static_cast<int64_t>(s->ReadString().size());
            sum += static_cast<int64_t>(s->ReadDouble());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_StreamerRead)->Unit(benchmark::kMillisecond);

// Copies through a byte array, so a value lands in the vector as its in-memory bytes whatever the
// vector's alignment.
template <class T>
void Put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the machine is little-endian, as the format
    out.insert(out.end(), b, b + sizeof(T));
}

void BM_LimitWrite(benchmark::State& state) {
    for (auto _ : state) {
        // Starts empty each iteration with no reserve, so vector growth is part of the time.
        std::vector<uint8_t> out;
        for (int i = 0; i < kRecords; ++i) {
            Put<int32_t>(out, i);
            Put<int32_t>(out, static_cast<int32_t>(kText.size()));
            out.insert(out.end(), kText.begin(), kText.end());
            Put<double>(out, i * 0.5);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_LimitWrite)->Unit(benchmark::kMillisecond);

void BM_LimitRead(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kRecords; ++i) {
        Put<int32_t>(bytes, i);
        Put<int32_t>(bytes, static_cast<int32_t>(kText.size()));
        bytes.insert(bytes.end(), kText.begin(), kText.end());
        Put<double>(bytes, i * 0.5);
    }
    for (auto _ : state) {
        std::vector<uint8_t> copy = bytes;  // the streamer reads from a copy too
        size_t pos = 0;
        int64_t sum = 0;
        for (int i = 0; i < kRecords; ++i) {
            int32_t v, n;
            double d;
            // No bounds check: the bytes come from the loop above, each record 4 + 4 + 20 + 8 = 36
            // bytes, so pos ends at exactly the vector's size.
            std::memcpy(&v, &copy[pos], 4);
            pos += 4;
            std::memcpy(&n, &copy[pos], 4);
            pos += 4;
            std::string s(reinterpret_cast<const char*>(&copy[pos]), static_cast<size_t>(n));
            pos += static_cast<size_t>(n);
            std::memcpy(&d, &copy[pos], 8);
            pos += 8;
            sum += v + static_cast<int64_t>(s.size()) + static_cast<int64_t>(d);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_LimitRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
