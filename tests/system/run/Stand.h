#pragma once
// What the station and the fixture of a system run agree on: the veth pairs, the devices'
// MACs, how the DUT arrives, and the names of the fixture's image files.

#include <string>
#include <string_view>
#include <vector>

#include "common/values/MacAddr.h"
#include "support/net/RawNetSetup.h"
#include "support/station/StationCables.h"

namespace systemfix {

using namespace stationrig::veth;
inline const stationrig::Cables kCables = stationrig::VethCables(0x3b);
inline const CMAC_ADDR& kGnIfMac = kCables.goldenNode.stationMac;
inline const CMAC_ADDR& kGnFarMac = kCables.goldenNode.farMac;
inline const CMAC_ADDR& kDutIfMac = kCables.dut.stationMac;
inline const CMAC_ADDR& kDutFarMac = kCables.dut.farMac;
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:30:00:01")};
// The MAC a new DUT arrives with, before the station gives it one from MacDB.db.
inline const CMAC_ADDR kNewDut{std::string_view("02:e3:d7:30:00:02")};
// The MAC the boot-loader road gives the DUT while it has none of its own.
inline const CMAC_ADDR kInterimMac{std::string_view("02:e3:d7:30:00:07")};

// Both pairs are always made (the namespace is the same for both modes); EMBEDDED uses the
// first alone.
inline std::vector<rawnet::VethPair> VethPairs() { return kCables.Pairs(); }

enum class DutStart { BootLoader, OldFirmware, Current };

inline const char* DutStartName(DutStart s)
{
    switch (s) {
    case DutStart::BootLoader:
        return "bootloader";
    case DutStart::OldFirmware:
        return "old";
    case DutStart::Current:
        return "current";
    }
    return "old";
}

inline bool ParseDutStart(std::string_view text, DutStart& out)
{
    for (DutStart s : {DutStart::BootLoader, DutStart::OldFirmware, DutStart::Current})
        if (text == DutStartName(s)) {
            out = s;
            return true;
        }
    return false;
}

// The firmware versions of the fixture's images. Each firmware expects the PIB of its major and
// minor version, as the update editor checks: the line's firmware the line's PIB 5.3 (a version
// with TR-069), the older one a PIB 1.2 and, below major 4, a softloader.
inline const std::string kOldFirmwareText = "ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A";
inline const std::string kLineFirmwareText = "ZEV2180-MAC-5-3-2303-981-20130403-FINAL-A";
// The image files the documents builder leaves for the fixture, in its images folder.
inline const char* const kOldFirmwareFile = "old-firmware.nvm";
inline const char* const kOldPibFile = "old.pib";
inline const char* const kOldSoftloaderFile = "old-softloader.nvm";
inline const char* const kLineFirmwareFile = "line-firmware.nvm";
inline const char* const kLinePibFile = "line.pib";

}  // namespace systemfix
