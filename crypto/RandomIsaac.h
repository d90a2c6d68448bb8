#pragma once
// The ISAAC pseudo-random generator (32-bit words, 256-word state).
//
// Results are handed out in increasing index order, starting with the batch made at
// the end of RandInit. The generator has no lock of its own: its user guards it.
#include <cstdint>
#include <span>

class TIsaac {
public:
    static constexpr int Size = 256;

    // Seeded from the operating system's cryptographic random source.
    TIsaac();
    ~TIsaac();
    TIsaac(const TIsaac&) = delete;
    TIsaac& operator=(const TIsaac&) = delete;

    // 256 seed words from the operating system's cryptographic random source, then Seed.
    void SeedFromRandom();
    // mm := 0, randrsl := the seed words (words past 256 are ignored, missing ones are
    // 0), then RandInit with the seed folded in.
    void Seed(std::span<const uint32_t> words);
    void RandInit(bool flag);
    void Generate();

    uint32_t Val();
    // Val mod n; n must be above 0.
    uint32_t ValRange(int32_t n);

private:
    uint32_t randrsl_[Size];
    uint32_t mm_[Size];
    uint32_t randcnt_ = 0;
    uint32_t aa_ = 0, bb_ = 0, cc_ = 0;
};
