// The TR-069 feed on its own ports: the state it keeps between calls, and its failures in the
// record it shares with the rest of the programming module.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dyx/programming/personalisation/Tr069Feed.h"
#include "Lorvane/PibTranslator.h"
#include "common/images/Pib.h"
#include "support/builders/PibBuilder.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* kVersion = "ZEV2180-MAC-5-2-5212-1234";

// The translator is owned here so that a test can reset it. get_Translator then returns null,
// which is how a station without the PIB functions looks to the feed.
struct FeedPorts : FakeProgrammingPorts {
    CPibTranslator* get_Translator() const override { return translator.get(); }
    std::unique_ptr<CPibTranslator> translator = std::make_unique<CPibTranslator>();
};

Bytes Image(const std::string& user, const std::string& password, bool enabled)
{
    // The two text fields adjoin: the user name takes 257 bytes from b + 260 and the password
    // starts at b + 517. Both are zeroed before the texts go in, so an empty argument gives an
    // empty field whatever Rich() put there.
    const std::size_t b = pibfix::Tr069Base(5);
    pibfix::PibBuilder builder(5, 3);
    builder.Rich().U8(b, enabled ? 1 : 0);
    builder.Put(b + 260, Bytes(257, 0)).Put(b + 517, Bytes(257, 0));
    builder.Text(b + 260, user).Text(b + 517, password);
    return builder.Build();
}

// A PIB bound for the length of a test step.
class Bound {
public:
    Bound(CPibTranslator& translator, const Bytes& image) : m_Translator(translator), m_Pib(pibfix::MakePib(image))
    {
        // Binding comes last, when m_Pib is complete. The handle is null when the bind fails,
        // which the tests check before they use it.
        m_Handle = m_Translator.BindPib(m_Pib);
    }
    // The destructor body runs before the members are destroyed, so the handle is released while
    // m_Pib still exists.
    ~Bound() { m_Translator.UnbindPib(m_Handle); }
    // A copy would unbind the same handle a second time.
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    void* Handle() const { return m_Handle; }

private:
    CPibTranslator& m_Translator;
    CPib m_Pib;
    void* m_Handle = nullptr;
};

// The record is built outside the feed and handed in, so a test can read the failures the feed
// leaves there. The feed comes last because it is built from the members above it.
class Tr069FeedOnPorts : public ::testing::Test {
protected:
    FeedPorts m_Ports;
    testclock::FakeClock m_Clock;
    CProgrammingRecord m_Record{m_Ports};
    CTr069Feed m_Feed{m_Ports, m_Ports, m_Ports, m_Clock, m_Record};
};

// The rows run in order on one feed, so each expects the state left by all rows before it. An
// empty package text sets its flag to 1, a filled one sets it to 0, and a handle without fields
// keeps both.
TEST_F(Tr069FeedOnPorts, FlagsOutliveCallsAndAPackageWithoutTheFieldsLeavesThem)
{
    const struct Step {
        const char* name;
        // The package's ACS texts; none: a handle the library yields no field for.
        std::optional<std::pair<std::string, std::string>> package;
        std::uint32_t userFlag, passwordFlag;
    } steps[] = {
        {"before any update", std::nullopt, 0, 0},
        {"empty fields", std::pair<std::string, std::string>{"", ""}, 1, 1},
        {"nothing yielded", std::nullopt, 1, 1},
        {"a user name", std::pair<std::string, std::string>{"pkg-user", ""}, 0, 1},
        {"nothing yielded again", std::nullopt, 0, 1},
        {"both texts", std::pair<std::string, std::string>{"pkg-user", "pkg-pass"}, 0, 0},
    };
    for (const Step& s : steps) {
        if (s.package) {
            Bound package(*m_Ports.translator, Image(s.package->first, s.package->second, true));
            ASSERT_NE(package.Handle(), nullptr) << s.name;
            m_Feed.TakeTr069Flags(package.Handle());
        } else {
            // A non-null address that was never bound, so the library yields no field for it.
            int notBound = 0;
            m_Feed.TakeTr069Flags(&notBound);
        }
        EXPECT_EQ(m_Feed.GetAcsUserNameFromMac(), s.userFlag) << s.name;
        EXPECT_EQ(m_Feed.GetNewAcsPassword(), s.passwordFlag) << s.name;
    }
    // Without the PIB functions nothing is read and nothing changes.
    m_Ports.translator.reset();
    // The last row left both flags at 0, so 0 here means they kept their values.
    m_Feed.TakeTr069Flags(nullptr);
    EXPECT_EQ(m_Feed.GetAcsUserNameFromMac(), 0u);
    EXPECT_EQ(m_Feed.GetNewAcsPassword(), 0u);
}

