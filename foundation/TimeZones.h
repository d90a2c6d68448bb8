#pragma once
// UTC stamps and their display in local time.
//
// Letters carry their send time in UTC; windows show it in the user's local time.
// The local time comes from the operating system's time-zone database (TZ, else
// /etc/localtime), which also knows the rules of past years. The rule-based
// conversion over a zone description (bias and two daylight-saving rules) is kept for
// zones described that way; GetTimeZoneInformationForYear derives such a description
// from the database for one year.
#include <cstdint>

#include "foundation/DateUtils.h"

// A point in the year as a zone rule gives it. wYear 0 makes it a yearly rule: the
// wDay-th (1..4, 5 = last) wDayOfWeek (0 = Sunday) of wMonth at the time of day; a
// non-zero wYear is a one-off date of that year. wMonth 0: the zone has no daylight saving.
struct TSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// A zone: UTC = local standard time + Bias (minutes). DaylightDate is when daylight
// time starts (in local standard time), StandardDate when it ends (in local daylight time).
struct TTimeZoneInformation {
    int32_t Bias = 0;
    char16_t StandardName[32] = {};
    TSystemTime StandardDate;
    int32_t StandardBias = 0;
    char16_t DaylightName[32] = {};
    TSystemTime DaylightDate;
    int32_t DaylightBias = 0;
};

// The current UTC time, to the millisecond.
TDateTime NowUTC();

// The local time of a UTC value by the rules the zone had at that moment. A value that
// is no date of the years 1..9999 (NaN from a damaged record, say) comes back unchanged:
// this is the display path, and the formatter shows such values as they are.
TDateTime UTCToLocalTime(TDateTime utc);

// The rule-based conversion: the daylight-saving rules of t's own UTC year decide.
// A rule with a date or time out of range raises EConvertError.
TDateTime UTCToTZLocalTime(const TTimeZoneInformation& zone, TDateTime utc);

// False when the zone has no daylight saving in that year. The starts are local
// date-times; the biases are totals in minutes (Bias + DaylightBias, Bias + StandardBias).
bool GetTZDaylightSavingInfoForYear(const TTimeZoneInformation& zone, int year, TDateTime& daylightStart,
                                    TDateTime& standardStart, int64_t& daylightBias, int64_t& standardBias);

// The local date-time at which a rule falls in the year, 0 when it does not apply.
TDateTime TZRuleToDateTime(const TSystemTime& rule, int year);

// The n-th (1..4, 5 = last) dayOfWeek (1 = Sunday ... 7 = Saturday) of the month;
// 0 for n outside 1..5.
TDateTime DSTRuleDate(int year, int month, int n, int dayOfWeek);

namespace plat {

// The zone's description for one year, derived from the time-zone database: the
// lower offset of the year is standard time, the higher one daylight time, and the
// year's transitions become one-off dates of that year. A year without exactly two
// alternating offsets is described by its offset on 1 January alone.
TTimeZoneInformation GetTimeZoneInformationForYear(int year);

// The UTC value of a local date-time. A time that occurs twice (the hour repeated when
// daylight time ends) is taken as its first occurrence; a time that never occurs (the
// hour skipped when it starts) is read with the offset in force before the gap.
// Raises EConvertError for a value that is no date of the years 1..9999.
TDateTime LocalTimeToUTC(TDateTime local);

}  // namespace plat
