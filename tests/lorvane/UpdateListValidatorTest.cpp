// LoadUpdateValidator: an update-validator library is an ELF file that carries its data
// resource in the section .rcdata.110; the file is read as data only. Small ELF files are
// built here, including damaged ones, besides liblorvane.so itself.

#include <gtest/gtest.h>


#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Lorvane/PibTranslator.h"
#include "Lorvane/catalogue/UpdateList.h"
#include "lorvane/LoadedLibrary.h"
#include "support/builders/NvmBuilder.h"

using nvmfix::Bytes;

using lorvanetest::LoadedLorvane;

namespace {

// The codes have the top bit set, so they are written as unsigned and cast; as std::int32_t they
// are negative.
constexpr std::int32_t kInvalidInput = static_cast<std::int32_t>(0x80053005u);
constexpr std::int32_t kFindResource = static_cast<std::int32_t>(0x80053010u);
constexpr std::int32_t kEmptyResource = static_cast<std::int32_t>(0x80053015u);
constexpr std::int32_t kLoadResource = static_cast<std::int32_t>(0x80053020u);

Bytes ReadAll(const std::filesystem::path& path)
{
    // Binary mode and stream-buffer iterators keep each byte as it is, with no newline translation
    // or skipped white space. A file that cannot be opened gives an empty result.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small ELF file: the null section, the given sections and the section name table, whose
// headers follow the data. Fields can be overridden to damage the file.
struct ElfSectionSpec {
    std::string name;
    std::uint32_t type = 1;  // PROGBITS
    Bytes data;
    std::optional<std::uint64_t> size;    // the size field, by default the data's size
    std::optional<std::uint64_t> offset;  // the offset field, by default where the data lies
    // Replaces the computed position of the name in the name table, so a header can point outside
    // that table.
    std::optional<std::uint32_t> nameOffset;
};

struct ElfSpec {
    bool wide = true;
    bool bigEndian = false;
    std::uint8_t elfClass = 0;  // 0: from `wide`
    std::vector<ElfSectionSpec> sections;
    bool extendedNumbering = false;  // count and name-table index in section 0
    // These three replace the header's table offset, section count and name-table index after the
    // layout is worked out, so the file's real contents stay intact while the header disagrees
    // with them.
    std::optional<std::uint64_t> shoff;
    std::optional<std::uint16_t> shnum;
    std::optional<std::uint16_t> shstrndx;

    Bytes Build() const
    {
        // Layout: file header, section data, name table, padding, section headers. The file header
        // is filled in last, when the positions are known. WithResource() gives 64 + 32 + 8 = 104
        // bytes, then 29 bytes of names, padding to 136, and four headers of 64 bytes, 392 in all.
        const std::size_t headerSize = wide ? 64 : 52;
        const std::size_t entrySize = wide ? 64 : 40;
        Bytes out(headerSize, 0);
        auto put = [&](std::size_t at, std::uint64_t v, int width) {
            for (int i = 0; i < width; ++i) {
                // The value 62 in two bytes becomes 3E 00 in little-endian order and 00 3E in
                // big-endian order, where the highest byte gets the first place.
                const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
                out[at + i] = static_cast<std::uint8_t>(v >> shift);
            }
        };
        // Offsets and sizes are 8 bytes wide in 64-bit ELF and 4 in 32-bit ELF.
        auto word = [&](std::size_t at, std::uint64_t v) { put(at, v, wide ? 8 : 4); };

        std::vector<std::uint64_t> offsets;
        for (const auto& s : sections) {
            offsets.push_back(out.size());
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
        // The table starts with a zero byte so that name offset 0, used by the null section, reads
        // as an empty name. With WithResource(), .text then lies at 1, .rcdata.110 at 7 and
        // .shstrtab at 19.
        Bytes names(1, 0);
        std::vector<std::uint32_t> nameOffsets;
        for (const auto& s : sections) {
            nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
            names.insert(names.end(), s.name.begin(), s.name.end());
            names.push_back(0);
        }
        const std::uint32_t tableName = static_cast<std::uint32_t>(names.size());
        const std::string shstrtab = ".shstrtab";
        names.insert(names.end(), shstrtab.begin(), shstrtab.end());
        names.push_back(0);
        const std::uint64_t namesAt = out.size();
        out.insert(out.end(), names.begin(), names.end());
        while (out.size() % 8)
            out.push_back(0);

        const std::uint64_t tableAt = out.size();
        // The two extra headers are the null section at index 0 and the name table, which comes
        // last.
        const std::size_t count = sections.size() + 2;
        const std::size_t namesIndex = count - 1;
        out.resize(out.size() + count * entrySize, 0);
        // Writes the fields at the places the ELF class gives them; the others, such as flags and
        // address, stay zero from the resize above.
        auto entry = [&](std::size_t index, std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                         std::uint64_t size, std::uint32_t link) {
            const std::size_t at = tableAt + index * entrySize;
            put(at, name, 4);
            put(at + 4, type, 4);
            word(at + (wide ? 24 : 16), offset);
            word(at + (wide ? 32 : 20), size);
            put(at + (wide ? 40 : 24), link, 4);
        };
        // In this form the null section's size field holds the section count and its link field
        // the index of the name table.
        if (extendedNumbering)
            entry(0, 0, 0, 0, count, static_cast<std::uint32_t>(namesIndex));
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& s = sections[i];
            // Index i + 1 leaves room for the null section. An override alters the header field
            // alone, never the data already laid out.
            entry(i + 1, s.nameOffset.value_or(nameOffsets[i]), s.type, s.offset.value_or(offsets[i]),
                  s.size.value_or(s.data.size()), 0);
        }
        entry(namesIndex, tableName, 3, namesAt, names.size(), 0);

        // Magic number, class (2 for 64-bit, 1 for 32-bit), byte order (2 for big-endian, 1 for
        // little-endian) and ident version 1.
        const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', elfClass ? elfClass : std::uint8_t(wide ? 2 : 1),
                                      std::uint8_t(bigEndian ? 2 : 1), 1};
        std::memcpy(out.data(), ident, sizeof ident);
        put(16, 3, 2);   // a shared object
        put(18, 62, 2);  // x86-64
        put(20, 1, 4);
        word(wide ? 40 : 32, shoff.value_or(tableAt));
        put(wide ? 52 : 40, headerSize, 2);
        put(wide ? 58 : 46, entrySize, 2);
        // A count of 0 and a name-table index of 0xFFFF are the ELF marks that send the reader to
        // section 0 for the real values.
        put(wide ? 60 : 48, shnum.value_or(extendedNumbering ? 0 : count), 2);
        put(wide ? 62 : 50, shstrndx.value_or(extendedNumbering ? 0xFFFF : namesIndex), 2);
        return out;
    }
};

const Bytes kResource = {'<', 'P', 'a', 'i', 'r', 's', '/', '>'};

// The sound file that the damaged cases start from. The resource is sections[1], behind .text, so
// a reader has to go by name instead of taking the first section with data.
ElfSpec WithResource()
{
    ElfSpec e;
    ElfSectionSpec text;
    text.name = ".text";
    text.data = Bytes(32, 0x90);
    ElfSectionSpec resource;
    resource.name = ".rcdata.110";
    resource.data = kResource;
    e.sections = {text, resource};
    return e;
}

class LoadUpdateValidator : public ::testing::Test {
protected:
    // The result, with the error record's code and message checked.
    void Expect(const std::string& path, std::int32_t code, const char* message, const std::string& what)
    {
        // One translator serves all the calls in a test, so a success must also clear what an
        // earlier failure left in the record.
        const std::int32_t result = m_Translator.LoadUpdateValidator(path);
        const CStatus& record = m_Translator.GetErrorRecord();
        if (code == 0) {
            EXPECT_EQ(result, 0) << what << ": " << record.m_Message;
            EXPECT_EQ(record.m_Code, 0) << what;
            EXPECT_TRUE(record.m_Message.empty()) << what;
            return;
        }
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(record.m_Code, code) << what << ": " << record.m_Message;
        // rfind with position 0 can match at the start alone, so this checks a prefix and lets
        // further detail follow the message.
        EXPECT_EQ(record.m_Message.rfind(message, 0), 0u) << what << ": " << record.m_Message;
        EXPECT_EQ(record.m_ClassName, "CPibTranslator");
        EXPECT_EQ(record.m_MethodSignature, "LoadUpdateValidator(const CString&)");
    }

