/*
 * Gives a test a tmpfs of a chosen size mounted over a folder, so that writes can be made to run
 * out of space. Fill takes all remaining space with one hidden file. Free deletes that file, and
 * the destructor detaches the mount. A failed mount is recorded in why_ instead of throwing, so
 * callers check Mounted first.
 */
#include "SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

SmallDisk::SmallDisk(std::string Folder, size_t Bytes) : folder_(std::move(Folder)) {
    // Trims trailing slashes but keeps a lone "/", so "/tmp/d/" becomes "/tmp/d" and the filler
    // path is "/tmp/d/.filler".
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
    filler_ = folder_ + "/.filler";
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as a failed mount below.
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(Bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0)
        mounted_ = true;
    else
        why_ = "mount -t tmpfs on " + folder_ + ": " + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // Detached at once even while a file in it is still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + filler_ + ": " + std::strerror(errno));
    const std::vector<char> block(4096, 'f');
    // A tmpfs counts whole pages: small writes take the last of it too.
    int err = 0;
    // A write refused with ENOSPC halves the size, 4096, 2048 and so on down to 1 and then 0. The
    // loop ends only when not even one byte fits, or on any other error.
    for (size_t size = block.size(); size > 0 && err == 0;) {
        const ssize_t n = ::write(fd, block.data(), size);
        if (n < 0 && errno == ENOSPC)
            size /= 2;
        else if (n < 0)
            err = errno;
    }
    ::close(fd);
    // The descriptor is already closed, so throwing here leaks nothing.
    if (err != 0) throw std::runtime_error("cannot fill " + folder_ + ": " + std::strerror(err));
}

void SmallDisk::Free() {
    ::unlink(filler_.c_str());
}

}  // namespace testsupport
