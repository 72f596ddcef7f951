// The executive's construction: its modules and devices made in order, the adapters the
// settings name looked for first, and the host classes the device presence and the cycle
// runner call back through; and its destruction.

#include "Dyx/executive/DyxExec.h"

#include <stdexcept>
#include <utility>

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/devices/AttenuatorControl.h"
#include "Dyx/executive/devices/Discovery.h"
#include "Dyx/executive/devices/DutBoard.h"
#include "Dyx/executive/labels/PrintingModule.h"
#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/executive/ports/SuiteDevices.h"
#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "common/runtime/DyxError.h"

namespace {

// The method every construction failure names.
constexpr const char* kConstructor = "CDyxExec::CDyxExec(const std::wstring&)";

// An opened adapter as the test traffic leaves through it; none without the adapter.
std::optional<TrafficAdapter> TrafficAdapterOf(const CAdapter* adapter)
{
    // A station without a DUT adapter of its own comes through here: m_DutAdapter is null, so the
    // test module receives an empty dutAdapter rather than a blank one.
    if (!adapter)
        return std::nullopt;
    // Name and a zero MAC are filled in first, so the adapter's name is still handed over when the
    // MAC text below cannot be parsed.
    TrafficAdapter traffic{adapter->GetName(), {}};
    try {
        traffic.m_Mac = CMAC_ADDR(std::string_view(adapter->GetMacAddressText()));
    } catch (const std::invalid_argument&) {
        // A text that is no MAC leaves it zero.
    }
    return traffic;
}

}  // namespace

// ---- Creation and construction ----------------------------------------------------------

std::unique_ptr<CDyxExec> CDyxExec::Create(const std::wstring& path, CPibTranslator* translator, DyxExecSeams seams)
{
    // A refused adapter's CDyxError passes through here to the caller. The unfinished object is
    // released by the language, without ~CDyxExec running.
    auto exec = std::make_unique<CDyxExec>(path, std::move(seams));
    // Stored before the thread is started, so the executive thread finds the translator from its
    // first step.
    exec->set_Translator(translator);
    return StartOrNone(std::move(exec));
}

void CDyxExec::Fail(const char* method, std::uint32_t code, const std::string& message)
{
    FatalError(kClassName, method, code, message);
}

// m_Clock is declared before m_Seams and is therefore bound before the seams are moved away. The
// body must use m_Seams, since the parameter has been emptied by then.
CDyxExec::CDyxExec(const std::wstring& /*path*/, DyxExecSeams seams)
    : m_Clock(seams.clock),
      m_Seams(std::move(seams)),
      m_Records(CMmeModule::LocalDeviceAddress(), CMAC_ADDR::Broadcast())
{
    // The member initialisers cleared every field, set state 6, made the lock and the two
    // events and loaded the settings (fatal on a bad file). The adapters the settings name
    // are looked for before anything else is made: a refusal leaves nothing to undo.
    RefreshAdapterTable();
    // Needs the table filled by the call above. A throw here skips ~CDyxExec, so no step that
    // relies on the destructor's ordered teardown may be moved in front of it.
    RefuseMissingAdapters();
    MakeNotificationGenerator();
    // Assigned without m_DatabaseLock because the executive thread is not started yet and nobody
    // else holds this object.
    m_Database = MakeDatabaseModule();
    MakeSerialBoard();
    MakeDevicePresence();
    MakeCycleRunner();
    LoadLineKey();
    // Comes before the DUT's side, which compares its adapter index with the Golden Node's adapter
    // and replaces the operating mode set here.
    MakeGoldenNodeSide();
    // With no DUT adapter named, m_DutAdapter and m_DutHandler stay null for the executive's whole
    // life and the mode stays EMBEDDED. Code that uses either pointer has to test it.
    if (!m_Settings.get_DutAdapterName().empty())
        MakeDutSide();
    // Follows both adapter steps, because the ports carry the adapters' names and MACs as they are
    // at this moment. It precedes the programming module, whose step calls into the test module.
    MakeTestModule();
    MakeProgrammingModule();
    MakePrintingModule();
    LoadTestDefinition();
}

void CDyxExec::MakeNotificationGenerator()
{
    // The generator is given the address of a member event, so it must not outlive the executive.
    // The destructor drops it explicitly before the members go.
    m_Generator = CUiMsgGenerator::Create(&m_StopEvent, m_Clock);
    if (!m_Generator)
        Fail(kConstructor, kErrInit, "Could not create an instance of CUiMsgGenerator");
}

