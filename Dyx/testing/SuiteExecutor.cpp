// The test cycle: the suite executor, the pre-test set-up of an atom, the evaluation after
// its traffic and the result log.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Dyx/executive/StationConfiguration.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/testing/TxRxTestingModule.h"
#include "Dyx/testing/switchboard/Mx28HostInterface.h"
#include "common/config/ConfigRecords.h"
#include "common/devices/DeviceFamilies.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"
#include "platform/dialogs/MessageBox.h"

// The result-log writer (its own file).
std::int32_t LogTestResults(const std::filesystem::path& logPath, CTestSuite& suite, const CMAC_ADDR& dutMac);

namespace {

// A DUT found under this address or the next one still lacks a MAC of its own as far as the cycle
// is concerned: SetInterimDutMac compares against both and gives such a device the configured
// interim MAC.
const CMAC_ADDR kLocalDevice{std::string_view("02:E3:D7:00:00:01")};
const CMAC_ADDR kDefaultDevice{std::string_view("02:E3:D7:00:00:03")};

constexpr const char* kSynchronisationDetail =
    "GN FW Version Synchronization Failed:\r\nThe GN FW Version could not be Synchronization to the DUT FW "
    "Version.\r\nYou must add the appropriate FW version to the Update Library.";
constexpr const char* kPreTestError = "ERROR: Pre-Test Setup Error - Aborting Test Cycle.";
constexpr const char* kExecutionError = "ERROR: Test Execution Error - Aborting Test Cycle.";
constexpr const char* kPostTestError = "ERROR: Post Testing Processing Error - Aborting Test Cycle.";
constexpr const char* kLogError =
    "ERROR: Error detected when working with the TestResultLog.xml. Please erase file and retest";

// Last argument of the SetAttenuation calls, 184 for an atom's own attenuation and 232 when going
// back to zero. The type has 8 bits, so a longer value would wrap: 300 would become 44.
constexpr std::uint8_t kPreTestSettleMs = 184;
constexpr std::uint8_t kZeroSettleMs = 232;
constexpr std::uint8_t kMaxAttenuation = 127;

}  // namespace

// ---- The executor ---------------------------------------------------------------------------

std::int32_t CTxRxTestingModule::AbortCycle(DYX_WM_MESSAGE& record, const char* text, std::int32_t result,
                                            const std::string& detail)
{
    // The common end for a cycle that cannot go on. The caller's result comes back unchanged, so a
    // step can report, release the cycle and return in one statement. No result log is written on
    // this road.
    record.SetText(text);
    record.SetDetail(detail);
    PostGuiMessageNow(NotificationType::TestCycleAborted, &record, 2000, kClearQueue);
    // Without this the exchange at the top of ExecuteTestSuite would refuse the next cycle as
    // already running.
    m_SuiteRunning.store(0);
    return result;
}

// A log that cannot be written is shown to the operator but changes neither the suite's verdict
// nor the cycle's result. Cancelled and finished cycles come through here; a STOP between atoms
// and an abort do not.
void CTxRxTestingModule::LogCycle(DYX_WM_MESSAGE& record)
{
    if (m_ResultLogging != 1)
        return;
    if (LogTestResults() != 0) {
        record.SetText(kLogError);
        record.SetDetail("");
        PostGuiMessageNow(NotificationType::DutDetails, &record, 5000, kClearQueue);
    }
}

std::int32_t CTxRxTestingModule::LogTestResults()
{
    // Reads the suite held by TakeCycleSuite, not the one the GUI may have loaded since, so the
    // log belongs to the cycle that ran.
    if (!m_CycleSuite)
        return -1;
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    return ::LogTestResults(std::filesystem::path(m_Ports.settings.get_Settings().LogFile), *m_CycleSuite,
                            m_Ports.link.get_DutMacAddress());
}

