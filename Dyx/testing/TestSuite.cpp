/*
 * Keeps a suite's atoms in a vector and serves them in two ways: through a shared cursor moved by
 * GetFirst and GetNext, or by position through GetAt. Each accessor takes the suite's mutex for
 * its own call only, so two calls in a row are not one atomic step.
 */
#include "Dyx/testing/TestSuite.h"

#include <utility>

CTestSuite::CTestSuite() = default;

CTestSuite::CTestSuite(std::string name) : m_Name(std::move(name)) {}

CTestSuite::~CTestSuite() = default;

CTestAtom* CTestSuite::GetFirst()
{
    std::lock_guard lock(m_Lock);
    if (m_Atoms.empty()) {
        m_Cursor = 0;
        return nullptr;
    }
    m_Cursor = 1;
    return m_Atoms.front().get();
}

CTestAtom* CTestSuite::GetNext()
{
    std::lock_guard lock(m_Lock);
    // The cursor is the index of the next atom to hand out and stays put at the end, so repeated
    // calls keep giving null.
    if (m_Cursor >= m_Atoms.size())
        return nullptr;
    return m_Atoms[m_Cursor++].get();
}

std::int32_t CTestSuite::RemoveAt(std::int32_t position)
{
    if (position < 0)
        return -1;
    // Declared outside the locked block so that the atom is destroyed after the mutex is released.
    std::unique_ptr<CTestAtom> removed;
    {
        std::lock_guard lock(m_Lock);
        // Set before the range check, so a position past the end also ends the walk: with 3 atoms
        // and position 5 the cursor becomes 3 and nothing is removed.
        m_Cursor = m_Atoms.size();
        const auto at = static_cast<std::size_t>(position);
        if (at >= m_Atoms.size())
            return 0;
        removed = std::move(m_Atoms[at]);
        m_Atoms.erase(m_Atoms.begin() + static_cast<std::ptrdiff_t>(at));
        m_Cursor = m_Atoms.size();
    }
    return 0;
}

void CTestSuite::AddAtom(const CTestAtom& atom)
{
    // Copied before the lock is taken: the atom may be one of this suite's own.
    auto copy = std::make_unique<CTestAtom>(atom);
    // The copy must point at this suite's mutex, not at that of the suite it was copied from.
    copy->m_SuiteLock = &m_Lock;
    std::lock_guard lock(m_Lock);
    m_Atoms.push_back(std::move(copy));
}

std::size_t CTestSuite::GetCount() const
{
    std::lock_guard lock(m_Lock);
    return m_Atoms.size();
}

CTestAtom* CTestSuite::GetAt(std::size_t position) const
{
    std::lock_guard lock(m_Lock);
    return position < m_Atoms.size() ? m_Atoms[position].get() : nullptr;
}

// Defines a locked getter and setter pair for one field.
#define DYX_SUITE_FIELD(Type, Name)              \
    Type CTestSuite::Get##Name() const           \
    {                                            \
        std::lock_guard lock(m_Lock);            \
        return m_##Name;                         \
    }                                            \
    void CTestSuite::Set##Name(Type value)       \
    {                                            \
        std::lock_guard lock(m_Lock);            \
        m_##Name = std::move(value);             \
    }

DYX_SUITE_FIELD(std::string, Name)
DYX_SUITE_FIELD(std::string, Description)
DYX_SUITE_FIELD(std::string, DeviceType)
DYX_SUITE_FIELD(std::string, DeviceDescription)
DYX_SUITE_FIELD(std::int8_t, AttenuationCalibrationFactor)
DYX_SUITE_FIELD(std::uint32_t, OnFail)
DYX_SUITE_FIELD(FILETIME, StartTime)
DYX_SUITE_FIELD(FILETIME, StopTime)
DYX_SUITE_FIELD(TEST_OUTCOME, Outcome)

#undef DYX_SUITE_FIELD

CMAC_ADDR CTestSuite::GetDutMacAddress() const
{
    std::lock_guard lock(m_Lock);
    return m_DutMacAddress;
}

void CTestSuite::SetDutMacAddress(const CMAC_ADDR& mac)
{
    std::lock_guard lock(m_Lock);
    m_DutMacAddress = mac;
}
