/*
 * Checks date arithmetic on a double whose integer part counts days from 1899-12-30 (day 0) and
 * whose fraction is the time of day. It covers encoding and decoding dates and times, weekdays,
 * leap years, month lengths, equality within a tolerance, and conversion to and from Unix
 * milliseconds. The valid range runs from MinDateTimeDay (year 1) to MaxDateTimeDay (year 9999),
 * and values outside it, or values that are not finite, raise EConvertError.
 */
#include "foundation/DateUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

TEST(DateUtils, KnownDatesAndTheEpoch) {
    struct Case {
        int y, m, d;
        double day;
        int dayOfWeek;  // 1 = Sunday
    };
    const Case cases[] = {
        {1899, 12, 30, 0, 7},     {1899, 12, 29, -1, 6},        {1900, 1, 1, 2, 2},
        {1970, 1, 1, 25569, 5},   {2000, 1, 1, 36526, 7},       {2026, 3, 29, 46110, 1},
        {2026, 10, 25, 46320, 1}, {1, 1, 1, MinDateTimeDay, 2}, {9999, 12, 31, MaxDateTimeDay, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.day);
        int y, m, d;
        // The time of day does not move the date; before the epoch it counts away from zero.
        OptDecodeDate(c.day < 0 ? c.day - 0.999 : c.day + 0.999, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(DayOfWeek(c.day), c.dayOfWeek);
    }
}

TEST(DateUtils, DecodeAndEncodeAgreeOnEveryDayOfTheRange) {
    // Walks every day of the whole range; ASSERT stops at the first mismatch instead of reporting
    // millions of failures.
    for (int32_t day = MinDateTimeDay; day <= MaxDateTimeDay; ++day) {
        int y, m, d;
        OptDecodeDate(day, y, m, d);
        TDateTime back;
        ASSERT_TRUE(TryEncodeDate(y, m, d, back)) << day;
        ASSERT_EQ(back, day);
    }
}

TEST(DateUtils, NegativeValuesTruncateTowardZero) {
    // The integer part is the day, the fraction the time of day, also before the epoch.
    int y, m, d;
    // -0.5 truncates to day 0 (30 December), and -1.25 truncates to day -1 (29 December).
    OptDecodeDate(-0.5, y, m, d);
    EXPECT_EQ(d, 30);
    OptDecodeDate(-1.25, y, m, d);
    EXPECT_EQ(d, 29);
    int h, mi, s, ms;
    DecodeTime(-1.25, h, mi, s, ms);
    // The time comes from the size of the fraction: 0.25 of a day is 6 hours, even though the
    // value is negative.
    EXPECT_EQ(h, 6);
}

TEST(DateUtils, ValuesOutsideTheCalendarRaiseInsteadOfTruncating) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e300,
                          MinDateTimeDay - 1.0,
                          MaxDateTimeDay + 1.0};
    for (const double v : bad) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(plat::IsValidDateTime(v));
        EXPECT_THROW(Date2Year(v), EConvertError);
        EXPECT_THROW(DaysInMonth(v), EConvertError);
        EXPECT_THROW(plat::DateTimeToUnixMs(v), EConvertError);
    }
    EXPECT_TRUE(plat::IsValidDateTime(MaxDateTimeDay + 0.9));
    // -0.9 below MinDateTimeDay truncates toward zero onto MinDateTimeDay itself, while a whole
    // day below it is out of range.
    EXPECT_TRUE(plat::IsValidDateTime(MinDateTimeDay - 0.9));  // truncates to the first day
}

TEST(DateUtils, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_FALSE(IsLeapYear(2026));
    struct Case {
        int y, m, days;
    };
    const Case cases[] = {{2024, 2, 29}, {2000, 2, 29}, {1900, 2, 28}, {2026, 2, 28},  {2026, 1, 31},
                          {2026, 4, 30}, {2026, 6, 30}, {2026, 9, 30}, {2026, 11, 30}, {2026, 12, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(DaysInMonth(EncodeDate(c.y, c.m, 15) + 0.75), c.days) << c.y << "-" << c.m;
    const TDateTime leapDay = EncodeDate(2028, 2, 29) + 0.5;
    EXPECT_EQ(Date2Year(leapDay), 2028);
    EXPECT_EQ(Date2Month(leapDay), 2);
    EXPECT_TRUE(DateIsLeapYear(leapDay));
    // 2100 is divisible by 100 but not by 400, so it is not a leap year.
    EXPECT_FALSE(DateIsLeapYear(EncodeDate(2100, 3, 1)));
}

TEST(DateUtils, EncodeDateRefusesDaysThatDoNotExist) {
    TDateTime v;
    EXPECT_FALSE(TryEncodeDate(2026, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2026, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(2026, 4, 31, v));
    // Years 0 and 10000 lie outside the supported range of 1 to 9999.
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
    EXPECT_THROW(EncodeDate(2026, 0, 1), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(DateUtils, TimeOfDayIsTheFraction) {
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000.0);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);

    int h, m, s, ms;
    DecodeTime(EncodeDate(2026, 3, 29) + EncodeTime(1, 59, 59, 123), h, m, s, ms);
    EXPECT_EQ((std::array{h, m, s, ms}), (std::array{1, 59, 59, 123}));
    // Just short of midnight rounds to it rather than to an hour 24.
    DecodeTime(25569.0 + 0.9999999999, h, m, s, ms);
    // 0.9999999999 of a day is about 0.00864 ms before midnight; rounding to whole milliseconds
    // carries into the next day and gives 00:00:00.000.
    EXPECT_EQ((std::array{h, m, s, ms}), (std::array{0, 0, 0, 0}));
}

TEST(DateUtils, EqualityWithinATenthOfAMillisecond) {
    const TDateTime t = EncodeDate(2026, 10, 25) + EncodeTime(1, 0, 0, 0);
    // One tick is a tenth of a millisecond (1/864000000 day); values within less than a tick
    // compare equal.
    const double tick = 1.0 / 864000000.0;
    EXPECT_TRUE(DateTimeEquals(t, t));
    EXPECT_TRUE(DateTimeEquals(t, t + 0.9 * tick));
    EXPECT_TRUE(DateTimeEquals(t - 0.9 * tick, t));
    EXPECT_FALSE(DateTimeEquals(t, t + 1.1 * tick));
    EXPECT_FALSE(DateTimeEquals(t, t + 1.0 / 86400000.0));  // one millisecond
}

TEST(DateUtils, UnixMillisecondsRoundTrip) {
    EXPECT_EQ(plat::DateTimeToUnixMs(25569.0), 0);
    // Day 0 lies 25569 days before the Unix epoch: 25569 × 86400000 ms = 2209161600000, hence the
    // negative result.
    EXPECT_EQ(plat::DateTimeToUnixMs(0.0), -2209161600000);
    const TDateTime t = EncodeDate(2026, 3, 29) + EncodeTime(1, 0, 0, 0);
    EXPECT_EQ(plat::DateTimeToUnixMs(t), 1774746000000);
    // One millisecond earlier lands exactly on the previous millisecond.
    EXPECT_EQ(plat::DateTimeToUnixMs(t - 1.0 / 86400000.0), 1774745999999);
    EXPECT_TRUE(DateTimeEquals(plat::UnixMsToDateTime(1774746000000), t));
    EXPECT_EQ(plat::UnixMsToDateTime(0), 25569.0);
}
