/*
 * Pins GetHostAddressType on sample hosts and checks GetLocalHostName against gethostname.
 */
#include "foundation/NetworkUtilities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

TEST(NetworkUtilities, HostAddressType) {
    struct Case {
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {"192.168.100.200", 0},  // 15 characters: dotted address
        {"127.0.0.1", 0},
        {"", 0},
        {"1234567890.12345", 2},  // 16 digits and dots
        {"2001:0:0:0:0:0:0:1", 2},
        {"example.com", 1},
        {"fe80::1", 1},
        {"Z", 1},
        {"1.2.3.4x", 1},
    };
    // The cases give 0 for digits and dots up to 15 characters, including the empty string. They
    // give 2 for the 16-character digit string and the colon form, and 1 once a letter appears.
    for (const Case& c : cases)
        EXPECT_EQ(GetHostAddressType(c.host), c.expected) << c.host;
}

TEST(NetworkUtilities, LocalHostNameMatchesTheSystem) {
    // One byte past HOST_NAME_MAX and zero-filled, so the name stays terminated even at full
    // length.
    char expected[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected), 0);
    EXPECT_EQ(GetLocalHostName(), std::string(expected));
}
