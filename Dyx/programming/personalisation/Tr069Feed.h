#pragma once
// TR-069 personalisation: the ACS access data put into a DUT's bound PIB image, and the feed
// file (with its MD5 file) that hands the device to the ACS operator.
//
// The two flags are taken from the last firmware update's package PIB and kept between calls
// and cycles: a personalisation reads what that update left, or 0 when none ran. Failures go
// into the programming module's record; the ACS password goes into no line and no record.

#include <cstdint>
#include <cstdio>
#include <string>

#include "Dyx/executive/ports/ExecPorts.h"
#include "Dyx/programming/device/ProgrammingRecord.h"
#include "platform/system/Clock.h"

class CCMACAddress;
class CPibVersion;

namespace programming {

// The PIB versions that carry the TR-069 block: 4.4 on, 5.3 on, 7 and later.
bool HasTr069Fields(const CPibVersion& version);

}  // namespace programming

class CTr069Feed {
public:
    // The catalogue gives the PIB functions, the records the DUT's device id (its chip-name
    // rule), the settings the feed-file name; the clock stamps the files and waits out a
    // second whose name is taken.
    CTr069Feed(ICatalogue& catalogue, IDeviceRecords& records, IStationSettings& settings, platform::IClock& clock,
               CProgrammingRecord& record);
    CTr069Feed(const CTr069Feed&) = delete;
    CTr069Feed& operator=(const CTr069Feed&) = delete;

    // When TR-069 is on in the bound image: the ACS user name from the MAC (user-name flag) and
    // a new random ACS password (password flag) go into it, and with `writeFeed` the device is
    // recorded in a new feed file and its MD5 file. 0 when TR-069 is off or nothing failed;
    // else the result of the last ACS field write, or -1 when the version text is too short
    // for the chip-name rule, the PIB's own password holds "|" or a control character (the
    // feed line cannot carry it) or a feed file could not be written whole (the record says
    // why; the password is never in it).
    std::int32_t PersonalizeTr069(void* hPib, const CCMACAddress& mac, const char* versionText,
                                  std::int32_t writeFeed);
    // The two flags from an update package's PIB: a flag becomes 1 for an empty field (ACS
    // user name, ACS password), 0 for one holding a text; a field the library does not yield
    // leaves its flag.
    void TakeTr069Flags(void* hPackagePib);
    std::uint32_t GetAcsUserNameFromMac() const { return m_AcsUserNameFromMac; }
    std::uint32_t GetNewAcsPassword() const { return m_NewAcsPassword; }
    // The MAC of the last call that found TR-069 on: 12 upper-case hex digits; empty before.
    const char* GetMacText() const { return m_MacText; }

    // Writes the line as a new feed file "<name>_<local time>.txt" in the Feed Files folder
    // and then its MD5 file "<name>_<local time>.md5", both whole and owner-only. A name taken
    // by an earlier file waits for the next second. 0 when both are written or no name is
    // configured; -1 for a name setting the station refuses, a folder that cannot take a file
    // or a file that could not be written (no feed file is left without its MD5 file): the
    // reason is in the record and, with the file, on two detail lines.
    std::int32_t WriteFeedFile(const std::string& line);
    // What WriteFeedFile would refuse before it writes, for a device whose bound image has
    // TR-069 on: its name setting, and the folder (made when missing) taking a file now. 0
    // when TR-069 is off, no name is configured or all is well; else -1 as WriteFeedFile
    // fails.
    std::int32_t CheckFeedFiles(void* hPib);

    // The 32 lower-case hex digits of the MD5 digest of the file's bytes; the empty text when
    // the path is empty or the file cannot be opened or read to its end.
    static std::string GetFileMd5(const char* path);
    // 1 when some line of the open file, read in pieces of up to 511 characters, has a
    // "|"-separated field equal to the text; 0 otherwise, and for no file or an empty text.
    static std::int32_t IsTokenInFile(std::FILE* file, const char* text);

private:
    // The configured feed-file base name and the Feed Files folder, made when missing and
    // checked to take a file: 0 with both set (no folder for an empty name: nothing is
    // written), else -1 as FeedFileFailed.
    std::int32_t PrepareFeedFiles(const char* signature, std::string& base, std::string& folder);
    // Fails the record with a feed-file reason, posts it and what it concerns (`label` and
    // `path`: the file, the folder or the setting) on two detail lines, and gives -1.
    std::int32_t FeedFileFailed(const char* signature, std::int32_t code, std::string reason, const std::string& label,
                                const std::string& path);

    ICatalogue& m_Catalogue;
    IDeviceRecords& m_Records;
    IStationSettings& m_Settings;
    platform::IClock& m_Clock;
    CProgrammingRecord& m_Record;
    std::uint32_t m_AcsUserNameFromMac = 0;
    std::uint32_t m_NewAcsPassword = 0;
    char m_MacText[13] = {};
};
