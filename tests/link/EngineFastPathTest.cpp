// The engine's short cuts on the in-memory wire: a frame that finds the send queue empty is
// sent on its sender's thread, a drain wakes its senders once it has let go of the send queue,
// a confirm is matched on the thread that read it where the order of dispatch allows, and a
// sender that spins on its package reads the waiting frames itself. What they must keep: pend
// before send, the order of the frames on the wire, one completion for every package, one
// dispatch for every frame read, and the switch's hold on every frame that came before.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <typeinfo>

#include <sched.h>

#include "CaptureTestBackends.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "PacketEngineFixture.h"
#include "platform/system/Processors.h"

using namespace enginetest;

namespace {

Bytes VersionConfirmMessage() { return dyxtest::VersionConfirm(4, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A"); }

// The write-module-data confirm: status 0, module 2, 0x400 bytes at 0x800.
Bytes WriteModuleConfirm()
{
    return Message(0xA021, {0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00});
}
// The body of the request it echoes: module 2, 0x400 bytes at 0x800.
Bytes WriteModuleRequestBody() { return {0x02, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00}; }

Bytes ResetConfirm() { return Message(CResetDeviceCnf::kMmType, {0x00}); }

std::uint16_t MmTypeOf(const Bytes& frame) { return frame.size() >= 17 ? std::uint16_t(frame[15] | frame[16] << 8) : 0; }

// A gate a thread of the engine waits at until the test opens it.
class Gate {
public:
    void Pass()
    {
        std::unique_lock lock(m_Mutex);
        m_Waiting = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, kBound, [&] { return m_Open; });
    }
    bool Waiting()
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, kBound, [&] { return m_Waiting; });
    }
    void Open()
    {
        std::lock_guard lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Waiting = false;
    bool m_Open = false;
};

class EngineFastPath : public EngineFixture {
protected:
    // A frame the test sends itself, with the package it waits on.
    struct Queued {
        std::unique_ptr<CFrame> frame;
        CPackage* package = nullptr;
    };
    // Queues the frames on the send queue in one hold of its lock: the send thread takes
    // them in one drain.
    std::vector<Queued> QueueTogether(std::vector<std::unique_ptr<CFrame>> frames)
    {
        std::vector<Queued> queued;
        CPackageQue& sendQue = *handler->GetSendQue();
        CCritSectionLock lock(&sendQue.GetLock(), true);
        for (auto& f : frames) {
            CPackage* package = sendQue.QueFrame(f.get());
            queued.push_back({std::move(f), package});
        }
        return queued;
    }

    // Starts the engine with its read thread held before its first wait on the capture: only
    // a sender can read, until the test lets a wait begin. A sender spins for as long as the
    // test's bound, so that however slow the build, it reads all it is meant to before it
    // would leave the rest to the read thread.
    std::shared_ptr<capturetest::WatchedBackend> StartWithTheReadThreadHeld()
    {
        auto watched = std::make_shared<capturetest::WatchedBackend>(wire);
        watched->HoldWaits();
        StartEngine(true, kStation, watched, EngineOptions{.senderSpin = kBound});
        EXPECT_TRUE(Eventually([&] { return watched->ReaderWaiting(); }));
        return watched;
    }

    // In place of the emulated link: records every frame sent and injects what `answer` gives
    // for it, on the sending thread, before the send returns.
    void AnswerSends(std::function<std::vector<Bytes>(const Bytes&)> answer)
    {
        wire->OnSent("st0", [this, answer](std::span<const std::uint8_t> frame) {
            const Bytes bytes(frame.begin(), frame.end());
            {
                std::lock_guard lock(m_SentMutex);
                m_Sent.push_back(bytes);
            }
            for (const Bytes& a : answer(bytes))
                wire->Inject("st0", a);
        });
    }
    std::size_t SentOfType(std::uint16_t mmType)
    {
        std::lock_guard lock(m_SentMutex);
        return std::size_t(
            std::count_if(m_Sent.begin(), m_Sent.end(), [&](const Bytes& f) { return MmTypeOf(f) == mmType; }));
    }

