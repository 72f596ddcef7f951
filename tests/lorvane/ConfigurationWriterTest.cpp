/*
 * Checks the configuration writer from record to bytes on disk and back through the parser. Most
 * tests write a record to one target path, look at the exact text or read it into a new record,
 * and some write that record again to show that the file no longer changes. Others make the save
 * fail and check the result, the status, the old contents and the number of files left in the
 * folder. The last tests call the text passes directly, without any file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "Lorvane/configuration/Configuration.h"
#include "lorvane/ConfigTestSupport.h"
#include "platform/dialogs/MessageBox.h"

using namespace configtest;

namespace {

// The layout of a filled record, written out by hand from the file format.
const std::string kGolden =
    "<?xml version='1.0'?>\r\n"
    "<OperatingParameters>\r\n"
    "\t<Version>2.2.108</Version>\r\n"
    "\t<DutDefaultPowerState>ON</DutDefaultPowerState>\r\n"
    "\t<SynchronizeGnFwToDut>TRUE</SynchronizeGnFwToDut>\r\n"
    "\t<VerifySDRAMType>FALSE</VerifySDRAMType>\r\n"
    "\t<ValidatePowerLineZeroCross>TRUE</ValidatePowerLineZeroCross>\r\n"
    "\t<KZTW>FALSE</KZTW>\r\n"
    "\t<UpdateLibrary/>\r\n"
    "\r\n"
    "\t<TestDefinitionFilePath>/srv/dyx/TestDefinition_VKT2490.xml</TestDefinitionFilePath>\r\n"
    "\t<MacDbFilePath>/srv/dyx/MacDB.db</MacDbFilePath>\r\n"
    "\t<GoldenNodeAdapterName>eth1</GoldenNodeAdapterName>\r\n"
    "\t<DutAdapterName>eth2</DutAdapterName>\r\n"
    "\t<GoldenNodeNIC_Adapter_PhysicalAddress>02:e3:d7:10:00:01</GoldenNodeNIC_Adapter_PhysicalAddress>\r\n"
    "\t<DutNIC_Adapter_PhysicalAddress>02:e3:d7:10:00:02</DutNIC_Adapter_PhysicalAddress>\r\n"
    "\t<DutIntermMacAddr>02:E3:D7:12:34:56</DutIntermMacAddr>\r\n"
    "\t<DyxHardwareType>Bench &amp; Co &lt;2&gt;</DyxHardwareType>\r\n"
    "\t<ModifyDyxConfig>TRUE</ModifyDyxConfig>\r\n"
    "\t<GoldenNodeDeviceType>VKT2490</GoldenNodeDeviceType>\r\n"
    "\t<DutDeviceType>VKT2490</DutDeviceType>\r\n"
    "\t<DutDeviceDescription/>\r\n"
    "\r\n"
    "\t<AVLNJoinTimeout>45</AVLNJoinTimeout>\r\n"
    "\t<AttenuatorComPort>/dev/ttyUSB0</AttenuatorComPort>\r\n"
    "\t<AttenuatorCommandDelay>10</AttenuatorCommandDelay>\r\n"
    "\t<ACSDeviceManufacturingFileName>acs_feed</ACSDeviceManufacturingFileName>\r\n"
    "\t<ACSDeviceManufacturingMD5FileName>acs_feed.md5</ACSDeviceManufacturingMD5FileName>\r\n"
    "\t<ResultLogging>\r\n"
    "\t\t<LogFile>/srv/dyx/TestResultLog.xml</LogFile>\r\n"
    "\t\t<Continous>TRUE</Continous>\r\n"
    "\t</ResultLogging>\r\n"
    "\t<NetworkPassword>\r\n"
    "\t\t<EnableEdit>FALSE</EnableEdit>\r\n"
    "\t\t<AutoGeneration>TRUE</AutoGeneration>\r\n"
    "\t\t<DefaultPassword>usepib</DefaultPassword>\r\n"
    "\t</NetworkPassword>\r\n"
    "\t<LabelPrinting>\r\n"
    "\t\t<PrinterName>Zebra</PrinterName>\r\n"
    "\t\t<PrintLayout>\r\n"
    "\t\t\t<TemplateFile>/srv/dyx/label.prn</TemplateFile>\r\n"
    "\t\t\t<CustomTag1/>\r\n"
    "\r\n"
    "\t\t\t<CustomTag2>Rev B</CustomTag2>\r\n"
    "\t\t</PrintLayout>\r\n"
    "\t</LabelPrinting>\r\n"
    "</OperatingParameters>\r\n";

// Writes go through the shared document and status, so m_Status describes the latest write. The
// folder starts empty, which gives the file counts below a known base.
class ConfigurationWriter : public ::testing::Test {
protected:
    // Gives 1 for a saved file and 0 for a failed save. The record is a pointer so that a test can
    // pass null.
    int Write(const COperationParameters* params, const std::string& path)
    {
        return lorvane::CreateConfigurationXml(&m_Document, m_Status, params, path);
    }
    // Uses its own document and status, so nothing left from the write can help the read, and
    // m_Status still tells how the write went.
    std::unique_ptr<COperationParameters> Read(const std::string& path)
    {
        CXmlDocument document;
        CStatus status;
        return lorvane::ParseConfigurationXml(&document, status, path);
    }
    // Counts the direct entries, subfolders included, without descending into them. A temporary
    // file left beside the target would raise the count.
    std::size_t FilesInFolder() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(m_Folder.Path()))
            ++n;
        return n;
    }

    // Declared before m_Target, whose initialiser uses it.
    TempFolder m_Folder;
    std::string m_Target = m_Folder / "Configuration.xml";
    CXmlDocument m_Document;
    CStatus m_Status;
};

}  // namespace

TEST_F(ConfigurationWriter, FilledRecordGivesTheLayoutByteForByteAndReadsBack)
{
    COperationParameters record = FilledRecord();
    // ASSERT rather than EXPECT, because the comparisons after it mean nothing without a written
    // file.
    ASSERT_EQ(Write(&record, m_Target), 1) << m_Status.m_Message;
    EXPECT_TRUE(m_Status.Succeeded());
    EXPECT_EQ(ReadFile(m_Target), kGolden);

    auto back = Read(m_Target);
    ASSERT_TRUE(back);
    // The record went in with 1.0, so this value can only come from the writer.
    EXPECT_EQ(back->Version, "2.2.108") << "always written as this system's version";
    ExpectSameRecord(*back, record);

    // Writing what was read gives the same file again.
    ASSERT_EQ(Write(back.get(), m_Target), 1);
    // Equal bytes after a second pass show that neither reading nor writing adds blanks, breaks or
    // repeated escapes to the values.
    EXPECT_EQ(ReadFile(m_Target), kGolden);
}

TEST_F(ConfigurationWriter, DefaultRecordRoundTripsWithoutItsSections)
{
    // Left at its defaults, so both optional records are null.
    COperationParameters record;
    ASSERT_EQ(Write(&record, m_Target), 1) << m_Status.m_Message;
    std::string text = ReadFile(m_Target);
    EXPECT_EQ(text.find("NetworkPassword"), std::string::npos) << "a missing record leaves its section out";
    EXPECT_EQ(text.find("LabelPrinting"), std::string::npos);
    // Matching from the tab to the line break checks indentation and line end along with the
    // value.
    EXPECT_NE(text.find("\t<AVLNJoinTimeout>30</AVLNJoinTimeout>\r\n"), std::string::npos);
    // The empty LogFile is followed by a blank line, while the text after it keeps its tabs. The
    // match runs to the end of the root, so nothing can stand between ResultLogging and the
    // closing tag.
    EXPECT_NE(text.find("\t<ResultLogging>\r\n\t\t<LogFile/>\r\n\r\n\t\t<Continous>FALSE</Continous>\r\n"
                        "\t</ResultLogging>\r\n</OperatingParameters>\r\n"),
              std::string::npos);

    auto back = Read(m_Target);
    ASSERT_TRUE(back);
    ExpectSameRecord(*back, record);
}

TEST_F(ConfigurationWriter, ValueForms)
{
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer. Each
        // changes one field of an otherwise default record.
        void (*set)(COperationParameters&);
        // The expected line carries its tabs. For the value PrintLayout there are two instead of
        // one, since the section name inside the value moves the line; the extra tab lies outside
        // the element and so does not become part of the value.
        const char* line;
    } cases[] = {
        {"Continous 2 is not TRUE", [](COperationParameters& p) { p.Continous = 2; }, "\t\t<Continous>FALSE</Continous>\r\n"},
        {"other flags: non-zero is TRUE", [](COperationParameters& p) { p.SynchronizeGnFwToDut = 2; },
         "\t<SynchronizeGnFwToDut>TRUE</SynchronizeGnFwToDut>\r\n"},
        {"negative number keeps its sign", [](COperationParameters& p) { p.AttenuatorCommandDelay = -1; },
         "\t<AttenuatorCommandDelay>-1</AttenuatorCommandDelay>\r\n"},
        {"section name in a value shifts its tabs", [](COperationParameters& p) { p.DutDeviceType = "PrintLayout"; },
         "\t\t<DutDeviceType>PrintLayout</DutDeviceType>\r\n"},
        {"line breaks in a value become references",
         [](COperationParameters& p) { p.DutDeviceDescription = "two\r\nlines\n"; },
         "\t<DutDeviceDescription>two&#13;&#10;lines&#10;</DutDeviceDescription>\r\n"},
        {"a value of blanks becomes references", [](COperationParameters& p) { p.DutDeviceType = " \t"; },
         "\t<DutDeviceType>&#32;&#9;</DutDeviceType>\r\n"},
        {"blanks around a word stay as they are", [](COperationParameters& p) { p.DutDeviceType = " VKT "; },
         "\t<DutDeviceType> VKT </DutDeviceType>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so an earlier change cannot affect a later line.
        COperationParameters record;
        c.set(record);
        ASSERT_EQ(Write(&record, m_Target), 1);
        EXPECT_NE(ReadFile(m_Target).find(c.line), std::string::npos) << ReadFile(m_Target);
    }

    COperationParameters record;
    // An XML parser turns a literal CR LF into a single LF. Written as &#13;&#10; the pair escapes
    // that rule and comes back as two characters.
    record.DutDeviceDescription = "two\r\nlines\n";
    // The printer name lies in a nested section, so this shows that the encoding reaches values
    // there as well as those below the root.
    record.LabelPrinting = std::make_unique<CLabelPrinting>("a\nb", "", "", "");
    ASSERT_EQ(Write(&record, m_Target), 1);
    auto back = Read(m_Target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->DutDeviceDescription, "two\r\nlines\n") << "a value with line breaks survives";
    EXPECT_EQ(back->LabelPrinting->PrinterName, "a\nb");
}

TEST_F(ConfigurationWriter, NumbersReadBackAsTheyWere)
{
    // Every signed value, negative ones and both ends of the range included, is written as
    // the decimal the reader takes back, and what was read writes the same file again.
    const struct {
        // The lowest value is spelled -2147483647 - 1 because 2147483648 does not fit an int
        // before the minus sign is applied.
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {45, "45"}, {2147483647, "2147483647"}, {-5, "-5"}, {-1, "-1"}, {-2147483647 - 1, "-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        COperationParameters record = FilledRecord();
        // Both number fields get the same value, so a difference between their conversions shows
        // in one case.
        record.AVLNJoinTimeout = c.value;
        record.AttenuatorCommandDelay = c.value;
        ASSERT_EQ(Write(&record, m_Target), 1) << m_Status.m_Message;
        // Kept in memory because the second write goes to the same path.
        const std::string first = ReadFile(m_Target);
        EXPECT_NE(first.find("\t<AVLNJoinTimeout>" + std::string(c.text) + "</AVLNJoinTimeout>\r\n"),
                  std::string::npos);
        EXPECT_NE(first.find("\t<AttenuatorCommandDelay>" + std::string(c.text) + "</AttenuatorCommandDelay>\r\n"),
                  std::string::npos);
        auto back = Read(m_Target);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->AVLNJoinTimeout, c.value);
        EXPECT_EQ(back->AttenuatorCommandDelay, c.value);
        ASSERT_EQ(Write(back.get(), m_Target), 1);
        EXPECT_EQ(ReadFile(m_Target), first);
    }

    // A hand-edited negative timeout survives the station's own save.
    WriteFile(m_Target, "<?xml version='1.0'?><OperatingParameters><AVLNJoinTimeout>-5</AVLNJoinTimeout>"
                        "<AttenuatorCommandDelay>-20</AttenuatorCommandDelay></OperatingParameters>");
    // Starts from text instead of a record, so the negative numbers have to pass the reader before
    // the writer sees them.
    auto handWritten = Read(m_Target);
    ASSERT_TRUE(handWritten);
    ASSERT_EQ(Write(handWritten.get(), m_Target), 1) << m_Status.m_Message;
    auto saved = Read(m_Target);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->AVLNJoinTimeout, -5);
    EXPECT_EQ(saved->AttenuatorCommandDelay, -20);
}

TEST_F(ConfigurationWriter, ValuesOfWhiteSpaceOnlyReadBack)
{
    // A device type of one blank, written by hand as a character reference, survives the
    // station's own save.
    WriteFile(m_Target, "<?xml version='1.0'?><OperatingParameters><DutDeviceType>&#32;</DutDeviceType>"
                        "<GoldenNodeDeviceType>&#9;</GoldenNodeDeviceType></OperatingParameters>");
    auto handWritten = Read(m_Target);
    ASSERT_TRUE(handWritten);
    // Makes sure the blank reached the record; otherwise the later checks would blame the save for
    // a value lost while reading.
    ASSERT_EQ(handWritten->DutDeviceType, " ");
    ASSERT_EQ(Write(handWritten.get(), m_Target), 1) << m_Status.m_Message;
    auto saved = Read(m_Target);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->DutDeviceType, " ");
    EXPECT_EQ(saved->GoldenNodeDeviceType, "\t");

    // Every kind of field and section, with the blanks the parse would drop.
    COperationParameters record = FilledRecord();
    // The values below cover a blank, a tab, a lone CR and mixed breaks, placed below the root, in
    // ResultLogging, in both optional sections and in the nested layout.
    record.DutDeviceType = " ";
    record.DutDeviceDescription = "\r\n";
    record.LogFile = "  ";
    record.NetworkPassword->DefaultPassword = " \r\n\t";
    record.LabelPrinting->PrinterName = "\t";
    record.LabelPrinting->PrintLayout.CustomTag2 = "\r";
    ASSERT_EQ(Write(&record, m_Target), 1) << m_Status.m_Message;
    const std::string first = ReadFile(m_Target);
    auto back = Read(m_Target);
    ASSERT_TRUE(back);
    // Compares exact strings, so a dropped blank or a CR turned into LF is reported for its field.
    ExpectSameRecord(*back, record);
    ASSERT_EQ(Write(back.get(), m_Target), 1);
    EXPECT_EQ(ReadFile(m_Target), first) << "what was read writes the same file";
}

TEST_F(ConfigurationWriter, ReplacesAnExistingConfigurationInsteadOfExtendingIt)
{
    COperationParameters first = FilledRecord();
    ASSERT_EQ(Write(&first, m_Target), 1);
    // Has no optional sections, so any found after the second save would be left over from the
    // first.
    COperationParameters second;
    second.DutDeviceType = "VKT3170";
    ASSERT_EQ(Write(&second, m_Target), 1) << m_Status.m_Message;
    auto back = Read(m_Target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->DutDeviceType, "VKT3170");
    EXPECT_FALSE(back->NetworkPassword);
    // The second save ends with the target alone in the folder, without a backup or temporary
    // file.
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(ConfigurationWriter, NullRecordIsReportedAndWritesNothing)
{
    // Takes the place of real message boxes, so the test does not wait for a person and can
    // inspect what would have been shown.
    auto boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes scope(boxes);
    // Puts a file at the target first, so the test also covers a configuration that already
    // exists.
    WriteFile(m_Target, "");
    EXPECT_EQ(Write(nullptr, m_Target), 0);
    ASSERT_EQ(boxes->Count(), 1u);
    EXPECT_EQ(boxes->Shown()[0].m_Text, "No Parameters available, Could not create configuration.xml");
    EXPECT_EQ(boxes->Shown()[0].m_Caption, "Dyx");
    EXPECT_EQ(boxes->Shown()[0].m_Buttons, MessageButtons::Ok);
    EXPECT_FALSE(m_Status.Succeeded());
    // ReadFile gives an empty string for a missing file too; the count on the next line shows that
    // the file is still there.
    EXPECT_EQ(ReadFile(m_Target), "");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(ConfigurationWriter, NoDocumentOrNoPathWritesNothing)
{
    COperationParameters record;
    // Calls the writer directly because the fixture's helper passes its own document each time.
    EXPECT_EQ(lorvane::CreateConfigurationXml(nullptr, m_Status, &record, m_Target), 0);
    EXPECT_FALSE(m_Status.Succeeded());
    EXPECT_EQ(Write(&record, ""), 0);
    // Covers both calls: neither may create the target or a temporary file.
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(ConfigurationWriter, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    COperationParameters record = FilledRecord();
    ASSERT_EQ(Write(&record, m_Target), 1);
    // The contents the failed save must leave unchanged, byte for byte.
    const std::string before = ReadFile(m_Target);

    // The disk fills up midway: the temporary file is created, but its contents cannot all
    // be written.
    rlimit saved{};
    // The saved limit is needed to undo the change, so the test stops here if it cannot be read.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write call fail with an error that the writer can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Opening a file still works, but contents stop after 64 bytes. The declaration and root lines
    // take 23 bytes each with their breaks, so the limit falls inside the 29-byte Version line.
    // Just the soft limit is lowered, because an ordinary process may raise that again up to the
    // hard one.
    tiny.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    COperationParameters other;
    // Kept in a variable so that the checks run after the limit is lifted; it holds for the whole
    // process and would also cut short files written by the test framework.
    int result = Write(&other, m_Target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit, so no write can meet the tiny limit with the default signal action
    // in place.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, 0) << "a failed save is not reported as success";
    EXPECT_FALSE(m_Status.Succeeded());
    EXPECT_NE(m_Status.m_Message.find(m_Target), std::string::npos) << m_Status.m_Message;
    // Tells this failure from one while creating or replacing the file, which would leave the case
    // of partly written contents untested.
    EXPECT_NE(m_Status.m_Message.find("new contents"), std::string::npos) << "it failed while writing: " << m_Status.m_Message;
    EXPECT_EQ(ReadFile(m_Target), before);
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file stays behind";

    // A target that cannot be replaced (a folder of that name) is not touched either.
    std::string folderTarget = m_Folder / "Folder.xml";
    std::filesystem::create_directory(folderTarget);
    EXPECT_EQ(Write(&record, folderTarget), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
    // Configuration.xml and Folder.xml; a third entry would be a temporary file left by the failed
    // replacement.
    EXPECT_EQ(FilesInFolder(), 2u);

    // A folder that does not exist.
    EXPECT_EQ(Write(&record, m_Folder / "missing/Configuration.xml"), 0);
    EXPECT_EQ(FilesInFolder(), 2u);
}

TEST(ConfigurationTextPasses, LineBreakingPass)
{
    // Breaks go between neighbouring tags, not around text: b with its x stays on one line. An
    // empty element is followed by two breaks when another tag comes next and by one at the end of
    // the text. Breaks already between tags are replaced, not added to, and one after the closing
    // root tag is dropped.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<?xml version='1.0'?><a><b>x</b><c/><d/></a>", "<?xml version='1.0'?>\r\n<a>\r\n<b>x</b>\r\n<c/>\r\n\r\n<d/>\r\n\r\n</a>"},
        {"<?xml version=\"1.0\"?>\r\n<a><b/></a>\r\n", "<?xml version=\"1.0\"?>\r\n<a>\r\n<b/>\r\n\r\n</a>"},
        {"<a/>", "<a/>\r\n"},
        {"<a>x</a>", "<a>x</a>"},
        {"<?pi one?>\n<?pi two?>", "<?pi one?>\r\n<?pi two?>\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lorvane::BreakConfigurationLines(c.in), c.out) << c.in;
}

TEST(ConfigurationTextPasses, IndentationPass)
{
    // Lines inside OperatingParameters get one tab. The LabelPrinting tags also have one and their
    // contents two, the PrintLayout tags two and their contents three. Input breaks may be LF or
    // CR LF and come out as CR LF, with one added after the last line; empty input stays empty.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<?xml version='1.0'?>\r\n<OperatingParameters>\r\n<Version>2.2.108</Version>\r\n<KZTW/>\r\n\r\n</OperatingParameters>",
         "<?xml version='1.0'?>\r\n<OperatingParameters>\r\n\t<Version>2.2.108</Version>\r\n\t<KZTW/>\r\n\r\n"
         "</OperatingParameters>\r\n"},
        {"<LabelPrinting>\n<PrinterName>p</PrinterName>\n<PrintLayout>\n<CustomTag1>t</CustomTag1>\n</PrintLayout>\n"
         "</LabelPrinting>\n</X>\n<Y>",
         "\t<LabelPrinting>\r\n\t\t<PrinterName>p</PrinterName>\r\n\t\t<PrintLayout>\r\n\t\t\t<CustomTag1>t</CustomTag1>\r\n"
         "\t\t</PrintLayout>\r\n\t</LabelPrinting>\r\n\t</X>\r\n<Y>\r\n"},
        {"</a>\n</b>", "</a>\r\n</b>\r\n"},  // level 0: no tab below zero
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lorvane::IndentConfigurationLines(c.in), c.out) << c.in;
}

TEST(ConfigurationTextPasses, LineBreaksBecomeReferences)
{
    // CR and LF are encoded one by one, so CR LF gives two references and a lone LF gives one. A
    // tab passes unchanged here, even as the whole value.
    EXPECT_EQ(lorvane::EncodeLineBreaks("<a>x\r\ny\nz</a>"), "<a>x&#13;&#10;y&#10;z</a>");
    EXPECT_EQ(lorvane::EncodeLineBreaks("<a>\t</a>"), "<a>\t</a>");
}
