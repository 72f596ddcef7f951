#pragma once
// What the executive keeps of the two devices it talks to: the Golden Node's and the DUT's
// MACs, their entries as last seen, and a DUT removal that a packet thread noted for the
// executive thread to act on. The executive owns one; discovery and the device maps'
// notifications write the MACs on the packet threads, the idle pass writes the entries and the
// cycle reads them on the executive thread, and the modules read and set the DUT's MAC on
// theirs.
//
// One lock guards it all, taken after a device map's lock (the maps' notifications come under
// it) and held for no wait: nothing is called under it but the change that ChangeDeviceMacs
// runs and the step that RecordRemovedDevice runs with a removal. The Golden Node's MAC is
// also kept in a snapshot that is set with every change and read without the lock: the
// confirm router reads it on a sender's thread, which may hold the lock (IEngineOwner).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Dyx/executive/devices/Discovery.h"
#include "Dyx/link/engine/EngineOwner.h"
#include "common/values/MacAddr.h"

class CDevice;

// The two entries as the idle pass looks them up (none when not found).
class IDeviceEntries {
public:
    virtual ~IDeviceEntries() = default;

    virtual void set_GoldenNodeEntry(std::shared_ptr<const CDevice> entry) = 0;
    virtual void set_DutEntry(std::shared_ptr<const CDevice> entry) = 0;
};

// The devices as a test cycle reads them.
class ICycleDevices {
public:
    virtual ~ICycleDevices() = default;

    virtual CMAC_ADDR get_DutMacAddress() const = 0;
    // A snapshot of the DUT's entry; none while not seen.
    virtual std::shared_ptr<const CDevice> get_DutEntry() const = 0;
    // 0 without a Golden Node entry.
    virtual std::int32_t get_GoldenNodeDeviceId() const = 0;
};

class CDeviceRecords final : public IDeviceMacs, public IDeviceEntries, public ICycleDevices {
public:
    CDeviceRecords(const CMAC_ADDR& goldenNode, const CMAC_ADDR& dut);
    CDeviceRecords(const CDeviceRecords&) = delete;
    CDeviceRecords& operator=(const CDeviceRecords&) = delete;

    // From the snapshot, without the lock.
    CMAC_ADDR get_GoldenNodeMacAddress() const;
    CMAC_ADDR get_DutMacAddress() const override;
    void set_DutMacAddress(const CMAC_ADDR& mac);
    // Runs `change` on the two MACs under the lock, so that a decision and the write that
    // follows from it are one step; the snapshot follows. `change` must not wait.
    void ChangeDeviceMacs(const DeviceMacsChange& change) override;

    // A device that a map added: the Golden Node's entry when it has the Golden Node's MAC
    // (true then), else the DUT's entry, and its MAC becomes the DUT's.
    bool RecordAddedDevice(std::shared_ptr<const CDevice> device);
    // A device that a map removed. When it is the DUT: `onRemoval` runs, the DUT's MAC becomes
    // `noDut` and the removal is noted for TakeDutRemoval, in one step (true then). The DUT's
    // entry stays, so that a START that follows still finds its firmware text. `onRemoval`
    // must not wait.
    bool RecordRemovedDevice(const CMAC_ADDR& mac, const CMAC_ADDR& noDut, const std::function<void()>& onRemoval);
    // True once for each removal noted.
    bool TakeDutRemoval();

    void set_GoldenNodeEntry(std::shared_ptr<const CDevice> entry) override;
    void set_DutEntry(std::shared_ptr<const CDevice> entry) override;
    std::shared_ptr<const CDevice> get_GoldenNodeEntry() const;
    std::shared_ptr<const CDevice> get_DutEntry() const override;

    // Read from the entries; 0 (an all-zero MAC, firmware mode 3) without one.
    void get_DutDeviceMac(CMAC_ADDR& mac) const;
    std::int32_t get_DutDeviceId() const;
    std::int32_t get_GoldenNodeDeviceId() const override;
    std::uint32_t get_DutChipId() const;
    std::uint32_t get_GoldenNodeChipId() const;
    std::int32_t get_DutFirmwareMode() const;

private:
    mutable std::mutex m_Lock;
    CMAC_ADDR m_GoldenNodeMac;
    CMacSnapshot m_GoldenNodeMacSnapshot;
    CMAC_ADDR m_DutMac;
    std::shared_ptr<const CDevice> m_DutEntry;
    std::shared_ptr<const CDevice> m_GoldenNodeEntry;
    bool m_DutRemovalPending = false;
};
