// The test-suite editor on the offscreen platform: opened on a definition that
// Configuration.xml names, in a fresh documents folder, with message boxes recorded.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/editors/TestDefDlg.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigRecords.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "testing/DefinitionTestSupport.h"
#include "ui/UiTestSupport.h"

namespace fs = std::filesystem;
using testdef::ReadFile;
using testdef::WriteFile;

namespace {

// Only the start of the message. The opening test compares this much as a prefix and then looks
// for the reason in the whole text, so a reworded message has to be changed here too.
const std::string kInvalidFile =
    "Invalid Test Definition file is configured. Please configure valid Test Definition file and launch the Test "
    "Suite Editor";
const std::string kNoName = "Please enter \"Test Atom\" name";

// The pieces are joined as they stand, without XML escaping, so a name or child text holding
// markup characters would make a broken definition. Children follow the Name element; without an
// explicit third argument the atom retries, up to 3 times.
std::string AtomXml(const std::string& name, const std::string& children,
                    const std::string& attributes = "RetryOnFail=\"true\" MaxRetries=\"3\"")
{
    return "  <TestAtom " + attributes + ">\n   <Name>" + name + "</Name>\n" + children + "  </TestAtom>\n";
}

// The five elements that the editor's number fields and direction list show. Direction is the list
// index: 1 appears as "DUT to GN", and an atom added with the default "GN to DUT" is stored as 0.
std::string Rates(int duration, int attenuation, int direction, int minRate, int maxRate)
{
    return "   <Duration>" + std::to_string(duration) + "</Duration>\n   <Attenuation>" + std::to_string(attenuation)
           + "</Attenuation>\n   <Direction>" + std::to_string(direction) + "</Direction>\n   <MinRate>"
           + std::to_string(minRate) + "</MinRate>\n   <MaxRate>" + std::to_string(maxRate) + "</MaxRate>\n";
}

// The header values differ on purpose from what Save writes: the "Old" texts and the factor -4
// must be gone after a save, so the saving test can tell a rewritten header from one that was
// merely carried over.
std::string SuiteXml(const std::string& atoms, const std::string& onFail = "CONTINUE")
{
    return "<?xml version='1.0'?>\n<TestSuite OnFail=\"" + onFail
           + "\">\n <Name>Old name</Name>\n <Description>Old description</Description>\n"
             " <DeviceType>Old type</DeviceType>\n <DeviceDescription>Old description</DeviceDescription>\n"
             " <AttenuationCalibrationFactor>-4</AttenuationCalibrationFactor>\n <TestAtoms>\n"
           + atoms + " </TestAtoms>\n</TestSuite>\n";
}

// Three atoms: a receive run, a transmit run over UART with the line-ground channel, and one
// whose retry count has no entry in the retry list.
const std::string kThreeAtoms = SuiteXml(
    AtomXml("Rx 40 dB", Rates(10, 40, 0, 90, 200))
    + AtomXml("Tx 20 dB", "   <ChannelLineGround>TRUE</ChannelLineGround>\n"
                          "   <SerialHostInterface>UART</SerialHostInterface>\n" + Rates(20, 20, 1, 100, 300),
              "RetryOnFail=\"false\" MaxRetries=\"0\"")
    + AtomXml("Twelve retries", Rates(30, 60, 0, 5, 50), "RetryOnFail=\"true\" MaxRetries=\"12\""));

// Runs `act` once the editor's modal loop runs; the watch ends with its scope, so a dialog
// that never opens leaves nothing behind for the next test.
class CEditorWatch {
public:
    // Must be constructed before exec(), which blocks until the dialog ends; from then on only the
    // timer can reach the dialog. The timer's callback holds `this`, so the watch has to stay
    // where it was built.
    explicit CEditorWatch(std::function<void(CTestDefDlg&)> act) : m_Act(std::move(act))
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            // The active modal widget can be null while nothing is open, or some other kind of
            // dialog. The cast gives null in both cases and the timer simply tries again 5 ms
            // later.
            auto* dialog = qobject_cast<CTestDefDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before `act` runs: if `act` let the event loop turn, a further tick would
            // find the same dialog and run `act` a second time inside the first.
            m_Timer.stop();
            // Set ahead of `act`, so Opened() tells that the dialog appeared even when an ASSERT
            // makes `act` return early.
            m_Opened = true;
            m_Act(*dialog);
            // A failed expectation inside `act` must not leave the loop running; done() asks
            // nothing about unsaved changes.
            if (dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        m_Timer.start();
    }
    bool Opened() const { return m_Opened; }

private:
    // Kept as a copy, but the lambdas passed in mostly capture the test's locals by reference.
    // That holds because the test is still blocked in exec() when they run.
    std::function<void(CTestDefDlg&)> m_Act;
    // Declared after m_Act and therefore destroyed before it, so the timer is gone before the
    // function it calls.
    QTimer m_Timer;
    bool m_Opened = false;
};

// Looks a widget up by object name and type. A missing one is recorded as a failure under its
// name, but the test goes on and gets null back; a caller that wants to stop cleanly has to test
// the result, as ClickSpin does.
template <class T>
T* Child(QWidget& dialog, const char* name)
{
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QLineEdit* Field(QWidget& dialog, const char* name) { return Child<QLineEdit>(dialog, name); }
QPushButton* Button(QWidget& dialog, const char* name) { return Child<QPushButton>(dialog, name); }
QTableWidget* List(QWidget& dialog) { return Child<QTableWidget>(dialog, "AtomList"); }

// The operator replaces the field's whole text in one edit, as pasting over a selection does.
void Replace(QLineEdit* field, const QString& text)
{
    // Focus and selection come first so that the insert below replaces the old text. The field
    // then changes once, from old to new text: "181" arrives whole, without passing through "1"
    // and "18", which typed keys would do.
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        field->del();
    else
        field->insert(text);
}

// The pointer's static type picks the overload. Child<QCheckBox> results go to the one below; a
// check box handed over as a plain QWidget* would be clicked at its centre, which may lie outside
// its text.
void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
// A check box takes clicks on its box and text only, not on the rest of its width.
void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2)); }

