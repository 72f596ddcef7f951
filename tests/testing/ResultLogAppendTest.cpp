// Appends that do not rewrite the log: the station's writer against the whole-file writer on
// the same sequences of appends and other programs' changes, byte for byte; appends cut short;
// the journal of an append a crash cut short, rolled back; two threads appending in turn.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dyx/programming/logs/ResultLogEdges.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/testing/TestResultLog.h"
#include "support/process/FatalCleanup.h"
#include "testing/ResultLogTestSupport.h"

namespace fs = std::filesystem;
using namespace resultlog;

namespace {

const CMAC_ADDR kDut{std::string_view(kMac)};

std::uint64_t InodeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// A personalisation's entry whose version text is `version`.
ResultLogNodes EntryNodes(const std::string& version)
{
    const CDutLogRecord record("PostDevicePersonalizationParameters", "07/03/2024 13:05:09:42", kMac,
                               "689f074b-8b0275a2-710b2b81-79bb36c4", "50d3e493-3f855b70-40784df8-15aa8db7",
                               version);
    return UpgradeNodes(record.GetEntryName(), record);
}

// A cycle's record whose suite is named `name`.
ResultLogNodes RecordNodes(const std::string& name)
{
    CTestSuite suite;
    FillSuite(suite, name, kOnFailStop, TEST_OUTCOME::FAIL, {TEST_OUTCOME::PASS, TEST_OUTCOME::FAIL});
    return TestRecordNodes(suite, kDut);
}

// The length of the text `nodes` is written as.
std::size_t NodesLength(const ResultLogNodes& nodes)
{
    CXmlDocument doc;
    return KeepTextsExact(doc.SerializeNode(nodes(doc))).size();
}

class ResultLogAppend : public ::testing::Test {
protected:
    ResultLogAppend()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-resultlog-append-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
        testsupport::RemoveAtFatalExit(m_Folder);
        m_Log = m_Folder / "TestResultLog.xml";
        m_Reference = m_Folder / "Reference.xml";
    }
    ~ResultLogAppend() override
    {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
        testsupport::ForgetAtFatalExit(m_Folder);
    }

    std::size_t FilesInFolder() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_Folder), fs::directory_iterator()));
    }

    fs::path m_Folder;
    fs::path m_Log;
    fs::path m_Reference;
};

// One step of a sequence: an append, or another program's change made to both files.
struct Step {
    enum Kind { Entry, Record, Change } m_Kind;
    std::string m_Text;  // the entry's version text or the record's suite name
    // Whether the station's append went in place, the file kept.
    bool m_InPlace = false;
    std::function<void(const fs::path&)> m_Change = {};
};

Step Entry(std::string version, bool inPlace) { return {Step::Entry, std::move(version), inPlace}; }
Step Record(std::string name, bool inPlace) { return {Step::Record, std::move(name), inPlace}; }
Step Change(std::function<void(const fs::path&)> change) { return {Step::Change, {}, false, std::move(change)}; }

