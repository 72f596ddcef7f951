/*
 * Checks how the settings object turns the station's Configuration.xml into typed values, and how
 * the separate reader of that file reports what it found. A test writes a file into its temporary
 * configuration folder, loads it by constructing a CStateVariables or by calling Deserialize on a
 * living one, and then compares the getters or the snapshot with what was written. The two ways of
 * loading differ on failure: an unreadable file ends the program at construction, but a reload
 * returns -1 and keeps the former values. Certain bad MAC addresses are fatal in both. The last
 * test runs reloads against reading threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/executive/StateVariables.h"
#include "Dyx/executive/StationConfiguration.h"
#include "common/config/ConfigFolder.h"
#include "common/config/ConfigRecords.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/system/Fatal.h"
#include "support/files/ReadOnlyFolder.h"

using namespace configtest;

namespace {

// A valid golden node address, the smallest body used here that loads. An empty, malformed or
// group address in this element ends the program, so tests about other elements carry this one
// along.
constexpr const char* kGoldenNic = "<GoldenNodeNIC_Adapter_PhysicalAddress>02:E3:D7:10:00:01</GoldenNodeNIC_Adapter_PhysicalAddress>";
// What the DUT NIC address reads as when its element is absent, empty or malformed. The interim
// address gives it for an absent or empty element, while zeros written out there are fatal.
constexpr const char* kZeroMac = "00:00:00:00:00:00";

// The text goes in as it is, without XML escaping, so callers must not pass characters such as <
// or &.
std::string El(const std::string& name, const std::string& text) { return "<" + name + ">" + text + "</" + name + ">"; }

// Every element of the settings set to a value of its own.
std::string FullBody(const std::string& tag = "A")
{
    // The tag goes into the device types, three of the file paths and the printer name; the other
    // values are the same for any tag. A test can therefore tell two loads apart: tag B gives
    // DUT-B and Zebra-B, while the join timeout stays 45. Numbers such as 45 and 25 differ from
    // the defaults 30 and 10, so a value that was not taken from the file shows.
    return El("DutDefaultPowerState", "ON") + El("GoldenNodeDeviceType", "GN-" + tag)
        + El("DutDeviceType", "DUT-" + tag) + El("TestDefinitionFilePath", "/srv/dyx/tests-" + tag + ".xml")
        + El("MacDbFilePath", "/srv/dyx/MacDB-" + tag + ".db")
        + "<ResultLogging>" + El("LogFile", "/srv/dyx/log-" + tag + ".xml") + "</ResultLogging>"
        + El("GoldenNodeAdapterName", "eth1") + El("DutAdapterName", "eth2")
        + El("GoldenNodeNIC_Adapter_PhysicalAddress", "02E3D71000AA")
        + El("DutNIC_Adapter_PhysicalAddress", "02:E3:D7:10:00:BB") + El("DutIntermMacAddr", "02E3D7123456")
        + El("AVLNJoinTimeout", "45") + El("AttenuatorComPort", "/dev/ttyUSB0") + El("AttenuatorCommandDelay", "25")
        + El("SynchronizeGnFwToDut", "TRUE") + El("ACSDeviceManufacturingFileName", "acs_feed")
        + El("ACSDeviceManufacturingMD5FileName", "acs_feed.md5") + El("ValidatePowerLineZeroCross", "TRUE")
        + El("KZTW", "true")
        + "<LabelPrinting>" + El("PrinterName", "Zebra-" + tag) + "<PrintLayout>" + El("TemplateFile", "/srv/label.prn")
        + El("CustomTag1", "Rev B") + El("CustomTag2", "Lot 7") + "</PrintLayout></LabelPrinting>"
        + "<NetworkPassword>" + El("EnableEdit", "FALSE") + El("AutoGeneration", "TRUE")
        + El("DefaultPassword", "s3cret-phrase") + "</NetworkPassword>";
}

class Settings : public ::testing::Test {
protected:
    // Changes the file and nothing else: an object that already exists shows the new body after
    // its next Deserialize.
    void WriteBody(const std::string& body)
    {
        WriteFile(ConfigPath(), "<?xml version='1.0'?>\r\n<OperatingParameters>" + body + "</OperatingParameters>");
    }
    std::string ConfigPath() const { return m_Folder + "/Configuration.xml"; }

    TempFolder m_Temp;
    // Must stay below m_Temp. Members are initialised in the order of their declaration, so the
    // folder is looked up when the temporary one already exists.
    std::string m_Folder = GetConfigurationFolder();
};

// Death tests match the error output against a regular expression, but the expected messages are
// plain text with parentheses. Unescaped, "Address () is Invalid" would hold an empty group and
// match no parentheses; here it becomes "Address \(\) is Invalid".
std::string EscapeRegex(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

TEST_F(Settings, AFileWithOnlyTheGoldenNodeNicGivesTheDefaults)
{
    WriteBody(kGoldenNic);
    CStateVariables s;
    EXPECT_EQ(s.get_OperatingMode(), OPERATING_MODE::UNKNOWN);
    EXPECT_EQ(s.get_DutDefaultPowerState(), 0u);
    EXPECT_EQ(s.get_DutPowerState(), 0u);
    EXPECT_EQ(s.get_ResultLogging(), 1u);
    EXPECT_EQ(s.get_ValidatePowerLineZeroCross(), 0);
    EXPECT_EQ(s.get_Kztw(), 0);
    EXPECT_EQ(s.get_SynchronizeGnFwToDut(), 0) << "a missing element is taken as parsed";
    EXPECT_EQ(s.get_TestDefinitionFile(), "");
    // Without a LogFile element the path is built from the configuration folder, so the expected
    // value has to be built from the fixture's folder too.
    EXPECT_EQ(s.get_LogFile(), m_Folder + "/TestResultLog.xml");
    EXPECT_EQ(s.get_GoldenNodeNicAddress(), "02:e3:d7:10:00:01");
    EXPECT_EQ(s.get_DutNicAddress(), kZeroMac);
    EXPECT_EQ(s.get_DutIntermMacAddr(), kZeroMac);
    EXPECT_EQ(s.get_AvlnJoinTimeout(), 30);
    EXPECT_EQ(s.get_AttenuatorCommandDelay(), 10);
    EXPECT_EQ(s.get_PrinterName(), "") << "no LabelPrinting, no printer";
    EXPECT_EQ(s.get_LabelTemplateFile(), "");
    EXPECT_EQ(s.get_DefaultPassword(), "random");
    EXPECT_EQ(s.get_PasswordEnableEdit(), 1);
    EXPECT_EQ(s.get_PasswordAutoGeneration(), 0);
    EXPECT_TRUE(s.GetStatus().Succeeded());
}

TEST_F(Settings, EveryElementReachesItsField)
{
    WriteBody(FullBody());
    CStateVariables s;
    // The file says ON, and the getter gives the power state as a number, 16; a missing element
    // gave 0.
    EXPECT_EQ(s.get_DutDefaultPowerState(), 16u);
    EXPECT_EQ(s.get_GoldenNodeDeviceType(), "GN-A");
    EXPECT_EQ(s.get_DutDeviceType(), "DUT-A");
    EXPECT_EQ(s.get_TestDefinitionFile(), "/srv/dyx/tests-A.xml");
    EXPECT_EQ(s.get_MacDbFile(), "/srv/dyx/MacDB-A.db");
    EXPECT_EQ(s.get_LogFile(), "/srv/dyx/log-A.xml");
    EXPECT_EQ(s.get_ResultLogging(), 1u);
    EXPECT_EQ(s.get_GoldenNodeAdapterName(), "eth1");
    EXPECT_EQ(s.get_DutAdapterName(), "eth2");
    // Written as 02E3D71000AA, without colons and in capitals. The load stores one form, lower
    // case with colons, whichever way the file spells the address.
    EXPECT_EQ(s.get_GoldenNodeNicAddress(), "02:e3:d7:10:00:aa");
    EXPECT_EQ(s.get_DutNicAddress(), "02:e3:d7:10:00:bb");
    EXPECT_EQ(s.get_DutIntermMacAddr(), "02:e3:d7:12:34:56");
    EXPECT_EQ(s.get_AvlnJoinTimeout(), 45);
    EXPECT_EQ(s.get_AttenuatorComPort(), "/dev/ttyUSB0");
    EXPECT_EQ(s.get_AttenuatorCommandDelay(), 25);
    EXPECT_EQ(s.get_SynchronizeGnFwToDut(), 1);
    EXPECT_EQ(s.get_AcsManufacturingFileName(), "acs_feed");
    EXPECT_EQ(s.get_AcsManufacturingMd5FileName(), "acs_feed.md5");
    EXPECT_EQ(s.get_ValidatePowerLineZeroCross(), 1);
    EXPECT_EQ(s.get_Kztw(), 1);
    EXPECT_EQ(s.get_PrinterName(), "Zebra-A");
    EXPECT_EQ(s.get_LabelTemplateFile(), "/srv/label.prn");
    EXPECT_EQ(s.get_CustomTag1(), "Rev B");
    EXPECT_EQ(s.get_CustomTag2(), "Lot 7");
    EXPECT_EQ(s.get_DefaultPassword(), "s3cret-phrase");
    EXPECT_EQ(s.get_PasswordEnableEdit(), 0);
    EXPECT_EQ(s.get_PasswordAutoGeneration(), 1);
}

// What the modules read is the getters' values in one copy, the run's operating mode with them.
TEST_F(Settings, TheSnapshotHoldsWhatTheGettersGive)
{
    WriteBody(FullBody());
    CStateVariables s;
    // Both values are set after the load, so the copy has to come from the present state and not
    // from the parsed file, which says TRUE for the synchronisation.
    s.set_OperatingMode(OPERATING_MODE::HOST);
    s.set_SynchronizeGnFwToDut(0);
    const StationSettings copy = s.Snapshot();
    EXPECT_EQ(copy.OperatingMode, s.get_OperatingMode());
    EXPECT_EQ(copy.ResultLogging, s.get_ResultLogging());
    EXPECT_EQ(copy.DutDefaultPowerState, s.get_DutDefaultPowerState());
    EXPECT_EQ(copy.GoldenNodeDeviceType, s.get_GoldenNodeDeviceType());
    EXPECT_EQ(copy.DutDeviceType, s.get_DutDeviceType());
    EXPECT_EQ(copy.TestDefinitionFilePath, s.get_TestDefinitionFile());
    EXPECT_EQ(copy.MacDbFilePath, s.get_MacDbFile());
    EXPECT_EQ(copy.LogFile, s.get_LogFile());
    EXPECT_EQ(copy.DutIntermMacAddr, s.get_DutIntermMacAddr());
    EXPECT_EQ(copy.AvlnJoinTimeout, s.get_AvlnJoinTimeout());
    EXPECT_EQ(copy.SynchronizeGnFwToDut, s.get_SynchronizeGnFwToDut());
    EXPECT_EQ(copy.AcsManufacturingFileName, s.get_AcsManufacturingFileName());
    EXPECT_EQ(copy.Kztw, s.get_Kztw());
    EXPECT_EQ(copy.ValidatePowerLineZeroCross, s.get_ValidatePowerLineZeroCross());
    EXPECT_EQ(copy.PrinterName, s.get_PrinterName());
    EXPECT_EQ(copy.DefaultPassword, s.get_DefaultPassword());
    EXPECT_EQ(copy.AutoGeneration, s.get_PasswordAutoGeneration());
    // The comparisons above would also hold if the setters had done nothing. These two fixed
    // values show that the set values were there to be copied.
    EXPECT_EQ(copy.OperatingMode, OPERATING_MODE::HOST);
    EXPECT_EQ(copy.SynchronizeGnFwToDut, 0u);
}

// The one reader of Configuration.xml, as each caller finds it: what is there, and why it did
// not read, in the reader's words and in the start checks' words.
TEST_F(Settings, TheReaderSaysWhatItFound)
{
    const std::string path = ConfigPath();
    {
        // An empty path is not replaced by the default one: nothing is read, and there is no
        // problem to report.
        const StationConfiguration none = ReadStationConfiguration("");
        EXPECT_EQ(none.m_Params, nullptr);
        EXPECT_EQ(none.m_Path, "");
        EXPECT_FALSE(none.m_Present);
        EXPECT_EQ(none.Problem(), "");
    }
    {
        // Without an argument the reader takes Configuration.xml from the configuration folder,
        // where the fixture has written nothing so far. The reason is filled in although Problem()
        // stays empty, so the two must not be used in place of each other.
        const StationConfiguration missing = ReadStationConfiguration();
        EXPECT_EQ(missing.m_Params, nullptr);
        EXPECT_EQ(missing.m_Path, path);
        EXPECT_FALSE(missing.m_Present);
        EXPECT_NE(missing.m_Reason.find(path + ": the file does not exist"), std::string::npos) << missing.m_Reason;
        EXPECT_EQ(missing.Problem(), "") << "none yet is no problem";
    }
    // The inner element is still open when the closing tag of the root comes, which makes the XML
    // malformed. The file itself opens without trouble, hence present with an open error of 0.
    WriteBody("<Unclosed>");
    {
        const StationConfiguration broken = ReadStationConfiguration();
        EXPECT_EQ(broken.m_Params, nullptr);
        EXPECT_TRUE(broken.m_Present);
        EXPECT_EQ(broken.m_OpenError, 0);
        EXPECT_NE(broken.m_Reason.find("not well-formed"), std::string::npos) << broken.m_Reason;
        EXPECT_EQ(broken.Problem(), broken.m_Reason);
    }
    {
        CReadOnlyFolder readOnly(path);
        // With no permission bits left the file exists but cannot be opened. The reader has to
        // keep this apart from a missing file: present, with EACCES kept as the open error.
        std::filesystem::permissions(path, std::filesystem::perms::none);
        const StationConfiguration closed = ReadStationConfiguration();
        EXPECT_EQ(closed.m_Params, nullptr);
        EXPECT_TRUE(closed.m_Present);
        EXPECT_EQ(closed.m_OpenError, EACCES);
        EXPECT_EQ(closed.Problem(), "The station configuration " + path + " cannot be opened: Permission denied");
    }
    WriteBody(FullBody());
    {
        const StationConfiguration read = ReadStationConfiguration();
        // An assertion that stops the test, because the parameters are dereferenced below.
        ASSERT_NE(read.m_Params, nullptr);
        EXPECT_TRUE(read.m_Present);
        EXPECT_EQ(read.m_Params->DutDeviceType, "DUT-A");
        EXPECT_EQ(read.Problem(), "");
    }
}

TEST_F(Settings, OnlyExactlyOnMeansPowerOnByDefault)
{
    struct Case {
        const char* text;
        // The text is compared exactly: other capitals or a trailing blank give 0, the same as
        // OFF.
        std::uint32_t state;
    } cases[] = {{"ON", 16}, {"on", 0}, {"On", 0}, {"OFF", 0}, {"", 0}, {"ON ", 0}};
    WriteBody(kGoldenNic);
    // One object takes the cases by reload. As ON comes first and leaves 16, the 0 expected for
    // "on" also shows that a reload overwrites the old state.
    CStateVariables s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteBody(std::string(kGoldenNic) + El("DutDefaultPowerState", c.text));
        ASSERT_EQ(s.Deserialize(), 0);
        EXPECT_EQ(s.get_DutDefaultPowerState(), c.state);
    }
}

TEST_F(Settings, MacTextsAreCheckedAndRewrittenInColonForm)
{
    struct Case {
        const char* element;
        const char* text;
        // A pointer to the getter of the field the element ends up in, so that one table can cover
        // three addresses.
        std::string (CStateVariables::*get)() const;
        const char* stored;
    } cases[] = {
        {"GoldenNodeNIC_Adapter_PhysicalAddress", "02E3D7ABCDEF", &CStateVariables::get_GoldenNodeNicAddress, "02:e3:d7:ab:cd:ef"},
        {"GoldenNodeNIC_Adapter_PhysicalAddress", "02:e3:d7:00:00:01", &CStateVariables::get_GoldenNodeNicAddress, "02:e3:d7:00:00:01"},
        {"DutNIC_Adapter_PhysicalAddress", "", &CStateVariables::get_DutNicAddress, kZeroMac},
        {"DutNIC_Adapter_PhysicalAddress", "not a mac", &CStateVariables::get_DutNicAddress, kZeroMac},
        {"DutNIC_Adapter_PhysicalAddress", "00:00:00:00:00:00", &CStateVariables::get_DutNicAddress, kZeroMac},
        {"DutNIC_Adapter_PhysicalAddress", "02E3D7AABBCC", &CStateVariables::get_DutNicAddress, "02:e3:d7:aa:bb:cc"},
        {"DutIntermMacAddr", "", &CStateVariables::get_DutIntermMacAddr, kZeroMac},
        {"DutIntermMacAddr", "02:E3:D7:12:34:56", &CStateVariables::get_DutIntermMacAddr, "02:e3:d7:12:34:56"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.text);
        std::string body = El(c.element, c.text);
        // A case about the golden node address brings its own element; the others need the valid
        // one added, so that a body holds exactly one.
        if (std::string(c.element) != "GoldenNodeNIC_Adapter_PhysicalAddress")
            body += kGoldenNic;
        WriteBody(body);
        // A new object for each case. On a reused one, a value left from the case before could
        // pass for the result of this one.
        CStateVariables s;
        EXPECT_EQ((s.*c.get)(), c.stored);
    }
}

TEST_F(Settings, AGroupDutNicAddressLeavesTheFieldAsItWas)
{
    WriteBody(std::string(kGoldenNic) + El("DutNIC_Adapter_PhysicalAddress", "02:e3:d7:00:00:09"));
    CStateVariables s;
    // An address is a group address when the lowest bit of its first byte is set: 03 is 00000011
    // and FF is 11111111, whereas 02 is 00000010. Such a DUT NIC address is neither fatal nor
    // turned into zeros; the reload succeeds and the earlier address stays.
    for (const char* group : {"03:00:00:00:00:01", "FF:FF:FF:FF:FF:FF"}) {
        SCOPED_TRACE(group);
        WriteBody(std::string(kGoldenNic) + El("DutNIC_Adapter_PhysicalAddress", group));
        ASSERT_EQ(s.Deserialize(), 0);
        EXPECT_EQ(s.get_DutNicAddress(), "02:e3:d7:00:00:09");
    }
}

namespace {

struct FatalCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* element;
    const char* text;
    // Plain text as the program prints it; the test escapes it for matching.
    const char* message;
};

// Joins the fixture's folder with the case table. googletest runs suites whose name ends in
// DeathTest before the others, ahead of tests that start threads.
class SettingsMacDeathTest : public Settings, public ::testing::WithParamInterface<FatalCase> {};

}  // namespace

TEST_P(SettingsMacDeathTest, IsFatalWithTheMessageOnConstructionAndOnReload)
{
    // In this style the child process starts the test program again and runs this test from its
    // beginning up to the checked statement. The files written before that statement are thus
    // written again in the child's folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalCase& c = GetParam();
    std::string body = El(c.element, c.text);
    if (std::string(c.element) != "GoldenNodeNIC_Adapter_PhysicalAddress")
        body += kGoldenNic;
    const std::string expected = "Dyx: " + EscapeRegex(c.message);

    WriteBody(body);
    EXPECT_EXIT({ CStateVariables s; }, ::testing::ExitedWithCode(platform::kFatalExitCode), expected);

    // The object has to be built from a valid file first, otherwise the constructor would end the
    // test program itself. The bad address then arrives by Deserialize, which must exit in the
    // child and not return -1 as it does for a broken file.
    WriteBody(kGoldenNic);
    CStateVariables s;
    WriteBody(body);
    EXPECT_EXIT(s.Deserialize(), ::testing::ExitedWithCode(platform::kFatalExitCode), expected);
}

// The messages differ in which text they quote. The golden node cases show the address as written,
// and so does an interim text that is no MAC; an interim group address appears rewritten,
// 0300000000AA as 03:00:00:00:00:aa. Interim zeros have a message of their own.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMacDeathTest,
    ::testing::Values(
        FatalCase{"GoldenNodeEmpty", "GoldenNodeNIC_Adapter_PhysicalAddress", "",
                  "Invalid Parameter: Golden Node Ethernet MAC Address () is Invalid"},
        FatalCase{"GoldenNodeNotHex", "GoldenNodeNIC_Adapter_PhysicalAddress", "02:e3:d7:10:00:0g",
                  "Invalid Parameter: Golden Node Ethernet MAC Address (02:e3:d7:10:00:0g) is Invalid"},
        FatalCase{"GoldenNodeMulticast", "GoldenNodeNIC_Adapter_PhysicalAddress", "03E3D7100001",
                  "Invalid Parameter: Golden Node Ethernet MAC Address (03E3D7100001) is Invalid"},
        FatalCase{"GoldenNodeBroadcast", "GoldenNodeNIC_Adapter_PhysicalAddress", "FF:FF:FF:FF:FF:FF",
                  "Invalid Parameter: Golden Node Ethernet MAC Address (FF:FF:FF:FF:FF:FF) is Invalid"},
        FatalCase{"InterimNotAMac", "DutIntermMacAddr", "02E3D71234",
                  "Invalid Parameter: DUT Interm MAC Address (02E3D71234) is Invalid"},
        FatalCase{"InterimZero", "DutIntermMacAddr", "000000000000",
                  "Invalid Parameter: DUT Interm MAC Address == Ref Node MAC Addres"},
        FatalCase{"InterimMulticast", "DutIntermMacAddr", "0300000000AA",
                  "Invalid Parameter: DUT Interm MAC Address (03:00:00:00:00:aa) is Invalid"},
        FatalCase{"InterimBroadcast", "DutIntermMacAddr", "FFFFFFFFFFFF",
                  "Invalid Parameter: DUT Interm MAC Address (ff:ff:ff:ff:ff:ff) is Invalid"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, AnUnreadableFileIsFatalAtConstructionNamingTheFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child of a death test has a temporary folder of its own: only the file's own
    // part of the path is matched.
    const std::string file = "Dyx: .*/Configuration Files/Configuration\\.xml: ";
    // No file has been written yet at this point, so this check must come before the two that
    // write one.
    EXPECT_EXIT({ CStateVariables s; }, ::testing::ExitedWithCode(platform::kFatalExitCode),
                file + "the file does not exist");
    WriteBody("<Unclosed>");
    EXPECT_EXIT({ CStateVariables s; }, ::testing::ExitedWithCode(platform::kFatalExitCode), file + "not well-formed");
    // Well-formed XML, but with another root element, so it fails for its content and not for its
    // syntax.
    WriteFile(ConfigPath(), "<Other/>");
    EXPECT_EXIT({ CStateVariables s; }, ::testing::ExitedWithCode(platform::kFatalExitCode),
                file + "not a station configuration");
}

