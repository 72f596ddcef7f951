#pragma once
// The checks START runs before it hands a cycle to the executive: the configuration's files,
// the Golden Node and suite device types, the devices on the wire and the update packages
// for them. Each check shows its own message box when it refuses, so the caller only puts
// its controls back. Results as the main form uses them: 0 passes and 1 fails, except
// CheckConfigurationFiles, which gives 1 when every file is there and 0 otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Dyx/executive/StationConfiguration.h"
#include "common/devices/DeviceFamilies.h"
#include "common/values/MacAddr.h"

class COperationParameters;
class CUpdate;
namespace platform {
class ILabelPrinter;
}

// ---- Configuration files ------------------------------------------------------------------

inline constexpr const char* kCatalogueFileName = "Updates.xml";
inline constexpr const char* kTestDefinitionFileName = "TestDefinition_2480.xml";

// The files a configuration works with, as full paths.
struct ConfiguredFiles {
    std::string m_Configuration;
    std::string m_Catalogue;
    std::string m_TestDefinition;
    std::string m_MacDatabase;
    std::string m_ResultLog;
};

// What the operator is told about a configuration that is there but cannot be used.
std::string UnusableConfigurationMessage(const std::string& problem);

// The paths the configuration names (UpdateLibrary, TestDefinitionFilePath, MacDbFilePath,
// LogFile), the fixed names in `folder` where it names none or there is no configuration; the
// MAC database as the database module picks it.
ConfiguredFiles ResolveConfiguredFiles(const COperationParameters* params, const std::string& folder);

// Rolls back the journal that an append cut short left beside the result log `log` (or
// removes one that belongs to no append of the log as it is). None when the log may be
// written; when the journal cannot be applied, the text that names it, why, and what to do
// with it: until it is mended no test result or upgrade entry reaches the log.
std::optional<std::string> RecoverResultLogJournal(const std::string& log);

// Configuration.xml in the configuration folder, then the catalogue, the test definition and
// the MAC database it configures. The first missing one is named in a message box (caption
// "Dyx") and the result is 0; so is a MAC database that cannot be opened for reading and
// writing, with its path and the reason, or that holds a MAC on two record lines, and a
// result log whose journal cannot be applied (RecoverResultLogJournal); 1 when all four are
// there and usable. A configuration that is there but does not read is named with its reason
// instead, and the result is 0.
std::int32_t CheckConfigurationFiles();

// The label printing a cycle would do, where the configuration names a printer and a
// template (the station prints labels only then): 0 when the template file reads as the
// printing module reads it and, for a cycle that personalises (its label follows), the queue
// exists and accepts jobs now; else 1, the file or the queue named with the reason in a box
// (caption "Dyx - Error") that says to mend it in Dyx Setup.
std::int32_t CheckLabelPrinting(const COperationParameters& params, bool personalise, platform::ILabelPrinter& printer);

// ---- Device types -------------------------------------------------------------------------

// 0 when a Golden Node of the first row named `goldenNodeType` may test `suiteType`.
std::int32_t CheckDeviceCombination(std::string_view goldenNodeType, std::string_view suiteType);

// What the checks read from the executive about the devices found on the wire.
struct DeviceReadings {
    std::int32_t m_GoldenNodeDeviceId = 0;
    std::uint32_t m_GoldenNodeChipId = 0;
    std::string m_GoldenNodeFirmwareVersion;
    CMAC_ADDR m_GoldenNodeMac;
    std::int32_t m_DutDeviceId = 0;
    std::uint32_t m_DutChipId = 0;
    std::string m_DutFirmwareVersion;
    std::string m_DutIntermMacAddr;
};

// The readings from an executive (its get_ services, as CDyxExec offers them).
template <class Executive>
DeviceReadings ReadDevices(const Executive& exec)
{
    DeviceReadings r;
    r.m_GoldenNodeDeviceId = exec.get_GoldenNodeDeviceId();
    r.m_GoldenNodeChipId = exec.get_GoldenNodeChipId();
    exec.get_GoldenNodeFirmwareVersion(r.m_GoldenNodeFirmwareVersion);
    r.m_GoldenNodeMac = exec.get_GoldenNodeMacAddress();
    r.m_DutDeviceId = exec.get_DutDeviceId();
    r.m_DutChipId = exec.get_DutChipId();
    exec.get_DutFirmwareVersion(r.m_DutFirmwareVersion);
    r.m_DutIntermMacAddr = exec.get_DutIntermMacAddr();
    return r;
}

// The firmware text of a device in its boot loader.
bool IsBootLoaderText(std::string_view firmwareVersion);

// 0 when the Golden Node's device id belongs to `goldenNodeType` and either the DUT is in its
// boot loader under an interim MAC other than the Golden Node's, or its device id belongs to
// `suiteType`.
std::int32_t CheckConnectedDevices(std::string_view goldenNodeType, std::string_view suiteType,
                                   const DeviceReadings& devices);

// ---- Update packages ----------------------------------------------------------------------

// Reads the package (PackageReadings, common/devices/DeviceFamilies.h); its PIB's signature from a copy
// bound on a translator of this call's own, unbound again before it returns.
PackageReadings ReadPackage(const CUpdate& package);

// Whether the package fits an operational device of that id and chip id, by its family's
// package rule (the boot-loader cases are the checks' own).
bool PackageFits(PackageTarget target, std::int32_t deviceId, std::uint32_t chipId, const PackageReadings& package);

// 0 when the package (the one selected for the DUT, null for none) may go to the DUT: any
// package for a DUT in its boot loader, else by PackageFits. The firmware major version the
// rules use is the package's own.
std::int32_t CheckDutPackage(const CUpdate* package, const DeviceReadings& devices);

// The same for the package selected for the Golden Node; a Golden Node in its boot loader
// takes none.
std::int32_t CheckGnPackage(const CUpdate* package, const DeviceReadings& devices);
