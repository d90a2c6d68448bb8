/*
 * Reads the system's random bytes through getrandom and derives bounded integers from them by
 * rejection.
 */
#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/Exception.h"

namespace plat {

void SecureRandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOutOfResources("The system's random source failed");
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
}

uint32_t SecureRandomBelow(uint32_t bound) {
    // Values at or above limit are redrawn, so each remainder has equal weight. With bound 3,
    // UINT32_MAX % 3 is 0, so only the single value UINT32_MAX is redrawn.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t v;
    do {
        SecureRandomBytes(&v, sizeof v);
    } while (v >= limit);
    return v % bound;
}

}  // namespace plat
