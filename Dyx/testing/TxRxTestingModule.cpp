/*
 * Runs the traffic of a test atom and answers for the loaded suite, the module status and the GUI
 * messages. ExecuteTest builds a frame and either lends it to the module's thread, which sends it
 * in WorkerCode until the test state leaves RUNNING, or has the DUT's packet generator send it. It
 * then waits out the duration, stops the run and waits for the thread before the frame is freed.
 * Stop and the cancel calls end a run by changing the atomic test state, while the hand-over lock
 * keeps the start and the end of a run consistent.
 */
#include "Dyx/testing/TxRxTestingModule.h"

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "common/devices/DeviceFamilies.h"
#include "common/runtime/DyxError.h"
#include "common/values/Text.h"

namespace {

constexpr const char* kNoFrame = "The Pointer to the CFrame Object is Invalid (NULL)";
constexpr const char* kBadState = "The operation can not be performed from the current state";

}  // namespace

// ---- Creation -----------------------------------------------------------------------------

std::unique_ptr<CTxRxTestingModule> CTxRxTestingModule::CreateInstance(const TestModulePorts& ports)
{
    auto module = std::make_unique<CTxRxTestingModule>(ports);
    {
        // Marked alive before the thread starts, so an atom executed straight after creation is
        // handed over even if the thread has not yet reached WorkerCode.
        std::lock_guard lock(module->m_HandOver);
        module->m_ThreadAlive = true;
    }
    return StartOrNone(std::move(module));
}

CTxRxTestingModule::CTxRxTestingModule(const TestModulePorts& ports) : m_Ports(ports)
{
    const StationSettings settings = m_Ports.settings.get_Settings();
    if (settings.TestDefinitionFilePath.empty())
        Fatal("CTxRxTestingModule(CDyxExec*)", kErrNoDefinitionPath, "Test Definition File Path is Invalid");
    // The events and the timer are members: their creation cannot fail here.
    if (!settings.LogFile.empty())
        m_ResultLogging = settings.ResultLogging;
}

CTxRxTestingModule::~CTxRxTestingModule()
{
    // The thread is ended in the destructor's body, while the events, locks and ports that
    // WorkerCode uses still exist; the members are destroyed only afterwards.
    Stop();
    StopAndJoin();
}

void CTxRxTestingModule::Fatal(const char* method, std::uint32_t code, const std::string& message) const
{
    FatalError(kClassName, method, code, message);
}

// ---- Status -------------------------------------------------------------------------------

void CTxRxTestingModule::ResetStatus()
{
    std::lock_guard lock(m_StatusLock);
    m_Status.Reset();
}

void CTxRxTestingModule::SetStatus(const CStatus& status)
{
    std::lock_guard lock(m_StatusLock);
    m_Status = status;
}

CStatus CTxRxTestingModule::GetStatus() const
{
    std::lock_guard lock(m_StatusLock);
    return m_Status;
}

// Publishes the failure as the module's status and gives -1, so a caller can fail and return in
// one statement.
std::int32_t CTxRxTestingModule::Fail(CStatus& local, std::int32_t code, std::string message)
{
    local.Fail(code, std::move(message));
    SetStatus(local);
    return -1;
}

void CTxRxTestingModule::TakeProgrammingStatus()
{
    if (m_Devices)
        SetStatus(m_Devices->GetStatus());
}

std::int32_t CTxRxTestingModule::NoProgrammingModule(CStatus& local)
{
    return Fail(local, DyxCode::State, "The Pointer to the CProgrammingModule Object is Invalid (NULL)");
}

// ---- The loaded suite ---------------------------------------------------------------------

std::shared_ptr<CTestSuite> CTxRxTestingModule::Suite() const
{
    std::lock_guard lock(m_SuiteLock);
    return m_Suite;
}

void CTxRxTestingModule::LoadTestDefinition(const std::string& path)
{
    std::shared_ptr<CTestSuite> loaded;
    // The file is read before the suite lock is taken, so readers are not held up by it. An empty
    // path leaves `loaded` null, which unloads the current suite.
    if (!path.empty())
        loaded = DeserializeTestSuite(path, nullptr);
    // Carries the old suite out of the locked block; if this is the last reference, the suite is
    // destroyed after the lock is released.
    std::shared_ptr<CTestSuite> previous;
    {
        std::lock_guard lock(m_SuiteLock);
        previous = std::move(m_Suite);
        m_Suite = std::move(loaded);
    }
    // A cycle still walking the previous suite keeps its own reference.
}

