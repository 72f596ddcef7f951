// The XML bindings: the TestAtom element in both modes with its optional children, writing
// again after a definition write, and the TestSuite element with the device texts from the
// station configuration.

#include <gtest/gtest.h>

#include <string>

#include "Dyx/testing/atoms/TestAtom.h"
#include "Dyx/testing/xml/TestSuiteXml.h"
#include "common/config/XmlDocument.h"
#include "testing/DefinitionTestSupport.h"

namespace {

// Puts the element into the document before writing it out. Call it once per element: afterwards
// doc.Serialize() alone shows later changes.
std::string Serialized(CXmlDocument& doc, pugi::xml_node element)
{
    doc.AppendChild(doc.GetDocumentNode(), element);
    return doc.Serialize();
}

struct AtomCase {
    const char* m_What;
    std::uint8_t m_RetryOnFail;
    std::uint32_t m_MaxRetries;
    // 0 leaves the SerialHostInterface element out, 1 writes SPI, 2 UART, and 3 stands for other
    // values, which write DISABLED.
    std::uint8_t m_HostInterface;
    // 0 leaves the ChannelLineGround element out; the non-zero values tried, 1 and 7, both write
    // TRUE.
    std::uint32_t m_LineGround;
    std::int32_t m_Mode;
    const char* m_Xml;
};

class AtomTable : public ::testing::TestWithParam<AtomCase> {};

TEST_P(AtomTable, ElementFromAtom)
{
    const AtomCase& c = GetParam();
    CTestAtom atom(0, c.m_RetryOnFail, c.m_MaxRetries, c.m_HostInterface, "Rx", 10, c.m_LineGround, 40, 1, 90, 200,
                   1024, 0);
    // Set in every case, although only result mode writes the rate and the attenuation text. The
    // definition rows thereby prove that the two are left out even when the atom has them.
    atom.SetPhyRate(0xFFFF);
    atom.SetAttenuationString("");
    CXmlDocument doc;
    MTestAtom m = MTestAtom::FromTestAtom(doc, atom);
    // FromTestAtom has already written the element in definition mode, so those rows check its
    // work alone. The others write over it, which must add the result children without doubling
    // the rest.
    if (c.m_Mode != kAtomDefinitionMode) {
        EXPECT_EQ(m.Write(c.m_Mode), 1);
    }
    EXPECT_EQ(Serialized(doc, m.GetAtomElement()), c.m_Xml) << c.m_What;
}

// The end common to all expected texts. The optional children stand between Name and Duration, so
// the cases differ only in what comes before this.
constexpr const char* kTail =
    "<Duration>10</Duration><Attenuation>40</Attenuation><Direction>1</Direction><MinRate>90</MinRate>"
    "<MaxRate>200</MaxRate></TestAtom>";

const std::string kPlain = std::string("<TestAtom RetryOnFail=\"true\" MaxRetries=\"3\"><Name>Rx</Name>") + kTail;
const std::string kUart =
    std::string("<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\"><Name>Rx</Name>"
                "<SerialHostInterface>UART</SerialHostInterface>") + kTail;
// The highest retry count must come out as an unsigned number; passed through a signed type it
// would read -1.
const std::string kBoth =
    std::string("<TestAtom RetryOnFail=\"false\" MaxRetries=\"4294967295\"><Name>Rx</Name>"
                "<ChannelLineGround>TRUE</ChannelLineGround><SerialHostInterface>SPI</SerialHostInterface>") + kTail;
const std::string kDisabled =
    std::string("<TestAtom RetryOnFail=\"false\" MaxRetries=\"1\"><Name>Rx</Name>"
                "<SerialHostInterface>DISABLED</SerialHostInterface>") + kTail;
// The empty attenuation text still gets its element in result mode, unlike the optional children,
// which are absent when their value is 0.
const std::string kResult =
    std::string("<TestAtom RetryOnFail=\"true\" MaxRetries=\"3\"><Name>Rx</Name><AttenuationString/>"
                "<PhyRate>65535</PhyRate>") + kTail;
const std::string kResultBoth =
    std::string("<TestAtom RetryOnFail=\"false\" MaxRetries=\"2\"><Name>Rx</Name><AttenuationString/>"
                "<PhyRate>65535</PhyRate><ChannelLineGround>TRUE</ChannelLineGround>"
                "<SerialHostInterface>UART</SerialHostInterface>") + kTail;

// The cases hold bare pointers from c_str(), so the expected strings must stay at namespace scope
// and outlive the tests. The mode -5 shows that result mode is not tied to one value.
INSTANTIATE_TEST_SUITE_P(
    Modes, AtomTable,
    ::testing::Values(AtomCase{"no optional children", 1, 3, 0, 0, kAtomDefinitionMode, kPlain.c_str()},
                      AtomCase{"UART after Name", 0, 0, 2, 0, kAtomDefinitionMode, kUart.c_str()},
                      AtomCase{"line-ground before SPI", 0, 0xFFFFFFFF, 1, 7, kAtomDefinitionMode, kBoth.c_str()},
                      AtomCase{"other interface value", 2, 1, 3, 0, kAtomDefinitionMode, kDisabled.c_str()},
                      AtomCase{"result mode", 1, 3, 0, 0, kAtomResultMode, kResult.c_str()},
                      AtomCase{"result mode, any non-zero mode", 0, 2, 2, 1, -5, kResultBoth.c_str()}));

TEST(MTestAtom, FreshBindingWritesItsUnsetValues)
{
    CXmlDocument doc;
    // Without an atom behind it the binding holds an empty name, 255 or 65535 in its measurement
    // limits and settings, and zero for the retry values. These are written as they stand, not
    // left out.
    MTestAtom m(doc);
    EXPECT_EQ(m.Write(kAtomDefinitionMode), 1);
    EXPECT_EQ(Serialized(doc, m.GetAtomElement()),
              "<TestAtom RetryOnFail=\"false\" MaxRetries=\"0\"><Name/><Duration>255</Duration>"
              "<Attenuation>255</Attenuation><Direction>255</Direction><MinRate>65535</MinRate>"
              "<MaxRate>65535</MaxRate></TestAtom>");
}

// The result log builds an atom from the model, then writes it in result mode with its
// measurement; nothing of the definition write may stay behind.
TEST(MTestAtom, ResultWriteAfterDefinitionWrite)
{
    CTestAtom atom(0, 0, 1, 2, "Tx 30 dB", 5, 1, 30, 0, 10, 20, 0, 0);
    atom.SetAttenuationString("5A 1E\r\n");
    CXmlDocument doc;
    MTestAtom m = MTestAtom::FromTestAtom(doc, atom);
    m.SetPhyRate(143);
    // Written once with the name and the line-ground flag in place, so that the second write has
    // something to take away: the name's text goes but its element stays, while ChannelLineGround
    // disappears altogether.
    m.Write(kAtomResultMode);
    m.SetName("");
    m.SetChannelLineGround(0);
    m.Write(kAtomResultMode);
    const std::string expected =
        "<TestAtom RetryOnFail=\"false\" MaxRetries=\"1\"><Name/><AttenuationString>5A 1E&#13;&#10;</AttenuationString>"
        "<PhyRate>143</PhyRate><SerialHostInterface>UART</SerialHostInterface><Duration>5</Duration>"
        "<Attenuation>30</Attenuation><Direction>0</Direction><MinRate>10</MinRate><MaxRate>20</MaxRate></TestAtom>";
    EXPECT_EQ(KeepTextsExact(Serialized(doc, m.GetAtomElement())), expected);
    // And back to definition mode: the result children go.
    m.Write(kAtomDefinitionMode);
    // The element is in the document since the check above, so the new write shows without
    // appending it again.
    EXPECT_EQ(doc.Serialize(),
              "<TestAtom RetryOnFail=\"false\" MaxRetries=\"1\"><Name/><SerialHostInterface>UART</SerialHostInterface>"
              "<Duration>5</Duration><Attenuation>30</Attenuation><Direction>0</Direction><MinRate>10</MinRate>"
              "<MaxRate>20</MaxRate></TestAtom>");
}

class MTestSuiteTest : public testdef::DocumentsFolder {
protected:
    // Builds a whole suite with one atom and returns its text, as the nodes end with the local
    // document. CreateNodes comes first, so that Write has nodes to fill and the atom a TestAtoms
    // element to go under. The atom gets only a name, hence the 255 and 65535 in the expected
    // text.
    std::string Build(std::uint32_t stop)
    {
        CXmlDocument doc;
        MTestSuite m(doc, stop);
        m.CreateNodes();
        EXPECT_EQ(m.Write(), 1);
        MTestAtom atom(doc);
        atom.SetName("a");
        atom.Write(kAtomDefinitionMode);
        doc.AppendChild(m.GetTestAtomsElement(), atom.GetAtomElement());
        doc.AppendChild(doc.GetDocumentNode(), m.GetResult());
        return doc.Serialize();
    }
};

TEST_F(MTestSuiteTest, WithoutConfigurationTheDeviceTextsAreEmpty)
{
    EXPECT_EQ(Build(0),
              "<TestSuite OnFail=\"CONTINUE\"><Name>Varrow Kelmin Dyx Bench (Dyx)</Name><Description>This test "
              "validates the functionality of products using the Varrow Kelmin AV chip family</Description>"
              "<DeviceType/><DeviceDescription/><AttenuationCalibrationFactor>0</AttenuationCalibrationFactor>"
              "<TestAtoms><TestAtom RetryOnFail=\"false\" MaxRetries=\"0\"><Name>a</Name><Duration>255</Duration>"
              "<Attenuation>255</Attenuation><Direction>255</Direction><MinRate>65535</MinRate>"
              "<MaxRate>65535</MaxRate></TestAtom></TestAtoms></TestSuite>");
    // A missing configuration is no reason to trouble the operator: no message box may appear.
    EXPECT_EQ(m_Boxes->Count(), 0u);
}

TEST_F(MTestSuiteTest, DeviceTextsFromTheConfigurationAndTheStopFlag)
{
    WriteConfiguration("VK7500 & co", "Powerline <adapter>");
    // 0 gives CONTINUE in the test above; here 2 and the highest value must give STOP just as 1
    // does, so the flag is not compared with 1.
    for (std::uint32_t stop : {1u, 2u, 0xFFFFFFFFu}) {
        const std::string xml = Build(stop);
        EXPECT_TRUE(xml.starts_with("<TestSuite OnFail=\"STOP\">")) << xml;
        // The texts are stored raw in the configuration's fields and must be escaped once on the
        // way out: & becomes &amp; and < becomes &lt;.
        EXPECT_NE(xml.find("<DeviceType>VK7500 &amp; co</DeviceType>"
                           "<DeviceDescription>Powerline &lt;adapter&gt;</DeviceDescription>"),
                  std::string::npos)
            << xml;
    }
    // A configuration that does not parse leaves both empty.
    testdef::WriteFile(ConfigurationFolder() / "Configuration.xml", "<OperatingParameters>");
    // The texts of the earlier builds must not linger: a new MTestSuite takes them from the
    // configuration as it is now.
    EXPECT_NE(Build(0).find("<DeviceType/><DeviceDescription/>"), std::string::npos);
}

}  // namespace
