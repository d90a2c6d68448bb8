#pragma once
// A scripted SOCKS 5 proxy on 127.0.0.1 for the tests: on each connection it
// reads the bytes each step expects and writes that step's answer, then keeps
// the connection open until the client leaves (or closes where a step says so).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Socks.h"

namespace testsupport {

struct Exchange {
    size_t read;
    std::vector<uint8_t> answer;
    bool close = false;
    // Ends the connection with a reset after the answer.
    bool reset = false;
};

class FakeProxy {
public:
    explicit FakeProxy(std::vector<Exchange> script, int waitMs = 5000)
        : script_(std::move(script)), waitMs_(waitMs) {
        server_.BindHost = "127.0.0.1";
        server_.ReadTimeout = waitMs_;
        server_.OnExecute = [this](TIdTCPConnection& connection) { Serve(connection); };
        server_.Start();
    }

    plat::TSocksSettings Settings() const {
        plat::TSocksSettings settings;
        settings.Host = "127.0.0.1";
        settings.Port = server_.Port();
        settings.ConnectTimeout = waitMs_;
        settings.ReplyTimeout = waitMs_;
        return settings;
    }
    // Every byte the clients sent, in order.
    std::vector<uint8_t> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int Connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    void Stop() { server_.Stop(); }

private:
    void Serve(TIdTCPConnection& connection) {
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        for (const Exchange& exchange : script_) {
            std::vector<uint8_t> got(exchange.read);
            connection.ReadBuffer(got);
            {
                std::lock_guard lock(mutex_);
                received_.insert(received_.end(), got.begin(), got.end());
            }
            connection.WriteBuffer(exchange.answer);
            if (exchange.reset) connection.Abort();
            if (exchange.close || exchange.reset) return;
        }
        // Keep the control connection open until the client leaves.
        uint8_t byte;
        while (connection.ReadSome(std::span(&byte, 1)) > 0) {
        }
    }

    std::vector<Exchange> script_;
    const int waitMs_;
    std::mutex mutex_;
    std::vector<uint8_t> received_;
    int connections_ = 0;
    TIdTCPServer server_;  // last: stopped before the script goes
};

}  // namespace testsupport
