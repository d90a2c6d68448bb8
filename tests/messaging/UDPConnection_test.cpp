/*
 * Exercises TUDPConnection's datagram layer through the RecordingConnection, StartClient and
 * StartEchoListener helpers. The areas covered are segmentation into packets of at most 476 data
 * bytes, confirmed sends with retries and failure, calls with time-outs, and reassembly and
 * reaping of incomplete messages. It also covers dropping of malformed or relay-fragmented
 * datagrams, the cap on incoming messages, and activation failure. A RawPeer socket serves as the
 * far side whenever a test must see or forge raw packets, and MakePacket builds those packets with
 * udp::WritePacketHeader. Time comes from a ManualClock inside the fixture's timings, so retry and
 * reap passes run only after clock.Advance and an explicit call.
 */
#include "messaging/UDPConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "UdpTesting.h"
#include "platform/Guid.h"

using namespace udptest;
using namespace std::chrono_literals;

namespace {

// A bare socket on 127.0.0.1 that records the datagrams sent to it.
struct RawPeer {
    plat::TUDPSocket socket;
    // Port 0 lets the system choose a port, which Port then reports.
    RawPeer() { socket.Bind(0, "127.0.0.1"); }
    uint16_t Port() const { return socket.LocalPort(); }
    // Returns nullopt on time-out. Otherwise it returns the datagram trimmed to its length and
    // records the sender in last, so the test can answer it.
    std::optional<std::vector<uint8_t>> Receive(int timeoutMs = 2000) {
        // 65536 bytes is enough for any UDP datagram.
        std::vector<uint8_t> buffer(65536);
        auto got = socket.ReceiveFrom(buffer, timeoutMs);
        if (!got) return std::nullopt;
        buffer.resize(got->Length);
        last = got->Peer;
        return buffer;
    }
    plat::TInetAddress last;
};

// Header, then data, then a zeroed trailer. Total and start are written as given, so tests can
// forge inconsistent packets. The receiving side accepts the zero trailer in these tests.
std::vector<uint8_t> MakePacket(const TGUID& guid, int32_t total, int32_t start,
                                const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(udp::HeaderSize + data.size() + udp::TrailerSize, 0);
    udp::WritePacketHeader(out.data(),
                           {udp::PacketMagic, 1, guid, total, start, static_cast<int32_t>(data.size())});
    if (!data.empty()) std::memcpy(out.data() + udp::HeaderSize, data.data(), data.size());
    return out;
}

class UDPConnectionTest : public ::testing::Test {
protected:
    // The timings are built from this clock, so the clock must be declared first, because members
    // are initialised in declaration order.
    plat::ManualClock clock;
    TMessagingTimings timings = FastTimings(clock);
};

}  // namespace

