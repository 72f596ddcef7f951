/*
 * Turns the values of a test atom or a test suite into XML elements through CXmlDocument. Nodes
 * are created first; Write then fills their texts and links them together. MTestAtom creates its
 * nodes in its constructor, while MTestSuite leaves the CreateNodes call to its user, who must
 * make it before Write. The atom gathers its children in a fragment and hands that to its element;
 * the suite hangs its children on its element and puts the element into a result fragment. The two
 * meet at the TestAtoms node, where the writer of the definition appends the atom elements.
 */
#include "Dyx/testing/xml/TestSuiteXml.h"

#include <memory>
#include <string_view>

#include "Dyx/executive/StationConfiguration.h"
#include "Dyx/testing/atoms/TestAtom.h"
#include "common/config/ConfigRecords.h"

namespace {

// Values still unset come out as plain decimals: 0xFF as "255", 0xFFFF as "65535".
std::string Number(std::uint32_t value)
{
    return std::to_string(value);
}

// 0 would read as DISABLED too, but MTestAtom::Write leaves the element out for 0, so in the
// output the word stands for values from 3 up.
const char* HostInterfaceText(std::uint8_t value)
{
    switch (value) {
    case kHostInterfaceSpi: return "SPI";
    case kHostInterfaceUart: return "UART";
    default: return "DISABLED";
    }
}

// The node's text; an empty text leaves the node without content, also when an earlier
// write gave it one.
void SetText(CXmlDocument& doc, pugi::xml_node node, std::string_view text)
{
    if (text.empty() && node && node.first_child()) {
        pugi::xml_node aside = doc.CreateDocumentFragment();
        // Appending moves the child out of the node, so first_child yields the next one each time
        // and the loop ends when the node is empty.
        while (pugi::xml_node child = node.first_child())
            doc.AppendChild(aside, child);
    }
    PutNodeText(node, text);
}

}  // namespace

MTestAtom::MTestAtom(CXmlDocument& document) : m_Document(&document)
{
    CreateNodes();
}

// The optional handles are reset to null so that the next write makes new elements instead of
// taking back those that belong to an earlier element.
void MTestAtom::CreateNodes()
{
    CXmlDocument& doc = *m_Document;
    m_AtomElement = doc.CreateNode("TestAtom");
    m_RetryOnFailAttribute = doc.CreateNode("RetryOnFail", kXmlAttributeNode);
    m_MaxRetriesAttribute = doc.CreateNode("MaxRetries", kXmlAttributeNode);
    m_NameElement = doc.CreateNode("Name");
    m_DurationElement = doc.CreateNode("Duration");
    m_AttenuationElement = doc.CreateNode("Attenuation");
    m_DirectionElement = doc.CreateNode("Direction");
    m_MinRateElement = doc.CreateNode("MinRate");
    m_MaxRateElement = doc.CreateNode("MaxRate");
    m_PhyRateElement = {};
    m_ChannelLineGroundElement = {};
    m_AttenuationStringElement = {};
    m_SerialHostInterfaceElement = {};
    m_Children = doc.CreateDocumentFragment();
}

// Write comes after the last value because it copies the members into the nodes; a later setter
// shows in the XML only after another Write. PhyRate keeps its initial 0xFFFF here.
MTestAtom MTestAtom::FromTestAtom(CXmlDocument& document, const CTestAtom& atom)
{
    MTestAtom m(document);
    m.m_RetryOnFail = atom.GetRetryOnFail();
    m.m_MaxRetries = atom.GetMaxRetries();
    m.m_Name = atom.GetName();
    m.m_Duration = atom.GetDuration();
    m.m_Direction = atom.GetDirection();
    m.m_Attenuation = atom.GetAttenuation();
    m.m_MinRate = atom.GetMinRate();
    m.m_MaxRate = atom.GetMaxRate();
    m.m_ChannelLineGround = atom.GetChannelLineGround();
    m.m_SerialHostInterface = atom.GetSerialHostInterface();
    m.m_AttenuationString = atom.GetAttenuationString();
    m.Write(kAtomDefinitionMode);
    return m;
}

// The handle is taken by reference, so the new node is stored in the member and the next write
// finds it there.
pugi::xml_node MTestAtom::Optional(pugi::xml_node& node, const char* name)
{
    if (!node)
        node = m_Document->CreateNode(name);
    return node;
}

