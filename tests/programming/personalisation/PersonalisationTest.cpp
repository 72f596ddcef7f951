// The DUT personalisation and the MAC change on a live packet engine against an emulated DUT,
// with the executive's own MAC database on a file of a fresh documents folder: the records
// taken (the Golden Node's MAC skipped, reserved MACs in either text form caught), the PIB
// fields by firmware version, the keys each step uses, what the DUT's flash ends up with, the
// log entry and the lines, and that no secret reaches a line or the record.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/images/Pib.h"
#include "common/images/Versions.h"
#include "platform/dialogs/MessageBox.h"
#include "programming/ProgrammingFixture.h"
#include "support/builders/PibBuilder.h"

namespace progfix {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kSwVersion = 0xA000;
constexpr std::uint16_t kWriteModuleData = 0xA020;
constexpr std::uint16_t kReadModuleData = 0xA024;
constexpr std::uint16_t kCommit = 0xA028;
constexpr std::uint16_t kKeyedCommit = 0xA080;
constexpr std::uint16_t kModuleOperation = 0xA0B0;
// Positions within a read request as MessageOf returns it: the access level is byte 7 and the
// 16-byte key fills bytes 14 to 29.
constexpr std::size_t kReadAccessAt = 7;
constexpr std::size_t kReadKeyAt = 14;
// The byte the library clears with the NVAK (level 0).
constexpr std::size_t kNvakClearedByte = 10820;

// Lower case on purpose beside the upper-case records: flash contents are compared as addresses,
// the label and the database as text.
const CMAC_ADDR kRecordMac{std::string_view("02:e3:d7:aa:00:01")};
const CMAC_ADDR kSecondMac{std::string_view("02:e3:d7:aa:00:02")};
constexpr const char* kPassword = "QWER-TYUI-OPAS-DFGH";
constexpr const char* kSecondPassword = "ZXCV-BNMA-SDFG-HJKL";
constexpr const char* kStationNmk = "StationNmk";
// PIB 5.0 expected (major 5, third composite digit 0), composite 1200: no TR-069, no NVAK.
constexpr const char* kPlainFirmware = "ZEV2180-MAC-5-0-1200-468-20060629-FINAL-A";

// Byte i is seed + 7 * i, so KeyOf(0x10) starts 10 17 1E. Two different seeds give keys that
// differ in every byte.
CCEncryptionKey KeyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 16> k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = std::uint8_t(seed + 7 * i);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(k));
}

// The expected key for a pass phrase: the first 16 bytes of the digest. DAK and NMK have separate
// derivations, so the flag must match the kind of key being checked.
CCEncryptionKey Derived(const char* passPhrase, bool nmk)
{
    CSha256 sha;
    if (nmk)
        sha.DeriveNmk(passPhrase);
    else
        sha.DeriveDak(passPhrase);
    return CCEncryptionKey(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
}

// Both letter cases are needed because the search for secrets compares text exactly.
std::string Hex(const CCEncryptionKey& key, bool upper)
{
    std::string text;
    for (std::uint8_t b : std::span<const std::uint8_t>(key.data(), 16)) {
        char pair[3];
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", b);
        text += pair;
    }
    return text;
}

// What a test wants in the DUT's PIB. The defaults give kDut, two distinct keys, level 0 and
// TR-069 off, so a test sets just the fields it is about.
struct PibSpec {
    CMAC_ADDR mac = kDut;
    CCEncryptionKey dak = KeyOf(0x10);
    CCEncryptionKey nmk = KeyOf(0x50);
    std::uint8_t level = 0;
    bool tr069 = false;
    // A non-zero byte where the library clears the NVAK.
    bool dirtyNvak = false;
};

// Puts the MAC into the raw image and sets the rest through the PIB library. The checksum is
// updated after the last edit, because an earlier one would no longer match the image.
Bytes MakePibBytes(const PibSpec& s)
{
    pibfix::PibBuilder builder(5, 0);
    builder.Put(12, Bytes(s.mac.data(), s.mac.data() + 6));
    Bytes image = builder.Build();
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    EXPECT_NE(h, nullptr);
    // A function that returns a value cannot use ASSERT, so the failed expectation is followed by
    // an early return. Going on would pass a null handle to the setters.
    if (!h)
        return image;
    EXPECT_EQ(t.SetDAK(h, s.dak), 0);
    EXPECT_EQ(t.SetNMK(h, s.nmk), 0);
    EXPECT_EQ(t.SetNVAK(h, s.level, KeyOf(0x70)), 0);
    EXPECT_EQ(t.SetTR069Enabled(h, s.tr069), 0);
    EXPECT_EQ(t.UpdateCheckSumForDownload(h), 0);
    t.UnbindPib(h);
    Bytes out = pibfix::ImageOf(pib);
    // Done in a second pass because SetNVAK at level 0 clears this very byte. The dirty value has
    // to go in after that call, and the checksum must then be made again.
    if (s.dirtyNvak) {
        out[kNvakClearedByte] = 0x5A;
        CPib dirty = pibfix::MakePib(out);
        void* d = t.BindPib(dirty);
        EXPECT_NE(d, nullptr);
        if (d) {
            t.UpdateCheckSumForDownload(d);
            t.UnbindPib(d);
        }
        out = pibfix::ImageOf(dirty);
    }
    return out;
}

struct Identity {
    CMAC_ADDR mac;
    CCEncryptionKey dak, nmk;
    std::string acsPassword;
};

// Reads an image back through the library, so the tests compare fields and not offsets. On a
// failed bind the identity stays as constructed, and the test has already failed by then.
Identity IdentityOf(const Bytes& image)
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
    const char* password = nullptr;
    // The password is copied into a string before the PIB is unbound, so the result does not
    // depend on the library's pointer afterwards. Without a password the text stays empty.
    if (t.GetACSPassword(h, &password) == 0 && password)
        id.acsPassword = password;
    t.UnbindPib(h);
    return id;
}

