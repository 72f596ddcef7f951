// Production cycles as the operator runs them: the station started as the dyx program starts
// it (the application's start-up, the main frame and form offscreen), driven through the
// form's controls (the step boxes, the package list, the NMK, START, Export), in a private
// network namespace against the fixture's emulated Golden Node and DUT, the pty serial board,
// the MX28 switch board and a private cupsd whose label queue writes each label to a file.
// Pauses are counted on the run's pause clock, not slept. Screenshots of the form go to
// screenshots/ in this build folder. Exits 77 with "SKIP:" where namespaces or a private
// cupsd are not permitted.

#include <gtest/gtest.h>

#include <QApplication>
#include <openssl/evp.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Lorvane/PibTranslator.h"
#include "common/images/Pib.h"
#include "platform/files/FileSplice.h"
#include "platform/system/Fatal.h"
#include "platform/files/RuntimeFolder.h"
#include "programming/UpdateRawRig.h"
#include "support/files/HeldFileLock.h"
#include "support/net/NetNamespace.h"
#include "support/builders/PibBuilder.h"
#include "support/files/SmallDisk.h"
#include "system/form/FormStation.h"
#include "system/run/SystemRun.h"

using namespace systemfix;

namespace {

class FormCycle : public SystemRun {
protected:
    void TearDown() override
    {
        if (HasFailure() && station) {
            std::printf("Status list:\n%s", station->StatusText().c_str());
            for (const std::string& box : station->BoxTexts())
                std::printf("box: %s\n", box.c_str());
        }
        station.reset();
        EndRun();
    }

    // The run, and the program started on it.
    void Start(bool host, DutStart dut)
    {
        // The operator's station keeps the DUT powered between cycles.
        dutPowerOn = true;
        MakeRun(host, dut);
        StartStation();
    }
    void StartStation()
    {
        station = std::make_unique<FormStation>(*clock, m_Root + "/profile");
        ASSERT_TRUE(station->Start()) << ::testing::PrintToString(station->BoxTexts());
    }

    // START pressed on a whole cycle of the line's package; true once its verdict is in.
    bool RunWholeCycle()
    {
        if (!station->PrepareWholeCycle(docs.linePackageName, docs.deviceNmk))
            return false;
        station->Click("Start");
        return station->WaitForVerdict();
    }

    std::string Screenshot(const std::string& name) { return uitest::SaveScreenshot(station->Frame(), name); }

    // What a verdict that did not come out as expected is read with: the status list, how
    // often each device was asked for its network information, and the atoms' results with
    // their PHY rates as the result log has them (0: no answer; 65535: no station listed).
    std::string VerdictDiagnosis()
    {
        std::string log = ReadText(docs.resultLog);
        const std::size_t atoms = log.rfind("<TestAtom");
        log = atoms == std::string::npos ? log.substr(0, 2000) : log.substr(atoms > 2000 ? atoms - 2000 : 0, 4000);
        return station->StatusText() + "fixture: " + fixture.Ask("counts") + "\nresult log: " + log;
    }

    std::unique_ptr<FormStation> station;
};

// The HFIDs of a PIB image, read through the PIB library: manufacturer, device, network.
std::vector<std::string> HfidsOf(const std::vector<std::uint8_t>& image)
{
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    if (!h)
        return {};
    CCHFID manufacturer, device, network;
    t.GetManufacturerString(h, manufacturer);
    t.GetDeviceName(h, device);
    t.GetNetworkName(h, network);
    t.UnbindPib(h);
    return {manufacturer.ToString(), device.ToString(), network.ToString()};
}

// The TR-069 data of a PIB image, read through the PIB library.
struct Tr069Data {
    bool enabled = false;
    std::string url, userName, password;
};
Tr069Data Tr069Of(const std::vector<std::uint8_t>& image)
{
    CPib pib = pibfix::MakePib(image);
    CPibTranslator t;
    void* h = t.BindPib(pib);
    Tr069Data data;
    if (!h)
        return data;
    const char* text = nullptr;
    t.GetTR069Enabled(h, data.enabled);
    for (auto [get, out] : {std::pair{&CPibTranslator::GetACSUrl, &data.url},
                            std::pair{&CPibTranslator::GetACSUserName, &data.userName},
                            std::pair{&CPibTranslator::GetACSPassword, &data.password}}) {
        text = nullptr;
        if ((t.*get)(h, &text) == 0 && text)
            *out = text;
        else
            *out = "(not readable)";
    }
    t.UnbindPib(h);
    return data;
}

bool IsHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The MD5 digest of `bytes` as 32 lower-case hex digits, by OpenSSL.
std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return "(no digest)";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// A key as the upgrade log writes it: four groups of four bytes in lower-case hex.
std::string LogKeyText(const CCEncryptionKey& key)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0)
            text += '-';
        text += kDigits[key.data()[i] >> 4];
        text += kDigits[key.data()[i] & 15];
    }
    return text;
}