void CDyxExec::MakeSerialBoard()
{
    // 9600 baud, odd parity, one stop bit, 8 data bits; opened by the thread.
    m_Board = std::make_unique<CAttenuatorControl>(m_Settings.get_AttenuatorComPort(), 9600, 1, 0, 8,
                                                   static_cast<std::uint32_t>(m_Settings.get_AttenuatorCommandDelay()),
                                                   m_Clock);
    // Built on the board made just above, which is why the destructor resets m_DutBoard before
    // m_Board.
    m_DutBoard = std::make_unique<CDutBoard>(*m_Board, m_Settings, *this, m_Clock);
}

// What the idle pass hands back to the executive and asks of it.
class CDyxExec::CPresenceHost final : public IPresenceHost {
public:
    explicit CPresenceHost(CDyxExec& exec) : m_Exec(exec) {}

    void set_ExecState(std::uint32_t state) override { m_Exec.set_ExecState(state); }
    bool HasWindow() const override { return m_Exec.HasWindow(); }
    // Tells the idle pass why the Golden Node's adapter is not capturing: its name and its status
    // message. A missing adapter gives no fault, the same answer as one that captures normally.
    std::optional<CaptureFault> GoldenNodeCaptureFault() const override
    {
        const CAdapter* adapter = m_Exec.m_GoldenNodeAdapter.get();
        if (!adapter || adapter->IsCapturing())
            return std::nullopt;
        return CaptureFault{adapter->GetName(), adapter->GetStatus().GetMessage()};
    }
    // The idle pass has no partial clear: update, personalise and test run are dropped together,
    // unlike the cycle's version, which chooses each flag.
    void ClearRequestFlags() override { m_Exec.ClearRequestFlags(true, true, true); }

private:
    CDyxExec& m_Exec;
};

void CDyxExec::MakeDevicePresence()
{
    // The host is made first because the presence object is constructed on it. The executive
    // itself fills several of the other role ports, and m_Record is the same record the cycle
    // runner gets, so both must stay on the executive thread.
    m_PresenceHost = std::make_unique<CPresenceHost>(*this);
    m_Presence = std::make_unique<CDevicePresence>(*this, *m_PresenceHost, m_Records, *m_DutBoard, *this, *this,
                                                   m_Clock, m_Record);
}

// What a test cycle reads and sets of the executive, and the steps it runs on its modules.
class CDyxExec::CCycleHost final : public ICycleState, public ICycleSteps {
public:
    explicit CCycleHost(CDyxExec& exec) : m_Exec(exec) {}

