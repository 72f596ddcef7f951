// The DUT firmware update on libpcap against the device emulator across veth pairs in a private
// network namespace (see UpdateRawRig.h): operational DUTs of both families, EMBEDDED on one
// pair and HOST on two, updated to the package; power cuts at the commit and in the middle of
// the flash write, and a DUT that falls silent for ever, end in -1 and never in the update's
// success line. Exits 77 with "SKIP:" where raw Ethernet is not permitted.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "programming/UpdateRawRig.h"
#include "support/net/RawTestMain.h"

using namespace updateraw;

namespace {

constexpr std::uint16_t kWriteModuleData = 0xA020;
constexpr std::uint16_t kKeyedCommit = 0xA080;
constexpr std::uint16_t kModuleOperation = 0xA0B0;
constexpr std::uint16_t kOpWrite = 0x0011;
constexpr std::uint16_t kOpCommit = 0x0012;
const std::string kUpdatedLine = "The DUT was Successfully Updated.";

struct UpdateCase {
    bool host;
    bool newest;
};

std::string CaseName(const ::testing::TestParamInfo<UpdateCase>& info)
{
    return std::string(info.param.host ? "Host" : "Embedded") + (info.param.newest ? "Newest" : "Older");
}

class UpdateRaw : public ::testing::TestWithParam<UpdateCase> {
protected:
    void SetUp() override
    {
        try {
            rig.Start({GetParam().host, GetParam().newest, 8192});
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        // Seen once, so that the DUT's entry is there, as after the executive's poll.
        ASSERT_EQ(rig.module->PollForDevice(kDut, 3), 0) << rig.module->GetStatus().GetMessage();
        rig.exec.ClearNotices();
    }
    void TearDown() override { rig.Stop(); }

    // The faults knob for a write of the flash image or for the commit, by the DUT's family.
    void CutPower(bool atCommit, std::uint32_t at, Duration back)
    {
        emulator::Faults cut;
        cut.powerCutAt = at;
        cut.powerBackAfter = back;
        if (GetParam().newest) {
            cut.operation = atCommit ? kOpCommit : kOpWrite;
            rig.SetDutFaults(kModuleOperation, cut);
        } else {
            rig.SetDutFaults(atCommit ? kKeyedCommit : kWriteModuleData, cut);
        }
    }

    void ExpectNoUpdate()
    {
        EXPECT_EQ(rig.module->UpdateDeviceFirmware(kDut, rig.updateId, 3, 1), -1);
        EXPECT_FALSE(rig.HasLine(kUpdatedLine));
        // Whatever came back runs the old firmware from the old flash.
        EXPECT_EQ(IdentityOf(rig.FlashPib()).dak, rig.dutDak);
        EXPECT_NE(rig.Dut([](emulator::EmulatedDevice& d) { return d.state.versionText; }), rig.newFirmware);
    }

    Rig rig;
};

TEST_P(UpdateRaw, OperationalDutIsBroughtToThePackage)
{
    ASSERT_EQ(rig.module->UpdateDeviceFirmware(kDut, rig.updateId, 3, 1), 0) << rig.module->GetStatus().GetMessage();
    EXPECT_TRUE(rig.HasLine(kUpdatedLine));

    // The package's PIB under the DUT's own MAC, with its own DAK in HOST mode and the one
    // derived from its device password in EMBEDDED mode, and the station's NMK.
    const Identity flash = IdentityOf(rig.FlashPib());
    EXPECT_EQ(flash.mac, kDut);
    EXPECT_EQ(flash.dak, GetParam().host ? rig.dutDak : rig.deviceDak);
    EXPECT_EQ(flash.nmk, NmkOf("StationNmk"));
    const Bytes firmware = rig.FlashFirmware();
    ASSERT_FALSE(firmware.empty());
    EXPECT_NE(std::search(firmware.begin(), firmware.end(), rig.newFirmware.begin(), rig.newFirmware.end()),
              firmware.end())
        << "the package's firmware image is in flash";
    EXPECT_EQ(rig.Dut([](emulator::EmulatedDevice& d) { return d.state.versionText; }), rig.newFirmware);
    ASSERT_NE(rig.exec.FindDevice(kDut), nullptr);
    EXPECT_EQ(rig.exec.FindDevice(kDut)->GetVersionText(), rig.newFirmware);

    // Every frame of the update went to the DUT side's pair.
    const auto requests = rig.DutRequests();
    EXPECT_GT(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.mmType == kWriteModuleData || r.mmType == kModuleOperation; }),
              8);
    if (GetParam().host) {
        EXPECT_EQ(rig.gnEmu.WithDevice(0, [](emulator::EmulatedDevice& d) { return d.requests.size(); }), 0u);
    }
    // The pause after the commit was counted, not slept.
    if (!GetParam().newest) {
        EXPECT_GE(rig.moduleClock.Pauses()[std::chrono::milliseconds(12000)], 1u);
    }
}

TEST_P(UpdateRaw, PowerCutAtTheCommitIsNoUpdate)
{
    CutPower(true, 1, std::chrono::seconds(10));
    ExpectNoUpdate();
}

