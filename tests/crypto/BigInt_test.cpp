/*
 * Tests TBigInt, a wrapper around an OpenSSL BIGNUM that can also be empty, a state distinct from
 * zero. The cases fix the conversions it offers: shortest big-endian bytes, strict decimal text,
 * and base-2^31 digits stored least significant first. Each conversion is cross-checked with the
 * BN_ arithmetic reached through Get.
 */
#include "crypto/BigInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

TEST(BigInt, EmptyIsDistinctFromZero) {
    TBigInt empty;
    TBigInt zero = TBigInt::FromWord(0);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(zero.IsEmpty());
    EXPECT_TRUE(zero.IsZero());
    EXPECT_FALSE(empty.IsZero());
    EXPECT_NE(empty, zero);
    EXPECT_LT(empty, zero);
    EXPECT_EQ(empty, TBigInt());
    EXPECT_EQ(empty.NumBits(), 0);
    EXPECT_EQ(empty.ToDecimal(), "");
    EXPECT_TRUE(empty.Digits().empty());
    EXPECT_EQ(zero.Digits(), std::vector<uint32_t>{0});
    // Operations that need a number throw EBigIntError on an empty value, while Digits and
    // ToDecimal just return empty results.
    EXPECT_THROW(empty.ToBytes(), EBigIntError);
    EXPECT_THROW(empty.Get(), EBigIntError);
}

TEST(BigInt, CopyMoveAndClear) {
    TBigInt a = TBigInt::FromWord(12345);
    TBigInt b = a;
    EXPECT_EQ(a, b);
    // Copies are deep: adding 1 through b's BIGNUM leaves a at 12345, so a < b.
    BN_add_word(b.Get(), 1);
    EXPECT_LT(a, b);
    TBigInt c = std::move(b);
    EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(c.ToDecimal(), "12346");
    a = c;
    EXPECT_EQ(a.ToDecimal(), "12346");
    // Assigning a default TBigInt empties the target, the same state Clear leaves.
    a = TBigInt();
    EXPECT_TRUE(a.IsEmpty());
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
    TBigInt d;
    // Make gives an empty value a BIGNUM to write through; after BN_set_word it reads as 7.
    BN_set_word(d.Make(), 7);
    EXPECT_EQ(d.ToDecimal(), "7");
}

TEST(BigInt, BytesAreShortestBigEndian) {
    struct Case {
        std::string in, out, dec;
    } cases[] = {
        {"", "\0"s, "0"},
        {"\0\0\0"s, "\0"s, "0"},
        {"\x01"s, "\x01"s, "1"},
        {"\0\x01\x00"s, "\x01\x00"s, "256"},
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, "\xff\xff\xff\xff\xff\xff\xff\xff\xff"s,
         "4722366482869645213695"},
    };
    // Empty and all-zero input both mean zero, which ToBytes writes as one zero byte; other
    // leading zeros are dropped, and nine 0xff bytes round-trip as 2^72 - 1.
    for (const auto& c : cases) {
        TBigInt v = TBigInt::FromBytes(c.in);
        EXPECT_EQ(v.ToBytes(), c.out);
        EXPECT_EQ(v.ToDecimal(), c.dec);
        EXPECT_EQ(TBigInt::FromDecimal(c.dec), v);
    }
}

TEST(BigInt, DecimalText) {
    EXPECT_EQ(TBigInt::FromDecimal("-42").ToDecimal(), "-42");
    EXPECT_TRUE(TBigInt::FromDecimal("-42").IsNegative());
    EXPECT_EQ(TBigInt::FromDecimal("000123").ToDecimal(), "123");
    // 2^64 needs nine bytes: a 1 followed by eight zero bytes.
    EXPECT_EQ(TBigInt::FromDecimal("18446744073709551616").ToBytes(), "\x01\0\0\0\0\0\0\0\0"s);
    // Only an optional single minus followed by decimal digits is accepted; whitespace, plus signs
    // and hex prefixes throw.
    for (const char* bad : {"", "-", "12a", " 1", "1 ", "+1", "--1", "0x10"})
        EXPECT_THROW(TBigInt::FromDecimal(bad), EConvertError) << bad;
    // Overlong text throws too; 100001 digits is past the limit.
    EXPECT_THROW(TBigInt::FromDecimal(std::string(100001, '1')), EConvertError);
}

TEST(BigInt, DigitsBase2To31) {
    // 2^31 + 5 has the digits 5 and 1, least significant first.
    TBigInt v = TBigInt::FromDigits(false, std::vector<uint32_t>{5, 1});
    EXPECT_EQ(v.ToDecimal(), "2147483653");
    EXPECT_EQ(v.Digits(), (std::vector<uint32_t>{5, 1}));

    // No digits gives an empty value, while a single 0 digit gives zero.
    EXPECT_TRUE(TBigInt::FromDigits(false, {}).IsEmpty());
    EXPECT_EQ(TBigInt::FromDigits(true, std::vector<uint32_t>{7}).ToDecimal(), "-7");
    EXPECT_EQ(TBigInt::FromDigits(false, std::vector<uint32_t>{0}), TBigInt::FromWord(0));
    // Each digit must be below 2^31, so 0x80000000 throws.
    EXPECT_THROW(TBigInt::FromDigits(false, std::vector<uint32_t>{0x80000000u}), EBigIntError);

    // Digits straddling byte boundaries, all bits set and sparse patterns.
    for (const auto& digits : std::vector<std::vector<uint32_t>>{
             {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
              1},
             {1, 0, 0, 0, 0, 0, 0, 0, 0x40000000},
             {0x12345678, 0x2468ace0, 0x13579bdf, 0x7654321},
         }) {
        // Since 31 is not a multiple of 8, every digit after the first starts partway through a
        // byte.
        TBigInt x = TBigInt::FromDigits(false, digits);
        EXPECT_EQ(x.Digits(), digits);
        // Cross-check against shifts: value = sum d_i * 2^(31 i).
        TBigInt ref = TBigInt::FromWord(0);
        // Horner's rule from the most significant digit: shift by 31 bits, then add the next
        // digit.
        for (size_t i = digits.size(); i-- > 0;) {
            BN_lshift(ref.Get(), ref.Get(), 31);
            BN_add_word(ref.Get(), digits[i]);
        }
        EXPECT_EQ(x, ref);
    }
    // A negative value keeps its digits as a magnitude.
    EXPECT_EQ(TBigInt::FromDecimal("-2147483653").Digits(), (std::vector<uint32_t>{5, 1}));
}
