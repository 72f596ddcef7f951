// Whole production cycles over veth next to their floor: the station's objects as the form
// wires them (tests/system/Station.h: the executive, the programming and test modules on
// libpcap) against the system fixture in this process (the emulated Golden Node and DUT on
// AF_PACKET, HOST mode, the pty serial board, the MX28 switch board), a DUT with an old
// firmware each cycle: update, test suite, personalisation. No label printer. The devices'
// pauses are counted on the run's pause clock, never slept.
//
// Per cycle, from START to its verdict: the wall time; the waits the cycle must take in real
// time (a confirm limit for each frame a restarting device let pass, the real part of the
// board's pauses); the station's own time (wall less those waits); the request/confirm
// exchanges the emulated devices took, and the floor: the same count of round trips of the
// same sizes on a bare AF_PACKET ping-pong between the same two veth ends, and each test-traffic
// frame the devices took sent again as a bare send of the same bytes from the same station
// end to the same far end, where the devices' transport reads it as it read the station's.
// Then the own time's ratio to the floor (goal within 3x), and the cycle's time with the pauses
// as the devices need them (wall plus the counted pauses).
//
// START is pressed as an operator presses it once both devices are shown: after the idle pass
// that found them is over (its request to the local-device address has expired, as the engine
// has it). The wait for the verdict sleeps on the window's notifications and takes no CPU
// from the cycle.
//
//   bench_system_cycle [--cycles N] [--check]
//
// --check runs one cycle and only makes sure that it passes (exit 1 otherwise); nothing
// asserts speed. Exits 77 with "SKIP:" where raw Ethernet is not permitted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BarePingPong.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "support/NetNamespace.h"
#include "system/Documents.h"
#include "system/Fixture.h"
#include "system/Station.h"

using namespace std::chrono_literals;
using namespace systemfix;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr std::int32_t kDutRemovedType = 105;
constexpr std::int32_t kPassType = 11;
constexpr std::int32_t kFailType = 12;
constexpr const char* kPass = "Result: PASS Testing Complete";

double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Said(const Station& station, const char* text)
{
    for (const exectest::Note& n : station.window.Notes())
        if (n.text == text)
            return true;
    return false;
}

