/*
 * Keeps an ordered list of update packages that can be looked up by id or firmware version, and
 * separately extracts the bytes of one named section from an ELF file. Packages are held as raw
 * pointers in insertion order; the destructor frees those still listed, and each lookup returns
 * the first match. GetFirst and GetNext share one cursor stored in the list, so a walk starts with
 * GetFirst and two walks cannot be interleaved. ReadElfSection does not touch the list: it works
 * from the identification through the file header and section table to the name table, and reports
 * failure as a fault code with text.
 */
#include "Lorvane/catalogue/UpdateList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "common/values/ByteCodec.h"

namespace lorvane {

// ---- The list -----------------------------------------------------------------------------

CUpdateList::~CUpdateList()
{
    // The same pointer may have been added twice. Only its first insertion into the set succeeds,
    // so each object is deleted once.
    std::unordered_set<CUpdate*> deleted;
    for (CUpdate* update : m_Packages)
        if (deleted.insert(update).second)
            delete update;
}

// The package itself is left out by address, so one that is already listed does not clash with its
// own id.
bool CUpdateList::IdInUseByOther(std::uint64_t id, const CUpdate* update) const
{
    return std::any_of(m_Packages.begin(), m_Packages.end(),
                       [&](const CUpdate* u) { return u != update && u->GetUpdateId() == id; });
}

// The list takes ownership, since its destructor deletes what it holds. The package's id may be
// changed here, so a caller should read the id only after adding.
void CUpdateList::Add(CUpdate* update)
{
    if (!update)
        return;
    // A DUT update takes the first package with its id, so a new package must not share one.
    // The generator gives 0 to 32767; after that many draws without a free id the id stays.
    constexpr int kMaxDraws = 4 * 32768;
    // The id is tested before each draw, so a package whose id is already free keeps it.
    for (int draw = 0; draw < kMaxDraws && IdInUseByOther(update->GetUpdateId(), update); ++draw)
        update->SetUpdateId(NextPackageRandom());
    m_Packages.push_back(update);
}

// Unlike Add, this keeps the id as it stands, even when another package has it. Find by id then
// returns whichever was added first.
void CUpdateList::AddFromCatalogue(CUpdate* update)
{
    if (update)
        m_Packages.push_back(update);
}

// The package leaves the list without being deleted, so the destructor no longer frees it. An
// index past the end is ignored.
void CUpdateList::Remove(std::uint32_t index)
{
    if (index >= m_Packages.size())
        return;
    const CUpdate* update = m_Packages[index];
    m_Packages.erase(std::find(m_Packages.begin(), m_Packages.end(), update));
}

void CUpdateList::Clear() { m_Packages.clear(); }

CUpdate* CUpdateList::GetFirst()
{
    if (m_Packages.empty())
        return nullptr;
    m_Cursor = 0;
    return m_Packages.front();
}

// Needs an earlier GetFirst to place the cursor. At the end the cursor stays put, so further calls
// keep returning null.
CUpdate* CUpdateList::GetNext()
{
    // The cursor is widened before the addition so that the sum cannot wrap to 0. With three
    // packages and the cursor at 2, 3 >= 3 ends the walk.
    if (std::uint64_t(m_Cursor) + 1 >= m_Packages.size())
        return nullptr;
    return m_Packages[++m_Cursor];
}

const CUpdate* CUpdateList::Get(std::uint32_t index) const
{
    return index < m_Packages.size() ? m_Packages[index] : nullptr;
}

const CUpdate* CUpdateList::Find(std::uint64_t id) const
{
    for (const CUpdate* u : m_Packages)
        if (u->GetUpdateId() == id)
            return u;
    return nullptr;
}

namespace {

// The two arguments are not interchangeable: v is the version sought, and an empty type field in
// it matches any type. The other fields compared must be equal.
bool VersionMatches(const CFirmwareVersion& f, const CFirmwareVersion& v)
{
    if (!v.GetTypeField().IsEmpty() && f.GetTypeField() != v.GetTypeField())
        return false;
    return f.GetFwMajorVersion() == v.GetFwMajorVersion() && f.GetFwMinorVersion() == v.GetFwMinorVersion() &&
           f.GetBuildNumber() == v.GetBuildNumber() && f.GetBuildDateField() == v.GetBuildDateField() &&
           f.GetCompositeVersion() == v.GetCompositeVersion() &&
           f.GetSustainingVersion() == v.GetSustainingVersion() &&
           f.GetReleaseTypeField() == v.GetReleaseTypeField() && f.GetSDRAMType() == v.GetSDRAMType();
}

}  // namespace

const CUpdate* CUpdateList::Find(const CFirmwareVersion& version) const
{
    for (const CUpdate* u : m_Packages)
        if (VersionMatches(u->GetFirmware().GetVersion(), version))
            return u;
    return nullptr;
}

// Looser than Find by version: just the composite version and build date parsed from the text are
// compared, so packages that differ in type or release type can both match, and the first one is
// returned.
const CUpdate* CUpdateList::FindByVersionText(std::string_view versionText) const
{
    const CFirmwareVersion wanted(versionText);
    for (const CUpdate* u : m_Packages) {
        const CFirmwareVersion& f = u->GetFirmware().GetVersion();
        if (f.GetCompositeVersion() == wanted.GetCompositeVersion() &&
            f.GetBuildDateField() == wanted.GetBuildDateField())
            return u;
    }
    return nullptr;
}

// Returns 0 when the package's PIB has the major and minor version that its firmware names, and -1
// on a mismatch or a null package.
std::int32_t ValidateUpdate(const CUpdate* update)
{
    if (!update)
        return -1;
    const CPibVersion& pib = update->GetPackagePib().GetVersion();
    const CPibVersion& expected = update->GetFirmware().GetVersion().GetPibVersion();
    return pib.GetMajorVersion() == expected.GetMajorVersion() && pib.GetMinorVersion() == expected.GetMinorVersion()
               ? 0
               : -1;
}

// ---- ELF sections -------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnXindex = 0xFFFF;

// A file read at offsets; every read is checked against the file's size first.
class DataFile {
public:
    explicit DataFile(const std::filesystem::path& path) : m_In(path, std::ios::binary) {}

