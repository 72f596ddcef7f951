#pragma once
// A signal between threads: manual reset (stays set until Reset) or auto reset
// (one successful wait consumes it).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
public:
    enum class Mode { Manual, Auto };

    explicit Event(Mode mode, bool initiallySet = false) : mode_(mode), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until set; true when it was set, false when the time-out passed first.
    bool WaitFor(std::chrono::steady_clock::duration timeout);
    void Wait();
    // Takes the event if it is set, without waiting.
    bool TryWait();

private:
    bool TakeLocked();

    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

}  // namespace platform
