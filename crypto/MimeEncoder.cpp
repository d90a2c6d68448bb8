/*
 * Encodes bytes three at a time into four base64 characters, and decodes by gathering six-bit
 * values into an accumulator while skipping every byte outside the alphabet. The decode table is
 * built at compile time, with -1 marking bytes that are not base64 digits.
 */
#include "crypto/MimeEncoder.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

int64_t MimeEncodedSize(int64_t n) {
    // Example: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, one full group and one padded group.
    return (n + 2) / 3 * 4;
}

std::string MimeEncodeString(std::string_view s) {
    std::string out;
    out.reserve(static_cast<size_t>(MimeEncodedSize(static_cast<int64_t>(s.size()))));
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    for (; i + 3 <= s.size(); i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = s.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=". Example: "M" (0x4D) encodes as "TQ==".
        const uint32_t v = (uint32_t{p[i]} << 16) | (rest == 2 ? uint32_t{p[i + 1]} << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string MimeDecodeString(std::string_view s) {
    std::string out;
    out.reserve((s.size() + 3) / 4 * 3);
    uint32_t acc = 0;
    int have = 0;
    for (const char c : s) {
        const int8_t v = kDecode[static_cast<unsigned char>(c)];
        // "=" is skipped like any other foreign byte, so padding only shows up as a final group of
        // fewer than 4 digits.
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>(acc >> 8);
            out += static_cast<char>(acc);
            acc = 0;
            have = 0;
        }
    }
    // Three leftover digits hold 18 bits, which are two bytes plus 2 filler bits (hence the shifts
    // by 10 and 2). Two digits hold 12 bits, one byte after 4 are dropped. A single leftover digit
    // yields nothing.
    if (have == 3) {
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>(acc >> 2);
    } else if (have == 2) {
        out += static_cast<char>(acc >> 4);
    }
    return out;
}
