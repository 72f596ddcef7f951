/*
 * Runs a thread base class through its life cycle and checks a critical section together with its
 * scoped holder. Small thread classes supply the bodies: one loops until told to stop, one fails
 * to launch and one returns at once. The tests wait on an event set by the body before they look
 * at its state, so they do not race with the start. The lock tests probe from a second thread,
 * because the owning thread can enter again and would notice nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "common/runtime/CritSection.h"
#include "common/runtime/Thread.h"
#include "platform/system/Event.h"

using namespace std::chrono_literals;

namespace {

// A worker that runs until asked to stop, waiting on its own event.
class Worker : public CThread {
public:
    static std::unique_ptr<Worker> Create(std::atomic<int>* destroyed = nullptr)
    {
        return StartOrNone(std::make_unique<Worker>(destroyed));
    }
    explicit Worker(std::atomic<int>* destroyed = nullptr) : m_Destroyed(destroyed) {}
    // The join has to happen here, while m_Stop and this class's RequestStop still exist. Left to
    // the base destructor, the body could still be waiting on a destroyed event. The count goes up
    // only after the join.
    ~Worker() override
    {
        StopAndJoin();
        if (m_Destroyed)
            ++*m_Destroyed;
    }

    platform::Event started{platform::Event::Mode::Manual};
    std::atomic<int> bodies{0};

protected:
    void WorkerCode() override
    {
        ++bodies;
        // The state is set before the event, so whoever waited for started already reads Running.
        SetRunState(Running);
        started.Set();
        // The 50 ms limit makes the loop look at the state again even if no signal arrives.
        while (GetRunState() == Running)
            m_Stop.WaitFor(50ms);
    }
    void RequestStop() override
    {
        // The state changes before the wake-up. The other way round, the body could use up the
        // auto-reset signal, still read Running and wait once more.
        CThread::RequestStop();
        m_Stop.Set();
    }

private:
    platform::Event m_Stop{platform::Event::Mode::Auto};
    std::atomic<int>* m_Destroyed;
};

// A worker whose thread cannot be created.
class Unstartable : public Worker {
public:
    using Worker::Worker;
    static std::unique_ptr<Unstartable> Create(std::atomic<int>* destroyed)
    {
        return StartOrNone(std::make_unique<Unstartable>(destroyed));
    }

protected:
    std::thread Launch() override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

// A body that returns at once.
class OneShot : public CThread {
public:
    platform::Event done{platform::Event::Mode::Manual};

protected:
    // The body leaves the state at Running; going back to Idle after it returns is the base
    // class's work.
    void WorkerCode() override { SetRunState(Running); }
};

}  // namespace

TEST(CThread, StartTwiceStartsNoSecondThread)
{
    auto w = Worker::Create();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->started.WaitFor(5s));
    EXPECT_TRUE(w->IsRunning());
    EXPECT_EQ(w->GetRunState(), CThread::Running);
    EXPECT_FALSE(w->Start());
    EXPECT_EQ(w->bodies.load(), 1);
}

TEST(CThread, FailedStartLeavesNoObject)
{
    // The counter is declared first because the worker's destructor writes to it through a
    // pointer.
    std::atomic<int> destroyed{0};
    auto w = Unstartable::Create(&destroyed);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(CThread, StopAndJoinEndsTheBodyAndResetsTheState)
{
    auto w = Worker::Create();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->started.WaitFor(5s));
    w->StopAndJoin();
    EXPECT_FALSE(w->IsRunning());
    EXPECT_EQ(w->GetRunState(), CThread::Idle);
    w->StopAndJoin();  // a second stop is harmless
}

TEST(CThread, DestroyingARunningObjectStopsAndJoinsIt)
{
    std::atomic<int> destroyed{0};
    {
        auto w = Worker::Create(&destroyed);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->started.WaitFor(5s));
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(CThread, ReturnedBodyReadsIdleAndCanBeStartedAgain)
{
    OneShot t;
    ASSERT_TRUE(t.Start());
    t.Join();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.GetRunState(), CThread::Idle);
    ASSERT_TRUE(t.Start());
    t.Join();
    EXPECT_FALSE(t.IsRunning());
}

TEST(CCritSectionLock, HolderWithoutLockNowHoldsNothing)
{
    CCritSection cs;
    {
        CCritSectionLock lock(&cs, false);
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_FALSE(lock.Unlock());
    }
    // Nothing was left held: another thread can take it.
    std::atomic<bool> taken{false};
    // If the section were still held, this thread would block and the join would hang.
    std::thread t([&] {
        CCritSectionLock other(&cs, true);
        taken = true;
    });
    t.join();
    EXPECT_TRUE(taken);
}

TEST(CCritSectionLock, SecondLockOnOneHolderDoesNotEnterAgain)
{
    CCritSection cs;
    CCritSectionLock lock(&cs, true);
    // A refused Lock adds no nesting level, which is why a single Unlock is enough below.
    EXPECT_FALSE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.Unlock());
    // One Unlock released it fully: another thread gets in.
    std::atomic<bool> taken{false};
    std::thread t([&] {
        CCritSectionLock other(&cs, true);
        taken = true;
    });
    t.join();
    EXPECT_TRUE(taken);
}

TEST(CCritSection, IsReentrantForItsOwnerThroughSeparateHolders)
{
    CCritSection cs;
    CCritSectionLock outer(&cs, true);
    CCritSectionLock inner(&cs, true);
    EXPECT_TRUE(inner.IsLocked());
}
