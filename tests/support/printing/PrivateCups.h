#pragma once
// A CUPS scheduler of the test's own: configuration, spool, cache, logs and state in a fresh
// folder, listening only on a socket in that folder, with one raw queue whose backend copies
// each job to a file. CUPS 2.4 writes nothing for a raw queue on a file: URI, hence the
// backend. Nothing reaches the system's scheduler or any printer.
//
//   PrivateCups cups;
//   if (!cups.Start(reason)) -> skip
//   setenv("CUPS_SERVER", cups.Socket())      the code under test talks to it
//   cups.AddRawQueue("DutLabel", reason)
//   cups.WaitForJob(bytes, title)             what the backend received

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/printing/LabelPrintFakes.h"

namespace printfix {

class PrivateCups {
public:
    static constexpr const char* kSystemServerBin = "/usr/lib/cups";
    static constexpr const char* kCupsd = "/usr/sbin/cupsd";

    // Its folder goes in `parent`: the jobs it spools stay there while it runs.
    explicit PrivateCups(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : m_Folder("dyx-cups-", parent)
    {
    }
    ~PrivateCups() { Stop(); }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    std::string Socket() const { return (m_Folder.Path() / "cups.sock").string(); }
    std::filesystem::path OutputFile() const { return m_Folder.Path() / "out.prn"; }
    std::filesystem::path LogFile() const { return m_Folder.Path() / "log" / "error_log"; }

    // Writes the configuration and starts cupsd in the foreground as a child; true once it
    // answers on its socket. False with the reason where it cannot run here.
    bool Start(std::string& reason)
    {
        namespace fs = std::filesystem;
        if (::access(kCupsd, X_OK) != 0) {
            reason = std::string(kCupsd) + " is not installed";
            return false;
        }
        if (::access((std::string(kSystemServerBin) + "/daemon").c_str(), R_OK) != 0) {
            reason = std::string(kSystemServerBin) + "/daemon is missing";
            return false;
        }
        const fs::path root = m_Folder.Path();
        std::error_code ec;
        for (const char* sub : {"etc", "spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend"})
            fs::create_directories(root / sub, ec);
        if (ec) {
            reason = "cannot create the scheduler's folders: " + ec.message();
            return false;
        }
        // The scheduler's helpers are the system's; the backends folder is ours.
        fs::create_symlink(fs::path(kSystemServerBin) / "daemon", root / "bin" / "daemon", ec);
        if (ec) {
            reason = "cannot link the scheduler's daemon folder: " + ec.message();
            return false;
        }
        const std::string dir = root.string();
        WriteFile(root / "etc" / "cupsd.conf",
                  "Listen " + Socket() +
                      "\n"
                      "Browsing No\n"
                      "BrowseLocalProtocols none\n"
                      "WebInterface No\n"
                      "DefaultAuthType None\n"
                      "LogLevel warn\n"
                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                      "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n",
                  0644);
        WriteFile(root / "etc" / "cups-files.conf",
                  "ServerRoot " + dir + "/etc\n" + "ServerBin " + dir + "/bin\n" + "RequestRoot " + dir +
                      "/spool\n" + "TempDir " + dir + "/spool/tmp\n" + "CacheDir " + dir + "/cache\n" +
                      "StateDir " + dir + "/state\n" + "AccessLog " + dir + "/log/access_log\n" + "ErrorLog " +
                      dir + "/log/error_log\n" + "PageLog " + dir + "/log/page_log\n" + "Printcap " + dir +
                      "/printcap\n",
                  0644);
        // Mode 0700: the scheduler runs a backend that only its owner may run as that owner,
        // so the copy needs no other user's access to this folder. The file appears by
        // rename, whole; the job's title goes beside it first.
        WriteFile(root / "bin" / "backend" / "capture",
                  "#!/bin/sh\n"
                  "if [ $# -eq 0 ]; then echo 'direct capture \"Unknown\" \"Job capture\"'; exit 0; fi\n"
                  "out=\"${DEVICE_URI#capture:}\"\n"
                  "printf '%s' \"$3\" > \"$out.title.part\" && mv \"$out.title.part\" \"$out.title\" || exit 1\n"
                  "if [ -n \"$6\" ]; then cat -- \"$6\" > \"$out.part\" || exit 1; else cat > \"$out.part\" || exit 1; fi\n"
                  "mv \"$out.part\" \"$out\" || exit 1\n"
                  "exit 0\n",
                  0700);

        const std::string log = dir + "/log/cupsd.out";
        const std::string confPath = dir + "/etc/cupsd.conf";
        const std::string filesPath = dir + "/etc/cups-files.conf";
        m_Pid = ::fork();
        if (m_Pid < 0) {
            reason = std::string("fork failed: ") + std::strerror(errno);
            return false;
        }
        if (m_Pid == 0) {
            // The scheduler ends with the thread that started it, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl(kCupsd, kCupsd, "-f", "-c", confPath.c_str(), "-s", filesPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once a client gets an answer on the socket.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                reason = "cupsd ended at start-up: " + ReadBytes(log) + ReadBytes(LogFile());
                return false;
            }
            if (std::filesystem::exists(Socket()) && Run({"lpstat", "-h", Socket(), "-r"}) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reason = "cupsd did not answer on " + Socket();
        Stop();
        return false;
    }

    // A raw queue on the capture backend, enabled and accepting jobs.
    bool AddRawQueue(const std::string& name, std::string& reason)
    {
        const int rc =
            Run({"lpadmin", "-h", Socket(), "-p", name, "-E", "-v", "capture:" + OutputFile().string(), "-m", "raw"});
        if (rc != 0) {
            reason = "lpadmin failed (" + std::to_string(rc) + "): " + ReadBytes(m_Folder.Path() / "log" / "run.out");
            return false;
        }
        return true;
    }

    // Forgets the last job's output.
    void ClearOutput()
    {
        std::error_code ec;
        std::filesystem::remove(OutputFile(), ec);
        std::filesystem::remove(OutputFile().string() + ".title", ec);
    }

    // The bytes of the next job the backend wrote, with its title; none when none came
    // within `patience`.
    std::optional<std::string> WaitForJob(std::string& title,
                                          std::chrono::steady_clock::duration patience = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(OutputFile())) {
                title = ReadBytes(OutputFile().string() + ".title");
                return ReadBytes(OutputFile());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::string Log() const { return ReadBytes(LogFile()); }

    void Stop()
    {
        if (m_Pid <= 0)
            return;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_Pid, SIGKILL);
                ::waitpid(m_Pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_Pid = -1;
    }

private:
    static void WriteFile(const std::filesystem::path& path, const std::string& text, mode_t mode)
    {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        ::chmod(path.c_str(), mode);
    }

    // Runs a client program (no shell) with its output in the folder's log; its exit code.
    int Run(const std::vector<std::string>& argv) const
    {
        const std::string log = (m_Folder.Path() / "log" / "run.out").string();
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempFolder m_Folder;
    pid_t m_Pid = -1;
};

}  // namespace printfix
