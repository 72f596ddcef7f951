/*
 * Decides whether the values in a parameter image lie in the ranges stated below, and records the
 * verdict in the accessor's valid flag. Most tests are constant data: Checks are grouped under
 * conditional Rules, and Rules and repeated Tables make up Sections; tests that do not fit this
 * form are plain functions. ValidatePib goes through ContentPasses, which picks the sections that
 * suit the layout and stops at the first failure. Image values are read through ByteView, and a
 * read past the end arrives as ByteRangeError, which counts as content out of range.
 */
#include "Lorvane/pib/PibValidator.h"

#include <cstring>
#include <limits>
#include <span>

namespace lorvane {
namespace {

// ---- The vocabulary of the range tables -------------------------------------------------

enum class Width : std::uint8_t { U8, S8, U16, U32 };

// A number in the image: `width` bytes at `offset` (relative to the offset the table is
// applied at), optionally narrowed to (value >> shift) & mask.
struct Field {
    Width width = Width::U8;
    std::uint32_t offset = 0;
    // Has an effect only together with a non-zero mask, because Read skips the narrowing when the
    // mask is 0.
    std::uint8_t shift = 0;
    std::uint32_t mask = 0;  // 0: the whole value
};

constexpr Field U8(std::uint32_t offset) { return {Width::U8, offset}; }
constexpr Field S8(std::uint32_t offset) { return {Width::S8, offset}; }
constexpr Field U16(std::uint32_t offset) { return {Width::U16, offset}; }
constexpr Field U32(std::uint32_t offset) { return {Width::U32, offset}; }
// Takes a whole-width field and returns a copy narrowed to some of its bits. Bits(U16(8106), 3, 7)
// picks bits 3 to 5: a stored 0x01A8 gives 0x35 after the shift and 5 after the mask.
constexpr Field Bits(Field f, std::uint8_t shift, std::uint32_t mask)
{
    f.shift = shift;
    f.mask = mask;
    return f;
}

// Also the distance between consecutive fields of a Check, so a count of 2 on a U32 at 8000 covers
// 8000 and 8004.
constexpr std::uint32_t WidthBytes(Width w)
{
    switch (w) {
    case Width::U8:
    case Width::S8: return 1;
    case Width::U16: return 2;
    case Width::U32: return 4;
    }
    return 1;
}

enum class Kind : std::uint8_t {
    InRange,        // each of `count` fields in [lo, hi]
    ZeroOrInRange,  // each 0 or in [lo, hi]
    NotEqual,       // each differs from lo
    SumAtMost,      // the `count` fields sum to at most hi
    HasNul,         // a zero byte among the `count` bytes
    AtMostField,    // field <= other
    BelowField,     // field < other
};

// One test on one field or a run of equal fields. The kind decides which members matter: NotEqual
// keeps its value in lo, SumAtMost uses only hi, and the two field comparisons use other and
// ignore lo, hi and count.
struct Check {
    Kind kind = Kind::InRange;
    Field field;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::uint32_t count = 1;  // consecutive fields of the field's width
    Field other;
};

// The largest value an unsigned field can hold. Bounds and values are 64-bit signed, so a full U32
// and a negative S8 compare correctly in the same code.
constexpr std::int64_t kAny = std::numeric_limits<std::uint32_t>::max();

constexpr Check In(Field f, std::int64_t lo, std::int64_t hi, std::uint32_t count = 1)
{
    return {Kind::InRange, f, lo, hi, count, {}};
}
constexpr Check AtMost(Field f, std::int64_t hi, std::uint32_t count = 1) { return In(f, 0, hi, count); }
// Turns the exclusive bound into the inclusive one that In expects: Below(f, 4) accepts 0 to 3.
constexpr Check Below(Field f, std::int64_t bound, std::uint32_t count = 1) { return In(f, 0, bound - 1, count); }
constexpr Check NotZero(Field f, std::uint32_t count = 1) { return In(f, 1, kAny, count); }
constexpr Check Zero(Field f, std::uint32_t count = 1) { return In(f, 0, 0, count); }
constexpr Check ZeroOr(Field f, std::int64_t lo, std::int64_t hi, std::uint32_t count = 1)
{
    return {Kind::ZeroOrInRange, f, lo, hi, count, {}};
}
constexpr Check NotEq(Field f, std::int64_t value, std::uint32_t count = 1)
{
    return {Kind::NotEqual, f, value, 0, count, {}};
}
// The count comes before the limit here, the reverse of In and AtMost; both are integers, so
// swapped arguments would still compile.
constexpr Check SumAtMost(Field f, std::uint32_t count, std::int64_t max) { return {Kind::SumAtMost, f, 0, max, count, {}}; }
constexpr Check Terminated(std::uint32_t offset, std::uint32_t size) { return {Kind::HasNul, U8(offset), 0, 0, size, {}}; }
constexpr Check FieldAtMost(Field f, Field other) { return {Kind::AtMostField, f, 0, 0, 1, other}; }
constexpr Check FieldBelow(Field f, Field other) { return {Kind::BelowField, f, 0, 0, 1, other}; }

enum class CondKind : std::uint8_t { Always, Equals, NotEquals, MaskSet, Below };

// Guards a rule, a table or a whole section. A default-constructed one always holds.
struct Condition {
    CondKind kind = CondKind::Always;
    Field field;
    std::int64_t value = 0;
};

constexpr Condition Always() { return {}; }
constexpr Condition When(Field f, std::int64_t value) { return {CondKind::Equals, f, value}; }
constexpr Condition WhenNot(Field f, std::int64_t value) { return {CondKind::NotEquals, f, value}; }
// Holds when at least one bit of the mask is set; it does not ask for all of them.
constexpr Condition WhenBits(Field f, std::int64_t mask) { return {CondKind::MaskSet, f, mask}; }
constexpr Condition WhenBelow(Field f, std::int64_t bound) { return {CondKind::Below, f, bound}; }

// Checks that apply when a condition holds.
struct Rule {
    Condition when;
    // A view, not a copy: the array it points to must outlive the rule, which the namespace-scope
    // constants below do.
    std::span<const Check> checks;
};

// A table of entries, each tested by the entry rules at its own start: either a counted
// table (the count in a field, at least `least` and at most `room`, else the image is
// refused) or a fixed number of records.
struct Table {
    Condition when;
    bool counted = true;
    Field count;
    std::uint32_t fixed = 0;
    std::int64_t least = 0;
    // Sized to the space the image has for the entries, so an accepted count keeps the walk inside
    // the table.
    std::uint32_t room = 0;
    // Relative to the section's base, like the count field; the entry rules' own offsets then
    // start from each entry.
    std::uint32_t first = 0;
    std::uint32_t stride = 0;
    std::span<const Rule> entry;
};

enum class Applies : std::uint8_t { Major5, NotMarker, Always, Tr069Block, BlockE };

struct Section {
    const char* name;
    Applies applies;
    std::size_t (*base)(const PibLayout&);  // null: the offsets are absolute
    Condition when;                         // the section is skipped unless it holds
    std::span<const Rule> rules;
    std::span<const Table> tables;
    bool (*structure)(const ByteView&);  // tests written out below; null when none
};

// ---- Evaluation --------------------------------------------------------------------------

std::int64_t Read(const ByteView& v, const Field& f, std::uint64_t base, std::uint32_t index = 0)
{
    // Computed in 64 bits so that base, offset and index cannot wrap before the view sees the
    // position. Index 2 of a U16 at 9961 with base 0 reads at 9965.
    const auto at = static_cast<std::size_t>(base + f.offset + std::uint64_t(index) * WidthBytes(f.width));
    std::int64_t value = 0;
    switch (f.width) {
    case Width::U8: value = v.U8(at); break;
    // The cast restores the sign: a stored 0xE2 becomes -30, which the -30 to 30 range in
    // kB5Entry24 accepts.
    case Width::S8: value = static_cast<std::int8_t>(v.U8(at)); break;
    case Width::U16: value = v.LE16(at); break;
    case Width::U32: value = v.LE32(at); break;
    }
    if (f.mask != 0)
        value = (value >> f.shift) & f.mask;
    return value;
}

// Reads the condition's field even when the guarded checks will be skipped, so a field past the
// image's end fails the validation instead of making the condition false.
bool Holds(const ByteView& v, const Condition& c, std::uint64_t base)
{
    switch (c.kind) {
    case CondKind::Always: return true;
    case CondKind::Equals: return Read(v, c.field, base) == c.value;
    case CondKind::NotEquals: return Read(v, c.field, base) != c.value;
    case CondKind::MaskSet: return (Read(v, c.field, base) & c.value) != 0;
    case CondKind::Below: return Read(v, c.field, base) < c.value;
    }
    // Reached only by a value outside the enumeration; a condition like that does not hold.
    return false;
}

bool Passes(const ByteView& v, const Check& c, std::uint64_t base)
{
    switch (c.kind) {
    case Kind::InRange:
    case Kind::ZeroOrInRange:
    case Kind::NotEqual:
        for (std::uint32_t i = 0; i < c.count; ++i) {
            const std::int64_t x = Read(v, c.field, base, i);
            const bool inRange = x >= c.lo && x <= c.hi;
            // All three kinds share the loop and differ only in this verdict. NotEqual compares
            // with lo and ignores the range result.
            const bool ok = c.kind == Kind::InRange         ? inRange
                            : c.kind == Kind::ZeroOrInRange ? (x == 0 || inRange)
                                                            : x != c.lo;
            if (!ok)
                return false;
        }
        return true;
    case Kind::SumAtMost: {
        // The sum is held in 64 bits, so the totals tested here cannot wrap: three U16 fields at
        // their maximum give 196605, well above the 2560 limit they are compared with.
        std::int64_t sum = 0;
        for (std::uint32_t i = 0; i < c.count; ++i)
            sum += Read(v, c.field, base, i);
        return sum <= c.hi;
    }
    case Kind::HasNul: {
        const auto text = v.Bytes(static_cast<std::size_t>(base + c.field.offset), c.count);
        // The search stops at the end of the field, so a zero byte that follows it does not count
        // as its terminator.
        return std::memchr(text.data(), 0, text.size()) != nullptr;
    }
    case Kind::AtMostField: return Read(v, c.field, base) <= Read(v, c.other, base);
    case Kind::BelowField: return Read(v, c.field, base) < Read(v, c.other, base);
    }
    return false;
}

bool Passes(const ByteView& v, std::span<const Check> checks, std::uint64_t base)
{
    for (const Check& c : checks)
        if (!Passes(v, c, base))
            return false;
    return true;
}

// A rule whose condition does not hold asks for nothing, and its checks' fields are not read.
// Several rules may hold at once, and then all of them must pass.
bool Passes(const ByteView& v, std::span<const Rule> rules, std::uint64_t base)
{
    for (const Rule& r : rules)
        if (Holds(v, r.when, base) && !Passes(v, r.checks, base))
            return false;
    return true;
}

// Applies the entry rules to each record at base + first + i * stride. For the table at 10436 with
// stride 24, record 2 starts at 10484.
bool Passes(const ByteView& v, const Table& t, std::uint64_t base)
{
    // An inactive table passes without its count being read, so a stale count behind a cleared
    // flag does no harm.
    if (!Holds(v, t.when, base))
        return true;
    std::int64_t count = t.fixed;
    if (t.counted) {
        count = Read(v, t.count, base);
        if (count < t.least || count > t.room)
            return false;  // a count beyond its table is never walked
    }
    for (std::int64_t i = 0; i < count; ++i)
        if (!Passes(v, t.entry, base + t.first + std::uint64_t(i) * t.stride))
            return false;
    return true;
}

// ---- Structural tests ---------------------------------------------------------------------

// Classifier rule (24 bytes): {u32 type; u32 operator; 16-byte value}.
bool IsFrameRule(const ByteView& v, std::size_t r)
{
    const std::uint32_t type = v.LE32(r);
    // The two value bytes are compared in the order they are stored. Type 226 counts as a frame
    // rule whatever its value.
    return type == 226 || (type == 227 && v.U8(r + 8) == 0x88 && v.U8(r + 9) == 0xE1);
}

// Tests the type and operator first, then the value by type. Apart from type 3, the value tests
// look at the first four of its 16 bytes as a little-endian number.
bool RulePasses(const ByteView& v, std::size_t r)
{
    const std::uint32_t type = v.LE32(r);
    const std::uint32_t op = v.LE32(r + 4);
    const std::uint32_t value = v.LE32(r + 8);
    if (op > 1)
        return false;
    if (!(type <= 15 || (type >= 224 && type <= 229)))
        return false;
    switch (type) {
    case 2: return value <= 7;
    // This value is stored high byte first, unlike the others: bytes 0F FF pass and bytes 10 00
    // fail.
    case 3: return v.BE16(r + 8) <= 0x0FFF;
    case 4:
    case 5:
    // The limit applies to the 32-bit word, so the three bytes after the first must be zero.
    case 8: return value <= 255;
    case 9: return value >= 1 && value <= 0xFFFFE;
    case 226: return value <= 0xFFFFFF;
    case 228: return op != 1 && value == 0;
    case 229: return value == 0;
    // The remaining known types, such as 0, 1, 224 and 227, accept any value.
    default: return true;
    }
}

// Parameter blocks of classifier entries, at the entry's start.
constexpr Check kEntryParams16[] = {
    In(U16(76), 1, 1), Below(U8(78), 4), Below(U8(79), 16), In(U16(80), 1, 9000), In(U32(82), 10000, 2000000),
};
// Used for actions 34 and 35; the offset counts from the entry's start, as in the block above.
constexpr Check kEntryParams34[] = {In(U16(76), 2, 2)};

// Classifier entry (100 bytes): {u8 action; u8 mode; u16 rule count; three rules; at +76 a
// parameter block}.
bool EntryPasses(const ByteView& v, std::size_t e)
{
    const std::uint8_t action = v.U8(e);
    const std::uint8_t mode = v.U8(e + 1);
    const std::uint16_t n = v.LE16(e + 2);
    const bool actionKnown = action <= 6 || action == 16 || (action >= 32 && action <= 35);
    if (!actionKnown || mode >= 3)
        return false;
    // Mode 2 must have no rules, while modes 0 and 1 need one to three. The limit of 3 also keeps
    // the loop in the rule slots, which run from +4 up to the parameter block at +76.
    if (n > 3 || (mode == 2 ? n != 0 : n < 1))
        return false;
    std::uint32_t frames = 0;
    bool vlanRule = false;
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::size_t r = e + 4 + 24u * i;
        if (!RulePasses(v, r))
            return false;
        const std::uint32_t type = v.LE32(r);
        if (action == 16 && (type == 224 || type == 225))
            return false;
        frames += IsFrameRule(v, r) ? 1 : 0;
        vlanRule = vlanRule || type == 9 || type == 10 || type == 11;
    }
    // Frame rules may appear only under action 5. The counts gathered in the loop drive this test
    // and the two after it.
    if (frames > 0 && action != 5)
        return false;
    // An entry made up solely of frame rules must use mode 1; this includes an entry with a single
    // rule.
    if (frames == n && n > 0 && mode != 1)
        return false;
    // Action 5 needs at least one frame rule. Together with the test above, this leaves two forms:
    // all frame rules in mode 1, or a mixture in mode 0. Two rules with one frame rule pass in
    // mode 0 and fail in mode 1.
    if (action == 5 && !(frames > 0 && (frames == n || mode == 0)))
        return false;
    if (vlanRule && action >= 32)
        return false;
    if (action == 16)
        return Passes(v, kEntryParams16, e);
    if (action == 34 || action == 35)
        return Passes(v, kEntryParams34, e);
    return true;
}

// Tagged rules at 560 (28 bytes: {u32 tag; rule}, room for 8) and classifier entries at 784
// (100 bytes, room for 16), counted by the u32 at 552 and 556.
bool ClassifierTablesPass(const ByteView& v)
{
    const std::uint32_t tagged = v.LE32(552);
    const std::uint32_t entries = v.LE32(556);
    // Both counts are bounded before either walk. Eight tagged rules of 28 bytes fill 560 to 783,
    // right up to the first entry, and sixteen entries end at 2383.
    if (tagged > 8 || entries > 16)
        return false;
    for (std::uint32_t i = 0; i < tagged; ++i) {
        const std::size_t at = 560 + 28u * i;
        const std::uint32_t tag = v.LE32(at);
        // The rule starts after the 4-byte tag. Tag 5 and frame rules go together both ways: tag 5
        // requires one, and no other tag may carry one.
        if (!RulePasses(v, at + 4) || tag >= 16 || (tag == 5) != IsFrameRule(v, at + 4))
            return false;
    }
    for (std::uint32_t i = 0; i < entries; ++i)
        if (!EntryPasses(v, 784 + 100u * i))
            return false;
    return true;
}

// A selected pair (u32 at 10427, u32 at 10431) other than (0, 0) must be the first two words
// of one of the 24-byte entries at 10436.
bool SelectedPairListed(const ByteView& v)
{
    // The pair matters only when this byte is 1, the same condition that activates the 24-byte
    // table in kB5Tables.
    if (v.U8(10426) != 1)
        return true;
    const std::uint32_t a = v.LE32(10427);
    const std::uint32_t b = v.LE32(10431);
    if (a == 0 && b == 0)
        return true;
    const std::uint8_t count = v.U8(10435);
    // Keeps the search inside the 16 slots without relying on the table walk, which applies the
    // same limit earlier in the section.
    if (count > 16)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 10436 + 24u * i;
        if (v.LE32(e) == a && v.LE32(e + 4) == b)
            return true;
    }
    return false;
}

