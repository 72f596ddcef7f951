/*
 * Exercises the executive's services one call at a time against an emulated board, emulated
 * devices, a fake clock and a window that records notifications. A test builds the executive with
 * MakeExec, brings it into the wanted state, makes the call and runs Settle before it reads the
 * window. Requests meant for the executive thread are only stored by the caller; the tests then
 * play that thread themselves with WaitForStart and RunStartRequest, so both halves can be checked
 * apart. A power switch reaches the board as a write and a read back, which is why the tests wait
 * for two commands per switch.
 */
#include "ExecTestSupport.h"

#include <fcntl.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/devices/AttenuatorControl.h"
#include "Dyx/executive/devices/Discovery.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "platform/system/Fatal.h"
#include "support/printing/LabelPrintFakes.h"

using namespace exectest;

namespace {

class Services : public ExecFixture {};

// ---- The device-map callback ---------------------------------------------------------------

TEST_F(Services, AdditionsReportTheGoldenNodeAndTheDut)
{
    MakeExec();
    // With the Golden Node's MAC already set, the first addition is recognised as the Golden Node
    // and the second, from another address, is taken as the DUT.
    exec->ChangeDeviceMacs([](CMAC_ADDR& gn, CMAC_ADDR&) { gn = kGoldenNode; });
    exec->DeviceMapChangeNotification(Device(kGoldenNode, 5), DeviceChange::Added);
    exec->DeviceMapChangeNotification(Device(kDut, 4), DeviceChange::Added);
    Settle();
    const auto notes = window.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].type, 125);
    EXPECT_EQ(notes[0].text, "Dyx Online: EMBEDDED Mode.");
    EXPECT_EQ(notes[1].type, 100);
    EXPECT_EQ(notes[1].param, 2) << "the DUT's image class";
    EXPECT_EQ(notes[1].text, "");
    EXPECT_EQ(exec->get_DutMacAddress(), kDut);
    EXPECT_EQ(exec->get_GoldenNodeDeviceId(), 5);
    EXPECT_EQ(exec->get_DutDeviceId(), 4);
    CMAC_ADDR mac;
    exec->get_DutDeviceMac(mac);
    EXPECT_EQ(mac, kDut);
}

// The addition still updates the DUT's MAC, but no notification goes out. The removal that follows
// changes neither the MAC nor the state, so a device that drops out for a moment does not end the
// cycle.
TEST_F(Services, DuringACycleEntriesChangeSilentlyAndRemovalsAreIgnored)
{
    MakeExec();
    exec->set_ExecState(ExecState::CycleRunning);
    exec->DeviceMapChangeNotification(Device(kDut, 4), DeviceChange::Added);
    exec->DeviceMapChangeNotification(Device(kDut, 4), DeviceChange::Removed);
    Settle();
    EXPECT_TRUE(window.Notes().empty());
    EXPECT_EQ(exec->get_DutMacAddress(), kDut);
    EXPECT_EQ(exec->get_ExecState(), ExecState::CycleRunning);
    // Only a flagged removal makes this switch the power. The state is still CycleRunning, not
    // DutRemoved, so nothing is written to the board.
    exec->HandleDutRemoval();
    EXPECT_TRUE(BoardWrites().empty());
}

// ---- Discovery: the engine reports a version confirm, the executive decides ----------------

// The rules as a table: who the device is by the side that saw it and whether the Golden Node
// is known yet; on the Golden Node side every device it names enters the map, whatever the mode.
TEST(DiscoveryRules, TheSideTheModeAndTheKnownGoldenNodeDecide)
{
    // In the rows this address as goldenNodeBefore means that no Golden Node is known yet.
    const CMAC_ADDR& local = CMmeModule::LocalDeviceAddress();
    const CMAC_ADDR other(std::string_view("02:e3:d7:30:00:09"));
    constexpr std::uint32_t gnSide = CPacketHandler::kGoldenNodeSide;
    constexpr std::uint32_t dutSide = CPacketHandler::kDutSide;
    // One call of DecideDiscovery: the side, the mode, the address known before and the source go
    // in; the address known afterwards and the two verdict flags are expected back.
    struct Row {
        const char* what;
        std::uint32_t side;
        OPERATING_MODE mode;
        CMAC_ADDR goldenNodeBefore;
        CMAC_ADDR source;
        CMAC_ADDR goldenNodeAfter;
        bool enterInMap;
        bool takesDut;
    };
    // Read the rows as a sequence: with the local address as the known one, kGoldenNode is adopted
    // and does not take the DUT's place; once it is known, kDut from the same side leaves it alone
    // and takes the DUT's place. On the DUT side the known address never changes, and a confirm
    // from the Golden Node itself is dropped entirely.
    const Row rows[] = {
        {"the first responder is the Golden Node", gnSide, OPERATING_MODE::EMBEDDED, local, kGoldenNode, kGoldenNode,
         true, false},
        {"also in HOST mode", gnSide, OPERATING_MODE::HOST, local, kGoldenNode, kGoldenNode, true, false},
        {"the next one is the DUT", gnSide, OPERATING_MODE::EMBEDDED, kGoldenNode, kDut, kGoldenNode, true, true},
        {"also in HOST mode", gnSide, OPERATING_MODE::HOST, kGoldenNode, kDut, kGoldenNode, true, true},
        {"the Golden Node again only refreshes it", gnSide, OPERATING_MODE::HOST, kGoldenNode, kGoldenNode,
         kGoldenNode, true, false},
        {"any other device replaces the DUT", gnSide, OPERATING_MODE::UNKNOWN, kGoldenNode, other, kGoldenNode, true,
         true},
        {"the DUT side takes the DUT", dutSide, OPERATING_MODE::HOST, kGoldenNode, kDut, kGoldenNode, true, true},
        {"even while the Golden Node is unknown", dutSide, OPERATING_MODE::HOST, local, kDut, local, true, true},
        {"the Golden Node on the DUT side is nothing", dutSide, OPERATING_MODE::HOST, kGoldenNode, kGoldenNode,
         kGoldenNode, false, false},
    };
    for (const Row& r : rows) {
        // DecideDiscovery writes the Golden Node's address back through its argument, so each row
        // works on its own copy.
        CMAC_ADDR goldenNode = r.goldenNodeBefore;
        const DiscoveryVerdict v = DecideDiscovery(r.source, r.side, r.mode, goldenNode);
        EXPECT_EQ(goldenNode, r.goldenNodeAfter) << r.what;
        EXPECT_EQ(v.enterInMap, r.enterInMap) << r.what;
        EXPECT_EQ(v.takesDut, r.takesDut) << r.what;
    }
}

