// The history window over a store of 100,000 letters: opening it (every line
// read from the index and sorted by date) and then sorting by each column in
// turn, against loading the index alone, which any look at the store costs.
// The window runs on Qt's screenless platform.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <string>

#include "OpenStore.h"
#include "Smoke.h"
#include "WindowsBenchMain.h"
#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/EngineTesting.h"
#include "client/MessageMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "messaging/User.h"
#include "platform/TempFolder.h"
#include "ui/common/GUIUtilities.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/MessageListForm.h"

namespace {

const int kEntries = FullOrSmoke(100000, 1000);
const std::string kKey = HashString("benchmark passphrase");

struct Fixture {
    Fixture() {
        RegisterClientClasses();
        engine = std::make_unique<TClientEngine>(TEngineConfig{dir, {}}, events);
        engine->Options->Update([](TOptions& o) { o.Passphrase = kKey; });
        engine->Identity = std::make_unique<TUser>();
        engine->Identity->UserID = "robin";
        engine->Friends = std::make_unique<TFriendMgr>(dir + "friends.dat", kKey);
        static const char* const people[] = {"alice", "bob", "carol", "dmitri", "erin", "#server", "frank", "Zoe"};
        for (const char* id : people)
            engine->Friends->AddFriend(TFriend::CreateWith(id, nullptr, std::string(id) + " alias", "", "", ""));
        auto store = TMessageMgr::Open(dir + "messages.idx", dir + "messages.dat", kKey);
        // Entries as the store keeps them, of every kind, senders, recipients,
        // texts and dates spread out; their envelopes are not needed here.
        const TDateTime start = EncodeDate(2015, 1, 1);
        for (int i = 0; i < kEntries; ++i) {
            TWordList to;
            to.Add(people[(i * 7 + 3) % 8]);
            if (i % 4 == 0) to.Add(people[(i * 5 + 1) % 8]);
            auto entry = std::make_unique<TDispatchIdx>(people[(i * 13) % 8],
                                                        "Letter " + std::to_string((int64_t{i} * 7919) % kEntries) +
                                                            ": the report is attached, please",
                                                        &to);
            entry->Sent = start + static_cast<double>((int64_t{i} * 104729) % kEntries) * 0.0437;
            entry->Read = i % 3 != 0;
            entry->DispatchType = static_cast<TDispatchType>(i % 5);
            entry->Offset = i * 700;
            entry->Size = 700;
            store->Add(entry.release());
        }
        store->Save();
        engine->Messages = std::move(store);
        host = std::make_unique<TLetterHost>(*engine);
    }
    TScratchFolder folder{"history_bench"};
    const std::string dir = folder.Path();
    enginetest::NoEvents events;
    std::unique_ptr<TClientEngine> engine;
    std::unique_ptr<TLetterHost> host;
};

Fixture& F() {
    static Fixture f;
    return f;
}

// The process's largest resident size so far: a window that kept anything
// per opening would show here as the iterations go on.
double PeakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_OpenHistoryAndSortEachColumn(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        auto* form = new TfrmMessageList(nullptr, *f.host);
        form->show();
        QApplication::processEvents();
        for (int column = 0; column < TMessageList::colCount; ++column) {
            form->List().ClickColumn(column);
            QApplication::processEvents();
        }
        benchmark::DoNotOptimize(form->List().Count());
        state.PauseTiming();
        delete form;
        ::malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["entries"] = f.engine->Messages->Count();
    state.counters["peak_MiB"] = PeakMiB();
}

void BM_Reference_LoadIndex(benchmark::State& state) {
    Fixture& f = F();
    OpenStoreEachIteration(state, f.dir, kKey);
    state.counters["entries"] = f.engine->Messages->Count();
}

BENCHMARK(BM_OpenHistoryAndSortEachColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_LoadIndex)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunWindowsBenchmarks(argc, argv);
}
