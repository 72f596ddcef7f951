// The station setup dialog on the offscreen platform: its lists, loading and saving
// Configuration.xml, the checks of "Update", and the shared editor pieces it uses.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Dyx/ui/editors/BasicConfig.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "support/files/ReadOnlyFolder.h"
#include "ui/UiTestSupport.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

// The name is what the adapter list falls back on when the description is empty, and the address
// is given as raw bytes so that the tests also cover its formatting as upper-case text with
// colons.
platform::CaptureDeviceInfo Device(std::string name, std::string description, std::array<std::uint8_t, 6> mac)
{
    platform::CaptureDeviceInfo device;
    device.name = std::move(name);
    device.description = std::move(description);
    device.mac = mac;
    return device;
}

// Stands in for the station's real adapters, ports and printers. A test changes the public members
// before it opens a dialog, and the dialog works from the same shared object, so the change is
// what the next dialog lists.
class CFakeLists final : public ISetupLists {
public:
    bool ListAdapters(std::vector<platform::CaptureDeviceInfo>& adapters, std::string&) override
    {
        adapters = m_Adapters;
        return true;
    }
    std::vector<std::string> ListSerialPorts() override { return m_Ports; }
    // The names are handed over even when the call fails, so a test can have a failure that still
    // delivered part of the list.
    bool ListPrinters(std::vector<std::string>& names, std::string& error) override
    {
        names = m_Printers;
        if (m_PrintersFail)
            error = "the print server cannot list its printers";
        return !m_PrintersFail;
    }

    // Five devices of which three are usable. "lo" and "tap0" have addresses beginning with three
    // zero bytes and are expected to be left out. The other three cover the forms of a
    // description: none, a name in quotes inside a sentence, and a name followed by " - " and a
    // suffix. The positions after filtering matter: 0 is eth0, 1 is the Realtek and 2 the Intel
    // adapter in the dialog's lists.
    std::vector<platform::CaptureDeviceInfo> m_Adapters{
        Device("eth0", "", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
        Device("lo", "", {}),
        Device("eth1", "Network adapter 'Realtek PCIe GbE' on local host", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),
        Device("tap0", "", {0x00, 0x00, 0x00, 0x12, 0x34, 0x56}),
        Device("eth2", "Intel(R) PRO/1000 - Packet Scheduler Miniport", {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}),
    };
    // The order matters: a fresh dialog selects the first port, so the stored configuration names
    // the second one to show that it was really loaded.
    std::vector<std::string> m_Ports{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyS0"};
    std::vector<std::string> m_Printers{"DutLabel", "Office"};
    bool m_PrintersFail = false;
};

std::string Bytes(const fs::path& path) { return configtest::ReadFile(path.string()); }
void WriteFile(const fs::path& path, const std::string& text) { configtest::WriteFile(path.string(), text); }

// Builds the parts of a test suite file that the dialog reads when it is chosen: the TestSuite
// root with its OnFail attribute, the device type and the description. The texts are inserted
// without XML escaping, so callers must not pass markup characters such as & or <.
std::string SuiteText(const std::string& deviceType, const std::string& description)
{
    return "<?xml version='1.0'?>\r\n<TestSuite OnFail=\"STOP\">\r\n\t<Name>Suite</Name>\r\n\t<Description>d</Description>\r\n"
           "\t<DeviceType>" +
           deviceType + "</DeviceType>\r\n\t<DeviceDescription>" + description +
           "</DeviceDescription>\r\n\t<AttenuationCalibrationFactor>0</AttenuationCalibrationFactor>\r\n"
           "\t<TestAtoms>\r\n\t</TestAtoms>\r\n</TestSuite>\r\n";
}

class SetupTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, not of this list: the station
    // comes first, and the two recorders exist before the scoped objects that put them in place.
    // The folder has to be created before a test writes files into it.
    SetupTest()
        : m_Boxes(std::make_shared<CRecordingMessageBoxes>()),
          m_Dialogs(std::make_shared<CScriptedFileDialogs>()),
          m_ScopedBoxes(m_Boxes),
          m_ScopedDialogs(m_Dialogs)
    {
        fs::create_directories(Folder());
    }

    fs::path Folder() const { return m_Station.ConfigurationFolder(); }
    fs::path ConfigFile() const { return Folder() / "Configuration.xml"; }

    // Opens the dialog without running it modally, so the test keeps control and can press buttons
    // and inspect it afterwards. With mayModify false "Update" is disabled. Files and list
    // contents have to be prepared before this call.
    std::unique_ptr<CBasicConfig> Open(bool mayModify = true)
    {
        auto dialog = std::make_unique<CBasicConfig>(mayModify, m_Lists);
        // The dialog must really be shown: the tests take isVisible() turning false as the sign
        // that it closed, and focus can be followed only in a shown window.
        dialog->show();
        (void)QTest::qWaitForWindowExposed(dialog.get());
        return dialog;
    }

    template <class T>
    static T* Find(CBasicConfig& dialog, const char* name)
    {
        // ASSERT_NE cannot be used in a function that returns a value, so a name that is not
        // found, or belongs to a widget of another class, is reported here with its text and null
        // is returned.
        T* widget = dialog.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QComboBox* List(CBasicConfig& d, const char* name) { return Find<QComboBox>(d, name); }
    static QLineEdit* Edit(CBasicConfig& d, const char* name) { return Find<QLineEdit>(d, name); }
    static QCheckBox* Box(CBasicConfig& d, const char* name) { return Find<QCheckBox>(d, name); }
    static QPushButton* Button(CBasicConfig& d, const char* name) { return Find<QPushButton>(d, name); }
    // The number fields are CDigitsSpinField objects and not plain line edits, so looking one up
    // through Edit() would find nothing.
    static CDigitsSpinField* Number(CBasicConfig& d, const char* name) { return Find<CDigitsSpinField>(d, name); }

    static QStringList Items(QComboBox* list)
    {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }

    // The name of the focused control: the nearest named widget from the focus upwards.
    static std::string Focused(CBasicConfig& dialog)
    {
        // Starts from the dialog's own focus widget, which Qt keeps even when the window is not
        // the active one. The focus of an editable list or a number field can sit in an inner line
        // edit, so the search climbs to the parents and skips empty names and Qt's internal "qt_"
        // names. Reaching the dialog itself gives an empty text.
        for (QWidget* w = dialog.focusWidget(); w && w != &dialog; w = w->parentWidget())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
                return w->objectName().toStdString();
        return {};
    }

    // A configuration whose every field the dialog can show, naming files that exist.
    COperationParameters Stored()
    {
        // The files have to exist: "Update" refuses a missing label template and replaces the
        // paths of a missing database, update library or log with defaults, so a round trip would
        // not come out equal. Calling Stored() again rewrites them with the same content.
        WriteFile(Folder() / "Label.prn", "^XA^XZ");
        WriteFile(Folder() / "Suite3520.xml", SuiteText("VKT3520", "Kelmin 3520 Adapter"));
        // Empty content is enough for these three, since the round trip keeps their paths as long
        // as the files are there.
        WriteFile(Folder() / "Stored.db", "");
        WriteFile(Folder() / "StoredUpdates.xml", "");
        WriteFile(Folder() / "StoredLog.xml", "");
        COperationParameters p;
        // The values are chosen to differ from what a fresh dialog shows, for example "OFF"
        // against a ticked power box, 45 against 30 and 20 against 10. A field that was not loaded
        // therefore shows up as a wrong value instead of passing by accident.
        p.DutDefaultPowerState = "OFF";
        p.TestDefinitionFilePath = (Folder() / "Suite3520.xml").string();
        p.MacDbFilePath = (Folder() / "Stored.db").string();
        p.UpdateLibrary = (Folder() / "StoredUpdates.xml").string();
        // The names are the shortened ones that SetupAdapterList produces, not the full
        // descriptions, because that is what the lists contain and what the dialog looks for.
        p.GoldenNodeAdapterName = "Realtek PCIe GbE";
        p.GoldenNodeNIC_Adapter_PhysicalAddress = "02:11:22:33:44:55";
        p.DutAdapterName = "Intel(R) PRO/1000";
        p.DutNIC_Adapter_PhysicalAddress = "A0:B1:C2:D3:E4:F5";
        // Both nodes have the same type, so the synchronisation switched on below gives no message
        // when the configuration is saved unchanged.
        p.GoldenNodeDeviceType = "VKT3520";
        p.DutDeviceType = "VKT3520";
        p.DutDeviceDescription = "Kelmin 3520 Adapter";
        p.ACSDeviceManufacturingFileName = "KelminFeed";
        // This name, Continous and KZTW are not set through a control in these tests. They are
        // filled so that the comparison after "Update" shows whether values without a control
        // survive.
        p.ACSDeviceManufacturingMD5FileName = "KelminFeedMd5";
        p.DutIntermMacAddr = "02:E3:D7:00:05:44";
        p.AVLNJoinTimeout = 45;
        p.AttenuatorComPort = "/dev/ttyS0";
        p.AttenuatorCommandDelay = 20;
        p.LogFile = (Folder() / "StoredLog.xml").string();
        p.Continous = 1;
        p.SynchronizeGnFwToDut = 1;
        p.VerifySDRAMType = 1;
        p.ValidatePowerLineZeroCross = 0;
        p.KZTW = 1;
        // The arguments are the enable-edit flag, the auto-generation flag and the password. Both
        // flags are 0 because that is the state a typed pass phrase leaves behind.
        p.NetworkPassword = std::make_unique<CNetworkPassword>(0, 0, "Line 7 pass phrase");
        p.LabelPrinting = std::make_unique<CLabelPrinting>("Office", (Folder() / "Label.prn").string(), "Tag one", "Tag two");
        p.DyxHardwareType = "2480 Dyx";
        p.ModifyDyxConfig = 1;
        return p;
    }

    void Store(const COperationParameters& params)
    {
        // The translator returns 1 on success. The ASSERT ends only this helper and not the
        // calling test, which goes on after the failure has been recorded.
        CPibTranslator translator;
        ASSERT_EQ(translator.CreateConfigurationXml(&params, ConfigFile().string()), 1);
    }

    std::unique_ptr<COperationParameters> ReadBack()
    {
        // Reads through the same translator that Store() writes with, so a round trip tests what
        // the dialog did to the values and not the layout of the XML. The result is null when the
        // file cannot be parsed, which is why callers assert it before use.
        CPibTranslator translator;
        return translator.ParseConfigurationXml(ConfigFile().string());
    }

    // Presses "Update" and lets a posted close arrive.
    static void PressUpdate(CBasicConfig& dialog)
    {
        // A real mouse click gives the button the focus, which the refusal tests rely on when no
        // other field takes it. A disabled button ignores the click.
        QTest::mouseClick(Button(dialog, "Update"), Qt::LeftButton);
        QApplication::processEvents();
    }

    std::vector<std::string> ShownTexts() const
    {
        // Reads the recorder that m_Boxes points to at this moment. A test that replaces m_Boxes
        // must also install the new recorder with a scope of its own, otherwise this would keep
        // returning an empty list.
        std::vector<std::string> texts;
        for (const auto& box : m_Boxes->Shown())
            texts.push_back(box.m_Text);
        return texts;
    }

    // The order of these members is part of the setup: the station is built first and torn down
    // last, and the scoped replacements end before the recorders they refer to are released by the
    // fixture.
    CFreshStation m_Station;
    // Shared with the dialogs, so that changing a list here is seen by a dialog opened later in
    // the same test.
    std::shared_ptr<CFakeLists> m_Lists = std::make_shared<CFakeLists>();
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes;
    std::shared_ptr<CScriptedFileDialogs> m_Dialogs;
    CScopedMessageBoxes m_ScopedBoxes;
    CScopedFileDialogs m_ScopedDialogs;
};

void ExpectSameParameters(const COperationParameters& a, const COperationParameters& b)
{
    // The version is compared on its own, beside the comparison of the records, so a difference in
    // it is reported by name.
    EXPECT_EQ(a.Version, b.Version);
    configtest::ExpectSameRecord(a, b);
}

// ---- Lists and opening --------------------------------------------------------------------

TEST(SetupLists, AdaptersNamedAsTheLinkNamesThemCutAndFiltered)
{
    CFakeLists lists;
    std::vector<SetupAdapter> adapters = SetupAdapterList(lists.m_Adapters);
    // Asserted, since the lines below index the first three entries. Three of the five devices
    // remain because "lo" and "tap0" are dropped.
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].m_Description, "eth0");
    EXPECT_EQ(adapters[0].m_PhysicalAddress, "00:1A:2B:3C:4D:5E");
    // The quoted part is cut out of "Network adapter 'Realtek PCIe GbE' on local host", while for
    // the Intel adapter the text before " - " remains. Both must match the names kept in the
    // configuration, or a stored adapter would no longer be recognised.
    EXPECT_EQ(adapters[1].m_Description, "Realtek PCIe GbE");
    EXPECT_EQ(adapters[1].m_PhysicalAddress, "02:11:22:33:44:55");
    EXPECT_EQ(adapters[2].m_Description, "Intel(R) PRO/1000");
    EXPECT_EQ(adapters[2].m_PhysicalAddress, "A0:B1:C2:D3:E4:F5");
}

