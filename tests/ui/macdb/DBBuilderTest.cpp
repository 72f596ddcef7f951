// The MAC database builder on the real dialog: the files it writes byte for byte, its checks,
// the question before a database is replaced, and the station reading what it built.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/ui/macdb/DBAboutDlg.h"
#include "Dyx/ui/macdb/DBBuilder.h"
#include "Dyx/ui/macdb/DBBuilderFiles.h"
#include "Dyx/ui/macdb/DBView2.h"
#include "Dyx/ui/station/QtStandIns.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/RecordFile.h"
#include "platform/system/Clock.h"
#include "support/files/HeldFileLock.h"
#include "ui/UiTestSupport.h"

namespace fs = std::filesystem;
using namespace uitest;

namespace {

// The key has 32 characters, and Generator copies them unchecked into a fixed byte array, so a
// longer text would write past its end. One character less is the "short" key that the builder
// refuses further down.
const std::string kKey = "line-key-of-the-builder-tests-32";

// Binary mode keeps CR LF as it stands, which the byte for byte comparisons need. A file that
// cannot be opened gives an empty string, so an absent and an empty file look the same here; tests
// that must tell them apart ask fs::exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what was there. The stream closes on return, so the bytes are in the file before a
// dialog opens it. The folder must exist already, since a failed open goes unreported.
void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every file below a folder with its contents: what "nothing was written" compares.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    // Keyed by path, so two snapshots compare equal whatever order the folder walk takes. Folders
    // and file modes are left out: a new empty folder would not show as a difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().string()] = ReadFile(entry.path());
    return files;
}

// One line of the DB view as text. The defaulted comparison lets whole lists of rows be checked
// with one EXPECT_EQ.
struct ViewRow {
    std::string m_Used, m_Mac, m_Password;
    bool operator==(const ViewRow&) const = default;
};

// Copies the texts out, so the result can still be used after the view is closed and destroyed.
std::vector<ViewRow> Rows(const QTableWidget& list)
{
    std::vector<ViewRow> rows;
    auto cell = [&](int r, int c) { return list.item(r, c) ? list.item(r, c)->text().toStdString() : "<none>"; };
    for (int r = 0; r < list.rowCount(); ++r)
        rows.push_back({cell(r, 0), cell(r, 1), cell(r, 2)});
    return rows;
}

// Every test gets a new fixture, and with it its own recorders and view count. The members
// initialise in the order they are declared, each path from the one before it; only then does the
// constructor body create the folder and write the key.
class DbBuilder : public ::testing::Test {
protected:
    // A build needs a readable line key, so the fixture starts with a good one, closed to group
    // and others. Tests about a bad key overwrite or remove it afterwards.
    DbBuilder()
    {
        fs::create_directories(m_Config);
        WriteKey(kKey, 0600);
    }

    // The mode is set by chmod after the write, because the mode of a newly created file depends
    // on the umask and an existing file keeps the one it had.
    void WriteKey(const std::string& bytes, unsigned mode)
    {
        WriteFile(m_KeyFile, bytes);
        ::chmod(m_KeyFile.c_str(), mode);
    }
    // Makes the generator from the key text and not from the key file, so the expected passwords
    // do not depend on how the builder reads that file.
    CDevicePasswordGenerator Generator() const
    {
        CLineKey::Bytes bytes{};
        std::copy(kKey.begin(), kKey.end(), bytes.begin());
        return CDevicePasswordGenerator(CLineKey(bytes));
    }
    std::string Password(const std::string& mac) const { return Generator().GenerateDevicePassword(CMAC_ADDR(mac)); }
    // One line of the database as a build writes it: flag 0 for unused, tab, 12 digits, tab,
    // password, CR LF. With a 19-character password that is 1 + 1 + 12 + 1 + 19 + 2 = 36
    // characters, the length other tests cut by.
    std::string Record(const std::string& mac) const { return "0\t" + mac + "\t" + Password(mac) + "\r\n"; }

    static QLineEdit* Edit(CDBBuilder& b, const char* name) { return b.findChild<QLineEdit*>(name); }
    static QAbstractSpinBox* Spin(CDBBuilder& b, const char* name) { return b.findChild<QAbstractSpinBox*>(name); }
    // The spin box's inner line edit is found by its type alone. Tests write to it directly
    // because text such as "10,000", or no text at all, must reach the field exactly as given.
    static QLineEdit* SpinEdit(CDBBuilder& b, const char* name) { return Spin(b, name)->findChild<QLineEdit*>(); }
    static QPushButton* Button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(name); }
    static std::string Text(QLineEdit* e) { return e->text().toStdString(); }

    // Fills the builder's fields as the operator types them.
    static void Fill(CDBBuilder& b, const std::string& path, const std::string& start, const std::string& count,
                     const std::string& increment)
    {
        // setText is not held back by a validator, so values out of range arrive and the builder's
        // own handling has to deal with them. The address field still cuts at its maximum length
        // of 12.
        Edit(b, "DatabasePath")->setText(QString::fromStdString(path));
        Edit(b, "StartAddress")->setText(QString::fromStdString(start));
        SpinEdit(b, "DeviceCount")->setText(QString::fromStdString(count));
        SpinEdit(b, "Increment")->setText(QString::fromStdString(increment));
    }

    // Builds with the DB view that follows closed at once; the rows it listed.
    std::vector<ViewRow> BuildAndView(CDBBuilder& b)
    {
        std::vector<ViewRow> rows;
        // The handler must be in place before the click: the view is modal, and the click returns
        // only after it has closed. The rows are copied before accept for the same reason.
        CWhenModal<DBView2> close([&](DBView2* view) {
            rows = Rows(*view->List());
            view->accept();
        });
        QTest::mouseClick(Button(b, "BuildAndView"), Qt::LeftButton);
        // Adds the views that really opened. A refused build opens none, so the count stays and
        // the returned rows are empty.
        m_Views += close.Count();
        return rows;
    }

    // Empty when NextMACAddr.txt was not written, as ReadFile does not report a missing file.
    std::string Next() const { return ReadFile(m_NextFile); }

    // Must stay the first member: the paths below are initialised from its configuration folder.
    CFreshStation m_Station;
    fs::path m_Config = m_Station.ConfigurationFolder();
    fs::path m_KeyFile = m_Config / kLineKeyFileName;
    fs::path m_NextFile = m_Config / "NextMACAddr.txt";
    fs::path m_Database = m_Config / "MacDB.db";
    // Records the boxes the builder asks for and answers them from the pushed answers. A question
    // for which nothing was pushed does not count as agreement, which some tests rely on to see
    // that nothing is built.
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_BoxScope{m_Boxes};
    // Plays the file dialog in the same way. Without a pushed answer the dialog counts as
    // cancelled.
    std::shared_ptr<CScriptedFileDialogs> m_Dialogs = std::make_shared<CScriptedFileDialogs>();
    CScopedFileDialogs m_DialogScope{m_Dialogs};
    // Counts views opened through BuildAndView; clicks made directly on a button are not added.
    int m_Views = 0;
};

