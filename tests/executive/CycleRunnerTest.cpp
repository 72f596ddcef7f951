// One test cycle on a scripted executive state and scripted module steps: the calls of each
// cycle in their order (the steps STOP reads included), what it tells the window, which request
// flags it clears, and where the operator's STOP ends it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/executive/CycleRunner.h"
#include "Dyx/executive/devices/DeviceRecords.h"
#include "Dyx/executive/ports/TestModule.h"
#include "executive/DeviceEntry.h"
#include "testing/SuiteFakes.h"

using suitefake::FakeNotices;
using suitefake::kDut;
using suitefake::Notice;
using Lines = std::vector<std::string>;

namespace {

// These three version strings steer which updater the runner calls. In the rows below an entry
// built with kOperational leads to a firmware update, kSoftloader to the softloader update and
// kBootLoader to the boot loader update.
const std::string kOperational = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
const std::string kSoftloader = "ZEV2180-SFLD-1-0-7";
const std::string kBootLoader = "BootLoader";
const std::string kMac = kDut.ToString();
// The expected lines in the table spell this id out as a literal 7, so a change here has to be
// made there too.
constexpr std::uint64_t kUpdate = 7;


// The state and the steps log into one list, so that a test sees their order.
class ScriptedCycle final : public ICycleState, public ICycleDevices, public ICycleSteps {
public:
    // Returned by value, so a flag cleared through ClearRequestFlags shows only to a caller that
    // asks for the request again.
    CycleRequest GetRequest() const override { return request; }
    // Logs the names of the flags it was asked to clear, in the fixed order update, personalise,
    // tests. A call with (false, true, true) gives "clear personalise tests". The update id stays
    // as it was even when the update flag goes.
    void ClearRequestFlags(bool update, bool personalise, bool runTests) override
    {
        Log("clear" + std::string(update ? " update" : "") + (personalise ? " personalise" : "") +
            (runTests ? " tests" : ""));
        if (update)
            request.update = 0;
        if (personalise)
            request.personalise = 0;
        if (runTests)
            request.runTests = 0;
    }
    void SetCycleStep(CycleStep step) override { Log("step " + std::to_string(static_cast<int>(step))); }
    // Plays the gate between two steps. A STOP scripted in stopBefore is pressed first and the
    // cancel word is read after it, so the step it names is refused at once. A refused step logs
    // "step N refused" and never reaches SetCycleStep, which is how a row tells an entered step
    // from one that was held back.
    bool EnterStep(CycleStep step) override
    {
        if (stopBefore && *stopBefore == step)
            Press();
        if (cancel.load() == 1) {
            Log("step " + std::to_string(static_cast<int>(step)) + " refused");
            return false;
        }
        SetCycleStep(step);
        return true;
    }
    void EndCycleStep() override { Log("end step"); }
    void set_ExecState(std::uint32_t state) override { Log("state " + std::to_string(state)); }
    void ResetStartEvent() override { Log("start taken"); }
    void SelectDutSide() override { Log("DUT side"); }
    CMAC_ADDR get_DutMacAddress() const override { return dutMac; }
    std::shared_ptr<const CDevice> get_DutEntry() const override { return entry; }
    std::int32_t get_GoldenNodeDeviceId() const override { return goldenNodeId; }
    // A scripted find also replaces entry, so get_DutEntry agrees with what was returned here.
    // With departedFound null the caller gets its own snapshot back and entry is unchanged.
    std::shared_ptr<const CDevice> FindDepartedDut(const std::shared_ptr<const CDevice>& snapshot) override
    {
        Log("departed " + snapshot->GetMacAddr().ToString());
        if (departedFound)
            entry = departedFound;
        return departedFound ? departedFound : snapshot;
    }
    void RecordDeviceTypes(std::uint32_t dut, std::uint32_t goldenNode) override
    {
        Log("types " + std::to_string(dut) + " " + std::to_string(goldenNode));
    }

    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        // The three updaters share updateResult and differ in their log text, so the log shows
        // which one was chosen and under which MAC and id.
        return Step("softloader update " + dut.ToString() + " " + std::to_string(updateId), updateResult);
    }
    std::int32_t UpdateBootloaderDevice(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        return Step("boot loader update " + dut.ToString() + " " + std::to_string(updateId), updateResult);
    }
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& dut, std::uint64_t updateId, std::uint8_t commit,
                                      std::int32_t writeOption) override
    {
        // Commit and write option go into the line as well. With update id 7, commit 3 and write
        // option 1 it ends in " 7 3 1", which is what kFirmwareUpdate expects.
        return Step("firmware update " + dut.ToString() + " " + std::to_string(updateId) + " " +
                        std::to_string(commit) + " " + std::to_string(writeOption),
                    updateResult);
    }
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& dut, std::uint64_t updateId) override
    {
        return Step("personalise " + dut.ToString() + " " + std::to_string(updateId), personaliseResult);
    }
    // A fixed text that comes back as the detail of the expected error notices, which shows that
    // the runner passes the module's reason on to the window.
    std::string ProgrammingStatusMessage() const override { return "the module's reason"; }
    void PrintLabel() override { Log("label"); }
    // The return value and GetSuiteResult are scripted apart: suiteReturn says whether the suite
    // could run at all, suiteWord how the DUT did. A word of 1 alone gives FAIL; a return of -1
    // with it also gives the cycle-stopped notice.
    std::int32_t ExecuteTestSuite() override { return Step("suite", suiteReturn); }
    void ApplySmartCouplingDefaults() override { Log("coupling"); }
    std::uint32_t GetSuiteResult() const override { return suiteWord; }

    void Log(std::string line) { log.push_back(std::move(line)); }
    // The press is noted twice because cancel is open to the runner while pressed is not. The test
    // compares the two at the end to see that the runner left the word alone.
    void Press()
    {
        cancel.store(1);
        pressed = true;
    }
    std::int32_t Step(std::string line, std::int32_t result)
    {
        // rfind with position 0 matches only at the start of the line, so "firmware update" fits
        // the full line with its MAC and numbers. An empty stopDuring would match every line,
        // hence the second check. The press comes before the return, so the runner finds STOP set
        // as soon as the step is over, while the step itself still completes with its scripted
        // result.
        if (line.rfind(stopDuring, 0) == 0 && !stopDuring.empty())
            Press();
        Log(std::move(line));
        return result;
    }

    // By default the cycle asks for everything: update 7, the suite and the personalisation. Rows
    // only switch off what they don't want. The values are positional, so they depend on the
    // member order of CycleRequest.
    CycleRequest request{kUpdate, 0, 1, 1, 1};
    std::shared_ptr<const CDevice> entry = DeviceEntry(kDut, kOperational);
    std::shared_ptr<const CDevice> departedFound;
    CMAC_ADDR dutMac = kDut;
    std::int32_t goldenNodeId = 5;
    // Zero is success for the three results below; rows script a failure with a negative value.
    std::int32_t updateResult = 0;
    std::int32_t personaliseResult = 0;
    std::int32_t suiteReturn = 0;
    // Zero is a pass. Rows set 1 for a failed suite, or the module's in-progress and cancelled
    // values for one that was stopped.
    std::uint32_t suiteWord = 0;
    // The step (by the start of its line) during which the operator presses STOP.
    std::string stopDuring;
    // The step that the operator's STOP came just before.
    std::optional<CycleStep> stopBefore;
    // Handed to the runner and also read by EnterStep, so a press counts both during a step and
    // between two steps.
    std::atomic<std::uint32_t> cancel{0};
    bool pressed = false;
    Lines log;
};

