#include "ExecTestSupport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/PacketHandler.h"

using namespace exectest;

namespace {

const std::string kDutMacText = kDut.ToString(':');
// The MAC as the status lines show it: six lower-case hex pairs joined by colons.
const std::string kDutShown = kDut.ToString(':');
const std::string kHelp =
    "Help:\n1) Check Dyx System Power.\n2) Verify Golden Node Network Connection.\n"
    "3) Verify Reference node MAC Address matches with configuration file.";

class IdlePass : public ExecFixture {
protected:
    std::vector<Note> NotesOf(std::int32_t type)
    {
        std::vector<Note> out;
        for (const Note& n : window.Notes())
            if (n.type == type)
                out.push_back(n);
        return out;
    }
};

TEST_F(IdlePass, WithoutGoldenNodeThePowerGoesOffAndStaysOff)
{
    MakeExec(StationOptions().WithDutDefaultOn());
    Begin();
    ASSERT_TRUE(Eventually([&] { return BoardWrites().size() == 1; }));
    Settle();
    window.Clear();
    exec->IdlePass();
    Settle();
    EXPECT_EQ(exec->get_ExecState(), ExecState::GoldenNodeNotFound);
    EXPECT_EQ(exec->GetDutPowerState(), 0u) << "the stored state follows the board";
    const auto notes = window.Notes();
    ASSERT_EQ(notes.size(), 1u) << "no power prompt";
    EXPECT_EQ(notes[0].type, 110);
    EXPECT_EQ(notes[0].text, "Golden Node Not Found.");
    EXPECT_EQ(notes[0].detail, kHelp.substr(0, 99));
    EXPECT_EQ(notes[0].value, 500u);
    ASSERT_TRUE(Eventually([&] { return BoardWrites().size() == 2; }));
    EXPECT_EQ(BoardWrites().back(), "BW00000");

    // A DUT removal now keeps the power off instead of switching it on again.
    exec->IdlePass();
    Settle();
    EXPECT_EQ(exec->GetDutPowerState(), 0u);
}

TEST_F(IdlePass, AnAdapterThatCannotCaptureSaysWhy)
{
    PrepareStation();
    wire->SetOpenError("gn0", {platform::CaptureOpenFailure::PermissionDenied, "gn0: permission denied"});
    exec = std::make_unique<CDyxExec>(L"", Seams());
    exec->RegisterNotificationWindow(&window);
    clock.AdvanceOnItsOwn(true);
    EXPECT_FALSE(exec->GetGoldenNodeAdapter()->IsCapturing());
    Begin();
    Settle();
    window.Clear();
    exec->IdlePass();
    Settle();
    const auto notes = NotesOf(110);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].text.find("cannot capture"), std::string::npos) << notes[0].text;
    EXPECT_NE(notes[0].detail.find("permission denied"), std::string::npos) << notes[0].detail;
    EXPECT_EQ(NotesOf(110)[0].text.find("Golden Node Not Found."), std::string::npos);
}

TEST_F(IdlePass, OnlineAndTheDutStatusLine)
{
    auto& gn = AddGoldenNode();
    AddDut();
    MakeExec();
    Begin();
    Discover();
    Settle();
    window.Clear();
    exec->IdlePass();
    Settle();
    const auto online = NotesOf(229);
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].text, "Dyx Online: EMBEDDED Mode.");
    EXPECT_EQ(online[0].detail, gn.ReportedVersion());
    const auto line = NotesOf(225);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].text, "DUT: PX3500 at " + kDutShown);
    EXPECT_EQ(line[0].param, 2);
    EXPECT_EQ(line[0].detail, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
    EXPECT_EQ(exec->get_ExecState(), ExecState::Constructed) << "the pass leaves the state to the others";
}

// The DUT status line by image class and validation.
struct StatusRow {
    emulator::FirmwareState state;
    bool validation;
    std::string line;
    std::int32_t param;
};

