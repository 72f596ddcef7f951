// The throughput-test module on the real executive and programming module, in EMBEDDED mode
// on the in-memory wire: the Golden Node and the DUT in one emulator with a powerline between
// them fed by the pty board emulator's attenuator, and the engine clock of the executive's
// tests, whose sleeps here move its time as a fake clock's do.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DefinitionTestSupport.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TxRxTestingModule.h"
#include "Dyx/testing/switchboard/Mx28HostInterface.h"
#include "Lorvane/PibTranslator.h"
#include "SuiteTestSupport.h"
#include "emulator/Powerline.h"
#include "emulator/TestTraffic.h"
#include "executive/ExecTestSupport.h"
#include "support/builders/PibBuilder.h"
#include "support/station/SwitchBoardEmulator.h"

namespace {

using namespace exectest;
using namespace suitetest;
using namespace std::chrono_literals;

// Runs whole test cycles against emulated devices and checks what they leave behind: the lines
// posted to the window, the atoms' outcomes, the frames and requests the emulator counted, and the
// result log. A test first calls MakeStation, which writes the suite to a definition file, sets up
// devices, powerline and executive, and keeps a pointer to the module the executive creates.
// Faults and scripted rates are put in after that, because the devices and the line exist only
// then. Run executes a cycle on the calling thread, so a test that interrupts one does so from a
// second thread. TearDown takes the parts down in an order that leaves no callback pointing at a
// destroyed object.
class TestModuleRig : public ExecFixture {
protected:
    void SetUp() override
    {
        ExecFixture::SetUp();
        // The module's pauses are time the devices live through; the board, on a thread and
        // a terminal of its own, first takes what it was sent (an attenuation the pause is for).
        clock.OnSleep([this](platform::Duration d) {
            board.WaitUntilTaken(std::chrono::milliseconds(2));
            clock.Advance(d);
        });
    }
    void TearDown() override
    {
        // The sleep hook captures this fixture, so it goes first.
        clock.OnSleep(nullptr);
        // May be null: a test that never got through MakeStation in this process has no executive
        // to stop.
        if (exec)
            exec->Stop();
        ResetExec();
        // The board's callback feeds the powerline and has to be cut before the line is destroyed.
        // The executive is gone by now, so nothing sends the board further commands.
        board.OnAttenuationChange(nullptr);
        line.reset();
        ExecFixture::TearDown();
    }

    static emulator::Bytes Pib(const CMAC_ADDR& mac)
    {
        // The device's own MAC goes to offset 12; this is how the two images differ.
        emulator::Bytes image = pibfix::PibBuilder(5, 0, pibfix::kStandardSize)
                                    .Put(12, emulator::Bytes(mac.data(), mac.data() + 6))
                                    .Build();
        // One NMK for both: the key synchronisation writes nothing.
        for (std::size_t i = 0; i < 16; ++i)
            image[100 + i] = static_cast<std::uint8_t>(0x20 + 11 * i);
        CPib pib = pibfix::MakePib(image);
        CPibTranslator t;
        void* h = t.BindPib(pib);
        // The bytes were changed directly in the image, so the checksum has to be brought up to
        // date after the last of them. It is done through the handle but lands in the PIB itself,
        // whose image is read once the handle is released.
        t.UpdateCheckSumForDownload(h);
        t.UnbindPib(h);
        return pibfix::ImageOf(pib);
    }

    // The definition file the station loads, in the test's folder.
    std::string WriteDefinition(const CTestSuite& suite, const std::string& name = "tests.xml")
    {
        const std::string path = m_Folder + "/" + name;
        // Qualified, because this member function hides the helper of the same name.
        suitetest::WriteDefinition(suite, path);
        return path;
    }

    // The station in EMBEDDED mode (HOST: the DUT behind the second adapter, on link 1 of the
    // same emulator) with both devices, the powerline and the real modules.
    void MakeStation(std::unique_ptr<CTestSuite> suite, const std::string& extraSettings = "", bool host = false)
    {
        // Both device types go into the settings as text here, so a test has to change gnType or
        // dutType before it calls MakeStation.
        StationOptions o;
        o.host = host;
        o.extra = "<GoldenNodeDeviceType>" + gnType + "</GoldenNodeDeviceType><DutDeviceType>" + dutType +
                  "</DutDeviceType>" + extraSettings;
        // In HOST mode the two devices share one emulator but sit on different links and adapters;
        // the DUT is therefore configured by hand instead of through AddDut.
        if (host) {
            o.oneEmulator = true;
            PrepareStation(o);
            AddGoldenNode().config.adapter = kGnNic;
            emulator::DeviceConfig c = stationrig::Dut(kDut, station.mode);
            c.link = station.DutLink();
            c.adapter = kDutNic;
            gnEmu.AddDevice(c);
        } else {
            PrepareStation(o);
            AddGoldenNode();
            AddDut();
        }
        // Stays empty without a suite, and then no definition is given to the executive further
        // down, so the module has no suite at all.
        std::string definition;
        if (suite)
            definition = WriteDefinition(*suite);
        // Index 0 is the Golden Node and 1 the DUT, by the order in which they were added.
        // DropRequests, Requests and the line's knobs use the same numbers.
        for (std::size_t i = 0; i < 2; ++i)
            gnEmu.WithDevice(i, [&](emulator::EmulatedDevice& d) {
                d.SetFlash(emulator::module::Pib, Pib(i == 0 ? kGoldenNode : kDut));
                d.config.resetSilence = 1s;
            });
        line = std::make_unique<emulator::Powerline>(gnEmu, 0, 1);
        line->SetJoinTime(500ms);
        emulator::ConnectAttenuator(board, *line);

        DyxExecSeams s(clock);
        s.capture = wire;
        // The executive receives the ownership; the rig keeps a bare pointer, good for as long as
        // the executive lives.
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
        if (!definition.empty())
            exec->set_TestLimitsFile(definition);
        // The condition is in place before the clock is told to advance by itself, so its first
        // step already obeys it.
        clock.AdvanceOnlyWhen([this] { return StationIdle(); });
        clock.AdvanceOnItsOwn(true);
        Begin();
        Discover();
        // Throws away what start-up and discovery posted, so that the expected lists begin with
        // the cycle's own first line.
        window.Clear();
        board.OnAttenuationChange(nullptr);
        emulator::ConnectAttenuator(board, *line);
    }

    std::string ResultLog() const { return testdef::ReadFile(GetConfigurationFolder() + "/TestResultLog.xml"); }

    std::int32_t Run()
    {
        // As in the executive's cycle: the device maps do not age meanwhile.
        exec->set_ExecState(ExecState::CycleRunning);
        // Returns only when the cycle is over. Anything that is to happen during the cycle needs a
        // thread of its own.
        const std::int32_t result = module->ExecuteTestSuite();
        exec->set_ExecState(ExecState::Idle);
        Settle();
        return result;
    }

