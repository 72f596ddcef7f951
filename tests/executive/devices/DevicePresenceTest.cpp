// The idle pass and the look for a departed DUT on a scripted link, DUT power and host: which
// devices each pass asks, on which side, what it tells the window and how, when it cuts or
// switches the DUT's power, and what it hands back to the executive.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dyx/executive/devices/DevicePresence.h"
#include "Dyx/executive/devices/DeviceRecords.h"
#include "Dyx/executive/devices/DutBoard.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "executive/DeviceEntry.h"
#include "support/clock/FakeClock.h"
#include "testing/SuiteFakes.h"

using namespace std::chrono_literals;
using suitefake::FakeNotices;
using suitefake::FakeSettings;
using suitefake::kDut;
using suitefake::kGoldenNode;
using suitefake::Notice;
using Calls = std::vector<std::string>;

namespace {

// A version text that the code under test classes as operational: a pass over a DUT with it sets
// record.Param to 2. The same text comes back as the detail of the status lines.
const std::string kOperational = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";


// A device-attributes confirm whose capability record has this power-line state: zero cross
// in bits 2-3 (1 detected), frequency in bits 0-1 (1 50 Hz, 2 60 Hz).
std::vector<std::uint8_t> Attributes(std::uint8_t zeroCross, std::uint8_t frequency, std::uint16_t status = 0)
{
    // Bytes 6 and 7 hold the status, low byte first, and byte 13 the length of the record. The
    // literal is 15 bytes long, so the record begins at index 15.
    std::vector<std::uint8_t> m = {0x00, 0x69, 0xA0, 0x02, 0xE3, 0xD7, static_cast<std::uint8_t>(status),
                                   static_cast<std::uint8_t>(status >> 8), 0, 0, 0, 0, 0, 114, 0};
    // Appends the 114 record bytes as zeros, 129 in all. The number must stay equal to the length
    // given in byte 13.
    m.resize(m.size() + 114, 0);
    // Byte 74 of the record, index 89 of the message. Attributes(1, 2) stores (1 << 2) | 2 = 6,
    // Attributes(0, 1) stores 1.
    m[15 + 74] = static_cast<std::uint8_t>((zeroCross << 2) | frequency);
    return m;
}

// Each request as "<side> <kind> <MAC>"; version requests succeed, attributes requests get the
// confirm scripted for the MAC (none scripted: the transaction fails). The map is one for both
// sides.
class ScriptedLink final : public IDeviceLink {
public:
    // The side is remembered until the next selection, so each logged request carries the side
    // that was selected last.
    void SelectPacketHandler(std::uint32_t selector) override { m_Side = selector; }
    std::int32_t TransactFrame(CFrame* request, std::unique_ptr<MME>* reply) override
    {
        const std::string to = request->GetDstMacAddr().ToString();
        const bool version = request->GetMmType() == CSwVersionReq::kMmType;
        // Logged before the result is chosen, so a request that fails is in the log too.
        calls.push_back(std::to_string(m_Side) + (version ? " version " : " attributes ") + to);
        if (version) {
            // The hook runs inside the request and before its result is returned. A test can
            // therefore change the map as a confirm would, even for a request that is then
            // reported as failed.
            if (onVersion)
                onVersion(request->GetDstMacAddr());
            return versionResult;
        }
        const auto it = attributes.find(to);
        if (it == attributes.end())
            return -1;
        // The result is 0 for a scripted confirm even when the caller passes no place for the
        // reply.
        if (reply)
            *reply = std::make_unique<CDeviceAttributesCnf>(
                PACKET_DATA(it->second.data(), static_cast<std::uint32_t>(it->second.size())));
        return 0;
    }
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR& mac) const override
    {
        // A MAC that is not in the map gives null. A version request succeeds all the same, so a
        // silent DUT is made by leaving it out of the map or erasing it.
        const auto it = devices.find(mac.ToString());
        return it == devices.end() ? nullptr : it->second;
    }
    // Does nothing: a test takes a device away by erasing it from the map itself.
    void RemoveDevice(const CMAC_ADDR&) override {}
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR&) const override { return 0; }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return goldenNode; }
    CMAC_ADDR get_DutMacAddress() const override { return dut; }
    void set_DutMacAddress(const CMAC_ADDR& mac) override { dut = mac; }

    // Keyed by the default text form of the MAC, the same form as kGn and kDutMac. A second device
    // with the same MAC replaces the first.
    void Add(const std::shared_ptr<const CDevice>& device) { devices[device->GetMacAddr().ToString()] = device; }

    CMAC_ADDR goldenNode = kGoldenNode;
    CMAC_ADDR dut = kDut;
    std::map<std::string, std::shared_ptr<const CDevice>> devices;
    std::map<std::string, std::vector<std::uint8_t>> attributes;
    std::int32_t versionResult = 0;
    std::function<void(const CMAC_ADDR&)> onVersion;
    Calls calls;

