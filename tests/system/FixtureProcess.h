#pragma once
// The fixture program (dyx_fixture) as a child of a system test, in the test's network
// namespace: started with its options, asked over a pipe, ended with the test.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/Fixture.h"

namespace systemfix {

class FixtureProcess {
public:
    FixtureProcess() = default;
    ~FixtureProcess() { Stop(); }
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    // Starts `program` with the options and waits for its READY line; throws
    // std::runtime_error with what it said otherwise.
    void Start(const std::string& program, const FixtureOptions& options);
    // Ends it ("quit", then SIGKILL after a while).
    void Stop();

    const std::string& BoardPort() const { return m_Board; }
    const std::string& Mx28Address() const { return m_Mx28; }

    // One command, its answer line ("OK ..." or "ERR ..."); throws when the fixture is gone.
    std::string Ask(const std::string& command);
    // The bytes of a flash module ("flash dut pib"), empty for none.
    std::vector<std::uint8_t> Flash(const std::string& device, const std::string& module);
    // One number of "counts".
    std::uint64_t Count(const std::string& name);

private:
    std::string ReadLine(std::chrono::milliseconds bound);

    pid_t m_Pid = -1;
    int m_To = -1;
    int m_From = -1;
    std::string m_Buffer;
    std::string m_Board;
    std::string m_Mx28;
};

}  // namespace systemfix
