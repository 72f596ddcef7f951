// The shared text helpers: letter case of ASCII only, and formatting that never cuts.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "common/runtime/WmMessage.h"
#include "common/values/Text.h"

TEST(EqualsIgnoreCase, FoldsAsciiLettersOnly)
{
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"BootLoader", "bootloader", true},
        {"usePIB", "USEPIB", true},
        {"", "", true},
        {"random", "randoms", false},
        {"random", "", false},
        {"ZEV", "ZEW", false},
        // '@' and '`', '[' and '{' lie 32 apart like the letters but are no letters.
        {"@[", "`{", false},
        // UTF-8 and Latin-1 letters beyond ASCII are compared as they are.
        {"\xC3\x89", "\xC3\xA9", false},
        {"\xC9", "\xE9", false},
        {"\xC3\x89", "\xC3\x89", true},
        // A zero byte inside the text counts like any other byte.
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
        EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << "the other way round";
    }
}

TEST(EqualsIgnoreCase, DoesNotDependOnTheLocale)
{
    // A Latin-1 locale folds 0xC9 and 0xE9 for tolower; the comparison must not follow it.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* name : {"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "C.UTF-8"}) {
        if (!std::setlocale(LC_CTYPE, name))
            continue;
        EXPECT_FALSE(EqualsIgnoreCase("\xC9", "\xE9")) << name;
        EXPECT_TRUE(EqualsIgnoreCase("Sfld", "SFLD")) << name;
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(FormatText, TakesWhatTheResultNeedsWithoutCutting)
{
    EXPECT_EQ(FormatText("DUT: %s at %s", "PX3500", "02:e3:d7:00:00:02"), "DUT: PX3500 at 02:e3:d7:00:00:02");
    EXPECT_EQ(FormatText("An Invalid Operating Mode was detected (%d)", -3),
              "An Invalid Operating Mode was detected (-3)");
    EXPECT_EQ(FormatText("%s", ""), "");
    EXPECT_EQ(FormatText("%u%%", 100u), "100%");

    // Longer than the buffers the formatters used to have (256 and 512 bytes).
    const std::string chip(700, 'Z');
    const std::string text = FormatText("DUT: %s at %s", chip.c_str(), "mac");
    EXPECT_EQ(text.size(), 5 + chip.size() + 7);
    EXPECT_EQ(text.substr(text.size() - 7), " at mac");

    // A text of two-byte characters: a byte count cut in the middle of one of them; the
    // notification record cuts whole characters instead, 511 of them.
    std::string wide;
    for (int i = 0; i < 400; ++i)
        wide += "\xC3\xA9";
    const std::string formatted = FormatText("%s!", wide.c_str());
    EXPECT_EQ(formatted, wide + "!");
    DYX_WM_MESSAGE record;
    record.SetText(FormatText("%s%s", wide.c_str(), wide.c_str()));
    EXPECT_EQ(record.TextLength, DYX_WM_MESSAGE::kTextChars - 1);
    EXPECT_EQ(record.GetText().find("\xEF\xBF\xBD"), std::string::npos) << "no broken character";
}
