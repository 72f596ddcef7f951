// The shared fixture itself: an answered exchange comes back, a silent one times out at once,
// and the clocks move as the fixture promises.

#include "programming/ProgrammingFixture.h"

#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"

namespace progfix {
namespace {

using Fixture = ProgrammingFixture;

// Sends one software version request to the target and waits for the outcome. The return value is
// the executive's own: the tests below expect 0 with a reply in hand, or -1 when no valid answer
// came.
std::int32_t AskVersion(TestExec& exec, const CMAC_ADDR& target, std::unique_ptr<MME>& reply)
{
    CFrame frame(target, CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
    return exec.TransactFrame(&frame, &reply);
}

TEST_F(Fixture, AnAnsweredExchangeGivesTheConfirmAndEntersTheMap)
{
    AddGoldenNode();
    AddDut();
    std::unique_ptr<MME> reply;
    ASSERT_EQ(AskVersion(exec, kDut, reply), 0);
    // The reply comes back as the base class, so the cast is the check that it really is a version
    // confirm; a missing or different reply gives null and stops the test before the first
    // dereference.
    auto* confirm = dynamic_cast<CSwVersionCnf*>(reply.get());
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->GetStatus(), 0);
    EXPECT_EQ(confirm->GetVersionText(), "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
    // The map is read only after the fixture reports idle, so the reply alone is not taken as
    // proof that the device has been entered.
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Map().Find(kDut), nullptr);
    // The executive takes a device that is not the Golden Node as its DUT.
    EXPECT_EQ(exec.get_DutMacAddress(), kDut);
    CMAC_ADDR entry;
    exec.get_DutDeviceMac(entry);
    EXPECT_EQ(entry, kDut);
    // One exchange means one request on the wire; a resend would make this count 2.
    EXPECT_EQ(SentCount(CSwVersionReq::kMmType), 1u);
}

TEST_F(Fixture, SilenceTimesOutAtOnceWithoutMovingTheModulesClock)
{
    const std::size_t dut = AddDut();
    Silent(dut);
    // A device that is present but silent and an address nobody holds must look the same to the
    // caller: -1 and no reply.
    for (const CMAC_ADDR& target : {kDut, kNobody}) {
        std::unique_ptr<MME> reply;
        EXPECT_EQ(AskVersion(exec, target, reply), -1) << target.ToString(':');
        EXPECT_EQ(reply, nullptr);
    }
    // The time-out is counted on the engine's clock, while the clock behind Slept() has not moved
    // at all.
    EXPECT_EQ(Slept(), Duration::zero());
    EXPECT_GT(engineClock.TimeOuts(CIntervalTimer::kTick), 0u);
    EXPECT_EQ(Map().Find(kDut), nullptr);
}

TEST_F(Fixture, AnsweredExchangesNeverExpireHoweverManyFollowASilentOne)
{
    const std::size_t dut = AddDut();
    Silent(dut);
    std::unique_ptr<MME> reply;
    EXPECT_EQ(AskVersion(exec, kDut, reply), -1);
    ClearFaults(dut);
    // Time-outs fire at once here, so an answered exchange could be cut short by one. Fifty in a
    // row after a real time-out make such a race show, and the first failure stops with its index.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(AskVersion(exec, kDut, reply), 0) << i;
        ASSERT_NE(reply, nullptr);
    }
}

// Both faults concern what the device sends back, yet the caller sees the same -1 as for silence.
TEST_F(Fixture, AWrongSourceOrAMalformedConfirmIsNoAnswer)
{
    const std::size_t dut = AddDut();
    std::unique_ptr<MME> reply;
    WrongSource(dut, CSwVersionReq::kMmType, kNobody);
    EXPECT_EQ(AskVersion(exec, kDut, reply), -1);
    Truncate(dut, CSwVersionReq::kMmType, 5);
    EXPECT_EQ(AskVersion(exec, kDut, reply), -1);
}

TEST_F(Fixture, ModuleSleepsMoveTheEmulatorsTimeAndAreRecorded)
{
    const std::size_t dut = AddDut();
    std::unique_ptr<MME> reply;
    // A reset keeps the device silent for 2 s of the emulator's time.
    CFrame reset(kDut, CResetDeviceReq(kVendorOui, 0), kEtherTypeMme);
    ASSERT_EQ(exec.TransactFrame(&reset, &reply), 0);
    EXPECT_EQ(AskVersion(exec, kDut, reply), -1);
    // 1500 ms is still inside the 2 s of silence; the next 600 ms bring the total to 2100 ms, just
    // past it.
    clock.SleepFor(1500ms);
    EXPECT_EQ(AskVersion(exec, kDut, reply), -1);
    clock.SleepFor(600ms);
    EXPECT_EQ(AskVersion(exec, kDut, reply), 0);
    // The list holds just the test's own two sleeps, so neither the reset nor the failed queries
    // added any.
    EXPECT_EQ(Sleeps(), (std::vector<Duration>{1500ms, 600ms}));
    Device(dut, [](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.reboots, 1u); });
}

