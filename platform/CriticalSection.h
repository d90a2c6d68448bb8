#pragma once
// Critical sections. Both kinds meet the standard Lockable requirements, so
// std::lock_guard / std::unique_lock / std::scoped_lock work with them.
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Exception.h"

TQ_EXCEPTION(ELockError, Exception);

// Not re-entrant: a thread that enters again while it holds the section gets
// ELockError instead of a silent deadlock.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();
    // Whether the calling thread holds the section.
    bool HeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    void Acquire() { Enter(); }
    void Release() { Leave(); }
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// Re-entrant: the holder may enter again and leaves as often as it entered.
class TReentrantCriticalSection {
public:
    TReentrantCriticalSection() = default;
    TReentrantCriticalSection(const TReentrantCriticalSection&) = delete;
    TReentrantCriticalSection& operator=(const TReentrantCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void Acquire() { Enter(); }
    void Release() { Leave(); }
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};
