// The PIB content rules, seen through BindPib: an image is bound only when its contents lie in
// the accepted ranges. Each row changes a few bytes of a valid image at the edge of one range
// and says whether the image must still bind; a refused image must come back byte-identical.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "support/builders/PibBuilder.h"

using pibfix::Bytes;
using pibfix::PibBuilder;

namespace {

// A family selects two things: the version that Rich builds and whether MakeFamilyPib wraps the
// image in a container. The section letters in the notes below are the ones that open the row
// names in Rows.
enum class Family {
    V30,       // major 3: sections B and C
    V41,       // no content rules
    V44,       // major 4, minor 4: B, C and the TR-069 block
    V45,       // major 4, minor 5: B, C, TR-069 block, block E
    V55,       // major 5, minor 5: A, B, C, TR-069 block, block E
    Marker55,  // PX3520 container, 5.5: A, C, TR-069 block, block E
};

// Returns string literals, which live as long as the program, so callers can stream the pointer
// into a failure message or turn it into a std::string.
const char* Name(Family f)
{
    switch (f) {
    case Family::V30: return "3.0";
    case Family::V41: return "4.1";
    case Family::V44: return "4.4";
    case Family::V45: return "4.5";
    case Family::V55: return "5.5";
    case Family::Marker55: return "marker 5.5";
    }
    // Reached only by a value that matches no enumerator. The switch has no default, which lets a
    // compiler warn when a new family is added without a name.
    return "?";
}

// Builds the starting image that rows modify. It must pass every rule of its family by itself, or
// a row that expects a refusal would be refused for the wrong reason.
PibBuilder Rich(Family f)
{
    switch (f) {
    case Family::V30: return PibBuilder(3, 0).Rich();
    case Family::V41: return PibBuilder(4, 1).Rich();
    case Family::V44: return PibBuilder(4, 4).Rich();
    case Family::V45: return PibBuilder(4, 5).Rich();
    case Family::V55:
    // The marker family shares the 5.5 contents because the container is added later, in
    // MakeFamilyPib, after the writes have been applied.
    case Family::Marker55: return PibBuilder(5, 5).Rich();
    }
    return PibBuilder(5, 5);
}

// Runs after Apply, so offsets in a row count from the start of the bare image, even for the
// family that ends up inside a container.
CPib MakeFamilyPib(Family f, const Bytes& image)
{
    if (f == Family::Marker55)
        return pibfix::MakePib(PibBuilder::Container(image, 5, 5, pibfix::kPx3520));
    return pibfix::MakePib(image);
}

// One change to an image: `width` bytes (1, 2 or 4) of `value`, or `fill` bytes of it.
struct Write {
    // Offset in the unwrapped image. Fields need not be aligned: the 4-byte value at 8013 follows
    // directly after the single byte at 8012.
    std::size_t at;
    // Ignored when fill is not 0; otherwise 1 and 2 select those widths and anything else is
    // written as 4 bytes.
    int width;
    // Narrowed to the width when written, so it should fit. Negative bytes are given in two's
    // complement: 0xE1 is 225, which reads back as -31 in a signed byte.
    std::uint32_t value;
    // Zero means a single value of the given width. A run therefore needs a count of at least 1,
    // since a count of 0 would write one byte instead of none.
    std::size_t fill = 0;
};
// Also used for numbers stored high byte first. The type 3 value 0x0FFF is written as 0x0F at 600
// and 0xFF at 601, an order that L would reverse.
Write B(std::size_t at, std::uint32_t v) { return {at, 1, v}; }
// Suits packed fields too: 6 << 9 is 0x0C00, which puts 6 into bits 9-11 of the word at 8112 and
// clears its other 3-bit groups.
Write W(std::size_t at, std::uint32_t v) { return {at, 2, v}; }
// Stored low byte first, so L(11468, 4095) leaves FF 0F 00 00 at 11468 to 11471. Overwriting all
// four bytes matters, because leftovers of the fixture's value would otherwise change the number
// under test.
Write L(std::size_t at, std::uint32_t v) { return {at, 4, v}; }
// The count comes before the value here but after it in Write. Text rows depend on exact counts:
// 257 bytes from kB4 + 260 end at kB4 + 516, directly before the password at + 517, so the user
// name has no terminating zero within its field. The 256-character URL row writes its own zero at
// kB5 + 257.
Write Fill(std::size_t at, std::size_t count, std::uint8_t v) { return {at, 1, v, count}; }

void Apply(Bytes& image, const std::vector<Write>& writes)
{
    // The writer works on the caller's bytes in place. Writes are applied in list order, so where
    // two overlap the later one wins.
    ByteWriter w(image);
    for (const Write& x : writes) {
        // Tested before the width, because Fill also sets width to 1 and would otherwise be
        // written as a single byte.
        if (x.fill)
            w.Fill(x.at, x.fill, static_cast<std::uint8_t>(x.value));
        else if (x.width == 1)
            w.U8(x.at, static_cast<std::uint8_t>(x.value));
        else if (x.width == 2)
            w.LE16(x.at, static_cast<std::uint16_t>(x.value));
        else
            w.LE32(x.at, x.value);
    }
}

// One case of the table: start from the rich image of the family, apply the writes, then compare
// the outcome of binding with the expected one.
struct Row {
    // Appears in the failure output and is the only pointer to the failing row, since all rows go
    // through the same check. Keep it distinct, and in step with the offsets and values in writes.
    const char* what;
    Family family;
    // May hold companion writes that keep other rules satisfied. The row for p 30 also sets 11354
    // to 2999, because p times 100 must be above that field: 3000 is above 2999, while p 150 with
    // 15000 there is refused, as the two are equal.
    std::vector<Write> writes;
    // Expected result of Binds. Neighbouring rows often pin one limit from both sides, such as
    // 4095 accepted and 4096 refused at 11468, so a limit that moves by one is noticed.
    bool binds;
};

// Binds the image of `family` with `writes` applied; a refused image must be left unchanged.
bool Binds(Family family, const std::vector<Write>& writes, const std::string& what)
{
    // A fresh image for each call keeps the writes of one row from reaching the next.
    Bytes image = Rich(family).Build();
    Apply(image, writes);
    CPib pib = MakeFamilyPib(family, image);
    // Taken from the CPib and not from image, so that for the marker family the comparison covers
    // the container as well as the contents. It must be taken before BindPib runs.
    const Bytes before = pibfix::ImageOf(pib);
    // Declared after pib and so destroyed before it, which keeps the image alive for as long as
    // the translator exists.
    CPibTranslator translator;
    void* handle = translator.BindPib(pib);
    if (!handle) {
        // A non-fatal check is needed here, because the fatal ASSERT macros of GoogleTest return
        // without a value and cannot be used in a function that returns bool.
        EXPECT_EQ(pibfix::ImageOf(pib), before) << what << ": a refused image was changed";
        return false;
    }
    // Also covers the way back: a handle obtained from a successful bind must be released with
    // result 0. A failure here is reported, but the row still counts as bound.
    EXPECT_EQ(translator.UnbindPib(handle), 0);
    return true;
}

// Major 5 has this block 100 bytes later than the other versions. The section A fields, at 11468
// to 11535, lie in that gap, which is why the same offsets belong to other data in a 4.5 image.
constexpr std::size_t kB5 = 11564;   // TR-069 block of major 5
constexpr std::size_t kB4 = 11464;   // ... of other versions
// Block E starts 4096 bytes after the TR-069 block in both layouts: 11564 + 4096 is 15660 and
// 11464 + 4096 is 15560. Change the constants together if a layout moves.
constexpr std::size_t kE5 = 15660;
constexpr std::size_t kE4 = 15560;

using F = Family;

// A refusal proves a rule only if nothing else in the image is out of range, so a new refusing row
// should break one rule and adjust whatever depends on the changed field. Rows named "unchecked"
// or "skipped" work the other way round: they put in a bad value and switch off the condition that
// guards it. B(8012, 2) does this for the 0 at 8013, a field that is refused at 2452 while 8012
// keeps its fixture value.
const std::vector<Row>& Rows()
{
    // Count limits follow from the layout. Tagged rules take 28 bytes from 560, so 8 of them end
    // at 784, where the entries begin; 16 entries of 100 bytes end at 2384, the next field tested.
    // In B5, 32 entries of 5 bytes from 10249 end at 10409, the NVAK count, and 16 entries of 24
    // bytes from 10436 end at 10820. One more entry would run into the following field, hence the
    // refusals at 9, 17, 33 and 17.
    static const std::vector<Row> rows = {
        // A (major 5)
        {"A 11468 4095", F::V55, {L(11468, 4095)}, true},
        {"A 11468 4096", F::V55, {L(11468, 4096)}, false},
        {"A 11480 4", F::V55, {L(11480, 4)}, false},
        {"A 11480 100", F::V55, {L(11480, 100)}, true},
        {"A 11480 101", F::V55, {L(11480, 101)}, false},
        {"A 11484 0", F::V55, {L(11484, 0)}, false},
        {"A 11484 700", F::V55, {L(11484, 700)}, true},
        {"A 11484 701", F::V55, {L(11484, 701)}, false},
        {"A 11496 99", F::V55, {L(11496, 99)}, false},
        {"A 11496 600000", F::V55, {L(11496, 600000)}, true},
        {"A 11504 600001", F::V55, {L(11504, 600001)}, false},
        {"A 11512 601", F::V55, {L(11512, 601)}, false},
        {"A 11520 120000", F::V55, {L(11520, 120000)}, true},
        {"A 11520 120001", F::V55, {L(11520, 120001)}, false},
        {"A 11528 0", F::V55, {L(11528, 0)}, false},
        {"A 11532 9", F::V55, {L(11532, 9)}, false},
        {"A 11532 50", F::V55, {L(11532, 50)}, true},
        {"A 11532 51", F::V55, {L(11532, 51)}, false},
        {"A applies to major 5 only", F::V45, {L(11480, 4)}, true},
        {"A on a marker image of major 5", F::Marker55, {L(11480, 4)}, false},
        // B1
        {"B1 7824 19", F::V55, {L(7824, 19)}, false},
        {"B1 7824 20", F::V55, {L(7824, 20)}, true},
        {"B1 7824 180", F::V55, {L(7824, 180)}, true},
        {"B1 7824 181", F::V55, {L(7824, 181)}, false},
        {"B1 7829 above 7830", F::V55, {B(7829, 6)}, false},
        {"B1 7829 equal to 7830", F::V55, {B(7829, 5)}, true},
        {"B1 order unchecked when 7828 is 0", F::V55, {B(7828, 0), B(7829, 6)}, true},
        {"B1 skipped on a marker image", F::Marker55, {L(7824, 0)}, true},
        // B2
        {"B2 11401 2", F::V55, {B(11401, 2)}, false},
        {"B2 11408 9", F::V55, {W(11408, 9)}, false},
        {"B2 11408 2000", F::V55, {W(11408, 2000)}, true},
        {"B2 11408 2001", F::V55, {W(11408, 2001)}, false},
        {"B2 11410 45", F::V55, {W(11410, 45)}, false},
        {"B2 11410 1501", F::V55, {W(11410, 1501)}, false},
        {"B2 11408 unchecked when 11401 is 0", F::V55, {B(11401, 0), W(11408, 9)}, true},
        {"B2 baud 299", F::V55, {L(11420, 299)}, false},
        {"B2 baud 921600", F::V55, {L(11420, 921600)}, true},
        {"B2 baud 921601", F::V55, {L(11420, 921601)}, false},
        {"B2 data bits 6", F::V55, {B(11424, 6)}, false},
        {"B2 data bits 7", F::V55, {B(11424, 7)}, true},
        {"B2 data bits 9", F::V55, {B(11424, 9)}, false},
        {"B2 record byte 5 is 3", F::V55, {B(11425, 3)}, false},
        {"B2 stop bits 0", F::V55, {B(11426, 0)}, false},
        {"B2 stop bits 2", F::V55, {B(11426, 2)}, true},
        {"B2 stop bits 3", F::V55, {B(11426, 3)}, false},
        {"B2 record byte 7 is 2", F::V55, {B(11427, 2)}, false},
        {"B2 second record data bits 6", F::V55, {B(11436, 6)}, false},
        {"B2 third record baud 0", F::V55, {L(11444, 0)}, false},
        // B3
        {"B3 7992 13", F::V55, {L(7992, 13)}, false},
        {"B3 8000 0xFFFF", F::V55, {L(8000, 0xFFFF)}, false},
        {"B3 8000 0", F::V55, {L(8000, 0)}, true},
        {"B3 8000 0x1000001", F::V55, {L(8000, 0x1000001)}, false},
        {"B3 8004 0x1000001", F::V55, {L(8004, 0x1000001)}, false},
        {"B3 8008 16", F::V55, {L(8008, 16)}, false},
        {"B3 8012 4", F::V55, {B(8012, 4)}, false},
        {"B3 8013 2452", F::V55, {L(8013, 2452)}, false},
        {"B3 8013 10027", F::V55, {L(8013, 10027)}, true},
        {"B3 8013 10028", F::V55, {L(8013, 10028)}, false},
        {"B3 8013 unchecked when 8012 is 2", F::V55, {B(8012, 2), L(8013, 0)}, true},
        {"B3 8046 4", F::V55, {B(8046, 4)}, false},
        {"B3 8022..8025 sum 101", F::V55, {B(8022, 26)}, false},
        {"B3 sum unchecked when 8021 is 0", F::V55, {B(8021, 0), B(8022, 200)}, true},
        {"B3 8048 101", F::V55, {B(8048, 101)}, false},
        {"B3 8049 101", F::V55, {B(8049, 101)}, false},
        {"B3 8027 0", F::V55, {B(8027, 0)}, false},
        {"B3 8027 101", F::V55, {B(8027, 101)}, false},
        {"B3 8027 unchecked without the low nibble of 8026", F::V55, {B(8026, 0x10), B(8027, 0)}, true},
        {"B3 8034 499", F::V55, {L(8034, 499)}, false},
        {"B3 8030 999", F::V55, {L(8030, 999)}, false},
        {"B3 8038 14400001", F::V55, {L(8038, 14400001)}, false},
        // B4: counts, rules, entries
        {"B4 524 4", F::V55, {B(524, 4)}, false},
        {"B4 527 4", F::V55, {B(527, 4)}, false},
        {"B4 528 9999", F::V55, {L(528, 9999)}, false},
        {"B4 540 65000001", F::V55, {L(540, 65000001)}, false},
        {"B4 2384 9", F::V55, {B(2384, 9)}, false},
        {"B4 tagged count 8", F::V55, {L(552, 8)}, true},
        {"B4 tagged count 9 is beyond the table", F::V55, {L(552, 9)}, false},
        {"B4 entry count 17 is beyond the table", F::V55, {L(556, 17)}, false},
        {"B4 tag 16", F::V55, {L(560, 16)}, false},
        {"B4 tag 5 on a rule that is no frame rule", F::V55, {L(588, 5)}, false},
        {"B4 frame rule with tag 1", F::V55, {L(560, 1)}, false},
        {"B4 operator 2", F::V55, {L(568, 2)}, false},
        {"B4 rule type 16", F::V55, {L(592, 16)}, false},
        {"B4 rule type 224", F::V55, {L(592, 224), L(600, 12345)}, true},
        {"B4 rule type 230", F::V55, {L(592, 230)}, false},
        {"B4 type 2 value 8", F::V55, {L(600, 8)}, false},
        {"B4 type 3 value 0x0FFF", F::V55, {L(592, 3), Write{600, 1, 0x0F}, B(601, 0xFF)}, true},
        {"B4 type 3 value 0x1000", F::V55, {L(592, 3), B(600, 0x10), B(601, 0x00)}, false},
        {"B4 type 5 value 256", F::V55, {L(592, 5), L(600, 256)}, false},
        {"B4 type 9 value 0", F::V55, {L(592, 9), L(600, 0)}, false},
        {"B4 type 9 value 0xFFFFE", F::V55, {L(592, 9), L(600, 0xFFFFE)}, true},
        {"B4 type 9 value 0xFFFFF", F::V55, {L(592, 9), L(600, 0xFFFFF)}, false},
        {"B4 type 228 operator 1", F::V55, {L(592, 228), L(596, 1), L(600, 0)}, false},
        {"B4 type 228 operator 0 value 0", F::V55, {L(592, 228), L(596, 0), L(600, 0)}, true},
        {"B4 type 229 value 1", F::V55, {L(592, 229), L(600, 1)}, false},
        {"B4 type 226 value 0x1000000", F::V55, {L(572, 0x1000000)}, false},
        {"B4 fourth entry with no rules", F::V55, {L(556, 4)}, false},
        {"B4 entry action 7", F::V55, {B(784, 7)}, false},
        {"B4 frame rules need action 5", F::V55, {B(784, 6)}, false},
        {"B4 all frame rules need mode 1", F::V55, {B(785, 0)}, false},
        {"B4 mode 2 needs no rules", F::V55, {B(785, 2)}, false},
        {"B4 mode 3", F::V55, {B(785, 3), W(786, 0)}, false},
        {"B4 rule count 4", F::V55, {W(786, 4)}, false},
        {"B4 one frame rule of two needs mode 0", F::V55, {L(812, 2), L(820, 0)}, false},
        {"B4 one frame rule of two with mode 0", F::V55, {L(812, 2), L(820, 0), B(785, 0)}, true},
        {"B4 action 16 rule type 224", F::V55, {L(888, 224)}, false},
        {"B4 action 16 parameter 1 is 2", F::V55, {W(960, 2)}, false},
        {"B4 action 16 parameter 2 is 4", F::V55, {B(962, 4)}, false},
        {"B4 action 16 parameter 3 is 16", F::V55, {B(963, 16)}, false},
        {"B4 action 16 parameter 4 is 0", F::V55, {W(964, 0)}, false},
        {"B4 action 16 parameter 4 is 9001", F::V55, {W(964, 9001)}, false},
        {"B4 action 16 parameter 5 is 9999", F::V55, {L(966, 9999)}, false},
        {"B4 action 16 parameter 5 is 2000001", F::V55, {L(966, 2000001)}, false},
        {"B4 action 35 parameter 2", F::V55, {B(984, 35)}, true},
        {"B4 action 34 parameter 1", F::V55, {W(1060, 1)}, false},
        {"B4 VLAN rule with action 34", F::V55, {B(985, 0), W(986, 1), L(988, 9), L(996, 1)}, false},
        {"B4 VLAN rule with action 16", F::V55, {L(888, 9), L(896, 1)}, true},
        // B5
        {"B5 10248 33", F::V55, {B(10248, 33)}, false},
        {"B5 entry byte 3 is 33", F::V55, {B(10252, 33)}, false},
        {"B5 entry byte 4 is 2", F::V55, {B(10253, 2)}, false},
        {"B5 entry beyond the count", F::V55, {B(10248, 1), B(10258, 2)}, true},
        {"B5 NVAK count 4", F::V55, {B(10409, 4)}, false},
        {"B5 NVAK count 0 with a key", F::V55, {B(10409, 0)}, false},
        {"B5 NVAK count 0 without a key", F::V55, {B(10409, 0), Fill(10410, 16, 0)}, true},
        {"B5 NVAK count 0 and 10820 is 1", F::V55, {B(10409, 0), Fill(10410, 16, 0), B(10820, 1)}, false},
        {"B5 10820 1 with an NVAK", F::V55, {B(10820, 1)}, true},
        {"B5 24-byte count 0", F::V55, {B(10435, 0), L(10427, 0), L(10431, 0)}, false},
        {"B5 24-byte count 16", F::V55, {B(10435, 16)}, true},
        {"B5 24-byte count 17 is beyond the table", F::V55, {B(10435, 17)}, false},
        {"B5 24-byte table unchecked when 10426 is 0", F::V55, {B(10426, 0), B(10435, 17)}, true},
        {"B5 entry u16 2452", F::V55, {W(10444, 2452)}, false},
        {"B5 entry u16 10028", F::V55, {W(10444, 10028)}, false},
        {"B5 entry u16 0", F::V55, {W(10444, 0)}, true},
        {"B5 entry signed -31", F::V55, {B(10446, 0xE1)}, false},
        {"B5 entry signed 31", F::V55, {B(10470, 31)}, false},
        {"B5 entry byte 16 is 33", F::V55, {B(10452, 33)}, false},
        {"B5 pair not listed", F::V55, {L(10427, 12)}, false},
        {"B5 pair of the first entry", F::V55, {L(10427, 7), L(10431, 9)}, true},
        {"B5 pair (0, 0)", F::V55, {L(10427, 0), L(10431, 0)}, true},
        {"B5 pair of an entry beyond the count", F::V55, {B(10435, 1)}, false},
        // B6
        {"B6 skipped when 10888 is 0", F::V55, {W(10888, 0), L(10890, 0), W(11142, 9)}, true},
        {"B6 p 0", F::V55, {L(10890, 0)}, false},
        {"B6 p 30", F::V55, {L(10890, 30), L(11354, 2999)}, true},
        {"B6 p 31 with 11363 set", F::V55, {L(10890, 31), L(11354, 3099)}, true},
        {"B6 p 31 without 11363", F::V55, {L(10890, 31), L(11354, 3099), B(11363, 0)}, false},
        {"B6 p 144000", F::V55, {L(10890, 144000)}, true},
        {"B6 p 144001", F::V55, {L(10890, 144001)}, false},
        {"B6 p 31 of kind 0x8000", F::V55, {W(10888, 0x8000), L(10890, 31), L(11354, 3099)}, false},
        {"B6 p 150 of kind 0x8000", F::V55, {W(10888, 0x8000)}, true},
        {"B6 p times 100 not above 11354", F::V55, {L(11354, 15000)}, false},
        {"B6 10899 12", F::V55, {B(10899, 12)}, false},
        {"B6 10899 unchecked when 10898 is 0", F::V55, {B(10898, 0), B(10899, 200)}, true},
        {"B6 10899 unchecked for kind 0x0001", F::V55, {W(10888, 0x0001), B(10899, 200)}, true},
        {"B6 first set of 4 groups", F::V55, {W(11142, 4)}, false},
        {"B6 first set of 3 groups", F::V55, {W(11142, 3)}, true},
        {"B6 group of 4 items", F::V55, {L(10998, 4)}, false},
        {"B6 item kind 3", F::V55, {L(10938, 3)}, false},
        {"B6 item kind 1 value 12", F::V55, {B(10942, 12)}, false},
        {"B6 item kind 2 value 0", F::V55, {W(10962, 0)}, false},
        {"B6 item kind 0x20000 value 0", F::V55, {L(10982, 0)}, false},
        {"B6 second set with kind 0x20000", F::V55, {L(11144, 0x20000), L(11148, 1)}, false},
        {"B6 second set of 4 groups", F::V55, {W(11348, 4)}, false},
        {"B6 second set kind 1 value 12", F::V55, {B(11148, 12)}, false},
        // B7
        {"B7 8080 299999", F::V55, {L(8080, 299999)}, false},
        {"B7 8080 300000", F::V55, {L(8080, 300000)}, true},
        {"B7 8080 2000001", F::V55, {L(8080, 2000001)}, false},
        {"B7 flag 0x0008 and 8086 0", F::V55, {L(8086, 0)}, false},
        {"B7 8086 0 without flag 0x0008", F::V55, {W(8084, 0x01F0), L(8086, 0)}, true},
        {"B7 flag 0x0010 and 8094 0", F::V55, {L(8094, 0)}, false},
        {"B7 flag 0x0020 and 8102 0", F::V55, {L(8102, 0)}, false},
        {"B7 3-bit group of 6 in 8106", F::V55, {W(8106, 6)}, false},
        {"B7 3-bit group of 6 in bits 9-11 of 8112", F::V55, {W(8112, 6 << 9)}, false},
        {"B7 bits 12-15 of 8112 are free", F::V55, {W(8112, 0xF000 | 5 | 5 << 3 | 5 << 6 | 5 << 9)}, true},
        {"B7 8123 101", F::V55, {B(8123, 101), B(8124, 0)}, false},
        {"B7 8123 and 8124 sum 101", F::V55, {B(8123, 51)}, false},
        {"B7 flag 0x0100 and 8120 0", F::V55, {B(8120, 0)}, false},
        {"B7 no flags", F::V55, {W(8084, 0), Fill(8086, 40, 0)}, true},
        // B8
        {"B8 8136 3", F::V55, {B(8136, 3)}, false},
        {"B8 mode 0 with a 1 in 8137..8140", F::V55, {B(8136, 0), Fill(8137, 3, 0), B(8140, 1)}, false},
        {"B8 mode 0", F::V55, {B(8136, 0), Fill(8137, 4, 2)}, true},
        {"B8 mode 0 with a byte in 8141..8156", F::V55, {B(8136, 0), Fill(8137, 4, 0), B(8156, 1)}, false},
        {"B8 mode 1 with 8138 0", F::V55, {B(8138, 0)}, false},
        {"B8 8157 66", F::V55, {B(8157, 66)}, false},
        {"B8 8159 3", F::V55, {W(8159, 3)}, false},
        {"B8 8161 1441", F::V55, {W(8161, 1441)}, false},
        {"B8 8159 unchecked when 8158 is 0", F::V55, {B(8158, 0), W(8159, 0)}, true},
        {"B8 8163 4", F::V55, {L(8163, 4)}, false},
        // B9
        {"B9 7966 99", F::V55, {L(7966, 99)}, false},
        {"B9 7966 1001", F::V55, {L(7966, 1001)}, false},
        {"B9 unchecked when 7962 is 2", F::V55, {L(7962, 2), L(7966, 0)}, true},
        // B10
        {"B10 skipped unless 8200 is 192", F::V55, {B(8200, 191), B(8205, 200)}, true},
        {"B10 8205 41", F::V55, {B(8205, 41)}, false},
        {"B10 30-byte entry byte 0 is 40", F::V55, {B(8206, 40)}, false},
        {"B10 30-byte entry byte 1 is 7", F::V55, {B(8207, 7)}, false},
        {"B10 9406 51", F::V55, {B(9406, 51)}, false},
        {"B10 11-byte entry byte 0 is 36", F::V55, {B(9407, 36)}, false},
        {"B10 11-byte entry byte 2 is 40", F::V55, {B(9409, 40)}, false},
        {"B10 11-byte entry byte 3 is 41", F::V55, {B(9410, 41)}, false},
        {"B10 levels checked once byte 1 is below 36", F::V55, {B(9419, 35)}, false},
        {"B10 9957 13", F::V55, {B(9957, 13)}, false},
        {"B10 9960 13", F::V55, {B(9960, 13)}, false},
        {"B10 9965 4096", F::V55, {W(9965, 4096)}, false},
        {"B10 9981 not below 9982", F::V55, {B(9981, 2)}, false},
        {"B10 9987 19", F::V55, {B(9987, 19)}, false},
        {"B10 9987 61", F::V55, {B(9987, 61)}, false},
        {"B10 9988 4", F::V55, {B(9988, 4)}, false},
        {"B10 9988 21", F::V55, {B(9988, 21)}, false},
        {"B10 9989 11", F::V55, {B(9989, 11)}, false},
        {"B10 9992 0 and 9996 set", F::V55, {L(9992, 0)}, false},
        {"B10 9992 equal to 9996", F::V55, {L(9992, 2)}, false},
        {"B10 9992 and 9996 both 0", F::V55, {L(9992, 0), L(9996, 0)}, true},
        {"B10 10023 99", F::V55, {W(10023, 99)}, false},
        {"B10 10025 15001", F::V55, {W(10025, 15001)}, false},
        {"B10 10027 19999", F::V55, {W(10027, 19999)}, false},
        {"B10 10027 60001", F::V55, {W(10027, 60001)}, false},
        {"B10 10031 19999", F::V55, {L(10031, 19999)}, false},
        {"B10 10035 180001", F::V55, {L(10035, 180001)}, false},
        {"B10 10039 19999", F::V55, {W(10039, 19999)}, false},
        {"B10 10041 20000", F::V55, {W(10041, 20000)}, true},
        {"B10 u16 at 10029 set with byte 10029 0", F::V55, {B(10029, 0), B(10030, 1)}, false},
        {"B10 block at 10029 off", F::V55, {W(10029, 0), W(10023, 0)}, true},
        {"B10 10051 99", F::V55, {W(10051, 99)}, false},
        {"B10 10075 15001", F::V55, {W(10075, 15001)}, false},
        {"B10 10095 99", F::V55, {W(10095, 99)}, false},
        {"B10 10101 2", F::V55, {B(10101, 2)}, false},
        {"B10 10126 15001", F::V55, {W(10126, 15001)}, false},
        {"B10 10130 2", F::V55, {B(10130, 2)}, false},
        {"B10 10137 8", F::V55, {B(10137, 8)}, false},
        {"B10 10138 3", F::V55, {B(10138, 3)}, false},
        // B11
        {"B11 269 0", F::V55, {B(269, 0)}, false},
        {"B11 269 255", F::V55, {B(269, 255)}, false},
        {"B11 270 odd", F::V55, {B(270, 3)}, false},
        {"B11 entry byte 0 is 0", F::V55, {B(278, 0)}, false},
        {"B11 second entry byte 1 odd", F::V55, {B(286, 1)}, false},
        {"B11 entry beyond the count", F::V55, {B(277, 1), B(286, 1)}, true},
        {"B11 unchecked when 268 is 0", F::V55, {B(268, 0), B(269, 0)}, true},
        // B12
        {"B12 2572 18", F::V55, {L(2572, 18)}, false},
        {"B12 2604 2", F::V55, {L(2604, 2)}, false},
        {"B12 2580 2880", F::V55, {L(2580, 2880)}, false},
        {"B12 2584 2880", F::V55, {L(2584, 2880)}, false},
        {"B12 2580 not below 2584", F::V55, {L(2580, 2879)}, false},
        {"B12 unchecked when 2576 is 0", F::V55, {L(2576, 0), L(2580, 5000)}, true},
        // B13
        {"B13 7720 1", F::V55, {L(7720, 1)}, false},
        {"B13 7720 1441", F::V55, {L(7720, 1441)}, false},
        {"B13 unchecked when 7716 is 0", F::V55, {L(7716, 0), L(7720, 0)}, true},
        // B on other families
        {"B on 3.0", F::V30, {L(7824, 19)}, false},
        {"B on 4.5", F::V45, {B(8136, 3)}, false},
        // C
        {"C group MAC on 5.5", F::V55, {B(12, 0x03)}, false},
        {"C group MAC on 3.0", F::V30, {B(12, 0x03)}, false},
        {"C group MAC on 4.5", F::V45, {B(12, 0x03)}, false},
        {"C group MAC on a marker image", F::Marker55, {B(12, 0x03)}, false},
        {"C group MAC on 4.1", F::V41, {B(12, 0x03)}, true},
        {"C 244 4", F::V55, {B(244, 4)}, false},
        {"C 245 3", F::V55, {B(245, 3)}, false},
        {"C 246 3", F::V55, {B(246, 3)}, false},
        {"C 254 bits 4-5 of 2", F::V55, {B(254, 0x2F)}, false},
        {"C 254 bit 6", F::V55, {B(254, 0x40)}, false},
        {"C 254 bits 4-5 of 0", F::V55, {B(254, 0x0F)}, true},
        {"C 257 2", F::V55, {B(257, 2)}, false},
        {"C 257 unchecked when 256 is 0", F::V55, {B(256, 0), B(257, 9)}, true},
        {"C on a marker image", F::Marker55, {B(244, 4)}, false},
        // D
        {"D enable 2 on 5.5", F::V55, {B(kB5, 2)}, false},
        {"D enable 2 on 4.5", F::V45, {B(kB4, 2)}, false},
        {"D enable 2 on 4.4", F::V44, {B(kB4, 2)}, false},
        {"D not on 3.0", F::V30, {B(kB4, 2)}, true},
        {"D URL of 257 characters", F::V55, {Fill(kB5 + 1, 257, 'u')}, false},
        {"D URL of 256 characters", F::V55, {Fill(kB5 + 1, 256, 'u'), B(kB5 + 257, 0)}, true},
        {"D user name of 257 characters", F::V45, {Fill(kB4 + 260, 257, 'n')}, false},
        {"D password of 257 characters", F::V55, {Fill(kB5 + 517, 257, 'p')}, false},
        {"D sum 2561", F::V55, {W(kB5 + 788, 561)}, false},
        {"D sum 2561 on 4.5", F::V45, {W(kB4 + 788, 561)}, false},
        {"D URL on a marker image", F::Marker55, {Fill(kB5 + 1, 257, 'u')}, false},
        // E
        {"E first sum 11 on 5.5", F::V55, {B(kE5 + 22, 11)}, false},
        {"E second sum 11 on 5.5", F::V55, {B(kE5 + 229, 5)}, false},
        {"E first sum 11 on 4.5", F::V45, {B(kE4 + 22, 11)}, false},
        {"E not on 4.4", F::V44, {B(kE4 + 22, 11)}, true},
        // the test across sections
        {"10888 0x8000 with flag 0x1000 and 256, 257 both 1", F::V55, {W(10888, 0x8000), W(8084, 0x11F8)}, false},
        {"10888 0x8000 with flag 0x1000 and 257 0", F::V55, {W(10888, 0x8000), W(8084, 0x11F8), B(257, 0)}, true},
        // version 4.1 and 4.2 images carry no rules
        {"4.1 with A..E broken", F::V41, {L(7824, 0), B(244, 9), B(kB4, 7), B(kE4 + 22, 200)}, true},
    };
    // The table is built on the first call and kept until the program ends, so the reference stays
    // valid for the loop that walks it.
    return rows;
}

}  // namespace

