/*
 * Tests CryptUtils' symmetric string, buffer and file ciphers against an independent reference
 * built from single OpenSSL AES blocks, then its hashing, GUID and random-string helpers, and the
 * RSA wrappers over keys generated once per suite. In the reference convention, the key is cut to
 * 32 characters and zero-padded to 16, 24 or 32 bytes, and the start value is the AES encryption
 * of an all-0xFF block. Whole blocks are then chained CBC-style, and a trailing partial block is
 * XORed with the encryption of the last chain value, so output length always equals input length.
 * File tests run inside per-test temporary directories that are removed when the test ends.
 */
#include "crypto/CryptUtils.h"

#include <openssl/bn.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "crypto/BigRSA.h"
#include "crypto/Keys.h"

namespace {

// Two lowercase digits per byte, high nibble first, so byte 0x3A gives "3a". Iterating as unsigned
// char keeps the shift and mask working on values 0 to 255.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r;
}

// Deterministic test bytes. Since 131 * 256 is a multiple of 256, the i * 131 term alone would
// repeat every 256 bytes, and the i >> 8 term shifts each later run. With seed 1, i = 0 gives 7
// and i = 256 gives 8.
std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

// One AES block under raw key bytes, through OpenSSL's ECB.
std::string AesBlock(const std::string& key, const std::string& block) {
    // Any size other than 16 or 24 selects AES-256; callers pass RawKey output, so only 16, 24 and
    // 32 occur.
    const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    // With padding off, one 16-byte update emits exactly one cipher block. Block must hold at
    // least 16 bytes, since that many are read.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(16, '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(block.data()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Truncates to 32 characters, then zero-pads up to the next AES key size. "k" becomes 16 bytes
// (AES-128), a 17-character key becomes 24 bytes (AES-192), a 25-character key becomes 32 bytes,
// and a 45-character key keeps its first 32.
std::string RawKey(const std::string& key) {
    std::string k = key.substr(0, 32);
    const size_t size = k.size() <= 16 ? 16 : k.size() <= 24 ? 24 : 32;
    k.resize(size, '\0');
    return k;
}

// The convention written out block by block, as an independent reference.
std::string ReferenceEncrypt(const std::string& data, const std::string& key) {
    const std::string k = RawKey(key);
    // The chain starts from a fixed value derived only from the key, so equal data under equal
    // keys always gives equal cipher text.
    std::string cv = AesBlock(k, std::string(16, '\xFF'));
    std::string out;
    size_t i = 0;
    // Each whole block is XORed with the previous cipher block (or the start value) and encrypted;
    // cv carries that chain into the next round and into the tail.
    for (; i + 16 <= data.size(); i += 16) {
        std::string block = data.substr(i, 16);
        for (int j = 0; j < 16; ++j)
            block[j] ^= cv[j];
        cv = AesBlock(k, block);
        out += cv;
    }
    // A tail shorter than 16 bytes is XORed with AES(cv) instead of being padded. For 17 bytes,
    // one chained block is followed by one byte XORed with the first byte of the encryption of
    // that block's cipher.
    if (i < data.size()) {
        const std::string stream = AesBlock(k, cv);
        for (size_t j = 0; i + j < data.size(); ++j)
            out += static_cast<char>(data[i + j] ^ stream[j]);
    }
    return out;
}

// OpenSSL's own CBC with the derived start value, for whole blocks only.
std::string OpenSslCbc(const std::string& data, const std::string& key, bool encrypt) {
    // Length must be a multiple of 16: padding is off and no final call is made, so only whole
    // blocks come out of the single update.
    const std::string k = RawKey(key);
    const std::string iv = AesBlock(k, std::string(16, '\xFF'));
    const EVP_CIPHER* c = k.size() == 16   ? EVP_aes_128_cbc()
                          : k.size() == 24 ? EVP_aes_192_cbc()
                                           : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(k.data()),
                      reinterpret_cast<const unsigned char*>(iv.data()), encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(data.size(), '\0');
    int n = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Each instance gets its own directory, named from the process id and a per-process counter. The
// destructor removes the directory and all its contents.
class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("tq_crypt_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // File("") returns the directory path itself with a trailing separator, which the in-place
    // test uses to list the directory.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

void WriteFile(const std::string& name, const std::string& data) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next call reads it.
    std::ofstream(name, std::ios::binary) << data;
}

std::string ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// Fixed vectors covering a tail-only input of 3 bytes, one block plus 8 bytes, a 17-character key
// (AES-192) on 17 bytes, and a 40-character key that is cut to 32.
TEST(CryptUtils, KnownCiphertexts) {
    struct Case {
        std::string key, data, hex;
    };
    const Case cases[] = {
        {"0123456789abcdef", "abc", "06f597"},
        {"0123456789abcdef", "Hello, world! 0123456789", "ea1f0790f9f9a089e83d8440f3f22c33376e9b6593c86677"},
        {"ABCDEFGHIJKLMNOPQ", "0123456789abcdef0", "34178dc17bf084b66c6732ec0c2d17c27a"},
        {std::string(40, 'x'), "same", "11b71cce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Hex(EncryptString(c.data, c.key)), c.hex);
        EXPECT_EQ(DecryptString(EncryptString(c.data, c.key), c.key), c.data);
    }
}

// The keys exercise every size path: 1 and 16 characters use AES-128, 17 and 24 use AES-192, 25
// and 32 use AES-256, and 45 is truncated. Lengths sit on and around block boundaries, including
// empty input.
TEST(CryptUtils, MatchesBlockwiseReferenceForEveryLengthAndKeySize) {
    const std::string keys[] = {"k",
                                "0123456789abcdef",
                                "0123456789abcdefG",
                                "twenty-four characters!!",
                                "twenty-five characters!!!",
                                std::string(32, 'z'),
                                std::string(45, 'q')};
    for (const auto& key : keys) {
        for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 48, 100}) {
            SCOPED_TRACE(key + " / " + std::to_string(len));
            const std::string plain = Pattern(len);
            const std::string cipher = EncryptString(plain, key);
            // No start value or padding is stored, so the cipher must be exactly as long as the
            // plain text.
            ASSERT_EQ(cipher.size(), len);
            EXPECT_EQ(cipher, ReferenceEncrypt(plain, key));
            EXPECT_EQ(DecryptString(cipher, key), plain);

            // The buffer functions work in place and must produce the same bytes as the string
            // functions.
            std::string buffer = plain;
            EncryptBuffer(buffer.data(), buffer.size(), key);
            EXPECT_EQ(buffer, cipher);
            DecryptBuffer(buffer.data(), buffer.size(), key);
            EXPECT_EQ(buffer, plain);
        }
    }
}

// Key schedules are kept per thread between calls: switching keys, keys that share
// a prefix, and threads working under different keys at once must never mix them.
TEST(CryptUtils, KeptKeySchedulesNeverMix) {
    const std::string plain = Pattern(100);
    const std::string keys[] = {"0123456789abcdef", "0123456789abcdeF", "0123456789abcdef0", "x"};
    std::vector<std::string> expected;
    for (const auto& key : keys)
        expected.push_back(ReferenceEncrypt(plain, key));
    // Cycling three times makes every key follow a different one. A schedule wrongly kept from the
    // previous call would then show as a mismatch against the reference.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(keys); ++i) {
            EXPECT_EQ(EncryptString(plain, keys[i]), expected[i]) << keys[i];
            EXPECT_EQ(DecryptString(expected[i], keys[i]), plain) << keys[i];
        }

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Offsetting each thread by t keeps threads on different keys at the same moment.
                // Mismatches go into an atomic counter because all threads update it.
                const size_t k = (t + static_cast<size_t>(i)) % std::size(keys);
                if (EncryptString(plain, keys[k]) != expected[k]) ++wrong;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// 300 whole blocks must equal OpenSSL CBC with the derived start value as IV. Decryption is
// checked by feeding the plain pattern in as if it were cipher text.
TEST(CryptUtils, WholeBlocksAreOpenSslCbcFromTheDerivedStartValue) {
    for (const std::string& key :
         {std::string("0123456789abcdef"), std::string("ABCDEFGHIJKLMNOPQ"), std::string(32, '7')}) {
        const std::string plain = Pattern(16 * 300, 3);
        EXPECT_EQ(EncryptString(plain, key), OpenSslCbc(plain, key, true));
        EXPECT_EQ(DecryptString(plain, key), OpenSslCbc(plain, key, false));
    }
}

TEST(CryptUtils, KeyRules) {
    const std::string data = Pattern(37);
    const std::string long40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    // Characters beyond the 32nd have no effect.
    EXPECT_EQ(EncryptString(data, long40), EncryptString(data, long40.substr(0, 32)));
    // 17 characters: AES-192 over the characters and seven zero bytes.
    const std::string k17 = "ABCDEFGHIJKLMNOPQ";
    EXPECT_EQ(EncryptString(data, k17), EncryptString(data, k17 + std::string(7, '\0')));
    // Eight zero bytes make the key 25 bytes, which switches it to AES-256, so the result differs.
    EXPECT_NE(EncryptString(data, k17), EncryptString(data, k17 + std::string(8, '\0')));
    EXPECT_EQ(EncryptString(data, "key"), EncryptString(data, "key"));  // fixed start value
    EXPECT_NE(EncryptString(data, "key"), EncryptString(data, "kez"));
}

// An empty key must throw before the buffer is touched, which the unchanged content confirms.
TEST(CryptUtils, EmptyKeyRaisesAndLeavesDataAlone) {
    std::string buffer = "unchanged";
    EXPECT_THROW(EncryptBuffer(buffer.data(), buffer.size(), ""), ECryptError);
    EXPECT_THROW(DecryptBuffer(buffer.data(), buffer.size(), ""), ECryptError);
    EXPECT_EQ(buffer, "unchanged");
    EXPECT_THROW(EncryptString("x", ""), ECryptError);
    EXPECT_THROW(DecryptString("", ""), ECryptError);
}

TEST(CryptUtils, FilesEqualTheBufferResult) {
    TempDir dir;
    const std::string key = "file key";
    // Lengths cover empty input, a tail-only input, an exact 16384 bytes, and sizes just past
    // multiples of 16384. Equality with the one-shot string result shows the chain carries across
    // however the file is read.
    for (size_t len : {size_t{0}, size_t{5}, size_t{16384}, size_t{16384 + 5}, size_t{3 * 16384 + 17}}) {
        SCOPED_TRACE(len);
        const std::string plain = Pattern(len, 9);
        WriteFile(dir.File("plain"), plain);
        EncryptFile(dir.File("plain"), dir.File("cipher"), key);
        EXPECT_EQ(ReadFile(dir.File("cipher")), EncryptString(plain, key));
        DecryptFile(dir.File("cipher"), dir.File("back"), key);
        EXPECT_EQ(ReadFile(dir.File("back")), plain);
    }
    // Only the file left by the last loop pass is checked; its permission bits must be owner read
    // and write only.
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("cipher").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CryptUtils, ShortReadsInMidFileDoNotEndTheChain) {
    // A pipe hands out whatever was written so far: reads come back short.
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    // Opening a FIFO for writing blocks until a reader opens it, which is why the writer runs on
    // its own thread.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = Pattern(3 * 16384 + 9, 6);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        // The writer sends 7 bytes at a time, which is not a multiple of 16, so reads end
        // mid-block. Only the true end of file may be handled as the partial tail.
        for (size_t i = 0; i < plain.size(); i += 7) {
            out.write(plain.data() + i, static_cast<std::streamsize>(std::min<size_t>(7, plain.size() - i)));
            out.flush();
        }
    });
    EncryptFile(fifo, dir.File("cipher"), "pipe key");
    // Join only after EncryptFile returns, since the writer's open and writes depend on
    // EncryptFile reading.
    writer.join();
    EXPECT_EQ(ReadFile(dir.File("cipher")), EncryptString(plain, "pipe key"));
}

