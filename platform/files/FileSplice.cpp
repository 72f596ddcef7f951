#include "platform/files/FileSplice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kMagic = "DyxSplJ1";
// Magic and five numbers before the tail; the checksum after it.
constexpr std::size_t kHeaderSize = 8 + 5 * 8;
constexpr std::size_t kOverhead = kHeaderSize + 8;
// What is read and written at a time when bytes are moved or journalled.
constexpr std::size_t kPiece = std::size_t{1} << 20;

class Fd {
public:
    explicit Fd(int fd) : m_Fd(fd) {}
    ~Fd()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_Fd; }
    // Closes now, for the error a close can report.
    bool Close() { return ::close(std::exchange(m_Fd, -1)) == 0; }

private:
    int m_Fd;
};

template <typename Result, typename Status>
Result Failure(Status status, int error, const std::string& what, const std::filesystem::path& file)
{
    Result r;
    r.m_Status = status;
    r.m_SystemError = error;
    r.m_Message = what + " " + file.string() + ": " + std::strerror(error);
    return r;
}

SpliceResult SpliceFailure(int error, const std::string& what, const std::filesystem::path& file)
{
    return Failure<SpliceResult>(SpliceStatus::Failed, error, what, file);
}

RollBackResult RollBackFailure(int error, const std::string& what, const std::filesystem::path& file)
{
    return Failure<RollBackResult>(RollBackStatus::Failed, error, what, file);
}

FileStamp StampOf(const struct stat& st)
{
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

// `touched`, when given, is set once a byte is written.
bool WriteAt(int fd, std::string_view bytes, std::uint64_t offset, bool* touched = nullptr)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        if (touched)
            *touched = true;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Exactly `count` bytes from `offset`; false (errno set) when they cannot be read.
bool ReadExactly(int fd, std::uint64_t offset, std::size_t count, std::string& out)
{
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // shorter than its size said
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolderOf(const std::filesystem::path& file)
{
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

void PutU64(std::string& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetU64(std::string_view in, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

// A checksum that finds a journal cut short or partly unwritten, not one made to deceive:
// four independent lanes of multiply-xor over 64-bit words, so that a tail of megabytes costs
// little beside writing it. Taken over parts (the header, then the tail), each fed in pieces
// of any size.
class Checksum {
public:
    void Add(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (m_PendingSize == 0 && bytes.size() >= 8) {
                std::uint64_t w;
                std::memcpy(&w, bytes.data(), 8);
                Word(w);
                bytes.remove_prefix(8);
                continue;
            }
            const std::size_t take = std::min<std::size_t>(8 - m_PendingSize, bytes.size());
            std::memcpy(m_Pending.data() + m_PendingSize, bytes.data(), take);
            m_PendingSize += take;
            bytes.remove_prefix(take);
            if (m_PendingSize == 8) {
                std::uint64_t w;
                std::memcpy(&w, m_Pending.data(), 8);
                Word(w);
                m_PendingSize = 0;
            }
        }
    }
    // Ends a part: its last bytes with their count, so that "ab" + "c" differs from "a" + "bc".
    void EndPart()
    {
        std::uint64_t last = m_PendingSize;
        for (std::size_t k = 0; k < m_PendingSize; ++k)
            last |= std::uint64_t{static_cast<unsigned char>(m_Pending[k])} << (8 * (k + 1));
        Word(last);
        m_PendingSize = 0;
    }
    std::uint64_t Value() const
    {
        std::uint64_t h = 0;
        for (std::uint64_t l : m_Lanes)
            h = (h ^ l) * kPrime ^ (h >> 29);
        return h;
    }

private:
    static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
    void Word(std::uint64_t w)
    {
        std::uint64_t& h = m_Lanes[m_Lane];
        h = (h ^ w) * kPrime;
        h ^= h >> 31;
        m_Lane = (m_Lane + 1) & 3;
    }
    std::array<std::uint64_t, 4> m_Lanes = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                                            0x082EFA98EC4E6C89ull};
    std::size_t m_Lane = 0;
    std::array<char, 8> m_Pending{};
    std::size_t m_PendingSize = 0;
};

// Copies `count` bytes from `from` in `in` to `to` in `out`, a piece at a time, the last
// piece first, so that a copy to a later place in the same file reads nothing it wrote.
bool CopyBytes(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t count, bool* touched = nullptr)
{
    std::string piece;
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPiece));
        count -= n;
        if (!ReadExactly(in, from + count, n, piece) || !WriteAt(out, piece, to + count, touched))
            return false;
    }
    return true;
}

