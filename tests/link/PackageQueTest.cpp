/*
 * Tests the package queue, the doubly linked list on which frames wait, and the hand-off from a
 * sender to whichever thread completes its package. QueFrame wraps a frame in a CPackage, links it
 * at the tail and returns it; DequePackage unlinks it again, and QuePackage puts the same object
 * on another queue. The queue does not own its packages, so the tests delete each one themselves,
 * normally after taking it off. Waiting tests complete a package from another thread, in advance,
 * or through CIntervalTimer on a fake clock. Misuse of the queue is checked as a process exit.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/Mme.h"
#include "FakeEngineOwner.h"
#include "LinkTestFrames.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;

namespace {

std::unique_ptr<CFrame> MakeFrame(std::uint8_t tag = 0)
{
    // The tag is the last payload byte, so frames made with different tags differ in content.
    auto bytes = dyxtest::EthernetFrame(dyxtest::kDeviceMac, dyxtest::kStationMac, 0x88E1, {0x00, 0x00, 0xA0, tag});
    return std::make_unique<CFrame>(static_cast<std::uint16_t>(bytes.size()), bytes.data());
}

// The queue read forwards and backwards must give the same packages, with consistent links.
std::vector<CPackage*> Walk(CPackageQue& que)
{
    // Both passes and the count are taken under one lock, so they describe the same state of the
    // list.
    CCritSectionLock lock(&que.GetLock(), true);
    std::vector<CPackage*> forward;
    for (CPackage* p = que.GetHead(); p; p = p->GetNext())
        forward.push_back(p);
    std::vector<CPackage*> backward;
    // Each package is inserted at the front, so a sound list read from the tail yields the same
    // order as the forward pass.
    for (CPackage* p = que.GetTail(); p; p = p->GetPrevious())
        backward.insert(backward.begin(), p);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(que.GetCount(), forward.size());
    // front() and back() are undefined on an empty vector, so the end links are checked only when
    // there is a package.
    if (!forward.empty()) {
        EXPECT_EQ(forward.front()->GetPrevious(), nullptr);
        EXPECT_EQ(forward.back()->GetNext(), nullptr);
    }
    return forward;
}

// One removal: a queue of length packages from which the one at zero-based position is taken.
// Position must be below length.
struct DequeCase {
    const char* name;
    std::size_t length;
    std::size_t position;
};

class DequeTest : public ::testing::TestWithParam<DequeCase> {};

TEST_P(DequeTest, UnlinksThePackageAndReturnsTheOneAfterIt)
{
    const DequeCase c = GetParam();
    testclock::FakeClock clock;
    CPackageQue que(clock);
    // The raw-pointer QueFrame only borrows the frame, so this vector keeps the frames alive while
    // packages refer to them.
    std::vector<std::unique_ptr<CFrame>> frames;
    std::vector<CPackage*> packages;
    for (std::size_t i = 0; i < c.length; ++i) {
        frames.push_back(MakeFrame(static_cast<std::uint8_t>(i)));
        packages.push_back(que.QueFrame(frames.back().get()));
    }
    CPackage* victim = packages[c.position];
    // With length 3, position 1 expects packages[2]; position 2 gives 3 < 3, which is false, so
    // the tail expects null.
    CPackage* expectedNext = c.position + 1 < c.length ? packages[c.position + 1] : nullptr;

    EXPECT_EQ(que.DequePackage(victim), expectedNext);

    EXPECT_EQ(victim->GetNext(), nullptr);
    EXPECT_EQ(victim->GetPrevious(), nullptr);
    EXPECT_EQ(victim->GetQueue(), nullptr);
    std::vector<CPackage*> rest = packages;
    // What remains must be the original order with just the victim missing.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(c.position));
    EXPECT_EQ(Walk(que), rest);
    if (rest.empty()) {
        EXPECT_EQ(que.GetHead(), nullptr);
        EXPECT_EQ(que.GetTail(), nullptr);
    }
    delete victim;
    for (CPackage* p : rest) {
        que.DequePackage(p);
        delete p;
    }
}

// The four cases cover a package with no neighbour, only a next, both, and only a previous. The
// last argument turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(Positions, DequeTest,
                         ::testing::Values(DequeCase{"OnlyElement", 1, 0}, DequeCase{"Head", 3, 0},
                                           DequeCase{"Middle", 3, 1}, DequeCase{"Tail", 3, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PackageQue, AppendSetsTheSignalAndANewPackageStartsUnhandled)
{
    testclock::FakeClock clock;
    CPackageQue que(clock);
    EXPECT_FALSE(que.GetSignalEvent().IsSet());
    auto frame = MakeFrame();
    std::unique_ptr<CPackage> package(que.QueFrame(frame.get()));
    EXPECT_TRUE(que.GetSignalEvent().IsSet());
    EXPECT_EQ(package->GetFrame(), frame.get());
    EXPECT_FALSE(package->OwnsFrame());
    EXPECT_EQ(package->GetResult(), PackageResult::NotHandled);
    EXPECT_EQ(package->GetAttempt(), 0);
    EXPECT_EQ(package->GetReply(), nullptr);
    EXPECT_FALSE(package->IsCompleted());
    que.DequePackage(package.get());
    // The queue never resets its signal itself.
    EXPECT_TRUE(que.GetSignalEvent().IsSet());
}

TEST(PackageQue, AMovedPackageKeepsItsStateAndItsQueuedTime)
{
    testclock::FakeClock clock;
    CPackageQue sendQue(clock);
    CPackageQue pendQue(clock);
    auto frame = MakeFrame();
    // The fake clock moves only on Advance, so this is exactly the time QueFrame stamps on the
    // package.
    const platform::SteadyTime queuedAt = clock.Now();
    std::unique_ptr<CPackage> package(sendQue.QueFrame(frame.get()));
    clock.Advance(250ms);

    package->SetResult(PackageResult::Pending);
    package->SetAttempt(2);
    package->AttachReply(std::make_unique<MME>());
    MME* reply = package->GetReply();
    {
        // The send thread's move: off the send queue and onto the pend queue under its lock.
        CCritSectionLock lock(&sendQue.GetLock(), true);
        sendQue.DequePackage(package.get());
        pendQue.QuePackage(package.get());
    }
    EXPECT_EQ(sendQue.GetCount(), 0u);
    EXPECT_EQ(Walk(pendQue), std::vector<CPackage*>{package.get()});
    EXPECT_EQ(package->GetQueue(), &pendQue);
    EXPECT_EQ(package->GetResult(), PackageResult::Pending);
    EXPECT_EQ(package->GetAttempt(), 2);
    EXPECT_EQ(package->GetReply(), reply);
    // The move happened 250 ms later, so a QuePackage that stamped the time again would fail here.
    EXPECT_EQ(package->GetQueuedTime(), queuedAt);
    pendQue.DequePackage(package.get());
}

TEST(PackageQue, AReceivedFramePackageOwnsItsFrame)
{
    CPackageQue que{platform::DefaultClock()};
    // Passing a unique_ptr hands the frame to the package, unlike the raw-pointer call used
    // elsewhere.
    CPackage* package = que.QueFrame(MakeFrame());
    EXPECT_TRUE(package->OwnsFrame());
    // A 14-byte header and 4 payload bytes make only 18, so the frame has been padded to 60, the
    // Ethernet minimum without the check sequence.
    EXPECT_EQ(package->GetFrame()->GetLength(), 60);
    que.DequePackage(package);
    delete package;  // frees the frame too (the sanitizer build checks)
}

TEST(PackageQue, APackageFreedWhileQueuedLeavesTheQueueConsistent)
{
    CPackageQue que{platform::DefaultClock()};
    auto a = MakeFrame(1), b = MakeFrame(2), c = MakeFrame(3);
    CPackage* pa = que.QueFrame(a.get());
    CPackage* pb = que.QueFrame(b.get());
    CPackage* pc = que.QueFrame(c.get());
    // Deleted without DequePackage: the destructor must unlink it and join its neighbours pa and
    // pc.
    delete pb;
    EXPECT_EQ(Walk(que), (std::vector<CPackage*>{pa, pc}));
    {
        // A queue destroyed with packages on it leaves them on no queue.
        CPackageQue other{platform::DefaultClock()};
        // It has to leave the first queue before joining the other, since QuePackage ends the
        // program for a package that is already queued.
        que.DequePackage(pa);
        other.QuePackage(pa);
    }
    EXPECT_EQ(pa->GetQueue(), nullptr);
    delete pa;
    que.DequePackage(pc);
    delete pc;
}

// ---- A sender waiting on its package --------------------------------------------------------

TEST(PackageWait, ASenderIsReleasedByTheCompletion)
{
    CPackageQue que{platform::DefaultClock()};
    auto frame = MakeFrame();
    std::unique_ptr<CPackage> package(que.QueFrame(frame.get()));
    std::thread completer([&] {
        CCritSectionLock lock(&que.GetLock(), true);
        que.DequePackage(package.get());
        package->AttachReply(std::make_unique<MME>());
        package->Complete(PackageResult::Done);
    });
    package->WaitForCompletion();
    // The wait can return while the completer is still inside Complete or holding the lock, so the
    // thread must end before package and que are destroyed.
    completer.join();
    EXPECT_EQ(package->GetResult(), PackageResult::Done);
    EXPECT_NE(package->TakeReply(), nullptr);
}

TEST(PackageWait, ACompletionBeforeTheWaitIsNotLost)
{
    CPackageQue que{platform::DefaultClock()};
    auto frame = MakeFrame();
    std::unique_ptr<CPackage> package(que.QueFrame(frame.get()));
    que.DequePackage(package.get());
    package->Complete(PackageResult::Done);
    testclock::FakeClock clock;
    EXPECT_TRUE(package->WaitForCompletion(clock, 1s));
    // No time slept on the fake clock shows that the wait saw the earlier completion and returned
    // at once.
    EXPECT_EQ(clock.Slept(), platform::Duration::zero());
    // Still completed for a second look.
    EXPECT_TRUE(package->IsCompleted());
    package->WaitForCompletion();
}

TEST(PackageWait, ASenderIsReleasedByTheTimeOut)
{
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CDeviceMap map(&owner, clock);
    CPackageQue sendQue(clock);
    CPackageQue pendQue(clock);
    CIntervalTimer timer(&sendQue, &pendQue, &map, clock);

    auto frame = MakeFrame();
    std::unique_ptr<CPackage> package(sendQue.QueFrame(frame.get()));
    {
        CCritSectionLock lock(&sendQue.GetLock(), true);
        sendQue.DequePackage(package.get());
        package->SetResult(PackageResult::Pending);
        pendQue.QuePackage(package.get());
    }
    // The sender may begin waiting before or after the Tick. Both orders pass because a completion
    // stays set.
    std::thread sender([&] { package->WaitForCompletion(); });
    clock.Advance(301ms);
    // The package is pending and was queued 301 ms ago, so this one Tick must take it off the pend
    // queue, raise its attempt from 0 to 1 and complete it with NoConfirm.
    timer.Tick(clock.Now());
    sender.join();
    EXPECT_EQ(package->GetResult(), PackageResult::NoConfirm);
    EXPECT_EQ(package->GetAttempt(), 1);
    EXPECT_EQ(package->GetQueue(), nullptr);
}

// ---- Broken preconditions end the program ----------------------------------------------------

TEST(PackageQueDeathTest, BrokenPreconditionsAreFatal)
{
    // The threadsafe style runs the test binary afresh for each death test instead of continuing
    // in a forked copy. Each EXPECT_EXIT then checks both the exit code and the text on stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cast picks the overload that takes a plain frame pointer.
    EXPECT_EXIT(
        {
            CPackageQue que{platform::DefaultClock()};
            que.QueFrame(static_cast<CFrame*>(nullptr));
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "Pointer to CFrame Object is Invalid \\(NULL\\)");
    EXPECT_EXIT(
        {
            CPackageQue que{platform::DefaultClock()};
            que.QuePackage(nullptr);
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "Pointer to CPackage Object is Invalid \\(NULL\\)");
    // A package built directly is on no queue, and removing it gives the same message as a null
    // pointer.
    EXPECT_EXIT(
        {
            CPackageQue que{platform::DefaultClock()};
            auto frame = MakeFrame();
            CPackage package(frame.get(), platform::SteadyTime{});
            que.DequePackage(&package);
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "Pointer to CPackage Object is Invalid \\(NULL\\)");
    // Queue b holds a package of its own, so the failure comes from onA belonging to a, not from b
    // being empty.
    EXPECT_EXIT(
        {
            CPackageQue a{platform::DefaultClock()};
            CPackageQue b{platform::DefaultClock()};
            auto frame = MakeFrame();
            CPackage* onA = a.QueFrame(frame.get());
            b.QueFrame(frame.get());
            b.DequePackage(onA);
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "not on this Que");
    EXPECT_EXIT(
        {
            CPackageQue a{platform::DefaultClock()};
            CPackageQue b{platform::DefaultClock()};
            auto frame = MakeFrame();
            b.QuePackage(a.QueFrame(frame.get()));
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "already on a Que");
}

// Senders on several threads append while one walker empties the queue.
TEST(PackageQue, ConcurrentAppendsAndRemovalsKeepTheCount)
{
    CPackageQue que{platform::DefaultClock()};
    constexpr int kSenders = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&] {
            // Senders append without taking the lock themselves, so QueFrame has to be safe
            // against the walker and the other senders.
            for (int i = 0; i < kEach; ++i)
                que.QueFrame(MakeFrame());
        });
    int removed = 0;
    while (removed < kSenders * kEach) {
        // The lock lasts for one pass over the list and is released before the next, which lets
        // the senders append in between.
        CCritSectionLock lock(&que.GetLock(), true);
        for (CPackage* p = que.GetHead(); p;) {
            // The successor has to be fetched before the delete, as p's links are gone afterwards.
            CPackage* next = que.DequePackage(p);
            delete p;
            p = next;
            ++removed;
        }
    }
    for (auto& t : senders)
        t.join();
    // The loop ends only after 4 * 200 = 800 removals, which is every append, so nothing may be
    // left.
    EXPECT_EQ(que.GetCount(), 0u);
}

}  // namespace
