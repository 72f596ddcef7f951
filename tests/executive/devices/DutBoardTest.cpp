// The DUT's side of the serial board on a scripted board, settings and notices: which commands
// each power, cable and attenuation call gives, what it tells the window and records, how a
// lost line closes the port, and the pauses on the test clock.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/executive/devices/AttenuatorControl.h"
#include "Dyx/executive/devices/DutBoard.h"
#include "support/clock/FakeClock.h"
#include "testing/SuiteFakes.h"

using namespace std::chrono_literals;
using suitefake::FakeNotices;
using suitefake::Notice;
using Commands = std::vector<std::string>;

namespace {

const std::string kPort = "/dev/ttyS9";

// A board that logs its commands and gives the results the test scripted; without a script a
// command succeeds on an open port and finds it closed otherwise.
class ScriptedBoard final : public ISerialBoard {
public:
    // The outcome is what the test set in opens. A failed attempt leaves the port closed, so the
    // next unscripted command gives kNotOpen.
    bool Open() override
    {
        Log("open");
        open = opens;
        return open;
    }
    void Close() override
    {
        Log("close");
        open = false;
    }
    bool IsOpen() const override { return open; }
    std::string GetOpenError() const override { return openError; }
    int SetDutPower(std::uint8_t state) override
    {
        // The command is logged before the hook runs, so anything the hook causes comes after it
        // in the log.
        Log("power " + std::to_string(state));
        if (duringPower)
            duringPower();
        return Result(powerResult);
    }
    int SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint32_t value) override
    {
        Log("attenuate " + std::to_string(select) + " " + std::to_string(word) + " " + std::to_string(value));
        return Result(attenuationResult);
    }
    std::string GetCommandLog() const override { return "log"; }
    // The caller's output value is not written; only the result is scripted.
    int CheckCable(std::uint32_t*) override
    {
        Log("cable");
        if (duringCable)
            duringCable();
        return Result(cableResult);
    }
    // The lock that keeps commands of several threads apart. It is separate from the log's mutex,
    // so Log can be called with or without it.
    CCritSection& GetBoardLock() override { return lock; }

    Commands Log() const
    {
        // Copies the list under the mutex, since a test may have a second thread adding to it.
        std::lock_guard guard(mutex);
        return commands;
    }
    void Log(std::string command)
    {
        std::lock_guard guard(mutex);
        commands.push_back(std::move(command));
    }

    // The port starts open, so a test that wants to see an Open must close it first.
    bool open = true;
    bool opens = true;
    std::string openError;
    // An empty result leaves the answer to the state of the port; a set one wins even over an open
    // port.
    std::optional<int> powerResult;
    std::optional<int> attenuationResult;
    std::optional<int> cableResult;
    std::function<void()> duringPower;
    std::function<void()> duringCable;
    CCritSection lock;

private:
    int Result(const std::optional<int>& scripted) const
    {
        // Evaluated after the hook, so a port that the hook closed would already count as closed.
        return scripted ? *scripted : open ? 0 : CAttenuatorControl::kNotOpen;
    }

    // Mutable because the const Log() has to lock it.
    mutable std::mutex mutex;
    Commands commands;
};

class FakeBoardSettings final : public IBoardSettings {
public:
    std::string get_AttenuatorComPort() const override { return port; }
    std::uint32_t get_DutPowerState() const override { return state; }
    void set_DutPowerState(std::uint32_t s) override { state = s; }

    std::string port = kPort;
    // No power state of these tests, so 99 afterwards means that nothing was recorded.
    std::uint32_t state = 99;
};

// Holds the notice's value but not its way: the table of power commands checks the way for each
// notice instead.
struct Told {
    std::int32_t type;
    std::string text;
    std::string detail;
    std::uint32_t value;

