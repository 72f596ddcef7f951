#pragma once
// What the executive's tests share: a station folder with its settings and line key, the
// in-memory wire with the device emulator at the far end of each adapter, the pty board
// emulator, fake programming and test modules that log their calls in one ordered list, a
// window that records every notification, and a clock that lets the engine's 300-ms expiry
// pass on its own while a test wants it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/labels/PrintingModule.h"
#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "emulator/BoardEmulator.h"
#include "emulator/DeviceEmulator.h"
#include "link/LinkTestFrames.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/system/Clock.h"
#include "support/clock/Eventually.h"
#include "support/clock/FakeClock.h"
#include "support/printing/LabelPrintFakes.h"
#include "support/station/StationRig.h"

namespace exectest {

using namespace std::chrono_literals;
using enginefix::Eventually;

inline const CMAC_ADDR kGnNic{std::string_view("02:00:00:00:0a:01")};
inline const CMAC_ADDR kDutNic{std::string_view("02:00:00:00:0b:01")};
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:20:00:01")};
inline const CMAC_ADDR kDut{std::string_view("02:e3:d7:20:00:02")};
// The station's interfaces on the wire.
inline const stationrig::Cables kWireCables{{"gn0", kGnNic, "", {}}, {"dut0", kDutNic, "", {}}};

// One line that reached the window.
struct Note {
    std::int32_t type;
    std::string text;
    std::string detail;
    std::int32_t param;
    std::uint32_t value;
};

class RecordingWindow final : public INotificationSink {
public:
    std::uint32_t RegisterMessage(std::string_view) override { return 0xC123; }
    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) override
    {
        const DYX_WM_MESSAGE& r = *envelope->Record;
        std::lock_guard lock(m_Mutex);
        m_Notes.push_back({r.Type, r.GetText(), r.GetDetail(), r.Param, r.Value});
        m_Changed.notify_all();
        return true;
    }
    std::vector<Note> Notes() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Notes;
    }
    std::vector<std::int32_t> Types() const
    {
        std::vector<std::int32_t> out;
        for (const Note& n : Notes())
            out.push_back(n.type);
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(m_Mutex);
        m_Notes.clear();
    }
    // Waits until a note of this type arrived.
    bool WaitForType(std::int32_t type, std::chrono::milliseconds bound = 10s) const
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, bound, [&] {
            for (const Note& n : m_Notes)
                if (n.type == type)
                    return true;
            return false;
        });
    }
    std::size_t Count(std::int32_t type) const
    {
        std::size_t c = 0;
        for (const Note& n : Notes())
            c += n.type == type;
        return c;
    }

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<Note> m_Notes;
};

// One ordered list of every module call, shared by the fakes.
class CallLog {
public:
    void Add(std::string call)
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }
    void Clear()
    {
        std::lock_guard lock(m_Mutex);
        m_Calls.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
};

class FakeProgrammingModule final : public IProgrammingModule {
public:
    FakeProgrammingModule(CallLog& log, std::map<std::string, std::int32_t>& results, std::function<void()>& during)
        : m_Log(log), m_Results(results), m_During(during)
    {
    }
    ISuiteDevices* GetSuiteDevices() override { return nullptr; }
    CStatus GetStatus() const override
    {
        CStatus status("CProgrammingModule", "");
        status.Fail(-3070, m_Failure);
        return status;
    }
    CLabelData GetLabelData() const override { return m_Label; }

    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t id) override
    {
        return Call("UpdateSoftloaderDevice", dut, id);
    }
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t id, std::uint8_t commit,
                                      std::int32_t option) override
    {
        return Call("UpdateDeviceFirmware", dut, id, "," + std::to_string(commit) + "," + std::to_string(option));
    }
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t id) override
    {
        const std::int32_t r = Call("ImplementDevicePersonalization", dut, id);
        if (r == 0)
            m_Label = CLabelData("02:E3:D7:AA:00:01", "KEYK-EYKE-YKEY-KEYK");
        return r;
    }
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& d, std::int32_t type, std::uint64_t id) override
    {
        return Call("ModOpWriteAndExecuteApplet", d, id, "," + std::to_string(type));
    }
    std::int32_t ModOpWritePib(const CMAC_ADDR& d, std::int32_t type, std::uint64_t id) override
    {
        return Call("ModOpWritePib", d, id, "," + std::to_string(type));
    }
    std::int32_t PollForDevice(const CMAC_ADDR& d, std::uint32_t retries) override
    {
        return Call("PollForDevice", d, retries);
    }
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& d, std::uint64_t& id, std::uint8_t, std::uint8_t) override
    {
        return Call("WriteDeviceSoftloader", d, id);
    }
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& d) override
    {
        Call("SendResetDeviceMme", d, 0);
        return CResetDeviceCnf();
    }
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& d, std::int32_t type, std::uint64_t id) override
    {
        return Call("WriteAndExecuteApplet", d, id, "," + std::to_string(type));
    }
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& d, std::uint64_t id) override
    {
        return Call("InitialImageLoadAndRunEx", d, id);
    }
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& d, std::uint64_t id) override
    {
        return Call("WriteFirmwareToBootloaderDeviceEx", d, id);
    }

    std::string m_Failure = "the DUT did not answer";

