/*
 * Checks what the station decides about its machine at start: whether the capture library is
 * recent enough and whether the process counts as administrator. Tables of texts and identities
 * drive the bare rules first. The calls that ask the real machine are then held against a second
 * source, such as the library's own text or the output of `id`. Failing system calls are played by
 * lambdas that throw. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "Dyx/ui/station/StartupChecks.h"
#include "platform/capture/Capture.h"
#include "platform/system/Identity.h"

namespace {

TEST(StartupChecks, CaptureLibraryVersionTexts)
{
    const struct {
        const char* text;
        // When false, major and minor are fillers that are never compared, and recentEnough is
        // false as well: a text that cannot be read counts as too old.
        bool parsed;
        unsigned major, minor;
        bool recentEnough;
    } cases[] = {
        {"libpcap version 1.10.3 (with TPACKET_V3)", true, 1, 10, true},
        {"libpcap version 1.10.0-PRE-GIT", true, 1, 10, true},
        {"libpcap version 1.9.1 -- Apple version 79.1", true, 1, 9, false},
        {"libpcap version 1.11.0", true, 1, 11, true},
        {"libpcap version 2.0", true, 2, 0, true},
        {"libpcap version 2", true, 2, 0, true},
        {"libpcap version 0.99", true, 0, 99, false},
        {"Npcap version 1.60, based on libpcap version 1.10.1", true, 1, 10, true},
        // The wrapper's own 4.1 is not the libpcap it is built on.
        {"WinPcap version 4.1.3 (packet.dll version 4.1.0.2980), based on libpcap version 1.0 branch 1_0_rel0b "
         "(20091008)",
         true, 1, 0, false},
        {"Npcap version 1.10", false, 0, 0, false},
        {"", false, 0, 0, false},
        {"libpcap version ", false, 0, 0, false},
        {"libpcap version x.10", false, 0, 0, false},
        {"libpcap version 1.", false, 0, 0, false},
        {"LIBPCAP VERSION 1.10.3", false, 0, 0, false},
        {"libpcap version 99999999999.1", false, 0, 0, false},
        {"libpcap version 1.99999999999", false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = ParseCaptureLibraryVersion(c.text);
        // ASSERT, since the two parts can only be compared when both sides agree that there is a
        // version.
        ASSERT_EQ(v.has_value(), c.parsed);
        if (v) {
            EXPECT_EQ(v->m_Major, c.major);
            EXPECT_EQ(v->m_Minor, c.minor);
        }
        EXPECT_EQ(IsCaptureLibraryRecentEnough(c.text), c.recentEnough);
    }
}

TEST(StartupChecks, TheInstalledCaptureLibraryIsJudgedByItsText)
{
    // Holds whatever library is installed, because both sides judge the same text; the check below
    // it does depend on the machine.
    EXPECT_EQ(CheckWinPcapVersion(), IsCaptureLibraryRecentEnough(platform::CaptureLibraryVersion()));
    // The machines the station is built on carry libpcap 1.10 or later.
    EXPECT_TRUE(CheckWinPcapVersion()) << platform::CaptureLibraryVersion();
}

TEST(StartupChecks, AdministratorGroupIsTheBuildSetting)
{
    EXPECT_STREQ(AdministratorGroupName(), "dyxadmin");
}

TEST(StartupChecks, WhoIsAnAdministrator)
{
    // An arbitrary id. The last row uses it as a user id, to show that user ids are not matched
    // against the group.
    constexpr std::uint32_t kAdmin = 4242;
    const struct {
        const char* name;
        platform::ProcessIdentity identity;
        // Empty when the system has no such group; then membership cannot help, and only uid 0
        // passes.
        std::optional<std::uint32_t> adminGroup;
        bool expected;
    } cases[] = {
        {"root", {0, 0, {}}, kAdmin, true},
        {"root without the group on the system", {0, 0, {}}, std::nullopt, true},
        {"effective group", {1000, kAdmin, {100}}, kAdmin, true},
        {"supplementary group", {1000, 1000, {27, kAdmin, 100}}, kAdmin, true},
        {"other groups only", {1000, 1000, {27, 100}}, kAdmin, false},
        {"no such group", {1000, 1000, {kAdmin}}, std::nullopt, false},
        {"uid equal to the group id", {kAdmin, 1000, {}}, kAdmin, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsAdministrator(c.identity, c.adminGroup), c.expected);
    }
}

TEST(StartupChecks, FailingCallsCountAsNo)
{
    // The return type must be spelled out: a body that only throws would be deduced as void and
    // would not fit a group lookup.
    const auto fail = [](auto) -> std::optional<std::uint32_t> {
        throw std::system_error(EIO, std::generic_category(), "getgrnam_r");
    };
    const auto user = [] { return platform::ProcessIdentity{1000, 1000, {4242}}; };
    const auto root = [] { return platform::ProcessIdentity{0, 0, {}}; };
    const auto admin = [](const std::string& name) -> std::optional<std::uint32_t> {
        // Runs inside the lookup, so it also proves that the build's group name is the one asked
        // for.
        EXPECT_EQ(name, "dyxadmin");
        return 4242u;
    };
    const auto brokenIdentity = []() -> platform::ProcessIdentity {
        throw std::system_error(EINVAL, std::generic_category(), "getgroups");
    };
    EXPECT_TRUE(IsRunAsAdministrator({user, admin}));
    // The exception must be turned into "no" inside the call; if it escaped, the test would fail.
    EXPECT_FALSE(IsRunAsAdministrator({user, fail}));
    EXPECT_FALSE(IsRunAsAdministrator({brokenIdentity, admin}));
    // Root is decided before the group database is asked.
    EXPECT_TRUE(IsRunAsAdministrator({root, fail}));
}

// Returns what the command prints, or an empty string if the pipe cannot be opened. The command's
// exit status is dropped, so callers have to judge the text itself.
std::string RunCommand(const char* command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), &::pclose);
    std::string out;
    if (!pipe)
        return out;
    char buffer[256];
    // Each read takes at most 255 characters; a longer line arrives in pieces and is joined again
    // here.
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

TEST(StartupChecks, TheRealIdentityAgreesWithId)
{
    std::set<std::uint32_t> listed;
    std::istringstream groups(RunCommand("id -G"));
    for (std::uint32_t g; groups >> g;)
        listed.insert(g);
    ASSERT_FALSE(listed.empty());
    const std::uint32_t uid = static_cast<std::uint32_t>(std::stoul(RunCommand("id -u")));

    const platform::ProcessIdentity identity = platform::CurrentProcessIdentity();
    EXPECT_EQ(identity.m_EffectiveUid, uid);
    std::set<std::uint32_t> ours(identity.m_Groups.begin(), identity.m_Groups.end());
    // `id -G` lists the effective group too, while the supplementary list need not hold it. Sets
    // make order and duplicates irrelevant.
    ours.insert(identity.m_EffectiveGid);
    EXPECT_EQ(ours, listed);

    const auto admin = platform::GroupIdByName(AdministratorGroupName());
    // The expected answer is worked out again from the output of `id`, so it holds for root, for
    // members and on machines without the group.
    EXPECT_EQ(IsRunAsAdministrator(), uid == 0 || (admin && listed.count(*admin) > 0));
    EXPECT_EQ(platform::GroupIdByName("root"), std::optional<std::uint32_t>(0));
    EXPECT_EQ(platform::GroupIdByName("no-such-group-dyx"), std::nullopt);
}

}  // namespace
