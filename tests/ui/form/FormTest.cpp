// The main form's START, STOP, option boxes, password settings, editors and close, with a fake
// executive on a fake clock: every wait is instant and counted.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "Dyx/ui/station/QtStandIns.h"

#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;
using namespace std::chrono_literals;

// Total time slept on the bench's fake clock so far, cut to whole milliseconds. It adds up over
// the whole life of the bench, so tests compare it with a sum of all the waits, such as 1000 +
// 30000 + 30000.
long SleptMs(const testclock::FakeClock& clock)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Slept()).count());
}

// findChild gives null for a name that no action in the frame carries, and the callers use the
// result without a check, so the name must match the action's object name exactly.
QAction* Command(const CFormBench& bench, const char* name) { return bench.frame->findChild<QAction*>(name); }

// Every option and both packages chosen, on a DUT in its boot loader (any package fits it).
void ChooseEverything(CFormBench& bench)
{
    // Each list is chosen from after its own box is clicked, because a list is greyed while its
    // box is unchecked. The first package goes to the Golden Node and the second to the DUT, so
    // that the two can be told apart in the recorded cycle call.
    bench.Click("UpdateFirmware");
    bench.Select("PackageList", 1);
    bench.Click("UpdateMac");
    // This must come before the GN box: that box takes clicks only while Run Test Suite is
    // checked.
    bench.Click("RunTests");
    bench.Click("UpdateGnFirmware");
    bench.Select("GnPackageList", 0);
}

// The cycles a START handed to the executive.
int Cycles(const CFakeFormExecutive& exec)
{
    int n = 0;
    // rfind with position 0 can match only at the start of the string, so this is a prefix test. A
    // call counts whatever packages and options follow the word, and also when the executive then
    // refuses the cycle.
    for (const std::string& call : exec.Calls())
        n += call.rfind("cycle", 0) == 0 ? 1 : 0;
    return n;
}

