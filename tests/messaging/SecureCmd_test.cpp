/*
 * Checks TSecureCmd's three envelope kinds, both byte by byte and by round trip: clear, symmetric
 * under a session key named by a key ID, and public-key with a freshly wrapped key. Symmetric
 * bodies are compared with a reference cipher built from OpenSSL's AES-128 in ECB and CBC modes.
 * Public-key envelopes are taken apart with TWispStreamer and RSADecryptString. Small helpers
 * build incoming messages, little-endian integers and length-prefixed text, and one key pair is
 * shared by the whole suite. Further tests cover the key lookup, missing keys, malformed input,
 * and that no key reaches the log.
 */
#include "messaging/SecureCmd.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "foundation/Logger.h"
#include "messaging/UDPMessage.h"
#include "platform/Guid.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<TUDPMessage> Message(const Bytes& data, const TGUID& guid = plat::NewGuid()) {
    return TUDPMessage::CreateWithData("127.0.0.1", "4100", guid, data.data(),
                                       static_cast<int32_t>(data.size()));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Little-endian, lowest byte first: Int32(1000) gives E8 03 00 00.
Bytes Int32(int32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A four-byte length followed by the characters, with no terminator: Text("ab") gives 02 00 00 00
// 61 62.
Bytes Text(const std::string& s) {
    return Concat({Int32(static_cast<int32_t>(s.size())), Bytes(s.begin(), s.end())});
}

// The system's chaining built from OpenSSL's own AES-128 CBC: the start value is
// the encryption of sixteen FF bytes, and a last partial block is XORed with the
// encryption of the last cipher block (or of the start value).
Bytes ReferenceCbc(const std::string& key, Bytes data) {
    // Shorter keys are padded with zeros and longer keys are cut to 16 bytes, so "k3y!" becomes
    // its four bytes followed by twelve zero bytes.
    uint8_t k[16] = {};
    std::memcpy(k, key.data(), std::min<size_t>(key.size(), 16));
    // Enciphers exactly one 16-byte block with padding off. The input and output may be the same
    // buffer, which the start-value step below uses.
    auto ecb = [&](const uint8_t* in, uint8_t* out) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out, &n, in, 16);
        EVP_CIPHER_CTX_free(ctx);
    };
    uint8_t iv[16];
    std::memset(iv, 0xFF, 16);
    ecb(iv, iv);
    // For 35 bytes, whole is 32: two blocks go through CBC, and the last 3 bytes are XORed with
    // the encryption of the second cipher block. For 14 bytes, whole is 0, so all 14 bytes are
    // XORed with the encryption of the start value.
    const size_t whole = data.size() / 16 * 16;
    if (whole) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(whole));
        EVP_CIPHER_CTX_free(ctx);
        // The last cipher block becomes the value that is enciphered to make the stream for the
        // tail.
        std::memcpy(iv, data.data() + whole - 16, 16);
    }
    uint8_t stream[16];
    ecb(iv, stream);
    for (size_t i = whole; i < data.size(); ++i)
        data[i] ^= stream[i - whole];
    return data;
}

// One key pair for the whole suite; generating it is the slow part.
const TKey& TestKey() {
    static const TKey key(512);
    return key;
}

// Builds a lookup that returns the same key whatever ID it is asked for.
TLookupKey Keys(std::string key) {
    return [key](const std::string&) { return key; };
}

// Fixes the exact clear layout and checks that it reads back. No keys are needed, so both the
// lookup and the key pair are null.
TEST(SecureCmd, ClearEnvelopeVector) {
    auto cmd = TSecureCmd::CreateClear(50);
    EXPECT_EQ(cmd->GetBuffer(), (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00}));
    auto back = TSecureCmd::CreateFromMessage(*Message(cmd->GetBuffer()), nullptr, nullptr);
    EXPECT_EQ(back->Kind, TEnvelopeKind::ekClear);
    EXPECT_EQ(back->Code, 50);
}

// The second serialisation must give the same bytes as the first: symmetric envelopes carry
// nothing drawn at random, unlike public-key envelopes.
TEST(SecureCmd, SymmetricEnvelopeVector) {
    auto cmd = TSecureCmd::CreateSymmetric(50, "id", "0123456789abcdef");
    const Bytes expected{0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x69, 0x64, 0x02, 0x00, 0x00, 0x00, 0x55, 0x97};
    EXPECT_EQ(cmd->GetBuffer(), expected);
    EXPECT_EQ(cmd->GetBuffer(), expected);
}

