/*
 * Splits a system time into calendar fields of the local time zone, with the milliseconds taken
 * from what rounding down to seconds leaves over.
 */
#include "platform/LocalTime.h"

#include <chrono>
#include <ctime>

#include <time.h>

namespace platform {

LocalTimeFields ToLocalTime(SystemTime time)
{
    using namespace std::chrono;
    // Whole seconds rounded down, so that times before 1970 keep milliseconds 0 to 999.
    const auto seconds = floor<std::chrono::seconds>(time);
    // For example, 1500 ms before 1970 rounds down to -2 s and leaves 500 ms.
    const auto millis = duration_cast<milliseconds>(time - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    LocalTimeFields fields;
    // When the conversion fails, the caller gets the fields' defaults, midnight on 1 January 1970.
    if (!::localtime_r(&t, &local))
        return fields;
    fields.m_Year = local.tm_year + 1900;
    fields.m_Month = local.tm_mon + 1;
    fields.m_Day = local.tm_mday;
    fields.m_Hour = local.tm_hour;
    fields.m_Minute = local.tm_min;
    fields.m_Second = local.tm_sec;
    fields.m_Millisecond = static_cast<int>(millis);
    return fields;
}

}  // namespace platform
