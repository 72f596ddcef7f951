#pragma once
// Firmware and PIB versions.
//
// A device reports its firmware as a version text of dash-separated fields, e.g.
// "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A". CFirmwareVersion holds the parsed fields,
// classifies the image (boot loader, softloader, operational firmware) and prints the
// canonical text that the station uses as the firmware's signature. CPibVersion is the
// version of a parameter block.
//
// Texts are UTF-8. The fixed-width text fields keep their widths (Family and Type 16,
// BuildDate 9, ReleaseType 12 bytes), may be full with no terminating zero, and are compared
// over their whole width; reading them never goes past the field.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/values/FixedName.h"

struct CNvmManifest;

class CPibVersion {
public:
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;

    // The unknown version (0xFFFFFFFF, 0xFFFFFFFF, 0).
    CPibVersion() = default;
    // `chipWord` is the PIB layout marker of the chip family from an NVM manifest, 0 when none.
    CPibVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t chipWord)
        : m_MajorVersion(major), m_MinorVersion(minor), m_ChipWord(chipWord)
    {
    }

    std::uint32_t GetMajorVersion() const { return m_MajorVersion; }
    std::uint32_t GetMinorVersion() const { return m_MinorVersion; }
    std::uint32_t GetChipWord() const { return m_ChipWord; }

    // The version of a PIB image or NVM container of `length` bytes. A container (0xFFFFFFFF
    // at offset 32) is walked for its first manifest (image type 14; a type above 18 ends the
    // walk), which gives (type-2 value, type-3 value, type-12 value). Otherwise, or without a
    // manifest inside the bytes: (byte 0, byte 1, 0); fewer than two bytes give the unknown
    // version.
    static CPibVersion FromImage(const std::uint8_t* image, std::uint32_t length);

    friend bool operator==(const CPibVersion&, const CPibVersion&) = default;

private:
    std::uint32_t m_MajorVersion = kUnknown;
    std::uint32_t m_MinorVersion = kUnknown;
    std::uint32_t m_ChipWord = 0;
};

// The image class of a firmware version, and so the firmware mode of a device that reports
// it: what the device runs.
enum class FirmwareMode : std::int32_t { Unknown = -1, BootLoader = 0, Softloader = 1, Operational = 2 };

// The image classes as numbers, as GetImageClass gives them.
inline constexpr std::int32_t kImageBootLoader = static_cast<std::int32_t>(FirmwareMode::BootLoader);
inline constexpr std::int32_t kImageSoftloader = static_cast<std::int32_t>(FirmwareMode::Softloader);
inline constexpr std::int32_t kImageOperational = static_cast<std::int32_t>(FirmwareMode::Operational);
inline constexpr std::int32_t kImageUnknown = static_cast<std::int32_t>(FirmwareMode::Unknown);

class CFirmwareVersion {
public:
    static constexpr std::size_t kBuildDateWidth = 9;
    static constexpr std::size_t kReleaseTypeWidth = 12;
    // The parse reads at most this many bytes of a version text.
    static constexpr std::size_t kMaxVersionText = 511;
    // The parse splits a version text into at most this many fields.
    static constexpr std::size_t kMaxFields = 12;

    using BuildDateField = std::array<char, kBuildDateWidth>;
    using ReleaseTypeField = std::array<char, kReleaseTypeWidth>;

    // Every number 0, both names and both texts empty, no SDRAM type, the unknown PIB version.
    CFirmwareVersion() = default;
    explicit CFirmwareVersion(std::string_view versionText) { Parse(versionText); }
    // From a parsed NVM manifest: major (type 2), minor (type 3), build number (type 9), the
    // build date (type 10) in lower-case hex without leading zeros, the release type (type 7),
    // PIB version (major, minor, 0); Family and Type from the version text (type 16): what
    // stands before its first '-', and between the first and the second '-'. Composite,
    // third composite character, sustaining number and SDRAM type stay 0.
    explicit CFirmwareVersion(const CNvmManifest& manifest);

    // Replaces this version by the parse of a device's version text:
    //  - "bootloader" in any letter case: Type BOOTLOADER, all else default; "" : the default.
    //  - Otherwise the first 511 bytes are split at every '-' into at most 12 fields (what
    //    follows the twelfth dash is dropped; empty fields are allowed). Field 0 is Family,
    //    field 1 Type (see CFixedName::SetImageType), fields 2 and 3 the major and minor
    //    numbers, field 4 the composite number, whose first four characters also give: the
    //    major and minor numbers when both are 0, the third composite character, and the
    //    minor number of the expected PIB version (FwMajorVersion, c3, 0). From field 5 on the
    //    first field of exactly 8 bytes is the build date; the field before it gives the build
    //    number, the one after it the release type (12 bytes kept) and the next one the SDRAM
    //    type (its first character). Field 5 becomes SustainingVersion when its number differs
    //    from the build number. A field that is missing leaves its values at their defaults.
    //  - Numbers are read as a leading decimal number (leading white space and a '+' are
    //    skipped; no digits give 0); a number above 4294967295 saturates at 4294967295. A
    //    composite character's value is its digit value, 0 for a non-digit or an absent one.
    void Parse(std::string_view versionText);