// One of the two rule sets at 10938 and 11144: up to 3 groups of 68 bytes, each with up to 3
// items of 20 bytes {u32 kind; value} and its item count at +60.
bool RuleSetPasses(const ByteView& v, std::size_t groupsAt, std::size_t countAt, bool firstSet)
{
    const std::uint16_t groups = v.LE16(countAt);
    // Three groups of 68 bytes end exactly at the count field: 10938 + 204 = 11142 for the first
    // set and 11144 + 204 = 11348 for the second.
    if (groups > 3)
        return false;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::size_t group = groupsAt + 68u * g;
        const std::uint32_t items = v.LE32(group + 60);
        if (items > 3)
            return false;
        for (std::uint32_t i = 0; i < items; ++i) {
            const std::size_t item = group + 20u * i;
            const std::size_t value = item + 4;
            // The kind decides how wide the value is: one byte for kind 1, two for kind 2 and four
            // for 0x20000.
            switch (v.LE32(item)) {
            case 1:
                if (v.U8(value) > 11)
                    return false;
                break;
            case 2:
                if (v.LE16(value) == 0)
                    return false;
                break;
            case 4:
            case 8:
            case 16:
            case 32:
            // These kinds are accepted with any value; a kind not listed in the switch is refused.
            case 64: break;
            case 0x20000:
                // Only the first set may hold this kind, so the same item is refused at 11144.
                if (!firstSet || v.LE32(value) == 0)
                    return false;
                break;
            default: return false;
            }
        }
    }
    return true;
}

