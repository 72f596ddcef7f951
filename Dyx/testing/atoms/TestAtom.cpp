/*
 * Converts between the system clock and FILETIME, and holds the state of a test atom behind an
 * optional lock shared with its suite. Field accessors, copies and the reset obtain that lock
 * through Lock(), which yields an empty guard for an atom on its own. The mutex is not recursive,
 * so code that already holds it must not call another locking member. Copying goes through a
 * temporary, which keeps the locks of the two atoms from ever being held together.
 */
#include "Dyx/testing/atoms/TestAtom.h"

#include <chrono>
#include <utility>

namespace {

using FileTimeTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
// 1 January 1970 in FILETIME ticks.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000LL;

}  // namespace

FILETIME ToFileTime(platform::SystemTime time)
{
    // Floor rather than a plain cast, which would round towards zero: one nanosecond before 1970
    // gives tick -1, so the FILETIME is 116444735999999999.
    const std::int64_t ticks =
        std::chrono::floor<FileTimeTicks>(time.time_since_epoch()).count();
    if (ticks < -kUnixEpochTicks)
        return 0;
    return static_cast<FILETIME>(ticks + kUnixEpochTicks);
}

platform::SystemTime FromFileTime(FILETIME time)
{
    // Kept within what the clock can hold, so that no value overflows on the way.
    using Clock = platform::SystemTime;
    // Both limits are rounded inwards to whole ticks, so converting either back to the clock's own
    // unit stays in range.
    const std::int64_t low = std::chrono::ceil<FileTimeTicks>(Clock::min().time_since_epoch()).count();
    const std::int64_t high = std::chrono::floor<FileTimeTicks>(Clock::max().time_since_epoch()).count();
    // The upper limit is tested while the value is still unsigned, since a FILETIME above the
    // signed 64-bit maximum would turn negative in the cast and come out as a very early time.
    const std::int64_t sinceUnix =
        time > static_cast<FILETIME>(high + kUnixEpochTicks) ? high
                                                             : static_cast<std::int64_t>(time) - kUnixEpochTicks;
    // FILETIME 0 gives -116444736000000000 here and is raised to the clock's earliest time if the
    // clock does not reach back to 1601.
    return Clock(std::chrono::duration_cast<Clock::duration>(FileTimeTicks(sinceUnix < low ? low : sinceUnix)));
}

platform::MillisecondTime FileTimeToMilliseconds(FILETIME time)
{
    // Dividing before the cast makes even the largest FILETIME fit a signed number, and doing it
    // before the subtraction rounds times before 1970 down as well. For example,
    // 116444736000019999 gives 11644473600001 - 11644473600000 = 1 ms.
    constexpr std::int64_t kTicksPerMs = 10'000;
    return platform::MillisecondTime(std::chrono::milliseconds(static_cast<std::int64_t>(time / kTicksPerMs)
                                                               - kUnixEpochTicks / kTicksPerMs));
}

FILETIME FileTimeNow(const platform::IClock& clock)
{
    return ToFileTime(clock.SystemNow());
}

CTestAtom::CTestAtom() = default;

CTestAtom::CTestAtom(std::uint32_t index, std::uint8_t retryOnFail, std::uint32_t maxRetries,
                     std::uint8_t serialHostInterface, std::string name, std::uint8_t duration,
                     std::uint32_t channelLineGround, std::uint8_t attenuation, std::uint8_t direction,
                     std::uint16_t minRate, std::uint16_t maxRate, std::uint16_t patternLength,
                     std::uint32_t patternKind)
    : CTestPattern(patternLength, patternKind)
{
    m_Fields.m_Index = index;
    m_Fields.m_RetryOnFail = retryOnFail;
    m_Fields.m_MaxRetries = maxRetries;
    m_Fields.m_SerialHostInterface = serialHostInterface;
    m_Fields.m_Name = std::move(name);
    m_Fields.m_Duration = duration;
    m_Fields.m_ChannelLineGround = channelLineGround;
    m_Fields.m_Attenuation = attenuation;
    m_Fields.m_Direction = direction;
    m_Fields.m_MinRate = minRate;
    m_Fields.m_MaxRate = maxRate;
}

CTestAtom::CTestAtom(std::uint32_t index, std::uint8_t retryOnFail, std::uint32_t maxRetries, std::string name,
                     std::uint8_t duration, std::uint8_t attenuation, std::uint8_t direction, std::uint16_t minRate,
                     std::uint16_t maxRate, std::uint16_t patternLength, std::uint32_t patternKind)
    : CTestAtom(index, retryOnFail, maxRetries, kHostInterfaceNone, std::move(name), duration, 0, attenuation,
                direction, minRate, maxRate, patternLength, patternKind)
{
}

