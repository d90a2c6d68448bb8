// The crypto facade against OpenSSL on the same bytes: AES-CBC under a string key
// against EVP aes-128-cbc.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CryptUtils.h"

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

}  // namespace

BENCHMARK(BM_EncryptBuffer);
BENCHMARK(BM_EvpAes128CbcEncrypt);
BENCHMARK(BM_DecryptBuffer);
BENCHMARK(BM_EvpAes128CbcDecrypt);

BENCHMARK_MAIN();
