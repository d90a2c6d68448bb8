/*
 * Runs a TThread's Execute on a std::thread. A mutex guards the handle, the escaped exception and
 * the wait that Terminate signals. Start spawns Run while holding the mutex. Run waits for that
 * lock, calls Execute and then DoTerminate, keeps the first escaping exception, and sets finished
 * last. WaitFor and the destructor each move the handle out under the mutex before joining, so no
 * handle is joined twice.
 */
#include "platform/Thread.h"

#include <cstdio>
#include <cstdlib>

TThread::~TThread() {
    std::thread running;
    {
        std::lock_guard lock(mutex_);
        running = std::move(thread_);
    }
    if (!running.joinable()) return;
    // Joining from the thread itself cannot succeed, and a running Execute would outlive its
    // derived object, so both cases end the process.
    if (!Finished() || running.get_id() == std::this_thread::get_id()) {
        // The derived object is already gone while its Execute may still run.
        std::fputs("TThread destroyed while its thread was running; stop it first\n", stderr);
        std::abort();
    }
    running.join();  // Finished: only the last steps of Run remain.
}

void TThread::Start() {
    std::lock_guard lock(mutex_);
    // The exchange makes a second Start raise, even a concurrent one.
    if (started_.exchange(true, std::memory_order_acq_rel)) throw EThread("Thread already started");
    try {
        // Run first locks this same mutex, so Execute cannot begin before id_ is stored and
        // ThreadID is valid.
        thread_ = std::thread(&TThread::Run, this);
        id_.store(thread_.get_id(), std::memory_order_release);
    } catch (const std::system_error& e) {
        // If the thread cannot be created, started is reset so Start may be tried again.
        started_.store(false, std::memory_order_release);
        throw EThread(std::string("Cannot start thread: ") + e.what());
    }
}

void TThread::Run() {
    {
        // Start holds this until the thread's id is recorded.
        std::lock_guard lock(mutex_);
    }
    try {
        Execute();
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Caught so it does not escape the std::thread function, which would terminate the
        // process.
        fatal_ = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        std::lock_guard lock(mutex_);
        // An exception from Execute takes precedence over one from DoTerminate.
        if (!fatal_) fatal_ = std::current_exception();
    }
    // Set last: the destructor joins without aborting only once this is true.
    finished_.store(true, std::memory_order_release);
}

void TThread::Terminate() {
    {
        // Set under the mutex so a waiter that has checked the predicate but not yet slept cannot
        // miss the notify.
        std::lock_guard lock(mutex_);
        terminated_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    TerminatedSet();
}

bool TThread::WaitUnlessTerminated(uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    // The predicate overload absorbs spurious wake-ups and returns true once terminated, hence
    // false here.
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return Terminated(); });
}

bool TThread::SleepUntil(const plat::MonotonicClock& Clock, plat::MonotonicClock::time_point Until,
                        plat::MonotonicClock::duration Slice) {
    // The clock hears of the wait: a test that moves it waits for this first.
    const plat::SleepOnClock sleeping(Clock, Until);
    for (;;) {
        const auto left = Until - Clock.Now();
        if (left <= plat::MonotonicClock::duration::zero()) return !Terminated();
        // Rounds the remainder up to whole milliseconds and caps it at Slice: 2.3 ms left with a
        // 100 ms slice waits 3 ms. The wait is never below 1 ms.
        const auto slept = std::chrono::ceil<std::chrono::milliseconds>(std::min(left, Slice));
        if (!WaitUnlessTerminated(static_cast<uint32_t>(std::max<int64_t>(1, slept.count())))) return false;
    }
}

uint32_t TThread::WaitFor() {
    if (ThreadID() == std::this_thread::get_id()) throw EThread("A thread cannot wait for itself");
    // Later callers wait here until the first has joined.
    std::lock_guard join(joinMutex_);
    std::thread running;
    {
        std::lock_guard lock(mutex_);
        running = std::move(thread_);
    }
    // A thread never started has no joinable handle, so this returns ReturnValue at once.
    if (running.joinable()) running.join();
    return ReturnValue.load(std::memory_order_acquire);
}

std::thread::id TThread::ThreadID() const {
    return id_.load(std::memory_order_acquire);
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

namespace plat {

void StopAndDelete::operator()(TThread* thread) const {
    if (thread == nullptr) return;
    std::unique_ptr<TThread> owned(thread);
    // Terminate and WaitFor run before owned deletes the object, so the destructor finds it
    // finished. If WaitFor raises, owned still deletes.
    owned->Terminate();
    owned->WaitFor();
}

}  // namespace plat
