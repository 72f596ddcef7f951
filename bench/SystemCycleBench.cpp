// Whole production cycles over veth next to their floor: the station's objects as the form
// wires them (tests/system/station/Station.h: the executive, the programming and test modules on
// libpcap) against the system fixture in this process (the emulated Golden Node and DUT on
// AF_PACKET, HOST mode, the pty serial board, the MX28 switch board), a DUT with an old
// firmware each cycle: update, test suite, personalisation. No label printer. The devices'
// pauses are counted on the run's pause clock, never slept.
//
// Per cycle, from START to its verdict: the wall time; the waits the cycle must take in real
// time (a confirm limit for each frame a restarting device let pass, the real part of the
// board's pauses); the station's own time (wall less those waits); the request/confirm
// exchanges the emulated devices took, and the floor: the same count of round trips of the
// same sizes on a bare AF_PACKET ping-pong between the same two veth ends (its station end
// waiting as the engine's sender does: BarePingPong.h), and each test-traffic
// frame the devices took sent again as a bare send of the same bytes from the same station
// end to the same far end, where the devices' transport reads it as it read the station's.
// Then the own time's ratio to the floor (goal within 3x), and the cycle's time with the pauses
// as the devices need them (wall plus the counted pauses).
//
// The documents are line-sized: the result log holds --log-entries entries (default 50,000:
// per DUT one test record and three upgrade entries, as a line writes them, the text of each
// made by the station's own writers and repeated) and MacDB.db --mac-records records (default
// 1,000,000: the used ones first, then the free ones the cycles take, each with the password
// the station's own generator derives). The first cycle after the station's start is the
// process's first append to that log and its first take from that database; it is reported
// apart from the steady cycles after it.
//
// START is pressed as an operator presses it once both devices are shown: after the idle pass
// that found them is over (its request to the local-device address has expired, as the engine
// has it). The wait for the verdict sleeps on the window's notifications and takes no CPU
// from the cycle.
//
//   bench_system_cycle [--cycles N] [--log-entries N] [--mac-records N] [--check]
//
// --check runs one cycle on small documents (200 entries, 1,000 records, unless told) and
// only makes sure that it passes (exit 1 otherwise); nothing asserts speed. Exits 77 with
// "SKIP:" where raw Ethernet is not permitted.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BarePingPong.h"
#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/Package.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/programming/logs/UpgradeLog.h"
#include "Dyx/testing/TestResultLog.h"
#include "Dyx/testing/TestSuite.h"
#include "support/net/NetNamespace.h"
#include "system/fixture/Fixture.h"
#include "system/run/Documents.h"
#include "system/station/Station.h"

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

// ---- Line-sized documents ------------------------------------------------------------------

constexpr unsigned kFreeRecords = 110;
// What a line writes per DUT: one test record and three upgrade entries.
constexpr std::uint64_t kEntriesPerDut = 4;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

ResultLogNodes EntryNodes(CDutLogRecord entry)
{
    return [entry = std::move(entry)](CXmlDocument& doc) mutable {
        return entry.WriteElement(doc, entry.GetEntryName());
    };
}

// A DUT's part of a line's log as the station's writers make it: its test record (the
// documents' suite of two passed atoms) and its upgrade entries (before and after the update,
// after the personalisation); the log's text around them.
struct DutLogText {
    std::string head;       // up to the test records
    std::string record;     // one test record
    std::string middle;     // from </TestResults> to the upgrade entries
    std::string entries;    // the three upgrade entries
    std::string tail;       // from </FirmwareUpgradeLog> to the end
};

