/*
 * Tests prime search and RSA key generation against OpenSSL's primality check and BN_ arithmetic.
 * Search runs PrimeSearch on a decimal start and returns the value it leaves in place. The key
 * tests rebuild n, phi and the CRT moduli to confirm each relation, then encrypt and decrypt a
 * 16-byte session key through BigRSA.
 */
#include "crypto/BigPrimes.h"

#include <gtest/gtest.h>

#include "crypto/BigRSA.h"

namespace {

std::string Search(const char* start) {
    TBigInt x = TBigInt::FromDecimal(start);
    PrimeSearch(x);
    return x.ToDecimal();
}

// BN_check_prime returns 1 for probably prime, 0 for composite and -1 on error, so only 1 counts.
bool IsPrime(const TBigInt& x) {
    BN_CTX* ctx = BN_CTX_new();
    const int r = BN_check_prime(x.Get(), ctx, nullptr);
    BN_CTX_free(ctx);
    return r == 1;
}

}  // namespace

TEST(PrimeSearch, StartsAboveTheOddStart) {
    struct Case {
        const char *start, *prime;
    } cases[] = {
        {"14", "17"},  // 15 is made, 17 is the first tested
        {"7", "11"},   // the start itself is never tested
        {"2", "5"},   {"0", "3"}, {"100000000000000000000", "100000000000000000039"},
    };
    // By these cases PrimeSearch first makes the start odd (14 to 15, 2 to 3, 0 to 1), then steps
    // by 2 to the first prime, never returning the odd start itself.
    for (const auto& c : cases)
        EXPECT_EQ(Search(c.start), c.prime) << c.start;
    TBigInt empty;
    // An empty value has no number to search from and throws.
    EXPECT_THROW(PrimeSearch(empty), EBigIntError);
}

TEST(GenerateRSAKey, DigitCounts) {
    EXPECT_EQ(RSAPrimeDigits(256), 39);
    EXPECT_EQ(RSAPrimeDigits(512), 77);
    EXPECT_EQ(RSAPrimeDigits(1024), 154);
    EXPECT_EQ(RSAPrimeDigits(2048), 308);
}

TEST(GenerateRSAKey, KeysAreConsistent) {
    BN_CTX* ctx = BN_CTX_new();
    // 256 appears twice so two separate keys of the smallest size are checked.
    for (int bits : {256, 256, 512}) {
        const TRSAKeyValues k = GenerateRSAKey(bits);
        const int digits = RSAPrimeDigits(bits);
        for (const TBigInt* prime : {&k.P, &k.Q}) {
            EXPECT_TRUE(IsPrime(*prime));
            const size_t len = prime->ToDecimal().size();
            // Each prime has the digit count RSAPrimeDigits gives, or one more.
            EXPECT_TRUE(len == static_cast<size_t>(digits) || len == static_cast<size_t>(digits) + 1) << len;
        }
        EXPECT_NE(k.P, k.Q);
        // The modulus may miss the requested size by up to 8 bits.
        EXPECT_NEAR(k.Modulus.NumBits(), bits, 8);

        TBigInt t = TBigInt::FromWord(0), p1 = k.P, q1 = k.Q, phi = TBigInt::FromWord(0);
        BN_mul(t.Get(), k.P.Get(), k.Q.Get(), ctx);
        EXPECT_EQ(t, k.Modulus);
        BN_sub_word(p1.Get(), 1);
        BN_sub_word(q1.Get(), 1);
        BN_mul(phi.Get(), p1.Get(), q1.Get(), ctx);
        EXPECT_TRUE(k.PublicExponent.IsOdd());
        EXPECT_GE(k.PublicExponent, TBigInt::FromWord(65537));
        // e times each private exponent must be 1: d modulo (p-1)(q-1), dP modulo p-1, dQ modulo
        // q-1.
        for (const auto& [x, m] : {std::pair{&k.PrivateExponent, &phi}, {&k.dP, &p1}, {&k.dQ, &q1}}) {
            BN_mod_mul(t.Get(), x->Get(), k.PublicExponent.Get(), m->Get(), ctx);
            EXPECT_TRUE(BN_is_one(t.Get()));
        }
        // 16 bytes and the marker (131 bits) make one block, as a session key needs.
        const std::string sessionKey = "0123456789ABCDEF";
        const std::string cipher = RSAEncrypt(sessionKey, k.PublicExponent, k.Modulus);
        EXPECT_LE(cipher.size(), static_cast<size_t>(k.Modulus.NumBits() + 7) / 8);
        // Passing no d decrypts from P, Q, dP and dQ.
        EXPECT_EQ(RSADecrypt(cipher, {}, k.Modulus, k.P, k.Q, k.dP, k.dQ), sessionKey);
    }
    BN_CTX_free(ctx);
}

TEST(GenerateRSAKey, TwoKeysDiffer) {
    // Separate calls draw fresh primes, so the moduli differ.
    EXPECT_NE(GenerateRSAKey(256).Modulus, GenerateRSAKey(256).Modulus);
}

TEST(GenerateRSAKey, RejectsUnusableSizes) {
    // Negative, zero and tiny sizes throw, as does one bit past RSAMaxModulusBits.
    for (int bits : {-1, 0, 16, 63, RSAMaxModulusBits + 1})
        EXPECT_THROW(GenerateRSAKey(bits), ERSAError) << bits;
}
