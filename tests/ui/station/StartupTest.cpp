// Start-up of the station program: the display and documents checks, the single instance,
// the sibling tools at start and while the station runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <sstream>

#include "Dyx/ui/station/DyxApp.h"
#include "Dyx/ui/station/MainFrame.h"
#include "Dyx/ui/station/ProcessWatch.h"
#include "platform/files/InstanceLock.h"
#include "support/clock/FakeClock.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"

using namespace uitest;

namespace {

// One process as the system shows it, with the tool that each of the two matching rules should
// find in it.
struct NameCase {
    const char* m_Comm;
    const char* m_Argv0;
    const char* m_AtStartup;  // message's tool word, or "" for no match
    const char* m_InWatch;
};

// Reduces a match to the tool's short word so that tables can compare plain strings; no match
// becomes an empty string.
std::string ToolWord(const std::optional<SiblingTool>& tool)
{
    if (!tool)
        return "";
    std::string message = tool->m_Message;
    // "Please close the <Tool> application and launch Dyx."
    std::size_t start = std::string("Please close the ").size();
    // The prefix has 17 characters. In "Please close the Moltry application and launch Dyx." the
    // next space is at index 23, so 23 - 17 = 6 characters are taken: "Moltry".
    return message.substr(start, message.find(' ', start) - start);
}

// The rules at start and in the watch differ for Tarrowkit. "MyTarrowkit.exe" matches only at
// start, where the word may stand anywhere but its case counts; "tarrowkit.exe" matches only in
// the watch, where the name must begin with the word in either case.
TEST(SiblingPrograms, ProcessNamesAgainstBothRules)
{
    // Names such as moltry.exe must match whole, extension included, but in any case. The command
    // line counts by its last part, after a slash or a backslash; "C:\" leaves an empty last part,
    // which must match nothing.
    const NameCase cases[] = {
        {"moltry.exe", "", "Moltry", "Moltry"},
        {"MOLTRY.EXE", "", "Moltry", "Moltry"},
        {"moltry", "", "", ""},
        {"moltry.exe.bak", "", "", ""},
        {"brindle_eng.exe", "/opt/tools/brindle_eng.exe", "Brindle", "Brindle"},
        // Wine: the kernel name is Wine's, the command line keeps the Windows path.
        {"wine64-preload", "C:\\Program Files\\Quarl\\Sablet32.exe", "Quarl", "Quarl"},
        {"wine64-preload", "C:\\Program Files\\Quarl\\sablet32.EXE", "Quarl", "Quarl"},
        {"sh", "/usr/bin/Sablet32.exe", "Quarl", "Quarl"},
        {"TarrowkitPro.exe", "", "Tarrowkit", "Tarrowkit"},
        {"MyTarrowkit.exe", "", "Tarrowkit", ""},
        {"tarrowkit.exe", "", "", "Tarrowkit"},
        {"Tarrow", "", "", ""},
        {"", "", "", ""},
        {"bash", "C:\\", "", ""},
    };
    for (const auto& c : cases) {
        // A new list for each row, so that only this row's process can match.
        CListedProcesses processes;
        processes.Add(100, c.m_Comm, c.m_Argv0);
        platform::ProcessEntry entry{100, c.m_Comm, c.m_Argv0};
        EXPECT_EQ(ToolWord(FindRunningSibling(processes)), c.m_AtStartup) << c.m_Comm << " " << c.m_Argv0;
        EXPECT_EQ(ToolWord(SiblingOfNewProcess(entry)), c.m_InWatch) << c.m_Comm << " " << c.m_Argv0;
    }
}

TEST(SiblingPrograms, FirstToolInTableOrderAndUnreadableList)
{
    CListedProcesses processes;
    // Listed first and with the lower id, yet Moltry is the one found: the order of the tool table
    // decides, not that of the processes.
    processes.Add(1, "Sablet32.exe");
    processes.Add(2, "moltry.exe");
    EXPECT_EQ(ToolWord(FindRunningSibling(processes)), "Moltry");
    // Both tools are still in the list, but a list that cannot be read gives "not running" rather
    // than an error.
    processes.SetReadable(false);
    EXPECT_FALSE(IsProcessRunning(processes, "moltry.exe"));
    EXPECT_FALSE(FindRunningSibling(processes));
}

TEST(ProcessWatch, ReportsOnlyNewProcessesAndOnlyOnce)
{
    CListedProcesses processes;
    processes.Add(10, "moltry.exe");  // already running: the start-up check's business
    testclock::FakeClock clock;
    std::vector<std::string> reported;
    CProcessWatch watch(processes, clock, [&](const SiblingTool& tool, const platform::ProcessEntry& process) {
        reported.push_back(ToolWord(tool) + " " + std::to_string(process.m_Pid));
    });
    // Start takes the processes already there as known. The test then calls PollOnce itself, so
    // each poll happens at a known point.
    ASSERT_TRUE(watch.Start(false));
    EXPECT_FALSE(watch.PollOnce());
    processes.Add(11, "bash");
    EXPECT_FALSE(watch.PollOnce());
    processes.Add(12, "MyTarrowkit");
    processes.Add(13, "TarrowkitLite");
    EXPECT_TRUE(watch.PollOnce());
    processes.Add(14, "brindle_eng.exe");
    // A second tool still makes PollOnce return true, but the callback is not called again: the
    // expected list ends with process 13.
    EXPECT_TRUE(watch.PollOnce());
    EXPECT_EQ(reported, std::vector<std::string>{"Tarrowkit 13"});
}

// Reading names costs work for each process on each poll, so the fake list counts the reads and
// the test fixes how many are allowed.
TEST(ProcessWatch, ReadsNamesOnlyOfProcessesNotSeenBeforeAndNoticesAReusedId)
{
    CListedProcesses processes;
    for (int pid = 1; pid <= 50; ++pid)
        processes.Add(pid, "worker");
    testclock::FakeClock clock;
    std::vector<std::string> reported;
    CProcessWatch watch(processes, clock, [&](const SiblingTool& tool, const platform::ProcessEntry& process) {
        reported.push_back(ToolWord(tool) + " " + std::to_string(process.m_Pid));
    });
    ASSERT_TRUE(watch.Start(false));
    EXPECT_EQ(processes.NameReads(), 0) << "the processes there at the start are not new";
    // The baseline for later counts, as start times may already be read while the watch starts.
    const int atStart = processes.StartTimeReads();

    // Idle: nothing of any process is read.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(watch.PollOnce());
    EXPECT_EQ(processes.NameReads(), 0);
    EXPECT_EQ(processes.StartTimeReads(), atStart);

    // A new process: its names once.
    processes.Add(51, "bash");
    EXPECT_FALSE(watch.PollOnce());
    EXPECT_FALSE(watch.PollOnce());
    EXPECT_EQ(processes.NameReads(), 1);

    // The same process under a new folder number: its start time tells, no names are read.
    processes.Refolder(7);
    EXPECT_FALSE(watch.PollOnce());
    EXPECT_EQ(processes.NameReads(), 1);
    // Two reads since the start: process 51 was new, and process 7 came back under another folder
    // number.
    EXPECT_EQ(processes.StartTimeReads(), atStart + 2);

    // An ended process is forgotten; a new one under its id is new.
    processes.Remove(9);
    // This poll lets the watch see that 9 is gone before the id is used again; the case without
    // such a poll follows below.
    EXPECT_FALSE(watch.PollOnce());
    processes.Add(9, "cat");
    EXPECT_FALSE(watch.PollOnce());
    // One name read for process 51 and one for the new process 9.
    EXPECT_EQ(processes.NameReads(), 2);

    // An id given to a new process between two polls: still noticed.
    processes.Reuse(12, "moltry.exe");
    EXPECT_TRUE(watch.PollOnce());
    EXPECT_EQ(reported, std::vector<std::string>{"Moltry 12"});
}

TEST(ProcessWatch, NoProcessListMeansNoWatch)
{
    CFreshStation station;
    CRecordingMessageBoxes* boxes = nullptr;
    auto recording = std::make_shared<CRecordingMessageBoxes>();
    boxes = recording.get();
    CScopedMessageBoxes scoped(recording);
    CListedProcesses processes;
    // An unreadable list must not stop the station: it starts without a watch, writes a warning to
    // stderr and shows no box.
    processes.SetReadable(false);
    DyxAppSeams seams;
    seams.processes = &processes;
    seams.installStandIns = false;
    // Answers in place of the real check, so the outcome does not depend on who runs the test.
    seams.isAdministrator = [] { return false; };
    CDyxApp app(seams);
    // Capturing has to begin before InitInstance, which writes the warning, and ends before the
    // checks so that their own messages are not swallowed.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app.InitInstance());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("process list cannot be read"), std::string::npos) << err;
    EXPECT_EQ(app.ProcessWatch(), nullptr);
    EXPECT_EQ(boxes->Count(), 0u);
    app.ExitInstance();
}

// ---- The program as a new user starts it -----------------------------------------------

QProcessEnvironment ProgramEnvironment(const CFreshStation& station)
{
    // Starts from the test's own environment and redirects documents and settings into the
    // station's folders, so the child program does not use those of the real user. The offscreen
    // platform lets it run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DYX_DOCUMENTS", QString::fromStdString(station.Documents()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(station.Profile()));
    return env;
}

// True when process `pid` holds a flock on the file, as the kernel lists it.
bool HoldsFlock(qint64 pid, const std::string& path)
{
    struct stat st {};
    // Before the program has created its lock file this is simply "not held", which lets a caller
    // poll from the moment the program starts.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string id, kind, mode, access, owner, device;
        in >> id >> kind >> mode >> access >> owner >> device;
        // A line reads like "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF": the owner is 1234,
        // and the part after the last colon, 5678, is the inode. A waiting process has "->" in the
        // second place, so it is skipped and not taken for a holder.
        if (kind != "FLOCK" || owner != std::to_string(pid))
            continue;
        std::string inode = device.substr(device.rfind(':') + 1);
        if (inode == std::to_string(st.st_ino))
            return true;
    }
    return false;
}

