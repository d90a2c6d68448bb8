/*
 * Encodes bytes as Base64 text with '=' padding, each group of three bytes becoming four
 * characters.
 */
#include "crypto/Base64.h"

#include <cstdint>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string B64Encode(std::string_view s) {
    std::string out;
    // A partial last group still takes four characters: 5 bytes reserve 8.
    out.reserve((s.size() + 2) / 3 * 4);
    unsigned char group[3] = {0, 0, 0};
    for (size_t i = 0; i < s.size(); i += 3) {
        // n is 3, or 1 or 2 for the tail: 5 bytes give groups of 3 and 2.
        const size_t n = s.size() - i < 3 ? s.size() - i : 3;
        for (size_t j = 0; j < n; ++j)
            group[j] = static_cast<unsigned char>(s[i + j]);
        const uint32_t v = (uint32_t{group[0]} << 16) | (uint32_t{group[1]} << 8) | group[2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += n == 1 ? '=' : kAlphabet[(v >> 6) & 63];
        out += n < 3 ? '=' : kAlphabet[v & 63];
    }
    return out;
}
