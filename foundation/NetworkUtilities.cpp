/*
 * Classifies host text by its letters and length, and fetches the local host name from the
 * platform layer.
 */
#include "foundation/NetworkUtilities.h"

#include "platform/HostName.h"

std::string GetLocalHostName() {
    return plat::LocalHostName();
}

int32_t GetHostAddressType(std::string_view Host) {
    for (char c : Host) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 1;
    }
    return Host.size() > 15 ? 2 : 0;
}
