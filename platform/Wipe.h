#pragma once
// Wiping memory that held secrets (keys, deciphered bytes) before it is let go, in
// a way the optimiser cannot drop as a dead store. The one routine for it.
#include <cstddef>

namespace plat {

void Wipe(void* data, size_t size) noexcept;

// The elements of a string or a vector.
template <class C>
void WipeContents(C& c) noexcept {
    if (!c.empty()) Wipe(c.data(), c.size() * sizeof(c[0]));
}

// Wipes what it was given when the scope ends, whatever happened.
template <class C>
class WipeOnExit {
public:
    explicit WipeOnExit(C& c) : c_(c) {}
    ~WipeOnExit() { WipeContents(c_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    C& c_;
};

}  // namespace plat