// Runs the module against an emulated DUT, with the MAC database, result log and feed files in a
// folder of its own for each test. The usual order is settings and database first, then
// AddDutWithPib, then the call under test, with Writes and the notices counted from the last Mark.
class Personalisation : public ProgrammingFixture {
protected:
    void SetUp() override
    {
        ProgrammingFixture::SetUp();
        // mkdtemp replaces the six X in place and creates the folder, so the array must be
        // writable and tests running side by side do not share files.
        char pattern[] = "/tmp/dyx-persona-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Folder = pattern;
        ::setenv("DYX_DOCUMENTS", m_Folder.c_str(), 1);
        m_Database = m_Folder / "MacDB.db";
        // The path is set here but the file is not created. A test writes it with WriteDatabase
        // before the first personalisation.
        exec.settings.macDbFile = m_Database.string();
    }
    void TearDown() override
    {
        ProgrammingFixture::TearDown();
        ::unsetenv("DYX_DOCUMENTS");
        // With an error code remove_all does not throw, so a failed clean-up cannot fail a test
        // that passed.
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }

    // Replaces the whole file. Binary mode on writing and reading keeps the bytes as they are,
    // which the exact comparisons with DatabaseText need.
    void WriteDatabase(const std::string& text)
    {
        std::ofstream out(m_Database, std::ios::binary);
        out << text;
    }
    // One line of the database: status, MAC and password, parted by tabs. Status '0' is a free
    // record and '1' a used one, so the expected file after a run is the same text with one digit
    // changed.
    static std::string Record(const std::string& mac, const char* password, char status = '0')
    {
        return std::string(1, status) + "\t" + mac + "\t" + password + "\n";
    }
    std::string DatabaseText() const
    {
        std::ifstream in(m_Database, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Before the module is made.
    void LogResults()
    {
        exec.settings.logFile = (m_Folder / "TestResultLog.xml").string();
        exec.settings.resultLogging = 1;
    }
    // Gives an empty text when the log file does not exist, so a search for an entry then fails in
    // the test instead of stopping it.
    std::string LogText() const
    {
        std::ifstream in(m_Folder / "TestResultLog.xml");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The DUT on the wire with its PIB in flash and the version text, seen once.
    std::size_t AddDutWithPib(const PibSpec& spec, const std::string& version = kPlainFirmware,
                              std::uint8_t deviceId = 4)
    {
        // Given before the first call to Module() in this function. A test that wants no station
        // NMK must clear m_GiveNmk before it adds the DUT.
        if (m_GiveNmk)
            exec.set_DeviceNmk(kStationNmk);
        const std::size_t dut = AddDut(emulator::FirmwareState::Operational, deviceId);
        const Bytes image = MakePibBytes(spec);
        // The version text goes into both the configuration and the running state because the
        // device is not rebooted here. Tests that change it later set the configuration and then
        // reboot.
        Device(dut, [&](emulator::EmulatedDevice& d) {
            d.SetFlash(emulator::module::Pib, image);
            d.config.versionText = version;
            d.state.versionText = version;
        });
        // This poll makes the DUT known to the module. Its traffic and notices come before Mark,
        // so they are not counted as part of the step under test.
        EXPECT_EQ(Module().PollForDevice(kDut, 3), 0);
        Mark();
        return dut;
    }

    Bytes FlashPib(std::size_t dut)
    {
        return Device(dut, [](emulator::EmulatedDevice& d) { return *d.Flash(emulator::module::Pib); });
    }
    // The access key expected in embedded mode, derived from the password the executive generates
    // for a MAC. During a personalisation this is the DUT's old MAC, since the key must open the
    // device as it is before the commit.
    CCEncryptionKey DeviceDak(const CMAC_ADDR& mac)
    {
        std::string password;
        exec.GenerateDevicePassword(mac, password);
        return Derived(password.c_str(), false);
    }

    // Adds up the four requests that can change the DUT: module writes, both kinds of commit and
    // module operations. A new request that changes flash has to be added here, or the checks for
    // no writes would miss it.
    std::size_t AllWrites() const
    {
        return SentCount(kWriteModuleData) + SentCount(kCommit) + SentCount(kKeyedCommit) +
               SentCount(kModuleOperation);
    }
    // The emulated wire keeps its whole history, so the present counts are remembered and later
    // subtracted. The notices can be cleared and are.
    void Mark()
    {
        m_WritesBefore = AllWrites();
        m_ReadsBefore = SentCount(kReadModuleData);
        exec.ClearNotices();
    }
    std::size_t Writes() const { return AllWrites() - m_WritesBefore; }
    // The access level and key of each module read since Mark, in the order sent. The requests are
    // not filtered by module.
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
    // Type and detail must both match, and the detail as a whole. HasLine does the same for the
    // text of the line, so choose by where the message is expected.
    bool HasDetail(std::int32_t type, const std::string& detail) const
    {
        for (const Notice& n : exec.Notices())
            if (n.type == type && n.detail == detail)
                return true;
        return false;
    }
    bool HasLine(std::int32_t type, const std::string& text) const
    {
        for (const Notice& n : exec.Notices())
            if (n.type == type && n.text == text)
                return true;
        return false;
    }
    // No text of a line, its detail or the record holds a secret in any common spelling.
    void ExpectNoSecret(const std::vector<std::string>& secrets) const
    {
        // The status message is searched along with the notices, since a failure text could carry
        // a key as well. The log file is not searched: it holds the keys in its own form by design
        // of the entry.
        std::vector<std::string> texts{Module0().GetStatus().m_Message};
        for (const Notice& n : exec.Notices()) {
            texts.push_back(n.text);
            texts.push_back(n.detail);
        }
        for (const std::string& secret : secrets) {
            // An empty text is found in every string, so it would report a leak in each line.
            if (secret.empty())
                continue;
            for (const std::string& text : texts)
                EXPECT_EQ(text.find(secret), std::string::npos) << "secret in: " << text;
        }
    }
    // The spellings in which a key could turn up: plain hex in either case and the form used by
    // the result log.
    std::vector<std::string> KeySpellings(const CCEncryptionKey& key) const
    {
        return {Hex(key, false), Hex(key, true), CDutLogRecord::FormatKey(key)};
    }
    // Module() is not const, but the checks that read the status are. The cast lets them share it.
    CProgrammingModule& Module0() const { return const_cast<Personalisation*>(this)->Module(); }

    bool m_GiveNmk = true;
    std::size_t m_WritesBefore = 0;
    std::size_t m_ReadsBefore = 0;
    fs::path m_Folder;
    fs::path m_Database;
    // Must stay above scopedBoxes, which is built from it. The tests count and read the boxes
    // here.
    std::shared_ptr<CRecordingMessageBoxes> boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scopedBoxes{boxes};
};

// ---- The whole personalisation ----------------------------------------------------------------

TEST_F(Personalisation, DutTakesTheRecordsMacTheNewDakAndTheStationNmk)
{
    LogResults();
    // The first record is already used and must be passed over, the second is the one to take, and
    // the third has to stay free. Comparing the whole file afterwards shows all three at once.
    WriteDatabase(Record("02:E3:D7:99:00:01", "USED-USED-USED-USED", '1') + Record("02:E3:D7:AA:00:01", kPassword) +
                  Record("02E3D7AA0002", kSecondPassword));
    const std::size_t dut = AddDutWithPib({});
    // Values set to be recognised again: the last attenuation request must carry this channel and
    // this word.
    exec.settings.channelSelection = 1;
    exec.settings.attenuationWord = 7;

    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;

    // Reads the emulated flash, so the result is judged by what the DUT kept and not by what the
    // module reports.
    const Identity flash = IdentityOf(FlashPib(dut));
    EXPECT_EQ(flash.mac, kRecordMac);
    EXPECT_EQ(flash.dak, Derived(kPassword, false));
    EXPECT_EQ(flash.nmk, Derived(kStationNmk, true));
    // One record used, marked on the disk; the label holds it.
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:99:00:01", "USED-USED-USED-USED", '1') +
                                  Record("02:E3:D7:AA:00:01", kPassword, '1') + Record("02E3D7AA0002", kSecondPassword));
    EXPECT_EQ(Module().GetLabelData().m_MacText, "02:E3:D7:AA:00:01");
    EXPECT_EQ(Module().GetLabelData().m_KeyText, kPassword);
    EXPECT_TRUE(Module().GetStatus().m_Success);

    // Attenuation off on the current channel, then the lines.
    const auto attenuations = exec.Attenuations();
    ASSERT_FALSE(attenuations.empty());
    EXPECT_EQ(attenuations.back().select, 1);
    EXPECT_EQ(attenuations.back().word, 7u);
    EXPECT_EQ(attenuations.back().value, 0);
    EXPECT_EQ(attenuations.back().delayMs, 232);
    const auto notices = exec.Notices();
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(notices.front().type, 150);
    EXPECT_EQ(notices.front().text, "Personalizing DUT - Please wait.");
    EXPECT_TRUE(HasLine(225, "DUT: Committing Changes to Flash - Please wait."));
    // The success line is the last but one and the line naming the device comes last. The check
    // for at least three notices above keeps this index valid.
    const Notice& done = notices[notices.size() - 2];
    EXPECT_EQ(done.type, 155);
    EXPECT_EQ(done.text, "The DUT was Successfully Personalized with MAC Address : 02:E3:D7:AA:00:01");
    EXPECT_EQ(done.detail, kPlainFirmware);
    EXPECT_EQ(notices.back().type, 225);
    EXPECT_EQ(notices.back().value, 500u);
    // The success puts the DUT into the device map under its new MAC, and the last line is built
    // from that entry.
    const auto entry = exec.FindDevice(kRecordMac);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(notices.back().text, "DUT: " + entry->GetFirmwarePrefix() + " at 02:E3:D7:AA:00:01");
    EXPECT_EQ(notices.back().detail, kPlainFirmware);

    // The commit: module 2, the device DAK (EMBEDDED).
    ASSERT_EQ(SentCount(kKeyedCommit), 1u);
    // In a keyed commit byte 6 is the module and bytes 8 to 23 are the access key.
    const Bytes commit = MessageOf(Sent(kKeyedCommit)[0]);
    EXPECT_EQ(commit[6], 2);
    // Derived for kDut, the MAC the DUT still had when the commit was sent, not for the MAC it was
    // given.
    const CCEncryptionKey deviceDak = DeviceDak(kDut);
    EXPECT_EQ(Bytes(commit.begin() + 8, commit.begin() + 24), Bytes(deviceDak.data(), deviceDak.data() + 16));

    // The log entry: five texts, the chip name of device id 4, the keys as the log shows them.
    const std::string log = LogText();
    EXPECT_NE(log.find("PostDevicePersonalizationParameters"), std::string::npos) << log;
    EXPECT_NE(log.find(">02:e3:d7:aa:00:01<"), std::string::npos) << log;
    EXPECT_NE(log.find(CDutLogRecord::FormatKey(Derived(kPassword, false))), std::string::npos) << log;
    EXPECT_NE(log.find(CDutLogRecord::FormatKey(Derived(kStationNmk, true))), std::string::npos) << log;
    // The chip name from the device id stands in place of the name in the version text:
    // "ZEV2180-MAC-5-0-1200" is logged as "PX-3580-MAC-5-0-1200".
    EXPECT_NE(log.find("PX-3580-MAC-5-0-1200"), std::string::npos) << log;
    EXPECT_NE(log.find("TimeStamp"), std::string::npos) << log;

    // Pass phrases are searched as they are and keys in each spelling. The access key is included,
    // because it would open the DUT in its earlier state.
    std::vector<std::string> secrets{kPassword, kStationNmk};
    for (const CCEncryptionKey& key : {Derived(kPassword, false), Derived(kStationNmk, true), deviceDak})
        for (const std::string& s : KeySpellings(key))
            secrets.push_back(s);
    ExpectNoSecret(secrets);
}

TEST_F(Personalisation, GoldenNodesMacIsSkippedAndStaysUsed)
{
    // The first record carries the Golden Node's MAC. It is marked used although no DUT got it, so
    // later runs do not meet it again, and the second record is taken in the same run.
    WriteDatabase(Record("02:E3:D7:30:00:01", kSecondPassword) + Record("02:E3:D7:AA:00:01", kPassword));
    const std::size_t dut = AddDutWithPib({});
    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
    EXPECT_TRUE(HasLine(225, "Warning: GN & DUT MAC address is same, Hence retrieve the next MAC address"));
    EXPECT_EQ(DatabaseText(),
              Record("02:E3:D7:30:00:01", kSecondPassword, '1') + Record("02:E3:D7:AA:00:01", kPassword, '1'));
    const Identity flash = IdentityOf(FlashPib(dut));
    EXPECT_EQ(flash.mac, kRecordMac);
    EXPECT_EQ(flash.dak, Derived(kPassword, false));
    EXPECT_EQ(Module().GetLabelData().m_MacText, "02:E3:D7:AA:00:01");
}

// The node's MAC on two records is a MAC on two lines: the file is refused as it is opened,
// before either record is taken.
TEST_F(Personalisation, GoldenNodesMacTwiceIsNeverGivenToTheDut)
{
    // The two spellings of the node's MAC differ in case and separators, so the duplicate has to
    // be found by address. The third record would be usable, but the file is refused as a whole.
    const std::string file = Record("02:E3:D7:30:00:01", kSecondPassword) + Record("02e3d7300001", kPassword) +
                             Record("02:E3:D7:AA:00:01", kPassword);
    WriteDatabase(file);
    AddDutWithPib({});
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3025);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_TRUE(HasDetail(205, "Duplicate MAC Address Detected ( 02:E3:D7:30:00:01 ) at Line: 1 and Line: 2"));
    EXPECT_FALSE(HasLine(225, "Warning: GN & DUT MAC address is same, Hence retrieve the next MAC address"));
    // No status digit has changed, which shows that the refusal came before a record was taken.
    EXPECT_EQ(DatabaseText(), file);
}

// Covers the reserved addresses with colons and without, in both letter cases. A usable record
// follows in each round, so the failure also shows that a reserved record is not skipped the way
// the node's is.
TEST_F(Personalisation, ReservedMacInEitherFormIsRefusedBeforeAnyWrite)
{
    for (const std::string mac : {"02:E3:D7:DA:DA:01", "02e3d7dada01", "02:E3:D7:00:00:02", "02:e3:d7:00:00:03"}) {
        SCOPED_TRACE(mac);
        WriteDatabase(Record(mac, kPassword) + Record("02:E3:D7:AA:00:01", kSecondPassword));
        // The file was rewritten under the running executive, so the database must be opened anew
        // for this round.
        exec.ResetDatabaseModule();
        // The DUT is added in the first round and then reused, which works because a refused
        // record leaves its flash as it was. Later rounds just move the mark.
        if (emu.DeviceCount() == 0)
            AddDutWithPib({});
        else
            Mark();
        const Bytes before = FlashPib(0);
        EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
        // The message quotes the MAC as the record spells it, so the expected text changes with
        // the round.
        const std::string line = "Error: Reserved MAC address(" + mac + ") can't be updated";
        EXPECT_TRUE(HasLine(225, line));
        EXPECT_EQ(Module().GetStatus().m_Code, -3025);
        EXPECT_EQ(Module().GetStatus().m_Message, line);
        EXPECT_EQ(Writes(), 0u);
        EXPECT_EQ(FlashPib(0), before);
        // The record stays used; the next one is untouched.
        EXPECT_EQ(DatabaseText(), Record(mac, kPassword, '1') + Record("02:E3:D7:AA:00:01", kSecondPassword));
        // A reserved MAC is reported by its line alone. The box belongs to a database that yields
        // no record.
        EXPECT_EQ(boxes->Count(), 0u);
    }
}

// The detail line that names the MAC database file: the path whole, or its end when the whole
// line would not fit a detail text.
std::string FileLine(const std::string& path)
{
    // The prefix has 14 characters, so a path of up to 85 fits within 99. A longer one is cut to
    // its last 82 characters behind a prefix of 17, which makes exactly 99. The start index cannot
    // go below zero, as that path has at least 86 characters.
    const std::string line = "MAC Database: " + path;
    return line.size() <= 99 ? line : "MAC Database: ..." + path.substr(path.size() - 82);
}

// Five contents at two places make ten rounds. The box and the status are the same in all of them,
// and the detail line gives the actual reason.
TEST_F(Personalisation, NoUsableRecordShowsTheBoxAndWritesNothing)
{
    struct Case {
        const char* name;
        std::string text;
        // The reason the form's line gives beside the box.
        std::string reason;
    };
    for (const Case& c :
         {Case{"empty", "", "No Records Available for Assignment"},
          Case{"all used", Record("02:E3:D7:AA:00:01", kPassword, '1'), "No Records Available for Assignment"},
          Case{"two fields", "0\t02:E3:D7:AA:00:01\n", "The MAC Database Record Format is Invalid"},
          Case{"broadcast", Record("FF:FF:FF:FF:FF:FF", kPassword),
               "Illegal MAC Address Detected ( BROADCAST Address ) at Line: 1"},
          Case{"not a MAC", Record("02:E3:D7:ZZ:00:01", kPassword),
               "Illegal MAC Address Detected ( INVALID Address ) at Line: 1"}})
    // A path that fits the file's detail line, and one that does not.
    for (const fs::path& database : {m_Folder / "MacDB.db", m_Folder / std::string(90, 'd') / "MacDB.db"}) {
        // The inner brackets are needed: they make a std::string first, since two C strings cannot
        // be added.
        SCOPED_TRACE(c.name + (" in " + database.string()));
        fs::create_directories(database.parent_path());
        // WriteDatabase and DatabaseText work on this member, so it has to move together with the
        // setting.
        m_Database = database;
        exec.settings.macDbFile = database.string();
        WriteDatabase(c.text);
        exec.ResetDatabaseModule();
        if (emu.DeviceCount() == 0)
            AddDutWithPib({});
        else
            Mark();
        const std::size_t shown = boxes->Count();
        EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -3025);
        EXPECT_EQ(Module().GetStatus().m_Message,
                  "Failed to Read the Device Personalization data from the MAC Database");
        // Must hold before back() is used. It also makes sure that the box looked at comes from
        // this round and not from an earlier one.
        ASSERT_EQ(boxes->Count(), shown + 1);
        const MessageBoxRequest box = boxes->Shown().back();
        EXPECT_EQ(box.m_Text, "No Records Available for Assignment from the MAC Database");
        EXPECT_EQ(box.m_Caption, "Dyx");
        EXPECT_EQ(box.m_Icon, MessageIcon::Error);
        EXPECT_TRUE(HasDetail(205, c.reason)) << c.reason;
        EXPECT_TRUE(HasDetail(205, FileLine(m_Database.string())));
        EXPECT_LE(FileLine(m_Database.string()).size(), 99u);
        EXPECT_EQ(Writes(), 0u);
        // Even a malformed or illegal record is left as it was and not marked used.
        EXPECT_EQ(DatabaseText(), c.text);
        EXPECT_TRUE(Module().GetLabelData().m_MacText.empty());
    }
}

