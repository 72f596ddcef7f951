/*
 * Tests the handing out of MAC and password records from a tab-separated text file. A take locks
 * the file, refuses it if a MAC stands on two lines, finds the next free line, changes its status
 * from 0 to 1, syncs and closes. Failures give code -2005 and a message, but having no file at all
 * ends the process. The module keeps a resume offset between takes, and a stamp of the checked
 * file spares the full check until the file changes. The files are real; a fake clock, a held lock
 * and a recording file layer make waits and errors repeatable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/executive/macdb/MacDbLine.h"
#include "executive/MacDbTestSupport.h"
#include "platform/files/RecordFile.h"
#include "platform/files/ReplaceFile.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"
#include "support/files/HeldFileLock.h"

using namespace macdbtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Given for an empty file and for one that is used up, and also when the search meets a blank
// line.
constexpr const char* kNoRecords = "No Records Available for Assignment";
// Given for a line with fewer than three fields, with a control byte in them or with too great a
// length; the search does not go past such a line.
constexpr const char* kInvalid = "The MAC Database Record Format is Invalid";

// ---------------------------------------------------------------------------------------
// One line

struct LineCase {
    const char* m_Name;
    std::string m_Line;
    // For Blank and Invalid rows the kind alone is compared, so the columns after it are fillers
    // there.
    MacDbLine::Kind m_Kind;
    // Position of the status within the line, which is where the mark has to go: 2 for a line with
    // two leading tabs.
    std::size_t m_StatusOffset;
    const char* m_Status;
    const char* m_Mac;
    const char* m_Password;
};

TEST(MacDbLine, SplitsAtTabRunsAndDropsTheCarriageReturn)
{
    using K = MacDbLine::Kind;
    // A run of tabs separates like one tab, so missing fields cannot show as empty ones. Blank
    // means nothing but an optional carriage return, while tabs alone are Invalid; the search
    // below treats the two differently. A control byte in the first three fields spoils the line,
    // yet the \x01 behind the third is ignored. The zero byte row passes its length of 7, since
    // the literal would otherwise end at the NUL.
    const LineCase cases[] = {
        {"plain", "0\t02E3D7000101\tPW", K::Record, 0, "0", "02E3D7000101", "PW"},
        {"carriage return dropped", "1\tM\tPW\r", K::Record, 0, "1", "M", "PW"},
        {"leading tabs", "\t\t0\tM\tPW", K::Record, 2, "0", "M", "PW"},
        {"tab runs", "0\t\t\tM\t\tPW\t", K::Record, 0, "0", "M", "PW"},
        {"fields after the third ignored", "0\tM\tPW\tmore\t\x01", K::Record, 0, "0", "M", "PW"},
        {"spaces belong to the field", "0 \tM M\t P W ", K::Record, 0, "0 ", "M M", " P W "},
        {"8-bit text", "0\tM\tP\xE9W", K::Record, 0, "0", "M", "P\xE9W"},
        {"empty", "", K::Blank, 0, "", "", ""},
        {"only a carriage return", "\r", K::Blank, 0, "", "", ""},
        {"only tabs", "\t\t", K::Invalid, 0, "", "", ""},
        {"two fields", "0\tM", K::Invalid, 0, "", "", ""},
        {"two fields and tabs", "0\tM\t\t\r", K::Invalid, 0, "", "", ""},
        {"one field", "0", K::Invalid, 0, "", "", ""},
        {"carriage return inside", "0\tM\tP1\r0\tM2\tP2", K::Invalid, 0, "", "", ""},
        {"zero byte in the password", std::string("0\tM\tP\0W", 7), K::Invalid, 0, "", "", ""},
        {"control byte in the MAC", "0\tM\x7f\tPW", K::Invalid, 0, "", "", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        MacDbLine line = ParseMacDbLine(c.m_Line);
        EXPECT_EQ(line.m_Kind, c.m_Kind);
        if (c.m_Kind != K::Record)
            continue;
        EXPECT_EQ(line.m_StatusOffset, c.m_StatusOffset);
        EXPECT_EQ(line.m_Status, c.m_Status);
        EXPECT_EQ(line.m_MacText, c.m_Mac);
        EXPECT_EQ(line.m_Password, c.m_Password);
    }
}

// ---------------------------------------------------------------------------------------
// Records handed out, call by call

struct Call {
    // Empty error: the call succeeds with this MAC and password.
    std::string m_Mac;
    std::string m_Password;
    // Compared whole with GetErrorMessage().
    std::string m_Error;
};

Call Gives(std::string mac, std::string password) { return Call{std::move(mac), std::move(password), {}}; }
// Leaves MAC and password empty, which is also what a failed call has to hand back.
Call Fails(std::string message) { return Call{{}, {}, std::move(message)}; }

// One file and the calls that a single module makes on it in turn. An empty m_After stands for a
// file that ends as it began, as m_File.
struct DatabaseCase {
    const char* m_Name;
    std::string m_File;
    // Third argument of GetNextRecord(): 1 marks the record as used, 0 only looks it up.
    std::uint32_t m_Mark;
    std::vector<Call> m_Calls;
    // The file after the last call.
    std::string m_After;
};

// Illegal("NULL Address", 1) gives "Illegal MAC Address Detected ( NULL Address ) at Line: 1".
std::string Illegal(const char* check, int line)
{
    return std::string("Illegal MAC Address Detected ( ") + check + " ) at Line: " + std::to_string(line);
}

class MacDatabase : public ::testing::Test {
protected:
    // Must stay ahead of m_Path, whose initializer uses it.
    TempDocuments m_Documents;
    std::string m_Path = m_Documents / "MacDB.db";
};

// Each call changes at most the status byte it marks, from "0" to "1"; a failure or a call
// with mark 0 changes nothing.
void ExpectOnlyTheMarkChanged(const std::string& before, const std::string& after, bool marked)
{
    // Leaves the helper when the sizes differ, because the loop below indexes both strings by the
    // length of the first.
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i])
            changed.push_back(i);
    }
    if (!marked) {
        EXPECT_TRUE(changed.empty()) << changed.size() << " bytes changed";
        return;
    }
    // Also guards the use of changed[0] below.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(before[changed[0]], '0');
    EXPECT_EQ(after[changed[0]], '1');
}

TEST_F(MacDatabase, HandsOutFreeRecordsInOrderAndReportsBadOnes)
{
    // A well-formed free record in all but its length: the password alone has 70000 bytes.
    const std::string longLine = "0\t02E3D7000101\t" + std::string(70000, 'P') + "\r\n";
    const DatabaseCase cases[] = {
        {"used lines skipped, the record after them marked",
         "1\t02E3D7000101\tPW1\r\n1\t02E3D7000102\tPW2\r\n0\t02E3D7000103\tPW3\r\n0\t02:E3:D7:00:01:04\tPW4\r\n",
         1,
         {Gives("02E3D7000103", "PW3"), Gives("02:E3:D7:00:01:04", "PW4"), Fails(kNoRecords)},
         "1\t02E3D7000101\tPW1\r\n1\t02E3D7000102\tPW2\r\n1\t02E3D7000103\tPW3\r\n1\t02:E3:D7:00:01:04\tPW4\r\n"},
        {"broadcast on line 5, reported at line 5 on every call",
         "1\tA1\tP\r\n1\tA2\tP\r\n1\tA3\tP\r\n1\tA4\tP\r\n0\tFF:FF:FF:FF:FF:FF\tP5\r\n0\t02E3D7000106\tP6\r\n",
         1,
         {Fails(Illegal("BROADCAST Address", 5)), Fails(Illegal("BROADCAST Address", 5))},
         "1\tA1\tP\r\n1\tA2\tP\r\n1\tA3\tP\r\n1\tA4\tP\r\n0\tFF:FF:FF:FF:FF:FF\tP5\r\n0\t02E3D7000106\tP6\r\n"},
        {"multicast", "0\t03:00:00:00:00:01\tP\r\n", 1, {Fails(Illegal("MULTICAST Address", 1))}, ""},
        {"all-zero", "0\t000000000000\tP\r\n", 1, {Fails(Illegal("NULL Address", 1))}, ""},
        {"MAC text that does not parse", "1\tx\tP\r\n0\t02:E3:D7:00:01\tP\r\n", 1,
         {Fails(Illegal("INVALID Address", 2)), Fails(Illegal("INVALID Address", 2))}, ""},
        {"line feeds only", "0\t02E3D7000101\tPW1\n0\t02E3D7000102\tPW2\n", 1,
         {Gives("02E3D7000101", "PW1"), Gives("02E3D7000102", "PW2"), Fails(kNoRecords)},
         "1\t02E3D7000101\tPW1\n1\t02E3D7000102\tPW2\n"},
        {"leading tabs and tab runs; the status itself is marked",
         "\t\t0\t02E3D7000101\tPW1\r\n\t0\t\t02E3D7000102\t\t\tPW2\textra\r\n", 1,
         {Gives("02E3D7000101", "PW1"), Gives("02E3D7000102", "PW2"), Fails(kNoRecords)},
         "\t\t1\t02E3D7000101\tPW1\r\n\t1\t\t02E3D7000102\t\t\tPW2\textra\r\n"},
        {"blank line before the next free record", "1\tA\tP\r\n\r\n0\t02E3D7000102\tP2\r\n", 1,
         {Fails(kNoRecords), Fails(kNoRecords)}, ""},
        {"short line stops the search on every call", "1\tA\tP\r\n0\t02E3D7000102\r\n0\t02E3D7000103\tP3\r\n", 1,
         {Fails(kInvalid), Fails(kInvalid)}, ""},
        {"line of tabs only", "\t\t\r\n0\t02E3D7000101\tP\r\n", 1, {Fails(kInvalid)}, ""},
        {"line ends in carriage returns only", "0\t02E3D7000101\tP1\r0\t02E3D7000102\tP2\r", 1, {Fails(kInvalid)}, ""},
        {"over-long line", longLine, 1, {Fails(kInvalid)}, ""},
        {"empty file", "", 1, {Fails(kNoRecords)}, ""},
        {"last line without its line end", "1\tA\tP\r\n0\t02E3D7000102\tP2", 1,
         {Gives("02E3D7000102", "P2"), Fails(kNoRecords)}, "1\tA\tP\r\n1\t02E3D7000102\tP2"},
        {"a status other than exactly 0 is used", "00\t02E3D7000101\tP1\r\n0\t02E3D7000102\tP2\r\n", 1,
         {Gives("02E3D7000102", "P2")}, "00\t02E3D7000101\tP1\r\n1\t02E3D7000102\tP2\r\n"},
        {"mark 0 writes nothing and finds the same record again",
         "0\t02E3D7000101\tP1\r\n0\t02E3D7000102\tP2\r\n", 0,
         {Gives("02E3D7000101", "P1"), Gives("02E3D7000101", "P1")},
         "0\t02E3D7000101\tP1\r\n0\t02E3D7000102\tP2\r\n"},
    };
    for (const DatabaseCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        WriteFile(m_Path, c.m_File);
        // Each row gets its own module, since the resume offset lasts from call to call.
        CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
        for (std::size_t i = 0; i < c.m_Calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            const Call& call = c.m_Calls[i];
            // Read anew for each call, so the comparison below sees the change of this call alone.
            const std::string before = ReadFile(m_Path);
            // The stale text shows that a failing call clears both strings; otherwise a caller
            // could go on with the record before.
            std::string result[2] = {"stale", "stale"};
            std::int32_t code = module.GetNextRecord(result, m_Path, c.m_Mark);
            if (call.m_Error.empty()) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(result[0], call.m_Mac);
                EXPECT_EQ(result[1], call.m_Password);
                EXPECT_EQ(module.GetErrorCode(), 0);
                EXPECT_EQ(module.GetErrorMessage(), "");
            } else {
                // The code is the same for each kind of failure in the table; the message tells
                // them apart.
                EXPECT_EQ(code, -2005);
                EXPECT_EQ(result[0], "");
                EXPECT_EQ(result[1], "");
                EXPECT_EQ(module.GetErrorCode(), -2005);
                EXPECT_EQ(module.GetErrorMessage(), call.m_Error);
            }
            EXPECT_TRUE(module.IsClosed()) << "the file is open only during a call";
            // A mark is due only when a record was handed out and the mark argument is not 0.
            ExpectOnlyTheMarkChanged(before, ReadFile(m_Path), call.m_Error.empty() && c.m_Mark != 0);
        }
        EXPECT_EQ(ReadFile(m_Path), c.m_After.empty() ? c.m_File : c.m_After);
    }
}

TEST_F(MacDatabase, TheSearchResumesAtTheLineAfterTheLastRecordHandedOut)
{
    const std::string lines[] = {"1\t02E3D7000101\tPW1\r\n", "1\t02E3D7000102\tPW2\r\n", "0\t02E3D7000103\tPW3\r\n",
                                 "0\t02E3D7000104\tPW4\r\n"};
    WriteFile(m_Path, lines[0] + lines[1] + lines[2] + lines[3]);
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(module.GetResumeOffset(), lines[0].size() + lines[1].size() + lines[2].size());
    // The line number is that of the record handed out, while the offset already points at the
    // line behind it.
    EXPECT_EQ(module.GetLineNumber(), 3u);

    // Freeing an earlier record by hand does not send the search back: it goes on at line 4.
    WriteFile(m_Path, "0" + ReadFile(m_Path).substr(1));
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], "02E3D7000104");

    // Recreated or closed, a module starts again at the top and finds the first free record.
    CDatabaseModule recreated(platform::SystemRecordFiles(), platform::DefaultClock());
    ASSERT_EQ(recreated.GetNextRecord(result, m_Path, 0), 0);
    EXPECT_EQ(result[0], "02E3D7000101");
    // Close() drops the resume position. The closing of the file at the end of each call does not,
    // although IsClosed() is true after that as well.
    module.Close();
    EXPECT_EQ(module.GetResumeOffset(), 0u);
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], "02E3D7000101");
}

TEST_F(MacDatabase, RebuiltFileIsSearchedFromItsTop)
{
    WriteFile(m_Path, GeneratedDatabase(4));
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    // Two takes put the resume offset behind the second line, a place that means nothing in the
    // files written below.
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    ASSERT_EQ(result[0], RecordMac(1));

    // Replaced by rename: another file, whose second line starts elsewhere.
    const std::string rebuilt = "0\t02E3D7AA0001\tLONGER-PASSWORD-1\r\n0\t02E3D7AA0002\tP2\r\n";
    ASSERT_TRUE(platform::ReplaceFileContents(m_Path, rebuilt));
    // The offset is given up because the path now leads to another file. The first new record
    // comes out, and the offset becomes 34, the length of its line.
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], "02E3D7AA0001");
    EXPECT_EQ(result[1], "LONGER-PASSWORD-1");

    // Rewritten in place: the resume offset now lands inside a line.
    WriteFile(m_Path, "1\t02E3D7BB0001\tPASSWORD-SO-LONG-THAT-THE-OFFSET-FALLS-INSIDE\r\n0\t02E3D7BB0002\tP2\r\n");
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], "02E3D7BB0002");
    EXPECT_EQ(module.GetLineNumber(), 2u);

    // Shrunk below the resume offset.
    WriteFile(m_Path, "0\t02E3D7CC0001\tP\r\n");
    // The offset was 81 after the last take (62 + 19), and the file is down to 18 bytes.
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 0), 0);
    EXPECT_EQ(result[0], "02E3D7CC0001");
}

TEST_F(MacDatabase, PathNamingNoFileFallsBackToTheConfigurationFolder)
{
    const fs::path own = m_Documents.ConfigurationFolder() / "MacDB.db";
    WriteFile(own, "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n");
    fs::create_directory(m_Documents / "folder");
    // None of the three names a regular file: one is missing, one is empty, one is a directory.
    // The takes below use mark 0, so each path has to lead to the same first record.
    const std::string paths[] = {m_Documents / "absent.db", "", m_Documents / "folder"};
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_EQ(module.GetNextRecord(result, path, 0), 0) << module.GetErrorMessage();
        EXPECT_EQ(result[0], "02E3D7000101");
    }
    // The open must not create the file it was asked for; an empty one left there would be found
    // by the next call and hide the fallback.
    EXPECT_FALSE(fs::exists(m_Documents / "absent.db"));
}

TEST(MacDatabaseDeathTest, OpenFailuresAreFatal)
{
    // The threadsafe style runs the test binary anew for each death statement instead of only
    // forking, so threads of the parent do not matter. The child passes through the code ahead of
    // its statement, the setenv() below included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDocuments documents;
    std::string result[2];
    // Each statement that is to end the process makes a module of its own.
    const auto module = [] { return CDatabaseModule(platform::SystemRecordFiles(), platform::DefaultClock()); };
    // Open() takes the path as given, so an empty one is fatal here, while GetNextRecord() first
    // turns to the file in the configuration folder.
    EXPECT_EXIT(module().Open(""), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Dyx: An Invalid Data File Path was Detected");
    // No file where the path points, and none in the configuration folder.
    EXPECT_EXIT(module().GetNextRecord(result, documents / "absent.db", 1),
                ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Dyx: The Personalization Data File is Invalid \\(.*/Configuration Files/MacDB.db\\)");
    // No configuration folder either: there is no path at all.
    ::setenv("DYX_DOCUMENTS", (documents / "absent").c_str(), 1);
    // This case comes last because the one before it needs the configuration folder for the path
    // in its message.
    EXPECT_EXIT(module().GetNextRecord(result, "", 1), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Dyx: An Invalid Data File Path was Detected");
}

