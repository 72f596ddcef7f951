// The test-result log: a cycle's record appended to the log file, the file created whole when
// missing or empty, left byte for byte as it was when it cannot take the record.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/testing/TestResultLog.h"
#include "common/config/XmlDocument.h"
#include "common/config/XmlNames.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"
#include "support/clock/ScopedTimeZone.h"
#include "support/process/FatalCleanup.h"
#include "support/station/FakeProgrammingPorts.h"
#include "testing/ResultLogTestSupport.h"

namespace fs = std::filesystem;
using namespace resultlog;

namespace {

// Written as six lower-case pairs whatever the text it came from.
const CMAC_ADDR kDut{std::string_view("02E3D7:00:12:34")};

// The tests compare whole files byte for byte, so this is the exact declaration a newly created
// log begins with. An append adds none: a prior text without a declaration is expected to come
// back without one.
const std::string kPi = "<?xml version='1.0'?>";

// The record of the cycle SuiteA() gives.
const std::string kRecord =
    "<Name>Suite A</Name><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress>"
    "<StartTime>07/03/2024 12:00:00:00</StartTime><StopTime>07/03/2024 12:01:00:500</StopTime>"
    "<TestResult>PASS</TestResult><TestAtoms>"
    "<TestAtom RetryOnFail=\"true\" MaxRetries=\"2\"><Name>Atom 1</Name><AttenuationString>a1b2c3</AttenuationString>"
    "<PhyRate>100</PhyRate><Duration>5</Duration><Attenuation>10</Attenuation><Direction>0</Direction>"
    "<MinRate>90</MinRate><MaxRate>400</MaxRate></TestAtom>"
    "<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\"><Name>Atom 2</Name><AttenuationString>a1b2c3</AttenuationString>"
    "<PhyRate>101</PhyRate><ChannelLineGround>TRUE</ChannelLineGround><SerialHostInterface>UART</SerialHostInterface>"
    "<Duration>5</Duration><Attenuation>10</Attenuation><Direction>0</Direction>"
    "<MinRate>90</MinRate><MaxRate>400</MaxRate></TestAtom></TestAtoms>";

// Has to stay in step with kRecord, which spells out this suite's record byte for byte; changing a
// setter here means changing the text there. Both atoms pass, so both are listed.
void SuiteA(CTestSuite& suite)
{
    FillSuite(suite, "Suite A", kOnFailStop, TEST_OUTCOME::PASS, {TEST_OUTCOME::PASS, TEST_OUTCOME::PASS});
    // GetAt counts from 0, so this is the atom logged as "Atom 2".
    CTestAtom* second = suite.GetAt(1);
    // Gives the RetryOnFail="false" and MaxRetries="0" attributes, where the first atom keeps
    // FillSuite's "true" and "2".
    second->SetRetryOnFail(0);
    second->SetMaxRetries(0);
    // These two settings account for the ChannelLineGround and SerialHostInterface elements
    // between PhyRate and Duration. The first atom leaves them alone and its record has neither
    // element, so kRecord covers both shapes of an atom.
    second->SetChannelLineGround(1);
    second->SetSerialHostInterface(kHostInterfaceUart);
}

using testsupport::ScopedTimeZone;

// Gives each test a new temporary folder, a fixed time zone and a log path at which no file exists
// yet. Tests that need an earlier log write it themselves.
class ResultLog : public ::testing::Test {
protected:
    ResultLog()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // folder's name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "dyx-resultlog-XXXXXX").string();
        // A constructor cannot use the ASSERT macros, so a failure is thrown; otherwise the test
        // would go on with an unusable folder.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
        ::setenv("DYX_DOCUMENTS", m_Folder.c_str(), 1);
        // A death-test child that leaves through the fatal exit never reaches the destructor, so
        // the folder is registered here for removal on that way out.
        testsupport::RemoveAtFatalExit(m_Folder);
        m_Path = m_Folder / "TestResultLog.xml";
    }
    ~ResultLog() override
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the whole test program.
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
        testsupport::ForgetAtFatalExit(m_Folder);
        ::unsetenv("DYX_DOCUMENTS");
    }

    // Counts the direct entries of the folder, directories included. The log is the only file the
    // tests put there, so a count above 1 means that a save left its temporary file behind.
    std::size_t FilesInFolder() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_Folder), fs::directory_iterator()));
    }

    // Under UTC the suite's times come out as the 12:00 and 12:01 written in kRecord. Tests about
    // other zones put a ScopedTimeZone of their own over this one.
    ScopedTimeZone m_Zone{"UTC0"};
    fs::path m_Folder;
    fs::path m_Path;
};

