#pragma once
// Command routers under test: calls time out on a clock that only the tests move,
// so an answer never races a time-out however slowly the machine runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "UdpTesting.h"
#include "messaging/CmdRouter.h"

namespace routertest {

using namespace std::chrono_literals;

inline plat::ManualClock& TestClock() {
    static plat::ManualClock clock;
    return clock;
}

inline TMessagingTimings TestTimings() {
    TMessagingTimings t;
    t.Clock = &TestClock();
    t.ClockPollSlice = 1ms;
    return t;
}

// Moves the clock past the call time-out once the call is held, and returns the call's outcome.
template <class Result>
Result TimedOut(TCmdRouter& router, std::future<Result>& pending) {
    EXPECT_TRUE(udptest::WaitUntil([&] { return router.WaitingCount() == 1; }));
    TestClock().Advance(router.Timings().CallTimeout + 1s);
    EXPECT_EQ(pending.wait_for(10s), std::future_status::ready);
    return pending.get();
}

}  // namespace routertest
