#pragma once
// The user interface's side of the event sink for tests: events queue up in
// the order they were posted, and the test thread takes them off, waiting a
// bounded time for the one it expects.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/EngineEvents.h"

class TEventQueue final : public IEngineEvents {
public:
    void Post(TEngineEvent&& Event) noexcept override;

    // The oldest event; nothing when none came within the time-out.
    std::optional<TEngineEvent> Pop(std::chrono::milliseconds Timeout = std::chrono::seconds(10));

    // Takes the first event of kind T that Match accepts (any, without one),
    // waiting for it up to the time-out; the events before it stay queued in
    // their order.
    template <class T>
    std::optional<T> WaitFor(const std::function<bool(const T&)>& Match = {},
                             std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        std::optional<T> found;
        cv_.wait_for(lock, Timeout, [&] {
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                T* e = std::get_if<T>(&*it);
                if (e && (!Match || Match(*e))) {
                    found.emplace(std::move(*e));
                    queue_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Queued events of kind T, now.
    template <class T>
    size_t Count() {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : queue_)
            n += std::holds_alternative<T>(e) ? 1 : 0;
        return n;
    }

    size_t Size();
    void Clear();
    // From now on each event goes on to Target as it comes, the queued ones
    // first; Target must outlive the engine's threads, or be taken back with nil.
    void ForwardTo(IEngineEvents* Target);
    // The texts of the queued error events, for failure messages.
    std::vector<std::string> ErrorTexts();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<TEngineEvent> queue_;
    IEngineEvents* target_ = nullptr;
};
