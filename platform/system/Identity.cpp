#include "platform/system/Identity.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

ProcessIdentity CurrentProcessIdentity()
{
    ProcessIdentity id;
    id.m_EffectiveUid = ::geteuid();
    id.m_EffectiveGid = ::getegid();
    // The list can grow between the two calls; ask again until it fits.
    for (;;) {
        const int n = ::getgroups(0, nullptr);
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "getgroups");
        std::vector<gid_t> groups(static_cast<std::size_t>(n) + 1);
        const int got = ::getgroups(static_cast<int>(groups.size()), groups.data());
        if (got >= 0) {
            id.m_Groups.assign(groups.begin(), groups.begin() + got);
            return id;
        }
        if (errno != EINVAL)
            throw std::system_error(errno, std::generic_category(), "getgroups");
    }
}

std::optional<std::uint32_t> GroupIdByName(const std::string& name)
{
    long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
    // Large groups need large buffers; beyond this the answer counts as a failure.
    constexpr std::size_t kMaxBuffer = std::size_t{1} << 24;
    for (;;) {
        std::vector<char> buffer(size);
        group entry{};
        group* found = nullptr;
        const int rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0)
            return found ? std::optional<std::uint32_t>(found->gr_gid) : std::nullopt;
        if (rc == ERANGE && size < kMaxBuffer) {
            size *= 2;
            continue;
        }
        // Unknown names are reported as "not found" by some sources and as these by others.
        if (rc == ENOENT || rc == ESRCH)
            return std::nullopt;
        throw std::system_error(rc, std::generic_category(), "getgrnam_r");
    }
}

}  // namespace platform
