// The device records: what a map's additions and removals, discovery's MAC changes and the
// executive thread's look at a removal leave in them; that a change of the MACs is one step
// with the decision it follows from; and that the Golden Node's MAC is read while a change
// holds the records' lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Dyx/executive/devices/DeviceRecords.h"
#include "Dyx/link/engine/MmeModule.h"
#include "executive/DeviceEntry.h"

using namespace std::chrono_literals;

namespace {

const std::string kOperational = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
const CMAC_ADDR kLocal = CMmeModule::LocalDeviceAddress();
const CMAC_ADDR kNoDut = CMAC_ADDR::Broadcast();
const CMAC_ADDR kGoldenNode(std::string_view("02:E3:D7:00:00:01"));
const CMAC_ADDR kDut(std::string_view("02:E3:D7:00:00:02"));
const CMAC_ADDR kNextDut(std::string_view("02:E3:D7:00:00:03"));
const CMAC_ADDR kStranger(std::string_view("02:E3:D7:00:00:09"));

// A MAC that holds `n` in its last two bytes, so that a change's write can be told apart from
// any other.
CMAC_ADDR Numbered(std::uint16_t n)
{
    const std::uint8_t bytes[6] = {0x02, 0xE3, 0xD7, 0x10, static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
    return CMAC_ADDR(bytes);
}

std::uint16_t NumberOf(const CMAC_ADDR& mac) { return static_cast<std::uint16_t>((mac[4] << 8) | mac[5]); }

enum class Event { GoldenNodeFound, Added, Removed, TakeRemoval };

struct Step {
    const char* what;
    Event event;
    CMAC_ADDR mac;
    // What the call returned (the Golden Node for an addition, the DUT for a removal, a
    // removal taken); nothing for a MAC change.
    bool returned;
    // The records afterwards.
    CMAC_ADDR goldenNode;
    CMAC_ADDR dut;
    CMAC_ADDR dutEntry;
    CMAC_ADDR goldenNodeEntry;
    int removalsRun;
};

// One station's life, in order: each step starts from what the one before left.
const Step kLife[] = {
    {"discovery takes the Golden Node", Event::GoldenNodeFound, kGoldenNode, false, kGoldenNode, kNoDut, {}, {}, 0},
    {"the Golden Node added is its entry", Event::Added, kGoldenNode, true, kGoldenNode, kNoDut, {}, kGoldenNode, 0},
    {"any other device added is the DUT", Event::Added, kDut, false, kGoldenNode, kDut, kDut, kGoldenNode, 0},
    {"a stranger removed leaves the DUT", Event::Removed, kStranger, false, kGoldenNode, kDut, kDut, kGoldenNode, 0},
    {"the Golden Node removed is no DUT removal", Event::Removed, kGoldenNode, false, kGoldenNode, kDut, kDut,
     kGoldenNode, 0},
    {"nothing to take before a removal", Event::TakeRemoval, {}, false, kGoldenNode, kDut, kDut, kGoldenNode, 0},
    {"the DUT removed: no-DUT MAC, entry kept", Event::Removed, kDut, true, kGoldenNode, kNoDut, kDut, kGoldenNode,
     1},
    {"the same DUT removed again is no removal", Event::Removed, kDut, false, kGoldenNode, kNoDut, kDut,
     kGoldenNode, 1},
    {"the removal is taken once", Event::TakeRemoval, {}, true, kGoldenNode, kNoDut, kDut, kGoldenNode, 1},
    {"and only once", Event::TakeRemoval, {}, false, kGoldenNode, kNoDut, kDut, kGoldenNode, 1},
    {"the next DUT added", Event::Added, kNextDut, false, kGoldenNode, kNextDut, kNextDut, kGoldenNode, 1},
    {"an addition notes no removal", Event::TakeRemoval, {}, false, kGoldenNode, kNextDut, kNextDut, kGoldenNode, 1},
};

}  // namespace

TEST(DeviceRecords, AdditionsRemovalsAndMacChangesLeaveTheRecordsAsTheStationsLifeGoes)
{
    CDeviceRecords records(kLocal, kNoDut);
    EXPECT_EQ(records.get_GoldenNodeMacAddress(), kLocal);
    EXPECT_EQ(records.get_DutMacAddress(), kNoDut);
    EXPECT_EQ(records.get_DutEntry(), nullptr);
    int removalsRun = 0;
    for (const Step& step : kLife) {
        SCOPED_TRACE(step.what);
        bool returned = false;
        switch (step.event) {
        case Event::GoldenNodeFound:
            records.ChangeDeviceMacs([&](CMAC_ADDR& goldenNode, CMAC_ADDR&) { goldenNode = step.mac; });
            break;
        case Event::Added:
            returned = records.RecordAddedDevice(DeviceEntry(step.mac, kOperational));
            break;
        case Event::Removed:
            returned = records.RecordRemovedDevice(step.mac, kNoDut, [&] { ++removalsRun; });
            break;
        case Event::TakeRemoval:
            returned = records.TakeDutRemoval();
            break;
        }
        EXPECT_EQ(returned, step.returned);
        EXPECT_EQ(records.get_GoldenNodeMacAddress(), step.goldenNode);
        EXPECT_EQ(records.get_DutMacAddress(), step.dut);
        CMAC_ADDR dutEntry;
        records.get_DutDeviceMac(dutEntry);
        EXPECT_EQ(dutEntry, step.dutEntry);
        const auto goldenNodeEntry = records.get_GoldenNodeEntry();
        EXPECT_EQ(goldenNodeEntry ? goldenNodeEntry->GetMacAddr() : CMAC_ADDR(), step.goldenNodeEntry);
        EXPECT_EQ(removalsRun, step.removalsRun);
    }
}

// Discovery decides on the MACs it reads and writes what follows from them in one call: of
// many threads that each move both MACs one on from what they read, none loses another's move,
// and the lock-free readers of the Golden Node's MAC see it only move forward.
TEST(DeviceRecords, AChangeOfTheMacsIsOneStepWithTheDecisionItFollowsFrom)
{
    constexpr int kWriters = 4;
    constexpr int kMoves = 2000;
    CDeviceRecords records(Numbered(0), Numbered(0));
    std::atomic<bool> writing{true};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            std::uint16_t last = 0;
            while (writing.load()) {
                const std::uint16_t now = NumberOf(records.get_GoldenNodeMacAddress());
                if (now < last)
                    ++backwards;
                last = now;
            }
        });
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&] {
            for (int move = 0; move < kMoves; ++move)
                records.ChangeDeviceMacs([](CMAC_ADDR& goldenNode, CMAC_ADDR& dut) {
                    const std::uint16_t next = static_cast<std::uint16_t>(NumberOf(dut) + 1);
                    dut = Numbered(next);
                    goldenNode = Numbered(next);
                });
        });
    for (auto& writer : writers)
        writer.join();
    writing.store(false);
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(NumberOf(records.get_DutMacAddress()), kWriters * kMoves);
    EXPECT_EQ(NumberOf(records.get_GoldenNodeMacAddress()), kWriters * kMoves);
    EXPECT_EQ(backwards.load(), 0);
}

// The confirm router reads the Golden Node's MAC on a sender's thread, which may be the one
// that holds the records' lock: the read never waits for it. While a change runs it gives the
// MAC from before the change; once the change is done, the new one.
TEST(DeviceRecords, TheGoldenNodesMacIsReadWhileAChangeHoldsTheLock)
{
    CDeviceRecords records(kLocal, kNoDut);
    // Outside the change: a read that waits for the lock ends once the change is done.
    std::future<CMAC_ADDR> read;
    bool ready = false;
    records.ChangeDeviceMacs([&](CMAC_ADDR& goldenNode, CMAC_ADDR&) {
        goldenNode = kGoldenNode;
        read = std::async(std::launch::async, [&] { return records.get_GoldenNodeMacAddress(); });
        // Far beyond any read; a read that waited for the lock is never ready here.
        ready = read.wait_for(10s) == std::future_status::ready;
    });
    EXPECT_TRUE(ready) << "the read waited for the records' lock";
    EXPECT_EQ(read.get(), kLocal);
    EXPECT_EQ(records.get_GoldenNodeMacAddress(), kGoldenNode);
}
