/*
 * Enforces TCriticalSection's non-reentrant rule by storing the holding thread's id in owner_
 * beside the mutex and checking it before every lock and unlock.
 */
#include "platform/CriticalSection.h"

void TCriticalSection::Enter() {
    if (HeldByCurrentThread()) throw ELockError("Critical section entered twice by the same thread");
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool TCriticalSection::TryEnter() {
    if (HeldByCurrentThread()) return false;
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void TCriticalSection::Leave() {
    if (!HeldByCurrentThread()) throw ELockError("Critical section left by a thread that does not hold it");
    // Cleared before unlocking, so this store can never overwrite the id set by the next thread
    // that takes the mutex.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}