class StatusLine : public IdlePass, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusLine, ByImageClassAndValidation)
{
    const StatusRow& row = GetParam();
    AddGoldenNode();
    AddDut(row.state);
    StationOptions o;
    o.validation = row.validation;
    MakeExec(o);
    Begin();
    Discover();
    Settle();
    window.Clear();
    exec->IdlePass();
    Settle();
    const auto line = NotesOf(225);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].text, row.line);
    EXPECT_EQ(line[0].param, row.param);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusLine,
    ::testing::Values(StatusRow{emulator::FirmwareState::BootLoader, false, "DUT: PX3500 (BOOTLOADER) at " + kDutShown, 0},
                      StatusRow{emulator::FirmwareState::BootLoader, true, "DUT: PX3500 at " + kDutShown, 0},
                      StatusRow{emulator::FirmwareState::Softloader, false, "DUT: PX3500 (SFLD) at " + kDutShown, 1},
                      StatusRow{emulator::FirmwareState::Softloader, true, "DUT: PX3500 (SFLD at " + kDutShown + ")", 1},
                      StatusRow{emulator::FirmwareState::Operational, true, "DUT: PX3500 at " + kDutShown, 2}));

// The power-line checks, Golden Node first, then the DUT.
struct PowerLineRow {
    const char* name;
    int gnFrequency;
    int gnZeroCross;
    int dutFrequency;
    int dutZeroCross;
    std::int32_t type;
    std::string text;
    std::string detail;
};

class PowerLine : public IdlePass, public ::testing::WithParamInterface<PowerLineRow> {};

TEST_P(PowerLine, IsReported)
{
    const PowerLineRow& row = GetParam();
    AddGoldenNode(row.gnFrequency, row.gnZeroCross);
    AddDut(emulator::FirmwareState::Operational, 4, row.dutFrequency, row.dutZeroCross);
    MakeExec(StationOptions().WithValidation());
    Begin();
    exec->ChangeDeviceMacs([](CMAC_ADDR&, CMAC_ADDR& dut) { dut = kDut; });
    ASSERT_TRUE(PassUntil([&] { return exec->get_GoldenNodeEntry() != nullptr; }));
    exec->StartTestCycle(7, 1, 1, 0, 0, 0);
    Settle();
    window.Clear();
    clock.ClearSleeps();
    exec->IdlePass();
    Settle();
    const auto notes = NotesOf(row.type);
    ASSERT_EQ(notes.size(), 1u) << row.name;
    EXPECT_EQ(notes[0].text, row.text);
    EXPECT_EQ(notes[0].detail, row.detail);
    if (row.type == 110) {
        EXPECT_EQ(exec->GetDutPowerState(), 0u);
        EXPECT_TRUE(NotesOf(225).empty()) << "the DUT is not polled without power";
    }
    if (row.type == 232) {
        exec->RunTestCycle();
        EXPECT_TRUE(log.Calls().size() == 1) << "the request's flags were cleared";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerLine,
    ::testing::Values(
        PowerLineRow{"Online", 50, 1, 50, 1, 229, "Dyx Online: EMBEDDED Mode at 50Hz.", ""},
        PowerLineRow{"DutLine", 60, 1, 60, 1, 225, "DUT: PX3500 at " + kDutShown,
                     "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A"},
        PowerLineRow{"Mismatch", 50, 1, 60, 1, 115, "DUT ERROR: GN and DUT's freq mismatch on Zero Cross Detection", ""},
        PowerLineRow{"DutFrequency", 50, 1, 0, 1, 115, "DUT ERROR: The Power Line Frequency is not Valid", ""},
        PowerLineRow{"DutZeroCross", 50, 1, 50, 0, 232, "DUT ERROR: The Power Line Zero Cross was not detected", ""},
        PowerLineRow{"GnFrequency", 0, 1, 50, 1, 110, "Dyx ERROR",
                     "Golden Node: The Power Line Frequency is invalid (error: 0)"},
        PowerLineRow{"GnFrequencyUnreadable", -1, 1, 50, 1, 110, "Dyx ERROR",
                     "Golden Node: The Power Line Frequency is invalid (error: 255)"},
        PowerLineRow{"GnZeroCross", 50, 2, 50, 1, 110, "Dyx ERROR",
                     "Golden Node: The Power Line Zero Cross was not detected (2)"}),
    [](const ::testing::TestParamInfo<PowerLineRow>& p) { return std::string(p.param.name); });

TEST_F(IdlePass, TheOnlineLineIsFollowedByItsPause)
{
    AddGoldenNode(60, 1);
    MakeExec(StationOptions().WithValidation());
    Begin();
    ASSERT_TRUE(PassUntil([&] { return exec->get_GoldenNodeEntry() != nullptr; }));
    clock.ClearSleeps();
    exec->IdlePass();
    const auto sleeps = clock.Sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(400)), sleeps.end());
}

