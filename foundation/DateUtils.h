#pragma once
// Date-time values and the small calendar functions built on them.
//
// A date-time value is a double: whole days since 1899-12-30 00:00 with the time of
// day as the fraction (0.5 = noon, 25569.0 = 1970-01-01). Calendar conversions accept
// the years 1 to 9999; anything else (including NaN and infinities, which can arrive
// in a peer's record) raises EConvertError instead of being truncated blindly.
#include <cstdint>

#include "platform/Exception.h"

using TDateTime = double;

// Day numbers of 0001-01-01 and 9999-12-31, and of the Unix epoch.
inline constexpr int32_t MinDateTimeDay = -693593;
inline constexpr int32_t MaxDateTimeDay = 2958465;
inline constexpr double UnixDateDelta = 25569.0;

inline constexpr double MSecsPerDay = 86400000.0;
inline constexpr double SecsPerDay = 86400.0;
inline constexpr double MinsPerDay = 1440.0;

// Two values are equal when they differ by less than 0.1 ms.
bool DateTimeEquals(TDateTime a, TDateTime b);

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int year);

// Year, month and day of the value's day (truncated toward zero).
void OptDecodeDate(TDateTime value, int& year, int& month, int& day);
int Date2Year(TDateTime value);
int Date2Month(TDateTime value);
bool DateIsLeapYear(TDateTime value);
// 28, 29, 30 or 31 for the month the value falls in.
int DaysInMonth(TDateTime value);

// The date library's encoders and decoders. Encoding raises EConvertError for a date
// or time of day out of range; TryEncodeDate answers false instead.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
// The time of day of the value, rounded to the millisecond.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

namespace plat {

// True for finite values whose day lies in years 1..9999.
bool IsValidDateTime(TDateTime value);
// The whole day of such a value, truncated toward zero; EConvertError for any other value.
int32_t DateTimeDay(TDateTime value);

// Milliseconds since 1970-01-01 00:00 and back; the value is rounded to the
// millisecond so that 1/24 of a day lands on the hour, not a hair before it.
int64_t DateTimeToUnixMs(TDateTime value);
TDateTime UnixMsToDateTime(int64_t ms);

}  // namespace plat