TEST_F(Fixture, TheTransportTakesNoPauseAfterAModuleOperation)
{
    // The pause a commit needs is its sequence's (ModOpPauses.h), not the transport's.
    AddDut();
    CModuleOperationReq request(1, kVendorOui, 0);
    request.SetOperation(MODULE_OP_BLOCK::Commit(7, 0));
    CFrame frame(kDut, request, kEtherTypeMme);
    std::unique_ptr<MME> reply;
    EXPECT_EQ(exec.TransactFrame(&frame, &reply), 0);
    EXPECT_NE(reply, nullptr);
    EXPECT_EQ(Sleeps(), std::vector<Duration>{});
    EXPECT_EQ(SentCount(CModuleOperationReq::kMmType), 1u);
}

TEST_F(Fixture, TheExecutiveKeepsMacsSettingsAndNotifications)
{
    AddGoldenNode();
    AddDut(emulator::FirmwareState::Operational, 33);
    std::unique_ptr<MME> reply;
    ASSERT_EQ(AskVersion(exec, kDut, reply), 0);
    // Both devices are asked first, so that each has sent its confirm before the family and device
    // id are read: id 33 counts as the new chip family, id 4 does not.
    ASSERT_EQ(AskVersion(exec, kGoldenNode, reply), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(exec.IsNewChipFamilyDevice(kDut), 1u);
    EXPECT_EQ(exec.IsNewChipFamilyDevice(kGoldenNode), 0u);
    EXPECT_EQ(exec.get_GoldenNodeDeviceId(), 4);
    EXPECT_EQ(exec.get_DutDeviceId(), 33);

    std::string password;
    exec.GenerateDevicePassword(kDut, password);
    // The expected password is derived from the same line key and MAC instead of being a literal,
    // so this pins which inputs the executive uses.
    EXPECT_EQ(password, CDevicePasswordGenerator(TestExec::TestLineKey()).GenerateDevicePassword(kDut));
    // Before it is set the NMK is an empty optional, not an empty string.
    EXPECT_FALSE(exec.get_DeviceNmk().has_value());
    exec.set_DeviceNmk("00112233");
    EXPECT_EQ(exec.get_DeviceNmk(), std::optional<std::string>("00112233"));

    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("line");
    record.SetDetail("detail");
    // The record's own value was never set; the 200 in the notice comes from this argument.
    Module().PostStatus(NotificationType::DutDetails, &record, 200);
    ASSERT_EQ(exec.Notices().size(), 1u);
    EXPECT_EQ(exec.Notices()[0].type, 225);
    EXPECT_EQ(exec.Notices()[0].value, 200u);
    EXPECT_EQ(exec.Notices()[0].text, "line");
    EXPECT_EQ(exec.Notices()[0].detail, "detail");
    EXPECT_NE(exec.get_Translator(), nullptr);
}

}  // namespace
}  // namespace progfix