// Each device is judged by its own attributes: a DUT whose attributes confirms are all refused
// is not passed on the strength of the Golden Node's.
TEST_F(IdlePass, ARefusedAttributesConfirmDoesNotBorrowTheOtherDevices)
{
    AddGoldenNode(60, 1);
    auto& dut = AddDut(emulator::FirmwareState::Operational, 4, 60, 1);
    emulator::Faults refuse;
    refuse.refusal = 1;
    dut.SetFaults(0xA068, refuse);
    MakeExec(StationOptions().WithValidation());
    Begin();
    Discover();
    Settle();
    window.Clear();
    exec->IdlePass();
    Settle();
    EXPECT_TRUE(NotesOf(225).empty());
    EXPECT_EQ(NotesOf(232).size(), 1u);
}

// The DUT wait: without a DUT the power goes off 20 s after the power-on, unless the default
// power state is ON.
TEST_F(IdlePass, TheDutWaitEndsAfterTwentySeconds)
{
    AddGoldenNode();
    MakeExec();
    const auto start = clock.Now();
    Begin();
    ASSERT_TRUE(PassUntil([&] { return exec->GetDutPowerState() == 0u; }, 100000));
    EXPECT_GT(clock.Now() - start, CDyxExec::kDutWaitLimit);
    Settle();
    EXPECT_EQ(window.Count(210), 1u);
}

TEST_F(IdlePass, WithTheDefaultOnTheDutWaitNeverEnds)
{
    AddGoldenNode();
    MakeExec(StationOptions().WithDutDefaultOn());
    const auto start = clock.Now();
    Begin();
    ASSERT_TRUE(PassUntil([&] { return clock.Now() - start > std::chrono::seconds(30); }, 100000));
    EXPECT_EQ(exec->GetDutPowerState(), 16u);
    Settle();
    EXPECT_EQ(window.Count(210), 0u);
}

// ---- The test cycle ---------------------------------------------------------------------

struct CycleRow {
    const char* name;
    emulator::FirmwareState state;
    std::uint8_t deviceId;
    std::uint32_t update, personalise, runTests;
    std::map<std::string, std::int32_t> results;
    // The call during which the operator presses STOP (kBeforeStart: before the executive
    // thread takes the request).
    std::string cancelDuring;
    std::vector<std::string> calls;
    std::vector<std::int32_t> notes;
    std::size_t labels;
    // Every board command from the START on.
    std::vector<std::string> board;
    // The status line that STOP leaves.
    std::string stopLine = {};
};

const std::string kU = "UpdateDeviceFirmware(" + kDutMacText + ",7,3,1)";
const std::string kP = "ImplementDevicePersonalization(" + kDutMacText + ",7)";
const std::string kS = "ExecuteTestSuite";
const std::string kA = "ApplySmartCouplingDefaults";
// The suite's running test cancelled by STOP.
const std::string kCancelAtom = "CancelRunningAtom";
// The cable check before a suite: the power line written, then the port read back.
const std::vector<std::string> kCable = {"BW10000", "BR"};
const std::string kBeforeStart = "before the start";

// The cable check's 100-ms pauses also take a little real time, for the board's answer to
// come in on its own thread.
void LetTheBoardAnswer(platform::Duration d)
{
    if (d == std::chrono::milliseconds(100))
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

class Cycle : public ExecFixture, public ::testing::WithParamInterface<CycleRow> {
protected:
    Cycle() { dutOnBoard = true; }

    // The board's commands from the n-th on.
    std::vector<std::string> BoardCommandsFrom(std::size_t n) const
    {
        const auto all = board.Commands();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
    }

    // The executive's power-on at its start is what brings the DUT up: 215, the 2-s pause,
    // then the DUT's boot silence before it is found.
    void BeginAndPowerTheDut()
    {
        ASSERT_FALSE(DutPowered());
        clock.ClearSleeps();
        const auto before = clock.Now();
        Begin();
        // The board takes the bytes on its own thread.
        ASSERT_TRUE(Eventually([&] { return DutPowered() && board.Commands().size() >= 2; }));
        EXPECT_EQ(BoardCommandsFrom(0), (std::vector<std::string>{"BW10000", "BR"}));
        const auto sleeps = clock.Sleeps();
        EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), std::chrono::seconds(2)), sleeps.end());
        Settle();
        EXPECT_EQ(window.Count(215), 1u);
        ASSERT_TRUE(PassUntil([&] { return exec->get_GoldenNodeEntry() && exec->get_DutEntry(); }, 100000));
        EXPECT_GE(clock.Now() - before, kDutBoot) << "found only after its boot";
    }

    // The cycle's own lines.
    std::vector<std::int32_t> CycleNotes()
    {
        static const std::set<std::int32_t> kinds = {6, 11, 12, 146, 161, 205, 227, 231};
        std::vector<std::int32_t> out;
        for (const Note& n : window.Notes())
            if (kinds.count(n.type))
                out.push_back(n.type);
        return out;
    }

    void RealCableCheck() { clock.OnSleep(LetTheBoardAnswer); }
};

