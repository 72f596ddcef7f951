#include "Lorvane/catalogue/Catalogue.h"

#include <exception>
#include <new>

#include "common/config/XmlNames.h"
#include "common/runtime/DyxError.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/ReplaceFile.h"

namespace {

constexpr std::int32_t kFailed = -1;

pugi::xml_node Element(CXmlDocument& doc, const char* name, std::string_view text)
{
    pugi::xml_node element = doc.CreateNode(name);
    PutNodeText(element, text);
    return element;
}

// A section element holding the children that a node set gathered.
pugi::xml_node Section(CXmlDocument& doc, const char* name, pugi::xml_node children)
{
    pugi::xml_node section = doc.CreateNode(name);
    doc.AppendChild(section, children);
    return section;
}

// Roughly the length of the catalogue's text: two digits per image byte and some markup. A
// catalogue is mostly its image data, tens of megabytes, so its text is reserved up front.
std::size_t ExpectedLength(std::span<const CUpdate* const> packages)
{
    std::size_t bytes = 4096;
    for (const CUpdate* u : packages) {
        if (!u)
            continue;
        const CPib& pib = u->GetPackagePib();
        bytes += 4096 + u->GetName().size() * 5;
        bytes += 2 * (std::size_t(u->GetSDRAMConfig().GetLength()) + u->GetFirmware().GetImageLength()
                      + u->GetSoftloader().GetLength() + u->GetModule().GetLength()
                      + (pib.IsInContainer() ? pib.GetContainerLength() : pib.PibImage().size()));
    }
    return bytes;
}

}  // namespace

MUpdatePackage::MUpdatePackage(CXmlDocument& doc, const CUpdate& update, const CatalogueIdSource& pibIds)
    : m_Id(update.GetUpdateId()), m_Descriptor(update.GetName())
{
    // A node set for each image that has bytes.
    if (update.GetSDRAMConfig().GetLength() > 0)
        m_Sdram = std::make_shared<MSDRAMConfig>(MSDRAMConfig::Build(doc, update.GetSDRAMConfig()));
    const CPib& pib = update.GetPackagePib();
    if ((pib.IsInContainer() ? pib.GetContainerLength() : pib.PibImage().size()) > 0)
        m_Pib = std::make_shared<MPib>(MPib::Build(doc, pib, pibIds));
    if (update.GetFirmware().GetImageLength() > 0)
        m_Firmware = std::make_shared<MFirmware>(MFirmware::Build(doc, update.GetFirmware()));
    if (update.GetSoftloader().GetLength() > 0)
        m_SoftLoader = std::make_shared<MSoftLoader>(MSoftLoader::Build(doc, update.GetSoftloader()));
    if (update.GetModule().GetLength() > 0)
        m_CustomModules = std::make_shared<MCustomModules>(MCustomModules::Build(doc, update.GetModule()));

    m_Package = doc.CreateNode("Package");
    // The id's low 32 bits, written as the signed number the reader takes back: an id the
    // generator hands out (0 to 32767) reads the same either way, and a negative one keeps
    // its sign instead of saturating into another package's id.
    m_IdElement = Element(doc, "ID", std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(m_Id))));
    m_DeprecatedElement = Element(doc, "Deprecated", m_Deprecated ? "true" : "false");
    m_DescriptorElement = Element(doc, "Descriptor", m_Descriptor);

    if (m_Sdram && m_Sdram->GetSize() > 0)
        m_SdramElement = Section(doc, "SDRAMConfig", m_Sdram->GetChildren());
    if (m_Pib && m_Pib->GetSize() > 0)
        m_PibElement = Section(doc, "PIB", m_Pib->GetChildren());
    if (m_Firmware && m_Firmware->GetSize() > 0)
        m_FirmwareElement = Section(doc, "Firmware", m_Firmware->GetChildren());
    if (m_SoftLoader && m_SoftLoader->GetSize() > 0)
        m_SoftLoaderElement = Section(doc, "SoftLoader", m_SoftLoader->GetChildren());
    if (m_CustomModules && m_CustomModules->GetSize() > 0)
        m_CustomPackagesElement = Section(doc, "CustomPackages", m_CustomModules->GetCustomModules());

    // A section that was not created is skipped by AppendChild.
    m_Children = doc.CreateDocumentFragment();
    for (pugi::xml_node child : {m_IdElement, m_DeprecatedElement, m_DescriptorElement, m_SdramElement,
                                 m_SoftLoaderElement, m_PibElement, m_FirmwareElement, m_CustomPackagesElement})
        doc.AppendChild(m_Children, child);
    doc.AppendChild(m_Package, m_Children);
}

void MUpdatePackages::Build(std::shared_ptr<CXmlDocument> document)
{
    Release();
    if (!document)
        throw MakeDyxError("MUpdatePackages", "Build()", kXmlErrPointer, "No document for the update catalogue");
    pugi::xml_node root = document->CreateElementWithAttribute("PackagedUpdates", "xmlns:Dyx", kDyxNamespace);
    pugi::xml_node packages = document->CreateNode("Packages");
    document->AppendChild(root, packages);
    m_Document = std::move(document);
    m_Root = root;
    m_Packages = packages;
}

bool MUpdatePackages::AppendPackage(pugi::xml_node package)
{
    if (!package || !m_Document || !m_Packages)
        return false;
    m_Document->AppendChild(m_Packages, package);
    return true;
}

void MUpdatePackages::Release()
{
    m_Root = {};
    m_Packages = {};
    m_Document.reset();
}

namespace lorvane {

bool SaveUpdateCatalogue(MUpdatePackages& irModel, std::span<const CUpdate* const> packages, const std::string& path,
                         CStatus& irStatus, const CatalogueIdSource& pibIds)
{
    CStatus status("CPibTranslator", "SaveXmlPackageXmlNode(CString iPath)");
    auto fail = [&](const std::string& reason) {
        irModel.Release();
        status.Fail(kFailed, "Cannot write the update catalogue " + path + ": " + reason);
        irStatus = status;
        ShowMessageBox(kCatalogueSaveFailed + path + "\n" + reason, kCatalogueCaption, MessageButtons::Ok,
                       MessageIcon::Error);
        return false;
    };
    if (path.empty())
        return fail("no file name");

    // The whole document is built in memory first; the file on disk is replaced only once the
    // new text is complete, so a failure anywhere leaves the previous catalogue in place.
    try {
        auto document = std::make_shared<CXmlDocument>();
        CXmlDocument& doc = *document;
        doc.AppendChild(doc.GetDocumentNode(), doc.CreateProcessingInstruction("xml", "version='1.0'"));
        irModel.Build(document);
        for (const CUpdate* update : packages) {
            if (!update)
                continue;
            MUpdatePackage package(doc, *update, pibIds);
            irModel.AppendPackage(package.GetPackage());
        }
        doc.AppendChild(doc.GetDocumentNode(), irModel.GetRoot());
        // Line breaks and blank texts as character references, so that every text reads back
        // as it was written.
        const platform::ReplaceFileResult written =
            platform::ReplaceFileContents(path, KeepTextsExact(doc.Serialize(ExpectedLength(packages))));
        if (!written)
            return fail(written.m_Message);
    } catch (const CDyxError& e) {
        return fail(e.GetMessage());
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    irStatus = status;
    return true;
}

}  // namespace lorvane
