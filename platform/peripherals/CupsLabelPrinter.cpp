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

class CupsPrinter final : public ILabelPrinter {
public:
    LabelPrintResult PrintRaw(const std::string& printer, const std::string& jobName,
                              std::string_view data) override
    {
        // cupsGetNamedDest takes a null or empty name as "the default queue": a label for
        // an unnamed printer must not end up on whatever printer is the default.
        if (printer.empty())
            return Failed("no printer name is configured");

        // Per thread in libcups: this thread's requests only.
        cupsSetPasswordCB2(&NoPassword, nullptr);

        const char* server = cupsServer();
        std::unique_ptr<http_t, HttpCloser> http(
            httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
        if (!http)
            return Failed(std::string("the print server ") + (server ? server : "") + " cannot be reached");
        httpSetTimeout(http.get(), kExchangeTimeoutSeconds, nullptr, nullptr);

        std::unique_ptr<cups_dest_t, DestFreer> dest(cupsGetNamedDest(http.get(), printer.c_str(), nullptr));
        if (!dest)
            return Failed(LastCupsError("no such printer"));
        if (const std::string notReady = QueueNotReady(*dest); !notReady.empty())
            return Failed(notReady);
        std::unique_ptr<cups_dinfo_t, InfoFreer> info(cupsCopyDestInfo(http.get(), dest.get()));
        if (!info)
            return Failed(LastCupsError("the printer's details cannot be read"));

        int jobId = 0;
        if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &jobId, jobName.c_str(), 0, nullptr) !=
            IPP_STATUS_OK)
            return Failed(LastCupsError("the job cannot be created"));

        if (cupsStartDestDocument(http.get(), dest.get(), info.get(), jobId, jobName.c_str(), CUPS_FORMAT_RAW, 0,
                                  nullptr, 1) != HTTP_STATUS_CONTINUE) {
            const std::string reason = LastCupsError("the document cannot be started");
            cupsCancelDestJob(http.get(), dest.get(), jobId);
            return Failed(reason);
        }
        // The whole label in one write; libcups sends it in pieces of its own choosing.
        const bool written =
            data.empty() || cupsWriteRequestData(http.get(), data.data(), data.size()) == HTTP_STATUS_CONTINUE;
        const std::string writeReason = written ? std::string() : LastCupsError("the label cannot be sent");
        // Finished in either case, so that the scheduler's answer is read off the connection.
        const bool finished = cupsFinishDestDocument(http.get(), dest.get(), info.get()) == IPP_STATUS_OK;
        if (written && finished)
            return LabelPrintResult{true, {}};
        const std::string reason = written ? LastCupsError("the printer did not accept the label") : writeReason;
        cupsCancelDestJob(http.get(), dest.get(), jobId);
        return Failed(reason);
    }
};

}  // namespace

std::shared_ptr<ILabelPrinter> CupsLabelPrinter() { return std::make_shared<CupsPrinter>(); }

}  // namespace platform
