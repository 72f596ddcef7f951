/*
 * Carries the programming module's port calls to a live packet engine and keeps what a test wants
 * to look at. Requests go to the current handler, whose engine talks to emulated devices;
 * discovery and device-map changes come back into TestExec and update its MACs and entries. Its
 * records are guarded by one mutex, while the handler pointers are atomics. The fixture makes both
 * sides before binding either, hooks the module's clock so that each pause lets the wire go idle,
 * and takes everything down with the module first.
 */
#include "programming/ProgrammingFixture.h"

#include <numeric>
#include <thread>

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "platform/files/RecordFile.h"

namespace progfix {

// ---- Test executive -------------------------------------------------------------------------

CLineKey TestExec::TestLineKey()
{
    CLineKey::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return CLineKey(bytes);
}

TestExec::TestExec() : m_Translator(std::make_unique<CPibTranslator>()), m_Passwords(TestLineKey()) {}

TestExec::~TestExec() = default;

void TestExec::SetGoldenNodeNic(std::string text)
{
    std::lock_guard lock(m_Mutex);
    m_GoldenNodeNic = std::move(text);
}

std::string TestExec::get_GoldenNodeNicAddress() const
{
    std::lock_guard lock(m_Mutex);
    return m_GoldenNodeNic;
}

// Answers from the snapshot without taking the mutex, so each place that changes the Golden Node's
// MAC has to set the snapshot too.
CMAC_ADDR TestExec::get_GoldenNodeMacAddress() const { return m_GoldenNodeMacSnapshot.Get(); }

CMAC_ADDR TestExec::get_DutMacAddress() const
{
    std::lock_guard lock(m_Mutex);
    return m_DutMac;
}

void TestExec::ChangeDeviceMacs(const DeviceMacsChange& change)
{
    std::lock_guard lock(m_Mutex);
    // Runs with the mutex held and may change both MACs in place. The mutex is not recursive, so
    // `change` must not call back into methods here that lock it.
    change(m_GoldenNodeMac, m_DutMac);
    m_GoldenNodeMacSnapshot.Set(m_GoldenNodeMac);
}

void TestExec::VersionConfirmSeen(const CDevice& device, std::uint32_t side, CDeviceMap& map)
{
    // No lock is taken around this call: it receives this object, whose MAC methods lock the mutex
    // themselves.
    DiscoverDevice(device, side, get_OperatingMode(), map, *this);
}

void TestExec::HoldAgeing(CPacketHandler* handler)
{
    // A null handler is let through because TearDown clears both handlers with it.
    if (handler)
        handler->GetDeviceMap()->HoldAgeing(true);
}

void TestExec::SetMacs(const CMAC_ADDR& goldenNode, const CMAC_ADDR& dut)
{
    std::lock_guard lock(m_Mutex);
    m_GoldenNodeMac = goldenNode;
    m_GoldenNodeMacSnapshot.Set(goldenNode);
    m_DutMac = dut;
}

void TestExec::set_DutMacAddress(const CMAC_ADDR& mac)
{
    std::lock_guard lock(m_Mutex);
    m_DutMac = mac;
}

OPERATING_MODE TestExec::get_OperatingMode() const { return settings.mode; }

StationSettings TestExec::get_Settings() const
{
    // Starts from the base's settings, so fields not listed below keep the base's values.
    // `settings` here is this class's own struct, which hides the base member of that name; a new
    // test setting takes effect only once it is copied below.
    StationSettings copy = FakeProgrammingPorts::get_Settings();
    copy.OperatingMode = settings.mode;
    copy.TestDefinitionFilePath = settings.testDefinitionFile;
    copy.GoldenNodeDeviceType = settings.goldenNodeDeviceType;
    copy.DutDeviceType = settings.dutDeviceType;
    copy.DutIntermMacAddr = settings.dutIntermMacAddr;
    copy.DefaultPassword = settings.defaultPassword;
    copy.AutoGeneration = settings.passwordAutoGeneration;
    copy.AcsManufacturingFileName = settings.acsManufacturingFileName;
    copy.MacDbFilePath = settings.macDbFile;
    copy.LogFile = settings.logFile;
    copy.ResultLogging = settings.resultLogging;
    copy.SynchronizeGnFwToDut = settings.synchronizeGnFwToDut;
    copy.AvlnJoinTimeout = settings.avlnJoinTimeout;
    return copy;
}

std::uint32_t TestExec::get_ExecState() const { return m_ExecState.load(); }

void TestExec::DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag)
{
    std::lock_guard lock(m_Mutex);
    if (flag == DeviceChange::Added) {
        // The entry is a copy of its own, so it outlives the device's removal from the map.
        auto snapshot = std::make_shared<const CDevice>(device);
        if (device.GetMacAddr() == m_GoldenNodeMac) {
            m_GoldenNodeEntry = snapshot;
        } else {
            // Any added device that is not the Golden Node becomes the DUT; with several, the last
            // one added wins.
            m_DutMac = device.GetMacAddr();
            m_DutEntry = snapshot;
        }
        return;
    }
    // Reached for flags other than Added. The DUT's MAC goes back to broadcast only if it was this
    // device's and no cycle runs; both stored entries stay as they are.
    if (m_ExecState.load() != ExecState::CycleRunning && device.GetMacAddr() == m_DutMac)
        m_DutMac = CMAC_ADDR::Broadcast();
}

