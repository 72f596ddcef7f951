/*
 * Checks which calls the boot loader update makes, in what order and to which address. One
 * scripted host stands in for the four interfaces the update needs and also hooks the clock's
 * sleeps, so calls, progress lines and pauses form a single list that tests compare with an
 * expected road. The family check picks the road: a module-operation one with lines and pauses, or
 * a shorter classic one without them. A scripted non-zero result makes a step fail, and the
 * expected list is then the road cut after that step. Other tests vary the MAC addresses that
 * later steps use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dyx/executive/devices/BootloaderUpdate.h"
#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

const CMAC_ADDR kDut("02:e3:d7:4a:00:10");
const CMAC_ADDR kInterim("02:e3:d7:55:00:01");
constexpr std::uint64_t kUpdateId = 0x1122334455667788ull;
// The text forms must match what ToString gives for the two addresses above, as the expected
// events are built from them.
const std::string kDutText = "02:e3:d7:4a:00:10";
const std::string kInterimText = "02:e3:d7:55:00:01";
// kUpdateId in decimal, as std::to_string writes it into the events; change the two together.
const std::string kId = "1234605616436508552";

// Stands in for the programming module and the executive's ports the update calls: every
// call, every notification and every sleep on the clock lands in one ordered list; results
// come from a script.
class ScriptedHost final : public IProgrammingModule,
                           public IDeviceLink,
                           public INotices,
                           public IStationSettings {
public:
    // The hook keeps a pointer to this host, so the host must still exist whenever the clock
    // sleeps. Pauses are recorded in whole milliseconds, and a fraction would be cut off.
    explicit ScriptedHost(testclock::FakeClock& clock)
    {
        clock.OnSleep([this](platform::Duration d) {
            m_Events.push_back("sleep " +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) +
                               "ms");
        });
    }

    // The result an operation gives (0 unless scripted); for the applet write the key
    // carries the image type: "ModOpWriteAndExecuteApplet/4".
    std::map<std::string, std::int32_t> results;
    // The answer of the family check, and so the choice of road: true leads to module operations,
    // false to the classic steps.
    bool newFamily = true;
    // What the executive reports as the DUT's address. It decides where the reset goes on one road
    // and the final flash write on the other.
    CMAC_ADDR executiveDutMac = kDut;
    // The address setting the update reads for the time after the new PIB is in use; it moves the
    // module-operation steps from the poll on.
    std::string interimSetting = kInterimText;

    const Events& events() const { return m_Events; }

    // Programming module.
    ISuiteDevices* GetSuiteDevices() override { return nullptr; }
    CStatus GetStatus() const override { return {}; }
    CLabelData GetLabelData() const override { return {}; }
    std::int32_t UpdateSoftloaderDevice(const CMAC_ADDR& target, std::uint64_t updateId) override
    {
        return Call("UpdateSoftloaderDevice", target.ToString() + ", " + std::to_string(updateId));
    }
    std::int32_t ImplementDevicePersonalization(const CMAC_ADDR& target, std::uint64_t updateId) override
    {
        return Call("ImplementDevicePersonalization", target.ToString() + ", " + std::to_string(updateId));
    }
    std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& target, std::int32_t imageType,
                                            std::uint64_t updateId) override
    {
        // The image type goes into the key because the road calls this operation twice, with 7 and
        // with 4, and a test must be able to fail one without the other.
        return Call("ModOpWriteAndExecuteApplet/" + std::to_string(imageType),
                    Args(target, imageType, updateId));
    }
    std::int32_t ModOpWritePib(const CMAC_ADDR& target, std::int32_t imageType, std::uint64_t updateId) override
    {
        return Call("ModOpWritePib", Args(target, imageType, updateId));
    }
    std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint32_t retries) override
    {
        return Call("PollForDevice", target.ToString() + ", " + std::to_string(retries));
    }
    std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& target, std::uint64_t& updateId, std::uint8_t first,
                                       std::uint8_t second) override
    {
        // The id comes in by reference and is left unchanged, so the later steps are expected to
        // carry the same one. to_string promotes the two bytes to int and prints them as numbers,
        // not characters.
        return Call("WriteDeviceSoftloader", target.ToString() + ", " + std::to_string(updateId) + ", " +
                                                 std::to_string(first) + ", " + std::to_string(second));
    }
    std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& target, std::uint64_t updateId, std::uint8_t commitFlag,
                                      std::int32_t writeOption) override
    {
        return Call("UpdateDeviceFirmware", target.ToString() + ", " + std::to_string(updateId) + ", " +
                                                std::to_string(commitFlag) + ", " + std::to_string(writeOption));
    }
    // A confirm with status 0xFF, as when none came: the update must not depend on it.
    CResetDeviceCnf SendResetDeviceMme(const CMAC_ADDR& target) override
    {
        // Call serves just to record the event here, as this operation returns a confirm and not a
        // result code.
        Call("SendResetDeviceMme", target.ToString());
        return CResetDeviceCnf();
    }
    std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& target, std::int32_t imageType,
                                       std::uint64_t updateId) override
    {
        return Call("WriteAndExecuteApplet", Args(target, imageType, updateId));
    }
    std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& target, std::uint64_t updateId) override
    {
        return Call("InitialImageLoadAndRunEx", target.ToString() + ", " + std::to_string(updateId));
    }
    std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& target, std::uint64_t updateId) override
    {
        return Call("WriteFirmwareToBootloaderDeviceEx", target.ToString() + ", " + std::to_string(updateId));
    }

    // Device link.
    void SelectPacketHandler(std::uint32_t selector) override
    {
        m_Events.push_back("SelectPacketHandler(" + std::to_string(selector) + ")");
    }
    std::int32_t TransactFrame(CFrame*, std::unique_ptr<MME>*) override
    {
        // Neither expected road contains this event, so a direct frame exchange by the update
        // would fail the comparison.
        m_Events.push_back("TransactFrame");
        return -1;
    }
    // This lookup and the plain getters record nothing, so the roads do not fix when or how often
    // the update reads an address or the settings.
    std::shared_ptr<const CDevice> FindDevice(const CMAC_ADDR&) const override { return nullptr; }
    void RemoveDevice(const CMAC_ADDR& mac) override { m_Events.push_back("RemoveDevice(" + mac.ToString() + ")"); }
    std::uint32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) const override
    {
        // Recorded although it only asks a question: both roads expect it right after the first
        // handler selection.
        m_Events.push_back("IsNewChipFamilyDevice(" + mac.ToString() + ")");
        return newFamily ? 1 : 0;
    }
    CMAC_ADDR get_GoldenNodeMacAddress() const override { return {}; }
    CMAC_ADDR get_DutMacAddress() const override { return executiveDutMac; }
    void set_DutMacAddress(const CMAC_ADDR& mac) override
    {
        m_Events.push_back("set_DutMacAddress(" + mac.ToString() + ")");
    }

    // Notices: the progress lines are posted at once.
    void PostGuiMessage(NotificationType type, DYX_WM_MESSAGE& record, std::uint32_t pause) override
    {
        // Type number, text, detail and pause all go into the event, in the format that Line
        // builds for the expected side.
        m_Events.push_back(std::to_string(TypeValue(type)) + " \"" + record.GetText() + "\" \"" +
                           record.GetDetail() + "\" " + std::to_string(pause));
    }
    void QueueGuiMessage(NotificationType type, DYX_WM_MESSAGE&, std::uint32_t) override
    {
        // Queued notices get an event of a different form, so a progress line that is queued and
        // not posted breaks the comparison.
        m_Events.push_back("QueueGuiMessage " + std::to_string(TypeValue(type)));
    }
    std::int32_t PostGuiMessageNow(NotificationType type, DYX_WM_MESSAGE&, std::uint32_t) override
    {
        m_Events.push_back("PostGuiMessageNow " + std::to_string(TypeValue(type)));
        return 0;
    }
    void ClearGuiQueue() override { m_Events.push_back("ClearGuiQueue"); }
    void FlushGuiQueue() override { m_Events.push_back("FlushGuiQueue"); }

    // Settings.
    StationSettings get_Settings() const override
    {
        // Just the interim address is filled in; the other settings keep their defaults.
        StationSettings settings;
        settings.DutIntermMacAddr = interimSetting;
        return settings;
    }

private:
    static std::string Args(const CMAC_ADDR& target, std::int32_t imageType, std::uint64_t updateId)
    {
        return target.ToString() + ", " + std::to_string(imageType) + ", " + std::to_string(updateId);
    }

    // Records the call first and looks up its result afterwards, so a failing step still appears
    // in the list. The event name stops at the slash while the lookup uses the whole key:
    // "ModOpWriteAndExecuteApplet/4" is recorded without "/4" but finds its own result. A key
    // without a slash is kept whole, since find then gives npos.
    std::int32_t Call(const std::string& key, const std::string& args)
    {
        const std::string name = key.substr(0, key.find('/'));
        m_Events.push_back(name + "(" + args + ")");
        const auto it = results.find(key);
        return it == results.end() ? 0 : it->second;
    }

    // Mutable because the family check is a const method and still has to record its call.
    mutable Events m_Events;
};

// The event of one progress line: type number 225, the text, an empty detail and a pause of 200.
// Each progress line in the expected road must have exactly these values.
std::string Line(const std::string& text) { return "225 \"" + text + "\" \"\" 200"; }

// The whole module-operation road as it runs when every step succeeds; from the poll on it
// addresses `running`, where the firmware answers on its new PIB.
Events ModuleOperationRoad(const std::string& running = kInterimText)
{
    // The reset names the DUT's own address and not `running`, because it follows the host's
    // executiveDutMac, which is kDut unless a test changes it.
    return {
        "SelectPacketHandler(0)",
        "IsNewChipFamilyDevice(" + kDutText + ")",
        Line("Writing the ZUNT applet"),
        "ModOpWriteAndExecuteApplet(" + kDutText + ", 7, " + kId + ")",
        Line("ZUNT applet is written successfully"),
        "sleep 500ms",
        Line("Writing the PIB"),
        "SelectPacketHandler(0)",
        "ModOpWritePib(" + kDutText + ", 15, " + kId + ")",
        Line("PIB is written successfully"),
        Line("Writing the Firmware"),
        "ModOpWriteAndExecuteApplet(" + kDutText + ", 4, " + kId + ")",
        Line("Firmware is written successfully"),
        "sleep 1000ms",
        "PollForDevice(" + running + ", 3)",
        "sleep 1000ms",
        "WriteDeviceSoftloader(" + running + ", " + kId + ", 3, 0)",
        "sleep 1000ms",
        "UpdateDeviceFirmware(" + running + ", " + kId + ", 3, 0)",
        "sleep 1000ms",
        "SendResetDeviceMme(" + kDutText + ")",
        "sleep 5000ms",
    };
}

// The same first two events as the other road, then three steps with neither progress lines nor
// pauses. The last one names kDut because the host reports that address by default.
Events ClassicRoad()
{
    return {
        "SelectPacketHandler(0)",
        "IsNewChipFamilyDevice(" + kDutText + ")",
        "WriteAndExecuteApplet(" + kDutText + ", 7, " + kId + ")",
        "InitialImageLoadAndRunEx(" + kDutText + ", " + kId + ")",
        "WriteFirmwareToBootloaderDeviceEx(" + kDutText + ", " + kId + ")",
    };
}

// The road cut after the event that starts with `lastCall`, plus what follows a failure.
Events CutAfter(const Events& road, const std::string& lastCall, const Events& tail)
{
    // rfind with position 0 is a prefix test. The prefix must single out one event: the applet
    // write occurs twice on the module-operation road, so its cases add the address and image
    // type. If nothing matches, the whole road is kept and the comparison fails for a road that
    // stopped early.
    Events cut;
    for (const auto& event : road) {
        cut.push_back(event);
        if (event.rfind(lastCall, 0) == 0)
            break;
    }
    cut.insert(cut.end(), tail.begin(), tail.end());
    return cut;
}

// The clock must come first, as the host hooks it on construction, and the update last, as it
// refers to both. Tests that loop over cases build their own set for each row, so that every event
// list starts empty.
class BootloaderUpdateTest : public ::testing::Test {
protected:
    testclock::FakeClock m_Clock;
    ScriptedHost m_Host{m_Clock};
    CBootloaderUpdate m_Update{m_Host, m_Host, m_Host, m_Host, m_Clock};
};

TEST_F(BootloaderUpdateTest, NewestFamilyTakesTheModuleOperationRoadWithItsLinesAndPauses)
{
    EXPECT_EQ(m_Update.UpdateBootloaderDevice(kDut, kUpdateId), 0);
    EXPECT_EQ(m_Host.events(), ModuleOperationRoad());
    // 500 + 4 * 1000 + 5000 ms, the sum of the sleeps in the expected road.
    EXPECT_EQ(m_Clock.Slept(), 9500ms);
}

TEST_F(BootloaderUpdateTest, PollResultAndResetStatusDoNotDecideTheOutcome)
{
    // A failed poll must not cut the road short: the softloader write and the steps after it still
    // follow.
    m_Host.results["PollForDevice"] = -3065;
    m_Host.results["SendResetDeviceMme"] = 0xFF;
    EXPECT_EQ(m_Update.UpdateBootloaderDevice(kDut, kUpdateId), 0);
    EXPECT_EQ(m_Host.events(), ModuleOperationRoad());
}

TEST_F(BootloaderUpdateTest, ModuleOperationRoadStopsAtTheFirstFailingStep)
{
    struct Case {
        std::string failing;   // scripted key
        std::string lastCall;  // the event at which the road ends
        std::int32_t stepResult;
        // What the update returns, which can differ from the step's own code: apart from the first
        // applet, a failing step on this road comes back as -1. The firmware row scripts 1, so a
        // positive result counts as a failure too.
        std::int32_t expected;
        Events tail;
    };
    const Case cases[] = {
        // The applet's own result comes back.
        {"ModOpWriteAndExecuteApplet/7", "ModOpWriteAndExecuteApplet(" + kDutText + ", 7", -3005, -3005, {}},
        {"ModOpWritePib", "ModOpWritePib", -3005, -1,
         {Line("Failed to write the PIB - Aborting the Fw & PIB update")}},
        {"ModOpWriteAndExecuteApplet/4", "ModOpWriteAndExecuteApplet(" + kDutText + ", 4", 1, -1,
         {Line("Failed to write the Firmware - Aborting the Fw & PIB update")}},
        // A failed softloader ends the road: no flash update, no reset.
        {"WriteDeviceSoftloader", "WriteDeviceSoftloader", -1, -1,
         {Line("Failed to write the Softloader - Aborting the Fw & PIB update")}},
        {"UpdateDeviceFirmware", "UpdateDeviceFirmware", -3070, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        testclock::FakeClock clock;
        ScriptedHost host(clock);
        host.results[c.failing] = c.stepResult;
        CBootloaderUpdate update(host, host, host, host, clock);
        EXPECT_EQ(update.UpdateBootloaderDevice(kDut, kUpdateId), c.expected);
        // The failing call is the last one kept; its success line and the pause after it must be
        // missing. The tail is empty where no failure line is posted.
        EXPECT_EQ(host.events(), CutAfter(ModuleOperationRoad(), c.lastCall, c.tail));
    }
}

TEST_F(BootloaderUpdateTest, ResetGoesToTheExecutivesDutMacUnlessThatIsAGroupAddress)
{
    struct Case {
        CMAC_ADDR executiveDutMac;
        CMAC_ADDR expected;
    };
    const Case cases[] = {
        // After its new PIB the DUT answers under the interim MAC.
        {kInterim, kInterim},
        // A DUT that left the map: no reset for every device on the wire, but one to where
        // the firmware answered.
        {CMAC_ADDR::Broadcast(), kInterim},
        {CMAC_ADDR("01:00:5e:00:00:01"), kInterim},
        {CMAC_ADDR(), kInterim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executiveDutMac.ToString());
        testclock::FakeClock clock;
        ScriptedHost host(clock);
        host.executiveDutMac = c.executiveDutMac;
        CBootloaderUpdate update(host, host, host, host, clock);
        EXPECT_EQ(update.UpdateBootloaderDevice(kDut, kUpdateId), 0);
        // Also protects the index below: size() is unsigned, so subtracting 2 from a shorter list
        // would wrap around to a huge number.
        ASSERT_GE(host.events().size(), 2u);
        // The reset is the last event but one, because the 5000 ms pause follows it.
        EXPECT_EQ(host.events()[host.events().size() - 2], "SendResetDeviceMme(" + c.expected.ToString() + ")");
    }
}

TEST_F(BootloaderUpdateTest, AfterTheFirmwareRunsTheRoadAddressesTheInterimMacOfItsPib)
{
    // Both spellings of the interim address are accepted, with colons or as bare hex digits. The
    // 03 row differs from it just in the lowest bit of the first byte, which marks a group
    // address, so it is turned down like the all-zero one.
    struct Case {
        std::string setting;
        std::string running;
    };
    // A setting that cannot be a device's address leaves the boot loader's MAC.
    const Case cases[] = {
        {kInterimText, kInterimText},
        {"02E3D7550001", kInterimText},
        {"", kDutText},
        {"not a mac", kDutText},
        {"00:00:00:00:00:00", kDutText},
        {"03:e3:d7:55:00:01", kDutText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        testclock::FakeClock clock;
        ScriptedHost host(clock);
        host.interimSetting = c.setting;
        CBootloaderUpdate update(host, host, host, host, clock);
        EXPECT_EQ(update.UpdateBootloaderDevice(kDut, kUpdateId), 0);
        // The setting moves the poll, the softloader write and the firmware update; the expected
        // reset stays at kDut in every row.
        EXPECT_EQ(host.events(), ModuleOperationRoad(c.running));
    }
}

TEST_F(BootloaderUpdateTest, OtherDutsTakeTheClassicRoadWithoutLinesOrPauses)
{
    // Also a DUT the current map does not hold: the family check answers 0 for it.
    m_Host.newFamily = false;
    EXPECT_EQ(m_Update.UpdateBootloaderDevice(kDut, kUpdateId), 0);
    EXPECT_EQ(m_Host.events(), ClassicRoad());
    EXPECT_EQ(m_Clock.Slept(), 0ms);
}

TEST_F(BootloaderUpdateTest, ClassicFlashWriteGoesWhereTheLoadedImageAnswers)
{
    // The loaded image runs under the interim MAC, which the executive takes as the DUT's;
    // a group or null address leaves the boot loader's MAC.
    struct Case {
        // Set before the run, so the host reports this address from the start and not just once
        // the image is loaded.
        CMAC_ADDR executiveDutMac;
        CMAC_ADDR expected;
    };
    const Case cases[] = {
        {kInterim, kInterim},
        {CMAC_ADDR::Broadcast(), kDut},
        {CMAC_ADDR(), kDut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executiveDutMac.ToString());
        testclock::FakeClock clock;
        ScriptedHost host(clock);
        host.newFamily = false;
        host.executiveDutMac = c.executiveDutMac;
        CBootloaderUpdate update(host, host, host, host, clock);
        EXPECT_EQ(update.UpdateBootloaderDevice(kDut, kUpdateId), 0);
        ASSERT_FALSE(host.events().empty());
        // The flash write is the last step of the classic road, so the last event shows its
        // target.
        EXPECT_EQ(host.events().back(),
                  "WriteFirmwareToBootloaderDeviceEx(" + c.expected.ToString() + ", " + kId + ")");
    }
}

TEST_F(BootloaderUpdateTest, ClassicRoadReturnsTheFirstFailingResult)
{
    struct Case {
        std::string failing;
        std::int32_t result;
    };
    // No result is turned into -1 on this road: each code, the positive 7 included, must come back
    // as it is.
    const Case cases[] = {
        {"WriteAndExecuteApplet", -1},
        {"InitialImageLoadAndRunEx", -3070},
        {"WriteFirmwareToBootloaderDeviceEx", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        testclock::FakeClock clock;
        ScriptedHost host(clock);
        host.newFamily = false;
        host.results[c.failing] = c.result;
        CBootloaderUpdate update(host, host, host, host, clock);
        EXPECT_EQ(update.UpdateBootloaderDevice(kDut, kUpdateId), c.result);
        // The bare name is enough as a prefix here, since each step occurs once on the classic
        // road. For the last step the cut road equals the full one, so there the returned code
        // alone shows the failure.
        EXPECT_EQ(host.events(), CutAfter(ClassicRoad(), c.failing, {}));
    }
}

}  // namespace
