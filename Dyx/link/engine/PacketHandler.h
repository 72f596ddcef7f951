#pragma once
// The packet engine of one open network adapter.
//
// A handler owns a send queue, a pend queue and a read queue, a device map, the
// management-message module and the IPv4 module. Three short cuts spare a frame the hand-offs
// between threads where they add nothing but time; none changes a frame, their order on the
// wire or what completes a package: a sender's frame that finds the send queue empty is sent
// on the sender's thread; a confirm is matched to its request on the thread that read it
// where that keeps the order of dispatch; a sender that spins on its package reads the
// adapter itself. The rules that keep them right follow.
//
// Threads
//   - The switch (the handler's own thread): dispatches the frames on the read queue, one at
//     a time in the order they were read. The version confirm (discovery: the owner's MACs,
//     the device map and its notifications), indications (they draw responses) and every
//     frame that is not a confirm stay with it. It never waits on a send: a response it
//     queues is left to the send thread.
//   - The read thread: sleeps until a frame is waiting on the adapter or it is told to stop,
//     then reads every waiting frame; it polls every 10 ms only where the capture cannot wait
//     for a frame, and after a failed read it waits 10 ms before the next.
//   - The send thread: sends what is on the send queue, parking requests and indications on
//     the pend queue before they go on the wire.
//   - The interval timer: ages the device map and fails pending packages after 300 ms.
//   - Senders (any thread of the station, CMmeModule::PostToSendQue): a frame that finds the
//     send queue empty is sent on the sender's thread; while a sender spins on its package
//     (EngineOptions::senderSpin, only where the process has two processors or more) it reads
//     the waiting frames itself and posts each as the read thread would.
//   A received confirm other than the version confirm, with nothing read before it still
//   waiting for the switch, is matched at once on the thread that read it (the read thread or
//   a sender); every other frame goes to the switch. Received frames are so handled one at a
//   time and in the order they were read, on whichever thread.
//
// Locks, and what each guards
//   - The adapter's read lock (CAdapter): its receive buffer and the handler a read posts
//     to, from the capture's read until the frame is posted (and, for a confirm matched at
//     once, routed). One thread reads at a time: the read thread waits for the lock, a
//     sender only tries it.
//   - The send queue's lock: the send queue, the send thread's pointer and run state as
//     senders check them, and every send, so that frames go on the wire in the order they
//     were queued.
//   - The pend queue's lock: the pend queue and the read thread's pointer. A request is
//     parked under it before it goes out, and the router's walk (oldest first) and the
//     timer's expiry run under it.
//   - The read queue's lock: the read queue, for one append or one take of its head.
//   - The device map's lock: the map; the owner's notifications come under it.
//   - Status records: each under its own small lock, taken last and held for a copy.
//   The order: the adapter's read lock before the read queue's and the pend queue's; the send
//   queue's before the pend queue's, never the other way; the device map's before the
//   owner's. No engine lock is held while a sender waits on its package, and the owner's
//   locks are never taken under the pend queue's: what the router reads of its owner (the
//   Golden Node's MAC, IEngineOwner) it reads without a lock.
//
// Who completes a package
//   Every package a sender queues is completed exactly once, and no sender waits for ever:
//   by the thread that sent it (a frame that awaits no confirm, a failed send, a request the
//   pend queue refused), only after it has released the send queue's and the pend queue's
//   locks; by the confirm router or the interval timer, under the pend queue's lock; or by
//   Release, which fails what the queues still hold.
//
// What a caller may hold
//   - CMmeModule::PostToSendQue, QueueForSending: no engine lock. The router, which may run
//     on the caller's thread while it waits, takes none of the owner's locks; the switch's
//     calls to the owner (VersionConfirmSeen, the map's notifications) may, and a confirm
//     read behind one of them waits for it: a caller that holds such a lock may see its
//     request end by its time-out.
//   - Bind, Release, the destructor: no engine lock; not on an engine thread.
//   - QueuePending: no engine lock (a package it refuses is completed before it returns);
//     the send path, which holds both queue locks, parks through ParkPending instead.
//   - PostFrameToReadQue: the adapter's read lock only (the adapter's read calls it).
//   - The getters: anything; each takes at most one lock of its own.
//
// Calling order: Create (starts the switch), Bind to an opened adapter (starts the other
// three), traffic, Release (stops and joins all four; once it has returned no read posts to
// the handler), then the adapter may be closed and the handler destroyed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/Package.h"
#include "common/runtime/Status.h"
#include "common/runtime/Thread.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"

class CDeviceMap;
class CFrame;
class CIntervalTimer;
class CIpModule;
class CMmeModule;
class CPackageQue;
class CPacketHandler;
class IEngineOwner;

// How a packet handler is made; the defaults are the station's.
struct EngineOptions {
    // How long a sender spins on its package, reading the adapter, before it blocks: longer
    // than a round trip over a quiet wire, short beside the 300 ms a request may pend. Only
    // where the process may run on two processors or more: on one, a spin would keep the
    // processor from the read thread and the device's answer it waits for.
    platform::Duration senderSpin = CPackage::kCompletionSpin;
};

