/*
 * Exercises TIdTCPClient, TIdTCPServer and the TIdTCPConnection they share over 127.0.0.1. It
 * covers line reads and exact-count reads, length limits and short streams, timeouts and
 * interrupts, how a peer's end is seen, connect failures, and the server's connection cap and
 * Stop. Most tests start a Served server whose handler plays one side of a conversation while the
 * test body drives the client. Results from the handler thread come back through promises or
 * atomics, and failures show up as plat exceptions. Two tests use raw sockets through
 * plat::Descriptor so they can set buffer sizes and the listen queue directly.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sockets.h"

namespace {

// Counted in milliseconds, both by the tests' own future waits and as the sockets' read and
// connect timeouts, so a hung case fails after this bound instead of blocking the run.
constexpr int kWait = 5000;  // bound for waits that should end at once

// A server on 127.0.0.1 running the given handler.
struct Served {
    TIdTCPServer server;

    // No port is set, so tests read the one in use from server.Port() after Start. ReadTimeout
    // bounds each handler read, so a handler whose client never writes cannot wait forever.
    explicit Served(TIdTCPServer::TExecuteEvent handler, size_t maxConnections = 16) {
        server.BindHost = "127.0.0.1";
        server.MaxConnections = maxConnections;
        server.ReadTimeout = kWait;
        server.OnExecute = std::move(handler);
        // Started only after every property is set, so the first connection already sees them.
        server.Start();
    }

    // Each call opens a new connection on the server's current port, and the server runs the
    // handler for it on its own.
    std::unique_ptr<TIdTCPClient> Connect() {
        auto client = std::make_unique<TIdTCPClient>("127.0.0.1", server.Port());
        client->ReadTimeout = kWait;
        client->ConnectTimeout = kWait;
        client->Connect();
        return client;
    }
};

// The handler echoes an id, then sends a 1 MiB pattern twice, where byte i is i*7 truncated to 8
// bits (byte 40 is 280 mod 256 = 24). The client reads the first copy in fixed blocks and the
// second with ReadSome, and both must give the same bytes.
TEST(IdTCP, LinesAndExactCountsBothWays) {
    Served served([](TIdTCPConnection& connection) {
        // A line limit of 100; the id sent is far shorter.
        std::string id = connection.ReadLn(100);
        std::vector<uint8_t> body(1 << 20);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i * 7);
        connection.WriteLn(id + " ok");
        connection.WriteLn(std::to_string(body.size()));
        // Two copies back to back, so the second read loop may find data already buffered behind
        // the first.
        connection.WriteBuffer(body);
        connection.WriteBuffer(body);
        // No limit here. The client ends this line with a bare LF, so ReadLn must take LF alone as
        // well as CRLF.
        std::string tail = connection.ReadLn();
        connection.WriteLn("tail=" + tail);
    });
    auto client = served.Connect();
    EXPECT_TRUE(client->Connected());
    // PeerAddress is the server's end, so its port is the one the server listens on.
    EXPECT_EQ(client->PeerAddress().Port, served.server.Port());

    client->WriteLn("4F2A");
    EXPECT_EQ(client->ReadLn(), "4F2A ok");
    // A limit of 32 is ample for "1048576", which has 7 characters.
    size_t size = std::stoul(client->ReadLn(32));
    ASSERT_EQ(size, 1u << 20);
    std::vector<uint8_t> body(size);
    // Read the way a fetch does: blocks of at most 16384 bytes.
    for (size_t done = 0; done < size; done += 16384)
        client->ReadBuffer(std::span(body).subspan(done, std::min<size_t>(16384, size - done)));
    // Samples every 4099th byte rather than all of them. For example, i = 4099 expects 28693 mod
    // 256 = 21.
    for (size_t i = 0; i < size; i += 4099)
        ASSERT_EQ(body[i], static_cast<uint8_t>(i * 7)) << i;
    // Again, taking whatever arrives into a large buffer.
    std::vector<uint8_t> again(size);
    // ReadSome takes whatever has arrived, up to 300000 bytes, so counts vary. A 0 would mean the
    // peer closed and the loop would never end, hence the ASSERT before adding.
    for (size_t done = 0; done < size;) {
        const size_t n =
            client->ReadSome(std::span(again).subspan(done, std::min<size_t>(size - done, 300000)));
        ASSERT_GT(n, 0u);
        done += n;
    }
    EXPECT_EQ(again, body);
    // Write sends the text as given, so this line ends in LF only.
    client->Write("bare LF\n");
    EXPECT_EQ(client->ReadLn(), "tail=bare LF");
    // The handler returned: the server closes the connection.
    uint8_t byte;
    // On the orderly close, a one-byte ReadSome reports 0 rather than raising, while ReadLn on the
    // same stream raises EConnectionClosed.
    EXPECT_EQ(client->ReadSome(std::span(&byte, 1)), 0u);
    EXPECT_THROW(client->ReadLn(), plat::EConnectionClosed);
}

// Each case gets a fresh server. Its handler reports through a promise whether its read raised
// EConnectionClosed ("closed"), another ESocketError (its message) or nothing. Cases named
// "closed..." expect the first; the others expect "Line too long".
TEST(IdTCP, BadInputAndShortStreamsRaise) {
    struct Case {
        const char* name;
        std::string sent;
        size_t maxLength;
        bool exact;  // ReadBuffer of 10 bytes instead of ReadLn
    };
    // The first case is one character over its limit of 100. The second sends 300 characters with
    // no end of line and no close, so only the limit can end it. The last sends 5 of the 10 bytes
    // awaited.
    const Case cases[] = {
        {"line too long", std::string(101, 'a') + "\r\n", 100, false},
        {"no end of line within the limit", std::string(300, 'a'), 100, false},
        {"closed before end of line", "abc", 100, false},
        {"closed before all bytes", "12345", 0, true},
    };
    for (const Case& c : cases) {
        // Each branch of the handler sets the promise exactly once, so waiting on its future tells
        // the outcome.
        std::promise<std::string> outcome;
        // Captures c and outcome by reference. served is declared after outcome, so it is
        // destroyed first, before the promise goes.
        Served served([&](TIdTCPConnection& connection) {
            try {
                if (c.exact) {
                    uint8_t buffer[10];
                    connection.ReadBuffer(buffer);
                } else {
                    connection.ReadLn(c.maxLength);
                }
                outcome.set_value("no error");
            } catch (const plat::EConnectionClosed&) {
                outcome.set_value("closed");
            } catch (const plat::ESocketError& e) {
                outcome.set_value(e.what());
            }
        });
        auto client = served.Connect();
        client->Write(c.sent);
        // Only the "closed" cases disconnect, so their reads meet the end of the stream; the
        // others keep it open and must fail on the limit alone.
        if (std::string(c.name).starts_with("closed")) client->Disconnect();
        auto result = outcome.get_future();
        // Bounded by kWait, so a read that neither fails nor finishes fails the case instead of
        // hanging.
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready) << c.name;
        std::string text = result.get();
        if (std::string(c.name).starts_with("closed"))
            EXPECT_EQ(text, "closed") << c.name;
        else
            EXPECT_EQ(text, "Line too long") << c.name;
    }
    // A line of exactly the limit passes, with or without CR.
    Served served([](TIdTCPConnection& connection) {
        // The limit of 5 equals the line's length: "abcde" passes with CRLF and "vwxyz" with LF,
        // so the terminator does not count towards the limit.
        connection.WriteLn(connection.ReadLn(5));
        connection.WriteLn(connection.ReadLn(5));
    });
    auto client = served.Connect();
    client->Write("abcde\r\nvwxyz\n");
    EXPECT_EQ(client->ReadLn(), "abcde");
    EXPECT_EQ(client->ReadLn(), "vwxyz");
}

// The handler blocks until the end of the test without writing or closing, so the client's reads
// can end only by timeout or interrupt.
TEST(IdTCP, ReadTimesOutAndInterruptEndsAWaitWithoutLimit) {
    std::promise<void> release;
    auto released = release.get_future().share();
    Served served([released](TIdTCPConnection&) { released.wait(); });
    auto client = served.Connect();
    // With a 20 ms timeout, the open but silent peer gives ESocketTimeout, not EConnectionClosed.
    client->ReadTimeout = 20;
    EXPECT_THROW(client->ReadLn(), plat::ESocketTimeout);

    // With kInfinite, only Interrupt can end the reader's wait, and the reader sees it as
    // EConnectionClosed.
    client->ReadTimeout = plat::kInfinite;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        EXPECT_THROW(client->ReadLn(), plat::EConnectionClosed);
        ended = true;
    });
    // This may run before the reader even enters ReadLn. The reader still raises, because an
    // interrupted connection stays unusable, as the write below shows.
    client->Interrupt();
    reader.join();
    EXPECT_TRUE(ended);
    // An interrupted connection stays unusable.
    EXPECT_THROW(client->WriteLn("x"), plat::EConnectionClosed);
    // Lets the handler return before served goes out of scope.
    release.set_value();
}

// The server sends one byte, then keeps the connection open until released; its handler then
// returns and the server closes.
TEST(IdTCP, NoticesThePeerClosing) {
    std::promise<void> release;
    auto released = release.get_future().share();
    Served served([released](TIdTCPConnection& connection) {
        connection.Write("x");
        released.wait();
    });
    auto client = served.Connect();
    uint8_t byte;
    client->ReadBuffer(std::span(&byte, 1));
    // While the handler waits, the peer is still open.
    EXPECT_FALSE(client->PeerHasClosed());
    release.set_value();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    // The close reaches the client some time later, so the check is polled every 1 ms up to kWait
    // rather than made once.
    while (!client->PeerHasClosed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(client->PeerHasClosed());
}

// A serving side tells how its peer ended: the orderly way, with a reset, or
// not at all within the time; what the peer sends meanwhile is dropped. An
// interrupt shuts the socket down, which the peer reads as an orderly end
// before any reset that follows; a quiet one says nothing.
TEST(IdTCP, AwaitingThePeersEndTellsAnOrderlyEndFromAReset) {
    using End = TIdTCPConnection::TPeerEnd;
    struct Case {
        const char* name;
        std::function<void(TIdTCPClient&)> end;
        End seen;
    };
    // Ends a read that waits for nothing the server will send, then resets.
    const auto interruptedThenAborted = [](bool quietly) {
        // The reader waits for a line the server never sends. Interrupt or InterruptQuietly ends
        // that wait, then Abort resets. Per the cases below, the server sees Closed after
        // Interrupt but Reset after InterruptQuietly.
        return [quietly](TIdTCPClient& client) {
            std::thread reader([&] { EXPECT_THROW(client.ReadLn(), plat::EConnectionClosed); });
            quietly ? client.InterruptQuietly() : client.Interrupt();
            reader.join();
            client.Abort();
        };
    };
    // Bytes sent before the end do not change the outcome, because AwaitPeerEnd drops them.
    const Case cases[] = {
        {"closed", [](TIdTCPClient& c) { c.Disconnect(); }, End::Closed},
        {"closed after more bytes",
         [](TIdTCPClient& c) {
             c.WriteLn("more");
             c.Disconnect();
         },
         End::Closed},
        {"reset", [](TIdTCPClient& c) { c.Abort(); }, End::Reset},
        {"reset after more bytes",
         [](TIdTCPClient& c) {
             c.WriteLn("more");
             c.Abort();
         },
         End::Reset},
        {"reset after a quiet interrupt", interruptedThenAborted(true), End::Reset},
        {"reset after an interrupt", interruptedThenAborted(false), End::Closed},
        {"silent", [](TIdTCPClient&) {}, End::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<End> seen;
        // "ready" tells the client that the handler is about to await the end, so the client ends
        // the connection only after that point.
        Served served([&](TIdTCPConnection& connection) {
            connection.WriteLn("ready");
            // Only the silent case uses a 50 ms bound, so it times out quickly; the other cases
            // get kWait and should end well before it.
            seen.set_value(connection.AwaitPeerEnd(c.seen == End::TimedOut ? 50 : kWait));
        });
        auto client = served.Connect();
        EXPECT_EQ(client->ReadLn(), "ready");
        c.end(*client);
        // get() blocks until the handler sets the value; served is then destroyed at the end of
        // the iteration.
        EXPECT_EQ(seen.get_future().get(), c.seen);
    }
}

// A peer that takes the bytes slowly (a slow link, a small window) gets what
// the socket's buffers held long after the last write returned: the wait for
// its end runs from the last byte it took, not from that write.
TEST(IdTCP, AwaitingThePeersEndCountsFromTheLastByteItTook) {
    // 128 KiB taken in 2048-byte reads with 10 ms sleeps between them needs at least 64 reads,
    // about 640 ms, which is longer than the 500 ms wait below.
    constexpr size_t kBytes = 128 << 10, kChunk = 2048;
    plat::Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int window = 4096;
    // Set on the listener before accept so the accepted socket gets the small window, keeping most
    // of the data queued at the writer.
    ASSERT_EQ(setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    // Port 0 lets the system pick a free port, which getsockname reads back.
    sockaddr_in address = plat::TInetAddress::Loopback(0).ToSockaddr();
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);

    // Exposes the protected Handle so the writer's send buffer can be sized.
    struct TWriter : TIdTCPClient {
        using TIdTCPClient::TIdTCPClient;
        using TIdTCPConnection::Handle;
    } writer("127.0.0.1", ntohs(address.sin_port));
    writer.ConnectTimeout = kWait;
    writer.Connect();
    // All of it lies in the writer's buffer once written.
    const int buffer = 1 << 20;
    // A 1 MiB send buffer lets the 128 KiB write return at once, leaving the bytes to drain at the
    // reader's pace.
    ASSERT_EQ(setsockopt(writer.Handle(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    plat::Descriptor reader(accept(listener.Get(), nullptr, nullptr));
    ASSERT_TRUE(reader.Valid());
    std::thread slow([&] {
        std::vector<uint8_t> chunk(kChunk);
        size_t taken = 0;
        while (taken < kBytes) {
            const ssize_t n = recv(reader.Get(), chunk.data(), chunk.size(), 0);
            // A read error or end of stream also ends the loop.
            if (n <= 0) break;
            taken += static_cast<size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.Close();  // an orderly end once all is in
    });
    writer.WriteBuffer(std::vector<uint8_t>(kBytes, 7));
    // Taking it all takes longer than the wait.
    EXPECT_EQ(writer.AwaitPeerEnd(500), TIdTCPConnection::TPeerEnd::Closed);
    slow.join();
}

TEST(IdTCP, ConnectTimesOutWhenNobodyAnswers) {
    // A listener that never accepts and has no room in its queue drops further
    // connection attempts, which then wait for an answer that never comes.
    plat::Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = plat::TInetAddress::Loopback(0).ToSockaddr();
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 and no accept: the queue fills after the first attempts.
    ASSERT_EQ(listen(listener.Get(), 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<std::unique_ptr<TIdTCPClient>> clients;
    bool timedOut = false;
    // Up to 8 attempts, stopping at the first timeout. Earlier clients are kept so their
    // connections stay queued and keep the backlog full.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto client = std::make_unique<TIdTCPClient>("127.0.0.1", ntohs(address.sin_port));
        client->ConnectTimeout = 50;
        try {
            client->Connect();
        } catch (const plat::ESocketTimeout&) {
            timedOut = true;
            EXPECT_FALSE(client->Connected());
        }
        clients.push_back(std::move(client));
    }
    EXPECT_TRUE(timedOut);
}

// The probe server is started and destroyed in this scope, so the port was just in use and now has
// no listener, and a connect there is refused.
TEST(IdTCP, ConnectFailures) {
    uint16_t closedPort;
    {
        TIdTCPServer probe;
        probe.BindHost = "127.0.0.1";
        probe.Start();
        closedPort = probe.Port();
    }
    TIdTCPClient refused("127.0.0.1", closedPort);
    refused.ConnectTimeout = kWait;
    EXPECT_THROW(refused.Connect(), plat::ESocketError);
    EXPECT_FALSE(refused.Connected());

    // The .invalid top-level domain never resolves, so Connect raises EResolveError before any
    // connection is tried.
    TIdTCPClient unknown("no-such-host.invalid", 80);
    EXPECT_THROW(unknown.Connect(), plat::EResolveError);
}

// A handler that throws ends only its own connection: that client sees it closed, and the server
// still serves the next one.
TEST(IdTCPServer, HandlerFailureEndsOneConnectionOnly) {
    Served served([](TIdTCPConnection& connection) {
        std::string line = connection.ReadLn();
        if (line == "fail") throw std::runtime_error("unknown request");
        connection.WriteLn("served " + line);
    });
    auto failing = served.Connect();
    failing->WriteLn("fail");
    EXPECT_THROW(failing->ReadLn(), plat::EConnectionClosed);
    auto next = served.Connect();
    next->WriteLn("next");
    EXPECT_EQ(next->ReadLn(), "served next");
}

// MaxConnections is 2. Each handler counts itself in running and blocks on an unlimited read until
// Stop ends it.
TEST(IdTCPServer, CapsConnectionsAndStopsThemAll) {
    std::atomic<int> running{0};
    Served served(
        [&](TIdTCPConnection& connection) {
            ++running;
            connection.ReadTimeout = plat::kInfinite;  // only Stop ends this read
            try {
                connection.ReadLn();
            } catch (...) {
            }
            --running;
        },
        2);
    auto a = served.Connect();
    auto b = served.Connect();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    // Handlers start on their own threads after connect, so the test spins until both have counted
    // themselves.
    while (running < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(running, 2);
    EXPECT_EQ(served.server.ConnectionCount(), 2u);

    // A third one is over the cap: closed at once.
    auto c = served.Connect();
    uint8_t byte;
    EXPECT_EQ(c->ReadSome(std::span(&byte, 1)), 0u);

    // running is 0 right after, so Stop returns only once every handler has ended; their reads end
    // with an exception that the handler swallows.
    served.server.Stop();
    EXPECT_EQ(running, 0);
    EXPECT_FALSE(served.server.Active());
    EXPECT_EQ(a->ReadSome(std::span(&byte, 1)), 0u);
    // A second Stop on a stopped server is allowed.
    served.server.Stop();
}

// The second server asks for the port the first one holds, so its Start raises and leaves it
// inactive.
TEST(IdTCPServer, PortInUse) {
    Served first([](TIdTCPConnection&) {});
    TIdTCPServer second;
    second.BindHost = "127.0.0.1";
    second.DefaultPort = first.server.Port();
    EXPECT_THROW(second.Start(), plat::ESocketError);
    EXPECT_FALSE(second.Active());
}

}  // namespace
