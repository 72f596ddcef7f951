#include "Dyx/link/engine/IntervalTimer.h"

#include <algorithm>
#include <exception>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/Package.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CIntervalTimer";
// Beyond this many expiries the limit stops growing, so that the shift cannot overflow.
constexpr std::uint8_t kMaxLimitShift = 30;

}  // namespace

std::unique_ptr<CIntervalTimer> CIntervalTimer::Create(CPackageQue* sendQue, CPackageQue* pendQue,
                                                       CDeviceMap* deviceMap, platform::IClock& clock)
{
    return StartOrNone(std::make_unique<CIntervalTimer>(sendQue, pendQue, deviceMap, clock));
}

CIntervalTimer::CIntervalTimer(CPackageQue* sendQue, CPackageQue* pendQue, CDeviceMap* deviceMap,
                               platform::IClock& clock)
    : m_SendQue(sendQue), m_PendQue(pendQue), m_DeviceMap(deviceMap), m_Clock(clock)
{
    if (!m_DeviceMap)
        FatalError(kClass, kClass, 0x80052005, "Parent Object is Invalid");
    if (!m_PendQue)
        FatalError(kClass, kClass, 0x80052010, "Pointer to Pend Que is Invalid (NULL)");
    if (!m_SendQue)
        FatalError(kClass, kClass, 0x80052015, "Pointer to Send Que is Invalid (NULL)");
}

CIntervalTimer::~CIntervalTimer() { StopAndJoin(); }

std::int32_t CIntervalTimer::Stop()
{
    RequestStop();
    return 0;
}

void CIntervalTimer::RequestStop()
{
    SetRunState(StopRequested);
    m_StopEvent.Set();
}

platform::Duration CIntervalTimer::ConfirmLimit(std::uint8_t attempt)
{
    return kConfirmTimeoutBase * (std::int64_t{1} << std::min(attempt, kMaxLimitShift));
}

void CIntervalTimer::WorkerCode()
{
    SetRunState(Running);
    while (GetRunState() == Running) {
        if (m_Clock.WaitFor(m_StopEvent, kTick)) {
            SetRunState(StopRequested);
            break;
        }
        if (GetRunState() != Running)
            break;
        Tick(m_Clock.Now());
    }
}

void CIntervalTimer::Tick(platform::SteadyTime now)
{
    // A failing removal notification leaves its device in the map for the next tick; the
    // pend queue is aged regardless, or its senders would wait for ever.
    try {
        m_DeviceMap->Sweep();
    } catch (const std::exception&) {
    }

    CCritSectionLock lock(&m_PendQue->GetLock(), true);
    for (CPackage* package = m_PendQue->GetHead(); package;) {
        // A package queued after `now` was read (on another thread) has waited no time at
        // all; the difference never wraps.
        const platform::SteadyTime queued = package->GetQueuedTime();
        const platform::Duration age = now > queued ? now - queued : platform::Duration::zero();
        if (age > ConfirmLimit(package->GetAttempt())) {
            CPackage* next = m_PendQue->DequePackage(package);
            package->SetAttempt(static_cast<std::uint8_t>(std::min<int>(package->GetAttempt() + 1, 255)));
            // Taken off before it is completed: its sender frees it as soon as it wakes.
            package->Complete(PackageResult::NoConfirm);
            package = next;
        } else {
            package = package->GetNext();
        }
    }
}
