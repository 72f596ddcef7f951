#pragma once
// The tests' clock: one platform::IClock whose time, sleeps and timed waits follow a policy
// given at construction, so that a test says in one line how time passes for the code under
// test.
//
// Time is fake time (from 1 h and the policy's systemStart) or the time of the clock it is
// `over` (real time: platform::DefaultClock(); the run's shared pauses; the form's clock over
// the run's), plus what this clock moved itself (Advance, advancing sleeps and waits,
// passed-on pauses, the advance on its own). Now and SystemNow move together.
//
// Policy:
//   sleep     Advance: a sleep moves the time by its length and returns at once.
//             Stay:    a sleep returns at once; the time stays (the test moves it).
//             Real:    a sleep really sleeps (a clock over real time).
//   alsoReal  the real time a sleep of a length takes besides (BoardAnswers, WireTime).
//   wait      what a timed wait does that its event does not end:
//             Advance: the time moves to its end at once; it returns false.
//             Brief:   it ends after at most 1 ms of real time; the time stays.
//             Real:    it really waits.
//   passOn    runs first on every sleep, on the sleeping thread, with its length; it may
//             wait. It passes the sleep on where else it is time: the clock the devices live
//             on (that clock's Pass: its time moves and its hook runs; it is not recorded
//             there), or the time this clock is over; it may leave out a sleep that is no
//             time of the devices.
//   systemStart  where fake wall-clock time begins; fake steady time begins at 1 h (a
//             clock `over` another reads that one's).
// The default, Policy{}, is fake time that sleeps and unsatisfied waits advance at once.
//
// Every sleep is recorded by its length (Sleeps in order, Pauses by length, Paused summed),
// and the time of the timed waits that ran out is summed (Waited; Slept is both together);
// RecordThisThread keeps to one thread's. The OnSleep hook runs on the sleeping thread after
// every sleep, and after every wait that moved the time, with the length.
//
// Gates, under any policy: waits of a held length end only by their event or by Step, so
// that a test decides when a bounded wait ends or a timer ticks (time stays); HoldUntil lets
// them end while a condition holds, each end moving the time by the length (the interval
// timer's ticks as the engine's only time).
//
// AdvanceOnItsOwn(true): a thread of the clock moves the time 5 ms per 200 µs of real time,
// so that a request nobody answers expires as it would in real time. With AdvanceOnlyWhen's
// condition (the station has nothing in flight), time moves only while it holds, so that a
// busy machine cannot expire a request whose answer is on its way; a condition that stays
// false (a capture that reads nothing) lets time move again after about 40 ms.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/system/Clock.h"
#include "platform/system/Event.h"

