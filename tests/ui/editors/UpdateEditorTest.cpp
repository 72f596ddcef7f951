// The update-package editor: its File menu and status line, keys and close, saving; the package
// page's form and the packages it builds; the TR-069 page's control states.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <csignal>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include <sys/resource.h>

#include "Dyx/ui/editors/DeviceUpdate.h"
#include "Dyx/ui/editors/TR069Details.h"
#include "Dyx/ui/editors/UpdateEditor.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"
#include "system/run/Documents.h"
#include "ui/UiTestSupport.h"

using namespace uitest;
using nvmfix::Bytes;

namespace {

// Every box recorded; OK and Cancel questions take the scripted answers in order (OK past
// the script's end), every other box is answered with OK.
class CScriptedBoxes final : public IMessageBoxes {
public:
    // The request is copied into m_Shown before an answer is chosen, so boxes appear there in the
    // order they came up, whatever the answer was. A plain OK box leaves the script untouched,
    // which lets a test queue Cancel without counting the information boxes that come before the
    // question.
    MessageAnswer Show(const MessageBoxRequest& request) override
    {
        m_Shown.push_back(request);
        if (request.m_Buttons != MessageButtons::OkCancel || m_Answers.empty())
            return MessageAnswer::Ok;
        MessageAnswer answer = m_Answers.front();
        m_Answers.pop_front();
        return answer;
    }
    void Answer(MessageAnswer answer) { m_Answers.push_back(answer); }
    // Tests compare this vector as a whole, so one comparison checks the wording, the number and
    // the order of the boxes.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& r : m_Shown)
            texts.push_back(r.m_Text);
        return texts;
    }
    // This forgets the recorded boxes but not the scripted answers. An answer that no question
    // took stays queued and would go to the next OK and Cancel question, so a test should queue an
    // answer only where it expects a question.
    void Clear() { m_Shown.clear(); }

    std::vector<MessageBoxRequest> m_Shown;
    std::deque<MessageAnswer> m_Answers;
};

// Reads in binary mode so that two reads can be compared byte for byte. A file that cannot be
// opened gives an empty string, which is why the caller first asserts that its "before" text is
// not empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A device version text whose manifest makes the firmware expect PIB (major, minor).
std::string VersionText(int major, int minor)
{
    // For 5 and 3 this gives "ZEV7420-MAC-5-3-5000-0-1200-20240301-FINAL-A": the major number is
    // used a second time, multiplied by 1000, and the rest of the text is fixed.
    return "ZEV7420-MAC-" + std::to_string(major) + "-" + std::to_string(minor) + "-" + std::to_string(major * 1000)
           + "-0-1200-20240301-FINAL-A";
}

// With twoImages the file also gets entries 9 and 10, each 128 patterned bytes. The editor allows
// TR-069 only for such a firmware, so tests that enable it must ask for the two-image form.
Bytes FirmwareFile(int major, int minor, bool twoImages)
{
    auto builder = nvmfix::Nvm96Builder::FirmwareFile(VersionText(major, minor));
    if (twoImages)
        builder.Add(9, nvmfix::Pattern(128, 9)).Add(10, nvmfix::Pattern(128, 10));
    return builder.Build();
}

// A plain PIB of that version; with a chip signature id where the library reads it.
Bytes PibFile(std::uint8_t major, std::uint8_t minor, std::optional<std::uint32_t> signature = std::nullopt)
{
    pibfix::PibBuilder pib(major, minor);
    if (signature) {
        // The id's place is counted back from the end of the standard-size PIB: 53 bytes for
        // version 5.6 and 85 for the other versions. For 3.1 the four bytes therefore start at
        // kStandardSize - 85.
        const std::size_t fromEnd = major == 5 && minor == 6 ? 53 : 85;
        pib.U32(pibfix::kStandardSize - fromEnd, *signature);
    }
    return pib.Build();
}

// Gives the key expected in a PIB for a pass phrase: the first 16 bytes of the digest left by
// DeriveNmk. It uses the program's own CSha256, so a match shows which text went into the package
// and does not check the derivation independently. NVAK passwords are compared through it as well.
CCEncryptionKey NmkOf(const std::string& passPhrase)
{
    CSha256 sha;
    sha.DeriveNmk(passPhrase.c_str());
    CCEncryptionKey key;
    key.Set(std::span<const std::uint8_t, 16>(sha.GetDigest().data(), 16));
    return key;
}

// What a package's own PIB holds, read through a translator of its own from a copy.
struct PibFields {
    std::string m_Manufacturer, m_DeviceName, m_NetworkName;
    CCEncryptionKey m_Nmk;
    // This is the index in the "Security" box plus one: the untouched box reads back as 1, index 1
    // as 2 and index 2 as 3.
    unsigned char m_NvakLevel = 0;
    CCEncryptionKey m_Nvak;
    bool m_Tr069 = false;
    // These stay empty when the translator's getter returns anything but 0, so an empty string can
    // mean an absent value as well as an empty one.
    std::string m_AcsUrl, m_AcsUser, m_AcsPassword;
};

// Binds a copy of the package, reads each field through the handle and unbinds before returning.
// The checks are EXPECT and not ASSERT because a gtest ASSERT may only stand in a function that
// returns void; hence also the explicit return when no handle comes back.
PibFields ReadFields(const CUpdate& package)
{
    CUpdate copy(package);
    CPibTranslator translator;
    void* h = translator.BindPib(&copy);
    EXPECT_NE(h, nullptr);
    PibFields f;
    if (!h)
        return f;
    // One CCHFID serves three getters in turn, so each value must be copied out with ToString
    // before the next call overwrites it.
    CCHFID text;
    EXPECT_EQ(translator.GetManufacturerString(h, text), 0);
    f.m_Manufacturer = text.ToString();
    EXPECT_EQ(translator.GetDeviceName(h, text), 0);
    f.m_DeviceName = text.ToString();
    EXPECT_EQ(translator.GetNetworkName(h, text), 0);
    f.m_NetworkName = text.ToString();
    EXPECT_EQ(translator.GetNMK(h, f.m_Nmk), 0);
    EXPECT_EQ(translator.GetNVAK(h, f.m_NvakLevel, f.m_Nvak), 0);
    EXPECT_EQ(translator.GetTR069Enabled(h, f.m_Tr069), 0);
    // The ACS getters hand out a pointer instead of filling an object. The text is copied into a
    // std::string while the PIB is still bound, so the returned struct does not depend on the
    // handle. A nonzero result is no test failure here, which lets a package without TR-069 be
    // read too.
    const char* acs = nullptr;
    if (translator.GetACSUrl(h, &acs) == 0)
        f.m_AcsUrl = acs;
    if (translator.GetACSUserName(h, &acs) == 0)
        f.m_AcsUser = acs;
    if (translator.GetACSPassword(h, &acs) == 0)
        f.m_AcsPassword = acs;
    translator.UnbindPib(h);
    return f;
}

// Fixture that shows a real editor while message boxes and file dialogs are answered from scripts.
// A test queues the dialog answers, clicks or triggers by object name, then compares the form, the
// page's catalogue and the recorded boxes. The editor is the last member, so it is destroyed
// first, while the scripted boxes and dialogs are still installed and the station still exists.
class UpdateEditorTest : public ::testing::Test {
protected:
    UpdateEditorTest()
        : m_Boxes(std::make_shared<CScriptedBoxes>()),
          m_Dialogs(std::make_shared<CScriptedFileDialogs>()),
          m_ScopedBoxes(m_Boxes),
          m_ScopedDialogs(m_Dialogs)
    {
        // The folder must exist before the first Write, since an ofstream does not create
        // directories.
        std::filesystem::create_directories(Images());
        m_Editor = std::make_unique<CUpdateEditor>();
        m_Editor->show();
        // EXPECT is used because a gtest ASSERT cannot stand in a constructor. Waiting for
        // exposure matters to the tests that send focus and keys to the window or take
        // screenshots.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_Editor.get()));
    }

    // The test images are kept out of the configuration folder, because the failed-save test
    // counts the entries there and expects the catalogue alone.
    std::string Images() const { return m_Station.Root() + "/images"; }
    // An existing file of that name is truncated and written anew, so a loop may reuse a name for
    // different contents, as the chip signature cases do with their PIB of version 3.1.
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = Images() + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A matching firmware and PIB pair of that version.
    std::pair<std::string, std::string> Pair(std::uint8_t major, std::uint8_t minor, bool twoImages = false)
    {
        // The names follow from the arguments: 5, 3 and true give "fw5_3_two.nvm" and
        // "pib5_3_two.pib". Calling Pair again with the same arguments rewrites the same files and
        // returns the same paths, so a test can call it once to choose a file and again to compare
        // the path shown.
        const std::string tag = std::to_string(major) + "_" + std::to_string(minor) + (twoImages ? "_two" : "");
        return {Write("fw" + tag + ".nvm", FirmwareFile(major, minor, twoImages)),
                Write("pib" + tag + ".pib", PibFile(major, minor))};
    }

