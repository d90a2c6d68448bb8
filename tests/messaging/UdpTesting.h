#pragma once
// Test support for the UDP layer: a connection that records what reaches its
// hooks, fast timings on a clock the test moves, and bounded waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "messaging/UDPConnection.h"

namespace udptest {

// Polls a condition for at most the given real time.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// Timings on a clock the test moves: passes run only when the test calls
// them (or moves the clock past an hour), and every real wait is short.
inline TMessagingTimings FastTimings(plat::ManualClock& clock) {
    TMessagingTimings t;
    t.Clock = &clock;
    t.PassInterval = std::chrono::hours(1);
    t.ReceivePoll = std::chrono::milliseconds(2);
    t.RetryPacing = std::chrono::milliseconds(0);
    t.ClockPollSlice = std::chrono::milliseconds(1);
    t.WorkerPoll = std::chrono::milliseconds(5);
    t.SocksTimeout = std::chrono::milliseconds(5000);
    return t;
}

// Records arrived messages and failed holders; can answer what arrives.
class RecordingConnection : public TUDPConnection {
public:
    using TUDPConnection::TUDPConnection;
    ~RecordingConnection() override { Stop(); }

    // Set before Start: called on the receiving thread for each message.
    std::function<void(RecordingConnection&, const TUDPMessage&)> OnArrive;
    // Whether OnArrive runs; may change while the connection runs.
    std::atomic<bool> Answering{true};

    size_t ArrivedCount() {
        std::lock_guard lock(mutex_);
        return arrived_.size();
    }
    std::vector<std::unique_ptr<TUDPMessage>> TakeArrived() {
        std::lock_guard busy(hook_);
        std::lock_guard lock(mutex_);
        return std::move(arrived_);
    }
    size_t FailedCount() {
        std::lock_guard lock(mutex_);
        return failed_.size();
    }
    std::vector<std::unique_ptr<TWaitingMsgHolder>> TakeFailed() {
        std::lock_guard lock(mutex_);
        return std::move(failed_);
    }
    std::string ActivationReport() {
        std::lock_guard lock(mutex_);
        return activationReport_;
    }
    // The connection's state when the failure was reported.
    TConnectionState StateAtActivationReport() {
        std::lock_guard lock(mutex_);
        return stateAtReport_;
    }

protected:
    // Recorded before it is answered, so whoever sees the answer also finds the record;
    // TakeArrived waits for a running hook, so the message outlives it.
    void OnMessageArrived(std::unique_ptr<TUDPMessage> Msg) override {
        std::lock_guard busy(hook_);
        const TUDPMessage& msg = *Msg;
        {
            std::lock_guard lock(mutex_);
            arrived_.push_back(std::move(Msg));
        }
        if (OnArrive && Answering) OnArrive(*this, msg);
    }
    void OnMessageFailed(std::unique_ptr<TWaitingMsgHolder> Holder) override {
        std::lock_guard lock(mutex_);
        failed_.push_back(std::move(Holder));
    }
    void OnActivationFailed(const std::string& Reason) override {
        std::lock_guard lock(mutex_);
        activationReport_ = Reason;
        stateAtReport_ = State();
    }

private:
    std::mutex mutex_;
    std::mutex hook_;
    std::vector<std::unique_ptr<TUDPMessage>> arrived_;
    std::vector<std::unique_ptr<TWaitingMsgHolder>> failed_;
    std::string activationReport_;
    TConnectionState stateAtReport_ = csCreated;
};

// An echoing listener on a free port of 127.0.0.1.
inline std::unique_ptr<RecordingConnection> StartEchoListener(const TMessagingTimings& t) {
    auto server = std::make_unique<RecordingConnection>(0, "0", "", t);
    server->OnArrive = [](RecordingConnection& self, const TUDPMessage& msg) {
        self.ReplyData(msg, msg.Bytes(), msg.TotalSize);
    };
    server->Start(true);
    return server;
}

inline std::unique_ptr<RecordingConnection> StartClient(uint16_t port, const TMessagingTimings& t) {
    auto client = std::make_unique<RecordingConnection>(1, std::to_string(port), "127.0.0.1", t);
    client->Start(true);
    return client;
}

inline std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

}  // namespace udptest
