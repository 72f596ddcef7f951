// The whole packet engine on the real libpcap backend, on the near end of a veth pair in a
// private network namespace, against the device emulator on an AF_PACKET socket at the far
// end. Exits 77 with "SKIP:" where raw Ethernet is not permitted.
//
// Time is real here; only the callers' pauses after module-operation requests are recorded
// instead of slept. The held-time tests run the engine on a clock whose bounded waits and ticks
// never end by themselves and whose time moves only when the test moves it, so that only a
// frame or the test can move the engine (the 300 ms time-out is counted on that clock).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/FirmwareCapabilities.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "common/images/Checksum.h"
#include "emulator/RawSocketTransport.h"
#include "link/CaptureTestBackends.h"
#include "link/FakeEngineOwner.h"
#include "link/PacketEngineFixture.h"
#include "platform/capture/Capture.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawNetSetup.h"
#include "support/net/RawTestMain.h"

using namespace std::chrono_literals;

namespace {

const char* const kStationIf = "dyxst1";
const char* const kFarIf = "dyxfe1";
const CMAC_ADDR kStationMac(std::string_view("02:00:00:00:6b:01"));
const CMAC_ADDR kFarMac(std::string_view("02:00:00:00:6b:02"));
const CMAC_ADDR kGoldenNode(std::string_view("02:e3:d7:10:00:01"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:10:00:02"));
using enginetest::Eventually;

struct Outcome {
    std::int32_t result = 99;
    std::unique_ptr<MME> reply;
};

class EngineRawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartEngine(clock, nullptr);
    }

    // The engine on `engineClock`, capturing through `backend` (null: libpcap itself).
    void StartEngine(platform::IClock& engineClock, std::shared_ptr<platform::ICaptureBackend> backend)
    {
        emulator::DeviceConfig gn;
        gn.mac = kGoldenNode;
        gn.answersLocalAddress = true;
        emu.AddDevice(gn);
        emulator::DeviceConfig dut;
        dut.mac = kDut;
        dut.lineFrequency = 60;
        emu.AddDevice(dut);
        transport = std::make_unique<emulator::RawSocketTransport>(emu, kFarIf);
        transport->Start();

        capture = std::make_unique<CCaptureLibrary>(std::move(backend));
        ASSERT_EQ(capture->EnumerateAdapters(0), 2u) << "the namespace holds the veth pair and lo only";
        adapter = std::make_unique<CAdapter>(*capture, "Golden Node", kStationMac.ToString(), 1);
        adapter->Open();
        ASSERT_TRUE(adapter->IsCapturing()) << adapter->GetStatus().GetMessage();
        owner.SetGoldenNodeNic(kStationMac.ToString());
        handler = CPacketHandler::Create(&owner, engineClock);
        ASSERT_NE(handler, nullptr);
        handler->Bind(adapter.get());
    }
    void TearDown() override
    {
        if (handler)
            handler->Release();
        handler.reset();
        if (adapter && adapter->IsOpen())
            adapter->Close();
        adapter.reset();
        if (transport)
            transport->Stop();
    }

    Outcome Transact(const CMAC_ADDR& dst, const MME& message)
    {
        CFrame frame(dst, message, kEtherTypeMme);
        Outcome o;
        o.result = handler->GetMmeModule()->PostToSendQue(&frame, &o.reply);
        return o;
    }
    Outcome ModuleOperation(const MODULE_OP_BLOCK& block)
    {
        CModuleOperationReq request(1, kVendorOui, 0);
        request.SetOperation(block);
        return Transact(kDut, request);
    }

    testclock::FakeClock clock{
        {.over = &platform::DefaultClock(), .sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Real}};
    emulator::DeviceEmulator emu{platform::DefaultClock()};
    std::unique_ptr<emulator::RawSocketTransport> transport;
    dyxtest::FakeEngineOwner owner;
    std::unique_ptr<CCaptureLibrary> capture;
    std::unique_ptr<CAdapter> adapter;
    std::unique_ptr<CPacketHandler> handler;
};

}  // namespace