TEST_F(Personalisation, UsePibInAnyCaseKeepsTheDutsNmkAndLogsIt)
{
    LogResults();
    for (const char* setting : {"usepib", "UsePib"}) {
        SCOPED_TRACE(setting);
        exec.settings.defaultPassword = setting;
        WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
        exec.ResetDatabaseModule();
        PibSpec spec;
        // Differs from both the default NMK and the station's. The station NMK is set in this test
        // as well, so the flash shows that the setting wins over it.
        spec.nmk = KeyOf(0x61);
        if (emu.DeviceCount() == 0) {
            AddDutWithPib(spec);
        } else {
            // Back to the DUT's first identity.
            Device(0, [&](emulator::EmulatedDevice& d) {
                d.SetFlash(emulator::module::Pib, MakePibBytes(spec));
                d.Reboot(clock.Now(), {});
            });
            // After the first round the DUT answered under the record's MAC. With its old PIB back
            // and a reboot it is kDut again, and this poll makes it known under that MAC.
            ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
        }
        ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
        EXPECT_EQ(IdentityOf(FlashPib(0)).nmk, spec.nmk);
        EXPECT_NE(LogText().find(CDutLogRecord::FormatKey(spec.nmk)), std::string::npos);
    }
}

TEST_F(Personalisation, WithoutADeviceNmkNoRecordIsTakenAndNothingWritten)
{
    // Must come before AddDutWithPib, which would otherwise hand the station NMK to the executive.
    m_GiveNmk = false;
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    const std::size_t dut = AddDutWithPib({});
    const Bytes before = FlashPib(dut);
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3025);
    EXPECT_EQ(Module().GetStatus().m_Message, "No Device NMK available");
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(FlashPib(dut), before);
    // The record is still free, so the missing NMK was noticed before the database was touched.
    // The second half of the test depends on this, as it uses the same record.
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:AA:00:01", kPassword));

    // "usepib" needs none.
    exec.settings.defaultPassword = "USEPIB";
    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).mac, kRecordMac);
}