// Puts a notice into one line, such as "queue N text | detail", with N the numeric type and the
// bar left out when there is no detail. The way of sending is part of the line, so a notice that
// is posted where it should be queued fails the comparison.
std::string Said(Notice::Way way, NotificationType type, const std::string& text, const std::string& detail = "")
{
    const char* how = way == Notice::Way::Queue ? "queue " : way == Notice::Way::Post ? "post " : "now ";
    return how + std::to_string(TypeValue(type)) + " " + text + (detail.empty() ? "" : " | " + detail);
}

std::string Queued(NotificationType type, const std::string& text, const std::string& detail = "")
{
    return Said(Notice::Way::Queue, type, text, detail);
}

std::string Posted(NotificationType type, const std::string& text, const std::string& detail = "")
{
    return Said(Notice::Way::Post, type, text, detail);
}

// Renders the recorded notices in the same format as the expected ones, in the order they were
// given, so that a mismatch prints as readable text.
Lines SaidOf(const FakeNotices& notices)
{
    Lines out;
    for (const Notice& n : notices.Notices())
        out.push_back(Said(n.way, static_cast<NotificationType>(n.type), n.text, n.detail));
    return out;
}

// The lines of a cycle's start and end around the lines of its steps.
Lines Cycle(Lines steps)
{
    // Every row is wrapped this way, the failed and cancelled ones too: however a cycle ends, it
    // must still end its step and go back to state 3.
    Lines all{"state 4", "start taken", "DUT side"};
    all.insert(all.end(), steps.begin(), steps.end());
    all.insert(all.end(), {"end step", "state 3"});
    return all;
}

