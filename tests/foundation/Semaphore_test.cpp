/*
 * Exercises TSemaphore, a counting semaphore found by name. Construction or Create makes one, Open
 * attaches to an existing one, and every handle on a name shares one count. Release returns the
 * count before the release, or -1 with LastError set; Wait returns whether a unit was taken and
 * records LastWaitResult. The four On handlers run around each call, and the name disappears with
 * its last handle. Worker threads on their own handles take every released unit exactly once.
 */
#include "foundation/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The largest signed 32-bit value, used as a maximum count the tests never reach.
constexpr int32_t kMax = 0x7FFFFFFF;

// Runs f and returns the message of any ESemaphoreError it throws, or "" when it throws none;
// other exceptions pass through.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ESemaphoreError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Semaphore, CreateAndOpenFailures) {
    // A maximum of 0, an initial count above the maximum and a negative initial count are each
    // refused.
    EXPECT_EQ(ErrorOf([] { TSemaphore("s.bad", 0, 0); }), "Cannot create semaphore.");
    EXPECT_EQ(ErrorOf([] { TSemaphore("s.bad", 5, 4); }), "Cannot create semaphore.");
    EXPECT_EQ(ErrorOf([] { TSemaphore("s.bad", -1, 4); }), "Cannot create semaphore.");
    EXPECT_EQ(ErrorOf([] { TSemaphore::Open("s.nobody"); }), "Cannot open semaphore.");
    // An empty name does not open either.
    EXPECT_EQ(ErrorOf([] { TSemaphore::Open(""); }), "Cannot open semaphore.");
}

TEST(Semaphore, CountsWaitsAndReleases) {
    TSemaphore s("s.count", 0, 3);
    EXPECT_EQ(s.Name(), "s.count");
    EXPECT_FALSE(s.Wait(0));
    EXPECT_EQ(s.LastWaitResult(), TWaitResult::wrTimeout);
    EXPECT_FALSE(s.Wait(5));
    // Release returns the count before the release: 0 here, then 2 after the two units just added.
    EXPECT_EQ(s.Release(2), 0);
    EXPECT_EQ(s.Release(1), 2);
    EXPECT_EQ(s.Release(1), -1);  // already at its maximum
    EXPECT_EQ(s.LastError(), EOVERFLOW);
    // Releasing zero units is rejected with EINVAL.
    EXPECT_EQ(s.Release(0), -1);
    EXPECT_EQ(s.LastError(), EINVAL);
    // Three units are held now, so the next three waits succeed whatever their timeout, and the
    // fourth times out.
    EXPECT_TRUE(s.Wait(0));
    EXPECT_EQ(s.LastWaitResult(), TWaitResult::wrSignaled);
    EXPECT_TRUE(s.Wait(TSemaphore::Infinite));
    EXPECT_TRUE(s.Wait(100, true));
    EXPECT_FALSE(s.Wait(0));
    // The count was drained to 0, so this release reports 0 as the previous count.
    EXPECT_EQ(s.Release(1), 0);
}

TEST(Semaphore, HandlesShareOneSemaphoreByName) {
    auto created = TSemaphore::Create("s.shared", 0, kMax);
    auto opened = TSemaphore::Open("s.shared");
    TSemaphore attached("s.shared", 5, 10);  // attaches: the counts given here are ignored
    EXPECT_EQ(opened->Release(1), 0);
    // Returns 1 because the unit released through opened is already in the shared count.
    EXPECT_EQ(attached.Release(1), 1);
    EXPECT_TRUE(created->Wait(0));
    EXPECT_TRUE(attached.Wait(0));
    // Both units were taken through the other two handles, so the third handle finds the shared
    // count at 0.
    EXPECT_FALSE(opened->Wait(0));

    TSemaphore other("s.shared.other", 0, kMax);
    other.Release(1);
    // A unit released under another name never reaches this one.
    EXPECT_FALSE(created->Wait(0));
    created.reset();
    opened.reset();
    // attached still holds the name, so Open succeeds after the other two handles are dropped.
    EXPECT_NO_THROW(TSemaphore::Open("s.shared"));  // one handle is still open
}

TEST(Semaphore, NameGoesWithTheLastHandle) {
    { TSemaphore s("s.gone", 1, 1); }
    // With its only handle gone, the name no longer opens.
    EXPECT_THROW(TSemaphore::Open("s.gone"), ESemaphoreError);
    TSemaphore again("s.gone", 0, 1);
    EXPECT_FALSE(again.Wait(0));  // a new semaphore, not the old count
}

TEST(Semaphore, EventHandlersSurroundEachOperation) {
    TSemaphore s("s.events", 0, 1);
    std::vector<std::string> calls;
    auto record = [&](const char* what) {
        // The sender passed to each handler must be the semaphore itself, not a copy.
        return [&calls, &s, what](TSemaphore& sender) {
            EXPECT_EQ(&sender, &s);
            calls.push_back(what);
        };
    };
    s.OnBeforeWait = record("before wait");
    s.OnAfterWait = [&](TSemaphore& sender) {
        calls.push_back(sender.LastWaitResult() == TWaitResult::wrTimeout ? "after wait: timeout"
                                                                          : "after wait");
    };
    s.OnBeforeRelease = record("before release");
    s.OnAfterRelease = record("after release");
    s.Wait(0);
    s.Release(1);
    s.Release(1);
    s.Wait(0);
    // Each Wait and Release calls its before handler, then does the operation, then calls its
    // after handler. OnAfterWait already sees the wait's outcome through LastWaitResult.
    EXPECT_EQ(calls, (std::vector<std::string>{"before wait", "after wait: timeout", "before release",
                                               "after release", "before release", "after release",
                                               "before wait", "after wait"}));
}

TEST(Semaphore, InfiniteWaitWakesOnReleaseFromAnotherThread) {
    TSemaphore s("s.wake", 0, kMax);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        // The waiter opens its own handle on the name. Whether the release lands before or after
        // its Wait, the infinite wait returns true.
        auto mine = TSemaphore::Open("s.wake");
        woke = mine->Wait(TSemaphore::Infinite);
    });
    s.Release(1);
    waiter.join();
    EXPECT_TRUE(woke);
}

// Workers each on their own handle, as a router's workers are: every unit
// released is taken exactly once, and the 200 ms waits let them see the stop.
TEST(Semaphore, WorkersTakeEachUnitOnce) {
    TSemaphore router("s.router", 0, kMax);
    std::mutex lock;
    std::vector<int> queue;
    std::vector<int> handled;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            auto mine = TSemaphore::Open("s.router");
            while (!stop) {
                // A timed-out wait goes back to check stop instead of touching the queue.
                if (!mine->Wait(200)) continue;
                std::lock_guard guard(lock);
                // An item is always pushed before its unit is released, so a taken unit must find
                // a queued item.
                ASSERT_FALSE(queue.empty());
                handled.push_back(queue.back());
                queue.pop_back();
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard guard(lock);
            queue.push_back(i);
        }
        // Releasing only after the push, which happens under the lock, is what makes the workers'
        // ASSERT hold.
        EXPECT_GE(router.Release(1), 0);
    }
    for (;;) {
        {
            std::lock_guard guard(lock);
            // Checked under the lock because the workers append to handled concurrently.
            if (handled.size() == 500) break;
        }
        std::this_thread::yield();
    }
    stop = true;
    for (auto& w : workers)
        w.join();
    // 500 distinct values show that no item was handled twice and none was lost.
    EXPECT_EQ(std::set<int>(handled.begin(), handled.end()).size(), 500u);
    // Every released unit was taken, so the count is back to 0.
    EXPECT_FALSE(router.Wait(0));
}
