// The fixture program as scripts/try-station.sh runs it (--own-namespace): what the station it
// starts can see, and how the whole line ends when the fixture is asked to end, is killed, or
// loses its parent. The station here is a stand-in program; the fixture makes its namespaces
// itself and exits 77 with "SKIP:" where they are not permitted.
//
// Started with --processes, this binary is such a stand-in: it prints the name of every process
// the station's own process source finds ("process: <name>" lines) and exits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessList.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Long enough for a fixture that builds its documents folder on a loaded machine; only a hang
// reaches it.
constexpr auto kBound = 60s;

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// A fresh folder for the run's documents, removed with everything in it.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/dyx-fixture-test-XXXXXX";
        if (::mkdtemp(pattern))
            m_Path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(m_Path, ec);
    }
    const fs::path& Path() const { return m_Path; }

private:
    fs::path m_Path;
};

// A started program whose standard output (and that of everything it starts that keeps it)
// the test reads.
class Started {
public:
    // `viaShell`: started by a shell that waits for it, so that it has a parent to lose.
    Started(const std::vector<std::string>& argv, bool viaShell)
    {
        std::vector<std::string> all = argv;
        if (viaShell)
            all.insert(all.begin(), {"/bin/sh", "-c", "\"$0\" \"$@\"; exit $?"});
        std::vector<char*> args;
        for (auto& a : all)
            args.push_back(a.data());
        args.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(out[1], 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_Out = out[0];
    }
    ~Started()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        if (m_Out >= 0)
            ::close(m_Out);
    }

    pid_t Pid() const { return m_Pid; }

    // Reads until `line` has been printed (true) or the output ends or the bound passes.
    bool WaitForLine(const std::string& line)
    {
        while (m_Text.find(line + "\n") == std::string::npos)
            if (!ReadSome())
                return false;
        return true;
    }
    // Reads to the end of the output: true once every holder of it has ended.
    bool WaitForEnd()
    {
        while (ReadSome()) {
        }
        return m_Ended;
    }
    // The exit status (waitpid's); none when it did not end within the bound.
    std::optional<int> Wait()
    {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return status;
            }
            ::usleep(20000);
        }
        return std::nullopt;
    }
    const std::string& Text() const { return m_Text; }

private:
    bool ReadSome()
    {
        pollfd p{m_Out, POLLIN, 0};
        if (m_Ended || ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(m_Out, chunk, sizeof chunk);
        if (n <= 0) {
            m_Ended = true;
            return false;
        }
        m_Text.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Text;
    bool m_Ended = false;
};

std::vector<std::string> FixtureLine(const fs::path& documents, const std::vector<std::string>& station)
{
    std::vector<std::string> argv = {DYX_FIXTURE_PROGRAM, "--own-namespace", "--documents", documents.string(), "--"};
    argv.insert(argv.end(), station.begin(), station.end());
    return argv;
}

// The fixture's printer folders (the private cupsd's) below the documents folder.
std::vector<fs::path> PrinterFolders(const fs::path& documents)
{
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(documents / "fixture-printer", ec))
        folders.push_back(entry.path());
    return folders;
}

