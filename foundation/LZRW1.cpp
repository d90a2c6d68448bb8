/*
 * Drives two compressors over files or streams: an LZH coder (Good) and an LZRW1/KH block coder
 * (Fast). Both write an eight-byte header, a four-byte method identifier followed by the original
 * size as 32-bit little-endian. Each Compress or Decompress call builds a Session; Open fills it
 * with the input, the output and the input size. The method's worker moves data through
 * WriteChecked, ReadChecked or the LZH callbacks, and Cleanup closes the files and deletes an
 * output file this run created if it fails. Decompression checks the announced size against the
 * caller's maximum and against what the remaining input could expand to before decoding anything.
 */
#include "foundation/LZRW1.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "platform/LittleEndian.h"

namespace {

// Written as the first four bytes of the header, in this order, and compared byte for byte on
// reading.
constexpr uint8_t kIdLZH[4] = {'!', 'H', 'Z', 'L'};
constexpr uint8_t kIdLZRW[4] = {'W', 'R', 'Z', 'L'};
// Each Fast block codes up to 32768 input bytes; a block shorter than that ends the stream.
constexpr size_t kBufferSize = 32768;
constexpr size_t kBufferAllocation = 32784;  // room for a stored block and the coder's slack
// Below 98,304 bytes of input, Advise chooses Good without sampling.
constexpr int64_t kAdviseMinimum = 0x18000;

bool FileSize(const std::string& name, int64_t& size) {
    const plat::TFileStatus status = plat::FileStatus(name);
    // A folder or a missing file gives false, which the caller reports as a size failure.
    if (!status.Regular) return false;
    size = status.Size;
    return true;
}

// Reads until count bytes arrived or the input ended; returns how many arrived.
size_t ReadUpTo(TStream& in, uint8_t* buffer, size_t count) {
    return static_cast<size_t>(in.ReadUpTo(buffer, static_cast<int64_t>(count)));
}

// The method a header's identifier names: Good for LZH, Fast for LZRW1/KH.
std::optional<TCompressMode> MethodOf(const uint8_t* id) {
    if (std::memcmp(id, kIdLZH, 4) == 0) return TCompressMode::Good;
    if (std::memcmp(id, kIdLZRW, 4) == 0) return TCompressMode::Fast;
    return std::nullopt;
}

std::vector<uint8_t> AllocateBuffer(const char* failure) {
    try {
        // Turns an allocation failure into the component's exception, with the text the caller
        // passes.
        return std::vector<uint8_t>(kBufferAllocation);
    } catch (const std::bad_alloc&) {
        throw ELzrw1Exception(failure);
    }
}

}  // namespace

struct Tlzrw1::Session {
    Tlzrw1* owner = nullptr;
    bool processMessages = false;
    TStream* in = nullptr;
    TStream* out = nullptr;
    std::unique_ptr<TFileStream> inFile;
    std::unique_ptr<TFileStream> outFile;
    // Tells Cleanup there is a file of this run to delete; stream runs never set it.
    bool createdOutput = false;
    int64_t inputSize = -1;  // bytes from the input's position to its end; -1 when unknown
    // Caps the reads of the LZH engine; it stays at the maximum until CompressLZH lowers it.
    uint64_t readLimit = std::numeric_limits<uint64_t>::max();
    std::vector<uint8_t> inBuffer;
    std::vector<uint8_t> outBuffer;
};

Tlzrw1::Tlzrw1() : lzh_(std::make_unique<TLZH>()), lzr_(std::make_unique<TLZR>()) {}

Tlzrw1::~Tlzrw1() = default;

void Tlzrw1::ProcessMessagesIfAsked(const Session& session) {
    if (session.processMessages && OnProcessMessages) OnProcessMessages();
}