// Kind 0 switches the whole block off, and nothing after it is read. Otherwise the period, an
// optional byte limit and both rule sets must pass.
bool Block10888Passes(const ByteView& v)
{
    const std::uint16_t kind = v.LE16(10888);
    if (kind == 0)
        return true;
    const std::uint32_t p = v.LE32(10890);
    // Multiplied in 64 bits because p can be any 32-bit value. With p = 150 the word at 11354 may
    // be at most 14999, as 15000 is not below the product.
    if (p == 0 || std::uint64_t(p) * 100 <= v.LE32(11354))
        return false;
    // 30 and 150 are accepted for every non-zero kind; other values up to 144000 need kind 0x0800
    // and a non-zero byte at 11363.
    if (!(p == 30 || p == 150 || (kind == 0x0800 && v.U8(11363) != 0 && p <= 144000)))
        return false;
    if ((kind == 0x8000 || kind == 0x0800) && v.U8(10898) != 0 && v.U8(10899) > 11)
        return false;
    return RuleSetPasses(v, 10938, 11142, true) && RuleSetPasses(v, 11144, 11348, false);
}

// The u32 at 9992 and 9996 are both 0, or both set with the first below the second.
bool Pair9992Passes(const ByteView& v)
{
    // Equal non-zero values fail, and so does a pair with just one zero.
    const std::uint32_t from = v.LE32(9992);
    const std::uint32_t to = v.LE32(9996);
    return (from == 0 && to == 0) || (from != 0 && to != 0 && from < to);
}

