#pragma once
// The throughput-test module: it holds the loaded test definition, runs a whole test cycle
// on the executive's thread (ExecuteTestSuite and the steps below it) and, on a thread of its
// own, sends an atom's traffic frames through the executive's current packet handler.
//
// Threads: the module's own (the sending loop), the executive's (the cycle, the coupling
// defaults, Stop at shutdown) and the GUI thread (LoadTestDefinition, Stop, CancelTest).
//
// It reaches the executive only through the ports it is made with and the programming module
// only through the suite's port (ISuiteDevices) that the executive hands it once that module
// is made.
//
// The hand-over of a traffic run: the executive's thread writes the frame, resets the
// test-complete event, sets the test state to RUNNING and signals the start event, all
// under the hand-over lock and only while the module's thread is alive; that run is then
// "active" until the thread signals test-complete (the thread also does so when it ends).
// The thread never writes RUNNING itself, so a stop that comes before the thread woke is
// not undone; the frame is released only after the run that was handed it has ended.
//
// The loaded suite is shared: LoadTestDefinition swaps the reference under the suite lock,
// and each ExecuteTestSuite keeps the suite it started with until it returns.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Dyx/executive/ports/SuiteDevices.h"
#include "Dyx/executive/ports/TestModule.h"
#include "Dyx/testing/TestSuite.h"
#include "common/runtime/Status.h"
#include "common/runtime/Thread.h"
#include "common/runtime/WmMessage.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"

class CFrame;

enum class TEST_STATE : std::uint32_t { STOPPED = 2, RUNNING = 3, CANCELLED = 4, IDLE = 5 };

class CTxRxTestingModule final : public CThread, public ITestModule {
public:
    static constexpr const char* kClassName = "CTxRxTestingModule";
    static constexpr const char* kDefaultSuiteName = "VKT Dyx";

    static constexpr std::uint32_t kErrNoDefinitionPath = 0x80042010;
    static constexpr std::uint32_t kErrWait = 0x80042305;
    static constexpr std::uint32_t kErrDirection = 0x80042310;
    static constexpr std::uint32_t kErrMode = 0x80042330;

    // Frames sent between two 5 ms pauses of the sending loop.
    static constexpr std::uint32_t kFramesPerPause = 30;
    static constexpr platform::Duration kSendPause = std::chrono::milliseconds(5);

    // The module on the executive's ports, its thread started; none when the thread did not
    // start.
    static std::unique_ptr<CTxRxTestingModule> CreateInstance(const TestModulePorts& ports);

    // An empty test-definition path in the settings ends the program.
    explicit CTxRxTestingModule(const TestModulePorts& ports);
    ~CTxRxTestingModule() override;

    // --- What the executive calls ------------------------------------------------------------
    void SetSuiteDevices(ISuiteDevices* devices) override { m_Devices = devices; }
    // The suite of the file, or none for an empty path or a file that is refused.
    void LoadTestDefinition(const std::string& path) override;
    std::int32_t ExecuteTestSuite() override;
    void ApplySmartCouplingDefaults() override;
    // Run state 1, test state CANCELLED, stop event; 0.
    std::int32_t Stop() override;
    void Join() override { CThread::Join(); }
    // A running atom's traffic ended as cancelled: 0; -1 (-2005) when no traffic runs.
    std::int32_t CancelTest() override;
    void CancelRunningAtom() override;
    void GetTestSuiteName(std::string& name) const override;
    CTestSuite* GetTestSuite() const override;
    std::uint32_t GetSuiteResult() const override;
    CTestAtom* GetFirstAtom() override;
    CTestAtom* GetNextAtom() override;

    // --- The cycle's steps --------------------------------------------------------------------
    std::int32_t PreTestSetup(CTestAtom& atom);
    std::int32_t PreTestSetupHostMode(CTestAtom& atom);
    std::int32_t PreTestSetupEmbeddedMode(CTestAtom& atom);
    std::int32_t ExecuteTest(CTestAtom& atom);
    // The module's thread sends the frame until the run is stopped.
    std::int32_t ExecuteTestAtom(CFrame* frame);
    // The DUT's packet generator sends the frame for `seconds` (1 to 60).
    std::int32_t ExecuteTestAtom(CFrame* frame, std::uint8_t seconds);
    std::int32_t StopTest(std::int32_t direction);
    void NotifyGuiIncrementProgressBar(std::uint32_t seconds);
    std::int32_t PostTestResults(CTestAtom& atom);
    // The result log of the cycle's suite for the executive's DUT.
    std::int32_t LogTestResults();

