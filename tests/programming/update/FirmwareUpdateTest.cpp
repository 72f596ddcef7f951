// The DUT firmware update on a live packet engine against an emulated DUT: the PIB read and
// its keys, the TR-069 flags by package PIB version, the checks that refuse before anything
// is written (security level 3, interim MAC, the new PIB's MAC, the device NMK), and, with
// the write sequences in, the whole update: hybrid devices, the MAC the DUT comes back under,
// the upgrade-log entries with the chip-name rule and the proof that the firmware took.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/MemoryMessages.h"
#include "Dyx/link/messages/ModuleOpMessages.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ProgrammingKeys.h"
#include "common/crypto/Sha256.h"
#include "common/images/Firmware.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "platform/dialogs/MessageBox.h"
#include "programming/ProgrammingFixture.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

using Update = ProgrammingFixture;

constexpr std::uint16_t kReadModuleData = 0xA024;
constexpr std::uint16_t kWriteModuleData = 0xA020;
constexpr std::uint16_t kWriteMemory = 0xA004;
constexpr std::uint16_t kCommit = 0xA028;
constexpr std::uint16_t kKeyedCommit = 0xA080;
constexpr std::uint16_t kModuleOperation = 0xA0B0;
// Offsets in the read request's message (MMV, MMTYPE, OUI, then its fields).
constexpr std::size_t kReadAccessAt = 7;
constexpr std::size_t kReadKeyAt = 14;

const CMAC_ADDR kDefault{std::string_view("02:e3:d7:00:00:03")};
const CMAC_ADDR kInterim{std::string_view("02:e3:d7:44:55:66")};
constexpr const char* kOldFirmware = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
constexpr const char* kNewFirmware = "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A";

CCEncryptionKey KeyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 16> k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 7 * i);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(k));
}

struct PibFields {
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
    CMAC_ADDR mac = kDut;
    CCEncryptionKey dak = KeyOf(0x10);
    std::uint8_t level = 0;
    std::string acsUser;
    std::string acsPassword;
    bool tr069 = false;
};

// A valid PIB with the fields set; the MAC goes in as bytes, so default addresses can be had.
Bytes MakePibBytes(const PibFields& s)
{
    Bytes image = pibfix::PibBuilder(s.major, s.minor).Put(12, Bytes(s.mac.data(), s.mac.data() + 6)).Build();
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    EXPECT_NE(h, nullptr);
    if (!h)
        return image;
    EXPECT_EQ(t.SetDAK(h, s.dak), 0);
    EXPECT_EQ(t.SetNVAK(h, s.level, KeyOf(0x70)), 0);
    if (!s.acsUser.empty()) {
        EXPECT_EQ(t.SetACSUserName(h, s.acsUser.c_str()), 0);
    }
    if (!s.acsPassword.empty()) {
        EXPECT_EQ(t.SetACSPassword(h, s.acsPassword.c_str()), 0);
    }
    if (s.tr069) {
        EXPECT_EQ(t.SetTR069Enabled(h, true), 0);
    }
    EXPECT_EQ(t.UpdateCheckSumForDownload(h), 0);
    t.UnbindPib(h);
    return pibfix::ImageOf(pib);
}

// Firmware carrying its version text, as the emulator reads it back after the commit.
CFirmware MakeFirmware(const std::string& versionText, std::string embedded = {})
{
    if (embedded.empty())
        embedded = versionText;
    Bytes text(embedded.begin(), embedded.end());
    text.push_back(0);
    Bytes data = nvmfix::Pattern(3000, 9);
    data.insert(data.begin() + 100, text.begin(), text.end());
    const Bytes image = nvmfix::Nvm44Builder().Add(4, data).Build();
    CFirmware firmware;
    firmware.SetImage(image, std::uint32_t(image.size()));
    firmware.SetVersion(CFirmwareVersion(versionText));
    return firmware;
}

class FirmwareUpdate : public ProgrammingFixture {
protected:
    // No device NMK unless a test gives one: the update then stops right before its first
    // write, after every other check.
    void GiveNmk() { exec.set_DeviceNmk("StationNmk"); }

