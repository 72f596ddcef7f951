// TR-069 personalisation: the ACS fields put into a bound PIB, the feed file and its MD5 file
// byte for byte, their names, modes and the failures that must stop a road, and the token
// search over feed-file lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Md5.h"
#include "common/images/Pib.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/system/Clock.h"
#include "platform/system/Guid.h"
#include "support/builders/PibBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/files/ReadOnlyFolder.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

// 3 April 2013, 14:05:09 (UTC, the zone the tests run in).
const platform::SystemTime kNow = sys_days{year{2013} / 4 / 3} + hours(14) + minutes(5) + seconds(9);
// Given in lower case; the module writes it in upper case. Its first six digits also form the
// front of a generated ACS user name: 02E3D7-02E3D7123456.
const CMAC_ADDR kMac("02e3d7123456");
// kNow written as year, month, day, hour, minute and second without separators: 2013 04 03 14 05
// 09. It is the part of the file names after the underscore.
constexpr const char* kStamp = "20130403140509";
constexpr const char* kVersion = "ZEV2180-MAC-5-2-5212-1234";  // 25 characters

// TZ belongs to the whole process, so it must be put back for the tests that follow. tzset has to
// run after each change for the C library to take the new value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The text is copied because the setenv below may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ"))
            m_Old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_Old)
            ::setenv("TZ", m_Old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, in which case the destructor removes it again instead of
    // leaving it set to an empty text.
    std::optional<std::string> m_Old;
};

