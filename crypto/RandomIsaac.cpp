/*
 * Implements ISAAC: RandInit mixes the golden-ratio constant, and when flagged the seed words held
 * in randrsl_, into the 256-word mm_ state, then Generate fills randrsl_ with a batch of 256
 * results. Val hands these out by randcnt_ and calls Generate once all 256 are used; ValRange
 * reduces a result modulo n. Seed must fill randrsl_ before RandInit reads it, and the destructor
 * wipes both arrays.
 */
#include "crypto/RandomIsaac.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/SecureRandom.h"
#include "platform/Wipe.h"

namespace {

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                uint32_t& h) {
    // The eight-word scramble used only during initialisation; the order of its shifts and adds is
    // part of ISAAC itself, so any change alters every output stream.
    a ^= b << 11;
    d += a;
    b += c;
    b ^= c >> 2;
    e += b;
    c += d;
    c ^= d << 8;
    f += c;
    d += e;
    d ^= e >> 16;
    g += d;
    e += f;
    e ^= f << 10;
    h += e;
    f += g;
    f ^= g >> 4;
    a += f;
    g += h;
    g ^= h << 8;
    b += g;
    h += a;
    h ^= a >> 9;
    c += h;
    a += b;
}

}  // namespace

TIsaac::TIsaac() {
    SeedFromRandom();
}

TIsaac::~TIsaac() {
    // The state predicts every key string drawn from it.
    plat::Wipe(randrsl_, sizeof randrsl_);
    plat::Wipe(mm_, sizeof mm_);
}

void TIsaac::SeedFromRandom() {
    uint32_t words[Size];
    // The seed words are wiped right after Seed has copied them, so no copy stays on the stack.
    plat::SecureRandomBytes(words, sizeof words);
    Seed(words);
    plat::Wipe(words, sizeof words);
}

void TIsaac::Seed(std::span<const uint32_t> words) {
    const size_t n = std::min<size_t>(words.size(), Size);
    // Both arrays are cleared first, so a short span leaves the missing seed words at 0 rather
    // than at old state; with 10 words, randrsl_[10..255] are 0.
    std::fill(std::begin(mm_), std::end(mm_), 0u);
    std::fill(std::begin(randrsl_), std::end(randrsl_), 0u);
    std::copy_n(words.begin(), n, randrsl_);
    RandInit(true);
}

void TIsaac::RandInit(bool flag) {
    // A re-seeded generator must start from the same state as a fresh one.
    aa_ = bb_ = cc_ = 0;
    uint32_t a, b, c, d, e, f, g, h;
    a = b = c = d = e = f = g = h = 0x9E3779B9u;  // the golden ratio
    // Four rounds scramble the constant before any seed is added.
    for (int i = 0; i < 4; ++i)
        Mix(a, b, c, d, e, f, g, h);

    const auto pass = [&](const uint32_t* src) {
        for (int i = 0; i < Size; i += 8) {
            if (src != nullptr) {
                a += src[i];
                b += src[i + 1];
                c += src[i + 2];
                d += src[i + 3];
                e += src[i + 4];
                f += src[i + 5];
                g += src[i + 6];
                h += src[i + 7];
            }
            Mix(a, b, c, d, e, f, g, h);
            mm_[i] = a;
            mm_[i + 1] = b;
            mm_[i + 2] = c;
            mm_[i + 3] = d;
            mm_[i + 4] = e;
            mm_[i + 5] = f;
            mm_[i + 6] = g;
            mm_[i + 7] = h;
        }
    };
    // With a seed there are two passes: the first folds randrsl_ into mm_, and the second folds
    // that result in again, so every seed word reaches every mm_ word. Without a seed, mm_ comes
    // from the constant alone.
    if (flag) {
        pass(randrsl_);
        pass(mm_);
    } else {
        pass(nullptr);
    }
    Generate();
    randcnt_ = 0;
}

void TIsaac::Generate() {
    uint32_t a = aa_;
    // cc_ rises by one with each batch, so b starts differently every time Generate runs.
    uint32_t b = bb_ + (++cc_);
    for (int i = 0; i < Size; ++i) {
        switch (i & 3) {
            case 0:
                a ^= a << 13;
                break;
            case 1:
                a ^= a >> 6;
                break;
            case 2:
                a ^= a << 2;
                break;
            default:
                a ^= a >> 16;
                break;
        }
        const uint32_t x = mm_[i];
        // Size is a power of two, so & (Size - 1) wraps indices: this one reads 128 places ahead,
        // and bits 2-9 of x and bits 10-17 of y pick the indirect lookups.
        a += mm_[(i + Size / 2) & (Size - 1)];
        const uint32_t y = mm_[(x >> 2) & (Size - 1)] + a + b;
        mm_[i] = y;
        b = mm_[(y >> 10) & (Size - 1)] + x;
        randrsl_[i] = b;
    }
    aa_ = a;
    bb_ = b;
    randcnt_ = 0;
}

uint32_t TIsaac::Val() {
    const uint32_t v = randrsl_[randcnt_];
    // v is read before the refill; once the 256th result is taken, Generate makes a new batch and
    // resets randcnt_ to 0.
    if (++randcnt_ >= Size) Generate();
    return v;
}

uint32_t TIsaac::ValRange(int32_t n) {
    if (n <= 0) throw Exception("Random range must be above 0");
    // Example: Val() = 1000 with n = 90 gives 1000 mod 90 = 10.
    return Val() % static_cast<uint32_t>(n);
}