// ---- Opening -------------------------------------------------------------------------------

TEST_F(DbBuilder, OpeningReadsNextMacAddrWithoutItsLineEndsAndCreatesNothing)
{
    // m_Next without a value means no file at all, which opens differently from an empty file:
    // zeros and no path for the first, an empty address and the station's own database path for
    // the second.
    struct Case {
        const char* m_Name;
        std::optional<std::string> m_Next;
        std::string m_Start;
        std::string m_Path;
    };
    // The path the builder falls back to when the file exists but its second line is missing or
    // names no folder.
    const std::string own = m_Database.string();
    const std::string other = m_Station.Root() + "/elsewhere/Line7.db";
    const Case cases[] = {
        {"no NextMACAddr.txt", std::nullopt, "000000000000", ""},
        {"as the builder writes it", "02E3D7001000\r\n" + other, "02E3D7001000", other},
        {"line 2 ending in CR LF", "02E3D7001000\r\n" + other + "\r\n", "02E3D7001000", other},
        {"LF only", "02E3D7001000\n" + other, "02E3D7001000", other},
        {"no line 2", "02E3D7001000\r\n", "02E3D7001000", own},
        {"line 2 without a folder", "02E3D7001000\r\nMacDB.db", "02E3D7001000", own},
        {"line 1 with a CR and no LF", "02E3D7001000\r", "02E3D7001000", own},
        {"line 1 over 12 characters", "02E3D70010001\r\n" + other, "02E3D7000450", other},
        {"line 1 in lower case", "02e3d7abcdef\r\n" + other, "02E3D7ABCDEF", other},
        {"an empty file", "", "", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::error_code ec;
        // Clears the previous case's file, so a case never opens on what another one left.
        fs::remove(m_NextFile, ec);
        if (c.m_Next)
            WriteFile(m_NextFile, *c.m_Next);
        // Taken after the file is planted and before the dialog exists, so whatever the
        // constructor writes shows as a difference.
        const auto before = Snapshot(m_Station.Root());

        CDBBuilder builder;
        EXPECT_EQ(Text(Edit(builder, "StartAddress")), c.m_Start);
        EXPECT_EQ(Text(Edit(builder, "DatabasePath")), c.m_Path);
        EXPECT_EQ(Text(SpinEdit(builder, "DeviceCount")), "20");
        EXPECT_EQ(Text(SpinEdit(builder, "Increment")), "1");
        EXPECT_FALSE(builder.BuildDone());
        EXPECT_EQ(Snapshot(m_Station.Root()), before) << "opening writes nothing";
        // The remembered path is shown although no such file exists; opening neither needs the
        // database nor makes it.
        EXPECT_FALSE(fs::exists(c.m_Path.empty() ? own : c.m_Path));
    }
    EXPECT_EQ(m_Boxes->Count(), 0u);
}

TEST_F(DbBuilder, TheDialogAsItOpens)
{
    CDBBuilder builder;
    EXPECT_EQ(builder.windowTitle(), "Varrow Kelmin VI Vuroruv");
    // Without a close button in the title bar the operator leaves through the Close button.
    EXPECT_FALSE(builder.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(builder.findChild<QGroupBox*>("Details")->title(), "Details");
    auto* dek = builder.findChild<QCheckBox*>("GenerateDek");
    EXPECT_TRUE(dek->isChecked());
    // isHidden tells whether a widget was hidden explicitly, so it works on this dialog, which is
    // never shown. isVisible would be false for every widget here. The box stays checked although
    // the operator cannot see it.
    EXPECT_TRUE(dek->isHidden());
    EXPECT_TRUE(Button(builder, "About")->isHidden());
    EXPECT_FALSE(Button(builder, "About")->isEnabled());
    EXPECT_EQ(Edit(builder, "StartAddress")->maxLength(), 12);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them. Turning both properties off is what makes Enter harmless in the next test.
    for (QPushButton* button : builder.findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    for (const char* name : {"Browse", "BuildAndView", "View", "Close"})
        EXPECT_FALSE(Button(builder, name)->isHidden()) << name;
}

TEST_F(DbBuilder, EnterPressesNothingAndCloseEndsTheDialogWithZero)
{
    CDBBuilder builder;
    Fill(builder, m_Database.string(), "02E3D7000450", "3", "1");
    // Starts at -1, so the 0 checked below must have come from exec.
    int result = -1;
    // exec blocks, so the keys and the final click are queued first and run once its event loop
    // turns. The click on Close is what lets exec return; without it the test would hang.
    QTimer::singleShot(0, [&] {
        QTest::keyClick(Edit(builder, "StartAddress"), Qt::Key_Return);
        QTest::keyClick(SpinEdit(builder, "DeviceCount"), Qt::Key_Enter);
        // The key also goes to the dialog itself, since QDialog has its own handling of Enter
        // besides that of the fields.
        QTest::keyClick(&builder, Qt::Key_Return);
        // Lets anything the keys may have queued take effect before the dialog is checked to be
        // still open.
        QApplication::processEvents();
        EXPECT_TRUE(builder.isVisible()) << "Enter ends nothing";
        QTest::mouseClick(Button(builder, "Close"), Qt::LeftButton);
    });
    result = builder.exec();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(m_Database)) << "Enter built nothing";
    EXPECT_EQ(m_Boxes->Count(), 0u);
    EXPECT_FALSE(builder.BuildDone());
}

// ---- Number fields --------------------------------------------------------------------------

TEST_F(DbBuilder, NumberFieldsTurnZeroIntoOneAndStopAtTheirMaximum)
{
    struct Case {
        const char* m_Field;
        const char* m_Typed;
        const char* m_Shown;
    };
    // The limits are 10000 devices and an increment of 10. 4294967296 is 2 to the power of 32: cut
    // to 32 bits it would be 0 and turn into 1, so the expected 10 shows that large numbers are
    // held at the maximum. An empty field stays empty, which lets the operator clear and retype
    // it; the build refuses it later.
    const Case cases[] = {
        {"DeviceCount", "0", "1"},
        {"DeviceCount", "00", "1"},
        {"DeviceCount", "10000", "10000"},
        {"DeviceCount", "10001", "10000"},
        {"DeviceCount", "99999999999999999999999", "10000"},
        {"DeviceCount", "", ""},
        {"DeviceCount", "10,000", "10,000"},
        {"Increment", "0", "1"},
        {"Increment", "10", "10"},
        {"Increment", "11", "10"},
        {"Increment", "4294967296", "10"},
        {"Increment", "", ""},
    };
    CDBBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m_Field) + " " + c.m_Typed);
        QLineEdit* edit = SpinEdit(builder, c.m_Field);
        edit->setText(c.m_Typed);
        EXPECT_EQ(Text(edit), c.m_Shown);
    }
}

