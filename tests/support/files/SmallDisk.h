#pragma once
// A file system of a few kilobytes for the disk-full cases: a tmpfs mounted on a folder of the
// test's own, inside a private mount namespace that the test program enters at its start, so
// that nothing stays mounted when it ends, however it ends.

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace smalldisk {

// Enters a private mount namespace; call it before any thread starts. False with the reason
// where that is not permitted.
inline bool EnterPrivateMounts(std::string& reason)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        reason = std::string("cannot create a private mount namespace: ") + std::strerror(errno);
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace smalldisk

class CSmallDisk {
public:
    static constexpr std::size_t kPage = 4096;

    // A tmpfs of `pages` pages on `folder` (made when missing), owner-only. Throws
    // std::runtime_error naming why it cannot be mounted.
    CSmallDisk(std::filesystem::path folder, std::size_t pages) : m_Folder(std::move(folder))
    {
        std::filesystem::create_directories(m_Folder);
        const std::string options = "size=" + std::to_string(pages * kPage) + ",mode=0700";
        if (::mount("tmpfs", m_Folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("cannot mount a small tmpfs on " + m_Folder.string() + ": " +
                                     std::strerror(errno));
    }
    ~CSmallDisk() { ::umount2(m_Folder.c_str(), MNT_DETACH); }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    // Fills it with a file of its own until `leave` pages are free.
    void Fill(std::size_t leave) const
    {
        struct statvfs s {};
        if (::statvfs(m_Folder.c_str(), &s) != 0 || s.f_bavail < leave)
            throw std::runtime_error("cannot fill " + m_Folder.string());
        const std::size_t bytes = (s.f_bavail - leave) * s.f_frsize;
        std::ofstream(m_Folder / "filler", std::ios::binary | std::ios::app) << std::string(bytes, 'F');
    }
    std::size_t FreePages() const
    {
        struct statvfs s {};
        return ::statvfs(m_Folder.c_str(), &s) == 0 ? s.f_bavail * s.f_frsize / kPage : 0;
    }

private:
    std::filesystem::path m_Folder;
};
