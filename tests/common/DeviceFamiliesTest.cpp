// The device-family table and its look-ups: each family's facts by device id, the newest chip
// family, the PX3500 prefix, the chip-name rule on texts of every length, and what the
// configured device-type texts say.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/devices/DeviceFamilies.h"

namespace {

TEST(DeviceFamilies, FactsByDeviceId)
{
    struct Row {
        std::int64_t id;
        bool testable;
        bool shortNetworkInfo;
        NewestFamily newest;
    };
    const Row rows[] = {
        {3, true, true, NewestFamily::No},      {4, true, false, NewestFamily::No},
        {5, true, true, NewestFamily::No},      {6, false, false, NewestFamily::InBootLoader},
        {32, true, false, NewestFamily::No},    {33, true, false, NewestFamily::Yes},
        {34, true, false, NewestFamily::Yes},
    };
    std::set<std::int64_t> listed;
    for (const Row& r : rows) {
        const DeviceFamily& f = FamilyOf(r.id);
        EXPECT_EQ(f.deviceId, r.id);
        EXPECT_EQ(f.testable, r.testable) << r.id;
        EXPECT_EQ(f.shortNetworkInfo, r.shortNetworkInfo) << r.id;
        EXPECT_EQ(f.newest, r.newest) << r.id;
        ASSERT_NE(f.packageFits, nullptr) << r.id;
        listed.insert(r.id);
    }
    EXPECT_EQ(DeviceFamilies().size(), listed.size()) << "every row is in this table";

    // Any other id, also from the wider id types of the callers: the other devices' row.
    for (const std::int64_t id : {0LL, 1LL, 2LL, 7LL, 31LL, 35LL, 255LL, -3LL, 0x100000003LL, 0xFFFFFFFDLL}) {
        const DeviceFamily& f = FamilyOf(id);
        EXPECT_FALSE(f.testable) << id;
        EXPECT_FALSE(f.shortNetworkInfo) << id;
        EXPECT_EQ(f.newest, NewestFamily::No) << id;
        EXPECT_TRUE(f.chipName.empty()) << id;
        EXPECT_TRUE(f.packageFits(PackageTarget::Dut, 0, PackageReadings{})) << id << ": any package";
        EXPECT_TRUE(f.packageFits(PackageTarget::GoldenNode, 0, PackageReadings{})) << id;
    }
}

TEST(DeviceFamilies, NewestChipFamilyByFamilyBootLoaderAndChipId)
{
    struct Case {
        std::int64_t id;
        std::uint32_t chip;
        const char* text;
        bool newest;
    };
    const Case cases[] = {
        {33, 0, "ZEV2180-MAC-1-2", true},
        {34, 0, "", true},
        {6, 0, "BootLoader", true},
        {6, 0, "bootloader", true},
        {6, 0, "BOOTLOADER", true},
        {6, 0, "BootLoader2", false},
        {6, 0, "ZEV2180-MAC-1-2", false},
        {4, 0, "BootLoader", false},  // only id 6 counts by its boot loader
        {4, 0x1B5800, "", true},
        {4, 0x1B589C, "", true},
        {4, 0x1B58DC, "", true},
        {4, 0x1B58EC, "", true},
        {0, 0x1CFC00, "", true},
        {0, 0x1CFCEC, "", true},
        {0, 0x1CFCF4, "", true},
        {0, 0x1CFCFC, "", true},
        {4, 0x1B5801, "", false},
        {32, 0x0F001D1A, "", false},
        {3, 0x3500, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewestChipFamily(c.id, c.chip, c.text), c.newest)
            << c.id << " " << std::hex << c.chip << " " << c.text;
}

TEST(DeviceFamilies, Px3500PrefixForId4AndForId3OnChip3500)
{
    EXPECT_TRUE(CarriesPx3500Prefix(4, 0));
    EXPECT_TRUE(CarriesPx3500Prefix(4, 0x1B5800));
    EXPECT_TRUE(CarriesPx3500Prefix(3, 0x3500));
    EXPECT_FALSE(CarriesPx3500Prefix(3, 0x3501));
    EXPECT_FALSE(CarriesPx3500Prefix(3, 0));
    EXPECT_FALSE(CarriesPx3500Prefix(5, 0x3500));
    EXPECT_FALSE(CarriesPx3500Prefix(32, 0x3500));
}

TEST(DeviceFamilies, ChipNameRuleOnWholeTexts)
{
    struct Case {
        std::int64_t id;
        std::string text;
        std::string named;
    };
    const Case cases[] = {
        {3, "ZEV2180-MAC-1-2", "ZEV2480-MAC-1-2"},
        {4, "ZEV2180-MAC-1-2", "PX-3580-MAC-1-2"},  // position 6 stays
        {5, "ZEV2480-MAC-1-2", "PX-2485-MAC-1-2"},  // positions 4 and 6 stay
        {4, "ABCDEFG", "PX-35F0"},                  // exactly as long as the rule
        {5, "ABCDEFG", "PX-D4F5"},
        {3, "ABCDE", "ABCD4"},
        {6, "ZEV2180-MAC-1-2", "ZEV2180-MAC-1-2"},
        {32, "ZEV2180", "ZEV2180"},
        {0, "", ""},
        {33, "", ""},
    };
    for (const Case& c : cases) {
        const ChipNamedText r = ApplyChipName(c.text, c.id);
        EXPECT_EQ(r.text, c.named) << c.id << " " << c.text;
        EXPECT_TRUE(r.whole) << c.id << " " << c.text;
    }
}

// The station applied the rule in two places that disagreed on texts too short for it: the
// display of the executive wrote the characters it reached ("ZEV218" for id 4 read "PX-358"),
// the programming module refused the text (the logs kept "ZEV218", the TR-069 feed failed).
// The one rule now gives both: the characters reached, and whether the text was long enough.
TEST(DeviceFamilies, ChipNameRuleOnTextsTooShortForIt)
{
    struct Case {
        std::int64_t id;
        std::string text;
        std::string reached;
    };
    const Case cases[] = {
        {3, "ZEV2", "ZEV2"},     {3, "Z", "Z"},        {3, "", ""},
        {4, "ZEV218", "PX-358"}, {4, "ZEV21", "PX-35"}, {4, "ZEV", "PX-"}, {4, "Z", "P"}, {4, "", ""},
        {5, "ZEV248", "PX-248"}, {5, "ZEV2", "PX-2"},   {5, "ZE", "PX"},
    };
    for (const Case& c : cases) {
        const ChipNamedText r = ApplyChipName(c.text, c.id);
        EXPECT_EQ(r.text, c.reached) << c.id << " " << c.text;
        EXPECT_FALSE(r.whole) << c.id << " " << c.text;
    }

    // The lengths at which each rule becomes whole: 5 for id 3, 7 for ids 4 and 5.
    const std::string full = "ZEV2180X";
    for (const auto& [id, needed] : {std::pair<std::int64_t, std::size_t>{3, 5}, {4, 7}, {5, 7}, {6, 0}, {0, 0}})
        for (std::size_t n = 0; n <= full.size(); ++n)
            EXPECT_EQ(ApplyChipName(full.substr(0, n), id).whole, n >= needed) << id << " " << n;
}

TEST(DeviceTypeTexts, TraitsBySubstringOfTheConfiguredType)
{
    struct Case {
        const char* type;
        bool hybrid, smartCoupling, longPrimingHost, longPrimingEmbedded, switching, rateAsDut, rateAsGn;
    };
    const Case cases[] = {
        {"ZEV/PX2480", false, false, false, false, false, false, false},
        {"PX3500", false, false, false, false, false, false, false},
        {"PX3500VD", false, true, true, true, false, false, false},
        {"VKT3520VD", false, true, true, true, false, false, false},
        {"VKT3550KQ", false, false, true, false, false, false, false},
        {"VKT2490", false, false, false, false, true, true, false},
        {"VKT3170", false, false, false, false, false, true, true},
        {"Brelo", true, false, false, false, false, false, false},
        {"Brelo-VD", true, true, true, true, false, false, false},
        // Substrings anywhere, in the letter case written; nothing for an empty type.
        {"XVDX", false, true, true, true, false, false, false},
        {"vd", false, false, false, false, false, false, false},
        {"brelo", false, false, false, false, false, false, false},
        {"MyVKT2490KQ", false, false, true, false, true, true, false},
        {"", false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const DeviceTypeTraits t = TraitsOfDeviceType(c.type);
        EXPECT_EQ(t.hybrid, c.hybrid);
        EXPECT_EQ(t.smartCoupling, c.smartCoupling);
        EXPECT_EQ(t.longPrimingHost, c.longPrimingHost);
        EXPECT_EQ(t.longPrimingEmbedded, c.longPrimingEmbedded);
        EXPECT_EQ(t.hostInterfaceSwitching, c.switching);
        EXPECT_EQ(t.secondRateLookAsDut, c.rateAsDut);
        EXPECT_EQ(t.secondRateLookAsGoldenNode, c.rateAsGn);
    }
}

}  // namespace
