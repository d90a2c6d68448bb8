/*
 * Tests the RSA block scheme against two independent references: a bit-string model of the
 * blocking and OpenSSL's raw unpadded RSA over the same key. Encryption puts 111 before the plain
 * bits and left-pads with zeros to whole blocks one bit shorter than the modulus. Each block is
 * raised to e and the results are joined as modulus-width fields, with leading zeros dropped.
 * Decryption reverses this and must give the same bytes with d or by CRT. The fixture makes 512-
 * and 768-bit keys once per suite, SmallKey pins exact cipher bytes for a 64-bit key, and later
 * tests cover signing, verification and rejection of bad ciphers and keys.
 */
#include "crypto/BigRSA.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/BigPrimes.h"

using namespace std::string_literals;

namespace {

// Lowercase hex, two digits per byte, so failing ciphers print readably.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// The blocking as the bit-string procedure states it, text of "0" and "1" and all,
// to check the arithmetic form against.
struct TextBlocking {
    // Held by reference, so the key must outlive the model; the tests pass the fixture's shared
    // key.
    const TRSAKeyValues& key;

    // Most significant bit first in each byte, so the string reads as one big-endian number.
    static std::string Bits(const std::string& bytes) {
        std::string s;
        for (unsigned char c : bytes)
            for (int b = 7; b >= 0; --b)
                s += ((c >> b) & 1) ? '1' : '0';
        return s;
    }
    // Bits of x without leading zeros; zero gives the single digit 0.
    static std::string NumberBits(const BIGNUM* x) {
        if (BN_is_zero(x)) return "0";
        std::string s;
        for (int b = BN_num_bits(x) - 1; b >= 0; --b)
            s += BN_is_bit_set(x, b) ? '1' : '0';
        return s;
    }
    // Left-padding with zeros leaves the number's value unchanged.
    static std::string PadTo(std::string s, size_t multiple) {
        while (s.size() % multiple != 0)
            s.insert(0, "0");
        return s;
    }
    // Pads to whole bytes first, so a lone 111 becomes the byte 0x07.
    static std::string ToBytes(std::string s) {
        s = PadTo(s, 8);
        std::string out;
        for (size_t i = 0; i < s.size(); i += 8)
            out += static_cast<char>(std::stoi(s.substr(i, 8), nullptr, 2));
        return out;
    }
    static TBigInt FromBits(const std::string& s) {
        TBigInt v = TBigInt::FromWord(0);
        for (char c : s) {
            BN_lshift1(v.Get(), v.Get());
            if (c == '1') BN_add_word(v.Get(), 1);
        }
        return v;
    }
    // Reads the block as a number and raises it to exp modulo n; a zero block gives 0 directly.
    std::string Pow(const std::string& block, const TBigInt& exp) const {
        TBigInt m = FromBits(block);
        if (m.IsZero()) return "0";
        BN_CTX* ctx = BN_CTX_new();
        TBigInt r = TBigInt::FromWord(0);
        BN_mod_exp(r.Get(), m.Get(), exp.Get(), key.Modulus.Get(), ctx);
        BN_CTX_free(ctx);
        return NumberBits(r.Get());
    }