// Follows one START from the click to the handed-over cycle, then a second START on the same
// executive. The first must make, register and power things up once; the second must skip all that
// and still reload its settings before the cycle.
TEST(FormStart, TheFirstStartCreatesTheExecutiveOnceAndHandsOnTheCycle)
{
    // The station folder comes first: the form reads its files while the bench is being built, and
    // as locals are destroyed in reverse order the folder outlives the form.
    CFormStation station;
    CFormBench bench;
    // START makes the executive, so there is no object to set up yet. This hook holds the answers
    // the new one will give. With pollsUntilFound at 3 the devices are found on the fourth poll,
    // one more than the number says.
    bench.prepare = [](CFakeFormExecutive& e) {
        e.dutFirmware = "BootLoader";
        e.pollsUntilFound = 3;
    };
    ChooseEverything(bench);
    // A recognisable NMK typed by hand: the call list below must contain exactly this text, which
    // shows that START hands on the field's content and not a newly made one.
    bench.Child<QLineEdit>("NmkEdit")->setText("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    ASSERT_TRUE(bench.Start()->isEnabled());
    bench.Click("Start");

    ASSERT_NE(bench.executive, nullptr);
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
    // The order is part of the check: registering comes before the power, the reload before the
    // limits and the NMK, and the cycle last. In "cycle 22 111 gn 11", 22 belongs to the second
    // DUT package, the three digits are update, personalisation and tests, and the last 11 belongs
    // to the first GN package.
    EXPECT_EQ(bench.executive->Calls(),
              (std::vector<std::string>{"exec state 5", "register", "power 16 at 1000 ms", "run state 3", "reload",
                                        "limits TestDefinition_2480.xml", "nmk 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                                        "sync 0", "sync 1", "cycle 22 111 gn 11"}));
    EXPECT_EQ(bench.form->ClientId(), bench.executive->ClientId());
    EXPECT_NE(bench.form->ClientId(), 0u);
    // 1 s after registering, four 2-s polls, 2 s before the details.
    EXPECT_EQ(SleptMs(bench.clock), 1000 + 4 * 2000 + 2000);

    // Once the cycle is handed over the same button serves as STOP, so it is enabled again while
    // the option boxes stay greyed.
    EXPECT_EQ(bench.Start()->text(), "STOP");
    EXPECT_TRUE(bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_FALSE(bench.Box(box)->isEnabled()) << box;
    // The GN update is good for one START: handing over the cycle unchecks its box. The second
    // START below therefore ends in "gn 0" although nobody clicked the box.
    EXPECT_FALSE(bench.Box("UpdateGnFirmware")->isChecked());
    EXPECT_FALSE(bench.List("GnPackageList")->isEnabled());
    EXPECT_EQ(bench.Label("GnType"), "ZEV/PX2480");
    EXPECT_EQ(bench.Label("GnMac"), "02:E3:D7:20:00:01");
    EXPECT_EQ(bench.Label("GnFw"), "ZEV2480-MAC-5-1-5121-01-3954-20110421-FINAL-B");
    EXPECT_EQ(bench.Label("DutType"), "Line adapter");
    EXPECT_EQ(bench.Label("DutMac"), "02:E3:D7:20:00:02");
    EXPECT_EQ(bench.Label("DutFw"), "BootLoader");
    ASSERT_EQ(bench.Child<QTableWidget>("ResultsList")->rowCount(), 3);
    // The columns are name, status, the two limits and the measured rate. Before a test has run,
    // the status is IDLE and the rate is four dashes, while the limits from the definition file
    // are already there.
    EXPECT_EQ(bench.Cell(1, 0), "Rx 10 dB");
    EXPECT_EQ(bench.Cell(1, 1), "IDLE");
    EXPECT_EQ(bench.Cell(1, 2), "90");
    EXPECT_EQ(bench.Cell(1, 3), "180");
    EXPECT_EQ(bench.Cell(1, 4), "----");

    // While the cycle runs, the editors whose after-steps reload what it uses stay closed.
    bench.frame->UpdateEditorCommands();
    EXPECT_FALSE(Command(bench, "DyxSetup")->isEnabled());
    EXPECT_FALSE(Command(bench, "ViVuroruv")->isEnabled());
    EXPECT_FALSE(Command(bench, "UpdateEditor")->isEnabled());
    EXPECT_TRUE(Command(bench, "TestSuiteEditor")->isEnabled());

    // The cycle ends; the next START reuses the executive.
    bench.PostFromThread([&] { bench.executive->Notify(6, -1, "Ready"); });
    // Notification 6 ends a cycle that has no verdict. It comes from another thread, as the
    // executive's do, and has to give START back before the next click, or that click would be
    // taken as STOP.
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(Command(bench, "DyxSetup")->isEnabled());
    bench.executive->ClearCalls();
    bench.Click("Start");
    EXPECT_EQ(bench.created, 1);
    ASSERT_FALSE(bench.executive->Calls().empty());
    // With the executive already made, the first recorded call is the reload: no state change, no
    // registering and no power call comes before it.
    EXPECT_EQ(bench.executive->Calls().front(), "reload");
    EXPECT_EQ(bench.executive->Calls().back(), "cycle 22 111 gn 0") << "the GN box was unchecked by the first START";
}

// One way START can be turned down. The station hook runs before the form exists, the executive
// hook when START makes the executive, and choose once the form is up, so each row spoils one
// thing at the moment it would really be wrong.
struct Refusal {
    const char* name;
    std::function<void(CFormStation&)> station;
    std::function<void(CFakeFormExecutive&)> executive;
    // Called without a check, so each row has to set it; the two hooks above may be left empty.
    std::function<void(CFormBench&)> choose;
    const char* text;  // the start of the box's text; empty: no box
    const char* caption;
    // False in just one row, the one with no configuration file. After the other refusals the
    // operator can put things right and press START again.
    bool startEnabled;
    const char* startText;
};

// Each row gets its own folder and form, so no refusal is coloured by an earlier one. Besides the
// box and the button, the test checks that the cycle call is reached in the one row where the
// executive itself refuses it.
TEST(FormStart, EachRefusalShowsItsMessageAndLeavesItsControls)
{
    const auto tests = [](CFormBench& b) { b.Click("RunTests"); };
    // Chooses the first package without setting the DUT's firmware. The fake's usual DUT is not in
    // its boot loader, and this package does not fit it, which is what the row PackageDoesNotFit
    // relies on.
    const auto update = [](CFormBench& b) {
        b.Click("UpdateFirmware");
        b.Select("PackageList", 0);
    };
    const std::vector<Refusal> cases = {
        {"NoConfiguration", [](CFormStation& s) { std::filesystem::remove(s.Path("Configuration.xml")); }, {}, tests,
         "Configuration.xml is not present.", "Dyx", false, "START"},
        {"NoPackage", {}, {}, [](CFormBench& b) { b.Click("UpdateFirmware"); },
         "Please select the Firmware Update Package from the list.", "Dyx", true, "START"},
        {"NoGnPackage", {}, {}, [](CFormBench& b) {
             // The tests are chosen first because the GN box is greyed without them. No GN package
             // is selected, and that is the omission START has to name.
             b.Click("RunTests");
             b.Click("UpdateGnFirmware");
         },
         "Please select the GN Firmware Update Package from the list.", "Dyx", true, "START"},
        {"NoDefinitionPath",
         [](CFormStation& s) {
             // Changing params alone does nothing for the form, which reads the file;
             // WriteConfiguration puts the emptied path there before the bench is built.
             s.params.TestDefinitionFilePath.clear();
             s.WriteConfiguration();
         },
         {}, tests, "The station configuration ", "Dyx - Error", true, "START"},
        {"UnreadableDefinition", [](CFormStation& s) { s.Write("TestDefinition_2480.xml", "<TestSuite/>"); }, {}, tests,
         "The test definition ", "Dyx - Error", true, "START"},
        {"NoNmk", {}, {}, [](CFormBench& b) {
             b.Click("RunTests");
             b.Child<QLineEdit>("NmkEdit")->clear();
         },
         "Please select Device NMK", "Dyx - Error", true, "START"},
        {"WrongCombination",
         [](CFormStation& s) { s.Write("TestDefinition_2480.xml", DefinitionText("PX3500", {{"a", 1, 2}})); }, {},
         tests, "Select valid GN & DUT device combination.", "Dyx", true, "START"},
        {"NoDevices", {}, [](CFakeFormExecutive& e) { e.pollsUntilFound = -1; }, tests, "GN/DUT is not detected",
         "Dyx - Error", true, "START"},
        {"WrongGoldenNode", {}, [](CFakeFormExecutive& e) { e.gnId = 4; }, tests,
         "Incorrect GN is connected to the Dyx.", "Dyx - Error", true, "START"},
        {"PackageDoesNotFit", {}, {}, update, "Invalid Firmware Update Package Selected for the DUT.", "Dyx", true,
         "START"},
        {"CycleRefused", {}, [](CFakeFormExecutive& e) { e.startResult = -1; }, tests, "", "", true, "START"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        if (c.station)
            c.station(station);
        CFormBench bench;
        bench.prepare = c.executive;
        c.choose(bench);
        // Click runs START's waits through to their end, so what is read next is the final state.
        // Press, used further down, returns while START is still waiting.
        bench.Click("Start");
        const auto shown = bench.boxes->Shown();
        // An empty text marks the cycle the executive turned down with -1: START comes back
        // without a box.
        if (*c.text == '\0') {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].m_Text.rfind(c.text, 0), 0u) << shown[0].m_Text;
            EXPECT_EQ(shown[0].m_Caption, c.caption);
        }
        EXPECT_EQ(bench.Start()->isEnabled(), c.startEnabled);
        EXPECT_EQ(bench.Start()->text().toStdString(), c.startText);
        bool cycled = false;
        // Refusals that come before the executive is made leave this null, and then no cycle can
        // have been handed over.
        if (bench.executive)
            for (const std::string& call : bench.executive->Calls())
                cycled = cycled || call.rfind("cycle", 0) == 0;
        // Equal to the empty text on purpose: with startResult at -1 the call is made and recorded
        // before it is refused, while in the rows with a message START must stop before making it.
        EXPECT_EQ(cycled, *c.text == '\0');
    }
}

// A file that is there but cannot be used is named, with its path and the reason, when the
// form starts; START then asks for nothing it cannot have. A configuration named once in a box
// is not named in a second one at START: START's refusal names it on the status list. A
// catalogue's reason, which the reader's box does not give, stays on the status list.
TEST(FormStart, BrokenFilesAreNamedWithTheirPathAndReason)
{
    // A file that exists but cannot be used, and what is said about it twice: once when the form
    // starts and once at START. In startSays a null pointer and an empty string mean different
    // things, so the loop tests the pointer before it looks at the first character.
    struct Broken {
        const char* name;
        const char* file;
        const char* text;
        const char* reason;
        // What START says in a box; empty: in no box, on the status list; none where START
        // needs nothing of the file.
        std::function<void(CFormBench&)> choose;
        const char* startSays;
        bool startEnabled;
    };
    const auto tests = [](CFormBench& b) { b.Click("RunTests"); };
    const auto update = [](CFormBench& b) { b.Click("UpdateFirmware"); };
    const auto gnUpdate = [](CFormBench& b) {
        b.Click("RunTests");
        b.Click("UpdateGnFirmware");
    };
    // Two different kinds of broken: the first stops in the middle of a tag and fails in the
    // parser, the second is good XML with a foreign root element. Each must be reported with its
    // own reason.
    const char* const notXml = "<?xml version='1.0'?>\r\n<Dyx><Version>1</Vers";
    const char* const otherRoot = "<?xml version='1.0'?>\r\n<Other/>\r\n";
    const std::vector<Broken> cases = {
        {"configuration not XML", "Configuration.xml", notXml, "not well-formed XML", tests, "", false},
        {"configuration of another kind", "Configuration.xml", otherRoot, "not a station configuration", tests, "",
         false},
        {"catalogue not XML, a package wanted", "Updates.xml", notXml, "not well-formed XML", update,
         "No update package can be chosen: Cannot read the update catalogue ", true},
        {"catalogue of another kind, a GN package wanted", "Updates.xml", otherRoot, "not an update catalogue",
         gnUpdate, "No update package can be chosen: ", true},
        {"catalogue not XML, no package wanted", "Updates.xml", notXml, "not well-formed XML", tests, nullptr, true},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        // Written before the bench is built, so that the form meets the broken file as it starts.
        station.Write(c.file, c.text);
        const std::string path = station.Path(c.file);
        const bool configuration = std::string(c.file) == "Configuration.xml";
        CFormBench bench;
        // At start-up.
        const std::vector<std::string> atStartup = bench.BoxTexts();
        // One box at start-up for either file. For the configuration it holds both path and
        // reason; for the catalogue those two are looked for on the status list instead.
        ASSERT_EQ(atStartup.size(), 1u);
        if (configuration) {
            EXPECT_NE(atStartup[0].find(path), std::string::npos) << atStartup[0];
            EXPECT_NE(atStartup[0].find(c.reason), std::string::npos) << atStartup[0];
            EXPECT_EQ(bench.boxes->Shown()[0].m_Caption, "Dyx - Error");
            EXPECT_EQ(bench.StatusLines(), std::vector<std::string>{});
        } else {
            const std::vector<std::string> lines = bench.StatusLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        }
        // Holds for both files: without a readable configuration the package list is empty as
        // well.
        EXPECT_EQ(bench.List("PackageList")->count(), 0);

        // At START.
        c.choose(bench);
        bench.Click("Start");
        const std::vector<std::string> texts = bench.BoxTexts();
        // Null: nothing chosen needs the catalogue, so START goes through to a running cycle and
        // the only box is still the one from start-up.
        if (!c.startSays) {
            EXPECT_EQ(texts.size(), 1u) << texts.back();
            ASSERT_NE(bench.executive, nullptr);
            EXPECT_EQ(bench.Start()->text(), "STOP");
            continue;
        }
        EXPECT_EQ(bench.Start()->isEnabled(), c.startEnabled);
        EXPECT_EQ(bench.executive, nullptr);
        // Empty string: START is refused without a second box, and the last status line repeats
        // the start-up box word for word.
        if (*c.startSays == '\0') {
            EXPECT_EQ(texts.size(), 1u) << texts.back();
            ASSERT_FALSE(bench.StatusLines().empty());
            EXPECT_EQ(bench.StatusLines().back(), atStartup[0]);
            continue;
        }
        // The start-up box and START's own. The second has to give the real cause with path and
        // reason; asking the operator to select a package, as START does when none is chosen,
        // would send him to an empty list.
        ASSERT_EQ(texts.size(), 2u);
        const std::string& said = texts[1];
        EXPECT_EQ(said.rfind(c.startSays, 0), 0u) << said;
        EXPECT_NE(said.find(path), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find("using the Update Editor."), std::string::npos) << "the menu's words: " << said;
        EXPECT_EQ(said.find("Please select the"), std::string::npos) << said;
        EXPECT_EQ(said.find("TestDefinition.xml"), std::string::npos) << said;
        EXPECT_EQ(bench.boxes->Shown()[1].m_Caption, "Dyx");
    }

    // A configuration that breaks after the start is named in the one box START shows.
    CFormStation station;
    // The order is turned round here: the form starts with a good configuration and the file
    // breaks afterwards. Nothing has been said about it yet, so START shows the box itself.
    CFormBench bench;
    station.Write("Configuration.xml", notXml);
    bench.Click("RunTests");
    bench.Click("Start");
    const std::vector<std::string> texts = bench.BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Cannot read the station configuration " + station.Path("Configuration.xml"), 0), 0u)
        << texts[0];
    EXPECT_EQ(bench.executive, nullptr);
}

TEST(FormStart, AnExecutiveThatCannotBeMadeEndsTheProgram)
{
    CFormStation station;
    CFormBench bench;
    // Differs from a refused setting, which leaves the station up for another try: with no
    // executive at all the form shows one box and asks for the program's end with kEndExitCode.
    bench.refuseExecutive = true;
    bench.Click("RunTests");
    bench.Click("Start");
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"could not create an instance of CDyxExec"});
    EXPECT_EQ(bench.endedWith, std::vector<int>{CDyxFormView::kEndExitCode});
}

// With KZTW set, START sets the switch board to mode 1, polls, and goes on to mode 2 if nothing
// was found. The first block lets both modes run out, the second makes setting the board fail.
TEST(FormStart, WithKztwTheSwitchGoesToSpiThenUart)
{
    CFormStation station;
    station.params.KZTW = 1;
    station.WriteConfiguration();
    {
        CFormBench bench;
        // With -1 the devices are not found on any poll, so both modes use up their full time.
        bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = -1; };
        bench.Click("RunTests");
        bench.Click("Start");
        EXPECT_EQ(bench.switchModes, (std::vector<std::int32_t>{1, 2}));
        // The pause after registering, then 15 polls of 2 s in each mode. The 2 s before reading
        // the device details are missing because no device was found.
        EXPECT_EQ(SleptMs(bench.clock), 1000 + 30000 + 30000);
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"GN/DUT is not detected"});
    }
    {
        CFormBench bench;
        bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = -1; };
        // The first setting of the board fails, so mode 2 is not tried, no polling follows, and
        // the program is ended with exit code 1.
        bench.switchResult = -1;
        bench.Click("RunTests");
        bench.Click("Start");
        EXPECT_EQ(bench.switchModes, std::vector<std::int32_t>{1});
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"Could not configure MX28."});
        EXPECT_EQ(bench.boxes->Shown()[0].m_Caption, "Dyx - Error");
        EXPECT_EQ(bench.endedWith, std::vector<int>{1});
    }
}

