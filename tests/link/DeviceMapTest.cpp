/*
 * Checks the device record built from a version confirm and the map that stores such records by
 * MAC address. A test builds confirm bytes, turns them into a CDevice and hands it to Update,
 * which adds an entry or refreshes the one already there. Entries leave through Remove or through
 * Sweep once they have been silent for too long, and the fake owner records each addition and
 * removal in order. Time comes from a fake clock, so the age limits can be tested to the
 * nanosecond, but nothing ages out until a test both advances the clock and calls Sweep.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/EngineOwner.h"
#include "FakeEngineOwner.h"
#include "LinkTestFrames.h"
#include "platform/system/Clock.h"
#include "platform/system/Fatal.h"
#include "support/clock/FakeClock.h"

using namespace std::chrono_literals;

namespace {

// The tests expect family "ZEV2180", major version 1, minor version 2 and mode 2 from this text;
// changing it means changing those expectations.
const char* const kOperational = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";

// The confirm bytes live only until this function returns, while the tests read the record
// afterwards, so the record must not point into them. Its last-seen time is the clock's time at
// this call.
CDevice Device(const CMAC_ADDR& mac, platform::IClock& clock, std::uint8_t deviceId = 2,
               const std::string& text = kOperational, std::uint32_t chipId = 0xFFFFFFFF, bool withChipId = false)
{
    auto m = dyxtest::VersionConfirm(deviceId, text, chipId, withChipId);
    return CDevice(mac, PACKET_DATA(m.data(), static_cast<std::uint32_t>(m.size())), clock);
}

CMAC_ADDR Mac(const char* text) { return CMAC_ADDR(std::string_view(text)); }

struct MapFixture : ::testing::Test {
    // Clock and owner are declared before the map because its initializer uses them; the reverse
    // order of destruction also makes them outlive it.
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CDeviceMap map{&owner, clock};

    // Flattens the notifications into strings such as "+02:e3:d7:10:00:07", so one comparison
    // checks kind, device and order together.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& n : owner.Notifications())
            out.push_back((n.flag == DeviceChange::Added ? "+" : "-") + n.mac);
        return out;
    }
};

// ---- The device record ----------------------------------------------------------------------

struct RecordCase {
    const char* name;
    std::uint8_t deviceId;
    std::uint32_t chipId;
    // When false, the confirm is built without a chip id and the record must report 0xFFFFFFFF,
    // whatever chipId says.
    bool withChipId;
    const char* prefix;
};

class DeviceRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DeviceRecordTest, TakesIdsTextAndVersionFromTheConfirm)
{
    const RecordCase c = GetParam();
    testclock::FakeClock clock;
    const CDevice d = Device(dyxtest::kDeviceMac, clock, c.deviceId, kOperational, c.chipId, c.withChipId);
    EXPECT_EQ(d.GetMacAddr(), dyxtest::kDeviceMac);
    // Exact equality holds because the fake clock is not advanced after the record is built.
    EXPECT_EQ(d.GetLastSeen(), clock.Now());
    EXPECT_EQ(d.GetDeviceId(), c.deviceId);
    EXPECT_EQ(d.GetChipId(), c.withChipId ? c.chipId : 0xFFFFFFFF);
    EXPECT_EQ(d.GetVersionText(), kOperational);
    EXPECT_EQ(d.GetFirmwarePrefix(), c.prefix);
    EXPECT_EQ(d.GetFwMajorVersion(), 1u);
    EXPECT_EQ(d.GetFwMinorVersion(), 2u);
    EXPECT_EQ(d.GetFirmwareMode(), 2);
}

// All cases share one text, so only the ids decide the prefix. Device id 4 gives PX3500 without a
// chip id, and id 3 needs chip 0x3500 for it. Id 5 with that same chip keeps ZEV2180, which shows
// that the chip does not count for every id.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, DeviceRecordTest,
    ::testing::Values(RecordCase{"Type2KeepsItsFamily", 2, 0, false, "ZEV2180"},
                      RecordCase{"Type4IsPX3500", 4, 0, false, "PX3500"},
                      RecordCase{"Type3Chip3500IsPX3500", 3, 0x3500, true, "PX3500"},
                      RecordCase{"Type3OtherChipKeepsItsFamily", 3, 0x1B5800, true, "ZEV2180"},
                      RecordCase{"Type5KeepsItsFamily", 5, 0x3500, true, "ZEV2180"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DeviceRecord, ClassifiesBootLoaderAndSoftloaderTexts)
{
    testclock::FakeClock clock;
    // The mode follows the text: 0 for "BootLoader", 1 for the SFLD text, and 2 for the MAC text
    // in the test above.
    EXPECT_EQ(Device(dyxtest::kDeviceMac, clock, 6, "BootLoader").GetFirmwareMode(), 0);
    EXPECT_EQ(Device(dyxtest::kDeviceMac, clock, 2, "ZEV2180-SFLD-1-0-7").GetFirmwareMode(), 1);
    const CDevice empty;
    EXPECT_TRUE(empty.GetMacAddr().IsNull());
    EXPECT_EQ(empty.GetDeviceId(), 0);
    EXPECT_EQ(empty.GetVersionText(), "");
}

// ---- The map ----------------------------------------------------------------------------------

TEST_F(MapFixture, ANewDeviceIsAddedAndNotifiedOnceARepeatOnlyRefreshesIt)
{
    EXPECT_EQ(map.Find(dyxtest::kDeviceMac), nullptr);
    map.Update(Device(dyxtest::kDeviceMac, clock));
    clock.Advance(2s);
    // The repeat carries major version 9, so an Update that replaced the stored record would show
    // in the text check below.
    map.Update(Device(dyxtest::kDeviceMac, clock, 2, "ZEV2180-MAC-9-9-1200-468-20100101-FINAL-A"));
    EXPECT_EQ(Events(), std::vector<std::string>{"+02:e3:d7:10:00:07"});
    auto found = map.Find(dyxtest::kDeviceMac);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetLastSeen(), clock.Now());
    // The text stays as first stored until the device is removed and added again.
    EXPECT_EQ(found->GetVersionText(), kOperational);
    map.Remove(dyxtest::kDeviceMac);
    map.Update(Device(dyxtest::kDeviceMac, clock, 2, "ZEV2180-MAC-9-9-1200-468-20100101-FINAL-A"));
    EXPECT_EQ(map.Find(dyxtest::kDeviceMac)->GetFwMajorVersion(), 9u);
}

struct AgeCase {
    const char* name;
    platform::Duration silence;
    bool removed;
};

// MapFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AgeOutTest : public MapFixture, public ::testing::WithParamInterface<AgeCase> {};

// The limit is exclusive: an entry silent for exactly 3 s stays, and one nanosecond more removes
// it.
TEST_P(AgeOutTest, AnEntryLeavesOnlyAfterMoreThan3sOfSilence)
{
    const AgeCase c = GetParam();
    map.Update(Device(dyxtest::kDeviceMac, clock));
    clock.Advance(c.silence);
    map.Sweep();
    EXPECT_EQ(map.Find(dyxtest::kDeviceMac) == nullptr, c.removed);
    // The addition always counts for one notification; a removal makes it two.
    EXPECT_EQ(owner.Notifications().size(), c.removed ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Silences, AgeOutTest,
                         ::testing::Values(AgeCase{"JustBefore", 2999ms, false}, AgeCase{"Exactly3s", 3s, false},
                                           AgeCase{"JustAfter", 3s + 1ns, true}, AgeCase{"Long", 1h, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MapFixture, ConsecutiveStaleEntriesLeaveInOneSweepInKeyOrder)
{
    map.Update(Device(Mac("02:e3:d7:10:00:03"), clock));
    map.Update(Device(Mac("02:e3:d7:10:00:01"), clock));
    clock.Advance(2s);
    map.Update(Device(Mac("02:e3:d7:10:00:02"), clock));
    map.Update(Device(Mac("02:e3:d7:10:00:04"), clock));
    // The clock now stands at 3.5 s. Devices 03 and 01 are 3.5 s old and leave, while 02 and 04
    // are 1.5 s old and stay. 03 was added first, yet 01 must be reported first, because the sweep
    // goes by address.
    clock.Advance(1500ms);
    map.Sweep();
    EXPECT_EQ(Events(), (std::vector<std::string>{"+02:e3:d7:10:00:03", "+02:e3:d7:10:00:01", "+02:e3:d7:10:00:02",
                                                  "+02:e3:d7:10:00:04", "-02:e3:d7:10:00:01", "-02:e3:d7:10:00:03"}));
    EXPECT_EQ(map.GetCount(), 2u);
}

TEST_F(MapFixture, AgeingIsFrozenWhileItsOwnerHoldsItAndRestartsFromItsLastSweep)
{
    map.Update(Device(dyxtest::kDeviceMac, clock));
    EXPECT_FALSE(map.IsAgeingHeld()) << "a new map ages";
    map.HoldAgeing(true);
    // The loop covers 10 s, over three times the limit. The sweeps matter as well as the time:
    // ageing resumes from the last one made under the hold.
    for (int i = 0; i < 100; ++i) {  // 10 s of ticks
        clock.Advance(100ms);
        map.Sweep();
    }
    EXPECT_NE(map.Find(dyxtest::kDeviceMac), nullptr);
    map.HoldAgeing(false);
    // Exactly 3 s after the last held sweep the entry is still there, and the extra nanosecond
    // below removes it. Had the held time counted, this sweep would already have dropped it.
    clock.Advance(3s);
    map.Sweep();
    EXPECT_NE(map.Find(dyxtest::kDeviceMac), nullptr);
    clock.Advance(1ns);
    map.Sweep();
    EXPECT_EQ(map.Find(dyxtest::kDeviceMac), nullptr);
    EXPECT_EQ(Events(), (std::vector<std::string>{"+02:e3:d7:10:00:07", "-02:e3:d7:10:00:07"}));
}

TEST_F(MapFixture, RemoveNotifiesAPresentDeviceAndIgnoresAnAbsentOne)
{
    map.Remove(dyxtest::kDeviceMac);
    EXPECT_TRUE(owner.Notifications().empty());
    map.Update(Device(dyxtest::kDeviceMac, clock));
    // The notified code sees the entry still in the map, on the same thread.
    bool seenDuringRemoval = false;
    // The callback calls back into the map in the middle of Remove, so the map must allow a Find
    // from the notified thread without deadlock.
    owner.OnNotification([&](const CDevice& d, std::uint32_t flag) {
        if (flag == DeviceChange::Removed)
            seenDuringRemoval = map.Find(d.GetMacAddr()) != nullptr;
    });
    map.Remove(dyxtest::kDeviceMac);
    EXPECT_TRUE(seenDuringRemoval);
    EXPECT_EQ(map.Find(dyxtest::kDeviceMac), nullptr);
    EXPECT_EQ(Events(), (std::vector<std::string>{"+02:e3:d7:10:00:07", "-02:e3:d7:10:00:07"}));
}

TEST_F(MapFixture, AFoundEntryOutlivesItsRemoval)
{
    map.Update(Device(dyxtest::kDeviceMac, clock));
    // The shared pointer keeps the record alive after the map has dropped its entry, so a caller
    // may go on using what it found.
    std::shared_ptr<const CDevice> held = map.Find(dyxtest::kDeviceMac);
    clock.Advance(4s);
    map.Sweep();
    ASSERT_EQ(map.Find(dyxtest::kDeviceMac), nullptr);
    // Still a whole record (the sanitizer build checks the read).
    EXPECT_EQ(held->GetVersionText(), kOperational);
    EXPECT_EQ(held->GetMacAddr(), dyxtest::kDeviceMac);
}

TEST_F(MapFixture, RemovalsFromInsideARemovalNotificationAreSafe)
{
    map.Update(Device(Mac("02:e3:d7:10:00:01"), clock));
    map.Update(Device(Mac("02:e3:d7:10:00:02"), clock));
    // The notified code removes the device being removed and the other one.
    owner.OnNotification([&](const CDevice&, std::uint32_t flag) {
        // Both entries are stale, so the sweep is already at work on them when these nested calls
        // arrive. Each device must still be reported once: removing 01 again adds nothing, and 02
        // is not reported a second time when the sweep goes on.
        if (flag == DeviceChange::Removed) {
            map.Remove(Mac("02:e3:d7:10:00:01"));
            map.Remove(Mac("02:e3:d7:10:00:02"));
        }
    });
    clock.Advance(4s);
    map.Sweep();
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(Events(), (std::vector<std::string>{"+02:e3:d7:10:00:01", "+02:e3:d7:10:00:02", "-02:e3:d7:10:00:01",
                                                  "-02:e3:d7:10:00:02"}));
}

TEST(DeviceMapDeathTest, ANullOwnerIsFatal)
{
    // The threadsafe style runs the test binary anew for the child process instead of only
    // forking, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CDeviceMap(nullptr, platform::DefaultClock()), ::testing::ExitedWithCode(platform::kFatalExitCode),
                "Parent Object is Invalid");
}

// The confirm router, the timer and module threads use the map at once.
TEST(DeviceMap, ConcurrentUseFromSeveralThreads)
{
    testclock::FakeClock clock;
    dyxtest::FakeEngineOwner owner;
    CDeviceMap map(&owner, clock);
    const CDevice a = Device(Mac("02:e3:d7:10:00:01"), clock);
    const CDevice b = Device(Mac("02:e3:d7:10:00:02"), clock);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        while (!stop) {
            map.Update(a);
            map.Update(b);
        }
    });
    std::thread timer([&] {
        while (!stop) {
            clock.Advance(100ms);
            map.Sweep();
        }
    });
    std::thread module([&] {
        while (!stop) {
            if (auto d = map.Find(a.GetMacAddr())) {
                // The router, the timer and this thread all touch the map, but the record held by
                // d must stay whole while it is read.
                EXPECT_EQ(d->GetVersionText(), kOperational);
            }
            map.Remove(b.GetMacAddr());
        }
    });
    // These lookups set the length of the test; the other threads loop until stop is set.
    for (int i = 0; i < 2000; ++i)
        (void)map.Find(b.GetMacAddr());
    stop = true;
    // All three threads must have ended before the notifications and the count are compared, or
    // the two could belong to different moments.
    router.join();
    timer.join();
    module.join();
    // Every notification pairs an addition with a later removal of the same device.
    int balance = 0;
    // Additions minus removals must equal the entries left. If a was added 5 times and removed 4
    // times, and b 3 times each, the balance is 1 and the map holds one entry. A negative balance
    // becomes a huge size_t and fails.
    for (const auto& n : owner.Notifications())
        balance += n.flag == DeviceChange::Added ? 1 : -1;
    EXPECT_EQ(static_cast<std::size_t>(balance), map.GetCount());
}

}  // namespace
