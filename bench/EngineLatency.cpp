// Request/confirm latency of the whole packet engine over raw Ethernet, next to the floor the
// machine allows, and the station's CPU use while its two packet handlers sit idle.
//
// All run across the same veth pair in a private network namespace: the engine on libpcap at
// the station end against the device emulator on an AF_PACKET socket at the far end, and a bare
// ping-pong between two AF_PACKET sockets on the same two interfaces (EtherType 0x88B5, which
// neither the engine's capture filter nor the emulator's socket passes), whose station end
// waits as the engine's sender does (it spins, then blocks; BarePingPong.h), and beside it the
// same ping-pong with the station end blocking in poll at once. Beside them, the
// engine's requests sent from a bare AF_PACKET socket at the station end to the emulator: the
// far end's own cost beside the echo's. A second veth pair carries the DUT side's handler,
// which only idles.
//
// The engine's capture handle on the station end is wrapped so that the moments a frame is
// handed to libpcap and a frame comes back out of it are time-stamped; that splits each round
// trip into the engine's own time and the time spent outside it: on the wire, at the far end
// and until the confirm is out of libpcap (read by its sender as it spins, or by the read
// thread, waiting on the capture).
//
// Idle CPU is the on-CPU time of every thread of this process except the emulator's, read
// from /proc/self/task/<tid>/schedstat over a few seconds of wall time.
//
// Exits 77 with "SKIP:" where raw Ethernet is not permitted. Not a test: nothing is asserted
// about speed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BarePingPong.h"
#include "Dyx/link/engine/Adapter.h"
#include "Dyx/link/engine/CaptureLibrary.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/engine/PacketHandler.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "Dyx/link/messages/Mme.h"
#include "emulator/DeviceEmulator.h"
#include "emulator/RawSocketTransport.h"
#include "link/FakeEngineOwner.h"
#include "platform/capture/Capture.h"
#include "platform/system/Clock.h"
#include "platform/system/Processors.h"
#include "support/net/RawNetSetup.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kStationIf = "dyxbst1";
const char* const kFarIf = "dyxbfe1";
const char* const kDutStationIf = "dyxbst2";
const char* const kDutFarIf = "dyxbfe2";
const CMAC_ADDR kStationMac(std::string_view("02:00:00:00:6c:01"));
const CMAC_ADDR kFarMac(std::string_view("02:00:00:00:6c:02"));
const CMAC_ADDR kDutStationMac(std::string_view("02:00:00:00:6c:03"));
const CMAC_ADDR kDutFarMac(std::string_view("02:00:00:00:6c:04"));
const CMAC_ADDR kGoldenNode(std::string_view("02:e3:d7:10:00:01"));
const CMAC_ADDR kDut(std::string_view("02:e3:d7:10:00:02"));

constexpr int kWarmUp = 20;
constexpr int kRoundTrips = 1000;
constexpr auto kIdleWindow = 3s;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
    std::size_t n = 0;
    double median = 0;
    double p99 = 0;
};

// Nearest-rank median and 99th percentile, in milliseconds.
Summary Summarise(std::vector<Clock::duration> samples)
{
    Summary s;
    s.n = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double q) {
        std::size_t r = std::size_t(q * double(samples.size()) + 0.999999);
        return samples[std::clamp<std::size_t>(r, 1, samples.size()) - 1];
    };
    s.median = Ms(rank(0.50));
    s.p99 = Ms(rank(0.99));
    return s;
}

void PrintRow(const char* what, const Summary& s)
{
    std::printf("  %-46s %5zu %10.3f ms %10.3f ms\n", what, s.n, s.median, s.p99);
}

// ---- Time stamps at the station end's capture handle ---------------------------------------

// The last moments a frame went into libpcap and came out of it on the wrapped interface.
class PcapStamps {
public:
    void Sent()
    {
        std::lock_guard lock(m_Mutex);
        m_LastSend = Clock::now();
    }
    void Read()
    {
        std::lock_guard lock(m_Mutex);
        m_LastRead = Clock::now();
    }
    std::pair<Clock::time_point, Clock::time_point> Last() const
    {
        std::lock_guard lock(m_Mutex);
        return {m_LastSend, m_LastRead};
    }

private:
    mutable std::mutex m_Mutex;
    Clock::time_point m_LastSend{};
    Clock::time_point m_LastRead{};
};

