// The print queues offered for the label printer, from a private CUPS scheduler.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/peripherals/PrinterList.h"
#include "support/printing/PrivateCups.h"

namespace {

struct Listed {
    bool m_Ok = false;
    std::vector<std::string> m_Names;
    std::string m_Error;
};

// libcups keeps the scheduler's address per thread once asked: each listing runs on a thread
// of its own so that it reads CUPS_SERVER as it stands.
Listed ListOn(const std::string& server)
{
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    Listed listed;
    std::thread([&] { listed.m_Ok = platform::ListPrinters(listed.m_Names, listed.m_Error); }).join();
    ::unsetenv("CUPS_SERVER");
    return listed;
}

TEST(PrinterList, QueuesOfTheSchedulerAndAFailureWithItsReason)
{
    printfix::PrivateCups cups;
    std::string reason;
    if (!cups.Start(reason))
        GTEST_SKIP() << reason;

    Listed none = ListOn(cups.Socket());
    EXPECT_TRUE(none.m_Ok) << none.m_Error;
    EXPECT_TRUE(none.m_Names.empty());

    ASSERT_TRUE(cups.AddRawQueue("DutLabel", reason)) << reason;
    ASSERT_TRUE(cups.AddRawQueue("BoxLabel", reason)) << reason;
    Listed two = ListOn(cups.Socket());
    EXPECT_TRUE(two.m_Ok) << two.m_Error;
    EXPECT_EQ(two.m_Names, (std::vector<std::string>{"BoxLabel", "DutLabel"}));

    cups.Stop();
    Listed gone = ListOn(cups.Socket());
    EXPECT_FALSE(gone.m_Ok);
    EXPECT_TRUE(gone.m_Names.empty());
    EXPECT_NE(gone.m_Error.find("cannot list its printers"), std::string::npos) << gone.m_Error;
}

}  // namespace
