#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/Paths.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;
using platform::Event;

TEST(Event, ManualResetStaysSetForEveryWaiterUntilReset)
{
    Event e(Event::Mode::Manual);
    EXPECT_FALSE(e.TryWait());
    e.Set();
    EXPECT_TRUE(e.TryWait());
    EXPECT_TRUE(e.WaitFor(0ms));
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.WaitFor(1ms));
}

TEST(Event, AutoResetIsConsumedByOneWait)
{
    Event e(Event::Mode::Auto, true);
    EXPECT_TRUE(e.WaitFor(0ms));
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.TryWait());
    e.Set();
    e.Set();  // setting twice is still one signal
    EXPECT_TRUE(e.TryWait());
    EXPECT_FALSE(e.TryWait());
}

TEST(Event, WaitWakesOnSetFromAnotherThread)
{
    Event e(Event::Mode::Auto);
    std::thread t([&] { e.Set(); });
    e.Wait();
    t.join();
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, ManualSetWakesAllWaiters)
{
    Event e(Event::Mode::Manual);
    int woken = 0;
    std::mutex m;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            e.Wait();
            std::lock_guard lock(m);
            ++woken;
        });
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
}

TEST(Event, SpinTakesTheEventAsTryWaitDoesOrGivesUpAfterItsBudget)
{
    Event manual(Event::Mode::Manual);
    EXPECT_FALSE(manual.SpinFor(0ms));
    EXPECT_FALSE(manual.SpinFor(200us));
    manual.Set();
    EXPECT_TRUE(manual.SpinFor(0ms));
    EXPECT_TRUE(manual.SpinFor(0ms));  // a manual event stays set
    manual.Reset();
    EXPECT_FALSE(manual.SpinFor(200us));

    Event automatic(Event::Mode::Auto, true);
    EXPECT_TRUE(automatic.SpinFor(0ms));
    EXPECT_FALSE(automatic.SpinFor(200us));  // the first spin consumed it
    EXPECT_FALSE(automatic.IsSet());
}

// The work a spinner does between its looks (a sender reading its confirm) may set the event
// itself, and work that never runs out must not keep the spin from its budget.
TEST(Event, SpinDoesItsWorkBetweenLooksUntilTheEventIsSetOrTheBudgetEnds)
{
    struct Case {
        const char* what;
        int setAtCall;     // the call of the work that sets the event; 0 never
        bool workDone;     // what the work answers
        bool taken;
        int calls;         // calls of the work; -1 at least one
    };
    const Case cases[] = {
        {"set by the third call", 3, true, true, 3},
        {"set by the first call, the work saying it did nothing", 1, false, true, 1},
        {"never set, work never runs out", 0, true, false, -1},
        {"never set, nothing to do", 0, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Event e(Event::Mode::Auto);
        int calls = 0;
        const bool taken = e.SpinFor(2ms, [&] {
            if (++calls == c.setAtCall)
                e.Set();
            return c.workDone;
        });
        EXPECT_EQ(taken, c.taken);
        if (c.calls < 0)
            EXPECT_GE(calls, 1);
        else
            EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(e.IsSet());
    }
}

TEST(Event, SpinnerSeesASetFromAnotherThreadAndOneAutoSetWakesOneSpinner)
{
    Event e(Event::Mode::Auto);
    int taken = 0;
    std::mutex m;
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; ++i)
        spinners.emplace_back([&] {
            if (e.SpinFor(50ms)) {
                std::lock_guard lock(m);
                ++taken;
            }
        });
    e.Set();
    for (auto& t : spinners)
        t.join();
    EXPECT_EQ(taken, 1);
    EXPECT_FALSE(e.IsSet());
}

// A sender frees its package, and so the event, as soon as its wait returns; the spin must not
// return while Set is still inside the event (the sanitizer builds see a use after free).
TEST(Event, EventMayBeDestroyedAsSoonAsTheSpinReturns)
{
    for (int i = 0; i < 200; ++i) {
        auto e = std::make_unique<Event>(Event::Mode::Manual);
        std::thread setter([event = e.get()] { event->Set(); });
        while (!e->SpinFor(1s)) {
        }
        e.reset();
        setter.join();
    }
}