// Two versions on either side of the limit. The PIB has a byte that writing the NVAK at level 0
// clears, so its value afterwards tells whether the NVAK was written.
TEST_F(Personalisation, NvakIsWrittenAgainFromComposite4304)
{
    for (const char* version : {"ZEV2180-MAC-5-0-4303-468-20060629-FINAL-A", "ZEV2180-MAC-5-0-4304-468-20060629-FINAL-A"}) {
        SCOPED_TRACE(version);
        const bool again = std::string(version).find("4304") != std::string::npos;
        WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
        exec.ResetDatabaseModule();
        PibSpec spec;
        spec.dirtyNvak = true;  // level 0: writing the NVAK again clears the byte
        if (emu.DeviceCount() == 0) {
            AddDutWithPib(spec, version);
        } else {
            Device(0, [&](emulator::EmulatedDevice& d) {
                d.SetFlash(emulator::module::Pib, MakePibBytes(spec));
                d.config.versionText = version;
                d.Reboot(clock.Now(), {});
            });
            // The first round left an entry under the record's MAC. It is removed because the DUT
            // goes back to kDut and the same MAC is given out again.
            Map().Remove(kRecordMac);
            ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
        }
        // Checks the set-up: without the intended version in the map entry the result below would
        // say nothing about the limit.
        ASSERT_EQ(exec.FindDevice(kDut)->GetFirmwareVersion().GetCompositeVersion(), again ? 4304u : 4303u);
        ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
        const Bytes flash = FlashPib(0);
        EXPECT_EQ(IdentityOf(flash).mac, kRecordMac);
        // 4303 leaves the 0x5A in place, 4304 clears it to 0.
        EXPECT_EQ(flash[kNvakClearedByte], again ? 0x00 : 0x5A);
    }
}

