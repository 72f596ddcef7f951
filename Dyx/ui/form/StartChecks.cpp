/*
 * Decides whether a test cycle may start and tells the operator why when it may not. A check tests
 * its conditions in order, stops at the first that fails and shows one box through Refuse, whose 1
 * it passes on; CheckConfigurationFiles turns that result round. Nothing is kept here between
 * calls: the checks work on files they look up themselves or on the settings, DeviceReadings and
 * packages the caller hands in. The package checks reduce a CUpdate to plain readings with
 * ReadPackage and leave the verdict to the rule of the device's family.
 */
#include "Dyx/ui/form/StartChecks.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "Dyx/executive/StateVariables.h"
#include "Dyx/executive/labels/LabelTemplate.h"
#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/ui/editors/DeviceTypeTable.h"
#include "Lorvane/PibBinding.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigFolder.h"
#include "common/config/ConfigRecords.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "common/images/Versions.h"
#include "common/values/Text.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/RecordFile.h"
#include "platform/peripherals/LabelPrinter.h"

namespace {

constexpr const char* kApplicationCaption = "Dyx";
constexpr const char* kErrorCaption = "Dyx - Error";

// Shows the refusal and gives the failing result.
std::int32_t Refuse(const char* text, const char* caption, MessageIcon icon = MessageIcon::Error)
{
    ShowMessageBox(text, caption, MessageButtons::Ok, icon);
    return 1;
}

std::string InFolder(const std::string& folder, const char* name)
{
    // Without a folder there is no file to name.
    return folder.empty() ? std::string() : folder + "/" + name;
}

// The empty path that InFolder gives without a folder is no file, so a station without a
// configuration folder gets the same message as one whose file is absent.
bool IsFile(platform::IRecordFiles& files, const std::string& path) { return !path.empty() && files.IsRegularFile(path); }

}  // namespace

std::string UnusableConfigurationMessage(const std::string& problem)
{
    // The full stop after the problem is added here, so a problem text that already ends in one
    // would show two.
    return problem + ". Please correct the file, or save the settings again using Dyx Setup, and restart Dyx.";
}

ConfiguredFiles ResolveConfiguredFiles(const COperationParameters* params, const std::string& folder)
{
    // Gives the configured path when there is one, else the fixed name: an empty UpdateLibrary
    // with the folder /cfg gives /cfg/Updates.xml. The result is a copy, so it may outlive the
    // temporary strings passed in below.
    const auto configured = [&](const std::string& path, const char* name) {
        return params && !path.empty() ? path : InFolder(folder, name);
    };
    ConfiguredFiles files;
    files.m_Configuration = InFolder(folder, kConfigurationFileName);
    files.m_Catalogue = configured(params ? params->UpdateLibrary : std::string(), kCatalogueFileName);
    files.m_TestDefinition = configured(params ? params->TestDefinitionFilePath : std::string(), kTestDefinitionFileName);
    // The folder is not used for this file: the database module gets the configured path, empty
    // when there is none, and picks the file itself.
    files.m_MacDatabase = ChooseMacDatabasePath(params ? params->MacDbFilePath : std::string(), *platform::SystemRecordFiles());
    files.m_ResultLog = configured(params ? params->LogFile : std::string(), kDefaultLogFileName);
    return files;
}

std::optional<std::string> RecoverResultLogJournal(const std::string& log)
{
    if (log.empty())
        return std::nullopt;
    const platform::RollBackResult undone = RecoverResultLog(log);
    if (undone.m_Status != platform::RollBackStatus::Failed)
        return std::nullopt;
    const std::string journal = platform::SpliceJournalPath(log).string();
    const std::string cannot = "The result log " + log + " cannot be written: ";
    std::error_code ec;
    // symlink_status does not follow links, so only a real folder in the journal's place gets this
    // text. It is told apart because the advice below, to grant access rights, would not help
    // against a folder. When the status cannot be read, the answer is no folder and the general
    // text follows.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(journal, ec)))
        return cannot + "a folder takes the name of its journal, " + journal +
               ". No test result or upgrade entry is logged until it is gone: please remove the folder and restart "
               "Dyx.";
    // The recovery's own message goes first; without one, the system error number is put into
    // words, so the brackets below have a reason to show.
    const std::string reason =
        undone.m_Message.empty() ? std::generic_category().message(undone.m_SystemError) : undone.m_Message;
    return cannot + "the journal of an interrupted write cannot be applied (" + reason +
           "). No test result or upgrade entry is logged until it is: please let the user that runs Dyx read and "
           "write " + journal + ", the log and their folder (a journal left by a run with other rights belongs to "
           "that run's user), then restart Dyx, which applies it when it starts.";
}