// A Brelo suite takes the update but not the personalisation, whatever the box says. The test
// looks at the cycle handed over, at the warnings, and at how the box behaves afterwards.
TEST(FormStart, AHybridSuiteIsNeverPersonalised)
{
    CFormStation station;
    // The configured type has to go with gnId 4 set below. With the type a station has by default,
    // the same id is refused as the wrong Golden Node and START would not get as far as the cycle.
    station.params.GoldenNodeDeviceType = "PX3500";
    station.WriteConfiguration();
    station.Write("TestDefinition_2480.xml", DefinitionText("Brelo", {{"a", 1, 2}}));
    CFormBench bench;
    bench.prepare = [](CFakeFormExecutive& e) {
        e.gnId = 4;
        e.dutFirmware = "BootLoader";
    };
    bench.Click("UpdateFirmware");
    bench.Select("PackageList", 0);
    bench.Click("UpdateMac");
    bench.Click("RunTests");
    bench.Click("Start");
    // The middle digit of 101 is the personalisation: 0, although UpdateMac was clicked. The
    // update and the tests keep their 1.
    EXPECT_EQ(bench.executive->Calls().back(), "cycle 11 101 gn 0");
    EXPECT_EQ(bench.StatusLines(), (std::vector<std::string>{"WARNING : For Brelo PIB only update will be done",
                                                             "WARNING : For Brelo 'Update DUT MAC Address and DAK' will be skipped",
                                                             "Waiting for the GN and the DUT"}));
    EXPECT_TRUE(bench.Box("UpdateMac")->isChecked()) << "the box keeps its state";
    // From now on the box does not stay checked.
    bench.PostFromThread([&] { bench.executive->Notify(6); });
    // The box is still checked, so the first click unchecks it. The second would check it again,
    // but the form now takes the check back, and both box and option end up off.
    bench.Click("UpdateMac");
    bench.Click("UpdateMac");
    EXPECT_FALSE(bench.Box("UpdateMac")->isChecked());
    EXPECT_FALSE(bench.form->PersonaliseOption());
}

// Asks for STOP twice in the same cycle. Cancel must leave everything running and STOP ready for
// another try; OK sends the cancel but leaves the button greyed until the executive says that the
// cycle is over.
TEST(FormStop, OkCancelsTheCycleCancelLeavesStopEnabled)
{
    CFormStation station;
    CFormBench bench;
    bench.Click("RunTests");
    bench.Click("Start");
    ASSERT_EQ(bench.Start()->text(), "STOP");
    bench.executive->ClearCalls();

    // Queued before the click, because the box is answered while the click is still being handled.
    bench.boxes->PushAnswer(MessageAnswer::Cancel);
    bench.Click("Start");
    ASSERT_EQ(bench.boxes->Count(), 1u);
    const MessageBoxRequest box = bench.boxes->Shown()[0];
    EXPECT_EQ(box.m_Text, "Cancelling the current Dyx operation will take few seconds to complete");
    EXPECT_EQ(box.m_Caption, "Dyx - Warning");
    EXPECT_EQ(box.m_Buttons, MessageButtons::OkCancel);
    EXPECT_EQ(box.m_Icon, MessageIcon::Error);
    // Declining reaches the executive in no way, not even as a query that would be recorded.
    EXPECT_TRUE(bench.executive->Calls().empty());
    // The cycle goes on and STOP is still there for the operator.
    EXPECT_EQ(bench.Start()->text(), "STOP");
    EXPECT_TRUE(bench.Start()->isEnabled());

    bench.boxes->PushAnswer(MessageAnswer::Ok);
    bench.Click("Start");
    EXPECT_EQ(bench.executive->Calls(), std::vector<std::string>{"cancel 1"});
    // The executive's notifications put the button back once the cycle has ended.
    EXPECT_EQ(bench.Start()->text(), "STOP");
    // The text still reads STOP while the button is greyed, so a second STOP cannot be sent while
    // the first is taking effect.
    EXPECT_FALSE(bench.Start()->isEnabled());
    bench.PostFromThread([&] {
        // Two separate messages: 227 brings the line for the status list, 231 carries the button's
        // new text. It is 231 that gives START back, and its own text does not appear on the list.
        bench.executive->Notify(227, -1, "Test Cycle Cancelled after the Firmware Update.");
        bench.executive->Notify(231, -1, "START");
    });
    EXPECT_EQ(bench.StatusLines().back(), "Test Cycle Cancelled after the Firmware Update.");
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(bench.Start()->isEnabled());
}

// A STOP that finds no cycle left (it ended while the question was open) gives START back.
TEST(FormStop, WithNoCycleLeftStartComesBack)
{
    CFormStation station;
    CFormBench bench;
    // The executive will answer the cancel by saying that there was no cycle to stop. No
    // notification follows in that case, so the form has to restore START and the boxes itself.
    bench.prepare = [](CFakeFormExecutive& e) { e.cycleToStop = false; };
    bench.Click("RunTests");
    bench.Click("Start");
    ASSERT_EQ(bench.Start()->text(), "STOP");
    bench.boxes->PushAnswer(MessageAnswer::Ok);
    bench.Click("Start");
    EXPECT_TRUE(bench.executive->Called("cancel 1"));
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_TRUE(bench.Box(box)->isEnabled()) << box;
}

// Closing switches the DUT off first and stops the executive after that; the other way round
// nothing would be left to carry out the power command. A further OnClose must not repeat either
// step.
TEST(FormClose, PowerOffThenStopOnce)
{
    CFormStation station;
    CFormBench bench;
    bench.frame->close();  // no executive yet: nothing to let go of
    CFormBench started;
    started.Click("RunTests");
    started.Click("Start");
    // The cycle has ended on the executive's side: nothing to ask about.
    started.executive->cycleUnderWay = false;
    started.executive->ClearCalls();
    started.frame->close();
    EXPECT_FALSE(started.frame->isVisible());
    // Called once more after the window has closed; the two calls counted below show that the
    // second one does nothing.
    started.form->OnClose();
    const auto calls = started.executive->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Compared by its beginning, because the recorded power call goes on with the time at which it
    // was made.
    EXPECT_EQ(calls[0].rfind("power 0", 0), 0u);
    EXPECT_EQ(calls[1], "stop 1");
}

// One click and the state expected right after it. The rows build on each other, so a row cannot
// be moved or taken out without working out the ones after it again.
struct OptionStep {
    const char* click;
    bool startEnabled;
    bool packageList;
    bool gnBox;
    bool update, personalise, runTests;
};

TEST(FormOptions, ClicksSetTheOptionsAndTheControls)
{
    CFormStation station;
    CFormBench bench;
    EXPECT_FALSE(bench.Start()->isEnabled()) << "until an option or a package is chosen";
    // A second click on the same name unchecks the box. START stays enabled as long as one option
    // is left: after the fifth row only the MAC update is on, and the sixth takes it away. The GN
    // box follows RunTests, and the package list follows UpdateFirmware.
    const std::vector<OptionStep> steps = {
        {"UpdateFirmware", true, true, false, true, false, false},
        {"RunTests", true, true, true, true, false, true},
        {"UpdateFirmware", true, false, true, false, false, true},
        {"UpdateMac", true, false, true, false, true, true},
        {"RunTests", true, false, false, false, true, false},
        {"UpdateMac", false, false, false, false, false, false},
    };
    for (const OptionStep& s : steps) {
        bench.Click(s.click);
        SCOPED_TRACE(s.click);
        EXPECT_EQ(bench.Start()->isEnabled(), s.startEnabled);
        EXPECT_EQ(bench.Start()->text(), "START");
        EXPECT_EQ(bench.List("PackageList")->isEnabled(), s.packageList);
        EXPECT_EQ(bench.Box("UpdateGnFirmware")->isEnabled(), s.gnBox);
        EXPECT_EQ(bench.form->UpdateOption(), s.update);
        EXPECT_EQ(bench.form->PersonaliseOption(), s.personalise);
        EXPECT_EQ(bench.form->RunTestsOption(), s.runTests);
    }
    // The GN list follows its box; unchecking the tests unchecks it.
    bench.Click("RunTests");
    bench.Click("UpdateGnFirmware");
    EXPECT_TRUE(bench.List("GnPackageList")->isEnabled());
    bench.Click("RunTests");
    EXPECT_FALSE(bench.Box("UpdateGnFirmware")->isChecked());
    EXPECT_FALSE(bench.List("GnPackageList")->isEnabled());
    // Choosing a package enables START; both lists hold the catalogue in order.
    EXPECT_EQ(bench.List("PackageList")->count(), 2);
    EXPECT_EQ(bench.List("GnPackageList")->itemText(1), "Package B");
    // All boxes are unchecked at this point, so it is the chosen package alone that enables START.
    bench.Select("PackageList", 1);
    EXPECT_TRUE(bench.Start()->isEnabled());
}

// The two settings and the default password, with the state of the NMK controls they lead to. The
// content "guid" stands for any newly made value, since that differs from run to run.
struct PasswordCase {
    const char* name;
    std::uint32_t enableEdit, autoGeneration;
    const char* defaultPassword;
    bool editShown, editEnabled, newNmkShown, labelShown;
    // "guid", "" or the text itself.
    const char* content;
};

