// The device-PIB read on a scripted device: which reads it makes and with which key, what it
// binds, and the texts and lines of its failures; the device DAK of a MAC and the chip-name
// rule by the device a line is about.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/programming/device/DevicePib.h"
#include "Lorvane/PibTranslator.h"
#include "common/crypto/Sha256.h"
#include "common/images/Pib.h"
#include "programming/ScriptedSteps.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const CMAC_ADDR kDutEntry = stepsfix::kDut;
const CMAC_ADDR kGoldenNode = stepsfix::kNode;
const CMAC_ADDR kDevice("02e3d7aabbcc");

// The two DAKs differ, so the key a read records tells where it came from: the PIB's own field or
// the argument the caller passed.
const CCEncryptionKey kPibDak = stepsfix::KeyOf(0x10);
const CCEncryptionKey kDeviceDak = stepsfix::KeyOf(0x40);

// A valid PIB carrying `mac`, the PIB DAK and the level byte.
Bytes DevicePibImage(std::uint8_t level, const CMAC_ADDR& mac = kDevice)
{
    // The keys made from 0x20 and 0x70 appear in no expectation; the tests vary only the level and
    // compare against the PIB DAK.
    return stepsfix::PibImage({mac, kPibDak, stepsfix::KeyOf(0x20), level, stepsfix::KeyOf(0x70)});
}

struct Ports : stepsfix::StepPorts {
    std::int32_t get_DutDeviceId() const override { return dutId; }
    std::int32_t get_GoldenNodeDeviceId() const override { return gnId; }
    void GenerateDevicePassword(const CMAC_ADDR& mac, std::string& out) const override
    {
        passwordsAskedFor.push_back(mac);
        out = password;
    }

    std::int32_t dutId = 0;
    std::int32_t gnId = 0;
    std::string password = "EXAMPLEPASSWORD1";
    // Mutable because the port method that fills it is const.
    mutable std::vector<CMAC_ADDR> passwordsAskedFor;
};

// The device's side of the reads: what its memory holds and which reads it refuses.
struct ScriptedReads : IDevicePibReads {
    enum class Kind { Keyless, Keyed, Module };
    // One read as it was asked for. A keyless read leaves key, access and length blank; a keyed
    // read leaves only the length at 0.
    struct Read {
        Kind kind;
        CCEncryptionKey key;
        std::uint8_t access;
        std::uint32_t length;
    };

    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib) override
    {
        EXPECT_EQ(target, kDevice);
        // The read is noted before the refusal is looked at, so a refused read still counts in
        // `reads`.
        reads.push_back({Kind::Keyless, CCEncryptionKey(), 0, 0});
        if (keylessRefused)
            return -1;
        pib = pibfix::MakePib(image);
        return 0;
    }
    // The image is served whatever key arrives. A wrong key therefore does not fail here; it shows
    // only when a test compares the recorded key.
    std::int32_t ReadDevicePib(const CMAC_ADDR& target, CPib& pib, CCEncryptionKey& key,
                               std::uint8_t access) override
    {
        EXPECT_EQ(target, kDevice);
        reads.push_back({Kind::Keyed, key, access, 0});
        if (keyedRefused)
            return -1;
        pib = pibfix::MakePib(image);
        return 0;
    }
    std::int32_t ModOpReadModule(const CMAC_ADDR& target, std::uint32_t module, std::uint32_t offset,
                                 const PACKET_DATA& buffer, std::uint8_t access, CCEncryptionKey key) override
    {
        EXPECT_EQ(target, kDevice);
        EXPECT_EQ(module, 0x7002u);
        // Each module read has to start at offset 0, so a second read fetches the whole PIB again
        // instead of continuing after the first part.
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(access, 0);
        EXPECT_EQ(key, CCEncryptionKey()) << "the module read is keyless";
        reads.push_back({Kind::Module, key, access, buffer.GetLength()});
        if (moduleRefused)
            return -1;
        // The smaller length bounds the copy: a 1024-byte buffer gets the first 1024 bytes of a
        // longer image, and a shorter image leaves the rest of the buffer as it was.
        std::memcpy(buffer.GetData(), image.data(), std::min<std::size_t>(buffer.GetLength(), image.size()));
        return 0;
    }

    Bytes image;
    bool keylessRefused = false;
    bool keyedRefused = false;
    bool moduleRefused = false;
    std::vector<Read> reads;
};

