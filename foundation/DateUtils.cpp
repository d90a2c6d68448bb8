/*
 * Converts between date-time doubles and calendar dates using integer day-number formulas, and
 * between those doubles and Unix milliseconds. Each decoder goes through plat::DateTimeDay, which
 * refuses non-finite values and days outside years 1..9999 with EConvertError before any cast. The
 * day is then shifted by 25569 to a count from 1970-01-01 and split into year, month and day.
 * Encoding checks the parts first and adds the shift back.
 */
#include "foundation/DateUtils.h"

#include <cmath>
#include <string>

namespace {

// Gregorian day-number formulas (proleptic calendar, era of 400 years = 146097 days),
// counted from 1970-01-01 and shifted to our epoch by UnixDateDelta.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day is the last day of the year: January and February
    // belong to the year before. For example, 2000-02-29 becomes year 1999 with month index 11 and
    // day of year 365.
    y -= m <= 2;
    // Floor division for negative years: year -1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked through for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The exact inverse of DaysFromCivil, with the same shift: z = 0 gives 1970-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days of the 4-, 100- and 400-year cycles before dividing by 365, so yoe
    // stays in 0..399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February give back the year that March-based counting took away.
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// The integer form of UnixDateDelta, used for whole-day arithmetic.
constexpr int64_t UnixDelta = 25569;

[[noreturn]] void InvalidValue(TDateTime value) {
    throw EConvertError("Invalid date-time value " + std::to_string(value));
}

}  // namespace

using plat::DateTimeDay;
using plat::IsValidDateTime;

bool DateTimeEquals(TDateTime a, TDateTime b) {
    // There are 86,400,000 ms in a day, so 1/864,000,000 of a day is 0.1 ms.
    return std::fabs(a - b) < 1.0 / 864000000.0;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void OptDecodeDate(TDateTime value, int& year, int& month, int& day) {
    // DateTimeDay raises for an invalid value, so every decoder built on this one raises as well.
    CivilFromDays(DateTimeDay(value) - UnixDelta, year, month, day);
}

int Date2Year(TDateTime value) {
    int y, m, d;
    OptDecodeDate(value, y, m, d);
    return y;
}

int Date2Month(TDateTime value) {
    int y, m, d;
    OptDecodeDate(value, y, m, d);
    return m;
}

bool DateIsLeapYear(TDateTime value) {
    return IsLeapYear(Date2Year(value));
}

int DaysInMonth(TDateTime value) {
    int y, m, d;
    OptDecodeDate(value, y, m, d);
    switch (m) {
        case 2:
            return IsLeapYear(y) ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const int last = month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
    if (day > last) return false;
    result = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + UnixDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode: " + std::to_string(year) + "-" +
                            std::to_string(month) + "-" + std::to_string(day));
    return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        throw EConvertError("Invalid argument to time encode: " + std::to_string(hour) + ":" +
                            std::to_string(minute) + ":" + std::to_string(second) + "." +
                            std::to_string(msec));
    // 12:00:00.000 gives 43,200,000 / 86,400,000 = 0.5.
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    OptDecodeDate(value, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    if (!IsValidDateTime(value)) InvalidValue(value);
    // fabs counts the fraction forward from midnight for days before 1899-12-30 as well: -1.25
    // decodes as 06:00.
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - std::trunc(value)) * MSecsPerDay));
    // A fraction a hair below the next midnight rounds up to it.
    ms %= static_cast<int64_t>(MSecsPerDay);
    msec = static_cast<int>(ms % 1000);
    second = static_cast<int>(ms / 1000 % 60);
    minute = static_cast<int>(ms / 60000 % 60);
    hour = static_cast<int>(ms / 3600000);
}

int DayOfWeek(TDateTime value) {
    // Day 0 (1899-12-30) was a Saturday.
    const int r = static_cast<int>((static_cast<int64_t>(DateTimeDay(value)) - 1) % 7);
    return (r < 0 ? r + 7 : r) + 1;
}

namespace plat {

bool IsValidDateTime(TDateTime value) {
    if (!std::isfinite(value)) return false;
    const double day = std::trunc(value);
    // Only the truncated day is tested, so any time of day on 9999-12-31 passes.
    return day >= MinDateTimeDay && day <= MaxDateTimeDay;
}

int32_t DateTimeDay(TDateTime value) {
    if (!IsValidDateTime(value)) InvalidValue(value);
    return static_cast<int32_t>(std::trunc(value));
}

int64_t DateTimeToUnixMs(TDateTime value) {
    if (!IsValidDateTime(value)) InvalidValue(value);
    // Rounds rather than truncates: 25569 + 1/24 gives exactly 3,600,000.
    return std::llround((value - UnixDateDelta) * MSecsPerDay);
}

TDateTime UnixMsToDateTime(int64_t ms) {
    // No range check is made, so any millisecond count converts.
    return UnixDateDelta + static_cast<double>(ms) / MSecsPerDay;
}

}  // namespace plat
