/*
 * Moves notification records from the sending threads to a window, either directly or through a
 * bounded queue that a worker thread empties. Queue checks the run state and appends under
 * m_QueueLock, and the state changes to StopRequested under the same lock, so a record it accepts
 * is appended before the last flush takes the queue. Post and PostNow go past the queue once a
 * window is known, so their records can overtake waiting ones.
 */
#include "Dyx/executive/UiMsgGenerator.h"

#include <new>

#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CUiMsgGenerator";

// The length of a text field's content, cut so that its terminator fits and no surrogate
// pair is split; the field is terminated there.
std::uint32_t CutField(char16_t* text, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity - 1 && text[n] != 0)
        ++n;
    // With a capacity of 8 at most 7 units stay. If more text follows and unit 6 is the first half
    // of a surrogate pair, n drops from 7 to 6 and the half goes too.
    if (n == capacity - 1 && text[n] != 0 && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    text[n] = 0;
    return static_cast<std::uint32_t>(n);
}

void CutTexts(DYX_WM_MESSAGE& record)
{
    record.TextLength = CutField(record.Text, DYX_WM_MESSAGE::kTextChars);
    record.DetailLength = CutField(record.Detail, DYX_WM_MESSAGE::kDetailChars);
}

}  // namespace

void PrepareNotification(DYX_WM_MESSAGE& record, NotificationType type)
{
    record.Type = TypeValue(type);
    CutTexts(record);
}

void PrepareNotification(DYX_WM_MESSAGE& record, NotificationType type, std::uint32_t value)
{
    record.Value = value;
    PrepareNotification(record, type);
}

