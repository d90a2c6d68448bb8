#include "platform/HostName.h"

#include <unistd.h>

#include <climits>

namespace plat {

std::string LocalHostName() {
    char buffer[HOST_NAME_MAX + 2] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    // A name that does not fit may come back without its terminator.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

}  // namespace plat
