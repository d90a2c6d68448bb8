/*
 * Exercises the datagram format and TUDPMessage reassembly with packets built by hand. Packet
 * writes a header through udp::WritePacketHeader, copies a payload after it and leaves a zeroed
 * trailer, and can cut or pad the datagram to a chosen length. Pattern supplies payload bytes
 * whose position shows in the result. The tests feed these datagrams to CreateFromPacket and
 * AddPacket, then check completion, received byte counts, rejections, hashing and ordering by
 * GUID, and the stream save and load path.
 */
#include "messaging/UDPMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "messaging/MessagingClasses.h"
#include "platform/Guid.h"

namespace {

const TGUID kGuid = plat::StringToGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}");

// A negative size still yields a header plus trailer because the payload length is clamped to
// zero. datagramLength lets a case truncate or extend the buffer, so the header can claim more
// than the datagram holds.
std::vector<uint8_t> Packet(const TGUID& guid, int32_t total, int32_t start, int32_t size,
                            const uint8_t* data, size_t datagramLength = SIZE_MAX) {
    std::vector<uint8_t> out(udp::HeaderSize + std::max(size, 0) + udp::TrailerSize, 0);
    udp::WritePacketHeader(out.data(), {udp::PacketMagic, udp::PacketVersion, guid, total, start, size});
    if (size > 0 && data) std::memcpy(out.data() + udp::HeaderSize, data, static_cast<size_t>(size));
    if (datagramLength != SIZE_MAX) out.resize(datagramLength);
    return out;
}

// Byte i is i*7+3 modulo 256, so the sequence repeats only every 256 bytes. A piece placed at a
// wrong offset that is not a multiple of 256 therefore changes the reassembled Data.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

}  // namespace

TEST(UDPMessage, GoldenDatagram) {
    const uint8_t ab[] = {'A', 'B'};
    const std::vector<uint8_t> expected = {0x1F, 0x1F, 0x01, 0x00, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44,
                                           0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                                           0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                           0x00, 0x00, 0x41, 0x42, 0x00, 0x00, 0x00, 0x00};
    // The hand-built datagram must match the fixed bytes exactly. With a 2-byte payload it is 38
    // bytes, so header and trailer together take 36, and 476 payload bytes fill the 512-byte
    // maximum.
    EXPECT_EQ(Packet(kGuid, 2, 0, 2, ab), expected);
    auto msg = TUDPMessage::CreateFromPacket(expected, "10.0.0.1", "4100");
    // Total 2 and size 2 means the first packet already covers the whole message.
    EXPECT_TRUE(msg->IsComplete());
    EXPECT_EQ(msg->AsString(), "AB");
    EXPECT_EQ(msg->GUID, kGuid);
    EXPECT_EQ(msg->PeerHost, "10.0.0.1");
    EXPECT_EQ(msg->PeerPort, "4100");
}

TEST(UDPMessage, PacketCounts) {
    EXPECT_EQ(udp::PacketCount(0), 0u);
    // 476 bytes fit one packet and 477 need two; 20480 / 476 is about 43.03, which rounds up to
    // 44.
    EXPECT_EQ(udp::PacketCount(476), 1u);
    EXPECT_EQ(udp::PacketCount(477), 2u);
    EXPECT_EQ(udp::PacketCount(20480), 44u);
    EXPECT_EQ(udp::MaxDatagram, 512u);
}

TEST(UDPMessage, ReassemblesInAnyOrderDespiteDuplicatesAndOverlaps) {
    const auto data = Pattern(1200);
    auto piece = [&](int32_t start, int32_t size) {
        return Packet(kGuid, 1200, start, size, data.data() + start);
    };
    auto msg = TUDPMessage::CreateFromPacket(piece(952, 248), "h", "1");
    msg->AddPacket(piece(952, 248));  // duplicate
    msg->AddPacket(piece(0, 476));
    EXPECT_FALSE(msg->IsComplete());
    msg->AddPacket(piece(400, 300));  // overlaps both neighbours
    msg->AddPacket(piece(0, 476));
    EXPECT_FALSE(msg->IsComplete());
    // Received counts distinct bytes: 248 for 952..1200, 476 for 0..476, and only the new 476..700
    // range (224) from the overlapping piece, giving 948. Duplicates add nothing.
    EXPECT_EQ(msg->Received, 248 + 476 + 224);
    msg->AddPacket(piece(476, 476));
    EXPECT_TRUE(msg->IsComplete());
    // Once 476..952 fills the gap, every byte sits at its own offset.
    EXPECT_EQ(msg->Data, data);
    msg->AddPacket(piece(0, 476));
    EXPECT_TRUE(msg->IsComplete());
}

