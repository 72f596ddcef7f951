// The form's model without a widget: notifications, the network password settings and what
// START read go in (the notifications through the form's own table), and START's text and the
// controls' states, the NMK's, the device labels, the picture, the results rows, the status
// lines and START's refusals come out. This binary links no Qt.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/FormModel.h"
#include "Dyx/ui/form/NotificationDispatch.h"
#include "Dyx/ui/form/StartChecks.h"
#include "common/config/ConfigRecords.h"

namespace {

// The envelopes and the Dispatch calls in these tests carry this same id, so each notification
// counts as addressed to this form.
constexpr std::uint32_t kClient = 0xC0DE;

// The executive as the notifications' handlers read it.
class CReadExecutive final : public IFormExecutive {
public:
    // The calls that would change the executive are stubs that do nothing. Tests write the public
    // fields below directly, and the getters hand those values to the model.
    void set_ExecState(std::uint32_t) override {}
    std::uint32_t RegisterNotificationWindow(INotificationSink*) override { return kClient; }
    void SetRunState(std::uint32_t) override {}
    bool CancelCycle() override { return false; }
    bool IsCycleUnderWay() const override { return false; }
    void Stop(std::uint32_t) override {}
    std::int32_t ReloadConfiguration() override { return 0; }
    std::int32_t StartTestCycle(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) override
    {
        return 0;
    }
    void set_SynchronizeGnFwToDut(std::uint32_t) override {}
    void set_DeviceNmk(const std::string&) override {}
    void set_TestLimitsFile(const std::string&) override {}
    // The caller gets a plain pointer while the unique_ptr below keeps ownership; it is null until
    // a bench fills the suite.
    CTestSuite* get_TestSuite() const override { return suite.get(); }
    void RequestDutPowerState(std::uint32_t) override {}
    std::uint32_t GetDutPowerState() const override { return dutPower; }
    void RequestHostInterface(std::int32_t) override {}
    void get_GoldenNodeFirmwareVersion(std::string& text) const override { text = gnFirmware; }
    void get_DutFirmwareVersion(std::string& text) const override { text = dutFirmware; }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return gnMac; }
    void get_DutDeviceMac(CMAC_ADDR& mac) const override { mac = dutMac; }
    std::int32_t get_GoldenNodeDeviceId() const override { return 3; }
    std::int32_t get_DutDeviceId() const override { return dutId; }
    std::uint32_t get_GoldenNodeChipId() const override { return 0; }
    std::uint32_t get_DutChipId() const override { return 0; }
    // Marks the text, so that a label shows whether it went through here.
    std::string DisplayVersionText(const std::string& text, std::int32_t deviceId) const override
    {
        // For example, "ZEV2480-DUT" with device id 3 comes back as "shown(ZEV2480-DUT,3)". A
        // label without this wrapping was filled from the raw text.
        return "shown(" + text + "," + std::to_string(deviceId) + ")";
    }
    std::string get_DutIntermMacAddr() const override { return interimMac; }
    std::uint8_t get_PasswordAutoGeneration() const override { return autoGeneration; }
    std::uint32_t get_DutDefaultPowerState() const override { return defaultPower; }
    void ResetDatabaseModule() override {}
    CStatus ReloadPrintTemplate(const std::string&) override { return CStatus(); }

    std::unique_ptr<CTestSuite> suite;
    // With 16 the form keeps "STOP" when the Golden Node comes online; a test that wants the
    // "POWER" prompt sets 0.
    std::uint32_t dutPower = 16;
    std::string gnFirmware = "ZEV2480-GN";
    std::string dutFirmware = "ZEV2480-DUT";
    CMAC_ADDR gnMac;
    CMAC_ADDR dutMac;
    std::int32_t dutId = 3;
    // It is kept in lower case so that the label test can see the model turn it into
    // "0002E3D72000".
    std::string interimMac = "0002e3d72000";
    std::uint8_t autoGeneration = 0;
    std::uint32_t defaultPower = 16;
};

// Each call is kept as one string in order of arrival, so a single comparison checks which calls
// came, with what arguments and in what order.
class CRecordingHost final : public IFormModelHost {
public:
    void RecordMissing() override { calls.push_back("missing"); }
    void HostInterfaceSwitched(std::int32_t mode, const std::string& detail) override
    {
        calls.push_back("switched " + std::to_string(mode) + " " + detail);
    }
    std::vector<std::string> calls;
};

// New NMKs as "nmk-1", "nmk-2", ...
std::function<std::string()> NmkSequence()
{
    // The counter lives inside the closure, which is why the lambda is mutable. Each call of
    // NmkSequence starts again at "nmk-1", so models do not share numbers.
    return [made = 0]() mutable { return "nmk-" + std::to_string(++made); };
}

// What START read, of a suite for `suiteType`.
FormCycleSettings SuiteFor(std::string suiteType)
{
    // Only the device type is set; the other settings keep their defaults.
    FormCycleSettings read;
    read.suiteDeviceType = std::move(suiteType);
    return read;
}

