// The tests' clock, policy by policy. Nothing here asserts how fast a thing happens: real
// sleeps and waits are checked only for lasting at least their length.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/system/Event.h"
#include "support/clock/Eventually.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;
using platform::Duration;
using platform::Event;
using testclock::FakeClock;
using testclock::Sleep;
using testclock::Wait;

namespace {

// Reads the real steady clock and no FakeClock, so a test can tell the time that really passed
// from the time a clock under test merely reports.
Duration Since(std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start; }

// The expected totals add up call by call: 3 s slept, 60 s for the timed-out wait, 5 s to the
// deadline of the wait for any, and 2 s advanced by hand make 70 s. The two satisfied waits add
// nothing.
TEST(FakeClock, ByDefaultSleepsAndUnsatisfiedWaitsAdvanceTheTimeAtOnce)
{
    FakeClock clock;
    const auto t0 = clock.Now();
    const auto s0 = clock.SystemNow();
    clock.SleepFor(3s);
    EXPECT_EQ(clock.Now() - t0, 3s);
    EXPECT_EQ(clock.SystemNow() - s0, 3s);

    Event e(Event::Mode::Auto);
    EXPECT_FALSE(clock.WaitFor(e, 60s));
    EXPECT_EQ(clock.Now() - t0, 63s);
    e.Set();
    EXPECT_TRUE(clock.WaitFor(e, 60s));
    EXPECT_EQ(clock.Now() - t0, 63s) << "a satisfied wait takes no time";

    Event a(Event::Mode::Manual), b(Event::Mode::Auto);
    Event* const both[] = {&a, &b};
    EXPECT_EQ(clock.WaitForAny(both, clock.Now() + 5s), platform::IClock::kTimedOut);
    EXPECT_EQ(clock.Now() - t0, 68s) << "to the deadline";
    b.Set();
    // The result is the index of the event that ended the wait, here b's place in the list.
    EXPECT_EQ(clock.WaitForAny(both, clock.Now() + 5s), 1);
    EXPECT_EQ(clock.Now() - t0, 68s);

    clock.Advance(2s);
    EXPECT_EQ(clock.Now() - t0, 70s);
    // Sleeps holds only what went through SleepFor, so neither the waits nor the 2 s Advance
    // appear. Waited sums the waits that moved the time: 60 s + 5 s.
    EXPECT_EQ(clock.Sleeps(), std::vector<Duration>{3s});
    EXPECT_EQ(clock.Waited(), 65s);
}

TEST(FakeClock, StaySleepsAreRecordedAndOnlyTheTestMovesTheTime)
{
    FakeClock clock{{.sleep = Sleep::Stay, .wait = Wait::Brief}};
    const auto t0 = clock.Now();
    clock.SleepFor(375ms);
    clock.SleepFor(6s);
    clock.SleepFor(375ms);
    EXPECT_EQ(clock.Now(), t0);
    EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>{375ms, 6s, 375ms}));
    // Pauses groups the same sleeps by length with a count for each, and Paused is their total: 2
    // × 375 ms + 6 s = 6750 ms.
    EXPECT_EQ(clock.Pauses(), (std::map<Duration, std::uint64_t>{{375ms, 2}, {6s, 1}}));
    EXPECT_EQ(clock.Paused(), 6750ms);

    // A brief wait ends as a time-out however long it was asked to be; the time stays.
    Event e(Event::Mode::Auto);
    EXPECT_FALSE(clock.WaitFor(e, 1h));
    EXPECT_EQ(clock.Now(), t0);
    e.Set();
    EXPECT_TRUE(clock.WaitFor(e, 1h));

    clock.ClearSleeps();
    EXPECT_TRUE(clock.Sleeps().empty());
    // The sleeps before left the time at t0, so the difference is exactly this step.
    clock.Advance(300ms);
    EXPECT_EQ(clock.Now() - t0, 300ms);
}

// Under the same Brief policy WaitFor times out with the time unmoved, but WaitForAny has an
// absolute deadline and blocks until the clock's time reaches it.
TEST(FakeClock, ABriefWaitForAnyEndsOnlyOnceTheTestHasMovedTheTimePastItsDeadline)
{
    FakeClock clock{{.sleep = Sleep::Stay, .wait = Wait::Brief}};
    Event a(Event::Mode::Auto), b(Event::Mode::Auto);
    Event* const both[] = {&a, &b};
    const auto deadline = clock.Now() + 100ms;
    // The deadline is fixed before the thread starts, so the outcome does not depend on when it
    // gets going: a wait begun only after the Advance finds its deadline already reached and times
    // out as well.
    auto waiter = std::async(std::launch::async, [&] { return clock.WaitForAny(both, deadline); });
    // These 20 ms are real time, which must not count towards the deadline of a clock that the
    // test alone moves.
    EXPECT_NE(waiter.wait_for(20ms), std::future_status::ready);
    clock.Advance(100ms);
    EXPECT_EQ(waiter.get(), platform::IClock::kTimedOut);

    b.Set();
    EXPECT_EQ(clock.WaitForAny(both, clock.Now() + 1h), 1);
}

