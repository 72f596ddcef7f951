// The test-definition file: the writer's bytes against files written out by hand, reading
// them back and saving again byte for byte, the reader's rules and refusals, a robustness
// set, and a save that fails leaving the old file as it was.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "DefinitionTestSupport.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/testing/atoms/TestPattern.h"

namespace fs = std::filesystem;
using testdef::ReadFile;
using testdef::WriteFile;

namespace {

// The written file, line by line: CR LF after every line, tabs as the tags around it say.
const std::string kHead =
    "<?xml version='1.0'?>\r\n"
    "<TestSuite OnFail=\"CONTINUE\">\r\n"
    "\t<Name>Varrow Kelmin Dyx Bench (Dyx)</Name>\r\n"
    "\t<Description>This test validates the functionality of products using the Varrow Kelmin AV chip "
    "family</Description>\r\n"
    "\t<DeviceType/>\r\n"
    "\t<DeviceDescription/>\r\n"
    "\t<AttenuationCalibrationFactor>0</AttenuationCalibrationFactor>\r\n";

// Serves three tests: the OneAtom golden, the indentation count in TestDefinitionLines, which
// lists one number per line, and the old file in the failed-save test. Adding or removing a line
// here means changing that list too.
const std::string kOneAtom = kHead +
    "\t<TestAtoms>\r\n"
    "\t\t<TestAtom RetryOnFail=\"true\" MaxRetries=\"3\">\r\n"
    "\t\t\t<Name>Rx 40 dB</Name>\r\n"
    "\t\t\t<Duration>10</Duration>\r\n"
    "\t\t\t<Attenuation>40</Attenuation>\r\n"
    "\t\t\t<Direction>0</Direction>\r\n"
    "\t\t\t<MinRate>90</MinRate>\r\n"
    "\t\t\t<MaxRate>200</MaxRate>\r\n"
    "\t\t</TestAtom>\r\n"
    "\t</TestAtoms>\r\n"
    "</TestSuite>\r\n";

// Written out in full because OnFail and the two device elements differ from kHead. Line-ground 1
// becomes the text TRUE and host interface 2 becomes UART, both between Name and Duration; the
// ampersand of the device description must come out as an entity.
const std::string kOptionalChildren =
    "<?xml version='1.0'?>\r\n"
    "<TestSuite OnFail=\"STOP\">\r\n"
    "\t<Name>Varrow Kelmin Dyx Bench (Dyx)</Name>\r\n"
    "\t<Description>This test validates the functionality of products using the Varrow Kelmin AV chip "
    "family</Description>\r\n"
    "\t<DeviceType>VK7500</DeviceType>\r\n"
    "\t<DeviceDescription>Wall plug &amp; adapter</DeviceDescription>\r\n"
    "\t<AttenuationCalibrationFactor>0</AttenuationCalibrationFactor>\r\n"
    "\t<TestAtoms>\r\n"
    "\t\t<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\">\r\n"
    "\t\t\t<Name>Tx 20 dB line-ground</Name>\r\n"
    "\t\t\t<ChannelLineGround>TRUE</ChannelLineGround>\r\n"
    "\t\t\t<SerialHostInterface>UART</SerialHostInterface>\r\n"
    "\t\t\t<Duration>5</Duration>\r\n"
    "\t\t\t<Attenuation>20</Attenuation>\r\n"
    "\t\t\t<Direction>1</Direction>\r\n"
    "\t\t\t<MinRate>100</MinRate>\r\n"
    "\t\t\t<MaxRate>65535</MaxRate>\r\n"
    "\t\t</TestAtom>\r\n"
    "\t</TestAtoms>\r\n"
    "</TestSuite>\r\n";

// The second atom sits on the edges: an empty name collapses to a self-closing tag, host interface
// 1 is SPI, 255 is the largest 8-bit duration, and zeros are still written as numbers. No index is
// stored, so an atom's place in the list is all that identifies it. The truncation test cuts up
// this same text.
const std::string kTwoAtoms = kHead +
    "\t<TestAtoms>\r\n"
    "\t\t<TestAtom RetryOnFail=\"true\" MaxRetries=\"3\">\r\n"
    "\t\t\t<Name>Rx 40 dB</Name>\r\n"
    "\t\t\t<Duration>10</Duration>\r\n"
    "\t\t\t<Attenuation>40</Attenuation>\r\n"
    "\t\t\t<Direction>0</Direction>\r\n"
    "\t\t\t<MinRate>90</MinRate>\r\n"
    "\t\t\t<MaxRate>200</MaxRate>\r\n"
    "\t\t</TestAtom>\r\n"
    "\t\t<TestAtom RetryOnFail=\"false\" MaxRetries=\"1\">\r\n"
    "\t\t\t<Name/>\r\n"
    "\t\t\t<SerialHostInterface>SPI</SerialHostInterface>\r\n"
    "\t\t\t<Duration>255</Duration>\r\n"
    "\t\t\t<Attenuation>0</Attenuation>\r\n"
    "\t\t\t<Direction>1</Direction>\r\n"
    "\t\t\t<MinRate>0</MinRate>\r\n"
    "\t\t\t<MaxRate>1</MaxRate>\r\n"
    "\t\t</TestAtom>\r\n"
    "\t</TestAtoms>\r\n"
    "</TestSuite>\r\n";

// A suite without atoms still carries its TestAtoms element, collapsed to one self-closing line.
const std::string kNoAtoms = kHead +
    "\t<TestAtoms/>\r\n"
    "</TestSuite>\r\n";

// Arguments follow the order of the CTestAtom constructor. Nearly all are integers that convert to
// one another silently, so two swapped values would still compile and only show up as a wrong
// field in a test.
CTestAtom Atom(std::uint32_t index, std::uint8_t retry, std::uint32_t maxRetries, std::uint8_t hostInterface,
               const std::string& name, std::uint8_t duration, std::uint32_t lineGround, std::uint8_t attenuation,
               std::uint8_t direction, std::uint16_t minRate, std::uint16_t maxRate)
{
    // The length 1024 matches what ExpectSameAtom demands of each atom that was read.
    return CTestAtom(index, retry, maxRetries, hostInterface, name, duration, lineGround, attenuation, direction,
                     minRate, maxRate, 1024, 0);
}

const CTestAtom kRx = Atom(0, 1, 3, 0, "Rx 40 dB", 10, 0, 40, 0, 90, 200);
const CTestAtom kTxLineGround = Atom(0, 0, 0, 2, "Tx 20 dB line-ground", 5, 1, 20, 1, 100, 65535);
// Index 1 because it is the second atom of kTwoAtoms.
const CTestAtom kUnnamedSpi = Atom(1, 0, 1, 1, "", 255, 0, 0, 1, 0, 1);

// Every field the file carries, and the pattern every read atom gets.
void ExpectSameAtom(const CTestAtom& got, const CTestAtom& want, std::uint32_t index)
{
    // The helper runs inside loops, so the trace adds the atom's position and name to each
    // failure, which would otherwise point only at these lines.
    SCOPED_TRACE("atom " + std::to_string(index) + " " + want.GetName());
    // Compared with the position passed in and not with the index held by `want`, because the
    // reader numbers atoms by their order in the file.
    EXPECT_EQ(got.GetIndex(), index);
    EXPECT_EQ(got.GetRetryOnFail(), want.GetRetryOnFail());
    EXPECT_EQ(got.GetMaxRetries(), want.GetMaxRetries());
    EXPECT_EQ(got.GetName(), want.GetName());
    EXPECT_EQ(got.GetDuration(), want.GetDuration());
    EXPECT_EQ(got.GetAttenuation(), want.GetAttenuation());
    EXPECT_EQ(got.GetDirection(), want.GetDirection());
    EXPECT_EQ(got.GetMinRate(), want.GetMinRate());
    EXPECT_EQ(got.GetMaxRate(), want.GetMaxRate());
    EXPECT_EQ(got.GetChannelLineGround(), want.GetChannelLineGround());
    EXPECT_EQ(got.GetSerialHostInterface(), want.GetSerialHostInterface());
    EXPECT_EQ(got.GetPatternLength(), 1024);
    // Stops before the reads below would go through a null pointer. An ASSERT leaves only this
    // helper; the calling test goes on with its next atom.
    ASSERT_NE(got.GetPatternBuffer(), nullptr);
    EXPECT_EQ(got.GetPatternBuffer()[10], kPatternCounting);
    // The counting bytes begin at offset 12 and wrap after 255: offset 312 holds 300 % 256 = 44. A
    // sample beyond the first 256 bytes is needed to see the wrap at all.
    EXPECT_EQ(got.GetPatternBuffer()[12 + 300], 300 % 256);
    // Rate and status are not part of the file, so these are the values a freshly read atom starts
    // with. The blanks around IDLE belong to the status text.
    EXPECT_EQ(got.GetPhyRate(), 0xFFFF);
    EXPECT_EQ(got.GetStatus(), " IDLE ");
}

// Tests work on one target path inside the folder from the base class, so each ReadText or save
// replaces what the step before left there. Several tests rely on that by reading the target again
// afterwards.
class DefinitionFile : public testdef::DocumentsFolder {
protected:
    fs::path Target() const { return m_Folder / "TestDefinition.xml"; }

