/*
 * Puts contents into an exclusively created temporary file, flushes them and only then gives that
 * file the target's name; the clean-up functions find and remove such files left behind. The name
 * is built in one function and taken apart in another, and both must keep the same pattern, or
 * leftovers are no longer recognised. Errors travel through errno, which has to be fetched before
 * the next system call can change it.
 */
#include "platform/files/TemporaryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kSuffix = ".tmp";
// One 64-bit number in hexadecimal; the format in RandomSuffix has to give this same width.
constexpr std::size_t kRandomDigits = 16;
constexpr int kNameAttempts = 16;

std::string RandomSuffix()
{
    // One generator per thread needs no lock. A repeated number does no harm, because O_EXCL
    // refuses a name that exists.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[kRandomDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

WriteThroughResult WriteFailure(int error, const char* what, const std::filesystem::path& target)
{
    WriteThroughResult r;
    r.m_SystemError = error;
    r.m_Message = std::string(what) + " " + target.string() + ": " + std::strerror(error);
    return r;
}

// Gives the temporary file the target's name unless that name is taken. renameat2 does it in
// one step; where the file system lacks it, a hard link does the same (it too refuses an
// existing name) and the temporary name is dropped afterwards.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors are taken to mean that the one-step call is not supported here. Others, such as
    // EEXIST, are the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // For a moment the file has both names, each leading to the complete contents.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

int TakeTargetName(const std::filesystem::path& from, const std::filesystem::path& to, TakeName how)
{
    if (how == TakeName::OnlyIfFree)
        return RenameNoReplace(from, to);
    // rename swaps the name in one step: whoever opens the target gets the old file or the new
    // one.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// What the failures say: a replaced file gets "new contents", a created one "contents".
struct StepTexts {
    const char* m_Write;
    const char* m_Flush;
    const char* m_TakeName;
};
constexpr StepTexts kReplacingTexts{"Cannot write the new contents of", "Cannot flush the new contents of",
                                    "Cannot replace"};
constexpr StepTexts kCreatingTexts{"Cannot write the contents of", "Cannot flush the contents of", "Cannot create"};

}  // namespace

bool WriteAllTo(int fd, std::string_view contents)
{
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of nothing sets no errno and makes no progress, so without this the loop could
        // spin.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // If 4 of 10 bytes were taken, the next call starts at the fifth with 6 left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

WriteThroughResult WriteThroughTemporary(const std::filesystem::path& target, std::string_view contents,
                                         unsigned mode, TakeName how)
{
    const StepTexts& texts = how == TakeName::Replacing ? kReplacingTexts : kCreatingTexts;
    if (target.empty() || !target.has_filename())
        return WriteFailure(EINVAL, "Cannot write the file", target);

    std::filesystem::path folder = target.parent_path();
    // A bare name such as "a.txt" has an empty parent path, which could not be opened for the
    // flush at the end.
    if (folder.empty())
        folder = ".";

    struct stat existing {};
    // Refuses early, before anything is written; the name can still be taken later, so
    // RenameNoReplace decides. With lstat, a dangling link counts as taken too.
    if (how == TakeName::OnlyIfFree && ::lstat(target.c_str(), &existing) == 0)
        return WriteFailure(EEXIST, texts.m_TakeName, target);

    const TemporaryFile made = CreateTemporaryBeside(target, mode);
    if (made.m_Fd < 0) {
        // Only the target's own name counts as taken.
        return WriteFailure(made.m_Error == EEXIST ? EAGAIN : made.m_Error, "Cannot create a temporary file beside",
                            target);
    }
    const std::filesystem::path& temporary = made.m_Path;
    const int fd = made.m_Fd;

    // Saves errno first, as close and unlink may change it. `open` is false after a failed close:
    // Linux has released the descriptor even then, and a second close could hit a file another
    // thread has just opened.
    auto abandon = [&](const char* what, bool open) {
        const int error = errno;
        if (open)
            ::close(fd);
        ::unlink(temporary.c_str());
        return WriteFailure(error == EEXIST ? EIO : error, what, target);
    };
    // fchmod ignores the umask, so an existing 0640 is kept exactly. It comes before the write, so
    // that the contents are not exposed under a wider mode meanwhile. For a link, the mode is that
    // of the file it leads to, while the rename replaces the link itself.
    if (how == TakeName::Replacing && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
        && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return abandon("Cannot keep the mode of", true);
    if (!WriteAllTo(fd, contents))
        return abandon(texts.m_Write, true);
    // Must precede the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0)
        return abandon(texts.m_Flush, true);
    // Some file systems report a failed write only at close, so the result counts.
    if (::close(fd) != 0)
        return abandon(texts.m_Flush, false);
    // Does not go through abandon, which turns EEXIST into EIO: here EEXIST means the target's
    // name is taken and must reach the caller.
    if (const int error = TakeTargetName(temporary, target, how); error != 0) {
        ::unlink(temporary.c_str());
        return WriteFailure(error, texts.m_TakeName, target);
    }

    // Make the new name itself durable; the contents are in place either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed is not a failure, since the target already holds
    // the new contents.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    WriteThroughResult ok;
    ok.m_Ok = true;
    return ok;
}

TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target, unsigned mode)
{
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    TemporaryFile made;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // For "log/a.txt" this gives a name like "log/.a.txt.0123456789abcdef.tmp". Being in the
        // same folder keeps the later rename within one file system.
        made.m_Path = folder / ("." + target.filename().string() + "." + RandomSuffix() + std::string(kSuffix));
        made.m_Fd = ::open(made.m_Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(mode & 0777));
        if (made.m_Fd >= 0) {
            made.m_Error = 0;
            return made;
        }
        made.m_Error = errno;
        // Only a taken name is worth another try with a new number.
        if (made.m_Error != EEXIST)
            break;
    }
    return made;
}

std::optional<std::string> TemporaryFileTarget(std::string_view name)
{
    // "." + at least one character + "." + 16 digits + ".tmp"
    constexpr std::size_t kTail = 1 + kRandomDigits + kSuffix.size();
    // kTail is 1 + 16 + 4 = 21, so the shortest name has 23 characters. In
    // ".a.0123456789abcdef.tmp" the second dot is at 23 - 21 = 2 and the target is "a". The length
    // test also keeps the subtraction below from wrapping.
    if (name.size() < 2 + kTail || name.front() != '.' || !name.ends_with(kSuffix))
        return std::nullopt;
    const std::size_t dot = name.size() - kTail;
    if (name[dot] != '.')
        return std::nullopt;
    const std::string_view digits = name.substr(dot + 1, kRandomDigits);
    for (char c : digits)
        if (!IsLowerHex(c))
            return std::nullopt;
    return std::string(name.substr(1, dot - 1));
}

void RemovedFiles::Add(RemovedFiles other)
{
    m_Removed.insert(m_Removed.end(), other.m_Removed.begin(), other.m_Removed.end());
    m_Failures.insert(m_Failures.end(), other.m_Failures.begin(), other.m_Failures.end());
}

RemovedFiles RemoveFilesIn(const std::filesystem::path& folder,
                           const std::function<bool(const std::string& name)>& which)
{
    RemovedFiles result;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory)
            result.m_Failures.push_back("Cannot list the folder " + folder.string() + ": " + ec.message());
        return result;
    }
    // A failed increment sets ec and ends the loop; what was removed until then stays in the
    // result, and the failure is added after the loop.
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::filesystem::path path = entries->path();
        if (!which(path.filename().string()))
            continue;
        // Only a regular file of our making: a link or folder of that name is someone else's.
        struct stat s {};
        if (::lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
            continue;
        // A file that vanished in the meantime counts as removed.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            result.m_Removed.push_back(path);
        else
            result.m_Failures.push_back("Cannot remove " + path.string() + ": " + std::strerror(errno));
    }
    if (ec)
        result.m_Failures.push_back("Cannot list the folder " + folder.string() + ": " + ec.message());
    return result;
}

RemovedFiles RemoveTemporaryFiles(const std::filesystem::path& folder,
                                  const std::function<bool(const std::string& target)>& which)
{
    return RemoveFilesIn(folder, [&](const std::string& name) {
        const std::optional<std::string> target = TemporaryFileTarget(name);
        // An empty `which` is tested first, because calling an empty std::function throws.
        return target && (!which || which(*target));
    });
}

}  // namespace platform
