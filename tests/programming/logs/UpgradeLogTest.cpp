// The upgrade log: entries appended to the result log file, the file created when missing or
// empty, left byte for byte as it was when it cannot take the entry, and the operator told
// when an entry could not be written.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "common/config/XmlNames.h"
#include "support/clock/FakeClock.h"
#include "support/clock/ScopedTimeZone.h"
#include "support/station/FakeProgrammingPorts.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono;

// 7 March 2024, 13:05:09.042 UTC.
const platform::SystemTime kNow = sys_days{year{2024} / 3 / 7} + hours(13) + minutes(5) + seconds(9) + milliseconds(42);

// The leading space lets this be pasted straight after an element name. In the expected texts only
// the entry element carries the declaration; its children are written without it.
const std::string kNs = std::string(" xmlns:Dyx=\"") + kDyxNamespace + "\"";
// The declaration uses single quotes and has no line break after it. Expected logs are compared
// byte for byte, so a change in how the writer serialises the declaration shows up here first.
const std::string kPi = "<?xml version='1.0'?>";

// One message as the module posted it: the number of its type, its text, and the pause passed
// along with it.
struct Line {
    std::int32_t m_Type;
    std::string m_Text;
    std::uint32_t m_Value;
};

// Result logging on, to the log file of its settings.
class LogExec : public FakeProgrammingPorts {
public:
    LogExec() { settings.ResultLogging = 1; }
    std::vector<Line> m_Lines;
    // Records the message instead of showing it. The tests check the number of recorded lines, so
    // an extra message of any type makes them fail, not just one of the type they look for.
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override
    {
        m_Lines.push_back({TypeValue(type), record.GetText(), pause});
    }
};

using testsupport::ScopedTimeZone;

// Reads in binary so that the comparison is on exact bytes. A file that cannot be opened gives an
// empty string, the same as an empty file, so tests that care about a missing file ask fs::exists
// as well.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the content in place. A file that already exists keeps its permission bits; a new one
// gets those that the umask leaves.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The mask drops the file-type bits and keeps the permissions with the set-id and sticky bits. A
// failed stat gives 0, which matches none of the modes the tests expect.
unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives each test a folder of its own holding nothing but the log, which is what makes counting
// its files a check for leftovers. Member order matters: the module is built from the ports and
// the clock, so both must be declared before it and are destroyed after it.
class UpgradeLog : public ::testing::Test {
protected:
    UpgradeLog()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-upgradelog-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in the buffer, so the string has to
        // be writable and is read only after the call.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
        ::setenv("DYX_DOCUMENTS", m_Folder.c_str(), 1);
        m_Path = m_Folder / "TestResultLog.xml";
        // This runs after m_Module has been constructed, and later tests change the path between
        // calls, so the module has to take the log path from the settings at each call and not
        // keep an early copy.
        m_Exec.settings.LogFile = m_Path.string();
        // Fixes the mask so that the mode checks do not depend on the shell that runs the tests.
        // With 022, a file created as 0640 stays 0640. The destructor puts the old mask back for
        // the rest of the process.
        m_OldMask = ::umask(022);
    }
    ~UpgradeLog() override
    {
        ::umask(m_OldMask);
        std::error_code ec;
        // The error_code form does not report a failed removal by throwing, which would end the
        // process from inside a destructor.
        fs::remove_all(m_Folder, ec);
        ::unsetenv("DYX_DOCUMENTS");
    }

    std::size_t FilesInFolder() const
    {
        // Counts direct entries only; a folder counts as one whatever it holds. The log alone
        // therefore gives 1, and a temporary file or journal beside it would give 2.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_Folder), fs::directory_iterator()));
    }

    // With local time equal to UTC, kNow is stamped as 13:05:09 on any machine, as kFullEntry
    // expects.
    ScopedTimeZone m_Zone{"UTC0"};
    fs::path m_Folder;
    fs::path m_Path;
    LogExec m_Exec;
    // Starting at kNow makes the time stamp in FullRecord a known text.
    testclock::FakeClock m_Clock{{.systemStart = kNow}};
    CProgrammingModule m_Module{m_Exec.Ports(), m_Clock};
    mode_t m_OldMask = 022;
};