// Selects an atom as a user would. The rectangle is in viewport coordinates and an item view takes
// its mouse events on the viewport, so the click is sent there and not to the table itself. The
// row must exist.
void ClickRow(QTableWidget* list, int row)
{
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// The named widget is a holder for two tool buttons, "Up" and "Down", found inside it by name. The
// ASSERTs leave only this helper; the calling test continues and fails on the unchanged field.
void ClickSpin(QWidget& dialog, const char* spin, const char* arrow)
{
    QWidget* arrows = Child<QWidget>(dialog, spin);
    ASSERT_NE(arrows, nullptr);
    auto* button = arrows->findChild<QToolButton*>(arrow);
    ASSERT_NE(button, nullptr) << spin << " " << arrow;
    Click(button);
}

// The texts of column 0 from top to bottom, which is what the list displays. It can differ from
// the stored atom name, as after a change of case only, so tests on stored names read the saved
// file instead.
std::vector<std::string> Rows(QTableWidget* list)
{
    std::vector<std::string> rows;
    for (int row = 0; row < list->rowCount(); ++row)
        rows.push_back(list->item(row, 0)->text().toStdString());
    return rows;
}

// The four number fields, in the dialog's order.
struct Numbers {
    // Kept as text and not as numbers, so that a field still showing "0050" does not pass for
    // "50".
    std::string m_Duration, m_Attenuation, m_MinRate, m_MaxRate;
    bool operator==(const Numbers&) const = default;
};

// Lets a failed comparison print the four texts. It stands in the same namespace as Numbers
// because googletest finds it by argument-dependent lookup; without it the failure would show only
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Numbers& n)
{
    return out << "{" << n.m_Duration << ", " << n.m_Attenuation << ", " << n.m_MinRate << ", " << n.m_MaxRate << "}";
}

Numbers ReadNumbers(QWidget& dialog)
{
    return {Field(dialog, "Duration")->text().toStdString(), Field(dialog, "Attenuation")->text().toStdString(),
            Field(dialog, "MinRate")->text().toStdString(), Field(dialog, "MaxRate")->text().toStdString()};
}

// Duration 5, attenuation 10, minimum rate 10, maximum rate 100. The range cases start from these
// values, and an out-of-range duration, attenuation or minimum rate falls back to its value here.
const Numbers kDefaults{"5", "10", "10", "100"};

// Covers the input fields only. The Add or Update caption and the list's selection are separate
// state, and tests that care about them check them on their own.
void ExpectDefaults(QWidget& dialog)
{
    EXPECT_EQ(Field(dialog, "Name")->text(), "TestAtom");
    EXPECT_EQ(ReadNumbers(dialog), kDefaults);
    EXPECT_EQ(Child<QComboBox>(dialog, "Direction")->currentText(), "GN to DUT");
    EXPECT_TRUE(Child<QCheckBox>(dialog, "RetryOnFail")->isChecked());
    EXPECT_TRUE(Child<QComboBox>(dialog, "MaxRetries")->isEnabled());
    EXPECT_EQ(Child<QComboBox>(dialog, "MaxRetries")->currentText(), "1");
    EXPECT_FALSE(Child<QCheckBox>(dialog, "ChannelLineGround")->isChecked());
}

// Gives each test a fresh station folder and replaces message boxes and file dialogs with
// recorders, so that no real box can block the modal loop. A test writes its files with Configure
// or ConfigureDefinition, drives the dialog through RunEditor, and then looks at the recorded
// boxes and at the file on disk.
class TestSuiteEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The station comes first because Folder() asks it for the path, and the last step of this
        // method creates that folder for the files the tests write.
        m_Station = std::make_unique<uitest::CFreshStation>();
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        m_ScopedBoxes = std::make_unique<CScopedMessageBoxes>(m_Boxes);
        m_Dialogs = std::make_shared<CScriptedFileDialogs>();
        m_ScopedDialogs = std::make_unique<CScopedFileDialogs>(m_Dialogs);
        fs::create_directories(Folder());
    }
    void TearDown() override
    {
        // Asked before the scopes go, so it covers the whole test, including anything the editor
        // did while closing.
        EXPECT_EQ(m_Dialogs->Count(), 0u) << "the editor chooses no files";
        // Taken down in the reverse order of SetUp: the replaced dialogs and boxes go first and
        // the station last.
        m_ScopedDialogs.reset();
        m_ScopedBoxes.reset();
        m_Station.reset();
    }

    fs::path Folder() const { return m_Station->ConfigurationFolder(); }
    fs::path Definition() const { return Folder() / "TestDefinition_VK7500.xml"; }

    // Configuration.xml naming the definition, with the DUT's device texts.
    void Configure(const std::string& definition, const std::string& deviceType = "VK7500",
                   const std::string& description = "Wall plug")
    {
        // Only these three parameters matter here; the rest keep the values the constructor gives
        // them. The definition path decides which file the editor opens, and the two device texts
        // are what a save puts into the suite.
        COperationParameters params;
        params.TestDefinitionFilePath = definition;
        params.DutDeviceType = deviceType;
        params.DutDeviceDescription = description;
        // CreateConfigurationXml reports success as 1. The ASSERT ends only this helper, so a
        // failure here is followed by further failures in the test that called it.
        ASSERT_EQ(CPibTranslator().CreateConfigurationXml(&params, (Folder() / "Configuration.xml").string()), 1);
    }
    void ConfigureDefinition(const std::string& text)
    {
        // A second call replaces both files, which the tests that loop over several definitions
        // rely on.
        WriteFile(Definition(), text);
        Configure(Definition().string());
    }

    // Runs the editor; `act` works in its modal loop. Returns exec()'s result.
    int RunEditor(const std::function<void(CTestDefDlg&)>& act)
    {
        // A new dialog for each run, so it reads the configured files afresh and carries no edits
        // over from an earlier run.
        CTestDefDlg dialog;
        CEditorWatch watch(act);
        const int result = dialog.exec();
        // Without this check a dialog that closed before showing would skip `act` and all
        // expectations in it, and the test could pass having tested nothing.
        EXPECT_TRUE(watch.Opened());
        return result;
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : m_Boxes->Shown())
            texts.push_back(box.m_Text);
        return texts;
    }

    // Reads the saved definition through the suite's own parser. On a parse failure the reason is
    // recorded and null comes back, so callers stop with ASSERT_NE before they use the suite.
    std::unique_ptr<CTestSuite> ReadBack()
    {
        std::string reason;
        auto suite = DeserializeTestSuite(Definition().string(), &reason);
        EXPECT_NE(suite, nullptr) << reason;
        return suite;
    }

    std::unique_ptr<uitest::CFreshStation> m_Station;
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes;
    // Records the dialogs; the editor opens none (TearDown).
    std::shared_ptr<CScriptedFileDialogs> m_Dialogs;