// Puts the journal's tail back at `offset` and the old length, flushed.
bool Restore(int fd, int journal, std::uint64_t offset, std::uint64_t tailLength, std::uint64_t oldSize)
{
    return CopyBytes(journal, kHeaderSize, fd, offset, tailLength) && ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0
        && ::fsync(fd) == 0;
}

// Writes the journal, its tail read a piece at a time by `tailPiece(at, count, out)`.
template <typename TailPiece>
SpliceResult WriteJournal(const std::filesystem::path& journal, const FileStamp& stamp, std::uint64_t offset,
                          std::uint64_t newSize, std::uint64_t tailLength, TailPiece tailPiece)
{
    std::string header(kMagic);
    PutU64(header, stamp.m_Inode);
    PutU64(header, offset);
    PutU64(header, stamp.m_Size);
    PutU64(header, newSize);
    PutU64(header, tailLength);
    Checksum checksum;
    checksum.Add(header);
    checksum.EndPart();

    Fd fd(::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return SpliceFailure(errno, "Cannot create the journal", journal);
    bool written = WriteAt(fd.Get(), header, 0);
    std::string piece;
    for (std::uint64_t done = 0; written && done < tailLength;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tailLength - done, kPiece));
        written = tailPiece(done, n, piece) && WriteAt(fd.Get(), piece, header.size() + done);
        checksum.Add(piece);
        done += n;
    }
    checksum.EndPart();
    std::string sum;
    PutU64(sum, checksum.Value());
    written = written && WriteAt(fd.Get(), sum, header.size() + tailLength) && ::fsync(fd.Get()) == 0;
    if (!written || !fd.Close()) {
        const int error = errno;
        ::unlink(journal.c_str());
        return SpliceFailure(error, "Cannot write the journal", journal);
    }
    SyncFolderOf(journal);
    return SpliceResult{SpliceStatus::Done, 0, {}};
}

}  // namespace

std::optional<FileStamp> StampOfOpenFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return StampOf(st);
}

std::optional<FileStamp> MarkLastWriteOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (++times[1].tv_nsec == 1'000'000'000) {
        times[1].tv_nsec = 0;
        ++times[1].tv_sec;
    }
    if (::futimens(fd, times) != 0)
        return std::nullopt;
    return StampOfOpenFile(fd);
}

std::filesystem::path SpliceJournalPath(const std::filesystem::path& file)
{
    return file.parent_path() / ("." + file.filename().string() + ".journal");
}

std::unique_ptr<EditableFile> EditableFile::Open(const std::filesystem::path& path, std::string& reason)
{
    // Non-blocking only so that a FIFO under the name cannot stop the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a file";
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<EditableFile>(new EditableFile(fd, path));
}

EditableFile::~EditableFile()
{
    ::close(m_Fd);
}

std::optional<FileStamp> EditableFile::Stamp() const
{
    return StampOfOpenFile(m_Fd);
}

