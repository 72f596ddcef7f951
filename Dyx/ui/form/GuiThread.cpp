#include "Dyx/ui/form/GuiThread.h"

#include <QCoreApplication>
#include <QThread>
#include <array>
#include <atomic>
#include <mutex>

#include "platform/system/Event.h"

bool IsGuiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

std::mutex g_RefusalMutex;
int g_Refusals = 0;

// Set while the GUI thread refuses work.
platform::Event& Refusing()
{
    static platform::Event refusing(platform::Event::Mode::Manual);
    return refusing;
}

}  // namespace

CRefusedGuiWork::CRefusedGuiWork()
{
    std::lock_guard lock(g_RefusalMutex);
    if (g_Refusals++ == 0)
        Refusing().Set();
}

CRefusedGuiWork::~CRefusedGuiWork()
{
    std::lock_guard lock(g_RefusalMutex);
    if (--g_Refusals == 0)
        Refusing().Reset();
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
    if (IsGuiThread()) {
        work();
        return true;
    }
    if (Refusing().IsSet())
        return false;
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
    guard.reset();
    // Until the GUI thread begins the work: bounded by the start limit, ended by a refusal.
    const std::array<platform::Event*, 2> begun{&state->m_Started, &Refusing()};
    const int first = startTimeout ? clock.WaitForAny(begun, clock.Now() + *startTimeout)
                                   : platform::WaitForAnyEvent(begun);
    if (first != 0) {
        bool expected = false;
        if (state->m_Ran.compare_exchange_strong(expected, true)) {
            state->m_Cancelled = true;
            return false;
        }
    }
    state->m_Finished.Wait();
    return state->m_Ran.load() && !state->m_Cancelled.load();
}

}  // namespace gui_detail
