// The emulator on the far end of a veth pair in a private network namespace, reached from
// a plain raw socket on the near end. Exits 77 where raw Ethernet is not permitted.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/values/ByteCodec.h"
#include "emulator/RawSocketTransport.h"
#include "support/clock/FakeClock.h"
#include "support/net/RawNetSetup.h"
#include "support/net/RawTestMain.h"

using namespace emulator;
using namespace std::chrono_literals;

namespace {

const CMAC_ADDR kStation(std::string_view("02:00:00:00:00:0a"));
const CMAC_ADDR kFarEnd(std::string_view("02:00:00:00:00:0b"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:10:00:02"));
// The second pair: the station's adapter towards the DUT and the DUT's Ethernet side.
const CMAC_ADDR kGn(std::string_view("02:e3:d7:10:00:01"));
const CMAC_ADDR kStation2(std::string_view("02:00:00:00:00:1a"));
const CMAC_ADDR kFarEnd2(std::string_view("02:00:00:00:00:1b"));
constexpr auto kWait = 2000ms;  // only reached when something is broken

Bytes Frame(const CMAC_ADDR& dst, std::uint16_t etherType, std::initializer_list<std::uint8_t> message)
{
    Bytes f(60, 0);
    std::copy(dst.data(), dst.data() + 6, f.begin());
    std::copy(kStation.data(), kStation.data() + 6, f.begin() + 6);
    f[12] = std::uint8_t(etherType >> 8);
    f[13] = std::uint8_t(etherType);
    std::copy(message.begin(), message.end(), f.begin() + 14);
    return f;
}

const std::initializer_list<std::uint8_t> kLoopbackStatusReq = {0x00, 0x4C, 0xA0, 0x02, 0xE3, 0xD7};

class RawTransportTest : public ::testing::Test {
protected:
    RawTransportTest() : emu(clock), station("emu0", 0x88E1)
    {
        DeviceConfig c;
        c.mac = kDut;
        emu.AddDevice(c);
    }

    testclock::FakeClock clock;
    DeviceEmulator emu;
    RawSocket station;
};

}  // namespace

TEST_F(RawTransportTest, AnswersOverVethPaddedTo60Bytes)
{
    RawSocketTransport transport(emu, "emu1");
    EXPECT_EQ(transport.Socket().InterfaceMac(), kFarEnd);
    transport.Start();

    // Frames for nobody come first; the first frame back is the answer to the real request.
    ASSERT_TRUE(station.Send(Frame(kFarEnd, 0x88E1, kLoopbackStatusReq)));
    ASSERT_TRUE(station.Send(Frame(kDut, 0x88E1, {0x00, 0x4C, 0xA0, 0x02, 0xE3, 0xD8})));
    ASSERT_TRUE(station.Send(Frame(kDut, 0x88E1, kLoopbackStatusReq)));
    auto reply = station.Receive(kWait);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 60u) << "veth does not pad; the emulator does";
    ByteView v(*reply);
    EXPECT_EQ(CMAC_ADDR(reply->data()), kStation);
    EXPECT_EQ(CMAC_ADDR(reply->data() + 6), kDut);
    EXPECT_EQ(v.BE16(12), 0x88E1);
    EXPECT_EQ(v.LE16(15), 0xA04D);
    EXPECT_EQ(v.U8(20), 0);

    // An indication of our own goes out on the same end.
    ASSERT_TRUE(transport.Send(emu.MakeDeviceActionIndication(0, 3, kStation)));
    auto ind = station.Receive(kWait);
    ASSERT_TRUE(ind.has_value());
    EXPECT_EQ(ByteView(*ind).LE16(15), 0xA062);
    transport.Stop();
    EXPECT_EQ(transport.FramesReceived(), 3u);
    EXPECT_EQ(transport.FramesSent(), 1u);
}

TEST_F(RawTransportTest, SendsDelayedAnswersWhenTheyFallDue)
{
    RawSocketTransport transport(emu, "emu1");
    transport.Start();
    emu.WithDevice(0, [](EmulatedDevice& d) { d.SetFaults(0, Faults{.delay = 300ms}); });
    ASSERT_TRUE(station.Send(Frame(kDut, 0x88E1, kLoopbackStatusReq)));
    while (!emu.NextDue())  // the thread has taken the request
        std::this_thread::sleep_for(1ms);
    clock.Advance(300ms);
    auto reply = station.Receive(kWait);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(ByteView(*reply).LE16(15), 0xA04D);
}

TEST(RawHost, TestTrafficCrossesFromOneAdapterToTheOther)
{
    testclock::FakeClock clock;
    DeviceEmulator emu(clock);
    DeviceConfig gn;
    gn.mac = kGn;
    gn.answersLocalAddress = true;
    gn.adapter = kStation;
    emu.AddDevice(gn);
    DeviceConfig dut;
    dut.mac = kDut;
    dut.answersLocalAddress = true;
    dut.link = 1;
    dut.adapter = kStation2;
    emu.AddDevice(dut);
    RawSocketTransport gnSide(emu, "emu1", 0);
    RawSocketTransport dutSide(emu, "emu3", 1);
    gnSide.Start();
    dutSide.Start();
    RawSocket toGn("emu0", kEmulatorEtherTypes);
    RawSocket toDut("emu2", kEmulatorEtherTypes);

    auto frame = [](const CMAC_ADDR& dst, const CMAC_ADDR& src, std::uint16_t type, std::size_t payload) {
        Bytes f(14 + payload, 0xA5);
        std::copy(dst.data(), dst.data() + 6, f.begin());
        std::copy(src.data(), src.data() + 6, f.begin() + 6);
        f[12] = std::uint8_t(type >> 8);
        f[13] = std::uint8_t(type);
        return f;
    };
    const Bytes priming = frame(kStation2, kStation, 0x0806, 1024);
    const Bytes ipv4 = frame(kStation, kStation2, 0x0800, 60);
    ASSERT_TRUE(toGn.Send(priming));
    auto crossed = toDut.Receive(kWait);
    ASSERT_TRUE(crossed.has_value());
    EXPECT_EQ(*crossed, priming);
    ASSERT_TRUE(toDut.Send(ipv4));
    crossed = toGn.Receive(kWait);
    ASSERT_TRUE(crossed.has_value());
    EXPECT_EQ(*crossed, ipv4);

    // Management frames stay on their link: the DUT answers the local address on its own.
    ASSERT_TRUE(toDut.Send(Frame(LocalDeviceAddress(), 0x88E1, kLoopbackStatusReq)));
    auto reply = toDut.Receive(kWait);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(CMAC_ADDR(reply->data() + 6), kDut);

    gnSide.Stop();
    dutSide.Stop();
    EXPECT_EQ(emu.Traffic(kStation, kStation2, 0x0806).forwarded, 1u);
    EXPECT_EQ(emu.Traffic(kStation2, kStation, 0x0800).forwarded, 1u);
    EXPECT_FALSE(toGn.TryReceive().has_value()) << "nothing else came back";
}

TEST_F(RawTransportTest, TakesEveryOneOfThousandsOfFramesSentBackToBack)
{
    // Test traffic as the station sends it at its fastest: one burst, no pause. None may be
    // lost, however long the transport's thread takes to come round to them.
    RawSocketTransport transport(emu, "emu1");
    transport.Start();
    RawSocket traffic("emu0", kEtherTypeIpv4);
    Bytes ipv4 = Frame(kDut, kEtherTypeIpv4, {0x45, 0x00, 0x00, 0x2E});
    constexpr std::uint64_t kFrames = 20000;
    for (std::uint64_t i = 0; i < kFrames; ++i)
        ASSERT_TRUE(traffic.Send(ipv4));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (emu.Traffic(kStation, kDut, kEtherTypeIpv4).frames < kFrames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    transport.Stop();
    EXPECT_EQ(emu.Traffic(kStation, kDut, kEtherTypeIpv4).frames, kFrames);
    EXPECT_EQ(transport.FramesReceived(), kFrames);
}

TEST(RawSocket, UnknownInterfaceIsNamed)
{
    try {
        RawSocket s("nosuch0");
        FAIL() << "opened";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("nosuch0"), std::string::npos) << e.what();
    }
}

int main(int argc, char** argv)
{
    return rawnet::RunTests(argc, argv, [] {
        return rawnet::PrepareWithFarEnd(
            {{"emu0", kStation, "emu1", kFarEnd}, {"emu2", kStation2, "emu3", kFarEnd2}}, "emu0", "emu0");
    });
}
