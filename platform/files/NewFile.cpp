/*
 * Creates files through the temporary-file helpers, and prepares or probes folders with direct
 * system calls, reporting failures as an errno and a message. The public functions share no state
 * and do not call one another, so a caller combines them as needed. A passed probe tells only of
 * that moment: a later write can still fail.
 */
#include "platform/files/NewFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/TemporaryFile.h"

namespace platform {
namespace {

FolderResult FolderFailure(int error, const std::string& what, const std::filesystem::path& folder)
{
    FolderResult r;
    r.m_SystemError = error;
    r.m_Message = what + " " + folder.string() + ": " + std::strerror(error);
    return r;
}

}  // namespace

NewFileResult CreateNewFile(const std::filesystem::path& target, std::string_view contents, unsigned mode)
{
    WriteThroughResult written = WriteThroughTemporary(target, contents, mode, TakeName::OnlyIfFree);
    NewFileResult r;
    r.m_Status = written.m_Ok                      ? NewFileStatus::Ok
                 : written.m_SystemError == EEXIST ? NewFileStatus::Exists
                                                   : NewFileStatus::Failed;
    r.m_SystemError = written.m_SystemError;
    r.m_Message = std::move(written.m_Message);
    return r;
}

FolderResult EnsurePrivateFolder(const std::filesystem::path& folder, unsigned mode)
{
    const mode_t wanted = static_cast<mode_t>(mode & 0777);
    if (folder.empty())
        return FolderFailure(EINVAL, "Cannot make the folder", folder);
    // EEXIST says only that the name is taken; the stat below, which follows links, decides
    // whether it leads to a folder.
    if (::mkdir(folder.c_str(), wanted) != 0 && errno != EEXIST)
        return FolderFailure(errno, "Cannot make the folder", folder);

    struct stat s {};
    if (::stat(folder.c_str(), &s) != 0)
        return FolderFailure(errno, "Cannot reach the folder", folder);
    if (!S_ISDIR(s.st_mode))
        return FolderFailure(ENOTDIR, "Cannot use the folder", folder);
    const mode_t permissions = s.st_mode & 07777;
    // Only takes bits away: with 0700 wanted, 0755 becomes 0700, while 0500 stays 0500. The sticky
    // and set-id bits lie outside the wanted mask, so 01700 is narrowed to 0700 too.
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
    const TemporaryFile probe = CreateTemporaryBeside(folder / "write-check", 0600);
    if (probe.m_Fd < 0)
        return FolderFailure(probe.m_Error, "Cannot write in the folder", folder);
    int error = WriteAllTo(probe.m_Fd, "x") ? 0 : errno;
    // Some file systems report a failed write only at close; an earlier write error is kept as the
    // first cause, and the probe is unlinked either way.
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