// Embedded mode must use the key derived from the DUT's MAC, and host mode the DAK found in its
// PIB. The DAK is set to a value of its own, so the two expected keys differ.
TEST_F(Personalisation, KeysByOperatingMode)
{
    for (const OPERATING_MODE mode : {OPERATING_MODE::EMBEDDED, OPERATING_MODE::HOST}) {
        const bool embedded = mode == OPERATING_MODE::EMBEDDED;
        SCOPED_TRACE(embedded ? "embedded" : "host");
        exec.settings.mode = mode;
        WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
        exec.ResetDatabaseModule();
        PibSpec spec;
        // With level 0 one read would do. Level 1 makes the module read the PIB again with a key,
        // and that key is what the test looks at.
        spec.level = 1;  // read again with a key
        spec.dak = KeyOf(0x22);
        if (emu.DeviceCount() == 0) {
            AddDutWithPib(spec);
        } else {
            Device(0, [&](emulator::EmulatedDevice& d) {
                d.SetFlash(emulator::module::Pib, MakePibBytes(spec));
                d.Reboot(clock.Now(), {});
            });
            Map().Remove(kRecordMac);
            ASSERT_EQ(Module().PollForDevice(kDut, 3), 0);
            Mark();
        }
        // Both rounds run on one wire, so the commits are counted from here and the newest one is
        // examined.
        const std::size_t commitsBefore = SentCount(kKeyedCommit);
        ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
        const CCEncryptionKey expected = embedded ? DeviceDak(kDut) : spec.dak;
        const auto reads = PibReads();
        ASSERT_GE(reads.size(), 2u);
        // The first read goes out at level 0, before the level is known, and the last at level 1
        // with the key for the mode.
        EXPECT_EQ(reads[0].first, 0);
        EXPECT_EQ(reads.back().first, 1);
        EXPECT_EQ(reads.back().second, expected);
        ASSERT_EQ(SentCount(kKeyedCommit), commitsBefore + 1);
        const Bytes commit = MessageOf(Sent(kKeyedCommit).back());
        EXPECT_EQ(commit[6], 2);
        EXPECT_EQ(Bytes(commit.begin() + 8, commit.begin() + 24), Bytes(expected.data(), expected.data() + 16));
        // The NVAK level survives (the firmware is older than 4304, and nothing else touches it).
        EXPECT_EQ(IdentityOf(FlashPib(0)).dak, Derived(kPassword, false));
    }
}

