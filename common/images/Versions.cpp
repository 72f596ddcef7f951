/*
 * Turns firmware version texts, NVM manifests and PIB images into version objects, and prints a
 * firmware version as one canonical text. Parse splits a text at its dashes and fills the fields
 * through the small number and character readers; the manifest constructor fills the same object
 * from decoded values. GetMode derives the image class from the Type field alone, and ToString
 * uses that class to choose what it prints. Missing numbers become 0 and too large ones saturate,
 * so the text parse reports no failure.
 */
#include "common/images/Versions.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "common/images/Nvm.h"
#include "common/values/Text.h"

namespace {

// A leading decimal number as atoi reads one, saturating instead of overflowing.
std::uint32_t LeadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
        // The test comes before the multiplication, so nothing wraps: with 429496729 read so far,
        // a 5 gives 4294967295, while a 6 lowers the limit to 429496728 and saturates. Once at the
        // maximum, the value stays there whatever digits follow.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// The value of the composite field's character at `index`: its digit, 0 otherwise.
std::uint32_t CharacterValue(std::string_view field, std::size_t index)
{
    if (index >= field.size() || field[index] < '0' || field[index] > '9')
        return 0;
    return static_cast<std::uint32_t>(field[index] - '0');
}
}  // namespace

char32_t FirstCharacter(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80)
        return lead;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return lead;
    }
    if (text.size() < length)
        return lead;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return lead;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC.
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // `least` rejects overlong forms, such as E0 80 80 for 0; the other tests reject surrogates
    // and values beyond Unicode.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return lead;
    return c;
}

