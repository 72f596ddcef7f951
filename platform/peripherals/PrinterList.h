#pragma once
// The print queues the label printer can be given.

#include <string>
#include <vector>

namespace platform {

// The queues of the CUPS scheduler named by the client settings (cupsGetDests2), by name, in
// the scheduler's order; saved instances of a queue are not queues of their own. False, with
// the reason and `names` holding what was found, when the scheduler could not be asked; a
// scheduler without queues is no failure.
bool ListPrinters(std::vector<std::string>& names, std::string& error);

}  // namespace platform
