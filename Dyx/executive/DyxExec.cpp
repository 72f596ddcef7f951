#include "Dyx/executive/DyxExec.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "Dyx/executive/AttenuatorControl.h"
#include "Dyx/executive/BootloaderUpdate.h"
#include "Dyx/executive/DatabaseModule.h"
#include "Dyx/executive/NotificationSink.h"
#include "Dyx/executive/PrintingModule.h"
#include "Dyx/executive/SuiteDevices.h"
#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/link/Adapter.h"
#include "Dyx/link/CaptureLibrary.h"
#include "Dyx/link/DeviceMap.h"
#include "Dyx/link/FirmwareCapabilities.h"
#include "Dyx/link/Frame.h"
#include "Dyx/link/IdentityMessages.h"
#include "Dyx/link/Mme.h"
#include "Dyx/link/MmeModule.h"
#include "Dyx/link/PacketHandler.h"
#include "Lorvane/PibTranslator.h"
#include "common/DeviceFamilies.h"
#include "common/DyxError.h"
#include "common/Text.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kClassName = "CDyxExec";
const CMAC_ADDR kBroadcast = CMAC_ADDR::Broadcast();
// The firmware mode get_DutFirmwareMode gives while no DUT is known.
constexpr std::int32_t kNoDutFirmwareMode = 3;


// An opened adapter as the test traffic leaves through it; none without the adapter.
std::optional<TrafficAdapter> TrafficAdapterOf(const CAdapter* adapter)
{
    if (!adapter)
        return std::nullopt;
    TrafficAdapter traffic{adapter->GetName(), {}};
    try {
        traffic.m_Mac = CMAC_ADDR(std::string_view(adapter->GetMacAddressText()));
    } catch (const std::invalid_argument&) {
        // A text that is no MAC leaves it zero.
    }
    return traffic;
}

// The DUT MAC while no DUT is known.
CMAC_ADDR NoDutMac(OPERATING_MODE mode)
{
    return mode == OPERATING_MODE::HOST ? CMmeModule::LocalDeviceAddress() : kBroadcast;
}

// The status lines of a cycle that the operator's STOP ended, by where it ended.
constexpr const char* kCancelledBeforeStart = "Test Cycle Cancelled before it began.";
constexpr const char* kCancelledAfterUpdate = "Test Cycle Cancelled after the Firmware Update.";
constexpr const char* kCancelledDuringSuite = "Testing Cancelled";
constexpr const char* kCancelledAfterSuite = "Test Cycle Cancelled after the Test Suite.";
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

constexpr const char* kHelpText =
    "Help:\n1) Check Dyx System Power.\n2) Verify Golden Node Network Connection.\n"
    "3) Verify Reference node MAC Address matches with configuration file.";

}  // namespace

// ---- Creation and construction ----------------------------------------------------------

std::unique_ptr<CDyxExec> CDyxExec::Create(const std::wstring& path, CPibTranslator* translator, DyxExecSeams seams)
{
    auto exec = std::make_unique<CDyxExec>(path, std::move(seams));
    exec->set_Translator(translator);
    return StartOrNone(std::move(exec));
}

void CDyxExec::Fail(const char* method, std::uint32_t code, const std::string& message)
{
    FatalError(kClassName, method, code, message);
}

