#include "crypto/CryptUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "crypto/Base64.h"
#include "crypto/BigRSA.h"
#include "crypto/Keys.h"
#include "crypto/RandomIsaac.h"
#include "platform/Files.h"
#include "platform/Guid.h"
#include "platform/Streams.h"
#include "platform/Wipe.h"

namespace {

constexpr size_t kBlock = kCipherBlock;
constexpr size_t kFileChunk = 16384;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // cleanses the key schedule
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once: an implicit fetch on every init costs more than enciphering a session key.
const EVP_CIPHER* Cipher(size_t keyBytes, bool cbc) {
    static const std::array<EVP_CIPHER*, 6> ciphers = [] {
        const char* names[6] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB",
                                "AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
        std::array<EVP_CIPHER*, 6> r{};
        for (size_t i = 0; i < r.size(); ++i) {
            r[i] = EVP_CIPHER_fetch(nullptr, names[i], nullptr);
            if (!r[i]) throw ECryptError("AES is not available in the cryptography library");
        }
        return r;
    }();
    const size_t size = keyBytes == 16 ? 0 : keyBytes == 24 ? 1 : 2;
    return ciphers[size + (cbc ? 3 : 0)];
}

CtxPtr NewContext(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool encrypt) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw ECryptError("Cannot set up the AES cipher");
    return ctx;
}

void Update(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t length) {
    // EVP counts in int; whole blocks keep the chain state inside the context.
    constexpr size_t kStep = size_t{1} << 30;
    while (length > 0) {
        const size_t n = std::min(length, kStep);
        int out = 0;
        if (EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(n)) != 1 ||
            static_cast<size_t>(out) != n)
            throw ECryptError("AES operation failed");
        data += n;
        length -= n;
    }
}

// One key's AES schedules: the single-block (ECB) one, both CBC directions and the
// chain's start value. Building them costs more than enciphering a command, and a
// session key enciphers every command of its session, so each thread keeps the
// last key's set; everything here is cleansed when it is replaced or the thread ends.
struct TAesSchedules {
    std::string Key;
    CtxPtr Ecb, Enc, Dec;
    std::array<uint8_t, kBlock> Start{};
    bool InUse = false;

    explicit TAesSchedules(const std::string& key) : Key(key) {
        std::array<uint8_t, 32> keyBytes{};
        const size_t n = std::min<size_t>(key.size(), 32);
        std::memcpy(keyBytes.data(), key.data(), n);
        const size_t size = n <= 16 ? 16 : n <= 24 ? 24 : 32;
        try {
            Ecb = NewContext(Cipher(size, false), keyBytes.data(), nullptr, true);
            Start.fill(0xFF);
            int out = 0;
            if (EVP_EncryptUpdate(Ecb.get(), Start.data(), &out, Start.data(), static_cast<int>(kBlock)) != 1)
                throw ECryptError("AES operation failed");
            Enc = NewContext(Cipher(size, true), keyBytes.data(), Start.data(), true);
            Dec = NewContext(Cipher(size, true), keyBytes.data(), Start.data(), false);
        } catch (...) {
            plat::Wipe(keyBytes.data(), keyBytes.size());
            Wipe();
            throw;
        }
        plat::Wipe(keyBytes.data(), keyBytes.size());
    }
    ~TAesSchedules() { Wipe(); }
    TAesSchedules(const TAesSchedules&) = delete;
    TAesSchedules& operator=(const TAesSchedules&) = delete;

    bool IsFor(const std::string& key) const {
        return Key.size() == key.size() && CRYPTO_memcmp(Key.data(), key.data(), key.size()) == 0;
    }

private:
    void Wipe() {
        plat::Wipe(Key.data(), Key.size());
        plat::Wipe(Start.data(), Start.size());
    }
};

// The system's CBC convention over one byte sequence, fed in pieces: every piece
// but the last must be a whole number of blocks.
class TAesChain {
public:
    TAesChain(const std::string& key, bool encrypt) : encrypt_(encrypt) {
        if (key.empty()) throw ECryptError("An empty key cannot encipher or decipher");
        thread_local std::unique_ptr<TAesSchedules> cached;
        if (cached && !cached->InUse && cached->IsFor(key)) {
            schedules_ = cached.get();
        } else if (cached && cached->InUse) {
            // Another chain of this thread is still running on the cached set: this one
            // gets a set of its own rather than disturb that chain's state.
            own_ = std::make_unique<TAesSchedules>(key);
            schedules_ = own_.get();
        } else {
            cached = std::make_unique<TAesSchedules>(key);
            schedules_ = cached.get();
        }
        schedules_->InUse = true;
        cv_ = schedules_->Start;
        cbc_ = encrypt ? schedules_->Enc.get() : schedules_->Dec.get();
        // Only the chaining value is set again; the key schedule stays.
        if (EVP_CipherInit_ex2(cbc_, nullptr, nullptr, cv_.data(), encrypt ? 1 : 0, nullptr) != 1) {
            schedules_->InUse = false;
            throw ECryptError("Cannot set up the AES cipher");
        }
    }
    ~TAesChain() {
        schedules_->InUse = false;
        plat::Wipe(cv_.data(), cv_.size());
    }
    TAesChain(const TAesChain&) = delete;
    TAesChain& operator=(const TAesChain&) = delete;

