#pragma once
// What the executive calls of the throughput-test module. The module runs a thread of its
// own that waits for a test start; the executive stops it and joins that thread before the
// module goes. The loaded suite is opaque here: its result word and its atoms are read
// through the module.

#include <cstdint>
#include <optional>
#include <string>

#include "Dyx/executive/ports/ExecPorts.h"
#include "common/values/MacAddr.h"

class CTestAtom;
class CTestSuite;
class ISuiteDevices;
namespace platform {
class IClock;
}

// An adapter the test traffic leaves through, as the executive opened it: its name and its
// own MAC (zero when the adapter's MAC text is no MAC).
struct TrafficAdapter {
    std::string m_Name;
    CMAC_ADDR m_Mac;
};

// What the executive hands its test module: the roles of the executive the suite calls, the
// clock of every wait and pause, and the two traffic adapters (none for the DUT's in EMBEDDED
// mode). Each outlives the module.
struct TestModulePorts {
    IDeviceLink& link;
    ISuiteCycle& cycle;
    IAttenuator& attenuator;
    INotices& notices;
    IStationSettings& settings;
    platform::IClock& clock;
    std::optional<TrafficAdapter> goldenNodeAdapter;
    std::optional<TrafficAdapter> dutAdapter;
};

class ITestModule {
public:
    // The result word is the suite's outcome (0 passed): not run; its tests running, or cut
    // short between two of them by STOP; cancelled while one ran.
    static constexpr std::uint32_t kNotRun = 3;
    static constexpr std::uint32_t kInProgress = 4;
    static constexpr std::uint32_t kCancelled = 5;

    virtual ~ITestModule() = default;

    // The programming module's port for the suite, once the executive has made that module
    // (after this one); none leaves every step that needs it failing. Set before the
    // executive's thread starts.
    virtual void SetSuiteDevices(ISuiteDevices* devices) = 0;

    // Drops the loaded suite and, for a non-empty path, loads the test definition; a file
    // that is refused leaves no suite.
    virtual void LoadTestDefinition(const std::string& path) = 0;
    // Runs the whole loaded suite on the calling thread; non-zero when the cycle failed.
    virtual std::int32_t ExecuteTestSuite() = 0;
    virtual void ApplySmartCouplingDefaults() = 0;
    // Run state 1 and the stop event set; does not wait. 0.
    virtual std::int32_t Stop() = 0;
    // Waits until the module's thread has ended (after Stop).
    virtual void Join() = 0;
    // Ends a running atom's traffic as cancelled: 0, or -1 when no traffic runs.
    virtual std::int32_t CancelTest() = 0;
    // The operator's STOP during a suite: the traffic of the running atom ends as cancelled,
    // and so does that of one that starts before the next suite begins. Does not wait; any
    // thread.
    virtual void CancelRunningAtom() = 0;
    virtual void GetTestSuiteName(std::string& name) const = 0;

    // The loaded suite, none before a definition is loaded.
    virtual CTestSuite* GetTestSuite() const = 0;
    // The loaded suite's result word: 0 passed; kNotRun before any run or without a suite.
    virtual std::uint32_t GetSuiteResult() const = 0;
    // The suite's first and next atom, none at the end or without a suite.
    virtual CTestAtom* GetFirstAtom() = 0;
    virtual CTestAtom* GetNextAtom() = 0;
};
