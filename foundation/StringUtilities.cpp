/*
 * Implements the 1-based text helpers: an ASCII case-folding substring search, prefix and suffix
 * cuts, and a character-set test.
 */
#include "foundation/StringUtilities.h"

#include "platform/AsciiCase.h"

using plat::FoldAscii;

int32_t PosNoCase(std::string_view A, std::string_view B) {
    if (A.empty() || A.size() > B.size()) return 0;
    const size_t last = B.size() - A.size();
    // Each start from 0 to last is tried; for A "b" and B "ABC" the match at index 1 returns
    // position 2.
    for (size_t i = 0; i <= last; ++i) {
        size_t k = 0;
        while (k < A.size() && FoldAscii(B[i + k]) == FoldAscii(A[k]))
            ++k;
        if (k == A.size()) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

std::string Left(std::string_view S, int32_t N) {
    if (N <= 0) return {};
    return std::string(S.substr(0, static_cast<size_t>(N)));
}

std::string Right(std::string_view S, int32_t N) {
    if (N <= 0) return {};
    const auto n = static_cast<size_t>(N);
    return n >= S.size() ? std::string(S) : std::string(S.substr(S.size() - n));
}

bool ContainsAnyOf(std::string_view Chars, std::string_view S) {
    return !Chars.empty() && S.find_first_of(Chars) != std::string_view::npos;
}
