// Writes as the station writes, until it is killed: the result log replaced whole in the
// configuration folder, a feed file and its MD5 file through the programming module, and the
// MAC database replaced in a folder of its own (the first argument). Each round ends with a
// "." on standard output. The feed files take their names from a clock that moves a second
// with each file, so that every round makes a new pair. Each writer's clock starts in an hour
// of its own (by its process id): the pairs earlier writers left in the folder take no name
// it needs, and the feed writer's bounded search for a free name is never used up.

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "Dyx/programming/ProgrammingModule.h"
#include "common/config/ConfigFolder.h"
#include "platform/files/ReplaceFile.h"
#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"
#include "support/station/FakeProgrammingPorts.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <MacDB.db>\n", argv[0]);
        return 2;
    }
    const std::string folder = GetConfigurationFolder();
    if (folder.empty())
        return 1;
    FakeProgrammingPorts ports;
    ports.settings.AcsManufacturingFileName = "AcsFeed";
    testclock::FakeClock clock;
    clock.Advance(std::chrono::hours(::getpid() % 100000));
    CProgrammingModule module(ports.Ports(), clock);
    // Big enough that a kill often lands inside its write.
    const std::string log(4 << 20, 'L');
    const std::string database(256 << 10, 'D');
    for (;;) {
        if (!platform::ReplaceFileContents(folder + "/TestResultLog.xml", log))
            return 1;
        if (module.WriteFeedFile("02E3D7000001|model|password|1.0|password|000000") != 0)
            return 1;
        if (!platform::ReplaceFileContents(argv[1], database))
            return 1;
        if (::write(STDOUT_FILENO, ".", 1) != 1)
            return 1;
    }
}
