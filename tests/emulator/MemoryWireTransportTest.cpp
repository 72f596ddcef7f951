// The emulator behind an interface of the in-memory wire, opened as the station opens it.

#include <gtest/gtest.h>

#include <thread>

#include "common/values/ByteCodec.h"
#include "emulator/MemoryWireTransport.h"
#include "support/clock/FakeClock.h"

using namespace emulator;
using namespace std::chrono_literals;

namespace {

// The fixture gives this address to the interface, and VersionRequest writes it as the source, so
// an answer is expected with it as destination.
const CMAC_ADDR kStation(std::string_view("02:00:00:00:00:aa"));
const CMAC_ADDR kGn(std::string_view("02:e3:d7:10:00:01"));

// Only management messages pass, as on the station's adapters.
platform::CaptureOptions MmeOnly()
{
    platform::CaptureOptions o;
    // A classic BPF program: load the half-word at offset 12, the EtherType. On 0x88E1 it falls
    // through to the return that keeps the frame; on anything else it jumps one instruction
    // further, to the return of 0 that drops it.
    o.filter = {{0x28, 0, 0, 12}, {0x15, 0, 1, 0x88E1}, {0x06, 0, 0, 0xFFFFFFFF}, {0x06, 0, 0, 0}};
    return o;
}

Bytes VersionRequest(const CMAC_ADDR& dst)
{
    // Sixty bytes is the shortest Ethernet frame without its checksum. The zero fill leaves
    // everything after the six message bytes at 0.
    Bytes f(60, 0);
    std::copy(dst.data(), dst.data() + 6, f.begin());
    std::copy(kStation.data(), kStation.data() + 6, f.begin() + 6);
    f[12] = 0x88, f[13] = 0xE1;
    // The message starts at offset 14, so bytes 15 and 16 of the frame are 00 A0, read
    // little-endian as 0xA000. The answer is expected to carry 0xA001 in the same place.
    const std::uint8_t message[] = {0x00, 0x00, 0xA0, 0x02, 0xE3, 0xD7};
    std::copy(std::begin(message), std::end(message), f.begin() + 14);
    return f;
}

// Any result other than a frame becomes nullopt, which the tests use both to show that nothing
// arrived and to end a reading loop. The buffer has room for the longest frame sent here, 1038
// bytes, and is cut to the captured length.
std::optional<Bytes> Read(platform::ICaptureHandle& h)
{
    Bytes buffer(1524);
    platform::CaptureRead r = h.Receive(buffer);
    if (r.result != platform::CaptureRead::Result::Frame)
        return std::nullopt;
    buffer.resize(r.capturedLength);
    return buffer;
}

// The clock is declared before the emulator, which is constructed from it. The transports are
// locals of the test bodies, so they are gone before the emulator and wire that their destructor
// still calls.
class MemoryWireTransportTest : public ::testing::Test {
protected:
    MemoryWireTransportTest() : emu(clock)
    {
        platform::CaptureDeviceInfo info;
        info.name = "gn0";
        std::copy(kStation.data(), kStation.data() + 6, info.mac.begin());
        wire.AddInterface(info);
        platform::CaptureOpenError error;
        handle = wire.Open("gn0", MmeOnly(), error);
        DeviceConfig c;
        c.mac = kGn;
        emu.AddDevice(c);
    }

    testclock::FakeClock clock;
    DeviceEmulator emu;
    platform::MemoryWire wire;
    std::unique_ptr<platform::ICaptureHandle> handle;
};

}  // namespace

TEST_F(MemoryWireTransportTest, AnswersWhatTheStationSends)
{
    ASSERT_TRUE(handle);
    MemoryWireTransport transport(emu, wire, "gn0");
    // The listener runs inside Send and injects the answer before returning, so the next Read
    // needs no waiting or Pump.
    ASSERT_TRUE(handle->Send(VersionRequest(kGn)));
    auto reply = Read(*handle);
    ASSERT_TRUE(reply.has_value());
    ByteView v(*reply);
    EXPECT_EQ(CMAC_ADDR(reply->data()), kStation);
    EXPECT_EQ(CMAC_ADDR(reply->data() + 6), kGn);
    EXPECT_EQ(v.LE16(15), 0xA001);
    // A second Read coming back empty shows that the request got exactly one answer.
    EXPECT_FALSE(Read(*handle).has_value());

    // An indication from the device reaches the station's handle.
    transport.Inject(emu.MakeDeviceActionIndication(0, 4, kStation));
    auto ind = Read(*handle);
    ASSERT_TRUE(ind.has_value());
    EXPECT_EQ(ByteView(*ind).LE16(15), 0xA062);
}