// Follows a confirm through the whole path: the decision stores the MAC and enters the device in
// the map, the map's notification comes back to the executive, and from there the device id and
// the window's message follow. The Golden Node has to come first, because the first responder on
// this side is taken for it.
TEST_F(Services, AReportedVersionConfirmIsDecidedByTheExecutive)
{
    MakeExec();
    CDeviceMap& map = *exec->GetGoldenNodeHandler()->GetDeviceMap();
    exec->VersionConfirmSeen(Device(kGoldenNode, 5), CPacketHandler::kGoldenNodeSide, map);
    EXPECT_EQ(exec->get_GoldenNodeMacAddress(), kGoldenNode);
    EXPECT_EQ(exec->get_GoldenNodeDeviceId(), 5) << "its entry came through the map's notification";
    exec->VersionConfirmSeen(Device(kDut, 4), CPacketHandler::kGoldenNodeSide, map);
    EXPECT_EQ(exec->get_DutMacAddress(), kDut);
    EXPECT_EQ(exec->get_DutDeviceId(), 4);
    EXPECT_NE(map.Find(kGoldenNode), nullptr);
    EXPECT_NE(map.Find(kDut), nullptr);
    Settle();
    const auto notes = window.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].text, "Dyx Online: EMBEDDED Mode.");
    EXPECT_EQ(notes[1].type, 100);
}

