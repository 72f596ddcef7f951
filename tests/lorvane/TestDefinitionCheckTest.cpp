/*
 * Writes small XML texts to a file and checks that ValidateTestDefFile returns 1, with a succeeded
 * status, for the well-formed ones whose root is TestSuite in the letter cases tried, and 0 for
 * the rest.
 */
#include <gtest/gtest.h>

#include "Lorvane/configuration/Configuration.h"
#include "lorvane/ConfigTestSupport.h"

using namespace configtest;

TEST(ValidateTestDefFile, JudgesTheRootElementOnly)
{
    TempFolder folder;
    std::string path = folder / "TestDefinition_VKT2490.xml";
    CXmlDocument document;
    CStatus status;
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"<?xml version='1.0'?><TestSuite OnFail=\"STOP\"><Name>x</Name></TestSuite>", 1},
        {"<TestSuite/>", 1},
        {"<testsuite></testsuite>", 1},
        {"<!-- suite --><TESTSUITE><Anything/></TESTSUITE>", 1},
        {"<TestSuites/>", 0},
        {"<Suite/>", 0},
        {"<OperatingParameters/>", 0},
        {"", 0},
        {"<TestSuite>", 0},
        {"not xml at all", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(path, c.text);
        EXPECT_EQ(lorvane::ValidateTestDefFile(&document, status, path), c.result);
        EXPECT_EQ(status.Succeeded(), c.result == 1);
        // A refusal has to name the file, so the path is looked for anywhere in the message.
        if (c.result == 0) {
            EXPECT_NE(status.m_Message.find(path), std::string::npos) << status.m_Message;
        }
    }
    EXPECT_EQ(lorvane::ValidateTestDefFile(&document, status, folder / "missing.xml"), 0);
    // The file is made valid again, so the 0 below can come from the null document alone.
    WriteFile(path, "<TestSuite/>");
    EXPECT_EQ(lorvane::ValidateTestDefFile(nullptr, status, path), 0) << "no document helper";
}
