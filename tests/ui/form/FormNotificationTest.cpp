// The executive's notifications as the form shows them, each posted from another thread
// through the form's own sink, as the executive's notification thread posts them.

#include <gtest/gtest.h>

#include <QApplication>
#include <map>

#include "Dyx/executive/DyxExec.h"
#include "Dyx/ui/form/NotificationDispatch.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;

// A bench whose cycle has been handed on: the executive exists and the form is registered.
struct CStartedBench {
    // Runs the form up to a started cycle before the case body begins. The expectations here are
    // EXPECT and not ASSERT because ASSERT returns from its function, which a constructor cannot
    // compile. A failed start is therefore recorded against the running test, and the case still
    // goes on.
    CStartedBench()
    {
        // The tests box has to be checked before Start is clicked. Later cases rely on it, for
        // instance where UpdateGnFirmware is enabled again because this box is checked.
        bench.Click("RunTests");
        bench.Click("Start");
        EXPECT_EQ(bench.Start()->text(), "STOP");
        // START's own line; the cases look at the lines that follow.
        EXPECT_EQ(bench.StatusLines(), std::vector<std::string>{"Waiting for the GN and the DUT"});
        // Empties the status list so that a case can compare the whole list with its own lines
        // alone.
        bench.Click("Clear");
        // A new recorder replaces the one in use during the start, so the box counts in the cases
        // begin at zero.
        bench.boxes = std::make_shared<CRecordingMessageBoxes>();
        SetMessageBoxes(bench.boxes);
    }
    // Calls the executive's Notify from another thread and expects it to accept the notification.
    // The lambda captures the parameters by reference, so PostFromThread must be done with it
    // before it returns. The cases also read the widgets straight after Post, so the form must
    // have handled the notification by then. A param of -1 names no atom row.
    void Post(std::int32_t type, std::int32_t param = -1, const std::string& text = {}, const std::string& detail = {})
    {
        bench.PostFromThread([&] { EXPECT_TRUE(bench.executive->Notify(type, param, text, detail)); });
    }
    // Returns the first picture in the order idle, pass, fail that is not hidden. A result of
    // "FailPicture" therefore also means that the other two are hidden. isHidden looks at the
    // label's own state, so it works even when the window around it is not on screen.
    std::string Shown() const
    {
        for (const char* name : {"IdlePicture", "PassPicture", "FailPicture"})
            if (!bench.Child<QLabel>(name)->isHidden())
                return name;
        return "none";
    }

    // Declared before the bench, so it is built first and destroyed last, and the bench has its
    // station for its whole life.
    CFormStation station;
    CFormBench bench;
};

