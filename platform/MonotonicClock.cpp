/*
 * Provides the process's shared steady clock and the sleeper bookkeeping that lets tests see when
 * a thread waits on a ManualClock. It also holds two sleep helpers.
 */
#include "platform/MonotonicClock.h"

#include <thread>

namespace plat {

MonotonicClock& RealClock() {
    // A function-local static is built once, thread-safely, on the first call and lives until the
    // process ends.
    static SteadyClock clock;
    return clock;
}

bool ManualClock::WaitForSleeper(time_point until, std::chrono::milliseconds limit) const {
    std::unique_lock lock(sleepersMutex_);
    // The predicate is checked before waiting, so a sleeper registered earlier is seen at once.
    return sleepersChanged_.wait_for(lock, limit, [&] { return sleepers_.count(until) > 0; });
}

void ManualClock::SleepBegins(time_point until) const {
    {
        std::lock_guard lock(sleepersMutex_);
        // The multiset counts two threads waiting for the same time separately.
        sleepers_.insert(until);
    }
    sleepersChanged_.notify_all();
}

void ManualClock::SleepEnds(time_point until) const {
    std::lock_guard lock(sleepersMutex_);
    // Erases a single entry found by find; erase(until) would drop every sleeper waiting for that
    // time.
    if (auto it = sleepers_.find(until); it != sleepers_.end()) sleepers_.erase(it);
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool SleepUnlessStopped(std::chrono::milliseconds Time, std::stop_token Stop) {
    if (Time.count() > 0) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is always false, so only the time-out or a stop request ends the wait, and
        // spurious wakeups are waited through.
        woken.wait_for(lock, Stop, Time, [] { return false; });
    }
    return !Stop.stop_requested();
}

}  // namespace plat