// A personalisation's record: every text filled, the time from the module's clock.
CDutLogRecord FullRecord(const CProgrammingModule& module)
{
    // Both keys appear again as hexadecimal text in kFullEntry, and the first group of this one is
    // searched for in the posted lines. Change the three places together.
    CCEncryptionKey dak(std::to_array<std::uint8_t>({0x68, 0x9f, 0x07, 0x4b, 0x8b, 0x02, 0x75, 0xa2, 0x71, 0x0b,
                                                     0x2b, 0x81, 0x79, 0xbb, 0x36, 0xc4}));
    CCEncryptionKey nmk(std::to_array<std::uint8_t>({0x50, 0xd3, 0xe4, 0x93, 0x3f, 0x85, 0x5b, 0x70, 0x40, 0x78,
                                                     0x4d, 0xf8, 0x15, 0xaa, 0x8d, 0xb7}));
    return CDutLogRecord("PostDevicePersonalizationParameters",
                         CDutLogRecord::FormatTimeStamp(module.Clock().SystemNow()), "02:e3:d7:00:12:34",
                         CDutLogRecord::FormatKey(dak), CDutLogRecord::FormatKey(nmk),
                         "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A");
}

// What the writer must produce for FullRecord: fixed child order, no white space between elements,
// and 42 ms written as ":42". It is joined into larger expected logs, so it has no declaration of
// its own.
const std::string kFullEntry =
    "<PostDevicePersonalizationParameters" + kNs + "><TimeStamp>07/03/2024 13:05:09:42</TimeStamp>"
    "<DutMacAddress>02:e3:d7:00:12:34</DutMacAddress><DutDAK>689f074b-8b0275a2-710b2b81-79bb36c4</DutDAK>"
    "<DutNMK>50d3e493-3f855b70-40784df8-15aa8db7</DutNMK>"
    "<DutFWVersion>ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A</DutFWVersion></PostDevicePersonalizationParameters>";

// A log as the test-result writer leaves it: one cycle in TestResults, one earlier entry.
const std::string kTestResults =
    "<TestResults><Name>Suite A</Name><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress>"
    "<StartTime>07/03/2024 12:00:00:00</StartTime><StopTime>07/03/2024 12:01:00:500</StopTime>"
    "<TestResult>PASS</TestResult><TestAtoms><TestAtom RetryOnFail=\"true\" MaxRetries=\"2\"><Name>Atom 1</Name>"
    "<PhyRate>150</PhyRate></TestAtom></TestAtoms></TestResults>";
// Has no time stamp and no keys, so it differs from kFullEntry and shows whether a new entry lands
// after the old one.
const std::string kEarlierEntry = "<PreFirmwareUpgradeParameter" + kNs
    + "><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress><DutFWVersion>old</DutFWVersion>"
      "</PreFirmwareUpgradeParameter>";

