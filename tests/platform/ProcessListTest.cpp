// The process list read from a proc file system: a tree of the test's own for the names and
// start times, and this machine's /proc for the folder numbers the kernel gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system/ProcessList.h"

namespace fs = std::filesystem;

namespace {

// Builds a small proc tree in a temporary folder, which the source under test is given as its root
// in place of /proc.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-proc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Root = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_Root, ec);
    }
    // Writes the three files byte for byte, zero bytes included. An existing process is
    // overwritten, so a test can use one pid for several cases.
    void Process(const std::string& pid, const std::string& comm, const std::string& cmdline, const std::string& stat)
    {
        fs::create_directories(m_Root / pid);
        std::ofstream(m_Root / pid / "comm", std::ios::binary) << comm;
        std::ofstream(m_Root / pid / "cmdline", std::ios::binary) << cmdline;
        std::ofstream(m_Root / pid / "stat", std::ios::binary) << stat;
    }
    fs::path m_Root;
};

// The stat line of a process named `comm` that started `ticks` after boot.
std::string StatLine(int pid, const std::string& comm, const std::string& ticks)
{
    // The start time is field 22 of the line, with the pid and the name as the first two; 19
    // fields from the state on stand before it. It is passed as text so that a test can also put
    // something there that is no number.
    std::string line = std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 ";
    return line + ticks + " 1000000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST_F(FakeProc, ListsOnlyProcessFoldersAndReadsNamesAndStartTimes)
{
    // The arguments in cmdline end with a zero byte each, so the length is given: 10 + 1 + 6 + 1 =
    // 18. Without it the string would stop after the first argument.
    Process("1", "init\n", std::string("/sbin/init\0splash\0", 18), StatLine(1, "init", "4"));
    Process("4711", "wine64-preload\n", std::string("C:\\Quarl\\Sablet32.exe\0-x\0", 25),
            StatLine(4711, "wine64-preload", "123456789012"));
    // None of these three may be listed. "12a" catches a reader that accepts a name for its
    // leading digits alone.
    fs::create_directories(m_Root / "self-like");
    fs::create_directories(m_Root / "12a");
    std::ofstream(m_Root / "uptime") << "1.0 2.0\n";

    platform::CProcProcessSource source(m_Root.string());
    auto ids = source.ListIds();
    ASSERT_TRUE(ids);
    std::vector<int> pids;
    for (const platform::ProcessId& id : *ids) {
        pids.push_back(id.m_Pid);
        struct stat s {};
        ASSERT_EQ(::stat((m_Root / std::to_string(id.m_Pid)).c_str(), &s), 0);
        EXPECT_EQ(id.m_Instance, static_cast<std::uint64_t>(s.st_ino)) << "the listing's own inode number";
    }
    // A folder is read in no particular order.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int>{1, 4711}));

    auto wine = source.ReadNames(4711);
    ASSERT_TRUE(wine);
    EXPECT_EQ(wine->m_Pid, 4711);
    // The line end in comm is dropped, and below only the first argument of cmdline is kept.
    EXPECT_EQ(wine->m_Comm, "wine64-preload");
    EXPECT_EQ(wine->m_Argv0, "C:\\Quarl\\Sablet32.exe");
    // This count does not fit in 32 bits.
    EXPECT_EQ(source.ReadStartTime(4711), std::optional<std::uint64_t>(123456789012u));
    EXPECT_EQ(source.ReadStartTime(1), std::optional<std::uint64_t>(4u));
    EXPECT_FALSE(source.ReadNames(99));
    EXPECT_FALSE(source.ReadStartTime(99));

    auto all = source.List();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    // A root that cannot be read gives no list at all, which a caller can tell from an empty one.
    EXPECT_FALSE(platform::CProcProcessSource((m_Root / "none").string()).ListIds());
}

TEST_F(FakeProc, StartTimeBehindANameWithBlanksAndParenthesesOrNone)
{
    // The name may itself hold blanks and closing parentheses, so the fields can be counted only
    // from the last one: in "a) (b c) d" an earlier one would shift them. The line cut short ends
    // with field 21, just before the start time.
    const struct {
        const char* what;
        std::string stat;
        std::optional<std::uint64_t> ticks;
    } cases[] = {
        {"plain", StatLine(7, "sleep", "98765"), 98765u},
        {"blanks and parentheses in the name", StatLine(7, "a) (b c) d", "42"), 42u},
        {"no closing parenthesis", "7 (sleep S 1 1 1", std::nullopt},
        {"cut before the start time", "7 (sleep) S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0", std::nullopt},
        {"not a number", StatLine(7, "sleep", "x12"), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process("7", "sleep\n", "", c.stat);
        EXPECT_EQ(platform::CProcProcessSource(m_Root.string()).ReadStartTime(7), c.ticks);
    }
}

// The kernel's own proc file system: a process keeps its folder number from listing to
// listing, and the number and start time agree with what the process's own files say.
TEST(Proc, AProcessKeepsItsNumberAndAChildComesWithItsOwn)
{
    platform::CProcProcessSource source;
    // Takes a new listing on each call, so two calls for one pid compare two listings. A failed
    // listing and an absent pid both give nothing.
    const auto find = [&](int pid) -> std::optional<platform::ProcessId> {
        auto ids = source.ListIds();
        if (!ids)
            return std::nullopt;
        for (const platform::ProcessId& id : *ids)
            if (id.m_Pid == pid)
                return id;
        return std::nullopt;
    };
    const auto self = find(::getpid());
    ASSERT_TRUE(self) << "this process is listed";
    EXPECT_EQ(find(::getpid())->m_Instance, self->m_Instance);
    struct stat s {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(::getpid())).c_str(), &s), 0);
    EXPECT_EQ(self->m_Instance, static_cast<std::uint64_t>(s.st_ino));
    const auto started = source.ReadStartTime(::getpid());
    ASSERT_TRUE(started);
    auto names = source.ReadNames(::getpid());
    ASSERT_TRUE(names);
    EXPECT_FALSE(names->m_Comm.empty());

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child only pauses, so it is alive and listed until it is killed below.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    const auto childId = find(child);
    ASSERT_TRUE(childId);
    EXPECT_NE(childId->m_Instance, self->m_Instance);
    const auto childStarted = source.ReadStartTime(child);
    ASSERT_TRUE(childStarted);
    // Start times count in clock ticks, so a child forked soon after its parent started may share
    // its value.
    EXPECT_GE(*childStarted, *started);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    // This holds only after waitpid: a killed child that has not been waited for stays in /proc as
    // a zombie.
    EXPECT_FALSE(find(child)) << "a reaped process is gone from the listing";
    EXPECT_FALSE(source.ReadStartTime(child));
}

}  // namespace
