// The executive on libpcap against the device emulator across veth pairs in a private network
// namespace: real waits, recorded sleeps, the pty board, fake modules.

#include <gtest/gtest.h>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "ExecTestSupport.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawTestMain.h"
#include "support/station/StationRig.h"

using namespace std::chrono_literals;
using namespace exectest;

namespace {

// The fixture's station and settings and main's interface preparation all take their names from
// this one set, so a change here reaches all of them together.
const stationrig::Cables kCables = stationrig::VethCables(0x7b);

class ExecRaw : public ::testing::Test {
protected:
    // The executive goes first because it captures through the station's backend; disconnecting
    // the station under a live executive would pull the cables from running packet threads.
    void TearDown() override
    {
        exec.reset();
        station.Disconnect();
    }

    // Order matters: the devices are on the emulator, the station is connected and the settings
    // are on disk before Create, so the executive finds all three when it starts. In EMBEDDED mode
    // the executive gets one adapter, in HOST mode two.
    void Start(bool host)
    {
        station.Choose(stationrig::Transport::Veth, host ? stationrig::Mode::Host : stationrig::Mode::Embedded, kCables);
        station.gnEmu.AddDevice(stationrig::GoldenNode(kGoldenNode));
        station.DutEmu().AddDevice(stationrig::Dut(kDut, station.mode));
        station.Connect();
        stationrig::WriteSettings(m_Documents.Config(), stationrig::AdapterSettings(station.mode, kCables)
                                                            + stationrig::El("AttenuatorComPort", board.SlaveName())
                                                            + stationrig::El("TestDefinitionFilePath", "/srv/tests.xml"));

        // Capture and the two modules are replaced here. The factories capture the fixture and
        // hand its log, results and hook to the fakes, so the fixture has to outlive the
        // executive.
        DyxExecSeams s(clock);
        s.capture = station.Backend();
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
        // Calls made before the cycle would break the exact comparison below, so the log starts
        // empty here. The 7 passed next is the DUT's update id and comes back in two of the
        // expected calls.
        log.Clear();
        ASSERT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
        ASSERT_TRUE(window.WaitForType(11, 20s));
        const std::string dut = kDut.ToString(':');
        EXPECT_EQ(log.Calls(), (std::vector<std::string>{"UpdateDeviceFirmware(" + dut + ",7,3,1)", "ExecuteTestSuite",
                                                         "ApplySmartCouplingDefaults",
                                                         "ImplementDevicePersonalization(" + dut + ",7)"}));
        exec->Stop();
        exec->Join();
        // A power command is a write followed by a read back, so the final power-off is second to
        // last once both have arrived.
        ASSERT_TRUE(Eventually([&] {
            const auto c = board.Commands();
            return !c.empty() && c.size() >= 2 && c[c.size() - 2] == "BW00000";
        }));
        std::vector<std::string> writes;
        // The second character tells a write from a read; the writes must begin with power on and
        // end with power off, whatever attenuation writes lie between.
        for (const std::string& c : board.Commands())
            if (c[1] == 'W')
                writes.push_back(c);
        EXPECT_EQ(writes.front(), "BW10000");
        EXPECT_EQ(writes.back(), "BW00000");
        EXPECT_TRUE(board.Faults().empty());
        // The pause after power-on is looked up in the record, since this clock returns from it at
        // once.
        const auto sleeps = clock.Sleeps();
        EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), platform::Duration(2s)), sleeps.end());
    }

    stationrig::Documents m_Documents{"dyx-execraw"};
    // Real time and real waits; sleeps are recorded and return at once, but the cable check's
    // give the board time to answer.
    testclock::FakeClock clock{{.over = &platform::DefaultClock(),
                                .sleep = testclock::Sleep::Stay,
                                .alsoReal = testclock::BoardAnswers,
                                .wait = testclock::Wait::Real}};
    stationrig::StationRig station{platform::DefaultClock()};
    emulator::BoardEmulator board;
    RecordingWindow window;
    CallLog log;
    std::map<std::string, std::int32_t> results;
    std::function<void()> during;
    // Declared last, so it is destroyed first even if TearDown did not reset it; the clock, board,
    // window and log it uses are still there.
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
        return rawnet::PrepareWithFarEnd(kCables.Pairs(), stationrig::veth::kGnIf, stationrig::veth::kGnFar);
    });
}