// The confirm router reads the Golden Node's MAC on whichever thread matched the confirm, a
// waiting sender's too: a thread that holds the executive's lock meanwhile holds up no confirm.
TEST_F(Services, AConfirmThatNeedsTheGoldenNodesMacIsMatchedWhileTheExecutivesLockIsHeld)
{
    MakeExec();
    AddGoldenNode();
    // The request below goes to the local-device address, so the emulated Golden Node must accept
    // that address, or no confirm would come back at all.
    gnEmu.WithDevice(0, [](emulator::EmulatedDevice& d) { d.config.answersLocalAddress = true; });
    exec->ChangeDeviceMacs([](CMAC_ADDR& goldenNode, CMAC_ADDR&) { goldenNode = kGoldenNode; });

    // Fulfilled inside the callback, that is, with the executive's lock held. Waiting for it keeps
    // the transaction from starting before the lock is taken, which would prove nothing.
    std::promise<void> holding;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool gaveUp = false;
    std::thread holder([&] {
        exec->ChangeDeviceMacs([&](CMAC_ADDR&, CMAC_ADDR&) {
            holding.set_value();
            // The predicate covers a done that was set before this wait began. The ten seconds
            // bound the test if the confirm does need the lock: the holder then gives up, releases
            // it and leaves gaveUp true.
            std::unique_lock lock(mutex);
            gaveUp = !changed.wait_for(lock, 10s, [&] { return done; });
        });
    });
    holding.get_future().wait();

    // A module write to the local-device address: the Golden Node answers from its own MAC,
    // which the router compares with the executive's.
    std::vector<std::uint8_t> chunk(64, 0x5A);
    CFrame frame(CMmeModule::LocalDeviceAddress(),
                 CWriteModuleDataReq(2, 0, PACKET_DATA(chunk.data(), std::uint32_t(chunk.size())), kVendorOui, 0),
                 kEtherTypeMme);
    std::unique_ptr<MME> reply;
    const std::int32_t result = exec->TransactFrame(&frame, &reply);
    {
        // Setting done under the mutex closes the gap between the holder's check of the predicate
        // and its going to sleep; otherwise the wake-up could be lost.
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    // Joining first also makes the plain bool gaveUp readable below without the mutex.
    holder.join();
    EXPECT_EQ(result, 0);
    EXPECT_NE(dynamic_cast<CWriteModuleDataCnf*>(reply.get()), nullptr);
    EXPECT_FALSE(gaveUp) << "the confirm waited for the executive's lock";
}

// The executive switches its maps' ageing as its state changes; the maps read nothing of it.
TEST_F(Services, TheExecutiveHoldsItsMapsAgeingWhileACycleRuns)
{
    // The map is looked at through the handler that owns it, and the state is set directly, so the
    // hold is shown to follow the state change itself with no cycle running. Returning to Idle has
    // to release it again.
    MakeExec();
    const CDeviceMap& map = *exec->GetGoldenNodeHandler()->GetDeviceMap();
    EXPECT_FALSE(map.IsAgeingHeld());
    exec->set_ExecState(ExecState::CycleRunning);
    EXPECT_TRUE(map.IsAgeingHeld());
    exec->set_ExecState(ExecState::Idle);
    EXPECT_FALSE(map.IsAgeingHeld());
}

// A removal on a packet thread only flags it: no serial I/O there, no pause. The executive
// thread then switches the power to the default and reports 105 after its power line.
struct RemovalRow {
    // Whether the station runs with the second adapter; this decides which address stands for no
    // DUT.
    bool host;
    // The power state the executive falls back to when the DUT is gone.
    bool defaultOn;
    // The DUT address expected right after the removal: broadcast in the EMBEDDED rows, a fixed
    // station address in the HOST row.
    CMAC_ADDR noDutMac;
    // The window's notification types in order: the power line, 210 for off or 215 for on, and
    // then 105.
    std::vector<std::int32_t> types;
    const char* write;
};

// Joins the Services fixture with the row parameter, so each row gets a new executive and a new
// board.
class Removal : public Services, public ::testing::WithParamInterface<RemovalRow> {};

TEST_P(Removal, IsFlaggedOnThePacketThreadAndHandledByTheExecutive)
{
    const RemovalRow& row = GetParam();
    StationOptions o;
    o.host = row.host;
    o.dutDefaultOn = row.defaultOn;
    MakeExec(o);
    // The DUT must be known before its removal can count. The Golden Node's removal comes in
    // between to show that the address is compared and not just the change flag.
    exec->DeviceMapChangeNotification(Device(kDut, 4), DeviceChange::Added);
    exec->DeviceMapChangeNotification(Device(kGoldenNode, 5), DeviceChange::Removed);
    EXPECT_EQ(exec->get_DutMacAddress(), kDut) << "another device's removal is ignored";
    Settle();
    // The addition's own notifications and sleeps are dropped, so the checks below see only what
    // the removal causes.
    window.Clear();
    clock.ClearSleeps();

    // This call stands for the packet thread. It may change the state and the address, but the
    // board must have received no byte and the clock no sleep when it returns, since a slow serial
    // line here would hold up packet handling.
    exec->DeviceMapChangeNotification(Device(kDut, 4), DeviceChange::Removed);
    EXPECT_EQ(exec->get_ExecState(), ExecState::DutRemoved);
    EXPECT_EQ(exec->get_DutMacAddress(), row.noDutMac);
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(board.ReceivedBytes(), 0u) << "no serial I/O on the packet thread";
    std::string text;
    exec->get_DutFirmwareVersion(text);
    EXPECT_FALSE(text.empty()) << "the DUT keeps its last snapshot";

    // Now the executive thread's half: it finds the DutRemoved state, switches the power and
    // reports. A second call further down must add nothing, so the first one has to consume the
    // flag.
    exec->HandleDutRemoval();
    Settle();
    EXPECT_EQ(window.Types(), row.types);
    ASSERT_TRUE(board.WaitForCommands(2));
    EXPECT_EQ(BoardWrites(), std::vector<std::string>{row.write});
    // The power state is 16 for on and 0 for off, here and in the power tests below.
    EXPECT_EQ(exec->GetDutPowerState(), row.defaultOn ? 16u : 0u);
    exec->HandleDutRemoval();
    Settle();
    EXPECT_EQ(window.Types().size(), row.types.size()) << "handled once";
}

// Traced for the second row: the default is on, so the removal writes BW10000, reports 215 and
// then 105, and leaves the power state at 16.
INSTANTIATE_TEST_SUITE_P(Table, Removal,
                         ::testing::Values(RemovalRow{false, false, CMAC_ADDR::Broadcast(), {210, 105}, "BW00000"},
                                           RemovalRow{false, true, CMAC_ADDR::Broadcast(), {215, 105}, "BW10000"},
                                           RemovalRow{true, false, CMAC_ADDR(std::string_view("02:E3:D7:00:00:01")),
                                                      {210, 105}, "BW00000"}));

TEST_F(Services, AnInvalidChangeFlagIsFatal)
{
    // The statement runs in a child process. The threadsafe style starts the test binary anew for
    // it instead of only forking, which matters in a process that may already have several
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MakeExec();
    EXPECT_EXIT(exec->DeviceMapChangeNotification(Device(kDut), 7),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "An Invalid Device Change Flag was detected \\(7\\)");
}

// ---- DUT power ------------------------------------------------------------------------------

TEST_F(Services, PowerOnAndOffSwitchTheBoardReportAndRemember)
{
    MakeExec();
    EXPECT_EQ(exec->SetDutPowerState(16), 0) << "a closed port is opened by the power-on";
    EXPECT_EQ(exec->GetDutPowerState(), 16u);
    EXPECT_EQ(clock.Sleeps().back(), std::chrono::seconds(2)) << "the pause after the power-on";
    EXPECT_EQ(exec->SetDutPowerState(0), 0);
    EXPECT_EQ(exec->GetDutPowerState(), 0u);
    // Only 16 and 0 are power states. Any other value, such as 7, returns -1, keeps the stored
    // state and sends no notification, which is why exactly two notes are expected below.
    EXPECT_EQ(exec->SetDutPowerState(7), -1);
    EXPECT_EQ(exec->GetDutPowerState(), 0u);
    Settle();
    // Each switch sends one status line: 215 when power goes on, 210 when it goes off.
    const auto notes = window.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].type, 215);
    EXPECT_EQ(notes[0].text, "AC Power Applied - Waiting for DUT.");
    EXPECT_EQ(notes[0].detail, "Polling for DUT");
    EXPECT_EQ(notes[0].value, 500u);
    EXPECT_EQ(notes[1].type, 210);
    EXPECT_EQ(notes[1].text, "Click the \"POWER\" Button to Begin.");
    EXPECT_EQ(notes[1].detail, "TIP: Click the \"POWER\" button to Apply Power to the DUT");
    // Two switches give four commands; BoardWrites leaves out the two reads.
    ASSERT_TRUE(board.WaitForCommands(4));
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"BW10000", "BW00000"}));
}

