#include "Dyx/link/engine/PacketHandler.h"

#include <new>
#include <utility>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/EngineOwner.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/messages/FirmwareCapabilities.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "common/runtime/DyxError.h"
#include "platform/system/Processors.h"

namespace {

constexpr const char* kHandlerClass = "CPacketHandler";
constexpr const char* kReadClass = "CPacketReadThread";
constexpr const char* kSendClass = "CPacketSendThread";
constexpr std::uint32_t kErrInvalidPointer = 0x80042005;
constexpr std::uint32_t kErrCreate = 0x80042305;

// Ends a package that nobody else completes: a sender's package is completed with `result`
// and its sender wakes; a package that owns its frame has no sender and is freed.
void Finish(CPackage* package, std::int32_t result)
{
    if (package->OwnsFrame())
        delete package;
    else
        package->Complete(result);
}

void FinishUnsent(CPackage* package) { Finish(package, PackageResult::Failed); }

// Sends one package as a drain sends it, with the send queue's lock held. A request or an
// indication is parked on the pend queue before it goes out, and stays there for the confirm
// router or the timer: nothing is left to do (null). Anything else, a request the pend queue
// refused and a request whose send failed (taken back off the pend queue) come back with
// their result, for the caller to finish once it has released the send queue's lock.
CPackage* SendUnderLock(CPacketHandler& handler, CAdapter& adapter, CPackage* package)
{
    CFrame* frame = package->GetFrame();
    if (package->OwnsFrame()) {
        // Nobody waits for it.
        adapter.SendPacket(frame);
        return package;
    }
    if (CPacketSendThread::AwaitsConfirm(*frame)) {
        package->SetResult(PackageResult::Pending);
        // The pend queue's lock is held across the send: the package is pending before its
        // request is on the wire, and nobody can complete it before a failed send takes it
        // back.
        CPackageQue& pendQue = *handler.GetPendQue();
        CCritSectionLock pendLock(&pendQue.GetLock(), true);
        if (!handler.ParkPending(package)) {
            package->SetResult(PackageResult::Failed);  // no read thread: no confirm could reach it
            return package;
        }
        if (adapter.SendPacket(frame) == 0)
            return nullptr;
        pendQue.DequePackage(package);
        package->SetResult(PackageResult::Failed);
        return package;
    }
    package->SetResult(adapter.SendPacket(frame) == 0 ? PackageResult::Done : PackageResult::Failed);
    return package;
}

// Finishes a package that SendUnderLock gave back.
void FinishSent(CPackage* package) { Finish(package, package->GetResult()); }

// Takes every package off the queue and finishes it, under the queue's lock.
void FinishAll(CPackageQue& queue)
{
    CCritSectionLock lock(&queue.GetLock(), true);
    for (CPackage* package = queue.GetHead(); package;) {
        CPackage* next = queue.DequePackage(package);
        FinishUnsent(package);
        package = next;
    }
}

template <class T, class... Args>
std::unique_ptr<T> MakeOrFatal(const char* what, Args&&... args)
{
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        FatalError(kHandlerClass, kHandlerClass, kErrCreate, std::string("Could not create an instance of ") + what);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Read thread

std::unique_ptr<CPacketReadThread> CPacketReadThread::Create(CPacketHandler* parent)
{
    auto thread = std::make_unique<CPacketReadThread>(parent);
    // Running from now on, so that the handler accepts work as soon as Bind returns.
    thread->SetRunState(Running);
    if (!thread->Start()) {
        thread->SetRunState(Idle);
        return nullptr;
    }
    return thread;
}

namespace {
CPacketHandler* CheckedParent(CPacketHandler* parent)
{
    if (!parent)
        FatalError(kReadClass, kReadClass, kErrInvalidPointer, "Parent Handler Object is Invalid");
    return parent;
}
}  // namespace

CPacketReadThread::CPacketReadThread(CPacketHandler* parent)
    : m_Parent(CheckedParent(parent)), m_Adapter(m_Parent->GetAdapter()), m_Status(kReadClass, "WorkerCode")
{
    if (!m_Adapter)
        FatalError(kReadClass, kReadClass, kErrInvalidPointer, "The Adapter Object is Invalid");
}

CPacketReadThread::~CPacketReadThread() { StopAndJoin(); }

std::int32_t CPacketReadThread::Stop()
{
    RequestStop();
    return 0;
}

void CPacketReadThread::RequestStop()
{
    SetRunState(StopRequested);
    m_StopEvent.Set();
    // The thread may be waiting on the capture rather than on the event.
    m_Adapter->WakeReader();
}

CStatus CPacketReadThread::GetStatus() const
{
    std::lock_guard lock(m_StatusMutex);
    return m_Status;
}

void CPacketReadThread::RecordReadError(const std::string& reason)
{
    CStatus status(kReadClass, "WorkerCode");
    status.Fail(DyxCode::Communication, "Network adapter " + m_Adapter->GetName() + " (" +
                                            m_Adapter->GetMacAddress().ToString(':') + ") could not be read: " + reason);
    std::lock_guard lock(m_StatusMutex);
    m_Status = std::move(status);
    m_ReadFailed = true;
}

bool CPacketReadThread::Pause()
{
    if (!m_Parent->GetClock().WaitFor(m_StopEvent, kPollInterval))
        return false;
    SetRunState(StopRequested);
    return true;
}

CPacketReadThread::Drain CPacketReadThread::ReadWaitingFrames()
{
    // Everything that is waiting is read now: a burst must not push confirms that arrived in
    // it past their time-out.
    Drain outcome = Drain::Empty;
    std::string error;
    try {
        while (GetRunState() == Running) {
            const CAdapter::PacketRead read = m_Adapter->ReadPacket(error);
            if (read == CAdapter::PacketRead::Error) {
                RecordReadError(error);
                return Drain::Failed;
            }
            if (read == CAdapter::PacketRead::Nothing)
                break;
            outcome = Drain::Frames;
        }
    } catch (const std::exception& e) {
        RecordReadError(std::string("the read failed: ") + e.what());
        return Drain::Failed;
    }
    if (outcome == Drain::Frames && m_ReadFailed) {
        std::lock_guard lock(m_StatusMutex);
        m_Status = CStatus(kReadClass, "WorkerCode");
        m_ReadFailed = false;
    }
    return outcome;
}

void CPacketReadThread::WorkerCode()
{
    {
        std::lock_guard lock(m_StatusMutex);
        m_Status = CStatus(kReadClass, "WorkerCode");
        m_ReadFailed = false;
    }
    int emptyWakes = 0;
    while (GetRunState() == Running) {
        const std::uint64_t senderReads = m_Adapter->GetTryReadCount();
        const platform::CaptureWait wait = m_Adapter->WaitForFrame();
        if (m_StopEvent.IsSet()) {
            SetRunState(StopRequested);
            break;
        }
        if (wait == platform::CaptureWait::Unsupported) {
            // Nothing to wait on: poll.
            if (Pause())
                break;
        } else if (wait != platform::CaptureWait::Readable) {
            continue;  // woken by a closing capture: wait on what the adapter has now
        }
        const Drain drained = ReadWaitingFrames();
        // A frame a sender read meanwhile woke the thread too: the capture gives frames.
        if (drained == Drain::Frames || wait != platform::CaptureWait::Readable ||
            m_Adapter->GetTryReadCount() != senderReads)
            emptyWakes = 0;
        else if (drained == Drain::Empty)
            ++emptyWakes;
        if (drained == Drain::Failed || emptyWakes >= kMaxEmptyWakes) {
            emptyWakes = 0;
            if (Pause())
                break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Send thread

std::unique_ptr<CPacketSendThread> CPacketSendThread::Create(CPacketHandler* parent)
{
    auto thread = std::make_unique<CPacketSendThread>(parent);
    thread->SetRunState(Running);
    if (!thread->Start()) {
        thread->SetRunState(Idle);
        return nullptr;
    }
    return thread;
}

namespace {
platform::Event& SendSignalOf(CPacketHandler* parent)
{
    if (!parent)
        FatalError(kSendClass, kSendClass, kErrInvalidPointer, "Parent Handler Object is Invalid");
    if (!parent->GetSendQue())
        FatalError(kSendClass, kSendClass, kErrInvalidPointer, "Parent Handler Object is Invalid");
    return parent->GetSendQue()->GetSignalEvent();
}
}  // namespace

CPacketSendThread::CPacketSendThread(CPacketHandler* parent)
    : m_Parent(parent), m_Adapter(parent ? parent->GetAdapter() : nullptr), m_SendSignal(SendSignalOf(parent)),
      m_Status(kSendClass, "WorkerCode")
{
    if (!m_Adapter)
        FatalError(kSendClass, kSendClass, kErrInvalidPointer, "The Adapter Object is Invalid");
}

CPacketSendThread::~CPacketSendThread() { StopAndJoin(); }

std::int32_t CPacketSendThread::Stop()
{
    RequestStop();
    return 0;
}

void CPacketSendThread::RequestStop()
{
    SetRunState(StopRequested);
    m_StopEvent.Set();
    m_SendSignal.Set();
}

bool CPacketSendThread::AwaitsConfirm(const CFrame& frame)
{
    if (frame.GetEtherType() != kEtherTypeMme || frame.GetDstMacAddr().IsBroadcast())
        return false;
    // Low bits 00 request, 10 indication; 01 confirm and 11 response are answers themselves.
    return (frame.GetMmType() & 0x1) == 0;
}

void CPacketSendThread::WorkerCode()
{
    m_Status = CStatus(kSendClass, "WorkerCode");
    while (GetRunState() == Running) {
        m_SendSignal.Wait();
        if (m_StopEvent.IsSet() || GetRunState() != Running)
            break;
        // Reset before the drain: an append during the drain sets it again.
        m_SendSignal.Reset();
        if (!Drain())
            break;
    }
    m_Status = CStatus(kSendClass, "WorkerCode");

    // From here on nothing is accepted: senders check the run state under the same lock, so
    // every package queued before is failed here and every later one is refused.
    CPackageQue& sendQue = *m_Parent->GetSendQue();
    CCritSectionLock lock(&sendQue.GetLock(), true);
    SetRunState(StopRequested);
    FinishAll(sendQue);
}

bool CPacketSendThread::Drain()
{
    CPackageQue& sendQue = *m_Parent->GetSendQue();
    {
        CCritSectionLock lock(&sendQue.GetLock(), true);
        // A closed adapter ends the thread; the packages still queued are failed as it ends.
        if (!m_Adapter->IsOpen())
            return false;
        for (CPackage* package = sendQue.GetHead(); package;) {
            CPackage* next = sendQue.DequePackage(package);
            if (CPackage* sent = SendUnderLock(*m_Parent, *m_Adapter, package))
                m_Sent.push_back(sent);
            package = next;
        }
    }
    // Their senders wake with the lock free: none of them has to wait for it behind the next
    // sender's send.
    for (CPackage* package : m_Sent)
        FinishSent(package);
    m_Sent.clear();
    return true;
}

// ---------------------------------------------------------------------------------------
// Handler

std::unique_ptr<CPacketHandler> CPacketHandler::Create(IEngineOwner* owner, platform::IClock& clock,
                                                       const EngineOptions& options)
{
    auto handler = std::make_unique<CPacketHandler>(owner, clock, options);
    handler->SetRunState(Running);
    if (!handler->Start()) {
        handler->SetRunState(Idle);
        return nullptr;
    }
    return handler;
}

namespace {
IEngineOwner* CheckedOwner(IEngineOwner* owner)
{
    if (!owner)
        FatalError(kHandlerClass, kHandlerClass, kErrInvalidPointer, "Parent Object is Invalid");
    return owner;
}
}  // namespace

CPacketHandler::CPacketHandler(IEngineOwner* owner, platform::IClock& clock, const EngineOptions& options)
    : m_Owner(CheckedOwner(owner)), m_Clock(clock),
      m_SenderSpin(platform::ProcessorsOfProcess() >= 2 ? options.senderSpin : platform::Duration::zero()),
      m_Status(kHandlerClass, "PostFrameToReadQue")
{
    m_SendQue = MakeOrFatal<CPackageQue>("CPackageQue", m_Clock);
    m_PendQue = MakeOrFatal<CPackageQue>("CPackageQue", m_Clock);
    m_ReadQue = MakeOrFatal<CPackageQue>("CPackageQue", m_Clock);
    m_DeviceMap = MakeOrFatal<CDeviceMap>("CDeviceMap", m_Owner, m_Clock);
    m_MmeModule = MakeOrFatal<CMmeModule>("CMmeModule", this);
    m_IpModule = MakeOrFatal<CIpModule>("CIpModule", this);
}

CPacketHandler::~CPacketHandler()
{
    Release();
    StopAndJoin();
    FreeReadQue();
    FailQueuedPackages();
}

std::int32_t CPacketHandler::Bind(CAdapter* adapter)
{
    if (!adapter)
        FatalError(kHandlerClass, "Bind", kErrInvalidPointer, "Pointer to Adapter Object is Invalid");
    if (adapter->GetBoundHandler())
        FatalError(kHandlerClass, "Bind", kErrInvalidPointer, "A Packet Handler already bound to this Adapter");
    if (m_Adapter.load())
        FatalError(kHandlerClass, "Bind", kErrInvalidPointer, "The Packet Handler is already bound to an Adapter");

    // Parsed first, so that a malformed text changes nothing.
    const CMAC_ADDR goldenNodeNic(m_Owner->get_GoldenNodeNicAddress());
    const CMAC_ADDR own(adapter->GetMacAddressText());
    m_Side = goldenNodeNic == own ? kGoldenNodeSide : kDutSide;

    m_Adapter = adapter;
    adapter->SetBoundHandler(this);
    if (GetRunState() == Running)
        adapter->SetSwitchRunning(true);

    // The read thread first: the send thread parks requests only while it runs.
    std::unique_ptr<CPacketReadThread> reader = CPacketReadThread::Create(this);
    if (!reader)
        FatalError(kHandlerClass, "Bind", kErrCreate, "Could not create an instance of CPacketReadThread");
    {
        CCritSectionLock lock(&m_PendQue->GetLock(), true);
        m_ReadThread = std::move(reader);
    }
    {
        CCritSectionLock lock(&m_SendQue->GetLock(), true);
        m_SendThread = CPacketSendThread::Create(this);
        if (!m_SendThread)
            FatalError(kHandlerClass, "Bind", kErrCreate, "Could not create an instance of CPacketSendThread");
    }
    m_IntervalTimer = CIntervalTimer::Create(m_SendQue.get(), m_PendQue.get(), m_DeviceMap.get(), m_Clock);
    if (!m_IntervalTimer)
        FatalError(kHandlerClass, "Bind", kErrCreate, "Could not create an instance of CIntervalTimer");
    return 0;
}

std::int32_t CPacketHandler::Release()
{
    CAdapter* adapter = m_Adapter.load();
    if (adapter) {
        adapter->SetBoundHandler(nullptr);
        adapter->SetSwitchRunning(false);
    }

    if (m_IntervalTimer)
        m_IntervalTimer->Stop();
    if (m_SendThread)
        m_SendThread->Stop();
    if (m_ReadThread)
        m_ReadThread->Stop();
    if (m_IntervalTimer)
        m_IntervalTimer->Join();
    if (m_SendThread)
        m_SendThread->Join();
    if (m_ReadThread)
        m_ReadThread->Join();

    std::unique_ptr<CPacketSendThread> sender;
    std::unique_ptr<CPacketReadThread> reader;
    {
        CCritSectionLock lock(&m_SendQue->GetLock(), true);
        sender = std::move(m_SendThread);
    }
    {
        CCritSectionLock lock(&m_PendQue->GetLock(), true);
        reader = std::move(m_ReadThread);
    }
    sender.reset();
    reader.reset();
    m_IntervalTimer.reset();

    // Nothing sends or expires any more: wake every sender still waiting.
    FailQueuedPackages();

    // The switch ends at its next wait; it is joined before the handler may be destroyed.
    RequestStop();
    Join();
    m_Adapter = nullptr;
    FreeReadQue();
    return 0;
}

void CPacketHandler::RequestStop()
{
    SetRunState(StopRequested);
    m_StopEvent.Set();
    m_FrameArrived.Set();
}

std::int32_t CPacketHandler::PostFrameToReadQue(std::unique_ptr<CFrame>& frame)
{
    {
        std::lock_guard lock(m_StatusMutex);
        m_Status = CStatus(kHandlerClass, "PostFrameToReadQue");
    }
    if (GetRunState() != Running || !frame)
        return -1;
    CAdapter* adapter = m_Adapter.load();
    if (adapter && adapter->IsOpen() && MayMatchAtOnce(*frame)) {
        Dispatch(frame.get(), *adapter);
        frame.reset();
        m_Dispatched.fetch_add(1, std::memory_order_release);
        return 0;
    }
    // Counted before the switch can see it, so that no later confirm overtakes it.
    m_Unswitched.fetch_add(1, std::memory_order_relaxed);
    m_ReadQue->QueFrame(std::move(frame));
    m_FrameArrived.Set();
    return 0;
}

bool CPacketHandler::MayMatchAtOnce(const CFrame& frame) const
{
    // Acquire: what the switch did with the frames before this one is seen here.
    if (m_Unswitched.load(std::memory_order_acquire) != 0)
        return false;
    if (frame.GetLength() == 0 || !frame.GetData() || frame.GetEtherType() != kEtherTypeMme)
        return false;
    const std::uint16_t mmType = frame.GetMmType();
    return (mmType & 0x3) == 1 && mmType != CSwVersionCnf::kMmType;
}

std::int32_t CPacketHandler::QueuePending(CPackage* package)
{
    if (!package)
        FatalError(kHandlerClass, "QueuePending", kErrInvalidPointer,
                   "Invalid Input Parameter: Pointer to CPackage Object is NULL");
    if (ParkPending(package))
        return 0;
    FinishUnsent(package);
    return -1;
}

bool CPacketHandler::ParkPending(CPackage* package)
{
    CCritSectionLock lock(&m_PendQue->GetLock(), true);
    if (!m_ReadThread || m_ReadThread->GetRunState() != Running)
        return false;
    m_PendQue->QuePackage(package);
    return true;
}

CPackage* CPacketHandler::QueueForSending(CFrame* frame)
{
    if (!frame)
        return nullptr;
    CPackage* package = nullptr;
    CPackage* sent = nullptr;
    {
        CCritSectionLock lock(&m_SendQue->GetLock(), true);
        if (!m_SendThread || m_SendThread->GetRunState() != Running)
            return nullptr;
        // Behind frames still queued, or for an adapter that is not open: the send thread's.
        CAdapter* adapter = m_Adapter.load();
        if (m_SendQue->GetCount() != 0 || !adapter || !adapter->IsOpen())
            return m_SendQue->QueFrame(frame);
        package = m_SendQue->MakePackage(frame);
        sent = SendUnderLock(*this, *adapter, package);
    }
    if (sent)
        FinishSent(sent);
    return package;
}

bool CPacketHandler::QueueForSending(std::unique_ptr<CFrame> frame)
{
    if (!frame)
        return false;
    CCritSectionLock lock(&m_SendQue->GetLock(), true);
    if (!m_SendThread || m_SendThread->GetRunState() != Running)
        return false;
    m_SendQue->QueFrame(std::move(frame));
    return true;
}

std::uint32_t CPacketHandler::GetReadThreadRunState() const
{
    CCritSectionLock lock(&m_PendQue->GetLock(), true);
    return m_ReadThread ? m_ReadThread->GetRunState() : Idle;
}

std::uint32_t CPacketHandler::GetSendThreadRunState() const
{
    CCritSectionLock lock(&m_SendQue->GetLock(), true);
    return m_SendThread ? m_SendThread->GetRunState() : Idle;
}

CStatus CPacketHandler::GetReadThreadStatus() const
{
    CCritSectionLock lock(&m_PendQue->GetLock(), true);
    return m_ReadThread ? m_ReadThread->GetStatus() : CStatus();
}

CStatus CPacketHandler::GetStatus() const
{
    std::lock_guard lock(m_StatusMutex);
    return m_Status;
}

void CPacketHandler::WorkerCode() { PacketSwitch(); }

void CPacketHandler::PacketSwitch()
{
    if (!m_StopEvent.IsSet())
        SetRunState(Running);
    while (GetRunState() == Running) {
        m_FrameArrived.Wait();
        if (m_StopEvent.IsSet()) {
            SetRunState(StopRequested);
            break;
        }
        // Reset before the walk: a frame posted during the walk wakes the switch again.
        m_FrameArrived.Reset();
        CAdapter* adapter = m_Adapter.load();
        if (!adapter || !adapter->IsOpen()) {
            // The frames stay queued.
            m_Clock.SleepFor(kClosedAdapterSleep);
            continue;
        }
        DispatchReadQue(*adapter);
    }
    if (CAdapter* adapter = m_Adapter.load())
        adapter->SetSwitchRunning(false);
}

void CPacketHandler::DispatchReadQue(const CAdapter& adapter)
{
    for (;;) {
        if (m_StopEvent.IsSet())
            return;  // what is left is freed by Release
        CPackage* taken = nullptr;
        {
            // Only the head is taken under the lock; the read thread appends meanwhile.
            CCritSectionLock lock(&m_ReadQue->GetLock(), true);
            taken = m_ReadQue->GetHead();
            if (!taken)
                return;
            m_ReadQue->DequePackage(taken);
        }
        // The package owns the received frame; both go when the dispatch is done.
        std::unique_ptr<CPackage> package(taken);
        Dispatch(package->GetFrame(), adapter);
        package.reset();
        m_Dispatched.fetch_add(1, std::memory_order_release);
        m_Unswitched.fetch_sub(1, std::memory_order_release);
    }
}

void CPacketHandler::Dispatch(CFrame* frame, const CAdapter& adapter)
{
    // A received frame outside 60 to 1518 bytes holds no bytes and is not looked at.
    if (!frame || frame->GetLength() == 0 || !frame->GetData())
        return;
    const CMAC_ADDR destination = frame->GetDstMacAddr();
    if (destination != adapter.GetMacAddress() && !destination.IsBroadcast())
        return;
    try {
        switch (frame->GetEtherType()) {
        case kEtherTypeIpv4: m_IpModule->ProcessFrame(frame); break;
        case kEtherTypeMme: m_MmeModule->ProcessFrame(frame); break;
        default: break;
        }
    } catch (const std::exception&) {
        // A malformed message (a confirm its parser rejected): the frame is dropped, and a
        // request it might have answered ends by its time-out.
    }
}

void CPacketHandler::FailQueuedPackages()
{
    // Send queue first, then pend queue; never both at once.
    FinishAll(*m_SendQue);
    FinishAll(*m_PendQue);
}

void CPacketHandler::FreeReadQue()
{
    CCritSectionLock lock(&m_ReadQue->GetLock(), true);
    for (CPackage* package = m_ReadQue->GetHead(); package;) {
        CPackage* next = m_ReadQue->DequePackage(package);
        delete package;
        m_Unswitched.fetch_sub(1, std::memory_order_release);
        package = next;
    }
}