// ---------------------------------------------------------------------------------------
// A MAC on two lines

TEST_F(MacDatabase, AMacOnTwoLinesRefusesTheFileAndHandsOutNothing)
{
    struct Case {
        const char* m_Name;
        std::string m_File;
        const char* m_Message;
    };
    const Case cases[] = {
        {"the same text on two free lines",
         "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n0\t02E3D7000101\tPW3\r\n",
         "Duplicate MAC Address Detected ( 02:E3:D7:00:01:01 ) at Line: 1 and Line: 3"},
        {"colons and case do not make another MAC",
         "1\t02E3D7000101\tPW1\r\n0\t02:e3:d7:00:01:02\tPW2\r\n0\t02e3d7:000102\tPW3\r\n",
         "Duplicate MAC Address Detected ( 02:E3:D7:00:01:02 ) at Line: 2 and Line: 3"},
        {"an older copy's used record and its free twin", "1\t02E3D7000101\tPW1\r\n0\t02E3D7000101\tPW1\r\n",
         "Duplicate MAC Address Detected ( 02:E3:D7:00:01:01 ) at Line: 1 and Line: 2"},
        {"the first pair is named, far behind the next free record",
         GeneratedDatabase(40) + "0\t02:E3:D7:00:01:05\tPW\r\n" + "0\t02:E3:D7:00:01:00\tPW\r\n",
         "Duplicate MAC Address Detected ( 02:E3:D7:00:01:05 ) at Line: 6 and Line: 41"},
        {"lines that are no record are counted but not compared",
         "0\t02E3D7000101\tPW1\r\n0\tx\tPW\r\nshort\r\n\r\n0\t02E3D7000101\tPW1",
         "Duplicate MAC Address Detected ( 02:E3:D7:00:01:01 ) at Line: 1 and Line: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        WriteFile(m_Path, c.m_File);
        CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
        // The second round shows that the refusal lasts: a check that found twins must not be
        // remembered as passed.
        for (int call = 0; call < 2; ++call) {
            std::string result[2] = {"stale", "stale"};
            EXPECT_EQ(module.GetNextRecord(result, m_Path, 1), -2005);
            EXPECT_EQ(module.GetErrorMessage(), c.m_Message);
            EXPECT_EQ(result[0], "");
            EXPECT_EQ(result[1], "");
            // Gives the same words as the take, so an operator sees one message for one fault.
            EXPECT_EQ(FindDuplicateMacs(m_Path, *platform::SystemRecordFiles()), c.m_Message) << "the START check";
        }
        EXPECT_EQ(ReadFile(m_Path), c.m_File) << "nothing marked";
    }

    // Mended, the file hands out its records again.
    WriteFile(m_Path, "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n");
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0) << module.GetErrorMessage();
    EXPECT_EQ(result[0], "02E3D7000101");
}