TEST(SetupLists, DefaultTestDefinitionByFirstMatchInOrder)
{
    // The longer names have to be tested before the shorter ones they contain: "PX3500VD" also
    // contains "PX3500", and tested in the wrong order it would get the file of the plain type.
    // The same holds for VKT3520VD, VKT3550KQ and Brelo-VD. An empty type ends at the 2480 file,
    // so a path can be built even when no type is chosen.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"PX3500VD", "TestDefinition_3500VD.xml"}, {"PX3500", "TestDefinition_3500.xml"},
        {"VKT3520VD", "TestDefinition_3520VD.xml"}, {"VKT3550KQ", "TestDefinition_3550KQ.xml"},
        {"VKT3550", "TestDefinition_3550.xml"},   {"VKT3520", "TestDefinition_3520.xml"},
        {"PX2485", "TestDefinition_2485.xml"},    {"VKT2490", "TestDefinition_2490.xml"},
        {"Brelo-VD", "TestDefinition_BreloVD.xml"}, {"Brelo", "TestDefinition_Brelo.xml"},
        {"VKT3170", "TestDefinition_3170.xml"},   {"ZEV/PX2480", "TestDefinition_2480.xml"},
        {"", "TestDefinition_2480.xml"},
    };
    for (const auto& [type, file] : cases)
        EXPECT_EQ(DefaultTestDefinitionFile(type), file) << type;
}

TEST(SetupLists, HiddenDutListMatchesTheFirstNameBeginningWithTheText)
{
    // Case is ignored and a beginning is enough, so "vkt35" gives the first match, VKT3520, and
    // "Brelo" gives "Brelo-VD". A text longer than the names, like "PX3500X", matches nothing.
    EXPECT_EQ(FirstDeviceTypeBeginningWith("vkt35"), "VKT3520");
    EXPECT_EQ(FirstDeviceTypeBeginningWith("VKT3550KQ"), "VKT3550KQ");
    EXPECT_EQ(FirstDeviceTypeBeginningWith("Brelo"), "Brelo-VD");
    EXPECT_EQ(FirstDeviceTypeBeginningWith("VKT3170"), "VKT3170");
    EXPECT_EQ(FirstDeviceTypeBeginningWith("PX3500X"), "");
    // Formally an empty text begins every name, but it must yield no type, otherwise an empty
    // entry would silently turn into the first device in the list.
    EXPECT_EQ(FirstDeviceTypeBeginningWith(""), "");
}

