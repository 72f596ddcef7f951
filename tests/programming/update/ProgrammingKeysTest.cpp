// The programming keys file: defaults, good files, malformed lines named, a file others can
// read refused, and no key value in any error.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/config/ProgrammingKeys.h"

namespace {

using Key16 = std::array<std::uint8_t, 16>;

// Takes two hex digits per byte: byte i comes from characters 2i and 2i+1, so "5c31..." starts
// with 0x5C, 0x31. Either letter case works. A string of 30 digits or fewer throws from std::stoi
// or substr instead of giving a key padded with zeros.
Key16 KeyOf(const std::string& hex)
{
    Key16 k{};
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return k;
}

// The expected defaults are written out here, not taken from DefaultProgrammingKeys(), so a change
// to the built-in keys fails the tests.
const Key16 kFallbackDefault = KeyOf("5c31e8d04a6f92b7c3d15e08f6a2b94d");
const Key16 kDakDefault = KeyOf("a7c419e2d6b08f53e1942ac6073db5e8");
// kA has upper-case hex digits and kB lower-case ones, so the good files cover both spellings.
const std::string kA = "00112233445566778899AABBCCDDEEFF";
const std::string kB = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

class ProgrammingKeysFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/dyx-progkeys-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_Dir = folder;
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failed cleanup here and does not throw out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
    std::filesystem::path Write(const std::string& text, mode_t mode = 0600)
    {
        const auto file = m_Dir / "ProgrammingKeys.txt";
        // The old file goes first because an earlier call may have left it with mode 0400, which
        // an ordinary user cannot open for writing.
        std::filesystem::remove(file);
        // The stream is a temporary, so the text is flushed and the file closed before the mode is
        // set. Binary mode keeps the CRLF cases byte for byte.
        std::ofstream(file, std::ios::binary) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }
    std::filesystem::path m_Dir;
};

TEST_F(ProgrammingKeysFile, UsableFilesAndTheirKeys)
{
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        Key16 fallback;
        Key16 dak;
    };
    // A key that the file does not give keeps its default, so each row states both expected keys.
    // Order of the lines, blank lines, CRLF and spaces around the name or value make no
    // difference.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, kFallbackDefault, kDakDefault},
        {"empty file", "", kFallbackDefault, kDakDefault},
        {"both keys", "FallbackAccessKey=" + kA + "\nDefaultDak=" + kB + "\n", KeyOf(kA), KeyOf(kB)},
        {"CRLF, blank lines, no final newline", "\r\nDefaultDak=" + kB + "\r\n\r\nFallbackAccessKey=" + kA,
         KeyOf(kA), KeyOf(kB)},
        {"fallback only", "FallbackAccessKey=" + kB + "\n", KeyOf(kB), kDakDefault},
        {"DAK only", "DefaultDak = " + kA + " \n", kFallbackDefault, KeyOf(kA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path file = m_Dir / "ProgrammingKeys.txt";
        if (c.text)
            file = Write(*c.text);
        else
            std::filesystem::remove(file);
        const ProgrammingKeysResult r = LoadProgrammingKeys(file);
        ASSERT_TRUE(r) << r.error;
        EXPECT_EQ(r.keys->fallbackAccessKey.Bytes(), c.fallback);
        EXPECT_EQ(r.keys->defaultDak.Bytes(), c.dak);
    }
    // Checked apart from the loader, so that the built-in keys and the loader's fallback values
    // cannot drift apart.
    EXPECT_EQ(DefaultProgrammingKeys().fallbackAccessKey.Bytes(), kFallbackDefault);
    EXPECT_EQ(DefaultProgrammingKeys().defaultDak.Bytes(), kDakDefault);
}

