#pragma once
// Little-endian integers in byte buffers: the byte order of every file and wire
// format of the system, whatever the machine's own order.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace plat {

template <class T>
constexpr void PutLE(uint8_t* p, T value) noexcept {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    const auto u = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(U); ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

template <class T>
constexpr T GetLE(const uint8_t* p) noexcept {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(U); ++i)
        u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    return static_cast<T>(u);
}

}  // namespace plat
