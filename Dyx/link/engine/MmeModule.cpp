#include "Dyx/link/engine/MmeModule.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <functional>
#include <string>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/EngineOwner.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Dyx/link/messages/TestTrafficMessages.h"
#include "common/runtime/DyxError.h"
#include "common/values/ByteCodec.h"

namespace {

constexpr std::uint16_t kDeviceActionInd = CDeviceActionInd::kMmType;

template <class T>
std::unique_ptr<MME> Parse(const PACKET_DATA& message)
{
    return std::make_unique<T>(message);
}

// One field of a request that its confirm echoes: `width` bytes at `requestAt` of the
// request come back at `confirmAt` of the confirm (offsets from the MMV byte, little-endian,
// so a 16-bit echo of a 32-bit length is its first two bytes).
struct Echo {
    std::uint8_t width;
    std::uint16_t requestAt;
    std::uint16_t confirmAt;
};

// True when the confirm holds every field as the request carried it. A confirm too short for
// a field does not echo it.
bool EchoesAll(const ByteView& request, const ByteView& confirm, std::initializer_list<Echo> fields)
{
    for (const Echo& e : fields) {
        if (!request.Has(e.requestAt, e.width) || !confirm.Has(e.confirmAt, e.width))
            return false;
        const auto asked = request.Bytes(e.requestAt, e.width);
        const auto echoed = confirm.Bytes(e.confirmAt, e.width);
        if (!std::equal(asked.begin(), asked.end(), echoed.begin()))
            return false;
    }
    return true;
}

// The fields each confirm echoes of what its request names: where to, which module, which
// session. Lengths a device may shorten (a read's returned length, a module-operation
// write's or an applet part's accepted length) are not among them.
bool WriteMemoryEchoed(const ByteView& r, const ByteView& c) { return EchoesAll(r, c, {{4, 6, 7}, {2, 10, 11}}); }
bool ReadMemoryEchoed(const ByteView& r, const ByteView& c) { return EchoesAll(r, c, {{4, 6, 7}}); }
bool ModuleEchoed(const ByteView& r, const ByteView& c) { return EchoesAll(r, c, {{1, 6, 7}}); }
bool WriteModuleDataEchoed(const ByteView& r, const ByteView& c)
{
    return EchoesAll(r, c, {{1, 6, 7}, {2, 8, 9}, {4, 10, 11}});
}
bool ReadModuleDataEchoed(const ByteView& r, const ByteView& c) { return EchoesAll(r, c, {{1, 6, 10}, {4, 10, 14}}); }
bool AppletPartEchoed(const ByteView& r, const ByteView& c) { return EchoesAll(r, c, {{4, 34, 38}}); }

// A module operation's confirm echoes its operation block (request offset 11, confirm 15):
// the operation, and the session of a start, write or commit; a write's data offset; a read's
// module id and offset. A confirm that reports no block (count 0 at 14) echoes nothing: it
// answers as a confirm without echoed fields does, and its caller judges it.
bool ModuleOperationEchoed(const ByteView& r, const ByteView& c)
{
    constexpr std::uint16_t kBlock = 11;
    constexpr std::uint16_t kCount = 14;
    constexpr std::uint16_t kEcho = 15;
    auto field = [](std::uint8_t width, std::uint16_t inBlock) {
        return Echo{width, std::uint16_t(kBlock + inBlock), std::uint16_t(kEcho + inBlock)};
    };
    if (!c.Has(kCount, 1) || c.U8(kCount) == 0)
        return true;
    if (!EchoesAll(r, c, {field(2, 0)}))
        return false;
    switch (r.LE16(kBlock)) {
    case 0x0000: return EchoesAll(r, c, {field(2, 8), field(4, 14)});
    case 0x0010:
    case 0x0012: return EchoesAll(r, c, {field(4, 8)});
    case 0x0011: return EchoesAll(r, c, {field(4, 8), field(4, 19)});
    default: return true;
    }
}

// One confirm the router knows: the class built for it, whether a request to the
// local-device address may be answered from the Golden Node or a device without PIB, and
// which fields of its request it echoes (none: any request of its type from its source).
struct Route {
    std::uint16_t confirm;
    bool localDeviceRule;
    std::unique_ptr<MME> (*parse)(const PACKET_DATA&);
    bool (*echoed)(const ByteView& request, const ByteView& confirm);
};

constexpr std::array kRoutes = {
    Route{CSwVersionCnf::kMmType, false, &Parse<CSwVersionCnf>, nullptr},
    Route{CWriteMemoryCnf::kMmType, false, &Parse<CWriteMemoryCnf>, &WriteMemoryEchoed},
    Route{CReadMemoryCnf::kMmType, false, &Parse<CReadMemoryCnf>, &ReadMemoryEchoed},
    Route{CRunImageCnf::kMmType, false, &Parse<CRunImageCnf>, &ModuleEchoed},
    Route{CNVMParametersCnf::kMmType, false, &Parse<CNVMParametersCnf>, nullptr},
    Route{CResetDeviceCnf::kMmType, false, &Parse<CResetDeviceCnf>, nullptr},
    Route{CWriteModuleDataCnf::kMmType, true, &Parse<CWriteModuleDataCnf>, &WriteModuleDataEchoed},
    Route{CReadModuleDataCnf::kMmType, false, &Parse<CReadModuleDataCnf>, &ReadModuleDataEchoed},
    Route{CCommitModuleCnf::kMmType, true, &Parse<CCommitModuleCnf>, &ModuleEchoed},
    Route{CLinkStatsCnf::kMmType, false, &Parse<CLinkStatsCnf>, nullptr},
    Route{CNwInfoCnf::kMmType, false, &Parse<CNwInfoCnf>, nullptr},
    Route{CPacketGeneratorCnf::kMmType, false, &Parse<CPacketGeneratorCnf>, nullptr},
    Route{CLPBKStatusCnf::kMmType, false, &Parse<CLPBKStatusCnf>, nullptr},
    Route{CDataBlockCnf::kMmType, false, &Parse<CDataBlockCnf>, nullptr},
    Route{CDeviceAttributesCnf::kMmType, false, &Parse<CDeviceAttributesCnf>, nullptr},
    Route{CCommitModuleCnf::kKeyedMmType, false, &Parse<CKeyedCommitModuleCnf>, &ModuleEchoed},
    Route{CWriteAndExecuteAppletCnf::kMmType, false, &Parse<CWriteAndExecuteAppletCnf>, &AppletPartEchoed},
    Route{CModuleOperationCnf::kMmType, false, &Parse<CModuleOperationCnf>, &ModuleOperationEchoed},
    Route{CByteParamCnf::kMmType, false, &Parse<CByteParamCnf>, nullptr},
    Route{CSetAccessLevelCnf::kMmType, false, &Parse<CSetAccessLevelCnf>, nullptr},
};

const Route* FindRoute(std::uint16_t confirm)
{
    for (const Route& route : kRoutes) {
        if (route.confirm == confirm)
            return &route;
    }
    return nullptr;
}

// No device answers from a group address or from nowhere.
bool IsDeviceAddress(const CMAC_ADDR& mac) { return !mac.IsMulticast() && !mac.IsNull(); }

// The vendor-specific MMTYPEs, which carry the maker's OUI.
constexpr std::uint16_t kVendorFirst = 0xA000;
constexpr std::uint16_t kVendorLast = 0xBFFF;

// The MMV the station speaks for an MMTYPE: 1 for the network information (with its
// fragmentation field in front of the OUI), 0 for every other.
std::uint8_t StationMmv(std::uint16_t mmType)
{
    return (mmType & ~std::uint16_t{3}) == CNwInfoReq::kMmType ? 1 : 0;
}

// A vendor-specific message of our own protocol: the MMV the station uses for its MMTYPE and
// the maker's OUI where that MMV puts it. Another vendor's message, or ours in another
// version, would be read with its fields at the wrong offsets.
bool IsOwnProtocol(const PACKET_DATA& message, std::uint16_t mmType)
{
    if (mmType < kVendorFirst || mmType > kVendorLast)
        return true;
    const ByteView v(message.GetData(), message.GetLength());
    const std::uint8_t mmv = StationMmv(mmType);
    const std::size_t ouiAt = mmv == 1 ? 5 : 3;
    if (!v.Has(0, 1) || v.U8(0) != mmv || !v.Has(ouiAt, 3))
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (v.U8(ouiAt + i) != kVendorOui[i])
            return false;
    return true;
}

}  // namespace

