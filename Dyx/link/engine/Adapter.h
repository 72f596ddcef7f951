#pragma once
// One network adapter of the PC through which the station reaches a Golden Node or a DUT.
//
// The adapter finds its entry in its station's adapter table (CCaptureLibrary) by its MAC,
// opens it for capture and owns the capture until it is closed, reads one frame at a time for
// its bound packet handler and sends one frame at a time with its own MAC as source. Between
// reads its handler's read thread waits on it until a frame may be waiting. The layout of the
// network-information request it sends follows the device types of its peers, which the
// executive records on it.
//
// One thread reads at a time: every read holds the adapter's read lock from the capture's
// read until the handler has taken the frame, so that frames reach the handler in the order
// they were read and the one receive buffer has one user. ReadPacket waits for the lock (the
// handler's read thread); TryReadPacket never waits (a sender that spins on its package reads
// beside the read thread, PacketHandler.h). Binding or unbinding a handler takes the same
// lock, so once SetBoundHandler(nullptr) has returned no read posts to the old handler.
//
// Calling order: construct (after the table was refreshed), Open, bind a handler, traffic
// (reads on the read thread and on spinning senders, sends on the send thread and on senders
// whose frame finds the send queue empty), unbind, Close, destroy. The table must outlive the
// adapter, and the adapter every sender of its handler: a sender still leaving its wait after
// the handler was released may try one more read, which finds no handler and reads nothing.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"
#include "platform/capture/Capture.h"

class CCaptureLibrary;
class CFrame;
class CAdapter;

// The packet handler as its adapter sees it.
class IAdapterHandler {
public:
    virtual ~IAdapterHandler() = default;
    // Offers a received frame: 0 when the handler took it (it is moved out of `frame`), -1
    // when the handler is not running and refuses it (it stays in `frame`).
    virtual std::int32_t PostFrameToReadQue(std::unique_ptr<CFrame>& frame) = 0;
};

// The adapter's receive buffer.
struct PACKET_BUFFER {
    static constexpr std::size_t kSize = 1524;
    std::uint32_t m_Length = 0;
    CAdapter* m_Owner = nullptr;
    std::array<std::uint8_t, kSize> m_Data{};
};

// What the operator is told of a configured adapter that no entry of the adapter table has.
std::string AdapterNotFoundMessage(const std::string& adapterName);

class CAdapter {
public:
    // States.
    static constexpr std::uint32_t kOpening = 0;
    static constexpr std::uint32_t kOpen = 1;
    static constexpr std::uint32_t kClosing = 2;
    static constexpr std::uint32_t kClosed = 3;

    static constexpr std::uint8_t kMaxPendingReads = 64;

    // An empty name, more than 64 pending reads or a MAC that no entry of `library` has ends
    // the program; a malformed MAC text throws std::invalid_argument to the caller.
    CAdapter(CCaptureLibrary& library, const std::string& iAdapterName, const std::string& macAddressText,
             std::uint8_t pendingReads);
    // Closes the adapter first when it is open.
    ~CAdapter();
    CAdapter(const CAdapter&) = delete;
    CAdapter& operator=(const CAdapter&) = delete;

    // Opens the table entry for capture. A capture that cannot be opened (most often a
    // missing capture permission) leaves the adapter open but silent: it then reads and
    // sends nothing, IsCapturing() is false and the status names the reason. Returns 0.
    // Ends the program when the adapter is not closed.
    std::int32_t Open();
    // Ends the program when the adapter is not open. Returns 0.
    std::int32_t Close();

