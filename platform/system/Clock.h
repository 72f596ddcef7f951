#pragma once
// Time as the station sees it. Everything that waits or sleeps goes through an IClock so
// that tests can run 300 ms, 3 s and 60 s waits instantly on a fake clock of their own.

#include <chrono>
#include <span>

namespace platform {

class Event;

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using SystemTime = std::chrono::system_clock::time_point;

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic time for intervals and time-outs.
    virtual SteadyTime Now() const = 0;
    // Wall-clock time, only for time stamps in logs and file names.
    virtual SystemTime SystemNow() const = 0;
    virtual void SleepFor(Duration d) = 0;
    // Waits for the event at most `timeout`; true when the event was taken.
    virtual bool WaitFor(Event& event, Duration timeout) = 0;
    // Waits until one of the events is set or the clock reaches `deadline`: the position of
    // the first set event in the list (taken, as by WaitFor), or kTimedOut. Events already
    // set are found without waiting. This default polls the first event in short waits.
    static constexpr int kTimedOut = -1;
    virtual int WaitForAny(std::span<Event* const> events, SteadyTime deadline);
};

class RealClock final : public IClock {
public:
    SteadyTime Now() const override;
    SystemTime SystemNow() const override;
    void SleepFor(Duration d) override;
    bool WaitFor(Event& event, Duration timeout) override;
    int WaitForAny(std::span<Event* const> events, SteadyTime deadline) override;
};

// The process-wide real clock.
IClock& DefaultClock();

}  // namespace platform
