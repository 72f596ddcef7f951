// The device emulator's core, fed with request frames written byte by byte from the
// message tables; the answers are checked at their wire offsets.

#include <gtest/gtest.h>

#include <string_view>

#include "common/images/Checksum.h"
#include "common/values/ByteCodec.h"
#include "emulator/DeviceEmulator.h"
#include "support/builders/NvmBuilder.h"
#include "support/clock/FakeClock.h"

using namespace emulator;
using namespace std::chrono_literals;

namespace {

// The first octet 02 has its lowest bit clear, which makes all four unicast addresses; AddDevice
// throws for a broadcast one. kStation sends the requests, kGn and kDut are given to devices, and
// kNewMac is mostly the address inside a PIB image, so an answer from it shows that the device has
// taken that PIB over.
const CMAC_ADDR kStation(std::string_view("02:00:00:00:00:aa"));
const CMAC_ADDR kGn(std::string_view("02:e3:d7:10:00:01"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:10:00:02"));
const CMAC_ADDR kNewMac(std::string_view("02:e3:d7:10:12:34"));

// A request message: MMV, MMTYPE (little-endian), OUI 02 E3 D7, then `body` zero bytes.
Bytes Request(std::uint16_t mmType, std::size_t body = 0)
{
    // `body` counts the bytes behind the OUI, so the first body byte is at offset 6 and a builder
    // that needs fields up to offset 17 asks for 12. Zero filling lets the builders leave reserved
    // fields alone.
    Bytes m(6 + body, 0);
    m[0] = 0;
    // Low byte first: 0xA020 goes out as 20 A0. The EtherType in Frame has the opposite order.
    m[1] = std::uint8_t(mmType);
    m[2] = std::uint8_t(mmType >> 8);
    m[3] = 0x02, m[4] = 0xE3, m[5] = 0xD7;
    return m;
}

// The network-information request: MMV 1, FMI 0, OUI at 5, one zero body byte.
Bytes NwInfoRequest()
{
    // Request cannot build this one, since it puts MMV 0 in front and the OUI at offset 3. Here
    // the type bytes 38 A0 are followed by two FMI bytes, which push the OUI back to 5.
    return Bytes{0x01, 0x38, 0xA0, 0x00, 0x00, 0x02, 0xE3, 0xD7, 0x00};
}

// An Ethernet frame from the station, padded to 60 bytes as the station's adapter sends it.
Bytes Frame(const CMAC_ADDR& dst, const Bytes& message, std::uint16_t etherType = 0x88E1,
            const CMAC_ADDR& src = kStation)
{
    // The Ethernet header takes 14 bytes, so messages of up to 46 bytes get zero padding. A bare
    // six-byte request makes 20 bytes and is followed by 40 zeros; a test that wants a request to
    // be too short has to reckon with this padding.
    Bytes f(std::max<std::size_t>(60, 14 + message.size()), 0);
    std::copy(dst.data(), dst.data() + 6, f.begin());
    std::copy(src.data(), src.data() + 6, f.begin() + 6);
    // The EtherType is big-endian on the wire: 0x88E1 becomes 88 E1.
    f[12] = std::uint8_t(etherType >> 8);
    f[13] = std::uint8_t(etherType);
    std::copy(message.begin(), message.end(), f.begin() + 14);
    return f;
}

// Owns the answer, while msg() is a view into `frame` without the 14-byte Ethernet header. Offsets
// in the tests therefore count from the MMV byte, and a Reply has to outlive a view that is kept
// in a variable.
struct Reply {
    Bytes frame;
    ByteView msg() const { return ByteView(frame).From(14); }
    CMAC_ADDR dst() const { return CMAC_ADDR(frame.data()); }
    CMAC_ADDR src() const { return CMAC_ADDR(frame.data() + 6); }
};

// GoogleTest builds a new fixture for each test, so the clock, the devices and their fault knobs
// start afresh. Time moves when a test calls clock.Advance, which lets silences of seconds or
// hours be checked to the millisecond without waiting.
class EmulatorTest : public ::testing::Test {
protected:
    EmulatorTest() : emu(clock) {}

    // The returned reference is the device inside the emulator. Tests change its config, state and
    // faults through it while it runs, and some keep it while further devices are added, so
    // AddDevice must not move the existing ones.
    EmulatedDevice& Add(const CMAC_ADDR& mac, bool local = false)
    {
        DeviceConfig c;
        c.mac = mac;
        c.answersLocalAddress = local;
        return emu.AddDevice(c);
    }

    // Gives back what the emulator answers at once: nothing for an ignored request, several frames
    // for a broadcast or the duplicates knob. Delayed answers do not show up here; they are
    // fetched with TakeDue.
    std::vector<Bytes> Send(const CMAC_ADDR& dst, const Bytes& message) { return emu.OnFrame(Frame(dst, message)); }

    // Exactly one answer, checked for its Ethernet header.
    Reply One(const CMAC_ADDR& dst, const Bytes& message, std::uint16_t expectType)
    {
        // EXPECT is used throughout because the ASSERT macros return without a value and so cannot
        // stand in a function that returns a Reply.
        auto out = Send(dst, message);
        EXPECT_EQ(out.size(), 1u);
        // The size check above has already recorded the failure. A zeroed frame of minimum size
        // gives the caller something to read, so the test can go on to its next checks.
        if (out.empty())
            return Reply{Bytes(60, 0)};
        Reply r{out.front()};
        EXPECT_GE(r.frame.size(), 60u);
        EXPECT_EQ(r.dst(), kStation);
        ByteView v(r.frame);
        // The two type fields differ in byte order: the EtherType is read big-endian, the MMTYPE
        // little-endian. The MMTYPE is at offset 1 behind the MMV byte in both message header
        // forms, so this check also fits the network-information answer.
        EXPECT_EQ(v.BE16(12), 0x88E1);
        EXPECT_EQ(r.msg().LE16(1), expectType);
        return r;
    }

    // Must stay declared before `emu`: members are constructed in declaration order, and the
    // emulator's constructor is handed this clock.
    testclock::FakeClock clock;
    DeviceEmulator emu;
};

// Bytes step by 7, so Pattern(3, 5) is 5, 12, 19. As 7 is odd, 256 neighbouring bytes all differ
// before the sequence repeats, and a chunk stored a few bytes off its place does not compare
// equal. Different seeds make different images.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(seed + i * 7);
    return b;
}

// Classic write-module-data request: 6 module, 7 zero, 8 length, 10 offset, 14 checksum, 18 data.
Bytes WriteModule(std::uint8_t mod, std::uint32_t offset, std::span<const std::uint8_t> chunk)
{
    // Twelve bytes of fields follow the six-byte header, which puts the data at offset 18. A
    // 64-byte chunk gives a message of 82 bytes.
    Bytes m = Request(0xA020, 12 + chunk.size());
    ByteWriter w(m);
    w.U8(6, mod);
    w.LE16(8, std::uint16_t(chunk.size()));
    w.LE32(10, offset);
    // The checksum covers this chunk alone. Applet parts and run-image requests carry the checksum
    // of the whole image instead.
    w.LE32(14, Checksum32(chunk));
    w.Bytes(18, chunk);
    return m;
}

// Classic read-module-data request: 6 module, 7 access, 8 length, 10 offset, 14 key.
Bytes ReadModule(std::uint8_t mod, std::uint16_t length, std::uint32_t offset)
{
    // The 24 body bytes are 8 of fields and 16 of key, offsets 14 to 29. Access byte and key stay
    // zero here, which makes this the unkeyed read; KeyedRead fills them in.
    Bytes m = Request(0xA024, 24);
    ByteWriter w(m);
    w.U8(6, mod);
    w.LE16(8, length);
    w.LE32(10, offset);
    return m;
}

// The module byte acts as a set of bits: 1 is the firmware, 2 the PIB, and 3 commits both in one
// request, as the softloader test does. Data has to be written with WriteModule first, or the
// answer is status 0x0A.
Bytes Commit(std::uint8_t mod)
{
    Bytes m = Request(0xA028, 1);
    m[6] = mod;
    return m;
}

// Module-operation request: 6 reserved, 10 block count 1, 11 the block, then write data.
Bytes ModuleOp(const Bytes& block, std::span<const std::uint8_t> data = {})
{
    // Five bytes stand between the header and the block, so the block starts at 11. The data
    // follows the block directly: behind a 23-byte write block it begins at offset 34.
    Bytes m = Request(0xA0B0, 5 + block.size() + data.size());
    m[10] = 1;
    std::copy(block.begin(), block.end(), m.begin() + 11);
    std::copy(data.begin(), data.end(), m.begin() + 11 + block.size());
    return m;
}

// Points at the image without owning it. StartBlock reads its size and checksum during the call,
// so the image has to live that long.
struct ModuleEntry {
    std::uint16_t id;
    const Bytes* image;
};

// The fixed 133 bytes are 13 of header and room for ten 12-byte module entries. An entry holds the
// id, two bytes left zero here, the size and the checksum; the second entry starts at 25, with its
// size at 29 and its checksum at 33.
Bytes StartBlock(std::uint32_t session, std::vector<ModuleEntry> modules)
{
    Bytes b(133, 0);
    ByteWriter w(b);
    w.LE16(0, 0x0010);
    w.LE16(2, 133);
    w.LE32(8, session);
    w.U8(12, std::uint8_t(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        w.LE16(13 + 12 * i, modules[i].id);
        w.LE32(13 + 12 * i + 4, std::uint32_t(modules[i].image->size()));
        w.LE32(13 + 12 * i + 8, Checksum32(*modules[i].image));
    }
    return b;
}

// `length` announces the data that ModuleOp appends behind the block. It is passed separately from
// that data, so a test can announce 1400 bytes and send 100. The two bytes at 15, between id and
// length, are the sub id and stay zero.
Bytes WriteBlock(std::uint32_t session, std::uint16_t id, std::uint16_t length, std::uint32_t offset)
{
    Bytes b(23, 0);
    ByteWriter w(b);
    w.LE16(0, 0x0011);
    w.LE16(2, 23);
    w.LE32(8, session);
    w.U8(12, id == 0x7001 ? 1 : 0);
    w.LE16(13, id);
    w.LE16(17, length);
    w.LE32(19, offset);
    return b;
}

// The commit as the station sends it: the 36-byte block plus its 16 key bytes again.
Bytes CommitBlock(std::uint32_t session, std::uint32_t code)
{
    Bytes b(36 + 16, 0);
    ByteWriter w(b);
    w.LE16(0, 0x0012);
    // The length field counts the 36-byte block without the 16 bytes that are sent after it, so it
    // is smaller than the buffer.
    w.LE16(2, 36);
    w.LE32(8, session);
    // In these tests code 1 commits and restarts the device, while code 3 commits and leaves it
    // running until somebody resets it.
    w.LE32(12, code);
    return b;
}

// The sub id at offset 10 stays zero; a test that reads a custom module writes it in afterwards.
// `length` may reach past the end of the module, because the answer states how many bytes it
// really carries.
Bytes ReadBlock(std::uint16_t id, std::uint16_t length, std::uint32_t offset)
{
    Bytes b(18, 0);
    ByteWriter w(b);
    w.LE16(0, 0x0000);
    w.LE16(2, 18);
    w.LE16(8, id);
    w.LE16(12, length);
    w.LE32(14, offset);
    return b;
}

// Applet part: 6 client, 10 server, 14 mode, 18 memory types, 26 total, 30 part length,
// 34 part address, 38 start, 42 checksum, 54 data.
Bytes AppletPart(const Bytes& image, std::uint32_t offset, std::uint32_t length, std::uint32_t address,
                 std::uint32_t mode, std::uint8_t option, std::uint32_t checksum)
{
    // 48 bytes of fields behind the six-byte header put the data at offset 54.
    Bytes m = Request(0xA098, 48 + length);
    ByteWriter w(m);
    w.LE32(14, mode);
    w.U8(18, option);
    // The total and the checksum describe the whole image and are the same in each part; the
    // part's own length and address follow them.
    w.LE32(26, std::uint32_t(image.size()));
    w.LE32(30, length);
    w.LE32(34, address + offset);
    w.LE32(38, 0x1000);
    w.LE32(42, checksum);
    // The subspan must lie inside the image, otherwise the behaviour is undefined. Tests that want
    // an impossible length therefore build a valid part and overwrite the length field afterwards.
    w.Bytes(54, std::span<const std::uint8_t>(image).subspan(offset, length));
    return m;
}

// An image that carries an operational version text somewhere inside.
Bytes FirmwareWithText(const std::string& text, std::size_t size)
{
    // `size` has to leave room for 100 bytes, the text and its terminating zero: a 45-character
    // version text needs at least 146 bytes. The zero ends the text, which would otherwise run on
    // into the pattern.
    Bytes fw = Pattern(size, 3);
    std::copy(text.begin(), text.end(), fw.begin() + 100);
    fw[100 + text.size()] = 0;
    return fw;
}

// Memory write: 6 address, 10 length (32 bits), 14 data.
Bytes WriteMemory(std::uint32_t address, std::span<const std::uint8_t> data)
{
    // Eight bytes of address and length put the data at 14. The length here has 32 bits, while the
    // read request has 16.
    Bytes m = Request(0xA004, 8 + data.size());
    ByteWriter w(m);
    w.LE32(6, address);
    w.LE32(10, std::uint32_t(data.size()));
    w.Bytes(14, data);
    return m;
}

// Memory read: 6 address, 10 length (16 bits).
Bytes ReadMemory(std::uint32_t address, std::uint16_t length)
{
    Bytes m = Request(0xA008, 6);
    ByteWriter w(m);
    w.LE32(6, address);
    w.LE16(10, length);
    return m;
}

// Run image: 6 module, 10 load address, 14 length, 18 checksum, 22 start address.
Bytes RunImage(std::uint8_t mod, std::uint32_t address, std::uint32_t length, std::uint32_t checksum)
{
    // The checksum covers `length` bytes from the load address. The start address is set 0x40
    // behind the load address, and offsets 7 to 9 stay zero.
    Bytes m = Request(0xA00C, 20);
    ByteWriter w(m);
    w.U8(6, mod);
    w.LE32(10, address);
    w.LE32(14, length);
    w.LE32(18, checksum);
    w.LE32(22, address + 0x40);
    return m;
}

// Access level: 10 the value 1, 13 level, 16 key length, 18 key.
Bytes AccessLevel(const Key& key, std::uint16_t keyLength = 16)
{
    // The 28 body bytes end exactly with the 16-byte key at 18 to 33. `keyLength` changes the
    // announced length alone, so AccessLevel(kDak, 15) still carries the full and correct key.
    Bytes m = Request(0xA148, 28);
    ByteWriter w(m);
    w.U8(10, 1);
    w.U8(13, 1);
    w.LE16(16, keyLength);
    w.Bytes(18, key.data(), key.size());
    return m;
}

// Classic PIB read with an access byte and key.
Bytes KeyedRead(std::uint8_t mod, std::uint16_t length, std::uint8_t accessByte, const Key& key)
{
    // Starts from the unkeyed read at offset 0 and fills in the two parts that a key check looks
    // at. Passing the access byte separately allows the right key to be sent with access 0.
    Bytes m = ReadModule(mod, length, 0);
    m[7] = accessByte;
    std::copy(key.begin(), key.end(), m.begin() + 14);
    return m;
}

// Keyed commit: 6 module, 7 zero, 8 key.
Bytes KeyedCommit(std::uint8_t mod, const Key& key)
{
    // One module byte, one zero byte and 16 key bytes make up the 18. In the classic read the key
    // stands further back, at 14.
    Bytes m = Request(0xA080, 18);
    m[6] = mod;
    std::copy(key.begin(), key.end(), m.begin() + 8);
    return m;
}

// Byte i is seed + 17 * i, cut to eight bits, so two different seeds give keys that differ in
// every byte. KeyOf(0x31) begins 31 42 53.
Key KeyOf(std::uint8_t seed)
{
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 17 * i);
    return k;
}

// kDak is the key put into PIB images. kOtherKey is the wrong key in most checks and the DAK of a
// replacement PIB in others. kFallback matches a device only where its config names it as the
// fallback key.
const Key kDak = KeyOf(0x31);
const Key kOtherKey = KeyOf(0x90);
const Key kFallback = KeyOf(0x5C);

}  // namespace

// The frames are built around the device at kGn, and most differ from the accepted version request
// in a single respect, so an answer points straight at the rule that failed.
TEST_F(EmulatorTest, IgnoresWhatNoDeviceShouldAnswer)
{
    Add(kGn);
    Bytes version = Request(0xA000);
    Bytes badOui = version;
    // Changes the last OUI byte, so the first two still match and a comparison that stops early
    // would let the frame through.
    badOui[5] = 0xD8;
    Bytes versionMmv1 = version;
    versionMmv1[0] = 1;
    // Cut to 18 bytes below: 14 of Ethernet header, then the MMV, the type and a single OUI byte.
    // The type is readable while the header is incomplete.
    const Bytes whole = Frame(kGn, version);
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"IPv4 EtherType", Frame(kGn, version, 0x0800)},
        {"802.1Q-tagged", Frame(kGn, version, 0x8100)},
        {"another OUI", Frame(kGn, badOui)},
        {"another destination", Frame(kDut, version)},
        {"MMV 1 on a version request", Frame(kGn, versionMmv1)},
        {"a confirm", Frame(kGn, Request(0xA001, 3))},
        {"an indication", Frame(kGn, Request(0xA062, 1))},
        {"outside the vendor range", Frame(kGn, Request(0x6000))},
        {"a request this device does not know", Frame(kGn, Request(0xA05C, 36))},
        {"a multicast sender", Frame(kGn, version, 0x88E1, CMAC_ADDR(std::string_view("01:00:5e:00:00:01")))},
        {"a frame cut inside the header", Bytes(whole.begin(), whole.begin() + 18)},
        {"the local-device address", Frame(LocalDeviceAddress(), version)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(emu.OnFrame(c.frame).empty()) << c.what;
}

// A broadcast draws one answer per device, in the order in which the devices were added, so Send
// is used here and One is not. The local address reaches just the device that was added with
// `local` set.
TEST_F(EmulatorTest, AnswersBroadcastFromEveryDeviceAndTheLocalAddressFromItsDevice)
{
    Add(kGn, true);
    Add(kDut);
    auto out = Send(CMAC_ADDR::Broadcast(), Request(0xA000));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Reply{out[0]}.src(), kGn);
    EXPECT_EQ(Reply{out[1]}.src(), kDut);