TEST_F(EngineRawTest, BroadcastDiscoversGoldenNodeAndDutAndAUnicastRequestGetsItsConfirm)
{
    Outcome o = Transact(CMAC_ADDR::Broadcast(), CSwVersionReq(kVendorOui, 0));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.reply, nullptr);
    // The owner takes the DUT just after it entered the map, on the read thread.
    ASSERT_TRUE(Eventually([&] {
        return handler->GetDeviceMap()->GetCount() == 2 && !owner.get_DutMacAddress().IsBroadcast();
    }));
    EXPECT_EQ(owner.get_GoldenNodeMacAddress(), kGoldenNode) << "the first responder";
    EXPECT_EQ(owner.get_DutMacAddress(), kDut);
    auto dut = handler->GetDeviceMap()->Find(kDut);
    ASSERT_NE(dut, nullptr);
    EXPECT_EQ(dut->GetDeviceId(), 4);
    EXPECT_EQ(dut->GetFirmwareMode(), 2);

    o = Transact(kDut, CDeviceAttributesReq(0, 0xC0FFEE, kVendorOui, 0));
    ASSERT_EQ(o.result, 0);
    auto* attributes = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->GetCookie(), 0xC0FFEEu);
    const CFirmwareCapabilities capabilities(attributes->GetAttributeData());
    EXPECT_EQ(capabilities.GetLineFrequency(), 60);
    EXPECT_EQ(capabilities.GetZeroCrossStatus(), 1);
}

TEST_F(EngineRawTest, AModuleOperationSessionWritesAndCommitsAModule)
{
    std::vector<std::uint8_t> pib(256);
    for (std::size_t i = 0; i < pib.size(); ++i)
        pib[i] = std::uint8_t(i * 7);
    const MODULE_OP_ENTRY entry{kModOpPib, 0, std::uint32_t(pib.size()), Checksum32(pib)};

    Outcome start = ModuleOperation(MODULE_OP_BLOCK::StartSession(0x51, 1, std::span(&entry, 1)));
    ASSERT_EQ(start.result, 0);
    auto* started = dynamic_cast<CModuleOperationCnf*>(start.reply.get());
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->GetStatus(), 0);
    EXPECT_EQ(started->GetOperation(), kModOpStartSession);
    EXPECT_EQ(started->GetSessionId(), 0x51u);
    EXPECT_EQ(started->GetModuleCount(), 1);
    EXPECT_EQ(started->GetModuleResult(0).m_ModuleId, kModOpPib);

    Outcome write = ModuleOperation(MODULE_OP_BLOCK::Write(0x51, 0, kModOpPib, 0, 0, pib));
    ASSERT_EQ(write.result, 0);
    auto* written = dynamic_cast<CModuleOperationCnf*>(write.reply.get());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->GetStatus(), 0);
    EXPECT_EQ(written->GetWriteLength(), pib.size());
    EXPECT_EQ(written->GetWriteOffset(), 0u);

    Outcome commit = ModuleOperation(MODULE_OP_BLOCK::Commit(0x51, 0));
    ASSERT_EQ(commit.result, 0);
    auto* committed = dynamic_cast<CModuleOperationCnf*>(commit.reply.get());
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(committed->GetStatus(), 0);
    EXPECT_EQ(committed->GetSessionId(), 0x51u);

    const bool stored = emu.WithDevice(1, [&](emulator::EmulatedDevice& d) {
        const auto* flash = d.Flash(emulator::module::Pib);
        return flash && *flash == pib;
    });
    EXPECT_TRUE(stored);
    EXPECT_EQ(clock.Sleeps(), std::vector<platform::Duration>{}) << "the pauses are the programming sequences'";
}

TEST_F(EngineRawTest, ADeviceActionIndicationIsAnswered)
{
    ASSERT_TRUE(transport->Send(emu.MakeDeviceActionIndication(1, 1, kStationMac)));
    ASSERT_TRUE(transport->Send(emu.MakeDeviceActionIndication(1, 3, kStationMac)));
    ASSERT_TRUE(Eventually([&] { return emu.WithDevice(1, [](auto& d) { return !d.actionResponses.empty(); }); }));
    EXPECT_EQ(emu.WithDevice(1, [](auto& d) { return d.actionResponses; }), (std::vector<std::uint8_t>{3}));
}

