#pragma once
// The devices between test cycles. One idle pass asks the Golden Node for its version and,
// while the DUT is powered, the DUT; where the settings ask for it, it reads the power line
// (zero cross and frequency) of each from its device attributes; and it tells the window what
// it found: the node online or missing, the DUT's status line, or what is wrong with the line.
// A missing Golden Node, or one on a bad line, cuts the DUT's power; a DUT that stays silent
// past its wait limit after a power-on has its power switched off again (unless the default is
// on). Before a cycle it also asks a DUT that left the device map whether it is still there.
//
// Runs on the executive's thread only. The record it fills is the thread's own, shared with
// the cycle: a notification fills only the fields it names and keeps the rest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/WmMessage.h"
#include "platform/system/Clock.h"

class CDevice;
class CMAC_ADDR;
class IDeviceEntries;
class IDeviceLink;
class IDutPowerSwitch;
class INotices;
class IStationSettings;

// Why the Golden Node's adapter cannot capture: its name and its status message.
struct CaptureFault {
    std::string adapter;
    std::string reason;
};

// What the passes hand back to the executive and ask of it.
class IPresenceHost {
public:
    virtual ~IPresenceHost() = default;

    virtual void set_ExecState(std::uint32_t state) = 0;
    // A window is registered for the notifications.
    virtual bool HasWindow() const = 0;
    // None while the Golden Node's adapter captures (or there is none).
    virtual std::optional<CaptureFault> GoldenNodeCaptureFault() const = 0;
    // The update, personalise and run-tests flags of the stored request cleared.
    virtual void ClearRequestFlags() = 0;
};

class CDevicePresence {
public:
    // How long a DUT may stay silent after its power-on before the power goes off again.
    static constexpr platform::Duration kDutWaitLimit = std::chrono::seconds(20);
    // After the Golden Node's online line with its frequency.
    static constexpr platform::Duration kOnlinePause = std::chrono::milliseconds(400);

    // `entries`: where the entries go as last looked up (none when not found), for the form and
    // the cycle.
    CDevicePresence(IDeviceLink& link, IPresenceHost& host, IDeviceEntries& entries, IDutPowerSwitch& power,
                    INotices& notices, const IStationSettings& settings, platform::IClock& clock,
                    DYX_WM_MESSAGE& record);
    CDevicePresence(const CDevicePresence&) = delete;
    CDevicePresence& operator=(const CDevicePresence&) = delete;

    // One pass: the queue flushed, the Golden Node, then (powered) the DUT. Transactions that
    // fail tell nothing.
    void IdlePass();
    // The DUT of `snapshot`, which has left the map, asked for its version under its MAC: the
    // DUT's new entry once it answered, else `snapshot`, with the DUT MAC left as it was.
    std::shared_ptr<const CDevice> FindDepartedDut(const std::shared_ptr<const CDevice>& snapshot);

private:
    // The Golden Node's frequency when its line is good (0 when not validated); none when the
    // pass ends with it.
    std::optional<std::uint8_t> PollGoldenNode(const std::string& mode, bool validation);
    void PollDut(bool validation, std::uint32_t defaultPower, std::uint8_t goldenNodeFrequency);
    // The device attributes of one device: true with the capability record's zero-cross state
    // and line frequency, false when the transaction failed or no confirm came. A refused
    // confirm leaves the device's last good attributes in `copy` in place.
    bool ReadPowerLine(const CMAC_ADDR& mac, std::optional<std::vector<std::uint8_t>>& copy,
                       std::int8_t& zeroCross, std::int8_t& frequency);
    void PostDutStatusLine(const CDevice& dut, bool validation, std::uint8_t goldenNodeFrequency);

    IDeviceLink& m_Link;
    IPresenceHost& m_Host;
    IDeviceEntries& m_Entries;
    IDutPowerSwitch& m_Power;
    INotices& m_Notices;
    const IStationSettings& m_Settings;
    platform::IClock& m_Clock;
    DYX_WM_MESSAGE& m_Record;
    std::optional<std::vector<std::uint8_t>> m_GoldenNodeAttributes;
    std::optional<std::vector<std::uint8_t>> m_DutAttributes;
};