    Reply local = One(LocalDeviceAddress(), Request(0xA000), 0xA001);
    EXPECT_EQ(local.src(), kGn) << "answered from the device's own MAC";
}

TEST_F(EmulatorTest, SoftwareVersionLongForm)
{
    EmulatedDevice& d = Add(kGn);
    // The config is changed after the device was added: the emulator reads these fields when it
    // answers, so no restart is needed.
    d.config.chipId = 0x11223344;
    d.config.secondChipWord = 0x55667788;
    const std::string text = d.config.versionText;

    Reply r = One(kGn, Request(0xA000), 0xA001);
    ByteView m = r.msg();
    // The last field is the 32-bit word at 142, which ends the message at 146.
    EXPECT_EQ(r.frame.size(), 14u + 146u);
    EXPECT_EQ(r.src(), kGn);
    EXPECT_EQ(m.U8(0), 0);
    EXPECT_EQ(m.U8(3), 0x02);
    EXPECT_EQ(m.U8(4), 0xE3);
    EXPECT_EQ(m.U8(5), 0xD7);
    EXPECT_EQ(m.U8(6), 0) << "status";
    EXPECT_EQ(m.U8(7), 4) << "device id";
    // The length byte counts the text without its terminating zero, which is checked separately
    // two lines below.
    EXPECT_EQ(m.U8(8), text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 9), text.size()), text);
    EXPECT_EQ(m.U8(9 + text.size()), 0);
    EXPECT_EQ(m.LE32(138), 0x11223344u);
    EXPECT_EQ(m.LE32(142), 0x55667788u);

    // The wide layout moves the two chip words from 138 and 142 to 263 and 267, while the text and
    // its length stay at 9 and 8. A device in the boot loader state reports "BootLoader" in place
    // of the configured text.
    d.config.versionLayout = VersionLayout::Wide;
    d.state.firmwareState = FirmwareState::BootLoader;
    Reply wide = One(kGn, Request(0xA000), 0xA001);
    EXPECT_EQ(wide.frame.size(), 14u + 283u) << "the message view is then 283 bytes";
    EXPECT_EQ(wide.msg().LE32(263), 0x11223344u);
    EXPECT_EQ(wide.msg().LE32(267), 0x55667788u);
    EXPECT_EQ(wide.msg().U8(8), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wide.msg().data() + 9), 10), "BootLoader");
}

// The answer is 8 bytes long, status at 6 and the loop-back flag at 7. The frame would be 22
// bytes, so bytes 22 to 59 have to be zero padding.
TEST_F(EmulatorTest, ShortAnswersArePaddedTo60Bytes)
{
    Add(kGn);
    Reply r = One(kGn, Request(0xA04C), 0xA04D);
    ASSERT_EQ(r.frame.size(), 60u);
    EXPECT_EQ(r.msg().U8(6), 0);
    EXPECT_EQ(r.msg().U8(7), 0) << "no loop-back running";
    for (std::size_t i = 14 + 8; i < 60; ++i)
        EXPECT_EQ(r.frame[i], 0) << i;
}

TEST_F(EmulatorTest, DeviceAttributesCarryCookieAndPowerLineState)
{
    EmulatedDevice& d = Add(kGn);
    // Byte 74 packs two 2-bit codes side by side. Codes 01 and 01 give 0x05, 10 and 10 give 0x0A,
    // 11 and 11 give 0x0F; the last row shows that the value -1 turns into the code with both bits
    // set.
    struct Case {
        int hz, zeroCross;
        std::uint8_t byte74;
    } cases[] = {{50, 1, 0x05}, {60, 2, 0x0A}, {0, 0, 0x00}, {-1, -1, 0x0F}};
    for (const Case& c : cases) {
        d.config.lineFrequency = c.hz;
        d.config.zeroCross = c.zeroCross;
        // Five body bytes: the cookie at 6 to 9 and the report type at 10.
        Bytes req = Request(0xA068, 5);
        ByteWriter(req).LE32(6, 0xCAFEF00D);
        req[10] = 0;
        Reply r = One(kGn, req, 0xA069);
        ByteView m = r.msg();
        EXPECT_EQ(m.LE16(6), 0) << "status";
        // The cookie moves from offset 6 in the request to 8 in the answer, because a two-byte
        // status stands in front of it. It lets a sender match an answer to its own request.
        EXPECT_EQ(m.LE32(8), 0xCAFEF00Du) << "cookie";
        EXPECT_EQ(m.U8(12), 0) << "report type";
        EXPECT_EQ(m.LE16(13), 114) << "data length";
        EXPECT_EQ(r.frame.size(), 14u + 15u + 114u);
        // The attribute data starts at 15, so in the sums below the second number is the offset
        // inside that data.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 15), 7), "ZEV2180");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 15 + 16), 3), "MAC");
        EXPECT_EQ(m.LE32(15 + 32), 1u) << "major";
        EXPECT_EQ(m.LE32(15 + 36), 2u) << "minor";
        EXPECT_EQ(m.U8(15 + 74), c.byte74) << c.hz << " Hz";
    }
}

// One device answers the same request twice, first in the long layout and then in the short one,
// so the expected values of both halves come from the one NetworkInfo filled in here.
TEST_F(EmulatorTest, NetworkInformationInBothLayouts)
{
    EmulatedDevice& d = Add(kGn);
    NetworkInfo& n = d.config.network;
    n.networks = 1;
    n.nid = {1, 2, 3, 4, 5, 6, 7};
    n.snid = 9;
    n.tei = 3;
    n.role = 2;
    n.ccoMac = kDut;
    n.ccoTei = 1;
    // A station holds its address, a number, a second address and two rates. The rates 300 and 280
    // do not fit one byte, which the short layout needs for its limit check; 90 does fit.
    n.stations = {{kDut, 1, kNewMac, 300, 280}, {kNewMac, 4, CMAC_ADDR(), 90, 80}};

    Reply r = One(kGn, NwInfoRequest(), 0xA039);
    ByteView m = r.msg();
    // With one network the part before the stations takes 46 bytes, and each of the two stations
    // adds 24, so the second station begins at 70.
    ASSERT_EQ(r.frame.size(), 14u + 46u + 48u);
    EXPECT_EQ(m.U8(0), 1) << "MMV";
    EXPECT_EQ(m.LE16(3), 0) << "FMI";
    EXPECT_EQ(m.U8(5), 0x02);
    EXPECT_EQ(m.U8(7), 0xD7);
    // The length field counts what comes after itself: 94 message bytes less the first 12 leave
    // 82.
    EXPECT_EQ(m.LE16(10), 46 + 48 - 12);
    EXPECT_EQ(m.U8(13), 1);
    EXPECT_EQ(m.U8(14), 1);
    // The seven NID bytes lie at 14 to 20. Checking the first and the last shows that they are in
    // order and at the right place.
    EXPECT_EQ(m.U8(20), 7);
    EXPECT_EQ(m.U8(23), 9);
    EXPECT_EQ(m.U8(24), 3);
    EXPECT_EQ(m.U8(29), 2);
    EXPECT_EQ(CMAC_ADDR(m.data() + 30), kDut);
    EXPECT_EQ(m.U8(36), 1);
    EXPECT_EQ(m.U8(40), 2);
    EXPECT_EQ(CMAC_ADDR(m.data() + 46), kDut);
    EXPECT_EQ(m.U8(46 + 6), 1);
    EXPECT_EQ(CMAC_ADDR(m.data() + 46 + 10), kNewMac);
    EXPECT_EQ(m.LE16(46 + 16), 300);
    EXPECT_EQ(m.LE16(46 + 20), 280);
    EXPECT_EQ(CMAC_ADDR(m.data() + 70), kNewMac);
    EXPECT_EQ(m.LE16(70 + 16), 90);

    // The older family answers in its short layout, one-byte rates.
    d.config.shortNetworkInfo = true;
    Reply s = One(kGn, NwInfoRequest(), 0xA039);
    // The answer falls back to MMV 0 with the OUI at 3, although the request came with MMV 1.
    ByteView sm = s.msg();
    // 25 bytes before the stations and 15 per station. The second station therefore begins at 40,
    // and its first rate is at 53.
    ASSERT_EQ(s.frame.size(), 14u + 25u + 30u);
    EXPECT_EQ(sm.U8(0), 0) << "MMV";
    EXPECT_EQ(sm.U8(3), 0x02);
    EXPECT_EQ(sm.U8(6), 1);
    EXPECT_EQ(sm.U8(13), 7);
    EXPECT_EQ(sm.U8(14), 9);
    EXPECT_EQ(sm.U8(15), 3);
    EXPECT_EQ(sm.U8(16), 2);
    EXPECT_EQ(CMAC_ADDR(sm.data() + 17), kDut);
    EXPECT_EQ(sm.U8(24), 2);
    EXPECT_EQ(CMAC_ADDR(sm.data() + 25), kDut);
    EXPECT_EQ(CMAC_ADDR(sm.data() + 32), kNewMac);
    EXPECT_EQ(sm.U8(38), 255) << "300 Mbps does not fit one byte";
    EXPECT_EQ(sm.U8(39), 255);
    EXPECT_EQ(sm.U8(25 + 15 + 13), 90);
}

// Follows a PIB through the stages: chunks are held aside, the commit moves them to flash and is
// answered, the device goes silent, and it returns under the address inside the new PIB.
TEST_F(EmulatorTest, ClassicWriteCommitRestartsUnderTheNewPibMac)
{
    EmulatedDevice& d = Add(kDut);
    d.config.commitSilence = 4s;
    const Bytes pib = MakePibImage(kNewMac, 2100);

    // Chunks of 1024, 1024 and 52 bytes; each confirm echoes module, length and offset.
    for (std::uint32_t offset = 0; offset < pib.size(); offset += 1024) {
        // The last chunk is shorter: 2100 - 2048 = 52 bytes. The status byte at 6 shifts the
        // echoed fields by one against the request, so module, length and offset are read at 7, 9
        // and 11.
        const std::size_t n = std::min<std::size_t>(1024, pib.size() - offset);
        Reply r = One(kDut, WriteModule(2, offset, std::span(pib).subspan(offset, n)), 0xA021);
        EXPECT_EQ(r.msg().U8(6), 0) << offset;
        EXPECT_EQ(r.msg().U8(7), 2);
        EXPECT_EQ(r.msg().LE16(9), n);
        EXPECT_EQ(r.msg().LE32(11), offset);
    }
    EXPECT_EQ(d.Flash(module::Pib), nullptr) << "nothing in flash before the commit";

    Reply c = One(kDut, Commit(2), 0xA029);
    EXPECT_EQ(c.src(), kDut) << "the commit is answered before the restart";
    EXPECT_EQ(c.msg().U8(6), 0);
    EXPECT_EQ(c.msg().U8(7), 2);
    // ASSERT guards the dereference in the next line.
    ASSERT_NE(d.Flash(module::Pib), nullptr);
    EXPECT_EQ(*d.Flash(module::Pib), pib);

    clock.Advance(3900ms);
    // The new address is asked during the silence as well, so a device that changed its address
    // early but forgot to keep quiet would be caught. The 3.9 s stop just short of the 4 s set
    // above.
    EXPECT_TRUE(Send(kNewMac, Request(0xA000)).empty()) << "silent while it restarts";
    EXPECT_TRUE(Send(CMAC_ADDR::Broadcast(), Request(0xA000)).empty());
    clock.Advance(200ms);
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty()) << "the old MAC is gone";
    Reply v = One(kNewMac, Request(0xA000), 0xA001);
    EXPECT_EQ(v.src(), kNewMac);

    // The PIB reads back with its checksum.
    Reply rd = One(kNewMac, ReadModule(2, 1024, 1024), 0xA025);
    // The answer's data begins at 22, and its checksum covers the 1024 bytes returned, not the
    // whole PIB.
    ByteView m = rd.msg();
    EXPECT_EQ(m.U8(6), 0);
    EXPECT_EQ(m.U8(10), 2);
    EXPECT_EQ(m.LE16(12), 1024);
    EXPECT_EQ(m.LE32(14), 1024u);
    EXPECT_EQ(m.LE32(18), Checksum32(std::span(pib).subspan(1024, 1024)));
    EXPECT_TRUE(std::equal(pib.begin() + 1024, pib.begin() + 2048, m.data() + 22));
    EXPECT_EQ(rd.frame.size(), 14u + 22u + 1024u);
}

