#pragma once

#include <filesystem>

namespace platform {

// The all-users documents folder of the station: $DYX_DOCUMENTS when set and not empty,
// else /var/lib/dyx. The folders below it keep their names.
std::filesystem::path DocumentsRoot();

}  // namespace platform
