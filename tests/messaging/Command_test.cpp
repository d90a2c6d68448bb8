/*
 * Tests for TCommand's byte form and constructors. A command is a 16-bit little-endian code
 * followed by its arguments; integers take four little-endian bytes and strings a four-byte length
 * followed by their bytes. Commands built from a UDP message take its GUID and peer address and
 * read arguments after the code, and replies keep the request's GUID and peer. Bodies too short
 * for a code, and string lengths the body cannot hold, raise errors.
 */
#include "messaging/Command.h"

#include <gtest/gtest.h>

#include <vector>

#include "messaging/UDPMessage.h"
#include "platform/Guid.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<TUDPMessage> Message(const Bytes& data, const TGUID& guid = plat::NewGuid()) {
    return TUDPMessage::CreateWithData("127.0.0.1", "4100", guid, data.data(),
                                       static_cast<int32_t>(data.size()));
}

TEST(Command, CodeAloneIsTwoBytes) {
    TCommand cmd(50);
    EXPECT_EQ(cmd.Code, 50);
    // Code 50 is 0x32, so the body is 32 00.
    EXPECT_EQ(cmd.GetBuffer(), (Bytes{0x32, 0x00}));
    EXPECT_TRUE(cmd.PeerHost.empty());
    EXPECT_TRUE(cmd.PeerPort.empty());
}

TEST(Command, ArgumentsFollowTheCodeAndGetBufferRepeats) {
    TCommand cmd(10);
    cmd.WriteInteger(2);
    cmd.WriteString("ab");
    // Code 10 as 0A 00, the integer 2 in four bytes, then the string as its length 2 and the bytes
    // 'a' 'b'.
    const Bytes expected{0x0A, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62};
    EXPECT_EQ(cmd.GetBuffer(), expected);
    EXPECT_EQ(cmd.GetBuffer(), expected);
    // Writing goes on where it stopped: GetBuffer does not move the stream.
    cmd.WriteSmallInt(-1);
    // WriteSmallInt adds two bytes after the earlier arguments.
    EXPECT_EQ(cmd.GetBuffer().size(), expected.size() + 2);
}

TEST(Command, NegativeCodes) {
    TCommand cmd(-2);
    // -2 as a 16-bit value is FE FF, and it reads back as signed.
    EXPECT_EQ(cmd.GetBuffer(), (Bytes{0xFE, 0xFF}));
    auto back = TCommand::CreateFromMessage(*Message(cmd.GetBuffer()));
    EXPECT_EQ(back->Code, -2);
}

TEST(Command, EachCommandHasItsOwnGuid) {
    TCommand a(1), b(1);
    EXPECT_NE(a.GUID, b.GUID);
}

TEST(Command, ReplyTravelsUnderTheRequestsGuidToItsSender) {
    const TGUID guid = plat::NewGuid();
    // Code 0x1E (30) with one integer argument, 1.
    auto request = TCommand::CreateFromMessage(*Message({0x1E, 0x00, 0x01, 0x00, 0x00, 0x00}, guid));
    auto reply = TCommand::CreateReply(*request);
    EXPECT_EQ(reply->Code, 30);
    EXPECT_EQ(reply->GUID, guid);
    EXPECT_EQ(reply->PeerHost, "127.0.0.1");
    EXPECT_EQ(reply->PeerPort, "4100");
    // The reply has its own body: only the code so far.
    EXPECT_EQ(reply->GetBuffer(), (Bytes{0x1E, 0x00}));
}

TEST(Command, FromMessageReadsArgumentsAfterTheCode) {
    TCommand sent(45);
    sent.WriteInteger(1);
    sent.WriteString("alice");
    const TGUID guid = plat::NewGuid();
    auto msg = Message(sent.GetBuffer(), guid);
    auto cmd = TCommand::CreateFromMessage(*msg);
    EXPECT_EQ(cmd->Code, 45);
    EXPECT_EQ(cmd->GUID, guid);
    EXPECT_EQ(cmd->PeerHost, "127.0.0.1");
    EXPECT_EQ(cmd->PeerPort, "4100");
    EXPECT_EQ(cmd->ReadInteger(), 1);
    EXPECT_EQ(cmd->ReadString(), "alice");
    // Reading past the end of the body raises EReadError instead of returning a default.
    EXPECT_THROW(cmd->ReadInteger(), EReadError);
    EXPECT_EQ(cmd->GetBuffer(), sent.GetBuffer());
}

TEST(Command, FromDataTakesOnlyTheGivenBytes) {
    auto msg = Message({0x09, 0x09});
    const Bytes body{0x05, 0x00, 0x07};
    // Only the three given bytes form the body, not the message's own 09 09; the GUID still comes
    // from the message.
    auto cmd = TCommand::CreateFromData(*msg, body.size(), body.data());
    EXPECT_EQ(cmd->Code, 5);
    EXPECT_EQ(cmd->GUID, msg->GUID);
    // The single byte after the code is read as a short int.
    EXPECT_EQ(cmd->ReadShortInt(), 7);
}

TEST(Command, BodiesTooShortForACodeRaise) {
    // An empty body and a one-byte body both lack the two-byte code.
    for (const Bytes& body : {Bytes{}, Bytes{0x32}}) {
        auto msg = Message(body);
        EXPECT_THROW(TCommand::CreateFromMessage(*msg), ECommandError) << body.size();
    }
}

TEST(Command, ArgumentLengthsAreCheckedAgainstTheBody) {
    // A string that claims more bytes than follow, and a negative one.
    for (const Bytes& body :
         {Bytes{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x61}, Bytes{0x01, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}}) {
        auto cmd = TCommand::CreateFromMessage(*Message(body));
        EXPECT_THROW(cmd->ReadString(), EReadError);
    }
}

TEST(Command, SetBufferReplacesTheStreamAndRewinds) {
    TCommand cmd(7);
    cmd.WriteString("a long argument");
    const Bytes fresh{0x08, 0x00, 0x03, 0x00, 0x00, 0x00};
    // The new bytes replace the old content entirely, and reading starts again from the first
    // byte, the code.
    cmd.SetBuffer(fresh.data(), fresh.size());
    EXPECT_EQ(cmd.GetBuffer(), fresh);
    EXPECT_EQ(cmd.ReadSmallInt(), 8);
    EXPECT_EQ(cmd.ReadInteger(), 3);
    // A null buffer with length 0 leaves an empty body.
    cmd.SetBuffer(nullptr, 0);
    EXPECT_TRUE(cmd.GetBuffer().empty());
}

}  // namespace