    std::string Write(const std::string& name, const Bytes& data) { return m_Dir.Write(name, data).string(); }

    nvmfix::ScratchDir m_Dir;
    CPibTranslator m_Translator;
};

}  // namespace

TEST_F(LoadUpdateValidator, TheLibraryItself)
{
    const std::string library = LoadedLorvane();
    ASSERT_FALSE(library.empty());
    Expect(library, 0, "", "liblorvane.so");

    // Its resource is the update-pairs document.
    const lorvane::ElfSection resource = lorvane::ReadElfSection(library, ".rcdata.110");
    ASSERT_EQ(resource.fault, lorvane::ElfReadFault::None) << resource.detail;
    // The last byte is the added zero, which is left out of the text to search.
    const std::string text(resource.bytes.begin(), resource.bytes.end() - 1);
    EXPECT_EQ(resource.bytes.back(), 0) << "the copy ends with a zero byte";
    EXPECT_NE(text.find("<UpdatePairs>"), std::string::npos);
    for (const char* pair : {"<Signature>ZEV2180-MAC-1-2</Signature>", "<Signature>ZEV2180-MAC-1-4</Signature>",
                             "<Signature>ZEV2180-MAC-1-5</Signature>", "<Signature>ZEV2180-MAC-2</Signature>"})
        EXPECT_NE(text.find(pair), std::string::npos) << pair;

    // Cut short, the library's section headers (at its end) are gone.
    const Bytes whole = ReadAll(library);
    // Sizes 10 and 40 do not even hold an ELF header, which takes 52 or 64 bytes; the last size
    // drops a single byte from the end of the section headers.
    for (std::size_t size : {std::size_t(10), std::size_t(40), whole.size() / 2, whole.size() - 1}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        Expect(Write("cut.so", cut), kInvalidInput, "Call to LoadLibraryEx Failed", "cut at " + std::to_string(size));
    }
}