private:
    std::unique_ptr<CScopedMessageBoxes> m_ScopedBoxes;
    std::unique_ptr<CScopedFileDialogs> m_ScopedDialogs;
};

// ---- Opening ----

struct BadFile {
    const char* m_What;
    // Configuration.xml written, naming the definition; the definition's text (none: no file).
    bool m_Configured;
    const char* m_Text;
    // What the second line of the message names.
    std::string m_Reason;
};

TEST_F(TestSuiteEditor, AnUnreadableDefinitionClosesWithTheMessage)
{
    const std::vector<BadFile> cases = {
        {"no Configuration.xml", false, nullptr, "Configuration.xml could not be read"},
        {"the named file is missing", true, nullptr, "TestDefinition_VK7500.xml"},
        {"not XML", true, "<TestSuite OnFail='STOP'>", "TestDefinition_VK7500.xml"},
        {"another document element", true, "<?xml version='1.0'?><Tests OnFail='STOP'/>", "not TestSuite"},
        {"no OnFail", true, "<TestSuite><Name/><Description/><DeviceType/><DeviceDescription/>"
                            "<AttenuationCalibrationFactor/><TestAtoms/></TestSuite>", "OnFail"},
    };
    // Each round uses its own dialog but the same folder and recorder. The two removals below keep
    // one case's files from serving the next, which matters for the cases that want a file to be
    // missing.
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.m_What);
        fs::remove(Definition());
        fs::remove(Folder() / "Configuration.xml");
        if (c.m_Text)
            WriteFile(Definition(), c.m_Text);
        if (c.m_Configured)
            Configure(Definition().string());
        const std::string before = ReadFile(Definition());
        // Boxes pile up over the cases, so the count before the run is kept and exactly one more
        // is expected: the first case goes from 0 to 1, the fifth from 4 to 5.
        const std::size_t shown = m_Boxes->Count();

        // RunEditor is no use here since it expects the dialog to open. The watch gets an empty
        // action and serves only as a detector; should the dialog appear after all, it also closes
        // it so the test cannot hang.
        CTestDefDlg dialog;
        CEditorWatch watch([](CTestDefDlg&) {});
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        // Handles events still queued after exec() returned, so that a late show of the dialog or
        // a pending tick of the watch counts before Opened() is read.
        QApplication::processEvents();
        EXPECT_FALSE(watch.Opened()) << "the dialog never shows";
        EXPECT_EQ(Child<QTableWidget>(dialog, "AtomList")->rowCount(), 0);

        const std::vector<MessageBoxRequest> boxes = m_Boxes->Shown();
        ASSERT_EQ(boxes.size(), shown + 1);
        const MessageBoxRequest& box = boxes.back();
        EXPECT_EQ(box.m_Text.substr(0, kInvalidFile.size()), kInvalidFile);
        EXPECT_NE(box.m_Text.find("\n"), std::string::npos);
        // None of the reasons occurs in kInvalidFile, so a match has to come from the text that
        // follows it.
        EXPECT_NE(box.m_Text.find(c.m_Reason), std::string::npos) << box.m_Text;
        EXPECT_EQ(box.m_Caption, "Dyx - Error");
        EXPECT_EQ(box.m_Icon, MessageIcon::Error);
        EXPECT_EQ(ReadFile(Definition()), before);
        EXPECT_EQ(fs::exists(Definition()), c.m_Text != nullptr) << "nothing is created";
    }
}

TEST_F(TestSuiteEditor, OpensTheConfiguredFileWithItsAtomsAndTheDefaults)
{
    // Run once for each OnFail value, because the value decides whether the stop box starts out
    // checked.
    for (const char* onFail : {"CONTINUE", "STOP"}) {
        SCOPED_TRACE(onFail);
        ConfigureDefinition(SuiteXml(AtomXml("Rx 40 dB", Rates(10, 40, 0, 90, 200))
                                     + AtomXml("Tx 20 dB", Rates(20, 20, 1, 100, 300)), onFail));
        // The action never closes the dialog, so the Rejected result comes from the watch's
        // done().
        EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                      EXPECT_EQ(dialog.windowTitle(), "Varrow Kelmin Test Suite Editor");
                      EXPECT_EQ(Child<QLabel>(dialog, "FileName")->text(), "File Name : TestDefinition_VK7500.xml");
                      auto* stop = Child<QCheckBox>(dialog, "StopOnFail");
                      EXPECT_EQ(stop->text(), "Stop Test Suite If any test atom fails");
                      EXPECT_EQ(stop->isChecked(), std::string(onFail) == "STOP");
                      QTableWidget* list = List(dialog);
                      EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "New Atom");
                      EXPECT_EQ(Rows(list), (std::vector<std::string>{"Rx 40 dB", "Tx 20 dB"}));
                      // Opening selects no atom, although the list has two. That is why the fields
                      // show the defaults and not "Rx 40 dB", and why the button reads "Add".
                      EXPECT_TRUE(list->selectedItems().isEmpty());
                      ExpectDefaults(dialog);
                      EXPECT_EQ(Button(dialog, "AddUpdate")->text(), "Add");
                      // Enabled without a selection: the button follows whether the list has
                      // atoms, not whether one is selected.
                      EXPECT_TRUE(Button(dialog, "Remove")->isEnabled());
                      EXPECT_TRUE(Button(dialog, "Save")->isEnabled());
                      QStringList directions;
                      for (int i = 0; i < Child<QComboBox>(dialog, "Direction")->count(); ++i)
                          directions << Child<QComboBox>(dialog, "Direction")->itemText(i);
                      EXPECT_EQ(directions, (QStringList{"GN to DUT", "DUT to GN"}));
                      // Ten entries, with entry i reading i + 1: index 9 is "10". Tests that call
                      // setCurrentIndex(3) therefore ask for 4 retries, and a count of 12 has no
                      // entry.
                      EXPECT_EQ(Child<QComboBox>(dialog, "MaxRetries")->count(), 10);
                      EXPECT_EQ(Child<QComboBox>(dialog, "MaxRetries")->itemText(9), "10");
                      // Comes after the checks on the defaults because selecting a row fills the
                      // fields with that atom. Limited to one of the two runs, so the picture
                      // shows the stop box checked.
                      if (std::string(onFail) == "STOP") {
                          ClickRow(list, 1);
                          uitest::SaveScreenshot(dialog, "testdef-editor-filled");
                      }
                  }),
                  QDialog::Rejected);
    }
    EXPECT_TRUE(m_Boxes->Shown().empty());
}

