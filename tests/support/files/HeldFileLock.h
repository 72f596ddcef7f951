#pragma once
// Another program that keeps a file's exclusive lock (flock): a child process opens the file,
// locks it, and holds the lock until Release or the end of the object. The child makes only
// async-signal-safe calls, so it may be forked from a test with threads.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

class CHeldFileLock {
public:
    // Returns once the child holds the lock; throws std::runtime_error when it cannot.
    explicit CHeldFileLock(const std::string& path)
    {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        }
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            char byte = 'L';
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            // Held until the other end closes.
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_Hold = hold[1];
        char byte = 0;
        ssize_t n;
        while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        if (m_Pid < 0 || n != 1) {
            Release();
            throw std::runtime_error("no second process could lock " + path);
        }
    }
    ~CHeldFileLock() { Release(); }
    CHeldFileLock(const CHeldFileLock&) = delete;
    CHeldFileLock& operator=(const CHeldFileLock&) = delete;

    // The child lets the lock go and ends; returns once it has.
    void Release()
    {
        if (m_Hold >= 0) {
            ::close(m_Hold);
            m_Hold = -1;
        }
        if (m_Pid > 0) {
            int status = 0;
            while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_Pid = -1;
        }
    }

private:
    pid_t m_Pid = -1;
    int m_Hold = -1;
};
