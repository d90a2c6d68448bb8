/*
 * Checks the plain and reentrant critical sections. Both must give exact counts when four threads
 * share a counter. The plain section raises ELockError when its holder enters twice or leaves
 * while not holding it. The reentrant section nests for its holder and opens to other threads only
 * after an equal number of Leave calls.
 */
#include "platform/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Four threads add to a counter without atomics; the section must make it exact.
template <class Section>
int64_t CountUnderSection(Section& section) {
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // std::lock_guard needs only lock() and unlock(), so both section types work with
                // this template.
                std::lock_guard lock(section);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    return counter;
}

}  // namespace

TEST(CriticalSection, ExcludesOtherThreads) {
    TCriticalSection plain;
    // 4 threads × 20000 increments = 80000. Any lost update would leave the count lower.
    EXPECT_EQ(CountUnderSection(plain), 80000);
    TReentrantCriticalSection reentrant;
    EXPECT_EQ(CountUnderSection(reentrant), 80000);
}

TEST(CriticalSection, PlainSectionRefusesToBeEnteredTwice) {
    TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.HeldByCurrentThread());
    // Entering again from the holding thread raises an error instead of deadlocking, and TryEnter
    // from the holder also fails.
    EXPECT_THROW(cs.Enter(), ELockError);
    EXPECT_FALSE(cs.TryEnter());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    cs.Leave();
    EXPECT_FALSE(cs.HeldByCurrentThread());
    EXPECT_THROW(cs.Leave(), ELockError);
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

TEST(CriticalSection, ReentrantSectionNestsForItsHolder) {
    TReentrantCriticalSection cs;
    cs.Enter();
    cs.Enter();
    // TryEnter by the holder succeeds as a third level, so three Leave calls are needed before the
    // section is free.
    EXPECT_TRUE(cs.TryEnter());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    cs.Leave();
    cs.Leave();
    cs.Leave();
    std::thread([&] {
        otherGotIt = cs.TryEnter();
        // The other thread leaves at once so that the section is not left held when the thread
        // ends.
        if (otherGotIt) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGotIt);
}
