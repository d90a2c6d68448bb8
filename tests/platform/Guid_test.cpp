/*
 * Checks TGUID text forms, parsing, its 16-byte memory layout, and the version 4 GUIDs that
 * plat::NewGuid and NewGuidFrom make from a random source. Sample builds a fixed GUID whose bytes
 * run 00 to FF, which keeps the layout easy to read.
 */
#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TGUID Sample() {
    TGUID g;
    g.Data1 = 0x00112233;
    g.Data2 = 0x4455;
    g.Data3 = 0x6677;
    const uint8_t tail[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::memcpy(g.Data4, tail, 8);
    return g;
}

}  // namespace

TEST(Guid, TextFormsAndMemoryLayout) {
    const TGUID g = Sample();
    EXPECT_EQ(plat::GuidToString(g), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_EQ(plat::GuidToPlainString(g), "00112233-4455-6677-8899-AABBCCDDEEFF");
    // The 16 raw bytes as they are stored and sent (the first fields little-endian).
    const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The struct's first 16 bytes must be exactly these, with Data1 to Data3 stored low byte
    // first.
    EXPECT_EQ(std::memcmp(&g, expected, 16), 0);
    EXPECT_EQ(plat::GuidToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesBothFormsAndRejectsOthers) {
    EXPECT_EQ(plat::StringToGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}"), Sample());
    // Lower-case hex parses too, with or without braces.
    EXPECT_EQ(plat::StringToGuid("00112233-4455-6677-8899-aabbccddeeff"), Sample());
    for (const char* bad :
         {"", "{00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEF",
          "00112233-4455-6677-8899_AABBCCDDEEFF", "0011223G-4455-6677-8899-AABBCCDDEEFF",
          "[00112233-4455-6677-8899-AABBCCDDEEFF]", "001122334-455-6677-8899-AABBCCDDEEFF"}) {
        EXPECT_THROW(plat::StringToGuid(bad), EConvertError) << bad;
    }
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
    std::set<TGUID> seen;
    for (int i = 0; i < 200; ++i) {
        const TGUID g = plat::NewGuid();
        // The version is the top four bits of Data3, which is the character at index 15 of the
        // braced text; the variant sets the top two bits of Data4[0] to 10.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        const std::string text = plat::GuidToString(g);
        EXPECT_EQ(text[15], '4');
        EXPECT_EQ(plat::StringToGuid(text), g);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Guid, SourceFailureRaisesUnableToCreate) {
    // An exception from the source comes out as EGUIDError with a fixed message.
    const plat::RandomSource failing = [](void*, size_t) { throw EOutOfResources("no entropy"); };
    try {
        plat::NewGuidFrom(failing);
        FAIL() << "no exception";
    } catch (const EGUIDError& e) {
        EXPECT_STREQ(e.what(), "Unable to create GUID");
    }
}

TEST(Guid, VersionBitsSetOverAllOnesAndAllZeros) {
    // Only the version and variant bits are forced: all ones keeps every other bit set, giving
    // 4FFF and BFFF, and all zeros gives 4000 and 8000.
    const TGUID ones = plat::NewGuidFrom([](void* p, size_t n) { std::memset(p, 0xFF, n); });
    EXPECT_EQ(plat::GuidToPlainString(ones), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    const TGUID zeros = plat::NewGuidFrom([](void* p, size_t n) { std::memset(p, 0, n); });
    EXPECT_EQ(plat::GuidToPlainString(zeros), "00000000-0000-4000-8000-000000000000");
}
