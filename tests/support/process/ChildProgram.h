#pragma once
// A program the test starts with one argument, its standard output on a pipe to the test, to
// kill at a moment of the test's choosing: a station killed while it writes. A child still
// running at the end is killed and waited for.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

class CChildProgram {
public:
    CChildProgram(const char* program, const std::string& argument)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execl(program, program, argument.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        m_Read = fds[0];
    }
    ~CChildProgram()
    {
        if (m_Pid > 0) {
            Kill();
            Wait();
        }
        ::close(m_Read);
    }
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    // The read end of its standard output.
    int Output() const { return m_Read; }
    void Kill() { ::kill(m_Pid, SIGKILL); }
    // Waits for its end; the wait status.
    int Wait()
    {
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_Pid = -1;
        return status;
    }

private:
    pid_t m_Pid = -1;
    int m_Read = -1;
};