TEST_F(DbBuilder, TypingTakesDigitsOnlyAndTheArrowsStepWithinTheRange)
{
    CDBBuilder builder;
    builder.show();
    QLineEdit* count = SpinEdit(builder, "DeviceCount");
    QLineEdit* increment = SpinEdit(builder, "Increment");

    count->setText("12");
    // With the cursor behind "12" the one accepted key, 3, is appended and gives "123".
    count->setCursorPosition(2);
    QTest::keyClicks(count, "a-,.3");
    EXPECT_EQ(Text(count), "123") << "letters, signs and separators are not typed";

    struct Step {
        QLineEdit* m_Edit;
        const char* m_From;
        Qt::Key m_Key;
        const char* m_To;
    };
    // A step writes the new value with separators, so 999 becomes "1,000". At a limit nothing is
    // stepped and the text stays as typed: "10000" does not turn into "10,000".
    const Step steps[] = {
        {count, "20", Qt::Key_Up, "21"},
        {count, "999", Qt::Key_Up, "1,000"},
        {count, "9999", Qt::Key_Up, "10,000"},
        {count, "10000", Qt::Key_Up, "10000"},
        {count, "10,000", Qt::Key_Down, "9,999"},
        {count, "1", Qt::Key_Down, "1"},
        {increment, "9", Qt::Key_Up, "10"},
        {increment, "10", Qt::Key_Up, "10"},
        {increment, "2", Qt::Key_Down, "1"},
        {increment, "1", Qt::Key_Down, "1"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.m_From) + (s.m_Key == Qt::Key_Up ? " up" : " down"));
        s.m_Edit->setText(s.m_From);
        // The arrow key goes to the parent of the line edit, the spin box, which does the
        // stepping.
        QTest::keyClick(s.m_Edit->parentWidget(), s.m_Key);
        EXPECT_EQ(Text(s.m_Edit), s.m_To);
    }
    // An edit with separators stays editable.
    count->setText("1,234");
    // Behind the last digit, so Backspace takes the 4. The rest stays "1,23" and is not regrouped
    // or rejected while the operator is still editing.
    count->setCursorPosition(5);
    QTest::keyClick(count, Qt::Key_Backspace);
    EXPECT_EQ(Text(count), "1,23");
}

// ---- Builds ---------------------------------------------------------------------------------