    std::uint64_t SenderReads() const { return adapter->GetTryReadCount(); }

private:
    std::mutex m_SentMutex;
    std::vector<Bytes> m_Sent;
};

std::unique_ptr<CFrame> BroadcastVersionRequest()
{
    return std::make_unique<CFrame>(CMAC_ADDR::Broadcast(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
}

}  // namespace

TEST_F(EngineFastPath, AFrameThatFindsTheQueueEmptyIsSentOnItsSendersThreadAfterItPends)
{
    StartEngine();
    AddDevice(kGoldenNode);
    // In place of the emulated link: notes where and when each frame goes out, then lets the
    // emulator answer it.
    struct Send {
        std::thread::id thread;
        std::uint16_t mmType;
        std::uint32_t pending;
    };
    std::mutex mutex;
    std::vector<Send> sends;
    wire->OnSent("st0", [&](std::span<const std::uint8_t> frame) {
        const Bytes bytes(frame.begin(), frame.end());
        const std::uint32_t pending = handler->GetPendQue()->GetCount();
        {
            std::lock_guard lock(mutex);
            sends.push_back({std::this_thread::get_id(), MmTypeOf(bytes), pending});
        }
        for (const Bytes& answer : emu.OnFrame(frame))
            wire->Inject("st0", answer);
    });

    struct Case {
        const char* what;
        CMAC_ADDR destination;
        std::uint16_t mmType;
        std::uint32_t pendingAtSend;
        bool reply;
    };
    const Case cases[] = {
        {"a unicast request", kGoldenNode, CDeviceAttributesReq::kMmType, 1, true},
        {"a broadcast request", CMAC_ADDR::Broadcast(), CSwVersionReq::kMmType, 0, false},
        {"a confirm", kGoldenNode, CSwVersionCnf::kMmType, 0, false},
    };
    for (const Case& c : cases) {
        Outcome o = Transact(c.destination, TestMessage(c.mmType, Bytes(5, 0)));
        EXPECT_EQ(o.result, 0) << c.what;
        EXPECT_EQ(o.reply != nullptr, c.reply) << c.what;
        std::lock_guard lock(mutex);
        ASSERT_FALSE(sends.empty()) << c.what;
        EXPECT_EQ(sends.back().thread, std::this_thread::get_id()) << c.what;
        EXPECT_EQ(sends.back().mmType, c.mmType) << c.what;
        EXPECT_EQ(sends.back().pending, c.pendingAtSend) << c.what << ": a request is pending before it goes out";
    }
    wire->OnSent("st0", nullptr);
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(EngineFastPath, ADrainWakesItsSendersOnlyOnceItHasLetGoOfTheSendQueue)
{
    StartEngine();
    AddDevice(kGoldenNode);
    link->HoldSendsOf(CSwVersionCnf::kMmType);
    std::vector<std::unique_ptr<CFrame>> frames;
    frames.push_back(BroadcastVersionRequest());
    frames.push_back(std::make_unique<CFrame>(kGoldenNode, TestMessage(CSwVersionCnf::kMmType), kEtherTypeMme));
    std::vector<Queued> queued = QueueTogether(std::move(frames));

    // The drain has sent the first and holds the send queue's lock across the second.
    ASSERT_TRUE(Eventually([&] { return link->IsHoldingASend(); }));
    EXPECT_FALSE(queued[0].package->IsCompleted()) << "woken while the drain still held the lock";
    link->LetGo();
    for (Queued& q : queued) {
        ASSERT_TRUE(q.package->WaitForCompletion(platform::DefaultClock(), kBound));
        EXPECT_EQ(q.package->GetResult(), PackageResult::Done);
        delete q.package;
    }
    const auto sent = link->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(MmTypeOf(sent[0]), CSwVersionReq::kMmType);
    EXPECT_EQ(MmTypeOf(sent[1]), CSwVersionCnf::kMmType);
}

TEST_F(EngineFastPath, ASendRacingADrainGoesOnTheWireBehindTheFramesQueuedBeforeIt)
{
    StartEngine();
    AddDevice(kGoldenNode);
    std::mt19937 random(7);
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<CFrame>> frames;
        frames.push_back(BroadcastVersionRequest());
        frames.push_back(BroadcastVersionRequest());
        std::future<Outcome> late;
        std::vector<Queued> early;
        {
            // The send thread and the late sender both wait for the lock; whichever comes
            // first, the late frame goes out behind the two.
            CPackageQue& sendQue = *handler->GetSendQue();
            CCritSectionLock lock(&sendQue.GetLock(), true);
            early = QueueTogether(std::move(frames));
            late = TransactAsync(kGoldenNode, [] { return std::make_unique<CDeviceAttributesReq>(0, 7u, kVendorOui, 0); });
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
        }
        ASSERT_TRUE(Ready(late)) << "round " << round;
        Outcome o = late.get();
        EXPECT_EQ(o.result, 0) << "round " << round;
        EXPECT_NE(dynamic_cast<CDeviceAttributesCnf*>(o.reply.get()), nullptr) << "round " << round;
        for (Queued& q : early) {
            ASSERT_TRUE(q.package->WaitForCompletion(platform::DefaultClock(), kBound));
            EXPECT_EQ(q.package->GetResult(), PackageResult::Done);
            delete q.package;
        }
    }
    // The station's frames only (the answers are the emulator's).
    std::vector<std::uint16_t> order;
    for (const Bytes& f : link->Sent())
        order.push_back(MmTypeOf(f));
    ASSERT_EQ(order.size(), std::size_t{3 * kRounds});
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(order[3 * round], CSwVersionReq::kMmType) << "round " << round;
        EXPECT_EQ(order[3 * round + 1], CSwVersionReq::kMmType) << "round " << round;
        EXPECT_EQ(order[3 * round + 2], CDeviceAttributesReq::kMmType) << "round " << round;
    }
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(EngineFastPath, AConfirmIsMatchedOnTheReadThreadAndAVersionConfirmOnTheSwitch)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);
    owner.SetMacs(kGoldenNode, kDut);
    // The router reads the Golden Node's MAC for a write to the local-device address, on the
    // thread that matches.
    std::mutex mutex;
    std::vector<std::thread::id> matchers;
    owner.OnGoldenNodeRead([&] {
        std::lock_guard lock(mutex);
        matchers.push_back(std::this_thread::get_id());
    });
    std::vector<std::thread::id> notifiers;
    owner.OnNotification([&](const CDevice&, std::uint32_t) {
        std::lock_guard lock(mutex);
        notifiers.push_back(std::this_thread::get_id());
    });