    void Run(uint8_t* data, size_t length) {
        const size_t whole = length & ~(kBlock - 1);
        if (whole > 0) {
            uint8_t* last = data + whole - kBlock;
            if (!encrypt_) std::memcpy(cv_.data(), last, kBlock);  // before it is overwritten
            Update(cbc_, data, whole);
            if (encrypt_) std::memcpy(cv_.data(), last, kBlock);
        }
        const size_t rest = length - whole;
        if (rest > 0) {
            // Same in both directions, and the chaining value stays as it was.
            std::array<uint8_t, kBlock> stream;
            EncryptBlock(cv_.data(), stream.data());
            for (size_t i = 0; i < rest; ++i)
                data[whole + i] ^= stream[i];
            plat::Wipe(stream.data(), stream.size());
        }
    }

private:
    void EncryptBlock(const uint8_t* in, uint8_t* out) {
        int n = 0;
        if (EVP_EncryptUpdate(schedules_->Ecb.get(), out, &n, in, static_cast<int>(kBlock)) != 1 ||
            n != kBlock)
            throw ECryptError("AES operation failed");
    }

    bool encrypt_;
    std::unique_ptr<TAesSchedules> own_;
    TAesSchedules* schedules_ = nullptr;
    EVP_CIPHER_CTX* cbc_ = nullptr;
    std::array<uint8_t, kBlock> cv_{};
};

// ---- files

void CryptFile(const std::string& InFile, const std::string& OutFile, const std::string& Key, bool encrypt,
               const std::function<void()>& onProgress = {}) {
    TAesChain chain(Key, encrypt);
    std::unique_ptr<TFileStream> in;
    try {
        in = std::make_unique<TFileStream>(InFile, fmOpenRead);
    } catch (const EStreamError&) {
        throw ECryptError("Missing input file");
    }
    // The old output survives until the new one is complete; this also makes
    // InFile == OutFile safe.
    std::unique_ptr<plat::TAtomicFile> out;
    try {
        out = std::make_unique<plat::TAtomicFile>(OutFile, 0600);
    } catch (const EStreamError& e) {
        throw ECryptWriteError("Unable to open output file", e.what());
    }
    TWipedBytes chunk(kFileChunk);  // plain bytes pass through it
    for (;;) {
        // A whole chunk unless the file ends first: a short read in mid-file must not
        // apply the short-block rule there.
        const auto n = static_cast<size_t>(in->ReadUpTo(chunk.data(), static_cast<int64_t>(chunk.size())));
        if (n == 0) break;
        chain.Run(chunk.data(), n);
        out->Write(chunk.data(), n);
        if (onProgress) onProgress();
        if (n < chunk.size()) break;
    }
    out->Commit();
}

}  // namespace

// ---- strings and buffers

void EncryptBuffer(void* Buffer, size_t Length, const std::string& Key) {
    TAesChain chain(Key, true);
    chain.Run(static_cast<uint8_t*>(Buffer), Length);
}

void DecryptBuffer(void* Buffer, size_t Length, const std::string& Key) {
    TAesChain chain(Key, false);
    chain.Run(static_cast<uint8_t*>(Buffer), Length);
}

std::string EncryptString(const std::string& Data, const std::string& Key) {
    TAesChain chain(Key, true);
    std::string result = Data;
    chain.Run(reinterpret_cast<uint8_t*>(result.data()), result.size());
    return result;
}

std::string DecryptString(const std::string& Data, const std::string& Key) {
    TAesChain chain(Key, false);
    std::string result = Data;
    chain.Run(reinterpret_cast<uint8_t*>(result.data()), result.size());
    return result;
}

void EncryptFile(const std::string& InFile, const std::string& OutFile, const std::string& Key,
                 const std::function<void()>& OnProgress) {
    CryptFile(InFile, OutFile, Key, true, OnProgress);
}

void DecryptFile(const std::string& InFile, const std::string& OutFile, const std::string& Key) {
    CryptFile(InFile, OutFile, Key, false);
}

// ---- hash strings and GUID strings

std::string HashBuffer(const void* Buffer, size_t Length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(Length ? Buffer : "", Length, digest, &size, EVP_sha1(), nullptr) != 1 || size != 20)
        throw ECryptError("SHA-1 failed");
    // The hash of a passphrase is the key of the data files.
    std::string result = B64Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
    plat::Wipe(digest, sizeof digest);
    return result;
}

