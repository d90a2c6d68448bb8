#pragma once
// A command of the client-server protocol: a signed 16-bit code followed by its
// arguments, written with the extended streamer into the command's own memory
// stream. By convention every request and reply then carries an Int32 version,
// and every reply an Int16 status.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/WispStreamer.h"
#include "platform/GuidType.h"

class TUDPMessage;

// Bytes that cannot be a command (too short to hold its code).
TQ_EXCEPTION(ECommandError, EStreamError);

using TCommandCode = int16_t;

class TCommand : public TWispStreamer {
    TQ_ABSTRACT_CLASS(TCommand, TWispStreamer)
public:
    // A new command under a fresh GUID, for the router's default peer; the code is
    // written first, so the arguments follow it.
    explicit TCommand(TCommandCode Code);
    ~TCommand() override;

    // A command with the request's code that travels under its GUID back to its
    // sender, so that sending it answers (and confirms) the request.
    static std::unique_ptr<TCommand> CreateReply(const TCommand& Cmd);
    // The command carried by a message: GUID and peer from Msg, the code read, the
    // stream positioned on the first argument. Fewer than 2 bytes raise ECommandError.
    static std::unique_ptr<TCommand> CreateFromMessage(const TUDPMessage& Msg);
    static std::unique_ptr<TCommand> CreateFromData(const TUDPMessage& Msg, size_t Size, const void* Data);

    // The bytes to send: a copy of the whole stream, code included. The stream's
    // position is left where it was.
    virtual std::vector<uint8_t> GetBuffer();
    // Empties the stream, writes the Size bytes and rewinds to the start.
    virtual void SetBuffer(const void* Data, size_t Size);

    TCommandCode Code = 0;
    std::string PeerHost;  // empty: the router's default peer
    std::string PeerPort;
    TGUID GUID{};

protected:
    // A command with an empty stream and no GUID yet, for the constructors that
    // fill it from arriving bytes.
    struct TEmpty {};
    explicit TCommand(TEmpty);

    // GUID and peer from Msg, the stream := Data, Code read from it.
    void AssignFromData(const TUDPMessage& Msg, const void* Data, size_t Size);
    // GUID and peer of the request that this command answers.
    void AnswerTo(const TCommand& Cmd);
    // The whole stream as it stands; the buffer it lives in is wiped when it goes.
    const uint8_t* StreamData() { return mem_->Memory(); }
    size_t StreamSize() { return static_cast<size_t>(mem_->Size()); }

private:
    explicit TCommand(std::unique_ptr<TMemoryStream> stream);
    TMemoryStream* mem_;
};