void CTxRxTestingModule::GetTestSuiteName(std::string& name) const
{
    const auto suite = Suite();
    name = suite ? suite->GetName() : kDefaultSuiteName;
}

// The raw pointer does not keep the suite alive: it is valid only while m_Suite or a running cycle
// still holds that suite, and a later LoadTestDefinition can end that.
CTestSuite* CTxRxTestingModule::GetTestSuite() const { return Suite().get(); }

std::uint32_t CTxRxTestingModule::GetSuiteResult() const
{
    const auto suite = Suite();
    return suite ? static_cast<std::uint32_t>(suite->GetOutcome()) : kNotRun;
}

// The suite is looked up afresh on each call, so a walk begun here continues in another suite if a
// definition is loaded before GetNextAtom.
CTestAtom* CTxRxTestingModule::GetFirstAtom()
{
    const auto suite = Suite();
    return suite ? suite->GetFirst() : nullptr;
}

CTestAtom* CTxRxTestingModule::GetNextAtom()
{
    const auto suite = Suite();
    return suite ? suite->GetNext() : nullptr;
}

std::int8_t CTxRxTestingModule::GetAttenuationCalibrationFactor() const
{
    const auto suite = Suite();
    return suite ? suite->GetAttenuationCalibrationFactor() : 0;
}

void CTxRxTestingModule::ApplySmartCouplingDefaults()
{
    if (!m_Devices)
        return;
    const auto lineGround = static_cast<std::int32_t>(m_Ports.attenuator.get_ChannelSelection());
    // The second argument tells the two devices apart: 0 for the Golden Node, 1 for the DUT. Each
    // is set only if its own device type has smart coupling.
    if (TraitsOfDeviceType(m_GoldenNodeDeviceType).smartCoupling)
        m_Devices->SetSmartCouplingState(m_Ports.link.get_GoldenNodeMacAddress(), 0, lineGround, 1);
    if (TraitsOfDeviceType(m_DutDeviceType).smartCoupling)
        m_Devices->SetSmartCouplingState(m_Ports.link.get_DutMacAddress(), 1, lineGround, 1);
}

// ---- Posting ------------------------------------------------------------------------------

void CTxRxTestingModule::PostGuiMessage(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t pause)
{
    if (!record)
        return;
    record->Value = 0;
    m_Ports.notices.PostGuiMessage(type, *record, 0);
    // `pause` is a switch, not a length: any non-zero value sleeps for the same fixed
    // kRecordPause.
    if (pause != 0)
        m_Ports.clock.SleepFor(CUiMsgGenerator::kRecordPause);
}

void CTxRxTestingModule::QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value)
{
    if (record)
        m_Ports.notices.QueueGuiMessage(type, *record, value);
}

void CTxRxTestingModule::PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value,
                                           std::uint32_t action)
{
    if (!record)
        return;
    // The queue is dealt with before the record is posted. An action other than kClearQueue or
    // kFlushQueue leaves the queue as it is.
    if (action == kClearQueue)
        m_Ports.notices.ClearGuiQueue();
    else if (action == kFlushQueue)
        m_Ports.notices.FlushGuiQueue();
    m_Ports.notices.PostGuiMessageNow(type, *record, value);
}

void CTxRxTestingModule::ClearGuiQueue() { m_Ports.notices.ClearGuiQueue(); }

// ---- Stop and cancel ----------------------------------------------------------------------

std::int32_t CTxRxTestingModule::Stop()
{
    // Both states are changed before the event is set, so the thread finds them already changed
    // when the event wakes it.
    SetRunState(StopRequested);
    // Also while frames are being sent: the run then ends as cancelled.
    m_TestState.store(TEST_STATE::CANCELLED);
    m_StopEvent.Set();
    return 0;
}