    // The basis of the exact comparisons: a line of a new type appears in them unless it is
    // filtered out here.
    std::vector<Line> Lines(bool withProgress = false) const
    {
        std::vector<Line> out;
        for (const Note& n : window.Notes())
            // The executive's own lines about the devices it sees are not the module's.
            if ((withProgress || n.type != 160) && n.type != 100 && n.type != 125 && n.type != 229)
                out.push_back({n.type, n.param, n.value, n.text, n.detail});
        return out;
    }
    // Works on the filtered lines, so asking for 160, 100, 125 or 229 gives an empty list whatever
    // was posted.
    std::vector<Line> LinesOf(std::int32_t type) const
    {
        std::vector<Line> out;
        for (const Line& l : Lines())
            if (l.type == type)
                out.push_back(l);
        return out;
    }
    // Keeps the lines of several types in the order they were posted, which separate calls per
    // type would lose.
    std::vector<Line> LinesOf(std::initializer_list<std::int32_t> types) const
    {
        std::vector<Line> out;
        for (const Line& l : Lines())
            if (std::find(types.begin(), types.end(), l.type) != types.end())
                out.push_back(l);
        return out;
    }
    // Stays in force for the rest of the test, and for this one device and message type alone.
    void DropRequests(std::size_t device, std::uint16_t mmType)
    {
        emulator::Faults f;
        f.dropRequests = emulator::kAlways;
        gnEmu.WithDevice(device, [&](emulator::EmulatedDevice& d) { d.SetFaults(mmType, f); });
    }
    // In suite order, with NOT_RUN for the atoms a cycle did not reach. Needs a loaded suite:
    // GetTestSuite is null without one.
    std::vector<TEST_OUTCOME> Outcomes() const
    {
        std::vector<TEST_OUTCOME> out;
        CTestSuite* suite = module->GetTestSuite();
        for (std::size_t i = 0; i < suite->GetCount(); ++i)
            out.push_back(suite->GetAt(i)->GetOutcome());
        return out;
    }
    // Adds up the frames from every source, so it does not tell which adapter or device sent them.
    std::uint64_t TrafficTo(const CMAC_ADDR& destination, std::uint16_t etherType) const
    {
        std::uint64_t frames = 0;
        for (const auto& [key, stats] : gnEmu.AllTraffic())
            if (key.destination == destination && key.etherType == etherType)
                frames += stats.frames;
        return frames;
    }
    std::size_t Requests(std::size_t device, std::uint16_t mmType)
    {
        return gnEmu.WithDevice(device, [&](emulator::EmulatedDevice& d) {
            std::size_t n = 0;
            // The comparison counts as 0 or 1, giving the number of requests of this type the
            // device recorded.
            for (const auto& r : d.requests)
                n += r.mmType == mmType;
            return n;
        });
    }

    // The DUT's rates at each evaluation; each run's join takes one listing first.
    void ScriptEvaluations(const std::vector<std::uint16_t>& rates)
    {
        emulator::NetworkKnobs knobs;
        // Two entries per evaluation: a good 150 for the join, then the rate to be measured. The
        // rates 0, 0, 150 become 150, 0, 150, 0, 150, 150. Without the first of each pair, the
        // join would use up the rate meant for the evaluation.
        for (std::uint16_t r : rates) {
            knobs.scriptedRates.push_back({150, 150});
            knobs.scriptedRates.push_back({r, r});
        }
        // Knobs of end 1, the DUT's listing.
        line->SetKnobs(1, knobs);
    }

    std::string gnType = "VKT1000";
    std::string dutType = "VKT1000";
    // Handed to the executive by address, so it has to outlive it; TearDown resets the executive
    // before the members are destroyed.
    CPibTranslator translator;
    std::unique_ptr<emulator::Powerline> line;
    // Null until the executive has created the module. Not to be deleted here.
    CTxRxTestingModule* module = nullptr;
};

// ---- Frames -------------------------------------------------------------------------------

TEST(TestModuleFrames, TrafficAndPrimingFramesAreAsTabled)
{
    const CMAC_ADDR dst(std::string_view("02:e3:d7:20:00:02"));
    // The source MAC is six zero bytes because MakeTrafficFrame is given no source, unlike
    // MakePrimingFrame below.
    const std::vector<std::uint8_t> expected = {
        0x02, 0xe3, 0xd7, 0x20, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0x08, 0x00,  //
        0x45, 0x00, 0x00, 0x3C, 0x36, 0x30, 0x00, 0x00, 0x80, 0x01, 0xBB, 0x3C,
        192, 168, 100, 1, 192, 168, 100, 2,  //
        0x08, 0x00, 0xD9, 0x5B, 0x03, 0x00, 0x71, 0x00,
        'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
        'q', 'r', 's', 't', 'u', 'v', 'w', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    const auto frame = CTxRxTestingModule::MakeTrafficFrame(dst);
    // 14 bytes of Ethernet header and 60 after it. Asserted, since the next line reads 74 bytes
    // from the frame.
    ASSERT_EQ(frame->GetLength(), 74u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->GetData(), frame->GetData() + 74), expected);

    const CMAC_ADDR src(std::string_view("02:e3:d7:20:00:09"));
    const auto priming = CTxRxTestingModule::MakePrimingFrame(dst, &src);
    ASSERT_EQ(priming->GetLength(), 14u + 1024u);
    EXPECT_EQ(priming->GetEtherType(), 0x0806);
    EXPECT_EQ(priming->GetSrcMacAddr(), src);
    // Starts behind the 14-byte Ethernet header; all 1024 bytes after it carry the same fill.
    for (std::size_t i = 14; i < priming->GetLength(); ++i)
        ASSERT_EQ(priming->GetData()[i], 0xA5) << i;
}

// ---- Whole cycles -------------------------------------------------------------------------

TEST_F(TestModuleRig, TwoAtomsOnePassingOneFailingByItsAttenuation)
{
    // The fields of an atom run: index, name, direction (0 receive, 1 transmit), attenuation in
    // dB, seconds, minimum and maximum rate, then retry on fail, retries, line-ground channel and
    // host interface, which may be left out. The first atom measures 150 and lies within 100 to
    // 200; the second measures 0 and misses its minimum of 50.
    MakeStation(MakeSuite({{0, "Rx 10dB", 0, 10, 1, 100, 200}, {1, "Tx 60dB", 1, 60, 1, 50, 200}}));
    EXPECT_EQ(Run(), 0) << module->GetStatus().GetMessage();

    // The second number is the atom's index, or -1 for lines that belong to the cycle. The reset,
    // acquire and join lines appear for atom 0 only, because atom 1 runs on the devices as atom 0
    // left them.
    const std::vector<Line> expected = {
        {1, -1, 0, "Starting Test Suite.", ""},
        {225, -1, 10, "GN: Sychronizing NMK - Started.", ""},
        {231, -1, 0, "STOP", ""},
        {1, -1, 100, "Starting Test Cycle.", ""},
        {173, 0, 50, "", ""},
        {225, 0, 50, "Resetting GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Resetting DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Waiting for the DUT to Join the Network", ""},
        {116, 0, 50, "Testing DUT Rx Path at 10dB for 1s", ""},
        {171, 0, 500, "Result PASS: Rx 10dB Test", ""},
        {173, 1, 50, "", ""},
        {116, 1, 50, "Testing DUT Tx Path at 60dB for 1s", ""},
        {172, 1, 1200, "Result: FAIL Tx 60dB Test - Continuing Test Cycle", ""},
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::PASS, TEST_OUTCOME::FAIL}));
    // One failed atom makes the whole suite FAIL, although the other one passed.
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::FAIL));
    CTestSuite* suite = module->GetTestSuite();
    EXPECT_EQ(suite->GetAt(0)->GetPhyRate(), 150);
    EXPECT_EQ(suite->GetAt(1)->GetPhyRate(), 0);
    EXPECT_EQ(suite->GetAt(0)->GetRetryCount(), 0u);
    // The thread's traffic reached the DUT; the second atom's came from its generator.
    EXPECT_GT(TrafficTo(kDut, emulator::kEtherTypeIpv4), 0u);
    // In order of time, so index 2 is the transmit run: each atom was primed before its own
    // traffic, and the receive atom's traffic does not come from the generator.
    const auto runs = gnEmu.GeneratorRuns();
    ASSERT_EQ(runs.size(), 3u);  // two priming runs, one transmit run
    EXPECT_EQ(runs[2].seconds, 1);
    // Back at 0 dB once the board has taken the last command (its thread decodes it).
    EXPECT_TRUE(Eventually([&] { return board.FirstAttenuation() == 0 && board.SecondAttenuation() == 0; }));
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
    // One record of the cycle in the result log, with both atoms.
    const std::string record = ResultLog();
    EXPECT_NE(record.find("<DutMacAddress>" + kDut.ToString(':') + "</DutMacAddress>"), std::string::npos) << record;
    EXPECT_NE(record.find("<TestResult>FAIL</TestResult>"), std::string::npos) << record;
    EXPECT_NE(record.find("<Name>Rx 10dB</Name>"), std::string::npos) << record;
    EXPECT_NE(record.find("<Name>Tx 60dB</Name>"), std::string::npos) << record;
    EXPECT_EQ(record.find("<TestResult>", record.find("<TestResult>") + 1), std::string::npos) << record;
}