    // BootLoader for Type "bootloader", Softloader for "sfld" (any case), Unknown for an
    // empty Type, Operational for any other.
    FirmwareMode GetMode() const;
    // The same as its number (kImageBootLoader ...).
    std::int32_t GetImageClass() const { return static_cast<std::int32_t>(GetMode()); }

    // The canonical text, by image class:
    //   boot loader  Type
    //   softloader   Family-Type-Major-Minor-Composite
    //   operational  Family-Type-Major-Minor-Composite-Sustaining-Build-BuildDate-ReleaseType-S
    //                (S the SDRAM type; without one the text ends with the dash before it)
    //   unknown      "UNKNOWN IMAGE TYPE"
    // Numbers are printed in unsigned decimal.
    std::string ToString() const;

    std::string GetFamily() const { return m_Family.ToString(); }
    std::string GetType() const { return m_Type.ToString(); }
    std::string GetBuildDate() const { return FieldText(m_BuildDate); }
    std::string GetReleaseType() const { return FieldText(m_ReleaseType); }

    // The whole fixed-width fields, for comparisons over all their characters.
    const CFixedName& GetFamilyField() const { return m_Family; }
    const CFixedName& GetTypeField() const { return m_Type; }
    const BuildDateField& GetBuildDateField() const { return m_BuildDate; }
    const ReleaseTypeField& GetReleaseTypeField() const { return m_ReleaseType; }

    std::uint32_t GetFwMajorVersion() const { return m_FwMajorVersion; }
    std::uint32_t GetFwMinorVersion() const { return m_FwMinorVersion; }
    std::uint32_t GetCompositeVersion() const { return m_CompositeVersion; }
    std::uint32_t GetThirdCompositeChar() const { return m_ThirdCompositeChar; }
    std::uint32_t GetSustainingVersion() const { return m_SustainingVersion; }
    std::uint32_t GetBuildNumber() const { return m_BuildNumber; }
    // 0 when the version has none.
    char32_t GetSDRAMType() const { return m_SDRAMType; }
    // The PIB version this firmware expects.
    const CPibVersion& GetPibVersion() const { return m_PibVersion; }

    // Field by field, for versions filled from an NVM manifest or the update catalogue.
    // Texts are cut to their field's width without splitting a UTF-8 character.
    void SetFamily(std::string_view text) { m_Family.Set(text); }
    // Normalised as in the parse (CFixedName::SetImageType).
    void SetType(std::string_view text) { m_Type.SetImageType(text); }
    void SetFwMajorVersion(std::uint32_t value) { m_FwMajorVersion = value; }
    void SetFwMinorVersion(std::uint32_t value) { m_FwMinorVersion = value; }
    void SetCompositeVersion(std::uint32_t value) { m_CompositeVersion = value; }
    void SetThirdCompositeChar(std::uint32_t value) { m_ThirdCompositeChar = value; }
    void SetSustainingVersion(std::uint32_t value) { m_SustainingVersion = value; }
    void SetBuildNumber(std::uint32_t value) { m_BuildNumber = value; }
    void SetBuildDate(std::string_view text) { SetFieldText(m_BuildDate, text); }
    void SetReleaseType(std::string_view text) { SetFieldText(m_ReleaseType, text); }
    void SetSDRAMType(char32_t value) { m_SDRAMType = value; }
    void SetPibVersion(const CPibVersion& version) { m_PibVersion = version; }
    // Sets the PIB version that the firmware of an update package expects, by the one rule
    // the update catalogue can keep: (FwMajorVersion, FwMinorVersion, 0). A firmware loaded
    // from its file and the same firmware read back from the catalogue then judge a package's
    // PIB alike. (The parse of a device's version text keeps its own rule.)
    void UsePackagePibVersion() { m_PibVersion = CPibVersion(m_FwMajorVersion, m_FwMinorVersion, 0); }

    // All fields.
    friend bool operator==(const CFirmwareVersion&, const CFirmwareVersion&) = default;

private:
    CFixedName m_Family;
    CFixedName m_Type;
    std::uint32_t m_FwMajorVersion = 0;
    std::uint32_t m_FwMinorVersion = 0;
    std::uint32_t m_CompositeVersion = 0;
    std::uint32_t m_ThirdCompositeChar = 0;
    std::uint32_t m_SustainingVersion = 0;
    CPibVersion m_PibVersion;
    std::uint32_t m_BuildNumber = 0;
    BuildDateField m_BuildDate{};
    ReleaseTypeField m_ReleaseType{};
    char32_t m_SDRAMType = 0;
};

// The first character of a UTF-8 text; a byte that begins no valid UTF-8 character is taken
// as that byte's value. 0 for an empty text.
char32_t FirstCharacter(std::string_view text);

// `c` as UTF-8; nothing for 0.
std::string Utf8Character(char32_t c);
