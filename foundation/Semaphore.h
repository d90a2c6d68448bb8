#pragma once
// A counting semaphore with a name shared between the threads of the process
// (the router and its workers share one; a call waits on one of its own).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Exception.h"
#include "platform/NamedSemaphore.h"

TQ_EXCEPTION(ESemaphoreError, Exception);

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TSemaphore;
using TSemaphoreEvent = std::function<void(TSemaphore& Sender)>;

class TSemaphore {
public:
    // The time-out that waits without limit.
    static constexpr uint32_t Infinite = 0xFFFFFFFF;

    // Creates the named semaphore, or attaches to the existing one of that
    // name (whose counts then stay). Raises "Cannot create semaphore." for
    // counts that make no semaphore (MaxCount <= 0, InitialCount outside
    // 0..MaxCount).
    TSemaphore(const std::string& Name, int32_t InitialCount, int32_t MaxCount);
    static std::unique_ptr<TSemaphore> Create(const std::string& Name, int32_t InitialCount,
                                              int32_t MaxCount);
    // Another handle on an existing named semaphore; raises "Cannot open
    // semaphore." when no semaphore has that name.
    static std::unique_ptr<TSemaphore> Open(const std::string& Name);

    TSemaphore(const TSemaphore&) = delete;
    TSemaphore& operator=(const TSemaphore&) = delete;
    // Closes this handle; the semaphore goes when its last handle does.
    virtual ~TSemaphore() = default;

    // The error code (errno value) of this handle's last failed operation, 0 if none.
    virtual int LastError() const { return lastError_.load(std::memory_order_relaxed); }

    // Takes one unit, waiting at most Timeout milliseconds (Infinite: no
    // limit). True when a unit was taken. Alertable has no meaning here.
    bool Wait(uint32_t Timeout, bool Alertable = false);
    // Adds Count units; the count before, or -1 (nothing added) when Count <= 0
    // or the maximum would be passed.
    int32_t Release(int32_t Count = 1);

    const std::string& Name() const { return Name_; }
    // The result of the latest wait on this handle, by whichever thread.
    TWaitResult LastWaitResult() const { return LastWaitResult_.load(std::memory_order_relaxed); }

    // Called with this semaphore on the waiting / releasing thread. Set them
    // before the semaphore is shared.
    TSemaphoreEvent OnBeforeWait;
    TSemaphoreEvent OnAfterWait;
    TSemaphoreEvent OnBeforeRelease;
    TSemaphoreEvent OnAfterRelease;

private:
    struct OpenTag {};

public:
    TSemaphore(OpenTag, const std::string& Name);  // for Open only: the tag is private

private:
    plat::SemaphoreHandle Handle_;
    std::string Name_;
    std::atomic<TWaitResult> LastWaitResult_{TWaitResult::wrSignaled};
    std::atomic<int> lastError_{0};
};