// Waits on the adapter until a frame is waiting or its stop event is set, then reads every
// frame that is waiting: no timer runs between reads, so a confirm is taken in as it arrives.
// Stop ends the wait at once. The thread waits kPollInterval on the engine's clock (also ended
// at once by the stop event) instead of on the adapter
//   - while the capture cannot wait (none is open, or its backend has no descriptor to wait
//     on) or the adapter does not read: the thread then polls;
//   - after a failed read, before the next: a capture that keeps failing (an interface that
//     disappeared) is read once per interval, and the failure is in the status record;
//   - after kMaxEmptyWakes wake-ups in a row that found no frame: a capture that keeps
//     reporting itself readable without giving a frame must not keep the thread busy. A wake
//     whose frame a sender has read meanwhile is no such wake.
class CPacketReadThread : public CThread {
public:
    static constexpr platform::Duration kPollInterval = std::chrono::milliseconds(10);
    static constexpr int kMaxEmptyWakes = 16;

    // Makes the thread and starts it; none when it cannot be started. It counts as running
    // from the moment Create returns.
    static std::unique_ptr<CPacketReadThread> Create(CPacketHandler* parent);

    // A null parent, or one without adapter, ends the program.
    explicit CPacketReadThread(CPacketHandler* parent);
    ~CPacketReadThread() override;

    // Run state 1, the stop event set and the adapter's wait woken; the thread leaves its wait
    // at once, and a drain in progress ends after the frame in hand. Returns 0.
    std::int32_t Stop();

    // Reset when the thread starts; failed with the reason after a failed read, and reset again
    // by the next frame read.
    CStatus GetStatus() const;

protected:
    void WorkerCode() override;
    void RequestStop() override;

private:
    enum class Drain { Frames, Empty, Failed };
    // Reads every frame that is waiting, while the thread runs, one read lock at a time.
    Drain ReadWaitingFrames();
    // The bounded wait; true when the stop event ended it.
    bool Pause();
    void RecordReadError(const std::string& reason);

    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    CPacketHandler* m_Parent;
    CAdapter* m_Adapter;
    // Only the thread itself writes the record; GetStatus reads it under the lock.
    mutable std::mutex m_StatusMutex;
    CStatus m_Status;
    bool m_ReadFailed = false;
};

// Drains the send queue onto the wire.
class CPacketSendThread : public CThread {
public:
    static std::unique_ptr<CPacketSendThread> Create(CPacketHandler* parent);

    // A null parent, or one without adapter, ends the program.
    explicit CPacketSendThread(CPacketHandler* parent);
    ~CPacketSendThread() override;

    std::int32_t Stop();

    // True for a frame that waits on the pend queue for its confirm: a management message
    // not sent to the broadcast address whose MMTYPE is a request or an indication.
    static bool AwaitsConfirm(const CFrame& frame);

protected:
    void WorkerCode() override;
    void RequestStop() override;

private:
    // One drain of the send queue under its lock, then the completion of what it sent; false
    // when the adapter is no longer open.
    bool Drain();

    CPacketHandler* m_Parent;
    CAdapter* m_Adapter;
    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    platform::Event& m_SendSignal;
    CStatus m_Status;
    // The packages of a drain that are left to complete once its lock is released; kept
    // between drains for its room.
    std::vector<CPackage*> m_Sent;
};

class CPacketHandler : public CThread, public IAdapterHandler {
public:
    // The handler's side: the Golden Node's adapter, or the DUT's.
    static constexpr std::uint32_t kGoldenNodeSide = 0;
    static constexpr std::uint32_t kDutSide = 1;
    // How long the switch sleeps when its adapter is not open.
    static constexpr platform::Duration kClosedAdapterSleep = std::chrono::milliseconds(30);

    // Makes the handler and starts its switch; none when the thread cannot be started. Every
    // wait and time of the engine goes through `clock`.
    static std::unique_ptr<CPacketHandler> Create(IEngineOwner* owner,
                                                  platform::IClock& clock,
                                                  const EngineOptions& options = {});

    // A null owner ends the program. Makes the queues, the device map and the two modules.
    explicit CPacketHandler(IEngineOwner* owner, platform::IClock& clock,
                            const EngineOptions& options = {});
    // Releases the handler when that was not done.
    ~CPacketHandler() override;

    // Ties the handler to an opened adapter, learns the side (the adapter is the Golden Node's
    // when its MAC is the owner's Golden Node NIC address) and starts the read thread, the send
    // thread and the interval timer. A null adapter, an adapter that already has a handler, or
    // a handler that is already bound ends the program; a malformed Golden Node NIC text throws
    // std::invalid_argument with nothing changed. Returns 0.
    std::int32_t Bind(CAdapter* adapter);
    // Unbinds the adapter, stops and joins every thread, and completes every package still on
    // the send or pend queue with PackageResult::Failed. Safe to call more than once. Returns 0.
    std::int32_t Release();