TEST_F(DbBuilder, BuildWritesTheDatabaseAndNextMacAddrByteForByte)
{
    struct Case {
        const char* m_Start;
        const char* m_Count;
        const char* m_Increment;
        std::vector<std::string> m_Macs;
        const char* m_Next;
    };
    // The increment is decimal: 0x450 + 10 is 0x45A, and the next free address is start plus count
    // times increment, 0x450 + 40 = 0x478. Only the low eight digits are counted: FFFFFFFE + 3
    // wraps to 00000001, while the leading 02E3 stays as it is.
    const Case cases[] = {
        {"02E3D7000450", "4", "10", {"02E3D7000450", "02E3D700045A", "02E3D7000464", "02E3D700046E"}, "02E3D7000478"},
        {"02E3D7FFFFFE", "3", "1", {"02E3D7FFFFFE", "02E3D7FFFFFF", "02E3D8000000"}, "02E3D8000001"},
        {"02E3FFFFFFFF", "1", "1", {"02E3FFFFFFFF"}, "02E300000000"},
        {"02E3FFFFFFFE", "2", "3", {"02E3FFFFFFFE", "02E300000001"}, "02E300000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Start);
        std::error_code ec;
        // Both files must go between cases. A database with records, or a next address above the
        // new start, would bring up the replace question, and this test expects no box.
        fs::remove(m_Database, ec);
        fs::remove(m_NextFile, ec);
        CDBBuilder builder;
        Fill(builder, m_Database.string(), c.m_Start, c.m_Count, c.m_Increment);
        const std::vector<ViewRow> rows = BuildAndView(builder);

        std::string expected;
        std::vector<ViewRow> expectedRows;
        for (const std::string& mac : c.m_Macs) {
            expected += Record(mac);
            // The file holds the 12 digits in one piece, the view shows them in pairs, so the
            // expected rows need their own form of the address.
            expectedRows.push_back({"0", dbbuilder::MacPairs(mac), Password(mac)});
        }
        EXPECT_EQ(ReadFile(m_Database), expected);
        // The path is the last thing in the file, with no line end after it.
        EXPECT_EQ(Next(), std::string(c.m_Next) + "\r\n" + m_Database.string());
        // The field moves on by itself, so a further build would continue behind this range and
        // not repeat it.
        EXPECT_EQ(Text(Edit(builder, "StartAddress")), c.m_Next);
        EXPECT_EQ(rows, expectedRows) << "the view follows the build";
        EXPECT_TRUE(builder.BuildDone());
        EXPECT_EQ(m_Boxes->Count(), 0u);

        // The mask 0007 covers read, write and execute for others; one of these bits being set
        // fails the check.
        struct stat s {};
        ASSERT_EQ(::stat(m_Database.c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 0007, 0u) << "a new database is closed to other users";

        // Read back: the next opening starts where this build ended.
        CDBBuilder again;
        EXPECT_EQ(Text(Edit(again, "StartAddress")), c.m_Next);
        EXPECT_EQ(Text(Edit(again, "DatabasePath")), m_Database.string());
    }
    // One view for each of the four cases.
    EXPECT_EQ(m_Views, 4);
}

TEST_F(DbBuilder, APathWithoutDotDbGetsItAndTenThousandWithItsSeparatorIsRead)
{
    CDBBuilder builder;
    const std::string name = (m_Config / "Line9").string();
    // The trailing separator is dropped and the extension added, and the field then shows the name
    // that was really used.
    Fill(builder, name + "/", "02E3D7100000", "10,000", "1");
    BuildAndView(builder);
    EXPECT_EQ(Text(Edit(builder, "DatabasePath")), name + ".db");
    const std::string text = ReadFile(name + ".db");
    EXPECT_EQ(dbbuilder::CountMacDbRecords(text).m_Records, 10000u);
    // The last record starts 36 characters before the end; 14 of them cover flag, tab and address.
    // 9999 steps from 0x100000 lead to 0x10270F, and the next free address is one more, 0x102710.
    EXPECT_EQ(text.substr(text.size() - 36, 14), "0\t02E3D710270F");
    EXPECT_EQ(Next(), "02E3D7102710\r\n" + name + ".db");
}

TEST_F(DbBuilder, SameInputsGiveTheSamePasswords)
{
    const fs::path first = m_Config / "first.db";
    const fs::path second = m_Config / "second.db";
    // The first build moves the next address to 0x450 + 50 * 3 = 0x4E6, so the second, again from
    // 0x450, starts below it. The first build asks nothing and leaves its answer queued; both
    // answers are Ok, so it does not matter which one the question takes.
    for (const fs::path& path : {first, second}) {
        CDBBuilder builder;
        Fill(builder, path.string(), "02E3D7000450", "50", "3");
        // The second build starts below the first one's next address: it is asked, and agreed.
        m_Boxes->PushAnswer(MessageAnswer::Ok);
        BuildAndView(builder);
    }
    EXPECT_EQ(m_Boxes->Count(), 1u);
    const std::string a = ReadFile(first);
    EXPECT_EQ(a, ReadFile(second));
    // Each password is the device password of its own MAC, so they differ from record to record.
    EXPECT_EQ(a.substr(0, 36), "0\t02E3D7000450\t" + Password("02E3D7000450") + "\r\n");
    // Neighbouring records of this range, three apart, have different passwords.
    EXPECT_NE(Password("02E3D7000450"), Password("02E3D7000453"));
}

TEST_F(DbBuilder, TheStationReadsTheBuiltDatabaseThroughItsDatabaseModule)
{
    CDBBuilder builder;
    Fill(builder, m_Database.string(), "02E3D7000450", "3", "1");
    BuildAndView(builder);

    // The module that the station reads with, on real files, so the format is checked by its
    // reader and not only against the test's own text.
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string record[2];
    ASSERT_EQ(module.GetNextRecord(record, m_Database.string(), 1), 0) << module.GetErrorMessage();
    EXPECT_EQ(record[0], "02E3D7000450");
    EXPECT_EQ(record[1], Password("02E3D7000450"));
    // The password can be made again from the address and the line key alone.
    EXPECT_EQ(Generator().GenerateDevicePassword(CMAC_ADDR(record[0])), record[1])
        << "the station reproduces the DAK password from the MAC";
    ASSERT_EQ(module.GetNextRecord(record, "", 1), 0) << "the default path is the builder's MacDB.db";
    EXPECT_EQ(record[0], "02E3D7000451");
    // Handing out a record changes its leading 0 to 1 and nothing else. The expected text
    // therefore swaps the first character of the first two records, and the third stays as built.
    // The flag is also what makes the second call go on to the next record.
    EXPECT_EQ(ReadFile(m_Database),
              "1" + Record("02E3D7000450").substr(1) + "1" + Record("02E3D7000451").substr(1) + Record("02E3D7000452"));

    // The view shows which records went out.
    std::vector<ViewRow> rows;
    {
        // Constructing the view is enough to fill its list; it need not be shown.
        DBView2 view(m_Database.string());
        rows = Rows(*view.List());
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].m_Used, "1");
    EXPECT_EQ(rows[2].m_Used, "0");
}

// ---- Refusals -------------------------------------------------------------------------------

constexpr const char* kMulticast = "Illegal MAC Address Detected ( MULTICAST Address )";
// The station's reasons are written out here and not taken from its code, so a changed wording
// shows up as a failed test.
constexpr const char* kNull = "Illegal MAC Address Detected ( NULL Address )";

// The full message for a refused range. Records are counted from 1, and the address named is that
// of the refused record, which need not be the start.
std::string StationRefuses(int record, const std::string& mac, const std::string& why)
{
    return "ERROR: The station would refuse record " + std::to_string(record) + " of this range, MAC address " + mac +
           ": " + why + ".\nNothing was built: choose another Starting MAC Address, # Devices or Increment Level.";
}

TEST_F(DbBuilder, ChecksRefuseWithTheirMessageAndWriteNothing)
{
    const std::string blanks(27, ' ');
    const std::string invalidMac = "ERROR: Invalid or no MAC Address supplied." + blanks +
                                   "\nPlease enter a 12-digit HexaDecimal Number {0-F}";
    // A real folder and a plain file, for the cases that name a folder as the database or a file
    // as its folder. They are made before the first snapshot.
    fs::create_directories(m_Config / "folder");
    WriteFile(m_Config / "plain", "x");
    const std::string db = m_Database.string();
    // A text that ends in a line break is compared as a beginning only, as more follows it in the
    // box. m_Focus is null where the focus is not checked.
    struct Case {
        const char* m_Name;
        std::string m_Path, m_Start, m_Count, m_Increment;
        std::string m_Text;
        const char* m_Caption;
        MessageIcon m_Icon;
        const char* m_Focus;
    };
    // Some addresses come from counting: 0xFFFFFFF0 with step 8 gives 0xFFFFFFF8 and then wraps to
    // 0, so record 3 is refused, and 02E3D6FFFFFE reaches the reserved 02E3D7000000 at record 3.
    // "02:E3:D7:000" fills the field's 12 characters but leaves 9 digits. A reserved start gets
    // its own message, ahead of the check of the range.
    const Case cases[] = {
        {"no path", "", "02E3D7000450", "3", "1", "ERROR: Database filename not supplied", "Dyx - Error",
         MessageIcon::Error, "DatabasePath"},
        {"only separators", "//", "02E3D7000450", "3", "1", "ERROR: Database filename not supplied", "Dyx - Error",
         MessageIcon::Error, "DatabasePath"},
        {"no count", db, "02E3D7000450", "", "1", "ERROR: No of Devices/Increment level is not Entered.",
         "Dyx - Error", MessageIcon::Error, nullptr},
        {"no increment", db, "02E3D7000450", "3", "", "ERROR: No of Devices/Increment level is not Entered.",
         "Dyx - Error", MessageIcon::Error, nullptr},
        {"a folder", (m_Config / "folder").string(), "02E3D7000450", "3", "1",
         "ERROR: Entered input path is Directory, Please provide File name.", "Dyx - Error", MessageIcon::Error,
         nullptr},
        {"no file name", (m_Config / ".db").string(), "02E3D7000450", "3", "1", "ERROR: File name is not Entered.",
         "Dyx - Error", MessageIcon::Error, nullptr},
        {"begins with .db", ".dbx", "02E3D7000450", "3", "1", "ERROR: File name is not Entered.", "Dyx - Error",
         MessageIcon::Error, nullptr},
        {"11 digits", db, "02E3D700045", "3", "1", invalidMac, "Dyx", MessageIcon::Warning, "StartAddress"},
        {"not hex", db, "02E3D700045G", "3", "1", invalidMac, "Dyx", MessageIcon::Warning, "StartAddress"},
        {"colons leave too few", db, "02:E3:D7:000", "3", "1", invalidMac, "Dyx", MessageIcon::Warning,
         "StartAddress"},
        {"reserved", db, "02E3D7000001", "3", "1",
         "Reserved MAC address(0x02E3D7000001) is supplied. Please provide non-default values", "Dyx - Error",
         MessageIcon::Error, "DeviceCount"},
        {"multicast", db, "01005E000010", "3", "1",
         "Reserved MAC address(0x01005E000010) is supplied. Please provide non-default values", "Dyx - Error",
         MessageIcon::Error, "DeviceCount"},
        // Ranges holding a record the station would refuse: it would stop there for good.
        {"multicast start", db, "030000000000", "3", "1", StationRefuses(1, "030000000000", kMulticast), "Dyx - Error",
         MessageIcon::Error, "StartAddress"},
        {"low part wraps onto the null address", db, "0000FFFFFFFF", "2", "1",
         StationRefuses(2, "000000000000", kNull), "Dyx - Error", MessageIcon::Error, "StartAddress"},
        {"the increment steps onto the null address", db, "0000FFFFFFF0", "3", "8",
         StationRefuses(3, "000000000000", kNull), "Dyx - Error", MessageIcon::Error, "StartAddress"},
        {"steps onto a reserved address", db, "02E3D6FFFFFE", "3", "1",
         StationRefuses(3, "02E3D7000000", "Reserved MAC address(02E3D7000000) can't be updated"), "Dyx - Error",
         MessageIcon::Error, "StartAddress"},
        {"missing folder", (m_Config / "absent/x.db").string(), "02E3D7000450", "3", "1",
         "ERROR: File not found\n", "Dyx", MessageIcon::Warning, "DatabasePath"},
        {"a file as folder", (m_Config / "plain/x.db").string(), "02E3D7000450", "3", "1",
         "ERROR: Database filename not supplied\n", "Dyx", MessageIcon::Warning, "DatabasePath"},
    };
    // Gives the snapshots a next address that a refused build could wrongly change. Several cases
    // start below it and still show one box, so the checks come before the question about a low
    // start.
    WriteFile(m_NextFile, "02E3D7000450\r\n" + db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const auto before = Snapshot(m_Station.Root());
        CDBBuilder builder;
        builder.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&builder));
        Fill(builder, c.m_Path, c.m_Start, c.m_Count, c.m_Increment);
        // Puts the focus on a button first, so that a field found focused afterwards was chosen by
        // the refusal.
        Button(builder, "Close")->setFocus();
        // The recorder goes on counting over all the cases, so each case compares with the number
        // before it.
        const std::size_t shown = m_Boxes->Count();
        BuildAndView(builder);
        ASSERT_EQ(m_Boxes->Count(), shown + 1);
        const MessageBoxRequest box = m_Boxes->Shown().back();
        if (c.m_Text.back() == '\n') {
            EXPECT_EQ(box.m_Text.substr(0, c.m_Text.size()), c.m_Text) << box.m_Text;
        } else {
            EXPECT_EQ(box.m_Text, c.m_Text);
        }
        EXPECT_EQ(box.m_Caption, c.m_Caption);
        EXPECT_EQ(box.m_Icon, c.m_Icon);
        if (c.m_Focus) {
            EXPECT_EQ(builder.focusWidget(), builder.findChild<QWidget*>(c.m_Focus));
        }
        EXPECT_EQ(Snapshot(m_Station.Root()), before) << "a refusal writes nothing";
        EXPECT_FALSE(builder.BuildDone());
    }
    // No refused build went on to open the view.
    EXPECT_EQ(m_Views, 0);
}

