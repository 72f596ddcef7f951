#pragma once
// The station's device types: which device ids a type stands for and which DUT types a Golden
// Node of that type may test. The start checks rest on it, and the setup dialog fills its
// device-type lists from it, so both always offer and accept the same names. The ids are the
// device families' (common/devices/DeviceFamilies.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::size_t kMaxDeviceTypeEntries = 19;
// Ends a row's list of device ids.
inline constexpr std::int32_t kEndOfDeviceIds = -1;

// One device type. Both lists hold at most kMaxDeviceTypeEntries entries and are ended, the
// ids by kEndOfDeviceIds, the DUT types by an empty name.
struct DeviceTypeRow {
    std::string_view m_Name;
    std::array<std::int32_t, kMaxDeviceTypeEntries + 1> m_DeviceIds;
    std::array<std::string_view, kMaxDeviceTypeEntries + 1> m_DutTypes;

    // The listed ids and DUT types, without their ends.
    std::span<const std::int32_t> DeviceIds() const;
    std::span<const std::string_view> DutTypes() const;
};

// Twelve rows ended by a row whose name is empty.
extern const std::array<DeviceTypeRow, 13> DeviceTypeTable;

// The rows before the end row, in table order.
std::span<const DeviceTypeRow> DeviceTypeRows();

// Texts of device types compare without regard to ASCII letter case.
bool SameDeviceTypeName(std::string_view a, std::string_view b);

// The first row named `type`; null when no row is.
const DeviceTypeRow* FindDeviceType(std::string_view type);

// Whether any row named `type` lists `deviceId`.
bool IsDeviceOfType(std::string_view type, std::int32_t deviceId);

// Whether a Golden Node of type `goldenNodeType` may test a DUT of type `dutType`.
bool MayTest(std::string_view goldenNodeType, std::string_view dutType);
