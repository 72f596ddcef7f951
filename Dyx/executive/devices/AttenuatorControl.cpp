/*
 * Turns requests for DUT power and attenuation into short ASCII commands and writes them to a
 * three-port board over a serial line. Static functions build the text, SendCommand clears the
 * line and paces the write, and the public operations hold m_Lock from the open check to their
 * last step. The power line shares port B with attenuation bits, so SetAttenuation sends the
 * remembered power state along with every new setting.
 */
#include "Dyx/executive/devices/AttenuatorControl.h"

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr auto kCommandPause = 10ms;
constexpr auto kCablePause = 100ms;

bool IsBoardPort(char port) { return port == 'A' || port == 'B' || port == 'C'; }

std::uint32_t Bit(std::uint32_t value, int bit) { return (value >> bit) & 1u; }

}  // namespace

CAttenuatorControl::CAttenuatorControl(const std::string& portName, std::uint32_t baud, std::uint8_t parity,
                                       std::uint8_t stopBits, std::uint8_t byteSize, std::uint32_t commandDelay,
                                       platform::IClock& clock)
    : CComPort(portName, baud, parity, stopBits, byteSize), m_Clock(clock), m_CommandDelay(commandDelay)
{
}

CAttenuatorControl::~CAttenuatorControl() { Close(); }

bool CAttenuatorControl::Open()
{
    CCritSectionLock lock(&m_Lock, true);
    return CComPort::Open();
}

void CAttenuatorControl::Close()
{
    CCritSectionLock lock(&m_Lock, true);
    CComPort::Close();
}

bool CAttenuatorControl::IsOpen() const
{
    CCritSectionLock lock(&m_Lock, true);
    return CComPort::IsOpen();
}

std::string CAttenuatorControl::GetOpenError() const
{
    CCritSectionLock lock(&m_Lock, true);
    return CComPort::GetOpenError();
}

void CAttenuatorControl::SetTimeLimits(std::uint32_t writeLimitMs, std::uint32_t readLimitMs)
{
    CCritSectionLock lock(&m_Lock, true);
    CComPort::SetTimeLimits(writeLimitMs, readLimitMs);
}

std::string CAttenuatorControl::WriteCommand(char port, std::uint8_t bits)
{
    // For port 'B' and bits 0x10 this gives "BW10000" and CR. Bits above 4 are ignored.
    std::string command{port, 'W'};
    for (int line = 4; line >= 0; --line)
        command += Bit(bits, line) ? '1' : '0';
    command += '\r';
    return command;
}

std::uint16_t CAttenuatorControl::AttenuationWord(std::uint32_t first, std::uint32_t second,
                                                  std::uint32_t powerWord)
{
    // Example: first 127, second 90 and power on give 22 + 32 + 192 + 512 + 31744 = 0x7EF6.
    std::uint32_t w = 0;
    w |= (second >> 2) & 0x1Fu;                  // bits 0-4: S bits 2-6
    w |= (powerWord == kPowerOn ? 1u : 0u) << 5; // bit 5: the DUT's power
    w |= ((first >> 5) & 0x3u) << 6;             // bits 6-7: F bits 5-6
    w |= (second & 0x3u) << 8;                   // bits 8-9: S bits 0-1
    w |= (first & 0x1Fu) << 10;                  // bits 10-14: F bits 0-4
    return static_cast<std::uint16_t>(w);
}

std::string CAttenuatorControl::AttenuationCommand(int k, std::uint16_t word)
{
    std::string command{static_cast<char>('A' + k), 'W'};
    for (int i = 0; i < 5; ++i)
        command += Bit(word, 5 * k + i) ? '1' : '0';
    command += '\r';
    return command;
}

std::string CAttenuatorControl::DumpCommand(const std::string& command)
{
    // Eight command bytes, then zeros: never bytes from beyond the command.
    std::string dump;
    char pair[3];
    for (std::size_t i = 0; i < 10; ++i) {
        // The unsigned type keeps a byte of 0x80 or more at two digits; a negative char would
        // print as more and be cut. "BW10000" with CR becomes 425731303030300d0000.
        unsigned char byte = i < command.size() && i < 8 ? static_cast<unsigned char>(command[i]) : 0;
        std::snprintf(pair, sizeof pair, "%02x", byte);
        dump += pair;
    }
    return dump;
}

// Callers hold m_Lock and have already checked that the port is open.
int CAttenuatorControl::SendCommand(const std::string& command)
{
    // What is still going out is let go first (a purge would cut it); only stale input,
    // such as an earlier answer, is discarded.
    if (std::uint32_t r = Drain())
        return static_cast<int>(r);
    DiscardInput();
    m_Clock.SleepFor(kCommandPause);
    return static_cast<int>(Write(command.data(), static_cast<std::uint32_t>(command.size())));
}

