// A whole throughput-test cycle over veth (tests/testing/ModuleRawRig.h: the real executive,
// programming and test modules on libpcap, the device emulator on AF_PACKET, the pty board),
// real time throughout. HOST unless --embedded; two atoms (receive at 10 dB, transmit at
// 60 dB) of --seconds each (5 unless told).
//
// Prints, per atom, its wall time beside the waits the cycle is made to take (sleeps and the
// atom's timer, summed by a recording clock on the cycle's thread): what is left is the
// station's own share. And the frames per second the module's thread sent in its receive run
// beside a bare AF_PACKET sender of the same frame from the same station end, with the same
// 5-ms pause after every 30th frame, each with its cost per frame (its time without the
// pauses, over its frames). The pauses cap both rates near 6,000 frames/s, so the rates say
// little about the module's own cost: beside them, the CPU time per frame of the sending
// thread (read on that thread at each of its pauses, over the frames it sent in between) and
// of the bare sender's.
//
// --check runs one atom of 1 s and the bare sender for 1 s, and only makes sure that the cycle
// completes with a verdict (exit 1 otherwise); nothing asserts speed. Exits 77 with "SKIP:"
// where raw Ethernet is not permitted.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Dyx/link/messages/Frame.h"
#include "testing/ModuleRawRig.h"

using namespace moduleraw;
using WallClock = std::chrono::steady_clock;