    CUpdateEditor& Editor() { return *m_Editor; }
    template <class T>
    T* Find(const char* name)
    {
        // The search goes by object name and type through all of the editor's descendants,
        // including those on the page that is not shown. A miss is reported with the name, but
        // null is still returned, so helpers that use the result at once depend on the name being
        // right.
        T* widget = m_Editor->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Field(const char* name) { return Find<QLineEdit>(name); }
    std::string Text(const char* name) { return Field(name)->text().toStdString(); }
    // Works for push buttons, radio buttons and check boxes alike. Qt's click() does nothing on a
    // disabled button, so the call follows what an operator could do, and on a check box it
    // toggles the state.
    void Click(const char* name) { Find<QAbstractButton>(name)->click(); }
    // Clicks a check box only when it is not in the wanted state already.
    void Check(const char* name, bool checked)
    {
        // A plain click would clear a box that the previous round of a loop left checked, for
        // example after a refused package, whose form is kept.
        if (Find<QAbstractButton>(name)->isChecked() != checked)
            Click(name);
    }
    // A pass phrase long enough to ask nothing.
    void LongNmk() { Field("Nmk")->setText("a pass phrase that asks nothing"); }
    // In Qt a widget is also disabled when a parent is, but being on a hidden tab does not matter,
    // so controls can be checked from either page.
    bool Enabled(const char* name) { return Find<QWidget>(name)->isEnabled(); }
    void Command(const char* name) { Find<QAction>(name)->trigger(); }
    void ShowPage(int index)
    {
        // The events are processed so that whatever the pages do when they are shown or hidden has
        // run before the caller looks at the controls.
        Find<QTabWidget>("UpdateEditorPages")->setCurrentIndex(index);
        QApplication::processEvents();
    }

    void ChooseFirmware(const std::string& firmware, const std::string& softloader = "")
    {
        // Answers go in before the click, because the dialogs are asked for during it: first the
        // firmware, then the softloader for old firmware. Give a softloader only for firmware that
        // asks for one, or its path stays queued and answers the next dialog. With no answer
        // queued, the second dialog counts as cancelled.
        m_Dialogs->PushAnswer(firmware);
        if (!softloader.empty())
            m_Dialogs->PushAnswer(softloader);
        Click("FirmwareBrowse");
    }
    void ChoosePib(const std::string& pib)
    {
        // When the page refuses to open the dialog, for instance because no firmware is chosen,
        // this answer stays in the queue. The tests that provoke this clear it with ClearAnswers.
        m_Dialogs->PushAnswer(pib);
        Click("PibBrowse");
    }
    void ChoosePair(const std::pair<std::string, std::string>& pair)
    {
        // The firmware has to come first: without one the page warns and does not open the PIB
        // dialog.
        ChooseFirmware(pair.first);
        ChoosePib(pair.second);
    }
    void Add(const std::string& name)
    {
        // Setting the name runs the check for restricted characters, which can show boxes of its
        // own, before Add is clicked. The helper judges nothing; the caller compares the catalogue
        // and the boxes.
        Field("DescriptiveName")->setText(QString::fromStdString(name));
        Click("Add");
    }
    // Turns TR-069 on for the package being built: Static user name and password, and the
    // URL typed with "Override".
    void FillTr069(const std::string& user, const std::string& password, const std::string& url)
    {
        // The steps build on each other. A two-image firmware and its PIB must already be chosen
        // and TR-069 must be off, since "EnableTr069" is otherwise disabled or would be toggled
        // off. Each Static choice comes before its text because the choice enables the field, and
        // "Override" comes before the URL for the same reason.
        ShowPage(1);
        Click("EnableTr069");
        Click("UserNameStatic");
        Field("UserName")->setText(QString::fromStdString(user));
        Click("PasswordStatic");
        Field("Password")->setText(QString::fromStdString(password));
        Click("Override");
        Field("AcsUrl")->setText(QString::fromStdString(url));
        ShowPage(0);
    }
    const CPibTranslator& Catalogue() { return m_Editor->MainPage().Catalogue(); }
    std::vector<std::string> ListRows()
    {
        // Reads what the table shows. Comparing it with CatalogueNames checks that the list and
        // the catalogue behind it agree.
        std::vector<std::string> rows;
        auto* list = Find<QTableWidget>("PackageList");
        for (int r = 0; r < list->rowCount(); ++r)
            rows.push_back(list->item(r, 0)->text().toStdString());
        return rows;
    }
    std::vector<std::string> CatalogueNames()
    {
        std::vector<std::string> names;
        // The loop ends at the first index for which GetUpdate returns null, so an empty catalogue
        // gives an empty vector.
        for (std::uint32_t i = 0; const CUpdate* u = Catalogue().GetUpdate(i); ++i)
            names.push_back(u->GetName());
        return names;
    }

    CFreshStation m_Station;
    // The fixture shares ownership of the scripted objects with the scoped installers below, so
    // tests can queue answers and read requests on the same objects the editor reaches.
    std::shared_ptr<CScriptedBoxes> m_Boxes;
    std::shared_ptr<CScriptedFileDialogs> m_Dialogs;
    CScopedMessageBoxes m_ScopedBoxes;
    CScopedFileDialogs m_ScopedDialogs;
    std::unique_ptr<CUpdateEditor> m_Editor;
};

// ---- The editor: menu, status line, keys, close ---------------------------------------------

TEST_F(UpdateEditorTest, OpensWithMenuPagesAndStatusLineAndNoStandardButtons)
{
    EXPECT_EQ(Editor().windowTitle(), "Varrow Kelmin Update Package Editor");
    // The hint is removed from the title bar, but close() can still be called; the key and close
    // test covers that path.
    EXPECT_FALSE(Editor().windowFlags() & Qt::WindowCloseButtonHint) << "the title bar offers no close";
    QMenu* file = Find<QMenu>("FileMenu");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), "&File");
    std::vector<std::string> entries;
    for (QAction* a : file->actions())
        entries.push_back(a->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"&New", "&Open", "&Close", "&Save", "Save &As", "E&xit"}));
    auto* pages = Find<QTabWidget>("UpdateEditorPages");
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), "Main");
    EXPECT_EQ(pages->tabText(1), "TR-069 Configurations");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(Editor().StatusText(), "Update File Not Selected");
    EXPECT_EQ(Editor().findChild<QDialogButtonBox*>(), nullptr);
    // In a QDialog, Enter presses the default button, and an auto-default button becomes the
    // default when it has the focus. Both properties must be off on every push button, or Enter in
    // a text field could trigger a command.
    for (QPushButton* b : Editor().findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    }
    // The start state of the form.
    EXPECT_TRUE(Enabled("DescriptiveName"));
    EXPECT_TRUE(Enabled("FirmwareBrowse"));
    EXPECT_TRUE(Enabled("PibBrowse"));
    EXPECT_TRUE(Enabled("Exit"));
    // Everything that depends on a chosen firmware, PIB, module or catalogue starts disabled. The
    // name in the message tells which control broke the rule.
    for (const char* off : {"CustomModuleBrowse", "Add", "Remove", "Save", "Nmk", "ManufacturingString", "DeviceName",
                            "NetworkName", "ConfigurationSecurity", "Security", "NvakKey", "NvakPassword", "Nvak",
                            "MdioCustomModule", "CustomModule", "CustomBlock0", "CustomBlock1", "ModuleId", "SubId"})
        EXPECT_FALSE(Enabled(off)) << off;
    // This start value has 10 characters. That is inside the accepted 8 to 64 but under 24, so a
    // package added without changing it raises the short-NMK question, which the scripted boxes
    // answer with OK unless told otherwise.
    EXPECT_EQ(Text("Nmk"), "TorvinLinx");
    // PasswordEchoOnEdit shows characters while they are being typed and masks them afterwards.
    EXPECT_EQ(Field("Nmk")->echoMode(), QLineEdit::PasswordEchoOnEdit);
    EXPECT_EQ(Field("Nvak")->echoMode(), QLineEdit::PasswordEchoOnEdit);
    EXPECT_EQ(Text("ManufacturingString"), "Varrow Kelmin HomePlug AV Device");
    EXPECT_EQ(Text("DeviceName"), "Varrow Kelmin Enabled Product");
    EXPECT_EQ(Text("NetworkName"), "Varrow Kelmin Enabled Product");
    EXPECT_TRUE(Find<QRadioButton>("NvakKey")->isChecked());
    EXPECT_EQ(Find<QLabel>("NvakLabel")->text(), "Enter Key:");
    EXPECT_EQ(Find<QComboBox>("Security")->currentText(), "Level 1");
    EXPECT_EQ(Find<QLabel>("LevelInfo")->text(),
              "Level Info: Security Key required for PIB Write from HOST and NMK Changes");
    EXPECT_EQ(Find<QComboBox>("ModuleId")->currentText(), "8192");
    EXPECT_EQ(Text("SubId"), "0");
    EXPECT_EQ(Find<QTableWidget>("PackageList")->horizontalHeaderItem(0)->text(), "Update Friendly Name");
    SaveScreenshot(Editor(), "update-editor-main-empty");
    ShowPage(1);
    SaveScreenshot(Editor(), "update-editor-tr069-empty");
}

// Each round first opens a good catalogue, so the list is filled and Remove and Save are enabled.
// Without that, the empty list and disabled buttons after the bad file could simply be the start
// state. The two bad files differ in kind: one is broken XML, the other is well formed but has a
// foreign root element.
TEST_F(UpdateEditorTest, AFailedOpenLeavesNothingToRemoveOrSave)
{
    const std::string catalogue = Images() + "/Updates.xml";
    {
        CPibTranslator writer;
        const auto pair = Pair(5, 3);
        writer.AddUpdate(new CUpdate("Saved", "", pair.first, pair.second));
        ASSERT_NE(writer.SaveXmlPackageXmlNode(catalogue), nullptr);
    }
    const std::string broken = Write("broken.xml", Bytes{'<', 'P', 'a', 'c', 'k'});
    for (const std::string& unusable : {broken, Write("notes.xml", Bytes{'<', 'a', '/', '>'})}) {
        SCOPED_TRACE(unusable);
        m_Dialogs->PushAnswer(catalogue);
        Command("Open");
        ASSERT_EQ(ListRows(), std::vector<std::string>{"Saved"});
        EXPECT_TRUE(Find<QPushButton>("Remove")->isEnabled());
        EXPECT_TRUE(Find<QPushButton>("Save")->isEnabled());

        m_Dialogs->PushAnswer(unusable);
        Command("Open");
        EXPECT_EQ(Editor().StatusText(), "Failed to parse/Invalid file is selected");
        EXPECT_TRUE(ListRows().empty());
        EXPECT_FALSE(Find<QPushButton>("Remove")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>("Save")->isEnabled());
    }
}

