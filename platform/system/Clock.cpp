/*
 * Reads the system clocks and waits for events, one or several at once. Both WaitForAny versions
 * take the first set event through FirstSet and otherwise block: the base version in short slices
 * on the first event, RealClock on one Watcher attached to the whole list.
 */
#include "platform/system/Clock.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/system/Event.h"

namespace platform {

SteadyTime RealClock::Now() const { return std::chrono::steady_clock::now(); }

SystemTime RealClock::SystemNow() const { return std::chrono::system_clock::now(); }

void RealClock::SleepFor(Duration d) { std::this_thread::sleep_for(d); }

bool RealClock::WaitFor(Event& event, Duration timeout) { return event.WaitFor(timeout); }

namespace {

int FirstSet(std::span<Event* const> events)
{
    // Stops at the first hit, since TryWait consumes an auto-reset event; later set events stay
    // set for another call.
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]->TryWait())
            return static_cast<int>(i);
    return IClock::kTimedOut;
}

}  // namespace

int IClock::WaitForAny(std::span<Event* const> events, SteadyTime deadline)
{
    for (;;) {
        if (const int found = FirstSet(events); found != kTimedOut)
            return found;
        const SteadyTime now = Now();
        if (now >= deadline || events.empty())
            return kTimedOut;
        // WaitFor blocks on events[0] alone, so the slice bounds how late a Set of another event
        // is noticed.
        const Duration slice = std::min<Duration>(deadline - now, std::chrono::milliseconds(1));
        if (WaitFor(*events[0], slice))
            return 0;
    }
}

int RealClock::WaitForAny(std::span<Event* const> events, SteadyTime deadline)
{
    Event::Watcher watcher;
    for (Event* e : events)
        e->Attach(&watcher);
    int found = kTimedOut;
    for (;;) {
        found = FirstSet(events);
        if (found != kTimedOut)
            break;
        std::unique_lock lock(watcher.mutex);
        // A Set between the look above and this wait has marked the watcher.
        if (!watcher.cv.wait_until(lock, deadline, [&] { return watcher.signalled; })) {
            // Set locks the event, then the watcher; calling TryWait with the watcher still locked
            // would reverse that order and could deadlock.
            lock.unlock();
            found = FirstSet(events);
            break;
        }
        watcher.signalled = false;
    }
    for (Event* e : events)
        e->Detach(&watcher);
    return found;
}

IClock& DefaultClock()
{
    static RealClock clock;
    return clock;
}

}  // namespace platform
