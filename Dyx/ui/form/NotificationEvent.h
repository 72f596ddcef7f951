#pragma once
// Notifications reach the main form as Qt events posted to it: each event owns its envelope
// and record, so Qt frees both after delivery, or with the form when it goes first.

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "Dyx/executive/ports/NotificationSink.h"

class NotificationEvent final : public QEvent {
public:
    // The event type, registered with Qt once per process.
    static QEvent::Type EventType();

    explicit NotificationEvent(std::unique_ptr<DYX_WM_ENVELOPE> envelope);

    // Never null.
    const DYX_WM_ENVELOPE& Envelope() const { return *m_Envelope; }

private:
    std::unique_ptr<DYX_WM_ENVELOPE> m_Envelope;
};

// The form as the executive's notification window. Posting is allowed from any thread until
// Detach; afterwards every envelope is refused (and released with the call).
class CQtNotificationSink final : public INotificationSink {
public:
    explicit CQtNotificationSink(QObject* target) : m_Target(target) {}

    // Ids by name, the same for every sink of the process; never 0.
    std::uint32_t RegisterMessage(std::string_view name) override;
    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) override;

    // The target is going away; called on the GUI thread before it is destroyed.
    void Detach();

private:
    std::mutex m_Mutex;
    QObject* m_Target;
};

// A sink for `target` that stays valid for the rest of the process: a notification thread
// that outlives the form still posts into a detached sink, never into freed memory.
CQtNotificationSink& MakeLastingNotificationSink(QObject* target);