// One notification per row, each on a new bench, checked against the status list, START's text and
// state, the picture, the message boxes and the cursor.
TEST(FormNotifications, EachTypeChangesWhatItShows)
{
    struct Case {
        const char* name;
        std::int32_t type;
        std::int32_t param;
        const char* text;
        const char* detail;
        // The whole status list after the one notification, in order. An empty vector means that
        // the notification adds no line.
        std::vector<std::string> lines;
        const char* start;  // START's text afterwards
        bool startEnabled;
        const char* picture;
    };
    // The rows show that text and detail are listed by type. Type 12 lists both, type 11 lists
    // only its text although the row passes the detail "d", and type 205 lists only its detail.
    // Content matters too: type 220 lists "DUT found" but not "ZEV2480 found", and type 231 sets
    // START's text from "START" or "stop".
    const std::vector<Case> cases = {
        {"SuiteStart", 1, -1, "Test suite started", "", {"Test suite started"}, "STOP", true, "IdlePicture"},
        {"CycleReady", 6, -1, "Ready", "", {"Ready"}, "START", true, "IdlePicture"},
        {"Passed", 11, -1, "Result: PASS Testing Complete", "d", {"Result: PASS Testing Complete"}, "START", true,
         "PassPicture"},
        {"Failed", 12, -1, "Result: FAIL Testing Complete", "why", {"Result: FAIL Testing Complete", "why"}, "START",
         true, "FailPicture"},
        {"TestError", 110, -1, "ERROR: x", "more", {"ERROR: x", "more"}, "ERROR", true, "IdlePicture"},
        {"Stopped", 115, -1, "stopped", "because", {"stopped", "because"}, "STOP", true, "IdlePicture"},
        {"Busy", 146, -1, "Updating", "", {"Updating"}, "STOP", true, "IdlePicture"},
        {"ReadyAgain", 155, -1, "again", "", {"again"}, "START", true, "IdlePicture"},
        {"CycleStoppedWhileStop", 161, -1, "cancelled", "by STOP", {"cancelled", "by STOP"}, "START", true,
         "IdlePicture"},
        {"Detail", 205, -1, "not shown", "shown", {"shown"}, "STOP", true, "IdlePicture"},
        {"PowerPrompt", 210, -1, "", "", {}, "POWER", true, "IdlePicture"},
        {"PowerApplied", 215, -1, "x", "y", {}, "STOP", true, "IdlePicture"},
        {"DeviceLine", 220, -1, "DUT found", "", {"DUT found"}, "STOP", true, "IdlePicture"},
        {"DeviceLineOfChip", 220, -1, "ZEV2480 found", "", {}, "STOP", true, "IdlePicture"},
        {"PlainLine", 227, -1, "plain", "", {"plain"}, "STOP", true, "IdlePicture"},
        {"StartText", 231, -1, "START", "", {}, "START", true, "IdlePicture"},
        {"StopText", 231, -1, "stop", "", {}, "STOP", true, "IdlePicture"},
        {"Error232", 232, -1, "board", "", {"board"}, "ERROR", true, "IdlePicture"},
        // The executive's answers to the form's own requests.
        {"StartRefused", TypeValue(NotificationType::StartRefused), -1, "", "", {}, "START", true, "IdlePicture"},
        {"SwitchAnswerNoStartWaitsFor", TypeValue(NotificationType::HostInterfaceSwitched), -1, "", "refused", {}, "STOP",
         true, "IdlePicture"},
        {"NotShown144", 144, -1, "ERROR: DUT Update FAILED - Aborting Update.", "", {}, "STOP", true, "IdlePicture"},
        {"NotShown160", 160, -1, "", "", {}, "STOP", true, "IdlePicture"},
        {"Unknown", 2, -1, "no", "", {}, "STOP", true, "IdlePicture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, because a notification changes START and the picture and would
        // otherwise alter the starting point of the next row.
        CStartedBench s;
        s.Post(c.type, c.param, c.text, c.detail);
        EXPECT_EQ(s.bench.StatusLines(), c.lines);
        EXPECT_EQ(s.bench.Start()->text().toStdString(), c.start);
        EXPECT_EQ(s.bench.Start()->isEnabled(), c.startEnabled);
        EXPECT_EQ(s.Shown(), c.picture);
        EXPECT_EQ(s.bench.boxes->Count(), 0u);
        // The override cursor belongs to the application and not to one form, so one left behind
        // by the Busy row would still be there for later rows. Only type 146 may leave it set.
        EXPECT_EQ(QApplication::overrideCursor() != nullptr, c.type == 146);
    }
}

TEST(FormNotifications, ReadyControlsEndTheWaitCursorAndEnableExport)
{
    CStartedBench s;
    EXPECT_FALSE(s.bench.Child<QPushButton>("Export")->isEnabled());
    // Qt keeps override cursors on a stack. If each 146 pushed one, the single 11 below would
    // remove only the upper one and the wait cursor would stay. Posting twice shows that the form
    // sets it once.
    s.Post(146, -1, "busy");
    s.Post(146, -1, "busy");
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    s.Post(11, -1, "pass");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "one wait cursor, ended once";
    EXPECT_TRUE(s.bench.Child<QPushButton>("Export")->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_TRUE(s.bench.Box(box)->isEnabled()) << box;
    EXPECT_TRUE(s.bench.Box("UpdateGnFirmware")->isEnabled()) << "the tests box is checked";
}

// After an error the box is unchecked while RunTestsOption still gives true, so the option must
// not be read back from the box.
TEST(FormNotifications, ErrorUnchecksTheBoxesButKeepsTheOptions)
{
    CStartedBench s;
    // The empty detail adds no line of its own, which is why the list at the end holds "ERROR" and
    // then "one".
    s.Post(110, -1, "ERROR", "");
    EXPECT_FALSE(s.bench.Box("RunTests")->isChecked());
    EXPECT_TRUE(s.bench.form->RunTestsOption());
    EXPECT_FALSE(s.bench.List("PackageList")->isEnabled());
    // 161 acts on ERROR and STOP only.
    s.Post(161, -1, "one", "");
    EXPECT_EQ(s.bench.Start()->text(), "START");
    // The first 161 turned ERROR into START, so this one finds START and is passed over. Neither
    // the button nor the list changes, and "two" is missing from the lines below.
    s.Post(161, -1, "two", "");
    EXPECT_EQ(s.bench.StatusLines(), (std::vector<std::string>{"ERROR", "one"}));
}

TEST(FormNotifications, OnlineWithoutPowerAsksForThePowerButton)
{
    CStartedBench s;
    s.Post(125, -1, "GN online");
    EXPECT_EQ(s.bench.StatusLines(), std::vector<std::string>{"GN online"});
    // Changes the executive between two equal notifications, so the different outcome comes from
    // the power value and not from the type or text.
    s.bench.executive->power = 0;
    s.Post(125, -1, "GN online");
    // The list still holds the first post's line. The second post, with power at 0, adds three
    // more: its text twice and then the prompt.
    EXPECT_EQ(s.bench.StatusLines(), (std::vector<std::string>{"GN online", "GN online", "GN online",
                                                               "Click the \"POWER\" Button to Begin"}));
    EXPECT_EQ(s.bench.Start()->text(), "POWER");

    // A removed DUT asks for power only with generated passwords and power off by default.
    CStartedBench r;
    // Type 105 is posted before and after the two settings change. START staying at STOP the first
    // time shows that the removal alone does not ask for power.
    r.Post(105);
    EXPECT_EQ(r.bench.Start()->text(), "STOP");
    r.bench.executive->autoGeneration = 1;
    r.bench.executive->defaultPower = 0;
    r.Post(105);
    EXPECT_EQ(r.bench.Start()->text(), "POWER");
}

// For the atom notifications param is the atom's index in the suite and also its row in the grid.
// The posts build on each other, so their order matters.
TEST(FormNotifications, AtomRowsFollowTheSuite)
{
    CStartedBench s;
    CTestSuite* suite = s.bench.executive->Suite();
    // ASSERT ends the test here, since the lines below dereference the suite.
    ASSERT_NE(suite, nullptr);
    // Status and rate are set on the suite's atom before the post, because the notification
    // carries only the index and a line of text. The form takes the values for columns 1 and 4
    // from the suite. The spaces in " FAIL " are part of the cell's text and are compared too.
    suite->GetAt(1)->SetStatus(" FAIL ");
    suite->GetAt(1)->SetPhyRate(42);
    s.Post(116, 0, "testing 0");
    EXPECT_EQ(s.bench.Cell(0, 1), "TESTING");
    s.Post(171, 1, "result 1");
    EXPECT_EQ(s.bench.Cell(1, 1), " FAIL ");
    EXPECT_EQ(s.bench.Cell(1, 4), "42");
    s.Post(172, 1, "failed 1");
    EXPECT_EQ(s.Shown(), "FailPicture");
    suite->GetAt(2)->SetStatus("RETRY");
    s.Post(173, 2, "retry 2");
    EXPECT_EQ(s.bench.Cell(2, 1), "RETRY");
    s.Post(13, 2, "status 2");
    s.Post(174, 3);  // no row 3: nothing changes
    // Row 0 still reads "TESTING" from the 116 above, so " PASS " can only come from this post.
    // Both 174 posts have an empty text and leave no line in the list.
    s.Post(174, 0);
    EXPECT_EQ(s.bench.Cell(0, 1), " PASS ");
    // Atom 7 does not exist, so there is no row to change, but the text is still listed.
    s.Post(171, 7, "no such atom");
    EXPECT_EQ(s.bench.StatusLines(), (std::vector<std::string>{"testing 0", "result 1", "failed 1", "retry 2",
                                                               "status 2", "no such atom"}));
}

// The posts share one bench, so each check also shows that the notifications before it left the
// right values in the labels.
TEST(FormNotifications, DeviceLabelsFromTheirNotifications)
{
    CStartedBench s;
    s.Post(1, -1, "start");
    EXPECT_EQ(s.bench.Label("DutMac"), "02:E3:D7:00:00:99") << "the interim MAC";
    // A type 225 text that ends with a MAC goes to the label in upper case and is not listed. The
    // detail becomes the firmware label after the chip name is adapted to the device id.
    s.Post(225, -1, "DUT: ZEV/PX2480 at 02:e3:d7:20:00:07", "ZEV2180-MAC-5");
    EXPECT_EQ(s.bench.Label("DutMac"), "02:E3:D7:20:00:07");
    EXPECT_EQ(s.bench.Label("DutFw"), "ZEV2480-MAC-5") << "device id 3: position 5 reads 4";
    // "02:e3" is too short for a MAC, so the label keeps its value and the whole text goes to the
    // status list instead.
    s.Post(225, -1, "DUT: short at 02:e3", "BootLoader");
    EXPECT_EQ(s.bench.Label("DutMac"), "02:E3:D7:20:00:07");
    EXPECT_EQ(s.bench.Label("DutFw"), "ZEV2480-MAC-5") << "a boot loader leaves the label";
    s.Post(230, -1, "", "ZEV2180-MAC");
    EXPECT_EQ(s.bench.Label("GnFw"), "ZEV2480-MAC");
    s.Post(229, -1, "Station online");
    // An empty text leaves the status line as it was. It does not clear it.
    s.Post(229, -1, "");
    EXPECT_EQ(s.bench.Child<QLineEdit>("StatusLine")->text(), "Station online");
    // The notification brings only "connected", which is listed. The version shown in the label is
    // not part of it, so the form gets that from elsewhere.
    s.Post(100, -1, "", "connected");
    EXPECT_EQ(s.bench.Label("GnFw"), "ZEV2480-MAC-5-1-5121-01-3954-20110421-FINAL-B");
    EXPECT_EQ(s.bench.StatusLines(), (std::vector<std::string>{"start", "DUT: short at 02:e3", "connected"}));
}

// The DUT MAC label keeps the DUT's MAC whatever its version text holds; a line that ends
// with no MAC leaves the label and goes to the status list.
TEST(FormNotifications, TheDutMacLabelIsTheMacTheLineEndsWith)
{
    struct Case {
        const char* text;
        const char* label;  // afterwards
        // True if the text goes to the status list, which happens exactly when the label is left
        // alone.
        bool listed;
    };
    const std::vector<Case> cases = {
        {"DUT: atlas-MAC-1-2 at 02:e3:d7:10:00:07", "02:E3:D7:10:00:07", false},
        {"DUT: ZEV2480 (atlas-MAC-1-2) at 02:e3:d7:10:00:08", "02:E3:D7:10:00:08", false},
        {"DUT: ZEV2480 (X at BOARD-7-FW-1-2 at 02:E3:D7:10:00:09)", "02:E3:D7:10:00:09", false},
        {"DUT: X at BOARD-7-FW-1-2", "02:E3:D7:10:00:09", true},
        {"DUT: X at BOARD-7-FW-1-2 at 02:e3:d7:10:00:0a", "02:E3:D7:10:00:0A", false},
    };
    // One bench serves all rows on purpose. The fourth row has no MAC and expects the label of the
    // third, 02:E3:D7:10:00:09, to be still there, so the rows cannot be reordered freely.
    CStartedBench s;
    std::vector<std::string> listed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s.Post(225, -1, c.text, "");
        EXPECT_EQ(s.bench.Label("DutMac").toStdString(), c.label);
        // The status list is not cleared between rows, so the expected list grows along with it.
        if (c.listed)
            listed.push_back(c.text);
        EXPECT_EQ(s.bench.StatusLines(), listed);
    }
}

// The sink accepts these envelopes, as Post returns true, and it is the form that passes them
// over. Accepted types run from 1 to 232, so 0, 233 and -1 lie just outside or below.
TEST(FormNotifications, ForeignOrOutOfRangeEnvelopesArePassedOver)
{
    CStartedBench s;
    const std::uint32_t id = s.bench.executive->ClientId();
    for (auto [client, type] : std::vector<std::pair<std::uint32_t, std::int32_t>>{{id + 1, 6}, {0, 6}, {id, 0}, {id, 233}, {id, -1}}) {
        auto envelope = std::make_unique<DYX_WM_ENVELOPE>();
        envelope->ClientId = client;
        envelope->Record = std::make_unique<DYX_WM_MESSAGE>();
        envelope->Record->Type = type;
        // The text would appear in the status list if the form took one of these envelopes, and
        // type 6 would turn START's text from STOP to START. The checks after the loop rely on
        // both.
        envelope->Record->SetText("foreign");
        s.bench.PostFromThread([&] { EXPECT_TRUE(s.bench.executive->Post(std::move(envelope))); });
    }
    EXPECT_TRUE(s.bench.StatusLines().empty());
    EXPECT_EQ(s.bench.Start()->text(), "STOP");
    EXPECT_TRUE(s.bench.endedWith.empty());

    // The form's own id without a record: the station cannot go on.
    auto empty = std::make_unique<DYX_WM_ENVELOPE>();
    // Record stays null. With the form's own id this is not ignored as a foreign envelope is: the
    // form shows one message box and ends with kEndExitCode.
    empty->ClientId = id;
    s.bench.PostFromThread([&] { EXPECT_TRUE(s.bench.executive->Post(std::move(empty))); });
    // Has to be an ASSERT, because the next lines index the first box.
    ASSERT_EQ(s.bench.boxes->Count(), 1u);
    EXPECT_EQ(s.bench.boxes->Shown()[0].m_Text, "Pointer to Message is NULL");
    EXPECT_EQ(s.bench.boxes->Shown()[0].m_Caption, "Dyx");
    EXPECT_EQ(s.bench.endedWith, std::vector<int>{CDyxFormView::kEndExitCode});
}

// All 200 notifications come from a single call on one other thread. The count shows that none was
// lost or doubled, and the two ends show the direction of the order.
TEST(FormNotifications, ManyFromAnotherThreadArriveInOrder)
{
    CStartedBench s;
    s.bench.PostFromThread([&] {
        for (int i = 0; i < 200; ++i)
            s.bench.executive->Notify(227, -1, "line " + std::to_string(i));
    });
    const auto lines = s.bench.StatusLines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines.back(), "line 199");
}