TEST_F(Settings, AReloadKeepsModeAndPowerAndResetsTheNicTexts)
{
    WriteBody(FullBody("A"));
    CStateVariables s;
    // The mode and the present power state come from the run and not from the file, so the reload
    // must leave them alone. The other values set below have elements in the file and must be
    // replaced by what it says.
    s.set_OperatingMode(OPERATING_MODE::HOST);
    s.set_DutPowerState(CStateVariables::kDutPowerOn);
    s.set_GoldenNodeNicAddress("0a:0b:0c:0d:0e:0f");
    s.set_DutNicAddress("1a:1b:1c:1d:1e:1f");
    s.set_MacDbFile("/elsewhere/MacDB.db");
    s.set_TestDefinitionFile("/elsewhere/tests.xml");
    s.set_SynchronizeGnFwToDut(0);

    WriteBody(FullBody("B"));
    ASSERT_EQ(s.Deserialize(), 0);
    EXPECT_EQ(s.get_OperatingMode(), OPERATING_MODE::HOST);
    EXPECT_EQ(s.get_DutPowerState(), 16u);
    EXPECT_EQ(s.get_GoldenNodeNicAddress(), "02:e3:d7:10:00:aa");
    EXPECT_EQ(s.get_DutNicAddress(), "02:e3:d7:10:00:bb");
    EXPECT_EQ(s.get_MacDbFile(), "/srv/dyx/MacDB-B.db");
    EXPECT_EQ(s.get_TestDefinitionFile(), "/srv/dyx/tests-B.xml");
    // Set to 0 above and TRUE in the file, so 1 shows that the file wins over the earlier setter.
    EXPECT_EQ(s.get_SynchronizeGnFwToDut(), 1);
    EXPECT_EQ(s.get_DutDeviceType(), "DUT-B");
    EXPECT_EQ(s.get_PrinterName(), "Zebra-B");
}

