#pragma once
// The upgrade log: one entry per logged update or personalisation, appended to the result
// log's FirmwareUpgradeLog container.

#include <cstdint>
#include <string>

#include "Dyx/executive/ports/ExecPorts.h"
#include "common/config/XmlDocument.h"
#include "common/crypto/EncryptionKey.h"
#include "platform/system/Clock.h"

// One upgrade-log entry: five texts and the entry element built from them. The element and
// its children are made in the document that is saved (WriteElement); a copy shares them.
class CDutLogRecord {
public:
    // The element names of an entry, in the order its children are written.
    static constexpr const char* kTimeStamp = "TimeStamp";
    static constexpr const char* kDutMacAddress = "DutMacAddress";
    static constexpr const char* kDutDak = "DutDAK";
    static constexpr const char* kDutNmk = "DutNMK";
    static constexpr const char* kDutFwVersion = "DutFWVersion";

    // Empty texts, no element.
    CDutLogRecord();
    CDutLogRecord(std::string entryName, std::string macText, std::string fwVersion);
    CDutLogRecord(std::string entryName, std::string timeStamp, std::string macText, std::string dak,
                  std::string nmk, std::string fwVersion);
    CDutLogRecord(const CDutLogRecord& other);
    CDutLogRecord& operator=(const CDutLogRecord& other);
    ~CDutLogRecord();

    const std::string& GetTimeStamp() const { return m_TimeStamp; }
    const std::string& GetMacText() const { return m_MacText; }
    const std::string& GetDak() const { return m_Dak; }
    const std::string& GetNmk() const { return m_Nmk; }
    const std::string& GetFwVersion() const { return m_FwVersion; }
    const std::string& GetEntryName() const { return m_EntryName; }

    // Builds the entry element `entryName` in `doc`: the xmlns:Dyx declaration and a text
    // element for each text that is not empty, in the order above. The element is kept and
    // returned, not yet placed; appending it is the caller's. Throws CDyxError for a name the
    // document refuses.
    pugi::xml_node WriteElement(CXmlDocument& doc, const std::string& entryName);
    // The element of the last WriteElement, or none.
    pugi::xml_node GetEntryElement() const { return m_Entry; }

    // The entry's time stamp text "dd/mm/yyyy hh:mm:ss:ms" of a wall-clock time (local time).
    static std::string FormatTimeStamp(platform::SystemTime time);
    // A 16-byte key as four groups of eight lower-case hex digits joined by "-".
    static std::string FormatKey(const CCEncryptionKey& key);

private:
    std::string m_EntryName;
    std::string m_TimeStamp;
    std::string m_MacText;
    std::string m_Dak;
    std::string m_Nmk;
    std::string m_FwVersion;
    // The elements of the last WriteElement, in the texts' order, and the entry itself.
    pugi::xml_node m_Elements[5];
    pugi::xml_node m_Entry;
};

// The upgrade log as the update and personalisation sequences write their entries.
class IUpgradeLog {
public:
    virtual ~IUpgradeLog() = default;
    // Whether entries are written at all (fixed for the log's life).
    virtual bool IsResultLogging() const = 0;
    // Appends one entry to the result log; -1 for a null record, otherwise 0.
    virtual std::int32_t LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record) = 0;
};

// The upgrade log on the station's result log. Entries are written only when the settings
// name a log file and ask for result logging when the log is made; each entry goes to the
// file the settings name at the time it is written. A file that could not be read or written
// is told on a status line naming the file and why; the entry is then missing.
class CUpgradeLog final : public IUpgradeLog {
public:
    CUpgradeLog(IStationSettings& settings, INotices& notices);
    CUpgradeLog(const CUpgradeLog&) = delete;
    CUpgradeLog& operator=(const CUpgradeLog&) = delete;

    bool IsResultLogging() const override { return m_ResultLogging; }
    std::int32_t LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record) override;

private:
    IStationSettings& m_Settings;
    INotices& m_Notices;
    bool m_ResultLogging = false;
};
