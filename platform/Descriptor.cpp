#include "platform/Descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void Descriptor::Close() noexcept {
    CloseChecked();
}

int Descriptor::CloseChecked() noexcept {
    if (fd_ < 0) return 0;
    // close is not retried after EINTR: on Linux the descriptor is gone anyway.
    const int rc = ::close(Release());
    return rc == 0 ? 0 : errno;
}

}  // namespace plat
