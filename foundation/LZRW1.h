#pragma once
// The compression component: writes a compressed stream (method identifier,
// original size, body) from a stream or a file, and reads one back. It compresses
// with LZH or LZRW1/KH and expands both.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/LZRW1KH.h"
#include "foundation/lzh.h"
#include "platform/Exception.h"
#include "platform/Streams.h"

TQ_EXCEPTION(ELzrw1Exception, Exception);
// The output could not be written (or, for a file, created).
class ELzrw1WriteError : public ELzrw1Exception, public TWriteFailure {
public:
    ELzrw1WriteError(const std::string& Message, std::string Cause)
        : ELzrw1Exception(Message), TWriteFailure(std::move(Cause)) {}
};

enum class TCompressMode { Good = 0, Fast = 1, Auto = 2 };

class Tlzrw1 {
public:
    Tlzrw1();
    ~Tlzrw1();
    Tlzrw1(const Tlzrw1&) = delete;
    Tlzrw1& operator=(const Tlzrw1&) = delete;

    // Files used when UseStream is false. The output file is created readable by the
    // user only (it holds plain content) and is deleted again when the call fails.
    std::string InputFile;
    std::string OutputFile;
    bool UseStream = false;
    // Not owned. Compression reads InputStream from its position to its end.
    TStream* InputStream = nullptr;
    TStream* OutputStream = nullptr;
    TCompressMode CompressMode = TCompressMode::Good;
    int Threshold = 40;  // percent, for Auto
    // Called after each buffer read or written by a call made with ProcessMessages
    // true. It lets the host's user interface process its pending events (set so only
    // where that is safe, on its own user-interface thread), or the host give up the
    // work: what it raises ends the call as a failure does and goes on as it is.
    std::function<void()> OnProcessMessages;

    // Writes header and body in the method of CompressMode; returns the bytes
    // written, header included. The header announces the bytes from the input's
    // position to its end, and exactly those are compressed: an input that delivers
    // fewer raises a read error.
    int64_t Compress(bool ProcessMessages = false);
    // Reads the header and decodes the body by its method identifier; returns the
    // bytes written. A stream that announces more than MaxOutputSize bytes, or more
    // than its body could hold, is refused before anything is decoded.
    int64_t Decompress(bool ProcessMessages, int64_t MaxOutputSize);
    // The method Auto would use: Good or Fast.
    TCompressMode Advise();

    int64_t BytesIn() const { return bytesIn_; }
    int64_t BytesOut() const { return bytesOut_; }

private:
    struct Session;
    void Open(Session& session, bool compressing);
    void Cleanup(Session& session, bool failed);
    void CompressLZH(Session& session, uint32_t originalSize);
    void CompressLZRW(Session& session, uint32_t originalSize);
    void DecompressLZH(Session& session, int64_t maxOutputSize);
    void DecompressLZRW(Session& session, int64_t maxOutputSize);
    void WriteChecked(Session& session, const void* data, size_t count);
    void ReadChecked(Session& session, void* data, size_t count);
    void ProcessMessagesIfAsked(const Session& session);
    static void LzhRead(void* Context, uint8_t* Buffer, uint16_t Count, uint16_t& Actual);
    static void LzhWrite(void* Context, const uint8_t* Buffer, uint16_t Count, uint16_t& Actual);

    std::unique_ptr<TLZH> lzh_;
    std::unique_ptr<TLZR> lzr_;
    int64_t bytesIn_ = 0;
    int64_t bytesOut_ = 0;
};

// The header of a compressed stream: the method its identifier names (Good for
// "!HZL", Fast for "WRZL") and the size it expands to.
struct TCompressedHeader {
    TCompressMode Method;
    uint32_t OriginalSize;
};
// Reads the 8 header bytes at the stream's position, nothing more. Too few bytes
// or an unknown identifier raise ELzrw1Exception.
TCompressedHeader ReadCompressedHeader(TStream& input);
// The most a body of BodySize bytes (what follows the header) expands to by
// Method, its coder's own bound: a header that announces more belongs to no
// whole stream, whatever room there is for it.
uint64_t MaxExpandedSize(TCompressMode Method, uint64_t BodySize);

// The component run once, the way its callers use it: stream to stream (the input
// from its position) or file to file. Each returns the bytes written.
int64_t CompressStream(TStream& input, TStream& output, TCompressMode mode = TCompressMode::Good);
int64_t DecompressStream(TStream& input, TStream& output, int64_t maxOutputSize);
// OnProgress, when given, runs as OnProcessMessages does (after each buffer).
int64_t CompressFile(const std::string& input, const std::string& output,
                     TCompressMode mode = TCompressMode::Good, const std::function<void()>& OnProgress = {});
int64_t DecompressFile(const std::string& input, const std::string& output, int64_t maxOutputSize);
