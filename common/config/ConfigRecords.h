#pragma once
// The station configuration in memory: one field per element of Configuration.xml, and the
// two records that hang from it, the network-password policy and the label-printing layout.
// The PIB library reads and writes the file; the setup dialog edits the record and the
// executive copies it into its settings.

#include <cstdint>
#include <memory>
#include <string>

// The configuration version every written file carries: "2-2-108" with '-' read as '.'.
inline constexpr const char* kConfigurationVersion = "2.2.108";

// The network-password policy. DefaultPassword is either a password or one of the keywords
// "random" and "usepib" (compared without regard to case by its users). The password is a
// secret: it is never logged or shown, and its storage is wiped when the record goes.
class CNetworkPassword {
public:
    CNetworkPassword(std::uint32_t enableEdit, std::uint32_t autoGeneration, std::string defaultPassword)
        : EnableEdit(enableEdit), AutoGeneration(autoGeneration), DefaultPassword(std::move(defaultPassword))
    {
    }
    CNetworkPassword(const CNetworkPassword&) = default;
    CNetworkPassword& operator=(const CNetworkPassword&) = default;
    ~CNetworkPassword();

    // The record the PIB library uses when a file names no values: {1, 0, "random"}.
    static CNetworkPassword Default() { return CNetworkPassword(1, 0, "random"); }

    std::uint32_t EnableEdit;
    std::uint32_t AutoGeneration;
    std::string DefaultPassword;
};

class CPrintLayout {
public:
    CPrintLayout() = default;
    CPrintLayout(std::string templateFile, std::string customTag1, std::string customTag2)
        : TemplateFile(std::move(templateFile)), CustomTag1(std::move(customTag1)), CustomTag2(std::move(customTag2))
    {
    }

    std::string TemplateFile;
    std::string CustomTag1;
    std::string CustomTag2;
};

// The label-printing record: the printer and the label layout.
class CLabelPrinting {
public:
    CLabelPrinting() = default;
    CLabelPrinting(std::string printerName, std::string templateFile, std::string customTag1, std::string customTag2)
        : PrinterName(std::move(printerName)),
          PrintLayout(std::move(templateFile), std::move(customTag1), std::move(customTag2))
    {
    }

    std::string PrinterName;
    CPrintLayout PrintLayout;
};

// The station configuration. Flags hold 0 or 1. The two records are present only when the
// file holds their sections; the configuration owns them, and a copy copies them.
class COperationParameters {
public:
    COperationParameters() = default;
    COperationParameters(const COperationParameters& other);
    COperationParameters& operator=(const COperationParameters& other);
    COperationParameters(COperationParameters&&) noexcept = default;
    COperationParameters& operator=(COperationParameters&&) noexcept = default;
    ~COperationParameters() = default;

    std::string Version = kConfigurationVersion;
    std::string DutDefaultPowerState;
    std::string TestDefinitionFilePath;
    std::string MacDbFilePath;
    std::string UpdateLibrary;
    std::string GoldenNodeAdapterName;
    std::string DutAdapterName;
    std::string GoldenNodeNIC_Adapter_PhysicalAddress;
    std::string DutNIC_Adapter_PhysicalAddress;
    std::string GoldenNodeDeviceType;
    std::string DutDeviceType;
    std::string DutDeviceDescription;
    std::string ACSDeviceManufacturingFileName;
    std::string ACSDeviceManufacturingMD5FileName;
    std::string DutIntermMacAddr;
    std::int32_t AVLNJoinTimeout = 30;
    std::string AttenuatorComPort;
    std::int32_t AttenuatorCommandDelay = 10;
    std::string LogFile;
    std::uint32_t Continous = 0;
    std::uint32_t SynchronizeGnFwToDut = 0;
    std::uint32_t VerifySDRAMType = 0;
    std::uint32_t ValidatePowerLineZeroCross = 0;
    std::uint32_t KZTW = 0;
    std::unique_ptr<CNetworkPassword> NetworkPassword;
    std::unique_ptr<CLabelPrinting> LabelPrinting;
    std::string DyxHardwareType;
    std::uint32_t ModifyDyxConfig = 0;
};