// A copy of a record made after the file was opened is found at the next take.
TEST_F(MacDatabase, ADuplicateWrittenBetweenTwoTakesStopsTheSecond)
{
    WriteFile(m_Path, "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n");
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    WriteFile(m_Path, ReadFile(m_Path) + "0\t02E3D7000102\tPW3\r\n");
    EXPECT_EQ(module.GetNextRecord(result, m_Path, 1), -2005);
    EXPECT_EQ(module.GetErrorMessage(), "Duplicate MAC Address Detected ( 02:E3:D7:00:01:02 ) at Line: 2 and Line: 3");
}

// ---------------------------------------------------------------------------------------
// A lock that another program keeps

class MacDatabaseLock : public MacDatabase {
protected:
    // The file is written after m_Module is made, which is fine because the module learns the path
    // only with a take.
    MacDatabaseLock() { WriteFile(m_Path, kFile); }

    static constexpr const char* kFile = "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n";
    // Adds up the sleeps asked of it in Slept() and runs the OnSleep hook for each, which is how
    // the tests change the lock or the stop flag in the middle of a wait.
    testclock::FakeClock m_Clock;
    std::atomic<bool> m_Stop{false};
    // Declared after m_Clock and m_Stop, so it is destroyed before them. The lambda reads the flag
    // each time it is asked, so a stop that comes during a wait is seen.
    CDatabaseModule m_Module{platform::SystemRecordFiles(), m_Clock, [this] { return m_Stop.load(); }};
    std::string m_Result[2];
};