    bool operator==(const Told&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Told& t)
{
    return out << t.type << " \"" << t.text << "\" \"" << t.detail << "\" " << t.value;
}

class DutBoardTest : public ::testing::Test {
protected:
    ScriptedBoard board;
    FakeBoardSettings settings;
    FakeNotices notices;
    testclock::FakeClock clock;
    // Declared last, so that the board, settings, notices and clock exist before it and outlive
    // it.
    CDutBoard dut{board, settings, notices, clock};
};

// Told for a power-on whether or not the board took the command; a failure follows as a second
// notice.
const Told kPowerApplied{215, "AC Power Applied - Waiting for DUT.", "Polling for DUT", 500};
const Told kPowerPrompt{210, "Click the \"POWER\" Button to Begin.",
                        "TIP: Click the \"POWER\" button to Apply Power to the DUT", 500};

// Board errors carry the value 0, unlike the 500 of the two power notices.
Told BoardError(const std::string& detail) { return {110, "Dyx ERROR", detail, 0}; }

// ---- The power commands ----------------------------------------------------------------

struct PowerRow {
    // Designated initialisers must name the fields in the order of their declaration. The defaults
    // describe an open, configured port with an unscripted board, so a row names only what
    // differs.
    const char* name;
    std::uint32_t state;
    // The board before the call: open, and whether an Open succeeds.
    bool open = true;
    bool opens = true;
    std::string port = kPort;
    // Empty means that the board answers from the state of its port: 0 when open, kNotOpen when
    // closed.
    std::optional<int> boardResult{};
    std::string openError{};
    std::int32_t result;
    Commands commands;
    std::vector<Told> told;
    std::uint32_t recorded;
    std::vector<platform::Duration> sleeps{};
};

const std::string kOnFailed = "DUT power on failed on " + kPort + ": ";
const std::string kOffFailed = "DUT power off failed on " + kPort + ": ";

// A valid state is recorded and its notice told even when the board fails, and a power-on pauses 2
// s in any case. Only EIO, ENXIO and ENODEV close the port; a timeout or another code keeps it. In
// the row where Open fails, the log is "open", "power 16", and the error repeats the board's
// reason. With no port configured, the same kNotOpen is returned but not reported.
const PowerRow kPowerRows[] = {
    {.name = "on", .state = 16, .result = 0, .commands = {"power 16"}, .told = {kPowerApplied}, .recorded = 16,
     .sleeps = {2s}},
    {.name = "off", .state = 0, .result = 0, .commands = {"power 0"}, .told = {kPowerPrompt}, .recorded = 0},
    {.name = "neither on nor off", .state = 7, .result = -1, .commands = {}, .told = {}, .recorded = 99},
    {.name = "a closed port is opened first", .state = 16, .open = false, .result = 0,
     .commands = {"open", "power 16"}, .told = {kPowerApplied}, .recorded = 16, .sleeps = {2s}},
    {.name = "without a configured port nothing is opened or reported", .state = 16, .open = false, .port = "",
     .result = CAttenuatorControl::kNotOpen, .commands = {"power 16"}, .told = {kPowerApplied}, .recorded = 16,
     .sleeps = {2s}},
    {.name = "a port that does not open says why", .state = 16, .open = false, .opens = false,
     .openError = "The serial port " + kPort + " cannot be opened: busy", .result = CAttenuatorControl::kNotOpen,
     .commands = {"open", "power 16"},
     .told = {kPowerApplied, BoardError(kOnFailed + "The serial port " + kPort + " cannot be opened: busy")},
     .recorded = 16, .sleeps = {2s}},
    {.name = "a port not open without a reason", .state = 0, .boardResult = CAttenuatorControl::kNotOpen,
     .result = CAttenuatorControl::kNotOpen, .commands = {"power 0"},
     .told = {kPowerPrompt, BoardError(kOffFailed + "the port is not open")}, .recorded = 0},
    {.name = "a board that takes too long", .state = 16, .boardResult = static_cast<int>(CComPort::kTimedOut),
     .result = static_cast<int>(CComPort::kTimedOut), .commands = {"power 16"},
     .told = {kPowerApplied, BoardError(kOnFailed + "the board did not take the command in time")}, .recorded = 16,
     .sleeps = {2s}},
    {.name = "a lost line is closed", .state = 0, .boardResult = EIO, .result = EIO, .commands = {"power 0", "close"},
     .told = {kPowerPrompt,
              BoardError(kOffFailed + "the line is gone, is the serial cable connected? (error " +
                         std::to_string(EIO) + ")")},
     .recorded = 0},
    {.name = "a vanished device is a lost line", .state = 16, .boardResult = ENXIO, .result = ENXIO,
     .commands = {"power 16", "close"},
     .told = {kPowerApplied,
              BoardError(kOnFailed + "the line is gone, is the serial cable connected? (error " +
                         std::to_string(ENXIO) + ")")},
     .recorded = 16, .sleeps = {2s}},
    {.name = "a removed adapter is a lost line", .state = 0, .boardResult = ENODEV, .result = ENODEV,
     .commands = {"power 0", "close"},
     .told = {kPowerPrompt,
              BoardError(kOffFailed + "the line is gone, is the serial cable connected? (error " +
                         std::to_string(ENODEV) + ")")},
     .recorded = 0},
    {.name = "any other error by its code, the port kept", .state = 16, .boardResult = EBADF, .result = EBADF,
     .commands = {"power 16"}, .told = {kPowerApplied, BoardError(kOnFailed + "error " + std::to_string(EBADF))},
     .recorded = 16, .sleeps = {2s}},
};

TEST_F(DutBoardTest, EachPowerCommandSwitchesTellsAndRecordsAsItsRowSays)
{
    for (const PowerRow& row : kPowerRows) {
        SCOPED_TRACE(row.name);
        // New objects for each row, so that no recorded state, log entry or pause carries over.
        ScriptedBoard b;
        b.open = row.open;
        b.opens = row.opens;
        b.openError = row.openError;
        b.powerResult = row.boardResult;
        FakeBoardSettings s;
        s.port = row.port;
        FakeNotices n;
        testclock::FakeClock c;
        CDutBoard subject(b, s, n, c);

        EXPECT_EQ(subject.SetDutPowerState(row.state), row.result);
        EXPECT_EQ(b.Log(), row.commands);
        std::vector<Told> told;
        for (const Notice& note : n.Notices()) {
            // Told does not hold the way, so it is checked here before the rest is copied.
            EXPECT_EQ(note.way, Notice::Way::Queue);
            told.push_back({note.type, note.text, note.detail, note.value});
        }
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(s.state, row.recorded);
        // The getter must agree with the setting, also for the refused state 7, where both stay at
        // 99.
        EXPECT_EQ(subject.GetDutPowerState(), row.recorded);
        EXPECT_EQ(c.Sleeps(), row.sleeps);
    }
}

// The power-on pause comes after the DUT's wait began: the 20 s a silent DUT is given count
// from the power-on, not from the end of its pause.
TEST_F(DutBoardTest, TheTimeSincePowerOnCountsFromTheLastPowerOn)
{
    // Moves the clock away from its start. A time counted from there instead of from the power-on
    // would come out an hour too long.
    clock.Advance(1h);
    dut.SetDutPowerState(16);
    // The start is noted before the pause, so the pause itself is already part of the time: 2 s
    // directly after the call returns.
    EXPECT_EQ(dut.SincePowerOn(), CDutBoard::kPowerOnPause);
    clock.Advance(15s);
    dut.SetDutPowerState(0);
    // The 2 s pause plus the 15 s advanced. Had the power-off set a new start, this would be 0.
    EXPECT_EQ(dut.SincePowerOn(), 17s) << "a power-off starts no wait";
    dut.SetDutPowerState(7);
    dut.SetDutPowerState(16);
    // A second power-on starts the count again: 2 s, not 19 s.
    EXPECT_EQ(dut.SincePowerOn(), CDutBoard::kPowerOnPause);
}

// ---- The power-offs that tell nothing ----------------------------------------------------

TEST_F(DutBoardTest, ACutRecordsThePowerOffAndAStopChangesOnlyTheBoard)
{
    struct Row {
        const char* name;
        void (CDutBoard::*off)();
        std::optional<int> boardResult;
        Commands commands;
        std::uint32_t recorded;
    };
    // A cut records 0 even if the board refused it, and closes a lost line. A stop leaves both the
    // record and the port as they are, even on a lost line.
    const Row rows[] = {
        {"cut", &CDutBoard::CutDutPower, std::nullopt, {"power 0"}, 0},
        {"cut on a lost line", &CDutBoard::CutDutPower, EIO, {"power 0", "close"}, 0},
        {"cut that the board refused", &CDutBoard::CutDutPower, CAttenuatorControl::kNotOpen, {"power 0"}, 0},
        {"stop", &CDutBoard::SwitchOffForGood, std::nullopt, {"power 0"}, 16},
        {"stop on a lost line", &CDutBoard::SwitchOffForGood, EIO, {"power 0"}, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedBoard b;
        b.powerResult = row.boardResult;
        FakeBoardSettings s;
        // Starts as powered, so that a recorded 0 can only come from the call under test.
        s.state = 16;
        FakeNotices n;
        testclock::FakeClock c;
        CDutBoard subject(b, s, n, c);
        (subject.*row.off)();
        EXPECT_EQ(b.Log(), row.commands);
        EXPECT_EQ(s.state, row.recorded);
        EXPECT_TRUE(n.Notices().empty());
        // Neither call pauses; the pause belongs to a power-on.
        EXPECT_TRUE(c.Sleeps().empty());
    }
}

// After the station's stop the DUT stays unpowered: the power-ons that the executive thread
// still makes (a form's request, its own start, the cable check) send nothing, open nothing,
// tell nothing, record nothing and pause nothing; a power-off still goes out.
TEST_F(DutBoardTest, AfterTheStopNoPowerOnReachesTheBoard)
{
    struct Row {
        const char* name;
        std::function<void(CDutBoard&)> call;
        // The port after the stop's power-off.
        bool open;
        Commands commands;
        std::vector<Told> told;
        std::uint32_t recorded;
    };
    // The refused power-on returns -1, the same result as a state that is neither on nor off.
    const auto powerOn = [](CDutBoard& d) { EXPECT_EQ(d.SetDutPowerState(16), -1); };
    // The first "power 0" in each row is the stop's own. The cable check still sends its read but
    // no "power 16" before it. The power-off goes out a second time, with its usual notice, and
    // records 0.
    const Row rows[] = {
        {"power on", powerOn, true, {"power 0"}, {}, 16},
        {"power on at a closed port", powerOn, false, {"power 0"}, {}, 16},
        {"cable check", [](CDutBoard& d) { EXPECT_FALSE(d.SerialCableAnswers()); }, true, {"power 0", "cable"}, {},
         16},
        {"power off", [](CDutBoard& d) { EXPECT_EQ(d.SetDutPowerState(0), 0); }, true, {"power 0", "power 0"},
         {kPowerPrompt}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedBoard b;
        // The board gives no answer to the cable check, so the check is expected to fail. The
        // other rows never read this.
        b.cableResult = CAttenuatorControl::kNoAnswer;
        FakeBoardSettings s;
        s.state = 16;
        FakeNotices n;
        testclock::FakeClock c;
        CDutBoard subject(b, s, n, c);
        subject.SwitchOffForGood();
        // Set only after the stop, so that the stop itself finds an open port. With the port
        // closed, an ordinary power-on would log "open" first; here it must not.
        b.open = row.open;
        row.call(subject);
        EXPECT_EQ(b.Log(), row.commands);
        std::vector<Told> told;
        for (const Notice& note : n.Notices())
            told.push_back({note.type, note.text, note.detail, note.value});
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(s.state, row.recorded);
        EXPECT_TRUE(c.Sleeps().empty());
    }
}

TEST_F(DutBoardTest, TheThreadsStartOpensOnlyAConfiguredPort)
{
    board.open = false;
    dut.OpenConfiguredPort();
    // Opening is all that the start does: no power command follows.
    EXPECT_EQ(board.Log(), Commands{"open"});
    ScriptedBoard b;
    b.open = false;
    FakeBoardSettings s;
    // An empty port name counts as not configured, so the closed port is left closed.
    s.port.clear();
    CDutBoard subject(b, s, notices, clock);
    subject.OpenConfiguredPort();
    EXPECT_TRUE(b.Log().empty());
}

// ---- The cable check -------------------------------------------------------------------

TEST_F(DutBoardTest, TheCableCheckPowersOnAndPassesOnlyWhenTheBoardAnswered)
{
    struct Row {
        const char* name;
        std::optional<int> cableResult;
        bool answers;
        Commands commands;
    };
    // The power-on comes first in each row and succeeds, as only the cable result is scripted. Of
    // the failures only the lost line closes the port.
    const Row rows[] = {
        {"answered", 0, true, {"power 16", "cable"}},
        {"nothing read", CAttenuatorControl::kNoAnswer, false, {"power 16", "cable"}},
        {"port not open", CAttenuatorControl::kNotOpen, false, {"power 16", "cable"}},
        {"lost line", EIO, false, {"power 16", "cable", "close"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedBoard b;
        b.cableResult = row.cableResult;
        FakeBoardSettings s;
        // Starts unpowered, so the 16 found afterwards comes from the check's own power-on.
        s.state = 0;
        FakeNotices n;
        testclock::FakeClock c;
        CDutBoard subject(b, s, n, c);
        EXPECT_EQ(subject.SerialCableAnswers(), row.answers);
        EXPECT_EQ(b.Log(), row.commands);
        EXPECT_EQ(s.state, 16u);
        // The only notice is that of the power-on: a failed check is reported through the return
        // value and not to the window.
        ASSERT_EQ(n.Notices().size(), 1u);
        EXPECT_EQ(n.Notices()[0].type, kPowerApplied.type);
    }
}

// A command of another thread that comes in at the power-on waits for the cable check: it would
// purge the board's answer before the read.
TEST_F(DutBoardTest, NoOtherCommandComesBetweenThePowerOnAndTheCableRead)
{
    std::promise<void> otherDone;
    std::future<void> done = otherDone.get_future();
    std::thread other;
    // Runs on the test's thread inside the board's power command, between the power-on and the
    // cable read, which is the gap that must be closed to other threads.
    board.duringPower = [&] {
        // A second power command must not start another thread: assigning to a std::thread that is
        // still joinable ends the program.
        if (other.joinable())
            return;
        other = std::thread([&] {
            // Takes the board's lock as any other user of the board must. It waits here until the
            // cable check lets the lock go, and only then logs.
            CCritSectionLock hold(&board.GetBoardLock(), true);
            board.Log("other");
            otherDone.set_value();
        });
        // Time enough for the other thread's command to get in if nothing kept it out.
        (void)done.wait_for(200ms);
    };
    EXPECT_TRUE(dut.SerialCableAnswers());
    // The lock is free once the check has returned, so the thread can end. It must be joined
    // before the log is read, or "other" might still be missing.
    other.join();
    EXPECT_EQ(board.Log(), (Commands{"power 16", "cable", "other"}));
}

// ---- The attenuator --------------------------------------------------------------------

TEST_F(DutBoardTest, AnAttenuationSettlesOnlyAfterTheBoardTookIt)
{
    struct Row {
        const char* name;
        std::optional<int> boardResult;
        std::uint8_t delayMs;
        std::uint8_t result;
        Commands commands;
        std::vector<platform::Duration> sleeps;
    };
    // The pause follows only a result of 0 and a delay above 0. The result is cut to one byte:
    // 0x105 gives 0x05. A lost line is recognised by the whole code and not by that byte, so 0x105
    // does not close the port.
    const Row rows[] = {
        {"taken, with a delay", std::nullopt, 20, 0, {"attenuate 1 300 40"}, {20ms}},
        {"taken, no delay", std::nullopt, 0, 0, {"attenuate 1 300 40"}, {}},
        {"refused", CAttenuatorControl::kRefused, 20, 0xFF, {"attenuate 1 300 40"}, {}},
        {"a code past one byte keeps its low byte", 0x105, 20, 0x05, {"attenuate 1 300 40"}, {}},
        {"a lost line is closed", EIO, 20, static_cast<std::uint8_t>(EIO), {"attenuate 1 300 40", "close"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedBoard b;
        b.attenuationResult = row.boardResult;
        FakeBoardSettings s;
        FakeNotices n;
        testclock::FakeClock c;
        CDutBoard subject(b, s, n, c);
        // Select, word and value must reach the board unchanged and in this order, as "attenuate 1
        // 300 40" shows. The delay is not sent to it.
        EXPECT_EQ(subject.SetAttenuation(1, 300, 40, row.delayMs), row.result);
        EXPECT_EQ(b.Log(), row.commands);
        EXPECT_EQ(c.Sleeps(), row.sleeps);
        EXPECT_TRUE(n.Notices().empty()) << "attenuation failures are the suite's to report";
    }
    // The log is the board's own text, passed on as it is.
    EXPECT_EQ(dut.GetAttenuatorLog(), "log");
}

}  // namespace