// One notification in short form. The constructor is not explicit, so the tables below can write
// notes as plain braces; a param of -1 means that no row is concerned.
struct Note {
    Note(NotificationType t, std::int32_t p = -1, std::string x = {}, std::string d = {})
        : type(t), param(p), text(std::move(x)), detail(std::move(d))
    {
    }
    NotificationType type;
    std::int32_t param;
    std::string text;
    std::string detail;
};

// The model of a form whose cycle was handed over: START reads "STOP", the cycle's controls
// greyed, the operator's options ticked as given; a suite of three atoms in the rows.
struct ModelBench {
    ModelBench()
    {
        executive.suite = std::make_unique<CTestSuite>("Line test");
        const char* names[] = {"Tx 10 dB", "Rx 10 dB", "Tx 40 dB"};
        for (std::uint32_t i = 0; i < 3; ++i)
            executive.suite->AddAtom(CTestAtom(i, 0, 0, names[i], 1, 10, 0, 100, 200, 16, 0));
        // The executive is handed over before any notification is posted, because handlers read
        // the suite, the power state and the versions from it.
        model.SetExecutive(&executive);
        model.FillRows(*executive.suite);
        FormControls c;
        c.updateFirmwareChecked = true;
        c.runTestsChecked = true;
        model.SetOperatorChanges(c);
        model.EnableCycleControls(false);
        model.SetStartText(kStopText);
        // Setting the text leaves a mark for the view. It is taken here so that a later
        // TakeStartTextSet reports only what the test itself caused.
        model.TakeStartTextSet();
    }

    // Builds a new envelope with its own record and dispatches it at once on this thread. The
    // model has therefore handled the note when Post returns, and the test can check it on the
    // next line.
    void Post(const Note& note)
    {
        DYX_WM_ENVELOPE envelope;
        envelope.ClientId = kClient;
        envelope.Record = std::make_unique<DYX_WM_MESSAGE>();
        envelope.Record->Type = TypeValue(note.type);
        envelope.Record->Param = note.param;
        envelope.Record->SetText(note.text);
        envelope.Record->SetDetail(note.detail);
        table.Dispatch(envelope, kClient);
    }

    // The order of these members matters: the model is built with the host and the table with the
    // model, so each has to exist before the one that refers to it.
    CReadExecutive executive;
    CRecordingHost host;
    CFormModel model{host, NmkSequence()};
    const CFormNotificationTable table{model};
};

using Lines = std::vector<std::string>;

TEST(FormModel, EachNotificationSetsStartThePictureAndTheStatusLines)
{
    struct Case {
        const char* what;
        std::vector<Note> notes;
        std::string startText;
        bool startEnabled;
        // One expectation for three controls: "Update Device Firmware", "Run Test Suite" and "New
        // NMK" are greyed and given back together.
        bool cycleControlsEnabled;
        FormPicture picture;
        bool exportEnabled;
        // Text and detail become separate lines in this order, and an empty one is left out.
        Lines lines;
    } const cases[] = {
        {"passed", {{NotificationType::TestSuitePassed, -1, "Result: PASS"}}, "START", true, true, FormPicture::Pass,
         true, {"Result: PASS"}},
        {"failed", {{NotificationType::TestSuiteFailed, -1, "Result: FAIL", "Tx 40 dB"}}, "START", true, true,
         FormPicture::Fail, true, {"Result: FAIL", "Tx 40 dB"}},
        {"stopped while STOP is shown", {{NotificationType::TestCycleStopped, -1, "Stopped", "by the operator"}},
         "START", true, true, FormPicture::Idle, false, {"Stopped", "by the operator"}},
        {"the power prompt", {{NotificationType::PowerPrompt}}, "POWER", true, true, FormPicture::Idle, false, {}},
        {"a zero-cross error", {{NotificationType::ZeroCrossError, -1, "No zero cross"}}, "ERROR", true, true,
         FormPicture::Idle, false, {"No zero cross"}},
        {"a test error", {{NotificationType::TestError, -1, "Error", "at step 3"}}, "ERROR", true, false,
         FormPicture::Idle, false, {"Error", "at step 3"}},
        {"the start-stop text STOP", {{NotificationType::StartStopText, -1, "stop"}}, "STOP", true, false,
         FormPicture::Idle, false, {}},
        {"the start-stop text START", {{NotificationType::StartStopText, -1, "START"}}, "START", true, true,
         FormPicture::Idle, false, {}},
        {"a refused start", {{NotificationType::StartRefused}}, "START", true, true, FormPicture::Idle, false, {}},
        {"an atom failed", {{NotificationType::TestAtomFailed, 2, "Tx 40 dB failed"}}, "STOP", true, false,
         FormPicture::Fail, false, {"Tx 40 dB failed"}},
        {"the end of a personalisation keeps the picture",
         {{NotificationType::TestAtomFailed, 2, "Tx 40 dB failed"}, {NotificationType::Personalized, -1, "Done"}},
         "START", true, true, FormPicture::Fail, false, {"Tx 40 dB failed", "Done"}},
        {"a cycle ready shows the station picture",
         {{NotificationType::TestAtomFailed, 2, "Tx 40 dB failed"}, {NotificationType::TestCycleReady, -1, "Ready"}},
         "START", true, true, FormPicture::Idle, false, {"Tx 40 dB failed", "Ready"}},
        {"empty texts add no line", {{NotificationType::StatusText, -1, ""}, {NotificationType::ErrorDetail}}, "STOP",
         true, false, FormPicture::Idle, false, {}},
    };
    // Some rows differ in one point that is easy to break. A zero-cross error gives the cycle's
    // controls back while a test error keeps them greyed, though both show "ERROR". After a failed
    // atom, the end of a personalisation keeps the fail picture while a ready cycle returns to the
    // idle one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelBench bench;
        // The case starts from what START's first step leaves behind, so a pass or fail picture
        // can only come from its own notes.
        bench.model.ClearLastResult();
        for (const Note& note : c.notes)
            bench.Post(note);
        const FormControls& out = bench.model.Controls();
        EXPECT_EQ(out.startText, c.startText);
        EXPECT_EQ(out.startEnabled, c.startEnabled);
        EXPECT_EQ(out.updateFirmwareEnabled, c.cycleControlsEnabled);
        EXPECT_EQ(out.runTestsEnabled, c.cycleControlsEnabled);
        EXPECT_EQ(out.newNmkEnabled, c.cycleControlsEnabled);
        EXPECT_EQ(bench.model.Picture(), c.picture);
        EXPECT_EQ(out.exportEnabled, c.exportEnabled);
        // The model hands its pending lines over once; the bench is new for each case, so none are
        // left from the case before.
        EXPECT_EQ(bench.model.TakeStatusLines(), c.lines);
    }
}