    // The DUT on the wire with its PIB in flash, answering under kDut.
    std::size_t AddDutWithPib(const PibFields& dutPib, std::uint8_t deviceId = 4)
    {
        const std::size_t dut = AddDut(emulator::FirmwareState::Operational, deviceId);
        const Bytes image = MakePibBytes(dutPib);
        Device(dut, [&](emulator::EmulatedDevice& d) {
            d.SetFlash(emulator::module::Pib, image);
            d.config.versionText = kOldFirmware;
            d.state.versionText = kOldFirmware;
        });
        // Seen once, so that the DUT entry is there.
        EXPECT_EQ(Module().PollForDevice(kDut, 3), 0);
        Mark();
        return dut;
    }

    std::uint64_t AddPackage(const PibFields& dutPib, bool withFirmware = true, const std::string& fw = kNewFirmware,
                             const std::string& embedded = {})
    {
        auto* update = new CUpdate();
        update->SetPackagePib(pibfix::MakePib(MakePibBytes(dutPib)));
        if (withFirmware)
            update->SetFirmware(MakeFirmware(fw, embedded));
        exec.get_Translator()->AddUpdate(update);
        return update->GetUpdateId();
    }

    CCEncryptionKey DeviceDak(const CMAC_ADDR& mac)
    {
        std::string password;
        exec.GenerateDevicePassword(mac, password);
        CSha256 sha;
        sha.DeriveDak(password.c_str());
        return CCEncryptionKey(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
    }

    std::size_t AllWrites() const
    {
        return SentCount(kWriteModuleData) + SentCount(kWriteMemory) + SentCount(kCommit) +
               SentCount(kKeyedCommit) + SentCount(kModuleOperation);
    }
    // What was sent from here on counts.
    void Mark()
    {
        m_WritesBefore = AllWrites();
        m_ReadsBefore = SentCount(kReadModuleData);
    }
    std::size_t Writes() const { return AllWrites() - m_WritesBefore; }

    // The access byte and key of each PIB read request sent.
    std::vector<std::pair<std::uint8_t, CCEncryptionKey>> PibReads() const
    {
        std::vector<std::pair<std::uint8_t, CCEncryptionKey>> reads;
        const std::vector<Bytes> sent = Sent(kReadModuleData);
        for (std::size_t i = m_ReadsBefore; i < sent.size(); ++i) {
            const Bytes m = MessageOf(sent[i]);
            std::array<std::uint8_t, 16> k{};
            std::memcpy(k.data(), m.data() + kReadKeyAt, k.size());
            reads.emplace_back(m[kReadAccessAt], CCEncryptionKey(std::span<const std::uint8_t, 16>(k)));
        }
        return reads;
    }

    bool HasLine(std::int32_t type, const std::string& text) const
    {
        for (const Notice& n : exec.Notices())
            if (n.type == type && n.text == text)
                return true;
        return false;
    }

    std::size_t m_WritesBefore = 0;
    std::size_t m_ReadsBefore = 0;
    std::shared_ptr<CRecordingMessageBoxes> boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scopedBoxes{boxes};
};

// ---- Before anything is written ----------------------------------------------------------

TEST_F(FirmwareUpdate, PackageNotInTheCatalogue)
{
    AddDutWithPib({});
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, 4242, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3010);
    EXPECT_EQ(Module().GetStatus().m_Message, "Selected Update does not Exist in the Update Catalog");
    EXPECT_TRUE(HasLine(146, "DUT: Updating Device Firmware - Please wait."));
    EXPECT_EQ(Writes(), 0u);
}

// None stored, or an empty text (whose NMK is public): nothing is written.
TEST_F(FirmwareUpdate, WithoutADeviceNmkNothingIsWritten)
{
    for (const bool emptyText : {false, true}) {
        SCOPED_TRACE(emptyText ? "an empty device NMK" : "no device NMK");
        if (emptyText)
            exec.set_DeviceNmk("");
        const std::size_t dut = emptyText ? 0 : AddDutWithPib({});
        if (emptyText)
            Mark();
        const std::uint64_t id = AddPackage({});
        const Bytes before = Device(dut, [](emulator::EmulatedDevice& d) { return *d.Flash(emulator::module::Pib); });
        EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3025);
        EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
        EXPECT_EQ(Writes(), 0u);
        EXPECT_EQ(Device(dut, [](emulator::EmulatedDevice& d) { return *d.Flash(emulator::module::Pib); }), before);
    }
}

