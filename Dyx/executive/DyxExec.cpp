#include "Dyx/executive/DyxExec.h"

#include <utility>

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/devices/BootloaderUpdate.h"
#include "Dyx/executive/devices/Discovery.h"
#include "Dyx/executive/devices/DutBoard.h"
#include "Dyx/executive/labels/PrintingModule.h"
#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Mme.h"
#include "Lorvane/PibTranslator.h"
#include "common/devices/DeviceFamilies.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"
#include "platform/dialogs/MessageBox.h"

namespace {

// The DUT MAC while no DUT is known.
CMAC_ADDR NoDutMac(OPERATING_MODE mode)
{
    return mode == OPERATING_MODE::HOST ? CMmeModule::LocalDeviceAddress() : CMAC_ADDR::Broadcast();
}

// The status lines of a cycle that the operator's STOP ended, by where it ended.
constexpr const char* kCancelledBeforeStart = "Test Cycle Cancelled before it began.";
constexpr const char* kStopDuringPersonalisation = "STOP: the cycle finishes its Personalization first.";
constexpr const char* kCableNotConnected =
    "Serial cable is not connected, Please connect the cable and run the test suite";

DYX_WM_MESSAGE LineRecord(std::string_view text)
{
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText(text);
    return record;
}

}  // namespace

void CDyxExec::Stop(std::uint32_t)
{
    m_StopRequested.store(true);
    m_StopEvent.Set();
    m_DutBoard->SwitchOffForGood();
    if (m_PrintingModule)
        m_PrintingModule->Stop();
    if (m_TestModule)
        m_TestModule->Stop();
    SetRunState(StopRequested);
}

void CDyxExec::RequestStop()
{
    m_StopRequested.store(true);
    SetRunState(StopRequested);
}

bool CDyxExec::IsRunning() const { return GetRunState() == Running && !m_StopRequested.load(); }

std::uint32_t CDyxExec::RegisterNotificationWindow(INotificationSink* window)
{
    m_Window.store(window);
    if (!m_Generator)
        return 0;
    return m_Generator->RegisterMessage(window);
}

bool CDyxExec::HasWindow() const { return m_Generator && m_Generator->GetRegisteredId() != 0; }

std::string CDyxExec::OperatingModeText(OPERATING_MODE mode) { return OperatingModeName(mode); }

// ---- Engine owner -----------------------------------------------------------------------

std::string CDyxExec::get_GoldenNodeNicAddress() const { return m_Settings.get_GoldenNodeNicAddress(); }

OPERATING_MODE CDyxExec::get_OperatingMode() const { return m_Settings.get_OperatingMode(); }

bool CDyxExec::HoldsDeviceAgeing() const
{
    // From START on this thread polls no device: the power-on's pause and the cable check
    // before the cycle take over 2 s of the 3 s a device may stay silent, and a DUT aged out
    // there would leave the cycle its old entry but the no-DUT address to update.
    return m_ExecState.load() == ExecState::CycleRunning || m_CycleStep.load() != CycleStep::Idle;
}

void CDyxExec::set_ExecState(std::uint32_t state)
{
    m_ExecState.store(state);
    SwitchDeviceAgeing();
}

void CDyxExec::SetCycleStep(CycleStep step)
{
    m_CycleStep.store(step);
    SwitchDeviceAgeing();
}

bool CDyxExec::EnterCycleStep(CycleStep step)
{
    std::lock_guard lock(m_RequestLock);
    if (m_Cancel.load() == 1)
        return false;
    SetCycleStep(step);
    return true;
}

void CDyxExec::SwitchDeviceAgeing()
{
    // Read and switched under one lock: of two threads that changed the state at once, the
    // later switch reads both changes.
    std::lock_guard lock(m_AgeingLock);
    const bool held = HoldsDeviceAgeing();
    for (const auto* handler : {&m_GoldenNodeHandler, &m_DutHandler})
        if (*handler)
            (*handler)->GetDeviceMap()->HoldAgeing(held);
}

void CDyxExec::VersionConfirmSeen(const CDevice& device, std::uint32_t side, CDeviceMap& map)
{
    // The mode is read before the records' lock is taken: its getter takes a lock of its own.
    DiscoverDevice(device, side, get_OperatingMode(), map, m_Records);
}

