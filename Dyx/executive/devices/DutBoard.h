#pragma once
// The DUT's side of the serial I/O board: the DUT's AC power with the notifications that go
// with it, the serial-cable check before a test run and the step attenuator. A command whose
// result says the line is gone (the cable pulled, the adapter removed) closes the port, so that
// the next power command opens the board again once it is back instead of writing to a dead
// descriptor. A power command that failed on a configured port is reported to the window; a
// station without a configured port runs without power switching.
//
// Called on the executive's thread, SwitchOffForGood also on the GUI thread; the board's own
// lock keeps their commands apart.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/system/Clock.h"

class INotices;
class ISerialBoard;

// What the board's side reads of the settings, and the DUT power state it records there.
class IBoardSettings {
public:
    virtual ~IBoardSettings() = default;

    // Empty: the station has no board.
    virtual std::string get_AttenuatorComPort() const = 0;
    virtual std::uint32_t get_DutPowerState() const = 0;
    virtual void set_DutPowerState(std::uint32_t state) = 0;
};

// The DUT's power as the idle pass switches and reads it.
class IDutPowerSwitch {
public:
    virtual ~IDutPowerSwitch() = default;

    virtual std::int32_t SetDutPowerState(std::uint32_t state) = 0;
    virtual std::uint32_t GetDutPowerState() const = 0;
    virtual void CutDutPower() = 0;
    virtual platform::Duration SincePowerOn() const = 0;
};

class CDutBoard final : public IDutPowerSwitch {
public:
    // After a power-on, for the DUT to come up.
    static constexpr platform::Duration kPowerOnPause = std::chrono::seconds(2);

    CDutBoard(ISerialBoard& board, IBoardSettings& settings, INotices& notices, platform::IClock& clock);
    CDutBoard(const CDutBoard&) = delete;
    CDutBoard& operator=(const CDutBoard&) = delete;

    // Opens the configured port; one that does not open is reported by the next power command.
    void OpenConfiguredPort();
    // 16 on: the power-on time noted, PowerApplied queued, then the 2-s pause; 0 off:
    // PowerPrompt queued. The state is recorded either way; any other state, and a power-on
    // after SwitchOffForGood, is refused with -1: nothing sent, told or recorded. A closed
    // port is opened first. The board's result.
    std::int32_t SetDutPowerState(std::uint32_t state) override;
    std::uint32_t GetDutPowerState() const override;
    // Power off, the state recorded as off, nothing told.
    void CutDutPower() override;
    // The station's stop: power off on the board alone, neither the state nor the window
    // changes, and no later power-on reaches the board. A power-on already under way on
    // another thread goes out first; one that comes after is refused.
    void SwitchOffForGood();
    // The power-on and the cable check that reads its answer, with no other command between
    // them: true when the board answered.
    bool SerialCableAnswers();
    // The attenuation command, then `delayMs` of settling when it succeeded; the result's low
    // byte.
    std::uint8_t SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value, std::uint8_t delayMs);
    std::string GetAttenuatorLog() const;
    // Since the last power-on (since the clock's epoch before the first).
    platform::Duration SincePowerOn() const override;

private:
    void ReportFailure(const char* what, int result);
    // Closes the port when `result` says the line is gone. Returns `result`.
    int CloseLostLine(int result);

    ISerialBoard& m_Board;
    IBoardSettings& m_Settings;
    INotices& m_Notices;
    platform::IClock& m_Clock;
    // Set by SwitchOffForGood; read and set under the board's lock, together with the command.
    bool m_SwitchedOffForGood = false;
    // Steady time of the last power-on, in clock ticks.
    std::atomic<platform::SteadyTime::rep> m_PowerOnTime{0};
};
