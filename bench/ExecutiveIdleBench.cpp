// The executive's idle pass with power-line validation, next to the same four exchanges (the
// Golden Node's and the DUT's version and attributes) sent through the bare management-message
// module, in the same run, and the CPU an idle configured station costs beside a bare Qt event
// loop.
//
// Runs across a veth pair in a private network namespace: the station on libpcap at one end,
// the device emulator (Golden Node and DUT) on an AF_PACKET socket at the other. The two kinds
// of sample alternate, each going first every other time, so that both see the same machine.
// The pass's sleeps return at once; no window is registered, so no line is posted; the target
// is a pass within 1.05 times the bare exchanges.
//
// Idle: the configured station (Configuration.xml and the line key, the executive's thread
// running on the real clock, both devices in its device map, no cycle) with its notifications
// posted as Qt events into the main thread's event loop, as into the form, beside that event
// loop alone; the two phases alternate, --seconds each (10 unless told) for --rounds rounds (2
// unless told). Each figure is the on-CPU time of every thread of this process but the
// emulator's (/proc/self/task/<tid>/schedstat) over the phase's wall time, per cent of one
// core; the goal is a station within 0.3 % of a core.
//
// Exits 77 with "SKIP:" where raw Ethernet is not permitted. Not a test: nothing is asserted.

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/Mme.h"
#include "Dyx/ui/form/NotificationEvent.h"
#include "common/config/ConfigFolder.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/RawSocketTransport.h"
#include "support/net/RawNetSetup.h"

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

const char* const kStationIf = "dyxist1";
const char* const kFarIf = "dyxife1";
const CMAC_ADDR kStationMac(std::string_view("02:00:00:00:6d:01"));
const CMAC_ADDR kFarMac(std::string_view("02:00:00:00:6d:02"));
const CMAC_ADDR kGoldenNode(std::string_view("02:e3:d7:30:00:01"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:30:00:02"));

// Real time and waits; sleeps return at once.
class NoSleepClock final : public platform::IClock {
public:
    platform::SteadyTime Now() const override { return m_Real.Now(); }
    platform::SystemTime SystemNow() const override { return m_Real.SystemNow(); }
    bool WaitFor(platform::Event& event, platform::Duration timeout) override { return m_Real.WaitFor(event, timeout); }
    void SleepFor(platform::Duration) override {}

private:
    platform::RealClock m_Real;
};

// Modules that do nothing: the idle pass does not call them.
class IdleTestModule final : public ITestModule {
public:
    void SetSuiteDevices(ISuiteDevices*) override {}
    void LoadTestDefinition(const std::string&) override {}
    std::int32_t ExecuteTestSuite() override { return 0; }
    void ApplySmartCouplingDefaults() override {}
    std::int32_t Stop() override { return 0; }
    void Join() override {}
    std::int32_t CancelTest() override { return 0; }
    void CancelRunningAtom() override {}
    void GetTestSuiteName(std::string&) const override {}
    CTestSuite* GetTestSuite() const override { return nullptr; }
    std::uint32_t GetSuiteResult() const override { return kNotRun; }
    CTestAtom* GetFirstAtom() override { return nullptr; }
    CTestAtom* GetNextAtom() override { return nullptr; }
};

class IdleProgrammingModule final : public IProgrammingModule {
public:
    ISuiteDevices* GetSuiteDevices() override { return nullptr; }
    CStatus GetStatus() const override { return CStatus(); }
    CLabelData GetLabelData() const override { return {}; }
    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR&, std::uint64_t) override { return 0; }
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR&, std::uint64_t, std::uint8_t, std::int32_t) override { return 0; }
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR&, std::uint64_t) override { return 0; }
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR&, std::int32_t, std::uint64_t) override { return 0; }
    std::int32_t ModOpWritePib(const CMAC_ADDR&, std::int32_t, std::uint64_t) override { return 0; }
    std::int32_t PollForDevice(const CMAC_ADDR&, std::uint32_t) override { return 0; }
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR&, std::uint64_t&, std::uint8_t, std::uint8_t) override { return 0; }
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR&) override { return CResetDeviceCnf(); }
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR&, std::int32_t, std::uint64_t) override { return 0; }
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR&, std::uint64_t) override { return 0; }
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR&, std::uint64_t) override { return 0; }
};

DyxExecSeams Seams(platform::IClock& clock)
{
    DyxExecSeams s(clock);
    s.createTestModule = [](const TestModulePorts&) { return std::make_unique<IdleTestModule>(); };
    s.createProgrammingModule = [](const ProgrammingPorts&) { return std::make_unique<IdleProgrammingModule>(); };
    return s;
}

struct Stats {
    std::size_t n = 0;
    double median = 0;
    double p99 = 0;
};