TEST(FormModel, RestoredControlsFollowTheirCheckBoxesAndTheNmkSetting)
{
    ModelBench bench;
    // The NMK is not to be edited.
    bench.model.ApplyNetworkPassword({0, 0, "random"});
    // A passed suite gives START and the controls back. They are not simply all enabled: each list
    // follows its check box, and the NMK edit follows the settings applied above.
    bench.Post({NotificationType::TestSuitePassed});
    const FormControls& out = bench.model.Controls();
    // Update Device Firmware and Run Test Suite ticked, Update GN Firmware not.
    EXPECT_TRUE(out.packageListEnabled);
    EXPECT_TRUE(out.gnBoxEnabled);
    EXPECT_FALSE(out.gnPackageListEnabled);
    // The first 0 in the settings is EnableEdit, and restoring the controls must not override it.
    EXPECT_FALSE(out.nmkEnabled);
    // The bench took its own mark while it was being built, so this one comes from the return to
    // "START".
    EXPECT_TRUE(bench.model.TakeStartTextSet());

    // A test error takes the options back and greys the package list; START stays greyed.
    ModelBench failed;
    failed.Post({NotificationType::TestError, -1, "Error"});
    // The bench ticked both options, so finding them unticked shows that the error handler took
    // them back.
    EXPECT_FALSE(failed.model.Controls().updateFirmwareChecked);
    EXPECT_FALSE(failed.model.Controls().runTestsChecked);
    EXPECT_FALSE(failed.model.Controls().packageListEnabled);
    // A stop that comes once START is back changes nothing.
    ModelBench idle;
    // This ends the "STOP" state in which the stop notice has an effect. The same notice on a
    // bench still showing "STOP" adds its text to the list.
    idle.model.RestoreStartControls();
    // Pending lines are dropped here so that the check below sees nothing but what the late notice
    // adds.
    idle.model.TakeStatusLines();
    idle.Post({NotificationType::TestCycleStopped, -1, "Stopped"});
    EXPECT_EQ(idle.model.TakeStatusLines(), Lines{});
}

TEST(FormModel, TheWaitCursorRunsFromBusyUntilStartIsBack)
{
    ModelBench bench;
    bench.Post({NotificationType::Busy, -1, "Updating"});
    EXPECT_TRUE(bench.model.WaitCursor());
    EXPECT_FALSE(bench.model.Controls().packageListEnabled);
    // The stop notice gives START back because the bench still shows "STOP", and the wait cursor
    // ends with it. Without that the cursor would outlive the work it stands for.
    bench.Post({NotificationType::TestCycleStopped, -1, "Stopped"});
    EXPECT_FALSE(bench.model.WaitCursor());
}

