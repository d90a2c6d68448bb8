/*
 * Reads the real-time clock in milliseconds and asks the C library for the local zone's offset and
 * abbreviation at a given instant.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace plat {

int64_t RealTimeUnixMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds scaled to milliseconds, plus the nanoseconds truncated to milliseconds.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ReloadLocalZone() {
    ::tzset();
}

TLocalZone LocalZoneAt(int64_t UnixSeconds) {
    const time_t t = static_cast<time_t>(UnixSeconds);
    struct tm tm {};
    // If localtime_r fails, the default TLocalZone is returned: offset 0 and no abbreviation.
    if (::localtime_r(&t, &tm) == nullptr) return {};
    return {tm.tm_gmtoff, tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

}  // namespace plat
