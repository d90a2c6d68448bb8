#pragma once
// One message of the UDP layer and the packet format it travels in.
//
// A packet (one datagram), integers little-endian:
//   0 Magic 0x1F1F, 2 Version 1, 4 GUID record (16 bytes), 20 TotalSize,
//   24 Start, 28 Size, 32 Data (Size bytes), then 4 trailer bytes that
//   receivers ignore.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/objStream.h"
#include "platform/Exception.h"
#include "platform/GuidType.h"
#include "platform/MonotonicClock.h"

TQ_EXCEPTION(EUDPMessage, Exception);

namespace udp {

inline constexpr uint16_t PacketMagic = 0x1F1F;
inline constexpr uint16_t PacketVersion = 1;
inline constexpr size_t HeaderSize = 32;
inline constexpr size_t TrailerSize = 4;
// Data bytes a sender puts in one packet, so that a datagram is at most 512 bytes.
inline constexpr size_t ChunkSize = 476;
inline constexpr size_t MaxDatagram = HeaderSize + ChunkSize + TrailerSize;
// Largest data a receiver takes in one packet.
inline constexpr int32_t MaxPacketData = 512;
inline constexpr int32_t MaxMessageSize = 20480;

struct TPacketHeader {
    uint16_t Magic = PacketMagic;
    uint16_t Version = PacketVersion;
    TGUID GUID;
    int32_t TotalSize = 0;
    int32_t Start = 0;
    int32_t Size = 0;
};

// The GUID as its 16-byte record (Data1..3 little-endian, then Data4).
void WriteGuidRecord(uint8_t* out, const TGUID& guid);
TGUID ReadGuidRecord(const uint8_t* in);

// Writes the header into the first HeaderSize bytes of out.
void WritePacketHeader(uint8_t* out, const TPacketHeader& header);
// Reads the header fields of a datagram of at least HeaderSize bytes.
TPacketHeader ReadPacketHeader(std::span<const uint8_t> datagram);
// True when the datagram begins with the packet magic.
bool HasPacketMagic(std::span<const uint8_t> datagram);

// The whole datagram checked against itself and the receive rules: long
// enough for its header and data, magic, 0 <= Start, 0 <= Size <= 512,
// 0 < TotalSize <= 20480, Start + Size <= TotalSize. Raises
// "UDPMessage: Invalid Packet" otherwise.
TPacketHeader CheckPacket(std::span<const uint8_t> datagram);

// The datagrams a message of this size is sent as (0 for an empty message).
inline size_t PacketCount(size_t size) {
    return (size + ChunkSize - 1) / ChunkSize;
}

// Local date-time now, as days since 1899-12-30 (kept only as data).
double LocalNow();

}  // namespace udp

class TUDPMessage : public TObject {
    TQ_CLASS(TUDPMessage, TObject)
public:
    TUDPMessage() = default;
    explicit TUDPMessage(const TGUID& guid);

    // A message begun by the first packet that arrived of it; the packet is
    // checked before anything is allocated. Raises EUDPMessage.
    static std::unique_ptr<TUDPMessage> CreateFromPacket(std::span<const uint8_t> datagram,
                                                         const std::string& host, const std::string& port);
    static std::unique_ptr<TUDPMessage> CreateWithData(const std::string& host, const std::string& port,
                                                       const TGUID& guid, const void* data, int32_t size);

    // Takes one more packet of this message. A packet that does not pass
    // CheckPacket, or that names another TotalSize, raises
    // "UDPMessage: Invalid Packet" and changes nothing. Bytes that arrived
    // before (a duplicate or overlapping packet) are not counted again.
    void AddPacket(std::span<const uint8_t> datagram);
    bool IsComplete() const { return Received == TotalSize; }

    int32_t Hash() const override;
    TCompareResult Compare(const TObject& other) const override;
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;

    const uint8_t* Bytes() const { return Data.data(); }
    std::string AsString() const { return std::string(Data.begin(), Data.end()); }

    TGUID GUID;
    int32_t TotalSize = 0;
    int32_t Received = 0;
    double Created = 0;  // local date-time of creation, data only
    std::string PeerHost;
    std::string PeerPort;
    std::vector<uint8_t> Data;
    int32_t RetryCount = 0;

    // Ages are measured from here, on the layer's monotonic clock.
    plat::MonotonicClock::time_point CreatedTick{};

private:
    // One bit per data byte that arrived (reassembly only).
    std::vector<uint64_t> arrived_;
};