    CycleRequest GetRequest() const override { return m_Exec.GetRequest(); }
    void ClearRequestFlags(bool update, bool personalise, bool runTests) override
    {
        m_Exec.ClearRequestFlags(update, personalise, runTests);
    }
    void SetCycleStep(CycleStep step) override { m_Exec.SetCycleStep(step); }
    bool EnterStep(CycleStep step) override { return m_Exec.EnterCycleStep(step); }
    // Only Finishing becomes Idle. If the step holds another value at that instant, the exchange
    // fails and that value is kept, where a plain store would overwrite it. The ageing is brought
    // into line in either case.
    void EndCycleStep() override
    {
        CycleStep finishing = CycleStep::Finishing;
        m_Exec.m_CycleStep.compare_exchange_strong(finishing, CycleStep::Idle);
        m_Exec.SwitchDeviceAgeing();
    }
    void set_ExecState(std::uint32_t state) override { m_Exec.set_ExecState(state); }
    // The event is manual-reset, so it stays signalled until this call. Without it the next wait
    // for a start would return at once.
    void ResetStartEvent() override { m_Exec.m_StartEvent.Reset(); }
    void SelectDutSide() override { m_Exec.SelectPacketHandler(0); }
    std::shared_ptr<const CDevice> FindDepartedDut(const std::shared_ptr<const CDevice>& snapshot) override
    {
        return m_Exec.m_Presence->FindDepartedDut(snapshot);
    }
    // Each side sends for the pair: a short-layout family on either makes both sides' requests
    // short.
    void RecordDeviceTypes(std::uint32_t dut, std::uint32_t goldenNode) override
    {
        for (CAdapter* adapter : {m_Exec.m_GoldenNodeAdapter.get(), m_Exec.m_DutAdapter.get()}) {
            // The DUT's entry is null on a station with one adapter. The Golden Node's adapter
            // then carries both device types alone.
            if (!adapter)
                continue;
            adapter->SetDutDeviceType(dut);
            adapter->SetGnDeviceType(goldenNode);
        }
    }

    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        // This host is constructed before the programming module exists. The pointer is read at
        // each call, and cycles run only after the constructor has finished, so it is set by then.
        // The same holds for the test module below.
        return m_Exec.m_ProgrammingModule->UpdateSoftloaderDevice(dut, updateId);
    }
    std::int32_t UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        // Goes through the executive's own method, unlike the other programming steps, which call
        // the module directly.
        return m_Exec.UpdateBootloaderDevice(dut, updateId);
    }
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                      std::int32_t writeOption) override
    {
        return m_Exec.m_ProgrammingModule->UpdateDeviceFirmware(dut, updateId, commit, writeOption);
    }
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        return m_Exec.m_ProgrammingModule->ImplementDevicePersonalization(dut, updateId);
    }
    std::string ProgrammingStatusMessage() const override { return m_Exec.ProgrammingStatusMessage(); }
    void PrintLabel() override
    {
        // Without a configured printer and template there is no printing module, and the step ends
        // quietly instead of failing the cycle.
        if (!m_Exec.m_PrintingModule)
            return;
        // Held as a local copy, so the texts passed to the print request do not depend on the
        // module's label data staying unchanged.
        const CLabelData label = m_Exec.m_ProgrammingModule->GetLabelData();
        m_Exec.m_PrintingModule->RequestPrint(label.m_MacText, label.m_KeyText);
    }
    std::int32_t ExecuteTestSuite() override { return m_Exec.m_TestModule->ExecuteTestSuite(); }
    void ApplySmartCouplingDefaults() override { m_Exec.m_TestModule->ApplySmartCouplingDefaults(); }
    std::uint32_t GetSuiteResult() const override { return m_Exec.m_TestModule->GetSuiteResult(); }

private:
    CDyxExec& m_Exec;
};

void CDyxExec::MakeCycleRunner()
{
    // One host object serves as both the cycle's state and its steps, hence it is passed twice
    // below. The runner also gets m_Cancel, the word the operator's STOP sets while a cycle runs.
    m_CycleHost = std::make_unique<CCycleHost>(*this);
    m_Cycle = std::make_unique<CCycleRunner>(*m_CycleHost, m_Records, *m_CycleHost, *this, m_Cancel, m_Record);
}

void CDyxExec::LoadLineKey()
{
    // Checked now, so that a station without it stops before its first DUT.
    try {
        // Once this returns, m_Passwords holds a generator; a CDyxError while reading the
        // configuration ends the process instead of leaving it empty.
        m_Passwords.emplace(CDevicePasswordGenerator::FromConfigurationFolder());
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kConstructor));
    }
}

void CDyxExec::RefreshAdapterTable()
{
    // The adapter table made from the capture backend and refreshed; a refresh that throws
    // leaves the old one.
    m_CaptureLibrary = std::make_unique<CCaptureLibrary>(m_Seams.capture);
    std::uint32_t adapters = 0;
    try {
        adapters = m_CaptureLibrary->EnumerateAdapters(0);
    } catch (...) {
        // The count decides alone whether a failed refresh matters: a table that still has entries
        // is used, while an empty one gives 0 and ends the process below.
        adapters = m_CaptureLibrary->GetAdapterCount();
    }
    if (adapters == 0)
        Fail(kConstructor, kErrNoAdapter, "No network adapter was found on this computer.");
}