// ---- The dispatch table -------------------------------------------------------------------

TEST(NotificationRoutes, ATypeFindsItsRowAndNoOtherTypeDoes)
{
    // The table is constexpr so that static_assert can check its types while compiling. It is
    // static so that the rows FindRoute points to have a fixed place in memory.
    static constexpr auto kTable = std::to_array<NotificationRoute<int>>({
        {NotificationType::TestSuiteStart, 1},
        {NotificationType::DutDetails, 2},
        {NotificationType::ZeroCrossError, 3},
    });
    static_assert(HasDistinctTypes(kTable));
    // FindRoute gives a pointer to the row's target, or null if no row has the type. The ASSERT
    // stands before the first dereference.
    ASSERT_NE(FindRoute(kTable, 225), nullptr);
    EXPECT_EQ(*FindRoute(kTable, 225), 2);
    EXPECT_EQ(*FindRoute(kTable, 1), 1);
    EXPECT_EQ(*FindRoute(kTable, 232), 3);
    // The neighbours of the three rows: 0 and 2 around 1, 224 and 226 around 225, and 233 above
    // 232. A search that stops at the nearest row instead of an equal one would fail here.
    for (const std::int32_t type : {0, 2, 224, 226, 233, -1})
        EXPECT_EQ(FindRoute(kTable, type), nullptr) << type;

    // The repeated type stands in the first and third rows with another between them, so comparing
    // only adjacent rows would not find it.
    static constexpr auto kTwice = std::to_array<NotificationRoute<int>>({
        {NotificationType::StatusText, 1},
        {NotificationType::Busy, 2},
        {NotificationType::StatusText, 3},
    });
    static_assert(!HasDistinctTypes(kTwice));
}

