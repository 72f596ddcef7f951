/*
 * Checks how a dash-separated firmware version is split into fixed-width fields, classified and
 * written back as canonical text. The lower layers come first: names cut to a byte width without
 * breaking a UTF-8 character, image type spelling, and PIB versions. The parser tests then compare
 * single fields, a table of odd inputs, and versions filled through setters. Parsing never reports
 * an error here; missing or unreadable parts become zero or empty, and a text without a type field
 * is classed as unknown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/images/Versions.h"
#include "common/values/FixedName.h"

namespace {
// This text has no sustaining number, so its canonical form is not identical: ToString puts a 0 in
// front of 468.
const char* kExample = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
}  // namespace

TEST(CFixedName, CutsToSixteenBytesWithoutSplittingACharacter)
{
    // The cut goes by bytes and then steps back to a character boundary. Fifteen letters and a
    // two-byte character make 17 bytes; stopping at 16 would keep half of it, so only the 15
    // letters stay. Bytes that form no valid character are cut at 16 without stepping back.
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"", ""},
        {"ZEV2180", "ZEV2180"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},        // full: no terminator
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},    // 20 characters
        {"ABCDEFGHIJKLMN\xC3\xA9", "ABCDEFGHIJKLMN\xC3\xA9"},  // a 2-byte character that just fits
        {"ABCDEFGHIJKLMNO\xC3\xA9", "ABCDEFGHIJKLMNO"},  // would be split at byte 16
        {"ABCDEFGHIJKLMN\xE2\x82\xAC", "ABCDEFGHIJKLMN"},      // 3-byte character split
        {"ABCDEFGHIJKLM\xF0\x9F\x98\x80", "ABCDEFGHIJKLM"},    // 4-byte character split
        {std::string(20, '\x80'), std::string(16, '\x80')},  // not UTF-8: a plain byte cut
        {"ABCDEFGHIJKLMNOP\x80", "ABCDEFGHIJKLMNOP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CFixedName name(c.text);
        EXPECT_EQ(name.ToString(), c.kept);
        EXPECT_EQ(name.IsEmpty(), c.kept.empty());
        // The rest of the field is zero.
        for (std::size_t i = c.kept.size(); i < CFixedName::kWidth; ++i)
            EXPECT_EQ(name.Chars()[i], '\0');
    }
    // A null pointer is taken as an empty name.
    EXPECT_TRUE(CFixedName(static_cast<const char*>(nullptr)).IsEmpty());
    // The byte after the cut looks like a continuation, but the letter before it starts no longer
    // character, so the letter is kept.
    EXPECT_EQ(CutUtf8("a\x80", 1), "a");
    EXPECT_EQ(CutUtf8("abc", 0), "");
}

TEST(CFixedName, ImageTypeNormalisation)
{
    // Only ASCII letters are raised, so the two bytes of a UTF-8 letter stay as they are. The name
    // sfldr is replaced as a whole word in any letter case; sfld and sfldrx are not. The
    // 17-character entry loses its last digit to the 16-byte width.
    const struct {
        const char* text;
        const char* type;
    } cases[] = {
        {"sfldr", "SOFTLOADER"}, {"SfLdR", "SOFTLOADER"}, {"Bootloader", "BOOTLOADER"},
        {"mac", "MAC"},          {"softloader", "SOFTLOADER"}, {"sfld", "SFLD"},
        {"sfldrx", "SFLDRX"},    {"", ""},                     {"m\xC3\xA4" "c", "M\xC3\xA4" "C"},
        {"operationaltype17", "OPERATIONALTYPE1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from a filled name shows that setting a type replaces the old content, even
        // when the new text is empty.
        CFixedName name("old");
        name.SetImageType(c.text);
        EXPECT_EQ(name, CFixedName(c.type));
    }
}

TEST(CPibVersion, UnknownAndValues)
{
    // Unknown is marked by both numbers having all bits set, which keeps it apart from a real
    // version 0.0. The chip word is plain zero.
    const CPibVersion unknown;
    EXPECT_EQ(unknown.GetMajorVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(unknown.GetMinorVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(unknown.GetChipWord(), 0u);
    const CPibVersion v(5, 3, 0x1234);
    const CPibVersion copy(v);
    EXPECT_EQ(copy.GetMajorVersion(), 5u);
    EXPECT_EQ(copy.GetMinorVersion(), 3u);
    EXPECT_EQ(copy.GetChipWord(), 0x1234u);
    EXPECT_EQ(copy, v);
    // The chip word takes part in the comparison, so two versions with equal numbers can still
    // differ.
    EXPECT_NE(v, CPibVersion(5, 3, 0));
}

TEST(CFirmwareVersion, DefaultVersion)
{
    const CFirmwareVersion v;
    EXPECT_EQ(v.GetImageClass(), kImageUnknown);
    EXPECT_EQ(v.ToString(), "UNKNOWN IMAGE TYPE");
    EXPECT_EQ(v.GetFamily(), "");
    EXPECT_EQ(v.GetType(), "");
    EXPECT_EQ(v.GetBuildDate(), "");
    EXPECT_EQ(v.GetReleaseType(), "");
    // The OR is zero only if each of the numbers is zero.
    EXPECT_EQ(v.GetFwMajorVersion() | v.GetFwMinorVersion() | v.GetCompositeVersion() | v.GetThirdCompositeChar() |
                  v.GetSustainingVersion() | v.GetBuildNumber(),
              0u);
    EXPECT_EQ(v.GetSDRAMType(), U'\0');
    EXPECT_EQ(v.GetPibVersion(), CPibVersion());
    EXPECT_EQ(CFirmwareVersion(""), v);
}

TEST(CFirmwareVersion, ParsesTheExampleField_by_field)
{
    const CFirmwareVersion v(kExample);
    EXPECT_EQ(v.GetFamily(), "ZEV2180");
    EXPECT_EQ(v.GetType(), "MAC");
    EXPECT_EQ(v.GetFwMajorVersion(), 1u);
    EXPECT_EQ(v.GetFwMinorVersion(), 2u);
    EXPECT_EQ(v.GetCompositeVersion(), 1200u);
    EXPECT_EQ(v.GetThirdCompositeChar(), 0u);
    // The PIB minor number is the fourth character of the composite field, here the last 0 of
    // 1200.
    EXPECT_EQ(v.GetPibVersion(), CPibVersion(1, 0, 0));
    EXPECT_EQ(v.GetBuildNumber(), 468u);
    EXPECT_EQ(v.GetSustainingVersion(), 0u);
    EXPECT_EQ(v.GetBuildDate(), "20060629");
    EXPECT_EQ(v.GetReleaseType(), "FINAL");
    EXPECT_EQ(v.GetSDRAMType(), U'A');
    EXPECT_EQ(v.GetImageClass(), kImageOperational);

    // One more field before the build number: only the sustaining number differs.
    CFirmwareVersion sustained("ZEV2180-MAC-1-2-1200-3-468-20060629-FINAL-A");
    EXPECT_EQ(sustained.GetSustainingVersion(), 3u);
    sustained.SetSustainingVersion(0);
    EXPECT_EQ(sustained, v);

    // The composite field's characters fill in a 0.0 version and give the PIB minor number.
    const CFirmwareVersion composite("ZEV2180-MAC-0-0-1234");
    EXPECT_EQ(composite.GetFwMajorVersion(), 1u);
    EXPECT_EQ(composite.GetFwMinorVersion(), 2u);
    EXPECT_EQ(composite.GetThirdCompositeChar(), 3u);
    EXPECT_EQ(composite.GetPibVersion(), CPibVersion(1, 4, 0));

    // A later parse replaces everything.
    CFirmwareVersion reused(kExample);
    // A boot loader text has no family, so one left from the earlier parse would show here.
    reused.Parse("BootLoader");
    EXPECT_EQ(reused.GetFamily(), "");
    EXPECT_EQ(reused.GetPibVersion(), CPibVersion());
    reused.Parse("");
    EXPECT_EQ(reused, CFirmwareVersion());
}

TEST(CFirmwareVersion, ClassAndCanonicalTextTable)
{
    // The prefix up to the dash after 1200 is 21 bytes, and 21 + 490 = 511. The parser reads no
    // further, so the date behind it is lost and build number and date come out empty.
    const std::string longNumber(490, '7');  // with the 21 bytes before it, ends at byte 511
    // The date is the first 8-byte field from field 5 on, counting from 0, and the others are
    // placed around it. In F-T-1-2-3-4-5-6-7-8-20060629-R-S the date is field 10, so field 9 gives
    // build number 8, field 5 gives sustaining number 4 and field 11 the release type R. S is
    // field 12, beyond the twelve that are kept, so the SDRAM letter stays empty.
    const struct {
        std::string text;
        std::int32_t imageClass;
        std::string canonical;
    } cases[] = {
        // boot loader
        {"BootLoader", 0, "BOOTLOADER"},
        {"bootloader", 0, "BOOTLOADER"},
        {"ZEV2180-BOOTLOADER-1-2", 0, "BOOTLOADER"},
        {"ZEV2180-bootloader", 0, "BOOTLOADER"},
        // softloader
        {"ZEV2180-SFLD-1-0-7", 1, "ZEV2180-SFLD-1-0-7"},
        {"ZEV2180-sfld-1-0-7-99-20060629-FINAL-A", 1, "ZEV2180-SFLD-1-0-7"},
        {"ZEV2180-SFLD-1", 1, "ZEV2180-SFLD-1-0-0"},
        {"ZEV2180-sfldr-1-0-7", 2, "ZEV2180-SOFTLOADER-1-0-7-0-0---"},  // normalised: no longer "sfld"
        // operational
        {kExample, 2, "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-A"},
        {"ZEV2180-MAC-1-2-1200-3-468-20060629-FINAL-A", 2, "ZEV2180-MAC-1-2-1200-3-468-20060629-FINAL-A"},
        {"ZEV2180-MAC-1-2-1200-468-20060629-FINAL", 2, "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-"},
        {"ZEV2180-MAC-1-2-1200-468-20060629", 2, "ZEV2180-MAC-1-2-1200-0-468-20060629--"},
        {"ZEV2180-MAC-1-2-1200-468-20060629-FINAL-", 2, "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-"},
        {"ZEV2180-MAC-1-2-1200-468-20060629-FINAL-Bx", 2, "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-B"},
        {"ZEV3500-mac-3-3-3300-12-20090101-ENG-\xC3\xA9", 2, "ZEV3500-MAC-3-3-3300-0-12-20090101-ENG-\xC3\xA9"},
        // a date right at field 5: the field before it (the composite) is the build number
        {"ZEV2180-MAC-1-2-1200-20060629-FINAL-A", 2, "ZEV2180-MAC-1-2-1200-20060629-1200-20060629-FINAL-A"},
        // only the first 8-byte field counts
        {"ZEV2180-MAC-1-2-1200-468-20060629-20070101-FINAL", 2, "ZEV2180-MAC-1-2-1200-0-468-20060629-20070101-F"},
        // missing and empty fields
        {"ZEV2180", -1, "UNKNOWN IMAGE TYPE"},
        {"ZEV2180-", -1, "UNKNOWN IMAGE TYPE"},
        {"ZEV2180--1-2-1200-468-20060629-FINAL-A", -1, "UNKNOWN IMAGE TYPE"},
        {"-", -1, "UNKNOWN IMAGE TYPE"},
        {"ZEV2180-MAC", 2, "ZEV2180-MAC-0-0-0-0-0---"},
        {"-MAC-1-2-1200-468-20060629-FINAL-A", 2, "-MAC-1-2-1200-0-468-20060629-FINAL-A"},
        {"ZEV2180-MAC-------", 2, "ZEV2180-MAC-0-0-0-0-0---"},
        {"ZEV2180-MAC-0-0-34", 2, "ZEV2180-MAC-3-4-34-0-0---"},
        {"ZEV2180-MAC-x1-2y-abc-468-20060629-FINAL-A", 2, "ZEV2180-MAC-0-2-0-0-468-20060629-FINAL-A"},
        {"ZEV2180-MAC- 7-+8-  9-468-20060629-FINAL-A", 2, "ZEV2180-MAC-7-8-9-0-468-20060629-FINAL-A"},
        // full-width and over-long text fields
        {"ZEV2180-MAC-1-2-1200-468-20060629-RELEASE12345-B", 2,
         "ZEV2180-MAC-1-2-1200-0-468-20060629-RELEASE12345-B"},
        {"ZEV2180-MAC-1-2-1200-468-20060629-RELEASECANDIDATE-B", 2,
         "ZEV2180-MAC-1-2-1200-0-468-20060629-RELEASECANDI-B"},
        {"ZEV2180ABCDEFGHIJKLM-OPERATIONALTYPE16-1-2-1200-468-20060629-FINAL-A", 2,
         "ZEV2180ABCDEFGHI-OPERATIONALTYPE1-1-2-1200-0-468-20060629-FINAL-A"},
        // 13 or more fields keep the first 12
        {"F-T-1-2-3-4-5-6-7-8-20060629-R-S", 2, "F-T-1-2-3-4-8-20060629-R-"},
        {"F-T-1-2-3-4-5-6-7-8-9-10-20060629-R-S", 2, "F-T-1-2-3-4-0---"},
        // over 511 bytes: the date after byte 511 is not seen; an over-large number saturates
        {"ZEV2180-MAC-1-2-1200-" + longNumber + "-20060629-FINAL-A", 2, "ZEV2180-MAC-1-2-1200-4294967295-0---"},
        {"ZEV2180-MAC-1-2-1200-468-20060629-FINAL-" + std::string(600, 'C'), 2,
         "ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-C"},
        {"ZEV2180-MAC-4294967295-4294967296-99999999999999999999", 2,
         "ZEV2180-MAC-4294967295-4294967295-4294967295-0-0---"},
    };
    for (const auto& c : cases) {
        // Some rows are more than 500 bytes long, so the trace shows only their beginning.
        SCOPED_TRACE(c.text.substr(0, 80));
        const CFirmwareVersion v(c.text);
        // Class 1 depends on the stored type being SFLD. The text sfldr is stored as SOFTLOADER
        // first and therefore counts as operational, class 2.
        EXPECT_EQ(v.GetImageClass(), c.imageClass);
        // The form depends on the class: a boot loader is reduced to one word, a softloader stops
        // after its composite number, and an operational image writes each position, so missing
        // fields show as 0 or as nothing between dashes.
        EXPECT_EQ(v.ToString(), c.canonical);
        const CFirmwareVersion copy = v;
        EXPECT_EQ(copy, v);
        EXPECT_EQ(copy.ToString(), c.canonical);
    }
}

TEST(CFirmwareVersion, FullFieldsAreReadWithinTheirWidth)
{
    CFirmwareVersion v("ZEV2180ABCDEFGHIJ-OPERATIONALTYPE1-1-2-1200-468-20060629-RELEASE12345-B");
    EXPECT_EQ(v.GetFamilyField().Chars()[15], 'I');
    EXPECT_EQ(v.GetTypeField().Chars()[15], '1');
    EXPECT_EQ(v.GetReleaseTypeField().back(), '5');
    EXPECT_EQ(v.GetReleaseType(), "RELEASE12345");

    // A 9-byte build date (as the update catalogue may hold) fills its field.
    v.SetBuildDate("200606291");
    EXPECT_EQ(v.GetBuildDateField().back(), '1');
    EXPECT_EQ(v.GetBuildDate(), "200606291");
    // The field holds 9 characters; the other four are dropped, and the text equals the previous
    // one.
    v.SetBuildDate("2006062912345");
    EXPECT_EQ(v.GetBuildDate(), "200606291");
    EXPECT_EQ(v.ToString(), "ZEV2180ABCDEFGHI-OPERATIONALTYPE1-1-2-1200-0-468-200606291-RELEASE12345-B");

    // Fields compare over all their characters.
    CFirmwareVersion other = v;
    // Only the twelfth and last character differs, so a comparison that stopped one short would
    // call the two equal.
    other.SetReleaseType("RELEASE12346");
    EXPECT_NE(other.GetReleaseTypeField(), v.GetReleaseTypeField());
    EXPECT_NE(other, v);
}

TEST(CFirmwareVersion, FilledFieldByField)
{
    // As a version taken from an NVM manifest is built.
    CFirmwareVersion v;
    // No text is parsed here, so nothing is derived: the composite and sustaining numbers keep
    // their default 0 in the result.
    v.SetFamily("ZEV2180");
    v.SetType("mac");
    v.SetFwMajorVersion(1);
    v.SetFwMinorVersion(2);
    v.SetBuildNumber(468);
    v.SetBuildDate("20060629");
    v.SetReleaseType("FINAL");
    // The PIB version has no place in the canonical text and leaves no trace in the strings below.
    v.SetPibVersion(CPibVersion(1, 2, 0));
    // The closing dash belongs to the SDRAM letter, which is not set yet.
    EXPECT_EQ(v.ToString(), "ZEV2180-MAC-1-2-0-0-468-20060629-FINAL-");
    v.SetSDRAMType(U'A');
    EXPECT_EQ(v.ToString(), "ZEV2180-MAC-1-2-0-0-468-20060629-FINAL-A");
    // The setter applies the same spelling rule as the parser, so the alias becomes SOFTLOADER
    // here too.
    v.SetType("sfldr");
    EXPECT_EQ(v.GetType(), "SOFTLOADER");
}

TEST(FirstCharacter, DecodesOneCharacterOrTakesTheByte)
{
    EXPECT_EQ(FirstCharacter(""), U'\0');
    EXPECT_EQ(FirstCharacter("AB"), U'A');
    // C3 A9 decodes to (3 << 6) + 0x29 = 0xE9; the x after it is ignored.
    EXPECT_EQ(FirstCharacter("\xC3\xA9x"), U'\u00E9');
    EXPECT_EQ(FirstCharacter("\xE2\x82\xAC"), U'\u20AC');
    EXPECT_EQ(FirstCharacter("\xF0\x9F\x98\x80"), U'\U0001F600');
    // If no valid character can be decoded, the first byte's value is returned, so a non-empty
    // text whose first byte is not zero never reads as the zero that means no character.
    EXPECT_EQ(FirstCharacter("\xE2\x82"), char32_t{0xE2});  // truncated
    EXPECT_EQ(FirstCharacter("\xC0\x80"), char32_t{0xC0});  // over-long form
    EXPECT_EQ(FirstCharacter("\xFF"), char32_t{0xFF});
    EXPECT_EQ(Utf8Character(U'\U0001F600'), "\xF0\x9F\x98\x80");
    // Zero stands for no character and gives an empty text, not a zero byte. This is what leaves a
    // bare closing dash in canonical texts without an SDRAM letter.
    EXPECT_EQ(Utf8Character(0), "");
}

TEST(FirmwareVersion, ModeAndImageClassNumberAgree)
{
    // Mode and number are two readings of one classification, so each row fixes both. A family
    // alone is not enough to class an image: without a type field it stays unknown, -1, like the
    // empty text.
    const struct {
        const char* text;
        FirmwareMode mode;
        std::int32_t number;
    } cases[] = {
        {"BootLoader", FirmwareMode::BootLoader, 0},
        {"ZEV2180-SFLD-1-0-7", FirmwareMode::Softloader, 1},
        {"ZEV2180-sfld-1-0-7", FirmwareMode::Softloader, 1},
        {"ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A", FirmwareMode::Operational, 2},
        {"", FirmwareMode::Unknown, -1},
        {"ZEV2180", FirmwareMode::Unknown, -1},
    };
    for (const auto& c : cases) {
        const CFirmwareVersion v{std::string_view(c.text)};
        EXPECT_EQ(v.GetMode(), c.mode) << c.text;
        EXPECT_EQ(v.GetImageClass(), c.number) << c.text;
    }
}