class DevicePibRead : public ::testing::Test {
protected:
    // The read as a sequence makes it; the MAC of what was bound, or none.
    std::int32_t Read(const DevicePibReadPlan& plan)
    {
        // The method name given here is the one a failure has to leave on the record; the failure
        // test looks for "Sequence()".
        CStatus local(kProgrammingClassName, "Sequence()");
        CPib pib;
        // Starts as a non-null dummy, so a failing read has to clear the handle itself. One that
        // left it alone would be caught by the check that ties the handle to the result.
        void* handle = reinterpret_cast<void*>(1);
        const std::int32_t result = m_Pib.ReadBoundDevicePib(kDevice, kDeviceDak, plan, local, pib, handle);
        // A test may read several times on one fixture; without the reset a failed read would
        // still show the MAC of the one before.
        m_BoundMac.reset();
        if (handle) {
            CCMACAddress mac;
            EXPECT_EQ(m_Ports.translator->GetMacAddress(handle, mac), 0);
            m_BoundMac = CMAC_ADDR(mac.data());
            // Releasing the bound handle falls to the caller of the read, here once its MAC has
            // been taken.
            m_Ports.translator->UnbindPib(handle);
        }
        EXPECT_EQ(result == 0, handle != nullptr) << "bound exactly when it succeeded";
        return result;
    }

    Ports m_Ports;
    ScriptedReads m_Reads;
    CProgrammingRecord m_Record{m_Ports};
    // Built from the members above it, so it has to stay declared after them. The one Ports object
    // fills three separate port parameters.
    CDevicePib m_Pib{m_Ports, m_Ports, m_Ports, m_Reads, m_Record};
    std::optional<CMAC_ADDR> m_BoundMac;
};

TEST_F(DevicePibRead, TheSecondReadTakesItsKeyByLevelPlanAndMode)
{
    using Kind = ScriptedReads::Kind;
    // The plan flag counts only in EMBEDDED mode: at level 1 with the flag set, HOST still takes
    // the PIB DAK and EMBEDDED the device DAK. When the keyless read is refused there is no PIB to
    // take a key from, so the device DAK is used although the flag is off and the mode is HOST.
    const struct Case {
        const char* name;
        std::uint8_t level;
        OPERATING_MODE mode;
        bool deviceDakWhenEmbedded;
        bool keylessRefused;
        std::vector<Kind> kinds;
        // The key of the keyed read, when there is one.
        CCEncryptionKey key;
    } cases[] = {
        {"level 0: one keyless read", 0, OPERATING_MODE::EMBEDDED, true, false, {Kind::Keyless}, {}},
        {"level 1, host", 1, OPERATING_MODE::HOST, true, false, {Kind::Keyless, Kind::Keyed}, kPibDak},
        {"level 1, embedded", 1, OPERATING_MODE::EMBEDDED, true, false, {Kind::Keyless, Kind::Keyed}, kDeviceDak},
        {"level 1, embedded, PIB DAK plan", 1, OPERATING_MODE::EMBEDDED, false, false, {Kind::Keyless, Kind::Keyed},
         kPibDak},
        {"keyless refused", 0, OPERATING_MODE::HOST, false, true, {Kind::Keyless, Kind::Keyed}, kDeviceDak},
    };
    for (const Case& c : cases) {
        // The reads of the case before would otherwise add to the count checked below.
        m_Reads.reads.clear();
        m_Reads.image = DevicePibImage(c.level);
        m_Reads.keylessRefused = c.keylessRefused;
        m_Ports.settings.OperatingMode = c.mode;
        DevicePibReadPlan plan;
        plan.deviceDakWhenEmbedded = c.deviceDakWhenEmbedded;

        EXPECT_EQ(Read(plan), 0) << c.name;
        EXPECT_EQ(m_BoundMac, kDevice) << c.name;
        // Fatal on a mismatch, because the loop below indexes the reads by the positions of the
        // expected kinds.
        ASSERT_EQ(m_Reads.reads.size(), c.kinds.size()) << c.name;
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_EQ(m_Reads.reads[i].kind, c.kinds[i]) << c.name << " read " << i;
        // Where a keyed read is expected it is the last one, so the back of both lists belongs
        // together; the level 0 case has no key to compare.
        if (c.kinds.back() == Kind::Keyed) {
            EXPECT_EQ(m_Reads.reads.back().key, c.key) << c.name;
            EXPECT_EQ(m_Reads.reads.back().access, 1) << c.name;
        }
        // A refused keyless read that the keyed read makes good leaves no failure on the record.
        EXPECT_TRUE(m_Record.Status().Succeeded()) << c.name;
    }
}