    // Goes through a real file and not a string, so the reason can be checked for the path.
    // `reason` may be null, which asks the reader for the result alone.
    std::unique_ptr<CTestSuite> ReadText(const std::string& text, std::string* reason = nullptr)
    {
        WriteFile(Target(), text);
        return DeserializeTestSuite(Target().string(), reason);
    }

    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Folder))
            names.push_back(e.path().filename().string());
        // A directory iterator gives entries in no fixed order; sorting lets the tests compare
        // against a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// One golden case. The text and atoms are held by pointer to constants at namespace scope, which
// outlive the test parameters. m_Stop goes to the save call as its stop argument and also decides
// which OnFail value is expected back.
struct Golden {
    const char* m_What;
    const std::string* m_Text;
    std::uint32_t m_Stop;
    bool m_WithConfiguration;
    std::vector<const CTestAtom*> m_Atoms;
};

// DefinitionFile already derives from the gtest Test class, so only the parameter interface is
// added. TestWithParam would bring in a second Test base.
class GoldenFiles : public DefinitionFile, public ::testing::WithParamInterface<Golden> {};

// Saves a suite, compares the bytes with the hand-written text, reads the file into a new suite,
// then saves that one over the same path. The last step catches a value that reads back plausibly
// but is written differently, such as an entity escaped twice.
TEST_P(GoldenFiles, WrittenReadBackAndSavedAgainByteForByte)
{
    const Golden& g = GetParam();
    // Has to come before the save, which takes the device type and description for the file from
    // this configuration. Without it both elements are expected to be empty.
    if (g.m_WithConfiguration)
        WriteConfiguration("VK7500", "Wall plug & adapter");
    // Name, description, device type and factor are set to values that must not reach the file:
    // the golden texts show the fixed name and description, the configured device type or none,
    // and a factor of 0 in place of -7.
    CTestSuite suite("held before saving");
    suite.SetDescription("replaced by the fixed description");
    suite.SetDeviceType("replaced by the configuration's");
    suite.SetAttenuationCalibrationFactor(-7);
    for (const CTestAtom* a : g.m_Atoms)
        suite.AddAtom(*a);

    ASSERT_EQ(SaveTestDefinition(Target().string(), &suite, g.m_Stop), TestDefinitionSave::Written);
    const std::string written = ReadFile(Target());
    EXPECT_EQ(written, *g.m_Text);
    // The second entry is a subfolder that is there in each case, with or without a written
    // configuration. Anything more in the list would be a leftover of the save.
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"TestDefinition.xml", "Varrow Kelmin"}))
        << "no companion or temporary file is left";
    EXPECT_EQ(m_Boxes->Count(), 0u);

    // Starts non-empty to show that a successful read clears the reason, so a caller may reuse the
    // string from an earlier failure.
    std::string reason = "stale";
    const auto read = DeserializeTestSuite(Target().string(), &reason);
    ASSERT_NE(read, nullptr) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_EQ(read->GetName(), "Varrow Kelmin Dyx Bench (Dyx)");
    EXPECT_EQ(read->GetDescription(),
              "This test validates the functionality of products using the Varrow Kelmin AV chip family");
    EXPECT_EQ(read->GetDeviceType(), g.m_WithConfiguration ? "VK7500" : "");
    EXPECT_EQ(read->GetDeviceDescription(), g.m_WithConfiguration ? "Wall plug & adapter" : "");
    EXPECT_EQ(read->GetAttenuationCalibrationFactor(), 0);
    EXPECT_EQ(read->GetOnFail(), g.m_Stop ? kOnFailStop : kOnFailContinue);
    // Must stop on a mismatch, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(read->GetCount(), g.m_Atoms.size());
    for (std::size_t i = 0; i < g.m_Atoms.size(); ++i)
        ExpectSameAtom(*read->GetAt(i), *g.m_Atoms[i], static_cast<std::uint32_t>(i));

    // The stop argument is passed again because the OnFail word in the file follows that argument:
    // the first save wrote STOP for a suite on which SetOnFail was never called.
    ASSERT_EQ(SaveTestDefinition(Target().string(), read.get(), g.m_Stop), TestDefinitionSave::Written);
    EXPECT_EQ(ReadFile(Target()), written);
}

