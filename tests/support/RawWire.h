#pragma once
// The wire format written down a second time, from the protocol's tables and
// with no code of the messaging layer, so that a fault shared by both ends of
// a conversation (a byte order, a trailer length) cannot hide behind their
// symmetry. Tests build datagrams with it and read what comes back.
//
// A datagram, integers little-endian: magic 1F 1F, version 01 00, the GUID
// record (16 bytes), TotalSize, Start, Size (Int32 each), Size data bytes,
// then 4 trailer bytes. Receivers ignore the version and the trailer. A
// message is sent in pieces of at most 476 bytes.
// A clear envelope: Int16 0, then the command as Int32 length and bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rawwire {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;

inline constexpr size_t HeaderSize = 32;
inline constexpr size_t TrailerSize = 4;
inline constexpr size_t PieceSize = 476;

struct Packet {
    Guid Id{};
    int32_t TotalSize = 0;
    int32_t Start = 0;
    Bytes Data;
};

Bytes EncodePacket(const Packet& p);
// Nothing for a datagram that is not a whole packet of this format.
std::optional<Packet> DecodePacket(const Bytes& datagram);
// The datagrams of one message.
std::vector<Bytes> Split(const Guid& id, const Bytes& message);

Bytes ClearEnvelope(const Bytes& command);
// The command of a clear envelope; nothing for anything else.
std::optional<Bytes> OpenClearEnvelope(const Bytes& envelope);

// Little-endian values as commands carry them.
class Writer {
public:
    Writer& Int16(int16_t v);
    Writer& Int32(int32_t v);
    Writer& Int64(int64_t v);
    Writer& Bool(bool v);
    Writer& Char(char v);
    Writer& Str(const std::string& s);
    Writer& Data(const Bytes& d);
    Writer& Raw(const Bytes& d);
    const Bytes& Out() const { return out_; }

private:
    Bytes out_;
};

// Bytes written as hexadecimal pairs; blanks are ignored.
Bytes Hex(const std::string& text);
Bytes Ascii(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace rawwire
