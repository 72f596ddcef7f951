#include "platform/system/Event.h"

#include "platform/system/CpuRelax.h"

namespace platform {

void Event::Set()
{
    // Notified under the lock: a waiter that sees the event set may destroy it at once (a
    // sender frees its completed package), so Set must not touch it after unlocking.
    std::lock_guard lock(mutex_);
    set_ = true;
    setHint_.store(true, std::memory_order_release);
    if (mode_ == Mode::Manual)
        cv_.notify_all();
    else
        cv_.notify_one();
    for (Watcher* w : watchers_) {
        std::lock_guard watcherLock(w->mutex);
        w->signalled = true;
        w->cv.notify_all();
    }
}

void Event::Attach(Watcher* watcher)
{
    std::lock_guard lock(mutex_);
    watchers_.push_back(watcher);
}

void Event::Detach(Watcher* watcher)
{
    std::lock_guard lock(mutex_);
    std::erase(watchers_, watcher);
}

void Event::Reset()
{
    std::lock_guard lock(mutex_);
    set_ = false;
    setHint_.store(false, std::memory_order_relaxed);
}

bool Event::IsSet() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::TakeLocked()
{
    if (!set_)
        return false;
    if (mode_ == Mode::Auto) {
        set_ = false;
        setHint_.store(false, std::memory_order_relaxed);
    }
    return true;
}

bool Event::WaitFor(std::chrono::steady_clock::duration timeout)
{
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return set_; }))
        return false;
    return TakeLocked();
}

void Event::Wait()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    TakeLocked();
}

bool Event::SpinFor(std::chrono::steady_clock::duration budget) { return SpinFor(budget, nullptr); }

bool Event::SpinFor(std::chrono::steady_clock::duration budget, const std::function<bool()>& betweenLooks)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (unsigned look = 0;; ++look) {
        if (setHint_.load(std::memory_order_acquire)) {
            // Set holds the lock a moment longer for its notify: wait for it to let go here,
            // as blocking on the lock would cost the wake this spin is for. Taking the lock
            // also means Set is done with the event before the caller may destroy it.
            while (!mutex_.try_lock())
                CpuRelax();
            std::lock_guard lock(mutex_, std::adopt_lock);
            if (TakeLocked())
                return true;
        }
        // A bare pause is tens of nanoseconds: then the clock is read every few dozen looks.
        if ((betweenLooks || look % 32 == 0) && std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!betweenLooks || !betweenLooks())
            CpuRelax();
    }
}

bool Event::TryWait()
{
    std::lock_guard lock(mutex_);
    return TakeLocked();
}

int WaitForAnyEvent(std::span<Event* const> events)
{
    Event::Watcher watcher;
    for (Event* e : events)
        e->Attach(&watcher);
    int found = -1;
    while (found < 0 && !events.empty()) {
        for (std::size_t i = 0; i < events.size() && found < 0; ++i)
            if (events[i]->TryWait())
                found = static_cast<int>(i);
        if (found >= 0)
            break;
        std::unique_lock lock(watcher.mutex);
        // A Set between the look above and this wait has marked the watcher.
        watcher.cv.wait(lock, [&] { return watcher.signalled; });
        watcher.signalled = false;
    }
    for (Event* e : events)
        e->Detach(&watcher);
    return found;
}

}  // namespace platform
