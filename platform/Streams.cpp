/*
 * Implements the generic stream helpers on top of four virtual primitives (Read, Write, Seek,
 * SetSize), plus a vector-backed memory stream and a file stream over a POSIX descriptor.
 * ReadBuffer, WriteBuffer, ReadUpTo and CopyFrom loop over those primitives until the count is
 * met. The memory stream keeps a byte vector and a position that may lie past its end. In wiped
 * mode every growth goes through Reserve, so no buffer is released unwiped. The file stream maps
 * the open mode onto open flags and emulates share modes with advisory flock locks.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/Wipe.h"

// The last seek restores the caller's position: at position 10 of a 100-byte stream this returns
// 100 and leaves the position at 10.
int64_t TStream::Size() {
    const int64_t pos = Seek(0, TSeekOrigin::Current);
    const int64_t size = Seek(0, TSeekOrigin::End);
    Seek(pos, TSeekOrigin::Beginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0) throw EReadError("Stream read error");
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Read(p, count);
        // A zero from Read means the stream ended before count bytes came; here that is an error,
        // whereas ReadUpTo stops quietly.
        if (n <= 0) throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0) throw EWriteError("Stream write error");
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = Write(p, count);
        // Treating a zero as failure also keeps a stream that accepts nothing from looping
        // forever.
        if (n <= 0) throw EWriteError("Stream write error");
        p += n;
        count -= n;
    }
}

int64_t TStream::ReadUpTo(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    while (got < count) {
        const int64_t n = Read(p + got, count - got);
        // Exceptions from Read (a file I/O error) still propagate; only an end or a zero count
        // stops early.
        if (n <= 0) break;
        got += n;
    }
    return got;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count < 0) throw EReadError("Stream read error");
    if (count == 0) {
        // Count 0 rewinds the source, so its position is changed even if the caller had set it
        // elsewhere.
        source.SetPosition(0);
        count = source.Size();
    }
    // The chunk is at most 64 KiB: for count 200000 the loop copies three 65536-byte chunks and
    // then 3392 bytes. An empty source gives an empty chunk and no iterations.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

// ---- memory stream

TMemoryStream::TMemoryStream(const void* data, size_t count)
    : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count) {}

TMemoryStream::~TMemoryStream() {
    // Only a wiped stream wipes on destruction; a plain one frees its buffer as is.
    if (wipe_) WipeAll();
}

void TMemoryStream::WipeAll() {
    // The spare capacity may hold bytes of an earlier, longer content.
    data_.resize(data_.capacity());
    plat::WipeContents(data_);
}

void TMemoryStream::Reserve(size_t size) {
    if (size <= data_.capacity()) return;
    std::vector<uint8_t> fresh;
    // Growth is at least 1.5 times plus 256 bytes: with capacity 1000 and a request for 1100, it
    // reserves max(1100, 1756) = 1756, so repeated appends do not reallocate each time.
    fresh.reserve(std::max(size, data_.capacity() + data_.capacity() / 2 + 256));
    // The content is copied before the old buffer is wiped. After the swap, fresh holds the wiped
    // old buffer and frees it at scope end.
    fresh.assign(data_.begin(), data_.end());
    WipeAll();
    data_.swap(fresh);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // A position past the end, which Seek allows, reads nothing.
    if (count <= 0 || pos_ >= data_.size()) return 0;
    const size_t n = std::min(static_cast<size_t>(count), data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Reserving first means the insert or resize below never reallocates on its own, which would
    // free an unwiped buffer.
    if (wipe_) Reserve(pos_ + n);
    if (pos_ == data_.size()) {
        data_.insert(data_.end(), p, p + n);  // appending: no zero fill before the copy
    } else {
        // Writing past the end zero-fills the gap: with size 4, position 10 and 2 bytes written,
        // the size becomes 12 and bytes 4 to 9 are zero.
        if (pos_ + n > data_.size()) data_.resize(pos_ + n);
        std::memcpy(data_.data() + pos_, p, n);
    }
    pos_ += n;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    switch (origin) {
        case TSeekOrigin::Beginning:
            base = 0;
            break;
        case TSeekOrigin::Current:
            base = static_cast<int64_t>(pos_);
            break;
        case TSeekOrigin::End:
            base = static_cast<int64_t>(data_.size());
            break;
    }
    const int64_t target = base + offset;
    if (target < 0) throw EStreamError("Seek before the start of a memory stream");
    pos_ = static_cast<size_t>(target);  // past the end is allowed; a write fills the gap
    return target;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative memory stream size");
    const auto size = static_cast<size_t>(newSize);
    if (wipe_) {
        // Shrinking wipes the cut-off tail before resize drops it; growth goes through Reserve
        // like Write.
        if (size < data_.size()) plat::Wipe(data_.data() + size, data_.size() - size);
        Reserve(size);
    }
    data_.resize(size);
    // The position is clamped so it never points past a shrunken end.
    pos_ = std::min(pos_, data_.size());
}

void TMemoryStream::Clear() {
    if (wipe_) WipeAll();
    data_.clear();
    // Wiped first, then the buffer is released as far as shrink_to_fit does so.
    data_.shrink_to_fit();
    pos_ = 0;
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    // The position is reset so the now-empty stream stays consistent.
    pos_ = 0;
    return std::exchange(data_, {});
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.Size();
    // The buffer is sized first and filled in place; ReadBuffer raises if the source delivers
    // fewer bytes than its size claimed.
    SetSize(size);
    if (size) source.ReadBuffer(data_.data(), size);
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // Deny-write becomes a shared flock, so other readers taking shared locks may still open the
    // file.
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// ---- file stream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode, unsigned permissions)
    : fileName_(fileName) {
    // The high-byte test also catches fmCreate combined with share bits. fmOpenOrCreate (0x0100)
    // does not match. The create path returns before any lock is taken.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        fd_ = plat::Descriptor(::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions));
        if (!fd_.Valid()) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
        return;
    }
    int flags = O_CLOEXEC;
    // Only the low two bits select access; the value 3, like fmOpenRead, opens read-only.
    switch (mode & 0x3) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    if (mode & fmOpenOrCreate) flags |= O_CREAT;
    fd_ = plat::Descriptor(::open(fileName.c_str(), flags, permissions));
    if (!fd_.Valid()) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    // On POSIX a directory can be opened read-only, so it is rejected here by its status.
    if (Status().Directory) {
        fd_.Close();
        throw EFOpenError("Cannot open file \"" + fileName + "\". Is a directory");
    }
    // Share modes are advisory on POSIX: honoured between processes that also lock.
    const uint32_t share = mode & 0xF0;
    if (share == fmShareExclusive || share == fmShareDenyWrite) {
        const int op = (share == fmShareExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        // Only EWOULDBLOCK, another process holding a conflicting lock, rejects the open; other
        // flock failures leave the file open without a lock.
        if (::flock(fd_.Get(), op) != 0 && errno == EWOULDBLOCK) {
            fd_.Close();
            throw EFOpenError("Cannot open file \"" + fileName + "\". The file is in use");
        }
    }
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_.Get(), buffer, static_cast<size_t>(count));
        // Zero is end of file and short counts pass through to the caller's loop; EINTR retries
        // the read.
        if (n >= 0) return n;
        // An I/O error is not the end of the file: callers must not take it for one.
        if (errno != EINTR) throw EReadError("Cannot read \"" + fileName_ + "\". " + std::strerror(errno));
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        // A partial write is returned as is; WriteBuffer loops for the rest.
        const ssize_t n = ::write(fd_.Get(), buffer, static_cast<size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) throw EWriteError("Cannot write \"" + fileName_ + "\". " + std::strerror(errno));
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::Beginning ? SEEK_SET
                       : origin == TSeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
    const off_t r = ::lseek(fd_.Get(), static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError("Seek error on \"" + fileName_ + "\". " + std::strerror(errno));
    return r;
}

int64_t TFileStream::Size() {
    const plat::TFileStatus status = Status();
    // Taken from the descriptor's status rather than by seeking, so the position is not touched.
    if (!status.Exists) throw EStreamError("Cannot get the size of \"" + fileName_ + "\"");
    return status.Size;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fd_.Get(), static_cast<off_t>(newSize)) != 0)
        throw EStreamError("Cannot set the size of \"" + fileName_ + "\". " + std::strerror(errno));
    // ftruncate leaves the offset alone, so a position past the new end is pulled back to it.
    if (Position() > newSize) SetPosition(newSize);
}

void TFileStream::Flush() {
    // fsync, not just a flush of a user-space buffer: the stream itself keeps none.
    if (::fsync(fd_.Get()) != 0) throw EWriteError("Cannot flush \"" + fileName_ + "\". " + std::strerror(errno));
}