private:
    // Neither 1, the side a pass uses for the Golden Node, nor 0, its side for the DUT. A 7 in the
    // log therefore shows that the code under test selected no side.
    std::uint32_t m_Side = 7;
};

// Keeps the two ways of powering off apart: both leave the state at 0, but one logs "set 0" and
// the other "cut".
class FakePower final : public IDutPowerSwitch {
public:
    std::int32_t SetDutPowerState(std::uint32_t s) override
    {
        calls.push_back("set " + std::to_string(s));
        state = s;
        return 0;
    }
    std::uint32_t GetDutPowerState() const override { return state; }
    void CutDutPower() override
    {
        calls.push_back("cut");
        state = 0;
    }
    platform::Duration SincePowerOn() const override { return since; }

    // Powered from the start, so a pass asks the DUT unless a test sets this to 0.
    std::uint32_t state = 16;
    platform::Duration since = 0s;
    Calls calls;
};

// One object for both interfaces, which is why it is passed twice to the presence object.
class FakeHost final : public IPresenceHost, public IDeviceEntries {
public:
    void set_GoldenNodeEntry(std::shared_ptr<const CDevice> entry) override
    {
        goldenNode = std::move(entry);
        // The counters tell a store apart from an untouched entry, also when the stored pointer is
        // null or equal to the old one.
        ++goldenNodeStored;
    }
    void set_DutEntry(std::shared_ptr<const CDevice> entry) override
    {
        dut = std::move(entry);
        ++dutStored;
    }
    void set_ExecState(std::uint32_t s) override { state = s; }
    bool HasWindow() const override { return window; }
    std::optional<CaptureFault> GoldenNodeCaptureFault() const override { return captureFault; }
    void ClearRequestFlags() override { ++flagsCleared; }

    // These entries come from other DeviceEntry calls than those in the link's map. A comparison
    // with the map's pointer thus shows whether a pass replaced them.
    std::shared_ptr<const CDevice> goldenNode = DeviceEntry(kGoldenNode, kOperational);
    std::shared_ptr<const CDevice> dut = DeviceEntry(kDut, kOperational);
    int goldenNodeStored = 0;
    int dutStored = 0;
    // A value that no test expects a pass to write, so 99 afterwards means that the state was left
    // alone.
    std::uint32_t state = 99;
    bool window = true;
    std::optional<CaptureFault> captureFault;
    int flagsCleared = 0;
};

// The parts of a notice that these tests compare. The notice's value is not among them, so a test
// that cares about it checks it separately.
struct Told {
    Notice::Way way;
    std::int32_t type;
    std::string text;
    std::string detail;

    bool operator==(const Told&) const = default;
};

// Lets a failed comparison print the notices as readable text.
std::ostream& operator<<(std::ostream& out, const Told& t)
{
    return out << static_cast<int>(t.way) << " " << t.type << " \"" << t.text << "\" \"" << t.detail << "\"";
}

