#pragma once
// The GUID record as the system holds it in memory and writes it to streams.
#include <compare>
#include <cstdint>

struct TGUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    // Field order equals the order of the GUID's hexadecimal text form.
    friend auto operator<=>(const TGUID&, const TGUID&) = default;
    friend bool operator==(const TGUID&, const TGUID&) = default;
};