TEST_F(TestSuiteEditor, EmptySuiteScreenshot)
{
    // A definition with an empty TestAtoms element is valid: the editor opens on it with an empty
    // list, where a file it cannot read would close it.
    ConfigureDefinition(SuiteXml(""));
    RunEditor([&](CTestDefDlg& dialog) {
        EXPECT_EQ(List(dialog)->rowCount(), 0);
        ExpectDefaults(dialog);
        uitest::SaveScreenshot(dialog, "testdef-editor-empty");
    });
}

// ---- Closing ----

TEST_F(TestSuiteEditor, EnterEscapeAndCloseAskBeforeTheyDropChangesAndNoButtonIsDefault)
{
    ConfigureDefinition(kThreeAtoms);
    const std::string before = ReadFile(Definition());
    const std::string question =
        "The test suite has changes that are not saved. Close the Test Suite Editor and discard them?";
    // The target takes the focus and the key. Qt::Key_unknown is no real key here but marks the
    // case that calls close() on the dialog.
    struct Key {
        const char* m_What;
        const char* m_Target;
        Qt::Key m_Key;
    };
    // The focus is set first because Enter on a focused button is a case of its own. Keypad Enter
    // carries the keypad modifier, as the real key does.
    const auto press = [](CTestDefDlg& dialog, const Key& key) {
        Child<QWidget>(dialog, key.m_Target)->setFocus();
        if (key.m_Key == Qt::Key_unknown)
            dialog.close();
        else
            QTest::keyClick(Child<QWidget>(dialog, key.m_Target), key.m_Key,
                            key.m_Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    };
    // Each change the suite can take.
    struct Change {
        const char* m_What;
        std::function<void(CTestDefDlg&)> m_Make;
    };
    // The removal has to select a row first, since Remove does nothing without a selection. Each
    // change is made in a new dialog on the unchanged file, so they do not add up.
    const std::vector<Change> changes = {
        {"an atom added",
         [](CTestDefDlg& dialog) {
             Replace(Field(dialog, "Name"), "Unsaved");
             Click(Button(dialog, "AddUpdate"));
         }},
        {"an atom removed",
         [](CTestDefDlg& dialog) {
             ClickRow(List(dialog), 1);
             Click(Button(dialog, "Remove"));
         }},
        {"the stop-on-fail choice", [](CTestDefDlg& dialog) { Click(Child<QCheckBox>(dialog, "StopOnFail")); }},
    };
    // Five ways to close, each tried once without changes and once for each of the three changes:
    // 5 x 4 = 20 editor runs.
    for (const Key& key : {Key{"Enter in the name", "Name", Qt::Key_Return},
                           Key{"Enter on the focused Save button", "Save", Qt::Key_Return},
                           Key{"keypad Enter on the Add button", "AddUpdate", Qt::Key_Enter},
                           Key{"Escape", "Name", Qt::Key_Escape},
                           Key{"the close request", "Name", Qt::Key_unknown}}) {
        SCOPED_TRACE(key.m_What);
        // Unchanged: it ends at once, asking nothing.
        m_Boxes = std::make_shared<CRecordingMessageBoxes>();
        {
            // Puts the new recorder in place of the fixture's for this block, so the count starts
            // at zero and no answer is left over from an earlier run. The block ends before the
            // next recorder is installed.
            CScopedMessageBoxes boxes(m_Boxes);
            EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                          EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
                          // Both properties must be off. A default button would take Enter typed
                          // in the name field, and an auto-default one would be pressed by Enter
                          // while it has the focus, so Enter on Save would write the file instead
                          // of closing.
                          for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
                              EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
                              EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
                          }
                          press(dialog, key);
                          // The result alone would prove little: the watch also ends a dialog that
                          // is still open with Rejected. Checked here, before the watch gets its
                          // turn, it shows that the key did it.
                          EXPECT_FALSE(dialog.isVisible()) << "the key ends the dialog";
                      }),
                      QDialog::Rejected);
            EXPECT_TRUE(m_Boxes->Shown().empty());
        }
        for (const Change& change : changes) {
            SCOPED_TRACE(change.m_What);
            m_Boxes = std::make_shared<CRecordingMessageBoxes>();
            CScopedMessageBoxes boxes(m_Boxes);
            EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                          change.m_Make(dialog);
                          // Cancel keeps the editor and its changes.
                          m_Boxes->PushAnswer(MessageAnswer::Cancel);
                          // The answer has to be queued before this call, because the question is
                          // asked and answered while the key is being handled.
                          press(dialog, key);
                          EXPECT_TRUE(dialog.isVisible()) << "Cancel keeps the editor open";
                          // An ASSERT, since the next line takes element 0. It leaves only the
                          // lambda, and the watch then closes the dialog.
                          ASSERT_EQ(m_Boxes->Count(), 1u);
                          const MessageBoxRequest asked = m_Boxes->Shown()[0];
                          EXPECT_EQ(asked.m_Text, question);
                          EXPECT_EQ(asked.m_Caption, "Dyx - Warning");
                          EXPECT_EQ(asked.m_Buttons, MessageButtons::OkCancel);
                          // OK drops them.
                          m_Boxes->PushAnswer(MessageAnswer::Ok);
                          press(dialog, key);
                          EXPECT_FALSE(dialog.isVisible()) << "OK ends the dialog";
                          // The second press asks again: an earlier Cancel does not count as
                          // consent, and the changes are still there to ask about.
                          EXPECT_EQ(m_Boxes->Count(), 2u);
                      }),
                      QDialog::Rejected);
            EXPECT_EQ(ReadFile(Definition()), before);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no editor remains open";
        }
    }
}

