// The form's model without a widget: notifications go in through the form's own table, and
// START's text and the controls' states, the device labels, the picture, the results rows and
// the status lines come out. This binary links no Qt.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/FormModel.h"
#include "Dyx/ui/form/NotificationDispatch.h"

namespace {

constexpr std::uint32_t kClient = 0xC0DE;

// The executive as the notifications' handlers read it.
class CReadExecutive final : public IFormExecutive {
public:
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
        return "shown(" + text + "," + std::to_string(deviceId) + ")";
    }
    std::string get_DutIntermMacAddr() const override { return interimMac; }
    std::uint8_t get_PasswordAutoGeneration() const override { return autoGeneration; }
    std::uint32_t get_DutDefaultPowerState() const override { return defaultPower; }
    void ResetDatabaseModule() override {}
    CStatus ReloadPrintTemplate(const std::string&) override { return CStatus(); }

    std::unique_ptr<CTestSuite> suite;
    std::uint32_t dutPower = 16;
    std::string gnFirmware = "ZEV2480-GN";
    std::string dutFirmware = "ZEV2480-DUT";
    CMAC_ADDR gnMac;
    CMAC_ADDR dutMac;
    std::int32_t dutId = 3;
    std::string interimMac = "0002e3d72000";
    std::uint8_t autoGeneration = 0;
    std::uint32_t defaultPower = 16;
};

class CRecordingHost final : public IFormModelHost {
public:
    void RecordMissing() override { calls.push_back("missing"); }
    void HostInterfaceSwitched(std::int32_t mode, const std::string& detail) override
    {
        calls.push_back("switched " + std::to_string(mode) + " " + detail);
    }
    std::vector<std::string> calls;
};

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
        model.SetExecutive(&executive);
        model.FillRows(*executive.suite);
        FormControls c;
        c.updateFirmwareChecked = true;
        c.runTestsChecked = true;
        model.SetControls(c);
        model.EnableCycleControls(false);
        model.SetStartText(kStopText);
        model.TakeStartTextSet();
    }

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

    CReadExecutive executive;
    CRecordingHost host;
    CFormModel model{host};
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
        bool cycleControlsEnabled;
        FormPicture picture;
        bool exportEnabled;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelBench bench;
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
        EXPECT_EQ(bench.model.TakeStatusLines(), c.lines);
    }
}

TEST(FormModel, RestoredControlsFollowTheirCheckBoxesAndTheNmkSetting)
{
    ModelBench bench;
    bench.model.SetNmkEditable(false);
    bench.Post({NotificationType::TestSuitePassed});
    const FormControls& out = bench.model.Controls();
    // Update Device Firmware and Run Test Suite ticked, Update GN Firmware not.
    EXPECT_TRUE(out.packageListEnabled);
    EXPECT_TRUE(out.gnBoxEnabled);
    EXPECT_FALSE(out.gnPackageListEnabled);
    EXPECT_FALSE(out.nmkEnabled);
    EXPECT_TRUE(bench.model.TakeStartTextSet());

    // A test error takes the options back and greys the package list; START stays greyed.
    ModelBench failed;
    failed.Post({NotificationType::TestError, -1, "Error"});
    EXPECT_FALSE(failed.model.Controls().updateFirmwareChecked);
    EXPECT_FALSE(failed.model.Controls().runTestsChecked);
    EXPECT_FALSE(failed.model.Controls().packageListEnabled);
    // A stop that comes once START is back changes nothing.
    ModelBench idle;
    idle.model.RestoreStartControls();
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
    bench.Post({NotificationType::TestCycleStopped, -1, "Stopped"});
    EXPECT_FALSE(bench.model.WaitCursor());
}

TEST(FormModel, RowsTakeTheAtomsStatusTheirRatesAndTheResultCells)
{
    ModelBench bench;
    CTestAtom* first = bench.executive.suite->GetAt(0);
    CTestAtom* third = bench.executive.suite->GetAt(2);
    first->SetStatus(" PASS ");
    first->SetPhyRate(150);
    third->SetStatus(" FAIL ");
    third->SetPhyRate(7);
    bench.Post({NotificationType::TestAtomTesting, 1, "Rx 10 dB"});
    bench.Post({NotificationType::TestAtomPassed, 0});
    bench.Post({NotificationType::TestAtomFailed, 2});
    // A cell of a row the list does not have changes nothing.
    bench.Post({NotificationType::TestAtomTesting, 7});
    bench.Post({NotificationType::TestAtomPretest, 0});

    const std::vector<FormResultsRow> expected = {
        {"Tx 10 dB", " PASS ", first->GetMinRateText(), first->GetMaxRateText(), first->GetPhyRateText()},
        {"Rx 10 dB", "TESTING", first->GetMinRateText(), first->GetMaxRateText(), "----"},
        {"Tx 40 dB", " FAIL ", third->GetMinRateText(), third->GetMaxRateText(), third->GetPhyRateText()},
    };
    EXPECT_EQ(bench.model.Rows(), expected);
    // The pretest notice scrolls the list to the row after the atom's.
    EXPECT_EQ(bench.model.TakeScrollRow(), std::optional<int>(1));
    EXPECT_EQ(bench.model.TakeScrollRow(), std::nullopt);

    // Type 174 writes the result code's text into the row of that number.
    bench.Post({NotificationType::TestResultCell, 0});
    bench.Post({NotificationType::TestResultCell, 1});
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
    bench.model.ShowDeviceDetails("ZEV/PX2480", "Line adapter");
    EXPECT_EQ(bench.model.Labels().gnType, "ZEV/PX2480");
    EXPECT_EQ(bench.model.Labels().dutType, "Line adapter");
    EXPECT_EQ(bench.model.Labels().gnFw, "ZEV2480-GN");
    EXPECT_EQ(bench.model.Labels().dutFw, "shown(ZEV2480-DUT,3)");

    struct Case {
        const char* what;
        Note note;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelBench fresh;
        fresh.Post(c.note);
        EXPECT_EQ(fresh.model.Labels().*c.label, c.shown);
        EXPECT_EQ(fresh.model.TakeStatusLines(), c.lines);
    }
}

