/*
 * Checks plat::Format, a printf-like formatter with its own rules: %d prints any integer width in
 * full, %u and %x show a negative int as 32 bits, hex is upper case, directive letters may be
 * upper case, %f defaults to two decimals and %n adds thousands separators. Arguments can be
 * picked by index with N:, widths and precisions may come from arguments, and a directive that
 * does not fit its argument raises EConvertError.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

using plat::Format;

TEST(Format, IntegersAndTexts) {
    EXPECT_EQ(Format("plain"), "plain");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("Unknown class id %d", 42), "Unknown class id 42");
    EXPECT_EQ(Format("Got an unhandled exception: %s", std::string("boom")),
              "Got an unhandled exception: boom");
    EXPECT_EQ(Format("To=%s/%s size=%d", "127.0.0.1", "4100", 476), "To=127.0.0.1/4100 size=476");
    EXPECT_EQ(Format("%d", INT32_MIN), "-2147483648");
    EXPECT_EQ(Format("%d", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(Format("%d", uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(Format("%u", -1), "4294967295");
    EXPECT_EQ(Format("%x", 255), "FF");
    EXPECT_EQ(Format("%x", -1), "FFFFFFFF");
    EXPECT_EQ(Format("%.4x", 0xAB), "00AB");
    EXPECT_EQ(Format("%s%s", 'a', "b"), "ab");
    EXPECT_EQ(Format("%.3s|", "abcdef"), "abc|");
    EXPECT_EQ(Format("%D %S %X", 1, "t", 10), "1 t A");
}

TEST(Format, IndexWidthAndPrecision) {
    EXPECT_EQ(Format("Version %0:d.%1:d", 1, 2), "Version 1.2");
    EXPECT_EQ(Format("Version %0:d.%1:d.%2:d Build %3:.4d", 1, 2, 3, 7), "Version 1.2.3 Build 0007");
    // A precision only pads: 12345 already has more than four digits, so nothing is cut.
    EXPECT_EQ(Format("Build %3:.4d", 1, 2, 3, 12345), "Build 12345");
    // An indexed directive moves the position, so the plain %s after %0:s takes argument 1 again,
    // giving b a b.
    EXPECT_EQ(Format("%1:s %0:s %s", "a", "b"), "b a b");
    EXPECT_EQ(Format("%5d|%-5d|", 42, 42), "   42|42   |");
    EXPECT_EQ(Format("%.5d", -42), "-00042");
    EXPECT_EQ(Format("%*d|", 4, 7), "   7|");
    EXPECT_EQ(Format("%-*s|", 3, "x"), "x  |");
    EXPECT_EQ(Format("%.*s", 2, "abc"), "ab");
    // A width is a minimum; a longer text is not cut.
    EXPECT_EQ(Format("%3s", "abcdef"), "abcdef");
}

TEST(Format, Floats) {
    EXPECT_EQ(Format("%f", 1.5), "1.50");
    EXPECT_EQ(Format("%.3f", 2.0), "2.000");
    EXPECT_EQ(Format("%.0f", 2.5), "2");
    EXPECT_EQ(Format("%n", 1234567.891), "1,234,567.89");
    EXPECT_EQ(Format("%.0n", -1234.0), "-1,234");
    // %.3e gives three significant digits, an upper-case E and a signed three-digit exponent.
    EXPECT_EQ(Format("%.3e", 150.0), "1.50E+002");
    EXPECT_EQ(Format("%g", 0.5), "0.5");
    EXPECT_EQ(Format("%g", 100.0), "100");
    EXPECT_EQ(Format("%f", 3), "3.00");
}

TEST(Format, MismatchesRaise) {
    // Each is either a directive that does not take the float 1.5 or one that is unknown or cut
    // short.
    const char* formats[] = {"%d", "%s", "%", "%q", "%5", "%1:"};
    for (const char* f : formats) {
        EXPECT_THROW(Format(f, 1.5), EConvertError) << f;
    }
    EXPECT_THROW(Format("%s", 5), EConvertError);
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%p", 5), EConvertError);
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%5:d", 1), EConvertError);
    EXPECT_THROW(Format("%*d", "x", 1), EConvertError);
    // A width or precision given as an argument has the bound of a written one.
    EXPECT_EQ(Format("%*d", 100000, 1).size(), 100000u);
    // 100001 is one past the bound; 2 to the 40th and 2 to the 32nd must raise too, not turn into
    // some smaller width.
    EXPECT_THROW(Format("%*d", 100001, 1), EConvertError);
    EXPECT_THROW(Format("%*d", int64_t{1} << 40, 1), EConvertError);
    EXPECT_THROW(Format("%.*s", uint64_t{1} << 32, "x"), EConvertError);
    try {
        Format("%d", "x");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
}

TEST(Format, Pointer) {
    const void* p = reinterpret_cast<const void*>(uintptr_t{0xBEEF});
    const std::string text = Format("%p", p);
    // Two hex digits for each byte of the pointer, padded with zeros: 16 characters on a 64-bit
    // platform.
    EXPECT_EQ(text.size(), sizeof(void*) * 2);
    EXPECT_EQ(text.substr(text.size() - 4), "BEEF");
}
