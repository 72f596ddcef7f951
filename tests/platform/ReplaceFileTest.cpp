/*
 * Checks the permission bits a file has after its whole contents are replaced: the mode argument,
 * narrowed by the umask, counts for a new file, while an existing one keeps its bits. The umask
 * belongs to the whole process, so the fixture sets a known one and puts the former back at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "platform/files/ReplaceFile.h"

namespace fs = std::filesystem;

namespace {

class ReplaceFile : public ::testing::Test {
protected:
    ReplaceFile()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-replace-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Folder = pattern;
        m_OldMask = ::umask(022);
    }
    ~ReplaceFile() override
    {
        ::umask(m_OldMask);
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }
    static unsigned ModeOf(const fs::path& p)
    {
        struct stat st {};
        // A failed stat gives 0, which no test expects, so a missing file cannot pass for a right
        // mode.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_Folder;
    mode_t m_OldMask = 022;
};

TEST_F(ReplaceFile, NewFileModeAppliesOnlyToNewFiles)
{
    const fs::path plain = m_Folder / "plain";
    ASSERT_TRUE(platform::ReplaceFileContents(plain, "a"));
    EXPECT_EQ(ModeOf(plain), 0644u) << "the usual mode less the umask";

    const fs::path secret = m_Folder / "secret";
    ASSERT_TRUE(platform::ReplaceFileContents(secret, "b", 0640));
    EXPECT_EQ(ModeOf(secret), 0640u);
    EXPECT_EQ(Read(secret), "b");

    ::umask(077);
    const fs::path tighter = m_Folder / "tighter";
    ASSERT_TRUE(platform::ReplaceFileContents(tighter, "c", 0640));
    // 0640 less the bits of 077 is 0600.
    EXPECT_EQ(ModeOf(tighter), 0600u) << "the umask still narrows it";

    // An existing file keeps its mode, wider or narrower.
    ASSERT_EQ(::chmod(plain.c_str(), 0666), 0);
    // The umask is still 077 here, so 0666 shows that neither it nor the 0640 argument touched the
    // existing file.
    ASSERT_TRUE(platform::ReplaceFileContents(plain, "d", 0640));
    EXPECT_EQ(ModeOf(plain), 0666u);
    EXPECT_EQ(Read(plain), "d");
    ASSERT_EQ(::chmod(secret.c_str(), 0400), 0);
    ASSERT_TRUE(platform::ReplaceFileContents(secret, "e", 0640));
    EXPECT_EQ(ModeOf(secret), 0400u);
    EXPECT_EQ(Read(secret), "e");
}

}  // namespace
