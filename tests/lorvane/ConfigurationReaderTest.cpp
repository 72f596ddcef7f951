/*
 * Feeds small XML texts through a real file to the configuration parser and checks the record, or
 * the missing record and the status message, that comes back. The fixture writes the text to one
 * fixed path and parses it with a document and status shared by the reads of a test, so a status
 * check speaks of the latest read. The cases go from defaults, through flag and number texts, name
 * matching and optional sections, to input that gives no record.
 */
#include <gtest/gtest.h>

#include "Lorvane/configuration/Configuration.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"

using namespace configtest;

namespace {

// Holds what a read needs. googletest builds a new fixture for each test, so no file or status
// carries over from one test to the next.
class ConfigurationReader : public ::testing::Test {
protected:
    // Replaces the file and parses it again, so one test can read many texts in turn. The result
    // is null when the parser rejects the text.
    std::unique_ptr<COperationParameters> ReadText(const std::string& text)
    {
        WriteFile(m_Path, text);
        return lorvane::ParseConfigurationXml(&m_Document, m_Status, m_Path);
    }
    // Wraps the body in the XML declaration and root element, so a case spells out just the
    // elements it is about. An empty body gives a root without children.
    std::unique_ptr<COperationParameters> ReadBody(const std::string& body)
    {
        return ReadText("<?xml version='1.0'?>\r\n<OperatingParameters>" + body + "</OperatingParameters>");
    }

    // Has to stay ahead of m_Path: members are initialised in declaration order and the path is
    // built from the folder.
    TempFolder m_Folder;
    std::string m_Path = m_Folder / "Configuration.xml";
    CXmlDocument m_Document;
    CStatus m_Status;
};

}  // namespace

TEST_F(ConfigurationReader, RootOnlyGivesEveryDefault)
{
    auto p = ReadBody("");
    ASSERT_TRUE(p) << m_Status.m_Message;
    EXPECT_TRUE(m_Status.Succeeded());
    // An absent Version element gives the current version, not an empty text.
    EXPECT_EQ(p->Version, "2.2.108");
    EXPECT_EQ(p->AVLNJoinTimeout, 30);
    EXPECT_EQ(p->AttenuatorCommandDelay, 10);
    // The flags are unsigned, so a sum of 0 shows in one check that the six are clear.
    EXPECT_EQ(p->Continous + p->SynchronizeGnFwToDut + p->VerifySDRAMType + p->ValidatePowerLineZeroCross + p->KZTW
                  + p->ModifyDyxConfig,
              0u);
    EXPECT_TRUE(p->DutDeviceType.empty());
    EXPECT_TRUE(p->LogFile.empty());
    EXPECT_FALSE(p->NetworkPassword);
    EXPECT_FALSE(p->LabelPrinting);
}

TEST_F(ConfigurationReader, FlagTexts)
{
    // Letter case is ignored, but the text has to be the whole word: a leading blank, 1 and yes
    // all give 0.
    struct Case {
        const char* text;
        std::uint32_t value;
    } cases[] = {{"TRUE", 1}, {"true", 1}, {"True", 1}, {"1", 0}, {"yes", 0}, {"", 0}, {"FALSE", 0}, {" TRUE", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes into a flag below the root and into one nested in ResultLogging, so
        // both places are held to one rule.
        auto p = ReadBody(std::string("<SynchronizeGnFwToDut>") + c.text + "</SynchronizeGnFwToDut><ResultLogging><Continous>"
                          + c.text + "</Continous></ResultLogging>");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->SynchronizeGnFwToDut, c.value);
        EXPECT_EQ(p->Continous, c.value);
    }
}

