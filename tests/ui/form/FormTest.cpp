// The main form's START, STOP, option boxes, password settings, editors and close, with a fake
// executive on a fake clock: every wait is instant and counted.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>

#include "Dyx/ui/station/QtStandIns.h"

#include "support/FakeClock.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;
using namespace std::chrono_literals;

long SleptMs(const testclock::FakeClock& clock)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Slept()).count());
}

QAction* Command(const CFormBench& bench, const char* name) { return bench.frame->findChild<QAction*>(name); }

// Every option and both packages chosen, on a DUT in its boot loader (any package fits it).
void ChooseEverything(CFormBench& bench)
{
    bench.Click("UpdateFirmware");
    bench.Select("PackageList", 1);
    bench.Click("UpdateMac");
    bench.Click("RunTests");
    bench.Click("UpdateGnFirmware");
    bench.Select("GnPackageList", 0);
}

// The cycles a START handed to the executive.
int Cycles(const CFakeFormExecutive& exec)
{
    int n = 0;
    for (const std::string& call : exec.Calls())
        n += call.rfind("cycle", 0) == 0 ? 1 : 0;
    return n;
}

TEST(FormStart, TheFirstStartCreatesTheExecutiveOnceAndHandsOnTheCycle)
{
    CFormStation station;
    CFormBench bench;
    bench.prepare = [](CFakeFormExecutive& e) {
        e.dutFirmware = "BootLoader";
        e.pollsUntilFound = 3;
    };
    ChooseEverything(bench);
    bench.Child<QLineEdit>("NmkEdit")->setText("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    ASSERT_TRUE(bench.Start()->isEnabled());
    bench.Click("Start");

    ASSERT_NE(bench.executive, nullptr);
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(bench.executive->Calls(),
              (std::vector<std::string>{"exec state 5", "register", "power 16 at 1000 ms", "run state 3", "reload",
                                        "limits TestDefinition_2480.xml", "nmk 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                                        "sync 0", "sync 1", "cycle 22 111 gn 11"}));
    EXPECT_EQ(bench.form->ClientId(), bench.executive->ClientId());
    EXPECT_NE(bench.form->ClientId(), 0u);
    // 1 s after registering, four 2-s polls, 2 s before the details.
    EXPECT_EQ(SleptMs(bench.clock), 1000 + 4 * 2000 + 2000);

    EXPECT_EQ(bench.Start()->text(), "STOP");
    EXPECT_TRUE(bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_FALSE(bench.Box(box)->isEnabled()) << box;
    EXPECT_FALSE(bench.Box("UpdateGnFirmware")->isChecked());
    EXPECT_FALSE(bench.List("GnPackageList")->isEnabled());
    EXPECT_EQ(bench.Label("GnType"), "ZEV/PX2480");
    EXPECT_EQ(bench.Label("GnMac"), "02:E3:D7:20:00:01");
    EXPECT_EQ(bench.Label("GnFw"), "ZEV2480-MAC-5-1-5121-01-3954-20110421-FINAL-B");
    EXPECT_EQ(bench.Label("DutType"), "Line adapter");
    EXPECT_EQ(bench.Label("DutMac"), "02:E3:D7:20:00:02");
    EXPECT_EQ(bench.Label("DutFw"), "BootLoader");
    ASSERT_EQ(bench.Child<QTableWidget>("ResultsList")->rowCount(), 3);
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
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(Command(bench, "DyxSetup")->isEnabled());
    bench.executive->ClearCalls();
    bench.Click("Start");
    EXPECT_EQ(bench.created, 1);
    ASSERT_FALSE(bench.executive->Calls().empty());
    EXPECT_EQ(bench.executive->Calls().front(), "reload");
    EXPECT_EQ(bench.executive->Calls().back(), "cycle 22 111 gn 0") << "the GN box was unchecked by the first START";
}

struct Refusal {
    const char* name;
    std::function<void(CFormStation&)> station;
    std::function<void(CFakeFormExecutive&)> executive;
    std::function<void(CFormBench&)> choose;
    const char* text;  // the start of the box's text; empty: no box
    const char* caption;
    bool startEnabled;
    const char* startText;
};

TEST(FormStart, EachRefusalShowsItsMessageAndLeavesItsControls)
{
    const auto tests = [](CFormBench& b) { b.Click("RunTests"); };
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
             b.Click("RunTests");
             b.Click("UpdateGnFirmware");
         },
         "Please select the GN Firmware Update Package from the list.", "Dyx", true, "START"},
        {"NoDefinitionPath",
         [](CFormStation& s) {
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
        bench.Click("Start");
        const auto shown = bench.boxes->Shown();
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
        if (bench.executive)
            for (const std::string& call : bench.executive->Calls())
                cycled = cycled || call.rfind("cycle", 0) == 0;
        EXPECT_EQ(cycled, *c.text == '\0');
    }
}

// A file that is there but cannot be used is named, with its path and the reason, when the
// form starts and again at START; START then asks for nothing it cannot have.
TEST(FormStart, BrokenFilesAreNamedWithTheirPathAndReason)
{
    struct Broken {
        const char* name;
        const char* file;
        const char* text;
        const char* reason;
        // What START says; empty where START needs nothing of the file.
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
    const char* const notXml = "<?xml version='1.0'?>\r\n<Dyx><Version>1</Vers";
    const char* const otherRoot = "<?xml version='1.0'?>\r\n<Other/>\r\n";
    const std::vector<Broken> cases = {
        {"configuration not XML", "Configuration.xml", notXml, "not well-formed XML", tests,
         "Cannot read the station configuration ", false},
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
        station.Write(c.file, c.text);
        const std::string path = station.Path(c.file);
        CFormBench bench;
        // At start-up.
        const std::vector<std::string> atStartup = bench.BoxTexts();
        ASSERT_EQ(atStartup.size(), 1u);
        if (std::string(c.file) == "Configuration.xml") {
            EXPECT_NE(atStartup[0].find(path), std::string::npos) << atStartup[0];
            EXPECT_NE(atStartup[0].find(c.reason), std::string::npos) << atStartup[0];
            EXPECT_EQ(bench.boxes->Shown()[0].m_Caption, "Dyx - Error");
        }
        EXPECT_EQ(bench.List("PackageList")->count(), 0);

        // At START.
        c.choose(bench);
        bench.Click("Start");
        const std::vector<std::string> texts = bench.BoxTexts();
        if (!c.startSays) {
            EXPECT_EQ(texts.size(), 1u) << texts.back();
            ASSERT_NE(bench.executive, nullptr);
            EXPECT_EQ(bench.Start()->text(), "STOP");
            continue;
        }
        ASSERT_EQ(texts.size(), 2u);
        const std::string& said = texts[1];
        EXPECT_EQ(said.rfind(c.startSays, 0), 0u) << said;
        EXPECT_NE(said.find(path), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(said.find("Please select the"), std::string::npos) << said;
        EXPECT_EQ(said.find("TestDefinition.xml"), std::string::npos) << said;
        EXPECT_EQ(bench.boxes->Shown()[1].m_Caption, "Dyx");
        EXPECT_EQ(bench.Start()->isEnabled(), c.startEnabled);
        EXPECT_EQ(bench.executive, nullptr);
    }
}

TEST(FormStart, AnExecutiveThatCannotBeMadeEndsTheProgram)
{
    CFormStation station;
    CFormBench bench;
    bench.refuseExecutive = true;
    bench.Click("RunTests");
    bench.Click("Start");
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"could not create an instance of CDyxExec"});
    EXPECT_EQ(bench.endedWith, std::vector<int>{CDyxFormView::kEndExitCode});
}

TEST(FormStart, WithKztwTheSwitchGoesToSpiThenUart)
{
    CFormStation station;
    station.params.KZTW = 1;
    station.WriteConfiguration();
    {
        CFormBench bench;
        bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = -1; };
        bench.Click("RunTests");
        bench.Click("Start");
        EXPECT_EQ(bench.switchModes, (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(SleptMs(bench.clock), 1000 + 30000 + 30000);
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"GN/DUT is not detected"});
    }
    {
        CFormBench bench;
        bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = -1; };
        bench.switchResult = -1;
        bench.Click("RunTests");
        bench.Click("Start");
        EXPECT_EQ(bench.switchModes, std::vector<std::int32_t>{1});
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"Could not configure MX28."});
        EXPECT_EQ(bench.boxes->Shown()[0].m_Caption, "Dyx - Error");
        EXPECT_EQ(bench.endedWith, std::vector<int>{1});
    }
}

