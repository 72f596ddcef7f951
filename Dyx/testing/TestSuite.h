#pragma once
// The test definition in memory: a suite owning its atoms in file order, with the verdict
// of the last cycle.
//
// The suite the test module loaded is written by the test-module thread and read by the GUI
// thread. One lock per suite guards every field of the suite and of its atoms, and the atom
// list; getters return copies. Atom pointers stay valid until the atom is removed or the
// suite goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dyx/testing/atoms/TestAtom.h"
#include "common/values/MacAddr.h"

// OnFail values.
inline constexpr std::uint32_t kOnFailStop = 0;
inline constexpr std::uint32_t kOnFailContinue = 1;
inline constexpr std::uint32_t kOnFailOther = 2;

class CTestSuite {
public:
    // No texts, factor 0, OnFail CONTINUE, no atoms, times 0, NOT_RUN, no DUT.
    CTestSuite();
    explicit CTestSuite(std::string name);
    ~CTestSuite();
    CTestSuite(const CTestSuite&) = delete;
    CTestSuite& operator=(const CTestSuite&) = delete;

    // The walk: the first atom (the cursor then stands after it), then each next one; null
    // for an empty suite and at the end until GetFirst starts again. One walk per suite.
    CTestAtom* GetFirst();
    CTestAtom* GetNext();
    // Removes the atom at a 0-based position and returns 0; -1 for a negative position, 0
    // and nothing removed past the end. Ends any walk in progress.
    std::int32_t RemoveAt(std::int32_t position);
    // Appends a copy of the atom.
    void AddAtom(const CTestAtom& atom);
    // Positional access that leaves the cursor alone: for walkers other than the GUI's.
    std::size_t GetCount() const;
    // Null past the end.
    CTestAtom* GetAt(std::size_t position) const;

    std::string GetName() const;
    std::string GetDescription() const;
    std::string GetDeviceType() const;
    std::string GetDeviceDescription() const;
    std::int8_t GetAttenuationCalibrationFactor() const;
    std::uint32_t GetOnFail() const;
    FILETIME GetStartTime() const;
    FILETIME GetStopTime() const;
    TEST_OUTCOME GetOutcome() const;
    CMAC_ADDR GetDutMacAddress() const;

    void SetName(std::string name);
    void SetDescription(std::string description);
    void SetDeviceType(std::string text);
    void SetDeviceDescription(std::string text);
    void SetAttenuationCalibrationFactor(std::int8_t factor);
    void SetOnFail(std::uint32_t onFail);
    void SetStartTime(FILETIME time);
    void SetStopTime(FILETIME time);
    void SetOutcome(TEST_OUTCOME outcome);
    void SetDutMacAddress(const CMAC_ADDR& mac);

private:
    mutable std::mutex m_Lock;
    std::size_t m_Cursor = 0;
    std::string m_Name;
    std::string m_Description;
    std::string m_DeviceType;
    std::string m_DeviceDescription;
    std::int8_t m_AttenuationCalibrationFactor = 0;
    std::uint32_t m_OnFail = kOnFailContinue;
    std::vector<std::unique_ptr<CTestAtom>> m_Atoms;
    FILETIME m_StartTime = 0;
    FILETIME m_StopTime = 0;
    TEST_OUTCOME m_Outcome = TEST_OUTCOME::NOT_RUN;
    CMAC_ADDR m_DutMacAddress;
};
