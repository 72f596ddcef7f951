/*
 * Keeps one pending call and its deadline on the given clock. The Qt timer only decides when to
 * look at that clock again: each timeout either makes the call or arms for the time left.
 */
#include "Dyx/ui/form/FormTimer.h"

#include <QTimer>

namespace {

class CClockTimer final : public IFormTimer {
public:
    explicit CClockTimer(platform::IClock& clock) : m_Clock(clock)
    {
        m_Timer.setSingleShot(true);
        m_Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { OnTimeout(); });
    }

    void Start(platform::Duration delay, std::function<void()> due) override
    {
        m_Due = std::move(due);
        m_Deadline = m_Clock.Now() + delay;
        Arm();
    }
    void Stop() override
    {
        m_Timer.stop();
        m_Due = nullptr;
    }
    bool IsActive() const override { return static_cast<bool>(m_Due); }

private:
    void Arm()
    {
        // Rounded up, since 0.4 ms cut to 0 would make the timer fire again and again until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_Deadline - m_Clock.Now());
        m_Timer.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
    }
    void OnTimeout()
    {
        if (!m_Due)
            return;
        if (m_Clock.Now() < m_Deadline) {
            Arm();
            return;
        }
        // The call may start the next wait.
        std::function<void()> due = std::move(m_Due);
        // Emptied before the call, so that IsActive is false inside it and a wait started there is
        // not wiped afterwards.
        m_Due = nullptr;
        due();
    }

    platform::IClock& m_Clock;
    QTimer m_Timer;
    std::function<void()> m_Due;
    platform::SteadyTime m_Deadline{};
};

}  // namespace

std::unique_ptr<IFormTimer> MakeFormTimer(platform::IClock& clock) { return std::make_unique<CClockTimer>(clock); }