// ---- The sections -------------------------------------------------------------------------

constexpr Check kA[] = {
    Below(U32(11468), 4096),        In(U32(11480), 5, 100),   In(U32(11484), 1, 700),
    In(U32(11496), 100, 600000),    In(U32(11504), 100, 600000), In(U32(11512), 1, 600),
    In(U32(11520), 100, 120000),    In(U32(11528), 1, 600),   In(U32(11532), 10, 50),
};
constexpr Rule kARules[] = {{Always(), kA}};

constexpr Check kB1[] = {In(U32(7824), 20, 180)};
// Equal bytes are allowed here, and the order matters only while the byte at 7828 is 1.
constexpr Check kB1Order[] = {FieldAtMost(U8(7829), U8(7830))};
constexpr Rule kB1Rules[] = {{Always(), kB1}, {When(U8(7828), 1), kB1Order}};

constexpr Check kB2[] = {AtMost(U8(11401), 1)};
constexpr Check kB2On[] = {In(U16(11408), 10, 2000), In(U16(11410), 46, 1500)};
constexpr Rule kB2Rules[] = {{Always(), kB2}, {When(U8(11401), 1), kB2On}};
// Line settings {u32 baud; u8 data bits; u8; u8 stop bits; u8} at 11420, 11432 and 11444.
constexpr Check kLineSettings[] = {
    In(U32(0), 300, 921600), In(U8(4), 7, 8), AtMost(U8(5), 2), In(U8(6), 1, 2), AtMost(U8(7), 1),
};
constexpr Rule kLineSettingsRules[] = {{Always(), kLineSettings}};
// Not counted, so the fixed 3 sets the number of records, and least and room play no part. The
// rules cover the first 8 of each record's 12 bytes.
constexpr Table kB2Tables[] = {{Always(), false, {}, 3, 0, 0, 11420, 12, kLineSettingsRules}};

