#pragma once
// What the packet engine needs of the object that owns it: the Golden Node and DUT
// addresses, the operating mode, the executive state, and where to report devices that come
// and go. The executive implements it; tests implement it too.

#include <cstdint>
#include <functional>
#include <string>

#include "common/MacAddr.h"

class CDevice;

// How the station reaches the DUT.
enum class OPERATING_MODE : std::uint32_t {
    UNKNOWN = 0,   // before the adapters are opened
    HOST = 1,      // a separate DUT adapter and DUT packet handler
    EMBEDDED = 2,  // only the Golden Node adapter; the DUT is reached through it
};

// The executive state word.
namespace ExecState {
inline constexpr std::uint32_t GoldenNodeNotFound = 0;
inline constexpr std::uint32_t DutRemoved = 1;
inline constexpr std::uint32_t Idle = 3;
// While a test cycle runs the device map does not age its entries.
inline constexpr std::uint32_t CycleRunning = 4;
inline constexpr std::uint32_t Started = 5;
inline constexpr std::uint32_t Constructed = 6;
}  // namespace ExecState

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
    virtual CMAC_ADDR get_GoldenNodeMacAddress() const = 0;
    virtual CMAC_ADDR get_DutMacAddress() const = 0;
    // Runs `change` on the Golden Node and DUT MACs under the owner's lock for them, so that
    // a decision and the write that follows from it are one step. `change` must not wait nor
    // call back into the engine.
    virtual void ChangeDeviceMacs(const std::function<void(CMAC_ADDR& goldenNode, CMAC_ADDR& dut)>& change) = 0;
    virtual OPERATING_MODE get_OperatingMode() const = 0;
    virtual std::uint32_t get_ExecState() const = 0;
    // True while the owner polls no device because a test cycle runs or is being started:
    // the device maps then count every entry as seen instead of ageing it out.
    virtual bool HoldsDeviceAgeing() const { return get_ExecState() == ExecState::CycleRunning; }
    // A device entered (DeviceChange::Added) or left (DeviceChange::Removed) a device map.
    // Called on the thread that changed the map, with the map's lock held: the owner may look
    // the map up again, but must not wait for another packet thread.
    virtual void DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag) = 0;
};
