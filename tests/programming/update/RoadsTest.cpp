// The older families' boot-loader road (image load into memory, then the flash write) and the
// softloader road, on a live packet engine against emulated devices: what goes on the wire,
// what the device then holds, and that the catalogue's package is never changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/images/Checksum.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/values/ByteCodec.h"
#include "programming/ProgrammingFixture.h"
#include "support/builders/CatalogueBuilder.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

using std::chrono::milliseconds;

// AddPackage builds the firmware image with this load address, and the memory writes and the start
// request are expected to repeat it.
constexpr std::uint32_t kImageAddress = 0x00200000;
// The same address twice: parsed for comparisons, and as the text that goes into the settings.
const CMAC_ADDR kInterim{std::string_view("02:e3:d7:40:00:07")};
constexpr const char* kInterimText = "02:E3:D7:40:00:07";

// Only a pointer is passed on, so the caller must know that four bytes are there from the given
// offset.
std::uint32_t LE32(const Bytes& m, std::size_t at) { return bytes::LoadLE32(m.data() + at); }

// Byte i is seed + 7i modulo 256, so KeyOf(0x10) runs from 0x10, 0x17 to 0x79. The seeds tell the
// owners apart: 0x10 and 0x20 are the package's DAK and NMK, 0x30 and 0x40 those of a running DUT.
CCEncryptionKey KeyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 16> k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 7 * i);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(k));
}

CCEncryptionKey Derived(bool dak, const std::string& phrase)
{
    CSha256 sha;
    dak ? sha.DeriveDak(phrase.c_str()) : sha.DeriveNmk(phrase.c_str());
    // The key is the first 16 bytes of the digest that the chosen derivation leaves behind.
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
}

// The configuration folder of a test, for as long as it runs.
struct DocumentsFolder {
    explicit DocumentsFolder(const std::filesystem::path& path) { ::setenv("DYX_DOCUMENTS", path.c_str(), 1); }
    ~DocumentsFolder() { ::unsetenv("DYX_DOCUMENTS"); }
    // Copying is ruled out because the destructor of a copy would unset the variable while the
    // original still needs it.
    DocumentsFolder(const DocumentsFolder&) = delete;
    DocumentsFolder& operator=(const DocumentsFolder&) = delete;
};

struct PackageSpec {
    std::uint8_t pibMajor = 4;
    std::uint8_t pibMinor = 1;
    std::string firmwareText = "ZEV2180-MAC-3-3-3300-468-20060629-FINAL-A";
    // One byte more than two full parts of 1024, so the load must send a short last part.
    std::size_t firmwareSize = 2049;
    // When false, the package still has a firmware version but no image at all.
    bool withTypeFour = true;
    // The version the package says its firmware has; empty: the image's own text.
    std::string packageVersionText;
    // A custom module of these bytes; empty: none.
    Bytes customModule;
};

// The fields of a PIB as the library reads them.
struct PibFields {
    CMAC_ADDR mac;
    CCEncryptionKey dak;
    CCEncryptionKey nmk;
};

// Common ground of both roads: puts packages into the catalogue, builds PIBs and reads them back
// through the translator, and filters what the station sent and posted. Tests compare the wire,
// the device and the catalogue with each other through these helpers.
class Roads : public ProgrammingFixture {
protected:
    // A package in the catalogue: a type-4 firmware image that starts with its version text,
    // and a PIB of the given version carrying package MAC, DAK and NMK.
    std::uint64_t AddPackage(const PackageSpec& spec = {})
    {
        Bytes data = nvmfix::Pattern(spec.firmwareSize, 9);
        // The version text overwrites the start of the pattern and the zero after it ends the
        // text, so firmwareSize must be greater than the text's length.
        std::copy(spec.firmwareText.begin(), spec.firmwareText.end(), data.begin());
        data[spec.firmwareText.size()] = 0;
        const Bytes image = nvmfix::Nvm44Builder().Add(4, data, kImageAddress).Build();
        // Kept for the checksum comparison with the start request. A further AddPackage replaces
        // it, so it belongs to the package added last.
        firmwareData = data;

        auto* update = new CUpdate();
        CFirmware firmware;
        if (spec.withTypeFour)
            firmware.SetImage(image, std::uint32_t(image.size()));
        // This may differ from the text inside the image, which gives a device that starts the
        // written firmware and still reports another version than the package names.
        firmware.SetVersion(
            CFirmwareVersion(spec.packageVersionText.empty() ? spec.firmwareText : spec.packageVersionText));
        update->SetFirmware(std::move(firmware));
        update->SetPackagePib(MakePib(spec.pibMajor, spec.pibMinor,
                                      {CMAC_ADDR(std::string_view("02:e3:d7:77:77:77")), KeyOf(0x10), KeyOf(0x20)}));
        if (!spec.customModule.empty())
            update->SetModule(catfix::MakeModule(spec.customModule, 0x1001, 0));
        // The catalogue gets the raw pointer and the id is read through it afterwards, so the
        // update has to stay alive past this call and is not deleted here.
        exec.get_Translator()->AddUpdate(update);
        return update->GetUpdateId();
    }

    // Binds a built PIB to the translator, sets the three fields through the handle and unbinds
    // it. The setters must all return 0, so only a MAC that the library accepts can be used here;
    // FlashWrite::WithMac covers the others.
    CPib MakePib(std::uint8_t major, std::uint8_t minor, const PibFields& f) const
    {
        CPib pib = pibfix::MakePib(pibfix::PibBuilder(major, minor).Build());
        CPibTranslator& t = *exec.get_Translator();
        void* h = t.BindPib(pib);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(t.SetMacAddress(h, CCMACAddress(f.mac)), 0);
        EXPECT_EQ(t.SetDAK(h, f.dak), 0);
        EXPECT_EQ(t.SetNMK(h, f.nmk), 0);
        // Comes after the setters, because the checksum has to match the final contents of the
        // image.
        EXPECT_EQ(t.UpdateCheckSumForDownload(h), 0);
        t.UnbindPib(h);
        return pib;
    }

