#include "foundation/MathUtilities.h"

#include <mutex>
#include <random>

#include "platform/SecureRandom.h"

int32_t Min(int32_t A, int32_t B) {
    return A < B ? A : B;
}

int32_t Max(int32_t A, int32_t B) {
    return A > B ? A : B;
}

int32_t Abs(int32_t A) {
    if (A == INT32_MIN) return A;
    return A < 0 ? -A : A;
}

namespace {

// One generator for the whole process, seeded once; the lock keeps callers on
// different threads from racing on its state.
class SharedGenerator {
public:
    SharedGenerator() {
        uint64_t seed;
        plat::SecureRandomBytes(&seed, sizeof seed);
        engine_.seed(seed);
    }

    // A fraction in [0, 1) with 53 random bits.
    double NextFraction() {
        std::lock_guard lock(mutex_);
        return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    }

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

SharedGenerator& Generator() {
    static SharedGenerator generator;
    return generator;
}

}  // namespace

int32_t RandomInt(int32_t N) {
    if (N <= 0) return 0;
    const auto r = static_cast<int32_t>(Generator().NextFraction() * N);
    return r < N ? r : N - 1;
}

std::string RandomDigits(int32_t N) {
    std::string digits;
    if (N <= 0) return digits;
    digits.reserve(static_cast<size_t>(N) + 10);
    while (digits.size() < static_cast<size_t>(N)) {
        digits += std::to_string(plat::SecureRandomBelow(2147483647u));
    }
    digits.resize(static_cast<size_t>(N));
    return digits;
}
