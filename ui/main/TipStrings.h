#pragma once
// The tips of the day, numbered from 1; each is a bold title, two line breaks
// and a body, in the light markup of SetRichText.
#include <cstdint>
#include <string>

constexpr int32_t kTipCount = 20;

// Tip Number (1 .. kTipCount); raises EConvertError for any other number.
std::string TipText(int32_t Number);
