/*
 * Copies the queue names out of the CUPS destination list and tells a scheduler with no queues
 * from one that gave no usable answer.
 */
#include <cups/cups.h>

#include "platform/peripherals/PrinterList.h"

namespace platform {

bool ListPrinters(std::vector<std::string>& names, std::string& error)
{
    names.clear();
    error.clear();
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i)
        if (dests[i].name && !dests[i].instance)
            names.emplace_back(dests[i].name);
    cupsFreeDests(count, dests);
    const ipp_status_t status = cupsLastError();
    // An empty list counts as failure only if the last status is an error other than not-found.
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        const char* text = cupsLastErrorString();
        error = std::string("the print server cannot list its printers") + (text && *text ? std::string(": ") + text : "");
        return false;
    }
    return true;
}

}  // namespace platform