TEST(FormStart, AHybridSuiteIsNeverPersonalised)
{
    CFormStation station;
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
    EXPECT_EQ(bench.executive->Calls().back(), "cycle 11 101 gn 0");
    EXPECT_EQ(bench.StatusLines(), (std::vector<std::string>{"WARNING : For Brelo PIB only update will be done",
                                                             "WARNING : For Brelo 'Update DUT MAC Address and DAK' will be skipped"}));
    EXPECT_TRUE(bench.Box("UpdateMac")->isChecked()) << "the box keeps its state";
    // From now on the box does not stay checked.
    bench.PostFromThread([&] { bench.executive->Notify(6); });
    bench.Click("UpdateMac");
    bench.Click("UpdateMac");
    EXPECT_FALSE(bench.Box("UpdateMac")->isChecked());
    EXPECT_FALSE(bench.form->PersonaliseOption());
}

TEST(FormStop, OkCancelsTheCycleCancelLeavesStopEnabled)
{
    CFormStation station;
    CFormBench bench;
    bench.Click("RunTests");
    bench.Click("Start");
    ASSERT_EQ(bench.Start()->text(), "STOP");
    bench.executive->ClearCalls();

    bench.boxes->PushAnswer(MessageAnswer::Cancel);
    bench.Click("Start");
    ASSERT_EQ(bench.boxes->Count(), 1u);
    const MessageBoxRequest box = bench.boxes->Shown()[0];
    EXPECT_EQ(box.m_Text, "Cancelling the current Dyx operation will take few seconds to complete");
    EXPECT_EQ(box.m_Caption, "Dyx - Warning");
    EXPECT_EQ(box.m_Buttons, MessageButtons::OkCancel);
    EXPECT_EQ(box.m_Icon, MessageIcon::Error);
    EXPECT_TRUE(bench.executive->Calls().empty());
    // The cycle goes on and STOP is still there for the operator.
    EXPECT_EQ(bench.Start()->text(), "STOP");
    EXPECT_TRUE(bench.Start()->isEnabled());

    bench.boxes->PushAnswer(MessageAnswer::Ok);
    bench.Click("Start");
    EXPECT_EQ(bench.executive->Calls(), std::vector<std::string>{"cancel 1"});
    // The executive's notifications put the button back once the cycle has ended.
    EXPECT_EQ(bench.Start()->text(), "STOP");
    EXPECT_FALSE(bench.Start()->isEnabled());
    bench.PostFromThread([&] {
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

TEST(FormClose, PowerOffThenStopOnce)
{
    CFormStation station;
    CFormBench bench;
    bench.frame->close();  // no executive yet: nothing to let go of
    CFormBench started;
    started.Click("RunTests");
    started.Click("Start");
    started.executive->ClearCalls();
    started.frame->close();
    started.form->OnClose();
    const auto calls = started.executive->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("power 0", 0), 0u);
    EXPECT_EQ(calls[1], "stop 1");
}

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
    bench.Select("PackageList", 1);
    EXPECT_TRUE(bench.Start()->isEnabled());
}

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
        EXPECT_EQ(edit->isVisibleTo(bench.form), c.editShown);
        if (c.editShown) {
            EXPECT_EQ(edit->isEnabled(), c.editEnabled);
        }
        EXPECT_EQ(bench.Child<QPushButton>("NewNmk")->isVisibleTo(bench.form), c.newNmkShown);
        EXPECT_EQ(bench.Child<QLabel>("NmkLabel")->isVisibleTo(bench.form), c.labelShown);
        EXPECT_EQ(edit->echoMode(), QLineEdit::PasswordEchoOnEdit) << "the NMK is a secret";
        EXPECT_EQ(edit->maxLength(), 36);
        const std::string text = edit->text().toStdString();
        if (std::string(c.content) == "guid") {
            EXPECT_TRUE(text.size() == 36 && text[8] == '-' && text[23] == '-') << text;
        } else {
            EXPECT_EQ(text, c.content);
        }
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
    EXPECT_EQ(edit->text(), edit->text().toLower());
}

