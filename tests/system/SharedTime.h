#pragma once
// Time across the processes of a system run. The station's pauses (a DUT's reboot, a join,
// a reset) are counted, not slept: each one moves a shared offset forward, and every clock of
// the run reads real time plus that offset. The emulated devices in the fixture process see
// the pause pass at once, so a device that is silent for 4 s after its commit is back when
// the station's 4-s pause ends. The offset lives in a small file both processes map.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"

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

    platform::Duration Added() const;
    void Add(platform::Duration d);

private:
    explicit SharedPauses(std::int64_t* word) : m_Word(word) {}
    std::int64_t* m_Word;
};

// Real time plus the pauses taken so far (none without a shared file). Sleeps are counted by
// length and added to the offset; waits for events are real. The board check's 100-ms pause
// also takes a little real time, so that the board's answer has come in.
class PausedTimeClock final : public platform::IClock {
public:
    explicit PausedTimeClock(SharedPauses* pauses) : m_Pauses(pauses) {}

    platform::SteadyTime Now() const override;
    platform::SystemTime SystemNow() const override;
    void SleepFor(platform::Duration d) override;
    bool WaitFor(platform::Event& event, platform::Duration timeout) override;

    // The pauses by length.
    std::map<platform::Duration, std::uint64_t> Pauses() const;
    platform::Duration Total() const;
    // Called on the pausing thread after each pause is counted, with its length: a test acts
    // "while" the station pauses, holding the thread there until it has acted if need be.
    void OnSleep(std::function<void(platform::Duration)> hook);

private:
    SharedPauses* m_Pauses;
    platform::RealClock m_Real;
    mutable std::mutex m_Mutex;
    std::map<platform::Duration, std::uint64_t> m_Count;
    std::function<void(platform::Duration)> m_Hook;
};

}  // namespace systemfix
