// A letter from one client to another through the loopback server, on
// loopback UDP, with 768-bit user keys:
// - latency: SendMessage at A until B's event, against the sum of its
//   unavoidable parts measured in the same run: packing the same letter for B
//   and opening it again, and three bare call round trips of the UDP layer;
// - throughput: a burst of letters from A until B has them all, against the
//   rate at which one thread opens them (the RSA private operation).
// The counter "ratio" of each compares with its reference. The round trip of
// a request whose reply passes through the workers of both routers shows
// what the path costs beyond the bare calls: the hand-overs between threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "LoopbackServer.h"
#include "Smoke.h"
#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/ClientRouter.h"
#include "crypto/Keys.h"
#include "messaging/Letter.h"
#include "messaging/User.h"
#include "platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kKeyBits = 768;
const int kBurst = FullOrSmoke(200, 10);

class TBenchSink final : public IEngineEvents {
public:
    void Post(TEngineEvent&& e) noexcept override {
        {
            std::lock_guard lock(mutex_);
            if (auto* l = std::get_if<ev::LetterArrived>(&e)) {
                if (auto* r = dynamic_cast<TRequest*>(l->Dispatch.get()))
                    requests_.push_back(r->RequestType);
                else
                    ++letters_;
            }
            if (std::holds_alternative<ev::FriendStates>(e)) ++online_;
            if (std::holds_alternative<ev::FriendDetails>(e)) ++details_;
        }
        cv_.notify_all();
    }
    bool Wait(const std::function<bool()>& done, std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, done);
    }
    int64_t Letters() {
        std::lock_guard lock(mutex_);
        return letters_;
    }
    // Under the sink's lock, from within Wait only.
    int64_t letters_ = 0;
    int online_ = 0;
    int64_t details_ = 0;
    std::vector<int16_t> requests_;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

TClientTimings BenchTimings() {
    TClientTimings t;
    t.Messaging.RetryTimeout = 1s;
    t.Messaging.PassInterval = 100ms;
    t.Messaging.ReceivePoll = 50ms;
    // A notice lost on the way is made good by the next Ping.
    t.PingInterval = 300ms;
    t.PingPoll = 20ms;
    t.FetchPacing = 5ms;
    return t;
}

struct TUserSide {
    TUserSide(const std::string& id, TLoopbackServer& server, const std::filesystem::path& root)
        : ID(id), Folder((root / id).string() + "/"), Engine(TEngineConfig{Folder, BenchTimings()}, Sink) {
        std::filesystem::create_directories(Folder);
        Engine.ReplaceUserKey(std::make_unique<TKey>(kKeyBits));
        Engine.Identity->UserID = id;
        Engine.ServerInfo = CloneObjectAs<TKeyPart, TWispStreamer>(server.Key()->Public.get());
        Engine.Router =
            std::make_unique<TClientRouter>(Engine, 4, std::to_string(server.Port()), "127.0.0.1");
        Engine.Router->Start(true);
        if (Engine.Router->AddUser(id, *Engine.UserKey()->Public, "Q", "A") != 0)
            throw Exception("no account");
        Engine.Router->Login(id);
        if (!Sink.Wait([&] { return Sink.online_ > 0; })) throw Exception("no login");
        Engine.StartPingThread();
    }
    const std::string ID;
    const std::string Folder;
    TBenchSink Sink;
    TClientEngine Engine;
};

struct TNetwork {
    TNetwork() {
        RegisterClientClasses();
        TLoopbackServerConfig config;
        config.KeyBits = kKeyBits;
        config.MailboxLimit = 100000;
        config.Timings = BenchTimings().Messaging;
        server = std::make_unique<TLoopbackServer>(config);
        server->Start();
        a = std::make_unique<TUserSide>("alice", *server, root);
        b = std::make_unique<TUserSide>("bob", *server, root);
        a->Engine.Router->RequestFriendship("bob", "bench");
        b->Sink.Wait([&] { return !b->Sink.requests_.empty(); });
        b->Engine.Router->ReplyFriendship("alice", frAccept);
        a->Sink.Wait([&] { return !a->Sink.requests_.empty(); });
        letter = TLetter::CreateText("alice", "", std::string(300, 'x') + " a short letter", "bob");
        bobKey = CloneObjectAs<TKeyPart, TWispStreamer>(b->Engine.UserKey()->Public.get());
    }
    ~TNetwork() {
        a.reset();
        b.reset();
        server.reset();
    }

    const TScratchFolder folder{"router_bench"};
    const std::filesystem::path root = folder.Path();
    std::unique_ptr<TLoopbackServer> server;
    std::unique_ptr<TUserSide> a, b;
    std::unique_ptr<TLetter> letter;
    std::unique_ptr<TKeyPart> bobKey;
};

// Made at first use and ended in main: the clients' threads end before the
// program's own teardown begins, which they might still use.
std::unique_ptr<TNetwork> network;

TNetwork& Net() {
    if (!network) network = std::make_unique<TNetwork>();
    return *network;
}

// ---- the references

