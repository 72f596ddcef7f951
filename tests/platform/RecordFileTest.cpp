/*
 * Runs the platform's record files against real files in a folder made fresh for the test. Handles
 * come from OpenReadWrite on the shared m_Files, and the plain-stream helpers Write and Read set
 * up and check the same paths from outside. Failures arrive as errno values, with 0 for success:
 * through the out parameter when opening, as the return value when locking or syncing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "platform/files/RecordFile.h"
#include "support/files/HeldFileLock.h"

namespace fs = std::filesystem;

namespace {

class RecordFile : public ::testing::Test {
protected:
    RecordFile()
    {
        // mkdtemp fills in the X's in place, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "dyx-recordfile-XXXXXX").string();
        m_Folder = ::mkdtemp(pattern.data());
    }
    ~RecordFile() override { fs::remove_all(m_Folder); }

    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_Folder;
    std::shared_ptr<platform::IRecordFiles> m_Files = platform::SystemRecordFiles();
};

TEST_F(RecordFile, ReadsAndWritesAtOffsets)
{
    const fs::path path = m_Folder / "db";
    Write(path, "0123456789");
    // Starts at -1 so that the 0 expected below proves a successful open sets it.
    int error = -1;
    auto file = m_Files->OpenReadWrite(path, error);
    ASSERT_TRUE(file);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(file->TryLockExclusive(), 0);
    char buffer[16] = {};
    // Only three of the ten bytes lie at or after offset 7, so asking for 16 gives "789" and still
    // counts as success.
    platform::FileIoResult r = file->ReadAt(7, buffer, sizeof buffer);
    EXPECT_TRUE(r);
    EXPECT_EQ(std::string(buffer, r.m_Count), "789") << "short only at the end of the file";
    EXPECT_EQ(file->ReadAt(20, buffer, 4).m_Count, 0u);
    EXPECT_TRUE(file->WriteAt(2, "ab", 2));
    EXPECT_EQ(file->Sync(), 0);
    EXPECT_EQ(Read(path), "01ab456789");
}

TEST_F(RecordFile, TheLockFollowsAFileReplacedByRename)
{
    const fs::path path = m_Folder / "db";
    Write(path, "old contents");
    int error = 0;
    auto file = m_Files->OpenReadWrite(path, error);
    ASSERT_TRUE(file);
    // Taken before the rename, to show later that the handle has moved to another file.
    const platform::FileIdentity opened = file->Identity();

    Write(m_Folder / "new", "new contents");
    fs::rename(m_Folder / "new", path);
    // Taking the lock is what moves the handle: until then it is open on the file that lost its
    // name. The identity and bytes checked below are those of the replacement.
    ASSERT_EQ(file->TryLockExclusive(), 0);
    struct stat named {};
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_NE(file->Identity(), opened);
    EXPECT_EQ(file->Identity().m_Inode, static_cast<std::uint64_t>(named.st_ino));
    char buffer[3] = {};
    ASSERT_EQ(file->ReadAt(0, buffer, 3).m_Count, 3u);
    EXPECT_EQ(std::string(buffer, 3), "new");

    fs::remove(path);
    // The rename took "new" away, so this also shows that opening does not create a file.
    auto gone = m_Files->OpenReadWrite(m_Folder / "new", error);
    EXPECT_FALSE(gone);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(file->TryLockExclusive(), ENOENT) << "a file no longer named by its path is not locked for use";
}

// A lock that another program keeps is reported at once, never waited for; once it is let
// go the lock is taken.
TEST_F(RecordFile, ALockHeldByAnotherProcessIsBusyUntilItIsLetGo)
{
    const fs::path path = m_Folder / "db";
    Write(path, "contents");
    int error = 0;
    auto file = m_Files->OpenReadWrite(path, error);
    ASSERT_TRUE(file);
    {
        CHeldFileLock held(path.string());
        EXPECT_EQ(file->TryLockExclusive(), EWOULDBLOCK);
        // A refused attempt leaves the handle fit to try again, as the success after the release
        // shows.
        EXPECT_EQ(file->TryLockExclusive(), EWOULDBLOCK);
        held.Release();
        EXPECT_EQ(file->TryLockExclusive(), 0);
    }
    // Held by this file now: another open file of the same path is refused in turn.
    auto second = m_Files->OpenReadWrite(path, error);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->TryLockExclusive(), EWOULDBLOCK);
    // Dropping the first handle is all that gives its lock up; the waiting handle then gets it
    // without being reopened.
    file.reset();
    EXPECT_EQ(second->TryLockExclusive(), 0);
}

TEST_F(RecordFile, OnlyRegularFilesAreOpened)
{
    int error = 0;
    EXPECT_FALSE(m_Files->OpenReadWrite(m_Folder.string(), error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(m_Files->IsRegularFile(m_Folder.string()));
    EXPECT_FALSE(m_Files->IsRegularFile(""));
    Write(m_Folder / "db", "x");
    EXPECT_TRUE(m_Files->IsRegularFile((m_Folder / "db").string()));
}

}  // namespace
