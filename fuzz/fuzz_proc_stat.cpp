// Reads the start time from arbitrary /proc/<pid>/stat lines: never more than the line, and a
// process name made of the input's bytes, however many blanks and parentheses it holds, never
// hides the start time of the line it stands in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/system/ProcessList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::StartTimeFromStat(text);

    // The kernel's name is at most 15 bytes, any but NUL; the line as the kernel writes it.
    std::string name(text.substr(0, 15));
    for (char& c : name)
        if (c == '\0')
            c = '?';
    const std::uint64_t ticks = size * 7919u + 3u;
    const std::string line = "4711 (" + name + ") S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 "
                             + std::to_string(ticks) + " 1000000 200 18446744073709551615 1 1 0 0\n";
    if (platform::StartTimeFromStat(line) != ticks)
        std::abort();
    return 0;
}