TEST(FormModel, RowsTakeTheAtomsStatusTheirRatesAndTheResultCells)
{
    ModelBench bench;
    // These pointers refer to atoms owned by the executive's suite and stay valid because the test
    // does not replace the suite.
    CTestAtom* first = bench.executive.suite->GetAt(0);
    CTestAtom* third = bench.executive.suite->GetAt(2);
    first->SetStatus(" PASS ");
    first->SetPhyRate(150);
    third->SetStatus(" FAIL ");
    third->SetPhyRate(7);
    // The testing notice writes "TESTING" itself, while the passed and failed notices make the row
    // take the status and the rate from its atom. That is why the atoms were set first.
    bench.Post({NotificationType::TestAtomTesting, 1, "Rx 10 dB"});
    bench.Post({NotificationType::TestAtomPassed, 0});
    bench.Post({NotificationType::TestAtomFailed, 2});
    // A cell of a row the list does not have changes nothing.
    bench.Post({NotificationType::TestAtomTesting, 7});
    // The pretest notice changes no cell: row 0 still reads " PASS " in the comparison below.
    bench.Post({NotificationType::TestAtomPretest, 0});

    // All three atoms were built with the same limits, so the first atom's limit texts can stand
    // in the second row as well.
    const std::vector<FormResultsRow> expected = {
        {"Tx 10 dB", " PASS ", first->GetMinRateText(), first->GetMaxRateText(), first->GetPhyRateText()},
        {"Rx 10 dB", "TESTING", first->GetMinRateText(), first->GetMaxRateText(), "----"},
        {"Tx 40 dB", " FAIL ", third->GetMinRateText(), third->GetMaxRateText(), third->GetPhyRateText()},
    };
    EXPECT_EQ(bench.model.Rows(), expected);
    // The pretest notice scrolls the list to the row after the atom's.
    EXPECT_EQ(bench.model.TakeScrollRow(), std::optional<int>(1));
    // Taking the row clears it, so the view scrolls once for a notice and not again at each
    // refresh.
    EXPECT_EQ(bench.model.TakeScrollRow(), std::nullopt);

    // Type 174 writes the result code's text into the row of that number.
    bench.Post({NotificationType::TestResultCell, 0});
    bench.Post({NotificationType::TestResultCell, 1});
    // The expected text comes from ResultCellText and not from a literal, so a change of wording
    // there does not break this test.
    EXPECT_EQ(bench.model.Rows()[0][kStatusColumn], ResultCellText(0));
    EXPECT_EQ(bench.model.Rows()[1][kStatusColumn], ResultCellText(1));

    // START's first step puts every row back to idle, names and limits kept.
    bench.model.ClearLastResult();
    for (const FormResultsRow& row : bench.model.Rows()) {
        EXPECT_EQ(row[kStatusColumn], "IDLE");
        EXPECT_EQ(row[kPhyRateColumn], "----");
    }
    EXPECT_EQ(bench.model.Rows()[2][kNameColumn], "Tx 40 dB");
}

TEST(FormModel, TheDeviceLabelsAsTheNotificationsAndTheExecutiveGiveThem)
{
    ModelBench bench;
    FormCycleSettings read;
    read.goldenNodeDeviceType = "ZEV/PX2480";
    read.dutDescription = "Line adapter";
    // The settings go in before ShowDeviceDetails, which takes the device type and the description
    // from them and the firmware versions from the executive.
    bench.model.SetCycleSettings(read);
    bench.model.ShowDeviceDetails();
    EXPECT_EQ(bench.model.Labels().gnType, "ZEV/PX2480");
    EXPECT_EQ(bench.model.Labels().dutType, "Line adapter");
    EXPECT_EQ(bench.model.Labels().gnFw, "ZEV2480-GN");
    // The DUT's version passes through the executive's display rule, while the Golden Node's above
    // is shown as read.
    EXPECT_EQ(bench.model.Labels().dutFw, "shown(ZEV2480-DUT,3)");

    struct Case {
        const char* what;
        Note note;
        // A pointer to member, so that each case can name the one label it checks; it is applied
        // with ".*" in the loop.
        std::string FormLabels::*label;
        std::string shown;
        Lines lines;
    } const cases[] = {
        {"the suite's start shows the interim MAC", {NotificationType::TestSuiteStart, -1, "Start"},
         &FormLabels::dutMac, "0002E3D72000", {"Start"}},
        {"the DUT MAC from the line's end", {NotificationType::DutDetails, -1, "DUT: chip (image at 00:02:e3:d7:20:09)"},
         &FormLabels::dutMac, "00:02:E3:D7:20:09", {}},
        {"a DUT line without a MAC goes to the status list", {NotificationType::DutDetails, -1, "DUT: no address"},
         &FormLabels::dutMac, "", {"DUT: no address"}},
        {"the DUT firmware through the executive's rule", {NotificationType::DutDetails, -1, "", "PX3500-FW"},
         &FormLabels::dutFw, "shown(PX3500-FW,3)", {}},
        {"a boot loader's firmware text is not shown", {NotificationType::DutDetails, -1, "", "BootLoader"},
         &FormLabels::dutFw, "", {}},
        {"the Golden Node firmware label", {NotificationType::GnFirmware, -1, "", "ZEV2480-MAC"}, &FormLabels::gnFw,
         GoldenNodeFirmwareLabel("ZEV2480-MAC"), {}},
        {"a DUT's connection reads both versions", {NotificationType::DutConnected, -1, "", "connected"},
         &FormLabels::dutFw, "ZEV2480-DUT", {"connected"}},
        {"the status line", {NotificationType::StatusLine, -1, "Dyx Online: HOST Mode."}, &FormLabels::statusLine,
         "Dyx Online: HOST Mode.", {}},
        {"an empty status line keeps the last", {NotificationType::StatusLine, -1, ""}, &FormLabels::statusLine, "",
         {}},
        {"a chip's own device line is not listed", {NotificationType::DeviceDetails, -1, "PX3500 found"},
         &FormLabels::gnType, "", {}},
    };
    // A DUT line that ends in a MAC address fills the label and is not listed; without an address
    // it goes to the status list, so its text is not lost. On connection the DUT's version is
    // shown as read, but one that arrives in a details notice passes through the display rule.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The labels of a new model are empty, so an expected "" means that the note left the
        // label alone.
        ModelBench fresh;
        fresh.Post(c.note);
        EXPECT_EQ(fresh.model.Labels().*c.label, c.shown);
        EXPECT_EQ(fresh.model.TakeStatusLines(), c.lines);
    }
}

