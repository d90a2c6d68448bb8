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

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"

namespace {

constexpr size_t kMiB = 1 << 20;
const std::string kKey = "0123456789abcdef";  // 16 characters: AES-128

std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return v;
}

void BM_EncryptBuffer(benchmark::State& state) {
    auto data = Data(kMiB);
    for (auto _ : state) {
        EncryptBuffer(data.data(), data.size(), kKey);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_DecryptBuffer(benchmark::State& state) {
    auto data = Data(kMiB);
    for (auto _ : state) {
        DecryptBuffer(data.data(), data.size(), kKey);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The reference: a fresh EVP context per buffer, as the facade makes one per call.
void EvpCbc(benchmark::State& state, bool encrypt) {
    auto data = Data(kMiB);
    const unsigned char iv[16] = {};
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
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

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// One key per size for the whole run, and the same key as an OpenSSL object.
struct BenchKey {
    std::unique_ptr<TKey> Key;
    std::unique_ptr<EVP_PKEY, PkeyFree> Pkey;
};

BenchKey& KeyOf(int bits) {
    static std::map<int, BenchKey> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    BenchKey k;
    k.Key = std::make_unique<TKey>(bits);
    const TPrivateKeyPart& priv = *k.Key->Private;
    auto ctx = NewBnCtx();
    TBigInt qInv;
    BN_mod_inverse(qInv.Make(), priv.Q.Get(), priv.P.Get(), ctx.get());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, priv.Modulus.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, k.Key->Public->Exponent.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, priv.Exponent.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, priv.P.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, priv.Q.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, priv.dP.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, priv.dQ.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv.Get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
        EVP_PKEY_fromdata(fromData.get(), &pkey, EVP_PKEY_KEYPAIR, params) != 1)
        throw std::runtime_error("Cannot make the OpenSSL key");
    k.Pkey.reset(pkey);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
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
    const std::string cipher = RSAEncryptString(kSessionKey, *key.Public);
    if (RSADecryptString(cipher, *key.Private) != kSessionKey) state.SkipWithError("round trip failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(RSADecryptString(cipher, *key.Private));
}

// OpenSSL's raw RSA on one modulus-sized block holding the same 16 bytes.
void OpenSslRaw(benchmark::State& state, bool encrypt) {
    BenchKey& k = KeyOf(static_cast<int>(state.range(0)));
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(k.Pkey.get()));
    std::vector<uint8_t> block(size, 0), out(size), cipher(size);
    std::memcpy(block.data() + size - kSessionKey.size(), kSessionKey.data(), kSessionKey.size());
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> enc(
        EVP_PKEY_CTX_new_from_pkey(nullptr, k.Pkey.get(), nullptr));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> dec(
        EVP_PKEY_CTX_new_from_pkey(nullptr, k.Pkey.get(), nullptr));
    EVP_PKEY_encrypt_init(enc.get());
    EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_NO_PADDING);
    EVP_PKEY_decrypt_init(dec.get());
    EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_NO_PADDING);
    size_t n = size;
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
    if (!encrypt && out != block) state.SkipWithError("OpenSSL round trip failed");
}

void BM_OpenSslRawRSAEncrypt(benchmark::State& state) {
    OpenSslRaw(state, true);
}
void BM_OpenSslRawRSADecrypt(benchmark::State& state) {
    OpenSslRaw(state, false);
}

}  // namespace

BENCHMARK(BM_EncryptBuffer);
BENCHMARK(BM_EvpAes128CbcEncrypt);
BENCHMARK(BM_DecryptBuffer);
BENCHMARK(BM_EvpAes128CbcDecrypt);
BENCHMARK(BM_RSAEncryptString)->Arg(768)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSslRawRSAEncrypt)->Arg(768)->Arg(1024)->Arg(2048);
BENCHMARK(BM_RSADecryptString)->Arg(768)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSslRawRSADecrypt)->Arg(768)->Arg(1024)->Arg(2048);

BENCHMARK_MAIN();