// The lambda turns m_What into the test name, so each must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(
    Files, GoldenFiles,
    ::testing::Values(Golden{"OneAtom", &kOneAtom, 0, false, {&kRx}},
                      Golden{"OptionalChildren", &kOptionalChildren, 1, true, {&kTxLineGround}},
                      Golden{"TwoAtoms", &kTwoAtoms, 0, false, {&kRx, &kUnnamedSpi}},
                      Golden{"NoAtoms", &kNoAtoms, 0, false, {}}),
    [](const auto& param) { return std::string(param.param.m_What); });

// Checks the hand-written golden itself, not the writer. For each line the tab count is the offset
// of the first other character minus the line start, so a Duration line gives 3. The ASSERT also
// fails if the last line lacks its CR LF.
TEST(TestDefinitionLines, OneAtomFileHasEighteenLinesIndentedAsTheTagsSay)
{
    std::vector<std::size_t> tabs;
    std::size_t at = 0;
    while (at < kOneAtom.size()) {
        const std::size_t end = kOneAtom.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        tabs.push_back(kOneAtom.find_first_not_of('\t', at) - at);
        at = end + 2;
    }
    EXPECT_EQ(tabs, (std::vector<std::size_t>{0, 0, 1, 1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 3, 2, 1, 0}));
}

