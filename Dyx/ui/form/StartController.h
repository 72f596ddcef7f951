#pragma once
// START's waits between the click and the cycle handed over, apart from the window that shows
// them: whether they run (a second click meanwhile is dropped), the pause after the first
// registering and the DUT's power on, the wait for the Golden Node and the DUT with its polls
// (with KZTW a stretch with the switch board on SPI, then one on UART), and the pause before the
// details. Everything runs on the GUI thread: each wait is a call of the form's timer, and the
// switch board answers by notification (OnHostInterfaceSwitched). What the window shows at each
// step goes through IStartSteps.

#include <cstdint>
#include <string>

#include "Dyx/ui/form/FormExecutive.h"
#include "Dyx/ui/form/FormTimer.h"
#include "platform/system/Clock.h"

class IStartSteps {
public:
    virtual ~IStartSteps() = default;
    // The waits begin: the controls whose state START reads are greyed.
    virtual void WaitsBegan() = 0;
    // The waits end, however they end: those controls come back.
    virtual void WaitsEnded() = 0;
    // Both devices were found and the details pause has passed (the waits have ended): the
    // device checks and the hand-over.
    virtual void DevicesReady() = 0;
    // The device wait ran out (the waits have ended).
    virtual void DevicesMissing() = 0;
    // The switch board refused a mode, `why` saying how (the waits have ended).
    virtual void SwitchRefused(const std::string& why) = 0;
};

class CStartController {
public:
    static constexpr platform::Duration kRegisterPause = std::chrono::milliseconds(1000);
    static constexpr platform::Duration kPollPause = std::chrono::milliseconds(2000);
    static constexpr platform::Duration kDetailsPause = std::chrono::milliseconds(2000);
    static constexpr platform::Duration kDeviceWait = std::chrono::seconds(60);
    static constexpr platform::Duration kSwitchedDeviceWait = std::chrono::seconds(30);
    // The switch board's modes of the two stretches.
    static constexpr std::uint32_t kSpiMode = 1;
    static constexpr std::uint32_t kUartMode = 2;
    // The power-on and the run state the first START sets.
    static constexpr std::uint32_t kPowerOn = 16;
    static constexpr std::uint32_t kRunning = 3;

    CStartController(platform::IClock& clock, IFormTimer& timer, IStartSteps& steps);

    // From Begin until the waits end.
    bool IsRunning() const { return m_Running; }
    // The first START's power-on has set the executive's thread running.
    bool HasStarted() const { return m_Started; }

    // The waits run from here on.
    void Begin();
    // The waits with `executive`: at the first START (just made and registered) the pause
    // after the registering, the DUT's power on and the thread running; then the settings
    // again and the device wait, with the switch board when `kztw`.
    void Run(IFormExecutive& executive, bool kztw);
    // The switch board's answer: 0 for the mode set, `why` saying otherwise. An answer that no
    // wait is waiting for (the waits ended meanwhile) changes nothing.
    void OnHostInterfaceSwitched(std::int32_t result, const std::string& why);
    // Ends the waits where they are: a pending wait is dropped, nothing follows.
    void End();

private:
    void PowerOnAfterRegistering();
    void ReloadAndWaitForDevices();
    // One stretch of the device wait: with the switch, its mode first; then polls until both
    // are found or `limit` has passed (none at all for a limit below 1 ms).
    void WaitForGnAndDut(bool useSwitch, std::uint32_t mode, platform::Duration limit);
    void PollDevices();
    bool DevicesFound() const;
    void OnDeviceWaitEnded(bool found);

    platform::IClock& m_Clock;
    IFormTimer& m_Timer;
    IStartSteps& m_Steps;
    IFormExecutive* m_Executive = nullptr;
    bool m_Running = false;
    bool m_Started = false;
    bool m_Kztw = false;
    // Whether the device wait waits for the switch board's answer, and the stretch that runs
    // (its switch mode, 0 for none, its length and end).
    bool m_AwaitingSwitch = false;
    std::uint32_t m_WaitMode = 0;
    platform::Duration m_WaitLimit{};
    platform::SteadyTime m_WaitDeadline{};
};