TEST(FormModel, PowerTextsFollowTheExecutivesPowerSettings)
{
    ModelBench online;
    online.executive.dutPower = 0;
    online.Post({NotificationType::GnOnline, -1, "GN online"});
    EXPECT_EQ(online.model.Controls().startText, "POWER");
    EXPECT_EQ(online.model.TakeStatusLines(), (Lines{"GN online", "GN online", "Click the \"POWER\" Button to Begin"}));

    ModelBench powered;
    powered.Post({NotificationType::GnOnline, -1, "GN online"});
    EXPECT_EQ(powered.model.Controls().startText, "STOP");
    EXPECT_EQ(powered.model.TakeStatusLines(), Lines{"GN online"});

    ModelBench removed;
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
    enum class Click { UpdateFirmware, UpdateMac, UpdateMacHybrid, RunTests };
    struct Case {
        const char* what;
        bool firmware, mac, tests, gnBox;
        Click click;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingHost host;
        CFormModel model(host);
        FormControls in;
        in.startText = kErrorText;
        in.updateFirmwareChecked = c.firmware;
        in.updateMacChecked = c.mac;
        in.runTestsChecked = c.tests;
        in.gnBoxChecked = c.gnBox;
        model.SetControls(in);
        switch (c.click) {
        case Click::UpdateFirmware: model.OnUpdateFirmwareClicked(); break;
        case Click::UpdateMac: model.OnUpdateMacClicked(false); break;
        case Click::UpdateMacHybrid: model.OnUpdateMacClicked(true); break;
        case Click::RunTests: model.OnRunTestsClicked(); break;
        }
        const FormControls& out = model.Controls();
        EXPECT_EQ(model.Options(), c.options);
        EXPECT_EQ(out.startText, "START");
        EXPECT_EQ(out.startEnabled, c.startEnabled);
        EXPECT_EQ(out.packageListEnabled, c.packageList);
        EXPECT_EQ(out.updateMacChecked, c.macChecked);
        EXPECT_EQ(out.gnBoxEnabled, c.gnBoxEnabled);
        EXPECT_EQ(out.gnBoxChecked, c.gnBoxChecked);
        if (!c.gnBoxEnabled) {
            EXPECT_FALSE(out.gnPackageListEnabled);
        }
    }
}

TEST(FormModel, StartGreysItselfAndHandsTheCycleOverWithItsControlsTaken)
{
    CRecordingHost host;
    CFormModel model(host);
    FormControls in;
    in.runTestsChecked = true;
    in.gnBoxChecked = true;
    model.SetControls(in);
    model.OnStartClicked();
    EXPECT_FALSE(model.Controls().startEnabled);
    EXPECT_FALSE(model.Controls().gnBoxEnabled);
    model.TakeCycleControls();
    EXPECT_FALSE(model.Controls().gnBoxChecked);
    EXPECT_FALSE(model.Controls().gnPackageListEnabled);
    EXPECT_FALSE(model.Controls().runTestsEnabled);
    EXPECT_FALSE(model.IsCycleHandedOver());
    model.ShowCycleHandedOver();
    EXPECT_TRUE(model.IsCycleHandedOver());
    EXPECT_TRUE(model.Controls().startEnabled);
    // START back: "Update GN Firmware" offered again, unticked, its list greyed.
    model.RestoreStartControls();
    EXPECT_TRUE(model.Controls().gnBoxEnabled);
    EXPECT_FALSE(model.Controls().gnPackageListEnabled);
    EXPECT_TRUE(model.Controls().runTestsEnabled);
}

TEST(FormModel, WhatOnlyTheWindowDoesGoesToItsHost)
{
    ModelBench bench;
    bench.Post({NotificationType::HostInterfaceSwitched, 2, "", "UART"});
    DYX_WM_ENVELOPE empty;
    empty.ClientId = kClient;
    bench.table.Dispatch(empty, kClient);
    EXPECT_EQ(bench.host.calls, (Lines{"switched 2 UART", "missing"}));
}

}  // namespace
