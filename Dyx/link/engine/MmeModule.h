#pragma once
// The management-message side of a packet handler.
//
// PostToSendQue is the one call through which the station talks to a device: it queues a
// request frame on the handler's send queue, waits until the engine completes the package,
// and hands back the device's confirm as a parsed message. On the receive side the handler
// passes every management message to ProcessFrame, one at a time in the order they were read:
// the switch, or the thread that read a confirm it may match at once (PacketHandler.h). Confirms
// go to the confirm router, which completes the oldest waiting request they answer and first
// reports each software-version confirm to the engine's owner, which decides whether it comes
// from the Golden Node or the DUT; the device-action indication is answered with its response.
// Requests and responses that arrive are ignored.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/Status.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"

class CFrame;
class CPacketHandler;
class MME;

class CMmeModule {
public:
    // Where a device answers the station on its own link before its own MAC is known.
    static const CMAC_ADDR& LocalDeviceAddress();
    // The MAC a device takes while it runs without a valid PIB.
    static const CMAC_ADDR& NoPibDeviceAddress();

    // A null owner throws the message layer's error object.
    explicit CMmeModule(CPacketHandler* owner);
    CMmeModule(const CMmeModule&) = delete;
    CMmeModule& operator=(const CMmeModule&) = delete;

    // Queues the request and waits without a time limit until the engine completes it. 0 when
    // the transaction completed: *reply then holds the confirm (the caller owns it), or null
    // when none belongs to the exchange (a request to the broadcast address, a confirm or
    // response the station sent). -1 otherwise: a null request, an engine that no longer
    // sends, a failed send, no confirm within 300 ms, or an engine released meanwhile. A null
    // `reply` frees any confirm here. The frame stays the caller's and must live until the
    // call returns. Nothing here pauses: the pauses a device needs after a module operation
    // are its programming sequence's. While it waits, the caller may read received frames and
    // run the confirm router for them (PacketHandler.h). The caller holds no engine lock. The
    // router takes none of the owner's locks (it reads the Golden Node's MAC from the owner's
    // snapshot, IEngineOwner), so a lock the caller holds never holds up its own confirm on
    // its thread; a confirm the switch must wait for (behind a version confirm whose owner
    // call needs that lock) waits as PacketHandler.h says.
    std::int32_t PostToSendQue(CFrame* request, std::unique_ptr<MME>* reply);

    // One received management frame (the switch's thread, or the thread that read it for a
    // confirm other than the version confirm); a null frame is ignored. A confirm that its parser
    // rejects throws the message layer's error, which the handler catches. A
    // vendor-specific confirm or indication (MMTYPE 0xA000 to 0xBFFF) whose MMV is not the one
    // the station uses for it (1 for the network information, else 0), or whose OUI is not
    // 02:E3:D7, is dropped: it completes no request and changes no device entry. A confirm
    // that echoes fields of its request (the memory and module writes and reads, the run
    // image, the commits, the module operations, the applet parts: address, offset, length,
    // module, session) completes only the oldest request of its type and source whose fields
    // it echoes; one that echoes none is counted and dropped, and the request waits on for its
    // own confirm until its time-out. A module-operation confirm without an operation block
    // echoes nothing and answers as the confirms without echoed fields do.
    void ProcessFrame(CFrame* frame);
    void ProcessConfirm(CFrame* frame);
    void ProcessIndication(CFrame* frame);
    void ProcessRequest(CFrame* frame);
    void ProcessResponse(CFrame* frame);

    CStatus GetStatus() const;
    // Confirms dropped because they echo none of the fields of the waiting requests of their
    // type from their source (see ProcessFrame).
    std::uint64_t GetUnechoedConfirmCount() const { return m_UnechoedConfirms.load(std::memory_order_relaxed); }

private:
    // Reports a software-version confirm, as a device record, to the owner.
    void Discover(const CMAC_ADDR& source, const PACKET_DATA& message);

    CPacketHandler* m_Owner;
    // Reset by every PostToSendQue, which runs on several threads.
    mutable std::mutex m_StatusMutex;
    CStatus m_Status;
    std::atomic<std::uint64_t> m_UnechoedConfirms{0};
};