std::int32_t MTestAtom::Write(std::int32_t mode)
{
    CXmlDocument& doc = *m_Document;
    // Any mode other than 0 counts as result mode, not just kAtomResultMode.
    const bool result = mode != kAtomDefinitionMode;

    PutNodeText(m_RetryOnFailAttribute, m_RetryOnFail == 1 ? "true" : "false");
    PutNodeText(m_MaxRetriesAttribute, Number(m_MaxRetries));
    SetText(doc, m_NameElement, m_Name);
    if (result) {
        PutNodeText(Optional(m_PhyRateElement, "PhyRate"), Number(m_PhyRate));
        SetText(doc, Optional(m_AttenuationStringElement, "AttenuationString"), m_AttenuationString);
    }
    if (m_ChannelLineGround != 0)
        PutNodeText(Optional(m_ChannelLineGroundElement, "ChannelLineGround"), "TRUE");
    if (m_SerialHostInterface != 0)
        PutNodeText(Optional(m_SerialHostInterfaceElement, "SerialHostInterface"),
                    HostInterfaceText(m_SerialHostInterface));
    PutNodeText(m_DurationElement, Number(m_Duration));
    PutNodeText(m_AttenuationElement, Number(m_Attenuation));
    PutNodeText(m_DirectionElement, Number(m_Direction));
    PutNodeText(m_MinRateElement, Number(m_MinRate));
    PutNodeText(m_MaxRateElement, Number(m_MaxRate));

    doc.SetAttributeNode(m_AtomElement, m_RetryOnFailAttribute);
    doc.SetAttributeNode(m_AtomElement, m_MaxRetriesAttribute);

    // A second write starts from an empty element: what an earlier write put there and this
    // one leaves out goes aside, out of the document's content.
    if (m_AtomElement.first_child()) {
        pugi::xml_node aside = doc.CreateDocumentFragment();
        while (pugi::xml_node child = m_AtomElement.first_child())
            doc.AppendChild(aside, child);
    }
    doc.AppendChild(m_Children, m_NameElement);
    // When a definition write follows a result write, these two elements stay in the fragment set
    // aside above, and their handles remain ready for another result write.
    if (result) {
        doc.AppendChild(m_Children, m_AttenuationStringElement);
        doc.AppendChild(m_Children, m_PhyRateElement);
    }
    if (m_ChannelLineGround != 0)
        doc.AppendChild(m_Children, m_ChannelLineGroundElement);
    if (m_SerialHostInterface != 0)
        doc.AppendChild(m_Children, m_SerialHostInterfaceElement);
    for (pugi::xml_node n : {m_DurationElement, m_AttenuationElement, m_DirectionElement, m_MinRateElement,
                             m_MaxRateElement})
        doc.AppendChild(m_Children, n);
    // The children go under the element in the order in which the fragment received them, so the
    // sequence of appends above fixes the order in the XML.
    doc.AppendChild(m_AtomElement, m_Children);
    return 1;
}

MTestSuite::MTestSuite(CXmlDocument& document, std::uint32_t stopOnFail)
    : m_Document(&document), m_OnFail(stopOnFail != 0 ? "STOP" : "CONTINUE")
{
}

void MTestSuite::CreateNodes()
{
    CXmlDocument& doc = *m_Document;
    m_SuiteElement = doc.CreateNode("TestSuite");
    m_OnFailAttribute = doc.CreateNode("OnFail", kXmlAttributeNode);
    m_NameElement = doc.CreateNode("Name");
    m_DescriptionElement = doc.CreateNode("Description");
    m_DeviceTypeElement = doc.CreateNode("DeviceType");
    m_DeviceDescriptionElement = doc.CreateNode("DeviceDescription");
    m_FactorElement = doc.CreateNode("AttenuationCalibrationFactor");
    m_TestAtomsElement = doc.CreateNode("TestAtoms");
    m_Result = doc.CreateDocumentFragment();
}

// Reads the station configuration anew on each call, so the device texts follow the configuration
// at the time of writing.
std::int32_t MTestSuite::Write()
{
    CXmlDocument& doc = *m_Document;
    PutNodeText(m_OnFailAttribute, m_OnFail);
    PutNodeText(m_NameElement, m_Name);
    PutNodeText(m_DescriptionElement, m_Description);

    // Cleared before the read so that a failed one leaves empty texts, not those of an earlier
    // write.
    m_DeviceType.clear();
    m_DeviceDescription.clear();
    if (const StationConfiguration read = ReadStationConfiguration(); read.m_Params) {
        m_DeviceType = read.m_Params->DutDeviceType;
        m_DeviceDescription = read.m_Params->DutDeviceDescription;
    }
    // The device texts may be empty, so they go through SetText, which also removes older content;
    // the fixed name and description do not need that.
    SetText(doc, m_DeviceTypeElement, m_DeviceType);
    SetText(doc, m_DeviceDescriptionElement, m_DeviceDescription);
    PutNodeText(m_FactorElement, Number(m_Factor));

    doc.SetAttributeNode(m_SuiteElement, m_OnFailAttribute);
    // TestAtoms goes last and is not filled here; atoms appended through its handle become part of
    // the suite.
    for (pugi::xml_node n : {m_NameElement, m_DescriptionElement, m_DeviceTypeElement, m_DeviceDescriptionElement,
                             m_FactorElement, m_TestAtomsElement})
        doc.AppendChild(m_SuiteElement, n);
    doc.AppendChild(m_Result, m_SuiteElement);
    return 1;
}
