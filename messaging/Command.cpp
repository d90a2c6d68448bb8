/*
 * Builds commands over their own memory stream: a new command writes its code first, and a reply
 * copies the request's GUID and peer. One built from arriving bytes loads them into the stream and
 * reads the code back. GetBuffer and SetBuffer move whole streams out and in.
 */
#include "messaging/Command.h"

#include "messaging/UDPMessage.h"
#include "platform/Guid.h"

TCommand::TCommand(std::unique_ptr<TMemoryStream> stream)
    : TWispStreamer(std::unique_ptr<TStream>(stream.release())), mem_(static_cast<TMemoryStream*>(&Stream())) {}

TCommand::TCommand(TEmpty) : TCommand(std::make_unique<TMemoryStream>(TMemoryStream::Wiped)) {}

TCommand::TCommand(TCommandCode code) : TCommand(TEmpty{}) {
    Code = code;
    GUID = plat::NewGuid();
    WriteSmallInt(code);
}

TCommand::~TCommand() = default;

std::unique_ptr<TCommand> TCommand::CreateReply(const TCommand& Cmd) {
    auto reply = std::make_unique<TCommand>(Cmd.Code);
    reply->AnswerTo(Cmd);
    return reply;
}

std::unique_ptr<TCommand> TCommand::CreateFromMessage(const TUDPMessage& Msg) {
    return CreateFromData(Msg, Msg.Data.size(), Msg.Data.data());
}

std::unique_ptr<TCommand> TCommand::CreateFromData(const TUDPMessage& Msg, size_t Size, const void* Data) {
    // new rather than make_unique, because the TEmpty constructor is protected.
    std::unique_ptr<TCommand> cmd(new TCommand(TEmpty{}));
    cmd->AssignFromData(Msg, Data, Size);
    return cmd;
}

void TCommand::AnswerTo(const TCommand& Cmd) {
    GUID = Cmd.GUID;
    PeerHost = Cmd.PeerHost;
    PeerPort = Cmd.PeerPort;
}

void TCommand::AssignFromData(const TUDPMessage& Msg, const void* Data, size_t Size) {
    // TCommandCode is int16_t, so with fewer than 2 bytes there is no code to read; a Size of 1
    // raises.
    if (Size < sizeof(TCommandCode))
        throw ECommandError("A command of " + std::to_string(Size) + " bytes has no room for its code");
    GUID = Msg.GUID;
    PeerHost = Msg.PeerHost;
    PeerPort = Msg.PeerPort;
    SetBuffer(Data, Size);
    Code = ReadSmallInt();
}

std::vector<uint8_t> TCommand::GetBuffer() {
    const size_t size = StreamSize();
    // An empty stream yields no bytes without reading its memory pointer.
    if (size == 0) return {};
    const uint8_t* data = StreamData();
    return std::vector<uint8_t>(data, data + size);
}

void TCommand::SetBuffer(const void* Data, size_t Size) {
    mem_->SetSize(0);
    mem_->SetPosition(0);
    if (Size) mem_->WriteBuffer(Data, static_cast<int64_t>(Size));
    mem_->SetPosition(0);
}