// Establishes the baseline for the table: with no writes, every family must bind. If this test
// fails, look here first, because refusals in the row test then prove nothing.
TEST(PibValidator, TheFixtureOfEachFamilyBinds)
{
    for (Family f : {F::V30, F::V41, F::V44, F::V45, F::V55, F::Marker55}) {
        EXPECT_TRUE(Binds(f, {}, Name(f))) << "rich " << Name(f);
    }
    // These images skip Rich, so they show that the builder's plain contents pass too. 5.3, 5.6
    // and 6.0 have no family of their own and are covered only here. The first element spells out
    // std::pair so that the list type can be deduced; the other braces convert to it.
    for (auto [major, minor] : {std::pair{3, 0}, {4, 4}, {4, 5}, {5, 3}, {5, 6}, {6, 0}}) {
        CPib pib = pibfix::MakePib(PibBuilder(std::uint8_t(major), std::uint8_t(minor)).Build());
        CPibTranslator translator;
        EXPECT_NE(translator.BindPib(pib), nullptr) << "plain " << major << "." << minor;
    }
}

TEST(PibValidator, ValuesAtTheEdgeOfEachRange)
{
    for (const Row& row : Rows())
        EXPECT_EQ(Binds(row.family, row.writes, row.what), row.binds) << row.what << " (" << Name(row.family) << ")";
}