void Tlzrw1::Open(Session& session, bool compressing) {
    if (UseStream) {
        if (compressing) {
            try {
                if (!InputStream) throw ELzrw1Exception("");
                // Clamped at 0, so a position past the end counts as an empty input.
                session.inputSize = std::max<int64_t>(InputStream->Size() - InputStream->Position(), 0);
            } catch (const std::exception&) {
                throw ELzrw1Exception("Lzrw1 compression : Failed to obtain the size of the input stream !");
            }
        }
        try {
            if (!InputStream) throw ELzrw1Exception("");
            // The call only probes that the stream answers; its value is not kept.
            InputStream->Position();
        } catch (const std::exception&) {
            throw ELzrw1Exception("Lzrw1 (de)compression : Failed to initialize input stream !");
        }
        try {
            if (!OutputStream) throw ELzrw1Exception("");
            OutputStream->Position();
        } catch (const std::exception&) {
            throw ELzrw1Exception("Lzrw1 (de)compression : Failed to initialize output stream !");
        }
        if (!compressing) {
            try {
                session.inputSize = InputStream->Size() - InputStream->Position();
            } catch (const std::exception&) {
                session.inputSize = -1;  // not every stream knows; the output cap still holds
            }
        }
        session.in = InputStream;
        session.out = OutputStream;
        return;
    }

    // For compression the input's status is read before it is opened, so a non-regular input is
    // refused with the size message.
    if (compressing && !FileSize(InputFile, session.inputSize))
        throw ELzrw1Exception("Lzrw1 compression : Failed to obtain the size of : " + InputFile);
    try {
        session.inFile = std::make_unique<TFileStream>(InputFile, fmOpenRead | fmShareDenyWrite);
        // Overwrites the earlier size with the opened stream's own size, which is the one used
        // from here on.
        session.inputSize = session.inFile->Size();
    } catch (const std::exception&) {
        throw ELzrw1Exception("Lzrw1 (de)compression : Failed to open input file : " + InputFile);
    }
    // Creating the output truncates it: never when it is the input itself.
    if (session.inFile->Status().SameFileAs(plat::FileStatus(OutputFile)))
        throw ELzrw1Exception("Lzrw1 (de)compression : Failed to open output file : " + OutputFile);
    try {
        // A new output gets mode 0600; the text of EFCreateError travels on as the second argument
        // of ELzrw1WriteError.
        session.outFile = std::make_unique<TFileStream>(OutputFile, fmCreate, 0600);
    } catch (const EFCreateError& e) {
        throw ELzrw1WriteError("Lzrw1 (de)compression : Failed to open output file : " + OutputFile,
                               e.what());
    } catch (const std::exception&) {
        throw ELzrw1Exception("Lzrw1 (de)compression : Failed to open output file : " + OutputFile);
    }
    // Set only after creation succeeds, so a failed open never deletes a file this run did not
    // make.
    session.createdOutput = true;
    session.in = session.inFile.get();
    session.out = session.outFile.get();
}

void Tlzrw1::Cleanup(Session& session, bool failed) {
    session.inFile.reset();
    session.outFile.reset();
    // Files are closed first; on success the output stays.
    if (failed && session.createdOutput) plat::RemoveFile(OutputFile);
}

void Tlzrw1::WriteChecked(Session& session, const void* data, size_t count) {
    try {
        // A short write (a disk nearly full) is no failure yet: the next one tells.
        session.out->WriteBuffer(data, static_cast<int64_t>(count));
    } catch (const std::exception& e) {
        if (UseStream) throw ELzrw1WriteError("Lzrw1 : Error writing to output stream !", e.what());
        throw ELzrw1WriteError("Lzrw1 : Error writing to output file : " + OutputFile, e.what());
    }
    bytesOut_ += static_cast<int64_t>(count);
    ProcessMessagesIfAsked(session);
}

void Tlzrw1::ReadChecked(Session& session, void* data, size_t count) {
    size_t got = 0;
    try {
        got = ReadUpTo(*session.in, static_cast<uint8_t*>(data), count);
    } catch (const std::exception&) {
        // An exception counts as zero bytes read, so it is reported with the same message as a
        // short read.
        got = 0;
    }
    if (got != count) {
        if (UseStream) throw ELzrw1Exception("Lzrw1 : Error reading from input stream !");
        throw ELzrw1Exception("Lzrw1 : Error reading from input file : " + InputFile);
    }
    // bytesIn_ grows only after the full count has arrived.
    bytesIn_ += static_cast<int64_t>(count);
}

