#include "crypto/WispStreamer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"

namespace {

void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

// ---- TWipedMemoryStream

TWipedMemoryStream::~TWipedMemoryStream() {
    Release();
}

int64_t TWipedMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    const size_t n = std::min(static_cast<size_t>(count), size_ - pos_);
    std::memcpy(buffer, data_.get() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
}

int64_t TWipedMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    if (pos_ + n > size_) Resize(pos_ + n);
    std::memcpy(data_.get() + pos_, buffer, n);
    pos_ += n;
    return count;
}

int64_t TWipedMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::Beginning ? 0
                         : origin == TSeekOrigin::Current ? static_cast<int64_t>(pos_)
                                                          : static_cast<int64_t>(size_);
    if (base + offset < 0) throw EStreamError("Seek before the start of a memory stream");
    pos_ = static_cast<size_t>(base + offset);
    return base + offset;
}

void TWipedMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative memory stream size");
    Resize(static_cast<size_t>(newSize));
    pos_ = std::min(pos_, size_);
}

void TWipedMemoryStream::Resize(size_t size) {
    if (size > capacity_) {
        const size_t capacity = std::max(size, capacity_ + capacity_ / 2 + 256);
        auto fresh = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        const size_t keep = size_;
        if (keep) std::memcpy(fresh.get(), data_.get(), keep);
        Release();
        data_ = std::move(fresh);
        capacity_ = capacity;
        size_ = keep;
    }
    if (size > size_) std::memset(data_.get() + size_, 0, size - size_);
    size_ = size;
}

void TWipedMemoryStream::Release() {
    if (data_) OPENSSL_cleanse(data_.get(), capacity_);
    data_.reset();
    size_ = capacity_ = 0;
}

TWispStreamer& AsWispStreamer(TStreamer& streamer) {
    auto* wisp = dynamic_cast<TWispStreamer*>(&streamer);
    if (!wisp) throw EStreamError("Big integers and enumerations need a TWispStreamer");
    return *wisp;
}

void TWispStreamer::WriteSign(bool positive) {
    WriteTag('S');
    const char sign = positive ? '+' : '-';
    WriteBuffer(&sign, 1);
}

bool TWispStreamer::ReadSign() {
    CheckTag('S', "Sign");
    char sign = 0;
    ReadBuffer(&sign, 1);
    return sign == '+';
}

void TWispStreamer::WriteHugeInt(const TBigInt& value) {
    WriteTag('F');
    WriteSign(!value.IsNegative());
    std::vector<uint32_t> digits = value.Digits();
    std::vector<uint8_t> bytes(8 * (digits.size() + 1));
    PutLE(bytes.data(), digits.size(), 8);
    for (size_t i = 0; i < digits.size(); ++i)
        PutLE(bytes.data() + 8 * (i + 1), digits[i], 8);
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    OPENSSL_cleanse(digits.data(), digits.size() * sizeof(uint32_t));
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

TBigInt TWispStreamer::ReadHugeInt() {
    CheckTag('F', "HugeInt");
    const bool positive = ReadSign();
    uint8_t word[8];
    ReadBuffer(word, 8);
    const auto count = static_cast<int64_t>(GetLE(word, 8));
    // The count comes from a file or a peer: bound it before making room.
    if (count < 0 || count > MaxHugeIntDigits || count > Remaining() / 8)
        throw EStreamError("Bad big integer: " + std::to_string(count) + " digits");
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 8);
    ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::vector<uint32_t> digits(static_cast<size_t>(count));
    bool inRange = true;
    for (size_t i = 0; i < digits.size(); ++i) {
        const uint64_t d = GetLE(bytes.data() + 8 * i, 8);
        inRange = inRange && d <= 0x7FFFFFFF;
        digits[i] = static_cast<uint32_t>(d);
    }
    TBigInt value;
    if (inRange) value = TBigInt::FromDigits(!positive, digits);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(digits.data(), digits.size() * sizeof(uint32_t));
    if (!inRange) throw EStreamError("Bad big integer: a digit out of range");
    return value;
}

void TWispStreamer::WriteOrdinal(char tag, uint8_t ordinal) {
    WriteTag(tag);
    uint8_t bytes[4];
    PutLE(bytes, ordinal, 4);
    WriteBuffer(bytes, 4);
}

void TWispStreamer::WriteEnumR(uint8_t ordinal) {
    WriteOrdinal('R', ordinal);
}

int32_t TWispStreamer::ReadEnumOrdinal(int32_t highest, const char* what) {
    uint8_t bytes[4];
    ReadBuffer(bytes, 4);
    const int32_t ordinal = bytes[0];  // only the low byte counts
    if (ordinal > highest) throw EStreamError(std::string("Bad ") + what + " " + std::to_string(ordinal));
    return ordinal;
}

void TWispStreamer::WriteDispatchType(TDispatchType value) {
    WriteOrdinal('D', static_cast<uint8_t>(value));
}

TDispatchType TWispStreamer::ReadDispatchType() {
    CheckTag('D', "Dispatch Type");
    return static_cast<TDispatchType>(
        ReadEnumOrdinal(static_cast<int32_t>(TDispatchType::dtUnclassified), "dispatch type"));
}

void TWispStreamer::WriteSignatureState(TSignatureState value) {
    WriteOrdinal('G', static_cast<uint8_t>(value));
}

TSignatureState TWispStreamer::ReadSignatureState() {
    CheckTag('G', "Signature State");
    return static_cast<TSignatureState>(
        ReadEnumOrdinal(static_cast<int32_t>(TSignatureState::ssNoSignature), "signature state"));
}

void TWispStreamer::SaveDataFile(const std::string& FileName, const TObject* Obj, const std::string& Key) {
    TWipedMemoryStream image;
    MakeDataFileImage(image, Obj, Key);
    WriteDataFileImage(FileName, image);
}

void TWispStreamer::MakeDataFileImage(TWipedMemoryStream& Image, const TObject* Obj, const std::string& Key) {
    {
        TWispStreamer streamer(Image);
        streamer.WriteMarker();
        streamer.WriteObject(Obj);
    }
    EncryptBuffer(Image.Memory(), static_cast<size_t>(Image.Size()), Key);
}

void TWispStreamer::WriteDataFileImage(const std::string& FileName, TWipedMemoryStream& Image) {
    plat::WriteFileAtomic(FileName, Image.Memory(), static_cast<size_t>(Image.Size()), 0600);
}

std::unique_ptr<TObject> TWispStreamer::LoadDataFileOf(const std::string& FileName, const std::string& Key,
                                                       const TClass& expected) {
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return nullptr;  // no file yet
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    }
    TWipedMemoryStream image;
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw EFOpenError("Cannot open file \"" + FileName + "\". Not a regular file");
        image.SetSize(st.st_size);
        size_t got = 0;
        const auto size = static_cast<size_t>(st.st_size);
        while (got < size) {
            const ssize_t n = ::read(fd, image.Memory() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw EReadError("Cannot read file \"" + FileName + "\". " +
                                 (n < 0 ? std::strerror(errno) : "It ended early"));
            got += static_cast<size_t>(n);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);

    // Deciphered in place, and read from that one buffer.
    DecryptBuffer(image.Memory(), static_cast<size_t>(image.Size()), Key);
    TWispStreamer streamer(image);
    if (!streamer.CheckMarker()) throw ENotADataFile("Not a data file");
    return streamer.ReadObjectOf(expected);
}
