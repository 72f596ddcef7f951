// The CPU an idle station window costs, next to a bare Qt event loop in the same run, and what
// one poll of the sibling-program watch costs next to a bare listing of /proc.
//
// Window: the station program as it starts (frame, form, the watch thread polling /proc once a
// second) on the offscreen platform, no executive, nobody at the keys. Bare: a QApplication's
// event loop with no window. The two alternate, each for the same number of seconds, and each
// figure is the process's CPU time over the wall time (per cent of one core). The polls are
// timed over many rounds on this machine's /proc: the listing alone (the floor), the watch's
// idle poll, and the reads every poll used to make (the names of every process).
//
// Options: --seconds N per phase (default 10), --rounds N (default 2), --check (one short
// round; exit 0 when both phases ran). Not a test: nothing is asserted.

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Dyx/ui/station/DyxApp.h"
#include "Dyx/ui/station/ProcessWatch.h"
#include "platform/files/RuntimeFolder.h"
#include "platform/system/Clock.h"
#include "platform/system/ProcessList.h"

namespace {

using Steady = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop for `seconds` and gives the CPU used as per cent of one core.
double IdleLoopPercent(double seconds)
{
    const double cpu = ProcessCpuSeconds();
    const auto start = Steady::now();
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::quit(); });
    QApplication::exec();
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();
    return (ProcessCpuSeconds() - cpu) / wall * 100.0;
}

double WindowPercent(double seconds)
{
    DyxAppSeams seams;
    seams.isAdministrator = [] { return false; };
    CDyxApp app(seams);
    if (!app.InitInstance()) {
        std::fprintf(stderr, "the station window did not start (exit code %d)\n", app.ExitCode());
        std::exit(1);
    }
    // Start-up reads every process once; the idle state begins after it.
    QApplication::processEvents();
    const double percent = IdleLoopPercent(seconds);
    app.ExitInstance();
    return percent;
}

// CPU microseconds per call of `poll`, over `rounds` calls.
template <class Poll>
double MicrosPerPoll(int rounds, Poll&& poll)
{
    const double cpu = ProcessCpuSeconds();
    for (int i = 0; i < rounds; ++i)
        poll();
    return (ProcessCpuSeconds() - cpu) / rounds * 1e6;
}

std::filesystem::path MakeDocuments()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "dyx-idle-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    std::filesystem::create_directories(std::filesystem::path(pattern) / "Varrow Kelmin/Dyx/Configuration Files");
    return pattern;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int rounds = 2;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--check"))
            check = true;
    }
    if (check) {
        seconds = 1;
        rounds = 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path documents = MakeDocuments();
    ::setenv("DYX_DOCUMENTS", documents.c_str(), 1);
    (void)platform::ProvideRuntimeFolder();
    QApplication application(argc, argv);

    std::printf("idle CPU, per cent of one core, %.0f s per phase\n", seconds);
    std::printf("%-6s %-22s %-22s %s\n", "round", "bare Qt event loop", "idle station window", "window - bare");
    for (int round = 1; round <= rounds; ++round) {
        const double bare = IdleLoopPercent(seconds);
        const double window = WindowPercent(seconds);
        std::printf("%-6d %-22.3f %-22.3f %.3f\n", round, bare, window, window - bare);
    }

    platform::CProcProcessSource proc;
    platform::RealClock clock;
    CProcessWatch watch(proc, clock, {});
    watch.Start(false);
    const auto ids = proc.ListIds();
    const int polls = check ? 20 : 500;
    const double listing = MicrosPerPoll(polls, [&] { (void)proc.ListIds(); });
    const double idlePoll = MicrosPerPoll(polls, [&] { (void)watch.PollOnce(); });
    const double everyName = MicrosPerPoll(polls, [&] { (void)proc.List(); });
    std::printf("\none poll of %zu processes, CPU microseconds (per cent of a core at one poll a second)\n",
                ids ? ids->size() : std::size_t{0});
    std::printf("%-44s %10.1f (%.4f)\n", "listing of /proc alone (floor)", listing, listing / 1e4);
    std::printf("%-44s %10.1f (%.4f)\n", "watch poll, nothing new", idlePoll, idlePoll / 1e4);
    std::printf("%-44s %10.1f (%.4f)\n", "names of every process (each poll before)", everyName, everyName / 1e4);

    std::error_code ec;
    std::filesystem::remove_all(documents, ec);
    return 0;
}