// Runs a table of starting files through the same call and checks three things for each: the bytes
// afterwards, that no second file remains, and whether a line was posted.
TEST_F(UpgradeLog, EntriesAppendedCreatedOrLeftAlone)
{
    struct Case {
        const char* m_What;
        std::optional<std::string> m_Before;  // none: no file
        bool m_Full;                          // all five texts, or MAC and version only
        std::optional<std::string> m_After;   // none: byte-identical to m_Before
        const char* m_LineHas;                // a 225 line containing this, or none
    };
    // The first five cases end with the entry written, the next two leave the file alone silently
    // because no container sits directly under the root, and the rest leave it alone and post a
    // line. The last text is built with an explicit length of 83 because it holds a NUL byte;
    // built from the bare literal, the string would end at "a" and test malformed XML instead.
    const Case cases[] = {
        {"no file: the skeleton with the entry", std::nullopt, true,
         kPi + "<TestLog><TestResults/><FirmwareUpgradeLog>" + kFullEntry + "</FirmwareUpgradeLog></TestLog>", nullptr},
        {"a 0-byte file is a missing one", std::string(), true,
         kPi + "<TestLog><TestResults/><FirmwareUpgradeLog>" + kFullEntry + "</FirmwareUpgradeLog></TestLog>", nullptr},
        {"test results in it: appended after the earlier entry, TestResults untouched",
         kPi + "<TestLog>" + kTestResults + "<FirmwareUpgradeLog>" + kEarlierEntry + "</FirmwareUpgradeLog></TestLog>",
         true,
         kPi + "<TestLog>" + kTestResults + "<FirmwareUpgradeLog>" + kEarlierEntry + kFullEntry
             + "</FirmwareUpgradeLog></TestLog>",
         nullptr},
        {"empty texts: only the children that have one", std::nullopt, false,
         kPi + "<TestLog><TestResults/><FirmwareUpgradeLog><PostFirmwareUpgradeParameters" + kNs
             + "><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress><DutFWVersion>v2</DutFWVersion>"
               "</PostFirmwareUpgradeParameters></FirmwareUpgradeLog></TestLog>",
         nullptr},
        {"the container in other letter case, the first of two",
         "<TestLog><firmwareupgradelog/><FirmwareUpgradeLog/></TestLog>", true,
         "<TestLog><firmwareupgradelog>" + kFullEntry + "</firmwareupgradelog><FirmwareUpgradeLog/></TestLog>",
         nullptr},
        {"no container: unchanged and silent", kPi + "<TestLog>" + kTestResults + "</TestLog>", true, std::nullopt,
         nullptr},
        {"a container deeper down is not the container",
         "<TestLog><TestResults><FirmwareUpgradeLog/></TestResults></TestLog>", true, std::nullopt, nullptr},
        {"malformed: unchanged, one line", kPi + "<TestLog>" + kTestResults + "<FirmwareUpgradeLog>", true,
         std::nullopt, "not well-formed XML"},
        {"two roots: unchanged, one line", "<TestLog><FirmwareUpgradeLog/></TestLog><TestLog/>", true, std::nullopt,
         "more than one root element"},
        {"a comment the parser takes though XML forbids it: unchanged, one line",
         "<TestLog><FirmwareUpgradeLog/><!-- a -- b --></TestLog>", true, std::nullopt, "a comment holds \"--\""},
        {"no element at all: unchanged, one line", "<?xml version='1.0'?>\n<!-- nothing -->\n", true, std::nullopt,
         "no root element"},
        {"a reference to NUL, which the parser takes and cuts the text at: unchanged, one line",
         "<TestLog><TestResults><Name>a&#0;b</Name></TestResults><FirmwareUpgradeLog/></TestLog>", true,
         std::nullopt, "a NUL character"},
        {"the same in hexadecimal", "<TestLog><TestResults><Name>a&#x000;b</Name></TestResults><FirmwareUpgradeLog/></TestLog>",
         true, std::nullopt, "a NUL character"},
        {"a NUL byte", std::string("<TestLog><TestResults><Name>a\0b</Name></TestResults><FirmwareUpgradeLog/></TestLog>", 83),
         true, std::nullopt, "a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        // Removing a file that is not there is no error, so this also works for the first case and
        // after one that wrote nothing. Without it, the case with no file would find the log of
        // the case before.
        fs::remove(m_Path);
        m_Exec.m_Lines.clear();
        if (c.m_Before)
            WriteFile(m_Path, *c.m_Before);
        // The three-argument record leaves the time stamp and both keys empty, which is what the
        // case with empty texts needs.
        const CDutLogRecord record = c.m_Full ? FullRecord(m_Module)
                                              : CDutLogRecord("PostFirmwareUpgradeParameters", "02:e3:d7:00:12:34", "v2");

        // The result is 0 even where the file is left alone. Only a null record gives -1 in these
        // tests, so a caller learns of a failed write from the posted line and not from the return
        // value.
        EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);

        // A case without m_After must have m_Before set, since the fallback dereferences it. The
        // case with no file therefore has to state its expected text.
        EXPECT_EQ(ReadFile(m_Path), c.m_After ? *c.m_After : *c.m_Before);
        EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file stays behind";
        if (!c.m_LineHas) {
            // The message after << is evaluated only when the check fails, and then the list has
            // at least one line, so front() is valid there.
            EXPECT_TRUE(m_Exec.m_Lines.empty()) << m_Exec.m_Lines.front().m_Text;
            continue;
        }
        // An assertion rather than an expectation, because front() on an empty list would be
        // undefined. A failure here ends the whole test, so later cases are not run.
        ASSERT_EQ(m_Exec.m_Lines.size(), 1u);
        const Line& line = m_Exec.m_Lines.front();
        EXPECT_EQ(line.m_Type, 225);
        EXPECT_EQ(line.m_Value, 0u);
        // The prefix with the path is the same for each reason; the reason itself is only searched
        // for, so its wording may grow around the expected words.
        EXPECT_TRUE(line.m_Text.starts_with("Result Log " + m_Path.string() + " not written: ")) << line.m_Text;
        EXPECT_NE(line.m_Text.find(c.m_LineHas), std::string::npos) << line.m_Text;
        // The record handed to the failed write did hold this key, so the check shows that the
        // reason text does not quote the entry.
        EXPECT_EQ(line.m_Text.find("689f074b"), std::string::npos) << "no key in a line";
    }
}