TEST(FakeClock, SleepsAndUnsatisfiedWaitsAdvanceTimeInstantly)
{
    testclock::FakeClock clock;
    auto t0 = clock.Now();
    auto s0 = clock.SystemNow();
    clock.SleepFor(3s);
    EXPECT_EQ(clock.Now() - t0, 3s);
    EXPECT_EQ(clock.SystemNow() - s0, 3s);

    Event e(Event::Mode::Auto);
    EXPECT_FALSE(clock.WaitFor(e, 60s));
    EXPECT_EQ(clock.Now() - t0, 63s);
    EXPECT_EQ(clock.Slept(), 63s);

    e.Set();
    EXPECT_TRUE(clock.WaitFor(e, 60s));
    EXPECT_EQ(clock.Now() - t0, 63s) << "a satisfied wait takes no time";
}

TEST(FakeClock, HookActsWhileTheCodeWaits)
{
    testclock::FakeClock clock;
    Event e(Event::Mode::Manual);
    int calls = 0;
    clock.OnSleep([&](platform::Duration d) {
        ++calls;
        EXPECT_EQ(d, 300ms);
        e.Set();
    });
    EXPECT_TRUE(clock.WaitFor(e, 300ms));
    EXPECT_EQ(calls, 1);
}

TEST(RealClock, WaitReturnsWhenSetAndTimesOutOtherwise)
{
    auto& clock = platform::DefaultClock();
    Event e(Event::Mode::Auto);
    EXPECT_FALSE(clock.WaitFor(e, 1ms));
    e.Set();
    EXPECT_TRUE(clock.WaitFor(e, 1ms));
}

TEST(Paths, DocumentsRootFollowsTheEnvironment)
{
    const char* old = std::getenv("DYX_DOCUMENTS");
    std::string saved = old ? old : "";
    setenv("DYX_DOCUMENTS", "/tmp/dyx-docs", 1);
    EXPECT_EQ(platform::DocumentsRoot(), "/tmp/dyx-docs");
    setenv("DYX_DOCUMENTS", "", 1);
    EXPECT_EQ(platform::DocumentsRoot(), "/var/lib/dyx");
    unsetenv("DYX_DOCUMENTS");
    EXPECT_EQ(platform::DocumentsRoot(), "/var/lib/dyx");
    if (old)
        setenv("DYX_DOCUMENTS", saved.c_str(), 1);
}

namespace {

// A wait for any of several events: the first set one in list order, or the deadline; on
// the fake clock the time moves to the deadline, on the real one a Set from another thread
// ends the wait.
TEST(WaitForAnyEvent, FirstSetInOrderOrTheDeadlineOnBothClocks)
{
    testclock::FakeClock fake;
    platform::RealClock real;
    for (platform::IClock* clock : {static_cast<platform::IClock*>(&fake), static_cast<platform::IClock*>(&real)}) {
        platform::Event a(platform::Event::Mode::Manual), b(platform::Event::Mode::Auto);
        platform::Event* const both[] = {&a, &b};
        b.Set();
        EXPECT_EQ(clock->WaitForAny(both, clock->Now()), 1);
        EXPECT_FALSE(b.IsSet());  // taken
        a.Set();
        b.Set();
        EXPECT_EQ(clock->WaitForAny(both, clock->Now()), 0);
        EXPECT_TRUE(a.IsSet());  // manual: stays
        EXPECT_TRUE(b.IsSet());  // not looked at: not taken
        a.Reset();
        b.Reset();
        EXPECT_EQ(clock->WaitForAny(both, clock->Now() + std::chrono::milliseconds(20)),
                  platform::IClock::kTimedOut);
    }
    const auto before = fake.Now();
    platform::Event e(platform::Event::Mode::Manual);
    platform::Event* const one[] = {&e};
    EXPECT_EQ(fake.WaitForAny(one, before + std::chrono::seconds(5)), platform::IClock::kTimedOut);
    EXPECT_EQ(fake.Now(), before + std::chrono::seconds(5));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.Set();
    });
    EXPECT_EQ(real.WaitForAny(one, real.Now() + std::chrono::seconds(30)), 0);
    setter.join();
    e.Reset();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.Set();
    });
    EXPECT_EQ(platform::WaitForAnyEvent(one), 0);
    late.join();
}

}  // namespace
