#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Timing code as the system writes it: it is handed the clock and measures ages with it.
class Expiry {
public:
    Expiry(const plat::MonotonicClock& clock, plat::MonotonicClock::duration life)
        : clock_(clock), created_(clock.Now()), life_(life) {}
    bool Expired() const { return clock_.Since(created_) > life_; }

private:
    const plat::MonotonicClock& clock_;
    plat::MonotonicClock::time_point created_;
    plat::MonotonicClock::duration life_;
};

}  // namespace

TEST(MonotonicClock, ManualClockMovesOnlyWhenAdvanced) {
    plat::ManualClock clock;
    const auto start = clock.Now();
    EXPECT_EQ(clock.Now(), start);
    Expiry message(clock, 10s);
    clock.Advance(10s);
    EXPECT_FALSE(message.Expired());
    clock.Advance(1ms);
    EXPECT_TRUE(message.Expired());
    clock.Advance(-1h);  // never backwards
    EXPECT_EQ(clock.Since(start), 10s + 1ms);
}

TEST(MonotonicClock, ManualClockReadWhileAdvanced) {
    plat::ManualClock clock;
    const auto start = clock.Now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            auto last = clock.Now();
            for (int i = 0; i < 1000; ++i) {
                clock.Advance(1ms);
                const auto now = clock.Now();
                EXPECT_GE(now, last);
                last = now;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clock.Since(start), 4000ms);
}

TEST(MonotonicClock, RealClockNeverGoesBack) {
    plat::MonotonicClock& clock = plat::RealClock();
    auto last = clock.Now();
    for (int i = 0; i < 1000; ++i) {
        const auto now = clock.Now();
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_FALSE(Expiry(clock, 1h).Expired());
}

// A pause a stop cuts short: an hour's pause ends as soon as the stop comes,
// whether before the pause or during it; unstopped, a short one runs out.
TEST(MonotonicClock, APauseEndsWithItsStop) {
    std::stop_source before;
    before.request_stop();
    EXPECT_FALSE(plat::SleepUnlessStopped(1h, before.get_token()));

    std::stop_source during;
    std::thread stopper([&] { during.request_stop(); });
    EXPECT_FALSE(plat::SleepUnlessStopped(1h, during.get_token()));
    stopper.join();

    EXPECT_TRUE(plat::SleepUnlessStopped(1ms, std::stop_source().get_token()));
    EXPECT_TRUE(plat::SleepUnlessStopped(0ms, {}));
}