// ---- Range checks ----

struct CascadeStep {
    const char* m_Field;
    const char* m_Text;
};

struct Cascade {
    const char* m_What;
    std::vector<CascadeStep> m_Steps;
    // All four fields are compared, because an edit to one can move another: a minimum rate of 999
    // raises the maximum from 100 to 1000.
    Numbers m_Expected;
    std::vector<std::string> m_Messages;
};

// Each case starts from the field defaults (5, 10, 10, 100); every step replaces one field's
// text in one edit.
TEST_F(TestSuiteEditor, RangeChecksCascadeAndEnd)
{
    ConfigureDefinition(SuiteXml(""));
    // Too large a duration, attenuation or minimum rate gives a message and the default; emptying
    // one gives the default silently. The maximum rate is corrected without a message: 1500
    // becomes 1000, and a value below the minimum becomes minimum + 1, so minimum 50 with maximum
    // 40 ends at 51 in either order. Emptied with minimum 10 it becomes 11. With minimum 0, a
    // maximum of 0 stands.
    const std::vector<Cascade> cases = {
        {"duration 181", {{"Duration", "181"}}, {"5", "10", "10", "100"}, {"Test duration is out of range"}},
        {"duration 0 accepted", {{"Duration", "0"}}, {"0", "10", "10", "100"}, {}},
        {"duration 180", {{"Duration", "180"}}, {"180", "10", "10", "100"}, {}},
        {"duration emptied", {{"Duration", ""}}, {"5", "10", "10", "100"}, {}},
        {"duration saturates", {{"Duration", "99999999999999999999"}}, {"5", "10", "10", "100"},
         {"Test duration is out of range"}},
        {"attenuation 128", {{"Attenuation", "128"}}, {"5", "10", "10", "100"}, {"Attenuation is out of range"}},
        {"attenuation 127", {{"Attenuation", "127"}}, {"5", "127", "10", "100"}, {}},
        {"attenuation emptied", {{"Attenuation", ""}}, {"5", "10", "10", "100"}, {}},
        {"min rate 1000", {{"MinRate", "1000"}}, {"5", "10", "10", "100"}, {"Minimum rate is out of range"}},
        {"min rate 999 lifts the maximum", {{"MinRate", "999"}}, {"5", "10", "999", "1000"}, {}},
        {"min rate emptied", {{"MinRate", ""}}, {"5", "10", "10", "100"}, {}},
        {"max rate 1500", {{"MaxRate", "1500"}}, {"5", "10", "10", "1000"}, {}},
        {"min 50 then max 40", {{"MinRate", "50"}, {"MaxRate", "40"}}, {"5", "10", "50", "51"}, {}},
        {"max 40 then min 50", {{"MaxRate", "40"}, {"MinRate", "50"}}, {"5", "10", "50", "51"}, {}},
        {"max rate emptied with min 10", {{"MaxRate", ""}}, {"5", "10", "10", "11"}, {}},
        {"max rate leading zeros", {{"MaxRate", "0050"}}, {"5", "10", "10", "50"}, {}},
        {"max rate leading zeros below the minimum", {{"MaxRate", "007"}}, {"5", "10", "10", "11"}, {}},
        {"min rate 0 and max rate 0", {{"MinRate", "0"}, {"MaxRate", "0"}}, {"5", "10", "0", "0"}, {}},
    };
    // One dialog serves all cases, which is why each starts by clicking the list header.
    RunEditor([&](CTestDefDlg& dialog) {
        for (const Cascade& c : cases) {
            SCOPED_TRACE(c.m_What);
            const std::size_t before = m_Boxes->Count();
            Click(List(dialog)->horizontalHeader()->viewport());  // back to the defaults
            // Stops at once if the reset failed, since the expected values of this case assume the
            // defaults.
            ASSERT_EQ(ReadNumbers(dialog), kDefaults);
            for (const CascadeStep& step : c.m_Steps)
                Replace(Field(dialog, step.m_Field), step.m_Text);
            EXPECT_EQ(ReadNumbers(dialog), c.m_Expected);
            const std::vector<MessageBoxRequest> boxes = m_Boxes->Shown();
            std::vector<std::string> texts;
            // Takes only the boxes this case added. An empty expected list therefore also proves
            // that a correction was made without a message.
            for (std::size_t i = before; i < boxes.size(); ++i) {
                texts.push_back(boxes[i].m_Text);
                EXPECT_EQ(boxes[i].m_Caption, "Dyx - Error");
                EXPECT_EQ(boxes[i].m_Icon, MessageIcon::Error);
            }
            EXPECT_EQ(texts, c.m_Messages);
        }
    });
}

TEST_F(TestSuiteEditor, TypingChecksEveryKeystrokeAndTakesDigitsOnly)
{
    ConfigureDefinition(SuiteXml(""));
    RunEditor([&](CTestDefDlg& dialog) {
        QLineEdit* duration = Field(dialog, "Duration");
        duration->setFocus();
        // Selects the "5" so that the first key replaces it. Otherwise the keys would add to it
        // and the text would not be "18".
        duration->selectAll();
        QTest::keyClicks(duration, "18x");
        EXPECT_EQ(duration->text(), "18");
        QTest::keyClicks(duration, "1");
        // The key makes the text 181, one above the limit of 180, so the check runs at this
        // keystroke, shows its message and puts the default back.
        EXPECT_EQ(duration->text(), "5");
        EXPECT_EQ(Messages(), (std::vector<std::string>{"Test duration is out of range"}));
    });
}

struct SpinCase {
    const char* m_Spin;
    const char* m_Field;
    const char* m_Start;
    const char* m_Arrow;
    const char* m_Expected;
};