int64_t Tlzrw1::Compress(bool ProcessMessages) {
    TCompressMode mode = CompressMode;
    // Auto is resolved here. For an input below the sampling minimum, Advise also writes Good into
    // CompressMode.
    if (mode == TCompressMode::Auto) mode = Advise();
    bytesIn_ = 0;
    bytesOut_ = 0;
    Session session;
    session.owner = this;
    session.processMessages = ProcessMessages;
    try {
        // Only Fast needs the two block buffers; LZH reads and writes through the callbacks.
        if (mode == TCompressMode::Fast) {
            session.inBuffer =
                AllocateBuffer("Lzrw1 (de)compression : Failed to get memory for I/O buffers !");
            session.outBuffer =
                AllocateBuffer("Lzrw1 (de)compression : Failed to get memory for I/O buffers !");
        }
        Open(session, true);
        // The size field has 32 bits: a larger input would be announced wrongly.
        if (session.inputSize < 0 || session.inputSize > 0xFFFFFFFFll)
            throw ELzrw1Exception("Lzrw1 compression : the input is larger than 4 GiB - 1 bytes !");
        // The cast is exact after the check: 4,294,967,295 passes, 4,294,967,296 is refused.
        const auto originalSize = static_cast<uint32_t>(session.inputSize);
        if (mode == TCompressMode::Fast)
            CompressLZRW(session, originalSize);
        else
            CompressLZH(session, originalSize);
        Cleanup(session, false);
    } catch (...) {
        // Advise runs before the try block, so its failures leave no session to clean up.
        Cleanup(session, true);
        throw;
    }
    // Counts every byte written, header included.
    return bytesOut_;
}

// The engine's input: whole buffers from the input, up to the session's limit.
void Tlzrw1::LzhRead(void* context, uint8_t* buffer, uint16_t count, uint16_t& actual) {
    // context is the Session handed to Pack or Unpack; its owner leads back to the component.
    auto& session = *static_cast<Session*>(context);
    Tlzrw1& self = *session.owner;
    // Never asks past the read limit: with a limit of 10 and a count of 4096, only 10 bytes are
    // read.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, session.readLimit));
    size_t got = 0;
    try {
        got = ReadUpTo(*session.in, buffer, want);
    } catch (const std::exception&) {
        if (self.UseStream) throw ELzrw1Exception("Lzrw1 : Error reading from input stream ! (LZH)");
        throw ELzrw1Exception("Lzrw1 : Error reading from input file : " + self.InputFile + " (LZH)");
    }
    // Once the limit reaches 0, every later request asks for nothing.
    session.readLimit -= got;
    self.bytesIn_ += static_cast<int64_t>(got);
    actual = static_cast<uint16_t>(got);
    self.ProcessMessagesIfAsked(session);
}

void Tlzrw1::LzhWrite(void* context, const uint8_t* buffer, uint16_t count, uint16_t& actual) {
    auto& session = *static_cast<Session*>(context);
    session.owner->WriteChecked(session, buffer, count);
    // The full count is reported as written; a failure arrives as an exception from WriteChecked.
    actual = count;
}

void Tlzrw1::CompressLZH(Session& session, uint32_t originalSize) {
    uint8_t header[8];
    std::memcpy(header, kIdLZH, 4);
    plat::PutLE(header + 4, originalSize);
    WriteChecked(session, header, 8);

    // Only the announced bytes are compressed, even when the input grows meanwhile.
    session.readLimit = originalSize;
    uint32_t textSize = 0;
    // Pack fills textSize, which is compared with the announced size below.
    lzh_->Pack(textSize, LzhWrite, &session, LzhRead, &session);
    // The header announced the input's size; an input that ends before it (a file
    // read fails the same way as it ends) must not yield a stream that looks whole.
    if (textSize != originalSize) {
        if (UseStream) throw ELzrw1Exception("Lzrw1 : Error reading from input stream ! (LZH)");
        throw ELzrw1Exception("Lzrw1 : Error reading from input file : " + InputFile + " (LZH)");
    }
}

