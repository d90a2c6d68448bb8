#pragma once
// The monotonic clock that measures every age, deadline, interval and
// time-out. Timing code takes it by reference, so tests hand in a ManualClock
// and move time forward themselves instead of waiting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>

namespace plat {

class MonotonicClock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    virtual ~MonotonicClock() = default;
    virtual time_point Now() const = 0;

    // Time since an earlier reading of this clock.
    duration Since(time_point earlier) const { return Now() - earlier; }

    // Told by a thread that waits on this clock until a time, and again once
    // it stops waiting: a clock that tests move lets them wait for it.
    virtual void SleepBegins(time_point /*until*/) const {}
    virtual void SleepEnds(time_point /*until*/) const {}
};

// Tells a clock of a wait until a time for as long as it lives.
class SleepOnClock {
public:
    SleepOnClock(const MonotonicClock& Clock, MonotonicClock::time_point Until)
        : clock_(Clock), until_(Until) {
        clock_.SleepBegins(until_);
    }
    ~SleepOnClock() { clock_.SleepEnds(until_); }
    SleepOnClock(const SleepOnClock&) = delete;
    SleepOnClock& operator=(const SleepOnClock&) = delete;

private:
    const MonotonicClock& clock_;
    const MonotonicClock::time_point until_;
};

// The system's steady clock.
class SteadyClock final : public MonotonicClock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
};

// The process's real clock, for code that is given no other.
MonotonicClock& RealClock();

// A clock that stands still until a test moves it; any thread may read it
// while another advances it.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(time_point start = time_point(std::chrono::hours(1)))
        : ticks_(start.time_since_epoch().count()) {}

    time_point Now() const override { return time_point(duration(ticks_.load(std::memory_order_acquire))); }
    // Moves time forward; a negative step is ignored, the clock never goes back.
    void Advance(duration by) {
        if (by.count() > 0) ticks_.fetch_add(by.count(), std::memory_order_acq_rel);
    }

    // Waits, up to limit in real time, until a thread sleeps on this clock
    // until the time given: moved on after that, the clock wakes it. False
    // when none did.
    bool WaitForSleeper(time_point until, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    void SleepBegins(time_point until) const override;
    void SleepEnds(time_point until) const override;

private:
    std::atomic<int64_t> ticks_;
    mutable std::mutex sleepersMutex_;
    mutable std::condition_variable sleepersChanged_;
    mutable std::multiset<time_point> sleepers_;  // the times the sleeping threads wait for
};

// Blocks the calling thread for the given number of milliseconds.
void Sleep(uint32_t milliseconds);
// The same, cut short once Stop is requested; false then.
bool SleepUnlessStopped(std::chrono::milliseconds Time, std::stop_token Stop);

}  // namespace plat
