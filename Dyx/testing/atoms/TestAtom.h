#pragma once
// One throughput test step of a test definition: a direction, an attenuation, a duration and
// a pass range for the measured PHY rate, with the results of its last run.
//
// An atom that belongs to a suite shares the suite's lock: the test-module thread records
// results while the GUI thread reads them, so every accessor takes that lock and the text
// getters return copies. An atom on its own (a copy, the editor's) has no lock and belongs
// to one thread.

#include <cstdint>
#include <mutex>
#include <string>

#include "Dyx/testing/atoms/TestPattern.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"
#include "platform/system/LocalTime.h"

// Verdict of an atom and of a cycle.
enum class TEST_OUTCOME : std::uint32_t {
    PASS = 0,
    FAIL = 1,
    ERROR = 2,
    NOT_RUN = 3,      // not run yet
    IN_PROGRESS = 4,  // a cycle whose atoms are running
    CANCELLED = 5,
};

// A point in time as 100-nanosecond intervals since 1 January 1601 UTC; 0 for none.
using FILETIME = std::uint64_t;

// Times before 1601 give 0.
FILETIME ToFileTime(platform::SystemTime time);
platform::SystemTime FromFileTime(FILETIME time);
// Every FILETIME to the millisecond (rounded down), where FromFileTime stops at the ends of
// what the system clock holds.
platform::MillisecondTime FileTimeToMilliseconds(FILETIME time);
// The clock's wall-clock time now.
FILETIME FileTimeNow(const platform::IClock& clock);

// PHY rate of an atom that has not been measured.
inline constexpr std::uint16_t kNoPhyRate = 0xFFFF;
// Status text of an atom that has not run.
inline constexpr const char* kIdleStatus = " IDLE ";

// SerialHostInterface values.
inline constexpr std::uint8_t kHostInterfaceNone = 0;
inline constexpr std::uint8_t kHostInterfaceSpi = 1;
inline constexpr std::uint8_t kHostInterfaceUart = 2;

class CTestSuite;

class CTestAtom : public CTestPattern {
public:
    // Empty pattern, numbers 0, no PHY rates, " IDLE ", NOT_RUN.
    CTestAtom();
    // The reader's constructor. The pattern is built from `patternLength` and `patternKind`
    // (throws CDyxError as CTestPattern does).
    CTestAtom(std::uint32_t index, std::uint8_t retryOnFail, std::uint32_t maxRetries,
              std::uint8_t serialHostInterface, std::string name, std::uint8_t duration,
              std::uint32_t channelLineGround, std::uint8_t attenuation, std::uint8_t direction,
              std::uint16_t minRate, std::uint16_t maxRate, std::uint16_t patternLength,
              std::uint32_t patternKind);
    // The same without the host interface and the line-ground flag (both 0).
    CTestAtom(std::uint32_t index, std::uint8_t retryOnFail, std::uint32_t maxRetries, std::string name,
              std::uint8_t duration, std::uint8_t attenuation, std::uint8_t direction, std::uint16_t minRate,
              std::uint16_t maxRate, std::uint16_t patternLength, std::uint32_t patternKind);
    // Every field and a pattern buffer of its own; the copy is on its own (no suite lock).
    CTestAtom(const CTestAtom& other);
    // Every field and the pattern; the atom stays where it is (its suite, if any, keeps it).
    CTestAtom& operator=(const CTestAtom& other);
    ~CTestAtom() = default;

    // Texts, as copies.
    std::string GetName() const;
    std::string GetStatus() const;
    std::string GetAttenuationString() const;
    // Decimal texts of the rates; an unmeasured PHY rate gives "65535".
    std::string GetMinRateText() const;
    std::string GetMaxRateText() const;
    std::string GetPhyRateText() const;

    std::uint8_t GetDuration() const;
    std::uint32_t GetMaxRetries() const;
    std::uint32_t GetRetryCount() const;
    std::uint8_t GetRetryOnFail() const;
    std::uint8_t GetAttenuation() const;
    std::uint8_t GetDirection() const;
    std::uint16_t GetMinRate() const;
    std::uint16_t GetMaxRate() const;
    std::uint16_t GetPhyRate() const;
    std::uint16_t GetReversePhyRate() const;
    std::uint32_t GetIndex() const;
    CMAC_ADDR GetDestinationMac() const;
    FILETIME GetStartTime() const;
    FILETIME GetStopTime() const;
    TEST_OUTCOME GetOutcome() const;
    std::uint32_t GetChannelLineGround() const;
    std::uint32_t GetGnCoupling() const;
    std::uint32_t GetDutCoupling() const;
    std::uint8_t GetSerialHostInterface() const;

    void SetName(std::string name);
    void SetStatus(std::string status);
    void SetAttenuationString(std::string text);
    void SetDuration(std::uint8_t value);
    void SetMaxRetries(std::uint32_t value);
    void SetRetryCount(std::uint32_t value);
    void SetRetryOnFail(std::uint8_t value);
    void SetAttenuation(std::uint8_t value);
    void SetDirection(std::uint8_t value);
    void SetMinRate(std::uint16_t value);
    void SetMaxRate(std::uint16_t value);
    void SetPhyRate(std::uint16_t value);
    void SetReversePhyRate(std::uint16_t value);
    void SetIndex(std::uint32_t value);
    void SetDestinationMac(const CMAC_ADDR& mac);
    void SetStartTime(FILETIME time);
    void SetStopTime(FILETIME time);
    void SetOutcome(TEST_OUTCOME outcome);
    void SetChannelLineGround(std::uint32_t value);
    void SetGnCoupling(std::uint32_t value);
    void SetDutCoupling(std::uint32_t value);
    void SetSerialHostInterface(std::uint8_t value);

    // Back to the state of a cycle's start: NOT_RUN, " IDLE ", no PHY rates, no retries,
    // both times 0 (in one step under the lock).
    void ResetResults();

private:
    friend class CTestSuite;

    struct Fields {
        std::uint8_t m_Duration = 0;
        std::uint32_t m_MaxRetries = 0;
        std::uint32_t m_RetryCount = 0;
        std::uint8_t m_RetryOnFail = 0;
        std::uint8_t m_Attenuation = 0;
        std::uint8_t m_Direction = 0;
        std::uint16_t m_MinRate = 0;
        std::uint16_t m_MaxRate = 0;
        std::uint16_t m_PhyRate = kNoPhyRate;
        std::uint16_t m_ReversePhyRate = kNoPhyRate;
        std::uint32_t m_Index = 0;
        std::string m_Name;
        std::string m_Status = kIdleStatus;
        CMAC_ADDR m_DestinationMac;
        FILETIME m_StartTime = 0;
        FILETIME m_StopTime = 0;
        TEST_OUTCOME m_Outcome = TEST_OUTCOME::NOT_RUN;
        std::uint32_t m_ChannelLineGround = 0;
        std::uint32_t m_GnCoupling = 0;
        std::uint32_t m_DutCoupling = 0;
        std::string m_AttenuationString;
        std::uint8_t m_SerialHostInterface = 0;
    };

    std::unique_lock<std::mutex> Lock() const;

    Fields m_Fields;
    // The owning suite's lock; none for an atom on its own.
    std::mutex* m_SuiteLock = nullptr;
};