constexpr Check kB3[] = {
    Below(U32(7992), 13), ZeroOr(U32(8000), 0x10000, 0x1000000, 2), Below(U32(8008), 16),
    Below(U8(8012), 4),   AtMost(U8(8046), 3),
};
constexpr Check kB3When8012[] = {In(U32(8013), 2453, 10027)};
// The four bytes from 8022 share one total of 100, while 8048 and 8049 are each limited on their
// own.
constexpr Check kB3When8021[] = {SumAtMost(U8(8022), 4, 100), AtMost(U8(8048), 100), AtMost(U8(8049), 100)};
constexpr Check kB3When8026[] = {
    In(U8(8027), 1, 100), In(U32(8034), 500, 14400000), In(U32(8030), 1000, 14400000), In(U32(8038), 1000, 14400000),
};
// The byte at 8026 is tested by mask, so any of its low four bits turns on the whole last group;
// the flags at 8012 and 8021 must equal 1.
constexpr Rule kB3Rules[] = {
    {Always(), kB3}, {When(U8(8012), 1), kB3When8012}, {When(U8(8021), 1), kB3When8021}, {WhenBits(U8(8026), 0x0F), kB3When8026},
};

constexpr Check kB4[] = {Below(U8(524), 4, 4), In(U32(528), 10000, 65000000, 4), AtMost(U8(2384), 8)};
constexpr Rule kB4Rules[] = {{Always(), kB4}};

