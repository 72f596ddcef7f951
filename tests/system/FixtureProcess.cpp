/*
 * Runs the fixture program as a child and talks to it in lines over two pipes, one to its stdin
 * and one from its stdout. Start forks it and takes the board port and switch board address from
 * its READY line; after that Ask writes one command and reads one answer, and Flash and Count
 * parse such answers. ReadLine does all the reading and keeps surplus bytes in a shared buffer, so
 * answers pair with commands only by order. Stop ends the child and reaps it, also after a Start
 * that threw.
 */
#include "system/FixtureProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace systemfix {

using namespace std::chrono_literals;

void FixtureProcess::Start(const std::string& program, const FixtureOptions& options)
{
    std::vector<std::string> argv = {program, "--dut", DutStartName(options.dutStart)};
    if (!options.host)
        argv.push_back("--embedded");
    if (!options.sharedTime.empty()) {
        argv.push_back("--time");
        argv.push_back(options.sharedTime);
    }
    if (!options.boardLink.empty()) {
        argv.push_back("--board-link");
        argv.push_back(options.boardLink);
    }
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // These pointers refer into the strings of argv, which must stay unchanged until the exec.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    m_Pid = ::fork();
    if (m_Pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // dup2 clears close-on-exec on descriptors 0 and 1 only, so the exec drops the child's other
    // pipe ends and closing m_To really gives it end of input. A failed exec exits with 127, which
    // ReadLine meets as an ended fixture.
    if (m_Pid == 0) {
        ::dup2(to[0], 0);
        ::dup2(from[1], 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    m_To = to[1];
    m_From = from[0];
    const std::string ready = ReadLine(20s);
    std::istringstream in(ready);
    std::string word;
    in >> word;
    if (word != "READY")
        throw std::runtime_error("the fixture did not start: " + ready);
    while (in >> word) {
        if (word.rfind("board=", 0) == 0)
            m_Board = word.substr(6);
        else if (word.rfind("mx28=", 0) == 0)
            m_Mx28 = word.substr(5);
    }
}

void FixtureProcess::Stop()
{
    if (m_Pid <= 0)
        return;
    // Closing the pipe ends the fixture's command loop even if "quit" could not be written.
    if (m_To >= 0) {
        const char quit[] = "quit\n";
        [[maybe_unused]] auto n = ::write(m_To, quit, sizeof quit - 1);
        ::close(m_To);
        m_To = -1;
    }
    int status = 0;
    // Up to 500 polls of 10 ms, about 5 s, for an orderly end.
    for (int i = 0; i < 500 && ::waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
        ::usleep(10000);
    // Zero means still running; a child already reaped by the loop gives -1 here, so no signal
    // goes to a stale pid.
    if (::waitpid(m_Pid, &status, WNOHANG) == 0) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, &status, 0);
    }
    m_Pid = -1;
    if (m_From >= 0)
        ::close(m_From);
    m_From = -1;
}

std::string FixtureProcess::ReadLine(std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already received is
        // returned even when the time is up.
        if (const auto end = m_Buffer.find('\n'); end != std::string::npos) {
            std::string line = m_Buffer.substr(0, end);
            m_Buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the fixture did not answer");
        pollfd p{m_From, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the remaining time is worked
        // out afresh.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(m_From, chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("the fixture has ended");
        m_Buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string FixtureProcess::Ask(const std::string& command)
{
    const std::string line = command + "\n";
    if (::write(m_To, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot ask the fixture");
    return ReadLine(20s);
}

std::vector<std::uint8_t> FixtureProcess::Flash(const std::string& device, const std::string& module)
{
    const std::string answer = Ask("flash " + device + " " + module);
    if (answer.rfind("OK", 0) != 0)
        throw std::runtime_error(answer);
    std::vector<std::uint8_t> out;
    // Hex digits start after "OK ": "OK 0aff" gives 10 and 255, while a bare "OK" is shorter than
    // 3 and gives no bytes.
    for (std::size_t i = 3; i + 1 < answer.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
    return out;
}

std::uint64_t FixtureProcess::Count(const std::string& name)
{
    std::istringstream in(Ask("counts"));
    std::string word;
    // The "=" in the prefix keeps a name from matching a longer one that starts with it.
    while (in >> word)
        if (word.rfind(name + "=", 0) == 0)
            return std::stoull(word.substr(name.size() + 1));
    throw std::runtime_error("no count " + name);
}

}  // namespace systemfix
