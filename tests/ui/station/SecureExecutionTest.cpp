// A station started with raised privileges runs only its own code: Qt's environment is confined
// before the application exists, and a copy of a child program with the station's file
// capabilities, started by another user with a style plug-in of that user's, loads nothing of
// it and follows no DYX_DOCUMENTS of that user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Dyx/ui/station/DyxApp.h"
#include "platform/files/Paths.h"
#include "platform/files/SecretFile.h"
#include "platform/system/SecureExecution.h"

namespace fs = std::filesystem;

namespace {

// Sets environment variables for a scope and puts the previous values back.
class CScopedEnvironment {
public:
    // Tells a variable that was not set from one that was set but empty: the first is removed
    // again, the second gets its empty value back. Variables that the tested code removed
    // meanwhile return as well, as long as they went through Set.
    ~CScopedEnvironment()
    {
        for (const auto& [name, value] : m_Saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Only the first call for a name saves the old value; a second one would otherwise save the
    // test's own value as the one to restore. The text is copied before setenv, which may make the
    // pointer from getenv invalid.
    void Set(const std::string& name, const std::string& value)
    {
        if (!m_Saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::optional<std::string>> m_Saved;
};

// A variable set to nothing still counts as set, so a removal that merely emptied it would be
// noticed.
bool IsSet(const char* name) { return std::getenv(name) != nullptr; }

// Each case is run twice on the same environment, first without and then with raised privileges.
// The order matters: the second call removes variables, so the first could prove nothing after it.
TEST(ConfineQtEnvironment, RemovesWhatChoosesCodeAndKeepsTheStationsPlatforms)
{
    // `removed` is compared in order, and that is the order in which the function reports, not the
    // one in `set`: the first case sets the style before the platform theme and gets them back the
    // other way round.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<std::string> removed;
        bool platformKept;
    };
    // The platform variable survives only as the bare name of one of the station's platforms, such
    // as "xcb", "wayland" or "offscreen". "xcb:display=:7" and "wayland;vnc" begin with such a
    // name and are removed all the same.
    const std::vector<Case> cases = {
        {"plug-in folders and a style",
         {{"QT_PLUGIN_PATH", "/home/u/plugins"},
          {"QT_QPA_PLATFORM_PLUGIN_PATH", "/home/u/platforms"},
          {"QT_STYLE_OVERRIDE", "evil"},
          {"QT_QPA_PLATFORMTHEME", "gtk3"},
          {"QT_QPA_PLATFORM", "offscreen"}},
         {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"},
         true},
        {"input method, GL integration, fonts and drivers",
         {{"QT_IM_MODULE", "ibus"},
          {"QT_XCB_GL_INTEGRATION", "xcb_egl"},
          {"QT_QPA_FONTDIR", "/home/u/fonts"},
          {"LIBGL_DRIVERS_PATH", "/home/u/dri"},
          {"__EGL_VENDOR_LIBRARY_DIRS", "/home/u/egl"},
          {"QT_QPA_PLATFORM", "xcb"}},
         {"QT_IM_MODULE", "QT_XCB_GL_INTEGRATION", "QT_QPA_FONTDIR", "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS"},
         true},
        {"a platform that serves the window on the network", {{"QT_QPA_PLATFORM", "vnc"}}, {"QT_QPA_PLATFORM"}, false},
        {"a station platform with options", {{"QT_QPA_PLATFORM", "xcb:display=:7"}}, {"QT_QPA_PLATFORM"}, false},
        {"a list of platforms", {{"QT_QPA_PLATFORM", "wayland;vnc"}}, {"QT_QPA_PLATFORM"}, false},
        {"nothing to remove", {{"QT_QPA_PLATFORM", "wayland"}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScopedEnvironment environment;
        for (const auto& [name, value] : c.set)
            environment.Set(name, value);
        // Laid out as main gets it: writable text and a null after the last argument. With the
        // program name alone there is nothing to drop, so the arguments do not appear among the
        // removed items.
        char program[] = "dyx";
        char* argv[] = {program, nullptr};
        int argc = 1;

        // Without raised privileges nothing changes.
        EXPECT_TRUE(ConfineQtEnvironment(false, argc, argv).empty());
        for (const auto& [name, value] : c.set)
            EXPECT_EQ(std::getenv(name.c_str()), value) << name;

        EXPECT_EQ(ConfineQtEnvironment(true, argc, argv), c.removed);
        for (const std::string& name : c.removed)
            EXPECT_FALSE(IsSet(name.c_str())) << name;
        EXPECT_EQ(IsSet("QT_QPA_PLATFORM"), c.platformKept);
    }
}

// The arguments after the program name go as a whole and are reported as one item, however many
// there were: here argc falls from 3 to 1. The null has to move up to argv[1], since code may walk
// the array to its null and not look at argc.
TEST(ConfineQtEnvironment, QtsCommandLineOptionsAreDropped)
{
    char program[] = "dyx";
    char option[] = "-platformpluginpath";
    char folder[] = "/home/u/platforms";
    char* argv[] = {program, option, folder, nullptr};
    int argc = 3;
    EXPECT_EQ(ConfineQtEnvironment(true, argc, argv), std::vector<std::string>{"the command-line arguments"});
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(argv[1], nullptr);
}

TEST(Documents, FollowedWithoutRaisedPrivileges)
{
    ASSERT_FALSE(platform::IsSecureExecution()) << "the test binary itself runs without raised privileges";
    CScopedEnvironment environment;
    environment.Set("DYX_DOCUMENTS", "/tmp/somewhere");
    EXPECT_EQ(platform::DocumentsRoot(), fs::path("/tmp/somewhere"));
    EXPECT_FALSE(platform::RefusedDocumentsSetting());
}

// A key read into memory makes the process non-dumpable; a child process shows it, so that
// this test binary stays as it was.
TEST(SecretFile, HoldingAKeyMakesTheProcessNonDumpable)
{
    // mkdtemp writes the final name over the six X's, so it needs a writable string, and `pattern`
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "dyx-key-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path key = fs::path(pattern) / "DevicePassword.key";
    // The temporary stream is closed at the end of this statement, so the 32 bytes are in the file
    // before the child is forked and reads it.
    std::ofstream(key, std::ios::binary) << std::string(32, 'k');
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path missing = fs::path(pattern) / "missing.key";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child cannot report through the test framework, as its failures would stay in its
        // own copy of the memory. It collects them as bits in its exit status: 12, for example, is
        // 4 + 8, the key not read and the process therefore still dumpable.
        std::array<std::uint8_t, 32> bytes{};
        int code = 0;
        if (!platform::IsDumpable())
            code |= 1;  // dumpable to begin with
        (void)platform::ReadSecretFile(missing, bytes);
        // The failed read has to be tried before the good one; once the key is held the process is
        // non-dumpable and this check could no longer tell the two apart.
        if (!platform::IsDumpable())
            code |= 2;  // a failed read holds nothing
        if (!platform::ReadSecretFile(key, bytes))
            code |= 4;
        if (platform::IsDumpable())
            code |= 8;  // holding the key
        ::_exit(code);
    }
    // The status means something only if the child ended by itself, so a child killed by a signal
    // is ruled out before the bits are read.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not dumpable at first, 2: a failed read, 4: the key not read, "
                                         "8: dumpable while holding the key";
    fs::remove_all(pattern);
}

// ---- A copy with the station's capabilities, started by another user -----------------------

constexpr uid_t kNobody = 65534;

// What one run of the child left behind. `m_Said` holds its "name=value" lines, `m_Output`
// everything it printed, for the failure messages. An exit of -1 means that the command did not
// end normally.
struct ChildRun {
    int m_Exit = -1;
    std::map<std::string, std::string> m_Said;
    std::string m_Output;
};

// Makes a path one word for the shell. The text must not contain a single quote itself, since none
// is escaped here.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs `program` as the user nobody with the plug-in environment of that user.
ChildRun RunAsNobody(const fs::path& program, const fs::path& plugins, const fs::path& marker,
                     const fs::path& documents)
{
    // `env -i` empties the environment, so the child sees the variables named here and nothing
    // from the test's own. setpriv changes the user before it starts the program; file
    // capabilities are then granted at that start, to a process that is not root. The style is
    // asked for twice, by variable and by `-style`, so both ways are covered. The shell opens the
    // output file while still running as the test's user.
    const fs::path output = marker.parent_path() / (program.filename().string() + ".out");
    const std::string command =
        "env -i QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=" + Quote(plugins.string())
        + " QT_STYLE_OVERRIDE=dyxmarker DYX_MARKER=" + Quote(marker.string()) + " DYX_DOCUMENTS="
        + Quote(documents.string()) + " HOME=" + Quote(marker.parent_path().string())
        + " ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=" + std::to_string(kNobody) + " --regid="
        + std::to_string(kNobody) + " --clear-groups " + Quote(program.string()) + " -style dyxmarker > "
        + Quote(output.string()) + " 2>&1";
    ChildRun run;
    const int status = std::system(command.c_str());
    run.m_Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        run.m_Output += line + "\n";
        // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives "a"
        // and "b=c". If a name comes twice the later line wins.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            run.m_Said[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return run;
}

TEST(SecureExecution, AUsersPluginPathLoadsNothingIntoAStationWithCapabilities)
{
    // Both conditions are checked before anything is created, so a skip here leaves nothing
    // behind.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a copy of the child program file capabilities";
    if (std::system("command -v setcap > /dev/null && command -v setpriv > /dev/null") != 0)
        GTEST_SKIP() << "setcap or setpriv is not installed";

    std::string pattern = (fs::temp_directory_path() / "dyx-secure-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // mkdtemp makes the folder for its owner alone; without read and search rights for others, the
    // user nobody could not reach the child or the plug-in inside.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // A destructor does the clean-up because the skips and ASSERTs below leave the test early. The
    // error code keeps remove_all from throwing out of it.
    struct Cleanup {
        fs::path root;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};

    // The user's own folder, with the plug-in and where its mark would go.
    const fs::path user = root / "user";
    const fs::path plugins = user / "plugins";
    // Qt looks for style plug-ins in a "styles" folder below each plug-in path, so the library has
    // to lie exactly there.
    fs::create_directories(plugins / "styles");
    fs::copy_file(DYX_MARKER_PLUGIN, plugins / "styles" / "libdyxmarker.so");
    fs::create_directories(user / "documents");
    // The user must be able to write the mark here. Otherwise its absence after the second run
    // would say nothing about whether the plug-in was loaded.
    ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((user / "documents").c_str(), kNobody, kNobody), 0);

    // Two copies of the child owned by root: one plain, one with the station's capabilities.
    const fs::path plain = root / "child-plain";
    const fs::path capable = root / "child-capable";
    for (const fs::path& copy : {plain, capable}) {
        fs::copy_file(DYX_SECURE_CHILD, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    // Not every file system stores capabilities and not every container lets them be set, so a
    // failure skips the test and does not fail it.
    if (std::system(("setcap cap_net_raw,cap_net_admin=eip " + Quote(capable.string()) + " 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "file capabilities cannot be set on " << root << " here";

    // The plain copy loads the plug-in: the test would see it.
    ChildRun control = RunAsNobody(plain, plugins, user / "plain.mark", user / "documents");
    // Without a working control run the later checks would pass for the wrong reason, for instance
    // because the child never started.
    if (control.m_Exit != 0 || control.m_Said.count("secure") == 0)
        GTEST_SKIP() << "the child does not run as user nobody here: " << control.m_Output;
    EXPECT_EQ(control.m_Said.at("secure"), "0");
    EXPECT_TRUE(fs::exists(user / "plain.mark")) << control.m_Output;
    // A name the child did not print reads as an empty string through [], so the comparison fails
    // with a message and no exception.
    EXPECT_EQ(control.m_Said["style"], "dyxmarker");
    EXPECT_EQ(control.m_Said["documents"], (user / "documents").string());

    // Each run has a mark of its own, so the one left by the plain copy cannot be taken for this
    // one's.
    ChildRun run = RunAsNobody(capable, plugins, user / "capable.mark", user / "documents");
    ASSERT_EQ(run.m_Exit, 0) << run.m_Output;
    // Ends the test if the mode is not on, because everything checked below depends on it.
    ASSERT_EQ(run.m_Said["secure"], "1") << "the kernel ran the copy in secure-execution mode";
    EXPECT_FALSE(fs::exists(user / "capable.mark")) << "the user's plug-in was loaded";
    EXPECT_NE(run.m_Said["style"], "dyxmarker");
    EXPECT_EQ(run.m_Said["documents"], platform::kDefaultDocumentsRoot);
    EXPECT_EQ(run.m_Said["refused"], "1");
    // Each item is followed by a semicolon, the last one too. QT_QPA_PLATFORM is not among them,
    // since "offscreen" is a platform that may stay.
    EXPECT_EQ(run.m_Said["removed"], "QT_PLUGIN_PATH;QT_STYLE_OVERRIDE;the command-line arguments;") << run.m_Output;

    // The default folder itself, however it is written, is no refusal.
    ChildRun named = RunAsNobody(capable, plugins, user / "named.mark", fs::path("/var/lib//dyx/"));
    // The doubled and the trailing slash make the text differ from the default, yet it names the
    // same folder, so `refused` has to be 0. The child still reports the default in its own
    // spelling.
    ASSERT_EQ(named.m_Said["secure"], "1") << named.m_Output;
    EXPECT_EQ(named.m_Said["refused"], "0");
    EXPECT_EQ(named.m_Said["documents"], platform::kDefaultDocumentsRoot);
    EXPECT_FALSE(fs::exists(user / "named.mark"));
}

}  // namespace
