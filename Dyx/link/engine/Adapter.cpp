/*
 * Ties one network adapter to a packet handler: construction turns the configured MAC into an
 * index in the adapter table, Open uses that index to get a shared capture, and frames then pass
 * through it one at a time. The blocking and the non-blocking read both end in ReadLocked, which
 * fills the single receive buffer, wraps the bytes in a CFrame and posts it to the handler. Sends,
 * reads and waits first take their own reference to the capture, so the capture mutex is held only
 * while the pointer is copied or moved, not during I/O. Misuse ends the program through Fatal,
 * while capture trouble is reported through the status or a return value.
 */
#include "Dyx/link/engine/Adapter.h"

#include <new>

#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/messages/Frame.h"
#include "common/devices/DeviceFamilies.h"
#include "common/runtime/DyxError.h"

namespace {

constexpr const char* kClass = "CAdapter";
constexpr const char* kConstructor = "CAdapter(const tstring& iAdapterName)";

// Callers write no return or else after it, because control does not come back. The level is set
// separately, as MakeDyxError is not given one.
[[noreturn]] void Fatal(const char* className, const char* method, std::uint32_t level, std::uint32_t code,
                        std::string message)
{
    CDyxError error = MakeDyxError(className, method, code, std::move(message));
    error.m_Level = level;
    FatalError(error);
}

}  // namespace

std::string AdapterNotFoundMessage(const std::string& adapterName)
{
    return "Invalid Input Parameter: Network Adapter (" + adapterName +
           ") not Found.\nPlease configure using the Dyx Setup options.";
}

CAdapter::CAdapter(CCaptureLibrary& library, const std::string& iAdapterName, const std::string& macAddressText,
                   std::uint8_t pendingReads)
    : m_Library(library), m_Name(iAdapterName), m_PendingReads(pendingReads)
{
    if (iAdapterName.empty())
        Fatal(kClass, kConstructor, 0, 0x80044000, "Invalid Input Parameter: Adapter Name is Empty");
    if (pendingReads > kMaxPendingReads)
        Fatal("Adapter", kConstructor, 0, 0x80044000,
              "Invalid Input Parameter: Number of Pending Reads Exceeds " + std::to_string(kMaxPendingReads));
    // Parsed only after the name and read-count checks, so an empty name ends the program before
    // malformed MAC text can throw.
    m_MacAddress = CMAC_ADDR(macAddressText);

    bool found = false;
    // The first match wins and stops the loop: a match at i = 2 stores index 2. The cast to 8 bits
    // loses nothing, as the table keeps at most 16 entries.
    for (std::uint32_t i = 0; i < m_Library.GetAdapterCount() && !found; ++i) {
        if (m_Library.GetAdapterMac(i) == m_MacAddress) {
            m_Index = static_cast<std::uint8_t>(i);
            found = true;
        }
    }
    if (!found)
        Fatal(kClass, kConstructor, 0, 0x80044020, AdapterNotFoundMessage(iAdapterName));

    try {
        m_ReceiveBuffer = std::make_unique<PACKET_BUFFER>();
    } catch (const std::bad_alloc&) {
        Fatal(kClass, kConstructor, 0, 0x80044005,
              "Memory Allocation Failure: could not create an instance of PACKET_BUFFER");
    }
    m_ReceiveBuffer->m_Owner = this;
}

CAdapter::~CAdapter()
{
    // Close ends the program in any state but kOpen, so an adapter that was never opened or is
    // already closed must skip it.
    if (m_State.load() == kOpen)
        Close();
}

CStatus CAdapter::GetStatus() const
{
    std::lock_guard lock(m_StatusMutex);
    return m_Status;
}

std::int32_t CAdapter::Open()
{
    // The test and the store below are separate steps, so Open and Close must not be called
    // concurrently.
    if (m_State.load() != kClosed)
        Fatal(kClass, "Open", 3, 0x80044000, "Invalid State: Adapter Already Open");
    CStatus status(kClass, "Open()");
    m_State = kOpening;
    bool capturing = false;
    try {
        std::string reason;
        std::shared_ptr<platform::ICaptureHandle> capture = m_Library.OpenAdapterCapture(m_Index, reason);
        // Recorded before the move below, which leaves the local pointer null.
        capturing = capture != nullptr;
        {
            std::lock_guard lock(m_CaptureMutex);
            m_Capture = std::move(capture);
        }
        if (!capturing) {
            status.Fail(DyxCode::Communication, "Network adapter " + m_Name + " (" + m_MacAddress.ToString(':') +
                                                    ") could not be opened for capture: " +
                                                    (reason.empty() ? "unknown reason" : reason));
        }
        m_MacAddress = m_Library.GetAdapterMac(m_Index);
    } catch (const std::exception& e) {
        status.Fail(DyxCode::Communication, "Network adapter " + m_Name + " could not be opened for capture: " + e.what());
    }
    m_Capturing = capturing;
    {
        std::lock_guard lock(m_StatusMutex);
        m_Status = status;
    }
    // Set last, so that a thread which sees kOpen also finds the capture, the capturing flag and
    // the status of this Open in place.
    m_State = kOpen;
    return 0;
}

