/*
 * Turns the images of an update package into the XML elements of their catalogue sections. A Build
 * function first copies the values out of the image object, then creates elements from those
 * copies in the document it is given, and last gathers them in a fragment. Nested parts, such as a
 * version or the custom module, are built whole before their children go into the enclosing
 * element. The order of the gathered children matters more than their names, because the reader
 * takes the leaves of a section by position.
 */
#include "Lorvane/catalogue/CatalogueNodes.h"

#include <initializer_list>
#include <span>
#include <string_view>

#include "common/runtime/DyxError.h"
#include "common/values/Hex.h"

namespace {

std::string Number(std::uint32_t value)
{
    return std::to_string(value);
}

// The 32 bits as the signed decimal the reader takes back: 0 to 2147483647 read the same
// either way, and a larger number keeps its bits instead of saturating at 2147483647.
std::string SignedNumber(std::uint32_t value)
{
    // 4294967295 is written as "-1", which the reader parses as -1 and casts back to 4294967295;
    // the unsigned text would come back as 2147483647.
    return std::to_string(static_cast<std::int32_t>(value));
}

// A new element of `name` with `text` (none when the text is empty).
pugi::xml_node Element(CXmlDocument& doc, const char* name, std::string_view text)
{
    pugi::xml_node element = doc.CreateNode(name);
    // An empty text still leaves an element behind, so the leaves after it keep their positions
    // for the reader.
    PutNodeText(element, text);
    return element;
}

// A Data or BinaryData element holding the bytes as upper-case hexadecimal. The text goes
// straight into the element (as PutNodeText would put it), without another copy of a text
// that is twice the image's size.
pugi::xml_node ByteBlockElement(CXmlDocument& doc, const char* name, std::span<const std::uint8_t> bytes)
{
    pugi::xml_node element = doc.CreateNode(name);
    if (bytes.empty())
        return element;
    const std::string hex = BytesToHex(bytes);
    pugi::xml_node text = element.append_child(pugi::node_pcdata);
    // Both steps can fail for want of memory: append_child then gives an empty handle and
    // set_value false. Throwing here keeps a section with a Size but no Data from being saved.
    if (!text || !text.set_value(hex.data(), hex.size()))
        throw MakeDyxError("CXmlDocument", "PutNodeText(node, text)", kXmlErrOutOfMemory, "Out of memory");
    return element;
}

// The node set gets its own copy of the image, so it does not depend on how long the image object
// lives; copies of the node set then share this one block.
CatalogueBytes CopyBytes(std::span<const std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

// The fragment that gathers a node set's children, filled in the given order.
pugi::xml_node Gather(CXmlDocument& doc, std::initializer_list<pugi::xml_node> children)
{
    // Appending the fragment to a section element moves these children into it, in the order of
    // the list.
    pugi::xml_node fragment = doc.CreateDocumentFragment();
    for (pugi::xml_node child : children)
        doc.AppendChild(fragment, child);
    return fragment;
}

std::uint32_t NextId(const CatalogueIdSource& ids)
{
    // An empty std::function would throw when called, hence the test first. The mask keeps the low
    // 15 bits, whatever the source returns: 40000 becomes 7232.
    return (ids ? ids() : NextPackageRandom()) & 0x7FFF;
}

}  // namespace

MPibVersion MPibVersion::Build(CXmlDocument& doc, const CPibVersion& version)
{
    MPibVersion m;
    // The numbers are cut before they are written, so the member and the text agree: major 258 is
    // kept and written as 2. Reading the catalogue back is not affected, as the PIB's version then
    // comes from its image.
    m.m_Major = static_cast<std::uint8_t>(version.GetMajorVersion() & 0xFF);
    m.m_Minor = static_cast<std::uint8_t>(version.GetMinorVersion() & 0xFF);
    m.m_MajorVersionElement = Element(doc, "MajorVersion", Number(m.m_Major));
    m.m_MinorVersionElement = Element(doc, "MinorVersion", Number(m.m_Minor));
    m.m_Children = Gather(doc, {m.m_MajorVersionElement, m.m_MinorVersionElement});
    return m;
}

MPib MPib::Build(CXmlDocument& doc, const CPib& pib, const CatalogueIdSource& ids)
{
    MPib m;
    m.m_SourceFile = pib.GetSourceFile();
    m.m_Md5Text = pib.GetMd5Text();
    // A PIB that came in an NVM container is written with its whole container.
    m.m_Bytes = CopyBytes(pib.IsInContainer() ? pib.Container() : pib.PibImage());
    // Size is taken from the copied bytes, after the choice between container and bare image, so
    // it counts what Data really holds. The reader cuts the image to Size, and a smaller number
    // would lose the end of a container.
    m.m_Size = static_cast<std::uint32_t>(m.m_Bytes->size());
    m.m_Version = std::make_shared<MPibVersion>(MPibVersion::Build(doc, pib.GetVersion()));

    m.m_SourceFileElement = Element(doc, "SourceFile", m.m_SourceFile);
    // Building the same PIB twice draws two numbers, so two saves of one package can differ here.
    // The reader does not use the ID.
    m.m_Id = NextId(ids);
    // The narrowing loses nothing, since NextId gives at most 32767.
    m.m_IdElement = Element(doc, "ID", Number(static_cast<std::uint32_t>(m.m_Id)));
    m.m_VersionElement = doc.CreateNode("Version");
    doc.AppendChild(m.m_VersionElement, m.m_Version->GetChildren());
    m.m_SizeElement = Element(doc, "Size", Number(m.m_Size));
    m.m_HashElement = Element(doc, "Hash", m.m_Md5Text);
    m.m_DataElement = ByteBlockElement(doc, "Data", *m.m_Bytes);
    // ParsePIB takes SourceFile at position 0, Version at 2, Size at 3, Hash at 4 and Data at 5.
    // ID must stay in its place even though its value is ignored.
    m.m_Children = Gather(doc, {m.m_SourceFileElement, m.m_IdElement, m.m_VersionElement, m.m_SizeElement,
                                m.m_HashElement, m.m_DataElement});
    return m;
}

MSDRAMConfig MSDRAMConfig::Build(CXmlDocument& doc, const CSDRAMConfig& config)
{
    MSDRAMConfig m;
    m.m_SourceFile = config.GetSourceFile();
    // A negative version is written as its unsigned byte: -1 becomes 255, which ParseSdram masks
    // to 8 bits and turns back into -1.
    m.m_Version = static_cast<std::uint8_t>(config.GetVersion());
    m.m_Bytes = CopyBytes(config.GetImage());
    m.m_Size = static_cast<std::uint32_t>(m.m_Bytes->size());
    m.m_Md5Text = config.GetMd5Text();

    m.m_SourceFileElement = Element(doc, "SourceFile", m.m_SourceFile);
    m.m_VersionElement = Element(doc, "Version", Number(m.m_Version));
    m.m_SizeElement = Element(doc, "Size", Number(m.m_Size));
    m.m_HashElement = Element(doc, "Hash", m.m_Md5Text);
    m.m_DataElement = ByteBlockElement(doc, "Data", *m.m_Bytes);
    // ParseSdram needs these five children in this order; there is no ID here, so Version is at
    // position 1.
    m.m_Children = Gather(doc, {m.m_SourceFileElement, m.m_VersionElement, m.m_SizeElement, m.m_HashElement,
                                m.m_DataElement});
    return m;
}

MFirmwareVersion MFirmwareVersion::Build(CXmlDocument& doc, const CFirmwareVersion& version)
{
    MFirmwareVersion m;
    m.m_MajorVersion = version.GetFwMajorVersion();
    m.m_MinorVersion = version.GetFwMinorVersion();
    m.m_CompositeVersion = version.GetCompositeVersion();
    m.m_SustainingVersion = version.GetSustainingVersion();
    m.m_BuildNumber = version.GetBuildNumber();
    // The fixed fields may be full with no terminating zero: their texts stop at the width.
    m.m_Family = version.GetFamily();
    m.m_Type = version.GetType();
    m.m_BuildDate = version.GetBuildDate();
    m.m_ReleaseType = version.GetReleaseType();
    // The reader refuses an SDRAMType above 0xFF, so only the low 8 bits are kept: 0x141 becomes
    // 0x41, the letter A.
    m.m_SDRAMType = static_cast<std::uint8_t>(version.GetSDRAMType() & 0xFF);

    m.m_MajorVersionElement = Element(doc, "MajorVersion", SignedNumber(m.m_MajorVersion));
    m.m_MinorVersionElement = Element(doc, "MinorVersion", SignedNumber(m.m_MinorVersion));
    m.m_CompositeVersionElement = Element(doc, "CompositeVersion", SignedNumber(m.m_CompositeVersion));
    m.m_SustainingVersionElement = Element(doc, "SustainingVersion", SignedNumber(m.m_SustainingVersion));
    m.m_BuildNumberElement = Element(doc, "BuildNumber", SignedNumber(m.m_BuildNumber));
    m.m_FamilyElement = Element(doc, "Family", m.m_Family);
    m.m_TypeElement = Element(doc, "Type", m.m_Type);
    m.m_BuildDateElement = Element(doc, "BuildDate", m.m_BuildDate);
    m.m_ReleaseTypeElement = Element(doc, "ReleaseType", m.m_ReleaseType);
    // For 0 the element stays empty but is still created; without it Version would have nine
    // children and ParseFwVersion would refuse the firmware.
    m.m_SDRAMTypeElement = Element(doc, "SDRAMType", Utf8Character(m.m_SDRAMType));
    m.m_Children = Gather(doc, {m.m_MajorVersionElement, m.m_MinorVersionElement, m.m_CompositeVersionElement,
                                m.m_SustainingVersionElement, m.m_BuildNumberElement, m.m_FamilyElement,
                                m.m_TypeElement, m.m_BuildDateElement, m.m_ReleaseTypeElement,
                                m.m_SDRAMTypeElement});
    return m;
}

MFirmware MFirmware::Build(CXmlDocument& doc, const CFirmware& firmware)
{
    MFirmware m;
    m.m_SourceFile = firmware.GetSourceFile();
    m.m_Bytes = CopyBytes(firmware.GetImage());
    // ParseFW refuses a Size beyond the bytes its Data decodes to. Counting the same copy that is
    // rendered below keeps the two equal: 100 bytes give Size 100 and 200 digits.
    m.m_Size = static_cast<std::uint32_t>(m.m_Bytes->size());
    m.m_Signature = firmware.GetSignature();
    m.m_Md5Text = firmware.GetMd5Text();
    m.m_Version = std::make_shared<MFirmwareVersion>(MFirmwareVersion::Build(doc, firmware.GetVersion()));

    m.m_SourceFileElement = Element(doc, "SourceFile", m.m_SourceFile);
    m.m_VersionElement = doc.CreateNode("Version");
    // The ten version elements become children of Version, which takes a single position in the
    // section.
    doc.AppendChild(m.m_VersionElement, m.m_Version->GetChildren());
    m.m_SizeElement = Element(doc, "Size", Number(m.m_Size));
    m.m_SignatureElement = Element(doc, "Signature", m.m_Signature);
    m.m_HashElement = Element(doc, "Hash", m.m_Md5Text);
    m.m_DataElement = ByteBlockElement(doc, "Data", *m.m_Bytes);
    // Signature stands between Size and Hash; swapping it with Hash would go unnoticed by the
    // reader, which takes both as plain texts.
    m.m_Children = Gather(doc, {m.m_SourceFileElement, m.m_VersionElement, m.m_SizeElement, m.m_SignatureElement,
                                m.m_HashElement, m.m_DataElement});
    return m;
}

MSoftLoader MSoftLoader::Build(CXmlDocument& doc, const CSoftloader& softloader)
{
    MSoftLoader m;
    m.m_Bytes = CopyBytes(softloader.GetImage());
    m.m_Size = static_cast<std::uint32_t>(m.m_Bytes->size());
    m.m_SizeElement = Element(doc, "Size", Number(m.m_Size));
    m.m_DataElement = ByteBlockElement(doc, "Data", *m.m_Bytes);
    // This section has no SourceFile, Version or Hash, so Size is at position 0 and Data at 1.
    m.m_Children = Gather(doc, {m.m_SizeElement, m.m_DataElement});
    return m;
}

MModule MModule::Build(CXmlDocument& doc, const CModule& module)
{
    MModule m;
    m.m_Id = module.GetModuleId();
    m.m_SubId = module.GetSubId();
    m.m_Bytes = CopyBytes(module.GetImage());
    m.m_Size = static_cast<std::uint32_t>(m.m_Bytes->size());
    // The 16-bit numbers fit the signed 32-bit decimal the reader parses, so 65535 comes back
    // unchanged after its mask with 0xFFFF.
    m.m_IdElement = Element(doc, "ID", Number(m.m_Id));
    m.m_SubIdElement = Element(doc, "SubID", Number(m.m_SubId));
    m.m_SizeElement = Element(doc, "Size", Number(m.m_Size));
    m.m_BinaryDataElement = ByteBlockElement(doc, "BinaryData", *m.m_Bytes);
    // ParseCustomModule refuses a BinaryData with fewer than twice Size digits, so Size and
    // BinaryData must come from the same bytes.
    m.m_Children = Gather(doc, {m.m_IdElement, m.m_SubIdElement, m.m_SizeElement, m.m_BinaryDataElement});
    return m;
}

MCustomModules MCustomModules::Build(CXmlDocument& doc, const CModule& module)
{
    MCustomModules m;
    m.m_Module = std::make_shared<MModule>(MModule::Build(doc, module));
    m.m_ModuleElement = doc.CreateNode("Module");
    doc.AppendChild(m.m_ModuleElement, m.m_Module->GetChildren());
    // Unlike the other node sets, this one hands out a finished element instead of a fragment. The
    // reader looks only at the first child of CustomModules, so one Module is all it can carry.
    m.m_CustomModulesElement = doc.CreateNode("CustomModules");
    doc.AppendChild(m.m_CustomModulesElement, m.m_ModuleElement);
    return m;
}
