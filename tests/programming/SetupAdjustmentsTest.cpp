// The test set-up PIB adjustments against emulated devices on the wire: which line goes out,
// which side is selected, what reaches the device's flash, and that a PIB that was not read or
// not written is never committed.

#include "programming/ProgrammingFixture.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Lorvane/PibTranslator.h"
#include "common/images/Pib.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

using pibfix::PibBuilder;

constexpr std::uint16_t kWriteModule = CWriteModuleDataReq::kMmType;
constexpr std::uint16_t kCommit = CCommitModuleReq::kMmType;
constexpr std::uint16_t kModOp = CModuleOperationReq::kMmType;

// Layout positions, written out here apart from the library's tables.
constexpr std::size_t kCouplingFirst = 11464, kCouplingSecond = 11465;  // plain layouts
constexpr std::size_t kEthernet = 969, kSpiSlave = 970, kUart = 971;     // marker layout
// Bytes 2 to 11 (marker, length, checksum) change with every repaired image.
bool IsHeaderWord(std::size_t at) { return at >= 2 && at < 12; }

// The image of a CPib as it goes to a device: the container when there is one.
Bytes Outgoing(const CPib& pib)
{
    const auto b = pib.IsInContainer() ? pib.Container() : pib.PibImage();
    return Bytes(b.begin(), b.end());
}

// A PIB of `mac` whose checksum is right, as a device would hold it.
Bytes DevicePib(const CMAC_ADDR& mac, std::uint8_t major, std::uint8_t minor, bool marker,
                const std::function<void(PibBuilder&)>& edit = {})
{
    PibBuilder b(major, minor);
    b.Put(12, Bytes(mac.data(), mac.data() + 6));
    b.Put(18, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01});
    if (edit)
        edit(b);
    CPib pib = pibfix::MakePib(marker ? b.BuildMarkerContainer() : b.Build());
    CPibTranslator translator;
    void* h = translator.BindPib(pib);
    EXPECT_NE(h, nullptr);
    translator.UpdateCheckSumForDownload(h);
    const Bytes out = Outgoing(pib);
    translator.UnbindPib(h);
    return out;
}

// The plain PIB inside an image (itself, or a container's type-15 image).
Bytes PibOf(const Bytes& image) { return pibfix::ImageOf(pibfix::MakePib(image)); }

// Where two images of equal length differ.
std::set<std::size_t> Differences(const Bytes& a, const Bytes& b)
{
    std::set<std::size_t> out;
    EXPECT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            out.insert(i);
    return out;
}

class Setup : public ProgrammingFixture {
protected:
    void SetUp() override
    {
        ProgrammingFixture::SetUp();
        gn = AddGoldenNode();
        dut = AddDut();
    }
    // A table row starts with `pib` in the device's flash, the device awake under its own MAC,
    // no faults, nothing sent or posted so far.
    void NewCase(std::size_t device, const Bytes& pib)
    {
        for (std::size_t d : {gn, dut})
            ClearFaults(d);
        Device(device, [&](emulator::EmulatedDevice& d) {
            d.state.flash.clear();
            if (!pib.empty())
                d.SetFlash(emulator::module::Pib, pib);
            d.state.mac = d.config.mac;
            d.state.staged.clear();
            d.state.silentUntil = clock.Now();
        });
        m_Writes = SentCount(kWriteModule);
        m_Commits = SentCount(kCommit);
        exec.ClearNotices();
        ClearSleeps();
    }
    std::size_t Writes() const { return SentCount(kWriteModule) - m_Writes; }
    std::size_t Commits() const { return SentCount(kCommit) - m_Commits; }
    Bytes FlashPib(std::size_t device)
    {
        return Device(device, [](emulator::EmulatedDevice& d) {
            const Bytes* p = d.Flash(emulator::module::Pib);
            return p ? *p : Bytes();
        });
    }
    void ExpectOneLine(const std::string& text)
    {
        const auto notices = exec.Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].type, 227);
        EXPECT_EQ(notices[0].value, 100u);
        EXPECT_EQ(notices[0].text, text);
        EXPECT_EQ(notices[0].detail, "");
    }

    std::size_t gn = 0;
    std::size_t dut = 0;

private:
    std::size_t m_Writes = 0;
    std::size_t m_Commits = 0;
};

