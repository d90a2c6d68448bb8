/*
 * Pins the string helpers. PosNoCase gives a 1-based match position with case folding for ASCII
 * letters only. Left and Right clamp their count to the string, and ContainsAnyOf tests for any
 * shared character. All three count embedded zero bytes.
 */
#include "foundation/StringUtilities.h"

#include <gtest/gtest.h>

TEST(StringUtilities, PosNoCase) {
    struct Case {
        std::string_view a, b;
        int32_t expected;
    };
    const Case cases[] = {
        {"ab", "xAB", 2},
        {"AB", "xab", 2},
        {"b", "abcb", 2},
        {"abc", "abc", 1},
        {"abcd", "abc", 0},
        {"", "abc", 0},
        {"", "", 0},
        {"x", "", 0},
        {"zz", "aZz", 2},
        {"[", "{", 0},            // only letters fold: '[' and '{' stay apart
        {"\xE4", "\xC4\xE4", 2},  // bytes above 127 match exactly
        {std::string_view("a\0b", 3), std::string_view("xA\0B", 4), 2},
        {"needle", "haystack with NEEDLE and needle", 15},
    };
    for (const Case& c : cases) {
        // PosNoCase(a, b) gives the 1-based position of the first case-insensitive match of a in
        // b, or 0 when there is none or a is empty. In the last case "haystack with " is 14
        // characters, so NEEDLE at position 15 wins over the later lowercase needle.
        EXPECT_EQ(PosNoCase(c.a, c.b), c.expected) << c.a << " in " << c.b;
    }
}

TEST(StringUtilities, LeftAndRight) {
    EXPECT_EQ(Left("hello", 2), "he");
    EXPECT_EQ(Left("hello", 5), "hello");
    EXPECT_EQ(Left("hello", 50), "hello");
    EXPECT_EQ(Left("hello", 0), "");
    // Counts of zero or below give an empty string rather than raising; counts past the length
    // give the whole string.
    EXPECT_EQ(Left("hello", -3), "");
    EXPECT_EQ(Right("hello", 2), "lo");
    EXPECT_EQ(Right("hello", 5), "hello");
    EXPECT_EQ(Right("hello", 50), "hello");
    EXPECT_EQ(Right("hello", 0), "");
    EXPECT_EQ(Right("hello", -1), "");
    EXPECT_EQ(Right("", 3), "");
}

TEST(StringUtilities, ContainsAnyOf) {
    // True when any character of the first argument occurs in the second; an empty string on
    // either side gives false.
    EXPECT_TRUE(ContainsAnyOf("\\/:", "a/b"));
    EXPECT_FALSE(ContainsAnyOf("\\/:", "ab"));
    EXPECT_FALSE(ContainsAnyOf("", "ab"));
    EXPECT_FALSE(ContainsAnyOf("ab", ""));
    EXPECT_TRUE(ContainsAnyOf(std::string_view("\0", 1), std::string_view("a\0", 2)));
}
