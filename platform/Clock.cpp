/*
 * Supplies the current time, sleeps and event waits, either from the system or from a counter that
 * moves only when told to. FakeClock keeps a steady and a system time that advance together under
 * one mutex, and its wait is a pretended sleep between two looks at the event.
 */
#include "platform/Clock.h"

#include <thread>

#include "platform/Event.h"

namespace platform {

SteadyTime RealClock::Now() const { return std::chrono::steady_clock::now(); }

SystemTime RealClock::SystemNow() const { return std::chrono::system_clock::now(); }

void RealClock::SleepFor(Duration d) { std::this_thread::sleep_for(d); }

bool RealClock::WaitFor(Event& event, Duration timeout) { return event.WaitFor(timeout); }

IClock& DefaultClock()
{
    static RealClock clock;
    return clock;
}

FakeClock::FakeClock(SteadyTime start, SystemTime systemStart) : now_(start), systemNow_(systemStart) {}

SteadyTime FakeClock::Now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

SystemTime FakeClock::SystemNow() const
{
    std::lock_guard lock(mutex_);
    return systemNow_;
}

void FakeClock::Advance(Duration d)
{
    std::lock_guard lock(mutex_);
    now_ += d;
    systemNow_ += std::chrono::duration_cast<SystemTime::duration>(d);
}

void FakeClock::SleepFor(Duration d)
{
    std::function<void(Duration)> hook;
    {
        std::lock_guard lock(mutex_);
        now_ += d;
        systemNow_ += std::chrono::duration_cast<SystemTime::duration>(d);
        slept_ += d;
        hook = hook_;
    }
    // Called on a copy after the lock is released, so that the hook can itself read or advance
    // this clock, or install another hook.
    if (hook)
        hook(d);
}

bool FakeClock::WaitFor(Event& event, Duration timeout)
{
    // An event that is already set costs no time: neither time moves and the hook is not called.
    if (event.TryWait())
        return true;
    SleepFor(timeout);
    // Whatever the hook (or another thread) did during the "wait" counts.
    return event.TryWait();
}

Duration FakeClock::Slept() const
{
    std::lock_guard lock(mutex_);
    return slept_;
}

void FakeClock::OnSleep(std::function<void(Duration)> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace platform