TEST_F(TestSuiteEditor, SpinArrowsStepByOneAndWrap)
{
    ConfigureDefinition(SuiteXml(""));
    // The duration arrows run from 5 to 180 although the field itself accepts 0, so 180 Up gives 5
    // and 5 Down gives 180. The attenuation arrows run from 0 to 127 and wrap at both ends.
    const std::vector<SpinCase> cases = {
        {"DurationSpin", "Duration", "5", "Up", "6"},
        {"DurationSpin", "Duration", "180", "Up", "5"},
        {"DurationSpin", "Duration", "5", "Down", "180"},
        {"DurationSpin", "Duration", "0", "Up", "6"},  // below the arrows' range: counts as 5
        {"AttenuationSpin", "Attenuation", "0", "Down", "127"},
        {"AttenuationSpin", "Attenuation", "127", "Up", "0"},
        {"MinRateSpin", "MinRate", "10", "Down", "9"},
        {"MaxRateSpin", "MaxRate", "1000", "Up", "11"},  // wraps to 0; the minimum check makes 11
    };
    RunEditor([&](CTestDefDlg& dialog) {
        for (const SpinCase& c : cases) {
            SCOPED_TRACE(std::string(c.m_Spin) + " " + c.m_Start + " " + c.m_Arrow);
            Click(List(dialog)->horizontalHeader()->viewport());
            // The start values are all ones the field accepts, so setting them brings up no
            // message and the check for no boxes at the end speaks for the arrows alone.
            Replace(Field(dialog, c.m_Field), c.m_Start);
            ClickSpin(dialog, c.m_Spin, c.m_Arrow);
            EXPECT_EQ(Field(dialog, c.m_Field)->text(), c.m_Expected);
        }
    });
    EXPECT_TRUE(m_Boxes->Shown().empty());
}

// ---- Atoms ----

TEST_F(TestSuiteEditor, SelectingShowsTheAtomAndTheHeaderRestoresTheDefaults)
{
    ConfigureDefinition(kThreeAtoms);
    RunEditor([&](CTestDefDlg& dialog) {
        QTableWidget* list = List(dialog);
        auto* retries = Child<QComboBox>(dialog, "MaxRetries");
        ClickRow(list, 1);
        EXPECT_EQ(Button(dialog, "AddUpdate")->text(), "Update");
        EXPECT_EQ(Field(dialog, "Name")->text(), "Tx 20 dB");
        EXPECT_EQ(ReadNumbers(dialog), (Numbers{"20", "20", "100", "300"}));
        EXPECT_EQ(Child<QComboBox>(dialog, "Direction")->currentText(), "DUT to GN");
        EXPECT_FALSE(Child<QCheckBox>(dialog, "RetryOnFail")->isChecked());
        // The list follows the atom's RetryOnFail value, which is false here. Selecting the first
        // atom below has to enable it again.
        EXPECT_FALSE(retries->isEnabled());
        EXPECT_TRUE(Child<QCheckBox>(dialog, "ChannelLineGround")->isChecked());

        ClickRow(list, 0);
        EXPECT_EQ(Field(dialog, "Name")->text(), "Rx 40 dB");
        EXPECT_EQ(ReadNumbers(dialog), (Numbers{"10", "40", "90", "200"}));
        EXPECT_TRUE(retries->isEnabled());
        EXPECT_EQ(retries->currentText(), "3");
        EXPECT_FALSE(Child<QCheckBox>(dialog, "ChannelLineGround")->isChecked());

        // No entry for 12 retries: the list keeps its selection.
        ClickRow(list, 2);
        EXPECT_EQ(Field(dialog, "Name")->text(), "Twelve retries");
        // The 3 is left from the first atom, selected just before; the order of the clicks decides
        // this value. It says nothing about the atom's own count, which stays 12.
        EXPECT_EQ(retries->currentText(), "3");

        Click(list->horizontalHeader()->viewport());
        EXPECT_TRUE(list->selectedItems().isEmpty());
        // Qt keeps the current cell apart from the selection, and clearing one does not clear the
        // other, so both are checked.
        EXPECT_FALSE(list->currentIndex().isValid());
        EXPECT_EQ(Button(dialog, "AddUpdate")->text(), "Add");
        ExpectDefaults(dialog);
    });
    EXPECT_TRUE(m_Boxes->Shown().empty());
}

TEST_F(TestSuiteEditor, RetryOnFailBoxDrivesTheRetryList)
{
    ConfigureDefinition(SuiteXml(""));
    RunEditor([&](CTestDefDlg& dialog) {
        auto* box = Child<QCheckBox>(dialog, "RetryOnFail");
        auto* retries = Child<QComboBox>(dialog, "MaxRetries");
        // A choice other than the first, so that the "1" at the end shows a reset and not a
        // selection that was simply kept.
        retries->setCurrentIndex(4);
        Click(box);
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(retries->isEnabled());
        // Index -1 means no entry is chosen, so the disabled list shows no count at all. An atom
        // added in this state is saved with MaxRetries 0.
        EXPECT_EQ(retries->currentIndex(), -1);
        Click(box);
        EXPECT_TRUE(retries->isEnabled());
        EXPECT_EQ(retries->currentText(), "1");
    });
}

