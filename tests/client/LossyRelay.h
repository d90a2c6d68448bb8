#pragma once
// A relay on 127.0.0.1 between one client and a server that loses and
// duplicates datagrams in both directions, by a seeded random choice.
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>

#include "platform/Sockets.h"

class TLossyRelay {
public:
    TLossyRelay(uint16_t TargetPort, double DropRate, double DuplicateRate, uint32_t Seed);
    ~TLossyRelay();
    uint16_t Port() const { return socket_.LocalPort(); }
    int64_t Dropped() const { return dropped_; }
    int64_t Duplicated() const { return duplicated_; }
    int64_t Forwarded() const { return forwarded_; }

private:
    void Run();

    plat::TUDPSocket socket_;
    const plat::TInetAddress target_;
    const double dropRate_;
    const double duplicateRate_;
    std::mt19937 random_;
    std::optional<plat::TInetAddress> client_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> dropped_{0}, duplicated_{0}, forwarded_{0};
    std::thread thread_;
};
