/*
 * Replaces a file's contents by writing a temporary file beside it and renaming that over the
 * target. The rename swaps the name in one step, so whoever opens the target gets either the old
 * contents or the complete new ones. The order matters: the contents are flushed before the
 * rename, or a crash could leave the name pointing at incomplete data. A failure up to and
 * including the rename leaves the old file in place and removes the temporary one.
 */
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TemporaryFile.h"

namespace platform {
namespace {

ReplaceFileResult Failure(int error, const std::string& what, const std::filesystem::path& file)
{
    ReplaceFileResult r;
    r.m_SystemError = error;
    r.m_Message = what + " " + file.string() + ": " + std::strerror(error);
    return r;
}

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
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ReplaceFileResult ReplaceFileContents(const std::filesystem::path& target, std::string_view contents)
{
    // For a new file the process's umask still takes bits away from this mode.
    return ReplaceFileContents(target, contents, 0666);
}

ReplaceFileResult ReplaceFileContents(const std::filesystem::path& target, std::string_view contents,
                                      unsigned newFileMode)
{
    if (target.empty() || !target.has_filename())
        return Failure(EINVAL, "Cannot write the file", target);

    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    // It has to be in the target's folder, since rename cannot move a file to another file system.
    const TemporaryFile made = CreateTemporaryBeside(target, newFileMode);
    if (made.m_Fd < 0)
        return Failure(made.m_Error, "Cannot create a temporary file beside", target);
    const std::filesystem::path& temporary = made.m_Path;
    const int fd = made.m_Fd;

    auto abandon = [&](const char* what) {
        int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Failure(error, what, target);
    };

    struct stat existing {};
    // An existing regular file hands its permissions on to its replacement. Unlike the mode given
    // at creation, fchmod is not cut down by the umask, so they arrive unchanged.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
        && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return abandon("Cannot keep the mode of");
    if (!WriteAll(fd, contents))
        return abandon("Cannot write the new contents of");
    if (::fsync(fd) != 0)
        return abandon("Cannot flush the new contents of");
    // The descriptor counts as closed even after an error, so only the file is left to remove.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Failure(error, "Cannot flush the new contents of", target);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Failure(error, "Cannot replace", target);
    }

    // Make the rename itself durable; the new contents are in place either way.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ReplaceFileResult ok;
    ok.m_Ok = true;
    return ok;
}

}  // namespace platform