TEST(FormModel, PowerTextsFollowTheExecutivesPowerSettings)
{
    ModelBench online;
    // Without DUT power the form cannot go on by itself, so the notice turns START into "POWER"
    // and a line tells the operator to click it.
    online.executive.dutPower = 0;
    online.Post({NotificationType::GnOnline, -1, "GN online"});
    EXPECT_EQ(online.model.Controls().startText, "POWER");
    // The second pair of parentheses keeps the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(online.model.TakeStatusLines(), (Lines{"GN online", "GN online", "Click the \"POWER\" Button to Begin"}));

    ModelBench powered;
    powered.Post({NotificationType::GnOnline, -1, "GN online"});
    EXPECT_EQ(powered.model.Controls().startText, "STOP");
    EXPECT_EQ(powered.model.TakeStatusLines(), Lines{"GN online"});

    ModelBench removed;
    // Both settings are changed together here, and a removed DUT then leads to "POWER". The next
    // bench leaves both at their defaults, 0 and 16, and keeps "STOP".
    removed.executive.autoGeneration = 1;
    removed.executive.defaultPower = 0;
    removed.Post({NotificationType::DutRemoved});
    EXPECT_EQ(removed.model.Controls().startText, "POWER");
    ModelBench kept;
    kept.Post({NotificationType::DutRemoved});
    EXPECT_EQ(kept.model.Controls().startText, "STOP");
}

TEST(FormModel, TheOptionBoxesSetTheOptionsAndStart)
{
    // UpdateMacHybrid is the same click as UpdateMac, made after START has read a suite for a
    // hybrid device.
    enum class Click { UpdateFirmware, UpdateMac, UpdateMacHybrid, RunTests };
    struct Case {
        const char* what;
        // These are the check states after the click, as the widgets hold them when the handler
        // runs.
        bool firmware, mac, tests, gnBox;
        Click click;
        // The order is update firmware, update MAC, run tests.
        FormOptions options;
        bool startEnabled;
        bool packageList;
        bool macChecked;
        bool gnBoxEnabled;
        bool gnBoxChecked;
    } const cases[] = {
        {"firmware ticked", true, false, false, false, Click::UpdateFirmware, {true, false, false}, true, true, false,
         true, false},
        {"firmware unticked, nothing else", false, false, false, false, Click::UpdateFirmware, {}, false, false, false,
         true, false},
        {"firmware unticked, tests still ticked", false, false, true, false, Click::UpdateFirmware, {}, true, false,
         false, true, false},
        {"MAC ticked", false, true, false, false, Click::UpdateMac, {false, true, false}, true, true, true, true, false},
        {"MAC ticked for a hybrid suite is taken back", false, true, false, false, Click::UpdateMacHybrid, {}, false,
         true, false, true, false},
        {"tests ticked offer the GN box", false, false, true, false, Click::RunTests, {false, false, true}, true, true,
         false, true, false},
        {"tests unticked take the GN box back", false, false, false, true, Click::RunTests, {}, false, true, false,
         false, false},
    };
    // Options change with the box that was clicked, but START looks at all the boxes. With the
    // firmware box unticked and the tests box still ticked, the expected options are empty because
    // the tests handler never ran, yet START stays enabled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingHost host;
        CFormModel model(host, NmkSequence());
        FormControls in;
        in.updateFirmwareChecked = c.firmware;
        in.updateMacChecked = c.mac;
        in.runTestsChecked = c.tests;
        in.gnBoxChecked = c.gnBox;
        model.SetOperatorChanges(in);
        // The error text is put there first to show that a click on any option brings "START"
        // back.
        model.SetStartText(kErrorText);
        switch (c.click) {
        case Click::UpdateFirmware: model.OnUpdateFirmwareClicked(); break;
        case Click::UpdateMac: model.OnUpdateMacClicked(); break;
        case Click::UpdateMacHybrid:
            // The suite START last read is for a hybrid device.
            model.SetCycleSettings(SuiteFor("Brelo-VD"));
            model.OnUpdateMacClicked();
            break;
        case Click::RunTests: model.OnRunTestsClicked(); break;
        }
        const FormControls& out = model.Controls();
        EXPECT_EQ(model.Options(), c.options);
        EXPECT_EQ(out.startText, "START");
        EXPECT_EQ(out.startEnabled, c.startEnabled);
        EXPECT_EQ(out.packageListEnabled, c.packageList);
        // For the hybrid suite the model unticks the box itself. With no other box ticked, START
        // is then greyed too.
        EXPECT_EQ(out.updateMacChecked, c.macChecked);
        EXPECT_EQ(out.gnBoxEnabled, c.gnBoxEnabled);
        EXPECT_EQ(out.gnBoxChecked, c.gnBoxChecked);
        // A greyed GN box must not leave its package list open to a choice.
        if (!c.gnBoxEnabled) {
            EXPECT_FALSE(out.gnPackageListEnabled);
        }
    }
}