// The base starts empty and is assigned in the body, because a base initializer would read the
// other atom's pattern before its lock is taken. m_SuiteLock keeps its null default.
CTestAtom::CTestAtom(const CTestAtom& other) : CTestPattern()
{
    auto lock = other.Lock();
    CTestPattern::operator=(other);
    m_Fields = other.m_Fields;
}

CTestAtom& CTestAtom::operator=(const CTestAtom& other)
{
    if (this == &other)
        return *this;
    // Copied first, so that no two locks are held at once (both atoms may share one).
    CTestAtom copy(other);
    // Whatever can fail while copying has happened by now, so an exception from the copy leaves
    // this atom unchanged. The pattern buffer is moved in, which needs no allocation under the
    // lock.
    auto lock = Lock();
    CTestPattern::operator=(std::move(static_cast<CTestPattern&>(copy)));
    m_Fields = std::move(copy.m_Fields);
    return *this;
}

// An empty unique_lock owns nothing and does nothing when destroyed, so callers need no case for
// an atom without a suite. The pointer itself is read before a lock is held, so it must not change
// while other threads use the atom.
std::unique_lock<std::mutex> CTestAtom::Lock() const
{
    return m_SuiteLock ? std::unique_lock<std::mutex>(*m_SuiteLock) : std::unique_lock<std::mutex>();
}

// The getter's result is copied before the guard is destroyed, so the copy is made under the lock.
// The setter takes its value by parameter, so a string is built before locking and then moved in.
#define DYX_ATOM_FIELD(Type, Name)                 \
    Type CTestAtom::Get##Name() const              \
    {                                              \
        auto lock = Lock();                        \
        return m_Fields.m_##Name;                  \
    }                                              \
    void CTestAtom::Set##Name(Type value)          \
    {                                              \
        auto lock = Lock();                        \
        m_Fields.m_##Name = std::move(value);      \
    }

DYX_ATOM_FIELD(std::string, Name)
DYX_ATOM_FIELD(std::string, Status)
DYX_ATOM_FIELD(std::string, AttenuationString)
DYX_ATOM_FIELD(std::uint8_t, Duration)
DYX_ATOM_FIELD(std::uint32_t, MaxRetries)
DYX_ATOM_FIELD(std::uint32_t, RetryCount)
DYX_ATOM_FIELD(std::uint8_t, RetryOnFail)
DYX_ATOM_FIELD(std::uint8_t, Attenuation)
DYX_ATOM_FIELD(std::uint8_t, Direction)
DYX_ATOM_FIELD(std::uint16_t, MinRate)
DYX_ATOM_FIELD(std::uint16_t, MaxRate)
DYX_ATOM_FIELD(std::uint16_t, PhyRate)
DYX_ATOM_FIELD(std::uint16_t, ReversePhyRate)
DYX_ATOM_FIELD(std::uint32_t, Index)
DYX_ATOM_FIELD(FILETIME, StartTime)
DYX_ATOM_FIELD(FILETIME, StopTime)
DYX_ATOM_FIELD(TEST_OUTCOME, Outcome)
DYX_ATOM_FIELD(std::uint32_t, ChannelLineGround)
DYX_ATOM_FIELD(std::uint32_t, GnCoupling)
DYX_ATOM_FIELD(std::uint32_t, DutCoupling)
DYX_ATOM_FIELD(std::uint8_t, SerialHostInterface)

#undef DYX_ATOM_FIELD

CMAC_ADDR CTestAtom::GetDestinationMac() const
{
    auto lock = Lock();
    return m_Fields.m_DestinationMac;
}

void CTestAtom::SetDestinationMac(const CMAC_ADDR& mac)
{
    auto lock = Lock();
    m_Fields.m_DestinationMac = mac;
}

// Locks inside GetMinRate; taking the lock here too would lock the same mutex twice.
std::string CTestAtom::GetMinRateText() const
{
    return std::to_string(GetMinRate());
}

std::string CTestAtom::GetMaxRateText() const
{
    return std::to_string(GetMaxRate());
}

std::string CTestAtom::GetPhyRateText() const
{
    return std::to_string(GetPhyRate());
}

// One lock spans all the assignments, so a reader never finds a cleared verdict beside old times
// through a single locked copy. Name, limits, addresses and couplings stay as they are.
void CTestAtom::ResetResults()
{
    auto lock = Lock();
    m_Fields.m_Outcome = TEST_OUTCOME::NOT_RUN;
    m_Fields.m_Status = kIdleStatus;
    m_Fields.m_PhyRate = kNoPhyRate;
    m_Fields.m_ReversePhyRate = kNoPhyRate;
    m_Fields.m_RetryCount = 0;
    m_Fields.m_StartTime = 0;
    m_Fields.m_StopTime = 0;
}