void TestExec::SelectPacketHandler(std::uint32_t selector)
{
    {
        std::lock_guard lock(m_Mutex);
        // Noted even when there is only one side, so a test can check the order of selections
        // without a second adapter.
        m_Selections.push_back(selector);
    }
    if (CPacketHandler* dutSide = m_DutHandler.load()) {
        // Selector 0 means the DUT side only in HOST mode. In EMBEDDED mode 0 leads to the Golden
        // Node's handler, as 1 does in either mode.
        const bool dut = selector == 0 && settings.mode == OPERATING_MODE::HOST;
        m_Handler.store(dut ? dutSide : m_GoldenNodeHandler.load());
    }
}

std::int32_t TestExec::TransactFrame(CFrame* request, std::unique_ptr<MME>* reply)
{
    {
        std::lock_guard lock(m_Mutex);
        // Counted before the handler is looked up, so a request that fails for want of one counts
        // too. The lock ends with this block: while the request is under way the engine can call
        // back into methods that take the same mutex.
        ++m_Transactions;
    }
    CPacketHandler* handler = m_Handler.load();
    if (!handler)
        return -1;
    return handler->GetMmeModule()->PostToSendQue(request, reply);
}

std::shared_ptr<const CDevice> TestExec::FindDevice(const CMAC_ADDR& mac) const
{
    // Loaded once, so the pointer that is tested is also the one used. The lookup follows the
    // current side: after SelectPacketHandler it searches the other handler's map.
    CPacketHandler* handler = m_Handler.load();
    return handler ? handler->GetDeviceMap()->Find(mac) : nullptr;
}

void TestExec::RemoveDevice(const CMAC_ADDR& mac)
{
    if (CPacketHandler* handler = m_Handler.load())
        handler->GetDeviceMap()->Remove(mac);
}

std::shared_ptr<const CDevice> TestExec::get_DutEntry() const
{
    std::lock_guard lock(m_Mutex);
    return m_DutEntry;
}

std::shared_ptr<const CDevice> TestExec::get_GoldenNodeEntry() const
{
    std::lock_guard lock(m_Mutex);
    return m_GoldenNodeEntry;
}

std::uint32_t TestExec::IsNewChipFamilyDevice(const CMAC_ADDR& mac) const
{
    const auto entry = FindDevice(mac);
    // A device that is not in the current map counts as not of the new family.
    return entry && IsNewChipFamily(*entry) ? 1 : 0;
}

void TestExec::get_DutDeviceMac(CMAC_ADDR& mac) const
{
    const auto entry = get_DutEntry();
    // Taken from the stored entry and not from m_DutMac, so a MAC given through SetMacs alone does
    // not show here.
    mac = entry ? entry->GetMacAddr() : CMAC_ADDR();
}

