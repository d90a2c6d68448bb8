#pragma once
// A multi-reader single-writer lock. The thread that holds it for writing may take it
// again for writing or reading without blocking itself, and a reader may take it
// again for reading even while a writer waits. A reader may not upgrade to writing:
// that would deadlock against a second upgrading reader, so it raises instead.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Exception.h"

TQ_EXCEPTION(ELockError, Exception);

namespace plat {

class RWLock {
public:
    RWLock() = default;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

    // True when the calling thread holds the lock for writing.
    bool IsWriter();

    // Standard lockable spelling, for std::unique_lock / std::shared_lock.
    void lock() { BeginWrite(); }
    void unlock() { EndWrite(); }
    void lock_shared() { BeginRead(); }
    void unlock_shared() { EndRead(); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int readers_ = 0;  // threads holding a read lock (not the writer)
    int waitingWriters_ = 0;
    std::thread::id writer_;
    int writeDepth_ = 0;
    int writerReadDepth_ = 0;  // read locks taken by the writer inside its write lock
};

// Scoped holds that tolerate a null lock (an unlocked container).
class ReadGuard {
public:
    explicit ReadGuard(RWLock* lock) : lock_(lock) {
        if (lock_) lock_->BeginRead();
    }
    ~ReadGuard() {
        if (lock_) lock_->EndRead();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    RWLock* lock_;
};

class WriteGuard {
public:
    explicit WriteGuard(RWLock* lock) : lock_(lock) {
        if (lock_) lock_->BeginWrite();
    }
    ~WriteGuard() {
        if (lock_) lock_->EndWrite();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    RWLock* lock_;
};

}  // namespace plat