TEST_F(TestModuleRig, RetriesOnlyForAZeroRateAndEndOnAPass)
{
    // Retrying is on, with up to three retries.
    MakeStation(MakeSuite({{0, "Retried", 0, 10, 1, 100, 200, 1, 3}}));
    // Rate 0 twice, then in range.
    ScriptEvaluations({0, 0, 150});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::PASS});
    // Two tries at rate 0 cost two retries; the third try passes and the retry still left is not
    // used.
    EXPECT_EQ(module->GetTestSuite()->GetAt(0)->GetRetryCount(), 2u);
    // One line for the atom, not one per try, and its text says that the pass came from a retry.
    EXPECT_EQ(LinesOf(171), (std::vector<Line>{{171, 0, 500, "Retry Result PASS: Retried Test", ""}}));
}

TEST_F(TestModuleRig, StopBetweenRetriesEndsAnEndlessRetryRun)
{
    // "-1" retries read as 4294967295: only STOP ends the atom while its rate stays 0.
    MakeStation(MakeSuite({{0, "Endless", 0, 10, 1, 100, 200, 1, 0xFFFFFFFFu}, {1, "Next"}}));
    // Far more zeros than the test uses up. If the script ran out early, a normal rate would let
    // the atom pass and end the retries without the STOP.
    ScriptEvaluations(std::vector<std::uint16_t>(200, 0));
    std::thread stopper([this] {
        // Waits for the second retry, so the STOP arrives while the retry loop is certainly under
        // way.
        while (module->GetTestSuite()->GetAt(0)->GetRetryCount() < 2)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(exec->CancelCycle());
    });
    EXPECT_EQ(Run(), 0);
    stopper.join();
    // Leaves room for the retries that begin between the stopper's look at the count and its STOP,
    // yet shows that the run ended soon after.
    EXPECT_LT(module->GetTestSuite()->GetAt(0)->GetRetryCount(), 10u);
    EXPECT_EQ(Outcomes()[1], TEST_OUTCOME::NOT_RUN);
    EXPECT_TRUE(LinesOf(171).empty());
    // Seen between two retries, or in the retry whose traffic it cancelled.
    const Line last = Lines().back();
    // The STOP comes from another thread, so either ending is correct, depending on where in a try
    // it lands.
    EXPECT_TRUE(last == (Line{231, 0, 0, "START", ""}) ||
                (last.type == TypeValue(NotificationType::TestingCancelled) && last.text == "Testing Cancelled"))
        << last.type << " " << last.text;
}

TEST_F(TestModuleRig, AtomNamesGoIntoLinesAsTextAndAreCut)
{
    // The percent signs would be eaten or acted on if the name were ever used as a format string.
    // The 600 letters push the line beyond its limit.
    const std::string name = "%s%n%d " + std::string(600, 'x');
    MakeStation(MakeSuite({{0, name}}));
    EXPECT_EQ(Run(), 0);
    const std::string full = "Result PASS: " + name + " Test";
    // The full text has 13 + 7 + 600 + 5 = 625 characters, of which 511 remain; the closing "
    // Test" is lost.
    EXPECT_EQ(LinesOf(171), (std::vector<Line>{{171, 0, 500, full.substr(0, 511), ""}}));
}

// A first atom that must fail without a single retry, and what its suite does on a failure.
// Retrying needs three things together: a rate of 0, retry on fail switched on, and retries left.
// Each case lacks at least one of them.
struct FailCase {
    const char* name;
    std::uint16_t rate;
    std::uint8_t retryOnFail;
    std::uint32_t maxRetries;
    std::uint32_t onFail;
};

class TestModuleFailures : public TestModuleRig, public ::testing::WithParamInterface<FailCase> {};

TEST_P(TestModuleFailures, FailWithoutRetryAndOnFail)
{
    const FailCase c = GetParam();
    MakeStation(MakeSuite({{0, "First", 0, 10, 1, 100, 200, c.retryOnFail, c.maxRetries}, {1, "Second"}}, c.onFail));
    // Scripts one evaluation only. The second atom, where it runs, is measured at the line's
    // normal rate and passes.
    ScriptEvaluations({c.rate});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(module->GetTestSuite()->GetAt(0)->GetRetryCount(), 0u);
    // Only kOnFailContinue goes on; kOnFailOther ends the cycle just as kOnFailStop does.
    const bool goOn = c.onFail == kOnFailContinue;
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::FAIL, goOn ? TEST_OUTCOME::PASS : TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(LinesOf(172), (std::vector<Line>{{172, 0, 1200,
                                                 std::string("Result: FAIL First Test - ") +
                                                     (goOn ? "Continuing Test Cycle" : "Ending Test Cycle"),
                                                 ""}}));
    // Holds also where the second atom passed: a later pass does not repair the verdict.
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::FAIL));
}

INSTANTIATE_TEST_SUITE_P(Cases, TestModuleFailures,
                         ::testing::Values(FailCase{"MeasuredRate", 50, 1, 3, kOnFailContinue},
                                           FailCase{"NoRetryOnFail", 0, 0, 3, kOnFailContinue},
                                           FailCase{"NoRetriesLeft", 0, 1, 0, kOnFailStop},
                                           FailCase{"OtherOnFail", 50, 0, 0, kOnFailOther}),
                         [](const ::testing::TestParamInfo<FailCase>& p) { return std::string(p.param.name); });