std::int32_t CTxRxTestingModule::CancelTest()
{
    CStatus local(kClassName, "CancelTest()");
    ResetStatus();
    TEST_STATE expected = TEST_STATE::RUNNING;
    // Only a RUNNING test can be cancelled. The exchange is atomic, so if StopTest gets there
    // first its STOPPED stays and this call fails, as does a second cancel.
    if (!m_TestState.compare_exchange_strong(expected, TEST_STATE::CANCELLED))
        return Fail(local, DyxCode::State, kBadState);
    const OPERATING_MODE mode = OperatingMode();
    switch (mode) {
    case OPERATING_MODE::HOST:
        WaitForRunEnd();
        return 0;
    // Returns without waiting, even when the module's thread is sending; ExecuteTest itself waits
    // for that run before it frees the frame.
    case OPERATING_MODE::EMBEDDED:
        return 0;
    default:
        Fatal("CancelTest()", kErrMode,
              FormatText("An Invalid Operating Mode was detected (%d)", static_cast<int>(mode)));
    }
}

void CTxRxTestingModule::CancelRunningAtom()
{
    // Marked first: a run that starts after this sees the mark, one that started before is
    // turned here.
    m_AtomCancelled.store(true);
    TEST_STATE expected = TEST_STATE::RUNNING;
    m_TestState.compare_exchange_strong(expected, TEST_STATE::CANCELLED);
}

// Called just after RUNNING is stored, as the counterpart of CancelRunningAtom, which sets the
// mark before it looks at the state. Whichever side comes second sees what the other wrote, so no
// run escapes the mark.
void CTxRxTestingModule::CancelIfMarked()
{
    if (!m_AtomCancelled.load())
        return;
    TEST_STATE expected = TEST_STATE::RUNNING;
    m_TestState.compare_exchange_strong(expected, TEST_STATE::CANCELLED);
}

// ---- The thread ---------------------------------------------------------------------------

void CTxRxTestingModule::WorkerCode()
{
    // The status is the cycle's: a reset here, on a thread that may start late, could wipe the
    // failure of a cycle that already ran.
    SetRunState(Running);
    // The order matters: the index returned by the wait is compared below, with 0 for stop and 1
    // for start.
    platform::Event* const events[] = {&m_StopEvent, &m_StartEvent};
    while (GetRunState() == Running) {
        const int which = platform::WaitForAnyEvent(events);
        if (which == 0) {
            m_TestState.store(TEST_STATE::CANCELLED);
            SetRunState(StopRequested);
            break;
        }
        if (which != 1)
            Fatal("WorkerCode()", kErrWait,
                  FormatText("Unexpected Result: WaitForMultipleObjects Returned an Unexpected Result (%d)", which));
        // The event is manual-reset, so without this the next wait would return at once for a run
        // that is already over.
        m_StartEvent.Reset();
        CFrame* frame = m_TrafficFrame.load();
        std::uint32_t counter = 0;
        // If a cancel comes before the thread wakes, the state is no longer RUNNING and no frame
        // is sent.
        while (m_TestState.load() == TEST_STATE::RUNNING && GetRunState() == Running) {
            m_Attempted.fetch_add(1);
            if (m_Ports.link.TransactFrame(frame, nullptr) != 0)
                m_Failed.fetch_add(1);
            // Pauses after every 30th frame of the run, so 90 frames bring three pauses, 15 ms in
            // total. Failed sends count too.
            if (++counter % kFramesPerPause == 0)
                m_Ports.clock.SleepFor(kSendPause);
        }
        // The flag and the event change under one lock, so ExecuteTestAtom cannot reset the event
        // between them and WaitForRunEnd never sees half an ending.
        std::lock_guard lock(m_HandOver);
        m_RunActive = false;
        m_CompleteEvent.Set();
    }
    // Also frees a waiter whose run was handed over but never picked up because the stop came
    // first. With m_ThreadAlive false, later starts are not handed over.
    std::lock_guard lock(m_HandOver);
    m_ThreadAlive = false;
    m_RunActive = false;
    m_CompleteEvent.Set();
}

