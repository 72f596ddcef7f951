// The Golden Node's preparation on two adapters (HOST): the Golden Node on the station's
// Golden Node adapter, the DUT on a second adapter with an emulator of its own. The NMK
// synchronisation (equal keys write nothing; different keys give the node the DUT's NMK and
// the network id that key implies), the firmware synchronisation under the node's own
// identity (MAC, DAK, NMK, no NVAK), a package the catalogue lacks, a "Brelo" node that gets
// the PIB only, a package whose layout refuses the node's identity, and the version reads.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "common/images/Firmware.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "programming/ProgrammingFixture.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

// Message types by which the sent traffic is searched. The five from here to kModuleOperation
// count as changing a device in Writes; kVersionRequest only asks.
constexpr std::uint16_t kWriteModuleData = 0xA020;
constexpr std::uint16_t kWriteMemory = 0xA004;
constexpr std::uint16_t kCommit = 0xA028;
constexpr std::uint16_t kKeyedCommit = 0xA080;
constexpr std::uint16_t kModuleOperation = 0xA0B0;
constexpr std::uint16_t kVersionRequest = 0xA000;
// The module byte of a module-data write or a commit, in the sent message.
constexpr std::size_t kModuleAt = 6;

// Where the fields lie in the standard PIB layout.
constexpr std::size_t kMacAt = 12;
// The DAK follows directly on the six bytes of the MAC and fills 18 to 33. The NMK fills 100 to
// 115 and the seven bytes of the network id 248 to 254.
constexpr std::size_t kDakAt = 18;
constexpr std::size_t kNmkAt = 100;
constexpr std::size_t kNidAt = 248;

// The three texts differ, so a version that is read back tells which device or package it came
// from.
constexpr const char* kNodeFirmware = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
constexpr const char* kPackageFirmware = "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A";
constexpr const char* kDutFirmware = "ZEV2180-MAC-2-0-1800-700-20100101-FINAL-B";

using Key = std::array<std::uint8_t, 16>;

// Gives a repeatable key in which neighbouring bytes differ, so a shifted copy does not compare
// equal. Seed 0x31 starts 31 3c 47 52. The sum wraps at 256: for seed 0x64 the last byte is 100 +
// 165 = 265, stored as 9.
Key KeyBytes(std::uint8_t seed)
{
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 11 * i);
    return k;
}

// The same bytes as KeyBytes in the type the translator works with; the plain array is used to
// compare against bytes of an image or a message.
CCEncryptionKey KeyOf(std::uint8_t seed)
{
    const Key k = KeyBytes(seed);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(k));
}

// Filled by position as MAC, DAK seed, NMK seed and NVAK level, so the order of the members
// matters to the tests that build one in braces.
struct PibSpec {
    CMAC_ADDR mac;
    std::uint8_t dakSeed = 0x10;
    std::uint8_t nmkSeed = 0x20;
    std::uint8_t nvakLevel = 0;
    std::size_t size = pibfix::kStandardSize;
};

// Builds a PIB image in two stages. MAC, DAK and NMK are put in at their raw offsets, which also
// allows a MAC that the translator itself would refuse. The NVAK and the checksum then go through
// the translator.
Bytes MakePibBytes(const PibSpec& s)
{
    Bytes image = pibfix::PibBuilder(5, 0, s.size).Put(kMacAt, Bytes(s.mac.data(), s.mac.data() + 6)).Build();
    const Key d = KeyBytes(s.dakSeed), n = KeyBytes(s.nmkSeed);
    std::copy(d.begin(), d.end(), image.begin() + kDakAt);
    std::copy(n.begin(), n.end(), image.begin() + kNmkAt);
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    EXPECT_NE(h, nullptr);
    // The expectation above does not stop the function, so a null handle has to be caught here
    // before it is used.
    if (!h)
        return image;
    if (s.nvakLevel > 0) {
        EXPECT_EQ(t.SetNVAK(h, s.nvakLevel, KeyOf(0x70)), 0);
    }
    // Has to stay the last change to the image: a byte altered afterwards, the NVAK included,
    // would no longer be covered by the checksum.
    EXPECT_EQ(t.UpdateCheckSumForDownload(h), 0);
    t.UnbindPib(h);
    // The changes made through the handle are in pib, while image still holds the bytes from
    // before them.
    return pibfix::ImageOf(pib);
}

