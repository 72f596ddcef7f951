// The test-definition model: pattern buffers byte by byte, atom and suite defaults, the walk
// and removal, copies that own their buffers, the fatal value checks, and the suite lock
// between a writing and a reading thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Dyx/testing/TestSuite.h"
#include "Dyx/testing/atoms/Conversions.h"
#include "Dyx/testing/atoms/TestAtom.h"
#include "Dyx/testing/atoms/TestPattern.h"
#include "common/runtime/DyxError.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"

namespace {

// Builds patterns, atoms and suites from known arguments and compares what their getters return
// with values worked out here, so a mistake in the model's own arithmetic is not repeated in the
// expectation. The little-endian readers and ExpectedFill decode a pattern buffer for the
// parameterised cases, while Named and Walk give the suite tests short atoms and the order of
// their names. Walk moves the suite's own cursor, so a test that checks the cursor has to do so
// before or after it deliberately. The fatal checks run in child processes, and the last test
// shares one suite between two threads.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. Bytes C3 FF FE FF read as 0xFFFEFFC3.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The payload byte at `i` for each kind, written out independently of the builder.
std::uint8_t ExpectedFill(std::uint32_t kind, std::size_t i)
{
    static constexpr std::uint8_t kBeef[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    switch (kind) {
    // The count wraps at a byte, so payload byte 255 is 0xFF and byte 256 is 0x00 again.
    case 0: return static_cast<std::uint8_t>(i % 256);
    case 1: return 0x00;
    case 2: return 0xFF;
    case 3: return 0xAA;
    default: return kBeef[i % 4];
    }
}

// One request and the length it must turn into: 4 and 44 are raised to 60, 48 stays as it is, and
// 1492 and 65532 come down to 1488.
struct PatternCase {
    std::uint16_t m_Requested;
    std::uint32_t m_Kind;
    std::uint16_t m_Length;  // after adjustment
};

class PatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, HeaderPayloadAndChecksum)
{
    const PatternCase c = GetParam();
    const CTestPattern p(c.m_Requested, c.m_Kind);
    // ASSERT rather than EXPECT here and in the next two checks, because the reads below index the
    // buffer by this length and would run past a shorter one.
    ASSERT_EQ(p.GetPatternLength(), c.m_Length);
    ASSERT_NE(p.GetPatternBuffer(), nullptr);
    // The 12 header bytes are not part of the pattern length: a length of 60 gives a buffer of 72
    // bytes.
    ASSERT_EQ(p.GetPatternBufferSize(), c.m_Length + 12u);
    const std::uint8_t* b = p.GetPatternBuffer();
    EXPECT_EQ(Le32(b), 0u);
    EXPECT_EQ(Le16(b + 8), c.m_Length);
    EXPECT_EQ(Le16(b + 10), c.m_Kind);
    for (std::size_t i = 0; i < c.m_Length; ++i)
        ASSERT_EQ(b[12 + i], ExpectedFill(c.m_Kind, i)) << "payload byte " << i;
    // Complement of the XOR of the first length/4 words, with the checksum field as 0.
    std::uint32_t x = 0;
    // The words are counted from the start of the header, so the last 12 payload bytes stay
    // outside the checksum. For length 60 these are 15 words: 3 of header and 12 of payload, out
    // of 18 in the buffer.
    for (std::size_t w = 0; w < c.m_Length / 4u; ++w)
        x ^= w == 1 ? 0u : Le32(b + 4 * w);
    EXPECT_EQ(Le32(b + 4), ~x);
}

// Fill kinds 0 to 4 all occur, and the counting fill is used with lengths above 256 so that its
// wrap is seen.
INSTANTIATE_TEST_SUITE_P(Lengths, PatternTable,
                         ::testing::Values(PatternCase{4, 0, 60}, PatternCase{44, 1, 60}, PatternCase{48, 2, 48},
                                           PatternCase{60, 4, 60}, PatternCase{300, 0, 300},
                                           PatternCase{1024, 0, 1024}, PatternCase{1488, 3, 1488},
                                           PatternCase{1492, 0, 1488}, PatternCase{65532, 4, 1488}));

// XOR with zero words leaves 0x0001003C, whose complement is 0xFFFEFFC3. The literal ties the
// result down without the loop used in the table test.
TEST(TestPattern, KnownChecksumOfAnAllZeroPattern)
{
    const CTestPattern p(60, 1);
    // Header words 0, 0, 0x0001003C and twelve zero payload words.
    EXPECT_EQ(Le32(p.GetPatternBuffer() + 4), 0xFFFEFFC3u);
}

TEST(TestPattern, EmptyAndRefused)
{
    const CTestPattern empty(0, 0);
    EXPECT_EQ(empty.GetPatternBuffer(), nullptr);
    EXPECT_EQ(empty.GetPatternLength(), 0);
    // Copying a pattern without a buffer must give another without one, so the copy has to cope
    // with a null source.
    const CTestPattern copy(empty);
    EXPECT_EQ(copy.GetPatternBuffer(), nullptr);
    EXPECT_EQ(copy.GetPatternLength(), 0);
    // An empty pattern checks neither length nor kind.
    EXPECT_NO_THROW(CTestPattern(0, 9));

    // None of these is a multiple of 4, and that is judged on the request, before any adjustment:
    // 4 becomes 60 but 6 throws, and 65532 becomes 1488 but 65535 throws.
    for (std::uint16_t length : {std::uint16_t{6}, std::uint16_t{2}, std::uint16_t{1025}, std::uint16_t{0xFFFF}})
        EXPECT_THROW(CTestPattern(length, 0), CDyxError) << length;
    EXPECT_THROW(CTestPattern(60, 5), CDyxError);
    // The loop above already demands the throw for length 6; this block looks at the class name
    // the error carries.
    try {
        CTestPattern(6, 0);
    } catch (const CDyxError& e) {
        EXPECT_EQ(e.m_ClassName, "CTestPattern");
    }
}

TEST(TestPattern, CopiesOwnTheirBuffersAndOutliveTheSource)
{
    auto source = std::make_unique<CTestAtom>(0, 0, 0, 0, "a", 1, 0, 2, 0, 3, 4, 1024, 0);
    // Taken while the source still lives, as the reference for both copies after it is gone.
    const std::vector<std::uint8_t> bytes(source->GetPatternBuffer(),
                                          source->GetPatternBuffer() + source->GetPatternBufferSize());
    CTestAtom copy(*source);
    // Default-constructed first, so that the next line goes through assignment and not the copy
    // constructor.
    CTestAtom assigned;
    assigned = *source;
    EXPECT_NE(copy.GetPatternBuffer(), source->GetPatternBuffer());
    // From here a copy that merely shared the source's pointer would be reading freed memory.
    source.reset();
    for (const CTestAtom* a : {&copy, &assigned}) {
        ASSERT_EQ(a->GetPatternBufferSize(), bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(a->GetPatternBuffer(), a->GetPatternBuffer() + bytes.size()), bytes);
    }
    // Releasing one copy must leave the other's buffer alone, which the last check confirms.
    copy.Release();
    EXPECT_EQ(copy.GetPatternBuffer(), nullptr);
    EXPECT_EQ(copy.GetPatternLength(), 0);
    EXPECT_NE(assigned.GetPatternBuffer(), nullptr);
}

// The state of an atom with no results yet, required after each constructor and after
// ResetResults. A rate of 0xFFFF stands for "not measured", and the blanks around IDLE belong to
// the text.
void ExpectFreshResults(const CTestAtom& a)
{
    EXPECT_EQ(a.GetPhyRate(), 0xFFFF);
    EXPECT_EQ(a.GetReversePhyRate(), 0xFFFF);
    EXPECT_EQ(a.GetPhyRateText(), "65535");
    EXPECT_EQ(a.GetStatus(), " IDLE ");
    EXPECT_EQ(a.GetOutcome(), TEST_OUTCOME::NOT_RUN);
    EXPECT_EQ(a.GetRetryCount(), 0u);
    EXPECT_EQ(a.GetStartTime(), 0u);
    EXPECT_EQ(a.GetStopTime(), 0u);
    EXPECT_EQ(a.GetDestinationMac(), CMAC_ADDR());
    EXPECT_EQ(a.GetGnCoupling(), 0u);
    EXPECT_EQ(a.GetDutCoupling(), 0u);
    EXPECT_EQ(a.GetAttenuationString(), "");
}

TEST(TestAtom, Constructors)
{
    const CTestAtom empty;
    ExpectFreshResults(empty);
    EXPECT_EQ(empty.GetPatternBuffer(), nullptr);
    EXPECT_EQ(empty.GetName(), "");
    EXPECT_EQ(empty.GetMinRateText(), "0");
    EXPECT_EQ(empty.GetMaxRateText(), "0");
    EXPECT_EQ(empty.GetSerialHostInterface(), 0);
    EXPECT_EQ(empty.GetChannelLineGround(), 0u);

    // The arguments run: index, retry on fail, retries, serial host interface, name, duration,
    // line-ground channel, attenuation, direction, minimum and maximum rate, pattern length,
    // pattern kind.
    const CTestAtom full(7, 1, 3, 2, "Rx 40 dB", 10, 1, 40, 1, 90, 65535, 1024, 0);
    ExpectFreshResults(full);
    EXPECT_EQ(full.GetIndex(), 7u);
    EXPECT_EQ(full.GetRetryOnFail(), 1);
    EXPECT_EQ(full.GetMaxRetries(), 3u);
    EXPECT_EQ(full.GetSerialHostInterface(), 2);
    EXPECT_EQ(full.GetName(), "Rx 40 dB");
    EXPECT_EQ(full.GetDuration(), 10);
    EXPECT_EQ(full.GetChannelLineGround(), 1u);
    EXPECT_EQ(full.GetAttenuation(), 40);
    EXPECT_EQ(full.GetDirection(), 1);
    EXPECT_EQ(full.GetMinRateText(), "90");
    EXPECT_EQ(full.GetMaxRateText(), "65535");
    EXPECT_EQ(full.GetPatternLength(), 1024);

    // This constructor takes neither the serial host interface nor the channel, and both must then
    // read 0. The pattern length of 0 leaves the buffer null.
    const CTestAtom shorter(1, 0, 2, "Tx", 5, 20, 0, 10, 20, 0, 0);
    ExpectFreshResults(shorter);
    EXPECT_EQ(shorter.GetSerialHostInterface(), 0);
    EXPECT_EQ(shorter.GetChannelLineGround(), 0u);
    EXPECT_EQ(shorter.GetMaxRetries(), 2u);
    EXPECT_EQ(shorter.GetAttenuation(), 20);
    EXPECT_EQ(shorter.GetPatternBuffer(), nullptr);

    // A copy, so that results can be set and cleared again without touching the atom checked
    // above.
    CTestAtom ran(full);
    ran.SetPhyRate(120);
    ran.SetStatus("PASS");
    ran.SetOutcome(TEST_OUTCOME::PASS);
    ran.SetRetryCount(2);
    ran.SetStartTime(5);
    EXPECT_EQ(ran.GetPhyRateText(), "120");
    ran.ResetResults();
    ExpectFreshResults(ran);
}

// Pins the numbers, since suite results are also compared as plain 32-bit integers; reordering the
// enumerators would change their meaning there.
TEST(TestOutcome, Values)
{
    EXPECT_EQ(static_cast<std::uint32_t>(TEST_OUTCOME::PASS), 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(TEST_OUTCOME::FAIL), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(TEST_OUTCOME::ERROR), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(TEST_OUTCOME::NOT_RUN), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(TEST_OUTCOME::IN_PROGRESS), 4u);
    EXPECT_EQ(static_cast<std::uint32_t>(TEST_OUTCOME::CANCELLED), 5u);
}

TEST(FileTime, FromTheClocksSystemTime)
{
    using namespace std::chrono;
    // FILETIME counts 100 ns steps from 1601, so the Unix epoch lies 11644473600 seconds, times
    // ten million, after its zero.
    EXPECT_EQ(ToFileTime(platform::SystemTime{}), 116444736000000000ull);
    const platform::SystemTime t = sys_days{year{2024} / 3 / 7} + hours(13) + milliseconds(42) + microseconds(7);
    testclock::FakeClock clock{{.systemStart = t}};
    const FILETIME ft = FileTimeNow(clock);
    // One microsecond is ten steps: the 42 ms and 7 us of the sample time add 420070.
    EXPECT_EQ(ft, 116444736000000000ull + duration_cast<microseconds>(t.time_since_epoch()).count() * 10);
    EXPECT_EQ(FromFileTime(ft), t);
    // The earliest time the clock can hold (1677) still lies after 1601.
    EXPECT_GT(ToFileTime(platform::SystemTime::min()), 0u);
    // Lies before 1970, so the conversion has to carry a negative offset both ways.
    const platform::SystemTime early = sys_days{year{1678} / 1 / 1};
    EXPECT_EQ(FromFileTime(ToFileTime(early)), early);
    // The largest FILETIME is beyond what the clock's type can hold; the result must end up at the
    // top of the range instead of wrapping round.
    EXPECT_GT(FromFileTime(~FILETIME{0}), platform::SystemTime::max() - microseconds(1));
}

CTestAtom Named(const char* name)
{
    return CTestAtom(0, 0, 0, 0, name, 1, 0, 0, 0, 0, 0, 0, 0);
}

std::vector<std::string> Walk(CTestSuite& s)
{
    std::vector<std::string> names;
    for (CTestAtom* a = s.GetFirst(); a; a = s.GetNext())
        names.push_back(a->GetName());
    return names;
}

TEST(TestSuite, Defaults)
{
    for (const auto& s : {std::make_unique<CTestSuite>(), std::make_unique<CTestSuite>("named")}) {
        EXPECT_EQ(s->GetDescription(), "");
        EXPECT_EQ(s->GetDeviceType(), "");
        EXPECT_EQ(s->GetDeviceDescription(), "");
        EXPECT_EQ(s->GetAttenuationCalibrationFactor(), 0);
        EXPECT_EQ(s->GetOnFail(), kOnFailContinue);
        EXPECT_EQ(s->GetCount(), 0u);
        EXPECT_EQ(s->GetStartTime(), 0u);
        EXPECT_EQ(s->GetStopTime(), 0u);
        EXPECT_EQ(s->GetOutcome(), TEST_OUTCOME::NOT_RUN);
        EXPECT_EQ(s->GetDutMacAddress(), CMAC_ADDR());
    }
    EXPECT_EQ(CTestSuite("named").GetName(), "named");
    EXPECT_EQ(CTestSuite().GetName(), "");
}

TEST(TestSuite, WalkAppendsCopiesAndStopsAtTheEnd)
{
    CTestSuite s;
    EXPECT_EQ(s.GetFirst(), nullptr);
    EXPECT_EQ(s.GetNext(), nullptr);

    // Renamed after the append, to show that the suite kept its own copy.
    CTestAtom a = Named("a");
    s.AddAtom(a);
    a.SetName("changed after appending");
    s.AddAtom(Named("b"));
    s.AddAtom(*s.GetAt(0));  // an atom of the suite itself
    EXPECT_EQ(Walk(s), (std::vector<std::string>{"a", "b", "a"}));
    // Asking again past the end keeps giving null; only GetFirst starts the walk anew.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.GetNext(), nullptr);
    EXPECT_EQ(s.GetFirst()->GetName(), "a");
    EXPECT_EQ(s.GetNext()->GetName(), "b");
    EXPECT_EQ(s.GetAt(3), nullptr);
}

// Negative positions give -1. Others give 0, even at or past the end, where nothing is removed.
TEST(TestSuite, RemoveAt)
{
    struct Case {
        std::int32_t m_Position;
        std::int32_t m_Result;
        std::vector<std::string> m_Left;
    };
    const Case cases[] = {
        {-1, -1, {"a", "b", "c"}},
        {-2147483647 - 1, -1, {"a", "b", "c"}},
        {3, 0, {"a", "b", "c"}},
        {2147483647, 0, {"a", "b", "c"}},
        {0, 0, {"b", "c"}},
        {1, 0, {"a", "c"}},
        {2, 0, {"a", "b"}},
    };
    for (const Case& c : cases) {
        CTestSuite s;
        for (const char* n : {"a", "b", "c"})
            s.AddAtom(Named(n));
        ASSERT_NE(s.GetFirst(), nullptr);
        EXPECT_EQ(s.RemoveAt(c.m_Position), c.m_Result) << c.m_Position;
        // Any result of 0 ends a walk in progress, also when no atom was removed, as with position
        // 3.
        if (c.m_Result == 0) {
            EXPECT_EQ(s.GetNext(), nullptr) << "the walk ends after RemoveAt(" << c.m_Position << ")";
        }
        EXPECT_EQ(Walk(s), c.m_Left) << c.m_Position;
    }
    CTestSuite empty;
    EXPECT_EQ(empty.RemoveAt(0), 0);
}

TEST(Conversions, InRangeValuesPassUnchanged)
{
    for (std::uint16_t v = 0; v <= 4; ++v)
        EXPECT_EQ(CConversions::GetTestPattern(v), v);
    EXPECT_EQ(CConversions::GetAttenuation(0), 0);
    EXPECT_EQ(CConversions::GetAttenuation(127), 127);
}

TEST(ConversionsDeathTest, OutOfRangeValuesEndTheProgram)
{
    // Runs the child by starting the test program afresh, so it does not depend on threads of the
    // parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CConversions::GetTestPattern(5), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Dyx: Invalid Input Parameter: An Invalid Directional Attribute \\(5\\) was Detected");
    EXPECT_EXIT(CConversions::GetTestPattern(65535), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "An Invalid Directional Attribute \\(65535\\) was Detected");
    EXPECT_EXIT(CConversions::GetAttenuation(128), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Dyx: Invalid Input Parameter: An Invalid Attenuator \\(128\\) Setting was Detected");
}

// The test-module thread records results while the GUI thread reads texts and walks.
TEST(TestSuite, ResultsWrittenOnOneThreadReadOnAnother)
{
    CTestSuite s;
    for (int i = 0; i < 4; ++i)
        s.AddAtom(CTestAtom(static_cast<std::uint32_t>(i), 0, 0, 0, "atom", 1, 0, 0, 0, 0, 0, 0, 0));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 2000; ++round) {
            for (std::size_t i = 0; i < s.GetCount(); ++i) {
                CTestAtom* a = s.GetAt(i);
                // Alternates a long text with a short one, so the string's storage changes while
                // the other thread reads it.
                a->SetStatus(round % 2 ? "RUNNING a longer status text than fits a small string" : "PASS");
                a->SetPhyRate(static_cast<std::uint16_t>(round));
                a->SetAttenuationString("7E 01 02 03");
                a->SetOutcome(TEST_OUTCOME::PASS);
            }
            s.SetOutcome(TEST_OUTCOME::IN_PROGRESS);
            s.SetStartTime(static_cast<FILETIME>(round));
        }
        done = true;
    });
    std::size_t reads = 0;
    // The body runs at least once even if the writer has already finished, so the final count
    // cannot be 0.
    do {
        // Only this thread uses the suite's walk; the writer goes by GetAt and leaves the cursor
        // alone.
        for (CTestAtom* a = s.GetFirst(); a; a = s.GetNext()) {
            const std::string status = a->GetStatus();
            // A text caught halfway through a change would match none of the three.
            EXPECT_TRUE(status == " IDLE " || status == "PASS" || status.starts_with("RUNNING"));
            reads += a->GetPhyRateText().size() + a->GetAttenuationString().size();
            const CTestAtom snapshot(*a);
            reads += snapshot.GetName().size();
        }
        (void)s.GetOutcome();
    } while (!done);
    writer.join();
    EXPECT_GT(reads, 0u);
}

}  // namespace