void CDyxExec::DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag)
{
    // Runs on a packet thread under the map's lock: no map lookups, no serial I/O, no sleeps.
    // The entry kept is a snapshot of the reported device, whichever handler's map it is in.
    if (!m_CurrentHandler.load())
        return;
    const bool cycleRunning = m_ExecState.load() == ExecState::CycleRunning;
    DYX_WM_MESSAGE record;
    record.Reset();
    switch (flag) {
    case DeviceChange::Added: {
        const bool goldenNode = m_Records.RecordAddedDevice(std::make_shared<const CDevice>(device));
        if (cycleRunning)
            return;
        if (goldenNode) {
            record.SetText(FormatText("Dyx Online: %s Mode.", OperatingModeText(get_OperatingMode()).c_str()));
            QueueGuiMessage(NotificationType::GnOnline, record, 0);
        } else {
            record.Param = device.GetFirmwareMode();
            QueueGuiMessage(NotificationType::DutConnected, record, 0);
        }
        return;
    }
    case DeviceChange::Removed: {
        if (cycleRunning)
            return;
        // The DUT snapshot stays until the next lookup or addition, so a START that follows
        // still finds its firmware text; the executive thread does the power and the report.
        m_Records.RecordRemovedDevice(device.GetMacAddr(), NoDutMac(get_OperatingMode()),
                                      [this] { set_ExecState(ExecState::DutRemoved); });
        return;
    }
    default:
        FatalError(kClassName, "CDyxExec::DeviceMapChangeNotification(const CDevice&, DWORD)", kErrConfig,
                   FormatText("An Invalid Device Change Flag was detected (%d)", static_cast<int>(flag)));
    }
}

void CDyxExec::HandleDutRemoval()
{
    if (!m_Records.TakeDutRemoval())
        return;
    SetDutPowerState(m_Settings.get_DutDefaultPowerState());
    DYX_WM_MESSAGE record;
    record.Reset();
    QueueGuiMessage(NotificationType::DutRemoved, record, 0);
}

// ---- Device link ------------------------------------------------------------------------

void CDyxExec::SelectPacketHandler(std::uint32_t selector)
{
    if (selector == 1) {
        m_CurrentHandler.store(m_GoldenNodeHandler.get());
        return;
    }
    const OPERATING_MODE mode = get_OperatingMode();
    switch (mode) {
    case OPERATING_MODE::HOST:
        m_CurrentHandler.store(m_DutHandler.get());
        break;
    case OPERATING_MODE::EMBEDDED:
        m_CurrentHandler.store(m_GoldenNodeHandler.get());
        break;
    default:
        FatalError(kClassName, "CDyxExec::SelectPacketHandler(DWORD)", kErrConfig,
                   FormatText("An Invalid Operating Mode was detected (%d)", static_cast<int>(mode)));
    }
}

std::int32_t CDyxExec::TransactFrame(CFrame* request, std::unique_ptr<MME>* reply)
{
    CPacketHandler* handler = m_CurrentHandler.load();
    if (!handler)
        return -1;
    return handler->GetMmeModule()->PostToSendQue(request, reply);
}

void CDyxExec::RemoveDevice(const CMAC_ADDR& mac)
{
    if (CPacketHandler* handler = m_CurrentHandler.load())
        handler->GetDeviceMap()->Remove(mac);
}

std::shared_ptr<const CDevice> CDyxExec::FindInCurrentMap(const CMAC_ADDR& mac) const
{
    CPacketHandler* handler = m_CurrentHandler.load();
    if (!handler)
        return nullptr;
    return handler->GetDeviceMap()->Find(mac);
}

// ---- Devices ----------------------------------------------------------------------------

std::uint32_t CDyxExec::IsTestableDevice(const CDevice* device) const
{
    return device && FamilyOf(device->GetDeviceId()).testable ? 1 : 0;
}

std::uint32_t CDyxExec::IsNewChipFamilyDevice(const CMAC_ADDR& mac) const
{
    const auto entry = FindInCurrentMap(mac);
    return entry && IsNewChipFamily(*entry) ? 1 : 0;
}

std::string CDyxExec::DisplayVersionText(const std::string& text, std::int32_t deviceId)
{
    if (text.empty() || EqualsIgnoreCase(text, "BootLoader"))
        return text;
    // A text too short for the rule shows the characters the rule sets where it reaches them.
    return ApplyChipName(text, deviceId).text;
}

void CDyxExec::get_DutFirmwareVersion(std::string& text) const
{
    const auto entry = get_DutEntry();
    text = entry ? DisplayVersionText(entry->GetVersionText(), entry->GetDeviceId()) : std::string();
}