TEST_F(LoadUpdateValidator, FilesThatAreNoValidatorLibrary)
{
    Expect("", kInvalidInput, "Invalid Input Parameter", "empty path");
    Expect((m_Dir.Path() / "missing.so").string(), kInvalidInput, "Call to LoadLibraryEx Failed", "missing file");
    // On Linux a folder can be opened for reading though it has no bytes to read, so it needs a
    // case apart from the missing file.
    Expect(m_Dir.Path().string(), kInvalidInput, "Call to LoadLibraryEx Failed", "a folder");
    Expect(Write("text.so", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F', ' ', 'f', 'i', 'l', 'e', '\n', 'x'}),
           kInvalidInput, "Call to LoadLibraryEx Failed", "a text file");
    Expect(Write("empty.so", {}), kInvalidInput, "Call to LoadLibraryEx Failed", "an empty file");
    // This test program is an ELF file without the section.
    Expect("/proc/self/exe", kFindResource, "Call to FindResource Failed", "the test program");

    // A failure followed by a success leaves a clean record.
    Expect(Write("good.so", WithResource().Build()), 0, "", "good after failures");
}

TEST_F(LoadUpdateValidator, BuiltElfFiles)
{
    struct Case {
        const char* what;
        ElfSpec elf;
        std::int32_t code;
        const char* message;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, std::int32_t code, const char* message, auto change) {
        // Each case damages its own copy, so no change carries over to the next one.
        ElfSpec e = WithResource();
        change(e);
        cases.push_back({what, e, code, message});
    };
    const char* kLoadLibrary = "Call to LoadLibraryEx Failed";
    const char* kFind = "Call to FindResource Failed";
    add("64-bit little-endian", 0, "", [](ElfSpec&) {});
    add("32-bit big-endian", 0, "", [](ElfSpec& e) {
        e.wide = false;
        e.bigEndian = true;
    });
    add("32-bit little-endian", 0, "", [](ElfSpec& e) { e.wide = false; });
    add("extended section numbering", 0, "", [](ElfSpec& e) { e.extendedNumbering = true; });
    // The names differ in the last digit alone, so a comparison by prefix would wrongly succeed.
    add("no such section", kFindResource, kFind, [](ElfSpec& e) { e.sections[1].name = ".rcdata.111"; });
    // A table offset of 0 is how ELF says that there are no section headers. The file still counts
    // as a library, one in which nothing can be found.
    add("no section headers", kFindResource, kFind, [](ElfSpec& e) { e.shoff = 0; });
    // Shares its message with a section that is not found; the code is what tells the two apart.
    add("an empty section", kEmptyResource, kFind, [](ElfSpec& e) { e.sections[1].data.clear(); });
    add("a section without file bytes", kEmptyResource, kFind, [](ElfSpec& e) {
        // A NOBITS section takes up no room in the file whatever its size field says, so the 64
        // must not be read as 64 bytes of data.
        e.sections[1].type = 8;  // NOBITS
        e.sections[1].size = 64;
    });
    add("section bytes beyond the end", kLoadResource, "Call to LoadResource Failed",
        [](ElfSpec& e) { e.sections[1].size = 1 << 20; });
    add("section offset beyond the end", kLoadResource, "Call to LoadResource Failed",
        [](ElfSpec& e) { e.sections[1].offset = 0xFFFFFFFFFFFFFF00ull; });
    // Damage to the section table itself makes the whole file no library, while a bad range in the
    // resource's own header, as in the two cases above, is a load failure.
    add("section headers beyond the end", kInvalidInput, kLoadLibrary, [](ElfSpec& e) { e.shoff = 1 << 20; });
    // 60000 headers of 64 bytes would need 3840000 bytes after the table's start.
    add("too many section headers", kInvalidInput, kLoadLibrary, [](ElfSpec& e) { e.shnum = 60000; });
    // The file has four sections, so 3 is the highest valid index.
    add("name table index beyond the count", kInvalidInput, kLoadLibrary, [](ElfSpec& e) { e.shstrndx = 9; });
    // The name table is 29 bytes long, so offset 5000 lies far outside it.
    add("name outside the name table", kInvalidInput, kLoadLibrary,
        [](ElfSpec& e) { e.sections[1].nameOffset = 5000; });
    add("unknown ELF class", kInvalidInput, kLoadLibrary, [](ElfSpec& e) { e.elfClass = 3; });

    for (const Case& c : cases)
        Expect(Write("validator.so", c.elf.Build()), c.code, c.message, c.what);

    // Cut anywhere, the built file (its section headers at the end) is refused as a library.
    const Bytes good = WithResource().Build();
    // 3 bytes stop inside the magic number, 16 hold the ident alone, 63 miss the header by one
    // byte, and the last size cuts the final section header short.
    for (std::size_t size : {std::size_t(3), std::size_t(16), std::size_t(63), good.size() - 1})
        Expect(Write("cut.so", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size))), kInvalidInput,
               kLoadLibrary, "built file cut at " + std::to_string(size));
}

TEST(UpdateListValidatorConstructor, ATranslatorMadeWithAValidatorPath)
{
    nvmfix::ScratchDir dir;
    const auto testDef = dir.Path() / "TestDefinition.xml";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(testDef) << "<TestSuite/>";

    CPibTranslator withPath(LoadedLorvane());
    EXPECT_EQ(withPath.GetErrorRecord().m_Code, 0);
    // It has no XML document helper: the configuration members do nothing.
    EXPECT_EQ(withPath.ValidateTestDefFile(testDef.string()), 0);
    EXPECT_EQ(withPath.ParseConfigurationXml(testDef.string()), nullptr);
    COperationParameters params;
    EXPECT_EQ(withPath.CreateConfigurationXml(&params, (dir.Path() / "Configuration.xml").string()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Configuration.xml"));

    // The constructor has no result to return, so the error record is where a caller can see that
    // loading the validator failed.
    CPibTranslator badPath("");
    EXPECT_EQ(badPath.GetErrorRecord().m_Code, kInvalidInput) << "the result is ignored, the record kept";
}