void Tlzrw1::CompressLZRW(Session& session, uint32_t originalSize) {
    uint8_t header[8];
    std::memcpy(header, kIdLZRW, 4);
    plat::PutLE(header + 4, originalSize);
    WriteChecked(session, header, 8);

    uint64_t left = originalSize;
    uint64_t total = 0;
    for (;;) {
        // Never reads past the announced size, even if the input grows during the run.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferSize, left));
        size_t got = 0;
        try {
            got = ReadUpTo(*session.in, session.inBuffer.data(), want);
        } catch (const std::exception&) {
            if (UseStream) throw ELzrw1Exception("Lzrw1 : Error reading from input stream ! (LZRW1/KH)");
            throw ELzrw1Exception("Lzrw1 : Error reading from input file : " + InputFile + " (LZRW1/KH)");
        }
        left -= got;
        total += got;
        bytesIn_ += static_cast<int64_t>(got);
        ProcessMessagesIfAsked(session);
        // A block is written as a 16-bit little-endian length in the first two bytes of outBuffer,
        // followed by the coded bytes.
        const uint16_t length =
            lzr_->Compress(session.inBuffer.data(), session.outBuffer.data() + 2, static_cast<uint16_t>(got));
        plat::PutLE(session.outBuffer.data(), length);
        WriteChecked(session, session.outBuffer.data(), length + 2u);
        // A full block is always followed by another read, so an input that is an exact multiple
        // of 32768 ends with an empty block: 65536 bytes give blocks of 32768, 32768 and 0 bytes.
        // The decoder stops at the first block that produces less than TLZR::kBlockSize.
        if (got < kBufferSize) break;
    }
    // A total below the announced size means the input ended early.
    if (total != originalSize) {
        if (UseStream) throw ELzrw1Exception("Lzrw1 : Error reading from input stream ! (LZRW1/KH)");
        throw ELzrw1Exception("Lzrw1 : Error reading from input file : " + InputFile + " (LZRW1/KH)");
    }
}

int64_t Tlzrw1::Decompress(bool ProcessMessages, int64_t MaxOutputSize) {
    bytesIn_ = 0;
    bytesOut_ = 0;
    Session session;
    session.owner = this;
    session.processMessages = ProcessMessages;
    try {
        Open(session, false);
        uint8_t id[4];
        // Only the identifier is read here; each worker reads the size field itself.
        ReadChecked(session, id, 4);
        const std::optional<TCompressMode> method = MethodOf(id);
        // An empty optional compares unequal to both modes, so an unknown identifier falls through
        // to the error branches.
        if (method == TCompressMode::Fast) {
            DecompressLZRW(session, MaxOutputSize);
        } else if (method == TCompressMode::Good) {
            DecompressLZH(session, MaxOutputSize);
        } else if (UseStream) {
            throw ELzrw1Exception("Lzrw1 decompression : input stream contains no valid header !");
        } else {
            throw ELzrw1Exception(InputFile + " : Lzrw1 decompression : this file has no valid header !");
        }
        Cleanup(session, false);
    } catch (...) {
        Cleanup(session, true);
        throw;
    }
    // Here the count is of decompressed bytes only, since no header is written.
    return bytesOut_;
}

namespace {

void CheckAllowed(uint32_t originalSize, int64_t maxOutputSize) {
    // Originalsize 1000 with a maximum of 999 throws; a negative maximum refuses every size, 0
    // included.
    if (static_cast<int64_t>(originalSize) > maxOutputSize)
        throw ELzrw1Exception("Lzrw1 decompression : the original size exceeds the allowed maximum !");
}

// What no body of the input's length can expand to is refused before anything
// is decoded; a stream of unknown length is held to the caller's limit only.
bool BodyCannotHold(int64_t inputSize, TCompressMode method, uint32_t originalSize) {
    return inputSize >= 0 &&
           originalSize > MaxExpandedSize(method, static_cast<uint64_t>(std::max<int64_t>(inputSize - 8, 0)));
}

}  // namespace