struct Tr069Exec : FakeProgrammingPorts {
    // With a name set, a call with writeFeed 1 writes files by default. Tests that want no file or
    // a refusal change the name.
    Tr069Exec() { settings.AcsManufacturingFileName = "AcsFeed"; }
    CPibTranslator* get_Translator() const override { return translator.get(); }
    std::int32_t get_DutDeviceId() const override { return deviceId; }
    // The detail texts of the detail lines (type 205), which the form shows.
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t) override
    {
        if (type == NotificationType::ErrorDetail)
            details.push_back(record.GetDetail());
    }

    std::unique_ptr<CPibTranslator> translator = std::make_unique<CPibTranslator>();
    // Selects how the version is rewritten into the model. With 0 the version is cut and its
    // unsafe characters replaced, nothing more.
    std::int32_t deviceId = 0;
    // Kept in the order posted: for a failure, the reason first and then the setting, folder or
    // file it concerns. Tests clear it before the call they look at.
    std::vector<std::string> details;
};

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes as they are on disk, since the tests compare whole files. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    // The mask drops the file type and keeps the permission and special bits. A failed stat gives
    // 0, which matches none of the modes the tests expect.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLowerHex(const std::string& text)
{
    // True for an empty text as well, so callers check the length themselves.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A PIB with TR-069 on (or off) and the given ACS user name and password.
Bytes Image(const std::string& user, const std::string& password, bool enabled = true)
{
    const std::size_t b = pibfix::Tr069Base(5);
    pibfix::PibBuilder builder(5, 3);
    builder.Rich().U8(b, enabled ? 1 : 0);
    // Clears both 257-byte fields, the second starting where the first ends (260 + 257 = 517).
    // This way "" really gives an empty field, which is what sets a flag when the image serves as
    // a package.
    builder.Put(b + 260, Bytes(257, 0)).Put(b + 517, Bytes(257, 0));
    builder.Text(b + 260, user).Text(b + 517, password);
    return builder.Build();
}

// Gives each test its own documents folder, a fixed time zone, a known file mask and a fake clock,
// so names, modes and stamps can be compared exactly. The variable, the mask and the zone are
// process-wide and are put back afterwards.
class Tr069 : public ::testing::Test {
protected:
    Tr069()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "dyx-tr069-XXXXXX").string();
        // The fatal gtest assertions cannot be used in a constructor, so a failure here throws.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Docs = pattern;
        ::setenv("DYX_DOCUMENTS", m_Docs.c_str(), 1);
        // Only the path where the module is expected to write. The folder is not made here, so its
        // presence later shows that the module made it.
        m_Feed = m_Docs / "Varrow Kelmin" / "Dyx" / "Feed Files";
        // Under 022 a folder asked for with 0777 would become 0755 and a file asked for with 0666
        // would become 0644. The owner-only modes expected below therefore cannot come from the
        // mask.
        m_OldMask = ::umask(022);
    }
    ~Tr069() override
    {
        // Done in the body, while the translator and the PIB are both still alive.
        Unbind();
        ::umask(m_OldMask);
        std::error_code ec;
        // The error_code form does not throw, which matters in a destructor.
        fs::remove_all(m_Docs, ec);
        ::unsetenv("DYX_DOCUMENTS");
    }

    // Binds a PIB of these ACS texts as the DUT's; the module's flags come from a package
    // PIB of the given texts, as a firmware update takes them.
    void* Bind(const Bytes& image)
    {
        // The old handle must go before m_Pib is replaced, because it refers to the PIB that the
        // assignment destroys.
        Unbind();
        m_Image = image;
        m_Pib = std::make_unique<CPib>(pibfix::MakePib(m_Image));
        m_Handle = m_Exec.translator->BindPib(*m_Pib);
        return m_Handle;
    }
    void Unbind()
    {
        // The handle is set to null below, so Unbind can be called repeatedly: by Bind before each
        // new image and by the destructor at the end.
        if (m_Handle)
            m_Exec.translator->UnbindPib(m_Handle);
        m_Handle = nullptr;
    }
    void TakeFlags(const std::string& packageUser, const std::string& packagePassword)
    {
        Bytes package = Image(packageUser, packagePassword);
        CPib pib = pibfix::MakePib(package);
        void* h = m_Exec.translator->BindPib(pib);
        ASSERT_NE(h, nullptr);
        // The flags stay in the module after the package is unbound, so a later Bind of the DUT's
        // image does not change them. An empty package text sets its flag to 1: the user name is
        // then made from the MAC, or the password is newly generated.
        m_Module.TakeTr069Flags(h);
        m_Exec.translator->UnbindPib(h);
    }
    // Reads a field back through the library from the bound PIB. A failed read or a missing text
    // returns a marker in angle brackets, which shows up in the message of a failed comparison.
    std::string Field(bool user)
    {
        const char* text = nullptr;
        if ((user ? m_Exec.translator->GetACSUserName(m_Handle, &text) : m_Exec.translator->GetACSPassword(m_Handle, &text)) != 0)
            return "<unreadable>";
        return text ? text : "<none>";
    }
    // Every name in the feed folder (none when it does not exist).
    std::set<std::string> FeedNames() const
    {
        std::set<std::string> names;
        std::error_code ec;
        // directory_iterator throws on a path that is no folder. Checking first also makes the set
        // empty when a plain file stands in the folder's place, as some failure tests arrange.
        if (!fs::is_directory(m_Feed, ec))
            return names;
        for (const auto& entry : fs::directory_iterator(m_Feed))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Gives for instance AcsFeed_20130403140509. The setting is read at the call, so a test must
    // change the name before it asks for the stem.
    std::string Stem(const char* stamp = kStamp) const { return m_Exec.settings.AcsManufacturingFileName + "_" + stamp; }

    // POSIX form of a zone named UTC with offset 0, which needs no zone database. Declared first,
    // so it holds before the module is built.
    ScopedTimeZone m_Zone{"UTC0"};
    CScopedMessageBoxes m_Boxes{std::make_shared<CRecordingMessageBoxes>()};
    fs::path m_Docs;
    fs::path m_Feed;
    mode_t m_OldMask = 022;
    Tr069Exec m_Exec;
    // A wait moves this clock on instead of taking real time, and the length of the wait can be
    // read afterwards.
    testclock::FakeClock m_Clock{{.systemStart = kNow}};
    // Declared after the ports and the clock it is built from, so it is destroyed before them.
    CProgrammingModule m_Module{m_Exec.Ports(), m_Clock};
    Bytes m_Image;
    std::unique_ptr<CPib> m_Pib;
    void* m_Handle = nullptr;
};