// Level byte 0: one keyless read. Above 0: a second read with the PIB's DAK, or with the
// device DAK in EMBEDDED mode. A refused keyless read: once more with the device DAK.
struct ReadCase {
    const char* name;
    std::uint8_t level;
    OPERATING_MODE mode;
    bool refuseKeyless;
    bool keyedRead;     // a read request carrying an access byte follows
    bool deviceDakKey;  // its key: the device DAK, else the PIB's DAK
};

class PibReadKeys : public FirmwareUpdate, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PibReadKeys, KeyByLevelModeAndRefusal)
{
    const ReadCase& c = GetParam();
    exec.settings.mode = c.mode;
    PibFields dutPib;
    dutPib.level = c.level;
    if (c.refuseKeyless)
        dutPib.dak = DeviceDak(kDut);  // the device takes the key of its password
    const std::size_t dut = AddDutWithPib(dutPib);
    if (c.refuseKeyless)
        Device(dut, [](emulator::EmulatedDevice& d) { d.config.checkKeys = true; });
    const std::uint64_t id = AddPackage({});

    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");  // read, then stopped
    bool keyed = false;
    for (const auto& [access, key] : PibReads()) {
        if (access == 0) {
            EXPECT_EQ(key, CCEncryptionKey());
            continue;
        }
        keyed = true;
        EXPECT_EQ(key, c.deviceDakKey ? DeviceDak(kDut) : dutPib.dak);
    }
    EXPECT_EQ(keyed, c.keyedRead);
    EXPECT_EQ(Writes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, PibReadKeys,
                         ::testing::Values(ReadCase{"Level0", 0, OPERATING_MODE::EMBEDDED, false, false, false},
                                           ReadCase{"Level1Host", 1, OPERATING_MODE::HOST, false, true, false},
                                           ReadCase{"Level1Embedded", 1, OPERATING_MODE::EMBEDDED, false, true, true},
                                           ReadCase{"KeylessRefused", 0, OPERATING_MODE::HOST, true, true, true}),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST_F(FirmwareUpdate, UnreadablePibEndsWithItsLine)
{
    PibFields dutPib;
    dutPib.dak = KeyOf(0x55);  // neither the keyless read nor the device DAK gets it
    const std::size_t dut = AddDutWithPib(dutPib);
    Device(dut, [](emulator::EmulatedDevice& d) { d.config.checkKeys = true; });
    const std::uint64_t id = AddPackage({});
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3025);
    EXPECT_EQ(Module().GetStatus().m_Message, "Failed to Read the Target Devices' PIB");
    EXPECT_TRUE(HasLine(225, "ERROR: Failed to Read the Target Devices' PIB - Aborting Update."));
    EXPECT_EQ(Writes(), 0u);
}

// The TR-069 step and its two flags by the package PIB's version.
struct VersionCase {
    std::uint8_t major, minor;
    bool tr069;
};

class Tr069ByVersion : public FirmwareUpdate, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Tr069ByVersion, FlagsTakenOnlyFromTr069Packages)
{
    const VersionCase& c = GetParam();
    AddDutWithPib({});
    PibFields package;
    package.major = c.major;
    package.minor = c.minor;
    package.acsPassword = "KeptSecret";  // user name empty: made from the MAC
    const std::uint64_t id = AddPackage(package);
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
    EXPECT_EQ(Module().GetAcsUserNameFromMac(), c.tr069 ? 1u : 0u);
    EXPECT_EQ(Module().GetNewAcsPassword(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, Tr069ByVersion,
                         ::testing::Values(VersionCase{4, 3, false}, VersionCase{4, 4, true}, VersionCase{5, 2, false},
                                           VersionCase{5, 3, true}, VersionCase{7, 0, true}),
                         [](const ::testing::TestParamInfo<VersionCase>& p) {
                             return "Pib" + std::to_string(p.param.major) + "_" + std::to_string(p.param.minor);
                         });

// Security level 3 with a DUT DAK that is not its device password's: the operator decides.
TEST_F(FirmwareUpdate, SecurityLevel3AsksAndNoOrNoOperatorDeclines)
{
    AddDutWithPib({});
    PibFields package;
    package.level = 3;
    const std::uint64_t id = AddPackage(package);
    boxes->PushAnswer(MessageAnswer::No);
    for (int run = 0; run < 2; ++run) {  // the operator's No, then nobody to ask
        SCOPED_TRACE(run);
        EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3070);
        EXPECT_EQ(Module().GetStatus().m_Message,
                  "Firmware upgrade cancelled: DUT DAK not valid for security level 3");
    }
    const auto shown = boxes->Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].m_Caption, "Firmware Upgarde");
    EXPECT_EQ(shown[0].m_Buttons, MessageButtons::YesNo);
    EXPECT_EQ(shown[0].m_Text,
              "DUT DAK is not valid for Configuration security Level 3 and will limit the future Dyx "
              "interoperation. Dyx must update the DAK of the DUT. Do you want to continue the firmware upgrade");
    EXPECT_EQ(Writes(), 0u);

    // Yes goes on (to the next check here); a DUT already on its device DAK is not asked.
    boxes->PushAnswer(MessageAnswer::Yes);
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
    EXPECT_EQ(boxes->Count(), 3u);
}

