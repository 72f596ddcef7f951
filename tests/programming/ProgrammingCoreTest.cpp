/*
 * Checks the programming module on fake ports and a fake clock: when result logging is on, how
 * status lines travel, and what the status record holds after a failure and after clearing. A
 * posted line goes from the module through FrontExec to a real message generator, which delivers
 * it to RecordingWindow, where the test reads it back. Pauses are read from the fake clock, so no
 * test waits for them. FrontExec drops posts while it has no generator, but notes queued lines
 * either way.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Dyx/executive/UiMsgGenerator.h"
#include "Dyx/executive/ports/NotificationSink.h"
#include "Dyx/programming/ProgrammingModule.h"
#include "platform/system/Event.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

TEST(ProgrammingModule, ResultLoggingNeedsALogPath)
{
    struct Case {
        std::string path;
        std::uint32_t logging;
        bool expected;
    } cases[] = {{"", 1, false}, {"/tmp/log.xml", 0, false}, {"/tmp/log.xml", 1, true}};
    // Each case gets its own ports and module, with the settings filled in first, because the
    // module reads the logging flag when it is made.
    for (const Case& c : cases) {
        FakeProgrammingPorts ports;
        ports.settings.LogFile = c.path;
        ports.settings.ResultLogging = c.logging;
        testclock::FakeClock clock;
        CProgrammingModule module(ports.Ports(), clock);
        EXPECT_EQ(module.IsResultLogging(), c.expected) << c.path << " " << c.logging;
        // A module that has done nothing yet reports success with code 0, not an unset state.
        EXPECT_EQ(module.GetStatus().m_Success, 1);
        EXPECT_EQ(module.GetStatus().m_Code, 0);
        EXPECT_TRUE(module.GetLabelData().m_MacText.empty());
        EXPECT_TRUE(module.GetLabelData().m_KeyText.empty());
    }
}

// ---- Status lines ---------------------------------------------------------------------

class RecordingWindow final : public INotificationSink {
public:
    // Any non-zero number would do: the generator's registration is checked against 0, which
    // stands for failure.
    std::uint32_t RegisterMessage(std::string_view) override { return 0xC0DE; }
    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) override
    {
        std::lock_guard lock(m_Mutex);
        // The record is copied out because the envelope belongs to this call and is destroyed when
        // it returns.
        records.push_back(*envelope->Record);
        return true;
    }
    // Returns a copy taken under the lock, so a later post cannot change what a test is looking
    // at.
    std::vector<DYX_WM_MESSAGE> Records()
    {
        std::lock_guard lock(m_Mutex);
        return records;
    }

private:
    std::mutex m_Mutex;
    std::vector<DYX_WM_MESSAGE> records;
};

// The executive's front as the station has it: a generator when there is one.
class FrontExec : public FakeProgrammingPorts {
public:
    CUiMsgGenerator* generator = nullptr;
    struct Queued {
        std::int32_t type;
        std::uint32_t value;
    };
    std::vector<Queued> queued;
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override
    {
        if (generator)
            generator->PostGuiMessage(type, record, pause);
    }
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t value) override
    {
        // Noted before the generator is asked, so a test sees the queued line even when there is
        // no generator.
        queued.push_back({TypeValue(type), value});
        if (generator)
            generator->QueueGuiMessage(type, record, value);
    }
};

TEST(ProgrammingModule, PostStatusPausesAfterALineWithAValue)
{
    // The value only switches the pause on: 0 gives none, while 1, 200 and 2000 all give the same
    // 5 ms. It is not a length of time here.
    const struct {
        std::uint32_t value;
        platform::Duration pause;
    } cases[] = {{0, platform::Duration::zero()}, {1, std::chrono::milliseconds(5)},
                 {200, std::chrono::milliseconds(5)}, {2000, std::chrono::milliseconds(5)}};
    for (const auto& c : cases) {
        testclock::FakeClock clock;
        platform::Event stop(platform::Event::Mode::Manual);
        CUiMsgGenerator generator(&stop, clock);
        RecordingWindow window;
        ASSERT_NE(generator.RegisterMessage(&window), 0u);
        FrontExec exec;
        exec.generator = &generator;
        CProgrammingModule module(exec.Ports(), clock);

        DYX_WM_MESSAGE record;
        record.Reset();
        record.SetText("DUT: Updating Device Firmware - Please wait.");
        record.SetDetail("detail");
        module.PostStatus(NotificationType::Busy, &record, c.value);
        EXPECT_EQ(clock.Slept(), c.pause) << c.value;
        const auto posted = window.Records();
        // Fatal if no line arrived, since the checks below read the first element.
        ASSERT_EQ(posted.size(), 1u) << c.value;
        EXPECT_EQ(posted[0].Type, 146);
        EXPECT_EQ(posted[0].Value, c.value);
        EXPECT_EQ(posted[0].GetText(), "DUT: Updating Device Firmware - Please wait.");
        EXPECT_EQ(posted[0].GetDetail(), "detail");
        // The caller's record may be reused at once: the window holds a copy.
        record.SetText("next");
        EXPECT_EQ(window.Records()[0].GetText(), "DUT: Updating Device Firmware - Please wait.");
    }
}

TEST(ProgrammingModule, WithoutAGeneratorAStatusLineGoesNowhere)
{
    testclock::FakeClock clock;
    FrontExec exec;
    CProgrammingModule module(exec.Ports(), clock);
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText("line");
    // Neither line pauses, although 200 would bring 5 ms with a generator present, and a null
    // record is accepted as well.
    module.PostStatus(NotificationType::DutDetails, &record, 200);
    module.PostStatus(NotificationType::DutDetails, nullptr, 200);
    EXPECT_EQ(clock.Slept(), platform::Duration::zero());
    // Queueing has a path of its own: the front receives type 227 with the value 100 unchanged.
    module.QueueStatus(NotificationType::StatusText, &record, 100);
    ASSERT_EQ(exec.queued.size(), 1u);
    EXPECT_EQ(exec.queued[0].type, 227);
    EXPECT_EQ(exec.queued[0].value, 100u);
}

// ---- Status record ----------------------------------------------------------------------

TEST(ProgrammingModule, ClearErrorEmptiesTheRecordOfAFailure)
{
    testclock::FakeClock clock;
    FakeProgrammingPorts ports;  // no device answers
    CProgrammingModule module(ports.Ports(), clock);
    // With no device to answer, the request fails and leaves its code, class and method on the
    // module's record.
    module.GetSwVersion(CMAC_ADDR::Broadcast());
    CStatus failed = module.GetStatus();
    EXPECT_EQ(failed.m_Success, 0);
    EXPECT_EQ(failed.m_Code, -1005);
    EXPECT_EQ(failed.GetClassName(), "CProgrammingModule");
    EXPECT_EQ(failed.GetMethodName(), "GetSwVersion(const CMAC_ADDR&)");
    // GetStatus is a copy: the module's record is not the caller's.
    failed.m_Code = 0;
    EXPECT_EQ(module.GetStatus().m_Code, -1005);

    module.ClearError();
    const CStatus cleared = module.GetStatus();
    EXPECT_EQ(cleared.m_Success, 1);
    EXPECT_EQ(cleared.m_Code, 0);
    EXPECT_TRUE(cleared.GetMessage().empty());
    EXPECT_TRUE(cleared.GetMethodName().empty());
    // The scale is a factor of ten, and the call needs no module object.
    EXPECT_EQ(CProgrammingModule::ScaleValue(7), 70u);
}

}  // namespace