// Firmware carrying its version text, as the emulator reads it back after the commit.
CFirmware MakeFirmware(const std::string& versionText)
{
    // The text gets a closing zero byte and is inserted at offset 100 without replacing anything.
    // For the package's 41 characters that makes 42 bytes more, so the data grows from 3000 to
    // 3042.
    Bytes text(versionText.begin(), versionText.end());
    text.push_back(0);
    Bytes data = nvmfix::Pattern(3000, 5);
    data.insert(data.begin() + 100, text.begin(), text.end());
    const Bytes image = nvmfix::Nvm44Builder().Add(4, data).Build();
    CFirmware firmware;
    firmware.SetImage(image, std::uint32_t(image.size()));
    // The version is set on the object as well as carried in the image: the object's copy is there
    // for the host, the one in the data for the device that will run it.
    firmware.SetVersion(CFirmwareVersion(versionText));
    return firmware;
}

// The HomePlug AV network identifier of an NMK, written out here from the standard: SHA-256
// of the key, then four more rounds over the previous digest; the first 52 bits of the last
// digest, the two security-level bits (0 here) above them in the seventh byte.
std::array<std::uint8_t, 7> NidOf(const Key& nmk)
{
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(nmk.data(), nmk.size(), digest.data());
    // Rounds 1 to 4 follow the first hash, five in all, and each hashes the whole 32 bytes of the
    // digest before it.
    for (int round = 1; round < 5; ++round) {
        std::array<std::uint8_t, SHA256_DIGEST_LENGTH> next{};
        SHA256(digest.data(), digest.size(), next.data());
        digest = next;
    }
    std::array<std::uint8_t, 7> nid{};
    std::copy_n(digest.begin(), 6, nid.begin());
    // Six bytes give 48 of the 52 bits, and the upper half of the seventh digest byte gives the
    // other four. A digest byte of 0xA7 becomes 0x0A, which leaves the bits above at 0 for the
    // security level.
    nid[6] = static_cast<std::uint8_t>(digest[6] >> 4);
    return nid;
}

// Cuts out a field of N bytes so that it compares as a whole. The copy checks no bounds: offset +
// N must lie within the image, which is why tests first assert that an image read from flash is
// not empty.
template <std::size_t N>
std::array<std::uint8_t, N> At(const Bytes& image, std::size_t offset)
{
    std::array<std::uint8_t, N> out{};
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

// Two lower-case digits for each byte and no separators, so the key of seed 0x31 starts
// "313c4752".
std::string Hex(const Key& k)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : k) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// Runs the synchronisation through the whole programming module against emulated devices, so the
// results are read from flash contents, sent messages and notices. Side 0 is the DUT's adapter
// (dutLink, dutEmu) and side 1 the Golden Node's (link, and the device at index gn). A test first
// sets what the node should be, then calls AddDevices, then AddPackage if it needs one, and only
// then the method under test.
class GoldenNodeSync : public ProgrammingFixture {
protected:
    GoldenNodeSync()
    {
        // gtest runs the constructor before SetUp, so both settings already stand when SetUp runs.
        withDutAdapter = true;
        exec.settings.mode = OPERATING_MODE::HOST;
    }

    // Four different seeds, so a key that ends up in the wrong field or on the wrong device is
    // noticed. ExpectNoKeysShown searches for exactly these keys.
    static constexpr std::uint8_t kNodeDak = 0x31;
    static constexpr std::uint8_t kNodeNmk = 0x42;
    static constexpr std::uint8_t kDutDak = 0x53;
    static constexpr std::uint8_t kDutNmk = 0x64;

