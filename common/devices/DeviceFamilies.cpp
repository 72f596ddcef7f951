/*
 * Answers what the station needs to know about a device from constant tables, without any mutable
 * state. Questions that start from a device id go through FamilyOf, which picks one row; the
 * caller then reads its flags, calls its packageFits function, or lets the functions here apply
 * its prefix, chip-family or chip-name rule. Two functions work from text alone:
 * GoldenNodeFirmwareLabel rewrites a version text, and TraitsOfDeviceType collects what the
 * markers in a configured type say.
 */
#include "common/devices/DeviceFamilies.h"

#include <algorithm>
#include <array>

#include "common/images/Versions.h"
#include "common/values/Text.h"
#include "common/values/TextLines.h"

namespace {

// Chip signature ids of the packages' PIBs, and chip ids of the devices.
constexpr std::uint32_t kSignature3500 = 0x3500;
// Fits32 compares this value and the next with the device's chip id as well as with the package's
// signature.
constexpr std::uint32_t kSignatureOlder32 = 0x1CFCFC;
constexpr std::uint32_t kSignatureNewer32 = 0x0F001D1A;
constexpr std::uint32_t kSignature33 = 0x1B58EC;
constexpr std::uint32_t kSignature34 = 0x1B58DC;
constexpr std::uint32_t kChip3500 = 0x3500;

// The chip ids of the newest chip family, whatever the device id.
constexpr std::array<std::uint32_t, 8> kNewestFamilyChipIds = {0x1B5800, 0x1B589C, 0x1B58DC, 0x1B58EC,
                                                               0x1CFC00, 0x1CFCEC, 0x1CFCF4, 0x1CFCFC};

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out(text);
    text::ReplaceAll(out, from, to);
    return out;
}

// A missing signature equals nothing, not even 0, so the test for 0 in Fits4 needs a signature
// that was read and is 0.
bool SignatureIs(const PackageReadings& p, std::uint32_t value)
{
    return p.m_ChipSignature.has_value() && *p.m_ChipSignature == value;
}

// The PIB version lies above 5.3 in the sense the newer chips' packages need: major above 5
// or minor above 3. An unknown version is not above anything.
bool PibAbove53(const PackageReadings& p)
{
    // Tested before the comparison, so that the marker for an unknown part is never taken as a
    // number.
    if (p.m_PibMajor == CPibVersion::kUnknown || p.m_PibMinor == CPibVersion::kUnknown)
        return false;
    // The parts are tested separately: 5.3 fails, 5.4 and 6.0 pass, and 4.4 passes by its minor
    // part alone.
    return p.m_PibMajor > 5 || p.m_PibMinor > 3;
}

// ---- Package rules, F the package's firmware major version ----------------------------------

bool AnyPackage(PackageTarget, std::uint32_t, const PackageReadings&) { return true; }

// DUT: F is 4 or 6; Golden Node: F below 5 or 6.
bool Fits3(PackageTarget target, std::uint32_t, const PackageReadings& p)
{
    const std::uint32_t major = p.m_FirmwareMajor;
    // Major 5 is refused for both targets; majors 0 to 3 fit only a Golden Node.
    return target == PackageTarget::Dut ? major == 4 || major == 6 : major < 5 || major == 6;
}

// F is 7, or F is 5 with signature 0 or 0x3500.
bool Fits4(PackageTarget, std::uint32_t, const PackageReadings& p)
{
    return p.m_FirmwareMajor == 7 ||
           (p.m_FirmwareMajor == 5 && (SignatureIs(p, 0) || SignatureIs(p, kSignature3500)));
}

// F is 4 and its minor version 5.
bool Fits5(PackageTarget, std::uint32_t, const PackageReadings& p)
{
    return p.m_FirmwareMajor == 4 && p.m_FirmwareMinor == 5;
}