std::int32_t TestExec::get_DutDeviceId() const
{
    const auto entry = get_DutEntry();
    // The id is 0 as long as no DUT has been added to a device map.
    return entry ? entry->GetDeviceId() : 0;
}

std::int32_t TestExec::get_GoldenNodeDeviceId() const
{
    const auto entry = get_GoldenNodeEntry();
    return entry ? entry->GetDeviceId() : 0;
}

void TestExec::GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const
{
    m_Passwords.GenerateDevicePassword(mac, out);
}

std::int32_t TestExec::SetDutPowerState(std::uint32_t state)
{
    {
        std::lock_guard lock(m_Mutex);
        // The state is stored and the lock released before the hook runs, so the hook may call
        // PowerStates() and finds this state in it.
        m_PowerStates.push_back(state);
    }
    if (onPower)
        onPower(state);
    return 0;
}

std::uint8_t TestExec::SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                      std::uint8_t delayMs)
{
    std::lock_guard lock(m_Mutex);
    // Nothing is switched: the call is kept as it came, and the answer is whatever the test put in
    // the settings.
    m_Attenuations.push_back({select, word, value, delayMs});
    return settings.attenuationResult;
}

std::int32_t TestExec::GetNextRecord(CLabelData& record, const std::string& path, std::uint32_t mark)
{
    std::string fields[2];
    std::int32_t result;
    {
        std::lock_guard lock(m_Mutex);
        // The lock is held across the read because ResetDatabaseModule may swap the module from
        // under it.
        result = m_Database->GetNextRecord(fields, path, mark);
    }
    record.m_MacText = fields[0];
    record.m_KeyText = fields[1];
    // The key text has been copied into the record by now; the local copy is wiped so that it does
    // not linger in freed memory. The record is filled whatever the result, so a caller has to
    // look at the result first.
    WipeSecret(fields[1]);
    return result;
}

std::string TestExec::get_DatabaseErrorMessage() const
{
    std::lock_guard lock(m_Mutex);
    return m_Database->GetErrorMessage();
}

std::unique_ptr<CDatabaseModule> TestExec::MakeDatabaseModule()
{
    return std::make_unique<CDatabaseModule>(platform::SystemRecordFiles(), platform::DefaultClock());
}

void TestExec::ResetDatabaseModule()
{
    // Made before the lock is taken. After the swap `fresh` holds the old module, and being
    // declared before the lock it is destroyed after the unlock.
    auto fresh = MakeDatabaseModule();
    std::lock_guard lock(m_Mutex);
    m_Database.swap(fresh);
}

std::optional<std::string> TestExec::get_DeviceNmk() const
{
    std::lock_guard lock(m_Mutex);
    return m_DeviceNmk;
}

void TestExec::set_DeviceNmk(const std::string& text)
{
    std::lock_guard lock(m_Mutex);
    m_DeviceNmk = text;
}

void TestExec::PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause)
{
    // The third argument of a post is a pause, so it is not written into the record as a value; it
    // is kept only in the notice. The two methods below do pass theirs on as the record's value.
    PrepareNotification(record, type);
    Keep({TypeValue(type), pause, record.GetText(), record.GetDetail(), false});
}

void TestExec::QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value)
{
    PrepareNotification(record, type, value);
    Keep({TypeValue(type), value, record.GetText(), record.GetDetail(), true});
}

std::int32_t TestExec::PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value)
{
    PrepareNotification(record, type, value);
    Keep({TypeValue(type), value, record.GetText(), record.GetDetail(), false});
    return 0;
}

void TestExec::Keep(Notice notice)
{
    {
        std::lock_guard lock(m_Mutex);
        // Stored before the hook is called and with the lock released, so a hook may call
        // Notices() and finds this notice as the last one.
        m_Notices.push_back(notice);
    }
    if (onNotice)
        onNotice(notice);
}

std::vector<Notice> TestExec::Notices() const
{
    std::lock_guard lock(m_Mutex);
    return m_Notices;
}

void TestExec::ClearNotices()
{
    std::lock_guard lock(m_Mutex);
    m_Notices.clear();
}