const CMAC_ADDR& CMmeModule::LocalDeviceAddress()
{
    static const CMAC_ADDR address(std::string_view("02:E3:D7:00:00:01"));
    return address;
}

const CMAC_ADDR& CMmeModule::NoPibDeviceAddress()
{
    static const CMAC_ADDR address(std::string_view("02:E3:D7:00:00:03"));
    return address;
}

CMmeModule::CMmeModule(CPacketHandler* owner) : m_Owner(owner)
{
    if (!m_Owner)
        throw MakeDyxError(kMmeErrorClass, kMmeErrorMethod, kMmeErrorCode, kMmeErrorMessage);
}

CStatus CMmeModule::GetStatus() const
{
    std::lock_guard lock(m_StatusMutex);
    return m_Status;
}

std::int32_t CMmeModule::PostToSendQue(CFrame* request, std::unique_ptr<MME>* reply)
{
    {
        std::lock_guard lock(m_StatusMutex);
        m_Status = CStatus("CMmeModule", "PostToSendQue");
    }
    if (reply)
        reply->reset();
    if (!request)
        return -1;
    // All the wait needs is taken before the package is queued: from then on the engine may
    // be released, and the handler and this module gone, before this sender's wait ends. The
    // adapter outlives its handler's senders; once the handler is unbound a read finds nothing.
    CAdapter* const adapter = m_Owner->GetAdapter();
    const platform::Duration spin = m_Owner->GetSenderSpin();
    // The run-state check and the enqueue are one step under the send queue's lock, so a
    // package is either refused here or sure to be completed.
    std::unique_ptr<CPackage> package(m_Owner->QueueForSending(request));
    if (!package)
        return -1;

    // While it spins, the sender reads what is waiting on the adapter: mostly its own confirm.
    // A failed read is left to the read thread, which meets it on its next read and records it.
    std::string error;
    std::function<bool()> readWaiting;
    if (adapter) {
        readWaiting = [adapter, &error] {
            try {
                return adapter->TryReadPacket(error) == CAdapter::PacketRead::Frame;
            } catch (const std::exception&) {
                return false;
            }
        };
    }
    package->WaitForCompletion(spin, readWaiting);
    if (package->GetResult() != PackageResult::Done)
        return -1;  // the package frees whatever reply it holds
    std::unique_ptr<MME> confirm = package->TakeReply();
    if (reply)
        *reply = std::move(confirm);
    return 0;
}

