// The test-suite executor on fakes of its ports: no executive, no packet engine, no network.
// The programming module's steps are scripted, the notices are kept in order and the clock is a
// fake one, so each case shows what the executor asks of the devices, in which order and on
// which side, and what the operator is told: the set-up before and of each atom, the evaluation,
// the retries and the OnFail word.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DefinitionTestSupport.h"
#include "Dyx/testing/TxRxTestingModule.h"
#include "SuiteFakes.h"
#include "SuiteTestSupport.h"
#include "common/config/ConfigFolder.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"

namespace {

using namespace suitefake;
using namespace suitetest;

constexpr std::uint16_t kEtherTypeArp = 0x0806;

class SuiteBench : public testdef::DocumentsFolder {
protected:
    void SetUp() override
    {
        DocumentsFolder::SetUp();
        WriteTypes("VKT1000", "VKT1000");
    }
    void TearDown() override
    {
        // The module's thread ends before the fakes it sends through.
        module.reset();
        DocumentsFolder::TearDown();
    }

    // Configuration.xml with the device types the executor reads afresh at each cycle.
    void WriteTypes(const std::string& goldenNode, const std::string& dut)
    {
        testdef::WriteFile(GetConfigurationFolder() + "/Configuration.xml",
                           "<OperatingParameters><GoldenNodeDeviceType>" + goldenNode +
                               "</GoldenNodeDeviceType><DutDeviceType>" + dut +
                               "</DutDeviceType></OperatingParameters>");
    }

    // The module on the fakes with the suite loaded (none: no definition loaded), and the DUT's
    // adapter of HOST mode.
    void Make(const std::unique_ptr<CTestSuite>& suite, std::optional<TrafficAdapter> dutAdapter = std::nullopt)
    {
        const std::string definition = (m_Folder / "tests.xml").string();
        settings.settings.TestDefinitionFilePath = definition;
        if (suite)
            WriteDefinition(*suite, definition);
        module = CTxRxTestingModule::CreateInstance(TestModulePorts{
            .link = link,
            .cycle = cycle,
            .attenuator = attenuator,
            .notices = notices,
            .settings = settings,
            .clock = clock,
            .goldenNodeAdapter = TrafficAdapter{"gn0", kGnNic},
            .dutAdapter = dutAdapter,
        });
        ASSERT_NE(module, nullptr);
        module->SetSuiteDevices(&devices);
        if (suite)
            module->LoadTestDefinition(definition);
    }

    // The notifications but the progress steps.
    std::vector<Line> Lines() const
    {
        std::vector<Line> out;
        for (const Notice& n : notices.Notices())
            if (n.type != TypeValue(NotificationType::ProgressStep))
                out.push_back({n.type, n.param, n.value, n.text, n.detail});
        return out;
    }
    std::vector<Line> LinesOf(NotificationType type) const
    {
        std::vector<Line> out;
        for (const Line& l : Lines())
            if (l.type == TypeValue(type))
                out.push_back(l);
        return out;
    }
    std::vector<TEST_OUTCOME> Outcomes() const
    {
        std::vector<TEST_OUTCOME> out;
        CTestSuite* suite = module->GetTestSuite();
        for (std::size_t i = 0; i < suite->GetCount(); ++i)
            out.push_back(suite->GetAt(i)->GetOutcome());
        return out;
    }
    CTestAtom& Atom(std::size_t position) const { return *module->GetTestSuite()->GetAt(position); }
    // The DUT's rates at each evaluation of a receive atom; each run's join takes one listing
    // first.
    void ScriptDutRates(const std::vector<std::uint16_t>& rates)
    {
        for (std::uint16_t rate : rates) {
            devices.nwInfo["DUT"].push_back({});
            devices.nwInfo["DUT"].push_back({true, 1, 1, rate, rate});
        }
    }

