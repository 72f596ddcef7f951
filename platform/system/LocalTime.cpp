#include "platform/system/LocalTime.h"

#include <ctime>

#include <time.h>

namespace platform {
namespace {

// Division rounding down, so that times before 1970 keep their parts positive.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// Year, month and day of a count of days since 1 January 1970 (the civil-from-days algorithm of
// H. Hinnant, on 64-bit counts: eras of 400 years, each year starting on 1 March).
void SetDate(std::int64_t days, LocalTimeFields& fields)
{
    days += 719468;  // days from 1 March 0000 to 1 January 1970
    const std::int64_t era = FloorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    fields.m_Day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    fields.m_Month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    fields.m_Year = static_cast<int>(yearOfEra + era * 400 + (fields.m_Month <= 2 ? 1 : 0));
}

}  // namespace

LocalTimeFields ToLocalTime(MillisecondTime time)
{
    constexpr std::int64_t kMsPerDay = 86'400'000;
    const std::int64_t utc = time.time_since_epoch().count();
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(utc, 1000));
    std::tm local{};
    const std::int64_t offsetMs = ::localtime_r(&seconds, &local) ? std::int64_t{local.tm_gmtoff} * 1000 : 0;
    const std::int64_t ms = utc + offsetMs;
    const std::int64_t days = FloorDiv(ms, kMsPerDay);
    const std::int64_t ofDay = ms - days * kMsPerDay;

    LocalTimeFields fields;
    SetDate(days, fields);
    fields.m_Hour = static_cast<int>(ofDay / 3'600'000);
    fields.m_Minute = static_cast<int>(ofDay / 60'000 % 60);
    fields.m_Second = static_cast<int>(ofDay / 1000 % 60);
    fields.m_Millisecond = static_cast<int>(ofDay % 1000);
    return fields;
}

LocalTimeFields ToLocalTime(SystemTime time)
{
    return ToLocalTime(std::chrono::floor<std::chrono::milliseconds>(time));
}

}  // namespace platform
