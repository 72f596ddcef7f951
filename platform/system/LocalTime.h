#pragma once
// Wall-clock times broken down in the machine's local time zone, for time stamps in files.

#include <chrono>

#include "platform/system/Clock.h"

namespace platform {

struct LocalTimeFields {
    int m_Year = 1970;  // any year a MillisecondTime reaches fits
    int m_Month = 1;  // 1 to 12
    int m_Day = 1;    // 1 to 31
    int m_Hour = 0;
    int m_Minute = 0;
    int m_Second = 0;
    int m_Millisecond = 0;  // 0 to 999
};

// Milliseconds since 1970 in 64 bits: every time a FILETIME holds, from 1601 to the year
// 60056, where the system clock's own time points end in 1677 and 2262.
using MillisecondTime = std::chrono::sys_time<std::chrono::milliseconds>;

// `time` in the local time zone as the system's settings (TZ, the zone file) give it now: the
// zone's offset at that moment from its rules, or none (UTC) for a moment the C library
// cannot place; the date in the Gregorian calendar, extended before 1582.
LocalTimeFields ToLocalTime(MillisecondTime time);
LocalTimeFields ToLocalTime(SystemTime time);

}  // namespace platform
