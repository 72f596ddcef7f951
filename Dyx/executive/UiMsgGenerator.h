#pragma once
// The executive's notification thread: the single way by which status lines, progress steps
// and results reach the main window.
//
// A sender fills a DYX_WM_MESSAGE and either posts it (at once when the window is known,
// otherwise it waits in the queue) or queues it (the thread flushes the queue every 10 ms
// while records wait). Each record that leaves travels in an envelope of its own. Records
// with a value are followed by a short pause so that the window's updates are paced; every
// pause and every flush interval goes through the injected clock.
//
// With nothing to flush (the queue empty, or no window yet) the thread sleeps on its events
// without a timer: a record queued, the window registered, the stop event or a stop request
// wakes it. So an idle station costs this thread nothing.
//
// The generator accepts queued records from its construction until its thread has seen the
// stop event and made its last flush. At most kQueueLimit records wait; the oldest goes
// first. Flushes run one at a time, so records leave in the order they were queued whichever
// thread flushes. No lock is held while a sender pauses.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/executive/ports/NotificationType.h"
#include "common/runtime/Thread.h"
#include "common/runtime/WmMessage.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"

// Fills what the executive's front sets on a record before it is sent: the type (and, in
// the second form, the value), both texts cut to their fields and zero-terminated, and their
// lengths. The row field is left as the sender set it.
void PrepareNotification(DYX_WM_MESSAGE& record, NotificationType type);
void PrepareNotification(DYX_WM_MESSAGE& record, NotificationType type, std::uint32_t value);

class CUiMsgGenerator : public CThread {
public:
    static constexpr platform::Duration kFlushInterval = std::chrono::milliseconds(10);
    static constexpr platform::Duration kRecordPause = std::chrono::milliseconds(5);
    static constexpr platform::Duration kOnlinePause = std::chrono::milliseconds(200);
    static constexpr std::size_t kQueueLimit = 256;

    // Makes the generator and starts its thread; none when either fails. `stopEvent` is the
    // owner's and must outlive the generator.
    static std::unique_ptr<CUiMsgGenerator> Create(platform::Event* stopEvent,
                                                   platform::IClock& clock);

    // A missing stop event ends the program. The generator accepts records from here on; its
    // thread is started separately (Create does both).
    explicit CUiMsgGenerator(platform::Event* stopEvent, platform::IClock& clock);
    ~CUiMsgGenerator() override;

    // Registers the notification message with the window: the id, kept with the window, or 0
    // when registration failed (nothing is kept then).
    std::uint32_t RegisterMessage(INotificationSink* window);

    // Window known: posts a copy at once and pauses when `pause` is not 0. No window yet: the
    // copy waits in the queue.
    void Post(const DYX_WM_MESSAGE& record, std::uint32_t pause);
    // Appends a copy for the next flush, then pauses 200 ms for the "station online"
    // notification (NotificationType::StatusLine).
    // Once the thread has ended the record is dropped.
    void Queue(const DYX_WM_MESSAGE& record);
    // Posts a copy at once: 0, after a pause when the value is greater than 0; -1 when there
    // is no window yet, the thread has ended or the window refused it (nothing is posted).
    std::int32_t PostNow(const DYX_WM_MESSAGE& record);
    // Posts every queued record in order, pausing after each whose value is not 0. Without a
    // window the queue keeps its records.
    void Flush();
    // Drops every queued record.
    void Clear();

    // The executive's front: prepares the caller's record (PrepareNotification) and sends it.
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause);
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value);
    std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value);

    std::uint32_t GetRegisteredId() const { return m_RegisteredId.load(std::memory_order_acquire); }
    std::size_t GetQueuedCount() const;

protected:
    // While records wait for a registered window, flushes every 10 ms; otherwise sleeps until
    // one of them can leave. Once the stop event is signalled (or a stop requested), flushes
    // once more and ends.
    void WorkerCode() override;
    void RequestStop() override;

private:
    bool IsAccepting() const { return GetRunState() == Running; }
    // Appends under the queue lock, dropping the oldest records beyond the limit, and wakes
    // the thread.
    void AppendLocked(const DYX_WM_MESSAGE& record);
    // Records wait and a window can take them.
    bool HasWork() const;
    // Refuses later records (under the queue lock, so that one queued before is in the last
    // flush), then makes that flush.
    void FinalFlush();
    // Hands a prepared copy of `record` to the window in an envelope of its own.
    bool Deliver(INotificationSink* window, const DYX_WM_MESSAGE& record);

    // Set by the GUI thread, read by every sender: the id is stored before the window, so a
    // sender that sees the window also sees its id.
    std::atomic<INotificationSink*> m_Window{nullptr};
    std::atomic<std::uint32_t> m_RegisteredId{0};
    std::deque<DYX_WM_MESSAGE> m_Queue;
    platform::Event* m_StopEvent;
    // Set by every append, the registration and a stop request: the idle thread's wake-up.
    platform::Event m_Wake{platform::Event::Mode::Auto};
    platform::IClock& m_Clock;
    mutable std::mutex m_QueueLock;
    // Held for a whole flush so that two flushing threads cannot interleave their records.
    std::mutex m_FlushLock;
};