std::int32_t CAdapter::Close()
{
    if (m_State.load() != kOpen)
        Fatal(kClass, "Close", 3, 0x80044030, "Invalid State: Adapter Not Open");
    m_State = kClosing;
    std::shared_ptr<platform::ICaptureHandle> closing;
    {
        std::lock_guard lock(m_CaptureMutex);
        // The move leaves m_Capture null, so a send that starts after this gets no capture and
        // returns -1.
        closing = std::move(m_Capture);
    }
    // A send, read or wait still running on another thread keeps the capture until it
    // returns; the wait is ended now, so that its reader finds the capture gone.
    if (closing)
        closing->Wake();
    m_Capturing = false;
    {
        std::lock_guard lock(m_StatusMutex);
        m_Status = CStatus(kClass, "Close()");
    }
    m_State = kClosed;
    return 0;
}

std::int32_t CAdapter::PostPacketRead()
{
    std::string error;
    return ReadPacket(error) == PacketRead::Frame ? 0 : -1;
}

CAdapter::PacketRead CAdapter::ReadPacket(std::string& error)
{
    std::lock_guard lock(m_ReadMutex);
    return ReadLocked(error);
}

CAdapter::PacketRead CAdapter::TryReadPacket(std::string& error)
{
    // A try-lock may also fail while the mutex is free, so Busy is only a hint to try again.
    std::unique_lock lock(m_ReadMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        error.clear();
        return PacketRead::Busy;
    }
    const PacketRead read = ReadLocked(error);
    if (read == PacketRead::Frame)
        m_TryReads.fetch_add(1, std::memory_order_release);
    return read;
}

void CAdapter::SetBoundHandler(IAdapterHandler* handler)
{
    std::lock_guard lock(m_ReadMutex);
    m_BoundHandler.store(handler);
}

CAdapter::PacketRead CAdapter::ReadLocked(std::string& error)
{
    error.clear();
    // Loaded once, so the pointer tested is the one posted to; the read lock held by the caller
    // keeps SetBoundHandler from changing it meanwhile.
    IAdapterHandler* handler = m_BoundHandler.load();
    if (!handler || !m_SwitchRunning.load())
        return PacketRead::Nothing;
    PACKET_BUFFER& buffer = *m_ReceiveBuffer;
    const auto capture = Capture();
    // ReceiveFrame yields at most 1518 bytes, which fits the 1524-byte buffer and the 16-bit
    // length below. A 60-byte short confirm arrives here with length 84.
    buffer.m_Length = capture ? ReceiveFrame(*capture, buffer.m_Data, &error) : 0;
    if (buffer.m_Length == 0)
        return error.empty() ? PacketRead::Nothing : PacketRead::Error;
    std::unique_ptr<CFrame> frame;
    try {
        frame = std::make_unique<CFrame>(static_cast<std::uint16_t>(buffer.m_Length), buffer.m_Data.data());
    } catch (const std::bad_alloc&) {
        Fatal(kClass, "PostPacketRead", 0, 0x80042305, "Could not create an instance of CFrame");
    }
    // A refused frame stays in `frame` and is freed here.
    handler->PostFrameToReadQue(frame);
    // Tells that a frame was read, not that the handler took it; TryReadPacket therefore counts
    // refused frames too.
    return PacketRead::Frame;
}

platform::CaptureWait CAdapter::WaitForFrame(std::chrono::steady_clock::duration timeout)
{
    // Frames that are not read would keep the capture readable: the caller polls instead.
    if (!m_BoundHandler.load() || !m_SwitchRunning.load())
        return platform::CaptureWait::Unsupported;
    const auto capture = Capture();
    if (!capture)
        return platform::CaptureWait::Unsupported;
    try {
        return capture->WaitReadable(timeout);
    } catch (const std::exception&) {
        // An exception is turned into Unsupported, so the caller falls back to polling.
        return platform::CaptureWait::Unsupported;
    }
}

void CAdapter::WakeReader()
{
    if (const auto capture = Capture())
        capture->Wake();
}

std::shared_ptr<platform::ICaptureHandle> CAdapter::Capture() const
{
    std::lock_guard lock(m_CaptureMutex);
    return m_Capture;
}

std::uint32_t CAdapter::SetDutDeviceType(std::uint32_t type)
{
    m_DutDeviceType.store(type);
    return 0;
}

std::uint32_t CAdapter::SetGnDeviceType(std::uint32_t type)
{
    m_GnDeviceType.store(type);
    return 0;
}

bool CAdapter::SendsShortNetworkInfo() const
{
    // Looked up again for each send, so a changed device type takes effect from the next frame.
    return FamilyOf(m_DutDeviceType.load()).shortNetworkInfo || FamilyOf(m_GnDeviceType.load()).shortNetworkInfo;
}

std::int32_t CAdapter::SendPacket(CFrame* frame)
{
    if (!frame)
        Fatal(kClass, "SendPacket(CFrame*)", 0, 0x80043300, "Invalid Input Parameter: Pointer to Packet Frame is NULL");
    if (!frame->GetData() || frame->GetLength() == 0)
        Fatal(kClass, "SendPacket(CFrame*)", 0, 0x80043305, "Invalid Input Parameter: Pointer to Frame Buffer is NULL");
    // Written into the caller's own frame, unlike padding and layout conversion, which SendFrame
    // applies to its copy.
    frame->SetSrcMacAddr(m_MacAddress);
    const auto capture = Capture();
    if (!capture)
        return -1;
    // SendFrame returns 1 for sent, which becomes 0 here. A 1515-byte frame exceeds the limit and
    // gives -1, while a 46-byte one is padded to 60 and can still go out.
    return SendFrame(*capture, frame->GetData(), frame->GetLength(), SendsShortNetworkInfo()) == 1 ? 0 : -1;
}