    PibFields FieldsOf(const Bytes& image) const
    {
        // The PIB is bound over a copy, so the caller's bytes cannot change while it is read.
        Bytes copy = image;
        CPib pib(PACKET_DATA(copy.data(), std::uint32_t(copy.size())));
        CPibTranslator& t = *exec.get_Translator();
        PibFields f;
        void* h = t.BindPib(pib);
        EXPECT_NE(h, nullptr);
        // An image that cannot be bound has already failed the test above; returning default
        // fields avoids calls with a null handle.
        if (!h)
            return f;
        CCMACAddress mac;
        t.GetMacAddress(h, mac);
        f.mac = CMAC_ADDR(mac.data());
        t.GetDAK(h, f.dak);
        t.GetNMK(h, f.nmk);
        t.UnbindPib(h);
        return f;
    }

    // The result of Find is dereferenced without a check, so the id must come from AddPackage.
    const CUpdate& Package(std::uint64_t id) const { return *exec.get_Translator()->Find(id); }
    Bytes PackagePibBytes(std::uint64_t id) const
    {
        // Returns a copy of the bytes, which lets a test take them before a run and compare them
        // with the catalogue afterwards.
        const auto image = Package(id).GetPackagePib().PibImage();
        return Bytes(image.begin(), image.end());
    }

    CCEncryptionKey DeviceDak(const CMAC_ADDR& mac) const
    {
        // Goes the way the station does: the password generated for this MAC, then the DAK derived
        // from that password.
        std::string password;
        exec.GenerateDevicePassword(mac, password);
        return Derived(true, password);
    }

    // A boot-loader DUT and the interim MAC configured.
    std::size_t AddBootLoaderDut()
    {
        exec.settings.dutIntermMacAddr = kInterimText;
        return AddDut(emulator::FirmwareState::BootLoader);
    }

    // The types met in these tests are 146 for a start line, 6 for a finished update, 144 for a
    // failure, 205 for the detail of a failing step and 225 for a DUT that was not found again.
    std::vector<Notice> NoticesOfType(std::int32_t type) const
    {
        std::vector<Notice> out;
        for (const Notice& n : exec.Notices())
            if (n.type == type)
                out.push_back(n);
        return out;
    }

    // What the station sent since the last Mark.
    void Mark() { m_Mark = link->Sent().size(); }
    std::vector<Bytes> SentAll() const
    {
        std::vector<Bytes> all = link->Sent();
        // The mark is cut to the length of the list, so the erase stays within range even if fewer
        // frames are held than at the mark.
        all.erase(all.begin(), all.begin() + std::ptrdiff_t(std::min(m_Mark, all.size())));
        return all;
    }
    std::vector<Bytes> Sent(std::uint16_t mmType) const
    {
        std::vector<Bytes> out;
        // Bytes 12 and 13 are the EtherType 0x88E1, and bytes 15 and 16 the message type, low byte
        // first. The size check comes first because index 16 is read.
        for (Bytes& f : SentAll())
            if (f.size() >= 17 && f[12] == 0x88 && f[13] == 0xE1 && (f[15] | (f[16] << 8)) == mmType)
                out.push_back(std::move(f));
        return out;
    }
    std::size_t SentCount(std::uint16_t mmType) const { return Sent(mmType).size(); }

    Bytes firmwareData;

private:
    // At 0, SentAll and Sent cover everything since the link was set up.
    std::size_t m_Mark = 0;
};

// ---- Image load -----------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    // The PIB's major version and the firmware version in the text together decide where the load
    // puts the PIB.
    std::uint8_t pibMajor;
    const char* firmwareText;
    // 0: the PIB goes in applet parts.
    std::uint32_t pibAddress;
};

class ImageLoad : public Roads, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ImageLoad, FirmwareInMemoryPartsThenThePibThenTheStartUnderTheInterimMac)
{
    const LoadCase& c = GetParam();
    const std::size_t dut = AddBootLoaderDut();
    PackageSpec spec;
    spec.pibMajor = c.pibMajor;
    spec.firmwareText = c.firmwareText;
    const std::uint64_t id = AddPackage(spec);
    // Bytes and MD5 text are taken before the run, since the load makes its own PIB with another
    // MAC, DAK and NMK and must not do so in the catalogue's copy.
    const Bytes packagePib = PackagePibBytes(id);
    const std::string packageMd5 = Package(id).GetPackagePib().GetMd5Text();

    ASSERT_EQ(Module().InitialImageLoadAndRunEx(kDut, id), 0) << Module().GetStatus().m_Message;