class StampingHandle final : public platform::ICaptureHandle {
public:
    StampingHandle(std::unique_ptr<platform::ICaptureHandle> inner, PcapStamps& stamps)
        : m_Inner(std::move(inner)), m_Stamps(stamps)
    {
    }
    bool Send(std::span<const std::uint8_t> frame) override
    {
        m_Stamps.Sent();
        return m_Inner->Send(frame);
    }
    platform::CaptureRead Receive(std::span<std::uint8_t> buffer) override
    {
        platform::CaptureRead r = m_Inner->Receive(buffer);
        if (r.result == platform::CaptureRead::Result::Frame)
            m_Stamps.Read();
        return r;
    }
    platform::CaptureWait WaitReadable(std::chrono::steady_clock::duration timeout) override
    {
        return m_Inner->WaitReadable(timeout);
    }
    void Wake() override { m_Inner->Wake(); }

private:
    std::unique_ptr<platform::ICaptureHandle> m_Inner;
    PcapStamps& m_Stamps;
};

// libpcap, with the one interface's handle stamped.
class StampingBackend final : public platform::ICaptureBackend {
public:
    StampingBackend(std::shared_ptr<platform::ICaptureBackend> inner, std::string interfaceName, PcapStamps& stamps)
        : m_Inner(std::move(inner)), m_Name(std::move(interfaceName)), m_Stamps(stamps)
    {
    }
    bool ListDevices(std::vector<platform::CaptureDeviceInfo>& devices, std::string& error) override
    {
        return m_Inner->ListDevices(devices, error);
    }
    std::unique_ptr<platform::ICaptureHandle> Open(const std::string& name, const platform::CaptureOptions& options,
                                                   platform::CaptureOpenError& error) override
    {
        auto handle = m_Inner->Open(name, options, error);
        if (handle && name == m_Name)
            return std::make_unique<StampingHandle>(std::move(handle), m_Stamps);
        return handle;
    }

private:
    std::shared_ptr<platform::ICaptureBackend> m_Inner;
    std::string m_Name;
    PcapStamps& m_Stamps;
};

// ---- Per-thread CPU time -------------------------------------------------------------------