TEST_F(UDPConnectionTest, SegmentsAtThePacketBoundaries) {
    RawPeer peer;
    auto client = StartClient(peer.Port(), timings);
    ASSERT_TRUE(client->Active()) << client->ActivationError();
    // Sizes on both sides of the packet boundaries: 476 fits in one packet, 477 and 952 need two,
    // and 953 needs three. 20480 needs 44 packets: 43 full packets plus 12 bytes.
    for (int32_t size : {1, 475, 476, 477, 952, 953, 20480}) {
        // The fill byte is the size truncated to a byte, so the messages differ from one another.
        const auto data = Bytes(static_cast<size_t>(size), static_cast<uint8_t>(size));
        const TGUID guid = plat::NewGuid();
        client->Send(data.data(), size, TSendMode::smSend, &guid);
        std::vector<uint8_t> joined;
        const size_t packets = udp::PacketCount(static_cast<size_t>(size));
        for (size_t i = 0; i < packets; ++i) {
            auto d = peer.Receive();
            ASSERT_TRUE(d) << size << " packet " << i;
            // Every packet carries 476 bytes except the last; for 953 the chunks are 476, 476 and
            // 1.
            const size_t chunk = std::min<size_t>(476, static_cast<size_t>(size) - i * 476);
            // Each datagram is its chunk plus 36 bytes of framing, and the data begins at byte 32.
            ASSERT_EQ(d->size(), chunk + 36) << size;
            const auto h = udp::ReadPacketHeader(*d);
            EXPECT_EQ(h.Magic, 0x1F1F);
            EXPECT_EQ(h.Version, 1);
            EXPECT_EQ(h.GUID, guid);
            EXPECT_EQ(h.TotalSize, size);
            EXPECT_EQ(h.Start, static_cast<int32_t>(i * 476));
            joined.insert(joined.end(), d->begin() + 32, d->begin() + 32 + static_cast<long>(chunk));
        }
        EXPECT_EQ(joined, data) << size;
    }
    // Nothing goes out for an empty message; a message receivers would drop
    // is refused before anything is sent.
    client->Send(nullptr, 0, TSendMode::smSend);
    const auto big = Bytes(20481);
    // 20481 is one byte over the 20480 accepted above. It must be refused with nothing left
    // waiting.
    EXPECT_THROW(client->Send(big.data(), 20481, TSendMode::smConfirmed), EUDPConnection);
    EXPECT_EQ(client->WaitingCount(), 0);
    // Nothing more arrives, which also shows that the empty send produced no packet.
    EXPECT_FALSE(peer.Receive(50));
    // 54 packets in total. The bytes count data only, without framing, and leaves out the empty
    // and the refused messages: 23814.
    EXPECT_EQ(client->PacketsSent.load(), 1 + 1 + 1 + 2 + 2 + 3 + 44);
    EXPECT_EQ(client->BytesSent.load(), 1 + 475 + 476 + 477 + 952 + 953 + 20480);
}

// SendString sends the terminating zero, so "abc" has a TotalSize of 4.
TEST_F(UDPConnectionTest, SendStringCarriesItsZeroByte) {
    RawPeer peer;
    auto client = StartClient(peer.Port(), timings);
    client->SendString("abc", TSendMode::smSend);
    auto d = peer.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(udp::ReadPacketHeader(*d).TotalSize, 4);
    EXPECT_EQ(std::vector<uint8_t>(d->begin() + 32, d->begin() + 36),
              (std::vector<uint8_t>{'a', 'b', 'c', 0}));
}

// The echo listener confirms the message. 3 packets is the 476 + 476 + 48 split of 1000 bytes sent
// once; 46 s is past the retry interval, so a holder still waiting would have been sent again.
TEST_F(UDPConnectionTest, ConfirmedMessageAnswered) {
    auto server = StartEchoListener(timings);
    auto client = StartClient(server->LocalPort(), timings);
    const auto data = Bytes(1000);
    const TGUID guid = plat::NewGuid();
    client->Send(data.data(), 1000, TSendMode::smConfirmed, &guid);
    ASSERT_TRUE(WaitUntil([&] { return client->ArrivedCount() == 1; }));
    EXPECT_EQ(client->WaitingCount(), 0);
    auto got = client->TakeArrived();
    EXPECT_EQ(got[0]->GUID, guid);
    EXPECT_EQ(got[0]->Data, data);
    // Answered in time: a later retry pass sends nothing again.
    clock.Advance(46s);
    client->RetryMessages();
    EXPECT_EQ(client->PacketsSent.load(), 3);
    auto seen = server->TakeArrived();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->PeerHost, "127.0.0.1");
}

// One first send plus ten resends. A wait of 44 s is not yet due and 46 s is; twelve due passes
// are more than enough to use up the retries. The holder fails with a RetryCount of 10 and leaves
// the waiting list.
TEST_F(UDPConnectionTest, ConfirmedMessageUnansweredIsSentElevenTimesThenFails) {
    RawPeer peer;
    auto client = StartClient(peer.Port(), timings);
    const auto data = Bytes(500);
    const TGUID guid = plat::NewGuid();
    client->Send(data.data(), 500, TSendMode::smConfirmed, &guid);
    int transmissions = 0;
    // 500 bytes go out as two packets, so only packets with a Start of 0 are counted as
    // transmissions.
    auto drain = [&] {
        // Waits up to 2000 ms for the first send, then uses 20 ms to collect whatever else
        // follows.
        while (auto d = peer.Receive(transmissions == 0 ? 2000 : 20)) {
            EXPECT_EQ(udp::ReadPacketHeader(*d).GUID, guid);
            if (udp::ReadPacketHeader(*d).Start == 0) ++transmissions;
        }
    };
    drain();
    EXPECT_EQ(transmissions, 1);
    // Not yet due.
    clock.Advance(44s);
    client->RetryMessages();
    drain();
    EXPECT_EQ(transmissions, 1);
    for (int i = 0; i < 12; ++i) {
        clock.Advance(46s);
        client->RetryMessages();
        drain();
    }
    EXPECT_EQ(transmissions, 11);
    ASSERT_EQ(client->FailedCount(), 1u);
    auto failed = client->TakeFailed();
    EXPECT_EQ(failed[0]->RetryCount, 10);
    EXPECT_EQ(failed[0]->GUID, guid);
    EXPECT_EQ(failed[0]->Data, data);
    EXPECT_EQ(client->WaitingCount(), 0);
}