TEST(FormModel, StartGreysItselfAndHandsTheCycleOverWithItsControlsTaken)
{
    CRecordingHost host;
    CFormModel model(host, NmkSequence());
    FormControls in;
    in.runTestsChecked = true;
    in.gnBoxChecked = true;
    model.SetOperatorChanges(in);
    model.OnStartClicked();
    // START is greyed from the click until the cycle is handed over, so a second click cannot
    // begin another start in between.
    EXPECT_FALSE(model.Controls().startEnabled);
    EXPECT_FALSE(model.Controls().gnBoxEnabled);
    // Taking the controls also unticks the GN box, so an update of the Golden Node has to be
    // ticked again for the next cycle.
    model.TakeCycleControls();
    EXPECT_FALSE(model.Controls().gnBoxChecked);
    EXPECT_FALSE(model.Controls().gnPackageListEnabled);
    EXPECT_FALSE(model.Controls().runTestsEnabled);
    // Greying the controls is not yet the hand-over; IsCycleHandedOver turns true with
    // ShowCycleHandedOver and not before.
    EXPECT_FALSE(model.IsCycleHandedOver());
    model.ShowCycleHandedOver();
    EXPECT_TRUE(model.IsCycleHandedOver());
    // The button is enabled again because during the cycle it serves to stop it.
    EXPECT_TRUE(model.Controls().startEnabled);
    // START back: "Update GN Firmware" offered again, unticked, its list greyed.
    model.RestoreStartControls();
    // The box is offered again because "Run Test Suite" is still ticked; the restore does not
    // bring its own tick back.
    EXPECT_TRUE(model.Controls().gnBoxEnabled);
    EXPECT_FALSE(model.Controls().gnPackageListEnabled);
    EXPECT_TRUE(model.Controls().runTestsEnabled);
}

TEST(FormModel, WhatOnlyTheWindowDoesGoesToItsHost)
{
    ModelBench bench;
    bench.Post({NotificationType::HostInterfaceSwitched, 2, "", "UART"});
    // This envelope has an id but no record. The dispatch has to notice that before reading a
    // type, and it tells the host instead of calling a handler.
    DYX_WM_ENVELOPE empty;
    empty.ClientId = kClient;
    bench.table.Dispatch(empty, kClient);
    EXPECT_EQ(bench.host.calls, (Lines{"switched 2 UART", "missing"}));
}