std::int32_t CheckConfigurationFiles()
{
    const std::string folder = GetConfigurationFolder();
    const std::shared_ptr<platform::IRecordFiles> files = platform::SystemRecordFiles();
    const std::string configuration = InFolder(folder, kConfigurationFileName);
    const auto missing = [](const std::string& text) {
        // Refuse gives 1, so this gives 0, which is the failing result of this check alone.
        return 1 - Refuse(text.c_str(), kApplicationCaption, MessageIcon::Warning);
    };
    const char* const noConfiguration =
        "Configuration.xml is not present. Please create the Configuration.xml file using Dyx Setup options and "
        "restart Dyx.";

    if (!IsFile(*files, configuration))
        return missing(noConfiguration);
    // Without its paths a file missing in their place would be the wrong one to name.
    const StationConfiguration read = ReadStationConfiguration();
    // Settings that are absent without a stated problem are treated like an absent file; a stated
    // problem is shown in its own words.
    if (!read.m_Params)
        return missing(read.Problem().empty() ? noConfiguration : UnusableConfigurationMessage(read.Problem()));
    // The paths come from the settings just read, so the tests below look at the files this
    // configuration names, in the order catalogue, test definition, MAC database.
    const ConfiguredFiles configured = ResolveConfiguredFiles(read.m_Params.get(), folder);
    if (!IsFile(*files, configured.m_Catalogue))
        return missing("Updates.xml is not present. Please create the Updates.xml file using Dyx Update Editor and "
                       "restart Dyx.");
    if (!IsFile(*files, configured.m_TestDefinition))
        return missing("TestDefinition.xml is not present. Please create the file and restart Dyx.");
    if (!IsFile(*files, configured.m_MacDatabase))
        return missing("MacDB.db is not present. Please create the file using VI Vuroruv and restart Dyx.");
    // The personalisation opens it for reading and writing, after the update and the suite:
    // a file it cannot open is found now.
    int error = 0;
    if (!files->OpenReadWrite(configured.m_MacDatabase, error))
        return missing("The MAC database " + configured.m_MacDatabase + " cannot be opened for reading and writing: " +
                       std::strerror(error) + ". Please make it readable and writable and restart Dyx.");
    // So is a MAC on two record lines, which the personalisation would refuse only once the
    // update and the suite are done.
    if (const std::optional<std::string> refused = FindDuplicateMacs(configured.m_MacDatabase, *files))
        return missing("The MAC database " + configured.m_MacDatabase + " cannot be used: " + *refused +
                       ". Please correct the file and restart Dyx.");
    // A result log whose journal cannot be applied would take no result of the cycle.
    if (const std::optional<std::string> journal = RecoverResultLogJournal(configured.m_ResultLog))
        return missing(*journal);
    return 1;
}

std::int32_t CheckLabelPrinting(const COperationParameters& params, bool personalise, platform::ILabelPrinter& printer)
{
    if (!params.LabelPrinting)
        return 0;
    const std::string& queue = params.LabelPrinting->PrinterName;
    const std::string& templateFile = params.LabelPrinting->PrintLayout.TemplateFile;
    if (queue.empty() || templateFile.empty())
        return 0;
    // This comes before the test of personalise, so an unusable template also stops a cycle that
    // would print no label. The queue is asked about only when a label will follow.
    if (const auto problem = LabelTemplateProblem(templateFile))
        return Refuse((*problem + ". Please select the valid Printer Label Template File using Dyx Setup.").c_str(),
                      kErrorCaption);
    if (!personalise)
        return 0;
    if (platform::LabelPrintResult ready = printer.CheckQueue(queue); !ready) {
        // The scheduler's own text may end its sentence; this one goes on.
        while (!ready.m_Reason.empty() && ready.m_Reason.back() == '.')
            ready.m_Reason.pop_back();
        return Refuse(("Labels cannot be printed on \"" + queue + "\": " + ready.m_Reason +
                       ". Please choose a label printer that accepts jobs using Dyx Setup.")
                          .c_str(),
                      kErrorCaption);
    }
    return 0;
}

std::int32_t CheckDeviceCombination(std::string_view goldenNodeType, std::string_view suiteType)
{
    if (MayTest(goldenNodeType, suiteType))
        return 0;
    return Refuse("Select valid GN & DUT device combination.", kApplicationCaption);
}

// The device check and both package checks ask here, so they agree on which devices count as being
// in the boot loader.
bool IsBootLoaderText(std::string_view firmwareVersion) { return EqualsIgnoreCase(firmwareVersion, "BootLoader"); }

