// The attachment list of a letter at 1,024 and 16,384 attachments: opening a
// stored letter (read from its stream, then shown in the message window),
// adding files to a new letter, deleting every other attachment, and unpacking
// an archive of that many small files. Each reports its time per attachment
// ("per_att"); the reference is the same work at the smaller size, so the
// ratio of the two per_att figures shows how the cost grows with the list.
// The window benchmarks also run sixteen windows of 1,024 at once: the same
// number of attachments in memory as one window of 16,384, so that the step
// from the processor's faster caches to its slower ones, which the large
// window takes and the small one does not, is left out of that comparison.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Smoke.h"
#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/EngineTesting.h"
#include "crypto/WispStreamer.h"
#include "messaging/AttachmentArchive.h"
#include "messaging/Letter.h"
#include "messaging/RichMessage.h"
#include "platform/TempFolder.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/MessageWindow.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    Fixture() {
        RegisterClientClasses();
        engine = std::make_unique<TClientEngine>(TEngineConfig{dir, {}}, events);
        host = std::make_unique<TLetterHost>(*engine);
    }
    TScratchFolder folder{"attachments_bench"};
    const std::string dir = folder.Path();
    enginetest::NoEvents events;
    std::unique_ptr<TClientEngine> engine;
    std::unique_ptr<TLetterHost> host;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Paths that differ in their folders and names, names out of order, some alike.
std::vector<std::string> Paths(int64_t Count) {
    std::vector<std::string> paths;
    for (int64_t i = 0; i < Count; ++i)
        paths.push_back("/home/user/folder" + std::to_string(i % 97) + "/file" +
                        std::to_string((i * 7919) % Count % 4000) + "-" + std::to_string(i) + ".txt");
    return paths;
}

// The two sizes of a list.
const int64_t kSmall = FullOrSmoke<int64_t>(1024, 16);
const int64_t kLarge = FullOrSmoke<int64_t>(16384, 256);

// Arguments: windows, attachments in each.
void PerAttachment(benchmark::State& state) {
    state.counters["per_att"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0) * state.range(1)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void WindowSizes(benchmark::internal::Benchmark* b) {
    b->Args({1, kSmall})->Args({16, kSmall})->Args({1, kLarge})->ArgNames({"windows", "attachments"});
    b->Unit(benchmark::kMillisecond);
}

void BM_OpenStoredLetter(benchmark::State& state) {
    Fixture& f = Shared();
    auto body = TRichMessage::CreateText("attached");
    TWordList recipients;
    recipients.Add("bob");
    TDispatchStore letter("alice", body.get(), &recipients);
    letter.Attachments = NewAttachmentList();
    for (const std::string& path : Paths(state.range(1)))
        letter.Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(path, 100, "")));
    auto out = TStreamer::CreateInMemory<TWispStreamer>();
    out->WriteObject(&letter);
    const std::vector<uint8_t> bytes = out->Memory().Bytes();
    for (auto _ : state) {
        std::vector<std::unique_ptr<TMessageWindow>> windows;
        for (int64_t w = 0; w < state.range(0); ++w) {
            auto in = TStreamer::CreateFromBuffer<TWispStreamer>(bytes.data(), bytes.size());
            windows.push_back(std::make_unique<TMessageWindow>(*f.host, TMessageMode::Read));
            windows.back()->InitRead(in->ReadObjectAs<TDispatchStore>());
            benchmark::DoNotOptimize(windows.back()->Attachments().data());
        }
    }
    PerAttachment(state);
}
BENCHMARK(BM_OpenStoredLetter)->Apply(WindowSizes);

void BM_AddFiles(benchmark::State& state) {
    Fixture& f = Shared();
    const std::vector<std::string> paths = Paths(state.range(1));
    for (auto _ : state) {
        std::vector<std::unique_ptr<TMessageWindow>> windows;
        for (int64_t w = 0; w < state.range(0); ++w) {
            windows.push_back(std::make_unique<TMessageWindow>(*f.host, TMessageMode::New));
            windows.back()->AddFiles(paths);
            // The same files again add nothing.
            windows.back()->AddFiles(paths);
            benchmark::DoNotOptimize(windows.back()->Attachments().data());
        }
    }
    PerAttachment(state);
}
BENCHMARK(BM_AddFiles)->Apply(WindowSizes);

// Every other attachment chosen in the list, as the list's selection names
// them: in list order. The windows are made and dropped outside the timing.
void BM_DeleteEveryOther(benchmark::State& state) {
    Fixture& f = Shared();
    const std::vector<std::string> paths = Paths(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<TMessageWindow>> windows;
        std::vector<std::vector<std::string>> doomed;
        for (int64_t w = 0; w < state.range(0); ++w) {
            windows.push_back(std::make_unique<TMessageWindow>(*f.host, TMessageMode::New));
            windows.back()->AddFiles(paths);
            doomed.emplace_back();
            for (size_t i = 0; i < windows.back()->Attachments().size(); i += 2)
                doomed.back().push_back(windows.back()->Attachments()[i].Path);
        }
        state.ResumeTiming();
        for (size_t w = 0; w < windows.size(); ++w) {
            windows[w]->DeleteAttachments(doomed[w]);
            benchmark::DoNotOptimize(windows[w]->Attachments().data());
        }
        state.PauseTiming();
        windows.clear();
        state.ResumeTiming();
    }
    PerAttachment(state);
}
BENCHMARK(BM_DeleteEveryOther)->Apply(WindowSizes);

void BM_Unpack(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string root = f.dir + "unpack" + std::to_string(state.range(1)) + "/";
    fs::create_directories(root + "files");
    fs::create_directories(root + "work");
    auto list = NewAttachmentList();
    for (int64_t i = 0; i < state.range(1); ++i) {
        const std::string path = root + "files/f" + std::to_string(i) + ".txt";
        std::ofstream(path) << "content of file " << i;
        list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(path, -1, "")));
    }
    const std::string key = "Ue7+Rq2lPz0cWvYhN1xTgM4bKs8=";
    const std::string archive = PackAttachments(*list, root, key, root + "work");
    TAttachmentLimits limits;
    limits.MaxEntries = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root + "out");
        fs::create_directories(root + "out");
        state.ResumeTiming();
        auto got = UnpackAttachments(archive, key, root + "work", root + "out", limits);
        benchmark::DoNotOptimize(got.get());
    }
    fs::remove_all(root);
    PerAttachment(state);
}
BENCHMARK(BM_Unpack)
    ->Args({1, kSmall})
    ->Args({1, kLarge})
    ->ArgNames({"archives", "attachments"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