void CDyxExec::get_GoldenNodeFirmwareVersion(std::string& text) const
{
    const auto entry = get_GoldenNodeEntry();
    text = entry ? DisplayVersionText(entry->GetVersionText(), entry->GetDeviceId()) : std::string();
}

void CDyxExec::GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const
{
    m_Passwords->GenerateDevicePassword(mac, out);
}

// ---- Serial I/O board and DUT power -----------------------------------------------------

std::int32_t CDyxExec::SetDutPowerState(std::uint32_t state) { return m_DutBoard->SetDutPowerState(state); }

std::uint32_t CDyxExec::GetDutPowerState() const { return m_DutBoard->GetDutPowerState(); }

std::uint8_t CDyxExec::SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                      std::uint8_t delayMs)
{
    return m_DutBoard->SetAttenuation(select, word, value, delayMs);
}

std::string CDyxExec::GetAttenuatorLog() const { return m_DutBoard->GetAttenuatorLog(); }

// ---- Cycle request ----------------------------------------------------------------------

CycleRequest CDyxExec::GetRequest() const
{
    std::lock_guard lock(m_RequestLock);
    return m_Request;
}

void CDyxExec::ClearRequestFlags(bool update, bool personalise, bool runTests)
{
    std::lock_guard lock(m_RequestLock);
    if (update)
        m_Request.update = 0;
    if (personalise)
        m_Request.personalise = 0;
    if (runTests)
        m_Request.runTests = 0;
}

std::uint64_t CDyxExec::get_GoldenNodeUpdateId() const { return GetRequest().goldenNodeUpdateId; }
std::uint64_t CDyxExec::get_DutUpdateId() const { return GetRequest().updateId; }

std::optional<std::string> CDyxExec::get_DeviceNmk() const
{
    std::lock_guard lock(m_RequestLock);
    return m_DeviceNmk;
}

void CDyxExec::set_DeviceNmk(const std::string& text)
{
    // The form's GUID text without its '-': the characters the programming steps hash.
    std::string nmk;
    for (char c : text)
        if (c != '-')
            nmk += c;
    std::lock_guard lock(m_RequestLock);
    m_DeviceNmk = std::move(nmk);
}
std::uint32_t CDyxExec::get_RunTests() const { return GetRequest().runTests; }
std::uint32_t CDyxExec::get_Update() const { return GetRequest().update; }
std::uint32_t CDyxExec::get_Personalise() const { return GetRequest().personalise; }
void CDyxExec::ClearRunTests() { ClearRequestFlags(false, false, true); }

std::int32_t CDyxExec::StartTestCycle(std::uint64_t updateId, std::uint32_t update, std::uint32_t personalise,
                                      std::uint32_t runTests, std::uint32_t goldenNodeIdLow,
                                      std::uint32_t goldenNodeIdHigh)
{
    if (!IsRunning())
        return -1;
    const std::uint32_t power = GetDutPowerState();
    if (power != CStateVariables::kDutPowerOff && power != CStateVariables::kDutPowerOn)
        return -1;
    {
        std::lock_guard lock(m_RequestLock);
        if (power == CStateVariables::kDutPowerOff) {
            // Only the power goes on: the request is not stored and no cycle starts.
            m_PendingPower = CStateVariables::kDutPowerOn;
            m_PowerOnlyStart = true;
        } else {
            m_Request.updateId = updateId;
            m_Request.goldenNodeUpdateId = (std::uint64_t{goldenNodeIdHigh} << 32) | goldenNodeIdLow;
            m_Request.update = update;
            m_Request.personalise = personalise;
            m_Request.runTests = runTests;
            m_CycleRequested = true;
            // The cancel word is the cycle's: a STOP of the last cycle stops nothing here, and
            // nothing else clears it.
            m_Cancel.store(0);
            SetCycleStep(CycleStep::Starting);
        }
    }
    // The power-on and the cable check are the executive thread's.
    m_StartEvent.Set();
    return 0;
}

bool CDyxExec::IsStartRequested() const
{
    std::lock_guard lock(m_RequestLock);
    return m_CycleRequested;
}

void CDyxExec::RequestDutPowerState(std::uint32_t state)
{
    {
        std::lock_guard lock(m_RequestLock);
        m_PendingPower = state;
    }
    m_StartEvent.Set();
}

void CDyxExec::RequestHostInterface(std::int32_t mode)
{
    {
        std::lock_guard lock(m_RequestLock);
        m_PendingHostInterface = mode;
    }
    m_StartEvent.Set();
}

