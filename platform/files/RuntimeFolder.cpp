/*
 * Makes or finds the folder, checks its kind, owner and mode, and only then changes the
 * environment, so a failed check leaves the variable as it was. The variable belongs to the whole
 * process, so call this before other threads read the environment.
 */
#include "platform/files/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

std::optional<std::string> ProvideRuntimeFolder(const std::filesystem::path& parent)
{
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return std::nullopt;
    // The effective user owns what mkdir makes, so the name and the owner check below agree.
    const uid_t uid = ::geteuid();
    const std::filesystem::path folder = parent / ("dyx-runtime-" + std::to_string(uid));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + folder.string() + ": " + std::strerror(errno);
    // Made now or long ago, by this program or by anyone: it is used only when it is still
    // this user's own folder and nobody else's.
    struct stat st {};
    // lstat does not follow a link, so a link fails the folder check whatever it points to.
    if (::lstat(folder.c_str(), &st) != 0)
        return "cannot read " + folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder.string() + " is not a folder";
    if (st.st_uid != uid)
        return folder.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to " + std::to_string(uid);
    // A mode of 0750 leaves 050 here and is refused.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return folder.string() + " is open to other users (mode " + mode + ", not 0700)";
    }
    if (::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) != 0)
        return std::string("cannot set XDG_RUNTIME_DIR: ") + std::strerror(errno);
    return std::nullopt;
}

}  // namespace platform