namespace testclock {

using namespace std::chrono_literals;
using platform::Duration;
using platform::SteadyTime;
using platform::SystemTime;

enum class Sleep { Advance, Stay, Real };
enum class Wait { Advance, Brief, Real };

// The cable check's 100-ms pause also takes 30 ms of real time, in which the board answers.
inline Duration BoardAnswers(Duration d) { return d == 100ms ? Duration(30ms) : Duration::zero(); }
// Up to 1 ms of real time per sleep, in which the frames on the wire arrive: the emulated
// devices answer in real time.
inline Duration WireTime(Duration d) { return std::min<Duration>(d, 1ms); }

struct Policy {
    const platform::IClock* over = nullptr;
    Sleep sleep = Sleep::Advance;
    std::function<Duration(Duration)> alsoReal = nullptr;
    Wait wait = Wait::Advance;
    std::function<void(Duration)> passOn = nullptr;
    SystemTime systemStart = SystemTime{} + std::chrono::hours(24 * 365 * 50);
};

class FakeClock final : public platform::IClock {
public:
    explicit FakeClock(Policy policy = {}) : m_Policy(std::move(policy)) {}
    ~FakeClock() override
    {
        m_End.store(true);
        if (m_Runner.joinable())
            m_Runner.join();
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    SteadyTime Now() const override { return (m_Policy.over ? m_Policy.over->Now() : kStart) + Moved(); }
    SystemTime SystemNow() const override
    {
        return (m_Policy.over ? m_Policy.over->SystemNow() : m_Policy.systemStart)
            + std::chrono::duration_cast<SystemTime::duration>(Moved());
    }

    void SleepFor(Duration d) override
    {
        if (Recorded()) {
            std::lock_guard lock(m_Mutex);
            m_Sleeps.push_back(d);
        }
        if (m_Policy.passOn)
            m_Policy.passOn(d);
        if (m_Policy.sleep == Sleep::Advance)
            Move(d);
        else if (m_Policy.sleep == Sleep::Real)
            std::this_thread::sleep_for(d);
        if (m_Policy.alsoReal)
            std::this_thread::sleep_for(m_Policy.alsoReal(d));
        RunHook(d);
    }

    bool WaitFor(platform::Event& event, Duration timeout) override
    {
        if (const std::optional<bool> held = HeldWait(event, timeout))
            return *held;
        switch (m_Policy.wait) {
        case Wait::Advance:
            if (event.TryWait())
                return true;
            WaitedOut(timeout);
            // Whatever the hook (or another thread) did during the "wait" counts.
            return event.TryWait();
        case Wait::Brief:
            return event.WaitFor(std::min<Duration>(timeout, 1ms));
        case Wait::Real:
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        if (event.WaitFor(timeout))
            return true;
        NoteWait(std::chrono::steady_clock::now() - start);
        return false;
    }

    int WaitForAny(std::span<platform::Event* const> events, SteadyTime deadline) override
    {
        switch (m_Policy.wait) {
        case Wait::Advance: {
            if (const int found = FirstSet(events); found != kTimedOut)
                return found;
            if (const SteadyTime now = Now(); deadline > now)
                WaitedOut(deadline - now);
            return FirstSet(events);
        }
        case Wait::Brief:
            return IClock::WaitForAny(events, deadline);
        case Wait::Real:
            break;
        }
        // In real slices of at most 1 ms, so that a pause another thread adds to the time
        // ends the wait as soon as the deadline has passed.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (const int found = FirstSet(events); found != kTimedOut)
                return found;
            const SteadyTime now = Now();
            if (now >= deadline) {
                NoteWait(std::chrono::steady_clock::now() - start);
                return kTimedOut;
            }
            const Duration slice = std::min<Duration>(deadline - now, 1ms);
            const int found = platform::DefaultClock().WaitForAny(events, platform::DefaultClock().Now() + slice);
            if (found != kTimedOut)
                return found;
        }
    }

    void Advance(Duration d) { Move(d); }
    // Time passes as it does for devices through a pause that another clock's passOn passes
    // on here: it moves, and the hook runs; it is no sleep of this clock.
    void Pass(Duration d)
    {
        Move(d);
        RunHook(d);
    }
    void OnSleep(std::function<void(Duration)> hook)
    {
        std::lock_guard lock(m_Mutex);
        m_Hook = std::move(hook);
    }

    std::vector<Duration> Sleeps() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Sleeps;
    }
    std::map<Duration, std::uint64_t> Pauses() const
    {
        std::lock_guard lock(m_Mutex);
        std::map<Duration, std::uint64_t> count;
        for (Duration d : m_Sleeps)
            ++count[d];
        return count;
    }
    Duration Paused() const
    {
        std::lock_guard lock(m_Mutex);
        Duration total{};
        for (Duration d : m_Sleeps)
            total += d;
        return total;
    }
    Duration Waited() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Waited;
    }
    Duration Slept() const { return Paused() + Waited(); }
    void ClearSleeps()
    {
        std::lock_guard lock(m_Mutex);
        m_Sleeps.clear();
        m_Waited = Duration::zero();
    }
    // From now on only the calling thread's sleeps and waits are recorded, from none.
    void RecordThisThread()
    {
        std::lock_guard lock(m_Mutex);
        m_Recorded = std::this_thread::get_id();
        m_Sleeps.clear();
        m_Waited = Duration::zero();
    }