TEST(FormPassword, TheNetworkPasswordSettingsShapeTheNmkControls)
{
    // The words random are spelt in three ways to show that case does not matter. NewNmk is hidden
    // where it would serve no purpose: when START makes the NMK, when it comes from the PIB, and
    // when a fixed pass phrase is set.
    const std::vector<PasswordCase> cases = {
        {"RandomEditable", 1, 0, "random", true, true, true, true, "guid"},
        {"RandomLocked", 0, 0, "RANDOM", true, false, true, true, "guid"},
        {"RandomGeneratedAtStart", 1, 1, "Random", true, true, false, true, ""},
        {"FromThePib", 1, 0, "UsePib", false, true, false, false, "guid"},
        {"PassPhrase", 0, 0, "Line secret 42", true, false, false, true, "Line secret 42"},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        station.params.NetworkPassword = std::make_unique<CNetworkPassword>(c.enableEdit, c.autoGeneration, c.defaultPassword);
        station.WriteConfiguration();
        CFormBench bench;
        QLineEdit* edit = bench.Child<QLineEdit>("NmkEdit");
        // isVisibleTo asks whether the control would show if the form did, so the answer does not
        // depend on the window being on screen.
        EXPECT_EQ(edit->isVisibleTo(bench.form), c.editShown);
        // A hidden field's enabled state means nothing to the operator, so the value in the UsePib
        // row is not compared.
        if (c.editShown) {
            EXPECT_EQ(edit->isEnabled(), c.editEnabled);
        }
        EXPECT_EQ(bench.Child<QPushButton>("NewNmk")->isVisibleTo(bench.form), c.newNmkShown);
        EXPECT_EQ(bench.Child<QLabel>("NmkLabel")->isVisibleTo(bench.form), c.labelShown);
        if (!c.labelShown)
            uitest::SaveScreenshot(*bench.frame, "form-nmk-from-the-pib");
        EXPECT_EQ(edit->echoMode(), QLineEdit::PasswordEchoOnEdit) << "the NMK is a secret";
        // 36 is the length of a GUID in text form: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(edit->maxLength(), 36);
        const std::string text = edit->text().toStdString();
        if (std::string(c.content) == "guid") {
            // The hyphens of a GUID stand at 8, 13, 18 and 23. The length and the two outer ones
            // are enough to tell it from an empty field or a pass phrase.
            EXPECT_TRUE(text.size() == 36 && text[8] == '-' && text[23] == '-') << text;
        } else {
            EXPECT_EQ(text, c.content);
        }
        // The field is empty until START when the NMK is generated there, so the length is looked
        // at again after a click.
        if (c.autoGeneration) {
            // Every START makes a new one.
            bench.Click("RunTests");
            bench.Click("Start");
            EXPECT_EQ(edit->text().size(), 36);
        }
    }
}

TEST(FormPassword, NewNmkWritesAFreshGuid)
{
    CFormStation station;
    CFormBench bench;
    QLineEdit* edit = bench.Child<QLineEdit>("NmkEdit");
    const QString before = edit->text();
    bench.Click("NewNmk");
    EXPECT_NE(edit->text(), before);
    EXPECT_EQ(edit->text().size(), 36);
    // Equal to its own lower-case copy, which means that no digit from A to F is in capitals.
    EXPECT_EQ(edit->text(), edit->text().toLower());
}

// Editors that record their calls; the builder may report a build and move the next MAC.
class CRecordingEditors final : public IStationEditors {
public:
    // Keeps a reference, not a copy: the form takes ownership of the editors, and the test goes on
    // reading the calls from its own vector.
    explicit CRecordingEditors(std::vector<std::string>& calls) : m_Calls(calls) {}
    void RunSetup(QWidget*, bool mayModify) override
    {
        m_Calls.push_back(std::string("setup ") + (mayModify ? "modify" : "view"));
        // Runs while the form is still waiting for the editor to return, as an operator's change
        // would. The form's step after the editor then finds the file already changed. Left empty,
        // it is skipped.
        if (duringSetup)
            duringSetup();
    }
    bool RunDbBuilder(QWidget*) override
    {
        m_Calls.push_back("builder");
        if (duringBuilder)
            duringBuilder();
        // What the form is told about a database build; it is a reason of its own to reset the
        // database, apart from any change in the file of the next MAC.
        return built;
    }
    void RunUpdateEditor(QWidget*) override { m_Calls.push_back("update editor"); }
    void RunTestSuiteEditor(QWidget*) override { m_Calls.push_back("suite editor"); }

    std::function<void()> duringSetup;
    std::function<void()> duringBuilder;
    bool built = false;

private:
    std::vector<std::string>& m_Calls;
};

TEST(FormEditors, AfterStepsReloadWhatTheEditorsChanged)
{
    CFormStation station;
    station.Write("NextMACAddr.txt", "00B052000001\r\n");
    CFormBench bench;
    std::vector<std::string> calls;
    auto editors = std::make_unique<CRecordingEditors>(calls);
    // The form owns the editors after the move, and this pointer is kept to change their hooks
    // between cases. It stays good as long as the form holds on to these same editors.
    CRecordingEditors* e = editors.get();
    bench.form->SetStationEditors(std::move(editors));
    // The after-steps talk to the executive, so one has to exist, and START is what makes it. Its
    // cycle is then ended, because the builder and the setup open nothing while one runs.
    bench.Click("RunTests");
    bench.Click("Start");
    bench.PostFromThread([&] { bench.executive->Notify(6); });
    bench.executive->ClearCalls();

    struct Case {
        const char* name;
        std::function<void()> during;
        bool built;
        bool reset;
    };
    // The cases share one folder, so the file carries over. It begins at ...0001; the second case
    // writes the same address in lower case, which is no change; the third moves it to ...0002 and
    // resets; the fourth leaves the file alone and resets because a build was reported.
    const std::vector<Case> builder = {
        {"Unchanged", [] {}, false, false},
        {"SameLineOtherCase", [&] { station.Write("NextMACAddr.txt", "00b052000001\r\n"); }, false, false},
        {"NextMacMoved", [&] { station.Write("NextMACAddr.txt", "00B052000002\r\n"); }, false, true},
        {"BuildReported", [] {}, true, true},
    };
    for (const Case& c : builder) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, otherwise the reset from the third would still be found in the
        // fourth.
        bench.executive->ClearCalls();
        e->duringBuilder = c.during;
        e->built = c.built;
        bench.form->OnDbBuilder();
        EXPECT_EQ(bench.executive->Called("reset database"), c.reset);
    }

    // A new label template reaches the printing module.
    e->duringSetup = [&] {
        station.params.LabelPrinting = std::make_unique<CLabelPrinting>("", station.Path("label.prn"), "", "");
        station.WriteConfiguration();
    };
    // The configuration is rewritten inside this call. The form must read it again once the setup
    // returns, or the executive would keep the old template until something else made it reload.
    bench.form->OnDyxSetup();
    EXPECT_TRUE(bench.executive->Called("template " + station.Path("label.prn")));

    // While a cycle runs, setup, builder and update editor open nothing.
    bench.PostFromThread([&] { bench.executive->Notify(231, -1, "STOP"); });
    calls.clear();
    bench.form->OnDyxSetup();
    bench.form->OnDbBuilder();
    bench.form->OnUpdateEditor();
    bench.form->OnTestSuiteEditor();
    // The suite editor is the exception: its commands stay open during a cycle, as they do in the
    // menu.
    EXPECT_EQ(calls, std::vector<std::string>{"suite editor"});
}

TEST(FormEditors, TheGateIsAskedAgainWhereTheCommandArrives)
{
    CFormStation station;
    // Without administrator rights the handlers are called directly, past the menu that would have
    // greyed them. Builder and update editor must refuse by themselves, while the setup still
    // opens but may change nothing.
    CFormBench bench(/*administrator=*/false);
    std::vector<std::string> calls;
    bench.form->SetStationEditors(std::make_unique<CRecordingEditors>(calls));
    bench.form->OnDbBuilder();
    bench.form->OnUpdateEditor();
    bench.form->OnDyxSetup();
    EXPECT_EQ(calls, std::vector<std::string>{"setup view"});
}

TEST(FormSizing, TheFrameIsTheOutlineAndFiftyByEighty)
{
    CFormStation station;
    CFormBench bench;
    QFrame* outline = bench.Child<QFrame>("Outline");
    // The outline is there to be measured and is not shown; its width and height count all the
    // same.
    EXPECT_TRUE(outline->isHidden());
    bench.form->SizeMainFrame();
    EXPECT_EQ(bench.frame->size(), QSize(outline->width() + 50, outline->height() + 80));
    // The window's corner must not lie beyond the left or upper edge of the screen.
    EXPECT_GE(bench.frame->x(), 0);
    EXPECT_GE(bench.frame->y(), 0);
}

}  // namespace

namespace {

TEST(FormStart, WithoutContinuousLoggingTheResultLogStartsEmpty)
{
    // With 0 the log from earlier cycles is emptied by START; with 1 the same text must still be
    // there afterwards.
    for (std::uint32_t continuous : {0u, 1u}) {
        SCOPED_TRACE(continuous);
        formtest::CFormStation station;
        station.params.Continous = continuous;
        station.WriteConfiguration();
        station.Write("TestResultLog.xml", "<TestLog>earlier cycles</TestLog>");
        formtest::CFormBench bench;
        bench.Click("RunTests");
        bench.Click("Start");
        std::ifstream in(station.Path("TestResultLog.xml"), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, continuous ? "<TestLog>earlier cycles</TestLog>" : "");
    }
}

}  // namespace

// ---- START's waits on the event loop --------------------------------------------------------