// The builder's refusal is the station's own check: every record of a range that the station
// takes, the builder builds; the first it would refuse is named.
TEST_F(DbBuilder, RangesAreRefusedByTheStationsOwnCheck)
{
    EXPECT_EQ(RefusedRecordOfRange("02E3", 0xD7000450, CDBBuilder::kMaxDevices, CDBBuilder::kMaxIncrement),
              std::nullopt);
    // Only addresses that records take are checked. The next free address here would wrap to 0,
    // but no record has it.
    EXPECT_EQ(RefusedRecordOfRange("0000", 0xFFFFFFFF, 1, 1), std::nullopt) << "one record does not wrap";
    // The first byte FF has the lowest bit set, which marks a group address, so record 1 is
    // refused before the range reaches FFFFFFFFFFFF at record 2.
    EXPECT_EQ(RefusedRecordOfRange("FFFF", 0xFFFFFFFE, 2, 1),
              StationRefuses(1, "FFFFFFFFFFFE", kMulticast)) << "the group bit is the first to show";
    // The records are FFFFFFFE, FFFFFFFF and, after the wrap, 00000000, so the third is named.
    EXPECT_EQ(RefusedRecordOfRange("0000", 0xFFFFFFFE, 3, 1), StationRefuses(3, "000000000000", kNull));
    const CDevicePasswordGenerator generator = Generator();
    // Two records with step 8 end at 0xFFFFFFF8, the last address before the wrap. A third is the
    // range refused in the test above; these two the station must take.
    const std::string built = BuildMacDatabaseText("0000", 0xFFFFFFF0, 2, 8, generator);
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    WriteFile(m_Database, built);
    std::string record[2];
    for (const char* mac : {"0000FFFFFFF0", "0000FFFFFFF8"}) {
        ASSERT_EQ(module.GetNextRecord(record, m_Database.string(), 1), 0) << module.GetErrorMessage();
        EXPECT_EQ(record[0], mac);
    }
}

