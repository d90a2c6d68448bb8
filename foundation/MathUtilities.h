#pragma once
// Integer and random functions.
#include <cstdint>
#include <string>

int32_t Min(int32_t A, int32_t B);
int32_t Max(int32_t A, int32_t B);
// -2147483648 has no positive counterpart and comes back unchanged.
int32_t Abs(int32_t A);

// 0 .. N-1 from the process's general-purpose generator (not for secrets);
// 0 when N <= 0. Safe to call from several threads.
int32_t RandomInt(int32_t N);

// N decimal digits: decimal texts of random integers in 0 .. 2147483646
// concatenated and cut to N. The integers come from the operating system's
// cryptographic source, since RSA prime candidates are drawn from here.
std::string RandomDigits(int32_t N);