TEST_F(Setup, CouplingLineAndPibByTheFlagsDefaultWins)
{
    struct Case {
        std::int32_t isDut, lineGround, toDefault;
        const char* text;
    } cases[] = {
        {0, 0, 1, "GN: Setting Smart Coupling PIB to default state"},
        {0, 1, 1, "GN: Setting Smart Coupling PIB to default state"},
        {0, 1, 0, "GN: Setting Smart Coupling PIB to L-G state"},
        {0, 0, 0, "GN: Setting Smart Coupling PIB to L-N"},
        {1, 0, 1, "DUT: Setting Smart Coupling PIB to default state"},
        {1, 1, 1, "DUT: Setting Smart Coupling PIB to default state"},
        {1, 1, 0, "DUT: Setting Smart Coupling PIB to L-G state"},
        {1, 0, 0, "DUT: Setting Smart Coupling PIB to L-N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(c.lineGround ? " (line-ground)" : " (line-neutral)"));
        const std::size_t device = c.isDut ? dut : gn;
        const CMAC_ADDR target = c.isDut ? kDut : kGoldenNode;
        const Bytes before = DevicePib(target, 5, 5, false, [](PibBuilder& b) { b.U8(kCouplingSecond, 1); });
        NewCase(device, before);
        ASSERT_EQ(Module().SetSmartCouplingState(target, c.isDut, c.lineGround, c.toDefault), 0);
        EXPECT_EQ(exec.Selections().back(), c.isDut ? 0u : 1u);
        ExpectOneLine(c.text);
        EXPECT_EQ(Commits(), 1u);
        EXPECT_EQ(Sleeps().back(), 4000ms);
        // The flash PIB differs from what was read only in the coupling bytes (and the
        // repaired checksum), which carry both flags as given.
        const Bytes after = FlashPib(device);
        for (std::size_t at : Differences(before, after))
            EXPECT_TRUE(IsHeaderWord(at) || at == kCouplingFirst || at == kCouplingSecond) << at;
        const std::uint8_t x = (!c.lineGround || c.toDefault) ? 1 : 0;
        EXPECT_EQ(after[kCouplingFirst], c.toDefault ? 1 : 0);
        EXPECT_EQ(after[kCouplingSecond], 1 - x);
        // And it is valid: the device came back under its MAC.
        Device(device, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.mac, target); });
    }
}

TEST_F(Setup, HostInterfaceEnablesExactlyOne)
{
    struct Case {
        std::uint8_t mode;
        const char* text;
        std::uint8_t ethernet, spiSlave, uart;
    } cases[] = {
        {1, "KZTW: Enabling Spi in PIB.", 0, 1, 0},
        {2, "KZTW: Enabling Uart in PIB.", 0, 0, 1},
        {0, "KZTW: Disabling Spi and Uart, Enabling Ethernet in PIB", 1, 0, 0},
        {3, "KZTW: Disabling Spi and Uart, Enabling Ethernet in PIB", 1, 0, 0},
        {255, "KZTW: Disabling Spi and Uart, Enabling Ethernet in PIB", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // Every interface enabled before: the two the mode does not ask for go off.
        const Bytes before = DevicePib(kDut, 5, 5, true, [](PibBuilder& b) {
            b.U8(kEthernet, 1).U8(kSpiSlave, 1).U8(kUart, 1);
        });
        const Bytes flipped = PibOf(before);
        NewCase(dut, before);
        ASSERT_EQ(Module().SetPibHostInterface(kDut, c.mode), 0);
        EXPECT_EQ(exec.Selections().back(), 0u);
        ExpectOneLine(c.text);
        EXPECT_EQ(Commits(), 1u);
        const Bytes after = PibOf(FlashPib(dut));
        ASSERT_EQ(after.size(), flipped.size());
        for (std::size_t at : Differences(flipped, after))
            EXPECT_TRUE(IsHeaderWord(at) || at == kEthernet || at == kSpiSlave || at == kUart) << at;
        EXPECT_EQ(after[kEthernet], c.ethernet);
        EXPECT_EQ(after[kSpiSlave], c.spiSlave);
        EXPECT_EQ(after[kUart], c.uart);
    }
}

TEST_F(Setup, ALayoutWithoutTheFieldGetsItsPibBackUnchanged)
{
    // Major 4 without the marker keeps no coupling bytes, and no plain layout has host
    // interfaces: the PIB goes back as read and is committed.
    struct Case {
        const char* name;
        std::uint8_t major;
        bool coupling;
    } cases[] = {{"coupling on 4.5", 4, true}, {"host interface on 5.5", 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = DevicePib(kDut, c.major, 5, false);
        NewCase(dut, before);
        const std::int32_t r =
            c.coupling ? Module().SetSmartCouplingState(kDut, 1, 1, 0) : Module().SetPibHostInterface(kDut, 2);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(exec.Notices().size(), 1u);
        EXPECT_GE(Writes(), 1u);
        EXPECT_EQ(Commits(), 1u);
        EXPECT_EQ(FlashPib(dut), before);
    }
}

TEST_F(Setup, CouplingStateIsReadWithoutChangingAnything)
{
    for (std::uint8_t stored : {0, 1, 7}) {
        SCOPED_TRACE(static_cast<int>(stored));
        const Bytes pib =
            DevicePib(kGoldenNode, 5, 5, false, [stored](PibBuilder& b) { b.U8(kCouplingSecond, stored); });
        NewCase(gn, pib);
        bool state = stored == 0;
        ASSERT_EQ(Module().GetSmartCouplingState(kGoldenNode, 0, state), 0);
        EXPECT_EQ(state, stored != 0);
        EXPECT_EQ(exec.Selections().back(), 1u);
        EXPECT_TRUE(exec.Notices().empty());
        EXPECT_EQ(Writes(), 0u);
        EXPECT_EQ(Commits(), 0u);
        EXPECT_EQ(FlashPib(gn), pib);
    }
}

TEST_F(Setup, APibNotReadOrNotBoundGetsNoLineAndNoWrite)
{
    // A PIB the library refuses to bind: a value that must be in range is 0.
    Bytes broken = DevicePib(kDut, 5, 5, false);
    ByteWriter(broken).LE32(7824, 0);
    {
        CPib pib = pibfix::MakePib(broken);
        CPibTranslator translator;
        ASSERT_EQ(translator.BindPib(pib), nullptr);
    }
    struct Case {
        const char* name;
        Bytes flash;
        bool silent;
    } cases[] = {
        {"no PIB in flash", {}, false},
        {"silent device", DevicePib(kDut, 5, 5, false), true},
        {"PIB refused by the library", broken, false},
    };
    using Run = std::function<std::int32_t()>;
    bool state = false;
    const std::pair<const char*, Run> operations[] = {
        {"get coupling", [&] { return Module().GetSmartCouplingState(kDut, 1, state); }},
        {"set coupling", [&] { return Module().SetSmartCouplingState(kDut, 1, 0, 1); }},
        {"host interface", [&] { return Module().SetPibHostInterface(kDut, 1); }},
    };
    for (const Case& c : cases) {
        for (const auto& [name, run] : operations) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            NewCase(dut, c.flash);
            if (c.silent)
                Silent(dut);
            EXPECT_NE(run(), 0);
            EXPECT_TRUE(exec.Notices().empty());
            EXPECT_EQ(Writes(), 0u);
            EXPECT_EQ(Commits(), 0u);
            EXPECT_EQ(Module().GetStatus().m_Success, 0);
        }
    }
}

TEST_F(Setup, AFailedWriteIsNotCommitted)
{
    const Bytes before = DevicePib(kDut, 5, 5, true);
    struct Case {
        const char* name;
        std::uint16_t mmType;
        std::size_t commits;
    } cases[] = {
        {"write refused", kWriteModule, 0},
        {"commit refused", kCommit, 1},
    };
    for (const Case& c : cases) {
        for (bool coupling : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (coupling ? ", coupling" : ", host interface"));
            NewCase(dut, before);
            Refuse(dut, c.mmType, emulator::status::BadLength);
            const std::int32_t r =
                coupling ? Module().SetSmartCouplingState(kDut, 1, 1, 0) : Module().SetPibHostInterface(kDut, 0);
            EXPECT_EQ(r, -1);
            EXPECT_EQ(Commits(), c.commits);
            EXPECT_EQ(exec.Notices().size(), 1u);  // the line goes out before the write
            EXPECT_EQ(Module().GetStatus().m_Success, 0);
            EXPECT_EQ(FlashPib(dut), before);
        }
    }
}