// Covers three results: the record goes in and 0 is returned; the document is sound but has no
// container directly under its root, so nothing changes and the result is still 0; the text cannot
// be parsed as a document, so nothing changes and the result is -1.
TEST_F(ResultLog, RecordAppendedCreatedOrLeftAlone)
{
    struct Case {
        const char* m_What;
        std::optional<std::string> m_Before;  // none: no file
        std::optional<std::string> m_After;   // none: byte-identical to m_Before
        std::int32_t m_Result;
    };
    // A new file gets both containers, the upgrade log's one empty, so that the other writer later
    // finds its place.
    const std::string skeleton = kPi + "<TestLog><TestResults>" + kRecord + "</TestResults><FirmwareUpgradeLog/></TestLog>";
    // A file of length zero counts as missing and gets the skeleton, while one holding only blanks
    // is refused with -1 and keeps its blanks.
    const Case cases[] = {
        {"no file: the skeleton around the record", std::nullopt, skeleton, 0},
        {"empty file: the same", "", skeleton, 0},
        {"a second cycle follows the first in the same container", skeleton,
         kPi + "<TestLog><TestResults>" + kRecord + kRecord + "</TestResults><FirmwareUpgradeLog/></TestLog>", 0},
        {"container in other letter case", "<TestLog><testRESULTS><Old/></testRESULTS></TestLog>",
         "<TestLog><testRESULTS><Old/>" + kRecord + "</testRESULTS></TestLog>", 0},
        {"the first of two containers", "<TestLog><TestResults/><TestResults/></TestLog>",
         "<TestLog><TestResults>" + kRecord + "</TestResults><TestResults/></TestLog>", 0},
        {"document element of another name", "<Log><TestResults/></Log>",
         "<Log><TestResults>" + kRecord + "</TestResults></Log>", 0},
        {"no container: unchanged", kPi + "<TestLog><FirmwareUpgradeLog/></TestLog>", std::nullopt, 0},
        {"container only further down: unchanged", "<TestLog><Other><TestResults/></Other></TestLog>", std::nullopt, 0},
        {"truncated: unchanged", kPi + "<TestLog><TestResults>" + kRecord, std::nullopt, -1},
        {"not XML: unchanged", "this is not a log\n", std::nullopt, -1},
        {"no document element: unchanged", kPi + "\n", std::nullopt, -1},
        {"blanks only: unchanged", "  \r\n", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        fs::remove(m_Path);
        // Asks whether a text was given, not whether it is empty: the "empty file" case has to
        // create a file of length zero, unlike "no file".
        if (c.m_Before)
            WriteFile(m_Path, *c.m_Before);
        CTestSuite suite;
        SuiteA(suite);
        EXPECT_EQ(LogTestResults(m_Path, suite, kDut), c.m_Result);
        // Without an m_After the expected text is m_Before itself, which is how the unchanged
        // cases are checked.
        EXPECT_EQ(ReadFile(m_Path), c.m_After ? *c.m_After : c.m_Before.value_or(""));
        EXPECT_EQ(fs::exists(m_Path), c.m_Before || c.m_After);
        EXPECT_EQ(FilesInFolder(), c.m_Before || c.m_After ? 1u : 0u) << "no temporary file stays behind";
    }

    // A path that cannot be read as a file.
    fs::remove(m_Path);
    // A directory at the log's path cannot be read as a file whatever rights the test runs with;
    // file permissions would not stop root.
    fs::create_directory(m_Path);
    CTestSuite suite;
    SuiteA(suite);
    EXPECT_EQ(LogTestResults(m_Path, suite, kDut), -1);
    EXPECT_TRUE(fs::is_directory(m_Path));
    EXPECT_EQ(LogTestResults("", suite, kDut), -1);
}

// Both writers on one file, in either order: each appends into its own container only.
TEST_F(ResultLog, SharesTheFileWithTheUpgradeLog)
{
    FakeProgrammingPorts ports;
    // The module takes its log path from the settings, so this points it at the same file
    // LogTestResults gets below.
    ports.settings.LogFile = m_Path.string();
    ports.settings.ResultLogging = 1;
    testclock::FakeClock clock;
    CProgrammingModule module(ports.Ports(), clock);
    const CDutLogRecord entry("PreFirmwareUpgradeParameter", "02:e3:d7:00:12:34", "v1");
    const std::string entryXml = std::string("<PreFirmwareUpgradeParameter xmlns:Dyx=\"") + kDyxNamespace
        + "\"><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress><DutFWVersion>v1</DutFWVersion>"
          "</PreFirmwareUpgradeParameter>";

    ASSERT_EQ(module.LogUpgradeResult(entry.GetEntryName(), &entry), 0);
    // The upgrade log writes an empty TestResults container as well. Without it the LogTestResults
    // calls below would return 0 and store nothing.
    ASSERT_EQ(ReadFile(m_Path), kPi + "<TestLog><TestResults/><FirmwareUpgradeLog>" + entryXml
                                    + "</FirmwareUpgradeLog></TestLog>")
        << "the upgrade log began the file";
    CTestSuite suite;
    SuiteA(suite);
    EXPECT_EQ(LogTestResults(m_Path, suite, kDut), 0);
    ASSERT_EQ(module.LogUpgradeResult(entry.GetEntryName(), &entry), 0);
    EXPECT_EQ(LogTestResults(m_Path, suite, kDut), 0);
    // The appends ran entry, record, entry, record, yet the file groups them by container, two of
    // each, in the order they were made within it.
    EXPECT_EQ(ReadFile(m_Path), kPi + "<TestLog><TestResults>" + kRecord + kRecord
                                    + "</TestResults><FirmwareUpgradeLog>" + entryXml + entryXml
                                    + "</FirmwareUpgradeLog></TestLog>");
}

// Names and last PHY rate of the atoms the file's only record lists, and its verdict.
struct Logged {
    std::string m_Verdict;
    std::vector<std::string> m_Atoms;
    std::string m_LastPhyRate;
};

// Works only on a log holding exactly one record, so callers remove the file before they write. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value.
Logged ReadRecord(const fs::path& path)
{
    CXmlDocument doc;
    EXPECT_TRUE(doc.Load(path)) << doc.GetLastError();
    const pugi::xml_node results = doc.GetRoot().child("TestResults");
    // One record is six sibling elements, Name to TestAtoms, directly in the container; a second
    // record would make twelve.
    EXPECT_EQ(CountChildren(results), 6u);
    Logged logged;
    logged.m_Verdict = GetNodeText(results.child("TestResult"));
    for (pugi::xml_node atom : results.child("TestAtoms").children()) {
        logged.m_Atoms.push_back(GetNodeText(atom.child("Name")));
        // Overwritten for each atom, so the last one's rate remains; with no atoms it stays empty,
        // as the "no atoms" case expects.
        logged.m_LastPhyRate = GetNodeText(atom.child("PhyRate"));
    }
    return logged;
}

// The list ends with the first atom that was cancelled or in error, and also with the first failed
// one unless OnFail is CONTINUE. That last atom is itself listed.
TEST_F(ResultLog, AtomsListedUpToTheOneThatEndedTheCycle)
{
    using enum TEST_OUTCOME;
    // Rates start at 100 and go up by one per atom, so the last rate shows where the list ended:
    // PASS, FAIL, NOT_RUN under STOP lists two atoms and ends at 101. A cancelled atom is expected
    // with 65535 instead.
    struct Case {
        const char* m_What;
        std::uint32_t m_OnFail;
        TEST_OUTCOME m_Suite;
        std::vector<TEST_OUTCOME> m_Atoms;
        const char* m_Verdict;
        std::size_t m_Listed;
        const char* m_LastPhyRate;
    } cases[] = {
        {"CONTINUE lists every atom", kOnFailContinue, FAIL, {PASS, FAIL, PASS}, "FAIL", 3, "102"},
        {"STOP ends at the first failed atom", kOnFailStop, FAIL, {PASS, FAIL, NOT_RUN}, "FAIL", 2, "101"},
        {"any other OnFail stops as STOP does", kOnFailOther, FAIL, {FAIL, NOT_RUN, NOT_RUN}, "FAIL", 1, "100"},
        {"ERROR ends the list under CONTINUE", kOnFailContinue, ERROR, {PASS, ERROR, PASS}, "ERROR", 2, "101"},
        {"cancelled in the first run", kOnFailContinue, CANCELLED, {PASS, CANCELLED, NOT_RUN}, "CANCELLED", 2,
         "65535"},
        {"cancelled in the first atom", kOnFailStop, CANCELLED, {CANCELLED, NOT_RUN}, "CANCELLED", 1, "65535"},
        {"every atom passed under STOP", kOnFailStop, PASS, {PASS, PASS, PASS}, "PASS", 3, "102"},
        {"no atoms", kOnFailStop, PASS, {}, "PASS", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        fs::remove(m_Path);
        CTestSuite suite;
        FillSuite(suite, "S", c.m_OnFail, c.m_Suite, c.m_Atoms);
        ASSERT_EQ(LogTestResults(m_Path, suite, kDut), 0);
        const Logged logged = ReadRecord(m_Path);
        EXPECT_EQ(logged.m_Verdict, c.m_Verdict);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.m_Listed; ++i)
            expected.push_back("Atom " + std::to_string(i + 1));
        EXPECT_EQ(logged.m_Atoms, expected);
        EXPECT_EQ(logged.m_LastPhyRate, c.m_LastPhyRate);
    }
    CTestSuite suite;
    FillSuite(suite, "S", kOnFailStop, TEST_OUTCOME::PASS, {});
    fs::remove(m_Path);
    ASSERT_EQ(LogTestResults(m_Path, suite, kDut), 0);
    // Looks at the raw text because a parsed document does not tell an empty-element tag from an
    // opening and closing pair.
    EXPECT_NE(ReadFile(m_Path).find("<TestAtoms/>"), std::string::npos);
}

TEST_F(ResultLog, TimesAreLocalTimeDayFirst)
{
    // The zones move the day as well as the hour: 02:00 UTC on 1 January is 21:00 on 31 December
    // under EST5. The Central European zone adds two hours in July and one in December.
    // Milliseconds have at least two digits, so 5 is written 05 and 999 stays 999.
    struct Case {
        const char* m_Zone;
        platform::SystemTime m_Time;
        const char* m_Text;
    } cases[] = {
        {"UTC0", sys_days{year{2024} / 3 / 7} + hours(13) + minutes(5) + seconds(9) + milliseconds(42),
         "07/03/2024 13:05:09:42"},
        {"EST5", sys_days{year{2024} / 3 / 7} + hours(13) + minutes(5) + seconds(9) + milliseconds(42),
         "07/03/2024 08:05:09:42"},
        {"EST5", sys_days{year{2024} / 1 / 1} + hours(2), "31/12/2023 21:00:00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{year{2024} / 7 / 1} + milliseconds(5), "01/07/2024 02:00:00:05"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{year{2024} / 12 / 31} + hours(22) + minutes(59) + seconds(59)
                                           + milliseconds(999),
         "31/12/2024 23:59:59:999"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.m_Zone);
        EXPECT_EQ(FormatResultTime(ToFileTime(c.m_Time)), c.m_Text) << c.m_Zone;
    }

    // The record's times go through the same conversion.
    ScopedTimeZone zone("EST5");
    CTestSuite suite;
    SuiteA(suite);
    // The suite's 12:00 UTC has to appear as 07:00, five hours earlier, which shows that the
    // record does not bypass the local conversion.
    ASSERT_EQ(LogTestResults(m_Path, suite, kDut), 0);
    const std::string text = ReadFile(m_Path);
    EXPECT_NE(text.find("<StartTime>07/03/2024 07:00:00:00</StartTime><StopTime>07/03/2024 07:01:00:500</StopTime>"),
              std::string::npos)
        << text;
}

// FILETIME reaches from 1601 far past the system clock's 1677 to 2262: every value is written
// as it is, in local time.
TEST_F(ResultLog, TimesBeyondTheSystemClockAreWrittenAsTheyAre)
{
    // 29 February 2400, 01:02:03.004 UTC, in 100-ns ticks since 1601.
    const auto sinceFirst = sys_days{year{2400} / 2 / 29} - sys_days{year{1601} / 1 / 1} + hours(1) + minutes(2)
        + seconds(3) + milliseconds(4);
    // One millisecond is 10,000 ticks of 100 ns. The sum is counted in milliseconds because some
    // 799 years in nanoseconds would overflow a signed 64-bit count.
    const FILETIME leapDay2400 = static_cast<FILETIME>(duration_cast<milliseconds>(sinceFirst).count()) * 10'000;
    // All 64 bits set is about 58,455 years of ticks, which added to 1601 gives the year 60056
    // expected below.
    const FILETIME largest = ~FILETIME{0};
    const FILETIME largestSigned = largest >> 1;  // where the Windows conversions stop
    // Covers both ends of the range. Zero under EST5 falls back into 1600, before the first year
    // FILETIME counts from. Parts of a millisecond are cut off, not rounded: 9,999 ticks still
    // give 00 and 10,000 give 01. Summer time applies in the far years too, so the largest value
    // moves from 05:36 to 07:36 in the Central European zone.
    struct Case {
        const char* m_Zone;
        FILETIME m_Time;
        const char* m_Text;
    } cases[] = {
        {"UTC0", 0, "01/01/1601 00:00:00:00"},
        {"EST5", 0, "31/12/1600 19:00:00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0, "01/01/1601 01:00:00:00"},
        {"UTC0", 9'999, "01/01/1601 00:00:00:00"},
        {"UTC0", 10'000, "01/01/1601 00:00:00:01"},
        {"UTC0", leapDay2400, "29/02/2400 01:02:03:04"},
        {"EST5", leapDay2400, "28/02/2400 20:02:03:04"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", leapDay2400, "29/02/2400 02:02:03:04"},
        {"UTC0", largestSigned, "14/09/30828 02:48:05:477"},
        {"UTC0", largest, "28/05/60056 05:36:10:955"},
        {"EST5", largest, "28/05/60056 00:36:10:955"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", largest, "28/05/60056 07:36:10:955"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.m_Zone);
        EXPECT_EQ(FormatResultTime(c.m_Time), c.m_Text) << c.m_Zone << " " << c.m_Time;
    }

    // A record's times go the same way.
    CTestSuite suite;
    SuiteA(suite);
    // Replaces the times SuiteA set with the smallest and the largest value, so one record carries
    // both extremes.
    suite.SetStartTime(0);
    suite.SetStopTime(largest);
    ASSERT_EQ(LogTestResults(m_Path, suite, kDut), 0);
    EXPECT_NE(ReadFile(m_Path).find("<StartTime>01/01/1601 00:00:00:00</StartTime>"
                                    "<StopTime>28/05/60056 05:36:10:955</StopTime>"),
              std::string::npos);
}

// A fatal-error sink that first says whether a file is there ("no log" or "a log"), then
// shows the error through the sink before it.
class SaysWhetherItExists final : public platform::IFatalErrorSink {
public:
    SaysWhetherItExists(fs::path file, std::shared_ptr<platform::IFatalErrorSink> next)
        : m_File(std::move(file)), m_Next(std::move(next))
    {
    }
    void Show(const std::string& caption, const std::string& message) override
    {
        // Goes to standard error, the stream a death test matches its pattern against, and comes
        // before the error text because the pattern expects "no log" first.
        std::fprintf(stderr, "%s\n", fs::exists(m_File) ? "a log" : "no log");
        m_Next->Show(caption, message);
    }

private:
    fs::path m_File;
    // Shared ownership keeps the earlier sink alive after this one has taken its place.
    std::shared_ptr<platform::IFatalErrorSink> m_Next;
};

// An outcome that cannot be logged, the suite's or a listed atom's, has to be found before the log
// is created; otherwise the child would print "a log" and the pattern would not match.
TEST_F(ResultLog, OutcomeNoRecordHoldsEndsTheProgramBeforeTheFileIsTouched)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using enum TEST_OUTCOME;
    // The messages are regular expressions, hence the escaped parentheses, and the number in them
    // is the offending outcome's value. In the last two cases the suite's outcome is acceptable
    // and an atom's is not.
    struct Case {
        TEST_OUTCOME m_Suite;
        std::vector<TEST_OUTCOME> m_Atoms;
        const char* m_Message;
    } cases[] = {
        {NOT_RUN, {PASS}, "An Invalid Outcome was detected \\(3\\)"},
        {IN_PROGRESS, {PASS}, "An Invalid Outcome was detected \\(4\\)"},
        {static_cast<TEST_OUTCOME>(9), {PASS}, "An Invalid Outcome was detected \\(9\\)"},
        {FAIL, {PASS, IN_PROGRESS}, "An Invalid Outcome was detected \\(4\\)"},
        {PASS, {NOT_RUN}, "An Invalid Outcome was detected \\(3\\)"},
    };
    // The child runs the test again in a folder of its own: its last words say whether its
    // log was written.
    const auto logAndSay = [&](CTestSuite& suite) {
        // The current sink is fetched before the new one is installed, so the new one wraps it.
        // The lambda runs only in the death-test child, which leaves the parent's sink as it was.
        platform::SetFatalErrorSink(std::make_shared<SaysWhetherItExists>(m_Path, platform::GetFatalErrorSink()));
        LogTestResults(m_Path, suite, kDut);
    };
    for (const Case& c : cases) {
        CTestSuite suite;
        // CONTINUE keeps a failed atom from ending the list, so the IN_PROGRESS atom behind a
        // passed one is reached in any case.
        FillSuite(suite, "S", kOnFailContinue, c.m_Suite, c.m_Atoms);
        EXPECT_EXIT(logAndSay(suite), ::testing::ExitedWithCode(platform::kFatalExitCode),
                    std::string("no log(.|\n)*") + c.m_Message);
    }

    // Past the atom that ended the cycle nothing is looked at.
    CTestSuite suite;
    // Under STOP the list ends at the first atom, so the IN_PROGRESS one behind it is never
    // judged. The call runs in the test's own process and has to return normally.
    FillSuite(suite, "S", kOnFailStop, TEST_OUTCOME::FAIL, {TEST_OUTCOME::FAIL, TEST_OUTCOME::IN_PROGRESS});
    EXPECT_EQ(LogTestResults(m_Path, suite, kDut), 0);
}

// A file-size limit that lets the new text start but not finish: -1, the old log whole.
TEST_F(ResultLog, SaveCutShortLeavesTheOldLogWhole)
{
    std::string records;
    for (int i = 0; i < 50; ++i)
        records += kRecord;
    const std::string before = kPi + "<TestLog><TestResults>" + records + "</TestResults><FirmwareUpgradeLog/></TestLog>";
    WriteFile(m_Path, before);

    // The child runs the test again up to here, in a folder of its own: it checks its log
    // itself, removes its folder and says by its exit code which check failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child. The limit is half the old log's size, and it restricts writing only, so the log can
    // still be read back and compared. _Exit runs no destructors, which is why the folder is
    // removed by hand first. Exit code 1 means the append was not refused, 2 that the log changed,
    // 3 that an extra file stayed.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = before.size() / 2;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            CTestSuite suite;
            SuiteA(suite);
            const bool refused = LogTestResults(m_Path, suite, kDut) == -1;
            const bool whole = ReadFile(m_Path) == before;
            const bool alone = FilesInFolder() == 1;  // no temporary file stays behind
            std::error_code ec;
            fs::remove_all(m_Folder, ec);
            std::_Exit(!refused ? 1 : !whole ? 2 : !alone ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    // The limit held only in the child, and the child worked on another folder, so here the same
    // append onto the same 50 records has to succeed.
    CTestSuite suite;
    SuiteA(suite);
    EXPECT_EQ(LogTestResults(m_Path, suite, kDut), 0);
    EXPECT_EQ(ReadFile(m_Path), kPi + "<TestLog><TestResults>" + records + kRecord
                                    + "</TestResults><FirmwareUpgradeLog/></TestLog>");
}

}  // namespace