    bool IsOpen() const { return m_In.is_open(); }

    // Returns true only if all the bytes asked for arrived. A count of 0 succeeds without touching
    // dest, so an empty buffer may be passed.
    bool ReadAt(std::uint64_t offset, std::uint8_t* dest, std::uint64_t count)
    {
        if (count == 0)
            return true;
        // A short read leaves the stream in a failed state, in which the next seek would do
        // nothing, so the flags are reset first.
        m_In.clear();
        m_In.seekg(static_cast<std::streamoff>(offset));
        m_In.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(count));
        return static_cast<std::uint64_t>(m_In.gcount()) == count;
    }

private:
    std::ifstream m_In;
};

// Field reads in the file's byte order.
struct ElfFields {
    bool bigEndian = false;
    bool wide = false;  // 64-bit

    std::uint16_t U16(const ByteView& v, std::size_t at) const { return bigEndian ? v.BE16(at) : v.LE16(at); }
    std::uint32_t U32(const ByteView& v, std::size_t at) const { return bigEndian ? v.BE32(at) : v.LE32(at); }
    std::uint64_t U64(const ByteView& v, std::size_t at) const
    {
        // Big-endian puts the high half first: 00 00 00 01 00 00 00 02 gives 0x100000002.
        return bigEndian ? (std::uint64_t(v.BE32(at)) << 32) | v.BE32(at + 4) : v.LE64(at);
    }
    // A word of the file's class: 4 bytes in 32-bit files, 8 in 64-bit ones.
    std::uint64_t Word(const ByteView& v, std::size_t at32, std::size_t at64) const
    {
        return wide ? U64(v, at64) : U32(v, at32);
    }

