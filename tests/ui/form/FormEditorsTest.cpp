// The main form's editors as the operator opens them from the Configuration menu: the
// station's own dialogs, run modally and driven through their named controls, with the fake
// executive on a fake clock. What the form does after each one closes: a built MAC database
// resets the executive's database module, a new label template reaches its printing module,
// a saved catalogue refills both package lists.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/ui/editors/BasicConfig.h"
#include "Dyx/ui/editors/StationEditors.h"
#include "Dyx/ui/editors/UpdateEditor.h"
#include "Dyx/ui/macdb/DBBuilder.h"
#include "Dyx/ui/macdb/DBBuilderFiles.h"
#include "Dyx/ui/macdb/DBView2.h"
#include "platform/dialogs/FileDialogs.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;
using uitest::CWhenModal;
namespace fs = std::filesystem;

// The form with an executive whose cycle has ended, and the file dialogs scripted. The
// station's files are as `prepare` leaves them when the form starts.
struct CEditorsBench {
    explicit CEditorsBench(const std::function<void(CFormStation&)>& prepare = {})
        : prepared(Prepare(station, prepare))
    {
        bench.Click("RunTests");
        bench.Click("Start");
        bench.PostFromThread([&] { bench.executive->Notify(6); });
        EXPECT_EQ(bench.Start()->text(), "START");
        bench.executive->ClearCalls();
    }

