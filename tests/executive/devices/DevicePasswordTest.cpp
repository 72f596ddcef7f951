/*
 * Checks the passwords made from a line key and a MAC address, and the key file they depend on.
 * The first tests use fixed keys and hand-made byte blocks: 32-byte blocks are turned into letters
 * by DevicePasswordFromStream, which skips bytes that would favour some letters. The fixture tests
 * then put key files of several kinds into a temporary configuration folder and check what
 * LoadLineKey accepts, how it words its errors and what the key script leaves behind. Keys are
 * compared as raw bytes, while messages and script output are searched to show that the key does
 * not appear in them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Dyx/executive/devices/DevicePassword.h"
#include "common/runtime/DyxError.h"
#include "common/values/Hex.h"
#include "executive/MacDbTestSupport.h"
#include "platform/dialogs/MessageBox.h"

using namespace macdbtest;
namespace fs = std::filesystem;

namespace {

// The fixed test key: bytes 0, 1, …, 31.
CLineKey TestKey()
{
    CLineKey::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return CLineKey(bytes);
}

CMAC_ADDR Mac(const char* text) { return CMAC_ADDR(std::string_view(text)); }

// Field devices' DAKs come from these passwords: they must never change. Computed apart
// from the station's code, with an independent HMAC-SHA-256.
TEST(DevicePassword, GoldenPasswordsUnderTheTestKey)
{
    struct Golden {
        const char* m_Mac;
        const char* m_Password;
    };
    const Golden table[] = {
        {"00:00:00:00:00:00", "RMOS-WOVP-ILMA-LGOC"}, {"FF:FF:FF:FF:FF:FF", "XBQE-ZCDN-RHVJ-LSZA"},
        {"02:E3:D7:00:00:01", "WSTX-OHSK-CCRG-UJKO"}, {"02:E3:D7:00:00:02", "ISIU-YBVR-VSPU-YBUH"},
        {"02:E3:D7:00:00:03", "NSUM-IMSX-CDTT-DYPA"}, {"02:E3:D7:12:34:56", "MBFK-HHLS-WLPH-MMIY"},
        {"00:11:22:33:44:55", "AEBQ-IQGD-FSKW-RUSF"}, {"F0:DE:F1:A2:B3:C4", "OLCK-MIEO-HYAU-ZZCE"},
    };
    const CDevicePasswordGenerator generator(TestKey());
    for (const Golden& g : table) {
        // The output string starts with text in it because the call must replace the content, not
        // append to it.
        std::string out = "previous text";
        generator.GenerateDevicePassword(Mac(g.m_Mac), out);
        EXPECT_EQ(out, g.m_Password) << g.m_Mac;
        EXPECT_EQ(generator.GenerateDevicePassword(Mac(g.m_Mac)), g.m_Password) << "the same MAC, the same text";
    }

    // The MAC is one from the table, so the different password can only come from the key.
    CLineKey::Bytes other{};
    other.fill(0xA5);
    EXPECT_EQ(CDevicePasswordGenerator(CLineKey(other)).GenerateDevicePassword(Mac("02:E3:D7:00:00:01")),
              "ZBWQ-CCAE-AYQU-VAYI")
        << "another line's key gives other passwords";
}

TEST(DevicePassword, EveryPasswordHasTheFormAndAllLettersOccur)
{
    const CDevicePasswordGenerator generator(TestKey());
    // The fixed seed makes each run use the same MACs, so the counts below cannot pass one day and
    // fail the next.
    std::mt19937_64 random(14);
    std::set<std::string> seen;
    std::array<int, 26> letters{};
    constexpr int kMacs = 20000;
    for (int n = 0; n < kMacs; ++n) {
        std::uint64_t value = random();
        // A MAC takes six bytes, so two of the eight random ones go unused.
        CMAC_ADDR mac(reinterpret_cast<const std::uint8_t*>(&value));
        const std::string text = generator.GenerateDevicePassword(mac);
        // 16 letters in four groups and 3 hyphens between them make 19 characters, which puts the
        // hyphens at 4, 9 and 14.
        ASSERT_EQ(text.size(), 19u) << text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == 4 || i == 9 || i == 14) {
                ASSERT_EQ(text[i], '-') << text;
            } else {
                ASSERT_TRUE(text[i] >= 'A' && text[i] <= 'Z') << text;
                ++letters[static_cast<std::size_t>(text[i] - 'A')];
            }
        }
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMacs)) << "no two of these MACs share a password";
    // 320000 letters: about 12300 of each. A modulo-biased pick would give the first 22
    // letters about 12% more than the last four; the bounds are far from both.
    for (int count : letters) {
        // 256 is 9 times 26 plus 22, so a plain modulo would give each of the last four letters 9
        // chances in 256. That is about 11250 of 320000, below this bound.
        EXPECT_GT(count, 11500);
        EXPECT_LT(count, 13100);
    }
}

TEST(DevicePassword, LargeBytesAreSkippedAndTheStreamGoesOn)
{
    // Builds a block source that returns the listed bytes for block n and fills the rest with
    // 0xFF, a value that is skipped. Short lists and block numbers past the end therefore add no
    // letters of their own. The returned function keeps its own copy of the lists.
    auto blockOf = [](std::vector<std::vector<std::uint8_t>> blocks) {
        return [blocks](std::uint32_t n) {
            std::array<std::uint8_t, 32> b{};
            b.fill(0xFF);
            if (n < blocks.size())
                std::copy(blocks[n].begin(), blocks[n].end(), b.begin());
            return b;
        };
    };
    // 0 → A, 25 → Z, 26 → A, 233 → Z; 234 and 255 skipped.
    std::vector<std::uint8_t> first = {0, 234, 25, 255, 26, 233, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // A usable byte gives the letter at its value modulo 26, and 234, which is 9 times 26, is the
    // first value skipped. The first six bytes yield AZAZ and 1 to 12 yield B to M. That makes 16
    // letters, so 13 and 14 are left over.
    EXPECT_EQ(DevicePasswordFromStream(blockOf({first})), "AZAZ-BCDE-FGHI-JKLM");

    // 0xEA is 234, the lowest skipped value, so this block gives one letter only. The next block
    // is all filler, and the third supplies the other 15: 52 is twice 26 and gives A, 66 gives O.
    std::vector<std::uint8_t> fewLetters(32, 0xEA);
    fewLetters[3] = 51;  // Z
    std::vector<std::uint8_t> next = {52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66};
    EXPECT_EQ(DevicePasswordFromStream(blockOf({fewLetters, {}, next})), "ZABC-DEFG-HIJK-LMNO")
        << "a block without a usable byte is passed over";
}

TEST(DevicePassword, ThreadsAgree)
{
    const CDevicePasswordGenerator generator(TestKey());
    std::vector<CMAC_ADDR> macs;
    for (std::uint32_t i = 0; i < 500; ++i) {
        // The index is spread over two bytes because 500 does not fit in one; cutting it to 8 bits
        // would repeat MACs.
        const std::uint8_t bytes[6] = {0x02, 0xE3, 0xD7, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        macs.emplace_back(bytes);
    }
    std::vector<std::string> expected;
    for (const CMAC_ADDR& mac : macs)
        expected.push_back(generator.GenerateDevicePassword(mac));

    // Each thread appends only to its own list, so the lists need no lock and the generator is the
    // only object under test that they share.
    std::vector<std::vector<std::string>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < macs.size(); ++i)
                got[t].push_back(generator.GenerateDevicePassword(macs[(i + t * 77) % macs.size()]));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Thread t started t times 77 places into the list, so that the threads work on different MACs
    // at the same time. Its result i therefore belongs to MAC (i + t * 77) % 500; for thread 5 the
    // first one is 385.
    for (std::size_t t = 0; t < got.size(); ++t) {
        for (std::size_t i = 0; i < macs.size(); ++i)
            ASSERT_EQ(got[t][i], expected[(i + t * 77) % macs.size()]) << "thread " << t;
    }
}

// ---------------------------------------------------------------------------------------
// The key file

class LineKeyFile : public ::testing::Test {
protected:
    void WriteKey(const std::string& bytes, mode_t mode = 0600)
    {
        // The mode is set after writing, so it is exactly the one asked for, whatever the
        // process's umask.
        WriteFile(m_Key, bytes);
        ::chmod(m_Key.c_str(), mode);
    }
    // The message of the error LoadLineKey throws, or "" when it loads.
    static std::string LoadError(const fs::path& file)
    {
        // Only CDyxError is caught; another exception type goes on and fails the test. An empty
        // result means the key loaded, which no expected text in the table matches.
        try {
            LoadLineKey(file);
        } catch (const CDyxError& e) {
            EXPECT_EQ(e.m_Code, kErrLineKeyFile);
            return e.GetMessage();
        }
        return "";
    }

    // Members are built in the order they are declared. The key path needs the documents folder
    // and the scope needs the message boxes, so each must come after what it uses.
    TempDocuments m_Documents;
    std::shared_ptr<CRecordingMessageBoxes> m_Boxes = std::make_shared<CRecordingMessageBoxes>();
    CScopedMessageBoxes m_Scope{m_Boxes};
    fs::path m_Key = m_Documents.ConfigurationFolder() / kLineKeyFileName;
    // 31 readable characters and one control byte make the 32 a key needs. The readable part lets
    // a test search an error message for traces of the key.
    const std::string m_Secret = std::string("SECRET-KEY-BYTES-NEVER-IN-TEXT!") + '\x01';
};

TEST_F(LineKeyFile, LoadsTheThirtyTwoBytes)
{
    WriteKey(m_Secret);
    ASSERT_EQ(m_Secret.size(), kLineKeySize);
    const CLineKey key = LoadLineKey();
    EXPECT_EQ(std::string(key.bytes().begin(), key.bytes().end()), m_Secret);
    // LoadLineKey was called without a path, so this confirms that it looks in the same place the
    // fixture wrote to.
    EXPECT_EQ(LineKeyPath(), m_Key);
    EXPECT_EQ(CDevicePasswordGenerator::FromConfigurationFolder().GenerateDevicePassword(Mac("02:E3:D7:00:00:01")),
              CDevicePasswordGenerator(key).GenerateDevicePassword(Mac("02:E3:D7:00:00:01")));
}

TEST_F(LineKeyFile, AnUnusableFileIsAClearErrorNamingItAndTheStep)
{
    struct Case {
        const char* m_Name;
        std::function<void()> m_Prepare;
        const char* m_What;
    };
    // A trailing newline counts as a byte: 33 is refused and not trimmed. The wrong modes come
    // with a key of the right length, and the folder has a private mode, so each case has just one
    // thing to complain about.
    const Case cases[] = {
        {"missing", [] {}, "is missing"},
        {"empty", [&] { WriteKey(""); }, "holds 0 bytes instead of 32"},
        {"short", [&] { WriteKey(m_Secret.substr(1)); }, "holds 31 bytes instead of 32"},
        {"long", [&] { WriteKey(m_Secret + "\n"); }, "holds 33 bytes instead of 32"},
        {"readable by others", [&] { WriteKey(m_Secret, 0644); }, "can be read by other users"},
        {"readable by the group", [&] { WriteKey(m_Secret, 0640); }, "can be read by other users"},
        {"a folder", [&] { fs::create_directory(m_Key); ::chmod(m_Key.c_str(), 0700); }, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::error_code ec;
        // Each case starts with nothing at the key's path. The error code version is used because
        // a missing file is normal here, as in the first round.
        fs::remove(m_Key, ec);
        c.m_Prepare();
        const std::string message = LoadError(m_Key);
        EXPECT_NE(message.find(m_Key.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.m_What), std::string::npos) << message;
        EXPECT_NE(message.find("scripts/new-line-key.sh"), std::string::npos) << message;
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << "the key is never shown";
        // The generator's factory must pass the error on and not carry on with some other key.
        EXPECT_THROW(CDevicePasswordGenerator::FromConfigurationFolder(), CDyxError);
    }
    EXPECT_FALSE(fs::is_regular_file(m_Key)) << "no key is ever made by the station";
}

TEST_F(LineKeyFile, NoConfigurationFolderIsAClearError)
{
    ::setenv("DYX_DOCUMENTS", (m_Documents / "absent").c_str(), 1);
    try {
        LoadLineKey();
        // Without this a successful load would skip the catch block and the test would pass with
        // nothing checked.
        FAIL() << "a key was loaded";
    } catch (const CDyxError& e) {
        EXPECT_NE(e.GetMessage().find(kLineKeyFileName), std::string::npos) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find("scripts/new-line-key.sh"), std::string::npos) << e.GetMessage();
    }
}

TEST_F(LineKeyFile, TheScriptMakesAPrivateKeyOnceAndNeverOverwritesIt)
{
    const std::string script = std::string(DYX_SOURCE_DIR) + "/scripts/new-line-key.sh";
    const std::string output = m_Documents / "script.out";
    // The quotes keep paths with spaces whole. Both output streams go to one file, which each run
    // starts afresh, so after the second run it holds only that run's message.
    const std::string run = "bash '" + script + "' > '" + output + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << ReadFile(output);

    struct stat s {};
    ASSERT_EQ(::stat(m_Key.c_str(), &s), 0);
    // The mask drops the file type and keeps the permission and special bits, so only a plain 0600
    // matches.
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    const std::string made = ReadFile(m_Key);
    ASSERT_EQ(made.size(), kLineKeySize);
    EXPECT_EQ(ReadFile(output).find(BytesToHex(reinterpret_cast<const unsigned char*>(made.data()), 32)),
              std::string::npos);
    // The script and the station must agree on folder, name, size and mode, and loading the new
    // file tests all of these at once.
    EXPECT_NO_THROW(LoadLineKey());

    EXPECT_NE(std::system(run.c_str()), 0) << "a second run refuses";
    EXPECT_NE(ReadFile(output).find(m_Key.string()), std::string::npos) << ReadFile(output);
    EXPECT_EQ(ReadFile(m_Key), made) << "the key is unchanged";
    std::size_t files = 0;
    // The script's output was sent to the documents folder, not to the key's folder, so the key
    // should be the only entry counted.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_Key.parent_path()))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

}  // namespace
