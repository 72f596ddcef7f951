#pragma once
// A clock for tests that run threads of the station (the packet engine, the executive) on
// engine time that only the test moves.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "support/Eventually.h"

namespace enginefix {

using platform::Duration;

// Engine time for the tests. Time moves only by Advance. Sleeps are recorded and return at
// once (time stays, so a pause never expires a pending package by itself). A timed wait ends
// by its event, or else after at most 1 ms of real time as a time-out; waits of a held length
// end only by their event or when Step lets one of them end, so that a test decides exactly
// when the read thread's bounded wait ends (10 ms waits) or the interval timer ticks (100 ms
// waits).
class EngineClock final : public platform::IClock {
public:
    platform::SteadyTime Now() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_Now;
    }
    platform::SystemTime SystemNow() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_SystemNow;
    }
    void Advance(Duration d)
    {
        std::lock_guard lock(m_Mutex);
        m_Now += d;
        m_SystemNow += std::chrono::duration_cast<platform::SystemTime::duration>(d);
    }

    void SleepFor(Duration d) override
    {
        std::function<void(Duration)> hook;
        {
            std::lock_guard lock(m_Mutex);
            m_Sleeps.push_back(d);
            hook = m_OnSleep;
        }
        if (hook)
            hook(d);
    }
    std::vector<Duration> Sleeps() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Sleeps;
    }
    void ClearSleeps()
    {
        std::lock_guard lock(m_Mutex);
        m_Sleeps.clear();
    }
    // Runs on the sleeper's thread inside every sleep.
    void OnSleep(std::function<void(Duration)> hook)
    {
        std::lock_guard lock(m_Mutex);
        m_OnSleep = std::move(hook);
    }

    bool WaitFor(platform::Event& event, Duration timeout) override
    {
        bool held;
        {
            std::lock_guard lock(m_Mutex);
            Gate& g = m_Gates[timeout.count()];
            // The waiter is back: whatever followed the passes it took is done.
            g.done = g.consumed;
            m_Changed.notify_all();
            held = g.held;
        }
        if (!held)
            return event.WaitFor(std::min<Duration>(timeout, 1ms));
        for (;;) {
            if (event.WaitFor(200us))
                return true;
            std::lock_guard lock(m_Mutex);
            Gate& g = m_Gates[timeout.count()];
            if (g.granted > g.consumed) {
                ++g.consumed;
                return false;
            }
        }
    }

    void Hold(Duration waitLength)
    {
        std::lock_guard lock(m_Mutex);
        m_Gates[waitLength.count()].held = true;
    }
    // Lets one held wait of this length end as a time-out and returns once its thread is
    // back in its next wait; false when that did not happen within the bound.
    bool Step(Duration waitLength)
    {
        std::unique_lock lock(m_Mutex);
        Gate& g = m_Gates[waitLength.count()];
        const std::uint64_t target = ++g.granted;
        return m_Changed.wait_for(lock, kBound, [&] { return g.done >= target; });
    }

private:
    struct Gate {
        bool held = false;
        std::uint64_t granted = 0;
        std::uint64_t consumed = 0;
        std::uint64_t done = 0;
    };

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    platform::SteadyTime m_Now = platform::SteadyTime{} + std::chrono::hours(1);
    platform::SystemTime m_SystemNow = platform::SystemTime{} + std::chrono::hours(24 * 365 * 50);
    std::vector<Duration> m_Sleeps;
    std::function<void(Duration)> m_OnSleep;
    std::map<Duration::rep, Gate> m_Gates;
};

}  // namespace enginefix
