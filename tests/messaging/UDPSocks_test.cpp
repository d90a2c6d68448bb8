// The server link through a real SOCKS 5 server (dante) on 127.0.0.1: a UDP
// association, with and without user/password authentication.
#include <gtest/gtest.h>

#include <future>

#include "UdpTesting.h"
#include "platform/DanteServer.h"

using namespace udptest;

namespace {

class UDPSocksTest : public ::testing::Test {
protected:
    plat::ManualClock clock;
    TMessagingTimings timings = FastTimings(clock);

    std::unique_ptr<RecordingConnection> ClientVia(uint16_t proxyPort, uint16_t serverPort) {
        auto client =
            std::make_unique<RecordingConnection>(1, std::to_string(serverPort), "127.0.0.1", timings);
        client->UseSocks = true;
        client->SocksVersion = 5;
        client->SocksHost = "127.0.0.1";
        client->SocksPort = std::to_string(proxyPort);
        return client;
    }

    void ExpectExchange(RecordingConnection& client, RecordingConnection& server) {
        ASSERT_TRUE(client.Active()) << client.ActivationError();
        EXPECT_NE(client.RelayPort, 0);
        const auto data = udptest::Bytes(2000);
        auto reply = client.Call(data.data(), 2000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Data, data);
        // The listener saw the relay as the sender, and answered through it.
        auto seen = server.TakeArrived();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]->Data, data);
        // A confirmed message is settled through the relay too.
        client.SendString("confirm me", TSendMode::smConfirmed);
        ASSERT_TRUE(WaitUntil([&] { return client.WaitingCount() == 0; }));
    }
};

}  // namespace

TEST_F(UDPSocksTest, AssociationWithoutAuthentication) {
    testsupport::DanteServer dante(false);
    TQ_REQUIRE_DANTE(dante);
    auto server = StartEchoListener(timings);
    auto client = ClientVia(dante.Port(), server->LocalPort());
    client->Start(true);
    ExpectExchange(*client, *server);
}

TEST_F(UDPSocksTest, AssociationWithUserAndPassword) {
    testsupport::DanteServer dante(true);
    TQ_REQUIRE_DANTE(dante);
    auto server = StartEchoListener(timings);
    auto client = ClientVia(dante.Port(), server->LocalPort());
    client->SocksAuth = true;
    client->SocksUser = testsupport::DanteServer::kUser;
    client->SocksPassword = testsupport::DanteServer::kPassword;
    client->Start(true);
    ExpectExchange(*client, *server);

    // A wrong password is an activation failure the owner is told of.
    auto refused = ClientVia(dante.Port(), server->LocalPort());
    refused->SocksAuth = true;
    refused->SocksUser = testsupport::DanteServer::kUser;
    refused->SocksPassword = "wrong";
    refused->Start(true);
    EXPECT_FALSE(refused->Active());
    EXPECT_EQ(refused->ActivationReport(), "Authentication error to socks server.");
    EXPECT_TRUE(WaitUntil([&] { return refused->State() == csStopped; }));
}

TEST_F(UDPSocksTest, ProxyThatIsNotThereOrNamesTooLong) {
    plat::TUDPSocket unused;  // a port number nobody listens on with TCP
    unused.Bind(0, "127.0.0.1");
    auto client = ClientVia(unused.LocalPort(), 4100);
    client->Start(true);
    EXPECT_FALSE(client->Active());
    EXPECT_FALSE(client->ActivationError().empty());

    auto longName = ClientVia(unused.LocalPort(), 4100);
    longName->SocksAuth = true;
    longName->SocksUser = std::string(256, 'u');
    longName->SocksPassword = "p";
    longName->Start(true);
    EXPECT_FALSE(longName->Active());
    EXPECT_NE(longName->ActivationError().find("255"), std::string::npos);
}

TEST_F(UDPSocksTest, LosingTheProxyIsReported) {
    timings.PassInterval = std::chrono::seconds(3);
    auto server = StartEchoListener(timings);
    server->Answering = false;
    std::unique_ptr<RecordingConnection> client;
    std::future<std::unique_ptr<TUDPMessage>> pending;
    {
        testsupport::DanteServer dante(false);
        TQ_REQUIRE_DANTE(dante);
        client = ClientVia(dante.Port(), server->LocalPort());
        client->Start(true);
        ASSERT_TRUE(client->Active()) << client->ActivationError();
        // A call that nobody answers is waiting when the proxy goes away.
        pending = std::async(std::launch::async, [&] { return client->Call("ask", 3); });
        ASSERT_TRUE(WaitUntil([&] { return server->ArrivedCount() == 1; }));
    }
    clock.Advance(std::chrono::seconds(4));
    ASSERT_TRUE(WaitUntil([&] { return client->State() == csStopped; }));
    EXPECT_EQ(client->ActivationReport(), "The socks server closed the connection.");
    EXPECT_THROW(client->Send("x", 1, TSendMode::smConfirmed), EUDPConnection);
    // The connection that stopped by itself does not leave the call waiting for its time-out.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pending.get(), nullptr);
}

TEST_F(UDPSocksTest, StoppingIsNotReportedAsLosingTheProxy) {
    // A pass falls due while the connection thread waits for a datagram, so the
    // stop request is what ends that wait and the pass runs after it.
    timings.PassInterval = std::chrono::seconds(3);
    timings.ReceivePoll = std::chrono::seconds(30);
    testsupport::DanteServer dante(false);
    TQ_REQUIRE_DANTE(dante);
    auto server = StartEchoListener(timings);
    auto client = ClientVia(dante.Port(), server->LocalPort());
    client->Start(true);
    ASSERT_TRUE(client->Active()) << client->ActivationError();
    clock.Advance(std::chrono::seconds(4));
    client->Stop();
    EXPECT_EQ(client->ActivationReport(), "");
    EXPECT_EQ(client->ActivationError(), "");
}