namespace {

double Ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Where the cycle's thread stood when a line was posted at once.
struct Mark {
    Note note;
    SteadyTime at;
    Duration waited;
    std::uint64_t sent;
    std::uint64_t failed;
};

// The CPU time the calling thread has used.
Duration ThreadCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

double CpuUsPerFrame(Duration cpu, std::uint64_t frames)
{
    return frames ? std::chrono::duration<double, std::micro>(cpu).count() / double(frames) : 0;
}

// A thread's CPU time and the module's sent-frame count at its first and its last traffic
// pause.
struct PauseMarks {
    Duration firstCpu{};
    std::uint64_t firstSent = 0;
    Duration lastCpu{};
    std::uint64_t lastSent = 0;
};

struct SendRate {
    std::uint64_t frames = 0;
    Duration took{};
    // The sending thread's CPU time over `cpuFrames` of its frames.
    Duration cpu{};
    std::uint64_t cpuFrames = 0;
    double PerSecond() const { return Seconds(took) > 0 ? double(frames) / Seconds(took) : 0; }
    // The time per frame without the pauses after every 30th.
    double CostUs() const
    {
        if (frames == 0)
            return 0;
        const Duration pauses = CTxRxTestingModule::kSendPause * (frames / CTxRxTestingModule::kFramesPerPause);
        return std::chrono::duration<double, std::micro>(took - pauses).count() / double(frames);
    }
};

// The frame the module sends, from the station end itself, as fast as the pauses allow.
SendRate BareSender(const CMAC_ADDR& from, const CMAC_ADDR& to, Duration lasting)
{
    const auto frame = CTxRxTestingModule::MakeTrafficFrame(to);
    std::vector<std::uint8_t> bytes(frame->GetData(), frame->GetData() + frame->GetLength());
    std::copy(from.data(), from.data() + 6, bytes.begin() + 6);
    emulator::RawSocket socket(kGnIf, emulator::kEtherTypeIpv4);
    platform::RealClock clock;
    SendRate rate;
    const SteadyTime start = clock.Now();
    const SteadyTime end = start + lasting;
    std::uint32_t counter = 0;
    const Duration cpu = ThreadCpu();
    while (clock.Now() < end) {
        socket.Send(bytes);
        ++rate.frames;
        if (++counter % CTxRxTestingModule::kFramesPerPause == 0)
            clock.SleepFor(CTxRxTestingModule::kSendPause);
    }
    rate.took = clock.Now() - start;
    rate.cpu = ThreadCpu() - cpu;
    rate.cpuFrames = rate.frames;
    return rate;
}

int Run(bool host, std::uint8_t seconds, bool check)
{
    Rig rig;
    std::vector<AtomText> atoms = {{"Rx 10dB", 0, 10, seconds, 100, 200}};
    if (!check)
        atoms.push_back({"Tx 60dB", 1, 60, seconds, 50, 200});
    try {
        rig.Start(host, atoms);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }

    std::mutex marksLock;
    std::vector<Mark> marks;
    // The cycle thread's sleeps and timed waits that ran out so far.
    auto waitedSoFar = [&] { return rig.clock.Paused() + rig.clock.Waited(); };
    rig.window.hook = [&](const Note& n) {
        // The STOP line opens the first atom; each verdict line closes one.
        if (n.type != 231 && n.type != 171 && n.type != 172)
            return;
        const CTxRxTestingModule::TrafficCount count = rig.module->GetTrafficCount();
        std::lock_guard lock(marksLock);
        marks.push_back({n, platform::DefaultClock().Now(), waitedSoFar(), count.attempted, count.failed});
    };
    // At each traffic pause, on the pausing thread: its CPU time and the frames sent so far.
    std::mutex pausesLock;
    std::map<std::thread::id, PauseMarks> pauseMarks;
    rig.clock.OnSleep([&](Duration d) {
        if (d != CTxRxTestingModule::kSendPause)
            return;
        const Duration cpu = ThreadCpu();
        const std::uint64_t sent = rig.module->GetTrafficCount().attempted;
        std::lock_guard lock(pausesLock);
        const auto [it, added] = pauseMarks.try_emplace(std::this_thread::get_id(), PauseMarks{cpu, sent, cpu, sent});
        if (!added) {
            it->second.lastCpu = cpu;
            it->second.lastSent = sent;
        }
    });
    rig.clock.RecordThisThread();
    const SteadyTime begun = WallClock::now();
    const std::int32_t result = rig.Run();
    const Duration cycle = WallClock::now() - begun;
    const Duration waited = waitedSoFar();
    rig.window.hook = nullptr;
    rig.clock.OnSleep(nullptr);

    std::printf("throughput cycle, %s, %zu atom(s) of %u s: result %d (%s), wall %.0f ms, waits %.0f ms\n",
                host ? "HOST" : "EMBEDDED", atoms.size(), seconds, result,
                rig.module->GetStatus().GetMessage().c_str(), Ms(cycle), Ms(waited));
    CTestSuite* suite = rig.module->GetTestSuite();
    bool complete = result == 0 && suite && suite->GetCount() == atoms.size();
    for (std::size_t i = 0; complete && i < suite->GetCount(); ++i) {
        const TEST_OUTCOME outcome = suite->GetAt(i)->GetOutcome();
        complete = outcome == TEST_OUTCOME::PASS || outcome == TEST_OUTCOME::FAIL;
    }
    std::printf("  verdicts:");
    for (std::size_t i = 0; suite && i < suite->GetCount(); ++i)
        std::printf(" %s=%u (rate %u)", suite->GetAt(i)->GetName().c_str(),
                    static_cast<unsigned>(suite->GetAt(i)->GetOutcome()), suite->GetAt(i)->GetPhyRate());
    std::printf("\n");

    SendRate module;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const Mark& from = marks[i - 1];
        const Mark& to = marks[i];
        const Duration wall = to.at - from.at;
        const Duration waits = to.waited - from.waited;
        const double share = Seconds(wall) > 0 ? 100.0 * Seconds(wall - waits) / Seconds(wall) : 0;
        std::printf("  atom %zu: wall %.0f ms, mandated waits %.0f ms, station's own %.0f ms (%.2f %%)\n", i - 1,
                    Ms(wall), Ms(waits), Ms(wall - waits), share);
        if (i == 1) {
            std::printf("  receive run: the thread sent %llu frames (%llu failed)\n",
                        static_cast<unsigned long long>(to.sent), static_cast<unsigned long long>(to.failed));
            module.frames = to.sent;
            module.took = std::chrono::seconds(seconds);
        }
    }
    {
        // The sending thread is the one whose pauses saw the most frames go out (the cycle's
        // thread pauses 5 ms after some lines too).
        std::lock_guard lock(pausesLock);
        for (const auto& [thread, m] : pauseMarks) {
            if (m.lastSent - m.firstSent > module.cpuFrames) {
                module.cpuFrames = m.lastSent - m.firstSent;
                module.cpu = m.lastCpu - m.firstCpu;
            }
        }
    }
    std::printf("  sleeps by length (ms x count):");
    for (const auto& [length, count] : rig.clock.Pauses())
        std::printf(" %.0fx%llu", Ms(length), static_cast<unsigned long long>(count));
    std::printf("; atom timers %.0f ms\n", Ms(rig.clock.Waited()));