    // Takes a received frame (the read thread's, or a spinning sender's): 0 taken, -1 when the
    // switch does not run (the frame then stays with the caller). A confirm that may be
    // matched at once (see above) is matched on the calling thread before this returns; every
    // other frame is queued for the switch.
    std::int32_t PostFrameToReadQue(std::unique_ptr<CFrame>& frame) override;
    // Parks a package on the pend queue while the read thread runs: 0. Otherwise no confirm
    // could ever reach it, so it is completed at once with PackageResult::Failed: -1, and the
    // caller must no longer touch it. A null package ends the program.
    std::int32_t QueuePending(CPackage* package);
    // The same without the completion: false, with the package untouched, when refused. The
    // send path holds the queue locks and completes a refused package once it let them go.
    bool ParkPending(CPackage* package);

    // Queues a sender's frame for sending, checking under the send queue's lock that the send
    // thread runs: the package to wait on, or null when nothing is sent any more. A frame that
    // finds the queue empty (and the adapter open) is sent before this returns, on this
    // thread; the package may then be completed already.
    CPackage* QueueForSending(CFrame* frame);
    // Queues a frame that nobody waits for (a response) for the send thread, which frees it
    // after sending. False, and the frame freed, when nothing is sent any more.
    bool QueueForSending(std::unique_ptr<CFrame> frame);

    IEngineOwner* GetOwner() const { return m_Owner; }
    CAdapter* GetAdapter() const { return m_Adapter.load(); }
    std::uint32_t GetSide() const { return m_Side.load(); }
    CPackageQue* GetSendQue() const { return m_SendQue.get(); }
    CPackageQue* GetPendQue() const { return m_PendQue.get(); }
    CPackageQue* GetReadQue() const { return m_ReadQue.get(); }
    CDeviceMap* GetDeviceMap() const { return m_DeviceMap.get(); }
    // How long a sender spins on its package: the options' spin where the process has two
    // processors or more, else none.
    platform::Duration GetSenderSpin() const { return m_SenderSpin; }
    CMmeModule* GetMmeModule() const { return m_MmeModule.get(); }
    CIpModule* GetIpModule() const { return m_IpModule.get(); }
    platform::IClock& GetClock() const { return m_Clock; }
    // 0 once the thread has ended or before Bind.
    std::uint32_t GetReadThreadRunState() const;
    std::uint32_t GetSendThreadRunState() const;
    // The read thread's status record; an empty record before Bind and after Release.
    CStatus GetReadThreadStatus() const;
    CStatus GetStatus() const;
    // Received frames dispatched since Create: by the switch off the read queue, or matched
    // at once on the thread that read them. Each is counted once its dispatch is over.
    std::uint64_t GetDispatchedFrameCount() const { return m_Dispatched.load(std::memory_order_acquire); }

protected:
    // The switch.
    void WorkerCode() override;
    void RequestStop() override;

private:
    void PacketSwitch();
    // Takes every frame off the read queue, one at a time, and dispatches it.
    void DispatchReadQue(const CAdapter& adapter);
    void Dispatch(CFrame* frame, const CAdapter& adapter);
    // True for a received frame the thread that read it may dispatch itself: a confirm other
    // than the software-version confirm, with nothing read before it still waiting for the
    // switch.
    bool MayMatchAtOnce(const CFrame& frame) const;
    // Completes what the send and pend queues still hold with PackageResult::Failed.
    void FailQueuedPackages();
    void FreeReadQue();

    std::unique_ptr<CIntervalTimer> m_IntervalTimer;
    IEngineOwner* m_Owner;
    std::atomic<CAdapter*> m_Adapter{nullptr};
    std::unique_ptr<CPackageQue> m_SendQue;
    std::unique_ptr<CPackageQue> m_PendQue;
    std::unique_ptr<CPackageQue> m_ReadQue;
    // Set and reset under the pend queue's lock (QueuePending reads it there).
    std::unique_ptr<CPacketReadThread> m_ReadThread;
    // Set and reset under the send queue's lock (senders read it there).
    std::unique_ptr<CPacketSendThread> m_SendThread;
    std::unique_ptr<CDeviceMap> m_DeviceMap;
    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    platform::Event m_FrameArrived{platform::Event::Mode::Manual};
    std::atomic<std::uint32_t> m_Side{kGoldenNodeSide};
    std::unique_ptr<CMmeModule> m_MmeModule;
    std::unique_ptr<CIpModule> m_IpModule;
    platform::IClock& m_Clock;
    const platform::Duration m_SenderSpin;
    mutable std::mutex m_StatusMutex;
    CStatus m_Status;
    std::atomic<std::uint64_t> m_Dispatched{0};
    // Frames on the read queue or in the switch's hands: raised before a frame is queued,
    // lowered once its dispatch is over (or it is freed undispatched).
    std::atomic<std::uint64_t> m_Unswitched{0};
};
