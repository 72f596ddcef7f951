#include "Dyx/executive/devices/BootloaderUpdate.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kFailed = -1;
constexpr std::uint32_t kPollRetries = 3;
constexpr std::uint8_t kSoftloaderFirst = 3;
constexpr std::uint8_t kSoftloaderSecond = 0;
constexpr std::uint8_t kCommitFlag = 3;
// Write option 0: the flash update commits without restarting the DUT; the road resets it.
constexpr std::int32_t kWriteOption = 0;

constexpr auto kAfterApplet = 500ms;
constexpr auto kStepPause = 1000ms;
constexpr auto kAfterReset = 5000ms;

}  // namespace

CBootloaderUpdate::CBootloaderUpdate(IProgrammingModule& programming, IDeviceLink& link, INotices& notices,
                                     IStationSettings& settings, platform::IClock& clock)
    : m_Programming(programming), m_Link(link), m_Notices(notices), m_Settings(settings), m_Clock(clock)
{
}

std::int32_t CBootloaderUpdate::UpdateBootloaderDevice(const CMAC_ADDR& dutMac, std::uint64_t updateId)
{
    // The lookup and the first write go to the DUT side, whatever an earlier pass left
    // current; in HOST mode the Golden Node's map does not hold the DUT.
    m_Link.SelectPacketHandler(0);
    if (m_Link.IsNewChipFamilyDevice(dutMac) == 1)
        return ModuleOperationRoad(dutMac, updateId);
    return ClassicRoad(dutMac, updateId);
}

std::int32_t CBootloaderUpdate::ModuleOperationRoad(const CMAC_ADDR& dutMac, std::uint64_t updateId)
{
    Progress("Writing the ZUNT applet");
    const std::int32_t applet = m_Programming.ModOpWriteAndExecuteApplet(dutMac, kAppletImage, updateId);
    if (applet != 0)
        return applet;
    Progress("ZUNT applet is written successfully");
    m_Clock.SleepFor(kAfterApplet);

    Progress("Writing the PIB");
    m_Link.SelectPacketHandler(0);
    if (m_Programming.ModOpWritePib(dutMac, kPibImage, updateId) != 0) {
        Progress("Failed to write the PIB - Aborting the Fw & PIB update");
        return kFailed;
    }
    Progress("PIB is written successfully");

    Progress("Writing the Firmware");
    if (m_Programming.ModOpWriteAndExecuteApplet(dutMac, kFirmwareImage, updateId) != 0) {
        Progress("Failed to write the Firmware - Aborting the Fw & PIB update");
        return kFailed;
    }
    Progress("Firmware is written successfully");
    // The firmware runs on the PIB just written, under its interim MAC: the boot loader's
    // MAC no longer answers.
    const CMAC_ADDR running = LoadedImageMac(dutMac);
    m_Clock.SleepFor(kStepPause);
    // Only gives the new firmware its time to answer; the writes below find out themselves.
    m_Programming.PollForDevice(running, kPollRetries);
    m_Clock.SleepFor(kStepPause);

    if (m_Programming.WriteDeviceSoftloader(running, updateId, kSoftloaderFirst, kSoftloaderSecond) != 0) {
        Progress("Failed to write the Softloader - Aborting the Fw & PIB update");
        return kFailed;
    }
    m_Clock.SleepFor(kStepPause);

    if (m_Programming.UpdateDeviceFirmware(running, updateId, kCommitFlag, kWriteOption) != 0)
        return kFailed;
    m_Clock.SleepFor(kStepPause);

    m_Programming.SendResetDeviceMme(ResetTarget(running));
    m_Clock.SleepFor(kAfterReset);
    return 0;
}

std::int32_t CBootloaderUpdate::ClassicRoad(const CMAC_ADDR& dutMac, std::uint64_t updateId)
{
    std::int32_t result = m_Programming.WriteAndExecuteApplet(dutMac, kAppletImage, updateId);
    if (result == 0)
        result = m_Programming.InitialImageLoadAndRunEx(dutMac, updateId);
    // The loaded image runs under the interim MAC, which the executive took as the DUT's
    // when the device answered under it: the flash write goes there, not to the boot loader.
    if (result == 0)
        result = m_Programming.WriteFirmwareToBootloaderDeviceEx(ResetTarget(dutMac), updateId);
    return result;
}

void CBootloaderUpdate::Progress(std::string_view line)
{
    DYX_WM_MESSAGE record;
    record.Reset();
    record.SetText(line);
    m_Notices.PostGuiMessage(NotificationType::DutDetails, record, kProgressPause);
}

CMAC_ADDR CBootloaderUpdate::LoadedImageMac(const CMAC_ADDR& dutMac)
{
    try {
        const std::string setting = m_Settings.get_Settings().DutIntermMacAddr;
        const CMAC_ADDR interim{std::string_view(setting)};
        return interim.IsNull() || interim.IsMulticast() ? dutMac : interim;
    } catch (const std::invalid_argument&) {
        return dutMac;
    }
}

CMAC_ADDR CBootloaderUpdate::ResetTarget(const CMAC_ADDR& dutMac)
{
    // A DUT that has just left the map leaves the broadcast address behind, and a reset
    // sent there would reach the Golden Node too.
    const CMAC_ADDR current = m_Link.get_DutMacAddress();
    return current.IsMulticast() || current.IsNull() ? dutMac : current;
}