// The record carries one entry name and the call another; the name in the call decides the element
// written.
TEST_F(UpgradeLog, TheNameGivenToTheCallNamesTheEntry)
{
    CDutLogRecord record("SomethingElse", "02:e3:d7:00:12:34", "v2");
    ASSERT_EQ(m_Module.LogUpgradeResult("PostFirmwareUpgradeParameter", &record), 0);
    EXPECT_EQ(ReadFile(m_Path), kPi + "<TestLog><TestResults/><FirmwareUpgradeLog><PostFirmwareUpgradeParameter" + kNs
                                    + "><DutMacAddress>02:e3:d7:00:12:34</DutMacAddress><DutFWVersion>v2</DutFWVersion>"
                                      "</PostFirmwareUpgradeParameter></FirmwareUpgradeLog></TestLog>");
    EXPECT_EQ(record.GetEntryName(), "SomethingElse") << "the caller's record is not changed";
    // WriteElement leaves its node in the record it is called on, so an empty element here shows
    // that the caller's record was not the one used for writing. The same record can then be
    // logged again.
    EXPECT_FALSE(record.GetEntryElement());

    // A second entry follows the first.
    ASSERT_EQ(m_Module.LogUpgradeResult("PostFirmwareUpgradeParameter", &record), 0);
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(m_Path));
    // The two entries are identical in name and content and both stay: the writer does not merge
    // or replace duplicates.
    EXPECT_EQ(CountChildren(doc.GetRoot().child("FirmwareUpgradeLog")), 2u);
}

// A null record is turned down with -1, without a line. It is tried first with no file and then
// with a log that would accept an entry, so neither creating nor appending may start before the
// record is checked.
TEST_F(UpgradeLog, NullRecordTouchesNothing)
{
    EXPECT_EQ(m_Module.LogUpgradeResult("PostFirmwareUpgradeParameters", nullptr), -1);
    EXPECT_FALSE(fs::exists(m_Path)) << "no file is created";

    const std::string before = kPi + "<TestLog><FirmwareUpgradeLog/></TestLog>";
    WriteFile(m_Path, before);
    EXPECT_EQ(m_Module.LogUpgradeResult("PostFirmwareUpgradeParameters", nullptr), -1);
    EXPECT_EQ(ReadFile(m_Path), before);
    EXPECT_TRUE(m_Exec.m_Lines.empty());
}