    // --- Posting ---------------------------------------------------------------------------------
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t pause);
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value);
    // Queue action 1 first clears the generator's queue, 2 first flushes it.
    void PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value, std::uint32_t action);
    void ClearGuiQueue();
    static constexpr std::uint32_t kClearQueue = 1;
    static constexpr std::uint32_t kFlushQueue = 2;

    void ResetStatus();
    CStatus GetStatus() const;
    std::int8_t GetAttenuationCalibrationFactor() const;
    TEST_STATE GetTestState() const { return m_TestState.load(); }
    std::uint32_t IsSuiteRunning() const { return m_SuiteRunning.load(); }

    // The sends of the last thread run: attempted and failed.
    struct TrafficCount {
        std::uint64_t attempted = 0;
        std::uint64_t failed = 0;
    };
    TrafficCount GetTrafficCount() const;

    // The 74-byte traffic frame to `destination`, and a priming frame (EtherType 0x0806,
    // 1,024 bytes of 0xA5) with an optional source.
    static std::unique_ptr<CFrame> MakeTrafficFrame(const CMAC_ADDR& destination);
    static std::unique_ptr<CFrame> MakePrimingFrame(const CMAC_ADDR& destination,
                                                    const CMAC_ADDR* source = nullptr);

protected:
    void WorkerCode() override;
    void RequestStop() override { Stop(); }