// An empty confirmed message is held even though no packet goes out. With MaxRetries at 2, three
// due passes fail it.
TEST_F(UDPConnectionTest, EmptyConfirmedMessageIsHeldAndFails) {
    RawPeer peer;
    timings.MaxRetries = 2;
    auto client = StartClient(peer.Port(), timings);
    client->Send(nullptr, 0, TSendMode::smConfirmed);
    EXPECT_EQ(client->WaitingCount(), 1);
    for (int i = 0; i < 3; ++i) {
        clock.Advance(46s);
        client->RetryMessages();
    }
    EXPECT_EQ(client->FailedCount(), 1u);
    EXPECT_FALSE(peer.Receive(20));
}

// Withdraw returns true only the first time and false for an unknown GUID. With MaxRetries at 1,
// the first pass resends kept once and the second pass fails it.
TEST_F(UDPConnectionTest, AWithdrawnMessageIsNeitherSentAgainNorFailed) {
    RawPeer peer;
    timings.MaxRetries = 1;
    auto client = StartClient(peer.Port(), timings);
    const TGUID kept = plat::NewGuid(), withdrawn = plat::NewGuid();
    client->Send("k", 1, TSendMode::smConfirmed, &kept);
    client->Send("w", 1, TSendMode::smConfirmed, &withdrawn);
    ASSERT_TRUE(peer.Receive(1000));
    ASSERT_TRUE(peer.Receive(1000));
    EXPECT_TRUE(client->Withdraw(withdrawn));
    EXPECT_FALSE(client->Withdraw(withdrawn));
    EXPECT_FALSE(client->Withdraw(plat::NewGuid()));
    EXPECT_EQ(client->WaitingCount(), 1);
    for (int i = 0; i < 2; ++i) {
        clock.Advance(46s);
        client->RetryMessages();
    }
    // Only the other one was sent again, and only it failed.
    ASSERT_TRUE(peer.Receive(1000));
    EXPECT_FALSE(peer.Receive(20));
    ASSERT_EQ(client->FailedCount(), 1u);
    EXPECT_EQ(client->TakeFailed()[0]->GUID, kept);
    EXPECT_EQ(client->WaitingCount(), 0);
}

TEST_F(UDPConnectionTest, FailureHookMaySendAgain) {
    // The client's hook sends the data again as a new confirmed message, from
    // inside the retry pass.
    struct Resender : RecordingConnection {
        using RecordingConnection::RecordingConnection;
        std::atomic<int> failures{0};
        ~Resender() override { Stop(); }
        // Only the first failure sends again. The resend is a new held message, which is why
        // WaitingCount is 1 after the first pass and 0 after the second failure.
        void OnMessageFailed(std::unique_ptr<TWaitingMsgHolder> Holder) override {
            if (failures++ == 0) Send(Holder->Bytes(), Holder->TotalSize, TSendMode::smConfirmed);
        }
    };
    RawPeer peer;
    // With MaxRetries at 0, the first due pass fails the message without resending it.
    timings.MaxRetries = 0;
    Resender client(1, std::to_string(peer.Port()), "127.0.0.1", timings);
    client.Start(true);
    client.Send("x", 1, TSendMode::smConfirmed);
    clock.Advance(46s);
    client.RetryMessages();
    EXPECT_EQ(client.failures.load(), 1);
    EXPECT_EQ(client.WaitingCount(), 1);
    clock.Advance(46s);
    client.RetryMessages();
    EXPECT_EQ(client.failures.load(), 2);
    EXPECT_EQ(client.WaitingCount(), 0);
}

