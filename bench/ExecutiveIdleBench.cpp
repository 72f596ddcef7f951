// The executive's idle pass with power-line validation, next to the same four exchanges (the
// Golden Node's and the DUT's version and attributes) sent through the bare management-message
// module, in the same run, and the station's CPU use while the executive thread idles.
//
// Runs across a veth pair in a private network namespace: the station on libpcap at one end,
// the device emulator (Golden Node and DUT) on an AF_PACKET socket at the other. The two kinds
// of sample alternate, each going first every other time, so that both see the same machine.
// The pass's sleeps return at once; no window is registered, so no line is posted; the target
// is a pass within 1.05 times the bare exchanges. The idle CPU is that of the station's
// threads alone, read from /proc, not the emulator's.
//
// Exits 77 with "SKIP:" where raw Ethernet is not permitted. Not a test: nothing is asserted.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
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
#include "common/config/ConfigFolder.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/RawSocketTransport.h"
#include "support/RawNetSetup.h"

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

DyxExecSeams Seams(platform::IClock* clock)
{
    DyxExecSeams s;
    s.clock = clock;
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

// User and system CPU seconds of the given threads (fields 14 and 15 of their stat lines).
double ThreadCpuSeconds(const std::set<std::string>& threads)
{
    static const double kTicks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const std::string& id : threads) {
        std::ifstream in("/proc/self/task/" + id + "/stat");
        std::string line;
        if (!std::getline(in, line))
            continue;  // the thread has ended
        // The name in parentheses may hold spaces; the fields are counted after it.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / kTicks;
    }
    return total;
}

std::int32_t Exchange(CMmeModule& mme, const CMAC_ADDR& to, const MME& message)
{
    CFrame frame(to, message, kEtherTypeMme);
    std::unique_ptr<MME> reply;
    return mme.PostToSendQue(&frame, &reply);
}

int Run(const std::string& folder)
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
    transport.Start();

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
    (void)folder;

    NoSleepClock clock;
    const int kSamples = 4000;
    Stats pass;
    Stats bare;
    {
        CDyxExec exec(L"", Seams(&clock));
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

    // Idle CPU: the executive thread on real waits between passes.
    {
        platform::RealClock real;
        // The threads already here are this one and the emulator's; the station's are the
        // ones the executive starts.
        const std::set<std::string> before = Threads();
        auto exec = CDyxExec::Create(L"", nullptr, Seams(&real));
        if (!exec) {
            std::printf("FAIL: the executive thread did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(3s);
        std::set<std::string> station;
        for (const std::string& id : Threads())
            if (!before.count(id))
                station.insert(id);
        const double cpu0 = ThreadCpuSeconds(station);
        const auto t0 = Steady::now();
        std::this_thread::sleep_for(10s);
        const double cpu = ThreadCpuSeconds(station) - cpu0;
        const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
        exec->Stop();
        exec->Join();
        std::printf("  %-40s %5s %10.2f %%   (station threads)\n", "CPU while idle", "", 100.0 * cpu / wall);
        std::printf("  %-40s %5zu threads (executive, engine, capture; emulator excluded)\n", "", station.size());
    }
    transport.Stop();
    return 0;
}

}  // namespace

int main()
{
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
    int code = 1;
    try {
        code = Run(folder);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return code;
}
