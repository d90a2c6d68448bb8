/*
 * Wraps POSIX file calls in the plat functions, turning each failed call into EOSError,
 * EWriteError or a stream exception whose text names the file. The anonymous helpers hold the
 * shared loops: WriteAll and ForEachBlock retry calls cut short by signals, CopyAcross serves
 * MoveFileNoReplace across file systems, and RandomHex names TAtomicFile's temporaries. A
 * TAtomicFile is constructed, written any number of times, then committed; whether its descriptor
 * is open is its only state, so once Commit or Fail has closed it, Write and Commit refuse and the
 * destructor leaves the file alone. AtomicFileTarget parses exactly the names the constructor
 * builds, from the same constants.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/AtomicTemp.h"
#include "platform/SecureRandom.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Writes all bytes or answers the error number.
int WriteAll(int fd, const uint8_t* p, size_t count) {
    while (count > 0) {
        // A short write returns a count below count; the loop moves past it and writes the rest,
        // and EINTR retries the same call.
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

// Called only for a successful stat; callers whose stat fails return a default TFileStatus, whose
// Exists is false.
plat::TFileStatus StatusOf(const struct stat& st) {
    plat::TFileStatus status;
    status.Exists = true;
    status.Regular = S_ISREG(st.st_mode);
    status.Directory = S_ISDIR(st.st_mode);
    status.SymbolicLink = S_ISLNK(st.st_mode);
    status.Size = static_cast<int64_t>(st.st_size);
    status.ModifiedSeconds = static_cast<int64_t>(st.st_mtime);
    status.Device = static_cast<uint64_t>(st.st_dev);
    status.Inode = static_cast<uint64_t>(st.st_ino);
    return status;
}

// The writer's temporaries: "." + name + "." + hex digits + ".tmp".
constexpr size_t kTempNameChars = 200;
// Six random bytes give twelve hex digits, so a temporary's name is at most 1 + 200 + 1 + 12 + 4 =
// 218 characters, within Linux's 255-byte limit on a file name.
constexpr size_t kTempHexBytes = 6;
constexpr std::string_view kTempSuffix = ".tmp";

std::string RandomHex(size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::vector<uint8_t> raw(bytes);
    plat::SecureRandomBytes(raw.data(), raw.size());
    std::string text;
    for (const uint8_t b : raw) {
        // High nibble first: the byte 0xA5 becomes "a5".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Opened for reading without waiting: a FIFO or a device under the name must not
// hold the caller up before it is found not to be a regular file. The flag changes
// nothing for a regular file.
plat::Descriptor OpenForReading(const std::string& name) {
    return plat::Descriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// Hands each block of an open file to put until the file ends. Answers 0, the error
// number of a failed read, or the first that put answers other than 0.
template <class Put>
int ForEachBlock(int fd, Put put) {
    // Blocks of 64 KiB (1 << 16 bytes); a read returning 0 is the end of the file.
    std::vector<uint8_t> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int err = put(block.data(), static_cast<size_t>(n))) return err;
    }
}

// Moves a regular file to another file system: copy to a target that must not exist,
// flush it, then delete the original. A failure removes the partial copy.
void CopyAcross(const std::string& oldName, const std::string& newName, const std::string& action) {
    plat::Descriptor source = OpenForReading(oldName);
    struct stat st {};
    // The mode comes from the opened descriptor, so it belongs to the file actually copied.
    if (!source.Valid() || ::fstat(source.Get(), &st) != 0) throw EOSError(errno, action);
    plat::Descriptor target(::open(newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                   static_cast<mode_t>(st.st_mode & 07777)));
    if (!target.Valid()) throw EOSError(errno, action);
    int err =
        ForEachBlock(source.Get(), [&](const uint8_t* p, size_t n) { return WriteAll(target.Get(), p, n); });
    // Each step runs only if the one before succeeded, so err holds the first failure; the close
    // is checked because some file systems report a failed write only there.
    if (err == 0 && ::fsync(target.Get()) != 0) err = errno;
    if (err == 0) err = target.CloseChecked();
    if (err != 0) {
        ::unlink(newName.c_str());
        throw EOSError(err, action);
    }
    // The original goes only after the copy is durable; if this unlink fails, both files remain
    // and the error is raised.
    if (::unlink(oldName.c_str()) != 0) throw EOSError(errno, action);
}

}  // namespace

// The message reads action + ". " + the system's text + " (code " + the number + ")"; the text
// part is empty when ErrorText has none.
EOSError::EOSError(int errorCode, const std::string& action)
    : Exception(action + ". " + plat::ErrorText(errorCode) + " (code " + std::to_string(errorCode) + ")"),
      errorCode_(errorCode) {}

namespace plat {

std::string ErrorText(int errorCode) {
    char buffer[512];
    // The GNU form of strerror_r returns a pointer to the text, placed in buffer or elsewhere; a
    // text starting "Unknown error" counts as none.
    const char* text = ::strerror_r(errorCode, buffer, sizeof buffer);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return {};
    return text;
}

TFileStatus FileStatus(const std::string& name, bool followLinks) {
    struct stat st {};
    // lstat reports a link itself, which is the only way SymbolicLink becomes true.
    const int rc = followLinks ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
    return rc == 0 ? StatusOf(st) : TFileStatus{};
}

TFileStatus FileStatus(const Descriptor& fd) {
    struct stat st {};
    return ::fstat(fd.Get(), &st) == 0 ? StatusOf(st) : TFileStatus{};
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::string name = folder + prefix + "XXXXXX" + suffix;
    // mkostemps replaces the six X's in front of the suffix, whose length it is told, and creates
    // the file exclusively with mode 0600; the descriptor closes on return, so only the name is
    // kept.
    Descriptor fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!fd.Valid()) throw EOSError(errno, "Cannot create a temporary file in " + Quoted(folder));
    return name;
}

bool CreateNewFile(const std::string& name) {
    // O_EXCL makes the existence check and the creation one step, so of two callers racing for a
    // name only one gets true.
    Descriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Valid()) return true;
    if (errno == EEXIST) return false;
    throw EOSError(errno, "Cannot create " + Quoted(name));
}

bool RemoveFile(const std::string& name) noexcept {
    return ::unlink(name.c_str()) == 0;
}

void ProbeWritableFolder(const std::string& folder) {
    const std::string action = "Cannot write in " + Quoted(folder);
    // The system's own answer: a file under "name/" is "not a directory".
    struct stat st {};
    // stat follows links, so a link to a folder passes; ENOTDIR is raised by hand for anything
    // else under the name.
    if (::stat(folder.c_str(), &st) != 0) throw EOSError(errno, action);
    if (!S_ISDIR(st.st_mode)) throw EOSError(ENOTDIR, action);
    // O_TMPFILE makes a nameless file in the folder that vanishes when closed; the three errors
    // checked below are those of a system or file system without it.
    Descriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string named;
    if (!fd.Valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // CreateTempFile joins folder and prefix as they stand, so a slash is added when the
        // folder lacks one.
        named = CreateTempFile(folder.back() == '/' ? folder : folder + "/", ".probe", ".tmp");
        fd = Descriptor(::open(named.c_str(), O_WRONLY | O_CLOEXEC));
        // errno is saved around RemoveFile so the exception reports the open, not the unlink; the
        // name goes at once, and an open descriptor still writes to the file.
        const int err = errno;
        RemoveFile(named);
        errno = err;
    }
    if (!fd.Valid()) throw EOSError(errno, action);
    // A byte, not just a name: a full disk still takes empty files.
    const uint8_t byte = 0;
    // The descriptor closes when the function returns, discarding the byte along with the nameless
    // file.
    if (const int err = WriteAll(fd.Get(), &byte, 1)) throw EOSError(err, action);
}

void MoveFileNoReplace(const std::string& oldName, const std::string& newName) {
    const std::string action = "Cannot move " + Quoted(oldName) + " to " + Quoted(newName);
    // RENAME_NOREPLACE checks and renames in one step, failing with EEXIST when newName exists.
    if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    struct stat st {};
    // EXDEV means the names lie on different file systems; only a regular file, not followed
    // through a link, is copied across, and folders or links raise the error.
    if (err == EXDEV) {
        if (::lstat(oldName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return CopyAcross(oldName, newName, action);
        throw EOSError(err, action);
    }
    // EINVAL and ENOSYS mean the flag or the call is unsupported; any other error is final.
    if (err != EINVAL && err != ENOSYS) throw EOSError(err, action);
    // The file system cannot rename without replacing.
    if (::lstat(oldName.c_str(), &st) != 0) throw EOSError(errno, action);
    if (!S_ISDIR(st.st_mode)) {
        // A hard link fails with EEXIST when newName exists, so it keeps the no-replace rule;
        // unlinking the old name then completes the move.
        if (::link(oldName.c_str(), newName.c_str()) == 0) {
            if (::unlink(oldName.c_str()) != 0) throw EOSError(errno, action);
            return;
        }
        // Other link failures, and folders, fall through to a check for newName followed by a
        // plain rename.
        if (errno == EEXIST || errno == EXDEV) throw EOSError(errno, action);
    }
    if (::lstat(newName.c_str(), &st) == 0) throw EOSError(EEXIST, action);
    if (::rename(oldName.c_str(), newName.c_str()) != 0) throw EOSError(errno, action);
}

void RenameOver(const std::string& oldName, const std::string& newName) {
    if (::rename(oldName.c_str(), newName.c_str()) != 0)
        throw EOSError(errno, "Cannot rename " + Quoted(oldName) + " to " + Quoted(newName));
}

void SyncFolder(const std::string& folder) {
    // An empty name stands for the current folder.
    Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) throw EWriteError("Cannot flush the folder \"" + folder + "\". " + ErrorText(errno));
    if (::fsync(fd.Get()) != 0)
        throw EWriteError("Cannot flush the folder \"" + folder + "\". " + ErrorText(errno));
}

bool ReadWholeFile(const std::string& fileName, TMemoryStream& target) {
    const Descriptor fd = OpenForReading(fileName);
    if (!fd.Valid()) {
        if (errno == ENOENT) return false;
        throw EFOpenError("Cannot open " + fileName);
    }
    const TFileStatus status = FileStatus(fd);
    // The status is of the open descriptor, not the name, so the file checked is the one read even
    // if the name is replaced meanwhile.
    if (!status.Regular) throw EFOpenError("Cannot open " + fileName);
    // Sizes above half the range of size_t are refused before SetSize is asked for them.
    if (status.Size < 0 || static_cast<uint64_t>(status.Size) > std::numeric_limits<size_t>::max() / 2)
        throw EReadError("Cannot read " + Quoted(fileName) + ". The file is too large");
    const auto size = static_cast<size_t>(status.Size);
    // Target is resized before reading, so a read failure below leaves it resized with partial
    // content.
    target.SetSize(status.Size);
    target.SetPosition(0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.Get(), target.Memory() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError("Cannot read " + Quoted(fileName) + ". " + ErrorText(errno));
        // A file that shrank after fstat ends early: a 10-byte file cut to 6 raises "It ended
        // after 6 of 10 bytes". Bytes added after fstat are not read.
        if (n == 0)
            throw EReadError("Cannot read " + Quoted(fileName) + ". It ended after " + std::to_string(done) +
                             " of " + std::to_string(size) + " bytes");
        done += static_cast<size_t>(n);
    }
    return true;
}

// ---- atomic rewrites

TAtomicFile::TAtomicFile(const std::string& fileName, unsigned permissions) : fileName_(fileName) {
    const fs::path target(fileName);
    const std::string base = target.filename().string();
    // filename() is empty for a path ending in '/', so "data/" is refused here.
    if (base.empty() || base == "." || base == "..")
        throw EFCreateError("Cannot create file " + Quoted(fileName) + ". It names a folder");
    // A bare name such as "id.dat" has no parent and uses "."; "/a/b.dat" uses "/a".
    folder_ = target.has_parent_path() ? target.parent_path().string() : std::string(".");

    // A hidden name of its own in the same folder, so that the rename stays on one file
    // system and no reader of the folder mistakes it for the real file.
    for (int tries = 0; !fd_.Valid(); ++tries) {
        std::string name(".");
        name.append(base, 0, kTempNameChars).append(".").append(RandomHex(kTempHexBytes)).append(kTempSuffix);
        temp_ = (fs::path(folder_) / name).string();
        fd_ = Descriptor(
            ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions)));
        if (!fd_.Valid() && (errno != EEXIST || tries >= 8))
            throw EFCreateError("Cannot create file " + Quoted(fileName) + ". " + ErrorText(errno));
    }
}

TAtomicFile::~TAtomicFile() {
    // fd_ is still open only when neither Commit nor Fail ran, so a committed file is never
    // removed here.
    if (fd_.Valid()) {
        fd_.Close();
        ::unlink(temp_.c_str());
    }
}

void TAtomicFile::Fail(int errorCode) {
    fd_.Close();
    ::unlink(temp_.c_str());
    // fd_ is closed first, so later Write or Commit calls refuse and the destructor does nothing
    // more.
    throw EWriteError("Cannot write " + Quoted(fileName_) + ". " + ErrorText(errorCode));
}

void TAtomicFile::Write(const void* data, size_t size) {
    if (!fd_.Valid()) throw EWriteError("Cannot write " + Quoted(fileName_) + ". It is closed");
    if (const int err = WriteAll(fd_.Get(), static_cast<const uint8_t*>(data), size)) Fail(err);
}

void TAtomicFile::Commit() {
    if (!fd_.Valid()) throw EWriteError("Cannot write " + Quoted(fileName_) + ". It is closed");
    if (::fsync(fd_.Get()) != 0) Fail(errno);
    // Closed before the rename, so that a failure to close still leaves the old file.
    int err = fd_.CloseChecked();
    if (err == 0 && ::rename(temp_.c_str(), fileName_.c_str()) != 0) err = errno;
    // On a failed close or rename the temporary is removed and the old file stays; fd_ is already
    // closed, so the destructor does not repeat this.
    if (err != 0) {
        ::unlink(temp_.c_str());
        throw EWriteError("Cannot write " + Quoted(fileName_) + ". " + ErrorText(err));
    }
    // Make the rename itself durable. The new content is already in place, so a folder
    // that cannot be synced is not reported as a failed write.
    try {
        SyncFolder(folder_);
    } catch (const EWriteError&) {
    }
}

std::string AtomicFileTarget(std::string_view Name) {
    constexpr size_t hexChars = 2 * kTempHexBytes;
    // "." + at least one character + "." + digits + suffix.
    if (Name.size() < 3 + hexChars + kTempSuffix.size() || Name.front() != '.' ||
        Name.find('/') != std::string_view::npos || !Name.ends_with(kTempSuffix))
        return {};
    // Example: ".a.000000000000.tmp" has the minimum 19 characters (3 + 12 + 4); rest is
    // ".a.000000000000", the dot is at index 15 - 12 - 1 = 2, and target is rest.substr(1, 1),
    // "a".
    const std::string_view rest = Name.substr(0, Name.size() - kTempSuffix.size());
    const std::string_view hex = rest.substr(rest.size() - hexChars);
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    // Checking the dot at a fixed place lets the target itself contain dots.
    if (rest[rest.size() - hexChars - 1] != '.') return {};
    const std::string_view target = rest.substr(1, rest.size() - hexChars - 2);
    // A target over 200 characters cannot come from the writer, which cuts the base to 200.
    if (target.empty() || target.size() > kTempNameChars || target == "." || target == "..") return {};
    return std::string(target);
}

void WriteFileAtomic(const std::string& fileName, const void* data, size_t size, unsigned permissions) {
    // An exception from Write or Commit unwinds through file's destructor, which removes the
    // temporary if it is still open.
    TAtomicFile file(fileName, permissions);
    file.Write(data, size);
    file.Commit();
}

void WriteFileAtomic(const std::string& fileName, std::string_view data, unsigned permissions) {
    WriteFileAtomic(fileName, data.data(), data.size(), permissions);
}

void CopyFileAtomic(const std::string& source, const std::string& target, unsigned permissions) {
    const std::string action = "Cannot copy " + Quoted(source) + " to " + Quoted(target);
    // The source is opened and checked before the temporary exists, so an unreadable source leaves
    // nothing behind; errno then comes from the failed open or fstat.
    const Descriptor from = OpenForReading(source);
    const TFileStatus status = from.Valid() ? FileStatus(from) : TFileStatus{};
    if (!status.Exists) throw EOSError(errno, action);
    if (!status.Regular) throw EOSError(EINVAL, action);
    TAtomicFile file(target, permissions);
    // file.Write throws instead of returning an error, so put always answers 0 and err can only be
    // a read error; either way the destructor removes the temporary.
    const int err = ForEachBlock(from.Get(), [&](const uint8_t* p, size_t n) {
        file.Write(p, n);
        return 0;
    });
    if (err != 0) throw EOSError(err, action);
    file.Commit();
}

}  // namespace plat
