#pragma once
// The packet engine of one open network adapter.
//
// A handler owns a send queue, a pend queue and a read queue, a device map, the
// management-message module and the IPv4 module, and runs four threads:
//   - the switch (the handler's own thread): dispatches received frames;
//   - the read thread: sleeps until a frame is waiting on the adapter or it is told to stop,
//     then reads every waiting frame into the read queue; it polls every 10 ms only where the
//     capture cannot wait for a frame, and after a failed read it waits 10 ms before the next;
//     a sender that spins on its package reads beside it (below);
//   - the send thread: sends what is on the send queue and parks requests and indications
//     on the pend queue before they go on the wire;
//   - the interval timer: ages the device map and fails pending packages after 300 ms.
//
// Three short cuts spare a frame the hand-offs between threads where they add nothing but
// time; none changes a frame, their order on the wire or what completes a package:
//   - A sender's frame that finds the send queue empty is sent at once on the sender's
//     thread, under the send queue's lock, exactly as a drain sends it (a request parked on
//     the pend queue before it goes out). A frame that finds others queued goes behind them
//     and the send thread sends it. Sends are made under the send queue's lock either way, so
//     frames go on the wire in the order they were queued. A response the switch queues is
//     always left to the send thread: the switch never waits on a send.
//   - A confirm is matched to its request at once, on the thread that read it (the read
//     thread or a sender, below), where that keeps the order of dispatch: when every frame
//     read before it has been dispatched by the switch, and it is not a software-version
//     confirm. The version confirm feeds discovery (the owner's Golden Node and DUT MACs,
//     the device map and its notifications, which the local-device rule of later confirms
//     reads), indications draw responses and other frames go to their modules: all of these
//     stay with the switch. Received frames are so handled one at a time and in the order
//     they were read, on whichever thread; the confirm router's walk (oldest pending package
//     first, under the pend queue's lock) is the same on every thread.
//   - A sender that spins on its package (PostToSendQue's wait) reads the frames waiting on
//     the adapter itself, one at a time, and posts each exactly as the read thread would: its
//     confirm is then matched on its own thread, without waking the read thread, blocked on
//     the capture, first. One thread reads at a time (CAdapterReaders): the read thread holds
//     the readers' lock for a drain, a sender only tries it and never waits for it. A sender
//     whose spin ends blocks on its package, and the read thread, which wakes for every frame
//     that arrives, reads what is left.
//
// Calling order: Create (starts the switch), Bind to an opened adapter (starts the other
// three), traffic, Release (stops and joins all four), then the adapter may be closed and the
// handler destroyed.
//
// Every package a sender queues is completed exactly once, by the sending thread (a frame
// that awaits no confirm, or a failed send), the confirm router (on the switch or the thread
// that read the confirm), the interval timer or the engine's end: a sender never waits for
// ever. The router and the timer complete only under the pend queue's lock, and a package is
// parked there under that lock before its request goes out; a drain completes what it sent
// only after it has released the send queue's lock, so that no sender waits on that lock for
// another's wake-up.
//
// Locks: the adapter readers' before the read queue's, the pend queue's and the owner's; the
// send queue's before the pend queue's, never the other way; the device map's before the
// owner's; no lock is held while a sender waits on its package, and a sender reading for
// itself only tries the readers' lock.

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

// Who reads the bound adapter: the handler's read thread, and a sender while it spins on its
// package. One reads at a time, so that frames are posted in the order they were read (and the
// adapter's one receive buffer has one user). The read thread holds the lock for a drain and
// waits for it; a sender only tries it, for one frame at a time. A sender keeps its own
// reference, so that a handler released and destroyed while it still spins is not touched:
// once Close has returned no sender reads.
class CAdapterReaders {
public:
    // Senders may read `adapter` from now on (its handler bound and reading).
    void Open(CAdapter* adapter);
    // No sender reads any more; waits for a read in progress.
    void Close();
    // The read thread's hold for one drain.
    std::unique_lock<std::mutex> HoldForDrain() { return std::unique_lock(m_Mutex); }
    // Reads one waiting frame and posts it, for a sender that spins on its package: true when
    // one was read. False at once while another thread reads or senders may not read, and
    // after a failed read, which is left to the read thread: it meets the failure on its next
    // read and records it.
    bool ReadForSender();
    // Frames senders have read so far.
    std::uint64_t GetSenderReads() const { return m_SenderReads.load(std::memory_order_acquire); }
    // How long a sender spins, reading, before it blocks on its package: CPackage's spin
    // unless a test that holds the read thread lets its senders read for longer.
    platform::Duration GetSenderSpin() const { return platform::Duration(m_SenderSpin.load()); }
    void SetSenderSpin(platform::Duration spin) { m_SenderSpin.store(spin.count()); }

private:
    std::mutex m_Mutex;
    // Under the lock; null while senders may not read.
    CAdapter* m_Adapter = nullptr;
    std::atomic<std::uint64_t> m_SenderReads{0};
    std::atomic<platform::Duration::rep> m_SenderSpin{CPackage::kCompletionSpin.count()};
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
    // Reads every frame that is waiting, while the thread runs, holding the readers' lock.
    Drain ReadWaitingFrames();
    // The bounded wait; true when the stop event ended it.
    bool Pause();
    void RecordReadError(const std::string& reason);

    platform::Event m_StopEvent{platform::Event::Mode::Manual};
    CPacketHandler* m_Parent;
    CAdapter* m_Adapter;
    CAdapterReaders& m_Readers;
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
                                                  platform::IClock& clock = platform::DefaultClock());

    // A null owner ends the program. Makes the queues, the device map and the two modules.
    explicit CPacketHandler(IEngineOwner* owner, platform::IClock& clock = platform::DefaultClock());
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
    // switch does not run (the frame then stays with the caller). A confirm that may be matched at once (see
    // above) is matched on the calling thread before this returns; every other frame is
    // queued for the switch.
    std::int32_t PostFrameToReadQue(std::unique_ptr<CFrame>& frame) override;
    // Parks a package on the pend queue while the read thread runs: 0. Otherwise no confirm
    // could ever reach it, so it is completed at once with PackageResult::Failed: -1, and the
    // caller must no longer touch it. A null package ends the program.
    std::int32_t QueuePending(CPackage* package);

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
    // Open from Bind until Release. A sender takes its reference before it queues a package.
    std::shared_ptr<CAdapterReaders> GetAdapterReaders() const { return m_Readers; }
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
    const std::shared_ptr<CAdapterReaders> m_Readers = std::make_shared<CAdapterReaders>();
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
    mutable std::mutex m_StatusMutex;
    CStatus m_Status;
    std::atomic<std::uint64_t> m_Dispatched{0};
    // Frames on the read queue or in the switch's hands: raised before a frame is queued,
    // lowered once its dispatch is over (or it is freed undispatched).
    std::atomic<std::uint64_t> m_Unswitched{0};
};