std::vector<std::uint32_t> TestExec::PowerStates() const
{
    std::lock_guard lock(m_Mutex);
    return m_PowerStates;
}

std::vector<AttenuationCall> TestExec::Attenuations() const
{
    std::lock_guard lock(m_Mutex);
    return m_Attenuations;
}

std::vector<std::uint32_t> TestExec::Selections() const
{
    std::lock_guard lock(m_Mutex);
    return m_Selections;
}

std::uint32_t TestExec::Transactions() const
{
    std::lock_guard lock(m_Mutex);
    return m_Transactions;
}

// ---- Fixture --------------------------------------------------------------------------------

void ProgrammingFixture::SetUp()
{
    // The transport and mode follow from withDutAdapter, so a fixture has to set it before this
    // runs; later changes make no second side.
    station.Choose(stationrig::Transport::Wire, withDutAdapter ? stationrig::Mode::Host : stationrig::Mode::Embedded,
                   kWireCables);
    station.Connect();
    // Fatal if the adapters are not all there, since the sides opened below depend on them.
    ASSERT_EQ(station.Capture().EnumerateAdapters(0), withDutAdapter ? 2u : 1u);
    link = station.links.front().get();
    side.Open(station.Capture(), "Golden Node", kStation);
    // An unanswered request times out at once; an answered one is never expired before its
    // confirm has been routed.
    engineClock.HoldUntil(CIntervalTimer::kTick, [this] { return HasPending() && IsIdle(); });
    side.MakeHandler(&exec, engineClock);
    // Both sides are made before either starts its threads, which look at both.
    if (withDutAdapter) {
        dutLink = station.links.back().get();
        dutSide.Open(station.Capture(), "DUT", kDutStation);
        dutSide.MakeHandler(&exec, engineClock);
    }
    side.Bind();
    // The Golden Node's handler becomes the current one. Setting the DUT's handler afterwards does
    // not change that; only a selection does.
    exec.SetHandler(side.handler.get());
    if (dutSide.handler) {
        dutSide.Bind();
        exec.SetDutHandler(dutSide.handler.get());
    }
    // Each pause of the module first lets the engine take in what is on the wire.
    clock.OnSleep([this](Duration d) {
        {
            std::lock_guard lock(m_SleepMutex);
            // The lock covers just this entry and is gone before the wait, so other threads can
            // read or add sleeps meanwhile.
            m_Sleeps.push_back(d);
        }
        WaitIdle();
    });
}

void ProgrammingFixture::TearDown()
{
    // The module goes first because it works through the executive's ports and the clock, both of
    // which are taken apart next.
    m_Module.reset();
    // The hook waits on the sides' handlers, so it is removed before they are released.
    clock.OnSleep(nullptr);
    // The executive holds plain pointers to the handlers; clearing them here keeps it from using
    // one that has ended.
    exec.SetHandler(nullptr);
    exec.SetDutHandler(nullptr);
    // Both sides' threads end before either side goes: each looks at both.
    dutSide.Release();
    side.Release();
    dutSide.Close();
    side.Close();
    // These point into links the station owns, so they are dropped before it disconnects.
    link = dutLink = nullptr;
    station.Disconnect();
}

bool ProgrammingFixture::IsIdle() const
{
    // Both sides must be idle. Without a second side its handler is null and has to count as idle,
    // or the wait would run to its bound each time.
    return stationrig::SideIdle(side.handler.get(), station.Injected(0))
        && stationrig::SideIdle(dutSide.handler.get(), station.Injected(1));
}

bool ProgrammingFixture::HasPending() const
{
    // One waiting side is enough. Together with IsIdle this decides when the engine's timer may
    // tick: a request waits and nothing is left on the wire that could answer it.
    return stationrig::SideWaits(side.handler.get()) || stationrig::SideWaits(dutSide.handler.get());
}

bool ProgrammingFixture::WaitIdle() const
{
    return enginefix::Eventually([this] { return IsIdle(); });
}