    // 2049 bytes: 1024, 1024 and 1 at the image address and on.
    const std::vector<Bytes> writes = Sent(CWriteMemoryReq::kMmType);
    // At least three are needed for the indexing below; the exact count depends on the PIB's road
    // and is checked in each branch.
    ASSERT_GE(writes.size(), 3u);
    const std::uint32_t expected[3][2] = {{kImageAddress, 1024}, {kImageAddress + 1024, 1024}, {kImageAddress + 2048, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        // In a memory write, offset 6 holds the address and offset 10 the length. The three parts
        // go to 0x00200000, 0x00200400 and 0x00200800.
        const Bytes m = MessageOf(writes[i]);
        EXPECT_EQ(LE32(m, 6), expected[i][0]) << i;
        EXPECT_EQ(LE32(m, 10), expected[i][1]) << i;
    }

    const std::uint32_t pibLength = std::uint32_t(packagePib.size());
    // Rounds up, so a remainder gets a part of its own: 2049 bytes give 3072 / 1024 = 3 parts.
    const std::uint32_t parts = (pibLength + 1023) / 1024;
    Bytes loaded;
    if (c.pibAddress != 0) {
        ASSERT_EQ(writes.size(), 3u + parts);
        // The PIB's writes follow the three firmware writes, so its part p is write 3 + p.
        for (std::uint32_t p = 0; p < parts; ++p)
            EXPECT_EQ(LE32(MessageOf(writes[3 + p]), 6), c.pibAddress + 1024 * p);
        EXPECT_EQ(SentCount(CWriteAndExecuteAppletReq::kMmType), 0u);
        // Read from the emulated memory and not put together from the frames, which shows that the
        // device really holds the PIB.
        Device(dut, [&](emulator::EmulatedDevice& d) { loaded = d.ReadRam(c.pibAddress, pibLength); });
    } else {
        EXPECT_EQ(writes.size(), 3u);
        const std::vector<Bytes> applet = Sent(CWriteAndExecuteAppletReq::kMmType);
        ASSERT_EQ(applet.size(), parts);
        for (std::uint32_t p = 0; p < parts; ++p) {
            const Bytes m = MessageOf(applet[p]);
            EXPECT_EQ(LE32(m, 6), 0xFFFFu);
            EXPECT_EQ(LE32(m, 10), 0xFFFFu);
            EXPECT_EQ(LE32(m, 14), 0u) << "mode";
            EXPECT_EQ(m[18], 5);
            EXPECT_TRUE(std::all_of(m.begin() + 19, m.begin() + 26, [](std::uint8_t b) { return b == 0; }));
            EXPECT_EQ(LE32(m, 26), pibLength);
            // Offset 26 repeats the whole length in each request, 30 gives the length of this part
            // and 34 its offset. A PIB of 2500 bytes would go as 1024, 1024 and 452 bytes at
            // offsets 0, 1024 and 2048.
            EXPECT_EQ(LE32(m, 30), std::min(1024u, pibLength - 1024 * p));
            EXPECT_EQ(LE32(m, 34), 1024 * p);
            EXPECT_EQ(LE32(m, 38), 0u);
            // The part's data starts at offset 54. Joining the parts in the order sent gives the
            // whole PIB for the field checks below.
            loaded.insert(loaded.end(), m.begin() + 54, m.begin() + 54 + LE32(m, 30));
        }
        // The first request already carries the checksum over the whole PIB, so it can only be
        // compared once all parts are joined.
        EXPECT_EQ(LE32(MessageOf(applet[0]), 42), Checksum32(loaded));
    }

    // The load PIB: the interim MAC, the DAK of its device password, an NMK of its own.
    const PibFields fields = FieldsOf(loaded);
    EXPECT_EQ(fields.mac, kInterim);
    EXPECT_EQ(fields.dak, DeviceDak(kInterim));
    // The NMK may be neither the package's nor the one derived from an empty phrase;
    // ImageLoadNmkIsFreshEachTime shows that it also differs between runs.
    EXPECT_NE(fields.nmk, KeyOf(0x20));
    EXPECT_NE(fields.nmk, Derived(false, ""));

    // Started with the header's words, then found under the interim MAC after 3 s.
    const std::vector<Bytes> runs = Sent(CRunImageReq::kMmType);
    ASSERT_EQ(runs.size(), 1u);
    const Bytes run = MessageOf(runs[0]);
    EXPECT_EQ(run[6], 1);
    EXPECT_EQ(LE32(run, 10), kImageAddress);
    EXPECT_EQ(LE32(run, 14), 2049u);
    // Address, length and checksum in the start request must agree with the image that was
    // written, here 2049 bytes at kImageAddress.
    EXPECT_EQ(LE32(run, 18), Checksum32(firmwareData));
    const std::vector<Duration> sleeps = Sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), milliseconds(3000)), sleeps.end());
    // Checked on both sides: the station's map has an entry for the interim MAC, and the emulated
    // device took that MAC from the PIB it was given.
    EXPECT_NE(Map().Find(kInterim), nullptr);
    Device(dut, [&](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.mac, kInterim); });

    // The catalogue's package is as it was.
    EXPECT_EQ(PackagePibBytes(id), packagePib);
    EXPECT_EQ(Package(id).GetPackagePib().GetMd5Text(), packageMd5);
}

// A PIB of major version 4 goes to memory: to 0x01000000 with firmware 3.3 and 4.0, to 0x01F00000
// with 2.9 and 3.2. With PIB versions 5 and 7 it goes in applet requests whatever the firmware, so
// their address is 0.
INSTANTIATE_TEST_SUITE_P(
    ByPibAndFirmware, ImageLoad,
    ::testing::Values(LoadCase{"Pib4Firmware33", 4, "ZEV2180-MAC-3-3-3300-468-20060629-FINAL-A", 0x01000000},
                      LoadCase{"Pib4Firmware32", 4, "ZEV2180-MAC-3-2-3200-468-20060629-FINAL-A", 0x01F00000},
                      LoadCase{"Pib4Firmware40", 4, "ZEV2180-MAC-4-0-4000-468-20060629-FINAL-A", 0x01000000},
                      LoadCase{"Pib4Firmware29", 4, "ZEV2180-MAC-2-9-2900-468-20060629-FINAL-A", 0x01F00000},
                      LoadCase{"Pib5Firmware32", 5, "ZEV2180-MAC-3-2-3200-468-20060629-FINAL-A", 0},
                      LoadCase{"Pib7Firmware40", 7, "ZEV2180-MAC-4-0-4000-468-20060629-FINAL-A", 0}),
    [](const ::testing::TestParamInfo<LoadCase>& param) { return std::string(param.param.name); });

TEST_F(Roads, ImageLoadNmkIsFreshEachTime)
{
    AddBootLoaderDut();
    const std::uint64_t id = AddPackage();
    std::vector<CCEncryptionKey> nmks;
    for (int run = 0; run < 2; ++run) {
        // Without a new mark the second turn would also collect the PIB parts of the first, and
        // the joined image would be wrong.
        Mark();
        ASSERT_EQ(Module().InitialImageLoadAndRunEx(kDut, id), 0);
        Bytes loaded;
        for (const Bytes& w : Sent(CWriteMemoryReq::kMmType)) {
            const Bytes m = MessageOf(w);
            // The firmware's parts lie just above 0x00200000 and the PIB's at 0x01000000 or
            // higher, so the address alone separates them. The data of a memory write starts at
            // offset 14.
            if (LE32(m, 6) >= 0x01000000)
                loaded.insert(loaded.end(), m.begin() + 14, m.begin() + 14 + LE32(m, 10));
        }
        nmks.push_back(FieldsOf(loaded).nmk);
        // Back to its boot loader for the second run.
        emu.WithDevice(0, [](emulator::EmulatedDevice& d) { d.Reboot(d.state.silentUntil, {}); });
    }
    EXPECT_NE(nmks[0], nmks[1]);
}