TEST_F(EngineRawTest, AWriteToTheLocalAddressIsMatchedByTheGoldenNodesConfirm)
{
    owner.SetMacs(kGoldenNode, kDut);
    const std::uint8_t chunk[16] = {1, 2, 3, 4};
    PACKET_DATA data(const_cast<std::uint8_t*>(chunk), sizeof chunk);
    Outcome o = Transact(CMmeModule::LocalDeviceAddress(), CWriteModuleDataReq(2, 0, data, kVendorOui, 0));
    ASSERT_EQ(o.result, 0);
    auto* cnf = dynamic_cast<CWriteModuleDataCnf*>(o.reply.get());
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(cnf->GetStatus(), 0);
    EXPECT_EQ(cnf->GetDataLength(), sizeof chunk);
}

TEST_F(EngineRawTest, SendersAndIndicationsAtOnceEachGetTheirOwnConfirm)
{
    // Senders send on their own threads while the switch queues responses for the send
    // thread; each request still pends before it goes out and gets the confirm to its cookie.
    // The indications come one at a time among the confirms: the capture's ring has room for
    // about 30 frames only (at the snapshot length of 65536), so a burst could overrun it.
    constexpr int kSenders = 3;
    constexpr int kPerSender = 100;
    constexpr int kIndications = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            const CMAC_ADDR device = s % 2 == 0 ? kGoldenNode : kDut;
            for (int i = 0; i < kPerSender; ++i) {
                const std::uint32_t cookie = std::uint32_t(s << 16 | i);
                Outcome o = Transact(device, CDeviceAttributesReq(0, cookie, kVendorOui, 0));
                auto* cnf = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
                if (o.result != 0 || !cnf || cnf->GetCookie() != cookie)
                    ++failures;
            }
        });
    }
    for (int i = 0; i < kIndications; ++i) {
        ASSERT_TRUE(transport->Send(emu.MakeDeviceActionIndication(1, 3, kStationMac)));
        std::this_thread::sleep_for(1ms);
    }
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(Eventually([&] {
        return emu.WithDevice(1, [](auto& d) { return d.actionResponses.size(); }) == std::size_t{kIndications};
    }));
}

TEST_F(EngineRawTest, ReleaseDuringASteadyStreamOfFramesReturnsAndJoinsEveryThread)
{
    std::atomic<bool> streaming{true};
    std::atomic<std::uint64_t> sent{0};
    // Version confirms for the station from the far end, back to back.
    std::thread stream([&] {
        const auto frame = dyxtest::EthernetFrame(kStationMac, kGoldenNode, kEtherTypeMme,
                                                  dyxtest::VersionConfirm(4, "ZEV2180-MAC-1-2-1200"));
        while (streaming.load()) {
            if (transport->Send(frame))
                ++sent;
        }
    });
    ASSERT_TRUE(Eventually([&] { return handler->GetDeviceMap()->Find(kGoldenNode) != nullptr; }));
    const std::uint64_t before = sent.load();
    ASSERT_TRUE(Eventually([&] { return sent.load() > before + 1000; })) << "the stream goes on";

    EXPECT_EQ(handler->Release(), 0);
    EXPECT_FALSE(handler->IsRunning());
    EXPECT_EQ(handler->GetReadThreadRunState(), CThread::Idle);
    EXPECT_EQ(handler->GetSendThreadRunState(), CThread::Idle);
    streaming = false;
    stream.join();
}

namespace {

// The engine's clock with its waits held: the read thread's bounded wait and the interval
// timer's tick never end by themselves, and engine time does not move. The capture is watched,
// so that the test knows when the read thread waits on it.
class EngineRawHeldTimeTest : public EngineRawTest {
protected:
    void SetUp() override
    {
        heldClock.Hold(CPacketReadThread::kPollInterval);
        heldClock.Hold(CIntervalTimer::kTick);
        watched = std::make_shared<capturetest::WatchedBackend>(platform::PcapCaptureBackend());
        StartEngine(heldClock, watched);
    }

    testclock::FakeClock heldClock{{.sleep = testclock::Sleep::Stay, .wait = testclock::Wait::Brief}};
    std::shared_ptr<capturetest::WatchedBackend> watched;
};

}  // namespace

