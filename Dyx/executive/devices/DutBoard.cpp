#include "Dyx/executive/devices/DutBoard.h"

#include <cerrno>

#include "Dyx/executive/devices/AttenuatorControl.h"
#include "Dyx/executive/ports/ExecPorts.h"
#include "common/values/Text.h"

namespace {

// A serial port's code for a line that is no longer there.
bool IsLostLine(int result) { return result == EIO || result == ENXIO || result == ENODEV; }

}  // namespace

CDutBoard::CDutBoard(ISerialBoard& board, IBoardSettings& settings, INotices& notices, platform::IClock& clock)
    : m_Board(board), m_Settings(settings), m_Notices(notices), m_Clock(clock)
{
}

void CDutBoard::OpenConfiguredPort()
{
    if (!m_Settings.get_AttenuatorComPort().empty())
        m_Board.Open();
}

void CDutBoard::ReportFailure(const char* what, int result)
{
    const std::string port = m_Settings.get_AttenuatorComPort();
    if (port.empty() || result == 0)
        return;
    std::string reason;
    if (result == CAttenuatorControl::kNotOpen) {
        reason = m_Board.GetOpenError();
        if (reason.empty())
            reason = "the port is not open";
    } else if (result == CComPort::kTimedOut) {
        reason = "the board did not take the command in time";
    } else if (IsLostLine(result)) {
        reason = "the line is gone, is the serial cable connected? (error " + std::to_string(result) + ")";
    } else {
        reason = FormatText("error %d", result);
    }
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("Dyx ERROR");
    record.SetDetail(std::string(what) + " failed on " + port + ": " + reason);
    m_Notices.QueueGuiMessage(NotificationType::TestError, record, 0);
}

int CDutBoard::CloseLostLine(int result)
{
    if (IsLostLine(result))
        m_Board.Close();
    return result;
}

std::int32_t CDutBoard::SetDutPowerState(std::uint32_t state)
{
    const bool on = state == StationSettings::kDutPowerOn;
    if (!on && state != StationSettings::kDutPowerOff)
        return -1;
    const bool configured = !m_Settings.get_AttenuatorComPort().empty();
    // The look at the stop and the command are one step on the board, so that the stop's
    // power-off cannot come between them and be undone.
    CCritSectionLock boardLock(&m_Board.GetBoardLock(), true);
    if (on && m_SwitchedOffForGood)
        return -1;
    // A port that was closed or never opened is tried again, so that a power switch after
    // a failure reaches the board once it is back.
    if (!m_Board.IsOpen() && configured)
        m_Board.Open();
    const int result = CloseLostLine(m_Board.SetDutPower(on ? CAttenuatorControl::kPowerOn : 0));
    boardLock.Unlock();
    DYX_WM_MESSAGE record;
    record.Reset();
    if (on) {
        m_PowerOnTime.store(m_Clock.Now().time_since_epoch().count());
        record.SetText("AC Power Applied - Waiting for DUT.");
        record.SetDetail("Polling for DUT");
        m_Notices.QueueGuiMessage(NotificationType::PowerApplied, record, 500);
        ReportFailure("DUT power on", result);
        m_Settings.set_DutPowerState(state);
        m_Clock.SleepFor(kPowerOnPause);
    } else {
        record.SetText("Click the \"POWER\" Button to Begin.");
        record.SetDetail("TIP: Click the \"POWER\" button to Apply Power to the DUT");
        m_Notices.QueueGuiMessage(NotificationType::PowerPrompt, record, 500);
        ReportFailure("DUT power off", result);
        m_Settings.set_DutPowerState(state);
    }
    return result;
}

std::uint32_t CDutBoard::GetDutPowerState() const { return m_Settings.get_DutPowerState(); }

void CDutBoard::CutDutPower()
{
    CloseLostLine(m_Board.SetDutPower(0));
    // The state follows the board, so that a later removal or START sees the power off.
    m_Settings.set_DutPowerState(StationSettings::kDutPowerOff);
}

void CDutBoard::SwitchOffForGood()
{
    CCritSectionLock boardLock(&m_Board.GetBoardLock(), true);
    m_SwitchedOffForGood = true;
    m_Board.SetDutPower(0);
}

bool CDutBoard::SerialCableAnswers()
{
    // No other command may come between the power-on and the read of its answer: a purge
    // before it would eat the answer and refuse a connected cable.
    CCritSectionLock boardLock(&m_Board.GetBoardLock(), true);
    SetDutPowerState(StationSettings::kDutPowerOn);
    const int cable = CloseLostLine(m_Board.CheckCable());
    boardLock.Unlock();
    return cable == 0;
}

std::uint8_t CDutBoard::SetAttenuation(std::uint8_t select, std::uint32_t word, std::uint8_t value,
                                       std::uint8_t delayMs)
{
    const int result = CloseLostLine(m_Board.SetAttenuation(select, word, value));
    if (result == 0 && delayMs != 0)
        m_Clock.SleepFor(std::chrono::milliseconds(delayMs));
    return static_cast<std::uint8_t>(result & 0xFF);
}

std::string CDutBoard::GetAttenuatorLog() const { return m_Board.GetCommandLog(); }

platform::Duration CDutBoard::SincePowerOn() const
{
    return m_Clock.Now().time_since_epoch() - platform::Duration(m_PowerOnTime.load());
}