    auto sender = TransactAsync(CMmeModule::LocalDeviceAddress(),
                                [] { return std::make_unique<TestMessage>(std::uint16_t{0xA020}, WriteModuleRequestBody()); });
    ASSERT_TRUE(Eventually([&] { return PendingCount() == 1; }));
    link->Inject(dyxtest::EthernetFrame(kStation, kGoldenNode, kEtherTypeMme, WriteModuleConfirm()));
    ASSERT_TRUE(Ready(sender));
    Outcome o = sender.get();
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(dynamic_cast<CWriteModuleDataCnf*>(o.reply.get()), nullptr);

    link->Inject(dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, VersionConfirmMessage()));
    ASSERT_TRUE(Eventually([&] { return handler->GetDeviceMap()->Find(kDut) != nullptr; }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(matchers.size(), 1u);
    EXPECT_NE(matchers[0], handler->GetThreadId()) << "not the switch";
    EXPECT_NE(matchers[0], std::this_thread::get_id());
    ASSERT_EQ(notifiers.size(), 1u);
    EXPECT_EQ(notifiers[0], handler->GetThreadId()) << "discovery stays with the switch";
}

TEST_F(EngineFastPath, AConfirmReadWhileTheSwitchStillHandlesAnEarlierFrameWaitsForIt)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);
    Gate gate;
    owner.OnNotification([&](const CDevice&, std::uint32_t) { gate.Pass(); });

    auto sender = TransactAsync(kSilent, [] { return std::make_unique<TestMessage>(CResetDeviceReq::kMmType); });
    ASSERT_TRUE(Eventually([&] { return PendingCount() == 1; }));
    // A new device's version confirm: the switch stops in its notification.
    link->Inject(dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, VersionConfirmMessage()));
    ASSERT_TRUE(gate.Waiting());
    link->Inject(dyxtest::EthernetFrame(kStation, kSilent, kEtherTypeMme, ResetConfirm()));
    // Read, and queued behind the frame in the switch's hands.
    ASSERT_TRUE(Eventually([&] { return handler->GetReadQue()->GetCount() == 1; }));
    EXPECT_FALSE(Ready(sender, 0ms));
    EXPECT_EQ(PendingCount(), 1u);

    gate.Open();
    ASSERT_TRUE(Ready(sender));
    Outcome o = sender.get();
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(dynamic_cast<CResetDeviceCnf*>(o.reply.get()), nullptr);
}

