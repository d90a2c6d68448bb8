#pragma once
// Byte streams of the class library: a common interface with read, write, seek
// and size, a growable memory stream (optionally one that wipes every buffer it
// lets go) and a file stream over an operating-system descriptor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Exception.h"
#include "platform/Files.h"

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Move up to count bytes; return how many moved (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::Beginning); }
    int64_t Remaining() { return Size() - Position(); }

    // Exactly count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    // Up to count bytes: fewer only when the stream ends first. Returns how many.
    int64_t ReadUpTo(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source; count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    // A wiped stream is for plain images that may hold secrets: every buffer it lets
    // go (when it grows, shrinks, is cleared or destroyed) is wiped first. Bytes
    // handed out by TakeBytes are the taker's to wipe.
    static constexpr struct TWiped {
    } Wiped{};

    TMemoryStream() = default;
    explicit TMemoryStream(TWiped) : wipe_(true) {}
    TMemoryStream(const void* data, size_t count);
    ~TMemoryStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    // The same moves without virtual dispatch, for callers that know they hold
    // exactly a memory stream (the object streamer's hot path).
    void WriteDirect(const void* buffer, size_t count) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (pos_ == data_.size() && !wipe_) {
            data_.insert(data_.end(), p, p + count);
            pos_ += count;
        } else {
            Write(buffer, static_cast<int64_t>(count));
        }
    }
    // All count bytes, or nothing and false.
    bool ReadDirect(void* buffer, size_t count) {
        if (pos_ > data_.size() || count > data_.size() - pos_) return false;
        if (count) std::memcpy(buffer, data_.data() + pos_, count);
        pos_ += count;
        return true;
    }
    // The next count bytes where they lie, stepping past them; nullptr (and no
    // step) when fewer are left. Valid until the stream next changes.
    const uint8_t* TakeDirect(size_t count) {
        if (pos_ > data_.size() || count > data_.size() - pos_) return nullptr;
        const uint8_t* p = data_.data() + pos_;
        pos_ += count;
        return p;
    }
    int64_t RemainingDirect() const {
        return pos_ < data_.size() ? static_cast<int64_t>(data_.size() - pos_) : 0;
    }

    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    std::vector<uint8_t> TakeBytes();
    bool IsWiped() const { return wipe_; }

    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);

private:
    // Room for size bytes without the vector moving them behind our back.
    void Reserve(size_t size);
    void WipeAll();

    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    bool wipe_ = false;
};

// Open modes, as the class library spells them: one access mode, optionally or'ed
// with a share mode. fmCreate creates or truncates and opens for reading and writing.
// fmOpenOrCreate, or'ed with an access mode, creates a missing file and never
// truncates an existing one.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmOpenOrCreate = 0x0100,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // permissions apply only to a file that fmCreate or fmOpenOrCreate makes (0600 for secrets).
    TFileStream(const std::string& fileName, uint32_t mode, unsigned permissions = 0666);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;

    // Pushes what was written down to the disk.
    void Flush();
    const std::string& FileName() const { return fileName_; }
    // What the open file is (its size, its time, its identity).
    plat::TFileStatus Status() const { return plat::FileStatus(fd_); }

private:
    std::string fileName_;
    plat::Descriptor fd_;
};