    // The Golden Node on its adapter and the DUT on the second, each with its PIB in flash,
    // both seen once on their sides.
    void AddDevices(std::uint8_t nodeNmk = kNodeNmk, std::uint8_t nodeNvak = 2, const CMAC_ADDR& nodeMac = kGoldenNode)
    {
        emulator::DeviceConfig node;
        node.mac = nodeMac;
        node.answersLocalAddress = true;
        // Taken from the member at this moment, so a test that wants another family has to change
        // nodeDeviceId before it calls AddDevices.
        node.deviceId = nodeDeviceId;
        node.versionText = kNodeFirmware;
        gn = AddDevice(node);
        nodePib = MakePibBytes({nodeMac, kNodeDak, nodeNmk, nodeNvak});
        // The same bytes stay in nodePib as the state before the synchronisation, for the tests to
        // compare the flash against.
        Device(gn, [&](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, nodePib); });

        emulator::DeviceConfig c;
        c.mac = kDut;
        dutEmu.AddDevice(c);
        dutPib = MakePibBytes({kDut, kDutDak, kDutNmk, 0});
        dutEmu.WithDevice(0, [&](emulator::EmulatedDevice& d) {
            d.SetFlash(emulator::module::Pib, dutPib);
            // The device has already been added with c, so its text is set both in the
            // configuration and in the running state.
            d.config.versionText = kDutFirmware;
            d.state.versionText = kDutFirmware;
        });

        // Side 0 is the DUT's and side 1 the node's. Each poll must follow the selection of its
        // side, since the address alone does not choose the adapter.
        exec.SelectPacketHandler(0);
        ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
        exec.SelectPacketHandler(1);
        ASSERT_EQ(Module().PollForDevice(nodeMac, 3), 0);
        // Drops the notices and sleeps of this set-up, so tests can count exact numbers of notices
        // from the method they call.
        exec.ClearNotices();
        ClearSleeps();
    }

    // The package holds an identity of its own, given by spec. A test passes values unlike the
    // node's, so that anything left over from the package can be recognised.
    std::uint64_t AddPackage(const PibSpec& spec, bool withFirmware = true)
    {
        auto* update = new CUpdate();
        update->SetPackagePib(pibfix::MakePib(MakePibBytes(spec)));
        if (withFirmware)
            update->SetFirmware(MakeFirmware(kPackageFirmware));
        exec.get_Translator()->AddUpdate(update);
        return update->GetUpdateId();
    }

    // Returns a copy of what the module's flash holds, or an empty image if the device has none
    // there. The copy can be compared after the callback into the emulator has returned.
    Bytes NodeFlash(std::uint16_t module)
    {
        return Device(gn, [&](emulator::EmulatedDevice& d) {
            const Bytes* image = d.Flash(module);
            return image ? *image : Bytes();
        });
    }
    // The DUT's counterpart of NodeFlash, for the PIB alone, used to show that the DUT was left
    // unchanged.
    Bytes DutFlash()
    {
        return dutEmu.WithDevice(0, [](emulator::EmulatedDevice& d) {
            const Bytes* image = d.Flash(emulator::module::Pib);
            return image ? *image : Bytes();
        });
    }

    // Everything that changes a device, on one side.
    static std::size_t Writes(const enginefix::EmulatedLink& l)
    {
        // Takes the link as an argument so that the same sum serves both sides. A total of 0 means
        // that no write, commit or module operation was sent there by any of the five message
        // types.
        return l.SentOfType(kWriteModuleData).size() + l.SentOfType(kWriteMemory).size() +
               l.SentOfType(kCommit).size() + l.SentOfType(kKeyedCommit).size() +
               l.SentOfType(kModuleOperation).size();
    }
    // The module bytes of the module-data writes sent to the Golden Node.
    std::vector<std::uint8_t> NodeWrittenModules() const
    {
        // Each module is listed once, in the order of its first write. An image goes out in
        // several messages, so modules 1, 1, 1, 2, 2 give {1, 2}, and a test can see that the
        // firmware went before the PIB.
        std::vector<std::uint8_t> modules;
        for (const Bytes& f : Sent(kWriteModuleData)) {
            const std::uint8_t m = MessageOf(f)[kModuleAt];
            if (std::find(modules.begin(), modules.end(), m) == modules.end())
                modules.push_back(m);
        }
        return modules;
    }

    // The texts of one notice type in the order they were given, so back() is the last line of
    // that type.
    std::vector<std::string> Lines(std::int32_t type) const
    {
        std::vector<std::string> out;
        for (const Notice& n : exec.Notices())
            if (n.type == type)
                out.push_back(n.text);
        return out;
    }
    // Type, text and value must all match in one notice; the right text with another value does
    // not count.
    bool HasLine(std::int32_t type, const std::string& text, std::uint32_t value) const
    {
        for (const Notice& n : exec.Notices())
            if (n.type == type && n.text == text && n.value == value)
                return true;
        return false;
    }
    // No key of either device, in any spelling of its hex digits, in a line or the record.
    void ExpectNoKeysShown() const
    {
        // Gathers what an operator could get to see: the text and detail of each notice and the
        // message of the final status.
        std::vector<std::string> shown;
        for (const Notice& n : exec.Notices()) {
            shown.push_back(n.text);
            shown.push_back(n.detail);
        }
        // This method is const and Module() is called through a cast, only to read the status.
        shown.push_back(const_cast<GoldenNodeSync*>(this)->Module().GetStatus().GetMessage());
        for (std::uint8_t seed : {kNodeDak, kNodeNmk, kDutDak, kDutNmk}) {
            const std::string hex = Hex(KeyBytes(seed));
            std::string upper = hex;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            for (std::string text : shown) {
                // With the separators gone, "31:3C:47" and "31-3C-47" both become "313C47", which
                // the upper-case form of the key then finds.
                text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == ':'; }),
                           text.end());
                // The first 16 digits, eight bytes, are enough for a match, so a key that is cut
                // short after its first half is found too.
                EXPECT_EQ(text.find(hex.substr(0, 16)), std::string::npos) << text;
                EXPECT_EQ(text.find(upper.substr(0, 16)), std::string::npos) << text;
            }
        }
    }

    // The value for a node of the older family, which needs a commit of its own; 33 selects the
    // newest family.
    std::uint8_t nodeDeviceId = 4;
    std::size_t gn = 0;
    Bytes nodePib;
    Bytes dutPib;
};

