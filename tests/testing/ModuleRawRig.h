#pragma once
// The throughput-test module on raw Ethernet: the real executive, programming and test modules
// on libpcap at the station ends of veth pairs in a private network namespace, the Golden Node
// and the DUT in one device emulator on AF_PACKET sockets at the far ends, with the powerline
// between them fed by the pty board emulator's attenuator. Real time throughout.
//
// EMBEDDED: one pair; the DUT sits behind the Golden Node. HOST: the Golden Node's pair (link 0)
// and the DUT's own (link 1), each device with the station adapter on its Ethernet side, so
// that test traffic for one adapter crosses the powerline and leaves on the other's link.
//
// The suite comes from a real definition file, the cycle's record goes to a real result log.
// The programs using this enter the namespace and make the pairs first (rawnet::Prepare with
// VethPairs()).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/testing/TxRxTestingModule.h"
#include "Lorvane/PibTranslator.h"
#include "emulator/BoardEmulator.h"
#include "emulator/Powerline.h"
#include "emulator/RawSocketTransport.h"
#include "emulator/TestTraffic.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"
#include "support/builders/PibBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawNetSetup.h"
#include "support/station/StationRig.h"

namespace moduleraw {

using namespace std::chrono_literals;
using platform::Duration;
using platform::SteadyTime;

using namespace stationrig::veth;
inline const stationrig::Cables kCables = stationrig::VethCables(0x5b);
inline const CMAC_ADDR& kGnIfMac = kCables.goldenNode.stationMac;
inline const CMAC_ADDR& kDutIfMac = kCables.dut.stationMac;
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:20:00:01")};
inline const CMAC_ADDR kDut{std::string_view("02:e3:d7:20:00:02")};

inline std::vector<rawnet::VethPair> VethPairs() { return kCables.Pairs(); }

// One notification as the window got it.
struct Note {
    std::int32_t type;
    std::int32_t param;
    std::uint32_t value;
    std::string text;
    std::string detail;
    bool operator==(const Note&) const = default;
};

// Records every notification. A line posted at once reaches Post on the poster's thread,
// where the hook (set before the cycle) sees it.
class RecordingWindow final : public INotificationSink {
public:
    std::uint32_t RegisterMessage(std::string_view) override { return 0xC123; }
    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) override
    {
        const DYX_WM_MESSAGE& r = *envelope->Record;
        const Note note{r.Type, r.Param, r.Value, r.GetText(), r.GetDetail()};
        if (hook)
            hook(note);
        std::lock_guard lock(m_Mutex);
        m_Notes.push_back(note);
        return true;
    }
    std::function<void(const Note&)> hook;
    std::vector<Note> Notes() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Notes;
    }
    void Clear()
    {
        std::lock_guard lock(m_Mutex);
        m_Notes.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<Note> m_Notes;
};

struct AtomText {
    std::string name;
    std::uint8_t direction = 0;
    std::uint8_t attenuation = 10;
    std::uint8_t duration = 1;
    std::uint16_t minRate = 100;
    std::uint16_t maxRate = 200;
};

// The definition file's text; the atoms' indexes follow their order.
inline std::string DefinitionText(const std::vector<AtomText>& atoms, const char* onFail = "CONTINUE")
{
    auto el = [](const std::string& n, const std::string& t) { return "<" + n + ">" + t + "</" + n + ">"; };
    std::string text = std::string("<?xml version='1.0'?>\r\n<TestSuite OnFail=\"") + onFail + "\">" +
                       el("Name", "Line test") + el("Description", "veth") + "<DeviceType/><DeviceDescription/>" +
                       el("AttenuationCalibrationFactor", "0") + "<TestAtoms>";
    for (const AtomText& a : atoms)
        text += "<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\">" + el("Name", a.name) +
                el("Duration", std::to_string(a.duration)) + el("Attenuation", std::to_string(a.attenuation)) +
                el("Direction", std::to_string(a.direction)) + el("MinRate", std::to_string(a.minRate)) +
                el("MaxRate", std::to_string(a.maxRate)) + "</TestAtom>";
    return text + "</TestAtoms></TestSuite>\r\n";
}

