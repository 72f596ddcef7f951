// A captured frame on its whole way in: the in-memory wire delivers it to an open adapter,
// whose read (ReceiveFrame and its filters) hands it to a bound packet handler; the handler's
// switch dispatches it to the management-message module, whose confirm router finds requests
// parked on the pend queue (one of every routed type to the frame's source, and the
// module-operation ones to the local-device address) and whose discovery tells a test owner.
//
// After the frame, a confirm from another device answers a request of its own: the read
// thread takes both in order, so once that request is completed the switch is done with the
// frame. Then:
//  - at most one request is answered, one of the confirm's type, from its own peer (or by
//    the local-device rule), with the confirm attached;
//  - a vendor-specific confirm or indication of another OUI, or of another MMV than the
//    station speaks, answers nothing, is not answered, and changes no device entry and no MAC
//    of the owner.
//
// Input: one byte of switches (bit 0: the DUT's side; bit 1: host mode; bit 2: the capture
// cut the frame short; bit 3: the DUT is of a type whose devices use the short layout), then
// the frame from its destination MAC.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "common/runtime/CritSection.h"
#include "link/FakeEngineOwner.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"
#include "support/FuzzSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const CMAC_ADDR kStation{std::string_view("02:00:00:00:00:01")};
const char* const kInterface = "fz0";

// Engine time that never passes: sleeps return at once and timed waits end only by their
// event, so the interval timer never expires a request; the read thread waits on the capture.
class StillClock final : public platform::IClock {
public:
    platform::SteadyTime Now() const override { return platform::SteadyTime{} + std::chrono::hours(1); }
    platform::SystemTime SystemNow() const override
    {
        return platform::SystemTime{} + std::chrono::hours(24 * 365 * 50);
    }
    void SleepFor(platform::Duration) override {}
    bool WaitFor(platform::Event& event, platform::Duration) override
    {
        event.Wait();
        return true;
    }
};

// The request types the router answers, with whether the local-device rule applies.
struct Routed {
    std::uint16_t request;
    bool localDeviceRule;
};
constexpr Routed kRouted[] = {
    {0xA000, false}, {0xA004, false}, {0xA008, false}, {0xA00C, false}, {0xA010, false},
    {0xA01C, false}, {0xA020, true},  {0xA024, false}, {0xA028, true},  {0xA030, false},
    {0xA038, false}, {0xA048, false}, {0xA04C, false}, {0xA05C, false}, {0xA068, false},
    {0xA080, false}, {0xA098, false}, {0xA0B0, false}, {0xA0F0, false}, {0xA148, false},
};

Bytes RequestBytes(const CMAC_ADDR& dst, std::uint16_t mmType)
{
    Bytes f(60, 0);
    std::copy(dst.data(), dst.data() + 6, f.begin());
    std::copy(kStation.data(), kStation.data() + 6, f.begin() + 6);
    f[12] = 0x88;
    f[13] = 0xE1;
    f[15] = static_cast<std::uint8_t>(mmType);
    f[16] = static_cast<std::uint8_t>(mmType >> 8);
    std::copy(std::begin(kVendorOui), std::end(kVendorOui), f.begin() + 17);
    return f;
}

// A reset confirm from `from` to the station.
Bytes ResetConfirm(const CMAC_ADDR& from)
{
    Bytes f = RequestBytes(kStation, 0xA01D);
    std::copy(from.data(), from.data() + 6, f.begin() + 6);
    return f;
}

struct Parked {
    std::unique_ptr<CFrame> frame;
    std::unique_ptr<CPackage> package;
    std::uint16_t request = 0;
    CMAC_ADDR destination;
};

struct Wire {
    std::shared_ptr<platform::MemoryWire> wire = std::make_shared<platform::MemoryWire>();
    CCaptureLibrary capture{wire};
    std::unique_ptr<CAdapter> adapter;

    Wire()
    {
        platform::CaptureDeviceInfo info;
        info.name = kInterface;
        info.mac = kStation.bytes();
        wire->AddInterface(info);
        fuzz::Check(capture.EnumerateAdapters(0) == 1, "the in-memory adapter is listed");
        adapter = std::make_unique<CAdapter>(capture, "Golden Node", kStation.ToString(), 1);
        adapter->Open();
        fuzz::Check(adapter->IsCapturing(), "the in-memory adapter captures");
    }
};

Wire& TheWire()
{
    static Wire* wire = new Wire();  // lives as long as the process
    return *wire;
}