TEST_F(ConfigurationReader, NumberTexts)
{
    // An absent element keeps the default 30, while one that is present but empty gives 0. Leading
    // blanks and a sign are accepted and reading stops at the first other character, so "45 s"
    // gives 45 and "s45" gives 0. A number too large for 32 bits stops at 2147483647.
    struct Case {
        const char* element;
        std::int32_t value;
    } cases[] = {
        {"<AVLNJoinTimeout>45 s</AVLNJoinTimeout>", 45},
        {"<AVLNJoinTimeout></AVLNJoinTimeout>", 0},
        {"<AVLNJoinTimeout/>", 0},
        {"", 30},
        {"<AVLNJoinTimeout>  -7</AVLNJoinTimeout>", -7},
        {"<AVLNJoinTimeout>s45</AVLNJoinTimeout>", 0},
        {"<AVLNJoinTimeout>99999999999</AVLNJoinTimeout>", 2147483647},
        {"<avlnjointimeout>12</avlnjointimeout>", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto p = ReadBody(c.element);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->AVLNJoinTimeout, c.value);
    }
}

TEST_F(ConfigurationReader, NamesInAnyCaseAndAnyOrder)
{
    // Has no XML declaration, and mixes in a comment, a processing instruction and unknown
    // elements, none of which may disturb the fields around them.
    auto p = ReadText(
        "<operatingparameters>\n"
        "  <!-- written by hand -->\n"
        "  <?editor keep?>\n"
        "  <DUTDEVICETYPE>VKT2490</DUTDEVICETYPE>\n"
        "  <version>9.9</version>\n"
        "  <Unknown>x</Unknown>\n"
        "  <Continous>TRUE</Continous>\n"
        "  <resultlogging><logfile>log.xml</logfile><Other/></resultlogging>\n"
        "  <AttenuatorComPort>/dev/ttyS0</AttenuatorComPort>\n"
        "  <AttenuatorComPort>/dev/ttyS1</AttenuatorComPort>\n"
        "  <DutDeviceDescription><b>A</b>B</DutDeviceDescription>\n"
        "</operatingparameters>\n");
    ASSERT_TRUE(p) << m_Status.m_Message;
    EXPECT_EQ(p->DutDeviceType, "VKT2490");
    EXPECT_EQ(p->Version, "9.9");
    EXPECT_EQ(p->LogFile, "log.xml");
    EXPECT_EQ(p->Continous, 0u) << "Continous directly below the root is not the logging flag";
    EXPECT_EQ(p->AttenuatorComPort, "/dev/ttyS1") << "the last occurrence wins";
    EXPECT_EQ(p->DutDeviceDescription, "AB") << "the whole text content";
}

