/*
 * Hands work to the GUI thread as a queued call and blocks the caller until the work has ended,
 * was dropped or failed to start in time. Both sides share a Handover, whose m_Ran flag settles
 * who claims the work.
 */
#include "Dyx/ui/GuiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "platform/Event.h"

bool IsGuiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace gui_detail {
namespace {

struct Handover {
    platform::Event m_Started{platform::Event::Mode::Manual};
    platform::Event m_Finished{platform::Event::Mode::Manual};
    std::atomic<bool> m_Cancelled{false};
    std::atomic<bool> m_Ran{false};
};

// Sets the finished event when the queued call is destroyed, whether it ran or Qt dropped it
// with the application.
struct FinishOnDestroy {
    std::shared_ptr<Handover> m_State;
    ~FinishOnDestroy()
    {
        if (!m_State)
            return;
        m_State->m_Started.Set();
        m_State->m_Finished.Set();
    }
};

}  // namespace

bool RunOnGuiThread(std::function<void()> work, platform::IClock& clock,
                    std::optional<platform::Duration> startTimeout)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Queueing from the GUI thread itself would wait for a call that this very wait keeps from
    // running.
    if (IsGuiThread()) {
        work();
        return true;
    }
    auto state = std::make_shared<Handover>();
    auto guard = std::make_shared<FinishOnDestroy>();
    guard->m_State = state;
    QMetaObject::invokeMethod(
        app,
        [state, guard, work = std::move(work)]() mutable {
            // Claims the work unless the waiter gave up on it first.
            bool expected = false;
            if (!state->m_Ran.compare_exchange_strong(expected, true))
                return;
            state->m_Started.Set();
            work();
        },
        Qt::QueuedConnection);
    // Leaves the queued call as the guard's owner; a reference kept here would hold back the
    // finished event and the wait below would never end.
    guard.reset();
    if (startTimeout && !clock.WaitFor(state->m_Started, *startTimeout)) {
        bool expected = false;
        // Claiming the flag makes the queued call return without working. If the call claimed it
        // first, the work has begun and is waited for without limit.
        if (state->m_Ran.compare_exchange_strong(expected, true)) {
            state->m_Cancelled = true;
            return false;
        }
    }
    state->m_Finished.Wait();
    return state->m_Ran.load() && !state->m_Cancelled.load();
}

}  // namespace gui_detail