TEST(EditorSupport, NumbersSaturateAndButtonsAreNeverDefault)
{
    EXPECT_EQ(FieldNumber("45"), 45);
    EXPECT_EQ(FieldNumber(""), 0);
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 12abc" gives 12. Numbers beyond the range of int stop at its limits instead of wrapping
    // round.
    EXPECT_EQ(FieldNumber(" 12abc"), 12);
    EXPECT_EQ(FieldNumber("99999999999999999999"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit into an int, so the negated literal
    // would have a wider type.
    EXPECT_EQ(FieldNumber("-99999999999999999999"), -2147483647 - 1);

    QDialog dialog;
    auto* a = new QPushButton("A", &dialog);
    auto* b = new QPushButton("B", &dialog);
    // Made the default on purpose, to show that the helper removes an explicit default too. In a
    // QDialog, Qt also makes push buttons auto-default by itself, and then Enter could press one
    // of them.
    b->setDefault(true);
    TurnOffDefaultButtons(dialog);
    EXPECT_FALSE(a->autoDefault() || a->isDefault() || b->autoDefault() || b->isDefault());
    TurnOffTitleBarClose(dialog);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(EditorSupport, DigitsNumbersReadOnlyDigitsAndSaturateAtUnsigned32Bits)
{
    // Stricter than FieldNumber: a leading blank or a plus sign already ends the number, giving 0
    // where FieldNumber skips the blank. The range is unsigned, so 3000000000 stays as it is
    // although it is beyond int, and larger numbers stop at 4294967295.
    const struct {
        const char* m_Text;
        std::uint32_t m_Value;
    } cases[] = {
        {"45", 45},
        {"", 0},
        {" 12", 0},
        {"+7", 0},
        {"12abc", 12},
        {"3000000000", 3000000000u},
        {"4294967295", 4294967295u},
        {"99999999999999999999", 4294967295u},
    };
    for (const auto& c : cases) {
        // The QString and the string_view overload are run over the same table, since both have to
        // follow one rule.
        EXPECT_EQ(FieldDigitsNumber(QString(c.m_Text)), c.m_Value) << c.m_Text;
        EXPECT_EQ(FieldDigitsNumber(std::string_view(c.m_Text)), c.m_Value) << c.m_Text;
    }
    // The second character is an Arabic-Indic digit three, which Unicode classes as a digit.
    // Reading has to stop there and give 7, not 73.
    EXPECT_EQ(FieldDigitsNumber(QString::fromUtf8("7\u0663")), 7u) << "only 0-9 are digits";
}

TEST(EditorSupport, ButtonsAndBoxesOfTheEditors)
{
    QDialog dialog;
    QPushButton* button = MakeEditorButton("&Save", "Save", &dialog);
    EXPECT_EQ(button->parent(), &dialog);
    EXPECT_EQ(button->objectName(), "Save");
    EXPECT_EQ(button->text(), "&Save");
    EXPECT_FALSE(button->autoDefault() || button->isDefault());

    QLineEdit* digits = MakeDigitsField("Digits", &dialog);
    EXPECT_EQ(digits->objectName(), "Digits");
    // The field drops the letter, the minus sign and the blank and keeps the rest in order, so
    // "4a-2 7" becomes "427".
    QTest::keyClicks(digits, "4a-2 7");
    EXPECT_EQ(digits->text(), "427");

    QRadioButton* radio = MakeLooseRadioButton("Static", "Static", &dialog);
    EXPECT_EQ(radio->objectName(), "Static");
    // Without auto-exclusivity Qt does not clear neighbouring radio buttons, so whoever uses such
    // a button has to keep the group consistent in the click handler.
    EXPECT_FALSE(radio->autoExclusive());
    int handled = 0;
    OnRadioClicked(radio, [&handled] { ++handled; });
    // A checkable button that is not exclusive would normally be unchecked by the second click.
    // Here it has to stay checked, while the handler still runs for both clicks.
    radio->click();
    radio->click();
    EXPECT_TRUE(radio->isChecked()) << "a second click leaves it checked";
    EXPECT_EQ(handled, 2);

    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    // Replaces the message boxes for the rest of this test. Nothing appears on the screen, and a
    // call that would otherwise wait for the operator returns at once with the queued answer.
    const CScopedMessageBoxes scoped(boxes);
    ShowEditorError("bad");
    // The answer has to be queued before the question is asked, because ConfirmWarning returns
    // only with the result: Ok means true and Cancel false.
    boxes->PushAnswer(MessageAnswer::Ok);
    EXPECT_TRUE(ConfirmWarning("sure?"));
    boxes->PushAnswer(MessageAnswer::Cancel);
    EXPECT_FALSE(ConfirmWarning("sure?"));
    const std::vector<MessageBoxRequest> shown = boxes->Shown();
    // Asserted because the entries are indexed below. The single error and the two questions are
    // recorded in the order of the calls.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].m_Text, "bad");
    EXPECT_EQ(shown[0].m_Caption, "Dyx - Error");
    EXPECT_EQ(shown[0].m_Buttons, MessageButtons::Ok);
    EXPECT_EQ(shown[0].m_Icon, MessageIcon::Error);
    EXPECT_EQ(shown[1].m_Caption, "Dyx - Warning");
    EXPECT_EQ(shown[1].m_Buttons, MessageButtons::OkCancel);
    EXPECT_EQ(shown[1].m_Icon, MessageIcon::Warning);
}

TEST_F(SetupTest, FreshMachineOpensWithBuiltInValuesAndRefusesAtTheFirstCheck)
{
    auto dialog = Open();
    CBasicConfig& d = *dialog;
    EXPECT_EQ(d.windowTitle(), "Varrow Kelmin Dyx Setup");
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    // The Golden Node list has just the real adapters, while the DUT list ends with an extra empty
    // entry that stands for embedded mode. With nothing stored, no entry is selected in either, so
    // the operator has to choose.
    EXPECT_EQ(Items(List(d, "GnAdapter")), (QStringList{"eth0", "Realtek PCIe GbE", "Intel(R) PRO/1000"}));
    EXPECT_EQ(Items(List(d, "DutAdapter")), (QStringList{"eth0", "Realtek PCIe GbE", "Intel(R) PRO/1000", ""}));
    EXPECT_EQ(List(d, "GnAdapter")->currentIndex(), -1);
    EXPECT_EQ(List(d, "DutAdapter")->currentIndex(), -1);
    // The Golden Node list has one type fewer than the DUT list and lacks VKT3170, which can be
    // tested but is not offered as the Golden Node.
    EXPECT_EQ(List(d, "GnType")->count(), 11);
    EXPECT_EQ(List(d, "GnType")->currentText(), "ZEV/PX2480");
    EXPECT_FALSE(Items(List(d, "GnType")).contains("VKT3170"));
    EXPECT_EQ(List(d, "DutTypeList")->count(), 12);
    // isHidden() is asked and not isVisible(), because it tells that the widget was hidden itself
    // and not merely that a parent is not shown. The hidden list still carries the DUT type that
    // is saved.
    EXPECT_TRUE(List(d, "DutTypeList")->isHidden());
    EXPECT_FALSE(List(d, "DutTypeList")->isEnabled());
    EXPECT_EQ(Items(List(d, "ComPort")), (QStringList{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyS0"}));
    // The port list starts on its first entry, whereas the printer list starts with no selection
    // and so has to be set before the first save.
    EXPECT_EQ(List(d, "ComPort")->currentIndex(), 0);
    EXPECT_EQ(Items(List(d, "Printer")), (QStringList{"DutLabel", "Office"}));
    EXPECT_EQ(List(d, "Printer")->currentIndex(), -1);
    EXPECT_EQ(Items(List(d, "NetworkPassword")), (QStringList{"random", "usepib"}));
    EXPECT_EQ(List(d, "NetworkPassword")->currentText(), "random");
    EXPECT_EQ(Items(List(d, "DyxType")), (QStringList{"CommonDyx", "3500 Dyx", "2480 Dyx"}));
    EXPECT_EQ(List(d, "DyxType")->currentText(), "CommonDyx");
    // 30 and 10 are also the lowest values the two fields accept.
    EXPECT_EQ(Number(d, "AvlnJoinTimeout")->text(), "30");
    EXPECT_EQ(Number(d, "AttenuatorCommandDelay")->text(), "10");
    // The paths are composed from the configuration folder and shown even though neither file
    // exists there yet.
    EXPECT_EQ(Edit(d, "TemplateFile")->text().toStdString(), (Folder() / "LabelTemplate.prn").string());
    EXPECT_EQ(Edit(d, "TestDefinitionFile")->text().toStdString(), (Folder() / "TestDefinition_2480.xml").string());
    EXPECT_EQ(Edit(d, "VendorName")->text(), "Varrow Kelmin");
    EXPECT_TRUE(Box(d, "DefaultPowerState")->isChecked());
    EXPECT_TRUE(Box(d, "ValidateZeroCross")->isChecked());
    EXPECT_TRUE(Box(d, "VerifySdramType")->isHidden());
    EXPECT_TRUE(Box(d, "SyncGnFwToDut")->isHidden());
    EXPECT_TRUE(Button(d, "Update")->isEnabled());
    // A default button would be pressed by Enter from another field, and with "Update" that would
    // save by mistake.
    for (QPushButton* button : d.findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->objectName().toStdString();
    EXPECT_EQ(m_Boxes->Count(), 0u);
    SaveScreenshot(d, "setup-empty");

    PressUpdate(d);
    // The adapter, the DUT adapter and the printer are all unselected, yet one message appears:
    // the checks stop at the first failure. The blank at the end belongs to the text.
    EXPECT_EQ(ShownTexts(), (std::vector<std::string>{"Select an adapter for Golden Node "}));
    EXPECT_EQ(Focused(d), "GnAdapter");
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(SetupTest, NothingListedOpensEmptyAndAFailedPrinterListIsReported)
{
    // The lists are changed before the dialog is opened. The printer query delivers one name and
    // then fails, and both results have to reach the operator: the name stays selectable and the
    // failure is told.
    m_Lists->m_Adapters.clear();
    m_Lists->m_Ports.clear();
    m_Lists->m_Printers = {"Found first"};
    m_Lists->m_PrintersFail = true;
    auto dialog = Open();
    EXPECT_EQ(Items(List(*dialog, "GnAdapter")), QStringList{});
    // The empty entry for embedded mode is there even without a single adapter, so a station
    // without one can still choose it.
    EXPECT_EQ(Items(List(*dialog, "DutAdapter")), QStringList{""});
    EXPECT_EQ(List(*dialog, "ComPort")->currentIndex(), -1);
    EXPECT_EQ(Items(List(*dialog, "Printer")), QStringList{"Found first"});
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_EQ(m_Boxes->Shown()[0].m_Text, "Program failed to get all printers!");
    EXPECT_EQ(m_Boxes->Shown()[0].m_Caption, "Dyx - Error");
    EXPECT_EQ(m_Boxes->Shown()[0].m_Icon, MessageIcon::Error);

    PressUpdate(*dialog);
    // Only the last message is looked at here, since the printer failure from opening the dialog
    // is still in the recorder.
    EXPECT_EQ(m_Boxes->Shown().back().m_Text, "Select an adapter for Golden Node ");
    EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(SetupTest, WithoutADocumentsFolderNothingIsBuiltOnAnEmptyPath)
{
    ::setenv("DYX_DOCUMENTS", (fs::path(m_Station.Root()) / "missing").c_str(), 1);
    // The documents folder named in the environment does not exist. The two path fields must then
    // stay empty, because adding a file name to an empty folder would give a path relative to the
    // working directory.
    auto dialog = Open();
    EXPECT_EQ(Edit(*dialog, "TemplateFile")->text(), "");
    EXPECT_EQ(Edit(*dialog, "TestDefinitionFile")->text(), "");
    ASSERT_FALSE(m_Boxes->Shown().empty());
    // How many messages the opening gives is left open. The count is only remembered, so that the
    // message of "Update" can be told apart from them.
    const std::size_t told = m_Boxes->Count();
    PressUpdate(*dialog);
    ASSERT_GT(m_Boxes->Count(), told);
    // No adapter is chosen either, but the last message is about the file that cannot be
    // generated. The folder must not be created as a side effect.
    EXPECT_EQ(m_Boxes->Shown().back().m_Text, "Failed to generate Configuration.xml file");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(fs::exists(fs::path(m_Station.Root()) / "missing"));
}

TEST_F(SetupTest, StoredConfigurationLoadsIntoEveryControl)
{
    Store(Stored());
    auto dialog = Open();
    CBasicConfig& d = *dialog;
    EXPECT_EQ(List(d, "GnAdapter")->currentText(), "Realtek PCIe GbE");
    EXPECT_EQ(List(d, "GnAdapter")->toolTip(), "Realtek PCIe GbE");
    EXPECT_EQ(Edit(d, "GnPhysicalAddress")->text(), "02:11:22:33:44:55");
    EXPECT_EQ(List(d, "DutAdapter")->currentText(), "Intel(R) PRO/1000");
    EXPECT_EQ(Edit(d, "DutPhysicalAddress")->text(), "A0:B1:C2:D3:E4:F5");
    // Embedded mode is derived from the stored DUT adapter name: it is ticked for an empty name
    // and clear for a name such as the one stored here.
    EXPECT_FALSE(Box(d, "EmbeddedMode")->isChecked());
    EXPECT_EQ(Edit(d, "DutInterimMac")->text(), "02:E3:D7:00:05:44");
    EXPECT_FALSE(Box(d, "DefaultPowerState")->isChecked());
    EXPECT_FALSE(Box(d, "ValidateZeroCross")->isChecked());
    EXPECT_TRUE(Box(d, "VerifySdramType")->isChecked());
    EXPECT_TRUE(Box(d, "SyncGnFwToDut")->isChecked());
    EXPECT_EQ(Number(d, "AvlnJoinTimeout")->text(), "45");
    EXPECT_EQ(Number(d, "AttenuatorCommandDelay")->text(), "20");
    EXPECT_EQ(List(d, "ComPort")->currentText(), "/dev/ttyS0");
    EXPECT_EQ(List(d, "GnType")->currentText(), "VKT3520");
    // The DUT type lives in two controls: the hidden list holds the type itself and the visible
    // field holds its description. Both have to be loaded, or "Update" would save one of them
    // wrongly.
    EXPECT_EQ(List(d, "DutTypeList")->currentText(), "VKT3520");
    EXPECT_EQ(Edit(d, "DutType")->text(), "Kelmin 3520 Adapter");
    EXPECT_EQ(List(d, "Printer")->currentText(), "Office");
    EXPECT_EQ(Edit(d, "TemplateFile")->text().toStdString(), (Folder() / "Label.prn").string());
    EXPECT_EQ(Edit(d, "CustomTag1")->text(), "Tag one");
    EXPECT_EQ(Edit(d, "CustomTag2")->text(), "Tag two");
    EXPECT_EQ(Edit(d, "TestDefinitionFile")->text().toStdString(), (Folder() / "Suite3520.xml").string());
    EXPECT_EQ(List(d, "DyxType")->currentText(), "2480 Dyx");
    // The vendor field shows ACSDeviceManufacturingFileName. The similarly named MD5 field is not
    // touched by it.
    EXPECT_EQ(Edit(d, "VendorName")->text(), "KelminFeed");
    EXPECT_TRUE(Box(d, "ModifyConfig")->isChecked());
    // A typed pass phrase: no entry selected, the flags as a typed text leaves them, and the
    // phrase shown only while it is edited.
    QComboBox* password = List(d, "NetworkPassword");
    // The text is not one of the two entries, so it stands in the edit part of the list with index
    // -1. Code that reads the password has to use the text and not the index.
    EXPECT_EQ(password->currentIndex(), -1);
    EXPECT_EQ(password->currentText(), "Line 7 pass phrase");
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::PasswordEchoOnEdit);
    EXPECT_FALSE(Box(d, "AutoGeneration")->isChecked());
    EXPECT_FALSE(Box(d, "AutoGeneration")->isEnabled());
    EXPECT_FALSE(Box(d, "EnableEdit")->isChecked());
    EXPECT_TRUE(Box(d, "EnableEdit")->isEnabled());
    EXPECT_EQ(m_Boxes->Count(), 0u);
    SaveScreenshot(d, "setup-filled");
}

TEST_F(SetupTest, StoredKeywordPasswordsSetTheFlagsByTheirRule)
{
    struct Case {
        const char* m_Password;
        std::uint32_t m_EnableEdit, m_AutoGeneration;
        bool m_EnableChecked, m_EnableEnabled, m_AutoChecked, m_AutoEnabled;
    };
    // "usepib" switches both boxes off whatever flags are stored. Keywords are recognised in
    // either case, as "RANDOM" shows. With random and both flags set, auto-generation wins: edit
    // is cleared and disabled. With only the edit flag set, it is ticked and both boxes stay
    // usable.
    const Case cases[] = {
        {"usepib", 1, 1, false, false, false, false},
        {"RANDOM", 1, 1, false, false, true, true},
        {"random", 1, 0, true, true, false, true},
    };
    for (const Case& c : cases) {
        COperationParameters p = Stored();
        p.NetworkPassword = std::make_unique<CNetworkPassword>(c.m_EnableEdit, c.m_AutoGeneration, c.m_Password);
        Store(p);
        auto dialog = Open();
        SCOPED_TRACE(c.m_Password);
        // Compared in lower case, since the list may show its own spelling of the keyword in place
        // of the stored one.
        EXPECT_EQ(List(*dialog, "NetworkPassword")->currentText().toLower(), QString(c.m_Password).toLower());
        // A keyword is no secret and is shown plainly, unlike a typed pass phrase.
        EXPECT_EQ(List(*dialog, "NetworkPassword")->lineEdit()->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(Box(*dialog, "EnableEdit")->isChecked(), c.m_EnableChecked);
        EXPECT_EQ(Box(*dialog, "EnableEdit")->isEnabled(), c.m_EnableEnabled);
        EXPECT_EQ(Box(*dialog, "AutoGeneration")->isChecked(), c.m_AutoChecked);
        EXPECT_EQ(Box(*dialog, "AutoGeneration")->isEnabled(), c.m_AutoEnabled);
    }
}

// ---- Editing ------------------------------------------------------------------------------

TEST_F(SetupTest, NumberFieldsClampWhileTypingAndArrowsWrap)
{
    auto dialog = Open();
    struct Case {
        const char* m_Field;
        QString m_Typed, m_Shown;
    };
    // The timeout ranges from 30 to 100 and the delay from 10 to 100. Too small or empty gives the
    // lower limit, too large gives the upper one, and 64 and 55 pass unchanged. The twenty-digit
    // number has to end at 100 as well and must not overflow into a small value.
    const Case cases[] = {
        {"AvlnJoinTimeout", "5", "30"},       {"AvlnJoinTimeout", "150", "100"},
        {"AvlnJoinTimeout", "", "30"},        {"AvlnJoinTimeout", "64", "64"},
        {"AvlnJoinTimeout", "99999999999999999999", "100"},
        {"AttenuatorCommandDelay", "5", "10"}, {"AttenuatorCommandDelay", "150", "100"},
        {"AttenuatorCommandDelay", "", "10"},  {"AttenuatorCommandDelay", "55", "55"},
    };
    for (const Case& c : cases) {
        CDigitsSpinField* field = Number(*dialog, c.m_Field);
        field->SetText(c.m_Typed);
        EXPECT_EQ(field->text(), c.m_Shown) << c.m_Field << " " << c.m_Typed.toStdString();
    }
    // Typing goes through the same rule; letters are refused.
    CDigitsSpinField* timeout = Number(*dialog, "AvlnJoinTimeout");
    timeout->setFocus();
    timeout->selectAll();
    // The letter is refused, then the 5 replaces the selected text and is raised to 30 at once,
    // without waiting for the focus to leave the field.
    QTest::keyClicks(timeout, "x5");
    EXPECT_EQ(timeout->text(), "30");

    // Stepping wraps at the ends where typing clamps: one up from 100 gives 30, one down from 30
    // gives 100, and inside the range a step is plain, so 100 becomes 99.
    timeout->SetText("100");
    timeout->stepBy(1);
    EXPECT_EQ(timeout->text(), "30");
    timeout->stepBy(-1);
    EXPECT_EQ(timeout->text(), "100");
    timeout->stepBy(-1);
    EXPECT_EQ(timeout->text(), "99");
    CDigitsSpinField* delay = Number(*dialog, "AttenuatorCommandDelay");
    delay->SetText("10");
    // The arrow keys have to follow the same wrapping as the direct calls to stepBy().
    QTest::keyClick(delay, Qt::Key_Down);
    EXPECT_EQ(delay->text(), "100");
    QTest::keyClick(delay, Qt::Key_Up);
    EXPECT_EQ(delay->text(), "10");
}

TEST_F(SetupTest, EmbeddedModeFollowsTheEmptyDutEntryAndSavesNoDutAdapter)
{
    Store(Stored());
    auto dialog = Open();
    QComboBox* dut = List(*dialog, "DutAdapter");
    QCheckBox* embedded = Box(*dialog, "EmbeddedMode");

    // setCurrentIndex() alone does not send activated(), which Qt sends only for a choice by the
    // user. The dialog's handler for the address and embedded mode hangs on that signal, so the
    // tests send it themselves after moving the index.
    dut->setCurrentIndex(dut->count() - 1);
    emit dut->activated(dut->count() - 1);
    EXPECT_TRUE(embedded->isChecked());
    // The empty entry has no address of its own, so the one shown before is kept. It is still
    // needed, because "Update" checks and saves the DUT address in embedded mode too.
    EXPECT_EQ(Edit(*dialog, "DutPhysicalAddress")->text(), "A0:B1:C2:D3:E4:F5");

    dut->setCurrentIndex(0);
    emit dut->activated(0);
    EXPECT_FALSE(embedded->isChecked());
    EXPECT_EQ(Edit(*dialog, "DutPhysicalAddress")->text(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(dut->toolTip(), "eth0");

    // Ticking the box clears the selection to -1 instead of moving to the empty entry. Embedded
    // mode can therefore go with either state of the list, and saving has to handle both.
    QTest::mouseClick(embedded, Qt::LeftButton);
    EXPECT_TRUE(embedded->isChecked());
    EXPECT_EQ(dut->currentIndex(), -1);

    PressUpdate(*dialog);
    // The text after the comparison is evaluated only when the comparison fails, and then at least
    // one message exists, so front() is never called on an empty list.
    EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->DutAdapterName, "");
    // The empty name marks embedded mode while the address of the adapter chosen last is saved
    // with it.
    EXPECT_EQ(saved->DutNIC_Adapter_PhysicalAddress, "00:1A:2B:3C:4D:5E");

    // Reopened: the empty entry and embedded mode, the stored address shown.
    m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    // Installs the new recorder over the fixture's one until the test ends. It is declared before
    // the second dialog, so it is still in place while that dialog is destroyed.
    CScopedMessageBoxes boxes(m_Boxes);
    auto again = Open();
    // After loading, the empty entry itself is selected, not the -1 that ticking the box left in
    // the first dialog. The saved file is the same for both.
    EXPECT_EQ(List(*again, "DutAdapter")->currentIndex(), List(*again, "DutAdapter")->count() - 1);
    EXPECT_TRUE(Box(*again, "EmbeddedMode")->isChecked());
    EXPECT_EQ(Edit(*again, "DutPhysicalAddress")->text(), "00:1A:2B:3C:4D:5E");
}

TEST_F(SetupTest, NetworkPasswordChoicesAndTypingSetTheFlags)
{
    auto dialog = Open();
    QComboBox* password = List(*dialog, "NetworkPassword");
    QCheckBox* enable = Box(*dialog, "EnableEdit");
    QCheckBox* autoGen = Box(*dialog, "AutoGeneration");

    // Auto-generation and editing exclude each other: while the first is ticked the second is
    // cleared and disabled, and unticking makes it available again.
    QTest::mouseClick(autoGen, Qt::LeftButton);
    EXPECT_TRUE(autoGen->isChecked());
    EXPECT_FALSE(enable->isChecked());
    EXPECT_FALSE(enable->isEnabled());
    QTest::mouseClick(autoGen, Qt::LeftButton);
    EXPECT_TRUE(enable->isEnabled());

    // Entry 1 is "usepib", which leaves nothing to decide, so both boxes are cleared and disabled.
    // Going back to entry 0, "random", has to make both usable again.
    password->setCurrentIndex(1);
    emit password->activated(1);
    EXPECT_FALSE(enable->isEnabled() || autoGen->isEnabled() || enable->isChecked() || autoGen->isChecked());

    password->setCurrentIndex(0);
    emit password->activated(0);
    EXPECT_TRUE(autoGen->isEnabled());
    EXPECT_TRUE(enable->isEnabled());
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Normal);

    // Ticked before typing, to show that a pass phrase takes the tick away: auto-generation does
    // not apply to a typed text. The old text is selected first so that the typing replaces
    // "random" and is not added to it.
    autoGen->setChecked(true);
    password->lineEdit()->selectAll();
    QTest::keyClicks(password->lineEdit(), "Shop floor 3");
    EXPECT_FALSE(autoGen->isChecked());
    EXPECT_FALSE(autoGen->isEnabled());
    EXPECT_FALSE(enable->isChecked());
    EXPECT_TRUE(enable->isEnabled());
    EXPECT_EQ(password->currentText(), "Shop floor 3");
    // The hiding of the phrase starts when editing is finished. The signal is sent directly so
    // that the test does not depend on the focus moving in an offscreen window.
    emit password->lineEdit()->editingFinished();
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::PasswordEchoOnEdit);
    password->setCurrentIndex(1);
    emit password->activated(1);
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Normal);
    password->lineEdit()->selectAll();
    // The typed phrase must not have become an entry of the list, where it would stay readable.
    EXPECT_EQ(password->count(), 2);
    // 80 characters are typed and 64 remain, so the limit works by refusing the excess while
    // typing.
    QTest::keyClicks(password->lineEdit(), QString(80, 'x'));
    EXPECT_EQ(password->currentText().size(), 64);
}

TEST_F(SetupTest, TestDefinitionBrowseTakesTheSuitesTypeOrRefusesTheFile)
{
    // One good suite and two well-formed files that are none: the first has another root element,
    // the second has the right root but lacks the OnFail attribute.
    WriteFile(Folder() / "Good.xml", SuiteText("VKT3550", "Kelmin 3550 Adapter"));
    WriteFile(Folder() / "Other.xml", "<?xml version='1.0'?><Something/>");
    WriteFile(Folder() / "NoOnFail.xml", "<?xml version='1.0'?><TestSuite><Name/></TestSuite>");
    auto dialog = Open();
    const QString before = Edit(*dialog, "TestDefinitionFile")->text();

    for (const char* bad : {"Other.xml", "NoOnFail.xml"}) {
        // The answer of the file dialog is queued before the click, because the click handler asks
        // for it at once and does not return to the test in between.
        m_Dialogs->PushAnswer((Folder() / bad).string());
        QTest::mouseClick(Button(*dialog, "TestDefinitionBrowse"), Qt::LeftButton);
        ASSERT_FALSE(m_Boxes->Shown().empty());
        // rfind with position 0 tests for a beginning only. The message may end with a reason,
        // which the test leaves open here.
        EXPECT_EQ(m_Boxes->Shown().back().m_Text.rfind("Selected invalid TestDefinitionFile, Please select the valid file ", 0), 0u) << bad;
        EXPECT_EQ(m_Boxes->Shown().back().m_Caption, "Dyx - Error");
        EXPECT_EQ(Focused(*dialog), "TestDefinitionBrowse");
        // A refused file must leave both the path and the DUT type alone, or the dialog would
        // combine the suite of one device with the type of another.
        EXPECT_EQ(Edit(*dialog, "TestDefinitionFile")->text(), before);
        EXPECT_EQ(List(*dialog, "DutTypeList")->currentText(), "ZEV/PX2480");
    }
    // For the file with the wrong root the message ends after the fixed text, with no reason
    // added.
    EXPECT_EQ(m_Boxes->Shown()[0].m_Text, "Selected invalid TestDefinitionFile, Please select the valid file ");

    m_Dialogs->PushAnswer((Folder() / "Good.xml").string());
    QTest::mouseClick(Button(*dialog, "TestDefinitionBrowse"), Qt::LeftButton);
    EXPECT_EQ(Edit(*dialog, "TestDefinitionFile")->text().toStdString(), (Folder() / "Good.xml").string());
    // The type and the description come from the suite's DeviceType and DeviceDescription
    // elements, so choosing the suite also chooses the DUT.
    EXPECT_EQ(List(*dialog, "DutTypeList")->currentText(), "VKT3550");
    EXPECT_EQ(Edit(*dialog, "DutType")->text(), "Kelmin 3550 Adapter");
    // Two refused files and one accepted make three questions. The file dialog starts in the
    // configuration folder with the pattern as its initial name.
    ASSERT_EQ(m_Dialogs->Count(), 3u);
    EXPECT_EQ(m_Dialogs->Asked()[0].m_Filter, "Test Definition File(*.xml)|*.xml||");
    EXPECT_EQ(m_Dialogs->Asked()[0].m_InitialName, (Folder() / "*.xml").string());

    // Cancel changes nothing; the template's Browse takes its file.
    QTest::mouseClick(Button(*dialog, "TestDefinitionBrowse"), Qt::LeftButton);
    // No answer was queued for this click, which the scripted dialog treats as Cancel.
    EXPECT_EQ(Edit(*dialog, "TestDefinitionFile")->text().toStdString(), (Folder() / "Good.xml").string());
    // This file does not exist. Browsing for the template takes the path as it is, and the
    // template is checked only by "Update".
    m_Dialogs->PushAnswer((Folder() / "Other.prn").string());
    QTest::mouseClick(Button(*dialog, "TemplateBrowse"), Qt::LeftButton);
    EXPECT_EQ(Edit(*dialog, "TemplateFile")->text().toStdString(), (Folder() / "Other.prn").string());
    EXPECT_EQ(m_Dialogs->Asked().back().m_Filter, "Label Template File(*.prn)|*.prn||");
}

TEST_F(SetupTest, ClearSetsFactoryValuesAndKeepsAdaptersAndPrinter)
{
    Store(Stored());
    // Opened without the right to modify: saving is blocked while "Clear" still works, since it
    // changes the controls and not the file.
    auto dialog = Open(false);
    CBasicConfig& d = *dialog;
    EXPECT_FALSE(Button(d, "Update")->isEnabled());
    QTest::mouseClick(Button(d, "Clear"), Qt::LeftButton);
    // The factory address ends in 43 and the stored one in 44, so the reset can be seen.
    EXPECT_EQ(Edit(d, "DutInterimMac")->text(), "02:E3:D7:00:05:43");
    EXPECT_EQ(Number(d, "AvlnJoinTimeout")->text(), "30");
    EXPECT_EQ(Number(d, "AttenuatorCommandDelay")->text(), "10");
    EXPECT_EQ(Edit(d, "VendorName")->text(), "Varrow Kelmin");
    EXPECT_EQ(List(d, "NetworkPassword")->currentText(), "random");
    EXPECT_TRUE(Box(d, "EnableEdit")->isEnabled() && Box(d, "AutoGeneration")->isEnabled());
    EXPECT_FALSE(Box(d, "EnableEdit")->isChecked() || Box(d, "AutoGeneration")->isChecked());
    EXPECT_EQ(List(d, "ComPort")->currentText(), "/dev/ttyS0");  // no "COM1" here: as it was
    EXPECT_EQ(List(d, "DyxType")->currentText(), "CommonDyx");
    // Not the type a fresh machine opens with: there both nodes start as ZEV/PX2480, while "Clear"
    // chooses PX3500VD. The test definition and the description below have to follow that type.
    EXPECT_EQ(List(d, "GnType")->currentText(), "PX3500VD");
    EXPECT_EQ(List(d, "DutTypeList")->currentText(), "PX3500VD");
    EXPECT_EQ(Edit(d, "TestDefinitionFile")->text().toStdString(), (Folder() / "TestDefinition_3500VD.xml").string());
    EXPECT_EQ(Edit(d, "DutType")->text(), "Kelmin 3500VD PLC Adapter");
    EXPECT_EQ(Edit(d, "TemplateFile")->text().toStdString(), (Folder() / "LabelTemplate.prn").string());
    EXPECT_TRUE(Box(d, "DefaultPowerState")->isChecked() && Box(d, "ValidateZeroCross")->isChecked());
    EXPECT_FALSE(Box(d, "SyncGnFwToDut")->isChecked() || Box(d, "ModifyConfig")->isChecked());
    EXPECT_TRUE(Edit(d, "CustomTag1")->text().isEmpty() && Edit(d, "CustomTag2")->text().isEmpty());
    // These depend on the hardware of the station and are not factory values, so the stored
    // selections have to survive.
    EXPECT_EQ(List(d, "GnAdapter")->currentText(), "Realtek PCIe GbE");
    EXPECT_EQ(List(d, "DutAdapter")->currentText(), "Intel(R) PRO/1000");
    EXPECT_EQ(List(d, "Printer")->currentText(), "Office");
}

TEST_F(SetupTest, EnterAndEscapeEndWithoutSavingWhereverTheFocusIs)
{
    Store(Stored());
    const std::string stored = Bytes(ConfigFile());
    // The first four are names of controls in which Enter is pressed. "Escape" names no control
    // but selects the other key, pressed in the vendor field.
    for (const char* focus : {"Update", "DutInterimMac", "NetworkPassword", "AvlnJoinTimeout", "Escape"}) {
        auto dialog = Open();
        QWidget* target = std::string(focus) == "Escape" ? static_cast<QWidget*>(Edit(*dialog, "VendorName"))
                                                         : dialog->findChild<QWidget*>(focus);
        ASSERT_NE(target, nullptr) << focus;
        dialog->activateWindow();
        target->setFocus();
        // The key goes to the widget that really has the focus, which may be an inner part of the
        // control. Without an active window there is none, and the control itself receives the
        // key.
        QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : target;
        QTest::keyClick(receiver, std::string(focus) == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_FALSE(dialog->isVisible()) << focus;
        // Enter ends the dialog like Escape does, even with the focus on "Update". Saving
        // therefore takes a deliberate click, and the file has to stay the same byte for byte.
        EXPECT_EQ(dialog->result(), QDialog::Rejected) << focus;
        EXPECT_EQ(Bytes(ConfigFile()), stored) << focus;
    }
    EXPECT_EQ(m_Boxes->Count(), 0u);
}

// ---- Update -------------------------------------------------------------------------------

TEST_F(SetupTest, SavedFileReadsBackEqualWithUnshownFieldsCarriedOver)
{
    COperationParameters stored = Stored();
    Store(stored);
    auto dialog = Open();
    PressUpdate(*dialog);
    EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    // Saving without a change must reproduce the whole record, including the values that have no
    // control here.
    ExpectSameParameters(*saved, stored);

    // Every control changed: each lands in its own element, the rest stays.
    auto second = Open();
    CBasicConfig& d = *second;
    List(d, "GnAdapter")->setCurrentIndex(0);
    // For the adapters the signal is needed, because the address field is filled by its handler.
    // The port and the printer below do without it, as "Update" takes their current selection.
    emit List(d, "GnAdapter")->activated(0);
    List(d, "DutAdapter")->setCurrentIndex(1);
    emit List(d, "DutAdapter")->activated(1);
    Edit(d, "DutInterimMac")->setText("02:E3:D7:00:05:99");
    Box(d, "DefaultPowerState")->setChecked(true);
    Box(d, "ValidateZeroCross")->setChecked(true);
    Number(d, "AvlnJoinTimeout")->SetText("77");
    Number(d, "AttenuatorCommandDelay")->SetText("33");
    List(d, "ComPort")->setCurrentIndex(0);
    // Both nodes move to VKT3550 together. With different types the stored synchronisation flag
    // would be cleared with a message, and the comparison at the end would fail.
    List(d, "GnType")->setCurrentIndex(List(d, "GnType")->findText("VKT3550"));
    List(d, "DutTypeList")->setEditText("VKT3550");
    Edit(d, "DutType")->setText("Kelmin 3550 Adapter");
    List(d, "Printer")->setCurrentIndex(0);
    Edit(d, "CustomTag1")->setText("Lot 12");
    Edit(d, "CustomTag2")->clear();
    List(d, "DyxType")->setCurrentIndex(1);
    Edit(d, "VendorName")->setText("Feed");
    Box(d, "ModifyConfig")->setChecked(false);
    List(d, "NetworkPassword")->setCurrentIndex(0);
    emit List(d, "NetworkPassword")->activated(0);
    // The click comes after "random" is chosen, because that choice is what makes the box usable.
    // It leads to the flags 0 and 1 expected below.
    QTest::mouseClick(Box(d, "AutoGeneration"), Qt::LeftButton);
    PressUpdate(d);
    EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
    saved = ReadBack();
    ASSERT_TRUE(saved);
    // Starts from the stored record and changes just what was edited. A value that moves without
    // being listed here, or that lands in the wrong element, makes the comparison fail.
    COperationParameters expected = Stored();
    expected.GoldenNodeAdapterName = "eth0";
    expected.GoldenNodeNIC_Adapter_PhysicalAddress = "00:1A:2B:3C:4D:5E";
    expected.DutAdapterName = "Realtek PCIe GbE";
    expected.DutNIC_Adapter_PhysicalAddress = "02:11:22:33:44:55";
    expected.DutIntermMacAddr = "02:E3:D7:00:05:99";
    expected.DutDefaultPowerState = "ON";
    expected.ValidatePowerLineZeroCross = 1;
    expected.AVLNJoinTimeout = 77;
    expected.AttenuatorCommandDelay = 33;
    expected.AttenuatorComPort = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";
    expected.GoldenNodeDeviceType = "VKT3550";
    expected.DutDeviceType = "VKT3550";
    expected.DutDeviceDescription = "Kelmin 3550 Adapter";
    expected.LabelPrinting = std::make_unique<CLabelPrinting>("DutLabel", (Folder() / "Label.prn").string(), "Lot 12", "");
    expected.DyxHardwareType = "3500 Dyx";
    expected.ACSDeviceManufacturingFileName = "Feed";
    expected.ModifyDyxConfig = 0;
    expected.NetworkPassword = std::make_unique<CNetworkPassword>(0, 1, "random");
    ExpectSameParameters(*saved, expected);
}

TEST_F(SetupTest, RunModallyItEndsAfterASuccessfulUpdateOrOnClose)
{
    Store(Stored());
    // Registered before exec(), which does not return until the dialog has ended. The action runs
    // inside its event loop and must end the dialog, or the test would hang.
    WhenModalOpens<CBasicConfig>([](CBasicConfig* d) { QTest::mouseClick(Button(*d, "Update"), Qt::LeftButton); });
    CBasicConfig saving(true, m_Lists);
    EXPECT_EQ(saving.exec(), QDialog::Accepted);
    EXPECT_EQ(m_Boxes->Count(), 0u);

    const std::string bytes = Bytes(ConfigFile());
    WhenModalOpens<CBasicConfig>([](CBasicConfig* d) {
        // An edit is made before closing, so that an unwanted save would change the bytes of the
        // file.
        Edit(*d, "VendorName")->setText("Changed");
        QTest::mouseClick(Button(*d, "Close"), Qt::LeftButton);
    });
    CBasicConfig closing(true, m_Lists);
    EXPECT_EQ(closing.exec(), QDialog::Rejected);
    EXPECT_EQ(Bytes(ConfigFile()), bytes);
}

TEST_F(SetupTest, PathsToMissingFilesAreWrittenBackWithTheDefaults)
{
    COperationParameters stored = Stored();
    // Three ways in which a path can be unusable: the file is missing, the path is empty, and even
    // the folder does not exist. Each is replaced by the default name in the configuration folder
    // without a message.
    stored.MacDbFilePath = (Folder() / "gone.db").string();
    stored.UpdateLibrary = "";
    stored.LogFile = "/nowhere/TestResultLog.xml";
    Store(stored);
    auto dialog = Open();
    PressUpdate(*dialog);
    EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->MacDbFilePath, (Folder() / "MacDB.db").string());
    EXPECT_EQ(saved->UpdateLibrary, (Folder() / "Updates.xml").string());
    EXPECT_EQ(saved->LogFile, (Folder() / "TestResultLog.xml").string());
    // Only the path is written. The file it names is not created by saving the configuration.
    EXPECT_FALSE(fs::exists(Folder() / "MacDB.db"));
}

TEST_F(SetupTest, SynchronisationAcrossTypesAndAWeakGoldenNodeAreToldAndStillWritten)
{
    COperationParameters stored = Stored();
    // PX3500 and VKT3550 differ, so the stored synchronisation is not possible, and this Golden
    // Node also cannot drive this DUT at its full rate. That gives two messages, in this order.
    stored.GoldenNodeDeviceType = "PX3500";
    stored.DutDeviceType = "VKT3550";
    stored.SynchronizeGnFwToDut = 1;
    Store(stored);
    auto dialog = Open();
    PressUpdate(*dialog);
    auto shown = m_Boxes->Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].m_Text, "Firmware synchronization is not allowed between different node types.");
    EXPECT_EQ(shown[0].m_Caption, "Dyx - Error");
    EXPECT_EQ(shown[0].m_Icon, MessageIcon::Error);
    EXPECT_EQ(shown[1].m_Text, "Cannot test selected DUT to its full PHY rate potential with selected GN.");
    EXPECT_EQ(shown[1].m_Caption, "Warning");
    EXPECT_EQ(shown[1].m_Icon, MessageIcon::Warning);
    // The first message looks like a refusal by its caption and icon, but the save goes on: the
    // flag is cleared in the dialog and in the file, and both types are saved as chosen.
    EXPECT_FALSE(Box(*dialog, "SyncGnFwToDut")->isChecked());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->SynchronizeGnFwToDut, 0u);
    EXPECT_EQ(saved->GoldenNodeDeviceType, "PX3500");
    EXPECT_EQ(saved->DutDeviceType, "VKT3550");
}

TEST_F(SetupTest, AFolderThatCannotBeWrittenKeepsTheDialogOpenAndCreatesNothing)
{
    // A fresh machine: nothing stored, the operator fills what the checks need.
    WriteFile(Folder() / "LabelTemplate.prn", "^XA^XZ");
    auto dialog = Open();
    // These entries are the least a fresh machine needs: the Golden Node adapter with its address,
    // embedded mode in place of a DUT adapter, an interim address and a printer. The rest comes
    // from the built-in values. The default test definition file is not created here, and the save
    // succeeds all the same.
    List(*dialog, "GnAdapter")->setCurrentIndex(0);
    emit List(*dialog, "GnAdapter")->activated(0);
    QTest::mouseClick(Box(*dialog, "EmbeddedMode"), Qt::LeftButton);
    Edit(*dialog, "DutInterimMac")->setText("02:E3:D7:00:05:43");
    List(*dialog, "Printer")->setCurrentIndex(0);
    // The folder is listed before and after the failed save, so a partly written or temporary file
    // left behind would be noticed.
    std::vector<fs::path> before;
    for (const auto& entry : fs::directory_iterator(Folder()))
        before.push_back(entry.path());
    {
        // The folder is read-only just for this block and becomes writable when the object is
        // destroyed, which the second save needs.
        CReadOnlyFolder readOnly(Folder());
        PressUpdate(*dialog);
    }
    EXPECT_EQ(ShownTexts(), std::vector<std::string>{"Failed to generate Configuration.xml file"});
    EXPECT_EQ(m_Boxes->Shown()[0].m_Caption, "Dyx - Error");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    std::vector<fs::path> after;
    for (const auto& entry : fs::directory_iterator(Folder()))
        after.push_back(entry.path());
    EXPECT_EQ(after, before);

    // Writable again: the same entries save.
    PressUpdate(*dialog);
    // Still the one message of the failed attempt: the second save adds none, and the operator did
    // not have to enter anything again.
    EXPECT_EQ(m_Boxes->Count(), 1u);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GoldenNodeAdapterName, "eth0");
    EXPECT_EQ(saved->DutAdapterName, "");
    EXPECT_EQ(saved->DutDeviceType, "ZEV/PX2480");
    EXPECT_EQ(saved->Version, kConfigurationVersion);
    EXPECT_EQ(saved->AttenuatorComPort, "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
}

TEST_F(SetupTest, WithoutPortsTheStoredPortStaysInTheFile)
{
    COperationParameters stored = Stored();
    stored.SynchronizeGnFwToDut = 0;
    stored.AttenuatorComPort = "/dev/ttyUSB7";
    Store(stored);
    {
        // The first dialog shows the marked port while other ports are listed. It is gone before
        // the list is emptied, so the second one is opened with no ports at all.
        auto dialog = Open();
        EXPECT_EQ(List(*dialog, "ComPort")->currentText(), "/dev/ttyUSB7 (not found now)");
    }
    m_Lists->m_Ports.clear();
    auto dialog = Open();
    PressUpdate(*dialog);
    EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    // The file keeps the plain name: the addition "(not found now)" is for display and must not be
    // saved.
    EXPECT_EQ(saved->AttenuatorComPort, "/dev/ttyUSB7");
}

TEST_F(SetupTest, UnlistedConfiguredValuesAreShownMarkedAndUpdateKeepsThem)
{
    struct Case {
        const char* m_Name;
        const char* m_List;
        std::function<void(COperationParameters&)> m_Configure;
        const char* m_Shown;
        // The address field the adapter cases show: the stored one.
        const char* m_AddressField;
        const char* m_Address;
        // What "Update" warns of; none: it says nothing.
        const char* m_Warning = nullptr;
    };
    const std::vector<Case> cases{
        {"a pseudo-terminal port gone", "ComPort",
         [](COperationParameters& p) { p.AttenuatorComPort = "/dev/pts/4095"; }, "/dev/pts/4095 (not found now)",
         nullptr, nullptr},
        {"a USB port unplugged", "ComPort",
         [](COperationParameters& p) { p.AttenuatorComPort = "/dev/serial/by-id/usb-FTDI_FT232R_B2-if00-port0"; },
         "/dev/serial/by-id/usb-FTDI_FT232R_B2-if00-port0 (not found now)", nullptr, nullptr},
        {"a Golden Node adapter not plugged in", "GnAdapter",
         [](COperationParameters& p) {
             p.GoldenNodeAdapterName = "USB Ethernet";
             p.GoldenNodeNIC_Adapter_PhysicalAddress = "02:AA:BB:CC:DD:EE";
         },
         "USB Ethernet (not found now)", "GnPhysicalAddress", "02:AA:BB:CC:DD:EE"},
        {"a DUT adapter not plugged in", "DutAdapter",
         [](COperationParameters& p) {
             p.DutAdapterName = "enx0011";
             p.DutNIC_Adapter_PhysicalAddress = "02:11:11:11:11:11";
         },
         "enx0011 (not found now)", "DutPhysicalAddress", "02:11:11:11:11:11"},
        {"a label queue not there", "Printer",
         [](COperationParameters& p) { p.LabelPrinting->PrinterName = "DutLabel-Line2"; },
         "DutLabel-Line2 (not found now)", nullptr, nullptr,
         "The label printer \"DutLabel-Line2\" is not found now: START refuses a cycle that prints a label until it "
         "is there."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // A new recorder for each case, so that the messages of one do not count for the next.
        // m_Boxes is replaced as well because ShownTexts() reads it.
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes boxes(m_Boxes);
        COperationParameters stored = Stored();
        // Switched off so that the messages compared below concern the missing device alone.
        stored.SynchronizeGnFwToDut = 0;
        c.m_Configure(stored);
        Store(stored);

        auto dialog = Open();
        QComboBox* list = List(*dialog, c.m_List);
        EXPECT_EQ(list->currentText().toStdString(), c.m_Shown);
        EXPECT_NE(list->itemData(list->currentIndex(), Qt::ToolTipRole).toString().toStdString().find(
                      "was not found on this station now"),
                  std::string::npos);
        if (c.m_AddressField) {
            // The adapter is not there to supply its address, so the stored one has to be shown,
            // or the save would lose it.
            EXPECT_EQ(Edit(*dialog, c.m_AddressField)->text().toStdString(), c.m_Address);
        }
        // A DUT adapter that is not found is not the same as none: embedded mode follows only from
        // an empty stored name.
        EXPECT_FALSE(Box(*dialog, "EmbeddedMode")->isChecked());
        SaveScreenshot(*dialog, std::string("setup-unlisted-") + c.m_List);
        // A queue not there is saved with a warning: START then refuses a cycle that prints.
        const std::vector<std::string> warned =
            c.m_Warning ? std::vector<std::string>{c.m_Warning} : std::vector<std::string>{};
        PressUpdate(*dialog);
        EXPECT_EQ(ShownTexts(), warned);
        if (c.m_Warning) {
            EXPECT_EQ(m_Boxes->Shown()[0].m_Caption, "Warning");
            EXPECT_EQ(m_Boxes->Shown()[0].m_Icon, MessageIcon::Warning);
            SaveScreenshotWithBox(*dialog, m_Boxes->Shown()[0], "setup-queue-not-found-warning");
        }
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        auto saved = ReadBack();
        ASSERT_TRUE(saved);
        // What is shown carries the marking but what is saved must equal the stored record, so
        // opening and saving on a station with a device unplugged changes nothing.
        ExpectSameParameters(*saved, stored);

        // Another entry chosen and the marked one chosen again: the configured value is back.
        auto again = Open();
        QComboBox* second = List(*again, c.m_List);
        // The index is remembered because the marked entry has to stay in the list after another
        // one is chosen. For an adapter, the first choice replaces the address and the second has
        // to bring the stored one back.
        const int marked = second->currentIndex();
        second->setCurrentIndex(0);
        emit second->activated(0);
        second->setCurrentIndex(marked);
        emit second->activated(marked);
        if (c.m_AddressField) {
            EXPECT_EQ(Edit(*again, c.m_AddressField)->text().toStdString(), c.m_Address);
        }
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        // Covers the second dialog's "Update" with a recorder of its own, so the warning is again
        // expected exactly as in the first pass.
        CScopedMessageBoxes againBoxes(m_Boxes);
        PressUpdate(*again);
        EXPECT_EQ(ShownTexts(), warned);
        saved = ReadBack();
        ASSERT_TRUE(saved);
        ExpectSameParameters(*saved, stored);
    }
}

TEST_F(SetupTest, ChoosingAListedEntryReplacesAnUnlistedValue)
{
    COperationParameters stored = Stored();
    stored.SynchronizeGnFwToDut = 0;
    stored.AttenuatorComPort = "/dev/pts/4095";
    Store(stored);
    auto dialog = Open();
    // The unlisted port is added behind the listed ones, so the positions of the real ports do not
    // shift.
    EXPECT_EQ(Items(List(*dialog, "ComPort")), (QStringList{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                                                             "/dev/ttyS0", "/dev/pts/4095 (not found now)"}));
    List(*dialog, "ComPort")->setCurrentIndex(1);
    PressUpdate(*dialog);
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->AttenuatorComPort, "/dev/ttyS0");
}

TEST_F(SetupTest, RefusalsNameTheFieldAndLeaveTheFileAsItWas)
{
    struct Case {
        const char* m_Name;
        // Spoils one control of a dialog that would otherwise save, so the one message can be
        // traced to it.
        std::function<void(CBasicConfig&)> m_Break;
        std::string m_Message;
        const char* m_Focus;  // null: the focus is not moved from the button
        const char* m_Screenshot = nullptr;
    };
    const std::string folder = Folder().string();
    const std::vector<Case> cases{
        {"no GN adapter", [](CBasicConfig& d) { List(d, "GnAdapter")->setCurrentIndex(-1); },
         "Select an adapter for Golden Node ", "GnAdapter"},
        {"GN address no MAC", [](CBasicConfig& d) { Edit(d, "GnPhysicalAddress")->setText("02:11:22"); },
         "The GN Network Adapter Physical Address \"02:11:22\" is not a valid MAC address. Please select the Golden "
         "Node's network adapter again.",
         "GnAdapter"},
        {"no GN type", [](CBasicConfig& d) { List(d, "GnType")->setCurrentIndex(-1); },
         "Please select a Device typde for Golden Node ", "GnType"},
        {"no DUT adapter",
         [](CBasicConfig& d) {
             // Both are needed: without a selection the dialog would still accept embedded mode,
             // so its box has to be clear as well.
             List(d, "DutAdapter")->setCurrentIndex(-1);
             Box(d, "EmbeddedMode")->setChecked(false);
         },
         "Select an adapter for DUT Node ", "DutAdapter"},
        {"DUT address no MAC",
         [](CBasicConfig& d) {
             // Embedded mode excuses a missing adapter but not a bad address. The separators here
             // are dashes, and the address check accepts only the form with colons.
             Box(d, "EmbeddedMode")->setChecked(true);
             Edit(d, "DutPhysicalAddress")->setText("A0-B1-C2-D3-E4-F5");
         },
         "The DUT Network Adapter Physical Address \"A0-B1-C2-D3-E4-F5\" is not a valid MAC address. Please select "
         "the DUT's network adapter again.",
         "DutAdapter"},
        {"interim empty", [](CBasicConfig& d) { Edit(d, "DutInterimMac")->clear(); },
         "Please provide DUT Interim MAC address", "DutInterimMac"},
        {"interim without colons", [](CBasicConfig& d) { Edit(d, "DutInterimMac")->setText("02E3D7000544"); },
         "Invalid MAC address is given, Please provide a valid DUT Interim MAC address", "DutInterimMac"},
        {"interim with dashes", [](CBasicConfig& d) { Edit(d, "DutInterimMac")->setText("02-E3-D7-00-05-44"); },
         "Invalid separator is given, please provide valid seperator(:)", "DutInterimMac"},
        {"interim reserved", [](CBasicConfig& d) { Edit(d, "DutInterimMac")->setText("02:e3:d7:00:00:03"); },
         "Reserved MAC address (02:e3:d7:00:00:03) is supplied. Please provide non-default values", "DutInterimMac"},
        {"DUT type unknown", [](CBasicConfig& d) { List(d, "DutTypeList")->setEditText("XYZ"); },
         "Select a device type for DUT Node ", nullptr},
        {"COM port empty",
         [](CBasicConfig& d) {
             // The list has no empty entry by itself, so one is added to produce an empty port
             // that is nevertheless selected.
             List(d, "ComPort")->addItem("");
             List(d, "ComPort")->setCurrentIndex(List(d, "ComPort")->count() - 1);
         },
         "Please select a valid attenuator COM port.", "ComPort"},
        {"no printer", [](CBasicConfig& d) { List(d, "Printer")->setCurrentIndex(-1); },
         "Please provide printer name.", "Printer"},
        {"template empty", [](CBasicConfig& d) { Edit(d, "TemplateFile")->clear(); },
         "Please select the Printer Label Template File. ", "TemplateFile"},
        {"template missing",
         [folder](CBasicConfig& d) { Edit(d, "TemplateFile")->setText(QString::fromStdString(folder + "/None.prn")); },
         "File does not exist, Please select the valid Printer Label Template File. ", "TemplateFile"},
        // Templates the printing module would not load: nothing is saved.
        {"template an empty file",
         [folder](CBasicConfig& d) {
             // The file exists, so the check for a missing file passes and the content has to be
             // examined.
             WriteFile(folder + "/empty.prn", "");
             Edit(d, "TemplateFile")->setText(QString::fromStdString(folder + "/empty.prn"));
         },
         "Print Template File \"" + folder + "/empty.prn\" is empty. Please select the valid Printer Label Template "
         "File. ",
         "TemplateFile", "setup-refuses-empty-template"},
        {"template a folder",
         [folder](CBasicConfig& d) {
             // A folder passes a plain test for existence too. It is found out by trying to read
             // it, and the system's reason becomes part of the message.
             fs::create_directories(folder + "/Labels.prn");
             Edit(d, "TemplateFile")->setText(QString::fromStdString(folder + "/Labels.prn"));
         },
         "Print Template File \"" + folder + "/Labels.prn\" cannot be read: Is a directory. Please select the valid "
         "Printer Label Template File. ",
         "TemplateFile"},
        {"no hardware type", [](CBasicConfig& d) { List(d, "DyxType")->setCurrentIndex(-1); },
         "Please select the Dyx Hardware type", "DyxType"},
        {"test definition empty", [](CBasicConfig& d) { Edit(d, "TestDefinitionFile")->clear(); },
         "Please select the Test Definition file", "TestDefinitionBrowse"},
        {"vendor empty", [](CBasicConfig& d) { Edit(d, "VendorName")->clear(); }, "Please provide a vendor name",
         "VendorName"},
        {"password empty", [](CBasicConfig& d) { List(d, "NetworkPassword")->setEditText(""); },
         "Please provide a Network Password", "NetworkPassword"},
    };
    COperationParameters stored = Stored();
    // Switched off so that changing a node type cannot add the message about synchronisation to
    // the one expected.
    stored.SynchronizeGnFwToDut = 0;
    Store(stored);
    const std::string bytes = Bytes(ConfigFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        CScopedMessageBoxes boxes(m_Boxes);
        auto dialog = Open();
        c.m_Break(*dialog);
        PressUpdate(*dialog);
        auto shown = m_Boxes->Shown();
        // Exactly one message: the checks stop at the first failure and do not go on to the next.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].m_Text, c.m_Message);
        EXPECT_EQ(shown[0].m_Caption, "Dyx - Error");
        EXPECT_EQ(shown[0].m_Icon, MessageIcon::Error);
        // For the unknown DUT type the list at fault is hidden and cannot take the focus, so it
        // stays on the button that was clicked.
        EXPECT_EQ(Focused(*dialog), c.m_Focus ? c.m_Focus : "Update");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(Bytes(ConfigFile()), bytes);
        if (c.m_Screenshot)
            SaveScreenshotWithBox(*dialog, shown[0], c.m_Screenshot);
    }
}

// "Update" writes the hardware type the operator chose or the file held: none stays none, a
// type the list does not know stays as it is.
TEST_F(SetupTest, TheHardwareTypeIsWrittenAsTheFileHeldItUnlessChosen)
{
    struct Case {
        const char* m_Name;
        const char* m_Stored;
        // The entry the operator chooses after the dialog opened showing m_Shown; negative: none.
        int m_Chosen;
        const char* m_Shown;
        const char* m_Saved;
    };
    const std::vector<Case> cases{
        {"none stays none", "", -1, "", ""},
        {"none, then one chosen", "", 1, "", "3500 Dyx"},
        {"a listed one", "2480 Dyx", -1, "2480 Dyx", "2480 Dyx"},
        {"one the list does not know", "4000 Dyx", -1, "4000 Dyx", "4000 Dyx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        COperationParameters stored = Stored();
        stored.SynchronizeGnFwToDut = 0;
        stored.DyxHardwareType = c.m_Stored;
        Store(stored);
        auto dialog = Open();
        QComboBox* list = List(*dialog, "DyxType");
        // A stored empty type is shown as empty. This differs from a fresh machine without a file,
        // where the list starts on "CommonDyx".
        EXPECT_EQ(list->currentText().toStdString(), c.m_Shown);
        if (c.m_Chosen >= 0) {
            // Index 1 is "3500 Dyx", the second of the three entries.
            list->setCurrentIndex(c.m_Chosen);
            emit list->activated(c.m_Chosen);
        }
        PressUpdate(*dialog);
        EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
        auto saved = ReadBack();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->DyxHardwareType, c.m_Saved);
        // The stored record is brought to the expected type and then compared as a whole, so the
        // save must not have changed anything else.
        stored.DyxHardwareType = c.m_Saved;
        ExpectSameParameters(*saved, stored);
    }
}

// A configured port that the list leaves out but that is a character device now (the
// pseudo-terminal of a board emulator, a port of a driver the list does not know) is found.
TEST_F(SetupTest, AConfiguredPortThatIsACharacterDeviceIsFound)
{
    // Creates a pseudo-terminal whose other end serves as the port. O_NOCTTY keeps it from
    // becoming the controlling terminal of the test. The descriptor has to stay open through the
    // loop, because the port disappears when it is closed.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname() returns a buffer that later calls overwrite, so the name is copied.
    const std::string pts = ::ptsname(master);
    // "/dev/null" is a character device on every Linux station and missing from the port list, so
    // it covers a device that is no terminal.
    for (const std::string& port : {pts, std::string("/dev/null")}) {
        SCOPED_TRACE(port);
        COperationParameters stored = Stored();
        stored.SynchronizeGnFwToDut = 0;
        stored.AttenuatorComPort = port;
        Store(stored);
        auto dialog = Open();
        QComboBox* ports = List(*dialog, "ComPort");
        EXPECT_EQ(ports->currentText().toStdString(), port);
        // The tool tip is what marks a value that was not found, so a port that was found must
        // have none, and its text is shown without the addition.
        EXPECT_FALSE(ports->itemData(ports->currentIndex(), Qt::ToolTipRole).isValid());
        if (port == pts)
            SaveScreenshot(*dialog, "setup-pseudo-terminal-found");
        PressUpdate(*dialog);
        EXPECT_EQ(m_Boxes->Count(), 0u) << ShownTexts().front();
        auto saved = ReadBack();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->AttenuatorComPort, port);
    }
    ::close(master);
}

TEST_F(SetupTest, AStoredAddressThatIsNoMacIsNamedAndMendedByChoosingAnAdapter)
{
    COperationParameters stored = Stored();
    stored.SynchronizeGnFwToDut = 0;
    // The empty name opens the dialog in embedded mode, where no adapter is selected that could
    // supply a proper address.
    stored.DutAdapterName = "";
    stored.DutNIC_Adapter_PhysicalAddress = "not a MAC";
    Store(stored);
    auto dialog = Open();
    EXPECT_TRUE(Box(*dialog, "EmbeddedMode")->isChecked());
    EXPECT_EQ(Edit(*dialog, "DutPhysicalAddress")->text(), "not a MAC");
    PressUpdate(*dialog);
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_NE(m_Boxes->Shown()[0].m_Text.find("DUT Network Adapter Physical Address \"not a MAC\""), std::string::npos);

    QComboBox* dut = List(*dialog, "DutAdapter");
    // Choosing the Intel adapter fills in its address, and returning to the empty entry keeps it.
    // In this way the address is mended while the DUT stays in embedded mode.
    dut->setCurrentIndex(2);
    emit dut->activated(2);
    dut->setCurrentIndex(dut->count() - 1);
    emit dut->activated(dut->count() - 1);
    PressUpdate(*dialog);
    // The count is still that of the first attempt, so the second "Update" was accepted without a
    // message.
    EXPECT_EQ(m_Boxes->Count(), 1u);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    auto saved = ReadBack();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->DutAdapterName, "");
    EXPECT_EQ(saved->DutNIC_Adapter_PhysicalAddress, "A0:B1:C2:D3:E4:F5");
}

}  // namespace
