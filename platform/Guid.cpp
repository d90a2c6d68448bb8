/*
 * Creates random GUIDs and converts GUIDs to and from their 36- and 38-character hexadecimal text.
 * Creation fills 16 random bytes and stamps the version and variant bits. Both text forms share
 * AppendPlain. Parsing reads the three numeric fields most significant byte first, so a round trip
 * through text returns the same value.
 */
#include "platform/Guid.h"

#include <cstdint>
#include <cstring>

#include "platform/SecureRandom.h"

// NewGuidFrom copies raw bytes straight into the fields, which needs the record to be exactly 16
// bytes with no padding.
static_assert(sizeof(TGUID) == 16, "a GUID is 16 bytes with no padding");

namespace plat {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void PutHex(std::string& out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
        out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

TGUID NewGuidFrom(const RandomSource& source) {
    uint8_t raw[16];
    // Any standard exception from the source is replaced by EGUIDError, so callers see one error
    // type whatever the source throws.
    try {
        source(raw, sizeof raw);
    } catch (const std::exception&) {
        throw EGUIDError("Unable to create GUID");
    }
    // Version 4 in the high nibble of Data3, variant 10xx in the first byte of Data4.
    TGUID g;
    std::memcpy(&g.Data1, raw, 4);
    std::memcpy(&g.Data2, raw + 4, 2);
    std::memcpy(&g.Data3, raw + 6, 2);
    std::memcpy(g.Data4, raw + 8, 8);
    // Keeps 12 random bits of Data3 under version 4 and 6 random bits of Data4[0] under the
    // variant bits, so 122 of the 128 bits stay random.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

TGUID NewGuid() {
    return NewGuidFrom(SecureRandomBytes);
}

namespace {

void AppendPlain(std::string& s, const TGUID& guid) {
    PutHex(s, guid.Data1, 8);
    s.push_back('-');
    PutHex(s, guid.Data2, 4);
    s.push_back('-');
    PutHex(s, guid.Data3, 4);
    s.push_back('-');
    // Data4 is written one byte at a time, two bytes and then six, which gives the last two groups
    // of the text.
    PutHex(s, guid.Data4[0], 2);
    PutHex(s, guid.Data4[1], 2);
    s.push_back('-');
    for (int i = 2; i < 8; ++i)
        PutHex(s, guid.Data4[i], 2);
}

}  // namespace

std::string GuidToPlainString(const TGUID& guid) {
    std::string s;
    s.reserve(36);
    AppendPlain(s, guid);
    return s;
}

std::string GuidToString(const TGUID& guid) {
    std::string s;
    s.reserve(38);
    s.push_back('{');
    AppendPlain(s, guid);
    s.push_back('}');
    return s;
}

TGUID StringToGuid(std::string_view text) {
    const std::string shown(text);
    // A 38-character text must be braced; the braces are dropped and the remaining 36 characters
    // are checked as the plain form.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') {
            throw EConvertError("'" + shown + "' is not a valid GUID value");
        }
        text = text.substr(1, 36);
    }
    if (text.size() != 36) throw EConvertError("'" + shown + "' is not a valid GUID value");
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36;) {
        // Dashes must sit at offsets 8, 13, 18 and 23, and every other pair of characters is one
        // byte, so exactly 16 bytes are read.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') throw EConvertError("'" + shown + "' is not a valid GUID value");
            ++i;
            continue;
        }
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) throw EConvertError("'" + shown + "' is not a valid GUID value");
        bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // The text reads the first three fields as numbers, most significant digit first.
    TGUID g;
    g.Data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

}  // namespace plat