// A vendor-specific message in the station's own protocol: the MMV the station speaks for its
// MMTYPE (1 for the network information, 0 for every other) and the maker's OUI where that
// MMV puts it. `frame` is the frame as the router sees it.
bool IsOwnProtocol(const Bytes& frame, std::uint16_t mmType)
{
    const std::uint8_t mmv = (mmType & ~std::uint16_t{3}) == 0xA038 ? 1 : 0;
    const std::size_t at = 14 + (mmv == 1 ? 5 : 3);
    if (frame.size() < at + 3 || frame[14] != mmv)
        return false;
    return frame[at] == kVendorOui[0] && frame[at + 1] == kVendorOui[1] && frame[at + 2] == kVendorOui[2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    if (size < 1 + 14)
        return 0;
    const std::uint8_t switches = data[0];
    const Bytes frame(data + 1, data + size);
    if (frame.size() > 1600)
        return 0;
    Wire& w = TheWire();
    w.wire->TakeSent(kInterface);

    const CMAC_ADDR source(frame.data() + 6);
    const std::uint16_t etherType = static_cast<std::uint16_t>(frame[12] << 8 | frame[13]);
    const std::uint16_t mmType = frame.size() >= 17 ? static_cast<std::uint16_t>(frame[15] | frame[16] << 8) : 0;

    // The router sees a short-layout network-information confirm rebuilt into the long layout.
    Bytes routed = frame;
    if (mmType == 0xA039) {
        Bytes rebuilt(kLongNwInfoCnfLength);
        if (ConvertNwInfoCnfToLong(frame, rebuilt) == kLongNwInfoCnfLength)
            routed = rebuilt;
    }
    const bool foreign = mmType >= 0xA000 && mmType <= 0xBFFF && etherType == kEtherTypeMme &&
                         !IsOwnProtocol(routed, mmType);

    const CMAC_ADDR goldenNode{std::string_view("02:e3:d7:10:00:01")};
    const CMAC_ADDR dut{std::string_view("02:e3:d7:10:00:02")};
    dyxtest::FakeEngineOwner owner;
    owner.SetGoldenNodeNic((switches & 1) != 0 ? "02:00:00:00:00:ee" : kStation.ToString());
    owner.SetMode((switches & 2) != 0 ? OPERATING_MODE::HOST : OPERATING_MODE::EMBEDDED);
    if ((switches & 16) != 0)
        owner.SetMacs(goldenNode, dut);
    const CMAC_ADDR ownerGoldenNode = owner.get_GoldenNodeMacAddress();
    const CMAC_ADDR ownerDut = owner.get_DutMacAddress();
    w.adapter->SetDutDeviceType((switches & 8) != 0 ? 3 : 0);
    w.adapter->SetGnDeviceType((switches & 8) != 0 ? 5 : 0);

    StillClock clock;
    std::unique_ptr<CPacketHandler> handler = CPacketHandler::Create(&owner, clock);
    fuzz::Check(handler != nullptr, "the handler starts");
    handler->Bind(w.adapter.get());

    auto park = [&](const CMAC_ADDR& to, std::uint16_t request) {
        Parked p;
        const Bytes bytes = RequestBytes(to, request);
        p.frame = std::make_unique<CFrame>(static_cast<std::uint16_t>(bytes.size()), bytes.data());
        p.package = std::make_unique<CPackage>(p.frame.get(), clock.Now());
        p.package->SetResult(PackageResult::Pending);
        p.request = request;
        p.destination = to;
        fuzz::Check(handler->QueuePending(p.package.get()) == 0, "a request parks while the engine runs");
        return p;
    };
    std::vector<Parked> parked;
    for (const Routed& r : kRouted) {
        parked.push_back(park(source, r.request));
        if (r.localDeviceRule)
            parked.push_back(park(CMmeModule::LocalDeviceAddress(), r.request));
    }
    // The device whose confirm follows the frame.
    CMAC_ADDR sentinel{std::string_view("02:e3:d7:7e:57:01")};
    if (sentinel == source)
        sentinel = CMAC_ADDR(std::string_view("02:e3:d7:7e:57:02"));
    Parked last = park(sentinel, 0xA01C);

    // The frame as captured, then the confirm behind it. The handler's read thread wakes on
    // each and reads them in order, so once the confirm has answered its request the switch
    // is done with the frame.
    const std::uint32_t wireLength = (switches & 4) != 0 ? static_cast<std::uint32_t>(frame.size()) + 4 : 0;
    w.wire->Inject(kInterface, frame, wireLength);
    w.wire->Inject(kInterface, ResetConfirm(sentinel));
    fuzz::Check(last.package->WaitForCompletion(platform::DefaultClock(), std::chrono::seconds(10)),
                "the switch gets past the frame");
    fuzz::Check(last.package->GetResult() == PackageResult::Done, "the following confirm answers its request");

    // What the frame did, read before the engine is released (which fails what is left).
    std::size_t answered = 0;
    for (const Parked& p : parked) {
        if (!p.package->IsCompleted())
            continue;
        ++answered;
        fuzz::Check(p.package->GetResult() == PackageResult::Done, "an answered request is done");
        fuzz::Check(etherType == kEtherTypeMme, "only a management message answers");
        fuzz::Check(mmType == p.request + 1, "a request is answered by its own confirm type");
        fuzz::Check(p.package->GetReply() != nullptr && p.package->GetReply()->GetMmType() == mmType,
                    "the confirm is attached");
        fuzz::Check(p.destination == source || p.destination == CMmeModule::LocalDeviceAddress(),
                    "the answer comes from the peer asked");
        const CMAC_ADDR dst(frame.data());
        fuzz::Check(dst == kStation || dst.IsBroadcast(), "only a frame for the adapter is dispatched");
        fuzz::Check(!foreign, "a confirm of another OUI or another MMV answers nothing");
    }
    fuzz::Check(answered <= 1, "one confirm answers at most one request");
    // Responses the frame caused: still queued, or sent already (the send thread sends under
    // the send queue's lock).
    std::size_t responses = 0;
    {
        CCritSectionLock lock(&handler->GetSendQue()->GetLock(), true);
        responses = handler->GetSendQue()->GetCount() + w.wire->TakeSent(kInterface).size();
    }
    fuzz::Check(responses <= 1, "one frame causes at most one response");
    if (foreign) {
        fuzz::Check(responses == 0, "an indication of another OUI or another MMV is not answered");
        fuzz::Check(owner.Notifications().empty() && handler->GetDeviceMap()->GetCount() == 0,
                    "a message of another OUI or another MMV changes no device entry");
        fuzz::Check(owner.get_GoldenNodeMacAddress() == ownerGoldenNode && owner.get_DutMacAddress() == ownerDut,
                    "a message of another OUI or another MMV changes no MAC of the owner");
    }

    handler->Release();
    handler.reset();
    w.wire->TakeSent(kInterface);
    return 0;
}