void Tlzrw1::DecompressLZH(Session& session, int64_t maxOutputSize) {
    uint8_t size[4];
    ReadChecked(session, size, 4);
    const auto originalSize = plat::GetLE<uint32_t>(size);
    CheckAllowed(originalSize, maxOutputSize);
    if (BodyCannotHold(session.inputSize, TCompressMode::Good, originalSize))
        throw ELzrw1Exception("Lzrw1 (LZH decompression) : the compressed data ends early !");

    try {
        // readLimit stays at its maximum here; the engine's overrun and truncation errors are
        // mapped to this component's messages.
        lzh_->Unpack(originalSize, LzhWrite, &session, LzhRead, &session);
    } catch (const ElzhOverrun&) {
        throw ELzrw1Exception("Lzrw1 (LZH decompression) : Original and compressed sizes do not match !");
    } catch (const ElzhTruncated&) {
        throw ELzrw1Exception("Lzrw1 (LZH decompression) : the compressed data ends early !");
    }
    // Covers an engine run that ends without error but writes fewer bytes than announced.
    if (bytesOut_ != static_cast<int64_t>(originalSize))
        throw ELzrw1Exception("Lzrw1 (LZH decompression) : Original and compressed sizes do not match !");
}

void Tlzrw1::DecompressLZRW(Session& session, int64_t maxOutputSize) {
    static const char* const kMismatch =
        "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !";
    uint8_t size[4];
    ReadChecked(session, size, 4);
    const auto originalSize = plat::GetLE<uint32_t>(size);
    CheckAllowed(originalSize, maxOutputSize);
    if (BodyCannotHold(session.inputSize, TCompressMode::Fast, originalSize))
        throw ELzrw1Exception("Lzrw1 (decompression LZRW1/KH) : the compressed data ends early !");
    session.inBuffer = AllocateBuffer("Lzrw1 (de)compression : Failed to get memory for I/O buffers !");
    session.outBuffer = AllocateBuffer("Lzrw1 (de)compression : Failed to get memory for I/O buffers !");

    // Starting at a full block makes the loop read at least one block.
    unsigned produced = TLZR::kBlockSize;
    while (produced == TLZR::kBlockSize) {
        uint8_t lengthBytes[2];
        ReadChecked(session, lengthBytes, 2);
        const unsigned length = plat::GetLE<uint16_t>(lengthBytes);
        // Any length above kBlockSize + 1 is refused before it is read into inBuffer.
        if (length > TLZR::kBlockSize + 1u)
            throw ELzrw1Exception("Lzrw1 (decompression LZRW1/KH) : block length out of range !");
        ReadChecked(session, session.inBuffer.data(), length);
        ProcessMessagesIfAsked(session);
        try {
            produced = lzr_->Decompress(session.inBuffer.data(), session.outBuffer.data(),
                                        static_cast<uint16_t>(length));
        } catch (const ELzrw1KHCompressor&) {
            throw ELzrw1Exception("Lzrw1 (decompression LZRW1/KH) : corrupt compressed block !");
        }
        // Checked before the write, so output never goes past the announced size.
        if (bytesOut_ + produced > static_cast<int64_t>(originalSize)) throw ELzrw1Exception(kMismatch);
        WriteChecked(session, session.outBuffer.data(), produced);
    }
    // A stream whose last block arrives before the announced size is reached is refused here.
    if (bytesOut_ != static_cast<int64_t>(originalSize)) throw ELzrw1Exception(kMismatch);
}