namespace {

using namespace formtest;
using namespace std::chrono_literals;

QAction* FrameCommand(const CFormBench& bench, const char* name) { return bench.frame->findChild<QAction*>(name); }

// A double click as the window system delivers it to a widget: press and release, then the
// second press followed by its double-click event, and the release.
void DoubleClick(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
    QTest::mousePress(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// One wait of START seen from outside: START and the controls whose state START reads are
// greyed and the editors closed; the GUI thread serves its events (a notification posted from
// another thread is shown, a timer of the event loop fires); a click and a double click on
// START do nothing; and the form's clock stands still meanwhile.
void ExpectServedWhileWaiting(CFormBench& bench, int n)
{
    // An ASSERT in a helper leaves the helper and not the test, so the caller carries on with a
    // failure recorded.
    ASSERT_TRUE(bench.form->IsStartRunning());
    EXPECT_FALSE(bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_FALSE(bench.Box(box)->isEnabled()) << box;
    EXPECT_FALSE(bench.List("PackageList")->isEnabled());
    EXPECT_FALSE(bench.Child<QLineEdit>("NmkEdit")->isEnabled());
    bench.frame->UpdateEditorCommands();
    for (const char* command : {"DyxSetup", "ViVuroruv", "UpdateEditor"})
        EXPECT_FALSE(FrameCommand(bench, command)->isEnabled()) << command;

    // The number makes each line different, so text left over from an earlier wait cannot pass for
    // this one.
    const std::string line = "served during wait " + std::to_string(n);
    std::thread poster([&] { EXPECT_TRUE(bench.executive->Notify(229, -1, line)); });
    // The GUI thread is blocked in join while the other thread notifies. This comes back only if
    // Notify queues the line and does not wait for the GUI to show it.
    poster.join();
    bool ticked = false;
    // A timer of 0 ms fires on the next pass of the event loop, so it shows that the loop is
    // really turning and not just handing out posted events.
    QTimer::singleShot(0, bench.form, [&] { ticked = true; });
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(bench.Child<QLineEdit>("StatusLine")->text().toStdString(), line);

    // Calls, pending wait, time left and clock are all noted before the clicks. Comparing them
    // afterwards catches a click that restarts or shortens the wait, not only one that starts a
    // cycle.
    const auto calls = bench.executive->Calls();
    const bool pending = bench.timer->IsActive();
    const platform::Duration left = bench.timer->Left();
    const platform::SteadyTime now = bench.clock.Now();
    bench.Press("Start");
    DoubleClick(bench.Start());
    // The clicks above end at the greyed button. This call goes round it, so here the form itself
    // has to see that a START is already running.
    bench.form->OnBnClickedStart();
    QApplication::processEvents();
    EXPECT_EQ(bench.executive->Calls(), calls) << "no START and no STOP";
    EXPECT_EQ(bench.boxes->Count(), 0u) << "nothing is asked";
    EXPECT_EQ(bench.clock.Now(), now);
    EXPECT_EQ(bench.timer->IsActive(), pending);
    // While the switch board is being set no timer of the form is running, and there is no time
    // left to compare.
    if (pending) {
        EXPECT_EQ(bench.timer->Left(), left);
    }
    EXPECT_TRUE(bench.form->IsStartRunning());
}

// Runs START's waits to their end, each one looked at first: its length on the form's clock,
// or "switch" while the executive thread sets the switch board.
std::vector<std::string> WatchStartWaits(CFormBench& bench)
{
    std::vector<std::string> waits;
    // The limit of 100 ends the loop with a failed comparison in the caller if a START would go on
    // waiting for ever.
    for (int n = 0; bench.form->IsStartRunning() && n < 100; ++n) {
        // The clock stands still until the wait is stepped, so the time left here is the full
        // length of the wait.
        if (bench.timer->IsActive())
            waits.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bench.timer->Left()).count()) +
                            " ms");
        else
            waits.push_back("switch");
        ExpectServedWhileWaiting(bench, n);
        // Comes after the check, which leaves its own text on the status line; the picture is to
        // show the line an operator would see there.
        if (n == 2) {
            // As the executive's idle passes report while START polls.
            bench.PostFromThread([&] {
                bench.executive->Notify(125, -1, "Dyx Online: EMBEDDED Mode.");
                bench.executive->Notify(229, -1, "Dyx Online: EMBEDDED Mode.");
            });
            uitest::SaveScreenshot(*bench.frame, "form-start-waiting");
        }
        // Ends the wait that was just looked at: a timed one by stepping the timer, the other by
        // letting the held switch command answer. The posted events must then be served, since
        // they carry START on to its next wait or its end.
        if (bench.timer->IsActive())
            bench.timer->Step();
        else
            EXPECT_TRUE(bench.executive->AnswerSwitch());
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    return waits;
}

TEST(FormStartWaits, TheEventLoopRunsThroughEveryWaitOfTheFirstStart)
{
    CFormStation station;
    CFormBench bench;
    // Found on the third poll, so five waits are expected: 1 s, three polls of 2 s, and 2 s before
    // the details.
    bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = 2; };
    bench.Click("RunTests");
    bench.Press("Start");
    // START came back at once: the executive is made and registered, its pause pending.
    ASSERT_NE(bench.executive, nullptr);
    // The power is not yet switched on at this point. It comes after the first pause, which is why
    // the call checked below carries the time 1000 ms.
    EXPECT_EQ(bench.executive->Calls(), (std::vector<std::string>{"exec state 5", "register"}));
    // The pause after registering, three polls, the pause before the details.
    EXPECT_EQ(WatchStartWaits(bench),
              (std::vector<std::string>{"1000 ms", "2000 ms", "2000 ms", "2000 ms", "2000 ms"}));
    EXPECT_FALSE(bench.form->IsStartRunning());
    EXPECT_EQ(Cycles(*bench.executive), 1);
    EXPECT_TRUE(bench.executive->Called("power 16 at 1000 ms"));
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(bench.Start()->text(), "STOP");
    EXPECT_TRUE(bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_FALSE(bench.Box(box)->isEnabled()) << box << ": the cycle's own state, not START's waits";
    EXPECT_FALSE(bench.Child<QLineEdit>("NmkEdit")->isEnabled()) << "the NMK handed to the cycle";
    EXPECT_FALSE(bench.Child<QPushButton>("NewNmk")->isEnabled());
    // The package list follows its own box again, which is unchecked here; the greying from
    // START's waits must not stay behind.
    EXPECT_TRUE(bench.List("PackageList")->isEnabled() == bench.Box("UpdateFirmware")->isChecked());
}

TEST(FormStartWaits, WithKztwTheLoopAlsoRunsWhileTheSwitchBoardIsSet)
{
    CFormStation station;
    station.params.KZTW = 1;
    station.WriteConfiguration();
    CFormBench bench;
    // Found on the second poll with UART.
    bench.prepare = [](CFakeFormExecutive& e) {
        // Found on the 17th poll. The first mode uses up its 15 polls, the board is switched, and
        // two more polls follow; together with the pause before the details that makes the three
        // waits at the end. holdSwitch keeps each switch command open until the test answers it.
        e.pollsUntilFound = 16;
        e.holdSwitch = true;
    };
    bench.Click("RunTests");
    bench.Press("Start");
    std::vector<std::string> expected = {"1000 ms", "switch"};
    expected.insert(expected.end(), 15, "2000 ms");
    expected.push_back("switch");
    expected.insert(expected.end(), 3, "2000 ms");
    EXPECT_EQ(WatchStartWaits(bench), expected);
    EXPECT_EQ(bench.switchModes, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Cycles(*bench.executive), 1);
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
}

TEST(FormStartWaits, ADoubleClickStartsOneCycleAndAsksNothing)
{
    CFormStation station;
    CFormBench bench;
    bench.Click("RunTests");
    // The first click begins START. Without the greying, the second would meet the button in its
    // next role and ask whether to cancel the cycle just begun.
    DoubleClick(bench.Start());
    bench.RunWaits();
    ASSERT_NE(bench.executive, nullptr);
    EXPECT_EQ(Cycles(*bench.executive), 1);
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(bench.Start()->text(), "STOP");

    // A later START, without the executive to make: the same.
    bench.PostFromThread([&] { bench.executive->Notify(6, -1, "Ready"); });
    // Now that the executive exists, START takes a shorter way to its first wait, and the second
    // click of the pair must be ignored there too.
    DoubleClick(bench.Start());
    bench.RunWaits();
    EXPECT_EQ(Cycles(*bench.executive), 2);
    EXPECT_EQ(bench.created, 1);
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
}

// The window closed during START's waits: START ends there, the executive is let go of, and
// an answer that comes afterwards changes nothing.
TEST(FormStartWaits, ClosingTheWindowEndsThem)
{
    CFormStation station;
    station.params.KZTW = 1;
    station.WriteConfiguration();
    // A close can meet START in two states: waiting for the switch board's answer with no timer
    // running, or between two polls with a timer pending. Both have to be ended.
    for (const bool duringSwitch : {true, false}) {
        SCOPED_TRACE(duringSwitch ? "while the switch board is set" : "during a poll");
        CFormBench bench;
        bench.prepare = [](CFakeFormExecutive& e) {
            e.pollsUntilFound = -1;
            e.holdSwitch = true;
        };
        bench.Click("RunTests");
        bench.Press("Start");
        // Ends the pause after registering. START then asks for the switch board, whose answer is
        // held back, and the first case closes in that state.
        ASSERT_TRUE(bench.timer->Step());
        if (!duringSwitch) {
            // The answer takes START on to polling, so a timer is pending when the window closes.
            ASSERT_TRUE(bench.executive->AnswerSwitch());
            QCoreApplication::sendPostedEvents();
            ASSERT_TRUE(bench.timer->IsActive());
        }
        bench.executive->ClearCalls();
        bench.frame->close();
        EXPECT_FALSE(bench.form->IsStartRunning());
        EXPECT_FALSE(bench.timer->IsActive());
        const auto calls = bench.executive->Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].rfind("power 0", 0), 0u);
        EXPECT_EQ(calls[1], "stop 1");
        // In the switch case this is the late answer, arriving after the form has let go. In the
        // other case the command was answered long ago, so the result is not checked.
        bench.executive->AnswerSwitch();
        bench.RunWaits();
        EXPECT_EQ(bench.executive->Calls(), calls);
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
    }
}