TEST_F(Personalisation, FailedVersionRequestUsesNoRecord)
{
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    const std::size_t dut = AddDutWithPib({});
    // The poll's request is answered, the version request after it refused.
    SetFaults(dut, kSwVersion, emulator::Faults{.refusal = 1, .refusalAt = 2});
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3015);
    EXPECT_EQ(Module().GetStatus().m_Message, "DUT: Failed to Aquire the Firmware Version Signature");
    // AddDutWithPib has set the mark, so equal counts mean that the PIB was not read. The failure
    // came before both the PIB and the database.
    EXPECT_EQ(SentCount(kReadModuleData), m_ReadsBefore);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:AA:00:01", kPassword));
}

TEST_F(Personalisation, SilentDutEndsThePollWithBothLines)
{
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    const std::size_t dut = AddDutWithPib({});
    Silent(dut);
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
    // The code differs from that of a refused version request (-3015), so a DUT that never answers
    // can be told from one that answers the poll and then fails.
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message,
              "Polling for Target Device Failed: The Target did not Respond within the Timeout Period");
    // The same text is expected twice, as a line of type 225 and as one of type 205, while the
    // status carries the timeout text.
    EXPECT_TRUE(HasLine(225, "Polling for Target Device Failed: A Failure Code was Returned by the Polling Routine"));
    EXPECT_TRUE(HasLine(205, "Polling for Target Device Failed: A Failure Code was Returned by the Polling Routine"));
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:AA:00:01", kPassword));
}

TEST_F(Personalisation, PowerCutAtTheCommitLeavesTheRecordUsedAndNoSuccess)
{
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    const std::size_t dut = AddDutWithPib({});
    const Bytes before = FlashPib(dut);
    // The power goes at the first keyed commit and returns after five seconds, so the DUT comes
    // back with its old PIB.
    SetFaults(dut, kKeyedCommit, emulator::Faults{.powerCutAt = 1, .powerBackAfter = std::chrono::seconds(5)});
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
    EXPECT_GE(SentCount(kWriteModuleData), 1u);  // the PIB went out
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    // An unanswered commit counts as a device that reset before it answered: the poll under the
    // new MAC tells that it did not take.
    EXPECT_TRUE(HasLine(225, "Error: Failed to reaquire DUT after Committing PIB to NVM"));
    EXPECT_FALSE(HasLine(155, "The DUT was Successfully Personalized with MAC Address : 02:E3:D7:AA:00:01"));
    // The DUT kept its identity; the record is gone for good.
    EXPECT_EQ(FlashPib(dut), before);
    // The record was taken before the PIB went out and is not given back, even though the DUT
    // still has its old MAC. A retry needs another record.
    EXPECT_EQ(DatabaseText(), Record("02:E3:D7:AA:00:01", kPassword, '1'));
}

TEST_F(Personalisation, DutNotBackUnderItsNewMac)
{
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    const std::size_t dut = AddDutWithPib({});
    // The DUT stops answering once the commit has been sent, so the failure arises in the poll
    // under the new MAC.
    SetFaults(dut, kKeyedCommit, emulator::Faults{.silentAfter = 1});
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    // The status text ends with a full stop and the notice does not. Both are compared exactly, so
    // keep them apart when changing either.
    EXPECT_EQ(Module().GetStatus().m_Message, "Error: Failed to reaquire DUT after Committing PIB to NVM.");
    EXPECT_TRUE(HasLine(225, "Error: Failed to reaquire DUT after Committing PIB to NVM"));
    // The old entry went before the poll.
    EXPECT_EQ(exec.FindDevice(kDut), nullptr);
}

// The version text is the same as in the full test and just the device id differs. The name in the
// log changes from PX-3580 to PX-2485, so it comes from the id.
TEST_F(Personalisation, ChipNameOfTheConfirmsDeviceId5)
{
    LogResults();
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    AddDutWithPib({}, kPlainFirmware, 5);
    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
    EXPECT_NE(LogText().find("PX-2485-MAC-5-0-1200"), std::string::npos) << LogText();
}

TEST_F(Personalisation, NewestFamilyIsCommittedByTheWriteAlone)
{
    exec.settings.mode = OPERATING_MODE::HOST;  // the access key is the PIB's DAK
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    // Device id 33 makes the DUT one of the newest family, which the next line confirms before
    // anything is tested.
    const std::size_t dut = AddDutWithPib({}, kPlainFirmware, 33);
    ASSERT_EQ(exec.IsNewChipFamilyDevice(kDut), 1u);
    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(SentCount(kKeyedCommit), 0u);
    EXPECT_EQ(SentCount(kCommit), 0u);
    // This family is written by module operations. The flash contents below show that they take
    // effect without either kind of commit.
    EXPECT_GE(SentCount(kModuleOperation), 1u);
    const Identity flash = IdentityOf(FlashPib(dut));
    EXPECT_EQ(flash.mac, kRecordMac);
    EXPECT_EQ(flash.dak, Derived(kPassword, false));
    EXPECT_EQ(flash.nmk, Derived(kStationNmk, true));
}

TEST_F(Personalisation, NewAcsPasswordReachesOnlyTheFeedFile)
{
    exec.settings.acsManufacturingFileName = "acs";
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    PibSpec spec;
    spec.tr069 = true;
    const std::size_t dut = AddDutWithPib(spec, "ZEV2180-MAC-7-0-1100-468-20060629-FINAL-A");
    // Flags as an update package with empty ACS fields leaves them: new user name and password.
    {
        // A separate PIB that is never sent: it exists to hand its flags to the module, and the
        // DUT keeps its own.
        CPib package = pibfix::MakePib(MakePibBytes(spec));
        CPibTranslator& t = *exec.get_Translator();
        void* h = t.BindPib(package);
        ASSERT_NE(h, nullptr);
        Module().TakeTr069Flags(h);
        t.UnbindPib(h);
    }
    // Checks the set-up. Without this flag no new password would be made and the search below
    // would have nothing to look for.
    ASSERT_EQ(Module().GetNewAcsPassword(), 1u);
    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
    const std::string acsPassword = IdentityOf(FlashPib(dut)).acsPassword;
    // The password is made during the run, so the test learns it from the flash. The length must
    // be checked first, because ExpectNoSecret passes over an empty text.
    ASSERT_EQ(acsPassword.size(), 16u);
    ExpectNoSecret({acsPassword, kPassword});
    const std::string log = LogText();
    EXPECT_EQ(log.find(acsPassword), std::string::npos);
}