TCompressMode Tlzrw1::Advise() {
    int64_t remembered = 0;
    if (UseStream) {
        try {
            if (!InputStream) throw ELzrw1Exception("");
            // Remembered so that restore can seek back to it once sampling is done.
            remembered = InputStream->Position();
        } catch (const std::exception&) {
            throw ELzrw1Exception("Lzrw1 edvise : can not initialize the input stream!");
        }
    }
    std::vector<uint8_t> source;
    std::vector<uint8_t> target;
    try {
        source.resize(kBufferAllocation);
        target.resize(kBufferAllocation);
    } catch (const std::bad_alloc&) {
        throw ELzrw1Exception("Lzrw1 advise : Error getting I/O buffers");
    }

    int64_t size = 0;
    std::unique_ptr<TFileStream> file;
    TStream* in = nullptr;
    if (UseStream) {
        try {
            size = InputStream->Size();
        } catch (const std::exception&) {
            throw ELzrw1Exception("Lzrw1 advise : can not get size of inputstream !");
        }
        try {
            // Sampling seeks to absolute offsets from the start of the stream, not from its
            // current position.
            InputStream->Seek(0, TSeekOrigin::Beginning);
        } catch (const std::exception&) {
            throw ELzrw1Exception("Lzrw1 edvise : can not initialize the input stream!");
        }
        in = InputStream;
    } else {
        if (!FileSize(InputFile, size))
            throw ELzrw1Exception("Lzrw1 advise : can not get the size of : " + InputFile);
        try {
            file = std::make_unique<TFileStream>(InputFile, fmOpenRead | fmShareDenyWrite);
        } catch (const std::exception&) {
            throw ELzrw1Exception("Lzrw1 advise : can open input file : " + InputFile);
        }
        in = file.get();
    }

    auto restore = [&] {
        if (UseStream) {
            try {
                InputStream->Seek(remembered, TSeekOrigin::Beginning);
            } catch (const std::exception&) {
            }
        }
    };

    if (size < kAdviseMinimum) {
        restore();
        CompressMode = TCompressMode::Good;
        return TCompressMode::Good;
    }

    // Samples at one third and two thirds of the size, rounded down to a multiple of 32768: a size
    // of 300000 gives 98304 and 196608.
    const int64_t offsets[2] = {(size / 3) & ~int64_t{32767}, (size * 2 / 3) & ~int64_t{32767}};
    int64_t sampled = 0;
    int64_t compressed = 0;
    try {
        for (const int64_t offset : offsets) {
            size_t got = 0;
            try {
                in->Seek(offset, TSeekOrigin::Beginning);
                got = ReadUpTo(*in, source.data(), kBufferSize);
            } catch (const std::exception&) {
                if (UseStream) throw ELzrw1Exception("Lzrw1 advise : input stream read error !");
                throw ELzrw1Exception("Lzrw1 advise : read error on input file : " + InputFile);
            }
            sampled += static_cast<int64_t>(got);
            compressed += lzr_->Compress(source.data(), target.data(), static_cast<uint16_t>(got));
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // Chooses Good when Fast shrinks the samples too little. With a Threshold of 50 and 65536
    // bytes sampled, 40000 compressed bytes choose Good and 30000 choose Fast.
    return compressed >= Threshold * sampled / 100 ? TCompressMode::Good : TCompressMode::Fast;
}

// ---- one run of the component

TCompressedHeader ReadCompressedHeader(TStream& input) {
    uint8_t header[8];
    // Consumes the eight header bytes from the stream; no component is involved.
    if (input.ReadUpTo(header, 8) != 8) throw ELzrw1Exception("Lzrw1 : Error reading from input stream !");
    const std::optional<TCompressMode> method = MethodOf(header);
    if (!method) throw ELzrw1Exception("Lzrw1 decompression : input stream contains no valid header !");
    // Returns the method and the announced size, with the stream left just after the header.
    return {*method, plat::GetLE<uint32_t>(header + 4)};
}

uint64_t MaxExpandedSize(TCompressMode Method, uint64_t BodySize) {
    // The bound that BodyCannotHold tests the announced size against.
    return Method == TCompressMode::Fast ? TLZR::MaxTextSize(BodySize) : TLZH::MaxTextSize(BodySize);
}

int64_t CompressStream(TStream& input, TStream& output, TCompressMode mode) {
    Tlzrw1 lz;
    lz.UseStream = true;
    lz.CompressMode = mode;
    lz.InputStream = &input;
    lz.OutputStream = &output;
    return lz.Compress();
}

int64_t DecompressStream(TStream& input, TStream& output, int64_t maxOutputSize) {
    Tlzrw1 lz;
    lz.UseStream = true;
    lz.InputStream = &input;
    lz.OutputStream = &output;
    return lz.Decompress(false, maxOutputSize);
}

int64_t CompressFile(const std::string& input, const std::string& output, TCompressMode mode,
                     const std::function<void()>& OnProgress) {
    Tlzrw1 lz;
    lz.CompressMode = mode;
    lz.InputFile = input;
    lz.OutputFile = output;
    lz.OnProcessMessages = OnProgress;
    // The progress hook runs only when one is given.
    return lz.Compress(static_cast<bool>(OnProgress));
}

int64_t DecompressFile(const std::string& input, const std::string& output, int64_t maxOutputSize) {
    Tlzrw1 lz;
    lz.InputFile = input;
    lz.OutputFile = output;
    return lz.Decompress(false, maxOutputSize);
}