// ---- NMK synchronisation ----------------------------------------------------------------------

TEST_F(GoldenNodeSync, EqualNmksWriteNothing)
{
    // The node is given the DUT's NMK, while its MAC and DAK remain its own and its NVAK level is
    // 2. The NMK alone must therefore decide that there is nothing to do.
    AddDevices(kDutNmk);
    EXPECT_EQ(Module().UpdateDeviceOpImage(kDut, kGoldenNode), 0);

    EXPECT_EQ(Writes(*link), 0u);
    EXPECT_EQ(Writes(*dutLink), 0u);
    // Each PIB was read on its own side.
    EXPECT_FALSE(dutLink->SentOfType(0xA024).empty());
    EXPECT_FALSE(link->SentOfType(0xA024).empty());
    EXPECT_EQ(exec.Selections().back(), 1u);
    // The start line is the only notice: with equal keys there is no success line to wait for.
    ASSERT_EQ(exec.Notices().size(), 1u);
    EXPECT_TRUE(HasLine(225, "GN: Sychronizing NMK - Started.", 10));
    EXPECT_EQ(NodeFlash(emulator::module::Pib), nodePib);
    EXPECT_EQ(Module().GetStatus().m_Code, 0);
}

TEST_F(GoldenNodeSync, DifferentNmksGiveTheNodeTheDutsNmkAndItsNetworkId)
{
    AddDevices();
    // Checks the starting point. If the keys were equal from the outset, the NMK comparison below
    // would pass without anything having been written.
    ASSERT_NE(At<16>(nodePib, kNmkAt), KeyBytes(kDutNmk));
    EXPECT_EQ(Module().UpdateDeviceOpImage(kDut, kGoldenNode), 0) << Module().GetStatus().GetMessage();

    const Bytes after = NodeFlash(emulator::module::Pib);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(At<16>(after, kNmkAt), KeyBytes(kDutNmk));
    // The network id is derived from the NMK, so it has to change along with it. The expected
    // value comes from NidOf and not from the translator, which keeps the two calculations
    // independent.
    EXPECT_EQ((At<7>(after, kNidAt)), NidOf(KeyBytes(kDutNmk)));
    // Nothing else of the node's identity moved.
    EXPECT_EQ(At<6>(after, kMacAt), At<6>(nodePib, kMacAt));
    // The DAK has to stay, because it is also the key that the commit is made with.
    EXPECT_EQ(At<16>(after, kDakAt), KeyBytes(kNodeDak));

    // The PIB went to the node alone, committed as module 2 with the node's DAK.
    EXPECT_EQ(Writes(*dutLink), 0u);
    EXPECT_EQ(DutFlash(), dutPib);
    EXPECT_EQ(NodeWrittenModules(), std::vector<std::uint8_t>{2});
    const std::vector<Bytes> commits = Sent(kKeyedCommit);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(MessageOf(commits[0])[kModuleAt], 2);
    // The key lies in the commit message from byte 8 on, two bytes after the module byte.
    EXPECT_EQ(At<16>(MessageOf(commits[0]), 8), KeyBytes(kNodeDak));
    EXPECT_TRUE(HasLine(225, "GN: NMK Synchronized Successfully", 100));
    EXPECT_EQ(exec.Selections().back(), 1u);
    ExpectNoKeysShown();
}

