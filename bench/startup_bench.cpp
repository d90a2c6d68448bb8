// Start-up to Online on loopback UDP: InitGlobals, the server key, the user's
// data (an identity with a 768-bit key pair, 200 friends, an index of 10,000
// letters), the router started and the login sent, until the login-accepted
// event. The reference, measured in the same run, is what start-up cannot do
// without: loading the same three data files and one call round trip through
// a router that runs already, timed in turn with the start-ups. The counter
// "ratio" is the start-up's time over the reference's.
//
// The shutdown after each start is not timed; the idle polls of the router's
// threads are shortened so that it is quick (they play no part in starting).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "LoopbackServer.h"
#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "client/NewAccount.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "messaging/User.h"
#include "platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The key size the new-account wizard offers second: 768 bits.
constexpr int32_t kKeyChoice = 1;
const int kKeyBits = KeyBitsOfChoice(kKeyChoice);
constexpr int kFriends = 200;
constexpr int kLetters = 10000;
const std::string kPassphrase = "benchmark passphrase";

// Counts the login-accepted events.
class TLoginSink final : public IEngineEvents {
public:
    void Post(TEngineEvent&& e) noexcept override {
        if (!std::holds_alternative<ev::LoggedIn>(e)) return;
        {
            std::lock_guard lock(mutex_);
            ++logins_;
        }
        cv_.notify_all();
    }
    // Waits for the login after the Count-th one.
    bool WaitBeyond(int64_t Count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return logins_ > Count; });
    }
    int64_t Logins() {
        std::lock_guard lock(mutex_);
        return logins_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int64_t logins_ = 0;
};

TClientTimings Timings() {
    TClientTimings t;
    t.Messaging.WorkerPoll = 10ms;
    t.Messaging.ReceivePoll = 10ms;
    t.ProgressPause = {};
    t.AccountRouterPause = {};
    return t;
}

struct Fixture {
    Fixture() {
        RegisterClientClasses();
        TLoopbackServerConfig config;
        config.Key = SharedTestKey(kKeyBits);
        server = std::make_unique<TLoopbackServer>(config);
        server->Start();
        server->WriteServerDat(dir);

        // The account, made as the wizard makes it: the key pair on leaving
        // the key-size page, the account on leaving the ID page, then handed
        // to the engine when the wizard finishes.
        TClientEngine engine(TEngineConfig{dir, Timings()}, sink);
        engine.InitGlobals();
        engine.LoadServerInfo();
        engine.Options->Update([&](TOptions& o) {
            o.Network.ServerAddress = "127.0.0.1";
            o.Network.ServerPort = std::to_string(server->Port());
            o.SavePassphrase = true;
            o.Passphrase = HashString(kPassphrase);
        });
        engine.Options->Save();
        TNoProgress progress;
        TNewAccountMgr account(engine);
        account.KeySizeLeave(kKeyChoice, progress);
        account.CreateAccount("bench", kPassphrase, "", "", progress);
        account.Install();

        const std::string key = HashString(kPassphrase);
        TFriendMgr friends(dir + "friends.dat", key);
        const TKey friendKey(kKeyBits);
        for (int i = 0; i < kFriends; ++i) {
            const std::string id = "friend" + std::to_string(i);
            friends.AddFriend(TFriend::CreateWith(id, friendKey.Public.get(), "Friend " + std::to_string(i),
                                                  "A. Friend", id + "@example.net", ""));
        }
        friends.Save();

        // The index as the store keeps it; start-up reads no letter itself.
        auto messages = TMessageMgr::Open(dir + "messages.idx", dir + "messages.dat", key);
        const auto body =
            TRichMessage::CreateText("Letter: the report is attached, please review it by noon.");
        const TDispatchStore letter("friend1", body.get(), TDispatch::OneRecipient("bench").get());
        for (int i = 0; i < kLetters; ++i) {
            auto entry = TDispatchIdx::CreateFromStore(letter);
            entry->Read = i % 3 != 0;
            entry->Offset = i * 700;
            entry->Size = 700;
            messages->Add(entry.release());
        }
        messages->Save();
    }
    TScratchFolder folder{"startup_bench"};
    const std::string dir = folder.Path();
    TLoginSink sink;
    std::unique_ptr<TLoopbackServer> server;
    // Mean seconds of a start-up in the last run, for the reference's ratio.
    double startUp = 0;
};

Fixture& F() {
    static Fixture f;
    return f;
}

// One start-up to Online, timed.
double StartUp(Fixture& f, benchmark::State& state) {
    const int64_t before = f.sink.Logins();
    const auto start = Clock::now();
    auto engine = std::make_unique<TClientEngine>(TEngineConfig{f.dir, Timings()}, f.sink);
    engine->InitGlobals();
    engine->LoadServerInfo();
    engine->LoadUserData();  // the key remembered in the options
    engine->StartRouter();
    engine->LoginUser();
    if (!f.sink.WaitBeyond(before)) state.SkipWithError("no login");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    engine->Shutdown(true);
    return seconds;
}

// The same three files loaded, and one call through a router that runs.
double Reference(Fixture& f, TClientRouter& router) {
    const std::string key = HashString(kPassphrase);
    const auto start = Clock::now();
    auto identity = TWispStreamer::LoadDataFile<TUser>(f.dir + "identity.dat", key);
    auto friends = std::make_unique<TFriendMgr>(f.dir + "friends.dat", key);
    auto messages = TMessageMgr::Open(f.dir + "messages.idx", f.dir + "messages.dat", key);
    router.Ding();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(identity.get());
    benchmark::DoNotOptimize(messages->Count() + friends->Count());
    return seconds;
}

// Each iteration times a start-up, then the reference, so both see the
// machine as it is at that moment; the reported time is the start-up's.
void BM_StartUpToOnline(benchmark::State& state) {
    Fixture& f = F();
    const auto serverKey = LoadObjectFromFile<TKeyPart, TWispStreamer>(f.dir + "server.dat");
    TClientRouter router(4, std::to_string(f.server->Port()), "127.0.0.1", nullptr, serverKey.get(),
                         Timings());
    router.Start(true);
    double startUp = 0, reference = 0;
    for (auto _ : state) {
        const double seconds = StartUp(f, state);
        state.SetIterationTime(seconds);
        startUp += seconds;
        state.PauseTiming();
        reference += Reference(f, router);
        state.ResumeTiming();
    }
    router.Stop();
    state.counters["reference_ms"] = 1000 * reference / static_cast<double>(state.iterations());
    state.counters["ratio"] = startUp / reference;
}

BENCHMARK(BM_StartUpToOnline)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
