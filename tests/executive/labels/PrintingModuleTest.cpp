/*
 * Runs a label printing module against a fake owner and a recording printer, and checks what
 * reaches the printer, what the module's status says and which failures the owner hears. A test
 * starts a module on a template file, asks for labels with a MAC and a key, then waits on the
 * fakes before it reads their lists, because requested labels are printed while the test goes on.
 * The owner supplies the printer name, the template path and the custom tags. The printer can be
 * held, which fixes what is under way when the next step runs. Constructor errors end the process,
 * so they are checked as death tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Dyx/executive/labels/PrintingModule.h"
#include "platform/system/Fatal.h"
#include "support/printing/LabelPrintFakes.h"

namespace {

using namespace std::string_literals;
using printfix::FakePrintingOwner;
using printfix::RecordingLabelPrinter;
using printfix::TempFolder;

// Matches a child process that exited with the fatal code; a crash by signal or another exit code
// fails the death test.
const auto fatal = ::testing::ExitedWithCode(platform::kFatalExitCode);

class PrintingModuleTest : public ::testing::Test {
protected:
    // Writes the template, builds an owner that names it and creates the module on that owner's
    // raw pointer. The owner lives in the fixture and the module in the test body, so the module
    // goes first. A second call replaces m_Owner, so the earlier module must be gone by then.
    std::unique_ptr<CPrintingModule> Start(std::string_view labelTemplate)
    {
        m_TemplatePath = m_Folder.Write("Label.prn", labelTemplate);
        m_Owner = std::make_unique<FakePrintingOwner>("DutLabel", m_TemplatePath);
        auto module = CPrintingModule::Create(m_Owner.get(), m_Printer);
        EXPECT_TRUE(module);
        return module;
    }

    TempFolder m_Folder;
    std::string m_TemplatePath;
    // Knows one printer name, the one Start() gives the owner; a label sent to another name fails.
    std::shared_ptr<RecordingLabelPrinter> m_Printer =
        std::make_shared<RecordingLabelPrinter>(std::set<std::string>{"DutLabel"});
    std::unique_ptr<FakePrintingOwner> m_Owner;
};

TEST_F(PrintingModuleTest, PrintsTheFilledTemplateByteForByte)
{
    // Over 1024 bytes, NULs, UTF-8 and bytes that are no UTF-8 at all: all of it reaches the
    // printer, in one job.
    std::string head = "^XA\0\x01\x7F\xFF\xFE ÄÖÜ €\r\n"s;
    // 37 shares no factor with 256, so the bytes run through all 256 values before they repeat.
    // Neighbours differ by 37, so no "<=" turns up by chance ('<' is 60, '=' is 61).
    std::string padding(3000, '\0');
    for (std::size_t i = 0; i < padding.size(); ++i)
        padding[i] = static_cast<char>(i * 37);
    // The s suffix keeps the embedded NULs; a plain literal turned into a string would end at the
    // first one.
    const std::string labelTemplate = head + "<=MACADDRESS>\0"s + padding + "<=ENCRYPTIONKEY>|<=CUSTOMTAG1>\0\0"s;
    auto module = Start(labelTemplate);
    m_Owner->SetTags("AB", "");

    EXPECT_EQ(module->RequestPrint("02:E3:D7:00:00:07", "QWER-TYUI-OPAS-DFGH"), 0);
    ASSERT_TRUE(m_Printer->WaitJobs(1));
    const auto jobs = m_Printer->Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].m_Printer, "DutLabel");
    EXPECT_EQ(jobs[0].m_JobName, "DUT Label");
    // AB comes out with 12 spaces behind it, 14 characters in all, while MAC and key go in at
    // their own length.
    EXPECT_EQ(jobs[0].m_Data, head + "02:E3:D7:00:00:07\0"s + padding + "QWER-TYUI-OPAS-DFGH|AB" +
                                  std::string(12, ' ') + "\0\0"s);
    EXPECT_TRUE(module->GetStatus().Succeeded());
    EXPECT_EQ(module->Stop(), 0);
}

TEST_F(PrintingModuleTest, QuickRequestsEachGetTheirOwnLabel)
{
    // Back to back, and with the second made while the first is at the printer: each label
    // carries its own MAC with its own key, none is lost.
    for (const bool holdFirst : {false, true}) {
        SCOPED_TRACE(holdFirst ? "second during first" : "back to back");
        // A new printer each round starts the job list at zero, so WaitJobs(3) counts this round's
        // labels alone.
        m_Printer = std::make_shared<RecordingLabelPrinter>(std::set<std::string>{"DutLabel"});
        auto module = Start("<=MACADDRESS>/<=ENCRYPTIONKEY>");
        if (holdFirst)
            m_Printer->Hold();
        module->RequestPrint("02:00:00:00:00:01", "KEY-ONE");
        if (holdFirst) {
            // Without this wait the second request could come before the first label is at the
            // printer, and the round would test no more than the other one.
            ASSERT_TRUE(m_Printer->WaitEntered(1));
        }
        module->RequestPrint("02:00:00:00:00:02", "KEY-TWO");
        module->RequestPrint("02:00:00:00:00:03", "");
        m_Printer->Release();
        ASSERT_TRUE(m_Printer->WaitJobs(3));
        const auto jobs = m_Printer->Jobs();
        ASSERT_EQ(jobs.size(), 3u);
        EXPECT_EQ(jobs[0].m_Data, "02:00:00:00:00:01/KEY-ONE");
        EXPECT_EQ(jobs[1].m_Data, "02:00:00:00:00:02/KEY-TWO");
        // An empty key fills nothing in: its placeholder is printed as it stands.
        EXPECT_EQ(jobs[2].m_Data, "02:00:00:00:00:03/<=ENCRYPTIONKEY>");
    }
}

TEST_F(PrintingModuleTest, TagsAreReadWhenTheLabelIsBuilt)
{
    auto module = Start("[<=CUSTOMTAG1>][<=CUSTOMTAG2>]");
    m_Owner->SetTags("FIRST-TAG-LONG", "");
    module->RequestPrint("02:00:00:00:00:01", "K");
    // The first label must be out before the tags change, or it could be built with the new ones.
    ASSERT_TRUE(m_Printer->WaitJobs(1));
    m_Owner->SetTags("", "B");
    module->RequestPrint("02:00:00:00:00:02", "K");
    ASSERT_TRUE(m_Printer->WaitJobs(2));
    const auto jobs = m_Printer->Jobs();
    EXPECT_EQ(jobs[0].m_Data, "[FIRST-TAG-LONG][]");
    // A tag that is set is padded to 14 characters: FIRST-TAG-LONG has 14 already, B gets 13
    // spaces. An empty tag leaves nothing at all.
    EXPECT_EQ(jobs[1].m_Data, "[][B" + std::string(13, ' ') + "]");
}

TEST_F(PrintingModuleTest, AReloadThatReadsNothingKeepsTheTemplate)
{
    auto module = Start("OLD <=MACADDRESS>");
    const std::string empty = m_Folder.Write("Empty.prn", "");
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } bad[] = {
        {"missing file", (m_Folder.Path() / "missing.prn").string(), "cannot be opened"},
        {"empty file", empty, "is empty"},
        {"a folder", m_Folder.Path().string(), "cannot be read"},
        {"empty path", "", "no template file"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(module->LoadTemplate(b.path));
        const CStatus status = module->GetStatus();
        EXPECT_FALSE(status.Succeeded());
        EXPECT_NE(status.GetMessage().find(b.reason), std::string::npos) << status.GetMessage();
        // For the empty path this looks for a bare pair of quotes.
        EXPECT_NE(status.GetMessage().find("\"" + b.path + "\""), std::string::npos) << status.GetMessage();
        EXPECT_NE(status.GetMessage().find("the label template \"" + m_TemplatePath + "\" stays in use"),
                  std::string::npos)
            << status.GetMessage();
    }
    module->RequestPrint("02:00:00:00:00:01", "K");
    ASSERT_TRUE(m_Printer->WaitJobs(1));
    EXPECT_EQ(m_Printer->Jobs()[0].m_Data, "OLD 02:00:00:00:00:01");

    EXPECT_TRUE(module->LoadTemplate(m_Folder.Write("New.prn", "NEW <=MACADDRESS>")));
    EXPECT_TRUE(module->GetStatus().Succeeded());
    module->RequestPrint("02:00:00:00:00:02", "K");
    ASSERT_TRUE(m_Printer->WaitJobs(2));
    EXPECT_EQ(m_Printer->Jobs()[1].m_Data, "NEW 02:00:00:00:00:02");
    // The template kept is the one loaded last.
    EXPECT_FALSE(module->LoadTemplate(empty));
    EXPECT_NE(module->GetStatus().GetMessage().find("the label template \"" + (m_Folder.Path() / "New.prn").string()
                                                    + "\" stays in use"),
              std::string::npos)
        << module->GetStatus().GetMessage();
}

TEST_F(PrintingModuleTest, AnUnknownPrinterIsReportedAndTheNextLabelPrinted)
{
    auto module = Start("<=MACADDRESS>");
    m_Owner->SetPrinter("NoSuchPrinter");
    module->RequestPrint("02:00:00:00:00:01", "K");
    // The failure arrives through the owner, so the wait is on the owner; no job will come from
    // this request.
    ASSERT_TRUE(m_Owner->WaitFailures(1));
    const auto failures = m_Owner->Failures();
    EXPECT_EQ(failures[0].m_Printer, "NoSuchPrinter");
    EXPECT_EQ(failures[0].m_Reason, "no such printer");
    // The status says so too, naming the printer (it is set before the owner hears).
    const CStatus status = module->GetStatus();
    EXPECT_FALSE(status.Succeeded());
    EXPECT_NE(status.GetMessage().find("NoSuchPrinter"), std::string::npos);

    m_Owner->SetPrinter("DutLabel");
    module->RequestPrint("02:00:00:00:00:02", "K");
    ASSERT_TRUE(m_Printer->WaitJobs(1));
    EXPECT_EQ(m_Printer->Jobs()[0].m_Data, "02:00:00:00:00:02");
    EXPECT_EQ(m_Owner->Failures().size(), 1u);
}

TEST_F(PrintingModuleTest, PrintLabelSaysWhetherThePrinterTookIt)
{
    auto module = Start("x");
    // Returns 1 when the printer took the label and 0 when not. The owner has heard of a failure
    // by the time the call returns, so no wait is needed below.
    EXPECT_EQ(module->PrintLabel("label"), 1);
    m_Owner->SetPrinter("");
    EXPECT_EQ(module->PrintLabel("label"), 0);
    ASSERT_EQ(m_Owner->Failures().size(), 1u);
    EXPECT_EQ(m_Owner->Failures()[0].m_Printer, "");
}

TEST_F(PrintingModuleTest, LabelsStillWaitingAtStopAreReported)
{
    auto module = Start("<=MACADDRESS>");
    m_Printer->Hold();
    module->RequestPrint("02:00:00:00:00:01", "K");
    ASSERT_TRUE(m_Printer->WaitEntered(1));
    module->RequestPrint("02:00:00:00:00:02", "K");
    // Stop comes before Release: the other way round the module could take up the second label
    // before it learned of the stop.
    module->Stop();
    m_Printer->Release();
    module->Join();
    // The label at the printer is finished; the one behind it is reported, not dropped.
    ASSERT_EQ(m_Printer->Jobs().size(), 1u);
    ASSERT_EQ(m_Owner->Failures().size(), 1u);
    EXPECT_EQ(m_Owner->Failures()[0].m_Printer, "DutLabel");
    EXPECT_FALSE(module->IsRunning());
}

TEST_F(PrintingModuleTest, ConstructionFailuresAreFatal)
{
    auto printer = m_Printer;
    // EXPECT_EXIT runs the constructor in a child process, so the exit leaves this test running
    // and the next case can follow.
    EXPECT_EXIT(CPrintingModule(nullptr, printer), fatal, "Parent Object is Invalid");

    FakePrintingOwner noPath("DutLabel", "");
    EXPECT_EXIT(CPrintingModule(&noPath, printer), fatal, "Print Template File is Empty");

    const std::string missing = (m_Folder.Path() / "missing.prn").string();
    FakePrintingOwner missingFile("DutLabel", missing);
    EXPECT_EXIT(CPrintingModule(&missingFile, printer), fatal, "Print Template File \"" + missing + "\" cannot be opened");

    const std::string empty = m_Folder.Write("Empty.prn", "");
    FakePrintingOwner emptyFile("DutLabel", empty);
    EXPECT_EXIT(CPrintingModule(&emptyFile, printer), fatal, "Print Template File \"" + empty + "\" is empty");
}

}  // namespace
