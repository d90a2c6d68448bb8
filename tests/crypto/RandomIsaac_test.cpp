#include "crypto/RandomIsaac.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint32_t> Draw(TIsaac& g, int n) {
    std::vector<uint32_t> v(static_cast<size_t>(n));
    for (auto& x : v)
        x = g.Val();
    return v;
}

}  // namespace

// The published reference output for a zero seed is the batch after the one made by
// the initialisation (its test program generates once more before printing), read in
// increasing index order; here that batch is handed out as values 257..512.
TEST(Isaac, ZeroSeedMatchesReferenceOutput) {
    TIsaac g;
    g.Seed(std::vector<uint32_t>(256, 0));
    const auto v = Draw(g, 512);
    const std::vector<uint32_t> reference = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                                             0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a,
                                             0x5de3743e, 0x88381097, 0xf1d444eb};
    EXPECT_EQ(std::vector<uint32_t>(v.begin() + 256, v.begin() + 256 + 11), reference);
    EXPECT_EQ(v[511], 0x7a68710fu);
    // The first batch handed out is the one the initialisation generated.
    EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.begin() + 4),
              (std::vector<uint32_t>{0xe76dd339, 0xd91aa738, 0xd32956e5, 0xa264e933}));
}

TEST(Isaac, ReseedingRestartsTheSequence) {
    TIsaac a;
    a.Seed(std::vector<uint32_t>{1, 2, 3});
    const auto first = Draw(a, 300);
    a.Seed(std::vector<uint32_t>{1, 2, 3});
    EXPECT_EQ(Draw(a, 300), first);

    // Missing words are zeros; words past 256 are ignored.
    std::vector<uint32_t> padded(256, 0);
    padded[0] = 1, padded[1] = 2, padded[2] = 3;
    TIsaac b;
    b.Seed(padded);
    EXPECT_EQ(Draw(b, 300), first);
    padded.resize(400, 0xdeadbeef);
    b.Seed(padded);
    EXPECT_EQ(Draw(b, 300), first);
}

TEST(Isaac, ThirdGenerateFollowsTheSecondBatch) {
    TIsaac g, h;
    g.Seed(std::vector<uint32_t>(256, 0));
    h.Seed(std::vector<uint32_t>(256, 0));
    Draw(g, 512);
    h.Generate();  // the second batch
    h.Generate();  // the third batch, which Val 513 starts
    EXPECT_EQ(g.Val(), h.Val());
}

TEST(Isaac, OperatingSystemSeedsDiffer) {
    TIsaac a, b;
    EXPECT_NE(Draw(a, 8), Draw(b, 8));
    const auto before = Draw(a, 8);
    a.SeedFromRandom();
    EXPECT_NE(Draw(a, 8), before);
}

TEST(Isaac, ValRange) {
    TIsaac g;
    g.Seed(std::vector<uint32_t>(256, 0));
    TIsaac ref;
    ref.Seed(std::vector<uint32_t>(256, 0));
    bool seen[90] = {};
    for (int i = 0; i < 5000; ++i) {
        const uint32_t r = g.ValRange(90);
        ASSERT_LT(r, 90u);
        EXPECT_EQ(r, ref.Val() % 90);
        seen[r] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    EXPECT_EQ(g.ValRange(1), 0u);
    EXPECT_THROW(g.ValRange(0), Exception);
    EXPECT_THROW(g.ValRange(-5), Exception);
}