private:
    std::int32_t Call(const std::string& name, const CMAC_ADDR& mac, std::uint64_t id, const std::string& extra = "")
    {
        m_Log.Add(name + "(" + mac.ToString(':') + "," + std::to_string(id) + extra + ")");
        if (m_During)
            m_During();
        auto it = m_Results.find(name);
        return it == m_Results.end() ? 0 : it->second;
    }

    CallLog& m_Log;
    std::map<std::string, std::int32_t>& m_Results;
    std::function<void()>& m_During;
    CLabelData m_Label;
};

// A test module whose thread only waits for its stop.
class FakeTestModule final : public ITestModule {
public:
    FakeTestModule(CallLog& log, std::map<std::string, std::int32_t>& results, std::function<void()>& during)
        : m_Log(log), m_Results(results), m_During(during)
    {
        m_Thread = std::thread([this] {
            std::unique_lock lock(m_Mutex);
            m_Changed.wait(lock, [this] { return m_Stopped; });
        });
    }
    ~FakeTestModule() override
    {
        Stop();
        Join();
    }
    void SetSuiteDevices(ISuiteDevices*) override {}
    void LoadTestDefinition(const std::string& path) override { m_Log.Add("LoadTestDefinition(" + path + ")"); }
    std::int32_t ExecuteTestSuite() override
    {
        m_Log.Add("ExecuteTestSuite");
        if (m_During)
            m_During();
        auto word = m_Results.find("SuiteResult");
        m_SuiteResult = word == m_Results.end() ? 0 : static_cast<std::uint32_t>(word->second);
        auto it = m_Results.find("ExecuteTestSuite");
        return it == m_Results.end() ? 0 : it->second;
    }
    void ApplySmartCouplingDefaults() override { m_Log.Add("ApplySmartCouplingDefaults"); }
    std::int32_t Stop() override
    {
        std::lock_guard lock(m_Mutex);
        m_Stopped = true;
        m_Changed.notify_all();
        return 0;
    }
    void Join() override
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    std::int32_t CancelTest() override
    {
        m_Log.Add("CancelTest");
        return 0;
    }
    void CancelRunningAtom() override { m_Log.Add("CancelRunningAtom"); }
    void GetTestSuiteName(std::string& name) const override { name = "Fake Suite"; }
    CTestSuite* GetTestSuite() const override { return nullptr; }
    std::uint32_t GetSuiteResult() const override { return m_SuiteResult.load(); }
    CTestAtom* GetFirstAtom() override { return nullptr; }
    CTestAtom* GetNextAtom() override { return nullptr; }

    bool IsStopped()
    {
        std::lock_guard lock(m_Mutex);
        return m_Stopped;
    }

private:
    CallLog& m_Log;
    std::map<std::string, std::int32_t>& m_Results;
    std::function<void()>& m_During;
    std::atomic<std::uint32_t> m_SuiteResult{kNotRun};
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stopped = false;
    std::thread m_Thread;
};

// A device entry as a version confirm makes it.
inline CDevice Device(const CMAC_ADDR& mac, std::uint8_t deviceId = 4,
                      const std::string& text = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", std::uint32_t chipId = 0,
                      bool withChipId = false)
{
    auto m = dyxtest::VersionConfirm(deviceId, text, chipId, withChipId);
    return CDevice(mac, PACKET_DATA(m.data(), static_cast<std::uint32_t>(m.size())), platform::DefaultClock());
}

struct StationOptions {
    bool host = false;
    bool board = true;
    bool dutDefaultOn = false;
    bool validation = false;
    bool printer = false;
    std::string gnName = "gn0";
    // The Golden Node adapter's MAC in the settings.
    CMAC_ADDR gnNic = kGnNic;
    // The DUT adapter's MAC in the settings (HOST).
    CMAC_ADDR dutNic = kDutNic;
    std::string extra;  // more elements of the settings file
    // The board's port name; empty: its terminal's own name.
    std::string boardPort;
    // HOST: the DUT on link 1 of the Golden Node's emulator (a powerline between them) instead
    // of an emulator of its own.
    bool oneEmulator = false;