// A file's permission bits in octal ("0600"), or "missing".
std::string ModeOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// One entry of the result log's upgrade log.
struct UpgradeEntry {
    std::string name, timeStamp, mac, dak, nmk, version;
    friend bool operator==(const UpgradeEntry&, const UpgradeEntry&) = default;
};
void PrintTo(const UpgradeEntry& e, std::ostream* os)
{
    *os << "{" << e.name << " time=" << e.timeStamp << " mac=" << e.mac << " dak=" << e.dak << " nmk=" << e.nmk
        << " version=" << e.version << "}";
}
std::vector<UpgradeEntry> UpgradeLogOf(const std::string& path)
{
    pugi::xml_document doc;
    std::vector<UpgradeEntry> entries;
    if (!doc.load_file(path.c_str()))
        return entries;
    for (pugi::xml_node e : doc.child("TestLog").child("FirmwareUpgradeLog").children())
        entries.push_back({e.name(), e.child_value("TimeStamp"), e.child_value("DutMacAddress"),
                           e.child_value("DutDAK"), e.child_value("DutNMK"), e.child_value("DutFWVersion")});
    return entries;
}

// The line firmware's version text as the emulated DUT's chip (device id 4) names it.
const std::string kChipNamedLineFirmware = "PX-3580-MAC-5-3-2303-981-20130403-FINAL-A";

struct Case {
    bool host;
    DutStart dut;
};

void PrintTo(const Case& c, std::ostream* os) { *os << (c.host ? "HOST " : "EMBEDDED ") << DutStartName(c.dut); }

class WholeCycle : public FormCycle, public ::testing::WithParamInterface<Case> {};

