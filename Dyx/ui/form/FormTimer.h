#pragma once
// The waits of the main form's steps, on the GUI thread's event loop: the form never sleeps.
// One call at a time is pending; it is made once the form's clock has moved on by its delay.
// The station's timer is a Qt timer read against the clock; tests step a fake clock instead.

#include <functional>
#include <memory>

#include "platform/system/Clock.h"

class IFormTimer {
public:
    virtual ~IFormTimer() = default;
    // Calls `due` once, from the event loop, when `delay` has passed on the form's clock. A
    // call still pending is dropped.
    virtual void Start(platform::Duration delay, std::function<void()> due) = 0;
    // Drops the pending call, if any.
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// A Qt timer armed for the time left on `clock` and armed again when the clock has not yet
// reached the deadline (a clock that runs slower than the wall, or a timer that fired early).
std::unique_ptr<IFormTimer> MakeFormTimer(platform::IClock& clock);
