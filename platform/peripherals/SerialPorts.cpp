/*
 * Builds the port list in two passes that share a set of resolved device paths: the by-id links
 * first, then the tty class entries whose nodes are not in that set. Filesystem errors land in
 * error codes, so an unreadable folder shortens the list instead of throwing.
 */
#include "platform/peripherals/SerialPorts.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> SortedEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // Directory iteration has no defined order.
    std::sort(entries.begin(), entries.end());
    return entries;
}

fs::path Resolved(const fs::path& path)
{
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const fs::path& devRoot, const fs::path& ttyClassRoot)
{
    std::vector<std::string> ports;
    std::set<fs::path> named;
    for (const fs::path& link : SortedEntries(devRoot / "serial" / "by-id")) {
        ports.push_back(link.string());
        named.insert(Resolved(link));
    }
    for (const fs::path& tty : SortedEntries(ttyClassRoot)) {
        std::error_code ec;
        const fs::path device = tty / "device";
        if (!fs::exists(device, ec))
            continue;
        // The subsystem link leads to the bus folder, so its resolved last component is the bus
        // name.
        if (Resolved(device / "subsystem").filename() == "platform")
            continue;
        const fs::path node = devRoot / tty.filename();
        // A by-id link that resolves to /dev/ttyUSB0 keeps ttyUSB0 from being listed twice.
        if (named.count(Resolved(node)))
            continue;
        ports.push_back(node.string());
    }
    return ports;
}

std::vector<std::string> ListSerialPorts() { return ListSerialPorts("/dev", "/sys/class/tty"); }

bool IsCharacterDevice(const std::string& name)
{
    std::error_code ec;
    return !name.empty() && fs::is_character_file(name, ec);
}

}  // namespace platform
