// Test traffic through the emulated devices and the powerline between them: counts per pair
// and type, traffic handed on between the two links, PHY rates from the attenuation during
// the last traffic, the time without network after a restart, the network knobs and the
// serial board feeding the attenuator.

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>

#include "common/values/ByteCodec.h"
#include "emulator/BoardEmulator.h"
#include "emulator/Powerline.h"
#include "support/clock/FakeClock.h"

using namespace emulator;
using namespace std::chrono_literals;

namespace {

const CMAC_ADDR kGnNic(std::string_view("02:00:00:00:00:a1"));
const CMAC_ADDR kDutNic(std::string_view("02:00:00:00:00:a2"));
const CMAC_ADDR kGn(std::string_view("02:e3:d7:10:00:01"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:10:00:02"));
const CMAC_ADDR kNobody(std::string_view("02:00:00:00:00:ee"));

Bytes EthernetFrame(const CMAC_ADDR& dst, const CMAC_ADDR& src, std::uint16_t etherType, std::size_t payload,
                    std::uint8_t fill = 0xA5)
{
    Bytes f(14 + payload, fill);
    std::copy(dst.data(), dst.data() + 6, f.begin());
    std::copy(src.data(), src.data() + 6, f.begin() + 6);
    f[12] = std::uint8_t(etherType >> 8);
    f[13] = std::uint8_t(etherType);
    return f;
}

Bytes Priming(const CMAC_ADDR& dst, const CMAC_ADDR& src) { return EthernetFrame(dst, src, 0x0806, 1024); }
Bytes Ipv4(const CMAC_ADDR& dst, const CMAC_ADDR& src) { return EthernetFrame(dst, src, 0x0800, 60, 0x45); }

Bytes Mme(const CMAC_ADDR& dst, std::uint16_t mmType, Bytes body = {}, std::uint8_t mmv = 0)
{
    Bytes m{mmv, std::uint8_t(mmType), std::uint8_t(mmType >> 8)};
    if (mmv == 1)
        m.insert(m.end(), {0x00, 0x00});
    m.insert(m.end(), {0x02, 0xE3, 0xD7});
    m.insert(m.end(), body.begin(), body.end());
    return MakeFrame(dst, kGnNic, m);
}

Bytes NwInfoReq(const CMAC_ADDR& dst) { return Mme(dst, mmtype::NwInfoReq, {0x00}, 1); }

// What a network-information confirm (long layout) says.
struct NwInfo {
    bool answered = false;
    std::uint8_t networks = 0;
    std::uint8_t stations = 0;
    CMAC_ADDR peer;
    std::uint16_t tx = 0;
    std::uint16_t rx = 0;
};

class TrafficTest : public ::testing::Test {
protected:
    TrafficTest() : emu(clock) {}

    // The Golden Node on link 0 with the station's first adapter behind it; the DUT behind
    // it on the same link (one adapter), or on link 1 with the second adapter (two).
    void AddDevices(bool twoAdapters)
    {
        DeviceConfig gn;
        gn.mac = kGn;
        gn.answersLocalAddress = true;
        gn.adapter = kGnNic;
        emu.AddDevice(gn);
        DeviceConfig dut;
        dut.mac = kDut;
        dut.network.tei = 2;
        if (twoAdapters) {
            dut.answersLocalAddress = true;
            dut.link = 1;
            dut.adapter = kDutNic;
        }
        emu.AddDevice(dut);
    }

    NwInfo Query(const CMAC_ADDR& device, unsigned link = 0)
    {
        NwInfo r;
        auto out = emu.OnFrame(NwInfoReq(device), link);
        if (out.empty())
            return r;
        ByteView m = ByteView(out.at(0)).From(14);
        r.answered = m.LE16(1) == 0xA039;
        r.networks = m.U8(13);
        r.stations = m.U8(40);
        if (r.stations > 0) {
            r.peer = CMAC_ADDR(m.Bytes(46, 6).data());
            r.tx = m.LE16(46 + 16);
            r.rx = m.LE16(46 + 20);
        }
        return r;
    }

    testclock::FakeClock clock;
    DeviceEmulator emu;
};

}  // namespace

TEST_F(TrafficTest, CountsEachPairAndTypeAndNeverAnswers)
{
    AddDevices(false);
    struct Case {
        Bytes frame;
        int times;
    };
    const Case cases[] = {
        {Priming(kDut, kGnNic), 3},  // to the DUT itself
        {Ipv4(kDut, kGnNic), 2},
        {Priming(kGnNic, kDut), 1},  // to the adapter behind the Golden Node
        {Ipv4(kNobody, kGnNic), 4},  // for no one on the line
        {Ipv4(CMAC_ADDR::Broadcast(), kGnNic), 1},
        {EthernetFrame(kDut, kGnNic, 0x86DD, 40), 2},  // not test traffic
    };
    for (const Case& c : cases)
        for (int i = 0; i < c.times; ++i)
            EXPECT_TRUE(emu.OnFrame(c.frame).empty());

    struct Want {
        CMAC_ADDR src, dst;
        std::uint16_t type;
        std::uint64_t frames, delivered;
    };
    const Want wants[] = {
        {kGnNic, kDut, 0x0806, 3, 3},
        {kGnNic, kDut, 0x0800, 2, 2},
        {kDut, kGnNic, 0x0806, 1, 1},
        {kGnNic, kNobody, 0x0800, 4, 0},
        {kGnNic, CMAC_ADDR::Broadcast(), 0x0800, 1, 0},
        {kGnNic, kDut, 0x86DD, 0, 0},
    };
    for (const Want& w : wants) {
        TrafficStats s = emu.Traffic(w.src, w.dst, w.type);
        SCOPED_TRACE(w.src.ToString() + " -> " + w.dst.ToString() + " type " + std::to_string(w.type));
        EXPECT_EQ(s.frames, w.frames);
        EXPECT_EQ(s.delivered, w.delivered);
        EXPECT_EQ(s.forwarded, 0u);
    }
    EXPECT_EQ(emu.AllTraffic().size(), 5u);
    EXPECT_EQ(emu.Traffic(kGnNic, kDut, 0x0806).lastFrame, Priming(kDut, kGnNic));
    // The management side goes on as before; traffic reached no device's request record.
    EXPECT_EQ(emu.OnFrame(Mme(kDut, mmtype::LoopbackStatusReq)).size(), 1u);
    EXPECT_EQ(emu.Device(1).requests.size(), 1u);

    // A DUT without power: counted, not delivered.
    emu.SetPower(1, false);
    emu.OnFrame(Priming(kDut, kGnNic));
    EXPECT_EQ(emu.Traffic(kGnNic, kDut, 0x0806).frames, 4u);
    EXPECT_EQ(emu.Traffic(kGnNic, kDut, 0x0806).delivered, 3u);

    emu.ClearTraffic();
    EXPECT_TRUE(emu.AllTraffic().empty());
}

TEST_F(TrafficTest, TwoAdaptersHandTrafficOnToTheOtherLinkAndKeepManagementApart)
{
    AddDevices(true);
    std::mutex m;
    std::vector<Bytes> out[2];
    for (unsigned link : {0u, 1u})
        emu.AttachLink(link, [&, link](std::span<const std::uint8_t> f) {
            std::lock_guard lock(m);
            out[link].emplace_back(f.begin(), f.end());
        });

    // Towards the DUT's adapter from the Golden Node's link, and back.
    EXPECT_TRUE(emu.OnFrame(Priming(kDutNic, kGnNic), 0).empty());
    EXPECT_TRUE(emu.OnFrame(Ipv4(kGnNic, kDutNic), 1).empty());
    // Bound for an adapter on the link it came from, or for a device: not handed on.
    emu.OnFrame(Ipv4(kGnNic, kDut), 0);
    emu.OnFrame(Ipv4(kDut, kGnNic), 0);
    ASSERT_EQ(out[1].size(), 1u);
    EXPECT_EQ(out[1][0], Priming(kDutNic, kGnNic));
    ASSERT_EQ(out[0].size(), 1u);
    EXPECT_EQ(out[0][0], Ipv4(kGnNic, kDutNic));
    EXPECT_EQ(emu.Traffic(kGnNic, kDutNic, 0x0806).forwarded, 1u);
    EXPECT_EQ(emu.Traffic(kDutNic, kGnNic, 0x0800).forwarded, 1u);
    EXPECT_EQ(emu.Traffic(kDut, kGnNic, 0x0800).delivered, 1u);
    EXPECT_EQ(emu.Traffic(kDut, kGnNic, 0x0800).forwarded, 0u);

    // The local address reaches the device on the link it was sent on, and its answer
    // goes back there; delayed ones wait for their own link.
    auto fromLink = [&](unsigned link) {
        auto answers = emu.OnFrame(Mme(LocalDeviceAddress(), mmtype::SwVersionReq), link);
        return answers.size() == 1 ? CMAC_ADDR(answers[0].data() + 6) : CMAC_ADDR{};
    };
    EXPECT_EQ(fromLink(0), kGn);
    EXPECT_EQ(fromLink(1), kDut);
    emu.WithDevice(1, [](EmulatedDevice& d) { d.SetFaults(0, Faults{.delay = 50ms}); });
    EXPECT_TRUE(emu.OnFrame(Mme(kDut, mmtype::LoopbackStatusReq), 1).empty());
    EXPECT_FALSE(emu.NextDue(0));
    ASSERT_TRUE(emu.NextDue(1));
    clock.Advance(50ms);
    EXPECT_TRUE(emu.TakeDue(0).empty());
    EXPECT_EQ(emu.TakeDue(1).size(), 1u);

    // Without a sender the frame is lost; a detached link gets nothing more.
    emu.AttachLink(1, nullptr);
    emu.OnFrame(Priming(kDutNic, kGnNic), 0);
    EXPECT_EQ(out[1].size(), 1u);
}

TEST_F(TrafficTest, RatesFollowTheAttenuationWhileTrafficLastFlowed)
{
    AddDevices(false);
    Powerline line(emu, 0, 1);
    line.SetRateTable({{0, 200, 190}, {15, 150, 140}, {40, 60, 50}, {80, 20, 10}});
    EXPECT_EQ(line.RatesAt(100).gnToDut, 20) << "beyond the table: its last step";

    // Before any traffic: the attenuation as it stands (the smaller path).
    line.SetAttenuation(127, 14);
    NwInfo dut = Query(kDut);
    EXPECT_EQ(dut.networks, 1);
    ASSERT_EQ(dut.stations, 1);
    EXPECT_EQ(dut.peer, kGn);
    EXPECT_EQ(dut.tx, 140);  // DUT towards the Golden Node
    EXPECT_EQ(dut.rx, 150);

    // Traffic at 40 dB; read once the attenuator is back at 0 dB.
    line.SetAttenuation(40, 90);
    emu.OnFrame(Ipv4(kDut, kGnNic));
    line.SetAttenuation(0, 0);
    EXPECT_EQ(line.TrafficAttenuation(), 40u);
    dut = Query(kDut);
    EXPECT_EQ(dut.tx, 50);
    EXPECT_EQ(dut.rx, 60);
    NwInfo gn = Query(kGn);
    EXPECT_EQ(gn.peer, kDut);
    EXPECT_EQ(gn.tx, 60);
    EXPECT_EQ(gn.rx, 50);

    // Traffic for no one on the line does not count as traffic across it.
    line.SetAttenuation(127, 127);
    emu.OnFrame(Ipv4(kNobody, kGnNic));
    EXPECT_EQ(line.TrafficAttenuation(), 40u);

    // A generator run is traffic for as long as it lasts: a change during the run counts,
    // one after it does not. The frame is kept with the run.
    line.SetAttenuation(10, 127);
    const Bytes frame = Ipv4(kGnNic, kDut);
    Bytes body{10, 0};
    body.push_back(std::uint8_t(frame.size()));
    body.push_back(std::uint8_t(frame.size() >> 8));
    body.insert(body.end(), frame.begin(), frame.end());
    auto cnf = emu.OnFrame(Mme(kDut, mmtype::PacketGeneratorReq, body));
    ASSERT_EQ(cnf.size(), 1u);
    EXPECT_EQ(cnf[0][14 + 6], 0) << "generator started";
    EXPECT_EQ(line.TrafficAttenuation(), 10u);
    clock.Advance(9s);
    line.SetAttenuation(30, 127);
    clock.Advance(2s);
    line.SetAttenuation(0, 0);
    EXPECT_EQ(Query(kGn).rx, 50) << "the Golden Node receives at the 30 dB of the run's end";
    const TrafficStats run = emu.Traffic(kDut, kGnNic, 0x0800);
    EXPECT_EQ(run.frames, 0u) << "no frame was put on a wire";
    EXPECT_EQ(run.generatorRuns, 1u);
    EXPECT_EQ(run.generatorSeconds, 10u);
    EXPECT_EQ(run.lastFrame, frame);
    ASSERT_EQ(emu.GeneratorRuns().size(), 1u);
    EXPECT_EQ(emu.GeneratorRuns()[0].device, 1u);
    EXPECT_EQ(emu.GeneratorRuns()[0].frame, frame);

    EXPECT_THROW(line.SetRateTable({}), std::invalid_argument);
    EXPECT_THROW(line.SetRateTable({{20, 1, 1}, {20, 2, 2}}), std::invalid_argument);
    EXPECT_THROW(line.SetKnobs(7, {}), std::invalid_argument);
}

TEST_F(TrafficTest, TrafficReadLateCountsAtTheAttenuationOfItsArrival)
{
    // A transport that falls behind reads frames after the attenuator has moved on; they
    // crossed the line at the attenuation of their arrival.
    AddDevices(false);
    Powerline line(emu, 0, 1);
    line.SetAttenuation(60, 60);
    clock.Advance(1s);
    line.SetAttenuation(0, 0);
    clock.Advance(300ms);
    emu.OnFrame(Ipv4(kDut, kGnNic), 0, 500ms);
    EXPECT_EQ(line.TrafficAttenuation(), 60u);
    emu.OnFrame(Ipv4(kDut, kGnNic), 0, 100ms);
    EXPECT_EQ(line.TrafficAttenuation(), 0u);
    EXPECT_EQ(emu.Traffic(kGnNic, kDut, 0x0800).frames, 2u);
}

TEST_F(TrafficTest, NoNetworkUntilBothHaveJoinedAfterARestart)
{
    AddDevices(false);
    Powerline line(emu, 0, 1);
    line.SetJoinTime(5s);
    emu.WithDevice(1, [](EmulatedDevice& d) { d.config.resetSilence = 2s; });
    ASSERT_EQ(Query(kDut).stations, 1) << "joined from the start";

    ASSERT_EQ(emu.OnFrame(Mme(kDut, mmtype::ResetDeviceReq)).size(), 1u);
    clock.Advance(1s);
    EXPECT_FALSE(Query(kDut).answered) << "still restarting";
    clock.Advance(1s);
    for (const CMAC_ADDR& device : {kDut, kGn}) {
        const NwInfo r = Query(device);
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.networks, 0) << device.ToString();
        EXPECT_EQ(r.stations, 0) << device.ToString();
    }
    emu.OnFrame(Priming(kDut, kGnNic));
    EXPECT_EQ(emu.Traffic(kGnNic, kDut, 0x0806).delivered, 0u) << "no network to cross";
    clock.Advance(4999ms);
    EXPECT_EQ(Query(kGn).networks, 0);
    clock.Advance(1ms);
    EXPECT_EQ(Query(kGn).stations, 1);
    EXPECT_EQ(Query(kDut).stations, 1);
    emu.OnFrame(Priming(kDut, kGnNic));
    EXPECT_EQ(emu.Traffic(kGnNic, kDut, 0x0806).delivered, 1u);

    // Power: boot time, then the join time again.
    emu.WithDevice(0, [](EmulatedDevice& d) { d.config.bootSilence = 1s; });
    emu.SetPower(0, false);
    emu.SetPower(0, true);
    clock.Advance(1s);
    EXPECT_EQ(Query(kDut).networks, 0);
    clock.Advance(5s);
    EXPECT_EQ(Query(kDut).networks, 1);
    EXPECT_EQ(line.Queries(1), 5u) << "a silent device takes no request";
}

TEST_F(TrafficTest, NetworkKnobs)
{
    AddDevices(false);
    Powerline line(emu, 0, 1);
    struct Case {
        const char* name;
        NetworkKnobs knobs;
        bool answered;
        std::uint8_t networks, stations;
    };
    const Case cases[] = {
        {"none", {}, true, 1, 1},
        {"no station", {.noStation = true, .scriptedRates = {}}, true, 1, 0},
        {"two networks", {.twoNetworks = true, .scriptedRates = {}}, true, 2, 1},
        {"no answer", {.noAnswer = true, .scriptedRates = {}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.SetKnobs(1, c.knobs);
        const NwInfo r = Query(kDut);
        EXPECT_EQ(r.answered, c.answered);
        EXPECT_EQ(r.networks, c.networks);
        EXPECT_EQ(r.stations, c.stations);
        EXPECT_EQ(Query(kGn).stations, 1) << "the other end is untouched";
    }

    // Scripted rates, one per answer, then the table again.
    line.SetKnobs(1, {.scriptedRates = {{0, 0}, {7, 9}}});
    EXPECT_EQ(Query(kDut).rx, 0);
    const NwInfo second = Query(kDut);
    EXPECT_EQ(second.tx, 7);
    EXPECT_EQ(second.rx, 9);
    EXPECT_EQ(Query(kDut).rx, DefaultRateTable().front().gnToDut);
    EXPECT_TRUE(line.Knobs(1).scriptedRates.empty());
}

TEST(PowerlineBoard, EachAttenuatorCommandReachesThePowerline)
{
    testclock::FakeClock clock;
    DeviceEmulator emu(clock);
    DeviceConfig c;
    c.mac = kGn;
    emu.AddDevice(c);
    c.mac = kDut;
    emu.AddDevice(c);
    Powerline line(emu, 0, 1);
    line.SetAttenuation(9, 9);
    BoardEmulator board;
    ConnectAttenuator(board, line);
    EXPECT_EQ(line.FirstAttenuation(), 0u) << "the board's lines at once";

    // The station side of the line: the emulator's own slave end.
    const std::string commands[] = {"CW10100", "BW01011", "AW10001"};
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        const std::string bytes = commands[i] + "\r";
        ASSERT_EQ(::write(board.SlaveFd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_TRUE(board.WaitForCommands(i + 1));
        SCOPED_TRACE(commands[i]);
        EXPECT_EQ(line.FirstAttenuation(), board.FirstAttenuation());
        EXPECT_EQ(line.SecondAttenuation(), board.SecondAttenuation());
    }
    EXPECT_EQ(line.FirstAttenuation(), 5u + 32u);
    EXPECT_EQ(line.SecondAttenuation(), 2u + 1u + 64u + 4u);
    board.OnAttenuationChange(nullptr);
}
