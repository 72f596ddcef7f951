// The results and status lists and the CSV report, byte for byte, with scripted save dialogs;
// and screenshots of the console in the states the operator sees most.

#include <gtest/gtest.h>

#include <QApplication>
#include <sstream>

#include "Dyx/ui/form/ResultsLists.h"
#include "platform/dialogs/FileDialogs.h"
#include "ui/FormFakes.h"

namespace {

using namespace formtest;
namespace fs = std::filesystem;

// The file is opened in binary so that CR LF pairs reach the comparisons unchanged. A file that
// cannot be opened gives an empty string just as an empty file does, so a test that expects "" has
// to check separately that the file exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A bench whose results list holds the station's three atoms, the second one failed.
struct CResultsBench {
    // The list is filled through the form's own buttons. The suite is fetched after Start, and the
    // atoms get their results before the notices are posted, because a notice carries a row and a
    // text but no rate.
    CResultsBench()
    {
        bench.Click("RunTests");
        bench.Click("Start");
        CTestSuite* suite = bench.executive->Suite();
        suite->GetAt(0)->SetStatus(" PASS ");
        suite->GetAt(0)->SetPhyRate(150);
        // The third atom is left untouched, so its row stays at "IDLE" and "----" in the report.
        suite->GetAt(1)->SetStatus(" FAIL ");
        suite->GetAt(1)->SetPhyRate(12);
        bench.PostFromThread([&] {
            bench.executive->Notify(171, 0, "Tx 10 dB passed");
            bench.executive->Notify(172, 1, "Rx 10 dB failed");
            // The second argument is the atom's row, counted from 0; -1 goes with a notice that
            // belongs to no single atom.
            bench.executive->Notify(12, -1, "Result: FAIL Testing Complete");
        });
    }
    // The order of declaration counts: the station is built before the bench and destroyed after
    // it.
    CFormStation station;
    CFormBench bench;
};

TEST(FormReport, TheCsvIsTheListAsShown)
{
    CResultsBench r;
    // No header line is written, each row ends in CR LF, and the blanks around " PASS " belong to
    // the cell and survive. The columns are name, status, lower limit, upper limit and measured
    // rate.
    EXPECT_EQ(ResultsCsvText(*r.bench.Child<QTableWidget>("ResultsList")),
              "Tx 10 dB, PASS ,100,200,150\r\n"
              "Rx 10 dB, FAIL ,90,180,12\r\n"
              "Tx 40 dB,IDLE,20,60,----\r\n");
}

TEST(FormReport, CellsThatWouldBreakTheLineAreQuotedAndTheRestStayAsShown)
{
    struct Case {
        const char* what;
        std::string cell;
        std::string written;
    };
    // A comma, a double quote, a CR or an LF puts the cell in quotes, and each quote inside is
    // doubled. A cell holding one quote thus becomes four: the outer pair and the doubled one
    // between them.
    const std::vector<Case> cases = {
        {"plain", "Tx 10 dB", "Tx 10 dB"},
        {"blanks kept", " PASS ", " PASS "},
        {"empty", "", ""},
        {"dashes", "----", "----"},
        {"single quote", "DUT's Rx", "DUT's Rx"},
        {"comma", "Rx, 10 dB", "\"Rx, 10 dB\""},
        {"double quote", "Rx \"A\" 10 dB", "\"Rx \"\"A\"\" 10 dB\""},
        {"only a quote", "\"", "\"\"\"\""},
        {"line feed", "Rx\n10 dB", "\"Rx\n10 dB\""},
        {"carriage return and line feed", "Rx\r\n10 dB", "\"Rx\r\n10 dB\""},
        {"all at once", " a,\"b\"\r\n", "\" a,\"\"b\"\"\r\n\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvCell(c.cell), c.written) << c.what;

    // In a row, each cell on its own; the line keeps its five fields.
    QTableWidget table;
    // The columns and the row count are set before the cells, since setItem needs a cell position
    // that the table already has.
    InitResultsList(table);
    table.setRowCount(1);
    const char* cells[] = {"Rx, 10 dB", " PASS ", "90", "180", "say \"12\""};
    // The table takes ownership of each item, so nothing here deletes them.
    for (int column = 0; column < 5; ++column)
        table.setItem(0, column, new QTableWidgetItem(cells[column]));
    // The line holds five commas, but the one in "Rx, 10 dB" is inside quotes, which leaves four
    // separators and so five fields.
    EXPECT_EQ(ResultsCsvText(table), "\"Rx, 10 dB\", PASS ,90,180,\"say \"\"12\"\"\"\r\n");
}

TEST(FormReport, ExportAsksForTheFileAndWritesItInOneStep)
{
    CResultsBench r;
    // No answer is queued before the first click, and that stands for a cancelled dialog. The test
    // keeps its own pointer to queue answers and read the requests later.
    auto dialogs = std::make_shared<CScriptedFileDialogs>();
    CScopedFileDialogs scoped(dialogs);
    const std::string folder = r.station.Folder();

    // Cancel writes nothing.
    r.bench.Click("Export");
    // This has to stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(dialogs->Count(), 1u);
    const FileDialogRequest asked = dialogs->Asked()[0];
    EXPECT_EQ(asked.m_Kind, FileDialogKind::Save);
    EXPECT_EQ(asked.m_InitialName, folder + "/TestReport.csv");
    EXPECT_EQ(asked.m_Filter, "CSV Files(*.csv)|*.csv||");
    EXPECT_EQ(asked.m_DefaultExtension, "csv");
    EXPECT_TRUE(asked.m_PromptToCreate);
    EXPECT_FALSE(fs::exists(folder + "/TestReport.csv"));

    // The dialog's name is written as it is, and said on the status list.
    const std::vector<std::string> before = r.bench.StatusLines();
    dialogs->PushAnswer(folder + "/TestReport.csv");
    r.bench.Click("Export");
    // The list does not change during the later exports, so this one text serves for all the files
    // compared below.
    const std::string expected = ResultsCsvText(*r.bench.Child<QTableWidget>("ResultsList"));
    EXPECT_EQ(ReadAll(folder + "/TestReport.csv"), expected);
    EXPECT_EQ(r.bench.StatusLines().size(), before.size() + 1);
    EXPECT_EQ(r.bench.StatusLines().back(), "Test report written to " + folder + "/TestReport.csv");

    // A name without extension gets ".csv"; an existing file of that name is asked about.
    std::ofstream(folder + "/line.csv", std::ios::binary) << "old";
    // The old file was written through a temporary stream, which closes at the end of its
    // statement, so "old" is on disk before the click.
    dialogs->PushAnswer(folder + "/line");
    // The answer is queued before the click because the question is put while the click is being
    // handled.
    r.bench.boxes->PushAnswer(MessageAnswer::Cancel);
    r.bench.Click("Export");
    EXPECT_EQ(ReadAll(folder + "/line.csv"), "old");
    ASSERT_EQ(r.bench.boxes->Count(), 1u);
    // The question has to name the completed path, with ".csv", and not the name as it was typed.
    EXPECT_NE(r.bench.boxes->Shown()[0].m_Text.find(folder + "/line.csv"), std::string::npos);
    dialogs->PushAnswer(folder + "/line");
    r.bench.boxes->PushAnswer(MessageAnswer::Ok);
    r.bench.Click("Export");
    EXPECT_EQ(ReadAll(folder + "/line.csv"), expected);
    dialogs->PushAnswer(folder + "/fresh");
    r.bench.Click("Export");
    EXPECT_EQ(ReadAll(folder + "/fresh.csv"), expected);
    EXPECT_EQ(r.bench.StatusLines().back(), "Test report written to " + folder + "/fresh.csv");
    // The two boxes counted are the Cancel and the Ok for "line.csv"; "fresh.csv" added none.
    EXPECT_EQ(r.bench.boxes->Count(), 2u) << "a new file is not asked about here";
    const std::size_t written = r.bench.StatusLines().size();

    // Unwritable: the operator is told, and what held the name is left as it was.
    fs::create_directories(folder + "/taken.csv/inside");
    // A directory that is not empty cannot be replaced by a file, so this name makes the write
    // fail. The typed name already ends in ".csv", and the one box added is the error itself.
    dialogs->PushAnswer(folder + "/taken.csv");
    r.bench.Click("Export");
    ASSERT_EQ(r.bench.boxes->Count(), 3u);
    const MessageBoxRequest failed = r.bench.boxes->Shown()[2];
    EXPECT_EQ(failed.m_Caption, "Dyx - Error");
    EXPECT_NE(failed.m_Text.find(folder + "/taken.csv"), std::string::npos) << failed.m_Text;
    // The inner directory would be gone if the export had cleared the name before finding that it
    // could not write.
    EXPECT_TRUE(fs::is_directory(folder + "/taken.csv/inside"));
    EXPECT_EQ(r.bench.StatusLines().size(), written) << "a report not written claims nothing";
}

// The line that names the report stays through the idle pass's lines (the bottom status line
// shows those) until the next START begins a new cycle.
TEST(FormReport, TheReportsLineStaysUntilTheNextStart)
{
    CResultsBench r;
    auto dialogs = std::make_shared<CScriptedFileDialogs>();
    CScopedFileDialogs scoped(dialogs);
    const std::string line = "Test report written to " + r.station.Path("TestReport.csv");
    dialogs->PushAnswer(r.station.Path("TestReport.csv"));
    r.bench.Click("Export");
    r.bench.PostFromThread([&] {
        for (int i = 0; i < 5; ++i)
            r.bench.executive->Notify(229, -1, "Dyx Online: HOST Mode.");
    });
    EXPECT_EQ(r.bench.Child<QLineEdit>("StatusLine")->text(), "Dyx Online: HOST Mode.");
    // Calling back() on an empty vector is undefined, so the list is checked first.
    ASSERT_FALSE(r.bench.StatusLines().empty());
    EXPECT_EQ(r.bench.StatusLines().back(), line);
    uitest::SaveScreenshot(*r.bench.frame, "form-export-line-kept");

    r.bench.Press("Start");
    // The whole list is compared, which shows that the report's line is gone and not merely
    // followed by a new one.
    EXPECT_EQ(r.bench.StatusLines(), std::vector<std::string>{"Waiting for the GN and the DUT"});
}

TEST(FormReport, AnEmptyListGivesAnEmptyFile)
{
    CFormStation station;
    CFormBench bench;
    auto dialogs = std::make_shared<CScriptedFileDialogs>();
    CScopedFileDialogs scoped(dialogs);
    dialogs->PushAnswer(station.Path("TestReport.csv"));
    // No cycle has finished on this bench, and the model enables Export on a passed or failed
    // suite, so the handler is called directly instead of through the button.
    bench.form->OnBnClickedExport();
    // ReadAll gives "" for a missing file too, so this check is what proves that an empty file was
    // written.
    EXPECT_TRUE(fs::exists(station.Path("TestReport.csv")));
    EXPECT_EQ(ReadAll(station.Path("TestReport.csv")), "");
}

TEST(FormLists, ClearKeepsTheInsertRow)
{
    CFormStation station;
    CFormBench bench;
    QListWidget widget;
    CStatusList list(widget);
    list.Init();
    list.Append("one");
    // An empty text adds no item and does not move the insert row: of four calls three count, and
    // Row() is 3.
    list.Append("");
    list.Append("two");
    list.Append("three");
    EXPECT_EQ(list.Row(), 3);
    // Clear removes the items but leaves the insert row at 3. The next two lines are therefore
    // inserted at 3 and 4, beyond the end of the emptied widget, and land as items 0 and 1, while
    // Row() goes on to 5.
    list.Clear();
    list.Append("four");
    list.Append("five");
    ASSERT_EQ(widget.count(), 2);
    EXPECT_EQ(widget.item(0)->text(), "four");
    EXPECT_EQ(widget.item(1)->text(), "five");
    EXPECT_EQ(list.Row(), 5);

    // The form's own: START empties it; "Clear" during a cycle, then later lines at the end.
    bench.Click("RunTests");
    bench.Click("Start");
    bench.PostFromThread([&] {
        bench.executive->Notify(227, -1, "a");
        bench.executive->Notify(227, -1, "b");
    });
    bench.Click("Clear");
    bench.PostFromThread([&] { bench.executive->Notify(227, -1, "c"); });
    // Neither "a" nor "b" comes back after the clear, and "c" is listed although the insert row
    // was further down.
    EXPECT_EQ(bench.StatusLines(), std::vector<std::string>{"c"});
}

TEST(FormLists, AnEmptySuiteLeavesThePreviousRows)
{
    QTableWidget table;
    InitResultsList(table);
    CTestSuite suite;
    suite.AddAtom(CTestAtom(0, 0, 0, "kept", 1, 10, 0, 5, 50, 0, 0));
    FillResultsList(table, suite);
    ASSERT_EQ(table.rowCount(), 1);
    CTestSuite empty;
    // Filling from a suite without atoms must return before it touches the row count, or the
    // earlier results would vanish from the screen.
    FillResultsList(table, empty);
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.item(0, 0)->text(), "kept");
    EXPECT_EQ(table.horizontalHeaderItem(2)->text(), "MIN PHY Rate");
    EXPECT_EQ(table.columnCount(), 5);
}

// ---- Screenshots ------------------------------------------------------------------------

TEST(FormScreens, IdleMidCyclePassAndFail)
{
    CFormStation station;
    CFormBench bench;
    bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = 1; };
    bench.frame->show();
    bench.form->SizeMainFrame();
    uitest::SaveScreenshot(*bench.frame, "form-idle");

    bench.Click("UpdateMac");
    bench.Click("RunTests");
    bench.Click("Start");
    CTestSuite* suite = bench.executive->Suite();
    // The pointer is dereferenced right below, so a missing suite has to end the test here.
    ASSERT_NE(suite, nullptr);
    suite->GetAt(0)->SetStatus(" PASS ");
    suite->GetAt(0)->SetPhyRate(164);
    bench.PostFromThread([&] {
        auto& e = *bench.executive;
        e.Notify(229, -1, "EMBEDDED mode: GN 02:E3:D7:20:00:01 online, DUT 02:E3:D7:20:00:02 powered");
        e.Notify(1, -1, "Test Suite 'Line test' started");
        e.Notify(225, -1, "DUT: ZEV/PX2480 at 02:e3:d7:20:00:02", "ZEV2180-MAC-5-1-5121-01-3954-20110421-FINAL-B");
        e.Notify(171, 0, "Tx 10 dB: PHY rate 164 Mbps within 100 - 200");
        e.Notify(116, 1, "Rx 10 dB: receiving traffic from the Golden Node");
    });
    uitest::SaveScreenshot(*bench.frame, "form-mid-cycle");

    // The other two atoms get their results only now, so the mid-cycle picture shows one finished
    // row and two open ones.
    suite->GetAt(1)->SetStatus(" PASS ");
    suite->GetAt(1)->SetPhyRate(133);
    suite->GetAt(2)->SetStatus(" PASS ");
    suite->GetAt(2)->SetPhyRate(41);
    bench.PostFromThread([&] {
        auto& e = *bench.executive;
        e.Notify(171, 1, "Rx 10 dB: PHY rate 133 Mbps within 90 - 180");
        e.Notify(171, 2, "Tx 40 dB: PHY rate 41 Mbps within 20 - 60");
        e.Notify(150, -1, "DUT MAC Address and DAK updated");
        e.Notify(11, -1, "Result: PASS Testing Complete");
    });
    // isHidden looks at the label's own hidden state, so the answer does not depend on whether its
    // parents are shown.
    EXPECT_FALSE(bench.Child<QLabel>("PassPicture")->isHidden());
    uitest::SaveScreenshot(*bench.frame, "form-pass");

    bench.Click("Start");
    suite = bench.executive->Suite();  // the executive loaded the definition again
    // Only this atom gets a result in the second cycle; its 7 lies below the lower limit of 20
    // named in the notice.
    suite->GetAt(2)->SetStatus(" FAIL ");
    suite->GetAt(2)->SetPhyRate(7);
    bench.PostFromThread([&] {
        auto& e = *bench.executive;
        e.Notify(172, 2, "Tx 40 dB: PHY rate 7 Mbps below 20");
        e.Notify(12, -1, "Result: FAIL Testing Complete", "Tx 40 dB failed");
    });
    EXPECT_FALSE(bench.Child<QLabel>("FailPicture")->isHidden());
    uitest::SaveScreenshot(*bench.frame, "form-fail");
}

TEST(FormScreens, ARefusedStartShowsTheStationPicture)
{
    CFormStation station;
    CFormBench bench;
    // With -1 the devices are never found, so START gives up with the message checked below; the
    // passing test uses 1.
    bench.prepare = [](CFakeFormExecutive& e) { e.pollsUntilFound = -1; };
    bench.frame->show();
    bench.form->SizeMainFrame();
    bench.Click("RunTests");
    bench.Click("Start");
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{"GN/DUT is not detected"});
    // A refused start is not a failed test, so the idle picture stays and the fail picture is not
    // used.
    EXPECT_FALSE(bench.Child<QLabel>("IdlePicture")->isHidden());
    uitest::SaveScreenshot(*bench.frame, "form-start-refused");
}

}  // namespace