TEST_F(EngineFastPath, AMatchOnTheReadThreadRacingTheTimeOutCompletesThePackageOnce)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);
    const Bytes confirm = dyxtest::EthernetFrame(kStation, kSilent, kEtherTypeMme, ResetConfirm());
    for (int round = 0; round < 300; ++round) {
        auto sender = TransactAsync(kSilent, [] { return std::make_unique<TestMessage>(CResetDeviceReq::kMmType); });
        ASSERT_TRUE(Eventually([&] { return PendingCount() == 1; })) << "round " << round;
        clock.Advance(301ms);
        // The tick that expires it and the confirm that answers it, at once.
        std::thread tick([&] { EXPECT_TRUE(clock.Step(CIntervalTimer::kTick)); });
        link->Inject(confirm);
        tick.join();
        ASSERT_TRUE(Ready(sender)) << "round " << round;
        Outcome o = sender.get();
        if (o.result == 0) {
            EXPECT_NE(dynamic_cast<CResetDeviceCnf*>(o.reply.get()), nullptr) << "round " << round;
        } else {
            EXPECT_EQ(o.result, -1) << "round " << round;
            EXPECT_EQ(o.reply, nullptr) << "round " << round;
        }
        // A confirm that came too late found nothing: every frame read is dealt with.
        ASSERT_TRUE(Eventually([&] { return handler->GetDispatchedFrameCount() == std::uint64_t(round + 1); }));
        EXPECT_EQ(PendingCount(), 0u) << "round " << round;
    }
}

TEST_F(EngineFastPath, SendersIndicationsAndBroadcastsAtOnceKeepEveryTransactionWhole)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);  // nothing expires: every request must get its confirm
    AddDevice(kGoldenNode);
    AddDevice(kDut);
    constexpr int kSenders = 4;
    constexpr int kPerSender = 150;
    constexpr int kIndications = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            const CMAC_ADDR device = s % 2 == 0 ? kGoldenNode : kDut;
            for (int i = 0; i < kPerSender; ++i) {
                const std::uint32_t cookie = std::uint32_t(s << 16 | i);
                if (i % 5 == 4) {
                    if (Transact(CMAC_ADDR::Broadcast(), CSwVersionReq(kVendorOui, 0)).result != 0)
                        ++failures;
                    continue;
                }
                Outcome o = Transact(device, CDeviceAttributesReq(0, cookie, kVendorOui, 0));
                auto* cnf = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
                if (o.result != 0 || !cnf || cnf->GetCookie() != cookie)
                    ++failures;
            }
        });
    }
    // Responses the switch queues for the send thread, among the senders' own sends.
    const Bytes indication = emu.MakeDeviceActionIndication(0, 3, kStation);
    for (int i = 0; i < kIndications; ++i)
        link->Inject(indication);
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(Eventually([&] { return link->SentOfType(CDeviceActionRsp::kMmType).size() == std::size_t{kIndications}; }));
    const int requests = kSenders * (kPerSender - kPerSender / 5);
    EXPECT_EQ(link->SentOfType(CDeviceAttributesReq::kMmType).size(), std::size_t(requests)) << "each sent once";
    EXPECT_EQ(link->SentOfType(CSwVersionReq::kMmType).size(), std::size_t(kSenders * (kPerSender / 5)));
    EXPECT_EQ(PendingCount(), 0u);
    // The senders, spinning, and the read thread raced to read all of it: once each.
    ASSERT_TRUE(Eventually([&] { return handler->GetDispatchedFrameCount() >= link->Injected(); }));
    ASSERT_TRUE(Eventually([&] { return handler->GetReadQue()->GetCount() == 0; }));
    EXPECT_EQ(handler->GetDispatchedFrameCount(), link->Injected()) << "every frame read is dispatched once";
    EXPECT_EQ(link->SentOfType(CDeviceActionRsp::kMmType).size(), std::size_t{kIndications}) << "each answered once";
    // A sender's confirm waits on the capture before its sender spins; the read thread must
    // first be woken for it.
    if (platform::ProcessorsOfProcess() >= 2) {
        EXPECT_GT(adapter->GetTryReadCount(), 0u) << "the senders took part";
    }
}

