// The connection behind relays: a lossy relay that drops, duplicates and
// reorders packets, and SOCKS 4 style relays by fixed mapping that put 10 bytes
// of their own in front of every datagram they hand back.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "UdpTesting.h"
#include "platform/Guid.h"

using namespace udptest;
using namespace std::chrono_literals;

namespace {

// Forward sends once, Drop sends nothing and Duplicate sends twice. Hold keeps the datagram back
// so it goes out after a later one, which reorders the stream.
enum class Action { Forward, Drop, Duplicate, Hold };

// Forwards what the client sends to a fixed target and what the target sends
// back to the client, acting on the client's n-th datagram by a script.
class Relay {
public:
    // What the target sends back reaches the client behind Prefix.
    Relay(uint16_t targetPort, std::function<Action(int)> script, std::vector<uint8_t> prefix = {})
        : target_(plat::TInetAddress::Loopback(targetPort)), script_(std::move(script)), prefix_(std::move(prefix)) {
        // Port 0 lets the system choose a free port, which Port reports for the client to aim at.
        socket_.Bind(0, "127.0.0.1");
        // The thread starts in the body, after every member is constructed, because Run uses all
        // of them.
        thread_ = std::thread([this] { Run(); });
    }
    // stop_ is set before Interrupt, so the loop sees the flag once its receive returns; join then
    // waits for the thread to end.
    ~Relay() {
        stop_ = true;
        socket_.Interrupt();
        thread_.join();
    }
    uint16_t Port() const { return socket_.LocalPort(); }
    // Counts every datagram from the client, including dropped and held ones, since the counter is
    // incremented before the script acts.
    int Forwarded() const { return forwarded_; }

private:
    void Run() {
        std::vector<uint8_t> buffer(65536);
        std::optional<std::vector<uint8_t>> held;
        int n = 0;
        while (!stop_) {
            // The wait is bounded, so the loop checks stop_ regularly even when nothing arrives.
            auto got = socket_.ReceiveFrom(buffer, 5);
            if (!got) {
                // A quiet moment releases any held datagram, so a held last packet is still
                // delivered.
                if (held) socket_.SendTo(target_, *held), held.reset();
                continue;
            }
            std::vector<uint8_t> d(buffer.begin(), buffer.begin() + static_cast<long>(got->Length));
            // Replies from the target skip the script and go, behind the prefix, to the last
            // client seen. Before any client has sent, they are dropped.
            if (got->Peer == target_) {
                std::vector<uint8_t> out = prefix_;
                out.insert(out.end(), d.begin(), d.end());
                if (client_) socket_.SendTo(*client_, out);
                continue;
            }
            client_ = got->Peer;
            ++forwarded_;
            // n numbers the client's datagrams from 0, so the script sees each index once.
            switch (script_(n++)) {
                case Action::Forward:
                    socket_.SendTo(target_, d);
                    break;
                case Action::Drop:
                    break;
                case Action::Duplicate:
                    socket_.SendTo(target_, d);
                    socket_.SendTo(target_, d);
                    break;
                case Action::Hold:
                    // A second Hold sends the earlier held datagram first, so at most one is kept
                    // back.
                    if (held) socket_.SendTo(target_, *held);
                    held = d;
                    continue;
            }
            // After any other action, the held datagram follows the one just handled and arrives
            // out of order.
            if (held) socket_.SendTo(target_, *held), held.reset();
        }
    }

    plat::TUDPSocket socket_;
    plat::TInetAddress target_;
    std::optional<plat::TInetAddress> client_;
    std::function<Action(int)> script_;
    std::vector<uint8_t> prefix_;
    std::atomic<bool> stop_{false};
    std::atomic<int> forwarded_{0};
    std::thread thread_;
};

class UDPRelayTest : public ::testing::Test {
protected:
    // clock is declared before timings because FastTimings(clock) reads it during construction.
    // Retries and passes only move when a test advances it.
    plat::ManualClock clock;
    TMessagingTimings timings = FastTimings(clock);
};

}  // namespace

