// The result log under crashes: a child process appends upgrade entries and test cycles in turn
// and reports each once its append has returned; it is killed at random moments. After every
// kill the log, once an interrupted append is rolled back as the next start does, must load
// and hold every reported entry and record, whole, in the order of the appends; at the end it
// must be the document the whole-file writer makes of the same appends, byte for byte but for
// the blanks the station leaves between tags.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Dyx/testing/TestResultLog.h"
#include "common/config/XmlDocument.h"
#include "testing/ResultLogTestSupport.h"

namespace fs = std::filesystem;

namespace {

class Child {
public:
    Child(const fs::path& log, const std::string& tag, int count)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        const std::string countText = std::to_string(count);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execl(RESULTLOG_CRASH_CHILD, RESULTLOG_CRASH_CHILD, log.c_str(), tag.c_str(), countText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        m_Read = fds[0];
    }
    ~Child()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            Wait();
        }
        ::close(m_Read);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads reported lines until `count` more are in or the child has closed its end.
    void ReadLines(std::size_t count)
    {
        const std::size_t target = m_Lines.size() + count;
        char buffer[512];
        while (m_Lines.size() < target) {
            const ssize_t n = ::read(m_Read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    m_Lines.push_back(m_Partial);
                    m_Partial.clear();
                } else {
                    m_Partial += buffer[i];
                }
            }
        }
    }
    void ReadAll() { ReadLines(static_cast<std::size_t>(-1) / 2); }

    void Kill() { ::kill(m_Pid, SIGKILL); }
    // The wait status.
    int Wait()
    {
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_Pid = -1;
        return status;
    }

    const std::vector<std::string>& Lines() const { return m_Lines; }
    const std::string& Partial() const { return m_Partial; }

private:
    pid_t m_Pid = -1;
    int m_Read = -1;
    std::vector<std::string> m_Lines;
    std::string m_Partial;
};

// What a log holds: the names of its test records and the versions of its upgrade entries,
// in file order. A record or entry that is not whole (six elements in order, three atoms of
// eight children each; an entry of two children) fails the test.
struct Held {
    std::vector<std::string> m_Records;
    std::vector<std::string> m_Entries;
};

Held WhatTheLogHolds(const fs::path& log)
{
    Held held;
    CXmlDocument doc;
    EXPECT_TRUE(doc.Load(log)) << doc.GetLastError();
    const pugi::xml_node results = doc.GetRoot().child("TestResults");
    EXPECT_TRUE(results);
    static const char* const kOrder[] = {"Name", "DutMacAddress", "StartTime", "StopTime", "TestResult", "TestAtoms"};
    std::size_t at = 0;
    std::string name;
    for (pugi::xml_node n : results.children()) {
        EXPECT_STREQ(n.name(), kOrder[at % 6]) << "element " << at;
        if (at % 6 == 0)
            name = GetNodeText(n);
        if (at % 6 == 4) {
            EXPECT_EQ(GetNodeText(n), "FAIL");
        }
        if (at % 6 == 5) {
            EXPECT_EQ(CountChildren(n), 3u) << name;
            for (pugi::xml_node atom : n.children())
                EXPECT_EQ(CountChildren(atom), 8u) << name;
            held.m_Records.push_back(name);
        }
        ++at;
    }
    EXPECT_EQ(at % 6, 0u) << "a record cut short";
    for (pugi::xml_node entry : doc.GetRoot().child("FirmwareUpgradeLog").children()) {
        EXPECT_STREQ(entry.name(), "PreFirmwareUpgradeParameter");
        EXPECT_EQ(CountChildren(entry), 2u);
        held.m_Entries.push_back(GetNodeText(entry.child("DutFWVersion")));
    }
    return held;
}

// Every reported name, in order, among those held after the prepared ones; at most `kills`
// held but not reported.
void ExpectReportedHeld(std::vector<std::string> held, std::size_t prepared, const std::vector<std::string>& reported,
                        int kills, const char* what)
{
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(std::min(prepared, held.size())));
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()).size(), held.size()) << what << " twice";
    std::size_t next = 0;
    for (const std::string& name : held)
        if (next < reported.size() && name == reported[next])
            ++next;
    EXPECT_EQ(next, reported.size()) << "a reported " << what << " is missing";
    EXPECT_LE(held.size(), reported.size() + static_cast<std::size_t>(kills)) << what;
}

// A log the station wrote, of `records` test records and `entries` upgrade entries named
// "pre-<n>": the whole-file writer's text of one of each, repeated.
std::string PreparedLog(const fs::path& scratch, std::size_t records, std::size_t entries)
{
    const CMAC_ADDR dut{std::string_view(resultlog::kMac)};
    CTestSuite suite;
    resultlog::FillCrashSuite(suite, "pre");
    EXPECT_EQ(resultlog::AppendUpgradeEntry(scratch, "pre", true).m_Outcome, ResultLogOutcome::Appended);
    EXPECT_EQ(AppendToResultLogWhole(scratch, kTestResultsContainer, TestRecordNodes(suite, dut)).m_Outcome,
              ResultLogOutcome::Appended);
    const std::string one = resultlog::ReadFile(scratch);
    fs::remove(scratch);
    auto inside = [&](const std::string& open, const std::string& close) {
        const std::size_t from = one.find(open) + open.size();
        return std::pair(one.substr(0, from), one.substr(from, one.find(close) - from));
    };
    const auto [head, record] = inside("<TestResults>", "</TestResults>");
    const std::string entry = inside("<FirmwareUpgradeLog>", "</FirmwareUpgradeLog>").second;
    auto named = [](std::string text, const std::string& tag, std::size_t n) {
        const std::string old = "<" + tag + ">pre</" + tag + ">";
        return text.replace(text.find(old), old.size(), "<" + tag + ">pre-" + std::to_string(n) + "</" + tag + ">");
    };
    std::string text = head;
    for (std::size_t i = 0; i < records; ++i)
        text += named(record, "Name", i);
    text += "</TestResults><FirmwareUpgradeLog>";
    for (std::size_t i = 0; i < entries; ++i)
        text += named(entry, "DutFWVersion", i);
    text += "</FirmwareUpgradeLog></TestLog>";
    EXPECT_EQ(one, head + record + "</TestResults><FirmwareUpgradeLog>" + entry + "</FirmwareUpgradeLog></TestLog>");
    return text;
}