TEST_F(EngineFastPath, ASenderReadsItsOwnConfirmWhileTheReadThreadWaits)
{
    if (platform::ProcessorsOfProcess() < 2)
        GTEST_SKIP() << "a sender spins only where the process may run on two processors";
    clock.Hold(CIntervalTimer::kTick);
    auto watched = StartWithTheReadThreadHeld();
    owner.SetMacs(kGoldenNode, kDut);
    std::mutex mutex;
    std::vector<std::thread::id> goldenNodeReads;
    owner.OnGoldenNodeRead([&] {
        std::lock_guard lock(mutex);
        goldenNodeReads.push_back(std::this_thread::get_id());
    });

    struct Case {
        const char* what;
        CMAC_ADDR destination;
        std::uint16_t request;
        Bytes requestBody;
        Bytes confirm;
        const std::type_info& reply;
        // The local-device rule reads the owner's Golden Node MAC on the matching thread.
        bool readsGoldenNode;
    };
    const Case cases[] = {
        {"a confirm from the device asked", kGoldenNode, CResetDeviceReq::kMmType, Bytes(9, 0), ResetConfirm(),
         typeid(CResetDeviceCnf), false},
        {"the Golden Node's confirm of a write to the local-device address", CMmeModule::LocalDeviceAddress(), 0xA020,
         WriteModuleRequestBody(), WriteModuleConfirm(), typeid(CWriteModuleDataCnf), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes confirm = dyxtest::EthernetFrame(kStation, kGoldenNode, kEtherTypeMme, c.confirm);
        AnswerSends([confirm](const Bytes&) { return std::vector<Bytes>{confirm}; });
        const std::uint64_t reads = SenderReads();
        const std::uint64_t dispatched = handler->GetDispatchedFrameCount();
        {
            std::lock_guard lock(mutex);
            goldenNodeReads.clear();
        }
        Outcome o = Transact(c.destination, TestMessage(c.request, c.requestBody));
        EXPECT_EQ(o.result, 0);
        ASSERT_NE(o.reply, nullptr);
        EXPECT_EQ(typeid(*o.reply), c.reply);
        EXPECT_EQ(SenderReads(), reads + 1);
        EXPECT_EQ(handler->GetDispatchedFrameCount(), dispatched + 1);
        std::lock_guard lock(mutex);
        if (c.readsGoldenNode) {
            ASSERT_EQ(goldenNodeReads.size(), 1u);
            EXPECT_EQ(goldenNodeReads[0], std::this_thread::get_id()) << "matched on the sender's own thread";
        }
    }
    EXPECT_EQ(watched->ReadableWakes(), 0u) << "the read thread never read";
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(EngineFastPath, ASenderPostsAnothersConfirmAndAnIndicationWhereTheReadThreadWould)
{
    if (platform::ProcessorsOfProcess() < 2)
        GTEST_SKIP() << "a sender spins only where the process may run on two processors";
    clock.Hold(CIntervalTimer::kTick);
    auto watched = StartWithTheReadThreadHeld();
    AddDevice(kGoldenNode);
    // The sender's request draws, in this order: a confirm for a request the test queued
    // itself (nobody spins on it), an indication, then the sender's own confirm.
    AnswerSends([&](const Bytes& sent) {
        std::vector<Bytes> answers;
        if (MmTypeOf(sent) != CDeviceAttributesReq::kMmType)
            return answers;
        answers.push_back(dyxtest::EthernetFrame(kStation, kSilent, kEtherTypeMme, ResetConfirm()));
        answers.push_back(emu.MakeDeviceActionIndication(0, 3, kStation));
        for (Bytes& a : emu.OnFrame(sent))
            answers.push_back(std::move(a));
        return answers;
    });
    CFrame other(kSilent, TestMessage(CResetDeviceReq::kMmType), kEtherTypeMme);
    std::unique_ptr<CPackage> otherPackage(handler->QueueForSending(&other));
    ASSERT_NE(otherPackage, nullptr);
    ASSERT_EQ(PendingCount(), 1u);

    Outcome o = Transact(kGoldenNode, CDeviceAttributesReq(0, 77u, kVendorOui, 0));
    EXPECT_EQ(o.result, 0);
    auto* cnf = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(cnf->GetCookie(), 77u);
    // The other request's confirm was matched at once, on the sender's thread.
    ASSERT_TRUE(otherPackage->IsCompleted());
    EXPECT_EQ(otherPackage->GetResult(), PackageResult::Done);
    EXPECT_NE(dynamic_cast<CResetDeviceCnf*>(otherPackage->GetReply()), nullptr);
    // The indication went to the switch, which answered it once.
    ASSERT_TRUE(Eventually([&] { return SentOfType(CDeviceActionRsp::kMmType) == 1u; }));
    ASSERT_TRUE(Eventually([&] { return handler->GetDispatchedFrameCount() == 3u; }));
    EXPECT_EQ(SenderReads(), 3u);
    EXPECT_EQ(watched->ReadableWakes(), 0u) << "the read thread never read";
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(EngineFastPath, AConfirmASenderReadsBehindAFrameTheSwitchStillHandlesWaitsForIt)
{
    if (platform::ProcessorsOfProcess() < 2)
        GTEST_SKIP() << "a sender spins only where the process may run on two processors";
    clock.Hold(CIntervalTimer::kTick);
    auto watched = StartWithTheReadThreadHeld();
    Gate gate;
    owner.OnNotification([&](const CDevice&, std::uint32_t) { gate.Pass(); });
    // A new device's version confirm (the switch stops in its notification), then the
    // sender's own confirm.
    AnswerSends([&](const Bytes&) {
        return std::vector<Bytes>{dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, VersionConfirmMessage()),
                                  dyxtest::EthernetFrame(kStation, kSilent, kEtherTypeMme, ResetConfirm())};
    });

    auto sender = TransactAsync(kSilent, [] { return std::make_unique<TestMessage>(CResetDeviceReq::kMmType); });
    ASSERT_TRUE(gate.Waiting());
    // Read by the sender and queued behind the frame in the switch's hands.
    ASSERT_TRUE(Eventually([&] { return SenderReads() == 2u; }));
    EXPECT_EQ(handler->GetReadQue()->GetCount(), 1u);
    EXPECT_FALSE(Ready(sender, 0ms));
    EXPECT_EQ(PendingCount(), 1u);

    gate.Open();
    ASSERT_TRUE(Ready(sender));
    Outcome o = sender.get();
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(dynamic_cast<CResetDeviceCnf*>(o.reply.get()), nullptr);
    EXPECT_EQ(watched->ReadableWakes(), 0u) << "the read thread never read";
}

TEST_F(EngineFastPath, ASendersMatchRacingTheTimeOutCompletesThePackageOnce)
{
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);
    // The request expires as it goes out: the tick that fails it waits for the pend queue the
    // send holds, and then races the sender's match of the confirm that is already waiting.
    std::thread tick;
    AnswerSends([&](const Bytes&) {
        clock.Advance(301ms);
        tick = std::thread([&] { EXPECT_TRUE(clock.Step(CIntervalTimer::kTick)); });
        return std::vector<Bytes>{dyxtest::EthernetFrame(kStation, kSilent, kEtherTypeMme, ResetConfirm())};
    });
    for (int round = 0; round < 300; ++round) {
        Outcome o = Transact(kSilent, TestMessage(CResetDeviceReq::kMmType));
        tick.join();
        if (o.result == 0) {
            EXPECT_NE(dynamic_cast<CResetDeviceCnf*>(o.reply.get()), nullptr) << "round " << round;
        } else {
            EXPECT_EQ(o.result, -1) << "round " << round;
            EXPECT_EQ(o.reply, nullptr) << "round " << round;
        }
        // A confirm that came too late found nothing: every frame read is dealt with.
        ASSERT_TRUE(Eventually([&] { return handler->GetDispatchedFrameCount() == std::uint64_t(round + 1); }))
            << "round " << round;
        EXPECT_EQ(PendingCount(), 0u) << "round " << round;
    }
}

TEST_F(EngineFastPath, WakesWhoseFramesASenderReadDoNotPauseTheReadThread)
{
    if (platform::ProcessorsOfProcess() < 2)
        GTEST_SKIP() << "a sender spins only where the process may run on two processors";
    clock.Hold(CIntervalTimer::kTick);
    // A pause of the read thread ends at once, and is counted.
    clock.HoldUntil(CPacketReadThread::kPollInterval, [] { return true; });
    auto watched = StartWithTheReadThreadHeld();
    AddDevice(kGoldenNode);
    // Each wake finds a frame waiting; before the read thread reads, a sender reads it and its
    // own confirm.
    std::atomic<int> transactions{0};
    std::atomic<int> failures{0};
    watched->OnReadableWake([&] {
        auto sender =
            TransactAsync(kGoldenNode, [] { return std::make_unique<CDeviceAttributesReq>(0, 5u, kVendorOui, 0); });
        if (!Ready(sender) || sender.get().result != 0)
            ++failures;
        ++transactions;
    });
    const Bytes stray = dyxtest::EthernetFrame(kStation, kSilent, kEtherTypeMme, ResetConfirm());
    constexpr int kRounds = CPacketReadThread::kMaxEmptyWakes + 2;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(Eventually([&] { return watched->ReaderWaiting(); })) << "round " << round;
        link->Inject(stray);
        ASSERT_TRUE(watched->LetOneWaitBegin()) << "round " << round;
        ASSERT_TRUE(Eventually([&] { return transactions.load() == round + 1; })) << "round " << round;
    }
    ASSERT_TRUE(Eventually([&] { return watched->ReaderWaiting(); }));
    watched->OnReadableWake(nullptr);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(watched->ReadableWakes(), std::uint64_t{kRounds});
    EXPECT_EQ(SenderReads(), std::uint64_t{2 * kRounds}) << "the read thread found nothing at any wake";
    EXPECT_EQ(clock.TimeOuts(CPacketReadThread::kPollInterval), 0u) << "the read thread paused";
}

