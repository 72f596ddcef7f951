#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/ports/NotificationSink.h"
#include "platform/system/Clock.h"
#include "platform/system/Event.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kId = 0xC123;

// The window: records what it registered and every envelope it took; can refuse.
class RecordingSink final : public INotificationSink {
public:
    explicit RecordingSink(std::uint32_t id = kId, bool refuse = false) : m_Id(id), m_Refuse(refuse) {}

    std::uint32_t RegisterMessage(std::string_view name) override
    {
        std::lock_guard lock(m_Mutex);
        m_Names.emplace_back(name);
        return m_Id;
    }

    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) override
    {
        std::size_t taken = 0;
        {
            std::lock_guard lock(m_Mutex);
            ++m_Offered;
            if (!m_Refuse) {
                m_Taken.push_back(std::move(envelope));
                if (m_TimeOf)
                    m_Times.push_back(m_TimeOf->Now());
            }
            taken = m_Taken.size();
            m_Changed.notify_all();
        }
        if (m_YieldOnPost)
            std::this_thread::yield();
        if (m_OnPost)
            m_OnPost(taken);
        return !m_Refuse;
    }

    // The clock time of each record taken, when m_TimeOf was set.
    std::vector<platform::SteadyTime> Times() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Times;
    }
    // Waits (in real time, at most `bound`) until `count` records were taken.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds bound = 5000ms) const
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, bound, [&] { return m_Taken.size() >= count; });
    }

    std::vector<std::string> Names() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Names;
    }
    std::size_t Offered() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Offered;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Taken.size();
    }
    // The rows of the records taken, in order.
    std::vector<std::int32_t> Rows() const
    {
        std::lock_guard lock(m_Mutex);
        std::vector<std::int32_t> rows;
        for (const auto& e : m_Taken)
            rows.push_back(e->Record->Param);
        return rows;
    }
    const DYX_WM_ENVELOPE& At(std::size_t i) const
    {
        std::lock_guard lock(m_Mutex);
        return *m_Taken.at(i);
    }

    bool m_YieldOnPost = false;
    // Asked for the time of each record taken; none: no times.
    const platform::IClock* m_TimeOf = nullptr;
    // Called after each post, without the sink's lock, with the count of records taken.
    std::function<void(std::size_t)> m_OnPost;

private:
    const std::uint32_t m_Id;
    const bool m_Refuse;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Names;
    std::vector<std::unique_ptr<DYX_WM_ENVELOPE>> m_Taken;
    std::vector<platform::SteadyTime> m_Times;
    mutable std::condition_variable m_Changed;
    std::size_t m_Offered = 0;
};

DYX_WM_MESSAGE Record(std::int32_t type, std::int32_t row, std::uint32_t value = 0, std::string text = "")
{
    DYX_WM_MESSAGE r;
    r.Type = type;
    r.Param = row;
    r.Value = value;
    r.SetText(text);
    return r;
}

// A generator without its thread, on a fake clock whose sleeps are recorded.
struct Bench {
    platform::Event stop{platform::Event::Mode::Auto};
    testclock::FakeClock clock;
    std::mutex sleptMutex;
    std::vector<platform::Duration> slept;
    CUiMsgGenerator generator{&stop, clock};
    RecordingSink sink;

    Bench()
    {
        clock.OnSleep([this](platform::Duration d) {
            std::lock_guard lock(sleptMutex);
            slept.push_back(d);
        });
    }
    ~Bench() { clock.OnSleep(nullptr); }

    void Register() { ASSERT_EQ(generator.RegisterMessage(&sink), kId); }
    std::vector<platform::Duration> Slept()
    {
        std::lock_guard lock(sleptMutex);
        return slept;
    }
};