// The status list after a STOP during the test suite, with the executive's lines.
TEST(FormStartWaits, TheFormAfterAStop)
{
    CFormStation station;
    CFormBench bench;
    bench.Click("RunTests");
    bench.Click("Start");
    bench.PostFromThread([&] {
        auto& e = *bench.executive;
        e.Notify(1, -1, "Starting Test Cycle.");
        e.Notify(116, 0, "Testing DUT Tx Path at 10dB for 1s");
    });
    bench.boxes->PushAnswer(MessageAnswer::Ok);
    bench.Click("Start");
    EXPECT_TRUE(bench.executive->Called("cancel 1"));
    bench.PostFromThread([&] {
        auto& e = *bench.executive;
        // 231 comes twice and leaves no line on the list: the expected list below has one entry
        // for each of the other messages and none for START.
        e.Notify(231, -1, "START");
        e.Notify(227, -1, "Testing Cancelled");
        e.Notify(231, -1, "START");
        e.Notify(12, -1, "Result: FAIL Testing Complete");
    });
    EXPECT_EQ(bench.StatusLines(),
              (std::vector<std::string>{"Waiting for the GN and the DUT", "Starting Test Cycle.",
                                        "Testing DUT Tx Path at 10dB for 1s", "Testing Cancelled",
                                        "Result: FAIL Testing Complete"}));
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(bench.Start()->isEnabled());
    uitest::SaveScreenshot(*bench.frame, "form-after-stop");
}

// The executive's threads end with the form: one that is asking the operator then is answered
// at once (declining), not left waiting for a GUI thread that waits for it.
TEST(FormClose, AWorkerAskingWhileTheExecutiveEndsIsNotLeftWaiting)
{
    CFormStation station;
    // Held by pointer so that the form and its executive can be destroyed in the middle of the
    // test, while a worker is asking.
    auto bench = std::make_unique<CFormBench>();
    bench->Click("RunTests");
    bench->Click("Start");
    // Shared with the worker, so it lives as long as either side needs it. It starts at -1, which
    // tells a question not answered yet from one that was.
    auto answer = std::make_shared<std::atomic<int>>(-1);
    {
        // For this scope the real Qt boxes stand in for the recording ones, because those answer
        // at once and could not leave a worker waiting.
        CScopedMessageBoxes qt(std::make_shared<CQtMessageBoxes>(platform::DefaultClock()));
        bench->executive->AskFromWorker({"Replace the DUT's firmware?", "Dyx", MessageButtons::YesNo,
                                         MessageIcon::Warning},
                                        answer);
        // Destroying the form keeps the GUI thread busy, so it cannot show the question. The
        // worker has to get its answer in another way, or each thread would wait for the other.
        bench.reset();
    }
    EXPECT_EQ(answer->load(), static_cast<int>(MessageAnswer::No));
    // Gives a question still lying in the event queue the chance to open, so that the next check
    // would see it.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dropped question does not come up later";
}

// The station's timer of the form: a Qt timer read against the form's clock.
TEST(FormTimer, CallsOnceTheClockHasReachedTheDeadline)
{
    testclock::FakeClock clock;
    auto timer = MakeFormTimer(clock);
    int calls = 0;
    timer->Start(20ms, [&] { ++calls; });
    EXPECT_TRUE(timer->IsActive());
    // Real time passes, three times the wait, but the fake clock does not move. The Qt timer may
    // fire; the form's clock decides whether the wait is over.
    QTest::qWait(60);
    EXPECT_EQ(calls, 0) << "the form's clock has not moved";
    // Moves the clock exactly to the deadline: reaching it is enough, it need not be passed.
    clock.Advance(20ms);
    EXPECT_TRUE(uitest::WaitUntil([&] { return calls == 1; }));
    EXPECT_FALSE(timer->IsActive());
    QTest::qWait(60);
    EXPECT_EQ(calls, 1) << "once";

    // A new wait drops the pending one; Stop drops it too.
    auto& real = platform::DefaultClock();
    auto station = MakeFormTimer(real);
    std::vector<int> made;
    station->Start(10ms, [&] { made.push_back(1); });
    // Takes the place of the wait begun one line earlier, so 1 must not show up in the list.
    station->Start(10ms, [&] { made.push_back(2); });
    EXPECT_TRUE(uitest::WaitUntil([&] { return !made.empty(); }));
    station->Start(10ms, [&] { made.push_back(3); });
    station->Stop();
    // Four times the length of the stopped wait, so a 3 that had survived Stop would have been
    // added by now.
    QTest::qWait(40);
    EXPECT_EQ(made, std::vector<int>{2});
}

}  // namespace

// ---- What the window shows between cycles ------------------------------------------------