// ---- Faults -------------------------------------------------------------------------------

TEST_F(TestModuleRig, AttenuationAbove127IsRefusedBeforeAnyReset)
{
    // The last argument is the suite's calibration factor. The atom's own 120 dB would be allowed;
    // with the 10 added it makes 130, above the limit of 127.
    MakeStation(MakeSuite({{0, "Too far", 0, 120, 1}}, kOnFailContinue, 10));
    EXPECT_EQ(Run(), -1);
    // The sum is checked before the set-up touches a device, so neither has seen a reset.
    EXPECT_EQ(Requests(0, emulator::mmtype::ResetDeviceReq), 0u);
    EXPECT_EQ(Requests(1, emulator::mmtype::ResetDeviceReq), 0u);
    const auto lines = Lines();
    // Guards the index size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              (Line{205, -1, 0, "DYX RUN TIME ERROR", "Atom Too far: the attenuation 130 dB (with the calibration factor 10) is above 127 dB"}));
    EXPECT_EQ(lines.back(), (Line{14, -1, 2000, "ERROR: Pre-Test Setup Error - Aborting Test Cycle.", ""}));
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
}

TEST_F(TestModuleRig, FailedBoardCommandFailsTheSetUp)
{
    // The board is still there while the station is built, so that only the cycle meets the
    // failure.
    MakeStation(MakeSuite({{0, "Atom", 0, 10, 1}}));
    // The board goes away: every command fails.
    board.Unplug();
    EXPECT_EQ(Run(), -1);
    // The attenuation is set before the resets, so a dead board stops the set-up ahead of them.
    EXPECT_EQ(Requests(0, emulator::mmtype::ResetDeviceReq), 0u);
    EXPECT_EQ(LinesOf(14).size(), 1u);
}

TEST_F(TestModuleRig, EmbeddedTransmitDurationOutsideTheGeneratorsRangeIsRefused)
{
    // Direction 1 in EMBEDDED mode is sent by the DUT's generator, which does not accept a run of
    // 0 seconds.
    MakeStation(MakeSuite({{0, "Zero", 1, 10, 0}}));
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(module->GetStatus().m_Code, DyxCode::PacketGeneration);
    EXPECT_EQ(module->GetStatus().GetMessage(), "Failed to Enable Packet Generation");
    // An execution error and not a set-up error: the set-up went through, and the fault came when
    // the run was started.
    EXPECT_EQ(LinesOf(14), (std::vector<Line>{{14, -1, 2000, "ERROR: Test Execution Error - Aborting Test Cycle.",
                                                "Failed to Enable Packet Generation"}}));
}

TEST_F(TestModuleRig, ReceiveRunOfDurationZeroIsStoppedAndNoFailure)
{
    // The limits 0 to 65535 take in any rate, so the verdict cannot depend on how much was sent in
    // no time.
    MakeStation(MakeSuite({{0, "Zero", 0, 10, 0, 0, 65535}}));
    EXPECT_EQ(Run(), 0) << module->GetStatus().GetMessage();
    // The stop came before the thread may have woken: it stands, and the run has ended.
    EXPECT_EQ(module->GetTestState(), TEST_STATE::STOPPED);
    // With the run already over there is nothing left to stop, which StopTest reports as -1.
    EXPECT_EQ(module->StopTest(0), -1);
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::PASS});
}

TEST_F(TestModuleRig, StopWhileSendingCancelsTheCycle)
{
    MakeStation(MakeSuite({{0, "Long", 0, 10, 60}, {1, "Next"}}));
    std::thread stopper([this] {
        // Counts attempted frames, so the stop comes when the sending has demonstrably begun. The
        // 60 seconds of the atom leave plenty of traffic to interrupt.
        while (module->GetTrafficCount().attempted < 50)
            std::this_thread::sleep_for(1ms);
        // Called on the module directly. Unlike CancelTest, it leaves the module without its
        // sending thread, as the second cycle below shows.
        module->Stop();
    });
    EXPECT_EQ(Run(), 0);
    stopper.join();
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::CANCELLED, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::CANCELLED));
    EXPECT_EQ(Lines().back(), (Line{13, -1, 2000, "Testing Cancelled", ""}));
    const std::string record = ResultLog();
    EXPECT_NE(record.find("<TestResult>CANCELLED</TestResult>"), std::string::npos) << record;
    // The cancelled atom was not evaluated and is logged with the rate of an atom without results.
    EXPECT_NE(record.find("65535"), std::string::npos) << record;
    // The next cycle finds no thread: the start is cancelled at once.
    window.Clear();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Lines().back(), (Line{13, -1, 2000, "Testing Cancelled", ""}));
}

// The operator's STOP while an atom's traffic runs cancels that atom at once; the next one
// does not begin.
TEST_F(TestModuleRig, StopPressedDuringAnAtomCancelsItsTraffic)
{
    MakeStation(MakeSuite({{0, "First", 0, 10, 60}, {1, "Second"}}));
    std::thread stopper([this] {
        while (module->GetTrafficCount().attempted < 10)
            std::this_thread::sleep_for(1ms);
        // Goes through the executive, as the operator's button does, instead of calling the
        // module.
        EXPECT_TRUE(exec->CancelCycle());
    });
    EXPECT_EQ(Run(), 0);
    stopper.join();
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::CANCELLED, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(Lines().back().type, TypeValue(NotificationType::TestingCancelled));
    EXPECT_EQ(Lines().back().text, "Testing Cancelled");
}

TEST_F(TestModuleRig, SecondCallWhileACycleRunsIsRefusedAndLeavesItsPath)
{
    MakeStation(MakeSuite({{0, "Ground", 0, 10, 60, 100, 200, 0, 0, 1}, {1, "Next"}}));
    // Start values that no correct outcome leaves standing: the checks want -1 and channel 1, so
    // they can pass only if the other thread really filled them in.
    std::int32_t second = 0;
    std::uint32_t channel = 9;
    CStatus refusal;
    std::thread other([&] {
        while (module->GetTrafficCount().attempted < 10)
            std::this_thread::sleep_for(1ms);
        // Called while the first cycle is sending. It has to return at once and change nothing.
        second = module->ExecuteTestSuite();
        refusal = module->GetStatus();
        // Read before CancelTest, while the first cycle still holds its path.
        channel = exec->get_ChannelSelection();
        // Ends the first atom, which would otherwise go on for its 60 seconds.
        module->CancelTest();
    });
    EXPECT_EQ(Run(), 0);
    other.join();
    EXPECT_EQ(second, -1);
    EXPECT_EQ(refusal.m_Code, DyxCode::State);
    EXPECT_EQ(refusal.GetMessage(), "The operation can not be preformed from the current state");
    // The running cycle's line-ground path stood.
    EXPECT_EQ(channel, 1u);
    EXPECT_EQ(LinesOf(1).size(), 2u);  // one suite start, one cycle start
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::CANCELLED, TEST_OUTCOME::NOT_RUN}));
}