TEST_F(TestSuiteEditor, AddRefusesAnEmptyNameAndStoresTheFields)
{
    ConfigureDefinition(SuiteXml(""));
    EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                  Replace(Field(dialog, "Name"), "");
                  Click(Button(dialog, "AddUpdate"));
                  EXPECT_EQ(List(dialog)->rowCount(), 0);
                  EXPECT_EQ(Messages(), (std::vector<std::string>{kNoName}));
                  EXPECT_EQ(m_Boxes->Shown().back().m_Caption, "Dyx - Error");

                  // Retry cleared, the other direction, the line-ground channel.
                  Replace(Field(dialog, "Name"), "No retries");
                  Click(Child<QCheckBox>(dialog, "RetryOnFail"));
                  Child<QComboBox>(dialog, "Direction")->setCurrentIndex(1);
                  Click(Child<QCheckBox>(dialog, "ChannelLineGround"));
                  Replace(Field(dialog, "Duration"), "180");
                  Replace(Field(dialog, "Attenuation"), "0");
                  // Raises the maximum from 100 to 1000 by itself, which is why the saved atom has
                  // 1000 though the test does not touch that field.
                  Replace(Field(dialog, "MinRate"), "999");
                  Click(Button(dialog, "AddUpdate"));
                  // An add puts all fields back, so the second atom below needs only its name and
                  // retry count.
                  ExpectDefaults(dialog);
                  // Defaults, retry 4.
                  Replace(Field(dialog, "Name"), "Four retries");
                  Child<QComboBox>(dialog, "MaxRetries")->setCurrentIndex(3);
                  Click(Button(dialog, "AddUpdate"));
                  EXPECT_EQ(Rows(List(dialog)), (std::vector<std::string>{"No retries", "Four retries"}));
                  uitest::SaveScreenshot(dialog, "testdef-editor-added");
                  Click(Button(dialog, "Save"));
              }),
              QDialog::Accepted);

    const std::string saved = ReadFile(Definition());
    // Looks at the raw text because reading the file back would not show how the attributes are
    // written: lower-case booleans, RetryOnFail before MaxRetries.
    EXPECT_NE(saved.find("<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\">"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<TestAtom RetryOnFail=\"true\" MaxRetries=\"4\">"), std::string::npos) << saved;
    const auto suite = ReadBack();
    ASSERT_NE(suite, nullptr);
    ASSERT_EQ(suite->GetCount(), 2u);
    const CTestAtom* first = suite->GetAt(0);
    EXPECT_EQ(first->GetName(), "No retries");
    EXPECT_EQ(first->GetRetryOnFail(), 0);
    EXPECT_EQ(first->GetMaxRetries(), 0u);
    EXPECT_EQ(first->GetDirection(), 1);
    EXPECT_EQ(first->GetChannelLineGround(), 1u);
    EXPECT_EQ(first->GetDuration(), 180);
    EXPECT_EQ(first->GetAttenuation(), 0);
    EXPECT_EQ(first->GetMinRate(), 999);
    EXPECT_EQ(first->GetMaxRate(), 1000);
    // The test sets no host interface, so an atom created in the editor is stored without one.
    EXPECT_EQ(first->GetSerialHostInterface(), kHostInterfaceNone);
    const CTestAtom* second = suite->GetAt(1);
    EXPECT_EQ(second->GetRetryOnFail(), 1);
    EXPECT_EQ(second->GetMaxRetries(), 4u);
    EXPECT_EQ(second->GetDirection(), 0);
    EXPECT_EQ(second->GetDuration(), 5);
    EXPECT_EQ(second->GetAttenuation(), 10);
    EXPECT_EQ(second->GetMinRate(), 10);
    EXPECT_EQ(second->GetMaxRate(), 100);
}

TEST_F(TestSuiteEditor, RenamesKeepThePositionAndACaseChangeKeepsTheRowText)
{
    ConfigureDefinition(kThreeAtoms);
    EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                  QTableWidget* list = List(dialog);
                  ClickRow(list, 1);
                  Replace(Field(dialog, "Name"), "Tx renamed");
                  // An update ends the edit: the selection goes, the fields return to the defaults
                  // and the button reads "Add" again. Each further edit therefore starts with
                  // another click on a row.
                  Click(Button(dialog, "AddUpdate"));
                  EXPECT_EQ(Button(dialog, "AddUpdate")->text(), "Add");
                  EXPECT_TRUE(list->selectedItems().isEmpty());
                  ExpectDefaults(dialog);
                  EXPECT_EQ(Rows(list), (std::vector<std::string>{"Rx 40 dB", "Tx renamed", "Twelve retries"}));

                  ClickRow(list, 0);
                  Replace(Field(dialog, "Name"), "RX 40 DB");
                  Click(Button(dialog, "AddUpdate"));
                  // A name that differs only in case leaves the old text in the list, while the
                  // stored atom does take "RX 40 DB", as the saved file shows below.
                  EXPECT_EQ(Rows(list), (std::vector<std::string>{"Rx 40 dB", "Tx renamed", "Twelve retries"}));

                  // An empty name is refused and changes nothing.
                  ClickRow(list, 2);
                  Replace(Field(dialog, "Name"), "");
                  Replace(Field(dialog, "Duration"), "99");
                  Click(Button(dialog, "AddUpdate"));
                  EXPECT_EQ(Messages(), (std::vector<std::string>{kNoName}));
                  // After the refusal the row is still being edited, with 99 in the duration
                  // field. Save writes the stored atoms and not the fields, so the file keeps 30.
                  EXPECT_EQ(Button(dialog, "AddUpdate")->text(), "Update");
                  Click(Button(dialog, "Save"));
              }),
              QDialog::Accepted);
    const auto suite = ReadBack();
    ASSERT_NE(suite, nullptr);
    ASSERT_EQ(suite->GetCount(), 3u);
    EXPECT_EQ(suite->GetAt(0)->GetName(), "RX 40 DB");
    EXPECT_EQ(suite->GetAt(1)->GetName(), "Tx renamed");
    EXPECT_EQ(suite->GetAt(2)->GetName(), "Twelve retries");
    EXPECT_EQ(suite->GetAt(2)->GetDuration(), 30) << "the refused update changed nothing";
    // The count without a list entry survives loading, selecting and saving as long as no update
    // of the atom goes through.
    EXPECT_EQ(suite->GetAt(2)->GetMaxRetries(), 12u);
}

TEST_F(TestSuiteEditor, AnUpdatedAtomKeepsItsUartHostInterface)
{
    ConfigureDefinition(kThreeAtoms);
    EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                  ClickRow(List(dialog), 1);
                  // Stays below the atom's maximum of 300, so no correction moves the maximum and
                  // only this one value should change.
                  Replace(Field(dialog, "MinRate"), "150");
                  Click(Button(dialog, "AddUpdate"));
                  Click(Button(dialog, "Save"));
              }),
              QDialog::Accepted);
    const std::string saved = ReadFile(Definition());
    // Compared with its indentation and line ending, so this also fixes the layout of the file:
    // three tabs and CRLF.
    EXPECT_NE(saved.find("\t\t\t<SerialHostInterface>UART</SerialHostInterface>\r\n"), std::string::npos) << saved;
    const auto suite = ReadBack();
    ASSERT_NE(suite, nullptr);
    const CTestAtom* atom = suite->GetAt(1);
    ASSERT_NE(atom, nullptr);
    // The test changes only the minimum rate, so UART can come only from the atom as it was
    // loaded. An update that built a new atom from the fields alone would lose it.
    EXPECT_EQ(atom->GetSerialHostInterface(), kHostInterfaceUart);
    EXPECT_EQ(atom->GetMinRate(), 150);
    EXPECT_EQ(atom->GetMaxRate(), 300);
    EXPECT_EQ(atom->GetChannelLineGround(), 1u);
    EXPECT_EQ(suite->GetAt(0)->GetSerialHostInterface(), kHostInterfaceNone);
}