TEST_F(ConfigurationReader, NetworkPasswordSections)
{
    auto none = ReadBody("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->NetworkPassword);

    auto empty = ReadBody("<NetworkPassword/>");
    // The && tests the record before its section, so a failed parse ends the test here instead of
    // dereferencing null.
    ASSERT_TRUE(empty && empty->NetworkPassword);
    EXPECT_EQ(empty->NetworkPassword->EnableEdit, 1u);
    EXPECT_EQ(empty->NetworkPassword->AutoGeneration, 0u);
    EXPECT_EQ(empty->NetworkPassword->DefaultPassword, "random");

    // One given value leaves the other two at the section's defaults.
    auto partial = ReadBody("<NetworkPassword><EnableEdit>false</EnableEdit></NetworkPassword>");
    ASSERT_TRUE(partial && partial->NetworkPassword);
    EXPECT_EQ(partial->NetworkPassword->EnableEdit, 0u);
    EXPECT_EQ(partial->NetworkPassword->AutoGeneration, 0u);
    EXPECT_EQ(partial->NetworkPassword->DefaultPassword, "random");

    // If sections were merged, the second one would keep FALSE and secret from the first; the
    // checks expect 1 and random instead.
    auto twice = ReadBody(
        "<NetworkPassword><EnableEdit>FALSE</EnableEdit><AutoGeneration>TRUE</AutoGeneration>"
        "<DefaultPassword>secret</DefaultPassword></NetworkPassword>"
        "<NetworkPassword><AutoGeneration>TRUE</AutoGeneration></NetworkPassword>");
    ASSERT_TRUE(twice && twice->NetworkPassword);
    EXPECT_EQ(twice->NetworkPassword->EnableEdit, 1u) << "the second section starts from the defaults";
    EXPECT_EQ(twice->NetworkPassword->AutoGeneration, 1u);
    EXPECT_EQ(twice->NetworkPassword->DefaultPassword, "random");
}

TEST_F(ConfigurationReader, LabelPrintingSections)
{
    // PrintLayout comes before PrinterName and its children are out of order, so a reader relying
    // on position would mix up the values.
    auto layoutFirst = ReadBody(
        "<LabelPrinting><PrintLayout><CustomTag2>c2</CustomTag2><TemplateFile>t.prn</TemplateFile>"
        "<CustomTag1>c1</CustomTag1></PrintLayout><PrinterName>Zebra</PrinterName></LabelPrinting>");
    ASSERT_TRUE(layoutFirst && layoutFirst->LabelPrinting);
    EXPECT_EQ(layoutFirst->LabelPrinting->PrinterName, "Zebra");
    EXPECT_EQ(layoutFirst->LabelPrinting->PrintLayout.TemplateFile, "t.prn");
    EXPECT_EQ(layoutFirst->LabelPrinting->PrintLayout.CustomTag1, "c1");
    EXPECT_EQ(layoutFirst->LabelPrinting->PrintLayout.CustomTag2, "c2");

    // Without a PrinterName the section still counts as present and the name stays empty.
    auto layoutOnly = ReadBody("<LabelPrinting><PrintLayout><TemplateFile>t.prn</TemplateFile></PrintLayout></LabelPrinting>");
    ASSERT_TRUE(layoutOnly && layoutOnly->LabelPrinting);
    EXPECT_EQ(layoutOnly->LabelPrinting->PrinterName, "");
    EXPECT_EQ(layoutOnly->LabelPrinting->PrintLayout.TemplateFile, "t.prn");

    auto empty = ReadBody("<LabelPrinting></LabelPrinting>");
    ASSERT_TRUE(empty && empty->LabelPrinting);
    EXPECT_EQ(empty->LabelPrinting->PrintLayout.CustomTag1, "");
}

TEST_F(ConfigurationReader, FilesThatAreNotAConfigurationGiveNone)
{
    // The reason is a fragment looked for in the status message, so the rest of the wording may
    // change without breaking the test.
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
    } cases[] = {
        {"empty file", "", "no root element"},
        {"syntax error", "<OperatingParameters><Version>1</OperatingParameters>", "not well-formed"},
        {"truncated", "<OperatingParameters><Version>1</Vers", "not well-formed"},
        {"two roots", "<OperatingParameters/><OperatingParameters/>", "more than one root"},
        {"other root", "<Configuration><Version>1</Version></Configuration>", "root element Configuration"},
    };
    // Stands in for real message boxes during the test and counts them, which lets the last line
    // check the failed reads together.
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scope(boxes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadText(c.text));
        EXPECT_FALSE(m_Status.Succeeded());
        // The message has to name the file as well as the reason.
        EXPECT_NE(m_Status.m_Message.find(m_Path), std::string::npos) << m_Status.m_Message;
        EXPECT_NE(m_Status.m_Message.find(c.reason), std::string::npos) << m_Status.m_Message;
    }

    // This name is not created, so the parser meets a path without a file.
    std::string missing = m_Folder / "missing.xml";
    EXPECT_FALSE(lorvane::ParseConfigurationXml(&m_Document, m_Status, missing));
    EXPECT_NE(m_Status.m_Message.find(missing), std::string::npos);
    EXPECT_FALSE(lorvane::ParseConfigurationXml(nullptr, m_Status, m_Path)) << "no document helper";
    EXPECT_EQ(boxes->Count(), 0u) << "reading shows nothing";
}
