#include "foundation/TimeZones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/LocalTime.h"

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The caller has reloaded the zone setting, so that a changed TZ is honoured.
int64_t OffsetAt(int64_t unixSeconds) {
    return plat::LocalZoneAt(unixSeconds).Offset;
}

TSystemTime SystemTimeOf(int64_t localSeconds) {
    const int64_t days = FloorDiv(localSeconds, 86400);
    const int64_t secs = localSeconds - days * 86400;
    int y, m, d;
    DecodeDate(UnixDateDelta + static_cast<double>(days), y, m, d);
    TSystemTime st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wDayOfWeek = static_cast<uint16_t>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    st.wHour = static_cast<uint16_t>(secs / 3600);
    st.wMinute = static_cast<uint16_t>(secs / 60 % 60);
    st.wSecond = static_cast<uint16_t>(secs % 60);
    return st;
}

void CopyName(char16_t (&target)[32], const std::string& name) {
    // Zone abbreviations are ASCII ("CET", "+0530").
    const size_t n = std::min<size_t>(name.size(), 31);
    for (size_t i = 0; i < n; ++i)
        target[i] = static_cast<unsigned char>(name[i]);
    target[n] = 0;
}

struct Transition {
    int64_t at;  // first UTC second of the new offset
    int64_t before;
    int64_t after;
};

// Every change of offset within [from, to). Sampling every 6 hours finds every change
// the database holds for real zones (none is undone within hours); each is then
// pinned to the second.
std::vector<Transition> TransitionsBetween(int64_t from, int64_t to) {
    constexpr int64_t sampling = 6 * 3600;
    std::vector<Transition> found;
    int64_t a = from;
    int64_t offA = OffsetAt(a);
    while (a < to) {
        const int64_t b = std::min(a + sampling, to);
        const int64_t offB = OffsetAt(b);
        if (offB != offA) {
            int64_t lo = a, hi = b;
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                (OffsetAt(mid) == offA ? lo : hi) = mid;
            }
            if (hi < to) found.push_back({hi, offA, offB});
        }
        a = b;
        offA = offB;
    }
    return found;
}

TDateTime SnapToMillisecond(TDateTime value) {
    return std::round(value * MSecsPerDay) / MSecsPerDay;
}

}  // namespace

TDateTime NowUTC() {
    return plat::UnixMsToDateTime(plat::RealTimeUnixMs());
}

TDateTime UTCToLocalTime(TDateTime utc) {
    if (!plat::IsValidDateTime(utc)) return utc;
    plat::ReloadLocalZone();
    const int64_t seconds = FloorDiv(plat::DateTimeToUnixMs(utc), 1000);
    return utc + static_cast<double>(OffsetAt(seconds)) / SecsPerDay;
}

TDateTime DSTRuleDate(int year, int month, int n, int dayOfWeek) {
    if (n >= 1 && n <= 4) {
        const TDateTime first = EncodeDate(year, month, 1);
        int d = dayOfWeek + 1 - DayOfWeek(first);
        if (d < 1) d += 7;
        return EncodeDate(year, month, (n - 1) * 7 + d);
    }
    if (n == 5) {
        const int last = DaysInMonth(EncodeDate(year, month, 1));
        const int w = DayOfWeek(EncodeDate(year, month, last));
        int d = dayOfWeek - w + last;
        if (d > last) d -= 7;
        return EncodeDate(year, month, d);
    }
    return 0;
}

TDateTime TZRuleToDateTime(const TSystemTime& rule, int year) {
    if (rule.wMonth == 0) return 0;
    TDateTime date;
    if (rule.wYear == 0) {
        date = DSTRuleDate(year, rule.wMonth, rule.wDay, rule.wDayOfWeek + 1);
        // A week number out of range gives no date; the time of day must not turn
        // that into an apparent start shortly after the epoch.
        if (date == 0) return 0;
    } else if (rule.wYear == year) {
        date = EncodeDate(rule.wYear, rule.wMonth, rule.wDay);
    } else {
        return 0;
    }
    return date + EncodeTime(rule.wHour, rule.wMinute, rule.wSecond, rule.wMilliseconds);
}

bool GetTZDaylightSavingInfoForYear(const TTimeZoneInformation& zone, int year, TDateTime& daylightStart,
                                    TDateTime& standardStart, int64_t& daylightBias, int64_t& standardBias) {
    if (zone.DaylightDate.wMonth == 0 || zone.StandardDate.wMonth == 0) return false;
    daylightStart = TZRuleToDateTime(zone.DaylightDate, year);
    standardStart = TZRuleToDateTime(zone.StandardDate, year);
    // Summed in 64 bits: two 32-bit biases of a damaged zone record may not fit 32.
    daylightBias = int64_t{zone.Bias} + zone.DaylightBias;
    standardBias = int64_t{zone.Bias} + zone.StandardBias;
    return daylightStart != 0 && standardStart != 0;
}

