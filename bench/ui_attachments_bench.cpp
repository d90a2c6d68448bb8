// The attachment list of a letter at 1,024 and 16,384 attachments: opening a
// stored letter (read from its stream, then shown in the message window),
// adding files to a new letter, deleting every other attachment, and unpacking
// an archive of that many small files. Each reports its time per attachment
// ("per_att"); the reference is the same work at the smaller size, so the
// ratio of the two per_att figures shows how the cost grows with the list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

void PerAttachment(benchmark::State& state) {
    state.counters["per_att"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OpenStoredLetter(benchmark::State& state) {
    Fixture& f = Shared();
    auto body = TRichMessage::CreateText("attached");
    TWordList recipients;
    recipients.Add("bob");
    TDispatchStore letter("alice", body.get(), &recipients);
    letter.Attachments = NewAttachmentList();
    for (const std::string& path : Paths(state.range(0)))
        letter.Attachments->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(path, 100, "")));
    auto out = TStreamer::CreateInMemory<TWispStreamer>();
    out->WriteObject(&letter);
    const std::vector<uint8_t> bytes = out->Memory().Bytes();
    for (auto _ : state) {
        auto in = TStreamer::CreateFromBuffer<TWispStreamer>(bytes.data(), bytes.size());
        TMessageWindow window(*f.host, TMessageMode::Read);
        window.InitRead(in->ReadObjectAs<TDispatchStore>());
        benchmark::DoNotOptimize(window.Attachments().data());
    }
    PerAttachment(state);
}
BENCHMARK(BM_OpenStoredLetter)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_AddFiles(benchmark::State& state) {
    Fixture& f = Shared();
    const std::vector<std::string> paths = Paths(state.range(0));
    for (auto _ : state) {
        TMessageWindow window(*f.host, TMessageMode::New);
        window.AddFiles(paths);
        // The same files again add nothing.
        window.AddFiles(paths);
        benchmark::DoNotOptimize(window.Attachments().data());
    }
    PerAttachment(state);
}
BENCHMARK(BM_AddFiles)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_DeleteEveryOther(benchmark::State& state) {
    Fixture& f = Shared();
    const std::vector<std::string> paths = Paths(state.range(0));
    std::vector<std::string> doomed;
    for (size_t i = 0; i < paths.size(); i += 2) doomed.push_back(paths[i]);
    for (auto _ : state) {
        state.PauseTiming();
        TMessageWindow window(*f.host, TMessageMode::New);
        window.AddFiles(paths);
        state.ResumeTiming();
        window.DeleteAttachments(doomed);
        benchmark::DoNotOptimize(window.Attachments().data());
    }
    PerAttachment(state);
}
BENCHMARK(BM_DeleteEveryOther)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string root = f.dir + "unpack" + std::to_string(state.range(0)) + "/";
    fs::create_directories(root + "files");
    fs::create_directories(root + "work");
    auto list = NewAttachmentList();
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string path = root + "files/f" + std::to_string(i) + ".txt";
        std::ofstream(path) << "content of file " << i;
        list->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(path, -1, "")));
    }
    const std::string key = "Ue7+Rq2lPz0cWvYhN1xTgM4bKs8=";
    const std::string archive = PackAttachments(*list, root, key, root + "work");
    TAttachmentLimits limits;
    limits.MaxEntries = static_cast<int32_t>(state.range(0));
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
BENCHMARK(BM_Unpack)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