TEST_F(MacDatabaseLock, IsWaitedForABoundedTimeThenTheTakeFailsNamingTheFile)
{
    {
        CHeldFileLock held(m_Path);
        EXPECT_EQ(m_Module.GetNextRecord(m_Result, m_Path, 1), -2005);
        EXPECT_EQ(m_Module.GetErrorMessage(), "The MAC Database File MacDB.db is Held by Another Program");
        EXPECT_EQ(m_Result[0], "");
        EXPECT_EQ(m_Result[1], "");
        EXPECT_TRUE(m_Module.IsClosed());
        // The wait is made of kLockRetry steps, so it may pass kLockWait by up to one step but may
        // not end short of it.
        EXPECT_GE(m_Clock.Slept(), CDatabaseModule::kLockWait);
        EXPECT_LE(m_Clock.Slept(), CDatabaseModule::kLockWait + CDatabaseModule::kLockRetry);
        EXPECT_EQ(ReadFile(m_Path), kFile) << "nothing marked";
    }
    // Let go: the next take gets the first record.
    ASSERT_EQ(m_Module.GetNextRecord(m_Result, m_Path, 1), 0) << m_Module.GetErrorMessage();
    EXPECT_EQ(m_Result[0], "02E3D7000101");
    EXPECT_EQ(ReadFile(m_Path)[0], '1');
}