TEST_F(GoldenNodeSync, NodeThatDoesNotComeBackAfterTheNmk)
{
    AddDevices();
    // The node takes the PIB and its commit, then stays silent past every poll.
    Device(gn, [](emulator::EmulatedDevice& d) { d.config.commitSilence = std::chrono::hours(2); });
    EXPECT_EQ(Module().UpdateDeviceOpImage(kDut, kGoldenNode), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    // The same text is expected in the record and in the notice below, so a caller and an operator
    // read the same reason.
    EXPECT_EQ(Module().GetStatus().GetMessage(), "ERROR: GN Failed to reaquire Device after Committing PIB to NVM.");
    EXPECT_TRUE(HasLine(225, "ERROR: GN Failed to reaquire Device after Committing PIB to NVM.", 500));
}

// ---- Firmware synchronisation -------------------------------------------------------------------

TEST_F(GoldenNodeSync, SynchronisationKeepsTheNodesIdentity)
{
    AddDevices();
    // The package has its own MAC, DAK, NMK and an NVAK at level 1. The node holds level 2, so the
    // level 0 expected further down can come from neither of them unchanged.
    const std::uint64_t id = AddPackage({CMAC_ADDR(std::string_view("02:e3:d7:77:77:77")), 0x01, 0x02, 1});
    // Taken before the synchronisation, as the reference for the check that the catalogue was left
    // alone.
    const Bytes catalogued = pibfix::ImageOf(exec.get_Translator()->Find(id)->GetPackagePib());

    EXPECT_EQ(Module().SynchronizeFirmwareVersion(kDut, kGoldenNode, id), 0) << Module().GetStatus().GetMessage();

    const Bytes after = NodeFlash(emulator::module::Pib);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(At<6>(after, kMacAt), At<6>(nodePib, kMacAt));
    EXPECT_EQ(At<16>(after, kDakAt), KeyBytes(kNodeDak));
    EXPECT_EQ(At<16>(after, kNmkAt), KeyBytes(kNodeNmk));
    {
        // The package's PIB, not the node's old one, with no NVAK.
        CPib pib = pibfix::MakePib(after);
        CPibTranslator t;
        void* h = t.BindPib(pib);
        ASSERT_NE(h, nullptr);
        // Both outputs start at values that differ from the expected ones, 0xFF and a non-empty
        // key, so the comparisons pass only if GetNVAK really filled them in.
        unsigned char level = 0xFF;
        CCEncryptionKey nvak = KeyOf(1);
        EXPECT_EQ(t.GetNVAK(h, level, nvak), 0);
        EXPECT_EQ(level, 0);
        EXPECT_EQ(nvak, CCEncryptionKey());
        t.UnbindPib(h);
    }
    const Bytes firmware = NodeFlash(emulator::module::Firmware);
    const CFirmware& packaged = exec.get_Translator()->Find(id)->GetFirmware();
    // The flash has to hold the packaged image byte for byte and at the same length, not merely
    // report the new version.
    EXPECT_EQ(firmware, Bytes(packaged.GetImageData(), packaged.GetImageData() + packaged.GetImageLength()));
    // The catalogue's package is as it was.
    EXPECT_EQ(pibfix::ImageOf(exec.get_Translator()->Find(id)->GetPackagePib()), catalogued);

    // Firmware and PIB to the node only, committed together with the node's DAK, then the
    // settling pause.
    EXPECT_EQ(Writes(*dutLink), 0u);
    // Firmware is module 1 and the PIB module 2; the single commit below names 3 for both.
    EXPECT_EQ(NodeWrittenModules(), (std::vector<std::uint8_t>{1, 2}));
    const std::vector<Bytes> commits = Sent(kKeyedCommit);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(MessageOf(commits[0])[kModuleAt], 3);
    EXPECT_EQ(At<16>(MessageOf(commits[0]), 8), KeyBytes(kNodeDak));
    const std::vector<Duration> sleeps = Sleeps();
    // Only the presence of the 10000 ms pause is asked for, so other sleeps during the run do not
    // matter.
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), Duration(std::chrono::milliseconds(10000))), sleeps.end());

    EXPECT_TRUE(HasLine(225, "GN: Firmware Update Started", 500));
    EXPECT_TRUE(HasLine(225, "GN: PIB Written Successfully", 500));
    EXPECT_TRUE(HasLine(225, "GN: Committing Changes to Flash - Please wait.", 100));
    const std::vector<Notice> notices = exec.Notices();
    // The notice of type 230 carries the version in its detail and leaves the text empty, so
    // HasLine, which compares no detail, would not show the version.
    const auto details = std::find_if(notices.begin(), notices.end(), [](const Notice& n) { return n.type == 230; });
    ASSERT_NE(details, notices.end());
    EXPECT_EQ(details->value, 500u);
    EXPECT_EQ(details->text, "");
    EXPECT_EQ(details->detail, kPackageFirmware);
    ASSERT_FALSE(notices.empty());
    // Success is reported last, after the commit and the pause, so no notice may follow it.
    EXPECT_EQ(notices.back().text, "The GN was Successfully Updated.");
    EXPECT_EQ(exec.Selections().front(), 0u);
    EXPECT_EQ(exec.Selections().back(), 1u);
    ExpectNoKeysShown();
}