TEST(SecureCmd, SymmetricEnvelopeMatchesOpenSslCbc) {
    const std::string key = "k3y!";
    // The argument counts 0, 14, 35 and 500 give command buffers of different lengths, covering a
    // short tail alone and whole CBC blocks followed by a tail.
    for (size_t args : {0u, 14u, 35u, 500u}) {
        auto cmd = TSecureCmd::CreateSymmetric(61, "session-7", key);
        for (size_t i = 0; i < args; ++i)
            cmd->WriteChar(static_cast<char>(i * 7 + 1));
        // The qualified call bypasses the override and returns the command's plain bytes, while
        // the unqualified call below returns the envelope.
        const Bytes plain = cmd->TCommand::GetBuffer();
        const Bytes envelope = cmd->GetBuffer();
        // The key ID in clear, then a body exactly as long as the command's bytes.
        EXPECT_EQ(envelope, Concat({{0x02, 0x00},
                                    Text("session-7"),
                                    Int32(static_cast<int32_t>(plain.size())),
                                    ReferenceCbc(key, plain)}))
            << args;

        // The round trip must restore the key ID, the key that was looked up, the code, and
        // exactly the plain bytes.
        auto back = TSecureCmd::CreateFromMessage(*Message(envelope), Keys(key), nullptr);
        EXPECT_EQ(back->Kind, TEnvelopeKind::ekSymmetric);
        EXPECT_EQ(back->KeyID, "session-7");
        EXPECT_EQ(back->SymKey, key);
        EXPECT_EQ(back->Code, 61);
        EXPECT_EQ(back->TCommand::GetBuffer(), plain);
    }
}

TEST(SecureCmd, LookupIsAskedForTheEnvelopesKeyId) {
    auto cmd = TSecureCmd::CreateSymmetric(12, "abc", "secret");
    std::string asked;
    auto back = TSecureCmd::CreateFromMessage(
        *Message(cmd->GetBuffer()),
        [&](const std::string& id) {
            asked = id;
            return std::string("secret");
        },
        nullptr);
    EXPECT_EQ(asked, "abc");
    EXPECT_EQ(back->Code, 12);
}

// Decoding under a different key raises nothing; it produces other bytes, so only the changed code
// shows the mismatch.
TEST(SecureCmd, WrongSymmetricKeyGivesAnotherCode) {
    auto cmd = TSecureCmd::CreateSymmetric(50, "id", "0123456789abcdef");
    cmd->WriteInteger(1);
    auto back = TSecureCmd::CreateFromMessage(*Message(cmd->GetBuffer()), Keys("fedcba9876543210"), nullptr);
    EXPECT_NE(back->Code, 50);
}

TEST(SecureCmd, SymmetricReplyAnswersTheRequest) {
    const TGUID guid = plat::NewGuid();
    // The request is decoded from a clear envelope carrying a known GUID, so the reply can be
    // checked against it.
    auto request = TSecureCmd::CreateFromMessage(*Message(TSecureCmd::CreateClear(30)->GetBuffer(), guid),
                                                 nullptr, nullptr);
    // The reply must copy the request's code, GUID and peer address.
    auto reply = TSecureCmd::CreateSymmetricReply(*request, "id", "key");
    EXPECT_EQ(reply->Code, 30);
    EXPECT_EQ(reply->GUID, guid);
    EXPECT_EQ(reply->PeerHost, "127.0.0.1");
    EXPECT_EQ(reply->PeerPort, "4100");
    EXPECT_EQ(reply->Kind, TEnvelopeKind::ekSymmetric);
}