TEST_F(DevicePibRead, AModuleOperationFirstReadBindsTheWholePib)
{
    using Kind = ScriptedReads::Kind;
    DevicePibReadPlan plan;
    plan.moduleOperationFirstRead = true;

    m_Reads.image = DevicePibImage(0);
    // The image has to be longer than the 1024 bytes of the first read, or nothing would show that
    // a second, longer one is made.
    ASSERT_GT(m_Reads.image.size(), 1024u);
    EXPECT_EQ(Read(plan), 0);
    EXPECT_EQ(m_BoundMac, kDevice);
    ASSERT_EQ(m_Reads.reads.size(), 2u);
    EXPECT_EQ(m_Reads.reads[0].length, 1024u) << "the first part carries the PIB's length";
    EXPECT_EQ(m_Reads.reads[1].kind, Kind::Module);
    EXPECT_EQ(m_Reads.reads[1].length, m_Reads.image.size());

    // A refused module read falls back to a keyed read with the device DAK.
    m_Reads.reads.clear();
    m_Reads.moduleRefused = true;
    // Succeeds because only module reads are refused; the keyed read serves the same image.
    EXPECT_EQ(Read(plan), 0);
    ASSERT_EQ(m_Reads.reads.size(), 2u);
    EXPECT_EQ(m_Reads.reads[1].kind, Kind::Keyed);
    EXPECT_EQ(m_Reads.reads[1].key, kDeviceDak);

    // So does a first part that names no length.
    m_Reads.reads.clear();
    m_Reads.moduleRefused = false;
    // The first 1024 bytes are all zero and so give no length for a second module read. The keyed
    // read that follows is answered, but with the same zeros, which do not bind, hence the -1.
    m_Reads.image = Bytes(2048, 0);
    EXPECT_EQ(Read(plan), -1);
    ASSERT_EQ(m_Reads.reads.size(), 2u);
    EXPECT_EQ(m_Reads.reads[1].kind, Kind::Keyed);
}