// Runs the File menu as one continuous sequence on a single editor, so each row starts from the
// path and catalogue that the row before it left.
TEST_F(UpdateEditorTest, StatusTextsOverTheFileMenu)
{
    const std::string folder = m_Station.ConfigurationFolder();
    const std::string notCatalogue = Write("notes.xml", Bytes{'<', 'a', '/', '>'});
    // A catalogue of one package, written by a translator of the test's own.
    const auto pair = Pair(5, 3);
    const std::string catalogue = Images() + "/Updates.xml";
    {
        CPibTranslator writer;
        writer.AddUpdate(new CUpdate("Saved", "", pair.first, pair.second));
        ASSERT_NE(writer.SaveXmlPackageXmlNode(catalogue), nullptr);
    }
    const std::string copy = Images() + "/Copy.xml";

    struct Step {
        const char* m_Command;
        std::string m_Dialog;  // the dialog's answer; "-" for no dialog expected
        std::string m_Status;
        std::string m_Path;    // the current path afterwards
    };
    // The rows turn on whether a path is known. After the failed Open there is none, so Save asks;
    // after the good Open, Save writes to that file without asking; Close forgets the path, so the
    // last Save asks again. Copy.xml is written twice: first with nothing loaded, later with the
    // opened package, which is what the final read finds.
    const std::vector<Step> steps = {
        {"New", "-", "New File", ""},
        {"Open", "", "No file is selected", ""},
        {"Close", "-", "File Closed : ", ""},
        {"Open", notCatalogue, "Failed to parse/Invalid file is selected", ""},
        {"Save", copy, copy, copy},  // no path named: the dialog asks
        {"Open", catalogue, "Opened : " + catalogue, catalogue},
        {"Save", "-", catalogue, catalogue},  // the opened file, without a dialog
        {"SaveAs", "", "", catalogue},        // cancelled: the path stays, the status is emptied
        {"SaveAs", copy, copy, copy},
        {"Close", "-", "File Closed : " + copy, ""},
        {"Save", "", "", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.m_Command) + " " + s.m_Dialog);
        // Comparing the count before and after shows that a command opened exactly one dialog, or
        // none for "-". The last request may be inspected only when a dialog was expected,
        // otherwise it would belong to an earlier step.
        const std::size_t dialogsBefore = m_Dialogs->Count();
        if (s.m_Dialog != "-")
            m_Dialogs->PushAnswer(s.m_Dialog);
        Command(s.m_Command);
        EXPECT_EQ(m_Dialogs->Count(), dialogsBefore + (s.m_Dialog == "-" ? 0 : 1));
        if (s.m_Dialog != "-") {
            const FileDialogRequest r = m_Dialogs->Asked().back();
            EXPECT_EQ(r.m_Filter, std::string(s.m_Command) == "Open" ? "Open Updates XML(.xml)|*.xml||"
                                                                      : "Save as XML(.xml)|*.xml||");
            // rfind with start position 0 can match only at the beginning, so a result of 0 means
            // that the name starts with the folder.
            EXPECT_EQ(r.m_InitialName.rfind(folder + "/", 0), 0u) << "starts in the configuration folder";
        }
        EXPECT_EQ(Editor().StatusText(), s.m_Status);
        EXPECT_EQ(Editor().CurrentPath(), s.m_Path);
    }
    // Saving the opened catalogue wrote its package back.
    CPibTranslator reader;
    ASSERT_EQ(reader.ParseUpdatesXml(copy), 1);
    ASSERT_NE(reader.GetUpdate(0), nullptr);
    EXPECT_EQ(reader.GetUpdate(0)->GetName(), "Saved");
    // Null at index 1 shows that the file holds one package and no second copy of it.
    EXPECT_EQ(reader.GetUpdate(1), nullptr);
    EXPECT_TRUE(ListRows().empty()) << "Close empties the list";
    EXPECT_TRUE(CatalogueNames().empty());
}

// Keys are sent straight to the dialog, a text field, a button, the table and a combo box, since
// each of these could handle Enter or Escape in its own way or pass it on to the dialog.
TEST_F(UpdateEditorTest, EnterEscapeAndWindowCloseDoNothing)
{
    auto* name = Field("DescriptiveName");
    name->setFocus();
    for (QWidget* target : std::initializer_list<QWidget*>{&Editor(), name, Find<QWidget>("Exit"),
                                                           Find<QWidget>("PackageList"), Find<QWidget>("Security")}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(target, key);
            QApplication::processEvents();
            EXPECT_TRUE(Editor().isVisible()) << target->objectName().toStdString() << " key " << key;
        }
    }
    // The counter-check: a filter that swallowed every key would pass the loop above, so an
    // ordinary letter must still arrive.
    QTest::keyClick(name, Qt::Key_X);
    EXPECT_EQ(Text("DescriptiveName"), "x") << "other keys reach the controls";
    // QWidget::close() returns false when the close event was ignored.
    EXPECT_FALSE(Editor().close()) << "the window's own close is ignored";
    QApplication::processEvents();
    EXPECT_TRUE(Editor().isVisible());
    EXPECT_TRUE(m_Boxes->m_Shown.empty());

    // "Exit" on the page ends the editor, with result 0.
    Editor().setResult(5);
    Click("Exit");
    ASSERT_TRUE(WaitUntil([&] { return !Editor().isVisible(); }));
    EXPECT_EQ(Editor().result(), 0);
    // And so does the menu's.
    Editor().show();
    // The 5 is a marker. A dialog's result starts at 0, so without it the check after Exit would
    // pass even if Exit had not set a result.
    Editor().setResult(5);
    Command("Exit");
    EXPECT_FALSE(Editor().isVisible());
    EXPECT_EQ(Editor().result(), 0);
}

// A package added and not saved is not dropped without asking: each command that would drop
// it asks, Cancel keeps the editor and the catalogue as they were, OK goes on. Once saved,
// nothing is asked.
TEST_F(UpdateEditorTest, CommandsThatDropUnsavedPackagesAskFirst)
{
    struct Case {
        const char* m_Name;
        // The functions hold the fixture and look the editor up when called, so they keep working
        // after the loop replaces m_Editor. A widget pointer captured here would belong to an
        // editor that has since been destroyed.
        std::function<void()> m_Drop;
        std::string m_Question;
        // The editor ends when the operator agrees.
        bool m_Ends;
    };
    const std::string unsaved = "The update catalogue has changes that are not saved. ";
    const std::vector<Case> cases{
        {"the page's Exit", [this] { Click("Exit"); },
         unsaved + "Close the Update Editor and discard them?", true},
        {"the menu's Exit", [this] { Command("Exit"); },
         unsaved + "Close the Update Editor and discard them?", true},
        {"New", [this] { Command("New"); }, unsaved + "Discard them?", false},
        {"Open", [this] { Command("Open"); }, unsaved + "Discard them?", false},
        {"Close", [this] { Command("Close"); }, unsaved + "Discard them?", false},
    };
    const auto pair = Pair(5, 3);
    const std::string path = m_Station.ConfigurationFolder() + "/Updates.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Each case needs a fresh editor, because agreeing to Exit ends the current one and the
        // other commands empty or keep its catalogue.
        m_Editor = std::make_unique<CUpdateEditor>();
        m_Editor->show();
        ChoosePair(pair);
        // The start pass phrase would raise its own length question during Add and so add a box
        // that has nothing to do with this test.
        LongNmk();
        Add("LinePackage");
        ASSERT_EQ(CatalogueNames(), std::vector<std::string>{"LinePackage"});
        m_Boxes->Clear();

        m_Boxes->Answer(MessageAnswer::Cancel);
        // A result still at 5 after Cancel shows that the command did not end the dialog behind
        // the question.
        Editor().setResult(5);
        c.m_Drop();
        QApplication::processEvents();
        ASSERT_EQ(m_Boxes->m_Shown.size(), 1u) << ::testing::PrintToString(m_Boxes->Texts());
        EXPECT_EQ(m_Boxes->m_Shown[0].m_Text, c.m_Question);
        EXPECT_EQ(m_Boxes->m_Shown[0].m_Caption, "Dyx - Warning");
        EXPECT_EQ(m_Boxes->m_Shown[0].m_Buttons, MessageButtons::OkCancel);
        if (std::string(c.m_Name) == "the page's Exit")
            SaveScreenshotWithBox(Editor(), m_Boxes->m_Shown[0], "update-editor-asks-before-dropping");
        EXPECT_TRUE(Editor().isVisible());
        EXPECT_EQ(Editor().result(), 5);
        EXPECT_EQ(CatalogueNames(), std::vector<std::string>{"LinePackage"});
        EXPECT_EQ(ListRows(), CatalogueNames());

        m_Boxes->Clear();
        m_Boxes->Answer(MessageAnswer::Ok);
        // Open's file dialog is cancelled: the catalogue is left to the answer alone.
        const bool open = std::string(c.m_Name) == "Open";
        // After OK, Open goes on to its file dialog, and the empty answer cancels it. What the
        // catalogue holds then is not checked for Open; the other commands that keep the editor
        // must leave it empty.
        if (open)
            m_Dialogs->PushAnswer("");
        c.m_Drop();
        QApplication::processEvents();
        EXPECT_EQ(m_Boxes->Texts(), std::vector<std::string>{c.m_Question});
        if (c.m_Ends) {
            EXPECT_TRUE(WaitUntil([&] { return !Editor().isVisible(); }));
            EXPECT_EQ(Editor().result(), 0);
        } else if (!open) {
            EXPECT_TRUE(CatalogueNames().empty());
        }
    }

    // Saved, the package is kept on disk: Exit asks nothing.
    m_Editor = std::make_unique<CUpdateEditor>();
    m_Editor->show();
    ChoosePair(pair);
    LongNmk();
    Add("LinePackage");
    m_Dialogs->PushAnswer(path);
    Command("Save");
    ASSERT_EQ(Editor().StatusText(), path);
    m_Boxes->Clear();
    Command("Exit");
    EXPECT_TRUE(m_Boxes->m_Shown.empty()) << ::testing::PrintToString(m_Boxes->Texts());
    EXPECT_FALSE(Editor().isVisible());
}

