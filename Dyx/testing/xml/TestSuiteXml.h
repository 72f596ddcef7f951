#pragma once
// The XML bindings of the test model: MTestSuite builds a TestSuite element with its OnFail
// attribute and children, MTestAtom one TestAtom element.
//
// A binding creates its nodes in the document it writes into (pugixml cannot move a node
// between documents) and keeps handles to them with the values to write. Copies of a binding
// share its nodes; the nodes belong to the document and stay valid while it lives. Document
// failures throw CDyxError (class "CXmlDocument"); the bindings catch nothing.
//
// TestAtom children, in order:
//   definition mode: Name, [ChannelLineGround], [SerialHostInterface], Duration, Attenuation,
//                    Direction, MinRate, MaxRate
//   result mode:     Name, AttenuationString, PhyRate, [ChannelLineGround],
//                    [SerialHostInterface], Duration, Attenuation, Direction, MinRate, MaxRate
// ChannelLineGround ("TRUE") only when the flag is set; SerialHostInterface only when not 0
// ("SPI" 1, "UART" 2, "DISABLED" any other value).

#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "common/config/XmlDocument.h"

class CTestAtom;

// Modes of MTestAtom::Write.
inline constexpr std::int32_t kAtomDefinitionMode = 0;
inline constexpr std::int32_t kAtomResultMode = 1;

class MTestAtom {
public:
    // No values set (texts empty, rates 0xFFFF, duration, attenuation and direction 0xFF,
    // flags and host interface 0); the atom element, both attribute nodes, the six fixed
    // child elements and the fragment are created in `document`.
    explicit MTestAtom(CXmlDocument& document);

    // Creates (or creates again) the nodes; the earlier ones stay where the document has them.
    void CreateNodes();

    // A binding holding the atom's values, with fresh nodes, already written in definition
    // mode. PhyRate is not taken: a result-mode writer sets it before Write(kAtomResultMode).
    static MTestAtom FromTestAtom(CXmlDocument& document, const CTestAtom& atom);

    // Fills the texts and puts the children under the atom element in the mode's order;
    // returns 1. Writing again (in either mode) rebuilds the element from the current values.
    std::int32_t Write(std::int32_t mode);

    // The TestAtom element, to be appended to TestAtoms or a result record.
    pugi::xml_node GetAtomElement() const { return m_AtomElement; }

    void SetRetryOnFail(std::uint32_t value) { m_RetryOnFail = value; }
    void SetMaxRetries(std::uint32_t value) { m_MaxRetries = value; }
    void SetName(std::string name) { m_Name = std::move(name); }
    void SetPhyRate(std::uint16_t value) { m_PhyRate = value; }
    void SetDuration(std::uint8_t value) { m_Duration = value; }
    void SetAttenuation(std::uint8_t value) { m_Attenuation = value; }
    void SetDirection(std::uint8_t value) { m_Direction = value; }
    void SetMinRate(std::uint16_t value) { m_MinRate = value; }
    void SetMaxRate(std::uint16_t value) { m_MaxRate = value; }
    void SetChannelLineGround(std::uint32_t value) { m_ChannelLineGround = value; }
    void SetAttenuationString(std::string text) { m_AttenuationString = std::move(text); }
    void SetSerialHostInterface(std::uint8_t value) { m_SerialHostInterface = value; }

private:
    // A child element of that name, made once and kept for later writes.
    pugi::xml_node Optional(pugi::xml_node& node, const char* name);

    CXmlDocument* m_Document;
    pugi::xml_node m_AtomElement;
    pugi::xml_node m_RetryOnFailAttribute;
    std::uint32_t m_RetryOnFail = 0;
    pugi::xml_node m_MaxRetriesAttribute;
    std::uint32_t m_MaxRetries = 0;
    pugi::xml_node m_NameElement;
    std::string m_Name;
    pugi::xml_node m_PhyRateElement;
    std::uint16_t m_PhyRate = 0xFFFF;
    pugi::xml_node m_DurationElement;
    std::uint8_t m_Duration = 0xFF;
    pugi::xml_node m_AttenuationElement;
    std::uint8_t m_Attenuation = 0xFF;
    pugi::xml_node m_DirectionElement;
    std::uint8_t m_Direction = 0xFF;
    pugi::xml_node m_MinRateElement;
    std::uint16_t m_MinRate = 0xFFFF;
    pugi::xml_node m_MaxRateElement;
    std::uint16_t m_MaxRate = 0xFFFF;
    pugi::xml_node m_ChannelLineGroundElement;
    std::uint32_t m_ChannelLineGround = 0;
    pugi::xml_node m_AttenuationStringElement;
    std::string m_AttenuationString;
    pugi::xml_node m_SerialHostInterfaceElement;
    std::uint8_t m_SerialHostInterface = 0;
    pugi::xml_node m_Children;
};

// The fixed texts every saved test definition carries.
inline constexpr const char* kTestSuiteName = "Varrow Kelmin Dyx Bench (Dyx)";
inline constexpr const char* kTestSuiteDescription =
    "This test validates the functionality of products using the Varrow Kelmin AV chip family";

class MTestSuite {
public:
    // OnFail "STOP" for a non-zero flag, else "CONTINUE"; the fixed name and description,
    // device texts empty, factor 0. No nodes yet: CreateNodes makes them.
    MTestSuite(CXmlDocument& document, std::uint32_t stopOnFail);

    // The suite element, its OnFail attribute node, the six child elements and the fragment.
    void CreateNodes();
    // Fills the texts (device type and description from Configuration.xml in the
    // configuration folder; empty when it cannot be read), sets OnFail, puts the children
    // under the suite element and the suite element into the fragment; returns 1.
    std::int32_t Write();

    pugi::xml_node GetSuiteElement() const { return m_SuiteElement; }
    // Where the writer appends the TestAtom elements.
    pugi::xml_node GetTestAtomsElement() const { return m_TestAtomsElement; }
    // The fragment holding the finished suite element.
    pugi::xml_node GetResult() const { return m_Result; }
    const std::string& GetOnFail() const { return m_OnFail; }
    const std::string& GetDeviceType() const { return m_DeviceType; }
    const std::string& GetDeviceDescription() const { return m_DeviceDescription; }

private:
    CXmlDocument* m_Document;
    pugi::xml_node m_SuiteElement;
    pugi::xml_node m_OnFailAttribute;
    std::string m_OnFail;
    pugi::xml_node m_NameElement;
    std::string m_Name = kTestSuiteName;
    pugi::xml_node m_DescriptionElement;
    std::string m_Description = kTestSuiteDescription;
    pugi::xml_node m_DeviceTypeElement;
    std::string m_DeviceType;
    pugi::xml_node m_DeviceDescriptionElement;
    std::string m_DeviceDescription;
    pugi::xml_node m_FactorElement;
    std::uint8_t m_Factor = 0;
    pugi::xml_node m_TestAtomsElement;
    pugi::xml_node m_Result;
};