    std::string Encrypt(const std::string& plain) const {
        // Blocks carry k = modbits - 1 bits, so each is below 2^k and thus below n; each result
        // may need all modbits bits.
        const size_t modbits = static_cast<size_t>(key.Modulus.NumBits()), k = modbits - 1;
        // With a 512-bit modulus k is 511: 63 plain bytes need 3 + 504 = 507 bits and fit one
        // block, while 64 bytes need 515 and take two.
        const std::string b = PadTo("111" + Bits(plain), k);
        std::string r;
        for (size_t i = 0; i < b.size(); i += k)
            r += PadTo(Pow(b.substr(i, k), key.PublicExponent), modbits);
        // Only the leading zeros of the whole joined string go; zero bits inside a later field
        // keep its width.
        const size_t first = r.find('1');
        return ToBytes(first == std::string::npos ? "0" : r.substr(first));
    }
    std::string Decrypt(const std::string& cipher) const {
        const size_t modbits = static_cast<size_t>(key.Modulus.NumBits()), k = modbits - 1;
        std::string b = Bits(cipher);
        // Drops leading zero bits, then left-pads to whole modbits fields, so leading zero bytes
        // in the cipher do not shift the blocks.
        b = PadTo(b.substr(std::min(b.find('1'), b.size())), modbits);
        std::string r;
        for (size_t i = 0; i < b.size(); i += modbits)
            r += PadTo(Pow(b.substr(i, modbits), key.PrivateExponent), k);
        // Discards leading bits until the marker 111 is at the front, then removes it; the rest
        // converts to bytes.
        while (r.compare(0, 3, "111") != 0 && r.size() >= 4)
            r.erase(0, 1);
        r.erase(0, 3);
        return r.empty() ? std::string() : ToBytes(r);
    }
};

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// OpenSSL's own RSA key over the same values, for its raw (unpadded) operations.
std::unique_ptr<EVP_PKEY, PkeyDeleter> OpenSslKey(const TRSAKeyValues& k) {
    // Only n, e and d are given, which is enough for raw encryption and decryption.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, k.Modulus.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, k.PublicExponent.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, k.PrivateExponent.Get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return std::unique_ptr<EVP_PKEY, PkeyDeleter>(pkey);
}

// Raw RSA of one modulus-sized block by OpenSSL, leading zeros stripped.
std::string OpenSslRaw(EVP_PKEY* pkey, const TBigInt& n, const TBigInt& m, bool encrypt) {
    // RSA_NO_PADDING takes input of exactly the modulus byte length, so m is left-padded with
    // zeros to that size.
    const int size = BN_num_bytes(n.Get());
    std::vector<unsigned char> in(static_cast<size_t>(size)), out(static_cast<size_t>(size));
    BN_bn2binpad(m.Get(), in.data(), size);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    size_t outLen = out.size();
    if (encrypt) {
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &outLen, in.data(), in.size()), 1);
    } else {
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        EXPECT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size()), 1);
    }
    EVP_PKEY_CTX_free(ctx);
    // Going through TBigInt strips leading zero bytes, the shortest form the project's functions
    // are compared in.
    return TBigInt::FromBytes(out.data(), outLen).ToBytes();
}

class BigRSA : public ::testing::Test {
protected:
    // Both keys are generated once and shared by every test in the suite; TearDownTestSuite frees
    // them.
    static void SetUpTestSuite() {
        key512_ = new TRSAKeyValues(GenerateRSAKey(512));
        key768_ = new TRSAKeyValues(GenerateRSAKey(768));
    }
    static void TearDownTestSuite() {
        delete key512_;
        delete key768_;
    }
    // Decrypt passes d with empty CRT values and DecryptCrt the reverse, so tests can drive both
    // paths.
    static std::string Decrypt(const std::string& c, const TRSAKeyValues& k) {
        return RSADecrypt(c, k.PrivateExponent, k.Modulus, TBigInt(), TBigInt(), TBigInt(), TBigInt());
    }
    static std::string DecryptCrt(const std::string& c, const TRSAKeyValues& k) {
        return RSADecrypt(c, TBigInt(), k.Modulus, k.P, k.Q, k.dP, k.dQ);
    }
    static std::string Encrypt(const std::string& p, const TRSAKeyValues& k) {
        return RSAEncrypt(p, k.PublicExponent, k.Modulus);
    }
    static TRSAKeyValues* key512_;
    static TRSAKeyValues* key768_;
};
TRSAKeyValues* BigRSA::key512_ = nullptr;
TRSAKeyValues* BigRSA::key768_ = nullptr;

// A fixed 64-bit key: P = 2^32 - 5, Q = 2^32 - 17.
TRSAKeyValues SmallKey() {
    // Modulus is P times Q; dP and dQ are derived below as the inverses of e modulo P - 1 and Q -
    // 1.
    TRSAKeyValues k;
    k.P = TBigInt::FromDecimal("4294967291");
    k.Q = TBigInt::FromDecimal("4294967279");
    k.Modulus = TBigInt::FromDecimal("18446743979220271189");
    k.PublicExponent = TBigInt::FromWord(65537);
    k.PrivateExponent = TBigInt::FromDecimal("9331878932546167513");
    BN_CTX* ctx = BN_CTX_new();
    TBigInt p1 = k.P, q1 = k.Q;
    BN_sub_word(p1.Get(), 1);
    BN_sub_word(q1.Get(), 1);
    k.dP = TBigInt::FromWord(0);
    k.dQ = TBigInt::FromWord(0);
    BN_mod_inverse(k.dP.Get(), k.PublicExponent.Get(), p1.Get(), ctx);
    BN_mod_inverse(k.dQ.Get(), k.PublicExponent.Get(), q1.Get(), ctx);
    BN_CTX_free(ctx);
    return k;
}

}  // namespace