TEST_F(UDPRelayTest, LostDuplicatedAndReorderedPacketsStillDeliverEveryMessage) {
    auto server = StartEchoListener(timings);
    Relay relay(server->LocalPort(), [&](int n) {
        // The checks run in order: 4 and 17 are dropped, then 1, 6, 11, 16… are duplicated, then
        // 3, 10, 24… are held. 31 matches both 5k+1 and 7k+3 and is duplicated.
        if (n == 4 || n == 17) return Action::Drop;
        if (n % 5 == 1) return Action::Duplicate;
        if (n % 7 == 3) return Action::Hold;
        return Action::Forward;
    });
    auto client = StartClient(relay.Port(), timings);
    std::map<TGUID, std::vector<uint8_t>> sent;
    for (int i = 0; i < 20; ++i) {
        const auto data = Bytes(static_cast<size_t>(900 + i * 97), static_cast<uint8_t>(i));
        const TGUID guid = plat::NewGuid();
        sent[guid] = data;
        client->Send(data.data(), static_cast<int32_t>(data.size()), TSendMode::smConfirmed, &guid);
    }
    // Each round waits up to 300 for the confirmations, then moves the clock 46 s and asks for
    // resends of whatever is still unconfirmed, for at most 10 rounds.
    for (int round = 0; round < 10 && client->WaitingCount() > 0; ++round) {
        WaitUntil([&] { return client->WaitingCount() == 0; }, 300);
        clock.Advance(46s);
        client->RetryMessages();
    }
    EXPECT_EQ(client->WaitingCount(), 0);
    auto seen = server->TakeArrived();
    std::map<TGUID, int> count;
    for (auto& m : seen) {
        ++count[m->GUID];
        ASSERT_TRUE(sent.count(m->GUID));
        EXPECT_EQ(m->Data, sent[m->GUID]);
    }
    // Every GUID sent arrived with its exact data; how often a message was delivered is not
    // checked.
    EXPECT_EQ(count.size(), sent.size());
}

TEST_F(UDPRelayTest, ConnectionThreadRunsPassesOnItsClock) {
    plat::TUDPSocket quiet;
    quiet.Bind(0, "127.0.0.1");
    timings.PassInterval = 3s;
    auto client = StartClient(quiet.LocalPort(), timings);
    client->Send("x", 1, TSendMode::smConfirmed);
    std::vector<uint8_t> buffer(600);
    // The first datagram goes out at once; with the clock standing still, nothing more comes
    // within 30.
    ASSERT_TRUE(quiet.ReceiveFrom(buffer, 2000));
    EXPECT_FALSE(quiet.ReceiveFrom(buffer, 30));
    clock.Advance(46s);
    // Advancing past the 3 s pass interval brings another datagram and at least one pass.
    ASSERT_TRUE(quiet.ReceiveFrom(buffer, 2000));
    EXPECT_TRUE(WaitUntil([&] { return client->Passes.load() >= 1; }));
}

// Through SOCKS 4 the first 10 bytes of every datagram are the relay's, whatever
// they hold: they are never read as a packet or as a SOCKS 5 header.
TEST_F(UDPRelayTest, Socks4RelaySkipsTenBytesWhateverTheyHold) {
    struct Case {
        const char* what;
        std::vector<uint8_t> prefix;
    };
    const std::vector<Case> cases{
        {"zeros", std::vector<uint8_t>(10, 0)},
        {"like a SOCKS 5 fragment", {0, 0, 5, 1, 127, 0, 0, 1, 0x12, 0x34}},
        {"like a SOCKS 5 header", {0, 0, 0, 1, 10, 9, 8, 7, 0x12, 0x34}},
        {"like a packet", {0x1F, 0x1F, 1, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"anything", {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = StartEchoListener(timings);
        // Each case gets a fresh listener and relay, so no state from an earlier prefix carries
        // over.
        Relay relay(server->LocalPort(), [](int) { return Action::Forward; }, c.prefix);
        // The client names the server; the datagrams go to the proxy as they are.
        RecordingConnection client(1, std::to_string(server->LocalPort()), "127.0.0.1", timings);
        client.UseSocks = true;
        client.SocksVersion = 4;
        client.SocksHost = "127.0.0.1";
        client.SocksPort = std::to_string(relay.Port());
        client.Start(true);
        ASSERT_TRUE(client.Active()) << client.ActivationError();
        const auto data = Bytes(1500);
        auto reply = client.Call(data.data(), 1500);
        ASSERT_TRUE(reply);
        // The reply equals what was sent only if exactly the relay's 10 bytes were stripped.
        EXPECT_EQ(reply->Data, data);
        // 1500 bytes take 4 packets, since 3 × 476 = 1428 falls short.
        EXPECT_EQ(relay.Forwarded(), 4);
    }
}