TEST_F(TestModuleRig, DefinitionLoadedDuringACycleWaitsForTheNext)
{
    MakeStation(MakeSuite({{0, "First"}, {1, "Second"}}));
    // Under a name of its own, since the file the running cycle was loaded from must not be
    // overwritten.
    const std::string other = WriteDefinition(*MakeSuite({{0, "Other"}}), "other.xml");
    std::thread gui([&] {
        while (module->GetTrafficCount().attempted < 10)
            std::this_thread::sleep_for(1ms);
        // Arrives in the middle of the first atom. Swapping the suite at once would pull the atoms
        // away from under the running walk.
        exec->set_TestLimitsFile(other);
    });
    EXPECT_EQ(Run(), 0);
    gui.join();
    // The cycle walked the suite it started with to its end.
    EXPECT_EQ(LinesOf(171), (std::vector<Line>{{171, 0, 500, "Result PASS: First Test", ""},
                                               {171, 1, 500, "Result PASS: Second Test", ""}}));
    ASSERT_NE(module->GetTestSuite(), nullptr);
    // The waiting definition has taken the old one's place by the time the cycle has returned; no
    // second load is needed.
    ASSERT_EQ(module->GetTestSuite()->GetCount(), 1u);
    EXPECT_EQ(module->GetTestSuite()->GetAt(0)->GetName(), "Other");
    window.Clear();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(LinesOf(171), (std::vector<Line>{{171, 0, 500, "Result PASS: Other Test", ""}}));
}

TEST_F(TestModuleRig, UnreadableConfigurationAbortsTheCycle)
{
    MakeStation(MakeSuite({{0, "Atom"}}));
    const std::string path = GetConfigurationFolder() + "/Configuration.xml";
    // Replaces the file by an element that is never closed, so it cannot be parsed. The station
    // was built from the good file, which shows that each cycle reads the configuration again.
    std::ofstream(path, std::ios::trunc) << "<OperatingParameters>";
    EXPECT_EQ(Run(), -1);
    const auto lines = LinesOf(14);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "ERROR: Pre-Test Setup Error - Aborting Test Cycle.");
    // The reason, cut to the record's detail.
    EXPECT_EQ(lines[0].detail.rfind("Cannot read the station configuration", 0), 0u) << lines[0].detail;
    // The posted record holds at most 99 characters of detail; the status keeps the whole message,
    // where the file's name is still found.
    EXPECT_LE(lines[0].detail.size(), 99u);
    EXPECT_NE(module->GetStatus().GetMessage().find("Configuration.xml"), std::string::npos);
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
    // No atom was judged, so the suite has no verdict either.
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::NOT_RUN));
}

TEST_F(TestModuleRig, NoSuiteClearsTheRunTestsFlag)
{
    // No definition file is written or loaded.
    MakeStation(nullptr);
    EXPECT_EQ(module->GetTestSuite(), nullptr);
    std::string name;
    module->GetTestSuiteName(name);
    // The name given when there is no suite to ask.
    EXPECT_EQ(name, "VKT Dyx");
    EXPECT_EQ(Run(), -1);
    // The refused cycle must not leave the flag set, or the module would look busy from then on.
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
    EXPECT_EQ(module->CancelTest(), -1);
    EXPECT_EQ(module->GetStatus().m_Code, DyxCode::State);
}

TEST_F(TestModuleRig, HostInterfaceIsSwitchedPerAtomAndBackToSpiAfterTheCycle)
{
    dutType = "VKT2490";
    // Listens on a port of its own; the address reaches the module through the environment and has
    // to be set before the cycle runs.
    switchboard::SwitchBoardEmulator switchBoard;
    const std::string address = "127.0.0.1:" + std::to_string(switchBoard.Port());
    ::setenv(kMx28AddressVariable, address.c_str(), 1);
    // SPI, UART twice, and a last atom with no host interface. The repeated UART is there to show
    // that an unchanged setting is not sent again.
    MakeStation(MakeSuite({{0, "Spi", 0, 10, 1, 100, 200, 0, 0, 0, kHostInterfaceSpi},
                           {1, "Uart", 0, 10, 1, 100, 200, 0, 0, 0, kHostInterfaceUart},
                           {2, "Uart again", 0, 10, 1, 100, 200, 0, 0, 0, kHostInterfaceUart},
                           {3, "Ethernet", 0, 10, 1, 100, 200, 0, 0, 0, 0}}),
                "<KZTW>TRUE</KZTW>");
    EXPECT_EQ(Run(), 0) << module->GetStatus().GetMessage();
    ::unsetenv(kMx28AddressVariable);
    // Three requests for four atoms: SPI for the first, UART once for the next two, and SPI again
    // at the close.
    EXPECT_EQ(switchBoard.Requests(), (std::vector<std::string>{"spi\nmode\n", "uart\nmode\n", "spi\nmode\n"}));
    std::vector<std::string> switches;
    // Lines of type 227 carry other settings as well, so the text decides which are switches of
    // the board.
    for (const Line& l : LinesOf(227))
        if (l.text.rfind("KZTW: Enabling", 0) == 0 && l.text.find("MX28") != std::string::npos)
            switches.push_back(l.text);
    EXPECT_EQ(switches, (std::vector<std::string>{"KZTW: Enabling SPI on MX28", "KZTW: Enabling UART on MX28",
                                                  "KZTW: Enabling SPI on MX28"}));
    EXPECT_EQ(Outcomes(), std::vector<TEST_OUTCOME>(4, TEST_OUTCOME::PASS));
}

TEST_F(TestModuleRig, SwitchBoardRefusalEndsTheProgramWithOne)
{
    // The child starts the program afresh and runs the test from its beginning, because the
    // fixture has threads that a mere fork would not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dutType = "VKT2490";
    switchboard::RefusingPort refusing;
    const std::string address = "127.0.0.1:" + std::to_string(refusing.Address().port);
    ::setenv(kMx28AddressVariable, address.c_str(), 1);
    // The station is built inside the statement and so exists only in the child. The parent's
    // TearDown finds no executive and no line.
    EXPECT_EXIT(
        {
            MakeStation(MakeSuite({{0, "Spi", 0, 10, 1, 100, 200, 0, 0, 0, kHostInterfaceSpi}}),
                        "<KZTW>TRUE</KZTW>");
            module->ExecuteTestSuite();
        },
        ::testing::ExitedWithCode(1), "Could not configure MX28 to SPI mode.");
    ::unsetenv(kMx28AddressVariable);
}


// ---- Coupling, HOST mode, the result log ----------------------------------------------------