TEST_F(Tr069, FlagsChooseTheAcsFieldsAndTheFeedLineCarriesThePassword)
{
    struct Case {
        std::string packageUser, packagePassword;
        std::uint32_t userFlag, passwordFlag;
    };
    // All four combinations of an empty and a filled package text. A flag of 1 replaces the DUT's
    // own field; a flag of 0 leaves dut-user or dut-secret in place.
    const Case cases[] = {
        {"", "", 1, 1},
        {"", "pkg-pass", 1, 0},
        {"pkg-user", "", 0, 1},
        {"pkg-user", "pkg-pass", 0, 0},
    };
    std::set<std::string> passwords;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packageUser + "/" + c.packagePassword);
        // The clock stands still between the rows, so each row would meet the files of the one
        // before under the same stamp and have to wait for the next second. Removing the folder
        // frees the name.
        fs::remove_all(m_Feed);
        TakeFlags(c.packageUser, c.packagePassword);
        EXPECT_EQ(m_Module.GetAcsUserNameFromMac(), c.userFlag);
        EXPECT_EQ(m_Module.GetNewAcsPassword(), c.passwordFlag);

        ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
        ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
        EXPECT_EQ(Field(true), c.userFlag ? "02E3D7-02E3D7123456" : "dut-user");
        const std::string password = Field(false);
        if (c.passwordFlag) {
            EXPECT_EQ(password.size(), 16u);
            EXPECT_TRUE(IsLowerHex(password)) << password;
            // Rows one and three generate a password. A set drops duplicates, so the size of 2
            // checked at the end proves that the two differ.
            passwords.insert(password);
        } else {
            EXPECT_EQ(password, "dut-secret");
        }

        const std::string feedName = Stem() + ".txt";
        ASSERT_EQ(FeedNames(), (std::set<std::string>{feedName, Stem() + ".md5"}));
        const std::string line = ReadFile(m_Feed / feedName);
        // MAC, model, password, 1.0, the same password again and six zeros, separated by bars and
        // without a line end. The password is the one just read back from the PIB, so the file and
        // the DUT must agree.
        EXPECT_EQ(line, "02E3D7123456|ZEV2180-MAC-5-2-5212|" + password + "|1.0|" + password + "|000000");
        const std::string md5 = ReadFile(m_Feed / (Stem() + ".md5"));
        // The digest, two spaces and the bare file name, the layout md5sum reads. The name carries
        // no folder, so a check has to run inside the feed folder.
        EXPECT_EQ(md5, CMd5::HexDigestOf({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}) + "  " +
                           feedName);
        // Nothing reported, so the password is nowhere in the record.
        EXPECT_TRUE(m_Module.GetStatus().Succeeded());
    }
    // Two new passwords, each its own.
    EXPECT_EQ(passwords.size(), 2u);
    // Pins the length the model cut depends on: 25 characters cut to 20 lose "-1234".
    EXPECT_EQ(std::string(kVersion).size(), 25u);
}

TEST_F(Tr069, Tr069OffOrNoNameWritesNoFile)
{
    // Both flags are set, so a call that overlooked the TR-069 switch would change both fields and
    // the comparison of the whole image would show it.
    TakeFlags("", "");
    ASSERT_NE(Bind(Image("dut-user", "dut-secret", false)), nullptr);
    const Bytes before = pibfix::ImageOf(*m_Pib);
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    EXPECT_EQ(pibfix::ImageOf(*m_Pib), before);
    EXPECT_TRUE(FeedNames().empty());

    // No name: the fields are still set, no file.
    m_Exec.settings.AcsManufacturingFileName.clear();
    // A fresh image puts dut-user and dut-secret back, so the values read below come from this
    // call and not from an earlier one.
    ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    EXPECT_EQ(Field(true), "02E3D7-02E3D7123456");
    EXPECT_NE(Field(false), "dut-secret");
    EXPECT_TRUE(FeedNames().empty());

    // writeFeed 0: fields, no file.
    m_Exec.settings.AcsManufacturingFileName = "AcsFeed";
    ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 0), 0);
    EXPECT_EQ(Field(true), "02E3D7-02E3D7123456");
    EXPECT_TRUE(FeedNames().empty());
}

