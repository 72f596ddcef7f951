#pragma once
// The lock that keeps a second station from running on this machine: an exclusive flock on a
// file, held for the life of the object. The kernel frees it when the process ends in any way.

#include <string>

namespace platform {

class CInstanceLock {
public:
    enum class Result { Taken, HeldElsewhere, Failed };

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Opens (creating, mode 0644) the file without following a symbolic link in its last
    // component, and tries the lock without waiting. On Failed, Reason() says why.
    Result Acquire(const std::string& path);
    void Release();
    bool IsHeld() const { return m_Fd >= 0; }
    const std::string& Reason() const { return m_Reason; }

private:
    int m_Fd = -1;
    std::string m_Reason;
};

}  // namespace platform
