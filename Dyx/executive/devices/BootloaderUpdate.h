#pragma once
// The update of a DUT that runs its boot loader.
//
// Two roads. A DUT of the newest chip family that the current handler's device map knows
// takes the module-operation road, which the executive drives itself: ZUNT applet, PIB and
// firmware into memory with module-operation messages, then the softloader and the flash
// update, then a reset; each step is reported by a progress line. Every other DUT takes the
// classic road: applet, initial image load, flash write, carried out by the programming
// module alone.
//
// The sequence runs on the executive thread and blocks it until the last step is done; it
// keeps no state of its own between calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "Dyx/executive/ports/NotificationType.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"

// What the sequence needs of the executive and of its programming module. The executive
// implements it over its real modules; the programming operations keep their signatures and
// results (0 success, anything else failure).
class IBootloaderUpdateHost {
public:
    virtual ~IBootloaderUpdateHost() = default;

    // Programming module.
    virtual std::int32_t ModOpWriteAndExecuteApplet(const CMAC_ADDR& target, std::uint32_t imageType,
                                                    std::uint64_t updateId) = 0;
    virtual std::int32_t ModOpWritePib(const CMAC_ADDR& target, std::uint32_t imageType,
                                       std::uint64_t updateId) = 0;
    virtual std::int32_t PollForDevice(const CMAC_ADDR& target, std::uint8_t retries) = 0;
    virtual std::int32_t WriteDeviceSoftloader(const CMAC_ADDR& target, const std::uint64_t& updateId,
                                               std::uint8_t first, std::uint8_t second) = 0;
    virtual std::int32_t UpdateDeviceFirmware(const CMAC_ADDR& target, std::uint64_t updateId,
                                              std::uint8_t commitFlag, std::uint32_t writeOption) = 0;
    // The reset confirm's status byte.
    virtual std::uint8_t SendResetDeviceMme(const CMAC_ADDR& target) = 0;
    virtual std::int32_t WriteAndExecuteApplet(const CMAC_ADDR& target, std::uint32_t imageType,
                                               std::uint64_t updateId) = 0;
    virtual std::int32_t InitialImageLoadAndRunEx(const CMAC_ADDR& target, std::uint64_t updateId) = 0;
    virtual std::int32_t WriteFirmwareToBootloaderDeviceEx(const CMAC_ADDR& target, std::uint64_t updateId) = 0;

    // Executive.
    // 1 the Golden Node's handler, 0 the DUT side.
    virtual void SelectPacketHandler(std::int32_t selector) = 0;
    // 1 when the current handler's device map holds the MAC and the entry belongs to the
    // newest chip family; 0 otherwise, also for a MAC the map does not hold.
    virtual std::int32_t IsNewChipFamilyDevice(const CMAC_ADDR& mac) = 0;
    // A copy of the executive's DUT MAC, taken under the executive's lock.
    virtual CMAC_ADDR get_DutMacAddress() = 0;
    // The configured interim MAC address as text (the PIB write gives it to the DUT).
    virtual std::string get_DutIntermMacAddr() = 0;
    // Posts a notification at once (the executive's PostGuiMessage): both texts are plain
    // text, never formats.
    virtual void PostNotification(NotificationType type, std::string_view text, std::string_view detail,
                                  std::uint32_t pause) = 0;
};

class CBootloaderUpdate {
public:
    // Progress lines of the module-operation road.
    static constexpr std::uint32_t kProgressPause = 200;
    // NVM image types that the road writes.
    static constexpr std::uint32_t kAppletImage = 7;
    static constexpr std::uint32_t kFirmwareImage = 4;
    static constexpr std::uint32_t kPibImage = 15;

    // Both must outlive the object.
    explicit CBootloaderUpdate(IBootloaderUpdateHost& host, platform::IClock& clock);

    // Brings the DUT to the update package: 0 when it was updated, else the failing step's
    // result or -1. A failed step ends the update at once; the DUT stays as that step left it.
    std::int32_t UpdateBootloaderDevice(const CMAC_ADDR& dutMac, std::uint64_t updateId);

private:
    std::int32_t ModuleOperationRoad(const CMAC_ADDR& dutMac, std::uint64_t updateId);
    std::int32_t ClassicRoad(const CMAC_ADDR& dutMac, std::uint64_t updateId);
    void Progress(std::string_view line);
    // Where the DUT answers once the firmware runs on the PIB written before it: the interim
    // MAC that PIB carries, or the boot loader's MAC when the setting does not parse (the PIB
    // write refuses such a setting before anything is sent).
    CMAC_ADDR LoadedImageMac(const CMAC_ADDR& dutMac);
    // Where the closing reset goes: the executive's DUT MAC, under which the DUT answers
    // after its new PIB, unless that is a group address.
    CMAC_ADDR ResetTarget(const CMAC_ADDR& dutMac);

    IBootloaderUpdateHost& m_Host;
    platform::IClock& m_Clock;
};
