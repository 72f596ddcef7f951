// Label printing through a real CUPS scheduler: a private cupsd of this binary's own with one
// raw queue whose backend copies each job to a file.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Dyx/executive/labels/PrintingModule.h"
#include "platform/peripherals/LabelPrinter.h"
#include "support/clock/Eventually.h"
#include "support/net/NetNamespace.h"
#include "support/printing/LabelPrintFakes.h"
#include "support/printing/PrivateCups.h"

namespace {

using namespace std::string_literals;

printfix::PrivateCups* g_Cups = nullptr;
constexpr const char* kQueue = "DutLabel";

std::string SampleBytes()
{
    // NULs, every byte value, UTF-8 and more than a few of libcups' buffers.
    std::string bytes = "^XA\0^FD ÄÖÜ € \r\n"s;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b));
    return bytes + "^XZ";
}

class CupsPrintingTest : public ::testing::Test {
protected:
    void SetUp() override { g_Cups->ClearOutput(); }

    std::string WaitForJob(std::string& title)
    {
        const auto bytes = g_Cups->WaitForJob(title);
        if (!bytes) {
            ADD_FAILURE() << "no job reached the backend; scheduler log:\n" << g_Cups->Log();
            return {};
        }
        return *bytes;
    }
};

TEST_F(CupsPrintingTest, ARawJobArrivesByteForByte)
{
    const std::string bytes = SampleBytes();
    const auto result = platform::CupsLabelPrinter()->PrintRaw(kQueue, "DUT Label", bytes);
    ASSERT_TRUE(result) << result.m_Reason;
    std::string title;
    EXPECT_EQ(WaitForJob(title), bytes);
    EXPECT_EQ(title, "DUT Label");
}

TEST_F(CupsPrintingTest, PrinterFailuresHaveAReason)
{
    const auto printer = platform::CupsLabelPrinter();
    const auto unknown = printer->PrintRaw("NoSuchQueue", "DUT Label", "x");
    EXPECT_FALSE(unknown);
    EXPECT_NE(unknown.m_Reason.find("no such printer"), std::string::npos) << unknown.m_Reason;
    // No name never means the default queue.
    const auto unnamed = printer->PrintRaw("", "DUT Label", "x");
    EXPECT_FALSE(unnamed);
    EXPECT_FALSE(unnamed.m_Reason.empty());

    // The next job on the same printer object goes through.
    ASSERT_TRUE(printer->PrintRaw(kQueue, "DUT Label", "after"));
    std::string title;
    EXPECT_EQ(WaitForJob(title), "after");
}

// The queue check asks what a job would be asked first, and prints nothing.
TEST_F(CupsPrintingTest, TheQueueCheckNamesAQueueThatCannotTakeJobs)
{
    const auto printer = platform::CupsLabelPrinter();
    const auto ready = printer->CheckQueue(kQueue);
    EXPECT_TRUE(ready) << ready.m_Reason;
    const auto unknown = printer->CheckQueue("NoSuchQueue");
    EXPECT_FALSE(unknown);
    EXPECT_NE(unknown.m_Reason.find("no such printer"), std::string::npos) << unknown.m_Reason;
    const auto unnamed = printer->CheckQueue("");
    EXPECT_FALSE(unnamed);
    EXPECT_EQ(unnamed.m_Reason, "no printer name is configured");
    std::string title;
    EXPECT_FALSE(g_Cups->WaitForJob(title, std::chrono::milliseconds(300))) << "the check printed " << title;
}

// A queue that cannot print now: the CUPS command that puts it there, the one that takes it
// back, and what the failure says.
struct QueueFault {
    const char* name;
    const char* set;
    const char* clear;
    const char* reason;
};

class CupsQueueFaultTest : public CupsPrintingTest, public ::testing::WithParamInterface<QueueFault> {
protected:
    static void Admin(const std::string& command)
    {
        const std::vector<std::string> argv = {command, "-h", g_Cups->Socket(), kQueue};
        const rawnet::NetSetupResult r = rawnet::RunProgram(argv);
        ASSERT_TRUE(r.ok) << command << ": " << r.reason;
    }
};