// Whatever firmware the DUT arrives with, one START brings it to the package, tests it,
// personalises it from the first record of MacDB.db and prints its label; the flash, the
// result log, the report the operator exports and the label agree on that DUT.
TEST_P(WholeCycle, PassesAndPersonalisesFromTheMacDatabase)
{
    Start(GetParam().host, GetParam().dut);
    const std::string before = fixture.Ask("state dut");
    switch (GetParam().dut) {
    case DutStart::BootLoader:
        EXPECT_NE(before.find("state=0"), std::string::npos) << before;
        break;
    case DutStart::OldFirmware:
        EXPECT_NE(before.find("version=" + kOldFirmwareText), std::string::npos) << before;
        break;
    case DutStart::Current:
        EXPECT_NE(before.find("version=" + kLineFirmwareText), std::string::npos) << before;
        break;
    }
    ASSERT_TRUE(RunWholeCycle()) << station->StatusText();
    EXPECT_TRUE(station->HasStatus("Result: PASS Testing Complete")) << VerdictDiagnosis();
    EXPECT_FALSE(station->HasStatus("Result: FAIL Testing Complete"));
    EXPECT_EQ(station->BoxTexts(), std::vector<std::string>{});
    const std::string name = std::string(GetParam().host ? "host-" : "embedded-") + DutStartName(GetParam().dut);
    const std::string shot = Screenshot("system-form-pass-" + name);
    std::printf("screenshot: %s\n", shot.c_str());

    // The DUT's flash, read back through the PIB library: the package's firmware, and the PIB
    // personalised with the first record of MacDB.db, its password's DAK and the device NMK;
    // the package's HFIDs stay.
    const MacRecord& record = docs.records.front();
    EXPECT_EQ(fixture.Flash("dut", "firmware"), LineFirmwareImage());
    const auto pib = fixture.Flash("dut", "pib");
    const updateraw::Identity flash = updateraw::IdentityOf(pib);
    EXPECT_EQ(Lower(flash.mac.ToString(':')), Lower(record.mac));
    EXPECT_EQ(flash.dak, updateraw::DakOf(record.password));
    EXPECT_EQ(flash.nmk, updateraw::NmkOf(docs.deviceNmk));
    EXPECT_EQ(HfidsOf(pib), HfidsOf(LinePibImage()));
    EXPECT_NE(fixture.Ask("state dut").find("version=" + kLineFirmwareText), std::string::npos);

    // TR-069 stays on with the package's ACS; the package left user name and password empty,
    // so the user name is made from the record's MAC (its OUI, then all six bytes) and the
    // password is a fresh one of 16 hex digits.
    const std::string hex = UpperHex12(record.mac);
    const Tr069Data tr069 = Tr069Of(pib);
    EXPECT_TRUE(tr069.enabled);
    EXPECT_EQ(tr069.url, kAcsUrl);
    EXPECT_EQ(tr069.userName, hex.substr(0, 6) + "-" + hex);
    EXPECT_EQ(tr069.password.size(), 16u) << tr069.password;
    EXPECT_TRUE(IsHex(tr069.password)) << tr069.password;

    // Exactly one feed file, the personalisation's (the update of the same cycle writes none):
    // the record's MAC, the model from the DUT's chip-named version and the password now in
    // its flash; beside it its MD5 file, which a standard MD5 check accepts. Both owner-only,
    // for they carry the ACS password.
    std::vector<std::string> feedNames;
    for (const auto& entry : std::filesystem::directory_iterator(docs.feedFolder))
        feedNames.push_back(entry.path().filename().string());
    std::sort(feedNames.begin(), feedNames.end());
    ASSERT_EQ(feedNames.size(), 2u) << ::testing::PrintToString(feedNames);
    const std::string stem = feedNames[1].substr(0, feedNames[1].size() - 4);
    EXPECT_EQ(feedNames, (std::vector<std::string>{stem + ".md5", stem + ".txt"}));
    const std::string prefix = std::string(kFeedFileBase) + "_";
    EXPECT_TRUE(stem.size() == prefix.size() + 14 && stem.starts_with(prefix) &&
                std::all_of(stem.begin() + prefix.size(), stem.end(), [](char c) { return std::isdigit(c); }))
        << stem;
    const std::filesystem::path feedPath = std::filesystem::path(docs.feedFolder) / (stem + ".txt");
    const std::filesystem::path md5Path = std::filesystem::path(docs.feedFolder) / (stem + ".md5");
    const std::string feed = ReadText(feedPath);
    EXPECT_EQ(feed, hex + "|" + kChipNamedLineFirmware.substr(0, 20) + "|" + tr069.password + "|1.0|" +
                        tr069.password + "|000000");
    EXPECT_EQ(ReadText(md5Path), Md5Hex(feed) + "  " + stem + ".txt");
    EXPECT_EQ(ModeOf(feedPath), "0600") << feedPath;
    EXPECT_EQ(ModeOf(md5Path), "0600") << md5Path;
    EXPECT_EQ(ModeOf(docs.feedFolder), "0700") << docs.feedFolder;

    // The record is marked used, the next one still free.
    const auto db = ReadMacDbStatus(docs.macDb);
    ASSERT_GE(db.size(), 2u);
    EXPECT_EQ(db[0], (std::pair<std::string, std::string>{"1", record.mac}));
    EXPECT_EQ(db[1].first, "0");

    // The result log holds the test result and the upgrade record of that DUT.
    const std::string log = Lower(ReadText(docs.resultLog));
    EXPECT_NE(log.find("<testresult>pass</testresult>"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("firmwareupgradelog"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find(Lower(record.mac)), std::string::npos) << log.substr(0, 2000);

    // The upgrade log: the update's entries name the DUT under the MAC it arrived with, or the
    // interim MAC the boot loader's road gives a DUT without a PIB (that road logs after its
    // update only); the personalisation's names the new MAC, its DAK and NMK; after the update
    // each names the package's firmware.
    const std::vector<UpgradeEntry> upgrades = UpgradeLogOf(docs.resultLog);
    const std::string arrived = (GetParam().dut == DutStart::BootLoader ? kInterimMac : kNewDut).ToString(':');
    std::vector<UpgradeEntry> expected;
    switch (GetParam().dut) {
    case DutStart::BootLoader:
        break;
    case DutStart::OldFirmware:
        expected.push_back({"PreFirmwareUpgradeParameter", "", arrived, "", "", "PX-3580-MAC-1-2-1200-468-20060629-FINAL-A"});
        break;
    case DutStart::Current:
        expected.push_back({"PreFirmwareUpgradeParameter", "", arrived, "", "", kChipNamedLineFirmware});
        break;
    }
    expected.push_back({GetParam().dut == DutStart::BootLoader ? "PostFirmwareUpgradeParameter"
                                                              : "PostFirmwareUpgradeParameters",
                        "", arrived, "", "", kChipNamedLineFirmware});
    const std::string stamp = upgrades.empty() ? std::string() : upgrades.back().timeStamp;
    EXPECT_FALSE(stamp.empty());
    expected.push_back({"PostDevicePersonalizationParameters", stamp, Lower(record.mac),
                        LogKeyText(updateraw::DakOf(record.password)), LogKeyText(updateraw::NmkOf(docs.deviceNmk)),
                        kChipNamedLineFirmware});
    EXPECT_EQ(upgrades, expected);

    // The report the operator exports: every atom of the suite passed, as the log says.
    const std::string report = m_Root + "/report.csv";
    station->dialogs->PushAnswer(report);
    station->Click("Export");
    const std::string csv = ReadText(report);
    for (const char* atom : {"Rx 10dB", "Tx 10dB"}) {
        const std::size_t at = csv.find(atom);
        ASSERT_NE(at, std::string::npos) << csv;
        const std::string row = csv.substr(at, csv.find('\n', at) - at);
        EXPECT_NE(row.find("PASS"), std::string::npos) << row;
        EXPECT_NE(log.find(Lower(atom)), std::string::npos) << atom;
    }

    // The label the queue printed.
    std::string title;
    const auto label = cups.WaitForJob(title);
    ASSERT_TRUE(label.has_value()) << cups.Log();
    EXPECT_EQ(title, "DUT Label");
    EXPECT_NE(Lower(*label).find(Lower(record.mac)), std::string::npos) << *label;
    EXPECT_NE(label->find(record.password), std::string::npos) << *label;

    // The ACS password goes to the DUT and the feed file only: no line, log, report or label
    // shows it.
    if (!tr069.password.empty()) {
        for (const std::string& text : {Lower(station->StatusText()), log, Lower(csv), Lower(*label)})
            EXPECT_EQ(text.find(Lower(tr069.password)), std::string::npos) << text.substr(0, 2000);
    }

    // The serial board saw only well-formed commands; the pauses were counted, not slept.
    EXPECT_EQ(fixture.Ask("faults"), "OK");
    EXPECT_GT(fixture.Count("board_commands"), 0u);
    std::printf("pauses counted: %.1f s\n", std::chrono::duration<double>(clock->Paused()).count());
    if (std::getenv("DYX_SYSTEM_TRACE"))
        std::printf("%s\n%s\n%s\n", station->StatusText().c_str(), ReadText(docs.resultLog).c_str(), csv.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeCycle,
                         ::testing::Values(Case{true, DutStart::OldFirmware}, Case{true, DutStart::BootLoader},
                                           Case{true, DutStart::Current}, Case{false, DutStart::OldFirmware},
                                           Case{false, DutStart::BootLoader}, Case{false, DutStart::Current}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.host ? "Host" : "Embedded") + "_" + DutStartName(i.param.dut);
                         });

// A DUT whose PHY rate stays below the suite's limit: the form shows the FAIL and the failed
// atoms, no record is used.
TEST_F(FormCycle, PhyRateBelowItsLimitFailsOnTheForm)
{
    Start(true, DutStart::OldFirmware);
    ASSERT_EQ(fixture.Ask("rates low"), "OK");
    ASSERT_TRUE(RunWholeCycle()) << station->StatusText();
    EXPECT_TRUE(station->HasStatus("Result: FAIL Testing Complete")) << station->StatusText();
    EXPECT_FALSE(station->HasStatus("Result: PASS Testing Complete"));
    std::printf("screenshot: %s\n", Screenshot("system-form-fail-phy-rate").c_str());
    EXPECT_EQ(ReadMacDbStatus(docs.macDb).front().first, "0");
    const std::string log = Lower(ReadText(docs.resultLog));
    EXPECT_NE(log.find("<testresult>fail</testresult>"), std::string::npos) << log.substr(0, 2000);

}

// START pressed again on the same DUT with the update still ticked, as for a retest: after a
// PASS, after a FAIL in the suite and after a personalisation that could not take a record
// (MacDB.db held by another program, its wait run out) the second cycle updates, tests and
// personalises that DUT again.
class Retest : public FormCycle, public ::testing::WithParamInterface<RetestCase> {};

TEST_P(Retest, TheSameDutIsUpdatedAgain)
{
    const RetestCase& c = GetParam();
    Start(true, DutStart::OldFirmware);
    for (const std::string& command : c.first)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;
    auto held = c.macDbHeld ? std::make_unique<CHeldFileLock>(docs.macDb) : nullptr;
    ASSERT_TRUE(station->PrepareWholeCycle(docs.linePackageName, docs.deviceNmk));
    station->Click("Start");
    ASSERT_TRUE(station->WaitForVerdict(120000, false)) << station->StatusText();
    ASSERT_EQ(station->HasStatus("Result: PASS Testing Complete"), c.firstPasses) << station->StatusText();
    held.reset();
    for (const std::string& command : c.second)
        ASSERT_EQ(fixture.Ask(command), "OK") << command;

    ASSERT_TRUE(station->Form().UpdateOption()) << "the boxes stay as the operator left them";
    const std::size_t shown = station->boxes->Count();
    station->Click("Start");
    ASSERT_TRUE(station->WaitForVerdict()) << station->StatusText();
    EXPECT_FALSE(station->HasStatus("ERROR: Failed to Read the Target Devices' PIB - Aborting Update."))
        << station->StatusText();
    EXPECT_TRUE(station->HasStatus("The DUT was Successfully Updated.")) << station->StatusText();
    EXPECT_TRUE(station->HasStatus("Result: PASS Testing Complete")) << station->StatusText();
    EXPECT_EQ(station->boxes->Count(), shown) << "no box in the second cycle";
    // A personalised DUT takes the next record, as every personalisation does.
    ExpectLineDutWith(docs.records[c.firstPasses ? 1 : 0]);
}

INSTANTIATE_TEST_SUITE_P(
    SameDut, Retest,
    ::testing::Values(RetestCase{"AfterAPass", {}, {}, true},
                      RetestCase{"AfterAFail", {"rates low"}, {"rates default"}, false},
                      RetestCase{"AfterAPersonalisationWithoutRecord", {}, {}, false, true}),
    [](const ::testing::TestParamInfo<RetestCase>& i) { return std::string(i.param.name); });

// STOP on the form while the suite's tests run, answered OK: the cycle ends before its next
// test, the status list says so ("Testing Cancelled"), START is back and no record is used.
// START itself left the window serving its events throughout its waits.
TEST_F(FormCycle, StopDuringTheSuiteSaysSoOnTheForm)
{
    Start(true, DutStart::OldFirmware);
    ASSERT_TRUE(station->PrepareWholeCycle(docs.linePackageName, docs.deviceNmk));
    station->Click("Start");
    EXPECT_TRUE(station->Form().IsStartRunning()) << "START came back at once";
    EXPECT_FALSE(station->StartEnabled()) << "greyed while its checks and waits run";
    ASSERT_TRUE(uitest::WaitUntil([&] { return station->HasStatus("Testing DUT Rx Path at 10dB for 1s"); }, 120000))
        << station->StatusText();
    ASSERT_EQ(station->StartText(), "STOP");
    ASSERT_TRUE(station->StartEnabled());
    station->boxes->PushAnswer(MessageAnswer::Ok);
    station->Click("Start");
    ASSERT_TRUE(uitest::WaitUntil([&] {
        return station->HasStatus("Testing Cancelled") && station->StartText() == "START" && station->StartEnabled();
    }, 60000))
        << station->StatusText();
    EXPECT_EQ(station->BoxTexts(),
              std::vector<std::string>{"Cancelling the current Dyx operation will take few seconds to complete"});
    EXPECT_FALSE(station->HasStatus("Result: PASS Testing Complete")) << station->StatusText();
    EXPECT_EQ(ReadMacDbStatus(docs.macDb).front().first, "0");
    std::printf("screenshot: %s\n", Screenshot("system-form-after-stop").c_str());
}

// With KZTW the form first switches the DUT's host interface to SPI through the MX28 board the
// fixture serves on loopback, finds both devices there, and the whole cycle passes.
TEST_F(FormCycle, WithKztwTheHostInterfaceGoesToSpiAndTheCyclePasses)
{
    kztw = true;
    Start(true, DutStart::OldFirmware);
    ASSERT_TRUE(RunWholeCycle()) << station->StatusText();
    EXPECT_TRUE(station->HasStatus("Result: PASS Testing Complete")) << station->StatusText();
    EXPECT_EQ(station->BoxTexts(), std::vector<std::string>{});
    std::printf("screenshot: %s\n", Screenshot("system-form-pass-kztw").c_str());
    const std::string requests = fixture.Ask("mx28");
    EXPECT_TRUE(requests.starts_with("OK spi")) << "the search for the devices begins on SPI: " << requests;
    EXPECT_EQ(ReadMacDbStatus(docs.macDb).front().first, "1");
}

// A file of the documents folder spoilt before the station starts: which, how, and the
// words the station's boxes and lines must hold (what is wrong and where).
struct BadFileCase {
    const char* name;
    std::string Documents::*file;
    std::function<std::string(const std::string&)> spoil;
    std::vector<std::string> says;
    // The station ends with the fatal-error code instead of refusing the cycle.
    bool endsTheStation = false;
    // The file's whole path is among the words (a line that could not hold it names its end).
    bool wholePath = true;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

// `text` with its first `from` replaced by `to`; the case fails when `from` is not there.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the file holds no " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}

// `text` as a regular expression that matches just it.
std::string EscapedRegex(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != ' ')
            out += '\\';
        out += ch;
    }
    return out;
}

// Writes the fatal error to stderr, after what `before` says.
class LastWords final : public platform::IFatalErrorSink {
public:
    void Show(const std::string& caption, const std::string& message) override
    {
        const std::string after = before ? before() : std::string();
        std::fprintf(stderr, "%s: %s\n%s\n", caption.c_str(), message.c_str(), after.c_str());
    }
    std::function<std::string()> before;
};

class BadFile : public FormCycle, public ::testing::WithParamInterface<BadFileCase> {};

// The station says at start-up or at START what is wrong and in which file (the adapter: which
// one), passes no DUT, takes no MAC, and leaves every file of the documents folder as it was.
TEST_P(BadFile, IsNamedAndLeftAsItWas)
{
    const BadFileCase& c = GetParam();
    dutPowerOn = true;
    MakeRun(true, DutStart::OldFirmware);
    const std::string path = docs.*c.file;
    {
        const std::string spoilt = c.spoil(ReadText(path));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << spoilt;
    }
    std::map<std::string, std::string> before;
    for (const std::string& f : {docs.configuration, docs.updates, docs.definition, docs.macDb})
        before[f] = ReadText(f);

    // The operator starts the station, sets up a whole cycle as far as the form lets him,
    // and presses START.
    const auto operate = [&] {
        station = std::make_unique<FormStation>(*clock, m_Root + "/profile");
        if (!station->Start())
            return;
        for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
            station->Click(box);
        station->TypeNmk(docs.deviceNmk);
        station->ChoosePackage(docs.linePackageName);
        if (!station->StartEnabled())
            return;
        // A box START shows before the cycle begins ends the cycle there; one the cycle shows
        // comes before its verdict.
        const std::size_t shown = station->boxes->Count();
        station->Click("Start");
        if (station->boxes->Count() == shown)
            station->WaitForVerdict(120000, false);
    };
    if (c.endsTheStation) {
        // The station cannot run on such a file: it says so and ends. The test runs again in a
        // child process up to here; there the station's last words also say whether the
        // documents were left as they were, and the child's fixture goes with it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const auto child = [&] {
            auto sink = std::make_shared<LastWords>();
            sink->before = [&] {
                for (const auto& [f, bytes] : before)
                    if (ReadText(f) != bytes)
                        return "changed: " + f;
                EndRun();
                std::error_code ec;
                std::filesystem::remove_all(cups.OutputFile().parent_path(), ec);
                return std::string("documents unchanged");
            };
            platform::SetFatalErrorSink(sink);
            operate();
        };
        for (const std::string& words : c.says)
            EXPECT_EXIT(child(), ::testing::ExitedWithCode(platform::kFatalExitCode),
                        EscapedRegex(words) + "(.|\n)*documents unchanged");
        return;
    }
    operate();
    std::string said;
    for (const std::string& box : station->BoxTexts())
        said += box + "\n";
    said += station->StatusText();
    if (std::getenv("DYX_SYSTEM_TRACE"))
        std::printf("%s\n", said.c_str());
    if (c.wholePath) {
        EXPECT_NE(said.find(path), std::string::npos) << "no path in:\n" << said;
    }
    for (const std::string& words : c.says)
        EXPECT_NE(said.find(words), std::string::npos) << words << " in:\n" << said;
    EXPECT_FALSE(station->HasStatus("Result: PASS Testing Complete"));
    station.reset();
    // MacDB.db among them: no record was taken.
    for (const auto& [f, bytes] : before)
        EXPECT_EQ(ReadText(f), bytes) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BadFile,
    ::testing::Values(
        BadFileCase{"TruncatedUpdates", &Documents::updates,
                    [](const std::string& text) { return text.substr(0, text.size() / 2); },
                    {"Failed to open the file : "}},
        // Adapters are found by their MAC: one that no adapter of this machine has. START says
        // so and the station stays up for Dyx Setup.
        BadFileCase{"UnknownAdapter", &Documents::configuration,
                    [](const std::string& text) {
                        return Replaced(text, kGnIfMac.ToString(':'), "02:00:00:00:3b:99");
                    },
                    {std::string("Invalid Input Parameter: Network Adapter (") + kGnIf +
                     ") not Found.\nPlease configure using the Dyx Setup options."},
                    false, false},
        // The label queue is asked at START, before the cycle could take a MAC.
        BadFileCase{"UnknownLabelQueue", &Documents::configuration,
                    [](const std::string& text) {
                        return Replaced(text, "<PrinterName>DutLabel</PrinterName>",
                                        "<PrinterName>NoSuchQueue</PrinterName>");
                    },
                    {"Labels cannot be printed on \"NoSuchQueue\": no such printer"}, false, false},
        // A template the printing module could not load: named at START, the station up.
        BadFileCase{"EmptyLabelTemplate", &Documents::labelTemplate, [](const std::string&) { return std::string(); },
                    {"\" is empty. Please select the valid Printer Label Template File using Dyx Setup."}},
        BadFileCase{"MalformedAtom", &Documents::definition,
                    [](const std::string& text) { return Replaced(text, "RetryOnFail=", "Retry="); },
                    {"TestAtom 1 of TestAtoms has no RetryOnFail attribute"}},
        BadFileCase{"IllegalMacLine", &Documents::macDb,
                    [](const std::string& text) { return "0\t02:e3:d7:zz:01:00\tABCDEFGHIJKLMNOP\r\n" + text; },
                    {"Illegal MAC Address Detected ( INVALID Address ) at Line: 1\nMAC Database: ",
                     "/Configuration Files/MacDB.db\n"},
                    false, false},
        // An older copy's first record put back at the end: its MAC would go to two DUTs. START
        // refuses the file, before the update and the suite.
        BadFileCase{"DuplicateMac", &Documents::macDb,
                    [](const std::string& text) { return text + text.substr(0, text.find('\n') + 1); },
                    {" cannot be used: Duplicate MAC Address Detected ( 02:E3:D7:00:01:00 ) at Line: 1 and Line: 301. "
                     "Please correct the file and restart Dyx."}}),
    [](const ::testing::TestParamInfo<BadFileCase>& i) { return std::string(i.param.name); });

