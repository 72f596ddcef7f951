#pragma once
// The two questions the main form asks before the station is used: is the capture library
// recent enough, and may this user open the editors. Plain functions without state; the
// decisions are pure functions of their inputs so that every case can be tested.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/Identity.h"

// The oldest capture library the station accepts.
inline constexpr unsigned kMinCaptureLibraryMajor = 1;
inline constexpr unsigned kMinCaptureLibraryMinor = 10;

struct CaptureLibraryVersion {
    unsigned m_Major = 0;
    unsigned m_Minor = 0;
};

// The libpcap version in a pcap_lib_version() text: "libpcap version 1.10.3 (with
// TPACKET_V3)", or the libpcap a wrapper is built on, as in "Npcap version 1.60, based on
// libpcap version 1.10.1". None when the text names no libpcap version.
std::optional<CaptureLibraryVersion> ParseCaptureLibraryVersion(std::string_view text);

// True when the text names a libpcap of at least kMinCaptureLibraryMajor.kMinCaptureLibraryMinor.
bool IsCaptureLibraryRecentEnough(std::string_view text);

// The installed capture library is recent enough. Never fails: an unreadable version counts
// as too old.
bool CheckWinPcapVersion();

// The station's administrator group, fixed when the station is built.
const char* AdministratorGroupName();

// Root, or a member (effective or supplementary group) of the administrator group, whose id
// is `adminGroup` (none: the system has no such group).
bool IsAdministrator(const platform::ProcessIdentity& identity, std::optional<std::uint32_t> adminGroup);

// Where the identity and the group id come from; both may throw std::system_error.
struct IdentitySource {
    std::function<platform::ProcessIdentity()> m_Identity;
    std::function<std::optional<std::uint32_t>(const std::string&)> m_GroupId;
};

// The process's user may use the editors. A failing system call counts as "no": the check
// fails closed.
bool IsRunAsAdministrator(const IdentitySource& source);
bool IsRunAsAdministrator();