DutLogText MakeDutLogText(const std::string& seedPath)
{
    const std::string mac = "02:e3:d7:40:00:01";
    const std::string firmware = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
    const std::string stamp = "07/03/2024 13:05:09:42";
    CTestSuite suite("System run");
    suite.SetOutcome(TEST_OUTCOME::PASS);
    CTestAtom rx(0, 0, 0, "Rx 10dB", 1, 10, 0, 100, 200, 0, 0);
    CTestAtom tx(1, 0, 0, "Tx 10dB", 1, 10, 1, 100, 200, 0, 0);
    for (CTestAtom* atom : {&rx, &tx}) {
        atom->SetOutcome(TEST_OUTCOME::PASS);
        atom->SetPhyRate(150);
        atom->SetAttenuationString("ab01000000000000000ab02000000000000000ab0300000000000000000");
        suite.AddAtom(*atom);
    }
    const struct {
        const char* container;
        ResultLogNodes nodes;
    } appends[] = {
        {kTestResultsContainer, TestRecordNodes(suite, CMAC_ADDR(std::string_view(mac)))},
        {kFirmwareUpgradeContainer, EntryNodes(CDutLogRecord("PreFirmwareUpgradeParameter", stamp, mac, "", "", firmware))},
        {kFirmwareUpgradeContainer,
         EntryNodes(CDutLogRecord("PostFirmwareUpgradeParameters", stamp, mac, "", "", firmware))},
        {kFirmwareUpgradeContainer,
         EntryNodes(CDutLogRecord("PostDevicePersonalizationParameters", stamp, mac, "689f074b-8b0275a2-710b2b81-79bb36c4",
                                  "50d3e493-3f855b70-40784df8-15aa8db7", firmware))},
    };
    for (const auto& a : appends) {
        const ResultLogWrite w = AppendToResultLogWhole(seedPath, a.container, a.nodes);
        if (w.m_Outcome != ResultLogOutcome::Appended)
            throw std::runtime_error("cannot write the seed log " + seedPath + ": " + w.m_Reason);
    }
    const std::string text = ReadAll(seedPath);
    std::filesystem::remove(seedPath);
    const std::string open1 = std::string("<") + kTestResultsContainer + ">";
    const std::string close1 = std::string("</") + kTestResultsContainer + ">";
    const std::string open2 = std::string("<") + kFirmwareUpgradeContainer + ">";
    const std::string close2 = std::string("</") + kFirmwareUpgradeContainer + ">";
    const std::size_t a = text.find(open1);
    const std::size_t b = text.find(close1);
    const std::size_t c = text.find(open2);
    const std::size_t e = text.find(close2);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos || e == std::string::npos || b < a ||
        c < b || e < c)
        throw std::runtime_error("the seed log " + seedPath + " does not hold both containers in order");
    DutLogText t;
    t.head = text.substr(0, a + open1.size());
    t.record = text.substr(a + open1.size(), b - a - open1.size());
    t.middle = text.substr(b, c + open2.size() - b);
    t.entries = text.substr(c + open2.size(), e - c - open2.size());
    t.tail = text.substr(e);
    return t;
}

// The result log of a line that has logged `entries` entries, in place of the documents' one.
std::uint64_t WriteLineLog(const Documents& docs, std::uint64_t entries)
{
    const DutLogText t = MakeDutLogText(docs.resultLog + ".seed");
    const std::uint64_t duts = entries / kEntriesPerDut;
    std::string text;
    text.reserve(t.head.size() + t.middle.size() + t.tail.size() + duts * (t.record.size() + t.entries.size()));
    text += t.head;
    for (std::uint64_t i = 0; i < duts; ++i)
        text += t.record;
    text += t.middle;
    for (std::uint64_t i = 0; i < duts; ++i)
        text += t.entries;
    text += t.tail;
    WriteAll(docs.resultLog, text);
    std::filesystem::permissions(docs.resultLog, static_cast<std::filesystem::perms>(kNewResultLogMode));
    return text.size();
}

