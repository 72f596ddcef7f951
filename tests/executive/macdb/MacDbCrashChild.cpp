// Takes records from the MAC database given as its argument until none are left, writing
// each MAC to standard output (one write per line, so a pipe gets whole lines) only after
// GetNextRecord has returned it. Exits 0 when no record is left, 1 on any other failure. A
// take that found the lock held by the other station for the whole wait is tried again, as
// the operator's next START would: it took nothing.

#include <cstdio>
#include <string>

#include <unistd.h>

#include "Dyx/executive/macdb/DatabaseModule.h"
#include "platform/files/RecordFile.h"
#include "platform/system/Clock.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <MacDB.db>\n", argv[0]);
        return 2;
    }
    CDatabaseModule module(platform::SystemRecordFiles(), platform::DefaultClock());
    std::string result[2];
    for (;;) {
        if (module.GetNextRecord(result, argv[1], 1) != 0) {
            if (module.GetErrorMessage() == "No Records Available for Assignment")
                return 0;
            if (module.GetErrorMessage().ends_with(" is Held by Another Program"))
                continue;
            std::fprintf(stderr, "%s\n", module.GetErrorMessage().c_str());
            return 1;
        }
        const std::string line = result[0] + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
    }
}
