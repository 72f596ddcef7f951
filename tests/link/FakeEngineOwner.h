/*
 * Plays the engine's owner for tests. A version confirm enters at VersionConfirmSeen, is recorded,
 * and goes on to DiscoverDevice, which gets this object to change the MACs through; map changes
 * come back as DeviceMapChangeNotification. m_Mutex guards the MACs, mode, NIC text, records and
 * notification hook, while m_HookMutex guards the hook run on Golden Node reads. Both hooks are
 * copied under their lock and called after it is released, so a test's hook can call back into
 * this object without locking a held mutex again.
 */
#pragma once
// A scripted owner of the packet engine: settable MACs and mode, the executive's discovery
// rules, and a record of every version confirm reported and every device-map notification, in
// order.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Dyx/executive/devices/Discovery.h"
#include "Dyx/link/engine/DeviceMap.h"
#include "Dyx/link/engine/EngineOwner.h"

namespace dyxtest {

class FakeEngineOwner : public IEngineOwner, public IDeviceMacs {
public:
    struct Notification {
        std::string mac;
        std::uint32_t flag;
    };
    struct Report {
        CMAC_ADDR mac;
        std::uint32_t side;
    };

    std::string get_GoldenNodeNicAddress() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_GoldenNodeNic;
    }
    // From the snapshot, as the executive answers it; the hook is the test's.
    CMAC_ADDR get_GoldenNodeMacAddress() const override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_HookMutex);
            hook = m_OnGoldenNodeRead;
        }
        if (hook)
            hook();
        // Read without m_Mutex, so a caller that asks for the Golden Node's MAC does not wait for
        // a thread inside ChangeDeviceMacs.
        return m_GoldenNodeSnapshot.Get();
    }
    CMAC_ADDR get_DutMacAddress() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Dut;
    }
    void VersionConfirmSeen(const CDevice& device, std::uint32_t side, CDeviceMap& map) override
    {
        OPERATING_MODE mode;
        {
            // The lock ends before DiscoverDevice runs, because discovery leads back into
            // ChangeDeviceMacs and DeviceMapChangeNotification, which lock the same non-recursive
            // mutex.
            std::lock_guard lock(m_Mutex);
            m_Reports.push_back({device.GetMacAddr(), side});
            mode = m_Mode;
        }
        DiscoverDevice(device, side, mode, map, *this);
    }
    void ChangeDeviceMacs(const DeviceMacsChange& change) override
    {
        std::lock_guard lock(m_Mutex);
        // The callback edits both MACs by reference under m_Mutex, so it must not call a method
        // here that takes that mutex. The snapshot is refreshed afterwards because
        // get_GoldenNodeMacAddress reads it and not m_GoldenNode.
        change(m_GoldenNode, m_Dut);
        m_GoldenNodeSnapshot.Set(m_GoldenNode);
    }
    void DeviceMapChangeNotification(const CDevice& device, std::uint32_t flag) override
    {
        std::function<void(const CDevice&, std::uint32_t)> hook;
        {
            std::lock_guard lock(m_Mutex);
            m_Notifications.push_back({device.GetMacAddr().ToString(':'), flag});
            hook = m_OnNotification;
        }
        if (hook)
            hook(device, flag);
    }

    void SetMode(OPERATING_MODE mode)
    {
        std::lock_guard lock(m_Mutex);
        m_Mode = mode;
    }
    void SetGoldenNodeNic(std::string text)
    {
        std::lock_guard lock(m_Mutex);
        m_GoldenNodeNic = std::move(text);
    }
    void SetMacs(const CMAC_ADDR& goldenNode, const CMAC_ADDR& dut)
    {
        std::lock_guard lock(m_Mutex);
        m_GoldenNode = goldenNode;
        m_GoldenNodeSnapshot.Set(goldenNode);
        m_Dut = dut;
    }
    // Runs inside every notification, after it was recorded.
    void OnNotification(std::function<void(const CDevice&, std::uint32_t)> hook)
    {
        std::lock_guard lock(m_Mutex);
        m_OnNotification = std::move(hook);
    }
    // Runs inside every read of the Golden Node's MAC, on the reading thread.
    void OnGoldenNodeRead(std::function<void()> hook)
    {
        std::lock_guard lock(m_HookMutex);
        m_OnGoldenNodeRead = std::move(hook);
    }
    std::vector<Notification> Notifications() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Notifications;
    }
    std::vector<Report> Reports() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Reports;
    }

private:
    mutable std::mutex m_Mutex;
    std::string m_GoldenNodeNic = "02:00:00:00:00:01";
    CMAC_ADDR m_GoldenNode{std::string_view("02:E3:D7:00:00:01")};
    // Initialised from m_GoldenNode, which must therefore stay declared above it.
    CMacSnapshot m_GoldenNodeSnapshot{m_GoldenNode};
    mutable std::mutex m_HookMutex;
    CMAC_ADDR m_Dut = CMAC_ADDR::Broadcast();
    OPERATING_MODE m_Mode = OPERATING_MODE::EMBEDDED;
    std::vector<Notification> m_Notifications;
    std::vector<Report> m_Reports;
    std::function<void(const CDevice&, std::uint32_t)> m_OnNotification;
    std::function<void()> m_OnGoldenNodeRead;
};

}  // namespace dyxtest
