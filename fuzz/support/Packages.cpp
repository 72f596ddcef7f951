/*
 * Compares two update packages field by field and puts the first difference into words, with a as
 * the package before and b as what it became. The firmware numbers of both sides first pass
 * through the same cap, so a change that comes only from the catalogue's saturation is not
 * reported. FirmwareNumbersReadBack answers the separate question whether that cap would change a
 * package at all.
 */
#include "support/Packages.h"

#include <algorithm>
#include <span>

namespace fuzz {
namespace {

// The sizes are compared first because std::equal reads as many bytes from b as a has. Two empty
// spans are the same.
bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// Major 5, minor 6 and chip word 3 give "5.6/3"; the chip word is printed in decimal.
std::string VersionText(const CPibVersion& v)
{
    return std::to_string(v.GetMajorVersion()) + "." + std::to_string(v.GetMinorVersion()) + "/" +
           std::to_string(v.GetChipWord());
}

namespace {
std::string Version(const CPibVersion& v) { return VersionText(v); }
}  // namespace

namespace {

// The catalogue writes a firmware version's numbers in unsigned decimal and reads them as
// signed 32-bit decimals that saturate: a number above 2147483647 comes back as 2147483647.
std::uint32_t AsReadBack(std::uint32_t value) { return value > 2147483647u ? 2147483647u : value; }

// Works on its own copy, so the caller's version keeps its full numbers.
CFirmwareVersion NumbersAsReadBack(CFirmwareVersion v)
{
    v.SetFwMajorVersion(AsReadBack(v.GetFwMajorVersion()));
    v.SetFwMinorVersion(AsReadBack(v.GetFwMinorVersion()));
    v.SetCompositeVersion(AsReadBack(v.GetCompositeVersion()));
    v.SetSustainingVersion(AsReadBack(v.GetSustainingVersion()));
    v.SetBuildNumber(AsReadBack(v.GetBuildNumber()));
    // The expected PIB version follows the major and minor numbers.
    const CPibVersion& pib = v.GetPibVersion();
    // The chip word is passed on without the cap. The new value is complete before the setter
    // runs, so pib may refer into v itself.
    v.SetPibVersion(CPibVersion(AsReadBack(pib.GetMajorVersion()), AsReadBack(pib.GetMinorVersion()), pib.GetChipWord()));
    return v;
}

}  // namespace

bool FirmwareNumbersReadBack(const CUpdate& update)
{
    const CFirmwareVersion& v = update.GetFirmware().GetVersion();
    // Numbers up to 2147483647 are the same in the capped copy, while 2147483648 becomes
    // 2147483647 there.
    return NumbersAsReadBack(v) == v;
}

// Returns at the first difference, so later ones stay unmentioned; an empty string means that none
// was found.
std::string PackageDifference(const CUpdate& a, const CUpdate& b)
{
    if (a.GetUpdateId() != b.GetUpdateId())
        return "id " + std::to_string(a.GetUpdateId()) + " became " + std::to_string(b.GetUpdateId());
    if (a.GetName() != b.GetName())
        return "name \"" + a.GetName() + "\" became \"" + b.GetName() + "\"";

    const CSDRAMConfig& sa = a.GetSDRAMConfig();
    const CSDRAMConfig& sb = b.GetSDRAMConfig();
    // One side with data is enough to compare, so an image that was lost or appeared is noticed.
    // When both are empty, a differing version, hash or file name is ignored.
    if (sa.GetLength() != 0 || sb.GetLength() != 0) {
        if (sa.GetVersion() != sb.GetVersion())
            return "SDRAM version";
        if (sa.GetMd5Text() != sb.GetMd5Text())
            return "SDRAM hash \"" + sa.GetMd5Text() + "\" became \"" + sb.GetMd5Text() + "\"";
        if (sa.GetSourceFile() != sb.GetSourceFile())
            return "SDRAM source file \"" + sa.GetSourceFile() + "\" became \"" + sb.GetSourceFile() + "\"";
        if (!Same(sa.GetImage(), sb.GetImage()))
            return "SDRAM image";
    }

    const CPib& pa = a.GetPackagePib();
    const CPib& pb = b.GetPackagePib();
    // Once this has passed, both sides have an image or neither has, so testing pa alone is enough
    // below.
    if (pa.HasImage() != pb.HasImage())
        return pa.HasImage() ? "the PIB was lost" : "a PIB appeared";
    if (pa.HasImage()) {
        if (!(pa.GetVersion() == pb.GetVersion()))
            return "PIB version " + Version(pa.GetVersion()) + " became " + Version(pb.GetVersion());
        if (pa.IsInContainer() != pb.IsInContainer())
            return "PIB container flag";
        // Only the bytes decide here. The offsets are printed as a help, and equal bytes at
        // another offset pass this check.
        if (!Same(pa.PibImage(), pb.PibImage()))
            return "PIB image (" + std::to_string(pa.GetPibLength()) + " bytes at " + std::to_string(pa.GetPibOffset()) +
                   " became " + std::to_string(pb.GetPibLength()) + " bytes at " + std::to_string(pb.GetPibOffset()) +
                   ")";
        if (!Same(pa.Container(), pb.Container()))
            return "PIB container";
        if (pa.GetMd5Text() != pb.GetMd5Text())
            return "PIB hash \"" + pa.GetMd5Text() + "\" became \"" + pb.GetMd5Text() + "\"";
        if (pa.GetSourceFile() != pb.GetSourceFile())
            return "PIB source file \"" + pa.GetSourceFile() + "\" became \"" + pb.GetSourceFile() + "\"";
    }

    const CFirmware& fa = a.GetFirmware();
    const CFirmware& fb = b.GetFirmware();
    if (fa.GetImageLength() != 0 || fb.GetImageLength() != 0) {
        CFirmwareVersion va = NumbersAsReadBack(fa.GetVersion());
        CFirmwareVersion vb = NumbersAsReadBack(fb.GetVersion());
        // Cleared on both copies, so a difference in this character is not reported.
        va.SetThirdCompositeChar(0);
        vb.SetThirdCompositeChar(0);
        // The PIB version and the SDRAM type are tested ahead of the whole version because the
        // long message below does not print them as such.
        if (!(va.GetPibVersion() == vb.GetPibVersion()))
            return "expected PIB version " + Version(va.GetPibVersion()) + " became " + Version(vb.GetPibVersion());
        if (va.GetSDRAMType() != vb.GetSDRAMType())
            return "SDRAM type " + std::to_string(va.GetSDRAMType()) + " became " + std::to_string(vb.GetSDRAMType());
        // The text is made from the adjusted copies, so a number above the cap is not shown with
        // its original value.
        if (!(va == vb))
            return "firmware version \"" + va.ToString() + "\" (family \"" + va.GetFamily() + "\", type \"" +
                   va.GetType() + "\", date \"" + va.GetBuildDate() + "\", release \"" + va.GetReleaseType() +
                   "\") became \"" + vb.ToString() + "\" (family \"" + vb.GetFamily() + "\", type \"" + vb.GetType() +
                   "\", date \"" + vb.GetBuildDate() + "\", release \"" + vb.GetReleaseType() + "\")";
        if (fa.GetSignature() != fb.GetSignature())
            return "firmware signature \"" + fa.GetSignature() + "\" became \"" + fb.GetSignature() + "\"";
        if (fa.GetMd5Text() != fb.GetMd5Text())
            return "firmware hash \"" + fa.GetMd5Text() + "\" became \"" + fb.GetMd5Text() + "\"";
        if (fa.GetSourceFile() != fb.GetSourceFile())
            return "firmware source file \"" + fa.GetSourceFile() + "\" became \"" + fb.GetSourceFile() + "\"";
        if (!Same(fa.GetImage(), fb.GetImage()))
            return "firmware image";
    }

    const CModule& ma = a.GetModule();
    const CModule& mb = b.GetModule();
    // The ids count only when at least one side has module data.
    if (ma.GetLength() != 0 || mb.GetLength() != 0) {
        if (ma.GetModuleId() != mb.GetModuleId() || ma.GetSubId() != mb.GetSubId())
            return "module ids";
        if (!Same(ma.GetImage(), mb.GetImage()))
            return "module data";
    }

    // Needs no length test, as two empty images are equal; the softloader is compared by its image
    // alone.
    if (!Same(a.GetSoftloader().GetImage(), b.GetSoftloader().GetImage()))
        return "softloader";
    return {};
}

}  // namespace fuzz
