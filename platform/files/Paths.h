#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The documents folder a station uses unless told otherwise.
inline constexpr const char* kDefaultDocumentsRoot = "/var/lib/dyx";

// The all-users documents folder of the station: $DYX_DOCUMENTS when set and not empty,
// else /var/lib/dyx. In secure-execution mode always /var/lib/dyx: a user must not point a
// station with raised privileges at files of their choice. The folders below it keep their
// names.
std::filesystem::path DocumentsRoot();

// Why DYX_DOCUMENTS is not followed: it names another folder than the default one while the
// program runs in secure-execution mode. None when it is followed, or not set.
std::optional<std::string> RefusedDocumentsSetting();

}  // namespace platform
