/*
 * Plays the board on the master side of a pseudo-terminal. A serving thread sleeps in poll on the
 * line and on a wake pipe, feeds received bytes one at a time to a small parser, and writes
 * answers back once they are due. One mutex guards the settings, port lines, records and queued
 * answers, and a condition variable tells waiting tests that something arrived or went out. Calls
 * that need the thread's attention change the state under the lock and then write a byte to the
 * pipe. The thread is joined before its descriptors are closed, and a replug starts a new one only
 * after the state is reset.
 */
#include "emulator/BoardEmulator.h"

#include "emulator/DeviceEmulator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace emulator {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The index into m_Lines. It is also the parser's test for a port letter, so lower case letters
// are refused.
int PortIndex(char port) { return port == 'A' ? 0 : port == 'B' ? 1 : port == 'C' ? 2 : -1; }

std::uint32_t Bit(std::uint8_t lines, int line) { return (lines >> line) & 1u; }

// The first attenuator: C's digits carry bits 0-4 (digit 1, line 4, is bit 0); B's digits 2
// and 3 bits 5 and 6.
std::uint32_t FirstOf(const std::array<std::uint8_t, 3>& l)
{
    const std::uint8_t b = l[1];
    const std::uint8_t c = l[2];
    return Bit(c, 4) | Bit(c, 3) << 1 | Bit(c, 2) << 2 | Bit(c, 1) << 3 | Bit(c, 0) << 4 | Bit(b, 3) << 5
         | Bit(b, 2) << 6;
}

// The second: B's digits 4 and 5 carry bits 0 and 1; A's digits 1-5 bits 2-6.
std::uint32_t SecondOf(const std::array<std::uint8_t, 3>& l)
{
    const std::uint8_t a = l[0];
    const std::uint8_t b = l[1];
    return Bit(b, 1) | Bit(b, 0) << 1 | Bit(a, 4) << 2 | Bit(a, 3) << 3 | Bit(a, 2) << 4 | Bit(a, 1) << 5
         | Bit(a, 0) << 6;
}

// Writes on a non-blocking descriptor: a partial write goes on from where it stopped and an
// interrupted one is repeated. It is called without the lock, because it may wait for room and
// would hold up the tests' calls meanwhile.
void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // A station that reads nothing loses what does not fit, as on a real line; the
            // board keeps serving its input.
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                return;
        } else {
            return;
        }
    }
}

}  // namespace

BoardEmulator::BoardEmulator()
{
    // Both ends must be non-blocking: the thread drains the pipe until a read fails, and a caller
    // must not hang when the pipe is full. The pipe outlives Unplug and Replug; only the terminal
    // is renewed.
    if (::pipe2(m_Wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    OpenLine();
}

// Requires that no serving thread is running. The port lines, the commands, the faults and the
// byte count are left alone, so a replugged board goes on with what it had.
void BoardEmulator::OpenLine()
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Raw from the start, so nothing is echoed or mapped before the station sets the line.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard lock(m_Mutex);
        m_Master = master;
        m_SlaveFd = slave;
        m_SlaveName = name;
        // Unplug left this set; without the reset the new thread would return at once.
        m_Stop = false;
        m_Unplugged = false;
        // A command cut off by the unplugging must not be completed by the first bytes from the
        // new line.
        m_State = Parse::Letter;
        m_Current.clear();
        // Nothing owed on the old line reaches the new one.
        m_Answers.clear();
        m_Unasked.clear();
    }
    // Comes last, since the thread uses the descriptors and the parser state right away.
    m_Thread = std::thread([this] { Serve(); });
}

void BoardEmulator::Replug()
{
    {
        // Without a preceding Unplug there is nothing to do, and opening anyway would assign over
        // a running thread, which ends the program. The lock is given back before OpenLine, which
        // takes it itself.
        std::lock_guard lock(m_Mutex);
        if (!m_Unplugged)
            return;
    }
    OpenLine();
}

BoardEmulator::~BoardEmulator()
{
    // Joins the thread first, so that nobody polls the pipe when it is closed.
    Unplug();
    ::close(m_Wake[0]);
    ::close(m_Wake[1]);
}

