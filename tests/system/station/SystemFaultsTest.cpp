// Faults of the fixture's other parts in whole production cycles: the label queue stopped
// (cupsdisable) and the serial board's cable pulled (its pseudo-terminal hung up) between or
// during cycles. Each ends in a clear error line, never a silent PASS; once the fault is
// taken away the next cycle passes. The station opens the board through a link that the
// fixture points at the board's terminal of the moment, as a by-id name follows its adapter.
// Runs in a private network namespace with a private cupsd; exits 77 with "SKIP:" where either
// is not permitted.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dialogs/MessageBox.h"
#include "programming/UpdateRawRig.h"
#include "support/clock/Eventually.h"
#include "support/net/NetNamespace.h"
#include "support/net/RawTestMain.h"
#include "system/station/StationRun.h"

using namespace std::chrono_literals;
using namespace systemfix;

namespace {

constexpr const char* kQueue = "DutLabel";
constexpr const char* kPass = "Result: PASS Testing Complete";
constexpr const char* kFail = "Result: FAIL Testing Complete";
constexpr const char* kNoCable = "Serial cable is not connected, Please connect the cable and run the test suite";
// The station's line when the DUT has left the device map.
constexpr std::int32_t kDutRemovedType = 105;
// The station's line when a DUT has come into the device map.
constexpr std::int32_t kDutFoundType = 100;
constexpr std::int32_t kErrorType = 110;

class SystemFaults : public StationRun {
protected:
    void SetUp() override
    {
        StationRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        boardLink = m_Root + "/board";
        records = 20;
        Start(true, DutStart::OldFirmware);
    }

    void Cups(const char* command)
    {
        const rawnet::NetSetupResult r = rawnet::RunProgram({command, "-h", cups.Socket(), kQueue});
        ASSERT_TRUE(r.ok) << command << ": " << r.reason;
    }

    void Ask(const std::string& command) { ASSERT_EQ(fixture.Ask(command), "OK") << command; }