    FakeLink link;
    FakeCycle cycle;
    FakeAttenuator attenuator;
    FakeNotices notices;
    FakeSettings settings;
    testclock::FakeClock clock;
    FakeSuiteDevices devices{link};
    std::unique_ptr<CTxRxTestingModule> module;
};

// ---- Before the atoms ---------------------------------------------------------------------------

TEST_F(SuiteBench, TheCycleSetsTheSignalPathUpAndAnnouncesItsStart)
{
    Make(MakeSuite({{0, "Rx"}}));
    ASSERT_EQ(module->ExecuteTestSuite(), 0) << module->GetStatus().GetMessage();
    // Line-neutral, no host interface switched, the word 0; the first command zeroes the
    // attenuator, the atom's comes next with its own settling.
    EXPECT_EQ(attenuator.channel, 0u);
    EXPECT_EQ(attenuator.switchMode, 0u);
    EXPECT_EQ(attenuator.word, 0u);
    ASSERT_GE(attenuator.calls.size(), 2u);
    EXPECT_EQ(attenuator.calls[0], (AttenuationCall{0, 0, 0, 232}));
    EXPECT_EQ(attenuator.calls[1], (AttenuationCall{0, 0, 10, 184}));
    const std::vector<Line> lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line{1, -1, 0, "Starting Test Suite.", ""}));
    EXPECT_EQ(lines[1], (Line{231, -1, 0, "STOP", ""}));
    EXPECT_EQ(lines[2], (Line{1, -1, 100, "Starting Test Cycle.", ""}));
    // Neither synchronisation is asked for: the key synchronisation is, the DUT keeps its MAC.
    EXPECT_TRUE(devices.CallsOf("SynchronizeFirmwareVersion").empty());
    EXPECT_EQ(devices.CallsOf("UpdateDeviceOpImage"), std::vector<std::string>{"UpdateDeviceOpImage(DUT,GN)@1"});
    EXPECT_TRUE(devices.CallsOf("SetDeviceMacAddress").empty());
}

TEST_F(SuiteBench, FirmwareSynchronisationAndTheInterimMacComeFirst)
{
    settings.settings.SynchronizeGnFwToDut = 1;
    link.dut = CMAC_ADDR(std::string_view("02:E3:D7:00:00:01"));
    Make(MakeSuite({{0, "Rx"}}));
    module->ExecuteTestSuite();
    const std::vector<std::string>& calls = devices.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "SynchronizeFirmwareVersion(GN,02:e3:d7:00:00:01,1234605616436508552)@1");
    EXPECT_EQ(calls[1], "SetDeviceMacAddress(02:e3:d7:00:00:01,02:e3:d7:40:00:99)@1");
    EXPECT_EQ(calls[2], "UpdateDeviceOpImage(02:e3:d7:00:00:01,GN)@1");
}

// Each step before the atoms that fails ends the cycle with its own lines and result; the
// verdict of the last DUT is gone and no atom runs.
struct EarlyFailure {
    const char* name;
    const char* failing;
    std::vector<Line> lines;
    // How the queue went before the last line.
    const char* mark;
};

class EarlyFailures : public SuiteBench, public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(EarlyFailures, EndTheCycleWithTheirLines)
{
    const EarlyFailure& c = GetParam();
    settings.settings.SynchronizeGnFwToDut = 1;
    devices.results[c.failing] = 7;
    Make(MakeSuite({{0, "Rx"}}));
    module->GetTestSuite()->SetOutcome(TEST_OUTCOME::PASS);
    EXPECT_EQ(module->ExecuteTestSuite(), 7);
    EXPECT_EQ(Lines(), c.lines);
    const auto marks = notices.Marks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0], std::make_pair(c.lines.size() - 1, std::string(c.mark)));
    EXPECT_EQ(module->GetStatus().GetMessage(), std::string(c.failing) + " failed");
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::NOT_RUN));
    EXPECT_TRUE(devices.CallsOf("ResetDevice").empty());
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EarlyFailures,
    ::testing::Values(
        EarlyFailure{"Synchronisation",
                     "SynchronizeFirmwareVersion",
                     {{1, -1, 0, "Starting Test Suite.", ""},
                      {14, -1, 0, "ERROR: (Pre-Test Setup) Firmware Synchronization Failed.", ""},
                      {205, -1, 0, "ERROR: (Pre-Test Setup) Aborting Test Cycle.",
                       std::string("GN FW Version Synchronization Failed:\r\nThe GN FW Version could not be "
                                   "Synchronization to the DUT FW Version.\r\nYou must add the appropriate FW "
                                   "version to the Update Library.")
                           .substr(0, 99)}},
                     "flush"},
        EarlyFailure{"NetworkKey",
                     "UpdateDeviceOpImage",
                     {{1, -1, 0, "Starting Test Suite.", ""},
                      {14, -1, 2000, "ERROR: NMK Synchronization Failed - Aborting Test Cycle.", ""}},
                     "clear"}),
    [](const ::testing::TestParamInfo<EarlyFailure>& row) { return std::string(row.param.name); });

