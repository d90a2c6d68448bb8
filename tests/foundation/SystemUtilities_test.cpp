/*
 * Checks the system helpers. CompareBytes must act as an unsigned three-way compare, and
 * GetFileVersion must read this test binary's own version. The platform family is checked, and
 * CreateGUID must produce distinct version-4 GUIDs.
 */
#include "foundation/SystemUtilities.h"

#include <gtest/gtest.h>

#include "Version.h"

TEST(SystemUtilities, CompareBytesUnsigned) {
    struct Case {
        const char* a;
        const char* b;
        int32_t count;
        int32_t expected;
    };
    const Case cases[] = {
        {"abc", "abd", 0, 0},
        {"abc", "abc", 3, 0},
        {"abc", "abd", 2, 0},
        {"abd", "abc", 3, 1},
        {"abc", "abd", 3, -1},
        {"\x80", "\x7F", 1, 1},
        {"\x01\xFF", "\x02\x00", 2, -1},
        {"xyz", "abc", -4, 0},
    };
    for (const Case& c : cases) {
        // Returns -1, 0 or 1 over the first count bytes taken as unsigned, so 0x80 sorts above
        // 0x7F. A count of zero or below compares nothing and gives 0.
        EXPECT_EQ(CompareBytes(c.a, c.b, c.count), c.expected) << c.a << " vs " << c.b << " / " << c.count;
    }
    EXPECT_EQ(CompareBytes(nullptr, nullptr, 0), 0);
}

TEST(SystemUtilities, FileVersionIsTheBuildsVersion) {
    // Start values unlike any real version, so each output proves it was written.
    uint16_t major = 99, minor = 99, release = 99, build = 99;
    bool debug = false, pre = true;
    GetFileVersion("/proc/self/exe", major, minor, release, build, debug, pre);
    EXPECT_EQ(major, TQ_VERSION_MAJOR);
    EXPECT_EQ(minor, TQ_VERSION_MINOR);
    EXPECT_EQ(release, TQ_VERSION_PATCH);
    EXPECT_EQ(build, TQ_VERSION_BUILD);
    // The build counts as pre-release exactly when its major version is 0.
    EXPECT_EQ(pre, TQ_VERSION_MAJOR == 0);
}

TEST(SystemUtilities, PlatformFamily) {
    EXPECT_TRUE(IsWinNT());
    EXPECT_FALSE(IsWin9x());
}

TEST(SystemUtilities, CreateGUIDGivesFreshVersion4) {
    TGUID a, b;
    CreateGUID(a);
    CreateGUID(b);
    EXPECT_NE(a, b);
    // The top nibble of Data3 is the GUID version, and 10 in the two top bits of Data4[0] is the
    // standard variant.
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(b.Data4[0] & 0xC0, 0x80);
}
