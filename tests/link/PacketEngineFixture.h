#pragma once
// What the packet-engine tests share: the engine clock and the emulated link of the test
// support, and a fixture that runs a bound handler on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "FakeEngineOwner.h"
#include "LinkTestFrames.h"
#include "emulator/DeviceEmulator.h"
#include "platform/capture/CaptureMemoryWire.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"
#include "support/clock/Eventually.h"
#include "support/clock/FakeClock.h"
#include "support/station/EmulatedLink.h"

namespace enginetest {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::Duration;

using enginefix::EmulatedLink;
using enginefix::Eventually;
using enginefix::kBound;

inline const CMAC_ADDR kStation{std::string_view("02:00:00:00:00:01")};
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:10:00:01")};
inline const CMAC_ADDR kDut{std::string_view("02:e3:d7:10:00:02")};
inline const CMAC_ADDR kSilent{std::string_view("02:e3:d7:10:00:99")};

// A device MAC told apart by its last byte.
inline CMAC_ADDR Mac(std::uint8_t last)
{
    const std::uint8_t b[6] = {0x02, 0xe3, 0xd7, 0x10, 0x10, last};
    return CMAC_ADDR(b);
}

// A received management frame: Ethernet header, then the message, padded to 60 bytes.
inline std::unique_ptr<CFrame> ReceivedFrame(const CMAC_ADDR& dst, const CMAC_ADDR& src, const Bytes& message,
                                             std::uint16_t etherType = kEtherTypeMme)
{
    Bytes bytes = dyxtest::EthernetFrame(dst, src, etherType, message);
    return std::make_unique<CFrame>(static_cast<std::uint16_t>(bytes.size()), bytes.data());
}

// A message with only its header: MMV 0, the MMTYPE and the OUI, then `body`.
inline Bytes Message(std::uint16_t mmType, Bytes body = {})
{
    Bytes m(6 + body.size(), 0);
    m[1] = std::uint8_t(mmType);
    m[2] = std::uint8_t(mmType >> 8);
    std::copy(std::begin(kVendorOui), std::end(kVendorOui), m.begin() + 3);
    std::copy(body.begin(), body.end(), m.begin() + 6);
    return m;
}

// A message of any MMTYPE with MMV 0, the vendor OUI and `body`, built as the station builds
// its requests.
class TestMessage : public MME {
public:
    explicit TestMessage(std::uint16_t mmType, const Bytes& body = {}) : MME(mmType, 0)
    {
        const std::size_t at = WriteRequestHeader(kVendorOui);
        Reserve(at + body.size());
        Writer().Bytes(at, body);
        SetLength(at + body.size());
    }
};

struct Outcome {
    std::int32_t result = 99;
    std::unique_ptr<MME> reply;
};

// A handler bound to an adapter on the in-memory wire, with the emulator at the far end.
class EngineFixture : public ::testing::Test {
protected:
    // Starts the engine on an adapter with `adapterMac`; the owner's Golden Node NIC is the
    // adapter's own (the Golden Node side) or another (the DUT side). The adapter captures
    // through `backend` where one is given (one that wraps the wire, or one of its own).
    void StartEngine(bool goldenNodeSide = true, const CMAC_ADDR& adapterMac = kStation,
                     std::shared_ptr<platform::ICaptureBackend> backend = nullptr, const EngineOptions& options = {})
    {
        platform::CaptureDeviceInfo info;
        info.name = "st0";
        info.mac = adapterMac.bytes();
        wire->AddInterface(info);
        capture = std::make_unique<CCaptureLibrary>(backend ? std::move(backend) : wire);
        ASSERT_EQ(capture->EnumerateAdapters(0), 1u);
        link = std::make_unique<EmulatedLink>(emu, *wire, "st0");
        adapter = std::make_unique<CAdapter>(*capture, "Golden Node", adapterMac.ToString(), 1);
        adapter->Open();
        owner.SetGoldenNodeNic(goldenNodeSide ? adapterMac.ToString() : "02:00:00:00:00:ee");
        handler = CPacketHandler::Create(&owner, clock, options);
        ASSERT_NE(handler, nullptr);
        handler->Bind(adapter.get());
    }

    void TearDown() override
    {
        if (handler)
            handler->Release();
        handler.reset();
        link.reset();
        if (adapter && adapter->IsOpen())
            adapter->Close();
        adapter.reset();
    }

    emulator::EmulatedDevice& AddDevice(const CMAC_ADDR& mac)
    {
        emulator::DeviceConfig c;
        c.mac = mac;
        return emu.AddDevice(c);
    }

    CMmeModule& Mme() { return *handler->GetMmeModule(); }

    // One transaction on the calling thread.
    Outcome Transact(const CMAC_ADDR& dst, const MME& message)
    {
        CFrame frame(dst, message, kEtherTypeMme);
        Outcome o;
        o.result = Mme().PostToSendQue(&frame, &o.reply);
        return o;
    }
    // One transaction on a thread of its own; the message is built there.
    std::future<Outcome> TransactAsync(const CMAC_ADDR& dst, std::function<std::unique_ptr<MME>()> make)
    {
        return std::async(std::launch::async, [this, dst, make] {
            std::unique_ptr<MME> message = make();
            return Transact(dst, *message);
        });
    }

    std::uint32_t PendingCount() const { return handler->GetPendQue()->GetCount(); }

    testclock::FakeClock clock{{.sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Brief}};
    std::shared_ptr<platform::MemoryWire> wire = std::make_shared<platform::MemoryWire>();
    emulator::DeviceEmulator emu{clock};
    dyxtest::FakeEngineOwner owner;
    std::unique_ptr<EmulatedLink> link;
    std::unique_ptr<CCaptureLibrary> capture;
    std::unique_ptr<CAdapter> adapter;
    std::unique_ptr<CPacketHandler> handler;
};

inline bool Ready(std::future<Outcome>& f, std::chrono::milliseconds within = kBound)
{
    return f.wait_for(within) == std::future_status::ready;
}

}  // namespace enginetest
