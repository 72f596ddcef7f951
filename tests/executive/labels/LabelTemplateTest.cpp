/*
 * Checks the label filler as a pure text function: a template and four field values go in, and the
 * whole output string is compared. One table-driven test covers replacement, and a smaller one
 * calls the tag padding directly, so a padding error can be told apart from a replacement error.
 * Empty values differ by kind: an empty MAC or key leaves its placeholder in the text, while an
 * empty custom tag removes it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Dyx/executive/labels/LabelTemplate.h"

namespace {

using namespace std::string_literals;

// The texts are std::string so that they can hold NULs; a literal with an embedded NUL needs the s
// suffix, or it is cut at the first one.
struct FillCase {
    const char* name;
    std::string labelTemplate;
    // Filled by position in the table: MAC, key, first tag, second tag. Swapped values would still
    // compile.
    LabelFields fields;
    std::string expected;
};

const std::string kMac = "02:E3:D7:00:00:07";
const std::string kKey = "ABCD-EFGH-IJKL-MNOP";

TEST(LabelTemplate, FillsTheFirstOccurrenceOfEachPlaceholder)
{
    // Padding counts characters, not bytes: "\xC3\x84rger" is 6 bytes but 5 characters, so 9
    // spaces bring it to 14.
    const FillCase cases[] = {
        {"all four", "M=<=MACADDRESS> K=<=ENCRYPTIONKEY> 1=<=CUSTOMTAG1>|2=<=CUSTOMTAG2>|",
         {kMac, kKey, "LINE-7-BENCH1", "LOT 2026-12-22"},
         "M=" + kMac + " K=" + kKey + " 1=LINE-7-BENCH1|2=LOT 2026-12-22|"},
        {"second MAC placeholder kept", "<=MACADDRESS>,<=MACADDRESS>", {kMac, kKey, "", ""},
         kMac + ",<=MACADDRESS>"},
        {"empty key keeps its placeholder", "[<=ENCRYPTIONKEY>]", {kMac, "", "", ""}, "[<=ENCRYPTIONKEY>]"},
        {"empty MAC keeps its placeholder", "[<=MACADDRESS>]", {"", kKey, "", ""}, "[<=MACADDRESS>]"},
        {"short tag padded to 13 + 1", "[<=CUSTOMTAG1>]", {kMac, kKey, "AB", ""}, "[AB" + std::string(12, ' ') + "]"},
        {"12-character tag gets two spaces", "[<=CUSTOMTAG1>]", {kMac, kKey, "ABCDEFGHIJKL", ""}, "[ABCDEFGHIJKL  ]"},
        {"13-character tag unpadded", "[<=CUSTOMTAG2>]", {kMac, kKey, "", "ABCDEFGHIJKLM"}, "[ABCDEFGHIJKLM]"},
        {"long tag unpadded", "[<=CUSTOMTAG2>]", {kMac, kKey, "", "ABCDEFGHIJKLMNOP"}, "[ABCDEFGHIJKLMNOP]"},
        {"empty tags remove one placeholder each", "a<=CUSTOMTAG1>b<=CUSTOMTAG2>c<=CUSTOMTAG2>",
         {kMac, kKey, "", ""}, "abc<=CUSTOMTAG2>"},
        {"tag counted in characters", "[<=CUSTOMTAG1>]", {kMac, kKey, "\xC3\x84rger", ""},
         "[\xC3\x84rger" + std::string(9, ' ') + "]"},
        {"placeholders are case-sensitive", "<=macaddress><=MacAddress>", {kMac, kKey, "", ""},
         "<=macaddress><=MacAddress>"},
        {"no placeholders", "^XA^FDplain^FS^XZ", {kMac, kKey, "T1", "T2"}, "^XA^FDplain^FS^XZ"},
        {"empty template", "", {kMac, kKey, "T1", "T2"}, ""},
        {"NULs and high bytes kept", "\0\x01<=MACADDRESS>\0\xFF\xFE"s, {kMac, "", "", ""},
         "\0\x01"s + kMac + "\0\xFF\xFE"s},
        // Filled values are printed as given: a placeholder inside one is not filled again,
        // and removing an empty tag cannot form a new placeholder out of its neighbours.
        {"value holding a placeholder", "<=MACADDRESS> <=ENCRYPTIONKEY>", {"<=ENCRYPTIONKEY>", kKey, "", ""},
         "<=ENCRYPTIONKEY> " + kKey},
        {"removal joins no placeholder", "<=CUSTOM<=CUSTOMTAG1>TAG2>", {kMac, kKey, "", "X"},
         "<=CUSTOMTAG2>"},
        {"placeholders out of order", "<=CUSTOMTAG2><=ENCRYPTIONKEY><=MACADDRESS>", {kMac, kKey, "", "T2"},
         "T2" + std::string(12, ' ') + kKey + kMac},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since every row fails at the same EXPECT_EQ, which
        // lets the remaining rows run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FillLabelTemplate(c.labelTemplate, c.fields), c.expected);
    }
}

TEST(LabelTemplate, PadsShortTagsOnly)
{
    EXPECT_EQ(PadCustomTag(""), "");
    // 1 character + 13 spaces = 14.
    EXPECT_EQ(PadCustomTag("A"), "A" + std::string(13, ' '));
    // At 13 characters padding stops, so this result is one shorter than that of a 12-character
    // tag.
    EXPECT_EQ(PadCustomTag("ABCDEFGHIJKLM"), "ABCDEFGHIJKLM");
}

}  // namespace