TEST_F(MacDatabaseLock, ALockLetGoDuringTheWaitIsTaken)
{
    auto held = std::make_unique<CHeldFileLock>(m_Path);
    int sleeps = 0;
    // Releases the lock during the third sleep. The next try succeeds, so the clock shows three
    // retry steps and no sleep after that.
    m_Clock.OnSleep([&](platform::Duration) {
        if (++sleeps == 3)
            held->Release();
    });
    ASSERT_EQ(m_Module.GetNextRecord(m_Result, m_Path, 1), 0) << m_Module.GetErrorMessage();
    EXPECT_EQ(m_Result[0], "02E3D7000101");
    EXPECT_EQ(m_Clock.Slept(), 3 * CDatabaseModule::kLockRetry);
}

TEST_F(MacDatabaseLock, StopEndsTheWaitAtOnce)
{
    CHeldFileLock held(m_Path);
    int sleeps = 0;
    // The flag goes up during the second sleep and is seen before a third begins, so two retry
    // steps are on the clock. The message differs from that of a wait that ran out, so the two can
    // be told apart.
    m_Clock.OnSleep([&](platform::Duration) {
        if (++sleeps == 2)
            m_Stop = true;
    });
    EXPECT_EQ(m_Module.GetNextRecord(m_Result, m_Path, 1), -2005);
    EXPECT_EQ(m_Module.GetErrorMessage(), "The Wait for the MAC Database File MacDB.db was Stopped");
    EXPECT_EQ(m_Clock.Slept(), 2 * CDatabaseModule::kLockRetry) << "no retry after STOP";
    EXPECT_EQ(ReadFile(m_Path), kFile);
}

