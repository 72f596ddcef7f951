/*
 * Checks the temporary files that whole-file writers make beside their target, from the form of
 * their names to their removal, and the test for a writable folder. A name is a dot, the target's
 * name, a dot, sixteen lower-case hex digits and ".tmp". TemporaryFileTarget reads the target back
 * out of it, and the cleanup removes files by the same pattern, so the writers must keep to it or
 * their leftovers would stay.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#include "platform/files/NewFile.h"
#include "platform/files/ReplaceFile.h"
#include "platform/files/TemporaryFile.h"
#include "support/files/ReadOnlyFolder.h"

namespace fs = std::filesystem;

namespace {

class TemporaryFiles : public ::testing::Test {
protected:
    TemporaryFiles()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-temporary-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
    }
    ~TemporaryFiles() override
    {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }
    // A set, because a folder's entries come in no fixed order.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_Folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    void Touch(const std::string& name) const { std::ofstream(m_Folder / name) << "x"; }

    fs::path m_Folder;
};

TEST(TemporaryFileName, OnlyTheStationsOwnPatternNamesATarget)
{
    struct Case {
        const char* m_Name;
        std::optional<std::string> m_Target;
    };
    // The accepted names come first, and the one with several dots shows that only the ending is
    // cut off. The rest are near misses: an empty target, no leading dot, upper-case digits, 15
    // digits, 17 digits, a "g" among the digits, a dash for the dot, text after ".tmp", no digits
    // at all, an upper-case ending and an empty name.
    const Case cases[] = {
        {".TestResultLog.xml.0123456789abcdef.tmp", "TestResultLog.xml"},
        {".MacDB.db.fedcba9876543210.tmp", "MacDB.db"},
        {".a.0000000000000000.tmp", "a"},
        {".name.with.dots.0123456789abcdef.tmp", "name.with.dots"},
        {"..0123456789abcdef.tmp", std::nullopt},
        {"MacDB.db.0123456789abcdef.tmp", std::nullopt},
        {".MacDB.db.0123456789ABCDEF.tmp", std::nullopt},
        {".MacDB.db.0123456789abcde.tmp", std::nullopt},
        {".MacDB.db.0123456789abcdef0.tmp", std::nullopt},
        {".MacDB.db.0123456789abcdeg.tmp", std::nullopt},
        {".MacDB.db-0123456789abcdef.tmp", std::nullopt},
        {".MacDB.db.0123456789abcdef.tmp.journal", std::nullopt},
        {".TestResultLog.xml.journal", std::nullopt},
        {".MacDB.db.0123456789abcdef.TMP", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(platform::TemporaryFileTarget(c.m_Name), c.m_Target);
    }
}

// What the writers leave behind when killed mid-write is of the pattern, naming its target.
TEST_F(TemporaryFiles, TheWritersTemporaryFilesAreOfThePattern)
{
    // The descriptor comes back open and is the caller's to close. The file lies in the target's
    // own folder, since a rename cannot cross file systems.
    const platform::TemporaryFile made = platform::CreateTemporaryBeside(m_Folder / "Configuration.xml", 0600);
    ASSERT_GE(made.m_Fd, 0) << made.m_Error;
    ::close(made.m_Fd);
    EXPECT_EQ(made.m_Path.parent_path(), m_Folder);
    EXPECT_EQ(platform::TemporaryFileTarget(made.m_Path.filename().string()), "Configuration.xml");
    EXPECT_EQ(fs::status(made.m_Path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Whole writes leave none.
    fs::remove(made.m_Path);
    // The folder is empty again at this point, so the names listed below can only come from these
    // two writes.
    ASSERT_TRUE(platform::ReplaceFileContents(m_Folder / "a", "contents"));
    ASSERT_TRUE(platform::CreateNewFile(m_Folder / "b", "contents", 0600));
    EXPECT_EQ(Names(), (std::set<std::string>{"a", "b"}));
}

TEST_F(TemporaryFiles, RemovesTheStationsOwnTemporaryFilesOnly)
{
    const std::string logTemporary = ".TestResultLog.xml.0123456789abcdef.tmp";
    const std::string dbTemporary = ".MacDB.db.0123456789abcdef.tmp";
    Touch(logTemporary);
    Touch(dbTemporary);
    Touch("TestResultLog.xml");
    Touch(".TestResultLog.xml.journal");
    Touch(".other.0123456789ABCDEF.tmp");
    // This folder and the link after it have names of the pattern, so only their kind can save
    // them from removal.
    fs::create_directory(m_Folder / ".folder.0123456789abcdef.tmp");
    fs::create_symlink(m_Folder / "TestResultLog.xml", m_Folder / ".link.0123456789abcdef.tmp");

    // Those of one target first: the others stay.
    platform::RemovedFiles removed =
        platform::RemoveTemporaryFiles(m_Folder, [](const std::string& target) { return target == "MacDB.db"; });
    // The filter was given the target's name, "MacDB.db", and not the name of the temporary file.
    EXPECT_EQ(removed.m_Removed, (std::vector<fs::path>{m_Folder / dbTemporary}));
    EXPECT_TRUE(removed.m_Failures.empty());

    // Without a filter each target counts, yet only the log's file is left to take.
    removed = platform::RemoveTemporaryFiles(m_Folder);
    EXPECT_EQ(removed.m_Removed, (std::vector<fs::path>{m_Folder / logTemporary}));
    EXPECT_TRUE(removed.m_Failures.empty());
    EXPECT_EQ(Names(), (std::set<std::string>{"TestResultLog.xml", ".TestResultLog.xml.journal",
                                              ".other.0123456789ABCDEF.tmp", ".folder.0123456789abcdef.tmp",
                                              ".link.0123456789abcdef.tmp"}));
    EXPECT_TRUE(fs::exists(m_Folder / "TestResultLog.xml")) << "the link's target stays";

    // A folder that is not there holds none; one that cannot be changed says so.
    EXPECT_TRUE(platform::RemoveTemporaryFiles(m_Folder / "absent").m_Failures.empty());
    // Made again because the pass before removed it; this time the removal has to fail.
    Touch(logTemporary);
    {
        // The block keeps the folder read-only for this one call.
        CReadOnlyFolder readOnly(m_Folder);
        removed = platform::RemoveTemporaryFiles(m_Folder);
    }
    EXPECT_TRUE(removed.m_Removed.empty());
    // The names outside the pattern, the folder and the link are no failures: only the file that
    // should have gone is reported.
    ASSERT_EQ(removed.m_Failures.size(), 1u);
    EXPECT_NE(removed.m_Failures[0].find(logTemporary), std::string::npos) << removed.m_Failures[0];
}

TEST_F(TemporaryFiles, AWritableFolderIsFoundByWritingInIt)
{
    EXPECT_TRUE(platform::CheckFolderWritable(m_Folder)) << platform::CheckFolderWritable(m_Folder).m_Message;
    EXPECT_TRUE(Names().empty()) << "the check leaves nothing";

    Touch("plain");
    struct Case {
        const char* m_Name;
        // Hides nothing in the table below, where m_Folder still means the fixture's folder.
        fs::path m_Folder;
        int m_Error;
    };
    const Case cases[] = {
        {"missing", m_Folder / "absent", ENOENT},
        {"a file", m_Folder / "plain", ENOTDIR},
        {"empty", fs::path(), EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const platform::FolderResult r = platform::CheckFolderWritable(c.m_Folder);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.m_SystemError, c.m_Error);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with this text. For the empty path nothing follows "folder ".
        EXPECT_EQ(r.m_Message.rfind("Cannot write in the folder " + c.m_Folder.string(), 0), 0u) << r.m_Message;
    }
    fs::create_directory(m_Folder / "locked");
    {
        CReadOnlyFolder readOnly(m_Folder / "locked");
        const platform::FolderResult r = platform::CheckFolderWritable(m_Folder / "locked");
        EXPECT_FALSE(r);
        EXPECT_EQ(r.m_SystemError, EACCES);
    }
    // A check that fails leaves nothing behind either.
    EXPECT_TRUE(fs::is_empty(m_Folder / "locked"));
}

}  // namespace
