#pragma once
// Changing a file in place without ever leaving it half-changed. The bytes the change touches
// (from the change to the end of the file when the change moves them, only those it overwrites
// when it keeps the file's length) are first saved in a rollback journal beside the file and
// flushed to disk; then the file is changed and flushed; then the journal is removed. A
// journal that is still there belongs to a change that may have been cut short: rolled back,
// it gives the file as it was before that change, byte for byte. Bytes are moved and
// journalled a piece at a time, so that a change never holds much of the file in memory.
//
// The journal of "<folder>/<name>" is "<folder>/.<name>.journal" (mode 0600): a fixed name, so
// that a process started after a crash finds it. It holds, little-endian:
//
//   "DyxSplJ1" | inode | offset | old size | new size | tail length | tail | checksum
//
// the tail being the file's bytes from the offset to its old end (or, when the new size is the
// old one, the bytes from the offset that the change overwrites), and the checksum covering
// everything before it, so that a journal cut short is told apart from a whole one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A file's identity and the marks every change leaves on it (nanoseconds since 1970).
struct FileStamp {
    std::uint64_t m_Device = 0;
    std::uint64_t m_Inode = 0;
    std::uint64_t m_Size = 0;
    std::int64_t m_ModifiedNs = 0;
    std::int64_t m_ChangedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file held open as `fd`, or none when fstat fails.
std::optional<FileStamp> StampOfOpenFile(int fd);
// Sets the modification time of the file held open as `fd` one nanosecond past the one its
// last write gave: a time the system's clock does not give a later write within the same
// tick, so that such a write by another program still changes the stamp. The stamp
// afterwards, or none (futimens needs the file's owner).
std::optional<FileStamp> MarkLastWriteOf(int fd);

// "<folder>/.<name>.journal".
std::filesystem::path SpliceJournalPath(const std::filesystem::path& file);

enum class SpliceStatus {
    Done,
    // The file does not hold the expected bytes there: nothing was written.
    Mismatch,
    // A step failed; the file is as it was (or, when even the undo failed, its journal is
    // left for RollBackSplice).
    Failed,
};

struct SpliceResult {
    SpliceStatus m_Status = SpliceStatus::Failed;
    // errno of the step that failed, 0 otherwise.
    int m_SystemError = 0;
    // What failed, naming the file; empty unless Failed.
    std::string m_Message;
};

// A regular file held open for reading and writing. While it is held its inode cannot be
// given to another file, so a stamp taken from it names this file and no later one.
class EditableFile {
public:
    // Opens `path` itself (not a link to it); null with the reason when that fails or it is
    // no regular file.
    static std::unique_ptr<EditableFile> Open(const std::filesystem::path& path, std::string& reason);
    ~EditableFile();
    EditableFile(const EditableFile&) = delete;
    EditableFile& operator=(const EditableFile&) = delete;

    std::optional<FileStamp> Stamp() const;
    // Whether `path` still names this file.
    bool IsAt(const std::filesystem::path& path) const;
    // Exactly `count` bytes from `offset`, or none.
    std::optional<std::string> ReadAt(std::uint64_t offset, std::size_t count) const;
    // The same into `bytes`, whose room is used again; false when they cannot be read.
    bool ReadInto(std::uint64_t offset, std::size_t count, std::string& bytes) const;

    // MarkLastWriteOf on this file.
    std::optional<FileStamp> MarkLastWrite();

    // Replaces the bytes at `offset`, which must read `expected`, by `replacement` (no
    // shorter), under the journal of the path the file was opened at. A longer replacement
    // moves the rest of the file behind it: the rest is read twice and written twice, into the
    // journal and to its new place, never parsed. One of the same length only overwrites,
    // and its journal holds only the bytes it overwrites.
    SpliceResult Splice(std::uint64_t offset, std::string_view expected, std::string_view replacement);

private:
    EditableFile(int fd, std::filesystem::path path) : m_Fd(fd), m_Path(std::move(path)) {}
    int m_Fd;
    std::filesystem::path m_Path;
};

enum class RollBackStatus {
    // No journal.
    Nothing,
    // The file was put back as it was before the change; the journal is gone.
    RolledBack,
    // The journal was cut short before the file was touched, or belongs to another file or to
    // another state of it: removed, the file left as it is.
    Discarded,
    // The journal is there but could not be applied or removed: both left as they are.
    Failed,
};

struct RollBackResult {
    RollBackStatus m_Status = RollBackStatus::Nothing;
    int m_SystemError = 0;
    // What failed, naming the file; empty unless Failed.
    std::string m_Message;
};

// Applies and removes the journal of `file`, if there is one.
RollBackResult RollBackSplice(const std::filesystem::path& file);

// Writes the journal of a splice at `offset` that makes a file of `stamp` (its inode and size)
// `newSize` bytes long, `tail` being the file's bytes from `offset` to its end; flushed, and
// its folder flushed. For EditableFile::Splice, and for tests and fuzzing of the roll-back.
SpliceResult WriteSpliceJournal(const std::filesystem::path& journal, const FileStamp& stamp, std::uint64_t offset,
                                std::uint64_t newSize, std::string_view tail);

}  // namespace platform