void CTxRxTestingModule::WaitForRunEnd()
{
    {
        // The lock is released before the wait, because the thread needs it to signal the end of
        // the run.
        std::lock_guard lock(m_HandOver);
        if (!m_RunActive)
            return;
    }
    // Only the executive's thread resets the event, at the next start.
    m_CompleteEvent.Wait();
}

CTxRxTestingModule::TrafficCount CTxRxTestingModule::GetTrafficCount() const
{
    // The two counters are loaded separately, so they belong together only once the run has ended;
    // ExecuteTest reads them after WaitForRunEnd.
    return {m_Attempted.load(), m_Failed.load()};
}

// ---- Traffic ------------------------------------------------------------------------------

std::unique_ptr<CFrame> CTxRxTestingModule::MakeTrafficFrame(const CMAC_ADDR& destination)
{
    // An ICMP echo request between two addresses of 192.168.100.0/24.
    std::uint8_t ip[60] = {
        0x45, 0x00, 0x00, 0x3C, 0x36, 0x30, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00,
        192,  168,  100,  1,    192,  168,  100,  2,    //
        0x08, 0x00, 0xD9, 0x5B, 0x03, 0x00, 0x71, 0x00,
    };
    // Computes the IPv4 header checksum over the 20 header bytes as big-endian 16-bit words. Bytes
    // 10 and 11, where the result goes, must still be 0 here.
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (std::uint32_t{ip[i]} << 8) | ip[i + 1];
    // Carries above 16 bits are added back in: the words sum to 0x344C0, which folds to 0x44C3,
    // and the complement stored is 0xBB3C.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const auto checksum = static_cast<std::uint16_t>(~sum);
    ip[10] = static_cast<std::uint8_t>(checksum >> 8);
    ip[11] = static_cast<std::uint8_t>(checksum);
    // Fills the last 32 bytes with letters that wrap after 23: index 22 gives 'w', 23 gives 'a'
    // again and 31 gives 'i'.
    for (int i = 0; i < 32; ++i)
        ip[28 + i] = static_cast<std::uint8_t>('a' + i % 23);
    PACKET_DATA payload(ip, sizeof ip);
    return std::make_unique<CFrame>(destination, kEtherTypeIpv4, payload);
}

std::unique_ptr<CFrame> CTxRxTestingModule::MakePrimingFrame(const CMAC_ADDR& destination, const CMAC_ADDR* source)
{
    static constexpr std::uint16_t kEtherTypeArp = 0x0806;
    std::uint8_t bytes[1024];
    std::fill(std::begin(bytes), std::end(bytes), 0xA5);
    PACKET_DATA payload(bytes, sizeof bytes);
    auto frame = std::make_unique<CFrame>(destination, kEtherTypeArp, payload);
    // Without a source the frame keeps the source address its constructor gave it.
    if (source)
        frame->SetSrcMacAddr(*source);
    return frame;
}

std::string CTxRxTestingModule::TrafficAdapterName(std::uint8_t direction) const
{
    // Only HOST mode with direction 1 sends through the DUT's adapter; other combinations use the
    // Golden Node's.
    const std::optional<TrafficAdapter>& adapter =
        OperatingMode() == OPERATING_MODE::HOST && direction == 1 ? m_Ports.dutAdapter : m_Ports.goldenNodeAdapter;
    return adapter ? adapter->m_Name : std::string("(none)");
}

CMAC_ADDR CTxRxTestingModule::AdapterMac(const std::optional<TrafficAdapter>& adapter)
{
    return adapter ? adapter->m_Mac : CMAC_ADDR();
}

std::int32_t CTxRxTestingModule::ExecuteTestAtom(CFrame* frame)
{
    CStatus local(kClassName, "ExecuteTestAtom(CFrame*)");
    ResetStatus();
    if (!frame)
        return Fail(local, DyxCode::PacketGeneration, kNoFrame);
    // Held to the end of the call, so the thread can neither finish a run nor end itself while the
    // next one is being set up.
    std::lock_guard lock(m_HandOver);
    m_TrafficFrame.store(frame);
    m_CompleteEvent.Reset();
    // Without a thread the start finds nobody: the state stays as the stop left it.
    if (!m_ThreadAlive)
        return 0;
    // Cleared at the start rather than at the end of a run, so the counts of the last run stay
    // readable until the next.
    m_Attempted.store(0);
    m_Failed.store(0);
    // RUNNING must be stored before the mark is checked and before the start event is set;
    // otherwise the thread could wake, find another state and finish without sending.
    m_TestState.store(TEST_STATE::RUNNING);
    CancelIfMarked();
    m_RunActive = true;
    m_StartEvent.Set();
    return 0;
}