TEST(FakeClock, OverRealTimeWaitsAndSleepsForReal)
{
    FakeClock clock{{.over = &platform::DefaultClock(), .sleep = Sleep::Real, .wait = Wait::Real}};
    auto start = std::chrono::steady_clock::now();
    clock.SleepFor(20ms);
    EXPECT_GE(Since(start), 20ms);
    // SteadyTime brings the standard time point into the clock's own type; the two can be compared
    // only because this clock runs over the default one.
    EXPECT_GE(clock.Now() - platform::SteadyTime(start), 20ms) << "the clock's time is real time";

    Event e(Event::Mode::Auto);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.WaitFor(e, 10ms));
    EXPECT_GE(Since(start), 10ms);
    EXPECT_GE(clock.Waited(), 10ms);
    // With an hour to wait, true can come only from the Set. A Set that lands before the wait
    // begins is not lost, since the event stays signalled until a wait takes it.
    std::thread setter([&] {
        std::this_thread::sleep_for(5ms);
        e.Set();
    });
    EXPECT_TRUE(clock.WaitFor(e, 1h));
    setter.join();

    // A Set of any event in the list ends the wait, not only of the first.
    Event a(Event::Mode::Auto), b(Event::Mode::Auto);
    Event* const both[] = {&a, &b};
    std::thread second([&] {
        std::this_thread::sleep_for(5ms);
        b.Set();
    });
    EXPECT_EQ(clock.WaitForAny(both, clock.Now() + 1h), 1);
    second.join();
    start = std::chrono::steady_clock::now();
    // The wait before took b's signal, as b is an Auto event. Were it still set, this call would
    // return 1 at once instead of timing out.
    EXPECT_EQ(clock.WaitForAny(both, clock.Now() + 10ms), platform::IClock::kTimedOut);
    EXPECT_GE(Since(start), 10ms);
}

// The clock's time here is real time plus an offset that each sleep enlarges, so an hour's sleep
// shows in Now while the test goes on at once.
TEST(FakeClock, OverRealTimeAdvancingSleepsMoveTheTimeWithoutSleeping)
{
    FakeClock clock{{.over = &platform::DefaultClock(), .sleep = Sleep::Advance, .wait = Wait::Real}};
    const auto before = std::chrono::steady_clock::now();
    clock.SleepFor(1h);
    EXPECT_GE(clock.Now() - platform::SteadyTime(before), 1h);
    EXPECT_LT(Since(before), 1h);

    // A wait for any event ends once the clock's time has passed its deadline, when a pause
    // of another thread moves it there.
    Event e(Event::Mode::Auto);
    Event* const one[] = {&e};
    const auto deadline = clock.Now() + 10min;
    auto waiter = std::async(std::launch::async, [&] { return clock.WaitForAny(one, deadline); });
    // This sleep takes the offset past the deadline computed above, whether the waiter is already
    // blocked or has yet to start. The waiter has to notice a time moved by another thread, or
    // get() would last ten real minutes.
    clock.SleepFor(10min);
    EXPECT_EQ(waiter.get(), platform::IClock::kTimedOut);
}

TEST(FakeClock, ASleepTakesTheRealTimeItsPolicyGives)
{
    // Both functions map the length a sleep was asked for to the real time it should take, which
    // may be shorter or none at all.
    EXPECT_EQ(testclock::BoardAnswers(100ms), 30ms);
    EXPECT_EQ(testclock::BoardAnswers(2s), Duration::zero());
    EXPECT_EQ(testclock::WireTime(300us), 300us);
    EXPECT_EQ(testclock::WireTime(4s), 1ms);

    // The two settings work side by side: Stay leaves the clock's time alone, while alsoReal makes
    // the thread really sleep the 30 ms that BoardAnswers gives for 100 ms. The record keeps the
    // length asked for, not the real one.
    FakeClock clock{{.sleep = Sleep::Stay, .alsoReal = testclock::BoardAnswers}};
    const auto start = std::chrono::steady_clock::now();
    clock.SleepFor(100ms);
    EXPECT_GE(Since(start), 30ms);
    EXPECT_EQ(clock.Sleeps(), std::vector<Duration>{100ms});
}

TEST(FakeClock, OverAnotherClockReadsItsTimePlusItsOwnPauses)
{
    FakeClock run;
    FakeClock form{{.over = &run, .sleep = Sleep::Advance}};
    const auto t0 = form.Now();
    run.Advance(4s);
    EXPECT_EQ(form.Now() - t0, 4s);
    form.SleepFor(1s);
    EXPECT_EQ(form.Now() - t0, 5s);
    // The shared base cancels out in the subtraction, which leaves only form's own 1 s.
    EXPECT_EQ(form.SystemNow() - run.SystemNow(), 1s);
    EXPECT_EQ(run.Now() - t0, 4s) << "the form's pauses are its own";
}

