#include "foundation/IOUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/SecureRandom.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Closes a descriptor when the scope ends unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result: on some file systems a failed write shows only here.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Writes all bytes or answers the error number.
int WriteAll(int fd, const uint8_t* p, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

// Opens a regular file for reading, or raises the "Cannot open " error.
int OpenRegularForReading(const std::string& fileName, struct stat& st) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open " + fileName);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFOpenError("Cannot open " + fileName);
    }
    return fd;
}

std::string RandomHex(size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::vector<uint8_t> raw(bytes);
    plat::SecureRandomBytes(raw.data(), raw.size());
    std::string text;
    for (const uint8_t b : raw) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Moves a regular file to another file system: copy to a target that must not exist,
// flush it, then delete the original. A failure removes the partial copy.
void CopyAcross(const std::string& oldName, const std::string& newName) {
    const std::string action = "Cannot move " + Quoted(oldName) + " to " + Quoted(newName);
    Descriptor source(::open(oldName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (source.get() < 0 || ::fstat(source.get(), &st) != 0) throw EOSError(errno, action);
    Descriptor target(::open(newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             static_cast<mode_t>(st.st_mode & 07777)));
    if (target.get() < 0) throw EOSError(errno, action);
    int err = 0;
    std::vector<uint8_t> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(source.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        if ((err = WriteAll(target.get(), block.data(), static_cast<size_t>(n))) != 0) break;
    }
    if (err == 0 && ::fsync(target.get()) != 0) err = errno;
    if (err == 0 && target.Close() != 0) err = errno;
    if (err != 0) {
        ::unlink(newName.c_str());
        throw EOSError(err, action);
    }
    if (::unlink(oldName.c_str()) != 0) throw EOSError(errno, action);
}

}  // namespace

EOSError::EOSError(int errorCode, const std::string& action)
    : Exception(action + ". " + SysErrorMessage(errorCode) + " (code " + std::to_string(errorCode) + ")"),
      errorCode_(errorCode) {}

std::string SysErrorMessage(int errorCode) {
    char buffer[512];
    const char* text = ::strerror_r(errorCode, buffer, sizeof buffer);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return {};
    return text;
}

std::string GetLastErrorText() {
    return SysErrorMessage(errno);
}

std::string GetTempDir() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec || dir.empty()) return "/tmp/";
    return WithSeparator(dir.string());
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix) {
    const std::string dir = folder.empty() ? GetTempDir() : WithSeparator(folder);
    static constexpr char suffix[] = ".tmp";
    std::string name = dir + prefix + "XXXXXX" + suffix;
    const int fd = ::mkostemps(name.data(), sizeof suffix - 1, O_CLOEXEC);
    if (fd < 0) throw EOSError(errno, "Cannot create a temporary file in " + Quoted(dir));
    ::close(fd);
    return name;
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& prefix,
                               const std::string& extension) {
    return MakeUniqueFileName(folder, prefix, extension, plat::SecureRandomBelow(0x100000));
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& prefix,
                               const std::string& extension, uint64_t firstNumber) {
    const std::string dir = folder.empty() ? GetTempDir() : folder;
    uint64_t number = firstNumber;
    // As many tries as there are five-digit numbers: a folder that full is a fault.
    for (uint32_t tries = 0; tries < 0x100000; ++tries, ++number) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%.5llx", static_cast<unsigned long long>(number));
        std::string name = dir + prefix + digits + extension;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) throw EOSError(errno, "Cannot create " + Quoted(name));
    }
    throw EOSError(EEXIST, "No free file name for " + Quoted(dir + prefix + "#####" + extension));
}

int64_t GetFileSize64(const std::string& fileName) {
    struct stat st {};
    Descriptor fd(OpenRegularForReading(fileName, st));
    return static_cast<int64_t>(st.st_size);
}

void EmptyDirectory(const std::string& folder) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        if (!statError && !fs::is_directory(status)) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

void ForceDirectories(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories reports nothing for a file of that name standing in the way.
    if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw EOSError(ec.value(), "Cannot create the folder " + Quoted(folder));
}