private:
    std::shared_ptr<CTestSuite> Suite() const;
    OPERATING_MODE OperatingMode() const { return m_Ports.settings.get_Settings().OperatingMode; }
    void SleepMs(std::uint32_t ms) { m_Ports.clock.SleepFor(std::chrono::milliseconds(ms)); }
    // Copies a failed local status into the module's and gives -1.
    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message);
    void SetStatus(const CStatus& status);
    // The programming module's status, copied into the module's.
    void TakeProgrammingStatus();
    // The failure of a step that needs the programming module when there is none: -1.
    std::int32_t NoProgrammingModule(CStatus& local);
    [[noreturn]] void Fatal(const char* method, std::uint32_t code, const std::string& message) const;
    // The switch board refused the mode: a message box, then the process ends with 1.
    void SwitchHostInterface(std::uint8_t mode, DYX_WM_MESSAGE& record);

    // The steps of ExecuteTestSuite, in their order. A step that gives a value has ended the
    // cycle (its lines posted, the running flag cleared) and that value is the call's result;
    // none lets the cycle go on.
    // The cancel word, the attenuator's records and the pending channel set-ups of a new cycle.
    void ResetCycleState();
    // The loaded suite, kept for this cycle and its result log, its verdict NOT_RUN.
    std::shared_ptr<CTestSuite> TakeCycleSuite();
    // The two device types of Configuration.xml, read afresh.
    std::optional<std::int32_t> ReadCycleDeviceTypes(CStatus& local, DYX_WM_MESSAGE& record);
    // The Golden Node brought to the DUT's firmware where the settings ask for it.
    std::optional<std::int32_t> SynchroniseGoldenNodeFirmware(ISuiteDevices& devices, const StationSettings& settings,
                                                              DYX_WM_MESSAGE& record);
    // A DUT under the local or the default MAC gets the interim MAC of the settings.
    void SetInterimDutMac(ISuiteDevices& devices, const StationSettings& settings);
    // The DUT's operational image takes the Golden Node's network key.
    std::optional<std::int32_t> SynchroniseNetworkKey(ISuiteDevices& devices, DYX_WM_MESSAGE& record);
    // The atoms' results reset, "Starting Test Cycle." unless STOP was answered, the suite
    // IN_PROGRESS from now.
    void StartTestCycle(CTestSuite& suite, bool stopped, DYX_WM_MESSAGE& record);
    // Every atom in turn, then FinishCycle; a STOP, a failed step or a failure that ends the
    // cycle comes out early.
    std::int32_t RunAtoms(CTestSuite& suite, ISuiteDevices& devices, bool kztw, DYX_WM_MESSAGE& record);
    // STOP seen between atoms or retries: START back on the button, the flag cleared, 0.
    std::int32_t EndOnStop(DYX_WM_MESSAGE& record);
    // The atom's channel selected; the first atom on a channel sets the smart coupling of both
    // devices and reads it back.
    void PrepareAtomChannel(const CTestAtom& atom, ISuiteDevices& devices, bool gnVd, bool dutVd);
    // The switch board moved to the atom's host interface when it names another.
    void PrepareAtomHostInterface(const CTestAtom& atom, DYX_WM_MESSAGE& record);
    // The atom run, and run again as its retries allow while it fails; `passed` once it passed.
    std::optional<std::int32_t> RunAtomWithRetries(CTestSuite& suite, CTestAtom& atom, DYX_WM_MESSAGE& record,
                                                   bool& passed);
    // After a run: true, with the PASS line (`resultText`, the name, " Test") posted, when the
    // atom passed.
    bool AtomPassed(CTestAtom& atom, const char* resultText, DYX_WM_MESSAGE& record);
    // The atom and its suite FAIL, the line posted; true when the suite goes on after a failure.
    bool FailAtom(CTestSuite& suite, CTestAtom& atom, DYX_WM_MESSAGE& record);

    // One run of an atom: set-up, traffic, cancellation check, evaluation. 0 and `cancelled`
    // false when evaluated, 0 and `cancelled` true when the cycle ends as cancelled, else the
    // failed step's result (its line posted).
    std::int32_t RunAtom(CTestSuite& suite, CTestAtom& atom, DYX_WM_MESSAGE& record, bool& cancelled);
    // The end of a cycle that ran: verdict, log, flag, SPI switch-back.
    std::int32_t FinishCycle(CTestSuite& suite, DYX_WM_MESSAGE& record, bool kztw);
    // Posts the result-log failure line when the log could not be written.
    void LogCycle(DYX_WM_MESSAGE& record);
    // Failed step of the cycle: the type 14 line, flag cleared, the result.
    std::int32_t AbortCycle(DYX_WM_MESSAGE& record, const char* text, std::int32_t result,
                            const std::string& detail = {});

    // Set-up helpers.
    std::int32_t PreTestSetupVariant(CTestAtom& atom, bool host);
    std::int32_t JoinNetwork(const CMAC_ADDR& device, bool isDut, const char* statusMessage, DYX_WM_MESSAGE& record);
    std::int32_t SetupFailed(CStatus& local, DYX_WM_MESSAGE& record, const std::string& detail);
    // The attenuation of the atom plus the suite's factor; none (status filled) above 127.
    std::int32_t SetAtomAttenuation(CStatus& local, const CTestAtom& atom, std::uint8_t& value);
    std::int32_t Announce(CTestAtom& atom, std::uint8_t attenuation, DYX_WM_MESSAGE& record);

    // Waits until the run handed to the thread has ended (at once when none is active).
    void WaitForRunEnd();
    // A run just started turned CANCELLED when CancelRunningAtom marked the suite.
    void CancelIfMarked();
    // The adapter the thread's frames leave through for this direction.
    std::string TrafficAdapterName(std::uint8_t direction) const;
    // A traffic adapter's own MAC; zero without one.
    static CMAC_ADDR AdapterMac(const std::optional<TrafficAdapter>& adapter);

    TestModulePorts m_Ports;
    // Set once the programming module is made, before any cycle.
    ISuiteDevices* m_Devices = nullptr;

    // The thread's frame, lent from the start event to the test-complete event.
    std::atomic<CFrame*> m_TrafficFrame{nullptr};
    mutable std::mutex m_SuiteLock;
    std::shared_ptr<CTestSuite> m_Suite;
    // The suite of the running cycle, for the result log.
    std::shared_ptr<CTestSuite> m_CycleSuite;
    std::atomic<TEST_STATE> m_TestState{TEST_STATE::IDLE};
    std::atomic<std::uint32_t> m_SuiteRunning{0};
    // Set by CancelRunningAtom until the next suite: every traffic run starts cancelled.
    std::atomic<bool> m_AtomCancelled{false};
    std::uint32_t m_LineGroundPending = 0;
    std::uint32_t m_LineNeutralPending = 0;
public:
    std::uint8_t GnCouplingState = 0;
    std::uint8_t DutCouplingState = 0;

private:
    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    platform::Event m_StartEvent{platform::Event::Mode::Manual};
    platform::Event m_CompleteEvent{platform::Event::Mode::Manual};
    // "DyxTestTimer": the end of the atom's duration on the injected clock.
    platform::SteadyTime m_TimerDue{};
    std::uint32_t m_ResultLogging = 0;
    mutable std::mutex m_StatusLock;
    CStatus m_Status;
    std::string m_GoldenNodeDeviceType;
    std::string m_DutDeviceType;

    // The hand-over (see the top of the file).
    mutable std::mutex m_HandOver;
    bool m_ThreadAlive = false;
    bool m_RunActive = false;
    std::atomic<std::uint64_t> m_Attempted{0};
    std::atomic<std::uint64_t> m_Failed{0};
};