TEST_F(Tr069, NameSettingThatIsNoPlainFileNameIsRefused)
{
    // Path separators, two dots in a row anywhere in the name, and control characters. The
    // explicit length 5 keeps the NUL and the x behind it; without it the text would end at "nul".
    const std::string bad[] = {"a/b", "/abs", "a\\b", "..", "x..y", "a\nb", "a\rb", "tab\there",
                               std::string("nul\0x", 5), "del\x7f"};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        m_Exec.settings.AcsManufacturingFileName = name;
        ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
        EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), -1);
        const CStatus status = m_Module.GetStatus();
        EXPECT_FALSE(status.Succeeded());
        // The message names the setting, so the operator can tell which value to correct.
        EXPECT_NE(status.GetMessage().find("ACSDeviceManufacturingFileName"), std::string::npos);
        EXPECT_TRUE(FeedNames().empty());
        std::error_code ec;
        EXPECT_FALSE(fs::exists(m_Docs / "Varrow Kelmin" / "Dyx" / "a", ec));
    }
    // Dots, spaces and other characters in a plain name are kept.
    m_Exec.settings.AcsManufacturingFileName = "Acs Feed.v2-x";
    ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    EXPECT_EQ(FeedNames(), (std::set<std::string>{Stem() + ".txt", Stem() + ".md5"}));
}

TEST_F(Tr069, ModelIsTheChipNamedVersionCutTo20AndMadeSafeForTheLine)
{
    struct Case {
        std::int32_t deviceId;
        std::string version;
        std::string model;  // empty: refused
    };
    // Id 3 puts a 4 in fifth place: ZEV20 becomes ZEV24. Id 4 replaces the first three characters
    // by PX-. Id 5 does that too, keeps the fourth and writes 405 over the next three:
    // ZE7400-MAC-7 becomes PX-4405MAC-7. Bars and control characters turn into underscores. The
    // literal ending in \x7f is split because the F after it would otherwise be read as part of
    // the escape.
    const Case cases[] = {
        {0, kVersion, "ZEV2180-MAC-5-2-5212"},
        {0, "v1", "v1"},
        {0, "", ""},
        {3, "ZEV2000-MAC-4", "ZEV2400-MAC-4"},
        {3, "ZEV20", "ZEV24"},
        {4, "ZEV3500-MAC-5-2-5212-1234", "PX-3500-MAC-5-2-5212"},
        {5, "ZE7400-MAC-7", "PX-4405MAC-7"},
        {0, "A|B\rC\nD\tE\x7f" "F", "A_B_C_D_E_F"},
        {5, "AR7|00\n", "PX-_405"},
    };
    // Both texts are filled, so the flags are 0 and the password stays dut-secret. The whole line
    // can then be written out in advance.
    TakeFlags("pkg-user", "pkg-pass");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        fs::remove_all(m_Feed);
        m_Exec.deviceId = c.deviceId;
        ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
        ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, c.version.c_str(), 1), 0);
        // The empty version with id 0 also passes here: its model field is empty and the line
        // begins 02E3D7123456||dut-secret.
        EXPECT_EQ(ReadFile(m_Feed / (Stem() + ".txt")),
                  "02E3D7123456|" + c.model + "|dut-secret|1.0|dut-secret|000000");
    }
    // Too short for the rule of ids 3, 4 and 5: -1 and no file, the record says why.
    const std::pair<std::int32_t, const char*> shortOnes[] = {{3, "ZEV2"}, {4, "ZEV218"}, {5, "ZE"}};
    // ZEV2 is one character short of ZEV20, which id 3 accepts above. With ids 4 and 5 the texts
    // are likewise too short for the characters to be replaced.
    for (const auto& [id, version] : shortOnes) {
        SCOPED_TRACE(version);
        fs::remove_all(m_Feed);
        m_Exec.deviceId = id;
        ASSERT_NE(Bind(Image("dut-user", "dut-secret")), nullptr);
        EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, version, 1), -1);
        EXPECT_TRUE(FeedNames().empty());
        EXPECT_FALSE(m_Module.GetStatus().GetMessage().empty());
    }
    // A null version is refused, unlike the empty text that passes with id 0.
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, nullptr, 1), -1);
}

TEST_F(Tr069, Md5sumAcceptsTheMd5FileInItsFolder)
{
    TakeFlags("", "");
    ASSERT_NE(Bind(Image("", "")), nullptr);
    ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    // Quoted because the folder's path contains spaces. The MD5 file holds a bare name, hence the
    // cd. With --strict a badly formed line fails as well, and --status leaves only the exit code.
    const std::string command = "cd '" + m_Feed.string() + "' && md5sum --status --strict -c '" + Stem() + ".md5'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // And refuses it once the feed file changed.
    {
        std::ofstream out(m_Feed / (Stem() + ".txt"), std::ios::app | std::ios::binary);
        out << "x";
    }
    // The appended byte changes the digest, so md5sum and with it the shell end with a non-zero
    // code.
    EXPECT_NE(std::system(command.c_str()), 0);
}