TEST_F(Settings, ABrokenReloadChangesNothingAndIsReported)
{
    // Takes the message boxes while the scoped object lives, so that they can be counted and read
    // afterwards.
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scoped(boxes);
    WriteBody(FullBody("A"));
    CStateVariables s;
    s.set_OperatingMode(OPERATING_MODE::EMBEDDED);
    s.set_GoldenNodeNicAddress("0a:0b:0c:0d:0e:0f");

    // A file cut off in the middle of a tag, one with a foreign root, and an empty string, which
    // stands for no file at all.
    const std::string broken[] = {"<OperatingParameters><DutDeviceType>B</DutDevice", "<Other/>", ""};
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        if (text.empty())
            std::filesystem::remove(ConfigPath());
        else
            WriteFile(ConfigPath(), text);
        EXPECT_EQ(s.Deserialize(), -1);
        EXPECT_EQ(s.get_DutDeviceType(), "DUT-A");
        EXPECT_EQ(s.get_PrinterName(), "Zebra-A");
        EXPECT_EQ(s.get_DefaultPassword(), "s3cret-phrase");
        EXPECT_EQ(s.get_GoldenNodeNicAddress(), "0a:0b:0c:0d:0e:0f") << "nothing is reset by a failed reload";
        EXPECT_EQ(s.get_OperatingMode(), OPERATING_MODE::EMBEDDED);
        // Asked after each failed load: the object keeps the outcome of the latest load, and the
        // message has to name the file.
        CStatus status = s.GetStatus();
        EXPECT_FALSE(status.Succeeded());
        EXPECT_NE(status.GetMessage().find(ConfigPath()), std::string::npos) << status.GetMessage();
    }
    // One box for each failed reload.
    ASSERT_EQ(boxes->Count(), 3u);
    for (const MessageBoxRequest& box : boxes->Shown()) {
        EXPECT_NE(box.m_Text.find(ConfigPath()), std::string::npos) << box.m_Text;
        // The password that is in memory from the first load must not appear in what the operator
        // sees.
        EXPECT_EQ(box.m_Text.find("s3cret"), std::string::npos);
    }

    // A failed reload does not spoil the object: the next good file loads and the status goes back
    // to success.
    WriteBody(FullBody("C"));
    EXPECT_EQ(s.Deserialize(), 0);
    EXPECT_EQ(s.get_DutDeviceType(), "DUT-C");
    EXPECT_TRUE(s.GetStatus().Succeeded());
}

