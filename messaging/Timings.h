#pragma once
// Every timing and size limit of the messaging layer in one place. The
// defaults are the production values; tests shrink them and hand in a clock
// they move themselves, so nothing waits for real seconds.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/MonotonicClock.h"

struct TMessagingTimings {
    using ms = std::chrono::milliseconds;

    // Age at which an unconfirmed message is sent again, and how often.
    ms RetryTimeout{45000};
    int32_t MaxRetries = 10;
    // How long a call waits for its reply.
    ms CallTimeout{100000};
    // Age at which a message that is still being reassembled is dropped.
    ms ReapAge{10000};
    // Interval between reap and retry passes of the connection thread.
    ms PassInterval{3000};
    // Longest wait of the connection thread for a datagram.
    ms ReceivePoll{500};
    // Pause after each re-sent message, so a burst of re-sends does not
    // overrun the peer.
    ms RetryPacing{5};
    // Longest wait of an idle worker before it looks at its stop request.
    ms WorkerPoll{200};
    // Time-outs of the SOCKS control connection (connect, each answer).
    ms SocksTimeout{30000};
    // Longest real wait between two looks at the clock while a call waits, so
    // that an injected clock's time-out is noticed.
    ms ClockPollSlice{20};

    // Real time a caller keeps looking for its reply before it sleeps: a
    // reply within it is taken without the cost of waking a sleeping thread.
    std::chrono::microseconds CallSpin{50};

    // Receive buffer asked of the system for the UDP socket, so a burst of
    // packets is not lost before the connection reads it (the system may
    // grant less).
    int SocketReceiveBuffer = 4 << 20;

    // Messages being reassembled at once, and their bytes together.
    size_t MaxIncoming = 1000;
    size_t MaxIncomingBytes = 1000 * 20480;
    // Complete messages queued for the workers.
    size_t MaxQueued = 10000;

    // The clock every age and deadline is measured on; the real one when
    // none is given. It must outlive every user of these timings.
    plat::MonotonicClock* Clock = nullptr;

    plat::MonotonicClock& GetClock() const { return Clock ? *Clock : plat::RealClock(); }
};
