#pragma once
// The update catalogue in memory, and the check of an update-validator library.
//
// CUpdateList is the translator's ordered list of update packages with a cursor for
// GetFirst / GetNext. The list owns the packages it holds and deletes each distinct package
// once when it goes; taking a package out (Remove, Clear) gives up ownership without deleting.
//
// An update-validator library is an ELF file whose section ".rcdata.110" holds its data
// resource. The file is only read as data: its headers are checked against the file's size
// before anything they point at is read, and nothing of it is ever loaded as code.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class CUpdate;
class CFirmwareVersion;

namespace lorvane {

class CUpdateList {
public:
    CUpdateList() = default;
    CUpdateList(const CUpdateList&) = delete;
    CUpdateList& operator=(const CUpdateList&) = delete;
    // Deletes every distinct package still in the list, once.
    ~CUpdateList();

    // A package handed over by a caller: a null package is ignored; while another package of
    // the list has the same id, the package gets a new id from the package generator (0 to
    // 32767). The list owns it from then on.
    void Add(CUpdate* update);
    // A package read from the update catalogue: its id is kept. A null package is ignored.
    void AddFromCatalogue(CUpdate* update);
    // Takes out the first entry holding the package at `index`, without deleting it; an index
    // at or beyond the count takes out nothing. The cursor stays.
    void Remove(std::uint32_t index);
    // Takes out every package without deleting any. The cursor stays.
    void Clear();

    // The first package (cursor := 0), null for an empty list.
    CUpdate* GetFirst();
    // The package after the cursor (cursor := cursor + 1), null at the end.
    CUpdate* GetNext();
    // The package at `index`, null at or beyond the count.
    const CUpdate* Get(std::uint32_t index) const;

    // The first package whose id equals `id`.
    const CUpdate* Find(std::uint64_t id) const;
    // The first package whose firmware version matches: the Type fields (all 16 characters;
    // an empty Type in `version` matches any), major, minor, build number, build date (all 9
    // characters), composite, sustaining, release type (all 12) and SDRAM type.
    const CUpdate* Find(const CFirmwareVersion& version) const;
    // The first package whose firmware has the composite number and build date of the
    // version text.
    const CUpdate* FindByVersionText(std::string_view versionText) const;

    std::size_t Count() const { return m_Packages.size(); }
    // In list order, for the catalogue writer.
    const std::vector<CUpdate*>& Packages() const { return m_Packages; }

private:
    bool IdInUseByOther(std::uint64_t id, const CUpdate* update) const;

    std::uint32_t m_Cursor = 0;
    std::vector<CUpdate*> m_Packages;
};

// 0 when the package's PIB version has the major and minor version of the PIB version its
// firmware expects; -1 otherwise and for no package.
std::int32_t ValidateUpdate(const CUpdate* update);

// Reading one section of an ELF file as data.
enum class ElfReadFault {
    None,
    Open,         // missing, not a regular file, or cannot be read
    NotElf,       // no ELF identification
    Malformed,    // a header or table lies outside the file or contradicts itself
    NoSection,    // no section of that name
    EmptySection, // the section holds no bytes in the file
    DataOutside,  // the section's bytes lie outside the file, or could not be read
    Alloc,        // the copy could not be allocated
};

struct ElfSection {
    ElfReadFault fault = ElfReadFault::None;
    // What is wrong, for the error record; empty when nothing is.
    std::string detail;
    // The section's bytes and one terminating zero byte.
    std::vector<std::uint8_t> bytes;
};

// The section of the ELF file at `path` named `name`. 32- and 64-bit files of either byte
// order are read, with extended section numbering.
ElfSection ReadElfSection(const std::filesystem::path& path, std::string_view name);

// The section of an update-validator library that holds its data resource.
inline constexpr const char* kValidatorResourceSection = ".rcdata.110";

}  // namespace lorvane