// Makes writes fail through the process's file size limit and then checks three save paths: the
// menu's Save, the page's Save and Save As to a new name. In each case the status names the file,
// the writer shows an error box, and the disk looks as it did before.
TEST_F(UpdateEditorTest, FailedSaveKeepsTheOldFileAndSaysSo)
{
    const auto pair = Pair(5, 3);
    ChoosePair(pair);
    Add("First");
    ASSERT_EQ(CatalogueNames(), std::vector<std::string>{"First"});
    const std::string path = m_Station.ConfigurationFolder() + "/Updates.xml";
    m_Dialogs->PushAnswer(path);
    Click("Save");
    ASSERT_EQ(Editor().StatusText(), path);
    const std::string before = ReadFile(path);
    ASSERT_FALSE(before.empty());
    ChoosePair(pair);
    Add("Second");
    ASSERT_EQ(CatalogueNames(), (std::vector<std::string>{"First", "Second"}));
    const std::string fresh = m_Station.ConfigurationFolder() + "/Fresh.xml";

    // The disk fills up while the catalogue is written, to the old file and to a new one.
    m_Boxes->Clear();
    // The old limit is kept so that it can be restored exactly. Only the soft limit is lowered,
    // because an ordinary process cannot raise a lowered hard limit again.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. It has to be
    // ignored before the limit is set; the write then fails with an error that the program can
    // report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // With 64 bytes the write stops inside the catalogue, because one with two packages is far
    // longer.
    tiny.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    Command("Save");
    // While the limit holds, results are only stored, and they are compared after it is lifted. A
    // failing ASSERT here would leave the test with the limit still set, and the test program's
    // own file output would be cut off as well.
    const std::string afterMenuSave = Editor().StatusText();
    const bool exitAfterMenuSave = Enabled("Exit");
    Click("Save");
    const std::string afterPageSave = Editor().StatusText();
    m_Dialogs->PushAnswer(fresh);
    Command("SaveAs");
    const std::string afterSaveAs = Editor().StatusText();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(afterMenuSave, "Failed to save : " + path);
    EXPECT_EQ(afterPageSave, "Failed to save : " + path);
    EXPECT_EQ(afterSaveAs, "Failed to save : " + fresh);
    EXPECT_TRUE(exitAfterMenuSave) << "\"Exit\" usable again after a failed save";
    EXPECT_EQ(ReadFile(path), before) << "the old catalogue stays as it was";
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "no empty file is left for the next start";
    ASSERT_EQ(m_Boxes->m_Shown.size(), 3u) << "the writer says why, each time";
    for (const MessageBoxRequest& box : m_Boxes->m_Shown)
        EXPECT_EQ(box.m_Caption, "Dyx - Error");
    std::size_t entries = 0;
    // One entry means that Updates.xml stands alone: neither Fresh.xml nor a temporary file from
    // the three failed attempts remains.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_Station.ConfigurationFolder()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind";

    // With room again the same Save writes both packages.
    Command("SaveAs");  // cancelled: the path stays
    // The line before triggered Save As with no answer queued, which counts as a cancelled dialog.
    // This answer is therefore meant for the second Save As.
    m_Dialogs->PushAnswer(path);
    Command("SaveAs");
    EXPECT_EQ(Editor().StatusText(), path);
    CPibTranslator reader;
    ASSERT_EQ(reader.ParseUpdatesXml(path), 1);
    ASSERT_NE(reader.GetUpdate(1), nullptr);
    EXPECT_EQ(reader.GetUpdate(1)->GetName(), "Second");
}

// Follows two packages from the form through saving, reopening and reading back, so that a value
// lost at any stage shows up. They differ on purpose: the first has two images, TR-069 and an NVAK
// password, the second one image and an NVAK key in hex.
TEST_F(UpdateEditorTest, BuiltPackagesAreSavedReopenedAndTheirPibFieldsReadBack)
{
    // One package with TR-069 and an NVAK from a password, one with an NVAK key.
    const auto two = Pair(5, 3, true);
    ChoosePair(two);
    // The phrase has 30 characters, above the 24 under which the page asks, so no box is expected
    // while the package is built.
    Field("Nmk")->setText("a network pass phrase of 30 ch");
    Field("ManufacturingString")->setText("Line 7 maker");
    Field("DeviceName")->setText("");
    Field("NetworkName")->setText("Plant network");
    Click("ConfigurationSecurity");
    Click("NvakPassword");
    Find<QComboBox>("Security")->setCurrentIndex(1);
    // This password has exactly 24 characters, the length at which nothing is padded and no
    // question appears.
    Field("Nvak")->setText("nvak-password-of-24-char");
    FillTr069("acs-operator", "acs-secret", "https://acs.example.net/cwmp");
    Field("DescriptiveName")->setText("WithTr069");
    SaveScreenshot(Editor(), "update-editor-main-filled");
    ShowPage(1);
    SaveScreenshot(Editor(), "update-editor-tr069-filled");
    ShowPage(0);
    Add("WithTr069");
    ASSERT_EQ(CatalogueNames(), std::vector<std::string>{"WithTr069"}) << ::testing::PrintToString(m_Boxes->Texts());
    EXPECT_TRUE(m_Boxes->m_Shown.empty()) << ::testing::PrintToString(m_Boxes->Texts());
    EXPECT_EQ(Text("DescriptiveName"), "") << "the form is reset for the next package";
    EXPECT_EQ(Text("DeviceName"), "Varrow Kelmin Enabled Product") << "the field shows the value used";
    EXPECT_FALSE(Find<QCheckBox>("EnableTr069")->isChecked());

    const auto plain = Pair(4, 5);
    ChoosePair(plain);
    EXPECT_EQ(Text("Nmk"), "a network pass phrase of 30 ch") << "a built package keeps the pass phrase";
    // The click toggles, so it relies on the built package having reset the box to unchecked.
    Click("ConfigurationSecurity");
    Click("NvakKey");
    Find<QComboBox>("Security")->setCurrentIndex(2);
    // These 32 hex digits in mixed case must give 16 bytes; the expected array further down spells
    // them out from 0x00 and 0x11 to 0xFF.
    Field("Nvak")->setText("00112233445566778899AaBbCcDdEeFf");
    Add("KeyOnly");
    ASSERT_EQ(CatalogueNames(), (std::vector<std::string>{"WithTr069", "KeyOnly"}))
        << ::testing::PrintToString(m_Boxes->Texts());
    EXPECT_EQ(ListRows(), CatalogueNames());
    EXPECT_TRUE(Enabled("Remove"));
    EXPECT_TRUE(Enabled("Save"));

    const std::string path = m_Station.ConfigurationFolder() + "/Updates.xml";
    m_Dialogs->PushAnswer(path);
    Command("Save");
    ASSERT_EQ(Editor().StatusText(), path);

    // A second editor opens the file and finds both packages with their PIBs as built.
    m_Editor = std::make_unique<CUpdateEditor>();
    m_Editor->show();
    m_Dialogs->PushAnswer(path);
    Command("Open");
    ASSERT_EQ(Editor().StatusText(), "Opened : " + path);
    ASSERT_EQ(ListRows(), (std::vector<std::string>{"WithTr069", "KeyOnly"}));
    EXPECT_TRUE(Find<QTableWidget>("PackageList")->item(0, 0)->isSelected()) << "the first row is selected";
    SaveScreenshot(Editor(), "update-editor-main-catalogue");

    const PibFields first = ReadFields(*Catalogue().GetUpdate(0));
    EXPECT_EQ(first.m_Manufacturer, "Line 7 maker");
    EXPECT_EQ(first.m_DeviceName, "Varrow Kelmin Enabled Product") << "an empty name takes its start value";
    EXPECT_EQ(first.m_NetworkName, "Plant network");
    EXPECT_EQ(first.m_Nmk, NmkOf("a network pass phrase of 30 ch"));
    EXPECT_EQ(first.m_NvakLevel, 2);
    // The NVAK password goes through the same derivation as the NMK pass phrase, and the result is
    // compared as a key.
    EXPECT_EQ(first.m_Nvak, NmkOf("nvak-password-of-24-char"));
    EXPECT_TRUE(first.m_Tr069);
    EXPECT_EQ(first.m_AcsUser, "acs-operator");
    EXPECT_EQ(first.m_AcsPassword, "acs-secret");
    EXPECT_EQ(first.m_AcsUrl, "https://acs.example.net/cwmp");

    const PibFields second = ReadFields(*Catalogue().GetUpdate(1));
    EXPECT_EQ(second.m_Manufacturer, "Line 7 maker") << "the names stay for the next package";
    EXPECT_EQ(second.m_Nmk, NmkOf("a network pass phrase of 30 ch"));
    EXPECT_EQ(second.m_NvakLevel, 3);
    const std::array<std::uint8_t, 16> key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(second.m_Nvak.Bytes(), key);
    EXPECT_FALSE(second.m_Tr069) << "without TR-069 the image keeps its own settings";

    // Remove takes the selected package out; Save writes what is left.
    Find<QTableWidget>("PackageList")->selectRow(0);
    Click("Remove");
    EXPECT_EQ(ListRows(), std::vector<std::string>{"KeyOnly"});
    EXPECT_EQ(CatalogueNames(), std::vector<std::string>{"KeyOnly"});
    // No dialog answer is queued, so Save has to use the path remembered from Open.
    Click("Save");
    EXPECT_EQ(Editor().StatusText(), path) << "the page's Save writes to the opened file";
    CPibTranslator reader;
    ASSERT_EQ(reader.ParseUpdatesXml(path), 1);
    EXPECT_EQ(reader.GetUpdate(0)->GetName(), "KeyOnly");
    EXPECT_EQ(reader.GetUpdate(1), nullptr);
}