// A result log whose rollback journal cannot be applied (a folder under its name) would take
// no test result and no upgrade entry: the station names it when it starts and again at START,
// which refuses before the cycle, and the station's files stay as they were.
TEST_F(FormCycle, AResultLogJournalThatCannotBeAppliedIsNamedAtStartUpAndRefusesStart)
{
    dutPowerOn = true;
    MakeRun(true, DutStart::OldFirmware);
    const std::filesystem::path journal = platform::SpliceJournalPath(docs.resultLog);
    std::filesystem::create_directory(journal);
    const std::string database = ReadText(docs.macDb);
    const std::string named = "The result log " + docs.resultLog + " cannot be written: a folder takes the name of "
                              "its journal, " + journal.string() + ". No test result or upgrade entry is logged "
                              "until it is gone: please remove the folder and restart Dyx.";

    station = std::make_unique<FormStation>(*clock, m_Root + "/profile");
    ASSERT_TRUE(station->Start()) << "the station starts";
    EXPECT_EQ(station->BoxTexts(), std::vector<std::string>{named});
    for (const char* box : {"UpdateFirmware", "UpdateMac", "RunTests"})
        station->Click(box);
    station->TypeNmk(docs.deviceNmk);
    station->ChoosePackage(docs.linePackageName);
    ASSERT_TRUE(station->StartEnabled());
    station->Click("Start");
    EXPECT_EQ(station->BoxTexts(), (std::vector<std::string>{named, named}));
    EXPECT_FALSE(station->StartEnabled()) << "START stays refused";
    EXPECT_EQ(station->StatusText(), "") << "no step of a cycle";
    station.reset();
    EXPECT_EQ(ReadText(docs.macDb), database) << "no record taken";
    EXPECT_TRUE(std::filesystem::is_directory(journal));
}