// The status tells the kinds of refusal apart: 0x0A for a module that is unknown or absent, 0x0E
// for a checksum, 0x0C for a length and 0x14 for an offset. A refused request must leave nothing
// behind.
TEST_F(EmulatorTest, ClassicTransfersRefuseBadChunks)
{
    EmulatedDevice& d = Add(kDut);
    // 64 bytes make a 96-byte frame, which needs no padding, so the bytes behind the chunk cannot
    // be mistaken for more data.
    const Bytes chunk = Pattern(64, 1);
    Bytes badChecksum = WriteModule(2, 0, chunk);
    badChecksum[14] ^= 1;
    // Changing the field after building leaves the real chunk at 64 bytes; 1025 is one more than
    // the limit.
    Bytes overlong = WriteModule(2, 0, chunk);
    ByteWriter(overlong).LE16(8, 1025);
    Bytes pastFrame = WriteModule(2, 0, chunk);
    ByteWriter(pastFrame).LE16(8, 200);  // the frame carries fewer bytes than announced
    struct Case {
        const char* what;
        Bytes request;
        std::uint16_t reply;
        std::uint8_t status;
    } cases[] = {
        {"module 5", WriteModule(5, 0, chunk), 0xA021, 0x0A},
        {"bad checksum", badChecksum, 0xA021, 0x0E},
        {"chunk over 1024", overlong, 0xA021, 0x0C},
        {"chunk past the frame", pastFrame, 0xA021, 0x0C},
        {"gap before the chunk", WriteModule(2, 1024, chunk), 0xA021, 0x14},
        {"commit with nothing written", Commit(1), 0xA029, 0x0A},
        {"commit of module 7", Commit(7), 0xA029, 0x0A},
        {"read of a module not in flash", ReadModule(1, 16, 0), 0xA025, 0x0A},
    };
    for (const Case& c : cases) {
        Reply r = One(kDut, c.request, c.reply);
        EXPECT_EQ(r.msg().U8(6), c.status) << c.what;
    }
    // Checked once after the loop: if one of the refused writes had been stored, its module would
    // still be in the staged data here.
    EXPECT_TRUE(d.state.staged.empty());
    EXPECT_EQ(d.state.reboots, 0u);

    // SetFlash puts a module in place directly, without a write or a restart, so the device goes
    // on answering under kDut.
    d.SetFlash(module::Pib, MakePibImage(kDut, 100));
    Reply past = One(kDut, ReadModule(2, 16, 101), 0xA025);
    EXPECT_EQ(past.msg().U8(6), 0x14) << "offset past the module";
    // 1024 bytes are asked for at offset 96 of a 100-byte module. The read succeeds with the 4
    // bytes that are left; an offset past the end, as above, is refused.
    Reply tail = One(kDut, ReadModule(2, 1024, 96), 0xA025);
    EXPECT_EQ(tail.msg().U8(6), 0);
    EXPECT_EQ(tail.msg().LE16(12), 4) << "the module ends after 4 bytes";
}

// Runs a session from start to restart: the start block lists the modules, the writes fill them in
// order, and the commit moves them to flash together. The session number ties the requests to one
// another.
TEST_F(EmulatorTest, ModuleOperationSessionWritesCommitsAndRestarts)
{
    EmulatedDevice& d = Add(kDut);
    const std::string newVersion = "ZEV3500-MAC-5-1-0121-02-1234-20240101-FINAL-B";
    const Bytes firmware = FirmwareWithText(newVersion, 3000);
    const Bytes pib = MakePibImage(kNewMac, 1200);
    const std::uint32_t session = 0x01020304;

    // Start: PIB before firmware; the echo lists {module id, result} per module.
    Reply s = One(kDut, ModuleOp(StartBlock(session, {{0x7002, &pib}, {0x7001, &firmware}})), 0xA0B1);
    // The echoed block begins at 15, so a block field at offset n is read at 15 + n: the session
    // at 8 comes back at 23. The module entries shrink from 12 bytes to 4, id and result, and so
    // stand at 28 and 32.
    ByteView sm = s.msg();
    EXPECT_EQ(sm.LE16(6), 0) << "status";
    EXPECT_EQ(sm.U8(14), 1) << "block count";
    EXPECT_EQ(sm.LE16(15), 0x0010);
    EXPECT_EQ(sm.LE32(23), session);
    EXPECT_EQ(sm.U8(27), 2) << "module count";
    EXPECT_EQ(sm.LE16(28), 0x7002);
    EXPECT_EQ(sm.LE16(30), 0) << "result of the PIB";
    EXPECT_EQ(sm.LE16(32), 0x7001);
    EXPECT_EQ(sm.LE16(34), 0) << "result of the firmware";

    // The 1200-byte PIB fits one piece; the firmware goes as 1400, 1400 and 200. The three echo
    // offsets are those of the write block plus 15: id 13 to 28, length 17 to 32, offset 19 to 34.
    auto write = [&](std::uint16_t id, const Bytes& image) {
        for (std::uint32_t offset = 0; offset < image.size(); offset += 1400) {
            const auto n = std::uint16_t(std::min<std::size_t>(1400, image.size() - offset));
            Reply w = One(kDut, ModuleOp(WriteBlock(session, id, n, offset), std::span(image).subspan(offset, n)),
                          0xA0B1);
            ByteView wm = w.msg();
            EXPECT_EQ(wm.LE16(6), 0) << id << " at " << offset;
            EXPECT_EQ(wm.LE16(15), 0x0011);
            EXPECT_EQ(wm.LE32(23), session) << "session echoed";
            EXPECT_EQ(wm.LE16(28), id) << "module id echoed";
            EXPECT_EQ(wm.LE16(32), n) << "accepted length";
            EXPECT_EQ(wm.LE32(34), offset) << "offset echoed";
        }
    };
    // Same order as in the start block, PIB first.
    write(0x7002, pib);
    write(0x7001, firmware);

    // Commit with code 1: echo of session and code, then the per-module results.
    Reply c = One(kDut, ModuleOp(CommitBlock(session, 1)), 0xA0B1);
    // The commit block echoes its session and code at 23 and 27; the number of modules and their
    // results come behind, from 31 on.
    ByteView cm = c.msg();
    EXPECT_EQ(cm.LE16(6), 0);
    EXPECT_EQ(cm.U8(14), 1);
    EXPECT_EQ(cm.LE16(15), 0x0012);
    EXPECT_EQ(cm.LE32(23), session);
    EXPECT_EQ(cm.LE32(27), 1u);
    EXPECT_EQ(cm.U8(31), 2);
    EXPECT_EQ(cm.LE16(32), 0x7002);
    EXPECT_EQ(cm.LE16(34), 0);
    EXPECT_EQ(c.src(), kDut);

    EXPECT_TRUE(Send(kNewMac, Request(0xA000)).empty()) << "restarting";
    // Advancing by exactly the configured silence is enough: the device answers again at the
    // moment the silence ends, not one step later.
    clock.Advance(d.config.commitSilence);
    Reply v = One(kNewMac, Request(0xA000), 0xA001);
    EXPECT_EQ(v.src(), kNewMac);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.msg().data() + 9), v.msg().U8(8)), newVersion);

    // A read of the committed PIB through the same message kind.
    Reply r = One(kNewMac, ModuleOp(ReadBlock(0x7002, 1024, 1000)), 0xA0B1);
    // The read answer gives id, length and offset at 23, 27 and 29 and its data from 33. 1024
    // bytes were asked for at offset 1000 of 1200, so 200 come back.
    ByteView rm = r.msg();
    EXPECT_EQ(rm.LE16(6), 0);
    EXPECT_EQ(rm.LE16(15), 0x0000);
    EXPECT_EQ(rm.LE16(23), 0x7002);
    EXPECT_EQ(rm.LE16(27), 200) << "the module ends 200 bytes after the offset";
    EXPECT_EQ(rm.LE32(29), 1000u);
    EXPECT_TRUE(std::equal(pib.begin() + 1000, pib.end(), rm.data() + 33));
}

// With requiresSoftloader set, a PIB session is refused until a softloader is in flash. The test
// puts one there through a session of its own and then uses the opened session 9 for most of the
// refusals below.
TEST_F(EmulatorTest, ModuleOperationRefusals)
{
    EmulatedDevice& d = Add(kDut);
    d.config.requiresSoftloader = true;
    const Bytes pib = MakePibImage(kNewMac, 1200);
    const Bytes softloader = Pattern(800, 9);
    const Bytes piece = Pattern(100, 2);

    Reply missing = One(kDut, ModuleOp(StartBlock(7, {{0x7002, &pib}})), 0xA0B1);
    EXPECT_EQ(missing.msg().LE16(6), 0x71) << "no softloader in flash";
    EXPECT_TRUE(d.state.sessions.empty());

    // The softloader alone may be started, written and committed without a restart (code 3).
    One(kDut, ModuleOp(StartBlock(8, {{0x7003, &softloader}})), 0xA0B1);
    // The softloader's 800 bytes fit a single write, so the module is complete and its commit can
    // be accepted.
    One(kDut, ModuleOp(WriteBlock(8, 0x7003, 800, 0), softloader), 0xA0B1);
    Reply sc = One(kDut, ModuleOp(CommitBlock(8, 3)), 0xA0B1);
    EXPECT_EQ(sc.msg().LE16(6), 0);
    EXPECT_FALSE(d.IsSilent(clock.Now())) << "commit code 3 does not restart";
    ASSERT_NE(d.Flash(module::Softloader), nullptr);

    // Accepted now that the softloader is in flash. The cases below depend on this session being
    // open with nothing written yet.
    One(kDut, ModuleOp(StartBlock(9, {{0x7002, &pib}})), 0xA0B1);
    Bytes badCount = ModuleOp(ReadBlock(0x7002, 16, 0));
    badCount[10] = 2;
    Bytes hugeBlock = ModuleOp(ReadBlock(0x7002, 16, 0));
    // Message offset 13 is the block's length field, at 2 inside the block that starts at 11. The
    // 1400 announced there exceed what the message carries.
    ByteWriter(hugeBlock).LE16(13, 1400);
    Bytes hugeModule = ModuleOp(StartBlock(12, {{0x7002, &pib}}));
    // 11 is the start of the block, 13 the first module entry and 4 the size within it. The size
    // claims almost 4 GiB, which has to be refused before anything is reserved for it.
    ByteWriter(hugeModule).LE32(11 + 13 + 4, 0xFFFFFFFF);
    // The write at 1150 both leaves a gap and ends at 1250, past the 1200-byte module; the
    // expected 0x0C shows that the module's end is checked before the gap. The write at 500 ends
    // inside the module and therefore gets 0x14.
    struct Case {
        const char* what;
        Bytes request;
        std::uint16_t status;
    } cases[] = {
        {"write to an unknown session", ModuleOp(WriteBlock(10, 0x7002, 100, 0), piece), 0x0A},
        {"write of a module the session does not list", ModuleOp(WriteBlock(9, 0x7001, 100, 0), piece), 0x0A},
        {"write with a gap", ModuleOp(WriteBlock(9, 0x7002, 100, 500), piece), 0x14},
        {"write past the module", ModuleOp(WriteBlock(9, 0x7002, 100, 1150), piece), 0x0C},
        {"write longer than the frame", ModuleOp(WriteBlock(9, 0x7002, 1400, 0), piece), 0x0C},
        {"commit of an incomplete module", ModuleOp(CommitBlock(9, 1)), 0x0C},
        {"commit of an unknown session", ModuleOp(CommitBlock(11, 1)), 0x0A},
        {"two blocks announced", badCount, 0x0C},
        {"block longer than the message", hugeBlock, 0x0C},
        {"session of a module larger than any device holds", hugeModule, 0x0C},
        {"read of a module not in flash", ModuleOp(ReadBlock(0x7001, 16, 0)), 0x0A},
    };
    for (const Case& c : cases) {
        Reply r = One(kDut, c.request, 0xA0B1);
        EXPECT_EQ(r.msg().LE16(6), c.status) << c.what;
        // A refusal still reports one block, also for the request that announced two.
        EXPECT_EQ(r.msg().U8(14), 1) << c.what;
    }
    EXPECT_EQ(d.state.reboots, 0u);
    EXPECT_EQ(d.Flash(module::Pib), nullptr);
    // The oversized module was refused without leaving a session behind.
    EXPECT_EQ(d.state.sessions.count(12), 0u);
}

TEST_F(EmulatorTest, AppletPartsLoadAndRunAnImage)
{
    EmulatedDevice& d = Add(kDut);
    // Both fields are set because they mean different things: config.firmwareState is what the
    // device returns to after a reset, state.firmwareState is what it runs now. The end of the
    // test relies on the first.
    d.config.firmwareState = FirmwareState::BootLoader;
    d.state.firmwareState = FirmwareState::BootLoader;
    const std::string version = "ZEV3500-MAC-5-1-0121-02-1234-20240101-FINAL-B";
    const Bytes pib = MakePibImage(kNewMac, 1600);
    // One byte more than a full part, so the last part carries a single byte.
    const Bytes firmware = FirmwareWithText(version, 1401);
    const std::uint32_t address = 0x01000000;

    // The PIB into RAM (option byte 0, mode 2 on every part): 1400 + 200 bytes.
    Reply p1 = One(kDut, AppletPart(pib, 0, 1400, 0x02000000, 2, 0, Checksum32(pib)), 0xA099);
    // The status takes four bytes here, so the request's fields come back four bytes later: mode
    // 14 to 18, total 26 to 30, part length 30 to 34, part address 34 to 38. Image and part
    // address follow once more at 58 and 62.
    ByteView m = p1.msg();
    EXPECT_EQ(m.LE32(6), 0u) << "status";
    EXPECT_EQ(m.LE32(18), 2u) << "mode";
    EXPECT_EQ(m.LE32(30), 1600u) << "total";
    EXPECT_EQ(m.LE32(34), 1400u) << "part length";
    EXPECT_EQ(m.LE32(38), 0x02000000u) << "part address";
    EXPECT_EQ(m.LE32(42), 0x1000u) << "start address";
    EXPECT_EQ(m.LE32(46), Checksum32(pib));
    EXPECT_EQ(m.LE32(58), 0x02000000u);
    EXPECT_EQ(p1.frame.size(), 14u + 66u);
    // The second part ends the image: 1400 + 200 = 1600. The image address in the answer stays the
    // same while the part address moves on by 1400.
    Reply p2 = One(kDut, AppletPart(pib, 1400, 200, 0x02000000, 2, 0, Checksum32(pib)), 0xA099);
    EXPECT_EQ(p2.msg().LE32(6), 0u);
    EXPECT_EQ(p2.msg().LE32(58), 0x02000000u) << "image address";
    EXPECT_EQ(p2.msg().LE32(62), 0x02000000u + 1400u) << "part address";
    // The PIB is recognised once its parts are complete, and it waits in RAM until a firmware is
    // run.
    ASSERT_TRUE(d.state.ramPib.has_value());

    // The firmware, final part with mode 3: the device runs it from RAM under the PIB's MAC.
    One(kDut, AppletPart(firmware, 0, 1400, address, 2, 1, Checksum32(firmware)), 0xA099);
    // The final part's mode 3 asks for the image to be run. The answer still comes from kDut,
    // since the device changes its address after answering.
    Reply last = One(kDut, AppletPart(firmware, 1400, 1, address, 3, 1, Checksum32(firmware)), 0xA099);
    EXPECT_EQ(last.msg().LE32(6), 0u);
    EXPECT_EQ(last.src(), kDut);
    EXPECT_TRUE(d.IsSilent(clock.Now()));
    clock.Advance(d.config.runSilence);
    Reply v = One(kNewMac, Request(0xA000), 0xA001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.msg().data() + 9), v.msg().U8(8)), version);

    // A reset forgets RAM: back to the boot loader under the configured MAC.
    One(kNewMac, Request(0xA01C), 0xA01D);
    clock.Advance(d.config.resetSilence);
    Reply b = One(kDut, Request(0xA000), 0xA001);
    EXPECT_EQ(b.msg().U8(8), 10) << "BootLoader";
    EXPECT_TRUE(d.state.ram.empty());
}

// The parts build on each other: the first is accepted and leaves 1400 of 2000 bytes received,
// which is what makes the second a gap and the third a complete image.
TEST_F(EmulatorTest, AppletRefusals)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes image = Pattern(2000, 5);
    Reply bad = One(kDut, AppletPart(image, 0, 1400, 0x100, 2, 1, Checksum32(image)), 0xA099);
    EXPECT_EQ(bad.msg().LE32(6), 0u);
    // The next part would have to start at 1400, so 1500 leaves a hole of 100 bytes.
    Reply gap = One(kDut, AppletPart(image, 1500, 400, 0x100, 2, 1, Checksum32(image)), 0xA099);
    EXPECT_EQ(gap.msg().LE32(6), 0x14u);
    // 1400 + 600 completes the image, which is when its checksum can be compared. One flipped bit
    // in the announced value stands for a damaged transfer.
    Reply wrong = One(kDut, AppletPart(image, 1400, 600, 0x100, 3, 1, Checksum32(image) ^ 1), 0xA099);
    EXPECT_EQ(wrong.msg().LE32(6), 0x0Eu) << "checksum of the whole image";
    EXPECT_FALSE(d.IsSilent(clock.Now())) << "a refused image does not run";
    // Built with 100 bytes so that the subspan in AppletPart stays inside the image; the length
    // field is then raised to one above the 1400-byte limit.
    Bytes overlong = AppletPart(image, 0, 100, 0x100, 2, 1, 0);
    ByteWriter(overlong).LE32(30, 1401);
    Reply tooLong = One(kDut, overlong, 0xA099);
    EXPECT_EQ(tooLong.msg().LE32(6), 0x0Cu);
    Bytes huge = AppletPart(image, 0, 100, 0x200, 2, 1, 0);
    ByteWriter(huge).LE32(26, 0xFFFFFFFF);
    EXPECT_EQ(One(kDut, huge, 0xA099).msg().LE32(6), 0x0Cu) << "an image larger than any device holds";
}

