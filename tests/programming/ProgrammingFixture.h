#pragma once
// The programming module on a live packet engine: a test executive that owns one handler
// (the Golden Node's, EMBEDDED) bound to an adapter on the in-memory wire, the device
// emulator at the far end, and the module made on the fixture's fake clock. A fixture that
// sets `withDutAdapter` gets a second side as in HOST mode: a DUT handler on an adapter of a
// second interface with its own emulator, made current by SelectPacketHandler(0).
//
// Time:
//   - The module and the emulator share one FakeClock, so that each pause of the module is
//     time the devices live through: a device that reboots after a commit stays silent until
//     the module's sleeps have covered its silence. Every sleep on it first lets the engine
//     finish what is on the wire (see WaitIdle), so that what a device answered during the
//     pause has been taken in when the pause ends, as on a line.
//   - The engine runs on an engine clock of its own whose interval timer ticks only while the
//     wire is idle and a request waits: an unanswered request times out at once, an answered
//     one is never expired before its confirm has been routed. Idle is exact: the send queue is
//     empty (looked at under its lock, which the send thread holds across each send, and the
//     emulator answers inside the send) and the switch has dispatched every frame the far end
//     delivered. The engine takes no pauses of its own.
//   - Nothing here decides an outcome by real time; waits on other threads are bounded
//     (kBound) and only reached when something is broken.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/executive/devices/Discovery.h"
#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/executive/ports/ExecState.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/EngineOwner.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Lorvane/PibTranslator.h"
#include "emulator/DeviceEmulator.h"
#include "platform/system/Clock.h"
#include "support/clock/Eventually.h"
#include "support/clock/FakeClock.h"
#include "support/station/EmulatedLink.h"
#include "support/station/FakeProgrammingPorts.h"
#include "support/station/StationRig.h"

namespace progfix {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::Duration;
using enginefix::kBound;

inline const CMAC_ADDR kStation{std::string_view("02:00:00:00:0c:01")};
// The station's DUT adapter of the second side.
inline const CMAC_ADDR kDutStation{std::string_view("02:00:00:00:0c:02")};
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:30:00:01")};
inline const CMAC_ADDR kDut{std::string_view("02:e3:d7:30:00:02")};
// The station's interfaces on the wire: the Golden Node's and the second side's.
inline const stationrig::Cables kWireCables{{"st0", kStation, "", {}}, {"st1", kDutStation, "", {}}};
// A MAC no emulated device answers under.
inline const CMAC_ADDR kNobody{std::string_view("02:e3:d7:30:00:99")};

// One notification as the executive's front received it.
struct Notice {
    std::int32_t type = 0;
    std::uint32_t value = 0;  // the pause argument of a post, the value of a queued record
    std::string text;
    std::string detail;
    bool queued = false;
};

struct AttenuationCall {
    std::uint8_t select;
    std::uint32_t word;
    std::uint8_t value;
    std::uint8_t delayMs;
};

// Settings the test executive hands out; a test changes them before it makes the module
// (the result-logging flag is read at construction) or before the call that reads them.
struct Settings {
    OPERATING_MODE mode = OPERATING_MODE::EMBEDDED;
    std::string logFile;
    std::uint32_t resultLogging = 0;
    std::string goldenNodeDeviceType = "VKT1000";
    std::string dutDeviceType = "VKT1000";
    std::string dutIntermMacAddr;
    std::string defaultPassword = "random";
    std::uint8_t passwordAutoGeneration = 0;
    std::string acsManufacturingFileName;
    std::string macDbFile;
    std::uint8_t synchronizeGnFwToDut = 0;
    std::int32_t avlnJoinTimeout = 30;
    std::string testDefinitionFile;
    std::uint64_t dutUpdateId = 0;
    // The flags of the cycle request.
    std::uint32_t update = 0;
    std::uint32_t personalise = 0;
    std::uint32_t runTests = 0;
    std::uint32_t channelSelection = 0;
    std::uint32_t attenuationWord = 0;
    std::uint8_t attenuationResult = 0;
};

// The test executive: the ports the programming module reaches its devices and settings
// through, and the engine's owner.
class TestExec : public FakeProgrammingPorts, public IEngineOwner, public IDeviceMacs {
public:
    TestExec();
    ~TestExec() override;

    // The Golden Node's handler, current from here on. Its map's ageing is held, as in a
    // test cycle.
    void SetHandler(CPacketHandler* handler)
    {
        HoldAgeing(handler);
        m_GoldenNodeHandler.store(handler);
        m_Handler.store(handler);
    }
    // The DUT side's handler: while set, SelectPacketHandler(0) makes it current in HOST mode
    // and 1 the Golden Node's; without it every selection keeps the one handler.
    void SetDutHandler(CPacketHandler* handler)
    {
        HoldAgeing(handler);
        m_DutHandler.store(handler);
    }
    void SetGoldenNodeNic(std::string text);

