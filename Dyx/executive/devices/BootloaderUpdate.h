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
#include <string_view>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/executive/ports/ProgrammingModule.h"
#include "common/values/MacAddr.h"
#include "platform/system/Clock.h"

class CBootloaderUpdate {
public:
    // Progress lines of the module-operation road.
    static constexpr std::uint32_t kProgressPause = 200;
    // NVM image types that the road writes.
    static constexpr std::int32_t kAppletImage = 7;
    static constexpr std::int32_t kFirmwareImage = 4;
    static constexpr std::int32_t kPibImage = 15;

    // The programming module carries out the device operations (0 success, anything else
    // failure); the executive's device link chooses the packet handler, tells the chip family
    // and holds the DUT MAC; its notices take the progress lines and its settings the interim
    // MAC. All must outlive the object.
    CBootloaderUpdate(IProgrammingModule& programming, IDeviceLink& link, INotices& notices,
                      IStationSettings& settings, platform::IClock& clock);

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

    IProgrammingModule& m_Programming;
    IDeviceLink& m_Link;
    INotices& m_Notices;
    IStationSettings& m_Settings;
    platform::IClock& m_Clock;
};