TEST(RSAGolden, SmallKeyCipherBytes) {
    const TRSAKeyValues k = SmallKey();
    struct Case {
        std::string plain, cipherHex;
    } cases[] = {
        {"", "1445a75f7d70e554"},
        {"\0"s, "41e348512a79e3e9"},
        {"\xff\xff"s, "696fc08fee37086b"},
        {"0123456789abcdef", "ef43b8dd775e3f7fdcbd38edc60fa4b50b2ea1379fdd0439"},
        {"\0\0\0\x01"s, "31aca4bb0bb5444c"},
    };
    // A 64-bit modulus gives 63-bit blocks: the empty plain is the lone block 111 and yields 8
    // cipher bytes, while 16 plain bytes need 131 bits, so three blocks and 24 bytes.
    for (const auto& c : cases) {
        const std::string cipher = RSAEncrypt(c.plain, k.PublicExponent, k.Modulus);
        EXPECT_EQ(Hex(cipher), c.cipherHex);
        EXPECT_EQ(RSADecrypt(cipher, k.PrivateExponent, k.Modulus, {}, {}, {}, {}), c.plain);
        EXPECT_EQ(RSADecrypt(cipher, {}, k.Modulus, k.P, k.Q, k.dP, k.dQ), c.plain);
    }
    // The signature is the message, read as a number, raised to d modulo n.
    EXPECT_EQ(Hex(RSASign("message", k.PrivateExponent, k.Modulus, {}, {}, {}, {})), "8986a1d3043edbf9");
}

TEST_F(BigRSA, MatchesTheBitStringProcedure) {
    std::mt19937 rng(3);
    const TextBlocking text{*key512_};
    // The lengths sit around the one-block limit of a 512-bit key (62 to 65 bytes) and reach into
    // three blocks.
    const size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 62, 63, 64, 65, 100, 130};
    for (size_t n : lengths) {
        // Random, all-zero and all-0xff plains give blocks of extreme values.
        for (const std::string& plain : {RandomBytes(rng, n), std::string(n, '\0'), std::string(n, '\xff')}) {
            const std::string cipher = Encrypt(plain, *key512_);
            ASSERT_EQ(Hex(cipher), Hex(text.Encrypt(plain))) << n;
            EXPECT_EQ(text.Decrypt(cipher), plain);
            EXPECT_EQ(Decrypt(cipher, *key512_), plain);
        }
    }
}

TEST_F(BigRSA, RoundTripsOverManyLengths) {
    std::mt19937 rng(5);
    for (const TRSAKeyValues* key : {key512_, key768_}) {
        const size_t modbits = static_cast<size_t>(key->Modulus.NumBits());
        // Every length up to 69, then steps of 23 up to 300, covering several multi-block sizes.
        for (size_t n = 0; n <= 300; n += (n < 70 ? 1 : 23)) {
            std::string plain = RandomBytes(rng, n);
            if (n > 2) plain[0] = plain[1] = '\0';  // leading zero bytes survive
            const std::string cipher = Encrypt(plain, *key);
            // ceil((3 + 8n) / (modbits - 1)): for n = 0 and a 512-bit modulus, (3 + 510) / 511 = 1
            // block.
            const size_t blocks = (3 + 8 * n + modbits - 2) / (modbits - 1);
            EXPECT_LE(cipher.size(), (blocks * modbits + 7) / 8);
            // The first block holds the marker, so its cipher is nonzero and the total needs more
            // bits than the remaining full fields.
            EXPECT_GT(cipher.size() * 8, (blocks - 1) * modbits);
            EXPECT_EQ(Decrypt(cipher, *key), plain) << n;
            EXPECT_EQ(DecryptCrt(cipher, *key), plain) << n;
        }
    }
    // Encryption is deterministic.
    EXPECT_EQ(Encrypt("abc", *key512_), Encrypt("abc", *key512_));
}

TEST_F(BigRSA, SingleBlocksMatchOpenSslRawRsa) {
    std::mt19937 rng(9);
    const TRSAKeyValues& k = *key768_;
    auto pkey = OpenSslKey(k);
    ASSERT_TRUE(pkey);
    const size_t k_bits = static_cast<size_t>(k.Modulus.NumBits()) - 1;
    // From an empty plain up to the most bytes one block holds, (k_bits - 3) / 8.
    for (size_t n : {size_t{0}, size_t{1}, size_t{16}, (k_bits - 3) / 8}) {
        const std::string plain = RandomBytes(rng, n);
        // One block: the number 111 followed by the plain bits.
        const TBigInt m = TBigInt::FromBytes("\x07"s + plain);
        const std::string cipher = Encrypt(plain, k);
        // OpenSSL raises the same number to e, so the bytes must match exactly.
        EXPECT_EQ(cipher, OpenSslRaw(pkey.get(), k.Modulus, m, true)) << n;
        // Deciphering with OpenSSL must give back the marked block.
        EXPECT_EQ(OpenSslRaw(pkey.get(), k.Modulus, TBigInt::FromBytes(cipher), false), m.ToBytes());
        // Raw signatures are the private operation itself, with d and by CRT.
        const std::string sig = RSASign(plain, k.PrivateExponent, k.Modulus, {}, {}, {}, {});
        EXPECT_EQ(sig, OpenSslRaw(pkey.get(), k.Modulus, TBigInt::FromBytes(plain), false));
        EXPECT_EQ(RSASign(plain, {}, k.Modulus, k.P, k.Q, k.dP, k.dQ), sig);
    }
}