// Another program holding the database's lock: the build neither waits for it (the GUI would
// freeze) nor replaces the file under it.
TEST_F(DbBuilder, ADatabaseHeldByAnotherProgramIsNotReplaced)
{
    // The file has to exist to be locked. Being empty, it holds no records to ask about, so the
    // one box expected is the one about the lock.
    WriteFile(m_Database, "");
    CDBBuilder builder;
    Fill(builder, m_Database.string(), "02E3D7000450", "3", "1");
    {
        // The lock lasts to the end of this block. It is held on the thread that clicks, so a
        // build that waited for it would never return.
        CHeldFileLock held(m_Database.string());
        BuildAndView(builder);
    }
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_EQ(m_Boxes->Shown()[0].m_Text, "ERROR: The database " + m_Database.string() +
                                              " is held by another program.\nNothing was built: try again once it "
                                              "is free.");
    EXPECT_EQ(ReadFile(m_Database), "");
    EXPECT_FALSE(builder.BuildDone());
    // The next address is not moved on when the database was not written; otherwise the range
    // would be lost.
    EXPECT_FALSE(fs::exists(m_NextFile));

    // Let go, the same click builds.
    BuildAndView(builder);
    EXPECT_TRUE(builder.BuildDone());
    EXPECT_EQ(ReadFile(m_Database), Record("02E3D7000450") + Record("02E3D7000451") + Record("02E3D7000452"));
}

TEST_F(DbBuilder, MacTextsTheBuilderAccepts)
{
    struct Case {
        std::string m_Text;
        int m_Result;
        std::string m_After;
    };
    // Colons may stand anywhere and are taken out before the digits are counted. Lower case is
    // refused here, although the address read from NextMACAddr.txt is turned into capitals when
    // the dialog opens.
    const Case cases[] = {
        {"02E3D7000450", 1, "02E3D7000450"},
        {"02:E3:D7:00:04:50", 1, "02E3D7000450"},
        {"0:2E3D7000450:", 1, "02E3D7000450"},
        {"02e3d7000450", 0, "02e3d7000450"},
        {"02E3D700045", 0, "02E3D700045"},
        {"02E3D70004500", 0, "02E3D70004500"},
        {"02E3D700045G", 0, "02E3D700045G"},
        {"", 0, ""},
    };
    // Copied, not taken by reference: IsMacText changes the text it is given, and the table is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.m_Text);
        EXPECT_EQ(CDBBuilder::IsMacText(c.m_Text), c.m_Result);
        EXPECT_EQ(c.m_Text, c.m_After);
    }
}