// KeyIDOf reads only the clear head. Any other kind, an ID cut short, a length beyond the bytes,
// or an empty buffer must give an empty string rather than raise. The 8-byte case keeps the 2-byte
// kind, the 4-byte length, and only 2 of the ID's 9 characters.
TEST(SecureCmd, KeyIdOfAnEnvelopeIsReadFromItsClearHead) {
    const Bytes symmetric = TSecureCmd::CreateSymmetric(50, "session-7", "0123456789abcdef")->GetBuffer();
    struct Case {
        const char* what;
        Bytes envelope;
        std::string keyID;
    };
    const Case cases[] = {
        {"symmetric", symmetric, "session-7"},
        {"clear", TSecureCmd::CreateClear(50)->GetBuffer(), ""},
        {"public key", TSecureCmd::CreatePK(10, TestKey().Public.get())->GetBuffer(), ""},
        {"cut inside the key ID", Bytes(symmetric.begin(), symmetric.begin() + 8), ""},
        {"a length beyond the bytes", Concat({Bytes{0x02, 0x00}, Int32(1000), Bytes{'a'}}), ""},
        {"empty", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSecureCmd::KeyIDOf(c.envelope), c.keyID) << c.what;
}

TEST(SecureCmd, PublicKeyEnvelopeIsFreshEachTimeAndOpens) {
    auto cmd = TSecureCmd::CreatePK(20, TestKey().Public.get());
    cmd->WriteInteger(1);
    cmd->WriteString("new account");
    const Bytes plain = cmd->TCommand::GetBuffer();

    const Bytes first = cmd->GetBuffer();
    const Bytes second = cmd->GetBuffer();
    // Each GetBuffer wraps the body afresh, so two equal envelopes would mean that key material
    // was reused.
    EXPECT_NE(first, second);
    // The command's own bytes are untouched by wrapping.
    EXPECT_EQ(cmd->TCommand::GetBuffer(), plain);

    for (const Bytes& envelope : {first, second}) {
        ASSERT_GE(envelope.size(), 2u);
        EXPECT_EQ(envelope[0], 0x01);
        EXPECT_EQ(envelope[1], 0x00);
        // Opening needs only the private key, so the lookup is null; a public-key envelope leaves
        // SymKey empty.
        auto back = TSecureCmd::CreateFromMessage(*Message(envelope), nullptr, &TestKey());
        EXPECT_EQ(back->Kind, TEnvelopeKind::ekPublicKey);
        EXPECT_TRUE(back->SymKey.empty());
        EXPECT_EQ(back->Code, 20);
        EXPECT_EQ(back->ReadInteger(), 1);
        EXPECT_EQ(back->ReadString(), "new account");
    }
}

TEST(SecureCmd, PublicKeyEnvelopeLayout) {
    auto cmd = TSecureCmd::CreatePK(20, TestKey().Public.get());
    cmd->WriteString("x");
    const Bytes plain = cmd->TCommand::GetBuffer();
    const Bytes envelope = cmd->GetBuffer();
    // Kind, the wrapped key, then the body enciphered under the unwrapped key.
    auto reader = TWispStreamer::CreateFromBuffer<TWispStreamer>(envelope.data(), envelope.size());
    EXPECT_EQ(reader->ReadSmallInt(), 1);
    // Unwrapping with the private half must give exactly 16 characters, each drawn from
    // RandomStringAlphabet.
    const std::string key = RSADecryptString(reader->ReadString(), *TestKey().Private);
    ASSERT_EQ(key.size(), 16u);
    for (char c : key)
        EXPECT_NE(std::strchr(RandomStringAlphabet, c), nullptr);
    const Bytes body = reader->ReadData();
    // Nothing may follow the body: the kind, the wrapped key and the body make up the whole
    // envelope.
    EXPECT_EQ(reader->Remaining(), 0);
    // The body must match the reference cipher under the unwrapped key.
    EXPECT_EQ(body, ReferenceCbc(key, plain));
}

TEST(SecureCmd, MissingKeysRaiseClearly) {
    // Sending before a session key exists.
    EXPECT_THROW(TSecureCmd::CreateSymmetric(50, "", "")->GetBuffer(), ESecureCmdError);
    EXPECT_THROW(TSecureCmd::CreatePK(20, nullptr)->GetBuffer(), ESecureCmdError);

    const Bytes pk = TSecureCmd::CreatePK(20, TestKey().Public.get())->GetBuffer();
    EXPECT_THROW(TSecureCmd::CreateFromMessage(*Message(pk), nullptr, nullptr), ESecureCmdError);
    // A holder with only the public half cannot unwrap the key and must raise ESecureCmdError
    // instead of failing some other way.
    TKey publicOnly;
    publicOnly.Public = std::make_unique<TKeyPart>(*TestKey().Public);
    EXPECT_THROW(TSecureCmd::CreateFromMessage(*Message(pk), nullptr, &publicOnly), ESecureCmdError);

    const Bytes sym = TSecureCmd::CreateSymmetric(50, "id", "key")->GetBuffer();
    // An empty key from the lookup and a missing lookup must both raise when a symmetric envelope
    // arrives.
    EXPECT_THROW(TSecureCmd::CreateFromMessage(*Message(sym), Keys(""), nullptr), ESecureCmdError);
    EXPECT_THROW(TSecureCmd::CreateFromMessage(*Message(sym), nullptr, nullptr), ESecureCmdError);
}

TEST(SecureCmd, MalformedEnvelopesRaise) {
    // A really wrapped key, lifted out of a real envelope, so the last case below fails only
    // because its body is missing.
    const Bytes wrapped = [] {
        const Bytes pk = TSecureCmd::CreatePK(20, TestKey().Public.get())->GetBuffer();
        auto r = TWispStreamer::CreateFromBuffer<TWispStreamer>(pk.data(), pk.size());
        r->ReadSmallInt();
        const std::string w = r->ReadString();
        return Bytes(w.begin(), w.end());
    }();
    // A cipher block no smaller than the modulus cannot have come from this key.
    const Bytes outOfRange(64, 0xFF);

    struct Case {
        const char* what;
        Bytes envelope;
    };
    const Case cases[] = {
        {"empty", {}},
        {"half a kind", {0x00}},
        {"unknown kind 3", {0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00}},
        {"negative kind", {0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00}},
        {"no body length", {0x00, 0x00, 0x02, 0x00}},
        {"body beyond the message", {0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x32, 0x00}},
        {"huge body length", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x32, 0x00}},
        {"negative body length", {0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x32, 0x00}},
        {"body without a code", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x32}},
        {"key id beyond the message", Concat({{0x02, 0x00}, Int32(1000), Text("ab")})},
        {"symmetric without body", Concat({{0x02, 0x00}, Text("id")})},
        {"wrapped key beyond the message", Concat({{0x01, 0x00}, Int32(100000), {0x01, 0x02}})},
        {"empty wrapped key", Concat({{0x01, 0x00}, Text(""), Text("ab")})},
        {"wrapped key that does not open", Concat({{0x01, 0x00}, Int32(64), outOfRange, Text("ab")})},
        {"public key without body",
         Concat({{0x01, 0x00}, Int32(static_cast<int32_t>(wrapped.size())), wrapped})},
    };
    // Each case is decoded twice: once to require some exception, and once to require that the
    // exception derives from Exception rather than being some other type.
    for (const auto& c : cases) {
        auto msg = Message(c.envelope);
        EXPECT_ANY_THROW(TSecureCmd::CreateFromMessage(*msg, Keys("key"), &TestKey())) << c.what;
        try {
            TSecureCmd::CreateFromMessage(*msg, Keys("key"), &TestKey());
        } catch (const Exception&) {
        } catch (...) {
            ADD_FAILURE() << c.what << " raised something other than the system's exceptions";
        }
    }
}