TEST_F(UDPConnectionTest, CallAnsweredLateAndUnanswered) {
    auto server = StartEchoListener(timings);
    auto client = StartClient(server->LocalPort(), timings);
    const auto data = Bytes(3000);
    // A 3000-byte call answered by the echo listener: the reply goes to the caller, not to the
    // arrived list.
    auto reply = client->Call(data.data(), 3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data, data);
    EXPECT_EQ(client->ArrivedCount(), 0u);
    EXPECT_EQ(client->WaitingCount(), 0);

    // Unanswered: the listener keeps quiet; the call gives up at its time-out.
    server->Answering = false;
    auto pending = std::async(std::launch::async, [&] { return client->Call("q", 1); });
    // An ArrivedCount of 2 means the listener has received the second call as well as the first.
    ASSERT_TRUE(WaitUntil([&] { return server->ArrivedCount() == 2; }));
    // The call is still waiting after 20 ms, because only moving the manual clock can end it.
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    clock.Advance(timings.CallTimeout + 1s);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(client->WaitingCount(), 0);

    // The reply comes after the caller gave up: an ordinary message.
    auto asked = server->TakeArrived();
    // The late reply keeps the call's GUID but arrives as an ordinary message. AsString includes
    // the terminating zero, hence the five-character expected string.
    server->ReplyString(*asked.back(), "late");
    ASSERT_TRUE(WaitUntil([&] { return client->ArrivedCount() == 1; }));
    auto late = client->TakeArrived();
    EXPECT_EQ(late[0]->GUID, asked.back()->GUID);
    EXPECT_EQ(late[0]->AsString(), std::string("late", 5));
}

TEST_F(UDPConnectionTest, CallTimeOutCountsFromWhenTheCallWasMade) {
    // The clock moves as soon as the call is held, before its caller has
    // necessarily sent anything or begun to wait.
    RawPeer peer;
    auto client = StartClient(peer.Port(), timings);
    auto pending = std::async(std::launch::async, [&] { return client->Call("q", 1); });
    // Waits until the call is held before moving the clock.
    ASSERT_TRUE(WaitUntil([&] { return client->WaitingCount() == 1; }));
    clock.Advance(timings.CallTimeout + 1s);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(client->WaitingCount(), 0);
}

TEST_F(UDPConnectionTest, CallGivesUpWhenItsResendsRunOut) {
    RawPeer peer;
    // With no retries and a 30 s retry interval, a pass at 31 s fails the held message, and the
    // call returns empty long before CallTimeout.
    timings.MaxRetries = 0;
    timings.RetryTimeout = 30s;
    auto client = StartClient(peer.Port(), timings);
    auto pending = std::async(std::launch::async, [&] { return client->Call("q", 1); });
    ASSERT_TRUE(peer.Receive());
    clock.Advance(31s);
    client->RetryMessages();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(client->WaitingCount(), 0);
}

TEST_F(UDPConnectionTest, StoppingWakesAWaitingCall) {
    RawPeer peer;
    auto client = StartClient(peer.Port(), timings);
    auto pending = std::async(std::launch::async, [&] { return client->Call("q", 1); });
    ASSERT_TRUE(peer.Receive());
    // Stopping must release the blocked caller with no reply and leave the connection refusing new
    // sends.
    client->Stop();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(client->State(), csStopped);
    EXPECT_THROW(client->Send("x", 1, TSendMode::smSend), EUDPConnection);
}