constexpr Check kB5[] = {AtMost(U8(10248), 32), AtMost(U8(10409), 3)};
// While the byte at 10409 is 0, the sixteen bytes after it must all be zero.
constexpr Check kB5NoNvak[] = {Zero(U8(10410), 16), NotEq(U8(10820), 1)};
constexpr Rule kB5Rules[] = {{Always(), kB5}, {When(U8(10409), 0), kB5NoNvak}};
constexpr Check kB5Entry5[] = {AtMost(U8(3), 32), AtMost(U8(4), 1)};
constexpr Rule kB5Entry5Rules[] = {{Always(), kB5Entry5}};
constexpr Check kB5Entry24[] = {ZeroOr(U16(8), 2453, 10027), In(S8(10), -30, 30), AtMost(U8(16), 32)};
constexpr Rule kB5Entry24Rules[] = {{Always(), kB5Entry24}};
// Each room matches the space up to the next tested byte: 10249 + 32 * 5 = 10409 and 10436 + 16 *
// 24 = 10820. The second table also needs at least one entry when it is active.
constexpr Table kB5Tables[] = {
    {Always(), true, U8(10248), 0, 0, 32, 10249, 5, kB5Entry5Rules},
    {When(U8(10426), 1), true, U8(10435), 0, 1, 16, 10436, 24, kB5Entry24Rules},
};

constexpr Check kB7[] = {In(U32(8080), 300000, 2000000)};
constexpr Check kB7F08[] = {NotZero(U32(8086), 2)};
constexpr Check kB7F10[] = {NotZero(U32(8094))};
constexpr Check kB7F20[] = {NotZero(U32(8098), 2)};
// Four consecutive U16 words each pack four 3-bit values at bits 0, 3, 6 and 9. Each value may be
// 0 to 5; bits 12 to 15 are not tested.
constexpr Check kB7F40[] = {
    Below(Bits(U16(8106), 0, 7), 6, 4), Below(Bits(U16(8106), 3, 7), 6, 4),
    Below(Bits(U16(8106), 6, 7), 6, 4), Below(Bits(U16(8106), 9, 7), 6, 4),
};
// Both bytes share a total of 100: 60 and 40 pass, 60 and 41 fail.
constexpr Check kB7F80[] = {AtMost(U8(8123), 100, 2), SumAtMost(U8(8123), 2, 100)};
constexpr Check kB7F100[] = {NotZero(U8(8118), 3)};
// The flag bits at 8084 are independent: each set bit adds its own checks, and a clear bit leaves
// its fields untested.
constexpr Rule kB7Rules[] = {
    {Always(), kB7},
    {WhenBits(U16(8084), 0x0008), kB7F08},
    {WhenBits(U16(8084), 0x0010), kB7F10},
    {WhenBits(U16(8084), 0x0020), kB7F20},
    {WhenBits(U16(8084), 0x0040), kB7F40},
    {WhenBits(U16(8084), 0x0080), kB7F80},
    {WhenBits(U16(8084), 0x0100), kB7F100},
};

constexpr Check kB8[] = {Below(U8(8136), 3), Below(U8(8157), 66), AtMost(U32(8163), 3)};
constexpr Check kB8Mode0[] = {NotEq(U8(8137), 1, 4), Zero(U8(8141), 16)};
constexpr Check kB8Mode1[] = {NotZero(U8(8137), 3)};
constexpr Check kB8Window[] = {In(U16(8159), 4, 1440, 2)};
// Mode 2 passes the first rule but has no checks of its own. The window depends on the byte at
// 8158, not on the mode.
constexpr Rule kB8Rules[] = {
    {Always(), kB8}, {When(U8(8136), 0), kB8Mode0}, {When(U8(8136), 1), kB8Mode1}, {When(U8(8158), 1), kB8Window},
};

constexpr Check kB9[] = {In(U32(7966), 100, 1000)};
constexpr Rule kB9Rules[] = {{When(U32(7962), 1), kB9}};