constexpr auto kQueue = Notice::Way::Queue;
constexpr auto kPost = Notice::Way::Post;
constexpr auto kNow = Notice::Way::Now;

// The default text form, used as the key of the link's maps and in its call log. The status line
// shows the MAC with colons instead, as in kDutLine.
const std::string kGn = kGoldenNode.ToString();
const std::string kDutMac = kDut.ToString();
// The Golden Node's line without the power-line check. With the check on it is posted rather than
// queued, names the frequency and has an empty detail.
const Told kOnline{kQueue, 229, "Dyx Online: EMBEDDED Mode.", kOperational};
const Told kDutLine{kNow, 225, "DUT: PX3500 at " + kDut.ToString(':'), kOperational};

class Presence : public ::testing::Test {
protected:
    Presence()
    {
        link.Add(DeviceEntry(kGoldenNode, kOperational));
        link.Add(DeviceEntry(kDut, kOperational));
        // Starts the record from its reset state, so that the Param read after a pass does not
        // rest on uninitialised content.
        record.Reset();
    }

    // The setting is a number, not a bool, and may be changed between passes of the same presence
    // object.
    void Validate(bool on) { settings.settings.ValidatePowerLineZeroCross = on ? 1 : 0; }

    // What reached the notices since the last call, the flush marks apart.
    std::vector<Told> NewNotices()
    {
        std::vector<Told> out;
        const auto notes = notices.Notices();
        // Starts at the first notice not yet returned. After a pass that told two notices, a call
        // returns both and sets m_Seen to 2, so the next call begins with the third.
        for (std::size_t i = m_Seen; i < notes.size(); ++i)
            out.push_back({notes[i].way, notes[i].type, notes[i].text, notes[i].detail});
        m_Seen = notes.size();
        return out;
    }

    ScriptedLink link;
    FakeHost host;
    FakePower power;
    FakeNotices notices;
    FakeSettings settings;
    testclock::FakeClock clock;
    DYX_WM_MESSAGE record;
    // Declared after everything it is given, because members are constructed in the order of their
    // declaration and destroyed in reverse.
    CDevicePresence presence{link, host, host, power, notices, settings, clock, record};

private:
    std::size_t m_Seen = 0;
};

// ---- Without the power-line check --------------------------------------------------------