TEST_F(BigRSA, SignAndVerify) {
    const TRSAKeyValues& k = *key512_;
    const std::string msg = "The plain text of a letter";
    const std::string sig = RSASign(msg, k.PrivateExponent, k.Modulus, {}, {}, {}, {});
    EXPECT_TRUE(RSAVerify(msg, sig, k.PublicExponent, k.Modulus));
    std::string changed = msg;
    changed[3] ^= 1;
    // A one-bit change to the message, or verifying under the other key, must fail.
    EXPECT_FALSE(RSAVerify(changed, sig, k.PublicExponent, k.Modulus));
    EXPECT_FALSE(RSAVerify(msg, sig, key768_->PublicExponent, key768_->Modulus));

    // A message longer than the modulus is signed modulo n.
    const std::string longMsg(200, 'x');
    const std::string longSig = RSASign(longMsg, k.PrivateExponent, k.Modulus, {}, {}, {}, {});
    EXPECT_TRUE(RSAVerify(longMsg, longSig, k.PublicExponent, k.Modulus));
    // CRT signing must give the same reduced value.
    EXPECT_EQ(RSASign(longMsg, {}, k.Modulus, k.P, k.Q, k.dP, k.dQ), longSig);
    // The empty message is the number 0.
    EXPECT_EQ(RSASign("", k.PrivateExponent, k.Modulus, {}, {}, {}, {}), "\0"s);
    // Zero raised to any e stays zero, so the one-byte zero signature verifies.
    EXPECT_TRUE(RSAVerify("", "\0"s, k.PublicExponent, k.Modulus));
}

TEST_F(BigRSA, VerifyIsFalseForMalformedInput) {
    const TRSAKeyValues& k = *key512_;
    const std::string msg = "message";
    const std::string sig = RSASign(msg, k.PrivateExponent, k.Modulus, {}, {}, {}, {});
    TBigInt tooBig = k.Modulus;
    BN_add_word(tooBig.Get(), 1);
    // A leading zero byte is rejected here, though decryption ignores one; values equal to or
    // above n are rejected too.
    const std::string cases[] = {"", "\0"s + sig, k.Modulus.ToBytes(), tooBig.ToBytes(),
                                 std::string(200, '\xff')};
    for (const auto& s : cases)
        EXPECT_FALSE(RSAVerify(msg, s, k.PublicExponent, k.Modulus)) << Hex(s);
    // Bad keys answer false rather than raising.
    EXPECT_FALSE(RSAVerify(msg, sig, TBigInt(), k.Modulus));
    EXPECT_FALSE(RSAVerify(msg, sig, k.PublicExponent, TBigInt()));
    EXPECT_FALSE(RSAVerify(msg, sig, k.PublicExponent, TBigInt::FromWord(3)));
    EXPECT_FALSE(RSAVerify(msg, sig, TBigInt::FromWord(1), k.Modulus));
    EXPECT_FALSE(RSAVerify(msg, sig, TBigInt::FromDecimal("-65537"), k.Modulus));
}

