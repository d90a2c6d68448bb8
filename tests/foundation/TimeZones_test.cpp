#include "foundation/TimeZones.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// Hours, minutes and seconds of a value, with its date, for readable failures.
std::string Text(TDateTime t) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(t, y, mo, d);
    DecodeTime(t, h, mi, s, ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return buf;
}

TSystemTime Rule(uint16_t month, uint16_t week, uint16_t dayOfWeek, uint16_t hour, uint16_t year = 0,
                 uint16_t day = 0) {
    TSystemTime r;
    r.wYear = year;
    r.wMonth = month;
    r.wDayOfWeek = dayOfWeek;
    r.wDay = year ? day : week;
    r.wHour = hour;
    return r;
}

// Central Europe: daylight from the last Sunday of March at 02:00 to the last Sunday
// of October at 03:00.
TTimeZoneInformation CentralEurope() {
    TTimeZoneInformation z;
    z.Bias = -60;
    z.DaylightBias = -60;
    z.DaylightDate = Rule(3, 5, 0, 2);
    z.StandardDate = Rule(10, 5, 0, 3);
    return z;
}

// Eastern Australia: daylight from the first Sunday of October at 02:00 to the first
// Sunday of April at 03:00, so it spans the new year.
TTimeZoneInformation EasternAustralia() {
    TTimeZoneInformation z;
    z.Bias = -600;
    z.DaylightBias = -60;
    z.DaylightDate = Rule(10, 1, 0, 2);
    z.StandardDate = Rule(4, 1, 0, 3);
    return z;
}

struct Conversion {
    TDateTime utc;
    TDateTime local;
};

}  // namespace

