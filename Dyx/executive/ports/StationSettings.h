#pragma once
// The station settings as the modules read them: one copy of the configured values, taken
// from the executive's settings (CStateVariables, which loads and checks them; its file
// defines what is declared here).

#include <cstdint>
#include <string>

#include "Dyx/executive/ports/ExecState.h"

// The station settings as one copy: the configured values as one load leaves them, and the
// operating mode and the result-logging flag of the run. The default password is a secret: a
// copy's storage of it is wiped when the copy goes.
struct StationSettings {
    // The DUT's power states.
    static constexpr std::uint32_t kDutPowerOff = 0;
    static constexpr std::uint32_t kDutPowerOn = 16;

    StationSettings() = default;
    StationSettings(const StationSettings&) = default;
    StationSettings(StationSettings&&) = default;
    StationSettings& operator=(const StationSettings&) = default;
    StationSettings& operator=(StationSettings&&) = default;
    ~StationSettings();

    // 16 when the configured DutDefaultPowerState is "ON", else 0.
    std::uint32_t DutDefaultPowerState = 0;
    std::uint32_t ValidatePowerLineZeroCross = 0;
    std::uint32_t Kztw = 0;
    std::uint32_t SynchronizeGnFwToDut = 1;
    std::string TestDefinitionFilePath;
    std::string GoldenNodeDeviceType;
    std::string DutDeviceType;
    std::string MacDbFilePath;
    std::string LogFile;
    std::string GoldenNodeAdapterName;
    std::string DutAdapterName;
    std::string GoldenNodeNicAddress;
    std::string DutNicAddress;
    std::string DutIntermMacAddr;
    std::int32_t AvlnJoinTimeout = 30;
    std::string AttenuatorComPort;
    std::int32_t AttenuatorCommandDelay = 10;
    std::string PrinterName;
    std::string LabelTemplateFile;
    std::string CustomTag1;
    std::string CustomTag2;
    std::string DefaultPassword = "random";
    std::string AcsManufacturingFileName;
    std::string AcsManufacturingMd5FileName;
    std::uint32_t EnableEdit = 1;
    std::uint32_t AutoGeneration = 0;

    OPERATING_MODE OperatingMode = OPERATING_MODE::UNKNOWN;
    // 1 once a configuration was loaded.
    std::uint32_t ResultLogging = 0;
};

// "HOST", "EMBEDDED", else "UNKNOWN".
std::string OperatingModeName(OPERATING_MODE mode);