TEST_F(MemoryWireTransportTest, DelayedAnswersComeWithPump)
{
    MemoryWireTransport transport(emu, wire, "gn0");
    emu.Device(0).SetFaults(0, Faults{.delay = 100ms});
    ASSERT_TRUE(handle->Send(VersionRequest(kGn)));
    EXPECT_FALSE(Read(*handle).has_value());
    // No time has passed on the fake clock, so the answer is not due yet. Advancing by exactly the
    // delay is enough to release it.
    EXPECT_EQ(transport.Pump(), 0u);
    clock.Advance(100ms);
    EXPECT_EQ(transport.Pump(), 1u);
    EXPECT_TRUE(Read(*handle).has_value());
}

TEST_F(MemoryWireTransportTest, GivesTheInterfaceBackWhenDestroyed)
{
    {
        // Constructed and destroyed at once: the destructor removes the listener, so the Send
        // below must get no answer.
        MemoryWireTransport transport(emu, wire, "gn0");
    }
    ASSERT_TRUE(handle->Send(VersionRequest(kGn)));
    EXPECT_FALSE(Read(*handle).has_value());
    EXPECT_EQ(wire.TakeSent("gn0").size(), 1u) << "the frame stays on the wire's queue";
}

// Two adapters sending test traffic at each other at the same time: every frame comes out on
// the other interface, and neither direction holds up the other.
TEST(MemoryWireTwoLinks, TrafficCrossesBothWaysAtOnce)
{
    const CMAC_ADDR gnNic(std::string_view("02:00:00:00:00:a1"));
    const CMAC_ADDR dutNic(std::string_view("02:00:00:00:00:a2"));
    testclock::FakeClock clock;
    DeviceEmulator emu(clock);
    platform::MemoryWire wire;
    std::unique_ptr<platform::ICaptureHandle> handles[2];
    const char* names[2] = {"gn0", "dut0"};
    const CMAC_ADDR nics[2] = {gnNic, dutNic};
    for (unsigned link : {0u, 1u}) {
        platform::CaptureDeviceInfo info;
        info.name = names[link];
        std::copy(nics[link].data(), nics[link].data() + 6, info.mac.begin());
        wire.AddInterface(info);
        platform::CaptureOpenError error;
        // Opened without the MmeOnly filter, which would drop the 0x0806 frames sent below.
        handles[link] = wire.Open(names[link], {}, error);
        ASSERT_TRUE(handles[link]);
        DeviceConfig c;
        c.mac = CMAC_ADDR(std::string_view(link == 0 ? "02:e3:d7:10:00:01" : "02:e3:d7:10:00:02"));
        c.link = link;
        c.adapter = nics[link];
        emu.AddDevice(c);
    }
    // Each transport has its own lock but both share the emulator and the wire, so a frame sent on
    // one link is injected on the other from the sender's thread.
    MemoryWireTransport gnSide(emu, wire, "gn0", 0);
    MemoryWireTransport dutSide(emu, wire, "dut0", 1);

    constexpr int kFrames = 200;
    auto send = [&](unsigned from) {
        Bytes f(14 + 1024, 0xA5);
        // Each side addresses the other's adapter: from 0 the destination is nics[1] and the
        // source nics[0].
        std::copy(nics[1 - from].data(), nics[1 - from].data() + 6, f.begin());
        std::copy(nics[from].data(), nics[from].data() + 6, f.begin() + 6);
        f[12] = 0x08, f[13] = 0x06;
        for (int i = 0; i < kFrames; ++i)
            handles[from]->Send(f);
    };
    std::thread a(send, 0u);
    std::thread b(send, 1u);
    // Delivery happens within Send, so after both joins all frames are queued and the counts below
    // are final. A deadlock between the two directions would show as a join that never returns.
    a.join();
    b.join();
    for (unsigned link : {0u, 1u}) {
        int arrived = 0;
        while (auto f = Read(*handles[link])) {
            EXPECT_EQ(CMAC_ADDR(f->data()), nics[link]);
            ++arrived;
        }
        EXPECT_EQ(arrived, kFrames) << names[link];
        // The counter is looked up by source, destination and EtherType; for link 0 that is the
        // traffic from nics[1] to nics[0].
        EXPECT_EQ(emu.Traffic(nics[1 - link], nics[link], 0x0806).forwarded, std::uint64_t(kFrames));
    }
}