    void Hold(Duration length) { HoldUntil(length, nullptr); }
    // Lets one held wait of this length end as a time-out and returns once its thread is
    // back in its next wait; false when that did not happen within the bound, or when no
    // wait of this length is held.
    bool Step(Duration length)
    {
        std::unique_lock lock(m_Mutex);
        const auto it = m_Gates.find(length.count());
        if (it == m_Gates.end())
            return false;
        Gate& g = it->second;
        const std::uint64_t target = ++g.granted;
        return m_Changed.wait_for(lock, kStepBound, [&] { return g.done >= target; });
    }
    // Waits of this length end by their event, by Step, or while `due` holds (asked on the
    // waiting thread every 200 µs), moving the time by their length.
    void HoldUntil(Duration length, std::function<bool()> due)
    {
        std::lock_guard lock(m_Mutex);
        m_Gates[length.count()].due = std::move(due);
    }
    // The held waits of this length that ended as time-outs.
    std::uint64_t TimeOuts(Duration length) const
    {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Gates.find(length.count());
        return it == m_Gates.end() ? 0 : it->second.consumed;
    }

    void AdvanceOnItsOwn(bool on)
    {
        std::lock_guard lock(m_RunMutex);
        m_RunOn = on;
        if (on && !m_Runner.joinable())
            m_Runner = std::thread([this] { RunOnItsOwn(); });
    }
    // Returns once no call of the previous condition is under way: a test switches it off
    // before what it looks at goes away.
    void AdvanceOnlyWhen(std::function<bool()> idle)
    {
        std::lock_guard lock(m_RunMutex);
        m_Idle = std::move(idle);
    }

private:
    static constexpr SteadyTime kStart = SteadyTime{} + 1h;
    static constexpr auto kStepBound = 5s;
    static constexpr int kBusyLooks = 200;

    struct Gate {
        std::function<bool()> due;
        std::uint64_t granted = 0;
        std::uint64_t consumed = 0;
        std::uint64_t done = 0;
    };

    static int FirstSet(std::span<platform::Event* const> events)
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i]->TryWait())
                return static_cast<int>(i);
        return kTimedOut;
    }

    Duration Moved() const { return Duration(m_Moved.load()); }
    void Move(Duration d) { m_Moved.fetch_add(d.count()); }
    // A wait that ran out by moving the time its length `d`.
    void WaitedOut(Duration d)
    {
        Move(d);
        NoteWait(d);
        RunHook(d);
    }

    bool Recorded() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Recorded == std::thread::id() || m_Recorded == std::this_thread::get_id();
    }
    void NoteWait(Duration d)
    {
        if (!Recorded())
            return;
        std::lock_guard lock(m_Mutex);
        m_Waited += d;
    }
    void RunHook(Duration d)
    {
        std::function<void(Duration)> hook;
        {
            std::lock_guard lock(m_Mutex);
            hook = m_Hook;
        }
        if (hook)
            hook(d);
    }

    // The outcome of a wait of a held length; nothing when the length is not held.
    std::optional<bool> HeldWait(platform::Event& event, Duration timeout)
    {
        Gate* gate;
        std::function<bool()> due;
        {
            std::lock_guard lock(m_Mutex);
            const auto it = m_Gates.find(timeout.count());
            if (it == m_Gates.end())
                return std::nullopt;
            gate = &it->second;
            // The waiter is back: whatever followed the passes it took is done.
            gate->done = gate->consumed;
            m_Changed.notify_all();
            due = gate->due;
        }
        for (;;) {
            if (event.WaitFor(200us))
                return true;
            if (due && due()) {
                {
                    std::lock_guard lock(m_Mutex);
                    ++gate->consumed;
                }
                WaitedOut(timeout);
                return false;
            }
            std::lock_guard lock(m_Mutex);
            if (gate->granted > gate->consumed) {
                ++gate->consumed;
                return false;
            }
        }
    }

    void RunOnItsOwn()
    {
        int busy = 0;
        while (!m_End.load()) {
            {
                std::lock_guard lock(m_RunMutex);
                if (m_RunOn && (!m_Idle || m_Idle() || ++busy > kBusyLooks)) {
                    Move(5ms);
                    busy = 0;
                }
            }
            std::this_thread::sleep_for(200us);
        }
    }

    const Policy m_Policy;
    std::atomic<Duration::rep> m_Moved{0};

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Duration> m_Sleeps;
    Duration m_Waited{};
    std::thread::id m_Recorded;
    std::function<void(Duration)> m_Hook;
    std::map<Duration::rep, Gate> m_Gates;

    std::mutex m_RunMutex;
    bool m_RunOn = false;
    std::function<bool()> m_Idle;
    std::atomic<bool> m_End{false};
    std::thread m_Runner;
};

}  // namespace testclock
