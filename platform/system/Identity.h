#pragma once
// Who the process runs as: its effective user and groups, and the id of a group by name.
// Both throw std::system_error when the system cannot answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessIdentity {
    std::uint32_t m_EffectiveUid = 0;
    std::uint32_t m_EffectiveGid = 0;
    // The supplementary groups, as the kernel lists them.
    std::vector<std::uint32_t> m_Groups;
};

ProcessIdentity CurrentProcessIdentity();

// The id of the group called `name`; none when the system knows no such group.
std::optional<std::uint32_t> GroupIdByName(const std::string& name);

}  // namespace platform