// The request carries the duration at 6, the frame length at 8 and the Ethernet frame to be sent
// from 10 on. The state is asked through 0xA04C, the same request that reports 0 on an idle
// device.
TEST_F(EmulatorTest, PacketGeneratorRunsLoopBackForItsDuration)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes traffic = Pattern(74, 0x45);
    Bytes req = Request(0xA048, 4 + traffic.size());
    req[6] = 10;
    ByteWriter(req).LE16(8, std::uint16_t(traffic.size()));
    std::copy(traffic.begin(), traffic.end(), req.begin() + 10);
    Reply g = One(kDut, req, 0xA049);
    EXPECT_EQ(g.msg().U8(6), 0);
    EXPECT_EQ(g.msg().U8(7), 10) << "duration echoed";
    EXPECT_EQ(g.msg().LE16(8), 74) << "frame length echoed";
    EXPECT_EQ(d.state.generatorFrame, traffic);

    EXPECT_EQ(One(kDut, Request(0xA04C), 0xA04D).msg().U8(7), 1) << "looping";
    // The run is over exactly when the clock reaches its 10 s, with no further request needed to
    // end it.
    clock.Advance(10s);
    EXPECT_EQ(One(kDut, Request(0xA04C), 0xA04D).msg().U8(7), 0) << "run over";

    // Durations just outside the accepted range, below and above. Any status other than zero
    // counts as a refusal here.
    for (std::uint8_t seconds : {std::uint8_t(0), std::uint8_t(61)}) {
        req[6] = seconds;
        EXPECT_NE(One(kDut, req, 0xA049).msg().U8(6), 0) << int(seconds) << " s";
    }
}

// The indication is started by the device, not drawn by a request, so the test asks the emulator
// for the frame: device index 0, action code 3, sent to the station.
TEST_F(EmulatorTest, DeviceActionIndicationAndItsResponse)
{
    EmulatedDevice& d = Add(kGn);
    Bytes ind = emu.MakeDeviceActionIndication(0, 3, kStation);
    ASSERT_EQ(ind.size(), 60u);
    Reply r{ind};
    EXPECT_EQ(r.dst(), kStation);
    EXPECT_EQ(r.src(), kGn);
    EXPECT_EQ(r.msg().LE16(1), 0xA062);
    EXPECT_EQ(r.msg().U8(6), 3);

    Bytes rsp = Request(0xA063, 1);
    rsp[6] = 3;
    EXPECT_TRUE(Send(kGn, rsp).empty()) << "a response draws no answer";
    Send(CMAC_ADDR::Broadcast(), rsp);
    // Two responses were sent, one to the device and one to the broadcast address. A single entry
    // in the list shows that just the first was recorded.
    EXPECT_EQ(d.actionResponses, std::vector<std::uint8_t>{3}) << "broadcast responses are not ours";
}

// SetFaults takes the MMTYPE of the request it applies to, and 0 for every type. The steps share
// one device, so resets in between are waited out and knobs are cleared or replaced before the
// next step depends on them.
TEST_F(EmulatorTest, FaultKnobs)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes version = Request(0xA000);
    const Bytes reset = Request(0xA01C);

    // Lost request: no answer, no effect.
    d.SetFaults(0xA01C, Faults{.dropRequests = 1});
    EXPECT_TRUE(Send(kDut, reset).empty());
    // The dropped request must not have had its effect either; the reboot counter tells this apart
    // from a lost answer.
    EXPECT_EQ(d.state.reboots, 0u);
    EXPECT_EQ(Send(kDut, version).size(), 1u) << "knobs for one MMTYPE leave the others alone";

    // Lost answer: the reset happens all the same.
    d.SetFaults(0xA01C, Faults{.dropAnswers = 1});
    EXPECT_TRUE(Send(kDut, reset).empty());
    // Compare with the lost request above, where the counter stayed at 0: from outside both look
    // the same, a request without an answer.
    EXPECT_EQ(d.state.reboots, 1u);
    // The reset did happen, so the device is silent for a while. Without waiting it out, the next
    // request would go unanswered for the wrong reason.
    clock.Advance(d.config.resetSilence);

    // Refusal: the status comes back and nothing happens.
    d.SetFaults(0xA01C, Faults{.refusal = 0x30});
    EXPECT_EQ(One(kDut, reset, 0xA01D).msg().U8(6), 0x30);
    EXPECT_EQ(d.state.reboots, 1u);
    d.ClearFaults();

    // Duplicates and a wrong source.
    d.SetFaults(0, Faults{.duplicates = 2, .source = kNewMac});
    auto three = Send(kDut, version);
    // Two duplicates come in addition to the answer itself, which makes three equal frames.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], three[2]);
    EXPECT_EQ(Reply{three[0]}.src(), kNewMac);

    // Delay: the answer comes out of TakeDue once the clock has got there.
    d.SetFaults(0, Faults{.delay = 250ms});
    EXPECT_TRUE(Send(kDut, version).empty());
    ASSERT_TRUE(emu.NextDue().has_value());
    // NextDue gives a point on the clock, not a remaining time, so a caller can advance straight
    // to it.
    EXPECT_EQ(*emu.NextDue(), clock.Now() + 250ms);
    clock.Advance(249ms);
    // One millisecond early the answer is still held back; TakeDue hands out what is due by now
    // and removes it.
    EXPECT_TRUE(emu.TakeDue().empty());
    clock.Advance(1ms);
    auto due = emu.TakeDue();
    ASSERT_EQ(due.size(), 1u);
    // The source is the device's own again: a new set of knobs replaces the earlier one, including
    // its foreign address.
    EXPECT_EQ(Reply{due[0]}.src(), kDut);
    EXPECT_FALSE(emu.NextDue().has_value());

    // Stale confirms: each answer goes out behind the one the previous request of its type got.
    d.ClearFaults();
    d.SetFaults(0, Faults{.replayPrevious = true});
    // The two requests differ in their cookie, so the stale answer and the fresh one can be told
    // apart.
    Bytes first = Request(0xA068, 5);
    first[6] = 1;  // the cookie the attribute confirm echoes
    Bytes second = first;
    second[6] = 2;
    const auto one = Send(kDut, first);
    ASSERT_EQ(one.size(), 1u) << "nothing before the first";
    // The previous answer is remembered per request type: a version request in between gets one
    // answer and does not disturb the remembered attribute confirm.
    EXPECT_EQ(Send(kDut, version).size(), 1u) << "another type keeps its own";
    const auto two = Send(kDut, second);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], one[0]) << "the stale confirm first";
    EXPECT_EQ(Reply{two[1]}.msg().U8(8), 2) << "then its own";
    EXPECT_EQ(Reply{two[0]}.src(), kDut);

    // Silent for good.
    d.SetFaults(0, Faults{.dropRequests = kAlways});
    // The plain counts above were used up by one request; kAlways goes on until the knobs are
    // cleared.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Send(kDut, version).empty());
    d.ClearFaults();
    EXPECT_EQ(Send(kDut, version).size(), 1u);
}

// The count knob changes the number written into the answer and leaves the data as it is, which
// yields answers that claim more than they contain. A receiver under test can then be checked for
// trusting the number too far.
TEST_F(EmulatorTest, MalformedCountsAndTruncation)
{
    EmulatedDevice& d = Add(kDut);
    d.config.network.stations = {{kGn, 1, CMAC_ADDR(), 100, 100}};

    d.SetFaults(0xA000, Faults{.count = 200});
    EXPECT_EQ(One(kDut, Request(0xA000), 0xA001).msg().U8(8), 200) << "version text length";
    d.SetFaults(0xA038, Faults{.count = 93});
    Reply nw = One(kDut, NwInfoRequest(), 0xA039);
    EXPECT_EQ(nw.msg().U8(40), 93) << "station count past the room";
    // The count says 93, but the frame ends after 46 bytes and one 24-byte record.
    EXPECT_EQ(nw.frame.size(), 14u + 46u + 24u) << "one record sent";
    d.SetFaults(0xA068, Faults{.count = 2000});
    EXPECT_EQ(One(kDut, Request(0xA068, 5), 0xA069).msg().LE16(13), 2000) << "attribute data length";

    d.SetFlash(module::Pib, MakePibImage(kDut, 1024));
    d.SetFaults(0xA024, Faults{.count = 1500});
    Reply rd = One(kDut, ReadModule(2, 64, 0), 0xA025);
    EXPECT_EQ(rd.msg().LE16(12), 1500);
    EXPECT_EQ(rd.frame.size(), 14u + 22u + 64u) << "the data itself stays 64 bytes";

    d.SetFaults(0xA028, Faults{.truncate = 7});
    // Seven message bytes remain, offsets 0 to 6, so the status survives and the module byte at 7
    // falls into the zero padding. The frame itself keeps the minimum size.
    Reply cut = One(kDut, Commit(2), 0xA029);
    EXPECT_EQ(cut.frame.size(), 60u);
    EXPECT_EQ(cut.msg().U8(7), 0) << "the module byte is gone";
}

TEST_F(EmulatorTest, PartialAcceptanceOfModuleWrites)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes image = Pattern(2801, 4);
    One(kDut, ModuleOp(StartBlock(5, {{0x7001, &image}})), 0xA0B1);
    // The knob limits how much of a write is taken: 1000 of the 1400 bytes sent. The status stays
    // good, so the sender has to look at the accepted length.
    d.SetFaults(0xA0B0, Faults{.acceptLimit = 1000});
    Reply w = One(kDut, ModuleOp(WriteBlock(5, 0x7001, 1400, 0), std::span(image).subspan(0, 1400)), 0xA0B1);
    EXPECT_EQ(w.msg().LE16(32), 1000);
    d.ClearFaults();
    // Continues at offset 1000, not at 1400. After it 1000 + 1400 = 2400 bytes have been received.
    Reply next = One(kDut, ModuleOp(WriteBlock(5, 0x7001, 1400, 1000), std::span(image).subspan(1000, 1400)), 0xA0B1);
    EXPECT_EQ(next.msg().LE16(6), 0) << "the next piece starts where the device stopped";
    EXPECT_EQ(d.state.sessions.at(5).modules[0].received, 2400u);
}

// PibMacAddress returns an address for a PIB whose length and checksum hold, and nothing
// otherwise. It accepts a bare image as well as one packed in a container.
TEST(PibImage, MacAndChecksum)
{
    const Bytes pib = MakePibImage(kNewMac, 1000);
    EXPECT_EQ(PibMacAddress(pib), kNewMac);
    Bytes marked = pib;
    marked[2] = 0x20, marked[3] = 0x35;  // the layout marker is not part of the checksum
    EXPECT_EQ(PibMacAddress(marked), kNewMac);
    Bytes broken = pib;
    // Turning over one byte in the middle leaves header and address untouched, so it must be the
    // checksum that rejects the image.
    broken[500] ^= 0xFF;
    EXPECT_FALSE(PibMacAddress(broken).has_value());
    EXPECT_FALSE(PibMacAddress(Bytes(pib.begin(), pib.begin() + 500)).has_value()) << "shorter than its length";

    // Inside an NVM container: a manifest header, then the PIB header (type 15).
    Bytes container(96 + 8 + 96, 0);
    // The first header takes 96 bytes and its payload 8, which puts the PIB's header at 104 and
    // the PIB itself at 200. In a header the payload length stands at 16 and the type at 36.
    ByteWriter w(container);
    w.LE32(16, 8);
    w.LE32(28, 1);
    w.LE32(32, 0xFFFFFFFF);
    w.LE32(36, 14);
    w.LE32(104 + 16, std::uint32_t(pib.size()));
    w.LE32(104 + 36, 15);
    // Comes after the last use of `w`: inserting can move the vector's storage, and the writer was
    // made for the old one.
    container.insert(container.end(), pib.begin(), pib.end());
    EXPECT_EQ(PibMacAddress(container), kNewMac);
}

TEST(FirmwareImage, VersionText)
{
    const std::string text = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
    EXPECT_EQ(FirmwareVersionText(FirmwareWithText(text, 400)), text);
    // An image without a version text gives no result, as opposed to an empty string.
    EXPECT_FALSE(FirmwareVersionText(Pattern(400, 0)).has_value());

    // A manifest's type-16 record wins.
    const std::string manifestText = "ZEV3500-SFLD-1-0-7";
    // A record is a 4-byte type, a 4-byte length and the content. The length counts the
    // terminating zero, hence the 1 added here and two lines below.
    Bytes manifest(8 + manifestText.size() + 1, 0);
    ByteWriter(manifest).LE32(0, 16);
    ByteWriter(manifest).LE32(4, std::uint32_t(manifestText.size() + 1));
    std::copy(manifestText.begin(), manifestText.end(), manifest.begin() + 8);
    Bytes container(96, 0);
    ByteWriter w(container);
    w.LE32(16, std::uint32_t(manifest.size()));
    w.LE32(32, 0xFFFFFFFF);
    w.LE32(36, 14);
    container.insert(container.end(), manifest.begin(), manifest.end());
    // The container holds a manifest and no firmware, so the text can have come from the record
    // alone.
    EXPECT_EQ(FirmwareVersionText(container), manifestText);
}

// A device needs an address to answer from, so both the default config and a broadcast address are
// refused with an exception. Written as a plain TEST, it brings its own clock and emulator.
TEST(Emulator, RefusesDevicesWithoutUnicastMac)
{
    testclock::FakeClock clock;
    DeviceEmulator emu(clock);
    EXPECT_THROW(emu.AddDevice(DeviceConfig{}), std::invalid_argument);
    DeviceConfig c;
    c.mac = CMAC_ADDR::Broadcast();
    EXPECT_THROW(emu.AddDevice(c), std::invalid_argument);
}

TEST_F(EmulatorTest, WithoutPowerADeviceTakesNothingAndBootsWhenPowerComes)
{
    EmulatedDevice& gn = Add(kGn);
    DeviceConfig c;
    c.mac = kDut;
    c.poweredAtStart = false;
    // Config fields such as poweredAtStart have to be set before AddDevice, so the fixture's Add,
    // which sets address and local flag alone, is not enough here. The device gets index 1, as the
    // second one added.
    c.bootSilence = 3s;
    EmulatedDevice& d = emu.AddDevice(c);
    const Bytes version = Request(0xA000);

    auto out = Send(CMAC_ADDR::Broadcast(), version);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Reply{out[0]}.src(), kGn) << "only the powered device answers";
    EXPECT_TRUE(Send(kDut, version).empty());
    EXPECT_TRUE(Send(kDut, Request(0xA01C)).empty());
    EXPECT_TRUE(d.requests.empty()) << "nothing reached the device";
    EXPECT_EQ(d.state.reboots, 0u) << "the reset had no effect";
    // The three are the broadcast, the version request and the reset. Frames met without power are
    // counted apart from those met during a silence.
    EXPECT_EQ(d.ignoredWhileOff, 3u);
    EXPECT_EQ(d.ignoredWhileSilent, 0u);

    // Power on: it boots and keeps silent for its boot time.
    EXPECT_TRUE(emu.SetPower(1, true));
    // SetPower tells whether it changed anything; a repeated call must not start the boot time
    // again.
    EXPECT_FALSE(emu.SetPower(1, true)) << "already on: no second boot";
    EXPECT_TRUE(emu.IsPowered(1));
    EXPECT_EQ(d.state.reboots, 1u);
    // One millisecond before the 3 s are over the device is still silent; the next step of 1 ms
    // brings it to the first moment at which it answers.
    clock.Advance(3s - 1ms);
    EXPECT_TRUE(Send(kDut, version).empty());
    EXPECT_EQ(d.ignoredWhileSilent, 1u);
    clock.Advance(1ms);
    EXPECT_EQ(One(kDut, version, 0xA001).src(), kDut);

    // Power off: quiet at once, and an answer it still owed goes with the power.
    d.SetFaults(0, Faults{.delay = 250ms});
    // Both devices then owe an answer to the same broadcast, so it can be seen that the power cut
    // discards the answers of one device and leaves the other's in the queue.
    gn.SetFaults(0, Faults{.delay = 250ms});
    EXPECT_TRUE(Send(CMAC_ADDR::Broadcast(), version).empty());
    EXPECT_TRUE(emu.SetPower(1, false));
    EXPECT_FALSE(emu.SetPower(1, false));
    EXPECT_FALSE(emu.IsPowered(1));
    clock.Advance(250ms);
    auto due = emu.TakeDue();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(Reply{due[0]}.src(), kGn);
    d.ClearFaults();
    EXPECT_TRUE(Send(kDut, version).empty());
    // The earlier three plus this one. The broadcast before the cut is not in it, because the
    // device still had power when it arrived.
    EXPECT_EQ(d.ignoredWhileOff, 4u);
    EXPECT_EQ(d.state.reboots, 1u);
}