TEST_F(EngineFastPath, ASendersReadRacingTheReadThreadsDispatchesEveryFrameOnceAndInOrder)
{
    // Senders spin long on their own confirms, reading beside the read thread, while a burst
    // of version confirms from numbered devices arrives. Version confirms go to the switch,
    // whoever read them: the owner hears of them in the order they came, each once.
    StartEngine(true, kStation, nullptr, EngineOptions{.senderSpin = std::chrono::milliseconds(5)});
    clock.Hold(CIntervalTimer::kTick);
    AddDevice(kGoldenNode);
    owner.SetMacs(kGoldenNode, kDut);
    constexpr int kDevices = 250;
    constexpr int kSenders = 3;
    constexpr int kPerSender = 100;
    auto numbered = [](int i) {
        std::uint8_t mac[6] = {0x02, 0xE3, 0xD7, 0x31, std::uint8_t(i >> 8), std::uint8_t(i)};
        return CMAC_ADDR(mac);
    };
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                const std::uint32_t cookie = std::uint32_t(s << 16 | i);
                Outcome o = Transact(kGoldenNode, CDeviceAttributesReq(0, cookie, kVendorOui, 0));
                auto* cnf = dynamic_cast<CDeviceAttributesCnf*>(o.reply.get());
                if (o.result != 0 || !cnf || cnf->GetCookie() != cookie)
                    ++failures;
            }
        });
    }
    const Bytes version = VersionConfirmMessage();
    for (int i = 0; i < kDevices; ++i)
        link->Inject(dyxtest::EthernetFrame(kStation, numbered(i), kEtherTypeMme, version));
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(Eventually([&] { return handler->GetDispatchedFrameCount() >= link->Injected(); }));
    ASSERT_TRUE(Eventually([&] { return handler->GetReadQue()->GetCount() == 0; }));
    EXPECT_EQ(handler->GetDispatchedFrameCount(), link->Injected()) << "every frame read is dispatched once";
    const auto reports = owner.Reports();
    ASSERT_EQ(reports.size(), std::size_t{kDevices});
    for (int i = 0; i < kDevices; ++i)
        ASSERT_EQ(reports[std::size_t(i)].mac, numbered(i)) << "report " << i << ": in the order they came";
    if (platform::ProcessorsOfProcess() >= 2) {
        EXPECT_GT(adapter->GetTryReadCount(), 0u) << "the senders took part";
    }
}