void MoveFileChecked(const std::string& oldName, const std::string& newName) {
    const std::string action = "Cannot move " + Quoted(oldName) + " to " + Quoted(newName);
    if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    struct stat st {};
    if (err == EXDEV) {
        if (::lstat(oldName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return CopyAcross(oldName, newName);
        throw EOSError(err, action);
    }
    if (err != EINVAL && err != ENOSYS) throw EOSError(err, action);
    // The file system cannot rename without replacing.
    if (::lstat(oldName.c_str(), &st) != 0) throw EOSError(errno, action);
    if (!S_ISDIR(st.st_mode)) {
        if (::link(oldName.c_str(), newName.c_str()) == 0) {
            if (::unlink(oldName.c_str()) != 0) throw EOSError(errno, action);
            return;
        }
        if (errno == EEXIST || errno == EXDEV) throw EOSError(errno, action);
    }
    if (::lstat(newName.c_str(), &st) == 0) throw EOSError(EEXIST, action);
    if (::rename(oldName.c_str(), newName.c_str()) != 0) throw EOSError(errno, action);
}

std::vector<uint8_t> ReadFileToBuffer(const std::string& fileName) {
    struct stat st {};
    Descriptor fd(OpenRegularForReading(fileName, st));
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > std::numeric_limits<size_t>::max() / 2)
        throw EReadError("Cannot read " + Quoted(fileName) + ". The file is too large");
    const auto size = static_cast<size_t>(st.st_size);
    std::vector<uint8_t> buffer(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), buffer.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError("Cannot read " + Quoted(fileName) + ". " + GetLastErrorText());
        if (n == 0)
            throw EReadError("Cannot read " + Quoted(fileName) + ". It ended after " + std::to_string(done) +
                             " of " + std::to_string(size) + " bytes");
        done += static_cast<size_t>(n);
    }
    return buffer;
}

void WriteBufferToFile(const std::string& fileName, const void* buffer, size_t size, unsigned permissions) {
    plat::WriteFileAtomic(fileName, buffer, size, permissions);
}

void WriteBufferToFile(const std::string& fileName, const std::vector<uint8_t>& buffer,
                       unsigned permissions) {
    plat::WriteFileAtomic(fileName, buffer.data(), buffer.size(), permissions);
}

namespace plat {

void WriteFileAtomic(const std::string& fileName, const void* data, size_t size, unsigned permissions) {
    const fs::path target(fileName);
    const std::string base = target.filename().string();
    if (base.empty() || base == "." || base == "..")
        throw EFCreateError("Cannot create file " + Quoted(fileName) + ". It names a folder");
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

    // A hidden name of its own in the same folder, so that the rename stays on one file
    // system and no reader of the folder mistakes it for the real file.
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        std::string name(".");
        name.append(base, 0, 200).append(".").append(RandomHex(6)).append(".tmp");
        temp = (dir / name).string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
        if (fd < 0 && (errno != EEXIST || tries >= 8))
            throw EFCreateError("Cannot create file " + Quoted(fileName) + ". " + GetLastErrorText());
    }
    Descriptor file(fd);
    int err = WriteAll(file.get(), static_cast<const uint8_t*>(data), size);
    if (err == 0 && ::fsync(file.get()) != 0) err = errno;
    if (err == 0 && file.Close() != 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), fileName.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw EWriteError("Cannot write " + Quoted(fileName) + ". " + SysErrorMessage(err));
    }
    // Make the rename itself durable. The new content is already in place, so a folder
    // that cannot be synced is not reported as a failed write.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void WriteFileAtomic(const std::string& fileName, std::string_view data, unsigned permissions) {
    WriteFileAtomic(fileName, data.data(), data.size(), permissions);
}

}  // namespace plat

// ---- TTempFiles

TTempFiles::~TTempFiles() {
    for (const auto& name : names_)
        Remove(name);
}

std::string TTempFiles::Add(std::string name) {
    names_.push_back(name);
    return name;
}

void TTempFiles::Remove(const std::string& name) {
    std::error_code ec;
    fs::remove(name, ec);
}