TEST_F(FirmwareUpdate, DutOnItsDeviceDakIsNotAsked)
{
    PibFields dutPib;
    dutPib.dak = DeviceDak(kDut);
    AddDutWithPib(dutPib);
    PibFields package;
    package.level = 3;
    const std::uint64_t id = AddPackage(package);
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
    EXPECT_EQ(boxes->Count(), 0u);
}

// A DUT under a default address takes the interim MAC, which must be one a device may carry.
class BadInterimMac : public FirmwareUpdate, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadInterimMac, RefusedBeforeAnyWrite)
{
    const std::string text = GetParam();
    GiveNmk();
    exec.settings.dutIntermMacAddr = text;
    PibFields dutPib;
    dutPib.mac = kDefault;
    AddDutWithPib(dutPib);
    const std::uint64_t id = AddPackage({});
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -1005);
    EXPECT_EQ(Module().GetStatus().m_Message, "Invalid Parameter: DUT Interm MAC Address (" + text + ") is Invalid");
    EXPECT_EQ(Writes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, BadInterimMac,
                         ::testing::Values("", "not a mac", "00:00:00:00:00:00", "01:00:5e:00:00:01",
                                           "03:11:22:33:44:55", "02E3D7DADA01", "02:e3:d7:00:00:02",
                                           "ffffffffffff"));

// A DUT PIB whose MAC the new PIB refuses would leave the package's template MAC.
class RefusedMac : public FirmwareUpdate, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedMac, RefusedBeforeAnyWrite)
{
    GiveNmk();
    PibFields dutPib;
    dutPib.mac = CMAC_ADDR(std::string_view(GetParam()));
    AddDutWithPib(dutPib);
    const std::uint64_t id = AddPackage({});
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3025);
    EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: PIB Update FAILED - Aborting Update.");
    EXPECT_EQ(Writes(), 0u);
}

// (A PIB holding a group MAC does not bind at all.)
INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, RefusedMac, ::testing::Values("02:e3:d7:00:00:02"));

TEST_F(FirmwareUpdate, FailedVersionRequestStillReadsThePib)
{
    const std::size_t dut = AddDutWithPib({});
    const std::uint64_t id = AddPackage({});
    Refuse(dut, 0xA000, 1);
    Mark();
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
    EXPECT_GT(SentCount(kReadModuleData), 0u);
}

TEST_F(FirmwareUpdate, EraseReadsThePibAndErasesWithItsDak)
{
    PibFields dutPib;
    dutPib.dak = KeyOf(0x21);
    const std::size_t dut = AddDutWithPib(dutPib);
    (void)dut;
    Mark();
    Module().EraseDeviceFlash(kDut);
    EXPECT_TRUE(HasLine(225, "Erasing the Flash: " + kDut.ToString(':')));
    ASSERT_EQ(SentCount(kKeyedCommit), 1u);
    const Bytes m = MessageOf(Sent(kKeyedCommit)[0]);
    EXPECT_EQ(m[6], 12);  // module 12
    EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 24), Bytes(dutPib.dak.data(), dutPib.dak.data() + 16));
}

// ---- The whole update ------------------------------------------------------------------------

// A fresh folder as the documents folder (configuration, programming keys, feed files).
class WholeUpdate : public FirmwareUpdate {
protected:
    void SetUp() override
    {
        FirmwareUpdate::SetUp();
        char pattern[] = "/tmp/dyx-fwupdate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Folder = pattern;
        ::setenv("DYX_DOCUMENTS", m_Folder.c_str(), 1);
        GiveNmk();
    }
    void TearDown() override
    {
        FirmwareUpdate::TearDown();
        ::unsetenv("DYX_DOCUMENTS");
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }

