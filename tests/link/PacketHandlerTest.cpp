// The packet handler and its threads on the in-memory wire, with the device emulator at the
// far end and the engine's clock on a leash.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "CaptureTestBackends.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "PacketEngineFixture.h"
#include "common/images/Checksum.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"

using namespace enginetest;

namespace {

// Drives a bound packet handler from both sides, with frames arriving for it and transactions sent
// through it, and checks what ends a package and when. A sent request goes into the pending queue
// and onto the wire, and ends through a confirm, the interval timer, a failed send or Release.
// Tests hold waits of a given length on the fake clock and step them singly, so a timeout comes
// only when a test asks for it. Holds that must catch a thread's first wait come before
// StartEngine. The closing tests use handlers without an adapter and check the fatal
// preconditions.
Bytes VersionConfirmMessage() { return dyxtest::VersionConfirm(4, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A"); }

// A read-module-data confirm (22 header bytes, then the data) announcing `announced` bytes.
Bytes ReadModuleConfirm(const Bytes& data, std::uint16_t announced)
{
    // The 16 zero bytes bring the 6-byte header to 22, so the data appended below start at byte
    // 22. Fields not set here stay zero.
    Bytes m = Message(CReadModuleDataCnf::kMmType, Bytes(16, 0));
    m[10] = 2;  // the module asked, at offset 0
    m[12] = std::uint8_t(announced);
    m[13] = std::uint8_t(announced >> 8);
    // The sum covers the real data whatever length is announced, so a confirm with a false
    // `announced` is wrong in its length alone.
    const std::uint32_t sum = Checksum32(data);
    for (int i = 0; i < 4; ++i)
        m[18 + i] = std::uint8_t(sum >> (8 * i));
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

std::unique_ptr<MME> VersionRequest() { return std::make_unique<CSwVersionReq>(kVendorOui, 0); }

class PacketHandlerTest : public EngineFixture {};

}  // namespace

TEST_F(PacketHandlerTest, SwitchDispatchesOnlyFramesForItsAdapterOrBroadcast)
{
    StartEngine();
    // Every frame is a version confirm from its own source: a dispatched one puts its
    // source into the device map. They are handled in order, so once the last is in the
    // map every earlier one has been looked at.
    struct Case {
        const char* what;
        CMAC_ADDR destination;
        std::uint8_t source;
        std::uint16_t etherType;
        // Handed to CFrame in place of the buffer's own size, so the same message can be offered
        // as a 42-byte frame.
        std::size_t length;
        bool dispatched;
    };
    const CMAC_ADDR multicast(std::string_view("01:00:5e:00:00:01"));
    const CMAC_ADDR otherStation(std::string_view("02:00:00:00:00:77"));
    // The last case has to be one that is dispatched: the wait below looks for source 6 and takes
    // it as proof that sources 1 to 5 have been handled.
    const Case cases[] = {
        {"another station", otherStation, 1, kEtherTypeMme, 60, false},
        {"a multicast group", multicast, 2, kEtherTypeMme, 60, false},
        {"a 42-byte frame", kStation, 3, kEtherTypeMme, 42, false},
        {"an IPv4 frame", kStation, 4, kEtherTypeIpv4, 60, false},
        {"our adapter", kStation, 5, kEtherTypeMme, 60, true},
        {"broadcast", CMAC_ADDR::Broadcast(), 6, kEtherTypeMme, 60, true},
    };
    for (const Case& c : cases) {
        Bytes bytes = dyxtest::EthernetFrame(c.destination, Mac(c.source), c.etherType, VersionConfirmMessage());
        auto frame = std::make_unique<CFrame>(static_cast<std::uint16_t>(c.length), bytes.data());
        // An accepted frame is moved out of the caller's pointer. A refused one stays with the
        // caller, as the tests of a released and an unbound handler show.
        ASSERT_EQ(handler->PostFrameToReadQue(frame), 0) << c.what;
        EXPECT_EQ(frame, nullptr) << "the handler took the frame";
    }
    ASSERT_TRUE(Eventually([&] { return handler->GetDeviceMap()->Find(Mac(6)) != nullptr; }));
    for (const Case& c : cases)
        EXPECT_EQ(handler->GetDeviceMap()->Find(Mac(c.source)) != nullptr, c.dispatched) << c.what;
    EXPECT_EQ(handler->GetReadQue()->GetCount(), 0u);
}

TEST_F(PacketHandlerTest, UnicastRequestPendsBeforeItIsSentAndFailsJustAfter300msWithoutRetransmission)
{
    StartEngine();
    // Holding the tick separates a package's age from the timer's look at it: a tick at 300 ms
    // leaves the package pending, a tick at 301 ms fails it.
    clock.Hold(CIntervalTimer::kTick);
    auto sender = TransactAsync(kSilent, VersionRequest);
    ASSERT_TRUE(Eventually([&] { return PendingCount() == 1; }));
    {
        // The head is read under the queue's lock so that no other thread can unlink it in
        // between. The inner scope gives the lock back before the timer is stepped.
        CCritSectionLock lock(&handler->GetPendQue()->GetLock(), true);
        EXPECT_EQ(handler->GetPendQue()->GetHead()->GetResult(), PackageResult::Pending);
    }
    EXPECT_EQ(link->SentOfType(CSwVersionReq::kMmType).size(), 1u);

    // A package exactly 300 ms old is still live.
    clock.Advance(300ms);
    // Step returns once the timer is in its next wait, so the tick has been worked off and a check
    // that does not wait is enough.
    ASSERT_TRUE(clock.Step(CIntervalTimer::kTick));
    EXPECT_FALSE(Ready(sender, 0ms)) << "the sender is woken by the router or the timer only";
    EXPECT_EQ(PendingCount(), 1u);

    clock.Advance(1ms);
    ASSERT_TRUE(clock.Step(CIntervalTimer::kTick));
    ASSERT_TRUE(Ready(sender));
    Outcome o = sender.get();
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.reply, nullptr);
    EXPECT_EQ(PendingCount(), 0u);

    clock.Advance(5s);
    ASSERT_TRUE(clock.Step(CIntervalTimer::kTick));
    EXPECT_EQ(link->SentOfType(CSwVersionReq::kMmType).size(), 1u) << "nothing is sent again";
}

TEST_F(PacketHandlerTest, WhatNeedsNoConfirmCompletesRightAfterSendingWithNoReply)
{
    StartEngine();
    AddDevice(kGoldenNode);
    struct Case {
        const char* what;
        CMAC_ADDR destination;
        std::uint16_t mmType;
    };
    const Case cases[] = {
        {"a broadcast request", CMAC_ADDR::Broadcast(), CSwVersionReq::kMmType},
        {"a confirm", kGoldenNode, CSwVersionCnf::kMmType},
        {"a response", kGoldenNode, CDeviceActionRsp::kMmType},
    };
    for (const Case& c : cases) {
        // Time never moves here: only the thread that sent these can have completed them.
        Outcome o = Transact(c.destination, TestMessage(c.mmType, {0x03}));
        // Transact runs on the test's own thread, so a package left waiting for a confirm would
        // block the test here.
        EXPECT_EQ(o.result, 0) << c.what;
        EXPECT_EQ(o.reply, nullptr) << c.what;
        EXPECT_EQ(link->SentOfType(c.mmType).size(), 1u) << c.what;
    }
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(PacketHandlerTest, AFailedSendCompletesAtOnceWithMinusOne)
{
    StartEngine();
    AddDevice(kGoldenNode);
    wire->SetSendFails("st0", true);
    const std::pair<CMAC_ADDR, std::uint16_t> cases[] = {
        {kGoldenNode, CSwVersionReq::kMmType},            // unicast request: no 300 ms wait
        {CMAC_ADDR::Broadcast(), CSwVersionReq::kMmType},  // broadcast request
        {kGoldenNode, CSwVersionCnf::kMmType},            // confirm
        {kGoldenNode, CDeviceActionRsp::kMmType},         // response
    };
    for (const auto& [destination, mmType] : cases) {
        // Time does not move: a result that waited for the timer would never come.
        auto sender = TransactAsync(destination, [t = mmType] { return std::make_unique<TestMessage>(t); });
        ASSERT_TRUE(Ready(sender)) << std::hex << mmType;
        EXPECT_EQ(sender.get().result, -1) << std::hex << mmType;
        // A unicast request is pending before it is sent, so the failing path has to take it out
        // of the queue again.
        EXPECT_EQ(PendingCount(), 0u);
    }
    wire->SetSendFails("st0", false);
    // A failed send must not end the send thread: the same engine carries a normal transaction
    // once the wire works again. Closing the adapter, in the next test, does end it.
    Outcome o = Transact(kGoldenNode, CSwVersionReq(kVendorOui, 0));
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(dynamic_cast<CSwVersionCnf*>(o.reply.get()), nullptr);
}

TEST_F(PacketHandlerTest, ClosingTheAdapterEndsTheSendThreadAndFailsEveryLaterTransaction)
{
    StartEngine();
    AddDevice(kGoldenNode);
    ASSERT_EQ(Transact(kGoldenNode, CSwVersionReq(kVendorOui, 0)).result, 0);
    adapter->Close();
    auto queued = TransactAsync(kGoldenNode, VersionRequest);
    ASSERT_TRUE(Ready(queued)) << "the package queued as the send thread ended is failed";
    EXPECT_EQ(queued.get().result, -1);
    // The sender may be released a moment before the thread changes its state, hence a wait. It
    // also ensures that the last Transact meets a thread that has ended, not one still ending.
    ASSERT_TRUE(Eventually([&] { return handler->GetSendThreadRunState() != CThread::Running; }));
    EXPECT_EQ(Transact(kGoldenNode, CSwVersionReq(kVendorOui, 0)).result, -1);
}

TEST_F(PacketHandlerTest, ReleaseReturnsEverySenderAndJoinsEveryThread)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);  // nothing expires on its own
    std::vector<std::future<Outcome>> senders;
    for (int i = 0; i < 3; ++i)
        senders.push_back(TransactAsync(kSilent, VersionRequest));
    // kSilent was never added to the emulator and the timer is held, so neither a confirm nor a
    // timeout can end these three packages. That leaves Release.
    ASSERT_TRUE(Eventually([&] { return PendingCount() == 3; }));

    EXPECT_EQ(handler->Release(), 0);
    EXPECT_FALSE(handler->IsRunning()) << "the switch is joined, not only told to stop";
    EXPECT_EQ(handler->GetReadThreadRunState(), CThread::Idle);
    EXPECT_EQ(handler->GetSendThreadRunState(), CThread::Idle);
    EXPECT_EQ(adapter->GetBoundHandler(), nullptr);
    EXPECT_FALSE(adapter->IsSwitchRunning());
    for (auto& s : senders) {
        ASSERT_TRUE(Ready(s));
        EXPECT_EQ(s.get().result, -1);
    }
    EXPECT_EQ(PendingCount(), 0u);

    // Afterwards nothing is taken: no sender waits, no frame stays.
    EXPECT_EQ(Transact(kSilent, CSwVersionReq(kVendorOui, 0)).result, -1);
    // This is a frame a running handler would take, so the refusal comes from Release. The frame
    // stays with the caller.
    auto frame = ReceivedFrame(kStation, kGoldenNode, VersionConfirmMessage());
    EXPECT_EQ(handler->PostFrameToReadQue(frame), -1);
    EXPECT_NE(frame, nullptr);
    // With the pointer empty, TearDown skips its own Release.
    handler.reset();
}

TEST_F(PacketHandlerTest, ReadThreadTakesEveryWaitingFrameAtOneWake)
{
    auto watched = std::make_shared<capturetest::WatchedBackend>(wire);
    // Waits are held before the engine starts, or the read thread could pass its first wait freely
    // and take the burst in several wakes.
    watched->HoldWaits();
    StartEngine(true, kStation, watched);
    ASSERT_TRUE(Eventually([&] { return watched->ReaderWaiting(); }));
    // The loop index becomes the last MAC byte, so 120 frames give 120 map entries. Beyond 256 the
    // sources would repeat and the map could not reach the burst size.
    constexpr int kBurst = 120;
    for (int i = 0; i < kBurst; ++i)
        link->Inject(dyxtest::EthernetFrame(kStation, Mac(std::uint8_t(i)), kEtherTypeMme, VersionConfirmMessage()));
    ASSERT_TRUE(watched->LetOneWaitBegin());
    // No further wait may begin: whatever reaches the map was read after that one wake.
    ASSERT_TRUE(Eventually([&] { return handler->GetDeviceMap()->GetCount() == std::size_t{kBurst}; }))
        << handler->GetDeviceMap()->GetCount() << " of " << kBurst;
    // The map would also fill through many short wakes. These two counters tie the 120 frames to a
    // single one.
    EXPECT_EQ(watched->ReadableWakes(), 1u);
    EXPECT_EQ(watched->FramesRead(), std::uint64_t{kBurst});
}

TEST_F(PacketHandlerTest, AFrameArrivingWhileTheReadThreadWaitsIsTakenWithoutAPoll)
{
    auto watched = std::make_shared<capturetest::WatchedBackend>(wire);
    // Neither a poll nor a tick can end: only the frame itself can wake the read thread, and
    // the request cannot time out.
    clock.Hold(CPacketReadThread::kPollInterval);
    clock.Hold(CIntervalTimer::kTick);
    StartEngine(true, kStation, watched);
    AddDevice(kGoldenNode);
    for (int i = 0; i < 3; ++i) {
        // The reader must be back in its wait before a round starts. A frame picked up on the way
        // there would prove nothing about the wake.
        ASSERT_TRUE(Eventually([&] { return watched->ReaderWaiting(); }));
        auto sender = TransactAsync(kGoldenNode, VersionRequest);
        ASSERT_TRUE(Ready(sender));
        Outcome o = sender.get();
        EXPECT_EQ(o.result, 0);
        EXPECT_NE(dynamic_cast<CSwVersionCnf*>(o.reply.get()), nullptr);
    }
    // One confirm per round makes 3, so the requests the station sends are not among the frames it
    // reads.
    EXPECT_EQ(watched->FramesRead(), 3u);
}

TEST_F(PacketHandlerTest, ReleaseDuringASteadyStreamOfFramesReturnsAndJoinsEveryThread)
{
    StartEngine();
    std::atomic<bool> streaming{true};
    std::atomic<std::uint64_t> injected{0};
    // Frames for the station from one device, as fast as the wire takes them.
    std::thread stream([&] {
        const Bytes frame = dyxtest::EthernetFrame(kStation, kGoldenNode, kEtherTypeMme, VersionConfirmMessage());
        while (streaming.load()) {
            link->Inject(frame);
            ++injected;
        }
    });
    ASSERT_TRUE(Eventually([&] { return handler->GetDeviceMap()->Find(kGoldenNode) != nullptr; }));
    const std::uint64_t before = injected.load();
    ASSERT_TRUE(Eventually([&] { return injected.load() > before + 1000; })) << "the stream goes on";

    // `streaming` is still true, so the read thread cannot count on a pause in which to stop:
    // Release has to end it while frames arrive.
    EXPECT_EQ(handler->Release(), 0);
    EXPECT_FALSE(handler->IsRunning());
    EXPECT_EQ(handler->GetReadThreadRunState(), CThread::Idle);
    EXPECT_EQ(handler->GetSendThreadRunState(), CThread::Idle);
    EXPECT_EQ(adapter->PostPacketRead(), -1) << "nothing is read for the released handler";
    streaming = false;
    // The stream thread uses the link and the two atomics by reference, so it has to be gone
    // before TearDown resets the link and the locals end.
    stream.join();
    handler.reset();
}

TEST_F(PacketHandlerTest, ACaptureThatStaysReadableIsReadOnlyOncePerBoundedInterval)
{
    using Reads = capturetest::BrokenCaptureBackend::Reads;
    struct Case {
        const char* what;
        Reads reads;
        std::uint64_t readsPerInterval;
        bool statusFailed;
    };
    const Case cases[] = {
        {"every read fails", Reads::Fail, 1, true},
        {"no read finds a frame", Reads::FindNothing, CPacketReadThread::kMaxEmptyWakes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::CaptureDeviceInfo info;
        info.name = "st0";
        info.mac = kStation.bytes();
        auto broken = std::make_shared<capturetest::BrokenCaptureBackend>(info, c.reads);
        clock.Hold(CPacketReadThread::kPollInterval);
        // StartEngine adds `st0` to the wire on each pass, so each pass gets a new wire. The link
        // built on the old one is already gone through the TearDown below.
        wire = std::make_shared<platform::MemoryWire>();
        StartEngine(true, kStation, broken);
        // Each step lets one bounded wait end and returns once the thread is in the next.
        for (std::uint64_t step = 1; step <= 3; ++step) {
            ASSERT_TRUE(clock.Step(CPacketReadThread::kPollInterval));
            // The reads before the first bounded wait count as one interval, hence step + 1.
            // Failing reads give 2, 3 and 4; empty ones give 2, 3 and 4 times kMaxEmptyWakes.
            EXPECT_EQ(broken->ReadCount(), (step + 1) * c.readsPerInterval);
        }
        const CStatus status = handler->GetReadThreadStatus();
        EXPECT_EQ(!status.Succeeded(), c.statusFailed);
        if (c.statusFailed) {
            EXPECT_EQ(status.m_Code, DyxCode::Communication);
            EXPECT_NE(status.GetMessage().find(capturetest::BrokenCaptureBackend::kErrorText), std::string::npos)
                << status.GetMessage();
        }
        EXPECT_EQ(handler->Release(), 0) << "the stop ends the bounded wait";
        // Called by hand so that the next pass starts from an empty fixture. The call googletest
        // makes at the end then finds null pointers and has nothing to release.
        TearDown();
    }
}

TEST_F(PacketHandlerTest, AMalformedConfirmIsDroppedAndTheRequestStaysPending)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);
    const std::uint32_t key[4] = {};
    // The key is captured by reference and read on the sender's thread. It is declared before the
    // future, whose destructor waits for that thread, so it outlives its use.
    auto sender = TransactAsync(kDut, [&key] {
        return std::make_unique<CReadModuleDataReq>(2, 4, 0, 0, key, kVendorOui, 0);
    });
    ASSERT_TRUE(Eventually([&] { return PendingCount() == 1; }));