TEST_F(SuiteBench, WithoutASuiteTheRunTestsFlagIsCleared)
{
    Make(nullptr);
    EXPECT_EQ(module->ExecuteTestSuite(), -1);
    EXPECT_EQ(cycle.runTestsCleared, 1);
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
}

TEST_F(SuiteBench, WithoutTheProgrammingModuleNothingRuns)
{
    Make(MakeSuite({{0, "Rx"}}));
    module->SetSuiteDevices(nullptr);
    EXPECT_EQ(module->ExecuteTestSuite(), -1);
    EXPECT_EQ(LinesOf(NotificationType::TestCycleAborted),
              (std::vector<Line>{{14, -1, 2000, "ERROR: Pre-Test Setup Error - Aborting Test Cycle.", ""}}));
    EXPECT_EQ(module->GetStatus().GetMessage(), "The Pointer to the CProgrammingModule Object is Invalid (NULL)");
    EXPECT_EQ(cycle.runTestsCleared, 0);
}

// ---- An atom's set-up ---------------------------------------------------------------------------

TEST_F(SuiteBench, AnEvenAtomResetsPollsAndJoinsBothDevicesAnOddOneOnlyPrimes)
{
    Make(MakeSuite({{0, "First", 1}, {1, "Second", 1}}));
    ASSERT_EQ(module->ExecuteTestSuite(), 0) << module->GetStatus().GetMessage();
    const std::vector<std::string> expected = {
        "UpdateDeviceOpImage(DUT,GN)@1",
        // Atom 0: both reset and polled on the Golden Node's handler, the joins on each side.
        "ResetDevice(GN)@1",
        "ResetDevice(DUT)@1",
        "PollForDevice(GN,15)@1",
        "PollForDevice(DUT,50)@1",
        "GetNwInfo(DUT)@0",
        "GetNwInfo(GN)@1",
        // The priming through the DUT's generator, then the transmit run of 1 s.
        "EnablePacketGenerator(DUT,10,2054)@1",
        "WaitForLoopback(DUT,15)@1",
        "EnablePacketGenerator(DUT,1,2048)@1",
        "WaitForLoopback(DUT,2)@1",
        // The evaluation of a transmit atom asks the Golden Node.
        "GetNwInfo(GN)@1",
        // Atom 1: priming only.
        "EnablePacketGenerator(DUT,10,2054)@1",
        "WaitForLoopback(DUT,15)@1",
        "EnablePacketGenerator(DUT,1,2048)@1",
        "WaitForLoopback(DUT,2)@1",
        "GetNwInfo(GN)@1",
    };
    EXPECT_EQ(devices.Calls(), expected);
    // 30 priming frames to the DUT before each atom.
    EXPECT_EQ(link.Frames(1, kEtherTypeArp), 60u);
    EXPECT_EQ(Atom(0).GetDestinationMac(), kGnNic);
    const std::vector<Line> lines = Lines();
    const std::vector<Line> setUp(lines.begin() + 3, lines.begin() + 11);
    const std::vector<Line> announced = {
        {173, 0, 50, "", ""},
        {225, 0, 50, "Resetting GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Resetting DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Waiting for the DUT to Join the Network", ""},
        {116, 0, 50, "Testing DUT Tx Path at 10dB for 1s", ""},
        {171, 0, 500, "Result PASS: First Test", ""},
    };
    EXPECT_EQ(setUp, announced);
}

TEST_F(SuiteBench, InHostModeEachDeviceIsReachedOnItsOwnSide)
{
    settings.settings.OperatingMode = OPERATING_MODE::HOST;
    Make(MakeSuite({{0, "Rx", 0}}), TrafficAdapter{"dut0", kDutNic});
    ASSERT_EQ(module->ExecuteTestSuite(), 0) << module->GetStatus().GetMessage();
    const std::vector<std::string> expected = {
        "UpdateDeviceOpImage(DUT,GN)@1",
        "ResetDevice(GN)@1",
        "ResetDevice(DUT)@0",
        "PollForDevice(GN,300)@1",
        "PollForDevice(DUT,300)@0",
        "GetNwInfo(DUT)@0",
        "GetNwInfo(GN)@1",
        // No generator: the station's two adapters prime each other, the module sends the run.
        "GetNwInfo(DUT)@0",
    };
    EXPECT_EQ(devices.Calls(), expected);
    EXPECT_EQ(link.Frames(1, kEtherTypeArp), 30u);
    EXPECT_EQ(link.Frames(0, kEtherTypeArp), 30u);
    EXPECT_EQ(Atom(0).GetDestinationMac(), kDutNic);
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::PASS});
}