// Editors that record their calls; the builder may report a build and move the next MAC.
class CRecordingEditors final : public IStationEditors {
public:
    explicit CRecordingEditors(std::vector<std::string>& calls) : m_Calls(calls) {}
    void RunSetup(QWidget*, bool mayModify) override
    {
        m_Calls.push_back(std::string("setup ") + (mayModify ? "modify" : "view"));
        if (duringSetup)
            duringSetup();
    }
    bool RunDbBuilder(QWidget*) override
    {
        m_Calls.push_back("builder");
        if (duringBuilder)
            duringBuilder();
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
    CRecordingEditors* e = editors.get();
    bench.form->SetStationEditors(std::move(editors));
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
    const std::vector<Case> builder = {
        {"Unchanged", [] {}, false, false},
        {"SameLineOtherCase", [&] { station.Write("NextMACAddr.txt", "00b052000001\r\n"); }, false, false},
        {"NextMacMoved", [&] { station.Write("NextMACAddr.txt", "00B052000002\r\n"); }, false, true},
        {"BuildReported", [] {}, true, true},
    };
    for (const Case& c : builder) {
        SCOPED_TRACE(c.name);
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
    bench.form->OnDyxSetup();
    EXPECT_TRUE(bench.executive->Called("template " + station.Path("label.prn")));

    // While a cycle runs, setup, builder and update editor open nothing.
    bench.PostFromThread([&] { bench.executive->Notify(231, -1, "STOP"); });
    calls.clear();
    bench.form->OnDyxSetup();
    bench.form->OnDbBuilder();
    bench.form->OnUpdateEditor();
    bench.form->OnTestSuiteEditor();
    EXPECT_EQ(calls, std::vector<std::string>{"suite editor"});
}

TEST(FormEditors, TheGateIsAskedAgainWhereTheCommandArrives)
{
    CFormStation station;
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
    EXPECT_TRUE(outline->isHidden());
    bench.form->SizeMainFrame();
    EXPECT_EQ(bench.frame->size(), QSize(outline->width() + 50, outline->height() + 80));
    EXPECT_GE(bench.frame->x(), 0);
    EXPECT_GE(bench.frame->y(), 0);
}

}  // namespace

namespace {

TEST(FormStart, WithoutContinuousLoggingTheResultLogStartsEmpty)
{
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
    ASSERT_TRUE(bench.form->IsStartRunning());
    EXPECT_FALSE(bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_FALSE(bench.Box(box)->isEnabled()) << box;
    EXPECT_FALSE(bench.List("PackageList")->isEnabled());
    EXPECT_FALSE(bench.Child<QLineEdit>("NmkEdit")->isEnabled());
    bench.frame->UpdateEditorCommands();
    for (const char* command : {"DyxSetup", "ViVuroruv", "UpdateEditor"})
        EXPECT_FALSE(FrameCommand(bench, command)->isEnabled()) << command;

    const std::string line = "served during wait " + std::to_string(n);
    std::thread poster([&] { EXPECT_TRUE(bench.executive->Notify(229, -1, line)); });
    poster.join();
    bool ticked = false;
    QTimer::singleShot(0, bench.form, [&] { ticked = true; });
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(bench.Child<QLineEdit>("StatusLine")->text().toStdString(), line);

    const auto calls = bench.executive->Calls();
    const bool pending = bench.timer->IsActive();
    const platform::Duration left = bench.timer->Left();
    const platform::SteadyTime now = bench.clock.Now();
    bench.Press("Start");
    DoubleClick(bench.Start());
    bench.form->OnBnClickedStart();
    QApplication::processEvents();
    EXPECT_EQ(bench.executive->Calls(), calls) << "no START and no STOP";
    EXPECT_EQ(bench.boxes->Count(), 0u) << "nothing is asked";
    EXPECT_EQ(bench.clock.Now(), now);
    EXPECT_EQ(bench.timer->IsActive(), pending);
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
    for (int n = 0; bench.form->IsStartRunning() && n < 100; ++n) {
        if (bench.timer->IsActive())
            waits.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bench.timer->Left()).count()) +
                            " ms");
        else
            waits.push_back("switch");
        ExpectServedWhileWaiting(bench, n);
        if (n == 2) {
            // As the executive's idle passes report while START polls.
            bench.PostFromThread([&] {
                bench.executive->Notify(125, -1, "Dyx Online: EMBEDDED Mode.");
                bench.executive->Notify(229, -1, "Dyx Online: EMBEDDED Mode.");
            });
            uitest::SaveScreenshot(*bench.frame, "form-start-waiting");
        }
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
    bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = 2; };
    bench.Click("RunTests");
    bench.Press("Start");
    // START came back at once: the executive is made and registered, its pause pending.
    ASSERT_NE(bench.executive, nullptr);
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
    EXPECT_TRUE(bench.Child<QLineEdit>("NmkEdit")->isEnabled());
}

