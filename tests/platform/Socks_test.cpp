/*
 * Checks the SOCKS5 support in two halves. The UDP relay header is built and parsed byte for byte.
 * TSocks5Client is run against a FakeProxy that plays a script of exchanges. Each exchange reads a
 * fixed number of bytes from the client, answers, and may close. Received then shows exactly what
 * the client sent, and failures are checked by their exact message text.
 */
#include "platform/Socks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FakeSocksProxy.h"

using plat::ESocksError;
using plat::TSocks5Client;
using plat::TSocksAddress;
using plat::TSocksAddressType;
using Bytes = std::vector<uint8_t>;
using testsupport::Exchange;
using testsupport::FakeProxy;

namespace {

constexpr int kWait = 5000;

// Joins the parts in order into one byte vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ---- the relay header ----

TEST(SocksUdpHeader, BuildsByAddressType) {
    // The layout is two reserved zero bytes, fragment 0, type 1, four address bytes, and the port
    // big-endian: 4100 is 0x10 0x04.
    EXPECT_EQ(plat::BuildSocksUdpHeader("192.0.2.7", 4100), (Bytes{0, 0, 0, 1, 0xC0, 0, 2, 7, 0x10, 0x04}));
    // A name is type 3, then a length byte of 11, then the name's bytes.
    EXPECT_EQ(plat::BuildSocksUdpHeader("srv.example", 4100),
              Concat({{0, 0, 0, 3, 11}, Text("srv.example"), {0x10, 0x04}}));
    Bytes v6 = plat::BuildSocksUdpHeader("::1", 80);
    // For ::1 the address is 15 zero bytes then 1, and port 80 is {0, 80}.
    EXPECT_EQ(v6, Concat({{0, 0, 0, 4}, Bytes(15, 0), {1, 0, 80}}));
    // Names that only look numeric, and letters-only IPv6 texts, go by what they parse as.
    EXPECT_EQ(plat::BuildSocksUdpHeader("fe80::1", 1)[3], 4);
    // "1.2.3" is not a full IPv4 address, so it is sent as a name (type 3).
    EXPECT_EQ(plat::BuildSocksUdpHeader("1.2.3", 1)[3], 3);

    // 255 is the most a length byte holds: 4 + 1 + 255 + 2 = 262 bytes. A 256-character name and
    // an empty name both throw.
    EXPECT_EQ(plat::BuildSocksUdpHeader(std::string(255, 'a'), 1).size(), 4u + 1 + 255 + 2);
    EXPECT_THROW(plat::BuildSocksUdpHeader(std::string(256, 'a'), 1), ESocksError);
    EXPECT_THROW(plat::BuildSocksUdpHeader("", 1), ESocksError);
}

TEST(SocksUdpHeader, ParsesEachTypeAndRejectsBadHeaders) {
    for (const char* host : {"192.0.2.7", "srv.example", "2001:db8::5"}) {
        Bytes datagram = plat::BuildSocksUdpHeader(host, 4100);
        size_t headerLength = datagram.size();
        // A trailing payload byte makes sure Length stops at the end of the header.
        datagram.push_back(0x1F);
        auto header = plat::ParseSocksUdpHeader(datagram);
        ASSERT_TRUE(header) << host;
        EXPECT_EQ(header->Length, headerLength);
        // Host texts come back as they went in, the IPv6 one in its compressed form.
        EXPECT_EQ(header->Address.Host, host);
        EXPECT_EQ(header->Address.Port, 4100);
    }
    const Bytes ipv4 = plat::BuildSocksUdpHeader("192.0.2.7", 4100);
    const Bytes ipv6 = plat::BuildSocksUdpHeader("::1", 4100);
    const Bytes name = plat::BuildSocksUdpHeader("srv.example", 4100);
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // Each datagram breaks one rule: it is cut short, has a zero-length name, has a non-zero
    // reserved or fragment byte, or uses type 2, which is undefined.
    const Case bad[] = {
        {"empty", {}},
        {"IPv4 cut short", Bytes(ipv4.begin(), ipv4.end() - 1)},
        {"IPv6 cut short", Bytes(ipv6.begin(), ipv6.end() - 1)},
        {"name cut short", Bytes(name.begin(), name.end() - 1)},
        {"name of length 0", {0, 0, 0, 3, 0, 0x10, 0x04}},
        {"no length byte", {0, 0, 0, 3}},
        {"reserved byte set", {1, 0, 0, 1, 1, 2, 3, 4, 0, 1}},
        {"a fragment", {0, 0, 1, 1, 1, 2, 3, 4, 0, 1}},
        {"unknown address type", {0, 0, 0, 2, 1, 2, 3, 4, 0, 1}},
        {"a raw packet", {0x1F, 0x1F, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(plat::ParseSocksUdpHeader(c.datagram)) << c.name;
}

// ---- a scripted proxy ----

// Each exchange reads a number of bytes from the client, then answers; an exchange
// may then close the connection.
const Bytes kNoAuthOk = {5, 0};
Bytes Reply(uint8_t code, Bytes addressAndPort = {1, 0, 0, 0, 0, 0, 0}) {
    return Concat({{5, code, 0}, addressAndPort});
}

TEST(Socks5Client, AssociatesAndTakesTheProxyHostForAnyAddress) {
    FakeProxy proxy({{3, kNoAuthOk}, {10, Reply(0, {1, 0, 0, 0, 0, 0x9C, 0x40})}});
    TSocks5Client client(proxy.Settings());
    client.Connect();
    TSocksAddress relay = client.Associate();
    EXPECT_EQ(relay.Host, "127.0.0.1");
    EXPECT_EQ(relay.Port, 40000);
    EXPECT_EQ(proxy.Received(), (Bytes{5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(Socks5Client, AuthenticatesAndReadsEveryReplyAddressType) {
    struct Case {
        Bytes bound;
        TSocksAddressType type;
        std::string host;
    };
    const Case cases[] = {
        {{1, 198, 51, 100, 1, 0x9C, 0x40}, TSocksAddressType::IPv4, "198.51.100.1"},
        {Concat({{3, 13}, Text("relay.example"), {0x9C, 0x40}}), TSocksAddressType::Domain, "relay.example"},
        {Concat({{4, 0x20, 0x01, 0x0D, 0xB8}, Bytes(11, 0), {5, 0x9C, 0x40}}), TSocksAddressType::IPv6,
         "2001:db8::5"},
    };
    for (const Case& c : cases) {
        // The proxy picks method 2 and reads the 6-byte login: version 1, length 1 'u', length 2
        // 'pw'. It answers 1,0 for success.
        FakeProxy proxy({{3, {5, 2}}, {6, {1, 0}}, {10, Reply(0, c.bound)}});
        auto settings = proxy.Settings();
        settings.Authentication = true;
        settings.User = "u";
        settings.Password = "pw";
        TSocks5Client client(settings);
        client.Connect();
        TSocksAddress relay = client.Associate();
        EXPECT_EQ(relay.Type, c.type);
        EXPECT_EQ(relay.Host, c.host);
        EXPECT_EQ(relay.Port, 40000);
        // When authenticating, the greeting offers only method 2, and the login precedes the
        // associate request.
        EXPECT_EQ(proxy.Received(), (Bytes{5, 1, 2, 1, 1, 'u', 2, 'p', 'w', 5, 3, 0, 1, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(Socks5Client, ConnectAndBindRequests) {
    const Bytes connectRequest = Concat({{5, 1, 0, 3, 11}, Text("srv.example"), {0x10, 0x04}});
    FakeProxy proxy({{3, kNoAuthOk},
                     {connectRequest.size(), Reply(0, {1, 127, 0, 0, 1, 0x30, 0x39})},
                     {6, Text("size\r\n")}});
    TSocks5Client client(proxy.Settings());
    client.Connect();
    TSocksAddress bound = client.RequestConnect("srv.example", 4100);
    EXPECT_EQ(bound.Port, 12345);
    // The control connection is now the stream to the peer.
    client.Connection().WriteLn("4F2A");
    EXPECT_EQ(client.Connection().ReadLn(), "size");
    EXPECT_EQ(proxy.Received(), Concat({{5, 1, 0}, connectRequest, Text("4F2A\r\n")}));

    FakeProxy binder(
        {{3, kNoAuthOk},
         {10, Concat({Reply(0, {1, 0, 0, 0, 0, 0x10, 0x05}), Reply(0, {1, 192, 0, 2, 9, 0xC0, 0x00})})}});
    TSocks5Client serving(binder.Settings());
    serving.Connect();
    TSocksAddress listening = serving.RequestBind("192.0.2.1", 0);
    EXPECT_TRUE(listening.IsAny());  // the caller then names the proxy's host
    EXPECT_EQ(listening.Port, 4101);
    TSocksAddress peer = serving.AwaitBindPeer(kWait);
    EXPECT_EQ(peer.Host, "192.0.2.9");
    EXPECT_EQ(peer.Port, 49152);
    EXPECT_EQ(binder.Received(), (Bytes{5, 1, 0, 5, 2, 0, 1, 192, 0, 2, 1, 0, 0}));
}

TEST(Socks5Client, EveryProxyFailureRaisesItsText) {
    struct Case {
        const char* name;
        std::vector<Exchange> script;
        std::string text;
        bool authenticate = false;
    };
    // Makes a case whose greeting succeeds and whose associate reply carries the given code.
    auto replyCase = [](uint8_t code, std::string text) {
        return Case{"reply code", {{3, kNoAuthOk}, {10, Reply(code)}}, std::move(text)};
    };
    const std::string noResponse = "Socks server did not respond.";
    // A third field of true closes the connection after that answer, so the client sees a short or
    // missing reply.
    const std::vector<Case> cases = {
        {"method refused", {{3, {5, 0xFF}}}, "Invalid socks authentication method."},
        {"another method", {{3, {5, 2}}}, "Invalid socks authentication method."},
        {"wrong version", {{3, {4, 0}}}, "Invalid socks server version."},
        {"short answer", {{3, {5}, true}}, noResponse},
        {"closed after greeting", {{3, {}, true}}, noResponse},
        {"password refused", {{3, {5, 2}}, {6, {1, 1}}}, "Authentication error to socks server.", true},
        {"closed after password", {{3, {5, 2}}, {6, {}, true}}, noResponse, true},
        replyCase(1, "General SOCKS server failure."),
        replyCase(2, "Connection not allowed by ruleset."),
        replyCase(3, "Network unreachable."),
        replyCase(4, "Host unreachable."),
        replyCase(5, "Connection refused."),
        replyCase(6, "TTL expired."),
        replyCase(7, "Command not supported."),
        replyCase(8, "Address type not supported."),
        replyCase(9, "Unknown socks error."),
        replyCase(0xFF, "Unknown socks error."),
        {"reply of the wrong version",
         {{3, kNoAuthOk}, {10, {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}}},
         "Invalid socks server version."},
        {"unknown address type",
         {{3, kNoAuthOk}, {10, {5, 0, 0, 2, 0, 0, 0, 0, 0, 0}}},
         "Invalid address type"},
        {"empty domain", {{3, kNoAuthOk}, {10, {5, 0, 0, 3, 0, 0, 0}}}, "Invalid address type"},
        {"reply cut short", {{3, kNoAuthOk}, {10, {5, 0, 0, 1, 127, 0}, true}}, noResponse},
        {"domain cut short",
         {{3, kNoAuthOk}, {10, Concat({{5, 0, 0, 3, 200}, Text("abc")}), true}},
         noResponse},
    };
    // Associate runs only if Connect passed; any case that gets through both without an error
    // records a failure.
    for (const Case& c : cases) {
        FakeProxy proxy(c.script);
        auto settings = proxy.Settings();
        settings.Authentication = c.authenticate;
        settings.User = "user";
        settings.Password = "secret";
        TSocks5Client client(settings);
        try {
            client.Connect();
            client.Associate();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ESocksError& e) {
            EXPECT_EQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(Socks5Client, SilentProxyTimesOut) {
    FakeProxy proxy(std::vector<Exchange>{Exchange{3, {}}});  // reads the greeting, never answers
    auto settings = proxy.Settings();
    // A short reply time-out makes the silent proxy fail quickly.
    settings.ReplyTimeout = 30;
    TSocks5Client client(settings);
    try {
        client.Connect();
        FAIL() << "no error";
    } catch (const ESocksError& e) {
        EXPECT_STREQ(e.what(), "Socks server did not respond.");
    }
}

TEST(Socks5Client, InterruptEndsABindWait) {
    FakeProxy proxy({{3, kNoAuthOk}, {10, Reply(0, {1, 127, 0, 0, 1, 0x10, 0x05})}});
    TSocks5Client client(proxy.Settings());
    client.Connect();
    client.RequestBind("127.0.0.1", 0);
    // Interrupt may come before or during the endless wait; either way AwaitBindPeer must end with
    // ESocksError.
    std::thread stopper([&] { client.Interrupt(); });
    EXPECT_THROW(client.AwaitBindPeer(plat::kInfinite), ESocksError);
    stopper.join();
}

TEST(Socks5Client, OverlongFieldsAreRefusedBeforeSending) {
    FakeProxy proxy({{3, kNoAuthOk}, {10, Reply(0)}});
    // User and password lengths go in one byte each, so 256 characters cannot be sent.
    for (auto [user, password] : {std::pair{std::string(256, 'u'), std::string("pw")},
                                  std::pair{std::string("u"), std::string(256, 'p')}}) {
        auto settings = proxy.Settings();
        settings.Authentication = true;
        settings.User = user;
        settings.Password = password;
        TSocks5Client client(settings);
        EXPECT_THROW(client.Connect(), ESocksError);
    }
    // The proxy saw no connection, so both checks run before Connect opens a socket.
    EXPECT_EQ(proxy.Connections(), 0);  // nothing went out

    TSocks5Client client(proxy.Settings());
    client.Connect();
    // A host name over 255 characters is refused even after a good Connect.
    EXPECT_THROW(client.RequestConnect(std::string(256, 'h'), 80), ESocksError);
}

TEST(Socks5Client, UnreachableProxy) {
    uint16_t closed;
    {
        // The proxy is destroyed here, so its port is most likely left with nothing listening.
        FakeProxy gone(std::vector<Exchange>{});
        closed = gone.Settings().Port;
    }
    plat::TSocksSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = closed;
    TSocks5Client client(settings);
    try {
        client.Connect();
        FAIL() << "no error";
    } catch (const ESocksError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Cannot reach the socks server")) << e.what();
    }
}

}  // namespace