TEST(PibValidator, Versions41And42TakeAnyContents)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. The generator
    // is shared by both passes, so the second image continues the sequence and differs from the
    // first.
    std::mt19937 random(7);
    for (std::uint8_t minor : {1, 2}) {
        Bytes image(pibfix::kStandardSize);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        // The version has to be written after the random fill, which would otherwise overwrite it
        // and leave the image with an arbitrary version and possibly with content rules.
        image[0] = 4;
        image[1] = minor;
        bytes::StoreLE32(&image[32], 0);  // not an NVM container
        CPib pib = pibfix::MakePib(image);
        CPibTranslator translator;
        // The cast makes the message show a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_NE(translator.BindPib(pib), nullptr) << "4." << int(minor);
    }
}

TEST(PibValidator, TestsBeyondTheImageRefuseIt)
{
    // Sections reach offset 15889; a shorter image of a version with content rules is refused,
    // a 4.1 image of the same size is not.
    for (std::size_t size : {12u, 300u, 11000u, 15800u}) {
        // Starts from contents that bind at full length, so the missing tail is what causes the
        // refusal.
        const Bytes full = PibBuilder(5, 5).Rich().Build();
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        // Puts the shortened size into the 16-bit field at offset 4, so that this field agrees
        // with the buffer. Each size in the list fits in 16 bits.
        bytes::StoreLE16(&cut[4], static_cast<std::uint16_t>(size));
        CPib pib = pibfix::MakePib(cut);
        CPibTranslator translator;
        EXPECT_EQ(translator.BindPib(pib), nullptr) << size;
        // The comparison is with the shortened bytes, header change included: a refusal part way
        // through the rules must not leave a trace in the image.
        EXPECT_EQ(pibfix::ImageOf(pib), cut);

        Bytes old = PibBuilder(4, 1, size).Build();
        CPib oldPib = pibfix::MakePib(old);
        // Uses the translator that has just refused an image, so this also shows that a refusal
        // does not prevent later binds.
        EXPECT_NE(translator.BindPib(oldPib), nullptr) << "4.1 of " << size;
    }
    // The last byte the rules of a 5.x image read is 15889.
    const Bytes full = PibBuilder(5, 5).Rich().Build();
    // The limit comes from the second sum in block E: 15660 + 229 is 15889. A buffer of 15889
    // bytes ends at index 15888 and lacks that byte, while 15890 bytes just include it. A rule
    // that reads further must move both sizes.
    for (auto [size, binds] : {std::pair{15889u, false}, {15890u, true}}) {
        Bytes cut(full.begin(), full.begin() + size);
        CPib pib = pibfix::MakePib(cut);
        CPibTranslator translator;
        EXPECT_EQ(translator.BindPib(pib) != nullptr, binds) << size;
    }
}