// The rows share one feed. The second passes 02e3d7abcdef with TR-069 off and still expects the
// first row's MAC, in upper case.
TEST_F(Tr069FeedOnPorts, TheMacTextIsThatOfTheLastCallThatFoundTr069On)
{
    EXPECT_STREQ(m_Feed.GetMacText(), "");
    const struct Step {
        const char* name;
        const char* mac;
        bool enabled;
        const char* version;
        std::int32_t result;
        const char* macText;
    } steps[] = {
        {"on", "02e3d7123456", true, kVersion, 0, "02E3D7123456"},
        {"off: untouched", "02e3d7abcdef", false, kVersion, 0, "02E3D7123456"},
        // The MAC text is made before the version is judged.
        {"on, no version", "02e3d70a0b0c", true, nullptr, -1, "02E3D70A0B0C"},
    };
    for (const Step& s : steps) {
        Bound dut(*m_Ports.translator, Image("dut-user", "dut-secret", s.enabled));
        ASSERT_NE(dut.Handle(), nullptr) << s.name;
        // The last argument 0 asks for no feed file. The version is judged all the same, as the
        // third row's -1 shows.
        EXPECT_EQ(m_Feed.PersonalizeTr069(dut.Handle(), CCMACAddress(CMAC_ADDR(s.mac)), s.version, 0), s.result)
            << s.name;
        EXPECT_STREQ(m_Feed.GetMacText(), s.macText) << s.name;
    }
}

TEST_F(Tr069FeedOnPorts, EachFailureIsLeftInTheSharedRecordUnderItsOwnSignature)
{
    m_Ports.settings.AcsManufacturingFileName = "../AcsFeed";
    Bound dut(*m_Ports.translator, Image("dut-user", "dut-secret", true));
    ASSERT_NE(dut.Handle(), nullptr);
    const struct Case {
        const char* name;
        // The calls are stored and made later in the loop; they use dut by reference, which
        // outlives the table.
        std::function<std::int32_t()> call;
        std::int32_t code;
        const char* signature;
        const char* message;
    } cases[] = {
        {"version unknown",
         [&] { return m_Feed.PersonalizeTr069(dut.Handle(), CCMACAddress(CMAC_ADDR("02e3d7123456")), nullptr, 0); },
         -3015, "PersonalizeTr069(void*, CCMACAddress&, const char*, BOOL)",
         "TR-069: The DUT's Firmware Version is not Known"},
        {"feed name refused on write", [&] { return m_Feed.WriteFeedFile("line"); }, -1005, "WriteFeedFile(CString)",
         "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name"},
        {"feed name refused on check", [&] { return m_Feed.CheckFeedFiles(dut.Handle()); }, -1005,
         "CheckFeedFiles(void*)", "Invalid Setting: ACSDeviceManufacturingFileName must be a Plain File Name"},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so the code, signature and message read below belong to that
        // call alone.
        m_Record.Clear();
        EXPECT_EQ(c.call(), -1) << c.name;
        const CStatus& status = m_Record.Status();
        EXPECT_EQ(status.m_Success, 0) << c.name;
        EXPECT_EQ(status.m_Code, c.code) << c.name;
        // The feed reports under the module's class name, not its own; only the signature tells
        // which method failed.
        EXPECT_EQ(status.GetClassName(), "CProgrammingModule") << c.name;
        EXPECT_EQ(status.GetMethodName(), c.signature) << c.name;
        EXPECT_EQ(status.GetMessage(), c.message) << c.name;
    }
    EXPECT_TRUE(m_Clock.Sleeps().empty()) << "a refused name waits for nothing";
}

TEST_F(Tr069FeedOnPorts, WithoutThePibFunctionsNothingIsSetOrChecked)
{
    // This name would be refused if it were looked at, so the 0 from CheckFeedFiles shows that the
    // missing translator is noticed first.
    m_Ports.settings.AcsManufacturingFileName = "../AcsFeed";
    m_Ports.translator.reset();
    int image = 0;
    EXPECT_EQ(m_Feed.PersonalizeTr069(&image, CCMACAddress(CMAC_ADDR("02e3d7123456")), kVersion, 1), 0);
    EXPECT_EQ(m_Feed.CheckFeedFiles(&image), 0);
    EXPECT_STREQ(m_Feed.GetMacText(), "");
    EXPECT_TRUE(m_Record.Status().Succeeded());
}

}  // namespace
