// START where a setting that Dyx Setup mends does not work: the label template, the label
// queue, a network adapter. START says what is wrong and how to mend it, takes nothing, and
// the station stays up with Dyx Setup reachable; once the setting works, START goes on.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "ui/FormFakes.h"

namespace {

using namespace formtest;

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QAction* Command(CFormBench& bench, const char* name)
{
    QAction* action = bench.frame->findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name;
    return action;
}

// The station as START leaves it after a refusal: the box alone, nothing handed over, START
// and Dyx Setup ready for the next try.
void ExpectRefusedAndUp(CFormBench& bench, const std::string& message)
{
    ASSERT_EQ(bench.BoxTexts(), std::vector<std::string>{message});
    EXPECT_EQ(bench.boxes->Shown()[0].m_Caption, "Dyx - Error");
    EXPECT_EQ(bench.boxes->Shown()[0].m_Icon, MessageIcon::Error);
    EXPECT_TRUE(bench.endedWith.empty()) << "the station stays up";
    EXPECT_FALSE(bench.form->IsCycleRunning());
    EXPECT_EQ(bench.Start()->text(), "START");
    EXPECT_TRUE(bench.Start()->isEnabled());
    bench.frame->UpdateEditorCommands();
    EXPECT_TRUE(Command(bench, "DyxSetup")->isEnabled());
    if (bench.executive) {
        for (const std::string& call : bench.executive->Calls())
            EXPECT_NE(call.rfind("cycle ", 0), 0u) << call;
    }
}

struct LabelCase {
    const char* name;
    // The printer and template file (in the station's folder) the configuration names.
    const char* queue;
    const char* templateFile;
    std::string templateBytes;
    // The options clicked before START.
    std::vector<const char*> options;
    // Breaks the printer; mends it.
    std::function<void(printfix::RecordingLabelPrinter&)> breakPrinter;
    std::function<void(printfix::RecordingLabelPrinter&)> mendPrinter;
    // What START says (the station folder's path before it); empty: START goes on.
    std::string says;
};

TEST(FormSettings, StartRefusesLabelPrintingThatCannotWorkUntilItIsMended)
{
    const std::string mend = ". Please select the valid Printer Label Template File using Dyx Setup.";
    const std::string queueMend = ". Please choose a label printer that accepts jobs using Dyx Setup.";
    const std::vector<LabelCase> cases{
        {"an empty template", "DutLabel", "Label.prn", "", {"RunTests"}, {}, {}, "/Label.prn\" is empty" + mend},
        {"a missing template", "DutLabel", "Gone.prn", "", {"RunTests"}, {}, {},
         "/Gone.prn\" cannot be opened: No such file or directory" + mend},
        {"an unknown queue", "NoSuchQueue", "Label.prn", "^XA<=MACADDRESS>^XZ", {"UpdateMac"}, {}, {},
         "Labels cannot be printed on \"NoSuchQueue\": no such printer" + queueMend},
        {"a queue refusing jobs", "DutLabel", "Label.prn", "^XA<=MACADDRESS>^XZ", {"UpdateMac", "RunTests"},
         [](printfix::RecordingLabelPrinter& p) { p.RefuseJobs("DutLabel"); },
         [](printfix::RecordingLabelPrinter& p) { p.AcceptJobs("DutLabel"); },
         "Labels cannot be printed on \"DutLabel\": the printer is not accepting jobs" + queueMend},
        // No personalisation, no label: the queue is not asked.
        {"an unknown queue without a label", "NoSuchQueue", "Label.prn", "^XA<=MACADDRESS>^XZ", {"RunTests"}, {},
         {}, ""},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFormStation station;
        if (c.templateFile != std::string("Gone.prn"))
            station.Write(c.templateFile, c.templateBytes);
        station.params.LabelPrinting = std::make_unique<CLabelPrinting>(c.queue, station.Path(c.templateFile), "", "");
        station.WriteConfiguration();
        const std::string database = FileText(station.Path("MacDB.db"));
        CFormBench bench;
        if (c.breakPrinter)
            c.breakPrinter(*bench.printer);
        for (const char* option : c.options)
            bench.Click(option);
        bench.Click("Start");
        if (c.says.empty()) {
            EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{});
            EXPECT_EQ(bench.printer->Checks(), 0u);
            ASSERT_NE(bench.executive, nullptr);
            EXPECT_EQ(bench.Start()->text(), "STOP");
            continue;
        }
        const std::string said = c.says.front() == '/' ? "Print Template File \"" + station.Folder() + c.says : c.says;
        ExpectRefusedAndUp(bench, said);
        EXPECT_EQ(bench.created, 0) << "no executive before its settings work";
        EXPECT_EQ(FileText(station.Path("MacDB.db")), database);
        EXPECT_TRUE(bench.printer->Jobs().empty());
        if (std::string(c.name) == "an unknown queue")
            uitest::SaveScreenshotWithBox(*bench.frame, bench.boxes->Shown()[0], "form-start-refuses-label-queue");
        if (std::string(c.name) == "an empty template")
            uitest::SaveScreenshotWithBox(*bench.frame, bench.boxes->Shown()[0], "form-start-refuses-label-template");

        // Mended while the station runs: the next START goes on.
        station.Write(c.templateFile, "^XA<=MACADDRESS>^XZ");
        if (c.mendPrinter)
            c.mendPrinter(*bench.printer);
        if (c.queue != std::string("DutLabel")) {
            station.params.LabelPrinting->PrinterName = "DutLabel";
            station.WriteConfiguration();
        }
        bench.Click("Start");
        EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{said});
        ASSERT_NE(bench.executive, nullptr);
        const auto chosen = [&](const char* option) {
            return std::find(c.options.begin(), c.options.end(), std::string_view(option)) != c.options.end() ? "1"
                                                                                                             : "0";
        };
        // No update, the personalisation and the tests as chosen.
        EXPECT_TRUE(
            bench.executive->Called(std::string("cycle 0 0") + chosen("UpdateMac") + chosen("RunTests") + " gn 0"))
            << ::testing::PrintToString(bench.executive->Calls());
    }
}