std::int32_t CTxRxTestingModule::ExecuteTestAtom(CFrame* frame, std::uint8_t seconds)
{
    CStatus local(kClassName, "ExecuteTestAtom(CFrame*, UINT8)");
    ResetStatus();
    if (!frame)
        return Fail(local, DyxCode::NoFrame, kNoFrame);
    // The generator runs 1 to 60 s; any other duration is refused before the request.
    if (seconds < 1 || seconds > 60)
        return Fail(local, DyxCode::PacketGeneration, "Failed to Enable Packet Generation");
    if (!m_Devices)
        return Fail(local, DyxCode::PacketGeneration, "Failed to Enable Packet Generation");
    const CMAC_ADDR dut = m_Ports.link.get_DutMacAddress();
    // The DUT is the sender here, so the frame's addresses are overwritten: source DUT,
    // destination Golden Node.
    frame->SetSrcMacAddr(dut);
    frame->SetDstMacAddr(m_Ports.link.get_GoldenNodeMacAddress());
    if (m_Devices->EnablePacketGenerator(dut, *frame, seconds) != 0)
        return Fail(local, DyxCode::PacketGeneration, "Failed to Enable Packet Generation");
    // The wait is given one more than the generator's duration, so 60 becomes 61.
    if (m_Devices->WaitForLoopback(dut, static_cast<std::uint32_t>(seconds) + 1) != 0)
        return Fail(local, DyxCode::LoopbackStatus, "Failed to Query LoopBack Status");
    // A stop during the generator's run stands.
    TEST_STATE state = m_TestState.load();
    // A failed exchange reloads `state`, so the loop retries after a change or a spurious failure
    // and gives up as soon as it reads CANCELLED.
    while (state != TEST_STATE::CANCELLED && !m_TestState.compare_exchange_weak(state, TEST_STATE::RUNNING)) {
    }
    CancelIfMarked();
    // A completion left over from an earlier run on the thread would otherwise end the progress
    // wait at once.
    m_CompleteEvent.Reset();
    return 0;
}

std::int32_t CTxRxTestingModule::StopTest(std::int32_t direction)
{
    CStatus local(kClassName, "StopTest(INT32)");
    ResetStatus();
    TEST_STATE expected = TEST_STATE::RUNNING;
    // Only RUNNING becomes STOPPED, so a cancel that came first is not overwritten and this call
    // returns -1.
    if (!m_TestState.compare_exchange_strong(expected, TEST_STATE::STOPPED))
        return Fail(local, DyxCode::NoFrame, "The operation can not be preformed from the current state");
    const OPERATING_MODE mode = OperatingMode();
    if (mode == OPERATING_MODE::HOST || (mode == OPERATING_MODE::EMBEDDED && direction == 0)) {
        WaitForRunEnd();
        return 0;
    }
    // The generator's run never involved the module's thread, so there is no run end to wait for.
    if (mode == OPERATING_MODE::EMBEDDED && direction == 1)
        return 0;
    if (mode == OPERATING_MODE::EMBEDDED)
        Fatal("StopTest(INT32)", kErrDirection,
              FormatText("An Invalid Directional Attribute was detected (%d)", static_cast<int>(direction)));
    Fatal("StopTest(INT32)", kErrMode,
          FormatText("An Invalid Operating Mode was detected (%d)", static_cast<int>(mode)));
}