std::set<int> ThreadIds()
{
    std::set<int> ids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        try {
            ids.insert(std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return ids;
}

struct ThreadCpu {
    std::uint64_t ns = 0;      // time spent on a CPU
    std::uint64_t wakes = 0;   // times it was put on a CPU
};

// None when the kernel does not tell.
std::optional<ThreadCpu> CpuOfThread(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    ThreadCpu cpu;
    std::uint64_t waiting = 0;
    if (!(in >> cpu.ns >> waiting >> cpu.wakes))
        return std::nullopt;
    return cpu;
}

std::map<int, ThreadCpu> CpuOfThreads()
{
    std::map<int, ThreadCpu> cpu;
    for (int tid : ThreadIds()) {
        if (auto c = CpuOfThread(tid))
            cpu[tid] = *c;
    }
    return cpu;
}

// ---- The engine ----------------------------------------------------------------------------

struct EngineSamples {
    std::vector<Clock::duration> roundTrip;
    std::vector<Clock::duration> sendPath;     // call -> frame handed to libpcap
    std::vector<Clock::duration> outside;      // libpcap send -> confirm read out of libpcap
    std::vector<Clock::duration> receivePath;  // confirm read -> call returns
    std::vector<Clock::duration> ownTime;      // sendPath + receivePath
    int failures = 0;
};

// Device-attribute requests to the DUT, back to back, each checked by its cookie.
EngineSamples EngineRoundTrips(CPacketHandler& handler, const PcapStamps& stamps, int count, std::uint32_t firstCookie)
{
    EngineSamples s;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t cookie = firstCookie + std::uint32_t(i);
        CFrame frame(kDut, CDeviceAttributesReq(0, cookie, kVendorOui, 0), kEtherTypeMme);
        std::unique_ptr<MME> reply;
        const auto start = Clock::now();
        const std::int32_t result = handler.GetMmeModule()->PostToSendQue(&frame, &reply);
        const auto end = Clock::now();
        auto* cnf = dynamic_cast<CDeviceAttributesCnf*>(reply.get());
        if (result != 0 || !cnf || cnf->GetCookie() != cookie) {
            ++s.failures;
            continue;
        }
        const auto [sent, read] = stamps.Last();
        s.roundTrip.push_back(end - start);
        if (sent >= start && read >= sent && end >= read) {
            s.sendPath.push_back(sent - start);
            s.outside.push_back(read - sent);
            s.receivePath.push_back(end - read);
            s.ownTime.push_back((sent - start) + (end - read));
        }
    }
    return s;
}

// A device-attributes confirm carrying the cookie (message offset 8, after the status).
bool IsAttributesConfirm(const emulator::Bytes& frame, std::uint32_t cookie)
{
    if (frame.size() < 26 || (frame[15] | frame[16] << 8) != CDeviceAttributesCnf::kMmType)
        return false;
    std::uint32_t got = 0;
    for (int i = 0; i < 4; ++i)
        got |= std::uint32_t(frame[22 + i]) << (8 * i);
    return got == cookie;
}

// The same requests as the engine's, each from a bare AF_PACKET socket at the station end
// and its confirm read back there: what the device emulator at the far end costs beside the
// ping-pong's echo. Run before the engine's capture opens, so that the socket is the station
// end's only reader of the confirms.
std::vector<Clock::duration> BareRequests(int count, std::uint32_t firstCookie, int& failures)
{
    emulator::RawSocket station(kStationIf, kEtherTypeMme);
    std::vector<Clock::duration> samples;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t cookie = firstCookie + std::uint32_t(i);
        CFrame frame(kDut, CDeviceAttributesReq(0, cookie, kVendorOui, 0), kEtherTypeMme);
        frame.SetSrcMacAddr(kStationMac);
        const emulator::Bytes request(frame.GetData(), frame.GetData() + frame.GetLength());
        const auto start = Clock::now();
        bool answered = false;
        if (station.Send(request)) {
            const auto deadline = start + 1s;
            while (!answered && Clock::now() < deadline) {
                const auto reply =
                    station.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
                answered = reply && IsAttributesConfirm(*reply, cookie);
            }
        }
        if (answered)
            samples.push_back(Clock::now() - start);
        else
            ++failures;
    }
    return samples;
}

