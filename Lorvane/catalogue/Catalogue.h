#pragma once
// The update catalogue Updates.xml: read into update packages, written back from them.
//
// The file: an XML declaration, the root PackagedUpdates (with an xmlns:Dyx namespace
// declaration that nothing reads), one Packages, and in it one Package per update package:
// ID, Deprecated, Descriptor, then the image sections SDRAMConfig, SoftLoader, PIB, Firmware
// and CustomPackages (CustomModules, Module) for the images that have bytes. Byte blocks are
// upper-case hexadecimal, numbers unsigned decimal.
//
// The reader finds Packages and Package by their exact names and the root, the sections,
// CustomModules and Module in any letter case; it takes the first three children of a
// Package, and the leaves of every section, by position. Every child node counts for a
// position (comments and processing instructions too; white space between elements does
// not). Numbers are read as the leading signed 32-bit decimal of their text, saturating.
//
// A catalogue is read whole or not at all: the packages go into a list of their own, which
// the caller takes only when the whole read succeeded.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Lorvane/catalogue/CatalogueNodes.h"
#include "common/config/XmlNames.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "common/runtime/Status.h"

namespace lorvane {

// Messages shown to the operator, caption kCatalogueCaption, error icon.
inline constexpr const char* kCatalogueCaption = "Dyx - Error";
inline constexpr const char* kCatalogueOpenFailed = "Failed to open the file : ";  // + the path
inline constexpr const char* kCatalogueInvalid = "Invalid package file, Please select valid package file";
inline constexpr const char* kCatalogueNoPackages = "No package found in the selected package file";
inline constexpr const char* kCatalogueSaveFailed = "Failed to save the file : ";  // + the path

// A section or package that cannot be read: too few child nodes for its positions, a
// negative size, or a size its data does not hold. The text names what is wrong.
class CCatalogueFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CatalogueReadResult {
    // 1 when the catalogue was read (also when it holds no package), 0 when it was not.
    std::int32_t m_Result = 0;
    // The catalogue's packages in document order; empty unless m_Result is 1.
    std::vector<std::unique_ptr<CUpdate>> m_Packages;
};

// Reads the catalogue at `path`. A file that cannot be loaded, a root other than
// PackagedUpdates, a missing Packages and a package that cannot be read give 0 with a message
// box ("Failed to open the file : " + path, "Invalid package file, …", "No package found …");
// `irStatus` (class CPibTranslator) then tells the details.
CatalogueReadResult ReadUpdateCatalogue(const std::string& path, CStatus& irStatus);

// The entry readers. Each takes its element and returns a new record, or none when the
// element is not named as it expects (any letter case); a record that cannot be read throws
// CCatalogueFormatError, so that no partial record reaches a package. A section that gives no
// image bytes (Size 0, or a Data without digits) cannot be read: the writer never writes one.

// Package: ID (signed 32 bits, widened with its sign), Deprecated (not read), Descriptor,
// then the sections by name; the last section of a kind wins. Parts without a section stay
// all zero: id, numbers and versions 0, texts empty, no image.
std::unique_ptr<CUpdate> ParsePackage(pugi::xml_node package);
// Firmware: SourceFile, Version, Size, Signature, Hash, Data. The image length is Size; a
// Size beyond the bytes the Data digits hold is refused.
std::unique_ptr<CFirmware> ParseFW(pugi::xml_node section);
// The ten children of the firmware's Version, by position; the PIB version it expects is
// (major, minor, 0). Fewer than ten children, and an SDRAMType above U+00FF, are refused.
CFirmwareVersion ParseFwVersion(pugi::xml_node version);
// PIB: SourceFile, ID and Version (neither used), Size, Hash, Data. The record is built from
// the decoded bytes as from the PIB file they came from (CPib::FromFileBytes: its version is
// the image's own, a PIB in an NVM container lies behind its header), then gets the section's
// SourceFile and Hash. A container without a PIB image inside it is refused.
std::unique_ptr<CPib> ParsePIB(pugi::xml_node section);
// (first child's number, second child's number, 0); a missing child reads as 0.
CPibVersion ParsePIBVersion(pugi::xml_node version);
// SDRAMConfig: SourceFile, Version (low 8 bits), Size, Hash, Data.
std::unique_ptr<CSDRAMConfig> ParseSdram(pugi::xml_node section);
// SoftLoader: Size, Data.
std::unique_ptr<CSoftloader> ParseSoftLoader(pugi::xml_node section);
// Module: ID and SubID (low 16 bits), Size, BinaryData, of which exactly twice Size digits
// are decoded; fewer digits are refused.
std::unique_ptr<CModule> ParseCustomModule(pugi::xml_node module);

// Writes `packages`, in order, as the catalogue at `path`, replacing the file only once the
// whole text is on disk. `irModel` is rebuilt and keeps the written elements. False when the
// catalogue could not be built or written: the file at `path` is then unchanged, `irModel`
// released, a message box says "Failed to save the file : " + path and `irStatus` tells why.
// Null entries are skipped.
bool SaveUpdateCatalogue(MUpdatePackages& irModel, std::span<const CUpdate* const> packages,
                                               const std::string& path, CStatus& irStatus,
                                               const CatalogueIdSource& pibIds = {});

}  // namespace lorvane