void CMmeModule::ProcessFrame(CFrame* frame)
{
    if (!frame)
        return;
    switch (frame->GetMmType() & 0x3) {
    case 0: ProcessRequest(frame); break;
    case 1: ProcessConfirm(frame); break;
    case 2: ProcessIndication(frame); break;
    default: ProcessResponse(frame); break;
    }
}

void CMmeModule::ProcessRequest(CFrame* /*frame*/) {}

void CMmeModule::ProcessResponse(CFrame* /*frame*/) {}

void CMmeModule::ProcessConfirm(CFrame* frame)
{
    if (!frame)
        return;
    const Route* route = FindRoute(frame->GetMmType());
    if (!route)
        return;
    const CMAC_ADDR source = frame->GetSrcMacAddr();
    if (!IsDeviceAddress(source))
        return;
    const PACKET_DATA message = frame->GetMme();
    // Dropped like a malformed confirm: no request completed, no device learnt.
    if (!IsOwnProtocol(message, route->confirm))
        return;

    if (route->confirm == CSwVersionCnf::kMmType)
        Discover(source, message);

    CMAC_ADDR goldenNode;
    if (route->localDeviceRule)
        goldenNode = m_Owner->GetOwner()->get_GoldenNodeMacAddress();
    const std::uint16_t requestType = static_cast<std::uint16_t>(route->confirm - 1);

    // One walk under the pend queue's lock, oldest first: the timer cannot expire a package
    // while it is matched, nor can a sender park one.
    const ByteView confirm(message.GetData(), message.GetLength());
    bool askedOfSource = false;
    CPackageQue& pendQue = *m_Owner->GetPendQue();
    CCritSectionLock lock(&pendQue.GetLock(), true);
    for (CPackage* package = pendQue.GetHead(); package; package = package->GetNext()) {
        const CFrame* sent = package->GetFrame();
        if (sent->GetMmType() != requestType)
            continue;
        const CMAC_ADDR destination = sent->GetDstMacAddr();
        const bool match = destination == source ||
                           (route->localDeviceRule && destination == LocalDeviceAddress() &&
                            (source == goldenNode || source == NoPibDeviceAddress()));
        if (!match)
            continue;
        askedOfSource = true;
        if (route->echoed) {
            const PACKET_DATA request = sent->GetMme();
            if (!route->echoed(ByteView(request.GetData(), request.GetLength()), confirm))
                continue;
        }
        // A reply the parser rejects throws: the lock is released and the request stays.
        std::unique_ptr<MME> reply = route->parse(message);
        package->AttachReply(std::move(reply));
        pendQue.DequePackage(package);
        package->Complete(PackageResult::Done);
        return;
    }
    // Nobody asked, or the request has expired: dropped. A confirm to a request of its type
    // that echoes none of the waiting ones' fields (the answer to an earlier request, come
    // late or replayed) is counted too: its request waits on for its own confirm.
    if (askedOfSource)
        m_UnechoedConfirms.fetch_add(1, std::memory_order_relaxed);
}

void CMmeModule::Discover(const CMAC_ADDR& source, const PACKET_DATA& message)
{
    // What the device is, the owner decides.
    const CDevice device(source, message, m_Owner->GetClock());
    m_Owner->GetOwner()->VersionConfirmSeen(device, m_Owner->GetSide(), *m_Owner->GetDeviceMap());
}

void CMmeModule::ProcessIndication(CFrame* frame)
{
    if (!frame || frame->GetMmType() != kDeviceActionInd)
        return;
    const CMAC_ADDR source = frame->GetSrcMacAddr();
    // Only a device is answered, never a group address, and only in our own protocol.
    if (!IsDeviceAddress(source) || !IsOwnProtocol(frame->GetMme(), kDeviceActionInd))
        return;
    const CDeviceActionInd indication(frame->GetMme());
    const std::uint8_t code = indication.GetActionCode();
    if (code != 0 && code != 3 && code != 4)
        return;
    const CDeviceActionRsp response(code, kVendorOui, 0);
    // Sent without waiting: the switch must not wait on its own engine.
    m_Owner->QueueForSending(std::make_unique<CFrame>(source, response, kEtherTypeMme));
}
