#pragma once
// What every emulated station is made of before anything runs at its station end: its
// transport and mode, the cables of its adapters (on veth: the pairs the raw programs make),
// and the Golden Node and the DUT as the emulators hold them. The rig that builds the rest is
// StationRig.h.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/values/MacAddr.h"
#include "emulator/DeviceEmulator.h"
#include "support/net/RawNetSetup.h"

namespace stationrig {

enum class Transport { Wire, Veth };
enum class Mode { Embedded, Host };

// One adapter of the station and the far end of its cable (a veth pair's other end; the wire
// has none).
struct Cable {
    std::string station;
    CMAC_ADDR stationMac;
    std::string far;
    CMAC_ADDR farMac;
};

// The Golden Node's cable and, in HOST mode, the DUT's.
struct Cables {
    Cable goldenNode;
    Cable dut;

    // The veth pairs to make for them, both whatever the mode: the namespace is the same. They
    // point into these cables' names.
    std::vector<rawnet::VethPair> Pairs() const
    {
        return {{goldenNode.station.c_str(), goldenNode.stationMac, goldenNode.far.c_str(), goldenNode.farMac},
                {dut.station.c_str(), dut.stationMac, dut.far.c_str(), dut.farMac}};
    }
};

// The veth pairs of the raw programs, the Golden Node's and the DUT's: the same names in
// every program (a suite takes them with `using namespace stationrig::veth`).
namespace veth {
inline const char* const kGnIf = "dyxst1";
inline const char* const kGnFar = "dyxfe1";
inline const char* const kDutIf = "dyxst2";
inline const char* const kDutFar = "dyxfe2";
}  // namespace veth

// Their MACs; `tag` keeps each program's its own: 02:00:00:00:<tag>:01 at the station end and
// :02 at the far end, the DUT's pair under tag + 1.
inline Cables VethCables(std::uint8_t tag)
{
    const auto mac = [](std::uint8_t t, std::uint8_t end) {
        return CMAC_ADDR(std::array<std::uint8_t, 6>{0x02, 0x00, 0x00, 0x00, t, end}.data());
    };
    const std::uint8_t dut = static_cast<std::uint8_t>(tag + 1);
    return {{veth::kGnIf, mac(tag, 1), veth::kGnFar, mac(tag, 2)}, {veth::kDutIf, mac(dut, 1), veth::kDutFar, mac(dut, 2)}};
}

// The Golden Node as every rig has it: it answers the station's local-device address.
inline emulator::DeviceConfig GoldenNode(const CMAC_ADDR& mac)
{
    emulator::DeviceConfig c;
    c.mac = mac;
    c.answersLocalAddress = true;
    return c;
}

// The DUT: behind the Golden Node, or alone on an adapter of its own, where it answers the
// local-device address.
inline emulator::DeviceConfig Dut(const CMAC_ADDR& mac, Mode mode)
{
    emulator::DeviceConfig c;
    c.mac = mac;
    c.answersLocalAddress = mode == Mode::Host;
    return c;
}

}  // namespace stationrig