std::string Utf8Character(char32_t c)
{
    std::string out;
    // Without this return, a version with no SDRAM type would put a zero byte at the end of its
    // canonical text.
    if (c == 0)
        return out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// `versionText` must not lie inside this object, because the object is cleared before the text is
// read. For "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A" the date is field 6, so field 5 gives
// build number 468, the sustaining number stays 0 and the expected PIB version is (1, 0, 0).
void CFirmwareVersion::Parse(std::string_view versionText)
{
    *this = CFirmwareVersion();
    if (versionText.empty())
        return;
    if (EqualsIgnoreCase(versionText, "bootloader")) {
        m_Type.Set("BOOTLOADER");
        return;
    }

    const std::string_view text = CutUtf8(versionText, kMaxVersionText);
    std::array<std::string_view, kMaxFields> fields;
    std::size_t count = 0;
    for (std::size_t start = 0; count < kMaxFields;) {
        const std::size_t dash = text.find('-', start);
        fields[count++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }

    m_Family.Set(fields[0]);
    if (count > 1)
        m_Type.SetImageType(fields[1]);
    if (count > 2)
        m_FwMajorVersion = LeadingNumber(fields[2]);
    if (count > 3)
        m_FwMinorVersion = LeadingNumber(fields[3]);
    if (count > 4) {
        const std::string_view composite = fields[4];
        m_CompositeVersion = LeadingNumber(composite);
        // Must come before the PIB version, which takes its major number from here. With 0 in
        // fields 2 and 3 and a composite of 3105, major becomes 3, minor 1 and the PIB version (3,
        // 5, 0).
        if (m_FwMajorVersion == 0 && m_FwMinorVersion == 0) {
            m_FwMajorVersion = CharacterValue(composite, 0);
            m_FwMinorVersion = CharacterValue(composite, 1);
        }
        m_ThirdCompositeChar = CharacterValue(composite, 2);
        m_PibVersion = CPibVersion(m_FwMajorVersion, CharacterValue(composite, 3), 0);
    }

    const bool hasSustaining = count > 5;
    const std::uint32_t sustaining = hasSustaining ? LeadingNumber(fields[5]) : 0;
    for (std::size_t i = 5; i < count; ++i) {
        // Length alone marks the date; its characters are not checked. The search starts at 5, so
        // `i - 1` is at least the composite field.
        if (fields[i].size() != 8)
            continue;
        SetFieldText(m_BuildDate, fields[i]);
        m_BuildNumber = LeadingNumber(fields[i - 1]);
        if (i + 1 < count)
            SetFieldText(m_ReleaseType, fields[i + 1]);
        if (i + 2 < count)
            m_SDRAMType = FirstCharacter(fields[i + 2]);
        break;
    }
    // Compared after the search, because the build number is known only then. Without a date it is
    // still 0, so any other number in field 5 is kept as the sustaining number.
    if (hasSustaining && sustaining != m_BuildNumber)
        m_SustainingVersion = sustaining;
}

FirmwareMode CFirmwareVersion::GetMode() const
{
    const std::string type = m_Type.ToString();
    if (type.empty())
        return FirmwareMode::Unknown;
    if (EqualsIgnoreCase(type, "bootloader"))
        return FirmwareMode::BootLoader;
    if (EqualsIgnoreCase(type, "sfld"))
        return FirmwareMode::Softloader;
    return FirmwareMode::Operational;
}

// Operational texts carry both the sustaining and the build number, so a nine-field text with
// 1200-468 comes back with ten fields and 1200-0-468. Parsing that again gives the same two
// numbers, since 0 differs from 468 and is stored as the sustaining number.
std::string CFirmwareVersion::ToString() const
{
    const auto dash = [](std::string& out, const std::string& part) {
        out += '-';
        out += part;
    };
    switch (GetMode()) {
    case FirmwareMode::BootLoader:
        return GetType();
    case FirmwareMode::Softloader: {
        std::string out = GetFamily();
        dash(out, GetType());
        dash(out, std::to_string(m_FwMajorVersion));
        dash(out, std::to_string(m_FwMinorVersion));
        dash(out, std::to_string(m_CompositeVersion));
        return out;
    }
    case FirmwareMode::Operational: {
        std::string out = GetFamily();
        dash(out, GetType());
        dash(out, std::to_string(m_FwMajorVersion));
        dash(out, std::to_string(m_FwMinorVersion));
        dash(out, std::to_string(m_CompositeVersion));
        dash(out, std::to_string(m_SustainingVersion));
        dash(out, std::to_string(m_BuildNumber));
        dash(out, GetBuildDate());
        dash(out, GetReleaseType());
        dash(out, Utf8Character(m_SDRAMType));
        return out;
    }
    default:
        return "UNKNOWN IMAGE TYPE";
    }
}

CPibVersion CPibVersion::FromImage(const std::uint8_t* image, std::uint32_t length)
{
    // A null image counts as empty, whatever `length` says.
    const std::span<const std::uint8_t> bytes(image, image ? length : 0);
    if (IsNvmContainer(bytes)) {
        std::optional<CPibVersion> fromManifest;
        WalkNvmHeaders(bytes, true, [&](const NvmHeader& h) {
            if (h.imageType != kNvmImageTypeManifest)
                return true;
            if (h.dataFits) {
                CNvmManifest manifest;
                ParseNvmManifest(manifest, bytes.subspan(static_cast<std::size_t>(h.DataOffset()), h.imageLength));
                fromManifest = CPibVersion(manifest.GetFwMajorVersion(), manifest.GetFwMinorVersion(),
                                           manifest.m_ChipWord);
            }
            // The first manifest ends the walk even when its data does not fit inside the bytes;
            // `fromManifest` then stays empty and the first two bytes decide.
            return false;
        });
        if (fromManifest)
            return *fromManifest;
    }
    if (bytes.size() < 2)
        return CPibVersion();
    return CPibVersion(bytes[0], bytes[1], 0);
}

CFirmwareVersion::CFirmwareVersion(const CNvmManifest& manifest)
{
    m_FwMajorVersion = manifest.GetFwMajorVersion();
    m_FwMinorVersion = manifest.GetFwMinorVersion();
    // Parse takes the PIB minor number from the composite's fourth character; here it is the
    // firmware's minor number, as in UsePackagePibVersion.
    m_PibVersion = CPibVersion(m_FwMajorVersion, m_FwMinorVersion, 0);
    m_BuildNumber = manifest.m_BuildNumber;
    char date[16];
    // Hex printing turns 0x20060629 into "20060629"; eight digits and the terminating zero fit the
    // buffer.
    std::snprintf(date, sizeof date, "%x", static_cast<unsigned>(manifest.m_BuildDate));
    SetBuildDate(date);
    SetReleaseType(manifest.m_ReleaseType);
    const std::string_view text = manifest.m_VersionText;
    const std::size_t first = text.find('-');
    if (first != std::string_view::npos) {
        SetFamily(text.substr(0, first));
        const std::size_t second = text.find('-', first + 1);
        // Type needs a second dash: "ZEV2180-MAC" alone sets only Family.
        if (second != std::string_view::npos)
            SetType(text.substr(first + 1, second - first - 1));
    }
}