TEST_F(EngineRawHeldTimeTest, AConfirmArrivingWhileTheReadThreadWaitsIsTakenWithoutAPoll)
{
    const platform::SteadyTime start = heldClock.Now();
    for (std::uint32_t cookie = 1; cookie <= 5; ++cookie) {
        ASSERT_TRUE(Eventually([&] { return watched->ReaderWaiting(); }));
        auto sender = std::async(std::launch::async, [&] {
            return Transact(kDut, CDeviceAttributesReq(0, cookie, kVendorOui, 0));
        });
        if (sender.wait_for(enginetest::kBound) != std::future_status::ready) {
            handler->Release();  // fails the package, so that the sender returns
            FAIL() << "the confirm was not taken in: it waits for a poll or a tick that never ends";
        }
        Outcome o = sender.get();
        ASSERT_EQ(o.result, 0);
        auto* cnf = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
        ASSERT_NE(cnf, nullptr);
        EXPECT_EQ(cnf->GetCookie(), cookie);
    }
    EXPECT_EQ(heldClock.Now(), start) << "engine time did not move: no deadline passed";
    EXPECT_GE(watched->FramesRead(), 5u);
}

TEST_F(EngineRawHeldTimeTest, ASilentDeviceTimesOutAfter300msAndIsAskedOnce)
{
    emu.WithDevice(1, [](emulator::EmulatedDevice& d) {
        d.SetFaults(CSwVersionReq::kMmType, emulator::Faults{.dropRequests = emulator::kAlways});
    });
    const std::uint64_t before = transport->FramesReceived();
    auto sender = std::async(std::launch::async, [&] { return Transact(kDut, CSwVersionReq(kVendorOui, 0)); });
    ASSERT_TRUE(Eventually([&] { return transport->FramesReceived() - before == 1; }));
    ASSERT_TRUE(Eventually([&] { return handler->GetPendQue()->GetCount() == 1; }));

    // Exactly 300 ms of engine time leave it waiting; the next tick after that fails it.
    heldClock.Advance(300ms);
    ASSERT_TRUE(heldClock.Step(CIntervalTimer::kTick));
    EXPECT_NE(sender.wait_for(50ms), std::future_status::ready) << "failed before its 300 ms had passed";
    heldClock.Advance(1ms);
    ASSERT_TRUE(heldClock.Step(CIntervalTimer::kTick));
    ASSERT_EQ(sender.wait_for(enginetest::kBound), std::future_status::ready) << "not failed after 300 ms";
    Outcome o = sender.get();
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.reply, nullptr);

    heldClock.Advance(5s);
    ASSERT_TRUE(heldClock.Step(CIntervalTimer::kTick));
    EXPECT_EQ(transport->FramesReceived() - before, 1u) << "nothing is sent again";

    // The other device still answers at once.
    o = Transact(kGoldenNode, CSwVersionReq(kVendorOui, 0));
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(dynamic_cast<CSwVersionCnf*>(o.reply.get()), nullptr);
}

TEST_F(EngineRawHeldTimeTest, AnInterfaceThatDisappearsIsRecordedAndReleaseStillReturns)
{
    // The pair is made again for the tests after this one, whatever happens here.
    struct MadeAgain {
        ~MadeAgain() { rawnet::CreateVethPair(kStationIf, kStationMac.ToString(), kFarIf, kFarMac.ToString()); }
    } madeAgain;
    ASSERT_TRUE(Eventually([&] { return watched->ReaderWaiting(); }));
    ASSERT_TRUE(rawnet::RunProgram({"ip", "link", "del", kStationIf}).ok);
    ASSERT_TRUE(Eventually([&] { return !handler->GetReadThreadStatus().Succeeded(); }));
    const CStatus status = handler->GetReadThreadStatus();
    EXPECT_EQ(status.m_Code, DyxCode::Communication);
    EXPECT_NE(status.GetMessage().find("could not be read"), std::string::npos) << status.GetMessage();
    EXPECT_EQ(handler->Release(), 0);
    EXPECT_EQ(handler->GetReadThreadRunState(), CThread::Idle);
}

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::PrepareWithFarEnd({{kStationIf, kStationMac, kFarIf, kFarMac}}, kStationIf, kFarIf);
    });
}