// ---- The MAC database and the feed files under faults -------------------------------------

// Whether this program runs in a mount namespace of its own (entered in main), and why not.
bool g_PrivateMounts = false;
std::string g_NoPrivateMounts;

// The detail line that names a file: the whole path, or its end when the line could not hold
// it.
std::string FileLine(const std::string& label, const std::string& path)
{
    const std::string line = label + path;
    return line.size() <= 99 ? line : label + "..." + path.substr(path.size() - (99 - label.size() - 3));
}

// Clears the run clock's hook however the test ends: it refers to the test's locals.
struct ScopedSleepHook {
    ScopedSleepHook(testclock::FakeClock& clock, std::function<void(platform::Duration)> hook) : m_Clock(clock)
    {
        m_Clock.OnSleep(std::move(hook));
    }
    ~ScopedSleepHook() { m_Clock.OnSleep(nullptr); }
    testclock::FakeClock& m_Clock;
};

// Another program keeps MacDB.db's lock (a second process holds its flock): the cycle waits a
// bounded time on the run's clock, fails with the lines that name the file and say why, and
// takes nothing. STOP during such a wait ends the cycle at once, without the box. Once the
// lock is let go, the next cycle passes with the first record.
TEST_F(FormCycle, AMacDatabaseHeldByAnotherProgramFailsInTimeAndStopEndsTheWait)
{
    Start(true, DutStart::OldFirmware);
    const std::string database = ReadText(docs.macDb);
    const std::string heldLine = "The MAC Database File MacDB.db is Held by Another Program";
    const std::string stoppedLine = "The Wait for the MAC Database File MacDB.db was Stopped";
    const std::string fileLine = FileLine("MAC Database: ", docs.macDb);
    const auto lockTries = [&] {
        const auto counted = clock->Pauses();
        const auto at = counted.find(CDatabaseModule::kLockRetry);
        return at == counted.end() ? std::uint64_t{0} : at->second;
    };
    auto held = std::make_unique<CHeldFileLock>(docs.macDb);

    // The wait runs out.
    ASSERT_TRUE(station->PrepareWholeCycle(docs.linePackageName, docs.deviceNmk));
    station->Click("Start");
    ASSERT_TRUE(station->WaitForVerdict(120000, false)) << station->StatusText();
    EXPECT_TRUE(station->HasStatus("Result: FAIL Testing Complete"));
    EXPECT_TRUE(station->HasStatus(heldLine)) << station->StatusText();
    EXPECT_TRUE(station->HasStatus(fileLine)) << station->StatusText();
    const std::uint64_t waited = lockTries();
    EXPECT_GE(waited * CDatabaseModule::kLockRetry, CDatabaseModule::kLockWait - 2 * CDatabaseModule::kLockRetry);
    EXPECT_LE(waited * CDatabaseModule::kLockRetry, CDatabaseModule::kLockWait);
    EXPECT_EQ(station->BoxTexts(),
              std::vector<std::string>{"No Records Available for Assignment from the MAC Database"});
    EXPECT_EQ(station->StartText(), "START");
    EXPECT_EQ(ReadText(docs.macDb), database) << "nothing marked";
    std::printf("screenshot: %s\n", Screenshot("system-form-macdb-held").c_str());

    // STOP while the station waits: its first retry holds until the operator's STOP is in. The
    // DUT already runs the package: the next cycles test and personalise it only.
    station->Click("UpdateFirmware");
    ASSERT_FALSE(station->Form().UpdateOption());
    std::atomic<bool> waiting{false};
    std::atomic<bool> stopped{false};
    ScopedSleepHook hook(*clock, [&](platform::Duration d) {
        if (d != CDatabaseModule::kLockRetry || waiting.exchange(true))
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopped && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const std::uint64_t before = lockTries();
    const std::size_t shown = station->boxes->Count();
    station->boxes->PushAnswer(MessageAnswer::Ok);
    station->Click("Start");
    ASSERT_TRUE(uitest::WaitUntil([&] { return waiting.load(); }, 120000)) << station->StatusText();
    EXPECT_EQ(station->StartText(), "STOP");
    station->Click("Start");
    stopped = true;
    ASSERT_TRUE(station->WaitForVerdict(120000, false)) << station->StatusText();
    EXPECT_TRUE(station->HasStatus(stoppedLine)) << station->StatusText();
    EXPECT_TRUE(station->HasStatus(fileLine));
    EXPECT_LE(lockTries() - before, 2u) << "no wait after STOP";
    const std::vector<std::string> boxes = station->BoxTexts();
    EXPECT_EQ(std::vector<std::string>(boxes.begin() + static_cast<std::ptrdiff_t>(shown), boxes.end()),
              std::vector<std::string>{"Cancelling the current Dyx operation will take few seconds to complete"})
        << "STOP's question only";
    EXPECT_EQ(station->StartText(), "START");
    EXPECT_EQ(ReadText(docs.macDb), database);

    // Let go: the next cycle passes and takes the first record.
    held.reset();
    station->Click("Start");
    ASSERT_TRUE(station->WaitForVerdict(120000, false)) << station->StatusText();
    EXPECT_TRUE(station->HasStatus("Result: PASS Testing Complete")) << station->StatusText();
    const auto db = ReadMacDbStatus(docs.macDb);
    EXPECT_EQ(db[0], (std::pair<std::string, std::string>{"1", docs.records[0].mac}));
    EXPECT_EQ(db[1].first, "0");
    EXPECT_EQ(Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')), Lower(docs.records[0].mac));
}

// A feed file that cannot be written: what is in the way, whether it needs a small disk, and
// what the form must show. Where the station can know it before, no record is taken.
struct FeedFaultCase {
    const char* name;
    // Before the station starts; the small disk when the case has one.
    std::function<void(const Documents&, CSmallDisk*)> before;
    // Pages of the small disk: 0 for none.
    std::size_t pages = 0;
    // Fills the small disk at the suite's first pause instead of before.
    bool fillDuringTheSuite = false;
    std::string reason;
    // The second line: its label, and the file it names (from the documents); for the MD5
    // file of a feed file the line ends in ".md5".
    std::string label;
    std::function<std::string(const Documents&)> where;
    bool takesARecord = false;
};

void PrintTo(const FeedFaultCase& c, std::ostream* os) { *os << c.name; }

class FeedFault : public FormCycle, public ::testing::WithParamInterface<FeedFaultCase> {};

TEST_P(FeedFault, SaysWhyOnTheFormAndTakesNoRecordWhereItCanTell)
{
    const FeedFaultCase& c = GetParam();
    if (c.pages != 0 && !g_PrivateMounts) {
        std::printf("SKIP: no small disk here: %s\n", g_NoPrivateMounts.c_str());
        GTEST_SKIP() << g_NoPrivateMounts;
    }
    dutPowerOn = true;
    MakeRun(true, DutStart::OldFirmware);
    std::unique_ptr<CSmallDisk> disk;
    if (c.pages != 0)
        disk = std::make_unique<CSmallDisk>(docs.feedFolder, c.pages);
    c.before(docs, disk.get());
    std::atomic<bool> filled{false};
    ScopedSleepHook hook(*clock, [&](platform::Duration d) {
        if (c.fillDuringTheSuite && d == std::chrono::milliseconds(232) && !filled.exchange(true))
            disk->Fill(0);
    });
    const std::string database = ReadText(docs.macDb);
    StartStation();
    ASSERT_TRUE(station->PrepareWholeCycle(docs.linePackageName, docs.deviceNmk));
    station->Click("Start");
    ASSERT_TRUE(station->WaitForVerdict(120000, false)) << station->StatusText();
    std::printf("screenshot: %s\n", Screenshot(std::string("system-form-feed-") + c.name).c_str());

    EXPECT_TRUE(station->HasStatus("Result: FAIL Testing Complete"));
    EXPECT_FALSE(station->HasStatus("Result: PASS Testing Complete"));
    EXPECT_TRUE(station->HasStatus(c.reason)) << station->StatusText();
    const std::vector<std::string> lines = station->StatusLines();
    const auto reason = std::find(lines.begin(), lines.end(), c.reason);
    ASSERT_NE(reason, lines.end());
    ASSERT_NE(reason + 1, lines.end()) << "the line naming what it concerns follows the reason";
    const std::string where = c.where(docs);
    if (where.ends_with(".md5")) {
        EXPECT_TRUE(reason[1].starts_with(c.label) && reason[1].ends_with(".md5")) << reason[1];
    } else {
        EXPECT_EQ(reason[1], FileLine(c.label, where));
    }
    EXPECT_EQ(station->BoxTexts(), std::vector<std::string>{});
    if (c.fillDuringTheSuite) {
        EXPECT_TRUE(filled.load()) << "the disk was full before the suite ended";
    }

    // The DUT keeps its identity; the record goes only where the station could not know.
    EXPECT_EQ(Lower(updateraw::IdentityOf(fixture.Flash("dut", "pib")).mac.ToString(':')),
              Lower(kNewDut.ToString(':')));
    if (c.takesARecord)
        EXPECT_EQ(ReadMacDbStatus(docs.macDb)[0].first, "1");
    else
        EXPECT_EQ(ReadText(docs.macDb), database) << "no record taken";
    // No feed file is left without its MD5 file.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(docs.feedFolder, ec))
        EXPECT_FALSE(entry.path().extension() == ".txt") << entry.path();
}

std::string FeedFolder(const Documents& d) { return d.feedFolder; }

INSTANTIATE_TEST_SUITE_P(
    Faults, FeedFault,
    ::testing::Values(
        FeedFaultCase{"FolderReplacedByAFile",
                      [](const Documents& d, CSmallDisk*) {
                          std::filesystem::create_directories(std::filesystem::path(d.feedFolder).parent_path());
                          std::ofstream(d.feedFolder) << "in the way";
                      },
                      0, false, "TR-069: The Feed Files Folder cannot be Used: Not a directory", "Feed Files: ",
                      FeedFolder},
        FeedFaultCase{"RefusedName",
                      [](const Documents& d, CSmallDisk*) {
                          const std::string text = ReadText(d.configuration);
                          std::ofstream(d.configuration, std::ios::binary | std::ios::trunc)
                              << Replaced(text, std::string(">") + kFeedFileBase + "<",
                                          std::string(">../") + kFeedFileBase + "<");
                      },
                      0, false, "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name",
                      "ACSDeviceManufacturingFileName: ",
                      [](const Documents&) { return "../" + std::string(kFeedFileBase); }},
        FeedFaultCase{"DiskFullBefore", [](const Documents&, CSmallDisk* disk) { disk->Fill(0); }, 2, false,
                      "TR-069: The Feed Files Folder cannot be Written: No space left on device", "Feed Files: ",
                      FeedFolder},
        FeedFaultCase{"DiskFullDuringTheSuite", [](const Documents&, CSmallDisk*) {}, 2, true,
                      "TR-069: The Feed Files Folder cannot be Written: No space left on device", "Feed Files: ",
                      FeedFolder},
        // Room for the feed file and not for its MD5 file: only the write finds that out.
        FeedFaultCase{"RoomForTheFeedFileOnly", [](const Documents&, CSmallDisk* disk) { disk->Fill(1); }, 2, false,
                      "TR-069: The Feed File's MD5 File cannot be Written: No space left on device", "Feed File: ",
                      [](const Documents& d) { return d.feedFolder + "/x.md5"; }, true}),
    [](const ::testing::TestParamInfo<FeedFaultCase>& i) { return std::string(i.param.name); });

}  // namespace

// One QApplication on the offscreen platform; the fixture opens its raw sockets in this
// namespace, made before any thread starts, and the small disks are mounted in a mount
// namespace of this program's own. Listing the cases (CTest's discovery) needs neither.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (int code = rawnet::Prepare(VethPairs(), kGnIf))
            return code;
        g_PrivateMounts = smalldisk::EnterPrivateMounts(g_NoPrivateMounts);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    (void)platform::ProvideRuntimeFolder();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
