#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/Files.h"

namespace plat {

std::unique_ptr<TFileLock> TFileLock::TryAcquire(const std::string& FileName) {
    Descriptor fd(::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid())
        throw EFileLockError("Cannot open the lock file \"" + FileName + "\". " + ErrorText(errno));
    // A hold of flock belongs to the open file, not to the process, so two holds
    // in one process exclude each other as two processes do.
    int result;
    do {
        result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK) return nullptr;
        throw EFileLockError("Cannot lock the file \"" + FileName + "\". " + ErrorText(errno));
    }
    return std::unique_ptr<TFileLock>(new TFileLock(FileName, std::move(fd)));
}

}  // namespace plat
