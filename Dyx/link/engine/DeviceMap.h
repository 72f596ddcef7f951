#pragma once
// The devices that answered a software-version request on one adapter.
//
// The engine's owner adds and refreshes entries when version confirms arrive, the interval
// timer ages them out after 3 s of silence (not while the owner holds the ageing, which it
// switches itself), and modules look devices up and remove them before polling them again.
// Every addition and removal is reported to the engine's owner.
//
// Find hands out a shared, read-only snapshot of the entry: it stays valid however long the
// caller keeps it, even when the timer thread removes the device meanwhile, and an entry is
// never changed in place (a refresh stores a new snapshot).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/images/Versions.h"
#include "common/runtime/CritSection.h"
#include "common/values/MacAddr.h"
#include "common/values/PacketData.h"
#include "platform/system/Clock.h"

class IEngineOwner;

class CDevice {
public:
    // The device types whose firmware carries the PX3500 chip prefix.
    static constexpr const char* kPx3500Prefix = "PX3500";

    // All-zero MAC, never seen, empty text, ids 0, default firmware version.
    CDevice() = default;
    // From a received software-version confirm: `message` is the frame's message view from
    // the MMV byte (CFrame::GetMme). Last seen is now on `clock`. A view the version confirm
    // rejects throws the message layer's error.
    CDevice(const CMAC_ADDR& source, const PACKET_DATA& message, platform::IClock& clock);

    CMAC_ADDR GetMacAddr() const { return m_MacAddr; }
    platform::SteadyTime GetLastSeen() const { return m_LastSeen; }
    void SetLastSeen(platform::SteadyTime time) { m_LastSeen = time; }
    // The version text the device reported (UTF-8; at most 127 characters).
    std::string GetVersionText() const { return m_VersionText; }
    std::int32_t GetDeviceId() const { return m_DeviceId; }
    std::uint32_t GetChipId() const { return m_ChipId; }
    CFirmwareVersion GetFirmwareVersion() const { return m_FirmwareVersion; }
    std::string GetFirmwarePrefix() const { return m_FirmwareVersion.GetFamily(); }
    std::uint32_t GetFwMajorVersion() const { return m_FirmwareVersion.GetFwMajorVersion(); }
    std::uint32_t GetFwMinorVersion() const { return m_FirmwareVersion.GetFwMinorVersion(); }
    // What the device runs; GetFirmwareMode gives it as its number (0 boot loader, 1
    // softloader, 2 operational firmware, another value for other texts).
    FirmwareMode GetMode() const { return m_FirmwareVersion.GetMode(); }
    std::int32_t GetFirmwareMode() const { return m_FirmwareVersion.GetImageClass(); }

private:
    CMAC_ADDR m_MacAddr;
    platform::SteadyTime m_LastSeen{};
    std::string m_VersionText;
    std::int32_t m_DeviceId = 0;
    std::uint32_t m_ChipId = 0;
    CFirmwareVersion m_FirmwareVersion;
};

// True for a device of the newest chip family: the boot loader of device id 6, device ids 33
// and 34, and the chip ids of that family.
bool IsNewChipFamily(const CDevice& entry);

class CDeviceMap {
public:
    // Silence after which a device leaves the map.
    static constexpr platform::Duration kAgeOutLimit = std::chrono::seconds(3);

    // `owner` receives the change notifications; a null owner ends the program.
    explicit CDeviceMap(IEngineOwner* owner, platform::IClock& clock);
    CDeviceMap(const CDeviceMap&) = delete;
    CDeviceMap& operator=(const CDeviceMap&) = delete;

    // A snapshot of the device, or null when the MAC is not in the map.
    std::shared_ptr<const CDevice> Find(const CMAC_ADDR& mac) const;
    // Adds the device (last seen now, notified as added) or, when its MAC is known, only
    // refreshes the stored entry's last seen; the rest of the entry stays as first stored.
    void Update(const CDevice& device);
    // Removes the device, when present, after notifying its removal.
    void Remove(const CMAC_ADDR& mac);
    // Ages the map, once per timer tick: while the ageing is held every entry counts as seen
    // now; otherwise entries silent for more than 3 s are notified as removed and erased.
    void Sweep();
    // Held by the owner while it polls no device (a test cycle runs or is being started);
    // not held from construction on. Any thread.
    void HoldAgeing(bool held) { m_AgeingHeld.store(held); }
    bool IsAgeingHeld() const { return m_AgeingHeld.load(); }

    // Number of devices in the map.
    std::size_t GetCount() const;
    CCritSection& GetLock() const { return m_Lock; }

    // The map's key of a MAC: six lower-case hex pairs joined by colons.
    static std::string KeyOf(const CMAC_ADDR& mac) { return mac.ToString(':'); }

private:
    void NotifyRemoval(const std::string& key, std::shared_ptr<const CDevice> entry);

    IEngineOwner* m_Owner;
    platform::IClock& m_Clock;
    mutable CCritSection m_Lock;
    std::map<std::string, std::shared_ptr<const CDevice>> m_Devices;
    // Keys whose removal is being notified.
    std::set<std::string> m_Removing;
    std::atomic<bool> m_AgeingHeld{false};
};
