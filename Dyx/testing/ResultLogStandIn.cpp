// Temporary: stands in for the result-log writer until its own file is in the tree; goes
// when that arrives.

#include <cstdint>
#include <filesystem>

#include "Dyx/testing/TestSuite.h"
#include "common/MacAddr.h"

std::int32_t LogTestResults(const std::filesystem::path&, CTestSuite&, const CMAC_ADDR&) { return 0; }
