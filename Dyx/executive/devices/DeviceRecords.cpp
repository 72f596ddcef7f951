/*
 * Keeps the MAC addresses and last known entries of the Golden Node and the DUT, guarded by one
 * lock. Added and removed devices are sorted by comparing their MAC with the stored ones, and a
 * removal also sets a flag that is collected later. The getters for single properties copy the
 * entry pointer under the lock and read the device after releasing it.
 */
#include "Dyx/executive/devices/DeviceRecords.h"

#include <utility>

#include "Dyx/link/engine/DeviceMap.h"

namespace {

// The firmware mode while no DUT is known.
constexpr std::int32_t kNoDutFirmwareMode = 3;

}  // namespace

CDeviceRecords::CDeviceRecords(const CMAC_ADDR& goldenNode, const CMAC_ADDR& dut)
    : m_GoldenNodeMac(goldenNode), m_GoldenNodeMacSnapshot(goldenNode), m_DutMac(dut)
{
}

// Read from the snapshot without taking m_Lock; ChangeDeviceMacs keeps it in step.
CMAC_ADDR CDeviceRecords::get_GoldenNodeMacAddress() const { return m_GoldenNodeMacSnapshot.Get(); }

CMAC_ADDR CDeviceRecords::get_DutMacAddress() const
{
    std::lock_guard lock(m_Lock);
    return m_DutMac;
}

void CDeviceRecords::set_DutMacAddress(const CMAC_ADDR& mac)
{
    std::lock_guard lock(m_Lock);
    m_DutMac = mac;
}

// The callback edits both addresses in place with m_Lock held, so other holders of the lock see
// both changes or neither.
void CDeviceRecords::ChangeDeviceMacs(const DeviceMacsChange& change)
{
    std::lock_guard lock(m_Lock);
    change(m_GoldenNodeMac, m_DutMac);
    // Set inside the lock, so two overlapping changes cannot leave the older address in the
    // snapshot.
    m_GoldenNodeMacSnapshot.Set(m_GoldenNodeMac);
}

// A device whose MAC is not the Golden Node's becomes the DUT, replacing the one before. The
// pointer must not be null.
bool CDeviceRecords::RecordAddedDevice(std::shared_ptr<const CDevice> device)
{
    std::lock_guard lock(m_Lock);
    if (device->GetMacAddr() == m_GoldenNodeMac) {
        m_GoldenNodeEntry = std::move(device);
        return true;
    }
    // The MAC must be read before the move below empties the pointer.
    m_DutMac = device->GetMacAddr();
    m_DutEntry = std::move(device);
    return false;
}

bool CDeviceRecords::RecordRemovedDevice(const CMAC_ADDR& mac, const CMAC_ADDR& noDut,
                                         const std::function<void()>& onRemoval)
{
    std::lock_guard lock(m_Lock);
    if (mac != m_DutMac)
        return false;
    // Runs under the lock while m_DutMac still holds the departing address. The DUT entry is not
    // cleared here.
    onRemoval();
    m_DutMac = noDut;
    m_DutRemovalPending = true;
    return true;
}

bool CDeviceRecords::TakeDutRemoval()
{
    std::lock_guard lock(m_Lock);
    // Read and cleared in one step, so a removal is reported once; two removals before a call
    // count as one.
    return std::exchange(m_DutRemovalPending, false);
}

void CDeviceRecords::set_GoldenNodeEntry(std::shared_ptr<const CDevice> entry)
{
    std::lock_guard lock(m_Lock);
    m_GoldenNodeEntry = std::move(entry);
}

void CDeviceRecords::set_DutEntry(std::shared_ptr<const CDevice> entry)
{
    std::lock_guard lock(m_Lock);
    m_DutEntry = std::move(entry);
}

std::shared_ptr<const CDevice> CDeviceRecords::get_GoldenNodeEntry() const
{
    std::lock_guard lock(m_Lock);
    return m_GoldenNodeEntry;
}

std::shared_ptr<const CDevice> CDeviceRecords::get_DutEntry() const
{
    std::lock_guard lock(m_Lock);
    return m_DutEntry;
}

void CDeviceRecords::get_DutDeviceMac(CMAC_ADDR& mac) const
{
    // Test and read use one copy of the pointer, so a concurrent set_DutEntry can neither swap nor
    // free the device in between.
    const auto entry = get_DutEntry();
    mac = entry ? entry->GetMacAddr() : CMAC_ADDR();
}

std::int32_t CDeviceRecords::get_DutDeviceId() const
{
    const auto entry = get_DutEntry();
    return entry ? entry->GetDeviceId() : 0;
}

std::int32_t CDeviceRecords::get_GoldenNodeDeviceId() const
{
    const auto entry = get_GoldenNodeEntry();
    return entry ? entry->GetDeviceId() : 0;
}

std::uint32_t CDeviceRecords::get_DutChipId() const
{
    const auto entry = get_DutEntry();
    return entry ? entry->GetChipId() : 0;
}

std::uint32_t CDeviceRecords::get_GoldenNodeChipId() const
{
    const auto entry = get_GoldenNodeEntry();
    return entry ? entry->GetChipId() : 0;
}

std::int32_t CDeviceRecords::get_DutFirmwareMode() const
{
    const auto entry = get_DutEntry();
    return entry ? entry->GetFirmwareMode() : kNoDutFirmwareMode;
}
