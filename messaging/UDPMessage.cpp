/*
 * Encodes and checks the fixed 32-byte packet header, and builds TUDPMessage objects either from
 * the first packet that arrives of a message or from whole data. Reassembly copies each checked
 * packet into a zero-filled buffer of TotalSize bytes. A bitmap of arrived bytes keeps Received
 * equal to the number of distinct bytes seen, and IsComplete compares Received with TotalSize.
 * Messages compare by their 16-byte GUID record, hash by the GUID's text, and stream as a
 * version-1 record.
 */
#include "messaging/UDPMessage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/DateUtils.h"
#include "platform/Guid.h"
#include "platform/LittleEndian.h"
#include "platform/LocalTime.h"

namespace udp {

namespace {

[[noreturn]] void InvalidPacket() {
    throw EUDPMessage("UDPMessage: Invalid Packet");
}

}  // namespace

// The record is 16 bytes: Data1 at 0, Data2 at 4, Data3 at 6, then the 8 bytes of Data4 at 8.
void WriteGuidRecord(uint8_t* p, const TGUID& g) {
    plat::PutLE<uint32_t>(p, g.Data1);
    plat::PutLE<uint16_t>(p + 4, g.Data2);
    plat::PutLE<uint16_t>(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

TGUID ReadGuidRecord(const uint8_t* p) {
    TGUID g;
    g.Data1 = plat::GetLE<uint32_t>(p);
    g.Data2 = plat::GetLE<uint16_t>(p + 4);
    g.Data3 = plat::GetLE<uint16_t>(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

// Sizes are stored as unsigned 32-bit values and read back as signed, so a field above 2^31-1
// reads as negative and CheckPacket rejects it.
void WritePacketHeader(uint8_t* out, const TPacketHeader& h) {
    plat::PutLE<uint16_t>(out, h.Magic);
    plat::PutLE<uint16_t>(out + 2, h.Version);
    WriteGuidRecord(out + 4, h.GUID);
    plat::PutLE<uint32_t>(out + 20, static_cast<uint32_t>(h.TotalSize));
    plat::PutLE<uint32_t>(out + 24, static_cast<uint32_t>(h.Start));
    plat::PutLE<uint32_t>(out + 28, static_cast<uint32_t>(h.Size));
}

// Only the length is checked here; magic and ranges are left to CheckPacket.
TPacketHeader ReadPacketHeader(std::span<const uint8_t> d) {
    if (d.size() < HeaderSize) InvalidPacket();
    TPacketHeader h;
    h.Magic = plat::GetLE<uint16_t>(d.data());
    h.Version = plat::GetLE<uint16_t>(d.data() + 2);
    h.GUID = ReadGuidRecord(d.data() + 4);
    h.TotalSize = static_cast<int32_t>(plat::GetLE<uint32_t>(d.data() + 20));
    h.Start = static_cast<int32_t>(plat::GetLE<uint32_t>(d.data() + 24));
    h.Size = static_cast<int32_t>(plat::GetLE<uint32_t>(d.data() + 28));
    return h;
}

bool HasPacketMagic(std::span<const uint8_t> d) {
    return d.size() >= 2 && plat::GetLE<uint16_t>(d.data()) == PacketMagic;
}

// The sum is taken in 64 bits so a Start near INT32_MAX cannot overflow. Example: Start 20000,
// Size 476, TotalSize 20480 passes (20476), while Start 20100 with Size 476 fails.
TPacketHeader CheckPacket(std::span<const uint8_t> d) {
    const TPacketHeader h = ReadPacketHeader(d);
    if (h.Magic != PacketMagic) InvalidPacket();
    if (h.Start < 0 || h.Size < 0 || h.Size > MaxPacketData) InvalidPacket();
    // An empty message is never sent as a packet, so one that claims to be is not trusted.
    if (h.TotalSize <= 0 || h.TotalSize > MaxMessageSize) InvalidPacket();
    if (static_cast<int64_t>(h.Start) + h.Size > h.TotalSize) InvalidPacket();
    // Extra bytes after the data, such as the 4-byte trailer, are allowed.
    if (HeaderSize + static_cast<size_t>(h.Size) > d.size()) InvalidPacket();
    return h;
}

// The zone offset is looked up for the current second, converted to milliseconds and added before
// the conversion to days.
double LocalNow() {
    // Called for every packet: the zone setting is not read afresh here.
    const int64_t ms = plat::RealTimeUnixMs();
    return plat::UnixMsToDateTime(ms + plat::LocalZoneAt(ms / 1000).Offset * 1000);
}

}  // namespace udp

// Only the wall-clock Created is set; CreatedTick keeps its default.
TUDPMessage::TUDPMessage(const TGUID& guid) : GUID(guid), Created(udp::LocalNow()) {}

// Every byte starts at zero and the bitmap gets one word per 64 bytes, rounded up: a TotalSize of
// 1000 gives 16 words. AddPacket then checks the same packet again and counts its bytes.
std::unique_ptr<TUDPMessage> TUDPMessage::CreateFromPacket(std::span<const uint8_t> datagram,
                                                           const std::string& host, const std::string& port) {
    const udp::TPacketHeader h = udp::CheckPacket(datagram);
    auto msg = std::make_unique<TUDPMessage>(h.GUID);
    msg->TotalSize = h.TotalSize;
    msg->PeerHost = host;
    msg->PeerPort = port;
    msg->Data.assign(static_cast<size_t>(h.TotalSize), 0);
    msg->arrived_.assign((static_cast<size_t>(h.TotalSize) + 63) / 64, 0);
    msg->AddPacket(datagram);
    return msg;
}

// No packet rules apply here: a size of 0 leaves Data empty, and the bitmap stays empty because it
// is only used for reassembly.
std::unique_ptr<TUDPMessage> TUDPMessage::CreateWithData(const std::string& host, const std::string& port,
                                                         const TGUID& guid, const void* data, int32_t size) {
    if (size < 0) throw EUDPMessage("UDPMessage: negative message size");
    auto msg = std::make_unique<TUDPMessage>(guid);
    msg->TotalSize = size;
    msg->PeerHost = host;
    msg->PeerPort = port;
    if (size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        msg->Data.assign(bytes, bytes + size);
    }
    return msg;
}

void TUDPMessage::AddPacket(std::span<const uint8_t> datagram) {
    const udp::TPacketHeader h = udp::CheckPacket(datagram);
    if (h.TotalSize != TotalSize || Data.size() != static_cast<size_t>(TotalSize))
        throw EUDPMessage("UDPMessage: Invalid Packet");
    // The bitmap is rebuilt empty when it is too short, for example after LoadGuts has cleared it.
    if (arrived_.size() * 64 < static_cast<size_t>(TotalSize))
        arrived_.assign((static_cast<size_t>(TotalSize) + 63) / 64, 0);
    const uint8_t* src = datagram.data() + udp::HeaderSize;
    std::memcpy(Data.data() + h.Start, src, static_cast<size_t>(h.Size));
    // Count only bytes not seen before, so that a repeated or overlapping
    // packet can neither hold completion back nor push past it.
    int32_t fresh = 0;
    // Example: Start 60, Size 10. The first step covers bits 60–63 of word 0 (take 4); the second
    // covers bits 0–5 of word 1 (take 6). The take==64 branch avoids a shift by 64, which C++
    // leaves undefined.
    for (int32_t i = h.Start, end = h.Start + h.Size; i < end;) {
        uint64_t& word = arrived_[static_cast<size_t>(i) / 64];
        const int bit = i % 64;
        const int take = std::min(64 - bit, end - i);
        const uint64_t mask = (take == 64 ? ~uint64_t{0} : ((uint64_t{1} << take) - 1)) << bit;
        fresh += std::popcount(mask & ~word);
        word |= mask;
        i += take;
    }
    Received += fresh;
}

// The hash is built from the GUID's text, so messages that compare Equal also hash alike.
int32_t TUDPMessage::Hash() const {
    return static_cast<int32_t>(NameHash(plat::GuidToString(GUID)));
}

// Bytes are compared in record order, so the low byte of Data1 decides first.
TCompareResult TUDPMessage::Compare(const TObject& other) const {
    const auto* o = dynamic_cast<const TUDPMessage*>(&other);
    if (!o)
        throw EUDPMessage("UDPMessage: compared with an object of class " + std::string(other.ClassName()));
    uint8_t a[16], b[16];
    udp::WriteGuidRecord(a, GUID);
    udp::WriteGuidRecord(b, o->GUID);
    const int c = std::memcmp(a, b, 16);
    return c < 0 ? TCompareResult::Less : c > 0 ? TCompareResult::Greater : TCompareResult::Equal;
}

void TUDPMessage::SaveGuts(TStreamer& s) const {
    s.WriteVersion(1);
    s.WriteGUID(GUID);
    s.WriteInteger(TotalSize);
    s.WriteInteger(Received);
    s.WriteDouble(Created);
    s.WriteString(PeerHost);
    s.WriteString(PeerPort);
    s.WriteData(Data.data(), static_cast<int32_t>(Data.size()));
    s.WriteInteger(RetryCount);
}

// TotalSize is taken from the length of the data block. The stored TotalSize and RetryCount are
// read and discarded. A record older than version 1 leaves every field except RetryCount and the
// bitmap untouched.
void TUDPMessage::LoadGuts(TStreamer& s) {
    const int32_t version = s.ReadVersion();
    if (version >= 1) {
        GUID = s.ReadGUID();
        s.ReadInteger();  // the length of the data block below is what counts
        Received = s.ReadInteger();
        Created = s.ReadDouble();
        PeerHost = s.ReadString();
        PeerPort = s.ReadString();
        Data = s.ReadData();
        TotalSize = static_cast<int32_t>(Data.size());
        s.ReadInteger();
    }
    RetryCount = 0;
    arrived_.clear();
}