TEST_F(TestSuiteEditor, RemovingTheLastAtomDisablesRemoveAndSave)
{
    // Two atoms, so that the first removal leaves one behind and the buttons can be seen to stay
    // enabled until the list is empty.
    ConfigureDefinition(SuiteXml(AtomXml("Only", Rates(10, 40, 0, 90, 200))
                                 + AtomXml("Second", Rates(10, 40, 0, 90, 200))));
    RunEditor([&](CTestDefDlg& dialog) {
        QTableWidget* list = List(dialog);
        QPushButton* remove = Button(dialog, "Remove");
        QPushButton* save = Button(dialog, "Save");
        Click(remove);  // nothing selected: nothing happens
        EXPECT_EQ(list->rowCount(), 2);
        ClickRow(list, 0);
        Click(remove);
        EXPECT_EQ(Rows(list), (std::vector<std::string>{"Second"}));
        EXPECT_EQ(Button(dialog, "AddUpdate")->text(), "Add");
        ExpectDefaults(dialog);
        EXPECT_TRUE(remove->isEnabled());
        // The removal left nothing selected, so the remaining row has to be clicked before Remove
        // can act on it.
        ClickRow(list, 0);
        Click(remove);
        EXPECT_EQ(list->rowCount(), 0);
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_FALSE(save->isEnabled());
        // Needs no typing, because the fields are back at the defaults and "TestAtom" is a valid
        // name. One atom is enough to enable both buttons again.
        Click(Button(dialog, "AddUpdate"));
        EXPECT_EQ(Rows(list), (std::vector<std::string>{"TestAtom"}));
        EXPECT_TRUE(remove->isEnabled());
        EXPECT_TRUE(save->isEnabled());
    });
}

// ---- Saving ----

TEST_F(TestSuiteEditor, SaveWritesTheFixedTextsFactorZeroAndTheConfiguredDevice)
{
    ConfigureDefinition(SuiteXml(AtomXml("Rx 40 dB", Rates(10, 40, 0, 90, 200))));
    EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                  // The definition says CONTINUE, so one click turns the box on and the saved
                  // value must be kOnFailStop.
                  Click(Child<QCheckBox>(dialog, "StopOnFail"));
                  Click(Button(dialog, "Save"));
                  // Save itself has to close the dialog; this is checked before the watch could do
                  // so.
                  EXPECT_FALSE(dialog.isVisible());
              }),
              QDialog::Accepted);
    const auto suite = ReadBack();
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite->GetName(), "Varrow Kelmin Dyx Bench (Dyx)");
    EXPECT_EQ(suite->GetDescription(),
              "This test validates the functionality of products using the Varrow Kelmin AV chip family");
    // Device type and description come from Configuration.xml as Configure wrote it, in place of
    // the "Old" texts in the definition.
    EXPECT_EQ(suite->GetDeviceType(), "VK7500");
    EXPECT_EQ(suite->GetDeviceDescription(), "Wall plug");
    EXPECT_EQ(suite->GetAttenuationCalibrationFactor(), 0);
    EXPECT_EQ(suite->GetOnFail(), kOnFailStop);
    ASSERT_EQ(suite->GetCount(), 1u);
    EXPECT_EQ(suite->GetAt(0)->GetName(), "Rx 40 dB");
    EXPECT_TRUE(m_Boxes->Shown().empty());
}

// The file-size limit makes the write of the new text fail part-way.
TEST_F(TestSuiteEditor, AFailedSaveKeepsTheFileByteIdenticalAndTheEditorOpen)
{
    ConfigureDefinition(kThreeAtoms);
    const std::string before = ReadFile(Definition());
    EXPECT_EQ(RunEditor([&](CTestDefDlg& dialog) {
                  // Each click adds one more atom with the default values. Thirty of them make the
                  // new text far longer than the old file plus the 100 bytes allowed below, so the
                  // write is sure to hit the limit.
                  for (int i = 0; i < 30; ++i)
                      Click(Button(dialog, "AddUpdate"));
                  struct rlimit saved{};
                  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
                  // Going over the limit raises SIGXFSZ, whose default action ends the process.
                  // Ignored, it lets the write fail with an error instead, which is the case under
                  // test.
                  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
                  struct rlimit small = saved;
                  // Only the soft limit is lowered. A process may raise that again up to its hard
                  // limit, so the old value can be put back below without special rights.
                  small.rlim_cur = before.size() + 100;
                  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
                  // The limit holds for the whole process, including the test's own output files,
                  // so nothing but the save runs under it.
                  Click(Button(dialog, "Save"));
                  ::setrlimit(RLIMIT_FSIZE, &saved);
                  std::signal(SIGXFSZ, previous);

                  EXPECT_TRUE(dialog.isVisible()) << "the editor stays open";
                  ASSERT_EQ(m_Boxes->Count(), 1u);
                  const MessageBoxRequest box = m_Boxes->Shown().front();
                  // The first line is the fixed text; the path of the file is looked for in the
                  // whole message.
                  EXPECT_EQ(box.m_Text.substr(0, box.m_Text.find('\n')), "Failed to update the test definition file");
                  EXPECT_NE(box.m_Text.find(Definition().string()), std::string::npos) << box.m_Text;
                  EXPECT_EQ(box.m_Caption, "Dyx - Error");
                  EXPECT_EQ(ReadFile(Definition()), before);
                  // The added atoms are still unsaved, so Escape asks first, and no answer is
                  // queued for it here. If the editor remains visible, the watch closes it; the
                  // file must be unchanged in either case.
                  QTest::keyClick(Field(dialog, "Name"), Qt::Key_Escape);
              }),
              QDialog::Rejected);
    EXPECT_EQ(ReadFile(Definition()), before);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(Folder()))
        entries.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(entries.begin(), entries.end());
    // Exactly the two files the test wrote: a partly written helper file left by the failed save
    // would appear as a third entry.
    EXPECT_EQ(entries, (std::vector<std::string>{"Configuration.xml", "TestDefinition_VK7500.xml"}))
        << "nothing is left beside the file";
}

}  // namespace
