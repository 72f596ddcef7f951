// The operator's STOP, answered OK, at every status line a whole cycle posts: the station's
// objects as the form wires them (Station.h) against the fixture's emulated Golden Node and DUT
// on the in-memory wire, every pause counted on the run's pause clock. A first cycle without
// STOP gives the lines; then, for each line, a fresh station and DUT run the same cycle and STOP
// is pressed the moment that line reaches the window.
//
// Wherever it is pressed, the cycle ends at the next boundary of its steps with the line that
// says where, the START button comes back, no MAC record is taken unless the personalisation
// had begun, and the cycle does not pass unless the DUT was personalised.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureMemoryWire.h"
#include "support/clock/Eventually.h"
#include "support/process/FatalCleanup.h"
#include "system/fixture/Fixture.h"
#include "system/run/Documents.h"
#include "system/station/Station.h"

using namespace std::chrono_literals;
using namespace systemfix;
using exectest::Note;

namespace {

constexpr const char* kPass = "Result: PASS Testing Complete";
constexpr const char* kBeforeStart = "Test Cycle Cancelled before it began.";
constexpr const char* kAfterUpdate = "Test Cycle Cancelled after the Firmware Update.";
constexpr const char* kDuringSuite = "Testing Cancelled";
constexpr const char* kAfterSuite = "Test Cycle Cancelled after the Test Suite.";
constexpr const char* kDuringPersonalisation = "STOP: the cycle finishes its Personalization first.";
constexpr const char* kSuiteStart = "Starting Test Suite.";
constexpr const char* kPersonalisationStart = "Personalizing DUT - Please wait.";

std::int32_t Type(NotificationType type) { return TypeValue(type); }

// The lines of the status list: every note with a text but the button's, the progress steps and
// the idle pass's online line.
bool IsStatusLine(const Note& n)
{
    return !n.text.empty() && n.type != Type(NotificationType::StartStopText) &&
           n.type != Type(NotificationType::ProgressStep) && n.type != Type(NotificationType::StatusLine);
}

// A status line of the cycle, by its text and which of the lines with that text it is.
struct Stage {
    std::string text;
    unsigned occurrence = 1;
};

void PrintTo(const Stage& s, std::ostream* os) { *os << '"' << s.text << "\" #" << s.occurrence; }

// The window; when `stopAt` comes in, it presses STOP as the form does once the operator
// answered OK, on the thread that delivers the line, and notes the cycle's step around it.
class StoppingWindow final : public INotificationSink {
public:
    StoppingWindow(CDyxExec& exec, std::optional<Stage> stopAt) : m_Exec(exec), m_StopAt(std::move(stopAt)) {}

    std::uint32_t RegisterMessage(std::string_view) override { return 0xC123; }
    bool Post(std::unique_ptr<DYX_WM_ENVELOPE> envelope) override
    {
        const DYX_WM_MESSAGE& r = *envelope->Record;
        bool press = false;
        {
            std::lock_guard lock(m_Mutex);
            m_Notes.push_back({r.Type, r.GetText(), r.GetDetail(), r.Param, r.Value});
            // Lines are counted from the cycle's power-on, as the stages are.
            m_InCycle = m_InCycle || r.Type == Type(NotificationType::PowerApplied);
            if (m_StopAt && m_InCycle && !m_StopIndex && r.GetText() == m_StopAt->text &&
                ++m_Seen == m_StopAt->occurrence) {
                m_StopIndex = m_Notes.size() - 1;
                press = true;
            }
        }
        if (press) {
            // No lock held: the STOP may post a line of its own into this window.
            const CycleStep before = m_Exec.get_CycleStep();
            const bool accepted = m_Exec.CancelCycle();
            const CycleStep after = m_Exec.get_CycleStep();
            std::lock_guard lock(m_Mutex);
            m_Before = before;
            m_After = after;
            m_Accepted = accepted;
        }
        return true;
    }

    std::vector<Note> Notes() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Notes;
    }
    // The cycle's last line has come: its verdict, or START back after the STOP. The step goes
    // back to idle before a cancelled cycle's lines are queued, so the step alone does not say it.
    bool CycleEnded() const
    {
        std::lock_guard lock(m_Mutex);
        for (std::size_t i = 0; i < m_Notes.size(); ++i) {
            const std::int32_t type = m_Notes[i].type;
            if (type == Type(NotificationType::TestSuitePassed) || type == Type(NotificationType::TestSuiteFailed))
                return true;
            if (type == Type(NotificationType::StartStopText) && m_Notes[i].text == "START" && m_StopIndex
                && i > *m_StopIndex)
                return true;
        }
        return false;
    }
    std::optional<std::size_t> StopIndex() const
    {
        std::lock_guard lock(m_Mutex);
        return m_StopIndex;
    }
    bool Accepted() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Accepted;
    }
    // The steps the cycle was in when STOP was pressed: read before and after the press.
    std::pair<CycleStep, CycleStep> Steps() const
    {
        std::lock_guard lock(m_Mutex);
        return {m_Before, m_After};
    }

