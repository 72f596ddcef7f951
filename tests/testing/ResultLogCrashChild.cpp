// Appends test cycles to the result log given as its first argument, suites named
// "<tag>-<n>" for n = 0, 1, ..., writing each name to standard output (one write per line,
// so a pipe gets whole lines) only after the append has returned 0. Stops after the count
// given as third argument; exits 1 on a failed append.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Dyx/testing/TestResultLog.h"
#include "testing/ResultLogTestSupport.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <log> <tag> <count>\n", argv[0]);
        return 2;
    }
    const CMAC_ADDR dut{std::string_view("02:e3:d7:00:12:34")};
    const long count = std::strtol(argv[3], nullptr, 10);
    for (long n = 0; n < count; ++n) {
        const std::string name = std::string(argv[2]) + "-" + std::to_string(n);
        CTestSuite suite;
        resultlog::FillSuite(suite, name, kOnFailContinue, TEST_OUTCOME::FAIL,
                             {TEST_OUTCOME::PASS, TEST_OUTCOME::FAIL, TEST_OUTCOME::PASS});
        if (LogTestResults(argv[1], suite, dut) != 0)
            return 1;
        const std::string line = name + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
    }
    return 0;
}
