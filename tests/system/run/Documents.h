#pragma once
// The documents folder of a system run, made through the station's own writers: the line key
// file, Configuration.xml (the PIB library's writer, with a base name for the TR-069 feed
// files), Updates.xml with two packages built from the fixture's image files (combinations the
// update editor accepts), a test
// definition (the suite editor's save), MacDB.db with passwords from the station's own
// generator under that line key, and a label template. The image files stay in a folder
// beside it for the fixture.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace systemfix {

struct DocumentsOptions {
    // The documents folder (DYX_DOCUMENTS); created when missing.
    std::string root;
    bool host = true;
    // The serial board's device (the fixture's pseudo-terminal).
    std::string boardPort;
    // A CUPS queue for the labels; empty: no printer.
    std::string printerName;
    unsigned records = 300;
    // DutDefaultPowerState: ON, else OFF (the DUT is switched off when it leaves the map).
    bool dutPowerOn = false;
    // KZTW: the station switches the DUT's host interface through the MX28 board.
    bool kztw = false;
};

struct MacRecord {
    std::string mac;
    std::string password;
};

// The names of the line's package and of the older one in Updates.xml (names the update
// editor takes: no spaces).
inline constexpr const char* kLinePackageName = "LinePackage";
inline constexpr const char* kOldPackageName = "OldPackage";

// The result log's file in the configuration folder, and the device NMK's pass phrase that
// the operator types.
inline constexpr const char* kResultLogName = "TestResultLog.xml";
inline constexpr const char* kDeviceNmk = "SystemRunNmk";

// The ACS the line package's PIB names, and the base name of the feed files.
inline constexpr const char* kAcsUrl = "https://acs.line.example/cwmp";
inline constexpr const char* kFeedFileBase = "SystemRunFeed";

struct Documents {
    std::string root;
    std::string configFolder;
    // Where the station writes the feed files (it makes the folder).
    std::string feedFolder;
    std::string imagesFolder;
    std::string configuration;
    std::string updates;
    std::string definition;
    std::string macDb;
    std::string labelTemplate;
    std::string lineKey;
    std::string resultLog;
    // The package the line runs (the current firmware) and an older one.
    std::uint64_t linePackage = 0;
    std::uint64_t oldPackage = 0;
    std::string linePackageName;
    std::vector<MacRecord> records;
    // The device NMK's pass phrase the form hands the executive.
    std::string deviceNmk;
};

// The fixture's images: the line package's firmware and PIB (TR-069 on, the ACS of kAcsUrl,
// no ACS user name or password), and the older package's firmware, PIB and softloader. The
// same bytes every time, so that the fixture makes the DUT's flash from them on its own.
std::vector<std::uint8_t> LineFirmwareImage();
std::vector<std::uint8_t> LinePibImage();
std::vector<std::uint8_t> OldFirmwareImage();
std::vector<std::uint8_t> OldPibImage();
std::vector<std::uint8_t> OldSoftloaderImage();

// Sets DYX_DOCUMENTS to `options.root` and writes every file. Throws std::runtime_error
// naming the file that could not be written.
Documents BuildDocuments(const DocumentsOptions& options);

// The lines of MacDB.db as they are now: status and MAC text of each record.
std::vector<std::pair<std::string, std::string>> ReadMacDbStatus(const std::string& path);

}  // namespace systemfix