void CTxRxTestingModule::SwitchHostInterface(std::uint8_t mode, DYX_WM_MESSAGE& record)
{
    // Two outcomes only: a mode other than SPI is handled and announced as UART, so callers must
    // pass one of the two.
    const bool spi = mode == kHostInterfaceSpi;
    if (m_Devices)
        m_Devices->SetPibHostInterface(m_Ports.link.get_DutMacAddress(), mode);
    record.SetText(spi ? "KZTW: Enabling SPI on MX28" : "KZTW: Enabling UART on MX28");
    record.SetDetail("");
    PostGuiMessage(NotificationType::StatusText, &record, 100);
    // A result of -1 does not come back to the caller: after the message box is closed the process
    // ends. Code after a call of this method can therefore take it that the switch did not report
    // -1.
    if (SetMx28HostInterface(mode) == -1) {
        ShowMessageBox(spi ? "Could not configure MX28 to SPI mode." : "Could not configure MX28 to UART mode.",
                                 "Dyx", MessageButtons::Ok, MessageIcon::Error);
        // _Exit runs no destructors and no atexit handlers and need not write out buffered
        // streams, so the open output streams are flushed by hand first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// Runs the preparing steps in a fixed order and then the atoms. A step that returns an optional
// says "go on" when it is empty and otherwise holds the cycle's return value, with the running
// flag already released. A result of 0 means the cycle was carried through or stopped, not that
// the DUT passed; the verdict is the suite's outcome.
std::int32_t CTxRxTestingModule::ExecuteTestSuite()
{
    CStatus local(kClassName, "ExecuteTestSuite()");
    ResetStatus();
    // Checked first: a second call must not change the paths and pending set-ups of the
    // cycle that is running.
    if (m_SuiteRunning.exchange(1) == 1)
        return Fail(local, DyxCode::State, "The operation can not be preformed from the current state");
    // Comes after the running check because it resets the attenuator and the pending set-ups that
    // a running cycle works with.
    ResetCycleState();
    const std::shared_ptr<CTestSuite> suite = TakeCycleSuite();

    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("Starting Test Suite.");
    PostGuiMessage(NotificationType::TestSuiteStart, &record, 10);

    // The device types are read before anything is done to the devices, so an unreadable
    // configuration ends the cycle with both of them untouched.
    if (const std::optional<std::int32_t> ended = ReadCycleDeviceTypes(local, record))
        return *ended;
    // The steps below take the devices by reference, so the null case has to end here.
    if (!m_Devices) {
        NoProgrammingModule(local);
        return AbortCycle(record, kPreTestError, -1);
    }
    ISuiteDevices& devices = *m_Devices;

    // One copy serves both the firmware synchronisation and the interim MAC, so a change of the
    // settings between the two steps cannot split them.
    const StationSettings settings = m_Ports.settings.get_Settings();
    if (const std::optional<std::int32_t> ended = SynchroniseGoldenNodeFirmware(devices, settings, record))
        return *ended;
    // Done before the key synchronisation, which asks the link for the DUT's MAC again instead of
    // taking one noted earlier.
    SetInterimDutMac(devices, settings);
    if (const std::optional<std::int32_t> ended = SynchroniseNetworkKey(devices, record))
        return *ended;

    // A STOP answered during the synchronisation stands: the check before the first atom ends
    // the cycle, and the button is not turned back to STOP, nor the test cycle said to start.
    const bool stopped = m_Ports.cycle.get_CancelWord() != 0;
    if (!stopped) {
        record.SetText("STOP");
        record.SetDetail("");
        PostGuiMessage(NotificationType::StartStopText, &record, 10);
    }
    m_Ports.attenuator.SetAttenuation(0, 0, 0, kZeroSettleMs);

    // An empty suite is noticed after the devices were synchronised. The request to run tests is
    // withdrawn along with the running flag, and -1 is returned without a further message.
    if (!suite || suite->GetCount() == 0) {
        m_Ports.cycle.ClearRunTests();
        m_SuiteRunning.store(0);
        return -1;
    }

    const bool kztw = m_Ports.settings.get_Settings().Kztw != 0;
    // Replaces the SPI value that ResetCycleState recorded. PrepareAtomHostInterface switches when
    // an atom's mode differs from this record, so with SPI left in it a first atom asking for SPI
    // would run without the switch being made.
    m_Ports.attenuator.set_SwitchMode(kHostInterfaceNone);
    StartTestCycle(*suite, stopped, record);
    return RunAtoms(*suite, devices, kztw, record);
}

// ---- The executor's steps, in their order ---------------------------------------------------

void CTxRxTestingModule::ResetCycleState()
{
    // A STOP of an earlier cycle cancels none of this one's tests; this cycle's own STOP is the
    // cancel word, which the executor reads before each atom.
    m_AtomCancelled.store(false);
    IAttenuator& attenuator = m_Ports.attenuator;
    attenuator.set_ChannelSelection(0);
    attenuator.set_SwitchMode(kHostInterfaceSpi);
    attenuator.set_AttenuationWord(0);
    // Both channels start as pending, so PrepareAtomChannel does the coupling set-up once for each
    // channel the suite uses.
    m_LineNeutralPending = 1;
    m_LineGroundPending = 1;
    // Starting values that stand for the whole cycle when a device has no smart coupling or its
    // state cannot be read back; PostTestResults turns them into the atom's coupling fields.
    GnCouplingState = 1;
    DutCouplingState = 1;
}

std::shared_ptr<CTestSuite> CTxRxTestingModule::TakeCycleSuite()
{
    // The suite of this call stays alive until it returns, whatever the GUI loads meanwhile;
    // and no verdict of an earlier DUT is left standing while this one is prepared.
    std::shared_ptr<CTestSuite> suite = Suite();
    // Kept as a member beside the returned pointer because LogTestResults needs the suite later
    // and is called without arguments.
    m_CycleSuite = suite;
    if (suite)
        suite->SetOutcome(TEST_OUTCOME::NOT_RUN);
    return suite;
}

std::optional<std::int32_t> CTxRxTestingModule::ReadCycleDeviceTypes(CStatus& local, DYX_WM_MESSAGE& record)
{
    // Afresh: these two texts, not the settings in use, decide every device-type test of the
    // cycle.
    const StationConfiguration read = ReadStationConfiguration();
    if (!read.m_Params) {
        std::string reason = read.m_Reason;
        // The abort needs a reason to show. A reader that gave none is replaced by the path it
        // tried, or by the bare file name when no path is known either.
        if (reason.empty())
            reason = (read.m_Path.empty() ? std::string(kConfigurationFileName) : read.m_Path) +
                     ": the configuration could not be read";
        Fail(local, DyxCode::State, reason);
        return AbortCycle(record, kPreTestError, -1, reason);
    }
    m_GoldenNodeDeviceType = read.m_Params->GoldenNodeDeviceType;
    m_DutDeviceType = read.m_Params->DutDeviceType;
    return std::nullopt;
}

std::optional<std::int32_t> CTxRxTestingModule::SynchroniseGoldenNodeFirmware(ISuiteDevices& devices,
                                                                              const StationSettings& settings,
                                                                              DYX_WM_MESSAGE& record)
{
    // Any setting other than 1 leaves the golden node's firmware as it is and lets the cycle go
    // on.
    if (settings.SynchronizeGnFwToDut != 1)
        return std::nullopt;
    IDeviceLink& link = m_Ports.link;
    const std::int32_t result = devices.SynchronizeFirmwareVersion(
        link.get_DutMacAddress(), link.get_GoldenNodeMacAddress(), m_Ports.cycle.get_GoldenNodeUpdateId());
    if (result == 0)
        return std::nullopt;
    // Two messages go out here, the abort and then the detail with the advice for the operator, so
    // this step releases the cycle itself instead of using AbortCycle, which posts one.
    record.SetText("ERROR: (Pre-Test Setup) Firmware Synchronization Failed.");
    record.SetDetail("");
    QueueGuiMessage(NotificationType::TestCycleAborted, &record, 0);
    record.SetText("ERROR: (Pre-Test Setup) Aborting Test Cycle.");
    record.SetDetail(kSynchronisationDetail);
    PostGuiMessageNow(NotificationType::ErrorDetail, &record, 0, kFlushQueue);
    TakeProgrammingStatus();
    m_SuiteRunning.store(0);
    return result;
}

void CTxRxTestingModule::SetInterimDutMac(ISuiteDevices& devices, const StationSettings& settings)
{
    const CMAC_ADDR dut = m_Ports.link.get_DutMacAddress();
    // A DUT with any other address keeps it; the interim MAC is not forced on a device that
    // already has its own.
    if (dut != kLocalDevice && dut != kDefaultDevice)
        return;
    // A setting that is no MAC skips the change, as a refused change would.
    try {
        const CMAC_ADDR interim(std::string_view(settings.DutIntermMacAddr));
        // The result is not looked at: the cycle goes on under the old address if the change is
        // refused.
        devices.SetDeviceMacAddress(dut, interim);
    } catch (const std::invalid_argument&) {
    }
}

std::optional<std::int32_t> CTxRxTestingModule::SynchroniseNetworkKey(ISuiteDevices& devices, DYX_WM_MESSAGE& record)
{
    IDeviceLink& link = m_Ports.link;
    // Runs in each cycle that gets this far, without a setting to turn it off. A result other than
    // 0 ends the cycle and is handed on as its return value.
    const std::int32_t result = devices.UpdateDeviceOpImage(link.get_DutMacAddress(), link.get_GoldenNodeMacAddress());
    if (result == 0)
        return std::nullopt;
    record.SetText("ERROR: NMK Synchronization Failed - Aborting Test Cycle.");
    record.SetDetail("");
    PostGuiMessageNow(NotificationType::TestCycleAborted, &record, 2000, kClearQueue);
    TakeProgrammingStatus();
    m_SuiteRunning.store(0);
    return result;
}

void CTxRxTestingModule::StartTestCycle(CTestSuite& suite, bool stopped, DYX_WM_MESSAGE& record)
{
    // Results of an earlier run are cleared before the first atom starts, so atoms that are not
    // reached show no old verdict. A null entry is skipped here, whereas RunAtoms stops at one.
    for (std::size_t i = 0; i < suite.GetCount(); ++i)
        if (CTestAtom* atom = suite.GetAt(i))
            atom->ResetResults();
    if (!stopped) {
        record.SetText("Starting Test Cycle.");
        QueueGuiMessage(NotificationType::TestSuiteStart, &record, 100);
    }
    // IN_PROGRESS is also the mark that nothing has gone wrong: FinishCycle turns it into PASS if
    // it is still there at the end, while a failed or cancelled atom overwrites it.
    suite.SetOutcome(TEST_OUTCOME::IN_PROGRESS);
    suite.SetStartTime(FileTimeNow(m_Ports.clock));
}

std::int32_t CTxRxTestingModule::RunAtoms(CTestSuite& suite, ISuiteDevices& devices, bool kztw,
                                          DYX_WM_MESSAGE& record)
{
    // The device types do not change during the cycle, so their traits are looked up once for the
    // whole loop.
    const bool gnVd = TraitsOfDeviceType(m_GoldenNodeDeviceType).smartCoupling;
    const bool dutVd = TraitsOfDeviceType(m_DutDeviceType).smartCoupling;
    // Needs both the station setting and a DUT type that can switch; otherwise the host interface
    // is left alone, also at the end of the cycle.
    const bool switching = kztw && TraitsOfDeviceType(m_DutDeviceType).hostInterfaceSwitching;

    for (std::size_t i = 0; i < suite.GetCount(); ++i) {
        CTestAtom* atom = suite.GetAt(i);
        // Leaves the loop, not the method, so the atoms run so far are still concluded and logged
        // by FinishCycle.
        if (!atom)
            break;
        // Read before the channel is prepared, so a STOP starts no further work on the devices. It
        // also catches a STOP given during the synchronisation, before the first atom.
        if (m_Ports.cycle.get_CancelWord() != 0)
            return EndOnStop(record);
        // Must precede the run: the atom's attenuation is later set with the channel selection and
        // the attenuation word that this step leaves in the attenuator.
        PrepareAtomChannel(*atom, devices, gnVd, dutVd);
        if (switching)
            PrepareAtomHostInterface(*atom, record);

        bool passed = false;
        // A value ends the cycle at once, with the flag released and the messages posted. Empty
        // means the atom was run and rated, and then `passed` decides.
        if (const std::optional<std::int32_t> ended = RunAtomWithRetries(suite, *atom, record, passed))
            return *ended;
        // FailAtom answers whether the suite goes on after a failure. The break still leads to
        // FinishCycle, so a suite ended by a failing atom is logged and the host interface put
        // back.
        if (!passed && !FailAtom(suite, *atom, record))
            break;
    }
    return FinishCycle(suite, record, switching);
}

std::int32_t CTxRxTestingModule::EndOnStop(DYX_WM_MESSAGE& record)
{
    // Turns the button back to START. The 0 returned below becomes a filled optional in
    // RunAtomWithRetries, which ends the cycle; an empty one would let it go on.
    record.SetText("START");
    record.SetDetail("");
    PostGuiMessage(NotificationType::StartStopText, &record, 10);
    m_SuiteRunning.store(0);
    return 0;
}

void CTxRxTestingModule::PrepareAtomChannel(const CTestAtom& atom, ISuiteDevices& devices, bool gnVd, bool dutVd)
{
    IAttenuator& attenuator = m_Ports.attenuator;
    const std::uint32_t channel = atom.GetChannelLineGround();
    const bool lineGround = channel == 1;
    // Any channel value other than 1 selects 0 here, but the coupling set-up below is done for 0
    // and 1 alone.
    attenuator.set_ChannelSelection(lineGround ? 1 : 0);
    // A reference, so the store at the end clears the flag of the channel in hand. With atoms on
    // channels 0, 0, 1, 0 the set-up runs for the first and the third atom.
    std::uint32_t& pending = lineGround ? m_LineGroundPending : m_LineNeutralPending;
    if ((channel != 0 && channel != 1) || !pending)
        return;
    const CMAC_ADDR gn = m_Ports.link.get_GoldenNodeMacAddress();
    const CMAC_ADDR dut = m_Ports.link.get_DutMacAddress();
    const std::int32_t lg = lineGround ? 1 : 0;
    attenuator.set_AttenuationWord(0);
    if (gnVd)
        devices.SetSmartCouplingState(gn, 0, lg, 0);
    if (dutVd)
        devices.SetSmartCouplingState(dut, 1, lg, 0);
    if (lineGround)
        attenuator.SetAttenuation(1, 0, 0, kZeroSettleMs);
    // Read back from the device instead of assumed from the request. When the read fails the
    // earlier value stays, since the assignment hangs on a result of 0.
    bool state = false;
    if (gnVd && devices.GetSmartCouplingState(gn, 0, state) == 0)
        GnCouplingState = state ? 1 : 0;
    if (dutVd && devices.GetSmartCouplingState(dut, 1, state) == 0)
        DutCouplingState = state ? 1 : 0;
    pending = 0;
}

void CTxRxTestingModule::PrepareAtomHostInterface(const CTestAtom& atom, DYX_WM_MESSAGE& record)
{
    const std::uint8_t mode = atom.GetSerialHostInterface();
    // An atom that asks for neither interface runs on whatever the previous atom left, and one
    // that asks for the recorded interface causes no switch.
    if ((mode == kHostInterfaceSpi || mode == kHostInterfaceUart) && m_Ports.attenuator.get_SwitchMode() != mode) {
        m_Ports.attenuator.set_SwitchMode(mode);
        SwitchHostInterface(mode, record);
    }
}

std::optional<std::int32_t> CTxRxTestingModule::RunAtomWithRetries(CTestSuite& suite, CTestAtom& atom,
                                                                   DYX_WM_MESSAGE& record, bool& passed)
{
    // Cleared first because several exits below return without a verdict. The atom is run once and
    // then, under narrow conditions, again until it passes or its retries are used up.
    passed = false;
    bool cancelled = false;
    // A cancelled atom gives a result of 0, which still makes a filled optional and so ends the
    // cycle; without the test of `cancelled` it would look like a normal run.
    if (const std::int32_t result = RunAtom(suite, atom, record, cancelled); result != 0 || cancelled)
        return result;
    if (AtomPassed(atom, "Result PASS: ", record)) {
        passed = true;
        return std::nullopt;
    }
    // A retry is for an atom that measured no rate at all. One with a rate outside its limits, say
    // 40 where 50 is the minimum, fails on its first run whatever its retry setting says.
    if (atom.GetPhyRate() != 0 || atom.GetRetryOnFail() != 1 || atom.GetMaxRetries() == 0)
        return std::nullopt;
    // Counts the runs after the first one: a maximum of 3 allows up to 4 runs of the atom.
    const std::uint64_t retries = atom.GetMaxRetries();
    for (std::uint64_t retry = 0; retry < retries; ++retry) {
        // STOP is honoured between retries as between atoms.
        if (m_Ports.cycle.get_CancelWord() != 0)
            return EndOnStop(record);
        // Raised before the run, so a retry that is aborted or cancelled is counted too.
        atom.SetRetryCount(atom.GetRetryCount() + 1);
        if (const std::int32_t result = RunAtom(suite, atom, record, cancelled); result != 0 || cancelled)
            return result;
        if (AtomPassed(atom, "Retry Result PASS: ", record)) {
            passed = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool CTxRxTestingModule::AtomPassed(CTestAtom& atom, const char* resultText, DYX_WM_MESSAGE& record)
{
    // Set before the outcome is looked at, because FailAtom posts its message with the same record
    // and relies on the index left here.
    record.Param = static_cast<std::int32_t>(atom.GetIndex());
    record.SetDetail("");
    if (atom.GetOutcome() != TEST_OUTCOME::PASS)
        return false;
    atom.SetStatus(" PASS ");
    record.SetText(resultText + atom.GetName() + " Test");
    PostGuiMessageNow(NotificationType::TestAtomPassed, &record, 500, kFlushQueue);
    return true;
}

bool CTxRxTestingModule::FailAtom(CTestSuite& suite, CTestAtom& atom, DYX_WM_MESSAGE& record)
{
    const std::string name = atom.GetName();
    atom.SetOutcome(TEST_OUTCOME::FAIL);
    // This verdict is not undone by later atoms that pass: FinishCycle sets PASS only on a suite
    // still in progress.
    suite.SetOutcome(TEST_OUTCOME::FAIL);
    atom.SetStatus(" FAIL ");
    // True tells RunAtoms to take the next atom. A value other than kOnFailContinue ends the cycle
    // after this failure.
    if (suite.GetOnFail() == kOnFailContinue) {
        record.SetText("Result: FAIL " + name + " Test - Continuing Test Cycle");
        PostGuiMessageNow(NotificationType::TestAtomFailed, &record, 1200, kFlushQueue);
        return true;
    }
    record.SetText("Result: FAIL " + name + " Test - Ending Test Cycle");
    PostGuiMessageNow(NotificationType::TestAtomFailed, &record, 1200, kFlushQueue);
    return false;
}

std::int32_t CTxRxTestingModule::RunAtom(CTestSuite& suite, CTestAtom& atom, DYX_WM_MESSAGE& record, bool& cancelled)
{
    // One pass of an atom: set-up, traffic, evaluation. A failing step aborts the cycle with that
    // step's result; a poor rate is not a failing step and shows in the atom's outcome alone.
    cancelled = false;
    if (const std::int32_t result = PreTestSetup(atom); result != 0)
        return AbortCycle(record, kPreTestError, result);
    if (const std::int32_t result = ExecuteTest(atom); result != 0)
        return AbortCycle(record, kExecutionError, result, GetStatus().GetMessage());
    // Looked at before the evaluation, so traffic that was cut short is not rated as a pass or a
    // fail.
    if (m_TestState.load() == TEST_STATE::CANCELLED) {
        atom.SetOutcome(TEST_OUTCOME::CANCELLED);
        suite.SetOutcome(TEST_OUTCOME::CANCELLED);
        // Follows the two outcomes above so that the log carries them.
        LogCycle(record);
        record.SetText("Testing Cancelled");
        record.SetDetail("");
        PostGuiMessageNow(NotificationType::TestingCancelled, &record, 2000, kFlushQueue);
        m_SuiteRunning.store(0);
        // The result is 0 as for a good run, so this flag is what tells the caller that the cycle
        // is over.
        cancelled = true;
        return 0;
    }
    if (const std::int32_t result = PostTestResults(atom); result != 0)
        return AbortCycle(record, kPostTestError, result);
    return 0;
}

std::int32_t CTxRxTestingModule::FinishCycle(CTestSuite& suite, DYX_WM_MESSAGE& record, bool switching)
{
    if (suite.GetOutcome() == TEST_OUTCOME::IN_PROGRESS)
        suite.SetOutcome(TEST_OUTCOME::PASS);
    // Written while the running flag is still up: once it falls, a new cycle may replace the suite
    // and the verdict that the log reads.
    LogCycle(record);
    m_SuiteRunning.store(0);
    // Back to SPI for the next DUT; the switch mode record keeps the last atom's mode.
    if (switching)
        SwitchHostInterface(kHostInterfaceSpi, record);
    return 0;
}

// ---- Pre-test set-up ------------------------------------------------------------------------

std::int32_t CTxRxTestingModule::PreTestSetup(CTestAtom& atom)
{
    ResetStatus();
    const OPERATING_MODE mode = OperatingMode();
    switch (mode) {
    case OPERATING_MODE::HOST:
        return PreTestSetupHostMode(atom);
    case OPERATING_MODE::EMBEDDED:
        return PreTestSetupEmbeddedMode(atom);
    default:
        Fatal("PreTestSetup(OPERATING_MODE)", kErrMode,
              FormatText("An Invalid Operating Mode was detected (%d)", static_cast<int>(mode)));
    }
}

std::int32_t CTxRxTestingModule::SetupFailed(CStatus& local, DYX_WM_MESSAGE& record, const std::string& detail)
{
    // The programming module's code, unless the step set a status of its own.
    const CStatus status = local.Succeeded() && m_Devices ? m_Devices->GetStatus() : local;
    // Where the step left `local` untouched, the fault lies with a device operation and its status
    // becomes this object's, with the code shown in the text. JoinNetwork passes a failed status
    // of its own, which is then kept and shown without a code.
    SetStatus(status);
    record.SetText(local.Succeeded() ? FormatText("DYX RUN TIME ERROR(%d)", static_cast<int>(status.m_Code))
                                     : std::string("DYX RUN TIME ERROR"));
    record.SetDetail(detail);
    PostGuiMessageNow(NotificationType::ErrorDetail, &record, 0, kFlushQueue);
    return -1;
}

std::int32_t CTxRxTestingModule::SetAtomAttenuation(CStatus& local, const CTestAtom& atom, std::uint8_t& value)
{
    // The factor may be negative. With -5 an atom of 3 dB gives -2, which is raised to 0; with +5
    // an atom of 125 dB gives 130, which is refused instead of cut to 127, since a test at another
    // attenuation would be rated as if it were the one asked for.
    const int factor = GetAttenuationCalibrationFactor();
    int sum = static_cast<int>(atom.GetAttenuation()) + factor;
    if (sum < 0)
        sum = 0;
    // The board takes 7 bits: a larger value would set some other attenuation.
    if (sum > kMaxAttenuation) {
        local.Fail(DyxCode::State, "Atom " + atom.GetName() + ": the attenuation " + std::to_string(sum) +
                                       " dB (with the calibration factor " + std::to_string(factor) +
                                       ") is above 127 dB");
        SetStatus(local);
        return -1;
    }
    // The checks above leave 0 to 127, so the cast loses nothing.
    value = static_cast<std::uint8_t>(sum);
    IAttenuator& attenuator = m_Ports.attenuator;
    // Channel and word are taken back from the attenuator, so the atom changes the attenuation and
    // keeps the path chosen by PrepareAtomChannel.
    const std::uint8_t result = attenuator.SetAttenuation(static_cast<std::uint8_t>(attenuator.get_ChannelSelection()),
                                                          attenuator.get_AttenuationWord(), value, kPreTestSettleMs);
    if (result != 0) {
        local.Fail(DyxCode::State, "Atom " + atom.GetName() + ": the attenuator did not take " +
                                       std::to_string(sum) + " dB (board result " + std::to_string(result) + ")");
        SetStatus(local);
        return -1;
    }
    return 0;
}

std::int32_t CTxRxTestingModule::JoinNetwork(const CMAC_ADDR& device, bool isDut, const char* statusMessage,
                                             DYX_WM_MESSAGE& record)
{
    const std::int32_t timeout = m_Ports.settings.get_Settings().AvlnJoinTimeout;
    // Ten repeats per unit of the timeout, 100 ms apart, make the unit a second: 30 gives 300
    // repeats, so 301 queries and about 30 s plus the time the queries take. Zero or a negative
    // timeout leaves a single query.
    const std::uint64_t repeats = timeout > 0 ? static_cast<std::uint64_t>(timeout) * 10 : 0;
    for (std::uint64_t attempt = 0;; ++attempt) {
        // Uses m_Devices unchecked; PreTestSetupVariant has ruled out null before it calls this.
        const CNwInfoCnf info = m_Devices->GetNwInfo(device);
        // Joined means exactly one network with at least one station in it. A device that reports
        // two networks keeps waiting.
        if (info.GetNumNetworks() == 1 && info.GetNumStations() >= 1)
            return 0;
        // Tested before the pause, so no time is lost after the last query.
        if (attempt >= repeats)
            break;
        SleepMs(100);
    }
    // A status of its own, already failed, makes SetupFailed report the missed join and not the
    // last status of the programming module.
    CStatus status(kClassName, "PreTestSetup(CTestAtom&)");
    status.Fail(DyxCode::State, statusMessage);
    const std::string detail = std::string(isDut ? "The DUT (" : "The GN (") + device.ToString(':') +
                               ") Failed to Join the AVLN - Aborting Test Cycle.";
    return SetupFailed(status, record, detail);
}

std::int32_t CTxRxTestingModule::Announce(CTestAtom& atom, std::uint8_t attenuation, DYX_WM_MESSAGE& record)
{
    // Any direction but 0 reads as Tx here; the set-up has rejected values other than 0 and 1
    // before it comes to this.
    const char* path = atom.GetDirection() == 0 ? "Rx" : "Tx";
    record.SetText(FormatText("Testing DUT %s Path at %ddB for %ds", path, attenuation, atom.GetDuration()));
    record.SetDetail("");
    QueueGuiMessage(NotificationType::TestAtomTesting, &record, 50);
    return 0;
}

std::int32_t CTxRxTestingModule::PreTestSetupHostMode(CTestAtom& atom)
{
    return PreTestSetupVariant(atom, true);
}

std::int32_t CTxRxTestingModule::PreTestSetupEmbeddedMode(CTestAtom& atom)
{
    return PreTestSetupVariant(atom, false);
}

std::int32_t CTxRxTestingModule::PreTestSetupVariant(CTestAtom& atom, bool host)
{
    // Host and embedded mode share this body. In host mode the golden node is reached through
    // packet handler 1 and the DUT through 0; in embedded mode the resets, polls and priming
    // frames use handler 1 for both, and the DUT sends its own traffic with its packet generator.
    CStatus local(kClassName, host ? "PreTestSetupHostMode(CTestAtom&)" : "PreTestSetupEmbeddedMode()");
    ResetStatus();
    IDeviceLink& link = m_Ports.link;
    DYX_WM_MESSAGE record;
    record.Reset();
    if (!m_Devices)
        return NoProgrammingModule(local);
    ISuiteDevices& devices = *m_Devices;

    std::uint8_t attenuation = 0;
    // Comes before the resets, so a refused attenuation ends the set-up without the long waits.
    // The helper sets the status but posts nothing, hence the message here.
    if (SetAtomAttenuation(local, atom, attenuation) != 0) {
        record.SetText("DYX RUN TIME ERROR");
        record.SetDetail(local.GetMessage());
        PostGuiMessageNow(NotificationType::ErrorDetail, &record, 0, kFlushQueue);
        return -1;
    }

    record.Param = static_cast<std::int32_t>(atom.GetIndex());
    atom.SetStatus("PRETEST");
    record.SetText("");
    record.SetDetail("");
    PostGuiMessageNow(NotificationType::TestAtomPretest, &record, 50, kFlushQueue);

    const CMAC_ADDR gn = link.get_GoldenNodeMacAddress();
    const CMAC_ADDR dut = link.get_DutMacAddress();
    const auto queue = [&](const std::string& text) {
        record.SetText(text);
        record.SetDetail("");
        QueueGuiMessage(NotificationType::DutDetails, &record, 50);
    };
    // `local` has not failed at the places this is used, so SetupFailed fills in the programming
    // module's code beside the text built here.
    const auto failed = [&](const char* device, const CMAC_ADDR& mac, const char* what) {
        return SetupFailed(local, record, std::string("The ") + device + " (" + mac.ToString(':') + ") " + what);
    };

    // Atoms with an even index reset both devices and wait for the network; the ones with an odd
    // index build on that. Index 4 resets, index 5 goes straight to the priming frames. A retry of
    // index 4 resets again, since it passes through the whole set-up.
    if (atom.GetIndex() % 2 == 0) {
        queue("Resetting GN (" + gn.ToString(':') + ")");
        if (host)
            link.SelectPacketHandler(1);
        if (devices.ResetDevice(gn) != 0)
            return failed("GN", gn, "Failied to Reset Successfully - Aborting Test Cycle.");
        queue("Resetting DUT (" + dut.ToString(':') + ")");
        link.SelectPacketHandler(host ? 0 : 1);
        if (devices.ResetDevice(dut) != 0)
            return failed("DUT", dut, "Failied to Reset Successfully - Aborting Test Cycle.");
        // In host mode this adds to the 3800 ms below, so 7800 ms pass before the first poll.
        if (host)
            SleepMs(4000);

        queue("Acquiring the GN (" + gn.ToString(':') + ")");
        SleepMs(3800);
        if (host)
            link.SelectPacketHandler(1);
        if (devices.PollForDevice(gn, host ? 300 : 15) != 0)
            return failed("GN", gn, "Failied to Respond within the Timeout Period - Aborting Test Cycle.");
        queue("Acquiring the DUT (" + dut.ToString(':') + ")");
        if (host)
            link.SelectPacketHandler(0);
        if (devices.PollForDevice(dut, host ? 300 : 50) != 0)
            return failed("DUT", dut, "Failied to Respond within the Timeout Period - Aborting Test Cycle.");

        queue("Waiting for the DUT to Join the Network");
        // Needed in embedded mode too, where the polls above left handler 1 selected: the join
        // query to the DUT goes through 0 and the one to the golden node through 1.
        link.SelectPacketHandler(0);
        if (JoinNetwork(dut, true,
                        host ? "1 The DUT Failed to Join the AVLN - Aborting Test Cycle."
                             : "The DUT Failed to Join the AVLN - Aborting Test Cycle.",
                        record) != 0)
            return -1;
        link.SelectPacketHandler(1);
        if (JoinNetwork(gn, false, "2 The GN Failed to Join the AVLN - Aborting Test Cycle.", record) != 0)
            return -1;
    }

    const CMAC_ADDR gnAdapter = AdapterMac(m_Ports.goldenNodeAdapter);
    const CMAC_ADDR dutAdapter = AdapterMac(m_Ports.dutAdapter);
    if (host) {
        const std::unique_ptr<CFrame> a = MakePrimingFrame(dutAdapter);
        const std::unique_ptr<CFrame> b = MakePrimingFrame(gnAdapter);
        // A pass takes at least 40 ms with its two pauses, so 30 passes last about 1.2 s and 120
        // about 4.8 s.
        const int passes = TraitsOfDeviceType(m_DutDeviceType).longPrimingHost ? 120 : 30;
        // Alternates between the two sides, so both directions carry frames before the measurement
        // starts.
        for (int pass = 0; pass < passes; ++pass) {
            link.SelectPacketHandler(1);
            link.TransactFrame(a.get(), nullptr);
            SleepMs(20);
            link.SelectPacketHandler(0);
            link.TransactFrame(b.get(), nullptr);
            SleepMs(20);
        }
    } else {
        const std::unique_ptr<CFrame> a = MakePrimingFrame(dut);
        const std::unique_ptr<CFrame> b = MakePrimingFrame(gnAdapter, &dut);
        // With one pause of 20 ms in a pass, 30 passes last about 0.6 s and 120 about 2.4 s.
        const int passes = TraitsOfDeviceType(m_DutDeviceType).longPrimingEmbedded ? 120 : 30;
        for (int pass = 0; pass < passes; ++pass) {
            link.SelectPacketHandler(1);
            link.TransactFrame(a.get(), nullptr);
            SleepMs(20);
        }
        // The frame for the way back is handed to the DUT, which has to send it itself in this
        // mode. A refusal posts no line here; RunAtom follows with the abort line.
        if (devices.EnablePacketGenerator(dut, *b, 10) != 0) {
            TakeProgrammingStatus();
            return -1;
        }
        if (devices.WaitForLoopback(dut, 15) != 0)
            return failed("DUT", dut, "Failed to respond to LPBK Status - Aborting Test Cycle.");
    }

    // Chooses the sending side and the target. Direction 0 tests what the DUT receives, so traffic
    // leaves through handler 1 for the adapter behind the DUT, or for the DUT itself in embedded
    // mode. Direction 1 ends at the golden node's adapter in both modes.
    switch (atom.GetDirection()) {
    case 0:
        if (host)
            link.SelectPacketHandler(1);
        atom.SetDestinationMac(host ? dutAdapter : dut);
        break;
    case 1:
        if (host)
            link.SelectPacketHandler(0);
        atom.SetDestinationMac(gnAdapter);
        break;
    default:
        Fatal(host ? "PreTestSetupHostMode(CTestAtom&)" : "PreTestSetupEmbeddedMode()", kErrDirection,
              FormatText("Unexpected Result: An Invalid Directional Attribute was detected (%d)", atom.GetDirection()));
    }
    return Announce(atom, attenuation, record);
}

// ---- Evaluation -----------------------------------------------------------------------------

namespace {

// Both rates as seen by the station that was asked, so they change places when the other end of
// the link is asked instead.
struct Rates {
    std::uint16_t receive;
    std::uint16_t transmit;
};

// The first station record's rates: both 0 without a confirm, both 0xFFFF for a confirm
// without stations.
Rates FirstStation(const ISuiteDevices& devices, const CNwInfoCnf& info)
{
    // The status belongs to the query that produced `info`: the caller makes that query as an
    // argument, which is evaluated before this body runs.
    if (!devices.GetStatus().Succeeded())
        return {0, 0};
    // Differs from 0 on purpose of the caller: 0 allows the second look at the peer and a retry of
    // the atom, while this value does neither.
    if (info.GetNumStations() == 0)
        return {kNoPhyRate, kNoPhyRate};
    const STATION_INFO station = info.GetStation(0);
    return {station.m_AvgRxPhyRate, station.m_AvgTxPhyRate};
}

}  // namespace

std::int32_t CTxRxTestingModule::PostTestResults(CTestAtom& atom)
{
    ResetStatus();
    IDeviceLink& link = m_Ports.link;
    IAttenuator& attenuator = m_Ports.attenuator;
    if (!m_Devices) {
        CStatus local(kClassName, "PostTestResults(CTestAtom&)");
        return NoProgrammingModule(local);
    }
    ISuiteDevices& devices = *m_Devices;
    // Taken while the atom's attenuation is still set, before the next statement brings it back to
    // 0.
    atom.SetAttenuationString(attenuator.GetAttenuatorLog());
    attenuator.SetAttenuation(static_cast<std::uint8_t>(attenuator.get_ChannelSelection()),
                              attenuator.get_AttenuationWord(), 0, kZeroSettleMs);

    const CMAC_ADDR gn = link.get_GoldenNodeMacAddress();
    const CMAC_ADDR dut = link.get_DutMacAddress();
    // The new chip family reports the state the other way round: a state of 1 is stored as 0 for
    // it and as 1 for an older device.
    const auto coupling = [&](const CMAC_ADDR& mac, std::uint8_t state) -> std::uint32_t {
        const bool set = state != 0;
        return link.IsNewChipFamilyDevice(mac) ? (set ? 0 : 1) : (set ? 1 : 0);
    };
    atom.SetGnCoupling(coupling(gn, GnCouplingState));
    atom.SetDutCoupling(coupling(dut, DutCouplingState));

    const std::uint8_t direction = atom.GetDirection();
    if (direction > 1)
        Fatal("ExecuteTestSuite", kErrMode,
              FormatText("An Invalid Directional Attribute was detected (%d)", static_cast<int>(direction)));
    // The receiving end is asked, through its own packet handler: the DUT for direction 0, the
    // golden node for direction 1. Its receive rate is then the rate of the tested direction.
    const std::uint32_t querySide = direction == 0 ? 0 : 1;
    const CMAC_ADDR queried = direction == 0 ? dut : gn;
    const CMAC_ADDR peer = direction == 0 ? gn : dut;
    link.SelectPacketHandler(querySide);
    SleepMs(1000);
    Rates rates = FirstStation(devices, devices.GetNwInfo(queried));
    std::uint16_t phy = rates.receive;
    std::uint16_t reverse = rates.transmit;

    // No rate from the receiving end, and a device type that allows a second look: the sending end
    // is asked through the other handler. Its transmit rate covers the same direction, so the two
    // fields are swapped compared with the first reading.
    if (phy == 0 && (TraitsOfDeviceType(m_DutDeviceType).secondRateLookAsDut ||
                     TraitsOfDeviceType(m_GoldenNodeDeviceType).secondRateLookAsGoldenNode)) {
        link.SelectPacketHandler(1 - querySide);
        rates = FirstStation(devices, devices.GetNwInfo(peer));
        phy = rates.transmit;
        reverse = rates.receive;
    }
    // RunAtomWithRetries reads this back, and a stored 0 is what makes the atom eligible for a
    // retry.
    atom.SetPhyRate(phy);
    atom.SetReversePhyRate(reverse);
    // Both limits count as passing: with 50 to 200, the rates 50 and 200 pass and 49 and 201 fail.
    // The mark for "no stations", 0xFFFF, fails unless the maximum reaches that high.
    atom.SetOutcome(atom.GetMinRate() <= phy && phy <= atom.GetMaxRate() ? TEST_OUTCOME::PASS : TEST_OUTCOME::FAIL);
    // The evaluation itself succeeded, also for an atom that failed; a value other than 0 would
    // make RunAtom abort the cycle.
    return 0;
}
