/*
 * Wraps a platform named-semaphore handle: the constructors create or open it by name and raise
 * when the platform returns no handle. Wait and Release forward to that handle, call the optional
 * before and after hooks around each call, and record the wait result or the error code on this
 * object.
 */
#include "foundation/Semaphore.h"

#include <cerrno>
#include <chrono>
#include <optional>

TSemaphore::TSemaphore(const std::string& Name, int32_t InitialCount, int32_t MaxCount) : Name_(Name) {
    Handle_ = plat::CreateSemaphoreHandle(Name, InitialCount, MaxCount);
    if (!Handle_) throw ESemaphoreError("Cannot create semaphore.");
}

TSemaphore::TSemaphore(OpenTag, const std::string& Name) : Name_(Name) {
    Handle_ = plat::OpenSemaphoreHandle(Name);
    if (!Handle_) throw ESemaphoreError("Cannot open semaphore.");
}

std::unique_ptr<TSemaphore> TSemaphore::Create(const std::string& Name, int32_t InitialCount,
                                               int32_t MaxCount) {
    return std::make_unique<TSemaphore>(Name, InitialCount, MaxCount);
}

std::unique_ptr<TSemaphore> TSemaphore::Open(const std::string& Name) {
    return std::make_unique<TSemaphore>(OpenTag{}, Name);
}

bool TSemaphore::Wait(uint32_t Timeout, bool /*Alertable*/) {
    if (OnBeforeWait) OnBeforeWait(*this);
    std::optional<std::chrono::milliseconds> limit;
    if (Timeout != Infinite) limit = std::chrono::milliseconds(Timeout);
    // An empty limit waits without end; Infinite (0xFFFFFFFF) is the only value that maps to it.
    const bool taken = Handle_->Wait(limit);
    LastWaitResult_ = taken ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
    if (OnAfterWait) OnAfterWait(*this);
    return taken;
}

int32_t TSemaphore::Release(int32_t Count) {
    if (OnBeforeRelease) OnBeforeRelease(*this);
    const int32_t previous = Handle_->Release(Count);
    // A negative previous count means nothing was added: Count <= 0 is recorded as EINVAL, any
    // other refusal as EOVERFLOW.
    if (previous < 0) lastError_ = Count <= 0 ? EINVAL : EOVERFLOW;
    if (OnAfterRelease) OnAfterRelease(*this);
    return previous;
}
