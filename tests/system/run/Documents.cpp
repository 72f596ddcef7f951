#include "system/run/Documents.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/executive/macdb/MacDbLine.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/testing/atoms/TestAtom.h"
#include "Lorvane/PibTranslator.h"
#include "common/config/ConfigFolder.h"
#include "common/config/ConfigRecords.h"
#include "common/images/Firmware.h"
#include "common/images/Pib.h"
#include "common/images/Update.h"
#include "platform/files/ReplaceFile.h"
#include "programming/UpdateRawRig.h"
#include "support/builders/NvmBuilder.h"
#include "support/builders/PibBuilder.h"
#include "support/net/NetNamespace.h"
#include "system/run/Stand.h"

namespace systemfix {
namespace {

constexpr const char* kDeviceType = "PX3500";

void Write(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644)
{
    const platform::ReplaceFileResult r = platform::ReplaceFileContents(path, bytes, mode);
    if (!r)
        throw std::runtime_error(r.m_Message);
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A package of the image files, loaded as the update editor loads them.
std::unique_ptr<CUpdate> Package(const std::string& name, const std::string& firmwareFile, const std::string& pibFile,
                                 const std::string& softloaderFile = {})
{
    auto update = std::make_unique<CUpdate>();
    update->SetName(name);
    update->SetFirmware(CFirmware{std::filesystem::path(firmwareFile)});
    update->SetPackagePib(CPib{std::filesystem::path(pibFile)});
    if (!softloaderFile.empty())
        update->SetSoftloader(CSoftloader{std::filesystem::path(softloaderFile)});
    return update;
}

}  // namespace

std::vector<std::uint8_t> LineFirmwareImage()
{
    return nvmfix::Nvm44Builder::FirmwareFile(kLineFirmwareText, 8192).Build();
}

std::vector<std::uint8_t> OldFirmwareImage() { return nvmfix::Nvm44Builder::FirmwareFile(kOldFirmwareText, 8192).Build(); }

std::vector<std::uint8_t> OldPibImage()
{
    const CMAC_ADDR& mac = updateraw::Rig::kPackageMac;
    return pibfix::PibBuilder(1, 2).Put(12, {mac.data(), mac.data() + 6}).Build();
}

std::vector<std::uint8_t> OldSoftloaderImage()
{
    return nvmfix::Nvm44Builder().Add(7, nvmfix::AppletImage(), 0x00200000).Build();
}

std::vector<std::uint8_t> LinePibImage()
{
    // A PIB of a version that carries the TR-069 block, TR-069 on as the update editor's "Add"
    // leaves it with "Random" for both ACS texts: the line's ACS and no user name or password,
    // so that every DUT gets its own.
    const CMAC_ADDR& mac = updateraw::Rig::kPackageMac;
    CPib pib = pibfix::MakePib(pibfix::PibBuilder(5, 3).Put(12, {mac.data(), mac.data() + 6}).Build());
    CPibTranslator t;
    void* h = t.BindPib(pib);
    if (!h)
        throw std::runtime_error("the line PIB does not bind");
    const bool made = t.SetTR069Enabled(h, true) == 0 && t.SetACSUserName(h, "") == 0 &&
                      t.SetACSPassword(h, "") == 0 && t.SetACSUrl(h, kAcsUrl) == 0 &&
                      t.SetDAK(h, updateraw::KeyOf(0x44)) == 0 && t.SetNVAK(h, 0, updateraw::KeyOf(0x70)) == 0;
    t.UpdateCheckSumForDownload(h);
    t.UnbindPib(h);
    if (!made)
        throw std::runtime_error("the line PIB refuses its TR-069 settings");
    return pibfix::ImageOf(pib);
}

Documents BuildDocuments(const DocumentsOptions& options)
{
    namespace fs = std::filesystem;
    Documents d;
    d.root = options.root;
    fs::create_directories(d.root);
    ::setenv("DYX_DOCUMENTS", d.root.c_str(), 1);
    d.configFolder = GetConfigurationFolder();
    if (d.configFolder.empty())
        throw std::runtime_error("no configuration folder below " + d.root);
    d.feedFolder = GetFeedFilesFolder();
    d.imagesFolder = d.root + "/Fixture Images";
    fs::create_directories(d.imagesFolder);

    // The line key, made by the line's own key script. A key of this folder only, which goes
    // with it: what the script says of copying it to the line's stations is not for it.
    d.lineKey = d.configFolder + "/DevicePassword.key";
    const rawnet::NetSetupResult made =
        rawnet::RunProgram({"bash", "-c", "exec bash \"$0\" \"$1\" >/dev/null",
                            std::string(DYX_SOURCE_DIR) + "/scripts/new-line-key.sh", d.configFolder});
    if (!made.ok)
        throw std::runtime_error("no line key: " + made.reason);

    // The image files: the line's firmware and PIB, and the older package's.
    const std::string lineFirmware = d.imagesFolder + "/" + kLineFirmwareFile;
    const std::string linePib = d.imagesFolder + "/" + kLinePibFile;
    const std::string oldFirmware = d.imagesFolder + "/" + kOldFirmwareFile;
    const std::string oldPib = d.imagesFolder + "/" + kOldPibFile;
    const std::string oldSoftloader = d.imagesFolder + "/" + kOldSoftloaderFile;
    Write(lineFirmware, Text(LineFirmwareImage()));
    Write(linePib, Text(LinePibImage()));
    Write(oldFirmware, Text(OldFirmwareImage()));
    Write(oldPib, Text(OldPibImage()));
    Write(oldSoftloader, Text(OldSoftloaderImage()));

    // Configuration.xml through the library's writer.
    d.definition = d.configFolder + "/TestDefinition_VKT1000.xml";
    d.macDb = d.configFolder + "/MacDB.db";
    d.labelTemplate = d.configFolder + "/DutLabel.prn";
    d.resultLog = d.configFolder + "/" + kResultLogName;
    d.updates = d.configFolder + "/Updates.xml";
    d.configuration = d.configFolder + "/Configuration.xml";
    COperationParameters params;
    params.DutDefaultPowerState = options.dutPowerOn ? "ON" : "OFF";
    params.KZTW = options.kztw ? 1 : 0;
    params.UpdateLibrary = d.updates;
    params.TestDefinitionFilePath = d.definition;
    params.MacDbFilePath = d.macDb;
    params.GoldenNodeAdapterName = kGnIf;
    params.GoldenNodeNIC_Adapter_PhysicalAddress = kGnIfMac.ToString(':');
    if (options.host) {
        params.DutAdapterName = kDutIf;
        params.DutNIC_Adapter_PhysicalAddress = kDutIfMac.ToString(':');
    }
    // The device-type table's row of the emulated devices' device id (4).
    params.GoldenNodeDeviceType = kDeviceType;
    params.DutDeviceType = kDeviceType;
    params.DutDeviceDescription = "System run DUT";
    params.DutIntermMacAddr = kInterimMac.ToString(':');
    params.AVLNJoinTimeout = 30;
    params.AttenuatorComPort = options.boardPort;
    params.LogFile = d.resultLog;
    // The base name of the feed files for the ACS.
    params.ACSDeviceManufacturingFileName = kFeedFileBase;
    params.Continous = 1;
    params.NetworkPassword = std::make_unique<CNetworkPassword>(1, 0, "random");
    if (!options.printerName.empty())
        params.LabelPrinting =
            std::make_unique<CLabelPrinting>(options.printerName, d.labelTemplate, "LINE-7", "SYSTEM");
    {
        CPibTranslator translator;
        if (translator.CreateConfigurationXml(&params, d.configuration) != 1)
            throw std::runtime_error("cannot write " + d.configuration);

        // Updates.xml: the line's package and an older one, as the update editor saves them.
        CUpdate* line = Package(kLinePackageName, lineFirmware, linePib).release();
        translator.AddUpdate(line);
        CUpdate* old = Package(kOldPackageName, oldFirmware, oldPib, oldSoftloader).release();
        translator.AddUpdate(old);
        d.linePackage = line->GetUpdateId();
        d.oldPackage = old->GetUpdateId();
        d.linePackageName = line->GetName();
        if (!translator.SaveXmlPackageXmlNode(d.updates))
            throw std::runtime_error("cannot write " + d.updates);
    }

    // The test definition through the suite editor's save: one receive and one transmit atom
    // at 10 dB, inside the rate table's limits.
    CTestSuite suite("System run");
    suite.SetDeviceType(kDeviceType);
    suite.AddAtom(CTestAtom(0, 0, 0, "Rx 10dB", 1, 10, 0, 100, 200, 0, 0));
    suite.AddAtom(CTestAtom(1, 0, 0, "Tx 10dB", 1, 10, 1, 100, 200, 0, 0));
    if (SaveTestDefinition(d.definition, &suite, 0) != TestDefinitionSave::Written)
        throw std::runtime_error("cannot write " + d.definition);

    // MacDB.db: free records with the passwords the station derives for their MACs.
    const CDevicePasswordGenerator passwords(LoadLineKey(d.lineKey));
    std::string db;
    for (unsigned i = 0; i < options.records; ++i) {
        const std::uint32_t n = 0x100 + i;
        const std::uint8_t bytes[6] = {0x02, 0xE3, 0xD7, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
        const CMAC_ADDR mac(bytes);
        MacRecord r{mac.ToString(':'), passwords.GenerateDevicePassword(mac)};
        db += "0\t" + r.mac + "\t" + r.password + "\r\n";
        d.records.push_back(std::move(r));
    }
    Write(d.macDb, db);

    // A label in a label printer's own language.
    Write(d.labelTemplate, "^XA\r\n^FO20,20^FDMAC <=MACADDRESS>^FS\r\n^FO20,60^FDKEY <=ENCRYPTIONKEY>^FS\r\n"
                           "^FO20,100^FD<=CUSTOMTAG1><=CUSTOMTAG2>^FS\r\n^XZ\r\n");
    d.deviceNmk = kDeviceNmk;
    return d;
}

std::vector<std::pair<std::string, std::string>> ReadMacDbStatus(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        const MacDbLine parsed = ParseMacDbLine(line);
        if (parsed.m_Kind != MacDbLine::Kind::Record)
            continue;
        out.emplace_back(std::string(parsed.m_Status), std::string(parsed.m_MacText));
    }
    return out;
}

}  // namespace systemfix