TEST_F(DbBuilder, WithoutAUsableLineKeyNothingIsBuilt)
{
    struct Case {
        const char* m_Name;
        std::function<void()> m_Prepare;
    };
    // Each entry spoils the key in one way: no file, a mode that lets group and others read it, or
    // 31 characters in place of 32. Each sets up the file it needs, whatever the entry before it
    // did.
    const Case cases[] = {
        {"missing", [&] { fs::remove(m_KeyFile); }},
        {"readable by others", [&] { WriteKey(kKey, 0644); }},
        {"short", [&] { WriteKey(kKey.substr(1), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        c.m_Prepare();
        // Taken after the key was changed, so the difference looked for is the builder's alone.
        const auto before = Snapshot(m_Station.Root());
        CDBBuilder builder;
        Fill(builder, m_Database.string(), "02E3D7000450", "3", "1");
        const std::size_t shown = m_Boxes->Count();
        BuildAndView(builder);
        ASSERT_EQ(m_Boxes->Count(), shown + 1);
        const MessageBoxRequest box = m_Boxes->Shown().back();
        EXPECT_EQ(box.m_Caption, "Dyx - Error");
        // The operator has to learn which file is wrong and which script makes a new one, but the
        // box must not reveal the key itself.
        EXPECT_NE(box.m_Text.find(m_KeyFile.string()), std::string::npos) << box.m_Text;
        EXPECT_NE(box.m_Text.find("scripts/new-line-key.sh"), std::string::npos) << box.m_Text;
        EXPECT_EQ(box.m_Text.find(kKey), std::string::npos) << "the key is never shown";
        EXPECT_EQ(Snapshot(m_Station.Root()), before);
        EXPECT_FALSE(builder.BuildDone());
    }
}

// ---- Replacing a database --------------------------------------------------------------------

TEST_F(DbBuilder, ANonEmptyDatabaseIsReplacedOnlyWhenTheOperatorAgrees)
{
    // Five records with the flag 1 on the first two, which the question has to report as 5
    // records, 2 of them used.
    const std::string old = "1\t02E3D7000450\tAAAA-AAAA-AAAA-AAAA\r\n1\t02E3D7000451\tBBBB-BBBB-BBBB-BBBB\r\n"
                            "0\t02E3D7000452\tCCCC-CCCC-CCCC-CCCC\r\n0\t02E3D7000453\tDDDD-DDDD-DDDD-DDDD\r\n"
                            "0\t02E3D7000454\tEEEE-EEEE-EEEE-EEEE\r\n";
    struct Case {
        const char* m_Name;
        const char* m_Start;
        MessageAnswer m_Answer;
        bool m_Below;
    };
    // The next address is 02E3D7000455. A start at that address is not below it and is asked about
    // the records alone; 02E3D7000450 is below it, and the same single box names both reasons.
    const Case cases[] = {
        {"cancelled", "02E3D7000455", MessageAnswer::Cancel, false},
        {"cancelled, start below the next address", "02E3D7000450", MessageAnswer::Cancel, true},
        {"agreed", "02E3D7000455", MessageAnswer::Ok, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Written anew for each case, since an agreed build replaces both files.
        WriteFile(m_Database, old);
        WriteFile(m_NextFile, "02E3D7000455\r\n" + m_Database.string());
        const auto before = Snapshot(m_Station.Root());
        CDBBuilder builder;
        Fill(builder, m_Database.string(), c.m_Start, "2", "1");
        m_Boxes->PushAnswer(c.m_Answer);
        const std::size_t shown = m_Boxes->Count();
        BuildAndView(builder);
        ASSERT_EQ(m_Boxes->Count(), shown + 1);
        const MessageBoxRequest box = m_Boxes->Shown().back();
        EXPECT_EQ(box.m_Caption, "Dyx - Warning");
        EXPECT_EQ(box.m_Buttons, MessageButtons::OkCancel);
        EXPECT_NE(box.m_Text.find(m_Database.string() + " already holds 5 records, 2 of them used."),
                  std::string::npos)
            << box.m_Text;
        // Compares both ways: the sentence about the low start must be there when expected and
        // absent when not.
        EXPECT_EQ(box.m_Text.find("lies below the next free address 02E3D7000455") != std::string::npos, c.m_Below)
            << box.m_Text;
        if (c.m_Answer == MessageAnswer::Cancel) {
            EXPECT_EQ(Snapshot(m_Station.Root()), before) << "Cancel writes nothing";
            EXPECT_FALSE(builder.BuildDone());
        } else {
            // The old records are gone, not added to: the file holds just the two new ones, and
            // the next address is 0x455 + 2 = 0x457.
            EXPECT_EQ(ReadFile(m_Database), Record("02E3D7000455") + Record("02E3D7000456"));
            EXPECT_EQ(Next(), "02E3D7000457\r\n" + m_Database.string());
            EXPECT_TRUE(builder.BuildDone());
        }
    }
}

TEST_F(DbBuilder, AStartBelowTheNextAddressIsQuestionedForANewFileToo)
{
    WriteFile(m_NextFile, "02E3D7000500\r\n" + m_Database.string());
    const fs::path fresh = m_Config / "fresh.db";
    CDBBuilder builder;
    Fill(builder, fresh.string(), "02E3D7000450", "2", "1");
    // No answer was pushed, so the question is not agreed to and nothing may be written.
    BuildAndView(builder);
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_NE(m_Boxes->Shown()[0].m_Text.find("02E3D7000450 lies below the next free address 02E3D7000500"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(Next(), "02E3D7000500\r\n" + m_Database.string());

    // An empty database and a start at the next address build without a question.
    WriteFile(m_Database, "");
    // A start equal to the next address is not below it, and an empty file has no records to lose,
    // so neither reason to ask applies.
    Fill(builder, m_Database.string(), "02E3D7000500", "2", "1");
    BuildAndView(builder);
    // Still the one box from the first click.
    EXPECT_EQ(m_Boxes->Count(), 1u);
    EXPECT_EQ(ReadFile(m_Database), Record("02E3D7000500") + Record("02E3D7000501"));
}

TEST_F(DbBuilder, ViewBeforeABuildOffersTheBuildAndStillAsksBeforeReplacing)
{
    const std::string old = "1\t02E3D7000450\tAAAA-AAAA-AAAA-AAAA\r\n0\t02E3D7000451\tBBBB-BBBB-BBBB-BBBB\r\n";
    WriteFile(m_Database, old);
    WriteFile(m_NextFile, "02E3D7000452\r\n" + m_Database.string());
    CDBBuilder builder;
    // Answers are taken in the order they were pushed: Yes goes to the offer to build, Cancel to
    // the question about replacing. Agreeing to build does not agree to the loss of the old
    // records.
    m_Boxes->PushAnswer(MessageAnswer::Yes);
    m_Boxes->PushAnswer(MessageAnswer::Cancel);
    QTest::mouseClick(Button(builder, "View"), Qt::LeftButton);
    const auto shown = m_Boxes->Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].m_Text, "File " + m_Database.string() +
                                   " \nHas not been built using this starting MAC Address.\n\nBuild it now?");
    EXPECT_EQ(shown[0].m_Buttons, MessageButtons::YesNo);
    EXPECT_NE(shown[1].m_Text.find("2 records, 1 of them used"), std::string::npos);
    EXPECT_EQ(ReadFile(m_Database), old);
    EXPECT_FALSE(builder.BuildDone());

    // No: nothing built, nothing shown.
    m_Boxes->PushAnswer(MessageAnswer::No);
    QTest::mouseClick(Button(builder, "View"), Qt::LeftButton);
    // One box more than before: No ends it at the offer, and the question about replacing is not
    // reached.
    EXPECT_EQ(m_Boxes->Count(), 3u);
    EXPECT_EQ(m_Views, 0);
}

TEST_F(DbBuilder, ViewAfterABuildShowsTheFileOnce)
{
    CDBBuilder builder;
    Fill(builder, m_Database.string(), "02E3D7000450", "2", "1");
    BuildAndView(builder);
    ASSERT_EQ(m_Views, 1);
    // The built flag went with that view: the next View asks again.
    QTest::mouseClick(Button(builder, "View"), Qt::LeftButton);
    // The view has its own mark for a fresh build, used up by the view that followed it. BuildDone
    // is separate and stays set, so the two must not be merged.
    ASSERT_EQ(m_Boxes->Count(), 1u);
    EXPECT_NE(m_Boxes->Shown()[0].m_Text.find("Has not been built"), std::string::npos);
    EXPECT_TRUE(builder.BuildDone()) << "a view does not take the build back";

    Edit(builder, "DatabasePath")->clear();
    QTest::mouseClick(Button(builder, "View"), Qt::LeftButton);
    // An empty path is refused before the offer to build is made. The caption here is "Dyx", while
    // the Build button shows the same text under "Dyx - Error".
    EXPECT_EQ(m_Boxes->Shown().back().m_Text, "ERROR: Database filename not supplied");
    EXPECT_EQ(m_Boxes->Shown().back().m_Caption, "Dyx");
    EXPECT_EQ(builder.focusWidget(), Edit(builder, "DatabasePath"));
}

// ---- Failed writes ---------------------------------------------------------------------------

TEST_F(DbBuilder, AFailedNextMacAddrWriteIsReportedWithTheNextFreeAddress)
{
    CDBBuilder builder;
    Fill(builder, m_Database.string(), "02E3D7000450", "3", "2");
    // A folder where the file belongs cannot be replaced by a file.
    fs::create_directories(m_NextFile / "in the way");
    BuildAndView(builder);
    ASSERT_EQ(m_Boxes->Count(), 1u);
    const MessageBoxRequest box = m_Boxes->Shown()[0];
    EXPECT_EQ(box.m_Caption, "Dyx - Error");
    EXPECT_NE(box.m_Text.find("NextMACAddr.txt could not be written"), std::string::npos) << box.m_Text;
    // Three records with step 2 end at 0x454, so 0x456 is next. The box must name it, because the
    // file that should remember it was not written.
    EXPECT_NE(box.m_Text.find("The next free starting MAC address is 02E3D7000456"), std::string::npos)
        << box.m_Text;
    // The field moves on in spite of the failure, so another build from this dialog does not give
    // the same addresses out twice.
    EXPECT_EQ(Text(Edit(builder, "StartAddress")), "02E3D7000456");
    EXPECT_EQ(ReadFile(m_Database), Record("02E3D7000450") + Record("02E3D7000452") + Record("02E3D7000454"));
    EXPECT_TRUE(builder.BuildDone()) << "the database was built: the station must read it afresh";
}

// ---- Browse, view and About -------------------------------------------------------------------

TEST_F(DbBuilder, BrowsePutsTheChosenPathIntoTheField)
{
    CDBBuilder builder;
    Edit(builder, "DatabasePath")->setText("/keep/me.db");
    // No answer was pushed, so this first dialog is cancelled.
    QTest::mouseClick(Button(builder, "Browse"), Qt::LeftButton);
    ASSERT_EQ(m_Dialogs->Count(), 1u);
    const FileDialogRequest request = m_Dialogs->Asked()[0];
    EXPECT_EQ(request.m_Kind, FileDialogKind::Open);
    // The dialog proposes the station's own database, not the path in the field.
    EXPECT_EQ(request.m_InitialName, m_Database.string());
    EXPECT_EQ(request.m_Filter, "Database Files (*.db)|*.db||");
    EXPECT_EQ(request.m_DefaultExtension, "db");
    // A name that does not exist yet is allowed, after a question, since a build usually makes a
    // new file.
    EXPECT_TRUE(request.m_PromptToCreate);
    EXPECT_FALSE(request.m_FileMustExist);
    EXPECT_EQ(Text(Edit(builder, "DatabasePath")), "/keep/me.db") << "a cancelled dialog changes nothing";

    const std::string chosen = (m_Config / "Line4.db").string();
    m_Dialogs->PushAnswer(chosen);
    QTest::mouseClick(Button(builder, "Browse"), Qt::LeftButton);
    EXPECT_EQ(Text(Edit(builder, "DatabasePath")), chosen);
    EXPECT_FALSE(fs::exists(chosen)) << "choosing creates nothing";
}

TEST_F(DbBuilder, DbViewSplitsEachLineAtItsTabs)
{
    struct Case {
        const char* m_Line;
        ViewRow m_Row;
    };
    // Addresses are cut to 12 digits and split in pairs as far as they go, so "02E3D" shows as
    // "02:E3:D". A CR at the end is dropped, as is everything behind the third tab. Fields the
    // line does not have leave their cells without an item, and even an empty line gets a row.
    const Case cases[] = {
        {"0\t02E3D7000450\tABCD-EFGH-IJKL-MNOP", {"0", "02:E3:D7:00:04:50", "ABCD-EFGH-IJKL-MNOP"}},
        {"1\t02E3D7000450\tABCD-EFGH-IJKL-MNOP\r", {"1", "02:E3:D7:00:04:50", "ABCD-EFGH-IJKL-MNOP"}},
        {"0\t02E3D70004501234\tPW\tmore", {"0", "02:E3:D7:00:04:50", "PW"}},
        {"0\t02E3D\tPW", {"0", "02:E3:D", "PW"}},
        {"0\t02E3D7000450", {"0", "02:E3:D7:00:04:50", "<none>"}},
        {"no tab here", {"no tab here", "<none>", "<none>"}},
        {"", {"", "<none>", "<none>"}},
    };
    std::string file;
    std::vector<ViewRow> expected;
    for (const Case& c : cases) {
        // The line end after the last line adds no further row: seven lines give seven rows.
        file += std::string(c.m_Line) + "\n";
        expected.push_back(c.m_Row);
    }
    const fs::path path = m_Config / "odd.db";
    WriteFile(path, file);
    DBView2 view(path.string());
    EXPECT_EQ(Rows(*view.List()), expected);
    EXPECT_EQ(view.windowTitle().toStdString(), path.string());
    QTableWidget* list = view.List();
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Used");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "MAC Address");
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "DAK Password");
    EXPECT_EQ(list->columnWidth(0), 50);
    EXPECT_EQ(list->columnWidth(1), 165);
    EXPECT_EQ(list->columnWidth(2), 200);
}

TEST_F(DbBuilder, TheAboutBoxClosesWithItsCloseButton)
{
    CDBBuilder builder;
    QString title;
    // Set up before the box opens, as the call below returns only when the box has been closed.
    // Its own Close button has to do that, or the test would hang.
    CWhenModal<DBAboutDlg> close([&](DBAboutDlg* about) {
        title = about->windowTitle();
        SaveScreenshot(*about, "db-about");
        QTest::mouseClick(Button(*about, "Close"), Qt::LeftButton);
    });
    // Called directly, because the dialog opens with its About button hidden and disabled, and a
    // click would not reach it.
    builder.OnBnClickedAbout();
    EXPECT_EQ(close.Count(), 1);
    EXPECT_EQ(title, "About DBBuilder");
}

TEST_F(DbBuilder, Screenshots)
{
    CDBBuilder builder;
    Fill(builder, m_Database.string(), "02E3D7000450", "12", "1");
    SaveScreenshot(builder, "db-builder");
    BuildAndView(builder);
    {
        DBView2 view(m_Database.string());
        // Changes the cell in the view for the picture, not the file; the question below still
        // counts 0 used records.
        view.List()->item(0, 0)->setText("1");
        SaveScreenshot(view, "db-view");
    }
    // The replace question as the operator sees it.
    CQtStandIns standIns{platform::DefaultClock()};
    QString text;
    // Here a real message box opens in place of the recorded one, so it must be answered from a
    // handler set up before the click. Cancel keeps the database as it was.
    CWhenModal<QMessageBox> answer([&](QMessageBox* box) {
        text = box->text();
        SaveScreenshot(*box, "db-replace-question");
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    builder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&builder));
    // The build above moved the start on to 0x450 + 12 = 0x45C. Setting it back puts it below the
    // next address, so the picture shows the question with both of its reasons.
    Fill(builder, m_Database.string(), "02E3D7000450", "12", "1");
    const std::string before = ReadFile(m_Database);
    // Clicked directly and not through BuildAndView, since no view follows a cancelled question.
    QTest::mouseClick(Button(builder, "BuildAndView"), Qt::LeftButton);
    EXPECT_NE(text.toStdString().find("12 records, 0 of them used"), std::string::npos) << text.toStdString();
    EXPECT_EQ(ReadFile(m_Database), before);
}

}  // namespace