// MacDB.db of a line that has used all but the documents' free records of `records`: the used
// ones first (MACs of a range of their own), then the free ones the cycles take.
std::uint64_t WriteLineMacDb(const Documents& docs, std::uint64_t records)
{
    const CDevicePasswordGenerator passwords(LoadLineKey(docs.lineKey));
    const std::uint64_t used = records > docs.records.size() ? records - docs.records.size() : 0;
    std::string db;
    db.reserve(static_cast<std::size_t>(records) * 52);
    std::string password;
    for (std::uint64_t i = 0; i < used; ++i) {
        const std::uint32_t n = 0x400000u + static_cast<std::uint32_t>(i);
        const std::uint8_t bytes[6] = {0x02, 0xE3, 0xD7, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
        const CMAC_ADDR mac(bytes);
        passwords.GenerateDevicePassword(mac, password);
        db += "1\t" + mac.ToString(':') + "\t" + password + "\r\n";
    }
    for (const MacRecord& r : docs.records)
        db += "0\t" + r.mac + "\t" + r.password + "\r\n";
    WriteAll(docs.macDb, db);
    return db.size();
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
    int cycles = 6;
    bool check = false;
    long long logEntries = -1;
    long long macRecords = -1;
    auto count = [&](int& i, long long low, long long high, const char* what) {
        char* end = nullptr;
        const long long n = std::strtoll(argv[++i], &end, 10);
        if (!end || *end != '\0' || n < low || n > high) {
            std::fprintf(stderr, "%s: a number from %lld to %lld expected\n", what, low, high);
            std::exit(2);
        }
        return n;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = static_cast<int>(count(i, 1, 100, "--cycles"));
        } else if (std::strcmp(argv[i], "--log-entries") == 0 && i + 1 < argc) {
            logEntries = count(i, 0, 1'000'000, "--log-entries");
        } else if (std::strcmp(argv[i], "--mac-records") == 0 && i + 1 < argc) {
            macRecords = count(i, kFreeRecords, 10'000'000, "--mac-records");
        } else {
            std::fprintf(stderr, "usage: %s [--cycles N] [--log-entries N] [--mac-records N] [--check]\n", argv[0]);
            return 2;
        }
    }
    if (check)
        cycles = 1;
    if (logEntries < 0)
        logEntries = check ? 200 : 50'000;
    if (macRecords < 0)
        macRecords = check ? 1'000 : 1'000'000;
    if (int code = rawnet::Prepare(VethPairs(), kGnIf))
        return code;

    char pattern[] = "/tmp/dyx-cyclebench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    std::vector<CycleFigures> figures;
    std::uint64_t logBytes = 0;
    std::uint64_t logBytesAfter = 0;
    std::uint64_t macDbBytes = 0;
    WallClock::duration buildTook{};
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
        d.records = kFreeRecords;
        const Documents docs = BuildDocuments(d);
        const auto built = WallClock::now();
        logBytes = WriteLineLog(docs, static_cast<std::uint64_t>(logEntries));
        macDbBytes = WriteLineMacDb(docs, static_cast<std::uint64_t>(macRecords));
        buildTook = WallClock::now() - built;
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
        std::error_code sizeError;
        logBytesAfter = std::filesystem::file_size(docs.resultLog, sizeError);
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

    std::printf("documents: result log of %lld entries (%.1f MB, %+.1f kB after the cycles), MacDB.db of %lld "
                "records, %u free (%.1f MB); built in %.0f ms\n",
                logEntries, double(logBytes) / 1e6, (double(logBytesAfter) - double(logBytes)) / 1e3, macRecords,
                kFreeRecords, double(macDbBytes) / 1e6, Ms(buildTook));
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
    if (!figures.empty()) {
        auto own = [](const CycleFigures& f) { return Ms(f.wall - f.waited); };
        std::printf("  first cycle after the start (the process's first append and take): own %.1f ms, %.2fx floor\n",
                    own(figures.front()), Ms(figures.front().floor) > 0 ? own(figures.front()) / Ms(figures.front().floor) : 0.0);
        if (figures.size() > 1) {
            std::vector<double> steady;
            std::vector<double> ratio;
            for (std::size_t i = 1; i < figures.size(); ++i) {
                steady.push_back(own(figures[i]));
                ratio.push_back(Ms(figures[i].floor) > 0 ? own(figures[i]) / Ms(figures[i].floor) : 0.0);
            }
            std::sort(steady.begin(), steady.end());
            std::sort(ratio.begin(), ratio.end());
            const std::size_t mid = (steady.size() - 1) / 2;
            std::printf("  steady cycles (2 to %zu): own median %.1f ms (%.1f to %.1f), %.2fx floor\n", figures.size(),
                        steady[mid], steady.front(), steady.back(), ratio[mid]);
        }
    }
    const bool allPassed =
        static_cast<int>(figures.size()) == cycles &&
        std::all_of(figures.begin(), figures.end(), [](const CycleFigures& f) { return f.passed; });
    if (check)
        std::printf("%s\n", allPassed ? "the cycle passed" : "the cycle did not pass");
    return allPassed ? 0 : 1;
}