// ---- The package page ------------------------------------------------------------------------

TEST_F(UpdateEditorTest, OldFirmwareNeedsItsSoftloader)
{
    const std::string firmware = Write("old.nvm", FirmwareFile(3, 1, false));
    const std::string softloader = Write("sfld.nvm", nvmfix::Pattern(512, 3));
    const std::string pib = Write("old.pib", PibFile(3, 1));

    // One answer is queued but two dialogs open, so the second is cancelled. Cancelling the
    // softloader drops the firmware as well, and both fields stay empty.
    ChooseFirmware(firmware);  // the softloader dialog is cancelled
    ASSERT_EQ(m_Dialogs->Count(), 2u);
    EXPECT_EQ(m_Dialogs->Asked()[0].m_Filter, "Firmware files(*.nvm)|*.nvm||");
    EXPECT_EQ(m_Dialogs->Asked()[0].m_InitialName, "*.nvm") << "no start folder";
    EXPECT_EQ(m_Dialogs->Asked()[1].m_Filter, "Softloader files(*.nvm)|*.nvm||");
    EXPECT_EQ(Text("FirmwareFile"), "");
    EXPECT_EQ(Text("SoftloaderFile"), "");
    ChoosePib(pib);
    ASSERT_EQ(m_Boxes->m_Shown.size(), 1u);
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Text, "Firmware is not selected, Please select the Firmware file");
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Caption, "Dyx - Warning");
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Icon, MessageIcon::Warning);
    EXPECT_EQ(m_Dialogs->Count(), 2u) << "no PIB dialog without a firmware";
    // The PIB path queued by ChoosePib was not used, because its dialog did not open. Left in
    // place, it would answer the next firmware Browse.
    m_Dialogs->ClearAnswers();

    ChooseFirmware(firmware, softloader);
    EXPECT_EQ(Text("FirmwareFile"), firmware);
    EXPECT_EQ(Text("SoftloaderFile"), softloader);
    ChoosePib(pib);
    EXPECT_EQ(m_Dialogs->Asked().back().m_Filter, "PIB files(*.pib; *.cfg)|*.pib; *.cfg||");
    Add("Old");
    ASSERT_EQ(CatalogueNames(), std::vector<std::string>{"Old"}) << ::testing::PrintToString(m_Boxes->Texts());
    // The 512 bytes are the length of the pattern written to sfld.nvm, so the package holds the
    // file's contents and not just its name.
    EXPECT_EQ(Catalogue().GetUpdate(0)->GetSoftloader().GetLength(), 512u);

    // New firmware drops the softloader.
    ChooseFirmware(firmware, softloader);
    ChooseFirmware(Pair(5, 3).first);
    EXPECT_EQ(Text("SoftloaderFile"), "");
}

// The first part fills in the form on both pages, then chooses a 5.2 PIB for a 5.3 firmware. The
// mismatch must undo the earlier choices too, including TR-069 on the other page.
TEST_F(UpdateEditorTest, MismatchedPibResetsTheChoices)
{
    const auto two = Pair(5, 3, true);
    ChoosePair(two);
    ShowPage(1);
    EXPECT_TRUE(Enabled("EnableTr069")) << "a two-image firmware with its PIB allows TR-069";
    Click("EnableTr069");
    ShowPage(0);
    Click("ConfigurationSecurity");
    EXPECT_TRUE(Enabled("Add"));

    ChoosePib(Write("pib5_2.pib", PibFile(5, 2)));
    ASSERT_EQ(m_Boxes->m_Shown.size(), 1u);
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Text, "Invalid Firware PIB combination");
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Caption, "Dyx - Error");
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Icon, MessageIcon::Error);
    for (const char* path : {"FirmwareFile", "SoftloaderFile", "PibFile", "CustomModuleFile"})
        EXPECT_EQ(Text(path), "") << path;
    for (const char* off : {"Add", "CustomModuleBrowse", "Nmk", "ManufacturingString", "DeviceName", "NetworkName",
                            "ConfigurationSecurity"})
        EXPECT_FALSE(Enabled(off)) << off;
    EXPECT_FALSE(Find<QCheckBox>("EnableTr069")->isChecked());
    EXPECT_FALSE(Editor().Tr069Page().IsTr069Allowed());

    // Add without a firmware stops without a message.
    Add("Nothing");
    // Add is disabled at this point, so the click does nothing and the count stays at the one box
    // from the mismatch.
    EXPECT_EQ(m_Boxes->m_Shown.size(), 1u);
    EXPECT_TRUE(CatalogueNames().empty());

    // TR-069 is allowed only by a two-image firmware with a PIB chosen.
    struct Case {
        bool m_TwoImages;
        bool m_WithPib;
        bool m_Allowed;
    };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(std::to_string(c.m_TwoImages) + std::to_string(c.m_WithPib));
        // New clears what the previous case chose; otherwise the case without a PIB could still
        // see the old one.
        Command("New");
        const auto pair = Pair(5, 3, c.m_TwoImages);
        ChooseFirmware(pair.first);
        if (c.m_WithPib)
            ChoosePib(pair.second);
        EXPECT_EQ(Editor().Tr069Page().IsTr069Allowed(), c.m_Allowed);
        ShowPage(1);
        EXPECT_EQ(Enabled("EnableTr069"), c.m_Allowed);
        ShowPage(0);
    }
}

// Version 3.1 allows a custom module only with the matching signature. Versions 4.1 and 4.5 allow
// it with no signature or a different one. Versions 4.4, 5.3, 5.6 and 7.0 refuse it even with the
// matching one. Add stays enabled in every case, so a refusal concerns the module and not the
// package.
TEST_F(UpdateEditorTest, CustomModuleByPibVersionAndChipSignature)
{
    constexpr std::uint32_t kSignature = 0x1CFCFC;
    struct Case {
        std::uint8_t m_Major, m_Minor;
        std::optional<std::uint32_t> m_Signature;
        bool m_Allowed;
    };
    const std::string softloader = Write("sfld.nvm", nvmfix::Pattern(256, 1));
    for (const Case& c : {Case{3, 1, kSignature, true}, Case{3, 1, 0x123456, false}, Case{3, 1, std::nullopt, false},
                          Case{4, 1, std::nullopt, true}, Case{4, 5, 0x123456, true}, Case{4, 4, kSignature, false},
                          Case{5, 3, kSignature, false}, Case{5, 6, kSignature, false}, Case{7, 0, kSignature, false}}) {
        SCOPED_TRACE(std::to_string(c.m_Major) + "." + std::to_string(c.m_Minor) + " signature "
                     + (c.m_Signature ? std::to_string(*c.m_Signature) : "none"));
        Command("New");
        m_Boxes->Clear();
        const std::string tag = std::to_string(c.m_Major) + std::to_string(c.m_Minor);
        // The softloader path is passed only for major versions below 4. For newer firmware no
        // dialog would take it, and it would then be used as the PIB file.
        ChooseFirmware(Write("fw" + tag + ".nvm", FirmwareFile(c.m_Major, c.m_Minor, false)),
                       c.m_Major < 4 ? softloader : "");
        ChoosePib(Write("pib" + tag + ".pib", PibFile(c.m_Major, c.m_Minor, c.m_Signature)));
        EXPECT_TRUE(m_Boxes->m_Shown.empty()) << ::testing::PrintToString(m_Boxes->Texts());
        EXPECT_TRUE(Enabled("Add"));
        EXPECT_EQ(Enabled("CustomModuleBrowse"), c.m_Allowed);
    }
}