std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to)
{
    std::vector<std::int32_t> v;
    for (std::int32_t i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

}  // namespace

TEST(UiMsgGenerator, RegistersTheNotificationNameAndWrapsEachRecordInItsOwnEnvelope)
{
    Bench b;
    b.Register();
    EXPECT_EQ(b.sink.Names(), std::vector<std::string>{"ZEV2KAVDYX_STATUS_UPDATE_NOTIFICATION"});
    EXPECT_EQ(b.generator.GetRegisteredId(), kId);

    DYX_WM_MESSAGE r = Record(125, 3, 0, "Dyx Online: HOST Mode.");
    b.generator.Post(r, 0);
    r.SetText("changed after posting");
    b.generator.Post(r, 0);

    ASSERT_EQ(b.sink.Count(), 2u);
    const DYX_WM_ENVELOPE& first = b.sink.At(0);
    EXPECT_EQ(first.ClientId, kId);
    EXPECT_EQ(first.RecordSize, 1244u);
    ASSERT_TRUE(first.Record);
    EXPECT_EQ(first.Record->Type, 125);
    EXPECT_EQ(first.Record->Param, 3);
    EXPECT_EQ(first.Record->GetText(), "Dyx Online: HOST Mode.");
    EXPECT_NE(first.Record.get(), b.sink.At(1).Record.get());
    EXPECT_EQ(b.sink.At(1).Record->GetText(), "changed after posting");
}

TEST(UiMsgGenerator, AFailedRegistrationKeepsNoWindow)
{
    Bench b;
    RecordingSink refusing(0);
    EXPECT_EQ(b.generator.RegisterMessage(&refusing), 0u);
    EXPECT_EQ(b.generator.RegisterMessage(nullptr), 0u);
    EXPECT_EQ(b.generator.GetRegisteredId(), 0u);

    b.generator.Post(Record(225, 1), 1);
    EXPECT_EQ(b.generator.GetQueuedCount(), 1u) << "without a window a post waits";
    EXPECT_EQ(b.generator.PostNow(Record(225, 2)), -1);
    b.generator.Flush();
    EXPECT_EQ(b.generator.GetQueuedCount(), 1u) << "a flush without a window keeps the queue";
    EXPECT_EQ(refusing.Offered(), 0u);
    EXPECT_TRUE(b.Slept().empty());
}

TEST(UiMsgGenerator, TheNewest256PostsBeforeRegistrationAreShownInOrder)
{
    Bench b;
    for (std::int32_t i = 0; i < 300; ++i)
        b.generator.Post(Record(225, i), 200);
    EXPECT_EQ(b.generator.GetQueuedCount(), 256u);
    EXPECT_TRUE(b.Slept().empty()) << "a record that waits is not paced";

    b.Register();
    b.generator.Flush();
    EXPECT_EQ(b.sink.Rows(), Range(44, 300));
    EXPECT_EQ(b.generator.GetQueuedCount(), 0u);
}

TEST(UiMsgGenerator, QueueKeepsTheNewest256Too)
{
    Bench b;
    b.Register();
    for (std::int32_t i = 0; i < 260; ++i)
        b.generator.Queue(Record(100, i));
    EXPECT_EQ(b.generator.GetQueuedCount(), 256u);
    b.generator.Flush();
    EXPECT_EQ(b.sink.Rows(), Range(4, 260));
}

TEST(UiMsgGenerator, PostNowBeforeRegistrationIsLost)
{
    Bench b;
    EXPECT_EQ(b.generator.PostNow(Record(115, 1, 7)), -1);
    EXPECT_EQ(b.generator.GetQueuedCount(), 0u);
    b.Register();
    b.generator.Flush();
    EXPECT_EQ(b.sink.Count(), 0u);
    EXPECT_EQ(b.generator.PostNow(Record(115, 2, 0)), 0);
    EXPECT_EQ(b.sink.Rows(), std::vector<std::int32_t>{2});
}

namespace {

struct PauseCase {
    const char* name;
    std::function<void(CUiMsgGenerator&)> send;
    std::vector<platform::Duration> pauses;
};

class PauseTest : public ::testing::TestWithParam<PauseCase> {};

}  // namespace

TEST_P(PauseTest, PausesAreSleepsOnTheClock)
{
    Bench b;
    b.Register();
    GetParam().send(b.generator);
    EXPECT_EQ(b.Slept(), GetParam().pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PauseTest,
    ::testing::Values(
        PauseCase{"PostPause0", [](CUiMsgGenerator& g) { g.Post(Record(6, 0, 9), 0); }, {}},
        PauseCase{"PostPause500", [](CUiMsgGenerator& g) { g.Post(Record(146, 0), 500); }, {5ms}},
        PauseCase{"PostNowValue0", [](CUiMsgGenerator& g) { g.PostNow(Record(232, 0, 0)); }, {}},
        PauseCase{"PostNowValue1", [](CUiMsgGenerator& g) { g.PostNow(Record(225, 0, 1)); }, {5ms}},
        PauseCase{"PostNowNegativeValue", [](CUiMsgGenerator& g) { g.PostNow(Record(225, 0, 0x80000000u)); }, {}},
        PauseCase{"QueueOnline", [](CUiMsgGenerator& g) { g.Queue(Record(229, 0)); }, {200ms}},
        PauseCase{"QueueOther", [](CUiMsgGenerator& g) { g.Queue(Record(210, 0, 500)); }, {}},
        PauseCase{"FlushPacesRecordsWithAValue",
                  [](CUiMsgGenerator& g) {
                      for (std::uint32_t v : {0u, 500u, 0u, 50u, 0x80000000u})
                          g.Queue(Record(110, 0, v));
                      g.Flush();
                  },
                  {5ms, 5ms, 5ms}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(UiMsgGenerator, TheOnlinePauseHoldsNoLockOverOtherSenders)
{
    Bench b;
    b.Register();
    std::atomic<bool> otherDone{false};
    // Outlives the hook, so that a sender held up by a lock fails the test instead of
    // blocking the hook for ever.
    std::future<void> other;
    b.clock.OnSleep([&](platform::Duration d) {
        if (d != CUiMsgGenerator::kOnlinePause)
            return;
        // While the 229 sender pauses, a packet thread queues and a flush runs.
        other = std::async(std::launch::async, [&] {
            b.generator.Queue(Record(100, 2));
            b.generator.Flush();
        });
        otherDone = other.wait_for(5s) == std::future_status::ready;
    });
    b.generator.Queue(Record(229, 1));
    other.wait();
    EXPECT_TRUE(otherDone);
    EXPECT_EQ(b.sink.Rows(), (std::vector<std::int32_t>{1, 2}));
}

TEST(UiMsgGenerator, TheFrontSetsTypeValueAndLengthsAndCutsTexts)
{
    Bench b;
    b.Register();

    DYX_WM_MESSAGE r = Record(-1, 4, 77);
    r.SetText(std::string(600, 'a'));
    r.SetDetail(std::string(150, 'd'));
    b.generator.PostGuiMessage(NotificationType::Busy, r, 500);
    EXPECT_EQ(r.Type, 146);
    EXPECT_EQ(r.Value, 77u) << "a post keeps the sender's value";
    EXPECT_EQ(r.TextLength, 511u);
    EXPECT_EQ(r.DetailLength, 99u);

    b.generator.QueueGuiMessage(NotificationType::PowerPrompt, r, 500);
    EXPECT_EQ(r.Type, 210);
    EXPECT_EQ(r.Value, 500u);
    EXPECT_EQ(b.generator.PostGuiMessageNow(NotificationType::DutPowerLineError, r, 0), 0);
    EXPECT_EQ(r.Type, 115);
    EXPECT_EQ(r.Value, 0u);
    b.generator.Flush();

    ASSERT_EQ(b.sink.Count(), 3u);
    const DYX_WM_MESSAGE& shown = *b.sink.At(0).Record;
    EXPECT_EQ(shown.GetText(), std::string(511, 'a'));
    EXPECT_EQ(shown.GetDetail(), std::string(99, 'd'));
    EXPECT_EQ(shown.Param, 4);
    EXPECT_EQ(b.sink.At(1).Record->Type, 115) << "the post-now record went out before the flush";
    EXPECT_EQ(b.sink.At(2).Record->Type, 210);
}

TEST(UiMsgGenerator, TextsFilledWithoutTerminatorArriveCutAndTerminated)
{
    Bench b;
    b.Register();
    DYX_WM_MESSAGE r = Record(225, 0);
    std::fill(std::begin(r.Text), std::end(r.Text), u'x');
    std::fill(std::begin(r.Detail), std::end(r.Detail), u'y');
    r.TextLength = 9999;
    r.Detail[98] = 0xD83D;  // a surrogate pair across the cut is not split
    r.Detail[99] = 0xDE00;
    b.generator.Post(r, 0);

    const DYX_WM_MESSAGE& shown = *b.sink.At(0).Record;
    EXPECT_EQ(shown.TextLength, 511u);
    EXPECT_EQ(shown.Text[511], 0);
    EXPECT_EQ(shown.DetailLength, 98u);
    EXPECT_EQ(shown.Detail[98], 0);
    EXPECT_EQ(shown.GetDetail(), std::string(98, 'y'));
}

TEST(UiMsgGenerator, ClearDropsTheQueue)
{
    Bench b;
    b.generator.Queue(Record(100, 1));
    b.generator.Post(Record(100, 2), 0);
    b.generator.Clear();
    b.Register();
    b.generator.Flush();
    EXPECT_EQ(b.sink.Count(), 0u);
}

TEST(UiMsgGenerator, ARefusingWindowLeavesNothingBehind)
{
    // Every refused envelope and record is released (the leak checker of the sanitizer
    // build sees any that is not), and the generator goes on.
    Bench b;
    RecordingSink refusing(kId, true);
    b.generator.Post(Record(225, 0), 0);
    ASSERT_EQ(b.generator.RegisterMessage(&refusing), kId);
    b.generator.Post(Record(225, 1), 0);
    b.generator.Queue(Record(100, 2));
    b.generator.Queue(Record(100, 3));
    b.generator.Flush();
    EXPECT_EQ(b.generator.PostNow(Record(115, 4)), -1) << "a refused post-now is not reported as posted";
    EXPECT_EQ(refusing.Offered(), 5u);
    EXPECT_EQ(b.generator.GetQueuedCount(), 0u);
}

TEST(UiMsgGenerator, QueuedRecordsAreAcceptedFromConstructionAndFlushedByTheThread)
{
    platform::Event stop(platform::Event::Mode::Auto);
    RecordingSink sink;
    auto generator = CUiMsgGenerator::Create(&stop, platform::DefaultClock());
    ASSERT_TRUE(generator);
    generator->Queue(Record(100, 1));
    ASSERT_EQ(generator->RegisterMessage(&sink), kId);
    for (int i = 0; i < 2000 && sink.Count() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sink.Rows(), std::vector<std::int32_t>{1});
    stop.Set();
    generator->Join();
}

TEST(UiMsgGenerator, TheStopEventEndsTheThreadAfterALastFlushAndLaterQueuesAreDropped)
{
    platform::Event stop(platform::Event::Mode::Auto);
    testclock::FakeClock clock;
    RecordingSink sink;
    CUiMsgGenerator generator(&stop, clock);
    // Queued before the thread runs; the window is there only at the end.
    generator.Queue(Record(100, 1));
    generator.Queue(Record(105, 2));
    ASSERT_EQ(generator.RegisterMessage(&sink), kId);
    stop.Set();
    ASSERT_TRUE(generator.Start());
    generator.Join();

    EXPECT_EQ(sink.Rows(), (std::vector<std::int32_t>{1, 2}));
    generator.Queue(Record(100, 3));
    EXPECT_EQ(generator.GetQueuedCount(), 0u);
    EXPECT_EQ(generator.PostNow(Record(115, 4)), -1);
    EXPECT_EQ(sink.Count(), 2u);
}

TEST(UiMsgGenerator, TwoFlushersKeepTheQueuedOrder)
{
    // The thread flushes without pause on the fake clock while an idle pass flushes too;
    // the window yields on every post to widen any gap between two flushers.
    platform::Event stop(platform::Event::Mode::Auto);
    testclock::FakeClock clock;
    RecordingSink sink;
    sink.m_YieldOnPost = true;
    auto generator = CUiMsgGenerator::Create(&stop, clock);
    ASSERT_TRUE(generator);
    ASSERT_EQ(generator->RegisterMessage(&sink), kId);

    constexpr std::int32_t kRecords = 3000;
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        for (std::int32_t i = 0; i < kRecords; ++i) {
            // Stay under the limit so that nothing is dropped.
            while (generator->GetQueuedCount() >= CUiMsgGenerator::kQueueLimit / 2)
                std::this_thread::yield();
            generator->Queue(Record(225, i, i % 3));
        }
        produced = true;
    });
    std::thread idlePass([&] {
        while (!produced)
            generator->Flush();
    });
    producer.join();
    idlePass.join();
    stop.Set();
    generator->Join();

    EXPECT_EQ(sink.Rows(), Range(0, kRecords));
}

namespace {

// A started generator on a fake clock, its window timing every record it takes on that
// clock. Under the default policy a timed wait moves the clock at once: any timer the thread
// runs shows as time that passed.
struct Running {
    platform::Event stop{platform::Event::Mode::Auto};
    testclock::FakeClock clock;
    RecordingSink sink;
    std::unique_ptr<CUiMsgGenerator> generator;

    explicit Running(testclock::Policy policy = {}) : clock(std::move(policy))
    {
        sink.m_TimeOf = &clock;
        generator = CUiMsgGenerator::Create(&stop, clock);
    }
    // The thread is joined before the window goes: it may still be in the window's post.
    ~Running()
    {
        if (generator)
            generator->StopAndJoin();
    }
    void Register() { ASSERT_EQ(generator->RegisterMessage(&sink), kId); }
};

// A span of the clock in microseconds, as a failure prints it.
long long Us(platform::Duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// Ends the generator's thread, by a stop request (StopAndJoin) or by joining it after its
// stop event, within a real-time bound: false when it was still running then. The join goes
// on in the background and the generator is let go, so that the test fails instead of
// hanging.
bool EndsWithin(std::unique_ptr<CUiMsgGenerator>& generator, bool request, std::chrono::milliseconds bound)
{
    auto ended = std::make_shared<std::promise<void>>();
    std::thread([g = generator.get(), ended, request] {
        if (request)
            g->StopAndJoin();
        else
            g->Join();
        ended->set_value();
    }).detach();
    if (ended->get_future().wait_for(bound) == std::future_status::ready)
        return true;
    (void)generator.release();
    return false;
}

}  // namespace

TEST(UiMsgGeneratorThread, AnIdleThreadRunsNoTimerAndWakesForEachQueuedRecord)
{
    Running r;
    ASSERT_TRUE(r.generator);
    r.Register();
    const platform::SteadyTime start = r.clock.Now();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Us(r.clock.Now() - start), 0) << "with nothing queued the thread took timed waits";

    // Each record is queued to a thread that has gone back to sleep: one lost wake-up leaves
    // a record behind. Each leaves one flush interval after it was queued, and then the
    // thread is idle again: the time stands still until the next record.
    constexpr std::int32_t kRounds = 300;
    std::vector<platform::SteadyTime> queuedAt;
    for (std::int32_t i = 0; i < kRounds; ++i) {
        queuedAt.push_back(r.clock.Now());
        r.generator->Queue(Record(100, i));
        ASSERT_TRUE(r.sink.WaitForCount(static_cast<std::size_t>(i) + 1)) << "record " << i << " was not flushed";
        if (i % 50 == 0) {
            std::this_thread::sleep_for(10ms);
            EXPECT_EQ(Us(r.clock.Now() - r.sink.Times().back()), 0) << "the thread did not go idle after record " << i;
        }
    }
    EXPECT_EQ(r.sink.Rows(), Range(0, kRounds));
    const std::vector<platform::SteadyTime> times = r.sink.Times();
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(Us(times[i] - queuedAt[i]), Us(CUiMsgGenerator::kFlushInterval)) << "record " << i;
}

TEST(UiMsgGeneratorThread, WhileRecordsWaitTheyLeaveEveryFlushInterval)
{
    // The window queues the next record as it takes one, as a module that reports while
    // the window shows its last line: every flush finds one record waiting.
    Running r;
    ASSERT_TRUE(r.generator);
    constexpr std::size_t kRecords = 40;
    r.sink.m_OnPost = [&](std::size_t taken) {
        if (taken < kRecords)
            r.generator->Queue(Record(225, static_cast<std::int32_t>(taken)));
    };
    r.Register();
    const platform::SteadyTime start = r.clock.Now();
    r.generator->Queue(Record(225, 0));
    ASSERT_TRUE(r.sink.WaitForCount(kRecords));
    EXPECT_EQ(r.sink.Rows(), Range(0, static_cast<std::int32_t>(kRecords)));
    const std::vector<platform::SteadyTime> times = r.sink.Times();
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(Us(times[i] - start), Us(CUiMsgGenerator::kFlushInterval * static_cast<int>(i + 1))) << "record " << i;
}

TEST(UiMsgGeneratorThread, RecordsThatWaitedForTheWindowLeaveOneIntervalAfterItRegisters)
{
    Running r;
    ASSERT_TRUE(r.generator);
    r.generator->Queue(Record(100, 1));
    r.generator->Post(Record(225, 2), 200);
    const platform::SteadyTime start = r.clock.Now();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Us(r.clock.Now() - start), 0) << "without a window the thread took timed waits";
    EXPECT_EQ(r.sink.Count(), 0u);

    r.Register();
    ASSERT_TRUE(r.sink.WaitForCount(2));
    EXPECT_EQ(r.sink.Rows(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Us(r.sink.Times().front() - start), Us(CUiMsgGenerator::kFlushInterval));
}

namespace {

struct StopCase {
    const char* name;
    // A record waits for the next flush when the stop comes.
    bool recordWaits;
    // The stop event (the executive's Stop), else a stop request (the owner's StopAndJoin).
    bool stopEvent;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(StopTest, TheStopWakesTheThreadWhichMakesALastFlush)
{
    // The flush interval never runs out on its own here: only the stop ends the thread.
    Running r;
    ASSERT_TRUE(r.generator);
    r.clock.Hold(CUiMsgGenerator::kFlushInterval);
    r.Register();
    if (GetParam().recordWaits)
        r.generator->Queue(Record(210, 7, 500));
    // Let the thread reach its wait.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(r.sink.Count(), 0u);
    if (GetParam().stopEvent)
        r.stop.Set();
    ASSERT_TRUE(EndsWithin(r.generator, !GetParam().stopEvent, 5000ms)) << "the stop did not end the thread";
    EXPECT_EQ(r.clock.TimeOuts(CUiMsgGenerator::kFlushInterval), 0u);
    EXPECT_EQ(r.sink.Rows(), GetParam().recordWaits ? std::vector<std::int32_t>{7} : std::vector<std::int32_t>{});
    r.generator->Queue(Record(100, 8));
    EXPECT_EQ(r.generator->GetQueuedCount(), 0u) << "a record queued after the end is dropped";
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest,
                         ::testing::Values(StopCase{"IdleByStopEvent", false, true},
                                           StopCase{"IdleByStopRequest", false, false},
                                           StopCase{"RecordWaitingByStopEvent", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(UiMsgGeneratorDeathTest, AMissingOwnerEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CUiMsgGenerator(nullptr, platform::DefaultClock()), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Dyx: The Pointer to the CDyxExec Object is Invalid \\(NULL\\)");
}