TEST(TestDefinitionLines, PassesAsPureFunctions)
{
    // "><" first, else "/>", else "?>"; input line ends are dropped.
    EXPECT_EQ(BreakTestDefinitionLines("<a><b/></a>"), "<a>\r\n<b/>\r\n</a>");
    // The break after `<b/>` comes from the "/>" rule and the one after `<?pi?>` from the "?>"
    // rule, since text follows both. No rule fits between "tail" and `<d>`, so once the input line
    // end is dropped they join on one line.
    EXPECT_EQ(BreakTestDefinitionLines("<b/>x<c/>\n<?pi?>tail\r\n<d>"), "<b/>\r\nx<c/>\r\n<?pi?>\r\ntail<d>");
    EXPECT_EQ(BreakTestDefinitionLines(""), "");
    EXPECT_EQ(IndentTestDefinitionLines("<x>\r\n</x>\r\n<x/>\r\n"), "<x>\r\n</x>\r\n<x/>\r\n");
    // Bare LF input comes out with CR LF, and the last line gains one it did not have. `<A>t</A>`
    // opens and closes on its own line, so the depth stays put and TestAtoms follows at the same
    // single tab.
    EXPECT_EQ(IndentTestDefinitionLines("<TestSuite>\n<A>t</A>\n<TestAtoms>\n<TestAtom>\n<B/>\n</TestAtom>\n"
                                        "</TestAtoms>\n</TestSuite>"),
              "<TestSuite>\r\n\t<A>t</A>\r\n\t<TestAtoms>\r\n\t\t<TestAtom>\r\n\t\t\t<B/>\r\n\t\t</TestAtom>\r\n"
              "\t</TestAtoms>\r\n</TestSuite>\r\n");
}