bool EditableFile::IsAt(const std::filesystem::path& path) const
{
    struct stat here {}, there {};
    return ::fstat(m_Fd, &here) == 0 && ::lstat(path.c_str(), &there) == 0 && S_ISREG(there.st_mode)
        && here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

std::optional<std::string> EditableFile::ReadAt(std::uint64_t offset, std::size_t count) const
{
    std::string bytes;
    if (!ReadExactly(m_Fd, offset, count, bytes))
        return std::nullopt;
    return bytes;
}

bool EditableFile::ReadInto(std::uint64_t offset, std::size_t count, std::string& bytes) const
{
    return ReadExactly(m_Fd, offset, count, bytes);
}

std::optional<FileStamp> EditableFile::MarkLastWrite()
{
    return MarkLastWriteOf(m_Fd);
}

SpliceResult EditableFile::Splice(std::uint64_t offset, std::string_view expected, std::string_view replacement)
{
    if (replacement.size() < expected.size())
        return SpliceFailure(EINVAL, "Cannot shorten", m_Path);
    struct stat st {};
    if (::fstat(m_Fd, &st) != 0)
        return SpliceFailure(errno, "Cannot read", m_Path);
    const FileStamp stamp = StampOf(st);
    if (offset > stamp.m_Size || stamp.m_Size - offset < expected.size())
        return SpliceResult{SpliceStatus::Mismatch, 0, {}};
    std::string there;
    if (!ReadExactly(m_Fd, offset, expected.size(), there))
        return SpliceFailure(errno, "Cannot read", m_Path);
    if (there != expected)
        return SpliceResult{SpliceStatus::Mismatch, 0, {}};

    // A change of the same length only overwrites: its journal holds the bytes it overwrites.
    // Any other moves the rest of the file: its journal holds all of it.
    const bool overwrite = replacement.size() == expected.size();
    const std::uint64_t tailLength = overwrite ? expected.size() : stamp.m_Size - offset;
    const std::filesystem::path journal = SpliceJournalPath(m_Path);
    const std::uint64_t newSize = stamp.m_Size - expected.size() + replacement.size();
    const auto tailPiece = [&](std::uint64_t at, std::size_t count, std::string& out) {
        return ReadExactly(m_Fd, offset + at, count, out);
    };
    if (SpliceResult saved = WriteJournal(journal, stamp, offset, newSize, tailLength, tailPiece);
        saved.m_Status != SpliceStatus::Done)
        return saved;

    const std::uint64_t restAt = offset + expected.size();
    bool touched = false;
    const bool changed = (overwrite
                          || CopyBytes(m_Fd, restAt, m_Fd, offset + replacement.size(), stamp.m_Size - restAt, &touched))
        && WriteAt(m_Fd, replacement, offset, &touched) && ::fsync(m_Fd) == 0;
    if (!changed) {
        const int error = errno;
        // A file not written to needs no undo (nor could one be written where a size limit
        // stopped the change).
        const Fd saved(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!touched || (saved.Get() >= 0 && Restore(m_Fd, saved.Get(), offset, tailLength, stamp.m_Size)))
            ::unlink(journal.c_str());
        return SpliceFailure(error, "Cannot write", m_Path);
    }
    // Once the journal is gone the change stands. When it cannot be removed the change is
    // undone here, rather than by the next roll-back after the caller was told it stands.
    if (::unlink(journal.c_str()) != 0) {
        const int error = errno;
        const Fd saved(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (saved.Get() >= 0)
            Restore(m_Fd, saved.Get(), offset, tailLength, stamp.m_Size);
        return SpliceFailure(error, "Cannot remove the journal", journal);
    }
    SyncFolderOf(journal);
    return SpliceResult{SpliceStatus::Done, 0, {}};
}

SpliceResult WriteSpliceJournal(const std::filesystem::path& journal, const FileStamp& stamp, std::uint64_t offset,
                                std::uint64_t newSize, std::string_view tail)
{
    return WriteJournal(journal, stamp, offset, newSize, tail.size(),
                        [&](std::uint64_t at, std::size_t count, std::string& out) {
                            out.assign(tail.substr(static_cast<std::size_t>(at), count));
                            return true;
                        });
}

RollBackResult RollBackSplice(const std::filesystem::path& file)
{
    const std::filesystem::path journalPath = SpliceJournalPath(file);
    auto discard = [&]() {
        if (::unlink(journalPath.c_str()) != 0)
            return RollBackFailure(errno, "Cannot remove the journal", journalPath);
        SyncFolderOf(journalPath);
        return RollBackResult{RollBackStatus::Discarded, 0, {}};
    };

    const Fd journalFd(::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (journalFd.Get() < 0) {
        if (errno == ENOENT)
            return RollBackResult{};
        if (errno == ELOOP)
            return discard();  // a link under the journal's name is no journal of ours
        return RollBackFailure(errno, "Cannot open the journal", journalPath);
    }
    struct stat journalSt {};
    if (::fstat(journalFd.Get(), &journalSt) != 0)
        return RollBackFailure(errno, "Cannot read the journal", journalPath);
    if (!S_ISREG(journalSt.st_mode)) {
        RollBackResult r;
        r.m_Status = RollBackStatus::Failed;
        r.m_Message = "The journal " + journalPath.string() + " is not a file";
        return r;
    }

    const Fd fileFd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fileFd.Get() < 0) {
        if (errno == ENOENT || errno == ELOOP)
            return discard();  // the file it was for is gone or replaced
        return RollBackFailure(errno, "Cannot open", file);
    }
    struct stat st {};
    if (::fstat(fileFd.Get(), &st) != 0)
        return RollBackFailure(errno, "Cannot read", file);
    // The journal holds no more than the file's old tail, and the file only grew.
    const auto journalSize = static_cast<std::uint64_t>(journalSt.st_size);
    if (!S_ISREG(st.st_mode) || journalSize < kOverhead
        || journalSize - kOverhead > static_cast<std::uint64_t>(st.st_size))
        return discard();

    std::string header;
    if (!ReadExactly(journalFd.Get(), 0, kHeaderSize, header))
        return RollBackFailure(errno, "Cannot read the journal", journalPath);
    const std::string_view view = header;
    const std::uint64_t inode = GetU64(view, 8);
    const std::uint64_t offset = GetU64(view, 16);
    const std::uint64_t oldSize = GetU64(view, 24);
    const std::uint64_t newSize = GetU64(view, 32);
    const std::uint64_t tailLength = GetU64(view, 40);
    // The tail is the rest of the old file, or the bytes an overwrite of the same length
    // replaced.
    const bool fits = view.starts_with(kMagic) && tailLength == journalSize - kOverhead && offset <= oldSize
        && tailLength <= oldSize - offset && (tailLength == oldSize - offset || newSize == oldSize)
        && newSize >= oldSize;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!fits || inode != static_cast<std::uint64_t>(st.st_ino) || st.st_dev != journalSt.st_dev || size < oldSize
        || size > newSize)
        return discard();
    Checksum checksum;
    checksum.Add(view);
    checksum.EndPart();
    std::string piece;
    for (std::uint64_t done = 0; done < tailLength;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tailLength - done, kPiece));
        if (!ReadExactly(journalFd.Get(), kHeaderSize + done, n, piece))
            return RollBackFailure(errno, "Cannot read the journal", journalPath);
        checksum.Add(piece);
        done += n;
    }
    checksum.EndPart();
    std::string sum;
    if (!ReadExactly(journalFd.Get(), kHeaderSize + tailLength, 8, sum))
        return RollBackFailure(errno, "Cannot read the journal", journalPath);
    if (GetU64(sum, 0) != checksum.Value())
        return discard();

    if (!Restore(fileFd.Get(), journalFd.Get(), offset, tailLength, oldSize))
        return RollBackFailure(errno, "Cannot roll back", file);
    if (::unlink(journalPath.c_str()) != 0)
        return RollBackFailure(errno, "Cannot remove the journal", journalPath);
    SyncFolderOf(journalPath);
    return RollBackResult{RollBackStatus::RolledBack, 0, {}};
}

}  // namespace platform