TEST_F(Services, APowerCommandThatFailsIsReportedAndTheStateKept)
{
    MakeExec();
    board.Unplug();
    EXPECT_NE(exec->SetDutPowerState(16), 0);
    EXPECT_EQ(exec->GetDutPowerState(), 16u) << "START relies on the stored state";
    Settle();
    const auto notes = window.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].type, 215);
    EXPECT_EQ(notes[1].type, 110);
    EXPECT_EQ(notes[1].text, "Dyx ERROR");
    EXPECT_NE(notes[1].detail.find(board.SlaveName()), std::string::npos) << notes[1].detail;
}

// The serial cable pulled and put back: the board's terminal hangs up and comes back as a new
// one behind the same name (as a by-id link follows its adapter). The failed command names
// the port and says the line is gone; the dead port is closed, so the next power command
// opens the board again and reaches it.
TEST_F(Services, ABoardWhoseCableWasPulledIsReachedAgainOnceItIsBack)
{
    // The executive is given the link's path, not the terminal's own name. That path stays the
    // same when the terminal behind it is replaced, so the settings need no change after the
    // replug.
    printfix::TempFolder folder;
    const std::filesystem::path link = folder.Path() / "board";
    std::filesystem::create_symlink(board.SlaveName(), link);
    StationOptions o;
    o.boardPort = link.string();
    MakeExec(o);
    ASSERT_EQ(exec->SetDutPowerState(16), 0);

    board.Unplug();
    // The port is still open here, so this command fails on the dead line and closes it. The next
    // one fails differently: it has to open the port first and cannot.
    EXPECT_NE(exec->SetDutPowerState(0), 0);
    // Nothing to reach until the cable is back.
    EXPECT_NE(exec->SetDutPowerState(16), 0);
    Settle();
    // Counted from the end: the failed power-off's error, then the second power-on's status line,
    // then that power-on's own error.
    const auto notes = window.Notes();
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[notes.size() - 3].type, 110);
    EXPECT_NE(notes[notes.size() - 3].detail.find("DUT power off failed on " + link.string() + ": the line is gone"),
              std::string::npos)
        << notes[notes.size() - 3].detail;
    EXPECT_NE(notes.back().detail.find("The serial port"), std::string::npos) << notes.back().detail;

    // Replug comes first because it gives the terminal its new name. The old link has to be
    // removed before the new one is made, as create_symlink fails on a path that exists.
    board.Replug();
    std::filesystem::remove(link);
    std::filesystem::create_symlink(board.SlaveName(), link);
    // Forgets the first power-on, so the two commands awaited below can only come from the
    // reopened port.
    board.ClearRecord();
    EXPECT_EQ(exec->SetDutPowerState(16), 0);
    ASSERT_TRUE(board.WaitForCommands(2));
    EXPECT_EQ(BoardWrites(), std::vector<std::string>{"BW10000"});
    EXPECT_TRUE(board.DutPower());
}

// Unlike a board that fails, a station without one raises no error note: the caller gets kNotOpen,
// and the window only the usual 215.
TEST_F(Services, WithoutABoardThePowerStateIsOnlyRemembered)
{
    MakeExec(StationOptions().WithoutBoard());
    EXPECT_EQ(exec->SetDutPowerState(16), CAttenuatorControl::kNotOpen);
    EXPECT_EQ(exec->GetDutPowerState(), 16u);
    Settle();
    EXPECT_EQ(window.Types(), std::vector<std::int32_t>{215});
}