// Line breaks, blank texts and markup characters in a name survive the line passes.
TEST_F(DefinitionFile, TextsWithLineBreaksAndMarkupKeepTheirValue)
{
    // Each name targets one hazard: raw line ends, texts of blanks only, a string holding all
    // three break patterns, a tag that would shift the indentation, and an entity look-alike. The
    // last must have its own ampersand escaped, or it would come back as "& 100%".
    const std::vector<std::string> names = {"two\nlines", "cr\r\nlf\r", "   ", "\t", "a></TestAtom><b/>?>",
                                            "<TestAtoms>", "&amp; 100%"};
    CTestSuite suite;
    for (std::size_t i = 0; i < names.size(); ++i)
        suite.AddAtom(Atom(static_cast<std::uint32_t>(i), 0, 0, 0, names[i], 1, 0, 0, 0, 0, 0));
    ASSERT_EQ(SaveTestDefinition(Target().string(), &suite, 0), TestDefinitionSave::Written);
    const std::string written = ReadFile(Target());
    // Line ends in a text are written as character references. A raw one would be dropped by the
    // pass that breaks lines, and an XML parser would turn a raw CR LF into a plain LF.
    EXPECT_NE(written.find("\t\t\t<Name>two&#10;lines</Name>\r\n"), std::string::npos) << written;
    std::string reason;
    const auto read = DeserializeTestSuite(Target().string(), &reason);
    ASSERT_NE(read, nullptr) << reason;
    ASSERT_EQ(read->GetCount(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read->GetAt(i)->GetName(), names[i]);
    ASSERT_EQ(SaveTestDefinition(Target().string(), read.get(), 0), TestDefinitionSave::Written);
    EXPECT_EQ(ReadFile(Target()), written);
}

// A file of the right shape around a chosen suite body, atoms and OnFail.
std::string Suite(const std::string& atoms, const std::string& onFail = " OnFail=\"STOP\"",
                  const std::string& root = "TestSuite")
{
    // Uses bare LF and one-space indents, unlike the writer, so tests built on it also show that
    // whitespace between elements does not count as a child. `onFail` carries its own leading
    // blank; an empty string leaves the attribute out.
    return "<?xml version='1.0'?>\n<" + root + onFail + ">\n <Name>N</Name>\n <Description>D</Description>\n"
           " <DeviceType>T</DeviceType>\n <DeviceDescription>DD</DeviceDescription>\n"
           " <AttenuationCalibrationFactor>-3</AttenuationCalibrationFactor>\n <TestAtoms>" + atoms
           + "</TestAtoms>\n</" + root + ">\n";
}

// The default attributes read back as retry 1 and 2 retries, which is why many expected atoms
// below begin with 0, 1, 2.
std::string AtomXml(const std::string& children, const std::string& attributes = "RetryOnFail=\"true\" MaxRetries=\"2\"")
{
    return "<TestAtom " + attributes + ">" + children + "</TestAtom>";
}

// m_ReasonHas lists fragments that must all occur in the reason, in any order, so the wording
// around them stays free.
struct Refusal {
    const char* m_What;
    std::string m_Text;
    std::vector<std::string> m_ReasonHas;
};

class Refusals : public DefinitionFile, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, NullWithAReasonNamingFileAndFault)
{
    const Refusal& r = GetParam();
    std::string reason;
    EXPECT_EQ(ReadText(r.m_Text, &reason), nullptr);
    // The path and a colon must open the reason, ahead of the fault itself.
    EXPECT_TRUE(reason.starts_with(Target().string() + ": ")) << reason;
    for (const std::string& part : r.m_ReasonHas)
        EXPECT_NE(reason.find(part), std::string::npos) << "'" << part << "' in: " << reason;
    // Reads the file that ReadText left in place once more, now with the default null reason, so
    // each refusal also runs without a string to write to.
    EXPECT_EQ(DeserializeTestSuite(Target().string()), nullptr) << "no reason asked for";
    EXPECT_EQ(m_Boxes->Count(), 0u) << "the reader shows nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refusals,
    ::testing::Values(
        Refusal{"Empty", "", {"no root element"}},
        Refusal{"NotXml", "Name=Rx; Duration=10\n", {"no root element"}},
        Refusal{"Unclosed", "<?xml version='1.0'?>\n<TestSuite OnFail='STOP'>\n<Name>x</Name>\n", {"not well-formed", "line 3"}},
        Refusal{"Mismatch", "<TestSuite>\n\n<Name>x</Nmae>\n</TestSuite>", {"not well-formed", "line 3"}},
        Refusal{"TwoRoots", "<TestSuite/><TestSuite/>", {"more than one root"}},
        Refusal{"OtherRoot", Suite("", " OnFail=\"STOP\"", "TestSuites"), {"TestSuites", "not TestSuite"}},
        Refusal{"NoOnFail", Suite("", ""), {"no OnFail attribute"}},
        Refusal{"OnFailInOtherCase", Suite("", " onfail=\"STOP\""), {"no OnFail attribute", "\"onfail\""}},
        Refusal{"FiveChildren",
                "<TestSuite OnFail='STOP'><Name/><DeviceType/><DeviceDescription/><AttenuationCalibrationFactor/>"
                "<TestAtoms/></TestSuite>",
                {"5 child nodes", "six"}},
        Refusal{"SecondAtomWithoutMaxRetries",
                Suite(AtomXml("<Name>a</Name>") + AtomXml("<Name>b</Name>", "RetryOnFail=\"true\"")),
                {"TestAtom 2", "no MaxRetries attribute"}},
        Refusal{"MisspeltMaxRetries", Suite(AtomXml("<Name>a</Name>", "RetryOnFail=\"true\" MaxRetires=\"2\"")),
                {"TestAtom 1", "MaxRetries"}},
        Refusal{"NoRetryOnFail", Suite(AtomXml("<Name>a</Name>", "retryonfail=\"true\" MaxRetries=\"2\"")),
                {"TestAtom 1", "no RetryOnFail attribute", "\"retryonfail\""}}),
    [](const auto& param) { return std::string(param.param.m_What); });

TEST_F(DefinitionFile, MissingFileIsRefused)
{
    std::string reason;
    EXPECT_EQ(DeserializeTestSuite((m_Folder / "absent.xml").string(), &reason), nullptr);
    EXPECT_NE(reason.find("absent.xml"), std::string::npos) << reason;
}