TEST(SingleInstance, SecondRefusedAndLockFreedWhenHolderIsKilled)
{
    CFreshStation station;
    QProcess first;
    first.setProcessEnvironment(ProgramEnvironment(station));
    first.start(DYX_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted());
    std::string lockPath = CDyxApp::LockFilePath();
    // A started process need not have reached its lock yet. Without this wait the second instance
    // could take the lock first and the test would fail by chance.
    ASSERT_TRUE(WaitUntil([&] { return HoldsFlock(first.processId(), lockPath); }, 20000))
        << first.readAllStandardError().toStdString();

    {
        auto boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes scoped(boxes);
        DyxAppSeams seams;
        seams.installStandIns = false;
        CDyxApp second(seams);
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.ExitCode(), CDyxApp::kRefusedExitCode);
        // The refusal comes before any window is made.
        EXPECT_EQ(second.MainFrame(), nullptr);
        ASSERT_EQ(boxes->Count(), 1u);
        EXPECT_EQ(boxes->Shown()[0].m_Text, "An Instance of the Dyx Application is already running.");
        EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx Initialization Failed!");
        EXPECT_EQ(boxes->Shown()[0].m_Icon, MessageIcon::Error);
    }
    EXPECT_EQ(first.state(), QProcess::Running) << "the first station keeps running";

    // On Unix this sends SIGKILL, so no code of the first station runs to release the lock. The
    // kernel drops it when the process ends, which is why the end is awaited before the probe.
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    platform::CInstanceLock probe;
    // Taken means that the probe itself now has the lock, not that somebody else holds it.
    EXPECT_EQ(probe.Acquire(lockPath), platform::CInstanceLock::Result::Taken);
}

