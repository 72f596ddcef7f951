#pragma once
// The label printer: one raw document handed to a named print queue. The station never
// interprets the bytes; the label template carries the printer's own command language.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct LabelPrintResult {
    bool m_Ok = false;
    // Why the job was not printed; empty on success.
    std::string m_Reason;

    explicit operator bool() const { return m_Ok; }
};

class ILabelPrinter {
public:
    virtual ~ILabelPrinter() = default;
    // Sends `data` byte for byte as one raw job named `jobName` to the queue `printer`, and
    // says whether the queue accepted the whole job. Safe from several threads at once; an
    // empty printer name never falls back to a default queue.
    virtual LabelPrintResult PrintRaw(const std::string& printer, const std::string& jobName,
                                      std::string_view data) = 0;
    // Whether the queue `printer` exists and accepts jobs now, asked as PrintRaw asks before
    // it makes a job; nothing is printed. The reason says why not (no such printer, stopped,
    // not accepting jobs, the print server out of reach).
    virtual LabelPrintResult CheckQueue(const std::string& printer) = 0;
};

// The CUPS printer: the scheduler named by the CUPS client settings (CUPS_SERVER,
// client.conf), a connection of its own for each job, closed when the job is handed over.
std::shared_ptr<ILabelPrinter> CupsLabelPrinter();

}  // namespace platform