// Pass moves the receiving clock's time and calls its hook but leaves its Sleeps alone, so the
// record of sleeps stays with the clock that was asked to sleep.
TEST(FakeClock, SleepsPassOnToTheDevicesClockAsTimeAndItsHookNotAsItsSleeps)
{
    FakeClock devices;
    std::vector<Duration> seen;
    devices.OnSleep([&](Duration d) { seen.push_back(d); });
    std::vector<Duration> asked;
    FakeClock engine{{.over = &platform::DefaultClock(),
                      .sleep = Sleep::Stay,
                      .wait = Wait::Real,
                      .passOn = [&](Duration d) {
                          // Every sleep is noted before the filter, and the 5 ms one is then held
                          // back. That is why devices moves by 6 s and not 6.005 s, although
                          // engine records both.
                          asked.push_back(d);
                          if (d != 5ms)
                              devices.Pass(d);
                      }}};
    const auto t0 = devices.Now();
    engine.SleepFor(6s);
    engine.SleepFor(5ms);
    EXPECT_EQ(devices.Now() - t0, 6s);
    EXPECT_EQ(seen, std::vector<Duration>{6s});
    EXPECT_TRUE(devices.Sleeps().empty());
    EXPECT_EQ(asked, (std::vector<Duration>{6s, 5ms}));
    EXPECT_EQ(engine.Sleeps(), (std::vector<Duration>{6s, 5ms}));
}

TEST(FakeClock, ClocksOnOneOffsetWordSeeEachOthersPauses)
{
    // As the station's process and the fixture's do through the run's shared pauses: each
    // over the one time, where its pauses pass on while its own time stays.
    FakeClock shared;
    const auto passTo = [&](Duration d) { shared.Pass(d); };
    // Stay matters here: the 4 s come back to station through shared, so adding them to its own
    // time too would count them twice.
    FakeClock station{{.over = &shared, .sleep = Sleep::Stay, .wait = Wait::Real, .passOn = passTo}};
    FakeClock devices{{.over = &shared, .sleep = Sleep::Stay, .wait = Wait::Real, .passOn = passTo}};
    const auto before = devices.Now();
    station.SleepFor(4s);
    EXPECT_EQ(devices.Now() - before, 4s);
    devices.SleepFor(1s);
    EXPECT_EQ(station.Now() - before, 5s);
    EXPECT_EQ(shared.Now() - before, 5s);
    // The time is common, but each clock counts only the pauses asked of itself.
    EXPECT_EQ(station.Pauses(), (std::map<Duration, std::uint64_t>{{4s, 1}}));
    EXPECT_EQ(devices.Pauses(), (std::map<Duration, std::uint64_t>{{1s, 1}}));
}