TEST_F(Settings, ReloadsRaceNoReader)
{
    WriteBody(FullBody("A"));
    CStateVariables s;
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                std::string type = s.get_DutDeviceType();
                std::string printer = s.get_PrinterName();
                // The two getters are separate calls, and a reload may fall between them, so DUT-A
                // with Zebra-B is allowed here. What counts as odd is a text that belongs to
                // neither load.
                if ((type != "DUT-A" && type != "DUT-B") || (printer != "Zebra-A" && printer != "Zebra-B"))
                    ++odd;
                // A copy is of one load: never half of each.
                const StationSettings copy = s.Snapshot();
                // Both texts end in the tag of their load, so differing last letters, as in DUT-A
                // with Zebra-B, mean a snapshot mixed from two loads.
                if (copy.DutDeviceType.back() != copy.PrinterName.back())
                    ++odd;
                // Flips the power state between 0 and 16 to have setters running beside the
                // reloads. Reading and writing are two calls, so flips of other threads may be
                // lost; the value is not checked.
                s.set_DutPowerState(s.get_DutPowerState() ^ 16u);
                (void)s.get_Kztw();
                (void)s.get_DefaultPassword();
                (void)s.get_GoldenNodeNicAddress();
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        // Starts with B, as A is already loaded, so each round changes the values under the
        // readers.
        WriteBody(FullBody(i % 2 ? "A" : "B"));
        ASSERT_EQ(s.Deserialize(), 0);
        // Writes a text that the readers fetch at the same time and that the next reload resets.
        s.set_GoldenNodeNicAddress("0a:0b:0c:0d:0e:0f");
    }
    // Set after the last reload, so the readers keep going throughout. The count is compared after
    // the joins, when no thread can still add to it.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(odd, 0);
}