    // --- Engine owner and the devices' MACs, as the executive keeps them ----------------
    std::string get_GoldenNodeNicAddress() const override;
    CMAC_ADDR get_GoldenNodeMacAddress() const override;
    CMAC_ADDR get_DutMacAddress() const override;
    // By the executive's discovery rules.
    void VersionConfirmSeen(const CDevice& device, std::uint32_t side, CDeviceMap& map) override;
    void ChangeDeviceMacs(const DeviceMacsChange& change) override;
    OPERATING_MODE get_OperatingMode() const;
    std::uint32_t get_ExecState() const;
    // Added: the Golden Node's entry when the MAC is the Golden Node's, else the DUT's entry
    // and MAC. Removed outside a test cycle: the DUT MAC goes back to broadcast.
    void DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag) override;
    void SetMacs(const CMAC_ADDR& goldenNode, const CMAC_ADDR& dut);

    // --- Device link and device records ----------------------------------------------------
    void SelectPacketHandler(std::uint32_t selector) override;
    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) override;
    void set_DutMacAddress(const CMAC_ADDR& mac) override;
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const override;
    void RemoveDevice(const CMAC_ADDR& mac) override;
    std::shared_ptr<const CDevice> get_DutEntry() const override;
    std::shared_ptr<const CDevice> get_GoldenNodeEntry() const;
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const override;
    void get_DutDeviceMac(CMAC_ADDR& mac) const override;
    std::int32_t get_DutDeviceId() const override;
    std::int32_t get_GoldenNodeDeviceId() const override;
    void GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const override;

    // --- Board --------------------------------------------------------------------------
    std::int32_t SetDutPowerState(std::uint32_t state) override;
    std::uint8_t SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                std::uint8_t delayMs) override;
    // Runs inside SetDutPowerState (a test switches an emulated device with it).
    std::function<void(std::uint32_t)> onPower;

    // --- Catalogue, cycle request and notifications ---------------------------------------
    CPibTranslator* get_Translator() const override { return m_Translator.get(); }
    std::uint64_t get_DutUpdateId() const override { return settings.dutUpdateId; }
    std::uint32_t get_Update() const override { return settings.update; }
    std::uint32_t get_Personalise() const override { return settings.personalise; }
    std::uint32_t get_RunTests() const override { return settings.runTests; }
    std::optional<std::string> get_DeviceNmk() const override;
    void set_DeviceNmk(const std::string& text);
    std::uint32_t get_ChannelSelection() const override { return settings.channelSelection; }
    void set_ChannelSelection(std::uint32_t channel) override { settings.channelSelection = channel; }
    std::uint32_t get_AttenuationWord() const override { return settings.attenuationWord; }
    void set_AttenuationWord(std::uint32_t word) override { settings.attenuationWord = word; }
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override;
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override;
    std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override;

    // --- Settings: the test's, as one copy ---------------------------------------------------
    StationSettings get_Settings() const override;

    // --- MAC database: the executive's own module, on the files of the machine -------------
    // and real time: no test here holds a lock that a take would wait for.
    std::int32_t GetNextRecord(CLabelData& record, const std::string& path, std::uint32_t mark) override;
    std::string get_DatabaseErrorMessage() const override;
    void ResetDatabaseModule();

    // --- What the test reads ----------------------------------------------------------------
    std::vector<Notice> Notices() const;
    void ClearNotices();
    // Runs on the posting thread after each notification is kept, outside the executive's lock.
    std::function<void(const Notice&)> onNotice;
    std::vector<std::uint32_t> PowerStates() const;
    std::vector<AttenuationCall> Attenuations() const;
    std::vector<std::uint32_t> Selections() const;
    std::uint32_t Transactions() const;
    // The line key the passwords are derived under (bytes 0 to 31).
    static CLineKey TestLineKey();

    Settings settings;

private:
    void Keep(Notice notice);
    static void HoldAgeing(CPacketHandler* handler);
    static std::unique_ptr<CDatabaseModule> MakeDatabaseModule();

    std::atomic<CPacketHandler*> m_Handler{nullptr};
    std::atomic<CPacketHandler*> m_GoldenNodeHandler{nullptr};
    std::atomic<CPacketHandler*> m_DutHandler{nullptr};
    mutable std::mutex m_Mutex;
    std::string m_GoldenNodeNic = kStation.ToString(':');
    CMAC_ADDR m_GoldenNodeMac = kGoldenNode;
    // Read without the lock, as the executive's (IEngineOwner).
    CMacSnapshot m_GoldenNodeMacSnapshot{kGoldenNode};
    CMAC_ADDR m_DutMac = CMAC_ADDR::Broadcast();
    std::shared_ptr<const CDevice> m_GoldenNodeEntry;
    std::shared_ptr<const CDevice> m_DutEntry;
    std::atomic<std::uint32_t> m_ExecState{ExecState::CycleRunning};
    std::optional<std::string> m_DeviceNmk;
    std::vector<std::uint32_t> m_PowerStates;
    std::vector<AttenuationCall> m_Attenuations;
    std::vector<std::uint32_t> m_Selections;
    std::vector<Notice> m_Notices;
    std::uint32_t m_Transactions = 0;
    std::unique_ptr<CPibTranslator> m_Translator;
    CDevicePasswordGenerator m_Passwords;
    std::unique_ptr<CDatabaseModule> m_Database = MakeDatabaseModule();
};