TEST_F(UDPConnectionTest, DuplicateReplySettlesTheCallOnce) {
    // The peer answers the original and a re-send: the caller gets the first,
    // the second is an ordinary message.
    RawPeer peer;
    auto client = StartClient(peer.Port(), timings);
    auto pending = std::async(std::launch::async, [&] { return client->Call("q", 1); });
    auto asked = peer.Receive();
    ASSERT_TRUE(asked);
    const TGUID guid = udp::ReadPacketHeader(*asked).GUID;
    // Two forged replies share the call's GUID. The first settles the call, and the second must
    // arrive as an ordinary message.
    const auto one = MakePacket(guid, 3, 0, {'o', 'n', 'e'});
    const auto two = MakePacket(guid, 3, 0, {'t', 'w', 'o'});
    peer.socket.SendTo(peer.last, one);
    auto reply = pending.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->AsString(), "one");
    peer.socket.SendTo(peer.last, two);
    ASSERT_TRUE(WaitUntil([&] { return client->ArrivedCount() == 1; }));
    EXPECT_EQ(client->TakeArrived()[0]->AsString(), "two");
}

// 600 bytes need two packets, and only the first (476 bytes) is sent. Reaping at 9.9 s keeps the
// partial message and reaping at 10.1 s removes it, so the reap age lies between the two.
TEST_F(UDPConnectionTest, IncompleteMessagesAreReaped) {
    auto server = std::make_unique<RecordingConnection>(0, "0", "", timings);
    server->Start(true);
    RawPeer peer;
    const auto data = Bytes(600);
    const TGUID guid = plat::NewGuid();
    const plat::TInetAddress to = plat::TInetAddress::Loopback(server->LocalPort());
    peer.socket.SendTo(to, MakePacket(guid, 600, 0, std::vector<uint8_t>(data.begin(), data.begin() + 476)));
    ASSERT_TRUE(WaitUntil([&] { return server->IncomingCount() == 1; }));
    clock.Advance(9900ms);
    server->ReapMessages();
    EXPECT_EQ(server->IncomingCount(), 1);
    clock.Advance(200ms);
    server->ReapMessages();
    EXPECT_EQ(server->IncomingCount(), 0);
    // The last packet alone now begins a new message that never completes.
    peer.socket.SendTo(to, MakePacket(guid, 600, 476, std::vector<uint8_t>(data.begin() + 476, data.end())));
    ASSERT_TRUE(WaitUntil([&] { return server->IncomingCount() == 1; }));
    EXPECT_EQ(server->ArrivedCount(), 0u);
}

// Five forged bad datagrams, plus the good one with its first byte changed, give six drops. Adding
// the intact good one makes seven received.
TEST_F(UDPConnectionTest, MalformedDatagramsAreDropped) {
    auto server = std::make_unique<RecordingConnection>(0, "0", "", timings);
    server->Start(true);
    RawPeer peer;
    const plat::TInetAddress to = plat::TInetAddress::Loopback(server->LocalPort());
    const TGUID guid = plat::NewGuid();
    auto good = MakePacket(guid, 5, 0, {'h', 'e', 'l', 'l', 'o'});
    std::vector<std::vector<uint8_t>> bad = {
        {0x1F},
        std::vector<uint8_t>(good.begin(), good.begin() + 33),  // data cut off
        MakePacket(guid, 20481, 0, {'x'}),
        MakePacket(guid, -5, 0, {}),
        MakePacket(guid, 0, 0, {}),
    };
    bad.push_back(good);
    bad.back()[0] = 0;
    for (const auto& d : bad)
        peer.socket.SendTo(to, d);
    peer.socket.SendTo(to, good);
    ASSERT_TRUE(WaitUntil([&] { return server->ArrivedCount() == 1; }));
    EXPECT_EQ(server->TakeArrived()[0]->AsString(), "hello");
    EXPECT_EQ(server->IncomingCount(), 0);
    EXPECT_EQ(server->PacketsReceived.load(), 7);
    EXPECT_EQ(server->PacketsDropped.load(), 6);
}