    // A line of the station whose second text holds `part`.
    bool ErrorSays(const std::string& part) const
    {
        for (const exectest::Note& n : station->window.Notes())
            if (n.type == kErrorType && n.text == "Dyx ERROR" && n.detail.find(part) != std::string::npos)
                return true;
        return false;
    }
    bool BothDevicesSeen()
    {
        return enginefix::Eventually(
            [&] { return station->exec->get_GoldenNodeEntry() && station->exec->get_DutEntry(); }, 60s);
    }
    // START pressed once both devices are there; the cycle's verdict and end, or false.
    bool Cycle()
    {
        if (!BothDevicesSeen())
            return false;
        station->window.Clear();
        if (station->PressStart(docs.linePackage) != 0)
            return false;
        return WaitForVerdict();
    }
    // The operator's power cycle of the DUT between two cycles, until the station has found
    // the DUT again.
    void PowerCycle()
    {
        station->window.Clear();
        ASSERT_EQ(station->exec->SetDutPowerState(CStateVariables::kDutPowerOff), 0) << NotesText();
        station->window.WaitForType(kDutRemovedType, 5s);
        station->window.Clear();
        ASSERT_EQ(station->exec->SetDutPowerState(CStateVariables::kDutPowerOn), 0) << NotesText();
        ASSERT_TRUE(station->window.WaitForType(kDutFoundType, 60s)) << NotesText();
    }
    // A START's pauses pass at once on the run's clock, the station's polls of the DUT do
    // not: after a START that began no cycle, two more polls keep the device map's entries
    // from ageing out over the next START's pauses.
    void WaitForDutPolls()
    {
        const std::uint64_t before = fixture.Count("dut_requests");
        ASSERT_TRUE(enginefix::Eventually([&] { return fixture.Count("dut_requests") >= before + 2; }, 10s));
    }
    std::string DutMac() { return Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')); }
};

// A stopped queue would hold the label and print nothing. The verdict is given when the label
// is asked for, before it is printed, so the cycle's PASS (the DUT is good and personalised)
// is followed by the error line naming the queue and why; nothing waits in the queue. Once the
// queue is started again the next DUT's label prints.
TEST_F(SystemFaults, AStoppedLabelQueueEndsInAnErrorLineAndTheNextLabelPrints)
{
    Cups("cupsdisable");
    ASSERT_TRUE(Cycle()) << NotesText();
    ASSERT_TRUE(enginefix::Eventually([&] { return ErrorSays("Label not printed on DutLabel: the printer is stopped"); },
                                      30s))
        << NotesText();
    EXPECT_TRUE(HasText(kPass)) << NotesText();
    EXPECT_EQ(ReadMacDbStatus(docs.macDb)[0].first, "1");

    Cups("cupsenable");
    std::string title;
    EXPECT_FALSE(cups.WaitForJob(title).has_value()) << "a label was left in the stopped queue";
    PowerCycle();
    ASSERT_TRUE(Cycle()) << NotesText();
    EXPECT_TRUE(HasText(kPass)) << NotesText();
    EXPECT_FALSE(ErrorSays("Label not printed")) << NotesText();
    const auto label = cups.WaitForJob(title);
    ASSERT_TRUE(label.has_value()) << cups.Log();
    EXPECT_NE(Lower(*label).find(Lower(docs.records[1].mac)), std::string::npos) << *label;
    EXPECT_EQ(DutMac(), Lower(docs.records[1].mac));
}

// The cable pulled between cycles: START finds no board, says so (the power line's error and
// the cable box) and starts nothing; no record is used. With the cable back the next START
// opens the board again and its cycle passes.
TEST_F(SystemFaults, ABoardCablePulledBeforeStartIsReportedAndTheCycleAfterReplugPasses)
{
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    ASSERT_TRUE(BothDevicesSeen());
    Ask("unplug");
    station->window.Clear();
    // START is taken; the executive thread's cable check refuses it.
    ASSERT_EQ(station->PressStart(docs.linePackage), 0);
    ASSERT_TRUE(station->window.WaitForType(TypeValue(NotificationType::StartRefused), 30s)) << NotesText();
    station->exec->GetGenerator()->Flush();
    EXPECT_TRUE(ErrorSays("DUT power on failed on " + fixture.BoardPort() + ": the line is gone")) << NotesText();
    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(boxes->Shown()[0].m_Text, kNoCable);
    EXPECT_NE(station->exec->get_ExecState(), ExecState::CycleRunning);
    EXPECT_FALSE(HasText(kPass));
    EXPECT_EQ(ReadMacDbStatus(docs.macDb)[0].first, "0");

    WaitForDutPolls();
    Ask("replug");
    ASSERT_TRUE(Cycle()) << NotesText();
    EXPECT_TRUE(HasText(kPass)) << NotesText();
    EXPECT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(DutMac(), Lower(docs.records[0].mac));
}

// The cable pulled during a cycle: the test suite cannot set its attenuation, the cycle ends
// in the set-up error and FAIL; the DUT keeps its MAC and no record is used. With the
// cable back, the operator's power cycle and the next START pass.
TEST_F(SystemFaults, ABoardCablePulledDuringACycleEndsInAFailAndTheCycleAfterReplugPasses)
{
    ASSERT_TRUE(BothDevicesSeen());
    station->window.Clear();
    ASSERT_EQ(station->PressStart(docs.linePackage), 0);
    // Once the cable check has passed and the cycle runs.
    ASSERT_TRUE(enginefix::Eventually([&] { return station->exec->get_ExecState() == ExecState::CycleRunning; }, 30s))
        << NotesText();
    Ask("unplug");
    ASSERT_TRUE(WaitForVerdict()) << NotesText();
    EXPECT_TRUE(HasText(kFail)) << NotesText();
    EXPECT_FALSE(HasText(kPass)) << NotesText();
    EXPECT_TRUE(HasText("ERROR: Pre-Test Setup Error - Aborting Test Cycle.")) << NotesText();
    EXPECT_TRUE(enginefix::Eventually([&] {
        for (const exectest::Note& n : station->window.Notes())
            if (n.detail.find("the attenuator did not take") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(ReadMacDbStatus(docs.macDb)[0].first, "0");
    EXPECT_EQ(DutMac(), Lower(kNewDut.ToString(':')));

    Ask("replug");
    PowerCycle();
    ASSERT_TRUE(Cycle()) << NotesText();
    EXPECT_TRUE(HasText(kPass)) << NotesText();
    EXPECT_EQ(DutMac(), Lower(docs.records[0].mac));
}

}  // namespace

// The fixture opens its raw sockets in this namespace; libpcap's check covers their privilege.
int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::Prepare(VethPairs(), kGnIf);
    });
}
