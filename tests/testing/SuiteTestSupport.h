#pragma once
// What the test-module tests share: a suite built from a table of atoms, the definition file the
// station loads from it, and a notification as the tests compare it.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"

namespace suitetest {

struct AtomSpec {
    std::uint32_t index;
    std::string name;
    std::uint8_t direction = 0;
    std::uint8_t attenuation = 10;
    std::uint8_t duration = 1;
    std::uint16_t minRate = 100;
    std::uint16_t maxRate = 200;
    std::uint8_t retryOnFail = 0;
    std::uint32_t maxRetries = 0;
    std::uint32_t lineGround = 0;
    std::uint8_t hostInterface = 0;
};

inline std::unique_ptr<CTestSuite> MakeSuite(const std::vector<AtomSpec>& atoms,
                                             std::uint32_t onFail = kOnFailContinue, std::int8_t factor = 0)
{
    auto suite = std::make_unique<CTestSuite>("Line test");
    suite->SetOnFail(onFail);
    suite->SetAttenuationCalibrationFactor(factor);
    for (const AtomSpec& a : atoms)
        suite->AddAtom(CTestAtom(a.index, a.retryOnFail, a.maxRetries, a.hostInterface, a.name, a.duration,
                                 a.lineGround, a.attenuation, a.direction, a.minRate, a.maxRate, 64, 0));
    return suite;
}

// The definition file at `path` as the editor saves the suite, with the suite's factor and
// OnFail word put in.
inline void WriteDefinition(const CTestSuite& suite, const std::string& path)
{
    std::string text = BuildTestDefinitionText(suite, suite.GetOnFail() == kOnFailStop ? 1 : 0);
    const auto put = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    put("<AttenuationCalibrationFactor>0<",
        "<AttenuationCalibrationFactor>" + std::to_string(suite.GetAttenuationCalibrationFactor()) + "<");
    if (suite.GetOnFail() != kOnFailStop && suite.GetOnFail() != kOnFailContinue)
        put("OnFail=\"CONTINUE\"", "OnFail=\"PAUSE\"");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One notification as the lists compare it; progress steps (160) are counted apart.
struct Line {
    std::int32_t type;
    std::int32_t word;
    std::uint32_t value;
    std::string text;
    std::string detail;
    bool operator==(const Line&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Line& l)
{
    return os << "{" << l.type << ", " << l.word << ", " << l.value << ", \"" << l.text << "\", \"" << l.detail
              << "\"}";
}

}  // namespace suitetest
