#pragma once
// The device families the station tells apart, by the device id a device reports in its
// software-version confirm, and what the configured device-type texts say about a device.
// What differs between families is a row of one table here, looked up by FamilyOf; the link
// layer, the executive, programming, testing and the start checks all read the same rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// ---- Update packages ----------------------------------------------------------------------

// What the package rules read from a package. No signature when its PIB does not bind or the
// signature does not read: no rule that looks at the signature accepts such a package.
struct PackageReadings {
    std::uint32_t m_FirmwareMajor = 0;
    std::uint32_t m_FirmwareMinor = 0;
    std::uint32_t m_PibMajor = 0;
    std::uint32_t m_PibMinor = 0;
    std::optional<std::uint32_t> m_ChipSignature;
};

enum class PackageTarget { Dut, GoldenNode };

// ---- Device families ------------------------------------------------------------------------

// The device ids of the listed families, as a device reports its own in the software-version
// confirm. The setup editor's device types (Dyx/ui/editors/DeviceTypeTable.h) name them too.
inline constexpr std::int32_t kDeviceIdPx2480 = 3;
inline constexpr std::int32_t kDeviceIdPx3500 = 4;
inline constexpr std::int32_t kDeviceIdPx2485 = 5;
// Not testable; of the newest chip family while in its boot loader.
inline constexpr std::int32_t kDeviceIdBootLoader = 6;
inline constexpr std::int32_t kDeviceIdVkt35x0 = 32;
inline constexpr std::int32_t kDeviceIdVkt2490 = 33;
inline constexpr std::int32_t kDeviceIdVkt3170 = 34;

// Whether a family belongs to the newest chip family (which takes flash writes only inside a
// module-operation session). A device of another family may still belong to it by its chip id.
enum class NewestFamily { No, Yes, InBootLoader };

// When the firmware version's chip prefix becomes "PX3500" instead of the one in its text.
enum class Px3500Prefix { Never, Always, OnChip3500 };

struct DeviceFamily {
    std::int32_t deviceId;
    // The station tests, updates and personalises devices of the family.
    bool testable;
    // The family speaks the short network-information layout (management-message version 0),
    // which the capture layer converts both ways.
    bool shortNetworkInfo;
    NewestFamily newest;
    // The chip-name rule: the family's chip name written over the start of a version text, one
    // character for each position from the first; '?' keeps the text's own character. Empty:
    // the text stays as it is.
    std::string_view chipName;
    Px3500Prefix px3500Prefix;
    // Whether an update package fits an operational device of the family with this chip id.
    bool (*packageFits)(PackageTarget target, std::uint32_t chipId, const PackageReadings& package);
};

// The row of the device id; the row of the other devices (not testable, no rule, any package)
// for an id the table does not list.
const DeviceFamily& FamilyOf(std::int64_t deviceId);

// The listed rows, in table order.
std::span<const DeviceFamily> DeviceFamilies();

// Whether the device's firmware version carries the chip prefix "PX3500" (its family's rule,
// with its chip id).
bool CarriesPx3500Prefix(std::int64_t deviceId, std::uint32_t chipId);

// A device of the newest chip family: by its family (id 6 only while its version text is
// "BootLoader", any letter case), or by a chip id of that family.
bool IsNewestChipFamily(std::int64_t deviceId, std::uint32_t chipId, std::string_view versionText);

// ---- The chip-name rule ----------------------------------------------------------------------

struct ChipNamedText {
    std::string text;
    // The text reached every position the rule sets. When it did not, only the positions it
    // reaches are set: a text too short for the rule.
    bool whole = true;
};

// The version text after the chip-name rule of the device id's family.
ChipNamedText ApplyChipName(std::string_view text, std::int64_t deviceId);

// The Golden Node firmware label's own rewrite of a version text (the detail of the Golden
// Node's details notification, not empty), which goes by the text instead of a device id:
// "ZEV" becomes "PX-" (a "ZEV2" text keeps it and gets a "4" as its fifth character), "PX"
// becomes "PX-", and the first three characters of any other text but a boot loader's or a
// MAC's become "PX-". Positions a short text does not have are neither read nor written.
std::string GoldenNodeFirmwareLabel(std::string_view detail);

// ---- Configured device-type texts ------------------------------------------------------------

// What a configured device-type text (GoldenNodeDeviceType, DutDeviceType) says about its
// device. Each is a substring test on the text, letter case as it stands: a type is one of a
// family's variants when its name contains the family's marker ("PX3500VD", "Brelo-VD").
struct DeviceTypeTraits {
    // "Brelo": a hybrid device: PIB only, no personalisation.
    bool hybrid = false;
    // "VD": the smart-coupling set-up.
    bool smartCoupling = false;
    // "VD" or "KQ" in HOST mode, "VD" in EMBEDDED mode: 120 priming passes instead of 30.
    bool longPrimingHost = false;
    bool longPrimingEmbedded = false;
    // "VKT2490": the DUT's host interface is switched around a cycle.
    bool hostInterfaceSwitching = false;
    // "VKT2490" or "VKT3170" as the DUT's type, "VKT3170" as the Golden Node's: a receive rate
    // of 0 is looked up a second time from the peer.
    bool secondRateLookAsDut = false;
    bool secondRateLookAsGoldenNode = false;
};

DeviceTypeTraits TraitsOfDeviceType(std::string_view configuredType);
