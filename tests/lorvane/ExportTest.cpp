// liblorvane.so exports CPibTranslator and nothing else, and a program links it as an
// ordinary shared library. Checked on the files themselves: the dynamic symbol tables and the
// dynamic section are read here with a small ELF reader of the test's own.

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "lorvane/LoadedLibrary.h"

using lorvanetest::LoadedLorvane;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A name that is no mangled C++ name makes __cxa_demangle report a non-zero status and comes back
// unchanged, so a plain C symbol still reaches the export check and is shown there as it is
// spelled.
std::string Demangle(const std::string& name)
{
    int status = 0;
    // The demangler returns a buffer from malloc, which the caller owns, so the pointer carries
    // free as its deleter rather than delete.
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

// A 64-bit little-endian ELF file, as built on this machine.
class ElfFile {
public:
    // Reads the whole file and collects its section headers. A file that cannot be opened leaves
    // m_Bytes empty and fails the size check, so the caller must ask Ok() before trusting an empty
    // answer.
    explicit ElfFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        m_Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // 64 bytes is the size of the ELF header, and testing it first keeps the later reads of
        // the header inside the buffer. Byte 4 is the class, 2 for 64-bit, and byte 5 the data
        // encoding, 1 for little-endian.
        if (m_Bytes.size() < 64 || std::memcmp(m_Bytes.data(), "\x7F" "ELF", 4) != 0 || m_Bytes[4] != 2 ||
            m_Bytes[5] != 1)
            return;
        // These are e_shoff, e_shentsize and e_shnum: where the section header table starts, the
        // size of one entry and the number of entries.
        const std::uint64_t shoff = U64(40);
        const std::uint16_t entry = U16(58);
        const std::uint16_t count = U16(60);
        for (std::uint16_t i = 0; i < count; ++i) {
            // With a table at 1000 and entries of 64 bytes, header 2 starts at 1128 and needs a
            // file of at least 1192 bytes.
            const std::uint64_t at = shoff + std::uint64_t(i) * entry;
            if (at + 64 > m_Bytes.size())
                return;
            // The values go in the order of Section's members: sh_type, sh_offset, sh_size,
            // sh_link and sh_entsize.
            m_Sections.push_back({U32(at + 4), U64(at + 24), U64(at + 32), U32(at + 40), U64(at + 56)});
        }
        // Set only after the last header was read, so a table cut short leaves Ok() false even
        // though some sections were already stored.
        m_Ok = true;
    }

    bool Ok() const { return m_Ok; }

    struct Symbol {
        std::string name;
        bool defined;
        unsigned bind;
    };

    // The symbols of the dynamic symbol table.
    std::vector<Symbol> DynamicSymbols() const
    {
        std::vector<Symbol> out;
        const Section* table = ByType(11);  // SHT_DYNSYM
        // The link of a symbol table is the index of the section that holds its names.
        if (!table || table->link >= m_Sections.size())
            return out;
        const Section& strings = m_Sections[table->link];
        // An entry is 24 bytes, and entry 0 is the reserved null symbol, so the walk starts at the
        // second. The name offset is at 0, the info byte at 4 with the binding in its high four
        // bits, and the section index at 6, where 0 means undefined, that is, an import.
        for (std::uint64_t at = table->offset + 24; at + 24 <= table->offset + table->size; at += 24)
            out.push_back({String(strings, U32(at)), U16(at + 6) != 0, unsigned(m_Bytes[at + 4] >> 4)});
        return out;
    }

    // The DT_NEEDED entries of the dynamic section.
    std::vector<std::string> Needed() const
    {
        std::vector<std::string> out;
        const Section* dynamic = ByType(6);  // SHT_DYNAMIC
        if (!dynamic || dynamic->link >= m_Sections.size())
            return out;
        // Each entry is a pair of 64-bit values, a tag and its value. For tag 1, DT_NEEDED, the
        // value is an offset into the string section that the dynamic section links to.
        for (std::uint64_t at = dynamic->offset; at + 16 <= dynamic->offset + dynamic->size; at += 16)
            if (U64(at) == 1)
                out.push_back(String(m_Sections[dynamic->link], static_cast<std::uint32_t>(U64(at + 8))));
        return out;
    }

private:
    struct Section {
        std::uint32_t type;
        std::uint64_t offset;
        std::uint64_t size;
        std::uint32_t link;
        std::uint64_t entsize;
    };

    const Section* ByType(std::uint32_t type) const
    {
        for (const Section& s : m_Sections)
            if (s.type == type)
                return &s;
        return nullptr;
    }
    // Gives an empty string when the offset or the table lies outside its bounds. The length
    // search stops at the table's end, so a last string without a terminator is cut there.
    std::string String(const Section& table, std::uint32_t offset) const
    {
        if (offset >= table.size || table.offset + table.size > m_Bytes.size())
            return {};
        const char* text = reinterpret_cast<const char*>(m_Bytes.data() + table.offset + offset);
        return std::string(text, ::strnlen(text, table.size - offset));
    }
    std::uint16_t U16(std::uint64_t at) const { return std::uint16_t(m_Bytes[at] | m_Bytes[at + 1] << 8); }
    // The high half is widened before the shift so that it is not shifted as a signed int. The
    // bytes 78 56 34 12 give 0x5678 and 0x1234, together 0x12345678.
    std::uint32_t U32(std::uint64_t at) const { return U16(at) | std::uint32_t(U16(at + 2)) << 16; }
    std::uint64_t U64(std::uint64_t at) const { return U32(at) | std::uint64_t(U32(at + 4)) << 32; }

    Bytes m_Bytes;
    std::vector<Section> m_Sections;
    bool m_Ok = false;
};

