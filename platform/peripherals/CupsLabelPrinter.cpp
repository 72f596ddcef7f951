#include <cups/cups.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/peripherals/LabelPrinter.h"

namespace platform {
namespace {

// Connecting and each exchange with the scheduler give up after this long, so that a hung
// spooler cannot hold the printing thread for ever.
constexpr int kConnectTimeoutMs = 30000;
constexpr double kExchangeTimeoutSeconds = 30.0;

// A queue that asks for a password gets none: the station never prompts on a terminal nor
// sends stored credentials to a spooler.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

std::string LastCupsError(const char* what)
{
    const char* text = cupsLastErrorString();
    std::string reason = what;
    if (text && *text)
        reason += std::string(": ") + text;
    return reason;
}

LabelPrintResult Failed(std::string reason) { return LabelPrintResult{false, std::move(reason)}; }

// Why the queue cannot print a job now, from the state the scheduler reported with the
// destination; empty when it can. A stopped queue (cupsdisable) would hold the job and print
// nothing, a queue that refuses jobs (cupsreject) would refuse it: both are failures to name
// before a job is made.
std::string QueueNotReady(const cups_dest_t& dest)
{
    const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
    std::string reason;
    if (state && std::atoi(state) == IPP_PSTATE_STOPPED)
        reason = "the printer is stopped";
    if (accepting && (std::strcmp(accepting, "false") == 0 || std::strcmp(accepting, "0") == 0))
        reason += reason.empty() ? "the printer is not accepting jobs" : " and not accepting jobs";
    return reason;
}

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
struct DestFreer {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct InfoFreer {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

// A connection to the scheduler and the queue's destination, as a job needs them.
struct Queue {
    std::unique_ptr<http_t, HttpCloser> m_Http;
    std::unique_ptr<cups_dest_t, DestFreer> m_Dest;
    // Why there is no queue to print on now; empty when there is.
    std::string m_Reason;
};

Queue OpenQueue(const std::string& printer)
{
    Queue q;
    // cupsGetNamedDest takes a null or empty name as "the default queue": a label for an
    // unnamed printer must not end up on whatever printer is the default.
    if (printer.empty()) {
        q.m_Reason = "no printer name is configured";
        return q;
    }
    // Per thread in libcups: this thread's requests only.
    cupsSetPasswordCB2(&NoPassword, nullptr);

    const char* server = cupsServer();
    q.m_Http.reset(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
    if (!q.m_Http) {
        q.m_Reason = std::string("the print server ") + (server ? server : "") + " cannot be reached";
        return q;
    }
    httpSetTimeout(q.m_Http.get(), kExchangeTimeoutSeconds, nullptr, nullptr);

    q.m_Dest.reset(cupsGetNamedDest(q.m_Http.get(), printer.c_str(), nullptr));
    if (!q.m_Dest)
        q.m_Reason = LastCupsError("no such printer");
    else
        q.m_Reason = QueueNotReady(*q.m_Dest);
    return q;
}

class CupsPrinter final : public ILabelPrinter {
public:
    LabelPrintResult CheckQueue(const std::string& printer) override
    {
        const Queue queue = OpenQueue(printer);
        if (!queue.m_Reason.empty())
            return Failed(queue.m_Reason);
        return LabelPrintResult{true, {}};
    }

    LabelPrintResult PrintRaw(const std::string& printer, const std::string& jobName,
                              std::string_view data) override
    {
        Queue queue = OpenQueue(printer);
        if (!queue.m_Reason.empty())
            return Failed(queue.m_Reason);
        http_t* const http = queue.m_Http.get();
        cups_dest_t* const dest = queue.m_Dest.get();
        std::unique_ptr<cups_dinfo_t, InfoFreer> info(cupsCopyDestInfo(http, dest));
        if (!info)
            return Failed(LastCupsError("the printer's details cannot be read"));

        int jobId = 0;
        if (cupsCreateDestJob(http, dest, info.get(), &jobId, jobName.c_str(), 0, nullptr) !=
            IPP_STATUS_OK)
            return Failed(LastCupsError("the job cannot be created"));

        if (cupsStartDestDocument(http, dest, info.get(), jobId, jobName.c_str(), CUPS_FORMAT_RAW, 0,
                                  nullptr, 1) != HTTP_STATUS_CONTINUE) {
            const std::string reason = LastCupsError("the document cannot be started");
            cupsCancelDestJob(http, dest, jobId);
            return Failed(reason);
        }
        // The whole label in one write; libcups sends it in pieces of its own choosing.
        const bool written =
            data.empty() || cupsWriteRequestData(http, data.data(), data.size()) == HTTP_STATUS_CONTINUE;
        const std::string writeReason = written ? std::string() : LastCupsError("the label cannot be sent");
        // Finished in either case, so that the scheduler's answer is read off the connection.
        const bool finished = cupsFinishDestDocument(http, dest, info.get()) == IPP_STATUS_OK;
        if (written && finished)
            return LabelPrintResult{true, {}};
        const std::string reason = written ? LastCupsError("the printer did not accept the label") : writeReason;
        cupsCancelDestJob(http, dest, jobId);
        return Failed(reason);
    }
};

}  // namespace

std::shared_ptr<ILabelPrinter> CupsLabelPrinter() { return std::make_shared<CupsPrinter>(); }

}  // namespace platform