    // Logs the upgrade entries to a file of the folder; before the module is made.
    void LogUpgrades()
    {
        exec.settings.logFile = (m_Folder / "TestResultLog.xml").string();
        exec.settings.resultLogging = 1;
    }
    std::string LogText() const
    {
        std::ifstream in(m_Folder / "TestResultLog.xml");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Bytes FlashPib(std::size_t dut)
    {
        return Device(dut, [](emulator::EmulatedDevice& d) { return *d.Flash(emulator::module::Pib); });
    }
    // The MAC, DAK and NMK of a PIB image.
    struct Identity {
        CMAC_ADDR mac;
        CCEncryptionKey dak, nmk;
    };
    static Identity IdentityOf(const Bytes& image)
    {
        CPib pib = pibfix::MakePib(image);
        CPibTranslator t;
        void* h = t.BindPib(pib);
        Identity id;
        EXPECT_NE(h, nullptr);
        if (!h)
            return id;
        CCMACAddress mac;
        t.GetMacAddress(h, mac);
        id.mac = CMAC_ADDR(mac.data());
        t.GetDAK(h, id.dak);
        t.GetNMK(h, id.nmk);
        t.UnbindPib(h);
        return id;
    }
    CCEncryptionKey StationNmk() const
    {
        CSha256 sha;
        sha.DeriveNmk("StationNmk");
        return CCEncryptionKey(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
    }
    bool Updated() const { return HasLine(6, "The DUT was Successfully Updated.") || HasLine(225, "The DUT was Successfully Updated."); }

    std::filesystem::path m_Folder;
};

TEST_F(WholeUpdate, DutKeepsItsIdentityAndReportsThePackageFirmware)
{
    LogUpgrades();
    exec.settings.mode = OPERATING_MODE::HOST;  // the DUT's own DAK stays
    PibFields dutPib;
    dutPib.dak = KeyOf(0x33);
    const std::size_t dut = AddDutWithPib(dutPib);
    PibFields package;
    package.mac = CMAC_ADDR(std::string_view("02:e3:d7:aa:bb:cc"));
    package.dak = KeyOf(0x44);
    const std::uint64_t id = AddPackage(package);

    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    const Identity flash = IdentityOf(FlashPib(dut));
    EXPECT_EQ(flash.mac, kDut);
    EXPECT_EQ(flash.dak, dutPib.dak);
    EXPECT_EQ(flash.nmk, StationNmk());
    EXPECT_EQ(Device(dut, [](emulator::EmulatedDevice& d) { return d.state.versionText; }), kNewFirmware);
    EXPECT_TRUE(HasLine(225, "DUT: Committing Changes to Flash - Please wait."));
    EXPECT_TRUE(HasLine(6, "The DUT was Successfully Updated."));  // neither tests nor personalisation follow
    ASSERT_GE(SentCount(kKeyedCommit), 1u);
    const Bytes commit = MessageOf(Sent(kKeyedCommit).back());
    EXPECT_EQ(commit[6], 3);
    EXPECT_EQ(Bytes(commit.begin() + 8, commit.begin() + 24), Bytes(dutPib.dak.data(), dutPib.dak.data() + 16));

    // Both entries, with the chip name of device id 4: before on the old firmware, after on the new.
    const std::string log = LogText();
    EXPECT_NE(log.find("PreFirmwareUpgradeParameter"), std::string::npos);
    EXPECT_NE(log.find("PostFirmwareUpgradeParameters"), std::string::npos);
    EXPECT_NE(log.find("PX-3580-MAC-1-2-1200"), std::string::npos) << log;
    EXPECT_NE(log.find("PX-3580-MAC-3-4-2300"), std::string::npos) << log;
    EXPECT_EQ(log.find("ZEV2180"), std::string::npos);
}

TEST_F(WholeUpdate, EmbeddedModeWritesAndCommitsWithTheDeviceDak)
{
    const std::size_t dut = AddDutWithPib({});
    exec.settings.personalise = 1;
    exec.settings.update = 1;
    const std::uint64_t id = AddPackage({});
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).dak, DeviceDak(kDut));
    EXPECT_TRUE(HasLine(225, "The DUT was Successfully Updated."));  // the personalisation follows
}

