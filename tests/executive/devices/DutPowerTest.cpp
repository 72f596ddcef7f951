// The DUT's AC power from end to end: the board control switches the relay on the board
// emulator's pseudo-terminal, the relay switches the emulated DUT, and the packet engine on
// the in-memory wire finds the DUT answering only while it has power and has booted. Engine
// and emulator run on one engine clock; only the test moves it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Dyx/executive/devices/AttenuatorControl.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "emulator/BoardEmulator.h"
#include "emulator/DeviceEmulator.h"
#include "link/FakeEngineOwner.h"
#include "support/clock/Eventually.h"
#include "support/clock/FakeClock.h"
#include "support/station/StationRig.h"

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

namespace {

const CMAC_ADDR kStation(std::string_view("02:00:00:00:00:01"));
const CMAC_ADDR kGoldenNode(std::string_view("02:e3:d7:10:00:01"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:10:00:02"));
constexpr std::size_t kDutIndex = 1;
constexpr auto kBoot = 2s;
const std::string kDutVersion = "ZEV3500-MAC-5-1-0121-02-1234-20240101-FINAL-B";

struct Outcome {
    std::int32_t result = 99;
    std::unique_ptr<MME> reply;
};

class DutPowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator::DeviceConfig gn;
        gn.mac = kGoldenNode;
        emu.AddDevice(gn);
        emulator::DeviceConfig dut;
        dut.mac = kDut;
        dut.versionText = kDutVersion;
        dut.bootSilence = kBoot;
        emu.AddDevice(dut);
        emulator::ConnectDutPower(board, emu, kDutIndex);
        ASSERT_TRUE(control.Open()) << control.GetOpenError();

        station.Choose(stationrig::Transport::Wire, stationrig::Mode::Embedded, {{"st0", kStation, "", {}}, {}});
        station.Connect();
        ASSERT_EQ(station.Capture().EnumerateAdapters(0), 1u);
        side.Open(station.Capture(), "Golden Node", kStation);
        owner.SetGoldenNodeNic(kStation.ToString());
        // Packages expire only when the test lets the timer tick.
        clock.Hold(CIntervalTimer::kTick);
        side.MakeHandler(&owner, clock);
        side.Bind();
    }

    void TearDown() override
    {
        side.Close();
        station.Disconnect();
        EXPECT_EQ(board.Faults(), Commands{});
    }

    std::future<Outcome> AskVersion(const CMAC_ADDR& mac)
    {
        return std::async(std::launch::async, [this, mac] {
            CSwVersionReq request(kVendorOui, 0);
            CFrame frame(mac, request, kEtherTypeMme);
            Outcome o;
            o.result = side.handler->GetMmeModule()->PostToSendQue(&frame, &o.reply);
            return o;
        });
    }

    // The version text a device answers with; time does not move meanwhile.
    std::string VersionOf(const CMAC_ADDR& mac)
    {
        auto asked = AskVersion(mac);
        if (asked.wait_for(enginefix::kBound) != std::future_status::ready) {
            side.handler->Release();  // fails the package, so that the sender returns
            ADD_FAILURE() << mac.ToString() << " did not answer";
            return {};
        }
        Outcome o = asked.get();
        EXPECT_EQ(o.result, 0);
        auto* cnf = dynamic_cast<CSwVersionCnf*>(o.reply.get());
        return cnf ? cnf->GetVersionText() : std::string();
    }

    enum class Quiet { Off, Booting };
    // The DUT takes no request, for the reason given: once the emulator has dropped it, the
    // package runs out after 300 ms of engine time (which the DUT's boot also sees go by).
    void ExpectDutQuiet(Quiet why)
    {
        auto dropped = [&] {
            return emu.WithDevice(kDutIndex, [why](emulator::EmulatedDevice& d) {
                return why == Quiet::Off ? d.ignoredWhileOff : d.ignoredWhileSilent;
            });
        };
        const std::uint32_t before = dropped();
        auto asked = AskVersion(kDut);
        if (!enginefix::Eventually([&] { return dropped() > before; })) {
            side.handler->Release();  // fails the package, so that the sender returns
            FAIL() << "the DUT took the request";
        }
        clock.Advance(301ms);
        ASSERT_TRUE(clock.Step(CIntervalTimer::kTick));
        if (asked.wait_for(enginefix::kBound) != std::future_status::ready) {
            side.handler->Release();
            FAIL() << "the request did not run out";
        }
        Outcome o = asked.get();
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.reply, nullptr);
    }

    std::uint32_t DutBoots()
    {
        return emu.WithDevice(kDutIndex, [](emulator::EmulatedDevice& d) { return d.state.reboots; });
    }

    // The board's next `count` commands.
    Commands Next(std::size_t count)
    {
        EXPECT_TRUE(board.WaitForCommands(m_Seen + count));
        const Commands all = board.Commands();
        Commands next(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_Seen, all.size())), all.end());
        m_Seen += count;
        return next;
    }

    testclock::FakeClock clock{{.sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Brief}};
    stationrig::StationRig station{clock};
    emulator::DeviceEmulator& emu = station.gnEmu;
    // After the devices, so that its thread ends before they go.
    emulator::BoardEmulator board;
    CAttenuatorControl control{board.SlaveName(), 9600, 1, 0, 8, 10, clock};
    dyxtest::FakeEngineOwner owner;
    stationrig::Side side;
    std::size_t m_Seen = 0;
};

}  // namespace

TEST_F(DutPowerTest, TheBoardsRelaySwitchesTheDutOnTheWire)
{
    // The relay starts open; the Golden Node is not behind it.
    ExpectDutQuiet(Quiet::Off);
    EXPECT_FALSE(VersionOf(kGoldenNode).empty());

    ASSERT_EQ(control.SetDutPower(CAttenuatorControl::kPowerOn), 0);
    EXPECT_EQ(Next(2), (Commands{"BW10000", "BR"}));
    EXPECT_EQ(DutBoots(), 1u);
    ExpectDutQuiet(Quiet::Booting);
    clock.Advance(kBoot - 301ms);
    EXPECT_EQ(VersionOf(kDut), kDutVersion);

    // The attenuation words carry the power line: the DUT stays up and does not boot again.
    ASSERT_EQ(control.SetAttenuation(1, 0, 40), 0);
    EXPECT_EQ(Next(3).size(), 3u);
    EXPECT_EQ(board.FirstAttenuation(), 40u);
    EXPECT_EQ(VersionOf(kDut), kDutVersion);
    EXPECT_EQ(DutBoots(), 1u);

    ASSERT_EQ(control.SetDutPower(0), 0);
    EXPECT_EQ(Next(2), (Commands{"BW00000", "BR"}));
    ExpectDutQuiet(Quiet::Off);
    clock.Advance(kBoot);
    ExpectDutQuiet(Quiet::Off);

    // Power again: a new boot, then answers.
    ASSERT_EQ(control.SetDutPower(CAttenuatorControl::kPowerOn), 0);
    EXPECT_EQ(Next(2), (Commands{"BW10000", "BR"}));
    EXPECT_EQ(DutBoots(), 2u);
    ExpectDutQuiet(Quiet::Booting);
    clock.Advance(kBoot - 301ms);
    EXPECT_EQ(VersionOf(kDut), kDutVersion);
}