    struct SectionHeader {
        std::uint32_t name = 0;
        std::uint32_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t link = 0;
    };

    // Name and type sit at the same offsets in both classes. The flags and address that follow
    // grow from 4 to 8 bytes each in 64-bit files, which moves the file offset from 16 to 24 and
    // shifts the later fields too.
    SectionHeader Section(const ByteView& v) const
    {
        SectionHeader s;
        s.name = U32(v, 0);
        s.type = U32(v, 4);
        s.offset = Word(v, 16, 24);
        s.size = Word(v, 20, 32);
        s.link = U32(v, wide ? 40 : 24);
        return s;
    }
};

}  // namespace

ElfSection ReadElfSection(const std::filesystem::path& path, std::string_view name)
{
    ElfSection out;
    // Drops any bytes already gathered, so a failed result never carries partial section data.
    auto fail = [&](ElfReadFault fault, const std::string& detail) {
        out.fault = fault;
        out.detail = path.string() + ": " + detail;
        out.bytes.clear();
        return out;
    };

    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return fail(ElfReadFault::Open, "no such file");
    const std::uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (ec)
        return fail(ElfReadFault::Open, "cannot read its size (" + ec.message() + ")");
    DataFile file(path);
    if (!file.IsOpen())
        return fail(ElfReadFault::Open, std::string("cannot be opened (") + std::strerror(errno) + ")");

    // Identification and file header.
    constexpr std::size_t kIdentSize = 16;
    std::uint8_t ident[kIdentSize] = {};
    if (fileSize < kIdentSize || !file.ReadAt(0, ident, kIdentSize))
        return fail(ElfReadFault::NotElf, "not an ELF file (shorter than an ELF identification)");
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
        return fail(ElfReadFault::NotElf, "not an ELF file");
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2) || ident[6] != 1)
        return fail(ElfReadFault::Malformed, "unknown ELF class, byte order or version");
    ElfFields f;
    f.wide = ident[4] == 2;
    f.bigEndian = ident[5] == 2;

    const std::size_t headerSize = f.wide ? 64 : 52;
    std::vector<std::uint8_t> header(headerSize);
    if (fileSize < headerSize || !file.ReadAt(0, header.data(), headerSize))
        return fail(ElfReadFault::Malformed, "the ELF header is cut off");
    const ByteView h(header);
    const std::uint64_t shoff = f.Word(h, 32, 40);
    const std::uint16_t shentsize = f.U16(h, f.wide ? 58 : 46);
    std::uint64_t shnum = f.U16(h, f.wide ? 60 : 48);
    std::uint64_t shstrndx = f.U16(h, f.wide ? 62 : 50);
    if (shoff == 0)
        return fail(ElfReadFault::NoSection, "the file has no section headers");
    const std::size_t leastEntry = f.wide ? 64 : 40;
    if (shentsize < leastEntry)
        return fail(ElfReadFault::Malformed, "section header entries of " + std::to_string(shentsize) + " bytes");
    if (!bytes::Fits(fileSize, shoff, shentsize))
        return fail(ElfReadFault::Malformed, "the section headers lie beyond the end of the file");

    // Section 0 carries the real count and name-table index when they do not fit the header.
    std::vector<std::uint8_t> entry(shentsize);
    if (!file.ReadAt(shoff, entry.data(), shentsize))
        return fail(ElfReadFault::Malformed, "the section headers cannot be read");
    // A file with 70000 sections, for example, stores 0 as its header count and 70000 in the size
    // field of section 0.
    const ElfFields::SectionHeader first = f.Section(ByteView(entry));
    if (shnum == 0)
        shnum = first.size;
    if (shstrndx == kShnXindex)
        shstrndx = first.link;
    if (shnum == 0)
        return fail(ElfReadFault::NoSection, "the file has no sections");
    // Dividing avoids a product that could overflow, as shnum may be a 64-bit value from the file.
    // With 1000 bytes left and 64-byte entries, 15 entries pass and 16 fail. The subtraction
    // cannot wrap because the first entry was found to fit.
    if (shnum > (fileSize - shoff) / shentsize)
        return fail(ElfReadFault::Malformed, "the section header table (" + std::to_string(shnum) +
                                                 " entries) runs past the end of the file");
    // Tables and names are no larger than the file; still, a huge file may not fit in memory.
    auto allocate = [](std::vector<std::uint8_t>& buffer, std::uint64_t size) {
        try {
            buffer.assign(static_cast<std::size_t>(size), 0);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
    };
    std::vector<std::uint8_t> table;
    if (!allocate(table, shnum * shentsize))
        return fail(ElfReadFault::Alloc, "no memory for the section headers");
    if (!file.ReadAt(shoff, table.data(), table.size()))
        return fail(ElfReadFault::Malformed, "the section headers cannot be read");
    // Steps by the entry size the file states, which may exceed the fields read here. The index
    // must be below shnum.
    auto sectionAt = [&](std::uint64_t index) {
        return f.Section(ByteView(table).From(static_cast<std::size_t>(index * shentsize)));
    };

    // Index 0 is the reserved null section, so it means that the file has no name table.
    if (shstrndx == 0 || shstrndx >= shnum)
        return fail(ElfReadFault::Malformed, "no section name table");
    const ElfFields::SectionHeader names = sectionAt(shstrndx);
    if (names.type == kShtNobits || !bytes::Fits(fileSize, names.offset, names.size))
        return fail(ElfReadFault::Malformed, "the section name table lies beyond the end of the file");
    std::vector<std::uint8_t> strings;
    if (!allocate(strings, names.size))
        return fail(ElfReadFault::Alloc, "no memory for the section name table");
    if (!file.ReadAt(names.offset, strings.data(), strings.size()))
        return fail(ElfReadFault::Malformed, "the section name table cannot be read");

    // Section 0 is reserved, so the search starts at 1. A bad name in any section before the match
    // ends the search with Malformed.
    for (std::uint64_t i = 1; i < shnum; ++i) {
        const ElfFields::SectionHeader s = sectionAt(i);
        if (s.name >= strings.size())
            return fail(ElfReadFault::Malformed, "section " + std::to_string(i) + " has its name outside the name table");
        const auto* text = reinterpret_cast<const char*>(strings.data() + s.name);
        const std::size_t room = strings.size() - s.name;
        const std::size_t length = ::strnlen(text, room);
        // No terminator was found before the table's end. In a 20-byte table, a name at offset 15
        // has room for 5 bytes, and a length of 5 means that none of them is zero.
        if (length == room)
            return fail(ElfReadFault::Malformed, "section " + std::to_string(i) + " has an unterminated name");
        if (std::string_view(text, length) != name)
            continue;

        if (s.type == kShtNobits || s.size == 0)
            return fail(ElfReadFault::EmptySection, "section " + std::string(name) + " is empty");
        // Checked before allocating, so a false size in the header cannot request more memory than
        // the file's length plus one byte.
        if (!bytes::Fits(fileSize, s.offset, s.size))
            return fail(ElfReadFault::DataOutside,
                        "section " + std::string(name) + " lies beyond the end of the file");
        // The extra byte stays zero after the read, so text in the section is terminated. A
        // 10-byte section yields 11 bytes, and callers must allow for that when they use the
        // vector's size.
        if (!allocate(out.bytes, s.size + 1))
            return fail(ElfReadFault::Alloc, "no memory for section " + std::string(name));
        if (!file.ReadAt(s.offset, out.bytes.data(), s.size))
            return fail(ElfReadFault::DataOutside, "section " + std::string(name) + " cannot be read");
        return out;
    }
    return fail(ElfReadFault::NoSection, "no section " + std::string(name));
}

}  // namespace lorvane
