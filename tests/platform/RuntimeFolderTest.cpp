// The private runtime folder a station without XDG_RUNTIME_DIR gives itself: made once, used
// again, and refused where it is not this user's own.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/files/RuntimeFolder.h"

namespace fs = std::filesystem;

namespace {

// Starts with XDG_RUNTIME_DIR unset and a parent folder of its own, and gives the variable back at
// the end. m_Folder is only the path expected, such as dyx-runtime-1000 for user 1000; nothing is
// made there yet.
class RuntimeFolder : public ::testing::Test {
protected:
    RuntimeFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "dyx-runtime-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Parent = pattern;
        m_Folder = m_Parent / ("dyx-runtime-" + std::to_string(::geteuid()));
        // Copied before the variable is unset, since getenv points into the environment itself. A
        // variable set to nothing is saved as an empty string, which differs from no value at all.
        if (const char* set = std::getenv("XDG_RUNTIME_DIR"))
            m_Saved = set;
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeFolder() override
    {
        if (m_Saved)
            ::setenv("XDG_RUNTIME_DIR", m_Saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(m_Parent, ec);
    }
    static std::string Setting()
    {
        const char* set = std::getenv("XDG_RUNTIME_DIR");
        // The marker keeps an unset variable apart from an empty one.
        return set ? set : "(unset)";
    }
    static unsigned ModeOf(const fs::path& path)
    {
        struct stat st {};
        // lstat looks at the path itself and does not follow a link put there.
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    }

    fs::path m_Parent;
    fs::path m_Folder;
    std::optional<std::string> m_Saved;
};

TEST_F(RuntimeFolder, IsMadeOwnerOnlyWhereNoneIsSetAndUsedAgainLater)
{
    ::umask(0);
    // With the umask at 0 nothing is masked off, so 0700 must come from the call itself. No value
    // in the answer means success; a value is the reason for refusal.
    EXPECT_EQ(platform::ProvideRuntimeFolder(m_Parent), std::nullopt);
    EXPECT_EQ(Setting(), m_Folder.string());
    EXPECT_EQ(ModeOf(m_Folder), 0700u) << "the umask does not open it";
    ::umask(022);

    // The next start finds it there, and the files a session left in it stay.
    std::ofstream(m_Folder / "left") << "x";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::ProvideRuntimeFolder(m_Parent), std::nullopt);
    EXPECT_EQ(Setting(), m_Folder.string());
    EXPECT_TRUE(fs::exists(m_Folder / "left"));
}

TEST_F(RuntimeFolder, AFolderTheSessionSetIsKept)
{
    // The first path need not exist: a setting that is not empty is kept as it stands, and nothing
    // is made under the parent.
    for (const char* set : {"/run/user/4242", ""}) {
        ::setenv("XDG_RUNTIME_DIR", set, 1);
        EXPECT_EQ(platform::ProvideRuntimeFolder(m_Parent), std::nullopt) << set;
        if (*set) {
            EXPECT_EQ(Setting(), set);
            EXPECT_FALSE(fs::exists(m_Folder));
        } else {
            EXPECT_EQ(Setting(), m_Folder.string()) << "an empty setting is none";
        }
    }
}

// One way for the folder to be unfit: make puts the obstacle at the given path, and why is a piece
// of text the answer must contain. The name becomes the last part of the test's name, so it may
// hold only letters and digits.
struct Refusal {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    const char* why;
    bool needsRoot = false;
};

// GoogleTest finds this by the argument's type; without it a failure would print the bytes of the
// struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedRuntimeFolder : public RuntimeFolder, public ::testing::WithParamInterface<Refusal> {};

// Whatever another user put at the folder's name first is not used: the variable stays unset
// (Qt then picks its own), and the answer names the folder and what is wrong with it.
TEST_P(RefusedRuntimeFolder, LeavesTheSettingUnsetAndSaysWhy)
{
    // Has to come before make, which throws when the chown is refused.
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    GetParam().make(m_Folder);
    const std::optional<std::string> why = platform::ProvideRuntimeFolder(m_Parent);
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find(m_Folder.string()), std::string::npos) << *why;
    EXPECT_NE(why->find(GetParam().why), std::string::npos) << *why;
    EXPECT_EQ(Setting(), "(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRuntimeFolder,
    ::testing::Values(
        Refusal{"OpenToOthers",
                [](const fs::path& f) {
                    // The umask narrows what create_directory makes, so the chmod sets the exact
                    // mode that the message quotes.
                    fs::create_directory(f);
                    ::chmod(f.c_str(), 0755);
                },
                "is open to other users (mode 0755, not 0700)"},
        Refusal{"ALink",
                [](const fs::path& f) {
                    // The link leads to a folder that is itself 0700 and this user's, so only the
                    // link can be the reason for refusal.
                    fs::create_directory(f.string() + "-elsewhere");
                    ::chmod((f.string() + "-elsewhere").c_str(), 0700);
                    fs::create_directory_symlink(f.string() + "-elsewhere", f);
                },
                "is not a folder"},
        Refusal{"AFile", [](const fs::path& f) { std::ofstream(f) << "x"; }, "is not a folder"},
        Refusal{"AnotherUsers",
                [](const fs::path& f) {
                    // The mode is right here, which leaves the owner as the only thing wrong.
                    fs::create_directory(f);
                    ::chmod(f.c_str(), 0700);
                    if (::chown(f.c_str(), 65534, 65534) != 0)
                        throw std::runtime_error("chown failed");
                },
                "belongs to user 65534", true},
        Refusal{"NoFolderToMakeItIn",
                [](const fs::path& f) {
                    // A plain file takes the parent's place, so no folder can be made under it,
                    // not even by root. The fixture's remove_all deletes a file as well as a
                    // folder.
                    fs::remove_all(f.parent_path());
                    std::ofstream(f.parent_path()) << "x";
                },
                "cannot make"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
