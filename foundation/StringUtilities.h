#pragma once
// Text functions over 8-bit text; positions are 1-based, 0 means "not found".
#include <cstdint>
#include <string>
#include <string_view>

// Position of the first occurrence of A in B; only the letters A..Z/a..z are
// matched without regard to case, every other byte exactly. An empty A is
// never found.
int32_t PosNoCase(std::string_view A, std::string_view B);

// The first (last) N characters; all of S when it is shorter, "" when N <= 0.
std::string Left(std::string_view S, int32_t N);
std::string Right(std::string_view S, int32_t N);

// True when any character of Chars occurs in S.
bool ContainsAnyOf(std::string_view Chars, std::string_view S);