    const Bytes data = {1, 2, 3, 4};
    // Announces more data than the frame holds: its parser rejects it.
    link->Inject(dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, ReadModuleConfirm(data, 100)));
    // Frames are handled in order, so once this source is in the map the malformed frame has been
    // dealt with and the checks below do not come too early.
    link->Inject(dyxtest::EthernetFrame(CMAC_ADDR::Broadcast(), kGoldenNode, kEtherTypeMme, VersionConfirmMessage()));
    ASSERT_TRUE(Eventually([&] { return handler->GetDeviceMap()->Find(kGoldenNode) != nullptr; }))
        << "the switch goes on after the malformed frame";
    EXPECT_FALSE(Ready(sender, 0ms));
    EXPECT_EQ(PendingCount(), 1u);

    // The same data with their true length. kDut is not in the emulator, so it is this frame that
    // answers the request.
    link->Inject(dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, ReadModuleConfirm(data, 4)));
    ASSERT_TRUE(Ready(sender));
    Outcome o = sender.get();
    ASSERT_EQ(o.result, 0);
    auto* cnf = dynamic_cast<CReadModuleDataCnf*>(o.reply.get());
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(cnf->GetDataLength(), 4);
}

TEST(PacketHandlerUnbound, QueuePendingRefusesWhileTheReadThreadDoesNotRunAndFailsThePackage)
{
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CPacketHandler handler(&owner, clock);
    auto frame = ReceivedFrame(kGoldenNode, kStation, Message(CSwVersionReq::kMmType));
    auto package = std::make_unique<CPackage>(frame.get(), clock.Now());
    // Nothing was bound, so no read thread runs that could bring in a confirm. The refused package
    // still belongs to the caller.
    EXPECT_EQ(handler.QueuePending(package.get()), -1);
    EXPECT_TRUE(package->IsCompleted()) << "its sender does not wait for ever";
    EXPECT_EQ(package->GetResult(), PackageResult::Failed);
    EXPECT_EQ(handler.GetPendQue()->GetCount(), 0u);

    // A handler whose switch was never started refuses received frames.
    EXPECT_EQ(handler.PostFrameToReadQue(frame), -1);
    EXPECT_NE(frame, nullptr);
    // And sends nothing.
    EXPECT_EQ(handler.QueueForSending(frame.get()), nullptr);
}

