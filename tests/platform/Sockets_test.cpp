/*
 * Exercises the socket layer end to end on the loopback interface: port and address parsing, name
 * resolution, a bare UDP socket, and the client and server built on it. Each check sends real
 * datagrams and waits with a bounded time-out. A bound of kWait milliseconds stands for "at once",
 * and short waits stand for "nothing arrives". The server checks cover handler failures, datagrams
 * over the buffer size, and a handler that is quiet once Stop returns.
 */
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using plat::TInetAddress;

namespace {

// Copies the characters as bytes, with no terminator.
std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Generous bound for waits that should succeed at once.
constexpr int kWait = 5000;

TEST(SocketAddresses, ParsePort) {
    EXPECT_EQ(plat::ParsePort("0"), 0);
    EXPECT_EQ(plat::ParsePort("4100"), 4100);
    EXPECT_EQ(plat::ParsePort("65535"), 65535);
    // Each text fails for a different reason: empty, out of range, a sign, a trailing letter, a
    // leading space.
    for (const char* bad : {"", "65536", "-1", "12a", " 80", "100000", "99999"})
        EXPECT_THROW(plat::ParsePort(bad), plat::ESocketError) << bad;
}

TEST(SocketAddresses, ParsesAndResolves) {
    auto v4 = plat::ParseIPv4("192.0.2.7");
    ASSERT_TRUE(v4);
    EXPECT_EQ(*v4, (std::array<uint8_t, 4>{192, 0, 2, 7}));
    EXPECT_FALSE(plat::ParseIPv4("192.0.2"));
    EXPECT_FALSE(plat::ParseIPv4("::1"));
    // The view is 8 bytes long with a NUL at the end; the whole length counts, so the NUL makes it
    // invalid.
    EXPECT_FALSE(plat::ParseIPv4(std::string_view("1.2.3.4\0", 8)));
    EXPECT_TRUE(plat::ParseIPv6("::1"));
    EXPECT_TRUE(plat::ParseIPv6("fe80::1"));
    EXPECT_FALSE(plat::ParseIPv6("srv.example"));

    TInetAddress local = plat::ResolveHost("127.0.0.1", 4100);
    EXPECT_EQ(local, TInetAddress::Loopback(4100));
    EXPECT_EQ(local.HostText(), "127.0.0.1");
    EXPECT_EQ(local.ToString(), "127.0.0.1:4100");
    // Only the prefix is compared, since localhost may resolve to any 127.x address.
    EXPECT_EQ(plat::ResolveHost("localhost", 7).HostText().substr(0, 4), "127.");
    EXPECT_EQ(plat::LocalAddressTowards(TInetAddress::Loopback(4100)).HostText(), "127.0.0.1");
    // An empty host is a resolve error, not the loopback address.
    EXPECT_THROW(plat::ResolveHost("", 1), plat::EResolveError);
    // A name under the reserved .invalid domain can never resolve.
    EXPECT_THROW(plat::ResolveHost("no-such-host.invalid", 1), plat::EResolveError);
}

TEST(UDPSocket, SendsReceivesAndTimesOut) {
    plat::TUDPSocket a, b;
    a.Bind(0, "127.0.0.1");
    b.Bind(0, "127.0.0.1");
    // Binding port 0 lets the system choose, and LocalPort reports the port it chose.
    ASSERT_NE(b.LocalPort(), 0);

    std::vector<uint8_t> buffer(16);
    // An empty result means the 10 ms wait passed with no datagram.
    EXPECT_FALSE(b.ReceiveFrom(buffer, 10));  // nothing there: time-out

    a.SendTo(b.LocalAddress(), Bytes("hello"));
    auto got = b.ReceiveFrom(buffer, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Length, 5u);
    EXPECT_FALSE(got->Truncated);
    EXPECT_EQ(got->Peer, a.LocalAddress());
    EXPECT_EQ(Text(std::span(buffer).first(5)), "hello");

    // An empty datagram is a datagram, not a time-out.
    a.SendTo(b.LocalAddress(), {});
    got = b.ReceiveFrom(buffer, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Length, 0u);

    // A datagram longer than the buffer is reported with its full length.
    a.SendTo(b.LocalAddress(), std::vector<uint8_t>(40, 7));
    got = b.ReceiveFrom(buffer, kWait);
    ASSERT_TRUE(got);
    // Length is the datagram's full 40 bytes, not the 16 that fit into the buffer.
    EXPECT_TRUE(got->Truncated);
    EXPECT_EQ(got->Length, 40u);
}

TEST(UDPSocket, BindingATakenPortFails) {
    plat::TUDPSocket a, b;
    a.Bind(0, "127.0.0.1");
    // Reusing a's port on the same host must throw rather than share the port.
    EXPECT_THROW(b.Bind(a.LocalPort(), "127.0.0.1"), plat::ESocketError);
}

TEST(UDPSocket, InterruptEndsAWaitWithoutLimit) {
    plat::TUDPSocket socket;
    socket.Bind(0, "127.0.0.1");
    std::vector<uint8_t> buffer(8);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        // An endless wait returns empty only because Interrupt ends it.
        EXPECT_FALSE(socket.ReceiveFrom(buffer, plat::kInfinite));
        returned = true;
    });
    // This may run before the thread starts waiting; the check further down shows an early wake-up
    // still ends the next wait.
    socket.Interrupt();
    waiter.join();
    EXPECT_TRUE(returned);
    // A wake-up given before anyone waits ends the next wait; it is consumed.
    socket.Interrupt();
    EXPECT_FALSE(socket.ReceiveFrom(buffer, plat::kInfinite));
    // The earlier wake-up is used up, so this wait runs its full 1 ms.
    EXPECT_FALSE(socket.ReceiveFrom(buffer, 1));
}

