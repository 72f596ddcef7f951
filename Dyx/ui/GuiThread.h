#pragma once
// Running a piece of work on the GUI thread from any thread, and waiting for its result.

#include <functional>
#include <memory>
#include <optional>

#include "platform/Clock.h"

// True on the thread of the application object (false when there is none).
bool IsGuiThread();

namespace gui_detail {
// Runs `work` on the GUI thread (at once when called there). Returns false when it did not
// run: there is no application, the application went away first, or the GUI thread did not
// begin it within `startTimeout` (the work is then dropped and never runs).
bool RunOnGuiThread(std::function<void()> work, platform::IClock& clock,
                    std::optional<platform::Duration> startTimeout);
}  // namespace gui_detail

template <class T>
std::optional<T> RunOnGuiThread(std::function<T()> work, platform::IClock& clock,
                                 std::optional<platform::Duration> startTimeout = std::nullopt)
{
    auto result = std::make_shared<std::optional<T>>();
    bool ran = gui_detail::RunOnGuiThread([work = std::move(work), result] { *result = work(); }, clock,
                                          startTimeout);
    if (!ran)
        return std::nullopt;
    return std::move(*result);
}
