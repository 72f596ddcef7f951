// The DUT firmware update over veth next to its floor: UpdateDeviceFirmware of a firmware image
// (512 KiB unless --image-bytes says otherwise) on an operational DUT of each chip family, the
// station on libpcap, the device emulator on AF_PACKET (tests/programming/UpdateRawRig.h, one
// pair, EMBEDDED). The module's and the engine's pauses are counted, never slept.
//
// Beside each update, the same requests again (all but those that restart the DUT), as many
// and of the same sizes: first through the same packet engine, then on a bare AF_PACKET socket
// at the station end, both against the same emulator. The engine's round trips are the floor
// the update is measured against; the bare socket's show what the engine itself costs.
//
// Prints wall times, exchanges, pauses by length and the per-message overhead. --check only
// makes sure that each update completes (exit 1 otherwise); nothing asserts speed. Exits 77
// with "SKIP:" where raw Ethernet is not permitted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "Dyx/link/engine/IntervalTimer.h"
#include "Dyx/link/engine/MmeModule.h"
#include "Dyx/link/messages/Frame.h"
#include "Dyx/link/messages/Mme.h"
#include "programming/UpdateRawRig.h"

using namespace updateraw;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kEtherTypeMme = 0x88E1;

// Requests that restart the DUT or end a session it would need again: not replayed.
bool Restarts(const emulator::RequestRecord& r)
{
    if (r.mmType == 0xA080 || r.mmType == 0xA028 || r.mmType == 0xA01C)
        return true;
    // Module operations: the first block's operation word follows MMV, MMTYPE, OUI, the
    // 32-bit reserved word and the block count.
    if (r.mmType == 0xA0B0 && r.message.size() >= 13) {
        const std::uint16_t op = std::uint16_t(r.message[11] | r.message[12] << 8);
        return op == 0x0012 || op == 0x0010;
    }
    return false;
}

Bytes FrameOf(const emulator::RequestRecord& r, const CMAC_ADDR& source)
{
    Bytes f;
    f.insert(f.end(), r.destination.data(), r.destination.data() + 6);
    f.insert(f.end(), source.data(), source.data() + 6);
    f.push_back(std::uint8_t(kEtherTypeMme >> 8));
    f.push_back(std::uint8_t(kEtherTypeMme & 0xFF));
    f.insert(f.end(), r.message.begin(), r.message.end());
    return f;
}

double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string PausesText(const std::map<Duration, std::uint64_t>& pauses)
{
    std::string out;
    for (const auto& [length, count] : pauses) {
        out += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()) + "ms x" +
               std::to_string(count);
    }
    return out.empty() ? " none" : out;
}

struct Outcome {
    bool updated = false;
    std::string failure;
};