TEST_F(UpgradeLog, FileThatCannotBeCreatedGivesZeroAndNothingWritten)
{
    const CDutLogRecord record = FullRecord(m_Module);
    // The parent folder does not exist. The writer must not create it, and the reason posted is
    // the system's text for a missing path.
    m_Exec.settings.LogFile = (m_Folder / "missing/TestResultLog.xml").string();
    EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_FALSE(fs::exists(m_Folder / "missing"));
    EXPECT_EQ(FilesInFolder(), 0u);
    ASSERT_EQ(m_Exec.m_Lines.size(), 1u);
    EXPECT_EQ(m_Exec.m_Lines[0].m_Text, "Result Log " + m_Exec.settings.LogFile + " not written: No such file or directory");

    // A folder where the log belongs is not a log: left alone.
    m_Exec.m_Lines.clear();
    fs::create_directory(m_Path);
    m_Exec.settings.LogFile = m_Path.string();
    EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_TRUE(fs::is_directory(m_Path));
    // An empty folder shows that no temporary file was put inside it either.
    EXPECT_TRUE(fs::is_empty(m_Path));
    ASSERT_EQ(m_Exec.m_Lines.size(), 1u);
    EXPECT_EQ(m_Exec.m_Lines[0].m_Text, "Result Log " + m_Path.string() + " not written: not a file");

    // No log configured: nothing at all.
    m_Exec.m_Lines.clear();
    // An empty path counts as logging nowhere: the call still returns 0, and unlike the two
    // failures above it posts no line.
    m_Exec.settings.LogFile.clear();
    EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_TRUE(m_Exec.m_Lines.empty());
}

// Makes the write fail through the process's file-size limit, which needs no full disk or special
// rights, then lifts the limit and repeats the call to show that the limit alone was the cause.
TEST_F(UpgradeLog, WriteThatFailsMidwayLeavesTheOldLogWhole)
{
    // A log of some size, and a file-size limit that lets the new text start but not finish.
    std::string entries;
    for (int i = 0; i < 200; ++i)
        entries += kEarlierEntry;
    const std::string before = kPi + "<TestLog>" + kTestResults + "<FirmwareUpgradeLog>" + entries
        + "</FirmwareUpgradeLog></TestLog>";
    WriteFile(m_Path, before);
    const CDutLogRecord record = FullRecord(m_Module);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // EFBIG instead, which the module can report as "File too large".
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The new text
    // is longer than the old one, so it cannot fit into half the old length.
    limited.rlim_cur = before.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only after the limit and the signal handler are back, so that
    // the checks below and any output of the test program to a file run under normal conditions.
    const std::int32_t result = m_Module.LogUpgradeResult(record.GetEntryName(), &record);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(m_Path), before);
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file stays behind";
    ASSERT_EQ(m_Exec.m_Lines.size(), 1u);
    EXPECT_EQ(m_Exec.m_Lines[0].m_Type, 225);
    EXPECT_EQ(m_Exec.m_Lines[0].m_Text, "Result Log " + m_Path.string() + " not written: File too large");

    // Without the limit the same entry goes in.
    m_Exec.m_Lines.clear();
    EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    // The 200 earlier entries are all still there and the new one follows them, so the failed
    // attempt left neither a gap nor a partial entry.
    EXPECT_EQ(ReadFile(m_Path), kPi + "<TestLog>" + kTestResults + "<FirmwareUpgradeLog>" + entries + kFullEntry
                                    + "</FirmwareUpgradeLog></TestLog>");
    EXPECT_TRUE(m_Exec.m_Lines.empty());
}