int CAttenuatorControl::WritePort(char port, std::uint8_t bits)
{
    CCritSectionLock lock(&m_Lock, true);
    if (!CComPort::IsOpen())
        return kNotOpen;
    if (!IsBoardPort(port))
        return kRefused;
    if (int r = SendCommand(WriteCommand(port, bits)))
        return r;
    m_Clock.SleepFor(kCommandPause);
    // Written directly, since SendCommand would discard input that arrived after the set command.
    // The answer is left unread for CheckCable; a later SendCommand throws it away.
    const std::string read{port, 'R', '\r'};
    return static_cast<int>(Write(read.data(), static_cast<std::uint32_t>(read.size())));
}

int CAttenuatorControl::SetDutPower(std::uint8_t state)
{
    // WritePort takes this lock again, which works only because it is re-entrant. Holding it here
    // keeps the shadow's read, the write and the update in one piece.
    CCritSectionLock lock(&m_Lock, true);
    if (!CComPort::IsOpen())
        return kNotOpen;
    const bool on = state == kPowerOn;
    const std::uint8_t lines = on ? static_cast<std::uint8_t>(m_PortBShadow | kPowerLine)
                                  : static_cast<std::uint8_t>(m_PortBShadow & ~kPowerLine);
    int r = WritePort('B', lines);
    // r is 0 only when both the set command and the read request were written.
    if (r == 0) {
        m_PortBShadow = lines;
        m_PowerWord = on ? kPowerOn : 0;
    }
    return r;
}

int CAttenuatorControl::SetAttenuation(std::uint8_t select, std::uint32_t /*ignored*/, std::uint32_t value)
{
    // Seven bits a value: anything above would set a different attenuation.
    if (value > kMaxAttenuation)
        return kRefused;
    std::uint32_t first = kDefaultFirst;
    std::uint32_t second = kDefaultSecond;
    if (select != 0)
        first = value;
    else
        second = value;
    // Without this, a value of 0 would leave the other attenuator at its default of 127 or 90.
    if (value == 0) {
        first = 0;
        second = 0;
    }

    CCritSectionLock lock(&m_Lock, true);
    if (!CComPort::IsOpen())
        return kNotOpen;
    // Built under the lock, because port B's command also sets the power line: an outdated power
    // word would switch the DUT.
    const std::uint16_t word = AttenuationWord(first, second, m_PowerWord);
    std::string log;
    for (int k = 0; k < 3; ++k) {
        const std::string command = AttenuationCommand(k, word);
        // The ports are set one after another, with no rollback. A failure at k = 1 comes after
        // port A's command was sent, and the log then holds 20 digits.
        if (int r = SendCommand(command)) {
            // The log shows what went out; the last value stays the last one that fully did.
            m_CommandLog = log;
            return r;
        }
        log += DumpCommand(command);
        m_Clock.SleepFor(kCommandPause);
    }
    m_LastAttenuation = static_cast<std::uint8_t>(value);
    m_CommandLog = log;
    return 0;
}

std::string CAttenuatorControl::GetCommandLog() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_CommandLog;
}

int CAttenuatorControl::CheckCable(std::uint32_t* bytesRead)
{
    // Cleared before the open check, so the caller also gets 0 with kNotOpen.
    if (bytesRead)
        *bytesRead = 0;
    CCritSectionLock lock(&m_Lock, true);
    if (!CComPort::IsOpen())
        return kNotOpen;
    // Nothing is sent here: the bytes read answer an earlier WritePort. The caller holds
    // GetBoardLock over both, or another thread's command could discard that answer first.
    m_Clock.SleepFor(kCablePause);
    char answer[kCableReadBytes];
    std::uint32_t count = 0;
    std::uint32_t r = Read(answer, kCableReadBytes, &count);
    m_Clock.SleepFor(kCablePause);
    if (bytesRead)
        *bytesRead = count;
    // A failed read takes precedence over the count, which the caller gets either way.
    if (r != 0)
        return static_cast<int>(r);
    return count > 0 ? 0 : kNoAnswer;
}

// The getters lock as well, so they can wait for a running operation: SetAttenuation alone pauses
// 3 x 20 = 60 ms.
std::uint8_t CAttenuatorControl::GetPortBShadow() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_PortBShadow;
}

std::uint8_t CAttenuatorControl::GetLastAttenuation() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_LastAttenuation;
}

// Either kPowerOn or 0, as set by the last SetDutPower that succeeded; 0 before the first.
std::uint32_t CAttenuatorControl::GetPowerWord() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_PowerWord;
}
