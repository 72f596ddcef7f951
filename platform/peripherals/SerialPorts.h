#pragma once
// The serial ports of the station PC, by the names that open them (CComPort).

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// First the stable names under /dev/serial/by-id, sorted; then /dev/<name> for every
// /sys/class/tty/<name> that has a device, sorted, leaving out a tty that a stable name
// already stands for and the placeholder ports of the legacy UART driver (a device on the
// "platform" bus: ttyS1 to ttyS31 exist whether or not the PC has such a port). A folder that
// cannot be read adds nothing.
std::vector<std::string> ListSerialPorts();

// Whether `name` opens a character device now (after links): a configured port that the
// list leaves out, such as a pseudo-terminal, is there when it does.
bool IsCharacterDevice(const std::string& name);

// The same below other roots in place of /dev and /sys/class/tty (tests).
std::vector<std::string> ListSerialPorts(const std::filesystem::path& devRoot, const std::filesystem::path& ttyClassRoot);

}  // namespace platform