// START's check never waits: while another program holds the lock it leaves the file to the
// take, which waits for the lock and checks the file then.
TEST_F(MacDatabaseLock, TheStartCheckLeavesAHeldFileToTheTake)
{
    WriteFile(m_Path, std::string(kFile) + "0\t02E3D7000101\tPW3\r\n");
    const std::string twice = "Duplicate MAC Address Detected ( 02:E3:D7:00:01:01 ) at Line: 1 and Line: 3";
    {
        CHeldFileLock held(m_Path);
        // The same nullopt is given for a file without twins, so it does not prove that a check
        // took place.
        EXPECT_EQ(FindDuplicateMacs(m_Path, *platform::SystemRecordFiles()), std::nullopt);
    }
    EXPECT_EQ(FindDuplicateMacs(m_Path, *platform::SystemRecordFiles()), twice);
    // The earlier nullopt has not let the file through: the take makes the check itself and
    // refuses.
    EXPECT_EQ(m_Module.GetNextRecord(m_Result, m_Path, 1), -2005);
    EXPECT_EQ(m_Module.GetErrorMessage(), twice);
}

// STOP ends only a wait: a lock that is free is taken whatever STOP says.
TEST_F(MacDatabaseLock, AFreeLockIsTakenWithoutWaiting)
{
    // Set before the first try at the lock, so a module that asked for the flag first would fail
    // here.
    m_Stop = true;
    ASSERT_EQ(m_Module.GetNextRecord(m_Result, m_Path, 1), 0) << m_Module.GetErrorMessage();
    EXPECT_EQ(m_Result[0], "02E3D7000101");
    EXPECT_EQ(m_Clock.Slept(), platform::Duration::zero());
}

// ---------------------------------------------------------------------------------------
// The order of the file operations, seen through a recording stand-in

class RecordingFiles final : public platform::IRecordFiles {
public:
    // One list for all files opened through this object, in the order of the steps. Tests add
    // entries of their own, such as "return".
    std::vector<std::string> m_Log;
    // The operation that fails: "lock", "read", "write" or "sync" with EIO, "mark" (the time
    // cannot be set); empty for none.
    std::string m_Failing;

    // Passed on without an entry, as are Identity() and Stamp(), so calls to these do not show in
    // the expected lists.
    bool IsRegularFile(const std::string& path) override { return m_System->IsRegularFile(path); }
    std::unique_ptr<platform::IRecordFile> OpenReadWrite(const std::string& path, int& error) override
    {
        // Logged ahead of the real call, so an open that fails shows as well.
        m_Log.push_back("open");
        auto file = m_System->OpenReadWrite(path, error);
        if (!file)
            return nullptr;
        // The wrapper keeps a reference to this object, which must therefore outlive the files it
        // opens.
        return std::make_unique<File>(*this, std::move(file));
    }

private:
    class File final : public platform::IRecordFile {
    public:
        File(RecordingFiles& owner, std::unique_ptr<platform::IRecordFile> real) : m_Owner(owner), m_Real(std::move(real)) {}
        // The file is closed by destroying its object, so this entry shows when the module lets go
        // of it.
        ~File() override { m_Owner.m_Log.push_back("close"); }
        // Step() comes first: when it picks this step to fail, the real file is not touched. The
        // other operations work the same way.
        int TryLockExclusive() override { return Step("lock") ? EIO : m_Real->TryLockExclusive(); }
        platform::FileIdentity Identity() const override { return m_Real->Identity(); }
        platform::FileIoResult ReadAt(std::uint64_t offset, char* data, std::size_t size) override
        {
            // The entry has the offset but not the size, so the lists tell where a read began and
            // not how much it asked for.
            if (Step("read at " + std::to_string(offset)))
                return platform::FileIoResult{0, EIO};
            return m_Real->ReadAt(offset, data, size);
        }
        platform::FileIoResult WriteAt(std::uint64_t offset, const char* data, std::size_t size) override
        {
            // A failing write leaves the file as it was, whereas a failing sync comes after the
            // write went through. AFailingStepHandsOutNothing rests on that difference.
            if (Step("write " + std::string(data, size) + " at " + std::to_string(offset)))
                return platform::FileIoResult{0, EIO};
            return m_Real->WriteAt(offset, data, size);
        }
        int Sync() override { return Step("sync") ? EIO : m_Real->Sync(); }
        std::optional<platform::FileStamp> Stamp() const override { return m_Real->Stamp(); }
        // Setting the file's time is what the log calls "mark"; marking a record as used is the
        // "write 1" entry.
        std::optional<platform::FileStamp> MarkLastWrite() override
        {
            return Step("mark") ? std::nullopt : m_Real->MarkLastWrite();
        }

