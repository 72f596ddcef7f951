#pragma once
// Running a piece of work on the GUI thread from any thread, and waiting for its result.

#include <functional>
#include <memory>
#include <optional>

#include "platform/system/Clock.h"

// True on the thread of the application object (false when there is none).
bool IsGuiThread();

// While one of these lives, the GUI thread takes no work from other threads: work that has
// not begun is dropped and its caller's wait ends unanswered at once, and new work is
// refused. The GUI thread holds one while it waits for the station's workers to end (it
// would never come back to their questions), so that no worker waits for it for ever.
class CRefusedGuiWork {
public:
    CRefusedGuiWork();
    ~CRefusedGuiWork();
    CRefusedGuiWork(const CRefusedGuiWork&) = delete;
    CRefusedGuiWork& operator=(const CRefusedGuiWork&) = delete;
};

namespace gui_detail {
// Runs `work` on the GUI thread (at once when called there); the caller waits for it on an
// event. Returns false when it did not run: there is no application, the application went
// away first, the GUI thread refused work (CRefusedGuiWork) before it began, or it did not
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
