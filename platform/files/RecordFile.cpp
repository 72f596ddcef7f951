/*
 * Wraps a file descriptor for reads and writes at offsets, flushing and a lock that is tried
 * without waiting. A caller opens a file through the factory, takes the lock and only then relies
 * on what it reads. The identity noted from the open descriptor is compared with what the path
 * names once the lock is held, so that a file replaced in between is noticed. Failures come back
 * as errno values.
 */
#include "platform/files/RecordFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Replacements of the file between our open and our lock, in a row, before giving up.
constexpr int kLockAttempts = 16;

FileIdentity IdentityOf(const struct stat& s)
{
    return FileIdentity{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}

// Without O_CREAT a missing file is an error and is not made here. O_CLOEXEC keeps the descriptor,
// and the lock tied to it, out of programs this process executes.
int OpenFile(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class SystemRecordFile final : public IRecordFile {
public:
    // Takes ownership of the descriptor, which the destructor closes; copying is deleted because
    // two owners would close it twice.
    SystemRecordFile(std::string path, int fd) : m_Path(std::move(path)), m_Fd(fd) { Refresh(); }
    ~SystemRecordFile() override { ::close(m_Fd); }
    SystemRecordFile(const SystemRecordFile&) = delete;
    SystemRecordFile& operator=(const SystemRecordFile&) = delete;

    int TryLockExclusive() override
    {
        // Say inode 10 is open and inode 11 is renamed over the path: locking 10 succeeds, the
        // path gives 11, so 11 is opened and the next round locks that.
        for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
            while (::flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EINTR)
                    return errno;
            }
            if (int error = Refresh())
                return error;
            struct stat named {};
            // This check must follow the lock: made earlier, it would miss a replacement that
            // happens just before the lock is taken.
            if (::stat(m_Path.c_str(), &named) != 0)
                return errno;
            if (IdentityOf(named) == m_Identity)
                return 0;
            // Opened before the old descriptor is closed, so that a failure here leaves m_Fd valid
            // for the destructor.
            int fd = OpenFile(m_Path);
            if (fd < 0)
                return errno;
            ::close(m_Fd);
            m_Fd = fd;
            Refresh();
        }
        // Replaced again and again meanwhile: as busy as a held lock.
        return EWOULDBLOCK;
    }

    FileIdentity Identity() const override { return m_Identity; }

    FileIoResult ReadAt(std::uint64_t offset, char* data, std::size_t size) override
    {
        FileIoResult r;
        // pread may deliver less than asked. If 60 of 100 bytes arrive, the next call asks for 40
        // at offset + 60.
        while (r.m_Count < size) {
            ssize_t n = ::pread(m_Fd, data + r.m_Count, size - r.m_Count,
                                static_cast<off_t>(offset + r.m_Count));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                r.m_Error = errno;
                return r;
            }
            // The end of the file is no error: the caller must compare m_Count with the size it
            // asked for.
            if (n == 0)
                break;
            r.m_Count += static_cast<std::size_t>(n);
        }
        return r;
    }

    FileIoResult WriteAt(std::uint64_t offset, const char* data, std::size_t size) override
    {
        FileIoResult r;
        while (r.m_Count < size) {
            ssize_t n = ::pwrite(m_Fd, data + r.m_Count, size - r.m_Count,
                                 static_cast<off_t>(offset + r.m_Count));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                r.m_Error = errno;
                return r;
            }
            r.m_Count += static_cast<std::size_t>(n);
        }
        return r;
    }

    int Sync() override
    {
        while (::fsync(m_Fd) != 0) {
            if (errno != EINTR)
                return errno;
        }
        return 0;
    }

    std::optional<FileStamp> Stamp() const override { return StampOfOpenFile(m_Fd); }
    std::optional<FileStamp> MarkLastWrite() override { return MarkLastWriteOf(m_Fd); }

private:
    int Refresh()
    {
        struct stat s {};
        if (::fstat(m_Fd, &s) != 0)
            return errno;
        m_Identity = IdentityOf(s);
        return 0;
    }

    std::string m_Path;
    int m_Fd;
    FileIdentity m_Identity;
};

class SystemFiles final : public IRecordFiles {
public:
    bool IsRegularFile(const std::string& path) override
    {
        struct stat s {};
        return !path.empty() && ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
    }

    std::unique_ptr<IRecordFile> OpenReadWrite(const std::string& path, int& error) override
    {
        error = 0;
        int fd = OpenFile(path);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        struct stat s {};
        // Checked on the descriptor, not the path, so the answer holds for the file that was
        // opened.
        if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
            error = S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<SystemRecordFile>(path, fd);
    }
};

}  // namespace

std::shared_ptr<IRecordFiles> SystemRecordFiles()
{
    // Made at the first call, once even with several threads, and shared by later callers; the
    // object keeps no state of its own.
    static const std::shared_ptr<IRecordFiles> files = std::make_shared<SystemFiles>();
    return files;
}

}  // namespace platform
