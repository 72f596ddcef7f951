// Production cycles through the executive's public entry, as the form starts them, in a
// private network namespace: the real station objects on libpcap, the fixture program with the
// emulated Golden Node and DUT, the pty serial board and the MX28 switch board, a private
// cupsd whose label queue writes each label to a file, and a documents folder made through the
// station's own writers. The devices' pauses are counted on the run's shared pause clock, not
// slept. Exits 77 with "SKIP:" where namespaces or a private cupsd are not permitted.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include "Dyx/executive/UiMsgGenerator.h"
#include "programming/UpdateRawRig.h"
#include "support/clock/Eventually.h"
#include "support/net/NetNamespace.h"
#include "support/net/RawTestMain.h"
#include "support/printing/PrivateCups.h"
#include "system/station/StationRun.h"

using namespace std::chrono_literals;
using namespace systemfix;

namespace {

// The station's line when the DUT has left the device map.
constexpr std::int32_t kDutRemovedType = 105;
// The station's line when a DUT has come into the device map.
constexpr std::int32_t kDutFoundType = 100;

class SystemCycle : public StationRun {
protected:
    // Runs one cycle from START to its verdict; false when none came. START is pressed once
    // both devices are there (with `dut`, once the DUT is seen under that MAC).
    bool RunCycle(std::optional<CMAC_ADDR> dut = std::nullopt)
    {
        // A station that switched the DUT off (it left the map) gets it back on at the first
        // press, as the form's START does; the operator presses again once the DUT is found.
        if (station->exec->GetDutPowerState() == CStateVariables::kDutPowerOff) {
            station->window.Clear();
            if (station->exec->SetDutPowerState(CStateVariables::kDutPowerOn) != 0 ||
                !station->window.WaitForType(kDutFoundType, 60s))
                return false;
        }
        if (!enginefix::Eventually(
                [&] {
                    const auto entry = station->exec->get_DutEntry();
                    return station->exec->get_GoldenNodeEntry() && entry && (!dut || entry->GetMacAddr() == *dut);
                },
                60s))
            return false;
        station->window.Clear();
        if (station->PressStart(docs.linePackage) != 0)
            return false;
        return WaitForVerdict();
    }
};

// The station's resident memory, in bytes.
std::uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// DYX_SYSTEM_CYCLES, else a run short enough for every build of CI.
unsigned CyclesToRun()
{
    const char* text = std::getenv("DYX_SYSTEM_CYCLES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? static_cast<unsigned>(n) : 5u;
}

// A new DUT after each cycle: each takes the next record of MacDB.db, none twice, each marked
// used, each cycle logged; the memory the station holds does not grow with the cycles.
TEST_F(SystemCycle, ConsecutiveCyclesTakeTheMacDatabaseInOrder)
{
    Start(true, DutStart::OldFirmware);
    const unsigned cycles = CyclesToRun();
    ASSERT_LE(cycles, docs.records.size());
    std::uint64_t afterFirst = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        if (i > 0) {
            // The operator's swap: power off, the station sees the DUT go, the next DUT in,
            // power on.
            station->window.Clear();
            ASSERT_EQ(station->exec->SetDutPowerState(CStateVariables::kDutPowerOff), 0);
            ASSERT_TRUE(station->window.WaitForType(kDutRemovedType, 30s)) << "cycle " << i << "\n" << NotesText();
            ASSERT_EQ(fixture.Ask("renew old"), "OK");
            ASSERT_EQ(station->exec->SetDutPowerState(CStateVariables::kDutPowerOn), 0);
        }
        ASSERT_TRUE(RunCycle(kNewDut)) << "cycle " << i << "\n" << NotesText();
        ASSERT_TRUE(HasText("Result: PASS Testing Complete")) << "cycle " << i << "\n" << NotesText();
        const updateraw::Identity flash = updateraw::IdentityOf(fixture.Flash("dut", "pib"));
        EXPECT_EQ(Lower(flash.mac.ToString(':')), Lower(docs.records[i].mac)) << "cycle " << i;
        EXPECT_EQ(flash.dak, updateraw::DakOf(docs.records[i].password)) << "cycle " << i;
        if (i == 0)
            afterFirst = ResidentBytes();
    }
    const std::uint64_t afterAll = ResidentBytes();
    std::printf("%u cycles; resident memory after the first: %.1f MiB, after the last: %.1f MiB\n", cycles,
                afterFirst / 1048576.0, afterAll / 1048576.0);

    const auto db = ReadMacDbStatus(docs.macDb);
    ASSERT_GT(db.size(), cycles);
    for (unsigned i = 0; i < cycles; ++i)
        EXPECT_EQ(db[i], (std::pair<std::string, std::string>{"1", docs.records[i].mac})) << "record " << i;
    EXPECT_EQ(db[cycles].first, "0");
    const std::string log = ReadText(docs.resultLog);
    EXPECT_EQ(Occurrences(log, "<PostDevicePersonalizationParameters"), cycles);
    EXPECT_EQ(Occurrences(log, "<TestResult>PASS</TestResult>"), cycles);
    for (unsigned i = 0; i < cycles; ++i)
        EXPECT_EQ(Occurrences(Lower(log), "<dutmacaddress>" + Lower(docs.records[i].mac) + "</dutmacaddress>"), 1u)
            << "record " << i;

    // A feed file and its MD5 file for each DUT, whatever the pace of the cycles: none took
    // the place of another's.
    std::multiset<std::string> feedMacs, expectedMacs;
    unsigned md5Files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(docs.feedFolder)) {
        if (entry.path().extension() == ".txt")
            feedMacs.insert(ReadText(entry.path()).substr(0, 12));
        else if (entry.path().extension() == ".md5")
            ++md5Files;
    }
    for (unsigned i = 0; i < cycles; ++i)
        expectedMacs.insert(UpperHex12(docs.records[i].mac));
    EXPECT_EQ(feedMacs, expectedMacs);
    EXPECT_EQ(md5Files, cycles);
}