TEST_P(Cycle, RunsItsSteps)
{
    const CycleRow& row = GetParam();
    results = row.results;
    AddGoldenNode();
    AddDut(row.state, row.deviceId);
    MakeExec(StationOptions().WithPrinter());
    BeginAndPowerTheDut();
    RealCableCheck();
    // The operator's STOP, as the form asks for it.
    during = [&] {
        const auto calls = log.Calls();
        if (!row.cancelDuring.empty() && calls.back().rfind(row.cancelDuring, 0) == 0) {
            EXPECT_TRUE(exec->CancelCycle());
        }
    };
    log.Clear();
    const std::size_t boardMark = board.Commands().size();
    EXPECT_FALSE(exec->CancelCycle()) << "no cycle to stop yet";
    const std::uint32_t stateBefore = exec->get_ExecState();
    ASSERT_EQ(exec->StartTestCycle(7, row.update, row.personalise, row.runTests, 0, 0), 0);
    EXPECT_EQ(board.Commands().size(), boardMark) << "StartTestCycle itself sends nothing";
    Settle();
    window.Clear();
    if (row.cancelDuring == kBeforeStart) {
        EXPECT_TRUE(exec->CancelCycle());
    }
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    Settle();
    EXPECT_EQ(log.Calls(), row.calls);
    EXPECT_EQ(CycleNotes(), row.notes);
    ASSERT_TRUE(board.WaitForCommands(boardMark + row.board.size()));
    EXPECT_EQ(BoardCommandsFrom(boardMark), row.board);
    // A cycle that STOP ended before its first step never ran.
    EXPECT_EQ(exec->get_ExecState(), row.cancelDuring == kBeforeStart ? stateBefore : ExecState::Idle);
    EXPECT_FALSE(exec->IsStartRequested());
    EXPECT_EQ(exec->get_CancelWord(), row.stopLine.empty() ? 0u : 1u) << "only the next START clears the word";
    EXPECT_EQ(exec->get_CycleStep(), CycleStep::Idle);
    EXPECT_FALSE(exec->CancelCycle()) << "the cycle is over";
    std::vector<std::string> stopLines;
    for (const Note& n : window.Notes())
        if (n.type == 227)
            stopLines.push_back(n.text);
    EXPECT_EQ(stopLines, row.stopLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.stopLine});
    if (row.labels) {
        ASSERT_TRUE(printer->WaitJobs(row.labels));
        EXPECT_NE(printer->Jobs()[0].m_Data.find("02:E3:D7:AA:00:01"), std::string::npos);
    } else {
        EXPECT_TRUE(printer->Jobs().empty());
    }
    for (const Note& n : window.Notes()) {
        if (n.type == 11) {
            EXPECT_EQ(n.text, "Result: PASS Testing Complete");
        }
        if (n.type == 12) {
            EXPECT_EQ(n.text, "Result: FAIL Testing Complete");
        }
        if (n.type == 146) {
            EXPECT_EQ(n.text, "ERROR: Firmware Update Failed.");
            EXPECT_EQ(n.detail, "the DUT did not answer");
        }
        if (n.type == 6) {
            EXPECT_EQ(n.text, "ERROR: DUT Personalization FAILED.");
        }
        if (n.type == 205) {
            EXPECT_EQ(n.detail, "ERROR: Only PX3500 devices can be tested.");
        }
        if (n.type == 231) {
            EXPECT_EQ(n.text, "START");
        }
    }
}

