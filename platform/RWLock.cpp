/*
 * Implements the reentrant reader-writer lock with one mutex and one condition variable. Shared
 * state counts the reading threads and waiting writers and records the writer with its nesting
 * depths. A thread-local list holds each thread's read depth per lock. Every release notifies all
 * waiters, and each waiter rechecks its own condition.
 */
#include "platform/RWLock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace plat {
namespace {

// Read holds of the calling thread, per lock; a thread holds very few at once.
thread_local std::vector<std::pair<const RWLock*, int>> tlsReads;

// Adds a zero entry when the lock is missing. Only the owning thread touches its list, so the
// returned reference stays valid across the condition wait in BeginRead.
int& ReadDepth(const RWLock* lock) {
    auto it = std::find_if(tlsReads.begin(), tlsReads.end(), [lock](auto& e) { return e.first == lock; });
    if (it == tlsReads.end()) {
        tlsReads.emplace_back(lock, 0);
        return tlsReads.back().second;
    }
    return it->second;
}

void ForgetIfZero(const RWLock* lock) {
    std::erase_if(tlsReads, [lock](auto& e) { return e.first == lock && e.second == 0; });
}

}  // namespace

void RWLock::BeginRead() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (writer_ == me) {
        ++writerReadDepth_;
        return;
    }
    int& depth = ReadDepth(this);
    // A thread that already reads skips the wait even while writers queue; otherwise it would
    // block behind a writer that waits for it.
    if (depth == 0) {
        // New readers queue behind waiting writers so that writers are not starved.
        cv_.wait(lk, [&] { return writer_ == std::thread::id() && waitingWriters_ == 0; });
        ++readers_;
    }
    ++depth;
}

void RWLock::EndRead() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (writer_ == me && writerReadDepth_ > 0) {
        --writerReadDepth_;
        return;
    }
    int& depth = ReadDepth(this);
    if (depth == 0) {
        // Drops the zero entry that ReadDepth just added, so the list does not grow with failed
        // releases.
        ForgetIfZero(this);
        throw ELockError("Read lock released by a thread that does not hold it");
    }
    if (--depth == 0) {
        ForgetIfZero(this);
        if (--readers_ == 0) cv_.notify_all();
    }
}

void RWLock::BeginWrite() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (writer_ == me) {
        ++writeDepth_;
        return;
    }
    if (ReadDepth(this) > 0) throw ELockError("A read lock cannot be upgraded to a write lock");
    // Removes the zero entry left by the ReadDepth check above before waiting.
    ForgetIfZero(this);
    ++waitingWriters_;
    // waitingWriters_ stays raised throughout this wait, which holds back new first-time readers.
    cv_.wait(lk, [&] { return writer_ == std::thread::id() && readers_ == 0; });
    --waitingWriters_;
    writer_ = me;
    writeDepth_ = 1;
}

void RWLock::EndWrite() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (writer_ != me) throw ELockError("Write lock released by a thread that does not hold it");
    if (--writeDepth_ > 0) return;
    writer_ = std::thread::id();
    if (writerReadDepth_ > 0) {
        // The writer still holds read locks taken inside its write lock: it stays a reader.
        ReadDepth(this) += std::exchange(writerReadDepth_, 0);
        ++readers_;
    }
    // Wakes both readers and writers. After a conversion, readers_ is above zero, so writers keep
    // waiting.
    cv_.notify_all();
}

bool RWLock::IsWriter() {
    std::lock_guard lk(m_);
    return writer_ == std::this_thread::get_id();
}

}  // namespace plat