TEST_F(SuiteBench, AReceiveAtomSendsTheModulesOwnTrafficToTheDut)
{
    Make(MakeSuite({{0, "Rx", 0}}));
    ASSERT_EQ(module->ExecuteTestSuite(), 0) << module->GetStatus().GetMessage();
    EXPECT_EQ(Atom(0).GetDestinationMac(), kDut);
    // Only the priming run goes through the generator.
    EXPECT_EQ(devices.CallsOf("EnablePacketGenerator"),
              std::vector<std::string>{"EnablePacketGenerator(DUT,10,2054)@1"});
    EXPECT_EQ(devices.CallsOf("GetNwInfo").back(), "GetNwInfo(DUT)@0");
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::PASS});
}

struct SetUpFailure {
    const char* name;
    // The step that fails; none: the DUT does not join.
    const char* step;
    // The device and what the detail line says of it.
    bool dut;
    const char* what;
};

class SetUpFailures : public SuiteBench, public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(SetUpFailures, NameTheDeviceAndEndTheCycle)
{
    const SetUpFailure& c = GetParam();
    if (*c.step)
        devices.results[c.step] = 1;
    else
        // Asked ten times a second for the timeout of 1 s, and once more.
        devices.nwInfo["DUT"].assign(11, NwInfo{true, 1, 0, 0, 0});
    Make(MakeSuite({{0, "Atom"}, {1, "Next"}}));
    EXPECT_NE(module->ExecuteTestSuite(), 0);
    const std::vector<Line> details = LinesOf(NotificationType::ErrorDetail);
    ASSERT_EQ(details.size(), 1u);
    const std::string device =
        std::string(c.dut ? "The DUT (" : "The GN (") + (c.dut ? kDut : kGoldenNode).ToString(':');
    EXPECT_EQ(details[0].detail, (device + ") " + c.what).substr(0, 99));
    EXPECT_EQ(LinesOf(NotificationType::TestCycleAborted),
              (std::vector<Line>{{14, -1, 2000, "ERROR: Pre-Test Setup Error - Aborting Test Cycle.", ""}}));
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::NOT_RUN, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetUpFailures,
    ::testing::Values(
        SetUpFailure{"GnReset", "ResetDevice", false, "Failied to Reset Successfully - Aborting Test Cycle."},
        SetUpFailure{"GnPoll", "PollForDevice", false,
                     "Failied to Respond within the Timeout Period - Aborting Test Cycle."},
        SetUpFailure{"DutJoin", "", true, "Failed to Join the AVLN - Aborting Test Cycle."},
        SetUpFailure{"Loopback", "WaitForLoopback", true, "Failed to respond to LPBK Status - Aborting Test Cycle."}),
    [](const ::testing::TestParamInfo<SetUpFailure>& row) { return std::string(row.param.name); });

TEST_F(SuiteBench, AnAttenuationAboveTheBoardsRangeIsRefusedBeforeAnyCommand)
{
    // 120 dB and the suite's factor of 10: 130 dB.
    Make(MakeSuite({{0, "Far", 0, 120}}, kOnFailContinue, 10));
    EXPECT_NE(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(attenuator.calls, (std::vector<AttenuationCall>{{0, 0, 0, 232}}));
    const std::vector<Line> details = LinesOf(NotificationType::ErrorDetail);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].text, "DYX RUN TIME ERROR");
    EXPECT_EQ(details[0].detail,
              "Atom Far: the attenuation 130 dB (with the calibration factor 10) is above 127 dB");
    EXPECT_TRUE(devices.CallsOf("ResetDevice").empty());
}

// ---- The evaluation -----------------------------------------------------------------------------

struct Evaluation {
    const char* name;
    NwInfo answer;
    std::uint16_t minRate;
    std::uint16_t rate;
    TEST_OUTCOME outcome;
};

