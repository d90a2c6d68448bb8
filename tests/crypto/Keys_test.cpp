/*
 * Tests the key classes' wisp-streamed form, their text form (the MIME-encoded stream), Dump
 * output, and the checks on reading that raise ENotAKey for anything that is not a usable key. The
 * fixture registers the crypto classes once, so ReadObject can resolve class ids. It then builds
 * parts from decimal strings, with a toy pair whose n = 65537 * 65539 = 4295229443 keeps numbers
 * small. Inputs that are not valid streams at all raise EStreamError instead.
 */
#include "crypto/Keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "crypto/CryptoClasses.h"
#include "crypto/MimeEncoder.h"
#include "foundation/objWrap.h"

namespace {

class KeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterCryptoClasses(); }

    // No checks happen here, so tests can build even, zero or oversized values and see them
    // refused when read back.
    static std::unique_ptr<TKeyPart> Public(int32_t strength, const char* n, const char* e) {
        auto part = std::make_unique<TKeyPart>();
        part->Strength = strength;
        part->Modulus = TBigInt::FromDecimal(n);
        part->Exponent = TBigInt::FromDecimal(e);
        return part;
    }

    // A toy pair: n = 65537 * 65539, e = 17.
    static std::unique_ptr<TPrivateKeyPart> Private() {
        auto part = std::make_unique<TPrivateKeyPart>();
        part->Strength = 33;
        part->Modulus = TBigInt::FromDecimal("4295229443");
        part->Exponent = TBigInt::FromDecimal("2779181297");
        part->P = TBigInt::FromWord(65537);
        part->Q = TBigInt::FromWord(65539);
        // 17 * 61681 = 16 * 65536 + 1 and 17 * 42407 = 11 * 65538 + 1, so dP and dQ invert e
        // modulo p − 1 and q − 1.
        part->dP = TBigInt::FromWord(61681);
        part->dQ = TBigInt::FromWord(42407);
        return part;
    }

    static std::unique_ptr<TKey> Pair() {
        auto key = std::make_unique<TKey>();
        key->Strength = 33;
        key->Public = Public(33, "4295229443", "17");
        key->Private = Private();
        return key;
    }

    // Writes one object through an in-memory wisp streamer and returns its raw bytes; a null
    // pointer is written as the nil object.
    static std::string Streamed(const TObject* obj) {
        auto s = TStreamer::CreateInMemory<TWispStreamer>();
        s->WriteObject(obj);
        const auto& b = s->Memory().Bytes();
        return std::string(b.begin(), b.end());
    }

    // Reads one object back; streamer and validation exceptions pass through to the caller.
    static std::unique_ptr<TObject> ReadBack(const std::string& bytes) {
        auto s = TStreamer::CreateFromBuffer<TWispStreamer>(bytes.data(), bytes.size());
        return s->ReadObject();
    }
};

}  // namespace

// The ids are written into every stream, so they are pinned to fixed values, and the registry
// lookup must return the same class record.
TEST_F(KeysTest, ClassIdsAndRegistration) {
    EXPECT_EQ(TKeyPart::StaticClass().Id, 772220496u);
    EXPECT_EQ(TPrivateKeyPart::StaticClass().Id, 812266515u);
    EXPECT_EQ(TKey::StaticClass().Id, 677088993u);
    EXPECT_EQ(&GetClass(TKey::StaticClass().Id), &TKey::StaticClass());
    RegisterCryptoClasses();  // again: no change
}

TEST_F(KeysTest, PublicPartStreamAndText) {
    auto part = Public(256, "3233", "17");
    const std::string bytes = Streamed(part.get());
    const std::string digit = std::string("\x2B\x01", 2) + std::string(7, '\0');
    const std::string expected = std::string("\x50\x26\x07\x2E\x01\x00\x00\x00\x00\x01\x00\x00", 12) + digit +
                                 std::string("\xA1\x0C", 2) + std::string(6, '\0') + digit + "\x11" +
                                 std::string(7, '\0');
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(part->AsText(), "UCYHLgEAAAAAAQAAKwEAAAAAAAAAoQwAAAAAAAArAQAAAAAAAAARAAAAAAAAAA==");
    // A 12-bit modulus is too small for any RSA operation: refused on the way in.
    EXPECT_THROW(TKeyPart::FromText(part->AsText()), ENotAKey);

    // Strength 256 with a 33-bit modulus reads back, so strength is not checked against the
    // modulus size.
    part = Public(256, "4295229443", "17");
    auto back = TKeyPart::FromText(part->AsText());
    ASSERT_TRUE(back);
    EXPECT_EQ(&back->ClassInfo(), &TKeyPart::StaticClass());
    EXPECT_EQ(back->Strength, 256);
    EXPECT_EQ(back->Modulus, part->Modulus);
    EXPECT_EQ(back->Exponent, part->Exponent);

    // Pasted text with line breaks still reads.
    std::string pasted = part->AsText();
    // Inserts a CRLF at position 20 of the encoded text.
    pasted.insert(20, "\r\n");
    EXPECT_EQ(TKeyPart::FromText(pasted)->Modulus, part->Modulus);
}