TEST_F(EmulatorTest, APowerCycleKeepsTheFlashAndLosesWhatWasInRam)
{
    EmulatedDevice& d = Add(kDut);
    d.config.bootSilence = 1s;
    const std::string text = "ZEV2180-MAC-4-0-4000-01-20250101-FINAL-B";
    // Changes the flash alone: the device keeps running under kDut until it boots again, which is
    // why the requests below still go there.
    d.SetFlash(module::Firmware, FirmwareWithText(text, 512));
    const Bytes pib = MakePibImage(kNewMac, 2100);
    d.SetFlash(module::Pib, pib);

    // What the device holds in RAM: data written but not committed, an open session, an
    // image loaded and running.
    const Bytes chunk = Pattern(64, 9);
    EXPECT_EQ(One(kDut, WriteModule(1, 0, chunk), 0xA021).msg().U8(6), 0);
    // Opens a session and leaves it open; nothing is written, since the open session itself is
    // what has to vanish.
    EXPECT_EQ(One(kDut, ModuleOp(StartBlock(0x51, {{module::Pib, &pib}})), 0xA0B1).msg().LE16(6), 0);
    d.state.ram[0x1000] = Pattern(32, 1);
    // Differs from the text in flash, so the version asked for after the boot shows which of the
    // two the device reports.
    d.state.versionText = "ZEV2180-MAC-9-9-9999-99-20990101-RAM";
    // Makes sure there is something to lose; otherwise the checks after the power cut would hold
    // without proving anything.
    ASSERT_FALSE(d.state.staged.empty());
    ASSERT_FALSE(d.state.sessions.empty());

    ASSERT_TRUE(emu.SetPower(0, false));
    // Checked while the power is still off: the RAM is lost at the cut, not cleaned up at the next
    // boot.
    EXPECT_TRUE(d.state.staged.empty());
    EXPECT_TRUE(d.state.sessions.empty());
    EXPECT_TRUE(d.state.ram.empty());
    ASSERT_TRUE(emu.SetPower(0, true));
    clock.Advance(1s);

    // It comes back from its flash: the PIB's MAC and the firmware's version text.
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty());
    // The PIB written with SetFlash takes effect with this boot, so the device has moved from kDut
    // to kNewMac.
    Reply v = One(kNewMac, Request(0xA000), 0xA001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.msg().data() + 9), v.msg().U8(8)), text);
    ASSERT_NE(d.Flash(module::Pib), nullptr);
    EXPECT_EQ(*d.Flash(module::Pib), pib);
    EXPECT_TRUE(d.state.staged.empty());
    EXPECT_TRUE(d.state.sessions.empty());
    EXPECT_TRUE(d.state.ram.empty());
}

// ---------------------------------------------------------------------------------------
// Memory, run image, fixed answers, keys

TEST_F(EmulatorTest, MemoryWritesReadBackAndRunAsOperationalFirmwareUnderTheRamPibMac)
{
    // Here the images come by memory writes and are started by a separate run request, instead of
    // by applet parts. The boot loader is set in config as well as in state, so that the reset at
    // the end returns to it.
    EmulatedDevice& d = Add(kDut);
    d.config.firmwareState = FirmwareState::BootLoader;
    d.state.firmwareState = FirmwareState::BootLoader;
    const std::string version = "ZEV2180-MAC-1-2-1300-500-20080101-FINAL-A";
    const Bytes firmware = FirmwareWithText(version, 2500);
    const Bytes pib = MakePibImage(kNewMac, kDak, 1100);
    const std::uint32_t fwAt = 0x00100000;
    const std::uint32_t pibAt = fwAt + 2500;  // right behind the firmware: the regions touch

    // Pieces of 1024, 1024, 452 and 1024, 76; each confirm echoes address and length.
    auto load = [&](std::uint32_t address, const Bytes& image) {
        // Checks the confirm of each piece, which holds the status at 6, the address at 7 and the
        // length at 11, one byte behind their places in the request.
        for (std::uint32_t off = 0; off < image.size(); off += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, image.size() - off);
            Reply r = One(kDut, WriteMemory(address + off, std::span(image).subspan(off, n)), 0xA005);
            EXPECT_EQ(r.msg().U8(6), 0) << off;
            EXPECT_EQ(r.msg().LE32(7), address + off);
            EXPECT_EQ(r.msg().LE16(11), n);
        }
    };
    load(fwAt, firmware);
    load(pibAt, pib);

    // Read back across the border of the two images, and from memory never written.
    Reply rd = One(kDut, ReadMemory(pibAt - 10, 30), 0xA009);
    // Data starts at 13. The read begins 10 bytes before the border, so 10 firmware bytes stand at
    // 13 to 22 and the first 20 PIB bytes from 23 on.
    ByteView m = rd.msg();
    EXPECT_EQ(m.U8(6), 0);
    EXPECT_EQ(m.LE32(7), pibAt - 10);
    EXPECT_EQ(m.LE16(11), 30);
    EXPECT_TRUE(std::equal(firmware.end() - 10, firmware.end(), m.data() + 13));
    EXPECT_TRUE(std::equal(pib.begin(), pib.begin() + 20, m.data() + 23));
    // Memory that was never written reads as zeros and not as a refusal, though running an image
    // from it is refused.
    Reply blank = One(kDut, ReadMemory(0x00800000, 1024), 0xA009);
    EXPECT_EQ(blank.frame.size(), 14u + 13u + 1024u);
    EXPECT_TRUE(std::all_of(blank.frame.begin() + 27, blank.frame.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(d.state.firmwareState, FirmwareState::BootLoader) << "writes start nothing";

    Reply run = One(kDut, RunImage(1, fwAt, 2500, Checksum32(firmware)), 0xA00D);
    EXPECT_EQ(run.src(), kDut) << "answered before it runs";
    EXPECT_EQ(run.msg().U8(6), 0);
    EXPECT_EQ(run.msg().U8(7), 1);
    EXPECT_TRUE(Send(kNewMac, Request(0xA000)).empty()) << "silent while the image starts";
    clock.Advance(d.config.runSilence);
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty()) << "the boot loader's MAC is gone";
    // The run request named the firmware alone. The address shows that the device found the PIB in
    // its memory by itself.
    Reply v = One(kNewMac, Request(0xA000), 0xA001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.msg().data() + 9), v.msg().U8(8)), version);
    EXPECT_EQ(d.state.firmwareState, FirmwareState::Operational);
    EXPECT_EQ(d.Flash(module::Firmware), nullptr) << "nothing reaches flash";

    // A reset forgets memory: back in the boot loader under the configured MAC.
    One(kNewMac, Request(0xA01C), 0xA01D);
    clock.Advance(d.config.resetSilence);
    EXPECT_EQ(One(kDut, Request(0xA000), 0xA001).msg().U8(8), 10) << "BootLoader";
    EXPECT_TRUE(d.state.ram.empty());
    // The same request that worked before the reset now gets status 0x01, since the memory it
    // names is empty.
    EXPECT_EQ(One(kDut, RunImage(1, fwAt, 2500, Checksum32(firmware)), 0xA00D).msg().U8(6), 0x01);
}

// Two images are run in turn. The first has no version text and leaves the device in the boot
// loader; the second has one and makes it report that text. With no PIB in memory both run under
// kDut.
TEST_F(EmulatorTest, RunningAnImageWithoutPibInMemoryKeepsTheMacAndAnAppletKeepsTheState)
{
    EmulatedDevice& d = Add(kDut);
    d.config.firmwareState = FirmwareState::BootLoader;
    d.state.firmwareState = FirmwareState::BootLoader;
    const Bytes applet = Pattern(700, 9);  // no version text inside
    ASSERT_EQ(One(kDut, WriteMemory(0x2000, applet), 0xA005).msg().U8(6), 0);
    EXPECT_EQ(One(kDut, RunImage(1, 0x2000, 700, Checksum32(applet)), 0xA00D).msg().U8(6), 0);
    clock.Advance(d.config.runSilence);
    EXPECT_EQ(One(kDut, Request(0xA000), 0xA001).msg().U8(8), 10) << "still the boot loader";

    const std::string version = "ZEV3500-MAC-5-1-0121-02-1234-20240101-FINAL-B";
    const Bytes firmware = FirmwareWithText(version, 900);
    ASSERT_EQ(One(kDut, WriteMemory(0x8000, firmware), 0xA005).msg().U8(6), 0);
    EXPECT_EQ(One(kDut, RunImage(1, 0x8000, 900, Checksum32(firmware)), 0xA00D).msg().U8(6), 0);
    clock.Advance(d.config.runSilence);
    Reply v = One(kDut, Request(0xA000), 0xA001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.msg().data() + 9), v.msg().U8(8)), version);
}

TEST_F(EmulatorTest, MemoryAndRunImageRefusals)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes image = Pattern(1500, 4);
    // Two touching writes, 1000 bytes at 0x4000 and 500 at 0x43E8. They give the refusals below an
    // image of exactly 1500 bytes to miss by one.
    for (std::uint32_t off = 0; off < 1500; off += 1000)
        ASSERT_EQ(One(kDut, WriteMemory(0x4000 + off, std::span(image).subspan(off, std::min<std::size_t>(1000, 1500 - off))),
                      0xA005).msg().U8(6), 0);
    d.ClearFaults();
    // Four data bytes make a short message, which the frame pads to 46 bytes. Even with the
    // padding counted, 32 bytes lie behind the fields, far fewer than the 200 announced.
    Bytes noData = WriteMemory(0x100, Pattern(4, 1));
    ByteWriter(noData).LE32(10, 200);  // more data announced than the request carries
    // 0xFFFFFFF0 plus 32 bytes goes 16 past the end of the 32-bit address space, so a sum in 32
    // bits would come out as 0x10.
    Bytes wraps = WriteMemory(0xFFFFFFF0, Pattern(32, 1));
    // For a run request 0x01 means that the memory does not hold the whole image and 0x0E that it
    // does but the checksum differs. The row with 1501 bytes has one byte too many and is refused
    // with the first.
    struct Case {
        const char* what;
        Bytes request;
        std::uint16_t confirm;
        std::uint8_t status;
    } cases[] = {
        {"write of 1025 bytes", WriteMemory(0x100, Pattern(1025, 1)), 0xA005, 0x0C},
        {"write of 0 bytes", WriteMemory(0x100, {}), 0xA005, 0x0C},
        {"write with its data missing", noData, 0xA005, 0x0C},
        {"write past the address space", wraps, 0xA005, 0x0C},
        {"read of 1025 bytes", ReadMemory(0x4000, 1025), 0xA009, 0x0C},
        {"read of 0 bytes", ReadMemory(0x4000, 0), 0xA009, 0x0C},
        {"run of module 2", RunImage(2, 0x4000, 1500, Checksum32(image)), 0xA00D, 0x0A},
        {"run of length 0", RunImage(1, 0x4000, 0, Checksum32(image)), 0xA00D, 0x0C},
        {"run of memory never written", RunImage(1, 0x9000, 100, 0), 0xA00D, 0x01},
        {"run of an image longer than written", RunImage(1, 0x4000, 1501, Checksum32(image)), 0xA00D, 0x01},
        {"run with the wrong checksum", RunImage(1, 0x4000, 1500, Checksum32(image) ^ 1), 0xA00D, 0x0E},
    };
    for (const Case& c : cases) {
        Reply r = One(kDut, c.request, c.confirm);
        EXPECT_EQ(r.msg().U8(6), c.status) << c.what;
        // Compares the four bytes at 6 of the request with those at 7 of the answer. In the memory
        // messages they are the address; in a run request they are the module byte and three
        // zeros.
        EXPECT_EQ(r.msg().LE32(7), ByteView(c.request).LE32(6)) << c.what << ": address echoed";
    }
    EXPECT_FALSE(d.IsSilent(clock.Now())) << "nothing ran";
    // After all the refused writes the memory still consists of the one region from the start of
    // the test.
    EXPECT_EQ(d.state.ram.size(), 1u) << "touching writes are one region";
    EXPECT_EQ(d.state.ram.at(0x4000), image);

    // A refusal knob: the confirm carries it and memory stays as it was.
    Faults refuse;
    refuse.refusal = 0x32;
    d.SetFaults(0xA004, refuse);
    EXPECT_EQ(One(kDut, WriteMemory(0x4000, Pattern(16, 99)), 0xA005).msg().U8(6), 0x32);
    // The refused write aimed at the beginning of the stored image, so a write that was refused
    // and carried out all the same would show here.
    EXPECT_EQ(d.state.ram.at(0x4000), image);
    d.SetFaults(0xA00C, refuse);
    EXPECT_EQ(One(kDut, RunImage(1, 0x4000, 1500, Checksum32(image)), 0xA00D).msg().U8(6), 0x32);
    EXPECT_FALSE(d.IsSilent(clock.Now()));
}

// Both answers come from the config: four 32-bit words for the NVM parameters and a block of bytes
// for the statistics. Changing the config changes the next answer.
TEST_F(EmulatorTest, NvmParametersAndLinkStatisticsAreFixedAnswers)
{
    EmulatedDevice& d = Add(kDut);
    Reply nvm = One(kDut, Request(0xA010), 0xA011);
    EXPECT_EQ(nvm.msg().U8(6), 0);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(nvm.msg().LE32(7 + 4 * i), d.config.nvmParameters[i]) << i;
    EXPECT_EQ(nvm.msg().LE32(7 + 12), 2u * 1024 * 1024) << "flash size";

    Bytes req = Request(0xA030, 9);
    ByteWriter w(req);
    // Three parameters and then the address of the other station. The answer repeats the three one
    // byte later, at 7 to 9, behind its status, and the statistics start at 10.
    w.U8(6, 0), w.U8(7, 1), w.U8(8, 0xF8);
    w.Bytes(9, kGn.data(), 6);
    Reply ls = One(kDut, req, 0xA031);
    EXPECT_EQ(ls.msg().U8(6), 0);
    EXPECT_EQ(ls.msg().U8(7), 0);
    EXPECT_EQ(ls.msg().U8(8), 1);
    EXPECT_EQ(ls.msg().U8(9), 0xF8);
    const Bytes& stats = d.config.linkStatistics;
    EXPECT_TRUE(std::equal(stats.begin(), stats.end(), ls.msg().data() + 10));

    // 400 bytes are configured and 343 are sent; the rest is cut off.
    d.config.linkStatistics = Pattern(400, 2);
    EXPECT_EQ(One(kDut, req, 0xA031).frame.size(), 14u + 10u + 343u) << "at most 343 statistics bytes";
}