// Nearest-rank median and 99th percentile, in milliseconds.
Stats Summarise(std::vector<Steady::duration> samples)
{
    Stats s;
    s.n = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double q) {
        std::size_t i = static_cast<std::size_t>(q * static_cast<double>(samples.size()) + 0.999999);
        return samples[std::min(samples.size(), std::max<std::size_t>(i, 1)) - 1];
    };
    auto ms = [](Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    s.median = ms(rank(0.50));
    s.p99 = ms(rank(0.99));
    return s;
}

// The threads of this process by id.
std::set<std::string> Threads()
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        out.insert(entry.path().filename().string());
    return out;
}

// On-CPU nanoseconds and times put on a CPU of each thread of this process (the first and
// third fields of its schedstat).
struct ThreadCpu {
    unsigned long long ns = 0;
    unsigned long long wakes = 0;
};

std::map<std::string, ThreadCpu> CpuOfThreads()
{
    std::map<std::string, ThreadCpu> out;
    for (const std::string& id : Threads()) {
        std::ifstream in("/proc/self/task/" + id + "/schedstat");
        ThreadCpu cpu;
        unsigned long long waiting = 0;
        if (in >> cpu.ns >> waiting >> cpu.wakes)
            out[id] = cpu;
    }
    return out;
}

// Takes the station's notifications on the main thread, as the form does, and drops them.
class NotificationTarget final : public QObject {
public:
    std::uint64_t taken = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != NotificationEvent::EventType())
            return QObject::event(e);
        ++taken;
        return true;
    }
};

struct LoopCpu {
    // Per cent of one core, all counted threads together.
    double percent = 0;
    // Per counted thread, busiest first: per cent of one core and times put on a CPU a second.
    std::vector<std::pair<double, double>> threads;
};

// The main thread's event loop for `seconds`; the on-CPU time of every thread but the
// `excluded` ones over it.
LoopCpu RunLoop(double seconds, const std::set<std::string>& excluded)
{
    const auto cpu0 = CpuOfThreads();
    const auto t0 = Steady::now();
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const auto cpu1 = CpuOfThreads();
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    LoopCpu out;
    for (const auto& [id, c] : cpu1) {
        if (excluded.count(id))
            continue;
        const auto it = cpu0.find(id);
        const ThreadCpu base = it == cpu0.end() ? ThreadCpu{} : it->second;
        const double percent = 100.0 * double(c.ns - base.ns) / 1e9 / wall;
        out.percent += percent;
        out.threads.emplace_back(percent, double(c.wakes - base.wakes) / wall);
    }
    std::sort(out.threads.rbegin(), out.threads.rend());
    return out;
}

std::int32_t Exchange(CMmeModule& mme, const CMAC_ADDR& to, const MME& message)
{
    CFrame frame(to, message, kEtherTypeMme);
    std::unique_ptr<MME> reply;
    return mme.PostToSendQue(&frame, &reply);
}

