#pragma once
// Real time and real waits; sleeps are recorded and return at once. For tests on real
// networks, where time-outs must be real but the station's pauses would only slow them.

#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace enginefix {

class RecordingSleeper final : public platform::IClock {
public:
    platform::SteadyTime Now() const override { return m_Real.Now(); }
    platform::SystemTime SystemNow() const override { return m_Real.SystemNow(); }
    bool WaitFor(platform::Event& event, platform::Duration timeout) override { return m_Real.WaitFor(event, timeout); }
    void SleepFor(platform::Duration d) override
    {
        std::lock_guard lock(m_Mutex);
        m_Sleeps.push_back(d);
    }
    std::vector<platform::Duration> Sleeps() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Sleeps;
    }
    void ClearSleeps()
    {
        std::lock_guard lock(m_Mutex);
        m_Sleeps.clear();
    }

private:
    platform::RealClock m_Real;
    mutable std::mutex m_Mutex;
    std::vector<platform::Duration> m_Sleeps;
};

}  // namespace enginefix