double MedianMicros(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Micros(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Packing the letter for B and opening it as B does.
double PackAndOpenOnce() {
    TNetwork& n = Net();
    const std::shared_ptr<const TKey> bob = n.b->Engine.UserKey();
    const auto start = Clock::now();
    const auto packed = n.letter->PackPK(*n.bobKey);
    auto back = TDispatch::Unpack(packed.data(), packed.size(), "", bob->Private.get());
    benchmark::DoNotOptimize(back.get());
    return Micros(start);
}

class TAnswering : public TUDPConnection {
public:
    using TUDPConnection::TUDPConnection;
    ~TAnswering() override { Stop(); }

protected:
    void OnMessageArrived(std::unique_ptr<TUDPMessage> Msg) override {
        ReplyData(*Msg, Msg->Bytes(), Msg->TotalSize);
    }
};

// A bare call of the UDP layer with a letter-sized message, answered in kind
// on the listener's receiving thread.
class TBareCall {
public:
    TBareCall() : listener_(0, "0", "127.0.0.1") {
        listener_.Start(true);
        client_ = std::make_unique<TUDPConnection>(1, std::to_string(listener_.LocalPort()), "127.0.0.1");
        client_->Start(true);
        data_.assign(Net().letter->PackPK(*Net().bobKey).size() + 60, 0x5A);
    }
    ~TBareCall() {
        client_->Stop();
        listener_.Stop();
    }
    double Once() {
        const auto start = Clock::now();
        if (!client_->Call(data_.data(), static_cast<int32_t>(data_.size()))) throw Exception("no answer");
        return Micros(start);
    }

private:
    TAnswering listener_;
    std::unique_ptr<TUDPConnection> client_;
    std::vector<uint8_t> data_;
};

void BM_Reference_PackAndOpen(benchmark::State& state) {
    TNetwork& n = Net();
    const std::shared_ptr<const TKey> bob = n.b->Engine.UserKey();
    for (auto _ : state) {
        const auto packed = n.letter->PackPK(*n.bobKey);
        auto back = TDispatch::Unpack(packed.data(), packed.size(), "", bob->Private.get());
        benchmark::DoNotOptimize(back.get());
    }
}

void BM_Reference_CallRoundTrip(benchmark::State& state) {
    TBareCall call;
    for (auto _ : state)
        state.SetIterationTime(call.Once() / 1e6);
}

// A request of A's answered by the server, until A's event: one round trip
// through the workers of both routers.
void BM_Part_RequestThroughWorkers(benchmark::State& state) {
    TNetwork& n = Net();
    std::vector<double> times;
    for (auto _ : state) {
        int64_t before = 0;
        n.a->Sink.Wait([&] {
            before = n.a->Sink.details_;
            return true;
        });
        const auto start = Clock::now();
        n.a->Engine.Router->GetFriendDetails("bob");
        if (!n.a->Sink.Wait([&] { return n.a->Sink.details_ > before; })) {
            state.SkipWithError("no answer");
            break;
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        times.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    if (!times.empty()) state.counters["median_us"] = MedianMicros(times);
}

// ---- the letter

void BM_LetterLatency(benchmark::State& state) {
    TNetwork& n = Net();
    TBareCall call;
    // The parts are measured between the letters, so both see the same load.
    std::vector<double> letters, packs, calls;
    for (auto _ : state) {
        const int64_t before = n.b->Sink.Letters();
        const auto start = Clock::now();
        n.a->Engine.Router->SendMessage("bob", *n.letter, *n.bobKey);
        if (!n.b->Sink.Wait([&] { return n.b->Sink.letters_ > before; })) {
            state.SkipWithError("the letter did not arrive");
            break;
        }
        const double us = Micros(start);
        letters.push_back(us);
        state.SetIterationTime(us / 1e6);
        packs.push_back(PackAndOpenOnce());
        for (int i = 0; i < 3; ++i)
            calls.push_back(call.Once());
    }
    if (letters.empty()) return;
    const double reference = MedianMicros(packs) + 3 * MedianMicros(calls);
    state.counters["median_us"] = MedianMicros(letters);
    state.counters["reference_us"] = reference;
    state.counters["ratio"] = MedianMicros(letters) / reference;
}

void BM_LetterThroughput(benchmark::State& state) {
    TNetwork& n = Net();
    const std::shared_ptr<const TKey> bob = n.b->Engine.UserKey();
    const auto packed = n.letter->PackPK(*n.bobKey);
    double burstSeconds = 0, openSeconds = 0;
    for (auto _ : state) {
        const int64_t before = n.b->Sink.Letters();
        const auto start = Clock::now();
        for (int i = 0; i < kBurst; ++i)
            n.a->Engine.Router->SendMessage("bob", *n.letter, *n.bobKey);
        if (!n.b->Sink.Wait([&] { return n.b->Sink.letters_ >= before + kBurst; }, 120s)) {
            state.SkipWithError("letters went missing");
            break;
        }
        const double seconds = Micros(start) / 1e6;
        burstSeconds += seconds;
        state.SetIterationTime(seconds);
        // The same number opened by one thread, under the same load.
        const auto open = Clock::now();
        for (int i = 0; i < kBurst; ++i) {
            auto back = TDispatch::Unpack(packed.data(), packed.size(), "", bob->Private.get());
            benchmark::DoNotOptimize(back.get());
        }
        openSeconds += Micros(open) / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    if (burstSeconds > 0) state.counters["ratio"] = openSeconds / burstSeconds;
}

// One thread opening the same letter: the bound the throughput is held to.
void BM_Reference_OpenRate(benchmark::State& state) {
    TNetwork& n = Net();
    const std::shared_ptr<const TKey> bob = n.b->Engine.UserKey();
    const auto packed = n.letter->PackPK(*n.bobKey);
    for (auto _ : state) {
        auto back = TDispatch::Unpack(packed.data(), packed.size(), "", bob->Private.get());
        benchmark::DoNotOptimize(back.get());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Reference_PackAndOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_CallRoundTrip)
    ->UseManualTime()
    ->Iterations(FullOrSmoke(1000, 1))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_RequestThroughWorkers)
    ->UseManualTime()
    ->Iterations(FullOrSmoke(300, 1))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterLatency)->UseManualTime()->Iterations(FullOrSmoke(300, 1))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_OpenRate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterThroughput)->UseManualTime()->Iterations(FullOrSmoke(5, 1))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    network.reset();
    benchmark::Shutdown();
    return 0;
}
