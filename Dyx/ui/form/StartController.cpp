/*
 * Chains START's waits as callbacks, so nothing blocks: a step arms the timer or asks the switch
 * board for a mode, and the answer starts the next step. Run stores a pointer to the executive,
 * which must stay alive until the waits end. A device wait finishes in OnDeviceWaitEnded, which
 * moves on to the UART stretch or calls End and then reports the outcome, so IsRunning is already
 * false when that report arrives.
 */
#include "Dyx/ui/form/StartController.h"

#include <algorithm>

CStartController::CStartController(platform::IClock& clock, IFormTimer& timer, IStartSteps& steps)
    : m_Clock(clock), m_Timer(timer), m_Steps(steps)
{
}

void CStartController::Begin()
{
    m_Running = true;
    m_Steps.WaitsBegan();
}

void CStartController::End()
{
    m_Timer.Stop();
    // Cleared so that an answer from the switch board after the end is dropped.
    m_AwaitingSwitch = false;
    m_Running = false;
    m_Steps.WaitsEnded();
}

void CStartController::Run(IFormExecutive& executive, bool kztw)
{
    m_Executive = &executive;
    m_Kztw = kztw;
    if (!m_Started) {
        m_Timer.Start(kRegisterPause, [this] { PowerOnAfterRegistering(); });
        return;
    }
    ReloadAndWaitForDevices();
}

void CStartController::PowerOnAfterRegistering()
{
    m_Executive->RequestDutPowerState(kPowerOn);
    m_Executive->SetRunState(kRunning);
    m_Started = true;
    ReloadAndWaitForDevices();
}

void CStartController::ReloadAndWaitForDevices()
{
    m_Executive->ReloadConfiguration();
    // With KZTW the switch goes to SPI first, then to UART.
    if (m_Kztw)
        WaitForGnAndDut(true, kSpiMode, kSwitchedDeviceWait);
    else
        WaitForGnAndDut(false, 0, kDeviceWait);
}

bool CStartController::DevicesFound() const
{
    std::string text;
    m_Executive->get_GoldenNodeFirmwareVersion(text);
    if (text.empty())
        return false;
    m_Executive->get_DutFirmwareVersion(text);
    return !text.empty();
}

void CStartController::WaitForGnAndDut(bool useSwitch, std::uint32_t mode, platform::Duration limit)
{
    // Without the switch the mode is 0, so a timeout isn't taken for the SPI stretch and no UART
    // stretch follows.
    m_WaitMode = useSwitch ? mode : 0;
    m_WaitLimit = limit;
    if (limit < std::chrono::milliseconds(1)) {
        OnDeviceWaitEnded(false);
        return;
    }
    if (useSwitch) {
        m_AwaitingSwitch = true;
        m_Executive->RequestHostInterface(static_cast<std::int32_t>(mode));
        return;
    }
    m_WaitDeadline = m_Clock.Now() + limit;
    PollDevices();
}

void CStartController::OnHostInterfaceSwitched(std::int32_t result, const std::string& why)
{
    if (!m_AwaitingSwitch)
        return;
    m_AwaitingSwitch = false;
    if (result != 0) {
        End();
        m_Steps.SwitchRefused(why);
        return;
    }
    // The limit counts from the board's answer, so a slow switch takes nothing from the polling.
    m_WaitDeadline = m_Clock.Now() + m_WaitLimit;
    PollDevices();
}

void CStartController::PollDevices()
{
    const platform::SteadyTime now = m_Clock.Now();
    // The last pause is cut to the time left, so the devices are looked for once more at the
    // deadline before this gives up.
    if (now >= m_WaitDeadline) {
        OnDeviceWaitEnded(false);
        return;
    }
    // Each poll first waits its pause, or the time that is left.
    m_Timer.Start(std::min<platform::Duration>(kPollPause, m_WaitDeadline - now), [this] {
        if (DevicesFound())
            OnDeviceWaitEnded(true);
        else
            PollDevices();
    });
}

void CStartController::OnDeviceWaitEnded(bool found)
{
    if (found) {
        m_Timer.Start(kDetailsPause, [this] {
            End();
            m_Steps.DevicesReady();
        });
        return;
    }
    if (m_WaitMode == kSpiMode) {
        WaitForGnAndDut(true, kUartMode, kSwitchedDeviceWait);
        return;
    }
    End();
    m_Steps.DevicesMissing();
}
