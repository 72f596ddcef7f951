/*
 * Drives CIntervalTimer over real queues and a real device map on a fake clock. Most tests call
 * Tick directly with a chosen time, so no thread runs and the outcome is fixed; the thread tests
 * use the clock's sleep hook to observe and stop the loop. A tick does two jobs: it fails pending
 * packages older than their confirm limit and ages the device map. Tests own the packages that
 * Pend returns, so those left on the queue are taken off before they are destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/messages/Frame.h"
#include "FakeEngineOwner.h"
#include "LinkTestFrames.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;

namespace {

std::unique_ptr<CFrame> RequestFrame()
{
    // The payload is MMV 0 and MMTYPE 0xA000 with its low byte first; EthernetFrame pads it to 60
    // bytes.
    auto bytes = dyxtest::EthernetFrame(dyxtest::kDeviceMac, dyxtest::kStationMac, 0x88E1, {0x00, 0x00, 0xA0});
    return std::make_unique<CFrame>(static_cast<std::uint16_t>(bytes.size()), bytes.data());
}

// A handler's pieces: queues, device map and the timer over them, on a fake clock.
struct Engine {
    // The order of these members matters: the map, queues and timer are given the addresses of, or
    // references to, those above them, and destruction in reverse order removes the timer first.
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CDeviceMap map{&owner, clock};
    CPackageQue sendQue{clock};
    CPackageQue pendQue{clock};
    CIntervalTimer timer{&sendQue, &pendQue, &map, clock};
    // Keeps the frames whose raw pointers went to QueFrame. Growth of the vector moves the
    // unique_ptrs and not the frames, so those pointers stay valid.
    std::vector<std::unique_ptr<CFrame>> frames;

    // Queues a request now and parks it on the pend queue, as the send thread does.
    std::unique_ptr<CPackage> Pend()
    {
        frames.push_back(RequestFrame());
        std::unique_ptr<CPackage> p(sendQue.QueFrame(frames.back().get()));
        CCritSectionLock lock(&sendQue.GetLock(), true);
        // Taken off the send queue before the pend queue gets it, since GetQueue names a single
        // queue for a package.
        sendQue.DequePackage(p.get());
        p->SetResult(PackageResult::Pending);
        pendQue.QuePackage(p.get());
        return p;
    }

    void AddDevice(const CMAC_ADDR& mac)
    {
        auto m = dyxtest::VersionConfirm(2, "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
        map.Update(CDevice(mac, PACKET_DATA(m.data(), static_cast<std::uint32_t>(m.size())), clock));
    }
};

struct ExpiryCase {
    const char* name;
    platform::Duration age;
    bool expired;
};

class ExpiryTest : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(ExpiryTest, APendingPackageExpiresOnlyAfterMoreThan300ms)
{
    const ExpiryCase c = GetParam();
    Engine e;
    auto package = e.Pend();
    e.timer.Tick(e.clock.Now() + c.age);
    if (c.expired) {
        EXPECT_EQ(package->GetResult(), PackageResult::NoConfirm);
        EXPECT_TRUE(package->IsCompleted());
        EXPECT_EQ(package->GetQueue(), nullptr);
        EXPECT_EQ(package->GetAttempt(), 1);
    } else {
        EXPECT_EQ(package->GetResult(), PackageResult::Pending);
        EXPECT_FALSE(package->IsCompleted());
        EXPECT_EQ(package->GetQueue(), &e.pendQue);
        // The package is declared after the engine and so destroyed before it; taking it off keeps
        // the queue from holding a dangling pointer.
        e.pendQue.DequePackage(package.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Ages, ExpiryTest,
                         ::testing::Values(ExpiryCase{"Fresh", 0ms, false}, ExpiryCase{"JustBefore", 299ms, false},
                                           ExpiryCase{"Exactly300ms", 300ms, false},
                                           ExpiryCase{"OneTickAfter", 300ms + 1ns, true},
                                           ExpiryCase{"Long", 10s, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(IntervalTimer, AnExpiredPackageIsFailedAndTheLiveOneAfterItStays)
{
    Engine e;
    auto old = e.Pend();
    e.clock.Advance(200ms);
    auto young = e.Pend();
    // At this time the old package is 200 + 150 = 350 ms old and past the limit, the young one 150
    // ms.
    e.timer.Tick(e.clock.Now() + 150ms);
    EXPECT_EQ(old->GetResult(), PackageResult::NoConfirm);
    EXPECT_TRUE(old->IsCompleted());
    EXPECT_EQ(young->GetResult(), PackageResult::Pending);
    EXPECT_FALSE(young->IsCompleted());
    EXPECT_EQ(e.pendQue.GetCount(), 1u);
    EXPECT_EQ(e.pendQue.GetHead(), young.get());
    e.pendQue.DequePackage(young.get());
}

TEST(IntervalTimer, TwoExpiredPackagesFailInTheSameTick)
{
    Engine e;
    auto a = e.Pend();
    auto b = e.Pend();
    e.timer.Tick(e.clock.Now() + 400ms);
    EXPECT_EQ(a->GetResult(), PackageResult::NoConfirm);
    EXPECT_EQ(b->GetResult(), PackageResult::NoConfirm);
    EXPECT_EQ(e.pendQue.GetCount(), 0u);
}

TEST(IntervalTimer, APackageQueuedAfterTheTickReadItsTimeIsNotExpired)
{
    // The tick's time was read, then another thread queued a request before the tick took
    // the pend queue's lock: the package is younger than the tick's time.
    Engine e;
    const platform::SteadyTime tickTime = e.clock.Now();
    e.clock.Advance(5ms);
    auto package = e.Pend();
    // The age is negative here, 0 - 5 ms. Computed as an unsigned number it would turn into a huge
    // one and fail a fresh request.
    e.timer.Tick(tickTime);
    EXPECT_EQ(package->GetResult(), PackageResult::Pending);
    e.pendQue.DequePackage(package.get());
}

TEST(IntervalTimer, TheTickAgesTheDeviceMapEvenWithAnEmptyPendQueue)
{
    Engine e;
    e.AddDevice(dyxtest::kDeviceMac);
    e.clock.Advance(3s + 1ms);
    e.timer.Tick(e.clock.Now());
    EXPECT_EQ(e.map.Find(dyxtest::kDeviceMac), nullptr);
    // The first notification is the addition made by AddDevice, the second the removal made by
    // this tick.
    ASSERT_EQ(e.owner.Notifications().size(), 2u);
    EXPECT_EQ(e.owner.Notifications()[1].flag, DeviceChange::Removed);
}

TEST(IntervalTimer, AFailingRemovalNotificationStillLetsTheTickExpireRequests)
{
    Engine e;
    e.AddDevice(dyxtest::kDeviceMac);
    auto package = e.Pend();
    // Set after AddDevice, and throwing for removals alone. The exception must neither leave Tick
    // nor skip the pend queue, and the map entry survives it.
    e.owner.OnNotification([](const CDevice&, std::uint32_t flag) {
        if (flag == DeviceChange::Removed)
            throw std::runtime_error("owner refused the removal");
    });
    e.clock.Advance(3s + 1ms);
    e.timer.Tick(e.clock.Now());
    EXPECT_EQ(package->GetResult(), PackageResult::NoConfirm);
    EXPECT_NE(e.map.Find(dyxtest::kDeviceMac), nullptr) << "kept for the next tick";
}

TEST(IntervalTimer, TheLimitDoublesWithEachAttemptAndNeverOverflows)
{
    // 300 ms doubled once per attempt: attempt 3 gives 300 * 8 = 2400 ms.
    EXPECT_EQ(CIntervalTimer::ConfirmLimit(0), 300ms);
    EXPECT_EQ(CIntervalTimer::ConfirmLimit(1), 600ms);
    EXPECT_EQ(CIntervalTimer::ConfirmLimit(3), 2400ms);
    // In nanoseconds, 300 ms doubled 35 times no longer fits a signed 64-bit count, so plain
    // doubling would overflow long before attempt 255 and could give a negative limit.
    EXPECT_GT(CIntervalTimer::ConfirmLimit(255), CIntervalTimer::ConfirmLimit(29));
}

TEST(IntervalTimer, TheThreadTicksEvery100msAndFailsTheRequestWithoutResendingIt)
{
    Engine e;
    auto package = e.Pend();
    const platform::SteadyTime start = e.clock.Now();
    std::atomic<int> waits{0};
    platform::SteadyTime completedAt{};
    // Runs on the timer's thread. completedAt needs no lock because the test reads it after Join.
    e.clock.OnSleep([&](platform::Duration d) {
        EXPECT_EQ(d, CIntervalTimer::kTick);
        if (package->IsCompleted() && completedAt == platform::SteadyTime{})
            completedAt = e.clock.Now();
        // The sixth wait leaves room for one more tick after the failing one, which would show a
        // late resend.
        if (++waits == 6)
            e.timer.Stop();
    });
    ASSERT_TRUE(e.timer.Start());
    e.timer.Join();
    // The hook captures locals by reference, so it is removed before they go out of scope.
    e.clock.OnSleep(nullptr);
    EXPECT_EQ(package->GetResult(), PackageResult::NoConfirm);
    // Ticks at 100, 200, 300 (still live: exactly the limit) and 400 ms, which fails it; the
    // wait after that tick, ending at 500 ms, is the first to see it completed.
    EXPECT_EQ(completedAt - start, 500ms);
    EXPECT_EQ(e.sendQue.GetCount(), 0u);
    EXPECT_EQ(e.pendQue.GetCount(), 0u);
    EXPECT_EQ(e.timer.GetRunState(), CThread::Idle);
}

TEST(IntervalTimer, AStopDuringTheWaitEndsTheThreadWithoutATick)
{
    Engine e;
    e.AddDevice(dyxtest::kDeviceMac);
    e.clock.Advance(10s);  // stale: any tick would remove it
    e.clock.OnSleep([&](platform::Duration) { e.timer.Stop(); });
    ASSERT_TRUE(e.timer.Start());
    e.timer.Join();
    e.clock.OnSleep(nullptr);
    // One wait and no more: the loop must look at the stop request after waking and before it
    // ticks, or the stale device would be gone.
    EXPECT_EQ(e.clock.Slept(), CIntervalTimer::kTick);
    EXPECT_NE(e.map.Find(dyxtest::kDeviceMac), nullptr);
}

TEST(IntervalTimer, CreateStartsTheThreadAndStopEndsIt)
{
    Engine e;
    // Uses the real clock, so Join shows that a stop ends a thread that is really waiting.
    auto timer = CIntervalTimer::Create(&e.sendQue, &e.pendQue, &e.map, platform::DefaultClock());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Stop(), 0);
    timer->Join();
    EXPECT_FALSE(timer->IsRunning());
}

TEST(IntervalTimerDeathTest, MissingPiecesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CDeviceMap map(&owner, clock);
    CPackageQue que(clock);
    // One pointer is null in each case while the others are valid, so the message names the piece
    // that is missing. The parentheses are escaped because the expected text is a regular
    // expression.
    EXPECT_EXIT(CIntervalTimer(&que, &que, nullptr, clock), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Parent Object is Invalid");
    EXPECT_EXIT(CIntervalTimer(&que, nullptr, &map, clock), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Pointer to Pend Que is Invalid \\(NULL\\)");
    EXPECT_EXIT(CIntervalTimer(nullptr, &que, &map, clock), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Pointer to Send Que is Invalid \\(NULL\\)");
}

}  // namespace