TEST_F(DevicePibRead, EachFailureLeavesThePlansTextAndItsLine)
{
    // Each row breaks one stage. Without a translator the text is the plan's bind message, while a
    // first read that does not bind leaves the first-bind message. Both give a line only when the
    // plan asks for it; refused reads give one although the flag is off.
    const struct Case {
        const char* name;
        bool translator;
        bool readsRefused;
        bool bindable;
        bool lineOnBindFailure;
        // The codes written as 0x80043025 exceed the signed range, so the rows cast them; without
        // the cast the braces would reject the narrowing.
        std::int32_t code;
        const char* message;
        bool line;
    } cases[] = {
        {"no PIB functions", false, false, true, false, static_cast<std::int32_t>(0x80043025), "bind", false},
        {"no PIB functions, line asked for", false, false, true, true, static_cast<std::int32_t>(0x80043025), "bind",
         true},
        {"not readable", true, true, true, false, -3025, "read", true},
        {"first read does not bind", true, false, false, false, static_cast<std::int32_t>(0x80043025), "first bind",
         false},
        {"first read does not bind, line asked for", true, false, false, true, static_cast<std::int32_t>(0x80043025),
         "first bind", true},
    };
    for (const Case& c : cases) {
        m_Ports.lines.clear();
        m_Record.Clear();
        // The translator is taken away for the first two rows and made again for the third. The
        // reader under test sees the change because the ports object stays the same.
        if (!c.translator)
            m_Ports.translator.reset();
        else if (!m_Ports.translator)
            m_Ports.translator = std::make_unique<CPibTranslator>();
        m_Reads.image = c.bindable ? DevicePibImage(0) : Bytes(64, 0xEE);
        // Both kinds are refused together, since a keyed read that still answered would make good
        // the keyless one.
        m_Reads.keylessRefused = m_Reads.keyedRefused = c.readsRefused;
        DevicePibReadPlan plan;
        // Three different texts, so the message on the record names the stage that failed.
        plan.firstBindMessage = "first bind";
        plan.readMessage = "read";
        plan.bindMessage = "bind";
        plan.failureLine = "DUT: the PIB could not be read";
        plan.lineOnBindFailure = c.lineOnBindFailure;

        EXPECT_EQ(Read(plan), -1) << c.name;
        const CStatus& status = m_Record.Status();
        EXPECT_EQ(status.m_Code, c.code) << c.name;
        EXPECT_EQ(status.GetMessage(), c.message) << c.name;
        EXPECT_EQ(status.GetMethodName(), "Sequence()") << c.name;
        ASSERT_EQ(m_Ports.lines.size(), c.line ? 1u : 0u) << c.name;
        if (c.line) {
            EXPECT_EQ(m_Ports.lines[0].type, NotificationType::DutDetails) << c.name;
            EXPECT_EQ(m_Ports.lines[0].value, 2000u) << c.name;
            EXPECT_EQ(m_Ports.lines[0].text, "DUT: the PIB could not be read") << c.name;
        }
    }
}

TEST(DevicePib, TheDeviceDakIsThatOfTheMacsPassword)
{
    Ports ports;
    ScriptedReads reads;
    CProgrammingRecord record(ports);
    const CDevicePib pib(ports, ports, ports, reads, record);
    const std::optional<CCEncryptionKey> dak = pib.DeviceDakOf(kDevice);
    ASSERT_TRUE(dak.has_value());
    // The expected key is derived separately from the password the ports hand out, and its leading
    // bytes are compared over the key's size.
    CSha256 sha;
    sha.DeriveDak("EXAMPLEPASSWORD1");
    EXPECT_EQ(std::memcmp(dak->data(), sha.GetDigest().data(), CCEncryptionKey::kSize), 0);
    ASSERT_EQ(ports.passwordsAskedFor.size(), 1u);
    EXPECT_EQ(ports.passwordsAskedFor[0], kDevice);
}

TEST(DevicePib, TheChipNameRuleIsThatOfTheDeviceTheLineIsAbout)
{
    Ports ports;
    ports.dutId = 3;
    ports.gnId = 5;
    ScriptedReads reads;
    CProgrammingRecord record(ports);
    const CDevicePib pib(ports, ports, ports, reads, record);
    // The same text comes out differently by target: "ZEV2180-MAC" becomes "ZEV2480-MAC" for the
    // DUT with id 3 and "PX-2485-MAC" for the Golden Node with id 5. The third MAC gets the Golden
    // Node's result.
    const struct Case {
        const CMAC_ADDR* target;
        const char* text;
        const char* expected;
    } cases[] = {
        {&kDutEntry, "ZEV2180-MAC", "ZEV2480-MAC"},
        {&kGoldenNode, "ZEV2180-MAC", "PX-2485-MAC"},
        {&kDevice, "ZEV2180-MAC", "PX-2485-MAC"},
        // Too short for the rule: as it stands.
        {&kGoldenNode, "ZEV21", "ZEV21"},
        {&kDutEntry, "ZEV", "ZEV"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pib.ChipNamedVersion(*c.target, c.text), c.expected) << c.text;
}

}  // namespace
