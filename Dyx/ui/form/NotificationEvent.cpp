/*
 * Carries envelopes from the threads that post them to the form: Post wraps each envelope in a
 * NotificationEvent and queues it with Qt, which delivers it later on the target's own thread.
 * Post and Detach take the same mutex, so once Detach has returned no further event is queued for
 * the target.
 */
#include "Dyx/ui/form/NotificationEvent.h"

#include <QCoreApplication>
#include <map>
#include <string>
#include <vector>

QEvent::Type NotificationEvent::EventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

NotificationEvent::NotificationEvent(std::unique_ptr<DYX_WM_ENVELOPE> envelope)
    : QEvent(EventType()), m_Envelope(std::move(envelope))
{
}

std::uint32_t CQtNotificationSink::RegisterMessage(std::string_view name)
{
    // Registered message ids begin where the window system's do.
    static std::mutex mutex;
    static std::map<std::string, std::uint32_t, std::less<>> ids;
    std::lock_guard lock(mutex);
    auto found = ids.find(name);
    if (found != ids.end())
        return found->second;
    // No id is ever removed, so the map's size is the next free offset: the first name gets
    // 0xC000, the second 0xC001.
    auto id = static_cast<std::uint32_t>(0xC000 + ids.size());
    ids.emplace(std::string(name), id);
    return id;
}

bool CQtNotificationSink::Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope)
{
    if (!envelope)
        return false;
    std::lock_guard lock(m_Mutex);
    if (!m_Target)
        return false;
    QCoreApplication::postEvent(m_Target, new NotificationEvent(std::move(envelope)));
    return true;
}

void CQtNotificationSink::Detach()
{
    std::lock_guard lock(m_Mutex);
    m_Target = nullptr;
}

CQtNotificationSink& MakeLastingNotificationSink(QObject* target)
{
    static std::mutex mutex;
    static std::vector<std::unique_ptr<CQtNotificationSink>> sinks;
    std::lock_guard lock(mutex);
    // The list holds pointers, so its growth moves no sink and references given out earlier stay
    // valid.
    sinks.push_back(std::make_unique<CQtNotificationSink>(target));
    return *sinks.back();
}
