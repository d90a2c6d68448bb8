// The reliable UDP layer on loopback against plain sendto/recvfrom of the same
// datagrams: 20,000 confirmed messages of 1 KiB from a client connection to a
// listener that answers each (both sides keep the same number of messages in
// flight), and the round trip of a call against a raw round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Smoke.h"
#include "messaging/MsgRouter.h"
#include "messaging/UDPConnection.h"
#include "platform/Guid.h"

namespace {

const int kMessages = FullOrSmoke(20000, 320);
// Messages in flight at once: the sender sends this many, then waits for as many answers.
constexpr int kWindow = 32;
constexpr int32_t kSize = 1024;

// The datagrams of one 1 KiB message, as the connection sends them.
std::vector<std::vector<uint8_t>> MessageDatagrams() {
    std::vector<std::vector<uint8_t>> out;
    const TGUID guid = plat::NewGuid();
    // Splits the message into chunks of at most 476 bytes: for 1024 bytes the starts are 0, 476,
    // 952 and the sizes 476, 476, 72.
    for (int32_t start = 0; start < kSize; start += 476) {
        const int32_t size = std::min<int32_t>(476, kSize - start);
        // Header, payload and trailer, all filled with 0x5A before the header is written over the
        // front.
        std::vector<uint8_t> d(udp::HeaderSize + size + udp::TrailerSize, 0x5A);
        // The header carries the message's guid, its total size, and the chunk's offset and size.
        udp::WritePacketHeader(d.data(), {udp::PacketMagic, 1, guid, kSize, start, size});
        out.push_back(std::move(d));
    }
    return out;
}

// A raw peer that answers the last datagram of each message with one small datagram.
class RawAnswerer {
public:
    RawAnswerer() {
        socket_.Bind(0, "127.0.0.1");
        // 4 MiB, so a whole window of datagrams can queue while the thread is busy.
        socket_.SetReceiveBufferSize(4 << 20);
        thread_ = std::thread([this] {
            std::vector<uint8_t> buffer(2048), answer(40, 1);
            while (!stop_) {
                // The 50 timeout lets the loop see stop_ even when nothing arrives.
                auto got = socket_.ReceiveFrom(buffer, 50);
                if (!got) continue;
                // Only datagrams under 512 bytes get an answer, which is how the short final chunk
                // is told from the full ones.
                if (got->Length < 512) socket_.SendTo(got->Peer, answer);
            }
        });
    }
    ~RawAnswerer() {
        stop_ = true;
        socket_.Interrupt();
        thread_.join();
    }
    uint16_t Port() const { return socket_.LocalPort(); }

private:
    plat::TUDPSocket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_RawExchange(benchmark::State& state) {
    RawAnswerer answerer;
    plat::TUDPSocket client;
    client.Bind(0, "127.0.0.1");
    client.SetReceiveBufferSize(4 << 20);
    const auto to = plat::TInetAddress::Loopback(answerer.Port());
    const auto datagrams = MessageDatagrams();
    std::vector<uint8_t> buffer(2048);
    for (auto _ : state) {
        // kMessages is sent in rounds of kWindow: 20,000 / 32 = 625 rounds, each waiting for one
        // answer per message.
        for (int sent = 0; sent < kMessages; sent += kWindow) {
            for (int i = 0; i < kWindow; ++i)
                for (const auto& d : datagrams)
                    client.SendTo(to, d);
            // A lost answer costs the 1000 timeout and marks the run as failed, but the round goes
            // on.
            for (int i = 0; i < kWindow; ++i)
                if (!client.ReceiveFrom(buffer, 1000)) state.SkipWithError("raw answer lost");
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// Counts confirmations and lets the sender wait for a whole window.
class BenchClient : public TUDPConnection {
public:
    using TUDPConnection::TUDPConnection;
    ~BenchClient() override { Stop(); }
    // Returns after 10 seconds even if the count is not reached; a shortfall shows later through
    // WaitingCount.
    void WaitFor(int64_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count; });
    }
    int64_t Arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

protected:
    // Each message the connection delivers counts as one arrival; the notify comes after the lock
    // is released.
    void OnMessageArrived(std::unique_ptr<TUDPMessage>) override {
        {
            std::lock_guard lock(mutex_);
            ++arrived_;
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int64_t arrived_ = 0;
};

class AnsweringListener : public TUDPConnection {
public:
    using TUDPConnection::TUDPConnection;
    ~AnsweringListener() override { Stop(); }

protected:
    // Every message gets one short reply, the arrival BenchClient counts.
    void OnMessageArrived(std::unique_ptr<TUDPMessage> Msg) override { ReplyString(*Msg, "ok"); }
};

class AnsweringRouter;
class AnsweringWorker : public TMsgWorker {
public:
    using TMsgWorker::TMsgWorker;
    void HandleMessage(std::unique_ptr<TUDPMessage> Msg) override { ReplyString(*Msg, "ok"); }
};
class AnsweringRouter : public TMsgRouter {
public:
    using TMsgRouter::TMsgRouter;
    ~AnsweringRouter() override { Stop(); }

protected:
    // Each worker the router creates replies as the listener does, so router and listener runs
    // differ only in how the server handles messages.
    std::unique_ptr<TMsgWorker> CreateWorker() override { return std::make_unique<AnsweringWorker>(*this); }
};

template <class Server>
void RunConfirmed(benchmark::State& state, Server& server) {
    server.Start(true);
    BenchClient client(1, std::to_string(server.LocalPort()), "127.0.0.1");
    client.Start(true);
    std::vector<uint8_t> data(kSize, 0x5A);
    for (auto _ : state) {
        // Arrivals accumulate across iterations on the same client, so targets are counted from
        // this base.
        const int64_t base = client.Arrived();
        for (int sent = 0; sent < kMessages; sent += kWindow) {
            for (int i = 0; i < kWindow; ++i)
                client.Send(data.data(), kSize, TSendMode::smConfirmed);
            // Waits until every message sent so far in this iteration has been answered before the
            // next window goes out.
            client.WaitFor(base + sent + kWindow);
        }
        // Messages still waiting for confirmation after the last window mean some were not
        // confirmed.
        if (client.WaitingCount() != 0) state.SkipWithError("confirmations lost");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ConfirmedToListener(benchmark::State& state) {
    AnsweringListener server(0, "0", "");
    RunConfirmed(state, server);
}

void BM_ConfirmedToRouter(benchmark::State& state) {
    AnsweringRouter server(static_cast<int32_t>(state.range(0)), 0, "0", "");
    RunConfirmed(state, server);
}

// One message's datagrams and one answer per iteration, the raw floor for BM_CallRoundTrip.
void BM_RawRoundTrip(benchmark::State& state) {
    RawAnswerer answerer;
    plat::TUDPSocket client;
    client.Bind(0, "127.0.0.1");
    const auto to = plat::TInetAddress::Loopback(answerer.Port());
    const auto datagrams = MessageDatagrams();
    std::vector<uint8_t> buffer(2048);
    for (auto _ : state) {
        for (const auto& d : datagrams)
            client.SendTo(to, d);
        if (!client.ReceiveFrom(buffer, 1000)) state.SkipWithError("raw answer lost");
    }
}

void BM_CallRoundTrip(benchmark::State& state) {
    AnsweringListener server(0, "0", "");
    server.Start(true);
    BenchClient client(1, std::to_string(server.LocalPort()), "127.0.0.1");
    client.Start(true);
    std::vector<uint8_t> data(kSize, 0x5A);
    for (auto _ : state)
        if (!client.Call(data.data(), kSize)) state.SkipWithError("call unanswered");
}

}  // namespace

// Few fixed iterations, as each sends all kMessages; real time because the work also runs on other
// threads.
BENCHMARK(BM_RawExchange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(FullOrSmoke(3, 1));
BENCHMARK(BM_ConfirmedToListener)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(FullOrSmoke(3, 1));
BENCHMARK(BM_ConfirmedToRouter)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(FullOrSmoke(3, 1));
BENCHMARK(BM_RawRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