    private:
        // Logs the step; true when it is the one to fail.
        bool Step(const std::string& what)
        {
            m_Owner.m_Log.push_back(what);
            // rfind() at position 0 tests for a prefix, so "read" fails "read at 0" and "read at
            // 20" alike. Without the test for empty each step would fail, as any string starts
            // with the empty one.
            return !m_Owner.m_Failing.empty() && what.rfind(m_Owner.m_Failing, 0) == 0;
        }
        RecordingFiles& m_Owner;
        std::unique_ptr<platform::IRecordFile> m_Real;
    };

    std::shared_ptr<platform::IRecordFiles> m_System = platform::SystemRecordFiles();
};

TEST_F(MacDatabase, TheMarkIsOnDiskBeforeTheRecordIsHandedOut)
{
    const std::string file = "1\t02E3D7000101\tPW1\r\n\t0\t02E3D7000102\tPW2\r\n";
    WriteFile(m_Path, file);
    auto files = std::make_shared<RecordingFiles>();
    CDatabaseModule module(files, platform::DefaultClock());
    std::string result[2];
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
    // Added once the call is back, so the list shows sync and close ahead of the moment the caller
    // has the record.
    files->m_Log.push_back("return");
    // The whole file checked (and its time marked), then the search from its first line that
    // is no used record.
    const std::vector<std::string> expected = {"open", "lock", "read at 0", "mark", "read at 20", "write 1 at 21",
                                               "sync", "mark", "close", "return"};
    EXPECT_EQ(files->m_Log, expected);

    WriteFile(m_Path, file);
    files->m_Log.clear();
    module.Close();
    ASSERT_EQ(module.GetNextRecord(result, m_Path, 0), 0);
    // The "mark" entry stays: the full check sets the file's time whatever the mark argument is.
    EXPECT_EQ(files->m_Log, (std::vector<std::string>{"open", "lock", "read at 0", "mark", "read at 20", "close"}))
        << "with mark 0 no record is written or synced";
}

// ---------------------------------------------------------------------------------------
// The whole file read once per stamp

TEST_F(MacDatabase, TheWholeFileIsReadAgainOnlyAfterAnotherProgramChangedIt)
{
    // Two used records, then free ones; line 3 starts at 42.
    const std::string used = "1\t02E3D7AA0001\tPW1\r\n1\t02E3D7AA0002\tPW2\r\n";
    struct Case {
        const char* m_Name;
        // Another program's change between the first take and the second; none for none.
        std::function<void(const std::string&)> m_Change;
        // Whether the second take has to read from offset 0 for the duplicate check.
        bool m_ReadInFull;
    };
    const auto rewriteByte = [](const std::string& path) {
        // A used record's password, in place: the size stays.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(16);
        file.put('X');
    };
    // Between them the changes alter the bytes at equal size, the time, the length and the file's
    // identity. The time goes back by an hour, so a test for a newer time would miss it: a
    // different stamp has to count, not just a later one.
    const Case cases[] = {
        {"no change", nullptr, false},
        {"a byte rewritten in place", rewriteByte, true},
        {"only the time set", [](const std::string& path) {
             fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
         }, true},
        {"a record added", [](const std::string& path) { WriteFile(path, ReadFile(path) + "0\t02E3D70001FF\tP\r\n"); },
         true},
        {"the same bytes under another file", [](const std::string& path) {
             ASSERT_TRUE(platform::ReplaceFileContents(path, ReadFile(path)));
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        WriteFile(m_Path, used + GeneratedDatabase(6));
        auto files = std::make_shared<RecordingFiles>();
        CDatabaseModule module(files, platform::DefaultClock());
        std::string result[2];
        ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
        // Entry 2 is the first read, behind "open" and "lock".
        EXPECT_EQ(files->m_Log.at(2), "read at 0");
        const std::uint64_t resume = module.GetResumeOffset();
        if (c.m_Change)
            c.m_Change(m_Path);
        // Cleared so that index 2 is the first read of the second take.
        files->m_Log.clear();
        ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0) << module.GetErrorMessage();
        // The changes leave the free records as they are, so the second generated record comes out
        // in each case, whether the file was read in full or not.
        EXPECT_EQ(result[0], RecordMac(1));
        // Read and write share an offset because a generated line begins with its status. No
        // "mark" stands before the read, as there was no full check. The one after "sync" covers
        // the module's own write, which would otherwise look like a change by another program.
        const std::vector<std::string> resumed = {"open", "lock", "read at " + std::to_string(resume),
                                                  "write 1 at " + std::to_string(resume), "sync", "mark", "close"};
        if (c.m_ReadInFull)
            EXPECT_EQ(files->m_Log.at(2), "read at 0");
        else
            EXPECT_EQ(files->m_Log, resumed) << "only the record taken is read";
    }
}

TEST_F(MacDatabase, AModuleMadeAgainAndTheStartCheckShareWhatATakeChecked)
{
    const std::string used = "1\t02E3D7AA0001\tPW1\r\n1\t02E3D7AA0002\tPW2\r\n";
    WriteFile(m_Path, used + GeneratedDatabase(4));
    auto files = std::make_shared<RecordingFiles>();
    std::string result[2];
    // The module is a temporary and gone after this statement, so what its take learned about the
    // file has to outlive it to be of use below.
    ASSERT_EQ(CDatabaseModule(files, platform::DefaultClock()).GetNextRecord(result, m_Path, 1), 0);
    // The two used lines take 40 bytes and the first take has marked the generated record behind
    // them, so the next free one starts one generated line after offset 40.
    const std::uint64_t third = used.size() + GeneratedDatabase(1).size();

    // Made again, a module starts at the top of the file: the used records there are passed
    // without a read, and so is the duplicate check.
    files->m_Log.clear();
    ASSERT_EQ(CDatabaseModule(files, platform::DefaultClock()).GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], RecordMac(1));
    EXPECT_EQ(files->m_Log, (std::vector<std::string>{"open", "lock", "read at " + std::to_string(third),
                                                      "write 1 at " + std::to_string(third), "sync", "mark", "close"}));

    files->m_Log.clear();
    // The stamp still matches, so the check needs the lock but not a single read.
    EXPECT_EQ(FindDuplicateMacs(m_Path, *files), std::nullopt);
    EXPECT_EQ(files->m_Log, (std::vector<std::string>{"open", "lock", "close"}));

    // A time that cannot be set leaves the file to be checked in full at the next take.
    files->m_Failing = "mark";
    // The take succeeds although the time could not be set: the record is already written and
    // synced by then, and only the shortcut for the next take is lost.
    ASSERT_EQ(CDatabaseModule(files, platform::DefaultClock()).GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], RecordMac(2));
    files->m_Failing.clear();
    files->m_Log.clear();
    ASSERT_EQ(CDatabaseModule(files, platform::DefaultClock()).GetNextRecord(result, m_Path, 1), 0);
    EXPECT_EQ(result[0], RecordMac(3));
    EXPECT_EQ(files->m_Log.at(2), "read at 0");
}