int Run()
{
    PcapStamps stamps;

    emulator::DeviceEmulator emu{platform::DefaultClock()};
    emulator::DeviceConfig gn;
    gn.mac = kGoldenNode;
    gn.answersLocalAddress = true;
    emu.AddDevice(gn);
    emulator::DeviceConfig dut;
    dut.mac = kDut;
    emu.AddDevice(dut);
    emulator::RawSocketTransport transport(emu, kFarIf);
    const std::set<int> before = ThreadIds();
    transport.Start();
    std::set<int> emulatorThreads;
    for (int tid : ThreadIds()) {
        if (!before.count(tid))
            emulatorThreads.insert(tid);
    }

    int bareRequestFailures = 0;
    (void)BareRequests(kWarmUp, 0x10000, bareRequestFailures);
    bareRequestFailures = 0;
    const std::vector<Clock::duration> bareRequests = BareRequests(kRoundTrips, 0x20000, bareRequestFailures);

    CCaptureLibrary capture(std::make_shared<StampingBackend>(platform::PcapCaptureBackend(), kStationIf, stamps));
    if (capture.EnumerateAdapters(0) != 4)
        return rawnet::EndWith(false, "the namespace should hold two veth pairs and lo only");

    dyxtest::FakeEngineOwner owner;
    owner.SetGoldenNodeNic(kStationMac.ToString());
    CAdapter gnAdapter(capture, "Golden Node", kStationMac.ToString(), 1);
    CAdapter dutAdapter(capture, "DUT", kDutStationMac.ToString(), 1);
    gnAdapter.Open();
    dutAdapter.Open();
    if (!gnAdapter.IsCapturing() || !dutAdapter.IsCapturing())
        return rawnet::EndWith(false, "capture did not open: " + gnAdapter.GetStatus().GetMessage() + " / " +
                               dutAdapter.GetStatus().GetMessage());
    auto gnHandler = CPacketHandler::Create(&owner, platform::DefaultClock());
    auto dutHandler = CPacketHandler::Create(&owner, platform::DefaultClock());
    if (!gnHandler || !dutHandler)
        return rawnet::EndWith(false, "a packet handler did not start");
    gnHandler->Bind(&gnAdapter);
    dutHandler->Bind(&dutAdapter);

    int code = 0;
    {
        // Discovery first, as the station does; it warms up the path as well.
        CFrame discovery(CMAC_ADDR::Broadcast(), CSwVersionReq(kVendorOui, 0), kEtherTypeMme);
        (void)gnHandler->GetMmeModule()->PostToSendQue(&discovery, nullptr);
        std::this_thread::sleep_for(50ms);

        // The engine and the two ways of waiting at the bare station end take turns in blocks,
        // so that all three see the same machine.
        int bareFailures = 0;
        std::vector<Clock::duration> bare;
        std::vector<Clock::duration> bareBlocking;
        EngineSamples engine;
        {
            using benchping::EndWait;
            benchping::PingEcho echo(kFarIf);
            emulator::RawSocket station(kStationIf, benchping::kEtherTypePing);
            (void)benchping::BarePingPong(station, kFarMac, kWarmUp, 0x10000, bareFailures, EndWait::SpinThenBlock);
            (void)benchping::BarePingPong(station, kFarMac, kWarmUp, 0x18000, bareFailures, EndWait::Block);
            (void)EngineRoundTrips(*gnHandler, stamps, kWarmUp, 0x10000);
            bareFailures = 0;
            constexpr int kBlocks = 10;
            constexpr int kPerBlock = kRoundTrips / kBlocks;
            for (int block = 0; block < kBlocks; ++block) {
                const std::uint32_t first = 0x20000 + std::uint32_t(block) * 0x1000;
                EngineSamples part = EngineRoundTrips(*gnHandler, stamps, kPerBlock, first);
                engine.failures += part.failures;
                for (auto [into, from] : {std::pair{&engine.roundTrip, &part.roundTrip}, {&engine.sendPath, &part.sendPath},
                                          {&engine.outside, &part.outside}, {&engine.receivePath, &part.receivePath},
                                          {&engine.ownTime, &part.ownTime}})
                    into->insert(into->end(), from->begin(), from->end());
                for (EndWait wait : {EndWait::SpinThenBlock, EndWait::Block}) {
                    auto samples = benchping::BarePingPong(station, kFarMac, kPerBlock,
                                                           first + (wait == EndWait::Block ? 0x800 : 0), bareFailures,
                                                           wait);
                    auto& into = wait == EndWait::Block ? bareBlocking : bare;
                    into.insert(into.end(), samples.begin(), samples.end());
                }
            }
        }

        // Idle: both handlers bound, nothing sent. Next to them, for reference, one thread
        // that does nothing but a 10 ms timed wait, as a polling read thread would: what 100
        // wake-ups a second alone cost on this machine.
        platform::Event stopReference(platform::Event::Mode::Manual);
        const std::set<int> beforeReference = ThreadIds();
        std::thread reference([&] {
            while (!platform::DefaultClock().WaitFor(stopReference, 10ms)) {
            }
        });
        std::set<int> referenceThreads;
        for (int tid : ThreadIds()) {
            if (!beforeReference.count(tid))
                referenceThreads.insert(tid);
        }
        std::this_thread::sleep_for(100ms);
        const auto cpu0 = CpuOfThreads();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const auto cpu1 = CpuOfThreads();
        const double wallNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0).count());
        stopReference.Set();
        reference.join();
        std::uint64_t stationNs = 0;
        std::uint64_t emulatorNs = 0;
        std::uint64_t referenceNs = 0;
        // Per station thread: wake-ups and on-CPU time over the window, busiest first.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> perThread;
        for (const auto& [tid, c1] : cpu1) {
            auto it = cpu0.find(tid);
            if (it == cpu0.end())
                continue;
            const std::uint64_t ns = c1.ns - it->second.ns;
            if (emulatorThreads.count(tid)) {
                emulatorNs += ns;
            } else if (referenceThreads.count(tid)) {
                referenceNs += ns;
            } else {
                stationNs += ns;
                perThread.emplace_back(ns, c1.wakes - it->second.wakes);
            }
        }
        std::sort(perThread.rbegin(), perThread.rend());
        const double windowS = wallNs / 1e9;
        auto percent = [&](std::uint64_t ns) { return 100.0 * double(ns) / wallNs; };

        const Summary e = Summarise(engine.roundTrip);
        const Summary b = Summarise(bare);
        std::printf("Packet engine latency over a veth pair in a private network namespace\n");
        std::printf("  station end %s on libpcap (the whole engine), far end %s: device emulator on AF_PACKET\n",
                    kStationIf, kFarIf);
        std::printf("  %-46s %5s %13s %13s\n", "", "N", "median", "p99");
        PrintRow("engine request/confirm, back to back", e);
        PrintRow("bare AF_PACKET ping-pong, same two ends", b);
        PrintRow("  the same, station end blocking in poll", Summarise(bareBlocking));
        PrintRow("bare AF_PACKET requests to the emulator", Summarise(bareRequests));
        std::printf("  %-46s %5s %10.3f ms\n", "difference of medians", "", e.median - b.median);
        std::printf("  %-46s %5s %10.2f x\n", "engine median / bare median", "", b.median > 0 ? e.median / b.median : 0.0);
        std::printf("  engine round trip split at its libpcap handle:\n");
        PrintRow("  call -> request handed to libpcap", Summarise(engine.sendPath));
        PrintRow("  pcap send -> confirm read (wire+far+wake)", Summarise(engine.outside));
        PrintRow("  confirm read -> call returns", Summarise(engine.receivePath));
        PrintRow("  engine's own time (the two ends above)", Summarise(engine.ownTime));
        std::printf("  the ping-pong's station end waits as the engine's sender does: spins %lld us, then\n"
                    "  blocks in poll (%u processors for this process; no spin with one)\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(benchping::StationEndSpin()).count()),
                    platform::ProcessorsOfProcess());
        if (engine.failures || bareFailures || bareRequestFailures)
            std::printf("  failed round trips: engine %d, bare %d, bare requests %d (not timed)\n", engine.failures,
                        bareFailures, bareRequestFailures);
        if (cpu1.empty()) {
            std::printf("Idle CPU: not measured (no /proc/self/task/*/schedstat)\n");
        } else {
            std::printf("Idle CPU over %.1f s, both handlers bound (Golden Node on %s, DUT on %s), on-CPU time\n",
                        wallNs / 1e9, kStationIf, kDutStationIf);
            std::printf("  from /proc/self/task/<tid>/schedstat:\n");
            std::printf("  %-46s %8.3f %% of one core (%zu threads: main and the two handlers')\n", "station side",
                        percent(stationNs), perThread.size());
            std::printf("    per thread, %% of one core @ wake-ups/s:");
            for (const auto& [ns, wakes] : perThread)
                std::printf(" %.3f@%.0f", percent(ns), double(wakes) / windowS);
            std::printf("\n");
            std::printf("  %-46s %8.3f %% of one core (%zu thread, measured apart)\n", "emulator",
                        percent(emulatorNs), emulatorThreads.size());
            std::printf("  %-46s %8.3f %% of one core (%zu thread, measured apart)\n",
                        "reference: an empty 10 ms timed-wait loop", percent(referenceNs),
                        referenceThreads.size());
        }
        if (e.n == 0 || b.n == 0)
            code = 1;
    }

    gnHandler->Release();
    dutHandler->Release();
    gnHandler.reset();
    dutHandler.reset();
    gnAdapter.Close();
    dutAdapter.Close();
    transport.Stop();
    return code;
}

}  // namespace

int main()
{
    if (int code = rawnet::Prepare({{kStationIf, kStationMac, kFarIf, kFarMac},
                                    {kDutStationIf, kDutStationMac, kDutFarIf, kDutFarMac}},
                                   kStationIf))
        return code;
    try {
        emulator::RawSocket probe(kFarIf);
    } catch (const std::system_error& e) {
        return rawnet::EndWith(e.code() == std::errc::operation_not_permitted, e.what());
    }
    try {
        return Run();
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }
}
