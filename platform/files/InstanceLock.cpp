/*
 * Keeps an exclusive flock through an open descriptor, which Acquire stores only once the lock is
 * taken and Release or the destructor closes.
 */
#include "platform/files/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

CInstanceLock::~CInstanceLock() { Release(); }

CInstanceLock::Result CInstanceLock::Acquire(const std::string& path)
{
    // Without this, reopening the same path would clash with our own flock and give HeldElsewhere;
    // a failed Acquire still drops the earlier lock.
    Release();
    m_Reason.clear();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_Reason = std::strerror(errno);
        return Result::Failed;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR)
            continue;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::HeldElsewhere;
        m_Reason = std::strerror(error);
        return Result::Failed;
    }
    m_Fd = fd;
    return Result::Taken;
}

void CInstanceLock::Release()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

}  // namespace platform