TEST_F(WholeUpdate, UsePibInAnyCaseKeepsThePackageNmk)
{
    exec.settings.defaultPassword = "USEPIB";
    const std::size_t dut = AddDutWithPib({});
    const std::uint64_t id = AddPackage({});
    const CCEncryptionKey packageNmk = IdentityOf(MakePibBytes({})).nmk;
    exec.set_DeviceNmk("Other");
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).nmk, packageNmk);
}

TEST_F(WholeUpdate, HybridDeviceGetsItsPibOnlyCommittedAsModule2)
{
    exec.settings.dutDeviceType = "VKT-Brelo-2";
    const std::size_t dut = AddDutWithPib({});
    const std::uint64_t id = AddPackage({});
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(Device(dut, [](emulator::EmulatedDevice& d) { return d.Flash(emulator::module::Firmware) == nullptr; }),
              true);
    ASSERT_GE(SentCount(kKeyedCommit), 1u);
    EXPECT_EQ(MessageOf(Sent(kKeyedCommit).back())[6], 2);
    EXPECT_TRUE(Updated());
}

TEST_F(WholeUpdate, DutUnderADefaultAddressComesBackUnderTheInterimMac)
{
    LogUpgrades();
    exec.settings.dutIntermMacAddr = "02E3D7445566";
    PibFields dutPib;
    dutPib.mac = kDefault;
    const std::size_t dut = AddDutWithPib(dutPib);
    const std::uint64_t id = AddPackage({});
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).mac, kInterim);
    EXPECT_EQ(Device(dut, [](emulator::EmulatedDevice& d) { return d.state.mac; }), kInterim);
    // The entry after the update is the one that answered under the interim MAC.
    const std::string log = LogText();
    const std::size_t post = log.find("PostFirmwareUpgradeParameters");
    ASSERT_NE(post, std::string::npos);
    EXPECT_NE(log.find(kInterim.ToString(':'), post), std::string::npos);
}

// A DUT that comes back on its old firmware has not been updated, whatever its commit said.
TEST_F(WholeUpdate, DutBackOnItsOldFirmwareIsNoUpdate)
{
    const std::size_t dut = AddDutWithPib({});
    (void)dut;
    const std::uint64_t id = AddPackage({}, true, kNewFirmware, kOldFirmware);
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, "ERROR: The DUT does not report the updated firmware version");
    bool detail = false;
    for (const Notice& n : exec.Notices())
        detail |= n.text == "ERROR: The DUT does not report the updated firmware version" && n.detail == kOldFirmware;
    EXPECT_TRUE(detail);
    EXPECT_FALSE(Updated());
}

// Without a version in the package's firmware there is nothing to compare with.
TEST_F(WholeUpdate, PackageFirmwareOfUnknownVersionIsNotCompared)
{
    AddDutWithPib({});
    auto* update = new CUpdate();
    update->SetPackagePib(pibfix::MakePib(MakePibBytes({})));
    CFirmware firmware = MakeFirmware(kNewFirmware);
    firmware.SetVersion(CFirmwareVersion());
    update->SetFirmware(firmware);
    exec.get_Translator()->AddUpdate(update);
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, update->GetUpdateId(), 3, 1), 0) << Module().GetStatus().m_Message;
}

TEST_F(WholeUpdate, ZeroDakDutIsUpdated)
{
    exec.settings.mode = OPERATING_MODE::HOST;
    PibFields dutPib;
    dutPib.dak = CCEncryptionKey();
    const std::size_t dut = AddDutWithPib(dutPib);
    const std::uint64_t id = AddPackage({});
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).dak, CCEncryptionKey());
}

TEST_F(WholeUpdate, DutThatDoesNotComeBack)
{
    const std::size_t dut = AddDutWithPib({});
    const std::uint64_t id = AddPackage({});
    // Applied but silent from the commit on.
    SetFaults(dut, kKeyedCommit, emulator::Faults{.dropAnswers = emulator::kAlways});
    SetFaults(dut, 0xA000, emulator::Faults{.dropRequests = emulator::kAlways});
    EXPECT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), -1);
    EXPECT_EQ(Module().GetStatus().m_Message, "Error: Failed to reaquire DUT after Committing PIB to NVM.");
    EXPECT_TRUE(HasLine(225, "Error: Failed to reaquire DUT after Committing PIB to NVM"));
    EXPECT_FALSE(Updated());
}