TEST(ResultLogCrash, KilledMidAppendKeepsEveryReportedAppendWhole)
{
    std::string pattern = (fs::temp_directory_path() / "dyx-resultlog-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path log = folder / "TestResultLog.xml";
    // Upgrade entries enough that a test record moves a few hundred kilobytes and leaves blanks
    // for a few dozen more behind it: records go both into the blanks and past them.
    constexpr std::size_t kPreparedRecords = 20;
    constexpr std::size_t kPreparedEntries = 2000;
    const std::string prepared = PreparedLog(folder / "One.xml", kPreparedRecords, kPreparedEntries);
    resultlog::WriteFile(log, prepared);

    std::mt19937 random(20240307);
    std::vector<std::string> reportedRecords, reportedEntries;
    int kills = 0;
    std::map<platform::RollBackStatus, int> journals;
    for (int round = 0; round < 150; ++round) {
        Child child(log, "r" + std::to_string(round), 1000);
        child.ReadLines(std::uniform_int_distribution<std::size_t>(0, 6)(random));
        // Somewhere inside the next append: reading the whole log, its temporary file, the
        // journal, the in-place write or their flushes.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
        child.Kill();
        const int status = child.Wait();
        child.ReadAll();
        EXPECT_EQ(child.Partial(), "") << "a report is one whole line";
        for (const std::string& line : child.Lines())
            (line.starts_with("U ") ? reportedEntries : reportedRecords).push_back(line.substr(2));
        if (WIFSIGNALED(status))
            ++kills;
        else
            ADD_FAILURE() << "the child ended by itself, status " << status;

        // What the next start does first.
        const platform::RollBackResult undone = RecoverResultLog(log);
        EXPECT_NE(undone.m_Status, platform::RollBackStatus::Failed) << undone.m_Message;
        ++journals[undone.m_Status];
        EXPECT_FALSE(fs::exists(platform::SpliceJournalPath(log)));

        const Held held = WhatTheLogHolds(log);
        ExpectReportedHeld(held.m_Records, kPreparedRecords, reportedRecords, kills, "record");
        ExpectReportedHeld(held.m_Entries, kPreparedEntries, reportedEntries, kills, "entry");
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
    {
        Child last(log, "last", 4);
        last.ReadAll();
        const int status = last.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(last.Lines().size(), 4u) << "the log still takes appends";
    }

    // The same appends, the whole-file way, from the same start.
    const Held held = WhatTheLogHolds(log);
    const fs::path reference = folder / "Reference.xml";
    resultlog::WriteFile(reference, prepared);
    const CMAC_ADDR dut{std::string_view(resultlog::kMac)};
    for (std::size_t i = kPreparedRecords; i < held.m_Records.size(); ++i) {
        CTestSuite suite;
        resultlog::FillCrashSuite(suite, held.m_Records[i]);
        ASSERT_EQ(AppendToResultLogWhole(reference, kTestResultsContainer, TestRecordNodes(suite, dut)).m_Outcome,
                  ResultLogOutcome::Appended);
    }
    for (std::size_t i = kPreparedEntries; i < held.m_Entries.size(); ++i)
        ASSERT_EQ(resultlog::AppendUpgradeEntry(reference, held.m_Entries[i], true).m_Outcome,
                  ResultLogOutcome::Appended);
    EXPECT_TRUE(resultlog::DocumentText(log) == resultlog::DocumentText(reference)) << "not the whole-file writer's document";
    EXPECT_TRUE(resultlog::WithoutBlanksBetweenTags(resultlog::ReadFile(log))
                == resultlog::WithoutBlanksBetweenTags(resultlog::ReadFile(reference)))
        << "not the whole-file writer's bytes but for blanks between tags";

    EXPECT_GT(reportedRecords.size() + reportedEntries.size(), 0u);
    const std::string text = resultlog::ReadFile(log);
    EXPECT_EQ(text[text.find("</TestResults>") - 1], ' ') << "records went into blanks a move left";
    const auto files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    std::printf("%d kills; %zu records and %zu entries reported, %zu and %zu in the log; after the kills %d "
                "journals rolled back, %d cut short and removed, %d none; %td temporary files left by kills\n",
                kills, reportedRecords.size(), reportedEntries.size(), held.m_Records.size() - kPreparedRecords,
                held.m_Entries.size() - kPreparedEntries, journals[platform::RollBackStatus::RolledBack],
                journals[platform::RollBackStatus::Discarded], journals[platform::RollBackStatus::Nothing],
                files - 2);

    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