    // Reads one frame and posts it to the bound handler (freed here when the handler refuses
    // it): 0 when a frame was read, -1 when none was, or no handler is bound, or its switch
    // does not run. Waits for the read lock.
    std::int32_t PostPacketRead();
    // What a read found; Busy only from TryReadPacket, when another thread was reading.
    enum class PacketRead { Frame, Nothing, Error, Busy };
    // PostPacketRead telling a failed read apart from an empty one: Error with the capture's
    // reason in `error` (cleared otherwise). Waits for the read lock.
    PacketRead ReadPacket(std::string& error);
    // The same without waiting: Busy at once while another thread holds the read lock.
    PacketRead TryReadPacket(std::string& error);
    // Frames TryReadPacket has read so far.
    std::uint64_t GetTryReadCount() const { return m_TryReads.load(std::memory_order_acquire); }
    // Waits until a frame may be waiting for PostPacketRead, WakeReader is called, or `timeout`
    // passes. Unsupported at once while the read path does not read (no handler bound, or its
    // switch does not run) and when the capture cannot wait: the caller then polls with a
    // bounded wait of its own. Closing the adapter ends a wait with Woken.
    platform::CaptureWait WaitForFrame(std::chrono::steady_clock::duration timeout = platform::kNoTimeLimit);
    // Ends the current or the next WaitForFrame with Woken; any thread.
    void WakeReader();
    // Stamps the adapter's MAC as the frame's source and sends it: 0 sent, -1 not sent. A null
    // frame or a frame without bytes ends the program.
    std::int32_t SendPacket(CFrame* frame);

    // The device types of the DUT and the Golden Node this adapter's handler talks to (their
    // device ids, 0 while unknown): while either family speaks the short layout, the
    // network-information requests go out in it. Any thread; both return 0.
    std::uint32_t SetDutDeviceType(std::uint32_t type);
    std::uint32_t SetGnDeviceType(std::uint32_t type);
    std::uint32_t GetDutDeviceType() const { return m_DutDeviceType.load(); }
    std::uint32_t GetGnDeviceType() const { return m_GnDeviceType.load(); }

    std::string GetMacAddressText() const { return m_MacAddress.ToString(':'); }
    const CMAC_ADDR& GetMacAddress() const { return m_MacAddress; }
    std::uint8_t GetIndex() const { return m_Index; }
    const std::string& GetName() const { return m_Name; }
    std::uint32_t GetState() const { return m_State.load(); }
    bool IsOpen() const { return m_State.load() == kOpen; }
    // True while the capture of an open adapter works.
    bool IsCapturing() const { return m_Capturing.load(); }
    std::uint8_t GetPendingReads() const { return m_PendingReads; }
    // The status of the last Open or Close; after an Open whose capture failed it is failed
    // with the reason.
    CStatus GetStatus() const;

    // Set by the packet handler that binds itself; null when none is bound. Waits for a read
    // in progress, which posts to the handler it found.
    void SetBoundHandler(IAdapterHandler* handler);
    IAdapterHandler* GetBoundHandler() const { return m_BoundHandler.load(); }
    // Set while the bound handler's switch runs; frames are read only then.
    void SetSwitchRunning(bool running) { m_SwitchRunning.store(running); }
    bool IsSwitchRunning() const { return m_SwitchRunning.load(); }

private:
    // The open capture, or null; a send, read or wait keeps its own reference while it runs.
    std::shared_ptr<platform::ICaptureHandle> Capture() const;
    bool SendsShortNetworkInfo() const;
    // One read with the read lock held.
    PacketRead ReadLocked(std::string& error);

    CCaptureLibrary& m_Library;
    CMAC_ADDR m_MacAddress;
    std::atomic<std::uint32_t> m_State{kClosed};
    std::string m_Name;
    std::uint8_t m_Index = 0;
    std::atomic<IAdapterHandler*> m_BoundHandler{nullptr};
    // The read lock: the receive buffer, and the handler a read posts to.
    std::mutex m_ReadMutex;
    std::unique_ptr<PACKET_BUFFER> m_ReceiveBuffer;
    std::atomic<std::uint64_t> m_TryReads{0};
    std::atomic<bool> m_SwitchRunning{false};
    std::uint8_t m_PendingReads = 1;
    std::atomic<bool> m_Capturing{false};
    mutable std::mutex m_CaptureMutex;
    std::shared_ptr<platform::ICaptureHandle> m_Capture;
    std::atomic<std::uint32_t> m_DutDeviceType{0};
    std::atomic<std::uint32_t> m_GnDeviceType{0};
    mutable std::mutex m_StatusMutex;
    CStatus m_Status;
};