    StationOptions& WithHost() { host = true; return *this; }
    StationOptions& WithoutBoard() { board = false; return *this; }
    StationOptions& WithDutDefaultOn() { dutDefaultOn = true; return *this; }
    StationOptions& WithValidation() { validation = true; return *this; }
    StationOptions& WithPrinter() { printer = true; return *this; }
};

class ExecFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A death test's child (started again with the internal flag, whatever style the test
        // sets later) runs this set-up again and may end without its destructors (a program
        // end by _Exit): its folder goes inside the parent's, which the parent removes.
        const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
        const char* parent = child ? std::getenv("DYX_DOCUMENTS") : nullptr;
        m_Documents.emplace("dyx-exec", stationrig::Documents::With::Configuration, parent ? parent : "/tmp");
        m_Folder = m_Documents->Path();
        m_Config = m_Documents->Config();
    }
    void TearDown() override
    {
        clock.AdvanceOnlyWhen(nullptr);
        exec.reset();
        station.Disconnect();
        m_Documents.reset();
    }

    void WriteSettings(const StationOptions& o)
    {
        using stationrig::El;
        stationrig::Cables named = kWireCables;
        named.goldenNode.station = o.gnName;
        named.goldenNode.stationMac = o.gnNic;
        named.dut.stationMac = o.dutNic;
        std::string body = stationrig::AdapterSettings(Mode(o), named);
        if (o.board)
            body += El("AttenuatorComPort", o.boardPort.empty() ? board.SlaveName() : o.boardPort);
        if (o.dutDefaultOn)
            body += El("DutDefaultPowerState", "ON");
        if (o.validation)
            body += El("ValidatePowerLineZeroCross", "TRUE");
        body += El("TestDefinitionFilePath", "/srv/tests.xml");
        if (o.printer) {
            const std::string layout = m_Config + "/label.prn";
            std::ofstream(layout) << "MAC=<=MACADDRESS> KEY=<=ENCRYPTIONKEY>";
            body += "<LabelPrinting>" + El("PrinterName", "Zebra") + "<PrintLayout>" + El("TemplateFile", layout)
                + "</PrintLayout></LabelPrinting>";
        }
        body += o.extra;
        stationrig::WriteSettings(m_Config, body);
    }

    static stationrig::Mode Mode(const StationOptions& o)
    {
        return o.host ? stationrig::Mode::Host : stationrig::Mode::Embedded;
    }

    // The wire, its interfaces and the settings; the executive is not made yet.
    void PrepareStation(const StationOptions& o = {})
    {
        options = o;
        station.Choose(stationrig::Transport::Wire, Mode(o), kWireCables,
                       o.oneEmulator ? stationrig::StationRig::Emulators::One : stationrig::StationRig::Emulators::PerAdapter);
        station.Connect();
        WriteSettings(o);
    }

    DyxExecSeams Seams()
    {
        DyxExecSeams s(clock);
        s.createTestModule = [this](const TestModulePorts&) {
            auto m = std::make_unique<FakeTestModule>(log, results, during);
            testModule = m.get();
            return m;
        };
        s.createProgrammingModule = [this](const ProgrammingPorts&) {
            auto m = std::make_unique<FakeProgrammingModule>(log, results, during);
            programming = m.get();
            return m;
        };
        s.printer = printer;
        s.setHostInterface = hostInterfaceBoard;
        s.capture = wire;
        return s;
    }

    // The executive without its thread; the test drives its parts.
    void MakeExec(const StationOptions& o = {})
    {
        PrepareStation(o);
        exec = std::make_unique<CDyxExec>(L"", Seams());
        exec->RegisterNotificationWindow(&window);
        clock.AdvanceOnlyWhen([this] { return StationIdle(); });
        clock.AdvanceOnItsOwn(true);
    }

    // Destroys the executive; the clock stops looking at it first.
    void ResetExec()
    {
        clock.AdvanceOnlyWhen(nullptr);
        exec.reset();
    }

    // Time may move: no request waits for its confirm, or nothing is in flight on either side.
    bool StationIdle() const
    {
        if (!exec)
            return true;
        CPacketHandler* gn = exec->GetGoldenNodeHandler();
        CPacketHandler* dut = exec->GetDutHandler();
        if (!stationrig::SideWaits(gn) && !stationrig::SideWaits(dut))
            return true;
        return stationrig::SideIdle(gn, station.Injected(0)) && stationrig::SideIdle(dut, station.Injected(1));
    }

    // As the thread's start does: the port, the DUT's power, run state 3.
    void Begin()
    {
        exec->BeginThread();
        ASSERT_TRUE(exec->IsRunning());
    }

    // Waits until the window has every queued note.
    void Settle() { exec->GetGenerator()->Flush(); }

    // Idle passes until the Golden Node (and the DUT, when asked) are known.
    void Discover(bool dut = true)
    {
        ASSERT_TRUE(PassUntil([&] {
            return exec->get_GoldenNodeEntry() != nullptr && (!dut || exec->get_DutEntry() != nullptr);
        }, dutOnBoard ? 100000 : 200));
    }

    emulator::EmulatedDevice& AddGoldenNode(int frequency = 50, int zeroCross = 1)
    {
        emulator::DeviceConfig c = stationrig::GoldenNode(kGoldenNode);
        c.lineFrequency = frequency;
        c.zeroCross = zeroCross;
        return gnEmu.AddDevice(c);
    }
    // Set `options` first: the DUT's wire depends on the mode.
    emulator::EmulatedDevice& AddDut(emulator::FirmwareState state = emulator::FirmwareState::Operational,
                                     std::uint8_t deviceId = 4, int frequency = 50, int zeroCross = 1)
    {
        emulator::DeviceConfig c = stationrig::Dut(kDut, Mode(options));
        c.deviceId = deviceId;
        c.firmwareState = state;
        c.lineFrequency = frequency;
        c.zeroCross = zeroCross;
        emulator::DeviceEmulator& emu = DutEmulator();
        if (!dutOnBoard)
            return emu.AddDevice(c);
        // Without power until the board's relay switches it on; then it boots silent.
        c.poweredAtStart = false;
        c.bootSilence = kDutBoot;
        emulator::EmulatedDevice& dut = emu.AddDevice(c);
        dutIndex = emu.DeviceCount() - 1;
        emulator::ConnectDutPower(board, emu, dutIndex);
        return dut;
    }
    bool DutPowered() { return DutEmulator().IsPowered(dutIndex); }
    // Where the DUT lives in the mode of `options`.
    emulator::DeviceEmulator& DutEmulator() { return options.host && !options.oneEmulator ? dutEmu : gnEmu; }

    // Idle passes until the condition holds.
    bool PassUntil(const std::function<bool()>& done, int passes = 200)
    {
        for (int i = 0; i < passes; ++i) {
            if (done())
                return true;
            exec->IdlePass();
        }
        return done();
    }

    // The board's write commands in order, without the reads that follow each.
    std::vector<std::string> BoardWrites() const
    {
        std::vector<std::string> out;
        for (const std::string& c : board.Commands())
            if (c.size() > 1 && c[1] == 'W')
                out.push_back(c);
        return out;
    }

    std::optional<stationrig::Documents> m_Documents;
    std::string m_Folder;
    std::string m_Config;
    StationOptions options;
    // Engine time: sleeps are recorded and return at once, timed waits end by their event or
    // after at most 1 ms. The test moves the time, and it moves on its own once switched on
    // (with an executive, only while the station is idle).
    testclock::FakeClock clock{{.sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Brief}};
    stationrig::StationRig station{clock};
    std::shared_ptr<platform::MemoryWire>& wire = station.wire;
    emulator::DeviceEmulator& gnEmu = station.gnEmu;
    emulator::DeviceEmulator& dutEmu = station.dutEmu;
    emulator::BoardEmulator board;
    RecordingWindow window;
    CallLog log;
    std::map<std::string, std::int32_t> results;
    std::function<void()> during;
    // The host-interface switch board; none unless a test sets one.
    std::function<std::int32_t(std::int32_t mode, std::string* why)> hostInterfaceBoard;
    std::shared_ptr<printfix::RecordingLabelPrinter> printer =
        std::make_shared<printfix::RecordingLabelPrinter>(std::set<std::string>{"Zebra"});
    FakeTestModule* testModule = nullptr;
    FakeProgrammingModule* programming = nullptr;
    std::unique_ptr<CDyxExec> exec;
    // The DUT is powered only through the board (AddDut); where it sits in its emulator.
    bool dutOnBoard = false;
    std::size_t dutIndex = 0;
    static constexpr platform::Duration kDutBoot = std::chrono::seconds(2);
};

}  // namespace exectest