// The byte at 9981 must be strictly below the one at 9982, so equal values fail.
constexpr Check kB10[] = {
    AtMost(U8(8205), 40), AtMost(U8(9406), 50), AtMost(U8(9957), 12),   AtMost(U8(9958), 12, 3),
    Below(U16(9961), 4096, 3), FieldBelow(U8(9981), U8(9982)), In(U8(9987), 20, 60), In(U8(9988), 5, 20),
    In(U8(9989), 5, 10),
};
constexpr Check kB10Block29[] = {
    In(U16(10023), 100, 15000, 2),       In(U16(10027), 20000, 60000), ZeroOr(U32(10031), 20000, 180000, 2),
    ZeroOr(U16(10039), 20000, 60000, 2), NotZero(U8(10029)),
};
constexpr Check kB10Block55[] = {In(U16(10051), 100, 15000, 2), NotZero(U8(10055))};
constexpr Check kB10Block77[] = {In(U16(10073), 100, 15000, 2), NotZero(U8(10077))};
constexpr Check kB10Block99[] = {In(U16(10095), 100, 15000, 2), NotZero(U8(10099)), AtMost(U8(10101), 1)};
constexpr Check kB10Block128[] = {
    In(U16(10124), 100, 15000, 2), NotZero(U8(10128)), AtMost(U8(10130), 1), AtMost(U8(10137), 7), AtMost(U8(10138), 2),
};
// Each block is switched on by a 16-bit field, and the block then requires that field's low byte
// to be non-zero. A value of 0x0100 therefore switches the block on and fails it.
constexpr Rule kB10Rules[] = {
    {Always(), kB10},
    {WhenNot(U16(10029), 0), kB10Block29},
    {WhenNot(U16(10055), 0), kB10Block55},
    {WhenNot(U16(10077), 0), kB10Block77},
    {WhenNot(U16(10099), 0), kB10Block99},
    {WhenNot(U16(10128), 0), kB10Block128},
};
constexpr Check kB10Entry30[] = {Below(U8(0), 40), AtMost(U8(1), 6)};
constexpr Rule kB10Entry30Rules[] = {{Always(), kB10Entry30}};
constexpr Check kB10Entry11[] = {Below(U8(0), 36)};
// The three bytes may go up to 40, but the first may not be exactly 40, which limits it to 39.
constexpr Check kB10Entry11Levels[] = {AtMost(U8(2), 40, 3), NotEq(U8(2), 40)};
constexpr Rule kB10Entry11Rules[] = {{Always(), kB10Entry11}, {WhenBelow(U8(1), 36), kB10Entry11Levels}};
// The tables end where the next fields begin: 8206 + 40 * 30 = 9406, which holds the second count,
// and 9407 + 50 * 11 = 9957.
constexpr Table kB10Tables[] = {
    {Always(), true, U8(8205), 0, 0, 40, 8206, 30, kB10Entry30Rules},
    {Always(), true, U8(9406), 0, 0, 50, 9407, 11, kB10Entry11Rules},
};

constexpr Check kB11[] = {In(U8(269), 1, 254), Zero(Bits(U8(270), 0, 1))};
constexpr Rule kB11Rules[] = {{When(U8(268), 1), kB11}};
constexpr Check kB11Entry[] = {In(U8(0), 1, 254), Zero(Bits(U8(1), 0, 1))};
constexpr Rule kB11EntryRules[] = {{Always(), kB11Entry}};
// The count is a single byte, so a room of 255 admits every value it can hold.
constexpr Table kB11Tables[] = {{When(U8(268), 1), true, U8(277), 0, 0, 255, 278, 7, kB11EntryRules}};

// The image's place in memory does not matter here: every value is read byte by byte.
constexpr Check kB12[] = {AtMost(U32(2572), 17), AtMost(U32(2604), 1)};
// Both words must be below 2880 and the first strictly below the second, so a range that wraps
// round or is empty fails.
constexpr Check kB12Range[] = {Below(U32(2580), 2880, 2), FieldBelow(U32(2580), U32(2584))};
constexpr Rule kB12Rules[] = {{Always(), kB12}, {WhenNot(U32(2576), 0), kB12Range}};

constexpr Check kB13[] = {In(U32(7720), 2, 1440)};
constexpr Rule kB13Rules[] = {{When(U32(7716), 1), kB13}};

// The two tests on the byte at 254 split its upper half: bits 4 and 5 may hold 0 or 1, and bits 6
// and 7 must be clear. 0x1F passes; 0x20 and 0x40 fail.
constexpr Check kC[] = {
    Zero(Bits(U8(12), 0, 1)),      Below(U8(244), 4), Below(U8(245), 3, 2),
    AtMost(Bits(U8(254), 4, 3), 1), Zero(Bits(U8(254), 6, 3)),
};
constexpr Check kCLink[] = {Below(U8(257), 2)};
constexpr Rule kCRules[] = {{Always(), kC}, {When(U8(256), 1), kCLink}};

// At the TR-069 block's base.
constexpr Check kD[] = {
    AtMost(U8(0), 1),
    Terminated(pib::kAcsUrl, pib::kAcsFieldSize),
    Terminated(pib::kAcsUserName, pib::kAcsFieldSize),
    Terminated(pib::kAcsPassword, pib::kAcsFieldSize),
    SumAtMost(U16(784), 3, 2560),
};
constexpr Rule kDRules[] = {{Always(), kD}};

// Both offsets count from the base that BlockEBase returns, and each covers four consecutive
// bytes.
constexpr Check kE[] = {SumAtMost(U8(22), 4, 10), SumAtMost(U8(226), 4, 10)};
constexpr Rule kERules[] = {{Always(), kE}};

// Wraps the member function so that it fits the plain function pointer in Section.
std::size_t Tr069Base(const PibLayout& layout) { return layout.Tr069Base(); }
std::size_t BlockEBase(const PibLayout& layout) { return layout.Major5() ? 15660 : 15560; }