TEST_F(Roads, ImageLoadRefusesAnUnusableInterimMacBeforeAnyWrite)
{
    AddDut(emulator::FirmwareState::BootLoader);
    const std::uint64_t id = AddPackage();
    // The first three are not MAC addresses at all. Then come all zeros, broadcast and two with
    // the group bit set in the first byte (01 and 03). The last three are well-formed unicast
    // addresses that are refused all the same.
    for (const char* text : {"", "02e3d7", "zz:e3:d7:40:00:07", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff",
                             "01:00:5e:00:00:01", "03:e3:d7:40:00:07", "02:E3:D7:00:00:01", "02:e3:d7:00:00:03",
                             "02:e3:d7:da:da:01"}) {
        exec.settings.dutIntermMacAddr = text;
        EXPECT_EQ(Module().InitialImageLoadAndRunEx(kDut, id), -1) << text;
        EXPECT_EQ(Module().GetStatus().m_Code, -1005) << text;
        EXPECT_EQ(Module().GetStatus().m_Message,
                  std::string("Invalid Parameter: DUT Interm MAC Address (") + text + ") is Invalid");
    }
    // Nothing was marked, so these counts cover all ten attempts.
    EXPECT_EQ(SentCount(CWriteMemoryReq::kMmType), 0u);
    EXPECT_EQ(SentCount(CWriteAndExecuteAppletReq::kMmType), 0u);
    EXPECT_EQ(SentCount(CRunImageReq::kMmType), 0u);
}

// An image with a gap in it must not be started. The test takes both sides of the limit of 100
// tries for one part.
TEST_F(Roads, ImageLoadWithAPartNotWrittenIsNeverStarted)
{
    const std::size_t dut = AddBootLoaderDut();
    const std::uint64_t id = AddPackage();

    // 99 failed tries of a part: the hundredth writes it and the load goes on.
    emulator::Faults f;
    f.dropRequests = 99;
    SetFaults(dut, CWriteMemoryReq::kMmType, f);
    ASSERT_EQ(Module().InitialImageLoadAndRunEx(kDut, id), 0);
    const std::vector<Duration> sleeps = Sleeps();
    // At least 99, because each failed try is followed by a wait of 25 ms and the first run may
    // wait that long for other reasons too.
    EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), milliseconds(25)), 99);

    // 100 failed tries: -1, nothing started, no poll under the interim MAC.
    emu.WithDevice(dut, [](emulator::EmulatedDevice& d) { d.Reboot(d.state.silentUntil, {}); });
    Mark();
    // The first run waited 25 ms as well, so its record has to go before the exact count below.
    ClearSleeps();
    f.dropRequests = 100;
    SetFaults(dut, CWriteMemoryReq::kMmType, f);
    EXPECT_EQ(Module().InitialImageLoadAndRunEx(kDut, id), -1);
    // All 100 requests were for the first part; once it is given up, no other part is tried.
    EXPECT_EQ(SentCount(CWriteMemoryReq::kMmType), 100u);
    EXPECT_EQ(Module().GetStatus().m_Code, -1005);
    EXPECT_EQ(Module().GetStatus().m_Message, "The Target Device Failed to Respond as Expected");
    const std::vector<Duration> failed = Sleeps();
    // There are 99 waits for 100 tries: they lie between the tries, and none follows the last.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), milliseconds(25)), 99);
    EXPECT_EQ(SentCount(CRunImageReq::kMmType), 0u);
    EXPECT_EQ(SentCount(CSwVersionReq::kMmType), 0u);
}

TEST_F(Roads, ImageLoadFailures)
{
    const std::size_t dut = AddBootLoaderDut();
    const std::uint64_t id = AddPackage();

    // Not in the catalogue.
    EXPECT_EQ(Module().InitialImageLoadAndRunEx(kDut, id + 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3010);
    EXPECT_EQ(Module().GetStatus().m_Message, "Selected Update does not Exist in the Update Catalog");

    // A refused start: the device named the module but not status 0; not started.
    Refuse(dut, CRunImageReq::kMmType, 0x01);
    EXPECT_EQ(Module().InitialImageLoadAndRunEx(kDut, id), -1);
    // Counted from the start of the test, which also shows that the unknown id above started
    // nothing.
    EXPECT_EQ(SentCount(CRunImageReq::kMmType), 1u);
    EXPECT_EQ(SentCount(CSwVersionReq::kMmType), 0u);
    ClearFaults(dut);

    // A PIB part in applet requests refused.
    PackageSpec five;
    five.pibMajor = 5;
    const std::uint64_t id5 = AddPackage(five);
    Refuse(dut, CWriteAndExecuteAppletReq::kMmType, 0x01);
    Mark();
    EXPECT_EQ(Module().InitialImageLoadAndRunEx(kDut, id5), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -1005);
    // A refusal is an answer and ends the load at once, unlike a memory write that got no answer
    // and is repeated.
    EXPECT_EQ(SentCount(CWriteAndExecuteAppletReq::kMmType), 1u);
    EXPECT_EQ(SentCount(CRunImageReq::kMmType), 0u);
    ClearFaults(dut);

    // No firmware image of type 4 (none at all): nothing sent.
    PackageSpec none;
    none.withTypeFour = false;
    const std::uint64_t idNone = AddPackage(none);
    Mark();
    EXPECT_EQ(Module().InitialImageLoadAndRunEx(kDut, idNone), -1);
    // Looks at frames of every type, so the missing image has to be noticed before the station
    // sends anything.
    EXPECT_EQ(SentAll().size(), 0u);

    // Only the start line is posted by the load.
    for (const Notice& n : exec.Notices())
        EXPECT_EQ(n.text, "DUT: Loading Image - Please wait.");
}

// ---- Boot-loader firmware write -------------------------------------------------------------

const CMAC_ADDR kPackageMac{std::string_view("02:e3:d7:77:77:77")};

// Adds what the boot-loader road needs: a DUT whose own PIB can be told from the package's by its
// keys, and a look at the PIB in its flash after the run.
class FlashWrite : public Roads {
protected:
    // An older-family DUT running firmware from memory with its own PIB.
    std::size_t AddRunningDut(const CMAC_ADDR& pibMac = kDut)
    {
        const std::size_t dut = AddDut(emulator::FirmwareState::Operational);
        // These keys differ from the package's 0x10 and 0x20, so the written PIB shows which side
        // each key came from.
        Bytes pib = PibImageOf(MakePib(4, 1, {kDut, KeyOf(0x30), KeyOf(0x40)}));
        if (pibMac != kDut)
            pib = WithMac(pib, pibMac);
        Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, pib); });
        return dut;
    }
    static Bytes PibImageOf(const CPib& pib) { return Bytes(pib.PibImage().begin(), pib.PibImage().end()); }
    // The image with a MAC the library would refuse to set, its checksum repaired.
    Bytes WithMac(Bytes image, const CMAC_ADDR& mac) const
    {
        // The MAC lies in bytes 12 to 17 of the image. It is written there directly because the
        // translator's setter would refuse it; at() throws if the image is too short.
        for (std::size_t i = 0; i < 6; ++i)
            image.at(12 + i) = mac[i];
        CPib pib(PACKET_DATA(image.data(), std::uint32_t(image.size())));
        void* h = exec.get_Translator()->BindPib(pib);
        EXPECT_NE(h, nullptr);
        // With a repaired checksum the PIB is in order apart from its MAC, so the refusal is
        // caused by the MAC.
        exec.get_Translator()->UpdateCheckSumForDownload(h);
        exec.get_Translator()->UnbindPib(h);
        return PibImageOf(pib);
    }
    // Gives empty bytes if the device has no PIB in flash.
    Bytes FlashPib(std::size_t dut)
    {
        return Device(dut, [](emulator::EmulatedDevice& d) {
            const Bytes* pib = d.Flash(emulator::module::Pib);
            return pib ? *pib : Bytes();
        });
    }
};