    const CMAC_ADDR to = host ? kDutIfMac : kDut;
    const emulator::TrafficStats received = rig.Traffic(kGnIfMac, to, emulator::kEtherTypeIpv4);
    SendRate bare;
    try {
        bare = BareSender(kGnIfMac, to, std::chrono::seconds(seconds));
    } catch (const std::system_error& e) {
        std::printf("FAIL: bare sender: %s\n", e.what());
        return 1;
    }
    // What the emulator has taken once it has read what was waiting for it.
    std::uint64_t took = received.frames;
    for (int quiet = 0; quiet < 5; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        const std::uint64_t now = rig.Traffic(kGnIfMac, to, emulator::kEtherTypeIpv4).frames;
        quiet = now == took ? quiet + 1 : 0;
        took = now;
    }
    const std::uint64_t tookBare = took - received.frames;
    std::printf("  receive run: module thread %.0f frames/s (%.2f us a frame), emulator took %llu of %llu\n",
                module.PerSecond(), module.CostUs(), static_cast<unsigned long long>(received.frames),
                static_cast<unsigned long long>(module.frames));
    std::printf("  bare AF_PACKET sender, same frame and pauses: %.0f frames/s (%.2f us a frame), emulator took "
                "%llu of %llu\n",
                bare.PerSecond(), bare.CostUs(), static_cast<unsigned long long>(tookBare),
                static_cast<unsigned long long>(bare.frames));
    if (bare.PerSecond() > 0)
        std::printf("  module / bare: %.2f\n", module.PerSecond() / bare.PerSecond());
    const double moduleCpu = CpuUsPerFrame(module.cpu, module.cpuFrames);
    const double bareCpu = CpuUsPerFrame(bare.cpu, bare.cpuFrames);
    std::printf("  sending thread's CPU time per frame: module %.2f us (over %llu frames), bare sender %.2f us "
                "(over %llu)\n",
                moduleCpu, static_cast<unsigned long long>(module.cpuFrames), bareCpu,
                static_cast<unsigned long long>(bare.cpuFrames));
    if (bareCpu > 0)
        std::printf("  module / bare, CPU per frame: %.2f\n", moduleCpu / bareCpu);
    rig.Stop();
    if (check && !complete) {
        std::printf("FAIL: the cycle did not complete with a verdict\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool check = false;
    bool host = true;
    unsigned long seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--embedded") == 0) {
            host = false;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtoul(argv[++i], &end, 10);
            if (!end || *end != '\0' || seconds < 1 || seconds > 60) {
                std::fprintf(stderr, "--seconds takes 1 to 60\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--embedded] [--seconds N] [--check]\n", argv[0]);
            return 2;
        }
    }
    if (check)
        seconds = 1;
    if (int code = rawnet::Prepare(VethPairs(), kGnIf))
        return code;
    try {
        emulator::RawSocket probe(kGnFar);
    } catch (const std::system_error& e) {
        return rawnet::EndWith(e.code() == std::errc::operation_not_permitted, e.what());
    }
    return Run(host, static_cast<std::uint8_t>(seconds), check);
}