// The reader looks for each suite field at a fixed place among the six children and also checks
// the element's name there. A wrong name at a place leaves that field empty or 0 without refusing
// the file.
TEST_F(DefinitionFile, SuiteFieldsByPosition)
{
    struct Case {
        const char* m_What;
        std::string m_Text;
        std::vector<std::string> m_Texts;  // name, description, device type, device description
        std::int8_t m_Factor;
        std::uint32_t m_OnFail;
        std::size_t m_Atoms;
    };
    const std::string oneAtom = AtomXml("<Name>a</Name>");
    std::string swapped = Suite(oneAtom);
    swapped.replace(swapped.find("<Name>N</Name>"), 14, "<Description>D</Description>");
    // After the first replacement two Description elements exist. The inserted one starts at
    // offset 49 and the original at 79, so searching from 60 skips the new one. 14 and 28 are the
    // lengths of the two elements being replaced.
    swapped.replace(swapped.find("<Description>D</Description>", 60), 28, "<Name>N</Name>");
    std::string lower = Suite(oneAtom, " OnFail=\"continue\"", "testsuite");
    std::string commented = Suite(oneAtom);
    // The comment takes the place of one blank and becomes the first child. Each element then
    // stands one place too late, so texts, factor and atoms all come out empty, while OnFail
    // survives because it is an attribute of the root.
    commented.replace(commented.find(" <Name>"), 1, "<!-- edited -->");
    std::string factor = Suite("", " OnFail=\"Halt\"");
    // 200 does not fit a signed 8-bit factor and wraps to 200 - 256 = -56.
    factor.replace(factor.find("-3"), 2, "200");
    // In the last case the name joins the text of nested elements and CDATA into "abc", blanks
    // around "t" are kept, and `<x/>` in fourth place leaves the device description empty. "
    // +12dB" gives 12: the leading blank and the sign are accepted, and reading stops at the first
    // letter.
    const Case cases[] = {
        {"as written", Suite(oneAtom), {"N", "D", "T", "DD"}, -3, kOnFailStop, 1},
        {"lower-case root and OnFail", lower, {"N", "D", "T", "DD"}, -3, kOnFailContinue, 1},
        {"Name and Description swapped", swapped, {"", "", "T", "DD"}, -3, kOnFailStop, 1},
        {"a comment shifts every position", commented, {"", "", "", ""}, 0, kOnFailStop, 0},
        {"factor wraps, other OnFail word", factor, {"N", "D", "T", "DD"}, -56, kOnFailOther, 0},
        {"element names in any case, whole text content",
         "<TestSuite OnFail='stop'><NAME>a<b>b</b><![CDATA[c]]></NAME><description/><devicetype> t </devicetype>"
         "<x/><attenuationcalibrationfactor> +12dB</attenuationcalibrationfactor><testatoms/></TestSuite>",
         {"abc", "", " t ", ""}, 12, kOnFailStop, 0},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto s = ReadText(c.m_Text, &reason);
        ASSERT_NE(s, nullptr) << c.m_What << ": " << reason;
        EXPECT_EQ((std::vector<std::string>{s->GetName(), s->GetDescription(), s->GetDeviceType(),
                                            s->GetDeviceDescription()}),
                  c.m_Texts)
            << c.m_What;
        EXPECT_EQ(s->GetAttenuationCalibrationFactor(), c.m_Factor) << c.m_What;
        EXPECT_EQ(s->GetOnFail(), c.m_OnFail) << c.m_What;
        EXPECT_EQ(s->GetCount(), c.m_Atoms) << c.m_What;
    }
}