CDyxExec::CDyxExec(const std::wstring& /*path*/, DyxExecSeams seams)
    : m_Clock(seams.clock ? *seams.clock : platform::DefaultClock()), m_Seams(std::move(seams))
{
    static constexpr const char* kMethod = "CDyxExec::CDyxExec(const std::wstring&)";
    // Step 1 and 2 ran with the member initialisers: every field clear, state 6, the lock, the
    // settings loaded (fatal on a bad file). Step 3: the events are members.

    // Step 4.
    m_Generator = CUiMsgGenerator::Create(&m_StopEvent, m_Clock);
    if (!m_Generator)
        Fail(kMethod, kErrInit, "Could not create an instance of CUiMsgGenerator");

    // Step 5.
    m_Database = MakeDatabaseModule();

    // Step 6.
    m_DutMac = kBroadcast;
    m_GoldenNodeMac = CMmeModule::LocalDeviceAddress();

    // Step 7: 9600 baud, odd parity, one stop bit, 8 data bits; opened by the thread.
    m_Board = std::make_unique<CAttenuatorControl>(m_Settings.get_AttenuatorComPort(), 9600, 1, 0, 8,
                                                   static_cast<std::uint32_t>(m_Settings.get_AttenuatorCommandDelay()),
                                                   m_Clock);

    // The line key is checked now, so that a station without it stops before its first DUT.
    try {
        m_Passwords.emplace(CDevicePasswordGenerator::FromConfigurationFolder());
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kMethod));
    }

    // Step 8.
    std::uint32_t adapters = 0;
    try {
        adapters = EnumerateAdapters(0);
    } catch (...) {
        adapters = GetAdapterCount();
    }
    if (adapters == 0)
        Fail(kMethod, kErrNoAdapter, "No network adapter was found on this computer.");

    // Steps 9 and 10.
    MakeGoldenNodeSide();
    if (!m_Settings.get_DutAdapterName().empty())
        MakeDutSide();

    // Step 11.
    try {
        if (m_Seams.createTestModule)
            m_TestModule = m_Seams.createTestModule(TestModulePorts{
                .link = *this,
                .cycle = *this,
                .attenuator = *this,
                .notices = *this,
                .settings = *this,
                .clock = m_Clock,
                .goldenNodeAdapter = TrafficAdapterOf(m_GoldenNodeAdapter.get()),
                .dutAdapter = TrafficAdapterOf(m_DutAdapter.get()),
            });
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kMethod));
    }
    if (!m_TestModule)
        Fail(kMethod, kErrInit, "Could not create an instance of CTxRxTestingModule.");

    // Step 12.
    try {
        if (m_Seams.createProgrammingModule)
            m_ProgrammingModule = m_Seams.createProgrammingModule(ProgrammingPortsOf(*this));
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kMethod, kErrInit));
    }
    if (!m_ProgrammingModule)
        Fail(kMethod, kErrInit, "Could not create an instance of CProgrammingModule");
    // The suite reaches the programming module through its own port, made only now.
    m_TestModule->SetSuiteDevices(m_ProgrammingModule->GetSuiteDevices());

    // Step 13.
    if (!m_Settings.get_PrinterName().empty() && !m_Settings.get_LabelTemplateFile().empty()) {
        m_PrintingModule = CPrintingModule::Create(this, m_Seams.printer);
        if (!m_PrintingModule)
            Fail(kMethod, kErrPrinting, "Could not create an instance of CPrintingModule");
    }

    // Step 14.
    try {
        m_TestModule->LoadTestDefinition(m_Settings.get_TestDefinitionFile());
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kMethod));
    }
}

void CDyxExec::MakeGoldenNodeSide()
{
    static constexpr const char* kMethod = "CDyxExec::CDyxExec(const std::wstring&)";
    const std::string name = m_Settings.get_GoldenNodeAdapterName();
    if (name.empty())
        Fail(kMethod, kErrConfig, "Reference node adapter name was not found");
    try {
        m_GoldenNodeAdapter = std::make_unique<CAdapter>(name, m_Settings.get_GoldenNodeNicAddress(), 1);
    } catch (const std::exception& e) {
        Fail(kMethod, kErrConfig, std::string("Could not create an instance of CAdapter: ") + e.what());
    }
    m_GoldenNodeAdapter->Open();
    m_Settings.set_OperatingMode(OPERATING_MODE::EMBEDDED);
    m_GoldenNodeHandler = CPacketHandler::Create(this, m_Clock);
    if (!m_GoldenNodeHandler)
        Fail(kMethod, kErrConfig, "Could not create an instance of CPacketHandler");
    m_Settings.set_GoldenNodeNicAddress(m_GoldenNodeAdapter->GetMacAddressText());
    m_GoldenNodeHandler->Bind(m_GoldenNodeAdapter.get());
    m_CurrentHandler.store(m_GoldenNodeHandler.get());
}

void CDyxExec::MakeDutSide()
{
    static constexpr const char* kMethod = "CDyxExec::CDyxExec(const std::wstring&)";
    {
        std::lock_guard lock(m_Lock);
        m_DutMac = CMmeModule::LocalDeviceAddress();
    }
    try {
        m_DutAdapter = std::make_unique<CAdapter>(m_Settings.get_DutAdapterName(), m_Settings.get_DutNicAddress(), 1);
    } catch (const std::exception& e) {
        Fail(kMethod, kErrConfig, std::string("Could not create an instance of CAdapter: ") + e.what());
    }
    if (m_DutAdapter->GetIndex() == m_GoldenNodeAdapter->GetIndex())
        Fail(kMethod, kErrConfig, "Adapter is already in use by Golden node.");
    m_DutAdapter->Open();
    m_Settings.set_OperatingMode(OPERATING_MODE::HOST);
    m_DutHandler = CPacketHandler::Create(this, m_Clock);
    if (!m_DutHandler)
        Fail(kMethod, kErrConfig, "Could not create an instance of CPacketHandler");
    m_Settings.set_DutNicAddress(m_DutAdapter->GetMacAddressText());
    m_DutHandler->Bind(m_DutAdapter.get());
}

CDyxExec::~CDyxExec()
{
    if (!m_StopRequested.load())
        Stop();
    StopAndJoin();
    // No packet thread may call back into what goes below.
    m_CurrentHandler.store(nullptr);
    if (m_DutHandler)
        m_DutHandler->Release();
    if (m_GoldenNodeHandler)
        m_GoldenNodeHandler->Release();
    if (m_TestModule) {
        m_TestModule->Stop();
        m_TestModule->Join();
    }
    if (m_PrintingModule) {
        m_PrintingModule->Stop();
        m_PrintingModule->StopAndJoin();
    }
    m_Generator.reset();
    m_Board.reset();
    m_ProgrammingModule.reset();
    {
        std::lock_guard lock(m_DatabaseLock);
        m_Database.reset();
    }
    m_PrintingModule.reset();
    m_TestModule.reset();
    m_DutHandler.reset();
    m_GoldenNodeHandler.reset();
    for (auto* adapter : {&m_DutAdapter, &m_GoldenNodeAdapter}) {
        if (*adapter && (*adapter)->IsOpen())
            (*adapter)->Close();
        adapter->reset();
    }
}

