// The main window's friends list at 2,000 friends: loading it from the friend
// store (captions by the view's rule, pictures, sort keys, then the sort) and
// sorting it again under another sort, each against std::sort of the same
// login IDs from the same shuffled order, copied first as the list copies them.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/EngineTesting.h"
#include "client/FriendMgr.h"
#include "crypto/CryptUtils.h"
#include "platform/TempFolder.h"
#include "ui/FriendList.h"

namespace {

constexpr int kFriends = 2000;

std::string Name(std::mt19937& Random, size_t Length) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name;
    for (size_t i = 0; i < Length; ++i)
        name += letters[Random() % 52];
    return name;
}

struct Fixture {
    Fixture() {
        RegisterClientClasses();
        engine = std::make_unique<TClientEngine>(TEngineConfig{dir, {}}, events);
        engine->Friends = std::make_unique<TFriendMgr>(dir + "friends.dat", HashString("benchmark"));
        std::mt19937 random(7);
        for (int i = 0; i < kFriends; ++i) {
            auto f = TFriend::CreateWith(Name(random, 6 + random() % 10), nullptr,
                                         Name(random, 4 + random() % 12), Name(random, 12), "", "");
            f->State = static_cast<int16_t>(random() % 4);
            engine->Friends->AddFriend(std::move(f));
        }
        for (const TFriend* f : engine->Friends->List())
            ids.push_back(f->ID);
        std::shuffle(ids.begin(), ids.end(), random);
    }
    // As the main window captions its list: by the option read once.
    TFriendList::TCaptionOf Caption() const {
        const int32_t type = engine->Options->Values().DisplayType;
        return [type](const TFriend& f) { return TClientEngine::DisplayNameOf(f, type); };
    }

    TScratchFolder folder{"friends_bench"};
    const std::string dir = folder.Path();
    enginetest::NoEvents events;
    std::unique_ptr<TClientEngine> engine;
    std::vector<std::string> ids;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_LoadFriendsList(benchmark::State& state) {
    Fixture& f = Shared();
    TFriendList list;
    const auto caption = f.Caption();
    for (auto _ : state) {
        list.Load(*f.engine->Friends, caption);
        benchmark::DoNotOptimize(list.Items().data());
    }
    state.counters["friends"] = list.Count();
}
BENCHMARK(BM_LoadFriendsList)->Unit(benchmark::kMicrosecond);

void BM_ResortFriendsList(benchmark::State& state) {
    Fixture& f = Shared();
    TFriendList list;
    list.Load(*f.engine->Friends, f.Caption());
    int32_t sort = fsAlias;
    for (auto _ : state) {
        // Each sort starts from the order the one before left.
        sort = sort == fsStatus ? fsID : sort == fsID ? fsAlias : fsStatus;
        list.SetSortType(sort);
        benchmark::DoNotOptimize(list.Items().data());
    }
    state.counters["friends"] = list.Count();
}
BENCHMARK(BM_ResortFriendsList)->Unit(benchmark::kMicrosecond);

void BM_StdSortOfTheIDs(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        std::vector<std::string> ids = f.ids;
        std::sort(ids.begin(), ids.end());
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["friends"] = static_cast<double>(f.ids.size());
}
BENCHMARK(BM_StdSortOfTheIDs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
