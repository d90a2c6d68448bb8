#pragma once
// Counting semaphores, optionally named. Names are shared by the threads of
// this process only: two processes never see each other's semaphores, and
// nothing outlives the process. A named semaphore exists while any handle to
// it is held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace plat {

class CountingSemaphore {
public:
    // Requires 0 <= initial <= maximum and maximum > 0 (NamedSemaphores checks).
    CountingSemaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Takes one unit, waiting at most the time-out (none: without limit).
    // False when the time-out passed first.
    bool Wait(std::optional<std::chrono::milliseconds> timeout);
    // Adds count units and wakes as many waiters; returns the count before,
    // or -1 (nothing changed) when count <= 0 or the maximum would be passed.
    int32_t Release(int32_t count);

    int32_t Count() const;
    int32_t Maximum() const { return maximum_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    int32_t count_;
    const int32_t maximum_;
};

using SemaphoreHandle = std::shared_ptr<CountingSemaphore>;

// Creates the named semaphore, or attaches to the one of that name that
// exists (its counts stay; existed tells which). An empty name makes an
// unnamed semaphore. Null when the counts are invalid.
SemaphoreHandle CreateSemaphoreHandle(const std::string& name, int32_t initial, int32_t maximum,
                                      bool* existed = nullptr);
// The existing semaphore of that name, or null.
SemaphoreHandle OpenSemaphoreHandle(const std::string& name);

}  // namespace plat