struct NmkCase {
    const char* name;
    const char* password;
    // Null leaves the station's device NMK unset, while "" sets it to an empty text. Both end in a
    // refusal when the password asks for it.
    const char* deviceNmk;  // null: the station holds none
    // 0 the package's NMK, 1 the DUT's, 2 the device NMK's derivation, 3 refused.
    int expect;
};

class FlashWriteNmk : public FlashWrite, public ::testing::WithParamInterface<NmkCase> {};

TEST_P(FlashWriteNmk, NetworkKeyByTheDefaultPassword)
{
    const NmkCase& c = GetParam();
    const std::size_t dut = AddRunningDut();
    const std::uint64_t id = AddPackage();
    const Bytes packagePib = PackagePibBytes(id);
    exec.settings.defaultPassword = c.password;
    if (c.deviceNmk)
        exec.set_DeviceNmk(c.deviceNmk);

    const std::int32_t result = Module().WriteFirmwareToBootloaderDeviceEx(kDut, id);
    EXPECT_EQ(PackagePibBytes(id), packagePib);
    if (c.expect == 3) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3025);
        EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
        EXPECT_EQ(SentCount(CWriteModuleDataReq::kMmType), 0u);
        // The refusal comes before any write, so the device still has its own NMK.
        EXPECT_EQ(FieldsOf(FlashPib(dut)).nmk, KeyOf(0x40));
        return;
    }
    ASSERT_EQ(result, 0) << Module().GetStatus().m_Message;
    // The MAC and DAK stay the DUT's own on this road; only the NMK follows the policy.
    const PibFields written = FieldsOf(FlashPib(dut));
    EXPECT_EQ(written.mac, kDut);
    EXPECT_EQ(written.dak, KeyOf(0x30));
    const CCEncryptionKey expected = c.expect == 0   ? KeyOf(0x20)
                                     : c.expect == 1 ? KeyOf(0x40)
                                                     : Derived(false, c.deviceNmk);
    EXPECT_EQ(written.nmk, expected);
}

// "usepib" in either letter case takes the package's NMK, and an empty password keeps the DUT's.
// Any other text, "random" or "Secret" alike, takes the NMK derived from the device NMK, and is
// refused when that is missing or empty.
INSTANTIATE_TEST_SUITE_P(
    Policies, FlashWriteNmk,
    ::testing::Values(NmkCase{"UsePib", "usepib", nullptr, 0}, NmkCase{"UsePibAnyCase", "USEPIB", "abcd", 0},
                      NmkCase{"Empty", "", nullptr, 1}, NmkCase{"Random", "random", "00112233aabbccdd", 2},
                      NmkCase{"OtherText", "Secret", "00112233aabbccdd", 2},
                      NmkCase{"RandomWithoutDeviceNmk", "random", nullptr, 3},
                      NmkCase{"RandomWithEmptyDeviceNmk", "random", "", 3}),
    [](const ::testing::TestParamInfo<NmkCase>& param) { return std::string(param.param.name); });