TEST_F(TestModuleRig, CouplingIsSetOncePerChannelAtItsFirstAtom)
{
    // The ending VD on both types is what brings in the coupling calls; the next test shows that
    // types without it get none.
    gnType = "VKT1000VD";
    dutType = "VKT1100VD";
    // Line-neutral, line-neutral, line-ground, line-neutral.
    MakeStation(MakeSuite({{0, "N1", 0, 10, 1, 100, 200, 0, 0, 0},
                           {1, "N2", 0, 10, 1, 100, 200, 0, 0, 0},
                           {2, "G1", 0, 10, 1, 100, 200, 0, 0, 1},
                           {3, "N3", 0, 10, 1, 100, 200, 0, 0, 0}}));
    EXPECT_EQ(Run(), 0) << module->GetStatus().GetMessage();
    // Puts coupling lines and atom starts into one sequence, so that their order can be compared
    // and not just their number.
    std::vector<std::pair<std::int32_t, std::string>> order;
    for (const Line& l : LinesOf({227, 173}))
        order.emplace_back(l.type, l.type == 227 ? l.text : std::to_string(l.word));
    // Each channel is set right before its first atom, on both devices. N3 goes back to
    // line-neutral, but that channel has had its turn and no third setting is posted.
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {227, "GN: Setting Smart Coupling PIB to L-N"}, {227, "DUT: Setting Smart Coupling PIB to L-N"},
        {173, "0"}, {173, "1"},
        {227, "GN: Setting Smart Coupling PIB to L-G state"}, {227, "DUT: Setting Smart Coupling PIB to L-G state"},
        {173, "2"}, {173, "3"},
    };
    EXPECT_EQ(order, expected);
    EXPECT_EQ(Outcomes(), std::vector<TEST_OUTCOME>(4, TEST_OUTCOME::PASS));
    // The devices are reset before the first and the third atom only.
    std::vector<std::int32_t> resets;
    for (const Line& l : LinesOf(225))
        if (l.text.rfind("Resetting GN", 0) == 0)
            resets.push_back(l.word);
    EXPECT_EQ(resets, (std::vector<std::int32_t>{0, 2}));

    // After the cycle: both devices back to their default coupling.
    window.Clear();
    // Putting the default back is a call of its own and not part of the cycle, so the list above
    // ends with the last atom.
    module->ApplySmartCouplingDefaults();
    Settle();
    EXPECT_EQ(LinesOf(227), (std::vector<Line>{{227, -1, 100, "GN: Setting Smart Coupling PIB to default state", ""},
                                               {227, -1, 100, "DUT: Setting Smart Coupling PIB to default state", ""}}));
}

TEST_F(TestModuleRig, DevicesWithoutVdGetNoCouplingCalls)
{
    // The two atoms use different channels, so a device with coupling would have been set twice.
    MakeStation(MakeSuite({{0, "N", 0, 10, 1, 100, 200, 0, 0, 0}, {1, "G", 0, 10, 1, 100, 200, 0, 0, 1}}));
    EXPECT_EQ(Run(), 0);
    module->ApplySmartCouplingDefaults();
    Settle();
    EXPECT_TRUE(LinesOf(227).empty());
}

TEST_F(TestModuleRig, HostModeSendsThroughBothAdapters)
{
    // The last argument chooses HOST mode; the atoms are those of the first EMBEDDED cycle.
    MakeStation(MakeSuite({{0, "Rx 10dB", 0, 10, 1, 100, 200}, {1, "Tx 60dB", 1, 60, 1, 50, 200}}), "", true);
    EXPECT_EQ(Run(), 0) << module->GetStatus().GetMessage();
    // The same lines as in EMBEDDED mode: what the operator reads does not show which side
    // generates the traffic.
    const std::vector<Line> expected = {
        {1, -1, 0, "Starting Test Suite.", ""},
        {225, -1, 10, "GN: Sychronizing NMK - Started.", ""},
        {231, -1, 0, "STOP", ""},
        {1, -1, 100, "Starting Test Cycle.", ""},
        {173, 0, 50, "", ""},
        {225, 0, 50, "Resetting GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Resetting DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the GN (" + kGoldenNode.ToString(':') + ")", ""},
        {225, 0, 50, "Acquiring the DUT (" + kDut.ToString(':') + ")", ""},
        {225, 0, 50, "Waiting for the DUT to Join the Network", ""},
        {116, 0, 50, "Testing DUT Rx Path at 10dB for 1s", ""},
        {171, 0, 500, "Result PASS: Rx 10dB Test", ""},
        {173, 1, 50, "", ""},
        {116, 1, 50, "Testing DUT Tx Path at 60dB for 1s", ""},
        {172, 1, 1200, "Result: FAIL Tx 60dB Test - Continuing Test Cycle", ""},
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::PASS, TEST_OUTCOME::FAIL}));
    // Priming both ways, 30 passes per atom; the receive run from the Golden Node's adapter to
    // the DUT's, the transmit run back; the generator is not used.
    EXPECT_EQ(gnEmu.Traffic(kGnNic, kDutNic, emulator::kEtherTypePriming).frames, 60u);
    // Two atoms of 30 passes each. In EMBEDDED mode the way back would be a generator run instead.
    EXPECT_EQ(gnEmu.Traffic(kDutNic, kGnNic, emulator::kEtherTypePriming).frames, 60u);
    EXPECT_GT(gnEmu.Traffic(kGnNic, kDutNic, emulator::kEtherTypeIpv4).forwarded, 0u);
    EXPECT_GT(gnEmu.Traffic(kDutNic, kGnNic, emulator::kEtherTypeIpv4).frames, 0u);
    EXPECT_TRUE(gnEmu.GeneratorRuns().empty());
}

TEST_F(TestModuleRig, CancelTestInHostModeReturnsOnceTheRunHasEnded)
{
    MakeStation(MakeSuite({{0, "Long", 0, 10, 60}, {1, "Next"}}), "", true);
    // Neither 0 nor -1, so the check below sees whether CancelTest really returned a value.
    std::int32_t cancelled = 1;
    std::uint64_t sentAtReturn = 0;
    std::thread canceller([&] {
        while (module->GetTrafficCount().attempted < 50)
            std::this_thread::sleep_for(1ms);
        cancelled = module->CancelTest();
        // Read directly after the return. One more frame sent later would make this differ from
        // the count taken once the cycle is over.
        sentAtReturn = module->GetTrafficCount().attempted;
    });
    EXPECT_EQ(Run(), 0);
    canceller.join();
    EXPECT_EQ(cancelled, 0);
    // Nothing was sent after CancelTest returned.
    EXPECT_EQ(module->GetTrafficCount().attempted, sentAtReturn);
    EXPECT_EQ(Outcomes(), (std::vector{TEST_OUTCOME::CANCELLED, TEST_OUTCOME::NOT_RUN}));
    EXPECT_EQ(Lines().back(), (Line{13, -1, 2000, "Testing Cancelled", ""}));
    // Nothing runs now.
    EXPECT_EQ(module->CancelTest(), -1);
}

// The number of priming frames for a mode and a DUT type. The same type may differ by mode:
// VKT10KQ takes 30 passes in EMBEDDED mode and 120 in HOST mode.
struct PrimingCase {
    const char* name;
    bool host;
    const char* dutType;
    std::uint64_t passes;
};

class TestModulePriming : public TestModuleRig, public ::testing::WithParamInterface<PrimingCase> {};