// The fixture: the engine starts in SetUp with no device on the wire; AddGoldenNode/AddDut
// put devices at the far end. The module is made on first use of Module() (after a test
// changed the settings it reads at construction).
class ProgrammingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // True when the send queues are empty and every delivered frame has been dispatched.
    bool IsIdle() const;
    // True when a request waits on a pend queue for its confirm.
    bool HasPending() const;
    // Waits (bounded) until the wire is idle; false only when something is broken.
    bool WaitIdle() const;

    CProgrammingModule& Module();

    // Devices at the far end; the index is what the fault helpers take.
    std::size_t AddDevice(emulator::DeviceConfig config);
    std::size_t AddGoldenNode();
    std::size_t AddDut(emulator::FirmwareState state = emulator::FirmwareState::Operational, std::uint8_t deviceId = 4);
    // Runs f(device) under the emulator's lock.
    template <class F>
    decltype(auto) Device(std::size_t index, F&& f)
    {
        return emu.WithDevice(index, std::forward<F>(f));
    }

    // Faults for one request MMTYPE (0: every request) of a device.
    void SetFaults(std::size_t device, std::uint16_t mmType, const emulator::Faults& faults);
    void ClearFaults(std::size_t device);
    // The common ones: neither applied nor answered; applied, not answered; refused with a
    // status; the confirm cut to `bytes` message bytes; a count field overwritten; the
    // answer from another MAC.
    void Silent(std::size_t device, std::uint16_t mmType = 0);
    void DropAnswers(std::size_t device, std::uint16_t mmType = 0);
    void Refuse(std::size_t device, std::uint16_t mmType, std::uint32_t status);
    void Truncate(std::size_t device, std::uint16_t mmType, std::size_t bytes);
    void WrongCount(std::size_t device, std::uint16_t mmType, std::uint32_t count);
    void WrongSource(std::size_t device, std::uint16_t mmType, const CMAC_ADDR& source);

    // The frames the station sent of one MMTYPE (whole Ethernet frames), oldest first.
    std::vector<Bytes> Sent(std::uint16_t mmType) const { return link->SentOfType(mmType); }
    std::size_t SentCount(std::uint16_t mmType) const { return Sent(mmType).size(); }
    // The message of a sent frame, from its MMV byte.
    static Bytes MessageOf(const Bytes& frame) { return Bytes(frame.begin() + 14, frame.end()); }

    // Every sleep on the module's clock (the module's pauses and the engine's), in order.
    std::vector<Duration> Sleeps() const;
    void ClearSleeps();
    // The sum of them.
    Duration Slept() const;

    // The device map of the handler.
    CDeviceMap& Map() const { return *side.handler->GetDeviceMap(); }

    testclock::FakeClock clock;
    // The engine's clock. Its time moves only by the interval timer's ticks, which end their
    // wait only while a request waits and the wire is idle (SetUp); every other timed wait ends
    // by its event or after at most 1 ms of real time. Its sleeps pass on to the module's clock
    // (PassesOn).
    testclock::FakeClock engineClock{{.sleep = testclock::Sleep::Stay,
                                      .wait = testclock::Wait::Brief,
                                      .passOn = [this](Duration d) {
                                          if (PassesOn(d))
                                              clock.Pass(d);
                                      }}};
    // Interface "st0" with the emulator at its far end; with the second side (set
    // `withDutAdapter` before SetUp) interface "st1" with an emulator of its own.
    stationrig::StationRig station{clock};
    emulator::DeviceEmulator& emu = station.gnEmu;
    emulator::DeviceEmulator& dutEmu = station.dutEmu;
    std::shared_ptr<platform::MemoryWire>& wire = station.wire;
    TestExec exec;
    enginefix::EmulatedLink* link = nullptr;
    stationrig::Side side;

    // The second side: its far end and the DUT handler.
    bool withDutAdapter = false;
    enginefix::EmulatedLink* dutLink = nullptr;
    stationrig::Side dutSide;

private:
    bool PassesOn(Duration d) const;

    std::unique_ptr<CProgrammingModule> m_Module;
    mutable std::mutex m_SleepMutex;
    std::vector<Duration> m_Sleeps;
};

}  // namespace progfix