TEST(CryptUtils, FileInPlaceAndReplacingAnOlderOutput) {
    TempDir dir;
    const std::string plain = Pattern(20000, 4);
    WriteFile(dir.File("f"), plain);
    // Input and output name the same file.
    EncryptFile(dir.File("f"), dir.File("f"), "k");
    EXPECT_EQ(ReadFile(dir.File("f")), EncryptString(plain, "k"));
    WriteFile(dir.File("old"), "older and longer content than the new one, by a margin");
    // Decrypting onto an existing, longer file must leave only the new content.
    DecryptFile(dir.File("f"), dir.File("old"), "k");
    EXPECT_EQ(ReadFile(dir.File("old")), plain);
    // Only "f" and "old" remain, so no temporary or partial files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 2);
}

// A missing input raises ECryptError with a fixed message. An unopenable output raises
// ECryptWriteError, whose Cause names the path and the system error text. An empty key raises
// before any output file is created.
TEST(CryptUtils, FileErrors) {
    TempDir dir;
    try {
        EncryptFile(dir.File("absent"), dir.File("out"), "k");
        FAIL();
    } catch (const ECryptError& e) {
        EXPECT_STREQ(e.what(), "Missing input file");
    }
    WriteFile(dir.File("in"), "data");
    try {
        EncryptFile(dir.File("in"), dir.File("no/such/folder/out"), "k");
        FAIL();
    } catch (const ECryptWriteError& e) {
        EXPECT_STREQ(e.what(), "Unable to open output file");
        // Where it could not be written, and why.
        EXPECT_NE(e.Cause().find(dir.File("no/such/folder/")), std::string::npos) << e.Cause();
        EXPECT_NE(e.Cause().find("No such file or directory"), std::string::npos) << e.Cause();
    }
    EXPECT_THROW(EncryptFile(dir.File("in"), dir.File("out"), ""), ECryptError);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST(CryptUtils, HashStrings) {
    // The last character before "=" follows B64Encode's reused group buffer.
    EXPECT_EQ(HashString(""), "2jmj7l5rSw0yVb/vlWAYkK/YBwn=");
    // Only the 28-character length and trailing "=" are checked for other inputs below, so these
    // fixed values pin the exact output.
    EXPECT_EQ(HashString("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J3=");
    EXPECT_EQ(HashString("password"), "W6zt1Mq7Nh2PxsBCpSwlV89ns4k=");
    const std::string bytes("a\0b", 3);
    EXPECT_EQ(HashBuffer(bytes.data(), bytes.size()), HashString(bytes));
    // A null pointer with zero length hashes like the empty string.
    EXPECT_EQ(HashBuffer(nullptr, 0), HashString(""));
    for (size_t len : {1, 100, 5000}) {
        const std::string h = HashString(Pattern(len));
        EXPECT_EQ(h.size(), 28u);
        EXPECT_EQ(h.back(), '=');
    }
}

// 36 characters, hyphens at positions 8, 13, 18 and 23, and uppercase hexadecimal digits
// everywhere else.
TEST(CryptUtils, GuidStrings) {
    const std::string a = NewGUIDString(), b = NewGUIDString();
    EXPECT_NE(a, b);
    for (const auto& g : {a, b}) {
        ASSERT_EQ(g.size(), 36u);
        for (size_t i = 0; i < g.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(g[i], '-');
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(g[i])) || (g[i] >= 'A' && g[i] <= 'F'))
                    << g;
        }
    }
}

