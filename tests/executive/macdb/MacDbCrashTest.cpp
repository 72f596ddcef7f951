// The MAC database under crashes and a second station: child processes take records and
// report each MAC once GetNextRecord has returned it; they are killed at random moments and
// restarted, or run two at a time on one file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Dyx/executive/macdb/MacDbLine.h"
#include "executive/MacDbTestSupport.h"
#include "support/process/ChildProgram.h"

using namespace macdbtest;

namespace {

// One run of the child program together with the MACs it has reported so far. Text after the last
// newline stays in m_Partial, so a report cut off by a kill would show up there instead of passing
// as a MAC.
class Child {
public:
    explicit Child(const std::string& database) : m_Program(MACDB_CRASH_CHILD, database) {}

    // Reads reported lines until `count` more are in or the child has closed its end.
    void ReadLines(std::size_t count)
    {
        // The target counts from the lines already held, so a second call waits for further
        // reports. One read can bring in more lines than asked for; the extra ones are kept.
        const std::size_t target = m_Lines.size() + count;
        char buffer[512];
        while (m_Lines.size() < target) {
            ssize_t n = ::read(m_Program.Output(), buffer, sizeof buffer);
            // A signal can interrupt the blocking read before any data arrives, so that read is
            // tried again. End of file or another error ends the loop.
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
    // Half of the largest size_t, because ReadLines adds the lines already held: with 60 lines in,
    // the full maximum would wrap round to 59 and the loop would stop at once.
    void ReadAll() { ReadLines(static_cast<std::size_t>(-1) / 2); }

    void Kill() { m_Program.Kill(); }
    // The wait status.
    int Wait() { return m_Program.Wait(); }

    const std::vector<std::string>& Lines() const { return m_Lines; }
    const std::string& Partial() const { return m_Partial; }

private:
    CChildProgram m_Program;
    std::vector<std::string> m_Lines;
    std::string m_Partial;
};

// MAC texts of the records marked used in the file.
std::set<std::string> MarkedMacs(const std::string& database)
{
    std::set<std::string> marked;
    const std::string text = ReadFile(database);
    std::size_t start = 0;
    while (start < text.size()) {
        // For a last line without a newline, end is npos; substr clips the count to the end of the
        // text, so that line is still parsed before the loop breaks.
        std::size_t end = text.find('\n', start);
        MacDbLine line = ParseMacDbLine(std::string_view(text).substr(start, end - start));
        if (line.m_Kind == MacDbLine::Kind::Record && line.m_Status == "1")
            marked.insert(std::string(line.m_MacText));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return marked;
}

TEST(MacDatabaseCrash, KilledAndRestartedNeverHandsOutAMacTwice)
{
    TempDocuments documents;
    const std::string database = documents / "MacDB.db";
    constexpr unsigned kRecords = 3000;
    WriteFile(database, GeneratedDatabase(kRecords));

    // The fixed seed repeats the same line counts and delays in each run, though the point a kill
    // hits still depends on scheduling.
    std::mt19937 random(20261222);
    std::vector<std::string> reported;
    int kills = 0;
    for (int round = 0; round < 25; ++round) {
        Child child(database);
        child.ReadLines(std::uniform_int_distribution<std::size_t>(0, 60)(random));
        // Somewhere inside the next call: before, during or after its write and sync.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        child.Kill();
        int status = child.Wait();
        // Reports written before the kill can still sit in the pipe. Left unread they would count
        // as lost records and could break the bound checked at the end.
        child.ReadAll();
        EXPECT_EQ(child.Partial(), "") << "a report is one whole line";
        reported.insert(reported.end(), child.Lines().begin(), child.Lines().end());
        // The child runs on while its lines are read, so it may empty the database and exit with 0
        // before the signal comes. Such a round must not raise the number of losses allowed.
        if (WIFSIGNALED(status))
            ++kills;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    {
        Child last(database);
        last.ReadAll();
        int status = last.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        reported.insert(reported.end(), last.Lines().begin(), last.Lines().end());
    }

    const std::set<std::string> unique(reported.begin(), reported.end());
    // The set drops repeats, so a MAC reported twice makes it smaller than the list.
    EXPECT_EQ(unique.size(), reported.size()) << "a MAC was handed out twice";
    const std::set<std::string> marked = MarkedMacs(database);
    EXPECT_EQ(marked.size(), kRecords) << "the last child took every record left";
    for (const std::string& mac : unique)
        EXPECT_TRUE(marked.count(mac)) << mac << " was reported but is not marked";
    // A kill between marking a record and reporting it costs that one MAC. After 25 kills, at
    // least 2975 of the 3000 must have been reported.
    EXPECT_LE(kRecords - unique.size(), static_cast<std::size_t>(kills))
        << "at most one record lost (marked, not reported) per kill";
    EXPECT_GT(kills, 0);
    std::printf("%d kills, %zu records marked but not reported\n", kills, kRecords - unique.size());
}

TEST(MacDatabaseCrash, TwoStationsOnOneFileGetDisjointRecords)
{
    TempDocuments documents;
    const std::string database = documents / "MacDB.db";
    constexpr unsigned kRecords = 2000;
    WriteFile(database, GeneratedDatabase(kRecords));

    Child first(database);
    Child second(database);
    // Both pipes are drained at once. Read one after the other, a child with a full pipe would
    // block in its write and stop competing for the file.
    std::thread reader([&] { second.ReadAll(); });
    first.ReadAll();
    reader.join();
    for (Child* child : {&first, &second}) {
        int status = child->Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    std::set<std::string> all(first.Lines().begin(), first.Lines().end());
    EXPECT_EQ(all.size(), first.Lines().size());
    for (const std::string& mac : second.Lines())
        EXPECT_TRUE(all.insert(mac).second) << mac << " went to both stations";
    EXPECT_EQ(all.size(), kRecords);
    // Nobody is killed here, so the marked records must match the reported ones exactly, with no
    // allowance for losses.
    EXPECT_EQ(MarkedMacs(database), all);
}

}  // namespace
