// The PIB field operations, per layout: what is written lands at the layout's offsets and
// reads back; refusals leave the image unchanged. The NID that SetNMK stores is checked
// against the HomePlug AV derivation computed here with OpenSSL directly.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <functional>
#include <string>

#include "Lorvane/PibTranslator.h"
#include "support/builders/PibBuilder.h"

using pibfix::Bytes;
using pibfix::PibBuilder;

namespace {

// One row of expected positions, and the parameter of the PibFields tests. The tests look at the
// image bytes through these offsets, so a setter and getter that agreed on a wrong place would
// still fail.
struct Layout {
    const char* name;
    std::uint8_t major;
    std::uint8_t minor;
    bool marker;
    // One byte that holds the key count. Without the marker the key follows at once, 10409 and
    // 10410; with it a byte lies between them, 266 and 268.
    std::size_t nvakCount;
    std::size_t nvakKey;
    std::size_t chipSignature;
    // Start of the TR-069 block: the enable byte, followed by the URL, user name and password at
    // fixed distances from it.
    std::size_t tr069;
    bool coupling;  // whether the coupling bytes are written
    // For the rows with coupling false these equal tr069 and tr069 + 1, which is why a coupling
    // write has to be refused there.
    std::size_t coupling1;
    std::size_t coupling2;
};

// Offsets written out for each layout; 16440 - 85 = 16355, 16440 - 53 = 16387.
const Layout kLayouts[] = {
    {"3.0", 3, 0, false, 10409, 10410, 16355, 11464, false, 11464, 11465},
    {"4.5", 4, 5, false, 10409, 10410, 16355, 11464, false, 11464, 11465},
    {"5.5", 5, 5, false, 10409, 10410, 16355, 11564, true, 11464, 11465},
    {"5.6", 5, 6, false, 10409, 10410, 16387, 11564, true, 11464, 11465},
    {"marker 5.5", 5, 5, true, 266, 268, 288, 11564, true, 5631, 5632},
    {"marker 4.5", 4, 5, true, 266, 268, 288, 11464, true, 5631, 5632},
};

// The marker rows need the container form, because the chip word that selects the marker layout
// comes from the version of the CPib and not from a plain image.
CPib MakeLayoutPib(const Layout& l)
{
    PibBuilder b(l.major, l.minor);
    return l.marker ? pibfix::MakePib(b.BuildMarkerContainer()) : pibfix::MakePib(b.Build());
}

// Makes a recognisable key. The steps of 17 wrap at 256, so Key(1) runs 1, 18, 35 and so on up to
// 1 + 255, which is stored as 0. The sixteen bytes differ from each other, and keys of different
// seeds differ at every position, so swapped or stale bytes show up.
CCEncryptionKey Key(std::uint8_t seed)
{
    std::array<std::uint8_t, 16> k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<std::uint8_t>(seed + 17 * i);
    return CCEncryptionKey(k);
}

// Copies count bytes out of the image; at + count must not pass the image's end.
Bytes Slice(const CPib& pib, std::size_t at, std::size_t count)
{
    const auto image = pib.PibImage();
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + count));
}

Bytes BytesOf(const CCEncryptionKey& k) { return Bytes(k.Bytes().begin(), k.Bytes().end()); }

// The HomePlug AV network identifier: SHA-256 applied five times starting from the NMK; the
// first six digest bytes, then the security level in bits 4-5 over the seventh byte's high
// nibble.
Bytes OracleNid(const Bytes& nmk, std::uint8_t level)
{
    // The first round hashes the 16 key bytes, the later rounds the 32-byte digest of the round
    // before.
    Bytes digest = nmk;
    for (int i = 0; i < 5; ++i) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // EXPECT is used because the fatal ASSERT macros return without a value and cannot stand
        // in a function that returns one.
        EXPECT_EQ(EVP_Digest(digest.data(), digest.size(), out, &length, EVP_sha256(), nullptr), 1);
        digest.assign(out, out + length);
    }
    Bytes nid(digest.begin(), digest.begin() + 6);
    // With level 0 and a seventh digest byte of 0x3A the result is 0x03; with level 1 it would be
    // 0x13.
    nid.push_back(static_cast<std::uint8_t>((level << 4) | (digest[6] >> 4)));
    return nid;
}