TEST_F(GoldenNodeSync, NewestFamilyNodeIsCommittedInsideTheWrite)
{
    // Has to come before AddDevices, which copies the id into the device's configuration.
    nodeDeviceId = 33;
    AddDevices();
    const std::uint64_t id = AddPackage({CMAC_ADDR(std::string_view("02:e3:d7:77:77:77")), 0x01, 0x02, 1});

    EXPECT_EQ(Module().SynchronizeFirmwareVersion(kDut, kGoldenNode, id), 0) << Module().GetStatus().GetMessage();
    EXPECT_FALSE(Sent(kModuleOperation).empty());
    // The module operations of the write include the commit for this family. Neither form of the
    // separate commit may follow, nor the line that announces one.
    EXPECT_EQ(SentCount(kCommit) + SentCount(kKeyedCommit), 0u);
    EXPECT_FALSE(HasLine(225, "GN: Committing Changes to Flash - Please wait.", 100));
    const Bytes after = NodeFlash(emulator::module::Pib);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(At<6>(after, kMacAt), At<6>(nodePib, kMacAt));
    EXPECT_EQ(At<16>(after, kDakAt), KeyBytes(kNodeDak));
    EXPECT_EQ(At<16>(after, kNmkAt), KeyBytes(kNodeNmk));
    // The outcome reported is the same as for an older node, although the path to it is shorter.
    EXPECT_EQ(Lines(225).back(), "The GN was Successfully Updated.");
}