// A stopped queue would hold the job and print nothing; a queue that refuses jobs would turn
// it away. Either is a failure naming the reason, the module
// reports it to its owner, and no job is left behind; once the queue is back, the next label
// prints.
TEST_P(CupsQueueFaultTest, IsAFailureAndTheNextLabelPrintsOnceTheQueueIsBack)
{
    const QueueFault& c = GetParam();
    Admin(c.set);
    const auto checked = platform::CupsLabelPrinter()->CheckQueue(kQueue);
    EXPECT_FALSE(checked);
    EXPECT_NE(checked.m_Reason.find(c.reason), std::string::npos) << checked.m_Reason;
    printfix::TempFolder folder;
    printfix::FakePrintingOwner owner(kQueue, folder.Write("Label.prn", "^XA<=MACADDRESS>^XZ"), "");
    auto module = CPrintingModule::Create(&owner);
    ASSERT_TRUE(module);

    module->RequestPrint("02:00:00:00:00:01", "KEY");
    ASSERT_TRUE(owner.WaitFailures(1));
    EXPECT_EQ(owner.Failures()[0].m_Printer, kQueue);
    EXPECT_NE(owner.Failures()[0].m_Reason.find(c.reason), std::string::npos) << owner.Failures()[0].m_Reason;
    EXPECT_TRUE(enginefix::Eventually([&] { return !module->GetStatus().Succeeded(); }));
    EXPECT_NE(module->GetStatus().GetMessage().find("Label not printed on \"DutLabel\""), std::string::npos)
        << module->GetStatus().GetMessage();

    Admin(c.clear);
    EXPECT_TRUE(platform::CupsLabelPrinter()->CheckQueue(kQueue));
    module->RequestPrint("02:00:00:00:00:02", "KEY");
    std::string title;
    // Only the second label: the first was never handed to the queue.
    EXPECT_EQ(WaitForJob(title), "^XA02:00:00:00:00:02^XZ");
    EXPECT_TRUE(enginefix::Eventually([&] { return module->GetStatus().Succeeded(); }))
        << module->GetStatus().GetMessage();
    EXPECT_EQ(owner.Failures().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Queue, CupsQueueFaultTest,
                         ::testing::Values(QueueFault{"Stopped", "cupsdisable", "cupsenable", "the printer is stopped"},
                                           QueueFault{"RefusingJobs", "cupsreject", "cupsaccept",
                                                      "the printer is not accepting jobs"}),
                         [](const ::testing::TestParamInfo<QueueFault>& i) { return std::string(i.param.name); });

TEST_F(CupsPrintingTest, TheModulePrintsAFilledLabel)
{
    printfix::TempFolder folder;
    const std::string labelTemplate = "^XA\0"s + SampleBytes() + "<=MACADDRESS>|<=ENCRYPTIONKEY>|<=CUSTOMTAG1>^XZ";
    printfix::FakePrintingOwner owner("NoSuchQueue", folder.Write("Label.prn", labelTemplate), "AB");
    auto module = CPrintingModule::Create(&owner);
    ASSERT_TRUE(module);

    // An unknown queue is reported; the next label, on the right queue, is printed.
    module->RequestPrint("02:00:00:00:00:01", "KEY-ONE");
    ASSERT_TRUE(owner.WaitFailures(1));
    EXPECT_EQ(owner.Failures()[0].m_Printer, "NoSuchQueue");

    owner.SetPrinter(kQueue);
    module->RequestPrint("02:E3:D7:00:00:07", "ABCD-EFGH-IJKL-MNOP");
    std::string title;
    EXPECT_EQ(WaitForJob(title),
              "^XA\0"s + SampleBytes() + "02:E3:D7:00:00:07|ABCD-EFGH-IJKL-MNOP|AB" + std::string(12, ' ') + "^XZ");
    EXPECT_EQ(title, "DUT Label");
    // The backend can deliver the job before the spooler has answered the module.
    EXPECT_TRUE(enginefix::Eventually([&] { return module->GetStatus().Succeeded(); }))
        << module->GetStatus().GetMessage();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (CTest's discovery) needs no scheduler.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    printfix::PrivateCups cups;
    std::string reason;
    // Started before any thread of the tests exists.
    if (!cups.Start(reason)) {
        std::printf("SKIP: %s\n", reason.c_str());
        return 77;
    }
    if (!cups.AddRawQueue(kQueue, reason)) {
        std::fprintf(stderr, "%s\n%s\n", reason.c_str(), cups.Log().c_str());
        return 1;
    }
    ::setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
    g_Cups = &cups;
    const int rc = RUN_ALL_TESTS();
    g_Cups = nullptr;
    cups.Stop();
    return rc;
}