void CDyxExec::Stop(std::uint32_t)
{
    m_StopRequested.store(true);
    m_StopEvent.Set();
    m_Board->SetDutPower(0);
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

std::string CDyxExec::OperatingModeText(OPERATING_MODE mode)
{
    switch (mode) {
    case OPERATING_MODE::HOST:
        return "HOST";
    case OPERATING_MODE::EMBEDDED:
        return "EMBEDDED";
    default:
        return "UNKNOWN";
    }
}

// ---- Engine owner -----------------------------------------------------------------------

std::string CDyxExec::get_GoldenNodeNicAddress() const { return m_Settings.get_GoldenNodeNicAddress(); }

CMAC_ADDR CDyxExec::get_GoldenNodeMacAddress() const
{
    std::lock_guard lock(m_Lock);
    return m_GoldenNodeMac;
}

CMAC_ADDR CDyxExec::get_DutMacAddress() const
{
    std::lock_guard lock(m_Lock);
    return m_DutMac;
}

void CDyxExec::set_DutMacAddress(const CMAC_ADDR& mac)
{
    std::lock_guard lock(m_Lock);
    m_DutMac = mac;
}

void CDyxExec::ChangeDeviceMacs(const std::function<void(CMAC_ADDR&, CMAC_ADDR&)>& change)
{
    std::lock_guard lock(m_Lock);
    change(m_GoldenNodeMac, m_DutMac);
}

OPERATING_MODE CDyxExec::get_OperatingMode() const { return m_Settings.get_OperatingMode(); }

bool CDyxExec::HoldsDeviceAgeing() const
{
    // From START on this thread polls no device: the power-on's pause and the cable check
    // before the cycle take over 2 s of the 3 s a device may stay silent, and a DUT aged out
    // there would leave the cycle its old entry but the no-DUT address to update.
    return m_ExecState.load() == ExecState::CycleRunning || m_CycleStep.load() != CycleStep::Idle;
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
        auto snapshot = std::make_shared<const CDevice>(device);
        bool goldenNode;
        {
            std::lock_guard lock(m_Lock);
            goldenNode = device.GetMacAddr() == m_GoldenNodeMac;
            if (goldenNode) {
                m_GoldenNodeEntry = snapshot;
            } else {
                m_DutMac = device.GetMacAddr();
                m_DutEntry = snapshot;
            }
        }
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
        std::lock_guard lock(m_Lock);
        if (device.GetMacAddr() != m_DutMac)
            return;
        // The DUT snapshot stays until the next lookup or addition, so a START that follows
        // still finds its firmware text; the executive thread does the power and the report.
        m_ExecState.store(ExecState::DutRemoved);
        m_DutMac = NoDutMac(get_OperatingMode());
        m_DutRemovalPending = true;
        return;
    }
    default:
        FatalError(kClassName, "CDyxExec::DeviceMapChangeNotification(const CDevice&, DWORD)", kErrConfig,
                   FormatText("An Invalid Device Change Flag was detected (%d)", static_cast<int>(flag)));
    }
}