// The numbers are the values of the CycleStep enumerators as ScriptedCycle logs them; renumbering
// the enum means changing these lines.
const std::string kUpdateStep = "step 2";
const std::string kSuiteStep = "step 3";
const std::string kPersonaliseStep = "step 4";
const std::string kFinishing = "step 5";
const std::string kFirmwareUpdate = "firmware update " + kMac + " 7 3 1";
const std::string kPersonalise = "personalise " + kMac + " 7";
// The device types are recorded before the suite runs, and the coupling defaults are applied after
// it even when the suite fails or could not run.
const Lines kSuite{kSuiteStep, "types 4 5", "suite", "coupling"};
const std::string kPass = Queued(NotificationType::TestSuitePassed, "Result: PASS Testing Complete");
const std::string kFail = Queued(NotificationType::TestSuiteFailed, "Result: FAIL Testing Complete");
// Expected when a step fails and ends the cycle. An operator's STOP is told by a status text or
// the START button instead, without this notice.
const std::string kStopped = Queued(NotificationType::TestCycleStopped, "");
// The START text is expected as posted when STOP came during the suite and as queued when it came
// at another point.
const std::string kStartQueued = Queued(NotificationType::StartStopText, "START");
const std::string kStartPosted = Posted(NotificationType::StartStopText, "START");

