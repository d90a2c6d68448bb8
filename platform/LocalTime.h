#pragma once
// The system's wall clock and its time-zone database.
#include <cstdint>
#include <string>

namespace plat {

// Milliseconds since 1970-01-01 00:00 UTC by the system's real-time clock.
int64_t RealTimeUnixMs();

// The local zone at one instant.
struct TLocalZone {
    int64_t Offset = 0;        // seconds east of UTC
    std::string Abbreviation;  // "CET", "+0530"; empty when the database gives none
};

// Reads the zone setting (TZ, else the system's) afresh, so that a zone changed
// while the program runs is honoured by the LocalZoneAt calls after it.
void ReloadLocalZone();
// The zone in force at a UTC instant (seconds since 1970); UTC when the
// database cannot tell.
TLocalZone LocalZoneAt(int64_t UnixSeconds);

}  // namespace plat
