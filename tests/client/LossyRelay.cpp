/*
 * Relays loopback datagrams between one client and a target port, dropping or duplicating them by
 * a seeded random roll. A background thread forwards the target's datagrams to the most recent
 * other sender and everything else to the target.
 */
#include "LossyRelay.h"

#include <vector>

TLossyRelay::TLossyRelay(uint16_t TargetPort, double DropRate, double DuplicateRate, uint32_t Seed)
    : target_(plat::TInetAddress::Loopback(TargetPort)),
      dropRate_(DropRate),
      duplicateRate_(DuplicateRate),
      random_(Seed) {
    socket_.Bind(0, "127.0.0.1");
    thread_ = std::thread([this] { Run(); });
}

TLossyRelay::~TLossyRelay() {
    // The stop flag is set before the join, so the loop ends once its 20-unit receive returns.
    stop_ = true;
    socket_.Interrupt();
    thread_.join();
}

void TLossyRelay::Run() {
    std::vector<uint8_t> buffer(65536);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    while (!stop_) {
        auto got = socket_.ReceiveFrom(buffer, 20);
        if (!got) continue;
        const std::span<const uint8_t> datagram(buffer.data(), got->Length);
        const bool fromTarget = got->Peer == target_;
        if (!fromTarget) client_ = got->Peer;
        // Target replies that arrive before any client has sent have nowhere to go and are
        // discarded.
        if (fromTarget && !client_) continue;
        const plat::TInetAddress to = fromTarget ? *client_ : target_;
        const double roll = chance(random_);
        try {
            if (roll < dropRate_) {
                ++dropped_;
                continue;
            }
            socket_.SendTo(to, datagram);
            ++forwarded_;
            // One roll decides both outcomes. With drop 0.1 and duplicate 0.2, a roll of 0.25
            // sends the datagram twice and a roll of 0.5 sends it once.
            if (roll < dropRate_ + duplicateRate_) {
                socket_.SendTo(to, datagram);
                ++duplicated_;
            }
        } catch (const std::exception&) {
            // A send the system refused is one more loss.
        }
    }
}
