// Local time over the whole range a FILETIME holds, 1601 to 60056: the calendar worked out on
// 64-bit counts against the C library's own broken-down time, in zones with and without
// summer time.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>

#include "platform/system/LocalTime.h"
#include "support/clock/ScopedTimeZone.h"

namespace {

using namespace std::chrono;
using testsupport::ScopedTimeZone;

// 1 January 1601 and the last millisecond of a FILETIME, in milliseconds since 1970.
constexpr std::int64_t kFirst = -11'644'473'600'000;
constexpr std::int64_t kLast = 18'446'744'073'709'551 - 11'644'473'600'000;

TEST(LocalTime, AgreesWithTheCLibraryOverTheWholeRange)
{
    // The fixed seed repeats the same times on each run, so a failure can be reproduced.
    std::mt19937_64 random(20240229);
    std::uniform_int_distribution<std::int64_t> anyTime(kFirst, kLast);
    // The rules are spelled out in the zone strings, so no time zone database is needed. The sign
    // is reversed there: EST5 is five hours behind UTC, and -5:45 is ahead of it.
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0545>-5:45"}) {
        ScopedTimeZone scoped(zone);
        for (int i = 0; i < 20000; ++i) {
            // The first two rounds pin the ends of the range, which random times would hardly hit.
            const std::int64_t ms = i == 0 ? kFirst : i == 1 ? kLast : anyTime(random);
            const platform::LocalTimeFields f = platform::ToLocalTime(platform::MillisecondTime(milliseconds(ms)));
            // Rounds down, as plain division would round a negative time towards zero: -1 ms gives
            // -1000 / 1000 = -1, not 0, and -1000 ms still gives -1.
            const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
            std::tm tm{};
            ASSERT_TRUE(::localtime_r(&seconds, &tm));
            ASSERT_EQ(f.m_Year, tm.tm_year + 1900) << zone << " " << ms;
            ASSERT_EQ(f.m_Month, tm.tm_mon + 1) << zone << " " << ms;
            ASSERT_EQ(f.m_Day, tm.tm_mday) << zone << " " << ms;
            ASSERT_EQ(f.m_Hour, tm.tm_hour) << zone << " " << ms;
            ASSERT_EQ(f.m_Minute, tm.tm_min) << zone << " " << ms;
            ASSERT_EQ(f.m_Second, tm.tm_sec) << zone << " " << ms;
            ASSERT_EQ(f.m_Millisecond, static_cast<int>(ms - std::int64_t{seconds} * 1000)) << zone << " " << ms;
        }
    }
}

TEST(LocalTime, CalendarEdges)
{
    ScopedTimeZone utc("UTC0");
    struct Case {
        // The days cover 29 February in 2000 and 2400, its absence in 2100, and the start of the
        // range at -134774. The two days in October 1582 follow each other without a gap: the
        // Gregorian rules are carried back.
        std::int64_t m_Days;  // since 1 January 1970
        int m_Year, m_Month, m_Day;
    } cases[] = {
        {0, 1970, 1, 1},         {-1, 1969, 12, 31},      {-134774, 1601, 1, 1}, {11016, 2000, 2, 29},
        {11017, 2000, 3, 1},     {47540, 2100, 2, 28},    {47541, 2100, 3, 1},   {157113, 2400, 2, 29},
        {-141427, 1582, 10, 15}, {-141428, 1582, 10, 14}, {21215624, 60056, 5, 28},
    };
    for (const Case& c : cases) {
        const platform::LocalTimeFields f = platform::ToLocalTime(platform::MillisecondTime(days(c.m_Days)));
        EXPECT_EQ(f.m_Year, c.m_Year) << c.m_Days;
        EXPECT_EQ(f.m_Month, c.m_Month) << c.m_Days;
        EXPECT_EQ(f.m_Day, c.m_Day) << c.m_Days;
        EXPECT_EQ(f.m_Hour + f.m_Minute + f.m_Second + f.m_Millisecond, 0);
    }
    // One millisecond before 1970 belongs to the last second of 1969, with the millisecond counted
    // up from that second's start.
    const platform::LocalTimeFields f = platform::ToLocalTime(platform::MillisecondTime(milliseconds(-1)));
    EXPECT_EQ(f.m_Year, 1969);
    EXPECT_EQ(f.m_Second, 59);
    EXPECT_EQ(f.m_Millisecond, 999);
}

}  // namespace
