#pragma once
// A device-map entry as a software-version confirm with this device id and text makes it.

#include <cstdint>
#include <memory>
#include <string>

#include "Dyx/link/engine/DeviceMap.h"
#include "link/LinkTestFrames.h"
#include "platform/system/Clock.h"

inline std::shared_ptr<const CDevice> DeviceEntry(const CMAC_ADDR& mac, const std::string& text,
                                                  std::uint8_t deviceId = 4)
{
    auto m = dyxtest::VersionConfirm(deviceId, text);
    return std::make_shared<const CDevice>(mac, PACKET_DATA(m.data(), static_cast<std::uint32_t>(m.size())),
                                           platform::DefaultClock());
}