// The table on its own: each type of 1 to 232 to its handler or to none, and the envelopes that
// are not the form's to none, without a window.
class CRecordedHandlers final : public IFormNotificationHandlers {
public:
    void OnTestSuiteStart(const DYX_WM_MESSAGE& r) override { Seen("OnTestSuiteStart", r); }
    void OnTestCycleReady(const DYX_WM_MESSAGE& r) override { Seen("OnTestCycleReady", r); }
    void OnTestSuitePassed(const DYX_WM_MESSAGE& r) override { Seen("OnTestSuitePassed", r); }
    void OnTestSuiteFailed(const DYX_WM_MESSAGE& r) override { Seen("OnTestSuiteFailed", r); }
    void OnTestAtomStatus(const DYX_WM_MESSAGE& r) override { Seen("OnTestAtomStatus", r); }
    void OnDutConnected(const DYX_WM_MESSAGE& r) override { Seen("OnDutConnected", r); }
    void OnDutRemoved(const DYX_WM_MESSAGE& r) override { Seen("OnDutRemoved", r); }
    void OnTestError(const DYX_WM_MESSAGE& r) override { Seen("OnTestError", r); }
    void OnTestCycleStopped(const DYX_WM_MESSAGE& r) override { Seen("OnTestCycleStopped", r); }
    void OnTestAtomTesting(const DYX_WM_MESSAGE& r) override { Seen("OnTestAtomTesting", r); }
    void OnGnOnline(const DYX_WM_MESSAGE& r) override { Seen("OnGnOnline", r); }
    void OnBusy(const DYX_WM_MESSAGE& r) override { Seen("OnBusy", r); }
    void OnDutMacUpdated(const DYX_WM_MESSAGE& r) override { Seen("OnDutMacUpdated", r); }
    void OnTestAtomResult(const DYX_WM_MESSAGE& r) override { Seen("OnTestAtomResult", r); }
    void OnTestResultCell(const DYX_WM_MESSAGE& r) override { Seen("OnTestResultCell", r); }
    void OnErrorDetail(const DYX_WM_MESSAGE& r) override { Seen("OnErrorDetail", r); }
    void OnPowerPrompt(const DYX_WM_MESSAGE& r) override { Seen("OnPowerPrompt", r); }
    void OnDeviceDetails(const DYX_WM_MESSAGE& r) override { Seen("OnDeviceDetails", r); }
    void OnHostInterfaceAnswer(const DYX_WM_MESSAGE& r) override { Seen("OnHostInterfaceAnswer", r); }
    void OnStatusText(const DYX_WM_MESSAGE& r) override { Seen("OnStatusText", r); }
    void OnStartRefused(const DYX_WM_MESSAGE& r) override { Seen("OnStartRefused", r); }
    void OnStatusLine(const DYX_WM_MESSAGE& r) override { Seen("OnStatusLine", r); }
    void OnStartStopText(const DYX_WM_MESSAGE& r) override { Seen("OnStartStopText", r); }
    // There is no record to take a type from, so the entry is the bare name without a number.
    void OnMissingRecord() override { m_Seen.push_back("OnMissingRecord"); }

