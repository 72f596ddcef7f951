#include "system/PidNamespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace systemfix {
namespace {

using namespace std::chrono_literals;

// The signal that asked this process to end (0: none), and the child it is passed on to.
volatile sig_atomic_t g_Asked = 0;
volatile sig_atomic_t g_Child = 0;

void PassOn(int signo)
{
    g_Asked = signo;
    if (g_Child > 0)
        ::kill(static_cast<pid_t>(g_Child), signo);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits for the child `pid`. Once this process is asked to end, the child is asked too and has
// kGrace before it is killed. Its wait status, or -1 when it cannot be waited for.
int Await(pid_t pid)
{
    g_Child = pid;
    if (g_Asked)
        ::kill(pid, g_Asked);
    bool asked = false;
    std::chrono::steady_clock::time_point killAt;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            g_Child = 0;
            return done == pid ? status : -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (g_Asked && !asked) {
            asked = true;
            killAt = now + kGrace;
        }
        if (asked && now >= killAt)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(20ms);
    }
}

// A /proc that shows the calling process's PID namespace only, in a mount namespace of its own
// so that nothing mounted here reaches the machine's mounts. Empty when done, else why not.
std::string OwnProc()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return Errno("no mount namespace of its own");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("the mounts cannot be made private");
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return Errno("no /proc of its own");
    return {};
}

}  // namespace

void EndWithTheParent()
{
    struct sigaction action {};
    action.sa_handler = PassOn;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &action, nullptr);
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the request took effect.
    if (::getppid() != parent)
        PassOn(SIGTERM);
}

int AskedToEnd() { return g_Asked; }

int RunInOwnPidNamespace(const std::function<int()>& body, std::string& note)
{
    // Open for as long as this process lives: a child sees whether it is still there.
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) {
        note = Errno("pipe");
        return -1;
    }
    // The namespace is made by a keeper child, so that this process can still start processes
    // of its own once the namespace has ended (which a process that made it cannot).
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        note = Errno("fork");
        return -1;
    }
    if (keeper == 0) {
        ::close(alive[1]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        pollfd gone{alive[0], POLLIN, 0};
        if (::poll(&gone, 1, 0) > 0)
            ::_exit(1);
        if (::unshare(CLONE_NEWPID) != 0) {
            std::fprintf(stderr, "dyx_fixture: %s\n", Errno("no PID namespace of its own").c_str());
            ::_exit(1);
        }
        const pid_t init = ::fork();
        if (init < 0) {
            std::fprintf(stderr, "dyx_fixture: %s\n", Errno("fork").c_str());
            ::_exit(1);
        }
        if (init == 0) {
            // PID 1 of the namespace: when it ends the kernel ends everything in it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (const std::string refused = OwnProc(); !refused.empty())
                std::fprintf(stderr, "dyx_fixture: the station sees every process of this machine (%s)\n",
                             refused.c_str());
            int code = 1;
            try {
                code = body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "FAIL: %s\n", e.what());
            }
            std::fflush(nullptr);
            ::_exit(code);
        }
        const int status = Await(init);
        ::_exit(status < 0 ? 1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(alive[0]);
    const int status = Await(keeper);
    ::close(alive[1]);
    if (status < 0) {
        note = Errno("waitpid");
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool RunSupervised(const std::vector<std::string>& argv, std::string& why)
{
    std::vector<char*> args;
    std::string command;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
        command += (command.empty() ? "" : " ") + a;
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = Errno("fork");
        return false;
    }
    if (pid == 0) {
        // What the caller ignored or blocked (a shell's background job ignores SIGINT) does
        // not carry over.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            ::signal(signo, SIG_DFL);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    const int status = Await(pid);
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (status < 0)
        why = Errno("waitpid");
    else if (WIFEXITED(status))
        why = "\"" + command + "\" exited with " + std::to_string(WEXITSTATUS(status));
    else
        why = "\"" + command + "\" ended by signal " + std::to_string(WTERMSIG(status));
    return false;
}

}  // namespace systemfix