// Polls in steps of a millisecond, so that the waiting takes next to no CPU.
bool Within(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto end = WallClock::now() + bound;
    while (!done()) {
        if (WallClock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Both devices shown, and nothing pending on either handler: the pass that found them is over.
bool ReadyForStart(const Station& station)
{
    const auto dut = station.exec->get_DutEntry();
    if (!station.exec->get_GoldenNodeEntry() || !dut || dut->GetMacAddr() != kNewDut)
        return false;
    for (CPacketHandler* h : {station.exec->GetGoldenNodeHandler(), station.exec->GetDutHandler()})
        if (h && h->GetPendQue()->GetCount() != 0)
            return false;
    return true;
}

// The verdict's line, waited for on the window; then the end of the cycle's state.
bool WaitForVerdict(const Station& station)
{
    const auto end = WallClock::now() + 300s;
    while (!station.window.WaitForType(kPassType, 20ms) && station.window.Count(kFailType) == 0)
        if (WallClock::now() > end)
            return false;
    return Within([&] { return station.exec->get_ExecState() != ExecState::CycleRunning; }, 60s);
}

// The request/confirm exchanges a device took since its record was cleared, by frame size
// (the test traffic is no management request and is not among them).
std::vector<std::size_t> Exchanges(Fixture& fixture, std::size_t index)
{
    return fixture.Devices().WithDevice(index, [](emulator::EmulatedDevice& d) {
        std::vector<std::size_t> sizes;
        for (const emulator::RequestRecord& r : d.requests)
            sizes.push_back(r.message.size() + 14);
        return sizes;
    });
}

// The test traffic the devices took from the station since their counts were cleared: per
// kind of frame (source, destination, EtherType) the count and the frame.
struct TrafficRun {
    CMAC_ADDR source;
    std::uint64_t frames = 0;
    emulator::Bytes frame;
};

std::vector<TrafficRun> Traffic(Fixture& fixture)
{
    std::vector<TrafficRun> runs;
    for (const auto& [key, stats] : fixture.Devices().AllTraffic())
        if ((key.source == kGnIfMac || key.source == kDutIfMac) && stats.frames != 0)
            runs.push_back({key.source, stats.frames, stats.lastFrame});
    return runs;
}

// The same frames again, back to back, each as one bare send from the station end they came
// from; the time the sends took. The devices' transport at the far end reads them as it read
// the station's.
WallClock::duration BareTraffic(const std::vector<TrafficRun>& runs)
{
    WallClock::duration took{};
    for (const TrafficRun& run : runs) {
        const std::uint16_t etherType = static_cast<std::uint16_t>(run.frame[12] << 8 | run.frame[13]);
        emulator::RawSocket bare(run.source == kGnIfMac ? kGnIf : kDutIf, etherType);
        const auto start = WallClock::now();
        for (std::uint64_t i = 0; i < run.frames; ++i)
            (void)bare.Send(run.frame);
        took += WallClock::now() - start;
    }
    return took;
}

void ClearRequests(Fixture& fixture)
{
    for (std::size_t i : {Fixture::kGoldenNodeIndex, Fixture::kDutIndex})
        fixture.Devices().WithDevice(i, [](emulator::EmulatedDevice& d) { d.requests.clear(); });
}

// Frames the devices let pass while they restarted or had no power.
std::uint64_t Unanswered(Fixture& fixture)
{
    std::uint64_t n = 0;
    for (std::size_t i : {Fixture::kGoldenNodeIndex, Fixture::kDutIndex})
        n += fixture.Devices().WithDevice(
            i, [](emulator::EmulatedDevice& d) { return std::uint64_t{d.ignoredWhileSilent} + d.ignoredWhileOff; });
    return n;
}

std::uint64_t BoardChecks(const testclock::FakeClock& clock)
{
    const auto pauses = clock.Pauses();
    const auto it = pauses.find(std::chrono::milliseconds(100));
    return it == pauses.end() ? 0 : it->second;
}

struct CycleFigures {
    bool passed = false;
    WallClock::duration wall{};
    WallClock::duration waited{};
    platform::Duration pauses{};
    std::uint64_t unanswered = 0;
    std::uint64_t boardChecks = 0;
    std::size_t exchanges = 0;
    // Test-traffic frames the devices took from the station, and their bare sends.
    std::uint64_t traffic = 0;
    WallClock::duration trafficFloor{};
    WallClock::duration floor{};
    int floorFailures = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    int cycles = 3;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
            if (cycles < 1 || cycles > 100) {
                std::fprintf(stderr, "--cycles: a number from 1 to 100 expected\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--cycles N] [--check]\n", argv[0]);
            return 2;
        }
    }
    if (check)
        cycles = 1;
    if (int code = rawnet::Prepare(VethPairs(), kGnIf))
        return code;

    char pattern[] = "/tmp/dyx-cyclebench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    std::vector<CycleFigures> figures;
    try {
        auto pauses = SharedPauses::Create(root + "/pauses");
        testclock::FakeClock paused(RunTime(pauses.get()));
        FixtureOptions f;
        f.sharedTime = root + "/pauses";
        Fixture fixture(f);
        ::setenv("DYX_MX28_ADDRESS", fixture.Mx28Address().c_str(), 1);
        DocumentsOptions d;
        d.root = root + "/documents";
        d.boardPort = fixture.BoardPort();
        d.records = 110;
        const Documents docs = BuildDocuments(d);
        Station station(docs, paused);
        station.Start();

        for (int c = 0; c < cycles; ++c) {
            if (c > 0) {
                // The operator's swap: power off, the next DUT in, power on.
                station.window.Clear();
                station.exec->SetDutPowerState(CStateVariables::kDutPowerOff);
                station.window.WaitForType(kDutRemovedType, 30s);
                fixture.Renew(DutStart::OldFirmware);
                station.exec->SetDutPowerState(CStateVariables::kDutPowerOn);
            }
            if (!Within([&] { return ReadyForStart(station); }, 60s)) {
                std::printf("cycle %d: the devices were not found\n", c + 1);
                break;
            }
            ClearRequests(fixture);
            fixture.Devices().ClearTraffic();
            station.window.Clear();
            CycleFigures fig;
            const platform::Duration pausesBefore = paused.Paused();
            const std::uint64_t unansweredBefore = Unanswered(fixture);
            const std::uint64_t checksBefore = BoardChecks(paused);
            const auto start = WallClock::now();
            if (station.PressStart(docs.linePackage) != 0) {
                std::printf("cycle %d: START was refused\n", c + 1);
                break;
            }
            const bool ended = WaitForVerdict(station);
            const auto end = WallClock::now();
            fig.passed = ended && Said(station, kPass);
            fig.wall = end - start;
            fig.pauses = paused.Paused() - pausesBefore;
            fig.unanswered = Unanswered(fixture) - unansweredBefore;
            fig.boardChecks = BoardChecks(paused) - checksBefore;
            // Real time the cycle must spend that no exchange contains: a confirm limit for
            // each frame a restarting device let pass (the engine's own rule, like a pause),
            // and the real part of each 100-ms board pause that lets the board's answer in.
            fig.waited = std::chrono::duration_cast<WallClock::duration>(
                CIntervalTimer::ConfirmLimit(0) * static_cast<std::int64_t>(fig.unanswered) +
                std::chrono::milliseconds(30) * static_cast<std::int64_t>(fig.boardChecks));

            // The floor: the same exchanges as ping-pongs of the same sizes, the station's
            // capture on that pair still open (it drops 0x88B5).
            std::vector<std::size_t> sizes = Exchanges(fixture, Fixture::kGoldenNodeIndex);
            const std::vector<std::size_t> dutSizes = Exchanges(fixture, Fixture::kDutIndex);
            sizes.insert(sizes.end(), dutSizes.begin(), dutSizes.end());
            fig.exchanges = sizes.size();
            const std::vector<TrafficRun> traffic = Traffic(fixture);
            for (const TrafficRun& run : traffic)
                fig.traffic += run.frames;
            {
                benchping::PingEcho echo(kGnFar);
                emulator::RawSocket bare(kGnIf, benchping::kEtherTypePing);
                std::uint32_t sequence = 0x10000u * std::uint32_t(c + 1);
                for (std::size_t length : sizes) {
                    WallClock::duration took{};
                    if (benchping::PingOnce(bare, kGnFarMac, ++sequence, length, took))
                        fig.floor += took;
                    else
                        ++fig.floorFailures;
                }
            }
            fig.trafficFloor = BareTraffic(traffic);
            fig.floor += fig.trafficFloor;
            figures.push_back(fig);
            if (!fig.passed) {
                std::printf("cycle %d: no PASS\n", c + 1);
                break;
            }
        }
        station.Stop();
    } catch (const std::system_error& e) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        return rawnet::EndWith(e.code() == std::errc::operation_not_permitted, e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: %s\n", e.what());
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);

    std::printf("whole cycles, HOST, a DUT with an old firmware each (update, test suite, personalisation):\n");
    std::printf("  %5s %10s %10s %10s %10s %9s %8s %10s %10s %8s %12s\n", "cycle", "wall ms", "unanswered",
                "waits ms", "own ms", "exchanges", "traffic", "traffic fl", "floor ms", "own/fl", "with pauses");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const CycleFigures& f = figures[i];
        const double own = Ms(f.wall - f.waited);
        const double floor = Ms(f.floor);
        std::printf("  %5zu %10.1f %10llu %10.1f %10.1f %9zu %8llu %10.2f %10.2f %7.2fx %10.1f ms%s\n", i + 1,
                    Ms(f.wall), static_cast<unsigned long long>(f.unanswered), Ms(f.waited), own, f.exchanges,
                    static_cast<unsigned long long>(f.traffic), Ms(f.trafficFloor), floor,
                    floor > 0 ? own / floor : 0.0,
                    Ms(f.wall) + std::chrono::duration<double, std::milli>(f.pauses).count(),
                    f.floorFailures ? " (pings lost)" : "");
    }
    std::printf("  unanswered: frames the devices let pass while restarting; waits: a confirm limit for each,\n"
                "  and 30 ms of real time in each 100-ms board pause; own = wall - waits;\n"
                "  traffic: the test-traffic frames the devices took from the station; traffic fl: the\n"
                "  same frames as bare sends from the same station ends to the same far ends;\n"
                "  floor: as many bare AF_PACKET round trips of the same sizes as the exchanges, and the\n"
                "  traffic's bare sends; goal own/floor <= 3x;\n"
                "  with pauses: wall + the device pauses counted, not slept\n");
    const bool allPassed =
        static_cast<int>(figures.size()) == cycles &&
        std::all_of(figures.begin(), figures.end(), [](const CycleFigures& f) { return f.passed; });
    if (check)
        std::printf("%s\n", allPassed ? "the cycle passed" : "the cycle did not pass");
    return allPassed ? 0 : 1;
}
