// The upgrade log: one entry per logged update or personalisation, appended to the result
// log's FirmwareUpgradeLog container.

#include "Dyx/programming/logs/UpgradeLog.h"

#include <cstdio>
#include <utility>

#include "Dyx/programming/logs/ResultLogFile.h"
#include "common/config/XmlNames.h"
#include "platform/system/LocalTime.h"

// Turns the texts of one record into an XML entry and hands it to the result log writer.
// LogUpgradeResult copies the record under the given name and passes AppendToResultLog a callback;
// that callback runs WriteElement on the document being saved, so the nodes belong to it. A file
// that could not be read or written leads to a status line for the operator, not to an error code.
// The settings are read once at construction for the logging flag and again for each entry's path.
CDutLogRecord::CDutLogRecord() = default;

CDutLogRecord::CDutLogRecord(std::string entryName, std::string macText, std::string fwVersion)
    : m_EntryName(std::move(entryName)), m_MacText(std::move(macText)), m_FwVersion(std::move(fwVersion))
{
}

CDutLogRecord::CDutLogRecord(std::string entryName, std::string timeStamp, std::string macText, std::string dak,
                             std::string nmk, std::string fwVersion)
    : m_EntryName(std::move(entryName)),
      m_TimeStamp(std::move(timeStamp)),
      m_MacText(std::move(macText)),
      m_Dak(std::move(dak)),
      m_Nmk(std::move(nmk)),
      m_FwVersion(std::move(fwVersion))
{
}

CDutLogRecord::CDutLogRecord(const CDutLogRecord& other) = default;
CDutLogRecord& CDutLogRecord::operator=(const CDutLogRecord& other) = default;
CDutLogRecord::~CDutLogRecord() = default;

pugi::xml_node CDutLogRecord::WriteElement(CXmlDocument& doc, const std::string& entryName)
{
    // The position in this table fixes both the child order and the index in m_Elements.
    const std::pair<const char*, const std::string*> slots[5] = {
        {kTimeStamp, &m_TimeStamp}, {kDutMacAddress, &m_MacText}, {kDutDak, &m_Dak},
        {kDutNmk, &m_Nmk},          {kDutFwVersion, &m_FwVersion}};
    // Old handles are dropped first, so if building throws, the record does not point into an
    // earlier document.
    for (pugi::xml_node& element : m_Elements)
        element = {};
    m_Entry = {};

    pugi::xml_node entry = doc.CreateElementWithText(entryName, "xmlns:Dyx", kDyxNamespace);
    for (std::size_t i = 0; i < 5; ++i) {
        // An empty text gets no child and its slot stays null: a record from the three-argument
        // constructor writes just DutMacAddress and DutFWVersion.
        if (slots[i].second->empty())
            continue;
        pugi::xml_node element = doc.CreateNode(kXmlElementNode, slots[i].first);
        PutNodeText(element, *slots[i].second);
        m_Elements[i] = doc.AppendChild(entry, element);
    }
    m_EntryName = entryName;
    m_Entry = entry;
    return entry;
}

std::string CDutLogRecord::FormatTimeStamp(platform::SystemTime time)
{
    const platform::LocalTimeFields t = platform::ToLocalTime(time);
    char text[64];
    // %02d is a minimum width, so 7 milliseconds print as "07" and 123 as "123".
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d:%02d:%02d", t.m_Day, t.m_Month, t.m_Year, t.m_Hour,
                  t.m_Minute, t.m_Second, t.m_Millisecond);
    return text;
}

std::string CDutLogRecord::FormatKey(const CCEncryptionKey& key)
{
    const std::uint8_t* b = key.data();
    // 32 digits, 3 hyphens and the terminator take 36 of the 40 characters.
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return text;
}

CUpgradeLog::CUpgradeLog(IStationSettings& settings, INotices& notices) : m_Settings(settings), m_Notices(notices)
{
    // Without a log file the flag stays false, whatever ResultLogging says.
    if (const StationSettings current = m_Settings.get_Settings(); !current.LogFile.empty())
        m_ResultLogging = current.ResultLogging != 0;
}

std::int32_t CUpgradeLog::LogUpgradeResult(const std::string& entryName, const CDutLogRecord* record)
{
    if (!record)
        return -1;
    const std::string path = m_Settings.get_Settings().LogFile;
    // An empty path counts as success. IsResultLogging is not consulted here, so honouring it is
    // up to the caller.
    if (path.empty())
        return 0;  // no result log configured

    // The entry appended is a copy under the given name, built in the document that is saved.
    CDutLogRecord entry(entryName, record->GetTimeStamp(), record->GetMacText(), record->GetDak(), record->GetNmk(),
                        record->GetFwVersion());
    const ResultLogWrite written = AppendToResultLog(
        path, kFirmwareUpgradeContainer, [&](CXmlDocument& doc) { return entry.WriteElement(doc, entryName); });

    switch (written.m_Outcome) {
    // A log without the container stays untouched, and the operator is not told.
    case ResultLogOutcome::Appended:
    case ResultLogOutcome::NoContainer:
        break;
    case ResultLogOutcome::Unreadable:
    case ResultLogOutcome::NotParsed:
    case ResultLogOutcome::NotWritten: {
        // The operator learns that the entry is missing and why; the reason names the file's
        // problem, never the entry's texts.
        DYX_WM_MESSAGE line;
        line.Reset();
        line.SetText("Result Log " + path + " not written: " + written.m_Reason);
        m_Notices.PostGuiMessage(NotificationType::DutDetails, line, 0);
        break;
    }
    }
    // A failed write also ends here, so the return value does not show that the entry is absent.
    return 0;
}
