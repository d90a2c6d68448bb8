#pragma once
// The 16-byte globally unique identifier. Stored and transmitted as its raw
// fields in memory order (Data1..Data3 little-endian, then Data4).
#include <compare>
#include <cstdint>

struct TGUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend bool operator==(const TGUID&, const TGUID&) = default;
    friend auto operator<=>(const TGUID&, const TGUID&) = default;
};

static_assert(sizeof(TGUID) == 16, "TGUID must be exactly 16 bytes");
