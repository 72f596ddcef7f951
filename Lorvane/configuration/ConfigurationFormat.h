#pragma once
// The plain elements directly below OperatingParameters, in the order the writer writes
// them, each with the field it carries and the field's form. Shared by the reader and the
// writer; the three sections are handled by each of them on their own.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "common/config/ConfigRecords.h"

namespace lorvane::detail {

using TextField = std::string COperationParameters::*;
using FlagField = std::uint32_t COperationParameters::*;
using NumberField = std::int32_t COperationParameters::*;

struct PlainElement {
    const char* m_Name;
    std::variant<TextField, FlagField, NumberField> m_Field;
};

using P = COperationParameters;

inline constexpr std::array<PlainElement, 24> kPlainElements{{
    {"Version", &P::Version},
    {"DutDefaultPowerState", &P::DutDefaultPowerState},
    {"SynchronizeGnFwToDut", &P::SynchronizeGnFwToDut},
    {"VerifySDRAMType", &P::VerifySDRAMType},
    {"ValidatePowerLineZeroCross", &P::ValidatePowerLineZeroCross},
    {"KZTW", &P::KZTW},
    {"UpdateLibrary", &P::UpdateLibrary},
    {"TestDefinitionFilePath", &P::TestDefinitionFilePath},
    {"MacDbFilePath", &P::MacDbFilePath},
    {"GoldenNodeAdapterName", &P::GoldenNodeAdapterName},
    {"DutAdapterName", &P::DutAdapterName},
    {"GoldenNodeNIC_Adapter_PhysicalAddress", &P::GoldenNodeNIC_Adapter_PhysicalAddress},
    {"DutNIC_Adapter_PhysicalAddress", &P::DutNIC_Adapter_PhysicalAddress},
    {"DutIntermMacAddr", &P::DutIntermMacAddr},
    {"DyxHardwareType", &P::DyxHardwareType},
    {"ModifyDyxConfig", &P::ModifyDyxConfig},
    {"GoldenNodeDeviceType", &P::GoldenNodeDeviceType},
    {"DutDeviceType", &P::DutDeviceType},
    {"DutDeviceDescription", &P::DutDeviceDescription},
    {"AVLNJoinTimeout", &P::AVLNJoinTimeout},
    {"AttenuatorComPort", &P::AttenuatorComPort},
    {"AttenuatorCommandDelay", &P::AttenuatorCommandDelay},
    {"ACSDeviceManufacturingFileName", &P::ACSDeviceManufacturingFileName},
    {"ACSDeviceManufacturingMD5FileName", &P::ACSDeviceManufacturingMD5FileName},
}};

inline constexpr const char* kRootName = "OperatingParameters";

}  // namespace lorvane::detail