TEST_F(GoldenNodeSync, PackageTheCatalogueLacksLeavesTheNodeAsItIs)
{
    AddDevices();
    // This test adds no package, so the id cannot be found. The call returns 0 all the same, and
    // only the code -3020 in the record tells that nothing was synchronised.
    EXPECT_EQ(Module().SynchronizeFirmwareVersion(kDut, kGoldenNode, 0xDEAD), 0);
    EXPECT_EQ(Module().GetStatus().m_Code, -3020);
    EXPECT_EQ(Module().GetStatus().GetMessage(), "ERROR: DUT Firmware Version does not Exist in the Update Catalog");
    // Both devices were polled, each on its side, before the line.
    EXPECT_FALSE(dutLink->SentOfType(kVersionRequest).empty());
    EXPECT_FALSE(link->SentOfType(kVersionRequest).empty());
    const std::vector<Notice> notices = exec.Notices();
    // The start line comes before the catalogue lookup, and the failure itself adds no notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, 225);
    EXPECT_EQ(notices[0].text, "GN: Firmware Update Started");
    EXPECT_EQ(Writes(*link), 0u);
    EXPECT_EQ(Writes(*dutLink), 0u);
    EXPECT_EQ(NodeFlash(emulator::module::Pib), nodePib);
}

TEST_F(GoldenNodeSync, BreloNodeGetsThePibOnly)
{
    // The word stands in the middle of the type here and at its start in the test on the scripted
    // steps, so both positions have to be recognised.
    exec.settings.goldenNodeDeviceType = "VKT Brelo 2";
    AddDevices();
    const Bytes firmwareBefore = NodeFlash(emulator::module::Firmware);
    // The package does contain firmware, so it is the node's type that holds it back.
    const std::uint64_t id = AddPackage({CMAC_ADDR(std::string_view("02:e3:d7:77:77:77")), 0x01, 0x02, 0});

    EXPECT_EQ(Module().SynchronizeFirmwareVersion(kDut, kGoldenNode, id), 0) << Module().GetStatus().GetMessage();
    EXPECT_EQ(NodeWrittenModules(), std::vector<std::uint8_t>{2});
    EXPECT_EQ(NodeFlash(emulator::module::Firmware), firmwareBefore);
    const Bytes after = NodeFlash(emulator::module::Pib);
    ASSERT_FALSE(after.empty());
    // Shows that the PIB was really replaced. Without it, the MAC check below would also pass on a
    // node that had not been touched.
    EXPECT_NE(after, nodePib);
    EXPECT_EQ(At<6>(after, kMacAt), At<6>(nodePib, kMacAt));
    EXPECT_EQ(Lines(225).back(), "The GN was Successfully Updated.");
}

TEST_F(GoldenNodeSync, NodeMacThePackagePibRefusesWritesNothing)
{
    // A node still under the local address: the PIB library refuses that MAC, and the package's
    // own MAC must not go out in its place.
    const CMAC_ADDR local{std::string_view("02:e3:d7:00:00:01")};
    // The node's address is set to the local one before the devices are added, so the host and the
    // emulated node agree on it.
    exec.SetMacs(local, CMAC_ADDR::Broadcast());
    AddDevices(kNodeNmk, 0, local);
    const std::uint64_t id = AddPackage({CMAC_ADDR(std::string_view("02:e3:d7:77:77:77")), 0x01, 0x02, 0});

    EXPECT_EQ(Module().SynchronizeFirmwareVersion(kDut, local, id), -1);
    // The refused MAC ends with the same code as a node PIB that cannot be read: in both cases the
    // package could not be given the node's identity.
    EXPECT_EQ(Module().GetStatus().m_Code, -3025);
    EXPECT_EQ(Writes(*link), 0u);
    EXPECT_EQ(Writes(*dutLink), 0u);
    EXPECT_EQ(NodeFlash(emulator::module::Pib), nodePib);
    // The start line without the line for a written PIB places the failure between the two, after
    // the package was found and before anything went out.
    EXPECT_TRUE(HasLine(225, "GN: Firmware Update Started", 500));
    EXPECT_FALSE(HasLine(225, "GN: PIB Written Successfully", 500));
}