// The result is a 16-bit value at 8: 0 grants the level and 2 refuses it. A configured fallback
// key is accepted in addition to the DAK, not in its place.
TEST_F(EmulatorTest, AccessLevelIsGrantedForTheFlashPibDakAndTheFallbackKeyOnly)
{
    EmulatedDevice& d = Add(kDut);
    d.SetFlash(module::Pib, MakePibImage(kDut, kDak, 1024));
    EXPECT_EQ(d.Dak(), kDak);
    struct Case {
        const char* what;
        Bytes request;
        std::optional<Key> fallback;
        std::uint16_t result;
    } cases[] = {
        {"the DAK", AccessLevel(kDak), std::nullopt, 0},
        {"another key", AccessLevel(kOtherKey), std::nullopt, 2},
        {"the zero key", AccessLevel(Key{}), std::nullopt, 2},
        {"the DAK with key length 15", AccessLevel(kDak, 15), std::nullopt, 2},
        {"the fallback key, not configured", AccessLevel(kFallback), std::nullopt, 2},
        {"the fallback key", AccessLevel(kFallback), kFallback, 0},
        {"the DAK beside a fallback key", AccessLevel(kDak), kFallback, 0},
        {"another key beside a fallback key", AccessLevel(kOtherKey), kFallback, 2},
    };
    for (const Case& c : cases) {
        d.config.fallbackKey = c.fallback;
        // Cleared before each case, since a level granted by the case before would otherwise hide
        // a refusal that failed to take effect.
        d.state.accessGranted = false;
        Reply r = One(kDut, c.request, 0xA149);
        EXPECT_EQ(r.msg().LE16(8), c.result) << c.what;
        EXPECT_EQ(d.state.accessGranted, c.result == 0) << c.what;
    }

    // Without a PIB in flash the device has the zero DAK.
    EmulatedDevice& blank = Add(kGn);
    EXPECT_EQ(One(kGn, AccessLevel(Key{}), 0xA149).msg().LE16(8), 0);
    EXPECT_EQ(One(kGn, AccessLevel(kDak), 0xA149).msg().LE16(8), 2);
    EXPECT_EQ(blank.Dak(), Key{});
}

// With checkKeys set, a PIB read needs the device's DAK together with access byte 1. Firmware
// reads are not guarded, and with checkKeys off the key is ignored.
TEST_F(EmulatorTest, CheckedKeysGuardPibReadsAndKeyedCommits)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes pib = MakePibImage(kDut, kDak, 1024);
    d.SetFlash(module::Pib, pib);
    d.SetFlash(module::Firmware, FirmwareWithText(d.config.versionText, 600));
    struct Case {
        const char* what;
        Bytes request;
        bool checkKeys;
        std::uint8_t status;
    } reads[] = {
        {"the DAK", KeyedRead(2, 64, 1, kDak), true, 0x00},
        {"another key", KeyedRead(2, 64, 1, kOtherKey), true, 0x3A},
        {"the DAK with access 0", KeyedRead(2, 64, 0, kDak), true, 0x3A},
        {"the zero key", KeyedRead(2, 64, 1, Key{}), true, 0x3A},
        {"unkeyed", ReadModule(2, 64, 0), true, 0x3A},
        {"firmware, unkeyed", ReadModule(1, 64, 0), true, 0x00},
        {"another key, keys not checked", KeyedRead(2, 64, 1, kOtherKey), false, 0x00},
        {"unkeyed, keys not checked", ReadModule(2, 64, 0), false, 0x00},
    };
    for (const Case& c : reads) {
        d.config.checkKeys = c.checkKeys;
        Reply r = One(kDut, c.request, 0xA025);
        EXPECT_EQ(r.msg().U8(6), c.status) << c.what;
        // The length field has to agree with the status: a refusal must not announce data.
        EXPECT_EQ(r.msg().LE16(12), c.status == 0 ? 64 : 0) << c.what << ": no data on a refusal";
    }

    // Keyed commits: another key is refused and commits nothing; the DAK commits.
    d.config.checkKeys = true;
    // The new PIB carries kOtherKey as its own DAK. That makes the commit below a sharp test: the
    // key that counts is the one in the flash PIB, not the one in the data waiting to be
    // committed.
    const Bytes newPib = MakePibImage(kNewMac, kOtherKey, 1024);
    ASSERT_EQ(One(kDut, WriteModule(2, 0, newPib), 0xA021).msg().U8(6), 0);
    Reply wrong = One(kDut, KeyedCommit(2, kOtherKey), 0xA081);
    EXPECT_EQ(wrong.msg().U8(6), 0x3A);
    EXPECT_EQ(wrong.msg().U8(7), 2);
    EXPECT_EQ(*d.Flash(module::Pib), pib);
    EXPECT_EQ(d.state.reboots, 0u);
    // The PIB is not written again between the two commits, so the refused one must have kept the
    // staged data.
    Reply right = One(kDut, KeyedCommit(2, kDak), 0xA081);
    EXPECT_EQ(right.msg().U8(6), 0);
    EXPECT_EQ(*d.Flash(module::Pib), newPib);
    EXPECT_EQ(d.Dak(), kOtherKey) << "the new PIB brings its DAK";
    // The restart also changes the address, hence kNewMac for the requests that follow.
    clock.Advance(d.config.commitSilence);
    // The plain commit carries no key and is not checked.
    ASSERT_EQ(One(kNewMac, WriteModule(2, 0, pib), 0xA021).msg().U8(6), 0);
    EXPECT_EQ(One(kNewMac, Commit(2), 0xA029).msg().U8(6), 0);
}

// The read block of a module operation has no key set, so access is granted beforehand by a
// separate request and remembered in the device's state until it restarts.
TEST_F(EmulatorTest, ModuleOperationPibReadCanRequireAGrantedAccessLevel)
{
    EmulatedDevice& d = Add(kDut);
    d.SetFlash(module::Pib, MakePibImage(kDut, kDak, 1024));
    EXPECT_EQ(One(kDut, ModuleOp(ReadBlock(0x7002, 100, 0)), 0xA0B1).msg().LE16(6), 0) << "off by default";
    d.config.pibReadNeedsAccess = true;
    EXPECT_EQ(One(kDut, ModuleOp(ReadBlock(0x7002, 100, 0)), 0xA0B1).msg().LE16(6), 0x3A);
    // A failed attempt must not open the read; the next line asks again to make sure.
    EXPECT_EQ(One(kDut, AccessLevel(kOtherKey), 0xA149).msg().LE16(8), 2);
    EXPECT_EQ(One(kDut, ModuleOp(ReadBlock(0x7002, 100, 0)), 0xA0B1).msg().LE16(6), 0x3A);
    EXPECT_EQ(One(kDut, AccessLevel(kDak), 0xA149).msg().LE16(8), 0);
    Reply r = One(kDut, ModuleOp(ReadBlock(0x7002, 100, 0)), 0xA0B1);
    EXPECT_EQ(r.msg().LE16(6), 0);
    // The answer is 15 bytes up to the block, 18 bytes of block and the data, which explains why
    // the data is read at 33 elsewhere.
    EXPECT_EQ(r.frame.size(), 14u + 15u + 18u + 100u);
    // A restart takes the access level away.
    One(kDut, Request(0xA01C), 0xA01D);
    clock.Advance(d.config.resetSilence);
    // The same read that worked before the reset is refused again. The DAK in flash has not
    // changed; what was lost is the granted level.
    EXPECT_EQ(One(kDut, ModuleOp(ReadBlock(0x7002, 100, 0)), 0xA0B1).msg().LE16(6), 0x3A);
}

TEST(PibImage, DakAtOffset18)
{
    const Bytes pib = MakePibImage(kNewMac, kDak, 200);
    EXPECT_EQ(PibMacAddress(pib), kNewMac);
    EXPECT_EQ(PibDak(pib), kDak);
    EXPECT_TRUE(std::equal(kDak.begin(), kDak.end(), pib.begin() + 18));
    EXPECT_EQ(PibDak(MakePibImage(kNewMac, 200)), Key{}) << "the plain form leaves it zero";
    // PibDak applies the same checksum rule as PibMacAddress: a damaged image yields no key, even
    // though the key bytes themselves are intact.
    Bytes broken = pib;
    broken[100] ^= 1;
    EXPECT_FALSE(PibDak(broken).has_value());
    // The key fills offsets 18 to 33, so an image needs at least 34 bytes to hold it; 33 is one
    // too few.
    EXPECT_THROW(MakePibImage(kNewMac, kDak, 33), std::invalid_argument);
}

TEST_F(EmulatorTest, MemoryWritesMergeWhereTheyTouchOrOverlap)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes a = Pattern(16, 1), b = Pattern(16, 2), bridge = Pattern(0xF8, 3), over = Pattern(8, 4);
    // `a` covers 0x100 to 0x10F and `b` 0x200 to 0x20F. The bridge runs from 0x108 to 0x1FF,
    // overlapping the one and touching the other. The last write starts inside `b` and reaches
    // four bytes past it, to 0x213.
    for (const auto& [address, data] : {std::pair{0x100u, &a}, {0x200u, &b}, {0x108u, &bridge}, {0x20Cu, &over}})
        ASSERT_EQ(One(kDut, WriteMemory(address, *data), 0xA005).msg().U8(6), 0) << address;
    ASSERT_EQ(d.state.ram.size(), 1u) << "the bridge joins both regions";
    // 0x100 to 0x213 makes 0x114 bytes. The copies follow the order of the writes, because where
    // two overlap the later one wins: the bridge replaces the second half of `a`, the last write
    // the last four bytes of `b`.
    Bytes expect(0x114, 0);
    std::copy(a.begin(), a.end(), expect.begin());
    std::copy(b.begin(), b.end(), expect.begin() + 0x100);
    std::copy(bridge.begin(), bridge.end(), expect.begin() + 0x08);
    std::copy(over.begin(), over.end(), expect.begin() + 0x10C);
    EXPECT_EQ(d.state.ram.at(0x100), expect);
    // Reads from 0xF0 to 0x22F, which leaves 0x10 unwritten bytes before the region and 0x1C
    // behind it. Both margins have to be zero.
    Reply r = One(kDut, ReadMemory(0xF0, 0x140), 0xA009);
    EXPECT_TRUE(std::all_of(r.msg().data() + 13, r.msg().data() + 13 + 0x10, [](std::uint8_t x) { return x == 0; }));
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), r.msg().data() + 13 + 0x10));
    EXPECT_TRUE(std::all_of(r.msg().data() + 13 + 0x10 + 0x114, r.msg().data() + 13 + 0x140,
                            [](std::uint8_t x) { return x == 0; }));
}

// ---------------------------------------------------------------------------------------
// Firmware states and roads: boot loaders of both families, the softloader, commits and
// restarts, and the knobs that make a road fail.

namespace {

// Takes the length from the byte at 8 and the text from 9, so it works for each text the device
// may report, "BootLoader" included.
std::string VersionOf(const Reply& r)
{
    return std::string(reinterpret_cast<const char*>(r.msg().data() + 9), r.msg().U8(8));
}

// A module-operation start block listing {id, sub id, image} entries.
struct SubModule {
    std::uint16_t id;
    // Tells modules with the same id apart: two custom modules 0x7010 with sub ids 1 and 2 are
    // kept side by side.
    std::uint16_t subId;
    const Bytes* image;
};
// Same layout as StartBlock, with the sub id in the two bytes at 2 of an entry, which StartBlock
// leaves zero.
Bytes StartBlockWithSubIds(std::uint32_t session, const std::vector<SubModule>& modules)
{
    Bytes b(133, 0);
    ByteWriter w(b);
    w.LE16(0, 0x0010);
    w.LE16(2, 133);
    w.LE32(8, session);
    w.U8(12, std::uint8_t(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        w.LE16(13 + 12 * i, modules[i].id);
        w.LE16(13 + 12 * i + 2, modules[i].subId);
        w.LE32(13 + 12 * i + 4, std::uint32_t(modules[i].image->size()));
        w.LE32(13 + 12 * i + 8, Checksum32(*modules[i].image));
    }
    return b;
}

Bytes WriteBlockWithSubId(std::uint32_t session, std::uint16_t id, std::uint16_t subId, std::uint16_t length,
                          std::uint32_t offset)
{
    // The plain block already has room for the sub id at 15, between id and length, so filling it
    // in does not move anything.
    Bytes b = WriteBlock(session, id, length, offset);
    ByteWriter(b).LE16(15, subId);
    return b;
}

// Wraps the PIB as a type 15 entry. Reads give back the container as it was written, so tests
// compare with this form and not with the bare PIB.
Bytes PibContainer(const Bytes& pib) { return nvmfix::Nvm96Builder().Add(15, pib, 0x02000000).Build(); }

// The address of a PIB that is loaded into RAM for a first start. It differs from kDut and
// kNewMac, so the answering address shows whether the device runs from its config, from RAM or
// from the flashed PIB.
const CMAC_ADDR kInterim(std::string_view("02:e3:d7:ee:00:01"));

}  // namespace

// Adds whole transfers to the fixture. The void helpers use ASSERT, which leaves the helper alone
// at the first failure; the calling test goes on, and its later checks may then fail as a
// consequence.
class RoadTest : public EmulatorTest {
protected:
    // A whole write session: start, the images in 1400-byte pieces, commit with `code`.
    void Session(const CMAC_ADDR& dst, std::uint32_t session, const std::vector<SubModule>& modules, std::uint32_t code)
    {
        // The start must be accepted before the writes make sense, as they refer to the session
        // number it opens.
        ASSERT_EQ(One(dst, ModuleOp(StartBlockWithSubIds(session, modules)), 0xA0B1).msg().LE16(6), 0);
        for (const SubModule& m : modules) {
            for (std::uint32_t off = 0; off < m.image->size(); off += 1400) {
                const auto n = std::uint16_t(std::min<std::size_t>(1400, m.image->size() - off));
                ASSERT_EQ(One(dst, ModuleOp(WriteBlockWithSubId(session, m.id, m.subId, n, off),
                                            std::span(*m.image).subspan(off, n)),
                              0xA0B1)
                              .msg()
                              .LE16(6),
                          0)
                    << m.id << " at " << off;
            }
        }
        ASSERT_EQ(One(dst, ModuleOp(CommitBlock(session, code)), 0xA0B1).msg().LE16(6), 0);
    }

    // Classic module data in 1024-byte chunks.
    void Classic(const CMAC_ADDR& dst, std::uint8_t mod, const Bytes& image)
    {
        // This stages the data and no more. The caller has to send the commit, which allows two
        // modules to be written and then committed together.
        for (std::uint32_t off = 0; off < image.size(); off += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, image.size() - off);
            ASSERT_EQ(One(dst, WriteModule(mod, off, std::span(image).subspan(off, n)), 0xA021).msg().U8(6), 0) << off;
        }
    }

    // Loads an image by memory writes. Nothing is started; the caller follows with RunImage.
    void Memory(const CMAC_ADDR& dst, std::uint32_t address, const Bytes& image)
    {
        for (std::uint32_t off = 0; off < image.size(); off += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, image.size() - off);
            ASSERT_EQ(One(dst, WriteMemory(address + off, std::span(image).subspan(off, n)), 0xA005).msg().U8(6), 0);
        }
    }

    // An image as applet parts of 1400 bytes; the last part carries mode 3 when `run`. Every
    // part must be accepted whole.
    void SendApplet(const CMAC_ADDR& dst, const Bytes& image, std::uint32_t address, std::uint8_t option, bool run)
    {
        for (std::uint32_t off = 0; off < image.size(); off += 1400) {
            const auto n = std::uint32_t(std::min<std::size_t>(1400, image.size() - off));
            // The part that reaches the end of the image is the one that may carry mode 3. An
            // image of exactly 1400 bytes is first and last part at once.
            const bool last = off + n == image.size();
            Reply r = One(dst, AppletPart(image, off, n, address, last && run ? 3 : 2, option, Checksum32(image)), 0xA099);
            ASSERT_EQ(r.msg().LE32(6), 0u) << off;
            // The device may take fewer bytes than sent and still report status 0, so the accepted
            // length is compared too.
            ASSERT_EQ(r.msg().LE32(34), n) << off;
        }
    }

    // The PIB as the device reads it back through the module-operation read.
    Bytes ReadPibBack(const CMAC_ADDR& dst, std::size_t length)
    {
        Bytes out;
        // Each request asks for 1024 bytes, and the device shortens the last one. What is appended
        // is the count the answer gives, so a device that returns too little produces a shorter
        // result, which the caller's comparison catches.
        for (std::uint32_t off = 0; off < length; off += 1024) {
            Reply r = One(dst, ModuleOp(ReadBlock(0x7002, 1024, off)), 0xA0B1);
            EXPECT_EQ(r.msg().LE16(6), 0);
            out.insert(out.end(), r.msg().data() + 33, r.msg().data() + 33 + r.msg().LE16(27));
        }
        return out;
    }
};