// The journal of an append a crash cut short must be rolled back before the log is touched;
// one that cannot be leaves the log alone and says so.
TEST_F(UpgradeLog, AJournalThatCannotBeAppliedStopsTheEntryWithALine)
{
    const CDutLogRecord record = FullRecord(m_Module);
    // A first entry puts a valid log in place, so that the refusal below can only come from the
    // journal and not from the log's own content.
    ASSERT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    const std::string before = ReadFile(m_Path);
    const fs::path journal = platform::SpliceJournalPath(m_Path);
    // A folder at the journal's path can be neither read nor applied as a journal, which gives a
    // lasting failure without having to forge journal content.
    fs::create_directory(journal);

    EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_EQ(ReadFile(m_Path), before);
    ASSERT_EQ(m_Exec.m_Lines.size(), 1u);
    EXPECT_EQ(m_Exec.m_Lines[0].m_Type, 225);
    EXPECT_EQ(m_Exec.m_Lines[0].m_Text, "Result Log " + m_Path.string()
                                            + " not written: the journal of an interrupted write cannot be applied: "
                                              "The journal "
                                            + journal.string() + " is not a file");

    // With the obstacle gone the same call succeeds. The log then holds exactly two entries, so
    // the refused one was not kept for later.
    fs::remove(journal);
    m_Exec.m_Lines.clear();
    EXPECT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_EQ(ReadFile(m_Path), kPi + "<TestLog><TestResults/><FirmwareUpgradeLog>" + kFullEntry + kFullEntry
                                    + "</FirmwareUpgradeLog></TestLog>");
    EXPECT_TRUE(m_Exec.m_Lines.empty());
}

// Covers three starts: no file, a filled log, and an empty file. Only the first may receive the
// writer's own mode.
TEST_F(UpgradeLog, NewLogIsPrivateExistingLogKeepsItsMode)
{
    const CDutLogRecord record = FullRecord(m_Module);
    ASSERT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_EQ(ModeOf(m_Path), 0640u) << "a new log holds keys: owner and group only";

    // 0604 differs from the 0640 of a new log and is no usual default, so finding it afterwards
    // means that the mode was kept and not set again by chance.
    ASSERT_EQ(::chmod(m_Path.c_str(), 0604), 0);
    ASSERT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_EQ(ModeOf(m_Path), 0604u) << "the mode the station's owner chose stays";

    // An empty file is replaced by a new document but is not a new file.
    fs::remove(m_Path);
    WriteFile(m_Path, "");
    ASSERT_EQ(::chmod(m_Path.c_str(), 0600), 0);
    ASSERT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    EXPECT_EQ(ModeOf(m_Path), 0600u);
    // Proves that the document was really written; the mode check alone would also pass on an
    // untouched empty file.
    EXPECT_NE(ReadFile(m_Path).find(kFullEntry), std::string::npos);
}

// The text follows the local zone in force at the call. Milliseconds get at least two digits and
// no more padding than that: 5 gives "05", 42 gives "42" and 999 gives "999".
TEST(UpgradeLogTexts, TimeStampIsLocalTimeDayFirst)
{
    // In the POSIX form EST5 lies five hours behind UTC, so 13:05 becomes 08:05. The last case
    // crosses a year: 02:00 on 1 January 2024 becomes 21:00 on 31 December 2023, so the date has
    // to be converted along with the hour.
    struct Case {
        const char* m_Zone;
        platform::SystemTime m_Time;
        const char* m_Text;
    } cases[] = {
        {"UTC0", kNow, "07/03/2024 13:05:09:42"},
        {"EST5", kNow, "07/03/2024 08:05:09:42"},
        {"UTC0", sys_days{year{2025} / 12 / 31} + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
         "31/12/2025 23:59:59:999"},
        {"UTC0", sys_days{year{1999} / 1 / 2} + milliseconds(5), "02/01/1999 00:00:00:05"},
        {"EST5", sys_days{year{2024} / 1 / 1} + hours(2), "31/12/2023 21:00:00:00"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.m_Zone);
        EXPECT_EQ(CDutLogRecord::FormatTimeStamp(c.m_Time), c.m_Text) << c.m_Zone;
    }
}

TEST(UpgradeLogTexts, KeyIsFourGroupsOfLowerCaseHex)
{
    std::array<std::uint8_t, 16> bytes{};
    // Byte i becomes the digit i twice, up to 15 * 0x11 = 0xff, which still fits a byte. A swapped
    // byte, a lost leading zero or an upper-case digit would each show in the text.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 0x11);
    EXPECT_EQ(CDutLogRecord::FormatKey(CCEncryptionKey(bytes)), "00112233-44556677-8899aabb-ccddeeff");
    EXPECT_EQ(CDutLogRecord::FormatKey(CCEncryptionKey()), "00000000-00000000-00000000-00000000");
}

