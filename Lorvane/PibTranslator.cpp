#include "Lorvane/PibTranslator.h"

#include <vector>

#include "Lorvane/catalogue/Catalogue.h"
#include "Lorvane/configuration/Configuration.h"
#include "common/runtime/DyxError.h"

using lorvane::CPibAccessor;
using lorvane::PibResult;

namespace {

constexpr const char* kClassName = "CPibTranslator";

constexpr std::uint32_t kErrInvalidInput = 0x80053005;
constexpr std::uint32_t kErrFindResource = 0x80053010;
constexpr std::uint32_t kErrEmptyResource = 0x80053015;
constexpr std::uint32_t kErrLoadResource = 0x80053020;
constexpr std::uint32_t kErrAllocation = 0x80053030;
constexpr const char* kAllocationMessage = "Memory Allocation Failure";
constexpr const char* kBufferMessage = "Could not create an instance of Buffer for the XML Data.";

std::int32_t Code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

}  // namespace

// The library's own data resource 110: the pairs of firmware signature and PIB version that an
// update validator knows. No code reads it; it lets the library file itself pass
// LoadUpdateValidator.
__attribute__((section(".rcdata.110"), used)) const char kLorvaneResource110[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<UpdatePairs>\r\n"
    "\t<Pairs>\r\n"
    "\t\t<Pair>\r\n"
    "\t\t\t<Signature>ZEV2180-MAC-1-2</Signature>\r\n"
    "\t\t\t<PibVersions>\r\n\t\t\t\t<PibVersion>0</PibVersion>\r\n\t\t\t</PibVersions>\r\n"
    "\t\t</Pair>\r\n"
    "\t\t<Pair>\r\n"
    "\t\t\t<Signature>ZEV2180-MAC-1-4</Signature>\r\n"
    "\t\t\t<PibVersions>\r\n\t\t\t\t<PibVersion>4</PibVersion>\r\n\t\t\t</PibVersions>\r\n"
    "\t\t</Pair>\r\n"
    "\t\t<Pair>\r\n"
    "\t\t\t<Signature>ZEV2180-MAC-1-5</Signature>\r\n"
    "\t\t\t<PibVersions>\r\n\t\t\t\t<PibVersion>5</PibVersion>\r\n\t\t\t</PibVersions>\r\n"
    "\t\t</Pair>\r\n"
    "\t\t<Pair>\r\n"
    "\t\t\t<Signature>ZEV2180-MAC-2</Signature>\r\n"
    "\t\t\t<PibVersions>\r\n\t\t\t\t<PibVersion>5</PibVersion>\r\n\t\t\t</PibVersions>\r\n"
    "\t\t</Pair>\r\n"
    "\t</Pairs>\r\n"
    "</UpdatePairs>\r\n";

// ---- Lifetime -------------------------------------------------------------------------------

CPibTranslator::CPibTranslator() : m_XmlDocument(std::make_unique<CXmlDocument>()) {}

CPibTranslator::CPibTranslator(const std::string& validatorPath) { LoadUpdateValidator(validatorPath); }

CPibTranslator::~CPibTranslator() = default;

void CPibTranslator::ClearError()
{
    m_ErrorCode = 0;
    m_ErrorText.clear();
}

// ---- Update list ----------------------------------------------------------------------------

std::int32_t CPibTranslator::AddUpdate(CUpdate* update)
{
    m_Updates.Add(update);
    return 0;
}

std::int32_t CPibTranslator::RemoveUpdate(std::uint32_t index)
{
    m_Updates.Remove(index);
    return 0;
}

std::int32_t CPibTranslator::ClearUpdates()
{
    m_Updates.Clear();
    return 0;
}

CUpdate* CPibTranslator::GetFirst() { return m_Updates.GetFirst(); }

CUpdate* CPibTranslator::GetNext() { return m_Updates.GetNext(); }

const CUpdate* CPibTranslator::GetUpdate(std::uint32_t index) const { return m_Updates.Get(index); }

const CUpdate* CPibTranslator::Find(std::uint64_t id) const { return m_Updates.Find(id); }

const CUpdate* CPibTranslator::Find(const CFirmwareVersion& version) const { return m_Updates.Find(version); }

const CUpdate* CPibTranslator::Find(const std::string& versionText) const
{
    return m_Updates.FindByVersionText(versionText);
}

std::int32_t CPibTranslator::ValidateUpdate(const CUpdate* update) { return lorvane::ValidateUpdate(update); }

// ---- Catalogue ------------------------------------------------------------------------------

std::int32_t CPibTranslator::LoadUpdateValidator(const std::string& path)
{
    m_Status.Reset();
    CStatus status(kClassName, "LoadUpdateValidator(const CString&)");
    auto fail = [&](std::uint32_t code, std::string message) {
        status.Fail(Code(code), std::move(message));
        m_Status = status;
        return -1;
    };
    if (path.empty())
        return fail(kErrInvalidInput, "Invalid Input Parameter");

    // The library is read as data: its section headers are checked and the resource section
    // copied; nothing of it runs.
    lorvane::ElfSection resource = lorvane::ReadElfSection(path, lorvane::kValidatorResourceSection);
    using lorvane::ElfReadFault;
    switch (resource.fault) {
    case ElfReadFault::None: break;
    case ElfReadFault::Open:
    case ElfReadFault::NotElf:
    case ElfReadFault::Malformed: return fail(kErrInvalidInput, "Call to LoadLibraryEx Failed (" + resource.detail + ")");
    case ElfReadFault::NoSection: return fail(kErrFindResource, "Call to FindResource Failed (" + resource.detail + ")");
    case ElfReadFault::EmptySection:
        return fail(kErrEmptyResource, "Call to FindResource Failed (" + resource.detail + ")");
    case ElfReadFault::DataOutside: return fail(kErrLoadResource, "Call to LoadResource Failed (" + resource.detail + ")");
    case ElfReadFault::Alloc:
        status.Fail(Code(kErrAllocation), kAllocationMessage);
        m_Status = status;
        FatalError(kClassName, status.m_MethodSignature, kErrAllocation, kBufferMessage);
    }
    // The contents are not examined; the copy goes with `resource`.
    return 0;
}

std::int32_t CPibTranslator::LoadUpdates(const std::string& /*path*/) { return -1; }

std::int32_t CPibTranslator::ParseUpdatesXml(std::string path)
{
    // The catalogue is read into a list of its own; this list changes only when the whole
    // catalogue was read.
    lorvane::CatalogueReadResult read = lorvane::ReadUpdateCatalogue(path, m_Status);
    if (read.m_Result != 1)
        return 0;
    m_Updates.Clear();
    for (std::unique_ptr<CUpdate>& update : read.m_Packages)
        m_Updates.AddFromCatalogue(update.release());
    return 1;
}

MUpdatePackages* CPibTranslator::SaveXmlPackageXmlNode(std::string path)
{
    std::vector<const CUpdate*> packages;
    for (CUpdate* update = m_Updates.GetFirst(); update; update = m_Updates.GetNext())
        packages.push_back(update);
    return lorvane::SaveUpdateCatalogue(m_UpdatePackages, packages, path, m_Status) ? &m_UpdatePackages : nullptr;
}

std::unique_ptr<CUpdate> CPibTranslator::ParsePackage(pugi::xml_node node) { return lorvane::ParsePackage(node); }

std::unique_ptr<CFirmware> CPibTranslator::ParseFW(pugi::xml_node node) { return lorvane::ParseFW(node); }

CFirmwareVersion CPibTranslator::ParseFwVersion(pugi::xml_node node) { return lorvane::ParseFwVersion(node); }

std::unique_ptr<CPib> CPibTranslator::ParsePIB(pugi::xml_node node) { return lorvane::ParsePIB(node); }

CPibVersion CPibTranslator::ParsePIBVersion(pugi::xml_node node) { return lorvane::ParsePIBVersion(node); }

std::unique_ptr<CSDRAMConfig> CPibTranslator::ParseSdram(pugi::xml_node node) { return lorvane::ParseSdram(node); }

std::unique_ptr<CSoftloader> CPibTranslator::ParseSoftLoader(pugi::xml_node node)
{
    return lorvane::ParseSoftLoader(node);
}

std::unique_ptr<CModule> CPibTranslator::ParseCustomModule(pugi::xml_node node)
{
    return lorvane::ParseCustomModule(node);
}

// ---- Configuration --------------------------------------------------------------------------

std::unique_ptr<COperationParameters> CPibTranslator::ParseConfigurationXml(std::string path)
{
    return lorvane::ParseConfigurationXml(m_XmlDocument.get(), m_Status, std::move(path));
}

std::int32_t CPibTranslator::CreateConfigurationXml(const COperationParameters* params, std::string path)
{
    return lorvane::CreateConfigurationXml(m_XmlDocument.get(), m_Status, params, std::move(path));
}

std::int32_t CPibTranslator::ValidateTestDefFile(std::string path)
{
    return lorvane::ValidateTestDefFile(m_XmlDocument.get(), m_Status, std::move(path));
}

// ---- PIB binding ----------------------------------------------------------------------------

void* CPibTranslator::Bind(CPib& pib, const char* method)
{
    // Nothing may leave the library as an exception: the station's CDyxError is not this
    // library's type, so a failure to allocate the handle is a null result with the error
    // record filled.
    try {
        std::unique_ptr<lorvane::CPibHandle> handle = lorvane::BindPibImage(pib);
        if (!handle)
            return nullptr;
        return m_BoundPibs.Add(std::move(handle), &pib);
    } catch (const std::exception&) {
    }
    CStatus status(kClassName, method);
    status.Fail(Code(kErrAllocation), kAllocationMessage);
    m_Status = status;
    return nullptr;
}

void* CPibTranslator::BindPib(CPib& pib) { return Bind(pib, "BindPib(UINT8*)"); }

void* CPibTranslator::BindPib(CUpdate* update)
{
    if (!update)
        return nullptr;
    return Bind(update->GetPackagePib(), "BindPib(const CUpdate&)");
}

std::int32_t CPibTranslator::UnbindPib(void* handle)
{
    if (!handle)
        return 0;
    lorvane::BOUND_PIB_ENTRY* entry = m_BoundPibs.Find(handle);
    if (!entry)
        return -1;
    lorvane::ClearUnbindWord(entry->handle->accessor);
    m_BoundPibs.Erase(handle);
    return 0;
}

const CPib* CPibTranslator::GetBoundPib(void* handle) const
{
    const lorvane::BOUND_PIB_ENTRY* entry = m_BoundPibs.Find(handle);
    return entry ? entry->pib : nullptr;
}

std::uint32_t CPibTranslator::GetPibLength(unsigned char* image)
{
    // The caller holds the whole image; nothing past the longest length believed is read.
    return lorvane::RawPibLength(image, lorvane::pib::kMaxPibLength);
}

std::uint32_t CPibTranslator::GetPibLength(const unsigned char* image, std::uint32_t available)
{
    return lorvane::RawPibLength(image, available);
}

CPibVersion CPibTranslator::GetPibVersion(unsigned char* image)
{
    if (!image)
        return CPibVersion();
    // The caller holds the whole image; nothing past the longest length believed is read.
    return CPibVersion::FromImage(image, lorvane::pib::kMaxPibLength);
}

CPibVersion CPibTranslator::GetPibVersion(const unsigned char* image, std::uint32_t available)
{
    if (!image)
        return CPibVersion();
    return CPibVersion::FromImage(image, available);
}

CPibAccessor* CPibTranslator::Accessor(void* handle)
{
    lorvane::BOUND_PIB_ENTRY* entry = m_BoundPibs.FindBound(handle);
    return entry ? &entry->handle->accessor : nullptr;
}

std::int32_t CPibTranslator::UpdateCheckSumForDownload(void* handle)
{
    CPibAccessor* accessor = Accessor(handle);
    if (!accessor)
        return -1;
    return lorvane::RepairChecksum(*accessor) == PibResult::Done ? 0 : -1;
}
