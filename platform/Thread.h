#pragma once
// The thread object: created suspended, started by its owner once the owner
// is fully built, runs Execute on its own thread, asked to end by Terminate
// (a flag Execute polls) and joined by WaitFor.
//
// Owners stop their threads before destroying them: Execute is a virtual
// operation of the derived object, so the thread must have ended before the
// derived part goes away. ThreadPtr does that by itself (it terminates and
// waits before deleting); destroying a thread object whose thread is still
// running ends the process with a message rather than letting the thread run
// on in a half-destroyed object.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Exception.h"
#include "platform/MonotonicClock.h"

TQ_EXCEPTION(EThread, Exception);

class TThread {
public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    // Starts the thread; raises EThread when it was started before.
    void Start();
    // Asks Execute to end: sets the flag and wakes WaitUnlessTerminated.
    void Terminate();
    // Waits until the thread has ended and returns ReturnValue. Returns at
    // once for a thread never started; raises EThread on its own thread.
    uint32_t WaitFor();

    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Started() const { return started_.load(std::memory_order_acquire); }
    // Execute (and DoTerminate) have returned.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    std::thread::id ThreadID() const;
    // The exception that escaped Execute, if one did.
    std::exception_ptr FatalException() const;

protected:
    virtual void Execute() = 0;
    // Runs on the thread after Execute has returned (or raised).
    virtual void DoTerminate() {}
    // Called on the terminating thread after the flag is set, for threads that
    // block somewhere WaitUnlessTerminated cannot reach (close a socket, ...).
    virtual void TerminatedSet() {}

    // Sleeps up to the given time; returns early, false, once Terminate is
    // called (true when the full time passed).
    bool WaitUnlessTerminated(uint32_t milliseconds);
    // The same until Until on Clock, which tests may move: it is read again
    // every Slice, so a step of the clock is seen within one slice.
    bool SleepUntil(const plat::MonotonicClock& Clock, plat::MonotonicClock::time_point Until,
                   plat::MonotonicClock::duration Slice);

    std::atomic<uint32_t> ReturnValue{0};

private:
    void Run();

    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;  // guards thread_, fatal_ and the wake-up below
    std::condition_variable wake_;
    std::mutex joinMutex_;  // one joiner at a time
    std::thread thread_;
    std::atomic<std::thread::id> id_{};
    std::exception_ptr fatal_;
};

namespace plat {

// Stops a thread (Terminate, then WaitFor) and then deletes it.
struct StopAndDelete {
    void operator()(TThread* thread) const;
};

template <class T>
using ThreadPtr = std::unique_ptr<T, StopAndDelete>;

// A new thread object, not yet started, held so that it is stopped before it
// is destroyed.
template <class T, class... Args>
ThreadPtr<T> MakeThread(Args&&... args) {
    return ThreadPtr<T>(std::make_unique<T>(std::forward<Args>(args)...).release());
}

}  // namespace plat