TEST(FormModel, TheNetworkPasswordSettingsShowTheNmkAndItsControls)
{
    struct Case {
        const char* what;
        // The order is EnableEdit, automatic generation, and the text that selects the mode or is
        // itself the NMK.
        CNetworkPassword policy;
        bool nmkEmptyBefore;
        bool labelVisible, nmkVisible, nmkEnabled, newNmkVisible;
        // std::nullopt means that the edit is left alone, while "" means that it is emptied; the
        // two must not be confused.
        std::optional<std::string> nmkWritten;
    } const cases[] = {
        {"random and editable: a new NMK for an empty edit", {1, 0, "random"}, true, true, true, true, true,
         "nmk-1"},
        {"random keeps an NMK the edit holds, greyed where not editable", {0, 0, "Random"}, false, true, true, false,
         true, std::nullopt},
        {"random generated for every cycle: emptied, no New NMK", {1, 1, "RANDOM"}, false, true, true, true, false,
         ""},
        {"usepib hides the NMK, its label and New NMK", {1, 0, "usepib"}, true, false, false, true, false,
         std::nullopt},
        {"usepib in any letter case", {0, 1, "UsePib"}, false, false, false, true, false, std::nullopt},
        {"any other text is the NMK itself", {0, 0, "line-7 pass phrase"}, true, true, true, false, false,
         "line-7 pass phrase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingHost host;
        CFormModel model(host, NmkSequence());
        FormControls in;
        in.nmkEmpty = c.nmkEmptyBefore;
        // Whether the edit is empty has to be known before the settings are applied: "random"
        // makes a new NMK for an empty edit and keeps one that is already there.
        model.SetOperatorChanges(in);
        model.ApplyNetworkPassword(c.policy);
        const FormControls& out = model.Controls();
        EXPECT_EQ(out.nmkLabelVisible, c.labelVisible);
        EXPECT_EQ(out.nmkVisible, c.nmkVisible);
        // The edit's enabled state follows EnableEdit even where "usepib" hides the edit, so
        // showing and enabling are two separate decisions.
        EXPECT_EQ(out.nmkEnabled, c.nmkEnabled);
        EXPECT_EQ(out.newNmkVisible, c.newNmkVisible);
        EXPECT_EQ(model.TakeNmkText(), c.nmkWritten);
        // The text is handed over once. If it stayed pending, a later refresh would overwrite what
        // the operator had typed since.
        EXPECT_EQ(model.TakeNmkText(), std::nullopt);

        // Greyed with the cycle's other controls while a cycle runs; back as the settings allow.
        model.EnableCycleControls(false);
        EXPECT_FALSE(model.Controls().nmkEnabled);
        EXPECT_FALSE(model.Controls().newNmkEnabled);
        model.RestoreStartControls();
        // The restore goes back to the settings and not to "enabled": with EnableEdit 0 the edit
        // stays greyed after the cycle.
        EXPECT_EQ(model.Controls().nmkEnabled, c.policy.EnableEdit != 0);
        EXPECT_TRUE(model.Controls().newNmkEnabled);
        // Greying and restoring leave the visibility as the settings made it.
        EXPECT_EQ(model.Controls().nmkVisible, c.nmkVisible);
    }

    // "New NMK" writes a new one each time.
    CRecordingHost host;
    CFormModel model(host, NmkSequence());
    model.OnNewNmkClicked();
    model.OnNewNmkClicked();
    // Both clicks came before the text was taken, so "nmk-2" replaced "nmk-1", which never reaches
    // the edit.
    EXPECT_EQ(model.TakeNmkText(), std::optional<std::string>("nmk-2"));
    // The model counts the edit as filled as soon as it has made an NMK, without waiting for the
    // view to read the widget back.
    EXPECT_FALSE(model.Controls().nmkEmpty);
}

TEST(FormModel, StartsWaitsGreyBothGroupsAndTheOperatorsChangesKeepTheModelsOwnState)
{
    CRecordingHost host;
    CFormModel model(host, NmkSequence());
    // START is greyed by this click, and the checks below rely on that after the operator's
    // changes have been applied.
    model.OnStartClicked();
    model.OnWaitsBegan();
    EXPECT_FALSE(model.Controls().groupsEnabled);
    EXPECT_EQ(model.TakeStatusLines(), Lines{kWaitingLine});

    // What the view reads back from the widgets changes the check states and the choices only.
    FormControls in;
    in.updateMacChecked = true;
    in.packageChosen = true;
    in.nmkEmpty = false;
    model.SetOperatorChanges(in);
    EXPECT_TRUE(model.Controls().updateMacChecked);
    EXPECT_TRUE(model.Controls().packageChosen);
    EXPECT_FALSE(model.Controls().nmkEmpty);
    // The structure passed in also has fields for enabled states, but the model does not copy
    // them. If it did, a refresh during the waits could open START again.
    EXPECT_FALSE(model.Controls().startEnabled);
    EXPECT_FALSE(model.Controls().groupsEnabled);
    EXPECT_FALSE(model.Controls().gnBoxEnabled);

    // An NMK still to be written into the edit counts, not the edit's old text.
    model.ApplyNetworkPassword({1, 1, "random"});
    // The widget still reports an NMK, but the settings have just queued an empty text for the
    // edit. Until the view takes it, the queued text decides.
    model.SetOperatorChanges(in);
    EXPECT_TRUE(model.Controls().nmkEmpty);

    // Both groups open again when the waits end, so each OnWaitsBegan needs its OnWaitsEnded, or
    // the form would stay greyed.
    model.OnWaitsEnded();
    EXPECT_TRUE(model.Controls().groupsEnabled);
}

TEST(FormModel, StartRefusesAsTheOptionsThePackagesAndTheNmkRequire)
{
    struct Case {
        const char* what;
        bool update, gnBox, packageChosen, gnPackageChosen;
        std::string catalogueProblem;
        // The two refusals are separate answers: one says that the list of packages could not be
        // read, the other that nothing was chosen from it.
        std::optional<std::string> catalogueRefusal;
        std::optional<std::string> missingPackage;
    } const cases[] = {
        {"nothing to choose", false, false, false, false, "", std::nullopt, std::nullopt},
        {"both packages chosen", true, true, true, true, "", std::nullopt, std::nullopt},
        {"the device package missing", true, true, false, false, "", std::nullopt,
         "Please select the Firmware Update Package from the list."},
        {"the GN package missing", true, true, true, false, "", std::nullopt,
         "Please select the GN Firmware Update Package from the list."},
        {"an unread catalogue for the device package", true, false, true, false, "Updates.xml: line 3 is cut",
         "No update package can be chosen: Updates.xml: line 3 is cut. Please correct the catalogue using the "
         "Update Editor.",
         std::nullopt},
        {"an unread catalogue for the GN package", false, true, false, true, "Updates.xml: line 3 is cut",
         "No update package can be chosen: Updates.xml: line 3 is cut. Please correct the catalogue using the "
         "Update Editor.",
         std::nullopt},
        {"an unread catalogue no option needs", false, false, false, false, "Updates.xml: line 3 is cut",
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingHost host;
        CFormModel model(host, NmkSequence());
        FormControls in;
        in.updateFirmwareChecked = c.update;
        in.gnBoxChecked = c.gnBox;
        in.packageChosen = c.packageChosen;
        in.gnPackageChosen = c.gnPackageChosen;
        model.SetOperatorChanges(in);
        // The handler turns the tick into an option; setting the check state alone does not do
        // that.
        model.OnUpdateFirmwareClicked();
        model.SetCatalogueProblem(c.catalogueProblem);
        // A problem is listed when it is set, even if no option needs the catalogue; an empty
        // problem adds no line.
        EXPECT_EQ(model.TakeStatusLines(), c.catalogueProblem.empty() ? Lines{} : Lines{c.catalogueProblem});
        // The catalogue refuses only if an option needs a package. In the last case nothing is
        // ticked, so the same problem does not hold START back.
        EXPECT_EQ(model.CatalogueRefusal(), c.catalogueRefusal);
        // The device package is asked for first. With both packages missing, the message names
        // that one and leaves the GN package for the next try.
        EXPECT_EQ(model.MissingPackage(), c.missingPackage);
    }

    // The NMK: a shown, empty one refuses; one generated for every cycle is new each time; a
    // hidden one (usepib) is not asked for.
    CRecordingHost host;
    CFormModel shown(host, NmkSequence());
    // Automatic generation empties the edit, which leaves it shown and without an NMK.
    shown.ApplyNetworkPassword({1, 1, "random"});
    // The queued empty text is taken as the view would take it, so the refusal below rests on the
    // emptied edit.
    shown.TakeNmkText();
    EXPECT_FALSE(shown.NmkReadyForCycle());
    FormCycleSettings generated;
    // This flag comes from what START read and is separate from the settings applied above;
    // without it the empty edit refused.
    generated.nmkAutoGeneration = true;
    shown.SetCycleSettings(generated);
    EXPECT_TRUE(shown.NmkReadyForCycle());
    // The question has a side effect: with automatic generation each call makes a new NMK. The
    // first call made "nmk-1" and this one "nmk-2", so it should be asked once for each cycle.
    EXPECT_TRUE(shown.NmkReadyForCycle());
    EXPECT_EQ(shown.TakeNmkText(), std::optional<std::string>("nmk-2"));
    CFormModel hidden(host, NmkSequence());
    hidden.ApplyNetworkPassword({1, 0, "usepib"});
    EXPECT_TRUE(hidden.NmkReadyForCycle());
}

TEST(FormModel, ABreloSuiteTakesThePibOnlyAndSaysSo)
{
    struct Case {
        const char* suiteType;
        bool update, personalise;
        Lines lines;
        FormOptions options;
    } const cases[] = {
        {"Brelo", true, true,
         {"WARNING : For Brelo PIB only update will be done",
          "WARNING : For Brelo 'Update DUT MAC Address and DAK' will be skipped"},
         {true, false, false}},
        {"Brelo-VD", false, true, {"WARNING : For Brelo 'Update DUT MAC Address and DAK' will be skipped"}, {}},
        {"Brelo", true, false, {"WARNING : For Brelo PIB only update will be done"}, {true, false, false}},
        {"PX3500-Brelo", true, true, {}, {true, true, false}},
        {"ZEV2480", false, true, {}, {false, true, false}},
    };
    for (const Case& c : cases) {
        // The device type alone names the case here, as the table has no separate description.
        SCOPED_TRACE(c.suiteType);
        CRecordingHost host;
        CFormModel model(host, NmkSequence());
        FormControls in;
        in.updateFirmwareChecked = c.update;
        in.updateMacChecked = c.personalise;
        model.SetOperatorChanges(in);
        model.OnUpdateFirmwareClicked();
        // No suite has been read yet, so the click is accepted as for an ordinary device. Taking
        // the option back is then left to ApplySuiteDeviceType.
        model.OnUpdateMacClicked();
        model.SetCycleSettings(SuiteFor(c.suiteType));
        // It needs the device type from the settings, so SetCycleSettings has to come first.
        model.ApplySuiteDeviceType();
        // A warning appears only for an option that was chosen, the firmware one first.
        // "PX3500-Brelo" gives none, so containing "Brelo" somewhere in the type is not enough.
        EXPECT_EQ(model.TakeStatusLines(), c.lines);
        // The firmware option survives the warning, while the personalisation is dropped; a Brelo
        // suite with both chosen keeps {true, false, false}.
        EXPECT_EQ(model.Options(), c.options);
    }
}

TEST(FormModel, AnUnusableConfigurationIsNamedInABoxOncePerReason)
{
    CRecordingHost host;
    CFormModel model(host, NmkSequence());
    const std::string first = "Configuration.xml: line 4: KZTW is not a number";
    const std::string second = "Configuration.xml: line 9: LogFile is empty";
    EXPECT_FALSE(model.WasConfigurationProblemNamed(first));
    // True tells the caller to show the box. The model then adds no status line, so the operator
    // does not get the same message twice.
    EXPECT_TRUE(model.NameConfigurationProblem(first));
    EXPECT_EQ(model.TakeStatusLines(), Lines{});
    EXPECT_TRUE(model.WasConfigurationProblemNamed(first));
    // The same reason again goes on the status list.
    EXPECT_FALSE(model.NameConfigurationProblem(first));
    EXPECT_EQ(model.TakeStatusLines(), Lines{UnusableConfigurationMessage(first)});
    EXPECT_TRUE(model.NameConfigurationProblem(second));
    // One reason is remembered at a time. The second has replaced the first, so the first would be
    // put in a box again if it came back.
    EXPECT_FALSE(model.WasConfigurationProblemNamed(first));
    // START's check named it in its own box: it counts as named; no reason never does.
    model.MarkConfigurationProblemNamed(first);
    model.MarkConfigurationProblemNamed("");
    // Marking an empty reason did not displace the one marked before it.
    EXPECT_TRUE(model.WasConfigurationProblemNamed(first));
    EXPECT_FALSE(model.WasConfigurationProblemNamed(""));
}

}  // namespace
