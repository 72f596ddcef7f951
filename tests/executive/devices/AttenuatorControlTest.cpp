/*
 * Drives the attenuator board class over a serial port with an emulator at the far end, and
 * compares the commands that arrive there, and the lines they set, with what each call should
 * send. A fixture opens the board before each test and ties its waits to a fake clock, whose sleep
 * hook holds a cable check's pause until the emulator has taken the read commands the test has
 * counted. Tests make calls, then collect the commands received since their last look. Later tests
 * cover refused values, closed ports, missing answers, an unplugged board and several threads
 * sharing one board.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Dyx/executive/devices/AttenuatorControl.h"
#include "emulator/BoardEmulator.h"
#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"

using emulator::BoardEmulator;
using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

namespace {

// gtest builds a new fixture for each test, so the command cursor, the read count and the
// emulator's byte total start from zero every time.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waits of the board run on the fake clock; a 100-ms pause of the cable check lets
        // the emulator catch up first, as the real pause lets the board answer.
        m_Clock.OnSleep([this](platform::Duration d) {
            // Filtering on 100 ms leaves the 10 ms pauses around each write alone, so plain
            // commands do not wait for the emulator.
            if (d == 100ms && m_AwaitAnswer.load())
                AwaitReadCommand();
        });
        m_Board.Open();
        ASSERT_TRUE(m_Board.IsOpen()) << m_Board.GetOpenError();
    }

    // A test also fails if the emulator recorded a protocol fault, even where its own checks look
    // at something else.
    void TearDown() override { EXPECT_EQ(m_Emulator->Faults(), Commands{}); }

    // Until the board has taken the read commands sent so far and sent what it owes.
    void AwaitReadCommand()
    {
        // The limit uses the real clock: fake time can move on without the emulator having done
        // anything.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            const Commands got = m_Emulator->Commands();
            // A read command such as BR has two characters and a write such as BW10000 has seven,
            // so length tells them apart. With m_Reads at 0 the test below passes at once.
            std::size_t reads = 0;
            for (const std::string& c : got)
                reads += c.size() == 2 ? 1 : 0;
            if (reads >= m_Reads.load()) {
                m_Emulator->WaitForCommands(got.size());
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "the board never got its read command";
    }

    // The next `count` commands after those already looked at.
    Commands Next(std::size_t count)
    {
        // The result runs to the end of everything received, not just to `count`, so a surplus
        // command shows up as a mismatch in the caller.
        EXPECT_TRUE(m_Emulator->WaitForCommands(m_Seen + count));
        const Commands all = m_Emulator->Commands();
        // If fewer commands arrived than the cursor has passed, min keeps the start from going
        // beyond the end.
        Commands next(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_Seen, all.size())), all.end());
        m_Seen += count;
        return next;
    }

    // Read commands the test sent; a cable check's pause waits for them.
    std::atomic<std::size_t> m_Reads{0};
    std::size_t m_Seen = 0;
    std::atomic<bool> m_AwaitAnswer{true};
    // Declaration order matters: the board's constructor takes the emulator's port name and the
    // clock, so both must exist before it and are destroyed after it.
    std::unique_ptr<BoardEmulator> m_Emulator = std::make_unique<BoardEmulator>();
    testclock::FakeClock m_Clock;
    CAttenuatorControl m_Board{m_Emulator->SlaveName(), 9600, 1, 0, 8, 10, m_Clock};
};

// Two lowercase digits per byte, as in the board's command log; a carriage return becomes 0d. The
// loop reads unsigned characters so that a byte of 0x80 or more cannot give a negative index.
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

}  // namespace

TEST_F(BoardTest, PowerAndAttenuationCommandsAreByteExact)
{
    EXPECT_EQ(m_Board.SetDutPower(16), 0);
    EXPECT_EQ(Next(2), (Commands{"BW10000", "BR"}));
    EXPECT_TRUE(m_Emulator->DutPower());
    EXPECT_EQ(m_Board.GetPowerWord(), 16u);

    // Port B carries the power line, 0x10, next to attenuation lines. The write has to repeat that
    // line, as BW10000 does, or setting an attenuation would switch the power off.
    EXPECT_EQ(m_Board.SetAttenuation(1, 0, 0), 0);
    EXPECT_EQ(Next(3), (Commands{"AW00000", "BW10000", "CW00000"}));
    EXPECT_TRUE(m_Emulator->DutPower());

    EXPECT_EQ(m_Board.SetDutPower(0), 0);
    EXPECT_EQ(Next(2), (Commands{"BW00000", "BR"}));
    EXPECT_FALSE(m_Emulator->DutPower());
    EXPECT_EQ(m_Board.GetPowerWord(), 0u);

    EXPECT_EQ(m_Board.SetAttenuation(1, 0, 40), 0);
    // The 40 and the 90 held on the other attenuator are spread over all three ports. The power
    // line of port B is 0 here because the power was switched off before.
    EXPECT_EQ(Next(3), (Commands{"AW01101", "BW01001", "CW00010"}));
    EXPECT_EQ(m_Emulator->FirstAttenuation(), 40u);
    EXPECT_EQ(m_Emulator->SecondAttenuation(), 90u);
    EXPECT_EQ(m_Board.GetCommandLog(),
              Hex("AW01101\r") + "0000" + Hex("BW01001\r") + "0000" + Hex("CW00010\r") + "0000");

    // Each command: drain and discard, 10 ms, write, 10 ms (and the port read after a write).
    EXPECT_EQ(m_Clock.Slept(), 2 * 20ms + 2 * 3 * 20ms);
}

TEST_F(BoardTest, AttenuationSetsTheSelectedPathKeepsTheOtherHighAndThePowerOn)
{
    ASSERT_EQ(m_Board.SetDutPower(16), 0);
    Next(2);
    // Selects 1 and 7 put the value on the first attenuator and hold the second at 90; select 0
    // puts it on the second and holds the first at 127. The value 0 is the exception: it sets both
    // to 0.
    struct Row {
        std::uint8_t select;
        std::uint32_t value;
        std::uint32_t first;
        std::uint32_t second;
    };
    const Row rows[] = {
        {1, 0, 0, 0},   {1, 40, 40, 90},   {1, 127, 127, 90},
        {0, 0, 0, 0},   {0, 40, 127, 40},  {0, 127, 127, 127},
        {7, 1, 1, 90},  {0, 90, 127, 90},  {1, 64, 64, 90},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "select " << int(row.select) << " value " << row.value);
            // The middle argument has all bits set here, yet the expected results depend on select
            // and value alone.
            EXPECT_EQ(m_Board.SetAttenuation(row.select, 0xFFFFFFFF, row.value), 0);
        const Commands sent = Next(3);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(m_Emulator->FirstAttenuation(), row.first);
        EXPECT_EQ(m_Emulator->SecondAttenuation(), row.second);
        EXPECT_TRUE(m_Emulator->DutPower());
        EXPECT_EQ(m_Board.GetLastAttenuation(), row.value);
        const std::string log = m_Board.GetCommandLog();
        // One log entry is 8 command bytes as 16 hex digits plus 0000, so 20 characters, and three
        // make 60. The check also keeps the substr calls below in range.
        ASSERT_EQ(log.size(), 60u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(log.substr(20 * k, 16), Hex(sent[k] + "\r"));
            EXPECT_EQ(log.substr(20 * k + 16, 4), "0000");
        }
    }
    // The attenuation never touched the power shadow: the next power command writes the
    // other four lines of port B from it.
    EXPECT_EQ(m_Board.GetPortBShadow(), 0x10);
    EXPECT_EQ(m_Board.SetDutPower(0), 0);
    EXPECT_EQ(Next(2), (Commands{"BW00000", "BR"}));
}

TEST_F(BoardTest, AttenuationAboveSevenBitsIsRefusedAndNothingSent)
{
    ASSERT_EQ(m_Board.SetAttenuation(1, 0, 40), 0);
    const std::string log = m_Board.GetCommandLog();
    Next(3);
    const std::size_t bytes = m_Emulator->ReceivedBytes();
    // 128 is the first value that needs an eighth bit. 256 and 296 catch a cut to one byte before
    // the range check: they would turn into 0 and 40 and be accepted.
    for (std::uint32_t value : {128u, 200u, 255u, 256u, 296u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(m_Board.SetAttenuation(1, 0, value), CAttenuatorControl::kRefused);
        EXPECT_EQ(m_Board.SetAttenuation(0, 0, value), CAttenuatorControl::kRefused);
    }
    EXPECT_EQ(m_Board.WritePort('D', 0x10), CAttenuatorControl::kRefused);
    EXPECT_EQ(m_Board.WritePort('b', 0x10), CAttenuatorControl::kRefused);
    // A last command after the refusals shows that nothing came before it.
    ASSERT_EQ(m_Board.WritePort('C', 0xFF), 0);
    // 0xFF goes out as five ones: a port command has five digits, so the upper three bits are
    // dropped.
    EXPECT_EQ(Next(2), (Commands{"CW11111", "CR"}));
    // CW11111 and CR with their carriage returns are 8 and 3 bytes.
    EXPECT_EQ(m_Emulator->ReceivedBytes(), bytes + 8 + 3);
    EXPECT_EQ(m_Board.GetLastAttenuation(), 40);
    EXPECT_EQ(m_Board.GetCommandLog(), log);
}

TEST_F(BoardTest, APortNotOpenIsNeverWrittenAndSaysSo)
{
    // Closed by its owner, never opened, failed to open.
    m_Board.Close();
    CAttenuatorControl fresh(m_Emulator->SlaveName(), 9600, 1, 0, 8, 10, m_Clock);
    CAttenuatorControl missing("/nonexistent/ttyS9", 9600, 1, 0, 8, 10, m_Clock);
    EXPECT_FALSE(missing.Open());
    EXPECT_NE(missing.GetOpenError().find("/nonexistent/ttyS9"), std::string::npos);
    // A closed, a never opened and a missing port must behave alike: kNotOpen from each command
    // and no trace in the stored state.
    for (CAttenuatorControl* board : {&m_Board, &fresh, &missing}) {
        EXPECT_FALSE(board->IsOpen());
        EXPECT_EQ(board->WritePort('B', 0x10), CAttenuatorControl::kNotOpen);
        EXPECT_EQ(board->SetDutPower(16), CAttenuatorControl::kNotOpen);
        EXPECT_EQ(board->SetDutPower(0), CAttenuatorControl::kNotOpen);
        EXPECT_EQ(board->SetAttenuation(1, 0, 40), CAttenuatorControl::kNotOpen);
        // Starts non-zero so that the check below proves the count is cleared on failure.
        std::uint32_t count = 5;
        EXPECT_EQ(board->CheckCable(&count), CAttenuatorControl::kNotOpen);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(board->GetPowerWord(), 0u);
        EXPECT_EQ(board->GetPortBShadow(), 0);
        EXPECT_EQ(board->GetLastAttenuation(), 0);
        EXPECT_EQ(board->GetCommandLog(), "");
    }
    EXPECT_EQ(m_Clock.Slept(), platform::Duration{});
    // Reopened, the board is reached again.
    ASSERT_TRUE(m_Board.Open()) << m_Board.GetOpenError();
    EXPECT_EQ(m_Board.SetDutPower(16), 0);
    EXPECT_EQ(Next(2), (Commands{"BW10000", "BR"}));
    // 8 bytes for BW10000 and 3 for BR are the emulator's total for the whole test, so the calls
    // on closed ports sent nothing.
    EXPECT_EQ(m_Emulator->ReceivedBytes(), 11u);
}

TEST_F(BoardTest, TheCableCheckReadsTheBoardsAnswer)
{
    ASSERT_EQ(m_Board.SetDutPower(16), 0);
    // Counts the BR of the power-on. It must be raised before the check, whose pause otherwise
    // would not wait for the emulator.
    m_Reads += 1;
    std::uint32_t count = 0;
    EXPECT_EQ(m_Board.CheckCable(&count), 0);
    EXPECT_EQ(count, 7u);  // "B10000\r"
    // The answer is taken: a second check without a command finds nothing.
    EXPECT_EQ(m_Board.CheckCable(&count), CAttenuatorControl::kNoAnswer);
    EXPECT_EQ(count, 0u);
    // 420 ms in all: 20 for the power-on and four 100 ms pauses over the two checks.
    EXPECT_EQ(m_Clock.Slept(), 20ms + 4 * 100ms);
}

TEST_F(BoardTest, ASilentOrSlowBoardFailsTheCableCheck)
{
    struct Row {
        const char* name;
        bool silent;
        std::chrono::milliseconds delay;
    };
    const Row rows[] = {{"silent", true, 0ms}, {"slow", false, 3000ms}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_Emulator->SetSilent(row.silent);
        m_Emulator->SetReplyDelay(row.delay);
        // An answer left from before does not count: it is discarded before the command.
        m_Emulator->SendUnasked("B00000\r");
        // All 7 stale bytes must be waiting before the power-on discards its input; a late one
        // could be taken for the answer.
        while (m_Emulator->PendingForStation() < 7)
            ::usleep(1000);
        ASSERT_EQ(m_Board.SetDutPower(16), 0);
        m_Reads += 1;
        std::uint32_t count = 9;
        EXPECT_EQ(m_Board.CheckCable(&count), CAttenuatorControl::kNoAnswer);
        EXPECT_EQ(count, 0u);
        // The power-on itself went out.
        EXPECT_TRUE(m_Emulator->DutPower());
        ASSERT_EQ(m_Board.SetDutPower(0), 0);
        // The power-off sends a BR too. Counting it makes the second round's check wait for the
        // third read command, not for one already taken.
        m_Reads += 1;
    }
}

TEST_F(BoardTest, AnUnpluggedBoardFailsEveryCommandWithThePortsCode)
{
    ASSERT_EQ(m_Board.SetDutPower(16), 0);
    ASSERT_EQ(m_Board.SetAttenuation(1, 0, 40), 0);
    const std::string log = m_Board.GetCommandLog();
    // Makes sure the emulator has received both operations before the line is cut.
    Next(5);
    m_Emulator->Unplug();
    m_AwaitAnswer.store(false);
    const int eio = EIO;
    EXPECT_EQ(m_Board.SetDutPower(0), eio);
    // A failed write leaves the stored word and the shadow at the last state that was sent
    // successfully.
    EXPECT_EQ(m_Board.GetPowerWord(), 16u);
    EXPECT_EQ(m_Board.GetPortBShadow(), 0x10);
    EXPECT_EQ(m_Board.SetAttenuation(1, 0, 20), eio);
    EXPECT_EQ(m_Board.GetLastAttenuation(), 40);
    // Unlike the last attenuation, the log does not outlive a failed call.
    EXPECT_EQ(m_Board.GetCommandLog(), "");
    EXPECT_EQ(m_Board.WritePort('A', 0), eio);
    std::uint32_t count = 3;
    EXPECT_EQ(m_Board.CheckCable(&count), eio);
    EXPECT_EQ(count, 0u);
    // Still open: the executive decides when to close and reopen.
    EXPECT_TRUE(m_Board.IsOpen());
}

TEST_F(BoardTest, ThreeThreadsNeverInterleaveTheirCommands)
{
    constexpr int kRounds = 40;
    // The checks here only read whatever is there.
    m_AwaitAnswer.store(false);
    std::thread power([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(m_Board.SetDutPower(i % 2 ? 0 : 16), 0);
    });
    std::thread attenuation([&] {
        // The values reach 39 * 3 = 117, inside the 7-bit limit, so no call is refused.
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(m_Board.SetAttenuation(static_cast<std::uint8_t>(i % 2), 0, static_cast<std::uint32_t>(i * 3)),
                      0);
    });
    std::thread ports([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Port B is left out so that a BW and BR pair in the list can be counted as a power
            // command.
            EXPECT_EQ(m_Board.WritePort("AC"[i % 2], static_cast<std::uint8_t>(i)), 0);
            std::uint32_t count = 0;
            // The result is ignored because the other threads' commands may discard an answer
            // before it is read.
            m_Board.CheckCable(&count);
            EXPECT_LE(count, CAttenuatorControl::kCableReadBytes);
        }
    });
    power.join();
    attenuation.join();
    ports.join();

    // Whole commands, and each operation's commands in one piece.
    const Commands sent = Next(kRounds * 2 + kRounds * 3 + kRounds * 2);
    ASSERT_EQ(sent.size(), std::size_t{kRounds * 7});
    int powers = 0, attenuations = 0, writes = 0;
    for (std::size_t i = 0; i < sent.size();) {
        SCOPED_TRACE(i);
        const std::string& c = sent[i];
        ASSERT_EQ(c.size(), 7u) << c;
        // An attenuation is three writes to A, B and C in a row; a power or port command is a
        // write followed by the read of the same port. An operation split by another thread fits
        // neither pattern and fails below.
        if (c[0] == 'A' && i + 2 < sent.size() && sent[i + 1][0] == 'B' && sent[i + 1].size() == 7
            && sent[i + 2][0] == 'C' && sent[i + 2].size() == 7) {
            ++attenuations;
            i += 3;
        } else {
            ASSERT_LT(i + 1, sent.size());
            EXPECT_EQ(sent[i + 1], (std::string{c[0], 'R'}));
            (c[0] == 'B' ? powers : writes) += 1;
            i += 2;
        }
    }
    EXPECT_EQ(powers, kRounds);
    EXPECT_EQ(attenuations, kRounds);
    EXPECT_EQ(writes, kRounds);
}

TEST_F(BoardTest, HoldingTheBoardKeepsAPowerOnsAnswerForItsCableCheck)
{
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done.load())
            EXPECT_EQ(m_Board.SetAttenuation(1, 0, 40), 0);
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Held over both calls, since an attenuation from the other thread in between would
        // discard the answer to BR before the check reads it. The lock ends with each round, which
        // lets the other thread in again.
        CCritSectionLock hold(&m_Board.GetBoardLock(), true);
        ASSERT_EQ(m_Board.SetDutPower(16), 0);
        m_Reads += 1;
        EXPECT_EQ(m_Board.CheckCable(), 0);
    }
    done.store(true);
    other.join();
}
