/*
 * Implements the queue's locked operations. Post hands each event to the forwarding target when
 * one is set, and otherwise appends it and wakes the waiters. ForwardTo drains the backlog into a
 * new target in order. Pop, Size, Clear and ErrorTexts share the one mutex with WaitFor and Count.
 */
#include "EventQueue.h"

void TEventQueue::Post(TEngineEvent&& Event) noexcept {
    {
        std::lock_guard lock(mutex_);
        // Under the lock, so none overtakes the queued ones being handed on.
        if (target_) return target_->Post(std::move(Event));
        queue_.push_back(std::move(Event));
    }
    cv_.notify_all();
}

void TEventQueue::ForwardTo(IEngineEvents* Target) {
    std::lock_guard lock(mutex_);
    target_ = Target;
    if (!target_) return;
    for (TEngineEvent& e : queue_)
        target_->Post(std::move(e));
    queue_.clear();
}

std::optional<TEngineEvent> TEventQueue::Pop(std::chrono::milliseconds Timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, Timeout, [&] { return !queue_.empty(); })) return std::nullopt;
    TEngineEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

size_t TEventQueue::Size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void TEventQueue::Clear() {
    // The events are swapped into a local declared before the lock, so they are destroyed after
    // the mutex is released, not while other threads wait on it.
    std::deque<TEngineEvent> gone;
    std::lock_guard lock(mutex_);
    gone.swap(queue_);
}

std::vector<std::string> TEventQueue::ErrorTexts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& e : queue_)
        if (auto* error = std::get_if<ev::ErrorPosted>(&e)) texts.push_back(error->Text);
    return texts;
}
