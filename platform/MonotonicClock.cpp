#include "platform/MonotonicClock.h"

#include <thread>

namespace plat {

MonotonicClock& RealClock() {
    static SteadyClock clock;
    return clock;
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace plat
