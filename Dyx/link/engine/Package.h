#pragma once
// Packages and packet queues of the packet engine.
//
// A package carries one frame through the engine with the outcome of its transaction. A
// queue is a locked, doubly linked first-in-first-out list of packages with a signal event
// that every append sets. Each packet handler has three: the send queue (frames senders want
// on the wire), the pend queue (requests sent and waiting for their confirm) and the read
// queue (received frames waiting for dispatch).
//
// Ownership: a queue owns none of its packages. Whoever takes a package off a queue owns it;
// a sender owns the package of its request and frees it after its wait. A package frees its
// frame only when it was given the frame to own (received frames); a sender's request frame
// stays the sender's. The reply belongs to the package until it is taken.
//
// A package's completion is a latch: once completed it stays completed, so a completion that
// comes before its sender waits is not lost.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/runtime/CritSection.h"
#include "common/runtime/Status.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"

class CFrame;
class MME;
class CPackageQue;

// Results of a package.
namespace PackageResult {
inline constexpr std::int32_t NotHandled = -1020;
inline constexpr std::int32_t Done = 0;
inline constexpr std::int32_t Pending = -1015;
inline constexpr std::int32_t NoConfirm = -1000;
// Not sent, or the engine stopped before the transaction ended.
inline constexpr std::int32_t Failed = -1;
}  // namespace PackageResult

class CPackage {
public:
    // How long a sender spins on its package before it blocks: longer than a round trip over
    // a quiet wire, short beside the 300 ms a request may pend.
    static constexpr platform::Duration kCompletionSpin = std::chrono::microseconds(100);

    // A package for a frame that stays its sender's. A null frame ends the program.
    CPackage(CFrame* frame, platform::SteadyTime queuedTime);
    // A package that owns its frame and frees it with itself.
    CPackage(std::unique_ptr<CFrame> frame, platform::SteadyTime queuedTime);
    // A package still on a queue takes itself off first, so that no queue keeps a link to it.
    ~CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    CFrame* GetFrame() const { return m_Frame; }
    bool OwnsFrame() const { return m_OwnedFrame != nullptr; }

    std::int32_t GetResult() const { return m_Result.load(); }
    void SetResult(std::int32_t result) { m_Result.store(result); }

    // How often the package expired on the pend queue; written under the pend queue's lock.
    std::uint8_t GetAttempt() const { return m_Attempt; }
    void SetAttempt(std::uint8_t attempt) { m_Attempt = attempt; }

    // When the frame was queued for sending (monotonic).
    platform::SteadyTime GetQueuedTime() const { return m_QueuedTime; }

    // The confirm attached by the confirm router; the package owns it until taken.
    void AttachReply(std::unique_ptr<MME> reply);
    MME* GetReply() const { return m_Reply.get(); }
    std::unique_ptr<MME> TakeReply();

    // Sets the result, then completes the package and wakes its sender.
    void Complete(std::int32_t result);
    bool IsCompleted() const { return m_Completion.IsSet(); }
    // Waits, without a time limit, until the package is completed. It spins a little first:
    // a confirm usually comes within tens of microseconds, and waking a blocked sender costs
    // about as much again; a package that takes longer is waited for blocked.
    void WaitForCompletion() { WaitForCompletion(kCompletionSpin, {}); }
    // The same with a spin of `spin`, doing `whileSpinning` between its looks
    // (platform::Event::SpinFor).
    void WaitForCompletion(platform::Duration spin, const std::function<bool()>& whileSpinning);
    // Waits at most `timeout` on the clock; true when the package is completed.
    bool WaitForCompletion(platform::IClock& clock, platform::Duration timeout)
    {
        return clock.WaitFor(m_Completion, timeout);
    }
    platform::Event& GetCompletionEvent() { return m_Completion; }

    // Links, read by walkers that hold the queue's lock.
    CPackage* GetNext() const { return m_Next; }
    CPackage* GetPrevious() const { return m_Previous; }
    // The queue the package is on; null when on none.
    CPackageQue* GetQueue() const { return m_Queue.load(); }

private:
    friend class CPackageQue;

    CPackage* m_Next = nullptr;
    CPackage* m_Previous = nullptr;
    CFrame* m_Frame;
    std::unique_ptr<CFrame> m_OwnedFrame;
    std::atomic<std::int32_t> m_Result{PackageResult::NotHandled};
    std::uint8_t m_Attempt = 0;
    platform::SteadyTime m_QueuedTime;
    platform::Event m_Completion{platform::Event::Mode::Manual};
    std::unique_ptr<MME> m_Reply;
    std::atomic<CPackageQue*> m_Queue{nullptr};
};

class CPackageQue {
public:
    // Packages made by QueFrame take their queued time from `clock`.
    explicit CPackageQue(platform::IClock& clock);
    // Packages still linked are unlinked, not freed.
    ~CPackageQue();
    CPackageQue(const CPackageQue&) = delete;
    CPackageQue& operator=(const CPackageQue&) = delete;

    // Makes a package for the frame (queued time now), appends it and returns it; the frame
    // stays the caller's, and the caller keeps the package to wait on it. A null frame ends
    // the program.
    CPackage* QueFrame(CFrame* frame);
    // The same package, not appended: for a frame that is sent without waiting on the queue.
    CPackage* MakePackage(CFrame* frame);
    // The same for a frame the package is to own (a received frame).
    CPackage* QueFrame(std::unique_ptr<CFrame> frame);
    // Appends a package that is on no queue; it keeps its result, attempt, time, event and
    // reply. A null package, or one that is on a queue, ends the program.
    void QuePackage(CPackage* package);
    // Unlinks the package from wherever it stands on this queue and returns the package that
    // followed it (null for the tail); the package's links are cleared. A null package, an
    // empty queue or a package that is not on this queue ends the program.
    CPackage* DequePackage(CPackage* package);

    // The head; a walker holds the lock for its whole walk.
    CPackage* GetHead() const;
    CPackage* GetTail() const;
    std::uint32_t GetCount() const;
    // Re-entrant: a walker that holds it may call DequePackage and QuePackage.
    CCritSection& GetLock() { return m_Lock; }
    // Set by every append and never reset by the queue.
    platform::Event& GetSignalEvent() { return m_Signal; }
    const CStatus& GetStatus() const { return m_Status; }
    platform::IClock& GetClock() const { return m_Clock; }

private:
    void Append(CPackage* package);

    platform::IClock& m_Clock;
    std::uint32_t m_Count = 0;
    CPackage* m_Head = nullptr;
    CPackage* m_Tail = nullptr;
    mutable CCritSection m_Lock;
    platform::Event m_Signal{platform::Event::Mode::Manual};
    CStatus m_Status{"CPackageQue", "CPackageQue"};
};