TEST(UpgradeLogRecord, WriteElementBuildsInTheGivenDocumentAndCopiesShareIt)
{
    CXmlDocument doc;
    CDutLogRecord record("Entry", "", "aa:bb", "", "", "v1");
    // Makes the element without attaching it as the root. The node belongs to this document's
    // memory, so the document has to outlive the record's use of it.
    pugi::xml_node entry = record.WriteElement(doc, "Entry");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry.root(), doc.GetDocumentNode()) << "made in the document that is saved";
    EXPECT_FALSE(doc.GetRoot()) << "not placed yet";
    // A pugixml node is a light handle, so copying the record copies the handle and not the
    // element. Both records then name the same node, and placing it through the copy places the
    // one element there is.
    const CDutLogRecord copy = record;
    EXPECT_EQ(copy.GetEntryElement(), entry);
    doc.AppendChild(doc.GetDocumentNode(), copy.GetEntryElement());
    // The time stamp and both keys were empty and leave no child behind. There is no XML
    // declaration, because the document was built here and not from the log's skeleton.
    EXPECT_EQ(doc.Serialize(), "<Entry" + kNs + "><DutMacAddress>aa:bb</DutMacAddress><DutFWVersion>v1</DutFWVersion></Entry>");

    CDutLogRecord empty;
    EXPECT_FALSE(empty.GetEntryElement());
    EXPECT_TRUE(empty.GetMacText().empty());
}

// The same writer serves the test results: their container gets the nodes, and a new log has
// the same skeleton.
TEST_F(UpgradeLog, TestResultsGoThroughTheSameWriter)
{
    // Builds the nodes in the document the writer passes in and returns them in a fragment.
    // Appending a fragment adds its children and not a wrapper, so Name and TestResult end up
    // directly inside the container.
    auto cycle = [](CXmlDocument& doc) {
        pugi::xml_node fragment = doc.CreateDocumentFragment();
        for (const char* name : {"Name", "TestResult"}) {
            pugi::xml_node e = doc.CreateNode(name);
            PutNodeText(e, name[0] == 'N' ? "Suite A" : "PASS");
            doc.AppendChild(fragment, e);
        }
        return fragment;
    };
    // No file exists yet, so this call also has to create the skeleton, including the container
    // that the upgrade entry below goes into.
    ResultLogWrite w = AppendToResultLog(m_Path, kTestResultsContainer, cycle);
    EXPECT_EQ(w.m_Outcome, ResultLogOutcome::Appended) << w.m_Reason;
    const CDutLogRecord record = FullRecord(m_Module);
    ASSERT_EQ(m_Module.LogUpgradeResult(record.GetEntryName(), &record), 0);
    // The lower-case name must still find TestResults: container names are matched without regard
    // to case, and the file keeps its own spelling.
    w = AppendToResultLog(m_Path, "testresults", cycle);
    EXPECT_EQ(w.m_Outcome, ResultLogOutcome::Appended) << w.m_Reason;
    EXPECT_EQ(ReadFile(m_Path), kPi + "<TestLog><TestResults><Name>Suite A</Name><TestResult>PASS</TestResult>"
                                      "<Name>Suite A</Name><TestResult>PASS</TestResult></TestResults>"
                                      "<FirmwareUpgradeLog>" + kFullEntry + "</FirmwareUpgradeLog></TestLog>");
    EXPECT_EQ(ModeOf(m_Path), 0640u);

    const std::string noResults = "<TestLog><FirmwareUpgradeLog/></TestLog>";
    WriteFile(m_Path, noResults);
    // The direct caller gets an outcome of its own for a missing container, so it can tell this
    // from a failed write; LogUpgradeResult passes over the same situation silently.
    EXPECT_EQ(AppendToResultLog(m_Path, kTestResultsContainer, cycle).m_Outcome, ResultLogOutcome::NoContainer);
    EXPECT_EQ(ReadFile(m_Path), noResults);
}

}  // namespace