// Numbers are cut to the width of their field: 300 becomes 300 - 256 = 44 as a duration, -1
// becomes 65535 and 70000 becomes 70000 - 65536 = 4464 as rates. As a retry count -1 turns into
// 0xFFFFFFFF.
TEST_F(DefinitionFile, AtomValuesAsTheReaderTakesThem)
{
    struct Case {
        const char* m_What;
        std::string m_Atom;
        CTestAtom m_Want;
    };
    // Saturation comes first, at the 32-bit signed limits, and the cut second. The huge duration
    // becomes 2147483647, whose low byte is 255; the huge negative rate becomes -2147483648, whose
    // low 16 bits are 0; 4294967296 retries give 2147483647 and not 0. Flag texts are compared
    // whole: "1" or "TRUE " with its trailing blank counts as 0, though case does not matter.
    const Case cases[] = {
        {"values wrap to their widths",
         AtomXml("<Name>w</Name><Duration>300</Duration><MinRate>-1</MinRate><MaxRate>70000</MaxRate>"
                 "<Attenuation> 12xyz</Attenuation><Direction>abc</Direction>",
                 "RetryOnFail=\"TRUE\" MaxRetries=\"-1\""),
         Atom(0, 1, 0xFFFFFFFF, 0, "w", 44, 0, 12, 0, 65535, 4464)},
        {"huge numbers saturate before the cut",
         AtomXml("<Duration>99999999999999999999</Duration><MinRate>-99999999999</MinRate>",
                 "RetryOnFail=\"1\" MaxRetries=\"4294967296\""),
         Atom(0, 0, 2147483647, 0, "", 255, 0, 0, 0, 0, 0)},
        {"missing children are 0, names in any case, the later one wins",
         AtomXml("<name>first</name><NAME>second</NAME><direction>1</direction><Other>9</Other>"),
         Atom(0, 1, 2, 0, "second", 0, 0, 0, 1, 0, 0)},
        {"line-ground true in any case, uart in lower case",
         AtomXml("<ChannelLineGround>true</ChannelLineGround><SerialHostInterface>uart</SerialHostInterface>"),
         Atom(0, 1, 2, 2, "", 0, 1, 0, 0, 0, 0)},
        {"other texts give 0",
         AtomXml("<ChannelLineGround>yes</ChannelLineGround><SerialHostInterface>DISABLED</SerialHostInterface>",
                 "RetryOnFail=\"yes\" MaxRetries=\"\""),
         Atom(0, 0, 0, 0, "", 0, 0, 0, 0, 0, 0)},
        {"spi in mixed case, padded text is not TRUE",
         AtomXml("<SerialHostInterface>Spi</SerialHostInterface><ChannelLineGround>TRUE </ChannelLineGround>"),
         Atom(0, 1, 2, 1, "", 0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto s = ReadText(Suite(c.m_Atom), &reason);
        ASSERT_NE(s, nullptr) << c.m_What << ": " << reason;
        ASSERT_EQ(s->GetCount(), 1u) << c.m_What;
        SCOPED_TRACE(c.m_What);
        // The wanted atoms are built with index 0, as each case puts a single atom into the suite.
        ExpectSameAtom(*s->GetAt(0), c.m_Want, 0);
    }
}

TEST_F(DefinitionFile, OnlyExactTestAtomElementsAreAtoms)
{
    // The lower-case element is passed over although the names of the suite's fields match in any
    // case. Neither it nor the comment uses up a number, so the atom after them gets index 1.
    const auto s = ReadText(Suite(AtomXml("<Name>a</Name>") + "<!-- c -->"
                                  + "<testatom RetryOnFail='true' MaxRetries='1'><Name>skipped</Name></testatom>"
                                  + AtomXml("<Name>b</Name>")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetCount(), 2u);
    EXPECT_EQ(s->GetAt(0)->GetName(), "a");
    EXPECT_EQ(s->GetAt(1)->GetName(), "b");
    EXPECT_EQ(s->GetAt(1)->GetIndex(), 1u);
}

// A writer of the old kind cut a file off wherever it stopped: every cut of a good file is
// refused with a reason, none crashes.
TEST_F(DefinitionFile, EveryTruncationIsRefused)
{
    const std::string full = kTwoAtoms;
    // Only the line end follows this character. The file is complete once the root's closing tag
    // is, so the final check expects a text without its last CR LF to be read.
    const std::size_t lastTagEnd = full.rfind('>');
    for (std::size_t cut = 0; cut < lastTagEnd; ++cut) {
        std::string reason;
        const auto s = ReadText(full.substr(0, cut), &reason);
        ASSERT_EQ(s, nullptr) << "cut at " << cut;
        ASSERT_FALSE(reason.empty()) << "cut at " << cut;
    }
    EXPECT_NE(ReadText(full.substr(0, lastTagEnd + 1)), nullptr);
}

TEST_F(DefinitionFile, Robustness)
{
    std::string reason;
    // Binary bytes.
    std::string binary;
    // 7919 is odd, so each run of 256 steps produces every byte value once, beginning with a zero
    // byte. The data looks random but is the same on every run.
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7919) & 0xFF);
    EXPECT_EQ(ReadText(binary, &reason), nullptr);
    EXPECT_FALSE(reason.empty());

    // Deep nesting inside an atom's name and as a misplaced suite child.
    const std::size_t depth = 100000;
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    auto deep = ReadText(Suite(AtomXml("<Name>" + open + "x" + close + "</Name>")), &reason);
    ASSERT_NE(deep, nullptr) << reason;
    EXPECT_EQ(deep->GetAt(0)->GetName(), "x");
    // The nested tree counts as one child and the five small elements bring the total to six, so
    // the file passes the child count and reads as a suite with empty fields.
    deep = ReadText("<TestSuite OnFail='STOP'>" + open + close + "<a/><b/><c/><d/><e/></TestSuite>", &reason);
    ASSERT_NE(deep, nullptr) << reason;
    EXPECT_EQ(deep->GetCount(), 0u);
    // The nested elements are balanced here; only the root's closing tag is absent.
    EXPECT_EQ(ReadText("<TestSuite OnFail='STOP'>" + open + close, &reason), nullptr);
    EXPECT_NE(reason.find("not well-formed"), std::string::npos) << reason;

    // Ten thousand atoms.
    std::string atoms;
    for (int i = 0; i < 10000; ++i)
        atoms += AtomXml("<Name>atom " + std::to_string(i) + "</Name><Duration>" + std::to_string(i) + "</Duration>");
    const auto many = ReadText(Suite(atoms), &reason);
    ASSERT_NE(many, nullptr) << reason;
    ASSERT_EQ(many->GetCount(), 10000u);
    EXPECT_EQ(many->GetAt(9999)->GetName(), "atom 9999");
    EXPECT_EQ(many->GetAt(9999)->GetIndex(), 9999u);
    // 9999 % 256 = 15, the same 8-bit cut as for a single atom, while the index keeps its full
    // value.
    EXPECT_EQ(many->GetAt(9999)->GetDuration(), 9999 % 256);
}

TEST_F(DefinitionFile, NothingToSaveOrNoTarget)
{
    // These two results are told to the caller by the return value alone: the existing file is
    // left untouched and no message box appears, unlike for a failed write.
    CTestSuite suite;
    WriteFile(Target(), "old");
    EXPECT_EQ(SaveTestDefinition(Target().string(), nullptr, 0), TestDefinitionSave::NoSuite);
    EXPECT_EQ(SaveTestDefinition("", &suite, 0), TestDefinitionSave::NoTarget);
    EXPECT_EQ(ReadFile(Target()), "old");
    EXPECT_EQ(m_Boxes->Count(), 0u);
}

// The file-size limit makes the write of the new text fail part-way: the old file stays as it
// was and nothing is left beside it.
TEST_F(DefinitionFile, FailedSaveLeavesTheOldFileByteIdentical)
{
    // Written before the limit is lowered. The new text repeats the same atom 20 times, far more
    // than the 100 spare bytes granted below, so the write starts and then runs into the limit.
    const std::string old = kOneAtom;
    WriteFile(Target(), old);
    CTestSuite suite;
    for (int i = 0; i < 20; ++i)
        suite.AddAtom(kRx);

    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead, which is the "File too large" looked for in the message.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. With the hard limit unchanged, the process may raise the
    // soft one again without special rights.
    small.rlim_cur = old.size() + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so no assertion can leave the test between lowering
    // the limit and restoring it. The limit holds for the whole process and would hit later file
    // writes too.
    const TestDefinitionSave result = SaveTestDefinition(Target().string(), &suite, 1);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, TestDefinitionSave::Failed);
    EXPECT_EQ(ReadFile(Target()), old);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"TestDefinition.xml", "Varrow Kelmin"}));
    const auto boxes = m_Boxes->Shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].m_Caption, "Dyx - Error");
    EXPECT_EQ(boxes[0].m_Icon, MessageIcon::Error);
    const std::string first = "Failed to update the test definition file\n";
    ASSERT_TRUE(boxes[0].m_Text.starts_with(first)) << boxes[0].m_Text;
    // The search starts behind the fixed first line, so path and system error must follow it.
    EXPECT_NE(boxes[0].m_Text.find(Target().string() + ": File too large", first.size()), std::string::npos)
        << boxes[0].m_Text;

    // A target in a folder that is not there.
    const fs::path nowhere = m_Folder / "missing" / "TestDefinition.xml";
    EXPECT_EQ(SaveTestDefinition(nowhere.string(), &suite, 0), TestDefinitionSave::Failed);
    // The count includes the box from the first failure, so the new one is at index 1.
    ASSERT_EQ(m_Boxes->Count(), 2u);
    EXPECT_NE(m_Boxes->Shown()[1].m_Text.find(nowhere.string()), std::string::npos);
    // A failed save must not create the absent folder on its way.
    EXPECT_FALSE(fs::exists(m_Folder / "missing"));
}

}  // namespace
