#pragma once
// Time across the processes of a system run. The station's pauses (a DUT's reboot, a join,
// a reset) are counted, not slept: each one moves a shared offset forward, and every clock of
// the run reads real time plus that offset. The emulated devices in the fixture process see
// the pause pass at once, so a device that is silent for 4 s after its commit is back when
// the station's 4-s pause ends. The offset lives in a small file both processes map.

#include <cstdint>
#include <memory>
#include <string>

#include "support/clock/FakeClock.h"

namespace systemfix {

class SharedPauses {
public:
    // Creates the file (8 zero bytes) and maps it; throws std::runtime_error naming the file.
    static std::unique_ptr<SharedPauses> Create(const std::string& path);
    // Maps an existing file.
    static std::unique_ptr<SharedPauses> Open(const std::string& path);
    ~SharedPauses();
    SharedPauses(const SharedPauses&) = delete;
    SharedPauses& operator=(const SharedPauses&) = delete;

    // The mapped offset, in Duration ticks; only ever read and added to atomically.
    std::int64_t* Word() const { return m_Word; }

private:
    explicit SharedPauses(std::int64_t* word) : m_Word(word) {}
    std::int64_t* m_Word;
};

// The run's clock: real time plus the pauses taken so far, in either process. Sleeps are
// recorded by length and added to the shared offset; waits for events are real. The board
// check's 100-ms pause also takes a little real time, so that the board's answer has come in.
// Without a shared file (a fixture started on its own) time is real and sleeps are slept.
inline testclock::Policy RunTime(SharedPauses* pauses)
{
    if (!pauses)
        return {.over = &platform::DefaultClock(), .sleep = testclock::Sleep::Real, .wait = testclock::Wait::Real};
    return {.over = &platform::DefaultClock(),
            .sleep = testclock::Sleep::Advance,
            .alsoReal = testclock::BoardAnswers,
            .wait = testclock::Wait::Real,
            .offset = pauses->Word()};
}

}  // namespace systemfix