TEST_F(Setup, NewestFamilyCommitsThroughTheModuleOperationWrite)
{
    // A DUT of the newest family, known to the device map.
    const std::size_t newest = AddDevice([] {
        emulator::DeviceConfig c;
        c.mac = CMAC_ADDR(std::string_view("02:e3:d7:30:00:21"));
        c.deviceId = 33;
        return c;
    }());
    const CMAC_ADDR target(std::string_view("02:e3:d7:30:00:21"));
    for (bool coupling : {true, false}) {
        SCOPED_TRACE(coupling ? "coupling" : "host interface");
        const Bytes before = DevicePib(target, 5, 5, true);
        NewCase(newest, before);
        ASSERT_EQ(Module().PollForDevice(target, 3), 0);
        ASSERT_EQ(exec.IsNewChipFamilyDevice(target), 1u);
        const std::size_t modOps = SentCount(kModOp);
        const std::int32_t r =
            coupling ? Module().SetSmartCouplingState(target, 1, 0, 1) : Module().SetPibHostInterface(target, 2);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Commits(), 0u);
        EXPECT_EQ(Writes(), 0u);
        // The session committed with code 1 (PIB only).
        std::size_t sessionCommits = 0;
        const auto sent = Sent(kModOp);
        for (std::size_t i = modOps; i < sent.size(); ++i) {
            const Bytes m = MessageOf(sent[i]);
            if (bytes::LoadLE16(m.data() + 11) == 0x12) {
                ++sessionCommits;
                EXPECT_EQ(bytes::LoadLE32(m.data() + 11 + 12), 1u);
            }
        }
        EXPECT_EQ(sessionCommits, 1u);
        const Bytes after = PibOf(FlashPib(newest));
        const Bytes was = PibOf(before);
        std::set<std::size_t> allowed = coupling ? std::set<std::size_t>{5631, 5632}
                                                 : std::set<std::size_t>{kEthernet, kSpiSlave, kUart};
        for (std::size_t at : Differences(was, after))
            EXPECT_TRUE(IsHeaderWord(at) || allowed.count(at)) << at;
        if (!coupling) {
            EXPECT_EQ(after[kUart], 1);
        }
        EXPECT_NE(after, was);
    }
}

}  // namespace
}  // namespace progfix