// The ELF symbol bindings that make a name visible to other objects; 10 is the GNU unique binding.
// Local symbols have binding 0.
constexpr unsigned kGlobal = 1, kWeak = 2, kUnique = 10;

}  // namespace

TEST(Export, OnlyCPibTranslatorIsExported)
{
    const std::string library = LoadedLorvane();
    ASSERT_FALSE(library.empty()) << "the test program runs without liblorvane.so";
    const ElfFile elf(library);
    ASSERT_TRUE(elf.Ok()) << library;

    std::vector<std::string> exported;
    for (const auto& s : elf.DynamicSymbols()) {
        // Imports are undefined here and say nothing about what the library offers, so only named
        // definitions with a visible binding are judged.
        if (!s.defined || s.name.empty() || (s.bind != kGlobal && s.bind != kWeak && s.bind != kUnique))
            continue;
        const std::string name = Demangle(s.name);
        // rfind from position 0 can match only at the start. A name such as "typeinfo for
        // CPibTranslator" therefore counts as a stray export, although it contains the class name.
        EXPECT_EQ(name.rfind("CPibTranslator::", 0), 0u) << "exported beside the class: " << name;
        exported.push_back(name);
    }
    // The members the station and its editors call, among the rest of the class.
    for (const char* member :
         {"CPibTranslator()", "CPibTranslator(std::", "~CPibTranslator()", "AddUpdate(", "RemoveUpdate(",
          "ClearUpdates(", "GetFirst(", "GetNext(", "GetUpdate(", "Find(unsigned long", "Find(CFirmwareVersion const&",
          "Find(std::", "ValidateUpdate(", "LoadUpdateValidator(", "LoadUpdates(", "ParseConfigurationXml(",
          "CreateConfigurationXml(", "ValidateTestDefFile(", "BindPib(CPib&)", "BindPib(CUpdate*)", "UnbindPib(",
          "GetBoundPib(", "GetPibLength(unsigned char*)", "GetPibLength(unsigned char const*, unsigned int)",
          "GetPibVersion(unsigned char*)", "GetPibVersion(unsigned char const*, unsigned int)", "UpdateCheckSumForDownload(", "GetMacAddress(", "SetMacAddress(", "GetDAK(", "SetDAK(",
          "GetNMK(", "SetNMK(", "GetNVAK(", "SetNVAK(", "GetCCoSelection(", "SetCCoSelection(",
          "GetManufacturerString(", "SetManufacturerString(", "GetDeviceName(", "SetDeviceName(",
          "GetNetworkName(", "SetNetworkName(", "GetChipSignatureId(", "GetTR069Enabled(", "SetTR069Enabled(",
          "GetACSUserName(", "SetACSUserName(", "GetACSPassword(", "SetACSPassword(", "GetACSUrl(", "SetACSUrl(",
          "GetHwCouplingState(", "SetHwCouplingState(", "HostInterface_Ethernet_SetInterfaceToEnabled(",
          "HostInterface_SpiSlave_SetInterfaceEnabled(", "HostInterface_Uart_SetInterfaceEnabled(", "ClearError("}) {
        // Matching by prefix lets an entry stop at the opening parenthesis where the parameters do
        // not matter, and spell out the types where overloads have to be told apart.
        const std::string wanted = std::string("CPibTranslator::") + member;
        bool found = false;
        for (const auto& name : exported)
            found = found || name.rfind(wanted, 0) == 0;
        EXPECT_TRUE(found) << "not exported: " << wanted;
    }
}

TEST(Export, AProgramLinksTheLibraryAsAnOrdinarySharedLibrary)
{
    // This test program links liblorvane.so as the station does: the library is a needed
    // entry of its dynamic section, and the class's members are imports resolved in it.
    const ElfFile program("/proc/self/exe");
    ASSERT_TRUE(program.Ok());
    bool needed = false;
    // A substring match also accepts a needed entry with a version suffix after .so.
    for (const auto& n : program.Needed())
        needed = needed || n.find("liblorvane.so") != std::string::npos;
    EXPECT_TRUE(needed);

    std::optional<std::string> bindPib;
    // The comparison uses the readable name, but the mangled one is kept, because dlsym looks
    // symbols up by their mangled spelling.
    for (const auto& s : program.DynamicSymbols())
        if (Demangle(s.name) == "CPibTranslator::BindPib(CPib&)") {
            EXPECT_FALSE(s.defined) << "the program has a copy of the member";
            bindPib = s.name;
        }
    // Stops the test here if the import is missing, since the lookups below dereference the
    // optional.
    ASSERT_TRUE(bindPib) << "the program does not import CPibTranslator::BindPib";

    // RTLD_DEFAULT searches the way the program's own references are resolved, and dladdr then
    // names the object that holds the address found.
    void* address = dlsym(RTLD_DEFAULT, bindPib->c_str());
    ASSERT_NE(address, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("liblorvane.so"), std::string::npos) << info.dli_fname;

    // And the library's foundation stays its own: none of it is found by name in the library.
    void* library = dlopen(LoadedLorvane().c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only if the library is already loaded. It still counts as a
    // reference, which the dlclose below gives back.
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlsym(library, bindPib->c_str()), nullptr);
    // The mangled form of Checksum32(unsigned int const*, unsigned int). The lookup just above
    // succeeds through the same handle, so a null result here means the name is hidden and not
    // that the handle is unusable.
    EXPECT_EQ(dlsym(library, "_Z10Checksum32PKjj"), nullptr);
    dlclose(library);
}