// May be called again, as the destructor does after an explicit call: the thread is then no longer
// joinable and the descriptors are already -1.
void BoardEmulator::Unplug()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    // Ends a poll that has no timeout. The lock is released by now, since the thread needs it to
    // see m_Stop and the join would otherwise wait forever. A byte left in the pipe only costs the
    // next thread one extra turn.
    char one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_Wake[1], &one, 1);
    if (m_Thread.joinable())
        m_Thread.join();
    std::lock_guard lock(m_Mutex);
    if (m_Master >= 0) {
        ::close(m_Master);
        m_Master = -1;
    }
    if (m_SlaveFd >= 0) {
        ::close(m_SlaveFd);
        m_SlaveFd = -1;
    }
    m_Unplugged = true;
    m_Changed.notify_all();
}

// Each turn takes a snapshot of the settings under the lock, sleeps without it, takes input and
// then sends what is due. The snapshot is why a change of the settings needs a wake byte to be
// noticed.
void BoardEmulator::Serve()
{
    for (;;) {
        bool paused = false;
        // No timeout: with no answer queued, only input or a wake byte can give the thread work.
        int timeoutMs = -1;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Stop)
                return;
            paused = m_Paused;
            if (!m_Answers.empty()) {
                // Looking at the front is enough, because answers leave in the order of their
                // reads; one queued later with a shorter delay still waits behind it.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Answers.front().due
                                                                                  - SteadyClock::now());
                // The cast drops fractions, so one millisecond is added: with 2.7 ms left the
                // sleep is 3 ms, where 2 ms would wake too early and go round again for nothing.
                timeoutMs = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
            }
        }
        // While paused, input is not asked for. If it were, the unread bytes would end every poll
        // at once and the loop would spin.
        pollfd fds[2] = {{m_Master, static_cast<short>(paused ? 0 : POLLIN), 0}, {m_Wake[0], POLLIN, 0}};
        int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            char drop[64];
            // Empties the pipe, so several wake bytes together cause a single turn.
            while (::read(m_Wake[0], drop, sizeof drop) > 0) {
            }
        }
        if (!paused && (fds[0].revents & POLLIN)) {
            unsigned char buffer[256];
            // Read and taken in one hold of the lock: under it every byte is either still on
            // the line or taken (WaitUntilTaken).
            std::lock_guard lock(m_Mutex);
            ssize_t n = m_Master >= 0 ? ::read(m_Master, buffer, sizeof buffer) : -1;
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    Take(buffer[i]);
                // Counted and announced after the whole block is parsed, so a waiter that sees the
                // new count also sees the commands in it.
                m_Received += static_cast<std::size_t>(n);
                m_Changed.notify_all();
            }
        }
        FlushDue();
    }
}

// Gathers the bytes under the lock and writes them after releasing it. Unasked bytes go ahead of
// the answers due in the same turn. Answers are counted as sent only once WriteAll has returned.
void BoardEmulator::FlushDue()
{
    std::string out;
    std::size_t answers = 0;
    {
        std::lock_guard lock(m_Mutex);
        out.swap(m_Unasked);
        const auto now = SteadyClock::now();
        while (!m_Answers.empty() && m_Answers.front().due <= now) {
            out += m_Answers.front().bytes;
            m_Answers.pop_front();
            ++answers;
        }
    }
    if (!out.empty())
        WriteAll(m_Master, out);
    if (answers > 0) {
        std::lock_guard lock(m_Mutex);
        m_AnswersSent += answers;
        m_Changed.notify_all();
    }
}

// Called from the parser with the lock held, and before m_Current is cleared, because the text
// quotes the command as far as it got.
void BoardEmulator::Fault(const std::string& what)
{
    char text[160];
    std::snprintf(text, sizeof text, "byte %zu: %s after \"%s\"", m_Received, what.c_str(), m_Current.c_str());
    m_Faults.push_back(text);
}