int Run(double idleSeconds, int idleRounds)
{
    emulator::DeviceEmulator emu{platform::DefaultClock()};
    emulator::DeviceConfig gn;
    gn.mac = kGoldenNode;
    gn.answersLocalAddress = true;
    emu.AddDevice(gn);
    emulator::DeviceConfig dut;
    dut.mac = kDut;
    emu.AddDevice(dut);
    emulator::RawSocketTransport transport(emu, kFarIf);
    const std::set<std::string> beforeEmulator = Threads();
    transport.Start();
    std::set<std::string> emulatorThreads;
    for (const std::string& id : Threads())
        if (!beforeEmulator.count(id))
            emulatorThreads.insert(id);

    const std::string config = GetConfigurationFolder();
    std::filesystem::create_directories(config);
    {
        std::ofstream key(config + "/DevicePassword.key", std::ios::binary);
        for (int i = 0; i < 32; ++i)
            key.put(static_cast<char>(i * 7));
    }
    ::chmod((config + "/DevicePassword.key").c_str(), 0600);
    std::ofstream(config + "/Configuration.xml")
        << "<?xml version='1.0'?>\r\n<OperatingParameters><GoldenNodeAdapterName>" << kStationIf
        << "</GoldenNodeAdapterName><GoldenNodeNIC_Adapter_PhysicalAddress>" << kStationMac.ToString(':')
        << "</GoldenNodeNIC_Adapter_PhysicalAddress><ValidatePowerLineZeroCross>TRUE</ValidatePowerLineZeroCross>"
        << "</OperatingParameters>";

    NoSleepClock clock;
    const int kSamples = 4000;
    Stats pass;
    Stats bare;
    {
        CDyxExec exec(L"", Seams(clock));
        if (!exec.GetGoldenNodeAdapter()->IsCapturing()) {
            std::printf("FAIL: %s\n", exec.GetGoldenNodeAdapter()->GetStatus().GetMessage().c_str());
            return 1;
        }
        exec.BeginThread();
        for (int i = 0; i < 100 && !(exec.get_GoldenNodeEntry() && exec.get_DutEntry()); ++i)
            exec.IdlePass();
        if (!exec.get_GoldenNodeEntry() || !exec.get_DutEntry()) {
            std::printf("FAIL: the Golden Node and the DUT were not found\n");
            return 1;
        }
        CMmeModule& mme = *exec.GetGoldenNodeHandler()->GetMmeModule();
        const CSwVersionReq version(kVendorOui, 0);
        const CDeviceAttributesReq attributes(0, kVendorOui, 0);
        std::vector<Steady::duration> passSamples;
        std::vector<Steady::duration> bareSamples;
        auto onePass = [&] {
            const auto t0 = Steady::now();
            exec.IdlePass();
            passSamples.push_back(Steady::now() - t0);
        };
        auto bareExchanges = [&] {
            const auto t0 = Steady::now();
            Exchange(mme, kGoldenNode, version);
            Exchange(mme, kGoldenNode, attributes);
            Exchange(mme, kDut, version);
            Exchange(mme, kDut, attributes);
            bareSamples.push_back(Steady::now() - t0);
        };
        // Warm both paths, then alternate which kind goes first, so neither always follows
        // the other.
        for (int i = 0; i < 50; ++i) {
            onePass();
            bareExchanges();
        }
        passSamples.clear();
        bareSamples.clear();
        for (int i = 0; i < kSamples; ++i) {
            if (i % 2 == 0) {
                onePass();
                bareExchanges();
            } else {
                bareExchanges();
                onePass();
            }
        }
        pass = Summarise(passSamples);
        bare = Summarise(bareSamples);
    }

    std::printf("Executive idle pass with validation over veth (libpcap) against the emulator\n");
    std::printf("  %-40s %5s %13s %13s\n", "", "N", "median", "p99");
    std::printf("  %-40s %5zu %10.3f ms %10.3f ms\n", "idle pass (4 exchanges)", pass.n, pass.median, pass.p99);
    std::printf("  %-40s %5zu %10.3f ms %10.3f ms\n", "bare PostToSendQue (same 4)", bare.n, bare.median, bare.p99);
    std::printf("  %-40s %5s %10.2f x   (target <= 1.05 x)\n", "pass median / bare median", "",
                bare.median > 0 ? pass.median / bare.median : 0.0);

    // Idle CPU: the configured station on the real clock, beside the bare event loop.
    std::printf("Idle CPU, per cent of one core, %.0f s per phase (emulator's thread excluded)\n", idleSeconds);
    std::printf("  %-6s %-20s %-22s %-16s %s\n", "round", "bare Qt event loop", "idle configured station",
                "station - bare", "devices / notifications");
    platform::RealClock real;
    std::vector<std::pair<double, double>> lastThreads;
    for (int round = 1; round <= idleRounds; ++round) {
        const double bareLoop = RunLoop(idleSeconds, emulatorThreads).percent;
        NotificationTarget target;
        CQtNotificationSink sink(&target);
        auto exec = CDyxExec::Create(L"", nullptr, Seams(real));
        if (!exec) {
            std::printf("FAIL: the executive thread did not start\n");
            return 1;
        }
        exec->RegisterNotificationWindow(&sink);
        // Until both devices are shown and the start-up lines are out.
        const auto until = Steady::now() + 20s;
        while (!(exec->get_GoldenNodeEntry() && exec->get_DutEntry()) && Steady::now() < until)
            (void)RunLoop(0.1, emulatorThreads);
        (void)RunLoop(3, emulatorThreads);
        const std::uint64_t takenBefore = target.taken;
        const LoopCpu station = RunLoop(idleSeconds, emulatorThreads);
        const bool present = exec->get_GoldenNodeEntry() && exec->get_DutEntry();
        exec->Stop();
        exec->Join();
        exec.reset();
        sink.Detach();
        std::printf("  %-6d %-20.3f %-22.3f %-16.3f %s / %llu\n", round, bareLoop, station.percent,
                    station.percent - bareLoop, present ? "both present" : "NOT BOTH PRESENT",
                    static_cast<unsigned long long>(target.taken - takenBefore));
        lastThreads = station.threads;
    }
    std::printf("  station's threads in the last round, %% of one core @ times on a CPU a second:");
    for (const auto& [percent, wakes] : lastThreads)
        std::printf(" %.3f@%.0f", percent, wakes);
    std::printf("\n");
    std::printf("  goal: an idle configured station within 0.3 %% of a core\n");
    transport.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int rounds = 2;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    if (seconds < 1 || seconds > 600 || rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "--seconds takes 1 to 600, --rounds 1 to 100\n");
        return 2;
    }
    if (int code = rawnet::Prepare({{kStationIf, kStationMac, kFarIf, kFarMac}}, kStationIf))
        return code;
    try {
        emulator::RawSocket probe(kFarIf);
    } catch (const std::system_error& e) {
        return rawnet::EndWith(e.code() == std::errc::operation_not_permitted, e.what());
    }
    char pattern[] = "/tmp/dyx-idlebench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    ::setenv("DYX_DOCUMENTS", folder.c_str(), 1);
    QCoreApplication application(argc, argv);
    int code = 1;
    try {
        code = Run(seconds, rounds);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return code;
}