TEST(CryptUtils, RandomStrings) {
    const std::string alphabet = RandomStringAlphabet;
    // 90 characters in a fixed order, with both quote marks, the backtick and the braces left out.
    ASSERT_EQ(alphabet.size(), 90u);
    EXPECT_EQ(alphabet.substr(0, 3), " !#");
    EXPECT_EQ(alphabet.substr(85), "xyz|~");
    for (char c : std::string("\"'`{}"))
        EXPECT_EQ(alphabet.find(c), std::string::npos) << c;

    EXPECT_EQ(RandomString(0), "");
    EXPECT_EQ(RandomString(16).size(), 16u);
    EXPECT_NE(RandomString(16), RandomString(16));

    // Threads drawing at once (the lock keeps the generator's state whole); over
    // all draws every character of the alphabet turns up.
    std::vector<std::string> drawn(8);
    std::vector<std::thread> threads;
    for (auto& out : drawn)
        threads.emplace_back([&out] {
            for (int i = 0; i < 200; ++i)
                out += RandomString(16);
        });
    for (auto& t : threads)
        t.join();
    std::set<char> seen;
    for (const auto& s : drawn) {
        // 200 draws of 16 characters per thread give 3200 characters per string. 25600 draws over
        // 90 characters should reach every one.
        ASSERT_EQ(s.size(), 3200u);
        for (char c : s) {
            ASSERT_NE(alphabet.find(c), std::string::npos);
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 90u);
}

namespace {

// Keys are generated once per suite: a 512-bit pair and a 768-bit pair.
class RSAWrappers : public ::testing::Test {
protected:
    // The keys are released into raw static pointers so they outlive each test, and every TEST_F
    // in the suite shares them.
    static void SetUpTestSuite() {
        key512_ = std::make_unique<TKey>(512).release();
        key768_ = std::make_unique<TKey>(768).release();
    }
    static void TearDownTestSuite() {
        // Each pointer is wrapped in a unique_ptr and reset, which deletes the key created in
        // SetUpTestSuite.
        std::unique_ptr<TKey>(key512_).reset();
        std::unique_ptr<TKey>(key768_).reset();
    }

    // The private half as a plain key part: d and n, no CRT values.
    static TKeyPart PlainPrivate(const TKey& key) {
        TKeyPart part;
        part.Modulus = key.Private->Modulus;
        part.Exponent = key.Private->Exponent;
        return part;
    }

    // x^y mod n computed here, independently of the RSA routines.
    static std::string ModExp(const std::string& x, const TBigInt& y, const TBigInt& n) {
        TBigInt base = TBigInt::FromBytes(x), result;
        auto ctx = NewBnCtx();
        BN_mod_exp(result.Make(), base.Get(), y.Get(), n.Get(), ctx.get());
        return result.ToBytes();
    }

    static inline TKey* key512_ = nullptr;
    static inline TKey* key768_ = nullptr;
};

}  // namespace

// For each key: both parts carry its strength, they share the modulus, and the modulus is within 8
// bits of the strength. Also p * q = n, dP = d mod (p − 1), dQ = d mod (q − 1), and p differs from
// q.
TEST_F(RSAWrappers, GeneratedKeysHaveTheirValuesBoundByName) {
    for (TKey* key : {key512_, key768_}) {
        SCOPED_TRACE(key->Strength);
        EXPECT_EQ(key->Public->Strength, key->Strength);
        EXPECT_EQ(key->Private->Strength, key->Strength);
        EXPECT_EQ(key->Private->Modulus, key->Public->Modulus);
        EXPECT_NEAR(key->Public->Modulus.NumBits(), key->Strength, 8);

        auto ctx = NewBnCtx();
        const TKeyPart& pub = *key->Public;
        const TPrivateKeyPart& priv = *key->Private;
        TBigInt pq, pm1, qm1, dp, dq;
        BN_mul(pq.Make(), priv.P.Get(), priv.Q.Get(), ctx.get());
        EXPECT_EQ(pq, pub.Modulus);
        BN_sub(pm1.Make(), priv.P.Get(), BN_value_one());
        BN_sub(qm1.Make(), priv.Q.Get(), BN_value_one());
        BN_mod(dp.Make(), priv.Exponent.Get(), pm1.Get(), ctx.get());
        BN_mod(dq.Make(), priv.Exponent.Get(), qm1.Get(), ctx.get());
        EXPECT_EQ(dp, priv.dP);
        EXPECT_EQ(dq, priv.dQ);
        EXPECT_NE(priv.P, priv.Q);
    }

    // The facade's out-parameter order: Modulus, PublicExponent, dQ, dP, Q, P, PrivateExponent.
    TBigInt n, e, dQ, dP, q, p, d;
    GenerateRSAKey(256, n, e, dQ, dP, q, p, d);
    auto ctx = NewBnCtx();
    TBigInt pq, pm1, check;
    BN_mul(pq.Make(), p.Get(), q.Get(), ctx.get());
    EXPECT_EQ(pq, n);
    BN_sub(pm1.Make(), p.Get(), BN_value_one());
    // e * dP mod (p − 1) equal to 1 shows dP inverts e modulo p − 1.
    BN_mod_mul(check.Make(), e.Get(), dP.Get(), pm1.Get(), ctx.get());
    EXPECT_TRUE(BN_is_one(check.Get()));
    // The facade's public exponent is 65537.
    EXPECT_EQ(e, TBigInt::FromWord(65537));
}

TEST_F(RSAWrappers, EncryptDecryptRoundTrips) {
    for (TKey* key : {key512_, key768_}) {
        const TKeyPart plainPrivate = PlainPrivate(*key);
        // Lengths below, at and above 64 bytes, the 512-bit modulus width, and several times it.
        // Cipher from the CRT key and from the plain d must decrypt alike.
        for (size_t len : {0, 1, 16, 60, 61, 64, 65, 100, 300}) {
            SCOPED_TRACE(std::to_string(key->Strength) + " / " + std::to_string(len));
            std::string plain = Pattern(len, 5);
            if (len > 2) plain[0] = plain[1] = '\0';  // leading zero bytes survive
            const std::string cipher = RSAEncryptString(plain, *key->Public);
            EXPECT_EQ(RSADecryptString(cipher, *key->Private), plain);  // by CRT
            EXPECT_EQ(RSADecryptString(cipher, plainPrivate), plain);   // by d

            // The buffer forms return containers that must hold the same bytes as the string
            // forms.
            const auto buffer = RSAEncryptBuffer(plain.data(), plain.size(), *key->Public);
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), cipher);
            const auto back = RSADecryptBuffer(buffer.data(), buffer.size(), *key->Private);
            EXPECT_EQ(std::string(back.begin(), back.end()), plain);
        }
    }
}