using FS = emulator::FirmwareState;
INSTANTIATE_TEST_SUITE_P(
    Table, Cycle,
    ::testing::Values(
        CycleRow{"Pass", FS::Operational, 4, 1, 1, 1, {}, "", {kU, kS, kA, kP}, {11}, 1, kCable},
        CycleRow{"SuiteFails", FS::Operational, 4, 1, 1, 1, {{"SuiteResult", 5}}, "", {kU, kS, kA}, {12}, 0, kCable},
        CycleRow{"SuiteErrors", FS::Operational, 4, 1, 1, 1, {{"ExecuteTestSuite", -1}, {"SuiteResult", 5}}, "",
                 {kU, kS, kA}, {12, 161}, 0, kCable},
        CycleRow{"PersonalisationFailsAfterPass", FS::Operational, 4, 1, 1, 1,
                 {{"ImplementDevicePersonalization", -1}}, "", {kU, kS, kA, kP}, {12, 161}, 0, kCable},
        CycleRow{"UpdateFails", FS::Operational, 4, 1, 1, 1, {{"UpdateDeviceFirmware", -1}}, "", {kU}, {146, 12, 161}, 0, kCable},
        CycleRow{"CancelBeforeTheStart", FS::Operational, 4, 1, 1, 1, {}, kBeforeStart, {}, {227, 231}, 0, {},
                 "Test Cycle Cancelled before it began."},
        CycleRow{"CancelAfterUpdate", FS::Operational, 4, 1, 1, 1, {}, "UpdateDeviceFirmware", {kU}, {227, 231}, 0,
                 kCable, "Test Cycle Cancelled after the Firmware Update."},
        CycleRow{"CancelAfterSoftloaderUpdate", FS::Softloader, 4, 1, 1, 1, {}, "UpdateSoftloaderDevice",
                 {"UpdateSoftloaderDevice(" + kDutMacText + ",7)"}, {227, 231}, 0, kCable,
                 "Test Cycle Cancelled after the Firmware Update."},
        CycleRow{"CancelDuringSuite", FS::Operational, 4, 1, 1, 1, {{"SuiteResult", 4}}, kS,
                 {kU, kS, kCancelAtom, kA}, {227, 231, 12}, 0, kCable, "Testing Cancelled"},
        CycleRow{"CancelAfterSuite", FS::Operational, 4, 1, 1, 1, {}, kS, {kU, kS, kCancelAtom, kA}, {227, 231, 12},
                 0, kCable, "Test Cycle Cancelled after the Test Suite."},
        CycleRow{"CancelDuringPersonalisation", FS::Operational, 4, 1, 1, 1, {}, "ImplementDevicePersonalization",
                 {kU, kS, kA, kP}, {227, 11, 231}, 1, kCable, "STOP: the cycle finishes its Personalization first."},
        CycleRow{"NotTestable", FS::Operational, 6, 1, 1, 1, {}, "", {}, {205, 12}, 0, kCable},
        CycleRow{"PersonaliseOnly", FS::Operational, 4, 0, 1, 0, {}, "", {kP}, {}, 1, {}},
        CycleRow{"PersonaliseOnlyFails", FS::Operational, 4, 0, 1, 0, {{"ImplementDevicePersonalization", -1}}, "",
                 {kP}, {6, 161}, 0, {}},
        CycleRow{"Softloader", FS::Softloader, 4, 1, 1, 1, {}, "", {"UpdateSoftloaderDevice(" + kDutMacText + ",7)"},
                 {12}, 0, kCable},
        CycleRow{"BootLoaderUpdateFails", FS::BootLoader, 4, 1, 1, 1, {{"WriteAndExecuteApplet", -1}}, "",
                 {"WriteAndExecuteApplet(" + kDutMacText + ",7,7)"}, {12, 161}, 0, kCable},
        CycleRow{"BootLoaderNoUpdate", FS::BootLoader, 4, 0, 1, 1, {}, "", {}, {12}, 0, kCable}),
    [](const ::testing::TestParamInfo<CycleRow>& p) { return std::string(p.param.name); });

// The cycle goes to the DUT by its own side, whatever the last pass selected.
TEST_F(Cycle, HostCyclesUseTheDutHandler)
{
    options.host = true;
    AddGoldenNode();
    AddDut();
    MakeExec(StationOptions().WithHost());
    Begin();
    Discover();
    log.Clear();
    CPacketHandler* used = nullptr;
    during = [&] { used = exec->GetCurrentHandler(); };
    exec->SelectPacketHandler(1);
    ASSERT_EQ(exec->StartTestCycle(7, 1, 0, 0, 0, 0), 0);
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    EXPECT_EQ(used, exec->GetDutHandler());
    EXPECT_EQ(log.Calls(), std::vector<std::string>{kU});
}

