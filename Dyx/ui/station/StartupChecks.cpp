#include "Dyx/ui/station/StartupChecks.h"

#include <algorithm>
#include <system_error>

#include "platform/capture/Capture.h"

#ifndef DYX_ADMIN_GROUP
#error "DYX_ADMIN_GROUP is set by the build"
#endif

namespace {

// Reads a decimal number at `pos`; none when there is no digit or it does not fit.
std::optional<unsigned> ReadNumber(std::string_view text, std::size_t& pos)
{
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const unsigned digit = static_cast<unsigned>(text[pos] - '0');
        if (value > (0xFFFFFFFFu - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<CaptureLibraryVersion> ParseCaptureLibraryVersion(std::string_view text)
{
    // Wrappers name themselves first ("Npcap version 1.60, based on libpcap version ..."):
    // only the libpcap version counts.
    constexpr std::string_view kMarker = "libpcap version ";
    const std::size_t at = text.find(kMarker);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t pos = at + kMarker.size();
    CaptureLibraryVersion v;
    const auto major = ReadNumber(text, pos);
    if (!major)
        return std::nullopt;
    v.m_Major = *major;
    // "1.0 branch ..." has a minor number; a bare "2" counts as 2.0.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const auto minor = ReadNumber(text, pos);
        if (!minor)
            return std::nullopt;
        v.m_Minor = *minor;
    }
    return v;
}

bool IsCaptureLibraryRecentEnough(std::string_view text)
{
    const auto v = ParseCaptureLibraryVersion(text);
    if (!v)
        return false;
    return v->m_Major > kMinCaptureLibraryMajor ||
           (v->m_Major == kMinCaptureLibraryMajor && v->m_Minor >= kMinCaptureLibraryMinor);
}

bool CheckWinPcapVersion() { return IsCaptureLibraryRecentEnough(platform::CaptureLibraryVersion()); }

const char* AdministratorGroupName() { return DYX_ADMIN_GROUP; }

bool IsAdministrator(const platform::ProcessIdentity& identity, std::optional<std::uint32_t> adminGroup)
{
    if (identity.m_EffectiveUid == 0)
        return true;
    if (!adminGroup)
        return false;
    return identity.m_EffectiveGid == *adminGroup ||
           std::find(identity.m_Groups.begin(), identity.m_Groups.end(), *adminGroup) != identity.m_Groups.end();
}

bool IsRunAsAdministrator(const IdentitySource& source)
{
    try {
        const platform::ProcessIdentity identity = source.m_Identity();
        // Root needs no group lookup, so a broken group database cannot lock root out.
        if (identity.m_EffectiveUid == 0)
            return true;
        return IsAdministrator(identity, source.m_GroupId(AdministratorGroupName()));
    } catch (const std::system_error&) {
        return false;
    }
}

bool IsRunAsAdministrator()
{
    return IsRunAsAdministrator(IdentitySource{&platform::CurrentProcessIdentity, &platform::GroupIdByName});
}