TEST(TimeZones, DSTRuleDate) {
    struct Case {
        int year, month, n, dow;
        TDateTime expected;
    };
    const Case cases[] = {
        {2026, 2, 5, 1, EncodeDate(2026, 2, 22)},
        {2028, 2, 5, 3, EncodeDate(2028, 2, 29)},
        {2026, 3, 2, 1, EncodeDate(2026, 3, 8)},
        {2026, 11, 1, 1, EncodeDate(2026, 11, 1)},
        {2026, 3, 5, 1, EncodeDate(2026, 3, 29)},
        {2026, 10, 5, 1, EncodeDate(2026, 10, 25)},
        {2026, 5, 4, 7, EncodeDate(2026, 5, 23)},
        {2026, 5, 5, 7, EncodeDate(2026, 5, 30)},
        {2026, 8, 1, 7, EncodeDate(2026, 8, 1)},
        {2026, 8, 5, 2, EncodeDate(2026, 8, 31)},
        {2026, 3, 0, 1, 0},
        {2026, 3, 6, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DSTRuleDate(c.year, c.month, c.n, c.dow), c.expected)
            << c.year << " " << c.month << " " << c.n << " " << c.dow;
}

TEST(TimeZones, TZRuleToDateTime) {
    EXPECT_EQ(TZRuleToDateTime(Rule(0, 5, 0, 2), 2026), 0);
    EXPECT_EQ(TZRuleToDateTime(Rule(3, 5, 0, 2), 2026), At(2026, 3, 29, 2));
    EXPECT_EQ(TZRuleToDateTime(Rule(3, 5, 0, 2), 2027), At(2027, 3, 28, 2));
    // A one-off date applies in its own year only.
    EXPECT_EQ(TZRuleToDateTime(Rule(4, 0, 0, 3, 2027, 4), 2027), At(2027, 4, 4, 3));
    EXPECT_EQ(TZRuleToDateTime(Rule(4, 0, 0, 3, 2027, 4), 2026), 0);
    // A week number out of range gives no date at all, not the epoch plus the hour.
    EXPECT_EQ(TZRuleToDateTime(Rule(3, 6, 0, 2), 2026), 0);
    TSystemTime r = Rule(3, 5, 0, 2);
    r.wMinute = 30;
    r.wSecond = 15;
    r.wMilliseconds = 500;
    EXPECT_EQ(TZRuleToDateTime(r, 2026), At(2026, 3, 29, 2, 30, 15, 500));
    // Rules the operating system would never give raise the conversion error.
    EXPECT_THROW(TZRuleToDateTime(Rule(13, 1, 0, 2), 2026), EConvertError);
    EXPECT_THROW(TZRuleToDateTime(Rule(3, 5, 0, 24), 2026), EConvertError);
    EXPECT_THROW(TZRuleToDateTime(Rule(2, 0, 0, 1, 2026, 30), 2026), EConvertError);
}

TEST(TimeZones, DaylightSavingInfoForYear) {
    TDateTime daylight, standard;
    int64_t daylightBias, standardBias;
    TTimeZoneInformation z = CentralEurope();
    z.StandardBias = 5;
    ASSERT_TRUE(GetTZDaylightSavingInfoForYear(z, 2026, daylight, standard, daylightBias, standardBias));
    EXPECT_EQ(daylight, At(2026, 3, 29, 2));
    EXPECT_EQ(standard, At(2026, 10, 25, 3));
    EXPECT_EQ(daylightBias, -120);
    EXPECT_EQ(standardBias, -55);
    z.StandardDate.wMonth = 0;
    EXPECT_FALSE(GetTZDaylightSavingInfoForYear(z, 2026, daylight, standard, daylightBias, standardBias));
    z = CentralEurope();
    z.DaylightDate = Rule(3, 0, 0, 2, 2025, 30);  // a one-off date of another year
    EXPECT_FALSE(GetTZDaylightSavingInfoForYear(z, 2026, daylight, standard, daylightBias, standardBias));
}

// A damaged zone record may hold any 32-bit biases: their sums do not overflow.
TEST(TimeZones, ExtremeBiasesAddUpExactly) {
    struct Case {
        int32_t bias, daylight, standard;
    };
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    for (const Case& c : {Case{kMax, kMax, kMax}, Case{kMin, kMin, kMin}, Case{kMax, kMin, 1}, Case{-1, kMin, kMax}}) {
        TTimeZoneInformation z = CentralEurope();
        z.Bias = c.bias;
        z.DaylightBias = c.daylight;
        z.StandardBias = c.standard;
        TDateTime daylight, standard;
        int64_t daylightBias, standardBias;
        ASSERT_TRUE(GetTZDaylightSavingInfoForYear(z, 2026, daylight, standard, daylightBias, standardBias));
        EXPECT_EQ(daylightBias, int64_t{c.bias} + c.daylight);
        EXPECT_EQ(standardBias, int64_t{c.bias} + c.standard);
        const TDateTime utc = At(2026, 6, 1, 12);
        EXPECT_TRUE(std::isfinite(UTCToTZLocalTime(z, utc)));
    }
}

TEST(TimeZones, NorthernTransitions) {
    const Conversion cases[] = {
        {At(2026, 3, 29, 0, 59, 59), At(2026, 3, 29, 1, 59, 59)},
        {At(2026, 3, 29, 1, 0, 0), At(2026, 3, 29, 3, 0, 0)},
        {At(2026, 10, 25, 0, 59, 59), At(2026, 10, 25, 2, 59, 59)},
        {At(2026, 10, 25, 1, 0, 0), At(2026, 10, 25, 2, 0, 0)},
        {At(2026, 1, 15, 12), At(2026, 1, 15, 13)},
        {At(2026, 7, 15, 12), At(2026, 7, 15, 14)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(UTCToTZLocalTime(CentralEurope(), c.utc)), Text(c.local));
}

TEST(TimeZones, SouthernTransitions) {
    const Conversion cases[] = {
        {At(2026, 1, 15, 0), At(2026, 1, 15, 11)},
        {At(2026, 4, 4, 15, 59, 59), At(2026, 4, 5, 2, 59, 59)},
        {At(2026, 4, 4, 16, 0, 0), At(2026, 4, 5, 2, 0, 0)},
        {At(2026, 7, 1, 0), At(2026, 7, 1, 10)},
        {At(2026, 10, 3, 15, 59, 59), At(2026, 10, 4, 1, 59, 59)},
        {At(2026, 10, 3, 16, 0, 0), At(2026, 10, 4, 3, 0, 0)},
        {At(2026, 12, 31, 20), At(2027, 1, 1, 7)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(UTCToTZLocalTime(EasternAustralia(), c.utc)), Text(c.local));
}

TEST(TimeZones, BoundariesOfTheInnerPeriod) {
    const double tick = 1.0 / 864000000.0;  // 0.1 ms
    const TDateTime d = At(2026, 3, 29, 1), s = At(2026, 10, 25, 1);
    const TTimeZoneInformation z = CentralEurope();
    // Up to 0.1 ms before the start counts as inside; at the end only strictly before.
    EXPECT_EQ(UTCToTZLocalTime(z, d - 0.5 * tick), d - 0.5 * tick + 2 / 24.0);
    EXPECT_EQ(UTCToTZLocalTime(z, d - 2 * tick), d - 2 * tick + 1 / 24.0);
    EXPECT_EQ(UTCToTZLocalTime(z, s - 0.5 * tick), s - 0.5 * tick + 2 / 24.0);
    EXPECT_EQ(UTCToTZLocalTime(z, s), s + 1 / 24.0);
    // The southern zone's inner period is standard time.
    const TTimeZoneInformation south = EasternAustralia();
    const TDateTime standardStart = At(2026, 4, 4, 16), daylightStart = At(2026, 10, 3, 16);
    EXPECT_EQ(UTCToTZLocalTime(south, standardStart - 0.5 * tick), standardStart - 0.5 * tick + 10 / 24.0);
    EXPECT_EQ(UTCToTZLocalTime(south, daylightStart - 0.5 * tick), daylightStart - 0.5 * tick + 10 / 24.0);
    EXPECT_EQ(UTCToTZLocalTime(south, daylightStart), daylightStart + 11 / 24.0);
}

TEST(TimeZones, TheRulesOfTheUTCYearDecide) {
    // Daylight saving only in 2027, by one-off dates: the last evening of 2026 in UTC is
    // already 2027 locally, yet converts by the bias alone.
    TTimeZoneInformation z = EasternAustralia();
    z.DaylightDate = Rule(10, 0, 0, 2, 2027, 3);
    z.StandardDate = Rule(4, 0, 0, 3, 2027, 4);
    EXPECT_EQ(Text(UTCToTZLocalTime(z, At(2026, 12, 31, 20))), Text(At(2027, 1, 1, 6)));
    EXPECT_EQ(Text(UTCToTZLocalTime(z, At(2027, 1, 1, 0))), Text(At(2027, 1, 1, 11)));
}

TEST(TimeZones, AZoneWithoutDaylightSavingUsesTheBiasAlone) {
    TTimeZoneInformation z = CentralEurope();
    z.DaylightDate.wMonth = 0;
    z.StandardBias = 30;  // not added
    for (const TDateTime t : {At(2026, 1, 15, 12), At(2026, 7, 15, 12)})
        EXPECT_EQ(Text(UTCToTZLocalTime(z, t)), Text(t + 1 / 24.0));
    EXPECT_THROW(UTCToTZLocalTime(z, std::nan("")), EConvertError);
}

TEST(TimeZones, NowUTCFollowsTheSystemClock) {
    // The same clock on both sides: time() may lag it by a tick of the coarse clock.
    const auto msNow = [] {
        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const int64_t before = msNow();
    const int64_t now = plat::DateTimeToUnixMs(NowUTC());
    const int64_t after = msNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

namespace {

// Runs each test under a time zone of its own and puts the old one back afterwards.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTZ_ = tz != nullptr;
        if (hadTZ_) savedTZ_ = tz;
    }
    void TearDown() override {
        if (hadTZ_)
            ::setenv("TZ", savedTZ_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void Use(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // The zone database is a separate package; tests that need its history say so.
    static bool Have(const std::string& zone) {
        return ::access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) == 0;
    }

    // The rule-based conversion over the zone derived for the year agrees with the
    // database at every sampled time of that year and at each transition.
    static void ExpectDerivedRulesAgree(int year) {
        const TTimeZoneInformation zone = plat::GetTimeZoneInformationForYear(year);
        for (TDateTime t = At(year, 1, 1); t < At(year, 12, 31); t += 7 / 24.0 + 13 / 1440.0)
            ASSERT_EQ(Text(UTCToTZLocalTime(zone, t)), Text(UTCToLocalTime(t))) << "at " << Text(t) << " UTC";
    }

    bool hadTZ_ = false;
    std::string savedTZ_;
};

constexpr const char* CET = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* AEST = "AEST-10AEDT,M10.1.0,M4.1.0/3";

}  // namespace

TEST_F(LocalZone, UTCToLocalTimeAcrossTransitions) {
    Use(CET);
    const Conversion cases[] = {
        {At(2026, 3, 29, 0, 59, 59), At(2026, 3, 29, 1, 59, 59)},
        {At(2026, 3, 29, 1, 0, 0), At(2026, 3, 29, 3, 0, 0)},
        {At(2026, 10, 25, 0, 59, 59), At(2026, 10, 25, 2, 59, 59)},
        {At(2026, 10, 25, 1, 0, 0), At(2026, 10, 25, 2, 0, 0)},
        {At(2026, 10, 25, 0, 59, 59, 999), At(2026, 10, 25, 2, 59, 59, 999)},
        {At(2026, 12, 31, 23, 30), At(2027, 1, 1, 0, 30)},
        {0.25, 0.25 + 1 / 24.0},  // the epoch itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(UTCToLocalTime(c.utc)), Text(c.local));

    Use(AEST);
    EXPECT_EQ(Text(UTCToLocalTime(At(2026, 4, 4, 16))), Text(At(2026, 4, 5, 2)));
    EXPECT_EQ(Text(UTCToLocalTime(At(2026, 10, 3, 16))), Text(At(2026, 10, 4, 3)));
    Use("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(Text(UTCToLocalTime(At(2026, 1, 10, 3))), Text(At(2026, 1, 9, 22)));
    Use("UTC0");
    EXPECT_EQ(UTCToLocalTime(At(2026, 7, 1, 12)), At(2026, 7, 1, 12));
}

TEST_F(LocalZone, UTCToLocalTimePassesDamagedValuesThrough) {
    Use(CET);
    EXPECT_TRUE(std::isnan(UTCToLocalTime(std::nan(""))));
    EXPECT_EQ(UTCToLocalTime(1e300), 1e300);
    EXPECT_EQ(UTCToLocalTime(-1e9), -1e9);
}

TEST_F(LocalZone, ZoneDerivedForAYear) {
    struct Case {
        const char* tz;
        int year;
        int bias, daylightBias;
        std::array<int, 4> daylightDate, standardDate;  // month, day, hour, day of week; month 0 = none
    };
    const Case cases[] = {
        {CET, 2026, -60, -60, {3, 29, 2, 0}, {10, 25, 3, 0}},
        {AEST, 2026, -600, -60, {10, 4, 2, 0}, {4, 5, 3, 0}},
        {"EST5EDT,M3.2.0,M11.1.0", 2026, 300, -60, {3, 8, 2, 0}, {11, 1, 2, 0}},
        {"<+0530>-5:30", 2026, -330, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"UTC0", 2026, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        Use(c.tz);
        const TTimeZoneInformation z = plat::GetTimeZoneInformationForYear(c.year);
        EXPECT_EQ(z.Bias, c.bias);
        EXPECT_EQ(z.StandardBias, 0);
        EXPECT_EQ(z.DaylightBias, c.daylightBias);
        const auto& dd = z.DaylightDate;
        const auto& sd = z.StandardDate;
        EXPECT_EQ((std::array<int, 4>{dd.wMonth, dd.wDay, dd.wHour, dd.wDayOfWeek}), c.daylightDate);
        EXPECT_EQ((std::array<int, 4>{sd.wMonth, sd.wDay, sd.wHour, sd.wDayOfWeek}), c.standardDate);
        if (c.daylightDate[0] != 0) {
            EXPECT_EQ(dd.wYear, c.year);
            EXPECT_EQ(sd.wYear, c.year);
        }
        ExpectDerivedRulesAgree(c.year);
    }
    Use(CET);
    const TTimeZoneInformation z = plat::GetTimeZoneInformationForYear(2026);
    EXPECT_EQ(std::u16string(z.StandardName), u"CET");
    EXPECT_EQ(std::u16string(z.DaylightName), u"CEST");
}

TEST_F(LocalZone, PastDatesFollowTheRulesOfTheirTime) {
    if (!Have("Europe/Berlin") || !Have("Australia/Sydney")) GTEST_SKIP() << "no time-zone database";
    Use("Europe/Berlin");
    // In 1990 German summer time ended on the last Sunday of September.
    EXPECT_EQ(Text(UTCToLocalTime(At(1990, 10, 15, 12))), Text(At(1990, 10, 15, 13)));
    EXPECT_EQ(Text(UTCToLocalTime(At(1990, 9, 30, 0, 59))), Text(At(1990, 9, 30, 2, 59)));
    EXPECT_EQ(Text(UTCToLocalTime(At(1990, 9, 30, 1, 0))), Text(At(1990, 9, 30, 2, 0)));
    EXPECT_EQ(Text(UTCToLocalTime(At(2026, 3, 29, 1, 0))), Text(At(2026, 3, 29, 3, 0)));
    const TTimeZoneInformation z = plat::GetTimeZoneInformationForYear(1990);
    EXPECT_EQ(z.StandardDate.wMonth, 9);
    EXPECT_EQ(z.StandardDate.wDay, 30);
    EXPECT_EQ(z.StandardDate.wHour, 3);
    ExpectDerivedRulesAgree(1990);
    ExpectDerivedRulesAgree(2026);

    Use("Australia/Sydney");
    // In 1995 daylight time in New South Wales ended on the first Sunday of March.
    EXPECT_EQ(Text(UTCToLocalTime(At(1995, 3, 26, 12))), Text(At(1995, 3, 26, 22)));
    ExpectDerivedRulesAgree(1995);
    ExpectDerivedRulesAgree(2026);
}

TEST_F(LocalZone, WinterTimeCalledDaylightInTheDatabaseIsStillStandard) {
    if (!Have("Europe/Dublin")) GTEST_SKIP() << "no time-zone database";
    Use("Europe/Dublin");
    const TTimeZoneInformation z = plat::GetTimeZoneInformationForYear(2026);
    EXPECT_EQ(z.Bias, 0);
    EXPECT_EQ(z.DaylightBias, -60);
    EXPECT_EQ(z.DaylightDate.wMonth, 3);
    EXPECT_EQ(z.DaylightDate.wHour, 1);
    EXPECT_EQ(z.StandardDate.wMonth, 10);
    EXPECT_EQ(z.StandardDate.wHour, 2);
    ExpectDerivedRulesAgree(2026);
}

TEST_F(LocalZone, LocalTimeToUTC) {
    Use(CET);
    const Conversion cases[] = {
        {At(2026, 1, 15, 11, 0, 0, 250), At(2026, 1, 15, 12, 0, 0, 250)},
        {At(2026, 7, 15, 10), At(2026, 7, 15, 12)},
        {At(2026, 3, 29, 0, 59, 59), At(2026, 3, 29, 1, 59, 59)},
        {At(2026, 3, 29, 1), At(2026, 3, 29, 3)},
        // 02:30 never happens on that day: read with the offset before the gap.
        {At(2026, 3, 29, 1, 30), At(2026, 3, 29, 2, 30)},
        // 02:30 happens twice on that day: the first time counts.
        {At(2026, 10, 25, 0, 30), At(2026, 10, 25, 2, 30)},
        {At(2026, 10, 25, 2, 0), At(2026, 10, 25, 3, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(plat::LocalTimeToUTC(c.local)), Text(c.utc)) << Text(c.local);
    for (TDateTime t = At(2026, 1, 1); t < At(2027, 1, 1); t += 11 / 24.0 + 7 / 1440.0) {
        if (t >= At(2026, 10, 25, 1) && t < At(2026, 10, 25, 2)) continue;  // the repeated hour's second pass
        ASSERT_EQ(Text(plat::LocalTimeToUTC(UTCToLocalTime(t))), Text(t));
    }
    EXPECT_THROW(plat::LocalTimeToUTC(std::nan("")), EConvertError);
}