// A queue that stops taking jobs between two cycles: the next START is refused before the
// cycle is handed over, so no MAC is taken for a label that could not be printed.
TEST(FormSettings, EveryStartThatPrintsAsksTheQueueAgain)
{
    CFormStation station;
    station.Write("Label.prn", "^XA<=MACADDRESS>^XZ");
    station.params.LabelPrinting = std::make_unique<CLabelPrinting>("DutLabel", station.Path("Label.prn"), "", "");
    station.WriteConfiguration();
    CFormBench bench;
    bench.Click("UpdateMac");
    bench.Click("Start");
    ASSERT_NE(bench.executive, nullptr);
    EXPECT_EQ(bench.printer->Checks(), 1u);
    bench.PostFromThread([&] { bench.executive->Notify(6, -1, "Ready"); });
    ASSERT_EQ(bench.Start()->text(), "START");
    bench.executive->ClearCalls();

    bench.printer->RefuseJobs("DutLabel");
    bench.Click("Start");
    ExpectRefusedAndUp(bench, "Labels cannot be printed on \"DutLabel\": the printer is not accepting jobs. Please "
                              "choose a label printer that accepts jobs using Dyx Setup.");
    EXPECT_EQ(bench.printer->Checks(), 2u);
    EXPECT_TRUE(bench.executive->Calls().empty()) << ::testing::PrintToString(bench.executive->Calls());
}

// The executive refuses an adapter the computer does not have: its message in a box, and the
// station stays up for Dyx Setup; the next START makes the executive again.
TEST(FormSettings, AnAdapterRefusedByTheExecutiveLeavesTheStationUp)
{
    CFormStation station;
    CFormBench bench;
    const std::string notFound =
        "Invalid Input Parameter: Network Adapter (gn0) not Found.\nPlease configure using the Dyx Setup options.";
    bench.refuseSetting = notFound;
    bench.Click("RunTests");
    bench.Click("Start");
    ExpectRefusedAndUp(bench, notFound);
    EXPECT_EQ(bench.form->Executive(), nullptr);
    uitest::SaveScreenshotWithBox(*bench.frame, bench.boxes->Shown()[0], "form-start-refuses-missing-adapter");
    // The operator's way to mend it: the Configuration menu, with Dyx Setup in it.
    for (QMenu* menu : bench.frame->findChildren<QMenu*>()) {
        if (menu->title() != "&Configuration")
            continue;
        menu->popup(bench.frame->mapToGlobal(QPoint(10, 20)));
        QApplication::processEvents();
        uitest::SaveScreenshotWithPopup(*bench.frame, *menu, "form-up-after-adapter-refused");
        menu->hide();
    }

    bench.refuseSetting.clear();
    bench.Click("Start");
    EXPECT_EQ(bench.BoxTexts(), std::vector<std::string>{notFound});
    ASSERT_NE(bench.executive, nullptr);
    EXPECT_EQ(bench.Start()->text(), "STOP");
}

}  // namespace