// Takes one device from its boot loader to firmware running from RAM and then to firmware in
// flash. The answering address marks the stages: kDut for the boot loader, kInterim for the loaded
// PIB, kNewMac for the committed one.
TEST_F(RoadTest, NewestFamilyBootLoaderRunsAppletPibAndFirmwareThenCommitsSoftloaderAndImages)
{
    EmulatedDevice& d = emu.AddDevice(NewestFamilyDevice(kDut, FirmwareState::BootLoader));
    const std::string newVersion = "ZEV3500-MAC-7-1-7100-02-2200-20250115-FINAL-B";

    // The boot loader reports what the station takes for the newest family: device id 6,
    // "BootLoader", and a chip id of the family.
    Reply boot = One(kDut, Request(0xA000), 0xA001);
    // The device id at 7 also tells the stages apart: 6 in the boot loader, 33 once operational
    // firmware runs.
    EXPECT_EQ(boot.msg().U8(7), 6);
    EXPECT_EQ(VersionOf(boot), "BootLoader");
    EXPECT_EQ(boot.msg().LE32(138), 0x1B5800u);

    // The applet (type 7) runs and prepares the device: still the boot loader, same MAC.
    SendApplet(kDut, nvmfix::AppletImage(), 0x00200000, 1, true);
    clock.Advance(d.config.runSilence);
    // Running the applet changes neither text nor address, so the transfers that follow can still
    // go to kDut.
    EXPECT_EQ(VersionOf(One(kDut, Request(0xA000), 0xA001)), "BootLoader");

    // The PIB in its NVM container (option bytes zero, mode 2), then the firmware (type 4)
    // of 2801 bytes: 1400, 1400 and 1 with mode 3 on the last.
    const Bytes loadPib = MakePibImage(kInterim, kDak, 3000);
    SendApplet(kDut, PibContainer(loadPib), 0x02000000, 0, false);
    EXPECT_FALSE(d.IsSilent(clock.Now())) << "a PIB does not run";
    const Bytes firmware = nvmfix::FirmwareImage(newVersion, 2801);
    SendApplet(kDut, firmware, 0x00100000, 1, true);
    EXPECT_TRUE(d.IsSilent(clock.Now()));
    clock.Advance(d.config.runSilence);
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty()) << "the boot loader's MAC is gone";
    Reply up = One(kInterim, Request(0xA000), 0xA001);
    EXPECT_EQ(up.msg().U8(7), 33) << "operational firmware reports the family's device id";
    EXPECT_EQ(VersionOf(up), newVersion);

    // It runs under the loaded PIB: reads give it as it came, its DAK grants the access level.
    const Bytes loadContainer = PibContainer(loadPib);
    // Flash holds no PIB at this point, so the read is served from the one the device is running
    // under.
    EXPECT_EQ(ReadPibBack(kInterim, loadContainer.size()), loadContainer);
    EXPECT_EQ(One(kInterim, AccessLevel(kDak), 0xA149).msg().LE16(8), 0);
    EXPECT_EQ(d.Flash(module::Pib), nullptr) << "nothing in flash yet";

    // Softloader alone, commit code 3: no restart.
    const Bytes softloader = nvmfix::FirmwareImage("ZEV3500-SFLD-7-1-7100", 1500);
    Session(kInterim, 0x11, {{0x7003, 0, &softloader}}, 3);
    // The softloader is committed on its own beforehand, and the device stays up, so the next
    // session can start at once.
    EXPECT_FALSE(d.IsSilent(clock.Now()));

    // PIB before firmware, commit code 3 (the caller resets): no restart, but reads now give
    // what was committed.
    const Bytes finalPib = MakePibImage(kNewMac, kOtherKey, 2500);
    const Bytes finalContainer = PibContainer(finalPib);
    const Bytes firmwareFile = nvmfix::Nvm96Builder::FirmwareFile(newVersion, 3000).Build();
    Session(kInterim, 0x12, {{0x7002, 0, &finalContainer}, {0x7001, 0, &firmwareFile}}, 3);
    EXPECT_FALSE(d.IsSilent(clock.Now()));
    // Asked under kInterim: without a restart the device keeps its address, although the PIB it
    // reads back, and the DAK it goes by, are already those of the committed one.
    EXPECT_EQ(ReadPibBack(kInterim, finalContainer.size()), finalContainer) << "the committed container";
    EXPECT_EQ(d.Dak(), kOtherKey);
    ASSERT_NE(d.Flash(module::Pib), nullptr);
    EXPECT_EQ(*d.Flash(module::Pib), finalContainer);

    // The reset: from flash, under the committed PIB's MAC.
    One(kInterim, Request(0xA01C), 0xA01D);
    clock.Advance(d.config.resetSilence);
    // The interim address disappears with the reset, since the PIB that brought it was held in
    // RAM.
    EXPECT_TRUE(Send(kInterim, Request(0xA000)).empty());
    Reply back = One(kNewMac, Request(0xA000), 0xA001);
    EXPECT_EQ(back.msg().U8(7), 33);
    EXPECT_EQ(VersionOf(back), newVersion);
    EXPECT_EQ(ReadPibBack(kNewMac, finalContainer.size()), finalContainer);
}

TEST_F(RoadTest, OlderBootLoaderRunsFirmwareUnderTheRamPibWhereverItWasLoaded)
{
    const std::string version = "ZEV2180-MAC-3-3-3300-12-1400-20100505-FINAL-A";
    // 2049 bytes need three memory writes, the last with a single byte, so the piece sizes 1024,
    // 1024 and 1 are all used.
    const Bytes firmware = nvmfix::FirmwareImage(version, 2049);
    const Bytes pib = MakePibImage(kInterim, kDak, 2100, 4, 4);
    struct Case {
        const char* what;
        std::uint32_t firmwareAt;
        std::optional<std::uint32_t> pibAt;  // memory writes; none: applet parts by offset
    } cases[] = {
        {"memory writes at 0x01000000", 0x00100000, 0x01000000},
        {"memory writes at 0x01F00000", 0x00100000, 0x01F00000},
        {"applet parts with option byte 5", 0x00100000, std::nullopt},
        {"applet parts beside firmware at address 0", 0x00000000, std::nullopt},
    };
    // Each round adds another device under kDut and switches it off at the end. Two powered
    // devices with one address would both answer, and One expects a single frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceConfig cfg;
        cfg.mac = kDut;
        cfg.firmwareState = FirmwareState::BootLoader;
        cfg.checkKeys = true;
        EmulatedDevice& d = emu.AddDevice(cfg);
        Memory(kDut, c.firmwareAt, firmware);
        if (c.pibAt) {
            Memory(kDut, *c.pibAt, pib);
        } else {
            // Words 0xFFFF, mode 0, option byte 5, part addresses counting from 0, start 0.
            for (std::uint32_t off = 0; off < pib.size(); off += 1024) {
                const auto n = std::uint32_t(std::min<std::size_t>(1024, pib.size() - off));
                // AppletPart fixes the start address at 0x1000 and leaves the words at 6 and 10
                // zero, so this variant is made by overwriting them after the part is built.
                Bytes part = AppletPart(pib, off, n, 0, 0, 5, Checksum32(pib));
                ByteWriter w(part);
                w.LE32(6, 0xFFFF);
                w.LE32(10, 0xFFFF);
                w.LE32(38, 0);
                ASSERT_EQ(One(kDut, part, 0xA099).msg().LE32(6), 0u) << off;
            }
            // The parts have mode 0 and addresses from 0, so the device must know the PIB by other
            // means than its place in memory.
            EXPECT_TRUE(d.state.ramPib.has_value());
        }
        Reply run = One(kDut, RunImage(1, c.firmwareAt, 2049, Checksum32(firmware)), 0xA00D);
        // Matters most where the firmware lies at address 0, the same range the PIB parts name. If
        // the parts had been written into memory there, the checksum over the firmware would no
        // longer match.
        ASSERT_EQ(run.msg().U8(6), 0) << "the firmware in memory is whole";
        clock.Advance(d.config.runSilence);
        EXPECT_TRUE(Send(kDut, Request(0xA000)).empty());
        EXPECT_EQ(VersionOf(One(kInterim, Request(0xA000), 0xA001)), version);

        // The running PIB answers keyed reads with its DAK; another key is refused.
        Reply rd = One(kInterim, KeyedRead(2, 1024, 1, kDak), 0xA025);
        EXPECT_EQ(rd.msg().U8(6), 0);
        EXPECT_TRUE(std::equal(pib.begin(), pib.begin() + 1024, rd.msg().data() + 22));
        // Flash holds no PIB yet, so with checkKeys set the DAK compared is that of the PIB the
        // device runs under.
        EXPECT_EQ(One(kInterim, KeyedRead(2, 1024, 1, kOtherKey), 0xA025).msg().U8(6), 0x3A);
        EXPECT_EQ(d.Dak(), kDak);

        // Written to flash under the same identity (module 0x13) it comes back from there.
        const Bytes file = nvmfix::Nvm44Builder::FirmwareFile(version).Build();
        Classic(kInterim, 1, file);
        Classic(kInterim, 2, pib);
        // Commits both written modules with the running PIB's DAK. The flashed PIB is the same
        // image, so the device comes back under the same address, and the checks below have to
        // show that it now runs from flash.
        ASSERT_EQ(One(kInterim, KeyedCommit(0x13, kDak), 0xA081).msg().U8(6), 0);
        clock.Advance(d.config.commitSilence);
        Reply back = One(kInterim, Request(0xA000), 0xA001);
        EXPECT_EQ(VersionOf(back), version);
        EXPECT_EQ(d.state.firmwareState, FirmwareState::Operational);
        EXPECT_FALSE(d.state.runningPib.has_value()) << "runs from flash now";
        d.SetPower(false, clock.Now());  // out of the way of the next case
    }
}

TEST_F(RoadTest, SoftloaderStateReportsTheSoftloaderItRuns)
{
    DeviceConfig cfg;
    cfg.mac = kDut;
    cfg.firmwareState = FirmwareState::Softloader;
    EmulatedDevice& d = emu.AddDevice(cfg);
    Reply s = One(kDut, Request(0xA000), 0xA001);
    // With no softloader image loaded or flashed, the text comes from the device's settings.
    EXPECT_EQ(VersionOf(s), "ZEV2180-SFLD-1-0-7");
    EXPECT_EQ(s.msg().U8(7), 4);

    // A softloader started from memory reports its own text.
    const Bytes newer = nvmfix::FirmwareImage("ZEV2180-SFLD-1-1-9", 900);
    Memory(kDut, 0x4000, newer);
    ASSERT_EQ(One(kDut, RunImage(1, 0x4000, 900, Checksum32(newer)), 0xA00D).msg().U8(6), 0);
    clock.Advance(d.config.runSilence);
    EXPECT_EQ(VersionOf(One(kDut, Request(0xA000), 0xA001)), "ZEV2180-SFLD-1-1-9");
    // What state an image leads to depends on the image: a softloader keeps the device in the
    // softloader state, while the firmware further down makes it operational.
    EXPECT_EQ(d.state.firmwareState, FirmwareState::Softloader);

    // A softloader committed to flash: the device restarts into it, with its text.
    const Bytes flashed = nvmfix::FirmwareImage("ZEV2180-SFLD-1-2-3", 1200);
    Session(kDut, 0x21, {{0x7003, 0, &flashed}}, 1);
    clock.Advance(d.config.commitSilence);
    EXPECT_EQ(VersionOf(One(kDut, Request(0xA000), 0xA001)), "ZEV2180-SFLD-1-2-3");

    // Firmware and PIB committed classically (module 3): operational under the new MAC.
    const std::string version = "ZEV2180-MAC-4-1-4100-01-1500-20240606-FINAL-A";
    Classic(kDut, 1, nvmfix::Nvm44Builder::FirmwareFile(version, 3000).Build());
    Classic(kDut, 2, MakePibImage(kNewMac, 1800));
    // Module byte 3 stands for firmware and PIB together, so both take effect with a single
    // restart.
    ASSERT_EQ(One(kDut, Commit(3), 0xA029).msg().U8(6), 0);
    clock.Advance(d.config.commitSilence);
    EXPECT_EQ(VersionOf(One(kNewMac, Request(0xA000), 0xA001)), version);
    EXPECT_EQ(d.state.firmwareState, FirmwareState::Operational);
}

// Models a restart after which the firmware has been updated and the PIB is gone. The device is
// then reachable under the default address with the zero DAK, and writing the PIB a second time
// has to repair it.
TEST_F(RoadTest, APibLostAtTheRestartBringsTheDeviceBackUnderTheDefaultAddress)
{
    EmulatedDevice& d = emu.AddDevice(NewestFamilyDevice(kDut));
    d.SetFlash(module::Softloader, nvmfix::FirmwareImage("ZEV3500-SFLD-7-0-7000", 800));
    d.SetFlash(module::Pib, MakePibImage(kDut, kDak, 2000));
    // Counts restarts: the first one after this loses the PIB, the second, at the end of the test,
    // keeps it.
    d.pibLostAtRestarts = 1;
    const std::string version = "ZEV3500-MAC-7-2-7200-01-2300-20250201-FINAL-B";
    const Bytes firmware = nvmfix::Nvm96Builder::FirmwareFile(version).Build();
    const Bytes pib = MakePibImage(kNewMac, kOtherKey, 2000);
    Session(kDut, 0x31, {{0x7002, 0, &pib}, {0x7001, 0, &firmware}}, 1);
    clock.Advance(d.config.commitSilence);

    EXPECT_TRUE(Send(kNewMac, Request(0xA000)).empty());
    Reply lost = One(DefaultDeviceAddress(), Request(0xA000), 0xA001);
    EXPECT_EQ(lost.src(), DefaultDeviceAddress());
    EXPECT_EQ(VersionOf(lost), version) << "the firmware took";
    // With the PIB its DAK is gone too, so neither the old key nor the new one applies.
    EXPECT_EQ(d.Dak(), Key{});
    EXPECT_EQ(One(DefaultDeviceAddress(), AccessLevel(Key{}), 0xA149).msg().LE16(8), 0);

    // The PIB written again under the default address: back under its MAC.
    Session(DefaultDeviceAddress(), 0x32, {{0x7002, 0, &pib}}, 1);
    clock.Advance(d.config.commitSilence);
    EXPECT_TRUE(Send(DefaultDeviceAddress(), Request(0xA000)).empty());
    // The firmware survived both restarts; the second session wrote nothing but the PIB.
    EXPECT_EQ(VersionOf(One(kNewMac, Request(0xA000), 0xA001)), version);
    EXPECT_EQ(d.Dak(), kOtherKey);
}