TEST(IdUDPClient, ReachesItsPeerAndIsNotConnectedToIt) {
    plat::TUDPSocket peer, other;
    peer.Bind(0, "127.0.0.1");
    other.Bind(0, "127.0.0.1");

    TIdUDPClient client("127.0.0.1", peer.LocalPort());
    // SendBuffer throws until Open has set the client up.
    EXPECT_THROW(client.SendBuffer(Bytes("x")), plat::ESocketError);  // not open yet
    client.Open();
    ASSERT_TRUE(client.Active());
    client.SendBuffer(Bytes("ping"));
    std::vector<uint8_t> buffer(64);
    auto got = peer.ReceiveFrom(buffer, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(Text(std::span(buffer).first(got->Length)), "ping");
    // The peer sees the client's local port as the datagram's source.
    EXPECT_EQ(got->Peer.Port, client.LocalAddress().Port);

    // Answers from anyone reach it; it can also send elsewhere from the same port.
    other.SendTo(got->Peer, Bytes("from other"));
    auto answer = client.ReceiveBuffer(buffer, kWait);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Peer, other.LocalAddress());
    // The two-argument SendBuffer names the target explicitly and uses the client's same local
    // port.
    client.SendBuffer(other.LocalAddress(), Bytes("back"));
    got = other.ReceiveFrom(buffer, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Peer.Port, client.LocalAddress().Port);

    // Nothing is pending, so the 5 ms wait ends empty.
    EXPECT_FALSE(client.ReceiveBuffer(buffer, 5));
    client.Close();
    EXPECT_FALSE(client.Active());
}

TEST(IdUDPClient, UnknownPeerFailsToOpen) {
    TIdUDPClient client("no-such-host.invalid", 1);
    EXPECT_THROW(client.Open(), plat::EResolveError);
    // A failed Open leaves the client inactive, so it can be retried or dropped.
    EXPECT_FALSE(client.Active());
}

