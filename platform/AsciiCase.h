#pragma once
// Letter case of 8-bit text, ASCII letters only: bytes above 127 are not letters
// in every code page, so they always compare exactly.
#include <string>
#include <string_view>

namespace plat {

inline unsigned char FoldAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

// Text with its ASCII letters folded as FoldAscii does: a key that sorts and
// compares without regard to their case.
inline std::string FoldedAscii(std::string_view Text) {
    std::string folded(Text.size(), '\0');
    for (size_t i = 0; i < Text.size(); ++i)
        folded[i] = static_cast<char>(FoldAscii(Text[i]));
    return folded;
}

// Equal but for the case of ASCII letters.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

}  // namespace plat