// The whole thread: idle passes, a START, the cycle, Stop and the join.
TEST_F(Cycle, TheThreadRunsPassesAndACycleUntilStopped)
{
    AddGoldenNode();
    AddDut();
    PrepareStation(StationOptions().WithPrinter());
    RealCableCheck();
    clock.AdvanceOnItsOwn(true);
    ASSERT_FALSE(DutPowered()) << "only the executive's power-on brings the DUT up";
    exec = CDyxExec::Create(L"", nullptr, Seams());
    ASSERT_NE(exec, nullptr);
    exec->RegisterNotificationWindow(&window);
    exec->set_ExecState(ExecState::Started);
    ASSERT_TRUE(window.WaitForType(225));
    log.Clear();
    ASSERT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
    ASSERT_TRUE(window.WaitForType(11));
    EXPECT_TRUE(Eventually([&] { return exec->get_ExecState() == ExecState::Idle; }));
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{kU, kS, kA, kP}));
    ASSERT_TRUE(printer->WaitJobs(1));
    exec->Stop();
    exec->Join();
    EXPECT_FALSE(exec->IsRunning());
    EXPECT_TRUE(Eventually([&] { return BoardWrites().back() == "BW00000"; }));
    // The power-on at the thread's start, the cable check, the power-off of Stop.
    ASSERT_TRUE(board.WaitForCommands(6));
    EXPECT_EQ(BoardCommandsFrom(0), (std::vector<std::string>{"BW10000", "BR", "BW10000", "BR", "BW00000", "BR"}));
    EXPECT_FALSE(DutPowered());
    const auto writes = BoardWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), "BW10000");
    EXPECT_EQ(writes.back(), "BW00000");
    EXPECT_TRUE(board.Faults().empty());
    const auto types = window.Types();
    EXPECT_EQ(types.front(), 215) << "the power-on comes first";
    const auto online = std::find(types.begin(), types.end(), 125);
    EXPECT_NE(online, types.end());
}

}  // namespace

namespace {

// The GUI's calls while the executive thread polls and packet threads report: the board never
// sees interleaved commands and every call returns.
TEST_F(Cycle, GuiCallsWhileTheThreadRuns)
{
    AddGoldenNode();
    AddDut();
    PrepareStation();
    clock.AdvanceOnItsOwn(true);
    exec = CDyxExec::Create(L"", nullptr, Seams());
    ASSERT_NE(exec, nullptr);
    exec->RegisterNotificationWindow(&window);
    ASSERT_TRUE(window.WaitForType(225));
    std::thread gui([&] {
        for (int i = 0; i < 100; ++i) {
            std::string text;
            exec->get_DutFirmwareVersion(text);
            exec->get_GoldenNodeFirmwareVersion(text);
            exec->SetAttenuation(static_cast<std::uint8_t>(i & 1), 0, static_cast<std::uint8_t>(i), 0);
            exec->StartTestCycle(7, 0, 0, 0, 0, 0);
            (void)exec->CancelCycle();
            exec->RequestDutPowerState(16);
            exec->RequestHostInterface(1 + (i & 1));
            (void)exec->GetDutPowerState();
            (void)exec->get_DutFirmwareMode();
        }
    });
    gui.join();
    // The running thread takes the form's requests.
    window.Clear();
    exec->RequestHostInterface(1);
    EXPECT_TRUE(window.WaitForType(TypeValue(NotificationType::HostInterfaceSwitched)));
    exec->Stop();
    exec->Join();
    EXPECT_TRUE(Eventually([&] { return BoardWrites().back() == "BW00000"; }));
    EXPECT_TRUE(board.Faults().empty());
}

}  // namespace

namespace {

// A DUT in its boot loader of an older family takes the classic road of the boot-loader
// update, with the DUT MAC and the update id.
TEST_F(Cycle, ABootLoaderDutIsUpdatedByTheClassicRoad)
{
    AddGoldenNode();
    AddDut(emulator::FirmwareState::BootLoader);
    MakeExec();
    Begin();
    Discover();
    log.Clear();
    ASSERT_EQ(exec->StartTestCycle(9, 1, 0, 0, 0, 0), 0);
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    Settle();
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"WriteAndExecuteApplet(" + kDutMacText + ",9,7)",
                                                     "InitialImageLoadAndRunEx(" + kDutMacText + ",9)",
                                                     "WriteFirmwareToBootloaderDeviceEx(" + kDutMacText + ",9)"}));
    EXPECT_EQ(window.Count(161), 0u);
    EXPECT_EQ(window.Count(146), 0u) << "146 belongs to the operational path";
}