TEST_F(Presence, APassAsksTheGoldenNodeThenThePoweredDutAndTellsWhatItFound)
{
    presence.IdlePass();
    // Side 1 is the Golden Node's and side 0 the DUT's. No attributes request appears, since the
    // power-line check is off.
    EXPECT_EQ(link.calls, (Calls{"1 version " + kGn, "0 version " + kDutMac}));
    EXPECT_EQ(NewNotices(), (std::vector<Told>{kOnline, kDutLine}));
    ASSERT_EQ(notices.Marks().size(), 1u);
    EXPECT_EQ(notices.Marks()[0], (std::pair<std::size_t, std::string>{0, "flush"})) << "the queue goes out first";
    // Compares pointers: the host must hold the very entry that the link's map gave, not its own
    // earlier one.
    EXPECT_EQ(host.goldenNode, link.devices[kGn]);
    EXPECT_EQ(host.dut, link.devices[kDutMac]);
    EXPECT_EQ(record.Param, 2) << "the row field of an operational DUT";
    EXPECT_EQ(host.state, 99u) << "a found node leaves the state to the others";
    EXPECT_TRUE(power.calls.empty());
    // The host has a window here, yet there is no pause: that belongs to the online line told with
    // the power-line check.
    EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(Presence, AnUnpoweredDutIsNotAsked)
{
    power.state = 0;
    presence.IdlePass();
    EXPECT_EQ(link.calls, Calls{"1 version " + kGn});
    EXPECT_EQ(NewNotices(), std::vector<Told>{kOnline});
    // The count matters because a pass that asks a silent DUT does store null. An unpowered one
    // must not lose its entry that way.
    EXPECT_EQ(host.dutStored, 0) << "the DUT's last entry stays";
}

TEST_F(Presence, AMissingGoldenNodeCutsTheDutsPowerAndSaysWhy)
{
    // Longer than the record's detail can hold, so the expected text of the first row is cut to
    // its first 99 characters.
    const std::string help = "Help:\n1) Check Dyx System Power.\n2) Verify Golden Node Network Connection.\n"
                             "3) Verify Reference node MAC Address matches with configuration file.";
    struct Row {
        const char* name;
        std::optional<CaptureFault> fault;
        Told told;
    };
    const Row rows[] = {
        // The record's detail holds 99 characters.
        {"not found", std::nullopt, {kQueue, 110, "Golden Node Not Found.", help.substr(0, 99)}},
        {"an adapter that cannot capture", CaptureFault{"gn0", "no permission"},
         {kQueue, 110, "Dyx ERROR: The Golden Node adapter gn0 cannot capture.", "no permission"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink l;
        // The DUT is in the map and its power is on, so only the missing Golden Node can keep it
        // from being asked.
        l.Add(DeviceEntry(kDut, kOperational));
        FakeHost h;
        h.captureFault = row.fault;
        FakePower p;
        FakeNotices n;
        DYX_WM_MESSAGE r;
        r.Reset();
        CDevicePresence subject(l, h, h, p, n, settings, clock, r);
        subject.IdlePass();
        EXPECT_EQ(l.calls, Calls{"1 version " + kGn}) << "no DUT poll without the node";
        EXPECT_EQ(h.goldenNode, nullptr);
        // The state and the emptied entry are the same for both causes; only the words of the
        // notice depend on the capture fault.
        EXPECT_EQ(h.state, ExecState::GoldenNodeNotFound);
        EXPECT_EQ(p.calls, Calls{"cut"});
        const std::vector<Notice> notes = n.Notices();
        ASSERT_EQ(notes.size(), 1u);
        const Notice& note = notes[0];
        EXPECT_EQ((Told{note.way, note.type, note.text, note.detail}), row.told);
        // Checked by itself because Told does not hold the value.
        EXPECT_EQ(note.value, 500u);
    }
}

// A DUT that does not answer after its power-on has its wait limit; with the default power
// state on it has none.
TEST_F(Presence, ASilentDutIsSwitchedOffOnlyPastItsWaitWithTheDefaultOff)
{
    struct Row {
        std::uint32_t defaultPower;
        platform::Duration since;
        Calls calls;
    };
    // The limit itself is still within the wait: at exactly kDutWaitLimit nothing is sent, one
    // millisecond later the DUT is switched off. With a default state of 16, even an hour changes
    // nothing.
    const Row rows[] = {
        {0, CDevicePresence::kDutWaitLimit, {}},
        {0, CDevicePresence::kDutWaitLimit + 1ms, {"set 0"}},
        {16, 1h, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.since.count());
        settings.settings.DutDefaultPowerState = row.defaultPower;
        // The version request still succeeds, but no device is found afterwards, which is what
        // silence means to the pass.
        link.devices.erase(kDutMac);
        power.calls.clear();
        // The row past the limit leaves the state at 0. Without this line the DUT would not be
        // asked at all in the next row.
        power.state = 16;
        power.since = row.since;
        presence.IdlePass();
        EXPECT_EQ(power.calls, row.calls);
        // A DUT that was asked and not found loses its entry, whether or not its power is then
        // switched off.
        EXPECT_EQ(host.dut, nullptr);
    }
    NewNotices();
}

// ---- The power line ----------------------------------------------------------------------

// The Golden Node's line: a good one is told only to a window, with its pause; a bad one cuts
// the DUT's power, so that the DUT is not asked.
TEST_F(Presence, TheGoldenNodesLineIsCheckedBeforeTheDut)
{
    struct Row {
        const char* name;
        std::optional<std::vector<std::uint8_t>> attributes;
        // The DUT's line: the node's frequency where the node has a good one.
        std::uint8_t dutFrequency;
        bool window;
        std::vector<Told> told;
        bool cut;
        std::vector<platform::Duration> sleeps;
    };
    // The zero cross and the frequency are reported by the number read: frequency code 0 gives
    // error 0, code 3 gives 255. Where no good record was ever taken, the zero cross reads 255. A
    // missing confirm is no error, and the pass goes on to the DUT.
    const Row rows[] = {
        {"50 Hz, told", Attributes(1, 1), 1, true, {{kPost, 229, "Dyx Online: EMBEDDED Mode at 50Hz.", ""}, kDutLine},
         false, {CDevicePresence::kOnlinePause}},
        {"60 Hz, no window", Attributes(1, 2), 2, false, {kDutLine}, false, {}},
        {"no frequency", Attributes(1, 0), 1, true,
         {{kQueue, 110, "Dyx ERROR", "Golden Node: The Power Line Frequency is invalid (error: 0)"}}, true, {}},
        {"a frequency code of none", Attributes(1, 3), 1, true,
         {{kQueue, 110, "Dyx ERROR", "Golden Node: The Power Line Frequency is invalid (error: 255)"}}, true, {}},
        {"no zero cross", Attributes(0, 1), 1, true,
         {{kQueue, 110, "Dyx ERROR", "Golden Node: The Power Line Zero Cross was not detected (0)"}}, true, {}},
        {"a refused first confirm has no record", Attributes(1, 1, 0x0001), 1, true,
         {{kQueue, 110, "Dyx ERROR", "Golden Node: The Power Line Zero Cross was not detected (255)"}}, true, {}},
        {"no confirm: nothing told", std::nullopt, 2, true, {kDutLine}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink l;
        l.Add(DeviceEntry(kGoldenNode, kOperational));
        l.Add(DeviceEntry(kDut, kOperational));
        // Without an entry in the map the attributes request returns -1, which is the row with no
        // confirm.
        if (row.attributes)
            l.attributes[kGn] = *row.attributes;
        // The DUT's own line is good in each row, so what differs between the rows comes from the
        // Golden Node alone.
        l.attributes[kDutMac] = Attributes(1, row.dutFrequency);
        FakeHost h;
        h.window = row.window;
        FakePower p;
        FakeNotices n;
        testclock::FakeClock c;
        DYX_WM_MESSAGE r;
        r.Reset();
        FakeSettings s;
        s.settings.ValidatePowerLineZeroCross = 1;
        CDevicePresence subject(l, h, h, p, n, s, c, r);
        subject.IdlePass();
        std::vector<Told> told;
        for (const Notice& note : n.Notices())
            told.push_back({note.way, note.type, note.text, note.detail});
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(p.calls, row.cut ? Calls{"cut"} : Calls{});
        EXPECT_EQ(c.Sleeps(), row.sleeps);
        const Calls goldenNodeOnly{"1 version " + kGn, "1 attributes " + kGn};
        const Calls both{"1 version " + kGn, "1 attributes " + kGn, "0 version " + kDutMac, "0 attributes " + kDutMac};
        // Each device is asked for its version first and its attributes second. After a cut the
        // log ends with the Golden Node's attributes.
        EXPECT_EQ(l.calls, row.cut ? goldenNodeOnly : both);
    }
}

// The DUT's line after a good Golden Node: a frequency that is none, or not the node's, is an
// error at once; no zero cross also drops the stored request.
TEST_F(Presence, TheDutsLineIsCheckedAgainstTheGoldenNodes)
{
    struct Row {
        const char* name;
        std::optional<std::vector<std::uint8_t>> goldenNode;
        std::optional<std::vector<std::uint8_t>> dut;
        std::vector<Told> told;
        int flagsCleared;
    };
    const Told invalid{kNow, 115, "DUT ERROR: The Power Line Frequency is not Valid", ""};
    const Told mismatch{kNow, 115, "DUT ERROR: GN and DUT's freq mismatch on Zero Cross Detection", ""};
    const Told noZeroCross{kNow, 232, "DUT ERROR: The Power Line Zero Cross was not detected", ""};
    // An error replaces the DUT's status line, and a missing confirm leaves it out with nothing in
    // its place. For the mismatch the node reads 1 (50 Hz) and the DUT 2 (60 Hz). Without the
    // node's confirm there is nothing to compare, so the same 2 passes.
    const Row rows[] = {
        {"the same frequency", Attributes(1, 1), Attributes(1, 1), {kDutLine}, 0},
        {"no frequency", Attributes(1, 1), Attributes(1, 0), {invalid}, 0},
        {"another frequency", Attributes(1, 1), Attributes(1, 2), {mismatch}, 0},
        {"a node without a known frequency matches any", std::nullopt, Attributes(1, 2), {kDutLine}, 0},
        {"no zero cross", Attributes(1, 1), Attributes(0, 1), {noZeroCross}, 1},
        {"no confirm: nothing told", Attributes(1, 1), std::nullopt, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink l;
        l.Add(DeviceEntry(kGoldenNode, kOperational));
        l.Add(DeviceEntry(kDut, kOperational));
        if (row.goldenNode)
            l.attributes[kGn] = *row.goldenNode;
        if (row.dut)
            l.attributes[kDutMac] = *row.dut;
        FakeHost h;
        // Without a window the Golden Node's good line is not told, so the list holds only what
        // concerns the DUT.
        h.window = false;
        FakePower p;
        FakeNotices n;
        DYX_WM_MESSAGE r;
        r.Reset();
        FakeSettings s;
        s.settings.ValidatePowerLineZeroCross = 1;
        CDevicePresence subject(l, h, h, p, n, s, clock, r);
        subject.IdlePass();
        std::vector<Told> told;
        for (const Notice& note : n.Notices())
            told.push_back({note.way, note.type, note.text, note.detail});
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(h.flagsCleared, row.flagsCleared);
        // Unlike a bad line at the Golden Node, a bad one at the DUT does not touch the power.
        EXPECT_TRUE(p.calls.empty());
    }
}

// A confirm that the node refuses says nothing new about its line: the last good record stands.
TEST_F(Presence, ARefusedConfirmLeavesTheLastGoodPowerLine)
{
    Validate(true);
    link.attributes[kGn] = Attributes(1, 1);
    link.attributes[kDutMac] = Attributes(1, 1);
    presence.IdlePass();
    // Drops the first pass's notices, so that the comparison below sees the second pass alone.
    NewNotices();
    // Both refused confirms carry values that would show if they were read: no zero cross for the
    // node, which would cut the power, and 60 Hz for the DUT against the node's 50.
    link.attributes[kGn] = Attributes(0, 2, 0x0001);
    link.attributes[kDutMac] = Attributes(1, 2, 0x0001);
    presence.IdlePass();
    EXPECT_EQ(NewNotices(), (std::vector<Told>{{kPost, 229, "Dyx Online: EMBEDDED Mode at 50Hz.", ""}, kDutLine}));
    EXPECT_TRUE(power.calls.empty());
}

// ---- The DUT's status line -----------------------------------------------------------------

TEST_F(Presence, TheDutsStatusLineFollowsItsImageClass)
{
    const std::string shown = kDut.ToString(':');
    struct Row {
        const char* name;
        std::string version;
        bool validation;
        std::string text;
        std::int32_t param;
    };
    // The check changes the wording of the line, but not the Param: 0 for a boot loader, 1 for a
    // softloader, 2 for an operational image. With the check on, the boot loader's line has no
    // mark of its class and the softloader's bracket closes after the MAC.
    const Row rows[] = {
        {"softloader", "ZEV2180-SFLD-1-0-7", false, "DUT: PX3500 (SFLD) at " + shown, 1},
        {"softloader, validated", "ZEV2180-SFLD-1-0-7", true, "DUT: PX3500 (SFLD at " + shown + ")", 1},
        {"boot loader", "BootLoader", false, "DUT: PX3500 (BOOTLOADER) at " + shown, 0},
        {"boot loader, validated", "BootLoader", true, "DUT: PX3500 at " + shown, 0},
        {"operational, validated", kOperational, true, "DUT: PX3500 at " + shown, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Validate(row.validation);
        // Replaces the DUT of the row before, since the MAC is the same.
        link.Add(DeviceEntry(kDut, row.version));
        link.attributes[kGn] = Attributes(1, 1);
        link.attributes[kDutMac] = Attributes(1, 1);
        host.window = false;
        presence.IdlePass();
        const std::vector<Told> told = NewNotices();
        ASSERT_FALSE(told.empty());
        // The DUT's line is the last thing a pass tells. Only the last notice is compared, so one
        // about the Golden Node may precede it.
        EXPECT_EQ(told.back(), (Told{kNow, 225, row.text, row.version}));
        EXPECT_EQ(record.Param, row.param);
    }
}

// The line of a boot loader when the node's frequency is not known shows the image's type in
// place of the chip.
TEST_F(Presence, ABootLoaderBesideANodeOfUnknownFrequencyShowsItsImageType)
{
    Validate(true);
    link.Add(DeviceEntry(kDut, "BootLoader"));
    // Only the DUT has a scripted confirm. The node's request fails, so its frequency stays
    // unknown and nothing is told about it, which leaves one notice.
    link.attributes[kDutMac] = Attributes(1, 1);
    presence.IdlePass();
    const std::vector<Told> told = NewNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (Told{kNow, 225, "DUT: BOOTLOADER at " + kDut.ToString(':'), "BootLoader"}));
}

// ---- A DUT that left the map ---------------------------------------------------------------

TEST_F(Presence, ADepartedDutIsAskedUnderItsOwnMacAndTakenBackOnlyWhenFound)
{
    const CMAC_ADDR noDut = CMAC_ADDR::Broadcast();
    struct Row {
        const char* name;
        std::int32_t versionResult;
        bool answers;
        bool taken;
    };
    // The second row adds the device to the map and still fails the request, so it shows that the
    // result counts and not only the map. The third succeeds but finds no device.
    const Row rows[] = {
        {"it answers", 0, true, true},
        {"the request fails", -1, true, false},
        {"no confirm brings it back", 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink l;
        // The link no longer knows the DUT's MAC, so the address of the request can only come from
        // the snapshot.
        l.dut = noDut;
        l.versionResult = row.versionResult;
        const auto fresh = DeviceEntry(kDut, kOperational);
        // Plays the confirm: the device is in the map again and its MAC is the DUT's before the
        // request returns.
        l.onVersion = [&](const CMAC_ADDR& to) {
            if (row.answers && to == kDut) {
                l.Add(fresh);
                l.dut = kDut;
            }
        };
        FakeHost h;
        h.dut = nullptr;
        FakePower p;
        FakeNotices n;
        DYX_WM_MESSAGE r;
        CDevicePresence subject(l, h, h, p, n, settings, clock, r);
        const auto snapshot = DeviceEntry(kDut, kOperational);
        const auto found = subject.FindDepartedDut(snapshot);
        EXPECT_EQ(l.calls, Calls{"7 version " + kDutMac}) << "on the side the caller chose";
        // Both entries have the same MAC and version, so only the pointers tell them apart. When
        // the DUT is not found, the caller gets its own snapshot back.
        EXPECT_EQ(found, row.taken ? fresh : snapshot);
        EXPECT_EQ(h.dut, row.taken ? fresh : nullptr);
        EXPECT_TRUE(n.Notices().empty());
    }
}

}  // namespace