bool ProgrammingFixture::PassesOn(Duration d) const
{
    // The switch waits so while its adapter is closed; that is no time of the devices, and
    // the wire cannot go idle while the switch itself waits.
    if (d == CPacketHandler::kClosedAdapterSleep)
        return false;
    // The request that precedes the pause reaches the device first, then the device lives
    // through the pause.
    WaitIdle();
    return true;
}

CProgrammingModule& ProgrammingFixture::Module()
{
    // Made at the first call and kept until TearDown, so settings read at construction have to be
    // in place before that call; later ones do not reach it.
    if (!m_Module)
        m_Module = std::make_unique<CProgrammingModule>(exec.Ports(), clock);
    return *m_Module;
}

std::size_t ProgrammingFixture::AddDevice(emulator::DeviceConfig config)
{
    emu.AddDevice(std::move(config));
    // Devices are numbered in the order they are added: a Golden Node added first gets 0 and a DUT
    // after it 1. All go to the first side's emulator, not to `dutEmu`.
    return emu.DeviceCount() - 1;
}

std::size_t ProgrammingFixture::AddGoldenNode() { return AddDevice(stationrig::GoldenNode(kGoldenNode)); }

std::size_t ProgrammingFixture::AddDut(emulator::FirmwareState state, std::uint8_t deviceId)
{
    // Configured for EMBEDDED even in a fixture with a second adapter, since the device is put on
    // the Golden Node's side.
    emulator::DeviceConfig c = stationrig::Dut(kDut, stationrig::Mode::Embedded);
    c.firmwareState = state;
    c.deviceId = deviceId;
    return AddDevice(c);
}

void ProgrammingFixture::SetFaults(std::size_t device, std::uint16_t mmType, const emulator::Faults& faults)
{
    emu.WithDevice(device, [&](emulator::EmulatedDevice& d) { d.SetFaults(mmType, faults); });
}

void ProgrammingFixture::ClearFaults(std::size_t device)
{
    emu.WithDevice(device, [](emulator::EmulatedDevice& d) { d.ClearFaults(); });
}

void ProgrammingFixture::Silent(std::size_t device, std::uint16_t mmType)
{
    emulator::Faults f;
    f.dropRequests = emulator::kAlways;
    SetFaults(device, mmType, f);
}

void ProgrammingFixture::DropAnswers(std::size_t device, std::uint16_t mmType)
{
    emulator::Faults f;
    // To the engine this looks like Silent, a request without a confirm; the two differ in the
    // device's state afterwards, so a test has to look there.
    f.dropAnswers = emulator::kAlways;
    SetFaults(device, mmType, f);
}

void ProgrammingFixture::Refuse(std::size_t device, std::uint16_t mmType, std::uint32_t status)
{
    emulator::Faults f;
    f.refusal = status;
    SetFaults(device, mmType, f);
}

void ProgrammingFixture::Truncate(std::size_t device, std::uint16_t mmType, std::size_t bytes)
{
    emulator::Faults f;
    f.truncate = bytes;
    SetFaults(device, mmType, f);
}

void ProgrammingFixture::WrongCount(std::size_t device, std::uint16_t mmType, std::uint32_t count)
{
    emulator::Faults f;
    f.count = count;
    SetFaults(device, mmType, f);
}

void ProgrammingFixture::WrongSource(std::size_t device, std::uint16_t mmType, const CMAC_ADDR& source)
{
    emulator::Faults f;
    f.source = source;
    SetFaults(device, mmType, f);
}

std::vector<Duration> ProgrammingFixture::Sleeps() const
{
    // The list is filled by whichever thread sleeps on the clock, so it is read under its own lock
    // and handed out as a copy.
    std::lock_guard lock(m_SleepMutex);
    return m_Sleeps;
}

void ProgrammingFixture::ClearSleeps()
{
    std::lock_guard lock(m_SleepMutex);
    m_Sleeps.clear();
}

Duration ProgrammingFixture::Slept() const
{
    // Works on the copy, so the sum is that of one moment. Sleeps of 5 ms and 200 ms give 205 ms,
    // and an empty list gives zero.
    const std::vector<Duration> s = Sleeps();
    return std::accumulate(s.begin(), s.end(), Duration::zero());
}

}  // namespace progfix
