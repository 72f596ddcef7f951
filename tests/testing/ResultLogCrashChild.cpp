// Appends to the result log given as its first argument, in turn an upgrade entry whose
// firmware version is "<tag>-<n>" and a test cycle whose suite is named so, for n = 0, 1, ...,
// writing "U <tag>-<n>" or "T <tag>-<n>" to standard output (one write per line, so a pipe gets
// whole lines) only after the append has returned. Stops after the count given as third
// argument; exits 1 on a failed append.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/testing/TestResultLog.h"
#include "testing/ResultLogTestSupport.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <log> <tag> <count>\n", argv[0]);
        return 2;
    }
    const CMAC_ADDR dut{std::string_view(resultlog::kMac)};
    const long count = std::strtol(argv[3], nullptr, 10);
    for (long n = 0; n < count; ++n) {
        const std::string name = std::string(argv[2]) + "-" + std::to_string(n);
        const bool upgrade = n % 2 == 0;
        if (upgrade) {
            if (resultlog::AppendUpgradeEntry(argv[1], name).m_Outcome != ResultLogOutcome::Appended)
                return 1;
        } else {
            CTestSuite suite;
            resultlog::FillCrashSuite(suite, name);
            if (LogTestResults(argv[1], suite, dut) != 0)
                return 1;
        }
        const std::string line = (upgrade ? "U " : "T ") + name + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
    }
    return 0;
}
