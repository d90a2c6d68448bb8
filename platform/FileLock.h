#pragma once
// An exclusive hold on a file that lasts as long as its object. Another process,
// or another hold in this process, asking for the same file is refused until the
// object goes; the system lets go by itself when the process ends, however it ends.
#include <memory>
#include <string>

#include "platform/Descriptor.h"
#include "platform/Exception.h"

namespace plat {

// The lock file cannot be made or locked for a reason other than another holder.
TQ_EXCEPTION(EFileLockError, Exception);

class TFileLock {
public:
    // Holds FileName, made (readable by the user only) when missing; nil when
    // someone else holds it already.
    static std::unique_ptr<TFileLock> TryAcquire(const std::string& FileName);
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    const std::string& FileName() const { return fileName_; }

private:
    TFileLock(std::string FileName, Descriptor Fd) : fileName_(std::move(FileName)), fd_(std::move(Fd)) {}

    // The file stays when the hold ends: deleting it would let a newcomer lock a
    // fresh file while an older one still holds the name's previous file.
    const std::string fileName_;
    Descriptor fd_;
};

}  // namespace plat