// F below 4: chip and signature the older ones; F 4: never; F 5 or more: chip and signature
// the newer ones, and for a DUT a PIB above 5.3.
bool Fits32(PackageTarget target, std::uint32_t chipId, const PackageReadings& p)
{
    const std::uint32_t major = p.m_FirmwareMajor;
    // The PIB version and the target play no part for these older packages.
    if (major < 4)
        return chipId == kSignatureOlder32 && SignatureIs(p, kSignatureOlder32);
    if (major == 4)
        return false;
    if (chipId != kSignatureNewer32 || !SignatureIs(p, kSignatureNewer32))
        return false;
    return target == PackageTarget::GoldenNode || PibAbove53(p);
}

// Each signature makes a separate function, so a table row can hold it as a plain function
// pointer.
template <std::uint32_t Signature>
bool SignatureFits(PackageTarget, std::uint32_t, const PackageReadings& p)
{
    return SignatureIs(p, Signature);
}

// Device ids must be unique, since FamilyOf stops at the first match. The initialisers go by
// position, so a new member of DeviceFamily has to be placed in the same order in each row.
constexpr std::array<DeviceFamily, 7> kFamilies = {{
    // id                 testable short newest                  chip name  PX3500 prefix              package
    {kDeviceIdPx2480,     true,  true,  NewestFamily::No,           "????4",   Px3500Prefix::OnChip3500, &Fits3},
    {kDeviceIdPx3500,     true,  false, NewestFamily::No,           "PX-35?0", Px3500Prefix::Always,     &Fits4},
    {kDeviceIdPx2485,     true,  true,  NewestFamily::No,           "PX-?4?5", Px3500Prefix::Never,      &Fits5},
    {kDeviceIdBootLoader, false, false, NewestFamily::InBootLoader, "",        Px3500Prefix::Never,      &AnyPackage},
    {kDeviceIdVkt35x0,    true,  false, NewestFamily::No,           "",        Px3500Prefix::Never,      &Fits32},
    {kDeviceIdVkt2490,    true,  false, NewestFamily::Yes,          "",        Px3500Prefix::Never,      &SignatureFits<kSignature33>},
    {kDeviceIdVkt3170,    true,  false, NewestFamily::Yes,          "",        Px3500Prefix::Never,      &SignatureFits<kSignature34>},
}};

// Kept out of kFamilies so that DeviceFamilies() does not list it; its id 0 is only a filler that
// no lookup compares.
constexpr DeviceFamily kOtherDevices{0, false, false, NewestFamily::No, "", Px3500Prefix::Never, &AnyPackage};

// What each marker in a configured device-type text says.
struct TypeMarker {
    std::string_view marker;
    DeviceTypeTraits traits;
};

// A text may contain several markers and then gets the traits of all of them: "Brelo-VD" is hybrid
// and also has smart coupling and both long primings.
constexpr std::array<TypeMarker, 5> kTypeMarkers = {{
    {"Brelo", {.hybrid = true}},
    {"VD", {.smartCoupling = true, .longPrimingHost = true, .longPrimingEmbedded = true}},
    {"KQ", {.longPrimingHost = true}},
    {"VKT2490", {.hostInterfaceSwitching = true, .secondRateLookAsDut = true}},
    {"VKT3170", {.secondRateLookAsDut = true, .secondRateLookAsGoldenNode = true}},
}};

}  // namespace

// The id is compared at 64 bits, so a value beyond 32 bits cannot wrap round onto a listed row.
// The returned reference points at a constant table and stays valid.
const DeviceFamily& FamilyOf(std::int64_t deviceId)
{
    const auto it = std::find_if(kFamilies.begin(), kFamilies.end(),
                                 [&](const DeviceFamily& f) { return f.deviceId == deviceId; });
    return it == kFamilies.end() ? kOtherDevices : *it;
}

std::span<const DeviceFamily> DeviceFamilies() { return kFamilies; }