class Evaluations : public SuiteBench, public ::testing::WithParamInterface<Evaluation> {};

// The DUT's receive rate decides, within the atom's bounds inclusive; no answer gives the rate
// 0, an answer without stations the unknown rate.
TEST_P(Evaluations, TheRateDecidesTheVerdict)
{
    const Evaluation& c = GetParam();
    devices.nwInfo["DUT"] = {NwInfo{}, c.answer};
    Make(MakeSuite({{0, "Rx", 0, 10, 1, c.minRate, 200}}));
    EXPECT_EQ(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(Atom(0).GetPhyRate(), c.rate);
    EXPECT_EQ(Atom(0).GetOutcome(), c.outcome);
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(c.outcome));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Evaluations,
    ::testing::Values(Evaluation{"BelowTheLeast", {true, 1, 1, 99, 99}, 100, 99, TEST_OUTCOME::FAIL},
                      Evaluation{"TheLeast", {true, 1, 1, 100, 100}, 100, 100, TEST_OUTCOME::PASS},
                      Evaluation{"TheMost", {true, 1, 1, 200, 200}, 100, 200, TEST_OUTCOME::PASS},
                      Evaluation{"AboveTheMost", {true, 1, 1, 201, 201}, 100, 201, TEST_OUTCOME::FAIL},
                      Evaluation{"NoAnswer", {false}, 0, 0, TEST_OUTCOME::PASS},
                      Evaluation{"NoStations", {true, 1, 0}, 0, kNoPhyRate, TEST_OUTCOME::FAIL}),
    [](const ::testing::TestParamInfo<Evaluation>& row) { return std::string(row.param.name); });

TEST_F(SuiteBench, AZeroRateIsLookedUpAgainFromThePeerForTheDevicesThatNeedIt)
{
    WriteTypes("VKT1000", "VKT2490");
    devices.nwInfo["DUT"] = {NwInfo{}, NwInfo{true, 1, 1, 0, 0}};
    devices.nwInfo["GN"] = {NwInfo{}, NwInfo{true, 1, 1, 140, 90}};
    Make(MakeSuite({{0, "Rx", 0}}));
    module->ExecuteTestSuite();
    // The peer's transmit rate is the receive rate, its receive rate the reverse one.
    EXPECT_EQ(devices.CallsOf("GetNwInfo").back(), "GetNwInfo(GN)@1");
    EXPECT_EQ(Atom(0).GetPhyRate(), 140);
    EXPECT_EQ(Atom(0).GetReversePhyRate(), 90);
    EXPECT_EQ(Atom(0).GetOutcome(), TEST_OUTCOME::PASS);
}

TEST_F(SuiteBench, TheCouplingWordsFollowTheChipFamily)
{
    link.newChipFamily[kDut.ToString()] = true;
    Make(MakeSuite({{0, "Rx"}}));
    module->ExecuteTestSuite();
    // Both coupling states set: the newer family reads it the other way round.
    EXPECT_EQ(Atom(0).GetGnCoupling(), 1u);
    EXPECT_EQ(Atom(0).GetDutCoupling(), 0u);
    EXPECT_EQ(Atom(0).GetAttenuationString(), "log 2");
}

// ---- Retries and OnFail -------------------------------------------------------------------------

TEST_F(SuiteBench, OnlyARateOfZeroIsRetriedAndARetryThatPassesEndsThem)
{
    ScriptDutRates({0, 0, 150});
    Make(MakeSuite({{0, "Retried", 0, 10, 1, 100, 200, 1, 3}}));
    EXPECT_EQ(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(Atom(0).GetRetryCount(), 2u);
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::PASS});
    EXPECT_EQ(LinesOf(NotificationType::TestAtomPassed),
              (std::vector<Line>{{171, 0, 500, "Retry Result PASS: Retried Test", ""}}));
}

TEST_F(SuiteBench, ARateThatIsNotZeroIsNotRetried)
{
    ScriptDutRates({50, 150});
    Make(MakeSuite({{0, "Low", 0, 10, 1, 100, 200, 1, 3}}));
    module->ExecuteTestSuite();
    EXPECT_EQ(Atom(0).GetRetryCount(), 0u);
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::FAIL});
}