TEST_F(RSAWrappers, SessionKeyIsOneRawBlockUnderThePublicExponent) {
    // 16 bytes and the marker bits 111 fit one block: the cipher is (7 << 128 | m)^e mod n.
    const std::string sessionKey = RandomString(16);
    // Prepending the byte 0x07 to the 16 key bytes builds the value the comment above describes.
    const std::string block = std::string(1, '\x07') + sessionKey;
    EXPECT_EQ(RSAEncryptString(sessionKey, *key512_->Public),
              ModExp(block, key512_->Public->Exponent, key512_->Public->Modulus));
}

TEST_F(RSAWrappers, SignaturesUseThePrivateExponent) {
    const std::string message = "a letter's digest, or any bytes";
    const std::string signature = RSASignString(message, *key512_->Private);
    // The signature is the message raised to d mod n directly, with no hashing or padding.
    EXPECT_EQ(signature, ModExp(message, key512_->Private->Exponent, key512_->Private->Modulus));
    EXPECT_EQ(RSASignBuffer(message.data(), message.size(), *key512_->Private), signature);
    EXPECT_TRUE(RSAVerifyString(message, signature, *key512_->Public));
    EXPECT_TRUE(RSAVerifyBuffer(message.data(), message.size(), signature, *key512_->Public));

    std::string changed = message;
    changed[3] ^= 1;
    // Flipping one bit of the message, or verifying against the 768-bit key, must fail.
    EXPECT_FALSE(RSAVerifyString(changed, signature, *key512_->Public));
    EXPECT_FALSE(RSAVerifyString(message, signature, *key768_->Public));
}