void CDyxExec::RefuseMissingAdapters() const
{
    // It throws on each call and never returns. The code after each refusal relies on that when it
    // dereferences the optional index.
    const auto refuse = [](const std::string& message) {
        throw MakeDyxError(kClassName, kConstructor, kErrConfig, message);
    };
    // The table entry of the adapter with that MAC text; none for a text that is no MAC.
    const auto find = [this](const std::string& macText) -> std::optional<std::uint32_t> {
        // Adapters are matched by parsed address, not by name or by comparing texts. The
        // configured names serve only to tell whether an adapter is set and to word the message.
        CMAC_ADDR mac;
        try {
            mac = CMAC_ADDR(std::string_view(macText));
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
        // The first match wins, so the same MAC gives the same index on each lookup. The check for
        // a shared adapter below depends on this.
        for (std::uint32_t i = 0; i < m_CaptureLibrary->GetAdapterCount(); ++i)
            if (m_CaptureLibrary->GetAdapterMac(i) == mac)
                return i;
        return std::nullopt;
    };
    const std::string goldenNode = m_Settings.get_GoldenNodeAdapterName();
    if (goldenNode.empty())
        refuse("Reference node adapter name was not found");
    const auto goldenNodeIndex = find(m_Settings.get_GoldenNodeNicAddress());
    if (!goldenNodeIndex)
        refuse(AdapterNotFoundMessage(goldenNode));
    const std::string dut = m_Settings.get_DutAdapterName();
    // An empty name is a valid setting and means the station works with the Golden Node's adapter
    // alone. The Golden Node's own name has no such exception.
    if (dut.empty())
        return;
    const auto dutIndex = find(m_Settings.get_DutNicAddress());
    if (!dutIndex)
        refuse(AdapterNotFoundMessage(dut));
    // If both configured MACs lead to, say, entry 2, the indexes are equal and the station is
    // refused, even when the two names differ.
    if (*dutIndex == *goldenNodeIndex)
        refuse("Adapter is already in use by Golden node.");
}

void CDyxExec::MakeTestModule()
{
    try {
        // An empty factory leaves m_TestModule null and so ends in the same fatal error as a
        // factory that returns nothing.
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
        FatalError(RewrapDyxError(e, kClassName, kConstructor));
    }
    if (!m_TestModule)
        Fail(kConstructor, kErrInit, "Could not create an instance of CTxRxTestingModule.");
}

void CDyxExec::MakeProgrammingModule()
{
    try {
        // The test module must exist already, because the suite port is handed to it at the end of
        // this method without a null test.
        if (m_Seams.createProgrammingModule)
            m_ProgrammingModule = m_Seams.createProgrammingModule(ProgrammingPortsOf(*this));
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kConstructor, kErrInit));
    }
    if (!m_ProgrammingModule)
        Fail(kConstructor, kErrInit, "Could not create an instance of CProgrammingModule");
    // The suite reaches the programming module through its own port, made only now.
    m_TestModule->SetSuiteDevices(m_ProgrammingModule->GetSuiteDevices());
}

void CDyxExec::MakePrintingModule()
{
    // Either setting missing is enough to leave m_PrintingModule null. Its users, such as
    // PrintLabel and the destructor, test for that.
    if (m_Settings.get_PrinterName().empty() || m_Settings.get_LabelTemplateFile().empty())
        return;
    m_PrintingModule = CPrintingModule::Create(this, m_Seams.printer);
    if (!m_PrintingModule)
        Fail(kConstructor, kErrPrinting, "Could not create an instance of CPrintingModule");
}

void CDyxExec::LoadTestDefinition()
{
    try {
        // Run as the last construction step, when the test module has both its ports and the
        // programming module's suite port. A definition that raises a CDyxError stops the station
        // before its thread starts.
        m_TestModule->LoadTestDefinition(m_Settings.get_TestDefinitionFile());
    } catch (const CDyxError& e) {
        FatalError(RewrapDyxError(e, kClassName, kConstructor));
    }
}

void CDyxExec::MakeGoldenNodeSide()
{
    const std::string name = m_Settings.get_GoldenNodeAdapterName();
    if (name.empty())
        Fail(kConstructor, kErrConfig, "Reference node adapter name was not found");
    try {
        m_GoldenNodeAdapter =
            std::make_unique<CAdapter>(*m_CaptureLibrary, name, m_Settings.get_GoldenNodeNicAddress(), 1);
    } catch (const std::exception& e) {
        Fail(kConstructor, kErrConfig, std::string("Could not create an instance of CAdapter: ") + e.what());
    }
    m_GoldenNodeAdapter->Open();
    // Set before the packet handler is made, since the handler's callbacks to the executive decide
    // by the operating mode. MakeDutSide changes it to HOST when it runs.
    m_Settings.set_OperatingMode(OPERATING_MODE::EMBEDDED);
    m_GoldenNodeHandler = CPacketHandler::Create(this, m_Clock);
    if (!m_GoldenNodeHandler)
        Fail(kConstructor, kErrConfig, "Could not create an instance of CPacketHandler");
    // Replaces the configured text with the one the opened adapter reports, so later readers of
    // the setting see the address in use.
    m_Settings.set_GoldenNodeNicAddress(m_GoldenNodeAdapter->GetMacAddressText());
    m_GoldenNodeHandler->Bind(m_GoldenNodeAdapter.get());
    // The Golden Node's handler is the starting choice, and MakeDutSide leaves it so. The cycle
    // switches to the DUT's side through SelectDutSide.
    m_CurrentHandler.store(m_GoldenNodeHandler.get());
}