    // The calls in the order they came. It grows until a test clears it, so the test clears it
    // before each dispatch it wants to look at alone.
    std::vector<std::string> m_Seen;

private:
    // Notes the handler and the type it was given, such as "OnBusy 146", so a right handler called
    // with a wrong record shows too. The inner parentheses are needed: they make a std::string
    // first, while handler + " " would add two pointers and not compile.
    void Seen(const char* handler, const DYX_WM_MESSAGE& r) { m_Seen.push_back(handler + (" " + std::to_string(r.Type))); }
};

TEST(FormNotificationTable, EachTypeToItsHandler)
{
    // The expected handler for each type that has one. Some types share a handler, such as 6 and
    // 155 or 110 and 232. A type absent from the map, such as 215, must reach no handler, so a new
    // route in the table needs a new entry here.
    const std::map<std::int32_t, std::string> routes = {
        {1, "OnTestSuiteStart"},     {6, "OnTestCycleReady"},     {11, "OnTestSuitePassed"},
        {12, "OnTestSuiteFailed"},   {13, "OnTestAtomStatus"},    {14, "OnTestAtomStatus"},
        {100, "OnDutConnected"},     {105, "OnDutRemoved"},       {110, "OnTestError"},
        {115, "OnTestCycleStopped"}, {116, "OnTestAtomTesting"},  {125, "OnGnOnline"},
        {146, "OnBusy"},             {150, "OnDutMacUpdated"},    {155, "OnTestCycleReady"},
        {161, "OnTestCycleStopped"}, {171, "OnTestAtomResult"},   {172, "OnTestAtomResult"},
        {173, "OnTestAtomStatus"},   {174, "OnTestResultCell"},   {205, "OnErrorDetail"},
        {210, "OnPowerPrompt"},      {220, "OnDeviceDetails"},    {225, "OnDeviceDetails"},
        {226, "OnHostInterfaceAnswer"}, {227, "OnStatusText"},    {228, "OnStartRefused"},
        {229, "OnStatusLine"},       {230, "OnDeviceDetails"},    {231, "OnStartStopText"},
        {232, "OnTestError"},
    };
    // Must not be 0, since 0 is used below as the id of a form that has none yet.
    constexpr std::uint32_t kId = 7;
    // Builds an envelope for a client. Without a type the record stays null, which is how the
    // missing record is tested.
    auto envelope = [](std::uint32_t client, std::optional<std::int32_t> type) {
        DYX_WM_ENVELOPE e;
        e.ClientId = client;
        if (type) {
            e.Record = std::make_unique<DYX_WM_MESSAGE>();
            e.Record->Type = *type;
        }
        return e;
    };
    CRecordedHandlers handlers;
    const CFormNotificationTable table(handlers);
    // Goes one past the upper end and two below the lower end of the range 1 to 232, so the limits
    // are tested along with the gaps between the routes.
    for (std::int32_t type = -1; type <= 233; ++type) {
        SCOPED_TRACE(type);
        handlers.m_Seen.clear();
        table.Dispatch(envelope(kId, type), kId);
        const auto route = routes.find(type);
        // Compares the whole list, so a type that reached two handlers, or one handler twice,
        // would fail as well.
        EXPECT_EQ(handlers.m_Seen, route == routes.end() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{route->second + " " + std::to_string(type)});
        // Another window's, or any before the form has an id.
        handlers.m_Seen.clear();
        table.Dispatch(envelope(kId + 1, type), kId);
        // The envelope carries kId but the form's id is still 0, so nothing may be delivered.
        table.Dispatch(envelope(kId, type), 0);
        EXPECT_TRUE(handlers.m_Seen.empty());
    }

    handlers.m_Seen.clear();
    table.Dispatch(envelope(kId, std::nullopt), kId);
    // The client is checked before the record: another window's envelope without a record is not
    // reported. Two dispatches therefore leave one entry.
    table.Dispatch(envelope(kId + 1, std::nullopt), kId);
    EXPECT_EQ(handlers.m_Seen, std::vector<std::string>{"OnMissingRecord"});
}

