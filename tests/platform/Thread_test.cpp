/*
 * Tests TThread: created suspended until Start, and ended by Terminate, which sets Terminated and
 * wakes WaitUnlessTerminated. WaitFor joins the thread and returns ReturnValue, an exception
 * escaping Execute is kept in FatalException, and ThreadPtr stops a running thread before
 * destroying it. Sleeps on a ManualClock are covered as well. Each small subclass overrides
 * Execute, and one also overrides DoTerminate and TerminatedSet, to record one behaviour; the
 * tests start, end and inspect them.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Polls Terminated like the system's threads do, counting its passes.
class PollingThread : public TThread {
public:
    // Counts passes of Execute's loop; it stays 0 when Terminated is already set at the first
    // check.
    std::atomic<int> passes{0};
    std::atomic<bool> doTerminateRan{false};
    std::atomic<int> terminatedSetCalls{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++passes;
            // The 600000 ms bound is long enough that only Terminate ends the wait in practice.
            WaitUnlessTerminated(600000);  // only Terminate ends this wait
        }
        // WaitFor returns this value; the tests expect 7.
        ReturnValue = 7;
    }
    void DoTerminate() override { doTerminateRan = true; }
    // One test expects exactly one call after one Terminate.
    void TerminatedSet() override { ++terminatedSetCalls; }
};

class ThrowingThread : public TThread {
protected:
    // The exception escapes Execute, and the test reads it back through FatalException.
    void Execute() override { throw std::runtime_error("worker failed"); }
};

class SelfWaitingThread : public TThread {
public:
    std::atomic<bool> raised{false};

protected:
    void Execute() override {
        try {
            // WaitFor on the thread's own thread raises EThread instead of waiting on itself.
            WaitFor();
        } catch (const EThread&) {
            raised = true;
        }
    }
};

// Works on a member of the derived class until told to stop, and records in
// its destructor whether its thread was still running then.
class MemberUsingThread : public TThread {
public:
    explicit MemberUsingThread(std::atomic<int>& runningAtDestruction)
        : runningAtDestruction_(runningAtDestruction) {}
    // Counts a thread still running when the derived destructor runs, at which point its Execute
    // could still touch data_ as it is destroyed.
    ~MemberUsingThread() override {
        if (Started() && !Finished()) ++runningAtDestruction_;
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            data_.push_back(static_cast<int>(data_.size()));
            if (data_.size() > 1000) data_.clear();
        }
    }

private:
    std::vector<int> data_;
    std::atomic<int>& runningAtDestruction_;
};

// Sleeps once on a clock and records how the sleep ended: 1 when the time
// passed, 0 when terminated.
class ClockSleeper : public TThread {
public:
    ClockSleeper(const plat::ManualClock& clock, plat::MonotonicClock::time_point until)
        : clock_(clock), until_(until) {}
    std::atomic<int> result{-1};

protected:
    // 1 when SleepUntil reports the clock reached until_, 0 when it was terminated.
    void Execute() override { result = SleepUntil(clock_, until_, 1ms) ? 1 : 0; }

private:
    const plat::ManualClock& clock_;
    const plat::MonotonicClock::time_point until_;
};

}  // namespace

TEST(Thread, CreatedSuspendedUntilStarted) {
    PollingThread t;
    EXPECT_FALSE(t.Started());
    EXPECT_FALSE(t.Finished());
    EXPECT_EQ(t.passes, 0);
    // Never started: WaitFor returns 0 at once and ThreadID is the empty id.
    EXPECT_EQ(t.WaitFor(), 0u);  // never started: nothing to wait for
    EXPECT_EQ(t.ThreadID(), std::thread::id());
}

TEST(Thread, TerminateEndsAPollingExecuteAndWaitForJoins) {
    PollingThread t;
    t.Start();
    EXPECT_TRUE(t.Started());
    EXPECT_NE(t.ThreadID(), std::thread::id());
    // A second Start raises EThread.
    EXPECT_THROW(t.Start(), EThread);
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    EXPECT_EQ(t.WaitFor(), 7u);
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(t.doTerminateRan);
    EXPECT_EQ(t.terminatedSetCalls, 1);
    EXPECT_FALSE(t.FatalException());
    EXPECT_EQ(t.WaitFor(), 7u);  // a second wait returns at once
}

// Terminate before Start still runs Execute. Its loop sees Terminated at once, so passes stays 0
// but ReturnValue is still set to 7.
TEST(Thread, TerminatedBeforeStartStillRunsExecuteOnce) {
    PollingThread t;
    t.Terminate();
    t.Start();
    EXPECT_EQ(t.WaitFor(), 7u);
    EXPECT_EQ(t.passes, 0);
    EXPECT_TRUE(t.doTerminateRan);
}

TEST(Thread, EscapingExceptionIsKept) {
    ThrowingThread t;
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    ASSERT_TRUE(t.FatalException());
    try {
        std::rethrow_exception(t.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker failed");
    }
}

TEST(Thread, WaitForOnItsOwnThreadRaises) {
    SelfWaitingThread t;
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.raised);
}

// Four threads wait on one thread at the same time, and each gets 7.
TEST(Thread, SeveralWaitersAtOnce) {
    PollingThread t;
    t.Start();
    std::vector<std::thread> waiters;
    std::atomic<int> returned{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (t.WaitFor() == 7u) ++returned;
        });
    }
    t.Terminate();
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(returned, 4);
}

// Each started thread goes out of scope while still running, so ThreadPtr must end it before the
// derived destructor runs, keeping the count at 0. A never-started thread and an empty ThreadPtr
// are destroyed too.
TEST(Thread, ThreadPtrStopsTheThreadBeforeDestroyingIt) {
    std::atomic<int> runningAtDestruction{0};
    for (int i = 0; i < 20; ++i) {
        auto t = plat::MakeThread<MemberUsingThread>(runningAtDestruction);
        t->Start();
    }
    { auto never = plat::MakeThread<MemberUsingThread>(runningAtDestruction); }
    plat::ThreadPtr<PollingThread> none;
    EXPECT_EQ(runningAtDestruction, 0);
}

TEST(ThreadDeathTest, DestroyingARunningThreadIsFatal) {
    // The threadsafe style re-runs the test body in a fresh process, which matters because this
    // process already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto t = std::make_unique<PollingThread>();
            t->Start();
            t.reset();
        },
        "destroyed while its thread was running");
}

// A thread whose Execute has finished may be destroyed without WaitFor, unlike the running one
// above.
TEST(Thread, AFinishedThreadMayBeDestroyedWithoutWaiting) {
    auto t = std::make_unique<ThrowingThread>();
    t->Start();
    while (!t->Finished())
        std::this_thread::yield();
    t.reset();
}

// A test waits until the thread sleeps before it moves the clock; the clock
// lists the sleep only while it lasts.
TEST(Thread, ASleepOnAManualClockIsSeenWhileItLasts) {
    plat::ManualClock clock;
    for (const bool advance : {true, false}) {
        SCOPED_TRACE(advance ? "the clock moves past it" : "terminated");
        const auto until = clock.Now() + 5s;
        ClockSleeper t(clock, until);
        // No sleeper yet, so a 0 ms wait returns false at once.
        EXPECT_FALSE(clock.WaitForSleeper(until, 0ms));
        t.Start();
        // Blocks until the thread's sleep is listed on the clock, so the Advance or Terminate
        // below hits a sleep that is under way.
        ASSERT_TRUE(clock.WaitForSleeper(until));
        // Only the exact time is listed; until plus 1 ms finds no sleeper.
        EXPECT_FALSE(clock.WaitForSleeper(until + 1ms, 0ms));
        if (advance)
            clock.Advance(5s);
        else
            t.Terminate();
        t.WaitFor();
        EXPECT_EQ(t.result, advance ? 1 : 0);
        // Once the sleep has ended, the clock no longer lists it.
        EXPECT_FALSE(clock.WaitForSleeper(until, 0ms));
    }
}
