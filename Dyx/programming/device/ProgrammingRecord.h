#pragma once
// The outcome of the programming module's last operation and the lines it posts to the
// operator's window. Every part of the module fails into the one record, so that the executive
// and the test suite read what the last call left, whichever part made it.

#include <cstdint>
#include <string>

#include "Dyx/executive/ports/ExecPorts.h"
#include "common/runtime/Status.h"
#include "common/runtime/WmMessage.h"

// The class name of every status the programming module leaves.
inline constexpr const char* kProgrammingClassName = "CProgrammingModule";

// The status codes the module's operations leave in its record, beside the shared ones of
// DyxCode (common/runtime/Status.h): a module data frame refused or unanswered, and the file-read and
// frame errors of the file-based module write.
namespace ProgrammingCode {
inline constexpr std::int32_t NoAnswer = DyxCode::NoAnswer;                          // -1005
inline constexpr std::int32_t State = DyxCode::State;                                // -2005
inline constexpr std::int32_t Communication = DyxCode::Communication;                // -3005
inline constexpr std::int32_t NoData = DyxCode::UpdateNotInCatalogue;                // -3010
inline constexpr std::int32_t NoSignature = DyxCode::NoSignature;                    // -3015
inline constexpr std::int32_t VersionNotInCatalogue = DyxCode::VersionNotInCatalogue;  // -3020
inline constexpr std::int32_t PibRead = DyxCode::PibRead;                            // -3025
inline constexpr std::int32_t DakRead = DyxCode::DakRead;                            // -3030
inline constexpr std::int32_t NoResponse = DyxCode::NoResponse;                      // -3065
inline constexpr std::int32_t Abandoned = DyxCode::UpdateFailed;                     // -3070
inline constexpr std::int32_t FrameRefused = static_cast<std::int32_t>(0x80043005);
inline constexpr std::int32_t FrameUnanswered = static_cast<std::int32_t>(0x80043010);
inline constexpr std::int32_t FileRead = static_cast<std::int32_t>(0x80043015);
inline constexpr std::int32_t FileFrameRefused = static_cast<std::int32_t>(0x80043020);
inline constexpr std::int32_t FileFrameUnanswered = static_cast<std::int32_t>(0x80043025);
}  // namespace ProgrammingCode

// The messages the primitives put into the record.
namespace ProgrammingText {
inline constexpr const char* NoAnswer = "The Target Device Failed to Respond as Expected";
inline constexpr const char* InvalidInput = "Invalid Input Parameter";
inline constexpr const char* CommitFailed = "Commit Module to non-Volatile Memory Failed";
inline constexpr const char* ResetFailed = "Reset Failed: The Device Response Code is Invalid";
inline constexpr const char* InvalidResponse = "Communication Error: An Invalid MME Response was Received";
inline constexpr const char* WriteFrameFailed = "Communication Error: Error Writing Data Frame to Device";
inline constexpr const char* ReadPibFrameFailed = "Communication Error: Error Reading PIB Data Frame from Device";
}  // namespace ProgrammingText

class CProgrammingRecord {
public:
    explicit CProgrammingRecord(INotices& notices) : m_Notices(notices) {}
    CProgrammingRecord(const CProgrammingRecord&) = delete;
    CProgrammingRecord& operator=(const CProgrammingRecord&) = delete;

    const CStatus& Status() const { return m_Status; }
    void Clear() { m_Status.Reset(); }
    // Copies a failed local status into the record and gives -1.
    std::int32_t Fail(CStatus& local, std::int32_t code, std::string message);

    // Posts a status line (type, value, both lengths set) at once when a window is
    // registered, with a 5 ms pause afterwards when `value` is not 0; else it is queued. A
    // null record posts nothing.
    void PostStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value);
    // The same through the generator's queue.
    void QueueStatus(NotificationType type, DYX_WM_MESSAGE* record, std::uint32_t value);
    // Why a step failed, on two detail lines (type 205, shown by their detail): the reason,
    // then `label` and `path`, the path cut at its start when the line could not hold it. No
    // second line for an empty label.
    void PostReasonAndFile(const std::string& reason, const std::string& label, const std::string& path);

private:
    INotices& m_Notices;
    CStatus m_Status;
};
