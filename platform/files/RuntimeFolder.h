#pragma once
// The folder of the station's session files: Qt's runtime location, XDG_RUNTIME_DIR. A desktop
// session sets it; a station started without one (as root from a console, over ssh, inside
// scripts/try-station.sh's namespaces) is given a private one here, so that Qt neither warns
// nor picks one itself.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Where XDG_RUNTIME_DIR is not set (or empty): makes `parent`/dyx-runtime-<uid> (mode 0700)
// unless it is there, and sets XDG_RUNTIME_DIR to it. The folder must be a folder, no link,
// of this user and open to no other: otherwise the variable stays unset and the answer says
// why. Nothing when the variable was set already or is set now.
std::optional<std::string> ProvideRuntimeFolder(const std::filesystem::path& parent = "/tmp");

}  // namespace platform