TEST_F(KeysTest, PrivatePartRoundTripsAsPrivate) {
    auto part = Private();
    // Reading through TKeyPart yields the private subclass, chosen by the class id in the stream.
    auto back = TKeyPart::FromText(part->AsText());
    auto* priv = dynamic_cast<TPrivateKeyPart*>(back.get());
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->Exponent, part->Exponent);
    EXPECT_EQ(priv->P, part->P);
    EXPECT_EQ(priv->Q, part->Q);
    EXPECT_EQ(priv->dP, part->dP);
    EXPECT_EQ(priv->dQ, part->dQ);
    // The private fields follow the public ones under a version of their own.
    const std::string bytes = Streamed(part.get());
    // A change to the private fields' layout shows up as a size mismatch.
    size_t expected = 4 + 4 + 4 + 4;  // class id, two versions, strength
    for (const TBigInt* v : {&part->Modulus, &part->Exponent, &part->P, &part->Q, &part->dP, &part->dQ})
        expected += 9 + 8 * v->Digits().size();
    EXPECT_EQ(bytes.size(), expected);
}

TEST_F(KeysTest, KeyPairRoundTrip) {
    auto key = Pair();
    // A clone made through the wisp streamer carries strength and both parts' values.
    auto copy = CloneObjectAs<TKey, TWispStreamer>(key.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Strength, 33);
    EXPECT_EQ(copy->Public->Modulus, key->Public->Modulus);
    EXPECT_EQ(copy->Public->Exponent, key->Public->Exponent);
    EXPECT_EQ(copy->Private->Exponent, key->Private->Exponent);
    EXPECT_EQ(copy->Private->P, key->Private->P);
    EXPECT_EQ(copy->Private->dQ, key->Private->dQ);
    // Key parts need the extended streamer.
    EXPECT_THROW(CloneObject<TStreamer>(key.get()), EStreamError);
}

TEST_F(KeysTest, Dump) {
    // Each label has its own line ending in ": ", followed by the value in decimal, with CRLF line
    // ends.
    EXPECT_EQ(Public(256, "3233", "17")->Dump(),
              "STRENGTH: 256 bits\r\nMODULUS: \r\n3233\r\nEXPONENT: \r\n17\r\n");
    EXPECT_EQ(Private()->Dump(),
              "STRENGTH: 33 bits\r\nMODULUS: \r\n4295229443\r\nEXPONENT: \r\n2779181297\r\n"
              "P: \r\n65537\r\nQ: \r\n65539\r\ndP: \r\n61681\r\ndQ: \r\n42407\r\n");
}