TEST(PacketHandlerUnbound, ACompletedPackageMayBeFreedAtOnceOnTheSendersThread)
{
    // The completer's last touch of the package must come before the sender can see it
    // completed; a late touch shows under the address sanitizer.
    testclock::FakeClock clock;
    CPackageQue queue(clock);
    auto frame = ReceivedFrame(kGoldenNode, kStation, Message(CSwVersionReq::kMmType));
    for (int i = 0; i < 2000; ++i) {
        CPackage* package = queue.QueFrame(frame.get());
        // Unlinked first, so that the queue keeps no pointer to the package deleted below.
        queue.DequePackage(package);
        std::thread completer([package] { package->Complete(PackageResult::Done); });
        package->WaitForCompletion();
        // The delete has to stay ahead of the join: the completer may still be inside Complete,
        // and joining first would hide a late touch.
        delete package;
        completer.join();
    }
}

using PacketHandlerDeathTest = PacketHandlerTest;

TEST_F(PacketHandlerDeathTest, BrokenPreconditionsAreFatal)
{
    // In this style the child starts the test binary afresh and runs up to the statement under
    // test, which avoids forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fatal = ::testing::ExitedWithCode(platform::kFatalExitCode);
    EXPECT_EXIT(CPacketHandler(nullptr, platform::DefaultClock()), fatal, "Parent Object is Invalid");
    EXPECT_EXIT(
        {
            dyxtest::FakeEngineOwner o;
            CPacketHandler h(&o, platform::DefaultClock());
            h.Bind(nullptr);
        },
        fatal, "Pointer to Adapter Object is Invalid");
    EXPECT_EXIT(
        {
            dyxtest::FakeEngineOwner o;
            CPacketHandler h(&o, platform::DefaultClock());
            h.QueuePending(nullptr);
        },
        fatal, "Pointer to CPackage Object is NULL");
    // The first handler takes the adapter here, so the second Bind has something to collide with.
    // That Bind runs in the child, and the parent's binding is left for TearDown.
    StartEngine();
    EXPECT_EXIT(
        {
            auto second = CPacketHandler::Create(&owner, clock);
            second->Bind(adapter.get());
        },
        fatal, "A Packet Handler already bound to this Adapter");
}
