/*
 * Builds and parses the test side's own copy of the datagram and clear-envelope byte layouts.
 * EncodePacket and DecodePacket convert a single packet. Split cuts a whole message into encoded
 * packets, and the envelope functions wrap or unwrap one command. Writer appends little-endian
 * values to build command bodies. Hex, Ascii and Concat assemble the expected byte strings that
 * tests compare against.
 */
#include "RawWire.h"

#include <algorithm>
#include <stdexcept>

namespace rawwire {

namespace {

// Appends the low n bytes of v, least significant first; v 0x0102 with n 2 appends 02 then 01.
void Put(Bytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads n bytes starting at at as one little-endian value; operator[] does no bounds check, so
// every caller first checks that the bytes are there.
uint64_t Get(const Bytes& in, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(in[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

// Goes through uint32_t so that a wire value of FF FF FF FF comes out as -1, which DecodePacket
// and OpenClearEnvelope then refuse as a size or start.
int32_t GetInt32(const Bytes& in, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(Get(in, at, 4)));
}

}  // namespace

Bytes EncodePacket(const Packet& p) {
    // The buffer is zero-filled at its full size, so the 4 trailer bytes stay zero and only the
    // header fields and data need writing.
    Bytes out(HeaderSize + p.Data.size() + TrailerSize, 0);
    auto put = [&out](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Offsets: magic at 0, version at 2, GUID at 4 to 19, TotalSize at 20, Start at 24, Size at
    // 28, data from HeaderSize (32).
    put(0, 0x1F1F, 2);
    put(2, 1, 2);
    std::copy(p.Id.begin(), p.Id.end(), out.begin() + 4);
    put(20, static_cast<uint32_t>(p.TotalSize), 4);
    put(24, static_cast<uint32_t>(p.Start), 4);
    put(28, static_cast<uint32_t>(p.Data.size()), 4);
    std::copy(p.Data.begin(), p.Data.end(), out.begin() + HeaderSize);
    return out;
}

std::optional<Packet> DecodePacket(const Bytes& d) {
    // The version field and the trailer are not read: receivers ignore them.
    if (d.size() < HeaderSize + TrailerSize || Get(d, 0, 2) != 0x1F1F) return std::nullopt;
    Packet p;
    std::copy(d.begin() + 4, d.begin() + 20, p.Id.begin());
    p.TotalSize = GetInt32(d, 20);
    p.Start = GetInt32(d, 24);
    const int32_t size = GetInt32(d, 28);
    // The length must match exactly: a 40-byte datagram with Size 4 passes (32 + 4 + 4), while
    // Size 5 or one extra byte is refused.
    if (size < 0 || p.Start < 0 || d.size() != HeaderSize + static_cast<size_t>(size) + TrailerSize)
        return std::nullopt;
    p.Data.assign(d.begin() + HeaderSize, d.begin() + HeaderSize + size);
    return p;
}

std::vector<Bytes> Split(const Guid& id, const Bytes& message) {
    std::vector<Bytes> out;
    // An empty message gives no datagrams. A 1000-byte message gives pieces at starts 0, 476 and
    // 952, holding 476, 476 and 48 bytes, each with TotalSize 1000.
    for (size_t start = 0; start < message.size(); start += PieceSize) {
        Packet p;
        p.Id = id;
        p.TotalSize = static_cast<int32_t>(message.size());
        p.Start = static_cast<int32_t>(start);
        const size_t n = std::min(PieceSize, message.size() - start);
        p.Data.assign(message.begin() + static_cast<long>(start),
                      message.begin() + static_cast<long>(start + n));
        out.push_back(EncodePacket(p));
    }
    return out;
}

Bytes ClearEnvelope(const Bytes& command) {
    // Data writes the command's Int32 length before its bytes, which gives the 6-byte prefix that
    // OpenClearEnvelope expects.
    return Writer().Int16(0).Data(command).Out();
}

std::optional<Bytes> OpenClearEnvelope(const Bytes& e) {
    // Six bytes is the Int16 kind plus the Int32 length; a nonzero kind means the envelope is not
    // a clear one.
    if (e.size() < 6 || Get(e, 0, 2) != 0) return std::nullopt;
    const int32_t n = GetInt32(e, 2);
    if (n < 0 || e.size() != 6 + static_cast<size_t>(n)) return std::nullopt;
    return Bytes(e.begin() + 6, e.end());
}

Writer& Writer::Int16(int16_t v) {
    Put(out_, static_cast<uint16_t>(v), 2);
    return *this;
}
Writer& Writer::Int32(int32_t v) {
    Put(out_, static_cast<uint32_t>(v), 4);
    return *this;
}
Writer& Writer::Int64(int64_t v) {
    Put(out_, static_cast<uint64_t>(v), 8);
    return *this;
}
Writer& Writer::Bool(bool v) {
    out_.push_back(v ? 1 : 0);
    return *this;
}
Writer& Writer::Char(char v) {
    out_.push_back(static_cast<uint8_t>(v));
    return *this;
}
// The length prefix counts bytes, not characters.
Writer& Writer::Str(const std::string& s) {
    Int32(static_cast<int32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
}
Writer& Writer::Data(const Bytes& d) {
    Int32(static_cast<int32_t>(d.size()));
    return Raw(d);
}
Writer& Writer::Raw(const Bytes& d) {
    out_.insert(out_.end(), d.begin(), d.end());
    return *this;
}

// Spaces and newlines are dropped before pairing, so "1F 1F\n01 00" gives four bytes; std::stoi
// throws on a pair that does not begin with a hexadecimal digit.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n') digits += c;
    if (digits.size() % 2) throw std::invalid_argument("odd number of hexadecimal digits");
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace rawwire