void CTxRxTestingModule::NotifyGuiIncrementProgressBar(std::uint32_t seconds)
{
    CStatus local(kClassName, "NotifyGuiIncrementProgressBar(UINT32)");
    ResetStatus();
    // The step in milliseconds is ten times the seconds, a hundredth of the duration: 30 s gives
    // 300 ms. The 64-bit operand keeps the multiplication from overflowing.
    const platform::Duration step = std::chrono::milliseconds(std::uint64_t{seconds} * 500 / 50);
    platform::Event* const events[] = {&m_CompleteEvent};
    for (;;) {
        const platform::SteadyTime now = m_Ports.clock.Now();
        if (now >= m_TimerDue)
            return;
        // The last wait is cut to the due time, so the bar never holds the test beyond its
        // duration. m_TimerDue must have been set by ExecuteTest beforehand.
        const platform::SteadyTime until = std::min(now + step, m_TimerDue);
        // Index 0 is the complete event: the thread's run ended early, through a cancel or a stop,
        // and the remaining steps are dropped.
        if (m_Ports.clock.WaitForAny(events, until) == 0)
            return;
        // The step that reaches the due time posts nothing.
        if (m_Ports.clock.Now() >= m_TimerDue)
            return;
        DYX_WM_MESSAGE record;
        record.Reset();
        record.Value = 0;
        m_Ports.notices.PostGuiMessage(NotificationType::ProgressStep, record, 0);
    }
}

std::int32_t CTxRxTestingModule::ExecuteTest(CTestAtom& atom)
{
    CStatus local(kClassName, "ExecuteTest(CTestAtom&)");
    ResetStatus();
    const std::uint8_t duration = atom.GetDuration();
    const std::uint8_t direction = atom.GetDirection();
    atom.SetStartTime(FileTimeNow(m_Ports.clock));
    // Set before the traffic starts, so the time the start itself takes counts towards the
    // duration and the progress wait covers only what is left.
    m_TimerDue = m_Ports.clock.Now() + std::chrono::seconds(duration);

    std::unique_ptr<CFrame> frame = MakeTrafficFrame(atom.GetDestinationMac());
    const OPERATING_MODE mode = OperatingMode();
    const bool generator = mode == OPERATING_MODE::EMBEDDED && direction == 1;
    std::int32_t started;
    if (mode == OPERATING_MODE::HOST || (mode == OPERATING_MODE::EMBEDDED && direction == 0))
        started = ExecuteTestAtom(frame.get());
    else if (generator)
        started = ExecuteTestAtom(frame.get(), duration);
    else if (mode == OPERATING_MODE::EMBEDDED)
        Fatal("ExecuteTest(CTestAtom&)", kErrMode,
              FormatText("Unexpected Result: An Invalid Directional Attribute was detected (%d)", direction));
    else
        Fatal("ExecuteTest(CTestAtom&)", kErrMode,
              FormatText("Unexpected Result: An Invalid Operating Mode was detected (%d)", static_cast<int>(mode)));
    // A failed start has lent no frame to the thread, so the frame can be freed on return. The
    // atom's stop time is not set.
    if (started != 0)
        return started;

    NotifyGuiIncrementProgressBar(duration);
    const FILETIME stop = FileTimeNow(m_Ports.clock);
    atom.SetStopTime(stop);
    // Overwritten by each atom, so the suite ends up with the stop time of the last atom that got
    // this far.
    if (m_CycleSuite)
        m_CycleSuite->SetStopTime(stop);
    // After a cancel StopTest would find no RUNNING state and record a failure in the module's
    // status.
    if (m_TestState.load() != TEST_STATE::CANCELLED)
        StopTest(direction);
    // The frame goes only once the run it was lent to is over.
    if (!generator)
        WaitForRunEnd();
    SleepMs(100);
    // Cleared before `frame` is destroyed on return, so no pointer to a freed frame is left
    // behind.
    m_TrafficFrame.store(nullptr);

    // Cancelled runs are not judged, nor are generator runs, whose sends these counters do not
    // cover.
    if (!generator && m_TestState.load() != TEST_STATE::CANCELLED) {
        const TrafficCount count = GetTrafficCount();
        // Fails only when every attempt failed: 100 of 100 is an error, 99 of 100 is not. A run
        // with no attempts is not reported here.
        if (count.attempted != 0 && count.failed == count.attempted)
            return Fail(local, DyxCode::Communication,
                        FormatText("No test frame could be sent through the adapter %s (%llu attempts)",
                               TrafficAdapterName(direction).c_str(),
                               static_cast<unsigned long long>(count.attempted)));
    }
    return 0;
}