TEST(UDPMessage, RejectsBadPacketsBeforeAllocating) {
    const auto data = Pattern(600);
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
    };
    std::vector<uint8_t> badMagic = Packet(kGuid, 10, 0, 10, data.data());
    badMagic[0] = 0x1E;
    // Each case breaks one rule: 31 bytes is shorter than a header, 476 claimed bytes cannot fit
    // in 200, 6 + 5 passes a total of 10, and 0x7FFFFFF0 + 100 passes the int32 range.
    const Case cases[] = {
        {"shorter than a header", Packet(kGuid, 10, 0, 10, data.data(), 31)},
        {"data past the datagram", Packet(kGuid, 476, 0, 476, data.data(), 200)},
        {"bad magic", badMagic},
        {"size above 512", Packet(kGuid, 20480, 0, 513, data.data())},
        {"negative size", Packet(kGuid, 10, 0, -1, nullptr, 40)},
        {"negative start", Packet(kGuid, 10, -1, 5, data.data())},
        {"past the total size", Packet(kGuid, 10, 6, 5, data.data())},
        {"negative total size", Packet(kGuid, -5, 0, 0, nullptr)},
        {"empty message", Packet(kGuid, 0, 0, 0, nullptr)},
        {"total size too large", Packet(kGuid, 20481, 0, 10, data.data())},
        {"start overflows", Packet(kGuid, 20480, 0x7FFFFFF0, 100, data.data())},
    };
    for (const Case& c : cases)
        EXPECT_THROW(TUDPMessage::CreateFromPacket(c.datagram, "h", "1"), EUDPMessage) << c.what;
    // 20000 + 480 ends exactly at the 20480 limit and is accepted, even though 480 is above the
    // 476 per packet that PacketCount uses.
    EXPECT_NO_THROW(TUDPMessage::CreateFromPacket(Packet(kGuid, 20480, 20000, 480, data.data()), "h", "1"));
}

TEST(UDPMessage, APacketNamingAnotherSizeLeavesTheMessageAlone) {
    const auto data = Pattern(600);
    auto msg = TUDPMessage::CreateFromPacket(Packet(kGuid, 600, 0, 476, data.data()), "h", "1");
    // Total 700 disagrees with the 600 the message was created with; in the next call, 476 + 125 =
    // 601 passes 600.
    EXPECT_THROW(msg->AddPacket(Packet(kGuid, 700, 476, 124, data.data())), EUDPMessage);
    try {
        msg->AddPacket(Packet(kGuid, 600, 476, 125, data.data()));
        FAIL();
    } catch (const EUDPMessage& e) {
        EXPECT_STREQ(e.what(), "UDPMessage: Invalid Packet");
    }
    // Neither rejected packet changed the message: Received is still the first packet's 476, and
    // the correct last piece completes it.
    EXPECT_EQ(msg->Received, 476);
    msg->AddPacket(Packet(kGuid, 600, 476, 124, data.data() + 476));
    EXPECT_TRUE(msg->IsComplete());
}

TEST(UDPMessage, HashAndCompareByGuidOnly) {
    auto a = TUDPMessage::CreateWithData("a", "1", kGuid, "xyz", 3);
    TUDPMessage key(kGuid);
    EXPECT_EQ(a->Compare(key), TCompareResult::Equal);
    EXPECT_EQ(a->Hash(), key.Hash());
    // The hash is NameHash of the GUID's braced text form, cast to int32, so only the GUID feeds
    // it.
    EXPECT_EQ(key.Hash(), static_cast<int32_t>(NameHash("{00112233-4455-6677-8899-AABBCCDDEEFF}")));
    EXPECT_EQ(NameHash("{00112233-4455-6677-8899-AABBCCDDEEFF}"), 341567763u);
    // Byte-wise over the record: Data1 is little-endian, so its low byte decides first.
    TUDPMessage lower(plat::StringToGuid("{FF112200-4455-6677-8899-AABBCCDDEEFF}"));
    EXPECT_EQ(lower.Compare(key), TCompareResult::Less);
    EXPECT_EQ(key.Compare(lower), TCompareResult::Greater);
    EXPECT_EQ(TUDPMessage::StaticClass().Id, 560101263u);
}

TEST(UDPMessage, StreamRoundTripResetsRetryCount) {
    RegisterMessagingClasses();
    auto msg = TUDPMessage::CreateWithData("10.1.2.3", "4100", kGuid, "hello", 5);
    // RetryCount is made nonzero so that the 0 read back shows it is not restored from the stream.
    msg->RetryCount = 4;
    auto s = TStreamer::CreateInMemory();
    s->WriteObject(msg.get());
    s->Stream().SetPosition(0);
    auto back = s->ReadObjectAs<TUDPMessage>();
    EXPECT_EQ(back->GUID, kGuid);
    EXPECT_EQ(back->TotalSize, 5);
    EXPECT_EQ(back->AsString(), "hello");
    EXPECT_EQ(back->PeerHost, "10.1.2.3");
    EXPECT_EQ(back->PeerPort, "4100");
    EXPECT_DOUBLE_EQ(back->Created, msg->Created);
    EXPECT_EQ(back->RetryCount, 0);
}

TEST(UDPMessage, LoadedSizeFollowsTheDataBlock) {
    // A stored TotalSize that disagrees with the data block must not survive.
    auto s = TStreamer::CreateInMemory();
    // The fields are written in the order LoadGuts reads them: version, GUID, a total size of 999,
    // an integer, the Created double, host, port, the data block and a final integer.
    s->WriteVersion(1);
    s->WriteGUID(kGuid);
    s->WriteInteger(999);
    s->WriteInteger(0);
    s->WriteDouble(1.0);
    s->WriteString("h");
    s->WriteString("1");
    s->WriteData("abc", 3);
    s->WriteInteger(0);
    s->Stream().SetPosition(0);
    TUDPMessage msg;
    msg.LoadGuts(*s);
    // TotalSize comes out as the 3 bytes of the data block, not the stored 999.
    EXPECT_EQ(msg.TotalSize, 3);
    EXPECT_EQ(msg.Data.size(), 3u);
}
