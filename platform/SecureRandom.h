#pragma once
// The operating system's cryptographic random source.
#include <cstddef>
#include <cstdint>

namespace plat {

// Fills the buffer; raises EOutOfResources when the source fails.
void SecureRandomBytes(void* buffer, size_t count);

// Uniform in [0, bound) without modulo bias; bound > 0.
uint32_t SecureRandomBelow(uint32_t bound);

}  // namespace plat