TEST_F(KeysTest, TextThatIsNotAKey) {
    auto expectNotAKey = [](const std::string& text) {
        try {
            TKeyPart::FromText(text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const ENotAKey& e) {
            EXPECT_STREQ(e.what(), "Not a key");
        }
    };
    // Each case must raise ENotAKey with the message "Not a key": a wrong class, the nil object, a
    // wrapped string, an empty part, a missing dQ, an even modulus, an exponent not below n, a
    // zero exponent and a negative modulus.
    expectNotAKey(MimeEncodeString(Streamed(Pair().get())));  // a key pair is not a key part
    expectNotAKey(MimeEncodeString(Streamed(nullptr)));       // the nil object
    TWrapString wrapped("not a key");
    expectNotAKey(MimeEncodeString(Streamed(&wrapped)));
    auto empty = std::make_unique<TKeyPart>();
    expectNotAKey(empty->AsText());  // no modulus, no exponent
    auto partial = Private();
    partial->dQ.Clear();
    expectNotAKey(partial->AsText());
    expectNotAKey(Public(33, "4295229444", "17")->AsText());          // even modulus
    expectNotAKey(Public(33, "4295229443", "4295229443")->AsText());  // exponent not below n
    expectNotAKey(Public(33, "4295229443", "0")->AsText());
    expectNotAKey(Public(33, "-4295229443", "17")->AsText());

    // Not a streamed object at all: the streamer's own errors.
    const std::string text = Public(33, "4295229443", "17")->AsText();
    // Empty text, characters outside the encoding, a truncated key and four arbitrary bytes all
    // fail inside the streamer.
    for (const std::string& bad : {std::string(""), std::string("!!!"), text.substr(0, text.size() - 8),
                                   MimeEncodeString("\x01\x02\x03\x04")})
        EXPECT_THROW(TKeyPart::FromText(bad), EStreamError) << bad;
}

TEST_F(KeysTest, DamagedKeyPairsRaise) {
    auto key = Pair();
    const std::string good = Streamed(key.get());
    EXPECT_NO_THROW(ReadBack(good));

    // A pair missing either part, or with P cleared, is refused when read.
    auto noPrivate = Pair();
    noPrivate->Private.reset();
    EXPECT_THROW(ReadBack(Streamed(noPrivate.get())), ENotAKey);

    auto noPublic = Pair();
    noPublic->Public.reset();
    EXPECT_THROW(ReadBack(Streamed(noPublic.get())), ENotAKey);

    auto noCrt = Pair();
    noCrt->Private->P.Clear();
    EXPECT_THROW(ReadBack(Streamed(noCrt.get())), ENotAKey);

    // A public part where the private part belongs.
    std::string swapped = good;
    const uint32_t publicId = TKeyPart::StaticClass().Id;
    // The last match of the four-byte pattern is overwritten with the public part's id, low byte
    // first.
    const size_t at = good.rfind(std::string("\x13\x34\x6A\x30", 4));
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i)
        swapped[at + i] = static_cast<char>(publicId >> (8 * i));
    EXPECT_THROW(ReadBack(swapped), ENotAKey);

    // A version below 1 leaves the pair without parts.
    std::string version0 = good;
    // Byte 4 follows the 4-byte class id, so it is the pair's version.
    version0[4] = 0;
    EXPECT_THROW(ReadBack(version0), ENotAKey);

    // Every truncation raises.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(ReadBack(good.substr(0, n)), EStreamError) << n;
}

TEST_F(KeysTest, KeyPartVersionBelowOneLeavesFieldsEmpty) {
    // Keeps only the first 8 bytes, the class id and version. With version 0 nothing more is read,
    // so the short stream still yields an object whose fields are empty.
    std::string bytes = Streamed(Public(256, "3233", "17").get()).substr(0, 8);
    bytes[4] = 0;
    auto obj = ReadBack(bytes);
    auto* part = dynamic_cast<TKeyPart*>(obj.get());
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->Modulus.IsEmpty());
    EXPECT_EQ(part->Strength, 0);
}

TEST_F(KeysTest, GeneratedPairSurvivesTextAndStream) {
    TKey key(512);
    // A real 512-bit pair must survive cloning and text, with its public exponent of 65537.
    auto copy = CloneObjectAs<TKey, TWispStreamer>(&key);
    EXPECT_EQ(copy->Strength, 512);
    EXPECT_EQ(copy->Private->dQ, key.Private->dQ);
    auto pub = TKeyPart::FromText(key.Public->AsText());
    EXPECT_EQ(pub->Modulus, key.Public->Modulus);
    EXPECT_EQ(pub->Exponent, TBigInt::FromWord(65537));

    // As the identity file holds it.
    const auto file = std::filesystem::temp_directory_path() / ("tq_identity_" + std::to_string(::getpid()));
    // The same string is passed to save and to load. The file is removed before the checks, so a
    // failed assertion leaves nothing behind.
    TWispStreamer::SaveDataFile(file.string(), &key, "qZk+NkcGgWq6PiVxeFDCbJzQ2J3=");
    auto loaded = TWispStreamer::LoadDataFile<TKey>(file.string(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J3=");
    std::filesystem::remove(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Private->P, key.Private->P);
    EXPECT_EQ(loaded->Public->Modulus, key.Public->Modulus);

    // The public part's dump begins with its strength and its modulus in decimal.
    EXPECT_TRUE(key.Public->Dump().starts_with("STRENGTH: 512 bits\r\nMODULUS: \r\n" +
                                               key.Public->Modulus.ToDecimal() + "\r\n"));
}