TEST_F(Tr069, TwoCallsInOneSecondMakeTwoFiles)
{
    TakeFlags("", "");
    ASSERT_NE(Bind(Image("", "")), nullptr);
    // Starts the first call a quarter into the second, at 14:05:09.250. The second call then has
    // 750 ms to wait until 14:05:10, the figure checked below.
    m_Clock.Advance(milliseconds(250));
    ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    const std::string first = ReadFile(m_Feed / (Stem() + ".txt"));
    ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, CMAC_ADDR("02e3d7123457"), kVersion, 1), 0);
    const std::string next = "20130403140510";
    EXPECT_EQ(FeedNames(), (std::set<std::string>{Stem() + ".txt", Stem() + ".md5", Stem(next.c_str()) + ".txt",
                                                  Stem(next.c_str()) + ".md5"}));
    // The first DUT's file is kept; the second waited for the next second on the clock.
    EXPECT_EQ(ReadFile(m_Feed / (Stem() + ".txt")), first);
    // Twelve MAC digits and the bar make 13 characters, enough to show that this file belongs to
    // the second DUT.
    EXPECT_EQ(ReadFile(m_Feed / (Stem(next.c_str()) + ".txt")).substr(0, 13), "02E3D7123457|");
    EXPECT_EQ(m_Clock.Slept(), milliseconds(750));

    // A leftover MD5 file alone also holds its name.
    fs::remove(m_Feed / (Stem() + ".txt"));
    // Puts the clock back from 14:05:10 to 14:05:09. Second 09 is held by the leftover MD5 file
    // and second 10 by the other DUT's pair, so the call moves on to 11.
    m_Clock.Advance(-duration_cast<platform::Duration>(milliseconds(1000)));
    ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    EXPECT_FALSE(fs::exists(m_Feed / (Stem() + ".txt")));
    EXPECT_TRUE(fs::exists(m_Feed / (Stem("20130403140511") + ".txt")));
}

TEST_F(Tr069, FilesAndFolderAreOwnerOnly)
{
    TakeFlags("", "");
    ASSERT_NE(Bind(Image("", "")), nullptr);
    ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    EXPECT_EQ(ModeOf(m_Feed), 0700u);
    EXPECT_EQ(ModeOf(m_Feed / (Stem() + ".txt")), 0600u);
    EXPECT_EQ(ModeOf(m_Feed / (Stem() + ".md5")), 0600u);

    // A folder made wider by someone else is narrowed before a password goes into it.
    fs::permissions(m_Feed, fs::perms(0755));
    // Moves to a stamp that is still free, so the call need not wait for one.
    m_Clock.Advance(seconds(1));
    ASSERT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), 0);
    EXPECT_EQ(ModeOf(m_Feed), 0700u);
}

