/*
 * Checks what the semaphore layer promises. Creation refuses the count pairs below. One name
 * shared by several handles gives them all the same object, and that object lives only while a
 * handle does. Unnamed semaphores never meet. A counting semaphore's Release and Wait keep its
 * count between zero and its maximum.
 */
#include "platform/NamedSemaphore.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(NamedSemaphore, InvalidCountsMakeNoSemaphore) {
    EXPECT_FALSE(plat::CreateSemaphoreHandle("bad", 0, 0));
    EXPECT_FALSE(plat::CreateSemaphoreHandle("bad", -1, 5));
    EXPECT_FALSE(plat::CreateSemaphoreHandle("bad", 6, 5));
    // Even an unnamed semaphore is refused when its maximum is negative.
    EXPECT_FALSE(plat::CreateSemaphoreHandle("", 0, -1));
    // Opening a name nobody created gives an empty handle rather than making one.
    EXPECT_FALSE(plat::OpenSemaphoreHandle("bad"));
}

TEST(NamedSemaphore, NameLivesAsLongAsAHandle) {
    bool existed = true;
    auto first = plat::CreateSemaphoreHandle("ns.life", 1, 3, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    // Creating under a live name attaches to the existing semaphore and sets existed, ignoring the
    // counts 0 and 100 passed here.
    auto attached = plat::CreateSemaphoreHandle("ns.life", 0, 100, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(attached, first);
    EXPECT_EQ(attached->Maximum(), 3);  // the existing counts stay
    auto opened = plat::OpenSemaphoreHandle("ns.life");
    EXPECT_EQ(opened, first);
    first.reset();
    attached.reset();
    // The name still resolves because `opened` holds the last reference.
    EXPECT_TRUE(plat::OpenSemaphoreHandle("ns.life"));
    opened.reset();
    EXPECT_FALSE(plat::OpenSemaphoreHandle("ns.life"));
    // Once every handle is gone, the same name makes a new semaphore with the new counts 2 and 9.
    auto fresh = plat::CreateSemaphoreHandle("ns.life", 2, 9, &existed);
    EXPECT_FALSE(existed);
    EXPECT_EQ(fresh->Count(), 2);
    EXPECT_EQ(fresh->Maximum(), 9);
    EXPECT_FALSE(plat::OpenSemaphoreHandle("NS.LIFE"));  // names are case-sensitive
}

TEST(NamedSemaphore, UnnamedSemaphoresAreDistinct) {
    auto a = plat::CreateSemaphoreHandle("", 0, 1);
    auto b = plat::CreateSemaphoreHandle("", 0, 1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // An empty name can never be opened, so unnamed semaphores stay private to their creator.
    EXPECT_FALSE(plat::OpenSemaphoreHandle(""));
}

TEST(NamedSemaphore, CountingAndLimits) {
    plat::CountingSemaphore s(0, 2);
    EXPECT_FALSE(s.Wait(0ms));
    // Release returns the previous count, or -1 when the amount is not positive or would exceed
    // the maximum. Here the count is 0 and the maximum 2, so 3 is refused, 1 then 1 give 0 and 1,
    // and a third 1 is refused.
    EXPECT_EQ(s.Release(0), -1);
    EXPECT_EQ(s.Release(-3), -1);
    EXPECT_EQ(s.Release(3), -1);
    EXPECT_EQ(s.Release(1), 0);
    EXPECT_EQ(s.Release(1), 1);
    EXPECT_EQ(s.Release(1), -1);
    EXPECT_EQ(s.Count(), 2);
    EXPECT_TRUE(s.Wait(0ms));
    // nullopt waits without a limit; it returns at once here because one count is left.
    EXPECT_TRUE(s.Wait(std::nullopt));
    // The count is now 0, so a 1 ms wait times out.
    EXPECT_FALSE(s.Wait(1ms));
    plat::CountingSemaphore big(0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_EQ(big.Release(1), -1);  // no overflow past the largest count
}
