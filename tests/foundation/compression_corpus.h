#pragma once
// Deterministic inputs for the compression tests (own generator, so the bytes are
// the same with every standard library).
#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

struct Rng {
    uint64_t state;
    uint32_t Next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
};

inline std::vector<uint8_t> Random(size_t n, uint64_t seed = 1) {
    Rng rng{seed};
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng.Next());
    return v;
}

inline std::vector<uint8_t> Run(size_t n, uint8_t value) {
    return std::vector<uint8_t>(n, value);
}

// English-like text: words from a small vocabulary, punctuation and line breaks.
inline std::vector<uint8_t> Text(size_t n, uint64_t seed = 2) {
    static const char* const words[] = {
        "the",     "message", "friend", "letter", "attachment", "server", "key",  "and",
        "of",      "to",      "a",      "in",     "is",         "that",   "for",  "with",
        "quietly", "bird",    "sent",   "reply",  "tomorrow",   "please", "note", "we",
        "you",     "will",    "have",   "been",   "secure",     "signed", "chat", "window"};
    Rng rng{seed};
    std::string s;
    while (s.size() < n) {
        s += words[rng.Next() % 32];
        const uint32_t r = rng.Next() % 20;
        s += r == 0 ? ". " : r == 1 ? ",\r\n" : " ";
    }
    s.resize(n);
    return {s.begin(), s.end()};
}

// Symbol frequencies of a near-Fibonacci shape that drive the adaptive Huffman
// tree deeper than 16 levels: copies of 3 to 10 bytes from the recent past with
// skewed length shares, and a rare literal.
inline std::vector<uint8_t> DeepTree(size_t total, uint64_t seed = 4) {
    constexpr unsigned kRange = 4000;
    constexpr unsigned kWeights[8] = {12, 12, 26, 41, 73, 121, 208, 354};  // sum 847
    Rng rng{seed};
    std::vector<uint8_t> d(kRange + 100);
    for (auto& b : d)
        b = static_cast<uint8_t>(rng.Next());
    size_t avoid = 10;
    while (d.size() < total) {
        unsigned r = rng.Next() % 847, len = 3;
        for (unsigned i = 0; i < 8; i++) {
            if (r < kWeights[i]) {
                len = 3 + i;
                break;
            }
            r -= kWeights[i];
        }
        size_t p;
        do {
            p = d.size() - kRange + rng.Next() % (kRange - len - 10);
        } while (d[p] == d[avoid]);
        for (unsigned k = 0; k < len; k++)
            d.push_back(d[p + k]);
        avoid = p + len;
        if (rng.Next() % 500 == 0) {
            d.push_back(static_cast<uint8_t>(rng.Next()));
            avoid = d.size() - 1;
        }
    }
    d.resize(total);
    return d;
}

inline uint64_t Fnv1a(const std::vector<uint8_t>& v) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : v)
        h = (h ^ b) * 0x100000001B3ull;
    return h;
}

}  // namespace corpus
