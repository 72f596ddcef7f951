#pragma once
// A signal between threads: manual reset (stays set until Reset) or auto reset
// (one successful wait consumes it).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

class Event {
public:
    enum class Mode { Manual, Auto };

    explicit Event(Mode mode, bool initiallySet = false) : mode_(mode), set_(initiallySet), setHint_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until set; true when it was set, false when the time-out passed first.
    bool WaitFor(std::chrono::steady_clock::duration timeout);
    void Wait();
    // Spins for at most `budget` (a pause between looks) until the event is set, and takes it
    // as TryWait does: for a waiter whose event is usually set within microseconds, where being
    // woken from a block costs more than the wait. False when the budget ran out; block then.
    bool SpinFor(std::chrono::steady_clock::duration budget);
    // The same, doing `betweenLooks` after each look that found the event not set, in place of
    // the pause: work the waiter may do itself while it waits (a sender reading its confirm).
    // It returns true when it did some, and the event is looked at again at once; false to
    // pause. The budget is checked after every look.
    bool SpinFor(std::chrono::steady_clock::duration budget, const std::function<bool()>& betweenLooks);
    // Takes the event if it is set, without waiting.
    bool TryWait();

    // Someone waiting for any of several events: every Set of an event it is attached to
    // marks it and wakes it.
    struct Watcher {
        std::mutex mutex;
        std::condition_variable cv;
        bool signalled = false;
    };
    // While attached, Set also signals the watcher; Detach returns once no Set touches it.
    void Attach(Watcher* watcher);
    void Detach(Watcher* watcher);

private:
    bool TakeLocked();

    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
    // set_ for SpinFor's looks without the lock; written under the lock beside set_.
    std::atomic<bool> setHint_;
    std::vector<Watcher*> watchers_;
};

// Waits without time limit until one of the events is set: its position in the list (taken,
// as by Wait). Events already set are found without waiting, the first one listed first.
int WaitForAnyEvent(std::span<Event* const> events);

}  // namespace platform