TEST(SingleInstance, LockFileThatIsASymbolicLinkIsRefused)
{
    CFreshStation station;
    // The folder must exist before a link can be placed in it, and the link must be there before
    // the application looks for its lock file.
    std::filesystem::create_directories(station.Documents() + "/Varrow Kelmin/Dyx");
    std::string target = station.Root() + "/elsewhere";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, CDyxApp::LockFilePath());
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    DyxAppSeams seams;
    seams.installStandIns = false;
    CDyxApp app(seams);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitCode(), CDyxApp::kRefusedExitCode);
    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_NE(boxes->Shown()[0].m_Text.find("Dyx.lock"), std::string::npos) << boxes->Shown()[0].m_Text;
}

TEST(FreshMachine, NoDocumentsFolderNamesItAndTheVariable)
{
    CFreshStation station;
    // The variable is changed after the station is set up and before the application is made, so
    // the application is the one that meets the missing folder.
    std::string missing = station.Root() + "/no-such-documents";
    ::setenv("DYX_DOCUMENTS", missing.c_str(), 1);
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    DyxAppSeams seams;
    seams.installStandIns = false;
    CDyxApp app(seams);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitCode(), CDyxApp::kRefusedExitCode);
    ASSERT_EQ(boxes->Count(), 1u);
    const std::string text = boxes->Shown()[0].m_Text;
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_NE(text.find("DYX_DOCUMENTS"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created in its place";
}

TEST(FreshMachine, WithoutDisplayTheProgramSaysSoAndExitsNonZero)
{
    CFreshStation station;
    QProcessEnvironment env = ProgramEnvironment(station);
    // ProgramEnvironment asks for the offscreen platform, which needs no display, so it has to go
    // along with the two display variables.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(DYX_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(20000));
    // Qt aborts when it cannot open a display, and that would end the program by a signal. A
    // normal exit shows that the program found out by itself first.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by a signal";
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_NE(program.readAllStandardError().toStdString().find("no display"), std::string::npos);
}

TEST(FreshMachine, DisplayRules)
{
    // The platform decides which variable counts: with none named either will do, xcb needs
    // DISPLAY, and wayland needs WAYLAND_DISPLAY. In a list one usable entry is enough, so
    // "wayland;xcb" passes with ":1" alone. Offscreen and vnc need neither, and options after the
    // colon do not disturb the match.
    struct Case {
        const char* m_Platform;
        const char* m_Display;
        const char* m_Wayland;
        bool m_HasDisplay;
    };
    const Case cases[] = {
        {"", "", "", false},       {"", ":0", "", true},        {"", "", "wayland-0", true},
        {"offscreen", "", "", true}, {"xcb", "", "", false},     {"xcb", ":1", "", true},
        {"wayland", ":1", "", false}, {"wayland;xcb", ":1", "", true}, {"vnc:size=800x600", "", "", true},
    };
    // An empty string in the table stands for a variable that is not set at all.
    auto set = [](const char* name, const char* value) {
        if (*value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // Copied into a string, because the pointer from getenv may no longer be valid once the loop
    // changes the variable.
    std::string oldPlatform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    for (const auto& c : cases) {
        set("QT_QPA_PLATFORM", c.m_Platform);
        set("DISPLAY", c.m_Display);
        set("WAYLAND_DISPLAY", c.m_Wayland);
        // The function gives a reason only when the display is missing, hence the negation.
        EXPECT_EQ(!MissingDisplayReason(), c.m_HasDisplay) << c.m_Platform << "|" << c.m_Display << "|" << c.m_Wayland;
    }
    set("QT_QPA_PLATFORM", oldPlatform.c_str());
}

// ---- A sibling tool starts while the station runs ----------------------------------------

// A copy of `sleep` under the tool's name, as the kernel then names it.
class CImpostor {
public:
    CImpostor(const std::string& folder, const std::string& name) : m_Path(folder + "/" + name)
    {
        std::filesystem::copy_file(std::filesystem::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep",
                                   m_Path);
        // The copy must be executable for its owner, or the process could not start.
        std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all);
        // Sleeps for a minute, longer than the 20 seconds the test waits, and still ends by itself
        // if it is never killed.
        m_Process.start(QString::fromStdString(m_Path), {"60"});
    }
    ~CImpostor()
    {
        // Killing alone does not wait; the second call makes sure that the process has ended
        // before its object goes.
        m_Process.kill();
        m_Process.waitForFinished();
    }
    bool Started() { return m_Process.waitForStarted(); }

private:
    std::string m_Path;
    QProcess m_Process;
};

// Chooses who polls: the watch's own thread when true, the test by hand when false.
struct WatchRun {
    bool m_Thread;
};

class SiblingStarts : public testing::TestWithParam<WatchRun> {};

TEST_P(SiblingStarts, CaughtOnTheNextPollAndClosedTheNormalWay)
{
    CFreshStation station;
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    CFakeExecutive executive;
    CRecordingForm* form = nullptr;
    DyxAppSeams seams;
    seams.installStandIns = false;
    seams.isAdministrator = [] { return false; };
    seams.startWatchThread = GetParam().m_Thread;
    // The threaded run waits its real second between polls; the stepped one polls by hand.
    if (!GetParam().m_Thread)
        seams.clock = &executive.Clock();
    // The raw pointer is kept to read the recorded commands later; the test uses it only before
    // ExitInstance.
    seams.createForm = [&](IFormFrame& frame) { return form = new CRecordingForm(&executive, &frame); };
    CDyxApp app(seams);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.ProcessWatch(), nullptr);
    EXPECT_TRUE(app.MainFrame()->isVisible());

    // Started only after InitInstance: a tool already running at that point would be refused at
    // start and would never reach the watch.
    CImpostor moltry(station.Root(), "moltry.exe");
    ASSERT_TRUE(moltry.Started());
    if (!GetParam().m_Thread) {
        EXPECT_TRUE(app.ProcessWatch()->PollOnce());
    }
    // In the threaded run the find is made on another thread and after a real delay, so the
    // closing is awaited rather than expected at once.
    ASSERT_TRUE(WaitUntil([&] { return !app.MainFrame()->isVisible(); }, 20000));

    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(boxes->Shown()[0].m_Text, "Please close the Moltry application and launch Dyx.");
    EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx - Warning");
    EXPECT_EQ(boxes->Shown()[0].m_Icon, MessageIcon::Warning);
    // The tool's start must not cut the program off: the form gets an ordinary close, and the
    // executive sees the power call before the stop.
    EXPECT_EQ(form->m_Commands, std::vector<std::string>{"close"});
    EXPECT_EQ(executive.Calls(), (std::vector<std::string>{"power 0", "stop 1"}));
    // The station had started properly, yet it ends with the same code as one refused at start.
    EXPECT_EQ(app.ExitCode(), CDyxApp::kRefusedExitCode);
    app.ExitInstance();
}

// The names make the two runs tell themselves apart in the test output, as Stepped and Thread.
INSTANTIATE_TEST_SUITE_P(Watch, SiblingStarts, testing::Values(WatchRun{false}, WatchRun{true}),
                         [](const auto& run) { return run.param.m_Thread ? "Thread" : "Stepped"; });

TEST(SiblingAtStart, RefusedWithItsMessage)
{
    CFreshStation station;
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    CListedProcesses processes;
    // The kernel name is Wine's loader, so the tool can only be found through the Windows path of
    // its command line.
    processes.Add(7, "wine64-preload", "C:\\Quarl\\Sablet32.exe");
    DyxAppSeams seams;
    seams.processes = &processes;
    seams.installStandIns = false;
    CDyxApp app(seams);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitCode(), CDyxApp::kRefusedExitCode);
    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(boxes->Shown()[0].m_Text, "Please close the Quarl application and launch Dyx.");
    EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx - Warning");
}

}  // namespace