std::int32_t CheckConnectedDevices(std::string_view goldenNodeType, std::string_view suiteType,
                                   const DeviceReadings& devices)
{
    // An id of 0, the default in DeviceReadings, stands for no device. It is tested before the
    // type so that an absent Golden Node is reported as not connected and not as an incorrect one.
    if (devices.m_GoldenNodeDeviceId == 0)
        return Refuse("GN is not connected to the Dyx.", kErrorCaption);
    if (!IsDeviceOfType(goldenNodeType, devices.m_GoldenNodeDeviceId))
        return Refuse("Incorrect GN is connected to the Dyx.", kErrorCaption);

    // A DUT in its boot loader is not typed by its id: the cycle loads it under the interim
    // MAC, which must not be the Golden Node's.
    if (IsBootLoaderText(devices.m_DutFirmwareVersion)) {
        // The two addresses are compared as text, the Golden Node's written with colons. Letter
        // case does not matter: 0A and 0a are the same byte.
        if (EqualsIgnoreCase(devices.m_GoldenNodeMac.ToString(':'), devices.m_DutIntermMacAddr))
            return Refuse("GN mac address & DUT Interim mac address is same. \n"
                          "Please configure different DUT Interim Mac address.",
                          kErrorCaption);
        return 0;
    }

    // A DUT in its boot loader has already returned above, so a device id of 0 refuses only a DUT
    // whose firmware text is a different one, an empty text included.
    if (devices.m_DutDeviceId == 0)
        return Refuse("DUT is not connected to the Dyx.", kErrorCaption);
    if (!IsDeviceOfType(suiteType, devices.m_DutDeviceId))
        return Refuse("Incorrect DUT is connected to the Dyx.", kErrorCaption);
    return 0;
}

PackageReadings ReadPackage(const CUpdate& package)
{
    PackageReadings r;
    const CFirmwareVersion& firmware = package.GetFirmware().GetVersion();
    r.m_FirmwareMajor = firmware.GetFwMajorVersion();
    r.m_FirmwareMinor = firmware.GetFwMinorVersion();
    const CPibVersion& pib = package.GetPackagePib().GetVersion();
    r.m_PibMajor = pib.GetMajorVersion();
    r.m_PibMinor = pib.GetMinorVersion();

    // Binding may rewrite the image's header, so a copy is bound, never the catalogue's PIB;
    // the copy outlives the translator that binds it.
    CPib copy = package.GetPackagePib();
    CPibTranslator translator;
    // The binding lives only as long as this if statement, so it is released first, then the
    // translator and last the copy. A PIB that does not bind is no error here: m_ChipSignature
    // keeps its default and the family's rule judges the package with that.
    if (const CPibBinding bound(&translator, copy); bound.Get()) {
        std::uint32_t signature = 0;
        // 0 is success. After any other result the local signature is dropped and the reading
        // keeps its default.
        if (translator.GetChipSignatureId(bound.Get(), signature) == 0)
            r.m_ChipSignature = signature;
    }
    return r;
}

bool PackageFits(PackageTarget target, std::int32_t deviceId, std::uint32_t chipId, const PackageReadings& package)
{
    // The device id picks the family, and the target tells its rule whether the package is meant
    // for the DUT or the Golden Node. The caller has to pass the device id and chip id of that
    // same device.
    return FamilyOf(deviceId).packageFits(target, chipId, package);
}

std::int32_t CheckDutPackage(const CUpdate* package, const DeviceReadings& devices)
{
    constexpr const char* kRefused = "Invalid Firmware Update Package Selected for the DUT.";
    // The test for null comes before the one for the boot loader, so even a DUT that takes any
    // package must have one selected.
    if (!package)
        return Refuse(kRefused, kApplicationCaption);
    if (IsBootLoaderText(devices.m_DutFirmwareVersion))
        return 0;
    if (!PackageFits(PackageTarget::Dut, devices.m_DutDeviceId, devices.m_DutChipId, ReadPackage(*package)))
        return Refuse(kRefused, kApplicationCaption);
    return 0;
}

std::int32_t CheckGnPackage(const CUpdate* package, const DeviceReadings& devices)
{
    constexpr const char* kRefused = "Invalid Firmware Update Package Selected for the GN.";
    // The order is the reverse of the DUT's check: a Golden Node in its boot loader is refused
    // with this text whether or not a package is selected.
    if (IsBootLoaderText(devices.m_GoldenNodeFirmwareVersion))
        return Refuse("GN is in BootLoader mode.", kApplicationCaption);
    if (!package)
        return Refuse(kRefused, kApplicationCaption);
    // The test for null above has to stay ahead of this, because ReadPackage takes a reference.
    if (!PackageFits(PackageTarget::GoldenNode, devices.m_GoldenNodeDeviceId, devices.m_GoldenNodeChipId,
                     ReadPackage(*package)))
        return Refuse(kRefused, kApplicationCaption);
    return 0;
}