// A file where the folder should be, or a file-size limit: -1, no file left behind, and the
// record names no password.
TEST_F(Tr069, WriteFailuresStopTheRoadAndLeaveNoFile)
{
    TakeFlags("", "");
    ASSERT_NE(Bind(Image("", "")), nullptr);
    // Makes the parents only, so that a plain file can take the folder's own name.
    fs::create_directories(m_Feed.parent_path());
    { std::ofstream(m_Feed) << "in the way"; }
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), -1);
    EXPECT_EQ(ReadFile(m_Feed), "in the way");
    // The new password is already in the PIB although the write failed: the fields are set before
    // the file is written. That makes it the text to search for in the record.
    const std::string password = Field(false);
    EXPECT_EQ(m_Module.GetStatus().GetMessage().find(password), std::string::npos);
    EXPECT_NE(m_Module.GetStatus().GetMessage().find("Feed Files"), std::string::npos);
    fs::remove(m_Feed);

    // A size limit under the feed line, then one that lets the line through but not the MD5
    // file (a long name makes that file the longer one).
    m_Exec.settings.AcsManufacturingFileName = std::string(60, 'n');
    // The default action of SIGXFSZ ends the process. Ignored, the write over the limit fails with
    // an error the module can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With a 16-character password and model v1 the line has 60 bytes. The MD5 file has 32 for the
    // digest, 2 spaces and a 79-character name, 113 in all. So 10 stops the line, while 70 lets it
    // through and stops the MD5 file.
    for (rlim_t limit : {rlim_t{10}, rlim_t{70}}) {
        SCOPED_TRACE(limit);
        rlimit small = old;
        // Only the soft limit is lowered. The hard one stays, so the old value can be set again
        // without special rights.
        small.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and the limit lifted before anything is checked, because the limit
        // would also apply to output the test program writes to a file.
        const std::int32_t result = m_Module.PersonalizeTr069(m_Handle, kMac, "v1", 1);
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(result, -1);
        // At limit 70 the feed file was already complete when the MD5 file failed, so an empty
        // folder means the module took the feed file away again.
        EXPECT_TRUE(FeedNames().empty()) << *FeedNames().begin();
        const std::string message = m_Module.GetStatus().GetMessage();
        EXPECT_EQ(message.find(Field(false)), std::string::npos);
        EXPECT_NE(message.find(limit == 10 ? "Feed File cannot" : "MD5 File cannot"), std::string::npos) << message;
    }
    std::signal(SIGXFSZ, oldHandler);

    // Nothing in the way: written.
    EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, "v1", 1), 0);
    EXPECT_EQ(FeedNames().size(), 2u);
}

// Each failure says why on a detail line and, on the next, what it concerns: the setting, the
// folder or the file; the record holds the same reason.
TEST_F(Tr069, EachFailureIsPostedWithItsReasonAndFile)
{
    TakeFlags("", "");
    ASSERT_NE(Bind(Image("", "")), nullptr);
    const std::string folder = m_Feed.string();
    struct Case {
        const char* m_Name;
        std::string m_FileName;
        // Runs after the folder was removed and the setting changed, so each case starts from a
        // clean place and spoils only what it needs.
        std::function<void()> m_Spoil;
        std::string m_Reason;
        std::string m_Where;
    };
    // 215 characters are one more than the limit of 214. The setting's name, the colon and space
    // and the three dots make 35 characters, so a detail line of 99 has room for the last 64 of
    // the name.
    const Case cases[] = {
        {"a name with a folder in it", "../AcsFeed", [] {},
         "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name",
         "ACSDeviceManufacturingFileName: ../AcsFeed"},
        {"a name no file system holds", std::string(215, 'n'), [] {},
         "Invalid Setting: ACSDeviceManufacturingFileName is Longer than 214 Characters",
         "ACSDeviceManufacturingFileName: ..." + std::string(99 - 35, 'n')},
        {"the folder replaced by a file", "AcsFeed",
         [&] {
             fs::create_directories(m_Feed.parent_path());
             std::ofstream(m_Feed) << "in the way";
         },
         "TR-069: The Feed Files Folder cannot be Used: Not a directory", "Feed Files: " + folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::error_code ec;
        fs::remove_all(m_Feed, ec);
        m_Exec.settings.AcsManufacturingFileName = c.m_FileName;
        // Cleared so that the comparison sees exactly the two lines of this call.
        m_Exec.details.clear();
        c.m_Spoil();
        EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), -1);
        EXPECT_EQ(m_Module.GetStatus().GetMessage(), c.m_Reason);
        EXPECT_EQ(m_Exec.details, (std::vector<std::string>{c.m_Reason, c.m_Where}));
        EXPECT_TRUE(FeedNames().empty());
    }

    // A folder the station may not write to.
    fs::remove(m_Feed);
    m_Exec.settings.AcsManufacturingFileName = "AcsFeed";
    fs::create_directories(m_Feed);
    // The folder exists and is already owner-only, so making and narrowing it are not what fails.
    // The refusal comes from writing into it, and the reason says Written where the case above
    // says Used.
    fs::permissions(m_Feed, fs::perms::owner_all);
    m_Exec.details.clear();
    {
        CReadOnlyFolder readOnly(m_Feed);
        EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), -1);
    }
    const std::string readOnly = "TR-069: The Feed Files Folder cannot be Written: Permission denied";
    EXPECT_EQ(m_Exec.details, (std::vector<std::string>{readOnly, "Feed Files: " + folder}));
    EXPECT_TRUE(FeedNames().empty());

    // The MD5 file fails where the feed file went through: that file is named, the feed file
    // is gone.
    m_Exec.settings.AcsManufacturingFileName = std::string(60, 'n');
    m_Exec.details.clear();
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // As worked out for the write failures above, 70 bytes hold the 60-byte line but not the 113
    // bytes of the MD5 file.
    small.rlim_cur = 70;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::int32_t result = m_Module.PersonalizeTr069(m_Handle, kMac, "v1", 1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, -1);
    const std::string md5Path = (m_Feed / (Stem() + ".md5")).string();
    ASSERT_EQ(m_Exec.details.size(), 2u);
    EXPECT_EQ(m_Exec.details[0], "TR-069: The Feed File's MD5 File cannot be Written: File too large");
    // "Feed File: ..." takes 14 of the 99 characters, so the last 85 of the path are shown.
    // Cutting at the front keeps the file name and its ending, which tell the MD5 file from the
    // feed file.
    EXPECT_EQ(m_Exec.details[1], "Feed File: ..." + md5Path.substr(md5Path.size() - (99 - 14)));
    EXPECT_TRUE(FeedNames().empty());
}