// Every decoded attenuator state the board went through, in order.
class AttenuatorRecord {
public:
    using State = std::pair<std::uint32_t, std::uint32_t>;
    void Add(std::uint32_t first, std::uint32_t second)
    {
        std::lock_guard lock(m_Mutex);
        if (m_States.empty() || m_States.back() != State{first, second})
            m_States.push_back({first, second});
    }
    std::vector<State> States() const
    {
        std::lock_guard lock(m_Mutex);
        return m_States;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<State> m_States;
};

class Rig {
public:
    Rig() = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() { Stop(); }

    // The devices at the far ends, the settings, the suite, the executive with the real
    // modules, and both devices discovered. Throws std::runtime_error naming what failed.
    void Start(bool hostMode, const std::vector<AtomText>& atoms)
    {
        host = hostMode;
        m_Documents = std::make_unique<stationrig::Documents>("dyx-moduleraw");
        definitionPath = m_Documents->Path() + "/tests.xml";
        std::ofstream(definitionPath, std::ios::binary) << DefinitionText(atoms);
        logPath = m_Documents->Path() + "/TestResultLog.xml";

        station.Choose(stationrig::Transport::Veth, host ? stationrig::Mode::Host : stationrig::Mode::Embedded, kCables,
                       stationrig::StationRig::Emulators::One);
        AddDevices();
        station.Connect();
        WriteSettings();

        DyxExecSeams s(clock);
        s.capture = station.Backend();
        s.createTestModule = [this](const TestModulePorts& ports) {
            auto m = CTxRxTestingModule::CreateInstance(ports);
            module = m.get();
            return m;
        };
        s.createProgrammingModule = [this](const ProgrammingPorts& ports) {
            return std::make_unique<CProgrammingModule>(ports, clock);
        };
        exec = std::make_unique<CDyxExec>(L"", std::move(s));
        exec->set_Translator(&translator);
        exec->RegisterNotificationWindow(&window);
        if (!module)
            throw std::runtime_error("no test module");
        if (!exec->GetGoldenNodeAdapter() || !exec->GetGoldenNodeAdapter()->IsCapturing())
            throw std::runtime_error("the Golden Node adapter does not capture");
        if (host && (!exec->GetDutAdapter() || !exec->GetDutAdapter()->IsCapturing()))
            throw std::runtime_error("the DUT adapter does not capture");
        exec->BeginThread();
        if (!exec->IsRunning())
            throw std::runtime_error("the executive did not begin");
        const SteadyTime until = platform::DefaultClock().Now() + 20s;
        while (!exec->get_GoldenNodeEntry() || !exec->get_DutEntry()) {
            if (platform::DefaultClock().Now() > until)
                throw std::runtime_error("the devices were not discovered");
            exec->IdlePass();
        }
        // From here the board's states are the cycle's.
        board.OnAttenuationChange([this](std::uint32_t first, std::uint32_t second) {
            line->SetAttenuation(first, second);
            attenuator.Add(first, second);
        });
        window.Clear();
    }

    // One cycle on the calling thread, as the executive's cycle runs it.
    std::int32_t Run()
    {
        exec->set_ExecState(ExecState::CycleRunning);
        const std::int32_t result = module->ExecuteTestSuite();
        exec->set_ExecState(ExecState::Idle);
        exec->GetGenerator()->Flush();
        return result;
    }

    void Stop()
    {
        if (exec)
            exec->Stop();
        exec.reset();
        module = nullptr;
        board.OnAttenuationChange(nullptr);
        station.Disconnect();
        line.reset();
        m_Documents.reset();
    }