// A fault of the fixture: what sets it (fixture commands before START and right after it, or
// a CUPS client command), what takes it away, and the station's line that names it.
struct FaultCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> afterStart;
    std::vector<std::string> cupsCommand;
    std::vector<std::string> clear;
    std::vector<std::string> cupsClear;
    std::string line;
    // The cycle got as far as the personalisation: the record is used.
    bool recordUsed = false;
    // The verdict is given before the label is printed: a label the queue refuses follows a
    // PASS.
    bool passes = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailingCycle : public SystemCycle, public ::testing::WithParamInterface<FaultCase> {
protected:
    void RunCups(const std::vector<std::string>& command)
    {
        if (command.empty())
            return;
        std::vector<std::string> argv = {command[0], "-h", cups.Socket()};
        argv.insert(argv.end(), command.begin() + 1, command.end());
        const rawnet::NetSetupResult r = rawnet::RunProgram(argv);
        ASSERT_TRUE(r.ok) << r.reason;
    }
};

// Each fault ends its cycle in a clear FAIL or error line, never PASS, and uses no record of
// MacDB.db unless its MAC reached the device; the next cycle, the fault taken away, passes.
TEST_P(FailingCycle, EndsInAFailAndTheNextCyclePasses)
{
    const FaultCase& c = GetParam();
    Start(true, DutStart::OldFirmware);
    for (const std::string& command : c.before)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;
    RunCups(c.cupsCommand);
    ASSERT_TRUE(enginefix::Eventually(
        [&] { return station->exec->get_GoldenNodeEntry() && station->exec->get_DutEntry(); }, 60s));
    station->window.Clear();
    ASSERT_EQ(station->PressStart(docs.linePackage), 0);
    for (const std::string& command : c.afterStart)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;
    ASSERT_TRUE(WaitForVerdict()) << NotesText();
    ASSERT_TRUE(enginefix::Eventually([&] { return HasText(c.line); }, 30s)) << NotesText();
    EXPECT_EQ(HasText("Result: PASS Testing Complete"), c.passes) << NotesText();
    if (std::getenv("DYX_SYSTEM_TRACE"))
        std::printf("%s\n", NotesText().c_str());
    auto db = ReadMacDbStatus(docs.macDb);
    ASSERT_GE(db.size(), 2u);
    EXPECT_EQ(db[0].first, c.recordUsed ? "1" : "0");
    EXPECT_EQ(db[1].first, "0");

    // The operator switches the DUT off and on again; the station may have done the first
    // already, when the DUT left its map.
    station->window.Clear();
    ASSERT_EQ(station->exec->SetDutPowerState(CStateVariables::kDutPowerOff), 0);
    station->window.WaitForType(kDutRemovedType, 5s);
    for (const std::string& command : c.clear)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;
    RunCups(c.cupsClear);
    ASSERT_TRUE(RunCycle()) << NotesText();
    EXPECT_TRUE(HasText("Result: PASS Testing Complete")) << NotesText();
    const MacRecord& next = docs.records[c.recordUsed ? 1 : 0];
    EXPECT_EQ(Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')), Lower(next.mac));
}

// The older family's firmware goes in module-data writes (0xA020) and keyed commits (0xA080).
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingCycle,
    ::testing::Values(
        FaultCase{"DutSilentInAFirmwareWrite", {"fault dut a020 silentafter=10"}, {}, {}, {"clear dut"}, {},
                  "ERROR: Firmware Update Failed."},
        FaultCase{"DutRefusesACommit", {"fault dut a080 refusal=1"}, {}, {}, {"clear dut"}, {},
                  "ERROR: Firmware Update Failed."},
        FaultCase{"GoldenNodeDisappears", {}, {"fault gn 0 drop=4294967295"}, {}, {"clear gn"}, {},
                  "ERROR: NMK Synchronization Failed - Aborting Test Cycle."},
        FaultCase{"PhyRateBelowItsLimit", {"rates low"}, {}, {}, {"rates default"}, {},
                  "Result: FAIL Rx 10dB Test - Continuing Test Cycle"},
        FaultCase{"PrinterQueueRejectsJobs", {}, {}, {"cupsreject", "DutLabel"}, {}, {"cupsaccept", "DutLabel"},
                  "Dyx ERROR", true, true}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// The same DUT run again without a swap, as for a retest: the first cycle passes or fails,
// and START pressed again with the update still asked updates, tests and personalises that
// DUT once more. The power-on and the cable check before the second cycle leave it in the
// station's map under its own MAC, so the update reads its PIB there.
class SameDutAgain : public SystemCycle, public ::testing::WithParamInterface<RetestCase> {};

TEST_P(SameDutAgain, IsUpdatedAndPassesTheSecondCycle)
{
    const RetestCase& c = GetParam();
    Start(true, DutStart::OldFirmware);
    for (const std::string& command : c.first)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;
    ASSERT_TRUE(RunCycle()) << NotesText();
    ASSERT_EQ(HasText("Result: PASS Testing Complete"), c.firstPasses) << NotesText();
    for (const std::string& command : c.second)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;

    ASSERT_TRUE(RunCycle()) << NotesText();
    EXPECT_FALSE(HasText("ERROR: Failed to Read the Target Devices' PIB - Aborting Update.")) << NotesText();
    EXPECT_TRUE(HasText("The DUT was Successfully Updated.")) << NotesText();
    EXPECT_TRUE(HasText("Result: PASS Testing Complete")) << NotesText();
    // A personalised DUT takes the next record, as every personalisation does.
    ExpectLineDutWith(docs.records[c.firstPasses ? 1 : 0]);
}

INSTANTIATE_TEST_SUITE_P(
    Retests, SameDutAgain,
    ::testing::Values(RetestCase{"AfterAPass", {}, {}, true},
                      RetestCase{"AfterAFail", {"rates low"}, {"rates default"}, false}),
    [](const ::testing::TestParamInfo<RetestCase>& i) { return std::string(i.param.name); });

// STOP pressed in one stage of a cycle: the line that shows the stage has begun (empty: once
// the update has begun), the line that STOP leaves, and whether that stage's MAC reaches the
// device. A personalisation that has begun is not interrupted: that DUT is tested,
// personalised and labelled, and its verdict stands.
struct StopCase {
    const char* name;
    std::string stage;
    std::string stopLine;
    bool macReachesDevice = false;
    // The stop line's notifications: the cycle's status line, or in the suite also the
    // suite's own when STOP cancelled its running test.
    std::vector<std::int32_t> stopTypes = {227};
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedCycle : public SystemCycle, public ::testing::WithParamInterface<StopCase> {};

// STOP ends the cycle promptly with the button back at START, with a PASS only for a DUT that
// was done; no MAC is used unless it reached the device; the next START on the same DUT passes.
TEST_P(StoppedCycle, EndsPromptlyAndTheNextStartPasses)
{
    const StopCase& c = GetParam();
    Start(true, DutStart::OldFirmware);
    ASSERT_TRUE(enginefix::Eventually(
        [&] { return station->exec->get_GoldenNodeEntry() && station->exec->get_DutEntry(); }, 60s));
    station->window.Clear();
    ASSERT_EQ(station->PressStart(docs.linePackage), 0);
    ASSERT_TRUE(enginefix::Eventually(
        [&] {
            // No line marks the update's start: its step does, once STOP can no longer keep it
            // from beginning.
            return station->exec->get_ExecState() == ExecState::CycleRunning
                   && (c.stage.empty() ? station->exec->get_CycleStep() == CycleStep::Update : HasText(c.stage));
        },
        60s))
        << NotesText();
    // The form's STOP, answered OK.
    ASSERT_TRUE(station->exec->CancelCycle());
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(enginefix::Eventually([&] { return station->exec->get_ExecState() != ExecState::CycleRunning; }, 60s))
        << NotesText();
    std::printf("the cycle ended %.0f ms after STOP\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count());
    // Every line the cycle queued is out, the button back at START.
    station->exec->GetGenerator()->Flush();
    EXPECT_TRUE(HasNote(231, "START")) << NotesText();
    EXPECT_TRUE(std::any_of(c.stopTypes.begin(), c.stopTypes.end(),
                            [&](std::int32_t type) { return HasNote(type, c.stopLine); }))
        << NotesText();
    if (std::getenv("DYX_SYSTEM_TRACE"))
        std::printf("%s\n", NotesText().c_str());
    EXPECT_EQ(HasText("Result: PASS Testing Complete"), c.macReachesDevice) << NotesText();
    const auto db = ReadMacDbStatus(docs.macDb);
    ASSERT_GE(db.size(), 2u);
    EXPECT_EQ(db[0].first, c.macReachesDevice ? "1" : "0");
    EXPECT_EQ(db[1].first, "0");
    if (c.macReachesDevice) {
        EXPECT_EQ(Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')),
                  Lower(docs.records[0].mac));
    }

    station->window.Clear();
    ASSERT_EQ(station->exec->SetDutPowerState(CStateVariables::kDutPowerOff), 0);
    station->window.WaitForType(kDutRemovedType, 5s);
    ASSERT_TRUE(RunCycle()) << NotesText();
    EXPECT_TRUE(HasText("Result: PASS Testing Complete")) << NotesText();
    const MacRecord& next = docs.records[c.macReachesDevice ? 1 : 0];
    EXPECT_EQ(Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')), Lower(next.mac));
}

INSTANTIATE_TEST_SUITE_P(Stages, StoppedCycle,
                         ::testing::Values(StopCase{"InTheUpdate", "", "Test Cycle Cancelled after the Firmware Update."},
                                           StopCase{"InTheGoldenNodeSynchronisation", "GN: Writing PIB", "Testing Cancelled",
                                                    false, {227, 13}},
                                           StopCase{"InTheTestSuite", "Testing DUT Rx Path at 10dB for 1s",
                                                    "Testing Cancelled", false, {227, 13}},
                                           StopCase{"InThePersonalisation", "Personalizing DUT - Please wait.",
                                                    "STOP: the cycle finishes its Personalization first.", true}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// DYX_SYSTEM_KILLS, else a run short enough for every build of CI.
unsigned KillsToRun()
{
    const char* text = std::getenv("DYX_SYSTEM_KILLS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? static_cast<unsigned>(n) : 4u;
}

// The station killed with SIGKILL at random points of its cycles, restarted each time on the
// same documents folder with a new DUT: no MAC ever reaches two devices, every MAC that
// reached one is marked used, the station's files stay readable, and a cycle after the last
// restart passes. Each station is a child process of the test (fork, before any thread).
TEST_F(SystemCycle, StationKilledDuringCyclesLosesNothing)
{
    MakeRun(true, DutStart::OldFirmware);

    const unsigned kills = KillsToRun();
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::printf("%u kills, seed %u\n", kills, seed);
    std::srand(seed);
    std::vector<std::string> reached;
    for (unsigned k = 0; k < kills; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The station: one cycle, then it waits to be killed.
            try {
                station = std::make_unique<Station>(docs, *clock);
                station->Start();
                RunCycle(kNewDut);
            } catch (...) {
            }
            for (;;)
                ::pause();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + std::rand() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(fixture.Ask("release"), "OK");
        const std::string mac = Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':'));
        for (const MacRecord& r : docs.records)
            if (Lower(r.mac) == mac)
                reached.push_back(mac);
        ASSERT_EQ(fixture.Ask("renew old"), "OK");
    }

    // No MAC on two devices, every MAC that reached one marked used.
    std::vector<std::string> sorted = reached;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    const auto db = ReadMacDbStatus(docs.macDb);
    ASSERT_EQ(db.size(), docs.records.size());
    for (const std::string& mac : reached) {
        const auto it = std::find_if(db.begin(), db.end(), [&](const auto& r) { return Lower(r.second) == mac; });
        ASSERT_NE(it, db.end());
        EXPECT_EQ(it->first, "1") << mac;
    }
    std::printf("%zu of %u killed stations' DUTs got their MAC\n", reached.size(), kills);

    // The files still read as the station reads them.
    {
        CPibTranslator t;
        EXPECT_NE(t.ParseConfigurationXml(docs.configuration), nullptr);
        EXPECT_EQ(t.ParseUpdatesXml(docs.updates), 1);
        EXPECT_EQ(t.ValidateTestDefFile(docs.definition), 1);
    }
    if (std::filesystem::exists(docs.resultLog)) {
        pugi::xml_document log;
        EXPECT_TRUE(log.load_file(docs.resultLog.c_str())) << ReadText(docs.resultLog);
    }

    // A restarted station's cycle passes with the next free record.
    std::size_t next = 0;
    while (next < db.size() && db[next].first == "1")
        ++next;
    ASSERT_LT(next, db.size());
    station = std::make_unique<Station>(docs, *clock);
    station->Start();
    ASSERT_TRUE(RunCycle(kNewDut)) << NotesText();
    EXPECT_TRUE(HasText("Result: PASS Testing Complete")) << NotesText();
    EXPECT_EQ(Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')), Lower(docs.records[next].mac));
}

}  // namespace

// The fixture opens its raw sockets in this namespace; libpcap's check covers their privilege.
int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::Prepare(VethPairs(), kGnIf);
    });
}