// Takes one byte through the states letter, kind, then digits or the end of a read; a CR at the
// right place hands the command to Accept. The caller must hold the lock, since faults, records
// and port lines change here.
void BoardEmulator::Take(unsigned char byte)
{
    char shown[16];
    std::snprintf(shown, sizeof shown, "0x%02x", byte);
    auto bad = [&](const char* expected) {
        // Example: 'X' after 'B' is recorded as: unexpected 0x58, W or R expected after "B".
        Fault(std::string("unexpected ") + shown + ", " + expected + " expected");
        // A CR ends the broken command; anything else is skipped up to the next CR.
        m_State = byte == '\r' ? Parse::Letter : Parse::Skip;
        m_Current.clear();
    };
    switch (m_State) {
    case Parse::Letter:
        if (PortIndex(static_cast<char>(byte)) >= 0) {
            m_Current.assign(1, static_cast<char>(byte));
            m_State = Parse::Kind;
        } else {
            bad("a port letter");
        }
        break;
    case Parse::Kind:
        if (byte == 'W' || byte == 'R') {
            m_Current += static_cast<char>(byte);
            m_State = byte == 'W' ? Parse::Digits : Parse::ReadEnd;
        } else {
            bad("W or R");
        }
        break;
    case Parse::Digits:
        // The letter, the W and five digits make 7 characters. A CR after "BW1000", which has only
        // 6, is therefore reported as a missing digit.
        if (m_Current.size() < 7 && (byte == '0' || byte == '1'))
            m_Current += static_cast<char>(byte);
        else if (m_Current.size() == 7 && byte == '\r')
            Accept();
        else
            bad(m_Current.size() < 7 ? "a digit 0 or 1" : "CR");
        break;
    case Parse::ReadEnd:
        if (byte == '\r')
            Accept();
        else
            bad("CR");
        break;
    case Parse::Skip:
        // The rest of a broken command is swallowed silently, so it counts as one fault and not
        // one for each byte.
        if (byte == '\r')
            m_State = Parse::Letter;
        break;
    }
}

// Carries out a complete command, which is 7 characters for a write and 2 for a read, with the
// lock held by Serve. The parser has checked the letters and digits, so they are used here without
// further tests.
void BoardEmulator::Accept()
{
    const int port = PortIndex(m_Current[0]);
    if (m_Current[1] == 'W') {
        std::uint8_t lines = 0;
        for (int digit = 0; digit < 5; ++digit)
            if (m_Current[2 + digit] == '1')
                lines |= static_cast<std::uint8_t>(1u << (4 - digit));
        // The exclusive or leaves the lines that differ, so writing the same relay state again
        // does not call back. This and the two old attenuator values must be taken before m_Lines
        // is overwritten.
        const bool powerChanged = port == 1 && Bit(m_Lines[port] ^ lines, 4) != 0;
        const std::uint32_t first = FirstOf(m_Lines);
        const std::uint32_t second = SecondOf(m_Lines);
        m_Lines[port] = lines;
        if (powerChanged && m_OnDutPower)
            m_OnDutPower(Bit(lines, 4) != 0);
        // A write to port B can change both values at once; that still makes one call, with the
        // new pair.
        if (m_OnAttenuation && (FirstOf(m_Lines) != first || SecondOf(m_Lines) != second))
            m_OnAttenuation(FirstOf(m_Lines), SecondOf(m_Lines));
    } else if (!m_Silent) {
        std::string answer(1, m_Current[0]);
        for (int line = 4; line >= 0; --line)
            answer += Bit(m_Lines[port], line) ? '1' : '0';
        answer += '\r';
        // The due time is fixed here, so a later SetReplyDelay does not move answers already
        // queued.
        m_Answers.push_back({SteadyClock::now() + m_ReplyDelay, answer});
    }
    m_Commands.push_back(m_Current);
    m_Current.clear();
    m_State = Parse::Letter;
}

// Applies to reads accepted from now on; answers already queued still go out. No wake byte is
// needed, because the flag is looked at only when a read is accepted.
void BoardEmulator::SetSilent(bool silent)
{
    std::lock_guard lock(m_Mutex);
    m_Silent = silent;
}

void BoardEmulator::SetReplyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_Mutex);
    m_ReplyDelay = delay;
}

void BoardEmulator::SetPaused(bool paused)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Paused = paused;
    }
    // Without it a thread sleeping since the pause would not start listening to the line again. A
    // turn already begun with the old setting may still read once after a pause is requested.
    char one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_Wake[1], &one, 1);
}

void BoardEmulator::SendUnasked(const std::string& bytes)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Unasked += bytes;
    }
    // The bytes would otherwise stay queued until other traffic or a due answer woke the thread.
    char one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_Wake[1], &one, 1);
}

int BoardEmulator::PendingForStation() const
{
    std::lock_guard lock(m_Mutex);
    // Asks the kernel how much lies unread on the station's side. An unplugged board has no such
    // side and reports 0.
    int pending = 0;
    if (m_SlaveFd < 0 || ::ioctl(m_SlaveFd, TIOCINQ, &pending) != 0)
        return 0;
    return pending;
}

