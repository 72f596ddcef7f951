#pragma once
// The outcome of the programming module's last operation and the lines it posts to the
// operator's window. Every part of the module fails into the one record, so that the executive
// and the test suite read what the last call left, whichever part made it.

#include <cstdint>
#include <string>

#include "Dyx/executive/ExecPorts.h"
#include "common/Status.h"
#include "common/WmMessage.h"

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