TEST_F(RSAWrappers, MalformedInput) {
    const TKeyPart& pub = *key512_->Public;
    const std::string signature = RSASignString("m", *key512_->Private);
    // Verification answers false, whatever is wrong.
    const TKeyPart empty;
    for (const std::string& bad :
         {std::string(), std::string(1, '\0'), std::string(200, '\xFF'), std::string(1, '\0') + signature})
        EXPECT_FALSE(RSAVerifyString("m", bad, pub)) << bad.size();
    EXPECT_FALSE(RSAVerifyString("m", signature, empty));
    TKeyPart evenModulus;
    // Even modulus 3234 with exponent 17.
    evenModulus.Modulus = TBigInt::FromWord(3234);
    evenModulus.Exponent = TBigInt::FromWord(17);
    EXPECT_FALSE(RSAVerifyString("m", signature, evenModulus));

    // Decryption raises: a block not below n, a cipher without the marker, no key.
    const std::string notBelowN = std::string(64, '\xFF');
    EXPECT_THROW(RSADecryptString(notBelowN, *key512_->Private), Exception);
    // The block 1 enciphered: it deciphers to bits without the leading 111 marker.
    std::string noMarker = ModExp(std::string(1, '\x01'), pub.Exponent, pub.Modulus);
    // Left-pads the result with zero bytes to the 64-byte block width of the 512-bit key.
    noMarker.insert(0, 64 - noMarker.size(), '\0');
    EXPECT_THROW(RSADecryptString(noMarker, *key512_->Private), Exception);
    EXPECT_THROW(RSADecryptString(RSAEncryptString("x", pub), empty), Exception);
    // Modulus only, with no exponent and no CRT values, so decryption must throw.
    TPrivateKeyPart noCrt;
    noCrt.Modulus = pub.Modulus;
    EXPECT_THROW(RSADecryptString(RSAEncryptString("x", pub), noCrt), Exception);
    EXPECT_THROW(RSAEncryptString("x", empty), Exception);
    EXPECT_THROW(RSASignString("x", empty), Exception);
}
