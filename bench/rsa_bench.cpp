// RSA with the system's blocking against the bare exponentiations it is made of:
// the blocking should cost little beyond them.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OpenSslRsaKey.h"
#include "Smoke.h"
#include "crypto/BigPrimes.h"
#include "crypto/BigRSA.h"

namespace {

// Keys are generated once per bit size, on first request. Later benchmarks with the same size
// reuse them, and references stay valid because map nodes never move.
const TRSAKeyValues& Key(int bits) {
    static std::map<int, TRSAKeyValues> keys;
    auto it = keys.find(bits);
    if (it == keys.end()) it = keys.emplace(bits, GenerateRSAKey(bits)).first;
    return it->second;
}

// Byte i is the low 8 bits of i * 131 + 7; for example 7, 138 and 13 for i = 0, 1 and 2.
std::string Plain(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

// The block count is the plaintext bits plus three, divided by one less than the modulus bits,
// rounded up. For 1024 bits, 16 bytes gives (3 + 128 + 1022) / 1023 = 1 block and 20480 bytes
// gives 161; for 2048 bits, 20480 bytes gives 81.
size_t Blocks(const TRSAKeyValues& k, size_t plainBytes) {
    const size_t kbits = static_cast<size_t>(k.Modulus.NumBits()) - 1;
    return (3 + 8 * plainBytes + kbits - 1) / kbits;
}

TEvpPkey OpenSslKey(const TRSAKeyValues& k) {
    return OpenSslRsaKey(k.Modulus, k.PublicExponent, k.PrivateExponent, k.P, k.Q, k.dP, k.dQ);
}

// OpenSSL's raw RSA (no padding) over as many modulus-sized blocks.
void RawBlocks(benchmark::State& state, bool encrypt) {
    // range(0) is the key size in bits and range(1) the plaintext size in bytes.
    const TRSAKeyValues& k = Key(static_cast<int>(state.range(0)));
    const size_t blocks = Blocks(k, static_cast<size_t>(state.range(1)));
    const TEvpPkey pkey = OpenSslKey(k);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    if (encrypt)
        EVP_PKEY_encrypt_init(ctx);
    else
        EVP_PKEY_decrypt_init(ctx);
    // Without padding, each call is a single bare modular exponentiation.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    const size_t size = static_cast<size_t>(BN_num_bytes(k.Modulus.Get()));
    std::vector<unsigned char> in(size, 0x35), out(size);
    // A leading zero byte keeps the input value below the modulus, which raw RSA requires.
    in[0] = 0;
    for (auto _ : state) {
        for (size_t b = 0; b < blocks; ++b) {
            // Reset before every call, since the call overwrites it with the output length.
            size_t outLen = out.size();
            const int ok = encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &outLen, in.data(), in.size())
                                   : EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size());
            benchmark::DoNotOptimize(ok);
        }
    }
    // Only the context is freed here; pkey is released by its TEvpPkey holder.
    EVP_PKEY_CTX_free(ctx);
    state.counters["blocks"] = static_cast<double>(blocks);
}

void BM_RSAEncrypt(benchmark::State& state) {
    const TRSAKeyValues& k = Key(static_cast<int>(state.range(0)));
    const std::string plain = Plain(static_cast<size_t>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RSAEncrypt(plain, k.PublicExponent, k.Modulus));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

void BM_RawEncryptBlocks(benchmark::State& state) {
    RawBlocks(state, true);
}

void BM_RSADecryptCRT(benchmark::State& state) {
    const TRSAKeyValues& k = Key(static_cast<int>(state.range(0)));
    // The ciphertext is made before the loop, so only decryption is timed.
    const std::string cipher =
        RSAEncrypt(Plain(static_cast<size_t>(state.range(1))), k.PublicExponent, k.Modulus);
    for (auto _ : state)
        benchmark::DoNotOptimize(RSADecrypt(cipher, {}, k.Modulus, k.P, k.Q, k.dP, k.dQ));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

void BM_RawDecryptBlocks(benchmark::State& state) {
    RawBlocks(state, false);
}

void BM_GenerateRSAKey(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GenerateRSAKey(static_cast<int>(state.range(0))));
}

void BM_OpenSslKeyGen(benchmark::State& state) {
    for (auto _ : state) {
        // The key is freed inside the loop, so freeing is part of each timed generation.
        EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(pkey);
        EVP_PKEY_free(pkey);
    }
}

// Four combinations: 1024 and 2048 bits, each with 16 and 20480 plaintext bytes.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int bits : {1024, 2048})
        for (int bytes : {16, 20480})
            b->Args({bits, bytes});
}

void KeyGenerations(benchmark::internal::Benchmark* b) {
    // A fixed iteration count from FullOrSmoke replaces the library's own choice, since each
    // generation is slow and varies from run to run.
    b->Arg(768)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(FullOrSmoke(30, 1));
}

}  // namespace

BENCHMARK(BM_RSAEncrypt)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawEncryptBlocks)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RSADecryptCRT)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDecryptBlocks)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateRSAKey)->Apply(KeyGenerations);
BENCHMARK(BM_OpenSslKeyGen)->Apply(KeyGenerations);

BENCHMARK_MAIN();