// Overwrites bytes of the file where it is, its size and modification time kept: what only the
// change time and the station's own mark on the modification time tell apart.
void OverwriteInPlace(const fs::path& path, const std::string& from, const std::string& to)
{
    ASSERT_EQ(from.size(), to.size());
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string text = ReadFile(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

// A log another program might write: declaration in double quotes, indentation, CR LF line
// ends, a document type, comments, attributes, containers spelt otherwise and a trailing
// comment.
const std::string kForeign =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE TestLog>\r\n"
    "<!-- kept by hand -->\r\n"
    "<TestLog station='7'>\r\n"
    "  <testresults>\r\n"
    "    <Name>Old &amp; odd</Name>\r\n"
    "    <Note><![CDATA[a <b> c]]></Note>\r\n"
    "  </testresults>\r\n"
    "  <FIRMWAREUPGRADELOG>\r\n"
    "    <!-- entries below -->\r\n"
    "  </FIRMWAREUPGRADELOG>\r\n"
    "</TestLog>\r\n"
    "<!-- end -->\r\n";

// The same without a comment among the entries, which the check of a log's tail refuses.
const std::string kForeignInPlace =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE TestLog>\r\n"
    "<!-- kept by hand -->\r\n"
    "<TestLog station='7'>\r\n"
    "  <testresults>\r\n"
    "    <Name>Old &amp; odd</Name>\r\n"
    "    <Note><![CDATA[a <b> c]]></Note>\r\n"
    "  </testresults>\r\n"
    "  <FIRMWAREUPGRADELOG>\r\n"
    "    <Entry at=\"1\">\r\n      <DutFWVersion>old</DutFWVersion>\r\n    </Entry>\r\n"
    "  </FIRMWAREUPGRADELOG>\r\n"
    "</TestLog>\r\n"
    "<!-- end -->\r\n";

TEST_F(ResultLogAppend, GrowsAsTheWholeFileWriterWouldWriteIt)
{
    struct Case {
        const char* m_What;
        std::optional<std::string> m_Before;  // none: no file
        std::vector<Step> m_Steps;
        // Whether the log is the whole-file writer's byte for byte, but for blanks between tags
        // and the declaration of a new log.
        bool m_SameBytes = true;
    };
    const std::string stationLog = "<?xml version=\"1.0\"?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>";
    const Case cases[] = {
        {"a new log, both kinds in turn: created, then in place",
         std::nullopt,
         {Entry("v1", false), Record("S1", true), Entry("v2", true), Entry("v3", true), Record("S2", true),
          Record("S3", true), Entry("v4", true)}},
        {"an empty file is a new log", std::string(), {Record("S1", false), Record("S2", true), Entry("v1", true)}},
        {"a log another process of the station wrote: in place from the first append",
         stationLog,
         {Record("S1", true), Entry("v1", true), Record("S2", true)}},
        {"texts the writer escapes or encodes",
         stationLog,
         {Entry("first", true), Entry("a&b<c>d\"e'f", true), Record("x & <y> \"z\"", true),
          Entry("line\r\nbreak\rand\n", true), Record("\t", true), Entry("  ", true),
          Record(" lead and trail ", true), Entry("\xc3\xbcnic\xc3\xb6" "de \xe2\x82\xac", true), Record("]]>", true),
          Entry("--", true), Record("\x01\x1f", true), Entry("", true), Record("", true)}},
        {"a log another program wrote, a comment among its entries: rewritten by the first append, then in place",
         kForeign,
         {Entry("v1", false), Record("S1", true), Entry("v2", true), Record("S2", true)}},
        {"a log another program wrote, comments only outside its entries: in place, its own bytes kept",
         kForeignInPlace,
         {Entry("v1", true), Record("S1", true), Entry("v2", true), Record("S2", true)},
         false},
        {"upgrade entries first in the file: rewritten once, then each kind moves the other's container",
         "<TestLog><FirmwareUpgradeLog/><Other/><TestResults/></TestLog>",
         {Record("S1", false), Entry("v1", true), Record("S2", true), Entry("v2", true)}},
        {"containers written as empty pairs",
         "<TestLog><TestResults></TestResults><FirmwareUpgradeLog></FirmwareUpgradeLog></TestLog>",
         {Entry("v1", true), Record("S1", true), Record("S2", true)},
         false},
        {"the first of two containers",
         "<TestLog><TestResults/><FirmwareUpgradeLog/><TestResults/><FirmwareUpgradeLog/></TestLog>",
         {Entry("v1", false), Record("S1", true), Entry("v2", true)}},
        {"no upgrade container: entries leave the file as it is",
         "<TestLog><TestResults/></TestLog>",
         {Record("S1", false), Entry("v1", true), Record("S2", true), Entry("v2", true)}},
        {"a Latin-1 declaration: the log is read again for every append",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>",
         {Record("caf\xc3\xa9", false), Entry("v1", false), Record("S2", false)}},
        {"another program's changes between appends: the log checked again, in place while it passes",
         stationLog,
         {Entry("v1", true), Record("S1", true),
          Change([](const fs::path& p) { OverwriteInPlace(p, "<Name>S1</Name>", "<Name>T1</Name>"); }),
          Entry("v2", true), Record("S2", true),
          Change([](const fs::path& p) { OverwriteInPlace(p, "</FirmwareUpgradeLog>", "</FirmwareUpgradeLog>"); }),
          Entry("v3", true),
          Change([](const fs::path& p) {
              const fs::path other = p.parent_path() / "other";
              WriteFile(other, ReadFile(p) + "\n");
              fs::rename(other, p);
          }),
          Record("S3", true), Entry("v4", true),
          Change([](const fs::path& p) { WriteFile(p, ReadFile(p) + "<!-- appended -->"); }),
          Record("S4", true),
          Change([](const fs::path& p) { WriteFile(p, ReadFile(p) + "<!-- a -- b -->"); }),
          Entry("v5", true),
          Change([](const fs::path& p) { fs::resize_file(p, 0); }),
          Entry("v6", false), Entry("v7", true), Record("S5", true)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        fs::remove(m_Log);
        fs::remove(m_Reference);
        if (c.m_Before) {
            WriteFile(m_Log, *c.m_Before);
            WriteFile(m_Reference, *c.m_Before);
        }
        for (std::size_t i = 0; i < c.m_Steps.size(); ++i) {
            const Step& step = c.m_Steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.m_Kind == Step::Change) {
                step.m_Change(m_Log);
                step.m_Change(m_Reference);
                continue;
            }
            const bool entry = step.m_Kind == Step::Entry;
            const char* container = entry ? kFirmwareUpgradeContainer : kTestResultsContainer;
            const ResultLogNodes nodes = entry ? EntryNodes(step.m_Text) : RecordNodes(step.m_Text);
            const std::uint64_t inode = InodeOf(m_Log);
            const std::string before = ReadFile(m_Log);
            const ResultLogWrite station = AppendToResultLog(m_Log, container, nodes);
            const ResultLogWrite whole = AppendToResultLogWhole(m_Reference, container, nodes);
            EXPECT_EQ(station.m_Outcome, whole.m_Outcome) << station.m_Reason;
            EXPECT_EQ(station.m_Reason, whole.m_Reason);
            ASSERT_EQ(DocumentText(m_Log), DocumentText(m_Reference));
            EXPECT_EQ(InodeOf(m_Log) == inode, step.m_InPlace);
            if (step.m_InPlace) {
                EXPECT_TRUE(KeptAround(before, ReadFile(m_Log)));
            }
            if (c.m_SameBytes) {
                EXPECT_EQ(WithoutBlanksBetweenTags(ReadFile(m_Log)), WithoutBlanksBetweenTags(ReadFile(m_Reference)));
            }
        }
        EXPECT_EQ(FilesInFolder(), 2u) << "no journal or temporary file stays behind";
    }
}

// A log the station wrote, of `entries` personalisation entries and `records` test records, as
// the whole-file writer writes it.
std::string StationLog(const fs::path& scratch, int records, int entries)
{
    fs::remove(scratch);
    AppendToResultLogWhole(scratch, kFirmwareUpgradeContainer, EntryNodes("first"));
    AppendToResultLogWhole(scratch, kTestResultsContainer, RecordNodes("first"));
    const std::string one = ReadFile(scratch);
    fs::remove(scratch);
    auto between = [&](const std::string& open, const std::string& close) {
        const std::size_t from = one.find(open) + open.size();
        return one.substr(from, one.find(close) - from);
    };
    const std::string record = between("<TestResults>", "</TestResults>");
    const std::string entry = between("<FirmwareUpgradeLog>", "</FirmwareUpgradeLog>");
    std::string text = one.substr(0, one.find("<TestResults>")) + "<TestResults>";
    for (int i = 0; i < records; ++i)
        text += record;
    text += "</TestResults><FirmwareUpgradeLog>";
    for (int i = 0; i < entries; ++i)
        text += entry;
    return text + "</FirmwareUpgradeLog></TestLog>";
}

// The first append to a log this process has not written reads its head and tail only: a log
// that passes the check is appended in place, its own bytes kept; any other goes the whole-file
// way, with its outcome, reason and bytes. A test record also searches the bytes behind the end
// of the results container, an upgrade entry nothing before the upgrade container's end tag.
// Logs longer than the window the head is read in are taken on the check alone; shorter ones
// are parsed too.
TEST_F(ResultLogAppend, TheFirstAppendChecksTheHeadAndTail)
{
    const std::string small = StationLog(m_Folder / "scratch.xml", 2, 3);
    // Past the window the head and the tail are read in.
    const std::string large = StationLog(m_Folder / "scratch.xml", 40, 400);
    ASSERT_GT(large.size(), kLogEdgeWindow);
    auto withoutEnd = [](std::string text, std::size_t n) { return text.substr(0, text.size() - n); };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    auto lastEntryHolds = [&](const std::string& markup) {
        const std::string end = "</FirmwareUpgradeLog>";
        std::string text = large;
        return text.insert(text.rfind(end), "<Note>" + markup + "</Note>");
    };
    struct Case {
        const char* m_What;
        std::string m_Log;
        bool m_InPlace;
        // Where an upgrade entry goes otherwise than a record: it reads nothing before the
        // upgrade container's end tag.
        std::optional<bool> m_EntryInPlace = std::nullopt;
    };
    const Case cases[] = {
        {"station-written, short", small, true},
        {"station-written, one line longer than the window", large, true},
        {"station-written, a byte-order mark and a declaration naming UTF-8",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>" + large.substr(large.find("<TestLog>")), true},
        {"another program's, indented, CR LF, a document type and comments outside the containers",
         kForeignInPlace, true},
        {"another program's, long, indented",
         replaced(large, "><", ">\r\n  <"), true},
        {"comments and blanks after the end", large + "\n<!-- closed by hand -->\n\t<!-- twice -->\n\n", true},
        {"empty containers written as pairs, then a comment",
         "<?xml version=\"1.0\"?><TestLog><TestResults></TestResults><FirmwareUpgradeLog></FirmwareUpgradeLog></TestLog>"
         "<!-- x -->",
         true},
        {"a document element of another case, its end tag alike",
         replaced(large, "TestLog>", "TESTLOG>"), true},
        {"a document element whose end tag differs in case", withoutEnd(large, 10) + "</testlog>", false},
        {"a truncated end", withoutEnd(large, 7), false},
        {"a truncated end, short", withoutEnd(small, 7), false},
        {"the end tags of the containers missing", withoutEnd(large, 31) + "</TestLog>", false},
        {"text after the end", large + "x", false},
        {"a malformed comment after the end", large + "<!-- a -- b -->", false},
        {"a trailing comment longer than the window", large + "<!--" + std::string(kLogEdgeWindow, 'c') + "-->",
         false},
        {"a comment among the entries", lastEntryHolds("<!-- note -->"), false, true},
        {"a CDATA section among the entries hiding the containers' ends",
         lastEntryHolds("<![CDATA[</TestResults><FirmwareUpgradeLog>]]>"), false, true},
        {"the containers' tags nested among the entries",
         lastEntryHolds("<TestResults></TestResults><FirmwareUpgradeLog></FirmwareUpgradeLog>"), false, true},
        {"a stray closing of a comment among the entries", lastEntryHolds("a --> b"), false, true},
        {"an instruction among the entries", lastEntryHolds("<?note x?>"), false, true},
        {"a Latin-1 declaration", replaced(large, "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         false},
        {"a document type with an internal subset", replaced(large, "<TestLog>", "<!DOCTYPE TestLog [<!ENTITY e 'x'>]><TestLog>"),
         false},
        {"upgrade entries before the test results",
         "<TestLog><FirmwareUpgradeLog/><TestResults/></TestLog>", false},
        {"a short log whose first containers are not its last",
         "<TestLog><TestResults></TestResults><FirmwareUpgradeLog/><TestResults></TestResults><FirmwareUpgradeLog/></TestLog>",
         false},
        {"a short log with a second results container behind another element",
         "<TestLog><TestResults><N>1</N></TestResults><FirmwareUpgradeLogs/><TestResults><N>2</N></TestResults>"
         "<FirmwareUpgradeLog><E/></FirmwareUpgradeLog></TestLog>",
         false},
        {"a log that does not parse, short", replaced(small, "<Name>first</Name>", "<Name>first</Nam>"), false},
    };
    for (const Case& c : cases) {
        for (const bool record : {true, false}) {
            SCOPED_TRACE(std::string(c.m_What) + (record ? ", a test record" : ", an upgrade entry"));
            WriteFile(m_Log, c.m_Log);
            WriteFile(m_Reference, c.m_Log);
            const std::uint64_t inode = InodeOf(m_Log);
            const char* container = record ? kTestResultsContainer : kFirmwareUpgradeContainer;
            const ResultLogNodes nodes = record ? RecordNodes("new") : EntryNodes("new");
            const ResultLogWrite station = AppendToResultLog(m_Log, container, nodes);
            const ResultLogWrite whole = AppendToResultLogWhole(m_Reference, container, nodes);
            EXPECT_EQ(station.m_Outcome, whole.m_Outcome) << station.m_Reason;
            EXPECT_EQ(station.m_Reason, whole.m_Reason);
            const std::string after = ReadFile(m_Log);
            if (record ? c.m_InPlace : c.m_EntryInPlace.value_or(c.m_InPlace)) {
                EXPECT_EQ(station.m_Outcome, ResultLogOutcome::Appended) << station.m_Reason;
                EXPECT_EQ(InodeOf(m_Log), inode);
                EXPECT_TRUE(KeptAround(c.m_Log, after));
                EXPECT_EQ(DocumentText(m_Log), DocumentText(m_Reference));
            } else {
                EXPECT_EQ(after, ReadFile(m_Reference));
            }
            EXPECT_EQ(FilesInFolder(), 2u) << "no journal or temporary file stays behind";
        }
    }
}

// One run of a long sequence: `m_Count` entries or records, or another program's change.
struct Appends {
    enum Kind { Entries, Records, Change } m_Kind;
    int m_Count = 0;
    std::function<void(const fs::path&)> m_Change = {};
};

// Another program reads the log and writes it back indented, blanks between all its elements.
void RewriteIndented(const fs::path& path)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str(), kXmlParseOptions));
    ASSERT_TRUE(doc.save_file(path.c_str(), "  ", pugi::format_indent | pugi::format_no_declaration));
}

// Records between the blanks a move left before </TestResults>: after every append the log reads
// as the whole-file writer's, its bytes the same but for blanks between tags; records mostly go
// into the blanks, the file's length kept, and move the entries behind them only now and then.
TEST_F(ResultLogAppend, RecordsGoIntoTheBlanksTheDocumentKept)
{
    struct Case {
        const char* m_What;
        std::vector<Appends> m_Runs;
        int m_MostMoves;  // records that moved the entries
        // Whether the bytes are the whole-file writer's but for blanks between tags (another
        // program's writer may write an empty element otherwise).
        bool m_SameBytes = true;
    };
    const Case cases[] = {
        {"records", {{Appends::Records, 60}}, 8},
        {"records and entries in turn",
         {{Appends::Records, 5}, {Appends::Entries, 40}, {Appends::Records, 30}, {Appends::Entries, 1},
          {Appends::Records, 30}},
         10},
        {"rewritten by the whole-file writer in between",
         {{Appends::Records, 10},
          {Appends::Change, 0, [](const fs::path& p) { AppendToResultLogWhole(p, kTestResultsContainer, nullptr); }},
          {Appends::Records, 20}},
         6},
        {"rewritten indented by another program in between",
         {{Appends::Records, 10}, {Appends::Change, 0, RewriteIndented}, {Appends::Records, 20},
          {Appends::Entries, 3}, {Appends::Records, 5}},
         8, false},
        {"another program's comment written over the blanks",
         {{Appends::Records, 3},
          {Appends::Change, 0, [](const fs::path& p) {
               // Over the last blanks before the end tag where there are some (the station's
               // log), else put in (the whole-file writer's).
               const std::string comment = "<!--here-->";
               const std::string text = ReadFile(p);
               const std::size_t end = text.find("</TestResults>");
               const bool blanks = text.substr(end - comment.size(), comment.size()) == std::string(comment.size(), ' ');
               WriteFile(p, text.substr(0, blanks ? end - comment.size() : end) + comment + text.substr(end));
           }},
          {Appends::Records, 10}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        // Entries enough that a record moves some hundred kilobytes.
        WriteFile(m_Log, StationLog(m_Folder / "scratch.xml", 0, 300));
        WriteFile(m_Reference, ReadFile(m_Log));
        int n = 0, intoBlanks = 0, moves = 0;
        for (const Appends& run : c.m_Runs) {
            if (run.m_Kind == Appends::Change) {
                run.m_Change(m_Log);
                run.m_Change(m_Reference);
                continue;
            }
            for (int i = 0; i < run.m_Count; ++i, ++n) {
                SCOPED_TRACE("append " + std::to_string(n));
                const bool record = run.m_Kind == Appends::Records;
                const char* container = record ? kTestResultsContainer : kFirmwareUpgradeContainer;
                const ResultLogNodes nodes = record ? RecordNodes("S" + std::to_string(n)) : EntryNodes("v" + std::to_string(n));
                const std::uintmax_t size = fs::file_size(m_Log);
                const bool room = ReadFile(m_Log).find(std::string(NodesLength(nodes), ' ') + "</TestResults>")
                    != std::string::npos;
                ASSERT_EQ(AppendToResultLog(m_Log, container, nodes).m_Outcome, ResultLogOutcome::Appended);
                AppendToResultLogWhole(m_Reference, container, nodes);
                const std::string text = ReadFile(m_Log);
                ASSERT_EQ(DocumentText(m_Log), DocumentText(m_Reference));
                if (c.m_SameBytes) {
                    ASSERT_EQ(WithoutBlanksBetweenTags(text), WithoutBlanksBetweenTags(ReadFile(m_Reference)));
                }
                if (!record)
                    continue;
                const bool kept = fs::file_size(m_Log) == size;
                EXPECT_TRUE(kept || !room) << "a record with blanks enough before it moved the entries";
                intoBlanks += kept ? 1 : 0;
                moves += kept ? 0 : 1;
            }
        }
        EXPECT_GT(intoBlanks, 0);
        EXPECT_LE(moves, c.m_MostMoves);
        EXPECT_EQ(FilesInFolder(), 2u) << "no journal stays behind";
    }
}

// The station's own entry points take the same way.
TEST_F(ResultLogAppend, TheStationsWritersAppendInPlace)
{
    CTestSuite suite;
    FillCrashSuite(suite, "S");
    ASSERT_EQ(LogTestResults(m_Log, suite, kDut), 0);
    ASSERT_EQ(AppendUpgradeEntry(m_Log, "v1").m_Outcome, ResultLogOutcome::Appended);
    const std::uint64_t inode = InodeOf(m_Log);
    ASSERT_EQ(LogTestResults(m_Log, suite, kDut), 0);
    ASSERT_EQ(AppendUpgradeEntry(m_Log, "v2").m_Outcome, ResultLogOutcome::Appended);
    EXPECT_EQ(InodeOf(m_Log), inode);

    const ResultLogNodes record = TestRecordNodes(suite, kDut);
    AppendToResultLogWhole(m_Reference, kTestResultsContainer, record);
    AppendUpgradeEntry(m_Reference, "v1", true);
    AppendToResultLogWhole(m_Reference, kTestResultsContainer, record);
    AppendUpgradeEntry(m_Reference, "v2", true);
    EXPECT_EQ(WithoutBlanksBetweenTags(ReadFile(m_Log)), WithoutBlanksBetweenTags(ReadFile(m_Reference)));
}

// An in-place append that cannot finish (here a file-size limit lets the journal be written but
// not the grown log): the log as it was, no journal, the reason; the next append goes in.
TEST_F(ResultLogAppend, AnAppendCutShortLeavesTheLogAsItWas)
{
    const std::string start = "<?xml version=\"1.0\"?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>";
    WriteFile(m_Log, start);
    WriteFile(m_Reference, start);
    auto both = [&](const char* container, const ResultLogNodes& nodes) {
        const ResultLogWrite station = AppendToResultLog(m_Log, container, nodes);
        EXPECT_EQ(station.m_Outcome, ResultLogOutcome::Appended) << station.m_Reason;
        AppendToResultLogWhole(m_Reference, container, nodes);
    };
    both(kFirmwareUpgradeContainer, EntryNodes("v1"));
    both(kTestResultsContainer, RecordNodes("S1"));

    for (const char* container : {kFirmwareUpgradeContainer, kTestResultsContainer}) {
        SCOPED_TRACE(container);
        const std::string before = ReadFile(m_Log);
        const ResultLogNodes nodes = EntryNodes("never");
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = before.size() + 10;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const ResultLogWrite written = AppendToResultLog(
            m_Log, container, container == kTestResultsContainer ? RecordNodes("never") : nodes);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(written.m_Outcome, ResultLogOutcome::NotWritten);
        EXPECT_EQ(written.m_Reason, "File too large");
        EXPECT_EQ(ReadFile(m_Log), before);
        EXPECT_EQ(FilesInFolder(), 2u) << "no journal stays behind";
    }
    both(kFirmwareUpgradeContainer, EntryNodes("v2"));
    both(kTestResultsContainer, RecordNodes("S2"));
    EXPECT_EQ(ReadFile(m_Log), ReadFile(m_Reference));
}

// The next append finds the journal of one a crash cut short: rolled back first, the log as it
// was before that append, then appended to.
TEST_F(ResultLogAppend, TheNextAppendRollsBackOneACrashCutShort)
{
    const std::string start = "<?xml version=\"1.0\"?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>";
    WriteFile(m_Log, start);
    WriteFile(m_Reference, start);
    ASSERT_EQ(AppendToResultLog(m_Log, kFirmwareUpgradeContainer, EntryNodes("v1")).m_Outcome,
              ResultLogOutcome::Appended);
    AppendToResultLogWhole(m_Reference, kFirmwareUpgradeContainer, EntryNodes("v1"));
    const std::string before = ReadFile(m_Log);

    // What a kill halfway through the in-place write of the next entry leaves.
    const std::size_t at = before.find("</FirmwareUpgradeLog>");
    const std::string after = before.substr(0, at) + "<Cut>half written</Cut>" + before.substr(at);
    std::string reason;
    const std::optional<platform::FileStamp> stamp = platform::EditableFile::Open(m_Log, reason)->Stamp();
    ASSERT_TRUE(stamp);
    ASSERT_EQ(platform::WriteSpliceJournal(platform::SpliceJournalPath(m_Log), *stamp, at, after.size(),
                                           before.substr(at))
                  .m_Status,
              platform::SpliceStatus::Done);
    WriteFile(m_Log, after.substr(0, at + 12) + before.substr(at + 12));

    ASSERT_EQ(AppendToResultLog(m_Log, kTestResultsContainer, RecordNodes("S1")).m_Outcome,
              ResultLogOutcome::Appended);
    AppendToResultLogWhole(m_Reference, kTestResultsContainer, RecordNodes("S1"));
    EXPECT_EQ(ReadFile(m_Log), ReadFile(m_Reference));
    EXPECT_FALSE(fs::exists(platform::SpliceJournalPath(m_Log)));

    // A journal that cannot be read stops every append, the log untouched.
    fs::create_directory(platform::SpliceJournalPath(m_Log));
    const std::string held = ReadFile(m_Log);
    const ResultLogWrite stopped = AppendToResultLog(m_Log, kTestResultsContainer, RecordNodes("S2"));
    EXPECT_EQ(stopped.m_Outcome, ResultLogOutcome::NotWritten);
    EXPECT_EQ(stopped.m_Reason, "the journal of an interrupted write cannot be applied: The journal "
                                    + platform::SpliceJournalPath(m_Log).string() + " is not a file");
    EXPECT_EQ(ReadFile(m_Log), held);
    EXPECT_EQ(RecoverResultLog(m_Log).m_Status, platform::RollBackStatus::Failed);
}

// The upgrade log on the executive's thread and the test results on another take turns on one
// file: the log as the same appends one after the other make it.
TEST_F(ResultLogAppend, TwoThreadsAppendInTurn)
{
    const std::string start = "<?xml version=\"1.0\"?><TestLog><TestResults/><FirmwareUpgradeLog/></TestLog>";
    WriteFile(m_Log, start);
    WriteFile(m_Reference, start);
    constexpr int kEach = 40;
    std::thread upgrades([&] {
        for (int i = 0; i < kEach; ++i) {
            const ResultLogNodes entry = EntryNodes("v" + std::to_string(i));
            EXPECT_EQ(AppendToResultLog(m_Log, kFirmwareUpgradeContainer, entry).m_Outcome, ResultLogOutcome::Appended);
        }
    });
    std::thread records([&] {
        for (int i = 0; i < kEach; ++i) {
            CTestSuite suite;
            FillCrashSuite(suite, "S" + std::to_string(i));
            EXPECT_EQ(LogTestResults(m_Log, suite, kDut), 0);
        }
    });
    upgrades.join();
    records.join();
    for (int i = 0; i < kEach; ++i) {
        CTestSuite suite;
        FillCrashSuite(suite, "S" + std::to_string(i));
        AppendToResultLogWhole(m_Reference, kTestResultsContainer, TestRecordNodes(suite, kDut));
        AppendToResultLogWhole(m_Reference, kFirmwareUpgradeContainer, EntryNodes("v" + std::to_string(i)));
    }
    EXPECT_EQ(ReadFile(m_Log), ReadFile(m_Reference));
}

}  // namespace
