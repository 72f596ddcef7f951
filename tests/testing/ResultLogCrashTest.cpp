// The result log under crashes: a child process appends cycles and reports each one once its
// append has returned; it is killed at random moments, and after every kill the log must load
// and hold every reported record, whole, in the order of the appends.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/XmlDocument.h"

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

// The suite names of the log's records, in file order; a record that is not whole (six
// elements in order, three atoms of eight children each) fails the test.
std::vector<std::string> RecordNames(const fs::path& log)
{
    std::vector<std::string> names;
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
            names.push_back(name);
        }
        ++at;
    }
    EXPECT_EQ(at % 6, 0u) << "a record cut short";
    return names;
}

TEST(ResultLogCrash, KilledMidAppendKeepsEveryReportedRecordWhole)
{
    std::string pattern = (fs::temp_directory_path() / "dyx-resultlog-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path log = folder / "TestResultLog.xml";

    std::mt19937 random(20240307);
    std::vector<std::string> reported;
    int kills = 0;
    for (int round = 0; round < 100; ++round) {
        Child child(log, "r" + std::to_string(round), 1000);
        child.ReadLines(std::uniform_int_distribution<std::size_t>(0, 3)(random));
        // Somewhere inside the next append: loading, writing the temporary file, its flush or
        // the rename.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        child.Kill();
        const int status = child.Wait();
        child.ReadAll();
        EXPECT_EQ(child.Partial(), "") << "a report is one whole line";
        reported.insert(reported.end(), child.Lines().begin(), child.Lines().end());
        if (WIFSIGNALED(status))
            ++kills;
        else
            ADD_FAILURE() << "the child ended by itself, status " << status;

        if (!fs::exists(log)) {
            EXPECT_TRUE(reported.empty()) << "round " << round;
            continue;
        }
        // Every reported record, in order; at most one more per kill (appended, not reported).
        const std::vector<std::string> names = RecordNames(log);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a record twice";
        std::size_t next = 0;
        for (const std::string& name : names)
            if (next < reported.size() && name == reported[next])
                ++next;
        EXPECT_EQ(next, reported.size()) << "round " << round << ": a reported record is missing";
        EXPECT_LE(names.size(), reported.size() + static_cast<std::size_t>(kills));
        if (::testing::Test::HasFailure())
            break;
    }
    {
        Child last(log, "last", 3);
        last.ReadAll();
        const int status = last.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(last.Lines().size(), 3u) << "the log still takes records";
    }
    EXPECT_GT(reported.size(), 0u);
    const auto files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    std::printf("%d kills, %zu records reported, %zu in the log, %td temporary files left by kills\n", kills,
                reported.size(), RecordNames(log).size(), files - 1);

    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
