// The main window's friends list at 2,000 friends: loading it from the friend
// store (captions by the view's rule, pictures, sort keys, then the sort) and
// sorting it again under another sort, each against std::sort of the same
// login IDs from the same shuffled order, copied first as the list copies them.
// And one friend's presence change at 1,000 and 10,000 friends, under the
// status sort (the friend moves) and the alias sort (it stays): the cost of
// one change should hardly grow with the list.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/EngineTesting.h"
#include "client/FriendMgr.h"
#include "crypto/CryptUtils.h"
#include "platform/TempFolder.h"
#include "ui/main/FriendList.h"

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
    explicit Fixture(int Count) {
        RegisterClientClasses();
        engine = std::make_unique<TClientEngine>(TEngineConfig{dir, {}}, events);
        engine->Friends = std::make_unique<TFriendMgr>(dir + "friends.dat", HashString("benchmark"));
        std::mt19937 random(7);
        for (int i = 0; i < Count; ++i) {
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

// Copy tells apart fixtures of the same size.
Fixture& Shared(int Count = kFriends, int Copy = 0) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[{Count, Copy}];
    if (!fixture) fixture = std::make_unique<Fixture>(Count);
    return *fixture;
}

void BM_LoadFriendsList(benchmark::State& state) {
    Fixture& f = Shared();
    TFriendList list;
    const auto caption = f.Caption();
    for (auto _ : state) {
        list.Load(*f.engine->Friends, caption);
        benchmark::DoNotOptimize(&list.Item(0));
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
        benchmark::DoNotOptimize(&list.Item(0));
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

// Arguments: lists, friends in each, sort. Ten lists of 1,000 friends hold as
// much in memory as one of 10,000: a change in one of them (each in turn)
// pays the same slower caches that one list of 10,000 does, so beside that
// list it shows how the list's own work grows.
void BM_OnePresenceChange(benchmark::State& state) {
    const int lists = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    std::vector<Fixture*> fixtures;
    std::vector<std::unique_ptr<TFriendList>> friendLists;
    for (int i = 0; i < lists; ++i) {
        fixtures.push_back(&Shared(count, i));
        friendLists.push_back(std::make_unique<TFriendList>());
        friendLists.back()->SetSortType(static_cast<int32_t>(state.range(2)));
        friendLists.back()->Load(*fixtures.back()->engine->Friends, fixtures.back()->Caption());
    }
    const auto caption = fixtures[0]->Caption();
    size_t next = 0;
    for (auto _ : state) {
        const size_t at = next % static_cast<size_t>(lists);
        Fixture& f = *fixtures[at];
        const std::string& id = f.ids[next++ / static_cast<size_t>(lists) % f.ids.size()];
        TFriend* changed = f.engine->Friends->FindFriend(id);
        changed->State = static_cast<int16_t>((changed->State + 1) % 4);
        benchmark::DoNotOptimize(friendLists[at]->Update(id, *f.engine->Friends, caption));
    }
    state.counters["friends"] = lists * count;
}
BENCHMARK(BM_OnePresenceChange)
    ->ArgsProduct({{1}, {1000, 10000}, {fsStatus, fsAlias}})
    ->ArgsProduct({{10}, {1000}, {fsStatus, fsAlias}})
    ->ArgNames({"lists", "friends", "sort"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
