#pragma once
// Small builders of wire bytes for the device-link tests, written from the frame and message
// layouts (not with the classes under test).

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/values/MacAddr.h"

namespace dyxtest {

inline const CMAC_ADDR kStationMac{std::string_view("02:00:00:00:00:01")};
inline const CMAC_ADDR kDeviceMac{std::string_view("02:e3:d7:10:00:07")};

// An Ethernet frame: destination, source, EtherType (big-endian), the payload, zero bytes up
// to `minLength`.
inline std::vector<std::uint8_t> EthernetFrame(const CMAC_ADDR& dst, const CMAC_ADDR& src, std::uint16_t etherType,
                                               std::vector<std::uint8_t> payload = {}, std::size_t minLength = 60)
{
    std::vector<std::uint8_t> f(std::max(minLength, 14 + payload.size()), 0);
    std::copy(dst.data(), dst.data() + 6, f.begin());
    std::copy(src.data(), src.data() + 6, f.begin() + 6);
    f[12] = static_cast<std::uint8_t>(etherType >> 8);
    f[13] = static_cast<std::uint8_t>(etherType);
    std::copy(payload.begin(), payload.end(), f.begin() + 14);
    return f;
}

// The same frame with an 802.1Q tag (VLAN `vlan`) in front of the EtherType.
inline std::vector<std::uint8_t> TaggedFrame(const CMAC_ADDR& dst, const CMAC_ADDR& src, std::uint16_t vlan,
                                             std::uint16_t etherType, std::vector<std::uint8_t> payload = {})
{
    std::vector<std::uint8_t> tagged = {static_cast<std::uint8_t>(vlan >> 8), static_cast<std::uint8_t>(vlan),
                                        static_cast<std::uint8_t>(etherType >> 8), static_cast<std::uint8_t>(etherType)};
    tagged.resize(4 + payload.size(), 0);
    std::copy(payload.begin(), payload.end(), tagged.begin() + 4);
    return EthernetFrame(dst, src, 0x8100, tagged, 64);
}

// A software-version confirm message (from the MMV byte): MMV 0, MMTYPE 0xA001, OUI, status
// 0, the device id, the text with its length; with a chip id, the view is long enough for
// it at offset 138.
inline std::vector<std::uint8_t> VersionConfirm(std::uint8_t deviceId, const std::string& text,
                                                std::uint32_t chipId = 0xFFFFFFFF, bool withChipId = false)
{
    std::vector<std::uint8_t> m(std::max<std::size_t>(46, 9 + text.size()), 0);
    const std::uint8_t head[9] = {0x00, 0x01, 0xA0, 0x02, 0xE3, 0xD7, 0x00, deviceId,
                                  static_cast<std::uint8_t>(text.size())};
    std::copy(std::begin(head), std::end(head), m.begin());
    std::copy(text.begin(), text.end(), m.begin() + 9);
    if (withChipId) {
        m.resize(146, 0);
        for (int i = 0; i < 4; ++i)
            m[138 + i] = static_cast<std::uint8_t>(chipId >> (8 * i));
    }
    return m;
}

}  // namespace dyxtest