void CDyxExec::HandleDutRemoval()
{
    {
        std::lock_guard lock(m_Lock);
        if (!m_DutRemovalPending)
            return;
        m_DutRemovalPending = false;
    }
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

std::shared_ptr<const CDevice> CDyxExec::get_DutEntry() const
{
    std::lock_guard lock(m_Lock);
    return m_DutEntry;
}

std::shared_ptr<const CDevice> CDyxExec::get_GoldenNodeEntry() const
{
    std::lock_guard lock(m_Lock);
    return m_GoldenNodeEntry;
}

std::uint32_t CDyxExec::IsTestableDevice(const CDevice* device) const
{
    return device && FamilyOf(device->GetDeviceId()).testable ? 1 : 0;
}

std::uint32_t CDyxExec::IsNewChipFamilyDevice(const CMAC_ADDR& mac) const
{
    const auto entry = FindInCurrentMap(mac);
    return entry && IsNewChipFamily(*entry) ? 1 : 0;
}

std::int32_t CDyxExec::get_DutFirmwareMode() const
{
    const auto entry = get_DutEntry();
    return entry ? entry->GetFirmwareMode() : kNoDutFirmwareMode;
}

void CDyxExec::get_DutDeviceMac(CMAC_ADDR& mac) const
{
    const auto entry = get_DutEntry();
    mac = entry ? entry->GetMacAddr() : CMAC_ADDR();
}

std::int32_t CDyxExec::get_DutDeviceId() const
{
    const auto entry = get_DutEntry();
    return entry ? entry->GetDeviceId() : 0;
}

std::int32_t CDyxExec::get_GoldenNodeDeviceId() const
{
    const auto entry = get_GoldenNodeEntry();
    return entry ? entry->GetDeviceId() : 0;
}

std::uint32_t CDyxExec::get_DutChipId() const
{
    const auto entry = get_DutEntry();
    return entry ? entry->GetChipId() : 0;
}

std::uint32_t CDyxExec::get_GoldenNodeChipId() const
{
    const auto entry = get_GoldenNodeEntry();
    return entry ? entry->GetChipId() : 0;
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

namespace {

// A serial port's code for a line that is no longer there.
bool IsLostLine(int result) { return result == EIO || result == ENXIO || result == ENODEV; }

}  // namespace

void CDyxExec::ReportBoardFailure(const char* what, int result)
{
    const std::string port = m_Settings.get_AttenuatorComPort();
    // A station without a configured board runs without power switching.
    if (port.empty() || result == 0)
        return;
    std::string reason;
    if (result == CAttenuatorControl::kNotOpen) {
        reason = m_Board->GetOpenError();
        if (reason.empty())
            reason = "the port is not open";
    } else if (result == CComPort::kTimedOut) {
        reason = "the board did not take the command in time";
    } else if (IsLostLine(result)) {
        reason = "the line is gone, is the serial cable connected? (error " + std::to_string(result) + ")";
    } else {
        reason = FormatText("error %d", result);
    }
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("Dyx ERROR");
    record.SetDetail(std::string(what) + " failed on " + port + ": " + reason);
    QueueGuiMessage(NotificationType::TestError, record, 0);
}

int CDyxExec::CloseLostBoard(int result)
{
    if (IsLostLine(result))
        m_Board->Close();
    return result;
}

std::int32_t CDyxExec::SetDutPowerState(std::uint32_t state)
{
    if (state != CStateVariables::kDutPowerOn && state != CStateVariables::kDutPowerOff)
        return -1;
    DYX_WM_MESSAGE record;
    record.Reset();
    // A port that was closed or never opened is tried again, so that a power switch after
    // a failure reaches the board once it is back.
    if (!m_Board->IsOpen() && !m_Settings.get_AttenuatorComPort().empty())
        m_Board->Open();
    int result;
    if (state == CStateVariables::kDutPowerOn) {
        result = CloseLostBoard(m_Board->SetDutPower(CAttenuatorControl::kPowerOn));
        m_PowerOnTime.store(m_Clock.Now().time_since_epoch().count());
        record.SetText("AC Power Applied - Waiting for DUT.");
        record.SetDetail("Polling for DUT");
        QueueGuiMessage(NotificationType::PowerApplied, record, 500);
        ReportBoardFailure("DUT power on", result);
        m_Settings.set_DutPowerState(state);
        m_Clock.SleepFor(kPowerOnPause);
    } else {
        result = CloseLostBoard(m_Board->SetDutPower(0));
        record.SetText("Click the \"POWER\" Button to Begin.");
        record.SetDetail("TIP: Click the \"POWER\" button to Apply Power to the DUT");
        QueueGuiMessage(NotificationType::PowerPrompt, record, 500);
        ReportBoardFailure("DUT power off", result);
        m_Settings.set_DutPowerState(state);
    }
    return result;
}

void CDyxExec::CutDutPower()
{
    CloseLostBoard(m_Board->SetDutPower(0));
    // The state follows the board, so that a later removal or START sees the power off.
    m_Settings.set_DutPowerState(CStateVariables::kDutPowerOff);
}

std::uint32_t CDyxExec::GetDutPowerState() const { return m_Settings.get_DutPowerState(); }

std::uint8_t CDyxExec::SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                      std::uint8_t delayMs)
{
    const int result = CloseLostBoard(m_Board->SetAttenuation(select, word, value));
    if (result == 0 && delayMs != 0)
        m_Clock.SleepFor(std::chrono::milliseconds(delayMs));
    return static_cast<std::uint8_t>(result & 0xFF);
}

std::string CDyxExec::GetAttenuatorLog() const { return m_Board->GetCommandLog(); }

// ---- Cycle request ----------------------------------------------------------------------

CDyxExec::CycleRequest CDyxExec::GetRequest() const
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
            // A STOP that reached the cycle before this one after its last look stops nothing here.
            m_Cancel.store(0);
            m_CycleStep.store(CycleStep::Starting);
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
    const CycleStep step = m_CycleStep.load();
    if (step == CycleStep::Idle)
        return false;
    m_Cancel.store(1);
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

bool CDyxExec::SerialCableAnswers()
{
    // No other command may come between the power-on and the read of its answer: a purge
    // before it would eat the answer and refuse a connected cable.
    CCritSectionLock boardLock(&m_Board->GetBoardLock(), true);
    SetDutPowerState(CStateVariables::kDutPowerOn);
    const int cable = CloseLostBoard(m_Board->CheckCable());
    boardLock.Unlock();
    return cable == 0;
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
        if (m_Cancel.exchange(0) != 1)
            return false;
        m_CycleStep.store(CycleStep::Idle);
        EndCancelledCycle(kCancelledBeforeStart, true);
        return true;
    };
    if (stopped())
        return;
    if (GetRequest().runTests == 1 && !SerialCableAnswers()) {
        ClearRunTests();
        m_Cancel.store(0);
        m_CycleStep.store(CycleStep::Idle);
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

void CDyxExec::EndCancelledCycle(const char* line, bool queued)
{
    // The line goes the way the START text goes, so that it is in the list before the button
    // is back.
    DYX_WM_MESSAGE record = LineRecord(line);
    m_Record.SetText("START");
    m_Record.SetDetail("");
    if (queued) {
        QueueGuiMessage(NotificationType::StatusText, record, 0);
        QueueGuiMessage(NotificationType::StartStopText, m_Record, 0);
    } else {
        PostGuiMessage(NotificationType::StatusText, record, 0);
        PostGuiMessage(NotificationType::StartStopText, m_Record, 10);
    }
}

// ---- Modules and catalogue --------------------------------------------------------------

// The boot-loader update's view of the executive and its programming module.
class CDyxExec::CBootloaderHost final : public IBootloaderUpdateHost {
public:
    CBootloaderHost(CDyxExec& exec, IProgrammingModule& programming) : m_Exec(exec), m_Programming(programming) {}

    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& target, std::uint32_t imageType,
                                            std::uint64_t updateId) override
    {
        return m_Programming.ModOpWriteAndExecuteApplet(target, static_cast<std::int32_t>(imageType), updateId);
    }
    std::int32_t ModOpWritePib(const CMAC_ADDR& target, std::uint32_t imageType, std::uint64_t updateId) override
    {
        return m_Programming.ModOpWritePib(target, static_cast<std::int32_t>(imageType), updateId);
    }
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint8_t retries) override
    {
        return m_Programming.PollForDevice(target, retries);
    }
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& target, const std::uint64_t& updateId, std::uint8_t first,
                                       std::uint8_t second) override
    {
        std::uint64_t id = updateId;
        return m_Programming.WriteDeviceSoftloader(target, id, first, second);
    }
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& target, std::uint64_t updateId, std::uint8_t commitFlag,
                                      std::uint32_t writeOption) override
    {
        return m_Programming.UpdateDeviceFirmware(target, updateId, commitFlag, static_cast<std::int32_t>(writeOption));
    }
    std::uint8_t SendResetDeviceMme(const CMAC_ADDR& target) override
    {
        return m_Programming.SendResetDeviceMme(target).GetStatus();
    }
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& target, std::uint32_t imageType,
                                       std::uint64_t updateId) override
    {
        return m_Programming.WriteAndExecuteApplet(target, static_cast<std::int32_t>(imageType), updateId);
    }
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& target, std::uint64_t updateId) override
    {
        return m_Programming.InitialImageLoadAndRunEx(target, updateId);
    }
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& target, std::uint64_t updateId) override
    {
        return m_Programming.WriteFirmwareToBootloaderDeviceEx(target, updateId);
    }
    void SelectPacketHandler(std::int32_t selector) override
    {
        m_Exec.SelectPacketHandler(static_cast<std::uint32_t>(selector));
    }
    std::int32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) override
    {
        return static_cast<std::int32_t>(m_Exec.IsNewChipFamilyDevice(mac));
    }
    CMAC_ADDR get_DutMacAddress() override { return m_Exec.get_DutMacAddress(); }
    std::string get_DutIntermMacAddr() override { return m_Exec.get_DutIntermMacAddr(); }
    void PostNotification(NotificationType type, std::string_view text, std::string_view detail,
                          std::uint32_t pause) override
    {
        DYX_WM_MESSAGE record;
        record.Reset();
        record.SetText(text);
        record.SetDetail(detail);
        m_Exec.PostGuiMessage(type, record, pause);
    }

