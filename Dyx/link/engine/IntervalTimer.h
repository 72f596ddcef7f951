#pragma once
// The interval timer of a packet handler: every 100 ms it ages the handler's device map and
// fails the packages on the pend queue that have waited too long for their confirm. A failed
// package gets PackageResult::NoConfirm and its sender is woken; nothing is sent again.
//
// The tick is a plain method taking the time; the thread only waits and calls it, so tests
// drive the tick directly.

#include <cstdint>
#include <memory>

#include "common/runtime/Thread.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"

class CPackageQue;
class CDeviceMap;

class CIntervalTimer : public CThread {
public:
    static constexpr platform::Duration kTick = std::chrono::milliseconds(100);
    // A package expires once it has waited longer than this, shifted left by its attempts.
    static constexpr platform::Duration kConfirmTimeoutBase = std::chrono::milliseconds(300);

    // Makes the timer and starts its thread; none when the thread cannot be started.
    static std::unique_ptr<CIntervalTimer> Create(CPackageQue* sendQue, CPackageQue* pendQue, CDeviceMap* deviceMap,
                                                  platform::IClock& clock);

    // The handler's queues and device map; a null one ends the program. The send queue is
    // only checked.
    CIntervalTimer(CPackageQue* sendQue, CPackageQue* pendQue, CDeviceMap* deviceMap,
                   platform::IClock& clock);
    ~CIntervalTimer() override;

    // Asks the thread to stop; it leaves its wait at once. Returns 0.
    std::int32_t Stop();

    // One tick at `now`: sweeps the device map, then fails every package on the pend queue
    // that has waited longer than its limit. A sweep whose notification throws does not stop
    // the expiry.
    void Tick(platform::SteadyTime now);

    // How long a package with `attempt` expiries may wait.
    static platform::Duration ConfirmLimit(std::uint8_t attempt);

protected:
    void WorkerCode() override;
    void RequestStop() override;

private:
    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    CPackageQue* m_SendQue;
    CPackageQue* m_PendQue;
    CDeviceMap* m_DeviceMap;
    platform::IClock& m_Clock;
};