TEST_F(ProgrammingKeysFile, MalformedLinesAreNamedWithoutTheirValues)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // a part of the error text
    };
    const std::vector<Case> cases = {
        {"short value", "FallbackAccessKey=" + kA.substr(0, 30) + "\n",
         "line 1: FallbackAccessKey must be 32 hex digits"},
        {"long value", "DefaultDak=" + kA + "00\n", "line 1: DefaultDak must be 32 hex digits"},
        {"not hex", "DefaultDak=" + kA + "\nFallbackAccessKey=" + kB.substr(0, 31) + "g\n",
         "line 2: FallbackAccessKey must be 32 hex digits"},
        {"empty value", "\n\nDefaultDak=\n", "line 3: DefaultDak must be 32 hex digits"},
        {"unknown name", "NetworkKey=" + kA + "\n", "line 1 names no known key"},
        {"name in another case", "fallbackaccesskey=" + kA + "\n", "line 1 names no known key"},
        {"no equals sign", kA + "\n", "line 1 is not of the form"},
        {"given twice", "DefaultDak=" + kA + "\nDefaultDak=" + kB + "\n", "line 2: DefaultDak is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = Write(c.text);
        const ProgrammingKeysResult r = LoadProgrammingKeys(file);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(file.string()), std::string::npos) << r.error;
        // Searching for the shortened values also catches a longer one: the first 30 digits of kA
        // are part of kA and of kA with "00" after it.
        for (const std::string& value : {kA, kB, kA.substr(0, 30), kB.substr(0, 31)})
            EXPECT_EQ(r.error.find(value), std::string::npos) << r.error;
    }
}

TEST_F(ProgrammingKeysFile, FileOthersCanReadOrOfAnotherKindIsRefused)
{
    const std::string good = "FallbackAccessKey=" + kA + "\n";
    // Each mode adds a read bit for the group, for others or for both to 0600, so one such bit is
    // enough for a refusal.
    for (const mode_t mode : {0640, 0604, 0644}) {
        SCOPED_TRACE(mode);
        const ProgrammingKeysResult r = LoadProgrammingKeys(Write(good, mode));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error.find("mode 0600"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(LoadProgrammingKeys(Write(good, 0400)));

    const auto folder = m_Dir / "folder";
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(LoadProgrammingKeys(folder));

    // A file far larger than two key lines is not this file.
    const ProgrammingKeysResult big = LoadProgrammingKeys(Write(std::string(5000, '\n')));
    // Blank lines are accepted in a small file, so 5000 newlines can only be refused for their
    // size, which the error has to state.
    ASSERT_FALSE(big);
    EXPECT_NE(big.error.find("5000 bytes"), std::string::npos) << big.error;
}

TEST_F(ProgrammingKeysFile, ConfigurationFolderFileIsTheOneRead)
{
    const char* old = std::getenv("DYX_DOCUMENTS");
    // The value is copied because the setenv below may make the pointer from getenv invalid.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DYX_DOCUMENTS", m_Dir.c_str(), 1);

    const ProgrammingKeysResult none = LoadProgrammingKeys();
    ASSERT_TRUE(none) << none.error;
    EXPECT_EQ(none.keys->fallbackAccessKey.Bytes(), kFallbackDefault);

    const auto file = std::filesystem::path(ProgrammingKeysPath());
    EXPECT_EQ(file, m_Dir / "Varrow Kelmin/Dyx/Configuration Files/ProgrammingKeys.txt");
    // The test makes no folders itself, so this write depends on the calls above having created
    // the configuration folder.
    std::ofstream(file) << "DefaultDak=" << kB << "\n";
    ::chmod(file.c_str(), 0600);
    const ProgrammingKeysResult r = LoadProgrammingKeys();
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.keys->defaultDak.Bytes(), KeyOf(kB));
    EXPECT_EQ(r.keys->fallbackAccessKey.Bytes(), kFallbackDefault);

    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (saved)
        ::setenv("DYX_DOCUMENTS", saved->c_str(), 1);
    else
        ::unsetenv("DYX_DOCUMENTS");
}

}  // namespace