// ---- Starting a cycle -----------------------------------------------------------------------

TEST_F(Services, StartTestCycle)
{
    // Message boxes are recorded for the test's duration instead of being shown, so a refusal
    // cannot block the run and the test can count them.
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    MakeExec();
    EXPECT_EQ(exec->StartTestCycle(7, 1, 1, 0, 0, 0), -1) << "not running";

    // START behaves differently for an unpowered DUT, so the power is switched off again after the
    // thread's start has switched it on.
    Begin();
    exec->SetDutPowerState(0);
    Settle();
    window.Clear();
    // The power-on's and the power-off's write and read back, once the board has them all.
    ASSERT_TRUE(board.WaitForCommands(4));
    // Taken only after all four earlier commands have arrived; a late one would otherwise look
    // like serial I/O by the caller of StartTestCycle.
    const std::size_t commands = board.Commands().size();
    EXPECT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
    EXPECT_FALSE(exec->IsStartRequested()) << "an unpowered DUT is only powered";
    EXPECT_EQ(exec->GetDutPowerState(), 0u) << "by the executive thread, not by the caller";
    EXPECT_EQ(board.Commands().size(), commands);
    // The power request wakes the thread although IsStartRequested is false: waking means that
    // there is work, not that a cycle is due. The test then does the thread's turn itself.
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    EXPECT_EQ(exec->GetDutPowerState(), 16u);
    EXPECT_FALSE(exec->IsStartRequested());
    Settle();
    // The button comes back once the power is on: that START began no cycle.
    EXPECT_EQ(window.Types(), (std::vector<std::int32_t>{215, 231}));
    EXPECT_EQ(window.Notes().back().text, "START");

    // With the power on the same call leaves a real start request. The Golden Node's id arrives as
    // two 32-bit halves, low then high: 0x00000002 and 0x00000001 give 0x0000000100000002.
    EXPECT_EQ(exec->StartTestCycle(7, 1, 0, 0, 0x00000002, 0x00000001), 0);
    EXPECT_TRUE(exec->IsStartRequested());
    EXPECT_EQ(exec->get_GoldenNodeUpdateId(), 0x0000000100000002ull) << "low word first";
    EXPECT_EQ(boxes->Count(), 0u);
}