bool Answers(const fs::path& socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The fixture said it may not make its namespaces here.
bool NotPermitted(const Started& fixture) { return fixture.Text().find("SKIP:") != std::string::npos; }

// Whether the station's process source lists a process of that name.
bool Lists(platform::IProcessSource& source, const std::string& name)
{
    const auto list = source.List();
    return list && std::any_of(list->begin(), list->end(), [&](const platform::ProcessEntry& p) {
               return p.m_Comm == name;
           });
}

// A process of this machine under a name of its own (a copy of sleep; a name of a sibling tool
// would make every station on the machine refuse to start meanwhile): the station's process
// source finds it here and not in the station's namespace, so no process of the machine can
// pass for a sibling tool there.
TEST(OwnNamespace, TheStationSeesNoProcessOfTheMachine)
{
    Folder folder;
    const std::string name = "probe" + std::to_string(::getpid());
    fs::copy_file("/bin/sleep", folder.Path() / name);
    Started other({(folder.Path() / name).string(), "600"}, false);
    platform::CProcProcessSource here;
    for (int i = 0; i < 250 && !Lists(here, name); ++i)
        ::usleep(20000);
    ASSERT_TRUE(Lists(here, name)) << "the process source does not see the process on this machine";

    Started fixture(FixtureLine(folder.Path() / "documents", {SelfPath(), "--processes"}), false);
    fixture.WaitForEnd();
    if (NotPermitted(fixture))
        GTEST_SKIP() << fixture.Text();
    EXPECT_NE(fixture.Text().find("\nprocess: dyx_fixture\n"), std::string::npos) << fixture.Text();
    EXPECT_EQ(fixture.Text().find("process: " + name + "\n"), std::string::npos) << fixture.Text();
    const auto status = fixture.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The switch board the fixture serves on 127.0.0.1 answers the station.
TEST(OwnNamespace, TheSwitchBoardAnswersOnLoopback)
{
    Folder folder;
    Started fixture(FixtureLine(folder.Path() / "documents",
                                {"/bin/bash", "-c",
                                 "exec 3<>\"/dev/tcp/${DYX_MX28_ADDRESS%:*}/${DYX_MX28_ADDRESS#*:}\" && "
                                 "printf 'spi\\nmode\\n' >&3 && read -r answer <&3 && echo \"board: $answer\""}),
                    false);
    fixture.WaitForEnd();
    if (NotPermitted(fixture))
        GTEST_SKIP() << fixture.Text();
    EXPECT_NE(fixture.Text().find("\nboard: SPI\n"), std::string::npos) << fixture.Text();
}

// How the fixture is ended.
struct Ending {
    const char* name;
    int signal;
    // The signal goes to the fixture's parent instead, a shell that waits for it.
    bool toTheParent;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class Ended : public ::testing::TestWithParam<Ending> {};

// Whatever ends the fixture ends the station and the private cupsd with it. The fixture's own
// clean-up removes the printer's folder with the labels it spooled; a killed fixture leaves it
// inside the documents folder, which its caller removes.
TEST_P(Ended, TheStationAndThePrinterGoWithTheFixture)
{
    const Ending& e = GetParam();
    Folder folder;
    const fs::path documents = folder.Path() / "documents";
    Started line(FixtureLine(documents, {"/bin/sh", "-c", "echo station-up; exec sleep 600"}), e.toTheParent);
    const bool up = line.WaitForLine("station-up");
    if (NotPermitted(line))
        GTEST_SKIP() << line.Text();
    ASSERT_TRUE(up) << line.Text();
    const std::vector<fs::path> printers = PrinterFolders(documents);
    ASSERT_EQ(printers.size(), 1u) << "the private cupsd's folder is in the documents folder";
    ASSERT_TRUE(Answers(printers[0] / "cups.sock"));

    ASSERT_EQ(::kill(line.Pid(), e.signal), 0);
    // The station (sleep) holds the output open: its end shows the station has ended, and
    // with it the fixture, which holds it too.
    EXPECT_TRUE(line.WaitForEnd()) << line.Text();
    const auto status = line.Wait();
    ASSERT_TRUE(status.has_value());
    // The kernel ends the rest of a namespace whose first process has ended, not at once.
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (Answers(printers[0] / "cups.sock") && std::chrono::steady_clock::now() < until)
        ::usleep(20000);
    EXPECT_FALSE(Answers(printers[0] / "cups.sock")) << "the private cupsd outlived the fixture";
    const bool cleanedUp = e.signal != SIGKILL || e.toTheParent;
    EXPECT_EQ(fs::exists(documents / "fixture-printer"), !cleanedUp);
    if (e.toTheParent)
        return;
    if (e.signal == SIGKILL)
        EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
    else
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + e.signal) << *status;
}

INSTANTIATE_TEST_SUITE_P(Fixture, Ended,
                         ::testing::Values(Ending{"Term", SIGTERM, false}, Ending{"Int", SIGINT, false},
                                           Ending{"Hup", SIGHUP, false}, Ending{"Kill", SIGKILL, false},
                                           Ending{"ParentKilled", SIGKILL, true}),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--processes") == 0) {
        platform::CProcProcessSource source;
        for (const platform::ProcessEntry& p : source.List().value_or(std::vector<platform::ProcessEntry>{}))
            std::printf("process: %s\n", p.m_Comm.c_str());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