// A feed file the station can tell it will not write fails the DUT before a record is taken:
// the record stays free, nothing goes to the DUT, the reason and what it concerns are on the
// detail lines; no box (the MAC database is not the cause).
TEST_F(Personalisation, AFeedFileThatCannotBeWrittenTakesNoRecord)
{
    // The folder below the documents folder in which the feed files are expected. Its parent is
    // created when a case needs something in its place.
    const fs::path feed = m_Folder / "Varrow Kelmin" / "Dyx" / "Feed Files";
    struct Case {
        const char* name;
        std::string fileName;
        bool folderIsAFile;
        std::string reason;
        std::string where;
    };
    const Case cases[] = {
        {"a refused setting", "../acs", false,
         "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name",
         "ACSDeviceManufacturingFileName: ../acs"},
        {"the folder replaced by a file", "acs", true, "TR-069: The Feed Files Folder cannot be Used: Not a directory",
         "Feed Files: " + feed.string()},
    };
    const std::string database = Record("02:E3:D7:AA:00:01", kPassword);
    WriteDatabase(database);
    PibSpec spec;
    spec.tr069 = true;
    const std::size_t dut = AddDutWithPib(spec, "ZEV2180-MAC-7-0-1100-468-20060629-FINAL-A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec.settings.acsManufacturingFileName = c.fileName;
        std::error_code ec;
        // Each case starts without the folder, which also frees the name for the plain file that
        // the second case puts there.
        fs::remove_all(feed, ec);
        if (c.folderIsAFile) {
            fs::create_directories(feed.parent_path());
            std::ofstream(feed) << "in the way";
        }
        // Clears the notices of the case before, so the reason and the place found below belong to
        // this one.
        Mark();
        const std::size_t shown = boxes->Count();
        EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), -1);
        EXPECT_EQ(Module().GetStatus().m_Message, c.reason);
        EXPECT_TRUE(HasDetail(205, c.reason));
        EXPECT_TRUE(HasDetail(205, c.where));
        // Compared with the file as first written: neither case may use up the record, and the
        // success at the end needs it.
        EXPECT_EQ(DatabaseText(), database) << "no record taken";
        EXPECT_EQ(Writes(), 0u);
        EXPECT_EQ(boxes->Count(), shown);
    }

    // TR-069 off in the DUT's PIB: no feed file, so a refused setting costs nothing.
    exec.settings.acsManufacturingFileName = "../acs";
    // The default PIB has TR-069 off. The same setting that was refused above is now never needed,
    // and the record that was left free is used.
    Device(dut, [&](emulator::EmulatedDevice& d) { d.SetFlash(emulator::module::Pib, MakePibBytes({})); });
    Mark();
    EXPECT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
}

// ---- MAC change ---------------------------------------------------------------------------------

TEST_F(Personalisation, MacChangeKeepsEverythingButTheMac)
{
    PibSpec spec;
    // A DAK of its own, so the commit key below can be recognised as the one from the PIB and not
    // the key derived from the MAC.
    spec.dak = KeyOf(0x24);
    const std::size_t dut = AddDutWithPib(spec);
    const CMAC_ADDR interim{std::string_view("02:e3:d7:44:55:66")};
    ASSERT_EQ(Module().SetDeviceMacAddress(kDut, interim), 0) << Module().GetStatus().m_Message;
    const Identity flash = IdentityOf(FlashPib(dut));
    EXPECT_EQ(flash.mac, interim);
    EXPECT_EQ(flash.dak, spec.dak);
    EXPECT_EQ(flash.nmk, spec.nmk);
    const auto notices = exec.Notices();
    ASSERT_FALSE(notices.empty());
    // The first notice has type 146 here and type 150 in a personalisation, so the two procedures
    // can be told apart from their first line.
    EXPECT_EQ(notices.front().type, 146);
    EXPECT_EQ(notices.front().text, "DUT: Updating Device MAC Address - Please wait.");
    EXPECT_TRUE(HasLine(225, "PIB Written Successfully"));
    EXPECT_TRUE(HasLine(225, "Committing PIB to Flash - Please wait."));
    ASSERT_EQ(SentCount(kKeyedCommit), 1u);
    const Bytes commit = MessageOf(Sent(kKeyedCommit)[0]);
    EXPECT_EQ(commit[6], 2);
    // The PIB's DAK, also in EMBEDDED mode.
    EXPECT_EQ(Bytes(commit.begin() + 8, commit.begin() + 24), Bytes(spec.dak.data(), spec.dak.data() + 16));
    EXPECT_NE(exec.FindDevice(interim), nullptr);
    // Looks for the pause of 12000 ms among the recorded sleeps.
    EXPECT_NE(std::find(Sleeps().begin(), Sleeps().end(), Duration(std::chrono::milliseconds(12000))), Sleeps().end());
}

// The same MAC is not treated as nothing to do: the PIB is still written and committed once.
TEST_F(Personalisation, MacChangeToTheSameMac)
{
    const std::size_t dut = AddDutWithPib({});
    ASSERT_EQ(Module().SetDeviceMacAddress(kDut, kDut), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).mac, kDut);
    EXPECT_EQ(SentCount(kKeyedCommit), 1u);
}