TEST_F(Services, TheDeviceNmkAndTheDutUpdateIdOfTheRequest)
{
    MakeExec();
    EXPECT_FALSE(exec->get_DeviceNmk().has_value()) << "none until the form stored one";
    EXPECT_EQ(exec->get_DutUpdateId(), 0u);
    exec->set_DeviceNmk("");
    EXPECT_EQ(exec->get_DeviceNmk(), std::optional<std::string>(""));
    exec->set_DeviceNmk("0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(exec->get_DeviceNmk(), std::optional<std::string>("0123456789ABCDEF0123456789ABCDEF"));
    // Dropping the four dashes turns the 36 characters of GUID text into 32 hex digits, the same
    // length as the plain form above.
    exec->set_DeviceNmk("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(exec->get_DeviceNmk(), std::optional<std::string>("0f1e2d3c4b5a69788796a5b4c3d2e1f0"))
        << "the form's GUID text is kept without its '-'";

    Begin();
    // With the DUT unpowered, START would only switch the power on and would leave no cycle
    // request.
    exec->SetDutPowerState(16);
    ASSERT_EQ(exec->StartTestCycle(0x1122334455667788ull, 1, 0, 0, 0x00000002, 0x00000001), 0);
    EXPECT_EQ(exec->get_DutUpdateId(), 0x1122334455667788ull);
    EXPECT_EQ(exec->get_GoldenNodeUpdateId(), 0x0000000100000002ull) << "the other id stays apart";
    // The earlier request is still waiting, as nobody has run the thread's turn. A second START is
    // accepted all the same and overwrites its ids.
    ASSERT_EQ(exec->StartTestCycle(9, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(exec->get_DutUpdateId(), 9u) << "the stored request's, replaced by the next";
}

// The cable is checked on the executive thread and not in StartTestCycle, so the caller gets 0
// either way and learns of a refusal later, through the StartRefused notification and the message
// box. The test runs both outcomes, first with a silent board and then with one that answers.
TEST_F(Services, ATestRunNeedsTheBoardToAnswer)
{
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    MakeExec();
    Begin();
    // The answer to the power-on's read is out before the board falls silent: the cable
    // check's purge then eats it, and a late one cannot pass for the cable's answer.
    ASSERT_TRUE(board.WaitForCommands(2));
    ASSERT_TRUE(enginefix::Eventually([&] { return board.AnswersSent() >= 1; }));
    board.SetSilent(true);
    Settle();
    window.Clear();
    // The request is taken; the executive thread's cable check refuses it.
    EXPECT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
    EXPECT_EQ(boxes->Count(), 0u);
    // The refusal has to undo the request completely: no start pending, the test flag back at 0,
    // the cycle step at Idle and one warning shown.
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    EXPECT_FALSE(exec->IsStartRequested());
    EXPECT_EQ(exec->get_RunTests(), 0u);
    EXPECT_NE(exec->get_ExecState(), ExecState::Idle) << "no cycle ran";
    EXPECT_EQ(exec->get_CycleStep(), CycleStep::Idle);
    ASSERT_EQ(boxes->Count(), 1u);
    const auto box = boxes->Shown()[0];
    EXPECT_EQ(box.m_Text, "Serial cable is not connected, Please connect the cable and run the test suite");
    EXPECT_EQ(box.m_Caption, "Dyx");
    EXPECT_EQ(box.m_Icon, MessageIcon::Warning);
    Settle();
    EXPECT_EQ(window.Count(TypeValue(NotificationType::StartRefused)), 1u) << "the form's START controls come back";

    board.SetSilent(false);
    // The cable check's pauses take real time here, so that the board's answer can come.
    clock.OnSleep([](platform::Duration d) {
        if (d == std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    // Cleared after the refused run, so the list of pauses compared at the end belongs to the
    // accepted one alone.
    clock.ClearSleeps();
    EXPECT_EQ(exec->StartTestCycle(7, 1, 1, 1, 0, 0), 0);
    EXPECT_TRUE(exec->IsStartRequested());
    EXPECT_TRUE(clock.Sleeps().empty()) << "the caller does not wait";
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    EXPECT_EQ(exec->get_RunTests(), 1u);
    EXPECT_EQ(window.Count(TypeValue(NotificationType::StartRefused)), 1u) << "only the earlier one was refused";
    // The executive's own pauses, without the board's command delays and the window's pacing.
    std::vector<platform::Duration> pauses;
    // The 100 ms limit drops the short delays. What is left is compared in order, so a pause
    // added, lost or moved in the start path fails here.
    for (platform::Duration d : clock.Sleeps())
        if (d >= std::chrono::milliseconds(100))
            pauses.push_back(d);
    EXPECT_EQ(pauses, (std::vector<platform::Duration>{std::chrono::seconds(2), std::chrono::milliseconds(100),
                                                        std::chrono::milliseconds(100)}));
}

// ---- The form's requests --------------------------------------------------------------------

// The form's power and switch requests return at once; the executive thread does the device
// work at its next turn and answers the switch with a notification, naming why it failed.
TEST_F(Services, TheFormsRequestsAreTheExecutiveThreadsWork)
{
    std::vector<std::int32_t> modes;
    // Stands in for the switch board: mode 1 succeeds, any other mode fails with a reason. It is
    // assigned before MakeExec builds the executive, and modes records what reached it and when.
    hostInterfaceBoard = [&](std::int32_t mode, std::string* why) {
        modes.push_back(mode);
        if (mode == 1)
            return 0;
        *why = "MX28 at 192.168.1.28:4321: no answer within 3000 ms";
        return -1;
    };
    MakeExec();
    Begin();
    ASSERT_TRUE(board.WaitForCommands(2)) << "the power-on at the thread's start";
    Settle();
    window.Clear();
    // The baseline includes the power-on's write and read, so any growth before the thread's turn
    // would be the caller's doing.
    const std::size_t commands = board.Commands().size();

    // Two different requests are queued before the thread wakes; a single turn has to carry out
    // both.
    exec->RequestDutPowerState(0);
    exec->RequestHostInterface(1);
    EXPECT_EQ(board.Commands().size(), commands) << "nothing on the caller's thread";
    EXPECT_TRUE(modes.empty());
    EXPECT_EQ(exec->GetDutPowerState(), 16u);
    EXPECT_FALSE(exec->IsStartRequested()) << "no cycle";
    ASSERT_TRUE(exec->WaitForStart()) << "a request wakes the thread";
    exec->RunStartRequest();
    EXPECT_EQ(exec->GetDutPowerState(), 0u);
    EXPECT_EQ(modes, std::vector<std::int32_t>{1});
    // The power-off adds its write and its read back to the baseline.
    ASSERT_TRUE(board.WaitForCommands(commands + 2));
    EXPECT_EQ(BoardWrites().back(), "BW00000");

    exec->RequestHostInterface(2);
    ASSERT_TRUE(exec->WaitForStart());
    exec->RunStartRequest();
    // With nothing pending the wait ends with false, which shows that the turn above took the
    // request off the queue.
    EXPECT_FALSE(exec->WaitForStart()) << "each request is done once";
    EXPECT_EQ(modes, (std::vector<std::int32_t>{1, 2}));
    Settle();
    EXPECT_EQ(window.Count(210), 1u) << "the power-off's prompt";
    // Other status lines are mixed in with the answers, so these are picked out by type. The param
    // carries the switch's result, 0 or -1, and the detail carries the reason, empty on success.
    std::vector<Note> answers;
    for (const Note& n : window.Notes())
        if (n.type == TypeValue(NotificationType::HostInterfaceSwitched))
            answers.push_back(n);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].param, 0);
    EXPECT_EQ(answers[0].detail, "");
    EXPECT_EQ(answers[1].param, -1);
    EXPECT_EQ(answers[1].detail, "MX28 at 192.168.1.28:4321: no answer within 3000 ms");
}

// hostInterfaceBoard is left unset here. The form still gets its answer, a -1 with a reason, so it
// is not left waiting for a switch that cannot happen.
TEST_F(Services, WithoutASwitchBoardEverySwitchIsRefusedSayingWhy)
{
    MakeExec();
    Begin();
    Settle();
    window.Clear();
    exec->RequestHostInterface(1);
    // Runs the form's requests directly, without the wait and without the start handling that
    // RunStartRequest adds.
    exec->RunFormRequests();
    Settle();
    ASSERT_EQ(window.Types(), std::vector<std::int32_t>{TypeValue(NotificationType::HostInterfaceSwitched)});
    EXPECT_EQ(window.Notes()[0].param, -1);
    EXPECT_EQ(window.Notes()[0].detail, "the station has no host-interface switch");
}

// ---- Attenuation ----------------------------------------------------------------------------

TEST_F(Services, AttenuationSleepsOnlyAfterACommandThatWentOut)
{
    MakeExec();
    Begin();
    // The count taken below must already contain the power-on's write; if that arrived later, the
    // difference at the end would be one too high.
    ASSERT_TRUE(Eventually([&] { return BoardWrites().size() == 1; })) << "the power-on";
    clock.ClearSleeps();
    const auto before = BoardWrites().size();
    // An attenuation of 128 is turned down with 0xFF before anything goes out, while 40 is
    // accepted below. The last argument is the settle time in milliseconds, and a refused command
    // must not spend it.
    EXPECT_EQ(exec->SetAttenuation(1, 0, 128, 25), 0xFF) << "refused";
    // Other threads of the executive sleep on the same clock: only the settle time counts.
    const auto refusedSleeps = clock.Sleeps();
    EXPECT_EQ(std::count(refusedSleeps.begin(), refusedSleeps.end(), std::chrono::milliseconds(25)), 0);
    EXPECT_EQ(exec->SetAttenuation(1, 0, 40, 25), 0);
    const auto sleeps = clock.Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), std::chrono::milliseconds(25));
    const std::string commandLog = exec->GetAttenuatorLog();
    EXPECT_EQ(commandLog.size(), 60u);
    EXPECT_EQ(commandLog.substr(16, 4), "0000");
    // One accepted setting makes three writes. The baseline was taken before the refused call, so
    // exactly three more also proves that the refused one wrote nothing.
    EXPECT_TRUE(Eventually([&] { return BoardWrites().size() == before + 3; }));
    const auto writes = BoardWrites();
    EXPECT_EQ(writes.back()[0], 'C');
    EXPECT_TRUE(board.Faults().empty());
    EXPECT_EQ(exec->SetAttenuation(0, 0, 0, 0), 0);
}

// ---- Devices --------------------------------------------------------------------------------

TEST_F(Services, TestableDevicesAndDisplayVersions)
{
    MakeExec();
    // Walks all ids from 0 to 39, so the gaps around the two accepted groups, 3 to 5 and 32 to 34,
    // are checked along with the ids themselves.
    for (std::uint8_t id = 0; id < 40; ++id) {
        const CDevice d = Device(kDut, id);
        const bool testable = id == 3 || id == 4 || id == 5 || id == 32 || id == 33 || id == 34;
        EXPECT_EQ(exec->IsTestableDevice(&d), testable ? 1u : 0u) << int(id);
    }
    EXPECT_EQ(exec->IsTestableDevice(nullptr), 0u);

    struct Row {
        std::string text;
        std::int32_t id;
        std::string shown;
    };
    // The shown name depends on the device id as well as the text: ZEV2180 becomes ZEV2480 for id
    // 3 and PX-3580 for id 4, but stays as it is for id 6. Boot loader texts in either spelling
    // and an empty text pass through unchanged, and a bare ZEV still has its prefix replaced.
    const Row rows[] = {
        {"ZEV2180-MAC-1-2", 3, "ZEV2480-MAC-1-2"}, {"ZEV2180-MAC-1-2", 4, "PX-3580-MAC-1-2"},
        {"ZEV2480-MAC-1-2", 5, "PX-2485-MAC-1-2"}, {"ZEV2180-MAC-1-2", 6, "ZEV2180-MAC-1-2"},
        {"BootLoader", 4, "BootLoader"},           {"bootloader", 5, "bootloader"},
        {"", 4, ""},                               {"ZEV", 4, "PX-"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CDyxExec::DisplayVersionText(r.text, r.id), r.shown) << r.text << " " << r.id;

    EXPECT_EQ(exec->get_DutFirmwareMode(), 3) << "no DUT entry";
    // Filled beforehand, so the check shows that the call clears the caller's text when no DUT is
    // known, rather than leaving it alone.
    std::string text = "x";
    exec->get_DutFirmwareVersion(text);
    EXPECT_EQ(text, "");
    // The map entry keeps the raw text; the conversion from the table above is applied when the
    // version is read. Device id 4 also turns the firmware mode from 3 into 2.
    exec->DeviceMapChangeNotification(Device(kDut, 4, "ZEV2180-MAC-1-2"), DeviceChange::Added);
    exec->get_DutFirmwareVersion(text);
    EXPECT_EQ(text, "PX-3580-MAC-1-2");
    EXPECT_EQ(exec->get_DutFirmwareMode(), 2);
    EXPECT_EQ(exec->get_TestSuiteName(), "Fake Suite");
}

// HOST mode is needed because it has two handlers with a device map each. The answer depends on
// which handler is selected: 1 is the Golden Node's and 0 the DUT's. A device missing from the
// selected map gives 0, the same as one of another family.
TEST_F(Services, NewChipFamilyIsLookedUpInTheCurrentMap)
{
    MakeExec(StationOptions().WithHost());
    emulator::DeviceConfig gn;
    gn.mac = kGoldenNode;
    gn.answersLocalAddress = true;
    gn.chipId = 0x1B5800;
    gnEmu.AddDevice(gn);
    Begin();
    Discover(false);
    exec->SelectPacketHandler(1);
    EXPECT_EQ(exec->IsNewChipFamilyDevice(kGoldenNode), 1u);
    EXPECT_EQ(exec->IsNewChipFamilyDevice(kDut), 0u);
    exec->SelectPacketHandler(0);
    EXPECT_EQ(exec->IsNewChipFamilyDevice(kGoldenNode), 0u) << "the DUT handler does not know it";
}

// The password has to be repeatable: the same MAC under the same key gives the same text, so a
// label can be made again. Its 19 characters fit four groups of four with three dashes between
// them, the first dash at index 4.
TEST_F(Services, DevicePasswordsComeFromTheLineKey)
{
    MakeExec();
    std::string a;
    std::string b;
    exec->GenerateDevicePassword(kDut, a);
    exec->GenerateDevicePassword(kDut, b);
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), 19u);
    EXPECT_EQ(a[4], '-');
}

// ---- MAC database ---------------------------------------------------------------------------

TEST_F(Services, RecordsAreHandedOutWhileTheDatabaseIsReplaced)
{
    MakeExec();
    const std::string path = m_Config + "/MacDB.db";
    {
        // Binary mode keeps the line ends exactly as written. The inner block closes the file, so
        // every record is on disk before the first one is read.
        std::ofstream out(path, std::ios::binary);
        // The 200 records are more than the 51 taken below, so the database cannot run out. Each
        // has its own MAC, from 02:E3:D7:01:00:00 up to 02:E3:D7:01:00:C7 for i = 199.
        for (int i = 0; i < 200; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "0\t02:E3:D7:01:%02X:%02X\tAAAA-BBBB-CCCC-DDDD\r\n", i / 256, i % 256);
            out << line;
        }
    }
    CLabelData first;
    ASSERT_EQ(exec->GetNextRecord(first, path, 1), 0);
    EXPECT_EQ(first.m_MacText, "02:E3:D7:01:00:00");
    EXPECT_EQ(first.m_KeyText, "AAAA-BBBB-CCCC-DDDD");

    // Atomic because the resetting thread polls it while this one sets it.
    std::atomic<bool> done{false};
    // Replaces the database module as fast as it can while records are drawn, so a reset may fall
    // at any point of a GetNextRecord call.
    std::thread resetter([&] {
        while (!done.load())
            exec->ResetDatabaseModule();
    });
    // Starts with the record drawn before the resets began, so handing that one out again counts
    // as a repeat too.
    std::set<std::string> seen{first.m_MacText};
    for (int i = 0; i < 50; ++i) {
        CLabelData record;
        ASSERT_EQ(exec->GetNextRecord(record, path, 1), 0) << exec->get_DatabaseErrorMessage();
        // The insert reports false when the MAC is already in the set. A repeat would put one
        // address on two devices, for instance if a reset forgot how far the file had been used.
        EXPECT_TRUE(seen.insert(record.m_MacText).second) << "a record went out twice: " << record.m_MacText;
    }
    done.store(true);
    resetter.join();
}

// ---- Label printing -------------------------------------------------------------------------

TEST_F(Services, ALabelNotPrintedIsAnError)
{
    // This printer knows only the name Another, so the station's own printer is not found and the
    // print request fails.
    printer = std::make_shared<printfix::RecordingLabelPrinter>(std::set<std::string>{"Another"});
    MakeExec(StationOptions().WithPrinter());
    exec->GetPrintingModule()->RequestPrint("02:E3:D7:AA:00:01", "KEYK-EYKE-YKEY-KEYK");
    ASSERT_TRUE(window.WaitForType(110));
    // Goes through all the notes so that each error line is checked, not just the first. The key
    // passed above both starts and ends with KEYK, so a shortened key would be noticed as well as
    // a whole one.
    for (const Note& n : window.Notes()) {
        if (n.type != 110)
            continue;
        EXPECT_EQ(n.text, "Dyx ERROR");
        EXPECT_NE(n.detail.find("Zebra"), std::string::npos) << n.detail;
        EXPECT_EQ(n.detail.find("KEYK"), std::string::npos) << "no key in a status line";
    }
}

}  // namespace