TEST_F(FlashWrite, FirmwareAndPibCommittedAsTheBootLoaderSetThenTheDutFoundAgain)
{
    const std::size_t dut = AddRunningDut();
    const std::uint64_t id = AddPackage();
    // The default password of the settings is left alone here, so a device NMK is set in case the
    // policy asks for one.
    exec.set_DeviceNmk("00112233");

    ASSERT_EQ(Module().WriteFirmwareToBootloaderDeviceEx(kDut, id), 0) << Module().GetStatus().m_Message;
    const std::vector<Bytes> commits = Sent(CKeyedCommitModuleReq::kMmType);
    ASSERT_EQ(commits.size(), 1u);
    const Bytes commit = MessageOf(commits[0]);
    // The keyed commit carries 0x13 at offset 6, where the plain commit of the softloader road
    // carries 3.
    EXPECT_EQ(commit[6], 0x13);
    EXPECT_EQ(SentCount(CCommitModuleReq::kMmType), 0u);
    const std::vector<Duration> sleeps = Sleeps();
    // This road waits 12 s for the device after the commit; the softloader road waits 2 s.
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), milliseconds(12000)), sleeps.end());
    Device(dut, [&](emulator::EmulatedDevice& d) {
        ASSERT_NE(d.Flash(emulator::module::Firmware), nullptr);
        // The emulated device now runs the image from its flash, so its version text is the one
        // AddPackage put at the start of the firmware.
        EXPECT_EQ(d.state.versionText, "ZEV2180-MAC-3-3-3300-468-20060629-FINAL-A");
    });

    const std::vector<Notice> done = NoticesOfType(6);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, "The DUT was Successfully Updated.");
    EXPECT_EQ(done[0].value, 500u);
    EXPECT_EQ(done[0].detail, "ZEV2180-MAC-3-3-3300-468-20060629-FINAL-A");
    const std::vector<Notice> starts = NoticesOfType(146);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0].text, "DUT: Updating Device Firmware - Please wait.");
    EXPECT_EQ(starts[0].value, 500u);
}

TEST_F(FlashWrite, AReservedMacInTheDutPibIsRefusedBeforeAnyWrite)
{
    // The device still answers as kDut; only the PIB in its flash has the reserved MAC. The road
    // copies that MAC into the new PIB, and there it is refused.
    const std::size_t dut = AddRunningDut(CMAC_ADDR(std::string_view("02:e3:d7:00:00:01")));
    const std::uint64_t id = AddPackage();
    EXPECT_EQ(Module().WriteFirmwareToBootloaderDeviceEx(kDut, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: PIB Update FAILED - Aborting Update.");
    const std::vector<Notice> failures = NoticesOfType(144);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text, "ERROR: PIB Update FAILED - Aborting Update.");
    EXPECT_EQ(failures[0].value, 2000u);
    EXPECT_EQ(SentCount(CWriteModuleDataReq::kMmType), 0u);
    (void)dut;
}

// One DUT goes through three failures in the order of the road: reading its PIB, the commit, and
// the return after it. Each answer fault is cleared before the next step, so only one is active at
// a time.
TEST_F(FlashWrite, FailuresBeforeTheWriteAndAfterTheCommit)
{
    const std::size_t dut = AddRunningDut();
    const std::uint64_t id = AddPackage();
    exec.set_DeviceNmk("00112233");

    // The DUT's PIB cannot be read: no line of its own.
    Silent(dut, CReadModuleDataReq::kMmType);
    EXPECT_EQ(Module().WriteFirmwareToBootloaderDeviceEx(kDut, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3025);
    EXPECT_EQ(Module().GetStatus().m_Message, "Failed to Read the Target Devices' PIB");
    EXPECT_TRUE(NoticesOfType(225).empty());
    ClearFaults(dut);

    // The commit refused.
    Refuse(dut, CKeyedCommitModuleReq::kMmType, 0x0A);
    EXPECT_EQ(Module().WriteFirmwareToBootloaderDeviceEx(kDut, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: DUT Update FAILED - Aborting Update.");
    ClearFaults(dut);

    // Back from the commit never.
    exec.ClearNotices();
    // A day of silence outlasts the polling, so the commit succeeds but the device is not found
    // again.
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.commitSilence = std::chrono::hours(24); });
    EXPECT_EQ(Module().WriteFirmwareToBootloaderDeviceEx(kDut, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, "Error: Failed to reaquire DUT after Committing PIB to NVM.");
    EXPECT_TRUE(NoticesOfType(6).empty());
}

TEST_F(FlashWrite, TheUpgradeLogGetsTheDutAsItCameBack)
{
    const nvmfix::ScratchDir dir;
    exec.settings.logFile = (dir.Path() / "TestResultLog.xml").string();
    exec.settings.resultLogging = 1;
    AddRunningDut();
    const std::uint64_t id = AddPackage();
    exec.set_DeviceNmk("00112233");
    ASSERT_EQ(Module().WriteFirmwareToBootloaderDeviceEx(kDut, id), 0) << Module().GetStatus().m_Message;
    std::ifstream in(exec.settings.logFile);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("PostFirmwareUpgradeParameter"), std::string::npos);
    // Only the state after the update is logged on this road, so the entry for the state before it
    // must be absent.
    EXPECT_EQ(log.find("PreFirmwareUpgradeParameter"), std::string::npos);
    EXPECT_NE(log.find(kDut.ToString(':')), std::string::npos);
    // Device id 4 shows its chip name as "PX-35".
    EXPECT_NE(log.find("PX-3580-MAC-3-3"), std::string::npos) << log;
}

// A DUT that comes back on other firmware than the package's (here: the package names
// another build than the image holds) is not updated, on either road.
TEST_F(FlashWrite, ADutNotReportingThePackageFirmwareIsNotUpdated)
{
    PackageSpec other;
    // Build 469 in the package against 468 in the image: the device comes back healthy on the new
    // firmware and still does not match.
    other.packageVersionText = "ZEV2180-MAC-3-3-3300-469-20060629-FINAL-A";
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "boot loader" : "softloader");
        const std::size_t dut = road == 0 ? AddRunningDut() : AddDut(emulator::FirmwareState::Softloader);
        exec.set_DeviceNmk("00112233");
        const std::uint64_t id = AddPackage(other);
        exec.ClearNotices();
        const std::int32_t result = road == 0 ? Module().WriteFirmwareToBootloaderDeviceEx(kDut, id)
                                              : Module().UpdateSoftloaderDevice(kDut, id);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3070);
        EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: The DUT does not report the updated firmware version");
        EXPECT_TRUE(NoticesOfType(6).empty());
        // Looks through notices of all types, since the success line must not appear under another
        // type either.
        for (const Notice& n : exec.Notices())
            EXPECT_NE(n.text, "The DUT was Successfully Updated.");
        // Switched off so that this turn's device does not answer for kDut when the next turn adds
        // another one with that MAC.
        emu.WithDevice(dut, [](emulator::EmulatedDevice& d) { d.state.powered = false; });
    }
}

