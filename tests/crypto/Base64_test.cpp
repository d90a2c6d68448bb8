/*
 * Checks two Base64 encoders against each other and against OpenSSL's EVP_EncodeBlock. The Mime
 * functions are expected to give standard padded Base64 and report its length. When decoding, they
 * skip every byte outside the 64-character alphabet, '=' and line breaks included. B64Encode is
 * expected to match the standard except in a short final group that follows a full one. There,
 * bytes left from the previous group feed the last character before the padding, and the SHA-1
 * cases pin that output for 20-byte digests.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "crypto/Base64.h"
#include "crypto/MimeEncoder.h"

using namespace std::string_literals;

namespace {

// Reference encoding from OpenSSL: EVP_EncodeBlock writes 4 characters per started 3-byte group
// plus a terminating NUL, hence the extra byte, and returns the length without the NUL, which the
// resize keeps.
std::string StandardBase64(const std::string& s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Keeps the low 8 bits of each 32-bit draw; a fixed seed gives every run the same bytes.
std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// The 64 characters in value order, so kAlphabet[v] is the character for the 6-bit value v.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

TEST(MimeEncoder, Vectors) {
    EXPECT_EQ(MimeEncodeString(""), "");
    EXPECT_EQ(MimeEncodeString("abcd"), "YWJjZA==");
    EXPECT_EQ(MimeEncodeString("abcde"), "YWJjZGU=");
    EXPECT_EQ(MimeEncodeString("abc"), "YWJj");
    EXPECT_EQ(MimeDecodeString("YWJj\r\nZA=="), "abcd");
    // Unpadded input still decodes: the trailing ZA yields one byte.
    EXPECT_EQ(MimeDecodeString("YWJjZA"), "abcd");
    EXPECT_EQ(MimeDecodeString("YWJjZ"), "abc");  // a single leftover character is dropped
    EXPECT_EQ(MimeDecodeString(""), "");
    EXPECT_EQ(MimeEncodedSize(0), 0);
    EXPECT_EQ(MimeEncodedSize(1), 4);
    EXPECT_EQ(MimeEncodedSize(3), 4);
    EXPECT_EQ(MimeEncodedSize(4), 8);
    // 4 characters per started 3-byte group: 20 bytes make 7 groups, so 28.
    EXPECT_EQ(MimeEncodedSize(20), 28);
}

TEST(MimeEncoder, DecodingSkipsEverythingOutsideTheAlphabet) {
    // The first case decodes as YQYQ: values 24, 16, 24, 16 give the bits 01100001 00000110
    // 00010000, that is a, 0x06 and 0x10. Literals holding a NUL need the s suffix to keep their
    // full length.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"YQ==YQ==", "a\x06\x10"s},  // padding inside the text is skipped like any other byte
        {"====", ""},
        {"\r\n \t", ""},
        {"Y", ""},
        {"Y\xffW\x80J\0j"s, "abc"},
        {"  Y W J j  ", "abc"},
        {"-_.~YWJj!", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MimeDecodeString(c.in), c.out) << c.in;
    // Every byte value fed in, none crashes and only alphabet bytes count.
    std::string all, kept;
    // kAlphabet holds no NUL, so only the 64 alphabet bytes ever land in kept.
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
        if (kAlphabet.find(static_cast<char>(i)) != std::string::npos) kept += static_cast<char>(i);
    }
    EXPECT_EQ(MimeDecodeString(all), MimeDecodeString(kept));
}

TEST(MimeEncoder, MatchesStandardBase64AndRoundTrips) {
    std::mt19937 rng(7);
    // Lengths 0 to 69 hit each remainder mod 3 many times, so every padding form meets OpenSSL,
    // the size formula and the decoder.
    for (size_t n = 0; n < 70; ++n) {
        const std::string s = RandomBytes(rng, n);
        const std::string text = MimeEncodeString(s);
        EXPECT_EQ(text, StandardBase64(s));
        EXPECT_EQ(static_cast<int64_t>(text.size()), MimeEncodedSize(static_cast<int64_t>(n)));
        EXPECT_EQ(MimeDecodeString(text), s);
        std::string broken;
        // Puts CRLF before every fifth character (indexes 4, 9, ...), which decoding must ignore.
        for (size_t i = 0; i < text.size(); ++i)
            broken += (i % 5 == 4 ? "\r\n"s : ""s) + text[i];
        EXPECT_EQ(MimeDecodeString(broken), s);
    }
}

TEST(B64Encode, ShortLastGroupKeepsPreviousBytes) {
    EXPECT_EQ(B64Encode("abc"), "YWJj");
    // The final group de takes the stale c from abc as its third byte: the third character gets
    // the low four bits of e and the top two of c, giving V (21) where the standard has U (20).
    EXPECT_EQ(B64Encode("abcde"), "YWJjZGV=");
    // Here d overwrites a, and the stale b supplies the low four bits of the second character: (0
    // << 4) | 6 gives G where the standard has A.
    EXPECT_EQ(B64Encode("abcd"), "YWJjZG==");
    EXPECT_EQ(B64Encode(""), "");
    // Shorter than one group: the buffer starts as zeros, so it matches the standard.
    EXPECT_EQ(B64Encode("a"), "YQ==");
    EXPECT_EQ(B64Encode("ab"), "YWI=");
}

TEST(B64Encode, HashStringsOfSha1Digests) {
    struct Case {
        std::string text, hash;
    } cases[] = {
        {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwn="},
        {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J3="},
        {"password", "W6zt1Mq7Nh2PxsBCpSwlV89ns4k="},
    };
    // Each digest is 20 bytes, so its last group is two bytes and its 27th character can differ
    // from the standard text.
    for (const auto& c : cases) {
        unsigned char d[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), d);
        EXPECT_EQ(B64Encode(std::string(reinterpret_cast<char*>(d), sizeof d)), c.hash) << c.text;
    }
    // For any 20-byte digest: the first 26 characters are standard, the 27th mixes in
    // b17 and the 28th is "=".
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        const std::string b = RandomBytes(rng, 20);
        const std::string h = B64Encode(b);
        ASSERT_EQ(h.size(), 28u);
        EXPECT_EQ(h.substr(0, 26), StandardBase64(b).substr(0, 26));
        const auto u = [&](int i) { return static_cast<unsigned char>(b[static_cast<size_t>(i)]); };
        // 20 bytes split into six full groups, then b18 and b19; b17 is the stale third byte, and
        // its top two bits fill the low two bits of the 27th character.
        EXPECT_EQ(h[26], kAlphabet[((u(19) & 15) * 4) + (u(17) / 64)]);
        EXPECT_EQ(h[27], '=');
    }
}
