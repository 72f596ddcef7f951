#pragma once
// Test traffic through the emulated devices: the IPv4 (0x0800) and priming (0x0806) frames
// the station sends to load the powerline, and the runs of a device's packet generator.
//
// The emulator takes these frames and never answers them; it counts them per (source MAC,
// destination MAC, EtherType). A frame addressed to a device, or to the station adapter on the
// Ethernet side of a device (DeviceConfig::adapter), crosses the powerline when its target is
// up (and the medium between the devices carries, see Medium); one for an adapter behind a
// device on another link than the frame came in on then leaves on that link, as a bridge
// would hand it on (two adapters: the Golden Node's link and the DUT's own).
//
// A packet-generator run counts as traffic of its frame (source, destination and EtherType
// read from the frame), kept with the run; its frames are not put on a wire.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"

namespace emulator {

inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr std::uint16_t kEtherTypePriming = 0x0806;

inline bool IsTestTraffic(std::uint16_t etherType)
{
    return etherType == kEtherTypeIpv4 || etherType == kEtherTypePriming;
}

// Sends a frame out on one link (the far end of one of the station's adapters).
using LinkSender = std::function<void(std::span<const std::uint8_t> frame)>;

struct TrafficKey {
    CMAC_ADDR source;
    CMAC_ADDR destination;
    std::uint16_t etherType = 0;

    friend bool operator<(const TrafficKey& a, const TrafficKey& b)
    {
        return std::tie(a.source.bytes(), a.destination.bytes(), a.etherType) <
               std::tie(b.source.bytes(), b.destination.bytes(), b.etherType);
    }
};

struct TrafficStats {
    // Frames the emulator took.
    std::uint64_t frames = 0;
    // Of them, those that got across the powerline to their target.
    std::uint64_t delivered = 0;
    // Of those, the ones handed on to another link.
    std::uint64_t forwarded = 0;
    // Packet-generator runs with this frame, and their seconds summed.
    std::uint32_t generatorRuns = 0;
    std::uint32_t generatorSeconds = 0;
    // When the first and the last of them came (a generator run: when it started).
    platform::SteadyTime first{};
    platform::SteadyTime last{};
    // The newest frame (a generator run's: the frame it sends).
    std::vector<std::uint8_t> lastFrame;
};

struct GeneratorRun {
    std::size_t device = 0;
    std::vector<std::uint8_t> frame;
    std::uint8_t seconds = 0;
    platform::SteadyTime start{};
};

// The record the emulator keeps, under its lock.
class TrafficLog {
public:
    TrafficStats& Note(const TrafficKey& key, std::span<const std::uint8_t> frame, platform::SteadyTime now);
    void NoteRun(GeneratorRun run);

    std::map<TrafficKey, TrafficStats> stats;
    // The newest 256 runs.
    std::vector<GeneratorRun> runs;
};

}  // namespace emulator
