// The executive on libpcap against the device emulator across veth pairs in a private network
// namespace: real waits, recorded sleeps, the pty board, fake modules.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/link/CaptureLibrary.h"
#include "Dyx/link/PacketHandler.h"
#include "ExecTestSupport.h"
#include "common/ConfigFolder.h"
#include "emulator/RawSocketTransport.h"
#include "support/FakeClock.h"
#include "support/RawNetSetup.h"
#include "support/RawTestMain.h"

using namespace std::chrono_literals;
using namespace exectest;

namespace {

const char* const kGnIf = "dyxst1";
const char* const kGnFar = "dyxfe1";
const char* const kDutIf = "dyxst2";
const char* const kDutFar = "dyxfe2";
const CMAC_ADDR kGnIfMac(std::string_view("02:00:00:00:7b:01"));
const CMAC_ADDR kGnFarMac(std::string_view("02:00:00:00:7b:02"));
const CMAC_ADDR kDutIfMac(std::string_view("02:00:00:00:7c:01"));
const CMAC_ADDR kDutFarMac(std::string_view("02:00:00:00:7c:02"));

class ExecRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dyx-execraw-XXXXXX";
        m_Folder = ::mkdtemp(pattern);
        ::setenv("DYX_DOCUMENTS", m_Folder.c_str(), 1);
        m_Config = GetConfigurationFolder();
        std::filesystem::create_directories(m_Config);
        const std::string key = m_Config + "/DevicePassword.key";
        {
            std::ofstream out(key, std::ios::binary);
            for (int i = 0; i < 32; ++i)
                out.put(static_cast<char>(i));
        }
        ::chmod(key.c_str(), 0600);
    }
    void TearDown() override
    {
        exec.reset();
        for (auto& t : transports)
            t->Stop();
        transports.clear();
        SetCaptureBackend(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
        ::unsetenv("DYX_DOCUMENTS");
    }

    void Start(bool host)
    {
        emulator::DeviceConfig gn;
        gn.mac = kGoldenNode;
        gn.answersLocalAddress = true;
        gnEmu.AddDevice(gn);
        emulator::DeviceConfig dut;
        dut.mac = kDut;
        dut.answersLocalAddress = host;
        (host ? dutEmu : gnEmu).AddDevice(dut);
        transports.push_back(std::make_unique<emulator::RawSocketTransport>(gnEmu, kGnFar));
        if (host)
            transports.push_back(std::make_unique<emulator::RawSocketTransport>(dutEmu, kDutFar));
        for (auto& t : transports)
            t->Start();

        auto el = [](const std::string& n, const std::string& t) { return "<" + n + ">" + t + "</" + n + ">"; };
        std::string body = el("GoldenNodeAdapterName", kGnIf) + el("GoldenNodeNIC_Adapter_PhysicalAddress", kGnIfMac.ToString(':'))
            + el("AttenuatorComPort", board.SlaveName()) + el("TestDefinitionFilePath", "/srv/tests.xml");
        if (host)
            body += el("DutAdapterName", kDutIf) + el("DutNIC_Adapter_PhysicalAddress", kDutIfMac.ToString(':'));
        std::ofstream(m_Config + "/Configuration.xml") << "<?xml version='1.0'?>\r\n<OperatingParameters>" << body
                                                        << "</OperatingParameters>";
        SetCaptureBackend(nullptr);

        DyxExecSeams s;
        s.clock = &clock;
        s.createTestModule = [this](const TestModulePorts&) {
            return std::make_unique<FakeTestModule>(log, results, during);
        };
        s.createProgrammingModule = [this](const ProgrammingPorts&) {
            return std::make_unique<FakeProgrammingModule>(log, results, during);
        };
        exec = CDyxExec::Create(L"", nullptr, std::move(s));
        ASSERT_NE(exec, nullptr);
        exec->RegisterNotificationWindow(&window);
    }

    // The executive polls, runs one full cycle and stops.
    void RunOneCycle()
    {
        ASSERT_TRUE(exec->GetGoldenNodeAdapter()->IsCapturing()) << exec->GetGoldenNodeAdapter()->GetStatus().GetMessage();
        ASSERT_TRUE(window.WaitForType(225, 20s)) << "the DUT status line";
        log.Clear();
        ASSERT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
        ASSERT_TRUE(window.WaitForType(11, 20s));
        const std::string dut = kDut.ToString(':');
        EXPECT_EQ(log.Calls(), (std::vector<std::string>{"UpdateDeviceFirmware(" + dut + ",7,3,1)", "ExecuteTestSuite",
                                                         "ApplySmartCouplingDefaults",
                                                         "ImplementDevicePersonalization(" + dut + ",7)"}));
        exec->Stop();
        exec->Join();
        ASSERT_TRUE(Eventually([&] {
            const auto c = board.Commands();
            return !c.empty() && c.size() >= 2 && c[c.size() - 2] == "BW00000";
        }));
        std::vector<std::string> writes;
        for (const std::string& c : board.Commands())
            if (c[1] == 'W')
                writes.push_back(c);
        EXPECT_EQ(writes.front(), "BW10000");
        EXPECT_EQ(writes.back(), "BW00000");
        EXPECT_TRUE(board.Faults().empty());
        const auto sleeps = clock.Sleeps();
        EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), platform::Duration(2s)), sleeps.end());
    }

    std::string m_Folder;
    std::string m_Config;
    // Real time and real waits; sleeps are recorded and return at once, but the cable check's
    // give the board time to answer.
    testclock::FakeClock clock{{.over = &platform::DefaultClock(),
                                .sleep = testclock::Sleep::Stay,
                                .alsoReal = testclock::BoardAnswers,
                                .wait = testclock::Wait::Real}};
    emulator::DeviceEmulator gnEmu{platform::DefaultClock()};
    emulator::DeviceEmulator dutEmu{platform::DefaultClock()};
    std::vector<std::unique_ptr<emulator::RawSocketTransport>> transports;
    emulator::BoardEmulator board;
    RecordingWindow window;
    CallLog log;
    std::map<std::string, std::int32_t> results;
    std::function<void()> during;
    std::unique_ptr<CDyxExec> exec;
};

TEST_F(ExecRaw, EmbeddedRunsACycleOverOneAdapter)
{
    Start(false);
    EXPECT_EQ(exec->GetDutHandler(), nullptr);
    RunOneCycle();
}

TEST_F(ExecRaw, HostRunsACycleOverTwoAdapters)
{
    Start(true);
    ASSERT_NE(exec->GetDutHandler(), nullptr);
    EXPECT_EQ(exec->get_OperatingMode(), OPERATING_MODE::HOST);
    RunOneCycle();
}

}  // namespace

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::PrepareWithFarEnd(
            {{kGnIf, kGnIfMac, kGnFar, kGnFarMac}, {kDutIf, kDutIfMac, kDutFar, kDutFarMac}}, kGnIf, kGnFar);
    });
}
