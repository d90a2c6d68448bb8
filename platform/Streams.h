#pragma once
// Byte streams of the class library: a common interface with read, write, seek
// and size, a growable memory stream and a file stream over a POSIX descriptor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Exception.h"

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
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source; count 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const void* data, size_t count);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    // The same moves without virtual dispatch, for callers that know they hold
    // exactly a memory stream (the object streamer's hot path).
    void WriteDirect(const void* buffer, size_t count) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (pos_ == data_.size()) {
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
    int64_t RemainingDirect() const {
        return pos_ < data_.size() ? static_cast<int64_t>(data_.size() - pos_) : 0;
    }

    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    std::vector<uint8_t> TakeBytes();

    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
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
    int Handle() const { return fd_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

// Makes the entries of a folder (names created, renamed or removed in it) durable.
// A folder that cannot be opened or flushed raises EWriteError.
void SyncFolder(const std::string& folder);
