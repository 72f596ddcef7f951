#include "platform/Event.h"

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

}  // namespace platform