TEST(FormStartWaits, WithKztwTheLoopAlsoRunsWhileTheSwitchBoardIsSet)
{
    CFormStation station;
    station.params.KZTW = 1;
    station.WriteConfiguration();
    CFormBench bench;
    // Found on the second poll with UART.
    bench.prepare = [](CFakeFormExecutive& e) {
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
    DoubleClick(bench.Start());
    bench.RunWaits();
    ASSERT_NE(bench.executive, nullptr);
    EXPECT_EQ(Cycles(*bench.executive), 1);
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(bench.Start()->text(), "STOP");

    // A later START, without the executive to make: the same.
    bench.PostFromThread([&] { bench.executive->Notify(6, -1, "Ready"); });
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
    for (const bool duringSwitch : {true, false}) {
        SCOPED_TRACE(duringSwitch ? "while the switch board is set" : "during a poll");
        CFormBench bench;
        bench.prepare = [](CFakeFormExecutive& e) {
            e.pollsUntilFound = -1;
            e.holdSwitch = true;
        };
        bench.Click("RunTests");
        bench.Press("Start");
        ASSERT_TRUE(bench.timer->Step());
        if (!duringSwitch) {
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
        e.Notify(231, -1, "START");
        e.Notify(227, -1, "Testing Cancelled");
        e.Notify(231, -1, "START");
        e.Notify(12, -1, "Result: FAIL Testing Complete");
    });
    EXPECT_EQ(bench.StatusLines(), (std::vector<std::string>{"Starting Test Cycle.", "Testing DUT Tx Path at 10dB for 1s",
                                                             "Testing Cancelled", "Result: FAIL Testing Complete"}));
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(bench.Start()->isEnabled());
    uitest::SaveScreenshot(*bench.frame, "form-after-stop");
}

// The executive's threads end with the form: one that is asking the operator then is answered
// at once (declining), not left waiting for a GUI thread that waits for it.
TEST(FormClose, AWorkerAskingWhileTheExecutiveEndsIsNotLeftWaiting)
{
    CFormStation station;
    auto bench = std::make_unique<CFormBench>();
    bench->Click("RunTests");
    bench->Click("Start");
    auto answer = std::make_shared<std::atomic<int>>(-1);
    {
        CScopedMessageBoxes qt(std::make_shared<CQtMessageBoxes>());
        bench->executive->AskFromWorker({"Replace the DUT's firmware?", "Dyx", MessageButtons::YesNo,
                                         MessageIcon::Warning},
                                        answer);
        bench.reset();
    }
    EXPECT_EQ(answer->load(), static_cast<int>(MessageAnswer::No));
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
    QTest::qWait(60);
    EXPECT_EQ(calls, 0) << "the form's clock has not moved";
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
    station->Start(10ms, [&] { made.push_back(2); });
    EXPECT_TRUE(uitest::WaitUntil([&] { return !made.empty(); }));
    station->Start(10ms, [&] { made.push_back(3); });
    station->Stop();
    QTest::qWait(40);
    EXPECT_EQ(made, std::vector<int>{2});
}

}  // namespace