// A power cut as the commit arrives: the device comes back from its old flash, and neither
// road calls it updated.
TEST_F(FlashWrite, APowerCutAtTheCommitIsNoUpdate)
{
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "boot loader" : "softloader");
        const std::size_t dut = road == 0 ? AddRunningDut() : AddDut(emulator::FirmwareState::Softloader);
        exec.set_DeviceNmk("00112233");
        const std::uint64_t id = AddPackage();
        emulator::Faults cut;
        cut.powerCutAt = 1;
        // The cut is tied to the first commit request, and each road sends another kind: keyed for
        // the boot loader, plain for the softloader.
        SetFaults(dut, road == 0 ? CKeyedCommitModuleReq::kMmType : CCommitModuleReq::kMmType, cut);
        exec.ClearNotices();
        const std::int32_t result = road == 0 ? Module().WriteFirmwareToBootloaderDeviceEx(kDut, id)
                                              : Module().UpdateSoftloaderDevice(kDut, id);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3070);
        // The device does come back and answers, so being found again must not be enough to call
        // it updated.
        for (const Notice& n : exec.Notices())
            EXPECT_NE(n.text, "The DUT was Successfully Updated.");
        emu.WithDevice(dut, [](emulator::EmulatedDevice& d) { d.state.powered = false; });
    }
}

// ---- Softloader update ----------------------------------------------------------------------

class Softloader : public Roads {
protected:
    std::size_t AddSoftloaderDut() { return AddDut(emulator::FirmwareState::Softloader); }
    // Empty when the flash has no PIB, as in the fixture of the other road.
    Bytes FlashPib(std::size_t dut)
    {
        return Device(dut, [](emulator::EmulatedDevice& d) {
            const Bytes* pib = d.Flash(emulator::module::Pib);
            return pib ? *pib : Bytes();
        });
    }
};

// The full good run: one plain commit, the wait, the DUT found under its own MAC on the new
// firmware, and the notices in their order.
TEST_F(Softloader, UpdatedCommittedAndFoundAgainUnderItsOwnMac)
{
    const std::size_t dut = AddSoftloaderDut();
    const std::uint64_t id = AddPackage();
    const Bytes packagePib = PackagePibBytes(id);
    const std::string packageMd5 = Package(id).GetPackagePib().GetMd5Text();

    ASSERT_EQ(Module().UpdateSoftloaderDevice(kDut, id), 0) << Module().GetStatus().m_Message;
    const std::vector<Bytes> commits = Sent(CCommitModuleReq::kMmType);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(MessageOf(commits[0])[6], 3);
    const std::vector<Duration> sleeps = Sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), milliseconds(2000)), sleeps.end());

    const PibFields written = FieldsOf(FlashPib(dut));
    EXPECT_EQ(written.mac, kDut);
    // The DAK is the package's here, while the boot-loader road keeps the DUT's own. Only the MAC
    // is put in for the device.
    EXPECT_EQ(written.dak, KeyOf(0x10));
    Device(dut, [](emulator::EmulatedDevice& d) { EXPECT_EQ(d.state.firmwareState, emulator::FirmwareState::Operational); });

    const std::vector<Notice> notices = exec.Notices();
    ASSERT_GE(notices.size(), 4u);
    EXPECT_EQ(notices.front().text, "Updating DUT - Please wait.");
    EXPECT_EQ(notices.front().type, 146);
    const std::vector<Notice> done = NoticesOfType(6);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, "The DUT was Successfully Updated.");
    EXPECT_EQ(done[0].value, 500u);
    const auto entry = Map().Find(kDut);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetFirmwareVersion().GetFwMajorVersion(), 3u);
    // The notice reports the version from the station's map, that is, what the DUT answered after
    // its restart.
    EXPECT_EQ(done[0].detail, entry->GetFirmwareVersion().ToString());
    // This line comes last even though the package has no custom module.
    EXPECT_EQ(notices.back().text, "DUT: Writing Custom Module");

    // Only the copy carried the DUT's MAC.
    EXPECT_EQ(PackagePibBytes(id), packagePib);
    EXPECT_EQ(Package(id).GetPackagePib().GetMd5Text(), packageMd5);
    EXPECT_EQ(FieldsOf(packagePib).mac, kPackageMac);
}

TEST_F(Softloader, TheNewestFamilyIsCommittedByItsWriteAlone)
{
    // The module-operation write reads the station's programming keys.
    const nvmfix::ScratchDir docs;
    // Declared after the scratch folder and so destroyed before it: the variable is unset before
    // the folder it names goes away.
    const DocumentsFolder folder(docs.Path());
    // The second argument makes this a DUT that IsNewChipFamilyDevice recognises, which is checked
    // below before the update.
    const std::size_t dut = AddDut(emulator::FirmwareState::Softloader, 33);
    const std::uint64_t id = AddPackage();
    // A device that ran the package's PIB before: it grants access under the package's DAK.
    const CPib earlier = MakePib(4, 1, {kDut, KeyOf(0x10), KeyOf(0x40)});
    Device(dut, [&](emulator::EmulatedDevice& d) {
        d.SetFlash(emulator::module::Pib, Bytes(earlier.PibImage().begin(), earlier.PibImage().end()));
    });
    // The executive found the DUT before it chose this road.
    ASSERT_EQ(Module().PollForDevice(kDut, 1), 0);
    ASSERT_EQ(exec.IsNewChipFamilyDevice(kDut), 1u);
    ASSERT_EQ(Module().UpdateSoftloaderDevice(kDut, id), 0) << Module().GetStatus().m_Message;
    // No commit of either kind may follow, and the notice about writing to flash must be absent as
    // well.
    EXPECT_EQ(SentCount(CCommitModuleReq::kMmType), 0u);
    EXPECT_EQ(SentCount(CKeyedCommitModuleReq::kMmType), 0u);
    for (const Notice& n : exec.Notices())
        EXPECT_NE(n.text, "DUT: Writing Update to Flash - Please wait.");
    EXPECT_EQ(FieldsOf(FlashPib(dut)).mac, kDut);
}