private:
    CDyxExec& m_Exec;
    const std::optional<Stage> m_StopAt;
    mutable std::mutex m_Mutex;
    std::vector<Note> m_Notes;
    unsigned m_Seen = 0;
    bool m_InCycle = false;
    std::optional<std::size_t> m_StopIndex;
    CycleStep m_Before = CycleStep::Idle;
    CycleStep m_After = CycleStep::Idle;
    bool m_Accepted = false;
};

struct StageCase {
    const char* name;
    bool host;
    DutStart dutStart;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

// What one cycle left.
struct CycleRun {
    std::vector<Note> notes;
    std::optional<std::size_t> stopIndex;
    bool accepted = false;
    std::pair<CycleStep, CycleStep> steps{CycleStep::Idle, CycleStep::Idle};
    // MacDB.db's status of its first record after the cycle ("1": taken).
    std::string firstRecord;
    std::string why;
};

class StopStages : public ::testing::TestWithParam<StageCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dyx-stopstages-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Root = pattern;
        testsupport::RemoveAtFatalExit(m_Root);
    }
    void TearDown() override
    {
        ::unsetenv("DYX_MX28_ADDRESS");
        ::unsetenv("DYX_DOCUMENTS");
        std::error_code ec;
        std::filesystem::remove_all(m_Root, ec);
        testsupport::ForgetAtFatalExit(m_Root);
    }

    // One cycle of a fresh station and DUT from START to its end, STOP pressed at `stopAt`.
    CycleRun RunCycle(const std::optional<Stage>& stopAt)
    {
        const StageCase& c = GetParam();
        const std::string root = m_Root + "/run" + std::to_string(m_Runs++);
        std::filesystem::create_directories(root);
        CycleRun run;
        auto wire = std::make_shared<platform::MemoryWire>();
        auto pauses = SharedPauses::Create(root + "/pauses");
        testclock::FakeClock paused(RunTime(pauses.get()));
        FixtureOptions f;
        f.host = c.host;
        f.dutStart = c.dutStart;
        f.sharedTime = root + "/pauses";
        f.wire = wire.get();
        Fixture fixture(f);
        ::setenv("DYX_MX28_ADDRESS", fixture.Mx28Address().c_str(), 1);
        DocumentsOptions d;
        d.root = root + "/documents";
        d.host = c.host;
        d.boardPort = fixture.BoardPort();
        d.records = 4;
        const Documents docs = BuildDocuments(d);

        Station station(docs, paused, wire);
        station.Start();
        StoppingWindow window(*station.exec, stopAt);
        if (!enginefix::Eventually(
                [&] { return station.exec->get_GoldenNodeEntry() && station.exec->get_DutEntry(); }, 60s)) {
            run.why = "the devices were not found";
        } else {
            station.exec->RegisterNotificationWindow(&window);
            if (station.PressStart(docs.linePackage) != 0) {
                run.why = "START was refused";
            } else if (!enginefix::Eventually(
                           [&] {
                               return station.exec->get_CycleStep() == CycleStep::Idle &&
                                      station.exec->get_ExecState() != ExecState::CycleRunning &&
                                      !station.exec->IsStartRequested();
                           },
                           120s)) {
                run.why = "the cycle did not end";
            } else {
                // Its last lines are out before the station stops; the checks say which is missing.
                (void)enginefix::Eventually(
                    [&] {
                        station.exec->GetGenerator()->Flush();
                        return window.CycleEnded();
                    },
                    10s);
            }
            station.exec->GetGenerator()->Flush();
        }
        station.Stop();
        run.notes = window.Notes();
        run.stopIndex = window.StopIndex();
        run.accepted = window.Accepted();
        run.steps = window.Steps();
        const auto db = ReadMacDbStatus(docs.macDb);
        run.firstRecord = db.empty() ? std::string() : db.front().first;
        return run;
    }

    std::string m_Root;
    unsigned m_Runs = 0;
};

std::string NotesText(const std::vector<Note>& notes, std::optional<std::size_t> mark)
{
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i)
        out += (mark && *mark == i ? "STOP> " : "      ") + std::to_string(notes[i].type) + " " + notes[i].text + "\n";
    return out;
}

bool HasAfter(const std::vector<Note>& notes, std::size_t from, std::int32_t type, const std::string& text)
{
    for (std::size_t i = from; i < notes.size(); ++i)
        if (notes[i].type == type && notes[i].text == text)
            return true;
    return false;
}

std::size_t CountAfter(const std::vector<Note>& notes, std::size_t from, const std::function<bool(const Note&)>& is)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < notes.size(); ++i)
        n += is(notes[i]);
    return n;
}

// The STOP lines the step allows, each with its notification type.
std::vector<std::pair<std::int32_t, std::string>> StopLinesOf(CycleStep step)
{
    const std::int32_t status = Type(NotificationType::StatusText);
    switch (step) {
    case CycleStep::Starting:
        return {{status, kBeforeStart}};
    case CycleStep::Update:
        return {{status, kAfterUpdate}};
    case CycleStep::TestSuite:
        return {{Type(NotificationType::TestingCancelled), kDuringSuite}, {status, kDuringSuite}, {status, kAfterSuite}};
    case CycleStep::Personalisation:
        return {{status, kDuringPersonalisation}};
    default:
        return {};
    }
}

