/*
 * Checks the path a fatal error takes: the installed sink shows the caption and message, then the
 * process ends with kFatalExitCode. As that call does not return, those checks run in a death-test
 * child, and the parent judges the exit code and what the child left on stderr or in a file. The
 * sink is shared by the whole process, so the one test that swaps it in the parent puts the
 * previous one back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/system/Fatal.h"

namespace {

class FileSink final : public platform::IFatalErrorSink {
public:
    void Show(const std::string& caption, const std::string& message) override
    {
        // The death-test child writes where the parent can read it back.
        std::fprintf(stderr, "[sink] %s|%s\n", caption.c_str(), message.c_str());
        ++shown;
    }
    int shown = 0;
};

}  // namespace

TEST(FatalDeathTest, EndsTheProcessWithNonZeroCodeAfterShowingOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument is a regular expression looked for in the child's stderr, so the brackets
    // and the bar of the sink's line are escaped.
    EXPECT_EXIT(
        {
            platform::SetFatalErrorSink(std::make_shared<FileSink>());
            platform::EndProcessAfterFatalError("Dyx", "Parent Object is NULL");
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "\\[sink\\] Dyx\\|Parent Object is NULL");
}

TEST(FatalDeathTest, DefaultSinkPrintsToStderr)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(platform::EndProcessAfterFatalError("Dyx", "boom"),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "Dyx: boom");
}

TEST(FatalDeathTest, WorksFromAWorkerThreadAndFlushesStdout)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A folder of this run's own: a fixed name in the shared temporary folder may belong to
    // another user or another run. The death test's child runs this function again from the
    // start, so it is told the parent's folder instead of making one.
    constexpr const char* kFolderVariable = "DYX_FATAL_TEST_FOLDER";
    // Only the process that made the folder removes it and clears the variable. In the child `own`
    // stays false, because the parent still has to read stdout.txt.
    struct Folder {
        std::string path;
        bool own = false;
        ~Folder()
        {
            if (!own)
                return;
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            ::unsetenv(kFolderVariable);
        }
    } folder;
    if (const char* parents = std::getenv(kFolderVariable)) {
        folder.path = parents;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "dyx-fatal-XXXXXX").string();
        // mkdtemp fills in the X's in place, so `pattern` holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder.path = pattern;
        folder.own = true;
        // Set before the death test starts, so that the child inherits it.
        ASSERT_EQ(::setenv(kFolderVariable, folder.path.c_str(), 1), 0);
    }
    const std::string path = folder.path + "/stdout.txt";
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout))
                std::abort();
            std::fputs("pending output", stdout);  // buffered, not yet written
            std::thread t([] { platform::EndProcessAfterFatalError("Dyx", "from worker"); });
            t.join();
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "from worker");
    // Only the parent gets here. The text can be in the file only if ending the process from the
    // worker also flushed stdout's buffer.
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "pending output");
}

TEST(Fatal, SetSinkReturnsThePreviousAndNullRestoresTheDefault)
{
    auto mine = std::make_shared<FileSink>();
    auto previous = platform::SetFatalErrorSink(mine);
    EXPECT_EQ(platform::GetFatalErrorSink(), mine);
    EXPECT_EQ(platform::SetFatalErrorSink(nullptr), mine);
    // Null does not leave the process without a sink: a later fatal error still has one to show
    // it.
    EXPECT_NE(platform::GetFatalErrorSink(), nullptr);
    EXPECT_NE(platform::GetFatalErrorSink(), mine);
    platform::SetFatalErrorSink(previous);
}

namespace {

// A sink whose own display fails fatally.
class FailingSink final : public platform::IFatalErrorSink {
public:
    void Show(const std::string&, const std::string& message) override
    {
        std::fprintf(stderr, "[failing sink] %s\n", message.c_str());
        // Enters the fatal path a second time from inside Show, on the same thread; the process
        // must still end with the usual code instead of hanging or recursing.
        platform::EndProcessAfterFatalError("Dyx", "the sink failed");
    }
};

}  // namespace

TEST(FatalDeathTest, ASinkThatFailsFatallyStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::SetFatalErrorSink(std::make_shared<FailingSink>());
            platform::EndProcessAfterFatalError("Dyx", "first");
        },
        ::testing::ExitedWithCode(platform::kFatalExitCode), "\\[failing sink\\] first");
}
