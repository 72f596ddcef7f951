/*
 * Checks small value types and helpers: MAC addresses and their texts, byte order and bounds in
 * raw buffers, pointer-and-length pairs, and a message with fixed-size UTF-16 text fields. The
 * tests share no state and can run in any order. Several rules for MAC texts exist side by side
 * and are not interchangeable: the CMAC_ADDR parser is loose about colons, CheckMacAddressText
 * wants the full colon form, and MacDisplayText changes case without checking anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "common/runtime/WmMessage.h"
#include "common/values/ByteCodec.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"

TEST(CMAC_ADDR, ParsesEveryColonPlacementAndBothCases)
{
    const std::uint8_t expected[6] = {0x02, 0xE3, 0xD7, 0x12, 0x34, 0x56};
    // Colons are skipped wherever they stand before a digit, even at the front; what counts is
    // that exactly 12 hex digits remain.
    for (const char* text : {"02:e3:d7:12:34:56", "02E3D7123456", "0:2E:3D:71:23:45:6", "02:E3:D7:12:34:56",
                             ":02e3d7123456"}) {
        SCOPED_TRACE(text);
        CMAC_ADDR mac{std::string_view(text)};
        EXPECT_EQ(std::memcmp(mac.data(), expected, 6), 0);
    }
}

TEST(CMAC_ADDR, RejectsMalformedTexts)
{
    // Eleven and thirteen digits both fail, and so does a colon after the last digit, although one
    // before the first is accepted.
    for (const char* text : {"02:E3:D7:12:34:5G", "02E3D712345", "02E3D7123456:", "02E3D71234567", "",
                             "02-E3-D7-12-34-56", "02E3D7 123456"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(CMAC_ADDR{std::string_view(text)}, std::invalid_argument);
    }
}

TEST(CMAC_ADDR, FormatsAndClassifies)
{
    const std::uint8_t b[6] = {0x02, 0xE3, 0xD7, 0x12, 0x34, 0x56};
    CMAC_ADDR mac(b);
    EXPECT_EQ(mac.ToString(':'), "02:e3:d7:12:34:56");
    EXPECT_EQ(mac.ToString('-'), "02-e3-d7-12-34-56");
    EXPECT_FALSE(mac.IsBroadcast());
    EXPECT_FALSE(mac.IsNull());
    EXPECT_FALSE(mac.IsMulticast());
    EXPECT_TRUE(CMAC_ADDR().IsNull());
    EXPECT_TRUE(CMAC_ADDR::Broadcast().IsBroadcast());
    EXPECT_TRUE(CMAC_ADDR::Broadcast().IsMulticast());
    // Multicast is decided by the lowest bit of the first byte: set in 0x01 and in the 0xFF of
    // broadcast, clear in 0x02.
    EXPECT_TRUE(CMAC_ADDR(std::string_view("01005e000001")).IsMulticast());
    EXPECT_EQ(mac, CMAC_ADDR(std::string_view("02e3d7123456")));
    EXPECT_NE(mac, CMAC_ADDR::Broadcast());
}

TEST(MacDisplayText, UpperCaseForTheOperatorWhateverTheSource)
{
    EXPECT_EQ(MacDisplayText(CMAC_ADDR(std::string_view("02:e3:d7:ab:cd:ef"))), "02:E3:D7:AB:CD:EF");
    EXPECT_EQ(CMAC_ADDR(std::string_view("02:e3:d7:ab:cd:ef")).ToString(':'), "02:e3:d7:ab:cd:ef") << "files keep theirs";
    // Given a text, the function only raises the case. Separators stay, none are added, and a text
    // that is no address passes through.
    const std::pair<const char*, const char*> texts[] = {
        {"02e3d7dada01", "02E3D7DADA01"}, {"02:E3:D7:00:05:43", "02:E3:D7:00:05:43"}, {"", ""}, {"zz-09", "ZZ-09"}};
    for (const auto& [text, shown] : texts)
        EXPECT_EQ(MacDisplayText(std::string_view(text)), shown) << text;
}

TEST(CheckMacAddressText, Table)
{
    // 0 means empty, 1 well formed, -1 a wrong separator, and -2 a bad digit or a wrong length.
    // The form without colons, which CMAC_ADDR parses, gives -2 here.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"", 0},
        {"02:E3:D7:12:34:56", 1},
        {"02:e3:d7:12:34:56", 1},
        {"02-E3-D7-12-34-56", -1},
        {"02:E3:D7:12:34:5G", -2},
        {"02E3D7123456", -2},
        {"02:E3:D7:12:34:567", -2},
        {"G2-E3:D7:12:34:56", -2},  // a bad digit before a bad separator: the first found wins
        {"02:E3:D7:12:34-56", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckMacAddressText(c.text), c.expected);
    }
}

TEST(IsReservedMacAddress, Table)
{
    // The listed addresses match in either case, but the multicast prefix is looked for anywhere
    // in the text and only in upper case: 0001005E0102 has it at index 2.
    struct Case {
        const char* text;
        bool reserved;
    } cases[] = {
        {"ffffffffffff", true},      {"FFFFFFFFFFFF", true},  {"000000000000", true},
        {"02e3d7000001", true},      {"02E3D7DADA01", true},  {"02E3D7000004", true},
        {"0001005E0102", true},      // contains the multicast prefix
        {"01005e010203", false},     // the prefix search is case-sensitive
        {"02E3D7000005", false},     {"02E3D7123456", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsReservedMacAddress(c.text), c.reserved);
    }
}

TEST(CBigEndian32, LiesInNetworkOrder)
{
    CBigEndian32 v(0x88E1);
    const std::uint8_t expected[4] = {0x00, 0x00, 0x88, 0xE1};
    // Compares the object's own memory, so the value can be copied into a network buffer as it is,
    // whatever the host's byte order.
    EXPECT_EQ(std::memcmp(&v, expected, 4), 0);
    EXPECT_EQ(v.Get(), 0x88E1u);
}

TEST(DYX_WM_MESSAGE, ResetAndTexts)
{
    DYX_WM_MESSAGE m;
    m.Type = 215;
    m.Param = 3;
    m.Value = 7;
    m.SetText("Switching DUT power ON");
    m.SetDetail("detail");
    EXPECT_EQ(m.TextLength, 22u);
    EXPECT_EQ(m.GetText(), "Switching DUT power ON");
    m.Reset();
    // Reset gives -1 to Type and Param but 0 to Value, so 0 remains usable as a real type or
    // parameter.
    EXPECT_EQ(m.Type, -1);
    EXPECT_EQ(m.Param, -1);
    EXPECT_EQ(m.Value, 0u);
    EXPECT_EQ(m.TextLength, 0u);
    EXPECT_EQ(m.GetText(), "");
    EXPECT_EQ(m.GetDetail(), "");
}

TEST(DYX_WM_MESSAGE, TextsAreCutToTheirFieldsAndStayTerminated)
{
    DYX_WM_MESSAGE m;
    m.SetText(std::string(2000, 'x'));
    m.SetDetail(std::string(500, 'y'));
    // One unit of each field is kept for the terminator, hence 511 and 99.
    EXPECT_EQ(m.TextLength, 511u);
    EXPECT_EQ(m.DetailLength, 99u);
    EXPECT_EQ(m.Text[511], 0);
    EXPECT_EQ(m.Detail[99], 0);
    EXPECT_EQ(m.GetDetail(), std::string(99, 'y'));
    // Non-ASCII round-trips; a cut never leaves half a surrogate pair.
    std::string emoji;
    // 60 characters make 120 units. A plain cut at 99 would split the 50th pair, so 49 pairs stay:
    // 98 units, or 196 bytes in UTF-8.
    for (int i = 0; i < 60; ++i)
        emoji += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    m.SetDetail(emoji);
    EXPECT_EQ(m.DetailLength, 98u);
    EXPECT_EQ(m.GetDetail().size(), 49u * 4);
    // Lengths count UTF-16 units, not bytes: these 7 bytes are 5 units. The literal is split
    // because the e would otherwise be read as another hex digit of \x9F.
    m.SetText("Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(m.TextLength, 5u);
    EXPECT_EQ(m.GetText(), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(Utf8ToUtf16, MalformedBytesBecomeReplacementCharacters)
{
    // A malformed sequence gives one replacement character as a whole, not one per byte, and the
    // text after it is kept.
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");           // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD");       // overlong
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");   // encoded surrogate
}

TEST(ByteCodec, ReadsAndWritesBothOrdersAndRefusesOutOfRange)
{
    std::uint8_t buf[8] = {};
    ByteWriter w(buf, sizeof buf);
    w.LE32(0, 0x11223344);
    w.BE16(4, 0x88E1);
    w.U8(6, 0xAB);
    EXPECT_THROW(w.LE16(7, 1), ByteRangeError);
    // Offset plus size wraps to 2 here, which would look valid; the bounds check must not rely on
    // that sum.
    EXPECT_THROW(w.LE32(SIZE_MAX - 1, 1), ByteRangeError);
    ByteView v(buf, sizeof buf);
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(v.LE32(0), 0x11223344u);
    EXPECT_EQ(v.BE16(4), 0x88E1);
    // The buffer holds 88 E1 at this place, so the same two bytes read as 0x88E1 or 0xE188
    // depending on the call.
    EXPECT_EQ(v.LE16(4), 0xE188);
    EXPECT_EQ(v.U8(6), 0xAB);
    EXPECT_THROW(v.LE64(1), ByteRangeError);
    EXPECT_THROW(v.Bytes(4, SIZE_MAX), ByteRangeError);
    // An offset equal to the size is allowed and gives an empty view; one more is refused.
    EXPECT_EQ(v.From(8).size(), 0u);
    EXPECT_THROW(v.From(9), ByteRangeError);
    // The arguments are size, offset and length: 4 plus UINT64_MAX would wrap to 3 and seem to fit
    // in 10.
    EXPECT_FALSE(bytes::Fits(10, 4, UINT64_MAX));
    EXPECT_TRUE(bytes::Fits(10, 10, 0));
}

TEST(PACKET_DATA, KeepsBothOnlyWhenBothAreSet)
{
    std::uint8_t b[4] = {1, 2, 3, 4};
    PACKET_DATA both(b, 4);
    EXPECT_EQ(both.GetLength(), 4u);
    EXPECT_EQ(both.GetData(), b);
    // If either part is missing, both are cleared, so no packet pairs a pointer with length 0 or a
    // length with a null pointer, and testing one part is enough.
    PACKET_DATA noLength(b, 0);
    EXPECT_TRUE(noLength.IsEmpty());
    EXPECT_EQ(noLength.GetData(), nullptr);
    PACKET_DATA noData(nullptr, 4);
    EXPECT_EQ(noData.GetLength(), 0u);
    EXPECT_TRUE(noData.Span().empty());
}