TEST_P(StopStages, StopAtEveryLineEndsTheCycleAtTheNextBoundary)
{
    // The lines of a whole cycle without STOP, up to its verdict.
    const CycleRun reference = RunCycle(std::nullopt);
    ASSERT_TRUE(reference.why.empty()) << reference.why;
    std::vector<Stage> stages;
    std::map<std::string, unsigned> seen;
    bool passed = false;
    // The cycle's lines begin with the power-on. The idle pass may still post the DUT's line
    // between START and the cycle's first step, or not: a line that only some runs have is no
    // stage.
    bool inCycle = false;
    for (const Note& n : reference.notes) {
        if (n.type == Type(NotificationType::TestSuitePassed) || n.type == Type(NotificationType::TestSuiteFailed)) {
            passed = n.text == kPass;
            break;
        }
        inCycle = inCycle || n.type == Type(NotificationType::PowerApplied);
        if (inCycle && IsStatusLine(n))
            stages.push_back({n.text, ++seen[n.text]});
    }
    ASSERT_TRUE(passed) << NotesText(reference.notes, std::nullopt);
    ASSERT_EQ(reference.firstRecord, "1") << "the cycle without STOP takes the first record";
    ASSERT_GT(stages.size(), 10u);
    std::printf("%zu status lines in the cycle\n", stages.size());

    std::size_t afterTheCycle = 0;
    for (const Stage& stage : stages) {
        SCOPED_TRACE(::testing::PrintToString(stage));
        const CycleRun run = RunCycle(stage);
        ASSERT_TRUE(run.why.empty()) << run.why;
        ASSERT_TRUE(run.stopIndex.has_value()) << "the line never came\n" << NotesText(run.notes, std::nullopt);
        const std::size_t at = *run.stopIndex;
        const std::string trace = NotesText(run.notes, run.stopIndex);
        const auto [before, after] = run.steps;
        std::printf("STOP at \"%s\" #%u: step %d to %d\n", stage.text.c_str(), stage.occurrence,
                    static_cast<int>(before), static_cast<int>(after));
        if (!run.accepted) {
            // Only a line that comes after the cycle has ended finds nothing left to stop.
            EXPECT_EQ(after, CycleStep::Idle) << trace;
            ++afterTheCycle;
            continue;
        }
        const auto late = [](CycleStep s) { return s == CycleStep::Personalisation || s == CycleStep::Finishing; };
        const bool personalising = late(before) || late(after);

        // Its line says where the cycle ended (a STOP once the verdict is being given has
        // nothing left to end), and the button is back.
        auto allowed = StopLinesOf(before);
        const auto more = StopLinesOf(after);
        allowed.insert(allowed.end(), more.begin(), more.end());
        if (before != CycleStep::Finishing && after != CycleStep::Finishing) {
            bool said = false;
            for (const auto& [type, text] : allowed)
                said = said || HasAfter(run.notes, at, type, text);
            EXPECT_TRUE(said) << trace;
        }
        EXPECT_TRUE(HasAfter(run.notes, at, Type(NotificationType::StartStopText), "START")) << trace;

        // No MAC record and no PASS unless the personalisation had begun.
        EXPECT_EQ(run.firstRecord, personalising ? "1" : "0") << trace;
        const bool pass = HasAfter(run.notes, 0, Type(NotificationType::TestSuitePassed), kPass);
        if (!personalising) {
            EXPECT_FALSE(pass) << trace;
        }

        // Nothing of a later step begins: no suite after a STOP before it, no personalisation
        // after a STOP before it, and of the suite at most the test that was running finishes.
        if (before == CycleStep::Starting || before == CycleStep::Update) {
            EXPECT_EQ(CountAfter(run.notes, at + 1, [](const Note& n) { return n.text == kSuiteStart; }), 0u) << trace;
        }
        if (!personalising) {
            EXPECT_EQ(CountAfter(run.notes, at + 1, [](const Note& n) { return n.text == kPersonalisationStart; }), 0u)
                << trace;
        }
        EXPECT_LE(CountAfter(run.notes, at + 1,
                             [](const Note& n) {
                                 return n.type == Type(NotificationType::TestAtomPassed) ||
                                        n.type == Type(NotificationType::TestAtomFailed);
                             }),
                  1u)
            << trace;
        EXPECT_LE(CountAfter(run.notes, at + 1,
                             [](const Note& n) { return n.type == Type(NotificationType::TestAtomTesting); }),
                  1u)
            << trace;
    }
    std::printf("%zu lines came after their cycle had ended\n", afterTheCycle);
    EXPECT_LT(afterTheCycle, 3u) << "nearly every line is one of the running cycle";
}

INSTANTIATE_TEST_SUITE_P(Roads, StopStages,
                         ::testing::Values(StageCase{"HostOldFirmware", true, DutStart::OldFirmware},
                                           StageCase{"EmbeddedBootLoader", false, DutStart::BootLoader}),
                         [](const ::testing::TestParamInfo<StageCase>& c) { return std::string(c.param.name); });

}  // namespace