// What a feed file would be refused for is found before anything depends on it, and only for
// an image with TR-069 on.
TEST_F(Tr069, CheckFeedFilesRefusesWhatTheWriteWouldRefuse)
{
    m_Exec.settings.AcsManufacturingFileName = "a/b";
    // The bad name is already set, so the 0 below shows that the TR-069 switch is looked at before
    // the name.
    ASSERT_NE(Bind(Image("", "", false)), nullptr);
    EXPECT_EQ(m_Module.CheckFeedFiles(m_Handle), 0) << "TR-069 off: no feed file, nothing to check";
    EXPECT_TRUE(m_Exec.details.empty());

    ASSERT_NE(Bind(Image("", "")), nullptr);
    EXPECT_EQ(m_Module.CheckFeedFiles(m_Handle), -1);
    EXPECT_EQ(m_Exec.details, (std::vector<std::string>{
                                  "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name",
                                  "ACSDeviceManufacturingFileName: a/b"}));

    m_Exec.settings.AcsManufacturingFileName = "";
    EXPECT_EQ(m_Module.CheckFeedFiles(m_Handle), 0) << "no name: no file";
    // Neither the refused name nor the empty one made the folder; only the check with a usable
    // name does, below.
    EXPECT_FALSE(fs::exists(m_Feed));

    m_Exec.settings.AcsManufacturingFileName = "AcsFeed";
    EXPECT_EQ(m_Module.CheckFeedFiles(m_Handle), 0);
    EXPECT_TRUE(fs::is_directory(m_Feed)) << "made, as the write would make it";
    EXPECT_TRUE(FeedNames().empty()) << "the check leaves no file";
    EXPECT_EQ(ModeOf(m_Feed), 0700u);
}

TEST_F(Tr069, PibPasswordTheLineCannotCarryIsRefused)
{
    // Both flags are 0, so the DUT's own password goes into the line. A bar in it would add a
    // field and a line feed would split the line.
    TakeFlags("pkg-user", "pkg-pass");
    for (const char* password : {"a|b", "a\nb"}) {
        ASSERT_NE(Bind(Image("dut-user", password)), nullptr);
        EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 1), -1);
        EXPECT_TRUE(FeedNames().empty());
        EXPECT_EQ(m_Module.GetStatus().GetMessage().find(password), std::string::npos);
        // Without a feed file it does not matter.
        EXPECT_EQ(m_Module.PersonalizeTr069(m_Handle, kMac, kVersion, 0), 0);
    }
}

TEST_F(Tr069, UnboundHandleSetsNothingAndWritesNothing)
{
    TakeFlags("", "");
    // Non-null but never bound. The call returns 0, the same result as for an image with TR-069
    // off, so the caller cannot tell the two apart.
    int notBound = 0;
    EXPECT_EQ(m_Module.PersonalizeTr069(&notBound, kMac, kVersion, 1), 0);
    EXPECT_TRUE(FeedNames().empty());
}

