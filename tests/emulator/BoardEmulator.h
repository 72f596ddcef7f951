#pragma once
// The fixture's serial I/O board on a pseudo-terminal pair.
//
// The code under test opens SlaveName() like a serial port; a thread of the emulator
// serves the master side. It checks every byte against the board's protocol
// ([ABC]W[01]{5}CR and [ABC]R CR, nothing else), keeps the lines of the ports A, B and C,
// answers a read with "<port><five digits, line 4 first>CR", and decodes from the lines the
// DUT's power (port B line 4) and the two attenuator values.
//
// Knobs: silent (no answers), slow (answers only after a delay), paused (the master is not
// read, so the station's output backs up) and unplugged (the master is closed; Replug opens
// a new terminal).
//
// Port B line 4 is the relay of the DUT's AC power: connected to an emulated device
// (ConnectDutPower), the relay switches that device's power. The attenuator values can feed
// an emulated powerline (ConnectAttenuator, Powerline.h).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emulator {

class DeviceEmulator;

class BoardEmulator {
public:
    BoardEmulator();
    ~BoardEmulator();
    BoardEmulator(const BoardEmulator&) = delete;
    BoardEmulator& operator=(const BoardEmulator&) = delete;

    // The device name the station opens.
    const std::string& SlaveName() const { return m_SlaveName; }
    // The emulator's own slave descriptor (kept open so the master never sees a hang-up
    // between the station's Close and Open); tests read the line settings through it.
    int SlaveFd() const { return m_SlaveFd; }

    void SetSilent(bool silent);
    void SetReplyDelay(std::chrono::milliseconds delay);
    void SetPaused(bool paused);
    // Closes the master (and the emulator's slave): the line hangs up, for good unless
    // Replug follows.
    void Unplug();
    // The cable back in after Unplug: a new pseudo-terminal (a new SlaveName()) served as
    // before. The board kept its lines, its relay and its record meanwhile. Throws
    // std::runtime_error when no terminal can be opened.
    void Replug();
    // Bytes the board sends without being asked (line noise, a late answer).
    void SendUnasked(const std::string& bytes);

    // Bytes sent to the station that it has not read yet.
    int PendingForStation() const;

    // Every well-formed command received, without its CR ("BW10000", "BR").
    std::vector<std::string> Commands() const;
    // Every protocol violation received, described; empty while the station behaves.
    std::vector<std::string> Faults() const;
    std::size_t ReceivedBytes() const;
    std::size_t AnswersSent() const;
    // Waits until at least `count` commands arrived and every answer due for them went out
    // (a silent board owes none; a slow one owes them only after its delay).
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until at least `bytes` bytes were received.
    bool WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until the board has taken every byte written to it so far: none unread on its
    // line and none coming in for `quiet` (the pseudo-terminal hands written bytes on from a
    // kernel worker, a little later). For a fake clock that must not run ahead of the board.
    // False when the line was not quiet within `timeout`; true at once while it is paused or
    // unplugged, when nothing is taken.
    bool WaitUntilTaken(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void ClearRecord();

    std::uint8_t PortLines(char port) const;
    bool DutPower() const;
    // The first (line-ground) and second (line-neutral) attenuator values the lines hold.
    std::uint32_t FirstAttenuation() const;
    std::uint32_t SecondAttenuation() const;

    // Called with the relay's state at once and then whenever a write changes port B line 4
    // (the DUT's power), on the board's thread under its lock, so that the change has taken
    // effect before the command shows in Commands() or ends a wait. The callback must not
    // call back into the board. Null disconnects.
    void OnDutPowerChange(std::function<void(bool)> callback);
    // Called with both attenuator values (first, second) at once and then after every write
    // that changes either, under the same terms as OnDutPowerChange. Null disconnects.
    void OnAttenuationChange(std::function<void(std::uint32_t, std::uint32_t)> callback);

private:
    struct Answer {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
    };
    enum class Parse { Letter, Kind, Digits, ReadEnd, Skip };

    void OpenLine();
    void Serve();
    void Take(unsigned char byte);
    void Fault(const std::string& what);
    void Accept();
    void FlushDue();

    int m_Master = -1;
    int m_SlaveFd = -1;
    int m_Wake[2] = {-1, -1};
    std::string m_SlaveName;
    std::thread m_Thread;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stop = false;
    bool m_Unplugged = false;
    bool m_Silent = false;
    bool m_Paused = false;
    std::chrono::milliseconds m_ReplyDelay{0};
    std::deque<Answer> m_Answers;
    std::string m_Unasked;
    std::array<std::uint8_t, 3> m_Lines{};
    std::vector<std::string> m_Commands;
    std::vector<std::string> m_Faults;
    std::size_t m_Received = 0;
    std::size_t m_AnswersSent = 0;
    std::function<void(bool)> m_OnDutPower;
    std::function<void(std::uint32_t, std::uint32_t)> m_OnAttenuation;

    // The parser; only the serving thread touches it.
    Parse m_State = Parse::Letter;
    std::string m_Current;
};

// Lets the board's power relay switch device `index` of `devices`: the device gets the
// relay's present state at once and every change after. The board must go (or be
// disconnected) before the devices do.
void ConnectDutPower(BoardEmulator& board, DeviceEmulator& devices, std::size_t index);

}  // namespace emulator