TEST(FakeClock, TheHookRunsOnTheSleepingThreadAfterEachSleepAndEachWaitThatMovedTheTime)
{
    FakeClock clock;
    Event e(Event::Mode::Manual);
    std::vector<Duration> calls;
    std::thread::id thread;
    clock.OnSleep([&](Duration d) {
        calls.push_back(d);
        thread = std::this_thread::get_id();
        // Sets the event from inside the 300 ms wait, after the time has moved, so the wait has to
        // look at its event again once the hook returns. Manual mode keeps it set for the 1 s wait
        // that follows.
        if (d == 300ms)
            e.Set();
    });
    std::thread sleeper([&] { clock.SleepFor(2s); });
    // Taken before the join, because a joined std::thread no longer has its thread's id.
    const std::thread::id sleeperId = sleeper.get_id();
    sleeper.join();
    EXPECT_EQ(thread, sleeperId);
    EXPECT_TRUE(clock.WaitFor(e, 300ms)) << "what the hook did during the wait counts";
    EXPECT_TRUE(clock.WaitFor(e, 1s)) << "a satisfied wait moves nothing";
    EXPECT_EQ(calls, (std::vector<Duration>{2s, 300ms}));
    clock.OnSleep(nullptr);
    clock.SleepFor(1s);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(FakeClock, RecordThisThreadKeepsToOneThreadsSleepsAndWaits)
{
    FakeClock clock;
    clock.SleepFor(1s);
    // Drops what was recorded so far, the 1 s sleep, and from here on records only the calling
    // thread.
    clock.RecordThisThread();
    EXPECT_TRUE(clock.Sleeps().empty());
    std::thread other([&] {
        clock.SleepFor(7s);
        Event e(Event::Mode::Auto);
        clock.WaitFor(e, 3s);
    });
    // Joined before the checks, so that the other thread's 7 s and 3 s have certainly happened and
    // their absence from the record means something.
    other.join();
    clock.SleepFor(2s);
    Event e(Event::Mode::Auto);
    clock.WaitFor(e, 500ms);
    EXPECT_EQ(clock.Sleeps(), std::vector<Duration>{2s});
    EXPECT_EQ(clock.Waited(), 500ms);
}

TEST(FakeClock, AHeldWaitEndsOnlyByItsEventOrAStep)
{
    FakeClock clock{{.sleep = Sleep::Stay, .wait = Wait::Brief}};
    clock.Hold(100ms);
    EXPECT_FALSE(clock.Step(10ms)) << "no wait of that length is held";
    Event stop(Event::Mode::Auto);
    std::atomic<int> timeOuts{0};
    std::thread waiter([&] {
        while (!clock.WaitFor(stop, 100ms))
            ++timeOuts;
    });
    const auto t0 = clock.Now();
    for (int i = 1; i <= 3; ++i) {
        // Step returns only when the waiter is held in its next wait. The loop counts a time-out
        // before waiting again, so timeOuts is exactly i here and needs no polling.
        ASSERT_TRUE(clock.Step(100ms));
        EXPECT_EQ(timeOuts.load(), i) << "one time-out per step, its thread back in its next wait";
    }
    EXPECT_EQ(clock.TimeOuts(100ms), 3u);
    EXPECT_EQ(clock.Now(), t0) << "a step moves no time";
    // The fourth wait is held and would never time out by itself; the Set makes it return true,
    // which ends the loop without another count and lets the join finish.
    stop.Set();
    waiter.join();
    EXPECT_EQ(timeOuts.load(), 3);
}

TEST(FakeClock, AWaitHeldUntilAConditionEndsWhileItHoldsAndMovesTheTimeByItsLength)
{
    FakeClock clock{{.sleep = Sleep::Stay, .wait = Wait::Brief}};
    std::atomic<bool> due{false};
    // The flag is atomic because this thread sets it while the wait is under way on another.
    clock.HoldUntil(100ms, [&] { return due.load(); });
    Event stop(Event::Mode::Auto);
    const auto t0 = clock.Now();
    auto waiter = std::async(std::launch::async, [&] { return clock.WaitFor(stop, 100ms); });
    EXPECT_NE(waiter.wait_for(20ms), std::future_status::ready);
    EXPECT_EQ(clock.TimeOuts(100ms), 0u);
    due = true;
    EXPECT_FALSE(waiter.get());
    // Unlike a Step, which leaves the time alone, a wait released by its condition moves the time
    // by its length, as a real time-out would.
    EXPECT_EQ(clock.Now() - t0, 100ms);
    EXPECT_EQ(clock.TimeOuts(100ms), 1u);
    // Other lengths are not held.
    EXPECT_FALSE(clock.WaitFor(stop, 10ms));
}

TEST(FakeClock, OnItsOwnTheTimeMovesOnlyWhileSwitchedOnAndWhileTheStationIsIdle)
{
    FakeClock clock{{.sleep = Sleep::Stay, .wait = Wait::Brief}};
    const auto t0 = clock.Now();
    std::atomic<bool> idle{false};
    std::atomic<int> looks{0};
    std::atomic<bool> movedWhileBusy{false};
    // The condition counts how often it is asked and, for the first 200 times, checks that the
    // time still stands at t0. It reads the clock itself, so the clock must be able to answer Now
    // while asking.
    clock.AdvanceOnlyWhen([&] {
        if (++looks <= 200 && clock.Now() != t0)
            movedWhileBusy = true;
        return idle.load();
    });
    clock.AdvanceOnItsOwn(true);
    // The station is still busy here, so the time can move only because the clock stops waiting
    // for idleness after enough looks.
    ASSERT_TRUE(enginefix::Eventually([&] { return clock.Now() > t0; })) << "a wire that stays busy lets time move";
    EXPECT_FALSE(movedWhileBusy) << "not during the first 200 looks at a busy station";
    EXPECT_GT(looks.load(), 200);
    idle = true;
    const auto t1 = clock.Now();
    ASSERT_TRUE(enginefix::Eventually([&] { return clock.Now() - t1 >= 50ms; }));

    clock.AdvanceOnItsOwn(false);
    const auto t2 = clock.Now();
    // Read right after switching off, so no look may still be under way once
    // AdvanceOnItsOwn(false) has returned, or the count could grow during the sleep.
    const int looked = looks.load();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock.Now(), t2);
    EXPECT_EQ(looks.load(), looked) << "switched off: the condition is not asked";
    // The condition refers to locals declared after the clock, which are destroyed before it;
    // taking it away first leaves the clock nothing dangling to call.
    clock.AdvanceOnlyWhen(nullptr);
}

}  // namespace