// ---- The text rules, on short texts too -------------------------------------------------

// The MAC is the one the line ends with, behind " at ": a device's version or chip text that
// holds " at" (or "at" at a word's start) does not take its place.
TEST(FormTextRules, DutMacFromTheLinesEnd)
{
    // A MAC counts only as six pairs of hex digits with colons, behind " at " with both spaces, at
    // the very end or before one closing parenthesis. So "at 02:e3:d7:20:00:07" fails for want of
    // the space in front, and the same MAC followed by a space fails because the line does not end
    // with it. The result is in upper case.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"DUT: X at 02:e3:d7:20:00:07", "02:E3:D7:20:00:07"},
        {"DUT: X at 02:E3:D7:20:00:07", "02:E3:D7:20:00:07"},
        {"DUT: X (Y at 02:e3:d7:20:00:07)", "02:E3:D7:20:00:07"},
        {"DUT: X (Y) at 02:e3:d7:20:00:07", "02:E3:D7:20:00:07"},
        {"DUT: atlas-MAC-1-2 at 02:e3:d7:10:00:07", "02:E3:D7:10:00:07"},
        {"DUT: ZEV2480 (atlas-MAC-1-2) at 02:e3:d7:10:00:07", "02:E3:D7:10:00:07"},
        {"DUT: ZEV2480 (atlas-MAC-1-2 at 02:E3:D7:10:00:07)", "02:E3:D7:10:00:07"},
        {"DUT: X at BOARD-7-FW-1-2 at 02:e3:d7:10:00:07", "02:E3:D7:10:00:07"},
        {"DUT: ZEV2480 (X at BOARD-7-FW-1-2) at 02:e3:d7:10:00:07", "02:E3:D7:10:00:07"},
        {"DUT: ZEV2480 (X at BOARD-7-FW-1-2 at 02:e3:d7:10:00:07)", "02:E3:D7:10:00:07"},
        // Lines that do not end with the DUT's MAC go to the status list.
        {"DUT: X at BOARD-7-FW-1-2", std::nullopt},
        {"DUT: ZEV2480 (X at BOARD-7-FW-1-2)", std::nullopt},
        {"DUT: atlas-MAC-1-2", std::nullopt},
        {"Resetting DUT (02:E3:D7:20:00:02)", std::nullopt},
        {"DUT: X at 02:e3:d7:20:00:0g", std::nullopt},
        {"DUT: X at 02-e3-d7-20-00-07", std::nullopt},
        {"DUT: X at 02e3d7200007", std::nullopt},
        {"DUT: X at 02:e3:d7:20:00:07 ", std::nullopt},
        {"DUT: X at02:e3:d7:20:00:07", std::nullopt},
        {"DUT: X at 2:e3:d7:20:00:07", std::nullopt},
        {"at 02:e3:d7:20:00:07", std::nullopt},
        {" at123456789012", std::nullopt},
        {"DUT: short at 02:e3", std::nullopt},
        {")", std::nullopt},
        {"", std::nullopt},
        {" at", std::nullopt},
    };
    for (const auto& [text, mac] : cases)
        EXPECT_EQ(DutMacFromDetailsText(text), mac) << '"' << text << '"';
}

