#pragma once
// Time across the processes of a system run. The station's pauses (a DUT's reboot, a join,
// a reset) are counted, not slept: each one moves a shared offset forward, and every clock of
// the run reads real time plus that offset. The emulated devices in the fixture process see
// the pause pass at once, so a device that is silent for 4 s after its commit is back when
// the station's 4-s pause ends. The offset lives in a small file both processes map.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"

namespace systemfix {

// Real time plus the pauses taken so far, in either process. A pause is counted, not slept:
// SleepFor adds its length to the shared offset and returns at once; waits for events are real.
class SharedPauses final : public platform::IClock {
public:
    // Creates the file (8 zero bytes) and maps it; throws std::runtime_error naming the file.
    static std::unique_ptr<SharedPauses> Create(const std::string& path);
    // Maps an existing file.
    static std::unique_ptr<SharedPauses> Open(const std::string& path);
    ~SharedPauses() override;
    SharedPauses(const SharedPauses&) = delete;
    SharedPauses& operator=(const SharedPauses&) = delete;

    platform::SteadyTime Now() const override { return platform::DefaultClock().Now() + Taken(); }
    platform::SystemTime SystemNow() const override
    {
        return platform::DefaultClock().SystemNow()
            + std::chrono::duration_cast<platform::SystemTime::duration>(Taken());
    }
    void SleepFor(platform::Duration d) override { Word().fetch_add(d.count()); }
    bool WaitFor(platform::Event& event, platform::Duration timeout) override
    {
        return platform::DefaultClock().WaitFor(event, timeout);
    }

private:
    explicit SharedPauses(std::int64_t* word) : m_Word(word) {}
    // The mapped offset, in Duration ticks; only ever read and added to atomically.
    std::atomic_ref<std::int64_t> Word() const { return std::atomic_ref<std::int64_t>(*m_Word); }
    platform::Duration Taken() const { return platform::Duration(Word().load()); }

    std::int64_t* m_Word;
};

// The run's clock: over the shared pauses, its sleeps recorded by length and passed on there
// (this clock's own time stays: it is the shared offset that moves); waits for events are
// real. The board check's 100-ms pause also takes a little real time, so that the board's
// answer has come in. Without a shared file (a fixture started on its own) time is real and
// sleeps are slept.
inline testclock::Policy RunTime(SharedPauses* pauses)
{
    if (!pauses)
        return {.over = &platform::DefaultClock(), .sleep = testclock::Sleep::Real, .wait = testclock::Wait::Real};
    return {.over = pauses,
            .sleep = testclock::Sleep::Stay,
            .alsoReal = testclock::BoardAnswers,
            .wait = testclock::Wait::Real,
            .passOn = [pauses](platform::Duration d) { pauses->SleepFor(d); }};
}

}  // namespace systemfix