    // The test traffic of one (source, destination, EtherType).
    emulator::TrafficStats Traffic(const CMAC_ADDR& source, const CMAC_ADDR& destination, std::uint16_t type) const
    {
        return emu.Traffic(source, destination, type);
    }

    // Steady time of a time stamp the module wrote (real clock both).
    SteadyTime SteadyOf(FILETIME stamp) const
    {
        constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
        const auto since = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
            static_cast<std::int64_t>(stamp) - kUnixEpochTicks);
        const auto system = platform::SystemTime(std::chrono::duration_cast<platform::SystemTime::duration>(since));
        return m_SteadyRef + std::chrono::duration_cast<Duration>(system - m_SystemRef);
    }

    bool host = false;
    std::string definitionPath;
    std::string logPath;
    // Real time, sleeps and waits; RecordThisThread sums one thread's (the cycle's) sleeps by
    // length and its timed waits that ran out: the waits the cycle is made to take.
    testclock::FakeClock clock{
        {.over = &platform::DefaultClock(), .sleep = testclock::Sleep::Real, .wait = testclock::Wait::Real}};
    // Both devices in one emulator on real time: the DUT on its link 1 in HOST mode.
    stationrig::StationRig station{platform::DefaultClock()};
    emulator::DeviceEmulator& emu = station.gnEmu;
    std::unique_ptr<emulator::Powerline> line;
    emulator::BoardEmulator board;
    AttenuatorRecord attenuator;
    RecordingWindow window;
    CPibTranslator translator;
    std::unique_ptr<CDyxExec> exec;
    CTxRxTestingModule* module = nullptr;

private:
    static emulator::Bytes Pib(const CMAC_ADDR& mac)
    {
        emulator::Bytes image = pibfix::PibBuilder(5, 0, pibfix::kStandardSize)
                                    .Put(12, emulator::Bytes(mac.data(), mac.data() + 6))
                                    .Build();
        // One NMK for both: the key synchronisation writes nothing.
        for (std::size_t i = 0; i < 16; ++i)
            image[100 + i] = static_cast<std::uint8_t>(0x20 + 11 * i);
        CPib pib = pibfix::MakePib(image);
        CPibTranslator t;
        void* h = t.BindPib(pib);
        t.UpdateCheckSumForDownload(h);
        t.UnbindPib(h);
        return pibfix::ImageOf(pib);
    }

    void AddDevices()
    {
        emulator::DeviceConfig gn = stationrig::GoldenNode(kGoldenNode);
        gn.adapter = kGnIfMac;
        gn.resetSilence = 1s;
        emu.AddDevice(gn).SetFlash(emulator::module::Pib, Pib(kGoldenNode));
        emulator::DeviceConfig dut = stationrig::Dut(kDut, station.mode);
        dut.resetSilence = 1s;
        if (host) {
            dut.link = station.DutLink();
            dut.adapter = kDutIfMac;
        }
        emu.AddDevice(dut).SetFlash(emulator::module::Pib, Pib(kDut));
        line = std::make_unique<emulator::Powerline>(emu, 0, 1);
        line->SetJoinTime(500ms);
        emulator::ConnectAttenuator(board, *line);
        m_SteadyRef = platform::DefaultClock().Now();
        m_SystemRef = platform::DefaultClock().SystemNow();
    }

    void WriteSettings()
    {
        using stationrig::El;
        stationrig::WriteSettings(m_Documents->Config(),
                                  stationrig::AdapterSettings(station.mode, kCables) + El("AttenuatorComPort", board.SlaveName())
                                      + El("TestDefinitionFilePath", definitionPath) + El("GoldenNodeDeviceType", "VKT1000")
                                      + El("DutDeviceType", "VKT1000") + "<ResultLogging>" + El("LogFile", logPath)
                                      + "</ResultLogging>");
    }

    std::unique_ptr<stationrig::Documents> m_Documents;
    SteadyTime m_SteadyRef{};
    platform::SystemTime m_SystemRef{};
};

}  // namespace moduleraw