// The choice of kind decides the two ids stored with the module. MDIO gives 4096 with the block
// number as the sub id, where block 0 is preselected; Custom gives the number chosen in the list
// with the typed sub id.
TEST_F(UpdateEditorTest, CustomModuleKindsAndTheirIds)
{
    const std::string module = Write("module.bin", nvmfix::Pattern(300, 4));
    struct Case {
        const char* m_Name;
        std::function<void()> m_Choose;
        // The pair holds the module id and then the sub id expected in the built package.
        std::optional<std::pair<std::uint16_t, std::uint16_t>> m_Ids;  // none: refused
    };
    const std::vector<Case> cases = {
        {"NoType", [] {}, std::nullopt},
        {"Mdio0", [&] { Click("MdioCustomModule"); }, std::pair<std::uint16_t, std::uint16_t>{4096, 0}},
        {"Mdio1",
         [&] {
             Click("MdioCustomModule");
             Click("CustomBlock1");
         },
         std::pair<std::uint16_t, std::uint16_t>{4096, 1}},
        {"Custom",
         [&] {
             Click("CustomModule");
             Find<QComboBox>("ModuleId")->setCurrentIndex(1);
             Field("SubId")->setText("77");
         },
         std::pair<std::uint16_t, std::uint16_t>{16384, 77}},
        {"CustomSaturates",
         [&] {
             Click("CustomModule");
             Find<QComboBox>("ModuleId")->setCurrentIndex(0);
             // The number is far beyond 16 bits and must end up as 65535, the largest value the
             // field can hold, instead of wrapping round.
             Field("SubId")->setText("99999999999999999999");
         },
         std::pair<std::uint16_t, std::uint16_t>{8192, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Boxes->Clear();
        ChoosePair(Pair(4, 1));
        LongNmk();
        m_Dialogs->PushAnswer(module);
        Click("CustomModuleBrowse");
        EXPECT_EQ(Text("CustomModuleFile"), module);
        EXPECT_TRUE(Enabled("MdioCustomModule"));
        EXPECT_TRUE(Enabled("CustomModule"));
        c.m_Choose();
        Add(c.m_Name);
        if (!c.m_Ids) {
            EXPECT_EQ(m_Boxes->Texts(), std::vector<std::string>{"Please select the custom module type"});
            EXPECT_FALSE(Enabled("Remove")) << "a refused package disables Remove and Save";
            continue;
        }
        EXPECT_TRUE(m_Boxes->m_Shown.empty()) << ::testing::PrintToString(m_Boxes->Texts());
        // New packages go to the end of the catalogue, so the latest one has the index count - 1.
        // The refused case added nothing and does not shift this.
        const CUpdate* added = Catalogue().GetUpdate(static_cast<std::uint32_t>(CatalogueNames().size() - 1));
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->GetName(), c.m_Name);
        EXPECT_EQ(added->GetModule().GetModuleId(), c.m_Ids->first);
        EXPECT_EQ(added->GetModule().GetSubId(), c.m_Ids->second);
        EXPECT_EQ(added->GetModule().GetLength(), 300u);
    }
    // MDIO and Custom exclude each other; Custom's ID fields follow it.
    ChoosePair(Pair(4, 1));
    m_Dialogs->PushAnswer(module);
    Click("CustomModuleBrowse");
    Click("MdioCustomModule");
    EXPECT_TRUE(Find<QRadioButton>("CustomBlock0")->isChecked());
    Click("CustomModule");
    EXPECT_FALSE(Find<QCheckBox>("MdioCustomModule")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("CustomBlock0")->isChecked());
    EXPECT_FALSE(Enabled("CustomBlock0"));
    EXPECT_TRUE(Enabled("ModuleId"));
    EXPECT_TRUE(Enabled("SubId"));
    // A cancelled Browse drops the module.
    Click("CustomModuleBrowse");
    // No answer is queued for this Browse, so it counts as cancelled. The module chosen before is
    // dropped, not kept, and the kind boxes are disabled again.
    EXPECT_EQ(Text("CustomModuleFile"), "");
    EXPECT_FALSE(Enabled("MdioCustomModule"));
    EXPECT_FALSE(Enabled("CustomModule"));
}

// The typed text holds each of the 14 restricted characters once, set between the letters a to o.
// The messages follow the editor's own list, which is the reverse of the typed order: "+" is typed
// first and reported last. The exact comparison also shows that removing the characters does not
// start a second round of messages.
TEST_F(UpdateEditorTest, RestrictedCharactersEachGetTheirMessageInListOrder)
{
    Field("DescriptiveName")->setText("a+b<c>d\\e/f%g~h`i*j?k}l{m^n o");
    const std::vector<std::string> expected = {
        "Restricted characters \" \" are not allowed",  "Restricted characters \"^\" are not allowed",
        "Restricted characters \"{\" are not allowed",  "Restricted characters \"}\" are not allowed",
        "Restricted characters \"?\" are not allowed",  "Restricted characters \"*\" are not allowed",
        "Restricted characters \"`\" are not allowed",  "Restricted characters \"~\" are not allowed",
        "Restricted characters \"%\" are not allowed",  "Restricted characters \"/\" are not allowed",
        "Restricted characters \"\\\" are not allowed", "Restricted characters \">\" are not allowed",
        "Restricted characters \"<\" are not allowed",  "Restricted characters \"+\" are not allowed",
    };
    EXPECT_EQ(m_Boxes->Texts(), expected);
    for (const MessageBoxRequest& box : m_Boxes->m_Shown) {
        EXPECT_EQ(box.m_Caption, "Dyx - Error");
        EXPECT_EQ(box.m_Icon, MessageIcon::Error);
    }
    EXPECT_EQ(Text("DescriptiveName"), "abcdefghijklmno");

    m_Boxes->Clear();
    // Only characters that are present are reported: one box for the space and one for the percent
    // sign, and the letters close up.
    Field("DescriptiveName")->setText("two words%");
    EXPECT_EQ(m_Boxes->Texts(), (std::vector<std::string>{"Restricted characters \" \" are not allowed",
                                                           "Restricted characters \"%\" are not allowed"}));
    EXPECT_EQ(Text("DescriptiveName"), "twowords");
}

// The lengths sit around the limits: 7 and 65 lie just outside the accepted 8 to 64, 12 is
// accepted after a question because it is under 24, and 30 and 64 pass without one.
TEST_F(UpdateEditorTest, NmkLengthsAndTheShortNmkQuestion)
{
    const auto pair = Pair(5, 3);
    struct Case {
        std::string m_Nmk;
        std::optional<MessageAnswer> m_Answer;  // the question's answer; none: no question
        std::vector<std::string> m_Boxes;
        bool m_Added;
    };
    const std::string refused = "The NMK MUST be at least 8 Characters Long & at most 64 Characters Long";
    const std::string question = "The NMK is less than 24 Characters Long";
    const std::vector<Case> cases = {
        {std::string(7, 'n'), std::nullopt, {refused}, false},
        {std::string(65, 'n'), std::nullopt, {refused}, false},
        {std::string(12, 'n'), MessageAnswer::Cancel, {question}, false},
        {std::string(12, 'n'), MessageAnswer::Ok, {question}, true},
        {std::string(30, 'n'), std::nullopt, {}, true},
        {std::string(64, 'n'), std::nullopt, {}, true},
    };
    // Counts the packages made so far and so is also the index of the next one. After a refusal it
    // stays the same and the next case reuses the name, which is still free because nothing was
    // added.
    int built = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m_Nmk.size()) + " characters");
        m_Boxes->Clear();
        ChoosePair(pair);
        Field("Nmk")->setText(QString::fromStdString(c.m_Nmk));
        // An answer is queued only where a question is expected; a spare Cancel would otherwise
        // refuse a later package.
        if (c.m_Answer)
            m_Boxes->Answer(*c.m_Answer);
        Add("Package" + std::to_string(built));
        EXPECT_EQ(m_Boxes->Texts(), c.m_Boxes);
        if (c.m_Answer) {
            EXPECT_EQ(m_Boxes->m_Shown[0].m_Caption, "Dyx - Warning");
            EXPECT_EQ(m_Boxes->m_Shown[0].m_Buttons, MessageButtons::OkCancel);
        }
        EXPECT_EQ(CatalogueNames().size(), static_cast<std::size_t>(built + (c.m_Added ? 1 : 0)));
        if (c.m_Added) {
            EXPECT_EQ(ReadFields(*Catalogue().GetUpdate(static_cast<std::uint32_t>(built))).m_Nmk, NmkOf(c.m_Nmk));
            ++built;
        } else {
            EXPECT_EQ(Text("DescriptiveName"), "Package" + std::to_string(built)) << "a refusal keeps the form";
        }
    }
}

