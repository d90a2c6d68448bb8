#pragma once
// One client engine against the capture server, on a clock the test moves:
// the unit tests of the router and its workers send and receive real
// datagrams, and nothing is sent again unless the test moves the clock.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CaptureServer.h"
#include "EventQueue.h"
#include "TestClient.h"
#include "messaging/UdpTesting.h"
#include "messaging/User.h"

namespace clienttest {

class ClientFixture : public ::testing::Test {
protected:
    plat::ManualClock clock;
    TClientTimings timings = ManualTimings(clock);
    std::unique_ptr<TCaptureServer> server;
    TEventQueue events;
    TTempFolder folder{"unit"};
    std::unique_ptr<TClientEngine> engine;

    // Alice's engine with a started session router of Workers workers.
    void StartClient(int Workers = 4) {
        server = std::make_unique<TCaptureServer>(timings.Messaging);
        engine = std::make_unique<TClientEngine>(TEngineConfig{folder.Text(), timings}, events);
        for (const std::string* f : {&engine->TransmitDir, &engine->AttachDir, &engine->TempDir})
            std::filesystem::create_directories(*f);
        engine->ReplaceUserKey(CopyOfKey(*TestKey(1)));
        engine->Identity->UserID = "alice";
        engine->ServerInfo = CloneObjectAs<TKeyPart, TWispStreamer>(TestKey(0)->Public.get());
        engine->Router =
            std::make_unique<TClientRouter>(*engine, Workers, std::to_string(server->Port()), "127.0.0.1");
        engine->Router->Start(true);
    }
    void TearDown() override {
        if (engine) engine->StopRouter();
    }

    TClientRouter& router() { return *engine->Router; }

    // Logs in; the capture server learns the pair from the Login.
    void LogIn() {
        const size_t before = Count(10);
        router().Login("alice");
        ASSERT_TRUE(udptest::WaitUntil([&] { return Count(10) > before; }));
    }

    size_t Count(TCommandCode code) {
        size_t n = 0;
        for (const auto& r : server->Inbox.Items())
            n += r.Code == code ? 1 : 0;
        return n;
    }
    std::vector<TReceived> Sent(TCommandCode code) {
        std::vector<TReceived> out;
        for (auto& r : server->Inbox.Items())
            if (r.Code == code) out.push_back(r);
        return out;
    }
    // Waits until the capture server holds n commands of the code.
    bool WaitSent(TCommandCode code, size_t n = 1) {
        return udptest::WaitUntil([&] { return Count(code) >= n; });
    }
    // Moves the clock past one pass, and past any re-send age.
    void Pass() { clock.Advance(std::chrono::hours(1) + std::chrono::seconds(1)); }
};

}  // namespace clienttest
