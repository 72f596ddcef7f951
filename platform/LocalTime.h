#pragma once
// Wall-clock times broken down in the machine's local time zone, for time stamps in files.

#include "platform/Clock.h"

namespace platform {

struct LocalTimeFields {
    int m_Year = 1970;
    int m_Month = 1;  // 1 to 12
    int m_Day = 1;    // 1 to 31
    int m_Hour = 0;
    int m_Minute = 0;
    int m_Second = 0;
    int m_Millisecond = 0;  // 0 to 999
};

// `time` in the local time zone as the system's settings (TZ, the zone file) give it now.
LocalTimeFields ToLocalTime(SystemTime time);

}  // namespace platform
