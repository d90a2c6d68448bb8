/*
 * Checks the numeric helpers. Min, Max and Abs are tested at the 32-bit limits. RandomInt must
 * stay in the half-open range [0, n), give 0 for any n of 1 or below, and work from four threads
 * at once. RandomDigits must give the requested length using only '0' to '9'.
 */
#include "foundation/MathUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <set>
#include <thread>
#include <vector>

TEST(MathUtilities, MinMaxAbs) {
    EXPECT_EQ(Min(-3, 2), -3);
    EXPECT_EQ(Max(-3, 2), 2);
    EXPECT_EQ(Min(INT32_MIN, INT32_MAX), INT32_MIN);
    EXPECT_EQ(Max(INT32_MIN, INT32_MAX), INT32_MAX);
    EXPECT_EQ(Abs(-7), 7);
    EXPECT_EQ(Abs(7), 7);
    EXPECT_EQ(Abs(0), 0);
    // Abs leaves INT32_MIN as it is, since its negation does not fit in 32 bits.
    EXPECT_EQ(Abs(INT32_MIN), INT32_MIN);
}

TEST(MathUtilities, RandomIntStaysInRange) {
    EXPECT_EQ(RandomInt(0), 0);
    // A negative bound gives 0, the same as a bound of 0 or 1.
    EXPECT_EQ(RandomInt(-5), 0);
    EXPECT_EQ(RandomInt(1), 0);
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const int32_t r = RandomInt(10);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
        seen.insert(r);
    }
    // 2000 draws over 10 values are expected to hit every value at least once.
    EXPECT_EQ(seen.size(), 10u);
    for (int i = 0; i < 1000; ++i) {
        const int32_t r = RandomInt(INT32_MAX);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, INT32_MAX);
    }
}

TEST(MathUtilities, RandomIntFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<bool> bad{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad] {
            for (int i = 0; i < 5000; ++i) {
                const int32_t r = RandomInt(1000);
                if (r < 0 || r >= 1000) bad = true;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(bad);
}

TEST(MathUtilities, RandomDigitsLengthAndAlphabet) {
    EXPECT_EQ(RandomDigits(0), "");
    // A negative length gives an empty string rather than raising.
    EXPECT_EQ(RandomDigits(-1), "");
    for (int32_t n : {1, 9, 10, 11, 25, 39, 308}) {
        const std::string d = RandomDigits(n);
        ASSERT_EQ(d.size(), static_cast<size_t>(n));
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) << d;
    }
    // Two 40-digit draws are expected to differ.
    EXPECT_NE(RandomDigits(40), RandomDigits(40));
}
