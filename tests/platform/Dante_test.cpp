// The SOCKS 5 client against a real SOCKS 5 server (dante) on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DanteServer.h"
#include "platform/Socks.h"

using plat::TInetAddress;
using plat::TSocks5Client;
using plat::TSocksAddress;
using testsupport::DanteServer;

namespace {

// Used as milliseconds for every connect, reply and receive wait.
constexpr int kWait = 5000;

plat::TSocksSettings SettingsFor(const DanteServer& dante, bool withPassword) {
    plat::TSocksSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = dante.Port();
    settings.ConnectTimeout = kWait;
    settings.ReplyTimeout = kWait;
    if (withPassword) {
        settings.Authentication = true;
        settings.User = DanteServer::kUser;
        settings.Password = DanteServer::kPassword;
    }
    return settings;
}

// A UDP association through dante reaches a plain UDP echo and brings its
// answer back with the relay header naming the echo.
void ExchangeThroughAssociation(bool withPassword) {
    DanteServer dante(withPassword);
    TQ_REQUIRE_DANTE(dante);

    TIdUDPServer echo;
    echo.BindHost = "127.0.0.1";
    // The echo puts the two bytes "e:" before the payload and sends it back to whoever sent the
    // datagram, which here is the relay.
    echo.OnUDPRead = [&](std::span<const uint8_t> data, const TInetAddress& peer) {
        std::vector<uint8_t> answer(data.begin(), data.end());
        answer.insert(answer.begin(), {'e', ':'});
        echo.SendBuffer(peer, answer);
    };
    echo.Start();

    TSocks5Client socks(SettingsFor(dante, withPassword));
    socks.Connect();
    // Associate returns the relay's address. It is resolved, and the test fails if it resolves to
    // the any-address, since nothing could be sent to that.
    TSocksAddress relay = socks.Associate();
    TInetAddress relayAddress = plat::ResolveHost(relay.Host, relay.Port);
    ASSERT_FALSE(relayAddress.IsAny());

    plat::TUDPSocket client;
    client.Bind(0, "127.0.0.1");
    // The relay needs a SOCKS UDP header naming the final target (the echo) in front of the
    // payload. The 600 payload bytes count 0 to 255 and wrap around.
    std::vector<uint8_t> datagram = plat::BuildSocksUdpHeader("127.0.0.1", echo.Port());
    std::vector<uint8_t> payload(600);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    client.SendTo(relayAddress, datagram);

    std::vector<uint8_t> buffer(65536);
    auto got = client.ReceiveFrom(buffer, kWait);
    ASSERT_TRUE(got) << dante.Log();
    // The relay puts a header naming the echo in front of the answer. header->Length is where the
    // echoed bytes start.
    auto header = plat::ParseSocksUdpHeader(std::span<const uint8_t>(buffer.data(), got->Length));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Address.Host, "127.0.0.1");
    EXPECT_EQ(header->Address.Port, echo.Port());
    std::vector<uint8_t> answer(buffer.begin() + static_cast<std::ptrdiff_t>(header->Length),
                                buffer.begin() + static_cast<std::ptrdiff_t>(got->Length));
    // The answer is 602 bytes: the 600 payload bytes plus the two-byte "e:" prefix.
    ASSERT_EQ(answer.size(), payload.size() + 2);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), answer.begin() + 2));
}

TEST(Dante, UdpAssociationWithoutAuthentication) {
    ExchangeThroughAssociation(false);
}

TEST(Dante, UdpAssociationWithUserAndPassword) {
    ExchangeThroughAssociation(true);
}

TEST(Dante, WrongPasswordIsRefused) {
    DanteServer dante(true);
    TQ_REQUIRE_DANTE(dante);
    auto settings = SettingsFor(dante, true);
    settings.Password = "not the password";
    TSocks5Client socks(settings);
    try {
        socks.Connect();
        FAIL() << "no error";
    } catch (const plat::ESocksError& e) {
        EXPECT_STREQ(e.what(), "Authentication error to socks server.");
    }
    // A client that offers no authentication finds no method it may use.
    TSocks5Client anonymous(SettingsFor(dante, false));
    try {
        anonymous.Connect();
        FAIL() << "no error";
    } catch (const plat::ESocksError& e) {
        EXPECT_STREQ(e.what(), "Invalid socks authentication method.");
    }
}

TEST(Dante, ConnectReachesATcpServer) {
    DanteServer dante;
    TQ_REQUIRE_DANTE(dante);
    TIdTCPServer server;
    server.BindHost = "127.0.0.1";
    server.ReadTimeout = kWait;
    // The server reads a line and answers "3" on a line of its own, then sends the first three
    // characters of what it read. The client's "abcdef" should therefore bring back "abc".
    server.OnExecute = [](TIdTCPConnection& connection) {
        std::string id = connection.ReadLn(100);
        connection.WriteLn("3");
        connection.Write(id.substr(0, 3));
    };
    server.Start();

    TSocks5Client socks(SettingsFor(dante, false));
    socks.Connect();
    socks.RequestConnect("127.0.0.1", server.Port());
    socks.Connection().WriteLn("abcdef");
    EXPECT_EQ(socks.Connection().ReadLn(32), "3");
    uint8_t body[3];
    socks.Connection().ReadBuffer(body);
    EXPECT_EQ(std::string(body, body + 3), "abc");

    // A port where nobody listens: the proxy says so.
    uint16_t closed;
    {
        // The server's destructor at the end of this block leaves its port without a listener, so
        // the proxy's connect attempt is refused.
        TIdTCPServer gone;
        gone.BindHost = "127.0.0.1";
        gone.Start();
        closed = gone.Port();
    }
    TSocks5Client refused(SettingsFor(dante, false));
    refused.Connect();
    try {
        refused.RequestConnect("127.0.0.1", closed);
        FAIL() << "no error";
    } catch (const plat::ESocksError& e) {
        EXPECT_STREQ(e.what(), "Connection refused.");
    }
}

TEST(Dante, BindServesOnePeer) {
    DanteServer dante;
    TQ_REQUIRE_DANTE(dante);
    TSocks5Client serving(SettingsFor(dante, false));
    serving.Connect();
    // Port 0 lets the proxy choose. When it reports the any-address, the loopback address is used
    // to reach it.
    TSocksAddress listening = serving.RequestBind("127.0.0.1", 0);
    std::string host = listening.IsAny() ? "127.0.0.1" : listening.Host;
    ASSERT_NE(listening.Port, 0);

    TIdTCPClient fetcher(host, listening.Port);
    fetcher.ConnectTimeout = kWait;
    fetcher.ReadTimeout = kWait;
    fetcher.Connect();
    // The proxy reports the peer that connected to the bound port, which must be the fetcher's own
    // local endpoint.
    TSocksAddress peer = serving.AwaitBindPeer(kWait);
    EXPECT_EQ(peer.Host, "127.0.0.1");
    EXPECT_EQ(peer.Port, fetcher.LocalAddress().Port);

    // Lines travel both ways through the bound connection, from the fetcher to the serving client
    // and back.
    fetcher.WriteLn("transfer-id");
    EXPECT_EQ(serving.Connection().ReadLn(100), "transfer-id");
    serving.Connection().WriteLn("0");
    EXPECT_EQ(fetcher.ReadLn(32), "0");
}

}  // namespace
