/*
 * Creates files that must not exist yet and prepares folders, reporting failures as an errno value
 * with a message. CreateNewFile writes and flushes a temporary file in the target's folder and
 * only then gives it the target's name, so nobody finds half-written contents under that name. A
 * failure on the way there removes the temporary file again. The status Exists is kept for the
 * target's own name being taken, so an EEXIST from another step is changed before it reaches
 * FileFailure.
 */
#include "platform/NewFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TemporaryFile.h"

namespace platform {
namespace {

NewFileResult FileFailure(int error, const std::string& what, const std::filesystem::path& file)
{
    NewFileResult r;
    r.m_Status = error == EEXIST ? NewFileStatus::Exists : NewFileStatus::Failed;
    r.m_SystemError = error;
    r.m_Message = what + " " + file.string() + ": " + std::strerror(error);
    return r;
}

FolderResult FolderFailure(int error, const std::string& what, const std::filesystem::path& folder)
{
    FolderResult r;
    r.m_SystemError = error;
    r.m_Message = what + " " + folder.string() + ": " + std::strerror(error);
    return r;
}

// Goes on after a partial write and after an interrupting signal. When it returns false, errno
// holds the reason, and callers must read it before another call changes it.
bool WriteAll(int fd, std::string_view contents)
{
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that returns 0 sets no errno, so one is supplied here; simply going round again
        // could loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the temporary file the target's name unless that name is taken. renameat2 does it in
// one step; where the file system lacks it, a hard link does the same (it too refuses an
// existing name) and the temporary name is dropped afterwards.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors say that the call or its flag is not supported. Any other one, EEXIST included,
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

NewFileResult CreateNewFile(const std::filesystem::path& target, std::string_view contents, unsigned mode)
{
    if (target.empty() || !target.has_filename())
        return FileFailure(EINVAL, "Cannot write the file", target);

    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    struct stat existing {};
    // lstat does not follow links, so a link that points nowhere also counts as taken. This check
    // only saves needless work: the name can still appear later, and RenameNoReplace is what
    // decides.
    if (::lstat(target.c_str(), &existing) == 0)
        return FileFailure(EEXIST, "Cannot create", target);

    const TemporaryFile made = CreateTemporaryBeside(target, mode);
    if (made.m_Fd < 0) {
        // Only the target's own name counts as taken.
        const int error = made.m_Error == EEXIST ? EAGAIN : made.m_Error;
        return FileFailure(error, "Cannot create a temporary file beside", target);
    }
    const std::filesystem::path& temporary = made.m_Path;
    const int fd = made.m_Fd;

    auto abandon = [&](const char* what) {
        // Saved first, because close and unlink may overwrite errno.
        int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return FileFailure(error == EEXIST ? EIO : error, what, target);
    };
    if (!WriteAll(fd, contents))
        return abandon("Cannot write the contents of");
    if (::fsync(fd) != 0)
        return abandon("Cannot flush the contents of");
    // On Linux the descriptor is released even when close reports an error. That is why abandon is
    // not used here: its second close could hit a file that another thread has just opened under
    // the same number.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return FileFailure(error == EEXIST ? EIO : error, "Cannot flush the contents of", target);
    }
    if (int error = RenameNoReplace(temporary, target); error != 0) {
        ::unlink(temporary.c_str());
        return FileFailure(error, "Cannot create", target);
    }

    // Make the new name itself durable; the file is in place either way.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    NewFileResult ok;
    ok.m_Status = NewFileStatus::Ok;
    return ok;
}

FolderResult EnsurePrivateFolder(const std::filesystem::path& folder, unsigned mode)
{
    const mode_t wanted = static_cast<mode_t>(mode & 0777);
    if (folder.empty())
        return FolderFailure(EINVAL, "Cannot make the folder", folder);
    // EEXIST is let through because the folder may be there already; whether the name really
    // belongs to a folder is checked below.
    if (::mkdir(folder.c_str(), wanted) != 0 && errno != EEXIST)
        return FolderFailure(errno, "Cannot make the folder", folder);

    struct stat s {};
    if (::stat(folder.c_str(), &s) != 0)
        return FolderFailure(errno, "Cannot reach the folder", folder);
    if (!S_ISDIR(s.st_mode))
        return FolderFailure(ENOTDIR, "Cannot use the folder", folder);
    const mode_t permissions = s.st_mode & 07777;
    // Permissions are only taken away, never added. With 0700 wanted, a folder at 0755 becomes
    // 0700, while one at 0500 stays as it is. The set-id and sticky bits are never in the wanted
    // mode, so they are cleared too.
    if ((permissions & ~wanted) != 0 && ::chmod(folder.c_str(), permissions & wanted) != 0)
        return FolderFailure(errno, "Cannot restrict the permissions of the folder", folder);
    FolderResult ok;
    ok.m_Ok = true;
    return ok;
}

FolderResult CheckFolderWritable(const std::filesystem::path& folder)
{
    if (folder.empty())
        return FolderFailure(EINVAL, "Cannot write in the folder", folder);
    // Really creating and writing a file also finds a read-only file system or a full disk, which
    // the permission bits would not show.
    const TemporaryFile probe = CreateTemporaryBeside(folder / "write-check", 0600);
    if (probe.m_Fd < 0)
        return FolderFailure(probe.m_Error, "Cannot write in the folder", folder);
    int error = WriteAll(probe.m_Fd, "x") ? 0 : errno;
    // The file is closed in either case, but an earlier write error is the one reported.
    if (::close(probe.m_Fd) != 0 && error == 0)
        error = errno;
    ::unlink(probe.m_Path.c_str());
    if (error != 0)
        return FolderFailure(error, "Cannot write in the folder", folder);
    FolderResult ok;
    ok.m_Ok = true;
    return ok;
}

}  // namespace platform
