#pragma once
// What the packet engine needs of the object that owns it: the Golden Node adapter and the
// Golden Node's MAC, what becomes of a device that answered a version request, and where to
// report devices that come and go. The executive implements it; tests implement it too.
//
// The engine decides nothing about the devices: it reports each software-version confirm with
// the side of the handler that saw it, and the owner says which device it is.

#include <cstdint>
#include <string>

#include "common/values/MacAddr.h"

class CDevice;
class CDeviceMap;

// The flag of a device-map change.
namespace DeviceChange {
inline constexpr std::uint32_t Added = 0;
inline constexpr std::uint32_t Removed = 1;
}  // namespace DeviceChange

class IEngineOwner {
public:
    virtual ~IEngineOwner() = default;

    // The configured Golden Node adapter's MAC text; a handler compares its adapter with it
    // to learn its side.
    virtual std::string get_GoldenNodeNicAddress() const = 0;
    // The confirm router's local-device rule reads it.
    virtual CMAC_ADDR get_GoldenNodeMacAddress() const = 0;
    // A software-version confirm from `device`'s MAC reached the handler of `side`
    // (CPacketHandler::kGoldenNodeSide or kDutSide), before the router matches it to a
    // request. The owner decides whether it is the Golden Node, the DUT or neither, and enters
    // it in `map` (that handler's) where it is one of them. Called on the handler's switch
    // thread with no engine lock held; the owner releases its own locks before it updates the
    // map, whose notification comes back to it under the map's lock.
    virtual void VersionConfirmSeen(const CDevice& device, std::uint32_t side, CDeviceMap& map) = 0;
    // A device entered (DeviceChange::Added) or left (DeviceChange::Removed) a device map.
    // Called on the thread that changed the map, with the map's lock held: the owner may look
    // the map up again, but must not wait for another packet thread.
    virtual void DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag) = 0;
};