// Each test gets a fresh image of its layout, already bound. Calls go through m_Handle, while
// Image() and Raw() look at the same CPib behind the translator's back.
class PibFields : public ::testing::TestWithParam<Layout> {
protected:
    // If binding fails, the test body is skipped but TearDown still runs with the null handle,
    // which UnbindPib accepts with 0.
    void SetUp() override
    {
        m_Pib = MakeLayoutPib(GetParam());
        m_Handle = m_Translator.BindPib(m_Pib);
        ASSERT_NE(m_Handle, nullptr);
    }
    void TearDown() override { EXPECT_EQ(m_Translator.UnbindPib(m_Handle), 0); }

    // A copy, so it can be kept as the state before a call. Raw() instead points into the live
    // image and is used to plant bytes.
    Bytes Image() const { return pibfix::ImageOf(m_Pib); }
    std::uint8_t* Raw() { return m_Pib.GetPibImage(); }

    // Declared before the translator and so destroyed after it; the handle refers to this very
    // object, not to a copy.
    CPib m_Pib;
    CPibTranslator m_Translator;
    void* m_Handle = nullptr;
};

}  // namespace

TEST_P(PibFields, MacAddress)
{
    const CCMACAddress accepted(CMAC_ADDR("02:E3:D7:00:00:04"));
    ASSERT_EQ(m_Translator.SetMacAddress(m_Handle, accepted), 0);
    EXPECT_EQ(Slice(m_Pib, 12, 6), (Bytes{0x02, 0xE3, 0xD7, 0x00, 0x00, 0x04}));
    CCMACAddress read;
    ASSERT_EQ(m_Translator.GetMacAddress(m_Handle, read), 0);
    EXPECT_EQ(read, accepted);

    // The first address has the group bit set, the lowest bit of the first byte, and the second is
    // the broadcast address. The others are ordinary unicast addresses refused by value, and the
    // accepted one above, ending in 04, lies just past them.
    for (const char* refused : {"03:00:00:00:00:01", "FF:FF:FF:FF:FF:FF", "02:E3:D7:00:00:01", "02:E3:D7:00:00:02",
                                "02:E3:D7:00:00:03"}) {
        const Bytes before = Image();
        EXPECT_EQ(m_Translator.SetMacAddress(m_Handle, CCMACAddress(CMAC_ADDR(refused))), -1) << refused;
        EXPECT_EQ(Image(), before) << refused;
    }
}

TEST_P(PibFields, DakAndNmkWithItsNid)
{
    // The DAK starts at 18, directly behind the six bytes of the MAC address at 12.
    ASSERT_EQ(m_Translator.SetDAK(m_Handle, Key(1)), 0);
    EXPECT_EQ(Slice(m_Pib, 18, 16), BytesOf(Key(1)));
    CCEncryptionKey read;
    ASSERT_EQ(m_Translator.GetDAK(m_Handle, read), 0);
    EXPECT_EQ(read, Key(1));

    // A non-zero value is planted so that the clearing done by SetNMK can be seen.
    bytes::StoreLE32(Raw() + 7820, 0xA1B2C3D4);
    ASSERT_EQ(m_Translator.SetNMK(m_Handle, Key(2)), 0);
    EXPECT_EQ(Slice(m_Pib, 100, 16), BytesOf(Key(2)));
    // The NID takes seven bytes, 248 to 254, and is expected with security level 0.
    EXPECT_EQ(Slice(m_Pib, 248, 7), OracleNid(BytesOf(Key(2)), 0));
    EXPECT_EQ(bytes::LoadLE32(Raw() + 7820), 0u) << "a new NID clears the word at 7820";
    ASSERT_EQ(m_Translator.GetNMK(m_Handle, read), 0);
    EXPECT_EQ(read, Key(2));

    // The same NMK with its NID already stored changes nothing.
    bytes::StoreLE32(Raw() + 7820, 0x01020304);
    // The planted word surviving this call shows that nothing was rewritten; storing the same NID
    // again would otherwise look no different.
    ASSERT_EQ(m_Translator.SetNMK(m_Handle, Key(2)), 0);
    EXPECT_EQ(bytes::LoadLE32(Raw() + 7820), 0x01020304u);
    // The same NMK over a NID that does not match it rewrites the NID.
    Raw()[250] ^= 0xFF;
    // The flipped byte is the third of the stored NID. Comparing the NMK alone would miss the
    // damage, so the setter has to compare both before it skips the write.
    ASSERT_EQ(m_Translator.SetNMK(m_Handle, Key(2)), 0);
    EXPECT_EQ(Slice(m_Pib, 248, 7), OracleNid(BytesOf(Key(2)), 0));
    EXPECT_EQ(bytes::LoadLE32(Raw() + 7820), 0u);
}