// One silent device and what is reported for it. The record and the notice differ in wording, so
// message is compared with the status and line with the notices.
struct SilentCase {
    const char* name;
    // False means that the node is the silent one and the DUT answers.
    bool dutSilent;
    const char* message;
    const char* line;
};

// Derives from the fixture above, so the parameterised test has the same devices and helpers.
class GoldenNodeSyncSilent : public GoldenNodeSync, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(GoldenNodeSyncSilent, DeviceThatDoesNotAnswerStopsBeforeAnyWrite)
{
    // The devices have to answer at first, because AddDevices asserts a successful poll of each.
    // Only afterwards is one of them silenced.
    AddDevices();
    const std::uint64_t id = AddPackage({CMAC_ADDR(std::string_view("02:e3:d7:77:77:77"))});
    if (GetParam().dutSilent) {
        dutEmu.WithDevice(0, [](emulator::EmulatedDevice& d) {
            emulator::Faults f;
            // The device stays in place and drops each request, so the poll has to run into its
            // timeout.
            f.dropRequests = emulator::kAlways;
            d.SetFaults(0, f);
        });
    } else {
        Silent(gn);
    }
    EXPECT_EQ(Module().SynchronizeFirmwareVersion(kDut, kGoldenNode, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().GetMessage(), GetParam().message);
    // The same line goes out under two types, as 225 with the value 2000 and as 205 with the value
    // 0, and both are required.
    EXPECT_TRUE(HasLine(225, GetParam().line, 2000));
    EXPECT_TRUE(HasLine(205, GetParam().line, 0));
    const std::vector<std::string> info = Lines(225);
    // Polling comes before the start line, so a silent device on either side must keep that line
    // from appearing.
    EXPECT_EQ(std::find(info.begin(), info.end(), std::string("GN: Firmware Update Started")), info.end());
    EXPECT_EQ(Writes(*link), 0u);
}

// The names become part of the test names, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Sides, GoldenNodeSyncSilent,
    ::testing::Values(
        SilentCase{"Dut", true, "Polling for Source Device Failed: The Target did not Respond within the Timeout Period",
                   "Polling for Source Device Failed: A Failure Code was Returned by the Polling Routine"},
        SilentCase{"Node", false, "Polling for Device Failed: The Device did not Respond within the Timeout Period",
                   "Polling for Device Failed: A Failure Code was Returned by the Polling Routine"}),
    [](const ::testing::TestParamInfo<SilentCase>& p) { return std::string(p.param.name); });

// ---- Version reads ------------------------------------------------------------------------------

TEST_F(GoldenNodeSync, VersionReadsGoToEachSide)
{
    AddDevices();
    CFirmwareVersion dut;
    CFirmwareVersion node;
    EXPECT_EQ(Module().GetDutVersion(dut), 0);
    EXPECT_EQ(Module().GetGnVersion(node), 0);
    // Compared in the form CFirmwareVersion writes, with the expected text passed through the same
    // class. As the two texts differ, an answer from the other device would fail.
    EXPECT_EQ(dut.ToString(), CFirmwareVersion(kDutFirmware).ToString());
    EXPECT_EQ(node.ToString(), CFirmwareVersion(kNodeFirmware).ToString());

    // Only the DUT's emulator is silenced, so the reads that follow tell the two sides apart.
    dutEmu.WithDevice(0, [](emulator::EmulatedDevice& d) {
        emulator::Faults f;
        f.dropRequests = emulator::kAlways;
        d.SetFaults(0, f);
    });
    EXPECT_EQ(Module().GetDutVersion(dut), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3015);
    EXPECT_EQ(Module().GetStatus().GetMessage(), "DUT: Failed to Aquire the Firmware Version Signature");
    // The node's side is not the DUT's.
    EXPECT_EQ(Module().GetGnVersion(node), 0);
}

}  // namespace
}  // namespace progfix
