#pragma once
// A file updated in place by design: read at offsets, a few bytes rewritten and flushed to
// disk before the caller goes on, under an exclusive advisory lock (flock) that every
// process touching the file takes. The lock is only ever tried, never waited for here: a
// program that keeps it must not hang the caller. The interface lets a test stand between the caller and
// the system calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/FileSplice.h"

namespace platform {

// Which file an open handle or a path refers to.
struct FileIdentity {
    std::uint64_t m_Device = 0;
    std::uint64_t m_Inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The outcome of one call: the byte count of a read, 0 and an errno on failure.
struct FileIoResult {
    std::size_t m_Count = 0;
    // errno of the failed call, 0 on success.
    int m_Error = 0;

    explicit operator bool() const { return m_Error == 0; }
};

// One open file. Closing (destruction) releases the lock.
class IRecordFile {
public:
    virtual ~IRecordFile() = default;

    // Takes the exclusive lock without waiting: EWOULDBLOCK while another open file holds
    // it, so that the caller decides how long to wait and what ends the wait. When the path
    // has meanwhile been given another file (replaced by rename), the lock is on a file
    // nobody will read again: the path is opened afresh and locked instead, so that the lock
    // always covers the file the path names. Returns 0 or the errno of the failed step.
    virtual int TryLockExclusive() = 0;
    // Which file is open (after TryLockExclusive, the locked one).
    virtual FileIdentity Identity() const = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    virtual FileIoResult ReadAt(std::uint64_t offset, char* data, std::size_t size) = 0;
    // Writes all `size` bytes at `offset`, or fails.
    virtual FileIoResult WriteAt(std::uint64_t offset, const char* data, std::size_t size) = 0;
    // Returns once the file's data are on the disk (fsync).
    virtual int Sync() = 0;
    // The open file's identity, size and times; none when they cannot be read.
    virtual std::optional<FileStamp> Stamp() const = 0;
    // After a write: moves the modification time past what any later write by another
    // program would give it (MarkLastWriteOf), so that the stamp returned changes with any
    // such write; none when the time cannot be set.
    virtual std::optional<FileStamp> MarkLastWrite() = 0;
};

class IRecordFiles {
public:
    virtual ~IRecordFiles() = default;

    // True when the path names an existing regular file (links followed).
    virtual bool IsRegularFile(const std::string& path) = 0;
    // Opens an existing file for reading and writing; null with `error` set on failure.
    virtual std::unique_ptr<IRecordFile> OpenReadWrite(const std::string& path, int& error) = 0;
};

// The system's files.
std::shared_ptr<IRecordFiles> SystemRecordFiles();

}  // namespace platform
