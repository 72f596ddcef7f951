#include "Dyx/executive/CycleRunner.h"

#include "Dyx/executive/devices/DeviceRecords.h"
#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/executive/ports/TestModule.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "common/devices/DeviceFamilies.h"

namespace {

// The status lines of a cycle that the operator's STOP ended, by where it ended.
constexpr const char* kCancelledAfterUpdate = "Test Cycle Cancelled after the Firmware Update.";
constexpr const char* kCancelledDuringSuite = "Testing Cancelled";
constexpr const char* kCancelledAfterSuite = "Test Cycle Cancelled after the Test Suite.";
constexpr const char* kCancelledBeforeStart = "Test Cycle Cancelled before it began.";

bool IsTestable(const CDevice& device) { return FamilyOf(device.GetDeviceId()).testable; }

}  // namespace

CCycleRunner::CCycleRunner(ICycleState& state, const ICycleDevices& devices, ICycleSteps& steps, INotices& notices,
                           const std::atomic<std::uint32_t>& cancel, DYX_WM_MESSAGE& record)
    : m_State(state), m_Devices(devices), m_Steps(steps), m_Notices(notices), m_Cancel(cancel), m_Record(record)
{
}

void CCycleRunner::StartButtonBack(bool queued)
{
    m_Record.SetText("START");
    m_Record.SetDetail("");
    if (queued)
        m_Notices.QueueGuiMessage(NotificationType::StartStopText, m_Record, 0);
    else
        m_Notices.PostGuiMessage(NotificationType::StartStopText, m_Record, 10);
}

void CCycleRunner::EndCancelledCycle(const char* line, bool queued)
{
    // The line goes the way the START text goes, so that it is in the list before the button
    // is back.
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText(line);
    if (queued)
        m_Notices.QueueGuiMessage(NotificationType::StatusText, record, 0);
    else
        m_Notices.PostGuiMessage(NotificationType::StatusText, record, 0);
    StartButtonBack(queued);
}

void CCycleRunner::RunTestCycle()
{
    m_State.set_ExecState(ExecState::CycleRunning);
    m_State.ResetStartEvent();
    m_Updated = false;
    m_Tested = false;
    m_Stopped = false;
    // Updates and the suite reach the DUT by its side, whatever the last pass selected.
    m_State.SelectDutSide();
    const CycleRequest request = m_State.GetRequest();
    auto entry = m_Devices.get_DutEntry();
    // A DUT that left the map after the last pass leaves its snapshot, but the DUT MAC is the
    // no-DUT address then: nothing may go there while the DUT still answers under its own.
    if (entry && entry->GetMacAddr() != m_Devices.get_DutMacAddress())
        entry = m_State.FindDepartedDut(entry);

    std::int32_t result = 0;
    if (entry && request.update && request.updateId != 0)
        result = UpdateDut(entry, request);
    const bool suiteRan = result == 0 && RunSuite(result);
    const bool suitePassed = suiteRan && m_Steps.GetSuiteResult() == 0;
    const bool personalisationFailed = result == 0 && Personalise(result, request.updateId);
    PostVerdict(suitePassed, personalisationFailed);

    // A STOP that came during the personalisation or the verdict, which it does not cut, has
    // nothing left to stop: the button comes back with the end of this cycle. The word stays
    // set until the next START.
    if (!m_Stopped && m_Cancel.load() == 1)
        StartButtonBack(true);

    m_State.EndCycleStep();
    m_State.set_ExecState(ExecState::Idle);
    if (result != 0) {
        DYX_WM_MESSAGE fresh;
        fresh.Reset();
        m_Notices.QueueGuiMessage(NotificationType::TestCycleStopped, fresh, 0);
    }
}

const char* CCycleRunner::BoundaryLine() const
{
    if (m_Tested)
        return kCancelledAfterSuite;
    return m_Updated ? kCancelledAfterUpdate : kCancelledBeforeStart;
}

bool CCycleRunner::Enter(CycleStep step)
{
    if (m_State.EnterStep(step))
        return true;
    // The operator's STOP came before this step: the cycle ends at the boundary, saying where.
    EndCancelledCycle(BoundaryLine(), true);
    m_State.ClearRequestFlags(false, true, true);
    m_Stopped = true;
    return false;
}