TEST(FormTextRules, GoldenNodeFirmwareLabelOnEveryLength)
{
    // The short texts guard against reading or writing past the end: "A" gives "P" and "AB" gives
    // "PX", never longer than the input. Longer ones may grow, as "PX3500-MAC" gains a hyphen.
    // "ZEV3ZEV" becomes "PX-3PX-", so each occurrence is replaced and not just the first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ZEV2180-MAC", "ZEV2480-MAC"}, {"ZEV7", "PX-7"}, {"ZEV2", "ZEV2"}, {"ZEV", "PX-"},
        {"PX3500-MAC", "PX-3500-MAC"},  {"AB", "PX"},     {"A", "P"},       {"ABCDEFGH", "PX-DEFGH"},
        {"BootLoader", "BootLoader"},   {"XMAC", "XMAC"}, {"ZEV3ZEV", "PX-3PX-"},
    };
    for (const auto& [detail, label] : cases)
        EXPECT_EQ(GoldenNodeFirmwareLabel(detail), label) << '"' << detail << '"';
}

TEST(FormTextRules, ChipNameOnTextsOfZeroToEightCharacters)
{
    const std::string full = "ZEV2180X";
    const std::map<std::int32_t, std::string> whole = {{3, "ZEV2480X"}, {4, "PX-3580X"}, {5, "PX-2485X"}, {6, full}};
    // Tries each of the nine prefixes of the text, the empty one included, for each id. A prefix
    // must give the same prefix of the full result: with id 4, "ZE" gives "PX" and "ZEV2" gives
    // "PX-3". Characters are thus replaced in place and the length stays the same. Id 6 changes
    // nothing.
    for (const auto& [id, expected] : whole)
        for (std::size_t n = 0; n <= full.size(); ++n)
            EXPECT_EQ(CDyxExec::DisplayVersionText(full.substr(0, n), id), expected.substr(0, n)) << id << " " << n;
    // Each of these codes has a text, -1 included, so a result cell is not left blank for them.
    for (std::int32_t code : {0, 1, 2, 3, 4, 5, -1})
        EXPECT_FALSE(ResultCellText(code).empty());
    EXPECT_EQ(ResultCellText(0), " PASS ");
    EXPECT_EQ(ResultCellText(3), "DISABLED");
    EXPECT_EQ(ResultCellText(4), " FAIL ");
    EXPECT_EQ(ResultCellText(5), "TESTING");
}

}  // namespace

namespace {

// A START that the executive thread refused (its cable check) gives the operator START and
// the controls START restores.
TEST(FormNotifications, AStartRefusedByTheExecutiveRestoresTheStartControls)
{
    CStartedBench s;
    // Shows that the controls were disabled by the start. Without this the checks below would also
    // pass if the refusal did nothing to the boxes.
    ASSERT_FALSE(s.bench.Box("RunTests")->isEnabled());
    s.Post(TypeValue(NotificationType::StartRefused));
    EXPECT_EQ(s.bench.Start()->text(), "START");
    EXPECT_TRUE(s.bench.Start()->isEnabled());
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        EXPECT_TRUE(s.bench.Box(box)->isEnabled()) << box;
    EXPECT_TRUE(s.bench.Box("UpdateGnFirmware")->isEnabled()) << "the tests box is checked";
    // The notification was posted with empty texts, and the form adds no line of its own about the
    // refusal.
    EXPECT_TRUE(s.bench.StatusLines().empty());
}

}  // namespace