// Stop during a cycle cuts the power at once; the thread leaves its loop after the cycle.
TEST_F(Cycle, StopDuringACycleCutsThePowerAndEndsTheThread)
{
    AddGoldenNode();
    AddDut();
    PrepareStation();
    clock.AdvanceOnItsOwn(true);
    exec = CDyxExec::Create(L"", nullptr, Seams());
    ASSERT_NE(exec, nullptr);
    exec->RegisterNotificationWindow(&window);
    ASSERT_TRUE(window.WaitForType(225));
    std::atomic<bool> stopped{false};
    during = [&] {
        if (!stopped.exchange(true)) {
            exec->Stop();
            EXPECT_TRUE(Eventually([&] { return BoardWrites().back() == "BW00000"; })) << "at once";
        }
    };
    ASSERT_EQ(exec->StartTestCycle(7, 1, 0, 0, 0, 0), 0);
    exec->Join();
    ASSERT_TRUE(board.WaitForCommands(4));
    EXPECT_EQ(BoardCommandsFrom(0), (std::vector<std::string>{"BW10000", "BR", "BW00000", "BR"}));
    EXPECT_FALSE(DutPowered());
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(exec->IsRunning());
    EXPECT_TRUE(board.Faults().empty());
}

// Holds each caller until the test lets it go; counts the calls.
class CallGate {
public:
    void Pass()
    {
        std::unique_lock lock(m_Mutex);
        const int call = ++m_Arrived;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, enginefix::kBound, [&] { return m_Released >= call; });
    }
    bool WaitForCall(int call)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, enginefix::kBound, [&] { return m_Arrived >= call; });
    }
    void Release()
    {
        std::lock_guard lock(m_Mutex);
        ++m_Released;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Arrived = 0;
    int m_Released = 0;
};

// A DUT power request of the form still queued when the station stops: the executive thread,
// already past its last look at the run state, takes it when its wait ends, and the DUT stays
// switched off. The host-interface switch holds the thread at the top of its loop while the
// request comes in and the station stops; the start wait ends only by a request.
TEST_F(Cycle, APowerRequestTakenAfterTheStopLeavesTheDutOff)
{
    AddGoldenNode();
    AddDut();
    PrepareStation();
    CallGate switchBoard;
    hostInterfaceBoard = [&](std::int32_t, std::string*) {
        switchBoard.Pass();
        return 0;
    };
    clock.AdvanceOnItsOwn(true);
    clock.Hold(CDyxExec::kStartWait);
    // A test that failed before the join lets the thread's waits end again, so that the
    // executive can be joined.
    struct EndHold {
        testclock::FakeClock& clock;
        ~EndHold()
        {
            if (!::testing::Test::HasFailure())
                return;
            clock.HoldUntil(CDyxExec::kStartWait, [] { return true; });
            (void)clock.Step(CDyxExec::kStartWait);
        }
    } endHold{clock};
    exec = CDyxExec::Create(L"", nullptr, Seams());
    ASSERT_NE(exec, nullptr);
    exec->RegisterNotificationWindow(&window);
    // One idle pass, and the thread is back in its wait.
    ASSERT_TRUE(clock.Step(CDyxExec::kStartWait));

    // Taken when the wait ends; the next one at the top of the loop.
    exec->RequestHostInterface(1);
    ASSERT_TRUE(switchBoard.WaitForCall(1));
    exec->RequestHostInterface(2);
    switchBoard.Release();
    ASSERT_TRUE(switchBoard.WaitForCall(2));

    exec->RequestDutPowerState(16);
    ASSERT_TRUE(board.WaitUntilTaken(20ms));
    const std::size_t stopMark = board.Commands().size();
    exec->Stop();
    switchBoard.Release();
    exec->Join();
    ASSERT_TRUE(board.WaitUntilTaken(20ms));
    EXPECT_EQ(BoardCommandsFrom(stopMark), (std::vector<std::string>{"BW00000", "BR"}))
        << "the stop's power-off, and no power-on after it";
    EXPECT_EQ(BoardWrites().back(), "BW00000");
    EXPECT_FALSE(DutPowered());
    EXPECT_TRUE(board.Faults().empty());
}

}  // namespace

