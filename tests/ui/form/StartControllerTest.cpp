// START's waits without the window: the controller against a fake executive, a stepped timer
// on a fake clock and a recording of the steps it hands back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dyx/ui/form/StartController.h"
#include "support/clock/FakeClock.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;
using namespace std::chrono_literals;

class CRecordedSteps final : public IStartSteps {
public:
    void WaitsBegan() override { m_Steps.push_back("began"); }
    void WaitsEnded() override { m_Steps.push_back("ended"); }
    void DevicesReady() override { m_Steps.push_back("ready"); }
    void DevicesMissing() override { m_Steps.push_back("missing"); }
    void SwitchRefused(const std::string& why) override { m_Steps.push_back("refused: " + why); }

    std::vector<std::string> m_Steps;
};

struct StartBench {
    testclock::FakeClock clock;
    CSteppedTimer timer{clock};
    CRecordedSteps steps;
    CStartController start{clock, timer, steps};
    // The timer's waits in order, as they began.
    std::vector<platform::Duration> waits;

    // Runs the waits until they end: each pending wait is stepped; with none pending the
    // switch board's answer for the last mode asked goes in.
    void Drive(CFakeFormExecutive& executive, std::int32_t switchResult)
    {
        for (int n = 0; n < 1000 && start.IsRunning(); ++n) {
            if (timer.IsActive()) {
                waits.push_back(timer.Left());
                timer.Step();
                continue;
            }
            ASSERT_FALSE(executive.Calls().empty());
            ASSERT_EQ(executive.Calls().back().rfind("switch ", 0), 0u) << "nothing pending but the switch";
            start.OnHostInterfaceSwitched(switchResult, switchResult == 0 ? "" : "the board did not answer");
        }
        ASSERT_FALSE(start.IsRunning());
    }
    // One START from the click to its end.
    void RunStart(CFakeFormExecutive& executive, bool kztw, std::int32_t switchResult = 0)
    {
        start.Begin();
        ASSERT_TRUE(start.IsRunning());
        start.Run(executive, kztw);
        Drive(executive, switchResult);
    }
};

TEST(StartController, TheWaitsFromTheClickToTheirEnd)
{
    struct Case {
        const char* m_What;
        bool m_Started;
        bool m_Kztw;
        // The polls that find nothing before both are found; -1 for never.
        int m_EmptyPolls;
        std::int32_t m_Switch;
        std::vector<std::string> m_Calls;
        std::vector<std::string> m_Steps;
        platform::Duration m_Elapsed;
    };
    const std::vector<std::string> found = {"began", "ended", "ready"};
    const std::vector<std::string> missing = {"began", "ended", "missing"};
    const Case cases[] = {
        {"the first START, both found at once", false, false, 0, 0, {"power 16 at 1000 ms", "run state 3", "reload"},
         found, 5s},
        {"a later START, both found at once", true, false, 0, 0, {"reload"}, found, 4s},
        {"found at the last poll", true, false, 29, 0, {"reload"}, found, 62s},
        {"never found", true, false, -1, 0, {"reload"}, missing, 60s},
        {"KZTW, found on SPI", true, true, 0, 0, {"reload", "switch 1"}, found, 4s},
        {"KZTW, found on UART", true, true, 15, 0, {"reload", "switch 1", "switch 2"}, found, 34s},
        {"KZTW, never found", true, true, -1, 0, {"reload", "switch 1", "switch 2"}, missing, 60s},
        {"KZTW, the board refuses", true, true, 0, -1, {"reload", "switch 1"},
         {"began", "ended", "refused: the board did not answer"}, 0s},
        {"the first START with KZTW", false, true, 0, 0, {"power 16 at 1000 ms", "run state 3", "reload", "switch 1"},
         found, 5s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        StartBench bench;
        if (c.m_Started) {
            CFakeFormExecutive first(bench.clock);
            bench.RunStart(first, false);
            ASSERT_TRUE(bench.start.HasStarted());
            bench.steps.m_Steps.clear();
        }
        CFakeFormExecutive executive(bench.clock);
        executive.pollsUntilFound = c.m_EmptyPolls;
        executive.holdSwitch = true;
        const platform::SteadyTime begun = bench.clock.Now();
        bench.RunStart(executive, c.m_Kztw, c.m_Switch);

        EXPECT_EQ(executive.Calls(), c.m_Calls);
        EXPECT_EQ(bench.steps.m_Steps, c.m_Steps);
        EXPECT_EQ(bench.clock.Now() - begun, c.m_Elapsed);
        EXPECT_TRUE(bench.start.HasStarted() || c.m_Switch != 0);
        EXPECT_FALSE(bench.timer.IsActive());
    }
}

// The pauses of the first START: 1 s after the registering, each poll 2 s, 2 s before the
// details; a poll never runs past the device wait's end.
TEST(StartController, EachWaitHasItsLength)
{
    StartBench bench;
    CFakeFormExecutive executive(bench.clock);
    executive.pollsUntilFound = 1;
    bench.RunStart(executive, false);
    EXPECT_EQ(bench.waits, (std::vector<platform::Duration>{1s, 2s, 2s, 2s}));

    // A poll that comes 59 s late leaves 1 s of the 60: the next wait is cut to it.
    StartBench late;
    CFakeFormExecutive first(late.clock);
    late.RunStart(first, false);
    late.waits.clear();
    CFakeFormExecutive never(late.clock);
    never.pollsUntilFound = -1;
    late.start.Begin();
    late.start.Run(never, false);
    late.clock.Advance(59s);
    late.Drive(never, 0);
    ASSERT_EQ(late.waits.size(), 2u);
    EXPECT_EQ(late.waits[1], 1s);
    EXPECT_EQ(late.steps.m_Steps.back(), "missing");
}

// Ended where they are (a check failed, the window closed), nothing of START follows: no
// pending wait, no power on, and an answer of the switch board that comes later is dropped.
TEST(StartController, EndedWaitsLeaveNothingPending)
{
    StartBench bench;
    CFakeFormExecutive executive(bench.clock);
    executive.holdSwitch = true;
    bench.start.Begin();
    bench.start.Run(executive, true);
    ASSERT_TRUE(bench.timer.IsActive()) << "the pause after the registering";
    bench.start.End();
    EXPECT_FALSE(bench.start.IsRunning());
    EXPECT_FALSE(bench.timer.Step());
    EXPECT_FALSE(bench.start.HasStarted());
    EXPECT_TRUE(executive.Calls().empty());

    // The next START makes the first one's steps; it is ended while the board is asked.
    bench.steps.m_Steps.clear();
    bench.start.Begin();
    bench.start.Run(executive, true);
    ASSERT_TRUE(bench.timer.Step());
    ASSERT_EQ(executive.Calls().back(), "switch 1");
    bench.start.End();
    bench.start.OnHostInterfaceSwitched(0, "");
    EXPECT_FALSE(bench.timer.IsActive()) << "no poll after a dropped answer";
    bench.start.OnHostInterfaceSwitched(-1, "late");
    EXPECT_EQ(bench.steps.m_Steps, (std::vector<std::string>{"began", "ended"}));
}

}  // namespace