namespace {

using namespace formtest;

constexpr const char* kWaitingLine = "Waiting for the GN and the DUT";

std::string ShownPicture(const CFormBench& bench)
{
    // isHidden looks at each label's own hidden flag and works without a window on screen. The
    // first label not hidden is reported, in the order idle, pass, fail.
    for (const char* name : {"IdlePicture", "PassPicture", "FailPicture"})
        if (!bench.Child<QLabel>(name)->isHidden())
            return name;
    return "none";
}

// A cycle handed over with the tests run.
void StartCycle(CFormBench& bench)
{
    // A click toggles the box, so this expects a bench where the tests are not chosen yet; called
    // twice on the same bench it would uncheck them.
    bench.Click("RunTests");
    bench.Click("Start");
    ASSERT_EQ(bench.Start()->text(), "STOP");
}

// START clears what the last DUT left (its verdict, its results, its lines, its report) and
// says what it waits for, before the devices are found.
TEST(FormStart, StartClearsTheLastResultAndSaysItWaits)
{
    struct Case {
        const char* name;
        // The last cycle's end.
        std::function<void(CFormBench&)> end;
        const char* picture;
    };
    // Puts statuses and rates into the suite of the executive directly. The notifications that
    // follow name the rows, and the table then shows a rate there in place of the dashes.
    const auto results = [](CFormBench& b) {
        CTestSuite* suite = b.executive->Suite();
        suite->GetAt(0)->SetStatus(" PASS ");
        suite->GetAt(0)->SetPhyRate(150);
        suite->GetAt(1)->SetStatus(" FAIL ");
        suite->GetAt(1)->SetPhyRate(12);
    };
    const std::vector<Case> cases = {
        {"after a pass",
         [&](CFormBench& b) {
             results(b);
             b.PostFromThread([&] {
                 b.executive->Notify(171, 0, "Tx 10 dB passed");
                 b.executive->Notify(171, 1, "Rx 10 dB passed");
                 b.executive->Notify(11, -1, "Result: PASS Testing Complete");
             });
         },
         "PassPicture"},
        {"after a fail",
         [&](CFormBench& b) {
             results(b);
             b.PostFromThread([&] {
                 b.executive->Notify(171, 0, "Tx 10 dB passed");
                 b.executive->Notify(172, 1, "Rx 10 dB failed");
                 b.executive->Notify(12, -1, "Result: FAIL Testing Complete", "Rx 10 dB");
             });
         },
         "FailPicture"},
        {"after a STOP during the suite",
         [&](CFormBench& b) {
             results(b);
             b.PostFromThread([&] {
                 // No verdict message comes in this case. One test has already failed when the
                 // operator stops the suite, and the fail picture is expected all the same.
                 b.executive->Notify(172, 1, "Rx 10 dB failed");
                 b.executive->Notify(116, 2, "Testing DUT Tx Path at 40dB for 1s");
             });
             b.boxes->PushAnswer(MessageAnswer::Ok);
             b.Click("Start");
             b.PostFromThread([&] {
                 b.executive->Notify(227, -1, "Testing Cancelled");
                 b.executive->Notify(231, -1, "START");
             });
         },
         "FailPicture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        CFormBench bench;
        StartCycle(bench);
        c.end(bench);
        // Makes sure that there is something to clear: verdict, rate and START are all in the
        // state the last cycle left before the new START is pressed.
        ASSERT_EQ(bench.Start()->text(), "START");
        ASSERT_EQ(ShownPicture(bench), c.picture);
        ASSERT_NE(bench.Cell(1, 4), "----");

        // Press stops at the first wait, so the clearing is seen before any device is found. After
        // a full Click the new DUT's details would already have filled the labels.
        bench.Press("Start");
        ASSERT_TRUE(bench.form->IsStartRunning()) << "START waits for the devices";
        EXPECT_EQ(ShownPicture(bench), "IdlePicture");
        EXPECT_EQ(bench.StatusLines(), std::vector<std::string>{kWaitingLine});
        ASSERT_EQ(bench.Child<QTableWidget>("ResultsList")->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(bench.Cell(row, 1), "IDLE") << row;
            EXPECT_EQ(bench.Cell(row, 4), "----") << row;
        }
        EXPECT_EQ(bench.Cell(1, 0), "Rx 10 dB") << "names and limits stay";
        EXPECT_EQ(bench.Cell(1, 2), "90");
        EXPECT_FALSE(bench.Child<QPushButton>("Export")->isEnabled()) << "no report of the last DUT offered";
        EXPECT_EQ(bench.Label("DutMac"), "") << "the last DUT's MAC";
        EXPECT_EQ(bench.Label("DutFw"), "") << "the last DUT's firmware";
        // The DUT changes from one START to the next while the Golden Node belongs to the station,
        // so its label is kept.
        EXPECT_NE(bench.Label("GnMac"), "") << "the Golden Node stays";
        if (std::string(c.name) == "after a pass")
            uitest::SaveScreenshot(*bench.frame, "form-start-clears-last-result");

        bench.RunWaits();
        EXPECT_EQ(bench.Start()->text(), "STOP");
        // The waiting line is written once; finding the devices adds no second one.
        EXPECT_EQ(bench.StatusLines(), std::vector<std::string>{kWaitingLine});
    }
}

// Every way back to START, before the cycle was handed over or after: START, the option
// boxes, the lists, the GN box (and its list as the box is checked) and the NMK are as the
// check boxes and the settings allow, and the GN box takes clicks again.
TEST(FormStart, EveryWayBackToStartRestoresTheControls)
{
    struct Case {
        const char* name;
        std::function<void(CFormStation&)> station;
        std::function<void(CFakeFormExecutive&)> executive;
        // Unset: every option and both packages.
        std::function<void(CFormBench&)> choose;
        // After the START click: how the form came back to START.
        std::function<void(CFormBench&)> back;
        const char* startText;
        std::size_t boxes;
    };
    // Builds a step that sends the given messages from another thread. The list is captured by
    // value because the step runs long after the argument has gone.
    const auto post = [](std::vector<std::pair<std::int32_t, std::string>> lines) {
        return [lines](CFormBench& b) {
            b.PostFromThread([&] {
                for (const auto& [type, text] : lines)
                    b.executive->Notify(type, -1, text);
            });
        };
    };
    // Wraps a step with the operator's confirmed STOP. The check for STOP comes first: if no cycle
    // was running, the click would begin a START and the queued answer would stay unused.
    const auto stopThen = [](std::function<void(CFormBench&)> then) {
        return [then](CFormBench& b) {
            ASSERT_EQ(b.Start()->text(), "STOP");
            b.boxes->PushAnswer(MessageAnswer::Ok);
            b.Click("Start");
            then(b);
        };
    };
    const auto nothing = [](CFormBench&) {};
    // Any package fits a DUT in its boot loader, so the rows that choose everything get past the
    // package check and fail, or end, at the point they are about.
    const auto bootLoaderDut = [](CFakeFormExecutive& e) { e.dutFirmware = "BootLoader"; };
    const std::vector<Case> cases = {
        {"cancelled before it began", {}, bootLoaderDut, {},
         stopThen([&](CFormBench& b) {
             post({{227, "Test Cycle Cancelled before it began."}, {231, "START"}})(b);
         }),
         "START", 1},
        {"cancelled after the update", {}, bootLoaderDut, {},
         stopThen([&](CFormBench& b) {
             post({{227, "Test Cycle Cancelled after the Firmware Update."}, {231, "START"}})(b);
         }),
         "START", 1},
        {"cancelled during the suite", {}, bootLoaderDut, {},
         stopThen([&](CFormBench& b) { post({{13, "Testing Cancelled"}, {231, "START"}})(b); }), "START", 1},
        {"STOP finding no cycle left", {},
         [](CFakeFormExecutive& e) {
             e.dutFirmware = "BootLoader";
             e.cycleToStop = false;
         },
         {}, stopThen(nothing), "START", 1},
        {"refused by the executive", {}, bootLoaderDut, {},
         post({{TypeValue(NotificationType::StartRefused), ""}}), "START", 0},
        {"not taken by the executive", {},
         [](CFakeFormExecutive& e) {
             e.dutFirmware = "BootLoader";
             e.startResult = -1;
         },
         {}, nothing, "START", 0},
        {"ended with a pass", {}, bootLoaderDut, {}, post({{11, "Result: PASS Testing Complete"}}), "START", 0},
        {"ended with a fail", {}, bootLoaderDut, {}, post({{12, "Result: FAIL Testing Complete"}}), "START", 0},
        {"ended without tests", {}, bootLoaderDut, {}, post({{6, "Ready"}}), "START", 0},
        {"ended with the personalisation", {}, bootLoaderDut, {},
         post({{155, "The DUT was Successfully Personalized"}}), "START", 0},
        {"stopped by a failed step", {}, bootLoaderDut, {}, post({{161, "stopped"}}), "START", 0},
        {"the power asked for", {}, bootLoaderDut, {}, post({{210, ""}}), "POWER", 0},
        {"a zero-cross error", {}, bootLoaderDut, {}, post({{232, "DUT ERROR: no zero cross"}}), "ERROR", 0},
        {"no devices found", {},
         [](CFakeFormExecutive& e) {
             e.dutFirmware = "BootLoader";
             e.pollsUntilFound = -1;
         },
         {}, nothing, "START", 1},
        {"the wrong Golden Node", {},
         [](CFakeFormExecutive& e) {
             e.dutFirmware = "BootLoader";
             e.gnId = 4;
         },
         {}, nothing, "START", 1},
        {"the GN package refused", {},
         [](CFakeFormExecutive& e) {
             e.dutFirmware = "BootLoader";
             // For the Golden Node the boot loader has the opposite effect: with it the GN package
             // is refused, although the DUT's package is accepted in the same state.
             e.gnFirmware = "BootLoader";
         },
         {}, nothing, "START", 1},
        {"the DUT package refused", {}, {},
         [](CFormBench& b) {
             b.Click("UpdateFirmware");
             b.Select("PackageList", 0);
             b.Click("RunTests");
         },
         nothing, "START", 1},
        {"no DUT package chosen", {}, {},
         [](CFormBench& b) {
             b.Click("UpdateFirmware");
             b.Click("RunTests");
             b.Click("UpdateGnFirmware");
             b.Select("GnPackageList", 0);
         },
         nothing, "START", 1},
        {"no GN package chosen", {}, {},
         [](CFormBench& b) {
             b.Click("RunTests");
             b.Click("UpdateGnFirmware");
         },
         nothing, "START", 1},
        {"a device combination that cannot be tested",
         [](CFormStation& s) { s.Write("TestDefinition_2480.xml", DefinitionText("PX3500", {{"a", 1, 2}})); }, {}, {},
         nothing, "START", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        if (c.station)
            c.station(station);
        CFormBench bench;
        bench.prepare = c.executive;
        if (c.choose)
            c.choose(bench);
        else
            ChooseEverything(bench);
        bench.Click("Start");
        c.back(bench);
        QApplication::processEvents();

        // One box for a STOP question or a refusal, none where the executive ended the cycle or
        // turned it down.
        EXPECT_EQ(bench.boxes->Count(), c.boxes) << (bench.boxes->Count() ? bench.BoxTexts().back() : "");
        EXPECT_FALSE(bench.form->IsCycleRunning());
        EXPECT_EQ(bench.Start()->text().toStdString(), c.startText);
        // Enabled in each case, also where the text is POWER or ERROR in place of START.
        EXPECT_TRUE(bench.Start()->isEnabled());
        for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
            EXPECT_TRUE(bench.Box(box)->isEnabled()) << box;
        // Written as a comparison with the box, because the rows choose differently. The GN box
        // below also differs: a cycle handed over has unchecked it, an earlier refusal has not.
        EXPECT_EQ(bench.List("PackageList")->isEnabled(), bench.Box("UpdateFirmware")->isChecked());
        ASSERT_TRUE(bench.Box("RunTests")->isChecked());
        EXPECT_TRUE(bench.Box("UpdateGnFirmware")->isEnabled()) << "Run Test Suite is checked";
        EXPECT_EQ(bench.List("GnPackageList")->isEnabled(), bench.Box("UpdateGnFirmware")->isChecked());
        EXPECT_TRUE(bench.Child<QLineEdit>("NmkEdit")->isEnabled());
        EXPECT_TRUE(bench.Child<QPushButton>("NewNmk")->isEnabled());
        bench.frame->UpdateEditorCommands();
        EXPECT_TRUE(Command(bench, "DyxSetup")->isEnabled());
        if (std::string(c.name) == "cancelled before it began")
            uitest::SaveScreenshot(*bench.frame, "form-restored-after-cancel");

        // The GN box takes the operator's clicks, and its list follows it.
        const bool checked = bench.Box("UpdateGnFirmware")->isChecked();
        bench.Click("UpdateGnFirmware");
        EXPECT_NE(bench.Box("UpdateGnFirmware")->isChecked(), checked);
        EXPECT_EQ(bench.List("GnPackageList")->isEnabled(), !checked);
    }
}

// The NMK follows the settings when it comes back: an NMK the settings lock stays greyed.
TEST(FormStart, TheNmkIsGreyedWhileTheCycleRunsAndComesBackAsTheSettingsAllow)
{
    for (const std::uint32_t enableEdit : {1u, 0u}) {
        SCOPED_TRACE(enableEdit);
        CFormStation station;
        station.params.NetworkPassword = std::make_unique<CNetworkPassword>(enableEdit, 0, "random");
        station.WriteConfiguration();
        CFormBench bench;
        QLineEdit* edit = bench.Child<QLineEdit>("NmkEdit");
        QPushButton* newNmk = bench.Child<QPushButton>("NewNmk");
        EXPECT_EQ(edit->isEnabled(), enableEdit != 0);
        StartCycle(bench);
        EXPECT_FALSE(edit->isEnabled());
        EXPECT_FALSE(newNmk->isEnabled());
        const QString handed = edit->text();
        // The button is greyed, so this click must not reach the field; a changed NMK would no
        // longer be the one the running cycle uses.
        bench.Click("NewNmk");
        EXPECT_EQ(edit->text(), handed) << "the NMK handed to the cycle stays as it was";
        bench.PostFromThread([&] { bench.executive->Notify(11, -1, "Result: PASS Testing Complete"); });
        EXPECT_EQ(edit->isEnabled(), enableEdit != 0);
        // The button comes back in both settings: locking the field against typing does not take
        // away the making of a new NMK.
        EXPECT_TRUE(newNmk->isEnabled());
    }
}

// ---- Closing the window -------------------------------------------------------------------

constexpr const char* kClosingLine = "Dyx closes once the current cycle has stopped.";

bool QuestionAsked(const CFormBench& bench)
{
    // Looks for the question among all boxes shown, so a different box does not count as asking.
    // Caption, buttons and icon are checked on the way.
    for (const MessageBoxRequest& r : bench.boxes->Shown())
        if (r.m_Text == "Closing Dyx will cancel the current Dyx operation first and close once it has stopped") {
            EXPECT_EQ(r.m_Caption, "Dyx - Warning");
            EXPECT_EQ(r.m_Buttons, MessageButtons::OkCancel);
            EXPECT_EQ(r.m_Icon, MessageIcon::Error);
            return true;
        }
    return false;
}

// While a cycle runs, a close asks as STOP asks. Confirmed, the cycle is stopped as STOP stops
// it, and the window stays, greyed START and all, through the rest of the step (a firmware or
// PIB write is never cut) until the cycle has ended; then it closes and lets go of the
// devices. The GUI thread waits for nothing meanwhile: every step below is an event.
TEST(FormClose, MidCycleItAsksAndClosesOnceTheCycleHasEnded)
{
    struct Case {
        const char* name;
        // Before the close; empty: no cycle started.
        std::function<void(CFormBench&)> before;
        MessageAnswer answer;
        bool asked;
        bool closedAtOnce;
        // After the close: what happens until the window closes (for a window still open).
        std::function<void(CFormBench&)> after;
        bool closedAfter;
    };
    const auto cycle = [](CFormBench& b) { StartCycle(b); };
    const auto post = [](std::vector<std::pair<std::int32_t, std::string>> lines) {
        return [lines](CFormBench& b) {
            b.PostFromThread([&] {
                for (const auto& [type, text] : lines)
                    b.executive->Notify(type, -1, text);
            });
        };
    };
    // A second attempt while the first close is waiting: the window must stay, and the operator
    // must not be asked again.
    const auto closeAgain = [](CFormBench& b) {
        const std::size_t asked = b.boxes->Count();
        b.frame->close();
        b.RunWaits();
        EXPECT_TRUE(b.frame->isVisible()) << "a second close waits with the first";
        EXPECT_EQ(b.boxes->Count(), asked) << "and asks nothing";
    };
    const std::vector<Case> cases = {
        {"before any cycle", {}, MessageAnswer::Ok, false, true, {}, true},
        {"a cycle whose end the executive has reached",
         [&](CFormBench& b) {
             cycle(b);
             // The button still reads STOP, but the executive has finished. Its answer counts, so
             // the window closes at once and unasked.
             b.executive->cycleUnderWay = false;
         },
         MessageAnswer::Ok, false, true, {}, true},
        {"mid-cycle, Cancel", cycle, MessageAnswer::Cancel, true, false,
         post({{227, "Dyx Online: HOST Mode."}}), false},
        {"mid-cycle, OK: closed when the STOP line and START come", cycle, MessageAnswer::Ok, true, false,
         post({{227, "Testing Cancelled"}, {231, "START"}}), true},
        {"during a firmware write, OK: closed after the write and the cycle's end", cycle, MessageAnswer::Ok, true,
         false,
         [&](CFormBench& b) {
             // None of these messages ends the cycle. Neither does 227 further down, which
             // announces the cancel; the window waits for 231 because closing stops the executive.
             post({{146, "Updating DUT Firmware"}, {225, "DUT: Writing NVM"}, {229, "Dyx Online: HOST Mode."}})(b);
             EXPECT_TRUE(b.frame->isVisible()) << "the write goes on";
             closeAgain(b);
             post({{225, "DUT: Committing"}, {227, "Test Cycle Cancelled after the Firmware Update."}})(b);
             EXPECT_TRUE(b.frame->isVisible()) << "until START is back";
             post({{231, "START"}})(b);
         },
         true},
        {"OK, the executive ends the cycle without giving START back", cycle, MessageAnswer::Ok, true, false,
         [&](CFormBench& b) {
             // The same message is sent twice. The first time the cycle is still under way and the
             // window stays; then the executive's flag drops and the next message, whatever it
             // says, makes the form look again and close.
             post({{229, "Dyx Online: HOST Mode."}})(b);
             EXPECT_TRUE(b.frame->isVisible());
             b.executive->cycleUnderWay = false;
             post({{229, "Dyx Online: HOST Mode."}})(b);
         },
         true},
        {"OK, the cycle ended while the question was open",
         [&](CFormBench& b) {
             cycle(b);
             // The cancel is sent but finds no cycle, so there is no end to wait for and the
             // window closes straight away.
             b.executive->cycleToStop = false;
         },
         MessageAnswer::Ok, true, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        CFormBench bench;
        if (c.before)
            c.before(bench);
        if (bench.executive)
            bench.executive->ClearCalls();
        // Queued for each case, also for those that must not ask; there it remains unused, and the
        // box count shows it.
        bench.boxes->PushAnswer(c.answer);
        bench.frame->close();
        bench.RunWaits();
        EXPECT_EQ(QuestionAsked(bench), c.asked);
        EXPECT_EQ(bench.boxes->Count(), c.asked ? 1u : 0u);
        EXPECT_EQ(!bench.frame->isVisible(), c.closedAtOnce);
        const bool waits = c.asked && c.answer == MessageAnswer::Ok && !c.closedAtOnce;
        if (bench.executive) {
            const auto calls = bench.executive->Calls();
            // The cancel must be the first call, before any power or stop call, and must appear if
            // and only if the operator was asked and said OK. That includes the case that closes
            // at once.
            EXPECT_EQ(!calls.empty() && calls.front() == "cancel 1", c.asked && c.answer == MessageAnswer::Ok);
            if (!c.closedAtOnce) {
                EXPECT_FALSE(bench.executive->Called("stop 1")) << "the devices are kept while the cycle ends";
            }
        }
        if (waits) {
            ASSERT_FALSE(bench.StatusLines().empty());
            EXPECT_EQ(bench.StatusLines().back(), kClosingLine);
            EXPECT_FALSE(bench.Start()->isEnabled()) << "as after STOP";
        }
        if (c.after) {
            c.after(bench);
            bench.RunWaits();
        }
        EXPECT_EQ(!bench.frame->isVisible(), c.closedAfter);
        if (bench.executive && c.closedAfter) {
            const auto calls = bench.executive->Calls();
            ASSERT_GE(calls.size(), 2u);
            // Counted from the end, because a confirmed close has "cancel 1" in front of these
            // two. The DUT is switched off before the executive stops.
            EXPECT_EQ(calls[calls.size() - 2].rfind("power 0", 0), 0u);
            EXPECT_EQ(calls.back(), "stop 1");
        }
    }
}

// The question as the operator sees it over the running cycle, and the window that waits for
// the cycle's end.
TEST(FormScreens, TheCloseQuestionAndTheWindowThatWaits)
{
    CFormStation station;
    CFormBench bench;
    bench.form->SizeMainFrame();
    StartCycle(bench);
    bench.PostFromThread([&] {
        bench.executive->Notify(1, -1, "Starting Test Cycle.");
        bench.executive->Notify(116, 0, "Testing DUT Tx Path at 10dB for 1s");
    });
    // Put in place after the cycle has started, so that just the close question goes through a
    // real message box.
    CScopedMessageBoxes qt(std::make_shared<CQtMessageBoxes>(platform::DefaultClock()));
    bool asked = false;
    // Set up before the close, because close does not return while the question is open. The click
    // on OK has to come from inside the box's own event loop.
    uitest::WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        asked = true;
        EXPECT_EQ(box->text(), "Closing Dyx will cancel the current Dyx operation first and close once it has stopped");
        EXPECT_EQ(box->windowTitle(), "Dyx - Warning");
        uitest::SaveScreenshotWithPopup(*bench.frame, *box, "form-close-question");
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    bench.frame->close();
    // Without this the checks in the callback would pass unseen if no box had opened.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(bench.frame->isVisible());
    EXPECT_TRUE(bench.executive->Called("cancel 1"));
    EXPECT_EQ(bench.StatusLines().back(), kClosingLine);
    uitest::SaveScreenshot(*bench.frame, "form-closing-waits-for-the-cycle");
    bench.PostFromThread([&] {
        bench.executive->Notify(227, -1, "Testing Cancelled");
        bench.executive->Notify(231, -1, "START");
    });
    bench.RunWaits();
    EXPECT_FALSE(bench.frame->isVisible());
}

// A close the program decided on (its end, another station tool) asks nothing.
TEST(FormClose, TheProgramsOwnCloseAsksNothing)
{
    CFormStation station;
    CFormBench bench;
    StartCycle(bench);
    bench.executive->ClearCalls();
    // A cycle is running here, yet the window closes at once: no question, and no waiting for the
    // cycle's end. Two calls are expected, the last one being the stop.
    bench.frame->CloseWithoutAsking();
    EXPECT_FALSE(bench.frame->isVisible());
    EXPECT_EQ(bench.boxes->Count(), 0u);
    EXPECT_EQ(bench.executive->Calls().size(), 2u);
    EXPECT_EQ(bench.executive->Calls().back(), "stop 1");
}

}  // namespace