Outcome RunFamily(bool newest, std::size_t imageBytes)
{
    Outcome outcome;
    Rig rig;
    try {
        // A DUT that is back at once after its commit: each poll of a DUT still restarting
        // waits out a confirm limit of real time, which is the DUT's time, not the station's.
        RigOptions options;
        options.newest = newest;
        options.firmwareSize = imageBytes;
        options.dutCommitSilence = emulator::Duration::zero();
        rig.Start(options);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
        return outcome;
    }
    if (rig.module->PollForDevice(kDut, 3) != 0) {
        outcome.failure = "DUT not found: " + rig.module->GetStatus().GetMessage();
        return outcome;
    }
    rig.moduleClock.ClearSleeps();
    const std::size_t before = rig.DutRequests().size();

    const auto start = WallClock::now();
    const std::int32_t result = rig.module->UpdateDeviceFirmware(kDut, rig.updateId, 3, 1);
    const auto updateWall = WallClock::now() - start;
    if (result != 0) {
        outcome.failure = "update failed: " + rig.module->GetStatus().GetMessage();
        return outcome;
    }
    outcome.updated = true;

    // Requests the DUT let pass while it restarted or had no power: each cost the station a
    // confirm time-out of real time, which no round trip of the floor contains.
    const std::uint32_t unanswered =
        rig.Dut([](emulator::EmulatedDevice& d) { return d.ignoredWhileSilent + d.ignoredWhileOff; });
    std::vector<emulator::RequestRecord> requests = rig.DutRequests();
    requests.erase(requests.begin(), requests.begin() + std::ptrdiff_t(before));
    const std::size_t exchanges = requests.size();
    std::vector<emulator::RequestRecord> replay;
    std::size_t bytes = 0;
    for (const auto& r : requests) {
        bytes += r.message.size() + 14;
        if (!Restarts(r))
            replay.push_back(r);
    }

    // The same requests through the same engine.
    std::size_t engineAnswered = 0;
    const auto engineStart = WallClock::now();
    for (const auto& r : replay) {
        const Bytes f = FrameOf(r, kGnIfMac);
        CFrame frame(std::uint16_t(f.size()), f.data());
        std::unique_ptr<MME> reply;
        if (rig.DutHandler().GetMmeModule()->PostToSendQue(&frame, &reply) == 0 && reply)
            ++engineAnswered;
    }
    const auto engineWall = WallClock::now() - engineStart;

    // And on a bare socket at the station end, the engine's capture closed.
    rig.gnSide.handler->Release();
    rig.gnSide.handler.reset();
    rig.gnSide.adapter->Close();
    std::size_t bareAnswered = 0;
    WallClock::duration bareWall{};
    try {
        emulator::RawSocket bare(kGnIf);
        const auto bareStart = WallClock::now();
        for (const auto& r : replay) {
            if (!bare.Send(FrameOf(r, bare.InterfaceMac())))
                continue;
            // The DUT answers a module operation only after the pause the engine sleeps
            // before it waits; here that time passes at once.
            if (r.mmType == 0xA0B0)
                rig.moduleClock.Advance(std::chrono::seconds(10));
            const auto deadline = WallClock::now() + 300ms;
            while (WallClock::now() < deadline) {
                auto got = bare.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WallClock::now()));
                if (got && got->size() >= 17 && std::uint16_t((*got)[15] | (*got)[16] << 8) == (r.mmType | 1)) {
                    ++bareAnswered;
                    break;
                }
            }
        }
        bareWall = WallClock::now() - bareStart;
    } catch (const std::system_error& e) {
        std::printf("  bare socket: %s\n", e.what());
    }

    const double perUpdate = Ms(updateWall) / double(std::max<std::size_t>(exchanges, 1));
    const double perEngine = Ms(engineWall) / double(std::max<std::size_t>(replay.size(), 1));
    const double perBare = Ms(bareWall) / double(std::max<std::size_t>(replay.size(), 1));
    const double floorMs = perEngine * double(exchanges);
    std::printf("%s family, firmware image %zu bytes:\n", newest ? "newest" : "older", imageBytes);
    std::printf("  update:        %9.1f ms wall, %zu exchanges, %zu bytes sent, %.3f ms/exchange\n", Ms(updateWall),
                exchanges, bytes, perUpdate);
    std::printf("  unanswered while the DUT restarted: %u (a confirm time-out each)\n", unanswered);
    std::printf("  module pauses:%s\n", PausesText(rig.moduleClock.Pauses()).c_str());
    std::printf("  engine pauses:%s\n", PausesText(rig.engineClock.Pauses()).c_str());
    std::printf("  engine:        %9.1f ms wall, %zu round trips (%zu answered), %.3f ms each\n", Ms(engineWall),
                replay.size(), engineAnswered, perEngine);
    std::printf("  bare socket:   %9.1f ms wall, %zu round trips (%zu answered), %.3f ms each\n", Ms(bareWall),
                replay.size(), bareAnswered, perBare);
    std::printf("  per message:   %.3f ms over the engine's round trip, %.3f ms engine over bare\n",
                perUpdate - perEngine, perEngine - perBare);
    std::printf("  update / engine floor (%.1f ms): %.3fx (target <= 1.05x)\n", floorMs,
                floorMs > 0 ? Ms(updateWall) / floorMs : 0.0);
    if (unanswered > 0) {
        // A poll of a restarting DUT waits out its confirm limit; that wait is the engine's
        // own rule, like a pause, so it is taken out (at its shortest) for the station's share.
        const double waitedMs = double(unanswered) * Ms(CIntervalTimer::ConfirmLimit(0));
        std::printf("  less %u confirm limits (%.1f ms): %.3fx\n", unanswered, waitedMs,
                    floorMs > 0 ? (Ms(updateWall) - waitedMs) / floorMs : 0.0);
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t imageBytes = 512 * 1024;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--image-bytes") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(argv[++i], &end, 10);
            if (!end || *end != '\0' || n < 1024 || n > 16u * 1024 * 1024) {
                std::fprintf(stderr, "--image-bytes: a number from 1024 to 16777216 expected\n");
                return 2;
            }
            imageBytes = std::size_t(n);
        } else {
            std::fprintf(stderr, "usage: %s [--image-bytes N] [--check]\n", argv[0]);
            return 2;
        }
    }
    if (int code = rawnet::Prepare(VethPairs(), kGnIf))
        return code;
    try {
        emulator::RawSocket probe(kGnFar);
    } catch (const std::system_error& e) {
        return rawnet::EndWith(e.code() == std::errc::operation_not_permitted, e.what());
    }
    int failures = 0;
    for (bool newest : {false, true}) {
        const Outcome o = RunFamily(newest, imageBytes);
        if (!o.updated) {
            std::printf("%s family: %s\n", newest ? "newest" : "older", o.failure.c_str());
            ++failures;
        }
    }
    if (check)
        std::printf("%s\n", failures == 0 ? "every update completed" : "an update did not complete");
    return failures == 0 ? 0 : 1;
}
