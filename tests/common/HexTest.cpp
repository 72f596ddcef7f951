// The catalogue's hexadecimal text for image bytes.

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/values/Hex.h"

TEST(BytesToHex, UpperCasePairsWithoutSeparators)
{
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0};
    EXPECT_EQ(BytesToHex(bytes, 3), "001FA0");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(BytesToHex(bytes, -1), "");
    const std::uint8_t all[] = {0x0A, 0xFF, 0x5c};
    EXPECT_EQ(BytesToHex(all), "0AFF5C");
}

TEST(HexToBytes, DecodingRules)
{
    const struct {
        const char* text;
        std::size_t count;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"0aFf", 4, {0x0A, 0xFF}},
        {"ABC", 3, {0xAB, 0xC0}},            // odd count: the terminating zero ends the last pair
        {"ABCD", 3, {0xAB, 0xCD}},           // the last pair takes the character just past the count
        {"A B ", 4, {0xA0, 0xB0}},           // a space is the digit 0
        {"0a1B", 4, {0x0A, 0x1B}},
        {"0A1", 3, {0x0A, 0x10}},
        {"Gg:z", 4, {0x00, 0x33}},           // nothing is refused: G and g count 0, ':' and z count 3
        {"", 0, {}},
        {"12", 6, {0x12, 0x00, 0x00}},       // positions beyond the text read as zero
        {"123456", 2, {0x12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> out(c.bytes.size() + 2, 0xEE);
        EXPECT_EQ(HexToBytes(c.text, c.count, out), c.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << "nothing written past count / 2 rounded up";
    }
}

TEST(HexToBytes, RefusesABufferThatIsTooSmall)
{
    std::vector<std::uint8_t> out(1, 0xEE);
    EXPECT_THROW(HexToBytes("ABC", 3, out), std::length_error);
    EXPECT_EQ(out[0], 0xEE);
}