// Collects what a server's handler saw.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;

    void Add(std::string text) {
        std::lock_guard lock(mutex);
        texts.push_back(std::move(text));
        arrived.notify_all();
    }
    // Returns false when count texts have not arrived within kWait ms. The predicate also covers
    // texts added before the wait began and spurious wake-ups.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(kWait),
                                [&] { return texts.size() >= count; });
    }
};

TEST(IdUDPServer, HandsDatagramsToTheHandlerAndAnswers) {
    Inbox inbox;
    TIdUDPServer server;
    server.BindHost = "127.0.0.1";
    // The 32-byte limit decides which of the datagrams below are dropped.
    server.BufferSize = 32;
    server.OnUDPRead = [&](std::span<const uint8_t> data, const TInetAddress& peer) {
        std::string text = Text(data);
        if (text == "throw") throw std::runtime_error("handler failure");
        // The handler answers through the server's own socket before recording the text.
        server.SendBuffer(peer, Bytes("echo " + text));
        inbox.Add(text);
    };
    server.Start();
    EXPECT_TRUE(server.Active());
    // Starting an active server throws instead of binding a second socket.
    EXPECT_THROW(server.Start(), plat::ESocketError);

    TIdUDPClient client("127.0.0.1", server.Port());
    client.Open();
    std::vector<uint8_t> buffer(64);
    client.SendBuffer(Bytes("throw"));                 // the handler fails: listener goes on
    client.SendBuffer(std::vector<uint8_t>(33, 'x'));  // longer than BufferSize: dropped
    client.SendBuffer(std::vector<uint8_t>(32, 'y'));  // exactly BufferSize: handed on
    client.SendBuffer(Bytes("one"));
    // Only two texts arrive: the failing handler never reaches Add, and the 33-byte datagram never
    // reaches the handler.
    ASSERT_TRUE(inbox.WaitFor(2));
    EXPECT_EQ(inbox.texts[0], std::string(32, 'y'));
    EXPECT_EQ(inbox.texts[1], "one");
    // Only the oversize datagram counts as dropped; a handler that throws does not.
    EXPECT_EQ(server.DroppedDatagrams(), 1u);
    // Discards the echo of the 32 'y' bytes; no echo was sent for "throw", so the next reply is
    // "echo one".
    client.ReceiveBuffer(buffer, kWait);
    auto got = client.ReceiveBuffer(buffer, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(Text(std::span(buffer).first(got->Length)), "echo one");

    server.Stop();
    EXPECT_FALSE(server.Active());
    server.Stop();  // idempotent
    // The socket outlives the listener, for senders that are still finishing.
    server.SendBuffer(client.LocalAddress(), Bytes("late"));
    got = client.ReceiveBuffer(buffer, kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(Text(std::span(buffer).first(got->Length)), "late");
}

TEST(IdUDPServer, PortInUseFailsAndNothingRuns) {
    plat::TUDPSocket holder;
    holder.Bind(0, "127.0.0.1");
    TIdUDPServer server;
    server.BindHost = "127.0.0.1";
    server.DefaultPort = holder.LocalPort();
    // The port is held by another socket, so Start throws and leaves the server inactive.
    EXPECT_THROW(server.Start(), plat::ESocketError);
    EXPECT_FALSE(server.Active());
}

TEST(IdUDPServer, StopsWhileDatagramsKeepComing) {
    std::atomic<int> handled{0};
    TIdUDPServer server;
    server.BindHost = "127.0.0.1";
    server.OnUDPRead = [&](std::span<const uint8_t>, const TInetAddress&) { ++handled; };
    server.Start();
    TIdUDPClient client("127.0.0.1", server.Port());
    client.Open();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            client.SendBuffer(Bytes("load"));
    });
    // Waits for ten handled datagrams, so Stop runs while the listener is busy.
    while (handled < 10)
        std::this_thread::yield();
    server.Stop();
    // Snapshot taken after Stop returned; the sender keeps sending until stop is set.
    int after = handled;
    stop = true;
    sender.join();
    EXPECT_EQ(handled, after);  // nothing runs the handler once Stop returned
}

}  // namespace
