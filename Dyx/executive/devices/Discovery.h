#pragma once
// Which device a software-version confirm comes from. The packet engine reports every version
// confirm with the side of the handler that saw it (IEngineOwner::VersionConfirmSeen); its
// owner decides here whether the device is the Golden Node, the DUT or neither, and enters it
// in that handler's device map.

#include <cstdint>
#include <functional>

#include "Dyx/executive/ports/ExecState.h"
#include "common/values/MacAddr.h"

class CDevice;
class CDeviceMap;

struct DiscoveryVerdict {
    // The device goes into the handler's map (or, when it is there, is refreshed).
    bool enterInMap = false;
    // The device becomes the DUT, once its entry is in the map.
    bool takesDut = false;
};

// The rules, for a confirm from `source` on the handler of `side` (CPacketHandler's sides) in
// `mode`. The Golden Node's MAC is taken (`goldenNode` := `source`) here; the DUT's is left to
// the caller, after the map's update.
//   DUT side: a device other than the Golden Node is the DUT; the Golden Node is nothing.
//   Golden Node side: while the Golden Node is still the local-device address, or when the
//   device is the Golden Node, it is the Golden Node; else it is the DUT. It enters the map
//   in EMBEDDED mode, and in any other mode only as the Golden Node.
DiscoveryVerdict DecideDiscovery(const CMAC_ADDR& source, std::uint32_t side, OPERATING_MODE mode,
                                 CMAC_ADDR& goldenNode);

using DeviceMacsChange = std::function<void(CMAC_ADDR& goldenNode, CMAC_ADDR& dut)>;

// The owner's Golden Node and DUT MACs as discovery changes them.
class IDeviceMacs {
public:
    virtual ~IDeviceMacs() = default;

    // Runs `change` on both MACs under the owner's lock for them.
    virtual void ChangeDeviceMacs(const DeviceMacsChange& change) = 0;
};

// The whole discovery for an owner: the decision and the Golden Node's MAC under the owner's
// lock, the map's update outside it (its notification takes that lock), and the DUT's MAC only
// once its entry is in the map, so that a poll that sees the MAC finds the entry.
void DiscoverDevice(const CDevice& device, std::uint32_t side, OPERATING_MODE mode, CDeviceMap& map,
                    IDeviceMacs& macs);
