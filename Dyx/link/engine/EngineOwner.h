#pragma once
// What the packet engine needs of the object that owns it: the Golden Node adapter and the
// Golden Node's MAC, what becomes of a device that answered a version request, and where to
// report devices that come and go. The executive implements it; tests implement it too.
//
// The engine decides nothing about the devices: it reports each software-version confirm with
// the side of the handler that saw it, and the owner says which device it is.

#include <atomic>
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

// A MAC that its owner sets and any thread reads without a lock.
class CMacSnapshot {
public:
    explicit CMacSnapshot(const CMAC_ADDR& mac = {}) { Set(mac); }
    void Set(const CMAC_ADDR& mac)
    {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 6; ++i)
            bits |= std::uint64_t{mac[i]} << (8 * i);
        m_Bits.store(bits, std::memory_order_release);
    }
    CMAC_ADDR Get() const
    {
        const std::uint64_t bits = m_Bits.load(std::memory_order_acquire);
        std::uint8_t bytes[6];
        for (std::size_t i = 0; i < 6; ++i)
            bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        return CMAC_ADDR(bytes);
    }

private:
    std::atomic<std::uint64_t> m_Bits{0};
};

// Each call says on which thread it comes. The Golden Node MAC's read also comes on a
// sender's thread (CMmeModule::PostToSendQue), which may hold a lock of the owner's while it
// waits on its own request: that read takes no lock.
class IEngineOwner {
public:
    virtual ~IEngineOwner() = default;

    // The configured Golden Node adapter's MAC text; a handler compares its adapter with it
    // to learn its side.
    virtual std::string get_GoldenNodeNicAddress() const = 0;
    // The confirm router's local-device rule reads it, under the pend queue's lock, on
    // whichever thread matched the confirm: a sender's too, while it waits on its own
    // request. It is answered from a snapshot kept beside the MAC (CMacSnapshot), never under
    // a lock, and never waits.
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
