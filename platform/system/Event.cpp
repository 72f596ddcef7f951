#include "platform/system/Event.h"

namespace platform {

void Event::Set()
{
    // Notified under the lock: a waiter that sees the event set may destroy it at once (a
    // sender frees its completed package), so Set must not touch it after unlocking.
    std::lock_guard lock(mutex_);
    set_ = true;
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
    if (mode_ == Mode::Auto)
        set_ = false;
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