TDateTime UTCToTZLocalTime(const TTimeZoneInformation& zone, TDateTime utc) {
    TDateTime daylightStart, standardStart;
    int64_t daylightBias, standardBias;
    if (!GetTZDaylightSavingInfoForYear(zone, Date2Year(utc), daylightStart, standardStart, daylightBias,
                                        standardBias))
        return utc - zone.Bias / MinsPerDay;
    // Both starts in UTC: each is given in the local time that was in force before it.
    // They fall on whole milliseconds; snapping them there keeps the rounding of the sums
    // from moving a time stamped exactly at a transition to the wrong side of it.
    const TDateTime d = SnapToMillisecond(daylightStart + standardBias / MinsPerDay);
    const TDateTime s = SnapToMillisecond(standardStart + daylightBias / MinsPerDay);
    const TDateTime asDaylight = utc - daylightBias / MinsPerDay;
    const TDateTime asStandard = utc - standardBias / MinsPerDay;
    if (d < s) return (utc > d || DateTimeEquals(utc, d)) && utc < s ? asDaylight : asStandard;
    // Southern pattern: daylight time spans the new year.
    return (utc > s || DateTimeEquals(utc, s)) && utc < d ? asStandard : asDaylight;
}

namespace plat {

TTimeZoneInformation GetTimeZoneInformationForYear(int year) {
    plat::ReloadLocalZone();
    const int64_t from = FloorDiv(DateTimeToUnixMs(EncodeDate(year, 1, 1)), 1000);
    const int64_t to =
        year < 9999 ? FloorDiv(DateTimeToUnixMs(EncodeDate(year + 1, 1, 1)), 1000) : from + 365 * 86400;
    const TLocalZone atStart = LocalZoneAt(from);
    const std::vector<Transition> transitions = TransitionsBetween(from, to);

    TTimeZoneInformation zone;
    zone.Bias = static_cast<int32_t>(-atStart.Offset / 60);
    CopyName(zone.StandardName, atStart.Abbreviation);

    std::vector<int64_t> offsets{atStart.Offset};
    for (const auto& t : transitions)
        offsets.push_back(t.after);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    if (offsets.size() != 2) return zone;

    // Daylight time is the higher offset, whatever flag the database gives it: some
    // zones keep their summer time as standard and call winter time "daylight".
    const int64_t standard = offsets[0], daylight = offsets[1];
    const Transition* into = nullptr;
    const Transition* outOf = nullptr;
    const bool startsInDaylight = atStart.Offset == daylight;
    for (const auto& t : transitions) {
        if (t.after == daylight) {
            if (!into || startsInDaylight) into = &t;  // first start, or the last one for southern zones
        } else {
            if (!outOf || !startsInDaylight) outOf = &t;  // last end, or the first one for southern zones
        }
    }
    if (!into || !outOf) return zone;  // one lasting change of offset, no daylight saving

    zone.Bias = static_cast<int32_t>(-standard / 60);
    zone.StandardBias = 0;
    zone.DaylightBias = static_cast<int32_t>(-(daylight - standard) / 60);
    zone.DaylightDate = SystemTimeOf(into->at + standard);
    zone.StandardDate = SystemTimeOf(outOf->at + daylight);
    CopyName(zone.StandardName, LocalZoneAt(outOf->at).Abbreviation);
    CopyName(zone.DaylightName, LocalZoneAt(into->at).Abbreviation);
    return zone;
}

TDateTime LocalTimeToUTC(TDateTime local) {
    const int64_t ms = DateTimeToUnixMs(local);
    const int64_t seconds = FloorDiv(ms, 1000);
    const int64_t fraction = ms - seconds * 1000;
    plat::ReloadLocalZone();
    const int64_t before = OffsetAt(seconds - 86400);
    int64_t best = 0;
    bool found = false;
    for (const int64_t offset : {before, OffsetAt(seconds), OffsetAt(seconds + 86400)}) {
        const int64_t candidate = seconds - offset;
        if (OffsetAt(candidate) == offset && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    if (!found) best = seconds - before;
    return UnixMsToDateTime(best * 1000 + fraction);
}

}  // namespace plat