TEST_P(TestModulePriming, PassesByModeAndDeviceType)
{
    const PrimingCase& c = GetParam();
    // Has to come before MakeStation, which writes the type into the settings.
    dutType = c.dutType;
    MakeStation(MakeSuite({{0, "Atom"}}), "", c.host);
    EXPECT_EQ(Run(), 0) << module->GetStatus().GetMessage();
    // In HOST mode frames go both ways between the two adapters, the same number each way, and the
    // generator stays idle.
    if (c.host) {
        EXPECT_EQ(gnEmu.Traffic(kGnNic, kDutNic, emulator::kEtherTypePriming).frames, c.passes);
        EXPECT_EQ(gnEmu.Traffic(kDutNic, kGnNic, emulator::kEtherTypePriming).frames, c.passes);
        EXPECT_TRUE(gnEmu.GeneratorRuns().empty());
    } else {
        // Here the frames are addressed to the DUT itself, not to an adapter behind it.
        EXPECT_EQ(gnEmu.Traffic(kGnNic, kDut, emulator::kEtherTypePriming).frames, c.passes);
        // The way back is the DUT's generator, 10 s of frame B from the DUT to the adapter.
        const auto runs = gnEmu.GeneratorRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].seconds, 10);
        EXPECT_EQ(gnEmu.Traffic(kDut, kGnNic, emulator::kEtherTypePriming).generatorRuns, 1u);
    }
}

// 120 passes occur for VKT1000VD in EMBEDDED mode and VKT10KQ in HOST mode; the other three rows
// have 30.
INSTANTIATE_TEST_SUITE_P(Cases, TestModulePriming,
                         ::testing::Values(PrimingCase{"Embedded", false, "VKT1000", 30},
                                           PrimingCase{"EmbeddedVd", false, "VKT1000VD", 120},
                                           PrimingCase{"EmbeddedKq", false, "VKT10KQ", 30},
                                           PrimingCase{"Host", true, "VKT1000", 30},
                                           PrimingCase{"HostKq", true, "VKT10KQ", 120}),
                         [](const ::testing::TestParamInfo<PrimingCase>& p) { return std::string(p.param.name); });

// Passes the powerline's answers through; once the Golden Node has joined, every send on the
// adapter fails from then on.
class ClosingMedium final : public emulator::Medium {
public:
    // Keeps references to the line and the wire, so both must outlive it. The adapter's name is
    // taken over by value.
    ClosingMedium(emulator::Powerline& line, platform::MemoryWire& wire, std::string adapter)
        : m_Line(line), m_Wire(wire), m_Adapter(std::move(adapter))
    {
    }
    bool NetworkInformation(const emulator::EmulatedDevice& device, emulator::SteadyTime now,
                            emulator::NetworkInfo& info) override
    {
        // The line answers first, and its answer goes back unchanged. The failure begins with the
        // frames after it, so the join itself still succeeds.
        const bool answered = m_Line.NetworkInformation(device, now, info);
        // One network with at least one station, reported by the Golden Node, is taken as its
        // completed join. Failing the sends any earlier would end the cycle in its set-up and not
        // in the run.
        if (answered && device.config.mac == kGoldenNode && info.networks == 1 && !info.stations.empty())
            m_Wire.SetSendFails(m_Adapter, true);
        return answered;
    }
    void TrafficFlowed(emulator::SteadyTime now, emulator::Duration lasting, emulator::Duration age) override
    {
        m_Line.TrafficFlowed(now, lasting, age);
    }
    bool Carries(emulator::SteadyTime now) override { return m_Line.Carries(now); }

private:
    emulator::Powerline& m_Line;
    platform::MemoryWire& m_Wire;
    std::string m_Adapter;
};

TEST_F(TestModuleRig, RunWhoseEverySendFailedFailsNamingTheAdapter)
{
    MakeStation(MakeSuite({{0, "Rx", 0, 10, 1}}), "", true);
    ClosingMedium closing(*line, *wire, "gn0");
    // Put in only now, because building the station needs an adapter that still sends.
    gnEmu.SetMedium(&closing);
    EXPECT_EQ(Run(), -1);
    // The emulator holds the address of a local object, so the line goes back in before that
    // object leaves scope.
    gnEmu.SetMedium(line.get());
    // The wire would otherwise keep refusing sends for whatever the station still does on its way
    // down.
    wire->SetSendFails("gn0", false);
    const CTxRxTestingModule::TrafficCount count = module->GetTrafficCount();
    EXPECT_GT(count.attempted, 0u);
    // The run counts as failed because not one of its frames got out.
    EXPECT_EQ(count.failed, count.attempted);
    const auto lines = LinesOf(14);
    ASSERT_EQ(lines.size(), 1u);
    // Blamed on the execution: the set-up, with the join, had already succeeded.
    EXPECT_EQ(lines[0].text, "ERROR: Test Execution Error - Aborting Test Cycle.");
    EXPECT_EQ(lines[0].detail.rfind("No test frame could be sent through the adapter gn0", 0), 0u) << lines[0].detail;
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
    // The atom was started but not judged, so it keeps the outcome it began with.
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::NOT_RUN});
}

TEST_F(TestModuleRig, UnwritableResultLogIsReportedAndTheVerdictStands)
{
    MakeStation(MakeSuite({{0, "Atom"}}));
    // An element that is not closed, so the log cannot be read and no record can be added to it.
    const std::string broken = "<TestResults><Unclosed>";
    std::ofstream(GetConfigurationFolder() + "/TestResultLog.xml", std::ios::binary | std::ios::trunc) << broken;
    // The cycle still counts as done: a failure to log comes after the verdict and does not change
    // it.
    EXPECT_EQ(Run(), 0);
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], (Line{171, 0, 500, "Result PASS: Atom Test", ""}));
    EXPECT_EQ(lines.back(), (Line{225, 0, 5000,
                                  "ERROR: Error detected when working with the TestResultLog.xml. Please erase file "
                                  "and retest",
                                  ""}));
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::PASS));
    // The damaged file is left exactly as it was found and not replaced by a new log.
    EXPECT_EQ(ResultLog(), broken);
}

// ---- Synchronisation failures ---------------------------------------------------------------

struct SyncCase {
    const char* name;
    std::uint8_t synchronize;
    // 0 for the Golden Node, 1 for the DUT.
    std::size_t device;
    std::vector<std::uint16_t> dropped;
    std::vector<Line> expected;  // the cycle's lines of types 14 and 205
};

class TestModuleSync : public TestModuleRig, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(TestModuleSync, FailedSynchronisationLeavesNoVerdictOfTheLastDut)
{
    const SyncCase& c = GetParam();
    MakeStation(MakeSuite({{0, "Atom"}}));
    // A good cycle first, so that there is a PASS the failing cycle could wrongly leave standing
    // for the next device.
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::PASS));

    // Changed only after the good cycle, as are the dropped requests, so that the first cycle
    // meets no fault.
    exec->set_SynchronizeGnFwToDut(c.synchronize);
    for (std::uint16_t mmType : c.dropped)
        DropRequests(c.device, mmType);
    window.Clear();
    EXPECT_NE(Run(), 0);
    // The verdict must have been cleared before the synchronisation and not merely when the first
    // atom starts, which this cycle does not reach.
    EXPECT_EQ(module->GetSuiteResult(), static_cast<std::uint32_t>(TEST_OUTCOME::NOT_RUN));
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
    EXPECT_FALSE(module->GetStatus().Succeeded());
    std::vector<Line> lines;
    // Types 14 and 205 are narrowed to texts that begin with "ERROR:", so other lines of these
    // types do not count.
    for (const Line& l : LinesOf({14, 205}))
        if (l.text.rfind("ERROR:", 0) == 0)
            lines.push_back(l);
    EXPECT_EQ(lines, c.expected);
}

