/*
 * Moves frames through the engine as packages on locked, doubly linked lists, and lets a sender
 * sleep until its package is completed. Appending links a package at the tail, records the queue
 * in it and sets the queue's signal; taking it off reverses the links and clears that record. The
 * record ties the two types together: it stops a package from being linked twice and tells a dying
 * package which queue to leave. Completion is separate from the lists and touches only the
 * package.
 */
#include "Dyx/link/engine/Package.h"

#include <chrono>
#include <new>

#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/Mme.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr std::uint32_t kErrInvalidPointer = 0x80042005;
constexpr std::uint32_t kErrAllocation = 0x80042305;

[[noreturn]] void NullFrame(const char* method)
{
    FatalError("CPackage", method, kErrInvalidPointer, "Pointer to CFrame Object is Invalid (NULL)");
}

}  // namespace

CPackage::CPackage(CFrame* frame, platform::SteadyTime queuedTime) : m_Frame(frame), m_QueuedTime(queuedTime)
{
    if (!m_Frame)
        NullFrame("CPackage");
}

// Members are initialised in declaration order, and m_Frame is declared before m_OwnedFrame, so
// get() runs before the move empties `frame`.
CPackage::CPackage(std::unique_ptr<CFrame> frame, platform::SteadyTime queuedTime)
    : m_Frame(frame.get()), m_OwnedFrame(std::move(frame)), m_QueuedTime(queuedTime)
{
    if (!m_Frame)
        NullFrame("CPackage");
}

CPackage::~CPackage()
{
    if (CPackageQue* queue = m_Queue.load()) {
        CCritSectionLock lock(&queue->GetLock(), true);
        // Looked at again under the lock: another thread may have taken the package off meanwhile,
        // and DequePackage ends the program for a package that is not on its queue.
        if (m_Queue.load() == queue)
            queue->DequePackage(this);
    }
}

void CPackage::AttachReply(std::unique_ptr<MME> reply) { m_Reply = std::move(reply); }

std::unique_ptr<MME> CPackage::TakeReply() { return std::move(m_Reply); }

void CPackage::WaitForCompletion(platform::Duration spin, const std::function<bool()>& whileSpinning)
{
    if (!m_Completion.SpinFor(spin, whileSpinning))
        m_Completion.Wait();
}

void CPackage::Complete(std::int32_t result)
{
    // Stored before the event is set, because a woken sender reads the result at once and may then
    // free the package.
    m_Result.store(result);
    m_Completion.Set();
}

CPackageQue::CPackageQue(platform::IClock& clock) : m_Clock(clock) {}

CPackageQue::~CPackageQue()
{
    CCritSectionLock lock(&m_Lock, true);
    for (CPackage* p = m_Head; p;) {
        CPackage* next = p->m_Next;
        p->m_Next = p->m_Previous = nullptr;
        // Cleared so that a package outliving the queue does not reach for the destroyed lock in
        // its own destructor.
        p->m_Queue.store(nullptr);
        p = next;
    }
    m_Head = m_Tail = nullptr;
    m_Count = 0;
}

CPackage* CPackageQue::QueFrame(CFrame* frame)
{
    // Held while the clock is read too, so packages made here stand in the order of their queued
    // times.
    CCritSectionLock lock(&m_Lock, true);
    CPackage* package = MakePackage(frame);
    Append(package);
    return package;
}

CPackage* CPackageQue::MakePackage(CFrame* frame)
{
    if (!frame)
        NullFrame("QueFrame");
    try {
        return new CPackage(frame, m_Clock.Now());
    } catch (const std::bad_alloc&) {
        FatalError("QueFrame", "QueFrame", kErrAllocation, "Memory Allocation Failure: could not create an instance of CPackage");
    }
}

CPackage* CPackageQue::QueFrame(std::unique_ptr<CFrame> frame)
{
    if (!frame)
        NullFrame("QueFrame");
    CCritSectionLock lock(&m_Lock, true);
    CPackage* package = nullptr;
    try {
        package = new CPackage(std::move(frame), m_Clock.Now());
    } catch (const std::bad_alloc&) {
        FatalError("QueFrame", "QueFrame", kErrAllocation, "Memory Allocation Failure: could not create an instance of CPackage");
    }
    Append(package);
    return package;
}

void CPackageQue::QuePackage(CPackage* package)
{
    if (!package)
        FatalError("QuePackage", "QuePackage", kErrInvalidPointer, "Pointer to CPackage Object is Invalid (NULL)");
    CCritSectionLock lock(&m_Lock, true);
    // A package is on one queue at most; linking it twice would corrupt both lists.
    if (package->m_Queue.load() != nullptr)
        FatalError("QuePackage", "QuePackage", kErrInvalidPointer, "The CPackage Object is already on a Que");
    Append(package);
}

// The caller holds m_Lock, and the package's links are null: it is new or was cleared by
// DequePackage.
void CPackageQue::Append(CPackage* package)
{
    if (m_Tail) {
        m_Tail->m_Next = package;
        package->m_Previous = m_Tail;
        m_Tail = package;
    } else {
        m_Head = m_Tail = package;
    }
    package->m_Queue.store(this);
    ++m_Count;
    m_Signal.Set();
}

CPackage* CPackageQue::DequePackage(CPackage* package)
{
    CCritSectionLock lock(&m_Lock, true);
    if (!package || !m_Head)
        FatalError("DequePackage", "DequePackage", kErrInvalidPointer, "Pointer to CPackage Object is Invalid (NULL)");
    if (package->m_Queue.load() != this)
        FatalError("DequePackage", "DequePackage", kErrInvalidPointer, "The CPackage Object is not on this Que");
    CPackage* next = package->m_Next;
    // Tested first, since a lone package is also the tail: that branch would set m_Tail to null
    // and then write through it.
    if (package == m_Head && package == m_Tail) {
        m_Head = m_Tail = nullptr;
    } else if (package == m_Tail) {
        m_Tail = package->m_Previous;
        m_Tail->m_Next = nullptr;
    } else if (package == m_Head) {
        m_Head = next;
        m_Head->m_Previous = nullptr;
    } else {
        package->m_Previous->m_Next = next;
        // With A, B, C queued, removing B links A to C and returns C, where a walker goes on.
        next->m_Previous = package->m_Previous;
    }
    --m_Count;
    package->m_Next = package->m_Previous = nullptr;
    package->m_Queue.store(nullptr);
    return next;
}

CPackage* CPackageQue::GetHead() const
{
    CCritSectionLock lock(&m_Lock, true);
    // The lock covers only this read; a caller that follows the pointer must hold it already.
    return m_Head;
}

CPackage* CPackageQue::GetTail() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_Tail;
}

std::uint32_t CPackageQue::GetCount() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_Count;
}