std::string HashString(const std::string& S) {
    return HashBuffer(S.data(), S.size());
}

std::string NewGUIDString() {
    return plat::GuidToPlainString(plat::NewGuid());
}

// ---- random key strings

const char RandomStringAlphabet[91] =
    " !#$%&()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_abcdefghijklmnopqrstuvwxyz|~";

namespace {

// The one global generator; every caller draws its whole key under the lock.
struct TGlobalRandom {
    std::mutex Lock;
    TIsaac Isaac;
};

TGlobalRandom& GlobalRandom() {
    static TGlobalRandom global;
    return global;
}

}  // namespace

std::string RandomString(int N) {
    if (N <= 0) return {};
    static_assert(sizeof(RandomStringAlphabet) == 91);
    std::string result(static_cast<size_t>(N), ' ');
    TGlobalRandom& global = GlobalRandom();
    std::lock_guard<std::mutex> hold(global.Lock);
    for (auto& c : result)
        c = RandomStringAlphabet[global.Isaac.ValRange(90)];
    return result;
}

// ---- RSA for key objects

namespace {

// Passed where the CRT values or the private exponent are absent.
const TBigInt& EmptyBigInt() {
    static const TBigInt empty;
    return empty;
}

std::string_view View(const void* buffer, size_t length) {
    return length ? std::string_view(static_cast<const char*>(buffer), length) : std::string_view();
}

std::vector<uint8_t> ToBuffer(std::string&& bytes) {
    std::vector<uint8_t> result(bytes.begin(), bytes.end());
    plat::Wipe(bytes.data(), bytes.size());
    return result;
}

std::string Decrypt(std::string_view cipher, const TKeyPart& key) {
    if (auto* priv = dynamic_cast<const TPrivateKeyPart*>(&key))
        return RSADecrypt(cipher, EmptyBigInt(), priv->Modulus, priv->P, priv->Q, priv->dP, priv->dQ);
    return RSADecrypt(cipher, key.Exponent, key.Modulus, EmptyBigInt(), EmptyBigInt(), EmptyBigInt(),
                      EmptyBigInt());
}

std::string Sign(std::string_view message, const TKeyPart& key) {
    if (key.Exponent.IsEmpty()) throw ERSAError("The key has no exponent to sign with");
    return RSASign(message, key.Exponent, key.Modulus, EmptyBigInt(), EmptyBigInt(), EmptyBigInt(),
                   EmptyBigInt());
}

bool Verify(std::string_view message, std::string_view signature, const TKeyPart& key) noexcept {
    try {
        return RSAVerify(message, signature, key.Exponent, key.Modulus);
    } catch (...) {
        return false;
    }
}

}  // namespace

void GenerateRSAKey(int Bits, TBigInt& Modulus, TBigInt& PublicExponent, TBigInt& dQ, TBigInt& dP, TBigInt& Q,
                    TBigInt& P, TBigInt& PrivateExponent) {
    TRSAKeyValues key = GenerateRSAKey(Bits);
    Modulus = std::move(key.Modulus);
    PublicExponent = std::move(key.PublicExponent);
    dQ = std::move(key.dQ);
    dP = std::move(key.dP);
    Q = std::move(key.Q);
    P = std::move(key.P);
    PrivateExponent = std::move(key.PrivateExponent);
}

std::string RSAEncryptString(const std::string& Plain, const TKeyPart& KeyPart) {
    return RSAEncrypt(Plain, KeyPart.Exponent, KeyPart.Modulus);
}

std::vector<uint8_t> RSAEncryptBuffer(const void* Buffer, size_t Length, const TKeyPart& KeyPart) {
    return ToBuffer(RSAEncrypt(View(Buffer, Length), KeyPart.Exponent, KeyPart.Modulus));
}

std::string RSADecryptString(const std::string& Cipher, const TKeyPart& KeyPart) {
    return Decrypt(Cipher, KeyPart);
}

std::vector<uint8_t> RSADecryptBuffer(const void* Buffer, size_t Length, const TKeyPart& KeyPart) {
    return ToBuffer(Decrypt(View(Buffer, Length), KeyPart));
}

std::string RSASignString(const std::string& Message, const TKeyPart& KeyPart) {
    return Sign(Message, KeyPart);
}

std::string RSASignBuffer(const void* Buffer, size_t Length, const TKeyPart& KeyPart) {
    return Sign(View(Buffer, Length), KeyPart);
}

bool RSAVerifyString(const std::string& Message, const std::string& Signature, const TKeyPart& KeyPart) {
    return Verify(Message, Signature, KeyPart);
}

bool RSAVerifyBuffer(const void* Buffer, size_t Length, const std::string& Signature,
                     const TKeyPart& KeyPart) {
    return Verify(View(Buffer, Length), Signature, KeyPart);
}