TEST(Tr069Guid, RandomVersion4TextsInLowerCase)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string text = platform::NewGuidText();
        ASSERT_EQ(text.size(), 36u);
        // Four dashes among 36 characters leave 32 hex digits, in groups of 8, 4, 4, 4 and 12.
        for (std::size_t at : {8u, 13u, 18u, 23u})
            EXPECT_EQ(text[at], '-');
        std::string digits = text;
        digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
        EXPECT_TRUE(IsLowerHex(digits)) << text;
        // Index 14 is the first digit of the third group, where a GUID carries its version.
        EXPECT_EQ(text[14], '4');  // random, never time-based
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Tr069Md5, DigestOfTheFileOrNothing)
{
    std::string pattern = (fs::temp_directory_path() / "dyx-tr069md5-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    { std::ofstream(folder / "abc", std::ios::binary) << "abc"; }
    // MD5 works on blocks of 64 bytes, so 5000 bytes take many of them and end in a partly filled
    // one.
    std::string big(5000, 'q');
    { std::ofstream(folder / "big", std::ios::binary) << big; }
    // The published MD5 test value for "abc", independent of the project's own CMd5, which the
    // next check relies on.
    EXPECT_EQ(CProgrammingModule::GetFileMd5((folder / "abc").c_str()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CProgrammingModule::GetFileMd5((folder / "big").c_str()),
              CMd5::HexDigestOf({reinterpret_cast<const std::uint8_t*>(big.data()), big.size()}));
    // Not the digest of empty input: no digest at all.
    EXPECT_EQ(CProgrammingModule::GetFileMd5((folder / "missing").c_str()), "");
    // A folder, an empty path and a null path give the same empty text as a missing file, so
    // callers must take "" as a failure.
    EXPECT_EQ(CProgrammingModule::GetFileMd5(folder.c_str()), "");
    EXPECT_EQ(CProgrammingModule::GetFileMd5(""), "");
    EXPECT_EQ(CProgrammingModule::GetFileMd5(nullptr), "");
    fs::remove_all(folder);
}

TEST(Tr069Token, ExactFieldsOfEachLine)
{
    // 505 x and a bar fill 506 characters, so the first 511 end after five of the six A. The rest
    // begins with the sixth. Each piece is searched by itself: AAAAA and A are found, AAAAAA is
    // not.
    const std::string longLine = std::string(505, 'x') + "|AAAAAA|tail\n";  // the field straddles 511
    struct Case {
        std::string content;
        const char* token;
        std::int32_t found;
    };
    // A token must equal a whole field: 02E3D7 is only the start of one, and pw|1.0 spans two. An
    // empty token is not found even between two bars. Line ends, CR LF included, are no part of
    // the last field. A NUL does not end the line: c behind it is found, while a is not, as its
    // field goes on to the b.
    const Case cases[] = {
        {"02E3D7123456|model|pw|1.0|pw|000000", "02E3D7123456", 1},
        {"02E3D7123456|model|pw|1.0|pw|000000", "000000", 1},
        {"02E3D7123456|model|pw|1.0|pw|000000", "model", 1},
        {"02E3D7123456|model|pw|1.0|pw|000000", "02E3D7", 0},
        {"02E3D7123456|model|pw|1.0|pw|000000", "pw|1.0", 0},
        {"a|b\nc|d\n", "d", 1},
        {"a|b\r\nc|d\r\n", "b", 1},
        {"a||b", "", 0},
        {"", "a", 0},
        {"no bars here", "no bars here", 1},
        {"first\n\nsecond|x", "x", 1},
        {longLine, "AAAAAA", 0},
        {longLine, "AAAAA", 1},
        {longLine, "A", 1},
        {std::string(511, 'y') + "z|w", "z", 1},
        {std::string("a\0b|c", 5), "c", 1},
        {std::string("a\0b|c", 5), "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        // Written with an explicit size so that the NUL in the last rows reaches the file.
        std::fwrite(c.content.data(), 1, c.content.size(), file);
        // A stream that was written must be repositioned before it is read, and the search starts
        // from where the stream stands.
        std::rewind(file);
        EXPECT_EQ(CProgrammingModule::IsTokenInFile(file, c.token), c.found);
        // IsTokenInFile leaves the stream open; closing it stays with the caller.
        std::fclose(file);
    }
    EXPECT_EQ(CProgrammingModule::IsTokenInFile(nullptr, "a"), 0);
}

}  // namespace