// Short keys and passwords are filled up with the character "0" once the operator agrees. The
// question shows the result with the typed part masked: "ABCD" appears as four asterisks followed
// by 28 zeros.
TEST_F(UpdateEditorTest, NvakPaddingAskedWithTheTypedCharactersMasked)
{
    const auto pair = Pair(5, 3);
    const std::string keyQuestion = "The NVAK Key should be 32 characters (128 bit). Appending Zero's to make the key 32 "
                                    "characters (128 bit) long.\r\n ";
    const std::string passwordQuestion = "The required NVAK password should be 24 characters. Appending Zero's to make "
                                         "the password 24 characters long.\r\n ";
    struct Case {
        const char* m_Name;
        bool m_Key;
        std::string m_Typed;
        std::optional<MessageAnswer> m_Answer;
        std::vector<std::string> m_Boxes;
        std::optional<std::array<std::uint8_t, 16>> m_Nvak;  // the key built; none: nothing added
        std::string m_FieldAfter;
    };
    // "ABCD" filled up to 32 hex digits gives the bytes 0xAB and 0xCD followed by 14 zero bytes.
    std::array<std::uint8_t, 16> abcd{};
    abcd[0] = 0xAB;
    abcd[1] = 0xCD;
    // A password is padded as text before the key is derived: "pass-word!" has 10 characters, so
    // 14 zeros are added to reach 24, and the derivation runs on the padded text.
    const auto derived = [](const std::string& p) { return NmkOf(p).Bytes(); };
    const std::vector<Case> cases = {
        {"Key4", true, "ABCD", MessageAnswer::Ok,
         {keyQuestion + "****" + std::string(28, '0') + " is the new NVAK Key after padding. Do you want to continue?"},
         abcd, "ABCD" + std::string(28, '0')},
        {"Key4Cancel", true, "ABCD", MessageAnswer::Cancel,
         {keyQuestion + "****" + std::string(28, '0') + " is the new NVAK Key after padding. Do you want to continue?"},
         std::nullopt, "ABCD"},
        {"Key33", true, std::string(33, 'a'), std::nullopt,
         {"NVAK Key length should be 32 characters (128 bit) long."}, std::nullopt, std::string(33, 'a')},
        {"KeyEmpty", true, "", std::nullopt, {"Please provide NVAK Key"}, std::nullopt, ""},
        {"KeyNotHex", true, std::string(31, 'a') + "g", std::nullopt,
         {"An Invalid Character was found in the NVAK Key String. Characters should be 0-9,a-f,A-F"}, std::nullopt,
         std::string(31, 'a') + "g"},
        {"Password10", false, "pass-word!", MessageAnswer::Ok,
         {passwordQuestion + "**********" + std::string(14, '0')
          + " is the new NVAK password after padding. Do you want to continue?"},
         derived("pass-word!" + std::string(14, '0')), "pass-word!" + std::string(14, '0')},
        {"Password7", false, "1234567", std::nullopt, {"NVAK Password should be atleast 8 bytes long"}, std::nullopt,
         "1234567"},
        {"Password65", false, std::string(65, 'p'), std::nullopt, {"NVAK Password should be at most 64 bytes long"},
         std::nullopt, std::string(65, 'p')},
        {"PasswordBlank", false, std::string(12, 'p') + " " + std::string(11, 'p'), std::nullopt,
         {"An Invalid Character was found in the NVAK Password String."}, std::nullopt,
         std::string(12, 'p') + " " + std::string(11, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        m_Boxes->Clear();
        const std::size_t before = CatalogueNames().size();
        ChoosePair(pair);
        // Thirty characters keep the NMK question away, so the boxes compared below concern the
        // NVAK alone.
        Field("Nmk")->setText(QString(30, QChar('n')));
        Check("ConfigurationSecurity", true);
        Click(c.m_Key ? "NvakKey" : "NvakPassword");
        EXPECT_EQ(Find<QLabel>("NvakLabel")->text(), c.m_Key ? "Enter Key:" : "Enter Password:");
        Field("Nvak")->setText(QString::fromStdString(c.m_Typed));
        if (c.m_Answer)
            m_Boxes->Answer(*c.m_Answer);
        Add(c.m_Name);
        EXPECT_EQ(m_Boxes->Texts(), c.m_Boxes);
        // For a refused value the catalogue must not grow and the field must still show what was
        // typed, even when the padding was offered and declined.
        if (!c.m_Nvak) {
            EXPECT_EQ(CatalogueNames().size(), before);
            EXPECT_EQ(Text("Nvak"), c.m_FieldAfter);
            continue;
        }
        ASSERT_EQ(CatalogueNames().size(), before + 1);
        // The count taken before Add is the index of the package just built.
        const PibFields f = ReadFields(*Catalogue().GetUpdate(static_cast<std::uint32_t>(before)));
        EXPECT_EQ(f.m_NvakLevel, 1);
        EXPECT_EQ(f.m_Nvak.Bytes(), *c.m_Nvak);
    }
}

// Each case spoils one thing in an otherwise complete form and expects exactly one message. The
// catalogue and the list must still hold the one package that was there before.
TEST_F(UpdateEditorTest, RefusedPackagesAddNothing)
{
    const auto pair = Pair(5, 3);
    ChoosePair(pair);
    Add("Unit-A");
    ASSERT_EQ(CatalogueNames(), std::vector<std::string>{"Unit-A"});

    struct Case {
        const char* m_Name;
        std::string m_Descriptive;
        std::function<void()> m_Prepare;
        std::string m_Message;
    };
    // The cases also fix some borders: names that differ only in case count as the same,
    // characters above 7F and control characters are refused in the text fields, and Random is a
    // valid account choice, so with Random for both the missing URL is what gets reported.
    const std::vector<Case> cases = {
        {"CaseOnlyDuplicate", "UNIT-a", [] {}, "Please provide a unique Descriptive Name"},
        {"EmptyName", "", [] {}, "Please Provide a descriptor Name"},
        {"DeviceNameAbove7F", "Unit-B", [&] { Field("DeviceName")->setText(QString::fromUtf8("Ger\xc3\xa4t")); },
         "An Invalid Character was found in the Device Name String."},
        {"ManufacturingControl", "Unit-B", [&] { Field("ManufacturingString")->setText("tab\there"); },
         "An Invalid Character was found in the Manufacturing String."},
        {"NetworkNameAbove7F", "Unit-B", [&] { Field("NetworkName")->setText(QString::fromUtf8("\xc3\xa9t\xc3\xa9")); },
         "An Invalid Character was found in the Network Name String."},
        {"NoUserNameChoice", "Unit-B",
         [&] {
             ShowPage(1);
             Click("EnableTr069");
             Click("PasswordRandom");
             ShowPage(0);
         },
         "ACS User Name/Password is not Entered"},
        {"StaticButBothEmpty", "Unit-B",
         [&] {
             ShowPage(1);
             Click("EnableTr069");
             Click("UserNameStatic");
             Click("PasswordRandom");
             ShowPage(0);
         },
         "ACS User Name/Password is not Entered"},
        {"NoAcsUrl", "Unit-B",
         [&] {
             ShowPage(1);
             Click("EnableTr069");
             Click("UserNameRandom");
             Click("PasswordRandom");
             ShowPage(0);
         },
         "ACS URL is not Entered"},
        {"NoProvisioning", "Unit-B",
         [&] {
             FillTr069("u", "p", "https://acs.example.net/");
             ShowPage(1);
             Field("ProvisioningDetail")->clear();
             ShowPage(0);
         },
         "ACS Provisioning detail is not Entered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Two images are needed because some of the cases turn TR-069 on, which stays disabled for
        // other firmware.
        const auto tr069Pair = Pair(5, 3, true);
        ChoosePair(tr069Pair);
        LongNmk();
        c.m_Prepare();
        // The boxes are cleared after the preparation and right before Add, so only what Add
        // itself raises is compared.
        m_Boxes->Clear();
        Add(c.m_Descriptive);
        EXPECT_EQ(m_Boxes->Texts(), std::vector<std::string>{c.m_Message});
        EXPECT_EQ(CatalogueNames(), std::vector<std::string>{"Unit-A"});
        EXPECT_EQ(ListRows(), std::vector<std::string>{"Unit-A"});
        EXPECT_TRUE(Enabled("Exit"));
        // New discards the unsaved package, with the scripted boxes agreeing to the question by
        // default, and resets the form. "Unit-A" is then added again, so each case starts with
        // that one package and the duplicate case has something to clash with.
        Command("New");
        ChoosePair(pair);
        Add("Unit-A");
    }
}

// Covers files that are bad when chosen and files that vanish between Browse and Add. The second
// kind matters because the page goes back to the chosen file when the package is made, so a
// successful Browse does not settle it. Each message must contain the path of the file concerned.
TEST_F(UpdateEditorTest, UnreadableImagesAreShownAndDropped)
{
    // A truncated firmware file: its header chain runs past its end.
    Bytes firmware = FirmwareFile(5, 3, false);
    firmware.resize(firmware.size() / 2);
    const std::string truncated = Write("truncated.nvm", firmware);
    ChooseFirmware(truncated);
    ASSERT_EQ(m_Boxes->m_Shown.size(), 1u);
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Caption, "Dyx - Error");
    EXPECT_NE(m_Boxes->m_Shown[0].m_Text.find(truncated), std::string::npos) << m_Boxes->m_Shown[0].m_Text;
    EXPECT_EQ(Text("FirmwareFile"), "");
    ChoosePib(Pair(5, 3).second);
    EXPECT_EQ(m_Boxes->m_Shown.back().m_Text, "Firmware is not selected, Please select the Firmware file");
    // The PIB path is still queued, which proves that the dialog did not open; it is cleared
    // before the next part uses the queue.
    EXPECT_EQ(m_Dialogs->AnswersLeft(), 1u) << "no PIB dialog without a firmware";
    m_Dialogs->ClearAnswers();

    // An empty PIB file.
    m_Boxes->Clear();
    const std::string empty = Write("empty.pib", Bytes{});
    ChooseFirmware(Pair(5, 3).first);
    ChoosePib(empty);
    ASSERT_EQ(m_Boxes->m_Shown.size(), 1u);
    EXPECT_NE(m_Boxes->m_Shown[0].m_Text.find(empty), std::string::npos) << m_Boxes->m_Shown[0].m_Text;
    EXPECT_EQ(Text("PibFile"), "");
    EXPECT_EQ(Text("FirmwareFile"), Pair(5, 3).first) << "the firmware stays chosen";
    EXPECT_FALSE(Enabled("Add"));

    // A firmware that goes missing between Browse and Add.
    m_Boxes->Clear();
    const std::string vanishing = Write("vanishing.nvm", FirmwareFile(5, 3, false));
    ChooseFirmware(vanishing);
    ChoosePib(Pair(5, 3).second);
    std::filesystem::remove(vanishing);
    Add("Gone");
    // The start pass phrase of 10 characters would raise the length question, so a single box also
    // shows that the missing firmware stops Add before that question is reached.
    ASSERT_EQ(m_Boxes->m_Shown.size(), 1u);
    EXPECT_NE(m_Boxes->m_Shown[0].m_Text.find(vanishing), std::string::npos) << m_Boxes->m_Shown[0].m_Text;
    EXPECT_TRUE(CatalogueNames().empty());
    EXPECT_EQ(Text("FirmwareFile"), "");

    // A custom module that goes missing before Add: the package cannot be made.
    m_Boxes->Clear();
    const std::string module = Write("module.bin", nvmfix::Pattern(64, 2));
    ChoosePair(Pair(4, 1));
    LongNmk();
    m_Dialogs->PushAnswer(module);
    Click("CustomModuleBrowse");
    Click("MdioCustomModule");
    std::filesystem::remove(module);
    Add("NoModule");
    ASSERT_EQ(m_Boxes->m_Shown.size(), 1u);
    // rfind at position 0 tests the beginning of the message; the rest carries the reason, in
    // which the module's path is looked for next.
    EXPECT_EQ(m_Boxes->m_Shown[0].m_Text.rfind("Could not create an instance of CUpdate\n", 0), 0u)
        << m_Boxes->m_Shown[0].m_Text;
    EXPECT_NE(m_Boxes->m_Shown[0].m_Text.find(module), std::string::npos) << m_Boxes->m_Shown[0].m_Text;
    EXPECT_TRUE(CatalogueNames().empty());
    EXPECT_TRUE(Editor().isVisible());
}

TEST_F(UpdateEditorTest, DefaultsComeFromTheProfile)
{
    // The settings must be written before the new editor is made, since the form is expected to
    // show them from the start.
    QSettings().setValue(kDefaultNmkSetting, "PlantPassPhrase");
    QSettings().setValue(kDefaultAcsUrlSetting, "https://acs.plant.example/cwmp");
    m_Editor = std::make_unique<CUpdateEditor>();
    m_Editor->show();
    EXPECT_EQ(Text("Nmk"), "PlantPassPhrase");
    EXPECT_EQ(Text("AcsUrl"), "https://acs.plant.example/cwmp");
    // With the settings removed, New falls back to the built-in values in the same editor, so the
    // defaults are read again on each reset and not just at construction. The removal also leaves
    // no values behind for later tests.
    QSettings().remove(kDefaultNmkSetting);
    QSettings().remove(kDefaultAcsUrlSetting);
    Command("New");
    EXPECT_EQ(Text("Nmk"), "TorvinLinx");
    EXPECT_EQ(Text("AcsUrl"), "") << "no ACS URL is built in";
    EXPECT_EQ(Text("ProvisioningDetail"), "7KQW-5190-TXMB-80ZR-4DYN");
}

// ---- The TR-069 page -------------------------------------------------------------------------

TEST_F(UpdateEditorTest, Tr069ControlStatesFollowEnableRadiosAndOverride)
{
    ShowPage(1);
    EXPECT_FALSE(Enabled("EnableTr069")) << "not allowed without a firmware and PIB";
    // A click on a disabled check box has no effect, so it must still be unchecked afterwards.
    Click("EnableTr069");
    EXPECT_FALSE(Find<QCheckBox>("EnableTr069")->isChecked());

    ShowPage(0);
    ChoosePair(Pair(5, 3, true));
    ShowPage(1);
    ASSERT_TRUE(Enabled("EnableTr069"));

    struct State {
        bool m_UserName, m_Password, m_Url, m_Provisioning, m_Override, m_Radios;
    };
    // The four radio buttons share one expected flag because they are enabled and disabled
    // together with the TR-069 check box.
    auto expect = [&](const State& s) {
        EXPECT_EQ(Enabled("UserName"), s.m_UserName);
        EXPECT_EQ(Enabled("Password"), s.m_Password);
        EXPECT_EQ(Enabled("AcsUrl"), s.m_Url);
        EXPECT_EQ(Enabled("ProvisioningDetail"), s.m_Provisioning);
        EXPECT_EQ(Enabled("Override"), s.m_Override);
        for (const char* radio : {"UserNameStatic", "UserNameRandom", "PasswordStatic", "PasswordRandom"})
            EXPECT_EQ(Enabled(radio), s.m_Radios) << radio;
    };
    struct Step {
        const char* m_Name;
        std::function<void()> m_Act;
        State m_State;
    };
    const std::vector<Step> steps = {
        {"off", [] {}, {false, false, false, false, false, false}},
        {"on", [&] { Click("EnableTr069"); }, {false, false, false, false, true, true}},
        {"user static",
         [&] {
             Click("UserNameStatic");
             Field("UserName")->setText("typed");
         },
         {true, false, false, false, true, true}},
        {"user random", [&] { Click("UserNameRandom"); }, {false, false, false, false, true, true}},
        {"user static again", [&] { Click("UserNameStatic"); }, {true, false, false, false, true, true}},
        {"password static",
         [&] {
             Click("PasswordStatic");
             Field("Password")->setText("secret");
         },
         {true, true, false, false, true, true}},
        {"override", [&] { Click("Override"); }, {true, true, true, true, true, true}},
        {"override off", [&] { Click("Override"); }, {true, true, false, false, true, true}},
        {"shown again", [&] { ShowPage(0), ShowPage(1); }, {true, true, false, false, true, true}},
        {"off again", [&] { Click("EnableTr069"); }, {false, false, false, false, false, false}},
        {"on again", [&] { Click("EnableTr069"); }, {false, false, false, false, true, true}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.m_Name);
        s.m_Act();
        expect(s.m_State);
        if (std::string(s.m_Name) == "user random") {
            EXPECT_EQ(Text("UserName"), "") << "Random empties the typed user name";
        }
        if (std::string(s.m_Name) == "user static again") {
            EXPECT_EQ(Text("UserName"), "") << "Static again starts from an empty field";
        }
        if (std::string(s.m_Name) == "user static") {
            EXPECT_FALSE(Find<QRadioButton>("UserNameRandom")->isChecked());
            // The page can have no radio button chosen at all, so it is worth checking that a
            // second click on the chosen one does not clear it.
            Click("UserNameStatic");  // a second click keeps it checked
            EXPECT_TRUE(Find<QRadioButton>("UserNameStatic")->isChecked());
        }
    }
    // Off and on again: nothing checked, nothing typed, the defaults back.
    for (const char* radio : {"UserNameStatic", "UserNameRandom", "PasswordStatic", "PasswordRandom"})
        EXPECT_FALSE(Find<QRadioButton>(radio)->isChecked()) << radio;
    EXPECT_EQ(Text("UserName"), "");
    EXPECT_EQ(Text("Password"), "");
    EXPECT_EQ(Text("AcsUrl"), "");
    EXPECT_EQ(Text("ProvisioningDetail"), "7KQW-5190-TXMB-80ZR-4DYN");
    EXPECT_EQ(Field("Password")->echoMode(), QLineEdit::Password);

    // "Override" keeps its check while TR-069 is off.
    Click("Override");
    // With "Override" checked, TR-069 is switched off and then on again. The URL field must come
    // back enabled without another click, unlike the user name and password choices, which are
    // cleared.
    Click("EnableTr069");
    EXPECT_TRUE(Find<QCheckBox>("Override")->isChecked());
    EXPECT_FALSE(Enabled("Override"));
    Click("EnableTr069");
    EXPECT_TRUE(Enabled("AcsUrl"));
}

TEST_F(UpdateEditorTest, Tr069DetailsAreEmptyWhileOff)
{
    CTR069Details& page = Editor().Tr069Page();
    ChoosePair(Pair(5, 3, true));
    FillTr069("operator", "secret", "https://acs.example.net/");
    TR069_DETAILS on = Editor().GetTr069Details();
    EXPECT_EQ(on.UserName, "operator");
    EXPECT_EQ(on.Password, "secret");
    EXPECT_EQ(on.AcsUrl, "https://acs.example.net/");
    EXPECT_EQ(on.ProvisioningDetail, "7KQW-5190-TXMB-80ZR-4DYN");
    EXPECT_EQ(on.StaticUserName, 1);
    EXPECT_EQ(on.StaticPassword, 1);
    EXPECT_EQ(on.RandomUserName, 0);
    EXPECT_EQ(on.RandomPassword, 0);
    EXPECT_EQ(on.OverrideUrl, 1);
    // Assigning to an existing object and comparing it checks the type's own copy and equality, on
    // which the comparison with an empty TR069_DETAILS below relies.
    TR069_DETAILS copy;
    copy = on;
    EXPECT_EQ(copy, on);

    ShowPage(1);
    Click("EnableTr069");
    EXPECT_EQ(page.GetDetails(), TR069_DETAILS{}) << "all texts empty, all flags 0";

    // Random for both stores an empty user name and password in the image.
    Click("EnableTr069");
    Click("UserNameRandom");
    Click("PasswordRandom");
    // "Override" was checked by FillTr069 and kept its check while TR-069 was off, so the URL can
    // be typed here without clicking it again.
    Field("AcsUrl")->setText("https://acs.example.net/");
    ShowPage(0);
    Add("RandomAccount");
    ASSERT_EQ(CatalogueNames(), std::vector<std::string>{"RandomAccount"}) << ::testing::PrintToString(m_Boxes->Texts());
    const PibFields f = ReadFields(*Catalogue().GetUpdate(0));
    EXPECT_TRUE(f.m_Tr069);
    EXPECT_EQ(f.m_AcsUser, "");
    EXPECT_EQ(f.m_AcsPassword, "");
    EXPECT_EQ(f.m_AcsUrl, "https://acs.example.net/");
    EXPECT_FALSE(page.EnableTr069()->isChecked()) << "a built package turns the page off";
    EXPECT_FALSE(page.IsTr069Allowed());
}

// ---- The emulated line's images ------------------------------------------------------------

// The images the fixture's documents folder carries (try-station.sh's line) make the same
// packages in this editor: each firmware with its PIB, the older one with its softloader, pass
// the version check and build.
TEST_F(UpdateEditorTest, TheEmulatedLinesImagesBuildTheirPackages)
{
    const struct {
        const char* name;
        Bytes firmware, pib, softloader;
    } packages[] = {
        {systemfix::kLinePackageName, systemfix::LineFirmwareImage(), systemfix::LinePibImage(), {}},
        {systemfix::kOldPackageName, systemfix::OldFirmwareImage(), systemfix::OldPibImage(),
         systemfix::OldSoftloaderImage()},
    };
    // Set once, before any file is chosen, while the field is still disabled; setText works
    // regardless. The pass phrase survives a built package, so it serves both, and the empty box
    // list at the end confirms that no length question came up.
    LongNmk();
    for (const auto& p : packages) {
        SCOPED_TRACE(p.name);
        const std::string tag = p.name;
        ChooseFirmware(Write(tag + "-firmware.nvm", p.firmware),
                       p.softloader.empty() ? "" : Write(tag + "-softloader.nvm", p.softloader));
        ChoosePib(Write(tag + ".pib", p.pib));
        EXPECT_TRUE(Enabled("Add"));
        Add(p.name);
    }
    // Checked once after both packages, so it covers choosing the files, the version check and the
    // building of each.
    EXPECT_EQ(m_Boxes->Texts(), std::vector<std::string>{});
    EXPECT_EQ(CatalogueNames(), (std::vector<std::string>{systemfix::kLinePackageName, systemfix::kOldPackageName}));
}

}  // namespace
