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
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "common/Pib.h"
#include "platform/Fatal.h"
#include "programming/UpdateRawRig.h"
#include "support/NetNamespace.h"
#include "support/PibBuilder.h"
#include "system/FormStation.h"
#include "system/SystemRun.h"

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
    EXPECT_TRUE(station->HasStatus("Result: PASS Testing Complete")) << station->StatusText();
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
    station->dialogs->answers = {report};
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
    std::printf("pauses counted: %.1f s\n", std::chrono::duration<double>(clock->Total()).count());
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
        // Adapters are found by their MAC: one that no adapter of this machine has.
        BadFileCase{"UnknownAdapter", &Documents::configuration,
                    [](const std::string& text) {
                        return Replaced(text, kGnIfMac.ToString(':'), "02:00:00:00:3b:99");
                    },
                    {std::string("Network Adapter (") + kGnIf + ") not Found"}, true},
        BadFileCase{"MalformedAtom", &Documents::definition,
                    [](const std::string& text) { return Replaced(text, "RetryOnFail=", "Retry="); },
                    {"TestAtom 1 of TestAtoms has no RetryOnFail attribute"}},
        BadFileCase{"IllegalMacLine", &Documents::macDb,
                    [](const std::string& text) { return "0\t02:e3:d7:zz:01:00\tABCDEFGHIJKLMNOP\r\n" + text; },
                    {"Illegal MAC Address Detected ( INVALID Address ) at Line: 1\nMAC Database: ",
                     "/Configuration Files/MacDB.db\n"},
                    false, false}),
    [](const ::testing::TestParamInfo<BadFileCase>& i) { return std::string(i.param.name); });

}  // namespace

// One QApplication on the offscreen platform; the fixture opens its raw sockets in this
// namespace, made before any thread starts. Listing the cases (CTest's discovery) needs none.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (int code = rawnet::Prepare(VethPairs(), kGnIf))
            return code;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