// The older family loses power at its fourth write of module data and stays away for longer
// than the station's tries. The newest family loses it at the last frame of its flash write,
// which the station takes as written when it goes unanswered (the device may restart before
// it answers); the commit then goes unanswered too and the DUT comes back from its old flash
// while the station polls for it. (A cut earlier in the newest family's write has the station
// resend each frame to a device without power, minutes of real transport time-outs.)
using FlashCutRaw = UpdateRaw;

TEST_P(FlashCutRaw, PowerCutInTheMiddleOfTheFlashWriteIsNoUpdate)
{
    if (GetParam().newest) {
        constexpr std::size_t kFrame = 1400;
        const CUpdate* package = rig.exec.get_Translator()->Find(rig.updateId);
        ASSERT_NE(package, nullptr);
        const std::size_t pibFrames = (package->GetPackagePib().PibImage().size() + kFrame - 1) / kFrame;
        const std::size_t firmwareFrames = (rig.packageFirmware.size() + kFrame - 1) / kFrame;
        // Back 5.3 s later on the module's clock and booted 2 s after that: through the pauses
        // after the write (1 s) and after the queued commit (6 s) it is still silent, and it
        // answers the station's poll after the commit.
        CutPower(false, static_cast<std::uint32_t>(pibFrames + firmwareFrames), std::chrono::milliseconds(5300));
    } else {
        CutPower(false, 4, std::chrono::seconds(30));
    }
    ExpectNoUpdate();
    EXPECT_TRUE(rig.FlashFirmware().empty() ||
                std::search(rig.FlashFirmware().begin(), rig.FlashFirmware().end(), rig.newFirmware.begin(),
                            rig.newFirmware.end()) == rig.FlashFirmware().end());
    // The cut struck; the newest family's DUT came back on its old firmware, which is what
    // the station found.
    EXPECT_GT(rig.Dut([](emulator::EmulatedDevice& d) { return d.ignoredWhileOff + d.ignoredWhileSilent; }), 0u);
    if (GetParam().newest) {
        EXPECT_GE(rig.Dut([](emulator::EmulatedDevice& d) { return d.state.reboots; }), 1u);
        EXPECT_TRUE(rig.HasLine("ERROR: The DUT does not report the updated firmware version")) << rig.Trace();
    }
}

// Takes the commit and answers it, then never again: the short poll after it runs out.
TEST_P(UpdateRaw, DutSilentForEverAfterItsCommitIsNoUpdate)
{
    emulator::Faults silent;
    silent.silentAfter = 1;
    if (GetParam().newest) {
        silent.operation = kOpCommit;
        rig.SetDutFaults(kModuleOperation, silent);
    } else {
        rig.SetDutFaults(kKeyedCommit, silent);
    }
    EXPECT_EQ(rig.module->UpdateDeviceFirmware(kDut, rig.updateId, 3, 1), -1);
    EXPECT_FALSE(rig.HasLine(kUpdatedLine));
}

// A DUT in its softloader: the package's images committed under the DUT's MAC, its PIB
// with the package's DAK, and the DUT found again running the package firmware.
class SoftloaderRaw : public ::testing::TestWithParam<UpdateCase> {
protected:
    void TearDown() override { rig.Stop(); }
    Rig rig;
};

TEST_P(SoftloaderRaw, SoftloaderDutIsBroughtToThePackage)
{
    try {
        rig.Start({GetParam().host, GetParam().newest, 8192, emulator::FirmwareState::Softloader});
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    // The executive found the DUT before it chose this road.
    ASSERT_EQ(rig.module->PollForDevice(kDut, 3), 0) << rig.module->GetStatus().GetMessage();
    ASSERT_EQ(rig.module->UpdateSoftloaderDevice(kDut, rig.updateId), 0)
        << rig.module->GetStatus().GetMessage() << "\n"
        << rig.Trace();
    EXPECT_TRUE(rig.HasLine(kUpdatedLine));
    const Identity flash = IdentityOf(rig.FlashPib());
    EXPECT_EQ(flash.mac, kDut);
    EXPECT_EQ(flash.dak, rig.packageDak);
    const Bytes firmware = rig.FlashFirmware();
    EXPECT_NE(std::search(firmware.begin(), firmware.end(), rig.newFirmware.begin(), rig.newFirmware.end()),
              firmware.end());
    rig.Dut([&](emulator::EmulatedDevice& d) {
        EXPECT_EQ(d.state.firmwareState, emulator::FirmwareState::Operational);
        EXPECT_EQ(d.state.versionText, rig.newFirmware);
    });
}

INSTANTIATE_TEST_SUITE_P(Veth, SoftloaderRaw,
                         ::testing::Values(UpdateCase{false, false}, UpdateCase{false, true}, UpdateCase{true, false},
                                           UpdateCase{true, true}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Veth, FlashCutRaw,
                         ::testing::Values(UpdateCase{false, false}, UpdateCase{false, true}, UpdateCase{true, false},
                                           UpdateCase{true, true}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Veth, UpdateRaw,
                         ::testing::Values(UpdateCase{false, false}, UpdateCase{false, true}, UpdateCase{true, false},
                                           UpdateCase{true, true}),
                         CaseName);

}  // namespace

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] { return rawnet::PrepareWithFarEnd(VethPairs(), kGnIf, kGnFar); });
}