std::int32_t CCycleRunner::UpdateDut(const std::shared_ptr<const CDevice>& entry, const CycleRequest& request)
{
    if (!Enter(CycleStep::Update))
        return 0;
    std::int32_t result = 0;
    const FirmwareMode mode = entry->GetMode();
    switch (mode) {
    case FirmwareMode::Softloader:
        result = m_Steps.UpdateSoftloaderDevice(entry->GetMacAddr(), request.updateId);
        break;
    case FirmwareMode::BootLoader:
        result = m_Steps.UpdateBootloaderDevice(m_Devices.get_DutMacAddress(), request.updateId);
        break;
    case FirmwareMode::Operational:
        if (IsTestable(*entry))
            result = m_Steps.UpdateDeviceFirmware(m_Devices.get_DutMacAddress(), request.updateId, 3, 1);
        break;
    default:
        break;
    }
    m_Updated = mode != FirmwareMode::Unknown;
    // STOP ends the cycle after the update, whichever road it took.
    if (m_Updated && m_Cancel.load() == 1) {
        EndCancelledCycle(kCancelledAfterUpdate, true);
        m_State.ClearRequestFlags(false, true, true);
        m_Stopped = true;
    }
    if (mode == FirmwareMode::Operational && result != 0) {
        m_Record.SetText("ERROR: Firmware Update Failed.");
        m_Record.SetDetail(m_Steps.ProgrammingStatusMessage());
        m_Notices.PostGuiMessage(NotificationType::Busy, m_Record, 500);
    }
    return result;
}

bool CCycleRunner::RunSuite(std::int32_t& result)
{
    const auto entry = m_Devices.get_DutEntry();
    if (!m_State.GetRequest().runTests || !entry || entry->GetMode() != FirmwareMode::Operational)
        return false;
    if (!IsTestable(*entry)) {
        m_Record.SetText("ERROR");
        m_Record.SetDetail("ERROR: Only PX3500 devices can be tested.");
        m_Notices.QueueGuiMessage(NotificationType::ErrorDetail, m_Record, 500);
        return false;
    }
    // A STOP answered before the suite keeps it from starting.
    if (!Enter(CycleStep::TestSuite))
        return false;
    m_State.RecordDeviceTypes(static_cast<std::uint32_t>(entry->GetDeviceId()),
                              static_cast<std::uint32_t>(m_Devices.get_GoldenNodeDeviceId()));
    result = m_Steps.ExecuteTestSuite();
    m_Steps.ApplySmartCouplingDefaults();
    m_Tested = true;
    if (m_Cancel.load() == 1) {
        // A suite that STOP cut between its tests is still in progress; one whose running
        // test STOP cancelled has said "Testing Cancelled" itself.
        const std::uint32_t word = m_Steps.GetSuiteResult();
        if (word == ITestModule::kCancelled)
            StartButtonBack(false);
        else
            EndCancelledCycle(word == ITestModule::kInProgress ? kCancelledDuringSuite : kCancelledAfterSuite, false);
        m_State.ClearRequestFlags(false, true, false);
        m_Stopped = true;
    }
    return true;
}

bool CCycleRunner::Personalise(std::int32_t& result, std::uint64_t updateId)
{
    const auto entry = m_Devices.get_DutEntry();
    const CycleRequest now = m_State.GetRequest();
    if (!now.personalise || !entry || entry->GetMode() != FirmwareMode::Operational || !IsTestable(*entry))
        return false;
    const bool withTests = now.runTests != 0;
    if (withTests && m_Steps.GetSuiteResult() != 0)
        return false;
    // No MAC record is taken for a cycle that the operator stopped before this step.
    if (!Enter(CycleStep::Personalisation))
        return false;
    result = m_Steps.ImplementDevicePersonalization(entry->GetMacAddr(), updateId);
    if (result == 0) {
        m_Steps.PrintLabel();
        return false;
    }
    if (!withTests) {
        m_Record.SetText("ERROR: DUT Personalization FAILED.");
        m_Record.SetDetail(m_Steps.ProgrammingStatusMessage());
        m_Notices.PostGuiMessage(NotificationType::TestCycleReady, m_Record, 0);
    }
    return true;
}

void CCycleRunner::PostVerdict(bool suitePassed, bool personalisationFailed)
{
    // A DUT that failed its personalisation did not pass, whatever its suite did; nor did one
    // whose cycle the operator stopped before its personalisation.
    m_State.SetCycleStep(CycleStep::Finishing);
    if (!m_State.GetRequest().runTests)
        return;
    if (suitePassed && !personalisationFailed && !m_Stopped) {
        m_Record.SetText("Result: PASS Testing Complete");
        m_Record.SetDetail("");
        m_Notices.QueueGuiMessage(NotificationType::TestSuitePassed, m_Record, 500);
    } else {
        m_Record.SetText("Result: FAIL Testing Complete");
        m_Record.SetDetail("");
        m_Notices.QueueGuiMessage(NotificationType::TestSuiteFailed, m_Record, 500);
    }
}