TEST_P(PibFields, Nvak)
{
    const Layout& l = GetParam();
    ASSERT_EQ(m_Translator.SetNVAK(m_Handle, 2, Key(3)), 0);
    EXPECT_EQ(Image()[l.nvakCount], 2);
    EXPECT_EQ(Slice(m_Pib, l.nvakKey, 16), BytesOf(Key(3)));
    // Starts at a value other than the one expected, so the 2 below must come from the getter.
    unsigned char count = 0;
    CCEncryptionKey key;
    ASSERT_EQ(m_Translator.GetNVAK(m_Handle, count, key), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(key, Key(3));

    const Bytes before = Image();
    // A count of 4 is out of range, and neither the count nor the key may be written.
    EXPECT_EQ(m_Translator.SetNVAK(m_Handle, 4, Key(4)), -1);
    EXPECT_EQ(Image(), before);

    // Plants a byte outside count and key that a reset must clear as well: the gap at 267 with the
    // marker, the byte at 10820 without it.
    Raw()[l.marker ? 267 : 10820] = 0x55;
    // A count of 0 means no key: the key field is zeroed and the key passed in is not stored.
    ASSERT_EQ(m_Translator.SetNVAK(m_Handle, 0, Key(4)), 0);
    if (l.marker) {
        // The 18 bytes are the count at 266, the gap at 267 and the key from 268 to 283.
        EXPECT_EQ(Slice(m_Pib, 266, 18), Bytes(18, 0));
    } else {
        EXPECT_EQ(Image()[10409], 0);
        EXPECT_EQ(Slice(m_Pib, 10410, 16), Bytes(16, 0));
        EXPECT_EQ(Image()[10820], 0);
    }
}

TEST_P(PibFields, CCoSelectionAndNames)
{
    ASSERT_EQ(m_Translator.SetCCoSelection(m_Handle, EECCoModeSelect::tSelect(3)), 0);
    EXPECT_EQ(Image()[244], 3);
    EECCoModeSelect::tSelect mode{};
    ASSERT_EQ(m_Translator.GetCCoSelection(m_Handle, mode), 0);
    EXPECT_EQ(mode, EECCoModeSelect::tSelect(3));
    // 3 is stored above and 4 is refused, so the byte keeps its earlier value.
    EXPECT_EQ(m_Translator.SetCCoSelection(m_Handle, EECCoModeSelect::tSelect(4)), -1);
    EXPECT_EQ(Image()[244], 3);

    using Setter = std::int32_t (CPibTranslator::*)(void*, const char*);
    using Getter = std::int32_t (CPibTranslator::*)(void*, CCHFID&);
    // Each field is 64 bytes and ends where another tested field begins: 36 + 64 is the NMK at
    // 100, 116 + 64 the network name at 180, and 180 + 64 the CCo selection at 244. An overrun
    // would damage that neighbour.
    const struct {
        std::size_t at;
        Setter set;
        Getter get;
    } names[] = {
        {36, &CPibTranslator::SetManufacturerString, &CPibTranslator::GetManufacturerString},
        {116, &CPibTranslator::SetDeviceName, &CPibTranslator::GetDeviceName},
        {180, &CPibTranslator::SetNetworkName, &CPibTranslator::GetNetworkName},
    };
    const std::string seventy(70, 'x');
    for (const auto& n : names) {
        // Old content over the full width, so a setter that wrote only the text and one terminator
        // would leave visible letters behind.
        std::fill(Raw() + n.at, Raw() + n.at + 64, 'o');
        ASSERT_EQ((m_Translator.*n.set)(m_Handle, "Varrow"), 0);
        Bytes expected(64, 0);
        std::copy_n("Varrow", 6, expected.begin());
        EXPECT_EQ(Slice(m_Pib, n.at, 64), expected) << n.at;
        CCHFID hfid;
        ASSERT_EQ((m_Translator.*n.get)(m_Handle, hfid), 0);
        EXPECT_EQ(hfid.ToString(), "Varrow");

        // Changes the neighbouring byte for the time of the check. If it was zero it becomes 0x5A,
        // so a terminator written there would be noticed; the same exclusive-or afterwards puts it
        // back.
        Raw()[n.at + 64] ^= 0x5A;
        const std::uint8_t next = Image()[n.at + 64];
        // A text of 70 characters is cut to 64 and still succeeds, unlike the ACS texts, where one
        // that is too long is refused.
        ASSERT_EQ((m_Translator.*n.set)(m_Handle, seventy.c_str()), 0);
        EXPECT_EQ(Slice(m_Pib, n.at, 64), Bytes(64, 'x')) << "no terminator in a full field";
        EXPECT_EQ(Image()[n.at + 64], next) << "nothing beyond the field";
        Raw()[n.at + 64] ^= 0x5A;

        const Bytes before = Image();
        // An empty name is an error here and does not clear the field.
        EXPECT_EQ((m_Translator.*n.set)(m_Handle, ""), -1);
        EXPECT_EQ((m_Translator.*n.set)(m_Handle, nullptr), -1);
        EXPECT_EQ((m_Translator.*n.set)(nullptr, ""), -1);
        EXPECT_EQ(Image(), before);
    }
}

TEST_P(PibFields, ChipSignature)
{
    const Layout& l = GetParam();
    // Written straight into the image, since the test needs a known value there. The bytes are FC
    // FC 1C 00, and the offset may be odd, as 16355 is.
    bytes::StoreLE32(Raw() + l.chipSignature, 0x1CFCFC);
    std::uint32_t id = 0;
    ASSERT_EQ(m_Translator.GetChipSignatureId(m_Handle, id), 0);
    EXPECT_EQ(id, 0x1CFCFCu);
}

TEST_P(PibFields, Tr069EnableAndAcsTexts)
{
    const Layout& l = GetParam();
    const std::size_t b = l.tr069;
    ASSERT_EQ(m_Translator.SetTR069Enabled(m_Handle, true), 0);
    EXPECT_EQ(Image()[b], 1);
    bool enabled = false;
    ASSERT_EQ(m_Translator.GetTR069Enabled(m_Handle, enabled), 0);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(m_Translator.SetTR069Enabled(m_Handle, false), 0);
    EXPECT_EQ(Image()[b], 0);

    using Setter = std::int32_t (CPibTranslator::*)(void*, const char*);
    using Getter = std::int32_t (CPibTranslator::*)(void*, const char**);
    // Each text field is 257 bytes. With the block at 11564 the URL runs from 11565 to 11821, the
    // user name from 11824 to 12080 and the password starts at 12081, right behind the user name.
    const struct {
        std::size_t at;
        Setter set;
        Getter get;
    } texts[] = {
        {b + 1, &CPibTranslator::SetACSUrl, &CPibTranslator::GetACSUrl},
        {b + 260, &CPibTranslator::SetACSUserName, &CPibTranslator::GetACSUserName},
        {b + 517, &CPibTranslator::SetACSPassword, &CPibTranslator::GetACSPassword},
    };
    // 256 characters and the terminator fill the 257 bytes exactly; one character more leaves no
    // room for the terminator.
    const std::string longest(256, 'a');
    const std::string tooLong(257, 'b');
    for (const auto& t : texts) {
        ASSERT_EQ((m_Translator.*t.set)(m_Handle, longest.c_str()), 0);
        const char* read = nullptr;
        ASSERT_EQ((m_Translator.*t.get)(m_Handle, &read), 0);
        // The getter copies nothing, so the text it hands out changes with the next write to that
        // field and lives only as long as the image.
        EXPECT_EQ(read, reinterpret_cast<const char*>(Raw() + t.at)) << "points into the bound image";
        EXPECT_EQ(std::string(read), longest);

        // A shorter text clears what the longer one left behind.
        ASSERT_EQ((m_Translator.*t.set)(m_Handle, "short"), 0);
        Bytes expected(257, 0);
        std::copy_n("short", 5, expected.begin());
        EXPECT_EQ(Slice(m_Pib, t.at, 257), expected) << t.at;

        const Bytes before = Image();
        // Refused as a whole and not shortened, so the text stored before stays complete.
        EXPECT_EQ((m_Translator.*t.set)(m_Handle, tooLong.c_str()), -1);
        EXPECT_EQ((m_Translator.*t.set)(m_Handle, nullptr), -1);
        EXPECT_EQ(Image(), before);

        // A stored text without a terminator is refused and leaves the out-pointer alone.
        std::fill(Raw() + t.at, Raw() + t.at + 257, 'z');
        // The comparison below is between pointers, not texts, so it proves that the getter did
        // not assign the out-pointer at all.
        const char* untouched = "untouched";
        read = untouched;
        EXPECT_EQ((m_Translator.*t.get)(m_Handle, &read), -1);
        EXPECT_EQ(read, untouched);
        // An empty text is valid here and clears the field, which also removes the unterminated
        // bytes before the next field is tried.
        ASSERT_EQ((m_Translator.*t.set)(m_Handle, ""), 0);
    }
    // Each setter touches only its own field.
    ASSERT_EQ(m_Translator.SetACSUserName(m_Handle, "user"), 0);
    ASSERT_EQ(m_Translator.SetACSPassword(m_Handle, "secret"), 0);
    const char* user = nullptr;
    // Read after the password was stored, so it would show a password write that reached back into
    // the field before it.
    ASSERT_EQ(m_Translator.GetACSUserName(m_Handle, &user), 0);
    EXPECT_STREQ(user, "user");
}

TEST_P(PibFields, HardwareCoupling)
{
    const Layout& l = GetParam();
    if (!l.coupling) {
        // Here the coupling bytes are the TR-069 enable byte and the first URL byte.
        ASSERT_EQ(m_Translator.SetTR069Enabled(m_Handle, true), 0);
        // Together with the enable byte this leaves 1 and 'h' at 11464 and 11465, so a coupling
        // write that went through in spite of the refusal would change live settings.
        ASSERT_EQ(m_Translator.SetACSUrl(m_Handle, "https://acs"), 0);
        const Bytes before = Image();
        EXPECT_EQ(m_Translator.SetHwCouplingState(m_Handle, true, false), -1);
        EXPECT_EQ(Image(), before);
        return;
    }
    const struct {
        bool first;
        bool second;
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(m_Translator.SetHwCouplingState(m_Handle, c.first, c.second), 0);
        // Only the pair true, false gives 0; the other three give 1. The second byte holds this
        // value with the marker and its inverse without, so true, false stores 0 and 0 in a marker
        // image but 0 and 1 in any other.
        const std::uint8_t x = (!c.first || c.second) ? 1 : 0;
        EXPECT_EQ(Image()[l.coupling1], c.second ? 1 : 0);
        EXPECT_EQ(Image()[l.coupling2], l.marker ? x : 1 - x);
        // Starts as the opposite of the expected answer, so a getter that succeeds without writing
        // the result is caught.
        bool state = !(l.marker ? x : 1 - x);
        // The state read back is the second coupling byte alone; the first, which follows
        // c.second, does not enter into it.
        ASSERT_EQ(m_Translator.GetHwCouplingState(m_Handle, state), 0);
        EXPECT_EQ(state, (l.marker ? x : 1 - x) != 0);
    }
    // true, false: a marker image reads back false, any other image true.
    ASSERT_EQ(m_Translator.SetHwCouplingState(m_Handle, true, false), 0);
    bool state = false;
    ASSERT_EQ(m_Translator.GetHwCouplingState(m_Handle, state), 0);
    EXPECT_EQ(state, !l.marker);
}

TEST_P(PibFields, HostInterfaces)
{
    const Layout& l = GetParam();
    using Setter = std::int32_t (CPibTranslator::*)(void*, bool);
    const std::pair<std::size_t, Setter> interfaces[] = {
        {969, &CPibTranslator::HostInterface_Ethernet_SetInterfaceToEnabled},
        {970, &CPibTranslator::HostInterface_SpiSlave_SetInterfaceEnabled},
        {971, &CPibTranslator::HostInterface_Uart_SetInterfaceEnabled},
    };
    // Only the marker layouts have these switches. For the others the call must fail without
    // touching the image, and the loop goes on to the next interface.
    for (const auto& [at, set] : interfaces) {
        if (!l.marker) {
            const Bytes before = Image();
            EXPECT_EQ((m_Translator.*set)(m_Handle, true), -1);
            EXPECT_EQ(Image(), before);
            continue;
        }
        ASSERT_EQ((m_Translator.*set)(m_Handle, true), 0);
        EXPECT_EQ(Image()[at], 1);
        ASSERT_EQ((m_Translator.*set)(m_Handle, false), 0);
        EXPECT_EQ(Image()[at], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EachLayout, PibFields, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& layout) {
                             // Test names may hold only letters, digits and underscores, so
                             // "marker 5.5" becomes "marker_5_5". The rows have to stay distinct
                             // after this replacement.
                             std::string name = layout.param.name;
                             for (char& c : name)
                                 if (c == ' ' || c == '.')
                                     c = '_';
                             return name;
                         });

TEST(PibFieldsNid, KnownHomePlugAvVector)
{
    // The NMK of the pass phrase "HomePlugAV" and its published network identifier.
    const Bytes nmk = {0x50, 0xD3, 0xE4, 0x93, 0x3F, 0x85, 0x5B, 0x70, 0x40, 0x78, 0x4D, 0xF8, 0x15, 0xAA, 0x8D, 0xB7};
    // The last byte, 0x03, carries security level 0 in its upper half and the high nibble of the
    // seventh digest byte in its lower half.
    const Bytes nid = {0xB0, 0xF2, 0xE6, 0x95, 0x66, 0x6B, 0x03};
    // Checks the test's own derivation against a fixed answer first, since the NMK tests above
    // rely on it.
    EXPECT_EQ(OracleNid(nmk, 0), nid);

    CPib pib = pibfix::MakePib(PibBuilder(5, 5).Build());
    CPibTranslator translator;
    void* handle = translator.BindPib(pib);
    ASSERT_NE(handle, nullptr);
    // The key takes a span of fixed length, which a vector does not convert to by itself, hence
    // the explicit pointer and count.
    ASSERT_EQ(translator.SetNMK(handle, CCEncryptionKey(std::span<const std::uint8_t, 16>(nmk.data(), 16))), 0);
    EXPECT_EQ(Slice(pib, 248, 7), nid);
    EXPECT_EQ(translator.UnbindPib(handle), 0);
}

TEST(PibFieldsRefusals, UnknownHandlesAndFieldsBeyondTheImage)
{
    CPibTranslator translator;
    // The lambdas below capture these by reference, so they are shared by the whole table: GetDAK
    // fills key, and SetDAK then writes back what was read.
    CCMACAddress mac;
    CCEncryptionKey key;
    CCHFID hfid;
    unsigned char count = 0;
    EECCoModeSelect::tSelect mode{};
    std::uint32_t id = 0;
    bool flag = false;
    const char* text = nullptr;
    // Each operation with its result on a 300-byte 4.1 image, plain and with the marker layout:
    // a 4.1 image binds without content rules, and the fields beyond its end do not exist.
    const struct {
        // The two expected results differ only where the layouts place a field differently: the
        // NVAK ends at 283 with the marker and fits into 300 bytes, while 10409 lies far beyond
        // them.
        const char* name;
        std::function<std::int32_t(void*)> run;
        std::int32_t plain;
        std::int32_t marker;
    } operations[] = {
        {"GetMacAddress", [&](void* h) { return translator.GetMacAddress(h, mac); }, 0, 0},
        {"SetMacAddress", [&](void* h) { return translator.SetMacAddress(h, CCMACAddress(CMAC_ADDR("02:E3:D7:00:00:09"))); }, 0, 0},
        {"GetDAK", [&](void* h) { return translator.GetDAK(h, key); }, 0, 0},
        {"SetDAK", [&](void* h) { return translator.SetDAK(h, key); }, 0, 0},
        {"GetNMK", [&](void* h) { return translator.GetNMK(h, key); }, 0, 0},
        {"SetNMK (the word at 7820)", [&](void* h) { return translator.SetNMK(h, key); }, -1, -1},
        {"GetNVAK", [&](void* h) { return translator.GetNVAK(h, count, key); }, -1, 0},
        {"SetNVAK", [&](void* h) { return translator.SetNVAK(h, 1, key); }, -1, 0},
        {"GetCCoSelection", [&](void* h) { return translator.GetCCoSelection(h, mode); }, 0, 0},
        {"SetCCoSelection", [&](void* h) { return translator.SetCCoSelection(h, mode); }, 0, 0},
        {"GetManufacturerString", [&](void* h) { return translator.GetManufacturerString(h, hfid); }, 0, 0},
        {"GetDeviceName", [&](void* h) { return translator.GetDeviceName(h, hfid); }, 0, 0},
        {"GetNetworkName", [&](void* h) { return translator.GetNetworkName(h, hfid); }, 0, 0},
        {"SetManufacturerString", [&](void* h) { return translator.SetManufacturerString(h, "m"); }, 0, 0},
        {"SetDeviceName", [&](void* h) { return translator.SetDeviceName(h, "d"); }, 0, 0},
        {"SetNetworkName", [&](void* h) { return translator.SetNetworkName(h, "n"); }, 0, 0},
        {"GetChipSignatureId (300 - 85, or 288)", [&](void* h) { return translator.GetChipSignatureId(h, id); }, 0, 0},
        {"GetTR069Enabled", [&](void* h) { return translator.GetTR069Enabled(h, flag); }, -1, -1},
        {"SetTR069Enabled", [&](void* h) { return translator.SetTR069Enabled(h, true); }, -1, -1},
        {"GetACSUrl", [&](void* h) { return translator.GetACSUrl(h, &text); }, -1, -1},
        {"GetACSUserName", [&](void* h) { return translator.GetACSUserName(h, &text); }, -1, -1},
        {"GetACSPassword", [&](void* h) { return translator.GetACSPassword(h, &text); }, -1, -1},
        {"SetACSUrl", [&](void* h) { return translator.SetACSUrl(h, "u"); }, -1, -1},
        {"SetACSUserName", [&](void* h) { return translator.SetACSUserName(h, "u"); }, -1, -1},
        {"SetACSPassword", [&](void* h) { return translator.SetACSPassword(h, "p"); }, -1, -1},
        {"GetHwCouplingState", [&](void* h) { return translator.GetHwCouplingState(h, flag); }, -1, -1},
        {"SetHwCouplingState", [&](void* h) { return translator.SetHwCouplingState(h, true, true); }, -1, -1},
        {"Ethernet", [&](void* h) { return translator.HostInterface_Ethernet_SetInterfaceToEnabled(h, true); }, -1, -1},
        {"SPI slave", [&](void* h) { return translator.HostInterface_SpiSlave_SetInterfaceEnabled(h, true); }, -1, -1},
        {"UART", [&](void* h) { return translator.HostInterface_Uart_SetInterfaceEnabled(h, true); }, -1, -1},
        {"UpdateCheckSumForDownload", [&](void* h) { return translator.UpdateCheckSumForDownload(h); }, 0, 0},
    };
    // Its address is a valid, non-null pointer that no translator handed out.
    int notAHandle = 0;
    // Run before anything is bound, so success here could not come from a handle left over in the
    // table.
    for (const auto& op : operations) {
        EXPECT_EQ(op.run(nullptr), -1) << op.name;
        EXPECT_EQ(op.run(&notAHandle), -1) << op.name;
    }

    for (bool marker : {false, true}) {
        const Bytes small = PibBuilder(4, 1, 300).Build();
        // Both variants hold the same 300 bytes; only the chip word in the container's version
        // makes the second one use the marker layout.
        CPib pib = marker ? pibfix::MakePib(PibBuilder::Container(small, 4, 1, pibfix::kPx3520)) : pibfix::MakePib(small);
        void* handle = translator.BindPib(pib);
        ASSERT_NE(handle, nullptr);
        // The operations run in table order on one image, so what a successful setter wrote is
        // still there for the later ones.
        for (const auto& op : operations) {
            // Taken anew for each operation, because earlier setters may have changed the image
            // legitimately.
            const Bytes before = pibfix::ImageOf(pib);
            const std::int32_t result = op.run(handle);
            EXPECT_EQ(result, marker ? op.marker : op.plain) << op.name << (marker ? " (marker)" : " (plain)");
            // This matters for SetNMK: key and NID would fit into the image, but the word at 7820
            // does not, so nothing may be written before all the places are known to exist.
            if (result != 0) {
                EXPECT_EQ(pibfix::ImageOf(pib), before) << op.name << ": a refusal changed the image";
            }
        }
        EXPECT_EQ(translator.UnbindPib(handle), 0);
    }
}