// Another program's change in place, the size kept, right after a take (where the file
// system's times are coarse, within the same tick as the take's own write): a MAC made a twin
// of another is found.
TEST_F(MacDatabase, ATwinMadeInPlaceRightAfterATakeIsFound)
{
    // Whether the foreign write falls within the tick of the take depends on timing, so twenty
    // rounds give that case a chance to occur.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        WriteFile(m_Path, GeneratedDatabase(4));
        CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
        std::string result[2];
        ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
        {
            // Record 3's MAC becomes record 0's.
            std::fstream file(m_Path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(3 * GeneratedDatabase(1).size() + 2));
            // Covers a MAC of equal length, so the size gives nothing away. The stream is closed
            // at the end of the block, which puts the bytes into the file before the next take
            // opens it.
            file << RecordMac(0);
        }
        EXPECT_EQ(module.GetNextRecord(result, m_Path, 1), -2005);
        EXPECT_EQ(module.GetErrorMessage(), "Duplicate MAC Address Detected ( " + RecordMac(0) + " ) at Line: 1 and Line: 4");
        EXPECT_EQ(FindDuplicateMacs(m_Path, *platform::SystemRecordFiles()), module.GetErrorMessage());
    }
}

TEST_F(MacDatabase, AFailingStepHandsOutNothing)
{
    const std::string file = "0\t02E3D7000101\tPW1\r\n0\t02E3D7000102\tPW2\r\n";
    struct Step {
        const char* m_Failing;
        const char* m_Message;
    };
    // "write" and "sync" share a message, since in both cases the mark cannot be relied on and the
    // record is held back. "read" already fails in the full check, before a free record is looked
    // for.
    const Step steps[] = {
        {"lock", "The MAC Database File could not be Locked ("},
        {"read", "The MAC Database File could not be Read ("},
        {"write", "The MAC Database Record at Line: 1 could not be Marked as Used ("},
        {"sync", "The MAC Database Record at Line: 1 could not be Marked as Used ("},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_Failing);
        WriteFile(m_Path, file);
        auto files = std::make_shared<RecordingFiles>();
        CDatabaseModule module(files, platform::DefaultClock());
        files->m_Failing = step.m_Failing;
        std::string result[2];
        EXPECT_EQ(module.GetNextRecord(result, m_Path, 1), -2005);
        EXPECT_EQ(result[0], "");
        EXPECT_EQ(result[1], "");
        // Only the beginning is compared; what follows the bracket is left open.
        EXPECT_EQ(module.GetErrorMessage().rfind(step.m_Message, 0), 0u) << module.GetErrorMessage();
        EXPECT_EQ(module.GetErrorMessage().find("PW1"), std::string::npos) << "no password in a message";
        EXPECT_TRUE(module.IsClosed());

        // Once the step works again the same record comes out, unless its mark reached the
        // file: then it is skipped, never handed out twice.
        files->m_Failing.clear();
        ASSERT_EQ(module.GetNextRecord(result, m_Path, 1), 0);
        EXPECT_EQ(result[0], std::string(step.m_Failing) == "sync" ? "02E3D7000102" : "02E3D7000101");
    }
}

}  // namespace