TEST_F(RoadTest, APowerCutFromTheNthRequestLosesWhatWasInRamAndBootsFromFlash)
{
    const std::string oldVersion = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
    const std::string newVersion = "ZEV2180-MAC-4-1-4100-01-1500-20240606-FINAL-A";
    const Bytes newFirmware = nvmfix::Nvm44Builder::FirmwareFile(newVersion, 5000).Build();
    const Bytes newPib = MakePibImage(kNewMac, 2000);
    struct Case {
        const char* what;
        std::uint16_t mmType;
        // Narrows the count to one kind of block within the module operations. With 0x0011 the
        // start block is not counted, so `at` = 2 means the second write.
        std::optional<std::uint16_t> operation;
        // Counted from 1 over the matching requests. In the session case the second write carries
        // the last 600 bytes of the 2000-byte PIB, so the cut comes before any firmware was sent.
        std::uint32_t at;
        bool session;
    } cases[] = {
        {"mid-flash, classic module data", 0xA020, std::nullopt, 3, false},
        {"at the classic commit", 0xA028, std::nullopt, 1, false},
        {"mid-flash, session write", 0xA0B0, 0x0011, 2, true},
        {"at the session commit", 0xA0B0, 0x0012, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceConfig cfg;
        cfg.mac = kDut;
        cfg.bootSilence = 3s;
        EmulatedDevice& d = emu.AddDevice(cfg);
        // Devices of earlier rounds stay in the emulator, switched off, so the index of the newest
        // one is taken from the count.
        const std::size_t index = emu.DeviceCount() - 1;
        const Bytes oldPib = MakePibImage(kDut, 2000);
        d.SetFlash(module::Firmware, nvmfix::FirmwareImage(oldVersion, 600));
        d.SetFlash(module::Pib, oldPib);
        d.SetFaults(c.mmType, Faults{.powerCutAt = c.at, .powerBackAfter = 20s, .operation = c.operation});

        // The road goes on as far as the device lets it; the request that meets the cut and
        // all after it go unanswered.
        std::size_t unanswered = 0;
        // Counts silent requests instead of asserting on each, because the cut comes at a
        // different point in each case.
        auto send = [&](const Bytes& m) { unanswered += Send(kDut, m).empty() ? 1 : 0; };
        if (c.session) {
            send(ModuleOp(StartBlock(0x41, {{0x7002, &newPib}, {0x7001, &newFirmware}})));
            // PIB before firmware, as in the start block. The classic road below writes the
            // firmware first.
            for (const auto& [id, image] : {std::pair{std::uint16_t(0x7002), &newPib}, {std::uint16_t(0x7001), &newFirmware}})
                for (std::uint32_t off = 0; off < image->size(); off += 1400) {
                    const auto n = std::uint16_t(std::min<std::size_t>(1400, image->size() - off));
                    send(ModuleOp(WriteBlock(0x41, id, n, off), std::span(*image).subspan(off, n)));
                }
            send(ModuleOp(CommitBlock(0x41, 1)));
        } else {
            for (const auto& [mod, image] : {std::pair{std::uint8_t(1), &newFirmware}, {std::uint8_t(2), &newPib}})
                for (std::uint32_t off = 0; off < image->size(); off += 1024) {
                    const std::size_t n = std::min<std::size_t>(1024, image->size() - off);
                    send(WriteModule(mod, off, std::span(*image).subspan(off, n)));
                }
            send(Commit(3));
        }
        // At least one and not an exact number: when the cut meets the commit, that is the last
        // request and the only one without an answer.
        EXPECT_GE(unanswered, 1u);
        EXPECT_FALSE(emu.IsPowered(index));
        // What had been received before the cut is gone, in the staged data and in the sessions
        // alike, and the old PIB in flash is untouched.
        EXPECT_TRUE(d.state.staged.empty());
        EXPECT_TRUE(d.state.sessions.empty());
        EXPECT_EQ(*d.Flash(module::Pib), oldPib) << "nothing was committed";

        // Silent while the power is off and while it boots; then back from flash.
        clock.Advance(20s + 3s - 1ms);
        // The power returns by itself 20 s after the cut, and the 3 s of booting follow. The
        // request is sent in the last millisecond of the two together.
        EXPECT_TRUE(Send(kDut, Request(0xA000)).empty());
        EXPECT_TRUE(d.IsSilent(clock.Now()));
        clock.Advance(1ms);
        EXPECT_FALSE(d.IsSilent(clock.Now()));
        Reply back = One(kDut, Request(0xA000), 0xA001);
        EXPECT_EQ(VersionOf(back), oldVersion);
        EXPECT_TRUE(emu.IsPowered(index));
        // Shows the loss from outside as well: the device has booted and answers, but there is
        // nothing to commit.
        EXPECT_EQ(One(kDut, Commit(3), 0xA029).msg().U8(6), 0x0A) << "the staged data went with the power";
        d.ClearFaults();
        // Takes this device off the air so that the next case can use the same address.
        d.SetPower(false, clock.Now());
    }
}

TEST_F(RoadTest, APowerCutForEverAndASilenceAfterTheCommit)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes pib = MakePibImage(kNewMac, 1500);

    // Cut for ever at the second version request: never back, answers it owed are lost.
    d.SetFaults(0xA000, Faults{.delay = 100ms, .powerCutAt = 2, .powerBackAfter = kNever});
    // Taken and answered, but the answer waits 100 ms. The second request then cuts the power,
    // with no time passed, while that answer is still queued.
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty());
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty());
    EXPECT_FALSE(emu.NextDue().has_value()) << "the delayed answer went with the power";
    clock.Advance(24h);
    EXPECT_TRUE(Send(kDut, Request(0xA000)).empty());
    EXPECT_FALSE(emu.IsPowered(0));
    // Power never came back, so no boot was counted, even after a day.
    EXPECT_EQ(d.state.reboots, 0u);

    // Silent after the commit: it takes effect and is answered, then nothing ever again.
    EmulatedDevice& g = Add(kGn);
    g.SetFaults(0xA028, Faults{.silentAfter = 1});
    // The two devices are independent: the first has no power any more and does not disturb the
    // broadcast check at the end.
    Classic(kGn, 2, pib);
    EXPECT_EQ(One(kGn, Commit(2), 0xA029).msg().U8(6), 0);
    EXPECT_EQ(*g.Flash(module::Pib), pib);
    clock.Advance(1h);
    // An hour is far beyond a normal restart. The new address and the broadcast are both tried, so
    // the silence cannot be explained by asking the wrong address.
    EXPECT_TRUE(Send(kNewMac, Request(0xA000)).empty());
    EXPECT_TRUE(Send(CMAC_ADDR::Broadcast(), Request(0xA000)).empty());
    EXPECT_TRUE(g.IsSilent(clock.Now()));
}

TEST_F(RoadTest, RefusedKthFramesAndZeroEchoes)
{
    // One device is used for all three parts, so each part replaces or clears the knobs of the one
    // before.
    EmulatedDevice& d = Add(kDut);
    const Bytes chunk = Pattern(256, 3);

    // Refusal of the second classic write only.
    d.SetFaults(0xA020, Faults{.refusal = 0x30, .refusalAt = 2});
    const std::uint8_t expect[] = {0x00, 0x30, 0x00, 0x00};
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The refused chunk is sent again, as the station would.
        const std::uint32_t off = i <= 1 ? 0 : (i - 1) * 256;
        EXPECT_EQ(One(kDut, WriteModule(2, off, chunk), 0xA021).msg().U8(6), expect[i]) << i;
    }
    // The four writes went to offsets 0, 0, 256 and 512, and the second was refused. The three
    // accepted chunks fill 768 bytes without a gap.
    EXPECT_EQ(d.state.staged.at(2).size(), 3u * 256);

    // Refusal of the second session write: starts and commits are neither counted nor refused.
    const Bytes image = Pattern(4200, 7);
    d.SetFaults(0xA0B0, Faults{.refusal = 0x14, .refusalAt = 2, .operation = 0x0011});
    ASSERT_EQ(One(kDut, ModuleOp(StartBlock(0x51, {{0x7001, &image}})), 0xA0B1).msg().LE16(6), 0);
    // Returns the status alone, so the sequence of offsets below reads as a table: 1400 is refused
    // once and accepted when repeated.
    auto write = [&](std::uint32_t off) {
        return One(kDut, ModuleOp(WriteBlock(0x51, 0x7001, 1400, off), std::span(image).subspan(off, 1400)), 0xA0B1)
            .msg()
            .LE16(6);
    };
    EXPECT_EQ(write(0), 0);
    EXPECT_EQ(write(1400), 0x14);
    EXPECT_EQ(write(1400), 0);
    EXPECT_EQ(write(2800), 0);
    EXPECT_EQ(One(kDut, ModuleOp(CommitBlock(0x51, 3)), 0xA0B1).msg().LE16(6), 0);
    // Three accepted pieces of 1400 make up the 4200 bytes, and the refused one left no trace in
    // the result.
    EXPECT_EQ(*d.Flash(module::Firmware), image);

    // Zero echoes: writes and applet parts are confirmed with 0 bytes accepted, and nothing
    // moves, however often they come.
    d.ClearFaults();
    d.SetFaults(0, Faults{.acceptLimit = 0});
    ASSERT_EQ(One(kDut, ModuleOp(StartBlock(0x52, {{0x7001, &image}})), 0xA0B1).msg().LE16(6), 0);
    // Status 0 with accepted length 0 is not a refusal, so a sender that looks at the status alone
    // would repeat the piece for ever. The repeats here show that the device's side does not
    // change.
    for (int i = 0; i < 11; ++i) {
        Reply w = One(kDut, ModuleOp(WriteBlock(0x52, 0x7001, 1400, 0), std::span(image).subspan(0, 1400)), 0xA0B1);
        EXPECT_EQ(w.msg().LE16(6), 0);
        EXPECT_EQ(w.msg().LE16(32), 0) << "accepted length";
    }
    EXPECT_EQ(d.state.sessions.at(0x52).modules[0].received, 0u);
    const Bytes small = Pattern(300, 1);
    // A single part that holds the whole image and asks for it to be run. As none of its bytes are
    // taken, the image is not complete and the mode has no effect.
    Reply a = One(kDut, AppletPart(small, 0, 300, 0x8000, 3, 1, Checksum32(small)), 0xA099);
    EXPECT_EQ(a.msg().LE32(6), 0u);
    EXPECT_EQ(a.msg().LE32(34), 0u) << "accepted part length";
    EXPECT_FALSE(d.IsSilent(clock.Now())) << "an image not taken does not run";
}

TEST_F(RoadTest, CommittedModulesReadBackAndCustomModulesKeepTheirSubIds)
{
    EmulatedDevice& d = Add(kDut);
    const Bytes pib = MakePibImage(kNewMac, kDak, 2100);
    const Bytes customA = Pattern(1500, 0x21), customB = Pattern(90, 0x42), customC = Pattern(40, 0x63);
    // Both entries have the id 0x7010 and differ in the sub id alone, so the writes must be
    // matched by both numbers.
    Session(kDut, 0x61, {{0x7010, 1, &customA}, {0x7010, 2, &customB}}, 3);
    Session(kDut, 0x62, {{0x7011, 1, &customC}}, 3);
    ASSERT_NE(d.Flash(0x7010, 1), nullptr);
    ASSERT_NE(d.Flash(0x7010, 2), nullptr);
    EXPECT_EQ(*d.Flash(0x7010, 1), customA);
    EXPECT_EQ(*d.Flash(0x7010, 2), customB);
    EXPECT_EQ(*d.Flash(0x7011, 1), customC);
    // A lookup needs the exact sub id; asking with 0 does not fall back to one of the stored
    // modules.
    EXPECT_EQ(d.Flash(0x7010, 0), nullptr);

    // A custom module written again replaces only itself.
    const Bytes customB2 = Pattern(120, 0x55);
    Session(kDut, 0x63, {{0x7010, 2, &customB2}}, 3);
    EXPECT_EQ(*d.Flash(0x7010, 1), customA);
    EXPECT_EQ(*d.Flash(0x7010, 2), customB2);

    // Module-operation reads by id and sub id.
    Bytes rb = ReadBlock(0x7010, 200, 0);
    // Offset 10 of the read block, behind the id at 8. The answer repeats it at 15 + 10 = 25.
    ByteWriter(rb).LE16(10, 2);
    Reply r = One(kDut, ModuleOp(rb), 0xA0B1);
    EXPECT_EQ(r.msg().LE16(6), 0);
    EXPECT_EQ(r.msg().LE16(25), 2) << "sub id echoed";
    // 200 bytes were asked for and the rewritten module has 120. The module it replaced had 90, so
    // the count also shows that the new one is read.
    EXPECT_EQ(r.msg().LE16(27), 120);
    EXPECT_TRUE(std::equal(customB2.begin(), customB2.end(), r.msg().data() + 33));

    // A PIB committed classically: the restart is under its MAC and reads give it back.
    Classic(kDut, 2, pib);
    ASSERT_EQ(One(kDut, Commit(2), 0xA029).msg().U8(6), 0);
    clock.Advance(d.config.commitSilence);
    Reply rd = One(kNewMac, KeyedRead(2, 1024, 1, kDak), 0xA025);
    EXPECT_EQ(rd.msg().U8(6), 0);
    EXPECT_TRUE(std::equal(pib.begin(), pib.begin() + 1024, rd.msg().data() + 22));
    EXPECT_EQ(ReadPibBack(kNewMac, pib.size()), pib);
    // The earlier sessions used commit code 3, so this is the first restart these modules go
    // through.
    EXPECT_EQ(*d.Flash(0x7010, 1), customA) << "custom modules stay through restarts";
}

// Checks the fixtures the other tests rely on: if a built image did not carry its text, a version
// check elsewhere would fail for a reason that has nothing to do with the emulator.
TEST(FirmwareFixtures, CarryTheVersionTextADeviceReports)
{
    const std::string newest = "ZEV3500-MAC-7-1-7100-02-2200-20250115-FINAL-B";
    const std::string older = "ZEV2180-MAC-3-4-3400-02-1600-20110304-FINAL-A";
    const Bytes file96 = nvmfix::Nvm96Builder::FirmwareFile(newest, 3000).Build();
    const Bytes file44 = nvmfix::Nvm44Builder::FirmwareFile(older, 3000).Build();
    EXPECT_EQ(FirmwareVersionText(file96), newest) << "from the manifest";
    EXPECT_EQ(FirmwareVersionText(file44), older) << "from the firmware image";
    EXPECT_EQ(FirmwareVersionText(nvmfix::FirmwareImage(newest, 500)), newest);
    EXPECT_EQ(FirmwareVersionText(nvmfix::FirmwareImage("ZEV3500-SFLD-7-1-7100", 500)), "ZEV3500-SFLD-7-1-7100");
    // The applet has no version text, and running it leaves the boot loader in place, as the
    // newest family's test relies on.
    EXPECT_FALSE(FirmwareVersionText(nvmfix::AppletImage()).has_value());
    // 100 bytes leave no room for the text, so the builder refuses with an exception instead of
    // cutting it short.
    EXPECT_THROW(nvmfix::FirmwareImage(newest, 100), std::invalid_argument);

    // The manifest's numbers agree with the text: major 7, minor 1, build 2200, the date's
    // digits as hex, release "FINAL".
    const Bytes manifest = nvmfix::ManifestBuilder::ForVersionText(newest).Build();
    std::map<std::uint32_t, Bytes> records;
    // Walks the records one after another: type and length take 8 bytes, the content follows, and
    // the next record starts behind it. The loop ends when fewer than 8 bytes are left.
    for (std::size_t pos = 0; pos + 8 <= manifest.size();) {
        const std::uint32_t type = ByteView(manifest).LE32(pos), length = ByteView(manifest).LE32(pos + 4);
        records[type] = Bytes(manifest.begin() + pos + 8, manifest.begin() + pos + 8 + length);
        pos += 8 + length;
    }
    // Reads a record as a 32-bit number. `at` throws for a type that is not there, so a missing
    // record does not pass as zero.
    auto word = [&](std::uint32_t type) { return ByteView(records.at(type)).LE32(0); };
    EXPECT_EQ(word(2), 7u);
    EXPECT_EQ(word(3), 1u);
    EXPECT_EQ(word(9), 2200u);
    // The date is stored digit by digit in hex, so 20250115 in the text becomes 0x20250115 and not
    // the decimal number.
    EXPECT_EQ(word(10), 0x20250115u);
    // The stored text ends with a zero that the record's length includes; the last byte is left
    // out before comparing.
    EXPECT_EQ(std::string(records.at(7).begin(), records.at(7).end() - 1), "FINAL");
    EXPECT_EQ(std::string(records.at(16).begin(), records.at(16).end() - 1), newest);
}