// Joins step groups into one list, so that a row can mix single lines with a shared block such as
// kSuite.
Lines Cat(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The script changes a ScriptedCycle that starts from its defaults; log and said are then compared
// whole, so an extra call or notice fails the row just as a missing one does.
struct CycleRow {
    const char* name;
    std::function<void(ScriptedCycle&)> script;
    Lines log;
    Lines said;
};

// The rows copy the constants above when the table is initialised. Within one source file that
// runs from top to bottom, so a constant used here has to be defined before the table.
const CycleRow kCycles[] = {
    {"update, suite, personalisation and label", [](ScriptedCycle&) {},
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {kPersonaliseStep, kPersonalise, "label", kFinishing}})),
     {kPass}},
    {"a softloader is updated under its entry's MAC, and only updated",
     [](ScriptedCycle& c) { c.entry = DeviceEntry(kDut, kSoftloader); },
     Cycle({kUpdateStep, "softloader update " + kMac + " 7", kFinishing}), {kFail}},
    {"a boot loader is updated under the DUT MAC",
     [](ScriptedCycle& c) {
         c.entry = DeviceEntry(kDut, kBootLoader);
         // Without tests there is no verdict to give, so this row expects no notice at all. The
         // softloader row above keeps the flag and gets FAIL, since its suite never ran.
         c.request.runTests = 0;
     },
     Cycle({kUpdateStep, "boot loader update " + kMac + " 7", kFinishing}), {}},
    {"no update without its flag or its id",
     [](ScriptedCycle& c) {
         // The update flag is still set here; an id of 0 alone is enough to keep the update step
         // from being entered.
         c.request.updateId = 0;
         c.request.personalise = 0;
     },
     Cycle(Cat({kSuite, {kFinishing}})), {kPass}},
    {"a failed firmware update ends the cycle",
     [](ScriptedCycle& c) { c.updateResult = -3; },
     Cycle({kUpdateStep, kFirmwareUpdate, kFinishing}),
     {Posted(NotificationType::Busy, "ERROR: Firmware Update Failed.", "the module's reason"), kFail, kStopped}},
    {"a device that cannot be tested is neither updated, tested nor personalised",
     [](ScriptedCycle& c) { c.entry = DeviceEntry(kDut, kOperational, 6); },
     Cycle({kUpdateStep, kFinishing}),
     {Queued(NotificationType::ErrorDetail, "ERROR", "ERROR: Only PX3500 devices can be tested."), kFail}},
    {"a failed suite is not personalised", [](ScriptedCycle& c) { c.suiteWord = 1; },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {kFinishing}})), {kFail}},
    {"a suite that could not run ends the cycle",
     [](ScriptedCycle& c) {
         c.suiteReturn = -1;
         c.suiteWord = 1;
     },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {kFinishing}})), {kFail, kStopped}},
    {"a personalisation that fails after a good suite fails the DUT",
     [](ScriptedCycle& c) { c.personaliseResult = -2; },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {kPersonaliseStep, kPersonalise, kFinishing}})),
     {kFail, kStopped}},
    {"without tests the last suite's result does not hold the personalisation back",
     [](ScriptedCycle& c) {
         c.request.runTests = 0;
         // Plays a failed result left by an earlier suite. The runner may heed the word only when
         // this cycle asked for tests, or the personalisation would be held back for no reason.
         c.suiteWord = 1;
     },
     Cycle({kUpdateStep, kFirmwareUpdate, kPersonaliseStep, kPersonalise, "label", kFinishing}), {}},
    {"a personalisation without tests that fails says so",
     [](ScriptedCycle& c) {
         c.request.runTests = 0;
         // With no suite verdict to turn into FAIL, the failure has to be told by a notice of its
         // own that carries the module's reason.
         c.personaliseResult = -2;
     },
     Cycle({kUpdateStep, kFirmwareUpdate, kPersonaliseStep, kPersonalise, kFinishing}),
     {Posted(NotificationType::TestCycleReady, "ERROR: DUT Personalization FAILED.", "the module's reason"),
      kStopped}},
    {"a DUT that left the map is asked for again and updated as found",
     [](ScriptedCycle& c) {
         // The broadcast address plays a DUT that is no longer known by its MAC. The expected
         // lines still carry kMac, so the search and the update must take the address from the
         // entry.
         c.dutMac = CMAC_ADDR::Broadcast();
         c.entry = DeviceEntry(kDut, kSoftloader);
         // A separate object from entry, although built alike, because FindDepartedDut treats a
         // null here as nothing found.
         c.departedFound = DeviceEntry(kDut, kSoftloader);
         c.request.runTests = 0;
     },
     Cycle({"departed " + kMac, kUpdateStep, "softloader update " + kMac + " 7", kFinishing}), {}},

    // The operator's STOP, by the step it came in.
    {"STOP during the update ends the cycle after it",
     [](ScriptedCycle& c) { c.stopDuring = "firmware update"; },
     Cycle({kUpdateStep, kFirmwareUpdate, "clear personalise tests", kFinishing}),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled after the Firmware Update."), kStartQueued}},
    {"STOP during a softloader update too",
     [](ScriptedCycle& c) {
         c.entry = DeviceEntry(kDut, kSoftloader);
         // The same device without a STOP ends in FAIL. Here the test request is cleared on the
         // way out, so only the cancel text and START are expected.
         c.stopDuring = "softloader update";
     },
     Cycle({kUpdateStep, "softloader update " + kMac + " 7", "clear personalise tests", kFinishing}),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled after the Firmware Update."), kStartQueued}},
    {"STOP between the suite's tests",
     [](ScriptedCycle& c) {
         c.stopDuring = "suite";
         // The word still says in progress, so tests were left over when STOP came. That gives
         // "Testing Cancelled", where the next row, with a finished and passing suite, names the
         // suite as the last step done.
         c.suiteWord = ITestModule::kInProgress;
     },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {"clear personalise", kFinishing}})),
     {Posted(NotificationType::StatusText, "Testing Cancelled"), kStartPosted, kFail}},
    {"STOP after the suite's last test: the DUT that was not personalised does not pass",
     [](ScriptedCycle& c) { c.stopDuring = "suite"; },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {"clear personalise", kFinishing}})),
     {Posted(NotificationType::StatusText, "Test Cycle Cancelled after the Test Suite."), kStartPosted, kFail}},
    {"STOP that the test module's own stop ended",
     [](ScriptedCycle& c) {
         c.stopDuring = "suite";
         // With the cancelled word the runner adds no status text of its own; START and the FAIL
         // verdict are all it tells.
         c.suiteWord = ITestModule::kCancelled;
     },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {"clear personalise", kFinishing}})), {kStartPosted, kFail}},
    {"STOP during the personalisation lets it complete",
     [](ScriptedCycle& c) { c.stopDuring = "personalise"; },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite, {kPersonaliseStep, kPersonalise, "label", kFinishing}})),
     {kPass, kStartQueued}},

    // The operator's STOP between two steps: the next step is not entered.
    {"STOP before the update: nothing runs",
     [](ScriptedCycle& c) { c.stopBefore = CycleStep::Update; },
     Cycle({kUpdateStep + " refused", "clear personalise tests", kFinishing}),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled before it began."), kStartQueued}},
    {"STOP after the update's look keeps the suite from starting",
     [](ScriptedCycle& c) { c.stopBefore = CycleStep::TestSuite; },
     Cycle({kUpdateStep, kFirmwareUpdate, kSuiteStep + " refused", "clear personalise tests", kFinishing}),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled after the Firmware Update."), kStartQueued}},
    {"STOP before a suite without an update",
     [](ScriptedCycle& c) {
         // No step was completed before the refusal, so the text says the cycle never began. With
         // the update done first, the same STOP reads "after the Firmware Update".
         c.request.update = 0;
         c.stopBefore = CycleStep::TestSuite;
     },
     Cycle({kSuiteStep + " refused", "clear personalise tests", kFinishing}),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled before it began."), kStartQueued}},
    {"STOP after the suite's look takes no MAC record and does not pass",
     [](ScriptedCycle& c) { c.stopBefore = CycleStep::Personalisation; },
     Cycle(Cat({{kUpdateStep, kFirmwareUpdate}, kSuite,
                {kPersonaliseStep + " refused", "clear personalise tests", kFinishing}})),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled after the Test Suite."), kStartQueued}},
    {"STOP before a personalisation of its own",
     [](ScriptedCycle& c) {
         c.request.update = 0;
         c.request.runTests = 0;
         // With update and tests off, the personalisation is the first step, so refusing it also
         // counts as a cycle that never began.
         c.stopBefore = CycleStep::Personalisation;
     },
     Cycle({kPersonaliseStep + " refused", "clear personalise tests", kFinishing}),
     {Queued(NotificationType::StatusText, "Test Cycle Cancelled before it began."), kStartQueued}},
};

TEST(CycleRunner, EachCycleRunsItsStepsInOrderAndTellsItsOutcome)
{
    for (const CycleRow& row : kCycles) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, since a script changes the request, the results and the cancel
        // word, and the log only grows.
        ScriptedCycle cycle;
        row.script(cycle);
        FakeNotices notices;
        DYX_WM_MESSAGE record;
        record.Reset();
        // One object plays all three interfaces, which is what puts state calls and module steps
        // into a single ordered log.
        CCycleRunner runner(cycle, cycle, cycle, notices, cycle.cancel, record);
        runner.RunTestCycle();
        EXPECT_EQ(cycle.log, row.log);
        EXPECT_EQ(SaidOf(notices), row.said);
        // Checks both ways: a pressed STOP must still read 1 after the cycle, and a cycle without
        // one must not have set the word itself.
        EXPECT_EQ(cycle.cancel.load(), cycle.pressed ? 1u : 0u) << "only the next START clears the word";
    }
}

TEST(CycleRunner, ACancelledStartSaysWhereItEndedBeforeTheButtonComesBack)
{
    // Both ways of sending are tried, and the text and the button must go the same way. If one
    // were queued and the other posted, their order at the window would no longer be certain.
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued);
        ScriptedCycle cycle;
        FakeNotices notices;
        DYX_WM_MESSAGE record;
        record.Reset();
        CCycleRunner runner(cycle, cycle, cycle, notices, cycle.cancel, record);
        // Called directly, without RunTestCycle, as for a start that was cancelled before any
        // cycle ran.
        runner.EndCancelledCycle("Test Cycle Cancelled before it began.", queued);
        EXPECT_EQ(SaidOf(notices),
                  (Lines{Said(queued ? Notice::Way::Queue : Notice::Way::Post, NotificationType::StatusText,
                              "Test Cycle Cancelled before it began."),
                         queued ? kStartQueued : kStartPosted}));
        // Ending a cancelled start only talks to the window: it enters no step, sets no state and
        // clears no request flag, as each of those would have left a line.
        EXPECT_TRUE(cycle.log.empty());
    }
}

}  // namespace