TEST_F(WholeUpdate, BasicVariantCarriesTheIdentityWithTheDefaultDak)
{
    exec.settings.mode = OPERATING_MODE::HOST;
    PibFields dutPib;
    dutPib.dak = KeyOf(0x61);
    const std::size_t dut = AddDutWithPib(dutPib);
    const std::uint64_t id = AddPackage({});
    ASSERT_EQ(Module().UpdateDeviceFirmwareBasic(kDut, id, 3), 0) << Module().GetStatus().m_Message;
    const Identity flash = IdentityOf(FlashPib(dut));
    EXPECT_EQ(flash.mac, kDut);
    EXPECT_EQ(flash.dak, dutPib.dak);
    const CCEncryptionKey defaultDak = DefaultProgrammingKeys().defaultDak;
    const Bytes commit = MessageOf(Sent(kKeyedCommit).back());
    EXPECT_EQ(Bytes(commit.begin() + 8, commit.begin() + 24), Bytes(defaultDak.data(), defaultDak.data() + 16));
    EXPECT_TRUE(HasLine(225, "DUT: PIB Written Successfully"));
}

TEST_F(WholeUpdate, ModuleOperationVariantReadsThePibThroughAModuleOperationFirst)
{
    const std::size_t dut = AddDutWithPib({});
    (void)dut;
    const std::uint64_t id = AddPackage({});
    const std::size_t before = SentCount(kModuleOperation);
    ASSERT_EQ(Module().UpdateDeviceFirmwareModOp(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    EXPECT_GT(SentCount(kModuleOperation), before);
    EXPECT_TRUE(Updated());
}

// The chip name of the logged version text by the DUT's device id.
struct ChipCase {
    std::uint8_t deviceId;
    const char* reported;
    const char* logged;
};

class ChipName : public WholeUpdate, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ChipName, LoggedVersionText)
{
    const ChipCase& c = GetParam();
    LogUpgrades();
    const std::size_t dut = AddDutWithPib({}, c.deviceId);
    (void)dut;
    const std::uint64_t id = AddPackage({}, true, c.reported);
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    const std::string log = LogText();
    const std::size_t post = log.find("PostFirmwareUpgradeParameters");
    ASSERT_NE(post, std::string::npos);
    EXPECT_NE(log.find(std::string(">") + c.logged + "<", post), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    FirmwareUpdate, ChipName,
    ::testing::Values(ChipCase{3, "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A", "ZEV2480-MAC-3-4-2300-981-20130403-FINAL-A"},
                      ChipCase{4, "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A", "PX-3580-MAC-3-4-2300-981-20130403-FINAL-A"},
                      ChipCase{5, "ZEV3500-MAC-3-4-2300-981-20130403-FINAL-A", "PX-3405-MAC-3-4-2300-981-20130403-FINAL-A"},
                      ChipCase{32, "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A", "ZEV2180-MAC-3-4-2300-981-20130403-FINAL-A"}));

// The feed file is written by the update unless the personalisation of the same cycle will
// write it with the DUT's new MAC.
class FeedFileByCycle : public WholeUpdate, public ::testing::WithParamInterface<bool> {};

TEST_P(FeedFileByCycle, WrittenOnlyWithoutPersonalisation)
{
    const bool personalise = GetParam();
    exec.settings.acsManufacturingFileName = "AcsFeed";
    exec.settings.update = 1;
    exec.settings.personalise = personalise ? 1 : 0;
    AddDutWithPib({});
    PibFields package;
    package.major = 5;
    package.minor = 3;
    package.tr069 = true;
    package.acsPassword = "KeptSecret";
    const std::uint64_t id = AddPackage(package);
    ASSERT_EQ(Module().UpdateDeviceFirmware(kDut, id, 3, 1), 0) << Module().GetStatus().m_Message;
    std::size_t feeds = 0;
    const std::filesystem::path folder = m_Folder / "Varrow Kelmin" / "Dyx" / "Feed Files";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        feeds += entry.path().extension() == ".txt" ? 1 : 0;
    EXPECT_EQ(feeds, personalise ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, FeedFileByCycle, ::testing::Bool());

}  // namespace
}  // namespace progfix