// The firmware case has synchronisation switched on and a Golden Node that gives no version. The
// key case has it off and a DUT that answers neither way of reading its module data. The long
// explanation is cut to the 99 characters a record keeps.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestModuleSync,
    ::testing::Values(
        SyncCase{"Firmware", 1, 0, {emulator::mmtype::SwVersionReq},
                 {{14, -1, 0, "ERROR: (Pre-Test Setup) Firmware Synchronization Failed.", ""},
                  {205, -1, 0, "ERROR: (Pre-Test Setup) Aborting Test Cycle.",
                   std::string("GN FW Version Synchronization Failed:\r\nThe GN FW Version could not be "
                               "Synchronization to the DUT FW Version.\r\nYou must add the appropriate FW version "
                               "to the Update Library.")
                       .substr(0, 99)}}},
        SyncCase{"NetworkKey", 0, 1, {emulator::mmtype::ReadModuleDataReq, emulator::mmtype::ModuleOperationReq},
                 {{14, -1, 2000, "ERROR: NMK Synchronization Failed - Aborting Test Cycle.", ""}}}),
    [](const ::testing::TestParamInfo<SyncCase>& p) { return std::string(p.param.name); });

// ---- Set-up failures ------------------------------------------------------------------------

enum class Fault { Drop, Refuse, NoStation, TwoNetworks };

// One fault in one device and the way the set-up must report it. The message type matters for Drop
// and Refuse; the network faults leave it 0, since they change what the powerline lists and not a
// device's answers.
struct SetupCase {
    const char* name;
    bool host;
    std::size_t device;
    Fault fault;
    std::uint16_t mmType;
    // The 205 line's detail with %s for the device's MAC; empty: no 205 line.
    std::string detail;
    // The status message of a join failure; empty: the programming module's code in the text.
    std::string joinStatus;
};

class TestModuleSetup : public TestModuleRig, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(TestModuleSetup, FailedStepPostsItsLineThenTheCyclesError)
{
    const SetupCase& c = GetParam();
    MakeStation(MakeSuite({{0, "Atom"}}), "", c.host);
    // With synchronisation on, the dropped version requests of GnPolling could already fail there.
    // Off, the fault shows up where the case wants it, in the polling after the reset.
    exec->set_SynchronizeGnFwToDut(0);
    // The fault goes in after MakeStation, so the devices have been discovered normally and only
    // the cycle is hit.
    switch (c.fault) {
    case Fault::Drop:
        DropRequests(c.device, c.mmType);
        break;
    case Fault::Refuse: {
        // The device answers, but with a refusal. This differs from Drop, where no answer comes
        // and the module has to wait out its timeout.
        emulator::Faults f;
        f.refusal = 1;
        gnEmu.WithDevice(c.device, [&](emulator::EmulatedDevice& d) { d.SetFaults(c.mmType, f); });
        break;
    }
    case Fault::NoStation:
    case Fault::TwoNetworks: {
        emulator::NetworkKnobs knobs;
        knobs.noStation = c.fault == Fault::NoStation;
        knobs.twoNetworks = c.fault == Fault::TwoNetworks;
        // Changes the listing of the chosen end only, so GnJoin and DutJoin can be told apart.
        line->SetKnobs(c.device, knobs);
        break;
    }
    }
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(module->IsSuiteRunning(), 0u);
    const CStatus status = module->GetStatus();
    EXPECT_FALSE(status.Succeeded());

    std::vector<Line> expected;
    if (!c.detail.empty()) {
        std::string detail = c.detail;
        // A detail that is not empty must contain %s: find would otherwise return npos and replace
        // would throw.
        detail.replace(detail.find("%s"), 2, (c.device == 0 ? kGoldenNode : kDut).ToString(':'));
        // A join failure has a status message of its own and a plain text; the other steps put the
        // status code in brackets after the text.
        const std::string text =
            c.joinStatus.empty() ? "DYX RUN TIME ERROR(" + std::to_string(status.m_Code) + ")" : "DYX RUN TIME ERROR";
        expected.push_back({205, 0, 0, text, detail});
    }
    // Expected in every case and always last: the step's line gives the cause, this one ends the
    // cycle.
    expected.push_back({14, -1, 2000, "ERROR: Pre-Test Setup Error - Aborting Test Cycle.", ""});
    EXPECT_EQ(LinesOf({205, 14}), expected);
    if (!c.joinStatus.empty()) {
        EXPECT_EQ(status.m_Code, DyxCode::State);
        EXPECT_EQ(status.GetMessage(), c.joinStatus);
    } else {
        // The exact code is already part of the expected text where there is a 205 line; for
        // GeneratorRefused, which has none, this is the only check of it.
        EXPECT_NE(status.m_Code, 0);
    }
    EXPECT_EQ(Outcomes(), std::vector{TEST_OUTCOME::NOT_RUN});
}

using emulator::mmtype::LoopbackStatusReq;
using emulator::mmtype::PacketGeneratorReq;
using emulator::mmtype::ResetDeviceReq;
using emulator::mmtype::SwVersionReq;

// The texts are compared letter by letter, spelling included. GeneratorRefused has neither detail
// nor join status and so expects the cycle's error line alone. For the join cases the status
// message may carry a leading number that the posted detail does not have.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestModuleSetup,
    ::testing::Values(
        SetupCase{"GnReset", false, 0, Fault::Refuse, ResetDeviceReq,
                  "The GN (%s) Failied to Reset Successfully - Aborting Test Cycle.", ""},
        SetupCase{"DutReset", true, 1, Fault::Refuse, ResetDeviceReq,
                  "The DUT (%s) Failied to Reset Successfully - Aborting Test Cycle.", ""},
        SetupCase{"GnPolling", false, 0, Fault::Drop, SwVersionReq,
                  "The GN (%s) Failied to Respond within the Timeout Period - Aborting Test Cycle.", ""},
        SetupCase{"DutPolling", true, 1, Fault::Drop, SwVersionReq,
                  "The DUT (%s) Failied to Respond within the Timeout Period - Aborting Test Cycle.", ""},
        SetupCase{"DutJoin", false, 1, Fault::NoStation, 0, "The DUT (%s) Failed to Join the AVLN - Aborting Test Cycle.",
                  "The DUT Failed to Join the AVLN - Aborting Test Cycle."},
        SetupCase{"DutJoinHost", true, 1, Fault::NoStation, 0,
                  "The DUT (%s) Failed to Join the AVLN - Aborting Test Cycle.",
                  "1 The DUT Failed to Join the AVLN - Aborting Test Cycle."},
        SetupCase{"GnJoin", false, 0, Fault::TwoNetworks, 0,
                  "The GN (%s) Failed to Join the AVLN - Aborting Test Cycle.",
                  "2 The GN Failed to Join the AVLN - Aborting Test Cycle."},
        SetupCase{"GeneratorRefused", false, 1, Fault::Refuse, PacketGeneratorReq, "", ""},
        SetupCase{"NoLoopbackStatus", false, 1, Fault::Drop, LoopbackStatusReq,
                  "The DUT (%s) Failed to respond to LPBK Status - Aborting Test Cycle.", ""}),
    [](const ::testing::TestParamInfo<SetupCase>& p) { return std::string(p.param.name); });

}  // namespace
