/*
 * Zeroes memory with explicit_bzero, skipping null or empty buffers.
 */
#include "platform/Wipe.h"

#include <cstring>

namespace plat {

void Wipe(void* data, size_t size) noexcept {
    if (data && size) ::explicit_bzero(data, size);
}

}  // namespace plat
