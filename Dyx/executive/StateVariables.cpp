/*
 * Holds the station settings in memory and fills them from the parsed configuration file. A load
 * goes through three stages: Deserialize copies the settings in use, Apply overlays the file's
 * values and checks the MAC texts on that copy, and the result then replaces m_Settings under
 * m_Lock. LoadFailed takes the path where the file could not be read. The accessors mostly go
 * through Read and Write, which lock m_Lock for one field at a time. Where both locks are needed,
 * m_LoadLock is taken before m_Lock.
 */
#include "Dyx/executive/StateVariables.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "Dyx/executive/StationConfiguration.h"
#include "common/config/ConfigFolder.h"
#include "common/config/ConfigRecords.h"
#include "common/crypto/Hmac.h"
#include "common/runtime/DyxError.h"
#include "common/values/MacAddr.h"
#include "platform/dialogs/MessageBox.h"

namespace {

constexpr const char* kClass = "CStateVariables";
constexpr const char* kDeserialize = "Deserialize()";

// Turns the constructor's std::invalid_argument into an empty optional, so each check below can
// choose its own answer to a malformed text. Other exceptions pass through.
std::optional<CMAC_ADDR> ParseMac(const std::string& text)
{
    try {
        return CMAC_ADDR(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Being noreturn, it lets the checks below use the parsed address straight after the call without
// a further test.
[[noreturn]] void InvalidParameter(std::string message)
{
    FatalError(kClass, kDeserialize, CStateVariables::kErrInvalidParameter, std::move(message));
}

std::string CheckGoldenNodeNic(const std::string& text)
{
    std::optional<CMAC_ADDR> mac = ParseMac(text);
    // The parse test must come first, since the group test dereferences the optional. Unlike the
    // interim address, an all-zero one is not tested for here.
    if (!mac || mac->IsMulticast())
        InvalidParameter("Invalid Parameter: Golden Node Ethernet MAC Address (" + text + ") is Invalid");
    return mac->ToString(':');
}

// A DUT NIC address that does not parse counts as the all-zero one; a group address leaves
// the current text as it is.
std::string CheckDutNic(const std::string& text, const std::string& current)
{
    CMAC_ADDR mac = ParseMac(text).value_or(CMAC_ADDR());
    if (mac.IsMulticast())
        return current;
    return mac.ToString(':');
}

// An empty text and a written all-zero address are treated differently: the first yields the
// all-zero address, the second ends the program.
std::string CheckDutInterimMac(const std::string& text)
{
    // Answered before the checks, because the IsNull test below would refuse the very address
    // returned here.
    if (text.empty())
        return CMAC_ADDR().ToString(':');
    std::optional<CMAC_ADDR> mac = ParseMac(text);
    if (!mac)
        InvalidParameter("Invalid Parameter: DUT Interm MAC Address (" + text + ") is Invalid");
    if (mac->IsNull())
        InvalidParameter("Invalid Parameter: DUT Interm MAC Address == Ref Node MAC Addres");
    if (mac->IsMulticast())
        InvalidParameter("Invalid Parameter: DUT Interm MAC Address (" + mac->ToString(':') + ") is Invalid");
    return mac->ToString(':');
}

}  // namespace

// Staged copies and snapshots hold the password too, so the wipe sits in the destructor, where it
// covers each of them as it goes.
StationSettings::~StationSettings() { WipeSecret(DefaultPassword); }

// The result can be ignored: m_Loaded is still false, so a failed read ends in FatalError instead
// of returning -1.
CStateVariables::CStateVariables() { Deserialize(); }

CStateVariables::~CStateVariables() = default;

// Works only on the settings passed in and takes no lock. The order of the checks does not matter
// to readers, as a failing one ends the program before the copy is put to use.
void CStateVariables::Apply(const COperationParameters& params, const std::string& folder, StationSettings& settings)
{
    // The comparison is case-sensitive, so "on" or an empty text means off.
    settings.DutDefaultPowerState = params.DutDefaultPowerState == "ON" ? kDutPowerOn : kDutPowerOff;
    settings.GoldenNodeDeviceType = params.GoldenNodeDeviceType;
    settings.DutDeviceType = params.DutDeviceType;
    settings.TestDefinitionFilePath = params.TestDefinitionFilePath;
    settings.MacDbFilePath = params.MacDbFilePath;
    // A configured name is taken as it stands, without the folder. With none, folder "C:/cfg"
    // gives "C:/cfg/TestResultLog.xml".
    settings.LogFile = params.LogFile.empty() ? folder + "/" + kDefaultLogFileName : params.LogFile;
    settings.GoldenNodeAdapterName = params.GoldenNodeAdapterName;
    settings.DutAdapterName = params.DutAdapterName;
    settings.GoldenNodeNicAddress = CheckGoldenNodeNic(params.GoldenNodeNIC_Adapter_PhysicalAddress);
    // The second argument is the text already in use, which a group address in the file leaves in
    // place.
    settings.DutNicAddress = CheckDutNic(params.DutNIC_Adapter_PhysicalAddress, settings.DutNicAddress);
    settings.DutIntermMacAddr = CheckDutInterimMac(params.DutIntermMacAddr);
    settings.AvlnJoinTimeout = params.AVLNJoinTimeout;
    settings.AttenuatorComPort = params.AttenuatorComPort;
    settings.AttenuatorCommandDelay = params.AttenuatorCommandDelay;
    settings.SynchronizeGnFwToDut = params.SynchronizeGnFwToDut;
    settings.AcsManufacturingFileName = params.ACSDeviceManufacturingFileName;
    settings.AcsManufacturingMd5FileName = params.ACSDeviceManufacturingMD5FileName;
    settings.ValidatePowerLineZeroCross = params.ValidatePowerLineZeroCross;
    settings.Kztw = params.KZTW;
    // The copy already holds the values in use, so skipping this block is what preserves them when
    // the section is absent.
    if (const CLabelPrinting* label = params.LabelPrinting.get()) {
        settings.PrinterName = label->PrinterName;
        settings.LabelTemplateFile = label->PrintLayout.TemplateFile;
        settings.CustomTag1 = label->PrintLayout.CustomTag1;
        settings.CustomTag2 = label->PrintLayout.CustomTag2;
    }
    if (const CNetworkPassword* password = params.NetworkPassword.get()) {
        // Wiped before the assignment, which may release the old buffer with the old password
        // still in it.
        WipeSecret(settings.DefaultPassword);
        settings.DefaultPassword = password->DefaultPassword;
        settings.EnableEdit = password->EnableEdit;
        settings.AutoGeneration = password->AutoGeneration;
    }
}

// Runs with m_LoadLock held by Deserialize and m_Lock free, since it locks m_Lock itself and
// std::mutex is not recursive.
std::int32_t CStateVariables::LoadFailed(CStatus status, const std::string& path, const std::string& reason)
{
    // The reader's reasons name the file; the message always does.
    std::string message = reason;
    // The empty path needs its own test: searching for an empty string succeeds at position 0, so
    // the prefix would be left out.
    if (path.empty() || reason.find(path) == std::string::npos)
        message = "Cannot read the station configuration " + (path.empty() ? std::string(kConfigurationFileName) : path)
            + ": " + reason;
    // Readable without m_Lock, because m_Loaded is written only while m_LoadLock is held, as it is
    // here.
    if (!m_Loaded)
        FatalError(kClass, kDeserialize, kErrInvalidParameter, message);

    message += "\nThe settings in use are kept.";
    status.Fail(-1, message);
    {
        // The scope ends before the message box opens, so getters are not blocked while the
        // operator reads it. Another load still waits on m_LoadLock.
        std::lock_guard lock(m_Lock);
        m_Status = status;
    }
    ShowMessageBox(message, "Dyx", MessageButtons::Ok, MessageIcon::Warning);
    return -1;
}

std::int32_t CStateVariables::Deserialize()
{
    // Held to the end, so that two overlapping loads cannot finish out of order and leave the
    // older reading in place.
    std::lock_guard loading(m_LoadLock);
    CStatus status(kClass, kDeserialize);

    const std::string folder = GetConfigurationFolder();
    if (folder.empty())
        return LoadFailed(status, std::string(), "there is no configuration folder to read it from");
    // The file is read without m_Lock, so readers carry on meanwhile. The result must outlive
    // params, which refers into it.
    const StationConfiguration read = ReadStationConfiguration(folder);
    if (!read.m_Params)
        return LoadFailed(status, read.m_Path, read.m_Reason);
    const COperationParameters& params = *read.m_Params;

    // Everything is read and checked on a copy; the settings change in one step.
    StationSettings staged;
    {
        // Starts from the current settings, not from defaults, because Apply leaves some fields
        // untouched.
        std::lock_guard lock(m_Lock);
        staged = m_Settings;
    }
    Apply(params, folder, staged);

    // From here to the return is one locked step. A value set since the copy was taken is
    // replaced, except the operating mode, which is fetched again below.
    std::lock_guard lock(m_Lock);
    // The operating mode is the run's, not the file's: whatever was set meanwhile stands.
    staged.OperatingMode = m_Settings.OperatingMode;
    staged.ResultLogging = 1;
    // Clears the outgoing password before the assignment can release or reuse its storage.
    WipeSecret(m_Settings.DefaultPassword);
    m_Settings = std::move(staged);
    // From now on an unreadable file gives a warning and -1 instead of ending the program.
    m_Loaded = true;
    // Also replaces the record of an earlier failed reload.
    m_Status = status;
    return 0;
}

CStatus CStateVariables::GetStatus() const
{
    std::lock_guard lock(m_Lock);
    return m_Status;
}

// Use this when several values must belong together: a reload may fall between two separate getter
// calls.
StationSettings CStateVariables::Snapshot() const
{
    std::lock_guard lock(m_Lock);
    return m_Settings;
}

std::string OperatingModeName(OPERATING_MODE mode)
{
    switch (mode) {
    case OPERATING_MODE::HOST:
        return "HOST";
    case OPERATING_MODE::EMBEDDED:
        return "EMBEDDED";
    default:
        return "UNKNOWN";
    }
}

OPERATING_MODE CStateVariables::get_OperatingMode() const { return Read(&StationSettings::OperatingMode); }

void CStateVariables::set_OperatingMode(OPERATING_MODE mode) { Write(&StationSettings::OperatingMode, mode); }

// The power state lies outside StationSettings, so Read cannot reach it, and replacing m_Settings
// on a reload leaves it alone.
std::uint32_t CStateVariables::get_DutPowerState() const
{
    std::lock_guard lock(m_Lock);
    return m_DutPowerState;
}

// Only records the word given, without checking it.
void CStateVariables::set_DutPowerState(std::uint32_t state)
{
    std::lock_guard lock(m_Lock);
    m_DutPowerState = state;
}

std::uint32_t CStateVariables::get_ResultLogging() const { return Read(&StationSettings::ResultLogging); }

std::uint32_t CStateVariables::get_DutDefaultPowerState() const { return Read(&StationSettings::DutDefaultPowerState); }

std::uint8_t CStateVariables::get_ValidatePowerLineZeroCross() const
{
    return static_cast<std::uint8_t>(Read(&StationSettings::ValidatePowerLineZeroCross));
}

std::uint8_t CStateVariables::get_Kztw() const { return static_cast<std::uint8_t>(Read(&StationSettings::Kztw)); }

std::uint8_t CStateVariables::get_SynchronizeGnFwToDut() const
{
    return static_cast<std::uint8_t>(Read(&StationSettings::SynchronizeGnFwToDut));
}

void CStateVariables::set_SynchronizeGnFwToDut(std::uint32_t flag)
{
    // Stored as 0 or 1 so that the getter's eight-bit cast keeps it: 256 becomes 1 here, whereas
    // 256 cast to eight bits would be 0.
    Write(&StationSettings::SynchronizeGnFwToDut, flag != 0 ? 1u : 0u);
}

std::string CStateVariables::get_TestDefinitionFile() const { return Read(&StationSettings::TestDefinitionFilePath); }

// Lasts until the next successful load, which puts the file's path back.
void CStateVariables::set_TestDefinitionFile(std::string path)
{
    Write(&StationSettings::TestDefinitionFilePath, std::move(path));
}

std::string CStateVariables::get_GoldenNodeDeviceType() const { return Read(&StationSettings::GoldenNodeDeviceType); }

std::string CStateVariables::get_DutDeviceType() const { return Read(&StationSettings::DutDeviceType); }

std::string CStateVariables::get_MacDbFile() const { return Read(&StationSettings::MacDbFilePath); }

void CStateVariables::set_MacDbFile(std::string path) { Write(&StationSettings::MacDbFilePath, std::move(path)); }

std::string CStateVariables::get_LogFile() const { return Read(&StationSettings::LogFile); }

std::string CStateVariables::get_GoldenNodeAdapterName() const { return Read(&StationSettings::GoldenNodeAdapterName); }

std::string CStateVariables::get_DutAdapterName() const { return Read(&StationSettings::DutAdapterName); }

std::string CStateVariables::get_GoldenNodeNicAddress() const { return Read(&StationSettings::GoldenNodeNicAddress); }

// Stores the text unchecked and unformatted; the colon form comes from CheckGoldenNodeNic, which
// runs only on a load.
void CStateVariables::set_GoldenNodeNicAddress(std::string text)
{
    Write(&StationSettings::GoldenNodeNicAddress, std::move(text));
}

std::string CStateVariables::get_DutNicAddress() const { return Read(&StationSettings::DutNicAddress); }

// This text is also what CheckDutNic falls back on when a reload finds a group address in the
// file.
void CStateVariables::set_DutNicAddress(std::string text) { Write(&StationSettings::DutNicAddress, std::move(text)); }

std::string CStateVariables::get_DutIntermMacAddr() const { return Read(&StationSettings::DutIntermMacAddr); }

std::int32_t CStateVariables::get_AvlnJoinTimeout() const { return Read(&StationSettings::AvlnJoinTimeout); }

std::string CStateVariables::get_AttenuatorComPort() const { return Read(&StationSettings::AttenuatorComPort); }

std::int32_t CStateVariables::get_AttenuatorCommandDelay() const { return Read(&StationSettings::AttenuatorCommandDelay); }

std::string CStateVariables::get_AcsManufacturingFileName() const
{
    return Read(&StationSettings::AcsManufacturingFileName);
}

std::string CStateVariables::get_AcsManufacturingMd5FileName() const
{
    return Read(&StationSettings::AcsManufacturingMd5FileName);
}

std::string CStateVariables::get_PrinterName() const { return Read(&StationSettings::PrinterName); }

std::string CStateVariables::get_LabelTemplateFile() const { return Read(&StationSettings::LabelTemplateFile); }

std::string CStateVariables::get_CustomTag1() const { return Read(&StationSettings::CustomTag1); }

std::string CStateVariables::get_CustomTag2() const { return Read(&StationSettings::CustomTag2); }

// The caller gets its own copy of the secret; the wipe on a reload reaches only the stored text.
std::string CStateVariables::get_DefaultPassword() const { return Read(&StationSettings::DefaultPassword); }

std::uint8_t CStateVariables::get_PasswordEnableEdit() const
{
    return static_cast<std::uint8_t>(Read(&StationSettings::EnableEdit));
}

std::uint8_t CStateVariables::get_PasswordAutoGeneration() const
{
    return static_cast<std::uint8_t>(Read(&StationSettings::AutoGeneration));
}
