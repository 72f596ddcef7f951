#pragma once
// What the station and the fixture of a system run agree on: the veth pairs, the devices'
// MACs, how the DUT arrives, and the names of the fixture's image files.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/MacAddr.h"
#include "support/RawNetSetup.h"

namespace systemfix {

inline const char* const kGnIf = "dyxst1";
inline const char* const kGnFar = "dyxfe1";
inline const char* const kDutIf = "dyxst2";
inline const char* const kDutFar = "dyxfe2";
inline const CMAC_ADDR kGnIfMac{std::string_view("02:00:00:00:3b:01")};
inline const CMAC_ADDR kGnFarMac{std::string_view("02:00:00:00:3b:02")};
inline const CMAC_ADDR kDutIfMac{std::string_view("02:00:00:00:3c:01")};
inline const CMAC_ADDR kDutFarMac{std::string_view("02:00:00:00:3c:02")};
inline const CMAC_ADDR kGoldenNode{std::string_view("02:e3:d7:30:00:01")};
// The MAC a new DUT arrives with, before the station gives it one from MacDB.db.
inline const CMAC_ADDR kNewDut{std::string_view("02:e3:d7:30:00:02")};
// The MAC the boot-loader road gives the DUT while it has none of its own.
inline const CMAC_ADDR kInterimMac{std::string_view("02:e3:d7:30:00:07")};

// Both pairs are always made (the namespace is the same for both modes); EMBEDDED uses the
// first alone.
inline std::initializer_list<rawnet::VethPair> VethPairs()
{
    static const std::initializer_list<rawnet::VethPair> pairs = {{kGnIf, kGnIfMac, kGnFar, kGnFarMac},
                                                                  {kDutIf, kDutIfMac, kDutFar, kDutFarMac}};
    return pairs;
}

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