TEST_F(BigRSA, DecryptRejectsMalformedCipher) {
    const TRSAKeyValues& k = *key512_;
    BN_CTX* ctx = BN_CTX_new();
    // Cipher blocks whose plain block lacks a proper marker: 1 (too short), 101 (no
    // 111 at its first set bit), 1110 (the bits after the marker are not whole bytes),
    // and a marker too far from the front for the first block.
    const auto encipher = [&](const TBigInt& m) {
        TBigInt c = TBigInt::FromWord(0);
        BN_mod_exp(c.Get(), m.Get(), k.PublicExponent.Get(), k.Modulus.Get(), ctx);
        return c.ToBytes();
    };
    const std::string good = Encrypt("hello", k);
    TBigInt big = k.Modulus;
    BN_add_word(big.Get(), 5);
    TBigInt twoBlocks = TBigInt::FromBytes(encipher(TBigInt::FromWord(1)));
    // Shifting by the modulus width gives encipher(1) its own leading field ahead of good, making
    // a two-block cipher.
    BN_lshift(twoBlocks.Get(), twoBlocks.Get(), k.Modulus.NumBits());
    BN_add(twoBlocks.Get(), twoBlocks.Get(), TBigInt::FromBytes(good).Get());
    // The empty cipher and zero bytes have no block to decode.
    const std::string cases[] = {
        "",
        "\0\0"s,
        encipher(TBigInt::FromWord(1)),
        encipher(TBigInt::FromWord(5)),
        encipher(TBigInt::FromWord(14)),
        std::string(1, '\0') + k.Modulus.ToBytes(),  // a block equal to n
        big.ToBytes(),
        twoBlocks.ToBytes(),  // the first block deciphers to 1: the marker is missing
    };
    // Both the d path and the CRT path must reject each case.
    for (const auto& c : cases) {
        EXPECT_THROW(Decrypt(c, k), ERSAError) << Hex(c);
        EXPECT_THROW(DecryptCrt(c, k), ERSAError) << Hex(c);
    }
    BN_CTX_free(ctx);
    // Garbage and tampering either raise ERSAError or give some bytes; nothing else.
    std::mt19937 rng(1);
    for (int i = 0; i < 100; ++i) {
        // The first 50 rounds are random ciphers of 1 to 200 bytes; the rest change one byte of
        // good by a nonzero XOR.
        std::string c = i < 50 ? RandomBytes(rng, 1 + rng() % 200) : good;
        if (i >= 50) c[rng() % c.size()] ^= static_cast<char>(1 + rng() % 255);
        // When either call raises ERSAError, DecryptCrt must then raise it as well; any other
        // exception escapes and fails the test.
        try {
            EXPECT_EQ(Decrypt(c, k), DecryptCrt(c, k));
        } catch (const ERSAError&) {
            EXPECT_THROW(DecryptCrt(c, k), ERSAError);
        }
    }
    // Leading zero bytes in front of a cipher are ignored.
    EXPECT_EQ(Decrypt("\0\0"s + good, k), "hello");
}

TEST_F(BigRSA, RejectsUnusableKeys) {
    const TRSAKeyValues& k = *key512_;
    // n + 1 is even because n is odd.
    TBigInt even = k.Modulus;
    BN_add_word(even.Get(), 1);
    // 2^(RSAMaxModulusBits + 1) + 1 is odd but too long.
    TBigInt huge = TBigInt::FromWord(1);
    BN_lshift(huge.Get(), huge.Get(), RSAMaxModulusBits + 1);
    BN_add_word(huge.Get(), 1);
    // 2n is an exponent longer than the modulus.
    TBigInt longExp = k.Modulus;
    BN_lshift(longExp.Get(), longExp.Get(), 1);
    struct Case {
        TBigInt e, n;
    } cases[] = {
        {k.PublicExponent, TBigInt()},
        {TBigInt(), k.Modulus},
        {k.PublicExponent, even},
        {k.PublicExponent, TBigInt::FromWord(0x7fff)},  // 15 bits
        {k.PublicExponent, huge},
        {TBigInt::FromWord(0), k.Modulus},
        {TBigInt::FromWord(1), k.Modulus},
        {TBigInt::FromDecimal("-3"), k.Modulus},
        {longExp, k.Modulus},
    };
    // Each key fault throws, even for a one-byte plain.
    for (const auto& c : cases)
        EXPECT_THROW(RSAEncrypt("x", c.e, c.n), ERSAError);
    const std::string cipher = Encrypt("x", k);
    // CRT needs P, Q, dP and dQ that belong to n; a swapped pair still works.
    EXPECT_THROW(RSADecrypt(cipher, {}, k.Modulus, {}, k.Q, k.dP, k.dQ), ERSAError);
    EXPECT_THROW(RSADecrypt(cipher, {}, k.Modulus, k.P, k.P, k.dP, k.dQ), ERSAError);
    EXPECT_THROW(RSADecrypt(cipher, {}, k.Modulus, k.P, k.Q, {}, k.dQ), ERSAError);
    EXPECT_THROW(RSADecrypt(cipher, {}, key768_->Modulus, k.P, k.Q, k.dP, k.dQ), ERSAError);
    // Swapping P with Q works only with dP and dQ swapped too, so each exponent stays with its
    // prime.
    EXPECT_EQ(RSADecrypt(cipher, {}, k.Modulus, k.Q, k.P, k.dQ, k.dP), "x");
    // A zero d is refused.
    EXPECT_THROW(RSASign("m", TBigInt::FromWord(0), k.Modulus, {}, {}, {}, {}), ERSAError);
}