TEST_F(Personalisation, MacChangeRefusesUnusableMacsBeforeAnyRead)
{
    AddDutWithPib({});
    const std::size_t versions = SentCount(kSwVersion);
    // The zero address, a group address (the lowest bit of 0x01 is set) and two reserved ones. The
    // message repeats the address in lower case with colons.
    for (const char* text : {"00:00:00:00:00:00", "01:00:5e:00:00:01", "02:e3:d7:00:00:01", "02:e3:d7:da:da:01"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Module().SetDeviceMacAddress(kDut, CMAC_ADDR(std::string_view(text))), -1);
        EXPECT_EQ(Module().GetStatus().m_Code, -1005);
        EXPECT_EQ(Module().GetStatus().m_Message,
                  std::string("Invalid Parameter: DUT Interm MAC Address (") + text + ") is Invalid");
    }
    // The version request is the first thing a MAC change asks of the DUT, so an unchanged count
    // shows that the address was judged before any traffic.
    EXPECT_EQ(SentCount(kSwVersion), versions);
    EXPECT_EQ(SentCount(kReadModuleData), m_ReadsBefore);
    EXPECT_EQ(Writes(), 0u);
}

// Two failures on one DUT. The first ends at the version request and leaves the flash alone, so
// the second can start from the same state and get as far as the commit.
TEST_F(Personalisation, MacChangeOfASilentDevice)
{
    const std::size_t dut = AddDutWithPib({});
    Silent(dut);
    EXPECT_EQ(Module().SetDeviceMacAddress(kDut, kSecondMac), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3015);
    EXPECT_EQ(Module().GetStatus().m_Message, "Failed to Read the Target Device Version String");
    EXPECT_EQ(SentCount(kReadModuleData), m_ReadsBefore);
    EXPECT_EQ(Writes(), 0u);

    // Answering until the commit, then silent: not back under the new MAC.
    ClearFaults(dut);
    // The new MAC was accepted and the PIB sent, so this failure has the poll's code -3070 and not
    // the -3015 from above.
    SetFaults(dut, kKeyedCommit, emulator::Faults{.silentAfter = 1});
    EXPECT_EQ(Module().SetDeviceMacAddress(kDut, kSecondMac), -1);
    EXPECT_EQ(Module().GetStatus().m_Code, -3070);
    EXPECT_EQ(Module().GetStatus().m_Message, "Error: Failed to reaquire DUT after Committing PIB to NVM.");
    EXPECT_TRUE(HasLine(225, "Error: Failed to reaquire DUT after Committing PIB to NVM"));
}

TEST_F(Personalisation, MacChangeOfTheNewestFamilyWithoutClassicCommit)
{
    const std::size_t dut = AddDutWithPib({}, kPlainFirmware, 33);
    ASSERT_EQ(exec.IsNewChipFamilyDevice(kDut), 1u);
    ASSERT_EQ(Module().SetDeviceMacAddress(kDut, kSecondMac), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(SentCount(kKeyedCommit), 0u);
    EXPECT_EQ(SentCount(kCommit), 0u);
    // Without a commit step its progress line must not appear either.
    EXPECT_FALSE(HasLine(225, "Committing PIB to Flash - Please wait."));
    EXPECT_EQ(IdentityOf(FlashPib(dut)).mac, kSecondMac);
}

// One firmware version with the PIB version it should parse to and whether the TR-069 step is due.
// For example, "ZEV2180-MAC-5-0-1103" stands for PIB 5.3, where it is.
struct VersionCase {
    const char* name;
    const char* version;
    std::uint32_t pibMajor, pibMinor;
    bool tr069;
};

class PersonalisationByVersion : public Personalisation, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PersonalisationByVersion, Tr069StepByTheEntrysPibVersion)
{
    const VersionCase& c = GetParam();
    const CFirmwareVersion parsed(c.version);
    // Checks the parsed version against the table first, so a wrong row or a change in the parser
    // fails here and not as a missing feed file.
    ASSERT_EQ(parsed.GetPibVersion().GetMajorVersion(), c.pibMajor);
    ASSERT_EQ(parsed.GetPibVersion().GetMinorVersion(), c.pibMinor);
    exec.settings.acsManufacturingFileName = "acs";
    WriteDatabase(Record("02:E3:D7:AA:00:01", kPassword));
    PibSpec spec;
    // TR-069 is on in the PIB in all cases, so the version alone decides whether a feed file is
    // written.
    spec.tr069 = true;
    const std::size_t dut = AddDutWithPib(spec, c.version);
    ASSERT_EQ(Module().ImplementDevicePersonalization(kDut, 0), 0) << Module().GetStatus().m_Message;
    EXPECT_EQ(IdentityOf(FlashPib(dut)).mac, kRecordMac);

    // The feed file names the DUT under its new MAC.
    std::vector<std::string> feeds;
    const fs::path folder = m_Folder / "Varrow Kelmin" / "Dyx" / "Feed Files";
    std::error_code ec;
    // Without a feed file the folder may not exist, and a directory_iterator on a missing folder
    // throws.
    if (fs::exists(folder, ec))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".txt") {
                std::ifstream in(e.path());
                std::stringstream text;
                text << in.rdbuf();
                feeds.push_back(text.str());
            }
    if (c.tr069) {
        ASSERT_EQ(feeds.size(), 1u);
        // rfind with position 0 tests the start of the text: the first field is the new MAC in
        // upper case without colons, ended by a bar.
        EXPECT_EQ(feeds[0].rfind("02E3D7AA0001|", 0), 0u) << feeds[0];
    } else {
        EXPECT_TRUE(feeds.empty());
    }
}

// For majors 4 and 5 the rows stand on both sides of the limit: 4.3 and 5.2 are without the step,
// 4.4 and 5.3 have it. The limit depends on the major version, since 5.2 is without it although
// 4.4 has it.
INSTANTIATE_TEST_SUITE_P(PibVersions, PersonalisationByVersion,
                         ::testing::Values(VersionCase{"Pib43", "ZEV2180-MAC-4-0-1103-468-20060629-FINAL-A", 4, 3, false},
                                           VersionCase{"Pib44", "ZEV2180-MAC-4-0-1104-468-20060629-FINAL-A", 4, 4, true},
                                           VersionCase{"Pib52", "ZEV2180-MAC-5-0-1102-468-20060629-FINAL-A", 5, 2, false},
                                           VersionCase{"Pib53", "ZEV2180-MAC-5-0-1103-468-20060629-FINAL-A", 5, 3, true},
                                           VersionCase{"Pib70", "ZEV2180-MAC-7-0-1100-468-20060629-FINAL-A", 7, 0, true}),
                         [](const ::testing::TestParamInfo<VersionCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace progfix