TEST_F(SuiteBench, RetriesThatNeverPassFailTheAtom)
{
    ScriptDutRates({0, 0, 0});
    Make(MakeSuite({{0, "Dead", 0, 10, 1, 100, 200, 1, 2}, {1, "Next"}}));
    module->ExecuteTestSuite();
    EXPECT_EQ(Atom(0).GetRetryCount(), 2u);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::FAIL, TEST_OUTCOME::PASS}));
    EXPECT_EQ(Atom(0).GetStatus(), " FAIL ");
    EXPECT_EQ(LinesOf(NotificationType::TestAtomFailed),
              (std::vector<Line>{{172, 0, 1200, "Result: FAIL Dead Test - Continuing Test Cycle", ""}}));
}

TEST_F(SuiteBench, StopBetweenRetriesEndsTheCycleWithoutAVerdict)
{
    ScriptDutRates(std::vector<std::uint16_t>(10, 0));
    // Read after the synchronisation, before the first atom, before the first retry, then set
    // before the second.
    cycle.stopAfterReads = 4;
    Make(MakeSuite({{0, "Endless", 0, 10, 1, 100, 200, 1, 0xFFFFFFFFu}, {1, "Next"}}));
    EXPECT_EQ(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(Atom(0).GetRetryCount(), 1u);
    EXPECT_EQ(Outcomes()[1], TEST_OUTCOME::NOT_RUN);
    EXPECT_EQ(Lines().back(), (Line{231, 0, 0, "START", ""}));
    EXPECT_TRUE(LinesOf(NotificationType::TestAtomFailed).empty());
}

struct OnFailCase {
    const char* name;
    std::uint32_t onFail;
    const char* line;
    TEST_OUTCOME second;
};

class OnFail : public SuiteBench, public ::testing::WithParamInterface<OnFailCase> {};

TEST_P(OnFail, DecidesWhetherTheAtomsAfterAFailureRun)
{
    const OnFailCase& c = GetParam();
    ScriptDutRates({50});
    Make(MakeSuite({{0, "First"}, {1, "Second"}}, c.onFail));
    EXPECT_EQ(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::FAIL, c.second}));
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::FAIL));
    EXPECT_EQ(LinesOf(NotificationType::TestAtomFailed), (std::vector<Line>{{172, 0, 1200, c.line, ""}}));
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Words, OnFail,
    ::testing::Values(
        OnFailCase{"Continue", kOnFailContinue, "Result: FAIL First Test - Continuing Test Cycle", TEST_OUTCOME::PASS},
        OnFailCase{"Stop", kOnFailStop, "Result: FAIL First Test - Ending Test Cycle", TEST_OUTCOME::NOT_RUN},
        OnFailCase{"Other", kOnFailOther, "Result: FAIL First Test - Ending Test Cycle", TEST_OUTCOME::NOT_RUN}),
    [](const ::testing::TestParamInfo<OnFailCase>& row) { return std::string(row.param.name); });

TEST_F(SuiteBench, StopBeforeAnAtomEndsTheCycleThere)
{
    // Read after the synchronisation, before the first atom, then set before the second.
    cycle.stopAfterReads = 3;
    Make(MakeSuite({{0, "First"}, {1, "Second"}}));
    EXPECT_EQ(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::PASS, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(Lines().back(), (Line{231, 0, 0, "START", ""}));
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::IN_PROGRESS));
}

}  // namespace

namespace {

// STOP answered while the Golden Node's NMK synchronisation ran, which no one may clear: the
// suite ends before its first atom, and the button is not turned back to STOP meanwhile.
TEST_F(SuiteBench, StopDuringTheSynchronisationEndsTheCycleBeforeItsFirstAtom)
{
    cycle.stopAfterReads = 1;
    Make(MakeSuite({{0, "First"}, {1, "Second"}}));
    EXPECT_EQ(module->ExecuteTestSuite(), 0);
    EXPECT_EQ(cycle.cancelWord, 1u);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::NOT_RUN, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(LinesOf(NotificationType::StartStopText), (std::vector<Line>{{231, -1, 0, "START", ""}}));
    EXPECT_TRUE(LinesOf(NotificationType::TestAtomPretest).empty());
    EXPECT_EQ(LinesOf(NotificationType::TestSuiteStart), (std::vector<Line>{{1, -1, 0, "Starting Test Suite.", ""}}))
        << "the test cycle is not said to start";
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::IN_PROGRESS));
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
}

}  // namespace