TEST(SecureCmd, KeysNeverReachTheLog) {
    std::mutex lock;
    std::vector<std::string> lines;
    SetLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    });
    // Removes the sink even if an assertion leaves the test early, so later log lines do not write
    // into this test's destroyed locals.
    struct TDetach {
        ~TDetach() { SetLogSink(nullptr); }
    } detach;
    const std::string session = "Q7#sessionkey!xy";
    auto sym = TSecureCmd::CreateSymmetric(50, "the-id", session);
    TSecureCmd::CreateFromMessage(*Message(sym->GetBuffer()), Keys(session), nullptr);

    auto pk = TSecureCmd::CreatePK(20, TestKey().Public.get());
    const Bytes envelope = pk->GetBuffer();
    TSecureCmd::CreateFromMessage(*Message(envelope), nullptr, &TestKey());
    // The sink is removed before the lines are read, so no further log writes race with the loop
    // below.
    SetLogSink(nullptr);

    auto reader = TWispStreamer::CreateFromBuffer<TWispStreamer>(envelope.data(), envelope.size());
    reader->ReadSmallInt();
    // The wrapped key is recovered here only so the log can be searched for it.
    const std::string wrappedKey = RSADecryptString(reader->ReadString(), *TestKey().Private);

    ASSERT_FALSE(lines.empty());
    bool sawId = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(session), std::string::npos) << line;
        EXPECT_EQ(line.find(wrappedKey), std::string::npos) << line;
        sawId = sawId || line.find("the-id") != std::string::npos;
    }
    // The key ID may be logged, and it must be, which also shows the sink really received lines
    // from decoding.
    EXPECT_TRUE(sawId);
}

}  // namespace