private:
    CDyxExec& m_Exec;
    IProgrammingModule& m_Programming;
};

std::int32_t CDyxExec::UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId)
{
    if (!m_ProgrammingModule)
        return -1;
    CBootloaderHost host(*this, *m_ProgrammingModule);
    return CBootloaderUpdate(host, m_Clock).UpdateBootloaderDevice(dut, updateId);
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
    CLabelData::Wipe(fields[1]);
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
    // A port that does not open is reported by the power-on that follows.
    if (!m_Settings.get_AttenuatorComPort().empty())
        m_Board->Open();
    SetDutPowerState(CStateVariables::kDutPowerOn);
    if (!m_StopRequested.load())
        SetRunState(Running);
}

bool CDyxExec::WaitForStart() { return m_Clock.WaitFor(m_StartEvent, kStartWait); }

bool CDyxExec::ReadPowerLine(const CMAC_ADDR& mac, std::optional<std::vector<std::uint8_t>>& copy,
                             std::int8_t& zeroCross, std::int8_t& frequency)
{
    CDeviceAttributesReq request(0, kVendorOui, 0);
    CFrame frame(mac, request, kEtherTypeMme);
    std::unique_ptr<MME> reply;
    if (TransactFrame(&frame, &reply) != 0 || !reply)
        return false;
    auto* confirm = dynamic_cast<CDeviceAttributesCnf*>(reply.get());
    if (!confirm)
        return false;
    // A refused confirm leaves this device's last good attributes in place.
    if (confirm->GetStatus() == 0) {
        const PACKET_DATA data = confirm->GetAttributeData();
        const auto view = data.Span();
        copy.emplace(view.begin(), view.end());
    }
    std::vector<std::uint8_t> bytes = copy.value_or(std::vector<std::uint8_t>{});
    const CFirmwareCapabilities capabilities(PACKET_DATA(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    zeroCross = capabilities.GetZeroCrossStatus();
    frequency = capabilities.GetLineFrequency();
    return true;
}

void CDyxExec::IdlePass()
{
    if (!IsRunning())
        return;
    m_Generator->Flush();

    // The Golden Node.
    std::uint8_t goldenNodeFrequency = 0;
    SelectPacketHandler(1);
    // Addressed to the node as now known: a confirm from the Golden Node completes a version
    // request to it, never one to the local-device address, which would only expire.
    CFrame goldenNodeFrame(get_GoldenNodeMacAddress(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    TransactFrame(&goldenNodeFrame, nullptr);
    const auto goldenNode = FindInCurrentMap(get_GoldenNodeMacAddress());
    {
        std::lock_guard lock(m_Lock);
        m_GoldenNodeEntry = goldenNode;
    }
    const std::string mode = OperatingModeText(get_OperatingMode());
    if (!goldenNode) {
        m_ExecState.store(ExecState::GoldenNodeNotFound);
        CutDutPower();
        if (m_GoldenNodeAdapter && !m_GoldenNodeAdapter->IsCapturing()) {
            // Without capture no node can ever be found: say why instead.
            m_Record.SetText("Dyx ERROR: The Golden Node adapter " + m_GoldenNodeAdapter->GetName() + " cannot capture.");
            m_Record.SetDetail(m_GoldenNodeAdapter->GetStatus().GetMessage());
        } else {
            m_Record.SetText("Golden Node Not Found.");
            m_Record.SetDetail(kHelpText);
        }
        QueueGuiMessage(NotificationType::TestError, m_Record, 500);
        return;
    }
    const bool validation = m_Settings.get_ValidatePowerLineZeroCross() != 0;
    if (validation) {
        std::int8_t zeroCross = 0;
        std::int8_t frequency = 0;
        if (ReadPowerLine(get_GoldenNodeMacAddress(), m_GoldenNodeAttributes, zeroCross, frequency)) {
            const auto hz = static_cast<std::uint8_t>(frequency);
            if (zeroCross == 1 && (hz == 50 || hz == 60)) {
                goldenNodeFrequency = hz;
                if (HasWindow()) {
                    DYX_WM_MESSAGE fresh;
                    fresh.Reset();
                    fresh.Value = 0;
                    fresh.SetText(FormatText("Dyx Online: %s Mode at %dHz.", mode.c_str(), static_cast<int>(hz)));
                    fresh.SetDetail("");
                    PostGuiMessage(NotificationType::StatusLine, fresh, 0);
                    m_Clock.SleepFor(kOnlinePause);
                }
            } else if (zeroCross == 1) {
                goldenNodeFrequency = hz;
                CutDutPower();
                m_Record.SetText("Dyx ERROR");
                m_Record.SetDetail(
                    FormatText("Golden Node: The Power Line Frequency is invalid (error: %u)", unsigned{hz}));
                QueueGuiMessage(NotificationType::TestError, m_Record, 50);
            } else {
                CutDutPower();
                m_Record.SetText("Dyx ERROR");
                m_Record.SetDetail(FormatText("Golden Node: The Power Line Zero Cross was not detected (%u)",
                                          unsigned{static_cast<std::uint8_t>(zeroCross)}));
                QueueGuiMessage(NotificationType::TestError, m_Record, 50);
            }
        }
    } else {
        m_Record.SetText(FormatText("Dyx Online: %s Mode.", mode.c_str()));
        m_Record.SetDetail(goldenNode->GetVersionText());
        QueueGuiMessage(NotificationType::StatusLine, m_Record, 0);
    }

    if (GetDutPowerState() == CStateVariables::kDutPowerOff)
        return;

    // The DUT.
    SelectPacketHandler(0);
    const CMAC_ADDR dutMac = get_DutMacAddress();
    CFrame dutFrame(dutMac, CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    TransactFrame(&dutFrame, nullptr);
    const auto dut = FindInCurrentMap(get_DutMacAddress());
    {
        std::lock_guard lock(m_Lock);
        m_DutEntry = dut;
    }
    if (!dut) {
        const auto since = m_Clock.Now().time_since_epoch() - platform::Duration(m_PowerOnTime.load());
        if (m_Settings.get_DutDefaultPowerState() == CStateVariables::kDutPowerOff && since > kDutWaitLimit)
            SetDutPowerState(CStateVariables::kDutPowerOff);
        return;
    }
    if (validation) {
        std::int8_t zeroCross = 0;
        std::int8_t frequency = 0;
        if (!ReadPowerLine(dut->GetMacAddr(), m_DutAttributes, zeroCross, frequency))
            return;
        const auto hz = static_cast<std::uint8_t>(frequency);
        if (zeroCross == 1 && hz != 50 && hz != 60) {
            m_Record.SetText("DUT ERROR: The Power Line Frequency is not Valid");
            m_Record.SetDetail("");
            PostGuiMessageNow(NotificationType::DutPowerLineError, m_Record, 0);
            return;
        }
        if (zeroCross == 1 && goldenNodeFrequency != 0 && goldenNodeFrequency != hz) {
            m_Record.SetText("DUT ERROR: GN and DUT's freq mismatch on Zero Cross Detection");
            m_Record.SetDetail("");
            PostGuiMessageNow(NotificationType::DutPowerLineError, m_Record, 0);
            return;
        }
        if (zeroCross != 1) {
            ClearRequestFlags(true, true, true);
            m_Record.SetText("DUT ERROR: The Power Line Zero Cross was not detected");
            m_Record.SetDetail("");
            PostGuiMessageNow(NotificationType::ZeroCrossError, m_Record, 0);
            return;
        }
    }
    PostDutStatusLine(*dut, validation, goldenNodeFrequency);
}

std::shared_ptr<const CDevice> CDyxExec::FindDepartedDut(const std::shared_ptr<const CDevice>& snapshot)
{
    // Asked under its own MAC, a DUT that is still there answers, and its confirm brings it
    // back into the map and makes it the DUT again.
    CFrame frame(snapshot->GetMacAddr(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    if (TransactFrame(&frame, nullptr) != 0)
        return snapshot;
    auto found = FindInCurrentMap(get_DutMacAddress());
    if (!found)
        return snapshot;
    std::lock_guard lock(m_Lock);
    m_DutEntry = found;
    return found;
}

void CDyxExec::PostDutStatusLine(const CDevice& dut, bool validation, std::uint8_t goldenNodeFrequency)
{
    const FirmwareMode mode = dut.GetMode();
    const std::string chip = dut.GetFirmwarePrefix();
    const std::string image = dut.GetFirmwareVersion().GetType();
    const std::string mac = MacDisplayText(dut.GetMacAddr());
    std::string text;
    switch (mode) {
    case FirmwareMode::BootLoader:
        if (!validation)
            text = FormatText("DUT: %s (%s) at %s", chip.c_str(), image.c_str(), mac.c_str());
        else if (goldenNodeFrequency != 0)
            text = FormatText("DUT: %s at %s", chip.c_str(), mac.c_str());
        else
            text = FormatText("DUT: %s at %s", image.c_str(), mac.c_str());
        break;
    case FirmwareMode::Softloader:
        text = validation ? FormatText("DUT: %s (%s at %s)", chip.c_str(), image.c_str(), mac.c_str())
                          : FormatText("DUT: %s (%s) at %s", chip.c_str(), image.c_str(), mac.c_str());
        break;
    default:
        text = FormatText("DUT: %s at %s", chip.c_str(), mac.c_str());
        break;
    }
    // The row field: 0 boot loader, 1 softloader, 2 for every other mode.
    m_Record.Param = mode == FirmwareMode::BootLoader   ? kImageBootLoader
                     : mode == FirmwareMode::Softloader ? kImageSoftloader
                                                        : kImageOperational;
    m_Record.SetText(text);
    m_Record.SetDetail(dut.GetVersionText());
    PostGuiMessageNow(NotificationType::DutDetails, m_Record, 0);
}

void CDyxExec::RunTestCycle()
{
    m_ExecState.store(ExecState::CycleRunning);
    m_StartEvent.Reset();
    // Updates and the suite reach the DUT by its side, whatever the last pass selected.
    SelectPacketHandler(0);
    std::int32_t result = 0;
    const CycleRequest request = GetRequest();
    auto entry = get_DutEntry();
    // A DUT that left the map after the last pass leaves its snapshot, but the DUT MAC is the
    // no-DUT address then: nothing may go there while the DUT still answers under its own.
    if (entry && entry->GetMacAddr() != get_DutMacAddress())
        entry = FindDepartedDut(entry);

    // The DUT update, by the image class of its firmware.
    if (entry && request.update && request.updateId != 0) {
        m_CycleStep.store(CycleStep::Update);
        const FirmwareMode mode = entry->GetMode();
        switch (mode) {
        case FirmwareMode::Softloader:
            result = m_ProgrammingModule->UpdateSoftloaderDevice(entry->GetMacAddr(), request.updateId);
            break;
        case FirmwareMode::BootLoader:
            result = UpdateBootloaderDevice(get_DutMacAddress(), request.updateId);
            break;
        case FirmwareMode::Operational:
            if (IsTestableDevice(entry.get()))
                result = m_ProgrammingModule->UpdateDeviceFirmware(get_DutMacAddress(), request.updateId, 3, 1);
            break;
        default:
            break;
        }
        // STOP ends the cycle after the update, whichever road it took: the suite that would
        // follow clears the cancel word, and a STOP would be lost.
        if (mode != FirmwareMode::Unknown && m_Cancel.load() == 1) {
            EndCancelledCycle(kCancelledAfterUpdate, true);
            ClearRequestFlags(false, true, true);
            m_Cancel.store(0);
        }
        if (mode == FirmwareMode::Operational && result != 0) {
            m_Record.SetText("ERROR: Firmware Update Failed.");
            m_Record.SetDetail(ProgrammingStatusMessage());
            PostGuiMessage(NotificationType::Busy, m_Record, 500);
        }
    }

    // The test suite.
    bool suiteRan = false;
    entry = get_DutEntry();
    if (GetRequest().runTests && result == 0 && entry && entry->GetMode() == FirmwareMode::Operational) {
        if (IsTestableDevice(entry.get())) {
            const auto goldenNode = get_GoldenNodeEntry();
            SetDutDeviceType(static_cast<std::uint32_t>(entry->GetDeviceId()));
            SetGnDeviceType(goldenNode ? static_cast<std::uint32_t>(goldenNode->GetDeviceId()) : 0);
            m_CycleStep.store(CycleStep::TestSuite);
            result = m_TestModule->ExecuteTestSuite();
            m_TestModule->ApplySmartCouplingDefaults();
            suiteRan = true;
            if (m_Cancel.load() == 1) {
                // A suite that STOP cut between its tests is still in progress; one that the
                // module's stop ended has said "Testing Cancelled" itself.
                const std::uint32_t word = m_TestModule->GetSuiteResult();
                if (word == ITestModule::kCancelled) {
                    m_Record.SetText("START");
                    m_Record.SetDetail("");
                    PostGuiMessage(NotificationType::StartStopText, m_Record, 10);
                } else {
                    EndCancelledCycle(word == ITestModule::kInProgress ? kCancelledDuringSuite : kCancelledAfterSuite,
                                      false);
                }
                ClearRequestFlags(false, true, false);
                m_Cancel.store(0);
            }
        } else {
            m_Record.SetText("ERROR");
            m_Record.SetDetail("ERROR: Only PX3500 devices can be tested.");
            QueueGuiMessage(NotificationType::ErrorDetail, m_Record, 500);
        }
    }
    const bool suitePassed = suiteRan && m_TestModule->GetSuiteResult() == 0;

    // Personalisation and the label.
    bool personalisationFailed = false;
    entry = get_DutEntry();
    const CycleRequest now = GetRequest();
    if (now.personalise && result == 0 && entry && entry->GetMode() == FirmwareMode::Operational &&
        IsTestableDevice(entry.get())) {
        const bool withTests = now.runTests != 0;
        if (!withTests || m_TestModule->GetSuiteResult() == 0) {
            m_CycleStep.store(CycleStep::Personalisation);
            result = m_ProgrammingModule->ImplementDevicePersonalization(entry->GetMacAddr(), request.updateId);
            if (result == 0) {
                if (m_PrintingModule) {
                    const CLabelData label = m_ProgrammingModule->GetLabelData();
                    m_PrintingModule->RequestPrint(label.m_MacText, label.m_KeyText);
                }
            } else {
                personalisationFailed = true;
                if (!withTests) {
                    m_Record.SetText("ERROR: DUT Personalization FAILED.");
                    m_Record.SetDetail(ProgrammingStatusMessage());
                    PostGuiMessage(NotificationType::TestCycleReady, m_Record, 0);
                }
            }
        }
    }

    // The verdict: a DUT that failed its personalisation did not pass, whatever its suite did.
    m_CycleStep.store(CycleStep::Finishing);
    if (GetRequest().runTests) {
        if (suitePassed && !personalisationFailed) {
            m_Record.SetText("Result: PASS Testing Complete");
            m_Record.SetDetail("");
            QueueGuiMessage(NotificationType::TestSuitePassed, m_Record, 500);
        } else {
            m_Record.SetText("Result: FAIL Testing Complete");
            m_Record.SetDetail("");
            QueueGuiMessage(NotificationType::TestSuiteFailed, m_Record, 500);
        }
    }

    // A STOP that came after the last step that reads it (during the personalisation) has
    // nothing left to stop; it ends with this cycle instead of cancelling the next one.
    if (m_Cancel.exchange(0) == 1) {
        m_Record.SetText("START");
        m_Record.SetDetail("");
        QueueGuiMessage(NotificationType::StartStopText, m_Record, 0);
    }

    // Unless the next START has already been handed over.
    CycleStep finishing = CycleStep::Finishing;
    m_CycleStep.compare_exchange_strong(finishing, CycleStep::Idle);
    m_ExecState.store(ExecState::Idle);
    if (result != 0) {
        DYX_WM_MESSAGE fresh;
        fresh.Reset();
        QueueGuiMessage(NotificationType::TestCycleStopped, fresh, 0);
    }
}