bool CarriesPx3500Prefix(std::int64_t deviceId, std::uint32_t chipId)
{
    switch (FamilyOf(deviceId).px3500Prefix) {
    case Px3500Prefix::Always: return true;
    case Px3500Prefix::OnChip3500: return chipId == kChip3500;
    case Px3500Prefix::Never: break;
    }
    return false;
}

bool IsNewestChipFamily(std::int64_t deviceId, std::uint32_t chipId, std::string_view versionText)
{
    switch (FamilyOf(deviceId).newest) {
    case NewestFamily::Yes: return true;
    case NewestFamily::InBootLoader:
        if (EqualsIgnoreCase(versionText, "bootloader"))
            return true;
        // Any other version text still leaves the chip id to decide, as it does for the families
        // marked No.
        break;
    case NewestFamily::No: break;
    }
    return std::find(kNewestFamilyChipIds.begin(), kNewestFamilyChipIds.end(), chipId) != kNewestFamilyChipIds.end();
}

ChipNamedText ApplyChipName(std::string_view text, std::int64_t deviceId)
{
    const std::string_view name = FamilyOf(deviceId).chipName;
    ChipNamedText out{std::string(text), true};
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Skipped before the length test, so a text that ends at a '?' position is not too short
        // on that account; only a missing fixed character clears `whole`.
        if (name[i] == '?')
            continue;
        if (i >= out.text.size()) {
            out.whole = false;
            break;
        }
        out.text[i] = name[i];
    }
    return out;
}

// The order of the tests decides: a leading "ZEV" wins over a "PX" further on, and only a text
// with neither can have its first three characters overwritten. The searches respect letter case.
std::string GoldenNodeFirmwareLabel(std::string_view detail)
{
    if (detail.starts_with("ZEV")) {
        // The size test guards the index. "ZEV3500" becomes "PX-3500" and a bare "ZEV" becomes
        // "PX-".
        if (detail.size() < 4 || detail[3] != '2')
            return ReplaceAll(detail, "ZEV", "PX-");
        std::string out(detail);
        // "ZEV2580" becomes "ZEV2480", while "ZEV2" has no fifth character and stays as it is.
        if (out.size() >= 5)
            out[4] = '4';
        return out;
    }
    if (detail.find("PX") != std::string_view::npos)
        return ReplaceAll(detail, "PX", "PX-");
    if (detail.find("BootLoader") == std::string_view::npos && detail.find("MAC") == std::string_view::npos) {
        std::string out(detail);
        const char prefix[] = "PX-";
        // Overwrites and never lengthens: "ABCD" becomes "PX-D" and "AB" becomes "PX".
        for (std::size_t i = 0; i < 3 && i < out.size(); ++i)
            out[i] = prefix[i];
        return out;
    }
    return std::string(detail);
}

DeviceTypeTraits TraitsOfDeviceType(std::string_view configuredType)
{
    DeviceTypeTraits out;
    for (const TypeMarker& m : kTypeMarkers) {
        if (configuredType.find(m.marker) == std::string_view::npos)
            continue;
        // Traits are joined with "or", so a later marker can add one but not clear it, and the
        // order of kTypeMarkers does not matter. A new member of DeviceTypeTraits needs its own
        // line here, or its markers have no effect.
        out.hybrid = out.hybrid || m.traits.hybrid;
        out.smartCoupling = out.smartCoupling || m.traits.smartCoupling;
        out.longPrimingHost = out.longPrimingHost || m.traits.longPrimingHost;
        out.longPrimingEmbedded = out.longPrimingEmbedded || m.traits.longPrimingEmbedded;
        out.hostInterfaceSwitching = out.hostInterfaceSwitching || m.traits.hostInterfaceSwitching;
        out.secondRateLookAsDut = out.secondRateLookAsDut || m.traits.secondRateLookAsDut;
        out.secondRateLookAsGoldenNode = out.secondRateLookAsGoldenNode || m.traits.secondRateLookAsGoldenNode;
    }
    return out;
}
