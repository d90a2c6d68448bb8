// The crypto facade against OpenSSL on the same bytes: AES-CBC under a string key
// against EVP aes-128-cbc, and the RSA wrappers on a 16-byte session key against
// OpenSSL's raw RSA (no padding) with the same key.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OpenSslRsaKey.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"

namespace {

constexpr size_t kMiB = 1 << 20;
const std::string kKey = "0123456789abcdef";  // 16 characters: AES-128

// The bytes shift pattern every 512 positions, so they do not repeat with period 256. For example,
// i = 1000 gives (131000 + 1) mod 256 = 185.
std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return v;
}

void BM_EncryptBuffer(benchmark::State& state) {
    auto data = Data(kMiB);
    // Encrypts in place, so each pass works on the previous pass's output; only the 1 MiB per pass
    // enters the count.
    for (auto _ : state) {
        EncryptBuffer(data.data(), data.size(), kKey);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_DecryptBuffer(benchmark::State& state) {
    auto data = Data(kMiB);
    // Also in place, over data that was never encrypted; the result is only timed, not checked.
    for (auto _ : state) {
        DecryptBuffer(data.data(), data.size(), kKey);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The reference: a fresh EVP context per buffer, as the facade makes one per call.
void EvpCbc(benchmark::State& state, bool encrypt) {
    auto data = Data(kMiB);
    // A zero IV with padding off. 1 MiB is a whole number of 16-byte blocks, so Update alone
    // handles every byte and no Final call is made.
    const unsigned char iv[16] = {};
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The 16 key characters are used directly as the AES-128 key bytes.
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(kKey.data()), iv, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_CipherUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_EvpAes128CbcEncrypt(benchmark::State& state) {
    EvpCbc(state, true);
}
void BM_EvpAes128CbcDecrypt(benchmark::State& state) {
    EvpCbc(state, false);
}

// ---- RSA

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// One key per size for the whole run, and the same key as an OpenSSL object.
struct BenchKey {
    std::unique_ptr<TKey> Key;
    TEvpPkey Pkey;
};

BenchKey& KeyOf(int bits) {
    // Keys are made once per size and cached. std::map keeps references valid as sizes are added,
    // so callers may hold the returned reference.
    static std::map<int, BenchKey> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    BenchKey k;
    // Generation happens here, outside the timed loops, since every RSA benchmark calls KeyOf
    // before its loop.
    k.Key = std::make_unique<TKey>(bits);
    const TPrivateKeyPart& priv = *k.Key->Private;
    k.Pkey =
        OpenSslRsaKey(priv.Modulus, k.Key->Public->Exponent, priv.Exponent, priv.P, priv.Q, priv.dP, priv.dQ);
    return keys.emplace(bits, std::move(k)).first->second;
}

const std::string kSessionKey = "0123456789ABCDEF";

void BM_RSAEncryptString(benchmark::State& state) {
    const TKeyPart& pub = *KeyOf(static_cast<int>(state.range(0))).Key->Public;
    for (auto _ : state)
        benchmark::DoNotOptimize(RSAEncryptString(kSessionKey, pub));
}

void BM_RSADecryptString(benchmark::State& state) {
    const TKey& key = *KeyOf(static_cast<int>(state.range(0))).Key;
    // One round trip is checked before timing; a failure marks the run with an error instead of
    // timing it.
    const std::string cipher = RSAEncryptString(kSessionKey, *key.Public);
    if (RSADecryptString(cipher, *key.Private) != kSessionKey) state.SkipWithError("round trip failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(RSADecryptString(cipher, *key.Private));
}

// OpenSSL's raw RSA on one modulus-sized block holding the same 16 bytes.
void OpenSslRaw(benchmark::State& state, bool encrypt) {
    BenchKey& k = KeyOf(static_cast<int>(state.range(0)));
    // The block is as long as the modulus, e.g. 128 bytes for 1024 bits. It holds the session key
    // in its last 16 bytes after zeroes, so read as a big-endian number it is far below the
    // modulus.
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(k.Pkey.get()));
    std::vector<uint8_t> block(size, 0), out(size), cipher(size);
    std::memcpy(block.data() + size - kSessionKey.size(), kSessionKey.data(), kSessionKey.size());
    // Separate contexts for each direction, each set to no padding before use.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> enc(
        EVP_PKEY_CTX_new_from_pkey(nullptr, k.Pkey.get(), nullptr));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> dec(
        EVP_PKEY_CTX_new_from_pkey(nullptr, k.Pkey.get(), nullptr));
    EVP_PKEY_encrypt_init(enc.get());
    EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_NO_PADDING);
    EVP_PKEY_decrypt_init(dec.get());
    EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_NO_PADDING);
    size_t n = size;
    // The ciphertext is made once beforehand so that the decrypt run has input; if that fails, the
    // run is skipped.
    if (EVP_PKEY_encrypt(enc.get(), cipher.data(), &n, block.data(), size) != 1) {
        state.SkipWithError("OpenSSL encryption failed");
        return;
    }
    for (auto _ : state) {
        n = size;
        if (encrypt)
            EVP_PKEY_encrypt(enc.get(), out.data(), &n, block.data(), size);
        else
            EVP_PKEY_decrypt(dec.get(), out.data(), &n, cipher.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    // After decrypting, the last output must equal the original block.
    if (!encrypt && out != block) state.SkipWithError("OpenSSL round trip failed");
}

void BM_OpenSslRawRSAEncrypt(benchmark::State& state) {
    OpenSslRaw(state, true);
}
void BM_OpenSslRawRSADecrypt(benchmark::State& state) {
    OpenSslRaw(state, false);
}

}  // namespace

// Each facade benchmark is registered beside its OpenSSL reference, and the RSA ones run at 768,
// 1024 and 2048 bits.
BENCHMARK(BM_EncryptBuffer);
BENCHMARK(BM_EvpAes128CbcEncrypt);
BENCHMARK(BM_DecryptBuffer);
BENCHMARK(BM_EvpAes128CbcDecrypt);
BENCHMARK(BM_RSAEncryptString)->Arg(768)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSslRawRSAEncrypt)->Arg(768)->Arg(1024)->Arg(2048);
BENCHMARK(BM_RSADecryptString)->Arg(768)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSslRawRSADecrypt)->Arg(768)->Arg(1024)->Arg(2048);

BENCHMARK_MAIN();