TEST_F(EngineFastPath, AHandlerReleasedAndDestroyedUnderSpinningSendersOnAFloodedWireReturnsEachOfThem)
{
    // Each round binds a new handler, sends requests nobody answers from several senders that
    // spin for the test's bound, reading the flood, and releases and destroys the handler
    // under them: each returns -1, and nothing touches the handler once it is gone.
    StartEngine();
    clock.Hold(CIntervalTimer::kTick);  // nothing expires: only the release ends the waits
    handler->Release();
    handler.reset();
    constexpr int kRounds = 40;
    constexpr int kSenders = 4;
    const Bytes noise = dyxtest::EthernetFrame(kStation, kDut, kEtherTypeMme, ResetConfirm());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        handler = CPacketHandler::Create(&owner, clock, EngineOptions{.senderSpin = kBound});
        ASSERT_NE(handler, nullptr);
        handler->Bind(adapter.get());
        CMmeModule* mme = handler->GetMmeModule();
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            while (flooding.load())
                link->Inject(noise);
        });
        std::vector<std::future<std::int32_t>> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.push_back(std::async(std::launch::async, [mme] {
                CFrame frame(kSilent, TestMessage(CResetDeviceReq::kMmType), kEtherTypeMme);
                std::unique_ptr<MME> reply;
                return mme->PostToSendQue(&frame, &reply);
            }));
        }
        ASSERT_TRUE(Eventually([&] { return PendingCount() == std::uint32_t{kSenders}; }));
        handler->Release();
        handler.reset();
        for (auto& sender : senders) {
            ASSERT_TRUE(sender.wait_for(kBound) == std::future_status::ready);
            EXPECT_EQ(sender.get(), -1);
        }
        flooding = false;
        flood.join();
    }
    if (platform::ProcessorsOfProcess() >= 2) {
        EXPECT_GT(adapter->GetTryReadCount(), 0u) << "the senders read the flood";
    }
}

TEST(EngineOptions, ASenderSpinsOnlyWhereTheProcessMayRunOnTwoProcessors)
{
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    if (CPU_COUNT(&all) >= 2) {
        EXPECT_EQ(CPacketHandler(&owner, clock).GetSenderSpin(), CPackage::kCompletionSpin) << "the station's spin";
        EXPECT_EQ(CPacketHandler(&owner, clock, EngineOptions{.senderSpin = 3ms}).GetSenderSpin(),
                  platform::Duration(3ms));
    }
    // On one processor of the set: no spin, whatever the options ask.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const platform::Duration spin = CPacketHandler(&owner, clock, EngineOptions{.senderSpin = 3ms}).GetSenderSpin();
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(spin, platform::Duration::zero());
}