    // Chooses the frame's menu command; the editor's modal loop runs inside.
    void Command(const char* name) const
    {
        QAction* action = bench.frame->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    static bool Prepare(CFormStation& files, const std::function<void(CFormStation&)>& prepare)
    {
        if (prepare)
            prepare(files);
        return true;
    }
    long Calls(const std::string& call) const
    {
        const auto calls = bench.executive->Calls();
        return std::count(calls.begin(), calls.end(), call);
    }

    CFormStation station;
    bool prepared;
    CFormBench bench;
    std::shared_ptr<CScriptedFileDialogs> dialogs = std::make_shared<CScriptedFileDialogs>();
    CScopedFileDialogs scopedDialogs{dialogs};
};

template <class T>
T* Child(QWidget& window, const char* name)
{
    T* widget = window.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void Click(QWidget& window, const char* name)
{
    if (auto* button = Child<QAbstractButton>(window, name))
        QTest::mouseClick(button, Qt::LeftButton);
}

std::string FileText(const fs::path& path) { return dbbuilder::ReadTextFile(path).value_or("<none>"); }

// ---- VI Vuroruv ------------------------------------------------------------------------------

struct BuilderCase {
    const char* name;
    // The station's files before the form starts.
    std::function<void(CFormStation&)> prepare;
    // In the open builder, before Close.
    std::function<void(CDBBuilder&, CFormBench&)> act;
    long resets;
    // The records of MacDB.db afterwards; negative: the file as the station wrote it.
    int records;
    // The replace question, and the report of a NextMACAddr.txt that could not be written.
    std::size_t boxes;
};

void BuildTwo(CDBBuilder& builder, CFormBench& bench, MessageAnswer replace)
{
    Child<QAbstractSpinBox>(builder, "DeviceCount")->findChild<QLineEdit*>()->setText("2");
    // The station's MacDB.db holds a record: the builder asks before it replaces it.
    bench.boxes->PushAnswer(replace);
    CWhenModal<DBView2> view([](DBView2* shown) { shown->accept(); });
    Click(builder, "BuildAndView");
}

TEST(FormEditors, ABuildInTheBuilderResetsTheDatabaseModule)
{
    const std::vector<BuilderCase> cases = {
        {"Built", {}, [](CDBBuilder& b, CFormBench& bench) { BuildTwo(b, bench, MessageAnswer::Ok); }, 1, 2, 1},
        {"ReplaceCancelled", {}, [](CDBBuilder& b, CFormBench& bench) { BuildTwo(b, bench, MessageAnswer::Cancel); },
         0, -1, 1},
        {"OpenedAndClosed", {}, [](CDBBuilder&, CFormBench&) {}, 0, -1, 0},
        // The database is written but NextMACAddr.txt is not: the next free address stays
        // where it was, and still the database must be read afresh.
        {"NextMacAddrUnwritable",
         [](CFormStation& s) {
             fs::remove(s.Path("NextMACAddr.txt"));
             fs::create_directories(s.Path("NextMACAddr.txt") + "/in the way");
         },
         [](CDBBuilder& b, CFormBench& bench) {
             Child<QLineEdit>(b, "StartAddress")->setText("02E3D7000450");
             BuildTwo(b, bench, MessageAnswer::Ok);
         },
         1, 2, 2},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CEditorsBench e([&](CFormStation& station) {
            station.Write(kLineKeyFileName, "line-key-of-the-form-editor-test");
            fs::permissions(station.Path(kLineKeyFileName), fs::perms::owner_read | fs::perms::owner_write);
            station.Write("NextMACAddr.txt", "02E3D7000450\r\n" + station.Path("MacDB.db"));
            if (c.prepare)
                c.prepare(station);
        });
        const std::string database = e.station.Path("MacDB.db");
        const std::string stored = FileText(database);

        int opened = 0;
        {
            CWhenModal<CDBBuilder> run([&](CDBBuilder* builder) {
                ++opened;
                // Without a readable NextMACAddr.txt the builder names no database.
                if (Child<QLineEdit>(*builder, "DatabasePath")->text().isEmpty())
                    Child<QLineEdit>(*builder, "DatabasePath")->setText(QString::fromStdString(database));
                c.act(*builder, e.bench);
                if (std::string(c.name) == "Built")
                    uitest::SaveScreenshot(*builder, "form-editors-builder-built");
                Click(*builder, "Close");
            });
            e.Command("ViVuroruv");
        }
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(e.Calls("reset database"), c.resets);
        EXPECT_EQ(e.bench.boxes->Count(), c.boxes) << ::testing::PrintToString(e.bench.BoxTexts());
        const std::string text = FileText(database);
        if (c.records < 0)
            EXPECT_EQ(text, stored);
        else
            EXPECT_EQ(dbbuilder::CountMacDbRecords(text).m_Records, static_cast<std::uint64_t>(c.records)) << text;
    }
}

// ---- Dyx Setup -------------------------------------------------------------------------------

// The station's two adapters, its attenuator port and its label printer.
class CStationLists final : public ISetupLists {
public:
    bool ListAdapters(std::vector<platform::CaptureDeviceInfo>& adapters, std::string&) override
    {
        adapters = {{"veth-gn", "", {0x02, 0x10, 0x00, 0x00, 0x00, 0x01}, false},
                    {"veth-dut", "", {0x02, 0x10, 0x00, 0x00, 0x00, 0x02}, false}};
        return true;
    }
    std::vector<std::string> ListSerialPorts() override { return {"/dev/ttyS0"}; }
    bool ListPrinters(std::vector<std::string>& names, std::string&) override
    {
        names = {"DutLabel"};
        return true;
    }
};

// A dialog that a refused "Update" left open is closed once the events posted so far have
// been handled: a successful one has ended the dialog by then.
void CloseIfStillOpen(QDialog& dialog)
{
    QTimer::singleShot(0, &dialog, [&dialog] {
        if (dialog.isVisible())
            dialog.reject();
    });
}

struct SetupCase {
    const char* name;
    // In the open dialog; then it is closed with `button`.
    std::function<void(CBasicConfig&, CEditorsBench&)> act;
    const char* button;
    const char* reloaded;  // the template the printing module loads again; null: none
    const char* savedTemplate;
    const char* savedVendor;
    // The printing module refuses the new template with this message; null: it takes it.
    const char* refused = nullptr;
};

TEST(FormEditors, ANewLabelTemplateSavedInSetupReachesThePrintingModule)
{
    const auto browseOther = [](CBasicConfig& d, CEditorsBench& e) {
        e.dialogs->PushAnswer(e.station.Path("Other.prn"));
        Click(d, "TemplateBrowse");
    };
    const std::vector<SetupCase> cases = {
        {"NewTemplateSaved", browseOther, "Update", "Other.prn", "Other.prn", "Varrow Kelmin"},
        {"SavedWithTheSameTemplate",
         [](CBasicConfig& d, CEditorsBench&) { Child<QLineEdit>(d, "VendorName")->setText("Line 7 vendor"); },
         "Update", nullptr, "Label.prn", "Line 7 vendor"},
        {"NewTemplateNotSaved", browseOther, "Close", nullptr, "Label.prn", "Varrow Kelmin"},
        {"NewTemplateRefused", browseOther, "Update", "Other.prn", "Other.prn", "Varrow Kelmin",
         "Print Template File \"Other.prn\" is empty; the label template \"Label.prn\" stays in use"},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A station whose setup saves as it stands: its adapters, port and printer listed.
        CEditorsBench e([](CFormStation& station) {
            station.Write("Label.prn", "^XA^FDlabel^FS^XZ");
            station.Write("Other.prn", "^XA^FDother^FS^XZ");
            station.params.GoldenNodeAdapterName = "veth-gn";
            station.params.GoldenNodeNIC_Adapter_PhysicalAddress = "02:10:00:00:00:01";
            station.params.DutAdapterName = "veth-dut";
            station.params.DutNIC_Adapter_PhysicalAddress = "02:10:00:00:00:02";
            station.params.AttenuatorComPort = "/dev/ttyS0";
            station.params.DyxHardwareType = "2480 Dyx";
            station.params.ACSDeviceManufacturingFileName = "Varrow Kelmin";
            station.params.LabelPrinting =
                std::make_unique<CLabelPrinting>("DutLabel", station.Path("Label.prn"), "", "");
            station.WriteConfiguration();
        });
        const CFormStation& station = e.station;
        e.bench.form->SetStationEditors(MakeStationEditors(std::make_shared<CStationLists>()));
        if (c.refused)
            e.bench.executive->templateLoad.Fail(DyxCode::State, c.refused);

        int opened = 0;
        {
            CWhenModal<CBasicConfig> run([&](CBasicConfig* dialog) {
                ++opened;
                EXPECT_TRUE(Child<QPushButton>(*dialog, "Update")->isEnabled()) << "the bench's user is an administrator";
                c.act(*dialog, e);
                if (std::string(c.name) == "NewTemplateSaved")
                    uitest::SaveScreenshot(*dialog, "form-editors-setup-new-template");
                Click(*dialog, c.button);
                CloseIfStillOpen(*dialog);
            });
            e.Command("DyxSetup");
        }
        EXPECT_EQ(opened, 1);
        // A refused template is told at once, as the module words it; a taken one is not.
        EXPECT_EQ(e.bench.BoxTexts(), c.refused ? std::vector<std::string>{c.refused} : std::vector<std::string>{});
        if (c.refused) {
            EXPECT_EQ(e.bench.boxes->Shown()[0].m_Caption, "Dyx - Error");
        }
        std::vector<std::string> expected;
        if (c.reloaded)
            expected.push_back("template " + station.Path(c.reloaded));
        EXPECT_EQ(e.bench.executive->Calls(), expected);

        const auto saved = CPibTranslator().ParseConfigurationXml(station.Path("Configuration.xml"));
        ASSERT_TRUE(saved && saved->LabelPrinting);
        EXPECT_EQ(saved->LabelPrinting->PrintLayout.TemplateFile, station.Path(c.savedTemplate));
        EXPECT_EQ(saved->ACSDeviceManufacturingFileName, c.savedVendor);
    }
}

// ---- Update Editor ---------------------------------------------------------------------------

std::vector<std::string> Items(const QComboBox& list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i)
        items.push_back(list.itemText(i).toStdString());
    return items;
}

TEST(FormEditors, ACatalogueSavedInTheUpdateEditorRefillsBothPackageLists)
{
    CEditorsBench e;
    const std::vector<std::string> before{"Package A", "Package B"};
    ASSERT_EQ(Items(*e.bench.List("PackageList")), before);
    const std::string catalogue = e.station.Path("Updates.xml");
    const nvmfix::ScratchDir images;
    const std::string firmware =
        images.Write("fw.nvm", nvmfix::Nvm96Builder::FirmwareFile("ZEV7420-MAC-4-5-4000-0-1200-20240301-FINAL-A").Build());
    const std::string pib = images.Write("pib.pib", pibfix::PibBuilder(4, 5).Build());
    // Open the station's catalogue, then the firmware and PIB of the new package.
    for (const std::string& path : {catalogue, firmware, pib})
        e.dialogs->PushAnswer(path);

    std::vector<std::string> statuses;
    int opened = 0;
    {
        CWhenModal<CUpdateEditor> run([&](CUpdateEditor* editor) {
            ++opened;
            Child<QAction>(*editor, "Open")->trigger();
            statuses.push_back(editor->StatusText());
            Click(*editor, "FirmwareBrowse");
            Click(*editor, "PibBrowse");
            Child<QLineEdit>(*editor, "Nmk")->setText("a pass phrase that asks nothing");
            Child<QLineEdit>(*editor, "DescriptiveName")->setText("Line7Package");
            Click(*editor, "Add");
            // The page's Save writes to the opened file.
            Click(*editor, "Save");
            statuses.push_back(editor->StatusText());
            uitest::SaveScreenshot(*editor, "form-editors-update-editor-saved");
            Child<QAction>(*editor, "Exit")->trigger();
        });
        e.Command("UpdateEditor");
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(e.bench.BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(statuses, (std::vector<std::string>{"Opened : " + catalogue, catalogue}));

    const std::vector<std::string> after{"Package A", "Package B", "Line7Package"};
    EXPECT_EQ(Items(*e.bench.List("PackageList")), after);
    EXPECT_EQ(Items(*e.bench.List("GnPackageList")), after);
    // The operator's next step: the update option, and the list offers the new package.
    e.bench.Click("UpdateFirmware");
    QComboBox* list = e.bench.List("PackageList");
    ASSERT_TRUE(list->isEnabled());
    list->showPopup();
    uitest::SaveScreenshotWithPopup(*e.bench.frame, *list->view()->window(), "form-editors-refilled-package-list");
    list->hidePopup();
}

// The packages chosen on the form stay chosen after the Update Editor while the catalogue
// still holds them; one that was removed is no longer chosen.
TEST(FormEditors, ThePackageChoiceSurvivesTheUpdateEditorWhileThePackageIsListed)
{
    struct Case {
        const char* name;
        // Removes the second package ("Package B") before the catalogue is saved.
        bool removeB;
        const char* chosen;
    };
    for (const Case& c : {Case{"still listed", false, "Package B"}, Case{"removed", true, ""}}) {
        SCOPED_TRACE(c.name);
        CEditorsBench e;
        e.bench.Click("UpdateFirmware");
        e.bench.Click("UpdateGnFirmware");
        e.bench.Select("PackageList", 1);
        e.bench.Select("GnPackageList", 1);
        ASSERT_EQ(e.bench.List("PackageList")->currentText(), "Package B");
        e.dialogs->PushAnswer(e.station.Path("Updates.xml"));
        {
            CWhenModal<CUpdateEditor> run([&](CUpdateEditor* editor) {
                Child<QAction>(*editor, "Open")->trigger();
                if (c.removeB) {
                    Child<QTableWidget>(*editor, "PackageList")->selectRow(1);
                    Click(*editor, "Remove");
                }
                Click(*editor, "Save");
                Child<QAction>(*editor, "Exit")->trigger();
            });
            e.Command("UpdateEditor");
        }
        EXPECT_EQ(e.bench.BoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(e.bench.List("PackageList")->currentText().toStdString(), c.chosen);
        EXPECT_EQ(e.bench.List("GnPackageList")->currentText().toStdString(), c.chosen);
    }
}

}  // namespace