// Returns a copy made under the lock, so the caller can walk it while the board goes on receiving.
std::vector<std::string> BoardEmulator::Commands() const
{
    std::lock_guard lock(m_Mutex);
    return m_Commands;
}

std::vector<std::string> BoardEmulator::Faults() const
{
    std::lock_guard lock(m_Mutex);
    return m_Faults;
}

std::size_t BoardEmulator::ReceivedBytes() const
{
    std::lock_guard lock(m_Mutex);
    return m_Received;
}

std::size_t BoardEmulator::AnswersSent() const
{
    std::lock_guard lock(m_Mutex);
    return m_AnswersSent;
}

bool BoardEmulator::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_Mutex);
    // An answer whose time has not come does not hold up the wait: with a long reply delay it ends
    // on the commands alone. The count starts from the last ClearRecord.
    return m_Changed.wait_for(lock, timeout, [&] {
        if (m_Commands.size() < count)
            return false;
        return m_Answers.empty() || m_Answers.front().due > SteadyClock::now();
    });
}

// Counts from construction, including the bytes of broken commands; ClearRecord does not reset it,
// so callers should add to an earlier ReceivedBytes.
bool BoardEmulator::WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_Received >= bytes; });
}

// Works in two steps: first nothing may be unread under the lock, then the line must stay empty
// for the quiet time. A byte arriving during that time ends the poll early and both steps start
// over. The end is checked only between rounds, so the call can overrun the timeout by up to one
// quiet time.
bool BoardEmulator::WaitUntilTaken(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    const auto end = SteadyClock::now() + timeout;
    const int quietMs = static_cast<int>(quiet.count());
    while (SteadyClock::now() < end) {
        int master = -1;
        {
            std::unique_lock lock(m_Mutex);
            if (m_Master < 0 || m_Paused)
                return true;
            int unread = 0;
            if (::ioctl(m_Master, TIOCINQ, &unread) != 0)
                return true;
            if (unread != 0) {
                // The board's thread takes them meanwhile.
                m_Changed.wait_for(lock, std::chrono::milliseconds(1));
                continue;
            }
            master = m_Master;
        }
        // Polled without the lock, as the serving thread needs it to take whatever arrives
        // meanwhile.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, quietMs) == 0)
            return true;
    }
    return false;
}

void BoardEmulator::ClearRecord()
{
    std::lock_guard lock(m_Mutex);
    m_Commands.clear();
    m_Faults.clear();
}

// An unknown port gives 0, the same as a port with all lines low.
std::uint8_t BoardEmulator::PortLines(char port) const
{
    std::lock_guard lock(m_Mutex);
    int k = PortIndex(port);
    return k < 0 ? 0 : m_Lines[k];
}

bool BoardEmulator::DutPower() const { return Bit(PortLines('B'), 4) != 0; }

void BoardEmulator::OnDutPowerChange(std::function<void(bool)> callback)
{
    std::lock_guard lock(m_Mutex);
    // Stored and called in one hold of the lock, so no write can fall between the first report and
    // the later ones. This first call runs on the caller's thread.
    m_OnDutPower = std::move(callback);
    if (m_OnDutPower)
        m_OnDutPower(Bit(m_Lines[1], 4) != 0);
}

void ConnectDutPower(BoardEmulator& board, DeviceEmulator& devices, std::size_t index)
{
    // Fails here, not on the board's thread, when there is no such device.
    devices.IsPowered(index);
    board.OnDutPowerChange([&devices, index](bool on) { devices.SetPower(index, on); });
}

// Two separate calls for the two values can have a write between them; the attenuation callback
// delivers both from the same moment.
std::uint32_t BoardEmulator::FirstAttenuation() const
{
    std::lock_guard lock(m_Mutex);
    return FirstOf(m_Lines);
}

std::uint32_t BoardEmulator::SecondAttenuation() const
{
    std::lock_guard lock(m_Mutex);
    return SecondOf(m_Lines);
}

void BoardEmulator::OnAttenuationChange(std::function<void(std::uint32_t, std::uint32_t)> callback)
{
    std::lock_guard lock(m_Mutex);
    m_OnAttenuation = std::move(callback);
    if (m_OnAttenuation)
        m_OnAttenuation(FirstOf(m_Lines), SecondOf(m_Lines));
}

}  // namespace emulator