void CDyxExec::MakeDutSide()
{
    // The DUT's address starts from the local device address here and stays so until a later
    // write, such as discovery, replaces it.
    m_Records.set_DutMacAddress(CMmeModule::LocalDeviceAddress());
    try {
        m_DutAdapter = std::make_unique<CAdapter>(*m_CaptureLibrary, m_Settings.get_DutAdapterName(),
                                                  m_Settings.get_DutNicAddress(), 1);
    } catch (const std::exception& e) {
        Fail(kConstructor, kErrConfig, std::string("Could not create an instance of CAdapter: ") + e.what());
    }
    // Compares table indexes of the two adapter objects, which requires MakeGoldenNodeSide to have
    // run. It is fatal here, whereas the earlier check on the settings throws a message for the
    // operator.
    if (m_DutAdapter->GetIndex() == m_GoldenNodeAdapter->GetIndex())
        Fail(kConstructor, kErrConfig, "Adapter is already in use by Golden node.");
    m_DutAdapter->Open();
    m_Settings.set_OperatingMode(OPERATING_MODE::HOST);
    m_DutHandler = CPacketHandler::Create(this, m_Clock);
    if (!m_DutHandler)
        Fail(kConstructor, kErrConfig, "Could not create an instance of CPacketHandler");
    m_Settings.set_DutNicAddress(m_DutAdapter->GetMacAddressText());
    m_DutHandler->Bind(m_DutAdapter.get());
}

CDyxExec::~CDyxExec()
{
    // Stop reaches the board and the worker modules, so it has to come before any of them is
    // released. It is skipped when a stop was already requested.
    if (!m_StopRequested.load())
        Stop();
    // Joined here and not left to the base class: the thread runs this class's WorkerCode on
    // members that would be gone by the time the base destructor runs.
    StopAndJoin();
    // No packet thread may call back into what goes below.
    m_CurrentHandler.store(nullptr);
    if (m_DutHandler)
        m_DutHandler->Release();
    if (m_GoldenNodeHandler)
        m_GoldenNodeHandler->Release();
    // The modules' threads are joined while the generator still exists, because a test that is
    // winding down may still send notices through the executive.
    if (m_TestModule) {
        m_TestModule->Stop();
        m_TestModule->Join();
    }
    if (m_PrintingModule) {
        m_PrintingModule->Stop();
        m_PrintingModule->StopAndJoin();
    }
    m_Generator.reset();
    // From here the users go before what they were built on: cycle and presence first, then the
    // DUT's side of the board, then the board.
    m_Cycle.reset();
    m_Presence.reset();
    m_DutBoard.reset();
    m_Board.reset();
    // The test module still holds the suite port obtained from this module. That is harmless only
    // because its thread was joined above.
    m_ProgrammingModule.reset();
    {
        // The scope ends the lock right after the reset, so it is not held while the remaining
        // modules are destroyed.
        std::lock_guard lock(m_DatabaseLock);
        m_Database.reset();
    }
    m_PrintingModule.reset();
    m_TestModule.reset();
    // Released handlers have no running threads, but they are still bound to their adapters, so
    // they are deleted before the adapters are closed.
    m_DutHandler.reset();
    m_GoldenNodeHandler.reset();
    // The DUT's adapter goes first, the reverse of the opening order. Both are gone before the
    // member m_CaptureLibrary, whose table they were opened from, is destroyed.
    for (auto* adapter : {&m_DutAdapter, &m_GoldenNodeAdapter}) {
        if (*adapter && (*adapter)->IsOpen())
            (*adapter)->Close();
        adapter->reset();
    }
}
