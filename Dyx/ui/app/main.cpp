#include <cstdio>

#include "Dyx/ui/station/DyxApp.h"
#include "platform/files/RuntimeFolder.h"

int main(int argc, char** argv)
{
    // Qt keeps its session files there, and warns when it has to pick a folder itself.
    if (auto why = platform::ProvideRuntimeFolder())
        std::fprintf(stderr, "dyx: no private runtime folder: %s\n", why->c_str());
    return RunDyx(argc, argv);
}