std::unique_ptr<CUiMsgGenerator> CUiMsgGenerator::Create(platform::Event* stopEvent, platform::IClock& clock)
{
    std::unique_ptr<CUiMsgGenerator> generator;
    try {
        // Only a failed allocation becomes an empty pointer; another exception from the
        // constructor passes to the caller.
        generator = std::make_unique<CUiMsgGenerator>(stopEvent, clock);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return StartOrNone(std::move(generator));
}

CUiMsgGenerator::CUiMsgGenerator(platform::Event* stopEvent, platform::IClock& clock)
    : m_StopEvent(stopEvent), m_Clock(clock)
{
    if (!m_StopEvent)
        FatalError(kClass, "CUiMsgGenerator(CDyxExec*)", 0x80042005,
                   "The Pointer to the CDyxExec Object is Invalid (NULL)");
    // Modules report from their own construction on, before the thread has run.
    SetRunState(Running);
}

// The thread has to end here: it runs this class's WorkerCode on this class's members, which are
// gone by the time the base destructor runs.
CUiMsgGenerator::~CUiMsgGenerator() { StopAndJoin(); }

void CUiMsgGenerator::RequestStop()
{
    {
        std::lock_guard lock(m_QueueLock);
        SetRunState(StopRequested);
    }
    // Set after the state, so that a woken worker finds IsAccepting false and leaves its loop. A
    // worker in its timed wait does not watch this event and notices the state after that
    // interval.
    m_Wake.Set();
}

std::uint32_t CUiMsgGenerator::RegisterMessage(INotificationSink* window)
{
    if (!window)
        return 0;
    std::uint32_t id = window->RegisterMessage(kStatusUpdateNotification);
    if (id == 0)
        return 0;
    m_RegisteredId.store(id, std::memory_order_release);
    m_Window.store(window, std::memory_order_release);
    // Records that waited for the window can leave now.
    m_Wake.Set();
    return id;
}

bool CUiMsgGenerator::Deliver(INotificationSink* window, const DYX_WM_MESSAGE& record)
{
    auto envelope = std::make_unique<DYX_WM_ENVELOPE>();
    envelope->ClientId = m_RegisteredId.load(std::memory_order_acquire);
    envelope->Record = std::make_unique<DYX_WM_MESSAGE>(record);
    // Cut again because Post, Queue and PostNow also take records that never went through
    // PrepareNotification.
    CutTexts(*envelope->Record);
    return window->Post(std::move(envelope));
}

void CUiMsgGenerator::AppendLocked(const DYX_WM_MESSAGE& record)
{
    // With 256 records waiting, one is dropped and the push brings the count back to 256.
    while (m_Queue.size() >= kQueueLimit)
        m_Queue.pop_front();
    m_Queue.push_back(record);
    m_Wake.Set();
}

bool CUiMsgGenerator::HasWork() const
{
    // Without a window even a full queue is no work; otherwise the worker would run its timer for
    // flushes that can deliver nothing.
    if (!m_Window.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(m_QueueLock);
    return !m_Queue.empty();
}

void CUiMsgGenerator::Post(const DYX_WM_MESSAGE& record, std::uint32_t pause)
{
    if (INotificationSink* window = m_Window.load(std::memory_order_acquire)) {
        Deliver(window, record);
        if (pause != 0)
            m_Clock.SleepFor(kRecordPause);
        return;
    }
    // If the window is registered between the look above and this append, the record still leaves:
    // the append sets m_Wake, and a running worker flushes it.
    std::lock_guard lock(m_QueueLock);
    AppendLocked(record);
}

void CUiMsgGenerator::Queue(const DYX_WM_MESSAGE& record)
{
    {
        std::lock_guard lock(m_QueueLock);
        if (!IsAccepting())
            return;
        AppendLocked(record);
    }
    // Paced without the lock: packet threads queue from their callbacks and must not wait.
    if (record.Type == TypeValue(NotificationType::StatusLine))
        m_Clock.SleepFor(kOnlinePause);
}

std::int32_t CUiMsgGenerator::PostNow(const DYX_WM_MESSAGE& record)
{
    if (!IsAccepting())
        return -1;
    INotificationSink* window = m_Window.load(std::memory_order_acquire);
    if (!window || !Deliver(window, record))
        return -1;
    // The signed view makes values from 0x80000000 up negative, so they bring no pause here, while
    // Flush pauses for them.
    if (static_cast<std::int32_t>(record.Value) > 0)
        m_Clock.SleepFor(kRecordPause);
    return 0;
}

void CUiMsgGenerator::Flush()
{
    // Checked before the swap below, which would otherwise take the records out with nowhere to
    // send them.
    INotificationSink* window = m_Window.load(std::memory_order_acquire);
    if (!window)
        return;
    // Lock order: m_FlushLock first, then m_QueueLock for the swap alone, so senders can append
    // during delivery. A full batch of 256 records with values pauses for 1280 ms in total, and
    // stopping waits for that.
    std::lock_guard flushing(m_FlushLock);
    std::deque<DYX_WM_MESSAGE> batch;
    {
        std::lock_guard lock(m_QueueLock);
        batch.swap(m_Queue);
    }
    for (const DYX_WM_MESSAGE& record : batch) {
        Deliver(window, record);
        if (record.Value != 0)
            m_Clock.SleepFor(kRecordPause);
    }
}

void CUiMsgGenerator::Clear()
{
    std::lock_guard lock(m_QueueLock);
    m_Queue.clear();
}

std::size_t CUiMsgGenerator::GetQueuedCount() const
{
    std::lock_guard lock(m_QueueLock);
    return m_Queue.size();
}

void CUiMsgGenerator::PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause)
{
    // Value stays as the caller set it. When the record has to be queued, Flush paces it by Value
    // and `pause` has no effect.
    PrepareNotification(record, type);
    Post(record, pause);
}

void CUiMsgGenerator::QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value)
{
    PrepareNotification(record, type, value);
    Queue(record);
}

std::int32_t CUiMsgGenerator::PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value)
{
    PrepareNotification(record, type, value);
    return PostNow(record);
}

void CUiMsgGenerator::FinalFlush()
{
    {
        std::lock_guard lock(m_QueueLock);
        SetRunState(StopRequested);
    }
    Flush();
}

void CUiMsgGenerator::WorkerCode()
{
    // The stop event must stay at index 0, because a wait result of 0 is taken as the stop.
    platform::Event* const events[] = {m_StopEvent, &m_Wake};
    while (IsAccepting()) {
        if (!HasWork()) {
            // Nothing can leave: no timer runs. A wake-up set after the look above is kept by
            // the event, so no record is left behind.
            if (platform::WaitForAnyEvent(events) == 0)
                break;
            continue;
        }
        // Records wait: they leave on the flush interval, as long as there are any.
        if (m_Clock.WaitFor(*m_StopEvent, kFlushInterval))
            break;
        Flush();
    }
    // Both ways out of the loop lead here. After the stop event the state may still be Running,
    // and FinalFlush is what then closes the queue.
    FinalFlush();
}