// Only D and E have a base; the others use absolute offsets. The condition on B10 covers its
// tables and Pair9992Passes as well as its rules.
constexpr Section kSections[] = {
    {"A", Applies::Major5, nullptr, Always(), kARules, {}, nullptr},
    {"B1", Applies::NotMarker, nullptr, Always(), kB1Rules, {}, nullptr},
    {"B2", Applies::NotMarker, nullptr, Always(), kB2Rules, kB2Tables, nullptr},
    {"B3", Applies::NotMarker, nullptr, Always(), kB3Rules, {}, nullptr},
    {"B4", Applies::NotMarker, nullptr, Always(), kB4Rules, {}, ClassifierTablesPass},
    {"B5", Applies::NotMarker, nullptr, Always(), kB5Rules, kB5Tables, SelectedPairListed},
    {"B6", Applies::NotMarker, nullptr, Always(), {}, {}, Block10888Passes},
    {"B7", Applies::NotMarker, nullptr, Always(), kB7Rules, {}, nullptr},
    {"B8", Applies::NotMarker, nullptr, Always(), kB8Rules, {}, nullptr},
    {"B9", Applies::NotMarker, nullptr, Always(), kB9Rules, {}, nullptr},
    {"B10", Applies::NotMarker, nullptr, When(U8(8200), 192), kB10Rules, kB10Tables, Pair9992Passes},
    {"B11", Applies::NotMarker, nullptr, Always(), kB11Rules, kB11Tables, nullptr},
    {"B12", Applies::NotMarker, nullptr, Always(), kB12Rules, {}, nullptr},
    {"B13", Applies::NotMarker, nullptr, Always(), kB13Rules, {}, nullptr},
    {"C", Applies::Always, nullptr, Always(), kCRules, {}, nullptr},
    {"D", Applies::Tr069Block, Tr069Base, Always(), kDRules, {}, nullptr},
    {"E", Applies::BlockE, BlockEBase, Always(), kERules, {}, nullptr},
};

bool Applicable(Applies applies, const PibLayout& layout)
{
    switch (applies) {
    case Applies::Major5: return layout.Major5();
    case Applies::NotMarker: return !layout.marker;
    case Applies::Always: return true;
    // Major and minor are tested separately, so 4.4 and 5.4 have this block but 5.3 does not.
    // Block E needs one minor version more.
    case Applies::Tr069Block: return layout.major >= 4 && layout.minor > 3;
    case Applies::BlockE: return layout.major >= 4 && layout.minor > 4;
    }
    return false;
}

// The order matters: the condition comes first, because a section that is off must not have its
// other fields read, and the structural test runs after the rules and tables have passed.
bool SectionPasses(const ByteView& v, const Section& s, const PibLayout& layout)
{
    const std::uint64_t base = s.base ? s.base(layout) : 0;
    if (!Holds(v, s.when, base))
        return true;
    if (!Passes(v, s.rules, base))
        return false;
    for (const Table& t : s.tables)
        if (!Passes(v, t, base))
            return false;
    // Receives no base, so the structural functions work with absolute offsets and suit only
    // sections without one.
    return !s.structure || s.structure(v);
}

bool ContentPasses(const ByteView& v, const PibLayout& layout)
{
    // Versions 4.1 and 4.2 carry no content the firmware checks.
    if (layout.major == 4 && (layout.minor == 1 || layout.minor == 2))
        return true;
    for (const Section& s : kSections)
        if (Applicable(s.applies, layout) && !SectionPasses(v, s, layout))
            return false;
    // The one test across sections: kind 0x8000 at 10888 with flag 0x1000 at 8084 and bytes 256
    // and 257 both 1.
    if (!layout.marker && v.LE16(10888) == 0x8000 && (v.LE16(8084) & 0x1000) != 0 && v.U8(256) == 1 &&
        v.U8(257) == 1)
        return false;
    return true;
}

}  // namespace

// Returns the PibResult as an integer and leaves the same verdict in accessor.valid. The layout
// must already describe the image, because it decides which sections are tested.
std::int32_t ValidatePib(CPibAccessor& accessor)
{
    // Cleared before anything else, so each early return leaves the image marked invalid, even if
    // an earlier call had accepted it.
    accessor.valid = false;
    if (!accessor.image || accessor.length == 0)
        return static_cast<std::int32_t>(PibResult::NoImage);
    try {
        if (!ContentPasses(accessor.View(), accessor.layout))
            return static_cast<std::int32_t>(PibResult::ContentOutOfRange);
    } catch (const ByteRangeError&) {
        // A test beyond the image's end.
        return static_cast<std::int32_t>(PibResult::ContentOutOfRange);
    }
    // Reached only when every applicable test has passed and no read went beyond the image.
    accessor.valid = true;
    return static_cast<std::int32_t>(PibResult::Done);
}

}  // namespace lorvane