TEST_F(UDPConnectionTest, RelayFragmentsAreDropped) {
    // Fed straight in: only what the relay put in front of the packet matters.
    RecordingConnection client(1, "4100", "127.0.0.1", timings);
    // Packets are fed straight to PacketArrived, so no socket is started.
    client.UseSocks = true;
    const auto packet = MakePacket(plat::NewGuid(), 2, 0, {'o', 'k'});
    auto framed = [&](uint8_t fragment) {
        // The ten bytes before the packet follow the SOCKS5 UDP request header, and only the
        // fragment byte varies. Any nonzero fragment, including 0x81, gets the datagram dropped.
        // The port in this header, not the relay's 1080, becomes PeerPort.
        std::vector<uint8_t> d{0, 0, fragment, 1, 127, 0, 0, 1, 0x10, 0x04};
        d.insert(d.end(), packet.begin(), packet.end());
        return d;
    };
    client.PacketArrived(framed(1), "127.0.0.1", "1080");
    client.PacketArrived(framed(0x81), "127.0.0.1", "1080");
    EXPECT_EQ(client.ArrivedCount(), 0u);
    EXPECT_EQ(client.PacketsDropped.load(), 2);
    client.PacketArrived(framed(0), "127.0.0.1", "1080");
    ASSERT_EQ(client.ArrivedCount(), 1u);
    EXPECT_EQ(client.TakeArrived()[0]->PeerPort, "4100");
}

TEST_F(UDPConnectionTest, IncomingIsCapped) {
    // Five first packets, each from a distinct 900-byte message, each start an incomplete message.
    // With MaxIncoming at 3, three are kept and two are dropped.
    timings.MaxIncoming = 3;
    auto server = std::make_unique<RecordingConnection>(0, "0", "", timings);
    server->Start(true);
    RawPeer peer;
    const plat::TInetAddress to = plat::TInetAddress::Loopback(server->LocalPort());
    for (int i = 0; i < 5; ++i)
        peer.socket.SendTo(to, MakePacket(plat::NewGuid(), 900, 0, Bytes(476)));
    // A datagram is counted as received before it is taken or dropped.
    ASSERT_TRUE(WaitUntil([&] { return server->IncomingCount() + server->PacketsDropped.load() == 5; }));
    EXPECT_EQ(server->IncomingCount(), 3);
    EXPECT_EQ(server->PacketsDropped.load(), 2);
}

TEST_F(UDPConnectionTest, ActivationFailureIsReported) {
    RawPeer taken;
    // Binding the listener to a port RawPeer already holds makes activation fail.
    RecordingConnection listener(0, std::to_string(taken.Port()), "", timings);
    listener.Start(true);
    // A start-up that waits for the state to leave "created" does not wait forever,
    // and whoever hears of the failure already sees the state left.
    EXPECT_NE(listener.State(), csCreated);
    EXPECT_NE(listener.StateAtActivationReport(), csCreated);
    EXPECT_FALSE(listener.Active());
    EXPECT_FALSE(listener.ActivationError().empty());
    EXPECT_EQ(listener.ActivationReport(), listener.ActivationError());
    ASSERT_TRUE(WaitUntil([&] { return listener.State() == csStopped; }));
    EXPECT_THROW(listener.Send("x", 1, TSendMode::smConfirmed), EUDPConnection);
    EXPECT_EQ(listener.WaitingCount(), 0);
}

TEST_F(UDPConnectionTest, ManySendersEveryMessageSettled) {
    auto server = StartEchoListener(timings);
    auto client = StartClient(server->LocalPort(), timings);
    constexpr int kThreads = 5, kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Messages of 100, 500 and 900 bytes, which need 1, 2 and 2 packets; 1000
                // confirmed messages in total.
                const auto data = Bytes(static_cast<size_t>(100 + (i % 3) * 400), static_cast<uint8_t>(t));
                client->Send(data.data(), static_cast<int32_t>(data.size()), TSendMode::smConfirmed);
            }
        });
    for (auto& s : senders)
        s.join();
    // A datagram lost in a burst is recovered by the retry pass.
    for (int round = 0; round < 20 && client->WaitingCount() > 0; ++round) {
        WaitUntil([&] { return client->WaitingCount() == 0; }, 500);
        clock.Advance(46s);
        client->RetryMessages();
    }
    EXPECT_EQ(client->WaitingCount(), 0);
    // A holder is settled just before its confirmation reaches the hook.
    std::set<TGUID> distinct;
    // Echoed confirmations arrive as messages. Resends can bring the same GUID twice, so the set
    // counts each message once.
    WaitUntil([&] {
        for (auto& m : client->TakeArrived())
            distinct.insert(m->GUID);
        return distinct.size() == static_cast<size_t>(kThreads * kEach);
    });
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}
