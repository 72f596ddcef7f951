#include "Dyx/link/engine/DeviceMap.h"

#include "Dyx/link/engine/EngineOwner.h"
#include "Dyx/link/messages/IdentityMessages.h"
#include "common/devices/DeviceFamilies.h"
#include "common/runtime/DyxError.h"

namespace {

// The device's 8-bit text as UTF-8, each byte one character.
std::string WidenLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// How long `earlier` lies before `now`; zero when it does not lie before it (a time taken on
// another thread just after `now`), so that the difference can never wrap.
platform::Duration Since(platform::SteadyTime earlier, platform::SteadyTime now)
{
    return now > earlier ? now - earlier : platform::Duration::zero();
}

}  // namespace

bool IsNewChipFamily(const CDevice& entry)
{
    return IsNewestChipFamily(entry.GetDeviceId(), entry.GetChipId(), entry.GetVersionText());
}

CDevice::CDevice(const CMAC_ADDR& source, const PACKET_DATA& message, platform::IClock& clock)
{
    // The extended confirm is the version confirm with the chip id behind its text.
    const CSwVersionCnfEx confirm(message);
    m_LastSeen = clock.Now();
    m_MacAddr = source;
    m_DeviceId = confirm.GetDeviceId();
    m_ChipId = confirm.GetChipId();
    m_VersionText = WidenLatin1(confirm.GetVersionText());
    m_FirmwareVersion.Parse(m_VersionText);
    if (CarriesPx3500Prefix(m_DeviceId, m_ChipId))
        m_FirmwareVersion.SetFamily(kPx3500Prefix);
}

CDeviceMap::CDeviceMap(IEngineOwner* owner, platform::IClock& clock) : m_Owner(owner), m_Clock(clock)
{
    if (!m_Owner)
        FatalError("CDeviceMap", "CDeviceMap", 0x80042005, "Parent Object is Invalid");
}

std::shared_ptr<const CDevice> CDeviceMap::Find(const CMAC_ADDR& mac) const
{
    const std::string key = KeyOf(mac);
    CCritSectionLock lock(&m_Lock, true);
    const auto it = m_Devices.find(key);
    return it == m_Devices.end() ? nullptr : it->second;
}

void CDeviceMap::Update(const CDevice& device)
{
    const std::string key = KeyOf(device.GetMacAddr());
    CCritSectionLock lock(&m_Lock, true);
    // The time is taken under the lock, so that a sweep never sees a last-seen time later
    // than its own time taken before it.
    const platform::SteadyTime now = m_Clock.Now();
    const auto it = m_Devices.find(key);
    if (it == m_Devices.end()) {
        auto stored = std::make_shared<CDevice>(device);
        stored->SetLastSeen(now);
        m_Devices.emplace(key, stored);
        m_Owner->DeviceMapChangeNotification(*stored, DeviceChange::Added);
        return;
    }
    auto refreshed = std::make_shared<CDevice>(*it->second);
    refreshed->SetLastSeen(now);
    it->second = std::move(refreshed);
}

void CDeviceMap::Remove(const CMAC_ADDR& mac)
{
    const std::string key = KeyOf(mac);
    CCritSectionLock lock(&m_Lock, true);
    const auto it = m_Devices.find(key);
    // A device whose removal is being notified is not removed (nor notified) again by the
    // notified code.
    if (it == m_Devices.end() || m_Removing.count(key))
        return;
    NotifyRemoval(key, it->second);
    m_Devices.erase(key);
}

void CDeviceMap::NotifyRemoval(const std::string& key, std::shared_ptr<const CDevice> entry)
{
    // The entry stays in the map, and alive, through the notification, which may look the
    // map up again on this thread.
    m_Removing.insert(key);
    try {
        m_Owner->DeviceMapChangeNotification(*entry, DeviceChange::Removed);
    } catch (...) {
        m_Removing.erase(key);
        throw;
    }
    m_Removing.erase(key);
}

void CDeviceMap::Sweep()
{
    CCritSectionLock lock(&m_Lock, true);
    const platform::SteadyTime now = m_Clock.Now();
    const bool held = m_AgeingHeld.load();
    for (auto it = m_Devices.begin(); it != m_Devices.end();) {
        if (held) {
            auto seen = std::make_shared<CDevice>(*it->second);
            seen->SetLastSeen(now);
            it->second = std::move(seen);
            ++it;
        } else if (Since(it->second->GetLastSeen(), now) > kAgeOutLimit) {
            const std::string key = it->first;
            NotifyRemoval(key, it->second);
            // The notification may have changed the map itself; look the key up again.
            auto again = m_Devices.find(key);
            it = again == m_Devices.end() ? m_Devices.upper_bound(key) : m_Devices.erase(again);
        } else {
            ++it;
        }
    }
}

std::size_t CDeviceMap::GetCount() const
{
    CCritSectionLock lock(&m_Lock, true);
    return m_Devices.size();
}