bool CDyxExec::CancelCycle()
{
    CycleStep step;
    {
        // With the step's entry: a STOP comes before a step or is seen by it.
        std::lock_guard lock(m_RequestLock);
        step = m_CycleStep.load();
        if (step == CycleStep::Idle && m_ExecState.load() != ExecState::CycleRunning)
            return false;
        m_Cancel.store(1);
    }
    // A suite's running test ends now, not after its traffic time (also a suite run outside
    // the cycle's steps); the module forgets the STOP when its next suite begins. A STOP in
    // another step keeps the suite from starting at all.
    if (m_TestModule && (step == CycleStep::TestSuite || step == CycleStep::Idle))
        m_TestModule->CancelRunningAtom();
    if (step == CycleStep::Personalisation) {
        DYX_WM_MESSAGE line = LineRecord(kStopDuringPersonalisation);
        PostGuiMessage(NotificationType::StatusText, line, 0);
    }
    return true;
}

void CDyxExec::RunFormRequests()
{
    std::optional<std::uint32_t> power;
    std::optional<std::int32_t> hostInterface;
    bool powerOnly = false;
    {
        std::lock_guard lock(m_RequestLock);
        power = std::exchange(m_PendingPower, std::nullopt);
        hostInterface = std::exchange(m_PendingHostInterface, std::nullopt);
        powerOnly = std::exchange(m_PowerOnlyStart, false);
    }
    if (power)
        SetDutPowerState(*power);
    if (powerOnly) {
        // That START was the POWER button's: the DUT comes up, START is the operator's again.
        DYX_WM_MESSAGE start = LineRecord("START");
        QueueGuiMessage(NotificationType::StartStopText, start, 0);
    }
    if (hostInterface) {
        std::string why = "the station has no host-interface switch";
        const std::int32_t result = m_Seams.setHostInterface ? m_Seams.setHostInterface(*hostInterface, &why) : -1;
        DYX_WM_MESSAGE record;
        record.Reset();
        record.Param = result == 0 ? 0 : -1;
        record.SetDetail(result == 0 ? std::string() : why);
        PostGuiMessage(NotificationType::HostInterfaceSwitched, record, 0);
    }
}

void CDyxExec::RunStartRequest()
{
    m_StartEvent.Reset();
    RunFormRequests();
    bool cycle = false;
    {
        std::lock_guard lock(m_RequestLock);
        cycle = std::exchange(m_CycleRequested, false);
    }
    if (!cycle)
        return;
    // A STOP before the cycle's first step, also during the cable check, ends it there.
    const auto stopped = [this] {
        if (m_Cancel.load() != 1)
            return false;
        SetCycleStep(CycleStep::Idle);
        m_Cycle->EndCancelledCycle(kCancelledBeforeStart, true);
        return true;
    };
    if (stopped())
        return;
    if (GetRequest().runTests == 1 && !m_DutBoard->SerialCableAnswers()) {
        ClearRunTests();
        SetCycleStep(CycleStep::Idle);
        // Asked on the GUI thread; this thread waits for the operator.
        ShowMessageBox(kCableNotConnected, "Dyx", MessageButtons::Ok, MessageIcon::Warning);
        DYX_WM_MESSAGE fresh;
        fresh.Reset();
        QueueGuiMessage(NotificationType::StartRefused, fresh, 0);
        return;
    }
    if (!stopped())
        RunTestCycle();
}

// ---- Modules and catalogue --------------------------------------------------------------

std::int32_t CDyxExec::UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId)
{
    if (!m_ProgrammingModule)
        return -1;
    return CBootloaderUpdate(*m_ProgrammingModule, *this, *this, *this, m_Clock).UpdateBootloaderDevice(dut, updateId);
}

CTestSuite* CDyxExec::get_TestSuite() const { return m_TestModule ? m_TestModule->GetTestSuite() : nullptr; }
CTestAtom* CDyxExec::GetFirstTestAtom() { return m_TestModule ? m_TestModule->GetFirstAtom() : nullptr; }
CTestAtom* CDyxExec::GetNextTestAtom() { return m_TestModule ? m_TestModule->GetNextAtom() : nullptr; }

std::string CDyxExec::get_TestSuiteName() const
{
    if (!m_TestModule)
        return "NULL OBJECT";
    std::string name;
    m_TestModule->GetTestSuiteName(name);
    return name;
}

