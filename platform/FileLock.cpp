#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

std::unique_ptr<TFileLock> TFileLock::TryAcquire(const std::string& FileName) {
    const int fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw EFileLockError("Cannot open the lock file \"" + FileName + "\". " + std::strerror(errno));
    // A hold of flock belongs to the open file, not to the process, so two holds
    // in one process exclude each other as two processes do.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return nullptr;
        throw EFileLockError("Cannot lock the file \"" + FileName + "\". " + std::strerror(err));
    }
    return std::unique_ptr<TFileLock>(new TFileLock(FileName, fd));
}

TFileLock::~TFileLock() {
    ::close(fd_);
}

}  // namespace plat