TEST_F(Softloader, RefusalsBeforeAnyWrite)
{
    AddSoftloaderDut();
    const std::uint64_t id = AddPackage();

    EXPECT_EQ(Module().UpdateSoftloaderDevice(kDut, id + 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3010);
    // The start line is posted before the id is looked up, so even an unknown update leaves one
    // notice.
    ASSERT_EQ(exec.Notices().size(), 1u);
    EXPECT_EQ(exec.Notices()[0].text, "Updating DUT - Please wait.");

    // A MAC the PIB library refuses would leave the package's template MAC in the PIB.
    for (const char* text : {"02:e3:d7:00:00:03", "02:e3:d7:00:00:01", "03:11:22:33:44:55"}) {
        // Here the MAC passed as the target is itself the refused one, since the softloader road
        // writes that argument into the PIB. Two are reserved addresses and the third has the
        // group bit set.
        EXPECT_EQ(Module().UpdateSoftloaderDevice(CMAC_ADDR(std::string_view(text)), id), -1) << text;
        EXPECT_EQ(Module().GetStatus().m_Code, -3025);
        EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: PIB Update FAILED - Aborting Update.");
    }
    EXPECT_EQ(SentCount(CWriteModuleDataReq::kMmType), 0u);
    EXPECT_EQ(FieldsOf(PackagePibBytes(id)).mac, kPackageMac);
}

TEST_F(Softloader, ACustomModuleThatFailsEndsTheUpdate)
{
    const std::size_t dut = AddSoftloaderDut();
    PackageSpec spec;
    spec.customModule = nvmfix::Pattern(600, 4);
    const std::uint64_t id = AddPackage(spec);
    Refuse(dut, CModuleOperationReq::kMmType, 0x01);
    EXPECT_EQ(Module().UpdateSoftloaderDevice(kDut, id), -1);
    // The module is written after the update was reported as done, so one run can post the success
    // line and still return -1.
    EXPECT_EQ(NoticesOfType(6).size(), 1u) << "updated before the module";
    const std::vector<Notice> failures = NoticesOfType(144);
    ASSERT_FALSE(failures.empty());
    // The failure notice repeats the module's status message, whatever its wording, and that
    // message must not be empty.
    EXPECT_EQ(failures.back().text, Module().GetStatus().m_Message);
    EXPECT_EQ(failures.back().value, 2000u);
    EXPECT_FALSE(Module().GetStatus().m_Message.empty());
}

TEST_F(Softloader, ACommitRefusedReportsTheFailingStep)
{
    const std::size_t dut = AddSoftloaderDut();
    const std::uint64_t id = AddPackage();
    Refuse(dut, CCommitModuleReq::kMmType, 0x0A);
    EXPECT_EQ(Module().UpdateSoftloaderDevice(kDut, id), -1);
    const std::vector<Notice> failures = NoticesOfType(144);
    // A refused commit posts two notices: the short line under type 144 and the failing step under
    // type 205. The latter is compared whole, control characters included.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text, "ERROR: DUT Firmware Update FAILED - Aborting Update");
    const std::vector<Notice> details = NoticesOfType(205);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].text,
              "ERROR(-1005):\r\nObject: CProgrammingModule\r\nMethod: UpdateSoftloaderDevice(const CMAC_ADDR& "
              "iTgtDeviceMac, UINT64 iUpdateId\r\r Commit Module to non-Volatile Memory Failed");
    // Without a commit the device does not restart, so no poll may follow.
    EXPECT_EQ(SentCount(CSwVersionReq::kMmType), 0u);
}

TEST_F(Softloader, ADutNotBackOrLostOnTheSecondPoll)
{
    const std::size_t dut = AddSoftloaderDut();
    const std::uint64_t id = AddPackage();

    // Found by the first poll, silent for the second: the DUT MAC stays broadcast.
    bool sawBroadcast = false;
    bool silenced = false;
    // Runs at each wait of the station and steers the test by the DUT MAC: it turns broadcast
    // while the DUT is being looked for, and the first wait after it is set again lies between the
    // two polls. The device is silenced there, once. The hook replaces the fixture's, so it has to
    // call WaitIdle itself.
    clock.OnSleep([&](Duration) {
        WaitIdle();
        const bool broadcast = exec.get_DutMacAddress().IsBroadcast();
        if (broadcast)
            sawBroadcast = true;
        else if (sawBroadcast && !silenced) {
            silenced = true;
            emu.WithDevice(dut, [](emulator::EmulatedDevice& d) {
                d.state.silentUntil = d.state.silentUntil + std::chrono::hours(24 * 365);
            });
        }
    });
    EXPECT_EQ(Module().UpdateSoftloaderDevice(kDut, id), -1);
    // Puts the plain hook back. The one above refers to local variables and would silence the
    // device in the second half too.
    clock.OnSleep([this](Duration) { WaitIdle(); });
    EXPECT_TRUE(silenced);
    // The second poll has its own code and message, -2005 against -3070 below for the first, which
    // tells the two losses apart.
    EXPECT_EQ(Module().GetStatus().m_Code, -2005);
    EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: Failed to Reaquire the DUT");
    EXPECT_TRUE(exec.get_DutMacAddress().IsBroadcast());
    std::vector<Notice> lost = NoticesOfType(225);
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost.back().text, "Error: Failed to reaquire DUT after Committing Update to NVM");
    EXPECT_EQ(lost.back().value, 2000u);
    EXPECT_TRUE(NoticesOfType(6).empty());

    // Never back after the commit: the first poll gives up.
    exec.ClearNotices();
    Device(dut, [](emulator::EmulatedDevice& d) {
        // Takes back the 365 days added above and one day more, so the silence has already ended
        // and the device answers the writes up to the commit.
        d.Reboot(d.state.silentUntil - std::chrono::hours(24 * 366), {});
        d.config.commitSilence = std::chrono::hours(24);
    });
    EXPECT_EQ(Module().UpdateSoftloaderDevice(kDut, id), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, "Error: Failed to reaquire DUT after Committing Update to NVM.");
}

}  // namespace
}  // namespace progfix