void CDyxExec::CancelTest()
{
    if (m_TestModule)
        m_TestModule->CancelTest();
}

void CDyxExec::set_TestLimitsFile(const std::string& path)
{
    static constexpr const char* kMethod = "CDyxExec::set_TestLimitsFile(const CString&)";
    if (path.empty())
        Fail(kMethod, kErrConfig, "the TestLimitsFile Path is empty");
    try {
        m_TestModule->LoadTestDefinition(path);
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kMethod));
    }
    m_Settings.set_TestDefinitionFile(path);
}

CUpdate* CDyxExec::GetFirstUpdate()
{
    CPibTranslator* translator = m_Translator.load();
    return translator ? translator->GetFirst() : nullptr;
}

CUpdate* CDyxExec::GetNextUpdate()
{
    CPibTranslator* translator = m_Translator.load();
    return translator ? translator->GetNext() : nullptr;
}

std::int32_t CDyxExec::GetNextRecord(CLabelData& record, const std::string& path, std::uint32_t mark)
{
    std::string fields[2];
    std::int32_t result;
    {
        std::lock_guard lock(m_DatabaseLock);
        result = m_Database->GetNextRecord(fields, path, mark);
    }
    record.m_MacText = fields[0];
    record.m_KeyText = fields[1];
    WipeSecret(fields[1]);
    return result;
}

std::string CDyxExec::get_DatabaseErrorMessage() const
{
    std::lock_guard lock(m_DatabaseLock);
    return m_Database->GetErrorMessage();
}

std::unique_ptr<CDatabaseModule> CDyxExec::MakeDatabaseModule()
{
    // A MacDB.db lock kept by another program is waited for on the executive's clock, and
    // STOP ends that wait.
    return std::make_unique<CDatabaseModule>(platform::SystemRecordFiles(), m_Clock,
                                             [this] { return m_Cancel.load() == 1; });
}

void CDyxExec::ResetDatabaseModule()
{
    auto fresh = MakeDatabaseModule();
    std::lock_guard lock(m_DatabaseLock);
    m_Database.swap(fresh);
}

CStatus CDyxExec::ReloadPrintTemplate(const std::string& path)
{
    if (!m_PrintingModule || m_PrintingModule->LoadTemplate(path))
        return {};
    return m_PrintingModule->GetStatus();
}

void CDyxExec::ReportPrintFailure(const std::string& printerName, const std::string& reason)
{
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("Dyx ERROR");
    record.SetDetail("Label not printed on " + printerName + ": " + reason);
    QueueGuiMessage(NotificationType::TestError, record, 0);
}

std::string CDyxExec::ProgrammingStatusMessage() const
{
    CStatus status;
    if (m_ProgrammingModule)
        status = m_ProgrammingModule->GetStatus();
    return status.GetMessage();
}

// ---- Notifications ----------------------------------------------------------------------

void CDyxExec::PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause)
{
    if (m_Generator)
        m_Generator->PostGuiMessage(type, record, pause);
}

void CDyxExec::QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value)
{
    if (m_Generator)
        m_Generator->QueueGuiMessage(type, record, value);
}

std::int32_t CDyxExec::PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value)
{
    return m_Generator ? m_Generator->PostGuiMessageNow(type, record, value) : -1;
}

void CDyxExec::ClearGuiQueue()
{
    if (m_Generator)
        m_Generator->Clear();
}

void CDyxExec::FlushGuiQueue()
{
    if (m_Generator)
        m_Generator->Flush();
}

// ---- The executive thread ---------------------------------------------------------------

void CDyxExec::WorkerCode()
{
    BeginThread();
    while (IsRunning()) {
        HandleDutRemoval();
        // A request that came in while a cycle ran lost its wake-up to the cycle's start.
        RunFormRequests();
        if (WaitForStart())
            RunStartRequest();
        else
            IdlePass();
    }
    SetRunState(StopRequested);
}

void CDyxExec::BeginThread()
{
    m_Record.Reset();
    m_DutBoard->OpenConfiguredPort();
    SetDutPowerState(CStateVariables::kDutPowerOn);
    if (!m_StopRequested.load())
        SetRunState(Running);
}

bool CDyxExec::WaitForStart() { return m_Clock.WaitFor(m_StartEvent, kStartWait); }

void CDyxExec::IdlePass()
{
    if (IsRunning())
        m_Presence->IdlePass();
}

void CDyxExec::RunTestCycle() { m_Cycle->RunTestCycle(); }