namespace {

// START taken a second after the DUT last answered a poll. What the executive thread does
// first, the power-on with its 2-s pause and the cable check, polls neither device while the
// maps go on being swept, so that more than the 3-s age-out limit passes before the cycle
// begins. The DUT that is there stays in its map: the cycle updates it under its own MAC (not
// the address a station without a DUT uses), its removal is never reported and its power
// stays on. Once the cycle is over the maps age their entries again.
class StartAfterTheLastPoll : public ExecFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Both devices on the wire in the mode of the case, the executive begun and both found.
    void FindBoth()
    {
        options.host = GetParam();
        AddGoldenNode();
        AddDut();
        MakeExec(GetParam() ? StationOptions().WithHost() : StationOptions());
        Begin();
        Discover();
        ASSERT_EQ(exec->get_DutMacAddress(), kDut);
    }
    // What the interval timers do on each tick, on the test's thread.
    void Sweep()
    {
        for (CPacketHandler* h : {exec->GetGoldenNodeHandler(), exec->GetDutHandler()})
            if (h)
                h->GetDeviceMap()->Sweep();
    }
    CDeviceMap& DutMap() const
    {
        CPacketHandler* h = GetParam() ? exec->GetDutHandler() : exec->GetGoldenNodeHandler();
        return *h->GetDeviceMap();
    }
};

TEST_P(StartAfterTheLastPoll, KeepsTheDutOfTheCycle)
{
    ASSERT_NO_FATAL_FAILURE(FindBoth());

    // From here engine time moves by the executive thread's pauses (this thread's) alone, as
    // real time would, and the maps are swept after each.
    clock.AdvanceOnItsOwn(false);
    clock.Hold(CIntervalTimer::kTick);
    const std::thread::id executiveThread = std::this_thread::get_id();
    clock.OnSleep([&](platform::Duration d) {
        if (std::this_thread::get_id() != executiveThread)
            return;
        LetTheBoardAnswer(d);
        clock.Advance(d);
        Sweep();
    });
    clock.Advance(1s);
    Sweep();
    ASSERT_NE(DutMap().Find(kDut), nullptr) << "heard within the age-out limit";

    log.Clear();
    window.Clear();
    const std::size_t boardMark = board.Commands().size();
    ASSERT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    exec->HandleDutRemoval();
    clock.OnSleep(nullptr);
    Settle();
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{kU, kS, kA, kP}));
    EXPECT_EQ(exec->get_DutMacAddress(), kDut);
    EXPECT_NE(DutMap().Find(kDut), nullptr);
    EXPECT_EQ(window.Count(105), 0u) << "no DUT removal";
    EXPECT_EQ(window.Count(11), 1u);
    ASSERT_TRUE(board.WaitForCommands(boardMark + kCable.size()));
    const auto all = board.Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(boardMark), all.end()), kCable)
        << "the cable check's power-on, and no power-off";

    clock.Advance(3s + 1ms);
    Sweep();
    EXPECT_EQ(DutMap().Find(kDut), nullptr) << "ageing is held for the cycle only";
}

// The DUT left the map (silent for longer than the age-out limit) and answers again, and START
// comes before an idle pass has found it: the executive holds the departed DUT's snapshot but
// the no-DUT address. The cycle asks the DUT under its own MAC, finds it again and updates it
// there, not at the no-DUT address.
TEST_P(StartAfterTheLastPoll, LooksForADutThatLeftTheMapBeforeTheUpdate)
{
    ASSERT_NO_FATAL_FAILURE(FindBoth());
    const CMAC_ADDR noDut = GetParam() ? CMAC_ADDR(std::string_view("02:e3:d7:00:00:01")) : CMAC_ADDR::Broadcast();
    ASSERT_TRUE(Eventually([&] { return exec->get_DutMacAddress() == noDut; })) << "aged out without polls";
    ASSERT_NE(exec->get_DutEntry(), nullptr) << "the snapshot stays until the next lookup";

    clock.OnSleep(LetTheBoardAnswer);
    log.Clear();
    ASSERT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    Settle();
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{kU, kS, kA, kP}));
    EXPECT_EQ(exec->get_DutMacAddress(), kDut);
    EXPECT_EQ(window.Count(11), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartAfterTheLastPoll, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Host" : "Embedded"; });

}  // namespace
