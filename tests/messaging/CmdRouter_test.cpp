/*
 * Tests for TCmdRouter over UDP on the loopback address. Each test gets a server router, mode 0
 * listening on a port the system picks, and a client router, mode 1, aimed at that port.
 * TPlainWorker records every command it handles in its router's Inbox and answers EchoCode with
 * the argument plus one, but only on the server, since a router in mode 1 never replies. The tests
 * cover calls, posts and plain sends, the timeout error, and bytes too short to be a command.
 */
#include "messaging/CmdRouter.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "CommandInbox.h"
#include "RouterTesting.h"
#include "UdpTesting.h"
#include "messaging/Errors.h"

using routertest::TestClock;
using routertest::TestTimings;
using routertest::TimedOut;

namespace {

using namespace std::chrono_literals;

constexpr TCommandCode EchoCode = 5;    // answered with its argument plus one
constexpr TCommandCode SilentCode = 9;  // never answered

class TPlainRouter : public TCmdRouter {
public:
    TPlainRouter(int32_t workers, uint8_t mode, std::string port, std::string host)
        : TCmdRouter(workers, mode, std::move(port), std::move(host), TestTimings()) {}
    // Stop runs in the derived destructor, so the workers stop before Inbox, which they write
    // into, is destroyed.
    ~TPlainRouter() override { Stop(); }

    TInbox Inbox;

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;
};

class TPlainWorker : public TCmdWorker {
public:
    explicit TPlainWorker(TPlainRouter& router) : TCmdWorker(router), owner_(router) {}

    void HandleCommand(std::unique_ptr<TCommand> Cmd) override {
        owner_.Inbox.Put(TReceived::Of(*Cmd));
        // Recording comes first, so even unanswered commands reach the Inbox; the client, in mode
        // 1, records replies but never answers them.
        if (Cmd->Code != EchoCode || owner_.Mode() == 1) return;
        // CreateReply keeps the request's code, GUID and sender address, so the reply travels back
        // to the caller.
        auto reply = TCommand::CreateReply(*Cmd);
        reply->WriteInteger(Cmd->ReadInteger() + 1);
        SendCommand(*reply);
    }

private:
    TPlainRouter& owner_;
};

std::unique_ptr<TMsgWorker> TPlainRouter::CreateWorker() {
    return std::make_unique<TPlainWorker>(*this);
}

class CmdRouterLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // Port "0" lets the system choose a free port, which LocalPort reports; an empty host
        // makes this router the listener.
        server_ = std::make_unique<TPlainRouter>(2, 0, "0", "");
        server_->Start(true);
        ASSERT_TRUE(server_->Active()) << server_->ActivationError();
        // The client is aimed at the server's actual port on the loopback address.
        client_ = std::make_unique<TPlainRouter>(2, 1, std::to_string(server_->LocalPort()), "127.0.0.1");
        client_->Start(true);
        ASSERT_TRUE(client_->Active()) << client_->ActivationError();
    }
    void TearDown() override {
        // The client is destroyed first, so its traffic ends while the server still listens.
        client_.reset();
        server_.reset();
    }

    std::unique_ptr<TPlainRouter> server_;
    std::unique_ptr<TPlainRouter> client_;
};

TEST_F(CmdRouterLoopback, CallReturnsTheReplyUnderTheRequestsGuid) {
    TCommand request(EchoCode);
    request.WriteInteger(41);
    // CallCommand blocks until the reply with the request's GUID arrives.
    auto reply = client_->CallCommand(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code, EchoCode);
    EXPECT_EQ(reply->GUID, request.GUID);
    EXPECT_EQ(reply->ReadInteger(), 42);
    // The call's reply goes to the caller, not to a worker.
    EXPECT_FALSE(client_->Inbox.WaitFor([](const TReceived&) { return true; }, 0ms));
}

TEST_F(CmdRouterLoopback, PostIsConfirmedByTheReply) {
    TCommand post(EchoCode);
    post.WriteInteger(1);
    // PostCommand does not wait; the reply arrives later at a client worker and is recorded in the
    // client's Inbox.
    client_->PostCommand(post);
    auto reply = client_->Inbox.WaitForCode(EchoCode);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GUID, post.GUID);
    // Once the reply has come, no post is left waiting for its answer.
    EXPECT_EQ(client_->WaitingCount(), 0);
}

TEST_F(CmdRouterLoopback, SendReachesTheListenerWithTheSendersAddress) {
    TCommand cmd(SilentCode);
    cmd.WriteString("hello");
    client_->SendCommand(cmd);
    auto got = server_->Inbox.WaitForCode(SilentCode);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GUID, cmd.GUID);
    EXPECT_EQ(got->Body, cmd.GetBuffer());
    // The listener sees the sender's address, the loopback host and the client's own port.
    EXPECT_EQ(got->PeerHost, "127.0.0.1");
    EXPECT_EQ(got->PeerPort, std::to_string(client_->LocalPort()));
}

TEST_F(CmdRouterLoopback, NoReplyRaisesErrorEight) {
    TCommand cmd(SilentCode);
    // CallCommand blocks, so it runs on another thread, and the catch below expects TimedOut to
    // pass the call's TWispException on.
    auto pending = std::async(std::launch::async, [&] { return client_->CallCommand(cmd); });
    try {
        TimedOut(*client_, pending);
        FAIL() << "a call without reply returned";
    } catch (const TWispException& e) {
        EXPECT_EQ(e.Code, 8);
    }
}

TEST_F(CmdRouterLoopback, BytesThatAreNoCommandAreDroppedAndWorkersGoOn) {
    const uint8_t oneByte = 0x05;
    for (int i = 0; i < 4; ++i)
        client_->Send(&oneByte, 1, TSendMode::smSend);
    TCommand request(EchoCode);
    request.WriteInteger(7);
    auto reply = client_->CallCommand(request);
    EXPECT_EQ(reply->ReadInteger(), 8);
    // Only the valid request reached a server worker; the short datagrams never produced an Inbox
    // entry.
    for (const auto& r : server_->Inbox.Items())
        EXPECT_EQ(r.GUID, request.GUID);
}

}  // namespace
